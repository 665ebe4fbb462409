// Dialogs shown inside the main frame's window: the dialog's layout is
// appended to the frame layout over a dimming root, a nested engine loop runs
// until the dialog ends, Escape and Enter end it, and it can be dragged by
// its title. CModalMsgBox is the message box on it, ShowMessageBox the one
// call the program shows message boxes through. UI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Unknown.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/Window.h"

// What the dialogs need of the program around them.
class IUiLayerHost {
 public:
  // The frame layout's root; a new reference or null.
  virtual zx::vortal::Control* GetFrameLayout() = 0;
  // A layout of the program's "ui" folder by file name; a new object or null.
  virtual zx::vortal::Ui* LoadLayout(const wchar_t* name) = 0;

 protected:
  ~IUiLayerHost() = default;
};

// The host the dialogs use (not owned); null restores the default, which
// loads from the program folder's "ui" and has no frame.
void SetUiLayerHost(IUiLayerHost* host);
IUiLayerHost* GetUiLayerHost();

// A host over one frame control whose layouts come from the program folder's "ui".
class CFrameUiHost : public IUiLayerHost {
 public:
  explicit CFrameUiHost(zx::vortal::Control* frame) : frame_(frame) {}
  zx::vortal::Control* GetFrameLayout() override;
  zx::vortal::Ui* LoadLayout(const wchar_t* name) override;

 private:
  zx::vortal::Control* frame_;  // not referenced
};

struct DlgPoint {
  int32_t x = 0, y = 0;
};
struct DlgSize {
  double cx = 0, cy = 0;
};

inline constexpr int kDlgOk = 1, kDlgCancel = 2, kDlgYes = 6, kDlgNo = 7, kDlgClose = 8;

class CModalFrameCtrl;

// What the frame controller reads of a dialog.
class IModalDlgParts {
 public:
  virtual const wchar_t* GetClassName() = 0;
  virtual zx::vortal::Control* GetRootControl() = 0;   // not referenced
  virtual zx::vortal::Control* GetResizeGrip() = 0;
  virtual zx::vortal::Control* GetTitleControl() = 0;
  virtual zx::vortal::Control* GetCloseButton() = 0;
  virtual zx::vortal::Control* GetSizeControl() = 0;
  virtual void GetSizeLimits(double* minW, double* minH, double* maxW, double* maxH) {}

 protected:
  ~IModalDlgParts() = default;
};

class CModalDlg : public IUnknown, public IModalDlgParts {
 public:
  explicit CModalDlg(const wchar_t* contentLayout);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override;
  virtual int DoModal(const DlgPoint* position, const DlgSize* size);
  virtual int CanEnd(int result) { return 1; }
  virtual void EndDialog(int result);
  virtual void OnOK() {}
  virtual void OnCancel() {}
  virtual int ShowFrame();
  virtual void HideFrame();
  virtual int HitTest(int32_t x, int32_t y);
  virtual const wchar_t* GetSizeControlName() { return L"_MainPanel"; }
  virtual const wchar_t* GetBaseLayoutName() { return L"basemodaldlg.xml"; }
  // Loads the layouts once; false when a part the dialog needs is missing.
  virtual bool InitControls();
  virtual void UninitControls();
  virtual void PlaceDialog(const DlgPoint* position, const DlgSize* size);
  virtual void OnHookEvent(zx::vortal::Control* sender, zx::vortal::EventParam* param);

  // ---- IModalDlgParts ----
  const wchar_t* GetClassName() override { return L"CModalDlg"; }
  zx::vortal::Control* GetRootControl() override { return baseRoot_; }
  zx::vortal::Control* GetResizeGrip() override { return nullptr; }
  zx::vortal::Control* GetTitleControl() override { return title_; }
  zx::vortal::Control* GetCloseButton() override { return close_; }
  zx::vortal::Control* GetSizeControl() override { return sizeControl_; }

  int Result() const { return result_; }
  zx::vortal::Control* Find(const wchar_t* name);  // in the base layout; not referenced, kept by the tree

 protected:
  virtual ~CModalDlg();
  zx::vortal::Control* frame_ = nullptr;        // referenced
  zx::vortal::Control* baseRoot_ = nullptr;     // referenced
  zx::vortal::Control* sizeControl_ = nullptr;  // referenced
  zx::vortal::DialogInfo observed_;  // what the dialog observers are told

 private:
  friend class CModalFrameCtrl;
  static void HookThunk(void* context, zx::vortal::Control* target, zx::vortal::EventParam* param);
  std::wstring content_;
  int result_ = kDlgClose;
  bool ended_ = false;  // the first end of a run wins
  bool loaded_ = false;
  zx::vortal::Control* title_ = nullptr;  // referenced
  zx::vortal::Control* close_ = nullptr;  // referenced
  zx::vortal::NestedLoop* loop_ = nullptr;
  CModalFrameCtrl* controller_ = nullptr;
  CModalDlg* outer_ = nullptr;  // the dialog that ran when this one started
  std::atomic<uint32_t> refs_{1};
};

class CModalMsgBox : public CModalDlg {
 public:
  CModalMsgBox();
  void SetOkText(const wchar_t* text) { okText_ = text ? text : L""; }
  void SetCancelText(const wchar_t* text) { cancelText_ = text ? text : L""; }
  void SetThirdText(const wchar_t* text) { yesText_ = text ? text : L""; }
  virtual int Show(const wchar_t* caption, const wchar_t* text, int style, intptr_t unused, const DlgPoint* position,
                   const DlgSize* size);
  virtual void OnButton(zx::vortal::Control* sender);
  virtual void OnTextSized(zx::vortal::Control* sender, zx::vortal::EventParam* param);
  const wchar_t* GetSizeControlName() override { return L"_DialogSize"; }
  bool InitControls() override;
  void UninitControls() override;
  // Enter answers the focused button, else the default one.
  void OnHookEvent(zx::vortal::Control* sender, zx::vortal::EventParam* param) override;

 protected:
  ~CModalMsgBox() override;

 private:
  static void ButtonThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void TextThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void WrapThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  zx::vortal::Control* buttons_[5] = {};  // ok, cancel, yes, no, yes-to-all; referenced
  zx::vortal::Control* text_ = nullptr;   // referenced
  std::wstring caption_, message_, okText_, cancelText_, yesText_;
  int style_ = 0;
  int lastWidth_ = 0, lastHeight_ = 0;
};

// Results: 1 OK, 2 Cancel, 6 Yes, 7 No (Enter gives the default button's: the
// first shown, the second with style bit 0x100), 8 Escape or the close button
// (and at once when the box cannot be shown).
int ShowMessageBox(void* parent, const wchar_t* caption, const wchar_t* text, int style, intptr_t unused,
                   const DlgPoint* position, const DlgSize* size, const wchar_t* okText, const wchar_t* yesText,
                   const wchar_t* cancelText);

// Whether a dialog of this layer is running (its keys are its own).
bool IsModalDlgRunning();

// The height of the control's text wrapped at `width` layout units, in the
// control's font; at least one line.
int WrappedTextHeight(zx::vortal::Control* control, const std::wstring& text, double width);
