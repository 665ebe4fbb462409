// Tray icons, the pointer and embedding as the headless engine records them.
#include <algorithm>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/Clock.h"
#include "platform/Desktop.h"
#include "platform/vortal/PopupObserver.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/TrayIcon.h"
#include "platform/vortal/WindowIcon.h"
#include "tests/SolidPng.h"
#include "tests/TipRecorder.h"
#include "tests/VortalFixture.h"
#include "testing/Fixtures.h"

namespace zx::vortal::test {
namespace {

// The message number the icons report with; the tests compare it to pick tray messages out of
// whatever else the window callback receives.
constexpr uint32_t kCallback = 11024;

// Gives each test a window at (300, 200) whose callback appends the messages it gets to got. The
// engine keeps the icons, not the window object, and tells them apart by window and id together,
// so TearDown has to empty the tray.
class TrayTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    Load(R"(<layout width="100" height="50"><panel name="embed" left="10" top="10" width="40" height="20"/></layout>)",
         100, 50);
    win->Move(300, 200);
    win->SetMessageCallback(
        [](void* ctx, Hwnd, uint32_t m, uintptr_t w, intptr_t l, bool*) -> intptr_t {
          static_cast<TrayTest*>(ctx)->got.emplace_back(m, w, l);
          return 0;
        },
        this);
  }
  void TearDown() override {
    // A delete needs just the window and id. Icons a test leaves behind would otherwise be counted
    // by the next test's size checks.
    for (const TrayIconState& s : TrayIcons()) {
      TrayIconData d;
      d.window = s.window;
      d.id = s.id;
      NotifyTrayIcon(kTrayDelete, d);
    }
    VortalTest::TearDown();
  }
  // Fills a complete record. The flags say which fields count, so a caller that wants to change
  // one thing narrows them afterwards.
  TrayIconData Icon(uint32_t id, Ref<Image> picture, const std::wstring& tip) {
    TrayIconData d;
    d.window = win->Handle();
    d.id = id;
    d.flags = kTrayMessage | kTrayIcon | kTrayTip;
    d.callbackMessage = kCallback;
    d.image = std::move(picture);
    d.tip = tip;
    return d;
  }
  // One solid colour, so the centre pixel the record reports tells which picture is in place.
  static Ref<Image> Blank(uint32_t argb) { return Ref<Image>::Adopt(Image::CreateBlank(16, 16, argb)); }

  std::vector<std::tuple<uint32_t, uintptr_t, intptr_t>> got;
};

TEST_F(TrayTest, AddModifyAndDeleteKeepTheRecordTheOwnerSees) {
  ASSERT_TRUE(NotifyTrayIcon(kTrayAdd, Icon(7, Blank(0xFFFF0000), L"订单上传管理器")));
  std::vector<TrayIconState> icons = TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].window, win->Handle());
  EXPECT_EQ(icons[0].id, 7u);
  EXPECT_EQ(icons[0].callbackMessage, kCallback);
  EXPECT_EQ(icons[0].tip, L"订单上传管理器");
  EXPECT_EQ(icons[0].centre, 0xFFFF0000u);
  EXPECT_EQ(icons[0].pictures, 1u);
  EXPECT_FALSE(icons[0].docked);

  // A change names only what changes: the tip stays with a new picture.
  TrayIconData frame;
  frame.window = win->Handle();
  frame.id = 7;
  // Only the picture is flagged, so the empty tip in this record is not applied.
  frame.flags = kTrayIcon;
  frame.image = Blank(0xFF0000FF);
  ASSERT_TRUE(NotifyTrayIcon(kTrayModify, frame));
  icons = TrayIcons();
  EXPECT_EQ(icons[0].centre, 0xFF0000FFu);
  EXPECT_EQ(icons[0].pictures, 2u);
  EXPECT_EQ(icons[0].tip, L"订单上传管理器");

  // A long tip keeps what the record's field holds.
  TrayIconData tip;
  tip.window = win->Handle();
  tip.id = 7;
  tip.flags = kTrayTip;
  tip.tip = std::wstring(300, L'x');
  ASSERT_TRUE(NotifyTrayIcon(kTrayModify, tip));
  EXPECT_EQ(TrayIcons()[0].tip.size(), kTrayTipLength);

  // The rows run in order against one tray: icon 7 is there until the fifth row deletes it, which
  // is why the same delete fails in the sixth. Id 8 is never added.
  struct Case {
    const char* what;
    uint32_t action;
    uint32_t id;
    bool ok;
  } cases[] = {
      {"adding one that is there", kTrayAdd, 7, false},
      {"changing one that is not", kTrayModify, 8, false},
      {"deleting one that is not", kTrayDelete, 8, false},
      {"an unknown action", 9, 7, false},
      {"deleting it", kTrayDelete, 7, true},
      {"deleting it twice", kTrayDelete, 7, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NotifyTrayIcon(c.action, Icon(c.id, Blank(0xFF00FF00), L"t")), c.ok) << c.what;
  }
  EXPECT_TRUE(TrayIcons().empty());
}

TEST_F(TrayTest, PicturesComeFromTheProgramsResourcesAndAMissingOneAddsNothing) {
  WriteSolidPng(File("113.png"), 16, 16, 0, 1, 0);
  WriteSolidPng(File("114.png"), 32, 24, 1, 1, 0);
  zx::testing::WriteBytes(File("res.xml"),
                          R"(<resources><image name="113" file="113.png"/><image name="114" file="114.png"/></resources>)");
  std::wstring key;
  ASSERT_TRUE(app->LoadResourceFile(File("res.xml"), &key));
  TrayIconData d = Icon(1, nullptr, L"t");
  // No picture object is given, so the resource name has to supply one; when it can't, the add as
  // a whole fails and leaves no icon.
  d.resource = L"999";
  EXPECT_FALSE(NotifyTrayIcon(kTrayAdd, d));
  EXPECT_TRUE(TrayIcons().empty());
  d.resource = L"113";
  ASSERT_TRUE(NotifyTrayIcon(kTrayAdd, d));
  EXPECT_EQ(TrayIcons()[0].centre, 0xFF00FF00u);
  d.resource = L"114";
  d.flags = kTrayIcon;
  ASSERT_TRUE(NotifyTrayIcon(kTrayModify, d));
  std::vector<TrayIconState> icons = TrayIcons();
  EXPECT_EQ(icons[0].frameWidth, 32);
  EXPECT_EQ(icons[0].frameHeight, 24);
  EXPECT_EQ(icons[0].centre, 0xFFFFFF00u);
  // A failed change leaves the picture as it was.
  d.resource = L"999";
  EXPECT_FALSE(NotifyTrayIcon(kTrayModify, d));
  EXPECT_EQ(TrayIcons()[0].centre, 0xFFFFFF00u);
  // The program's window icon comes from the same resources.
  EXPECT_FALSE(SetProgramIconResource(L"999"));
  EXPECT_TRUE(SetProgramIconResource(L"114"));
  EXPECT_TRUE(SetProgramIcon(nullptr));
  app->UnregisterResources(key);
}

TEST_F(TrayTest, ScriptedClicksReachTheOwnerWithTheMouseMessageAndTheScreenPoint) {
  ASSERT_TRUE(NotifyTrayIcon(kTrayAdd, Icon(3, Blank(0xFFFF0000), L"t")));
  // Each row lists the mouse messages one scripted line must produce, in order. They arrive in the
  // callback's last parameter, with the icon's id in the one before. A double click is down, up,
  // double-click, up: the second press comes as WM_LBUTTONDBLCLK, not as another down.
  struct Case {
    const char* line;
    std::vector<intptr_t> messages;
    int x, y;
  } cases[] = {
      {"tray 3 rclick 1900 1060", {WM_RBUTTONDOWN, WM_RBUTTONUP}, 1900, 1060},
      {"tray 3 click 1880 1050", {WM_LBUTTONDOWN, WM_LBUTTONUP}, 1880, 1050},
      {"tray 3 dblclick 1870 1040", {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}, 1870, 1040},
  };
  for (const Case& c : cases) {
    got.clear();
    ASSERT_TRUE(ReplayInputLine(win.get(), c.line)) << c.line;
    std::vector<intptr_t> messages;
    for (auto& [m, w, l] : got)
      if (m == kCallback) {
        EXPECT_EQ(w, 3u) << c.line;
        messages.push_back(l);
      }
    EXPECT_EQ(messages, c.messages) << c.line;
    int x = 0, y = 0;
    ASSERT_TRUE(TrayEventPoint(&x, &y));
    ScreenPoint cursor;
    ASSERT_TRUE(GetCursorPos(&cursor));
    EXPECT_EQ(std::pair(x, y), std::pair(c.x, c.y)) << c.line;
    // The callback asks for the cursor, which is where the click was.
    EXPECT_EQ(std::pair(cursor.x, cursor.y), std::pair(c.x, c.y)) << c.line;
  }
  // In turn: an icon that isn't there, an unknown verb, a missing y and a negative id.
  for (const char* bad : {"tray 4 click 1 1", "tray 3 wink 1 1", "tray 3 click 1", "tray -1 click 1 1"})
    EXPECT_FALSE(ReplayInputLine(win.get(), bad)) << bad;
}

TEST_F(TrayTest, TheTipShowsAfterTheRestBesideThePointerAndGoesOnLeavePressOrChange) {
  // The scale is shared by the whole engine, so the old value is kept to be put back at the end.
  const double periods = PeriodScale();
  SetPeriodScale(0.001);
  SetDesktopFactsProvider([] {
    DesktopFacts f;
    f.screen = {0, 0, 1280, 800};
    // The work area ends 30 above the screen's bottom; a pointer at y 760 is then 10 from its
    // edge, too little for a tip below.
    f.workArea = {0, 0, 1280, 770};
    return f;
  });
  TipRecorder watch;
  AddPopupObserver(&watch);
  ASSERT_TRUE(NotifyTrayIcon(kTrayAdd, Icon(7, Blank(0xFFFF0000), L"订单上传管理器")));
  ASSERT_TRUE(NotifyTrayIcon(kTrayAdd, Icon(8, Blank(0xFFFF0000), L"")));
  // Moves onto the icon and runs the loop until its tip shows (the bound only
  // keeps a broken build from hanging).
  auto rest = [&](int id) {
    watch.shown.clear();
    ASSERT_TRUE(ReplayInputLine(win.get(), "tray " + std::to_string(id) + " move 1200 760"));
    bool stuck = false;
    const uintptr_t bound =
        SetTimer(nullptr, 0, 5000, [&stuck](Hwnd, uint32_t, uintptr_t, uint32_t) { stuck = true; });
    Msg m;
    while (watch.shown.empty() && !stuck && GetMessage(&m) > 0) DispatchMessage(m);
    KillTimer(nullptr, bound);
  };
  const auto tipShown = [] { return DescribeShownWindows().find("订单上传管理器") != std::string::npos; };

  rest(7);
  ASSERT_EQ(watch.shown.size(), 1u);
  // Refers into watch.shown, so it is good only until the next rest() clears that list.
  const PopupInfo& p = watch.shown[0];
  EXPECT_EQ(p.text, L"订单上传管理器");
  EXPECT_TRUE(tipShown());
  // No room below the pointer near the panel: above it, inside the work area.
  EXPECT_LT(p.y + p.height, 760);
  EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x + p.width <= 1280 && p.y + p.height <= 770)
      << p.x << "," << p.y << " " << p.width << "x" << p.height;
  // The owner still hears of the moves.
  EXPECT_NE(std::find(got.begin(), got.end(), std::tuple<uint32_t, uintptr_t, intptr_t>(kCallback, 7, WM_MOUSEMOVE)),
            got.end());

  struct Case {
    const char* what;
    std::function<void()> act;
  } cases[] = {
      {"the pointer leaves", [&] { ASSERT_TRUE(ReplayInputLine(win.get(), "tray 7 leave 0 0")); }},
      {"a press", [&] { ASSERT_TRUE(ReplayInputLine(win.get(), "tray 7 rclick 1200 760")); }},
      {"the tip changes",
       [&] {
         // The first change must take the shown tip down; the second puts the old text back,
         // because later steps look for the tip by that text. The second finds no tip open, so the
         // count of hides stays at 1.
         TrayIconData d = Icon(7, nullptr, L"两个订单");
         d.flags = kTrayTip;
         ASSERT_TRUE(NotifyTrayIcon(kTrayModify, d));
         d.tip = L"订单上传管理器";
         ASSERT_TRUE(NotifyTrayIcon(kTrayModify, d));
       }},
      {"the icon goes",
       [&] {
         TrayIconData d = Icon(7, nullptr, L"");
         ASSERT_TRUE(NotifyTrayIcon(kTrayDelete, d));
         // The icon comes back at once, since the steps after the table still use icon 7.
         ASSERT_TRUE(NotifyTrayIcon(kTrayAdd, Icon(7, Blank(0xFFFF0000), L"订单上传管理器")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Leaving first lifts the hold a press puts on the tip; without it the row after the press
    // would wait for a tip that doesn't come.
    ASSERT_TRUE(ReplayInputLine(win.get(), "tray 7 leave 0 0"));
    rest(7);
    ASSERT_TRUE(tipShown());
    watch.hidden = 0;
    c.act();
    EXPECT_FALSE(tipShown());
    EXPECT_EQ(watch.hidden, 1);
  }

  // After a press the tip stays away while the pointer stays; leaving and
  // coming back brings it again.
  watch.shown.clear();
  ASSERT_TRUE(ReplayInputLine(win.get(), "tray 7 click 1200 760"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "tray 7 move 1201 760"));
  // rest() won't do here: with no tip to come it would run until its bound.
  ASSERT_TRUE(ReplayInputLine(win.get(), "wait 30"));
  EXPECT_TRUE(watch.shown.empty());
  ASSERT_TRUE(ReplayInputLine(win.get(), "tray 7 leave 0 0"));
  rest(7);
  EXPECT_EQ(watch.shown.size(), 1u);

  // An icon without a tip shows none; another icon's rest replaces the tip.
  ASSERT_TRUE(ReplayInputLine(win.get(), "tray 8 move 1200 760"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "wait 30"));
  EXPECT_FALSE(tipShown());

  // watch is a local, so its address must leave the observer list before the test returns.
  RemovePopupObserver(&watch);
  SetDesktopFactsProvider(nullptr);
  SetPeriodScale(periods);
}

TEST_F(TrayTest, ThePointerIsWhereScriptedInputLeftItAndTheScreenHasTheDesktopsSize) {
  ASSERT_TRUE(ReplayInputLine(win.get(), "move 10 20"));
  ScreenPoint p;
  ASSERT_TRUE(GetCursorPos(&p));
  // Script points are relative to the window at (300, 200): 300 + 10 and 200 + 20 here, 300 + 40
  // and 200 + 5 after the click.
  EXPECT_EQ(std::pair(p.x, p.y), std::pair(310, 220));
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 40 5"));
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(std::pair(p.x, p.y), std::pair(340, 205));
  const DesktopFacts f = GetDesktopFacts();
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), f.screen.right - f.screen.left);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), f.screen.bottom - f.screen.top);
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_EQ(GetSystemMetrics(42), 0);
}

TEST_F(TrayTest, EmbeddingWithoutADisplayTellsTheOwnerAtOnce) {
  Ref<Control> host = Get(L"embed");
  Ref<EmbedSite> site = Ref<EmbedSite>::Adopt(EmbedSite::Create(host.get(), win->Handle(), 0x8123));
  EXPECT_FALSE(site);
  // Runs the loop so that a notice still in the queue reaches got before it is searched.
  Pump();
  std::vector<std::pair<uintptr_t, intptr_t>> told;
  for (auto& [m, w, l] : got)
    if (m == 0x8123) told.emplace_back(w, l);
  // Exactly one notice is expected: a second one, or a last parameter other than 0, fails the
  // comparison.
  EXPECT_EQ(told, (std::vector<std::pair<uintptr_t, intptr_t>>{{kEmbedUnavailable, 0}}));
}

}  // namespace
}  // namespace zx::vortal::test
