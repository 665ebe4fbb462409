// Small building blocks of the viewer's screens: a tip that sits over the
// frame with Yes and No, a list of event bindings attached and detached in
// one step, and the frames of a busy animation with the timer that drives
// it. UI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/Unknown.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "util/Pz4Timer.h"

class IPz4ImgThumb;
class IVistelleHost;

// Told how the user answered a tip: 1 Yes, 2 No, 3 a click outside it.
class IVistelleTipSink {
 public:
  virtual void OnTipResult(int code) = 0;

 protected:
  ~IVistelleTipSink() = default;
};

// A tip panel ("_roottip" with "txt_Dialog", "butn_Y", "butn_N") inserted
// over the frame layout.
class CVistelleTipPopup : public IUnknown {
 public:
  // Neither is referenced; both outlive the tip.
  CVistelleTipPopup(IVistelleHost* host, IVistelleTipSink* sink);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Loads the layout and puts it over the frame. 1, or 0 without host or
  // frame layout.
  int Create(const wchar_t* layoutName);
  // Takes it out again. 1, or 0 without host or frame layout.
  int Destroy();
  void Show(int show);
  void SetText(const wchar_t* text);
  // Places the tip so that the point lies under its lower part, 0.8 of its
  // width from its left; never at a negative position. 0 without "_roottip".
  int MoveTo(double x, double y);
  // Places the tip under an anchor whose left is `x` and bottom `bottom`:
  // 0.8 of its width to the left of x, kept inside a frame `frameWidth`
  // wide (0: unknown); never at a negative position. 0 without "_roottip".
  int MoveBelow(double x, double bottom, double frameWidth);
  bool IsShown() const;
  // This tip's own "_roottip" (not referenced), or null before Create.
  zx::vortal::Control* Root() const { return root_.get(); }
  void SetUrl(const wchar_t* url) { url_ = url ? url : L""; }
  std::wstring GetUrl() const { return url_; }

  // The message observer's work for one message of the application.
  void OnAppMessage(uint32_t message, intptr_t lParam);
  // A shown tip takes the dialog keys: Escape answers No, Enter the focused
  // button (Yes unless No has the focus), Tab goes round its two buttons.
  void OnKey(zx::vortal::EventParam* param);

 protected:
  virtual ~CVistelleTipPopup();

 private:
  static void ButtonThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void ObserverThunk(void* context, zx::Hwnd, uint32_t message, uintptr_t, intptr_t lParam);
  static void KeyHookThunk(void* context, zx::vortal::Control* target, zx::vortal::EventParam* param);
  void Answer(int code);

  std::atomic<uint32_t> refs_{1};
  zx::vortal::Ref<zx::vortal::Control> root_;
  IVistelleTipSink* sink_;
  IVistelleHost* host_;
  std::wstring url_;
  zx::vortal::Ref<zx::vortal::Control> panel_, text_, yes_, no_;
  bool observing_ = false;
  int keyChoice_ = 1;  // the button Enter answers: 1 Yes, 2 No
};

// A list of (control name, event, context, callback) bound to the controls
// of one container on Attach and unbound on Detach. A subclass adds its
// bindings in FillBindings, which every Attach calls afresh.
class CPzEventBinder {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual ~CPzEventBinder();
  // Detaches, fills the list and binds what is found in the container.
  virtual void Attach(zx::vortal::Control* container);
  // Unbinds everything and empties the list.
  virtual void Detach();
  virtual void FillBindings() {}

  // Names longer than 99 bytes are cut to fit, as the list keeps them.
  void AddBinding(const char* name, uint32_t event, void* context, zx::vortal::EventCallback callback);
  // A binding to a control known already; its name is not looked up.
  void AddBinding(zx::vortal::Control* control, uint32_t event, void* context, zx::vortal::EventCallback callback);
  size_t BindingCount() const { return bindings_.size(); }

 private:
  struct Binding {
    char name[100] = {};
    zx::vortal::Ref<zx::vortal::Control> control;
    uint32_t event = 0;
    void* context = nullptr;
    zx::vortal::EventCallback callback = nullptr;
  };
  std::vector<Binding> bindings_;
  zx::vortal::Ref<zx::vortal::Control> container_;
};

// The owner's side of the busy animation: asked on every tick whether to
// keep it running.
class IPzLoadingTickSink {
 public:
  virtual int OnLoadingTick() = 0;

 protected:
  ~IPzLoadingTickSink() = default;
};

// The frames of a busy animation: layers 1 to the last of a layered picture
// (layer 0, the composite, is skipped), each as a packed 32-bit picture with
// its mask as alpha; and a thread timer that asks the tick sink on each tick.
class CPzLoadingAnim : public IPz4TimerCbk {
 public:
  // The path under the application folder; null means "UI/loading.psd".
  explicit CPzLoadingAnim(const wchar_t* path = nullptr);
  void OnTimer(uint32_t timerId) override;
  virtual ~CPzLoadingAnim();

  // 1 when the timer runs; 0 ms means 80.
  int Start(uint32_t intervalMs);
  void Stop();
  bool IsRunning() const { return timer_.GetTimerID() != 0; }
  uint32_t Interval() const { return interval_; }
  // Frame n (from 0), not referenced, or null. The first call loads them.
  IPz4ImgThumb* GetFrame(int n);
  int GetFrameCount() const { return static_cast<int>(frames_.size()); }
  void SetTickSink(IPzLoadingTickSink* sink) { sink_ = sink; }

 private:
  CPz4Timer timer_;
  IPzLoadingTickSink* sink_ = nullptr;
  std::map<int, IPz4ImgThumb*> frames_;  // one reference each
  std::wstring path_;
  uint32_t interval_ = 0;
  bool loaded_ = false;
};
