// Stands in for the host program in the application-folder tests: a process
// whose executable is named Craftory. Prints GetAppPath after the steps its
// arguments name, one line per "print":
//   init      Pz4DllInit with an address inside this executable
//   root=DIR  Pz4DllSetExeRootPath(DIR)
//   noroot    Pz4DllSetExeRootPath(null)
//   print     print GetAppPath
//   userset   print GetUserSetFile
//   appstring SECTION KEY   print GetAppPrivateProfileString (default "none", 8 characters) and its count
//   appint SECTION KEY      print GetAppPrivateProfileInt (default -1)
//   mapped NAME  print 1 when a library file named NAME... is mapped, else 0
//   draw         print what a polyline on a drawing layer returns
//   xml          print what loading a small XML text returns
//   fold         print 1 when two non-ASCII texts compare equal without case
//   zip FILE     print 1 when an archive FILE.zip holding FILE is written
//   thumb FILE   print 1 when GetFileThumb gives FILE's thumbnail
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/Text.h"
#include "util/IniFileReadWrite.h"
#include "util/Pz4Dll.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "util/VizXml.h"
#include "util/ZipUnit.h"

namespace {

bool Mapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line))
    if (line.find("/" + name) != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "init") {
      Pz4DllInit(reinterpret_cast<HINSTANCE>(&main), nullptr);
    } else if (arg.rfind("root=", 0) == 0) {
      Pz4DllSetExeRootPath(zx::Utf8ToWide(arg.substr(5)).c_str());
    } else if (arg == "noroot") {
      Pz4DllSetExeRootPath(nullptr);
    } else if (arg == "print") {
      std::wstring path;
      CPzPath::GetAppPath(path);
      std::printf("%s\n", zx::WideToUtf8(path).c_str());
    } else if ((arg == "appstring" || arg == "appint") && i + 2 < argc) {
      const std::wstring section = zx::Utf8ToWide(argv[i + 1]), key = zx::Utf8ToWide(argv[i + 2]);
      i += 2;
      if (arg == "appint") {
        std::printf("%d\n", GetAppPrivateProfileInt(section.c_str(), key.c_str(), -1));
      } else {
        wchar_t buffer[8];
        const uint32_t n = GetAppPrivateProfileString(section.c_str(), key.c_str(), L"none", buffer, 8);
        std::printf("%s|%u\n", zx::WideToUtf8(buffer).c_str(), n);
      }
    } else if (arg == "mapped" && i + 1 < argc) {
      std::printf("%d\n", Mapped(argv[++i]) ? 1 : 0);
    } else if (arg == "draw") {
      IPz4LayerBits* layer = dhl::CreatePzLayerBitsOnDibSection(RECT{0, 0, 30, 12});
      std::printf("%d\n", layer ? layer->DrawPolyline({POINT{2, 5}, POINT{20, 5}}, 0, 1, 0xFF) : -1);
      if (layer) layer->Release();
    } else if (arg == "xml") {
      VIZ::My_viz_DOM_Doc doc;
      std::printf("%d\n", doc.loadXml(L"<a b=\"1\"/>"));
    } else if (arg == "fold") {
      std::printf("%d\n", zx::EqualsNoCase(L"\u00C9T\u00C9", L"\u00E9t\u00E9") ? 1 : 0);
    } else if (arg == "zip" && i + 1 < argc) {
      const std::wstring file = zx::Utf8ToWide(argv[++i]);
      CZipUnit zip;
      zip.SetRootDir(file.substr(0, file.rfind(L'/')).c_str());
      const bool ok = zip.OpenZip((file + L".zip").c_str()) && zip.AddFileToZip(file.c_str()) && zip.ZipClose();
      std::printf("%d\n", ok ? 1 : 0);
    } else if (arg == "thumb" && i + 1 < argc) {
      SIZE size{16, 16};
      void* layer = CPz4ImgFunc::GetFileThumb(zx::Utf8ToWide(argv[++i]).c_str(), size);
      std::printf("%d\n", layer ? 1 : 0);
      CPz4ImgFunc::DestroyLayer(layer);
    } else if (arg == "userset") {
      std::printf("%s\n", zx::WideToUtf8(CPzPath::GetUserSetFile()).c_str());
    }
  }
  return 0;
}
