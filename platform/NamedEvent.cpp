#include "platform/NamedEvent.h"

#include <chrono>
#include <map>

namespace zx {
namespace {

// Names map to weak references so that the last holder's release ends the
// event, as closing the last handle does.
struct EventNames {
  std::mutex mu;
  std::map<std::wstring, std::weak_ptr<Event>, std::less<>> byName;
};

EventNames& Names() {
  static auto* names = new EventNames;  // outlives every thread's last release
  return *names;
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : manual_(manualReset), signalled_(initialState) {}

void Event::Set() {
  // Notified under the lock: a waiter that sees the flag may free the event
  // as soon as it returns, and it cannot return before we let go of mu_.
  std::lock_guard lock(mu_);
  if (signalled_) return;
  signalled_ = true;
  if (manual_)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(mu_);
  signalled_ = false;
}

uint32_t Event::Wait(uint32_t timeoutMs, StopToken stop) {
  std::unique_lock lock(mu_);
  const auto ready = [this] { return signalled_; };
  bool got;
  if (timeoutMs == INFINITE)
    got = cv_.wait(lock, stop, ready);
  else
    got = cv_.wait_for(lock, stop, std::chrono::milliseconds(timeoutMs), ready);
  if (got) {
    if (!manual_) signalled_ = false;
    return WAIT_OBJECT_0;
  }
  return stop.stop_requested() ? WAIT_STOPPED : WAIT_TIMEOUT;
}

std::shared_ptr<Event> CreateEvent(std::wstring_view name, bool manualReset, bool initialState,
                                   bool* alreadyExisted) {
  if (alreadyExisted) *alreadyExisted = false;
  if (name.empty()) return std::make_shared<Event>(manualReset, initialState);
  EventNames& names = Names();
  std::lock_guard lock(names.mu);
  auto it = names.byName.find(name);
  if (it != names.byName.end()) {
    if (auto existing = it->second.lock()) {
      if (alreadyExisted) *alreadyExisted = true;
      return existing;
    }
  }
  auto event = std::make_shared<Event>(manualReset, initialState);
  event->name_ = std::wstring(name);
  // Drop names whose events have gone, so the table does not grow with
  // one-off names.
  std::erase_if(names.byName, [](const auto& entry) { return entry.second.expired(); });
  names.byName[event->name_] = event;
  return event;
}

std::shared_ptr<Event> OpenEvent(std::wstring_view name) {
  if (name.empty()) return nullptr;
  EventNames& names = Names();
  std::lock_guard lock(names.mu);
  auto it = names.byName.find(name);
  return it == names.byName.end() ? nullptr : it->second.lock();
}

}  // namespace zx
