// Novator's windows: the checking dialog, the update window with its pages
// and progress panel, and the modal dialogs around a check and an install.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Controls.h"
#include "NovatorUi.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebView.h"

namespace novator {

using zx::vortal::Ref;
using zx::vortal::Window;

// ---- Helpers the dialogs share ----
// A documented period in milliseconds, as the run scales it.
uint32_t PeriodMs(int64_t documented);
inline int CommandId(uintptr_t wParam) { return static_cast<int>(wParam & 0xFFFF); }
inline uint32_t CommandCode(uintptr_t wParam) { return static_cast<uint32_t>((wParam >> 16) & 0xFFFF); }
// Ends the dialog of `h` (a modal one's loop) with the code.
void EndDialog(Hwnd h, int code);
// A caption painter on button `id`, kept in `keep`; null when it could not be put on.
CCaptionButton* AddCaption(std::vector<std::unique_ptr<CSubclass>>& keep, Dialog* d, int id, const std::wstring& text);
// The procedure of a modal dialog that ends with the id of any of `ids`
// clicked, and with -1 on WM_CLOSE unless `closeEnds` is false.
zx::vortal::DialogProc EndOnCommands(std::vector<int> ids, bool closeEnds = true);

// ---- Checking dialog: runs the check on a thread of its own ----
class CCheckingDlg {
 public:
  ~CCheckingDlg();
  bool Create();
  bool Cancelled() const { return cancelled_; }
  void Destroy();
  Dialog* GetDialog() const { return dialog_.get(); }
  // A check thread that has not ended yet (after a cancel gave up on it).
  bool ThreadRunning() const;
  // The user's cancel: hides the dialog, asks the check to stop, waits for
  // it up to the bound, then ends the loop with the quit code.
  void Cancel();

  struct CheckRun {
    std::mutex lock;
    std::condition_variable ended;
    bool done = false;
  };

 private:
  intptr_t Proc(Hwnd h, uint32_t m, uintptr_t w, intptr_t l);

  Ref<Dialog> dialog_;
  bool cancelled_ = false;
  int frame_ = 0;
  zx::vortal::ImageList frames_;
  std::vector<std::unique_ptr<CSubclass>> subclasses_;
  std::shared_ptr<CheckRun> run_;
};

// ---- Modal dialogs around a check; each returns its end code ----
// `message` under the information icon, or the warning icon for a failure.
int RunNothingFound(const std::wstring& message, bool failure);
int RunRetry();
// Saves the schedule on OK (1); 2 for Cancel, -1 when closed.
int RunScheduleSettings(Window* owner);
// 1009 when the user wants the update window; -1 when closed or timed out.
int RunTrayNotice(Window* owner);

// ---- Download and installation ----
class CProgressPanel;
int RunWaitingDialog(Window* owner);
int RunRestartDialog(Window* owner);
int RunResultDialog(Window* owner, const std::wstring& message);
// The ready-to-install notice, then the install, its result, and the notice
// again for as long as the product keeps the install from running.
void RunReadyToInstall();

// ---- The update window ----
class CUpdateWindow {
 public:
  CUpdateWindow();
  ~CUpdateWindow();
  // Hidden, its pages loading.
  bool Create();
  bool AllPagesReported() const { return allReported_; }
  int LoadedPages() const { return loaded_; }
  void Show();
  void Destroy();
  Dialog* GetDialog() const { return dialog_.get(); }
  CProgressPanel* Panel() const { return panel_.get(); }
  int PageCount() const { return static_cast<int>(pages_.size()); }
  int UpdatesTab() const { return updatesTab_; }
  // The address a tab's page was sent to.
  std::wstring PageAddress(int tab) const;
  Hwnd PageHandle(int tab) const;

  struct Page {
    TaskSlot slot;
    Ref<Dialog> dialog;
    std::unique_ptr<zx::webview::CWebView> view;
  };

 private:
  intptr_t Proc(Hwnd h, uint32_t m, uintptr_t w, intptr_t l);
  intptr_t PageProc(Page* page, Hwnd h, uint32_t m, uintptr_t w, intptr_t l);
  void BuildTabs();
  void SwitchTab();
  void UpdateNow();
  void OnWeeklyBox();
  void OnSettings();
  void Close();

  Ref<Dialog> dialog_;
  Hwnd tab_ = nullptr;
  zx::vortal::PixelRect display_;
  int updatesTab_ = -1;
  bool allReported_ = false;
  bool updateNowOffered_ = true;
  int loaded_ = 0, reports_ = 0;
  std::vector<std::unique_ptr<Page>> pages_;
  Page* current_ = nullptr;
  std::unique_ptr<CProgressPanel> panel_;
  std::vector<std::unique_ptr<CSubclass>> subclasses_;
};

// ---- The progress panel inside the Updates page ----
class CProgressPanel {
 public:
  // In `page`; `updateWindow` is the dialog whose Close it blocks.
  bool Create(Hwnd page, Dialog* updateWindow);
  ~CProgressPanel();
  // One poll of the item (timer 101).
  void Tick();
  void OnButton();
  Dialog* GetDialog() const { return dialog_.get(); }
  bool TimerRunning() const { return timer_; }
  bool Running() const { return running_; }
  // What the stop-and-resume button says.
  std::wstring ButtonText() const { return button_ ? button_->Caption() : std::wstring(); }

 private:
  intptr_t Proc(Hwnd h, uint32_t m, uintptr_t w, intptr_t l);
  void StartTimer();
  void StopTimer();
  void SetButtonText(int offset);
  void DownloadDisplay();
  void InstallDisplay();
  void SetClosing(bool enabled);
  void FinishedDisplay();
  void FailedDisplay();

  Ref<Dialog> dialog_;
  Dialog* updateWindow_ = nullptr;
  bool running_ = true, timer_ = false;
  int lastState_ = 0;
  bool downloadShown_ = false, installShown_ = false;
  std::unique_ptr<zx::webview::CWebView> productList_;
  CCaptionButton* button_ = nullptr;
  std::vector<std::unique_ptr<CSubclass>> subclasses_;
};

}  // namespace novator
