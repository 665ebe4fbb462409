// The viewer's default page: the media browser component hosted in the
// frame's work area, with the services it needs and the requests it makes.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "browse/GXEventService.h"
#include "browse/GXHostServices.h"
#include "browse/GXSelectBin.h"
#include "platform/Module.h"
#include "platform/galvista/GXComponent.h"
#include "platform/vortal/Object.h"
#include "util/Pz4Timer.h"
#include "viewer/VistellePageBase.h"

namespace zx::vortal {
class Control;
struct EventParam;
}  // namespace zx::vortal

namespace browse {

// Starts a program with separate arguments; true when it started.
using ProgramStarter = std::function<bool(const std::vector<std::wstring>& argv)>;

class CFolioviewHost final : public IGXHostSink, public IPz4TimerCbk {
 public:
  static constexpr double kTreeWidth = 280, kTreeMin = 100, kTreeMax = 600;

  // `library` is the component's library name (tests give a path).
  CFolioviewHost(IVistelleHost* host, std::wstring library = L"Galvista.dll");
  virtual ~CFolioviewHost();
  CFolioviewHost(const CFolioviewHost&) = delete;
  CFolioviewHost& operator=(const CFolioviewHost&) = delete;

  int StartBrowser();
  void StopBrowser();
  IGXBrowser* Component() const { return component_; }
  Galvista::CGXHostSite* Site() const { return site_; }
  Galvista::CGXEventHost* EventHost() const { return eventHost_; }

  // ---- IGXHostSink ----
  int32_t Reserved1(intptr_t, intptr_t) override { return 0; }
  int32_t Reserved2(intptr_t) override { return 0; }
  int32_t OnSinkEvent(int32_t code, int32_t value1, int32_t value2) override;
  IGXSelectBin* GetSelectBin() override;

  void OnTimer(uint32_t timerId) override;
  void ShowTreePanel();
  bool TreeTimerRunning() const { return treeTimer_.GetTimerID() != 0; }

  // The component's two requests.
  int32_t OnOpenRequest(const char16_t* path, int32_t* handled);
  // Starts the viewer's view page on one picture.
  bool OpenInViewer(const std::wstring& path);
  int32_t OnMenuRequest(const char16_t* path, int32_t* handled);
  const std::wstring& SubjectPath() const { return subject_; }

  // The two menus, built once; their items in order.
  void BuildMenus();
  zx::vortal::Control* ItemMenu() const { return itemMenu_.get(); }
  zx::vortal::Control* BackgroundMenu() const { return backMenu_.get(); }
  const std::vector<zx::vortal::Ref<zx::vortal::Control>>& ItemMenuItems() const { return itemItems_; }
  const std::vector<zx::vortal::Ref<zx::vortal::Control>>& BackgroundItems() const { return backItems_; }
  void OnItemCommand(zx::vortal::Control* sender);
  void OnBackgroundCommand(zx::vortal::Control* sender);
  // The last pointer point the page saw, in frame window units.
  void SetPointer(double x, double y) { pointX_ = x, pointY_ = y; }

  // The selected pictures' paths in display order.
  int GetSelectedFiles(std::vector<std::wstring>* files, bool askComponent, int32_t* word);

  // The viewer's program with arguments; a test replaces how it starts.
  bool StartProgram(const std::vector<std::wstring>& arguments);
  void SetProgramStarter(ProgramStarter starter) { starter_ = std::move(starter); }

 private:
  static int32_t OpenThunk(const char16_t* path, int32_t value, void* context, int32_t* handled);
  static int32_t MenuThunk(const char16_t* path, int32_t value, void* context, int32_t* handled);
  static void SplitterThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void OnSplitterEvent(zx::vortal::EventParam* param);
  zx::vortal::Ref<zx::vortal::Control> Find(const wchar_t* name);
  void Callbacks(bool add);
  static void ItemThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void BackgroundThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void ObserverThunk(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  void DestroyMenus();
  void Observe(bool on);

  IVistelleHost* host_;
  std::wstring library_;
  zx::Module module_;
  void* moduleHandle_ = nullptr;  // kept loaded when the component outlives its release
  IGXBrowser* component_ = nullptr;
  Galvista::CGXHostSite* site_ = nullptr;
  Galvista::CGXEventHost* eventHost_ = nullptr;
  Galvista::CGXSelectBin* bin_ = nullptr;
  CPz4Timer treeTimer_;
  zx::vortal::Ref<zx::vortal::Control> splitter_;
  std::wstring subject_;
  zx::vortal::Ref<zx::vortal::Control> itemMenu_, backMenu_;
  std::vector<zx::vortal::Ref<zx::vortal::Control>> itemItems_, backItems_;
  double pointX_ = 0, pointY_ = 0;
  bool observing_ = false;
  ProgramStarter starter_;
  bool started_ = false;
};

class CFolioviewPage final : public CVistellePageBase<CFolioviewPage>, public IPz4TimerCbk {
 public:
  explicit CFolioviewPage(IVistelleHost* host, std::wstring library = L"Galvista.dll");

  const wchar_t* GetDisplayName() override { return L"Craftory图片查看"; }
  const wchar_t* GetDescription() override { return L""; }
  const wchar_t* GetPageName() override { return L"Folioview"; }
  const wchar_t* GetExtraText() override { return L""; }
  const wchar_t* GetAboutLayout(intptr_t) override { return L""; }
  const wchar_t* GetBeginMakeLayout(int*) override { return L""; }
  int GetShareCategory(std::wstring*, std::wstring*) override { return 0; }
  int IsShareItemEnabled(const char* itemId) override;
  int Initialize() override { return 1; }
  int Terminate() override { return 1; }
  int CanEnter() override { return 1; }
  int Enter() override { return 1; }
  int QueryClose() override { return 1; }
  int Close() override { return 1; }
  int QueryChangePicture() override { return 1; }
  // The frame's current picture opens in a viewer of its own, as every
  // picture opened from the browser does.
  int OpenPicture() override;
  // Opens `path` (the picture the frame's Open chose) that way; 1 when
  // there was nothing to open or the viewer started.
  int OpenPictureFile(const std::wstring& path);
  IPzDib* GetResultDib() override;
  int ReservedCheckA(intptr_t, intptr_t, intptr_t) override { return 1; }
  int QueryPanel(int, const char*, int*) override { return 1; }
  int ReservedCheckB(intptr_t, intptr_t, intptr_t) override { return 1; }
  const wchar_t* ReservedText(intptr_t, intptr_t, intptr_t) override { return L""; }
  const wchar_t* GetLinkUrl(int, const char*, int*) override { return L""; }
  int ReservedNotify(intptr_t, intptr_t, intptr_t, intptr_t) override { return 1; }
  int OnFrameMessage(zx::Hwnd, uint32_t, uintptr_t, intptr_t, intptr_t*) override { return 1; }
  int ReservedCheckC(intptr_t, intptr_t, intptr_t) override { return 1; }
  void OnTimer(uint32_t) override {}

  int EnterBrowser();
  int LeaveBrowser();
  std::wstring GetFirstSelectedPath();
  CFolioviewHost* Host() const { return browser_; }

 private:
  virtual ~CFolioviewPage();
  friend class CVistellePageBase<CFolioviewPage>;
  static void WorkAreaThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void FillWorkArea();

  IVistelleHost* host_;
  CFolioviewHost* browser_;
  zx::vortal::Ref<zx::vortal::Control> content_, workArea_;  // the inserted layout and where it sits
};

}  // namespace browse
