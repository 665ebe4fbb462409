// The second process of the interrupted-download and interrupted-install
// tests: a host that loads the module, runs the check for "Sample" against
// the simulator and starts the offered update, writing "STATE PROGRESS" to
// a file (replaced whole) at every change until the task ends.
//
//   renovar_install_peer DATAFOLDER PROGRAMFOLDER STATEFILE
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TestHost.h"
#include "platform/Text.h"
#include "update/NovatorInterfaces.h"

namespace fs = std::filesystem;

namespace {

void Report(const fs::path& file, int32_t state, int32_t progress) {
  const fs::path temporary = file.string() + ".new";
  std::ofstream(temporary) << state << ' ' << progress << '\n';
  fs::rename(temporary, file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  g_dataFolder = zx::Utf8ToWide(argv[1]);
  g_site = L"localhost";
  const std::wstring folder = zx::Utf8ToWide(argv[2]);
  void* module = dlopen(RENOVAR_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return 3;
  auto get = reinterpret_cast<GetClassFactoryProc>(dlsym(module, "GetClassFactory"));
  IPluginFactory* factory = nullptr;
  if (!get || get(&factory, nullptr, [](void*) { return 0; }) != 0) return 3;
  IUpdateChecker* checker = nullptr;
  if (factory->CreateInstance(&IID_IUpdateChecker, reinterpret_cast<void**>(&checker)) != 0) return 3;
  UpdateCheckRequest request{L"Sample", folder.c_str(), L"en", L"77"};
  IUpdateTask *update = nullptr, *upgrade = nullptr, *fourth = nullptr, *list = nullptr, *companion = nullptr;
  int32_t status = 0, downloaded = 0;
  if (checker->RunCheck(&request, &update, &upgrade, &fourth, &list, &companion, &status, &downloaded) != 0 ||
      !update)
    return 4;
  if (update->Start(0) != 1) return 5;
  int32_t state = -1, progress = -1;
  for (;;) {
    const int32_t s = update->GetState(), p = update->GetProgress();
    if (s != state || p != progress) Report(argv[3], state = s, progress = p);
    if (s >= 6 && s != 9) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Let the install thread give back what it holds before the module goes.
  for (;;) {
    checker->AddRef();
    if (checker->Release() == 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  update->Release();
  checker->Release();
  factory->Release();
  return 0;  // the module stays loaded until the process ends

}
