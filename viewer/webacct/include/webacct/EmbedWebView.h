// The page panel of the account window: a web control with a loading panel
// (animated) while a page loads and an offline panel when it failed. It
// keeps the current request (address, flags, posted bytes), sends a request
// made before the control exists once the control reports ready, skips a
// repeated identical request, takes script calls only from the top-level
// document of the trusted origin, and tells its owner through one sink.
// UI thread only; the panel's controls are reached through WebPanelPort.
#pragma once

#include <functional>
#include <string>

#include "webacct/WebAccount.h"

namespace webacct {

// Page states.
inline constexpr int kStateLoading = 0;
inline constexpr int kStateLoaded = 1;
inline constexpr int kStateFailed = 3;

// Sink codes.
inline constexpr int kWebStateChanged = 0;
inline constexpr int kWebDocumentComplete = 1;
inline constexpr int kWebScriptCall = 2;
inline constexpr int kWebErrorButton = 3;
inline constexpr int kWebControlReady = 4;

// The panel's controls as the view drives them.
class WebPanelPort {
 public:
  virtual ~WebPanelPort() = default;
  virtual void Navigate(const std::wstring& url, int flags, const std::string& post) = 0;
  virtual void ShowWebControl(bool shown) = 0;
  virtual void ShowLoadingPanel(bool shown) = 0;
  virtual void ShowOfflinePanel(bool shown) = 0;
  virtual void SetLoadingText(const std::wstring& text) = 0;
  virtual void SetAnimationFrame(int frame) = 0;
  // The 80 ms animation timer.
  virtual void SetAnimationTimer(bool running) = 0;
  // A name pages may call; reading it gives `readValue`.
  virtual void RegisterName(const std::wstring& name, const ScriptValue& readValue) = 0;
};

class CEmbedWebView {
 public:
  using Sink = std::function<void(int code, int state, ScriptCall* call)>;

  // `port` must outlive the view. `firstFrame` is where the animation starts
  // (the tick count modulo 12), `frames` its frame count.
  CEmbedWebView(WebPanelPort& port, Sink sink, int firstFrame, int frames);

  // Registers the view's own callable names.
  void Attach();
  // Script calls are taken from this origin's top-level document only.
  void SetTrustedOrigin(std::wstring podHost) { trustedOrigin_ = std::move(podHost); }

  // 0 when skipped as a repeat of the current request, else 1.
  int Navigate(const std::wstring& url, bool force, int flags, const std::string& post, bool resetLoading);
  void StartLoading(const std::wstring& text);
  int GetState() const { return state_; }
  int IsPageOk() const { return loadFailed_ ? 0 : 1; }
  bool IsReady() const { return ready_; }
  const std::wstring& Url() const { return url_; }

  // The web control's events.
  void OnControlReady();
  void OnDocumentComplete();
  void OnScriptCall(ScriptCall& call);
  void OnErrorButton();
  // The browser went away (its process ended or never started).
  void OnBrowserGone();
  // The page's document did not load (no answer, or an HTTP error): the
  // offline panel, from which the page may be asked again.
  void OnLoadFailed();
  // One animation tick.
  void AnimationStep();

 private:
  void UpdatePanels();
  void SetState(int state);

  WebPanelPort& port_;
  Sink sink_;
  std::wstring trustedOrigin_;
  std::wstring url_;
  std::string post_;
  bool hasPost_ = false;
  int flags_ = 0;
  int state_ = kStateLoading;
  bool loadFailed_ = false;
  bool ready_ = false;
  bool pending_ = false;
  bool gone_ = false;
  int frame_ = 0;
  int frames_ = 1;
};

}  // namespace webacct
