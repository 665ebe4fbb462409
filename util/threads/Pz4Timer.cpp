#include "util/Pz4Timer.h"

#include <map>
#include <mutex>
#include <utility>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"

namespace {

constexpr uintptr_t kFirstWindowTimerId = 888888;

// Every running timer by its window (null for thread timers) and id: how the
// common procedure finds the object. Timers of several user-interface threads
// may run at once, hence the lock.
using TimerKey = std::pair<HWND, uintptr_t>;
std::mutex g_mapLock;
std::map<TimerKey, CPz4Timer*>& TimerMap() {
  static std::map<TimerKey, CPz4Timer*> map;
  return map;
}

// The hidden window that carries the calling thread's window timers; it goes
// with the thread's queue when the thread ends.
HWND ThreadTimerWindow() {
  thread_local HWND window = nullptr;
  if (!window || !zx::IsWindow(window))
    window = zx::CreateMessageWindow(L"Pz4TimerWindow", L"", [](HWND h, uint32_t m, uintptr_t w, intptr_t l) {
      return zx::DefWindowProc(h, m, w, l);
    });
  return window;
}

// 888888, or the next id that no other object's timer uses on that window.
uintptr_t FreeWindowTimerId(HWND window) {
  std::lock_guard lock(g_mapLock);
  uintptr_t id = kFirstWindowTimerId;
  while (TimerMap().count({window, id})) ++id;
  return id;
}

}  // namespace

CPz4Timer::CPz4Timer() = default;

CPz4Timer::~CPz4Timer() {
  m_pCallback = nullptr;
  Stop();
}

void CPz4Timer::SetTimerCbk(IPz4TimerCbk* callback) {
  if (!callback) Stop();
  std::lock_guard lock(g_mapLock);
  m_pCallback = callback;
}

int CPz4Timer::Start(uint32_t elapse, int window, void* userData) {
  m_pUserData = userData;
  HWND host = nullptr;
  uintptr_t id = 0;
  if (window) {
    host = ThreadTimerWindow();
    if (!host) return m_nTimerID != 0 ? 1 : 0;
    // Our own window timer there is set again under its id; any other timer
    // of this object would be left running unseen, so it stops first.
    if (m_nTimerID && m_hWnd == host) {
      id = m_nTimerID;
    } else {
      Stop();
      id = FreeWindowTimerId(host);
    }
  } else {
    if (m_nTimerID && m_nElapse == elapse) return 1;
    Stop();
  }

  const uintptr_t got = zx::SetTimer(host, id, elapse, &CPz4Timer::TimerProc);
  {
    std::lock_guard lock(g_mapLock);
    if (got) TimerMap()[{host, got}] = this;
  }
  m_nTimerID = uint32_t(got);
  m_hWnd = got ? host : nullptr;
  m_nElapse = elapse;
  return got ? 1 : 0;
}

void CPz4Timer::Stop() {
  if (!m_nTimerID) return;
  zx::KillTimer(m_hWnd, m_nTimerID);
  {
    std::lock_guard lock(g_mapLock);
    auto it = TimerMap().find({m_hWnd, m_nTimerID});
    if (it != TimerMap().end() && it->second == this) TimerMap().erase(it);
  }
  m_nTimerID = 0;
  m_hWnd = nullptr;
}

void CPz4Timer::TimerProc(HWND hwnd, uint32_t /*message*/, uintptr_t timerId, uint32_t /*tickCount*/) {
  IPz4TimerCbk* callback = nullptr;
  {
    std::lock_guard lock(g_mapLock);
    auto it = TimerMap().find({hwnd, timerId});
    if (it == TimerMap().end()) return;
    callback = it->second->m_pCallback;
  }
  if (callback) callback->OnTimer(uint32_t(timerId));
}
