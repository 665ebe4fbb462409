// The web view as the account window hosts it, under a private Xvfb against
// the print-service simulator: the posted document, the page's calls with
// their address, the page drawn over its host, and a browser that ends
// while its page shows.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "platform/vortal/Window.h"
#include "platform/webview/WebView.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/MessagePump.h"
#include "testing/PrintServiceSim.h"
#include "webacct/WebAccountRules.h"

namespace webacct {
namespace {

using namespace std::chrono_literals;
using namespace zx;  // the platform's message functions
using zx::testing::PumpUntil;
using zx::vortal::Dialog;
using zx::vortal::Ref;
using zx::webview::CWebView;
using zx::webview::PageCall;
using zx::webview::PageValue;
using zx::webview::WM_PAGE_REPORT;

const char kHost[] = R"(<dialog units="dlu" font="Sans,9" width="230" height="150">
  <frame id="1008" left="7" top="7" width="200" height="120"/>
</dialog>)";
constexpr char kPagePath[] = "/ZenOnlinePrint/v4/userfeedback.aspx";

class WebViewCalls : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    if (!std::filesystem::exists(WEBVIEW_PROGRAM) || std::string(WEBVIEW_PROGRAM).empty())
      GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb.Start("1024x768x24"));
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    zx::testing::PrintServiceSim::Options options;
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    sim->HandleAnyBody(kPagePath, [](const zx::testing::SimExchange&) {
      return std::optional<std::string>(
          "<html><body style='background:#3366cc;margin:0'><script>"
          "window.external.IE_LoginCallBack('Ann','ann@x.test','2','secret');</script></body></html>");
    });
    zx::vortal::DialogTemplate t;
    std::string error;
    ASSERT_TRUE(t.Parse(kHost, &error)) << error;
    dialog = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [this](Hwnd, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
      if (m == WM_PAGE_REPORT) reports.push_back(static_cast<int>(w));
      return 0;
    }));
    ASSERT_TRUE(dialog);
    dialog->TopWindow()->Move(40, 30);
    dialog->Show(zx::vortal::kShowNormal);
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
  uint32_t HostPixel() {
    int wx, wy, ww, wh;
    dialog->TopWindow()->GetRect(&wx, &wy, &ww, &wh);
    const zx::vortal::PixelRect r = zx::vortal::ctl::WindowRect(host);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    uint32_t pixel = 0;
    if (!xcb_connection_has_error(c)) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(wx + (r.left + r.right) / 2),
                        static_cast<int16_t>(wy + (r.top + r.bottom) / 2), 1, 1, ~0u),
          nullptr);
      if (image && xcb_get_image_data_length(image) >= 4)
        pixel = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF;
      std::free(image);
    }
    xcb_disconnect(c);
    return pixel;
  }

  zx::testing::PrivateXvfb xvfb;
  Ref<zx::vortal::Application> app;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  Ref<Dialog> dialog;
  Hwnd host = nullptr;
  std::vector<int> reports;
};

TEST_F(WebViewCalls, APostedPageCallsBackAndShowsItsBackground) {
  CWebView view;
  ASSERT_TRUE(view.Create(host));
  view.DeclareName("IE_LoginCallBack", 'n', "");
  view.DeclareName("bad name", 'n', "");  // refused: never reaches the page
  std::vector<PageCall> calls;
  view.SetCallHandler([&](const PageCall& call) { calls.push_back(call); });
  bool gone = false;
  view.SetGoneHandler([&] { gone = true; });
  const std::string doc = FeedbackDocument(L"1.0", L"Colorful|x", L"", L"");
  const std::wstring address = zx::Utf8ToWide("http://127.0.0.1:" + std::to_string(sim->httpPort()) + kPagePath);
  view.SetPostData(doc);
  view.SetAddress(address);
  view.Navigate();
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty() && !calls.empty(); }));
  EXPECT_EQ(reports, std::vector<int>{1});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].address, address);
  EXPECT_EQ(calls[0].name, L"IE_LoginCallBack");
  ASSERT_EQ(calls[0].arguments.size(), 4u);
  EXPECT_EQ(calls[0].arguments[1].kind, PageValue::Kind::Text);
  EXPECT_EQ(calls[0].arguments[1].text, L"ann@x.test");
  EXPECT_EQ(calls[0].arguments[3].text, L"secret");
  std::vector<zx::testing::SimExchange> log = sim->exchanges();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].request, doc);
  EXPECT_TRUE(PumpUntil([&] { return HostPixel() == 0x3366ccu; })) << std::hex << HostPixel();

  // The browser ends while its page shows: the owner hears it once, the
  // dialog still answers.
  const std::vector<pid_t> mine = zx::testing::OwnChildren("zx-webview");
  ASSERT_EQ(mine.size(), 1u);
  ::kill(mine[0], SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return gone; }));
  EXPECT_EQ(reports, std::vector<int>{1});
  EXPECT_EQ(SendMessage(dialog->Handle(), WM_PAGE_REPORT, 7, 0), 0);
  EXPECT_EQ(reports.back(), 7);
}

}  // namespace
}  // namespace webacct
