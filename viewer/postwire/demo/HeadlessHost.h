// A frame for the micro-blog dialogs without the viewer around it: a
// 1024 x 738 window of the engine (real with a display, else headless) with
// layouts from the program folder's ui/. For blog-demo and the tests.
#pragma once

#include <string>
#include <vector>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "viewer/VistellePage.h"

namespace blogdemo {

using namespace zx::vortal;

// Plays the viewer's part for the blog code, which asks it for a window, layouts and the current
// picture. Open makes the application, then the layout, then the window, and attaches the layout
// before showing it; the getters hand out those same objects. The caller sets the picture path
// before starting a flow and calls Close when done. The picture, save and plugin calls do no work
// and answer null or 0.
constexpr char kFrameLayout[] = R"(<layout name="frame" width="1024" height="738">
  <panel name="mainframe" left="0" top="0" width="1024" height="738" anchor="ltrb" background="#FFE8ECF0">
    <label name="_title" left="16" top="12" width="600" height="20" text="Vistelle" size="15"/>
  </panel>
</layout>)";

// The headless frame the dialogs sit over.
class HeadlessHost final : public IVistelleHost {
 public:
  bool Open() {
    app_ = Ref<Application>::Adopt(Application::Create(nullptr, L"", 0, nullptr));
    // Each failed step returns at once and keeps what was made before it, so after a false result
    // the getters may give some objects and null for the others.
    if (!app_) return false;
    ui_ = Ref<Ui>::Adopt(Ui::LoadText(kFrameLayout, "frame.xml", nullptr));
    if (!ui_) return false;
    window_ = Ref<Window>::Adopt(Window::Create(app_.get(), 0, 0, L"Vistelle", 0, 0, 1024, 738, nullptr));
    if (!window_) return false;
    window_->AttachUi(ui_.get());
    window_->Show(kShowNormal);
    return true;
  }
  void Close() {
    // The window is missing when Open failed or was not called. The reference itself stays set
    // until this object is destroyed.
    if (window_) window_->Destroy();
  }
  std::wstring picture;

  const void* GetInstance() override { return nullptr; }
  CPz4SettingsIni* GetSettings() override { return nullptr; }
  zx::Hwnd GetFrameHwnd() override { return window_ ? window_->Handle() : nullptr; }
  Ui* LoadLayout(const wchar_t* name) override {
    // A null name gives just "ui/"; L"ViewPic_MicBlogLogin.xml" gives
    // "ui/ViewPic_MicBlogLogin.xml".
    return Ui::Load(std::wstring(L"ui/") + (name ? name : L""), nullptr);
  }
  Window* GetFrameWindow() override { return window_.get(); }
  Application* GetEngineApp() override { return app_.get(); }
  Ui* GetFrameLayout() override { return ui_.get(); }
  Control* GetWorkArea() override { return nullptr; }
  const wchar_t* GetLanguage() override { return L"cs"; }
  int GetText(const char*, wchar_t* buffer, int size, const CVistelleStringTable*) override {
    // The buffer is emptied whatever the id, so a caller that ignores the 0 still reads a
    // terminated string. Nothing is written when there is no room for the terminator.
    if (buffer && size > 0) buffer[0] = 0;
    return 0;
  }
  // The pointer leads into the public string, so it holds only until that string is next changed.
  const wchar_t* GetCurrentPicturePath() override { return picture.c_str(); }
  const wchar_t* OpenPictureDialog() override { return nullptr; }
  int SavePictureAs(IPzDib*) override { return 0; }
  int CopyPictureToClipboard(intptr_t) override { return 0; }
  int ShowComingSoon(intptr_t) override { return 0; }
  int ShowComingSoon2(intptr_t) override { return 0; }
  int MakeProduct(intptr_t) override { return 0; }
  int AskSaveChanges() override { return 0; }
  IPzDib* GetCurrentDib() override { return nullptr; }
  IPzDib* GetCurrentItemDib() override { return nullptr; }
  int SetPictureDib(IPzDib*, intptr_t) override { return 0; }
  int ReservedQuery(intptr_t, intptr_t, int*) override { return 0; }
  int GetPlugins(std::vector<IVistellePage*>*) override { return 0; }
  IVistellePage* GetCurrentPage() override { return nullptr; }
  void SetGiftModules(std::vector<VistelleGiftModule>) override {}
  std::wstring GetProductPath(const std::wstring&) override { return {}; }

 private:
  // Members are destroyed in reverse order, so the window's reference goes first, then the
  // layout's, then the application's.
  Ref<Application> app_;
  Ref<Ui> ui_;
  Ref<Window> window_;
};

}  // namespace blogdemo
