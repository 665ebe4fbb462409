// Test support for the folder manager: a root with the manager under a fresh
// root folder and a fixed date, and the packed files the tests make
// themselves (a JFIF preview from cjpeg, zips with any entry names,
// information blocks, carriers).
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "contentdb/formats/JpgCarrier.h"
#include "core/Pz4PrjLibImp.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/Pz4ZPrjMgr.h"
#include "testing/Fixtures.h"
#include "tests/ImageFixtures.h"
#include "util/Pz4Dll.h"

namespace zprjtest {

namespace fs = std::filesystem;

inline void PutLe16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutLe32(std::string& out, uint32_t v) {
  PutLe16(out, v & 0xFFFF);
  PutLe16(out, v >> 16);
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip of stored entries under exactly the names given (a name ending in
// '/' is a folder).
inline std::string StoredZip(const Entries& entries) {
  std::string zip, central;
  for (const auto& [name, data] : entries) {
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const uint32_t offset = static_cast<uint32_t>(zip.size());
    PutLe32(zip, 0x04034b50);
    PutLe16(zip, 20), PutLe16(zip, 0), PutLe16(zip, 0), PutLe16(zip, 0), PutLe16(zip, 0x21);
    PutLe32(zip, crc), PutLe32(zip, uint32_t(data.size())), PutLe32(zip, uint32_t(data.size()));
    PutLe16(zip, uint32_t(name.size())), PutLe16(zip, 0);
    zip += name + data;
    PutLe32(central, 0x02014b50);
    PutLe16(central, 20), PutLe16(central, 20), PutLe16(central, 0), PutLe16(central, 0), PutLe16(central, 0);
    PutLe16(central, 0x21);
    PutLe32(central, crc), PutLe32(central, uint32_t(data.size())), PutLe32(central, uint32_t(data.size()));
    PutLe16(central, uint32_t(name.size())), PutLe16(central, 0), PutLe16(central, 0), PutLe16(central, 0);
    PutLe16(central, 0), PutLe32(central, name.back() == '/' ? 0x10 : 0), PutLe32(central, offset);
    central += name;
  }
  const uint32_t at = static_cast<uint32_t>(zip.size());
  zip += central;
  PutLe32(zip, 0x06054b50);
  PutLe16(zip, 0), PutLe16(zip, 0), PutLe16(zip, uint32_t(entries.size())), PutLe16(zip, uint32_t(entries.size()));
  PutLe32(zip, uint32_t(central.size())), PutLe32(zip, at), PutLe16(zip, 0);
  return zip;
}

// The 1,704-byte head (1 at offset 4 when there is a text) followed by
// `text` as given (already UTF-16LE bytes).
inline std::string InfoBlock(const std::string& text) {
  std::string block(1704, '\0');
  const uint32_t size = static_cast<uint32_t>(1704 + text.size());
  for (int i = 0; i < 4; ++i) block[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  if (!text.empty()) block[4] = 1;
  return block + text;
}

// An ini text "[a]\n" with the lines, UTF-16LE with its zero character.
inline std::string IniText(const std::vector<std::wstring>& lines) {
  std::wstring text = L"[a]\n";
  for (const auto& line : lines) text += line + L"\n";
  return zx::WideToUtf16Le(text) + std::string(2, '\0');
}

inline std::string Random(size_t size, unsigned seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// A small JFIF picture (cjpeg writes the APP0 segment first).
inline std::string Jfif(const fs::path& scratch) {
  fs::create_directories(scratch);
  imagetest::WriteQuadrantPpm(scratch / "p.ppm", 32, 24, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}, {90, 90, 90});
  EXPECT_TRUE(imagetest::Cjpeg(scratch / "p.ppm", scratch / "p.jpg"));
  return zx::testing::ReadBytes(scratch / "p.jpg");
}

// Writes a carrier at `path`: the picture carrying `zip` and, when given, `block`.
inline bool MakeCarrier(const fs::path& path, const std::string& jpeg, const std::string& zip,
                        const std::string* block) {
  fs::create_directories(path.parent_path());
  zx::testing::WriteBytes(path, jpeg);
  const fs::path data = path.string() + ".zipdata";
  zx::testing::WriteBytes(data, zip);
  const int ok = InsertFileInJpg(path.wstring().c_str(), data.wstring().c_str(), block ? block->data() : nullptr);
  fs::remove(data);
  return ok != 0;
}

// A file's bytes in one read (big files too).
inline std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code ec;
  std::string out(static_cast<size_t>(fs::file_size(path, ec)), '\0');
  if (ec) return {};
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// Every regular file below `folder`, relative, with its bytes.
inline std::vector<std::pair<std::string, std::string>> Tree(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) out.emplace_back(fs::relative(it->path(), folder).string(), Slurp(it->path()));
  std::sort(out.begin(), out.end());
  return out;
}

// Every path below `folder` (files and folders), relative.
inline std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A root under a fresh root folder, the application folder "App" in it, the
// local clock at noon on 3 March 2011, and the root's folder manager.
class ZPrjTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    std::tm noon{};
    noon.tm_year = 2011 - 1900, noon.tm_mon = 2, noon.tm_mday = 3, noon.tm_hour = 12, noon.tm_isdst = -1;
    zx::SetCalendarTimeForTests(static_cast<int64_t>(std::mktime(&noon)));
    app_ = root() / "App";
    fs::create_directories(app_);
    Pz4DllSetExeRootPath(app_.wstring().c_str());
    ASSERT_EQ(fnPz4PrjInit(nullptr, &lib_), 0);
    mgr_ = lib_->GetPz4ZPrjMgr();
    ASSERT_NE(mgr_, nullptr);
    temp_ = zx::KnownFolder(zx::Folder::Temp);
  }
  void TearDown() override {
    if (lib_ != nullptr) lib_->Release();
    Pz4DllSetExeRootPath(nullptr);
    zx::ResetCalendarTimeForTests();
    RootedTest::TearDown();
  }

  fs::path TempRoot() const { return temp_ / "pz4~Contents"; }
  fs::path Contents() const { return TempRoot() / "contents"; }
  fs::path WorkRoot() const { return TempRoot() / "Craftory"; }

  IPz4PrjLib* lib_ = nullptr;
  CPZ4ZPrjMgr* mgr_ = nullptr;
  fs::path app_, temp_;
};

}  // namespace zprjtest
