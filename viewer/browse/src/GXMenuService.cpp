/*
 * Builds popup menus from engine layouts, shows one menu tree at a time in a host area and reports
 * the outcome to a callback. The service creates menus and items; ShowMenu has the menu load its
 * panel, build its rows and place itself, and rows that report a new text width cause another
 * layout. Pointer and key events reach items and menus through binders and lead to the service's
 * Close, with the chosen item or null. Menus and items count references to each other in cycles,
 * so a tree has to be ended through DestroyMenuTree.
 */
#include "browse/GXMenuService.h"

#include <algorithm>
#include <utility>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"

namespace vt = zx::vortal;
using vt::Control;
using vt::Ref;

namespace Galvista {

namespace {

Ref<Control> Child(Control* panel, const wchar_t* name) {
  return panel ? Ref<Control>::Adopt(panel->Find(name)) : Ref<Control>();
}

double WidthOf(Control* panel, const wchar_t* name) {
  Ref<Control> c = Child(panel, name);
  return c ? c->Width() : 0;
}

// Keeps an object alive across a call that may drop the last outside reference.
template <class T>
struct Hold {
  explicit Hold(T* p) : p(p) { p->AddRef(); }
  ~Hold() { p->Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  T* p;
};

}  // namespace

// ---- Event binder ----

HRESULT CGXMenuEventBinder::QueryInterface(const IID&, void**) { return GX_E_NOINTERFACE; }

// Records exactly what was bound, because Unbind has to pass the same id, context and callback
// again. The reference taken here keeps the control valid until then.
void CGXMenuEventBinder::Add(Control* control, uint32_t id, vt::EventCallback callback) {
  control->AddRef();
  control->Bind(id, owner_, callback);
  bindings_.push_back(Binding{control, owner_, callback, id});
}

// Binding again replaces the old controls, and a null panel just unbinds. The variant must fit the
// owner: the MenuKeys callbacks cast their context to CGXMenu, the others to CGXMenuItem.
void CGXMenuEventBinder::Bind(Control* panel) {
  Unbind();
  panel_ = Ref<Control>::Share(panel);
  if (!panel) return;
  Ref<Control> events = Child(panel, L"dp_Event");
  if (variant_ == Variant::MenuKeys) {
    if (events) {
      Add(events.get(), vt::kEvKey, &CGXMenu::OnKey);
      Add(events.get(), vt::kEvKeyDown, &CGXMenu::OnEscape);
    }
    return;
  }
  if (events) {
    Add(events.get(), vt::kEvNotify, &CGXMenuItem::OnNotify);
    Add(events.get(), vt::kEvLeftDown, &CGXMenuItem::OnPress);
    Add(events.get(), vt::kEvLeftUp, &CGXMenuItem::OnChoose);
    Add(events.get(), vt::kEvPressQuery, &CGXMenuItem::OnPressQuery);
  }
  if (Ref<Control> text = Child(panel, L"txt_text")) Add(text.get(), vt::kEvNotify, &CGXMenuItem::OnMeasure);
}

// The list is moved out first, so a nested call finds it empty and releases nothing twice.
void CGXMenuEventBinder::Unbind() {
  auto bindings = std::move(bindings_);
  bindings_.clear();
  for (const Binding& b : bindings) {
    b.control->Unbind(b.id, b.context, b.callback);
    b.control->Release();
  }
  panel_.Reset();
}

// ---- Item ----

CGXMenuItem::CGXMenuItem(CGXMenuService* service) : service_(service) {
  if (service_) service_->AddRef();
}

CGXMenuItem::~CGXMenuItem() {
  TearDown();
  if (subMenu_) subMenu_->Release();
  if (parent_) parent_->Release();
  if (service_) service_->Release();
}

HRESULT CGXMenuItem::QueryInterface(const IID&, void**) { return GX_E_NOINTERFACE; }

// Returns the size in bytes with the terminator: "Open" gives (4 + 1) * 2 = 10. Null text gives 0
// and leaves out as it was.
int32_t CGXMenuItem::Copy(const char16_t* text, std::u16string* out) {
  if (!text) return 0;
  *out = text;
  return static_cast<int32_t>((out->size() + 1) * sizeof(char16_t));
}

// Sizes restart at zero so that OnMeasure, which ignores an unchanged width, accepts the first
// report. A separator gets no binder and adds height but no width.
void CGXMenuItem::Build() {
  TearDown();
  width_ = height_ = x_ = y_ = 0;
  textWidth_ = iconWidth_ = arrowWidth_ = spacerWidth_ = 0;
  if (!service_) return;
  panel_ = service_->LoadPanel(separator_ ? kGXMenuLineLayout : kGXMenuItemLayout);
  if (!panel_) return;
  if (!separator_) {
    if (!binder_) {
      binder_ = new CGXMenuEventBinder(CGXMenuEventBinder::Variant::Item, this);
      binder_->AddRef();
    }
    // Bound before Measure, since setting the text there can send the width notice at once and
    // OnMeasure must be listening.
    binder_->Bind(panel_.get());
  }
  Measure();
}

void CGXMenuItem::Measure() {
  height_ = panel_->Height();
  if (separator_) return;
  const CGXMenu* menu = parent_;
  if (Ref<Control> icon = Child(panel_.get(), L"icon")) {
    // Decided for the whole menu so that the texts line up: one item with an icon gives the column
    // to the rows without one too. Those clear the image but still count the width.
    if (menu && menu->AnyItem([](const CGXMenuItem& i) { return !i.IsSeparator() && i.HasIcon(); })) {
      icon->Show();
      iconWidth_ = icon->Width();
      const std::u16string& path = enabled_ ? icon_ : disabledIcon_;
      if (path.empty()) icon->SetImage(nullptr);
      else icon->SetImageFile(zx::ToPath(zx::Utf16ToWide(path)));
    } else {
      icon->Hide();
    }
  }
  if (Ref<Control> arrow = Child(panel_.get(), L"lp_ItemArrow")) {
    if (menu && menu->AnyItem([](const CGXMenuItem& i) { return !i.IsSeparator() && i.SubMenu(); })) {
      arrow->Show();
      arrowWidth_ = arrow->Width();
      if (Ref<Control> button = Child(panel_.get(), L"butn_itemarrow"))
        button->SetVisible(subMenu_ && !subMenu_->Items().empty());
    } else {
      arrow->Hide();
    }
  }
  // The engine reports the text's width as soon as the text is laid out, so
  // every other column is known before the text is set.
  spacerWidth_ = WidthOf(panel_.get(), L"pl_l") + WidthOf(panel_.get(), L"pl_r") + WidthOf(panel_.get(), L"pl_m");
  if (Ref<Control> text = Child(panel_.get(), L"txt_text")) {
    text->SetText(zx::Utf16ToWide(text_).c_str());
    if (!enabled_) text->SetTextColor(kGXDisabledTextColor);
  }
}

// Unbinds before the panel is let go and takes an open submenu down with the row.
void CGXMenuItem::TearDown() {
  if (binder_) {
    binder_->Unbind();
    std::exchange(binder_, nullptr)->Release();
  }
  if (subMenu_ && subMenu_->IsShown()) subMenu_->Hide();
  panel_.Reset();
}

void CGXMenuItem::ShowRoll(bool shown) {
  if (Ref<Control> roll = Child(panel_.get(), L"_roll")) roll->SetVisible(shown);
}

void CGXMenuItem::OnNotify(void* context, Control* sender, vt::EventParam* param) {
  auto* item = static_cast<CGXMenuItem*>(context);
  if (param->code != vt::kNotifyHover || !sender->IsPointerOver() || !item->parent_) return;
  Hold<CGXMenuItem> hold(item);
  item->parent_->Highlight(item, true);
}

void CGXMenuItem::OnPress(void* context, Control*, vt::EventParam*) {
  auto* item = static_cast<CGXMenuItem*>(context);
  if (!item->parent_) return;
  Hold<CGXMenuItem> hold(item);
  item->parent_->Highlight(item, true);
}

// A disabled item or one with a submenu can't be chosen, and the menu stays up. Close runs the
// callback, which may destroy the tree, so item and service are held until it returns.
void CGXMenuItem::OnChoose(void* context, Control*, vt::EventParam*) {
  auto* item = static_cast<CGXMenuItem*>(context);
  if (!item->enabled_ || item->subMenu_ || !item->service_) return;
  Hold<CGXMenuItem> hold(item);
  Hold<CGXMenuService> service(item->service_);
  item->service_->Close(item);
}

void CGXMenuItem::OnPressQuery(void*, Control*, vt::EventParam* param) { param->handled = true; }

// The row's width is the text plus the columns Measure stored: text 80, spacers 12, arrow 10 and
// icon 20 give 122.
void CGXMenuItem::OnMeasure(void* context, Control* sender, vt::EventParam* param) {
  auto* item = static_cast<CGXMenuItem*>(context);
  if (param->code != vt::kNotifyWidth) return;
  const double width = sender->Width();
  if (width == item->textWidth_) return;
  item->textWidth_ = width;
  item->width_ = width + item->spacerWidth_ + item->arrowWidth_ + item->iconWidth_;
  if (item->parent_) {
    Hold<CGXMenuItem> hold(item);
    item->parent_->Relayout();
  }
}

// ---- Menu ----

CGXMenu::CGXMenu(CGXMenuService* service, bool root) : root_(root), service_(service) {
  if (service_) service_->AddRef();
}

CGXMenu::~CGXMenu() {
  TearDown();
  for (CGXMenuItem* item : items_) item->Release();
  if (parentItem_) parentItem_->Release();
  if (service_) service_->Release();
}

HRESULT CGXMenu::QueryInterface(const IID&, void**) { return GX_E_NOINTERFACE; }

// current_ is a position in keyOrder_, not in items_: with items A, separator, B, keyOrder_ is {0,
// 2} and current_ 1 means items_[2]. With -1 no row is current and the result is null.
CGXMenuItem* CGXMenu::Current() const {
  if (current_ < 0 || static_cast<size_t>(current_) >= keyOrder_.size()) return nullptr;
  return items_[keyOrder_[static_cast<size_t>(current_)]];
}

bool CGXMenu::AnyItem(bool (*test)(const CGXMenuItem&)) const {
  return std::any_of(items_.begin(), items_.end(), [&](const CGXMenuItem* i) { return test(*i); });
}

// x and y are the wanted top left corner, which Relayout may shift to fit the bounds. Items that
// are not visible are skipped, and separators get a panel but no place in keyOrder_, so arrow keys
// pass over them.
void CGXMenu::Show(double x, double y) {
  if (!service_ || items_.empty()) return;
  TearDown();
  width_ = height_ = 0;
  panel_ = service_->LoadPanel(kGXSubMenuLayout);
  // Found before the rows go in: they hold controls of the same name.
  events_ = Child(panel_.get(), L"dp_Event");
  if (!keys_) {
    keys_ = new CGXMenuEventBinder(CGXMenuEventBinder::Variant::MenuKeys, this);
    keys_->AddRef();
  }
  keys_->Bind(panel_.get());
  for (size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i]->IsVisible()) continue;
    items_[i]->Build();
    if (!items_[i]->IsSeparator()) keyOrder_.push_back(i);
  }
  plugin_ = Child(panel_.get(), L"_plugin");
  if (!plugin_ || !service_->host_) {
    TearDown();
    return;
  }
  for (CGXMenuItem* item : items_)
    if (item->IsVisible() && item->Panel()) plugin_->InsertChild(item->Panel());
  shown_ = true;
  current_ = -1;
  if (events_) events_->SetFocus();
  requestedX_ = x;
  requestedY_ = y;
  // The panel enters the host at 0, 0 and Relayout moves it by differences from these two, so they
  // must start at the same point.
  placedX_ = placedY_ = 0;
  width_ = height_ = 0;
  // The area measures the panel before taking it, which may already report
  // text widths: the layout waits until the panel is in the area.
  service_->host_->AddControl(panel_.get(), 0, 0, 0, 0);
  inArea_ = true;
  service_->AddPanel(panel_.get());
  Relayout();
}

// Submenus close first, then the rows leave the container and the panel leaves the host. It
// returns at once when items_ is empty, so the list has to be intact when Hide is called.
void CGXMenu::Hide() {
  if (!service_ || items_.empty() || !panel_) return;
  Hold<CGXMenu> hold(this);
  for (CGXMenuItem* item : items_) {
    if (!item->IsVisible()) continue;
    if (item->subMenu_ && item->subMenu_->IsShown()) item->subMenu_->Hide();
    if (plugin_ && item->Panel()) plugin_->RemoveChild(item->Panel());
  }
  if (service_->host_) service_->host_->RemoveControl(panel_.get());
  service_->DropPanel(panel_.get());
  shown_ = inArea_ = false;
  current_ = -1;
  // A submenu hands the focus back to its parent, so that the arrow keys work there again.
  if (!root_ && parentItem_ && parentItem_->parent_ && parentItem_->parent_->events_)
    parentItem_->parent_->events_->SetFocus();
  TearDown();
}

// Lets go of panels and bindings but keeps the items, so the same menu can be shown again.
void CGXMenu::TearDown() {
  if (keys_) {
    keys_->Unbind();
    std::exchange(keys_, nullptr)->Release();
  }
  for (CGXMenuItem* item : items_) item->TearDown();
  keyOrder_.clear();
  plugin_.Reset();
  events_.Reset();
  panel_.Reset();
}

// Stacks the visible rows, sizes the panel to them and moves it into the bounds. With top and
// bottom margins of 4 and two rows 20 high, y_ becomes 4 and 24 and the height 48.
void CGXMenu::Relayout() {
  if (!panel_ || !plugin_ || !service_ || !inArea_) return;
  // Setting a size lays out at once, and the notices it sends may measure
  // other items: run again after instead of inside.
  if (relaying_) {
    relayAgain_ = true;
    return;
  }
  Hold<CGXMenu> hold(this);
  relaying_ = true;
  do {
    relayAgain_ = false;
    const vt::Margins m = plugin_->GetMargin();
    double offset = m.top, widest = 0;
    for (CGXMenuItem* item : items_) {
      if (!item->IsVisible()) continue;
      item->x_ = 0;
      item->y_ = offset;
      offset += item->height_;
      widest = std::max(widest, item->width_);
    }
    const double width = m.left + widest + m.right, height = offset + m.bottom;
    if (width == width_ && height == height_) break;
    width_ = width;
    height_ = height;
    for (CGXMenuItem* item : items_) {
      if (!item->IsVisible() || !item->Panel()) continue;
      // Item offsets count from the menu's edge; the engine places children
      // inside the container's margins. Each row spans the menu so that its
      // highlight does.
      item->Panel()->SetLeft(0);
      item->Panel()->SetTop(item->y_ - m.top);
      item->Panel()->SetWidth(widest);
    }
    panel_->SetWidth(width);
    panel_->SetHeight(height);

    GXRect bounds = service_->bounds_;
    // Written as "not greater than zero" so that an empty, reversed or NaN range falls back to the
    // host's own rectangle.
    if (!(bounds.right - bounds.left > 0) || !(bounds.bottom - bounds.top > 0)) {
      bounds = GXRect{};
      if (service_->host_) service_->host_->GetRect(&bounds);
    }
    double x = requestedX_, y = requestedY_;
    // A root menu is pushed left to the bound. A submenu flips to its parent's other side: x 800,
    // parent width 100, own width 150 and right bound 900 give 550, so it ends at 700, where the
    // parent starts.
    if (x + width > bounds.right) {
      const double parentWidth = parentItem_ && parentItem_->parent_ ? parentItem_->parent_->width_ : 0;
      x = root_ ? bounds.right - width : x - parentWidth - width;
    }
    // A submenu that would reach too low ends level with its item instead: y 500, item height 20
    // and menu height 200 give 320, so both end at 520.
    if (y + height > bounds.bottom) {
      const double itemHeight = parentItem_ ? parentItem_->height_ : 0;
      y = root_ ? bounds.bottom - height : y + itemHeight - height;
    }
    // Here continue jumps to the loop's condition, so a rerun asked for meanwhile still happens.
    if (x == placedX_ && y == placedY_) continue;
    if (service_->host_) service_->host_->MoveControl(panel_.get(), x - placedX_, y - placedY_);
    placedX_ = x;
    placedY_ = y;
  } while (relayAgain_ && panel_);
  relaying_ = false;
}

// Closing the submenus of the other rows leaves at most the item's own one open. Pointer events
// pass open as true; key moves pass false, so walking past a row doesn't unfold it.
void CGXMenu::Highlight(CGXMenuItem* item, bool open) {
  Hold<CGXMenu> hold(this);
  item->ShowRoll(true);
  for (CGXMenuItem* other : items_) {
    if (other == item || !other->IsVisible() || other->IsSeparator()) continue;
    other->ShowRoll(false);
    if (other->subMenu_ && other->subMenu_->IsShown()) other->subMenu_->Hide();
  }
  current_ = -1;
  for (size_t k = 0; k < keyOrder_.size(); ++k)
    if (items_[keyOrder_[k]] == item) current_ = static_cast<int>(k);
  if (open && item->subMenu_ && !item->subMenu_->IsShown()) OpenSubMenu(item);
}

void CGXMenu::OpenSubMenu(CGXMenuItem* item) {
  item->subMenu_->Show(placedX_ + width_, placedY_ + item->y_);
}

// Highlight skips the submenu of the item it is given, so this menu is still up afterwards and
// Hide closes it.
void CGXMenu::BackToParent() {
  if (root_ || !parentItem_ || !parentItem_->parent_) return;
  Hold<CGXMenu> hold(this);
  parentItem_->parent_->Highlight(parentItem_, false);
  Hide();
}

// Up and Down wrap around: with three rows, Down from 2 or from no highlight goes to 0, and Up
// from 0 or from no highlight goes to 2.
void CGXMenu::OnKey(void* context, Control*, vt::EventParam* param) {
  auto* menu = static_cast<CGXMenu*>(context);
  if (!menu->shown_) return;
  Hold<CGXMenu> hold(menu);
  const int count = static_cast<int>(menu->keyOrder_.size());
  const int at = menu->current_;
  switch (param->keyCode) {
    case vt::VK_UP:
      if (count) menu->Highlight(menu->items_[menu->keyOrder_[at <= 0 ? count - 1 : at - 1]], false);
      break;
    case vt::VK_DOWN:
      if (count) menu->Highlight(menu->items_[menu->keyOrder_[at < 0 || at >= count - 1 ? 0 : at + 1]], false);
      break;
    case vt::VK_RIGHT:
      if (CGXMenuItem* item = menu->Current(); item && item->subMenu_ && !item->subMenu_->IsShown()) {
        CGXMenu* sub = item->subMenu_;
        menu->OpenSubMenu(item);
        // Show can give up without a panel, so the first row is highlighted only once the submenu
        // is up.
        if (sub->IsShown() && !sub->keyOrder_.empty()) sub->Highlight(sub->items_[sub->keyOrder_[0]], false);
      }
      break;
    case vt::VK_LEFT:
      menu->BackToParent();
      break;
    case vt::VK_RETURN:
      if (CGXMenuItem* item = menu->Current(); item && item->enabled_ && !item->subMenu_ && menu->service_) {
        Hold<CGXMenuItem> keep(item);
        Hold<CGXMenuService> service(menu->service_);
        menu->service_->Close(item);
      }
      break;
    default:
      break;
  }
}

// Escape goes back one level from a submenu; in the root menu it closes everything and the
// callback gets null.
void CGXMenu::OnEscape(void* context, Control*, vt::EventParam* param) {
  auto* menu = static_cast<CGXMenu*>(context);
  if (param->keyCode != vt::VK_ESCAPE || !menu->shown_) return;
  Hold<CGXMenu> hold(menu);
  if (!menu->root_) {
    menu->BackToParent();
  } else if (menu->service_) {
    Hold<CGXMenuService> service(menu->service_);
    menu->service_->Close(nullptr);
  }
}

// ---- Service ----

CGXMenuService::CGXMenuService(vt::Application* app, IGXExtrasArea* host)
    : app_(app), host_(host), loader_([](const std::wstring& name) { return vt::Ui::Load(name); }) {}

CGXMenuService::~CGXMenuService() {
  RemoveHook();
  for (Control* panel : panels_) panel->Release();
}

HRESULT CGXMenuService::QueryInterface(const IID&, void**) { return GX_E_NOINTERFACE; }

// The hook carries this service as a bare context, so the destructor has to remove it. hooked_
// keeps it from being added twice.
void CGXMenuService::InstallHook() {
  if (app_ && !hooked_) app_->AddHook(&CGXMenuService::Hook, this);
  hooked_ = app_ != nullptr;
}

void CGXMenuService::RemoveHook() {
  if (app_ && hooked_) app_->RemoveHook(&CGXMenuService::Hook, this);
  hooked_ = false;
}

IGXMenu* CGXMenuService::CreateRootMenu() {
  if (!app_ || !host_) return nullptr;
  auto* menu = new CGXMenu(this, true);
  menu->AddRef();
  return menu;
}

// Ends the reference CreateRootMenu gave out, so the caller must not use menu afterwards. The
// service is held because menus and items give back their references to it on the way.
HRESULT CGXMenuService::DestroyMenuTree(IGXMenu* menu) {
  if (!menu) return 1;
  Hold<CGXMenuService> hold(this);
  DestroyTree(static_cast<CGXMenu*>(menu));
  return S_OK;
}

// Cuts the cycles: menu and item count each other, as do item and submenu. Hide has to run while
// items_ and service_ are still in place, since it does nothing without them.
void CGXMenuService::DestroyTree(CGXMenu* menu) {
  // A tree destroyed while up comes down first; its panels go with it.
  if (menu->IsShown()) menu->Hide();
  if (shown_ == menu) shown_ = nullptr;
  std::vector<CGXMenuItem*> items = std::move(menu->items_);
  menu->items_.clear();
  for (CGXMenuItem* item : items) {
    item->TearDown();
    if (item->service_) std::exchange(item->service_, nullptr)->Release();
    if (item->parent_) std::exchange(item->parent_, nullptr)->Release();
    if (CGXMenu* sub = item->subMenu_) {
      DestroyTree(sub);
      item->subMenu_ = nullptr;
      // CreateSubMenu took two references: DestroyTree ended the caller's, and this ends the
      // item's.
      sub->Release();
    }
    item->Release();
  }
  menu->keyOrder_.clear();
  if (menu->service_) std::exchange(menu->service_, nullptr)->Release();
  if (menu->parentItem_) std::exchange(menu->parentItem_, nullptr)->Release();
  menu->Release();
}

// callback_ is tested as well as shown_, because destroying a shown menu clears shown_ and leaves
// its callback waiting. S_OK says that the request was taken, not that a panel came up.
HRESULT CGXMenuService::ShowMenu(double x, double y, double left, double top, double right, double bottom,
                                 IGXMenu* menu, GXMenuCallback callback, uintptr_t user) {
  if (!menu) return 1;
  Hold<CGXMenuService> hold(this);
  // One menu at a time: an earlier one still up is told it closed unchosen.
  if (shown_ || callback_) Close(nullptr);
  shown_ = static_cast<CGXMenu*>(menu);
  callback_ = callback;
  user_ = user;
  bounds_ = GXRect{left, top, right, bottom};
  shown_->Show(x, y);
  return S_OK;
}

// A negative index or one past the end appends: with three items, 1 inserts before the second,
// while 3 or -1 adds at the end. The reference taken on the item belongs to the menu's list, not
// to the caller.
IGXMenuItem* CGXMenuService::InsertItem(IGXMenu* menu, int32_t index) {
  if (!menu) return nullptr;
  auto* owner = static_cast<CGXMenu*>(menu);
  auto* item = new CGXMenuItem(this);
  item->AddRef();
  item->parent_ = owner;
  owner->AddRef();
  auto& items = owner->items_;
  if (index < 0 || static_cast<size_t>(index) >= items.size()) items.push_back(item);
  else items.insert(items.begin() + index, item);
  return item;
}

IGXMenu* CGXMenuService::CreateSubMenu(IGXMenuItem* item) {
  if (!item) return nullptr;
  auto* owner = static_cast<CGXMenuItem*>(item);
  auto* sub = new CGXMenu(this, false);
  sub->AddRef();  // the caller's
  sub->AddRef();  // the item's
  if (owner->subMenu_) owner->subMenu_->Release();
  owner->subMenu_ = sub;
  sub->parentItem_ = owner;
  owner->AddRef();
  return sub;
}

// The fields are emptied before they are used, so a nested Close can't run the same callback
// twice. The callback runs once the menu is down.
void CGXMenuService::Close(CGXMenuItem* chosen) {
  Hold<CGXMenuService> hold(this);
  if (CGXMenu* menu = std::exchange(shown_, nullptr)) menu->Hide();
  GXMenuCallback callback = std::exchange(callback_, nullptr);
  const uintptr_t user = std::exchange(user_, 0);
  // Taken before the call: a menu the callback pops up keeps its panel.
  std::vector<Control*> panels = std::move(panels_);
  panels_.clear();
  if (callback) callback(chosen, user);
  for (Control* panel : panels) panel->Release();
}

Ref<Control> CGXMenuService::LoadPanel(const wchar_t* name) {
  Ref<vt::Ui> ui = Ref<vt::Ui>::Adopt(loader_ ? loader_(name) : nullptr);
  Ref<Control> root = ui ? Ref<Control>::Adopt(ui->Root()) : Ref<Control>();
  // The layout's one top control is the panel; out of its layout it can go
  // into any container.
  Ref<Control> panel = root ? Ref<Control>::Adopt(root->ChildAt(0)) : Ref<Control>();
  if (panel) root->RemoveChild(panel.get());
  return panel;
}

void CGXMenuService::AddPanel(Control* panel) {
  if (!panel || std::find(panels_.begin(), panels_.end(), panel) != panels_.end()) return;
  panel->AddRef();
  panels_.push_back(panel);
}

void CGXMenuService::DropPanel(Control* panel) {
  auto it = std::find(panels_.begin(), panels_.end(), panel);
  if (it == panels_.end()) return;
  panels_.erase(it);
  panel->Release();
}

// Each shown menu lists its own panel, so a press in an open submenu counts as inside too.
bool CGXMenuService::InShownPanel(const Control* control) const {
  if (!control) return false;
  return std::any_of(panels_.begin(), panels_.end(),
                     [&](Control* panel) { return control == panel || control->IsChildOf(panel); });
}

void CGXMenuService::Hook(void* context, Control* target, vt::EventParam* param) {
  auto* service = static_cast<CGXMenuService*>(context);
  if (service->InShownPanel(target)) return;
  switch (param->id) {
    case vt::kEvLeftDown:
    case vt::kEvDoubleClick:
    case vt::kEvRightDown:
      // The press goes on to its target after the menu closed.
      if (service->shown_ || service->callback_) service->Close(nullptr);
      break;
    case vt::kEvWheel:
    case vt::kEvDragOver: {
      const Control* aimed = target;
      // For a drag-over, a control in param->object is tested in place of the target; if it lies
      // in a menu panel, the event goes through.
      if (param->id == vt::kEvDragOver && param->object)
        if (auto* carried = dynamic_cast<const Control*>(param->object)) aimed = carried;
      if (service->shown_ && service->shown_->IsShown() && !service->InShownPanel(aimed))
        param->handled = param->handledDefault = true;
      break;
    }
    default:
      break;
  }
}

}  // namespace Galvista
