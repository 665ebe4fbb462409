/*
 * Tests the model behind the browser: reading a folder into sorted pictures and sub-folders,
 * keeping that reading inside a root tree, converting names to UTF-16, and tracking the selected
 * indexes. The folder tests build a real temporary tree with a sibling folder outside it, and pass
 * the root and the folder to read as separate arguments so that escapes can be tried. Name order,
 * path checks and the selection need no files and run on tables of cases.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Listing.h"
#include "Pictures.h"
#include "Selection.h"
#include "Strings.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace galvista {
namespace {

// Keeps the listing's order, so comparing the result checks sorting as well as content.
std::vector<std::wstring> Names(const std::vector<FolderEntry>& entries) {
  std::vector<std::wstring> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Builds the tree anew for each test, which may then add links and folders freely. Sub stays empty
// and alpha holds one folder, the two cases HasSubFolders has to tell apart; outside_ lies beside
// the tree, not in it.
class ListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = zx::testing::MakeTempFolder("gxlist");
    tree_ = base_ / "tree";
    outside_ = base_ / "outside";
    fs::create_directories(tree_ / "Sub");
    fs::create_directories(tree_ / "alpha" / "deeper");
    fs::create_directories(outside_ / "folder");
    ASSERT_TRUE(test::WritePicture(tree_ / "b.png", 6, 4));
    ASSERT_TRUE(test::WritePicture(tree_ / "A.jpg", 6, 4));
    ASSERT_TRUE(test::WritePicture(tree_ / "c.tif", 6, 4));
    zx::testing::WriteBytes(tree_ / "notes.txt", "notes");
    zx::testing::WriteBytes(tree_ / "x.jpg", "not a picture at all");
    // A picture by its content, whatever its name says.
    ASSERT_TRUE(test::WritePicture(tree_ / "picture.png", 6, 4));
    // Renamed only after writing, because WritePicture picks the file format from the extension.
    fs::rename(tree_ / "picture.png", tree_ / "picture.dat");
    ASSERT_TRUE(test::WritePicture(outside_ / "far.png", 6, 4));
    zx::testing::WriteBytes(outside_ / "far.txt", "text");
  }
  // remove_all deletes symbolic links themselves without following them, so a link looping back up
  // the tree does no harm here.
  void TearDown() override { fs::remove_all(base_); }
  std::wstring Tree() const { return zx::FromPath(tree_); }

  fs::path base_, tree_, outside_;
};

// picture.dat is listed and x.jpg is not, since content decides. The hidden folder is left out
// although it has a sub-folder, and passing false as the last argument leaves the pictures empty.
TEST_F(ListingTest, PicturesByContentSortedWithoutCase) {
  fs::create_directories(tree_ / ".hidden" / "inside");
  FolderListing l = ListFolder(Tree(), Tree(), true);
  EXPECT_EQ(Names(l.pictures), (std::vector<std::wstring>{L"A.jpg", L"b.png", L"c.tif", L"picture.dat"}));
  EXPECT_EQ(Names(l.folders), (std::vector<std::wstring>{L"alpha", L"Sub"}));
  EXPECT_EQ(l.pictures[0].path, Tree() + L"/A.jpg");
  EXPECT_TRUE(ListFolder(Tree(), Tree(), false).pictures.empty());
  EXPECT_TRUE(HasSubFolders(Tree(), Tree() + L"/alpha"));
  EXPECT_FALSE(HasSubFolders(Tree(), Tree() + L"/Sub"));
}

// A link to a picture file is listed under the link's own name; links to text or to nothing are
// dropped. Links to folders are never listed as folders, even when the target is inside the tree,
// which keeps the loop in Sub from making the tree endless.
TEST_F(ListingTest, LinksAreFilesOnlyAndNeverLeadOutAsFolders) {
  fs::create_symlink(outside_ / "far.png", tree_ / "linked.png");
  fs::create_symlink(outside_ / "far.txt", tree_ / "linked.txt");
  fs::create_symlink(outside_ / "folder", tree_ / "away");
  fs::create_symlink(tree_, tree_ / "Sub" / "loop");   // back up the tree
  fs::create_symlink(tree_ / "Sub", tree_ / "again");  // inside, still a link
  fs::create_symlink(base_ / "missing", tree_ / "dangling.jpg");
  FolderListing l = ListFolder(Tree(), Tree(), true);
  EXPECT_EQ(Names(l.pictures), (std::vector<std::wstring>{L"A.jpg", L"b.png", L"c.tif", L"linked.png", L"picture.dat"}));
  EXPECT_EQ(Names(l.folders), (std::vector<std::wstring>{L"alpha", L"Sub"}));
  EXPECT_TRUE(ListFolder(Tree(), Tree() + L"/Sub", true).folders.empty());
  // Folders outside the tree are not read, by text or through a link.
  EXPECT_TRUE(ListFolder(Tree(), zx::FromPath(outside_), true).pictures.empty());
  EXPECT_TRUE(ListFolder(Tree(), Tree() + L"/away", true).pictures.empty());
  // The text starts with the tree's path, so a plain prefix comparison would let it through; the
  // ".." has to be resolved first.
  EXPECT_TRUE(ListFolder(Tree(), Tree() + L"/../outside", true).pictures.empty());
  EXPECT_TRUE(ListFolder(Tree(), Tree() + L"/missing", true).pictures.empty());
}

TEST_F(ListingTest, NamesBeyondAscii) {
  const fs::path sub = tree_ / "Sub";
  ASSERT_TRUE(test::WritePicture(sub / "plain.png", 4, 4));
  fs::rename(sub / "plain.png", sub / zx::ToPath(L"\u00DCbersicht \U0001F600.png"));
  FolderListing l = ListFolder(Tree(), Tree() + L"/Sub", true);
  ASSERT_EQ(l.pictures.size(), 1u);
  EXPECT_EQ(l.pictures[0].name, L"\u00DCbersicht \U0001F600.png");
  // Through the interfaces' UTF-16: a pair of surrogates for the emoji.
  const std::u16string u = ToU16(l.pictures[0].path);
  // The emoji is one wchar_t but two UTF-16 units, hence exactly one unit more.
  EXPECT_EQ(u.size(), l.pictures[0].path.size() + 1);
  EXPECT_EQ(FromU16(u.c_str()), l.pictures[0].path);
  char16_t field[8];
  EXPECT_FALSE(CopyU16(L"0123456789", field, 8));
  EXPECT_EQ(field[0], u'\0') << "a text that does not fit is not cut";
  // Seven characters and the terminator fill the eight units exactly, the longest text that fits.
  EXPECT_TRUE(CopyU16(L"0123456", field, 8));
  EXPECT_EQ(std::u16string(field), u"0123456");
}

// Names compare case-folded first: "Zeta" sorts after "alpha" although 'Z' has the lower code.
// Only equal folded names fall back to the exact codes, so "A" comes before "a" and the order
// stays strict.
TEST(ListingNames, OrderAndTree) {
  struct Case {
    const wchar_t *a, *b;
    bool less;
  } cases[] = {
      {L"A.jpg", L"b.png", true}, {L"b.png", L"A.jpg", false}, {L"a", L"A", false},  // exact order breaks ties
      {L"A", L"a", true},         {L"ab", L"AB1", true},       {L"Zeta", L"alpha", false},
      {L"\u00E4pfel", L"\u00C4rger", true},  // folded beyond ASCII, not by the locale
  };
  for (const auto& c : cases) EXPECT_EQ(NameLess(c.a, c.b), c.less) << zx::WideToUtf8(c.a) << " " << zx::WideToUtf8(c.b);
  EXPECT_TRUE(IsInTree(L"/p/tree", L"/p/tree"));
  EXPECT_TRUE(IsInTree(L"/p/tree", L"/p/tree/sub"));
  // A shared prefix is not enough; the next character must be a separator.
  EXPECT_FALSE(IsInTree(L"/p/tree", L"/p/treehouse"));
  EXPECT_FALSE(IsInTree(L"", L"/p"));
  EXPECT_TRUE(IsInTree(L"/", L"/p"));
  EXPECT_EQ(TrimSlash(L"/p/tree//"), L"/p/tree");
  // The root keeps its slash, as trimming it would leave an empty path.
  EXPECT_EQ(TrimSlash(L"/"), L"/");
}

// Each case replays clicks on a fresh selection. A plain or control click sets the anchor, and a
// shift click selects from there without moving it: 2, shift 5, shift 3 ends as 2 to 3. Shift
// alone drops what lay outside the range, with control it is kept. The current index is the last
// one clicked, even if that click deselected it.
TEST(SelectionModel, ClicksWithModifiers) {
  using S = Selection;
  struct Step {
    int32_t index;
    uint32_t modifiers;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::set<int32_t> selected;
    int32_t current;
  } cases[] = {
      {"plain click replaces", {{2, 0}, {4, 0}}, {4}, 4},
      {"ctrl adds and toggles", {{1, 0}, {3, S::kControl}, {5, S::kControl}, {3, S::kControl}}, {1, 5}, 3},
      {"shift from the anchor", {{2, 0}, {5, S::kShift}}, {2, 3, 4, 5}, 5},
      {"shift backwards", {{5, 0}, {2, S::kShift}}, {2, 3, 4, 5}, 2},
      {"shift keeps the anchor", {{2, 0}, {5, S::kShift}, {3, S::kShift}}, {2, 3}, 3},
      {"ctrl+shift adds a range", {{0, 0}, {4, S::kControl}, {6, S::kControl | S::kShift}}, {0, 4, 5, 6}, 6},
      {"ctrl moves the anchor", {{0, 0}, {4, S::kControl}, {6, S::kShift}}, {4, 5, 6}, 6},
      {"shift without anchor", {{3, S::kShift}}, {3}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Selection s;
    for (const Step& step : c.steps) s.Click(step.index, step.modifiers);
    EXPECT_EQ(s.Selected(), c.selected);
    EXPECT_EQ(s.Current(), c.current);
  }
  Selection s;
  s.SelectAll(4);
  EXPECT_EQ(s.Selected(), (std::set<int32_t>{0, 1, 2, 3}));
  // The position in the list is the old index and the value the new one, -1 for an entry that is
  // gone: 0 and 2 drop out, 1 becomes 0 and 3 becomes 5.
  s.Remap({-1, 0, -1, 5});
  EXPECT_EQ(s.Selected(), (std::set<int32_t>{0, 5}));
}

}  // namespace
}  // namespace galvista
