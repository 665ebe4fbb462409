/*
 * Checks the viewer's rules for paths, list positions, zoom and folder listing as plain functions,
 * without a window or a page. The first tests feed fixed inputs and compare results, mostly from
 * tables that put the edge cases next to the ordinary ones. The FolderTest cases need real files
 * and work below the temporary root of their fixture, where a listing is read back or a list file
 * is written over an old one. An index of -1 means throughout that there is no picture.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"
#include "viewpage/ViewPageRules.h"

namespace viewpage {
namespace {

using zx::FromPath;

// The last extension of the file name decides: a dot in a folder name does not count, and neither
// does an earlier .jpg before .txt. A name that is nothing but .jpg is accepted.
TEST(ViewPageRules, PictureExtensionsIgnoringCase) {
  const struct {
    const wchar_t* path;
    bool viewable;
  } cases[] = {
      {L"/p/a.jpg", true},  {L"/p/e.JPEG", true}, {L"/p/b.Png", true},   {L"/p/t.tif", true},
      {L"/p/t.TIFF", true}, {L"/p/m.bmp", true},  {L"/p/c.gif", false},  {L"/p/d.txt", false},
      {L"/p/noext", false}, {L"/p.jpg/x", false}, {L"/p/a.jpg.txt", false}, {L"/p/.jpg", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsViewablePicture(c.path), c.viewable) << FromPath(zx::ToPath(c.path));
}

// A file directly under the root keeps "/" as its folder, while a bare name has an empty one.
TEST(ViewPageRules, FolderAndNameOfPaths) {
  EXPECT_EQ(FolderOf(L"/a/b/c.jpg"), L"/a/b");
  EXPECT_EQ(FolderOf(L"/c.jpg"), L"/");
  EXPECT_EQ(FolderOf(L"c.jpg"), L"");
  EXPECT_EQ(FileNameOf(L"/a/b/c d.jpg"), L"c d.jpg");
}

// The index is first held to 0 .. count - 1, then stepped with wrapping. For 5 of 3 it becomes 2,
// giving 1 before and 0 after; -1 of 3 becomes 0, giving 2 and 1. An empty list gives -1 both
// ways.
TEST(ViewPageRules, TurningWrapsAtBothEndsAndNeedsTwoPictures) {
  const struct {
    int index, count, previous, next;
  } cases[] = {{0, 3, 2, 1}, {1, 3, 0, 2}, {2, 3, 1, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {1, 2, 0, 0},
               // An index left from a longer list is held to this one first.
               {5, 3, 1, 0}, {7, 1, 0, 0}, {-1, 3, 2, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(PreviousIndex(c.index, c.count), c.previous) << c.index << " of " << c.count;
    EXPECT_EQ(NextIndex(c.index, c.count), c.next) << c.index << " of " << c.count;
  }
}

// The next picture slides into the removed one's place, so the index stays unless it is past the
// new end: 2 with two left becomes 1, and with none left it is -1.
TEST(ViewPageRules, IndexAfterRemovalMovesBackOnlyAtTheEnd) {
  const struct {
    int index, countAfter, expected;
  } cases[] = {{0, 2, 0}, {1, 2, 1}, {2, 2, 1}, {0, 0, -1}, {4, 2, 1}};
  for (const auto& c : cases) EXPECT_EQ(IndexAfterRemoval(c.index, c.countAfter), c.expected);
}

// A step in multiplies by 1.2 and a step out by 5/6, its inverse, and the result is then held to
// the limit: 3.5 would become 4.2 and gives 4.0; 0.27 would become 0.225 and gives 0.25.
TEST(ViewPageRules, ZoomStepsStopAtTheLimits) {
  EXPECT_DOUBLE_EQ(ZoomedIn(1.0, 4.0), 1.2);
  EXPECT_DOUBLE_EQ(ZoomedIn(3.5, 4.0), 4.0);
  EXPECT_DOUBLE_EQ(ZoomedOut(1.2, 0.25), 1.2 * 0.8333333333333334);
  EXPECT_DOUBLE_EQ(ZoomedOut(0.27, 0.25), 0.25);
  // Repeated steps never pass a limit.
  double s = 0.5;
  for (int i = 0; i < 30; ++i) s = ZoomedIn(s, 4.0);
  EXPECT_DOUBLE_EQ(s, 4.0);
  for (int i = 0; i < 30; ++i) s = ZoomedOut(s, 0.3);
  EXPECT_DOUBLE_EQ(s, 0.3);
}

TEST(ViewPageRules, ScrollPointsDifferFromOneHundredth) {
  // Both axes are off by 0.009 here, which still counts as the same point; below, one axis past
  // the hundredth is enough.
  EXPECT_FALSE(ScrollPointsDiffer(10, 20, 10.009, 19.991));
  EXPECT_TRUE(ScrollPointsDiffer(10, 20, 10.011, 20));
  EXPECT_TRUE(ScrollPointsDiffer(10, 20, 10, 19.98));
  EXPECT_FALSE(ScrollPointsDiffer(-3, 4, -3, 4));
}

TEST(ViewPageRules, PreviewIsShownAtTheFullPicturesSizeNeverLarger) {
  // A 160 x 120 preview of an 800 x 600 picture in a 1000 x 500 view: the
  // fit height 500 is below 600, so the preview fills the view's height.
  EXPECT_DOUBLE_EQ(PreviewScale(1000, 500, 160, 120, 800, 600, true), 500.0 / 120);
  // A 400 x 300 picture in the same view stays at its own size.
  EXPECT_DOUBLE_EQ(PreviewScale(1000, 500, 160, 120, 400, 300, true), 300.0 / 120);
  // By width for the comparison view.
  EXPECT_DOUBLE_EQ(PreviewScale(1000, 500, 160, 120, 400, 300, false), 400.0 / 160);
  // An unknown full size fits the view.
  EXPECT_DOUBLE_EQ(PreviewScale(1000, 500, 160, 120, 0, 0, true), 500.0 / 120);
  // A preview without a size gives 0 instead of a division by zero.
  EXPECT_DOUBLE_EQ(PreviewScale(1000, 500, 0, 0, 800, 600, true), 0);
}

class FolderTest : public zx::testing::RootedTest {};

TEST_F(FolderTest, ListsOnlyPicturesSortedByNameIgnoringCase) {
  const std::filesystem::path dir = root() / "pics";
  std::filesystem::create_directories(dir / "sub");
  // The files hold no image data, so the listing goes by name alone, and sub/z.jpg shows that
  // subfolders are not entered.
  for (const char* name : {"b.png", "A.jpg", "c.gif", "d.txt", "e.JPEG", ".hidden.jpg", "a.bmp", "sub/z.jpg"})
    test::WriteAll(dir / name, "x");
  const std::vector<std::wstring> list = ListFolderPictures(FromPath(dir));
  std::vector<std::wstring> names;
  for (const std::wstring& p : list) names.push_back(FileNameOf(p));
  // A.jpg after a.bmp proves the order ignores case; comparing bytes would put the capital first.
  EXPECT_EQ(names, (std::vector<std::wstring>{L".hidden.jpg", L"a.bmp", L"A.jpg", L"b.png", L"e.JPEG"}));
  EXPECT_EQ(FindPicture(list, FromPath(dir / "E.jpeg")), 4);
  EXPECT_EQ(FindPicture(list, FromPath(dir / "c.gif")), -1);
  EXPECT_TRUE(ListFolderPictures(FromPath(root() / "none")).empty());
}

TEST_F(FolderTest, PictureListFileHoldsThePathsInOrderAndIsReplacedWhole) {
  const std::filesystem::path file = root() / "PicPath.xml";
  // The old content is longer than the new text, so any part of it left behind would show up as a
  // run of Q.
  test::WriteAll(file, std::string(5000, 'Q'));
  ASSERT_TRUE(WritePictureListFile(FromPath(file), {L"/p/a b.jpg", L"/p/ü&<.png"}));
  const std::string text = test::ReadAll(file);
  EXPECT_EQ(text.find("QQ"), std::string::npos);
  // From here on this local hides the fixture's root() function.
  const size_t root = text.find("<PICTURESPATHS>");
  const size_t first = text.find("<FilePath>/p/a b.jpg</FilePath>");
  // The ü is written as its two UTF-8 bytes, and & and < are escaped so that the file stays valid
  // XML.
  const size_t second = text.find("<FilePath>/p/\xC3\xBC&amp;&lt;.png</FilePath>");
  ASSERT_NE(root, std::string::npos) << text;
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_LT(root, first);
  EXPECT_LT(first, second);
  // An empty list still gives the root.
  ASSERT_TRUE(WritePictureListFile(FromPath(file), {}));
  // Searched without angle brackets, so a self-closing root element passes too.
  EXPECT_NE(test::ReadAll(file).find("PICTURESPATHS"), std::string::npos);
}

}  // namespace
}  // namespace viewpage
