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

const char kHost[] = R"(<dialog units="dlu" font="Sans,9" width="230" height="150">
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
    ASSERT_TRUE(t.Parse(kHost, &error)) << error;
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

}  // namespace
}  // namespace zx::webview
