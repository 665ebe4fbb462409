// The page object: its slots, the hand-over of rendered pictures, the tip
// timer and the save prompt. The views, faces and tools are in PageView.cpp
// and PageTools.cpp.
#include "page/LustraPlugIn.h"

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "uilayer/ModalDlg.h"
#include "uilayer/SettingsIni.h"
#include "util/PZ4StrTool.h"
#include "util/Pz4ImgFunc.h"

namespace {

// Atomic, so that threads can read it without a lock. Reading it takes no reference on the host.
std::atomic<IVistelleHost*> g_host{nullptr};

}  // namespace

IVistelleHost* GetPlugHost() { return g_host.load(); }
void SetPlugHost(IVistelleHost* host) { g_host.store(host); }

// The shared layer's dialogs reach the viewer's frame and layouts through the host.
class CLustraPlugIn::HostUiBridge : public IUiLayerHost {
 public:
  // Asks for the host on each call instead of keeping it, so it follows SetPlugHost and copes with
  // no host being set.
  zx::vortal::Control* GetFrameLayout() override {
    IVistelleHost* host = GetPlugHost();
    zx::vortal::Ui* ui = host ? host->GetFrameLayout() : nullptr;
    return ui ? ui->Root() : nullptr;
  }
  zx::vortal::Ui* LoadLayout(const wchar_t* name) override {
    IVistelleHost* host = GetPlugHost();
    zx::vortal::Ui* ui = host ? host->LoadLayout(name) : nullptr;
    // A layout the host cannot supply is looked for through CFrameUiHost instead.
    return ui ? ui : CFrameUiHost(nullptr).LoadLayout(name);
  }
};

// Records the creating thread as the UI thread, which TakeResult compares with, so the page must
// be created there.
CLustraPlugIn::CLustraPlugIn(IVistelleHost* host) : host_(host), engine_(this), uiThread_(std::this_thread::get_id()) {}

CLustraPlugIn::~CLustraPlugIn() {
  tipTimer_.SetTimerCbk(nullptr);
  // Does nothing if the host has called Terminate already, so the page is left once.
  Terminate();
  // Each tool holds its own reference on its clone, so the seeds can go before the tools.
  for (auto* seed : toolSeeds_) seed->Release();
  toolSeeds_.clear();
  // The engine's worker may still hand over a picture: stop it before the
  // window that carries the pictures goes.
  engine_.Reset();
  // Comes after the engine has stopped: a picture posted after the queue was emptied would not be
  // released.
  DropPendingResults();
  for (auto** c : {&workContent_, &pageContent_, &tipsPanel_, &photoGrid_, &editView_, &originalView_, &openButton_,
                   &undoButton_, &redoButton_, &compareCheck_, &openPanel_, &wrapCheck_, &zoomSlider_,
                   &zoomInButton_, &zoomOutButton_, &actualSizeCheck_, &faceThumbGrid_, &faceListPanel_,
                   &faceDocPanel_, &toolRoot_}) {
    if (*c) (*c)->Release();
    *c = nullptr;
  }
  delete editAdapter_;
  delete originalAdapter_;
  if (faceGrid_) {
    faceGrid_->SetSink(nullptr);
    faceGrid_->Release();
  }
  // The tools unbind their events as they are destroyed; they can do so this late because they
  // hold their own references on the controls.
  for (auto* tool : tools_) tool->Release();
  if (result_) result_->Release();
  if (source_) source_->Release();
}

// ---- Texts ----

int CLustraPlugIn::GetText(const char* id, wchar_t* buffer, int size, int) {
  if (!host_) return 1;
  return host_->GetText(id, buffer, size, nullptr);
}

// The buffer starts zeroed, so the text is empty without a host. The last place is set to 0 again
// to end a text that fills all 260 characters.
std::wstring CLustraPlugIn::HostText(const char* id) {
  wchar_t buffer[260] = {};
  if (host_) host_->GetText(id, buffer, 260, nullptr);
  buffer[259] = 0;
  return buffer;
}

// The text is kept in a member because the caller gets a bare pointer to it. An empty text is
// asked for again on the next call.
const wchar_t* CLustraPlugIn::GetDisplayName() {
  if (displayName_.empty() && host_) displayName_ = HostText("IDD_PLUGIN_NAME_FACE");
  return displayName_.c_str();
}

const wchar_t* CLustraPlugIn::GetDescription() {
  if (description_.empty() && host_) description_ = HostText("IDD_PLUGIN_DESC_FACE");
  return description_.c_str();
}

int CLustraPlugIn::GetShareCategory(std::wstring* catalogue, std::wstring*) {
  if (catalogue) *catalogue = L"明星脸";
  return 1;
}

int CLustraPlugIn::QueryPanel(int, const char* panelName, int* out) {
  if (!panelName) return 0;
  if (CPZ4StrTool::EqualI(panelName, "_panel_edit") || CPZ4StrTool::EqualI(panelName, "_panel_content")) {
    if (out) *out = 1;
    return 1;
  }
  return 0;
}

const wchar_t* CLustraPlugIn::GetLinkUrl(int, const char* controlName, int*) {
  // The member is reused, so a pointer returned earlier does not survive the next call.
  linkUrl_.clear();
  if (controlName && CPZ4StrTool::EqualI(controlName, "_btn_helpeffect")) {
    wchar_t buffer[260] = {};
    GetSettingsIni()->ReadString(L"Visagio", L"homehelp", L"", buffer, 260);
    buffer[259] = 0;
    linkUrl_ = buffer;
  }
  return linkUrl_.c_str();
}

// ---- Entering, leaving, pictures ----

int CLustraPlugIn::Terminate() {
  if (terminated_) return 0;
  // Set before LeavePage so that a nested call returns at once.
  terminated_ = 1;
  LeavePage();
  return 0;
}

int CLustraPlugIn::Enter() {
  BuildPage();
  return 1;
}

// Without a host SavePrompt answers 1, yet the result here is still 0.
int CLustraPlugIn::QueryClose() { return SavePrompt() && host_ ? 1 : 0; }

// Leaves the page without asking; the question about saving belongs to QueryClose.
int CLustraPlugIn::Close() {
  if (!host_) return 0;
  LeavePage();
  return 1;
}

int CLustraPlugIn::OpenPicture() {
  // Returns 1 even when there is nothing to open, so the result does not tell whether a picture
  // was loaded.
  if (!host_) return 1;
  const wchar_t* path = host_->GetCurrentPicturePath();
  if (!path || !*path) return 1;
  std::wstring file = path;  // the host may change its text while the picture opens
  if (zx::vortal::Control* root = host_->GetWorkArea()) {
    ShowControlByName(root, "_panel_photoviewer1", 1);
    ShowControlByName(root, "_htpagecommand", 1);
    ShowControlByName(root, "_panel_toolbar", 1);
  }
  if (openPanel_) openPanel_->Hide();
  if (undoButton_) undoButton_->Enable(true);
  if (redoButton_) redoButton_->Enable(false);
  OpenPictureFile(file.c_str());
  return 1;
}

// The caller receives a copy and has to release it. Before the first render this is a copy of the
// source picture, and null if there is none.
IPzDib* CLustraPlugIn::GetResultDib() {
  IPzDib* shown = result_ ? result_ : source_;
  return shown ? CPz4ImgFunc::CopyPzDib(shown) : nullptr;
}

int CLustraPlugIn::OnFrameMessage(zx::Hwnd, uint32_t message, uintptr_t, intptr_t, intptr_t* handled) {
  constexpr uint32_t kWmClose = 16;
  // While the save prompt is open, a close message is marked as handled, so the frame does not go
  // away beneath it.
  if (host_ && message == kWmClose && savePromptOpen_ && handled) *handled = 1;
  return 0;
}

// ---- Save prompt ----

int CLustraPlugIn::SavePrompt() {
  const wchar_t* path = host_ ? host_->GetCurrentPicturePath() : nullptr;
  // The result 1 lets leaving go on and 0 keeps the page. With no picture or no tool switched on,
  // there is nothing to ask about.
  if (!path || !*path || AllToolsOff()) return 1;
  std::wstring title = HostText("IDD_MSGBOX_SAVE_TITLE");
  std::wstring message = HostText("IDD_MSGBOX_SAVE_INFO");
  HostUiBridge bridge;
  IUiLayerHost* previous = GetUiLayerHost();
  SetUiLayerHost(&bridge);
  // OnFrameMessage reads this flag while Show is running, so it has to enclose the call.
  savePromptOpen_ = 1;
  DlgSize size{415, 150};
  auto* box = new CModalMsgBox();
  const int answer = box->Show(title.c_str(), message.c_str(), 0x43, 0, nullptr, &size);
  box->Release();
  savePromptOpen_ = 0;
  // The bridge lives on this stack frame, so the earlier host must be back in place before any
  // return below.
  SetUiLayerHost(previous);
  switch (answer) {
    case kDlgYes: {
      // Leaving goes on only once the make-up is saved: a cancelled or
      // failed save (the host tells why) keeps the page as it was.
      IPzDib* shown = result_ ? result_ : source_;
      return host_ && shown && host_->SavePictureAs(shown) ? 1 : 0;
    }
    case kDlgNo:
      return 1;
    // Escape and the close button keep the make-up as Cancel does: nothing
    // is dropped unasked (Enter presses the default button, Yes).
    case kDlgCancel:
    case kDlgClose:
    case kDlgOk:
      return 0;
    default:
      return 1;
  }
}

// ---- Hand-over from the engine ----

void CLustraPlugIn::SetResultDib(IPzDib* dib) {
  if (!dib) return;
  IPzDib* copy = CPz4ImgFunc::CopyPzDib(dib);
  if (!copy) return;
  ++stats_.renders;
  // The message carries the ownership of the copy: TakeResult keeps it, or DropPendingResults
  // releases it. Posting does not wait, so the engine can go on while the UI thread catches up.
  Thread_PostMessage(kMsgResultReady, 0, reinterpret_cast<LPARAM>(copy));
}

bool CLustraPlugIn::HostPresent() { return GetPlugHost() != nullptr; }

void CLustraPlugIn::BeginWait() {
  if (zx::vortal::Window* w = host_ ? host_->GetFrameWindow() : nullptr) w->SetCursor(zx::vortal::kCursorWait);
}

void CLustraPlugIn::EndWait() {
  if (zx::vortal::Window* w = host_ ? host_->GetFrameWindow() : nullptr) w->SetCursor(zx::vortal::kCursorArrow);
}

// Takes over the caller's reference without adding one, and releases the picture shown so far.
void CLustraPlugIn::TakeResult(IPzDib* dib) {
  if (std::this_thread::get_id() != uiThread_) ++stats_.resultsOffThread;
  if (result_) result_->Release();
  result_ = dib;
  ++stats_.resultsTaken;
}

void CLustraPlugIn::DropPendingResults() {
  HWND window = GetMsgWindow4Thread();
  if (!window) return;
  zx::Msg m;
  // The equal lower and upper bounds take out result messages only; other messages stay in the
  // queue.
  while (zx::PeekMessage(&m, window, kMsgResultReady, kMsgResultReady, zx::PM_REMOVE))
    if (auto* dib = reinterpret_cast<IPzDib*>(m.lParam)) dib->Release();
}

LRESULT CLustraPlugIn::OnMsgWndMessage(HWND, uint32_t message, WPARAM, LPARAM lParam, BOOL*) {
  if (message == kMsgResultReady) {
    stats_.lastMessage = message;
    TakeResult(reinterpret_cast<IPzDib*>(lParam));
    // Has to follow TakeResult, or the views would be refreshed with the previous picture.
    RefreshViews();
  } else if (message == kMsgFacesFound) {
    stats_.lastMessage = message;
    ApplyDefaults();
  }
  return 0;
}

void CLustraPlugIn::OnTimer(uint32_t timerId) {
  // Testing for 0 first keeps a zero id from matching a timer whose own id is 0.
  if (timerId == 0 || timerId != tipTimer_.GetTimerID()) return;
  // Stopped on its first tick, so one start hides the tips once.
  tipTimer_.Stop();
  if (tipsPanel_) tipsPanel_->Hide();
}
