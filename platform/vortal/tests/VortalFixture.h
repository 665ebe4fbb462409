// An application, a headless window and a layout from text, for engine tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/Text.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"

namespace zx::vortal::test {

// Tests load a layout with Load, feed it input through Click or Pump, and check what BindAll had
// Record append to events. Load needs the application that SetUp made; Get, BindAll and Click need
// a loaded layout.
struct Recorded {
  std::wstring name;
  uint32_t id, code;
};

class VortalTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Set before Create, so that it is in force when the application is made.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  }
  void TearDown() override {
    // The window goes before the layout attached to it, and both go before the application it was
    // created with.
    if (win) win->Destroy();
    win.Reset();
    ui.Reset();
    app.Reset();
    RootedTest::TearDown();
  }
  void Load(const std::string& xml, int w, int h, double scale = 1) {
    LoadError err;
    ui = Ref<Ui>::Adopt(Ui::LoadText(xml, "test.xml", &err));
    // A failed assertion leaves only Load: the test body runs on, with win still null.
    ASSERT_TRUE(ui) << err.line << ": " << err.reason;
    win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"test", 0, 0, w, h, nullptr));
    ASSERT_TRUE(win);
    win->SetScale(scale);
    win->AttachUi(ui.get());
  }
  Ref<Control> Get(const wchar_t* name) {
    Ref<Control> root = Ref<Control>::Adopt(ui->Root());
    return Ref<Control>::Adopt(root->Find(name));
  }
  static void Record(void* ctx, Control* sender, EventParam* p) {
    // ctx is the fixture pointer BindAll passed, so the controls it binds report into one list.
    static_cast<VortalTest*>(ctx)->events.push_back({sender->Name(), p->id, p->code});
  }
  void BindAll(const wchar_t* name, std::vector<uint32_t> ids) {
    Ref<Control> c = Get(name);
    for (uint32_t id : ids) c->Bind(id, this, Record);
  }
  void Click(int x, int y) {
    win->Input(WM_LBUTTONDOWN, 1, MakePointParam(x, y));
    win->Input(WM_LBUTTONUP, 0, MakePointParam(x, y));
  }
  void Pump() {
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(m);
  }
  std::vector<uint32_t> Ids(const wchar_t* name) const {
    std::vector<uint32_t> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e.id);
    return out;
  }

  Ref<Application> app;
  Ref<Ui> ui;
  Ref<Window> win;
  std::vector<Recorded> events;
};

}  // namespace zx::vortal::test
