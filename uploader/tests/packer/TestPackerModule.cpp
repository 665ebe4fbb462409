// A package builder for the program's tests, loaded by name like the real
// one: "<project>.cftz" becomes "<project>.jpg" of ZX_TESTPACKER_SIZE bytes
// (default 250,000) of the shared test pattern. A project named "lost.cftz"
// misses its pictures: it fails with a lost-files log.
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>

#include "package/PZUploadPacker.h"
#include "tests/packer/PackerObject.h"
#include "tests/PackageBytes.h"

namespace {

class ModulePacker final : public upload_test::PackerObject<ModulePacker> {
 public:
  int32_t Export4UploadPrint(const wchar_t* project, PZPackProgressProc progress, void* user, wchar_t packed[260],
                             const wchar_t* log) override {
    if (progress && progress(0, user) == 0) return 1;
    std::filesystem::path path(project);
    if (path.filename() == "lost.cftz") {
      if (log) {
        std::ofstream out{std::filesystem::path(log), std::ios::binary | std::ios::trunc};
        out << "packing\n[LostFilesS]\r\n/media/usb/a.jpg\r\n[LostFilesE]\n";
      }
      return 5;
    }
    path.replace_extension(".jpg");
    const char* size = std::getenv("ZX_TESTPACKER_SIZE");
    const std::string bytes = upload_test::PackageBytes(size ? std::strtoul(size, nullptr, 10) : 250000, 11);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!out) return 999;
    }
    if (progress && progress(100, user) == 0) return 1;
    const std::wstring text = path.wstring();
    std::wcsncpy(packed, text.c_str(), 259);
    packed[259] = L'\0';
    return 0;
  }
};

}  // namespace

extern "C" {
BUNDLO_EXPORT void fnPZUploadPackInit(const void*) {}
BUNDLO_EXPORT IPZUploadPacker* fnPZUploadPackCreator() { return new ModulePacker(); }
}
