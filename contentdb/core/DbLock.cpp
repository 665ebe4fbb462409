/*
 * Pairs one shared critical section with a per-thread hold count and a process-wide waiter count.
 * Scoped objects and direct Enter/Leave calls share the same path, so HeldByThisThread sees both.
 */
#include "core/DbLock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/Pz4DbMgr.h"
#include "util/PzDbg.h"

namespace {

thread_local int t_holds = 0;
std::atomic<int> g_waiters{0};

CRITICAL_SECTION* Section() { return CPz4DbMgr::GetDbLock()->GetCri(); }

}  // namespace

void CDbLock::Enter() {
  // Raised before blocking, so even an uncontended Enter counts briefly.
  ++g_waiters;
  Zen_EnterCriticalSection(Section());
  --g_waiters;
  ++t_holds;
}

void CDbLock::Leave() {
  // A thread without a hold must not release the section.
  if (t_holds == 0) return;
  --t_holds;
  Zen_LeaveCriticalSection(Section());
}

CDbLock::CDbLock() { Enter(); }
CDbLock::~CDbLock() { Leave(); }

bool CDbLock::HeldByThisThread() { return t_holds > 0; }

int CDbLock::Waiters() { return g_waiters.load(); }

bool LockRuleHolds(bool holds, const char* rule) {
  if (holds) return true;
#ifndef NDEBUG
  std::fprintf(stderr, "content database: lock rule broken: %s\n", rule);
  std::fflush(stderr);
  std::abort();
#else
  PZDBG::MyOutPutPrintA("content database: lock rule broken: %s\n", rule);
  return false;
#endif
}
