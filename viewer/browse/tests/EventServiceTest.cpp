// The event service: delivery order, stop answers, queue limits, the two
// variants and posting from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "browse/GXEventService.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"

namespace Galvista {
namespace {

// Runs the event service in its two variants: one made with a module pointer, woken by window
// messages, and one made with null, drained by DispatchPending or RunLoop. Payload and Observer
// live on the stack with counts that start at 1 and a Release that never deletes, so a count above
// 1 shows a reference the service holds. Observer also records the parameters and the thread of
// each delivery and returns a preset answer. Observers are unregistered before they go out of
// scope, since the service outlives them in these tests.
struct Payload final : IUnknown {
  std::atomic<int> refs{1};
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
};

struct Observer final : IGXEventObserver {
  std::atomic<int> refs{1};
  uint32_t type;
  // Returned from OnEvent. GX_S_STOPEVENT keeps the observers registered later for the same type
  // from seeing the event.
  HRESULT answer = S_OK;
  std::vector<std::pair<int32_t, int32_t>> seen;
  // Grows in step with seen, one id for each delivery. Neither vector is locked, which relies on
  // events arriving on the owner's thread.
  std::vector<zx::ThreadId> threads;
  explicit Observer(uint32_t t, HRESULT a = S_OK) : type(t), answer(a) {}
  HRESULT QueryInterface(const IID&, void** o) override { return *o = nullptr, GX_E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetEventType(uint32_t* t) override { return *t = type, S_OK; }
  HRESULT QueryInfo(int32_t* info) override { return *info = 0, S_OK; }
  HRESULT OnEvent(int32_t p1, int32_t p2, IUnknown*) override {
    seen.emplace_back(p1, p2);
    threads.push_back(zx::CurrentThreadId());
    return answer;
  }
  HRESULT IsSameObserver(IGXEventObserver* other, int32_t* same) override { return *same = other == this, S_OK; }
};

// Returns as soon as no message is waiting instead of blocking, and also dispatches what handlers
// post in the meantime.
void Pump() {
  zx::Msg m;
  while (zx::PeekMessage(&m, nullptr, 0, 0, zx::PM_REMOVE)) zx::DispatchMessage(m);
}

// Releases the service at the end of the scope, even when a failed ASSERT leaves the test early.
// Tests declare it before their observers, so it is destroyed after them.
struct Made {
  IGXEventService* service = nullptr;
  ~Made() {
    if (service) service->Release();
  }
};

TEST(EventService, CreationQueryAndCodes) {
  // Just the address matters: a non-null module selects the window variant, null the thread
  // variant.
  static const int module = 0;
  EXPECT_EQ(GXCreateEventService(&module, nullptr), kGXFail);
  Made made;
  ASSERT_EQ(GXCreateEventService(&module, &made.service), S_OK);
  IGXThread* thread = nullptr;
  ASSERT_EQ(made.service->QueryInterface(IID_IGXThread, reinterpret_cast<void**>(&thread)), S_OK);
  EXPECT_EQ(thread->GetThreadId(), zx::CurrentThreadId());
  void* out = nullptr;
  EXPECT_EQ(thread->QueryInterface(IID_IUnknown, &out), S_OK);
  EXPECT_EQ(out, thread);
  thread->Release();
  EXPECT_EQ(thread->QueryInterface(IID_IGXEventService, &out), S_OK);
  EXPECT_EQ(out, made.service);
  // Gives back the reference the query through thread added; made still holds the first one.
  made.service->Release();
  EXPECT_EQ(thread->QueryInterface(IID_IGXHostSite, &out), GX_E_NOINTERFACE);
  EXPECT_EQ(thread->QueryInterface(IID_IGXThread, nullptr), GX_E_POINTER);
  EXPECT_EQ(thread->Reserved1(0), GX_E_NOINTERFACE);
  EXPECT_EQ(thread->Reserved2(), S_OK);
  EXPECT_EQ(thread->RunLoop(), S_OK) << "the window variant has no loop of its own";
  EXPECT_EQ(thread->Reserved3(0), GX_E_NOINTERFACE);
  thread->Release();

  IGXEventService* s = made.service;
  const uint32_t types[] = {1};
  // A count of zero and a null list are both refused, even when the other argument is good.
  EXPECT_EQ(s->RemoveEvents(types, 0), kGXFail);
  EXPECT_EQ(s->RemoveEvents(nullptr, 1), kGXFail);
  EXPECT_EQ(s->RegisterObserver(nullptr), kGXFail);
  EXPECT_EQ(s->UnregisterObserver(nullptr), kGXFail);
  EXPECT_EQ(s->SendEvent(5, 0, 0, nullptr), GX_E_NOOBSERVER);
  EXPECT_EQ(s->ClearEvents(), S_OK);
}

TEST(EventService, WindowVariantDeliversOnePerWakeUpInOrder) {
  static const int module = 0;
  Made made;
  ASSERT_EQ(GXCreateEventService(&module, &made.service), S_OK);
  IGXEventService* s = made.service;
  // The answer of first stops an event, but it is registered further down, so it has no part in
  // the first half.
  Observer first(4, GX_S_STOPEVENT), second(4), other(9);
  ASSERT_EQ(s->RegisterObserver(&second), S_OK);
  ASSERT_EQ(s->RegisterObserver(&second), S_OK);
  EXPECT_EQ(second.refs, 2) << "registered twice: one entry, one reference";
  ASSERT_EQ(s->RegisterObserver(&other), S_OK);
  Payload payload;
  EXPECT_EQ(s->PostEvent(4, 1, 10, &payload), S_OK);
  EXPECT_EQ(s->PostEvent(0, 2, 20, nullptr), S_OK) << "type 0 is an ordinary event here";
  EXPECT_EQ(s->PostEvent(9, 3, 30, nullptr), S_OK);
  // One reference is the payload's own, the other belongs to the queued event.
  EXPECT_EQ(payload.refs, 2);
  EXPECT_EQ(s->SendEvent(4, 7, 70, nullptr), S_OK);
  EXPECT_EQ(second.seen, (std::vector<std::pair<int32_t, int32_t>>{{7, 70}})) << "sent at once, before the queue";
  // The cast holds because a non-null module made this service.
  auto* service = static_cast<CGXFrameWndThread*>(s);
  zx::Msg m;
  // Takes a single wake-up by hand, so that what one message delivers can be told apart from what
  // Pump drains.
  ASSERT_TRUE(zx::PeekMessage(&m, service->Window(), WM_GX_EVENT, WM_GX_EVENT, zx::PM_REMOVE));
  zx::DispatchMessage(m);
  EXPECT_EQ(second.seen.size(), 2u) << "one event per wake-up";
  // Three events were posted and one delivered; the sent event never entered the queue.
  EXPECT_EQ(service->PendingCount(), 2u);
  // The queue drops its reference once the event is delivered, so the count falls from 2 to 1.
  EXPECT_EQ(payload.refs, 1);
  Pump();
  EXPECT_EQ(other.seen, (std::vector<std::pair<int32_t, int32_t>>{{3, 30}}));

  // The first observer stops the second.
  ASSERT_EQ(s->UnregisterObserver(&second), S_OK);
  // Observers are asked in the order of registration, so second was taken out and is put back
  // behind first.
  ASSERT_EQ(s->RegisterObserver(&first), S_OK);
  ASSERT_EQ(s->RegisterObserver(&second), S_OK);
  EXPECT_EQ(s->SendEvent(4, 5, 50, nullptr), GX_S_STOPEVENT);
  EXPECT_EQ(first.seen.size(), 1u);
  // Still the two deliveries from before, {7, 70} and {1, 10}.
  EXPECT_EQ(second.seen.size(), 2u);

  // The last observer of a type takes its pending events with it.
  s->PostEvent(4, 1, 0, &payload);
  // Types 4 and 9 alternate, so the later removal has to pick events out of the middle of the
  // queue and keep the rest in order.
  s->PostEvent(9, 2, 0, nullptr);
  s->PostEvent(4, 3, 0, nullptr);
  s->PostEvent(9, 4, 0, nullptr);
  s->UnregisterObserver(&first);
  // Type 4 still has second as an observer, so nothing is dropped yet.
  EXPECT_EQ(service->PendingCount(), 4u);
  s->UnregisterObserver(&second);
  EXPECT_EQ(service->PendingCount(), 2u);
  EXPECT_EQ(payload.refs, 1);
  EXPECT_EQ(s->UnregisterObserver(&second), S_OK) << "only a text for a type without entry";
  Pump();
  EXPECT_EQ(other.seen, (std::vector<std::pair<int32_t, int32_t>>{{3, 30}, {2, 0}, {4, 0}}));
  s->UnregisterObserver(&other);
  for (Observer* o : {&first, &second, &other}) EXPECT_EQ(o->refs, 1);
}

TEST(EventService, RemoveClearAndTheQueueLimit) {
  Made made;
  ASSERT_EQ(GXCreateEventService(nullptr, &made.service), S_OK);
  auto* service = static_cast<CGXMainThread*>(made.service);
  Observer a(1), b(2);
  service->RegisterObserver(&a);
  service->RegisterObserver(&b);
  Payload payload;
  // Types run 1, 2, 3, 1, 2, 3 for i from 0 to 5. Each event holds the payload, which brings its
  // count to 7.
  for (int32_t i = 0; i < 6; ++i) service->PostEvent(1 + i % 3, i, 0, &payload);
  const uint32_t gone[] = {3, 2};
  // The count of 1 limits the call to the first entry, type 3. Events 2 and 5 go, leaving four
  // events and a payload count of 5.
  EXPECT_EQ(service->RemoveEvents(gone, 1), S_OK);
  EXPECT_EQ(service->PendingCount(), 4u);
  EXPECT_EQ(payload.refs, 5);
  // Unlike a wake-up of the window variant, one call delivers everything queued.
  service->DispatchPending();
  EXPECT_EQ(a.seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {3, 0}}));
  EXPECT_EQ(b.seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {4, 0}}));
  EXPECT_EQ(payload.refs, 1);

  for (size_t i = 0; i < kGXEventCapacity; ++i) service->PostEvent(1, 0, 0, nullptr);
  EXPECT_EQ(service->PendingCount(), kGXEventCapacity);
  testing::internal::CaptureStdout();
  // The event is dropped although the answer is S_OK, so a caller can't tell from the code. The
  // payload's count shows that no reference was kept.
  EXPECT_EQ(service->PostEvent(1, 0, 0, &payload), S_OK);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Event queue overflow, please check your logic!\n");
  EXPECT_EQ(service->PendingCount(), kGXEventCapacity);
  EXPECT_EQ(payload.refs, 1);
  EXPECT_EQ(service->ClearEvents(), S_OK);
  EXPECT_EQ(service->PendingCount(), 0u);
  service->UnregisterObserver(&a);
  service->UnregisterObserver(&b);
  // Takes messages still waiting on this thread, so that a later test in the same program doesn't
  // meet them.
  zx::RemovePendingMessages(nullptr);
}

TEST(EventService, ThreadVariantLoopEndsOnTypeZero) {
  Made made;
  ASSERT_EQ(GXCreateEventService(nullptr, &made.service), S_OK);
  IGXEventService* s = made.service;
  IGXThread* thread = nullptr;
  ASSERT_EQ(s->QueryInterface(IID_IGXThread, reinterpret_cast<void**>(&thread)), S_OK);
  // The window variant answers S_OK to the same call.
  EXPECT_EQ(thread->Reserved2(), GX_E_NOINTERFACE);
  Observer a(1);
  s->RegisterObserver(&a);
  s->PostEvent(1, 1, 0, nullptr);
  s->PostEvent(1, 2, 0, nullptr);
  std::thread other([&] {
    EXPECT_EQ(s->SendEvent(1, 9, 0, nullptr), GX_E_NOINTERFACE) << "not the owner";
    s->PostEvent(1, 3, 0, nullptr);
    s->PostEvent(0, 7, 0, nullptr);
  });
  // Joined before the loop starts, so the event of type 0 is the last in the queue and the three
  // before it are delivered first.
  other.join();
  EXPECT_EQ(thread->RunLoop(), S_OK);
  EXPECT_EQ(a.seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 0}, {3, 0}}));
  s->UnregisterObserver(&a);
  thread->Release();
}

// Four threads post while observers come and go; every event arrives once,
// on the owner, in each poster's order.
TEST(EventService, ManyPostersEachEventOnceOnTheOwnerInOrder) {
  static const int module = 0;
  Made made;
  ASSERT_EQ(GXCreateEventService(&module, &made.service), S_OK);
  IGXEventService* s = made.service;
  constexpr int kThreads = 4, kEach = 10000;
  // Stays registered throughout. Without it, the passer's removal could take away the last
  // observer of type 1 and the pending events with it.
  Observer keeper(1);
  s->RegisterObserver(&keeper);
  std::atomic<bool> stop{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([s, t] {
      for (int i = 0; i < kEach; ++i) s->PostEvent(1, t, i, nullptr);
    });
  std::thread churn([&] {
    while (!stop) {
      // Its storage ends with each round, so the service must not touch it once UnregisterObserver
      // has returned.
      Observer passer(1);
      s->RegisterObserver(&passer);
      s->UnregisterObserver(&passer);
    }
  });
  const zx::ThreadId owner = zx::CurrentThreadId();
  // Reads seen without a lock, since this same thread delivers the events from DispatchMessage.
  while (keeper.seen.size() < static_cast<size_t>(kThreads * kEach)) {
    zx::Msg m;
    // Zero or less means quit or failure; the size check after the joins then reports the missing
    // events.
    if (zx::GetMessage(&m) <= 0) break;
    zx::DispatchMessage(m);
  }
  for (auto& p : posters) p.join();
  // Set after the posters are done, so observers come and go for as long as events are being
  // posted.
  stop = true;
  churn.join();
  ASSERT_EQ(keeper.seen.size(), static_cast<size_t>(kThreads * kEach));
  // The next number expected from each poster. Posters may interleave, as in (0,0), (2,0), (0,1),
  // but a lost, repeated or swapped event breaks the count of its own poster.
  std::vector<int32_t> next(kThreads, 0);
  for (const auto& [t, i] : keeper.seen) {
    ASSERT_EQ(i, next[t]) << "poster " << t;
    ++next[t];
  }
  for (zx::ThreadId id : keeper.threads) ASSERT_EQ(id, owner);
  s->UnregisterObserver(&keeper);
  Pump();
}

TEST(EventService, HostMakesOneServiceAndHandsOutReferences) {
  static const int module = 0;
  auto* host = new CGXEventHost(&module);
  host->AddRef();
  void* out = nullptr;
  EXPECT_EQ(host->QueryInterface(IID_IUnknown, &out), GX_E_NOINTERFACE);
  EXPECT_EQ(host->Reserved(0), 1);
  EXPECT_EQ(host->GetEventService(nullptr), kGXFail);
  IGXEventService* a = nullptr;
  IGXEventService* b = nullptr;
  EXPECT_EQ(host->GetEventService(&a), 1);
  EXPECT_EQ(host->GetEventService(&b), 1);
  EXPECT_EQ(a, b);
  // Three references exist here, the host's own, a's and b's, so the two releases answer 2 and
  // then 1.
  EXPECT_EQ(a->Release(), 2u);
  EXPECT_EQ(b->Release(), 1u);
  host->Release();
}

}  // namespace
}  // namespace Galvista
