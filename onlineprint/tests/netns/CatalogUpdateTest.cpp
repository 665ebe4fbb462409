// The manager's catalogue update, the hosts exchange and the conditional
// downloads against the print-service simulator on 127.0.0.1 port 80 of a
// private network namespace.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "onlineprint/Network.h"
#include "platform/Text.h"
#include "testing/PrintServiceSim.h"
#include "tests/ManagerTestSupport.h"
#include "updater/ConditionalDownloader.h"

// Stages a local catalogue file and a store on the simulator, lets an update run, and then
// compares the progress reports, the logged exchanges, the product states and the files on disk.
// The manager tests go through StartOn, which empties the exchange log, and Update, which gives
// the report index where the update began, so each check sees just its own update. The hosts tests
// skip the manager and call the updater directly, and the conditional tests do the same with a
// downloader and its journal of times. Reports can come from the update thread, so tests wait for
// a final report, or for the thread to end, before they compare the list.
extern char** environ;

using namespace manager_test;
using namespace std::chrono_literals;
using zx::testing::PrintServiceSim;
using zx::testing::SimExchange;
using zx::testing::SimKnobs;
using zx::testing::SimStore;

namespace {

// A store without a web dir is asked for its catalogue here. One with webDir "x" is asked at the
// path below, so both must be served.
constexpr const char* kCatalogPath = "/onlineprint/catalog.aspx";
constexpr const char* kWebDirCatalogPath = "/x/onlineprint/catalog.aspx";

class CatalogUpdateTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 80, .https = false});
    sim_->ServeCatalogue(kCatalogPath);
    sim_->ServeCatalogue(kWebDirCatalogPath);
  }
  // The base teardown goes first, so the simulator still stands while the manager side is being
  // taken down.
  void TearDown() override {
    ManagerTest::TearDown();
    sim_.reset();
  }

  // Starts the manager on a local catalogue of products 10 and 11.
  void StartOn(const std::string& local) {
    // The fatal checks below return from this helper only. The test that called it carries on
    // after a failed start.
    fs::create_directories(OwnCatalog().parent_path());
    zx::testing::WriteBytes(OwnCatalog(), local);
    // Counted before the start, so a test that starts the manager several times waits for the new
    // ready report and not for one left by an earlier pass.
    const size_t from = progress_.Count();
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(progress_.WaitFor(eSSDReady, from), 0);
    // Whatever the start sent is dropped, so later path checks can expect the update's exchanges
    // alone.
    sim_->clearLog();
  }
  // Starts an update; the reports it makes are those from the returned index.
  size_t Update() {
    // Taken before the call, because the update thread may report before UpdateNow returns. An
    // index read afterwards could miss the first report.
    const size_t from = progress_.Count();
    EXPECT_EQ(iface_->UpdateNow(), 0);
    return from;
  }
  std::vector<Report> ReportsFrom(size_t from) {
    // Works on one copy of the list, so both iterators belong to the same vector even if more
    // reports arrive. The index must not exceed the number of reports: with 4 reports, an index of
    // 1 gives the last three.
    auto all = progress_.Reports();
    return std::vector<Report>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  }
  std::vector<std::string> Paths(const PrintServiceSim& sim) {
    std::vector<std::string> paths;
    for (const SimExchange& ex : sim.exchanges()) paths.push_back(ex.path);
    return paths;
  }

  // Being a member, it is set before SetUp runs and holds until after TearDown. A test that needs
  // the offline state puts a second one on top for its own scope.
  ScopedNetworkState online_{true};
  std::unique_ptr<PrintServiceSim> sim_;
};

// Local version 1 against served version 2 makes the update download. Product 10 is only in the
// local catalogue, 11 is in both and 12 only in the served one, which gives one removed, one kept
// and one new product after the merge.
TEST_F(CatalogUpdateTest, ANewerServerVersionBringsAndMergesTheCatalogue) {
  StartOn(CatalogXml("S1", 1, {10, 11}));
  const std::string served = CatalogXml("S1", 2, {11, 12});
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .region = "eu", .webDir = "x",
                  .catalog = served});
  const size_t from = Update();
  ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), 0);
  EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{0, eSSDCatalogStart}, {0, eSSDCatalogInfoOver},
                                                   {0, eSSDCatalogUpdateOver}}));

  // The order matters: the hosts answer brings the version and the web dir, and the catalogue
  // request that follows already uses that web dir.
  const auto log = sim_->exchanges();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, PrintServiceSim::kHostsPath);
  EXPECT_NE(log[0].request.find("<StoreId>S1</StoreId>"), std::string::npos);
  EXPECT_EQ(log[1].path, kWebDirCatalogPath) << "the web dir goes in front of the catalogue path";
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].operation, "catalog");

  EXPECT_EQ(State(10), eItemRemoved);
  EXPECT_EQ(State(11), eItemKept);
  EXPECT_EQ(State(12), eItemNew);
  // The downloaded bytes take the place of the old file unchanged. The two names used on the way,
  // the new catalogue and its ".part", must both be gone by then.
  EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), served);
  EXPECT_FALSE(fs::exists(OwnNewCatalog()));
  EXPECT_FALSE(fs::exists(fs::path(OwnNewCatalog()).concat(".part")));
  // The address built from the web dir is also written to a file named after the store, with the
  // prefix already in it.
  const std::string urls = zx::testing::ReadBytes(DataFolder() / "S1_enweburl.set");
  EXPECT_NE(urls.find("catalogurl=/x/onlineprint/catalog.aspx"), std::string::npos) << urls;
}

TEST_F(CatalogUpdateTest, AnUnchangedServerVersionDownloadsNothing) {
  StartOn(CatalogXml("S1", 4, {10, 11}));
  // Version 4 on both sides means there is nothing to fetch. The retailer code differs from the
  // store id only in case, which must not count as a difference. Product 99 exists only on the
  // server, so it could come from nothing but a download.
  sim_->SetStore({.storeId = "S1", .serverVersion = 4, .retailerCode = "s1", .catalog = CatalogXml("S1", 4, {99})});
  const size_t from = Update();
  ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), 1);
  // An update with nothing to do makes a single report, with code 1 and no start report before it.
  // Product 10 stays loaded and does not become kept, since no merge took place.
  EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{1, eSSDCatalogUpdateOver}}));
  EXPECT_EQ(Paths(*sim_), std::vector<std::string>{PrintServiceSim::kHostsPath});
  EXPECT_EQ(State(10), eItemLoaded);
}

TEST_F(CatalogUpdateTest, AFailingFirstHostsHostGetsExactlyOneMoreExchange) {
  // The catalogue names a resource server that answers the hosts request with 503.
  PrintServiceSim other(File("other"), PrintServiceSim::Options{.httpPort = 80, .https = false, .address = "127.0.0.2"});
  other.SetKnobs(PrintServiceSim::kHostsPath, {.status = 503});
  StartOn(CatalogXml("S1", 4, {10}, "127.0.0.2"));
  sim_->SetStore({.storeId = "S1", .serverVersion = 4, .retailerCode = "S1"});
  const size_t from = Update();
  // The second exchange is answered with version 4, equal to the local one, so the update ends
  // with code 1 as if the first host had never failed.
  ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), 1);
  EXPECT_EQ(Paths(other), std::vector<std::string>{PrintServiceSim::kHostsPath});
  EXPECT_EQ(Paths(*sim_), std::vector<std::string>{PrintServiceSim::kHostsPath}) << "the configured hosts site";
}

TEST_F(CatalogUpdateTest, AFailedCatalogueDownloadKeepsTheFileAndTheCatalogue) {
  struct Case {
    const char* name;
    SimKnobs knobs;
  };
  // One case fails by its status and the other breaks off after 200 bytes of the answer. Both must
  // leave the same reports, files and states behind.
  const Case cases[] = {{"5xx", {.status = 503}}, {"cut", {.cutAfter = 200}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string local = CatalogXml("S1", 1, {10, 11});
    // Each pass writes the local file again and starts the manager anew, which is why the loop
    // ends with a Stop.
    StartOn(local);
    sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .catalog = CatalogXml("S1", 2, {12})});
    sim_->SetKnobs(kCatalogPath, c.knobs);
    const size_t from = Update();
    ASSERT_EQ(progress_.WaitFor(eSSDCatalogInfoOver, from), -1);
    // After a failed download no update-over report follows, so there is no last report to wait
    // for. The report list is final only when the thread has ended.
    ASSERT_TRUE(Eventually([&] { return !manager_->UpdateThreadRunning(); }));
    EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{0, eSSDCatalogStart}, {-1, eSSDCatalogInfoOver}}));
    EXPECT_EQ(Paths(*sim_), (std::vector<std::string>{PrintServiceSim::kHostsPath, kCatalogPath}));
    EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), local);
    EXPECT_FALSE(fs::exists(OwnNewCatalog()));
    EXPECT_FALSE(fs::exists(fs::path(OwnNewCatalog()).concat(".part")));
    // Product 10 is still loaded and not removed, and 12, which only the served catalogue has,
    // gives -1 because it is not known. Nothing of the failed download was merged.
    EXPECT_EQ(State(10), eItemLoaded);
    EXPECT_EQ(State(12), -1);
    iface_->Stop();
    sim_->ClearKnobs();
  }
}

TEST_F(CatalogUpdateTest, ACatalogueThatDoesNotReadEndsTheUpdateWithAFailure) {
  const std::string local = CatalogXml("S1", 1, {10});
  StartOn(local);
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .catalog = "x"});
  // This download arrives complete but cannot be read as XML. The failure therefore shows in the
  // update-over report, and no info-over report is made, unlike a 503 or a cut answer.
  sim_->SetKnobs(kCatalogPath, {.badXml = true});
  const size_t from = Update();
  ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), -1);
  EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{0, eSSDCatalogStart}, {-1, eSSDCatalogUpdateOver}}));
  // The local file must survive here too: a catalogue has to be readable before it may replace the
  // old one.
  EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), local);
  EXPECT_EQ(State(10), eItemLoaded);
}

TEST_F(CatalogUpdateTest, OfflineTheDownloadFailsAtOnce) {
  StartOn(CatalogXml("S1", 1, {10}));
  // Lies over the fixture's online state until the end of the test, so the manager has started
  // online and only the update finds the network gone.
  ScopedNetworkState offline(false);
  const size_t from = Update();
  ASSERT_EQ(progress_.WaitFor(eSSDResDownloadsOver, from), -1);
  // The start is still reported, and two failures follow: one for the catalogue and one for the
  // resource downloads. Not even a hosts request goes out.
  EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{0, eSSDCatalogStart}, {-1, eSSDCatalogInfoOver},
                                                   {-1, eSSDResDownloadsOver}}));
  EXPECT_TRUE(sim_->exchanges().empty());
}

TEST_F(CatalogUpdateTest, AMergeStoreIsMergedAfterTheCatalogueStore) {
  // Mode 4: catalogue store C1, merge store M1; neither has a local file.
  fs::create_directories(OwnCatalog().parent_path());
  zx::testing::WriteBytes(OwnCatalog(), CatalogXml("S1", 1, {10}));
  ASSERT_EQ(Start(nullptr, L"C1", L"M1"), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  // Requests made by the start must not be counted among the two expected below.
  sim_->clearLog();
  sim_->SetStore({.storeId = "C1", .serverVersion = 2, .retailerCode = "C1", .catalog = CatalogXml("C1", 2, {20})});
  sim_->SetStore({.storeId = "M1", .serverVersion = 2, .retailerCode = "M1", .catalog = CatalogXml("M1", 2, {30})});
  const size_t from = Update();
  ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), 0);
  // The start is reported once for the whole update, the info-over once for each store, and the
  // update-over once at the end.
  EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{0, eSSDCatalogStart}, {0, eSSDCatalogInfoOver},
                                                   {0, eSSDCatalogInfoOver}, {0, eSSDCatalogUpdateOver}}));
  // No hosts exchange comes before the two downloads: without local files for C1 and M1 there are
  // no versions to compare.
  EXPECT_EQ(Paths(*sim_), (std::vector<std::string>{kCatalogPath, kCatalogPath}));
  EXPECT_NE(State(20), -1);
  EXPECT_NE(State(30), -1);
  EXPECT_TRUE(fs::exists(DataFolder() / "C1_encatalog.xml"));
  EXPECT_TRUE(fs::exists(DataFolder() / "M1_encatalog.xml"));
}

// The store ids the catalogue requests of one update named, in order.
std::vector<std::string> RequestedStores(const PrintServiceSim& sim) {
  std::vector<std::string> stores;
  for (const SimExchange& ex : sim.exchanges()) {
    // Hosts requests carry a StoreId as well, so they are left out. A store with a web dir would
    // be asked at another path and is not counted here either.
    if (ex.path != kCatalogPath) continue;
    const size_t at = ex.request.find("<StoreId>");
    const size_t end = ex.request.find("</StoreId>");
    // The 9 is the length of "<StoreId>". With the tag at 100 and "C1" inside, the id starts at
    // 109, the closing tag is at 111, and 111 - 100 - 9 gives 2 characters. A request without both
    // tags adds nothing.
    if (at != std::string::npos && end != std::string::npos) stores.push_back(ex.request.substr(at + 9, end - at - 9));
  }
  return stores;
}

TEST_F(CatalogUpdateTest, TheModeDecidesWhichStoresAreAskedFor) {
  struct Case {
    const char* name;
    const wchar_t* catalogStore;
    const wchar_t* mergeStore;
    int32_t useOwnStore;
    std::vector<std::string> stores;
  };
  // The second case names C1 and c1, which count as the same store, so one request is made, with
  // the catalogue store's spelling.
  const Case cases[] = {
      {"own store set: the catalogue store is ignored", L"C1", L"M1", 1, {"S1"}},
      {"equal catalogue and merge stores: no merge", L"C1", L"c1", 0, {"C1"}},
      {"another merge store", L"C1", L"M1", 0, {"C1", "M1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(OwnCatalog().parent_path());
    // The first case leaves version 2 in this file. It is set back to 1 in each pass, so the
    // server's version 2 is newer again.
    zx::testing::WriteBytes(OwnCatalog(), CatalogXml("S1", 1, {10}));
    // A C1 file left by the second case would already hold version 2, and the third case would
    // then find that store current and not ask for it.
    for (const char* other : {"C1_encatalog.xml", "M1_encatalog.xml", "c1_encatalog.xml"})
      fs::remove(DataFolder() / other);
    size_t from = progress_.Count();
    ASSERT_EQ(Start(nullptr, c.catalogStore, c.mergeStore, c.useOwnStore), 0);
    ASSERT_EQ(progress_.WaitFor(eSSDReady, from), 0);
    // Each spelling has a store of its own on the server, so a wrong choice is answered as well
    // and shows up in the list of requested stores.
    for (const char* store : {"S1", "C1", "M1", "c1"})
      sim_->SetStore({.storeId = store, .serverVersion = 2, .retailerCode = store, .catalog = CatalogXml(store, 2, {20})});
    sim_->clearLog();
    from = Update();
    ASSERT_EQ(progress_.WaitFor(eSSDCatalogUpdateOver, from), 0);
    EXPECT_EQ(RequestedStores(*sim_), c.stores);
    iface_->Stop();
  }
}

TEST_F(CatalogUpdateTest, WithoutAnyCatalogueTheStartDownloadsOne) {
  const std::string served = CatalogXml("S1", 2, {10});
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .catalog = served});
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  // The first catalogue comes in during the start, so the ready report closes the list and no
  // update-over report is made.
  EXPECT_EQ(progress_.Reports(),
            (std::vector<Report>{{0, eSSDCatalogStart}, {0, eSSDCatalogInfoOver}, {0, eSSDReady}}));
  EXPECT_EQ(RequestedStores(*sim_), std::vector<std::string>{"S1"});
  EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), served);
  EXPECT_FALSE(fs::exists(OwnNewCatalog()));
  // With no earlier catalogue to merge into, the product is loaded, not new.
  EXPECT_EQ(State(10), eItemLoaded);
}

TEST_F(CatalogUpdateTest, StopDuringATrickledDownloadReturnsQuicklyAndNothingFollows) {
  StartOn(CatalogXml("S1", 1, {10}));
  std::vector<int> many;
  // Many products make the answer long. At 64 bytes every 50 ms only 1280 bytes a second arrive,
  // so the download is still going on when Stop is called.
  for (int i = 1; i <= 400; ++i) many.push_back(i);
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .catalog = CatalogXml("S1", 2, many)});
  sim_->SetKnobs(kCatalogPath, {.trickleBytes = 64, .trickleDelay = 50ms});
  const size_t from = Update();
  const fs::path part = fs::path(OwnNewCatalog()).concat(".part");
  // The ".part" file exists only once the answer has begun, so Stop is sure to meet a running
  // download and not the hosts exchange before it.
  ASSERT_TRUE(Eventually([&] { return fs::exists(part); }));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(iface_->Stop(), 0);
  // Waiting for the rest of the answer would take longer than this, so Stop has to break the
  // transfer off.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  const size_t after = progress_.Count();
  // Stop returns only after the update thread has ended, which is why no report can follow it.
  EXPECT_FALSE(manager_->UpdateThreadRunning());
  EXPECT_EQ(ReportsFrom(from), (std::vector<Report>{{0, eSSDCatalogStart}}));
  EXPECT_EQ(progress_.Count(), after);
  EXPECT_EQ(State(10), eItemLoaded);
  // A stopped download removes its own partial file, unlike the killed process further down, which
  // has no chance to.
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(CatalogUpdateTest, StopDuringASlowHostsAnswerSendsNothingMore) {
  StartOn(CatalogXml("S1", 1, {10}));
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .catalog = CatalogXml("S1", 2, {12})});
  // The delay is far above the 2 seconds allowed for Stop, so Stop must interrupt the wait for the
  // answer.
  sim_->SetKnobs(PrintServiceSim::kHostsPath, {.delay = 10s});
  const size_t from = Update();
  ASSERT_TRUE(sim_->waitForExchanges(1, 20s));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(iface_->Stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  // The start is reported only after the hosts answer has shown a newer version, so stopping
  // before that leaves no report at all.
  EXPECT_TRUE(ReportsFrom(from).empty());
  EXPECT_EQ(Paths(*sim_), std::vector<std::string>{PrintServiceSim::kHostsPath});
  EXPECT_EQ(State(10), eItemLoaded);
}

// A process killed while it downloads leaves the catalogue file as it was,
// and the next process loads it.
TEST_F(CatalogUpdateTest, AKilledDownloadLeavesTheCatalogueFileWhole) {
  const std::string local = CatalogXml("S1", 1, {10, 11});
  fs::create_directories(OwnCatalog().parent_path());
  zx::testing::WriteBytes(OwnCatalog(), local);
  std::vector<int> many;
  for (int i = 1; i <= 400; ++i) many.push_back(i);
  sim_->SetStore({.storeId = "S1", .serverVersion = 2, .retailerCode = "S1", .catalog = CatalogXml("S1", 2, many)});
  sim_->SetKnobs(kCatalogPath, {.trickleBytes = 64, .trickleDelay = 20ms});

  const std::string program = File("program").string();
  std::vector<std::string> args = {ZX_MANAGER_PEER, program, "update"};
  // The pointers refer to the strings in args, so args must stay alive and unchanged until the
  // spawn is done. The null at the end is required by posix_spawn.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn gives the error number as its result, with 0 for success. It takes the first
  // argument as a path and does not search for it.
  ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  const fs::path part = fs::path(OwnNewCatalog()).concat(".part");
  // The answer's file is made when its head has come.
  const bool downloading = Eventually([&] { return fs::exists(part); });
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Checked only after the child has been killed and reaped, since a fatal failure returns at once
  // and would leave the child running.
  ASSERT_TRUE(downloading);
  // Shows that the signal ended the child in the middle of its work and that it had not already
  // exited by itself.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), local);
  EXPECT_FALSE(fs::exists(OwnNewCatalog()));

  sim_->ClearKnobs();
  // With the server failing, the second process cannot get a catalogue by download, so the
  // products it prints must come from the file on disk.
  sim_->SetKnobs(kCatalogPath, {.status = 503});
  const std::string out = zx::testing::RunProgram(ZX_MANAGER_PEER, {program, "load"});
  EXPECT_NE(out.find("progress 0 6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("product 10\nproduct 11\n"), std::string::npos) << out;
}

// ---- The hosts exchange ----

class HostsTest : public CatalogUpdateTest {
 protected:
  void SetUp() override {
    CatalogUpdateTest::SetUp();
    void* out = nullptr;
    ASSERT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
    // The void pointer holds the interface, so it is cast to IOPRSettings first and then down to
    // the class. A direct cast to the class would skip any offset between the two.
    settings_.Attach(static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out)));
    // Init gives 1 for success, while the create call above gives 0.
    ASSERT_EQ(settings_->Init(L"App", L"Sub", L"gm-1", L"Title", L"1.0", L"en", L"S1"), 1);
    updater_.SetSettings(settings_.Get());
  }
  // Declared before the updater, so it is destroyed after it, and the settings pointer given to
  // the updater stays valid for the updater's whole life.
  CRef<COPRSettings> settings_;
  COPUpdater updater_;
};

// The result is 1 when the given version is current and 0 otherwise. Version 0 on both sides still
// counts as changed, 7 against 7 is current, and 6 against 7 is changed again.
TEST_F(HostsTest, ServerVersionZeroIsNeverCurrent) {
  sim_->SetStore({.storeId = "S1", .serverVersion = 0, .retailerCode = "S1"});
  EXPECT_EQ(updater_.DownloadHosts(0, L"", L"127.0.0.1", L"S1"), 0);
  EXPECT_EQ(updater_.m_catalogChanged, 1);
  EXPECT_EQ(updater_.HostsAnswered(), 1);
  // Put back by hand, so the next check shows that a current version leaves the flag alone.
  updater_.m_catalogChanged = 0;
  sim_->SetStore({.storeId = "S1", .serverVersion = 7, .retailerCode = "s1"});
  EXPECT_EQ(updater_.DownloadHosts(7, L"", L"127.0.0.1", L"S1"), 1);
  EXPECT_EQ(updater_.m_catalogChanged, 0);
  EXPECT_EQ(updater_.DownloadHosts(6, L"", L"127.0.0.1", L"S1"), 0);
  EXPECT_EQ(updater_.m_catalogChanged, 1);
}

TEST_F(HostsTest, AnAnswerWithoutWebHostChangesNothing) {
  sim_->SetStore({.storeId = "S1", .serverVersion = 7, .retailerCode = "S1", .webHost = "", .webDir = "x"});
  const std::wstring before = settings_->GetUrl(eUrlCatalog);
  // The versions are equal, yet the result is 0: without a web host the answer is not applied, and
  // its web dir "x" reaches neither the settings nor the file of addresses.
  EXPECT_EQ(updater_.DownloadHosts(7, L"", L"127.0.0.1", L"S1"), 0);
  EXPECT_EQ(updater_.HostsAnswered(), 1);
  EXPECT_EQ(settings_->GetUrl(eUrlCatalog), before);
  EXPECT_FALSE(fs::exists(DataFolder() / "S1_enweburl.set"));

  // An unreadable answer counts as answered; nothing is retried or applied.
  sim_->clearLog();
  sim_->SetKnobs(PrintServiceSim::kHostsPath, {.badXml = true});
  EXPECT_EQ(updater_.DownloadHosts(7, L"", L"localhost", L"S1"), 0);
  EXPECT_EQ(sim_->exchanges().size(), 1u);
  EXPECT_EQ(updater_.HostsAnswered(), 1);
}

TEST_F(HostsTest, ACancelledHostsRequestCountsAsUnanswered) {
  sim_->SetStore({.storeId = "S1", .serverVersion = 7, .retailerCode = "S1"});
  // Set before the call, so the request is cancelled from the outset. The result 0 is the same as
  // for a changed version, and only HostsAnswered tells the two apart.
  updater_.m_hostsCancel = 1;
  EXPECT_EQ(updater_.DownloadHosts(7, L"", L"127.0.0.1", L"S1"), 0);
  EXPECT_EQ(updater_.HostsAnswered(), 0);
}

// ---- Conditional downloads ----

class ConditionalDownloadTest : public CatalogUpdateTest {
 protected:
  fs::path Folder() { return File("res"); }
  // Without a remote name the file is asked for under its local name. The temporary strings live
  // until the call returns, so the pointers taken from them are good for that long. The result is
  // 1 for success and 0 for failure.
  int Download(const wchar_t* name, const wchar_t* remote = nullptr) {
    return downloader_.DownloadFile(L"127.0.0.1", (L"/cr/" + std::wstring(remote ? remote : name)).c_str(),
                                    Folder().wstring().c_str(), name, 0);
  }
  CConditionalDownloader downloader_;
};

TEST_F(ConditionalDownloadTest, TheStoredTimeIsSentAndANotModifiedAnswerKeepsTheFile) {
  sim_->SetPicture("/cr/a.jpg", {.bytes = "first", .lastModified = "Sat, 12 Dec 2026 10:00:00 GMT"});
  ASSERT_EQ(Download(L"a.jpg"), 1);
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "a.jpg"), "first");
  const std::string journal = zx::testing::ReadBytes(Folder() / "ModTime.xml");
  // A search from the end limited to position 0 tests for a prefix: the declaration must be the
  // very first thing in the journal.
  EXPECT_EQ(journal.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << journal;
  EXPECT_NE(journal.find("<InfoList>"), std::string::npos) << journal;
  EXPECT_NE(journal.find("<Item file=\"a.jpg\" time=\"Sat, 12 Dec 2026 10:00:00 GMT\"/>"), std::string::npos)
      << journal;
  EXPECT_EQ(sim_->exchanges().back().ifModifiedSince, "");

  // The second request sends the journal's time and gets 304, which counts as success although
  // nothing is written.
  ASSERT_EQ(Download(L"a.jpg"), 1);
  EXPECT_EQ(sim_->exchanges().back().ifModifiedSince, "Sat, 12 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(sim_->exchanges().back().status, 304);
  EXPECT_EQ(downloader_.LastStatus(), 304);
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "a.jpg"), "first");
  // The journal's names compare without case.
  fs::copy_file(Folder() / "a.jpg", Folder() / "A.JPG");
  // The copy has to exist first, because a time is sent only for a file that is there. The remote
  // name stays in lower case and only the local one changes, so the journal entry for a.jpg must
  // match A.JPG.
  ASSERT_EQ(Download(L"A.JPG", L"a.jpg"), 1);
  EXPECT_EQ(sim_->exchanges().back().ifModifiedSince, "Sat, 12 Dec 2026 10:00:00 GMT");

  sim_->SetPicture("/cr/a.jpg", {.bytes = "second", .lastModified = "Sun, 13 Dec 2026 10:00:00 GMT"});
  ASSERT_EQ(Download(L"a.jpg"), 1);
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "a.jpg"), "second");
  EXPECT_NE(zx::testing::ReadBytes(Folder() / "ModTime.xml").find("Sun, 13 Dec 2026"), std::string::npos);

  // Without the file no time is sent: a 304 would leave it missing for good.
  fs::remove(Folder() / "a.jpg");
  ASSERT_EQ(Download(L"a.jpg"), 1);
  EXPECT_EQ(sim_->exchanges().back().ifModifiedSince, "");
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "a.jpg"), "second");
}

TEST_F(ConditionalDownloadTest, ACutOrMissingFileKeepsTheOldOneAndNoNewTime) {
  sim_->SetPicture("/cr/b.bin", {.bytes = "old", .lastModified = "Sat, 12 Dec 2026 10:00:00 GMT"});
  ASSERT_EQ(Download(L"b.bin"), 1);
  // The new version has 5000 bytes and breaks off after 1000. Had its time been stored all the
  // same, the next request would get a 304 and the old bytes would stay.
  sim_->SetPicture("/cr/b.bin", {.bytes = std::string(5000, 'n'), .lastModified = "Mon, 14 Dec 2026 10:00:00 GMT"});
  sim_->SetKnobs("/cr/b.bin", {.cutAfter = 1000});
  EXPECT_EQ(Download(L"b.bin"), 0);
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "b.bin"), "old");
  EXPECT_FALSE(fs::exists(Folder() / "b.bin.part"));
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "ModTime.xml").find("Mon, 14 Dec"), std::string::npos);

  // The next try fetches it whole, since the old time is still the one sent.
  sim_->ClearKnobs();
  // The journal still holds 12 December while the server has 14 December, so the answer is the
  // full file.
  ASSERT_EQ(Download(L"b.bin"), 1);
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "b.bin"), std::string(5000, 'n'));

  // 404: a failure with the status kept; an empty folder made for it goes.
  EXPECT_EQ(downloader_.DownloadFile(L"127.0.0.1", L"/cr/none.bin", Folder().wstring().c_str(), L"sub/none.bin", 0), 0);
  EXPECT_EQ(downloader_.LastStatus(), 404);
  EXPECT_FALSE(fs::exists(Folder() / "sub"));
}

TEST_F(ConditionalDownloadTest, AnUnreadableJournalIsNeitherUsedNorReplaced) {
  fs::create_directories(Folder());
  // The journal breaks off inside its entry for c.jpg, the very file asked for, so any use of it
  // would show in the request.
  zx::testing::WriteBytes(Folder() / "ModTime.xml", "<InfoList><Item file='c.jpg'");
  zx::testing::WriteBytes(Folder() / "c.jpg", "old");
  sim_->SetPicture("/cr/c.jpg", {.bytes = "new"});
  ASSERT_EQ(Download(L"c.jpg"), 1);
  EXPECT_EQ(sim_->exchanges().back().ifModifiedSince, "");
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "c.jpg"), "new");
  // The file itself is fetched and replaced as usual. Only the journal keeps its bytes, so the new
  // download leaves no trace in it.
  EXPECT_EQ(zx::testing::ReadBytes(Folder() / "ModTime.xml"), "<InfoList><Item file='c.jpg'");
}

TEST_F(ConditionalDownloadTest, AStoppedDownloaderFetchesNothing) {
  sim_->SetPicture("/cr/d.jpg", {.bytes = "d"});
  // A stop given while nothing runs still holds for later downloads, until ClearStop lifts it.
  downloader_.Stop();
  EXPECT_EQ(Download(L"d.jpg"), 0);
  EXPECT_TRUE(sim_->exchanges().empty());
  downloader_.ClearStop();
  EXPECT_EQ(Download(L"d.jpg"), 1);
}

}  // namespace
