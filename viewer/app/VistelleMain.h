// The viewer's main window: the frame built from "ViewPic_MainFrame.xml",
// its title-bar and tool-bar buttons, the current page, the plug-in pages,
// the command line, and the programs started with it (the order upload
// manager and the update service). It is the pages' IVistelleHost.
//
// The application object holds it; the constructor runs before the engine
// exists (plug-ins and the page choice only), CreateFrame builds the window
// and Teardown takes it down after the loop. UI thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/MessageLoop.h"
#include "platform/vortal/Object.h"
#include "viewer/VistelleBlog.h"
#include "app/VistelleCmdLine.h"
#include "app/VistellePlugMgr.h"
#include "home/VistelleHomePanel.h"
#include "save/PictureSave.h"
#include "util/MsgWnd.h"
#include "viewer/VistelleFrameShare.h"
#include "viewer/VistellePage.h"

class CVistelleCmdLine;
class CVistellePlugMgr;
class CVistelleViewPage;
namespace browse {
class CFolioviewPage;
}
class CPz4AppDataIni;
namespace zx::vortal {
class Control;
struct EventParam;
}  // namespace zx::vortal

// Private messages of the frame.
inline constexpr uint32_t WM_START_UPLOADER = 3912;
inline constexpr uint32_t WM_PICSHARE_PROGRESS = 2159;
// dwData of the order upload manager's shared-photo name, and its full size.
inline constexpr uintptr_t kSharedPhotoCopyData = 2159;
inline constexpr uint32_t kSharedPhotoBlockBytes = 2304;

inline constexpr uint32_t kFrameStyle = 0x820B0000;
inline constexpr int kFrameMinWidth = 1024, kFrameMinHeight = 738;
inline constexpr wchar_t kFallbackTitle[] = L"Craftory一键美容";

// ---- The frame's rules, apart from the window ----
struct FrameArea {
  int left = 0, top = 0, width = 0, height = 0;
};
// The desktop's work area, one pixel less on the side where an auto-hidden
// task bar sits (so it can still come out).
FrameArea FrameWorkArea(const zx::DesktopFacts& facts);
// The frame's normal rectangle at creation: centred at the minimum size
// (the work area's origin not added) unless a stored one is used
// (windowmax 0 and a non-empty width or height, each side on its own).
struct FramePlacement {
  int left = 0, top = 0, right = 0, bottom = 0;
};
FramePlacement FrameCreationPlacement(const FrameArea& work, int windowMax, const FramePlacement& stored);
// The size a resize drag to the window point (x, y) asks for.
void FrameResizeSize(double x, double y, const FrameArea& work, int* width, int* height);
// Message 2159's value: wParam with lParam 0, lParam when negative; false
// for a positive lParam.
bool ShareProgressValue(uintptr_t wParam, intptr_t lParam, int* value);
// The shared-photo name of a WM_COPYDATA block: UTF-16LE up to the first
// zero within the bytes received (never beyond), at most the full block.
std::wstring SharedPhotoName(const zx::CopyDataStruct& data);
// The update service's language number: first letter * 256 + second.
int UpdateLanguageNumber(const std::wstring& language);
// The update service's argument vector.
std::vector<std::wstring> UpdateCheckArguments(const std::filesystem::path& folder, int mode,
                                               const std::wstring& title, const std::wstring& language);

// ---- Network state ----
// Answers whether the network is usable: with an address, whether a TCP
// connection to it opens; without one, whether an interface besides
// loopback is up. Tests install their own.
using NetworkProbe = std::function<int(const wchar_t* address)>;
void SetNetworkProbe(NetworkProbe probe);  // empty: the real one
int RealNetworkProbe(const wchar_t* address);
// The millisecond tick CheckNetwork's cache counts with (empty: TickCount).
void SetNetworkTickSource(std::function<uint32_t()> ticks);
void ForgetNetworkResult();

class CVistelleMain : public IVistelleHost, public CPz4ThreadSwithHelper {
 public:
  // Loads the plug-ins (from `pluginFolder` when given) and chooses the
  // page; the command line is the process's own without one.
  explicit CVistelleMain(std::unique_ptr<CVistelleCmdLine> commandLine = nullptr,
                         std::optional<std::filesystem::path> pluginFolder = std::nullopt);
  ~CVistelleMain() override;
  CVistelleMain(const CVistelleMain&) = delete;
  CVistelleMain& operator=(const CVistelleMain&) = delete;

  int CreateFrame();
  int SelectPage();
  int EnterPage();
  // The engine's window callback, after the static entry found the frame.
  int OnFrameMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, intptr_t* result);
  void OnClose();
  int Teardown();
  // Gives back the window, the layout and the controls; before the engine
  // goes (the process's static objects end after it).
  void ReleaseEngineObjects();
  // 1 when the network is usable; a result younger than 20 s is reused
  // unless forced. The cache is the process's.
  static int CheckNetwork(const wchar_t* address, int force);
  void OnAppMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  int StartUploader();
  int StartUpdateCheck(int mode);
  void SaveWindowPlacement();
  void RestoreWindowPlacement();
  void UpdateResizeGrip();
  CPz4AppDataIni* GetAppDataSettings();
  // The micro-blog operations; 0 (or empty) without the micro-blog part.
  void ShareToBlog();
  int BlogLogin(const wchar_t* account, const wchar_t* password, std::wstring* error);
  int BlogLogout();
  std::wstring GetBlogNickName();
  int OpenBlogProfile();
  int FollowOfficialBlog();
  // The shared-photo upload's progress (the upload tip, later); remembered.
  void OnShareProgress(const std::wstring& name, int value);
  // The window title the current page gives, else the product's.
  std::wstring FrameTitle();

  const std::wstring& SharedPhotoNameReceived() const { return sharedPhotoName_; }
  int LastShareProgress() const { return lastShareProgress_; }
  int ShareProgressCalls() const { return shareProgressCalls_; }

  // ---- IVistelleHost ----
  const void* GetInstance() override;
  CPz4SettingsIni* GetSettings() override;
  zx::Hwnd GetFrameHwnd() override;
  zx::vortal::Ui* LoadLayout(const wchar_t* layoutName) override;
  zx::vortal::Window* GetFrameWindow() override { return window_; }
  zx::vortal::Application* GetEngineApp() override;
  zx::vortal::Ui* GetFrameLayout() override { return layout_; }
  zx::vortal::Control* GetWorkArea() override { return workArea_; }
  const wchar_t* GetLanguage() override;
  int GetText(const char* textId, wchar_t* buffer, int size, const CVistelleStringTable* table) override;
  const wchar_t* GetCurrentPicturePath() override;
  const wchar_t* OpenPictureDialog() override;
  // The current page opens the current picture.
  int OpenInPage();
  int SavePictureAs(IPzDib* dib) override;
  // Saves the view page's picture, taken from `picture` only when needed.
  int SaveViewPicture(const save::PictureSource& picture);
  int CopyPictureToClipboard(intptr_t ignored) override;
  int ShowComingSoon(intptr_t) override;
  int ShowComingSoon2(intptr_t) override;
  // The prints button's work: the host program with the current picture.
  int MakeProduct(intptr_t) override;
  int WritePicPathFile();
  CVistelleHomePanel* GetHomePanel() { return homePanel_; }
  int AskSaveChanges() override { return 0; }
  IPzDib* GetCurrentDib() override;
  IPzDib* GetCurrentItemDib() override;
  int SetPictureDib(IPzDib* dib, intptr_t second) override;
  int ReservedQuery(intptr_t, intptr_t, int* out) override;
  int GetPlugins(std::vector<IVistellePage*>* pages) override;
  IVistellePage* GetCurrentPage() override { return currentPage_; }
  void SetGiftModules(std::vector<VistelleGiftModule> modules) override;
  std::wstring GetProductPath(const std::wstring& name) override;

  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;

 private:
  struct Controls;
  static intptr_t WindowCallback(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam, bool* handled);
  static void AppObserver(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  static void OnControlEvent(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void HandleEvent(zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void BindControls(bool bind);
  bool MaxChecked() const;
  void Maximise();
  void Restore();
  void MoveDrag(const zx::vortal::EventParam& param);
  void ResizeDrag(const zx::vortal::EventParam& param);

  std::unique_ptr<CVistellePlugMgr> plugMgr_;
  std::unique_ptr<CVistelleCmdLine> cmdLine_;
  std::vector<IVistellePage*> plugins_;
  IVistellePage* currentPage_ = nullptr;
  CVistelleViewPage* viewPage_ = nullptr;  // referenced
  browse::CFolioviewPage* browserPage_ = nullptr;  // referenced
  std::vector<VistelleGiftModule> giftModules_;
  std::unique_ptr<IVistelleFrameShare> share_;
  CVistelleHomePanel* homePanel_ = nullptr;  // one reference
  std::unique_ptr<CVistelleProductLink> productLink_;

  zx::vortal::Window* window_ = nullptr;  // referenced
  zx::vortal::Ui* layout_ = nullptr;      // referenced
  zx::vortal::Control* workArea_ = nullptr;  // referenced
  std::unique_ptr<Controls> controls_;
  bool observing_ = false;

  int downX_ = 0, downY_ = 0;
  bool haveDown_ = false;
  int normalLeft_ = 0, normalTop_ = 0, normalRight_ = 0, normalBottom_ = 0;
  bool restorePending_ = false;
  std::wstring currentPicture_;
  std::wstring language_;
  std::wstring sharedPhotoName_;
  int lastShareProgress_ = 0;
  int shareProgressCalls_ = 0;
  std::unique_ptr<IVistelleBlog> blog_;
};
