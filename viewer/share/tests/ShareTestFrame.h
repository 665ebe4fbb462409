// A stand-in for the viewer's frame, for the sharing tests and share-demo:
// the real frame layout in a window of the current engine application, a
// stand-in page whose result picture is a file (or a plain bitmap) and whose
// share category is given, plug-in pages, and the program's string table.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "viewer/VistelleText.h"
#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "share/VistelleShare.h"
#include "uilayer/SettingsIni.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzPath.h"
#include "support/StubPage.h"
#include "viewer/VistellePage.h"

namespace sharetest {

class StandInPage : public viewer_test::StubPage {
 public:
  std::wstring pageName = L"StandIn", displayName = L"Stand-in";
  bool shares = true;
  std::wstring catalogue, type;
  std::filesystem::path pictureFile;  // the result picture, read at each call
  int width = 0, height = 0;          // else a plain bitmap of this size
  std::set<std::string> disabledItems;
  int resultCalls = 0;

  const wchar_t* GetDisplayName() override { return displayName.c_str(); }
  const wchar_t* GetPageName() override { return pageName.c_str(); }
  int GetShareCategory(std::wstring* c, std::wstring* t) override {
    if (!shares) return 0;
    *c = catalogue;
    *t = type;
    return 1;
  }
  int IsShareItemEnabled(const char* id) override { return disabledItems.count(id) ? 0 : 1; }
  // As pages hand them over: bottom row first (the file reader gives the
  // top first).
  IPzDib* GetResultDib() override {
    ++resultCalls;
    if (!pictureFile.empty()) {
      IPzDib* dib = CPz4ImgFunc::OpenImg2PzDib(zx::FromPath(pictureFile).c_str(), 1, nullptr, nullptr);
      if (dib) CPz4ImgFunc::VFlipDib(dib->GetBits(), dib->GetStride(), dib->GetBitmapInfoHeader()->biHeight);
      return dib;
    }
    return width > 0 ? CPz4ImgFunc::CreatePzDib(width, height, 24) : nullptr;
  }
};

class StandInFrame : public IVistelleHost {
 public:
  IVistellePage* page = nullptr;
  std::vector<IVistellePage*> plugins;
  std::wstring picture;
  std::map<std::wstring, std::wstring> productPaths;
  std::vector<VistelleGiftModule> gifts;
  CVistelleShare* share = nullptr;

  // The frame layout from the program folder's ui/, shown in a window.
  bool Open(zx::vortal::Application* app) {
    app_ = app;
    layout_ = zx::vortal::Ref<zx::vortal::Ui>::Adopt(LoadLayout(L"ViewPic_MainFrame.xml"));
    if (!layout_) return false;
    window_ = zx::vortal::Ref<zx::vortal::Window>::Adopt(
        zx::vortal::Window::Create(app, 0, 0, L"share", 0, 0, 1024, 738, nullptr));
    if (!window_) return false;
    window_->AttachUi(layout_.get());
    window_->Show(zx::vortal::kShowNormal);
    std::wstring res = CPzPath::GetResPath();
    strings_.Load(zx::ToPath(res) / "cs" / "ResVistelle.xml");
    return true;
  }
  void Close() {
    if (window_) window_->Destroy();
    window_.Reset();
    layout_.Reset();
  }

  const void* GetInstance() override { return nullptr; }
  CPz4SettingsIni* GetSettings() override { return GetSettingsIni(); }
  zx::Hwnd GetFrameHwnd() override { return window_ ? window_->Handle() : nullptr; }
  zx::vortal::Ui* LoadLayout(const wchar_t* name) override {
    return zx::vortal::Ui::Load(std::wstring(L"ui/") + name);
  }
  zx::vortal::Window* GetFrameWindow() override { return window_.get(); }
  zx::vortal::Application* GetEngineApp() override { return app_; }
  zx::vortal::Ui* GetFrameLayout() override { return layout_.get(); }
  zx::vortal::Control* GetWorkArea() override { return nullptr; }
  const wchar_t* GetLanguage() override { return L"cs"; }
  int GetText(const char* id, wchar_t* buffer, int size, const CVistelleStringTable*) override {
    const std::wstring* text = strings_.Find(id);
    if (!text || !buffer || size <= 0) return 0;
    const size_t n = std::min(text->size(), static_cast<size_t>(size - 1));
    text->copy(buffer, n);
    buffer[n] = 0;
    return static_cast<int>(n);
  }
  const wchar_t* GetCurrentPicturePath() override { return picture.c_str(); }
  const wchar_t* OpenPictureDialog() override { return L""; }
  int SavePictureAs(IPzDib*) override { return 0; }
  int CopyPictureToClipboard(intptr_t) override { return 0; }
  int ShowComingSoon(intptr_t) override { return 0; }
  int ShowComingSoon2(intptr_t) override { return 0; }
  int MakeProduct(intptr_t) override { return 0; }
  int AskSaveChanges() override { return 0; }
  IPzDib* GetCurrentDib() override { return nullptr; }
  IPzDib* GetCurrentItemDib() override { return nullptr; }
  int SetPictureDib(IPzDib*, intptr_t) override { return 0; }
  int ReservedQuery(intptr_t, intptr_t, int* out) override {
    if (out) *out = 0;
    return 0;
  }
  int GetPlugins(std::vector<IVistellePage*>* pages) override {
    if (!pages) return 0;
    *pages = plugins;
    return static_cast<int>(pages->size());
  }
  IVistellePage* GetCurrentPage() override { return page; }
  void SetGiftModules(std::vector<VistelleGiftModule> modules) override {
    gifts = modules;
    if (share) share->SetGiftModules(std::move(modules));
  }
  std::wstring GetProductPath(const std::wstring& name) override {
    auto it = productPaths.find(name);
    return it == productPaths.end() ? std::wstring() : it->second;
  }

 private:
  zx::vortal::Application* app_ = nullptr;
  zx::vortal::Ref<zx::vortal::Ui> layout_;
  zx::vortal::Ref<zx::vortal::Window> window_;
  CVistelleStringTable strings_;
};

}  // namespace sharetest
