/*
 * Prints popup events as lines of text and builds one menu from a short description, shown either
 * at a right click or tracked at the pointer. BuildMenu fills g_menu, the state both ways share;
 * OnAnyEvent and TrackMenuAtPointer then open its first menu. While g_menu is set a further build
 * is refused, so StopContextMenu has to come between two menus.
 */
#include "tool/ToolPopups.h"

#include <cstdio>
#include <sstream>
#include <vector>

#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/PopupObserver.h"

namespace zx::vortal::tool {

namespace {

const char kMenuLayout[] = R"(<layout width="10" height="10">
  <menu name="menu" background="#FFFFFFFF"><item height="24" margin="10,0,16,0" hover-background="#FFCCE4FF"/></menu>
</layout>)";

class Printer : public PopupObserver {
 public:
  std::optional<int> Shown(const PopupInfo& info) override {
    // A popup without a window is printed with id 0.
    const unsigned id = info.window ? info.window->NativeId() : 0;
    if (info.kind == PopupKind::Menu)
      std::printf("popup menu %d 0x%x %d %d %d %d\n", info.level, id, info.x, info.y, info.width, info.height);
    else if (info.kind == PopupKind::List)
      std::printf("popup list 0x%x %d %d %d %d %zu\n", id, info.x, info.y, info.width, info.height, info.items.size());
    else
      std::printf("popup tip 0x%x %d %d %d %d %s\n", id, info.x, info.y, info.width, info.height,
                  WideToUtf8(info.text).c_str());
    std::fflush(stdout);
    return std::nullopt;
  }
  void Hidden(const PopupInfo& info) override {
    std::printf("popup hidden 0x%x\n", info.window ? info.window->NativeId() : 0);
    std::fflush(stdout);
  }
};

// menus[0] is the top menu and submenus follow in entry order. The window stays null for a tracked
// menu. Members are destroyed in reverse order, so item and menu references go before the layouts.
struct ContextMenu {
  Ref<Window> window;
  std::vector<Ref<Ui>> uis;
  std::vector<Ref<Control>> menus, items;
};
ContextMenu* g_menu = nullptr;

// Empty parts in the middle are kept but a trailing one is dropped: "a||b" gives three parts, "a|"
// gives one, and an empty string none.
std::vector<std::string> Split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  return out;
}

void OnChosen(void*, Control* sender, EventParam* p) {
  std::printf("chosen %ld %s\n", static_cast<long>(p->flag), WideToUtf8(sender->Text()).c_str());
  std::fflush(stdout);
}

// A menu in a layout of its own, as menu files are.
Control* NewMenu() {
  // g_menu must already exist, since it keeps the layout. The caller adopts the reference
  // returned.
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(kMenuLayout, "menu.xml", &err));
  if (!ui) return nullptr;
  g_menu->uis.push_back(ui);
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  return root->Find(L"menu");
}

bool AddItem(Control* menu, std::string text, intptr_t value, Control** made) {
  uint32_t flags = 0;
  if (text == "-") flags |= kMenuItemSeparator;
  // The order of the marks matters: "!*Save" is disabled and checked with the text "Save", while
  // "*!Save" is only checked and reads "!Save".
  if (!text.empty() && text[0] == '!') flags |= kMenuItemDisabled, text.erase(0, 1);
  if (!text.empty() && text[0] == '*') flags |= kMenuItemChecked, text.erase(0, 1);
  const std::wstring wide = Utf8ToWide(text);
  Ref<Control> item = Ref<Control>::Adopt(menu->MenuCreateItem(L"", wide.c_str(), wide.c_str(), L"", flags));
  if (!item) return false;
  item->SetItemValue(value);
  item->Bind(kEvItemChosen, nullptr, OnChosen);
  menu->MenuInsertItem(item.get(), -1);
  // This reference keeps the bare pointer in *made valid after the local one is gone.
  g_menu->items.push_back(item);
  *made = item.get();
  return true;
}

// The application sees every event: a right button's release over the window pops the menu up there.
void OnAnyEvent(void*, Control* target, EventParam* p) {
  if (!g_menu || p->id != kEvRightUp) return;
  Ref<Window> w = Ref<Window>::Adopt(target->GetWindow());
  Ref<Control> parent = Ref<Control>::Adopt(target->Parent());
  // The hook also sees other windows' events, and a target without a parent has no box to measure
  // from.
  if (w.get() != g_menu->window.get() || !parent) return;
  // The point in the target's parent's content box.
  double px = 0, py = 0;
  // With x at 150, the parent's left edge at 100 and a left margin of 10, the menu gets 40.
  parent->WindowRect(&px, &py, nullptr, nullptr);
  const Margins m = parent->GetMargin();
  g_menu->menus[0]->MenuPopup(target, p->x - px - m.left, p->y - py - m.top, 1, 0);
}

}  // namespace

void PrintPopups() {
  // Static, because the observer is registered by address and has to outlive this call.
  static Printer printer;
  AddPopupObserver(&printer);
}

namespace {

// The menu the items describe, as g_menu's first menu.
bool BuildMenu(const std::string& items) {
  // "Open|Recent>a,b" gives Open the value 1, Recent 2, a 21 and b 22. Values stay distinct with
  // up to ten entries of up to nine subitems each.
  if (items.empty() || g_menu) return false;
  g_menu = new ContextMenu;
  Ref<Control> top = Ref<Control>::Adopt(NewMenu());
  if (!top) return false;
  g_menu->menus.push_back(top);
  int n = 0;
  for (const std::string& entry : Split(items, '|')) {
    ++n;
    const size_t arrow = entry.find('>');
    Control* item = nullptr;
    // Without an arrow the length is npos, so the whole entry becomes the text.
    if (!AddItem(top.get(), entry.substr(0, arrow), n, &item)) return false;
    if (arrow == std::string::npos) continue;
    Ref<Control> sub = Ref<Control>::Adopt(NewMenu());
    if (!sub) return false;
    g_menu->menus.push_back(sub);
    int m = 0;
    for (const std::string& s : Split(entry.substr(arrow + 1), ',')) {
      Control* subItem = nullptr;
      if (!AddItem(sub.get(), s, n * 10 + ++m, &subItem)) return false;
    }
    top->MenuSetSubmenu(item, sub.get());
  }
  return true;
}

}  // namespace

bool StartContextMenu(Window* win, const std::string& items) {
  if (!BuildMenu(items)) return false;
  g_menu->window = Ref<Window>::Share(win);
  if (Application* app = Application::Current()) app->AddHook(OnAnyEvent, nullptr);
  return true;
}

bool MakeTrackedMenu(const std::string& items) { return BuildMenu(items); }

void TrackMenuAtPointer(Window* owner) {
  if (!g_menu || g_menu->menus.empty()) return;
  ScreenPoint at;
  if (!GetCursorPos(&at)) return;
  intptr_t value = 0;
  if (g_menu->menus[0]->MenuTrack(owner, at.x, at.y, kMenuAlignRight, &value))
    std::printf("tracked %ld\n", static_cast<long>(value));
  else
    std::printf("tracked none\n");
  std::fflush(stdout);
}

void StopContextMenu() {
  if (!g_menu) return;
  // The hook goes first, so that no event reaches the menus while they are being destroyed.
  if (Application* app = Application::Current()) app->RemoveHook(OnAnyEvent, nullptr);
  for (auto& m : g_menu->menus) m->MenuDestroy();
  delete g_menu;
  g_menu = nullptr;
}

}  // namespace zx::vortal::tool
