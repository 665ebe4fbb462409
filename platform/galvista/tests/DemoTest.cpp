// The demo program as the host page would drive the component: separate
// processes, the library loaded by name beside the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Pictures.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace galvista {
namespace {

// Fixture that fills a "pics" folder with three listable pictures plus entries a listing has to
// skip, then runs the demo as a child process and judges it by exit code and exact output text.
// The assertions below depend on these names and pixel sizes, so a new picture here shifts the
// item numbers in the browse test.
class DemoTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    folder_ = root() / "pics";
    fs::create_directories(folder_ / "sub");
    ASSERT_TRUE(test::WritePicture(folder_ / "b.png", 50, 30));
    ASSERT_TRUE(test::WritePicture(folder_ / "A.jpg", 400, 200));
    ASSERT_TRUE(test::WritePicture(folder_ / "c.tif", 40, 60));
    ASSERT_TRUE(test::WritePicture(folder_ / "turned.jpg", 400, 200, 6));
    // Written inside the folder, then moved out of it: the thumb tests need the turned picture,
    // but the browse listing must stay at A.jpg, b.png and c.tif.
    fs::rename(folder_ / "turned.jpg", root() / "turned.jpg");
    zx::testing::WriteBytes(folder_ / "notes.txt", "notes");
    // A picture by name only; browse must leave it out and thumb must answer "none".
    zx::testing::WriteBytes(folder_ / "x.jpg", "text bytes");
  }
  struct Run {
    int code;
    std::string out;
  };
  Run Demo(std::vector<std::string> args) {
    // The program path goes first as the child's argv[0]; args is a by-value copy, so the caller's
    // vector is untouched.
    args.insert(args.begin(), GALVISTA_DEMO);
    zx::testing::OutputChild child;
    EXPECT_TRUE(child.Start(args));
    // Wait comes before the output is read, so that the text is compared once the child has ended.
    const int code = child.Wait();
    return {code, child.seen};
  }
  std::string Folder() const { return folder_.string(); }
  fs::path folder_;
};

// Indexes count from 0 in the sorted listing, so "--dblclick 1" means b.png and "--menu 2" means
// c.tif. A double click reports callback 0, a menu callback 1, and the background menu carries no
// path. Index 7 is past the end: no callback, yet exit code 0.
TEST_F(DemoTest, BrowseListsPicturesAndCallsBack) {
  struct Case {
    std::vector<std::string> options;
    std::string expected;
  } cases[] = {
      {{"--select-all"},
       "ready\nitem 0 " + Folder() + "/A.jpg\nitem 1 " + Folder() + "/b.png\nitem 2 " + Folder() + "/c.tif\n"},
      {{"--dblclick", "1"}, "ready\ncallback 0 " + Folder() + "/b.png\n"},
      {{"--menu", "bg"}, "ready\ncallback 1\n"},
      {{"--menu", "2"}, "ready\ncallback 1 " + Folder() + "/c.tif\n"},
      {{"--dblclick", "7"}, "ready\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"browse", Folder()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    SCOPED_TRACE(c.options[0]);
    Run run = Demo(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.expected);
  }
  // A folder that does not exist behaves like an empty one, while a missing argument or a menu
  // index that is no number ends with code 2.
  Run missing = Demo({"browse", (root() / "missing").string(), "--select-all"});
  EXPECT_EQ(missing.code, 0);
  EXPECT_EQ(missing.out, "ready\n");
  EXPECT_EQ(Demo({"browse"}).code, 2);
  EXPECT_EQ(Demo({"browse", Folder(), "--menu", "x"}).code, 2);
}

TEST_F(DemoTest, ThumbReportsKindSizeAndShape) {
  struct Case {
    fs::path file;
    std::string expected;
  } cases[] = {
      {folder_ / "A.jpg", "thumb 1 " + std::to_string(40 + 80 * 480) + " 160 80\n"},
      {root() / "turned.jpg", "thumb 1 " + std::to_string(40 + 160 * 240) + " 80 160\n"},
      {folder_ / "c.tif", "thumb 1 " + std::to_string(40 + 60 * 120) + " 40 60\n"},
      {folder_ / "x.jpg", "none\n"},
      {folder_ / "nothing.png", "none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    Run run = Demo({"thumb", c.file.string()});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.expected);
  }
  const fs::path png = root() / "thumb.png";
  Run run = Demo({"thumb", (root() / "turned.jpg").string(), "--png", png.string()});
  EXPECT_EQ(run.code, 0);
  EXPECT_TRUE(test::IsPng(png, 80, 160));
}

// Files another tool wrote: a JPEG from ImageMagick, turned by exiftool.
TEST_F(DemoTest, ThumbOfFilesOtherToolsWrote) {
  if (!fs::exists("/usr/bin/convert") || !fs::exists("/usr/bin/exiftool")) GTEST_SKIP() << "imagemagick, exiftool";
  const fs::path plain = root() / "made.jpg", turned = root() / "turned6.jpg";
  zx::testing::OutputChild make;
  ASSERT_TRUE(make.Start({"/usr/bin/convert", "-size", "400x200", "gradient:red-blue", plain.string()}));
  ASSERT_EQ(make.Wait(), 0);
  fs::copy_file(plain, turned);
  zx::testing::OutputChild tag;
  // The # makes exiftool take 6 as the raw tag value instead of a description; -overwrite_original
  // keeps it from leaving a backup copy.
  ASSERT_TRUE(tag.Start({"/usr/bin/exiftool", "-q", "-overwrite_original", "-Orientation#=6", turned.string()}));
  ASSERT_EQ(tag.Wait(), 0);
  EXPECT_EQ(Demo({"thumb", plain.string()}).out, "thumb 1 38440 160 80\n");
  EXPECT_EQ(Demo({"thumb", turned.string()}).out, "thumb 1 38440 80 160\n");
}

}  // namespace
}  // namespace galvista
