// The HTTP request runner: CServerContactAgent sends one request per call
// through the HTTP client, on a worker thread of its own or on the caller's
// thread, turns the client's progress into contact stages and reports the
// outcome once through the caller's result callback. An agent keeps its
// running requests so that StopAllContact can stop them together.
//
// One source, two builds that differ in how a stop ends a request that does
// not end at once: this library's (it waits for the request without limit)
// and the static build `zxrequestrunner` that other deliverables link in (it
// waits at most a second, then leaves the request to end on its own without
// any further callback). In both, a stop aborts a blocking send or receive at
// once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#if defined(ZX_REQUEST_RUNNER_STATIC)
#define ZX_REQUEST_RUNNER_API
#else
#include "pz4dll_export.h"
#define ZX_REQUEST_RUNNER_API PZ4DLL_EXPORT
#endif

namespace ZENHttpClient {
// Handed to the HTTP client unchanged; it sends any other value as PUT.
enum EHTTPCallMethod : int32_t { eHttpCallGet = 1, eHttpCallPost = 2 };
}  // namespace ZENHttpClient

namespace OrderProducts {
// The stage of a progress report. 4 is never reported.
enum EContactProgress : int32_t {
  eContactOther = 1,     // another stage of the HTTP client, with its value (this library: the HTTP status)
  eContactStart = 2,     // the request started
  eContactTransfer = 3,  // sending or receiving, in percent; 99 when the transfer is done
  eContactFinish = 5,    // the request succeeded; 100
};
}  // namespace OrderProducts

// Progress: (stage, value, extra, user). `extra` is the request's destination
// file path pointer (0 for a reply into memory), and 0 in the finish report.
// A non-zero answer abandons the request.
typedef int32_t (*ContactProgressProc)(OrderProducts::EContactProgress stage, int32_t value, intptr_t extra,
                                       void* user);
// Result: 0 with the reply's bytes (null and 0 for a reply into a file), or -1
// with null and 0. The bytes are valid only during the call.
typedef void (*ContactResultProc)(int32_t result, char* data, uint32_t size, void* user);

struct CHttpHandle;
class CServerContactAgent;
struct CScWorker;

// One request: what the caller gave, copied, and the state of its run. Made
// and freed by its agent: by the run's end, or by StopAllContact for a request
// it stopped. A pointer to it is valid only while the request runs.
class ZX_REQUEST_RUNNER_API CStartSCData {
 public:
  // Stops this request: its next progress report abandons it and a blocking
  // send or receive is aborted. Called by StopAllContact on a request it has
  // taken from the list, it also waits for the request's end (see the
  // header's note on the two builds) and closes its worker. Returns 1.
  int StopThread();

  int m_bStartedOnThread = 0;
  // The memory body, null when none: the caller's own for a request run on the
  // caller's thread (it outlives the run), else a copy.
  char* m_pBody = nullptr;
  uint32_t m_nBodyLength = 0;
  wchar_t* m_pBodyFile = nullptr;  // copy of the body file's path; null when none
  ContactProgressProc m_pProgress = nullptr;
  void* m_pProgressUser = nullptr;
  ContactResultProc m_pResult = nullptr;
  void* m_pResultUser = nullptr;
  wchar_t m_szHost[32] = {};
  wchar_t m_szObjectPath[512] = {};
  wchar_t* m_pDestFile = nullptr;  // copy of the destination path; null: the reply goes to memory
  uint32_t m_nPort = 0;
  CHttpHandle* m_hRequest = nullptr;  // open while the request is being sent; under m_sync
  CServerContactAgent* m_pAgent = nullptr;
  CScWorker* m_hThread = nullptr;  // the worker thread; null for a request run on the caller's thread
  std::atomic<int> m_bStop{0};
  ZENHttpClient::EHTTPCallMethod m_eMethod = ZENHttpClient::eHttpCallPost;

 private:
  friend class CServerContactAgent;
  friend struct CScRun;

  // StopThread's work; true when the record has been let go by its run and
  // may be freed (only ever for a record taken from the list).
  bool Stop();

  // Guards the request handle and the hand-over of the record at its end.
  std::mutex m_sync;
  std::condition_variable m_ended_cv;
  bool m_bTaken = false;     // taken from the list by StopAllContact (under the agent's lock)
  bool m_bEnding = false;    // the run is over; its thread only settles who frees the record
  bool m_bEnded = false;     // the run has let go of the record
  bool m_bOrphaned = false;  // given up by a stop: no more callbacks; the run frees the record
  std::thread::id m_runner;  // the thread that runs the request
};

// Owned by the code that made it; the owner calls StopAllContact before
// destroying it. Every method may be called from any thread, also from a
// callback of one of its requests.
class ZX_REQUEST_RUNNER_API CServerContactAgent {
 public:
  CServerContactAgent();
  // Frees its own storage; it neither stops nor frees requests that still run.
  ~CServerContactAgent();
  CServerContactAgent(const CServerContactAgent&) = delete;
  CServerContactAgent& operator=(const CServerContactAgent&) = delete;

  // 443 (the default) makes later requests HTTPS, any other value plain HTTP;
  // either goes to the scheme's own port.
  void SetPort2(uint32_t port);

  // Copies the request and runs it: `async` non-zero on a new worker thread
  // (returns at once), 0 on the calling thread (every callback has been made
  // when it returns; the memory body is read in place, not copied). The memory body is used when `body` is not null and
  // `bodyLength` not 0, else the file `bodyFile` when given; a null
  // `destFile` receives the reply in memory. `*record` (when not null) gets
  // the request's record.
  // 0 with nothing created and no callback when the host or the object path is
  // null, the host longer than 31 or the path longer than 511 characters, or
  // the worker thread cannot be started; else 1.
  int StartServerContact(char* body, uint32_t bodyLength, const wchar_t* bodyFile, ContactProgressProc progress,
                         void* progressUser, ContactResultProc result, void* resultUser, const wchar_t* host,
                         const wchar_t* objectPath, const wchar_t* destFile, int async, CStartSCData** record,
                         ZENHttpClient::EHTTPCallMethod method);

  // Stops every request of the agent and frees their records; returns 1.
  int StopAllContact();

  // Waits up to `milliseconds` until no request that a stop gave up on (of
  // any agent) still runs; true when none does. For tests: after it returned
  // true, no thread of such a request touches the caller's data any more.
  static bool WaitForGivenUpRequests(uint32_t milliseconds);

 private:
  friend class CStartSCData;
  friend struct CScRun;
  // Joins the worker threads whose requests have ended.
  void JoinFinishedWorkers();

  std::mutex m_lock;  // guards the list, the finished workers and the stopping field
  std::vector<CStartSCData*> m_list;
  uint32_t m_nPort = 443;
  int m_bStopping = 0;
  std::vector<CScWorker*> m_finished;
};
