// The page panel's zoom on a real web control (the stand-in browser): the
// percent from the screen and frame scales, written only when it changed
// or when forced, and the browser events that ask for the check.
#include "webacct/WebZoom.h"

#include <gtest/gtest.h>

#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Widgets.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"

namespace webacct {
namespace {

using zx::vortal::Control;
using zx::vortal::Ref;

// Fixture that starts a headless application for each test but leaves the control to MakeControl,
// so a test can choose whether a browser provider is installed before the control exists.
class WebZoom : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  }
  // Lets go in the reverse order of creation: control, window, layout, application. The window may
  // be null when a test never built one or stopped early. Clearing the provider last keeps one
  // test's browser from reaching the next, which may count on having none.
  void TearDown() override {
    web.Reset();
    if (win) win->Destroy();
    win.Reset();
    ui.Reset();
    app.Reset();
    zx::vortal::SetBrowserProvider(nullptr);
    RootedTest::TearDown();
  }
  void MakeControl() {
    zx::vortal::LoadError err;
    ui = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadText(
        R"(<layout width="100" height="100"><web name="web" left="0" top="0" width="100" height="100"/></layout>)",
        "web.xml", &err));
    ASSERT_TRUE(ui);
    win = Ref<zx::vortal::Window>::Adopt(zx::vortal::Window::Create(app.get(), 0, 0, L"w", 0, 0, 100, 100, nullptr));
    win->AttachUi(ui.get());
    // The root is adopted into a temporary, so its reference is dropped at the end of this
    // statement while web keeps its own.
    web = Ref<Control>::Adopt(Ref<Control>::Adopt(ui->Root())->Find(L"web"));
    ASSERT_TRUE(web);
  }
  // Reads the percent back from the browser itself, or -1 when the control hands out no browser
  // interface.
  int Zoom() {
    void* object = nullptr;
    if (web->WebGetBrowserInterface(zx::webview::IID_WebControlBrowser, &object) != S_OK) return -1;
    auto* browser = static_cast<zx::webview::IWebControlBrowser*>(object);
    const int zoom = browser->GetOpticalZoom();
    browser->Release();
    return zoom;
  }

  Ref<zx::vortal::Application> app;
  Ref<zx::vortal::Ui> ui;
  Ref<zx::vortal::Window> win;
  Ref<Control> web;
};

TEST_F(WebZoom, TheZoomIsWrittenWhenItDiffersOrIsForced) {
  zx::webview::InstallWebControlProvider();
  MakeControl();
  struct Case {
    double dpi, frame;
    bool force;
    int result, zoom;
  };
  // The rows run in order on one control, so each starts from the percent the row before left. The
  // repeated 1.25 by 1.1 row expects 0 because 137 is already set.
  const Case cases[] = {
      {1.0, 1.0, false, 0, 100},    // already 100
      {1.0, 1.0, true, 1, 100},     // forced
      {1.0, 1.5, false, 1, 150},
      {1.25, 1.1, false, 1, 137},   // 137.5 cut to 137
      {1.25, 1.1, false, 0, 137},
      {2.0, 1.0, false, 1, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyZoom(web.get(), c.dpi, c.frame, c.force), c.result) << c.dpi << " " << c.frame;
    EXPECT_EQ(Zoom(), c.zoom);
  }
}

TEST_F(WebZoom, AControlWithoutBrowserIsLeftAlone) {
  MakeControl();  // no provider installed
  // Even a forced call gives -1 here, distinct from the 0 for an unchanged zoom.
  EXPECT_EQ(ApplyZoom(web.get(), 1.0, 2.0, true), -1);
  EXPECT_EQ(ApplyZoom(nullptr, 1.0, 2.0, true), -1);
}

TEST(ZoomEvents, OnlyStatusCommandAndTitleChangesAskForTheCheck) {
  int checks = 0;
  auto* sink = new ZoomEventSink([&] { ++checks; });
  void* object = nullptr;
  ASSERT_EQ(sink->QueryInterface(zx::webview::IID_WebBrowserEvents, &object), S_OK);
  auto* events = static_cast<zx::webview::IWebBrowserEvents*>(object);
  for (int32_t id : {102, 105, 113, 104, 0, 259}) events->OnBrowserEvent(id);
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(sink->QueryInterface(zx::webview::IID_WebScriptCall, &object), E_NOINTERFACE);
  events->Release();
  // The refused interface added no reference and events gave its own back, so this drops the last
  // one.
  EXPECT_EQ(sink->Release(), 0u);
}

}  // namespace
}  // namespace webacct
