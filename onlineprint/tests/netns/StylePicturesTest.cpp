// The style pictures' download passes against the print-service simulator on
// 127.0.0.1 port 80 of a private network namespace.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Text.h"
#include "request/RequestAgents.h"
#include "testing/PrintServiceSim.h"
#include "tests/CatalogTestSupport.h"

using namespace catalog_test;
using zx::testing::PrintServiceSim;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace style_pictures_test {
namespace {

// The tests ask the catalogue for a style's small pictures and check what was requested, written
// and reported. The question is answered at once from the files on disk and starts a download
// thread for what is missing, whereas the update pass runs in the caller and fetches the pictures
// of renewed records. The callback appends to a global list without a lock, so the list is read
// only after the download thread is joined. The period scale and the agents' port are shared state
// that each test sets and puts back.
struct Report {
  int result;
  unsigned index;
  std::wstring path;
  int kind;
};
std::vector<Report> g_reports;

// A null path becomes an empty string, because building a wstring from null is undefined.
void Record(int result, int, unsigned index, const wchar_t* path, int kind, int32_t) {
  g_reports.push_back({result, index, path ? path : L"", kind});
}

class StylePicturesTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    zx::SetPeriodScale(0.01);
    SetAgentsPort(80);
    sim_ = std::make_unique<PrintServiceSim>(File("store"), PrintServiceSim::Options{.httpPort = 80, .https = false});
    g_reports.clear();
    catalog_->SetDownloadCallback(&Record, 5);
  }
  void TearDown() override {
    // The thread is stopped and joined before the simulator goes and the port changes, since a
    // running pass uses both.
    catalog_->SetStop();
    catalog_->JoinDownloadThread();
    sim_.reset();
    SetAgentsPort(443);
    zx::SetPeriodScale(1.0);
    CatalogTest::TearDown();
  }
  // One style resource "A" of catalogue 7 with three small pictures under /s.
  void Load(int version, bool update = false) {
    // Server, customresource and picture name join into the address, so /s/f1.jpg is requested as
    // /cr/s/f1.jpg.
    const std::wstring file = Write("styles.xml", "<r><vendors/><setting><resourceserver>127.0.0.1</resourceserver>"
                                                  "<customresource>/cr</customresource></setting><catalogs/>"
                                                  "<StyleResources><StyleResource code='A' version='" +
                                                      std::to_string(version) +
                                                      "' CatalogID='7'><PicListSmall><image>/s/f1.jpg</image>"
                                                      "<image>/s/f2.jpg</image><image>/s/f3.jpg</image>"
                                                      "</PicListSmall></StyleResource></StyleResources></r>");
    // Reload starts from the file alone, while ReadFile merges it into the loaded catalogue, where
    // the version decides whether a record is renewed.
    if (!update) {
      ASSERT_EQ(catalog_->Reload(file.c_str()), 0);
    } else {
      std::vector<int32_t> ids;
      catalog_->ReadFile(file.c_str(), 1, ids);
    }
  }
  // The folder joins catalogue id 7 and code A, and the picture keeps only its last name:
  // /s/f1.jpg is stored as 7A/f1.jpg.
  std::wstring Local(const char* name) const { return settings_->m_resFolder + L"/7A/" + zx::Utf8ToWide(name); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& ex : sim_->exchanges()) paths.push_back(ex.path);
    return paths;
  }
  // The names b and l are not declared here; they come from the TEXT macro around the call.
  std::wstring Answer() { return TEXT(catalog_->GetStyleSmallPictures(L"A", 7u, b, l)); }

  std::unique_ptr<PrintServiceSim> sim_;
};

TEST_F(StylePicturesTest, OnlyTheMissingPictureIsFetchedFromTheCustomResource) {
  Load(1);
  for (const char* name : {"f1", "f2", "f3"})
    sim_->SetPicture(std::string("/cr/s/") + name + ".jpg", {.bytes = std::string("new ") + name});
  zx::testing::WriteBytes(fs::path(Local("f1.jpg")), "old f1");
  zx::testing::WriteBytes(fs::path(Local("f3.jpg")), "old f3");

  // Each entry ends in ';' and a missing picture is a single space, so the places in the answer
  // still match the list. Here the second entry is blank.
  EXPECT_EQ(Answer(), Local("f1.jpg") + L"; ;" + Local("f3.jpg") + L";");
  catalog_->JoinDownloadThread();
  EXPECT_EQ(Paths(), std::vector<std::string>{"/cr/s/f2.jpg"});
  EXPECT_EQ(zx::testing::ReadBytes(fs::path(Local("f2.jpg"))), "new f2");
  EXPECT_EQ(zx::testing::ReadBytes(fs::path(Local("f1.jpg"))), "old f1");
  EXPECT_FALSE(fs::exists(fs::path(Local("f2.jpg.part"))));
  ASSERT_EQ(g_reports.size(), 1u);
  EXPECT_EQ(g_reports[0].result, 0);
  // The index counts from 0 in the style's own list, so f2 is 1 although it was the only download.
  EXPECT_EQ(g_reports[0].index, 1u);
  EXPECT_EQ(g_reports[0].path, Local("f2.jpg"));
  EXPECT_EQ(Answer(), Local("f1.jpg") + L";" + Local("f2.jpg") + L";" + Local("f3.jpg") + L";");

  // A renewed record fetches all its pictures again in the update pass; an
  // equal version leaves it alone.
  sim_->clearLog();
  // Version 1 against 1 does not mark the record, so the pass finds nothing to do.
  Load(1, true);
  catalog_->DownloadStyleResources();
  EXPECT_TRUE(sim_->exchanges().empty());
  Load(2, true);
  // The flag marks a renewed record. It makes the pass fetch all three pictures although their
  // files exist, and the pass clears it afterwards.
  ASSERT_EQ(catalog_->StyleResourceAt(0)->flag, 1);
  catalog_->DownloadStyleResources();
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/cr/s/f1.jpg", "/cr/s/f2.jpg", "/cr/s/f3.jpg"}));
  EXPECT_EQ(zx::testing::ReadBytes(fs::path(Local("f1.jpg"))), "new f1");
  EXPECT_EQ(catalog_->StyleResourceAt(0)->flag, 0);
}

TEST_F(StylePicturesTest, FailedPicturesRetryTheFirstEntryThreeTimes) {
  Load(1);
  for (const char* name : {"f1", "f2", "f3"})
    sim_->SetKnobs(std::string("/cr/s/") + name + ".jpg", {.status = 503});

  EXPECT_EQ(Answer(), L" ; ; ;");
  catalog_->JoinDownloadThread();
  // One round over all three, then three more tries of f1 alone, make six requests. Each of them
  // is reported, with -1.
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/cr/s/f1.jpg", "/cr/s/f2.jpg", "/cr/s/f3.jpg", "/cr/s/f1.jpg",
                                               "/cr/s/f1.jpg", "/cr/s/f1.jpg"}));
  ASSERT_EQ(g_reports.size(), 6u);
  for (const Report& r : g_reports) EXPECT_EQ(r.result, -1);
  // Neither a final file nor the partial one of the retried picture may stay behind.
  for (const char* name : {"f1.jpg", "f2.jpg", "f3.jpg", "f1.jpg.part"})
    EXPECT_FALSE(fs::exists(fs::path(Local(name)))) << name;
}

TEST_F(StylePicturesTest, NothingIsFetchedAfterStop) {
  Load(1);
  for (const char* name : {"f1", "f2", "f3"})
    sim_->SetPicture(std::string("/cr/s/") + name + ".jpg", {.bytes = name});
  // The delay holds back the answer for f1, so that the stop can fall before f2 is asked for.
  sim_->SetKnobs("/cr/s/f1.jpg", {.delay = std::chrono::milliseconds(300)});

  EXPECT_EQ(Answer(), L" ; ; ;");
  // Without this wait the stop could come before the pass has asked for anything, and the log
  // would be empty.
  ASSERT_TRUE(sim_->waitForExchanges(1, std::chrono::seconds(10)));
  catalog_->SetStop();
  catalog_->JoinDownloadThread();
  EXPECT_EQ(Paths(), std::vector<std::string>{"/cr/s/f1.jpg"});
  EXPECT_FALSE(fs::exists(fs::path(Local("f2.jpg"))));

  // A stopped catalogue starts no further pass either.
  sim_->clearLog();
  // The answer itself does not matter here, only that asking starts no requests.
  Answer();
  catalog_->JoinDownloadThread();
  EXPECT_TRUE(sim_->exchanges().empty());
}

}  // namespace
}  // namespace style_pictures_test
