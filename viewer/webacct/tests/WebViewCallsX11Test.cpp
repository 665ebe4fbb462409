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
#include <atomic>
#include <functional>
#include <optional>
#include <thread>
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
// This file's names stay its own: test programs compile several files as
// one unit.
namespace web_view_calls_x11_test {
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

// The frame is the window the web view is created in, and the tests find it by its id 1008.
const char kHost[] = R"(<dialog units="dlu" font="Sans,9" width="230" height="150">
  <frame id="1008" left="7" top="7" width="200" height="120"/>
</dialog>)";
constexpr char kPagePath[] = "/ZenOnlinePrint/v4/userfeedback.aspx";

// Sets up a display, the application, the simulator and a dialog, in that order, since the later
// parts use the earlier ones. The dialog's procedure only records: page reports go to `reports`
// and the time of the first command to `keyHandled`, which the tests then wait for by pumping
// messages.
class WebViewCallsX11 : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // A skip leaves SetUp here and the test body does not run, but TearDown still does, so it must
    // cope with members that were never filled.
    if (!std::filesystem::exists(WEBVIEW_PROGRAM) || std::string(WEBVIEW_PROGRAM).empty())
      GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "no Xvfb";
    ASSERT_TRUE(xvfb.Start("1024x768x24"));
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    zx::testing::PrintServiceSim::Options options;
    // Port 0 lets the system choose a free one; the tests ask httpPort() for the real number when
    // they build an address.
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    // The page calls out while it is still loading and has a plain background, so one answer
    // serves both the call check and the pixel check.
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
      if (m == zx::vortal::WM_COMMAND && !keyHandled) keyHandled = std::chrono::steady_clock::now();
      return 0;
    }));
    ASSERT_TRUE(dialog);
    dialog->TopWindow()->Move(40, 30);
    dialog->Show(zx::vortal::kShowNormal);
    host = dialog->Item(1008);
  }
  // Takes things down in reverse order: the windows go before the application, and the X server
  // goes last because the others still use it.
  void TearDown() override {
    if (dialog) dialog->Destroy();
    dialog.Reset();
    app.Reset();
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }
  // Reads the screen at the middle of the host frame: the dialog's position plus the midpoint of
  // the frame's rectangle. The pixel comes from the root window, so it shows what is really
  // visible there, whichever process drew it. Any failure returns 0, the same as black, so a
  // caller should wait for another colour.
  uint32_t HostPixel() {
    int wx, wy, ww, wh;
    dialog->TopWindow()->GetRect(&wx, &wy, &ww, &wh);
    const zx::vortal::PixelRect r = zx::vortal::ctl::WindowRect(host);
    // A null display name makes xcb use the DISPLAY variable. The connection is separate from the
    // application's own and lasts for one reading.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    uint32_t pixel = 0;
    if (!xcb_connection_has_error(c)) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c,
          xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(wx + (r.left + r.right) / 2),
                        static_cast<int16_t>(wy + (r.top + r.bottom) / 2), 1, 1, ~0u),
          nullptr);
      // One pixel takes four bytes here and only the lower 24 bits are colour, so the mask drops
      // the unused byte.
      if (image && xcb_get_image_data_length(image) >= 4)
        pixel = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF;
      // Replies from xcb are allocated with malloc and belong to the caller; free accepts the null
      // of a failed request.
      std::free(image);
    }
    // xcb_connect returns an object even when it fails, so it is released on that path too.
    xcb_disconnect(c);
    return pixel;
  }

  zx::testing::PrivateXvfb xvfb;
  Ref<zx::vortal::Application> app;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  Ref<Dialog> dialog;
  Hwnd host = nullptr;
  std::vector<int> reports;
  std::optional<std::chrono::steady_clock::time_point> keyHandled;  // the first command the dialog got
};

// This process's peak resident memory in KiB (VmHWM), or -1.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  // The number begins after the six characters of "VmHWM:"; atol skips the blanks before it and
  // stops at the unit.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST_F(WebViewCallsX11, APostedPageCallsBackAndShowsItsBackground) {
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
  // Waits for both the report and the call, so the test does not depend on which of them arrives
  // first.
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
  // The comparison covers the whole body, including the NUL that ends the document.
  EXPECT_EQ(log[0].request, doc);
  // Drawing may come later than the report, so the screen is read again until the frame shows the
  // page's #3366cc.
  EXPECT_TRUE(PumpUntil([&] { return HostPixel() == 0x3366ccu; })) << std::hex << HostPixel();

  // The browser ends while its page shows: the owner hears it once, the
  // dialog still answers.
  const std::vector<pid_t> mine = zx::testing::OwnChildren("zx-webview");
  // Exactly one child must match, so the signal below ends this view's browser and nothing else.
  ASSERT_EQ(mine.size(), 1u);
  ::kill(mine[0], SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return gone; }));
  // The end of the browser is told through the gone handler only and adds no page report.
  EXPECT_EQ(reports, std::vector<int>{1});
  // SendMessage returns after the dialog's procedure has run, so the 7 is already in `reports` on
  // the next line.
  EXPECT_EQ(SendMessage(dialog->Handle(), WM_PAGE_REPORT, 7, 0), 0);
  EXPECT_EQ(reports.back(), 7);
}

TEST_F(WebViewCallsX11, APageThatFloodsItsCallsCannotHoldUpTheHost) {
  // Ten rounds, each one call of 8 M characters and a thousand calls of
  // names nobody declared (one forged with two 8 M-character texts); then
  // the page's real call.
  sim->HandleAnyBody("/flood.htm", [](const zx::testing::SimExchange&) {
    return std::optional<std::string>(
        "<html><body><script>"
        "var big='x'.repeat(8*1024*1024),round=0;"
        "function flood(){"
        "window.external.IE_LoginCallBack(big);"
        "for(var i=0;i<1000;i++)document.dispatchEvent(new CustomEvent('zx-external-call',"
        "{detail:JSON.stringify({name:'Undeclared'+i,args:['a']})}));"
        "document.dispatchEvent(new CustomEvent('zx-external-call',"
        "{detail:JSON.stringify({name:'IE_LoginCallBack',args:[big,big]})}));"
        "if(++round<10)setTimeout(flood,50);"
        "else window.external.IE_LoginCallBack('Ann','ann@x.test','2','secret');}"
        "setTimeout(flood,0);"
        "</script></body></html>");
  });
  zx::testing::SimKnobs html;
  html.contentType = "text/html";
  sim->SetKnobs("/flood.htm", html);
  CWebView view;
  ASSERT_TRUE(view.Create(host));
  view.DeclareName("IE_LoginCallBack", 'n', "");
  std::vector<PageCall> calls;
  view.SetCallHandler([&](const PageCall& call) { calls.push_back(call); });
  // The peak from here on.
  std::ofstream("/proc/self/clear_refs") << "5";
  // Writing 5 to clear_refs resets the kernel's peak value to the present memory use. The stream
  // above is a temporary and closes at the end of its statement, so the reset is done before this
  // reading.
  const long before = PeakKiB();
  ASSERT_GT(before, 0);
  view.SetAddress(zx::Utf8ToWide("http://127.0.0.1:" + std::to_string(sim->httpPort()) + "/flood.htm"));
  view.Navigate();
  ASSERT_TRUE(PumpUntil([&] { return !reports.empty(); }));
  ASSERT_EQ(reports, std::vector<int>{1});

  // While the page floods, a key typed (real input to the focused dialog)
  // is handled at once.
  keyHandled.reset();
  const std::string id = std::to_string(dialog->TopWindow()->NativeId());
  // The typist stores `sent` before it sets this flag, so a thread that sees the flag set can also
  // read the time.
  std::atomic<bool> typed{false};
  std::chrono::steady_clock::time_point sent;
  // The key is typed from a second thread because this one has to keep pumping messages for the
  // dialog to receive it. The focus is set with --sync, which waits until the window has it before
  // the key is sent.
  std::thread typist([&] {
    zx::testing::RunProgram("/usr/bin/xdotool", {"windowfocus", "--sync", id});
    zx::testing::RunProgram("/usr/bin/xdotool", {"key", "Escape"});
    sent = std::chrono::steady_clock::now();
    typed = true;
  });
  const bool handled = PumpUntil([&] { return typed && keyHandled; }, std::chrono::seconds(20));
  // Joined before any ASSERT can return from the test: destroying a thread that is still joinable
  // ends the program, and the thread uses this function's variables.
  typist.join();
  // Taken before more messages are pumped. No call so far means the page has not reached its last
  // round, so the key was handled during the flood; otherwise the time limit would prove nothing.
  const bool flooding = calls.empty();
  ASSERT_TRUE(handled);
  EXPECT_LT(*keyHandled - sent, std::chrono::milliseconds(100));

  // Only the declared call with its four texts came through, after the rest.
  ASSERT_TRUE(PumpUntil([&] { return !calls.empty(); }));
  EXPECT_TRUE(flooding) << "the page had ended its flood before the key came";
  // The oversized calls use a declared name, so the name alone does not let them through: they
  // must be dropped before the handler.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, L"IE_LoginCallBack");
  ASSERT_EQ(calls[0].arguments.size(), 4u);
  EXPECT_EQ(calls[0].arguments[1].text, L"ann@x.test");
  // The limit is 16 MiB. A single 8 M-character text held as wchar_t, four bytes each on Linux,
  // would take 32 MiB, so one such text converted in this process already fails the test.
  EXPECT_LT(PeakKiB() - before, 16 * 1024);
}

}  // namespace
}  // namespace web_view_calls_x11_test
}  // namespace webacct
