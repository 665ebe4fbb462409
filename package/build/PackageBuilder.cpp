#include "build/PackageBuilder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <system_error>
#include <thread>

#include "contentdb/formats/JpgCarrier.h"
#include "core/PackLog.h"
#include "pack/PZPackFile.h"
#include "pack/PackFolder.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/FileTool.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace bundlo {
namespace {

constexpr size_t kPathBuffer = 260;

void RemoveFile(const std::wstring& path) {
  if (!path.empty()) zx::Files().Remove(zx::ToPath(path));
}

tagPackedInfoHead MakeHead(int32_t pageCount, const std::wstring& paperName) {
  tagPackedInfoHead head;
  std::memset(&head, 0, sizeof head);
  head.cbSize = sizeof head;
  head.PageCount = pageCount;
  std::string utf16 = zx::WideToUtf16Le(paperName);
  size_t units = utf16.size() / 2;
  if (units > kPathBuffer - 1) {
    units = kPathBuffer - 1;
    // Never end on the first half of a surrogate pair.
    const auto last = static_cast<unsigned char>(utf16[2 * units - 1]);
    if (last >= 0xD8 && last <= 0xDB) --units;
  }
  std::memcpy(head.PaperName, utf16.data(), 2 * units);
  return head;
}

}  // namespace

std::wstring PackagePathFor(const std::wstring& projectPath) {
  const size_t slash = projectPath.rfind(L'/');
  const size_t dot = projectPath.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return projectPath + L".jpg";
  return projectPath.substr(0, dot) + L".jpg";
}

std::wstring MakeStagingFile(const std::wstring& packagePath) {
  const fs::path package = zx::ToPath(packagePath);
  std::string name = package.has_parent_path() ? package.parent_path().string() : std::string(".");
  name += "/.";
  name += package.filename().native();
  name += ".XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {};
  // The package is an ordinary file of the user's, not a private one.
  ::fchmod(fd, 0644);
  ::close(fd);
  return zx::Utf8ToWide(name);
}

void DeleteFolderTree(const std::wstring& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(zx::ToPath(folder), ec))) return;
  CPzPath::DelDirTree(folder.c_str());
}

int CPZPackageBuilder::BuildUploadPackage(IPackProject* project, const wchar_t* projectPath, wchar_t* packed,
                                          int32_t& code) {
  code = 0;
  if (!project || !projectPath) {
    code = 2;
    return 0;
  }
  const std::wstring packagePath = PackagePathFor(projectPath);
  // The earlier package stays until the new one replaces it.
  void* layer = CPz4ImgFunc::OpenImgSingleLayer(project->FilePath().c_str());
  if (!layer) {
    RemoveFile(packagePath);
    code = 106;
    return 0;
  }
  const std::wstring staging = MakeStagingFile(packagePath);
  if (!staging.empty()) CPz4ImgFunc::SaveHLumoLayer2JpgFile(layer, staging.c_str());
  CPz4ImgFunc::DestroyLayer(layer);

  int ok = 0;
  try {
    // A preview that could not be saved shows as a failed embedding (108).
    ok = PackProjectToJpg(project, packagePath, staging, code);
  } catch (...) {
    code = 999;
    ok = 0;
  }
  const size_t n = std::min(packagePath.size(), kPathBuffer - 1);
  std::wmemcpy(packed, packagePath.data(), n);
  packed[n] = 0;
  if (!ok) {
    RemoveFile(staging);
    RemoveFile(packagePath);
  }
  return ok;
}

int CPZPackageBuilder::PackProjectToJpg(IPackProject* project, const std::wstring& packagePath,
                                        const std::wstring& staging, int32_t& code) {
  if (!project || packagePath.empty()) {
    code = 101;
    return 0;
  }
  const int32_t pageCount = project->PageCount();

  std::wstring folder;
  if (!CPzPath::CreateMyTmpDir(folder, nullptr)) {
    LogFormat(L"--Error: Create template directory failed.");
    Report(100);
    code = 6;
    return 0;
  }
  std::wstring psk;
  if (!CPzPath::CreateMyTmpFile(psk, L".psk", nullptr)) {
    LogFormat(L"--Error: Create template file failed.");
    DeleteFolderTree(folder);
    Report(100);
    code = 7;
    return 0;
  }
  // Only the name is used: the packer makes the file.
  RemoveFile(psk);

  const std::wstring paperName = project->GetPropertyString(L"papername", L"", kPathBuffer);
  int32_t isolated = 0;
  try {
    isolated = project->Isolate(folder, this, IsLogOn());
  } catch (...) {
    DeleteFolderTree(folder);
    throw;
  }
  if (isolated != 0) {
    LogFormat(L"--Error: IsolatePrj failed.");
    DeleteFolderTree(folder);
    Report(100);
    code = 899 + isolated;
    return 0;
  }
  return PackFolderToJpg(folder, true, psk, staging, packagePath, pageCount, paperName, code);
}

int CPZPackageBuilder::PackFolderToJpg(const std::wstring& folder, bool ownsFolder, const std::wstring& pskPath,
                                       const std::wstring& staging, const std::wstring& packagePath,
                                       int32_t pageCount, const std::wstring& paperName, int32_t& code) {
  auto dropFolder = [&] {
    if (ownsFolder) DeleteFolderTree(folder);
  };
  auto dropPackage = [&] {
    RemoveFile(staging);
    RemoveFile(packagePath);
  };
  // The preview travels as the package's picture, not inside the container.
  RemoveFile(folder + L"/preview.jpg");

  if (!Report(94)) {
    dropFolder();
    dropPackage();
    code = 1;
    return 0;
  }
  const tagPackedInfoHead head = MakeHead(pageCount, paperName);
  CPZPackFile packer;
  // The container goes straight into the package's data segments, written
  // once. Where the package would lie inside the folder, or the carrier
  // cannot be started, the container is made as a file first, which gives
  // the same outcome and codes as before.
  int32_t packed = -1;
  bool stopped = false, sinkFailed = false;
  std::thread remover;
  auto produce = [&](const CarrierSink& sink) {
    // The temporary container's name is checked as if it were written.
    packed = packer.PackToSink(folder.c_str(), pskPath.c_str(), [&](const void* data, size_t size) {
      if (!sink(data, size)) sinkFailed = true;
      return !sinkFailed;
    });
    if (packed != 0) return false;
    stopped = !Report(98);
    if (stopped) return false;
    // The folder is done with; it goes while the package is flushed.
    if (ownsFolder) {
      try {
        remover = std::thread(dropFolder);
      } catch (const std::system_error&) {
        dropFolder();
      }
    }
    return true;
  };
  int inserted = 0;
  if (!staging.empty() && !IsInsideFolder(folder, packagePath))
    inserted = InsertDataInJpgTo(staging.c_str(), &head, packagePath.c_str(), produce);
  if (remover.joinable()) remover.join();
  if (packed < 0) {
    // Not started: through the temporary container.
    packed = packer.Pack(folder.c_str(), pskPath.c_str());
    if (packed == 0) {
      stopped = !Report(98);
      if (!stopped)
        inserted = !staging.empty() &&
                   InsertFileInJpgTo(staging.c_str(), pskPath.c_str(), &head, packagePath.c_str());
    }
    RemoveFile(pskPath);
  }
  dropFolder();
  // A package that could not take the bytes is a failed embedding.
  if (packed != 0 && !sinkFailed) {
    LogFormat(L"--Error: Pack failed.");
    dropPackage();
    code = 799 + packed;
    return 0;
  }
  if (stopped) {
    dropPackage();
    code = 1;
    return 0;
  }
  // The preview the package was made from is only a leftover now.
  RemoveFile(staging);
  if (!inserted) {
    LogFormat(L"--Error: Insert file in jpg failed.");
    dropPackage();
    code = 108;
    return 0;
  }
  filetool::ChangeHidden(packagePath.c_str(), 0);
  Report(100);
  code = 0;
  return 1;
}

}  // namespace bundlo
