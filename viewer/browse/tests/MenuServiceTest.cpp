// The menu service lent to the media browser, driven as the component drives
// it (headless): building, measuring and placing menus in the extras area,
// keys, mouse, and the close callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "browse/GXMenuService.h"
#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "SolidPicture.h"

namespace fs = std::filesystem;
namespace vt = zx::vortal;
using vt::Control;
using vt::Ref;

namespace Galvista {
namespace {

// The viewer's own menu layouts, from the source tree.
vt::Ui* LoadFromSource(const std::wstring& name) {
  // Layout names may carry Windows separators, which std::filesystem does not split on elsewhere,
  // so they are turned into slashes before the path is joined to the data folder.
  std::wstring relative = name;
  for (wchar_t& c : relative)
    if (c == L'\\') c = L'/';
  return vt::Ui::LoadFile(fs::path(VISTELLE_DATA) / zx::ToPath(relative));
}

// Find's result is adopted, so the Ref gives the reference back when it goes. A null panel gives
// an empty Ref, which lets callers pass the panel of an item that was not built.
Ref<Control> Child(Control* panel, const wchar_t* name) {
  return panel ? Ref<Control>::Adopt(panel->Find(name)) : Ref<Control>();
}

// A control that is not found counts as not shown, so a false answer does not tell a hidden
// control from an absent one. Tests that care check the panel first.
bool Shown(Control* panel, const wchar_t* name) {
  Ref<Control> c = Child(panel, name);
  return c && c->IsShownItself();
}

// Fixture with a 600 by 400 window whose extras area covers only the top left 400 by 300. The
// panel "beside" starts at 420, so a point in it is inside the window but outside the area. Menus
// are raised with Pop, driven by window messages through Key and Mouse, and their outcome is read
// from the vectors closed and besideEvents.
class MenuTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Set before the application is created; the last argument replaces a value already in the
    // environment.
    setenv("ZENTRIX_UI", "headless", 1);
    app_ = Ref<vt::Application>::Adopt(vt::Application::Create(nullptr, L"", 0, nullptr));
    ui_ = Ref<vt::Ui>::Adopt(vt::Ui::LoadText(R"(<layout width="600" height="400">
  <panel name="frame" left="0" top="0" width="600" height="400">
    <panel name="cvs_ExtrasArea" left="0" top="0" width="400" height="300" visible="false"/>
    <panel name="beside" left="420" top="0" width="150" height="300"/>
  </panel>
</layout>)", "frame.xml"));
    ASSERT_TRUE(app_ && ui_);
    window_ = Ref<vt::Window>::Adopt(vt::Window::Create(app_.get(), 0, 0, L"frame", 0, 0, 600, 400, nullptr));
    window_->AttachUi(ui_.get());
    window_->Show(vt::kShowNormal);
    site_ = new CGXHostSite(nullptr, ui_.get());
    site_->AddRef();
    // The area has to be asked for before a menu is made: a service whose site never handed out
    // its area answers null from CreateRootMenu, as the end of the first test shows.
    ASSERT_EQ(site_->GetExtrasArea(&area_), S_OK);
    IGXMenuService* service = nullptr;
    ASSERT_EQ(site_->GetPopupMenu(&service), S_OK);
    // The concrete class is needed for SetLayoutLoader and ShownMenu. The reference from
    // GetPopupMenu is kept until TearDown.
    service_ = static_cast<CGXMenuService*>(service);
    service_->SetLayoutLoader(LoadFromSource);
    extras_ = Find(L"cvs_ExtrasArea");
    beside_ = Find(L"beside");
    // These handlers show which events get past an open menu to a control outside it. Unbind in
    // TearDown has to name the same event, context and function.
    beside_->Bind(vt::kEvLeftDown, this, &MenuTest::Count);
    beside_->Bind(vt::kEvWheel, this, &MenuTest::Count);
  }
  void TearDown() override {
    // The handlers carry a pointer to this fixture, so they come off while it and the control
    // still exist.
    beside_->Unbind(vt::kEvLeftDown, this, &MenuTest::Count);
    beside_->Unbind(vt::kEvWheel, this, &MenuTest::Count);
    // Our own references to the service and the area go first, then the site is torn down and
    // released, then the window is destroyed, and the controls, layout and application go last.
    if (service_) service_->Release();
    if (area_) area_->Release();
    site_->Teardown();
    site_->Release();
    window_->Destroy();
    window_.Reset();
    extras_.Reset();
    beside_.Reset();
    ui_.Reset();
    app_.Reset();
    RootedTest::TearDown();
  }
  Ref<Control> Find(const wchar_t* name) {
    Ref<Control> root = Ref<Control>::Adopt(ui_->Root());
    return Ref<Control>::Adopt(root->Find(name));
  }
  // Static because Bind takes a plain function with a context pointer. Only the event id is kept,
  // in order of arrival, so tests compare whole sequences.
  static void Count(void* context, Control*, vt::EventParam* param) {
    static_cast<MenuTest*>(context)->besideEvents.push_back(param->id);
  }
  // The user value is the fixture pointer that Pop passed to ShowMenu. A close without a choice is
  // recorded too, as a null entry, so the length of closed is the number of callbacks.
  static void Closed(IGXMenuItem* chosen, uintptr_t user) {
    reinterpret_cast<MenuTest*>(user)->closed.push_back(chosen);
  }

  // Appends a text item and remembers its text under its address, so that Name can turn pointers
  // from the service back into readable text.
  CGXMenuItem* Add(IGXMenu* menu, const char16_t* text, bool enabled = true) {
    IGXMenuItem* item = service_->InsertItem(menu, -1);
    item->SetText(text);
    item->SetEnabled(enabled ? 1 : 0);
    names[item] = text;
    return static_cast<CGXMenuItem*>(item);
  }
  // Separators get no entry in names, so one that wrongly became current would read as "(unnamed)"
  // in a failure.
  CGXMenuItem* Line(IGXMenu* menu) {
    IGXMenuItem* item = service_->InsertItem(menu, -1);
    item->SetSeparator(1);
    return static_cast<CGXMenuItem*>(item);
  }
  // The default bounds are all zero, which the service takes to mean the whole extras area.
  // ASSERT_EQ leaves only this helper when it fails, not the calling test.
  void Pop(IGXMenu* menu, double x, double y, GXRect bounds = {}) {
    ASSERT_EQ(service_->ShowMenu(x, y, bounds.left, bounds.top, bounds.right, bounds.bottom, menu, &MenuTest::Closed,
                                 reinterpret_cast<uintptr_t>(this)),
              S_OK);
    // Texts are measured and rows laid out by the time this paint is done, so tests may read
    // widths, heights and positions straight after Pop.
    window_->Paint();
  }
  void Key(uint32_t vk) {
    window_->Input(vt::WM_KEYDOWN, vk, 0);
    window_->Input(vt::WM_KEYUP, vk, 0);
    window_->Paint();
  }
  // WindowRect answers in layout units while mouse messages carry pixels, hence the scale. The
  // panel "beside" at 420, 0 with size 150 by 300 gives (495, 150) at scale 1 and (990, 300) at
  // scale 2.
  intptr_t Centre(Control* c) {
    double x = 0, y = 0, w = 0, h = 0;
    c->WindowRect(&x, &y, &w, &h);
    const double s = window_->Scale();
    return vt::MakePointParam(static_cast<int>((x + w / 2) * s), static_cast<int>((y + h / 2) * s));
  }
  // The button flag goes only with the left press; moves, releases and right presses are sent with
  // no flags.
  void Mouse(uint32_t message, intptr_t at) {
    window_->Input(message, message == vt::WM_LBUTTONDOWN ? vt::MK_LBUTTON : 0, at);
    window_->Paint();
  }
  // The move comes first, as with a real pointer, so hover handling has already made the item
  // current, and opened its sub-menu if it has one, when the press arrives.
  void Click(intptr_t at) {
    Mouse(vt::WM_MOUSEMOVE, at);
    Mouse(vt::WM_LBUTTONDOWN, at);
    Mouse(vt::WM_LBUTTONUP, at);
  }
  // A null item and an item without a recorded text give different words, so a failed comparison
  // tells "nothing current" from "the wrong thing current".
  std::u16string Name(const CGXMenuItem* item) {
    if (!item) return u"(none)";
    auto it = names.find(item);
    return it == names.end() ? u"(unnamed)" : it->second;
  }

  Ref<vt::Application> app_;
  Ref<vt::Ui> ui_;
  Ref<vt::Window> window_;
  Ref<Control> extras_, beside_;
  CGXHostSite* site_ = nullptr;
  IGXExtrasArea* area_ = nullptr;
  CGXMenuService* service_ = nullptr;
  // Borrowed pointers, one per callback, null for a close without a choice. They are compared or
  // looked up by address; the menu tree owns the items.
  std::vector<IGXMenuItem*> closed;
  std::vector<uint32_t> besideEvents;
  std::map<const IGXMenuItem*, std::u16string> names;
};

TEST_F(MenuTest, SiteMakesOneServiceAndNullArgumentsAnswerTheirCodes) {
  IGXMenuService* again = nullptr;
  EXPECT_EQ(site_->GetPopupMenu(nullptr), kGXFail);
  ASSERT_EQ(site_->GetPopupMenu(&again), S_OK);
  // Each call hands out the same object with one more reference, which is given back at once so
  // that the count checked below stays right.
  EXPECT_EQ(again, service_);
  again->Release();

  IGXMenu* menu = service_->CreateRootMenu();
  ASSERT_TRUE(menu);
  IGXMenuItem* item = service_->InsertItem(menu, -1);
  ASSERT_TRUE(item);
  void* out = nullptr;
  // Even IUnknown is refused, so callers cannot get from one of these objects to another by
  // QueryInterface.
  for (IUnknown* object : std::vector<IUnknown*>{service_, menu, item}) {
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, &out), GX_E_NOINTERFACE);
    EXPECT_EQ(object->QueryInterface(IID_IGXHostSite, &out), GX_E_NOINTERFACE);
  }
  EXPECT_EQ(service_->DestroyMenuTree(nullptr), 1);
  EXPECT_EQ(service_->ShowMenu(0, 0, 0, 0, 0, 0, nullptr, &MenuTest::Closed, 0), 1);
  EXPECT_EQ(service_->InsertItem(nullptr, -1), nullptr);
  EXPECT_EQ(service_->CreateSubMenu(nullptr), nullptr);
  // The setters answer the size in bytes with the terminator: six units plus one, two bytes each,
  // make 14. An empty string is just the terminator, so 2, and null answers 0.
  EXPECT_EQ(item->SetText(u"Öffnen"), 14) << "six units and the terminator";
  EXPECT_EQ(item->SetText(nullptr), 0);
  EXPECT_EQ(item->SetIcon(u""), 2);
  EXPECT_EQ(item->SetDisabledIcon(nullptr), 0);
  item->SetData(0xC0FFEE);
  EXPECT_EQ(item->GetData(), 0xC0FFEEu);

  // Items go before the given place, or at the end for -1.
  IGXMenuItem* first = service_->InsertItem(menu, 0);
  IGXMenuItem* last = service_->InsertItem(menu, -1);
  const auto& items = static_cast<CGXMenu*>(menu)->Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], first);
  EXPECT_EQ(items[1], item);
  EXPECT_EQ(items[2], last);

  // The tree lets go of the service: only the site's and our references stay.
  EXPECT_EQ(service_->DestroyMenuTree(menu), S_OK);
  // Taking a reference and dropping it again reads the count: Release answers 2, the site's and
  // the fixture's. A reference still held by the destroyed menu or its items would make it higher.
  service_->AddRef();
  EXPECT_EQ(service_->Release(), 2u);

  // Without the extras area asked for first, the service makes no menu.
  auto* bare = new CGXHostSite(nullptr, ui_.get());
  bare->AddRef();
  IGXMenuService* early = nullptr;
  ASSERT_EQ(bare->GetPopupMenu(&early), S_OK);
  // Asking for the service succeeds without the area; it is only the making of a menu that fails.
  EXPECT_EQ(early->CreateRootMenu(), nullptr);
  early->Release();
  bare->Teardown();
  bare->Release();
}

// Sizes are checked from the inside out: text, row, then menu. The same menu is then shown a
// second time with icons and sub-menus added, so it also proves that a menu can be changed and
// shown again after closing.
TEST_F(MenuTest, BuildsMeasuresAndSizesTheMenuFromItsRows) {
  IGXMenu* menu = service_->CreateRootMenu();
  CGXMenuItem* open = Add(menu, u"Open");
  CGXMenuItem* line = Line(menu);
  CGXMenuItem* remove = Add(menu, u"Delete this picture", false);
  CGXMenuItem* hidden = Add(menu, u"Never shown");
  hidden->SetVisible(0);
  auto* m = static_cast<CGXMenu*>(menu);
  Pop(menu, 10, 20);

  ASSERT_TRUE(m->IsShown());
  ASSERT_TRUE(m->Panel());
  EXPECT_TRUE(extras_->IsShownItself());
  EXPECT_TRUE(m->Panel()->IsChildOf(extras_.get()));
  EXPECT_FALSE(hidden->Panel()) << "hidden items are not built";
  double widest = 0;
  // Only the normal rows are looped over. The separator has width 0 and so can never be what sets
  // the menu's width.
  for (CGXMenuItem* item : {open, remove}) {
    Control* panel = item->Panel();
    ASSERT_TRUE(panel);
    EXPECT_FALSE(Shown(panel, L"icon")) << "no item has an icon";
    EXPECT_FALSE(Shown(panel, L"lp_ItemArrow")) << "no item has a sub-menu";
    Ref<Control> text = Child(panel, L"txt_text");
    EXPECT_GT(text->Width(), 0);
    EXPECT_EQ(item->Width(), text->Width() + 10 + 18 + 10) << "text and the three spacers";
    widest = std::max(widest, item->Width());
  }
  EXPECT_GT(remove->Width(), open->Width());
  EXPECT_EQ(line->Height(), 7);
  EXPECT_EQ(line->Width(), 0);
  // Margins 1, 4, 1, 4 around the rows.
  EXPECT_EQ(m->Width(), 1 + widest + 1);
  // Two rows of 26 and one line of 7 inside margins of 4 make 67; the hidden item adds nothing.
  EXPECT_EQ(m->Height(), 4 + 26 + 7 + 26 + 4);
  EXPECT_EQ(m->Panel()->Width(), m->Width());
  EXPECT_EQ(m->Panel()->Height(), m->Height());
  // Offsets add up from the top margin: 4, then 4 + 26 = 30 for the line, then 30 + 7 = 37 for the
  // last row.
  EXPECT_EQ(open->Y(), 4);
  EXPECT_EQ(line->Y(), 30);
  EXPECT_EQ(remove->Y(), 37);
  double x = 0, y = 0, w = 0, h = 0;
  remove->Panel()->WindowRect(&x, &y, &w, &h);
  EXPECT_EQ(y, 20 + 37) << "rows sit at their offsets from the menu's edge";
  EXPECT_EQ(w, widest) << "each row spans the menu";
  EXPECT_EQ(m->Panel()->Left(), 10);
  EXPECT_EQ(m->Panel()->Top(), 20);

  // A text measured again while the menu is up lays the menu out again.
  Ref<Control> text = Child(open->Panel(), L"txt_text");
  text->SetText(L"Open the picture in the viewer, full size");
  // The text was changed on the control, not through the item, so it is this paint that measures
  // it and makes the menu follow. The first row then becomes the widest and sets the width.
  window_->Paint();
  EXPECT_EQ(open->Width(), text->Width() + 38);
  EXPECT_GT(open->Width(), remove->Width());
  EXPECT_EQ(m->Width(), 1 + open->Width() + 1);
  Key(vt::VK_ESCAPE);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_FALSE(extras_->IsShownItself()) << "the last panel left the area";
  // Panels live only from one show to the next close, so a panel pointer must be fetched again
  // after each Pop.
  EXPECT_FALSE(m->Panel()) << "closing destroys the panels";

  // One icon anywhere gives every normal row the icon column; one sub-menu
  // gives every row the arrow column, with the arrow where there is a menu.
  const fs::path icon = File("icons/open.png");
  ASSERT_TRUE(browse::test::WriteSolid(icon, 16, 16));
  const std::wstring iconPath = zx::FromPath(icon);
  // Copies one wide character to one UTF-16 unit, which fits path characters below U+10000.
  open->SetIcon(std::u16string(iconPath.begin(), iconPath.end()).c_str());
  IGXMenu* sub = service_->CreateSubMenu(remove);
  Add(sub, u"Forever");
  CGXMenuItem* later = Add(menu, u"Added later");
  service_->CreateSubMenu(later);  // an empty one: no arrow
  Pop(menu, 10, 20);
  for (CGXMenuItem* item : {open, remove, later}) {
    Control* panel = item->Panel();
    ASSERT_TRUE(panel);
    EXPECT_TRUE(Shown(panel, L"icon"));
    EXPECT_TRUE(Shown(panel, L"lp_ItemArrow"));
    // Both the disabled item and the empty sub-menu keep the arrow column; the arrow itself
    // depends only on whether the sub-menu has items, not on the row being enabled.
    EXPECT_EQ(Shown(panel, L"butn_itemarrow"), item == remove);
    Ref<Control> t = Child(panel, L"txt_text");
    // The icon column adds 20 and the arrow column 14 to the 38 of spacers, so each row is its
    // text plus 72.
    EXPECT_EQ(item->Width(), t->Width() + 38 + 20 + 14) << "text, spacers, icon and arrow columns";
  }
  Ref<Control> iconControl = Child(open->Panel(), L"icon");
  Ref<vt::Image> shownIcon = Ref<vt::Image>::Adopt(iconControl->GetImage());
  EXPECT_TRUE(shownIcon) << "the enabled item shows its icon";
  Ref<Control> noIcon = Child(remove->Panel(), L"icon");
  EXPECT_FALSE(Ref<vt::Image>::Adopt(noIcon->GetImage())) << "a disabled item shows its (empty) disabled icon";
  EXPECT_EQ(m->Height(), 4 + 26 + 7 + 26 + 26 + 4) << "the added row counts";
  Key(vt::VK_ESCAPE);
  EXPECT_EQ(service_->DestroyMenuTree(menu), S_OK);
}

// Both rows have the same text, so the glyphs cover the same pixels and a difference in brightness
// can only come from the colour.
TEST_F(MenuTest, DisabledRowsDrawTheirTextGrey) {
  std::wstring key;
  // The colours are resources: loading the file yields a key, and the set takes effect once
  // activated under that key, before the menu is built.
  ASSERT_TRUE(app_->LoadResourceFile(fs::path(VISTELLE_DATA) / "UI/Style/Colorful/Colors.xml", &key));
  app_->ActivateResources(key, true);
  IGXMenu* menu = service_->CreateRootMenu();
  CGXMenuItem* on = Add(menu, u"WWWW");
  CGXMenuItem* off = Add(menu, u"WWWW", false);
  Pop(menu, 10, 10);
  // The brightest channel inside each row's text.
  auto brightest = [&](CGXMenuItem* item) {
    Ref<Control> text = Child(item->Panel(), L"txt_text");
    double x = 0, y = 0, w = 0, h = 0;
    // The rectangle is used as pixels without scaling, which holds at a window scale of 1.
    text->WindowRect(&x, &y, &w, &h);
    uint32_t most = 0;
    for (int py = static_cast<int>(y); py < static_cast<int>(y + h); ++py)
      for (int px = static_cast<int>(x); px < static_cast<int>(x + w); ++px) {
        const uint32_t argb = window_->PixelAt(px, py);
        // Shifts 0, 8 and 16 pick blue, green and red. Alpha is left out, as an opaque pixel would
        // make the maximum FF whatever the text colour.
        for (int shift : {0, 8, 16}) most = std::max(most, (argb >> shift) & 0xFF);
      }
    return most;
  };
  EXPECT_GE(brightest(on), 0xC0u) << "the frame's text colour";
  EXPECT_LE(brightest(off), 0x60u) << "grey, 5F";
  Key(vt::VK_ESCAPE);
  service_->DestroyMenuTree(menu);
}

TEST_F(MenuTest, RootMenuIsPlacedInsideItsBoundsAndTheArea) {
  IGXMenu* menu = service_->CreateRootMenu();
  Add(menu, u"View");
  Add(menu, u"Edit");
  auto* m = static_cast<CGXMenu*>(menu);
  // Shown once just to learn the size, since the width depends on the font and the expected places
  // below are worked out from it.
  Pop(menu, 0, 0);
  const double w = m->Width(), h = m->Height();
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);
  Key(vt::VK_ESCAPE);

  // The menu is two rows, 4 + 26 + 26 + 4 = 60 high. Asked for at y 290 in an area of 300 it ends
  // at the bound, at 300 - 60 = 240; with bounds of 150 it goes to 90. Bounds larger than the area
  // are cut back by the area itself.
  struct Case {
    const char* what;
    double x, y;
    GXRect bounds;
    double left, top;
  } cases[] = {
      {"inside", 10, 20, {0, 0, 400, 300}, 10, 20},
      {"crossing the right bound ends at it", 390, 20, {0, 0, 400, 300}, 400 - w, 20},
      {"crossing the bottom bound ends at it", 10, 290, {0, 0, 400, 300}, 10, 300 - h},
      {"crossing both", 395, 295, {0, 0, 400, 300}, 400 - w, 300 - h},
      {"an empty rectangle takes the area's", 390, 20, {0, 0, 0, 0}, 400 - w, 20},
      {"a rectangle of no height takes the area's", 10, 290, {0, 0, 400, 0}, 10, 300 - h},
      {"smaller bounds", 180, 140, {0, 0, 200, 150}, 200 - w, 150 - h},
      {"bounds beyond the area: the area keeps it whole", 500, 400, {0, 0, 1000, 1000}, 400 - w, 300 - h},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pop(menu, c.x, c.y, c.bounds);
    ASSERT_TRUE(m->IsShown());
    EXPECT_EQ(m->Panel()->Left(), c.left);
    EXPECT_EQ(m->Panel()->Top(), c.top);
    Key(vt::VK_ESCAPE);
  }
  // One null callback for each case, plus one for the first showing that took the measurements.
  EXPECT_EQ(closed.size(), std::size(cases) + 1);
  service_->DestroyMenuTree(menu);
}

TEST_F(MenuTest, SubMenuOpensBesideItsItemOrOnTheOtherSide) {
  IGXMenu* menu = service_->CreateRootMenu();
  Add(menu, u"View");
  CGXMenuItem* more = Add(menu, u"More");
  IGXMenu* sub = service_->CreateSubMenu(more);
  Add(sub, u"Rotate left");
  Add(sub, u"Rotate right");
  Add(sub, u"Mirror");
  auto* m = static_cast<CGXMenu*>(menu);
  auto* s = static_cast<CGXMenu*>(sub);

  struct Case {
    const char* what;
    double x, y;
    bool left, up;
  } cases[] = {
      {"room right and below", 10, 10, false, false},
      {"at the right edge: the other side of its parent", 390, 10, true, false},
      {"at the bottom: its bottom level with its item's", 10, 290, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pop(menu, c.x, c.y);
    // Two Downs reach "More" from no current item, and Right opens its sub-menu.
    Key(vt::VK_DOWN);
    Key(vt::VK_DOWN);
    Key(vt::VK_RIGHT);
    ASSERT_TRUE(s->IsShown());
    const double rootX = m->Panel()->Left(), rootY = m->Panel()->Top();
    EXPECT_EQ(m->PlacedX(), rootX);
    // On the other side, the sub-menu's right edge touches the root's left edge.
    const double x = c.left ? rootX - s->Width() : rootX + m->Width();
    // In the bottom case the root sits at 240 and "More" ends at 240 + 30 + 26 = 296. The sub-menu
    // is 4 + 3 * 26 + 4 = 86 high, so opening downwards from 270 would end at 356, past 300;
    // ending level with the item puts its top at 210.
    const double y = c.up ? rootY + more->Y() + more->Height() - s->Height() : rootY + more->Y();
    EXPECT_EQ(s->Panel()->Left(), x);
    EXPECT_EQ(s->Panel()->Top(), y);
    Key(vt::VK_ESCAPE);
    EXPECT_FALSE(s->IsShown());
    Key(vt::VK_ESCAPE);
    EXPECT_FALSE(m->IsShown());
  }
  // Each case presses Escape twice but gets one callback: closing a sub-menu is silent, closing
  // the root reports null.
  EXPECT_EQ(closed, std::vector<IGXMenuItem*>(std::size(cases), nullptr));
  service_->DestroyMenuTree(menu);
}

// The root holds A, a line, disabled B, C with a sub-menu, hidden H and D, so the keys step
// through A, B, C, D and wrap round.
TEST_F(MenuTest, KeysMoveOverEntriesOpenSubMenusChooseAndClose) {
  IGXMenu* menu = service_->CreateRootMenu();
  CGXMenuItem* a = Add(menu, u"A");
  Line(menu);
  Add(menu, u"B", false);
  CGXMenuItem* c = Add(menu, u"C");
  Add(menu, u"H")->SetVisible(0);
  Add(menu, u"D");
  IGXMenu* sub = service_->CreateSubMenu(c);
  Add(sub, u"C1");
  CGXMenuItem* c2 = Add(sub, u"C2");
  auto* m = static_cast<CGXMenu*>(menu);
  auto* s = static_cast<CGXMenu*>(sub);
  constexpr uint32_t U = vt::VK_UP, D = vt::VK_DOWN, L = vt::VK_LEFT, R = vt::VK_RIGHT, E = vt::VK_RETURN,
                     X = vt::VK_ESCAPE;

  // Each case starts from a freshly shown menu. In the one that chooses C2, three Downs reach C,
  // Right opens the sub-menu with C1 current, Down moves to C2, and Enter reports it and closes
  // both menus. When chosen is filled, the two current fields are not looked at.
  struct Case {
    std::vector<uint32_t> keys;
    std::u16string current;     // in the root menu
    std::u16string subCurrent;  // "" when the sub-menu is not up
    std::vector<std::u16string> chosen;  // callbacks so far; "-" for nothing chosen
  } cases[] = {
      {{D}, u"A", u"", {}},
      {{D, D}, u"B", u"", {}},  // a disabled entry is still an entry; the line is not
      {{D, D, D, D}, u"D", u"", {}},  // the hidden one is skipped
      {{D, D, D, D, D}, u"A", u"", {}},  // after the last: the first
      {{U}, u"D", u"", {}},  // from none: the last
      {{D, U}, u"D", u"", {}},  // from the first: the last
      {{U, U}, u"C", u"", {}},
      {{R}, u"(none)", u"", {}},
      {{D, D, E}, u"B", u"", {}},  // disabled: Enter does nothing
      {{D, D, D, E}, u"C", u"", {}},  // with a sub-menu: Enter does nothing
      {{D, D, D, R}, u"C", u"C1", {}},
      {{D, D, D, R, U}, u"C", u"C2", {}},
      {{D, D, D, R, L}, u"C", u"", {}},
      {{D, D, D, R, X}, u"C", u"", {}},  // Escape in a sub-menu closes only it
      {{D, D, D, R, L, D}, u"D", u"", {}},  // the root has the keys again
      {{D, D, D, R, D, E}, u"", u"", {u"C2"}},
      {{D, E}, u"", u"", {u"A"}},
      {{X}, u"", u"", {u"-"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.keys));
    closed.clear();
    Pop(menu, 10, 10);
    for (uint32_t key : k.keys) Key(key);
    std::vector<std::u16string> chosen;
    for (IGXMenuItem* item : closed) chosen.push_back(item ? Name(static_cast<CGXMenuItem*>(item)) : u"-");
    EXPECT_EQ(chosen, k.chosen);
    if (!k.chosen.empty()) {
      EXPECT_FALSE(m->IsShown());
      EXPECT_FALSE(s->IsShown());
      // After a choice the whole tree is down and nothing is current, so the remaining checks are
      // left out.
      EXPECT_EQ(service_->ShownMenu(), nullptr);
      continue;
    }
    ASSERT_TRUE(m->IsShown());
    EXPECT_EQ(Name(m->Current()), k.current);
    EXPECT_EQ(s->IsShown(), !k.subCurrent.empty());
    if (s->IsShown()) {
      EXPECT_EQ(Name(s->Current()), k.subCurrent);
    }
    // Hidden items have no panel and separators no highlight, so both are skipped; among the rest
    // exactly the current row shows "_roll".
    for (CGXMenuItem* item : m->Items())
      if (item->Panel() && !item->IsSeparator()) {
        EXPECT_EQ(Shown(item->Panel(), L"_roll"), item == m->Current());
      }
    // Closes what the case left open: one Escape if only the root is up, two if the sub-menu is
    // too.
    for (int i = 0; i < 2 && m->IsShown(); ++i) Key(X);
    ASSERT_FALSE(m->IsShown());
    EXPECT_EQ(closed, std::vector<IGXMenuItem*>{nullptr}) << "called once, with nothing";
  }
  EXPECT_EQ(c2->GetData(), 0u);
  EXPECT_EQ(a->ParentMenu(), m);
  service_->DestroyMenuTree(menu);
}

TEST_F(MenuTest, MouseHighlightsChoosesAndAPressOutsideCloses) {
  IGXMenu* menu = service_->CreateRootMenu();
  CGXMenuItem* a = Add(menu, u"A");
  Add(menu, u"B", false);
  CGXMenuItem* c = Add(menu, u"C");
  IGXMenu* sub = service_->CreateSubMenu(c);
  Add(sub, u"C1");
  CGXMenuItem* c2 = Add(sub, u"C2");
  auto* m = static_cast<CGXMenu*>(menu);
  auto* s = static_cast<CGXMenu*>(sub);
  // This point at (495, 150) lies right of the area, which ends at 400, and on the control whose
  // events are recorded.
  const intptr_t outside = Centre(beside_.get());

  // Hovering opens the item's sub-menu; choosing in it closes everything once.
  Pop(menu, 10, 10);
  Mouse(vt::WM_MOUSEMOVE, Centre(a->Panel()));
  EXPECT_TRUE(Shown(a->Panel(), L"_roll"));
  Mouse(vt::WM_MOUSEMOVE, Centre(c->Panel()));
  EXPECT_FALSE(Shown(a->Panel(), L"_roll"));
  EXPECT_TRUE(Shown(c->Panel(), L"_roll"));
  EXPECT_EQ(m->Current(), c);
  ASSERT_TRUE(s->IsShown());
  Click(Centre(c->Panel()));
  EXPECT_TRUE(closed.empty()) << "an item with a sub-menu is not chosen";
  Click(Centre(c2->Panel()));
  EXPECT_EQ(closed, std::vector<IGXMenuItem*>{c2});
  EXPECT_FALSE(m->IsShown());
  EXPECT_FALSE(s->IsShown());
  Mouse(vt::WM_LBUTTONDOWN, outside);
  Mouse(vt::WM_LBUTTONUP, outside);
  EXPECT_EQ(closed.size(), 1u) << "the callback is called once per close";

  // A disabled item is not chosen; a press inside the menu keeps it up.
  closed.clear();
  Pop(menu, 10, 10);
  Click(Centre(m->Items()[1]->Panel()));
  // The menu's corner is at (10, 10), so this point falls in its top margin, above the first row
  // at 14: inside the menu but on no item.
  Click(vt::MakePointParam(11, 11));
  EXPECT_TRUE(closed.empty());
  EXPECT_TRUE(m->IsShown());

  // A wheel outside is held back while the menu is up.
  besideEvents.clear();
  // The high word carries the wheel delta, as in Win32. The message goes straight to Input,
  // without the paint that Mouse adds.
  window_->Input(vt::WM_MOUSEWHEEL, static_cast<uintptr_t>(120) << 16, outside);
  EXPECT_TRUE(besideEvents.empty());

  // Any press outside closes it with nothing chosen, and goes on to its target.
  struct Press {
    const char* what;
    uint32_t message;
  } presses[] = {{"left", vt::WM_LBUTTONDOWN}, {"right", vt::WM_RBUTTONDOWN}};
  for (const Press& p : presses) {
    SCOPED_TRACE(p.what);
    closed.clear();
    besideEvents.clear();
    // The first pass uses the menu still up from the checks above; the second has to show it
    // again, since the left press closed it.
    if (!m->IsShown()) Pop(menu, 10, 10);
    Mouse(p.message, outside);
    Mouse(p.message == vt::WM_LBUTTONDOWN ? vt::WM_LBUTTONUP : vt::WM_RBUTTONUP, outside);
    EXPECT_EQ(closed, std::vector<IGXMenuItem*>{nullptr});
    EXPECT_FALSE(m->IsShown());
    EXPECT_FALSE(extras_->IsShownItself());
    // Only left presses and the wheel are bound on that control, so a right press leaves no record
    // to compare.
    if (p.message == vt::WM_LBUTTONDOWN) {
      EXPECT_EQ(besideEvents, std::vector<uint32_t>{vt::kEvLeftDown});
    }
  }
  besideEvents.clear();
  window_->Input(vt::WM_MOUSEWHEEL, static_cast<uintptr_t>(120) << 16, outside);
  EXPECT_EQ(besideEvents, std::vector<uint32_t>{vt::kEvWheel}) << "nothing held back once closed";
  service_->DestroyMenuTree(menu);
}

// ShowMenu still answers S_OK for a menu that cannot appear, as Pop asserts. The caller is not
// left waiting for its callback: the next press delivers it with null, once.
TEST_F(MenuTest, MenusThatCannotShowCallBackAtTheNextPress) {
  struct Case {
    const char* what;
    bool items;
    const wchar_t* missing;  // a layout that does not load
  } cases[] = {
      {"no items", false, nullptr},
      {"the menu layout missing", true, kGXSubMenuLayout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The loader refers to this pass's case, so it must not outlive the loop in use; it is
    // replaced in the next pass, or right after the loop, before another menu is shown.
    service_->SetLayoutLoader([&](const std::wstring& name) {
      return c.missing && name == c.missing ? nullptr : LoadFromSource(name);
    });
    IGXMenu* menu = service_->CreateRootMenu();
    if (c.items) Add(menu, u"A");
    closed.clear();
    Pop(menu, 10, 10);
    EXPECT_FALSE(static_cast<CGXMenu*>(menu)->IsShown());
    EXPECT_FALSE(extras_->IsShownItself());
    EXPECT_TRUE(closed.empty());
    // The point is below both the extras area and the panel beside it, which end at 300, so the
    // press lands on neither.
    window_->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON, vt::MakePointParam(500, 390));
    window_->Input(vt::WM_LBUTTONUP, 0, vt::MakePointParam(500, 390));
    EXPECT_EQ(closed, std::vector<IGXMenuItem*>{nullptr});
    window_->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON, vt::MakePointParam(500, 390));
    EXPECT_EQ(closed.size(), 1u);
    service_->DestroyMenuTree(menu);
  }

  // Items whose row does not load keep their place in the key order.
  service_->SetLayoutLoader([](const std::wstring& name) {
    // Only the normal rows fail to load here; the menu itself still builds, so it counts as shown
    // even though its items have no panels.
    return name == kGXMenuItemLayout ? nullptr : LoadFromSource(name);
  });
  IGXMenu* menu = service_->CreateRootMenu();
  Add(menu, u"A");
  Line(menu);
  CGXMenuItem* b = Add(menu, u"B");
  auto* m = static_cast<CGXMenu*>(menu);
  closed.clear();
  Pop(menu, 10, 10);
  ASSERT_TRUE(m->IsShown());
  EXPECT_FALSE(b->Panel());
  // Two Downs go to A and then over the line to B. Neither moving nor choosing needs the row's
  // panel.
  Key(vt::VK_DOWN);
  Key(vt::VK_DOWN);
  EXPECT_EQ(m->Current(), b);
  Key(vt::VK_RETURN);
  EXPECT_EQ(closed, std::vector<IGXMenuItem*>{b});
  service_->DestroyMenuTree(menu);
}

TEST_F(MenuTest, ShowingAnotherMenuOrDestroyingTheShownOneClosesTheFirstOnce) {
  IGXMenu* first = service_->CreateRootMenu();
  Add(first, u"A");
  IGXMenu* second = service_->CreateRootMenu();
  Add(second, u"B");
  Pop(first, 10, 10);
  Pop(second, 50, 50);
  // Only one menu is up at a time: showing the second closes the first and reports null for it
  // before the second is used.
  EXPECT_EQ(closed, std::vector<IGXMenuItem*>{nullptr}) << "the first was told";
  EXPECT_FALSE(static_cast<CGXMenu*>(first)->IsShown());
  EXPECT_TRUE(static_cast<CGXMenu*>(second)->IsShown());
  // Destroying a menu that is still up takes it down as well, so neither the area nor ShownMenu is
  // left pointing at it.
  EXPECT_EQ(service_->DestroyMenuTree(second), S_OK);
  EXPECT_FALSE(extras_->IsShownItself()) << "its panel left the area";
  EXPECT_EQ(service_->ShownMenu(), nullptr);
  EXPECT_EQ(service_->DestroyMenuTree(first), S_OK);
}

// The fixture's own reference keeps the service alive past the site's teardown, so it can still be
// called. TearDown tears the site down a second time, so doing that twice has to work.
TEST_F(MenuTest, SiteTeardownRemovesTheHook) {
  IGXMenu* menu = service_->CreateRootMenu();
  Pop(menu, 10, 10);  // no items: waits for the next press
  service_->DestroyMenuTree(menu);
  site_->Teardown();
  window_->Input(vt::WM_LBUTTONDOWN, vt::MK_LBUTTON, vt::MakePointParam(500, 390));
  // The list was never cleared in this test, so this also shows that neither destroying the
  // waiting menu nor the teardown called back.
  EXPECT_TRUE(closed.empty()) << "the service no longer sees the application's events";
  EXPECT_EQ(service_->CreateRootMenu(), nullptr) << "nor has it an area";
}

}  // namespace
}  // namespace Galvista
