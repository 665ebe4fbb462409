// For the web control's tests: a window whose layout is one web control
// filling it, and a loop run until a state is reached.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "testing/MessagePump.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"

namespace zx::webview::test {

struct WebControlHost {
  vortal::Ref<vortal::Ui> ui;
  vortal::Ref<vortal::Window> win;
  vortal::Ref<vortal::Control> web;

  bool Make(vortal::Application* app, int x, int y, int width, int height) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    vortal::LoadError err;
    ui = vortal::Ref<vortal::Ui>::Adopt(vortal::Ui::LoadText(
        "<layout width='" + w + "' height='" + h + "'><web name='web' left='0' top='0' width='" + w + "' height='" +
            h + "'/></layout>",
        "web.xml", &err));
    if (!ui) return false;
    win = vortal::Ref<vortal::Window>::Adopt(vortal::Window::Create(app, 0, 0, L"web", x, y, width, height, nullptr));
    if (!win) return false;
    win->AttachUi(ui.get());
    web = vortal::Ref<vortal::Control>::Adopt(vortal::Ref<vortal::Control>::Adopt(ui->Root())->Find(L"web"));
    return static_cast<bool>(web);
  }
  // The control goes with its window.
  void Destroy() {
    web.Reset();
    if (win) win->Destroy();
    win.Reset();
    ui.Reset();
  }
};

using zx::testing::PumpUntil;

}  // namespace zx::webview::test
