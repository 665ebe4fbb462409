// The database lock: one re-entrant lock that serialises all engine work on
// the one connection and every transaction on it. Taken only through
// CDbLock, which counts this thread's holds, so that the lock order (the
// opening lock before the database lock) and "transactions only under the
// database lock" are checked rules rather than habits.
#pragma once

class CDbLock {
 public:
  // Waits for the lock and holds it until the scope ends.
  CDbLock();
  ~CDbLock();
  CDbLock(const CDbLock&) = delete;
  CDbLock& operator=(const CDbLock&) = delete;

  // Holds the lock past the caller's return, for an outer transaction the
  // host opens and closes by two calls on one thread; Leave only undoes an
  // Enter of the same thread.
  static void Enter();
  static void Leave();

  static bool HeldByThisThread();
  // Threads waiting for the lock now (tests use it to know a writer queued).
  static int Waiters();
};

// A broken lock rule: in debug builds the process stops at once with the
// rule's name; otherwise the caller refuses the call (returns false).
bool LockRuleHolds(bool holds, const char* rule);
