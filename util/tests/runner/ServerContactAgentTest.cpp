// The request runner against loopback servers on ports 80 and 443. Built
// twice: against this library's runner, whose stop waits for a request
// without limit, and (ZX_TEST_BOUNDED_STOP) against the static runner, whose
// stop waits at most a second and does not report the HTTP status.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/NamedEvent.h"
#include "platform/Thread.h"
#include "platform/Text.h"
#include "platform/TlsSettings.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "util/ServerContactAgent.h"

using OrderProducts::EContactProgress;
using zx::testing::LoggedRequest;
using zx::testing::Reply;
using zx::testing::TestHttpServer;
using namespace std::chrono_literals;

namespace {

#if defined(ZX_TEST_BOUNDED_STOP)
constexpr bool kBoundedStop = true;
#else
constexpr bool kBoundedStop = false;
#endif

// One callback as it arrived.
struct Call {
  bool isResult = false;
  int32_t stage = 0;  // progress
  int32_t value = 0;
  intptr_t extra = 0;
  int32_t result = 0;  // result
  bool dataNull = true;
  std::string data{};
  uint32_t size = 0;
  zx::ThreadId thread = 0;
};

// The callbacks of one request. A progress report may be answered with
// "abandon" or held until the test releases it.
class Recorder {
 public:
  static int32_t Progress(EContactProgress stage, int32_t value, intptr_t extra, void* user) {
    auto* self = static_cast<Recorder*>(user);
    self->Add(Call{.stage = stage, .value = value, .extra = extra, .thread = zx::CurrentThreadId()});
    if (stage == self->holdAt && !self->held.exchange(true)) {
      self->entered->Set();
      self->release->Wait();
    }
    return stage == self->abandonAt ? 1 : 0;
  }

  static void Result(int32_t result, char* data, uint32_t size, void* user) {
    auto* self = static_cast<Recorder*>(user);
    Call call{.isResult = true, .result = result, .dataNull = data == nullptr, .size = size,
              .thread = zx::CurrentThreadId()};
    if (data) call.data.assign(data, size);
    self->Add(call);
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::vector<Call> results() {
    std::vector<Call> out;
    for (const Call& c : calls())
      if (c.isResult) out.push_back(c);
    return out;
  }
  bool WaitForResult(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const Call& c : calls_)
        if (c.isResult) return true;
      return false;
    });
  }

  int32_t abandonAt = 0;  // stage whose report answers non-zero
  int32_t holdAt = 0;     // stage whose first report waits for `release`
  std::atomic<bool> held{false};
  std::shared_ptr<zx::Event> entered = zx::CreateEvent(L"", true, false);
  std::shared_ptr<zx::Event> release = zx::CreateEvent(L"", true, false);

 private:
  void Add(const Call& call) {
    std::lock_guard lock(mu_);
    calls_.push_back(call);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// Polls `done` for up to `timeout`.
template <typename F>
bool Eventually(F done, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class RequestRunnerTest : public zx::testing::RootedTest {
 protected:
  // Connections and handshakes keep their real time-outs.
  RequestRunnerTest() { periodScale = 1.0; }
  void SetUp() override {
    RootedTest::SetUp();
    agent.SetPort2(80);
  }
  void TearDown() override {
    agent.StopAllContact();
    RootedTest::TearDown();
  }

  zx::testing::ScopedTestCaTrust trust;

  int Run(Recorder& r, const wchar_t* path, int async = 0,
          ZENHttpClient::EHTTPCallMethod method = ZENHttpClient::eHttpCallGet, const wchar_t* host = L"127.0.0.1") {
    return agent.StartServerContact(nullptr, 0, nullptr, &Recorder::Progress, &r, &Recorder::Result, &r, host, path,
                                    nullptr, async, nullptr, method);
  }

  TestHttpServer plain{TestHttpServer::Options{.port = 80}};
  CServerContactAgent agent;
};

// ---- Starting ----

TEST_F(RequestRunnerTest, MissingOrOverlongHostOrPathIsRefusedWithoutCallbacks) {
  plain.Route("/ok", Reply{.body = "x"});
  const std::wstring host31 = L"127.0.0.1" + std::wstring(22, L'.');  // 31 characters, never sent
  const std::wstring host32 = host31 + L".";
  struct Case {
    const char* name;
    const wchar_t* host;
    const wchar_t* path;
    int want;
  };
  const std::wstring path511 = L"/" + std::wstring(510, L'p'), path512 = path511 + L"p";
  const Case cases[] = {
      {"null host", nullptr, L"/ok", 0},
      {"null path", L"127.0.0.1", nullptr, 0},
      {"host of 32", host32.c_str(), L"/ok", 0},
      {"path of 512", L"127.0.0.1", path512.c_str(), 0},
      {"path of 511", L"127.0.0.1", path511.c_str(), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    CStartSCData* record = nullptr;
    EXPECT_EQ(agent.StartServerContact(nullptr, 0, nullptr, &Recorder::Progress, &r, &Recorder::Result, &r, c.host,
                                       c.path, nullptr, 0, &record, ZENHttpClient::eHttpCallGet),
              c.want);
    if (c.want == 0) {
      EXPECT_TRUE(r.calls().empty());
      EXPECT_EQ(record, nullptr);
    } else {
      EXPECT_NE(record, nullptr);
      ASSERT_EQ(r.results().size(), 1u);
      EXPECT_EQ(r.results()[0].result, -1);  // 404: the path is sent whole
    }
  }
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].target.size(), 511u);
}

// ---- A synchronous run ----

TEST_F(RequestRunnerTest, SynchronousRunReportsEverythingBeforeItReturns) {
  plain.Route("/reply", Reply{.body = std::string(10000, 'r') + "end"});
  Recorder r;
  ASSERT_EQ(Run(r, L"/reply?a=1"), 1);

  // Everything has arrived, on this thread, in order.
  const std::vector<Call> calls = r.calls();
  ASSERT_GE(calls.size(), 4u);
  for (const Call& c : calls) EXPECT_EQ(c.thread, zx::CurrentThreadId());
  EXPECT_EQ(calls.front().stage, OrderProducts::eContactStart);
  const Call& result = calls.back();
  ASSERT_TRUE(result.isResult);
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.size, 10003u);
  EXPECT_EQ(result.data, std::string(10000, 'r') + "end");
  const Call& finish = calls[calls.size() - 2];
  EXPECT_EQ(finish.stage, OrderProducts::eContactFinish);
  EXPECT_EQ(finish.value, 100);
  EXPECT_EQ(finish.extra, 0);
  const Call& done = calls[calls.size() - 3];
  EXPECT_EQ(done.stage, OrderProducts::eContactTransfer);
  EXPECT_EQ(done.value, 99);

  bool sawStatus = false;
  for (const Call& c : calls) {
    EXPECT_NE(c.stage, 4);
    if (c.stage == OrderProducts::eContactOther && c.value == 200) sawStatus = true;
    if (!c.isResult && c.stage != OrderProducts::eContactFinish) {
      EXPECT_EQ(c.extra, 0);  // a reply into memory
    }
  }
  EXPECT_EQ(sawStatus, !kBoundedStop);
  ASSERT_EQ(plain.requests().size(), 1u);
  EXPECT_EQ(plain.requests()[0].method, "GET");
  EXPECT_EQ(plain.requests()[0].target, "/reply?a=1");
}

TEST_F(RequestRunnerTest, PortFourFortyThreeIsHttpsAndAnyOtherPlainHttpOnEighty) {
  TestHttpServer secure(TestHttpServer::Options{.tls = true, .port = 443});
  secure.Route("/which", Reply{.body = "tls"});
  plain.Route("/which", Reply{.body = "plain"});
  struct Case {
    uint32_t port;
    const wchar_t* host;
    const char* want;
  } cases[] = {{443, L"localhost", "tls"}, {80, L"127.0.0.1", "plain"}, {0, L"127.0.0.1", "plain"},
               {8443, L"127.0.0.1", "plain"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    agent.SetPort2(c.port);
    Recorder r;
    ASSERT_EQ(Run(r, L"/which", 0, ZENHttpClient::eHttpCallGet, c.host), 1);
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(r.results()[0].result, 0);
    EXPECT_EQ(r.results()[0].data, c.want);
  }
  EXPECT_EQ(secure.requests().size(), 1u);
  EXPECT_EQ(plain.requests().size(), 3u);
}

TEST_F(RequestRunnerTest, MemoryBodyWinsOverTheFileAndAnEmptyOneIsNotSent) {
  plain.Route("/post", Reply{.body = "ok"});
  const std::filesystem::path file = File("body.txt");
  zx::testing::WriteBytes(file, "from the file");
  const std::wstring filePath = zx::FromPath(file);
  char memory[] = "from memory";
  struct Case {
    const char* name;
    char* body;
    uint32_t length;
    const wchar_t* bodyFile;
    const char* sent;
  } cases[] = {
      {"memory", memory, 11, nullptr, "from memory"},
      {"memory and file", memory, 11, filePath.c_str(), "from memory"},
      {"empty memory and file", memory, 0, filePath.c_str(), "from the file"},
      {"null memory and file", nullptr, 5, filePath.c_str(), "from the file"},
      {"empty memory alone", memory, 0, nullptr, ""},
      {"nothing", nullptr, 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plain.clearLog();
    Recorder r;
    ASSERT_EQ(agent.StartServerContact(c.body, c.length, c.bodyFile, nullptr, nullptr, &Recorder::Result, &r,
                                       L"127.0.0.1", L"/post", nullptr, 0, nullptr, ZENHttpClient::eHttpCallPost),
              1);
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(r.results()[0].result, 0);
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_EQ(plain.requests()[0].method, "POST");
    EXPECT_EQ(plain.requests()[0].body, c.sent);
  }
  // The body was copied: the caller's buffer may change at once.
  EXPECT_STREQ(memory, "from memory");
}

// A request on the caller's thread reads the caller's bytes in place, a
// worker's request a copy: both send the same request, byte for byte, also
// when the body takes many reads.
TEST_F(RequestRunnerTest, MemoryBodySentInPlaceOrFromACopyIsTheSameRequest) {
  plain.Route("/post", Reply{.body = "ok"});
  struct Case {
    const char* name;
    size_t length;
  } cases[] = {{"short", 11}, {"one read and a byte", 4097}, {"a block", 100000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) expected[i] = char(i * 7 + i / 251);
    std::string heads[2];
    for (int async : {0, 1}) {
      SCOPED_TRACE(async);
      plain.clearLog();
      auto buffer = std::make_unique<char[]>(c.length);
      std::memcpy(buffer.get(), expected.data(), c.length);
      Recorder r;
      ASSERT_EQ(agent.StartServerContact(buffer.get(), uint32_t(c.length), nullptr, nullptr, nullptr,
                                         &Recorder::Result, &r, L"127.0.0.1", L"/post", nullptr, async, nullptr,
                                         ZENHttpClient::eHttpCallPost),
                1);
      // A worker's request must not need the caller's buffer once started.
      if (async) buffer.reset();
      ASSERT_TRUE(r.WaitForResult(20s));
      EXPECT_EQ(r.results()[0].result, 0);
      ASSERT_EQ(plain.requests().size(), 1u);
      EXPECT_EQ(plain.requests()[0].body, expected);
      heads[async] = plain.requests()[0].rawHead;
    }
    EXPECT_EQ(heads[0], heads[1]);
  }
}

TEST_F(RequestRunnerTest, ReplyIntoAFileReportsNoBytes) {
  plain.Route("/file", Reply{.body = "saved content"});
  const std::wstring target = zx::FromPath(File("out/reply.bin"));
  Recorder r;
  ASSERT_EQ(agent.StartServerContact(nullptr, 0, nullptr, &Recorder::Progress, &r, &Recorder::Result, &r,
                                     L"127.0.0.1", L"/file", target.c_str(), 0, nullptr, ZENHttpClient::eHttpCallGet),
            1);
  const std::vector<Call> calls = r.calls();
  ASSERT_FALSE(calls.empty());
  ASSERT_TRUE(calls.back().isResult);
  EXPECT_EQ(calls.back().result, 0);
  EXPECT_TRUE(calls.back().dataNull);
  EXPECT_EQ(calls.back().size, 0u);
  EXPECT_EQ(zx::testing::ReadBytes(zx::ToPath(target)), "saved content");
  // Reports through the filter carry the destination path (a copy of it).
  for (const Call& c : calls) {
    if (c.isResult || c.stage == OrderProducts::eContactFinish) continue;
    ASSERT_NE(c.extra, 0);
  }
}

// ---- Failures and cancels ----

TEST_F(RequestRunnerTest, AbandonedOrFailedRequestsReportMinusOneAlone) {
  plain.Route("/ok", Reply{.body = "ok"});
  plain.Route("/missing", Reply{.status = 404, .body = "no"});
  struct Case {
    const char* name;
    const wchar_t* path;
    int32_t abandonAt;
    size_t serverSees;
  } cases[] = {
      {"abandoned at the start", L"/ok", OrderProducts::eContactStart, 0},
      {"abandoned while transferring", L"/ok", OrderProducts::eContactTransfer, 1},
      {"not found", L"/missing", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plain.clearLog();
    Recorder r;
    r.abandonAt = c.abandonAt;
    ASSERT_EQ(Run(r, c.path), 1);
    const std::vector<Call> calls = r.calls();
    ASSERT_FALSE(calls.empty());
    for (const Call& call : calls) EXPECT_NE(call.stage, OrderProducts::eContactFinish);
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(r.results()[0].result, -1);
    EXPECT_TRUE(r.results()[0].dataNull);
    EXPECT_EQ(r.results()[0].size, 0u);
    EXPECT_TRUE(calls.back().isResult);
    // An aborted exchange may be logged late: count by path.
    size_t seen = 0;
    for (const LoggedRequest& q : plain.requests()) seen += zx::Utf8ToWide(q.path()) == c.path ? 1 : 0;
    EXPECT_LE(seen, c.serverSees);
  }
}

// ---- Asynchronous runs and stops ----

TEST_F(RequestRunnerTest, AsynchronousRunReturnsAtOnceAndReportsOnItsWorker) {
  auto answer = zx::CreateEvent(L"", true, false);
  plain.Route("/slow", [answer](const LoggedRequest&) {
    answer->Wait(20000);
    return Reply{.body = "late"};
  });
  Recorder r;
  CStartSCData* record = nullptr;
  ASSERT_EQ(agent.StartServerContact(nullptr, 0, nullptr, &Recorder::Progress, &r, &Recorder::Result, &r,
                                     L"127.0.0.1", L"/slow", nullptr, 1, &record, ZENHttpClient::eHttpCallGet),
            1);
  EXPECT_NE(record, nullptr);
  EXPECT_TRUE(r.results().empty());
  answer->Set();
  ASSERT_TRUE(r.WaitForResult(20s));
  const Call result = r.results()[0];
  EXPECT_EQ(result.result, 0);
  EXPECT_EQ(result.data, "late");
  EXPECT_NE(result.thread, zx::CurrentThreadId());
}

TEST_F(RequestRunnerTest, StopAllContactWithNothingRunningReturnsOne) {
  EXPECT_EQ(agent.StopAllContact(), 1);
  EXPECT_EQ(agent.StopAllContact(), 1);
}

TEST_F(RequestRunnerTest, StopAllContactEndsSlowRequestsAtOnceAndNothingFollows) {
  // Replies that would take a minute; the stop aborts the blocking receive.
  plain.Route("/slow", Reply{.delay = 60s});
  std::vector<std::unique_ptr<Recorder>> r;
  for (int i = 0; i < 3; ++i) {
    r.push_back(std::make_unique<Recorder>());
    ASSERT_EQ(Run(*r.back(), L"/slow", 1), 1);
  }
  ASSERT_TRUE(plain.waitForRequests(3, 20s));

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(agent.StopAllContact(), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  // About a second each at the very most; in practice milliseconds.
  EXPECT_LT(took, 3s);

  // Every worker has ended, after reporting -1, before the stop returned:
  // the recorders go now, and a late callback would touch freed memory.
  for (auto& one : r) {
    const auto results = one->results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].result, -1);
    EXPECT_TRUE(one->calls().back().isResult);
    one.reset();
  }
}

TEST_F(RequestRunnerTest, StopOfARequestHeldInItsCallback) {
  plain.Route("/ok", Reply{.body = "ok"});
  // A stop's bound of a second, shortened.
  zx::SetPeriodScale(0.05);
  Recorder r;
  r.holdAt = OrderProducts::eContactStart;
  ASSERT_EQ(Run(r, L"/ok", 1), 1);
  ASSERT_EQ(r.entered->Wait(20000), zx::WAIT_OBJECT_0);

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    agent.StopAllContact();
    stopped = true;
  });
  if (kBoundedStop) {
    // Given up after the bound; the request ends on its own and says nothing more.
    ASSERT_TRUE(Eventually([&] { return stopped.load(); }));
    const size_t seen = r.calls().size();
    r.release->Set();
    EXPECT_TRUE(CServerContactAgent::WaitForGivenUpRequests(10000));
    stopper.join();
    EXPECT_EQ(r.calls().size(), seen);
    EXPECT_TRUE(r.results().empty());
  } else {
    // Waits for the callback, whatever it takes; the request then reports -1.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(stopped.load());
    r.release->Set();
    stopper.join();
    ASSERT_EQ(r.results().size(), 1u);
    EXPECT_EQ(r.results()[0].result, -1);
  }
  // Nothing of the request is left running to call into `r`.
  EXPECT_TRUE(CServerContactAgent::WaitForGivenUpRequests(10000));
}

// A result callback that stops its own agent neither waits for itself nor
// frees what it still runs in.
TEST_F(RequestRunnerTest, StopFromInsideACallbackOfTheSameAgent) {
  plain.Route("/ok", Reply{.body = "ok"});
  struct Ctx {
    CServerContactAgent* agent;
    std::atomic<int> results{0};
  } ctx{&agent};
  auto onResult = [](int32_t, char*, uint32_t, void* user) {
    auto* c = static_cast<Ctx*>(user);
    c->agent->StopAllContact();
    c->results++;
  };
  for (int async : {0, 1}) {
    SCOPED_TRACE(async);
    ctx.results = 0;
    ASSERT_EQ(agent.StartServerContact(nullptr, 0, nullptr, nullptr, nullptr, onResult, &ctx, L"127.0.0.1", L"/ok",
                                       nullptr, async, nullptr, ZENHttpClient::eHttpCallGet),
              1);
    EXPECT_TRUE(Eventually([&] { return ctx.results.load() == 1; }));
  }
  agent.StopAllContact();
  // The run that stopped itself still ends, and frees its record, by itself.
  EXPECT_TRUE(CServerContactAgent::WaitForGivenUpRequests(10000));
}

}  // namespace
