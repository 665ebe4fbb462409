/*
 * Turns a plug-in name or interface id into a class factory. Load fills the entries and their two
 * indexes from an XML list; GetFactory then sends the library path to the window thread, which
 * loads it and answers the handle, and calls the library's exported function on the caller's own
 * thread. Loads are given back through the same window, in batches on a timer. StartThread has to
 * have published the window before factories are asked for, and Unload clears the indexes before
 * the entries they point to.
 */
#include "host/PluginManager.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <cwctype>

#include "host/Workers.h"
#include "platform/xml/XmlHelper.h"
#include "platform/Clock.h"
#include "platform/Module.h"
#include "platform/NamedEvent.h"
#include "platform/Thread.h"

namespace {

// The manager's window, one per process.
std::atomic<zx::Hwnd> g_window{nullptr};

// Windows adds ".dll" to a module name without extension.
std::wstring ModuleFileName(const wchar_t* name) {
  std::wstring file = name;
  // The dot is sought only after the last slash, so "a.b/plug" becomes "a.b/plug.dll" while
  // "plug.so" stays as it is.
  const size_t slash = file.find_last_of(L"/\\");
  const size_t dot = file.find(L'.', slash == std::wstring::npos ? 0 : slash + 1);
  if (dot == std::wstring::npos) file += L".dll";
  return file;
}

void* LoadModule(const wchar_t* name) {
  if (!name) return nullptr;
  zx::Module module(ModuleFileName(name));
  return module.Detach();
}

int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `at`.
bool ReadHex(const std::wstring& text, size_t at, int digits, uint64_t* value) {
  *value = 0;
  // Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31. The caller has
  // already checked that the text is long enough.
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[at + i]);
    if (v < 0) return false;
    *value = (*value << 4) | static_cast<uint64_t>(v);
  }
  return true;
}

}  // namespace

bool ParseGuid(const std::wstring& text, GUID* out) {
  // {01234567-0123-0123-0123-012345678901}
  if (text.size() != 38 || text[0] != L'{' || text[37] != L'}' || text[9] != L'-' || text[14] != L'-' ||
      text[19] != L'-' || text[24] != L'-') {
    return false;
  }
  GUID guid;
  uint64_t v = 0;
  if (!ReadHex(text, 1, 8, &v)) return false;
  guid.Data1 = static_cast<uint32_t>(v);
  if (!ReadHex(text, 10, 4, &v)) return false;
  guid.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 15, 4, &v)) return false;
  guid.Data3 = static_cast<uint16_t>(v);
  for (int i = 0; i < 8; ++i) {
    // Two bytes come from the fourth group and six from the last: i = 1 reads at 22, i = 2 at 25,
    // past the dash, and i = 7 at 35.
    const size_t at = i < 2 ? 20 + 2 * i : 25 + 2 * (i - 2);
    if (!ReadHex(text, at, 2, &v)) return false;
    guid.Data4[i] = static_cast<uint8_t>(v);
  }
  *out = guid;
  return true;
}

bool CPluginManager::GuidLess::operator()(const GUID& a, const GUID& b) const {
  // Byte order serves only to keep the map consistent; it is not the numeric order of the ids on a
  // little-endian machine.
  return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}

// ---- Entries ----

CPluginEntry::CPluginEntry(const std::wstring& name, std::wstring dllPath)
    : m_dllPath(std::move(dllPath)) {
  if (name.size() < std::size(m_name)) std::wmemcpy(m_name, name.c_str(), name.size() + 1);
}

int CPluginEntry::GetFactory(IPluginFactory** out) {
  const zx::Hwnd window = CPluginManager::Window();
  // Sending waits for the answer, so the entry's own path can be passed without a copy; the final
  // 0 leaves the window nothing to delete.
  void* module = reinterpret_cast<void*>(
      zx::SendMessage(window, kMsgLoadModule, reinterpret_cast<uintptr_t>(m_dllPath.c_str()), 0));
  if (!module) return -1;
  int result = -2;
  if (auto getFactory = reinterpret_cast<GetClassFactoryProc>(::dlsym(module, "GetClassFactory"))) {
    result = getFactory(out, PluginAddRefProcImpl, PluginReleaseProcImpl);
  }
  // The look-up's own load is given back a second later; a plug-in in use
  // has pinned itself by then.
  if (!zx::PostMessage(window, kMsgFreeModule, reinterpret_cast<uintptr_t>(module), 0)) {
    // The window is gone (shutting down): the load stays, like a waiting one.
  }
  return result;
}

// ---- Host callbacks ----

int PluginAddRefProcImpl(const wchar_t* moduleName) {
  if (!moduleName) return 1;
  // A private copy travels with the message, so the caller's text need not
  // outlive it.
  auto* copy = new std::wstring(moduleName);
  // The window thread deletes the copy once the load is done; if the message cannot be posted, it
  // stays ours to delete. Nobody takes the handle of a posted load, so that load stays counted,
  // and this is the pin.
  if (!zx::PostMessage(CPluginManager::Window(), kMsgLoadModule, reinterpret_cast<uintptr_t>(copy->c_str()),
                       reinterpret_cast<intptr_t>(copy))) {
    delete copy;
  }
  return 1;
}

int PluginReleaseProcImpl(void* module) {
  if (!module) return 0;
  zx::PostMessage(CPluginManager::Window(), kMsgFreeModule, reinterpret_cast<uintptr_t>(module), 0);
  return 1;
}

// ---- The manager ----

CPluginManager::CPluginManager() = default;

CPluginManager::~CPluginManager() { Unload(); }

zx::Hwnd CPluginManager::Window() { return g_window.load(); }

zx::ThreadId CPluginManager::LoaderThreadId() const { return zx::GetWindowThreadId(m_window); }

int CPluginManager::Load(const wchar_t* path) {
  if (!path) return 0;
  CXmlDoc doc;
  if (!doc.LoadFile(path)) return 0;
  const CXmlNode root = doc.GetRoot();
  if (!root.IsValid()) return 0;
  // Unusable nodes are skipped rather than failing the load: a plugin without name or dll is left
  // out, and a malformed iid costs only that id. The answer can therefore be 1 with an empty list.
  for (CXmlNode node = root.FirstChild(); node.IsValid(); node = node.NextSibling()) {
    if (!node.IsName(L"plugin")) continue;
    std::wstring name, dll;
    if (!node.GetAttr(L"name", name) || !node.GetAttr(L"dll", dll)) continue;
    auto entry = std::make_unique<CPluginEntry>(name, dll);
    // The indexes hold plain pointers, which stay valid as the vector grows because it moves the
    // unique_ptrs, not the entries.
    CPluginEntry* raw = entry.get();
    m_entries.push_back(std::move(entry));
    m_byName[raw->Name()] = raw;
    for (CXmlNode child = node.FirstChild(); child.IsValid(); child = child.NextSibling()) {
      std::wstring iidText;
      GUID iid;
      if (child.IsName(L"interface") && child.GetAttr(L"iid", iidText) && ParseGuid(iidText, &iid)) {
        m_byId[iid] = raw;
      }
    }
  }
  return 1;
}

int CPluginManager::StartThread() {
  if (m_thread) return m_window ? 1 : 0;
  auto ready = zx::CreateEvent(L"", false, false);
  auto window = std::make_shared<std::atomic<zx::Hwnd>>(nullptr);
  m_thread = std::make_unique<zx::Thread>();
  const bool started = m_thread->Start([ready, window, waitingModules = m_waitingModules](zx::StopToken) {
    const zx::Hwnd hwnd = zx::CreateMessageWindow(
        L"ConnectMsgWnd", L"",
        [waiting = waitingModules](zx::Hwnd h, uint32_t message, uintptr_t wParam, intptr_t lParam) {
          return WindowProc(*waiting, h, message, wParam, lParam);
        });
    window->store(hwnd);
    // Set after the store and even when no window was made, so the starter neither waits forever
    // nor reads the value too early.
    ready->Set();
    if (!hwnd) return;
    zx::Msg msg;
    while (zx::IsWindow(hwnd) && zx::GetMessage(&msg) > 0) zx::DispatchMessage(msg);
  });
  if (!started) {
    m_thread.reset();
    return 0;
  }
  ready->Wait();
  m_window = window->load();
  if (!m_window) return 0;
  g_window.store(m_window);
  return 1;
}

CPluginEntry* CPluginManager::FindByName(const wchar_t* name) const {
  if (!name) return nullptr;
  const auto it = m_byName.find(name);
  return it == m_byName.end() ? nullptr : it->second;
}

CPluginEntry* CPluginManager::FindById(const GUID* iid) const {
  if (!iid) return nullptr;
  const auto it = m_byId.find(*iid);
  return it == m_byId.end() ? nullptr : it->second;
}

intptr_t CPluginManager::WindowProc(std::vector<void*>& waiting, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case kMsgLoadModule: {
      void* module = LoadModule(reinterpret_cast<const wchar_t*>(wParam));
      delete reinterpret_cast<std::wstring*>(lParam);  // a posted name's private copy
      return reinterpret_cast<intptr_t>(module);
    }
    case kMsgFreeModule:
      if (wParam) waiting.push_back(reinterpret_cast<void*>(wParam));
      // Setting the timer again restarts it: requests at 0 s and 0.6 s are both served at about
      // 1.6 s.
      zx::SetTimer(hwnd, kFreeTimerId, static_cast<uint32_t>(zx::Period(1000).count()));
      return 0;
    case zx::WM_TIMER:
      if (wParam != kFreeTimerId) break;
      FreeWaitingModules(waiting, hwnd);
      return 0;
    // WM_CLOSE goes to the default procedure, which destroys the window; the quit posted here then
    // ends the thread's message loop.
    case zx::WM_DESTROY:
      zx::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return zx::DefWindowProc(hwnd, message, wParam, lParam);
}

void CPluginManager::FreeWaitingModules(std::vector<void*>& waiting, zx::Hwnd hwnd) {
  for (void* module : waiting) zx::FreeModuleHandle(module);
  waiting.clear();
  // Stops the repeating timer, so it fires again only after another free request.
  zx::KillTimer(hwnd, kFreeTimerId);
  INovatorEnv* env = nullptr;
  if (GetNovatorEnv(&env) == 0 && env) {
    env->TrimWorkingSet();
    env->Release();
  }
}

void CPluginManager::Unload() {
  m_byName.clear();
  m_byId.clear();
  m_entries.clear();
  if (m_window) {
    // A failed exchange overwrites expected, hence the local copy; a window published by another
    // manager stays in place.
    zx::Hwnd expected = m_window;
    g_window.compare_exchange_strong(expected, nullptr);
    // The window belongs to its thread: closing it there ends the thread.
    zx::PostMessage(m_window, zx::WM_CLOSE, 0, 0);
    m_window = nullptr;
  }
  novator::EndWorker(m_thread, static_cast<uint32_t>(zx::Period(6000).count()));
}
