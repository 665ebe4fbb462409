#include "platform/VersionNote.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"

namespace zx {
namespace {

namespace fs = std::filesystem;

// The build stamps every program and library with one version.
TEST(VersionNoteTest, OurBinariesCarryTheProjectVersion) {
  std::wstring program, library;
  ASSERT_TRUE(ReadVersionNote("/proc/self/exe", program));
  ASSERT_TRUE(ReadVersionNote(ModulePath(reinterpret_cast<const void*>(&ReadVersionNote)), library));
  EXPECT_TRUE(std::regex_match(WideToUtf8(program), std::regex("[0-9]+, [0-9]+, [0-9]+, [0-9]+")))
      << WideToUtf8(program);
  EXPECT_EQ(program, library);
}

TEST(VersionNoteTest, FilesWithoutTheNote) {
  const fs::path folder = fs::temp_directory_path() / ("zx-version-note-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path text = folder / "text", cut = folder / "cut";
  std::ofstream(text) << "not a program";
  // The first bytes of a real program, cut before its section table.
  {
    std::ifstream in("/proc/self/exe", std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(cut, std::ios::binary) << head;
  }
  std::wstring out = L"unchanged";
  EXPECT_FALSE(ReadVersionNote(text, out));
  EXPECT_FALSE(ReadVersionNote(cut, out));
  EXPECT_FALSE(ReadVersionNote(folder / "missing", out));
  EXPECT_FALSE(ReadVersionNote("/bin/sh", out));  // not one of ours
  EXPECT_EQ(out, L"unchanged");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zx
