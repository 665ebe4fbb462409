// One worker thread with a queue of reference-counted jobs and a handler
// that processes them one at a time; when more jobs are queued than the
// maximum, the oldest are dropped.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Unknown.h"
#include "util/MySimpleThread.h"

// Called on the job thread, under the handler lock.
class IPz4JobHandler {
 public:
  virtual ~IPz4JobHandler() = default;
  // Non-zero to go on with the next job; 0 pauses until the next Kick.
  virtual int Process(IUnknown* job) = 0;
  virtual void OnQueueEmpty() = 0;
};

// Producers (the UI thread) add, clear and kick; the thread pops and calls
// the handler. A handler swap waits for a running Process to return.
//
// The thread is never killed. StopWithin answers 1 when the handler was
// still busy at the bound: that call finishes on its own, touching only state
// the thread shares (the queue, locks and event live as long as either the
// object or the thread), so the object may be destroyed meanwhile.
class CPz4JobThread final : public CMySimpleThread {
 public:
  CPz4JobThread();
  ~CPz4JobThread();

  void AddJob(IUnknown* job);
  void ClearJobs();
  void Kick();
  void SetMaxJobs(int32_t count);
  void SetHandler(IPz4JobHandler* handler);
  void SetPriority(int priority);
  void Stop();
  // Whether the handler was still busy after `milliseconds`.
  int StopWithin(int32_t milliseconds);
  // Whether the worker loop is asked to run.
  bool IsRunning() const;
  int32_t JobCount() const;
  // For tests: the queued jobs, oldest first (not referenced).
  void SnapshotJobs(IUnknown** out, int32_t capacity, int32_t* count) const;

  struct State;

 protected:
  void Run() override;

 private:
  std::shared_ptr<State> state_;
};
