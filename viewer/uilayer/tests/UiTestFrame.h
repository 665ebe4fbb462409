// A headless application with a 1024 x 738 frame window for the layer's tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "platform/Folders.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "uilayer/ModalDlg.h"

namespace uilayer::test {

using zx::vortal::Application;
using zx::vortal::Control;
using zx::vortal::Ref;
using zx::vortal::Ui;
using zx::vortal::Window;

// Load has to succeed before Root, Get, the clicks or Key are used, because they go through ui and
// win without a null check.
class UiFrameTest : public zx::testing::RootedTest {
 public:
  void SetUp() override {
    RootedTest::SetUp();
    // Set before Application::Create so that the variable is in place when it runs; the last
    // argument replaces a value already there.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
  }
  void TearDown() override {
    SetUiLayerHost(nullptr);
    // win is null in a test that never called Load. The window goes while its layout and the
    // application are still referenced.
    if (win) win->Destroy();
    win.Reset();
    ui.Reset();
    app.Reset();
    RootedTest::TearDown();
  }
  // A failed ASSERT returns from Load only, so the calling test body runs on.
  void Load(const std::string& xml, int w = 1024, int h = 738) {
    zx::vortal::LoadError err;
    ui = Ref<Ui>::Adopt(Ui::LoadText(xml, "frame.xml", &err));
    ASSERT_TRUE(ui) << err.line << ": " << err.reason;
    win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"frame", 0, 0, w, h, nullptr));
    ASSERT_TRUE(win);
    win->AttachUi(ui.get());
    win->Show(zx::vortal::kShowNormal);
  }
  Ref<Control> Root() { return Ref<Control>::Adopt(ui->Root()); }
  Ref<Control> Get(const wchar_t* name) { return Ref<Control>::Adopt(Root()->Find(name)); }
  void Click(int x, int y) {
    win->Input(zx::vortal::WM_LBUTTONDOWN, 1, zx::vortal::MakePointParam(x, y));
    win->Input(zx::vortal::WM_LBUTTONUP, 0, zx::vortal::MakePointParam(x, y));
  }
  // Aims at the middle of the control's window rectangle, rounded to whole pixels: left 10, top
  // 10, width 80 and height 24 give (50, 22).
  void ClickCentre(const wchar_t* name) {
    Ref<Control> c = Get(name);
    ASSERT_TRUE(c) << "no control";
    double x, y, w, h;
    c->WindowRect(&x, &y, &w, &h);
    Click(static_cast<int>(std::lround(x + w / 2)), static_cast<int>(std::lround(y + h / 2)));
  }
  void Key(uint32_t code) { win->Input(zx::vortal::WM_KEYDOWN, code, 0); }
  void Pump() {
    zx::Msg m;
    while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
  }
  // Runs `step` once the loop that is running next (a dialog's) pumps.
  static void Later(std::function<void()> step) {
    auto* held = new std::function<void()>(std::move(step));
    zx::SetTimer(nullptr, 0, 0, [held](zx::Hwnd, uint32_t, uintptr_t id, uint32_t) {
      // Killed before the step runs: a step that pumps messages itself could otherwise let the
      // timer fire again and run the same function twice.
      zx::KillTimer(nullptr, id);
      std::unique_ptr<std::function<void()>> own(held);
      (*own)();
    });
  }

  Ref<Application> app;
  Ref<Ui> ui;
  Ref<Window> win;
};

// As large as Load's default window, so the panel fills it.
inline constexpr char kFrameXml[] = R"(<layout name="frame" width="1024" height="738">
  <panel name="frame_back" left="0" top="0" width="1024" height="738" anchor="ltrb" background="#FFE8ECF0">
    <button name="frame_button" left="10" top="10" width="80" height="24" text="Open"/>
  </panel>
</layout>)";

}  // namespace uilayer::test
