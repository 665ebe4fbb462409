// The check-result store on files the tests write, in a work folder the
// test host names.
#include "CheckResultStore.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestHost.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/HostileNames.h"

namespace renovar {
namespace {

namespace fs = std::filesystem;

// Runs the store directly, without loading the module. The store finds its file through
// g_dataFolder and the product name, so both the global and the "Sample" folder must be set before
// a test opens one.
class CheckResultStoreTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    g_dataFolder = (root() / "work").wstring();
    fs::create_directories(root() / "work" / "Sample");
  }
  fs::path File() const { return root() / "work" / "Sample" / "CheckResult.xml"; }
  // Wraps the given lists in the declaration and root element, so each test writes only the part
  // it is about. It replaces the whole file, so it belongs before Open.
  void Write(const std::string& lists) {
    zx::testing::WriteBytes(File(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<InfoList>" + lists + "</InfoList>\n");
  }
  static std::string Attr(xmlNode* node, const char* name) {
    xmlChar* v = node ? xmlGetProp(node, reinterpret_cast<const xmlChar*>(name)) : nullptr;
    std::string out = v ? reinterpret_cast<const char*>(v) : "<none>";
    xmlFree(v);
    return out;
  }
};

// Open must create and save the file when the product folder exists, but return 0 for a null name
// or a missing folder, without making that folder.
TEST_F(CheckResultStoreTest, AFreshFolderGetsTheThreeEmptyLists) {
  CCheckResultStore store;
  EXPECT_EQ(store.Open(nullptr), 0);
  ASSERT_EQ(store.Open(L"Sample"), 1);
  const std::string text = zx::testing::ReadBytes(File());
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << text;
  // A list that is not found gives npos, the largest size. A missing "Recommend" then fails the
  // second comparison, but a missing "Companion" would pass it, hence the separate check on c.
  const size_t u = text.find("<Update/>"), r = text.find("<Recommend/>"), c = text.find("<Companion/>");
  ASSERT_NE(u, std::string::npos) << text;
  EXPECT_LT(u, r);
  EXPECT_LT(r, c);
  EXPECT_NE(c, std::string::npos);

  // Without the product folder the file cannot be saved: 0.
  CCheckResultStore other;
  EXPECT_EQ(other.Open(L"Missing"), 0);
  EXPECT_FALSE(fs::exists(root() / "work" / "Missing"));
}

// Each item of "Update" stands for one rule. A forcible item is due until three showings: item 1
// with 3 is not, item 2 with 2 is. Item 7 is not forcible and stays due at 7. Item 4 is ruled out
// by validate="no". Upper and lower case do not matter, and a missing or unreadable count stands
// for zero.
TEST_F(CheckResultStoreTest, DueRulesAndPopCounts) {
  Write("<Update>"
        "<Item index=\"1\" forcible=\"YES\" poptimes=\"3\"/>"
        "<Item index=\"2\" forcible=\"yes\" poptimes=\"2\"/>"
        "<Item index=\"3\" forcible=\"yes\"/>"
        "<Item index=\"4\" forcible=\"yes\" validate=\"no\"/>"
        "<Item index=\"5\" forcible=\"yes\" validate=\"Yes\" poptimes=\"abc\"/>"
        "<Item index=\"6\" silent=\"yes\" poptimes=\"0\"/>"
        "<Item index=\"7\" poptimes=\"7\"/>"
        "</Update><Recommend><Item index=\"9\"/><Item index=\"20\"/><Item index=\"10\"/></Recommend>"
        "<Companion><Item index=\"10\" forcible=\"yes\" poptimes=\"9\"/></Companion>");
  CCheckResultStore store;
  ASSERT_EQ(store.Open(L"Sample"), 1);
  const struct {
    int index;
    int due;
  } due[] = {{1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 1}, {6, 1}, {7, 1}};
  // The 0 asks without regard to a postponement, which PostponeAndReset covers.
  for (const auto& d : due) EXPECT_EQ(store.IsDue(store.FindItem(d.index), 0), d.due) << d.index;
  EXPECT_EQ(store.IsSilent(store.FindItem(6)), 1);
  EXPECT_EQ(store.IsForcible(store.FindItem(6)), 0);

  // Index 10 of "Recommend" stands after 20: not found there, but in "Companion".
  xmlNode* ten = store.FindItem(10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(Attr(ten, "poptimes"), "9");
  EXPECT_EQ(store.FindItem(8), nullptr);

  // The last two arguments choose silent and forcible items. Items 1 and 4 are forcible but not
  // due, so they are left out, and indexes from the other two lists never appear.
  std::vector<int> forced, silent, plain;
  EXPECT_EQ(store.CollectUpdateIndexes(forced, 0, 1), 1);
  EXPECT_EQ(forced, (std::vector<int>{2, 3, 5}));
  EXPECT_EQ(store.CollectUpdateIndexes(silent, 1, 0), 1);
  EXPECT_EQ(silent, (std::vector<int>{6}));
  EXPECT_EQ(store.CollectUpdateIndexes(plain, 0, 0), 1);
  EXPECT_EQ(plain, (std::vector<int>{7}));

  // The unreadable "abc" of item 5 and the absent count of item 3 both start from zero and become
  // 1, while item 7 goes from 7 to 8.
  const struct {
    int index;
    const char* after;
  } counts[] = {{5, "1"}, {6, "1"}, {7, "8"}, {3, "1"}};
  for (const auto& c : counts) {
    store.IncreasePopTimes(store.FindItem(c.index));
    EXPECT_EQ(Attr(store.FindItem(c.index), "poptimes"), c.after) << c.index;
  }
  // Saved: a second store reads the counts back.
  CCheckResultStore again;
  ASSERT_EQ(again.Open(L"Sample"), 1);
  EXPECT_EQ(Attr(again.FindItem(7), "poptimes"), "8");
}

// A count at the top of its type stays there (no overflow to a negative
// count) and the item stays past its cap of three.
TEST_F(CheckResultStoreTest, APopCountAtTheTopSaturates) {
  // The first count is the largest signed 64-bit number. The second is too large for that type and
  // has to be read as the same limit, so both items end with the same text.
  Write("<Update><Item index=\"1\" forcible=\"yes\" poptimes=\"9223372036854775807\"/>"
        "<Item index=\"2\" forcible=\"yes\" poptimes=\"99999999999999999999\"/></Update>");
  CCheckResultStore store;
  ASSERT_EQ(store.Open(L"Sample"), 1);
  for (int index : {1, 2}) {
    store.IncreasePopTimes(store.FindItem(index));
    EXPECT_EQ(Attr(store.FindItem(index), "poptimes"), "9223372036854775807") << index;
    EXPECT_EQ(store.IsDue(store.FindItem(index), 0), 0) << index;
  }
}

// Follows one store through a postponement, a reset that keeps the forcible items and one that
// keeps nothing. FindItem is asked again after each step instead of keeping a node, because Reset
// removes nodes from the document.
TEST_F(CheckResultStoreTest, PostponeAndReset) {
  Write("<Update forcenexttime=\"0\"><Item index=\"1\" forcible=\"yes\"/><Item index=\"2\"/></Update>"
        "<Recommend><Item index=\"3\"/></Recommend><Companion><Item index=\"4\"/></Companion>");
  CCheckResultStore store;
  ASSERT_EQ(store.Open(L"Sample"), 1);
  // The 1 asks with the postponement honoured. A forcenexttime of 0 holds nothing back, so the
  // item is due until PostponeForced writes a date.
  EXPECT_EQ(store.IsDue(store.FindItem(1), 1), 1);
  store.PostponeForced();
  EXPECT_EQ(store.IsDue(store.FindItem(1), 1), 0);  // postponed till tomorrow
  EXPECT_EQ(store.IsDue(store.FindItem(1), 0), 1);  // the batch does not honour it

  // With 1, the forcible item stays but is marked validate="no", and the rest go from all three
  // lists. The postponement date survives, so the file must still hold forcenexttime with a value
  // other than 0.
  store.Reset(L"Sample", 1);
  EXPECT_EQ(Attr(store.FindItem(1), "validate"), "no");
  EXPECT_EQ(store.FindItem(2), nullptr);
  EXPECT_EQ(store.FindItem(3), nullptr);
  EXPECT_EQ(store.FindItem(4), nullptr);
  const std::string kept = zx::testing::ReadBytes(File());
  EXPECT_NE(kept.find("forcenexttime=\""), std::string::npos);
  EXPECT_EQ(kept.find("forcenexttime=\"0\""), std::string::npos);
  EXPECT_NE(kept.find("validate=\"no\""), std::string::npos);

  // With 0, the forcible item goes as well. "InfoList" does not contain the text "Item", so the
  // search finds only leftover items.
  store.Reset(L"Sample", 0);
  EXPECT_EQ(store.FindItem(1), nullptr);
  EXPECT_EQ(zx::testing::ReadBytes(File()).find("Item"), std::string::npos);
}

// The date is one number, year times 10000 plus month times 100 plus day. December 31 must carry
// into month and year, and February 28 into March, as 2026 is no leap year. The hours 23 and 0
// show that the time of day does not shift the result.
TEST_F(CheckResultStoreTest, NextDayCrossesTheYear) {
  zx::SystemTime eve;
  eve.year = 2026;
  eve.month = 12;
  eve.day = 31;
  eve.hour = 23;
  EXPECT_EQ(NextDayDate(zx::SystemTimeToFileTime(eve)), 20270101u);
  // The year stays 2026 from above; only month, day and hour change.
  eve.month = 2;
  eve.day = 28;
  eve.hour = 0;
  EXPECT_EQ(NextDayDate(zx::SystemTimeToFileTime(eve)), 20260301u);
}

// Items 1 and 6 name no pack, so the list decides: "Patch.exe" for "Update", "Setup.exe" for
// "Recommend". The others must give 0: item 2 for its id "..", item 3 for a slash in the
// sub-folder, item 4 for a backslash in the pack, and item 5 for having no id.
TEST_F(CheckResultStoreTest, PackageNamesMustBePlain) {
  Write("<Update><Item index=\"1\" id=\"Sample\" subFolder=\"1.0_2.0\"/>"
        "<Item index=\"2\" id=\"..\" subFolder=\"1.0_2.0\"/>"
        "<Item index=\"3\" id=\"Sample\" subFolder=\"../x\"/>"
        "<Item index=\"4\" id=\"Sample\" subFolder=\"a\" pack=\"a\\b.exe\"/>"
        "<Item index=\"5\" subFolder=\"a\"/></Update>"
        "<Recommend><Item index=\"6\" id=\"Sample\" subFolder=\"2.0\"/></Recommend>");
  CCheckResultStore store;
  ASSERT_EQ(store.Open(L"Sample"), 1);
  std::wstring id, sub, pack;
  EXPECT_EQ(store.ReadPackageIdentity(store.FindItem(1), id, sub, pack), 1);
  EXPECT_EQ(pack, L"Patch.exe");
  EXPECT_EQ(store.ReadPackageIdentity(store.FindItem(6), id, sub, pack), 1);
  EXPECT_EQ(pack, L"Setup.exe");
  for (int bad : {2, 3, 4, 5}) EXPECT_EQ(store.ReadPackageIdentity(store.FindItem(bad), id, sub, pack), 0) << bad;
}

// The answer's names become folders and files under the work folder: every
// hostile name in each place is refused.
TEST_F(CheckResultStoreTest, HostileNamesInTheAnswerAreRefused) {
  std::vector<std::wstring> names = zx::testing::HostileNames();
  for (const std::wstring& name : zx::testing::SubFolderNames()) names.push_back(name);
  const char* places[] = {"id", "subFolder", "pack"};
  for (const std::wstring& name : names) {
    SCOPED_TRACE(zx::WideToUtf8(name));
    CCheckResultStore product;
    EXPECT_EQ(product.Open(name.c_str()), 0) << "product name";
    for (const char* place : places) {
      SCOPED_TRACE(place);
      // Starts from a good item in every round and spoils one attribute, so a refusal can come
      // only from that place.
      std::string item = "<Item index=\"1\" id=\"Sample\" subFolder=\"1.0\" pack=\"Patch.exe\"/>";
      const std::string attribute = std::string(place) + "=\"";
      const size_t at = item.find(attribute) + attribute.size();
      // Replaces the text from just after the opening quote up to the closing one, leaving the
      // other attributes as they were.
      item.replace(at, item.find('"', at) - at, zx::testing::XmlAttributeText(name));
      Write("<Update>" + item + "</Update>");
      CCheckResultStore store;
      // XML cannot hold a NUL, so here the refusal comes already from Open and there is no item to
      // read.
      if (name.find(L'\0') != std::wstring::npos) {
        EXPECT_EQ(store.Open(L"Sample"), 0) << "an answer holding NUL does not parse";
        continue;
      }
      ASSERT_EQ(store.Open(L"Sample"), 1);
      std::wstring id, sub, pack;
      EXPECT_EQ(store.ReadPackageIdentity(store.FindItem(1), id, sub, pack), 0);
    }
  }
}

// Each thread opens a store of its own on the same file and counts 20 showings, so saves from four
// stores overlap. The final count is not compared with 81.
TEST_F(CheckResultStoreTest, StoresOfOneFileFromSeveralThreads) {
  Write("<Update><Item index=\"1\" poptimes=\"1\"/></Update><Recommend/><Companion/>");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      CCheckResultStore store;
      if (store.Open(L"Sample") != 1) return;
      for (int i = 0; i < 20; ++i) store.IncreasePopTimes(store.FindItem(1));
    });
  for (std::thread& t : threads) t.join();
  CCheckResultStore store;
  ASSERT_EQ(store.Open(L"Sample"), 1);  // whatever the interleaving, the file parses
  // A file replaced by three empty lists would also open, so the item itself must still be there.
  EXPECT_NE(store.FindItem(1), nullptr);
}

}  // namespace
}  // namespace renovar
