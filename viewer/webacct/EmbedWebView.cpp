/*
 * Drives one embedded web panel through its loading, loaded and failed states, turning browser
 * events into calls on the port, which draws and navigates, and into codes for the sink. A request
 * made before the control is ready is kept in url_, flags_ and post_ and goes out from
 * OnControlReady. State changes pass through SetState, and UpdatePanels then derives from state_
 * which panels show, so the two run in that order. Once the browser is gone, nothing is navigated
 * any more.
 */
#include "webacct/EmbedWebView.h"

#include "platform/DebugOutput.h"
#include "platform/Text.h"
#include "webacct/WebAccountRules.h"

namespace webacct {

CEmbedWebView::CEmbedWebView(WebPanelPort& port, Sink sink, int firstFrame, int frames)
    : port_(port), sink_(std::move(sink)), frames_(frames > 0 ? frames : 1) {
  // The count is at least 1 by now, so the modulus cannot divide by zero; start 11 with 8 frames
  // gives frame 3.
  frame_ = firstFrame % frames_;
}

void CEmbedWebView::Attach() {
  port_.RegisterName(L"IE_IsOurCustomBrowser", true);
  port_.RegisterName(L"IE_SetHtmlLoadFail", true);
}

int CEmbedWebView::Navigate(const std::wstring& url, bool force, int flags, const std::string& post,
                            bool resetLoading) {
  // The body is part of what makes a request the same: an equal address with another body loads
  // again. A failed page also loads again without force.
  const bool samePost = post.empty() ? !hasPost_ : (hasPost_ && post == post_);
  if (!force && zx::EqualsNoCase(url, url_) && state_ != kStateFailed && samePost) return 0;
  flags_ = flags;
  post_ = post;
  hasPost_ = !post.empty();
  url_ = url;
  // Left set, this would make OnDocumentComplete turn the next good page into a failure.
  loadFailed_ = false;
  if (resetLoading) StartLoading(std::wstring());
  if (ready_ && !gone_) {
    port_.Navigate(url_, flags_, post_);
  } else {
    pending_ = true;
  }
  return 1;
}

void CEmbedWebView::StartLoading(const std::wstring& text) {
  if (!text.empty()) port_.SetLoadingText(text);
  SetState(kStateLoading);
  if (ready_) UpdatePanels();
  port_.SetAnimationTimer(true);
  AnimationStep();
}

void CEmbedWebView::SetState(int state) {
  state_ = state;
  if (sink_) sink_(kWebStateChanged, state_, nullptr);
}

void CEmbedWebView::AnimationStep() {
  if (state_ != kStateLoading) {
    port_.SetAnimationTimer(false);
    return;
  }
  port_.SetAnimationFrame(frame_);
  frame_ = (frame_ + 1) % frames_;
}

void CEmbedWebView::UpdatePanels() {
  if (state_ != kStateLoading) port_.SetAnimationTimer(false);
  port_.ShowLoadingPanel(state_ == kStateLoading);
  port_.ShowOfflinePanel(state_ == kStateFailed);
  port_.ShowWebControl(state_ == kStateLoaded || state_ == 2);
}

void CEmbedWebView::OnControlReady() {
  if (ready_) return;
  ready_ = true;
  port_.ShowWebControl(false);
  if (pending_) {
    pending_ = false;
    if (!gone_) port_.Navigate(url_, flags_, post_);
  }
  if (sink_) sink_(kWebControlReady, 0, nullptr);
}

void CEmbedWebView::OnDocumentComplete() {
  zx::DebugOutput(L"\n---------DocumentComplete---------\n");
  SetState(loadFailed_ ? kStateFailed : kStateLoaded);
  UpdatePanels();
  if (sink_) sink_(kWebDocumentComplete, 0, nullptr);
}

void CEmbedWebView::OnScriptCall(ScriptCall& call) {
  // Only the service's own page speaks for the account; a frame or another
  // site inside it must not log anybody in.
  if (!call.topLevel || !IsSameOrigin(call.origin, trustedOrigin_)) {
    zx::DebugOutput(L"webacct: script call " + call.name + L" from " + call.origin + L" dropped\n");
    return;
  }
  if (zx::EqualsNoCase(call.name, L"IE_IsOurCustomBrowser")) {
    if (call.flags & kCallPropertyRead) call.result = true;
  } else if (zx::EqualsNoCase(call.name, L"IE_SetHtmlLoadFail")) {
    if (call.flags & kCallMethod) {
      // Only noted here; the page's own report of failure takes effect when its document
      // completes.
      loadFailed_ = true;
    } else if (call.flags & kCallPropertyRead) {
      call.result = true;
    }
  }
  if (sink_) sink_(kWebScriptCall, 0, &call);
}

void CEmbedWebView::OnErrorButton() {
  if (sink_) sink_(kWebErrorButton, state_, nullptr);
}

void CEmbedWebView::OnBrowserGone() {
  gone_ = true;
  pending_ = false;
  SetState(kStateFailed);
  UpdatePanels();
}

void CEmbedWebView::OnLoadFailed() {
  SetState(kStateFailed);
  UpdatePanels();
}

}  // namespace webacct
