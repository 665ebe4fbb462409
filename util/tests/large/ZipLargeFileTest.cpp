// Packing and unpacking a file past 4 GiB: a few gigabytes through the
// compressor and onto the disk, so it runs apart from the quick zip tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/UniqueFd.h"
#include "testing/Fixtures.h"
#include "util/ZipUnit.h"

namespace fs = std::filesystem;
using zx::testing::ReadBytes;
using zx::testing::WriteBytes;

namespace {

std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

std::wstring W(const fs::path& p) { return zx::FromPath(p); }

class ZipLargeFileTest : public zx::testing::RootedTest {};

// A file of 4 GiB and more is packed with ZIP64 fields and unpacks to the
// same bytes. The source is sparse: data at both ends and across the 4 GiB
// line, holes between.
TEST_F(ZipLargeFileTest, AFileOver4GiBPacksAndUnpacksToTheSameBytes) {
  const uint64_t size = (uint64_t(4) << 30) + 3 * 1024 * 1024 + 5;
  const std::pair<uint64_t, std::string> marks[] = {
      {0, RandomBytes(100000, 1)},
      {(uint64_t(4) << 30) - 50000, RandomBytes(100000, 2)},
      {size - 70000, RandomBytes(70000, 3)},
  };
  const fs::path project = root() / "proj";
  const fs::path source = project / "video" / "big.mov";
  fs::create_directories(source.parent_path());
  {
    zx::UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
    for (const auto& [at, bytes] : marks)
      ASSERT_EQ(zx::WriteAllAt(fd.get(), bytes, static_cast<int64_t>(at)), 0);
  }
  WriteBytes(project / "pages/p1.xml", "<page>1</page>");
  const fs::path archive = root() / "big.zip";
  CZipUnit zip;
  ASSERT_TRUE(zip.OpenZip(W(archive).c_str()));
  zip.SetRootDir(W(project).c_str());
  ASSERT_TRUE(zip.AddFileToZip(W(source).c_str()));
  ASSERT_TRUE(zip.AddFileToZip(W(project / "pages/p1.xml").c_str()));
  ASSERT_TRUE(zip.ZipClose());
  fs::remove(source);  // only the archive and what it unpacks to take the disk

  const fs::path target = root() / "out";
  ASSERT_EQ(UnzipToDir(W(archive).c_str(), W(target).c_str(), nullptr), 1);
  fs::remove(archive);
  EXPECT_EQ(ReadBytes(target / "pages/p1.xml"), "<page>1</page>");
  const fs::path unpacked = target / "video" / "big.mov";
  ASSERT_EQ(fs::file_size(unpacked), size);
  // The marks where they were, zeros everywhere else.
  zx::UniqueFd in(::open(unpacked.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(in);
  std::vector<char> block(4 << 20), expected(block.size());
  uint64_t wrong = 0;
  for (uint64_t at = 0; at < size;) {
    const ssize_t n = ::pread(in.get(), block.data(), block.size(), static_cast<off_t>(at));
    ASSERT_GT(n, 0);
    const uint64_t end = at + static_cast<uint64_t>(n);
    std::fill(expected.begin(), expected.end(), '\0');
    for (const auto& [from, bytes] : marks) {
      const uint64_t lo = std::max(at, from), hi = std::min(end, from + bytes.size());
      if (lo < hi) std::memcpy(&expected[lo - at], &bytes[lo - from], hi - lo);
    }
    if (std::memcmp(block.data(), expected.data(), static_cast<size_t>(n)) != 0) ++wrong;
    at = end;
  }
  EXPECT_EQ(wrong, 0u) << "blocks of 4 MiB that differ";
}

}  // namespace
