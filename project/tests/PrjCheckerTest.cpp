// The pre-order checker over real engine pages: its tests, the warning
// records of the background walk, the texts and the unsafe-area overlay.
#include "checker/Pz4PrjCheckerImp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "checker/ProjectChecker.h"
#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/Profile.h"
#include "prj/Pz4Project.h"
#include "project/PePrjWrappers.h"
#include "project/Pz4StateBlock.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4Prj.h"
#include "project/PzPrjHelpers.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "testing/CatalogDouble.h"

namespace {

namespace fs = std::filesystem;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;
using zx::testing::WriteBytes;

// The project with its checker wired as the project object keeps it.

// Pages whose paper is set to 6 x 8 below (the one-size is the height, 8).
// A picture object of "t w=0.75 h=1" fills the page.
const char* kProject = R"(<vortalpe version="1">
  <page id="p0" width="600" height="800" rect="0,0,600,800">
    <object id="low" flag="1"><t w="0.75" h="1"/><layer kind="200"/></object>
  </page>
  <page id="p1" width="600" height="800" rect="0,0,600,800">
    <object id="usb" flag="1"><t w="0.75" h="1"/><layer kind="200"/></object>
  </page>
  <page id="p2" width="600" height="800" rect="0,0,600,800">
    <object id="fine" flag="1"><t w="0.75" h="1"/><layer kind="200"/></object>
  </page>
  <page id="margins" width="600" height="800" rect="0,0,600,800">
    <object id="across" flag="1"><t x="-0.2375" w="0.25" h="0.125" sw="1,0,0,0"/><layer kind="200"/></object>
    <object id="outside" flag="1"><t x="-0.75" w="0.25" h="0.125" sw="1,0,0,0"/><layer kind="200"/></object>
    <object id="inside" flag="1"><t w="0.25" h="0.125" sw="1,0,0,0"/><layer kind="200"/></object>
  </page>
  <page id="outFrontCover" width="600" height="800" rect="0,0,600,800"/>
  <page id="blank" width="600" height="800" rect="0,0,600,800"/>
</vortalpe>)";

// The checker's callback is a plain function with one integer argument, so what it saw is kept in
// globals. Tests that pass it set the counter to 0 before starting a check.
int g_calls = 0;
intptr_t g_argument = 0;
void Done(intptr_t argument) {
  ++g_calls;
  g_argument = argument;
}

// Sets up one page per case, so a test can pick its situation by index: 0 has a picture with too
// few pixels, 1 one on a USB stick, 2 a good one, 3 objects around the margin, 4 a cover and 5 a
// blank page. Timer messages are handled on the test's own thread, so the background walk moves
// only while Pump or PumpPeriods runs.
class CheckerTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    // A USB stick mounted at <root>/media/A, for the removable-drive test.
    fs::create_directories(root() / "sys" / "block");
    fs::create_directories(root() / "proc" / "self");
    // The path copies the shape of Linux sysfs, where a disk's folder lies below the USB device it
    // hangs on. That ancestry is what marks the drive as a USB one.
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    WriteBytes(root() / "sys" / "devices" / usb / "idVendor", "0781\n");
    WriteBytes(root() / "sys" / "devices" / usb / "idProduct", "5567\n");
    const fs::path disk = root() / "sys" / "devices" / usb / "1-2:1.0/host6/target6:0:0/6:0:0:0/block/sdb";
    fs::create_directories(disk / "sdb1");
    WriteBytes(disk / "dev", "8:16\n");
    WriteBytes(disk / "sdb1" / "dev", "8:17\n");
    // A relative link, as in the real sysfs, from the block list to the disk's folder further down
    // the device tree.
    fs::create_directory_symlink(fs::relative(disk, root() / "sys" / "block"), root() / "sys" / "block" / "sdb");
    // Seen from the sdb folder, two levels up is 6:0:0:0, the SCSI device that the disk belongs
    // to.
    fs::create_directory_symlink("../..", disk / "device");
    // The number 8:17 is the same as in sdb1/dev and ties the partition to the mount point, the
    // media/A folder below the test's root.
    WriteBytes(root() / "proc" / "self" / "mountinfo",
               "40 22 8:17 / " + root().string() + "/media/A rw,nosuid shared:90 - vfat /dev/sdb1 rw\n");

    engine_ = OpenXml(kProject);
    ASSERT_NE(engine_, nullptr);
    project_.reset(new CPz4Project());
    ASSERT_EQ(project_->AttachPeProject(engine_.get()), 1);
    for (int32_t i = 0; i < project_->GetPageCount(); ++i) {
      Ref<IPz4PrjPage> page(project_->GetPage(i));
      tagPrjPaper paper;
      // Page 3 gets paper in the same units as its engine page, so the margin can be compared with
      // object positions directly. The others get 6 x 8, which makes pixels per unit easy to work
      // out.
      paper.width = i == 3 ? 600 : 6;
      paper.height = i == 3 ? 800 : 8;
      page->SetPaperInfo(paper);
    }
    // On 6 x 8 paper, 1125 x 1500 pixels give 187.5 per unit, while 1500 x 2000 give 250. Against
    // a limit of 200, only the first picture falls short.
    SetPicture(0, "low", Jpeg("pics/low.jpg", 1125, 1500));
    SetPicture(1, "usb", Jpeg("media/A/x.jpg", 1500, 2000));
    SetPicture(2, "fine", Jpeg("pics/fine.jpg", 1500, 2000));
    checker_.reset(static_cast<CPz4PrjCheckerImp*>(project_->CreateChecker()));
  }
  // Released in the reverse order of building, and all before the base class takes down what they
  // were built on.
  void TearDown() override {
    checker_.reset();
    project_.reset();
    engine_.reset();
    FrameworkTest::TearDown();
  }

  // Draws a four-colour picture of the given size and turns it into a JPEG. The intermediate file
  // is reused by each call, so only the JPEG lasts.
  fs::path Jpeg(const std::string& name, int width, int height) {
    const fs::path ppm = File("pic.ppm");
    imagetest::WriteQuadrantPpm(ppm, width, height, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
    const fs::path jpeg = File(name);
    EXPECT_TRUE(imagetest::Cjpeg(ppm, jpeg));
    return jpeg;
  }
  void SetPicture(int32_t page, const char* id, const fs::path& file) {
    PH::SetPeLayerFileName(Engine(page, id), file.wstring().c_str(), 1, 0);
  }
  // The page reference ends with this call. The returned object stays valid because the project
  // still holds the page.
  PubVorPE::IObject* Engine(int32_t page, const char* id) {
    Ref<PubVorPE::IPage> p(engine_->GetPage(page));
    return PH::FindSubObjInElementByID(p.get(), id);
  }
  Ref<IPz4PrjPage> Page(int32_t index) { return Ref<IPz4PrjPage>(project_->GetPage(index)); }
  Ref<IPzPrjObjBase> Obj(int32_t page, const char* id) {
    return Ref<IPzPrjObjBase>(CreatePz4PrjObj(Engine(page, id), 0));
  }
  // Hands this thread's messages on until `done` holds (10 s at most);
  // counts the checker's timer messages.
  bool Pump(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    zx::Msg msg;
    // The condition is tested between messages and a tick is counted just before it is dispatched.
    // When `ticks_ >= 1` ends the wait, the first tick has therefore been handled completely.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_REMOVE)) {
        if (msg.message == zx::WM_TIMER && msg.wParam == CPz4PrjCheckerImp::kTimerId) ++ticks_;
        zx::DispatchMessage(msg);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return true;
  }
  // Lets `n` periods of the checker's timer go by: a thread timer of the
  // same period fires `n` times.
  void PumpPeriods(int n) {
    // Uses the same scaled period as the checker's timer, but at least 1 ms, so that scaling
    // cannot bring it down to 0.
    const auto period = static_cast<uint32_t>(std::max<int64_t>(1, zx::Period(10).count()));
    const uintptr_t id = zx::SetTimer(nullptr, 0, period);
    ASSERT_NE(id, 0u);
    int own = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    zx::Msg msg;
    while (own < n && std::chrono::steady_clock::now() < end) {
      if (!zx::PeekMessage(&msg, nullptr, 0, 0, zx::PM_REMOVE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // A timer without a window is known by its id alone. The checker's own ticks go on being
      // counted, so a test can see whether any still arrive.
      if (msg.message == zx::WM_TIMER && msg.hwnd == nullptr && msg.wParam == id) ++own;
      if (msg.message == zx::WM_TIMER && msg.wParam == CPz4PrjCheckerImp::kTimerId) ++ticks_;
      zx::DispatchMessage(msg);
    }
    zx::KillTimer(nullptr, id);
  }
  // Gives the ids in record order. A record without an object concerns the whole page and is shown
  // by the page's id.
  std::vector<std::string> WarnedIds() {
    std::vector<std::string> ids;
    for (const tagPrjWarning& record : checker_->Warnings())
      ids.push_back(pz4prj::IdOf(record.object != nullptr ? static_cast<PubVorPE::IElement*>(record.object->GetBasePeObj())
                                                          : record.page->GetBasePePage()));
    return ids;
  }

  Ref<PubVorPE::IProject> engine_;
  Ref<IPz4Prj> project_;
  Ref<CPz4PrjCheckerImp> checker_;
  int ticks_ = 0;
};

// ---- Tests of single objects ----

TEST_F(CheckerTest, LowQualityUsesTheProductsLowestResolutionOnBothAxes) {
  zx::testing::ProductLookupDouble lookup;
  zx::testing::OrderProductDouble product;
  // A limit of 150 lies below the picture's 187.5 per unit, whereas 200, used when no product is
  // found, lies above it.
  product.lowestResolution = 150;
  frameWork_.productLookup = &lookup;
  project_->GetPropertyWrapper()->SetPropertyInt(L"zirarorireprodid", 7);
  // Started and stopped at once: this hands the checker its project, which the quality test needs,
  // while no message is pumped and so no page is walked.
  ASSERT_EQ(checker_->StartCheck(project_.get(), nullptr, 0), 1);
  checker_->StopCheck();

  Ref<IPz4PrjPage> page = Page(0);
  Ref<IPzPrjObjBase> low = Obj(0, "low");
  // 1500 pixels over 8 units: 187 per unit, below 200.
  EXPECT_EQ(checker_->IsLowQuality(page.get(), low.get()), 1);
  // The product was asked for with the id 7 from the project's property. The lookup does not know
  // it yet, so the limit of 200 applied.
  EXPECT_EQ(lookup.CallsOf(18).at(0).args, (std::vector<intptr_t>{7}));
  // From here the product is found and its 150 counts: the same picture at 187.5 is good enough.
  lookup.products[7] = &product;
  EXPECT_EQ(checker_->IsLowQuality(page.get(), low.get()), 0);
  EXPECT_EQ(product.refs, 1) << "the product is released";

  // 600 x 3000 on 6 x 8: 100 per unit across, 375 down; only the width fails.
  lookup.products.clear();
  SetPicture(0, "low", Jpeg("pics/tall.jpg", 600, 3000));
  EXPECT_EQ(checker_->IsLowQuality(page.get(), low.get()), 1);
  EXPECT_EQ(PZPRJ::IsObjLowQualityImgInPage(page.get(), low.get()), 1);
  Ref<IPz4PrjPage> good = Page(2);
  Ref<IPzPrjObjBase> fine = Obj(2, "fine");
  // 1500 / 6 and 2000 / 8 both give 250 pixels per unit, above 200 on each axis.
  EXPECT_EQ(checker_->IsLowQuality(good.get(), fine.get()), 0);
  EXPECT_EQ(PZPRJ::IsObjLowQualityImgInPage(good.get(), fine.get()), 0);
  // Without a project held nothing is judged.
  Ref<CPz4PrjCheckerImp> fresh(new CPz4PrjCheckerImp());
  EXPECT_EQ(fresh->IsLowQuality(page.get(), low.get()), 0);
  EXPECT_EQ(checker_->IsLowQuality(nullptr, low.get()), 0);
}

TEST_F(CheckerTest, PrintResolutionOfAPictureCoveringThePage) {
  ASSERT_EQ(checker_->StartCheck(project_.get(), nullptr, 0), 1);
  checker_->StopCheck();
  Ref<IPz4PrjPage> page = Page(0);
  Ref<IPzPrjObjBase> low = Obj(0, "low");
  // The layer covers the page: three quarters of the one-size across, all of it down.
  tagDSIZE layer;
  // Sizes are fractions of the page's one-size, the height: 6 / 8 = 0.75 across and 8 / 8 = 1
  // down.
  ASSERT_EQ(CPETransInfoHelper::GetPeLayerSize2InPage(low->GetImagePeObj(), layer), 1);
  EXPECT_NEAR(layer.cx, 0.75, 1e-9);
  EXPECT_NEAR(layer.cy, 1.0, 1e-9);
  // Both "in page" matrices map the object alike.
  double a[3][3], b[3][3];
  // The two functions are compared entry by entry, so a change to only one of them is noticed.
  ASSERT_EQ(CPETransInfoHelper::CalPeObjTransMapInPage(low->GetImagePeObj(), 1, 1, a), 1);
  ASSERT_EQ(CPETransInfoHelper::CalPeObjTransMapInPage2(low->GetImagePeObj(), 1, 1, b), 1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], 1e-9) << i << j;
  // The engine page is 800 high, so the width 0.75 becomes 0.75 * 800 = 600 and the height 1
  // becomes 800.
  EXPECT_NEAR(b[0][0], 600, 1e-9) << "the engine page is 600 x 800";
  EXPECT_NEAR(b[1][1], 800, 1e-9);

  // Paper 6 x 8, the lowest resolution 200 a unit.
  const struct {
    // `low` is the expected answer. The second case sits exactly on the limit and passes, the
    // third fails across only, and the fourth has 500 per unit across but fails down.
    int width, height, low;
    const char* why;
  } cases[] = {{1125, 1500, 1, "187.5 a unit down and across"},
               {1200, 1600, 0, "200 a unit exactly"},
               {600, 3000, 1, "100 a unit across, 375 down"},
               {3000, 1000, 1, "125 a unit down"}};
  for (const auto& c : cases) {
    // The width goes into the file name and differs in each case, so every case has a file of its
    // own.
    SetPicture(0, "low", Jpeg("pics/case" + std::to_string(c.width) + ".jpg", c.width, c.height));
    EXPECT_EQ(checker_->IsLowQuality(page.get(), low.get()), c.low) << c.why;
    // The helper outside the checker has to reach the same verdict for each picture.
    EXPECT_EQ(PZPRJ::IsObjLowQualityImgInPage(page.get(), low.get()), c.low) << c.why;
  }
}

TEST_F(CheckerTest, MissingFilesAndPicturesOnAUsbStick) {
  Ref<IPz4PrjPage> page = Page(1);
  Ref<IPzPrjObjBase> usb = Obj(1, "usb");
  EXPECT_EQ(checker_->IsOnRemovableDrive(page.get(), usb.get()), 1);
  EXPECT_EQ(checker_->IsFileLost(page.get(), usb.get()), 0);

  // "media/AB" begins with the same letters as the mount point "media/A", so comparing the start
  // of the path is not enough: the match must end at a folder boundary.
  const fs::path beside = File("media/AB/x.jpg");
  fs::copy_file(File("media/A/x.jpg"), beside);
  SetPicture(1, "usb", beside);
  EXPECT_EQ(checker_->IsOnRemovableDrive(page.get(), usb.get()), 0) << "another folder with the same beginning";
  // The path names a file that was never written, which is what counts as lost.
  SetPicture(1, "usb", File("gone/x.jpg"));
  EXPECT_EQ(checker_->IsFileLost(page.get(), usb.get()), 1);
  EXPECT_EQ(checker_->IsFileLost(page.get(), nullptr), 0);
  EXPECT_EQ(checker_->IsOnRemovableDrive(page.get(), nullptr), 0);
}

TEST_F(CheckerTest, ObjectsReachingIntoTheSafeMarginAreBeyondTheSafeArea) {
  Ref<IPz4PrjPage> page = Page(3);
  PubVorPE::SIZE margin{};
  page->GetSafeMarginSize(margin);
  ASSERT_EQ(margin.cx, 36);  // the paper is in page units here
  const struct {
    const char* id;
    // Positions are taken from the page's centre in units of its height, 800. "across" is centred
    // at 300 - 0.2375 * 800 = 110 and is 200 wide, so it starts at 10, within the margin of 36.
    // "outside" spans -400 to -200, wholly off the page, and is not reported. "inside" spans 200
    // to 400.
    int beyond;
  } cases[] = {{"across", 1}, {"outside", 0}, {"inside", 0}};
  for (const auto& c : cases) {
    Ref<IPzPrjObjBase> object = Obj(3, c.id);
    EXPECT_EQ(checker_->IsBeyondSafeRect(page.get(), object.get()), c.beyond) << c.id;
    // This function answers the opposite question, 1 for safe, hence the subtraction.
    EXPECT_EQ(PZPRJ::IsObjRectSafeForOderInPage(page.get(), object.get(), margin.cx), 1 - c.beyond) << c.id;
  }
  // Within a margin of 5 the object ten units from the edge is safe.
  Ref<IPzPrjObjBase> across = Obj(3, "across");
  // Its left edge lies at 10, which is further in than 5.
  EXPECT_EQ(PZPRJ::IsObjRectSafeForOderInPage(page.get(), across.get(), 5), 1);
  // An object the user cannot move or size is never unsafe.
  across->SetPeFlag24(0);
  EXPECT_EQ(checker_->IsBeyondSafeRect(page.get(), across.get()), 0);

  // The page's collection finds the one object.
  Ref<IPz4PrjPage> fresh = Page(3);
  Ref<IPzPrjObjBase> restored = Obj(3, "across");
  // The flag was taken away from the same engine object above and has to be given back, or the
  // collection would find nothing.
  restored->SetPeFlag24(1);
  std::vector<IPzPrjObjBase*> unsafe;
  EXPECT_EQ(fresh->CollectUnsafeRectObjs(unsafe), 1);
  // Compared by the engine's object, because the collection hands out wrappers of its own.
  EXPECT_EQ(unsafe[0]->GetBasePeObj(), Engine(3, "across"));
  // The collected objects carry references that belong to the caller.
  for (IPzPrjObjBase* object : unsafe) object->Release();
}

TEST_F(CheckerTest, CoversAreNeverEmptyPagesAndBlankPagesAre) {
  Ref<IPz4PrjPage> cover = Page(4);
  Ref<IPz4PrjPage> blank = Page(5);
  // The cover has no objects either, so its answer cannot come from counting them alone.
  EXPECT_EQ(checker_->IsPageEmpty(cover.get()), 0);
  EXPECT_EQ(checker_->IsPageEmpty(blank.get()), 1);
  EXPECT_EQ(blank->IsPageEmpty(), 1) << "the page asks its project's checker";
  EXPECT_EQ(checker_->IsPageEmpty(Page(0).get()), 0);
  EXPECT_EQ(checker_->IsPageEmpty(nullptr), 0);
}

// ---- The walk and its records ----

TEST_F(CheckerTest, WalkVisitsOnePagePerTickAndCallsBackOnce) {
  // Three pages: the project without the margin, cover and blank pages.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(project_->DeletePage(3), 1);
  // Deleting index 3 three times removes pages 3, 4 and 5, since the later ones move down each
  // time.
  ASSERT_EQ(project_->GetPageCount(), 3);
  g_calls = 0;
  ASSERT_EQ(checker_->StartCheck(project_.get(), &Done, 42), 1);
  ASSERT_TRUE(Pump([] { return g_calls > 0; }));
  // Pages 0, 1 and 2 take a tick each. The fourth tick finds no page left and makes the callback.
  EXPECT_EQ(ticks_, 4) << "a tick per page, then the callback";
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_argument, 42);
  EXPECT_EQ(WarnedIds(), (std::vector<std::string>{"low", "usb"}));

  uint8_t kinds[kPrjWarnKinds];
  // Filled with 9 beforehand, so the zeros below prove that unset kinds are written as well.
  std::fill(std::begin(kinds), std::end(kinds), 9);
  // Two kinds occur over the whole project: index 1 from the picture with too few pixels, index 3
  // from the one on the stick.
  EXPECT_EQ(checker_->GetWarningKinds(kinds), 2);
  EXPECT_EQ(std::vector<uint8_t>(kinds, kinds + kPrjWarnKinds), (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(pz4prj::WarningTypesText(project_.get()), L"1,3");
  // The session file lists them.
  const std::wstring path = File("saved/checked.cftz").wstring();
  CPz4StateBlock block;
  // Saving the session needs a path. It is handed over in a state block, and the session file then
  // lies beside it with the extension .ses.
  block.PutText(kPrjStateIdProjectPath, path.c_str(), 0);
  project_->LoadStateBlock(&block, kPrjStatePaths);
  ASSERT_EQ(project_->SaveSessionFile(tagPrjPhotoList{}, 0), 0);
  EXPECT_EQ(zx::ReadProfileString(fs::path(path).replace_extension(".ses"), L"Warning", L"WarningTypes"), L"1,3");

  // The timer was stopped: no more ticks come.
  const int before = ticks_;
  // Five more periods are time enough for a timer still running to show itself.
  PumpPeriods(5);
  EXPECT_EQ(ticks_, before);
  EXPECT_EQ(g_calls, 1);
}

TEST_F(CheckerTest, StopCheckEndsTheWalk) {
  g_calls = 0;
  ASSERT_EQ(checker_->StartCheck(project_.get(), &Done, 1), 1);
  // One tick means that page 0 alone has been looked at.
  ASSERT_TRUE(Pump([&] { return ticks_ >= 1; }));
  checker_->StopCheck();
  PumpPeriods(5);
  EXPECT_EQ(ticks_, 1);
  EXPECT_EQ(g_calls, 0);
  // Stopping keeps the records made so far. "usb" is missing because its page was never reached.
  EXPECT_EQ(WarnedIds(), (std::vector<std::string>{"low"}));
  EXPECT_EQ(checker_->StartCheck(nullptr, &Done, 1), 0);
}

TEST_F(CheckerTest, TextsNextPagesAndSingleChecks) {
  frameWork_.texts = {{"IDD_WARNING", L"Warning: "},
                      {"IDD_SUGGEST", L"Suggestion: "},
                      {"IDD_LOST_IMGFILE_WARNING", L"the file is gone."},
                      {"IDD_LOST_IMGFILE_SUGGEST", L"Find it.\\r\\nOr replace it."},
                      {"IDD_LOW_QUALITY_WARNING2", L"too few pixels."},
                      {"IDD_LOW_QUALITY_SUGGEST", L"Use a bigger picture."}};
  // A low-resolution picture on the stick: flags 1 and 3.
  SetPicture(1, "usb", Jpeg("media/A/small.jpg", 300, 400));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(project_->DeletePage(3), 1);
  ASSERT_EQ(checker_->StartCheck(project_.get(), nullptr, 0), 1);
  // Without a callback the count of ticks shows the end: three pages and the closing tick.
  ASSERT_TRUE(Pump([&] { return ticks_ >= 4; }));
  ASSERT_EQ(WarnedIds(), (std::vector<std::string>{"low", "usb"}));

  uint8_t flags[kPrjWarnKinds] = {};
  // Both kinds are set in the flags, yet the text names only the low quality.
  EXPECT_EQ(checker_->GetWarningText(Engine(1, "usb"), flags), L"Warning: too few pixels.\r\nSuggestion: Use a bigger picture.");
  EXPECT_EQ(std::vector<uint8_t>(flags, flags + kPrjWarnKinds), (std::vector<uint8_t>{0, 1, 0, 1, 0, 0, 0}));
  uint8_t untouched[kPrjWarnKinds] = {5, 5, 5, 5, 5, 5, 5};
  // An object without a record gives an empty text and leaves the caller's flags as they were.
  EXPECT_EQ(checker_->GetWarningText(Engine(2, "fine"), untouched), L"");
  EXPECT_EQ(untouched[0], 5);
  EXPECT_EQ(frameWork_.CallsOf(38).at(0).args, (std::vector<intptr_t>{260, 0}));

  Ref<IPzPrjObjBase> usb = Obj(1, "usb");
  EXPECT_EQ(checker_->HasWarning(usb.get(), 3), 1);
  EXPECT_EQ(checker_->HasWarning(usb.get(), 0), 0);
  // The number of kinds, one past the last index, asks whether there is a warning of any kind.
  EXPECT_EQ(checker_->HasWarning(usb.get(), kPrjWarnKinds), 1);

  // The next warned page goes round.
  std::vector<std::string> pages;
  // Two pages have records, so the third call is back at the first.
  for (int i = 0; i < 3; ++i) pages.push_back(pz4prj::IdOf(checker_->GetNextWarnedPage()->GetBasePePage()));
  EXPECT_EQ(pages, (std::vector<std::string>{"p0", "p1", "p0"}));

  // The file goes missing: its text is the lost file's, escapes turned into line breaks.
  Ref<IPz4PrjPage> page1 = Page(1);
  fs::remove(File("media/A/small.jpg"));
  // Records do not follow the disk by themselves; the object has to be checked again after its
  // file is removed.
  ASSERT_EQ(checker_->CheckObj(page1.get(), usb.get()), 1);
  EXPECT_EQ(checker_->GetWarningText(Engine(1, "usb"), flags),
            L"Warning: the file is gone.\r\nSuggestion: Find it.\r\nOr replace it.");
  // Fixed: the record goes.
  SetPicture(1, "usb", File("pics/fine.jpg"));
  // The good picture lies outside the stick and has 250 pixels per unit, so neither kind remains
  // and the record is dropped.
  ASSERT_EQ(checker_->CheckObj(page1.get(), usb.get()), 1);
  EXPECT_EQ(WarnedIds(), (std::vector<std::string>{"low"}));
  // Page checks replace a page's records; a new one goes before those of
  // later pages.
  SetPicture(1, "usb", File("gone1.jpg"));
  SetPicture(0, "low", File("gone0.jpg"));
  Ref<IPz4PrjPage> page0 = Page(0);
  // Only page 1 is checked here. The entry for "low" is the one from the walk, still in place
  // although its picture has changed since.
  EXPECT_EQ(checker_->CheckPageObjs(page1.get()), 1);
  EXPECT_EQ(WarnedIds(), (std::vector<std::string>{"low", "usb"}));
  SetPicture(0, "low", File("pics/fine.jpg"));
  EXPECT_EQ(checker_->CheckPageObjs(page0.get()), 1);
  EXPECT_EQ(WarnedIds(), (std::vector<std::string>{"usb"}));
  SetPicture(0, "low", File("gone0.jpg"));
  // Page 0 is checked after page 1, yet its record comes first: the order follows the pages, not
  // the time of checking.
  EXPECT_EQ(checker_->CheckPageObjs(page0.get()), 1);
  EXPECT_EQ(WarnedIds(), (std::vector<std::string>{"low", "usb"}));
}

TEST_F(CheckerTest, OverlayIsAddedOnceAndRemoved) {
  // The rectangle comes from the content template.
  Pz4DllSetExeRootPath(root().wstring().c_str());
  fs::copy_file(pz4prj::testing::Seed("ContentsCreateTemplate.prj"), File("PETemplate/ContentsCreateTemplate.prj"));
  zx::testing::ModuleDouble module;
  frameWork_.module = &module;
  Ref<IPz4PrjPage> page = Page(3);
  // The overlay is appended, so the old count is also its index afterwards.
  const int32_t before = page->GetObjCount();
  checker_->ShowUnsafeRect(page.get());
  // Called twice on purpose: a page that already shows the overlay must not get a second one.
  checker_->ShowUnsafeRect(page.get());
  ASSERT_EQ(page->GetObjCount(), before + 1);
  Ref<IPzPrjObjBase> overlay(page->GetObj(before));
  EXPECT_EQ(pz4prj::IdOf(overlay->GetBasePeObj()), "UnsafeRect");
  EXPECT_EQ(overlay->GetBasePeObj()->GetOpacity(), 128);
  checker_->HideUnsafeRect(page.get());
  EXPECT_EQ(page->GetObjCount(), before);

  // No object beyond the margin: nothing is shown.
  Ref<IPz4PrjPage> clean = Page(2);
  const int32_t count = clean->GetObjCount();
  checker_->ShowUnsafeRect(clean.get());
  EXPECT_EQ(clean->GetObjCount(), count);
  // The project hands every page to HideUnsafeRect.
  checker_->ShowUnsafeRect(page.get());
  EXPECT_EQ(project_->CheckAllPages(), 1);
  // Fetched anew through the project, which shows that the overlay left the page itself and not
  // just the wrapper used above.
  EXPECT_EQ(Page(3)->GetObjCount(), before);
}

}  // namespace
