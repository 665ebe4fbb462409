/*
 * Keeps a recursive mutex inside each CRITICAL_SECTION, so the thread that holds a section may
 * enter it again if it leaves as often. The classes build on these calls: one makes its section on
 * first request, one holds a section for a scope, one counts the users of a static section. A
 * section must be initialized before it is entered; a null pointer is ignored.
 */
#include "util/Pz4Lock.h"

#include <new>
#include <system_error>
#include <thread>

namespace {

std::recursive_mutex& Mutex(CRITICAL_SECTION* section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

}  // namespace

extern "C" {

// ---- Critical sections ----

void Zen_InitializeCriticalSection(CRITICAL_SECTION* section) {
  if (section) new (section->opaque) std::recursive_mutex();
}

void Zen_EnterCriticalSection(CRITICAL_SECTION* section) {
  if (section) Mutex(section).lock();
}

void Zen_LeaveCriticalSection(CRITICAL_SECTION* section) {
  if (section) Mutex(section).unlock();
}

void Zen_DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (section) Mutex(section).~recursive_mutex();
}

// ---- Threads ----

int Zen_CreateThread(LPTHREAD_START_ROUTINE routine, void* parameter, HANDLE* thread) {
  HANDLE handle = nullptr;
  if (routine) {
    try {
      std::thread t([routine, parameter] { routine(parameter); });
      // The id of a running thread is never null; nothing joins it, so it
      // goes when the routine returns.
      handle = reinterpret_cast<HANDLE>(t.native_handle());
      // A std::thread destroyed while joinable ends the program. The handle is read first because
      // detach leaves t without a thread.
      t.detach();
    } catch (const std::system_error&) {
      handle = nullptr;
    }
  }
  if (thread) *thread = handle;
  return 1;
}

}  // extern "C"

// ---- CMyCri ----

CMyCri::CMyCri() = default;

CMyCri::~CMyCri() {
  if (CRITICAL_SECTION* section = m_pCri.exchange(nullptr)) {
    Zen_DeleteCriticalSection(section);
    delete section;
  }
}

CRITICAL_SECTION* CMyCri::GetCri() {
  CRITICAL_SECTION* section = m_pCri.load(std::memory_order_acquire);
  if (section) return section;
  auto* made = new (std::nothrow) CRITICAL_SECTION;
  if (!made) return nullptr;
  Zen_InitializeCriticalSection(made);
  // Two first callers at once: the one that loses uses the winner's section.
  if (m_pCri.compare_exchange_strong(section, made, std::memory_order_acq_rel)) return made;
  // The failed exchange has already loaded the winner's pointer into section. The section made
  // here was never published, so nobody can hold it.
  Zen_DeleteCriticalSection(made);
  delete made;
  return section;
}

// ---- CLockCri ----

CLockCri::CLockCri(CRITICAL_SECTION* section) : m_pCri(section) { Zen_EnterCriticalSection(m_pCri); }

CLockCri::~CLockCri() { Zen_LeaveCriticalSection(m_pCri); }

// ---- CPeOperateCri ----

CRITICAL_SECTION CPeOperateCri::s_cri;
std::atomic<int32_t> CPeOperateCri::s_count{0};

void CPeOperateCri::Init() {
  if (s_count.load() == 0) Zen_InitializeCriticalSection(&s_cri);
  s_count.fetch_add(1);
}

void CPeOperateCri::UnInit() {
  // fetch_sub returns the count before the decrease: after two Init calls the first UnInit gets 2
  // and keeps the section, the second gets 1 and destroys it.
  if (s_count.fetch_sub(1) == 1) Zen_DeleteCriticalSection(&s_cri);
}

CRITICAL_SECTION* CPeOperateCri::GetCri() { return s_count.load() > 0 ? &s_cri : nullptr; }
