// The web view's reports, with the stand-in browser against a loopback
// server that the test starts.
#include "platform/webview/WebView.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Dialog.h"
#include "testing/Fixtures.h"
#include "testing/UpdateServerSim.h"

namespace zx::webview {
namespace {

using namespace std::chrono_literals;
using vortal::Dialog;
using vortal::Ref;

const char kHost[] = R"(<dialog units="dlu" font="Sans,9" width="230" height="230">
  <frame id="1008" left="7" top="7" width="216" height="216"/>
</dialog>)";

class WebViewTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<vortal::Application>::Adopt(vortal::Application::Create(nullptr, L"", 0, nullptr));
    zx::testing::UpdateServerSim::Options options;
    options.tls = false;
    options.port = 0;
    sim = std::make_unique<zx::testing::UpdateServerSim>(options);
    sim->AddPage("/page.htm", "<html><body style='background:#3a7'>page</body></html>");
    vortal::DialogTemplate t;
    std::string error;
    ASSERT_TRUE(t.Parse(kHost, &error)) << error;
    dialog = Ref<Dialog>::Adopt(Dialog::Create(t, nullptr, [this](Hwnd, uint32_t m, uintptr_t w, intptr_t) -> intptr_t {
      if (m == WM_PAGE_REPORT) reports.push_back(static_cast<int>(w));
      return 0;
    }));
    ASSERT_TRUE(dialog);
    host = dialog->Item(1008);
  }
  void TearDown() override {
    if (dialog) dialog->Destroy();
    dialog.Reset();
    app.Reset();
    RootedTest::TearDown();
  }
  std::wstring Url(const std::string& path) { return Utf8ToWide(sim->url(path)); }
  // Runs messages until `count` reports came (a safety bound only).
  void PumpReports(size_t count) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (reports.size() < count && std::chrono::steady_clock::now() < end) {
      Msg msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
      if (reports.size() < count) std::this_thread::sleep_for(1ms);
    }
  }
  // Runs what is queued now, then what that queued.
  void Drain() {
    Msg msg;
    for (int round = 0; round < 3; ++round)
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(msg);
  }

  Ref<vortal::Application> app;
  std::unique_ptr<zx::testing::UpdateServerSim> sim;
  Ref<Dialog> dialog;
  Hwnd host = nullptr;
  std::vector<int> reports;
};

TEST_F(WebViewTest, PagesReportByTheirStatusOnce) {
  struct Case {
    const char* path;
    int status;  // knob; 0 none
    int report;
  } cases[] = {
      {"/page.htm", 0, 1},
      {"/missing.htm", 0, 0},  // 404 counts as failed although the load finished
      {"/page.htm", 500, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + std::to_string(c.status));
    sim->ClearKnobs();
    if (c.status) sim->SetKnobs(c.path, {.status = c.status});
    reports.clear();
    CWebView view;
    ASSERT_TRUE(view.Create(host));
    view.SetAddress(Url(c.path));
    view.Navigate();
    PumpReports(1);
    Drain();
    ASSERT_EQ(reports, std::vector<int>{c.report});
    EXPECT_EQ(view.IsShown(), c.report == 1);
    EXPECT_EQ(view.HasBrowser(), c.report == 1);
    // A failed view loads nothing more and reports nothing more. (A shown
    // one loads again and reports once more, whenever that comes.)
    if (c.report == 0) {
      view.Navigate();
      Drain();
      EXPECT_EQ(reports.size(), 1u);
    }
  }
}

TEST_F(WebViewTest, AddressesOtherThanWebOnesFailWithoutARequest) {
  sim->clearLog();
  for (const wchar_t* address : {L"file:///etc/passwd", L"ftp://127.0.0.1/x", L"javascript:alert(1)", L"",
                                 L"http://user@127.0.0.1/"}) {
    SCOPED_TRACE(WideToUtf8(address));
    reports.clear();
    CWebView view;
    ASSERT_TRUE(view.Create(host));
    view.SetAddress(address);
    view.Navigate();
    Drain();
    EXPECT_EQ(reports, std::vector<int>{0});
    EXPECT_FALSE(view.HasBrowser());
  }
  EXPECT_TRUE(sim->requests().empty());
  EXPECT_TRUE(IsWebAddress(L"HTTPS://x"));
}

TEST_F(WebViewTest, ARefusedConnectionFailsAndAViewWithoutBrowserFailsAtOnce) {
  const std::wstring refused = Url("/page.htm");
  sim.reset();  // nothing listens on the port any more
  {
    CWebView view;
    ASSERT_TRUE(view.Create(host));
    view.SetAddress(refused);
    view.Navigate();
    PumpReports(1);
    Drain();
    EXPECT_EQ(reports, std::vector<int>{0});
  }
  // Without the stand-in and without a browser program: failed at once.
  unsetenv("ZENTRIX_UI");
  reports.clear();
  CWebView view;
  ASSERT_TRUE(view.Create(host));
  view.SetAddress(L"http://127.0.0.1:9/");
  view.Navigate();
  Drain();
  EXPECT_EQ(reports, std::vector<int>{0});
  setenv("ZENTRIX_UI", "headless", 1);
  EXPECT_FALSE(CWebView().Create(nullptr));
}

TEST_F(WebViewTest, DestroyingAViewWhileItsPageLoadsReportsNothing) {
  sim->SetKnobs("/page.htm", {.delay = 30s});
  {
    CWebView view;
    ASSERT_TRUE(view.Create(host));
    view.SetAddress(Url("/page.htm"));
    view.Navigate();
  }  // stops the transfer instead of waiting for the held page
  Drain();
  EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace zx::webview
