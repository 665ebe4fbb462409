// The skin engine's web control on CWebView: one browser per web control,
// its page embedded in the control. A program installs it once with
// InstallWebControlProvider(); layouts then declare <web name="..."/> and
// owners drive the control through Control::Web* and its events:
//   kEvWebReady             once, from the loop, after the browser exists
//   kEvWebNavigateComplete  then kEvWebDocumentComplete at each load's end,
//                           both carrying an IWebNavigation (status 0: the
//                           load failed; gone: the browser program ended)
//   kEvWebScriptCall        a window.external.NAME(...) call of the page's
//                           top document, carrying an IWebScriptCall
// A page cannot wait for another process, so reading window.external.NAME
// gives the value declared with RegisterWebName (no event). Option values,
// the switch and Forward are accepted and do nothing. Optical zoom is the
// page's zoom level, through IWebControlBrowser. UI thread only.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"
#include "platform/webview/WebView.h"

namespace zx::vortal { class Control; }

namespace zx::webview {

// Call flags of a script call record.
inline constexpr int32_t kWebCallMethod = 1;
inline constexpr int32_t kWebCallPropertyRead = 2;

// {6B0D5E31-8F4C-4E1A-9C2D-3A7E51B9D044}: what kEvWebScriptCall carries.
inline constexpr IID IID_WebScriptCall = {0x6B0D5E31, 0x8F4C, 0x4E1A, {0x9C, 0x2D, 0x3A, 0x7E, 0x51, 0xB9, 0xD0, 0x44}};
class IWebScriptCall : public IUnknown {
 public:
  // Name, arguments, and the address the browser showed (not what the page says).
  virtual const PageCall& Call() = 0;
  virtual int32_t Flags() = 0;
  // What the handler answers; a method call's answer does not reach the page.
  virtual PageValue& Result() = 0;

 protected:
  ~IWebScriptCall() = default;
};

// {2F7C9A44-1D63-4B8E-A5F0-6C1E93D27B15}: what the navigate and document
// complete events carry.
inline constexpr IID IID_WebNavigation = {0x2F7C9A44, 0x1D63, 0x4B8E, {0xA5, 0xF0, 0x6C, 0x1E, 0x93, 0xD2, 0x7B, 0x15}};
class IWebNavigation : public IUnknown {
 public:
  virtual const wchar_t* Address() = 0;
  virtual int32_t Status() = 0;  // the HTTP status, 0 when the load failed
  virtual bool Gone() = 0;       // the browser program ended: no more pages

 protected:
  ~IWebNavigation() = default;
};

// {9E4B1C72-5A08-4F3D-8B6E-0D2C7F4A19E3}: asked of the control with
// Control::WebGetBrowserInterface.
inline constexpr IID IID_WebControlBrowser = {0x9E4B1C72, 0x5A08, 0x4F3D, {0x8B, 0x6E, 0x0D, 0x2C, 0x7F, 0x4A, 0x19, 0xE3}};
class IWebControlBrowser : public IUnknown {
 public:
  // The value pages get when they read the registered name (from their next document).
  virtual void SetReadValue(const wchar_t* name, const PageValue& value) = 0;
  // The optical zoom in percent (100 at first).
  virtual int32_t GetOpticalZoom() = 0;
  virtual HRESULT SetOpticalZoom(int32_t percent) = 0;  // 10 to 1000
  // Ends the page for good, now: the browser program is ended and reaped,
  // and its hold on the control's window is let go. No event follows.
  virtual void EndPage() = 0;

 protected:
  ~IWebControlBrowser() = default;
};

// {C04235F9-DF50-43A2-B889-B4DCAC5E24C6}: asked of the sink given with
// Control::WebSetEventSink; told of browser events by dispatch id.
inline constexpr IID IID_WebBrowserEvents = {0xC04235F9, 0xDF50, 0x43A2, {0xB8, 0x89, 0xB4, 0xDC, 0xAC, 0x5E, 0x24, 0xC6}};
inline constexpr int32_t kDispTitleChange = 113;
class IWebBrowserEvents : public IUnknown {
 public:
  virtual void OnBrowserEvent(int32_t dispatchId) = 0;

 protected:
  ~IWebBrowserEvents() = default;
};

// Makes every web control created from now on a real one.
void InstallWebControlProvider();

// Registers `name` on the web control; reading it gives `readValue`.
void RegisterWebName(vortal::Control* web, const wchar_t* name, const PageValue& readValue);

}  // namespace zx::webview
