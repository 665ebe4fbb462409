// A frame for tests of the viewer's pages and panels: the engine objects a
// test made, layouts from one folder, and neutral answers to the rest. A
// test overrides what it watches.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "viewer/VistellePage.h"

namespace viewer_test {

// The engine pointers are borrowed: the getters hand them out as they stand, with no reference
// added, and nothing here releases them. Whoever fills them keeps the objects alive for as long as
// the stub is in use.
class StubHost : public IVistelleHost {
 public:
  const void* GetInstance() override { return nullptr; }
  CPz4SettingsIni* GetSettings() override { return nullptr; }
  zx::Hwnd GetFrameHwnd() override { return nullptr; }
  // From the first of the folders that has it.
  zx::vortal::Ui* LoadLayout(const wchar_t* name) override {
    // Earlier folders shadow later ones. A file that exists but does not load ends the search with
    // LoadFile's result, and the later folders are not tried.
    for (const std::filesystem::path& dir : layoutFolders)
      if (std::filesystem::exists(dir / zx::ToPath(name))) return zx::vortal::Ui::LoadFile(dir / zx::ToPath(name));
    return nullptr;
  }
  zx::vortal::Window* GetFrameWindow() override { return window; }
  zx::vortal::Application* GetEngineApp() override { return app; }
  zx::vortal::Ui* GetFrameLayout() override { return layout; }
  zx::vortal::Control* GetWorkArea() override { return workArea; }
  const wchar_t* GetLanguage() override { return L"en"; }
  // Nothing is written to the buffer, so a caller that reads it after a 0 sees whatever it held
  // before.
  int GetText(const char*, wchar_t*, int, const CVistelleStringTable*) override { return 0; }
  // Points into `picture` itself, so assigning a new path there can leave an earlier result
  // dangling.
  const wchar_t* GetCurrentPicturePath() override { return picture.c_str(); }
  const wchar_t* OpenPictureDialog() override { return L""; }
  int SavePictureAs(IPzDib*) override { return 0; }
  int CopyPictureToClipboard(intptr_t) override { return 1; }
  int ShowComingSoon(intptr_t) override { return 1; }
  int ShowComingSoon2(intptr_t) override { return 1; }
  int MakeProduct(intptr_t) override { return 1; }
  int AskSaveChanges() override { return 0; }
  IPzDib* GetCurrentDib() override { return nullptr; }
  IPzDib* GetCurrentItemDib() override { return nullptr; }
  int SetPictureDib(IPzDib*, intptr_t) override { return 0; }
  int ReservedQuery(intptr_t, intptr_t, int*) override { return 0; }
  // The list is left as the caller passed it; only the return value tells a given list from a null
  // one.
  int GetPlugins(std::vector<IVistellePage*>* pages) override { return pages ? 1 : 0; }
  IVistellePage* GetCurrentPage() override { return nullptr; }
  void SetGiftModules(std::vector<VistelleGiftModule>) override {}
  std::wstring GetProductPath(const std::wstring&) override { return L""; }

  // Null until a test fills them, and the getters then answer null.
  zx::vortal::Application* app = nullptr;
  zx::vortal::Window* window = nullptr;
  zx::vortal::Ui* layout = nullptr;
  zx::vortal::Control* workArea = nullptr;
  std::wstring picture;
  std::vector<std::filesystem::path> layoutFolders;
};

}  // namespace viewer_test
