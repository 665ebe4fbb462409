// The make-up page that the picture viewer drives through IVistellePage: it
// builds its layouts inside the viewer's frame, opens the viewer's current
// picture, finds its faces through the make-up engine, offers one tool per
// effect and shows the edited and the untouched picture side by side.
//
// Every slot and handler runs on the viewer's UI thread. The engine's
// worker hands rendered pictures over with message 2024 (the copy travels
// with the message); the result picture is replaced only when the message
// is handled on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/FaceMakeupEngine.h"
#include "page/FaceGridItem.h"
#include "page/FaceParamPanel.h"
#include "uilayer/PlugInNames.h"
#include "uilayer/TemplGridView.h"
#include "util/MsgWnd.h"
#include "util/Pz4Timer.h"
#include "viewer/VistellePageBase.h"

inline constexpr uint32_t kMsgResultReady = 2024;
inline constexpr uint32_t kMsgFacesFound = 2025;
inline constexpr uint32_t kTipTimerMs = 5000;

// The host the library keeps for its life (set by the export).
IVistelleHost* GetPlugHost();
void SetPlugHost(IVistelleHost* host);

// The scale that fits a face box widened by 1.6 (or, without a box, the
// whole result) into a view, its fitted width held to the source's width.
double FaceFitScale(int32_t viewW, int32_t viewH, const RECT* box, int32_t resultW, int32_t resultH,
                    int32_t sourceW);

// What a host may watch of the page (counts and the last handled message).
struct LustraPageStats {
  std::atomic<int> renders{0};  // results handed over by the engine (any thread)
  int resultsTaken = 0;     // results replaced on the UI thread
  int resultsOffThread = 0; // results that reached the handler on another thread (never expected)
  uint32_t lastMessage = 0; // 2024 or 2025
};

class CLustraPlugIn : public CVistellePageBase<CLustraPlugIn>,
                      public CPz4ThreadSwithHelper,
                      public IPz4TimerCbk,
                      public IMakeupEngineOwner,
                      public virtual IPz4TemplGridSink {
 public:
  explicit CLustraPlugIn(IVistelleHost* host);

  // ---- IVistellePage, in slot order (identity, counting and Destroy: the base) ----
  const wchar_t* GetDisplayName() override;
  const wchar_t* GetDescription() override;
  const wchar_t* GetPageName() override { return L"Lustra"; }
  const wchar_t* GetExtraText() override { return L""; }
  const wchar_t* GetAboutLayout(intptr_t) override { return L"about.xml"; }
  const wchar_t* GetBeginMakeLayout(int*) override { return L"ViewPic_Lustra_BeginMake.xml"; }
  int GetShareCategory(std::wstring* catalogue, std::wstring* type) override;
  int IsShareItemEnabled(const char*) override { return 1; }
  int Initialize() override { return host_ ? 1 : 0; }
  int Terminate() override;
  int CanEnter() override { return host_ ? 1 : 0; }
  int Enter() override;
  int QueryClose() override;
  int Close() override;
  int QueryChangePicture() override { return SavePrompt(); }
  int OpenPicture() override;
  IPzDib* GetResultDib() override;
  int ReservedCheckA(intptr_t, intptr_t, intptr_t) override { return 1; }
  int QueryPanel(int reserved, const char* panelName, int* out) override;
  int ReservedCheckB(intptr_t, intptr_t, intptr_t) override { return 1; }
  const wchar_t* ReservedText(intptr_t, intptr_t, intptr_t) override { return L""; }
  const wchar_t* GetLinkUrl(int reserved, const char* controlName, int* out) override;
  int ReservedNotify(intptr_t, intptr_t, intptr_t, intptr_t) override { return 0; }
  int OnFrameMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                     intptr_t* handled) override;
  int ReservedCheckC(intptr_t, intptr_t, intptr_t) override { return 0; }

  // ---- Thread switch, timer, engine owner ----
  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;
  void OnTimer(uint32_t timerId) override;
  void SetResultDib(IPzDib* dib) override;
  bool HostPresent() override;
  void BeginWait() override;
  void EndWait() override;

  // ---- Face list sink: a chosen entry ----
  void OnGridEventD0002(Control* sender, EventParam* p, CPz4TemplGridView* view) override;
  int32_t GetDragTag() override { return 0; }
  int32_t GetDragKind() override { return 0; }

  // ---- What the tools call ----
  void SetEffectLevel(uint32_t low, uint32_t high, int32_t value) { engine_.SetLevel(low, high, value); }
  void SetEffectSecondValue(uint32_t low, uint32_t high, int32_t value) { engine_.SetSecondValue(low, high, value); }
  void SetEffectColour(uint32_t low, uint32_t high, int32_t value) { engine_.SetColour(low, high, value); }
  int32_t RequestEffect(uint32_t low, uint32_t high, int32_t asynchronous);
  int32_t GetEffectLevel(uint32_t low, uint32_t high) { return engine_.GetLevel(low, high); }
  int32_t GetEffectSecondValue(uint32_t low, uint32_t high) { return engine_.GetSecondValue(low, high); }
  int32_t GetEffectColour(uint32_t low, uint32_t high) { return engine_.GetColour(low, high); }
  void SelectTool(CFaceParamPanel* tool);
  int32_t OnToolToggled(CFaceParamPanel* tool, int32_t on);
  // Whether the last mouse release toggled this tool's panel (the button's
  // click that follows it then does nothing more); clears the mark.
  bool TakeReleaseToggle(CFaceParamPanel* tool) { return std::exchange(releaseToggled_, nullptr) == tool; }
  // The host's text of the id (at most size - 1 characters); 1 without a host.
  int GetText(const char* id, wchar_t* buffer, int size, int reserved = 0);
  std::wstring HostText(const char* id);

  // ---- The page (views, faces and tools) ----
  int BuildPage();
  int LeavePage();
  int OpenPictureFile(const wchar_t* path);
  int UpdateTitle();
  void RefreshViews();
  void FitToFace(int32_t index);
  void ToggleCompare();
  void ZoomIn();
  void ZoomOut();
  void ToggleActualSize();
  void FitViews();
  void ShowFaceChooser();
  void RefreshTools(int32_t index);
  void UncheckAllTools();
  void ResetTools();
  int AllToolsOff();
  void ApplyDefaults();
  int CropThumbnail(IPzDib* picture, int32_t l, int32_t t, int32_t r, int32_t b, ThumbBits* out);

  // ---- For the host and tests ----
  const std::vector<CFaceParamPanel*>& Tools() const { return tools_; }
  CFaceMakeupEngine& Engine() { return engine_; }
  const LustraPageStats& Stats() const { return stats_; }
  zx::vortal::Control* EditView() const { return editView_; }
  zx::vortal::Control* OriginalView() const { return originalView_; }
  zx::vortal::Control* ZoomSlider() const { return zoomSlider_; }
  zx::vortal::Control* PageContent() const { return pageContent_; }
  zx::vortal::Control* WorkContent() const { return workContent_; }
  CPz4TemplGridView* FaceGrid() const { return faceGrid_; }
  bool SavePromptOpen() const { return savePromptOpen_ != 0; }
  uint32_t TipTimerId() const { return tipTimer_.GetTimerID(); }
  bool AllFacesChosen() const { return allFacesChosen_ != 0; }
  IPzDib* ResultPicture() const { return result_; }
  IPzDib* SourcePicture() const { return source_; }
  // Where the page looks for its layouts when the host has none of them.
  static std::wstring OwnFolder();

 protected:
  virtual ~CLustraPlugIn();
  friend class CVistellePageBase<CLustraPlugIn>;

 private:
  class HostUiBridge;
  static void ViewThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* p);
  static void ControlThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* p);
  static void AppThunk(void* context, zx::vortal::Control* target, zx::vortal::EventParam* p);
  void OnViewEvent(zx::vortal::Control* sender, zx::vortal::EventParam* p);
  void OnControlEvent(zx::vortal::Control* sender, zx::vortal::EventParam* p);
  void OnAppEvent(zx::vortal::Control* target, zx::vortal::EventParam* p);
  void OnFaceChosen(zx::vortal::Control* grid, zx::vortal::Control* entry);
  int SavePrompt();
  zx::vortal::Ui* LoadPageLayout(const std::wstring& name);
  zx::vortal::Control* FrameRoot();   // new reference or null
  zx::vortal::Control* FindInFrame(const wchar_t* name);  // new reference or null
  static zx::vortal::Control* WorkAreaIn(zx::vortal::Control* root);  // new reference or null
  zx::vortal::Control* FindOwn(const wchar_t* name);      // new reference or null
  void BuildTools();
  void ShowTip(bool noFace, int faceCount);
  void HideTips();
  void SetUntouchedColumn(double value);
  void BindControls(bool bind);
  void TakeResult(IPzDib* dib);
  void DropPendingResults();

  IVistelleHost* host_;
  std::wstring contentLayout_ = L"ViewPic_Content_Lustra.xml";
  std::wstring pageLayout_ = L"ViewPic_Lustra.xml";
  std::wstring tipsLayout_ = L"tips.xml";
  std::wstring displayName_, description_, linkUrl_;
  zx::vortal::Control* workContent_ = nullptr;  // referenced, as every control below
  zx::vortal::Control* pageContent_ = nullptr;
  zx::vortal::Control* tipsPanel_ = nullptr;
  zx::vortal::Control* toolRoot_ = nullptr;
  std::vector<CFaceParamPanel*> tools_;
  CFaceMakeupEngine engine_;
  zx::vortal::Control* photoGrid_ = nullptr;
  CPicViewAdapter* editAdapter_ = nullptr;
  CPicViewAdapter* originalAdapter_ = nullptr;
  zx::vortal::Control* editView_ = nullptr;
  zx::vortal::Control* originalView_ = nullptr;
  zx::vortal::Control* openButton_ = nullptr;
  zx::vortal::Control* undoButton_ = nullptr;
  zx::vortal::Control* redoButton_ = nullptr;
  zx::vortal::Control* compareCheck_ = nullptr;
  zx::vortal::Control* openPanel_ = nullptr;
  zx::vortal::Control* wrapCheck_ = nullptr;
  zx::vortal::Control* zoomSlider_ = nullptr;
  zx::vortal::Control* zoomInButton_ = nullptr;
  zx::vortal::Control* zoomOutButton_ = nullptr;
  zx::vortal::Control* actualSizeCheck_ = nullptr;
  IPzDib* result_ = nullptr;  // bottom row first, as every picture the views show
  IPzDib* source_ = nullptr;
  zx::vortal::Control* faceThumbGrid_ = nullptr;
  zx::vortal::Control* faceListPanel_ = nullptr;
  zx::vortal::Control* faceDocPanel_ = nullptr;
  CPz4TemplGridView* faceGrid_ = nullptr;
  int32_t allFacesChosen_ = 0;
  int32_t terminated_ = 0;
  int32_t savePromptOpen_ = 0;
  CPz4Timer tipTimer_;
  std::vector<zx::vortal::Control*> toolSeeds_;
  zx::vortal::Application* hookedApp_ = nullptr;
  CFaceParamPanel* releaseToggled_ = nullptr;
  bool bound_ = false;
  bool built_ = false;
  std::thread::id uiThread_;
  LustraPageStats stats_;
};
