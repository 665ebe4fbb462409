// The resource-version store and the file names the resource downloads take
// from the catalogue and the settings.
#include <gtest/gtest.h>

#include <string>

#include "manager/CorvelManager.h"
#include "platform/Folders.h"
#include "resources/ResVersionStore.h"
#include "testing/Fixtures.h"

namespace {

namespace fs = std::filesystem;

// Small XML files are written into the test's own folder, loaded with CResVersionStore, and
// compared with what lookups, the walk and a saved copy give back. The first test fixes how
// entries are read and ordered. The second goes the whole way round: a local file that does not
// exist yet takes its header from a list file, gets an entry by Set, is saved and is read by a
// second store.
class ResVersionStoreTest : public zx::testing::RootedTest {
 protected:
  std::wstring Path(const char* name) { return zx::FromPath(File(name)); }
};

TEST_F(ResVersionStoreTest, LoadKeepsTheFirstValueAndWalksIdsAsUnsigned) {
  zx::testing::WriteBytes(File("v.xml"),
                          "<any><catalog serverversion=\"7\" site=\"s\"/><resource><product id=\"5\" resversion=\"2\" "
                          "resserverversion=\"3\"/><product id=\"5\" resversion=\"9\"/><x id=\"-1\" resversion=\"1\"/>"
                          "<product resversion=\"4\"/><product id=\"0\" resversion=\"6\" retailerversion=\"2\" "
                          "RetailerResVersionPic=\"8\"/></resource></any>");
  CResVersionStore store;
  ASSERT_EQ(store.Load(Path("v.xml").c_str()), 1);
  EXPECT_EQ(store.GetServerVersion(), 7);
  EXPECT_EQ(store.Region(), L"en") << "no region element";
  std::vector<int32_t> ids;
  std::vector<uint32_t> versions;
  int32_t id = 0;
  uint32_t v = 0, r = 0, p = 0;
  // The ids come back as 0, 5, -1 because -1 counts as 4294967295 when unsigned. The product
  // without an id takes no slot: read as id 0 it would have come first and left 4 there, not 6.
  for (int more = store.First(&id, &v, &r, &p); more; more = store.Next(&id, &v, &r, &p)) {
    ids.push_back(id);
    versions.push_back(v);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 5, -1}));
  EXPECT_EQ(versions, (std::vector<uint32_t>{6, 2, 1}));
  EXPECT_EQ(store.Get(0, &v, &r, &p), 1);
  EXPECT_EQ(r, 2u);
  EXPECT_EQ(p, 8u);
  EXPECT_EQ(store.Get(42, &v, &r, &p), 0);
  EXPECT_EQ(v + r + p, 0u);
  // Product 5 has resserverversion 3, so 3 matches and 2 does not.
  EXPECT_EQ(store.IsCurrent(5, 3), 1);
  EXPECT_EQ(store.IsCurrent(5, 2), 0);
  EXPECT_EQ(store.IsCurrent(0, 99), 0) << "no server version";
  zx::testing::WriteBytes(File("bad.xml"), "<sales><resource/></sales>");
  EXPECT_EQ(store.Load(Path("bad.xml").c_str()), 0) << "no catalog";
}

TEST_F(ResVersionStoreTest, MergeHeaderCreatesTheLocalFileAndSetAddsNewIds) {
  zx::testing::WriteBytes(File("list.xml"),
                          "<sales version=\"3\" language=\"de\"><catalog serverversion=\"4\" latestdate=\"d\" site=\"h\"/>"
                          "<currency>EUR</currency><region>eu</region><resource><product id=\"9\" resversion=\"2\"/>"
                          "</resource></sales>");
  CResVersionStore local;
  EXPECT_EQ(local.Load(Path("local.xml").c_str()), 0);
  ASSERT_EQ(local.MergeHeader(Path("list.xml").c_str()), 1);
  // Set stores the entry even when it returns 0 for a new id; the second call finds it and returns
  // 1, and its numbers are the ones saved. The 0 also shows that MergeHeader took no product from
  // the list, which has a 9 of its own.
  EXPECT_EQ(local.Set(9, 0, 2, 0, nullptr, 0), 0) << "a new id";
  EXPECT_EQ(local.Set(9, 2, 2, 0, nullptr, 1), 1);
  ASSERT_EQ(local.Save(), 1);
  CResVersionStore again;
  ASSERT_EQ(again.Load(Path("local.xml").c_str()), 1);
  EXPECT_EQ(again.GetServerVersion(), 4);
  EXPECT_EQ(again.Region(), L"eu");
  uint32_t v = 0, r = 0, p = 0;
  ASSERT_EQ(again.Get(9, &v, &r, &p), 1);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(p, 1u);
  const std::string text = zx::testing::ReadBytes(File("local.xml"));
  EXPECT_NE(text.find("<sales version=\"3\" language=\"de\">"), std::string::npos) << text;
  EXPECT_NE(text.find("<currency>EUR</currency>"), std::string::npos);
}

}  // namespace
