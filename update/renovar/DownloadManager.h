// The one download manager of the process: the HTTP client's persistent
// download list, held while a checker or a batch lives.
#pragma once

#include <mutex>

#include "httpclient/Webmule.h"

namespace renovar {

class CUpdateTask;

class CDownloadManager {
 public:
  // The singleton, made on first use, with a reference added.
  static CDownloadManager* Get();
  void AddRef();
  void Release();

  int StartDownload(CUpdateTask* task);
  int StopDownload(CUpdateTask* task);
  int RemoveDownload(CUpdateTask* task, int keepState);

 private:
  CDownloadManager();
  ~CDownloadManager();
  HttpDUHandle m_manager = nullptr;
  std::mutex m_lock;
  int m_count = 0;
};

}  // namespace renovar
