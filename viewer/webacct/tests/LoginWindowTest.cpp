// The login window on the headless engine over a frame: what it is made of
// while it is up (window kind, cover, layouts), moving by the title, sizing
// by the grip, and what each way of closing leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/vortal/Window.h"
#include "support/HeadlessFrame.h"
#include "testing/Fixtures.h"
#include "webacct/WebAccountRules.h"
#include "webacct/WebLoginWindow.h"

namespace {

using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Window;

constexpr char kFrameLayout[] = R"(<layout width="1024" height="738">
  <panel name="mainframe" left="0" top="0" width="1024" height="738" anchor="ltrb">
    <panel name="workarea" left="0" top="32" width="1024" height="706" anchor="ltrb"/>
  </panel>
</layout>)";

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

Rect RectOf(Window* window) {
  Rect r;
  window->GetRect(&r.x, &r.y, &r.w, &r.h);
  return r;
}

class LoginWindowTest : public zx::testing::RootedTest, public viewer_test::HeadlessFrame {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    zx::testing::WriteBytes(File("frame.xml"), kFrameLayout);
    host.layoutFolders = {std::filesystem::path(WEBACCT_VIEWER_DIR) / "ui",
                          std::filesystem::path(WEBACCT_VIEWER_DIR) / "uilayer" / "ui"};
    ASSERT_EQ(OpenFrame(File("frame.xml"), host), "");
    store.SetFile(zx::FromPath(File("user.ini")).c_str());
    // A page nobody answers: the window's own behaviour is what is looked at.
    settingsFile = File("settings.ini");
    ASSERT_TRUE(zx::WriteProfileString(settingsFile, L"WebLoginPage", L"PODHOST", L"http://127.0.0.1:9"));
  }
  void TearDown() override {
    CloseFrame();
    RootedTest::TearDown();
  }

  // Runs the window; `whileUp` gets it from inside its loop and may close
  // it (true); otherwise the owner closes it afterwards.
  bool Run(const std::function<bool(Window*)>& whileUp) {
    webacct::CWebAccount account(store, {});
    webacct::PageSettings settings;
    settings.settingsFile = settingsFile;
    settings.loadingText = L"Loading";
    webacct::CWebLoginWindow* login = nullptr;
    webacct::CWebLoginWindow::Events events;
    events.shown = [&](uint32_t) {
      zx::SetTimer(nullptr, 0, 1, [&](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
        zx::KillTimer(nullptr, id);
        Window* window = login->TopWindow();
        ASSERT_NE(window, nullptr);
        handle = window->Handle();
        if (!whileUp(window)) login->Close();
      });
    };
    webacct::CWebLoginWindow window(store, account, settings, events, &host);
    login = &window;
    const bool ran = window.DoModal();
    EXPECT_EQ(window.TopWindow(), nullptr);
    return ran;
  }

  Ref<Control> Find(Control* root, const wchar_t* name) { return Ref<Control>::Adopt(root->Find(name)); }
  Ref<Control> InWindow(Window* window, const wchar_t* name) {
    Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(window->GetUi());
    Ref<Control> root = Ref<Control>::Adopt(ui ? ui->Root() : nullptr);
    return root ? Find(root.get(), name) : Ref<Control>();
  }

  Rect Stored() {
    auto read = [this](const wchar_t* key) { return static_cast<int>(store.ReadDouble(L"OrderDlgSize", key, -1)); };
    return {read(L"OrderDlgX"), read(L"OrderDlgY"), read(L"OrderDlgWidth"), read(L"OrderDlgHeight")};
  }

  viewer_test::StubHost host;
  CIniFileReadWrite store;
  std::filesystem::path settingsFile;
  zx::Hwnd handle = nullptr;
};

TEST_F(LoginWindowTest, WhileUpItIsAToolWindowOnTopOverTheCoveredFrame) {
  ASSERT_TRUE(Run([&](Window* window) -> bool {
    EXPECT_EQ(window->ExStyle() & 0x40080u, 0x80u) << "a tool window, not an application window";
    EXPECT_EQ(window->ZOrder(), zx::vortal::kZTopmost);
    EXPECT_NE(window->GetProperty(webacct::kLoginWindowProperty), 0);
    EXPECT_EQ(RectOf(window).w, 800);
    EXPECT_EQ(RectOf(window).h, 540);
    // Losing the focus lets other windows over it; the program's activation brings it back on top.
    zx::SendMessage(window->Handle(), 0x0008, 0, 0);
    EXPECT_EQ(window->ZOrder(), zx::vortal::kZNotTopmost);
    zx::SendMessage(window->Handle(), 0x001C, 0, 0);
    EXPECT_EQ(window->ZOrder(), zx::vortal::kZTopmost);

    EXPECT_TRUE(Find(workArea.get(), L"_ModalDim")) << "the frame's work area is covered";
    for (const wchar_t* name : {L"_MaxWin", L"_help", L"_options", L"_onlinecall"})
      EXPECT_FALSE(InWindow(window, name)->IsShownItself()) << zx::WideToUtf8(name);
    EXPECT_TRUE(InWindow(window, L"_ResizeWin")->IsShownItself());
    // The content in the window's work area, the page panel in the content.
    Ref<Control> content = InWindow(window, L"workarea");
    Ref<Control> page = content ? Find(content.get(), L"dp_embedweb") : Ref<Control>();
    EXPECT_TRUE(page);
    if (!page) return false;
    EXPECT_TRUE(Find(page.get(), L"OrderEmbedWebContainer"));
    EXPECT_EQ(Find(page.get(), L"_loading")->Text(), L"Loading");
    return false;
  }));
  EXPECT_FALSE(Find(workArea.get(), L"_ModalDim")) << "the cover goes with the window";
  EXPECT_FALSE(zx::IsWindow(handle));
}

TEST_F(LoginWindowTest, TheTitleMovesItAndTheGripSizesItFromThePressPoint) {
  Rect start, moved, grown, held;
  ASSERT_TRUE(Run([&](Window* window) {
    start = RectOf(window);
    // Window pixels: the point under the pointer moves with the window.
    for (const char* line : {"down 300 16", "move 350 40", "move 350 42", "up 300 16"})
      EXPECT_TRUE(zx::vortal::ReplayInputLine(window, line)) << line;
    moved = RectOf(window);
    // The grip in the lower right corner.
    for (const char* line : {"down 792 532", "move 842 582", "move 892 632"})
      EXPECT_TRUE(zx::vortal::ReplayInputLine(window, line)) << line;
    grown = RectOf(window);
    // Far past the least size the page needs.
    for (const char* line : {"move 600 400", "move 300 200", "up 300 200"})
      EXPECT_TRUE(zx::vortal::ReplayInputLine(window, line)) << line;
    held = RectOf(window);
    return false;
  }));
  EXPECT_EQ(moved, (Rect{start.x + 100, start.y + 50, 800, 540}));
  EXPECT_EQ(grown, (Rect{moved.x, moved.y, 900, 640}));
  EXPECT_EQ(held, (Rect{moved.x, moved.y, 800, 540}));
  EXPECT_EQ(Stored(), held);
}

TEST_F(LoginWindowTest, EachWayOfClosingTakesTheClosePath) {
  struct Case {
    const char* name;
    std::function<void(Window*)> close;
  };
  const Case cases[] = {
      {"Escape", [](Window* w) { zx::vortal::ReplayInputLine(w, "key 27"); }},
      {"close button", [](Window* w) { zx::vortal::ReplayInputLine(w, "click 781 16"); }},
      {"WM_CLOSE", [](Window* w) { zx::SendMessage(w->Handle(), zx::WM_CLOSE, 0, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(File("user.ini"));
    Rect up;
    ASSERT_TRUE(Run([&](Window* window) {
      // Somewhere else than where it opened, so that the stored place is the window's.
      window->Move(40, 30);
      up = RectOf(window);
      c.close(window);
      EXPECT_EQ(zx::IsWindow(handle), false);
      return true;
    }));
    EXPECT_EQ(Stored(), up);
    EXPECT_EQ(store.ReadInt(L"LoginInfo", L"UserLevel", 99), -1) << "the login is written";
    EXPECT_FALSE(Find(workArea.get(), L"_ModalDim"));
  }
}

TEST(LoginWindowTexts, TheLoadingLineComesFromTheLanguageTables) {
  const std::filesystem::path tables = std::filesystem::path(WEBACCT_VIEWER_DIR) / "UI" / "StringResource";
  EXPECT_EQ(webacct::LoadingTextOf(tables / "en"), L"Loading the Account page…");
  EXPECT_EQ(webacct::LoadingTextOf(tables / "cs"), L"正在加载账户页面…");
  EXPECT_EQ(webacct::LoadingTextOf(tables / "no-such-language"), L"");
}

}  // namespace
