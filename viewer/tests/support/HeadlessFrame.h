// A frame window on the headless engine with a layout attached and its work
// area found, handed to the host stand-in: where the page and panel tests
// start. A fixture derives from it and reaches the objects by name.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Object.h"
#include "platform/vortal/Window.h"
#include "support/StubHost.h"

namespace viewer_test {

class HeadlessFrame {
 protected:
  // "" once the engine, the layout and the window are there; else why not.
  std::string OpenFrame(const std::filesystem::path& layoutFile, StubHost& host, int width = 1024, int height = 738) {
    using namespace zx::vortal;
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    if (!app) return "no engine";
    LoadError error;
    layout = Ref<Ui>::Adopt(Ui::LoadFile(layoutFile, &error));
    if (!layout) return "layout: " + error.reason;
    window = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"frame", 0, 0, width, height, nullptr));
    if (!window) return "no window";
    window->AttachUi(layout.get());
    window->Show(kShowNormal);
    Ref<Control> root = Ref<Control>::Adopt(layout->Root());
    workArea = Ref<Control>::Adopt(root ? root->Find(L"workarea") : nullptr);
    host.app = app.get();
    host.window = window.get();
    host.layout = layout.get();
    host.workArea = workArea.get();
    return "";
  }
  void CloseFrame() {
    workArea.Reset();
    if (window) window->Destroy();
    window.Reset();
    layout.Reset();
    app.Reset();
  }

  zx::vortal::Ref<zx::vortal::Application> app;
  zx::vortal::Ref<zx::vortal::Ui> layout;
  zx::vortal::Ref<zx::vortal::Window> window;
  zx::vortal::Ref<zx::vortal::Control> workArea;
};

}  // namespace viewer_test
