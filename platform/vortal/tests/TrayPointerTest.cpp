// Tray icons, the pointer and embedding as the headless engine records them.
#include <string>
#include <tuple>
#include <vector>

#include "platform/Desktop.h"
#include "platform/vortal/Embed.h"
#include "platform/vortal/Pointer.h"
#include "platform/vortal/TrayIcon.h"
#include "platform/vortal/WindowIcon.h"
#include "tests/SolidPng.h"
#include "tests/VortalFixture.h"
#include "testing/Fixtures.h"

namespace zx::vortal::test {
namespace {

constexpr uint32_t kCallback = 11024;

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
    for (const TrayIconState& s : TrayIcons()) {
      TrayIconData d;
      d.window = s.window;
      d.id = s.id;
      NotifyTrayIcon(kTrayDelete, d);
    }
    VortalTest::TearDown();
  }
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
  for (const char* bad : {"tray 4 click 1 1", "tray 3 wink 1 1", "tray 3 click 1", "tray -1 click 1 1"})
    EXPECT_FALSE(ReplayInputLine(win.get(), bad)) << bad;
}

TEST_F(TrayTest, ThePointerIsWhereScriptedInputLeftItAndTheScreenHasTheDesktopsSize) {
  ASSERT_TRUE(ReplayInputLine(win.get(), "move 10 20"));
  ScreenPoint p;
  ASSERT_TRUE(GetCursorPos(&p));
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
  Pump();
  std::vector<std::pair<uintptr_t, intptr_t>> told;
  for (auto& [m, w, l] : got)
    if (m == 0x8123) told.emplace_back(w, l);
  EXPECT_EQ(told, (std::vector<std::pair<uintptr_t, intptr_t>>{{kEmbedUnavailable, 0}}));
}

}  // namespace
}  // namespace zx::vortal::test
