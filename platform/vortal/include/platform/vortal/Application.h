// The application object: one per process, owning the UI thread's loop,
// nested loops, focus, message observers, application hooks and resources.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Animation.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Object.h"

namespace zx::vortal {

class Control;
class Image;

// Sees every raw message of the engine's windows before they are handled.
using MessageObserver = void (*)(void* context, Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Called before the bindings with the target control; marking the parameter
// handled stops them.
using ApplicationHook = void (*)(void* context, Control* target, EventParam* param);

class ZXVORTAL_EXPORT NestedLoop : public Object {
 public:
  // Runs until End(); a quit inside ends this loop, then the outer ones, with its code.
  int Run();
  void End(int code = 0);
  bool Running() const { return running_; }

 private:
  friend class Application;
  NestedLoop() = default;
  bool running_ = false, ended_ = false;
  int code_ = 0;
};

class ZXVORTAL_EXPORT Application : public Object {
 public:
  // Flags and options are kept and have no meaning here. A second create
  // while one lives gives a new reference to it.
  static Application* Create(void* instance, const wchar_t* commandLine, uint32_t flags, void* icon);
  static Application* Current();  // not referenced; null when none
  ~Application() override;

  void SetOption(const std::wstring& name, intptr_t value);
  intptr_t Option(const std::wstring& name) const;
  uint32_t Flags() const { return flags_; }
  const std::wstring& CommandLine() const { return commandLine_; }

  int Run();
  void Quit(int code);
  NestedLoop* CreateNestedLoop();  // new object

  Control* Focus();  // new reference or null

  // ---- Input settings: the desktop's (XSETTINGS Net/DoubleClickTime,
  // Net/DoubleClickDistance, Net/CursorBlinkTime where a settings manager
  // runs), read when the application is made ----
  uint32_t DoubleClickTime() const { return doubleClickMs_; }     // 400 ms without a manager
  int DoubleClickDistance() const { return doubleClickDistance_; }  // pixels either way; 4 without
  uint32_t CaretBlinkTime() const { return caretBlinkMs_; }       // one on-off cycle; 0 keeps it on
  void SetDoubleClick(uint32_t ms, int distance);
  void SetCaretBlinkTime(uint32_t ms) { caretBlinkMs_ = ms; }

  void AddMessageObserver(MessageObserver observer, void* context);
  void RemoveMessageObserver(MessageObserver observer, void* context);
  void AddHook(ApplicationHook hook, void* context);
  void RemoveHook(ApplicationHook hook, void* context);

  // ---- Resources ----
  // A resource file: <resources> with <string id name>, <color name value>,
  // <image name file> and <animation name> entries; an animation holds
  // <track name property="opacity|left|top|image"> with <key time value|image>. Registered files are looked up newest first;
  // only active ones count.
  bool LoadResourceFile(const std::filesystem::path& file, std::wstring* key);
  bool ActivateResources(const std::wstring& key, bool active);
  bool UnregisterResources(const std::wstring& key);
  // Copies at most size-1 characters; a null buffer gives the length; -1 when missing.
  int GetString(uint8_t id, wchar_t* buffer, size_t size) const;
  bool ResolveColor(const std::wstring& name, uint32_t* argb) const;
  std::filesystem::path ResolveImage(const std::wstring& name) const;
  Animation* FindAnimation(const std::wstring& name) const;  // new reference or null

  // Engine internals.
  void DispatchObservers(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  bool RunHooks(Control* target, EventParam* param);
  void SetFocusControl(Control* control);

 private:
  Application() = default;
  struct ResourceSet {
    std::wstring key;
    bool active = true;
    std::map<uint8_t, std::wstring> strings;
    std::map<std::wstring, uint32_t> colors;
    std::map<std::wstring, std::filesystem::path> images;
    std::map<std::wstring, Ref<Animation>> animations;
  };
  uint32_t flags_ = 0;
  std::wstring commandLine_;
  std::map<std::wstring, intptr_t> options_;
  std::vector<std::pair<MessageObserver, void*>> observers_;
  std::vector<std::pair<ApplicationHook, void*>> hooks_;
  std::vector<ResourceSet> resources_;
  Control* focus_ = nullptr;  // referenced
  uint32_t doubleClickMs_ = 400;
  int doubleClickDistance_ = 4;
  uint32_t caretBlinkMs_ = 1200;
  int nextResourceKey_ = 1;
};

}  // namespace zx::vortal
