// The plug-in manager: reads the plug-in list "plugins.xml" once, finds a
// plug-in by its name or by an interface id it declares, and hands out its
// class factory. Every plug-in library is loaded and freed on the manager's
// own thread, which owns a message-only window of the class "ConnectMsgWnd";
// other threads reach it by messages:
//   1025  load the library named by wParam (a wide text); answers the
//         dynamic loader's handle, 0 on failure;
//   1026  give back one load of the module wParam, one second after the
//         last such message (timer 1027), then trim the heap.
// A plug-in pins itself through PluginAddRefProc and lets go through
// PluginReleaseProc, so its library stays loaded exactly while it is in use.
//
// Load and StartThread run once on the owner's thread; the lists are only
// read afterwards, so look-ups from any thread need no lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "update/NovatorInterfaces.h"

namespace zx {
class Thread;
}

inline constexpr uint32_t kMsgLoadModule = 1025;
inline constexpr uint32_t kMsgFreeModule = 1026;
inline constexpr uintptr_t kFreeTimerId = 1027;

class CPluginManager;

// One listed plug-in.
class CPluginEntry {
 public:
  CPluginEntry(const std::wstring& name, std::wstring dllPath);

  // The plug-in's GetClassFactory result; -1 when its library could not be
  // loaded, -2 when it has no export "GetClassFactory". Any thread.
  int GetFactory(IPluginFactory** out);

  const wchar_t* Name() const { return m_name; }
  const std::wstring& DllPath() const { return m_dllPath; }

 private:
  wchar_t m_name[128] = {};  // empty when the name has 128 characters or more
  std::wstring m_dllPath;
};

class CPluginManager {
 public:
  CPluginManager();
  ~CPluginManager();
  CPluginManager(const CPluginManager&) = delete;
  CPluginManager& operator=(const CPluginManager&) = delete;

  // Reads the list; 1 ok, 0 when the file cannot be read or has no root.
  int Load(const wchar_t* path);
  // Starts the window thread; 1 when its window exists, 0 otherwise.
  int StartThread();
  // Entries by exact name or by interface id; null when none (the later of
  // two entries with one name or id wins).
  CPluginEntry* FindByName(const wchar_t* name) const;
  CPluginEntry* FindById(const GUID* iid) const;
  // Deletes the entries and ends the window thread. Modules still waiting
  // to be freed stay loaded.
  void Unload();

  // The window of the running manager (one per process); null when none.
  static zx::Hwnd Window();
  // The thread that loads and frees the libraries; 0 when none runs.
  zx::ThreadId LoaderThreadId() const;

 private:
  struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const;
  };
  // The window's procedure; `waiting` is the list of modules to free, shared
  // with the window thread so that it never outlives what it touches.
  static intptr_t WindowProc(std::vector<void*>& waiting, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                             intptr_t lParam);
  static void FreeWaitingModules(std::vector<void*>& waiting, zx::Hwnd hwnd);

  std::vector<std::unique_ptr<CPluginEntry>> m_entries;
  std::map<std::wstring, CPluginEntry*> m_byName;
  std::map<GUID, CPluginEntry*, GuidLess> m_byId;
  // Touched on the window thread only.
  std::shared_ptr<std::vector<void*>> m_waitingModules = std::make_shared<std::vector<void*>>();
  std::unique_ptr<zx::Thread> m_thread;
  zx::Hwnd m_window = nullptr;
};

// The host callbacks handed to every GetClassFactory.
int PluginAddRefProcImpl(const wchar_t* moduleName);
int PluginReleaseProcImpl(void* module);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" to an id; false for anything else.
bool ParseGuid(const std::wstring& text, GUID* out);
