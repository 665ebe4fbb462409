// The loading program's exports, as a test host gives them to the plug-in:
// the environment with a data folder the test chooses, and the settings.
#include "TestHost.h"

#include "update/NovatorInterfaces.h"

std::wstring g_dataFolder;
std::wstring g_site = L"localhost";

namespace {

class HostEnv final : public INovatorEnv {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t QueryInterface(const GUID*, void**) override { return BASE_E_NOINTERFACE; }
  int32_t GetExeFolder(const wchar_t** out) override { return out ? (*out = L"/nonexistent", 0) : 1; }
  int32_t GetDataFolder(const wchar_t** out) override { return out ? (*out = g_dataFolder.c_str(), 0) : 1; }
  int32_t TrimWorkingSet() override { return 0; }
};

class HostConfig final : public INovatorConfig {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t QueryInterface(const GUID*, void**) override { return BASE_E_NOINTERFACE; }
  int32_t GetSite(wchar_t* buf, unsigned* len) override { return CopyOutString(g_site.c_str(), buf, len) == 0; }
  int32_t GetInfoUrl(wchar_t* buf, unsigned* len) override {
    return CopyOutString(L"/tovo4/GetDownLoadInfo.aspx", buf, len) == 0;
  }
  int32_t GetHomePageUrl(wchar_t* buf, unsigned* len) override { return CopyOutString(L"", buf, len) == 0; }
  int32_t GetFrequency() override { return 0; }
  int32_t GetWndMode() override { return 0; }
};

HostEnv g_env;
HostConfig g_config;

}  // namespace

// What the loading program exports to its plug-ins.
extern "C" __attribute__((visibility("default"))) int GetNovatorEnv(INovatorEnv** out) {
  if (!out) return BASE_E_POINTER;
  *out = &g_env;
  return 0;
}
extern "C" __attribute__((visibility("default"))) int GetNovatorConfig(INovatorConfig** out) {
  if (!out) return BASE_E_POINTER;
  *out = &g_config;
  return 0;
}

