// Events: a signalled/unsignalled flag that threads wait for, auto-reset
// (one waiter takes the signal) or manual-reset (it stays set for everyone).
//
// Named events live inside one process: creating an event whose name is
// already in use returns that same object, so code that only shares a name
// (not a pointer) meets on one event. Across processes use NamedMutex or the
// message endpoints instead.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Wait.h"

namespace zx {

// Every method may be called from any thread. Holders share the object
// through shared_ptr; a name stays registered while any holder keeps it.
// Once a Wait has returned the signal, the waiter may destroy the event even
// while the Set that signalled it is still returning.
class Event {
 public:
  Event(bool manualReset, bool initialState);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event. Auto-reset: wakes exactly one waiter (or lets the next
  // wait pass); manual-reset: wakes every waiter until Reset.
  void Set();
  void Reset();

  // Waits until the event is signalled (WAIT_OBJECT_0; an auto-reset event is
  // reset again by this), `timeoutMs` ran out (WAIT_TIMEOUT; INFINITE never
  // does) or `stop` was requested (WAIT_STOPPED). A timeout of 0 only tests.
  uint32_t Wait(uint32_t timeoutMs = INFINITE, StopToken stop = {});

  bool manualReset() const { return manual_; }
  // The name it was created with; empty for an unnamed event.
  const std::wstring& name() const { return name_; }

 private:
  friend std::shared_ptr<Event> CreateEvent(std::wstring_view, bool, bool, bool*);
  const bool manual_;
  std::wstring name_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool signalled_;
};

// ---- Creating and opening ----
// Creates an event, or with a name that is in use in this process returns the
// existing one (its reset mode and state are left as they are) and sets
// *alreadyExisted. An empty name makes an unnamed event. Never null.
std::shared_ptr<Event> CreateEvent(std::wstring_view name, bool manualReset, bool initialState,
                                   bool* alreadyExisted = nullptr);
// The event of that name, or null when no holder keeps one.
std::shared_ptr<Event> OpenEvent(std::wstring_view name);

}  // namespace zx
