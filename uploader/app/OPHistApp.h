// The upload manager's application object: it receives every message of the
// tray window, tells the host program about progress and finished orders,
// reacts to the end of the session and arranges its own start at the next
// logon when it has to quit with work pending.
//
// Everything here runs on the user-interface thread; the uploader reaches it
// only by posted or sent messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/MessageLoop.h"
#include "platform/Module.h"
#include "upload/OPHistClientMgr.h"

inline constexpr uint32_t WM_QUERYENDSESSION = 17;
inline constexpr uint32_t WM_ENDSESSION = 22;
inline constexpr uintptr_t kCopyDataOrderProgress = 2146;
inline constexpr uintptr_t kCopyDataCommandLine = 1025;
inline constexpr const wchar_t* kTrayClass = L"_VORTAL_20090309_1";
inline constexpr const wchar_t* kTrayCaption = L"Upload win name";
inline constexpr uint32_t kTrayExStyle = 0x80088;  // layered, tool window, topmost
inline constexpr uint32_t kTrayStyle = 0x80000000;  // pop-up

// Shown percent of a progress report: last percent P, resource index i of c.
int32_t PackingPercent(int32_t percent, int32_t index, int32_t count);
int32_t UploadingPercent(int32_t percent, int32_t index, int32_t count);

// The COPYDATA_ORDER_PROGRESS record: the order id as 128 UTF-16LE units
// (zero-filled), then the value as a little-endian int32.
std::string OrderProgressRecord(const std::wstring& orderId, int32_t value);

// The autostart entry that starts this program with -upload at the next logon.
std::string AutostartEntry(const std::wstring& program, const std::wstring& folder);

class CTrayFace;

class COPHistApp {
 public:
  // Asks the user about lost files and gives the answer (4 retry, 2 cancel
  // the order, 3 the session ends). Without it the face's dialog asks; with
  // nobody to ask the order is canceled (2), so later orders still upload.
  using AskUserProc = std::function<int32_t(int32_t code)>;

  COPHistApp();
  ~COPHistApp();
  COPHistApp(const COPHistApp&) = delete;
  COPHistApp& operator=(const COPHistApp&) = delete;

  // Loads the two libraries, makes the tray window's handler this object's
  // and runs the first refresh; 1 when there is work.
  int InitInstance(zx::Hwnd tray);
  void ExitInstance();

  // The tray window's messages; *handled tells whether it took the message.
  intptr_t HandleMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam, bool* handled);

  void NotifyToExe(const std::wstring& orderId, int32_t value);
  void CreateLinkAndQuit();
  // The autostart entry that starts this program with -upload at the next logon.
  void WriteAutostartEntry();
  void DoExitApp();
  // A later start's command line: looks for new work with the tray window
  // `tray`. Refused (false) once the exit is decided, so that the later
  // start carries on itself instead of handing its work to a program that
  // is ending.
  bool TakeForwarded(zx::Hwnd tray);
  int StopIfIdle();
  void QuitNow();

  // Another program asks to end the session with these flags.
  void ExitWindows(uint32_t flags);

  void SetAskUser(AskUserProc ask) { m_askUser = std::move(ask); }
  void SetNoticeShown(bool shown) { m_noticeShown = shown; }
  bool NoticeShown() const;
  // What is shown on screen; not owned, null for none.
  void SetFace(CTrayFace* face) { m_face = face; }
  CTrayFace* Face() const { return m_face; }
  COPHistClientMgr& Manager() { return m_mgr; }
  zx::Hwnd Tray() const { return m_tray; }
  void SetTray(zx::Hwnd tray) { m_tray = tray; }
  bool Uploading() const { return m_uploading; }
  bool Quitting() const { return m_quitting; }

 private:
  void OnProgress(bool packing, uintptr_t wParam, intptr_t lParam);
  void OnCopyData(const zx::CopyDataStruct* data);
  int32_t AskAboutLostFiles();

  zx::Hwnd m_tray = nullptr;
  bool m_quitting = false;
  bool m_ending = false;  // DoExitApp told the loop to quit
  bool m_uploading = false;
  bool m_noticeShown = false;  // without a face: whether a notice would be shown
  CTrayFace* m_face = nullptr;
  AskUserProc m_askUser;
  zx::Module m_packerModule;
  COPHistClientMgr m_mgr;
};

// The program's object (the entry point's).
COPHistApp& TheApp();

// Loads a library named in the settings: beside the program, then in its
// parent folder; an absolute name as it stands; never the current folder.
zx::Module LoadNamedLibrary(const std::wstring& name);
