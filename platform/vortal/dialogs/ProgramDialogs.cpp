#include "platform/vortal/ProgramDialogs.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/MessageBox.h"

namespace zx::vortal {
namespace {

constexpr uint32_t kRunOnUi = WM_USER + 1;

// The engine's dialogs, handed to the UI thread when another thread asks:
// windows live on the thread that runs their loop.
class UiThreadDialogs final : public DialogProvider {
 public:
  UiThreadDialogs() : inner_(CreateDialogProvider()), thread_(CurrentThreadId()) {
    window_ = CreateMessageWindow(L"VortalProgramDialogs", L"", [](Hwnd, uint32_t message, uintptr_t, intptr_t lParam) {
      if (message == kRunOnUi && lParam) (*reinterpret_cast<std::function<void()>*>(lParam))();
      return intptr_t{0};
    });
  }
  ~UiThreadDialogs() override {
    if (window_ && CurrentThreadId() == thread_) DestroyWindow(window_);
  }

  std::optional<std::vector<std::wstring>> OpenFiles(const OpenFileRequest& r) override {
    return OnUi<std::optional<std::vector<std::wstring>>>([&] { return inner_->OpenFiles(r); });
  }
  std::optional<std::wstring> SaveFile(const SaveFileRequest& r) override {
    return OnUi<std::optional<std::wstring>>([&] { return inner_->SaveFile(r); });
  }
  std::optional<std::wstring> ChooseFolder(const FolderRequest& r) override {
    return OnUi<std::optional<std::wstring>>([&] { return inner_->ChooseFolder(r); });
  }
  std::optional<int> MessageBox(const MessageBoxRequest& r) override {
    // Before the engine runs (or after it) the platform's own answer holds.
    return OnUi<std::optional<int>>([&] {
      return Application::Current() ? inner_->MessageBox(r) : std::optional<int>();
    });
  }

 private:
  // Runs `ask` on the UI thread; what a dialog that could not be shown gives
  // when that thread or its window is gone.
  template <typename R>
  R OnUi(const std::function<R()>& ask) {
    if (CurrentThreadId() == thread_) return ask();
    R answer{};
    std::function<void()> job = [&] { answer = ask(); };
    if (window_) SendMessage(window_, kRunOnUi, 0, reinterpret_cast<intptr_t>(&job));
    return answer;
  }

  std::shared_ptr<DialogProvider> inner_;
  ThreadId thread_;
  Hwnd window_ = nullptr;
};

}  // namespace

void InstallProgramDialogs() {
  // Without a display nobody could answer: the platform's answers hold.
  const char* ui = std::getenv("ZENTRIX_UI");
  const char* display = std::getenv("DISPLAY");
  if ((ui && std::strcmp(ui, "headless") == 0) || !display || !*display) return;
  SetDialogProvider(CreateProgramDialogs());
}

std::shared_ptr<DialogProvider> CreateProgramDialogs() { return std::make_shared<UiThreadDialogs>(); }

void RemoveProgramDialogs() { SetDialogProvider(nullptr); }

}  // namespace zx::vortal
