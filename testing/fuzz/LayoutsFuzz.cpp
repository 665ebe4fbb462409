// Layout files, which skins and plug-ins bring: any text loads into a tree of
// controls or is refused with its line and reason; what loads is laid out in
// a headless window.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"

using namespace zx::vortal;

namespace {
Ref<Application> g_app;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("ZENTRIX_UI", "headless", 1);
  g_app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LoadError error;
  Ref<Ui> ui = Ref<Ui>::Adopt(Ui::LoadText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml", &error));
  if (!ui) {
    if (error.reason.empty()) std::abort();
    return 0;
  }
  Ref<Window> window = Ref<Window>::Adopt(Window::Create(g_app.get(), 0, 0, L"fuzz", 0, 0, 320, 200, nullptr));
  if (!window) return 0;
  window->AttachUi(ui.get());
  window->Destroy();
  return 0;
}
