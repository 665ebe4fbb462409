// The home panel the frame shows until a picture is opened: the page's
// introduction, launch buttons for the sibling products and pages, help and
// micro-blog links, and before-and-after icons that blink in pairs. Also the
// frame's side of the hand-over to the host program (the prints button).
// UI thread only; the icon timers are thread timers of that thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "edit/UiBlocks.h"
#include "home/HomeRules.h"
#include "platform/Unknown.h"
#include "platform/vortal/Control.h"
#include "util/Pz4Timer.h"

class IVistelleHost;

// The counted head every object of the user-interface layer starts with.
class IVistelleHomeHead {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IVistelleHomeHead() = default;
};

// The count itself, starting at 1.
class CVistelleHomeCounted {
 protected:
  std::atomic<uint32_t> refs_{1};
  virtual ~CVistelleHomeCounted() = default;
};

class CVistelleHomePanel : public IVistelleHomeHead,
                           public IVistelleTipSink,
                           public IPz4TimerCbk,
                           public CVistelleHomeCounted {
 public:
  // The host is not counted and outlives the panel.
  explicit CVistelleHomePanel(IVistelleHost* host);

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Puts the named introduction into "_Panel_homepage", binds the buttons
  // and starts the icons. 0 when the frame layout has no "_Panel_homepage".
  int Show(const wchar_t* layoutName);
  // Shows or hides "_Panel_homepage"; the icons blink only while shown.
  void SetVisible(int visible);
  // Takes the tip away and unbinds every event Show bound.
  void Close();
  void OnTipResult(int button) override;
  void OnTimer(uint32_t timerId) override;
  // The shell's "open" of a program with its arguments, in the program's
  // folder (ours for a bare name). 1 when it started.
  static int StartProgram(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

  // ---- For tests ----
  bool TimersRunning() const;
  bool AnyTimerRunning() const;
  // The id of icon timer 0, 1 or 2 (1500, 2000, 2500 ms); 0 when stopped.
  uint32_t TimerId(size_t index) const { return timers_.at(index).GetTimerID(); }
  IVistelleTipSink* TipSink() { return this; }
  void SetRepeatClock(home::RepeatGuard::Clock clock) { guard_ = home::RepeatGuard(std::move(clock), home::kRepeatWindowMs); }

 protected:
  ~CVistelleHomePanel() override;
  // The "come on soon..." box over the frame.
  virtual void ShowComingSoon();

 private:
  struct Product;
  static void EventThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void IgnoreMessage(void*, zx::Hwnd, uint32_t, uintptr_t, intptr_t) {}
  void OnEvent(zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void BindEvents(bool bind);
  void LaunchProduct(const Product& product);
  // A page of the viewer: started in a viewer of its own when its plug-in
  // is loaded, else the not-installed tip.
  void LaunchPage(const Product& page);
  void ShowMissingTip(const Product& product);
  void OpenLink(const wchar_t* controlName, const wchar_t* key);
  void StartTimers();
  void StopTimers();
  zx::vortal::Ref<zx::vortal::Control> Find(const wchar_t* name);

  IVistelleHost* host_;
  CVistelleTipPopup* tip_ = nullptr;  // one reference
  std::array<CPz4Timer, 3> timers_;
  home::RepeatGuard guard_;
  bool bound_ = false;
  bool observing_ = false;
  zx::vortal::Ref<zx::vortal::Control> check_, launchPanel_, crf_, picShow_, effect_, scene_, shantu_, faceEffect_,
      microBlog_, help_, more_;
  // Icons by timer: two pairs each, first and second of a pair side by side.
  std::array<std::array<zx::vortal::Ref<zx::vortal::Control>, 4>, 3> icons_;
};

// The frame's hand-over to the host program: "PicPath.xml", the host's start
// and the frame's not-installed tip.
class CVistelleProductLink : public IVistelleTipSink {
 public:
  explicit CVistelleProductLink(IVistelleHost* host);
  ~CVistelleProductLink();
  CVistelleProductLink(const CVistelleProductLink&) = delete;
  CVistelleProductLink& operator=(const CVistelleProductLink&) = delete;

  // 1 when the document was written.
  int WritePicPathFile();
  // 1 when the host program was started; else the tip (when the host is
  // missing) and 0. A repeat within a second starts nothing.
  int MakeProduct();
  void OnTipResult(int button) override;
  // Takes the tip away (teardown).
  void CloseTip();
  void SetRepeatClock(home::RepeatGuard::Clock clock) { guard_ = home::RepeatGuard(std::move(clock), home::kRepeatWindowMs); }

 private:
  IVistelleHost* host_;
  CVistelleTipPopup* tip_ = nullptr;  // one reference
  home::RepeatGuard guard_;
};
