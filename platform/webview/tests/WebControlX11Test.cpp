// The web control with the real browser program under a private Xvfb,
// against a loopback print-service simulator: the posted document, the
// page's calls and the values its reads get, the page drawn inside the
// control, the zoom, the title events, and the cookie the server set read
// back from the store once the browser has ended.
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Widgets.h"
#include "platform/vortal/Window.h"
#include "platform/webview/Cookies.h"
#include "platform/webview/WebControlProvider.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"
#include "WebControlHost.h"

namespace zx::webview {
namespace {

using namespace std::chrono_literals;
using vortal::Control;
using vortal::EventParam;
using vortal::Ref;

// Shared by the handler, its knobs and the test's address, which must agree for the posted
// document to reach the account page.
constexpr char kPagePath[] = "/ZenOnlinePrint/v4/userfeedback.aspx";

// Counts the browser's title events.
class TitleSink final : public IWebBrowserEvents {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    // A refusal sets the result to null, as COM callers expect; a match hands out a counted
    // reference.
    if (iid != IID_WebBrowserEvents && iid != IID_IUnknown) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // The comparison adds 1 for a title change and 0 for other events.
  void OnBrowserEvent(int32_t id) override { titles += id == kDispTitleChange; }
  // Starts at 1 for the fixture, which owns the sink as a member, so reaching zero deletes
  // nothing. A count back at 1 tells the test that the control has given up its references.
  uint32_t refs = 1;
  int titles = 0;
};

// One call from the page's script, copied so that it outlasts the event's object.
struct Call {
  std::wstring name, address;
  std::vector<PageValue> arguments;
};

class WebControlX11Test : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // A skip returns from SetUp and the test body does not run, but TearDown still does, so it has
    // to cope with members that were never filled.
    if (!std::filesystem::exists(ProgramFolder() / "zx-webview")) GTEST_SKIP() << "no browser program in this build";
    if (!zx::testing::PrivateXvfb::Have({})) GTEST_SKIP() << "no Xvfb";
    // The display must be up before the application is created, which is to open its window there.
    ASSERT_TRUE(xvfb.Start("800x600x24"));
    InstallWebControlProvider();
    app = Ref<vortal::Application>::Adopt(vortal::Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    zx::testing::PrintServiceSim::Options options;
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    // The account page: it calls the program, reports what its reads gave,
    // and the server sets cookies with it.
    sim->HandleAnyBody(kPagePath, [](const zx::testing::SimExchange&) {
      // The script first calls a method, then reads two values and sends them back as the query of
      // an image request. That makes what the page saw visible in the server's log.
      return std::optional<std::string>(
          "<html><head><title>Account</title></head><body style='background:#3366cc;margin:0'><script>"
          "window.external.IE_LoginCallBack('Ann','ann@x.test','2','secret');"
          "new Image().src='/report?v='+window.external.IE_GetCheckOutVersion+'&b='+"
          "(window.external.IE_IsOurCustomBrowser==true)+'&w='+window.innerWidth;"
          "</script></body></html>");
    });
    zx::testing::SimKnobs page;
    page.contentType = "text/html; charset=utf-8";
    // One cookie with a lifetime, one that expired in 1970 and one with no expiry, which lasts
    // only as long as the browser session. Only the first may be found in the store afterwards.
    page.setCookies = {"EmailAddress=YW5uQHgudGVzdA; Max-Age=3600; Path=/",
                       "Old=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Path=/", "Session=1; Path=/"};
    sim->SetKnobs(kPagePath, page);
    sim->HandleAnyBody("/zoom.htm", [](const zx::testing::SimExchange&) {
      return std::optional<std::string>(
          "<html><body><script>new Image().src='/report?w='+window.innerWidth;</script></body></html>");
    });
    zx::testing::SimKnobs html;
    html.contentType = "text/html";
    sim->SetKnobs("/zoom.htm", html);
    // An empty string is an answer with an empty body, unlike an empty optional, which would be a
    // 404.
    sim->HandleAnyBody("/report", [](const zx::testing::SimExchange&) { return std::optional<std::string>(""); });

    // The size matters later: the page reports its width of 300, and the pixel is taken at 150,
    // 100, the middle of the control.
    ASSERT_TRUE(host.Make(app.get(), 40, 30, 300, 200));
    host.win->Show(vortal::kShowNormal);
    web = host.web;
    // Navigate-complete is left out, so each load adds one status to `completed`.
    for (uint32_t id : {vortal::kEvWebReady, vortal::kEvWebDocumentComplete, vortal::kEvWebScriptCall})
      web->Bind(id, this, Record);
    web->WebSetEventSink(&sink);
  }
  // Takes things down in reverse: the control and its window, the application, and the display
  // last, since the windows live on it.
  void TearDown() override {
    web.Reset();
    host.Destroy();
    app.Reset();
    vortal::SetBrowserProvider(nullptr);
    sim.reset();
    xvfb.Stop();
    RootedTest::TearDown();
  }
  // Sorts events by id, because a finished load and a script call offer different interfaces on
  // their object.
  static void Record(void* context, Control*, EventParam* p) {
    auto* self = static_cast<WebControlX11Test*>(context);
    void* object = nullptr;
    if (p->id == vortal::kEvWebReady) self->ready++;
    if (p->id == vortal::kEvWebDocumentComplete && p->object &&
        p->object->QueryInterface(IID_WebNavigation, &object) == S_OK) {
      self->completed.push_back(static_cast<IWebNavigation*>(object)->Status());
      static_cast<IWebNavigation*>(object)->Release();
    }
    if (p->id == vortal::kEvWebScriptCall && p->object &&
        p->object->QueryInterface(IID_WebScriptCall, &object) == S_OK) {
      auto* call = static_cast<IWebScriptCall*>(object);
      // The name, address and arguments are copied before the release below, after which the
      // object may be gone.
      self->calls.push_back({call->Call().name, call->Call().address, call->Call().arguments});
      EXPECT_EQ(call->Flags(), kWebCallMethod);
      call->Release();
    }
  }
  // The queries of the page's reports, in order.
  std::vector<std::string> Reports() {
    std::vector<std::string> out;
    // Reads the server's whole log on each call, so reports add up over the test: the first page's
    // is at index 0, the zoomed one's at index 1.
    for (const zx::testing::SimExchange& e : sim->exchanges())
      if (e.path == "/report") out.push_back(e.query);
    return out;
  }
  // Reads from the root window over a connection of its own, so it sees what is really on the
  // screen, whichever process drew it. Any failure gives 0, which is not the page's colour.
  uint32_t ControlPixel() {
    int wx, wy, ww, wh;
    host.win->GetRect(&wx, &wy, &ww, &wh);
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    uint32_t pixel = 0;
    if (!xcb_connection_has_error(c)) {
      xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
      xcb_get_image_reply_t* image = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<int16_t>(wx + 150),
                           static_cast<int16_t>(wy + 100), 1, 1, ~0u),
          nullptr);
      // At depth 24 a pixel normally takes four bytes, the top one unused; the mask drops it,
      // leaving a value such as 0x3366cc.
      if (image && xcb_get_image_data_length(image) >= 4)
        pixel = *reinterpret_cast<const uint32_t*>(xcb_get_image_data(image)) & 0xFFFFFF;
      std::free(image);
    }
    // Needed after a failed connection too, since xcb_connect returns an object to free even then.
    xcb_disconnect(c);
    return pixel;
  }
  std::wstring Url(const std::string& path) {
    return Utf8ToWide("http://127.0.0.1:" + std::to_string(sim->httpPort()) + path);
  }

  zx::testing::PrivateXvfb xvfb;
  Ref<vortal::Application> app;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  test::WebControlHost host;
  Ref<Control> web;
  TitleSink sink;
  int ready = 0;
  std::vector<int32_t> completed;
  std::vector<Call> calls;
};

TEST_F(WebControlX11Test, APostedPageCallsReadsDrawsZoomsAndLeavesItsCookie) {
  ASSERT_TRUE(test::PumpUntil([&] { return ready > 0; }));
  // The names must be registered before the page loads, as its script uses them while it is being
  // parsed.
  RegisterWebName(web.get(), L"IE_IsOurCustomBrowser", PageValue{PageValue::Kind::Boolean, L"", 1});
  RegisterWebName(web.get(), L"IE_LoginCallBack", PageValue{});
  RegisterWebName(web.get(), L"IE_GetCheckOutVersion", PageValue{PageValue::Kind::Text, L"OurCustomBrowser"});
  const std::string document("<?xml version='1.0' encoding='UTF-8' ?><Feedback/>\0", 50);
  const std::wstring address = Url(kPagePath);
  ASSERT_EQ(web->WebNavigate(address.c_str(), 1, document.data(), document.size()), S_OK);
  // The finished load, the call and the report arrive by separate ways in no fixed order, so all
  // three are awaited before anything is checked.
  ASSERT_TRUE(test::PumpUntil([&] { return !completed.empty() && !calls.empty() && !Reports().empty(); }));
  EXPECT_EQ(completed, std::vector<int32_t>{200});
  std::vector<zx::testing::SimExchange> log = sim->exchanges();
  // The page's own request is first in the log, because the report is sent by the script that came
  // with its answer.
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].request, document);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, L"IE_LoginCallBack");
  EXPECT_EQ(calls[0].address, address);
  ASSERT_EQ(calls[0].arguments.size(), 4u);
  EXPECT_EQ(calls[0].arguments[3].text, L"secret");
  // The text value, the boolean compared with true in the script, and the control's width at
  // normal zoom.
  EXPECT_EQ(Reports()[0], "v=OurCustomBrowser&b=true&w=300");
  // Polled, because drawing may follow the end of the load by some time.
  EXPECT_TRUE(test::PumpUntil([&] { return ControlPixel() == 0x3366ccu; })) << std::hex << ControlPixel();
  // The title's notice comes on its own, not always before the first paint.
  EXPECT_TRUE(test::PumpUntil([&] { return sink.titles > 0; }));
  EXPECT_EQ(ready, 1);

  // Twice the zoom: the next page is laid out in half the width.
  void* object = nullptr;
  ASSERT_EQ(web->WebGetBrowserInterface(IID_WebControlBrowser, &object), S_OK);
  EXPECT_EQ(static_cast<IWebControlBrowser*>(object)->SetOpticalZoom(200), S_OK);
  EXPECT_EQ(static_cast<IWebControlBrowser*>(object)->GetOpticalZoom(), 200);
  static_cast<IWebControlBrowser*>(object)->Release();
  ASSERT_EQ(web->WebNavigate(Url("/zoom.htm").c_str(), 0, nullptr, 0), S_OK);
  ASSERT_TRUE(test::PumpUntil([&] { return Reports().size() >= 2; }));
  // 300 pixels at 200 percent leave 150 for the layout.
  EXPECT_EQ(Reports()[1], "w=150");

  // The browser ends with its control; the store keeps the lasting cookie
  // only, not the expired one nor the one of the session.
  web.Reset();
  host.Destroy();
  // The control lets go of the sink once its browser is closed.
  ASSERT_TRUE(test::PumpUntil([&] { return zx::testing::OwnChildren("zx-webview").empty() && sink.refs == 1; }));
  // The address still has the simulator's port and a deep path; the port is ignored, and the
  // cookie's "/" covers the path.
  EXPECT_EQ(GetCookie(address, L"EmailAddress"), std::optional<std::wstring>(L"YW5uQHgudGVzdA"));
  EXPECT_EQ(GetCookie(address, L"Old"), std::nullopt);
  EXPECT_EQ(GetCookie(address, L"Session"), std::nullopt);  // ended with the browser
  EXPECT_EQ(GetCookie(Utf8ToWide("http://localhost:" + std::to_string(sim->httpPort()) + "/"), L"EmailAddress"),
            std::nullopt);
  std::error_code ec;
  // Only the owner may read, write or enter the folder (0700), as it holds the cookies. The mask
  // leaves out the set-id and sticky bits.
  EXPECT_EQ(std::filesystem::status(WebDataFolder(), ec).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

}  // namespace
}  // namespace zx::webview
