/*
 * Keeps a grid item in step with the cell control that shows it, and offers helpers that reach a
 * control's children by name. Attaching takes a reference and subscribes to notifications; content
 * goes into the picture and text children, and the item's flags decide which overlay children are
 * visible. Detaching undoes all of this. The free functions also start animations and turn control
 * geometry into rectangles for hit tests.
 */
#include "uilayer/TemplGridItem.h"

#include <cmath>

#include "platform/vortal/Window.h"
#include "uilayer/ImgThumb.h"
#include "util/PzDbg.h"

using zx::vortal::Control;
using zx::vortal::EventParam;
using zx::vortal::Ref;

namespace {

// The result of Find is adopted, so its reference goes when the Ref does. A null container or name
// gives an empty Ref, which callers test before use.
Ref<Control> Child(Control* container, const wchar_t* name) {
  if (!container || !name) return nullptr;
  return Ref<Control>::Adopt(container->Find(name));
}

}  // namespace

IPz4TemplGridItem::IPz4TemplGridItem() { PZDBG::IncreasePair(L"IPz4TemplGridItem::IPz4TemplGridItem"); }

IPz4TemplGridItem::~IPz4TemplGridItem() {
  if (control_) DetachControl(control_);
  PZDBG::DecreasePair(L"IPz4TemplGridItem::IPz4TemplGridItem");
}

HRESULT IPz4TemplGridItem::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IPz4TemplGridItem) {
    *object = static_cast<IPz4TemplGridItem*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t IPz4TemplGridItem::AddRef() { return ++refs_; }

uint32_t IPz4TemplGridItem::Release() {
  // The count is copied first, because refs_ is gone once the object deletes itself.
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

void IPz4TemplGridItem::SetFlag(uint32_t flag, bool on) {
  if (on) flags_ |= flag;
  else flags_ &= ~flag;
}

void IPz4TemplGridItem::NotifyThunk(void* context, Control* sender, EventParam* param) {
  static_cast<IPz4TemplGridItem*>(context)->OnControlNotify(sender, param);
}

// Attaching the same control again changes nothing, so neither the reference nor the binding is
// doubled. A different control replaces the old one, and null just detaches.
void IPz4TemplGridItem::AttachControl(Control* control) {
  if (control == control_) return;
  if (control_) DetachControl(control_);
  if (!control) return;
  control->AddRef();
  control_ = control;
  control_->Bind(zx::vortal::kEvNotify, this, NotifyThunk);
}

void IPz4TemplGridItem::DetachControl(Control* control) {
  if (!control_) return;
  Control* c = control_;
  // Hover is cleared while control_ is still set: UpdateVisuals returns early without it, and the
  // overlay would stay visible.
  SetFlag(kItemHover, false);
  UpdateVisuals();
  ClearContent(c);
  c->Unbind(zx::vortal::kEvNotify, this, NotifyThunk);
  control_ = nullptr;
  c->Release();
}

void IPz4TemplGridItem::UpdateContent(Control* control) {
  Ref<Control> image = Child(control, GetImageChildName());
  Ref<Control> text = Child(control, GetTextChildName());
  // The picture is set only when the cell has both children; the text needs just its own.
  if (image && text) {
    if (IPz4ImgThumb* picture = GetPicture()) {
      Ref<zx::vortal::Image> img = Ref<zx::vortal::Image>::Adopt(MakeEngineImage(picture));
      image->SetImage(img.get());
      picture->Release();
    }
  }
  if (text) text->SetText(GetText().c_str());
}

void IPz4TemplGridItem::ClearContent(Control* control) {
  if (Ref<Control> image = Child(control, GetImageChildName())) image->SetImage(nullptr);
  if (Ref<Control> text = Child(control, GetTextChildName())) text->SetText(L"");
  UpdateVisuals();
}

void IPz4TemplGridItem::UpdateVisuals() {
  if (!control_) return;
  ShowChildByName(control_, L"_roll", (flags_ & kItemHover) != 0);
  ShowChildByName(control_, L"_push", (flags_ & kItemPressed) != 0);
}

void IPz4TemplGridItem::OnControlNotify(Control* sender, EventParam* param) {
  if (sender != control_ || !param || param->code != zx::vortal::kNotifyHover) return;
  bool hovered = sender->IsPointerOver();
  SetFlag(kItemHover, hovered);
  UpdateVisuals();
  OnHoverChanged(hovered ? 1 : 0);
}

// ---- Control helpers ----

void ShowChildByName(Control* container, const wchar_t* name, int show) {
  if (Ref<Control> c = Child(container, name)) c->SetVisible(show != 0);
}

void SetChildCheckByName(Control* container, const wchar_t* name, int checked) {
  if (Ref<Control> c = Child(container, name)) c->SetChecked(checked != 0);
}

void EnableControlByName(Control* container, const char* name, int32_t enable) {
  if (!container || !name) return;
  std::wstring wide;
  // The cast keeps bytes above 0x7F positive: 0xE9 becomes U+00E9 instead of a sign-extended
  // value.
  for (const char* p = name; *p; ++p) wide.push_back(static_cast<unsigned char>(*p));
  if (Ref<Control> c = Child(container, wide.c_str())) c->Enable(enable != 0);
}

void PlayNamedAnimation(zx::vortal::Application* resources, Control* control, const wchar_t* name, double value,
                        void* context, zx::vortal::EventCallback callback) {
  if (!resources || !name) return;
  Ref<zx::vortal::Animation> resource = Ref<zx::vortal::Animation>::Adopt(resources->FindAnimation(name));
  if (!resource) return;
  Ref<zx::vortal::Animation> instance = Ref<zx::vortal::Animation>::Adopt(resource->Instance());
  if (!instance) return;
  if (context && callback) {
    if (Ref<zx::vortal::AnimationTrack> track = Ref<zx::vortal::AnimationTrack>::Adopt(instance->Track(control))) {
      if (value != 0) track->SetValues(value);
      // Bound before Start, so that the end of even a very short animation reaches the callback.
      track->Bind(zx::vortal::kEvAnimationEnded, context, callback);
    }
  }
  if (control) instance->Start(control);
}

void GetControlRect(Control* control, ControlRect* rect) {
  *rect = ControlRect{};
  if (!control) return;
  double l = control->Left(), t = control->Top();
  rect->left = l;
  rect->top = t;
  rect->right = l + control->Width();
  rect->bottom = t + control->Height();
}

void GetControlWindowRect(Control* control, ControlPixelRect* rect) {
  *rect = ControlPixelRect{};
  if (!control) return;
  double x, y, w, h;
  control->WindowRect(&x, &y, &w, &h);
  double scale = 1;
  if (Ref<zx::vortal::Window> win = Ref<zx::vortal::Window>::Adopt(control->GetWindow())) scale = win->Scale();
  // Rounds halves up, with a small allowance for values just under a half: 10.4999995 becomes 11.
  auto round = [](double v) { return static_cast<int32_t>(std::floor(v + 0.000001 + 0.5)); };
  rect->left = round(x * scale);
  rect->top = round(y * scale);
  // The size is rounded on its own, so it does not vary with the position: x 10.4 and width 20.4
  // at scale 1 give 10 and 30, though the far edge lies at 30.8.
  rect->right = rect->left + round(w * scale);
  rect->bottom = rect->top + round(h * scale);
}

int HitTestControl(int32_t x, int32_t y, Control* control) {
  if (!control) return 0;
  ControlPixelRect r;
  GetControlWindowRect(control, &r);
  // Right and bottom are exclusive: a control from 10 to 30 is hit at 10 through 29, so neighbours
  // do not both claim a shared edge.
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom ? 1 : 0;
}
