// The install worker: runs a downloaded package silently, one install at a
// time across every process, and reads the result file its installer
// leaves. A package runs only when its bytes still have the digest recorded
// when its download completed.
#pragma once

#include <string>

namespace zx {
class NamedMutex;
}

namespace renovar {

class CUpdateTask;

class CPackageInstaller {
 public:
  explicit CPackageInstaller(CUpdateTask* task) : m_task(task) {}

  // The whole install; sets the task's state and gives back its owner
  // reference. Returns the installer result.
  int Run();
  // -1 the program runs, 0 failed, 1 installed, 2 installed and a restart
  // is needed.
  int RunInstaller(const std::wstring& packageFile, const wchar_t* kind);
  bool IsTargetRunning();

 private:
  // True when the package still has the journal's digest; else the package
  // and the download are dropped.
  bool PackageIntact(const std::wstring& packageFile);
  CUpdateTask* m_task;
  zx::NamedMutex* m_lock = nullptr;
};

// Starts the install of the task on a thread of its own; false when no
// thread could be made. The thread holds a reference on the task.
bool StartInstallThread(CUpdateTask* task);

// "<common data>/Zentrix/InstallTemp/<product>.ini".
std::wstring InstallResultFile(const std::wstring& productName);

}  // namespace renovar
