/*
 * Provides three pieces of a frame's interface: a yes/no tip, a list of event bindings and a timed
 * sequence of animation frames. The tip's Create puts its panel into the frame and registers with
 * the engine; clicks, keys and button releases then come back through static thunks and end in a
 * code given to the sink. Destroy must undo that registration before the tip goes. The binder gets
 * its list from FillBindings on each Attach and drops it on Detach, while the animation reads its
 * frames on first request.
 */
#include "edit/UiBlocks.h"

#include <algorithm>
#include <cstring>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "uilayer/ImgThumb.h"
#include "uilayer/TemplGridItem.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzPath.h"
#include "viewer/VistellePage.h"

using zx::vortal::EventParam;
using zx::vortal::Ref;
using VControl = zx::vortal::Control;

// ---- Tip ----

CVistelleTipPopup::CVistelleTipPopup(IVistelleHost* host, IVistelleTipSink* sink) : sink_(sink), host_(host) {}

// The engine and the buttons hold this object's address, so the registrations must be withdrawn
// before the memory goes.
CVistelleTipPopup::~CVistelleTipPopup() {
  if (observing_ || panel_) Destroy();
}

HRESULT CVistelleTipPopup::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CVistelleTipPopup::AddRef() { return ++refs_; }

uint32_t CVistelleTipPopup::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// May be called again with another layout: the old panel is removed first. If loading or inserting
// fails, panel_ stays empty, the lookups below find nothing and Show has no effect.
int CVistelleTipPopup::Create(const wchar_t* layoutName) {
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  if (!layout) return 0;
  Ref<VControl> frame = Ref<VControl>::Adopt(layout->Root());
  if (panel_ && frame) frame->RemoveChild(panel_.get());
  panel_.Reset();
  Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(host_->LoadLayout(layoutName));
  if (ui && frame && frame->InsertUi(ui.get())) panel_ = Ref<VControl>::Adopt(ui->Root());
  // Each tip's controls are its own: another tip's panel in the same frame
  // holds controls of the same names.
  auto find = [&](const wchar_t* name) { return Ref<VControl>::Adopt(panel_ ? panel_->Find(name) : nullptr); };
  // The references held here keep the old buttons alive after their panel has left the frame, so
  // they can still be unbound before the members are replaced.
  if (yes_) yes_->Unbind(zx::vortal::kEvClick, this, &CVistelleTipPopup::ButtonThunk);
  if (no_) no_->Unbind(zx::vortal::kEvClick, this, &CVistelleTipPopup::ButtonThunk);
  text_ = find(L"txt_Dialog");
  root_ = find(L"_roottip");
  yes_ = find(L"butn_Y");
  no_ = find(L"butn_N");
  if (yes_) yes_->Bind(zx::vortal::kEvClick, this, &CVistelleTipPopup::ButtonThunk);
  if (no_) no_->Bind(zx::vortal::kEvClick, this, &CVistelleTipPopup::ButtonThunk);
  // Registered once however often Create runs; a second registration would answer each key twice.
  if (!observing_) {
    if (zx::vortal::Application* app = host_->GetEngineApp()) {
      app->AddMessageObserver(&CVistelleTipPopup::ObserverThunk, this);
      app->AddHook(&CVistelleTipPopup::KeyHookThunk, this);
      observing_ = true;
    }
  }
  return 1;
}

int CVistelleTipPopup::Destroy() {
  if (observing_) {
    if (zx::vortal::Application* app = host_ ? host_->GetEngineApp() : nullptr) {
      app->RemoveMessageObserver(&CVistelleTipPopup::ObserverThunk, this);
      app->RemoveHook(&CVistelleTipPopup::KeyHookThunk, this);
    }
    observing_ = false;
  }
  if (yes_) yes_->Unbind(zx::vortal::kEvClick, this, &CVistelleTipPopup::ButtonThunk);
  if (no_) no_->Unbind(zx::vortal::kEvClick, this, &CVistelleTipPopup::ButtonThunk);
  zx::vortal::Ui* layout = host_ ? host_->GetFrameLayout() : nullptr;
  if (!layout) return 0;
  Ref<VControl> frame = Ref<VControl>::Adopt(layout->Root());
  if (panel_ && frame) frame->RemoveChild(panel_.get());
  panel_.Reset();
  return 1;
}

void CVistelleTipPopup::Show(int show) {
  if (!panel_) return;
  panel_->SetVisible(show != 0);
  // The keyboard answers a shown tip: its Yes takes the focus.
  keyChoice_ = 1;
  if (show && yes_) yes_->SetFocus();
}

bool CVistelleTipPopup::IsShown() const { return panel_ && panel_->IsVisible(); }

void CVistelleTipPopup::SetText(const wchar_t* text) {
  if (text_) text_->SetText(text ? text : L"");
}

// Places the tip above the point, with the point at four fifths of its width, and never left of or
// above the frame's origin. For a tip 200 wide and 50 high, the point 300, 120 gives left 140 and
// top 70.
int CVistelleTipPopup::MoveTo(double x, double y) {
  if (!root_) return 0;
  root_->SetLeft(std::max(0.0, x - 0.8 * root_->Width()));
  root_->SetTop(std::max(0.0, y - root_->Height()));
  return 1;
}

int CVistelleTipPopup::MoveBelow(double x, double bottom, double frameWidth) {
  if (!root_) return 0;
  double left = x - 0.8 * root_->Width();
  // With x 390, a tip 200 wide and a frame of 400, the left edge moves from 230 to 200. The limit
  // at zero comes afterwards, so a tip wider than the frame starts at its left edge.
  if (frameWidth > 0) left = std::min(left, frameWidth - root_->Width());
  root_->SetLeft(std::max(0.0, left));
  root_->SetTop(std::max(0.0, bottom));
  return 1;
}

void CVistelleTipPopup::ButtonThunk(void* context, VControl* sender, EventParam*) {
  auto* self = static_cast<CVistelleTipPopup*>(context);
  if (sender == self->yes_.get()) self->Answer(1);
  else if (sender == self->no_.get()) self->Answer(2);
}

// The sink hears 1 for Yes or 2 for No while the tip is still visible; hiding follows.
void CVistelleTipPopup::Answer(int code) {
  if (sink_) sink_->OnTipResult(code);
  Show(0);
}

void CVistelleTipPopup::KeyHookThunk(void* context, VControl*, EventParam* param) {
  static_cast<CVistelleTipPopup*>(context)->OnKey(param);
}

void CVistelleTipPopup::OnKey(EventParam* param) {
  using namespace zx::vortal;
  if (!param || param->id != kEvKeyDown || !IsShown() || !root_) return;
  // Key combinations with Control or Alt pass through to the rest of the frame.
  if (param->modifiers & (kModControl | kModAlt)) return;
  Application* app = host_ ? host_->GetEngineApp() : nullptr;
  Ref<VControl> focus = Ref<VControl>::Adopt(app ? app->Focus() : nullptr);
  // The page under the tip may keep the engine's focus for itself: the tip
  // keeps its own account of the button the keyboard is on.
  if (focus && focus.get() == yes_.get()) keyChoice_ = 1;
  if (focus && focus.get() == no_.get()) keyChoice_ = 2;
  // Handled keys are marked so that the frame under the tip does not act on them too. Escape
  // answers as No, and Enter gives the button last recorded in keyChoice_, which is Yes after each
  // Show.
  switch (param->keyCode) {
    case 9:  // Tab goes between the tip's two buttons, not the frame's under it
      keyChoice_ = keyChoice_ == 1 ? 2 : 1;
      if (VControl* button = (keyChoice_ == 1 ? yes_ : no_).get()) button->SetFocus();
      param->handled = true;
      break;
    case 27:
      param->handled = true;
      Answer(2);
      break;
    case 13:
      param->handled = true;
      Answer(keyChoice_);
      break;
    default:
      break;
  }
}

void CVistelleTipPopup::ObserverThunk(void* context, zx::Hwnd, uint32_t message, uintptr_t, intptr_t lParam) {
  static_cast<CVistelleTipPopup*>(context)->OnAppMessage(message, lParam);
}

void CVistelleTipPopup::OnAppMessage(uint32_t message, intptr_t lParam) {
  if (message != zx::vortal::WM_LBUTTONUP) return;
  // A release on the tip itself is left to its own controls. Outside it the tip hides first, and
  // the sink then hears 3, a code apart from both buttons.
  if (HitTestControl(zx::vortal::PointParamX(lParam), zx::vortal::PointParamY(lParam), root_.get())) return;
  Show(0);
  if (sink_) sink_->OnTipResult(3);
}

// ---- Event binder ----

CPzEventBinder::~CPzEventBinder() { CPzEventBinder::Detach(); }

void CPzEventBinder::AddBinding(const char* name, uint32_t event, void* context, zx::vortal::EventCallback callback) {
  Binding b;
  if (name) std::strncpy(b.name, name, sizeof b.name - 1);
  b.event = event;
  b.context = context;
  b.callback = callback;
  bindings_.push_back(std::move(b));
}

void CPzEventBinder::AddBinding(VControl* control, uint32_t event, void* context, zx::vortal::EventCallback callback) {
  Binding b;
  if (control) {
    // Adopt takes over a reference without adding one, so the caller's control needs its own
    // AddRef first.
    control->AddRef();
    b.control = Ref<VControl>::Adopt(control);
  }
  b.event = event;
  b.context = context;
  b.callback = callback;
  bindings_.push_back(std::move(b));
}

namespace {
std::wstring Widen(const char* name) {
  std::wstring wide;
  // Each byte becomes one wide character; the unsigned cast keeps bytes above 127 from turning
  // into negative values.
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  return wide;
}
}  // namespace

void CPzEventBinder::Attach(VControl* container) {
  // Detaching also empties the list, so only what FillBindings adds afterwards is bound here;
  // bindings added before this call are lost.
  Detach();
  FillBindings();
  if (!container) return;
  container->AddRef();
  container_ = Ref<VControl>::Adopt(container);
  for (Binding& b : bindings_) {
    // The control found is kept in the binding, so Detach unbinds the same object even if the name
    // would lead elsewhere by then.
    if (!b.control && b.name[0]) b.control = Ref<VControl>::Adopt(container->Find(Widen(b.name)));
    if (b.control) b.control->Bind(b.event, b.context, b.callback);
  }
}

void CPzEventBinder::Detach() {
  for (Binding& b : bindings_) {
    Ref<VControl> control = b.control;
    if (!control && container_ && b.name[0]) control = Ref<VControl>::Adopt(container_->Find(Widen(b.name)));
    if (control) control->Unbind(b.event, b.context, b.callback);
  }
  bindings_.clear();
  container_.Reset();
}

// ---- Loading animation ----

CPzLoadingAnim::CPzLoadingAnim(const wchar_t* path) : path_(path ? path : L"UI/loading.psd") {
  timer_.SetTimerCbk(this);
}

CPzLoadingAnim::~CPzLoadingAnim() {
  // The timer must forget this object before the frames and the object itself go away.
  timer_.SetTimerCbk(nullptr);
  for (auto& [n, frame] : frames_) frame->Release();
}

void CPzLoadingAnim::OnTimer(uint32_t) {
  // The sink decides on every tick whether the animation goes on; a false answer stops the timer.
  if (sink_ && !sink_->OnLoadingTick()) Stop();
}

int CPzLoadingAnim::Start(uint32_t intervalMs) {
  interval_ = intervalMs ? intervalMs : 80;
  return timer_.Start(interval_, 0, nullptr);
}

void CPzLoadingAnim::Stop() { timer_.Stop(); }

IPz4ImgThumb* CPzLoadingAnim::GetFrame(int n) {
  if (!loaded_) {
    // Set before reading, so a file that cannot be read is tried only once and later calls return
    // null.
    loaded_ = true;
    std::wstring full = path_;
    CPzPath::BuildExePath(full);
    std::vector<IPz4LayerBits*> layers;
    dhl::CreatePzLayerBitsFromPsd(full.c_str(), layers);
    // Layer 0 is no frame, so layer 1 becomes frame 0. A layer without usable bits leaves a gap
    // instead of shifting the rest: if layer 2 fails, GetFrame(1) is null and layer 3 is still
    // frame 2.
    for (size_t i = 1; i < layers.size(); ++i) {
      unsigned char* data = nullptr;
      const int size = layers[i] ? CPz4ImgFunc::GetMemDib(layers[i], &data) : 0;
      if (size <= 0 || !data) {
        delete[] data;
        continue;
      }
      auto* frame = new CPz4ImgThumbbase();
      frame->SetData(data, static_cast<uint32_t>(size), kThumbPacked);
      frames_[static_cast<int>(i) - 1] = frame;
    }
    for (IPz4LayerBits* layer : layers)
      if (layer) layer->Release();
  }
  auto it = frames_.find(n);
  // The frame still belongs to this object, with no reference added for the caller; the destructor
  // releases it.
  return it == frames_.end() ? nullptr : it->second;
}
