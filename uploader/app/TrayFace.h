// What the upload manager shows: the notice window (the tray window itself,
// laid out by "upload.xml"), the tray icon with its menu, the questions it
// asks and the lost-files dialog. The application object owns one while
// the engine's window lives and asks it for everything on screen; without
// one the program uploads with nothing shown and nobody asked.
//
// UI thread only. Timers: 1 the menu after a single click, 2 the icon's
// next frame, 3 the slide-in, 4 the checks of the place once it is shown.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/MessageLoop.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "upload/OPHistClientMgr.h"

class COPHistApp;

inline constexpr uint32_t WM_TRAY_NOTIFY = 11024;
inline constexpr uintptr_t kMenuTimer = 1, kFrameTimer = 2, kSlideTimer = 3, kSettleTimer = 4;
// Menu commands and the ids of the separators around the cancel command.
inline constexpr intptr_t kCmdViewHistory = 0, kCmdOpenHost = 1, kCmdCancel = 2, kCmdExit = 3;
inline constexpr intptr_t kSeparatorCancel = 4, kSeparatorExit = 5;
// The lost-files dialog's buttons and list.
inline constexpr int kIdRetry = 1003, kIdCancelOrder = 1007, kIdLostList = 1004;

// The lost-files dialog's template.
const char* LostFilesDialogTemplate();

class CTrayFace {
 public:
  // `canAsk` false: nobody is there (no display): the notice stays hidden,
  // questions take their preset answers and no dialog opens.
  CTrayFace(COPHistApp& app, zx::vortal::Window* window, bool canAsk);
  ~CTrayFace();
  CTrayFace(const CTrayFace&) = delete;
  CTrayFace& operator=(const CTrayFace&) = delete;

  // The layout's own events: a press query, press and drag that move the
  // window, and the layout pass that places it.
  void BindLayout();
  void UnbindLayout();
  // Looks up the named controls and gives the logo its picture.
  void FindControls();

  // In front of the application's handler; *handled when taken here.
  intptr_t TrayProc(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled);

  // ---- The notice ----
  void UpdateProgress(const std::wstring& orderId, int32_t percent);
  void ShowResult(int32_t code);
  void LayOut();
  bool Shown() const;
  void OnClose();
  int Kind() const { return m_kind; }
  bool Sliding() const { return m_sliding; }

  // ---- Questions ----
  bool CanAsk() const { return m_canAsk; }
  // A message with the program's caption and an OK button; nothing without
  // anyone to tell.
  void Tell(const std::wstring& text);
  // Yes/no with the program's caption; false without anyone to ask.
  bool AskYesNo(const std::wstring& text, bool secondDefault);
  // The lost-files dialog: 4 retry, 2 cancel the order, 3 the session ends.
  int RunLostFiles(const std::vector<std::wstring>& lines);
  zx::Hwnd OpenDialog() const { return m_dialog; }
  void EnableMenu(bool enabled) { m_menuEnabled = enabled; }

  // ---- The tray icon ----
  void MakeTrayIcon();  // once
  void RemoveTrayIcon();
  bool HasTrayIcon() const { return m_iconAdded; }
  int Frame() const { return m_frame; }
  void ShowMenu();
  // The menu's items as the next pop-up shows them (values; separators too).
  std::vector<intptr_t> MenuValues() const;
  void Command(intptr_t command);

 private:
  static void OnLayoutEvent(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnPointerHook(void* context, zx::vortal::Control* target, zx::vortal::EventParam* param);
  static void OnCloseClick(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  static void OnLogoNotify(void* context, zx::vortal::Control* sender, zx::vortal::EventParam* param);
  void Apply(const struct NoticeContent& content);
  void StartSlide();
  void SlideTick();
  // A window manager may report an older place after the last move: the
  // place is checked again a few times once the notice is shown.
  void Settle();
  void SettleTick();
  void NextFrame();
  void PrepareMenu();  // what WM_INITMENU does on a desktop that sends it
  void ViewHistory();
  void OpenHost();
  // Starts the host program, or says that it is not installed.
  void StartHost();
  zx::Hwnd HostWindow() const;
  std::filesystem::path HostProgram() const;

  COPHistApp& m_app;
  zx::vortal::Window* m_window;  // referenced
  zx::Hwnd m_hwnd;
  bool m_canAsk;
  zx::vortal::Ref<zx::vortal::Control> m_root, m_close, m_icon, m_title, m_info, m_panInfo, m_panTitle, m_dock,
      m_logo;
  int m_kind = 0;  // 0 none, 1 progress, 2 result
  std::chrono::steady_clock::time_point m_progressHeldUntil{};  // a failed cancel is being read
  double m_scale = 1;
  int m_downX = 0, m_downY = 0, m_downCursorX = 0, m_downCursorY = 0;
  bool m_sliding = false, m_moved = false;
  int m_settleTicks = 0;
  int m_slideTop = 0;  // where the slide has put the notice's top
  double m_logoHeight = 0;
  bool m_logoApplied = false;
  bool m_hooked = false;
  // Tray.
  bool m_iconAdded = false;
  int m_frame = 0;
  std::vector<std::filesystem::path> m_frames;
  std::wstring m_tip;
  zx::vortal::Ref<zx::vortal::Ui> m_menuUi;
  zx::vortal::Ref<zx::vortal::Control> m_menu, m_itemCancel, m_separatorCancel, m_separatorExit;
  bool m_menuEnabled = true, m_menuShown = false;
  zx::Hwnd m_dialog = nullptr;
};
