// The one download manager of the process: the HTTP client's persistent
// download list, held while a checker or a batch lives. Packages come over
// verified HTTPS (plain HTTP only by the machine's explicit setting), only
// from a trusted update site, and are checked against the digest served
// beside them.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "httpclient/Webmule.h"

namespace renovar {

class CUpdateTask;

class CDownloadManager {
 public:
  // The singleton, made on first use, with a reference added.
  static CDownloadManager* Get();
  void AddRef();
  void Release();

  // 1 when the download was started or resumed; else state 7 and 0.
  int StartDownload(CUpdateTask* task);
  // 1 when the download was stopped and the task marked stopped (10).
  int StopDownload(CUpdateTask* task);
  // 1 when the manager forgot the download and its journal entry went.
  int RemoveDownload(CUpdateTask* task, int keepState);
  // Forgets the task's download for the stall watch (the task is going).
  void Unwatch(CUpdateTask* task);

  // A download that gains no byte for this long (a server gone, or one
  // that stopped sending) is stopped and fails as stalled: the person
  // learns of it in seconds rather than after every retry, and Resume
  // takes it up where it stood.
  static constexpr int64_t kStallMs = 15000;

 private:
  struct StallWatch;
  void Watch(CUpdateTask* task, int32_t id);
  CDownloadManager();
  ~CDownloadManager();
  int StartAfresh(CUpdateTask* task, const std::wstring& journalPath, const std::wstring& key,
                  const std::wstring& packageFile);
  HttpDUHandle m_manager = nullptr;
  std::recursive_mutex m_lock;
  int m_count = 0;
  // Shared with the watch's thread, which may outlive the manager by a
  // moment when a stall gives back the manager's last reference.
  std::shared_ptr<StallWatch> m_watch;
};

// The manager's callback; 0 asks it to stop the transfer.
int32_t OnDownloadEvent(void* user, int32_t event, int32_t value);

// Where a task's package and its journal live: work folder, product,
// sub-folder, "Patch.exe"; false unless the product and the sub-folder are
// plain names and the work folder is known.
bool PackagePlace(const CUpdateTask* task, std::wstring& journalPath, std::wstring& key, std::wstring& packageFile);

// The hosts packages may come from: "TrustedHosts" of the machine's
// settings, or the built-in update site alone when it is absent.
bool IsTrustedHost(const std::wstring& site);

}  // namespace renovar
