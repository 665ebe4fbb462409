#include "app/OPHistApp.h"

#include <unistd.h>

#include <cmath>

#include "app/AppConfig.h"
#include "app/EndSession.h"
#include "app/NoticeTexts.h"
#include "app/TrayFace.h"
#include "platform/DebugOutput.h"
#include "platform/Endpoint.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "client/OPHistClient.h"
#include "upload/UploadContext.h"
#include "util/ServerContactAgent.h"

namespace fs = std::filesystem;

namespace {

// Desktop entry quoting: reserved characters in a double-quoted argument,
// then the backslashes of the string value itself.
std::string ExecArgument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A value of one line: line breaks would start new keys.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

}  // namespace

int32_t PackingPercent(int32_t percent, int32_t index, int32_t count) {
  if (count <= 0) count = 1;
  const double p = std::trunc(percent * 0.2);
  int32_t n = static_cast<int32_t>(std::trunc((p + index * 100 * 0.2) / count));
  return n == 0 ? 1 : n;
}

int32_t UploadingPercent(int32_t percent, int32_t index, int32_t count) {
  if (count <= 0) count = 1;
  const double p = std::trunc(percent * 0.8 + 20);
  int32_t n = static_cast<int32_t>(std::trunc((p + index * 100) * 0.8 / count + 20));
  return n == 0 ? 1 : n;
}

std::string OrderProgressRecord(const std::wstring& orderId, int32_t value) {
  std::string record = zx::WideToUtf16Le(orderId.substr(0, 127));
  record.resize(256, '\0');
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) record += static_cast<char>((v >> (8 * i)) & 0xFF);
  return record;
}

std::string AutostartEntry(const std::wstring& program, const std::wstring& folder) {
  std::string entry = "[Desktop Entry]\nType=Application\nName=Ordova\n";
  entry += "Exec=" + OneLine(ExecArgument(zx::WideToUtf8(program))) + " -upload\n";
  entry += "Path=" + OneLine(zx::WideToUtf8(folder)) + "\n";
  entry += "X-GNOME-Autostart-enabled=true\n";
  return entry;
}

zx::Module LoadNamedLibrary(const std::wstring& name) {
  if (name.empty()) return {};
  const fs::path given = zx::ToPath(zx::LinuxModuleName(zx::PathFromStored(name)));
  if (given.is_absolute()) return zx::Module(zx::FromPath(given));
  const fs::path folder = zx::ProgramFolder();
  for (const fs::path& candidate : {folder / given, folder.parent_path() / given}) {
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    zx::Module module(zx::FromPath(candidate));
    if (module.loaded()) return module;
  }
  return {};
}

COPHistApp& TheApp() {
  static COPHistApp app;
  return app;
}

COPHistApp::COPHistApp() = default;

COPHistApp::~COPHistApp() { ExitInstance(); }

int COPHistApp::InitInstance(zx::Hwnd tray) {
  const AppConfig& c = AppSettings();
  LoadedEntries& e = Entries();
  if (!e.createObject) {
    zx::Module corvel = LoadNamedLibrary(c.corvel);
    auto create = corvel.function<PFN_CreateOPRObject>("CreateOPRObject");
    if (!create) return 0;
    corvel.Detach();  // stays loaded until the process ends
    e.createObject = create;
  }
  if (!e.packCreator || !e.packInit) {
    m_packerModule = LoadNamedLibrary(c.package);
    auto creator = m_packerModule.function<PFN_PZUploadPackCreator>("fnPZUploadPackCreator");
    auto init = m_packerModule.function<PFN_PZUploadPackInit>("fnPZUploadPackInit");
    if (!creator || !init) return 0;
    e.packCreator = creator;
    e.packInit = init;
  }
  e.packInit(reinterpret_cast<const void*>(&TheApp));
  m_tray = tray;
  return m_mgr.Refresh(tray);
}

void COPHistApp::ExitInstance() {
  // The stop flag first: a request aborted before it would count as a failure.
  m_mgr.Uploader().StopThread();
  OrderAgent().StopAllContact();
  m_mgr.DestroyPacker();
  if (m_packerModule.loaded()) {
    Entries().packCreator = nullptr;
    Entries().packInit = nullptr;
    m_packerModule = zx::Module();
  }
}

void COPHistApp::NotifyToExe(const std::wstring& orderId, int32_t value) {
  zx::DebugOutput(L"NotifyToExe");
  const AppConfig& c = AppSettings();
  if (!c.appClass.empty() || !c.appCaption.empty()) {
    zx::Hwnd host = zx::FindWindow(c.appClass.empty() ? nullptr : c.appClass.c_str(),
                                   c.appCaption.empty() ? nullptr : c.appCaption.c_str());
    if (host && host != m_tray) {
      const std::string record = OrderProgressRecord(orderId, value);
      zx::CopyDataStruct data{kCopyDataOrderProgress, static_cast<uint32_t>(record.size()), record.data()};
      zx::SendMessage(host, zx::WM_COPYDATA, 0, reinterpret_cast<intptr_t>(&data));
    }
  }
  zx::DebugOutput(L"NotifyToExe end");
}

bool COPHistApp::NoticeShown() const { return m_face ? m_face->Shown() : m_noticeShown; }

int32_t COPHistApp::AskAboutLostFiles() {
  if (m_askUser) return m_askUser(1);
  if (!m_face || !m_face->CanAsk()) return 2;
  std::vector<std::wstring> lines;
  // The uploader waits for this answer: its client stands still meanwhile.
  if (COPHistClient* client = m_mgr.CurrentClient()) lines = client->LostFiles();
  return m_face->RunLostFiles(lines);
}

void COPHistApp::ExitWindows(uint32_t flags) {
  // Asked always, idle or not: another program must not end the session unseen.
  if (m_face) m_face->EnableMenu(false);
  const bool yes = m_face && m_face->AskYesNo(UploadString(6), true);
  if (m_face) m_face->EnableMenu(true);
  if (!yes) return;
  if (StopIfIdle() == 0) CreateLinkAndQuit();
  EndUserSession(flags);
}

void COPHistApp::DoExitApp() {
  zx::DebugOutput(L"COPHistApp::DoExitApp");
  m_ending = true;
  zx::PostQuitMessage(0);
  if (m_face) m_face->RemoveTrayIcon();
  NotifyToExe(L"", -1);
}

bool COPHistApp::TakeForwarded(zx::Hwnd tray) {
  // The loop still serves sends until it sees the quit: work taken now
  // would be stopped with the program.
  if (m_ending) return false;
  m_mgr.Refresh(tray);
  return true;
}

int COPHistApp::StopIfIdle() {
  zx::SleepFor(1);
  if (!m_mgr.IsIdle()) return 0;
  m_mgr.Uploader().StopThread();
  OrderAgent().StopAllContact();
  m_mgr.DestroyPacker();
  return 1;
}

void COPHistApp::QuitNow() {
  if (m_face) m_face->RemoveTrayIcon();
  m_quitting = true;
  m_mgr.Uploader().StopThread();
  OrderAgent().StopAllContact();
  m_mgr.DestroyPacker();
  // The exit question promises that the next start resumes: ending with
  // work left arranges that start, as the end of the session does.
  if (m_mgr.HasWorkLeft()) WriteAutostartEntry();
  DoExitApp();
}

void COPHistApp::CreateLinkAndQuit() {
  zx::DebugOutput(L"CreateLinkAndQuit");
  WriteAutostartEntry();
  if (!m_tray || !zx::IsWindow(m_tray) || !NoticeShown()) QuitNow();
}

void COPHistApp::WriteAutostartEntry() {
  std::error_code ec;
  const fs::path folder = fs::current_path(ec);
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  const fs::path autostart = zx::KnownFolder(zx::Folder::Autostart);
  fs::create_directories(autostart, ec);
  // One file stands for the shortcut and the Run value; written whole or not at all.
  zx::ReplaceFileAtomically(autostart / "CRF_Upload.desktop",
                            AutostartEntry(zx::FromPath(program), zx::FromPath(folder)));
}

void COPHistApp::OnProgress(bool packing, uintptr_t wParam, intptr_t lParam) {
  std::wstring id;
  int32_t last;
  {
    std::lock_guard lock(Report().lock);
    Report().exitLater = false;
    id = Report().currentOrderId;
    last = Report().lastPercent;
  }
  const int32_t n = packing ? PackingPercent(last, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam))
                            : UploadingPercent(last, static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
  if (m_face) m_face->UpdateProgress(id, n);
  NotifyToExe(id, n);
}

void COPHistApp::OnCopyData(const zx::CopyDataStruct* data) {
  if (!data || data->dwData != WM_CANCEL_ORDER || !data->lpData) return;
  // The order id in UTF-16LE, at most 64 units; anything else is refused.
  if (data->cbData < 2 || data->cbData % 2 != 0 || data->cbData / 2 > 64) return;
  std::wstring id = zx::Utf16LeToWide(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
  id = id.substr(0, id.find(L'\0'));
  if (!id.empty()) m_mgr.CancelOrder(id, 0);
}

intptr_t COPHistApp::HandleMessage(zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam,
                                   bool* handled) {
  bool dummy = false;
  bool& done = handled ? *handled : dummy;
  done = true;
  switch (message) {
    case WM_QUERYENDSESSION:
      if (StopIfIdle() == 0) CreateLinkAndQuit();
      return 1;
    case WM_ENDSESSION:
      if (wParam == 1) DoExitApp();
      return 0;
    case WM_UPLOADED:
      OnProgress(false, wParam, lParam);
      return 0;
    case WM_UPLOADED_END:
      zx::DebugOutput(L"get a WM_UPLOADED_END");
      // A run tells its end once it no longer runs: one that runs now began
      // after it (a start handed over meanwhile) and tells its own end.
      if (m_mgr.Uploader().Running()) {
        zx::DebugOutput(L"the uploader runs again");
        return 0;
      }
      if (NoticeShown() && wParam == 0) {
        zx::DebugOutput(L"exit later");
        std::lock_guard lock(Report().lock);
        Report().exitLater = true;
      } else {
        zx::DebugOutput(L"DoExitApp now ");
        DoExitApp();
      }
      return 0;
    case WM_PACKAGED:
      OnProgress(true, wParam, lParam);
      return 0;
    case WM_UPLOAD_TIMEOUT:
      CreateLinkAndQuit();
      return 0;
    case WM_ORDER_UPLOADED:
      // Sent by the uploader, which keeps the text alive until this returns.
      NotifyToExe(wParam ? reinterpret_cast<const wchar_t*>(wParam) : L"", 101);
      return 0;
    case WM_ASK_USER: {
      auto* record = reinterpret_cast<AskUserRecord*>(lParam);
      // Sent, so it overtakes the progress reports posted before it: those
      // go first, or they would put the progress back over the result.
      for (uint32_t progress : {WM_PACKAGED, WM_UPLOADED}) {
        zx::Msg m;
        while (zx::PeekMessage(&m, hwnd, progress, progress, zx::PM_REMOVE)) zx::DispatchMessage(m);
      }
      if (wParam == 1 && record) {
        // The order waits for the answer; it failed only when not retried.
        if (m_face) m_face->ShowResult(kResultLostFilesAsked);
        record->answer = AskAboutLostFiles();
        if (m_face && record->answer != 4) m_face->ShowResult(1);
      } else if (m_face) {
        m_face->ShowResult(static_cast<int32_t>(wParam));
      }
      if (record && record->Release()) delete record;
      return 0;
    }
    case WM_UPLOAD_BEGIN:
      m_uploading = true;
      return 0;
    case WM_UPLOAD_NOORDER:
      zx::DebugOutput(L"get a no order");
      m_uploading = false;
      return 0;
    case WM_CANCEL_ORDER:
      // A bare number carries no order id this process could trust.
      return 0;
    case zx::WM_COPYDATA:
      OnCopyData(reinterpret_cast<const zx::CopyDataStruct*>(lParam));
      return 1;
    case WM_EXIT_WINDOWS:
      ExitWindows(static_cast<uint32_t>(wParam));
      return 0;
    case WM_REFRESH_ORDERS:
      m_mgr.Refresh(m_tray ? m_tray : hwnd);
      return 0;
    default:
      done = false;
      return 0;
  }
}
