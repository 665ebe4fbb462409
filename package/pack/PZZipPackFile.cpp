/*
 * Packs a folder into a zip archive through CZipUnit and unpacks one through UnzipToDir, turning
 * each outcome into the packer's codes. Pack works in a fixed order: arguments, listing, output
 * folder, free space, and only then the archive, so the early returns have no archive to delete.
 * Once the archive is open, a failure closes it and removes it. The sink gets 3, 4 and 5 for the
 * preparation and a share of the remaining 95 after each file.
 */
#include "core/PackLog.h"
#include "pack/PZPackFile.h"
#include "pack/PackFolder.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "util/PzPath.h"
#include "util/ZipUnit.h"

namespace bundlo {
namespace {

// Bytes that must be free beyond the sources' total: sources of 10,000,000 bytes need 11,048,576.
constexpr uint64_t kZipReserve = 1 << 20;

// Passes the unpacker's percent on to the packer's sink.
class UnzipProgress final : public IUnzipCbk {
 public:
  explicit UnzipProgress(IPZPackProgress* sink) : sink_(sink) {}
  int UnZipProgressCbk(int32_t percent) override { return sink_ ? sink_->OnPackProgress(percent) : 1; }

 private:
  IPZPackProgress* sink_;
};

}  // namespace

int32_t CPZZipPackFile::Pack(const wchar_t* folder, const wchar_t* outFile) {
  if (!folder || !outFile || !*outFile || !IsFolderPath(folder)) return 2;
  const std::wstring root = folder, out = outFile;
  // An archive left in the folder by an earlier run would otherwise be listed as a source of
  // itself.
  if (IsInsideFolder(root, out)) return 2;

  const std::vector<PackSource> sources = ListPackSources(root);
  if (!Report(3)) return 17;
  if (sources.empty()) {
    LogFormat(L"--Error: not found files in CPZZipPackFile::Pack.");
    return 6;
  }
  std::wstring outFolder = ParentFolder(out);
  // A bare name such as "book.zip" has an empty parent, which stands for the current folder.
  if (outFolder.empty()) outFolder = L".";
  if (!CPzPath::CreateDirTree(outFolder.c_str())) {
    LogFormat(L"--Error: CreateDirTree failed in CPZZipPackFile::Pack.");
    return 5;
  }
  uint64_t total = 0;
  for (const PackSource& s : sources) total += s.size;
  const auto free = zx::Files().FreeSpace(zx::ToPath(outFolder));
  if (!free) {
    LogFormat(L"--Error: GetDiskFreeSpaceEx failed in CPZZipPackFile::Pack.");
    return 7;
  }
  if (*free < total + kZipReserve) {
    LogFormat(L"--Error: have not enough space in CPZZipPackFile::Pack.");
    return 3;
  }
  // Returns without fail() because no archive is open yet; an output folder made above stays.
  if (!Report(4)) return 17;

  const auto outPath = zx::ToPath(out);
  CZipUnit zip;
  if (!zip.OpenZip(out.c_str())) {
    LogFormat(L"--Error: Open zip file failed in CPZZipPackFile::Pack.--%ls--", out.c_str());
    return 14;
  }
  // For use only after OpenZip succeeded: closes the archive first, then deletes it.
  auto fail = [&](int32_t code) {
    zip.ZipClose();
    zx::Files().Remove(outPath);
    return code;
  };
  zip.SetRootDir(root.c_str());
  if (!Report(5)) return fail(17);
  const size_t n = sources.size();
  for (size_t i = 0; i < n; ++i) {
    if (!zip.AddFileToZip(sources[i].path.c_str())) {
      LogFormat(L"--Error: Add file to zip failed in CPZZipPackFile::Pack.--%ls--", sources[i].path.c_str());
      return fail(15);
    }
    // Multiplies before dividing so that the integer division loses little: four files report 28,
    // 52, 76 and 100. A stop at 100 still deletes the archive.
    if (!Report(static_cast<int32_t>((i + 1) * 95 / n + 5))) return fail(17);
  }
  // Does not go through fail(), which would close the archive a second time.
  if (!zip.ZipClose()) {
    LogFormat(L"--Error: Add file to zip failed in CPZZipPackFile::Pack.--%ls--", out.c_str());
    zx::Files().Remove(outPath);
    return 15;
  }
  return 0;
}

int32_t CPZZipPackFile::Unpack(const wchar_t* packFile, const wchar_t* folder) {
  if (!packFile || !folder || !*folder) return 2;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(zx::ToPath(packFile), ec)) return 2;
  if (!CPzPath::CreateDirTree(folder)) return 5;
  UnzipProgress progress(m_sink);
  return UnzipToDir(packFile, folder, &progress) ? 0 : 16;
}

}  // namespace bundlo
