// One order from "submited" to "completed" against the print-service
// simulator: the exchanges in order, packing, the block rule and the history
// file's changes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/AppConfig.h"
#include "onlineprint/Network.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "tests/UploadTestSupport.h"

namespace upload_test {
namespace {

using Sim = zx::testing::PrintServiceSim;

// Runs whole uploads through the application object against the simulator and judges them by the
// requests logged, the bytes the simulator holds and the history file afterwards. A test writes
// files and orders, sets faults on the simulator or the packing script, and calls RunUploads,
// which returns true once a run with an order has ended, even if that order failed. The simulator,
// script and application belong to the fixture, so a test with several runs clears the log or
// builds a new application between them. Tests that need an upload to give up hold the network
// state at offline.
class OrderUploadTest : public UploadFixture {
 protected:
  // O1: resource 11 a project packed into 250,000 bytes, resource 12 an
  // existing 40,000-byte picture marked for deletion... (flag on 11 only).
  void WriteO1() {
    // The project's own content is tiny; the 250,000 bytes come from packing it into
    // work/book.jpg. The photo is already a picture and is sent as it is.
    zx::testing::WriteBytes(File("work/book.cftz"), "project");
    zx::testing::WriteBytes(File("work/photo.jpg"), PackageBytes(40000, 5));
    Order o{.id = "O1"};
    o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/book.cftz").string(), .flag = 1},
                                               Resource{.id = 12, .path = File("work/photo.jpg").string()}}}};
    WriteHistory({o});
  }
  // Bundle 1 and random R1 are fixed, so this fits O1 only. The total is the size of the file
  // sent: for resource 11 the package, not the project.
  static std::string Q(int image, int total) {
    return "orderid=O1&imageid=" + std::to_string(image) + "&bundleid=1&randomnum=R1&totalbytes=" +
           std::to_string(total);
  }
};

TEST_F(OrderUploadTest, AnOrderGoesThroughTheFiveExchanges) {
  WriteO1();
  ASSERT_TRUE(RunUploads());
  const std::string up = Sim::kUploadPath, size = Sim::kFileSizePath;
  // A size request precedes each block and follows the last one. 250,000 bytes go as 100,000 +
  // 100,000 + 50,000, and only blocks after the first carry UploadType=1. The photo fits in one
  // block, whose PackageSize is then its own 40,000 bytes.
  const std::vector<std::string> expected = {
      std::string(Sim::kCanUploadPath) + "?id=O1",
      Sim::kOrderStatusPath,
      size + "?" + Q(11, 250000),
      up + "?" + Q(11, 250000) + "&PackageSize=100000",
      size + "?" + Q(11, 250000),
      up + "?" + Q(11, 250000) + "&UploadType=1&PackageSize=100000",
      size + "?" + Q(11, 250000),
      up + "?" + Q(11, 250000) + "&UploadType=1&PackageSize=50000",
      size + "?" + Q(11, 250000),
      size + "?" + Q(12, 40000),
      up + "?" + Q(12, 40000) + "&PackageSize=40000",
      size + "?" + Q(12, 40000),
      Sim::kCompletePath,
  };
  // Comparing the whole list fixes the order and also rules out extra requests.
  EXPECT_EQ(Requests(), expected);
  // The status request names the order, its transaction and the language.
  for (const auto& ex : sim->exchanges()) {
    if (ex.path == Sim::kOrderStatusPath && ex.request.find("version=\"2.0\"") != std::string::npos) {
      EXPECT_NE(ex.request.find("orderid=\"O1\""), std::string::npos);
      EXPECT_NE(ex.request.find("transactionid=\"T1\""), std::string::npos);
      EXPECT_NE(ex.request.find("language=\"en\""), std::string::npos);
    }
    if (ex.path == Sim::kCompletePath) {
      EXPECT_NE(ex.request.find("<orderid>O1</orderid>"), std::string::npos);
      EXPECT_NE(ex.request.find("<transactionid>T1</transactionid>"), std::string::npos);
    }
  }
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch.
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
  EXPECT_TRUE(sim->Held("O1", 12, 1) == PackageBytes(40000, 5));
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_FALSE(HasBundles("O1"));
  EXPECT_FALSE(fs::exists(File("work/book.jpg")));  // flag 1: the package goes
  EXPECT_TRUE(fs::exists(File("work/photo.jpg")));
  // The flag was on the project's resource, but by then its path named the package, so the project
  // survives.
  EXPECT_TRUE(fs::exists(File("work/book.cftz")));
  // 250,000 + 40,000: no byte was stored twice.
  EXPECT_EQ(sim->UploadStats().bytesStored, 290000u);
  EXPECT_TRUE(HasTrace(L"COPHistClientMgr::Refresh return TRUE"));
}

TEST_F(OrderUploadTest, ThePackageIsTheResourcesPathBeforeItsFirstBlock) {
  WriteO1();
  std::string pathAtFirstBlock;
  // Read the history when the first block of resource 11 arrives.
  std::thread watcher;
  std::atomic<bool> done{false};
  // RunUploads returns only after the run, when completion has already removed the bundles, so the
  // path has to be read from another thread meanwhile.
  watcher = std::thread([&] {
    while (!done) {
      // The empty check keeps the first value read, so later blocks cannot overwrite it.
      for (const auto& ex : sim->exchanges())
        if (ex.path == Sim::kUploadPath && pathAtFirstBlock.empty()) pathAtFirstBlock = ResourceAttr("O1", 11, "path");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(RunUploads());
  done = true;
  // Only the watcher writes the string, and the join makes it readable here without a lock.
  watcher.join();
  EXPECT_EQ(pathAtFirstBlock, File("work/book.jpg").string());
}

TEST_F(OrderUploadTest, NoOrderMeansNothingToDo) {
  // No history was written, so the run ends before contacting the server at all.
  ASSERT_FALSE(RunUploads());
  EXPECT_TRUE(HasTrace(L"COPHistClientMgr::Refresh no order found return FALSE"));
  EXPECT_TRUE(sim->exchanges().empty());
}

TEST_F(OrderUploadTest, HeldPrefixResumesWithALaterBlock) {
  WriteO1();
  Script().packageSize = 250000;
  // With 100,000 of 250,000 bytes held, 150,000 remain: one block of 100,000 and one of 50,000,
  // both marked as later blocks. The photo is held whole with the right content and needs none.
  sim->SetHeld("O1", 11, 1, PackageBytes(250000, 11).substr(0, 100000));
  sim->SetHeld("O1", 12, 1, PackageBytes(40000, 5));
  ASSERT_TRUE(RunUploads());
  std::vector<std::string> blocks;
  // rfind with position 0 tests whether the request starts with the upload path.
  for (const auto& r : Requests())
    if (r.rfind(Sim::kUploadPath, 0) == 0) blocks.push_back(r);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_NE(blocks[0].find("imageid=11"), std::string::npos);
  EXPECT_NE(blocks[0].find("UploadType=1&PackageSize=100000"), std::string::npos);
  EXPECT_NE(blocks[1].find("UploadType=1&PackageSize=50000"), std::string::npos);
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, AWholeFileWithAnotherDigestStartsAgain) {
  WriteO1();
  // The held file has the right length but other content, so the size alone would call it
  // finished; only the digest reveals the difference.
  sim->SetHeld("O1", 11, 1, PackageBytes(250000, 99));
  ASSERT_TRUE(RunUploads());
  const auto stats = sim->UploadStats();
  EXPECT_EQ(stats.firstBlocks, 2);  // 11 again from byte 0, and 12
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, FailedBlocksAndADroppedAnswerStoreNothingTwice) {
  WriteO1();
  // The numbers count upload requests. Request 1 fails, 2 is stored but its answer is lost, 3 and
  // 4 fail, 5 is stored with its answer cut, 6 brings the last 50,000 bytes and 7 the photo. After
  // a lost answer the size request shows the block as held, so it is not sent again.
  sim->SetUploadKnobs({.failBlocks = {1, 3, 4}, .dropAfterStoring = {2}, .cutAfterStoring = {5}});
  ASSERT_TRUE(RunUploads());
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
  EXPECT_TRUE(sim->Held("O1", 12, 1) == PackageBytes(40000, 5));
  EXPECT_EQ(sim->UploadStats().bytesStored, 290000u);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, TenFailuresInARowEndTheTransfer) {
  struct Case {
    const char* name;
    zx::testing::SimUploadKnobs knobs;
    int status;
  } cases[] = {
      {"500", {}, 500},
      {"other answer", {.otherAnswer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, 0},
  };
  // The second row lists twelve bad answers, more than the ten allowed, so it is the client's own
  // limit that ends the transfer.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The log and statistics outlive a pass; without clearing them the second row would count the
    // first row's blocks too.
    sim->clearLog();
    sim->ResetUploadStats();
    // Puts the order back to its starting state, since the previous pass changed its path and
    // state.
    WriteO1();
    sim->SetUploadKnobs(k.knobs);
    if (k.status) sim->SetKnobs(Sim::kUploadPath, {.status = k.status});
    ScopedNetworkState offline(false);
    app = std::make_unique<COPHistApp>();
    ASSERT_TRUE(RunUploads());
    sim->ClearKnobs();
    int blocks = 0, completions = 0;
    for (const auto& ex : sim->exchanges()) {
      blocks += ex.path == Sim::kUploadPath;
      completions += ex.path == Sim::kCompletePath;
    }
    // All ten belong to resource 11. Once it gives up, the photo is not tried and the order is not
    // reported complete.
    EXPECT_EQ(blocks, 10);
    EXPECT_EQ(completions, 0);
    // Offline for the whole give-up time: the next logon resumes.
    const std::string entry = zx::testing::ReadBytes(zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop");
    EXPECT_NE(entry.find(" -upload\n"), std::string::npos);
    EXPECT_TRUE(HasTrace(L"time out to quit the circle"));
    // Removed so that the next row cannot pass on an entry left by this one.
    fs::remove(zx::KnownFolder(zx::Folder::Autostart) / "CRF_Upload.desktop");
  }
}

TEST_F(OrderUploadTest, ADigestThatNeverMatchesFailsTheOrderAndTheNextOneUploads) {
  WriteO1();
  zx::testing::WriteBytes(File("work/other.jpg"), PackageBytes(40000, 7));
  Order o1{.id = "O1"};
  o1.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/book.cftz").string()}}}};
  Order o2{.id = "O2", .transaction = "T2"};
  o2.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 21, .path = File("work/other.jpg").string()}}}};
  // Replaces the history WriteO1 wrote; only its files are still used. O1 now has the project
  // alone, which makes its blocks easy to count.
  WriteHistory({o1, o2});
  sim->SetUploadKnobs({.wrongDigest = {"O1"}});
  // Offline, the failed order is not retried within the run.
  ScopedNetworkState offline(false);
  ASSERT_TRUE(RunUploads());
  int wholeFiles = 0, laterBlocks = 0, completions = 0;
  for (const auto& ex : sim->exchanges()) {
    // The "&" ends the id, so a longer id starting with O1 would not match.
    if (ex.path == Sim::kUploadPath && ex.query.find("orderid=O1&") != std::string::npos) {
      wholeFiles += ex.query.find("UploadType=1") == std::string::npos;
      laterBlocks += ex.query.find("UploadType=1") != std::string::npos;
    }
    completions += ex.path == Sim::kCompletePath;
  }
  // Every whole file is a failure that the blocks after it do not clear.
  EXPECT_EQ(wholeFiles, 10);
  EXPECT_EQ(laterBlocks, 20);
  // Counted over both orders, so the single completion is O2's.
  EXPECT_EQ(completions, 1);
  EXPECT_NE(OrderAttr("O1", "state"), "completed");
  EXPECT_EQ(OrderAttr("O2", "state"), "completed");
  EXPECT_TRUE(sim->Held("O2", 21, 1) == PackageBytes(40000, 7));
}

TEST_F(OrderUploadTest, AnUploadedResourceIsNotAskedForAgainAfterARestart) {
  WriteO1();
  // Resource 11 takes blocks 1 to 3; every block of resource 12 fails.
  sim->SetUploadKnobs({.failBlocks = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13}});
  {
    ScopedNetworkState offline(false);
    ASSERT_TRUE(RunUploads());
  }
  EXPECT_EQ(ResourceAttr("O1", 11, "state"), "uploaded");
  EXPECT_EQ(ResourceAttr("O1", 12, "state"), "<none>");
  EXPECT_EQ(OrderAttr("O1", "state"), "uploading");

  sim->SetUploadKnobs({});
  sim->clearLog();
  // A new application stands for the restart, so what was uploaded can only be known from the
  // history file.
  app = std::make_unique<COPHistApp>();
  ASSERT_TRUE(RunUploads());
  for (const auto& r : Requests()) EXPECT_EQ(r.find("imageid=11&"), std::string::npos) << r;
  // Counts both runs: the project was packed in the first and not again.
  EXPECT_EQ(Script().packs, 1);
  EXPECT_TRUE(sim->Held("O1", 12, 1) == PackageBytes(40000, 5));
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, AnUploaderThatThrewIsStartedAgainByTheNextRefresh) {
  WriteO1();
  std::atomic<bool> thrown{false};
  Script().onPack = [&](const std::wstring&) {
    // exchange returns the old value, so only the first packing throws and the second run gets
    // through.
    if (!thrown.exchange(true)) throw std::runtime_error("packing broke");
  };
  // Refresh is called directly because the test has to watch the thread end before it starts the
  // next run.
  ASSERT_EQ(app->Manager().Refresh(reinterpret_cast<zx::Hwnd>(1)), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (app->Manager().Uploader().Running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(thrown);
  // Tells a thread that ended from a wait that merely ran out of time.
  ASSERT_FALSE(app->Manager().Uploader().Running());
  // The next refresh runs the order on a new thread.
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_TRUE(sim->Held("O1", 11, 1) == PackageBytes(250000, 11));
}

// The session-end idle check runs on the user-interface thread while the
// uploader thread refreshes the history and sets the orders' states; run
// under ThreadSanitizer this shows whether the two share them unguarded.
TEST_F(OrderUploadTest, TheIdleCheckDuringAnUploadSharesNothingUnguarded) {
  WriteO1();
  // O1 needs four blocks, so the delay keeps the upload going long enough for the 1 ms timer to
  // fire many times.
  sim->SetUploadKnobs({.blockDelay = std::chrono::milliseconds(20)});
  int checks = 0, idle = 0;
  const uintptr_t poll = zx::SetTimer(nullptr, 0, 1, [&](zx::Hwnd, uint32_t, uintptr_t, uint32_t) {
    // Before the thread starts and after it ends, being idle is correct, so those ticks are not
    // counted.
    if (!app->Manager().Uploader().Running()) return;
    ++checks;
    idle += app->Manager().IsIdle();
  });
  ASSERT_TRUE(RunUploads());
  zx::KillTimer(nullptr, poll);
  // The strict comparison also fails if no check ran at all, since 0 is not less than 0.
  EXPECT_LT(idle, checks);  // not idle while the order uploaded
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, ExpiredOnABlockEndsWithoutRetry) {
  WriteO1();
  sim->SetKnobs(Sim::kUploadPath, {.errorCode = 10044});
  ASSERT_TRUE(RunUploads());
  int blocks = 0;
  for (const auto& ex : sim->exchanges()) blocks += ex.path == Sim::kUploadPath;
  // One block instead of the ten tries other failures get. The state written is one from which
  // ReadOrderResources reads nothing.
  EXPECT_EQ(blocks, 1);
  EXPECT_EQ(OrderAttr("O1", "state"), "Unload Expired");
}

// Expired (10044) or not accepted (10021): the order fails for good.
class RefusedCompletionTest : public OrderUploadTest, public ::testing::WithParamInterface<int> {};

TEST_P(RefusedCompletionTest, FailsTheOrderForGoodWithoutAQuestion) {
  WriteO1();
  sim->SetKnobs(Sim::kCompletePath, {.errorCode = GetParam()});
  std::vector<int32_t> asked;
  // Records any question and answers 2, so an unexpected one shows up in the list below instead of
  // blocking the run.
  app->SetAskUser([&](int32_t code) {
    asked.push_back(code);
    return 2;
  });
  // Online, a failed upload could be retried, so the single completion request shows that this
  // refusal is final.
  ScopedNetworkState online(true);
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(OrderAttr("O1", "state"), "failed");
  // Unlike a completed order, a failed one keeps its bundles.
  EXPECT_TRUE(HasBundles("O1"));
  EXPECT_TRUE(asked.empty());  // no question about pictures
  int completions = 0;
  for (const auto& ex : sim->exchanges()) completions += ex.path == Sim::kCompletePath;
  EXPECT_EQ(completions, 1);
}

INSTANTIATE_TEST_SUITE_P(Codes, RefusedCompletionTest, ::testing::Values(10044, 10021));

TEST_F(OrderUploadTest, AFailedCompletionIsAFailedUploadRetriedUntilItCompletes) {
  WriteO1();
  const double scale = zx::PeriodScale();
  // Changes a setting that outlives the test. The old value is put back before the first ASSERT,
  // which is why the result of the run is kept in a variable first.
  zx::SetPeriodScale(0.001);
  ScopedNetworkState online(true);
  std::vector<int32_t> asked;
  app->SetAskUser([&](int32_t code) {
    asked.push_back(code);
    return 2;
  });
  // A server fault, then the connection drops, then it is answered.
  sim->SetKnobs(Sim::kCompletePath, {.status = 503});
  std::atomic<bool> done{false};
  // Changes the fault while the run goes on: the first completion request gets the 503, the second
  // a cut connection, and the third is answered. The done flag lets the thread end even if the run
  // stops early.
  std::thread network([&] {
    const auto completions = [&] {
      int n = 0;
      for (const auto& ex : sim->exchanges()) n += ex.path == Sim::kCompletePath;
      return n;
    };
    while (!done && completions() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim->SetKnobs(Sim::kCompletePath, {.cutAfter = 0});
    while (!done && completions() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sim->ClearKnobs();
  });
  const bool ran = RunUploads();
  done = true;
  network.join();
  zx::SetPeriodScale(scale);
  ASSERT_TRUE(ran);
  EXPECT_TRUE(asked.empty());  // never the lost-files question
  int completions = 0, blocks = 0;
  for (const auto& ex : sim->exchanges()) {
    completions += ex.path == Sim::kCompletePath;
    blocks += ex.path == Sim::kUploadPath;
  }
  // Two failed attempts and the one that succeeded.
  EXPECT_EQ(completions, 3);
  EXPECT_EQ(blocks, 4);  // the retries found everything held: no block again
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
  EXPECT_TRUE(HasTrace(L"Some order has been set failed"));
}

TEST_F(OrderUploadTest, CanUploadZeroSendsNothingElse) {
  WriteO1();
  sim->SetUploadKnobs({.canUpload = 0});
  ASSERT_TRUE(RunUploads());
  const auto requests = Requests();
  // The refusal comes before the order status request, so not even that is sent. RunUploads still
  // returns true because there was an order to handle.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], std::string(Sim::kCanUploadPath) + "?id=O1");
}

TEST_F(OrderUploadTest, OversizedBlocksAreRefusedBeforeAnyBlock) {
  WriteO1();
  // Both files are far smaller than this, so it is the setting that gets refused and not the size
  // of an actual block.
  AppSettings().blockSize = 1000001;
  ASSERT_TRUE(RunUploads());
  for (const auto& ex : sim->exchanges()) EXPECT_NE(ex.path, Sim::kUploadPath);
  EXPECT_NE(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, SmallFilesReportWithoutDividingByZero) {
  // A hundredth of ten bytes is 0 in whole numbers, which is what a progress step must not divide
  // by. The path is already a .jpg, so nothing is packed.
  zx::testing::WriteBytes(File("work/tiny.jpg"), "0123456789");
  Order o{.id = "O1"};
  o.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11, .path = File("work/tiny.jpg").string()}}}};
  WriteHistory({o});
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(sim->Held("O1", 11, 1), "0123456789");
  EXPECT_EQ(OrderAttr("O1", "state"), "completed");
}

TEST_F(OrderUploadTest, AResourceWithoutPathSkipsThatOrderOnly) {
  zx::testing::WriteBytes(File("work/photo.jpg"), PackageBytes(40000, 5));
  Order bad{.id = "O1"};
  bad.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 11}}}};
  Order good{.id = "O2", .transaction = "T2"};
  good.bundles = {Bundle{.id = 1, .resources = {Resource{.id = 21, .path = File("work/photo.jpg").string()}}}};
  // The bad order comes first, so O2 completing shows that the run moved past it.
  WriteHistory({bad, good});
  ASSERT_TRUE(RunUploads());
  EXPECT_EQ(OrderAttr("O2", "state"), "completed");
  EXPECT_TRUE(sim->Held("O2", 21, 1) == PackageBytes(40000, 5));
  EXPECT_NE(OrderAttr("O1", "state"), "completed");
}

}  // namespace
}  // namespace upload_test
