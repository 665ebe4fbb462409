/*
 * Runs small XML requests against a local HTTP server and checks which callbacks a task gets, in
 * what order and on which thread. Tasks write their callbacks and their own deletion to a shared
 * journal, and the tests wait for journal lines or compare the whole list. A gate in the server
 * holds the first request, so a test can queue more tasks while a worker is known to be busy. Each
 * task starts with one reference owned by the test, which releases it after the hand-over; a
 * "deleted" line therefore shows that the manager or worker has let go as well.
 */
#include "util/Pz4WebXmlCommunicationMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "testing/HttpServer.h"
#include "web/WebTaskQueueThread.h"
#include "web/WinInetPostClient.h"

using zx::testing::LoggedRequest;
using zx::testing::Reply;
using zx::testing::TestHttpServer;

namespace {

// Upper bound for a wait that goes wrong. The waits end as soon as their condition holds, so a
// passing run doesn't spend this time.
constexpr auto kWait = std::chrono::seconds(30);

// What every task of a test reports, in order, with the reporting thread.
class Journal {
 public:
  // Line and thread id are stored under one lock, so the same index in both vectors belongs to the
  // same call.
  void Add(const std::string& line) {
    std::lock_guard lock(mu_);
    lines_.push_back(line);
    threads_.push_back(std::this_thread::get_id());
    cv_.notify_all();
  }
  // Waits until a line equal to `line` is there.
  bool WaitFor(const std::string& line) {
    // The predicate looks through all lines so far, so a line written before the call counts too.
    // A time-out returns false, which the caller has to assert.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  // Returns a copy, because workers may still be adding lines while the test reads.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<std::thread::id> threads_;
};

// A task as the viewer makes one: reference count 1, released by its maker
// after handing it over. Writes "<name> running 1", "<name> result 1 <reply>",
// "<name> running 0" and "<name> deleted" to the journal.
class Task : public IPz4WebTaskCommunication {
 public:
  // The task keeps a bare pointer to the journal, so the journal must outlive the last reference.
  // The tests declare it first for that reason.
  Task(Journal* journal, std::string name, uint16_t port, std::wstring path = L"/svc")
      : journal_(journal), name_(std::move(name)), port_(port), path_(std::move(path)) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = this;
      // A successful query hands out a reference of its own, which the caller has to release; a
      // refused one sets the output to null.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) {
      // Written before the delete because name_ dies with the object. The line carries the thread
      // that dropped the last reference.
      journal_->Add(name_ + " deleted");
      delete this;
    }
    return left;
  }
  std::wstring GetRequestXml() override { return zx::Utf8ToWide("<" + name_ + "/>"); }
  std::wstring GetServer() override { return L"127.0.0.1"; }
  std::wstring GetObjectPath() override { return path_; }
  int GetPort() override { return port_; }
  int IsSecure() override { return 0; }
  void OnResult(int ok, std::wstring reply) override {
    // An empty reply leaves a space at the end of the line, so a failed task reads "t2 result 0 "
    // and the expected texts below need that space.
    journal_->Add(name_ + " result " + std::to_string(ok) + " " + zx::WideToUtf8(reply));
  }
  void OnRunning(int running) override { journal_->Add(name_ + " running " + std::to_string(running)); }

 private:
  // Private, so a task can't live on the stack or be deleted directly; Release is the way to end
  // it.
  virtual ~Task() = default;
  Journal* journal_;
  std::string name_;
  uint16_t port_;
  std::wstring path_;
  // Atomic because the test and a worker may release the same task at the same time.
  std::atomic<uint32_t> refs_{1};
};

// A server whose first request on "/svc" waits until the test opens the
// gate; every request is answered with "re:" and its body.
class GatedServer {
 public:
  GatedServer() {
    server.Route("/svc", [this](const LoggedRequest& request) {
      // exchange returns the old value, so just the first request sees true and waits; later ones
      // pass at once. The wait has a limit, so a gate that stays shut can't hold the server for
      // good.
      if (first_.exchange(false)) gate_.wait_for(kWait);
      return Reply{.body = "re:" + request.body};
    });
  }
  ~GatedServer() { Open(); }
  void Open() {
    // A promise throws when it is set twice, and Open runs both from the test and from the
    // destructor, so the flag lets one call through.
    if (!opened_.exchange(true)) promise_.set_value();
  }
  TestHttpServer server;

 private:
  std::atomic<bool> first_{true}, opened_{false};
  std::promise<void> promise_;
  std::shared_future<void> gate_ = promise_.get_future().share();
};

class WebXmlTest : public zx::testing::RootedTest {
 protected:
  // Connect time-outs stay real; nothing here waits for a period.
  WebXmlTest() { periodScale = 1.0; }
};

// The shared worker keeps one waiting task at most. While t1 is held by the gate, t2 waits; t3
// then takes its place and t2 is refused with result 0.
TEST_F(WebXmlTest, TheSharedWorkerRunsTheFirstAndTheNewestAndRefusesTheOneBetween) {
  Journal journal;
  GatedServer gated;
  CPz4WebXmlCommunicationMgr mgr;
  const uint16_t port = gated.server.port();
  for (const char* name : {"t1", "t2", "t3"}) {
    auto* task = new Task(&journal, name, port);
    // The second argument chooses the worker: 0 is the shared one, 1 a dedicated one.
    mgr.AsynWebXmlCommunication(task, 0);
    task->Release();
    // The first must be running before the others come.
    if (std::string(name) == "t1") {
      // Without this wait t2 could arrive while t1 was still waiting and push it out, and the
      // expected order would no longer hold.
      ASSERT_TRUE(gated.server.waitForRequests(1, kWait));
    }
  }
  gated.Open();
  // The last line of the expected list is awaited first; once it is there the journal is complete
  // and can be compared whole.
  ASSERT_TRUE(journal.WaitFor("t3 deleted"));
  ASSERT_TRUE(journal.WaitFor("t1 deleted"));
  ASSERT_TRUE(journal.WaitFor("t2 deleted"));

  const std::vector<std::string> expected = {
      "t1 running 1", "t1 result 1 re:<t1/>", "t1 running 0",  // t1 stays current until the next runs
      "t2 result 0 ", "t2 deleted",                            // refused: no running calls
      "t1 deleted",   "t3 running 1",         "t3 result 1 re:<t3/>", "t3 running 0", "t3 deleted"};
  EXPECT_EQ(journal.Lines(), expected);
  // Every call came on the worker's one thread.
  const auto threads = journal.Threads();
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }
  // Two requests for three tasks: the refused one never reached the server.
  EXPECT_EQ(gated.server.requests().size(), 2u);
}

// In contrast to the shared worker, this one keeps a queue: t2 and t3 both wait behind the held t1
// and run in the order they were added.
TEST_F(WebXmlTest, ADedicatedWorkerRunsEveryTaskInOrder) {
  Journal journal;
  GatedServer gated;
  auto* worker = new CPz4WebXmlCommunicationThreadImp;
  worker->SetTimeout(20000);
  const uint16_t port = gated.server.port();
  for (const char* name : {"t1", "t2", "t3"}) {
    auto* task = new Task(&journal, name, port);
    worker->Queue(task);
    task->Release();
    if (std::string(name) == "t1") {
      ASSERT_TRUE(gated.server.waitForRequests(1, kWait));
    }
  }
  gated.Open();
  // Waits for the final running call and not for a deletion; the deletions are checked once the
  // worker itself has been released.
  ASSERT_TRUE(journal.WaitFor("t3 running 0"));
  worker->Release();

  std::vector<std::string> results;
  // Picks out the result lines, so the check covers the order of the answers and leaves open where
  // the deletions fall between them.
  for (const auto& line : journal.Lines())
    if (line.find(" result ") != std::string::npos) results.push_back(line);
  EXPECT_EQ(results, (std::vector<std::string>{"t1 result 1 re:<t1/>", "t2 result 1 re:<t2/>", "t3 result 1 re:<t3/>"}));
  for (const char* name : {"t1", "t2", "t3"}) EXPECT_TRUE(journal.WaitFor(std::string(name) + " deleted"));
}

TEST_F(WebXmlTest, DedicatedRequestsThroughTheManagerAllRun) {
  Journal journal;
  TestHttpServer server;
  server.Route("/svc", [](const LoggedRequest& request) { return Reply{.body = "re:" + request.body}; });
  {
    // The inner scope ends the manager before the deletions are checked.
    CPz4WebXmlCommunicationMgr mgr;
    for (const char* name : {"d1", "d2", "d3"}) {
      auto* task = new Task(&journal, name, server.port());
      mgr.AsynWebXmlCommunication(task, 1);
      task->Release();
    }
    // The requests must finish while the manager lives, since a worker released early refuses the
    // tasks still waiting. The order among the three isn't checked.
    for (const char* name : {"d1", "d2", "d3"}) ASSERT_TRUE(journal.WaitFor(std::string(name) + " running 0"));
  }  // UnInit releases the workers and with them the tasks
  for (const char* name : {"d1", "d2", "d3"}) {
    EXPECT_TRUE(journal.WaitFor(std::string(name) + " result 1 re:<" + name + "/>"));
    EXPECT_TRUE(journal.WaitFor(std::string(name) + " deleted"));
  }
}

TEST_F(WebXmlTest, ASynchronousRequestCallsBackOnTheCallersThreadBeforeItReturns) {
  Journal journal;
  TestHttpServer server;
  // The two bytes C3 A9 are "é" in UTF-8. The reply reaches the task as wide text and is turned
  // back for the journal, so a wrong conversion on the way would change them.
  server.Route("/svc", Reply{.body = "<answer>\xC3\xA9</answer>"});
  auto* task = new Task(&journal, "s", server.port());
  CPz4WebXmlCommunicationMgr::Inst().SyncWebXmlCommunication(task, 20000);
  // Read without waiting: the three calls must already be there when the synchronous request
  // returns.
  EXPECT_EQ(journal.Lines(),
            (std::vector<std::string>{"s running 1", "s result 1 <answer>\xC3\xA9</answer>", "s running 0"}));
  for (const auto& id : journal.Threads()) EXPECT_EQ(id, std::this_thread::get_id());
  task->Release();
  EXPECT_EQ(journal.Lines().back(), "s deleted") << "the manager keeps no reference";
  // A null task must be accepted and do nothing.
  CPz4WebXmlCommunicationMgr::Inst().SyncWebXmlCommunication(nullptr, 0);
}

TEST_F(WebXmlTest, AnUnreachableServerGivesZeroAndAnEmptyText) {
  Journal journal;
  uint16_t port;
  {
    // Starting a server and ending it at once yields a port number on which it no longer listens.
    TestHttpServer gone;
    port = gone.port();
  }
  auto* task = new Task(&journal, "u", port);
  CPz4WebXmlCommunicationMgr::Inst().SyncWebXmlCommunication(task, 20000);
  task->Release();
  // A failed connection still counts as a run, so both running calls appear, unlike for a task
  // refused while it waited.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"u running 1", "u result 0 ", "u running 0", "u deleted"}));
}

TEST_F(WebXmlTest, AReplyLongerThanTheLimitIsAFailureNeverACutText) {
  Journal journal;
  TestHttpServer server;
  // One byte over the limit, the smallest reply that has to fail.
  const std::string tooLong(kMaxWebXmlReplyBytes + 1, 'x');
  server.Route("/announced", Reply{.body = tooLong});
  // Without a Content-Length the size isn't known beforehand, so the limit must also take effect
  // while the body is being read.
  server.Route("/unannounced", Reply{.body = tooLong, .contentLength = false});
  auto* sync = new Task(&journal, "s", server.port(), L"/announced");
  CPz4WebXmlCommunicationMgr::Inst().SyncWebXmlCommunication(sync, 20000);
  sync->Release();
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"s running 1", "s result 0 ", "s running 0", "s deleted"}));

  {
    CPz4WebXmlCommunicationMgr mgr;
    auto* async = new Task(&journal, "a", server.port(), L"/unannounced");
    mgr.AsynWebXmlCommunication(async, 1);
    async->Release();
    EXPECT_TRUE(journal.WaitFor("a running 0"));
  }
  EXPECT_TRUE(journal.WaitFor("a deleted"));
  const std::vector<std::string> lines = journal.Lines();
  // Skips the four lines of the synchronous task, which are complete before the second one starts.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"a running 1", "a result 0 ", "a running 0", "a deleted"}));
}

TEST_F(WebXmlTest, AfterUnInitTheSharedWorkerRefusesAtOnce) {
  Journal journal;
  CPz4WebXmlCommunicationMgr mgr;
  mgr.UnInit();
  auto* task = new Task(&journal, "late", 1);
  mgr.AsynWebXmlCommunication(task, 0);
  // Compared without waiting, so the refusal must arrive before the call returns. No running lines
  // appear, because the task never ran.
  EXPECT_EQ(journal.Lines(), (std::vector<std::string>{"late result 0 "}));
  task->Release();
  // The test's own reference is the last one, which shows that a refused task isn't kept.
  EXPECT_EQ(journal.Lines().back(), "late deleted");
  mgr.AsynWebXmlCommunication(nullptr, 0);
}

TEST_F(WebXmlTest, ReleasingABusyWorkerRefusesWhatStillWaits) {
  Journal journal;
  GatedServer gated;
  auto* worker = new CPz4WebXmlCommunicationThreadImp;
  worker->SetTimeout(20000);
  const std::vector<std::string> names = {"w1", "w2", "w3"};
  for (const auto& name : names) {
    auto* task = new Task(&journal, name, gated.server.port());
    worker->Queue(task);
    task->Release();
    if (name == "w1") {
      ASSERT_TRUE(gated.server.waitForRequests(1, kWait));
    }
  }
  // Release runs on its own thread so that the gate can be opened while it is under way; w1 is
  // held in the server until then. Which of the two comes first is left open.
  std::thread releaser([worker] { worker->Release(); });
  gated.Open();
  // After the join no more waiting is done: by the end of Release each task must have had its
  // result and been let go.
  releaser.join();

  // However the stop and the gate raced: one result per task, running
  // calls only for tasks that ran, and every task let go.
  const auto lines = journal.Lines();
  for (const auto& name : names) {
    int results = 0, runs = 0, deletes = 0;
    for (const auto& line : lines) {
      // rfind with position 0 matches only at the start of the line, and the comparison adds 0 or
      // 1 to the count.
      results += line.rfind(name + " result", 0) == 0;
      runs += line == name + " running 1";
      deletes += line == name + " deleted";
    }
    EXPECT_EQ(results, 1) << name;
    EXPECT_EQ(deletes, 1) << name;
    // A task counts as run when the server's echo of its own body came back. It must then have
    // exactly one "running 1" line, and a refused task none.
    const bool ran = std::find(lines.begin(), lines.end(), name + " result 1 re:<" + name + "/>") != lines.end();
    EXPECT_EQ(runs, ran ? 1 : 0) << name;
  }
  // w1 had reached the server before the release began, so it must finish with its reply whichever
  // way the race goes.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "w1 result 1 re:<w1/>"), lines.end());
}

TEST(WebXmlWorkerTest, AnswersOnlyTheUnknownInterface) {
  auto* worker = new CPz4WebXmlCommunicationThreadImp;
  void* object = nullptr;
  EXPECT_EQ(worker->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(object, worker);
  // The query added a reference to the one from creation, so this release leaves 1 and the worker
  // stays usable below.
  EXPECT_EQ(worker->Release(), 1u);
  const IID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(worker->QueryInterface(other, &object), E_NOINTERFACE);
  // object still held the worker from the first query; a refusal must overwrite it with null.
  EXPECT_EQ(object, nullptr);
  // Drops the creator's reference, the last one, so the worker must not be used after this line.
  EXPECT_EQ(worker->Release(), 0u);
}

}  // namespace
