// bundlo-tool: the packer's containers and packages from the command line.
//   pack [--zip] FOLDER OUT            packs a folder, prints "code N"
//   unpack [--zip] CONTAINER FOLDER    unpacks one, prints "code N"
//   package PREVIEW FOLDER OUT [--pages N] [--paper TEXT] [--cancel-at P]
//                                      the package builder's steps after the
//                                      isolation on a ready folder ("preview.jpg"
//                                      in it is removed); "progress P" per
//                                      report, then "code N"
//   open PACKAGE FOLDER                "head SIZE", "pages N", "paper TEXT",
//                                      unpacks the carried container, "code N"
//   export PROJECT [LOG]               the exported packer: "progress P" per
//                                      callback, "code N", "package PATH"
// The exit status is 0 exactly when N is 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "build/PackageBuilder.h"
#include "contentdb/formats/JpgCarrier.h"
#include "pack/CarriedContainer.h"
#include "pack/PZPackFile.h"
#include "package/PZUploadPacker.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Module.h"
#include "platform/Text.h"
#include "util/PzPath.h"

namespace {

using namespace bundlo;

int Usage() {
  std::fprintf(stderr,
               "usage: bundlo-tool pack [--zip] FOLDER OUT\n"
               "       bundlo-tool unpack [--zip] CONTAINER FOLDER\n"
               "       bundlo-tool package PREVIEW FOLDER OUT [--pages N] [--paper TEXT] [--cancel-at P]\n"
               "       bundlo-tool open PACKAGE FOLDER\n"
               "       bundlo-tool export PROJECT [LOG]\n");
  return 2;
}

std::wstring Wide(const char* text) { return zx::Utf8ToWide(text); }

// A path argument as a full path: the packer takes a root of two characters
// or fewer for a drive root and refuses it, and a command line names
// folders relative to the working folder ("s").
std::wstring FullPath(const std::string& arg) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(zx::ToPath(Wide(arg.c_str())), ec);
  return ec ? Wide(arg.c_str()) : zx::FromPath(full);
}

int Finish(int32_t code) {
  std::printf("code %d\n", code);
  std::fflush(stdout);
  return code == 0 ? 0 : 1;
}

int32_t g_cancelAt = -1;

int32_t PrintProgress(int32_t percent, void*) {
  std::printf("progress %d\n", percent);
  std::fflush(stdout);
  return percent == g_cancelAt ? 0 : 1;
}

int PackOrUnpack(bool pack, std::vector<std::string> args) {
  bool zip = false;
  if (!args.empty() && args[0] == "--zip") {
    zip = true;
    args.erase(args.begin());
  }
  if (args.size() != 2) return Usage();
  CPZPackFile container;
  CPZZipPackFile archive;
  IPZPackFile& packer = zip ? static_cast<IPZPackFile&>(archive) : static_cast<IPZPackFile&>(container);
  const std::wstring a = FullPath(args[0]), b = FullPath(args[1]);
  return Finish(pack ? packer.Pack(a.c_str(), b.c_str()) : packer.Unpack(a.c_str(), b.c_str()));
}

bool CopyFile(const std::string& from, const std::wstring& to) {
  const auto bytes = zx::ReadWholeFile(from);
  if (!bytes) return false;
  zx::UniqueFd fd;
  if (zx::Files().Open(zx::ToPath(to), O_WRONLY | O_TRUNC, 0644, fd) != 0) return false;
  return zx::WriteAll(fd.get(), *bytes) == 0;
}

int Package(const std::vector<std::string>& args) {
  if (args.size() < 3) return Usage();
  int32_t pages = 0;
  std::wstring paper;
  for (size_t i = 3; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return Usage();
    if (args[i] == "--pages") pages = std::atoi(args[i + 1].c_str());
    else if (args[i] == "--paper") paper = Wide(args[i + 1].c_str());
    else if (args[i] == "--cancel-at") g_cancelAt = std::atoi(args[i + 1].c_str());
    else return Usage();
  }
  const std::wstring folder = FullPath(args[1]), out = FullPath(args[2]);
  CPZPackageBuilder builder(&PrintProgress, nullptr);
  const std::wstring staging = MakeStagingFile(out);
  if (staging.empty() || !CopyFile(args[0], staging)) {
    if (!staging.empty()) zx::Files().Remove(zx::ToPath(staging));
    return Finish(108);
  }
  std::wstring psk;
  if (!CPzPath::CreateMyTmpFile(psk, L".psk", nullptr)) {
    zx::Files().Remove(zx::ToPath(staging));
    return Finish(7);
  }
  zx::Files().Remove(zx::ToPath(psk));
  int32_t code = 0;
  builder.PackFolderToJpg(folder, false, psk, staging, out, pages, paper, code);
  return Finish(code);
}

int Open(const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  const std::wstring package = FullPath(args[0]), folder = FullPath(args[1]);
  tagPackedInfoHead head;
  std::memset(&head, 0, sizeof head);
  head.cbSize = sizeof head;
  if (ReadJpgInfoBlock(package.c_str(), &head)) {
    size_t n = 0;
    while (n < 260 && head.PaperName[n]) ++n;
    const std::string utf16(reinterpret_cast<const char*>(head.PaperName), 2 * n);
    std::printf("head %u\npages %d\npaper %s\n", head.cbSize, head.PageCount,
                zx::WideToUtf8(zx::Utf16LeToWide(utf16)).c_str());
  } else {
    std::printf("head 0\n");
  }
  // The container is read where it lies in the package.
  CCarriedContainer carried;
  if (!carried.Open(package)) return Finish(1);
  CPZPackFile container;
  return Finish(container.UnpackFrom(carried, folder.c_str()));
}

int Export(const std::vector<std::string>& args) {
  if (args.empty() || args.size() > 2) return Usage();
  // Loaded by name, as the upload manager loads it.
  zx::Module library(L"Bundlo.dll");
  auto init = library.function<PFN_PZUploadPackInit>("fnPZUploadPackInit");
  auto create = library.function<PFN_PZUploadPackCreator>("fnPZUploadPackCreator");
  if (!init || !create) {
    std::fprintf(stderr, "bundlo-tool: cannot load the packer: %s\n", library.error().c_str());
    return 2;
  }
  init(nullptr);
  IPZUploadPacker* packer = create();
  if (!packer) return Finish(999);
  const std::wstring project = FullPath(args[0]);
  const std::wstring log = args.size() > 1 ? FullPath(args[1]) : std::wstring();
  wchar_t packed[260] = {};
  const int32_t code =
      packer->Export4UploadPrint(project.c_str(), &PrintProgress, nullptr, packed, args.size() > 1 ? log.c_str() : nullptr);
  packer->DeletingDestructor(1);
  std::printf("code %d\npackage %s\n", code, zx::WideToUtf8(packed).c_str());
  std::fflush(stdout);
  return code == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "pack") return PackOrUnpack(true, args);
  if (command == "unpack") return PackOrUnpack(false, args);
  if (command == "package") return Package(args);
  if (command == "open") return Open(args);
  if (command == "export") return Export(args);
  return Usage();
}
