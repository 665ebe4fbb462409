// For the web control's tests: a window whose layout is one web control
// filling it, and a loop run until a state is reached.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "platform/MessageLoop.h"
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

// Runs the loop until `done` (60 s are a safety bound only).
inline bool PumpUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const uintptr_t timer = SetTimer(nullptr, 0, 10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    Msg msg;
    if (GetMessage(&msg) <= 0) break;
    DispatchMessage(msg);
  }
  KillTimer(nullptr, timer);
  return done();
}

}  // namespace zx::webview::test
