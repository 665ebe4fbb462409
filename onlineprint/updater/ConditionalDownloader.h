// Single-file downloads with If-Modified-Since. Each folder of downloaded
// files keeps "ModTime.xml": the Last-Modified text of every file's last
// download, so that an unchanged file is answered 304 and not sent again.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Locks.h"

struct CHttpHandle;

// DownloadFile runs on one worker thread at a time; Stop may be called from
// any thread while it runs.
class CConditionalDownloader {
 public:
  CConditionalDownloader() = default;
  CConditionalDownloader(const CConditionalDownloader&) = delete;
  CConditionalDownloader& operator=(const CConditionalDownloader&) = delete;

  // GETs host + path (plain HTTP) into folder + name. 1 when the server
  // answered with the file or with not-modified, else 0. The file appears
  // under its name only when complete; a failed or cut download leaves the
  // old file (or none) and records no new time. `timeoutMs` 0: the client's.
  int DownloadFile(const wchar_t* host, const wchar_t* path, const wchar_t* folder, const wchar_t* name,
                   uint32_t timeoutMs);
  // Ends a running download; later downloads fail until ClearStop.
  void Stop();
  void ClearStop() { m_stop = 0; }
  // The HTTP status of the last download's answer; 0 when none came.
  int32_t LastStatus() const { return m_status; }

  static constexpr const wchar_t* kModTimeFile = L"ModTime.xml";

 private:
  static int32_t OnProgress(void* user, int32_t stage, int32_t value);

  CHttpHandle* m_request = nullptr;  // under m_lock
  std::atomic<int> m_stop{0};
  CCritSection m_lock;
  std::atomic<int32_t> m_status{0};
};
