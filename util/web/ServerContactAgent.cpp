// Built twice: into this library, and with ZX_REQUEST_RUNNER_STOPPING into
// the static runner of the deliverables that stop their requests with a bound.
#include "util/ServerContactAgent.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <new>
#include <system_error>

#include "httpclient/Webmule.h"
#include "net/NetApi.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "platform/NamedEvent.h"

#if defined(ZX_REQUEST_RUNNER_STOPPING)
constexpr bool kBoundedStop = true;
#else
constexpr bool kBoundedStop = false;
#endif

// A request's own thread. It waits for `go` so that the record is complete
// before it runs.
struct CScWorker {
  std::thread thread;
  zx::Event go{true, false};
};

namespace {

#if defined(ZX_REQUEST_RUNNER_STATIC)
// The static runner is linked with the HTTP client.
const Pz4HttpCalls* Http() {
  static const Pz4HttpCalls calls{CreatRequest, SetContent,  ProcessRequest,  GetMemContentPtr,
                                  StopProcess,  CloseHandle, SetCustomContent};
  return &calls;
}
#else
// The library reaches the HTTP client through its network module.
const Pz4HttpCalls* Http() {
  const Pz4NetApi* net = pz4::Net();
  return net ? &net->http : nullptr;
}
#endif

constexpr size_t kHostChars = 32;   // with the terminator
constexpr size_t kPathChars = 512;  // with the terminator
// How long the bounded stop waits for a request to end.
constexpr int64_t kStopWaitMs = 1000;

// Requests a stop gave up on that have not ended yet, in every agent.
struct GivenUpRequests {
  std::mutex mu;
  std::condition_variable ended;
  int running = 0;
};

GivenUpRequests& GivenUp() {
  static auto* givenUp = new GivenUpRequests;  // used by threads ending after main
  return *givenUp;
}

void CountGivenUp(int change) {
  GivenUpRequests& g = GivenUp();
  std::lock_guard lock(g.mu);
  g.running += change;
  if (g.running == 0) g.ended.notify_all();
}

wchar_t* CopyText(const wchar_t* text) {
  if (!text) return nullptr;
  const size_t n = std::wcslen(text);
  auto* copy = new wchar_t[n + 1];
  std::wmemcpy(copy, text, n + 1);
  return copy;
}

// The caller's bytes as the body, read in place: a request on the caller's
// thread ends before the caller gets its buffer back.
class CallerBytes final : public IHttpContent {
 public:
  CallerBytes(const char* data, uint32_t size) : data_(data), size_(size) {}
  uint32_t GetSize() override { return size_; }
  int32_t Read(char* buffer, uint32_t capacity, uint32_t* count) override {
    if (count) *count = 0;
    if (!buffer || capacity < 1 || position_ >= size_) return 0;
    const uint32_t n = std::min(capacity, size_ - position_);
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    if (count) *count = n;
    return 1;
  }
  int32_t Rewind(uint32_t position) override {
    if (position <= size_) position_ = position;
    return 0;
  }
  int32_t Set(const void*, int32_t, int32_t) override { return 0; }
  int32_t GetKind() override { return eHttpContentCustom; }

 private:
  const char* data_;
  uint32_t size_;
  uint32_t position_ = 0;
};

}  // namespace

// The run of a record and its end, on the worker or on the caller's thread.
struct CScRun {
  static void Run(CStartSCData* record);
  static void End(CStartSCData* record);
  static void Free(CStartSCData* record);
  static int32_t Filter(void* user, int32_t stage, int32_t value);
  // False once a stop has given the request up: nothing more is reported.
  static bool MayCallBack(CStartSCData* record);
};

bool CScRun::MayCallBack(CStartSCData* record) {
  std::lock_guard lock(record->m_sync);
  return !record->m_bOrphaned;
}

void CScRun::Free(CStartSCData* record) {
  if (record->m_bStartedOnThread) delete[] record->m_pBody;
  delete[] record->m_pBodyFile;
  delete[] record->m_pDestFile;
  delete record;
}

int32_t CScRun::Filter(void* user, int32_t stage, int32_t value) {
  auto* record = static_cast<CStartSCData*>(user);
  if (record->m_bStop) return 0;
  if (!record->m_pProgress) return 1;
  OrderProducts::EContactProgress mapped = OrderProducts::eContactOther;
  switch (stage) {
    case eHttpProgressStart: mapped = OrderProducts::eContactStart; break;
    case eHttpProgressSend:
    case eHttpProgressReceive: mapped = OrderProducts::eContactTransfer; break;
    case eHttpProgressDone:
      mapped = OrderProducts::eContactTransfer;
      value = 99;
      break;
    case eHttpProgressFailed: return 0;
    case eHttpProgressStatus:
      if (kBoundedStop) return 1;
      break;
    default: break;
  }
  if (!MayCallBack(record)) return 0;
  const int32_t answer =
      record->m_pProgress(mapped, value, reinterpret_cast<intptr_t>(record->m_pDestFile), record->m_pProgressUser);
  return answer ? 0 : 1;
}

void CScRun::Run(CStartSCData* record) {
  const bool fileBody = !record->m_pBody && record->m_pBodyFile;
  // A body of the caller's (never copied) is read where it lies.
  const bool callerBody = record->m_pBody && !record->m_bStartedOnThread;
  const int32_t contentKind = fileBody ? eHttpContentFile : callerBody ? eHttpContentCustom : eHttpContentMemory;
  const int32_t receiverKind = record->m_pDestFile ? eHttpReceiverFile : eHttpReceiverMemory;
  const Pz4HttpCalls* http = Http();
  if (!http) return;
  HttpHandle request = http->createRequest(record->m_szHost, record->m_szObjectPath, record->m_nPort == 443 ? 1 : 0,
                                           record->m_eMethod, contentKind, receiverKind, record->m_pDestFile,
                                           &CScRun::Filter, record, kHttpFlagRetryCertificate);
  if (!request) return;
  {
    std::lock_guard lock(record->m_sync);
    record->m_hRequest = request;
  }
  CallerBytes callerBytes(record->m_pBody, record->m_nBodyLength);
  if (callerBody)
    http->setCustomContent(request, &callerBytes);
  else if (record->m_pBody)
    http->setContent(request, record->m_pBody, int32_t(record->m_nBodyLength));
  else if (fileBody)
    http->setContent(request, record->m_pBodyFile, int32_t(std::wcslen(record->m_pBodyFile) * sizeof(wchar_t)));

  HttpHandle response = http->processRequest(request);
  // A stop never reaches a handle that is being closed.
  {
    std::lock_guard lock(record->m_sync);
    record->m_hRequest = nullptr;
  }
  http->closeHandle(request);

  if (!response) {
    if (record->m_pResult && MayCallBack(record)) record->m_pResult(-1, nullptr, 0, record->m_pResultUser);
    return;
  }
  if (record->m_pProgress && MayCallBack(record))
    record->m_pProgress(OrderProducts::eContactFinish, 100, 0, record->m_pProgressUser);
  char* data = nullptr;
  uint32_t size = 0;
  if (!record->m_pDestFile) data = http->getMemContentPtr(response, &size);
  if (record->m_pResult && MayCallBack(record)) record->m_pResult(0, data, size, record->m_pResultUser);
  http->closeHandle(response);
}

// Whoever takes a record out of the list frees it: the run's end here, or
// StopAllContact, which then waits for this end before it frees.
void CScRun::End(CStartSCData* record) {
  bool orphaned = false;
  {
    std::lock_guard lock(record->m_sync);
    orphaned = record->m_bOrphaned;
    record->m_bEnding = true;
  }
  if (orphaned) {
    // The stop has returned and its agent may be gone: touch only our own.
    CScWorker* worker = record->m_hThread;
    Free(record);
    delete worker;  // its thread was detached by the stop
    CountGivenUp(-1);
    return;
  }

  CServerContactAgent* agent = record->m_pAgent;
  bool owned = false;
  {
    std::lock_guard lock(agent->m_lock);
    // While a bounded stop walks the list it frees what it finds there.
    if (!(kBoundedStop && agent->m_bStopping)) {
      auto it = std::find(agent->m_list.begin(), agent->m_list.end(), record);
      if (it != agent->m_list.end()) {
        agent->m_list.erase(it);
        owned = true;
        if (record->m_hThread) agent->m_finished.push_back(record->m_hThread);
        record->m_hThread = nullptr;
      }
    }
  }
  if (owned) {
    Free(record);
    return;
  }
  std::lock_guard lock(record->m_sync);
  record->m_bEnded = true;
  record->m_ended_cv.notify_all();
}

// ---- CStartSCData ----

int CStartSCData::StopThread() {
  Stop();
  return 1;
}

bool CStartSCData::Stop() {
  m_bStop = 1;
  std::unique_lock lock(m_sync);
  if (m_hRequest) Http()->stopProcess(m_hRequest);
  if (!m_bTaken) return false;

  // A callback of this very request stops it: it cannot wait for itself, so
  // the run frees the record when it gets to its end, reporting nothing more.
  if (m_runner == std::this_thread::get_id()) {
    m_bOrphaned = true;
    CountGivenUp(1);
    if (m_hThread) m_hThread->thread.detach();
    return false;
  }
  if (!kBoundedStop) {
    if (m_hThread && m_bStartedOnThread && !m_bEnded)
      zx::DebugOutput(std::wstring_view(L"CStartSCData::StopThread WaitForSingleObject"));
    m_ended_cv.wait(lock, [this] { return m_bEnded; });
  } else if (!m_ended_cv.wait_for(lock, zx::Period(kStopWaitMs), [this] { return m_bEnded || m_bEnding; })) {
    // Still inside a callback after the bound: no thread is killed; it is
    // left to end on its own, silently, and frees the record then.
    m_bOrphaned = true;
    CountGivenUp(1);
    if (m_hThread) m_hThread->thread.detach();
    return false;
  } else {
    m_ended_cv.wait(lock, [this] { return m_bEnded; });
  }
  lock.unlock();
  if (m_hThread) {
    m_hThread->thread.join();
    delete m_hThread;
    m_hThread = nullptr;
  }
  return true;
}

// ---- CServerContactAgent ----

CServerContactAgent::CServerContactAgent() = default;

CServerContactAgent::~CServerContactAgent() { JoinFinishedWorkers(); }

void CServerContactAgent::SetPort2(uint32_t port) {
  std::lock_guard lock(m_lock);
  m_nPort = port;
}

void CServerContactAgent::JoinFinishedWorkers() {
  std::vector<CScWorker*> finished;
  {
    std::lock_guard lock(m_lock);
    finished.swap(m_finished);
  }
  for (CScWorker* worker : finished) {
    if (worker->thread.get_id() == std::this_thread::get_id())
      worker->thread.detach();
    else
      worker->thread.join();
    delete worker;
  }
}

int CServerContactAgent::StartServerContact(char* body, uint32_t bodyLength, const wchar_t* bodyFile,
                                            ContactProgressProc progress, void* progressUser, ContactResultProc result,
                                            void* resultUser, const wchar_t* host, const wchar_t* objectPath,
                                            const wchar_t* destFile, int async, CStartSCData** out,
                                            ZENHttpClient::EHTTPCallMethod method) {
  if (!host || !objectPath) return 0;
  // The fixed fields are never cut: a request to another host or path than
  // the caller's could succeed.
  const size_t hostLength = std::wcslen(host), pathLength = std::wcslen(objectPath);
  if (hostLength >= kHostChars || pathLength >= kPathChars) return 0;
  JoinFinishedWorkers();

  CStartSCData* record = nullptr;
  CScWorker* worker = nullptr;
  try {
    record = new CStartSCData;
    // Set first: it also says whether the record owns its body.
    record->m_bStartedOnThread = async ? 1 : 0;
    if (body && bodyLength) {
      // Only a worker, which may outlive the call, needs a copy.
      if (async) {
        record->m_pBody = new char[bodyLength];
        std::memcpy(record->m_pBody, body, bodyLength);
      } else {
        record->m_pBody = body;
      }
      record->m_nBodyLength = bodyLength;
    }
    record->m_pBodyFile = CopyText(bodyFile);
    record->m_pDestFile = CopyText(destFile);
    record->m_pProgress = progress;
    record->m_pProgressUser = progressUser;
    record->m_pResult = result;
    record->m_pResultUser = resultUser;
    record->m_eMethod = method;
    std::wmemcpy(record->m_szHost, host, hostLength + 1);
    std::wmemcpy(record->m_szObjectPath, objectPath, pathLength + 1);
    record->m_pAgent = this;
    {
      std::lock_guard lock(m_lock);
      record->m_nPort = m_nPort;
    }
    if (async) {
      // The thread exists before the record is listed, so that a stop always
      // finds a thread it can wait for.
      worker = new CScWorker;
      worker->thread = std::thread([record, worker] {
        worker->go.Wait();
        CScRun::Run(record);
        CScRun::End(record);
      });
      record->m_hThread = worker;
      record->m_runner = worker->thread.get_id();
    } else {
      record->m_runner = std::this_thread::get_id();
    }
  } catch (const std::bad_alloc&) {
    if (record) CScRun::Free(record);
    delete worker;
    return 0;
  } catch (const std::system_error&) {
    // No worker thread: nothing was started.
    CScRun::Free(record);
    delete worker;
    return 0;
  }

  {
    std::lock_guard lock(m_lock);
    m_list.push_back(record);
  }
  if (async) {
    worker->go.Set();
  } else {
    CScRun::Run(record);
    CScRun::End(record);
  }
  // Only an address by now: the record may already have been freed.
  if (out) *out = record;
  return 1;
}

bool CServerContactAgent::WaitForGivenUpRequests(uint32_t milliseconds) {
  GivenUpRequests& g = GivenUp();
  std::unique_lock lock(g.mu);
  return g.ended.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return g.running == 0; });
}

int CServerContactAgent::StopAllContact() {
  for (;;) {
    CStartSCData* record = nullptr;
    {
      std::lock_guard lock(m_lock);
      if (m_list.empty()) {
        m_bStopping = 0;
        break;
      }
      m_bStopping = 1;
      record = m_list.front();
      m_list.erase(m_list.begin());
      std::lock_guard recordLock(record->m_sync);
      record->m_bTaken = true;
    }
    // A request given up by the stop frees its own record when it ends.
    if (record->Stop()) CScRun::Free(record);
  }
  JoinFinishedWorkers();
  return 1;
}
