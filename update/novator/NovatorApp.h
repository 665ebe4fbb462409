// The application object: owns the environment, the service agent and the
// settings object, starts and cancels the update check through the plug-in
// "Novator", and runs the passes of a run: check, then the dialogs that show
// what it found. One instance per process (Instance()).
//
// Threads: the main thread runs everything but the check of an interactive
// run, which runs on the checking dialog's thread; that thread writes the
// task fields and the check results, and the main thread reads them once
// check done is 1.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CheckSchedule.h"
#include "NovatorDialogs.h"
#include "NovatorTexts.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "update/NovatorInterfaces.h"

class CNovatorEnv;
class CCoreServiceAgent;
class CNovatorConfig;

inline constexpr uint32_t WM_NOVATOR_ACTIVATE = 2024;
// The quit code the dialogs post to end the message loops.
inline constexpr int kQuitCode = 18;
inline constexpr uint32_t WM_COMMAND = 0x0111;

// Window kinds of the current window.
inline constexpr int32_t kWindowTrayNotice = 0;
inline constexpr int32_t kWindowChecking = 1;
inline constexpr int32_t kWindowOther = 2;

class CNovatorApp {
 public:
  static CNovatorApp& Instance();

  // Parses the command line, refuses an unusable product name, loads the
  // plug-in list and starts the host services, creates the settings. 1 ok.
  int Init(std::wstring_view commandLine);
  // Releases the environment, the service agent (which stops its services
  // and unloads the plug-ins), the settings and the tasks, in this order.
  void Shutdown();

  // 0 when the check ran and reported success, 1 otherwise.
  int StartCheck();
  void CancelCheck();

  int32_t IsSilent() const;
  void SetSilent(int32_t silent);
  int32_t GetLanguageBase() const;
  const wchar_t* GetLanguageText() const;
  const wchar_t* GetProductName() const;
  const wchar_t* GetInstallFolder() const;
  const wchar_t* GetTitle() const;
  int HasUpdate(int mustBeDownloaded) const;
  int HasUpgrade() const { return m_upgradeTask != nullptr; }
  int HasProductList() const { return m_productListTask != nullptr; }
  int HasFourthSlotValue() const { return HasPropertyValue(m_fourthTask); }
  int HasCompanionValue() const { return HasPropertyValue(m_companionTask); }
  // The items of the last check, not referenced; null when it gave none.
  IUpdateTask* UpdateTask() const { return m_updateTask; }
  IUpdateTask* UpgradeTask() const { return m_upgradeTask; }
  IUpdateTask* FourthTask() const { return m_fourthTask; }
  IUpdateTask* ProductListTask() const { return m_productListTask; }
  IUpdateTask* CompanionTask() const { return m_companionTask; }
  int32_t CheckDone() const { return m_checkDone; }
  int32_t Checking() const { return m_checking; }
  int32_t CheckStatus() const { return m_checkStatus; }

  int32_t GetEnv(INovatorEnv** out);
  int32_t GetAgent(ICoreServiceAgent** out);
  int32_t GetConfig(INovatorConfig** out);
  CNovatorConfig* Config() const { return m_config; }

  // The dialog the user should see now.
  void SetCurrentWindow(zx::Hwnd window, int32_t kind);
  zx::Hwnd CurrentWindow() const { return m_currentWindow; }
  int32_t CurrentWindowKind() const { return m_currentWindowKind; }
  void SetTrayNoticeWindow(zx::Hwnd window) { m_trayNoticeWindow = window; }

  // The texts of NovatorMUI.ini; Text(offset) is in the run's language.
  CNovatorTexts& Texts() { return m_texts; }
  std::wstring Text(int32_t offset) const { return m_texts.Get(GetLanguageBase(), offset); }

  void SetDialogs(std::unique_ptr<INovatorDialogs> dialogs) { m_dialogs = std::move(dialogs); }
  INovatorDialogs& Dialogs();

  // One pass: the check and what follows it. True when the user asked for
  // another check.
  bool RunPass(CCheckSchedule& schedule);
  // WM_NOVATOR_ACTIVATE from another instance, whose silent flag is wParam.
  intptr_t OnActivate(uintptr_t otherSilent);

 private:
  CNovatorApp() = default;
  bool RunChecking();
  void ShowNothing();
  static int HasPropertyValue(IUpdateTask* task);
  void ReleaseTasks();
  // What the nothing-found dialog says after this pass's check.
  NothingFound WhyNothing(bool offerFailed) const;

  CNovatorEnv* m_env = nullptr;  // set before any other thread starts
  std::mutex m_envLock;          // GetEnv from other threads against Shutdown
  CCoreServiceAgent* m_agent = nullptr;
  CNovatorConfig* m_config = nullptr;
  IUpdateTask* m_updateTask = nullptr;
  IUpdateTask* m_productListTask = nullptr;
  IUpdateTask* m_upgradeTask = nullptr;
  IUpdateTask* m_fourthTask = nullptr;
  IUpdateTask* m_companionTask = nullptr;
  std::atomic<int32_t> m_checkDone{0};
  std::atomic<int32_t> m_checking{0};
  std::atomic<int32_t> m_downloaded{0};
  std::atomic<int32_t> m_checkStatus{0};
  std::atomic<int32_t> m_checkFailed{0};  // the last StartCheck's result
  zx::Hwnd m_currentWindow = nullptr;
  int32_t m_currentWindowKind = 0;
  zx::Hwnd m_trayNoticeWindow = nullptr;
  zx::ThreadId m_mainThread = 0;
  std::unique_ptr<INovatorDialogs> m_dialogs;
  CNovatorTexts m_texts;
};

// The program: the whole run for a command line; always 0.
int RunNovator(std::wstring_view commandLine);
