// A stand-in for the picture viewer around the make-up plug-in: a 1024 x 738
// frame with the frame controls the page looks up, texts from a small table,
// the current picture, and the plug-in library loaded by path. Used by the
// program visagio-host and, in process, by the page's tests. UI thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "viewer/VistellePage.h"

class CVisagioHost : public IVistelleHost {
 public:
  CVisagioHost();
  ~CVisagioHost();
  CVisagioHost(const CVisagioHost&) = delete;
  CVisagioHost& operator=(const CVisagioHost&) = delete;

  // Opens the frame (the backend ZENTRIX_UI chooses); false when it cannot.
  bool OpenFrame();
  // Loads the library and builds the page with slots 6, 12, 14 and 15;
  // false when the library, its export or the page is missing.
  bool LoadPlugin(const std::string& modulePath);
  // A page made elsewhere (a test's own); the host keeps a reference.
  void AttachPage(IVistellePage* page) {
    if (page) page->AddRef();
    page_ = page;
  }
  // Makes `picture` current and opens it with slots 18 and 19; slot 19's result.
  int OpenPicture(const std::wstring& picture);
  // Slots 16 (when `ask`), 17, 13 and 2; the page is gone afterwards unless
  // slot 16 refused (then false).
  bool ClosePage(bool ask);
  // The engine's dump of the shown windows followed by one "tool 0xBIT CHECKED LEVEL SECOND" line
  // per tool panel in table order.
  std::string Dump();
  // Slot 20's picture as PNG; false without a picture or when it cannot be written.
  bool SaveResult(const std::string& path);

  void SetText(const std::string& id, const std::wstring& text) { texts_[id] = text; }
  // Also answers layouts from this folder (a page linked into a test has no
  // plug-in folder of its own).
  void SetLayoutFolder(const std::filesystem::path& folder) { layoutFolder_ = folder; }
  IVistellePage* Page() const { return page_; }
  zx::vortal::Window* Frame() const { return window_.get(); }
  zx::vortal::Control* Root() const { return root_; }
  zx::vortal::Control* Find(const wchar_t* name);  // new reference or null
  int SaveCount() const { return saves_; }
  IPzDib* LastSaved() const { return lastSaved_; }
  // What SavePictureAs answers: 1 written, 0 cancelled or failed.
  void SetSaveResult(int result) { saveResult_ = result; }
  int OpenDialogCount() const { return openDialogs_; }

  // ---- IVistelleHost ----
  const void* GetInstance() override { return nullptr; }
  CPz4SettingsIni* GetSettings() override { return nullptr; }
  zx::Hwnd GetFrameHwnd() override;
  zx::vortal::Ui* LoadLayout(const wchar_t* layoutName) override;
  zx::vortal::Window* GetFrameWindow() override { return window_.get(); }
  zx::vortal::Application* GetEngineApp() override { return app_.get(); }
  zx::vortal::Ui* GetFrameLayout() override { return ui_.get(); }
  // The frame's root by default; the viewer hands over its "workarea" itself.
  zx::vortal::Control* GetWorkArea() override { return handOverWorkArea_ ? workArea_ : root_; }
  void HandOverWorkArea(bool on) { handOverWorkArea_ = on; }
  const wchar_t* GetLanguage() override { return L"en"; }
  int GetText(const char* textId, wchar_t* buffer, int size, const CVistelleStringTable* table) override;
  const wchar_t* GetCurrentPicturePath() override { return picture_.c_str(); }
  const wchar_t* OpenPictureDialog() override;
  int SavePictureAs(IPzDib* dib) override;
  int CopyPictureToClipboard(intptr_t) override { return 0; }
  int ShowComingSoon(intptr_t) override { return 0; }
  int ShowComingSoon2(intptr_t) override { return 0; }
  int MakeProduct(intptr_t) override { return 0; }
  int AskSaveChanges() override { return 0; }
  IPzDib* GetCurrentDib() override { return nullptr; }
  IPzDib* GetCurrentItemDib() override { return nullptr; }
  int SetPictureDib(IPzDib*, intptr_t) override { return 0; }
  int ReservedQuery(intptr_t, intptr_t, int* out) override;
  int GetPlugins(std::vector<IVistellePage*>* pages) override;
  IVistellePage* GetCurrentPage() override { return page_; }
  void SetGiftModules(std::vector<VistelleGiftModule>) override {}
  std::wstring GetProductPath(const std::wstring&) override { return std::wstring(); }

 private:
  static intptr_t FrameMessage(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                               bool* handled);

  zx::vortal::Ref<zx::vortal::Application> app_;
  zx::vortal::Ref<zx::vortal::Ui> ui_;
  zx::vortal::Ref<zx::vortal::Window> window_;
  zx::vortal::Control* root_ = nullptr;  // referenced
  zx::vortal::Control* workArea_ = nullptr;  // referenced
  bool handOverWorkArea_ = false;
  void* module_ = nullptr;
  IVistellePage* page_ = nullptr;
  std::map<std::string, std::wstring> texts_;
  std::wstring picture_;
  std::filesystem::path layoutFolder_;
  int saves_ = 0;
  int saveResult_ = 1;
  int openDialogs_ = 0;
  IPzDib* lastSaved_ = nullptr;  // referenced
};

// A 24-bit bitmap (bottom row first) as an RGB PNG; false when not written.
bool WriteDibPng(IPzDib* dib, const std::string& path);

// The frame layout the host shows (the viewer's names, our own look).
extern const char kVisagioFrameXml[];
