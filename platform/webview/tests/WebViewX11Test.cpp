// The web view with the real browser program under a private Xvfb: pages
// appear over their host item only once loaded, failures report once, and a
// browser that goes away leaves the dialog usable.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebView.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/MessagePump.h"
#include "testing/UpdateServerSim.h"

namespace zx::webview {
namespace {

using namespace std::chrono_literals;

// The parent's process id from /proc (its fourth field, after the name in
// parentheses), or -1.
int ParentOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1;
  std::istringstream rest(text.substr(paren + 1));
  char state = 0;
  int parent = -1;
  rest >> state >> parent;
  return parent;
}
using zx::testing::PumpUntil;
using vortal::Dialog;
using vortal::Ref;

const char kX11Host[] = R"(<dialog units="dlu" font="Sans,9" width="230" height="150">
  <frame id="1008" left="7" top="7" width="200" height="120"/>
</dialog>)";

class WebViewX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!std::filesystem::exists(ProgramFolder() / "zx-webview")) GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb.Start("800x600x24"));
    app = Ref<vortal::Application>::Adopt(vortal::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    zx::testing::UpdateServerSim::Options options;
    options.tls = false;
    options.port = 0;
    sim = std::make_unique<zx::testing::UpdateServerSim>(options);
    sim->AddPage("/green.htm",
                 "<html><body style='background:#33aa77;margin:0'><div style='height:3000px'>x</div></body></html>");
    vortal::DialogTemplate t;
    std::string error;
    ASSERT_TRUE(t.Parse(kX11Host, &error)) << error;
    dialog = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [this](Hwnd, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
      if (m == WM_PAGE_REPORT) reports.push_back(static_cast<int>(w));
      return 0;
    }));
    ASSERT_TRUE(dialog);
    dialog->TopWindow()->Move(40, 30);
    dialog->Show(vortal::kShowNormal);
    host = dialog->Item(1008);
  }
  void TearDown() override {
    if (dialog) dialog->Destroy();
    dialog.Reset();
    app.Reset();
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }
  // The screen's pixel at the middle of the host item.
  uint32_t HostPixel() {
    int wx, wy, ww, wh;
    dialog->TopWindow()->GetRect(&wx, &wy, &ww, &wh);
    const vortal::PixelRect r = vortal::ctl::WindowRect(host);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return 0;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    uint32_t pixel = 0;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(wx + (r.left + r.right) / 2),
                      static_cast<int16_t>(wy + (r.top + r.bottom) / 2), 1, 1, ~0u),
        nullptr);
    if (image && xcb_get_image_data_length(image) >= 4)
      pixel = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF;
    std::free(image);
    xcb_disconnect(c);
    return pixel;
  }

  // The host item's rectangle on the screen.
  vortal::PixelRect HostOnScreen() {
    int wx, wy, ww, wh;
    dialog->TopWindow()->GetRect(&wx, &wy, &ww, &wh);
    const vortal::PixelRect r = vortal::ctl::WindowRect(host);
    return {wx + r.left, wy + r.top, wx + r.right, wy + r.bottom};
  }
  // The screen's pixels in the host item (RGB, row by row).
  std::vector<uint32_t> HostPixels() {
    const vortal::PixelRect r = HostOnScreen();
    std::vector<uint32_t> out;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return out;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(r.left),
                      static_cast<int16_t>(r.top), static_cast<uint16_t>(r.Width()), static_cast<uint16_t>(r.Height()),
                      ~0u),
        nullptr);
    if (image && xcb_get_image_data_length(image) >= 4 * r.Width() * r.Height()) {
      const auto* p = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image));
      for (int i = 0; i < r.Width() * r.Height(); ++i) out.push_back(p[i] & 0xFFFFFF);
    }
    std::free(image);
    xcb_disconnect(c);
    return out;
  }
  // The window inside the site over the host (the page's), and its size.
  bool PageWindow(int* width, int* height) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    bool found = false;
    auto children = [c](xcb_window_t w) {
      std::vector<xcb_window_t> out;
      if (xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr)) {
        const xcb_window_t* kids = xcb_query_tree_children(t);
        out.assign(kids, kids + xcb_query_tree_children_length(t));
        std::free(t);
      }
      return out;
    };
    for (xcb_window_t socket : children(dialog->TopWindow()->NativeId()))
      for (xcb_window_t page : children(socket))
        if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, page), nullptr)) {
          *width = g->width;
          *height = g->height;
          found = true;
          std::free(g);
        }
    xcb_disconnect(c);
    return found;
  }

  zx::testing::PrivateXvfb xvfb;
  Ref<vortal::Application> app;
  std::unique_ptr<zx::testing::UpdateServerSim> sim;
  Ref<Dialog> dialog;
  Hwnd host = nullptr;
  std::vector<int> reports;
};

TEST_F(WebViewX11Test, APageShowsOverItsHostOnlyOnceLoaded) {
  const uint32_t before = HostPixel();
  CWebView view;
  ASSERT_TRUE(view.Create(host));
  view.SetAddress(Utf8ToWide(sim->url("/green.htm")));
  view.Navigate();
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
  EXPECT_EQ(reports, std::vector<int>{1});
  EXPECT_TRUE(view.IsShown());
  EXPECT_NE(before, 0x33aa77u);
  // The page's own background over the host (no scroll bar at the middle).
  EXPECT_TRUE(PumpUntil([&] { return HostPixel() == 0x33aa77u; })) << std::hex << HostPixel();

  // The browser program goes away: nothing more is reported, the dialog
  // still answers and repaints.
  // Only this test's own browser: other tests may run theirs beside it.
  std::vector<int> running;
  for (int pid : FindProcesses(L"zx-webview"))
    if (ParentOf(pid) == ::getpid()) running.push_back(pid);
  ASSERT_FALSE(running.empty());
  for (int pid : running) ::kill(pid, SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return HostPixel() != 0x33aa77u; }));
  EXPECT_EQ(reports, std::vector<int>{1});
  EXPECT_EQ(SendMessage(dialog->Handle(), WM_PAGE_REPORT, 7, 0), 0);
  EXPECT_EQ(reports.back(), 7);
}

TEST_F(WebViewX11Test, FailedPagesReportOnceAndNeverShow) {
  struct Case {
    std::string address;
  } cases[] = {{sim->url("/missing.htm")}, {"http://127.0.0.1:9/refused"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    reports.clear();
    CWebView view;
    ASSERT_TRUE(view.Create(host));
    view.SetAddress(Utf8ToWide(c.address));
    view.Navigate();
    ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
    // A refused connection gives a failed and then a finished load: the
    // view has stopped listening after the first.
    Msg msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
    EXPECT_EQ(reports, std::vector<int>{0});
    EXPECT_FALSE(view.HasBrowser());
    EXPECT_NE(HostPixel(), 0x33aa77u);
  }
}

TEST_F(WebViewX11Test, ATallPageFillsItsHostAndScrollsToItsBottomByWheelAndByEnd) {
  // Green for 3000 pixels, then blue; it grows so once shown, as pages do.
  sim->AddPage("/tall.htm",
               "<html><body style='margin:0;background:#33aa77'><div id='grow' style='height:100px'></div>"
               "<div style='height:400px;background:#3344cc'></div><script>"
               "addEventListener('load', () => setTimeout(() => { document.getElementById('grow').style.height = '3000px'; }, 50));"
               "</script></body></html>");
  // Under a window manager, as a person has it: the browser's window is a
  // top-level one for a moment before the host takes it in.
  zx::testing::OutputChild wm;
  if (zx::testing::PrivateXvfb::Have({"/usr/bin/openbox", "/usr/bin/wmctrl"})) {
    ASSERT_TRUE(zx::testing::StartOpenbox(wm)) << wm.seen;
  }
  CWebView view;
  ASSERT_TRUE(view.Create(host));
  view.SetAddress(Utf8ToWide(sim->url("/tall.htm")));
  view.Navigate();
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
  ASSERT_EQ(reports, std::vector<int>{1});
  const vortal::PixelRect r = HostOnScreen();
  int width = 0, height = 0;
  EXPECT_TRUE(PumpUntil([&] { return PageWindow(&width, &height) && width == r.Width() && height == r.Height(); }))
      << width << "x" << height << " in " << r.Width() << "x" << r.Height();
  // The host's bottom row shows what the page's bottom holds once scrolled there.
  auto bottom = [&] {
    const std::vector<uint32_t> p = HostPixels();
    return p.empty() ? 0u : p[(r.Height() - 3) * r.Width() + r.Width() / 2];
  };
  ASSERT_TRUE(PumpUntil([&] { return bottom() == 0x33aa77u; })) << std::hex << bottom();
  auto run = [](std::vector<std::string> args) {
    zx::testing::RunProgram("/usr/bin/xdotool", args);
  };
  const std::string cx = std::to_string((r.left + r.right) / 2), cy = std::to_string((r.top + r.bottom) / 2);
  run({"mousemove", cx, cy, "click", "--repeat", "100", "--delay", "5", "5"});
  EXPECT_TRUE(PumpUntil([&] { return bottom() == 0x3344ccu; }, 20s)) << "by the wheel: " << std::hex << bottom();
  run({"click", "--repeat", "100", "--delay", "5", "4"});
  EXPECT_TRUE(PumpUntil([&] { return bottom() == 0x33aa77u; }, 20s)) << "back up: " << std::hex << bottom();

  // Keys come to the host's window, which hands them to the page it holds:
  // a click in the page, the pointer elsewhere, then End.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, dialog->TopWindow()->NativeId(), XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  run({"click", "1", "mousemove", std::to_string(r.left - 5), std::to_string(r.top - 5)});
  // Pressed until the page has asked the host for the keyboard (End again changes nothing).
  EXPECT_TRUE(PumpUntil(
      [&] {
        run({"key", "End"});
        return bottom() == 0x3344ccu;
      },
      20s))
      << "by End: " << std::hex << bottom();
}

TEST_F(WebViewX11Test, AKilledBrowserLeavesAMessageIsReapedAndTheNextNavigationShowsThePageAgain) {
  sim->AddPage("/plain.htm", "<html><body style='background:#33aa77'></body></html>");
  CWebView view;
  ASSERT_TRUE(view.Create(host));
  view.SetAddress(Utf8ToWide(sim->url("/plain.htm")));
  view.Navigate();
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
  ASSERT_TRUE(PumpUntil([&] { return HostPixel() == 0x33aa77u; })) << std::hex << HostPixel();
  // Text is the only dark thing the host item draws.
  auto dark = [&] {
    size_t n = 0;
    for (uint32_t p : HostPixels())
      if ((p & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && ((p >> 16) & 0xFF) < 0x80) ++n;
    return n;
  };
  EXPECT_EQ(dark(), 0u);

  const std::vector<pid_t> running = zx::testing::OwnChildren("zx-webview");
  ASSERT_EQ(running.size(), 1u);
  ::kill(running[0], SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return dark() > 20; })) << "no message where the page was";
  // Reaped: no entry of it is left, not even a zombie.
  const std::string entry = "/proc/" + std::to_string(running[0]);
  EXPECT_TRUE(PumpUntil([&] { return !std::filesystem::exists(entry); }, 10s)) << entry << " is still there";
  EXPECT_EQ(reports, std::vector<int>{1});

  // The next navigation starts a new browser, and the page shows again.
  view.Navigate();
  ASSERT_TRUE(PumpUntil([&] { return reports.size() == 2; }));
  EXPECT_EQ(reports, (std::vector<int>{1, 1}));
  EXPECT_TRUE(PumpUntil([&] { return HostPixel() == 0x33aa77u && dark() == 0; })) << std::hex << HostPixel();
  EXPECT_TRUE(view.IsShown());
}

}  // namespace
}  // namespace zx::webview
