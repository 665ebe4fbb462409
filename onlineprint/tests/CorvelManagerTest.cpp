// The print-service manager without a network: starting from a default or
// local catalogue, the getters, the resource queue and the catalogue
// updater's file readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "onlineprint/Network.h"
#include "platform/Text.h"
#include "tests/CatalogTestSupport.h"
#include "tests/ManagerTestSupport.h"
#include "updater/OPUpdater.h"

using namespace manager_test;
using catalog_test::Got;

namespace {

// Googletest builds a fresh fixture for each test, so the offline state is set before SetUp runs
// and lifted after TearDown, when the fixture is destroyed.
class CorvelManagerTest : public ManagerTest {
 protected:
  // Nothing here may reach a network.
  ScopedNetworkState offline_{false};
};

TEST_F(CorvelManagerTest, StartCopiesTheDefaultCatalogueInAndIsReady) {
  IHistoryManager* history = nullptr;
  EXPECT_EQ(iface_->GetHistoryManager(&history), 1) << "not before the initial load";
  // The two refused starts lack one pointer each: here the callback, in the next call the first
  // string. Neither may report progress, which the count of 0 afterwards checks.
  EXPECT_EQ(iface_->Start(L"gm-1", L"Title", L"1.0", L"en", L"App", L"Sub", nullptr, 0, nullptr, nullptr, nullptr, 0,
                          nullptr, L"S1", nullptr, nullptr, nullptr, 0),
            BASE_E_POINTER);
  EXPECT_EQ(iface_->Start(nullptr, L"Title", L"1.0", L"en", L"App", L"Sub", &ProgressRecorder::OnProgress, 0,
                          nullptr, nullptr, nullptr, 0, nullptr, L"S1", nullptr, nullptr, nullptr, 0),
            BASE_E_POINTER);
  EXPECT_EQ(progress_.Count(), 0u);

  const std::string xml = CatalogXml("S1", 3, {10, 11});
  zx::testing::WriteBytes(File("defaults/catalog.xml"), xml);
  ASSERT_FALSE(fs::exists(OwnCatalog()));
  // A return of 0 means just that the start was accepted. The result of the load arrives later
  // with eSSDReady, so the wait has to come before the catalogue, the state or the copied file is
  // looked at.
  ASSERT_EQ(Start(File("defaults/catalog.xml").wstring().c_str()), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  // Comparing the whole list shows that taking over a default gives a single report, with no
  // download steps before it.
  EXPECT_EQ(progress_.Reports(), (std::vector<Report>{{0, eSSDReady}}));
  EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), xml);
  EXPECT_EQ(manager_->State(), 2);

  ASSERT_EQ(iface_->GetHistoryManager(&history), 0);
  ASSERT_NE(history, nullptr);
  history->Release();
  CRef<IProductCatalog> catalog = Catalog();
  IProduct* product = nullptr;
  // Products 10 and 11 are in the catalogue but 111 is not a product. The look-up still succeeds
  // and gives the product that owns the colour, 11.
  ASSERT_EQ(catalog->GetProductByID(111, &product), 0);  // a cover colour's id
  EXPECT_EQ(product->GetID(), 11);
  product->Release();
  wchar_t res[260] = {};
  unsigned resLength = 260;
  ASSERT_EQ(iface_->GetFolders(nullptr, nullptr, res, &resLength), 0);
  EXPECT_EQ(TEXT(catalog->GetProductResourceFolder(42, b, l)),
            std::wstring(res) + L"/42");
  IProductCategory* category = nullptr;
  ASSERT_EQ(catalog->GetCategoryByCode(L"prints", &category), 0);
  EXPECT_EQ(TEXT(category->GetDesc(b, l)), L"Prints");
  category->Release();
}

TEST_F(CorvelManagerTest, ALocalCatalogueIsLoadedAndTheDefaultLeftAlone) {
  fs::create_directories(OwnCatalog().parent_path());
  // The two files hold different products, 20 here and 10 in the default, so the states below tell
  // which one was loaded: 20 is known and 10 gives -1.
  zx::testing::WriteBytes(OwnCatalog(), CatalogXml("S1", 3, {20}));
  zx::testing::WriteBytes(File("defaults/catalog.xml"), CatalogXml("S1", 3, {10}));
  ASSERT_EQ(Start(File("defaults/catalog.xml").wstring().c_str()), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  EXPECT_EQ(State(20), eItemLoaded);
  EXPECT_EQ(State(10), -1);
  EXPECT_EQ(zx::testing::ReadBytes(OwnCatalog()), CatalogXml("S1", 3, {20}));
}

TEST_F(CorvelManagerTest, WithoutAUsableCatalogueTheStartFailsAndCanBeRepeated) {
  // A default without a setting is no catalogue; offline nothing is downloaded.
  zx::testing::WriteBytes(File("defaults/catalog.xml"), "<catalog><vendors/></catalog>");
  // Start still answers 0 although the default is useless. The failure shows up as -1 in the ready
  // report, and the state goes back to 0.
  ASSERT_EQ(Start(File("defaults/catalog.xml").wstring().c_str()), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), -1);
  EXPECT_EQ(manager_->State(), 0);
  IHistoryManager* history = nullptr;
  EXPECT_EQ(iface_->GetHistoryManager(&history), 1);
  EXPECT_FALSE(fs::exists(OwnCatalog()));

  // Stop, then a start with a usable default succeeds.
  EXPECT_EQ(iface_->Stop(), 0);
  zx::testing::WriteBytes(File("defaults/good.xml"), CatalogXml("S1", 3, {10}));
  // The first start has already left a ready report with -1. Waiting from this count skips it,
  // otherwise the wait could end on the old failure.
  const size_t before = progress_.Count();
  ASSERT_EQ(Start(File("defaults/good.xml").wstring().c_str()), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady, before), 0);
  EXPECT_EQ(State(10), eItemLoaded);
}

TEST_F(CorvelManagerTest, SettingsThatCannotBeSetUpFailTheStart) {
  // The first string and the callback are present here, so the result is 1 and not BASE_E_POINTER.
  // The two null strings are what the settings cannot be set up with, and the state stays 0.
  EXPECT_EQ(iface_->Start(L"gm-1", L"Title", L"1.0", L"en", nullptr, nullptr, &ProgressRecorder::OnProgress, 0,
                          nullptr, nullptr, nullptr, 0, nullptr, L"S1", nullptr, nullptr, nullptr, 0),
            1);
  EXPECT_EQ(manager_->State(), 0);
}

TEST_F(CorvelManagerTest, GettersFollowTheStringConvention) {
  ASSERT_EQ(Start(), 0);
  // The result is not checked, because the getters below have to answer whether or not a catalogue
  // was loaded. The wait still matters: it lets the load finish first.
  progress_.WaitFor(eSSDReady);
  unsigned dataLength = 0, resLength = 0;
  wchar_t data[2] = {}, res[2] = {};
  // With lengths of 0 neither folder fits. The call answers 1 and writes the needed sizes,
  // terminator included: a folder of 20 characters needs 21.
  EXPECT_EQ(iface_->GetFolders(data, &dataLength, res, &resLength), 1);
  EXPECT_EQ(dataLength, zx::FromPath(DataFolder()).size() + 1);
  EXPECT_GT(resLength, 1u);
  // With no buffer and no length nothing was asked for, so there is nothing to fail and the answer
  // is 0.
  EXPECT_EQ(iface_->GetFolders(nullptr, nullptr, nullptr, nullptr), 0);
  IProductCatalog* catalog = nullptr;
  EXPECT_EQ(iface_->GetProductCatalog(nullptr), 1);
  EXPECT_EQ(iface_->GetProductCatalog(&catalog), 0);
  catalog->Release();
  int32_t version = -1;
  EXPECT_EQ(iface_->GetCommonResVersion(nullptr), 1);
  EXPECT_EQ(iface_->GetCommonResVersion(&version), 0);
  IObjectList* carts = nullptr;
  EXPECT_EQ(iface_->GetCarts(nullptr), 1);
  ASSERT_EQ(iface_->GetCarts(&carts), 0);
  carts->Release();
  EXPECT_EQ(iface_->Reserved(), 0);

  EXPECT_EQ(iface_->SetCatalogStore(L"C7"), 0);
  EXPECT_EQ(iface_->SetMergeStore(L"M8"), 0);
}

TEST_F(CorvelManagerTest, StoreIdsSetByTheHostWhileUpdatesRun) {
  zx::testing::WriteBytes(File("defaults/catalog.xml"), CatalogXml("S1", 3, {10}));
  ASSERT_EQ(Start(File("defaults/catalog.xml").wstring().c_str()), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  // The setters run on this thread while the updates started by UpdateNow may be using the ids.
  // Even turns clear the catalogue store and odd ones set C7; the merge store is C7 when i divides
  // by 3. Turn 3 therefore gives both the same id, turn 6 an empty one and C7.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(iface_->UpdateNow(), 0);
    EXPECT_EQ(iface_->SetCatalogStore(i % 2 ? L"C7" : L""), 0);
    EXPECT_EQ(iface_->SetMergeStore(i % 3 ? L"M8" : L"C7"), 0);
  }
  // The work begun in the loop has to end before the product's state is read, otherwise the check
  // would race with the updates.
  manager_->JoinResourceWork();
  EXPECT_EQ(State(10), eItemLoaded);
}

// Calls UpdateNow from every progress report of an update.
struct ReentrantHost {
  // The host's address travels through the manager as the user value and is cast back here. The
  // report is then passed on with the recorder's own address, so the fixture's waits keep working.
  static void OnProgress(int32_t result, int32_t step, intptr_t user) {
    auto* self = reinterpret_cast<ReentrantHost*>(user);
    ICorvelManager* manager = self->manager;
    // The pointer is null until the test sets it after the initial load, so reports of the start
    // itself cause no call.
    if (step != eSSDReady && manager) {
      const int32_t answer = manager->UpdateNow();
      // The lock is taken after UpdateNow has returned, so it is not held while the manager's code
      // runs.
      std::lock_guard hold(self->lock);
      self->answers.push_back(answer);
    }
    // Recording comes last on purpose: once a wait sees this step, the answer for it is already in
    // the list. The other way round, the test could count too few answers.
    ProgressRecorder::OnProgress(result, step, reinterpret_cast<intptr_t>(self->recorder));
  }
  std::vector<int32_t> Answers() {
    std::lock_guard hold(lock);
    return answers;
  }
  // Atomic because the test's thread sets and clears it while the update's thread may be reading
  // it in OnProgress.
  std::atomic<ICorvelManager*> manager{nullptr};
  ProgressRecorder* recorder = nullptr;
  std::mutex lock;
  std::vector<int32_t> answers;
};

TEST_F(CorvelManagerTest, UpdateNowFromTheUpdatesOwnProgressIsRefused) {
  zx::testing::WriteBytes(File("defaults/catalog.xml"), CatalogXml("S1", 3, {10}));
  ReentrantHost host;
  host.recorder = &progress_;
  // Start is called directly so that the callback and the user value are the host's own. The host
  // must stay alive as long as reports can arrive, since the manager is given its plain address.
  ASSERT_EQ(iface_->Start(L"gm-1", L"Title", L"1.0", L"en", L"App", L"Sub", &ReentrantHost::OnProgress, 0, nullptr,
                          nullptr, nullptr, reinterpret_cast<intptr_t>(&host),
                          File("defaults/catalog.xml").wstring().c_str(), L"S1", nullptr, nullptr, nullptr, 0),
            0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  host.manager = iface_;
  const size_t from = progress_.Count();
  EXPECT_EQ(iface_->UpdateNow(), 0);
  // Offline: the catalogue download fails inside the update lock, and the
  // update ends with the resource step outside it; both on the update thread.
  EXPECT_EQ(progress_.WaitFor(eSSDCatalogInfoOver, from), -1);
  EXPECT_EQ(progress_.WaitFor(eSSDResDownloadsOver, from), -1);
  manager_->JoinResourceWork();
  const std::vector<int32_t> answers = host.Answers();
  EXPECT_GE(answers.size(), 2u);
  // All answers must be 1, so the number of ones has to equal the size. An empty list would pass
  // this too, which is why at least two answers are required first.
  EXPECT_EQ(std::count(answers.begin(), answers.end(), 1), static_cast<long>(answers.size()));
  EXPECT_EQ(iface_->UpdateNow(), 0) << "the host's thread may still ask";
  manager_->JoinResourceWork();
  host.manager = nullptr;
}

TEST_F(CorvelManagerTest, AProductKeptByTheHostOutlivesItsManager) {
  zx::testing::WriteBytes(File("defaults/catalog.xml"), CatalogXml("S1", 3, {10}));
  ASSERT_EQ(Start(File("defaults/catalog.xml").wstring().c_str()), 0);
  ASSERT_EQ(progress_.WaitFor(eSSDReady), 0);
  IProduct* product = nullptr;
  ASSERT_EQ(Catalog()->GetProductByID(10, &product), 0);
  EXPECT_EQ(iface_->Stop(), 0);
  iface_->Release();
  // Both fixture pointers refer to the manager just released, so they are cleared to keep later
  // code from using it.
  iface_ = nullptr;
  manager_ = nullptr;
  wchar_t text[260] = {};
  unsigned length = 260;
  // The buffer has room for 260 characters, so the 1 does not come from a short buffer.
  EXPECT_EQ(product->GetStylePictures(L"s", 1, text, &length), 1) << "no owner to ask";
  EXPECT_EQ(product->SetDownloadCallback(nullptr, 0), 1);
  product->Release();
}

TEST_F(CorvelManagerTest, PrioritizedResourcesMoveToTheFrontInTheirOrder) {
  struct Case {
    std::vector<int32_t> queue, ids, expected;
  };
  // In the first case 5 and 7 come forward in the order asked for, not in their queue order 7, 5,
  // and the rest keep theirs: 1, 9. The last case has no ids; data() of an empty vector may be
  // null, so a null pointer with a count of 0 has to be accepted.
  const Case cases[] = {
      {{1, 7, 5, 9}, {5, 7}, {5, 7, 1, 9}},
      {{1, 7, 5, 9}, {42, 9}, {9, 1, 7, 5}},  // ids not queued are ignored
      {{1, 2}, {}, {1, 2}},
  };
  for (const Case& c : cases) {
    manager_->SetResourceQueue(c.queue);
    EXPECT_EQ(iface_->PrioritizeResources(c.ids.data(), static_cast<int32_t>(c.ids.size())), 0);
    EXPECT_EQ(manager_->ResourceQueue(), c.expected);
  }
}

TEST_F(CorvelManagerTest, ReadCatalogSettingFillsWhatItFinds) {
  std::string xml = CatalogXml("R9", 17, {1}, "res.example");
  const fs::path full = File("full.xml");
  zx::testing::WriteBytes(full, xml);
  int32_t version = 0;
  std::wstring region, server, code;
  EXPECT_EQ(COPUpdater::ReadCatalogSetting(full.wstring().c_str(), &version, &region, &server, &code), 1);
  EXPECT_EQ(version, 17);
  EXPECT_EQ(region, L"eu");
  EXPECT_EQ(server, L"res.example");
  EXPECT_EQ(code, L"R9");

  // Without iccs: 0, but the outputs are filled all the same.
  xml.replace(xml.find("<iccs/>"), 7, "");
  const fs::path noIccs = File("noiccs.xml");
  zx::testing::WriteBytes(noIccs, xml);
  // Both values are reset so that 17 and R9 can be explained by this read alone. The region and
  // server outputs are null here, which means they are not wanted.
  version = 0;
  code = L"old";
  EXPECT_EQ(COPUpdater::ReadCatalogSetting(noIccs.wstring().c_str(), &version, nullptr, nullptr, &code), 0);
  EXPECT_EQ(version, 17);
  EXPECT_EQ(code, L"R9");
  // Not found: unchanged.
  zx::testing::WriteBytes(File("bare.xml"), "<catalog><setting/></catalog>");
  EXPECT_EQ(COPUpdater::ReadCatalogSetting(File("bare.xml").wstring().c_str(), &version, nullptr, nullptr, &code), 0);
  // These are still the values of the read before, as the bare setting offered nothing to replace
  // them with.
  EXPECT_EQ(version, 17);
  EXPECT_EQ(code, L"R9");
  EXPECT_EQ(COPUpdater::ReadCatalogSetting(File("missing.xml").wstring().c_str(), &version, nullptr, nullptr, &code), 0);
}

TEST_F(CorvelManagerTest, TheCatalogueRequestCarriesTheAskedStore) {
  COPUpdater updater;
  char* bytes = nullptr;
  int length = 0;
  EXPECT_EQ(updater.FillReqCatalog(&bytes, &length, L"S1"), 0) << "no settings";
  EXPECT_EQ(bytes, nullptr);

  void* out = nullptr;
  ASSERT_EQ(CreateOPRObject(&CLSID_OPRSettings, &out), 0);
  CRef<COPRSettings> settings;
  // The void pointer has to go back to the interface type first and from there to the class. A
  // direct cast from void to the class would skip the pointer adjustment that a base class can
  // need.
  settings.Attach(static_cast<COPRSettings*>(static_cast<IOPRSettings*>(out)));
  updater.SetSettings(settings.Get());
  EXPECT_EQ(updater.FillReqCatalog(&bytes, &length, L"S1"), 0) << "no client information before Init";
  ASSERT_EQ(settings->Init(L"App", L"Sub", L"gm-1", L"Title", L"1.0", L"en", L"S1"), 1);
  // The settings were set up with store S1 but the request asks for another one. The body must
  // therefore hold the asked id and no S1 at all, with its ampersand escaped as XML needs.
  ASSERT_EQ(updater.FillReqCatalog(&bytes, &length, L"R&D"), 1);
  const std::string body(bytes, static_cast<size_t>(length));
  XmlFreeMem(bytes);
  EXPECT_EQ(body.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<request>", 0), 0u) << body;
  EXPECT_NE(body.find("<catalog version=\"2.0\" language=\"en\">"), std::string::npos) << body;
  EXPECT_NE(body.find("<StoreId>R&amp;D</StoreId>"), std::string::npos) << body;
  EXPECT_EQ(body.find("S1"), std::string::npos) << body;
  // A missing gmid is caught as well: find then gives npos, the largest value, which is not less
  // than the store's position.
  EXPECT_LT(body.find("<gmid>gm-1</gmid>"), body.find("<StoreId>"));
}

}  // namespace
