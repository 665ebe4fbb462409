// The message pool, the timer service and the plug-in manager.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/MessagePool.h"
#include "host/PluginManager.h"
#include "host/Workers.h"
#include "host/TimerService.h"
#include "platform/Clock.h"
#include "testing/Fixtures.h"

namespace {

using namespace std::chrono_literals;

// Records what it receives; answers `answer`.
class Receiver final : public IMessageReceiver {
 public:
  Receiver(std::vector<std::string>* log, std::string name, int32_t answer = 1)
      : m_log(log), m_name(std::move(name)), m_answer(answer) {}
  // Only counts: Release never deletes, so a test can still read `refs` after the pool has let go.
  // The fixture owns the object.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  int32_t QueryInterface(const GUID*, void**) override { return BASE_E_NOINTERFACE; }
  int32_t OnMessage(PoolMessage* message) override {
    std::lock_guard guard(*lock);
    m_log->push_back(m_name + ":" + std::to_string(message->id) + ":" +
                     std::string(static_cast<const char*>(message->data), message->size));
    // Runs with the fixture's lock held, so a hook that called Log() or WaitFor() would deadlock.
    if (onMessage) onMessage();
    cv->notify_all();
    return m_answer;
  }
  void Abort() override { ++aborts; }

  std::atomic<uint32_t> refs{0};
  std::atomic<int> aborts{0};
  std::function<void()> onMessage;
  // Borrowed from the fixture and set by Make; both must be set before the first message arrives.
  std::mutex* lock;
  std::condition_variable* cv;

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
  int32_t m_answer;
};

// All receivers of a test write to one log under one lock, so the log also shows the order in
// which different receivers were called.
class MessagePoolTest : public zx::testing::RootedTest {
 protected:
  // A worker that its stop's bound left running holds its receivers until it
  // ends: they are freed only once it has given every reference back.
  void TearDown() override {
    for (const std::unique_ptr<Receiver>& receiver : receivers) {
      // Polls for about ten seconds at least, then lets the expectation below report the reference
      // that was not returned.
      for (int i = 0; i < 10000 && receiver->refs != 0; ++i) std::this_thread::sleep_for(1ms);
      EXPECT_EQ(receiver->refs, 0u);
    }
    RootedTest::TearDown();
  }
  // The size is the byte count without a terminator, which is why Receiver builds its string from
  // pointer and length. Tests do not free a message they have passed to SendMessage or
  // PostMessage.
  PoolMessage* Message(int32_t id, const std::string& data) {
    const GUID guid{};
    return CMessagePool::NewMessage(id, L"msg", &guid, static_cast<int32_t>(data.size()), data.data());
  }
  Receiver* Make(const std::string& name, int32_t answer = 1) {
    receivers.push_back(std::make_unique<Receiver>(&log, name, answer));
    receivers.back()->lock = &lock;
    receivers.back()->cv = &cv;
    return receivers.back().get();
  }
  // Counts what is already logged, so messages that arrived before the call satisfy it too. False
  // after ten seconds.
  bool WaitFor(size_t count) {
    std::unique_lock guard(lock);
    return cv.wait_for(guard, 10s, [&] { return log.size() >= count; });
  }
  std::vector<std::string> Log() {
    std::lock_guard guard(lock);
    return log;
  }

  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Receiver>> receivers;
};

// An id of 0 and a null name are refused. A name of 200 characters is cut to 127, and the data is
// compared by its given length of 3.
TEST_F(MessagePoolTest, NewMessageCopiesAndRefuses) {
  const GUID guid{1, 2, 3, {4}};
  EXPECT_EQ(CMessagePool::NewMessage(0, L"n", &guid, 0, nullptr), nullptr);
  EXPECT_EQ(CMessagePool::NewMessage(1, nullptr, &guid, 0, nullptr), nullptr);
  const std::wstring longName(200, L'm');
  PoolMessage* m = CMessagePool::NewMessage(7, longName.c_str(), &guid, 3, "abc");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::wstring(m->name), longName.substr(0, 127));
  EXPECT_EQ(m->guid, guid);
  EXPECT_EQ(std::string(static_cast<char*>(m->data), 3), "abc");
  CMessagePool::FreeMessage(m);
  CMessagePool::FreeMessage(nullptr);
}

// Receivers are called in the order of registration until one answers 0. Here b does, so c never
// sees the message, yet SendMessage still returns 1.
TEST_F(MessagePoolTest, SendStopsAtZeroAndCountsDoubleRegistration) {
  CMessagePool pool(nullptr);
  Receiver* first = Make("a");
  Receiver* second = Make("b", 0);
  Receiver* third = Make("c");
  ASSERT_EQ(pool.RegisterReceiver(5, first), 1);
  ASSERT_EQ(pool.RegisterReceiver(5, second), 1);
  ASSERT_EQ(pool.RegisterReceiver(5, third), 1);
  EXPECT_EQ(pool.SendMessage(Message(5, "x")), 1);
  EXPECT_EQ(Log(), (std::vector<std::string>{"a:5:x", "b:5:x"}));

  // Twice registered: twice called, twice unregistered.
  ASSERT_EQ(pool.RegisterReceiver(6, third), 1);
  ASSERT_EQ(pool.RegisterReceiver(6, third), 1);
  // One reference from message 5 and two from the double registration for 6. Two unregistrations
  // bring it back to 1.
  EXPECT_EQ(third->refs, 3u);
  pool.SendMessage(Message(6, "y"));
  // Two entries from the first message plus two from the receiver that is registered twice.
  EXPECT_EQ(Log().size(), 4u);
  EXPECT_EQ(pool.UnregisterReceiver(6, third), 1);
  EXPECT_EQ(pool.UnregisterReceiver(6, third), 1);
  EXPECT_EQ(pool.UnregisterReceiver(6, third), 0);
  EXPECT_EQ(third->refs, 1u);
  // A message without receivers still counts as sent; only the null message gives 0.
  EXPECT_EQ(pool.SendMessage(Message(9, "nobody")), 1);
  EXPECT_EQ(pool.SendMessage(nullptr), 0);
  EXPECT_EQ(pool.PostMessage(nullptr), 0);
  EXPECT_EQ(pool.RegisterReceiver(5, nullptr), 0);
  EXPECT_EQ(pool.RegisterPluginReceiver(5, nullptr), 0);
}

TEST_F(MessagePoolTest, PostsBeforeRunArriveAfterwardsInOrder) {
  CMessagePool pool(nullptr);
  Receiver* r = Make("r");
  ASSERT_EQ(pool.RegisterReceiver(1, r), 1);
  ASSERT_EQ(pool.Start(), 1);
  // Posting is accepted once Start has succeeded, even though nothing is delivered before Run.
  for (const char* data : {"1", "2", "3", "4"}) ASSERT_EQ(pool.PostMessage(Message(1, data)), 1);
  {
    std::unique_lock guard(lock);
    // The wait must time out: an entry within these 20 ms would mean the worker did not hold back
    // for Run.
    EXPECT_FALSE(cv.wait_for(guard, 20ms, [&] { return !log.empty(); }));
  }
  pool.Run();
  ASSERT_TRUE(WaitFor(4));
  EXPECT_EQ(Log(), (std::vector<std::string>{"r:1:1", "r:1:2", "r:1:3", "r:1:4"}));
}

// The receiver changes the registrations for the very message it is handling. The first message
// must still reach only `first`, and the second only `late`.
TEST_F(MessagePoolTest, RegistrationInsideOnMessageCountsFromTheNextMessage) {
  CMessagePool pool(nullptr);
  Receiver* late = Make("late");
  Receiver* first = Make("first");
  first->onMessage = [&] {
    if (pool.RegisterReceiver(3, late) != 1) ADD_FAILURE();
    if (pool.UnregisterReceiver(3, first) != 1) ADD_FAILURE();
  };
  ASSERT_EQ(pool.RegisterReceiver(3, first), 1);
  pool.SendMessage(Message(3, "a"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"first:3:a"}));
  // Without this, a wrongly delivered second message would run the hook again and blur the result.
  first->onMessage = nullptr;
  pool.SendMessage(Message(3, "b"));
  EXPECT_EQ(Log(), (std::vector<std::string>{"first:3:a", "late:3:b"}));
  // The unregistered receiver's reference went back once nothing used it.
  EXPECT_EQ(first->refs, 0u);
}

TEST_F(MessagePoolTest, StopLeavesABusyWorkerAndRefusesRegistration) {
  auto pool = std::make_unique<CMessagePool>(nullptr);
  Receiver* slow = Make("slow");
  std::atomic<bool> release{false};
  std::atomic<bool> inside{false};
  // The hook spins while Receiver::OnMessage holds the fixture's lock, so until `release` is set
  // the test may not call Log() or WaitFor(). That is why it watches the atomic `inside` instead.
  slow->onMessage = [&] {
    inside = true;
    while (!release) std::this_thread::sleep_for(1ms);
  };
  ASSERT_EQ(pool->RegisterReceiver(1, slow), 1);
  ASSERT_EQ(pool->Start(), 1);
  pool->Run();
  pool->PostMessage(Message(1, "x"));
  while (!inside) std::this_thread::sleep_for(1ms);
  // The worker is inside OnMessage, holding the receivers lock: the stop
  // waits its bound and leaves it.
  const auto start = std::chrono::steady_clock::now();
  std::thread stopper([&] { pool->Stop(); });
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(pool->RegisterReceiver(2, slow), 0);
  // The pool object goes while its worker is still in the callback; `release` is set only
  // afterwards, so the worker has to finish without it.
  pool.reset();
  release = true;
  // The worker ends on its own and gives the receiver back.
  for (int i = 0; i < 5000 && slow->refs != 0; ++i) std::this_thread::sleep_for(1ms);
  // Also guards the test's own locals: the hook refers to `release` and `inside` on this stack, so
  // the worker must be done with the receiver before the test returns.
  EXPECT_EQ(slow->refs, 0u);
  // A thread object leaves the list only when a reap finds its thread ended, so the count is
  // polled down to 0.
  for (int i = 0; i < 5000 && novator::ReapEndedWorkers() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(novator::ReapEndedWorkers(), 0u);
}

// ---- Timers ----

class TimerLog final : public ITimerCallback {
 public:
  // Constant answers will do, because the timer service does not count references; the log lives
  // on the test's stack.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  int32_t QueryInterface(const GUID*, void**) override { return BASE_E_NOINTERFACE; }
  void OnTimer(void* userData) override {
    std::lock_guard guard(lock);
    // Keeps userData as a number, which tells timers that share one log apart, together with the
    // time of firing.
    fired.push_back({reinterpret_cast<intptr_t>(userData), std::chrono::steady_clock::now()});
    cv.notify_all();
  }
  void Abort() override {}
  bool WaitFor(size_t n) {
    std::unique_lock guard(lock);
    return cv.wait_for(guard, 10s, [&] { return fired.size() >= n; });
  }
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<intptr_t, std::chrono::steady_clock::time_point>> fired;
};

class TimerServiceTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    periodScale = 0.01;  // a second is 10 ms
    RootedTest::SetUp();
  }
};

// The timer with the longer delay is added first, so the expected order 2, 1 can only come from
// the due times. The worker waits 3 scaled seconds (30 ms), fires timer 2 and leaves the other
// with 5 - 3 = 2 seconds to go. The period of 100 keeps repeats out of the first two entries.
TEST_F(TimerServiceTest, EarlierTimerFiresFirstThenTheOther) {
  TimerLog log;  // outlives the service, as callbacks must
  CTimerService timers;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_NE(timers.AddTimer(100, 5, &log, reinterpret_cast<void*>(1)), nullptr);
  ASSERT_NE(timers.AddTimer(100, 3, &log, reinterpret_cast<void*>(2)), nullptr);
  timers.Run();
  ASSERT_TRUE(log.WaitFor(2));
  // Declared after `timers`, so it is released before the service's destructor waits for a worker
  // that may need this lock in OnTimer.
  std::lock_guard guard(log.lock);
  EXPECT_EQ(log.fired[0].first, 2);
  EXPECT_EQ(log.fired[1].first, 1);
  EXPECT_GE(log.fired[0].second - start, 30ms);
  EXPECT_GE(log.fired[1].second - start, 50ms);
}

TEST_F(TimerServiceTest, PeriodZeroFiresAtMostOnceASecondAndRemoveWorks) {
  TimerLog log;  // outlives the service, as callbacks must
  CTimerService timers;
  // No worker exists yet: the first AddTimer starts it. The signal has to stay set until then.
  timers.Run();
  const auto start = std::chrono::steady_clock::now();
  NovatorTimer timer = timers.AddTimer(0, 0, &log, nullptr);
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(log.WaitFor(4));
  EXPECT_EQ(timers.RemoveTimer(timer), 1);
  EXPECT_EQ(timers.RemoveTimer(timer), 0);
  std::lock_guard guard(log.lock);
  // First at once, then one scaled second apart.
  EXPECT_GE(log.fired[3].second - start, 30ms);
}

TEST_F(TimerServiceTest, NothingFiresBeforeTheStartSignal) {
  TimerLog log;  // outlives the service, as callbacks must
  CTimerService timers;
  // With a first delay of 0 the timer is due immediately, so only the missing start signal holds
  // it back during the 30 ms below, which are three scaled seconds.
  ASSERT_NE(timers.AddTimer(1, 0, &log, nullptr), nullptr);
  {
    std::unique_lock guard(log.lock);
    EXPECT_FALSE(log.cv.wait_for(guard, 30ms, [&] { return !log.fired.empty(); }));
  }
  timers.Run();
  EXPECT_TRUE(log.WaitFor(1));
}

// ---- Plug-in manager ----

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  // A file that does not exist yet gives an empty list, so callers can poll for a log before the
  // plug-in has written it.
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PluginManagerTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    periodScale = 0.1;  // a second is 100 ms
    RootedTest::SetUp();
  }
  // Puts `body` unescaped inside the list element. Each call writes the same plugins.xml under the
  // test's root and so replaces the previous list.
  std::filesystem::path List(const std::string& body) {
    const std::filesystem::path file = root() / "plugins.xml";
    zx::testing::WriteBytes(file, "<?xml version=\"1.0\"?>\n<list>" + body + "</list>\n");
    return file;
  }
  // Waits for a line in the log that starts with `prefix`.
  std::string WaitForLine(const std::filesystem::path& file, const std::string& prefix) {
    for (int i = 0; i < 10000; ++i) {
      for (const std::string& line : ReadLines(file)) {
        if (line.rfind(prefix, 0) == 0) return line;
      }
      std::this_thread::sleep_for(1ms);
    }
    // After a timeout the empty result fails the caller's comparison with a full line.
    return {};
  }
};

// Elements match in either case, but plug-in names are compared exactly, so "a" does not find "A".
// An unreadable interface id does not cost the plug-in its entry, a plug-in without a dll is left
// out, and of two with the same name the later one counts: B gives b2.
TEST_F(PluginManagerTest, ListIsReadByNameCaseAndInterface) {
  CPluginManager manager;
  ASSERT_EQ(manager.Load(List("<Plugin name=\"A\" dll=\"a.dll\"><INTERFACE iid=\"{2C3B8DBF-A8DC-48DC-94CE-7536CD764D3A}\"/>"
                              "<interface iid=\"not an id\"/></Plugin>"
                              "<!-- note --><plugin name=\"NoDll\"/>"
                              "<plugin name=\"B\" dll=\"b1\"/><plugin name=\"B\" dll=\"b2\"/>")
                             .wstring()
                             .c_str()),
            1);
  CPluginEntry* a = manager.FindByName(L"A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(manager.FindById(&IID_IUpdateChecker), a);
  EXPECT_EQ(manager.FindByName(L"a"), nullptr);
  EXPECT_EQ(manager.FindByName(L"NoDll"), nullptr);
  ASSERT_NE(manager.FindByName(L"B"), nullptr);
  EXPECT_EQ(manager.FindByName(L"B")->DllPath(), L"b2");
  EXPECT_EQ(manager.FindByName(nullptr), nullptr);

  // A list that is absent and one that breaks off inside a tag both give 0.
  CPluginManager missing;
  EXPECT_EQ(missing.Load((root() / "none.xml").wstring().c_str()), 0);
  zx::testing::WriteBytes(root() / "bad.xml", "<list><plugin");
  EXPECT_EQ(missing.Load((root() / "bad.xml").wstring().c_str()), 0);
}

TEST_F(PluginManagerTest, MissingExportGivesMinusTwoAndIsFreedOnTheLoaderThread) {
  CPluginManager manager;
  ASSERT_EQ(manager.Load(List("<plugin name=\"Bare\" dll=\"" NOVATOR_BARE_PLUGIN "\"/>"
                              "<plugin name=\"Gone\" dll=\"" + (root() / "libnone.so").string() + "\"/>")
                             .wstring()
                             .c_str()),
            1);
  ASSERT_EQ(manager.StartThread(), 1);
  const std::string loader = std::to_string(manager.LoaderThreadId());
  IPluginFactory* factory = nullptr;
  // A library that cannot be loaded gives -1, while one that loads but lacks the export gives -2
  // below.
  EXPECT_EQ(manager.FindByName(L"Gone")->GetFactory(&factory), -1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(manager.FindByName(L"Bare")->GetFactory(&factory), -2);
  const std::filesystem::path log = root() / "bare-plugin.log";
  // The plug-in logs the thread it is loaded and unloaded on; both lines must carry the loader
  // thread's id, not that of this test.
  EXPECT_EQ(WaitForLine(log, "load "), "load " + loader);
  EXPECT_EQ(WaitForLine(log, "unload "), "unload " + loader);
  // Freed a (scaled) second after the look-up, not before.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

TEST_F(PluginManagerTest, PinnedPluginStaysUntilItsRelease) {
  CPluginManager manager;
  ASSERT_EQ(manager.Load(List("<plugin name=\"Novator\" dll=\"" NOVATOR_TEST_PLUGIN "\"/>").wstring().c_str()), 1);
  ASSERT_EQ(manager.StartThread(), 1);
  const std::string loader = std::to_string(manager.LoaderThreadId());
  IPluginFactory* factory = nullptr;
  ASSERT_EQ(manager.FindByName(L"Novator")->GetFactory(&factory), 0);
  ASSERT_NE(factory, nullptr);
  void* object = nullptr;
  ASSERT_EQ(factory->CreateInstance(&IID_IUpdateChecker, &object), 0);
  // From here only the created object keeps the plug-in loaded.
  factory->Release();
  const std::filesystem::path log = root() / "plugin.log";
  EXPECT_EQ(WaitForLine(log, "load "), "load " + loader);
  // Well past the look-up's own free: still loaded, since the checker lives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // rfind with position 0 gives 0 only when the line begins with the prefix, so this fails on any
  // unload line.
  for (const std::string& line : ReadLines(log)) EXPECT_NE(line.rfind("unload ", 0), 0u) << line;
  // Gives back the last reference, after which the loader thread may unload the library.
  static_cast<IUpdateChecker*>(object)->Release();
  EXPECT_EQ(WaitForLine(log, "unload "), "unload " + loader);
}

// Lower-case digits are accepted. Refused are an id without braces, one with the non-hex digit G,
// and one with an underscore in place of a dash.
TEST(PluginGuidTest, ParsesOnlyTheRegistryForm) {
  GUID id;
  ASSERT_TRUE(ParseGuid(L"{2c3b8dbf-a8dc-48dc-94ce-7536cd764d3a}", &id));
  EXPECT_EQ(id, IID_IUpdateChecker);
  for (const wchar_t* bad : {L"2C3B8DBF-A8DC-48DC-94CE-7536CD764D3A", L"{2C3B8DBF-A8DC-48DC-94CE-7536CD764D3G}",
                             L"{2C3B8DBF_A8DC-48DC-94CE-7536CD764D3A}", L""}) {
    EXPECT_FALSE(ParseGuid(bad, &id)) << bad;
  }
}

}  // namespace
