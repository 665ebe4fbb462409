#include "NovatorApp.h"

#include <cstdio>
#include <cstdlib>

#include "NovatorConfig.h"
#include "NovatorEnv.h"
#include "NovatorTexts.h"
#include "NovatorUtils.h"
#include "host/CoreServiceAgent.h"
#include "platform/DebugOutput.h"
#include "platform/Endpoint.h"
#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "platform/Registry.h"

#define NOVATOR_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <typename T>
void ReleaseField(T*& field) {
  if (T* object = field) {
    field = nullptr;
    object->Release();
  }
}

// Takes a task the check handed out; a slot it did not fill keeps its task.
void TakeTask(IUpdateTask*& field, IUpdateTask* fresh) {
  if (!fresh) return;
  ReleaseField(field);
  field = fresh;
}

}  // namespace

CNovatorApp& CNovatorApp::Instance() {
  static CNovatorApp app;
  return app;
}

int CNovatorApp::Init(std::wstring_view commandLine) {
  m_mainThread = zx::CurrentThreadId();
  if (!m_env) {
    m_env = new CNovatorEnv;
    m_env->AddRef();
    m_env->ParseCommandLine(commandLine);
  }
  // The product names the data folder, the schedule file and the lock: a
  // name that could leave the data folder is no product of ours.
  if (!IsUsableProductName(m_env->ProductName())) {
    zx::DebugOutput(L"Novator: unusable product name, nothing to check");
    return 0;
  }
  if (!m_agent) {
    m_agent = new CCoreServiceAgent;
    m_agent->AddRef();
    if (!m_agent->LoadPlugins(m_env->ProgramFolder()) || !m_agent->StartServices()) return 0;
  }
  if (!m_config) {
    INovatorEnv* env = nullptr;
    const wchar_t* folder = nullptr;
    if (GetNovatorEnv(&env) == 0 && env) {
      env->GetExeFolder(&folder);
      m_config = new CNovatorConfig(folder);
      env->Release();
    } else {
      m_config = new CNovatorConfig(nullptr);
    }
    m_config->AddRef();
  }
  return 1;
}

void CNovatorApp::Shutdown() {
  // The agent's message thread asks for the environment until the agent has
  // stopped it, so the environment goes last, under the lock GetEnv takes.
  ReleaseField(m_agent);
  ReleaseField(m_config);
  ReleaseTasks();
  m_dialogs.reset();
  CNovatorEnv* env = nullptr;
  {
    std::lock_guard guard(m_envLock);
    std::swap(env, m_env);
  }
  ReleaseField(env);
}

void CNovatorApp::ReleaseTasks() {
  ReleaseField(m_updateTask);
  ReleaseField(m_productListTask);
  ReleaseField(m_upgradeTask);
  ReleaseField(m_fourthTask);
  ReleaseField(m_companionTask);
}

int CNovatorApp::StartCheck() {
  m_checkDone = 0;
  // A check that cannot start ends as a failed one (no reply), so that an
  // interactive run offers to retry instead of waiting for it.
  auto failed = [this] {
    m_checkStatus = 1;
    m_checkFailed = 1;
    m_checkDone = 1;
    if (m_mainThread) zx::PostThreadMessage(m_mainThread, zx::WM_NULL, 0, 0);
    return 1;
  };
  if (!m_agent || !m_env) return failed();
  IPluginFactory* factory = nullptr;
  if (m_agent->GetPluginFactoryByName(L"Novator", &factory) != 0 || !factory) return failed();
  void* object = nullptr;
  if (factory->CreateInstance(&IID_IUpdateChecker, &object) != 0 || !object) {
    factory->Release();
    return failed();
  }
  auto* checker = static_cast<IUpdateChecker*>(object);
  UpdateCheckRequest request;
  request.productName = m_env->ProductName();
  request.installFolder = m_env->InstallFolder();
  request.languageText = m_env->LanguageText();
  request.storeId = m_env->StoreId();

  IUpdateTask* update = nullptr;
  IUpdateTask* upgrade = nullptr;
  IUpdateTask* fourth = nullptr;
  IUpdateTask* productList = nullptr;
  IUpdateTask* companion = nullptr;
  int32_t status = m_checkStatus;
  int32_t downloaded = m_downloaded;
  m_checking = 1;
  const int32_t result =
      checker->RunCheck(&request, &update, &upgrade, &fourth, &productList, &companion, &status, &downloaded);
  TakeTask(m_updateTask, update);
  TakeTask(m_upgradeTask, upgrade);
  TakeTask(m_fourthTask, fourth);
  TakeTask(m_productListTask, productList);
  TakeTask(m_companionTask, companion);
  m_checkStatus = status;
  m_downloaded = downloaded;
  m_checkFailed = result != 0 ? 1 : 0;
  // Released before the main thread hears of the end: it may end the process
  // at once, and the check's objects must not outlive that.
  checker->Release();
  factory->Release();
  m_checking = 0;
  m_checkDone = 1;
  // Wakes the main thread's loop, which waits for check done.
  if (m_mainThread) zx::PostThreadMessage(m_mainThread, zx::WM_NULL, 0, 0);
  return result != 0 ? 1 : 0;
}

void CNovatorApp::CancelCheck() {
  if (!m_agent || !m_env) return;
  IPluginFactory* factory = nullptr;
  if (m_agent->GetPluginFactoryByName(L"Novator", &factory) != 0 || !factory) return;
  void* object = nullptr;
  if (factory->CreateInstance(&IID_IUpdateChecker, &object) == 0 && object) {
    auto* checker = static_cast<IUpdateChecker*>(object);
    checker->Cancel();
    checker->Release();
  }
  factory->Release();
}

int32_t CNovatorApp::IsSilent() const { return m_env ? m_env->IsSilent() : 1; }

void CNovatorApp::SetSilent(int32_t silent) {
  if (m_env) m_env->SetSilent(silent);
}

int32_t CNovatorApp::GetLanguageBase() const { return m_env ? m_env->LanguageBase() : 0; }

const wchar_t* CNovatorApp::GetLanguageText() const { return m_env ? m_env->LanguageText() : L"en"; }

const wchar_t* CNovatorApp::GetProductName() const { return m_env ? m_env->ProductName() : nullptr; }

const wchar_t* CNovatorApp::GetInstallFolder() const { return m_env ? m_env->InstallFolder() : nullptr; }

const wchar_t* CNovatorApp::GetTitle() const { return m_env ? m_env->Title() : nullptr; }

int CNovatorApp::HasUpdate(int mustBeDownloaded) const {
  if (!m_updateTask) return 0;
  return mustBeDownloaded ? (m_downloaded != 0 ? 1 : 0) : 1;
}

int CNovatorApp::HasPropertyValue(IUpdateTask* task) {
  CNovatorApp& app = Instance();
  if (!task || !app.GetInstallFolder()) return 0;
  wchar_t value[128] = {};
  unsigned len = 128;
  return task->GetProperty(20, value, &len, app.GetInstallFolder()) != 0 && value[0] ? 1 : 0;
}

int32_t CNovatorApp::GetEnv(INovatorEnv** out) {
  if (!out) return BASE_E_POINTER;
  std::lock_guard guard(m_envLock);
  *out = m_env;
  if (!m_env) return 1;
  m_env->AddRef();
  return 0;
}

int32_t CNovatorApp::GetAgent(ICoreServiceAgent** out) {
  if (!out) return BASE_E_POINTER;
  *out = m_agent;
  if (!m_agent) return 1;
  m_agent->AddRef();
  return 0;
}

int32_t CNovatorApp::GetConfig(INovatorConfig** out) {
  if (!out) return BASE_E_POINTER;
  *out = m_config;
  if (!m_config) return 1;
  m_config->AddRef();
  return 0;
}

void CNovatorApp::SetCurrentWindow(zx::Hwnd window, int32_t kind) {
  m_currentWindow = window;
  m_currentWindowKind = kind;
}

INovatorDialogs& CNovatorApp::Dialogs() {
  if (!m_dialogs) m_dialogs = CreateNovatorDialogs();
  return *m_dialogs;
}

// ---- Passes ----

bool CNovatorApp::RunPass(CCheckSchedule& schedule) {
  INovatorDialogs& dialogs = Dialogs();
  bool again = false;
  [&] {
    if (IsSilent()) {
      if (schedule.mode == kScheduleNever) return;
      if (schedule.mode == kScheduleDaily || schedule.mode == kScheduleWeekly) {
        if (!schedule.IsDue()) return;
        schedule.SetNextDate(schedule.mode);
        schedule.Save();
      }
      if (StartCheck() != 0) return;
    } else {
      // Cleared before the dialog's thread starts: the loop below must not
      // take the end of the last pass's check for the end of this one.
      m_checkDone = 0;
      if (!dialogs.CreateCheckingDialog()) return;
      // The dialog runs the check on its own thread; messages until it is done.
      while (!m_checkDone) {
        if (dialogs.CheckingCancelled()) return;
        zx::Msg msg;
        if (zx::GetMessage(&msg) <= 0) return;
        zx::DispatchMessage(msg);
      }
      if (dialogs.CheckingCancelled()) return;
    }

    if (HasUpdate(1)) {
      dialogs.DestroyCheckingDialog();
      dialogs.RunReadyToInstall();
      return;
    }
    const bool offered = HasUpgrade() || HasUpdate(0) || HasFourthSlotValue();
    if (offered) {
      if (dialogs.CreateUpdateWindow()) {
        bool quit = false;
        while (!dialogs.AllPagesReported()) {
          zx::Msg msg;
          if (zx::GetMessage(&msg) <= 0) {
            quit = true;
            break;
          }
          zx::DispatchMessage(msg);
        }
        if (!quit && dialogs.LoadedPageCount() > 0) {
          if (IsSilent() && schedule.noticeOption == 1 && dialogs.RunTrayNotice() != kTrayNoticeOpenUpdate) {
            return;
          }
          if (!IsSilent() && dialogs.CheckingCancelled()) return;
          dialogs.ShowUpdateWindow();
          dialogs.DestroyCheckingDialog();
          zx::RunMessageLoop();
          return;
        }
      }
    }
    // Nothing to show.
    if (IsSilent() || dialogs.CheckingCancelled()) return;
    dialogs.DestroyCheckingDialog();
    if (m_checkStatus == 1) {
      again = dialogs.RunRetry() == kRetryYes;
    } else {
      dialogs.RunNothingFound(WhyNothing(offered));
    }
  }();
  dialogs.DestroyCheckingDialog();
  dialogs.DestroyUpdateWindow();
  return again;
}

NothingFound CNovatorApp::WhyNothing(bool offerFailed) const {
  // An offer whose page could not be shown is no answer that all is well.
  if (offerFailed) return NothingFound::Incomplete;
  if (!m_checkFailed) return NothingFound::UpToDate;
  // A failed check with nothing recorded: a product without its key is one
  // the check never asks the server about.
  const std::wstring key = std::wstring(L"SOFTWARE\\Zentrix\\") + (m_env ? m_env->ProductName() : L"") + L"\\";
  return zx::registry::KeyExists(zx::registry::Hive::Machine, key) ? NothingFound::Incomplete
                                                                    : NothingFound::NotInstalled;
}

intptr_t CNovatorApp::OnActivate(uintptr_t otherSilent) {
  const int32_t other = otherSilent ? 1 : 0;
  const bool hasWindow = m_currentWindow && zx::IsWindow(m_currentWindow);
  if (other == IsSilent()) {
    if (hasWindow) Dialogs().BringToFront(m_currentWindow);
  } else if (IsSilent()) {
    // An interactive start takes over this silent run.
    SetSilent(0);
    if (!hasWindow) {
      Dialogs().CreateCheckingDialog();
    } else if (m_currentWindowKind != kWindowTrayNotice) {
      Dialogs().BringToFront(m_currentWindow);
    } else {
      zx::SendMessage(m_currentWindow, WM_COMMAND, kTrayNoticeOpenUpdate, 0);
    }
  } else if (hasWindow && m_currentWindowKind != kWindowChecking) {
    Dialogs().BringToFront(m_currentWindow);
  }
  return 1;
}

// ---- The program ----

int RunNovator(std::wstring_view commandLine) {
  CNovatorApp& app = CNovatorApp::Instance();
  struct Teardown {
    ~Teardown() { CNovatorApp::Instance().Shutdown(); }
  } teardown;
  if (!app.Init(commandLine)) return 0;

  // One instance per product: a second one wakes the first and ends.
  const std::wstring title = std::wstring(L"NOVATOR_2009_12_28_") + L"_" + app.GetInstallFolder();
  bool existed = false;
  std::unique_ptr<zx::NamedMutex> mutex = zx::NamedMutex::Create(app.GetProductName(), false, &existed);
  if (!mutex || existed) {
    const zx::Hwnd first = zx::FindWindow(L"STATIC", title.c_str());
    if (first && zx::PostMessage(first, WM_NOVATOR_ACTIVATE, static_cast<uintptr_t>(app.IsSilent()), 0)) {
      return 0;
    }
  }
  const zx::Hwnd window = zx::CreateMessageWindow(
      L"STATIC", title, [](zx::Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
        if (message == WM_NOVATOR_ACTIVATE) return CNovatorApp::Instance().OnActivate(wParam);
        return zx::DefWindowProc(hwnd, message, wParam, lParam);
      });
  if (window) zx::PublishWindow(window);
  struct WindowGuard {
    zx::Hwnd hwnd;
    ~WindowGuard() {
      if (hwnd) zx::DestroyWindow(hwnd);
    }
  } windowGuard{window};

  if (!app.Texts().Load(zx::ProgramFolder() / "NovatorMUI.ini")) {
    zx::DebugOutput(L"Novator: no NovatorMUI.ini beside the program");
    return 0;
  }

  CCheckSchedule schedule;
  schedule.Load(app.Config());
  while (app.RunPass(schedule)) {
  }
  if (app.Dialogs().CheckThreadRunning()) {
    // A cancelled check that did not stop in time still uses the plug-in:
    // the process ends here instead of unloading it under the thread.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

// ---- Exports ----

NOVATOR_EXPORT int GetNovatorEnv(INovatorEnv** out) { return CNovatorApp::Instance().GetEnv(out); }

NOVATOR_EXPORT int GetNovatorConfig(INovatorConfig** out) { return CNovatorApp::Instance().GetConfig(out); }

NOVATOR_EXPORT int GetCoreServiceAgent(ICoreServiceAgent** out) { return CNovatorApp::Instance().GetAgent(out); }
