// The micro-blog dialogs: the base (a separate top-level window over the
// frame with a dimming backdrop and a nested loop), the log-in dialog with
// remembered accounts and automatic log-in, the send dialog with its worker,
// and the result dialog. Each runs once, on the UI thread, inside the frame's
// share flow (CPzBlogFrame::ShareToBlog).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Object.h"
#include "platform/vortal/Window.h"

class CPzBlogFrame;
class IVistelleHost;
namespace zx::vortal {
class NestedLoop;
}

// End codes of the blog dialogs.
inline constexpr int kBlogClosed = 1, kBlogLoginTried = 2, kBlogWebPage = 3, kBlogLogout = 4, kBlogSendClicked = 5,
                     kBlogDone = 6, kBlogOpenProfile = 7;
// Messages the send worker posts to the UI thread.
inline constexpr uint32_t WM_BLOG_SENT = 2224, WM_BLOG_SEND_FAILED = 2225;

// Told when a blog dialog's window is shown and when the dialog ends (tools
// and tests); empty members are skipped.
struct BlogDialogWatch {
  std::function<void(const std::wstring& layout, zx::vortal::Window* window)> opened;
  std::function<void(const std::wstring& layout, int code)> ended;
};
void SetBlogDialogWatch(BlogDialogWatch watch);

class CVistelleBlogDlgBase {
 public:
  CVistelleBlogDlgBase(const wchar_t* layout, CPzBlogFrame* frame);
  virtual ~CVistelleBlogDlgBase();
  CVistelleBlogDlgBase(const CVistelleBlogDlgBase&) = delete;
  CVistelleBlogDlgBase& operator=(const CVistelleBlogDlgBase&) = delete;

  // The end code when the window was made, else 0.
  int DoModal();
  // A message box over the dialog (over the frame when the dialog has no
  // window); the dialog is not top-most meanwhile.
  void ShowMessage(const wchar_t* text, const wchar_t* caption);
  // A message box of the viewer's texts by name, in the language in use;
  // the given texts where the table has none.
  void ShowMessage(const char* textId, const wchar_t* text, const char* captionId, const wchar_t* caption);
  std::wstring Text(const char* id, const wchar_t* fallback) const;
  void Close();
  void SetOwner(intptr_t owner) { owner_ = owner; }
  int EndCode() const { return endCode_; }
  const std::wstring& LayoutName() const { return layoutName_; }

 protected:
  virtual int Run();
  virtual void Prepare() { OnCreate(); }
  virtual void OnCreate();
  virtual void OnDestroy();
  virtual void BindControls();
  virtual void UnbindControls();
  // Before the engine; true stops the message there.
  virtual bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) { return false; }
  // Once the window is shown, before the loop runs.
  virtual void OnShown() {}

  // A control of the dialog's layout; null when missing.
  zx::vortal::Ref<zx::vortal::Control> Find(const wchar_t* name);
  // Binds a handler to the named control's event until UnbindAll; a missing
  // control is skipped.
  void Bind(const wchar_t* name, uint32_t event, std::function<void(zx::vortal::EventParam*)> handler);
  void UnbindAll();
  zx::vortal::Window* DialogWindow() const { return window_.get(); }

  CPzBlogFrame* frame_;
  IVistelleHost* host_;
  int endCode_ = kBlogClosed;
  intptr_t owner_ = 0;

 private:
  struct Binding;
  static intptr_t WindowThunk(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              bool* handled);
  static void EventThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void TakeDown();

  std::wstring layoutName_;
  zx::vortal::Ref<zx::vortal::Ui> ui_;
  zx::vortal::Ref<zx::vortal::Control> frameRoot_;
  zx::vortal::Ref<zx::vortal::Control> backdrop_;
  zx::vortal::Ref<zx::vortal::Window> window_;
  zx::vortal::Ref<zx::vortal::NestedLoop> loop_;
  std::vector<std::unique_ptr<Binding>> bindings_;
  bool created_ = false;
  bool messageShown_ = false;  // ShowMessage's box is up
  int dragX_ = 0, dragY_ = 0;  // the window's corner and the cursor when the title went down
  int downX_ = 0, downY_ = 0;
};

class CPzBlogLoginDlg : public CVistelleBlogDlgBase {
 public:
  explicit CPzBlogLoginDlg(CPzBlogFrame* frame);
  ~CPzBlogLoginDlg() override;
  void SetAfterLogout(bool afterLogout) { afterLogout_ = afterLogout; }
  const std::wstring& Account() const { return account_; }
  const std::vector<std::wstring>& Accounts() const { return accounts_; }
  // The whole attempt, as the log-in button runs it.
  void LoginAttempt();

 protected:
  void OnCreate() override;
  void OnDestroy() override;
  void BindControls() override;
  bool OnMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result) override;
  void OnShown() override;

 private:
  void FirstPaint();
  void OpenPage(const std::wstring& site, const std::wstring& pathAndQuery);
  void SaveRemembered();

  std::wstring account_, password_;
  bool autoLogin_ = false, pendingAuto_ = false, afterLogout_ = false;
  bool focusedOnce_ = false, autoDone_ = false, accountFocused_ = false;
  std::vector<std::wstring> accounts_;
  uintptr_t paintTimer_ = 0;
};

class CPzBlogSendDlg : public CVistelleBlogDlgBase {
 public:
  explicit CPzBlogSendDlg(CPzBlogFrame* frame);
  ~CPzBlogSendDlg() override;
  void SetPicture(const std::wstring& path) { picture_ = path; }
  const std::wstring& GetText() const { return text_; }

 protected:
  void OnCreate() override;
  void OnDestroy() override;
  void BindControls() override;

 private:
  struct Job;
  void OnTextChanged();
  // The counter for `characters` typed, in the language in use.
  void ShowCounter(size_t characters);
  void StartSending();
  void StopLoading();
  void OnWorkerDone(bool sent);

  struct Busy;
  void ShowBusyFrame();

  std::wstring picture_, text_;
  bool follow_ = true;
  std::shared_ptr<Job> job_;
  zx::Hwnd notify_ = nullptr;  // the worker's way back to the UI thread
  zx::vortal::Ref<zx::vortal::Ui> loadingUi_;
  zx::vortal::Ref<zx::vortal::Control> loading_, loadingImage_;
  std::unique_ptr<Busy> busy_;  // the busy animation while a post runs
  int busyFrame_ = 0;

 public:
  // For tests: the animation frame shown now.
  int BusyFrame() const { return busyFrame_; }
};

class CPzBlogResultDlg : public CVistelleBlogDlgBase {
 public:
  explicit CPzBlogResultDlg(CPzBlogFrame* frame);

 protected:
  void BindControls() override;
};

// The send dialog's counter text for n characters: `left` (130 and under)
// or `over`, their "%d" the number of characters left or too many.
std::wstring BlogCounterText(size_t characters, const std::wstring& left = L"你还可以输入%d个字",
                             const std::wstring& over = L"已超出%d个字");
