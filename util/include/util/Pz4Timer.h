// Periodic calls: a timer object (CPz4Timer) that calls its sink back on the
// thread whose message loop runs it.
#pragma once

#include <cstdint>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

// The sink of a CPz4Timer.
class PZ4DLL_EXPORT IPz4TimerCbk {
 public:
  virtual void OnTimer(uint32_t timerId) = 0;

 protected:
  ~IPz4TimerCbk() = default;
};

// A periodic timer that calls IPz4TimerCbk::OnTimer with its id on the thread
// that started it, from that thread's message loop.
//
// Two forms: a thread timer (id chosen by the system) and a window timer. A
// window timer lives on a hidden window that the library keeps for each
// thread; the first object's window timer there has id 888888, and a timer of
// another object on the same thread gets the next free id, so that timers of
// different objects never replace each other.
//
// Start, Stop and the destructor are called on the thread that runs the timer;
// the sink is not owned and must outlive the running timer. After Stop (or
// SetTimerCbk with null) no OnTimer call follows.
class PZ4DLL_EXPORT CPz4Timer {
 public:
  CPz4Timer();
  // Forgets the sink, then stops.
  virtual ~CPz4Timer();
  CPz4Timer(const CPz4Timer&) = delete;
  CPz4Timer& operator=(const CPz4Timer&) = delete;

  // A null sink stops the timer first.
  void SetTimerCbk(IPz4TimerCbk* callback);
  void SetUserAppendData(void* data) { m_pUserData = data; }
  void* GetUserAppendData() const { return m_pUserData; }

  // Fires every `elapse` milliseconds. `window` non-zero: a window timer (a
  // window timer this object runs already is set again with the new elapse);
  // 0: a thread timer, left as it is when one runs with the same elapse.
  // 1 when a timer runs afterwards, else 0.
  int Start(uint32_t elapse, int window, void* userData);
  void Stop();
  // The running timer's id; 0 when stopped.
  uint32_t GetTimerID() const { return m_nTimerID; }

 private:
  static void TimerProc(HWND hwnd, uint32_t message, uintptr_t timerId, uint32_t tickCount);

  uint32_t m_nTimerID = 0;
  uint32_t m_nElapse = 0;
  void* m_pUserData = nullptr;
  IPz4TimerCbk* m_pCallback = nullptr;
  HWND m_hWnd = nullptr;  // the window of a window timer; null for a thread timer
};
