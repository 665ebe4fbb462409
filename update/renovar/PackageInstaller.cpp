/*
 * Carries out one update install and turns the installer's answer into the task's state.
 * StartInstallThread gives a thread its own task reference; the thread waits for the install lock,
 * makes sure the target program is not running, compares the package with the digest in the
 * download journal and starts it as a child process. The child's exit code plays no part: the
 * outcome is read from the .ini file it leaves. Once the child has ended, package and download are
 * removed whatever the outcome, while an earlier failure leaves them in place unless the digest
 * check fails.
 */
#include "PackageInstaller.h"

#include <sys/stat.h>

#include <cwctype>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "DownloadJournal.h"
#include "DownloadManager.h"
#include "InstalledProducts.h"
#include "UpdateObjects.h"
#include "httpclient/Md5.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace renovar {
namespace fs = std::filesystem;

namespace {

constexpr wchar_t kInstallLock[] = L"Mutex_Cnt_UR_Install_20090122";

// Install threads are joined before the module goes, so that none is still
// returning through its code when it is unloaded.
class InstallThreads {
 public:
  // The list is swapped out under the lock and joined outside it, so the lock is not held for as
  // long as an install takes. Finished threads also stay in the list until this point.
  ~InstallThreads() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(m_lock);
      threads.swap(m_threads);
    }
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
  }
  bool Start(CUpdateTask* task) {
    std::lock_guard lock(m_lock);
    try {
      m_threads.emplace_back([task] {
        CPackageInstaller(task).Run();
        // The temporary installer is already destroyed here; it works on the task, which this call
        // may free.
        task->Release();
      });
    } catch (...) {
      return false;
    }
    return true;
  }

 private:
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
};

InstallThreads g_installThreads;

// The token goes to the installer as one argument of its own; a blank or
// control character or an unusual length is not a language token.
bool UsableToken(const std::wstring& token) {
  // A token of 31 characters passes, one of 32 is refused.
  if (token.size() > 31) return false;
  for (wchar_t c : token)
    if (std::iswspace(c) || std::iswcntrl(c)) return false;
  return true;
}

void DeleteFile(const std::wstring& path) {
  std::error_code ec;
  fs::remove(zx::ToPath(LongPathForm(path)), ec);
}

}  // namespace

std::wstring InstallResultFile(const std::wstring& productName) {
  return zx::FromPath(zx::KnownFolder(zx::Folder::CommonAppData) / "Zentrix" / "InstallTemp" /
                      zx::ToPath(productName + L".ini"));
}

bool StartInstallThread(CUpdateTask* task) {
  // Taken before the thread exists, because the thread may run to its end and release the task
  // before Start returns. When no thread was made, the count is given back below.
  task->AddRef();
  if (g_installThreads.Start(task)) return true;
  task->Release();
  return false;
}

int CPackageInstaller::Run() {
  m_task->SetState(kTaskInstalling);
  m_task->progress = 0;
  int result = 0;
  std::unique_ptr<zx::NamedMutex> lock = zx::NamedMutex::Create(kInstallLock);
  // The wait has no time limit, so the task shows as installing while another process holds the
  // lock. This early exit must release the owner too, as the normal end does.
  if (!lock || lock->Wait(zx::INFINITE) != zx::WAIT_OBJECT_0) {
    m_task->SetState(kTaskInstallFailed);
    m_task->ReleaseOwner();
    return 0;
  }
  m_lock = lock.get();
  // The wait may have been long; if the state was changed meanwhile, nothing is run, the new state
  // stays and the result is 0.
  if (m_task->GetState() == kTaskInstalling) {
    const std::wstring packageFile = m_task->packageFile;
    if (packageFile.empty()) {
      m_task->SetState(kTaskInstallFailed);
    } else {
      result = RunInstaller(packageFile, L"SIS");
      switch (result) {
        case -1: m_task->SetState(kTaskProgramRunning); break;
        case 1: m_task->SetState(kTaskInstalled); break;
        case 2: m_task->SetState(kTaskNeedsRestart); break;
        default: m_task->SetState(kTaskInstallFailed); break;
      }
    }
  }
  // A borrowed pointer, valid only while the local lock object lives, so it is cleared before that
  // object goes.
  m_lock = nullptr;
  lock->Release();
  lock.reset();
  m_task->ReleaseOwner();
  return result;
}

bool CPackageInstaller::PackageIntact(const std::wstring& packageFile) {
  std::wstring journalPath, key, file, recorded;
  // A missing journal, an unknown key or a place naming another file all leave the recorded digest
  // empty, which counts as a mismatch below.
  if (PackagePlace(m_task, journalPath, key, file) && file == packageFile) {
    std::lock_guard journalLock(JournalLock());
    CDownloadJournal journal;
    if (journal.Open(journalPath)) journal.FindDigest(key, recorded);
  }
  // An MD5 digest in hex has 32 digits; with any other length the file is not even hashed.
  if (recorded.size() == 32) {
    const auto digest = zx::Md5HexOfFile(zx::ToPath(LongPathForm(packageFile)));
    if (digest && zx::EqualsNoCase(zx::Utf8ToWide(*digest), recorded)) return true;
  }
  CDownloadManager* manager = CDownloadManager::Get();
  manager->RemoveDownload(m_task, 1);
  manager->Release();
  DeleteFile(packageFile);
  return false;
}

int CPackageInstaller::RunInstaller(const std::wstring& packageFile, const wchar_t* kind) {
  // Tested before the package is touched, so that a result of -1 keeps it and the install can be
  // tried again once the program is closed.
  if (IsTargetRunning()) return -1;
  if (!zx::EqualsNoCase(kind ? kind : L"", L"SIS")) return 0;
  const std::wstring token = m_task->languageToken;
  if (!UsableToken(token)) return 0;
  // Nothing runs that is not the package whose download was checked.
  if (!PackageIntact(packageFile)) return 0;
  const fs::path program = zx::ToPath(LongPathForm(packageFile));
  // The package is started directly as a program, so its owner needs the execute permission.
  if (::chmod(program.c_str(), 0700) != 0) return 0;

  const std::wstring resultFile = InstallResultFile(m_task->productName);
  DeleteFile(resultFile);  // an earlier installer's answer is not this one's
  // The installer inherits the install lock, so that it excludes the next
  // install even when we end before it does.
  zx::ChildProcess child;
  const std::vector<int> hold = m_lock ? m_lock->HolderDescriptors() : std::vector<int>{};
  if (!zx::StartProcessKeeping({zx::FromPath(program), L"-s", L"-a", token, L"-s"}, program.parent_path(), hold,
                               child) ||
      !child.valid())
    return 0;
  int counter = 0;
  while (!child.Wait(zx::Period(300))) {
    // Counts expired waits, not real progress: after 99 of them the value stays at 99 until the
    // child ends, and 100 is set only for a reported success.
    if (counter < 99) m_task->progress = ++counter;
  }

  CDownloadManager* manager = CDownloadManager::Get();
  int result = 0;
  std::error_code ec;
  const fs::path resultPath = zx::ToPath(LongPathForm(resultFile));
  // An installer that leaves no result file counts as failed, so the result stays 0.
  if (fs::exists(resultPath, ec)) {
    if (zx::EqualsNoCase(zx::ReadProfileString(resultPath, L"InstallResult", L"Success"), L"Yes")) {
      m_task->progress = 100;
      result = 1;
    }
    manager->RemoveDownload(m_task, 1);
    DeleteFile(packageFile);
    // Read last, so it overrides the success answer: Success=Yes with Reboot=Yes gives 2,
    // Success=Yes alone gives 1. The file may be deleted only after this read.
    if (zx::EqualsNoCase(zx::ReadProfileString(resultPath, L"InstallResult", L"Reboot"), L"Yes")) result = 2;
    DeleteFile(resultFile);
  } else {
    manager->RemoveDownload(m_task, 1);
    DeleteFile(packageFile);
  }
  manager->Release();
  return result;
}

// Finds the registry subkey whose AppPath is the task's install folder and asks whether the
// process named by its AppName runs. Without a matching subkey or a name the answer is false, and
// the install goes ahead.
bool CPackageInstaller::IsTargetRunning() {
  const std::wstring key = L"SOFTWARE\\Zentrix\\" + m_task->productName + L"\\";
  if (!zx::registry::KeyExists(zx::registry::Hive::Machine, key)) return false;
  std::vector<std::wstring> subKeys;
  zx::registry::SubKeys(zx::registry::Hive::Machine, key, subKeys);
  auto strip = [](std::wstring text) {
    while (!text.empty() && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return text;
  };
  const std::wstring installFolder = strip(LongPathForm(m_task->installFolder));
  std::wstring appName;
  for (const std::wstring& sub : subKeys) {
    // Only subkeys starting with a digit are looked at: "4.0" is, "Settings" is not.
    if (sub.empty() || sub[0] < L'0' || sub[0] > L'9') continue;
    std::wstring appPath;
    if (zx::registry::ReadString(zx::registry::Hive::Machine, key + sub + L"\\", L"AppPath", appPath) !=
            zx::registry::Result::Ok ||
        appPath.size() >= 260)
      continue;
    // Both sides are brought to the same form and lose their trailing separators, so "/opt/App/"
    // and "/opt/app" match.
    if (!zx::EqualsNoCase(strip(LongPathForm(appPath)), installFolder)) continue;
    zx::registry::ReadString(zx::registry::Hive::Machine, key + sub + L"\\", L"AppName", appName);
    break;
  }
  if (appName.empty()) return false;
  return zx::IsProcessRunning(appName);
}

}  // namespace renovar
