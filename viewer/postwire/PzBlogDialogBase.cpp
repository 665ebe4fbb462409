// The blog dialog base: a top-level window of its own ("BlogLogin") centred
// over the frame and kept on top, a dimming backdrop over the frame, and a
// nested loop that runs until the window closes.
#include <algorithm>

#include "blog/PzBlogDialogs.h"
#include "blog/PzBlogFrame.h"
#include "platform/Dialogs.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Pointer.h"
#include "viewer/VistellePage.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

constexpr uint32_t kBlogWindowStyle = 0x82000000;  // pop-up, clipping its children
constexpr uint32_t kExAppWindow = 0x40000, kExToolWindow = 0x80;
constexpr uint32_t kWmActivate = 6;
constexpr wchar_t kDialogProperty[] = L"DlgBlogLogin";

BlogDialogWatch& Watch() {
  static BlogDialogWatch watch;
  return watch;
}

// Only one blog dialog runs at a time: the loop that ends on its close.
zx::vortal::NestedLoop* g_loop = nullptr;

}  // namespace

void SetBlogDialogWatch(BlogDialogWatch watch) { Watch() = std::move(watch); }

struct CVistelleBlogDlgBase::Binding {
  Ref<Control> control;
  uint32_t event = 0;
  std::function<void(EventParam*)> handler;
};

CVistelleBlogDlgBase::CVistelleBlogDlgBase(const wchar_t* layout, CPzBlogFrame* frame)
    : frame_(frame), host_(frame ? frame->Host() : nullptr), layoutName_(layout ? layout : L"") {}

CVistelleBlogDlgBase::~CVistelleBlogDlgBase() {
  TakeDown();
  if (window_) window_->Destroy();
}

Ref<Control> CVistelleBlogDlgBase::Find(const wchar_t* name) {
  if (!ui_) return {};
  Ref<Control> root = Ref<Control>::Adopt(ui_->Root());
  return Ref<Control>::Adopt(root ? root->Find(name) : nullptr);
}

void CVistelleBlogDlgBase::EventThunk(void* context, Control*, EventParam* param) {
  // Copied: the handler may unbind (and so free) its own binding.
  auto handler = static_cast<Binding*>(context)->handler;
  handler(param);
}

void CVistelleBlogDlgBase::Bind(const wchar_t* name, uint32_t event, std::function<void(EventParam*)> handler) {
  Ref<Control> control = Find(name);
  if (!control) return;
  auto binding = std::make_unique<Binding>();
  binding->control = control;
  binding->event = event;
  binding->handler = std::move(handler);
  control->Bind(event, binding.get(), &CVistelleBlogDlgBase::EventThunk);
  bindings_.push_back(std::move(binding));
}

void CVistelleBlogDlgBase::UnbindAll() {
  for (auto& b : bindings_) b->control->Unbind(b->event, b.get(), &CVistelleBlogDlgBase::EventThunk);
  bindings_.clear();
}

int CVistelleBlogDlgBase::DoModal() {
  g_loop = nullptr;
  Prepare();
  return Run() ? endCode_ : 0;
}

void CVistelleBlogDlgBase::OnCreate() {
  if (!host_) return;
  created_ = true;
  if (zx::vortal::Ui* frameUi = host_->GetFrameLayout()) frameRoot_ = Ref<Control>::Adopt(frameUi->Root());
  if (frameRoot_) {
    Ref<zx::vortal::Ui> backdrop = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(L"basemodaldlg.xml"));
    if (backdrop && frameRoot_->InsertUi(backdrop.get())) backdrop_ = Ref<Control>::Adopt(backdrop->Root());
  }
  ui_ = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(layoutName_.c_str()));
  BindControls();
  Bind(L"dp_MBTitle", zx::vortal::kEvPressQuery, [](EventParam* p) { p->handled = true; });
  // In screen pixels: once the window moves, positions relative to it lag
  // behind. The press is where the window still was; later the pointer's own.
  Bind(L"dp_MBTitle", zx::vortal::kEvLeftDown, [this](EventParam* p) {
    if (!window_) return;
    int w = 0, h = 0;
    window_->GetRect(&dragX_, &dragY_, &w, &h);
    const double scale = window_->Scale();
    downX_ = dragX_ + static_cast<int>(p->x * scale + 0.5);
    downY_ = dragY_ + static_cast<int>(p->y * scale + 0.5);
  });
  Bind(L"dp_MBTitle", zx::vortal::kEvDrag, [this](EventParam*) {
    if (!window_) return;
    zx::vortal::ScreenPoint cursor;
    if (!zx::vortal::GetCursorPos(&cursor)) return;
    window_->Move(dragX_ + cursor.x - downX_, dragY_ + cursor.y - downY_);
  });
}

void CVistelleBlogDlgBase::BindControls() {
  Bind(L"_ButnClose", zx::vortal::kEvClick, [this](EventParam*) {
    endCode_ = kBlogClosed;
    Close();
  });
}

void CVistelleBlogDlgBase::UnbindControls() { UnbindAll(); }

void CVistelleBlogDlgBase::OnDestroy() {
  UnbindControls();
  UnbindAll();
  if (frameRoot_ && backdrop_) frameRoot_->RemoveChild(backdrop_.get());
  backdrop_.Reset();
  frameRoot_.Reset();
}

void CVistelleBlogDlgBase::TakeDown() {
  if (!created_) return;
  created_ = false;
  OnDestroy();
}

int CVistelleBlogDlgBase::Run() {
  if (!host_ || !ui_) return 0;
  zx::vortal::Application* app = host_->GetEngineApp();
  if (!app) return 0;
  int fx = 0, fy = 0, fw = 0, fh = 0;
  if (zx::vortal::Window* frame = host_->GetFrameWindow()) frame->GetRect(&fx, &fy, &fw, &fh);
  const int width = static_cast<int>(ui_->LayoutWidth()), height = static_cast<int>(ui_->LayoutHeight());
  const int left = std::max(0, fx + (fw - width) / 2), top = std::max(0, fy + (fh - height) / 2);
  // Owned by the frame: the window manager keeps it above the frame it
  // dims, whichever of the two the person or a message box activates.
  window_ = Ref<zx::vortal::Window>::Adopt(zx::vortal::Window::Create(app, 0, kBlogWindowStyle, L"BlogLogin", left,
                                                                      top, width, height, host_->GetFrameWindow()));
  if (!window_) return 0;
  window_->AttachUi(ui_.get());
  window_->SetExStyle((window_->ExStyle() & ~kExAppWindow) | kExToolWindow);
  window_->SetZOrder(zx::vortal::kZTopmost);
  window_->Show(zx::vortal::kShowNormal);
  // Typed answers go to the dialog as soon as it shows, not to the frame.
  window_->Activate();
  window_->SetProperty(kDialogProperty, reinterpret_cast<intptr_t>(this));
  window_->SetMessageCallback(&CVistelleBlogDlgBase::WindowThunk, this);

  loop_ = Ref<zx::vortal::NestedLoop>::Adopt(app->CreateNestedLoop());
  g_loop = loop_.get();
  OnShown();
  if (Watch().opened) Watch().opened(layoutName_, window_.get());
  if (g_loop == loop_.get()) loop_->Run();
  g_loop = nullptr;
  loop_.Reset();
  TakeDown();
  if (Watch().ended) Watch().ended(layoutName_, endCode_);
  return 1;
}

intptr_t CVistelleBlogDlgBase::WindowThunk(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                                           intptr_t lParam, bool* handled) {
  auto* self = reinterpret_cast<CVistelleBlogDlgBase*>(zx::GetWindowProperty(hwnd, kDialogProperty));
  if (!self || self != context) return -1;
  intptr_t result = 0;
  if (message == kWmActivate) {
    const bool inactive = (wParam & 0xFFFF) == 0 || (wParam >> 16) != 0;
    // Our own message box over the dialog takes the keyboard for a moment:
    // sent to the bottom then, the dialog would sink with the box behind
    // whatever else is on the screen.
    if (!(inactive && self->messageShown_))
      self->window_->SetZOrder(inactive ? zx::vortal::kZBottom : zx::vortal::kZTopmost);
    *handled = self->OnMessage(message, wParam, lParam, &result);
    return result;
  }
  if (message == zx::WM_CLOSE || (message == zx::vortal::WM_KEYDOWN && wParam == zx::vortal::VK_ESCAPE)) {
    *handled = true;
    self->TakeDown();
    Ref<zx::vortal::Window> window = self->window_;
    window->SetMessageCallback(nullptr, nullptr);
    zx::RemoveWindowProperty(hwnd, kDialogProperty);
    window->Show(zx::vortal::kShowHide);
    window->Destroy();
    // The keys go back to the frame the dialog stood over.
    if (zx::vortal::Window* frame = self->host_ ? self->host_->GetFrameWindow() : nullptr) frame->Activate();
    if (g_loop) g_loop->End();
    g_loop = nullptr;
    return 1;
  }
  *handled = self->OnMessage(message, wParam, lParam, &result);
  return result;
}

void CVistelleBlogDlgBase::Close() {
  if (window_ && zx::IsWindow(window_->Handle())) zx::SendMessage(window_->Handle(), zx::WM_CLOSE, 0, 0);
}

void CVistelleBlogDlgBase::ShowMessage(const wchar_t* text, const wchar_t* caption) {
  const bool shown = window_ && zx::IsWindow(window_->Handle());
  if (shown) window_->SetZOrder(zx::vortal::kZNotTopmost);
  zx::MessageBoxRequest request;
  // Over the dialog, which waits under it and takes the keys back when it
  // goes (Escape then closes the dialog); over the frame while there is none.
  request.owner = shown ? window_->Handle() : host_ ? host_->GetFrameHwnd() : nullptr;
  request.text = text ? text : L"";
  request.caption = caption ? caption : L"";
  messageShown_ = true;
  zx::ShowMessageBox(request);
  messageShown_ = false;
  if (window_ && zx::IsWindow(window_->Handle())) window_->SetZOrder(zx::vortal::kZTopmost);
}

std::wstring CVistelleBlogDlgBase::Text(const char* id, const wchar_t* fallback) const {
  wchar_t text[260] = {};
  if (host_) host_->GetText(id, text, 260, nullptr);
  return text[0] ? text : fallback;
}

void CVistelleBlogDlgBase::ShowMessage(const char* textId, const wchar_t* text, const char* captionId,
                                       const wchar_t* caption) {
  ShowMessage(Text(textId, text).c_str(), Text(captionId, caption).c_str());
}
