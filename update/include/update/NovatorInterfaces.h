// The interfaces the update program Novator and its plug-ins share: the
// program's environment, settings and host services, the plug-in factory,
// and the update check with its tasks. Every interface starts with the three
// IBaseUnknown slots; the functions follow in their fixed slot order, so no
// interface has a virtual destructor.
//
// Results: 0 success and 1 failure unless a function says otherwise;
// BASE_E_POINTER for a null out pointer, BASE_E_NOINTERFACE for an id an
// object does not answer.
#pragma once

#include <cstdint>
#include <cwchar>

#include "platform/BaseUnknown.h"

// The update site when the settings name none; with no "TrustedHosts"
// setting, packages come from it alone.
inline constexpr const wchar_t* kNovatorDefaultSite = L"update.zentrix.com";

// ---- Interface and class ids ----
// {925EB115-80A4-4B40-8FCF-EF3C70A0361B}
inline constexpr GUID IID_INovatorEnv = {0x925EB115, 0x80A4, 0x4B40, {0x8F, 0xCF, 0xEF, 0x3C, 0x70, 0xA0, 0x36, 0x1B}};
// {595983CD-D7F2-4647-B42C-13879D5263E4}
inline constexpr GUID IID_INovatorConfig = {0x595983CD, 0xD7F2, 0x4647, {0xB4, 0x2C, 0x13, 0x87, 0x9D, 0x52, 0x63, 0xE4}};
// {18383CA3-9229-4921-990A-A4BAD43E8F55}
inline constexpr GUID IID_ICoreServiceAgent = {0x18383CA3, 0x9229, 0x4921, {0x99, 0x0A, 0xA4, 0xBA, 0xD4, 0x3E, 0x8F, 0x55}};
// {18384CA3-9429-4A31-990A-A41AD43E8F55}
inline constexpr GUID IID_IMessageReceiver = {0x18384CA3, 0x9429, 0x4A31, {0x99, 0x0A, 0xA4, 0x1A, 0xD4, 0x3E, 0x8F, 0x55}};
// {28383CA3-9239-4911-991A-A4BAD43E8F66}
inline constexpr GUID IID_IPluginFactory = {0x28383CA3, 0x9239, 0x4911, {0x99, 0x1A, 0xA4, 0xBA, 0xD4, 0x3E, 0x8F, 0x66}};
// {2C3B8DBF-A8DC-48DC-94CE-7536CD764D3A}
inline constexpr GUID IID_IUpdateChecker = {0x2C3B8DBF, 0xA8DC, 0x48DC, {0x94, 0xCE, 0x75, 0x36, 0xCD, 0x76, 0x4D, 0x3A}};
// {E800E904-147D-4747-8DC1-5D63DBB8E5A2}
inline constexpr GUID IID_IUpdateTask = {0xE800E904, 0x147D, 0x4747, {0x8D, 0xC1, 0x5D, 0x63, 0xDB, 0xB8, 0xE5, 0xA2}};
// {E61656FF-D680-4698-9F4B-4054F9525E51}
inline constexpr GUID IID_IUpdateBatch = {0xE61656FF, 0xD680, 0x4698, {0x9F, 0x4B, 0x40, 0x54, 0xF9, 0x52, 0x5E, 0x51}};
// The update engine's class id: {9A5703E0-D6F6-4E06-8EEC-3D0FA2DCF045}
inline constexpr GUID CLSID_UpdateEngine = {0x9A5703E0, 0xD6F6, 0x4E06, {0x8E, 0xEC, 0x3D, 0x0F, 0xA2, 0xDC, 0xF0, 0x45}};

// ---- The program's environment and settings ----

class INovatorEnv : public IBaseUnknown {
 public:
  // The folder of the running program; 1 when out is null. The pointer stays
  // valid while the environment lives.
  virtual int32_t GetExeFolder(const wchar_t** out) = 0;
  // "<local application data>/Zentrix/Vurarid Daemon/Novator", not created
  // here; 1 when out is null.
  virtual int32_t GetDataFolder(const wchar_t** out) = 0;
  // Gives unused heap memory back to the system.
  virtual int32_t TrimWorkingSet() = 0;

 protected:
  ~INovatorEnv() = default;
};

// Settings of Novator.ini beside the program, read anew at every call.
class INovatorConfig : public IBaseUnknown {
 public:
  // Copy-out getters (see CopyOutString): 1 when copied; 0 when buf or len is
  // null, the buffer is too small (*len then holds the size needed) or the
  // program folder is unknown.
  virtual int32_t GetSite(wchar_t* buf, unsigned* len) = 0;
  virtual int32_t GetInfoUrl(wchar_t* buf, unsigned* len) = 0;
  virtual int32_t GetHomePageUrl(wchar_t* buf, unsigned* len) = 0;
  virtual int32_t GetFrequency() = 0;
  virtual int32_t GetWndMode() = 0;

 protected:
  ~INovatorConfig() = default;
};

// ---- Host services ----

// A message of the pool. The data is the pool's private copy of the sender's
// bytes (null when size is 0).
struct PoolMessage {
  int32_t id = 0;
  wchar_t name[128] = {};
  GUID guid;
  int32_t size = 0;
  void* data = nullptr;
};

class IMessageReceiver : public IBaseUnknown {
 public:
  // Non-zero lets the next receiver of the id see the message; 0 ends the delivery.
  virtual int32_t OnMessage(PoolMessage* message) = 0;
  // The pool is stopping while this receiver is being served (called from
  // the stopping thread while OnMessage may still run).
  virtual void Abort() = 0;

 protected:
  ~IMessageReceiver() = default;
};

// Not reference-counted by the timer service; the owner keeps it alive until
// it has removed its timer.
class ITimerCallback : public IBaseUnknown {
 public:
  virtual void OnTimer(void* userData) = 0;
  virtual void Abort() = 0;

 protected:
  ~ITimerCallback() = default;
};

class IPluginFactory : public IBaseUnknown {
 public:
  // Copy-out of the plug-in's name: 0 copied, 1 not.
  virtual int32_t GetName(wchar_t* buf, unsigned* len) = 0;
  // 0 and the object with a reference added; 1 for an unknown id or failure.
  virtual int32_t CreateInstance(const GUID* id, void** out) = 0;

 protected:
  ~IPluginFactory() = default;
};

// A timer of the timer service; null means none.
using NovatorTimer = void*;

class ICoreServiceAgent : public IBaseUnknown {
 public:
  // 1 when no plug-in declares the id / has the name; else the plug-in's
  // GetClassFactory result (-1 not loadable, -2 no GetClassFactory).
  virtual int32_t GetPluginFactoryById(const GUID* iid, IPluginFactory** out) = 0;
  virtual int32_t GetPluginFactoryByName(const wchar_t* name, IPluginFactory** out) = 0;
  // Calls back every periodSeconds after firstDelaySeconds, on the timer thread.
  virtual NovatorTimer AddTimer(int32_t periodSeconds, int32_t firstDelaySeconds, ITimerCallback* callback,
                                void* userData) = 0;
  // 1 removed, 0 not found.
  virtual int32_t RemoveTimer(NovatorTimer timer) = 0;
  // A new message owned by the caller until sent or posted; null for id 0 or
  // a null name or guid. The name is cut to 127 characters.
  virtual PoolMessage* NewMessage(int32_t id, const wchar_t* name, const GUID* guid, int32_t size,
                                  const void* data) = 0;
  // Frees a message that was never sent or posted; null is accepted.
  virtual void FreeMessage(PoolMessage* message) = 0;
  // Delivers now on the calling thread / queues for the pool's thread; the
  // message then belongs to the pool. 1, or 0 for null.
  virtual int32_t SendMessage(PoolMessage* message) = 0;
  virtual int32_t PostMessage(PoolMessage* message) = 0;
  // Registration for id 0 and for an id; 1 registered, 0 refused. A receiver
  // object gets a reference; a plug-in is asked for a fresh receiver at
  // every delivery.
  virtual int32_t RegisterPluginReceiver(const wchar_t* pluginName) = 0;
  virtual int32_t RegisterReceiver(IMessageReceiver* receiver) = 0;
  virtual int32_t RegisterPluginReceiver(int32_t id, const wchar_t* pluginName) = 0;
  virtual int32_t RegisterReceiver(int32_t id, IMessageReceiver* receiver) = 0;
  // Removes the first matching entry; 1 when one was removed.
  virtual int32_t UnregisterPluginReceiver(const wchar_t* pluginName) = 0;
  virtual int32_t UnregisterReceiver(IMessageReceiver* receiver) = 0;
  virtual int32_t UnregisterPluginReceiver(int32_t id, const wchar_t* pluginName) = 0;
  virtual int32_t UnregisterReceiver(int32_t id, IMessageReceiver* receiver) = 0;

 protected:
  ~ICoreServiceAgent() = default;
};

// ---- Plug-in entry ----

// The host's callbacks handed to a plug-in's GetClassFactory. AddRef loads
// the named module once more (so that it stays loaded; the name must stay
// valid until the host has loaded it) and answers 1; Release gives back a
// load of the module, whose handle is the dynamic loader's handle, one
// second later (1; 0 for null).
typedef int (*PluginAddRefProc)(const wchar_t* moduleName);
typedef int (*PluginReleaseProc)(void* module);
// The one export of a plug-in, "GetClassFactory".
typedef int (*GetClassFactoryProc)(IPluginFactory** out, PluginAddRefProc onFirstUse,
                                   PluginReleaseProc onLastRelease);

// ---- The update check ----

// What IUpdateTask::GetResult tells of a download that failed (state 7):
// nothing more, a package that did not match its digest, or a transfer
// that stood still (the server gone or silent).
inline constexpr int32_t kUpdateResultNone = 0, kUpdateResultDamaged = 1, kUpdateResultStalled = 2;

class IUpdateTask : public IBaseUnknown {
 public:
  virtual int32_t Start(int32_t install) = 0;
  virtual int32_t Resume() = 0;
  virtual int32_t Stop(int32_t remove) = 0;
  // Property 13 package address, 14 information page, 20 the installed
  // product's id for the folder `key`, 21 package file; 1 when copied.
  virtual int32_t GetProperty(int32_t id, wchar_t* buf, unsigned* len, const wchar_t* key) = 0;
  virtual int32_t GetState() = 0;
  virtual int32_t GetProgress() = 0;
  virtual int32_t IsBusy() = 0;
  virtual int32_t GetResult() = 0;
  virtual int32_t GetIndex() = 0;
  virtual void IncreasePopTimes() = 0;
  virtual void PostponeForced() = 0;

 protected:
  ~IUpdateTask() = default;
};

class IUpdateBatch : public IBaseUnknown {
 public:
  virtual int32_t StartAll() = 0;
  // Two further slots that take one value and answer 0.
  virtual int32_t Reserved4(intptr_t value) = 0;
  virtual int32_t Reserved5(intptr_t value) = 0;

 protected:
  ~IUpdateBatch() = default;
};

// What Novator asks a check for; all four texts are non-null.
struct UpdateCheckRequest {
  const wchar_t* productName = nullptr;
  const wchar_t* installFolder = nullptr;
  const wchar_t* languageText = nullptr;
  const wchar_t* storeId = nullptr;
};

class IUpdateChecker : public IBaseUnknown {
 public:
  // One synchronous check on the calling thread. 0: something offered, or
  // nothing with *status 2; 1 failure (*status tells why).
  virtual int32_t RunCheck(const UpdateCheckRequest* request, IUpdateTask** update, IUpdateTask** upgrade,
                           IUpdateTask** fourth, IUpdateTask** productList, IUpdateTask** companion,
                           int32_t* status, int32_t* downloaded) = 0;
  // Called from another thread while RunCheck runs.
  virtual int32_t Cancel() = 0;

 protected:
  ~IUpdateChecker() = default;
};

// ---- The program's exports ----
// A plug-in takes them from the program that loads it. Each gives 0 and the
// program's one object with a reference added, or BASE_E_POINTER for a null
// out pointer.
extern "C" {
int GetNovatorEnv(INovatorEnv** out);
int GetNovatorConfig(INovatorConfig** out);
int GetCoreServiceAgent(ICoreServiceAgent** out);
}

// ---- The copy-out convention of every string getter ----
// Stores the size needed (length + 1) in *len and copies the text with its
// terminator only when buf is not null and *len was at least that. 0 copied;
// 1 otherwise (also when text or len is null).
inline int CopyOutString(const wchar_t* text, wchar_t* buf, unsigned* len) {
  if (!text || !len) return 1;
  const size_t needed = std::wcslen(text) + 1;
  const unsigned capacity = *len;
  *len = static_cast<unsigned>(needed);
  if (!buf || capacity < needed) return 1;
  std::wmemcpy(buf, text, needed);
  return 0;
}
