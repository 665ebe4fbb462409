// The manager's resource check and resource downloads against the
// print-service simulator on 127.0.0.1 port 80 of a private network
// namespace: which resources are queued, the downloads with their archives,
// the 404 rule and the conditional second pass.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "onlineprint/Network.h"
#include "platform/Text.h"
#include "resources/ResVersionStore.h"
#include "testing/PrintServiceOrders.h"
#include "testing/PrintServiceSim.h"
#include "tests/ManagerTestSupport.h"

using namespace manager_test;
using zx::testing::PrintServiceSim;
using zx::testing::SimExchange;
using zx::testing::SimStore;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace resource_test {
namespace {

// The tests put a catalogue and usually older resource versions on disk, give the simulator its
// own version list, and take the manager through a start and an update. The check compares the two
// lists and queues what is newer, the downloads fetch the files of the queued ids, and the version
// file then records what succeeded. Once the end of the downloads is reported and the work is
// joined, the tests compare the callbacks' records, the files on disk, the version file and the
// simulator's log. The settings file has to exist before the start.
constexpr const char* kCatalogPath = "/onlineprint/catalog.aspx";
constexpr const char* kVersionsPath = "/onlineprint/cataversion.aspx";

// A catalogue whose resources come from 127.0.0.1 under "/res/".
std::string ResourceCatalog(int serverVersion, const std::vector<int>& products, const std::string& extra = "") {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n<vendors><vendor id=\"3\" name=\"V\"/></vendors>\n";
  // The extra text lands inside the setting element, where tests add logos and extension files.
  // Server, customresource and id make up a file's address: a.txt of product 9 is asked for as
  // /res/9/a.txt on 127.0.0.1.
  xml += "<setting><retailercode>S1</retailercode><region>eu</region><resourceserver>127.0.0.1</resourceserver>"
         "<customresource>/res/</customresource><serverversion>" + std::to_string(serverVersion) +
         "</serverversion>" + extra + "</setting>\n<regions/><billingregions/><iccs/>\n<catalogs><catalog id=\"1\" code=\"Prints\">\n";
  for (int id : products)
    xml += "<product id=\"" + std::to_string(id) + "\" vid=\"3\" price=\"1.00\" name=\"P" + std::to_string(id) + "\"/>\n";
  xml += "</catalog></catalogs>\n</catalog>\n";
  return xml;
}

// One "product" child of a resource-version document.
struct Version {
  // Positive ids are products of the catalogue; 0 stands for the common resources and -1 for the
  // retailer's logos.
  int id;
  // Copied into the element as it stands, so a test decides which version attributes are present
  // and which are absent.
  std::string attributes;
};
// The same document shape serves as the server's list and as the local version file. An entry {9,
// resversion="2"} becomes a product element with id 9 and that one attribute.
std::string Versions(int serverVersion, const std::vector<Version>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sales version=\"1\" language=\"en\">\n<catalog serverversion=\"" +
                    std::to_string(serverVersion) + "\" latestdate=\"2026-12-01\" site=\"127.0.0.1\"/>\n"
                    "<currency>EUR</currency><region>eu</region>\n<resource>\n";
  for (const Version& v : entries) xml += "<product id=\"" + std::to_string(v.id) + "\" " + v.attributes + "/>\n";
  xml += "</resource>\n</sales>\n";
  return xml;
}

// The manager takes plain functions, and the one context value given to Start already carries the
// progress recorder, so these callbacks ignore it and write to a single static object. The lock
// lets a test read while a callback may still be running on another thread.
struct ResourceEvents {
  std::mutex lock;
  // One entry for each call, so a size of 1 also shows that the list was announced only once.
  std::vector<std::vector<int32_t>> lists;
  std::vector<std::pair<int32_t, int32_t>> results;  // (code, id)

  // The ids are copied during the call, so the record does not depend on the caller's array
  // afterwards.
  static void OnList(int32_t, const int32_t* ids, int32_t count, intptr_t) {
    std::lock_guard hold(Events().lock);
    Events().lists.emplace_back(ids, ids + count);
  }
  // Code 0 reports a resource that arrived; the tests below see -12 for one that failed.
  static void OnResult(int32_t code, int32_t id, intptr_t) {
    std::lock_guard hold(Events().lock);
    Events().results.emplace_back(code, id);
  }
  // Returning 0 keeps the resource in the queue. Passing this filter differs from passing none:
  // without one, the products are dropped from the list.
  static int32_t KeepAll(int32_t, int32_t, intptr_t) { return 0; }
  static ResourceEvents& Events() {
    static ResourceEvents events;
    return events;
  }
};

class ResourceTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    // Names in resfilelist count only when a ';' closes them, so "tail" is not taken. "../up.txt"
    // and "/abs.txt" must not be requested at all, and missing.txt is there to draw a 404. The
    // commfilelist names belong to id 0.
    zx::testing::WriteBytes(File("program/ZirarOrire.set"),
                            "[ZozezevUzozu]\nport=80\nhostsite=127.0.0.1\ncatalogsite=127.0.0.1\n"
                            "catalogurl=/onlineprint/catalog.aspx\ncataversionurl=/onlineprint/cataversion.aspx\n"
                            "resfilelist=a.txt;../up.txt;/abs.txt;pack.zip;missing.txt;tail\ncommfilelist=common.txt;\n");
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 80, .https = false});
    sim_->ServeCatalogue(kCatalogPath);
    sim_->ServeResVersions(kVersionsPath);
    // The record is static and outlives each fixture, so the previous test's events are dropped
    // here.
    auto& e = ResourceEvents::Events();
    std::lock_guard hold(e.lock);
    e.lists.clear();
    e.results.clear();
  }
  void TearDown() override {
    // The manager goes first, while the simulator it talks to is still there.
    ManagerTest::TearDown();
    sim_.reset();
  }
  // The prefix matches the S1 and en that StartAndUpdate gives to Start; changing those arguments
  // moves the file.
  fs::path LocalVersions() { return DataFolder() / "S1_enresversion.xml"; }

  // Starts on the local catalogue and the local version file, with the
  // server's list `list`; then one update, waiting for the downloads' end.
  void StartAndUpdate(const std::string& localVersions, const std::string& list, bool filter,
                      const std::string& extraSetting = "") {
    fs::create_directories(OwnCatalog().parent_path());
    zx::testing::WriteBytes(OwnCatalog(), ResourceCatalog(3, {5, 7, 9}, extraSetting));
    // With an empty string the manager starts without a local version file.
    if (!localVersions.empty()) zx::testing::WriteBytes(LocalVersions(), localVersions);
    // The server's catalogue equals the local one, server version 3 included, so the outcome turns
    // on the resource versions and not on a newer catalogue.
    sim_->SetStore({.storeId = "S1", .serverVersion = 3, .retailerCode = "S1", .region = "eu",
                    .catalog = ResourceCatalog(3, {5, 7, 9}, extraSetting), .resVersions = list});
    // Counted before the call, so the wait looks only at later events and still finds one that
    // arrives before the wait begins.
    const size_t from = progress_.Count();
    ASSERT_EQ(iface_->Start(L"gm-1", L"Title", L"1.0", L"en", L"App", L"Sub", &ProgressRecorder::OnProgress, 0,
                            &ResourceEvents::OnList, &ResourceEvents::OnResult,
                            filter ? &ResourceEvents::KeepAll : nullptr, reinterpret_cast<intptr_t>(&progress_),
                            nullptr, L"S1", nullptr, nullptr, nullptr, 0),
              0);
    ASSERT_EQ(progress_.WaitFor(eSSDReady, from), 0);
    UpdateAgain();
  }
  void UpdateAgain() {
    const size_t from = progress_.Count();
    ASSERT_EQ(iface_->UpdateNow(), 0);
    // Any result but -99 is accepted, because some tests expect a resource to fail and examine
    // that themselves.
    ASSERT_NE(progress_.WaitFor(eSSDResDownloadsOver, from), -99);
    // The join follows the event so that no download work is still under way when the test reads
    // files and records.
    manager_->JoinResourceWork();
  }
  // The answer stays -1 when the catalogue has no such product, which keeps that case apart from
  // 0, not ready, and 1, ready. The lookup hands out a reference that has to be released.
  int32_t Ready(int32_t id) {
    IProduct* p = nullptr;
    int32_t ready = -1;
    if (Catalog()->GetProductByID(id, &p) == 0) {
      p->GetResourceReady(&ready);
      p->Release();
    }
    return ready;
  }
  std::vector<std::vector<int32_t>> Lists() {
    std::lock_guard hold(ResourceEvents::Events().lock);
    return ResourceEvents::Events().lists;
  }
  std::vector<std::pair<int32_t, int32_t>> Results() {
    std::lock_guard hold(ResourceEvents::Events().lock);
    return ResourceEvents::Events().results;
  }
  std::vector<SimExchange> Requests(const std::string& path) {
    std::vector<SimExchange> out;
    for (const SimExchange& ex : sim_->exchanges())
      if (ex.path == path) out.push_back(ex);
    return out;
  }

  ScopedNetworkState online_{true};
  std::unique_ptr<PrintServiceSim> sim_;
};

// The logos are at 3, equal to the catalogue's server version, so they are not queued. Product 7
// has an old version but a retailer version of 3, and ids 0 and 9 have no entry.
const std::string kLocal = Versions(3, {{-1, "resversion=\"3\" resserverversion=\"3\""},
                                        {5, "resversion=\"5\" resserverversion=\"5\""},
                                        {7, "resversion=\"1\" resserverversion=\"1\" retailerversion=\"3\""}});

TEST_F(ResourceTest, TheCheckQueuesNewerResourcesAndTheDownloadsFetchAndUnpackThem) {
  zx::testing::SetResourceFile(*sim_, "/res/", 9, "a.txt", "alpha");
  zx::testing::SetResourceFile(*sim_, "/res/", 9, "pack.zip",
                               zx::testing::MakeZip({{"sub/in.txt", "inside"}, {"top.txt", "top"}}));
  zx::testing::SetResourceFile(*sim_, "/res/", 0, "common.txt", "common");
  // Against the local file, 0 and 9 are new, and 5 is equal at 5. Product 7 offers 9 against 1,
  // but its retailer version 3 equals the local 3 and that decides.
  const std::string list = Versions(3, {{0, "resversion=\"4\""},
                                        {5, "resversion=\"5\""},
                                        {7, "resversion=\"9\" retailerversion=\"3\""},
                                        {9, "resversion=\"2\""}});
  StartAndUpdate(kLocal, list, true);

  ASSERT_EQ(Lists().size(), 1u);
  EXPECT_EQ(Lists()[0], (std::vector<int32_t>{0, 9})) << "5 is current, 7's retailer part is current";
  EXPECT_EQ(Ready(5), 1);
  EXPECT_EQ(Ready(7), 1) << "R = r: the version is not compared";
  EXPECT_EQ(Ready(9), 1) << "downloaded";
  EXPECT_EQ(Results(), (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 9}}))
      << "a missing file (404) and a name after the last ';' do not fail a resource";
  EXPECT_EQ(zx::testing::ReadBytes(ResFolder() / "9" / "a.txt"), "alpha");
  EXPECT_EQ(zx::testing::ReadBytes(ResFolder() / "9" / "sub" / "in.txt"), "inside");
  EXPECT_EQ(zx::testing::ReadBytes(ResFolder() / "9" / "top.txt"), "top");
  EXPECT_EQ(zx::testing::ReadBytes(ResFolder() / "0" / "common.txt"), "common");
  EXPECT_TRUE(Requests("/res/9/tail").empty());
  // npos is the largest size_t, so the sum wraps and equals 2 * npos only when both searches fail.
  // For "/res/9/up.txt" the first search gives 7, and 7 + npos wraps to 6.
  for (const SimExchange& ex : sim_->exchanges())
    EXPECT_EQ(ex.path.find("up.txt") + ex.path.find("abs.txt"), 2 * std::string::npos) << ex.path;
  EXPECT_FALSE(fs::exists(ResFolder() / "up.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  int32_t common = 0;
  EXPECT_EQ(iface_->GetCommonResVersion(&common), 0);
  EXPECT_EQ(common, 4);
  EXPECT_FALSE(fs::exists(DataFolder() / "S1_enresversionnew.xml"));

  // The version file is read back from disk by a separate store, so these checks cover what was
  // saved and not what the manager holds in memory.
  CResVersionStore store;
  ASSERT_EQ(store.Load(zx::FromPath(LocalVersions()).c_str()), 1);
  uint32_t v = 0, r = 0, p = 0;
  EXPECT_EQ(store.Get(9, &v, &r, &p), 1);
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(store.IsCurrent(9, 2), 1);
  EXPECT_EQ(store.Get(7, &v, &r, &p), 1);
  EXPECT_EQ(v, 1u) << "a resource not downloaded keeps its local version";
  EXPECT_EQ(r, 3u);

  // The next pass: the files are asked for with their time and kept on 304.
  sim_->clearLog();
  // Only product 9 rises, from 2 to 3, so it is queued again although its files are already on
  // disk.
  sim_->SetStore({.storeId = "S1", .serverVersion = 3, .retailerCode = "S1", .region = "eu",
                  .catalog = ResourceCatalog(3, {5, 7, 9}),
                  .resVersions = Versions(3, {{0, "resversion=\"4\""}, {9, "resversion=\"3\""}})});
  // Moving the file's time back an hour makes a rewrite visible, since a newly written file would
  // carry the present time.
  fs::last_write_time(ResFolder() / "9" / "a.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));
  const auto before = fs::last_write_time(ResFolder() / "9" / "a.txt");
  UpdateAgain();
  const auto again = Requests("/res/9/a.txt");
  ASSERT_EQ(again.size(), 1u);
  // The file's own time was just changed, so the date sent here does not come from it.
  EXPECT_EQ(again[0].ifModifiedSince, "Sat, 12 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(again[0].status, 304);
  EXPECT_EQ(fs::last_write_time(ResFolder() / "9" / "a.txt"), before);
  EXPECT_EQ(zx::testing::ReadBytes(ResFolder() / "9" / "a.txt"), "alpha");
}

TEST_F(ResourceTest, AnUnseenIdGetsAProductElementWithVersionZero) {
  // The server fails the file: the resource fails, its id is still recorded.
  sim_->SetKnobs("/res/9/a.txt", {.status = 500});
  // The list holds only product 9, for which the local file has no entry.
  StartAndUpdate(kLocal, Versions(3, {{9, "resversion=\"2\""}}), true);
  const std::string file = zx::testing::ReadBytes(LocalVersions());
  // The two attributes part here: resserverversion takes the offered 2, while resversion stays 0
  // because nothing was installed.
  EXPECT_NE(file.find("id=\"9\" resversion=\"0\" resserverversion=\"2\""), std::string::npos) << file;
  EXPECT_EQ(Ready(9), 0);
  EXPECT_EQ(Results(), (std::vector<std::pair<int32_t, int32_t>>{{-12, 9}}));
}

TEST_F(ResourceTest, AnArchiveThatLeavesItsFolderFailsTheResource) {
  // Unpacked in the folder of product 9, "../x" would land directly in the resource folder, which
  // is where the test looks for it. The other listed files give only 404s, which do not fail a
  // resource, so the failure comes from the archive.
  zx::testing::SetResourceFile(*sim_, "/res/", 9, "pack.zip", zx::testing::MakeZip({{"../x", "out"}}));
  StartAndUpdate(kLocal, Versions(3, {{9, "resversion=\"2\""}}), true);
  EXPECT_EQ(Results(), (std::vector<std::pair<int32_t, int32_t>>{{-12, 9}}));
  EXPECT_FALSE(fs::exists(ResFolder() / "x"));
  EXPECT_EQ(Ready(9), 0);
  CResVersionStore store;
  store.Load(zx::FromPath(LocalVersions()).c_str());
  // Starts at 9 so that a Get that writes nothing cannot pass for version 0.
  uint32_t v = 9;
  store.Get(9, &v, nullptr, nullptr);
  EXPECT_EQ(v, 0u) << "a failed resource keeps its local version";
}

TEST_F(ResourceTest, WithoutAFilterOnlyTheCommonResourcesAndTheLogosStay) {
  const std::string local = Versions(3, {{-1, "resversion=\"2\""}});
  // Products 9 and 5 have no local entry and would count as newer, yet without a filter they are
  // dropped. The logos are queued because their local 2 is below the catalogue's 3.
  StartAndUpdate(local, Versions(3, {{0, "resversion=\"4\""}, {9, "resversion=\"2\""}, {5, "resversion=\"7\""}}), false);
  ASSERT_EQ(Lists().size(), 1u);
  EXPECT_EQ(Lists()[0], (std::vector<int32_t>{-1, 0})) << "the logos' version is below the catalogue's";
}

TEST_F(ResourceTest, TheRetailersPicturesSplashAndExtensionFilesArriveInTheirFolders) {
  sim_->SetPicture("/res/logo.png", {"logo"});
  sim_->SetPicture("/res/splash.png", {"splash"});
  sim_->SetPicture("/ext/a.txt", {"extension"});
  sim_->SetPicture("/ext/b.txt", {"item"});
  // The logo and splash names are relative to /res/, while the extension names are full paths on
  // the server. The last one tries to climb out of its folder.
  const std::string setting =
      "<RetailerLogo>logo.png</RetailerLogo><SplashScreen>splash.png</SplashScreen><language>en</language>"
      "<extendProduct><extend id=\"4\" name=\"/ext/a.txt\"><Res value=\"/ext/b.txt\"/>"
      "<Res value=\"/../../evil.txt\"/></extend></extendProduct>";
  // The server's list is empty, so the logos, at 2 against 3, are the only resource with a result.
  StartAndUpdate(Versions(3, {{-1, "resversion=\"2\""}}), Versions(3, {}), true, setting);
  EXPECT_EQ(Results(), (std::vector<std::pair<int32_t, int32_t>>{{0, -1}}));
  EXPECT_EQ(zx::testing::ReadBytes(ResFolder() / "-1" / "S1_en_logo.png"), "logo");
  // The wait in StartAndUpdate is not relied on for the extension files, so they are polled for.
  // Comparing the contents of a.txt keeps the poll going while the file is still incomplete.
  ASSERT_TRUE(Eventually([&] { return fs::exists(ResFolder() / "Extend" / "4" / "ext" / "b.txt"); }));
  ASSERT_TRUE(Eventually([&] { return zx::testing::ReadBytes(ResFolder() / "Extend" / "4" / "ext" / "a.txt") == "extension"; }));
  // The splash picture has its own call and is fetched apart from the update.
  EXPECT_EQ(iface_->StartSplashDownload(), 0);
  ASSERT_TRUE(Eventually([&] { return zx::testing::ReadBytes(ResFolder() / "-1" / "S1_en_splash.png") == "splash"; }));
  // Joined before the log is read, so that a late request for the climbing name would be in it.
  manager_->JoinResourceWork();
  for (const SimExchange& ex : sim_->exchanges()) EXPECT_EQ(ex.path.find("evil"), std::string::npos) << ex.path;
  EXPECT_FALSE(fs::exists(ResFolder().parent_path() / "evil.txt"));
  // From "Extend/4" the two ".." lead exactly to the resource folder; the line above looks one
  // level higher.
  EXPECT_FALSE(fs::exists(ResFolder() / "evil.txt"));
  CResVersionStore store;
  store.Load(zx::FromPath(LocalVersions()).c_str());
  uint32_t v = 0;
  store.Get(-1, &v, nullptr, nullptr);
  EXPECT_EQ(v, 3u) << "the logos take the catalogue's server version";
}

}  // namespace
}  // namespace resource_test
