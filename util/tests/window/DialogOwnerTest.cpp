// Dialogs asked for through the library with an owner window: the owner is
// a handle, which the engine's dialogs turn into their owner window or,
// when it names none of the engine's windows, into no owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>

#include "platform/Dialogs.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/DialogObserver.h"
#include "platform/vortal/MessageBox.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "util/Ost.h"
#include "util/PzPath.h"

namespace {

using zx::vortal::Application;
using zx::vortal::DialogInfo;
using zx::vortal::DialogKind;
using zx::vortal::Ref;
using zx::vortal::Window;

// Answers every dialog at once (cancel; OK for a message box) and notes
// whether the window under test was disabled as its owner meanwhile.
class OwnerWatch final : public zx::vortal::DialogObserver {
 public:
  // The watched window is fixed here, whichever owner handle the dialog gets, so the same check
  // serves the owners that should have no effect on it.
  explicit OwnerWatch(Window* window) : window_(window) {}
  std::optional<int> Shown(const DialogInfo& info) override {
    // Counted so the test can tell one dialog from none or several.
    ++shown;
    // Sampled while the dialog is up; by the time the asking call returns, the window is expected
    // to be enabled again.
    ownerDisabled = !window_->IsEnabled();
    return info.kind == DialogKind::MessageBox ? zx::kIdOk : 2;
  }
  void Ended(const DialogInfo&, int) override {}
  int shown = 0;
  bool ownerDisabled = false;

 private:
  // Borrowed without taking a reference; the fixture's win keeps the window alive for as long as a
  // watch exists.
  Window* window_;
};

// Gives each test a headless application, one engine window to serve as owner, and the engine's
// dialog provider behind the library's dialog calls.
class DialogOwnerTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Set before the application is created and removed only after it is released, so the setting
    // covers its whole life.
    setenv("ZENTRIX_UI", "headless", 1);
    app = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    ASSERT_TRUE(app);
    // Never shown: no dialog takes it as the window the user works in.
    win = Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"owner", 0, 0, 300, 200, nullptr));
    ASSERT_TRUE(win);
    // Installed last: a failed assertion above returns from SetUp, so the provider is set only
    // once the application and the window exist.
    zx::SetDialogProvider(zx::vortal::CreateDialogProvider());
  }
  void TearDown() override {
    // Taken down in reverse order of SetUp. TearDown also runs after an assertion failed in SetUp,
    // so win may still be empty here.
    zx::SetDialogProvider(nullptr);
    if (win) win->Destroy();
    win.Reset();
    app.Reset();
    unsetenv("ZENTRIX_UI");
    RootedTest::TearDown();
  }

  Ref<Application> app;
  Ref<Window> win;
};

// Crosses five dialogs with four owners, 20 rounds in all, and expects the window to be disabled
// only in the rounds that pass its own handle.
TEST_F(DialogOwnerTest, AnOwnerHandleIsItsWindowAndAnyOtherHandleIsNoOwner) {
  zx::Hwnd message = zx::CreateMessageWindow(L"probe", L"", [](zx::Hwnd, uint32_t, uintptr_t, intptr_t) -> intptr_t {
    return 0;
  });
  ASSERT_NE(message, nullptr);
  const struct {
    const char* label;
    zx::Hwnd owner;
    // Whether win should be found disabled while the dialog is up.
    bool ownsIt;
  } owners[] = {
      {"no owner", nullptr, false},
      {"a window's handle", win->Handle(), true},
      {"a message window's handle", message, false},
      {"a handle never given", reinterpret_cast<zx::Hwnd>(uintptr_t{0x7FFF1234}), false},
  };
  const struct {
    const char* label;
    void (*ask)(zx::Hwnd owner);
  } dialogs[] = {
      {"folder browser", [](zx::Hwnd owner) {
         wchar_t buffer[260];
         // Cancelling returns 0, and the buffer then holds the fallback folder.
         EXPECT_EQ(CPzPath::SelectNewFolder(reinterpret_cast<HWND>(owner), L"/fallback", buffer), 0);
         EXPECT_STREQ(buffer, L"/fallback");
       }},
      {"save folder", [](zx::Hwnd owner) {
         std::wstring folder = L"/start";
         EXPECT_EQ(CPzPath::GetSaveFolder(reinterpret_cast<HWND>(owner), folder), 0);
       }},
      {"open picture", [](zx::Hwnd owner) {
         wchar_t file[260] = L"";
         EXPECT_EQ(ost::OpenImageFile(reinterpret_cast<HWND>(owner), file, nullptr, nullptr, 1, nullptr), 0);
       }},
      {"save file", [](zx::Hwnd owner) {
         zx::SaveFileRequest request;
         request.owner = owner;
         // A cancelled save is an empty optional, unlike the 0 of the calls above.
         EXPECT_EQ(zx::ShowSaveFile(request), std::nullopt);
       }},
      {"message box", [](zx::Hwnd owner) {
         zx::MessageBoxRequest request;
         request.owner = owner;
         request.text = L"Go on?";
         EXPECT_EQ(zx::ShowMessageBox(request), zx::kIdOk);
       }},
  };
  for (const auto& d : dialogs) {
    for (const auto& o : owners) {
      SCOPED_TRACE(std::string(d.label) + ", " + o.label);
      // A fresh watch each round starts the count at zero. It is removed before it goes out of
      // scope, so no observer pointer is left dangling.
      OwnerWatch watch(win.get());
      zx::vortal::AddDialogObserver(&watch);
      d.ask(o.owner);
      zx::vortal::RemoveDialogObserver(&watch);
      EXPECT_EQ(watch.shown, 1);
      EXPECT_EQ(watch.ownerDisabled, o.ownsIt);
      EXPECT_TRUE(win->IsEnabled());
    }
  }
  // The fixture knows nothing of this window, so the test destroys it itself.
  zx::DestroyWindow(message);
}

}  // namespace
