// The user's "orderstats.xml": reading an order's resources, the state
// names, the four writers and what completion deletes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/xml/XmlHelper.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "tests/UploadTestSupport.h"
#include "client/OPHistClient.h"

namespace upload_test {
namespace {

// Runs the history client against real "orderstats.xml" files and checks both what its calls
// return and what is left on disk. A test first writes the orders as XML text, then connects a
// client to that user's file, calls it, and reads the file back through the fixture's attribute
// helpers. Most calls answer 1 for done and 0 for refused or not found. The state names get a
// plain test without the fixture, and the lost-files test reads a log with a client that was never
// connected to a history.
class HistoryFileTest : public UploadFixture {
 protected:
  // Replaces the user's whole history, so a second call discards the orders of the first. The text
  // goes in unescaped, so callers must pass well-formed XML. The single-order files beside it are
  // written whichever orders are passed.
  void Write(const std::string& orders, const std::string& user = "Craftory") {
    zx::testing::WriteBytes(History(user), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n" + orders +
                                               "</orderstatus>\n");
    for (const char* id : {"O1", "O2", "o3"})
      zx::testing::WriteBytes(History(user).parent_path() / (std::string(id) + ".xml"),
                              "<?xml version=\"1.0\"?>\n<history><order/></history>\n");
  }
  std::unique_ptr<COPHistClient> Client(const std::string& user = "Craftory") {
    auto client = std::make_unique<COPHistClient>(nullptr);
    // EXPECT and not ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_EQ(client->ConnectHistory(zx::Utf8ToWide(user), L""), 1);
    return client;
  }
  // The default for extra holds both random and transactionid. A caller that passes its own text
  // replaces the two together, which is how a case leaves out just one of them.
  static std::string Order(const std::string& id, const std::string& state, const std::string& bundles,
                           const std::string& extra = " random=\"R\" transactionid=\"T\"") {
    return "<order id=\"" + id + "\" state=\"" + state + "\"" + extra + "><bundles>" + bundles + "</bundles></order>\n";
  }
};

TEST_F(HistoryFileTest, ReadsTheResourcesOfAnUploadableOrder) {
  Write(Order("O1", "Wait trans id",
              "<bundle id=\"3\"><resource id=\"7\" type=\"2\" path=\"C:\\a\\b.cftz\" title=\"Book\" flag=\"1\"/>"
              "<resource id=\"8\" type=\"1\" path=\"/x/y.jpg\" state=\"uploaded\"/></bundle>"
              "<bundle id=\"4\" reorder=\"1\"><resource id=\"9\" type=\"1\" path=\"/z.jpg\"/></bundle>"));
  auto client = Client();
  std::vector<COrderResource> list;
  // Fatal, like the size check after it, because the lines below index the list.
  ASSERT_EQ(client->ReadOrderResources(L"O1", list), 1);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].bundleId, 3);
  EXPECT_EQ(list[0].resourceId, 7);
  // random stands on the order element, yet each resource read from it carries the value.
  EXPECT_EQ(list[0].random, L"R");
  // The file holds backslashes; the read turns them into forward slashes.
  EXPECT_EQ(list[0].path, L"C:/a/b.cftz");
  // Resource 7 has no state attribute and reads as "waiting", while resource 8 keeps its own
  // "uploaded". A missing title likewise reads as empty and does not fail the read.
  EXPECT_EQ(list[0].state, L"waiting");
  EXPECT_EQ(list[0].title, L"Book");
  EXPECT_EQ(list[1].state, L"uploaded");
  EXPECT_EQ(list[1].title, L"");
  // reorder is an attribute of bundle 4 and reaches the caller through the resource inside it.
  EXPECT_EQ(list[2].reorder, 1);
}

// The result and the count say different things. A completed order is a good read with nothing to
// upload (1, 0), while a failed or expired order, or one lacking a needed attribute, is no read at
// all (0, 0).
TEST_F(HistoryFileTest, StatesAndMissingAttributesDecideTheRead) {
  const std::string res = "<bundle id=\"1\"><resource id=\"7\" type=\"2\" path=\"/p.jpg\"/></bundle>";
  struct Case {
    std::string order;
    int result;
    size_t count;
  } cases[] = {
      {Order("O1", "completed", res), 1, 0},
      {Order("O1", "submited", res), 1, 1},
      {Order("O1", "UPLOADING", res), 1, 1},
      {Order("O1", "failed", res), 0, 0},
      {Order("O1", "Unload Expired", res), 0, 0},
      {Order("O1", "submited", res, " random=\"R\""), 0, 0},  // no transaction id attribute
      {Order("O1", "submited", "<bundle><resource id=\"7\" type=\"2\" path=\"/p\"/></bundle>"), 0, 0},
      {Order("O1", "submited", "<bundle id=\"1\"><resource id=\"7\" type=\"2\"/></bundle>"), 0, 0},
      {Order("o1", "submited", res), 0, 0},  // ids compare exactly
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.order);
    // O2 is uploadable and comes first, so a count of 0 also shows that the read never falls back
    // to another order's resources.
    Write(Order("O2", "submited", res) + k.order);
    auto client = Client();
    std::vector<COrderResource> list;
    EXPECT_EQ(client->ReadOrderResources(L"O1", list), k.result);
    EXPECT_EQ(list.size(), k.count);
  }
}

// Names match without regard to case. A second argument can override the name: "submited" alone is
// 2, but with -1 it is 5. Codes and results are separate numberings: code 8 gives 6, while code 6
// gives 9.
TEST(OrderStates, NamesAndStatusCodes) {
  EXPECT_EQ(OrderStateNumber(L"submited"), 2);
  EXPECT_EQ(OrderStateNumber(L"Wait Trans ID"), 11);
  EXPECT_EQ(OrderStateNumber(L"in process"), 9);
  EXPECT_EQ(OrderStateNumber(L"Unload Expired"), 0);
  EXPECT_EQ(OrderStateNumber(L"submited", -1), 5);
  EXPECT_EQ(OrderStateNumber(L"", 8), 6);
  EXPECT_EQ(OrderStateNumber(L"", 5), 8);
  EXPECT_EQ(OrderStateNumber(L"", 6), 9);
}

TEST_F(HistoryFileTest, WritersChangeOnlyTheirOrder) {
  // Both orders use bundle 1 and resource 7, so only the order id can tell the two resources
  // apart.
  Write(Order("O1", "submited", "<bundle id=\"1\"><resource id=\"7\" type=\"2\" path=\"/p.cftz\"/></bundle>") +
        Order("O2", "submited", "<bundle id=\"1\"><resource id=\"7\" type=\"2\" path=\"/q.cftz\"/></bundle>"));
  auto client = Client();
  COrderResource r;
  r.orderId = L"O1";
  r.bundleId = 1;
  r.resourceId = 7;
  r.path = L"/p.jpg";
  EXPECT_EQ(client->SetResourcePath(r), 1);
  EXPECT_EQ(ResourceAttr("O1", 7, "path"), "/p.jpg");
  EXPECT_EQ(OrderAttr("O1", "state"), "submited");
  EXPECT_EQ(ResourceAttr("O2", 7, "path"), "/q.cftz");
  r.path = L"/p2.jpg";
  // Writes two things at once: the resource's path and the state of its order. SetResourcePath
  // above left the state at "submited".
  EXPECT_EQ(client->SetResourceUploading(r), 1);
  EXPECT_EQ(OrderAttr("O1", "state"), "uploading");
  EXPECT_EQ(ResourceAttr("O1", 7, "path"), "/p2.jpg");
  EXPECT_EQ(client->SetTransactionId(L"O2", L"T9"), 1);
  EXPECT_EQ(OrderAttr("O2", "transactionid"), "T9");
  // The match is looser here than in ReadOrderResources, where "o1" is not found as "O1".
  EXPECT_EQ(client->SetOrderState(L"o2", L"failed"), 1);  // without regard to case
  EXPECT_EQ(OrderAttr("O2", "state"), "failed");
  // An order id that is not in the file makes the writers return 0.
  r.orderId = L"O9";
  EXPECT_EQ(client->SetResourcePath(r), 0);
  EXPECT_EQ(client->SetOrderState(L"O9", L"failed"), 0);
}

// A path holding a manual line break (U+000B) is refused: the file keeps
// every order and stays readable.
TEST_F(HistoryFileTest, TextXmlCannotHoldIsRefusedAndTheFileStaysReadable) {
  Write(Order("O1", "submited", "<bundle id=\"1\"><resource id=\"7\" type=\"2\" path=\"/p.cftz\"/></bundle>") +
        Order("O2", "submited", "<bundle id=\"1\"/>"));
  auto client = Client();
  COrderResource r;
  r.orderId = L"O1";
  r.bundleId = 1;
  r.resourceId = 7;
  r.path = L"/line\u000Bbreak.jpg";
  EXPECT_EQ(client->SetResourcePath(r), 0);
  EXPECT_EQ(client->SetResourceUploading(r), 0);
  // U+FFFE and U+0001 lie outside the characters XML 1.0 allows, so escaping could not save them
  // either. The refusal returns 0, the same as for an unknown order.
  EXPECT_EQ(client->SetTransactionId(L"O1", L"T\uFFFE"), 0);
  EXPECT_EQ(client->SetOrderState(L"O1", L"\u0001"), 0);
  EXPECT_EQ(ResourceAttr("O1", 7, "path"), "/p.cftz");
  // SetResourceUploading was refused as a whole: the state did not move to "uploading" although
  // only the path was bad.
  EXPECT_EQ(OrderAttr("O1", "state"), "submited");
  EXPECT_EQ(OrderAttr("O2", "state"), "submited");
}

TEST_F(HistoryFileTest, CompletionDeletesOnlyFlaggedRegularFiles) {
  zx::testing::WriteBytes(File("f/flagged.jpg"), "a");
  zx::testing::WriteBytes(File("f/kept.jpg"), "b");
  zx::testing::WriteBytes(File("f/target.jpg"), "c");
  zx::testing::WriteBytes(File("f/other.jpg"), "d");
  fs::create_symlink(File("f/target.jpg"), File("f/link.jpg"));
  fs::create_directories(File("f/folder.jpg"));
  // The flag decides deletion: in this test files with 1 and 3 go and the one with 2 stays. The
  // folder has flag 1 and stays because it is not a regular file.
  auto res = [&](int id, const std::string& path, int flag) {
    return "<resource id=\"" + std::to_string(id) + "\" type=\"1\" path=\"" + path + "\" flag=\"" +
           std::to_string(flag) + "\"/>";
  };
  Write(Order("O1", "uploading",
              "<bundle id=\"1\">" + res(1, File("f/flagged.jpg").string(), 1) + res(2, File("f/kept.jpg").string(), 2) +
                  res(3, File("f/link.jpg").string(), 3) + res(4, File("f/folder.jpg").string(), 1) + "</bundle>") +
        Order("O2", "uploading", "<bundle id=\"1\">" + res(1, File("f/other.jpg").string(), 1) + "</bundle>"));
  auto client = Client();
  // Setting this state is what triggers the deletion; no separate call is made.
  ASSERT_EQ(client->SetOrderState(L"O1", L"completed"), 1);
  EXPECT_FALSE(fs::exists(File("f/flagged.jpg")));
  EXPECT_TRUE(fs::exists(File("f/kept.jpg")));
  // is_symlink looks at the link itself, where exists would answer for its target.
  EXPECT_FALSE(fs::is_symlink(File("f/link.jpg")));
  EXPECT_TRUE(fs::exists(File("f/target.jpg")));  // a link is removed, not followed
  EXPECT_TRUE(fs::is_directory(File("f/folder.jpg")));
  EXPECT_TRUE(fs::exists(File("f/other.jpg")));
  EXPECT_FALSE(HasBundles("O1"));
  EXPECT_TRUE(HasBundles("O2"));
  std::vector<COrderResource> list;
  // Completion took the bundles out of O1, so the read succeeds with an empty list.
  EXPECT_EQ(client->ReadOrderResources(L"O1", list), 1);
  EXPECT_TRUE(list.empty());
}

TEST_F(HistoryFileTest, OnlyTheClientWhoseFileHoldsTheOrderUploadsIt) {
  const std::string res = "<bundle id=\"1\"><resource id=\"7\" type=\"2\" path=\"/p.jpg\"/></bundle>";
  Write(Order("O1", "submited", res));
  Write(Order("O2", "submited", res), "Other");
  auto own = Client();
  auto other = Client("Other");
  IHistoryOrder* order = nullptr;
  std::wstring user, second;
  ASSERT_EQ(own->GetNextUploader(&order, &user, &second), 1);
  EXPECT_EQ(user, L"Craftory");
  // The caller owns a reference to the order it is given and must release it.
  order->Release();
  // The library hands "Other" the same shared orders; none is in its own file.
  EXPECT_EQ(other->GetNextUploader(&order, &user, &second), 0);
  // O1 is still "submited", so it stays pending for its own client only.
  EXPECT_EQ(other->HasNoPendingOrder(), 1);
  EXPECT_EQ(own->HasNoPendingOrder(), 0);
}

TEST_F(HistoryFileTest, LostFilesListEndsInEitherLineEnd) {
  auto client = std::make_unique<COPHistClient>(nullptr);
  struct Case {
    std::string text;
    int result;
    std::vector<std::wstring> files;
  } cases[] = {
      {"x\n[LostFilesS]\n/a b.jpg\n/c.jpg\n[LostFilesE]\n", 1, {L"/a b.jpg", L"/c.jpg"}},
      {"[LostFilesS]\r\n/a.jpg\r\n/c.jpg\r\n[LostFilesE]\r\n", 1, {L"/a.jpg", L"/c.jpg"}},
      {"[LostFilesS]\n[LostFilesE]\n", 0, {}},
      {"no list here\n", 0, {}},
      {std::string(99995, 'x') + "\n[LostFilesS]\n/far.jpg\n[LostFilesE]\n", 1, {L"/far.jpg"}},
  };
  // A list longer than any piece a reader might take at once.
  Case longList{"[LostFilesS]\n", 1, {}};
  for (int i = 0; i < 4000; ++i) {
    // Starting at 100000 keeps each number at six digits. Each entry is 31 characters plus two for
    // the line end, so 4000 of them make 132,000 bytes.
    const std::string name = "/lost/picture-number-" + std::to_string(100000 + i) + ".jpg";
    longList.text += name + "\r\n";
    longList.files.push_back(zx::Utf8ToWide(name));
  }
  longList.text += "[LostFilesE]\n";
  Case withoutEnd = longList;
  // Cuts off exactly "[LostFilesE]\n", 12 characters and a line feed. The list must then end with
  // the file and still count as found.
  withoutEnd.text.resize(withoutEnd.text.size() - 13);
  for (const Case& k : {longList, withoutEnd}) {
    zx::testing::WriteBytes(File("err.log"), k.text);
    EXPECT_EQ(client->ReadLostFiles(zx::FromPath(File("err.log"))), k.result);
    EXPECT_EQ(client->LostFiles(), k.files);
  }
  // In the last row 99,996 bytes precede the 12-byte start marker, so it straddles byte 100,000.
  // One client reads all rows, so each read must replace the previous list: the empty rows follow
  // filled ones.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text.substr(0, 40));
    zx::testing::WriteBytes(File("err.log"), k.text);
    EXPECT_EQ(client->ReadLostFiles(zx::FromPath(File("err.log"))), k.result);
    EXPECT_EQ(client->LostFiles(), k.files);
  }
  EXPECT_EQ(client->ReadLostFiles(zx::FromPath(File("none.log"))), 0);
}

}  // namespace
}  // namespace upload_test
