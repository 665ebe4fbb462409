#include "platform/FileIo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

class FileIoTest : public testing::RootedTest {};

TEST_F(FileIoTest, ReadsWholeFilesAndRefusesWhatIsNotOne) {
  const std::string big(200000, 'x');
  testing::WriteBytes(File("big.bin"), big);
  EXPECT_EQ(ReadWholeFile(File("big.bin")), big);
  testing::WriteBytes(File("empty.bin"), "");
  EXPECT_EQ(ReadWholeFile(File("empty.bin")), std::string());
  EXPECT_EQ(ReadWholeFile(root() / "missing"), std::nullopt);
  EXPECT_EQ(ReadWholeFile(root()), std::nullopt);  // a folder opens, but cannot be read
}

TEST_F(FileIoTest, ReplacementKeepsModeAndLinkAndLeavesNoTemporaryFile) {
  const fs::path file = File("data/list.xml");
  testing::WriteBytes(file, "old");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(ReplaceFileAtomically(file, "new"));
  EXPECT_EQ(testing::ReadBytes(file), "new");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  const fs::path link = File("link.xml");
  fs::create_symlink(file, link);
  ASSERT_TRUE(ReplaceFileAtomically(link, "through the link"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(testing::ReadBytes(file), "through the link");

  EXPECT_FALSE(ReplaceFileAtomically(root() / "no such folder" / "x", "bytes"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace zx
