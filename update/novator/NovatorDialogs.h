// What the application object asks of the update dialogs. The dialogs run on
// the main thread; the checking dialog starts the check on a thread of its
// own (CNovatorApp::StartCheck) and records itself as the current window.
//
// A run where no window can be made (no display) uses the set that shows
// nothing: every creation fails and every modal dialog ends at once with 0.
#pragma once

#include <memory>

#include "platform/MessageLoop.h"

// End codes the dialogs report.
inline constexpr int kTrayNoticeOpenUpdate = 1009;
inline constexpr int kRetryYes = 6;

// Why a check left nothing to show: a failure is never told as "up to date".
enum class NothingFound {
  UpToDate,      // the server offers nothing
  NotInstalled,  // the product is not registered, so nothing was asked
  Incomplete,    // the check or the offer's page failed
};

class INovatorDialogs {
 public:
  virtual ~INovatorDialogs() = default;

  // The checking dialog: modeless, without owner; its start runs the check.
  virtual bool CreateCheckingDialog() = 0;
  virtual bool CheckingCancelled() = 0;  // always false in silent runs
  virtual void DestroyCheckingDialog() = 0;

  // The update window: created hidden and without owner; its pages report
  // while the main thread runs messages.
  virtual bool CreateUpdateWindow() = 0;
  virtual bool AllPagesReported() = 0;
  virtual int LoadedPageCount() = 0;
  // Shows it as the current window of kind 2, in front and restored.
  virtual void ShowUpdateWindow() = 0;
  virtual void DestroyUpdateWindow() = 0;

  // Modal dialogs, owned by the active window (the tray notice by the update
  // window); each returns its end code.
  virtual int RunTrayNotice() = 0;
  virtual int RunReadyToInstall() = 0;
  virtual int RunRetry() = 0;
  virtual int RunNothingFound(NothingFound why) = 0;

  // Shows a window, brings it to the foreground and the top, restores it.
  virtual void BringToFront(zx::Hwnd window) = 0;

  // A check thread that a cancel gave up waiting for and that still runs:
  // the process must end without unloading what it uses.
  virtual bool CheckThreadRunning() { return false; }
};

// The dialogs of this build.
std::unique_ptr<INovatorDialogs> CreateNovatorDialogs();
// The set that shows nothing.
std::unique_ptr<INovatorDialogs> CreateHeadlessDialogs();
