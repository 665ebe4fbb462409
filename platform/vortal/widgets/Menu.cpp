// Menus: items cloned from the menu's <item>, shown over a window as a
// pop-up, closed by a choice or a press outside.
#include <algorithm>

#include "core/ControlData.h"
#include "core/WindowData.h"
#include "platform/Folders.h"
#include "render/Text.h"

namespace zx::vortal {

using detail::ControlData;

namespace detail {

Control* PopupOf(Control* c) {
  for (; c; c = c->Data()->parent)
    if (c->Data()->popupHost) return c;
  return nullptr;
}

Control* MenuItemOf(Control* c) {
  for (; c; c = c->Data()->parent) {
    Control* p = c->Data()->parent;
    if (c->GetKind() == Kind::Item && p && p->GetKind() == Kind::Menu) return c;
  }
  return nullptr;
}

void MenuNaturalSize(Control* menu, double* w, double* h) {
  ControlData& d = *menu->Data();
  double widest = 0, height = 0;
  for (Control* k : d.children) {
    ControlData& kd = *k->Data();
    if (!kd.visible) continue;
    int tw = 0, th = 0;
    if ((!kd.hasWidth || !kd.hasHeight) && !kd.text.empty()) MeasureControlText(k, nullptr, 1.0, &tw, &th);
    double iw = kd.hasWidth ? kd.width : tw + kd.margin.left + kd.margin.right;
    double ih = kd.hasHeight ? kd.height : th + kd.margin.top + kd.margin.bottom;
    widest = std::max(widest, iw);
    height += ih;
  }
  *w = d.hasWidth ? d.width : widest + d.margin.left + d.margin.right;
  *h = height + d.margin.top + d.margin.bottom;
}

void MenuChosen(Control* item) {
  Ref<Control> keep = Ref<Control>::Share(item);
  Ref<Control> menu = Ref<Control>::Share(PopupOf(item));
  if (menu) menu->MenuClose();
  EventParam p;
  p.id = kEvItemChosen;
  p.object = item;
  p.flag = item->ItemValue();
  Fire(item, p);
}

}  // namespace detail

Control* Control::MenuCreateItem(const wchar_t* name, const wchar_t* text, const wchar_t* tip, const wchar_t* icon,
                                 uint32_t flags) {
  if (d_->kind != Kind::Menu) return nullptr;
  Control* item = d_->itemTemplate ? d_->itemTemplate->Clone() : ControlData::Make(Kind::Item);
  ControlData& d = *item->Data();
  d.name = name ? name : L"";
  d.text = text ? text : L"";
  d.tip = tip ? tip : L"";
  d.itemFlags = flags;
  if (icon && *icon) {
    // The item shows its icon in its "icon" control, when its template has one.
    Ref<Control> slot = Ref<Control>::Adopt(item->Find(L"icon"));
    if (slot) slot->SetImageFile(ToPath(icon));
  }
  return item;
}

bool Control::MenuInsertItem(Control* item, int index) {
  if (d_->kind != Kind::Menu || !item || item->GetKind() != Kind::Item) return false;
  return InsertChild(item, index);
}

bool Control::MenuRemoveItem(Control* item) { return d_->kind == Kind::Menu && RemoveChild(item); }

void Control::MenuDestroy() {
  if (d_->kind != Kind::Menu) return;
  Ref<Control> keep = Ref<Control>::Share(this);
  MenuClose();
  while (!d_->children.empty()) RemoveChild(d_->children.back());
}

void Control::SetItemValue(intptr_t value) { d_->itemValue = value; }
intptr_t Control::ItemValue() const { return d_->itemValue; }
std::wstring Control::ItemTip() const { return d_->tip; }

bool Control::MenuPopup(Control* anchor, double x, double y, int, int) {
  if (d_->kind != Kind::Menu || !anchor) return false;
  Window* win = detail::WindowOf(anchor);
  if (!win || anchor == this || anchor->IsChildOf(this)) return false;
  Ref<Control> keep = Ref<Control>::Share(this);
  MenuClose();
  detail::EnsureLayout(anchor);
  double ox = 0, oy = 0;
  if (Control* p = anchor->Data()->parent) {
    ControlData& pd = *p->Data();
    ox = pd.wx + pd.margin.left;
    oy = pd.wy + pd.margin.top;
  }
  double w, h;
  detail::MenuNaturalSize(this, &w, &h);
  d_->popupX = ox + x;
  d_->popupY = oy + y - h;  // its bottom-left corner at the point
  d_->popupW = w;
  d_->popupH = h;
  d_->popupHost = win;
  AddRef();
  win->Data()->popups.push_back(this);
  detail::Invalidate(this, true);
  detail::EnsureLayout(this);
  return true;
}

void Control::MenuClose() {
  Window* win = d_->popupHost;
  if (!win) return;
  auto& v = win->Data()->popups;
  auto it = std::find(v.begin(), v.end(), this);
  if (it == v.end()) return;
  v.erase(it);
  win->Data()->Forget(this);
  d_->popupHost = nullptr;
  detail::Invalidate(this, true);
  win->Data()->SchedulePaint();
  Release();
}

bool Control::MenuIsOpen() const { return d_->popupHost != nullptr; }

}  // namespace zx::vortal
