#include <cairo.h>

#include "platform/Desktop.h"
#include "platform/vortal/PopupObserver.h"
#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// The menus live in a layout of their own, as menu files do.
const char kMenuLayout[] = R"(<layout width="200" height="200">
  <menu name="menu" width="120" background="#FF333333"><item height="20" background="#FFEEEEEE"/></menu>
  <menu name="sub" width="80" background="#FF333333"><item height="20" background="#FFDDDDDD"/></menu>
</layout>)";

// A 1280 x 800 screen with a 30-pixel panel at the bottom.
constexpr ScreenRect kWork{0, 0, 1280, 770};
// The frame around the items: a 1-pixel border, a 3-pixel shadow right and
// below; beside the items, room for check marks and sub-menu arrows.
constexpr int kFrameW = 2 + 3, kFrameH = 2 + 3, kMarks = 20, kArrows = 14;

// Records what menus show and hides, and answers as scripted.
struct Recorder : PopupObserver {
  std::optional<int> Shown(const PopupInfo& info) override {
    shown.push_back(info);
    open.push_back(info);
    if (answers.empty()) return std::nullopt;
    int a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void Hidden(const PopupInfo& info) override {
    for (auto it = open.begin(); it != open.end(); ++it)
      if (it->window == info.window) {
        open.erase(it);
        break;
      }
  }
  std::vector<PopupInfo> shown, open;
  std::vector<int> answers;
};

bool Inside(const PopupInfo& p, const ScreenRect& r) {
  return p.x >= r.left && p.y >= r.top && p.x + p.width <= r.right && p.y + p.height <= r.bottom;
}

class MenuTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    SetDesktopFactsProvider([] {
      DesktopFacts f;
      f.screen = {0, 0, 1280, 800};
      f.workArea = kWork;
      return f;
    });
    AddPopupObserver(&rec);
    Load(R"(<layout width="400" height="300">
      <button name="other" left="0" top="0" width="40" height="40"/>
      <panel name="bar" left="50" top="200" width="300" height="60" margin="10,10,10,10">
        <button name="btn" left="20" top="10" width="60" height="30"/>
      </panel>
    </layout>)", 400, 300);
    win->Move(100, 100);
    LoadError err;
    menuUi = Ref<Ui>::Adopt(Ui::LoadText(kMenuLayout, "menu.xml", &err));
    ASSERT_TRUE(menuUi) << err.reason;
    Ref<Control> root = Ref<Control>::Adopt(menuUi->Root());
    menu = Ref<Control>::Adopt(root->Find(L"menu"));
    sub = Ref<Control>::Adopt(root->Find(L"sub"));
    ASSERT_TRUE(menu && sub);
    // First, Second (with the sub-menu), a greyed one, a line, and a last one with a mnemonic.
    Add(menu.get(), L"First", 7, 0);
    Add(menu.get(), L"Second", 8, 0);
    Add(menu.get(), L"Greyed", 9, kMenuItemDisabled);
    Add(menu.get(), L"", 0, kMenuItemSeparator);
    Add(menu.get(), L"&Last", 10, kMenuItemChecked);
    Add(sub.get(), L"Sub one", 21, 0);
    Add(sub.get(), L"Sub two", 22, 0);
    ASSERT_TRUE(menu->MenuSetSubmenu(items[1].get(), sub.get()));
  }
  void TearDown() override {
    menu->MenuDestroy();
    sub->MenuDestroy();
    items.clear();
    menu.Reset();
    sub.Reset();
    menuUi.Reset();
    VortalTest::TearDown();
    RemovePopupObserver(&rec);
    SetDesktopFactsProvider(nullptr);
  }
  void Add(Control* m, const wchar_t* text, intptr_t value, uint32_t flags) {
    Ref<Control> item = Ref<Control>::Adopt(m->MenuCreateItem(L"", text, text, L"", flags));
    ASSERT_TRUE(item);
    item->SetItemValue(value);
    item->Bind(kEvItemChosen, this, OnChosen);
    ASSERT_TRUE(m->MenuInsertItem(item.get(), -1));
    items.push_back(item);
  }
  static void OnChosen(void* ctx, Control* sender, EventParam* p) {
    auto* t = static_cast<MenuTest*>(ctx);
    t->chosen.push_back({sender, p->object, p->flag});
  }
  // Pops the menu up at the button's left and top, as the pages do (align
  // 0: as a context menu at the pointer).
  void PopUp(int align = 1) {
    Ref<Control> btn = Get(L"btn");
    ASSERT_TRUE(menu->MenuPopup(btn.get(), btn->Left(), btn->Top(), align, 0));
    ASSERT_FALSE(rec.open.empty());
  }
  // Moves the anchor's window so that the pop-up point lands at (x, y) on the screen.
  void PopUpAtScreen(int x, int y, int align = 1) {
    win->Move(x - 80, y - 220);  // the point is (80, 220) in the window
    PopUp(align);
  }
  Window* Level(size_t i) { return i < rec.open.size() ? rec.open[i].window : nullptr; }
  // Keys as the anchor's window gets them without a grab; the menu takes them.
  static constexpr uint32_t kAltF4 = 0x10073;  // F4 with Alt held: a system key
  void Key(uint32_t vk) {
    if (vk == kAltF4) {
      win->Input(WM_SYSKEYDOWN, vk & 0xFF, 1 | kKeyAltBit);
      win->Input(WM_SYSKEYUP, vk & 0xFF, 1 | kKeyAltBit);
      return;
    }
    win->Input(WM_KEYDOWN, vk, 1);
    if (vk >= 'A' && vk <= 'Z') win->Input(WM_CHAR, vk - 'A' + 'a', 1);
    if (vk == VK_RETURN || vk == VK_ESCAPE) win->Input(WM_CHAR, vk, 1);
    win->Input(WM_KEYUP, vk, 1);
  }
  // Pointer input on a menu window, at screen coordinates.
  void On(Window* w, uint32_t message, int sx, int sy) {
    int x, y;
    w->GetRect(&x, &y, nullptr, nullptr);
    w->Input(message, message == WM_LBUTTONDOWN ? 1 : 0, MakePointParam(sx - x, sy - y));
  }
  std::vector<intptr_t> Values() const {
    std::vector<intptr_t> v;
    for (auto& c : chosen) v.push_back(c.value);
    return v;
  }
  struct Choice {
    Control* sender;
    IUnknown* object;
    intptr_t value;
  };
  Recorder rec;
  Ref<Ui> menuUi;
  Ref<Control> menu, sub;
  std::vector<Ref<Control>> items;  // the menu's five, then the sub-menu's two
  std::vector<Choice> chosen;
};

TEST_F(MenuTest, PopsUpInAWindowOfItsOwnWithItsBottomLeftCornerAtThePoint) {
  PopUp();
  EXPECT_TRUE(menu->MenuIsOpen());
  ASSERT_EQ(rec.open.size(), 1u);
  const PopupInfo& p = rec.open[0];
  // The anchor's parent content box starts at (60, 210) in the window at
  // (100, 100); the point is (20, 10) in it: (180, 320) on the screen.
  const int itemsH = 4 * 20 + 7;
  EXPECT_EQ(p.kind, PopupKind::Menu);
  EXPECT_EQ(p.level, 0);
  EXPECT_EQ(p.width, 120 + kMarks + kArrows + kFrameW);
  EXPECT_EQ(p.height, itemsH + kFrameH);
  EXPECT_EQ(p.x, 180 - 1);
  EXPECT_EQ(p.y + 1 + itemsH, 320);
  ASSERT_EQ(p.items.size(), 5u);
  EXPECT_EQ(p.items[0].text, L"First");
  EXPECT_EQ(p.items[0].value, 7);
  EXPECT_EQ(p.items[0].y, p.y + 1);
  EXPECT_EQ(p.items[1].y, p.y + 21);
  EXPECT_TRUE(p.items[1].submenu);
  EXPECT_FALSE(p.items[2].enabled);
  EXPECT_TRUE(p.items[3].separator);
  EXPECT_EQ(p.items[3].height, 7);
  EXPECT_TRUE(p.items[4].checked);
  // Its window draws it; the anchor's window does not.
  Window* mw = p.window;
  ASSERT_TRUE(mw);
  int wx, wy, ww, wh;
  mw->GetRect(&wx, &wy, &ww, &wh);
  EXPECT_EQ(wx, p.x);
  EXPECT_EQ(ww, p.width);
  mw->Paint();
  win->Paint();
  EXPECT_EQ(mw->PixelAt(60, 10), 0xFFEEEEEEu);
  EXPECT_EQ(win->PixelAt(85, 185), 0xFFFFFFFFu);
  // The menu's rectangle is in its own window now.
  double x, y, w, h;
  menu->WindowRect(&x, &y, &w, &h);
  EXPECT_DOUBLE_EQ(y, 1);
  EXPECT_DOUBLE_EQ(w, 120);
  EXPECT_DOUBLE_EQ(h, itemsH);
}

TEST_F(MenuTest, TheDefaultSkinDrawsBorderShadowMarksAndLines) {
  PopUp();
  const PopupInfo p = rec.open[0];
  Window* mw = p.window;
  mw->Paint();
  const int w = p.width, h = p.height;
  EXPECT_EQ(mw->PixelAt(w / 2, 0), 0xFF8A8A8Au) << "border";
  EXPECT_EQ(mw->PixelAt(0, h / 2), 0xFF8A8A8Au);
  EXPECT_EQ(mw->PixelAt(w - 3, h / 2), 0xFF737373u) << "shadow";
  EXPECT_EQ(mw->PixelAt(w / 2, h - 1), 0xFFCCCCCCu);
  // The checked item carries a dark mark in the gutter left of its text; the others do not.
  auto darkIn = [&](int top, int bottom) {
    for (int y = top; y < bottom; ++y)
      for (int x = 2; x < 20; ++x)
        if ((mw->PixelAt(x, y) & 0xFF) < 0x80) return true;
    return false;
  };
  const int last = p.items[4].y - p.y, first = p.items[0].y - p.y;
  EXPECT_TRUE(darkIn(last, last + 20));
  EXPECT_FALSE(darkIn(first, first + 20));
  // The separator's line runs across its middle.
  const int line = p.items[3].y - p.y + 3;
  EXPECT_EQ(mw->PixelAt(w / 2, line), 0xFFC8C8C8u);
  // The mnemonic's mark is not drawn: "&Last" takes the room of "Last".
  int marked = 0, plain = 0;
  items[4]->MeasureText(nullptr, 1, &marked, nullptr);
  items[4]->MeasureText(L"Last", 1, &plain, nullptr);
  EXPECT_EQ(marked, plain);
}

TEST_F(MenuTest, AnItemsIconShowsBesideItsText) {
  cairo_surface_t* red = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 16, 16);
  cairo_t* cr = cairo_create(red);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(red, File("icon.png").c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(red);
  const std::wstring icon = Utf8ToWide(File("icon.png").string());
  Ref<Control> item = Ref<Control>::Adopt(sub->MenuCreateItem(L"", L"Print", L"Print", icon.c_str(), 0));
  ASSERT_TRUE(sub->MenuInsertItem(item.get(), 1));
  items.push_back(item);
  PopUp();
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(VK_RIGHT);
  ASSERT_EQ(rec.open.size(), 2u);
  const PopupInfo s = rec.open[1];
  s.window->Paint();
  EXPECT_EQ(s.window->PixelAt(11, s.items[1].y - s.y + 10), 0xFFFF0000u);
  EXPECT_NE(s.window->PixelAt(11, s.items[2].y - s.y + 10), 0xFFFF0000u);
}

// A menu near any edge of the screen lies wholly inside the work area,
// flipped rather than cut.
TEST_F(MenuTest, StaysInsideTheWorkAreaFlippingAtItsEdges) {
  struct Case {
    const char* what;
    int x, y;
    bool openDown, openLeft;
    int align = 1;
  } cases[] = {
      {"middle", 600, 400, false, false},
      {"near the top: opens downwards", 600, 20, true, false},
      {"near the right: opens leftwards", 1270, 400, false, true},
      {"near the right and bottom", 1275, 768, false, true},
      {"below the work area, on the panel", 1000, 790, false, false},
      {"at the pointer: downwards", 600, 400, true, false, 0},
      {"at the pointer near the top", 600, 20, true, false, 0},
      {"at the pointer near the bottom: upwards", 600, 740, false, false, 0},
      {"at the pointer near the right and bottom", 1275, 768, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.open.clear();
    PopUpAtScreen(c.x, c.y, c.align);
    ASSERT_EQ(rec.open.size(), 1u);
    const PopupInfo& p = rec.open[0];
    EXPECT_TRUE(Inside(p, kWork)) << p.x << "," << p.y << " " << p.width << "x" << p.height;
    if (c.y + 4 <= kWork.bottom) {
      if (c.openDown) {
        // A context menu's first item starts at the point, inside its border.
        EXPECT_EQ(p.y + (c.align == 0 ? 1 : 0), c.y);
      } else {
        EXPECT_EQ(p.y + p.height - 3 - 1, c.y);
      }
    }
    if (c.openLeft) {
      EXPECT_EQ(p.x + p.width, c.x + 1);
    } else if (c.x + p.width <= kWork.right) {
      EXPECT_EQ(p.x, c.x - 1);
    }
    menu->MenuClose();
    EXPECT_FALSE(menu->MenuIsOpen());
  }
}

// A button's menu drops below the button, flips above it at the bottom of
// the work area and shifts left at its right edge; it never covers the button.
TEST_F(MenuTest, ABelowTheButtonMenuFlipsAndShiftsAtTheEdgesButNeverCoversIt) {
  struct Case {
    const char* what;
    int x, y;  // the button's top-left corner on the screen (it is 60 x 30)
    bool below, alignedLeft;
  } cases[] = {
      {"middle", 600, 400, true, true},
      {"at the top of the screen", 600, 0, true, true},
      {"near the bottom: above", 600, 740, false, true},
      {"near the right: shifted left", 1210, 400, true, false},
      {"near the right and bottom", 1210, 740, false, false},
  };
  Ref<Control> btn = Get(L"btn");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec.open.clear();
    win->Move(c.x - 80, c.y - 220);  // the button is at (80, 220) in the window
    ASSERT_TRUE(menu->MenuPopupBelow(btn.get()));
    ASSERT_EQ(rec.open.size(), 1u);
    const PopupInfo& p = rec.open[0];
    EXPECT_TRUE(Inside(p, kWork)) << p.x << "," << p.y << " " << p.width << "x" << p.height;
    // The frame (the window less its shadow) and the button do not meet.
    const int right = p.x + p.width - 3, bottom = p.y + p.height - 3;
    EXPECT_TRUE(right <= c.x || p.x >= c.x + 60 || bottom <= c.y || p.y >= c.y + 30);
    if (c.below) EXPECT_EQ(p.y, c.y + 30);
    else EXPECT_EQ(bottom, c.y);
    // The items line up with the button's left edge, or its right one.
    if (c.alignedLeft) EXPECT_EQ(p.x + 1, c.x);
    else EXPECT_EQ(right - 1, c.x + 60);
    menu->MenuClose();
  }
  // Not for an anchor inside the menu itself.
  EXPECT_FALSE(menu->MenuPopupBelow(items[0].get()));
}

TEST_F(MenuTest, SubMenusOpenBesideTheirItemOrOnTheOtherSideAtTheEdge) {
  for (int x : {600, 1200}) {
    SCOPED_TRACE(x);
    rec.open.clear();
    PopUpAtScreen(x, 500);
    const PopupInfo top = rec.open[0];
    // Resting the pointer on Second opens its sub-menu beside it.
    On(top.window, WM_MOUSEMOVE, top.items[1].x + 10, top.items[1].y + 5);
    ASSERT_EQ(rec.open.size(), 2u);
    const PopupInfo& s = rec.open[1];
    EXPECT_EQ(s.level, 1);
    EXPECT_TRUE(Inside(s, kWork));
    EXPECT_EQ(s.y, top.items[1].y - 1);
    if (x == 600) {
      EXPECT_EQ(s.x, top.x + top.width - 4);
    } else {
      EXPECT_EQ(s.x + s.width, top.x + 1);
    }
    // Moving on to another item closes it.
    On(top.window, WM_MOUSEMOVE, top.items[0].x + 10, top.items[0].y + 5);
    EXPECT_EQ(rec.open.size(), 1u);
    menu->MenuClose();
    EXPECT_TRUE(rec.open.empty());
    EXPECT_FALSE(sub->MenuIsOpen());
  }
}

TEST_F(MenuTest, KeysMoveChooseAndCloseAcrossLevels) {
  struct Case {
    const char* what;
    std::vector<uint32_t> keys;
    std::vector<intptr_t> chosen;
    size_t levelsLeft;
  } cases[] = {
      {"the second item's first sub-item", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, {21}, 0},
      {"the first item", {VK_DOWN, VK_RETURN}, {7}, 0},
      {"up wraps to the last", {VK_UP, VK_RETURN}, {10}, 0},
      {"greyed items and lines are passed over", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {10}, 0},
      {"down wraps to the first", {VK_UP, VK_DOWN, VK_RETURN}, {7}, 0},
      {"in the sub-menu", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_DOWN, VK_RETURN}, {22}, 0},
      {"left goes back a level", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_LEFT}, {}, 1},
      {"enter on a sub-menu's item opens it", {VK_DOWN, VK_DOWN, VK_RETURN}, {}, 2},
      {"escape closes one level", {VK_DOWN, VK_DOWN, VK_RIGHT, VK_ESCAPE}, {}, 1},
      {"escape at the top closes all", {VK_DOWN, VK_ESCAPE}, {}, 0},
      {"the window manager's close (alt+F4) closes every level", {VK_DOWN, VK_DOWN, VK_RIGHT, kAltF4}, {}, 0},
      {"F4 alone does nothing", {VK_DOWN, 0x73}, {}, 1},
      {"right on an item without one does nothing", {VK_DOWN, VK_RIGHT}, {}, 1},
      {"the marked letter chooses", {'L'}, {10}, 0},
      {"else an item's first letter", {'F'}, {7}, 0},
      {"a letter of a sub-menu item opens it", {'S', VK_RETURN}, {21}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chosen.clear();
    PopUp();
    for (uint32_t k : c.keys) Key(k);
    EXPECT_EQ(Values(), c.chosen);
    EXPECT_EQ(rec.open.size(), c.levelsLeft);
    if (!chosen.empty()) {
      EXPECT_EQ(chosen[0].object, static_cast<IUnknown*>(chosen[0].sender));
      EXPECT_FALSE(menu->MenuIsOpen());
    }
    menu->MenuClose();
  }
}

TEST_F(MenuTest, TheKeysTheMenuTookDoNotReachTheWindowBelow) {
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  root->Bind(kEvKeyDown, this, Record);
  PopUp();
  Key(VK_DOWN);
  Key(VK_RETURN);
  ASSERT_EQ(Values(), std::vector<intptr_t>{7});
  // The Return's character came after the menu closed: it is still the menu's.
  EXPECT_TRUE(events.empty());
  win->Input(WM_KEYDOWN, VK_DOWN, 1);
  EXPECT_EQ(events.size(), 1u);
}

TEST_F(MenuTest, ThePointerChoosesItemsButNotGreyedOnesLinesOrSubMenuItems) {
  PopUp();
  PopupInfo top = rec.open[0];
  Ref<Window> keep = Ref<Window>::Share(top.window);
  auto click = [&](Window* w, const PopupMenuItem& item) {
    On(w, WM_MOUSEMOVE, item.x + 10, item.y + item.height / 2);
    On(w, WM_LBUTTONDOWN, item.x + 10, item.y + item.height / 2);
    On(w, WM_LBUTTONUP, item.x + 10, item.y + item.height / 2);
  };
  click(top.window, top.items[2]);
  click(top.window, top.items[3]);
  EXPECT_TRUE(chosen.empty());
  EXPECT_TRUE(menu->MenuIsOpen());
  click(top.window, top.items[1]);
  EXPECT_TRUE(chosen.empty());
  ASSERT_EQ(rec.open.size(), 2u);
  const PopupInfo s = rec.open[1];
  // Pointer input reaches the level under it whichever window it came to
  // (a grab sends it all to the first).
  click(top.window, s.items[1]);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].sender, items[6].get());
  EXPECT_EQ(chosen[0].value, 22);
  EXPECT_TRUE(rec.open.empty());
  EXPECT_FALSE(menu->MenuIsOpen());
  EXPECT_FALSE(sub->MenuIsOpen());
}

TEST_F(MenuTest, APressOutsideClosesWithoutChoiceAndIsNotPassedOn) {
  BindAll(L"other", {kEvLeftDown, kEvClick});
  struct Case {
    const char* what;
    bool onMenuWindow;  // as under a grab: on the menu's window, outside its rectangle
  } cases[] = {{"on another window", false}, {"grabbed by the menu", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PopUp();
    if (c.onMenuWindow) {
      Ref<Window> mw = Ref<Window>::Share(Level(0));
      On(mw.get(), WM_LBUTTONDOWN, 100 + 10, 100 + 10);
      On(mw.get(), WM_LBUTTONUP, 100 + 10, 100 + 10);
    } else {
      Click(10, 10);
    }
    EXPECT_FALSE(menu->MenuIsOpen());
    EXPECT_TRUE(rec.open.empty());
    EXPECT_TRUE(chosen.empty());
    EXPECT_TRUE(Ids(L"other").empty());
  }
  // With the menu gone, presses go on again.
  Click(10, 10);
  EXPECT_EQ(Ids(L"other"), (std::vector<uint32_t>{kEvLeftDown, kEvClick}));
}

// Pointed at, a button pops its menu up; the click that follows on the
// button leaves it open. A menu popped up at a point closes as before.
TEST_F(MenuTest, APressOnTheButtonOfItsMenuLeavesItOpen) {
  BindAll(L"btn", {kEvLeftDown, kEvClick});
  Ref<Control> btn = Get(L"btn");
  constexpr int kX = 110, kY = 235;  // the button's middle in the window, at (100, 100) on the screen
  struct Case {
    const char* what;
    bool onMenuWindow;  // as under a grab
  } cases[] = {{"on the button's window", false}, {"grabbed by the menu", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    ASSERT_TRUE(menu->MenuPopupBelow(btn.get()));
    for (int i = 0; i < 2; ++i) {
      if (c.onMenuWindow) {
        Ref<Window> mw = Ref<Window>::Share(Level(0));
        On(mw.get(), WM_LBUTTONDOWN, 100 + kX, 100 + kY);
        On(mw.get(), WM_LBUTTONUP, 100 + kX, 100 + kY);
      } else {
        Click(kX, kY);
      }
      EXPECT_TRUE(menu->MenuIsOpen()) << "click " << i;
      EXPECT_EQ(rec.open.size(), 1u);
    }
    EXPECT_TRUE(Ids(L"btn").empty()) << "the click went to the open menu";
    // Anywhere else a press still closes it.
    Click(10, 10);
    EXPECT_FALSE(menu->MenuIsOpen());
    // At a point over the same button, the menu is no button's.
    PopUp();
    Click(kX, kY);
    EXPECT_FALSE(menu->MenuIsOpen());
  }
}

TEST_F(MenuTest, ClosingByCallAndChangingItems) {
  PopUp();
  // Closing the sub-menu leaves its parent; closing the menu closes both.
  Key(VK_DOWN);
  Key(VK_DOWN);
  Key(VK_RIGHT);
  ASSERT_EQ(rec.open.size(), 2u);
  sub->MenuClose();
  EXPECT_EQ(rec.open.size(), 1u);
  Key(VK_RIGHT);
  menu->MenuClose();
  EXPECT_TRUE(rec.open.empty());
  EXPECT_FALSE(sub->MenuIsOpen());
  // A popped-up menu pops up again where asked, once.
  PopUp();
  PopUp();
  EXPECT_EQ(rec.open.size(), 1u);
  menu->MenuClose();
  for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(menu->MenuRemoveItem(items[i].get()));
  PopUp();
  EXPECT_EQ(rec.open[0].height, 20 + kFrameH);
}

TEST_F(MenuTest, ALineKeptInTheLayoutIsClonedIntoAMenuBuiltInCode) {
  LoadError err;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(R"(<layout width="200" height="200">
    <menu name="lines" visible="false"><item height="20"/><item name="spLine" separator="true"/></menu>
  </layout>)", "lines.xml", &err));
  ASSERT_TRUE(ui) << err.reason;
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  Ref<Control> line = Ref<Control>::Adopt(root->Find(L"spLine"));
  ASSERT_TRUE(line);
  Ref<Control> copy = Ref<Control>::Adopt(line->Clone());
  ASSERT_TRUE(menu->MenuInsertItem(copy.get(), 1));
  PopUp();
  ASSERT_EQ(rec.open.size(), 1u);
  ASSERT_EQ(rec.open[0].items.size(), 6u);
  EXPECT_TRUE(rec.open[0].items[1].separator);
  EXPECT_FALSE(rec.open[0].items[1].enabled);
  EXPECT_EQ(rec.open[0].items[1].height, 7);
  EXPECT_EQ(rec.open[0].items[2].text, L"Second");
  menu->MenuClose();
  // Items elsewhere are still refused.
  EXPECT_FALSE(Ref<Ui>::Adopt(Ui::LoadText(R"(<layout><panel><item/></panel></layout>)", "bad.xml", &err)));
}

TEST_F(MenuTest, AnObserverChoosesInTheUsersPlace) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    std::vector<intptr_t> chosen;
    size_t shown;
  } cases[] = {
      {"an item", {0}, {7}, 1},
      {"through the sub-menu", {1, 1}, {22}, 2},
      {"closed", {-1}, {}, 1},
      {"a greyed item is not chosen", {2}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chosen.clear();
    rec.shown.clear();
    rec.answers = c.answers;
    PopUp();
    // Answers come from the loop, as the user's would.
    EXPECT_TRUE(chosen.empty());
    Pump();
    Pump();
    EXPECT_EQ(Values(), c.chosen);
    EXPECT_EQ(rec.shown.size(), c.shown);
    menu->MenuClose();
  }
}

TEST_F(MenuTest, SubMenusAreAttachedOnlyWhereTheyFit) {
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  Ref<Control> other = Get(L"other");
  struct Case {
    const char* what;
    Control* owner;
    Control* item;
    Control* submenu;
    bool ok;
  } cases[] = {
      {"an item of another menu", menu.get(), items[5].get(), sub.get(), false},
      {"not a menu", menu.get(), items[0].get(), other.get(), false},
      {"itself", menu.get(), items[0].get(), menu.get(), false},
      {"a loop through its sub-menu", sub.get(), items[5].get(), menu.get(), false},
      {"not on a menu", other.get(), items[0].get(), sub.get(), false},
      {"removed", menu.get(), items[1].get(), nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.owner->MenuSetSubmenu(c.item, c.submenu), c.ok);
  }
  PopUp();
  EXPECT_FALSE(rec.open[0].items[1].submenu);
}

TEST_F(MenuTest, TrackedAtAScreenPointItWaitsForTheChoiceAndReturnsIt) {
  struct Case {
    const char* what;
    int x, y;
    uint32_t align;
    std::vector<int> answers;  // the observer's, else the keys below
    std::vector<uint32_t> keys;
    bool chosen;
    intptr_t value;
    bool rightAt, bottomAt;  // which edges lie on the point
  } cases[] = {
      {"top-left corner at the point", 600, 400, 0, {0}, {}, true, 7, false, false},
      {"right-aligned, through the sub-menu", 600, 400, kMenuAlignRight, {1, 0}, {}, true, 21, true, false},
      {"right and bottom aligned, closed", 600, 400, kMenuAlignRight | kMenuAlignBottom, {-1}, {}, false, 0, true,
       true},
      {"by keys", 600, 400, kMenuAlignRight, {}, {VK_DOWN, VK_DOWN, VK_RIGHT, VK_RETURN}, true, 21, true, false},
      {"escape closes", 600, 400, 0, {}, {VK_ESCAPE}, false, 0, false, false},
      {"near the bottom-right corner: flipped up", 1275, 790, kMenuAlignRight, {}, {VK_DOWN, VK_RETURN}, true, 7,
       true, false},
      {"left-aligned at the right edge: opens leftwards", 1270, 300, 0, {-1}, {}, false, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chosen.clear();
    rec.shown.clear();
    rec.answers = c.answers;
    // Keys as a person types them once the menu is up.
    const uintptr_t timer =
        c.keys.empty() ? 0 : SetTimer(nullptr, 0, 1, [this, keys = c.keys](Hwnd, uint32_t, uintptr_t id, uint32_t) {
          KillTimer(nullptr, id);
          for (uint32_t k : keys) Key(k);
        });
    intptr_t value = -99;
    const bool got = menu->MenuTrack(win.get(), c.x, c.y, c.align, &value);
    if (timer) KillTimer(nullptr, timer);
    EXPECT_EQ(got, c.chosen);
    EXPECT_EQ(value, c.chosen ? c.value : -99);
    EXPECT_EQ(Values(), c.chosen ? std::vector<intptr_t>{c.value} : std::vector<intptr_t>{});
    EXPECT_FALSE(menu->MenuIsOpen());
    ASSERT_FALSE(rec.shown.empty());
    const PopupInfo& p = rec.shown[0];
    EXPECT_TRUE(Inside(p, kWork)) << p.x << "," << p.y << " " << p.width << "x" << p.height;
    if (c.rightAt) {
      EXPECT_EQ(p.x + p.width, c.x);
    } else {
      EXPECT_EQ(p.x, c.x);
    }
    if (c.y > kWork.bottom) {
      EXPECT_EQ(p.y + p.height, kWork.bottom);
    } else if (c.bottomAt) {
      EXPECT_EQ(p.y + p.height, c.y);
    } else {
      EXPECT_EQ(p.y, c.y);
    }
  }
}

TEST_F(MenuTest, TrackingRefusesWhatItCannotShow) {
  intptr_t value = -99;
  // Not a menu.
  EXPECT_FALSE(items[0]->MenuTrack(win.get(), 10, 10, 0, &value));
  // A second track while one waits.
  bool inner = true;
  const uintptr_t timer = SetTimer(nullptr, 0, 1, [&](Hwnd, uint32_t, uintptr_t id, uint32_t) {
    KillTimer(nullptr, id);
    inner = sub->MenuTrack(win.get(), 10, 10, 0, &value);
    menu->MenuClose();
  });
  EXPECT_FALSE(menu->MenuTrack(win.get(), 300, 300, 0, &value));
  KillTimer(nullptr, timer);
  EXPECT_FALSE(inner);
  EXPECT_EQ(value, -99);
}

}  // namespace
}  // namespace zx::vortal::test
