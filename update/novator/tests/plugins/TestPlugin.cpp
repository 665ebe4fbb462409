// The update-check plug-in of the tests. It notes in
// "$ZENTRIX_ROOT/plugin.log" its load and unload (with the thread), every
// check with its request, and what the program's exports answer. While the
// file "$ZENTRIX_ROOT/plugin-block" exists, a check keeps the calling thread's
// messages moving (noting WM_NOVATOR_ACTIVATE) until "plugin-release" exists.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Wait.h"
#include "update/NovatorInterfaces.h"

namespace {

// Reads the environment afresh on each call; an unset variable gives an empty string, which makes
// Note drop its line.
std::string Root() {
  const char* root = std::getenv("ZENTRIX_ROOT");
  return root ? root : "";
}

// Opens, appends and closes for each line, so a line is out of this library's buffers by the time
// Note returns, even if the library is unloaded next.
void Note(const std::string& line) {
  if (Root().empty()) return;
  if (FILE* f = std::fopen((Root() + "/plugin.log").c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Utf8(const wchar_t* text) { return text ? zx::WideToUtf8(text) : "(null)"; }

// As a static object it is built while the loader brings the library in and destroyed when the
// library goes, so the noted thread is the one that loaded or unloaded it.
struct Lifetime {
  Lifetime() { Note("load " + std::to_string(zx::CurrentThreadId())); }
  ~Lifetime() { Note("unload " + std::to_string(zx::CurrentThreadId())); }
} lifetime;

PluginAddRefProc g_onFirstUse = nullptr;
PluginReleaseProc g_onLastRelease = nullptr;
void* g_module = nullptr;
// Counts references, not objects, over factories and checkers together. A factory held once gives
// 1, a checker made from it 2; the count is back at 0 only after both are released.
std::atomic<int> g_objects{0};

void ObjectMade() {
  // The old value is tested, so the callback runs on each step from 0 to 1, not just the first in
  // the process.
  if (g_objects++ == 0 && g_onFirstUse) g_onFirstUse(L"novator_test_plugin");
}
void ObjectGone() {
  if (--g_objects == 0 && g_onLastRelease) g_onLastRelease(g_module);
}

void NoteExports() {
  char line[128];
  std::snprintf(line, sizeof line, "env-null %X", static_cast<unsigned>(GetNovatorEnv(nullptr)));
  Note(line);
  INovatorEnv* env = nullptr;
  if (GetNovatorEnv(&env) == 0 && env) {
    const wchar_t* folder = nullptr;
    env->GetExeFolder(&folder);
    Note("exe " + Utf8(folder));
    env->GetDataFolder(&folder);
    Note("data " + Utf8(folder));
    env->Release();
  }
  INovatorConfig* config = nullptr;
  if (GetNovatorConfig(&config) == 0 && config) {
    wchar_t probe[1] = {};
    unsigned needed = 0;
    // A length of 0 offers no room, so this call asks for the size. If it answers 10, the next
    // call offers 10 and the one after it 9, which shows how a buffer one short is handled.
    config->GetSite(probe, &needed);
    std::wstring exact(needed, L'\0');
    unsigned len = needed;
    const int copied = config->GetSite(exact.data(), &len);
    std::wstring shorter(needed, L'\0');
    unsigned shortLen = needed - 1;
    const int cut = config->GetSite(shorter.data(), &shortLen);
    std::snprintf(line, sizeof line, "site %d %u %d %u ", copied, len, cut, shortLen);
    Note(line + Utf8(exact.c_str()));
    wchar_t info[260];
    unsigned infoLen = 260;
    config->GetInfoUrl(info, &infoLen);
    Note("infourl " + Utf8(info));
    std::snprintf(line, sizeof line, "frequency %d wndmode %d", config->GetFrequency(), config->GetWndMode());
    Note(line);
    config->Release();
  }
  ICoreServiceAgent* agent = nullptr;
  std::snprintf(line, sizeof line, "agent %d", GetCoreServiceAgent(&agent));
  Note(line);
  if (agent) agent->Release();
}

// Runs inside RunCheck on the caller's thread, so the messages have to be taken and dispatched
// here until the check may return.
void Block() {
  const std::filesystem::path release = Root() + "/plugin-release";
  Note("blocking");
  std::error_code ec;
  // A test that ended early removes its root: stop blocking then too.
  while (!std::filesystem::exists(release, ec) && std::filesystem::exists(Root(), ec)) {
    zx::Msg msg;
    while (zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_REMOVE)) {
      if (msg.message == 2024) Note("activate " + std::to_string(msg.wParam));
      zx::DispatchMessage(msg);
    }
    zx::SleepFor(2);
  }
}

// An object starts with no references, so whoever creates one must call AddRef before handing it
// out.
template <typename Interface>
class Counted : public Interface {
 public:
  uint32_t AddRef() override {
    ObjectMade();
    return ++m_count;
  }
  uint32_t Release() override {
    // The count is kept in a local because the object may be deleted before the return; ObjectGone
    // then touches globals only.
    const uint32_t count = --m_count;
    if (count == 0) delete this;
    ObjectGone();
    return count;
  }

 protected:
  virtual ~Counted() = default;
  std::atomic<uint32_t> m_count{0};
};

class Checker final : public Counted<IUpdateChecker> {
 public:
  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (!out) return BASE_E_POINTER;
    if (!iid || (*iid != IID_IUpdateChecker && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
    *out = static_cast<IUpdateChecker*>(this);
    AddRef();
    return 0;
  }
  // The task outputs are left as they were; only the status is set. The exports are noted before
  // any blocking, so their answers are in the log while the check waits.
  int32_t RunCheck(const UpdateCheckRequest* request, IUpdateTask**, IUpdateTask**, IUpdateTask**, IUpdateTask**,
                   IUpdateTask**, int32_t* status, int32_t*) override {
    Note("check product=" + Utf8(request->productName) + " folder=" + Utf8(request->installFolder) +
         " lang=" + Utf8(request->languageText) + " store=" + Utf8(request->storeId));
    NoteExports();
    std::error_code ec;
    if (std::filesystem::exists(Root() + "/plugin-block", ec)) Block();
    *status = 2;
    return 0;
  }
  // Has no effect on a blocked check, which still waits for the release file or the root's
  // removal.
  int32_t Cancel() override { return 0; }
};

class Factory final : public Counted<IPluginFactory> {
 public:
  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (!out) return BASE_E_POINTER;
    if (!iid || (*iid != IID_IPluginFactory && *iid != IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
    *out = static_cast<IPluginFactory*>(this);
    AddRef();
    return 0;
  }
  int32_t GetName(wchar_t* buf, unsigned* len) override { return CopyOutString(L"Test", buf, len); }
  // The caller receives the checker with one reference and must release it. On a refusal the
  // output is left untouched.
  int32_t CreateInstance(const GUID* id, void** out) override {
    if (!id || !out || *id != IID_IUpdateChecker) return 1;
    auto* checker = new Checker;
    checker->AddRef();
    *out = static_cast<IUpdateChecker*>(checker);
    return 0;
  }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetClassFactory(IPluginFactory** out,
                                                                       PluginAddRefProc onFirstUse,
                                                                       PluginReleaseProc onLastRelease) {
  if (!out || !onLastRelease) return -1;
  // Both callbacks must be stored before the factory's AddRef below, since that reference may be
  // the first and call onFirstUse.
  g_onFirstUse = onFirstUse;
  g_onLastRelease = onLastRelease;
  // Our own loader handle, as the host counts loads by it.
  Dl_info info;
  if (!g_module && ::dladdr(reinterpret_cast<void*>(&GetClassFactory), &info) && info.dli_fname) {
    // RTLD_NOLOAD yields the handle only if the library is already loaded. The dlclose gives back
    // the count this adds, so the stored handle does not itself keep the library loaded.
    g_module = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (g_module) ::dlclose(g_module);
  }
  auto* factory = new Factory;
  factory->AddRef();
  *out = factory;
  return 0;
}
