// The viewer's page for one picture ("Vistelle"): the picture large in the
// edit view, the unedited picture beside it for comparison, a strip of the
// folder's thumbnails, the picture's name, position, date and size, and the
// tool bar (zoom, fit, actual size, turning, deleting, print and plug-in
// menus).
//
// The main frame makes the page with its host, enters it (EnterView), hands
// it pictures (OpenPicture) and takes it down (LeaveView). Everything runs
// on the UI thread; the strip loads thumbnails on its own job thread.
// Turning changes only the picture in memory, never the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vortal/Control.h"
#include "platform/vortal/Object.h"
#include "uilayer/PicLayer.h"
#include "uilayer/TemplGridView.h"
#include "util/Pz4Timer.h"
#include "viewer/VistellePageBase.h"
#include "viewpage/ViewDecode.h"
#include "viewpage/VistelleThumb.h"

class IPzDib;
class CVistelleEditPanel;
namespace viewpage {
class MediaBrowser;
}

class CVistelleViewPage : public CVistellePageBase<CVistelleViewPage>, public IPz4TemplGridSink, public IPz4TimerCbk {
 public:
  // The host is not referenced and outlives the page.
  explicit CVistelleViewPage(IVistelleHost* host);

  // ---- IVistellePage ----
  const wchar_t* GetDisplayName() override { return L"Craftory图片查看"; }
  const wchar_t* GetDescription() override { return L""; }
  const wchar_t* GetPageName() override { return L"Vistelle"; }
  const wchar_t* GetExtraText() override { return L""; }
  const wchar_t* GetAboutLayout(intptr_t) override { return L""; }
  const wchar_t* GetBeginMakeLayout(int*) override { return L"ViewPic_BeginMake.xml"; }
  int GetShareCategory(std::wstring*, std::wstring*) override { return 0; }
  int IsShareItemEnabled(const char* itemId) override;
  int Initialize() override { return 1; }
  int Terminate() override { return 1; }
  int CanEnter() override { return 1; }
  int Enter() override { return 1; }
  // The save question when edit mode or a turn changed the picture: 1 lets
  // the frame close or the picture change, 0 keeps them.
  int QueryClose() override { return AskToSave(); }
  int Close() override { return 1; }
  int QueryChangePicture() override { return AskToSave(); }
  int OpenPicture() override;
  IPzDib* GetResultDib() override;
  int ReservedCheckA(intptr_t, intptr_t, intptr_t) override { return 1; }
  int QueryPanel(int, const char*, int*) override { return 1; }
  int ReservedCheckB(intptr_t, intptr_t, intptr_t) override { return 1; }
  const wchar_t* ReservedText(intptr_t, intptr_t, intptr_t) override { return L""; }
  const wchar_t* GetLinkUrl(int, const char*, int*) override { return L""; }
  int ReservedNotify(intptr_t, intptr_t, intptr_t, intptr_t) override { return 1; }
  int OnFrameMessage(zx::Hwnd, uint32_t, uintptr_t, intptr_t, intptr_t*) override { return 1; }
  int ReservedCheckC(intptr_t, intptr_t, intptr_t) override { return 1; }

  // ---- IPz4TemplGridSink ----
  void OnItemClick(Control* sender, EventParam* p, CPz4TemplGridView* view) override;

  // ---- IPz4TimerCbk ----
  void OnTimer(uint32_t timerId) override;

  // ---- What the main frame calls ----
  // 1, or 0 without host, frame layout or work area.
  int EnterView();
  // Records the request; a non-zero one opens edit mode (the panel gets the
  // picture when the open timer has decoded it).
  int EnterEdit(int request);
  int LeaveView();
  // With a picture: the current picture becomes a copy of it, both views
  // show it. Without one but with a packed picture: the edit view shows it.
  // 0 with neither.
  int SetPicture(IPzDib* picture, const unsigned char* header);
  // "" when the index is outside the list.
  std::wstring GetCurrentPath() const;
  // Told the current picture's path each time the page moves to a picture
  // (opened, next, previous, a thumbnail) or deletes one ("" when none is
  // left): the frame's current path follows the page.
  void SetPathSink(std::function<void(const std::wstring&)> sink) { pathSink_ = std::move(sink); }
  // What Ctrl+S runs; without one the page hands its picture to the host's save.
  void SetSaveAction(std::function<void()> save) { saveAction_ = std::move(save); }
  // The current picture's file and the clockwise quarter turns the page gave
  // it, while the picture is that file's full decode turned and nothing
  // else; false otherwise. With `width` and `height`, the whole picture's
  // size as shown (0 × 0 when only a thumbnail stands for it).
  bool GetTurnedSource(std::wstring* path, int* quarterTurns, int* width = nullptr, int* height = nullptr) const;
  // The current picture, as it is now, was saved: nothing is left to ask about.
  void NoteSaved();
  // A picture file was written (a save): one in the page's folder joins its
  // list and strip.
  void NoteFileWritten(const std::wstring& path);
  // Starts the program with the argument vector in the program's folder; not
  // waited for. Whether it started.
  static int StartProgram(const std::wstring& program, const std::vector<std::wstring>& arguments);
  // A copy of the current picture (one reference), or null.
  IPzDib* GetCurrentDib();
  // The strip's thumbnail at the current index as a 24-bit picture, or null
  // (also while the strip still holds the list before a new folder's).
  IPzDib* GetCurrentItemDib();

  // ---- Operations (the tool bar's, and for tests) ----
  // 1 when the picture is shown (its preview now, the full picture when the
  // open timer fires); 0 when nothing changed (the save question kept the
  // picture). A file its folder's list does not hold (another kind, or gone)
  // is said to be one that cannot be shown; the page then shows the picture
  // of that folder at its index held to the folder's list (1), or keeps its
  // own when the folder is its own or has no pictures (0).
  int OpenPath(const std::wstring& path, int force);
  // Each asks the save question first; the index moves only with the picture.
  void ShowPrevious();
  void ShowNext();
  void ShowFirst();
  void ShowLast();
  // A key pressed in the page (a virtual-key code and kMod* bits): true
  // when it was one of the page's.
  bool OnKey(uint32_t key, uint32_t modifiers);
  void ZoomIn();
  void ZoomOut();
  void FitViews();
  void ActualSize();
  void SetZoomFromSlider();
  // Quarter turns: +90 to the right, -90 to the left as shown. The picture
  // keeps its rows bottom-up, so the imaging platform (which takes them top
  // first and turns positive angles counter-clockwise) sees it upside down.
  void Turn(double degrees);
  void DeleteCurrent();
  void SetComparison(bool on);
  // The print set-up over the frame; when the person prints, the current
  // picture goes to the chosen printer as one page. The print job's number,
  // or 0.
  int PrintCurrent();
  // The message observer's work for one message of the application.
  void OnAppMessage(uint32_t message, uintptr_t wParam, intptr_t lParam);
  // The plug-in menu's handler for a chosen item: a plug-in page's product
  // opens the current picture.
  void OnMenuChosen(zx::vortal::Control* item);
  // The first item of the plug-in menu hovered: the menu closes when the
  // pointer is over neither the menu nor "_btn_plug1".
  void OnFirstItemHover();
  // Edit mode: the edit panel attached beside the views.
  void OpenEditMode(bool withPicture);
  // Asks the save question first; false when the user kept edit mode.
  bool LeaveEditMode();
  bool IsEditing() const { return editing_; }
  // Whether the current picture has edits or turns that are not saved.
  bool HasUnsavedChange() const;
  // The current file could not be decoded: the page says so instead of a picture.
  bool IsUnreadable() const { return unreadable_; }
  CVistelleEditPanel* EditPanel() const { return editPanel_; }
  // The adjustment library the edit panel loads (for tests).
  void SetAdjustmentLibrary(std::wstring name) { adjustmentLibrary_ = std::move(name); }
  // The view handler (0x20011 of either view).
  void OnViewNotify(zx::vortal::Control* sender, uint32_t code);

  // ---- State, for the frame and tests ----
  int CurrentIndex() const { return index_; }
  const std::vector<std::wstring>& Pictures() const { return list_; }
  const std::wstring& Folder() const { return folder_; }
  IPzDib* CurrentPicture() const { return current_; }
  IPzDib* UneditedPicture() const { return unedited_; }
  // How many times the page decoded the current file for the view (sized
  // to the view or whole).
  int FullDecodes() const { return fullDecodes_; }
  // Whether the picture shown is a reduced decode sized to the view, which
  // the whole picture replaces when it is zoomed past its own pixels, edited,
  // compared, saved or handed out.
  bool ShowsReducedPicture() const { return shown_ == Shown::kReduced; }
  bool OpenTimerRunning() const { return openTimer_.GetTimerID() != 0; }
  bool ThumbTimerRunning() const { return thumbTimer_.GetTimerID() != 0; }
  CPz4TemplGridView* Strip() const { return grid_; }
  zx::vortal::Control* Find(const wchar_t* name) const;
  // The plug-in menu's items in order (not referenced); null past the end.
  zx::vortal::Control* PluginMenuItem(size_t i) const { return i < plugItems_.size() ? plugItems_[i].get() : nullptr; }
  // The thumbnailer the strip's items ask first (not referenced; may be
  // null). Without one they ask the media browser component.
  void SetThumbnailer(IVistelleThumbnailer* thumbnailer) { thumbnailer_ = thumbnailer; }
  // The media browser component's library, before EnterView (for tests).
  void SetMediaBrowserLibrary(std::wstring name) { mediaBrowserLibrary_ = std::move(name); }
  // Whether the component gives the strip its thumbnails.
  bool HasMediaBrowser() const;
  // The first picture, which nothing stands in for, decoded on a worker
  // while the window is drawn, not before (off for tests of the page's
  // steps, which then decode at once).
  void SetDecodeAhead(bool ahead) { decodeAhead_ = ahead; }
  // A picture decoded on a worker is awaited.
  bool DecodeAheadPending() const { return ahead_ != nullptr; }
  // Runs the timers' work at once.
  void FireOpenTimer() { OnOpenTimer(); }
  void FireThumbTimer() { OnThumbTimer(); }

 protected:
  virtual ~CVistelleViewPage();
  friend class CVistellePageBase<CVistelleViewPage>;

 private:
  struct Controls;
  static void EventThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void ObserverThunk(void* context, zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);
  zx::Hwnd FrameHwnd() const;
  static void KeyHookThunk(void* context, zx::vortal::Control* target, zx::vortal::EventParam* param);
  static void FirstItemThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void MenuThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void PrintsThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void WorkAreaThunk(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void FillWorkArea();
  void OnEvent(zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void BindAll(bool bind);
  void BuildMenus();
  void DestroyMenus();
  void PopUp(zx::vortal::Control* menu, zx::vortal::Control* anchor);
  int ShowAt(int index);
  void MoveTo(int index);
  // The message box that names the file and says it cannot be shown.
  void TellCannotShow(const std::wstring& path);
  void SetUnreadable(bool unreadable);
  void ClearViews();
  void OnOpenTimer();
  void OnThumbTimer();
  double ScreenScale() const;
  IPzDib* DecodeCurrent(bool whole, bool* reduced);
  bool LoadPicture();
  void UsePicture(IPzDib* picture, IPzDib* unedited, bool reduced);
  bool StartDecodeAhead();
  void FinishDecodeAhead();
  void OnAheadTimer();
  void FitNewPicture();
  bool EnsureFullPicture();
  void KeepTurns(int turns);
  void KeepPersonZoom();
  void NotePersonZoom(double from, double to);
  double PerFile() const;
  bool ReplaceStandIn(bool whole);
  void KeepSharp();
  void PictureSize(IPzDib* picture, int* width, int* height) const;
  void ReleasePictures();
  void ShowPictures();
  void UpdateTexts(bool showSize);
  void SelectInStrip();
  void SavePictureList();
  int AskToSave(bool withTurns = true);
  void RestoreToolbar();
  void TellPath();
  // Presses the 1:1 toggle exactly when the picture shows at its file's size.
  void SyncActualSizeToggle();

  IVistelleHost* host_;
  std::unique_ptr<Controls> c_;
  std::unique_ptr<CPZVIView> editView_, compareView_;
  CPz4TemplGridView* grid_ = nullptr;  // referenced
  IPzDib* current_ = nullptr;   // referenced
  IPzDib* unedited_ = nullptr;  // referenced
  bool turnsOnly_ = false;      // current_ is the decoded file, at most turned
  // What current_ is: a thumbnail standing in, the file reduced for the
  // view, or the whole picture (decoded, turned or edited).
  enum class Shown { kNone, kPreview, kReduced, kFull };
  Shown shown_ = Shown::kNone;
  int fullW_ = 0, fullH_ = 0;   // the current file's upright size, 0 unknown
  int quarterTurns_ = 0;        // clockwise, since the decode
  double previewPerFile_ = 1;   // current_'s height over the file's while it is the strip's stand-in
  bool turnedEdits_ = false;    // a turn took the panel's edits into current_
  bool turnsSaved_ = false;     // the picture as turned was saved since
  std::wstring folder_;
  int index_ = 0;
  std::vector<std::wstring> list_;
  std::function<void(const std::wstring&)> pathSink_;
  std::function<void()> saveAction_;
  CPz4Timer openTimer_, thumbTimer_, aheadTimer_;
  bool decodeAhead_ = false;
  std::unique_ptr<viewpage::ViewDecodeJob> ahead_;  // the current file's, while it is decoded
  // The zoom the person chose for the current picture: against fit, or 1:1.
  double personZoom_ = 1;
  bool actualSize_ = false;
  bool comparing_ = false;
  bool observing_ = false;
  bool hooked_ = false;
  bool unreadable_ = false;
  int editRequest_ = 0;
  CVistelleEditPanel* editPanel_ = nullptr;  // one reference, from first use to teardown
  bool editing_ = false;
  // Edit mode's pictures replaced current_; turnsOnly_ before the first did.
  bool editResults_ = false;
  bool turnsOnlyBeforeEdit_ = false;
  std::wstring adjustmentLibrary_ = L"Negafix.dll";
  std::unique_ptr<viewpage::MediaBrowser> mediaBrowser_;
  std::wstring mediaBrowserLibrary_ = L"Galvista.dll";
  int fullDecodes_ = 0;
  IVistelleThumbnailer* thumbnailer_ = nullptr;
  zx::vortal::Ref<zx::vortal::Control> content_, workArea_;  // the inserted layout and where it sits
  zx::vortal::Ref<zx::vortal::Control> plugMenu_, printMenu_;
  std::vector<zx::vortal::Ref<zx::vortal::Control>> plugItems_, printItems_;
};
