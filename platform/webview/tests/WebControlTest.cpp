// The skin engine's web control on the browser provider, with the stand-in
// browser (ZENTRIX_UI=headless) against a loopback print-service simulator
// that the test starts: events, the posted bytes, statuses, the side
// interface and a control that goes while its load runs.
#include "platform/webview/WebControlProvider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Events.h"
#include "platform/vortal/Widgets.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "testing/PrintServiceSim.h"

namespace zx::webview {
namespace {

using namespace std::chrono_literals;
using vortal::Control;
using vortal::EventParam;
using vortal::Ref;

// What one event said, copied out because its navigation object is released before the test looks.
// The status starts at -1 since 0 is a real result here: a load that got no answer.
struct Seen {
  uint32_t id = 0;
  int32_t status = -1;
  std::wstring address;
  bool gone = false;
};

class WebControlTest : public zx::testing::RootedTest {
 protected:
  // Puts the environment and the provider in place before the layout with the web control is
  // loaded. No messages are run here, so the handlers are bound before a test starts pumping.
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    InstallWebControlProvider();
    app = Ref<vortal::Application>::Adopt(vortal::Application::Create(nullptr, L"", 0, nullptr));
    zx::testing::PrintServiceSim::Options options;
    // Port 0 lets the system pick a free one; Url asks the simulator which it got.
    options.httpPort = 0;
    options.https = false;
    sim = std::make_unique<zx::testing::PrintServiceSim>(File("store"), options);
    sim->HandleAnyBody("/page", [](const zx::testing::SimExchange&) {
      return std::optional<std::string>("<html><body>page</body></html>");
    });
    vortal::LoadError err;
    ui = Ref<vortal::Ui>::Adopt(vortal::Ui::LoadText(
        R"(<layout width="200" height="100"><web name="web" left="0" top="0" width="200" height="100"/></layout>)",
        "web.xml", &err));
    ASSERT_TRUE(ui) << err.reason;
    win = Ref<vortal::Window>::Adopt(vortal::Window::Create(app.get(), 0, 0, L"web", 0, 0, 200, 100, nullptr));
    win->AttachUi(ui.get());
    // Root and Find hand over references that the caller owns, so both are adopted instead of
    // being counted again.
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    web = Ref<Control>::Adopt(root->Find(L"web"));
    ASSERT_TRUE(web);
    for (uint32_t id : {vortal::kEvWebReady, vortal::kEvWebDocumentComplete, vortal::kEvWebNavigateComplete,
                        vortal::kEvWebScriptCall})
      web->Bind(id, this, Record);
  }
  // Also runs when SetUp stopped early, hence the check on the window. The simulator goes after
  // the control, so no load loses its server halfway.
  void TearDown() override {
    web.Reset();
    if (win) win->Destroy();
    win.Reset();
    ui.Reset();
    app.Reset();
    vortal::SetBrowserProvider(nullptr);
    sim.reset();
    RootedTest::TearDown();
  }
  // Static because Bind takes a plain function and a context; the context is the fixture that
  // SetUp passed.
  static void Record(void* context, Control*, EventParam* p) {
    Seen seen{p->id};
    void* object = nullptr;
    // An event without a navigation object keeps the defaults of Seen and is still recorded. A
    // successful query adds a reference, which is given back once the fields are copied.
    if (p->object && p->object->QueryInterface(IID_WebNavigation, &object) == S_OK) {
      auto* nav = static_cast<IWebNavigation*>(object);
      seen.status = nav->Status();
      seen.address = nav->Address();
      seen.gone = nav->Gone();
      nav->Release();
    }
    static_cast<WebControlTest*>(context)->events.push_back(seen);
  }
  // Runs messages until `count` events came (a safety bound only).
  bool PumpEvents(size_t count) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    // The inner loop empties the whole queue, so more than `count` events may arrive. Tests that
    // need an exact number check the size themselves.
    while (events.size() < count && std::chrono::steady_clock::now() < end) {
      Msg msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
      // Sleeps only while events are still lacking, so the last one is not followed by a needless
      // wait.
      if (events.size() < count) std::this_thread::sleep_for(1ms);
    }
    return events.size() >= count;
  }
  std::wstring Url(const std::string& path) {
    return Utf8ToWide("http://127.0.0.1:" + std::to_string(sim->httpPort()) + path);
  }

  Ref<vortal::Application> app;
  std::unique_ptr<zx::testing::PrintServiceSim> sim;
  Ref<vortal::Ui> ui;
  Ref<vortal::Window> win;
  Ref<Control> web;
  std::vector<Seen> events;
};

TEST_F(WebControlTest, ReadyOnceThenEachLoadEndsWithBothEventsAndItsStatus) {
  // An empty optional makes the simulator answer 404, and the request still counts among its
  // exchanges.
  sim->HandleAnyBody("/missing", [](const zx::testing::SimExchange&) { return std::optional<std::string>(); });
  ASSERT_TRUE(PumpEvents(1));
  ASSERT_EQ(events[0].id, vortal::kEvWebReady);
  // A closed port: nothing answers there once the simulator has its own.
  std::wstring closed;
  {
    zx::testing::PrintServiceSim::Options options;
    options.httpPort = 0;
    options.https = false;
    zx::testing::PrintServiceSim gone(File("gone"), options);
    closed = Utf8ToWide("http://127.0.0.1:" + std::to_string(gone.httpPort()) + "/page");
  }
  struct Case {
    std::wstring url;
    int32_t status;
  };
  // Status 0 stands for a load without any HTTP answer: the closed port refuses, and the file
  // address is not a web one. Both still have to raise the two events.
  const Case cases[] = {{Url("/page"), 200}, {Url("/missing"), 404}, {closed, 0}, {L"file:///etc/passwd", 0}};
  for (const Case& c : cases) {
    // Cleared before the load starts, so indexes 0 and 1 belong to this address alone.
    events.clear();
    EXPECT_EQ(web->WebNavigate(c.url.c_str(), 0, nullptr, 0), S_OK);
    ASSERT_TRUE(PumpEvents(2)) << WideToUtf8(c.url);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, vortal::kEvWebNavigateComplete);
    EXPECT_EQ(events[1].id, vortal::kEvWebDocumentComplete);
    for (const Seen& e : events) {
      EXPECT_EQ(e.status, c.status) << WideToUtf8(c.url);
      EXPECT_EQ(e.address, c.url);
      EXPECT_FALSE(e.gone);
    }
  }
  // Only the two web addresses reached the server; ready came once.
  EXPECT_EQ(sim->exchanges().size(), 2u);
}

TEST_F(WebControlTest, PostedBytesArriveExactlyAndAPlainLoadGets) {
  struct Case {
    std::string post;
    const char* method;
  };
  // The lengths are given because a plain C string would end at the first NUL. The first body is
  // 17 characters and a NUL, 18 bytes; the second has its NUL in the middle and a line break that
  // must not be changed.
  const Case cases[] = {{std::string("<Feedback a='1'/>\0", 18), "POST"},
                        {std::string("x\r\ny\0z", 6), "POST"},
                        {std::string(), "GET"}};
  ASSERT_TRUE(PumpEvents(1));
  for (const Case& c : cases) {
    events.clear();
    // Without this the log would also hold the earlier cases, and the size check below would fail
    // from the second case on.
    sim->clearLog();
    // The second argument is 1 in every case, so the GET comes from the missing bytes and not from
    // that argument.
    ASSERT_EQ(web->WebNavigate(Url("/page").c_str(), 1, c.post.empty() ? nullptr : c.post.data(), c.post.size()),
              S_OK);
    ASSERT_TRUE(PumpEvents(2));
    EXPECT_EQ(events[1].status, 200);
    const std::vector<zx::testing::SimExchange> log = sim->exchanges();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, c.method);
    EXPECT_EQ(log[0].request, c.post);
  }
}

TEST_F(WebControlTest, TheSideInterfaceKeepsTheZoomAndTheEngineCallsDoNothing) {
  void* object = nullptr;
  ASSERT_EQ(web->WebGetBrowserInterface(IID_WebControlBrowser, &object), S_OK);
  auto* browser = static_cast<IWebControlBrowser*>(object);
  EXPECT_EQ(browser->GetOpticalZoom(), 100);
  EXPECT_EQ(browser->SetOpticalZoom(150), S_OK);
  EXPECT_EQ(browser->GetOpticalZoom(), 150);
  // A refused value must also leave the old one in place, which the next line checks: still 150.
  for (int32_t bad : {0, 9, 1001, -100}) EXPECT_NE(browser->SetOpticalZoom(bad), S_OK) << bad;
  EXPECT_EQ(browser->GetOpticalZoom(), 150);
  browser->Release();
  // Any pointer that is not null will do here; it lets the check below prove that a refused query
  // clears the result.
  object = &object;
  EXPECT_EQ(web->WebGetBrowserInterface(IID_WebScriptCall, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  web->WebSetOption(22);
  web->WebSetSwitch(false);
  EXPECT_EQ(web->WebForward(5, 0, 0), 0);
  // No messages have been run yet in this test, so the names are registered before the ready event
  // is delivered.
  RegisterWebName(web.get(), L"IE_GetCheckOutVersion", PageValue{PageValue::Kind::Text, L"x"});
  RegisterWebName(web.get(), L"bad name", PageValue{});  // refused quietly
  ASSERT_TRUE(PumpEvents(1));
  // Being first in the list, ready also shows that none of the calls above raised an event ahead
  // of it.
  EXPECT_EQ(events[0].id, vortal::kEvWebReady);
}

TEST_F(WebControlTest, AControlThatGoesWhileItsPageLoadsHearsNothing) {
  zx::testing::SimKnobs slow;
  // Holds the answer back long enough for the control to be taken down in the middle of the load.
  slow.delay = 2s;
  sim->SetKnobs("/page", slow);
  ASSERT_TRUE(PumpEvents(1));
  events.clear();
  ASSERT_EQ(web->WebNavigate(Url("/page").c_str(), 0, nullptr, 0), S_OK);
  // Waits on the server's side, so the request is known to be out. Without it the control might go
  // before its load had begun.
  ASSERT_TRUE(sim->waitForExchanges(1, 20s));
  // The layout goes while the answer is held back: the control ends and
  // closes its browser, whose fetch stops.
  web.Reset();
  // The layout is held by the window as well as by the fixture, so both must let go before the
  // control can end. The window itself stays for TearDown.
  win->AttachUi(nullptr);
  ui.Reset();
  Msg msg;
  // Handling a message may queue another, so an emptied queue is looked at again before silence is
  // taken as the result.
  for (int round = 0; round < 3; ++round)
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace zx::webview
