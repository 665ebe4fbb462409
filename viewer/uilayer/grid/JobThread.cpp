#include "uilayer/JobThread.h"

#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>


// What the object and its thread share; the thread holds it while it runs.
struct CPz4JobThread::State {
  CMyCri queueLock, handlerLock;
  std::deque<IUnknown*> jobs;  // referenced
  int32_t maxJobs = INT_MAX;
  IPz4JobHandler* handler = nullptr;
  std::atomic<int> running{0};
  int stopWhenEmpty = 0;
  // Each start and stop moves the generation on, so that a thread left
  // finishing a late Process leaves the loop to the one started after it.
  std::atomic<uint64_t> generation{0};
  // The wake-up event: manual reset.
  std::mutex eventMu;
  std::condition_variable eventCv;
  bool signalled = false;
  uint64_t signals = 0;  // under eventMu

  void Signal() {
    std::lock_guard lock(eventMu);
    signalled = true;
    ++signals;
    eventCv.notify_all();
  }
  uint64_t Signals() {
    std::lock_guard lock(eventMu);
    return signals;
  }
  // A kick that came after `seen` keeps the event set: it is not lost to a
  // pause decided before it.
  void ResetEvent(uint64_t seen) {
    std::lock_guard lock(eventMu);
    if (signals == seen) signalled = false;
  }
  void WaitEvent() {
    std::unique_lock lock(eventMu);
    eventCv.wait(lock, [this] { return signalled; });
  }
  void Clear() {
    CLockCri lock(queueLock.GetCri());
    while (!jobs.empty()) {
      IUnknown* j = jobs.back();
      jobs.pop_back();
      if (j) j->Release();
    }
  }
};

CPz4JobThread::CPz4JobThread() : state_(std::make_shared<State>()) {}

CPz4JobThread::~CPz4JobThread() {
  ClearJobs();
  Stop();
}

void CPz4JobThread::AddJob(IUnknown* job) {
  CLockCri lock(state_->queueLock.GetCri());
  if (job) job->AddRef();
  state_->jobs.push_back(job);
  while (static_cast<int64_t>(state_->jobs.size()) > state_->maxJobs) {
    IUnknown* old = state_->jobs.front();
    state_->jobs.pop_front();
    if (old) old->Release();
  }
}

void CPz4JobThread::ClearJobs() { state_->Clear(); }

void CPz4JobThread::Kick() {
  {
    CLockCri lock(state_->queueLock.GetCri());
    if (state_->jobs.empty()) return;
  }
  state_->running = 1;
  state_->Signal();
  if (!m_hThread.load()) {
    ++state_->generation;
    BeginThread(THREAD_PRIORITY_LOWEST);
  }
}

void CPz4JobThread::SetMaxJobs(int32_t count) {
  CLockCri lock(state_->queueLock.GetCri());
  state_->maxJobs = count;
}

void CPz4JobThread::SetHandler(IPz4JobHandler* handler) {
  CLockCri lock(state_->handlerLock.GetCri());
  state_->handler = handler;
}

void CPz4JobThread::SetPriority(int priority) {
  // Priorities only go down here; the thread starts at the lowest already.
  (void)priority;
}

void CPz4JobThread::Stop() {
  state_->running = 0;
  ++state_->generation;
  state_->Signal();
  EndThread();
}

int CPz4JobThread::StopWithin(int32_t milliseconds) {
  state_->running = 0;
  ++state_->generation;
  state_->Signal();
  return ThreadTerminate(milliseconds);
}

bool CPz4JobThread::IsRunning() const { return state_->running != 0; }

int32_t CPz4JobThread::JobCount() const {
  CLockCri lock(state_->queueLock.GetCri());
  return static_cast<int32_t>(state_->jobs.size());
}

void CPz4JobThread::SnapshotJobs(IUnknown** out, int32_t capacity, int32_t* count) const {
  CLockCri lock(state_->queueLock.GetCri());
  int32_t n = 0;
  for (IUnknown* j : state_->jobs)
    if (n < capacity) out[n++] = j;
  *count = n;
}

void CPz4JobThread::Run() {
  // Only the shared state from here on: the object may go while a late
  // Process still runs.
  std::shared_ptr<State> st = state_;
  const uint64_t mine = st->generation.load();
  auto live = [&] { return st->running.load() != 0 && st->generation.load() == mine; };
  while (live()) {
    st->WaitEvent();
    if (!live()) break;
    const uint64_t seen = st->Signals();
    IUnknown* job = nullptr;
    bool have = false;
    {
      CLockCri lock(st->queueLock.GetCri());
      if (!st->jobs.empty()) {
        job = st->jobs.front();
        st->jobs.pop_front();
        have = true;
      }
    }
    if (have) {
      {
        CLockCri lock(st->handlerLock.GetCri());
        int goOn = st->handler ? st->handler->Process(job) : 1;
        if (!goOn && live()) st->ResetEvent(seen);
      }
      if (job) job->Release();
    } else {
      {
        CLockCri lock(st->handlerLock.GetCri());
        if (st->handler) st->handler->OnQueueEmpty();
      }
      st->ResetEvent(seen);
      if (st->stopWhenEmpty) st->running = 0;
    }
  }
}
