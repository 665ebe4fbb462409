/*
 * Checks two services: the facts about the desktop, which come from a replaceable provider, and
 * the move of files to the trash. The provider and the environment variable belong to the whole
 * process, so the tests that set them also undo them. The trash tests work in the fixture's folder
 * and look at the resulting files directly, apart from the last, which needs a second file system
 * and cleans up there itself.
 */
#include "platform/Desktop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/Folders.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

using testing::ReadBytes;
using testing::WriteBytes;

TEST(DesktopFactsTest, DefaultAndProvider) {
  DesktopFacts facts = GetDesktopFacts();
  EXPECT_EQ(facts.screen.right, 1920);
  EXPECT_EQ(facts.screen.bottom, 1080);
  EXPECT_EQ(facts.workArea.bottom, 1080);
  EXPECT_EQ(facts.taskBarEdge, TaskBarEdge::Unknown);
  EXPECT_FALSE(facts.taskBarAutoHide);

  SetDesktopFactsProvider([] {
    DesktopFacts f;
    f.screen = {0, 0, 800, 600};
    f.workArea = {40, 0, 800, 600};
    f.taskBarEdge = TaskBarEdge::Left;
    return f;
  });
  facts = GetDesktopFacts();
  EXPECT_EQ(facts.workArea.left, 40);
  // Left has the value 0, so a zero edge is a real position and not the unknown one.
  EXPECT_EQ(static_cast<int>(facts.taskBarEdge), 0);
  SetDesktopFactsProvider(nullptr);
  EXPECT_EQ(GetDesktopFacts().screen.right, 1920);
}

TEST(DesktopFactsTest, TheScaleVariableOverridesTheProviderWhenItIsAPositiveNumber) {
  SetDesktopFactsProvider([] {
    DesktopFacts f;
    f.displayScale = 1.5;
    return f;
  });
  struct Case {
    const char* value;  // null: unset
    double scale;
  };
  // Only 2 and 1.25 win over the provider's 1.5. Zero, a negative number, a word, a number with
  // something behind it and an empty value all fall back to it.
  for (const Case& c : {Case{nullptr, 1.5}, Case{"2", 2}, Case{"1.25", 1.25}, Case{"0", 1.5}, Case{"-1", 1.5},
                        Case{"big", 1.5}, Case{"2x", 1.5}, Case{"", 1.5}}) {
    if (c.value) setenv("ZENTRIX_UI_SCALE", c.value, 1);
    else unsetenv("ZENTRIX_UI_SCALE");
    EXPECT_DOUBLE_EQ(GetDesktopFacts().displayScale, c.scale) << (c.value ? c.value : "unset");
  }
  unsetenv("ZENTRIX_UI_SCALE");
  SetDesktopFactsProvider(nullptr);
  EXPECT_DOUBLE_EQ(GetDesktopFacts().displayScale, 1);
}

class TrashTest : public testing::RootedTest {};

TEST_F(TrashTest, EntriesKeepWhereTheyCameFrom) {
  const fs::path trash = TrashFolder();
  EXPECT_EQ(trash, KnownFolder(Folder::AppData) / "Trash");

  // The space and the percent sign both need escaping in the info file: they become %20 and %25,
  // while the slashes stay. The file in the trash keeps its plain name.
  const fs::path file = File("a dir/x%y.txt");
  WriteBytes(file, "1");
  ASSERT_TRUE(MoveToTrash(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ReadBytes(trash / "files" / "x%y.txt"), "1");
  const std::string info = ReadBytes(trash / "info" / "x%y.txt.trashinfo");
  EXPECT_NE(info.find("\nPath=" + (root() / "a%20dir").string() + "/x%25y.txt\n"), std::string::npos) << info;
  struct stat st {};
  ASSERT_EQ(::stat((trash / "files").c_str(), &st), 0);
  // Only the owner may enter the folder, since it holds files from places that may have been
  // private.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Names already taken (with or without their info file) are passed over.
  WriteBytes(file, "2");
  // The plain name is taken by the first file and .2 by a stray without an info file, so the
  // second file becomes .3.
  WriteBytes(trash / "files" / "x%y.txt.2", "stray");
  ASSERT_TRUE(MoveToTrash(file));
  EXPECT_EQ(ReadBytes(trash / "files" / "x%y.txt.3"), "2");
  EXPECT_EQ(ReadBytes(trash / "files" / "x%y.txt.2"), "stray");
  EXPECT_FALSE(fs::exists(trash / "info" / "x%y.txt.2.trashinfo"));

  // A link goes to the trash itself; its target stays.
  WriteBytes(root() / "target", "t");
  fs::create_symlink(root() / "target", root() / "link");
  ASSERT_TRUE(MoveToTrash(root() / "link"));
  // is_symlink looks at the link itself, so this holds only if the link was moved and not a copy
  // of its target.
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link"));
  EXPECT_EQ(ReadBytes(root() / "target"), "t");
}

TEST_F(TrashTest, FailuresMoveNothing) {
  EXPECT_FALSE(MoveToTrash(root() / "missing"));
  EXPECT_FALSE(MoveToTrash(""));
  // The trash cannot go into itself; its info file is taken back.
  WriteBytes(root() / "x", "x");
  ASSERT_TRUE(MoveToTrash(root() / "x"));
  EXPECT_FALSE(MoveToTrash(TrashFolder()));
  EXPECT_TRUE(fs::exists(TrashFolder() / "files" / "x"));
  EXPECT_FALSE(fs::exists(TrashFolder() / "info" / "Trash.trashinfo"));
}

// A file on another file system goes to that file system's own trash.
TEST_F(TrashTest, OtherFileSystemUsesItsTopFolderTrash) {
  // The test needs two different devices, as a rename cannot cross from one to another. Where both
  // folders share a device it is skipped.
  struct stat shm {}, ours {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(root().c_str(), &ours) != 0 || shm.st_dev == ours.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // A writable array, because mkdtemp puts the generated name in place of the X characters.
  char pattern[] = "/dev/shm/zxtrash-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  // Built from the unique folder name, so that the entry does not meet others in a trash that is
  // shared with the user's real files.
  const std::string name = folder.filename().string() + ".txt";
  WriteBytes(folder / name, "far");

  // The top folder is the mount point: /dev/shm unless it is mounted deeper.
  fs::path top = folder;
  // Climbs while the parent is on the same device and stops at the last folder that is, or at the
  // root.
  for (;;) {
    struct stat up {};
    if (!top.has_relative_path() || ::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != shm.st_dev) break;
    top = top.parent_path();
  }
  const fs::path trash = top / (".Trash-" + std::to_string(::geteuid()));
  // The results are collected first and checked only after the cleanup, so a failed check leaves
  // nothing of this test behind in the trash.
  const bool ok = MoveToTrash(folder / name);
  const std::string moved = ReadBytes(trash / "files" / name);
  const bool hasInfo = fs::exists(trash / "info" / (name + ".trashinfo"));
  std::error_code ec;
  fs::remove(trash / "files" / name, ec);
  fs::remove(trash / "info" / (name + ".trashinfo"), ec);
  fs::remove(trash / "files", ec);  // only when empty
  fs::remove(trash / "info", ec);
  fs::remove(trash, ec);
  fs::remove_all(folder, ec);
  EXPECT_TRUE(ok);
  EXPECT_EQ(moved, "far");
  EXPECT_TRUE(hasInfo);
  EXPECT_FALSE(fs::exists(TrashFolder() / "files" / name));
}

}  // namespace
}  // namespace zx
