#include "project/PzPrjSmartPhotoLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "project/PeHelper.h"
#include "project/PzPageIniProp.h"
#include "project/PzPrjObj.h"
#include "project/PzSmartLayoutService.h"
#include "testing/SmartLayoutDouble.h"
#include "tests/EngineFixture.h"

namespace {

using namespace PubVorPE;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

constexpr const wchar_t* kGuidA = L"AAAAAAAA-0000-0000-0000-000000000001";
constexpr const wchar_t* kGuidB = L"BBBBBBBB-0000-0000-0000-000000000002";
constexpr const wchar_t* kGuidBg = L"CCCCCCCC-0000-0000-0000-000000000003";

std::string Cell(int n) {
  const double x = (n + 0.5) / 8 - 0.5;
  return "<object id=\"cell\" flag=\"1\"><t x=\"" + std::to_string(x) +
         "\" w=\"0.1\" h=\"0.5\"/><layer kind=\"200\" file=\"/old/" + std::to_string(n + 1) +
         ".jpg\"/><mask kind=\"400\"/></object>";
}

std::string Project() {
  std::string cells;
  for (int n = 0; n < 8; ++n) cells += Cell(n);
  return R"(<vortalpe version="1">
  <page id="p" width="3000" height="2000" rect="0,0,3000,2000">
    <object id="photoslayout" flag="1">
      <page id="layout" width="3000" height="2000" rect="0,0,3000,2000">)" +
         cells + R"(</page>
    </object>
  </page>
  <page id="proto" width="3000" height="2000" rect="0,0,3000,2000">
    <object id="cellproto" flag="1"><layer kind="200" file="/proto/kept.jpg"/><mask kind="400"/></object>
  </page>
</vortalpe>)";
}

std::vector<SUBFRAME_FILE_NODE> Photos(int count) {
  std::vector<SUBFRAME_FILE_NODE> photos;
  for (int i = 1; i <= count; ++i) photos.push_back({L"/photos/p" + std::to_wstring(i) + L".jpg", 400 * i, 300});
  return photos;
}

class SmartPhotoLayoutTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    frameWork_.document = &document_;
    frameWork_.hostObjects[kHostObjSmartLayout] = &hostObject_;
    project_ = OpenXml(Project());
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    protoPage_.reset(project_->GetPage(1));
    service_.prototypePage = protoPage_.get();
    service_.prototypeCell = PH::FindObjByID(protoPage_.get(), "cellproto");
    IPzPrjObjBase* wrapper = CreatePz4PrjObj(PH::FindObjByID(page_.get(), "photoslayout"), 0);
    ASSERT_NE(wrapper, nullptr);
    ASSERT_EQ(wrapper->GetObjKind(), kPrjObjSmartPhotoLayout);
    layout_.reset(static_cast<IPzPrjObjSmartPhotoLayout*>(wrapper));
  }
  void TearDown() override {
    // The host keeps the records it was handed.
    for (const auto& call : document_.CallsOf(39)) reinterpret_cast<IPzUndoRedo*>(call.args[0])->Release();
    layout_.reset();
    page_.reset();
    protoPage_.reset();
    project_.reset();
    FrameworkTest::TearDown();
  }

  std::vector<std::wstring> CellFiles() {
    std::vector<std::wstring> files;
    IPage* page = layout_->GetLayoutPage();
    for (int32_t i = 0; page != nullptr && i < page->GetChildCount(); ++i) {
      Ref<IObject> cell(page->GetChild(i));
      std::wstring name;
      PH::GetPeLayerFileName(cell.get(), name);
      files.push_back(name);
    }
    return files;
  }
  std::wstring PageString(IPage* page, const wchar_t* key) {
    CPzPageIniProp store(page);
    wchar_t buffer[512] = {};
    store.GetPropertyString(L"sec", key, L"", buffer, 512);
    return buffer;
  }
  std::set<std::filesystem::path> FilesUnderRoot() {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root()))
      if (entry.is_regular_file()) files.insert(entry.path());
    return files;
  }

  zx::testing::DocumentDouble document_;
  zx::testing::SmartLayoutServiceDouble service_;
  zx::testing::SmartLayoutHostDouble host_{&service_};
  zx::testing::SmartLayoutHostObjectDouble hostObject_{&host_};
  Ref<IProject> project_;
  Ref<IPage> page_;
  Ref<IPage> protoPage_;
  Ref<IPzPrjObjSmartPhotoLayout> layout_;
};

TEST_F(SmartPhotoLayoutTest, TheObjectAnswersNoPictureQuestions) {
  std::wstring name = L"x";
  EXPECT_EQ(layout_->GetLayerFileName(name), 0);
  EXPECT_EQ(layout_->SetLayerFileName(L"/a.jpg"), 0);
  EXPECT_EQ(layout_->IsPhotoObj(), 0);
  EXPECT_EQ(layout_->GetImagePeObj(), nullptr);
  PubVorPE::SIZE size;
  EXPECT_EQ(layout_->GetImageSize(&size), 0);
  EXPECT_EQ(layout_->GetSubObjCount(), 8);
  PubVorPE::SIZE layoutSize;
  layout_->GetLayoutSize(&layoutSize);
  EXPECT_EQ(layoutSize.cx, 3000);
  EXPECT_EQ(layoutSize.cy, 2000);
  std::vector<std::wstring> files;
  EXPECT_EQ(layout_->GetPhotoFiles(files), 8);
  EXPECT_EQ(files.front(), L"/old/1.jpg");
}

TEST_F(SmartPhotoLayoutTest, QuickModeStoresTheListAndTheFirstCellFillsIt) {
  layout_->SetQuickMode(1);
  std::vector<SUBFRAME_FILE_NODE> photos = Photos(3);
  photos[1].width = photos[1].height = 0;
  ASSERT_EQ(layout_->SetPhotos(photos, nullptr, 0), 1);
  IPage* waiting = layout_->GetLayoutPage();
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->GetChildCount(), 0);
  EXPECT_EQ(PageString(waiting, L"fcount"), L"3");
  EXPECT_EQ(PageString(waiting, L"fn0"), L"/photos/p1.jpg");
  EXPECT_EQ(PageString(waiting, L"fs0"), L"400,300");
  EXPECT_EQ(PageString(waiting, L"fs1"), L"0,0");
  EXPECT_EQ(layout_->GetPropInt(L"dp", 1), 0);
  EXPECT_TRUE(service_.CallsOf(4).empty());
  // Without a record asked for, the change went to the host's undo list.
  ASSERT_EQ(document_.CallsOf(39).size(), 1u);
  EXPECT_EQ(document_.CallsOf(32).size(), 1u);

  Ref<IPzPrjObjBase> first(layout_->GetCellObj(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(layout_->GetQuickMode(), 0);
  EXPECT_EQ(layout_->GetPropInt(L"dp", 0), 1);
  ASSERT_EQ(service_.CallsOf(4).size(), 1u);
  ASSERT_EQ(service_.lastSizes.size(), 3u);
  EXPECT_EQ(service_.lastSizes[0].cx, 400);
  // A photo of unknown size reaches the service as 3000 × 2000.
  EXPECT_EQ(service_.lastSizes[1].cx, 3000);
  EXPECT_EQ(service_.lastSizes[1].cy, 2000);
  EXPECT_EQ(service_.lastLayout.cx, 3000);
  EXPECT_EQ(CellFiles(), (std::vector<std::wstring>{L"/photos/p1.jpg", L"/photos/p2.jpg", L"/photos/p3.jpg"}));

  EXPECT_EQ(layout_->GetCellObj(-1), nullptr);
  EXPECT_EQ(layout_->GetCellObj(layout_->GetSubObjCount()), nullptr);
  // Filled once: a second call has nothing to do.
  EXPECT_EQ(layout_->EnsureFilled(), 0);
  EXPECT_EQ(service_.CallsOf(4).size(), 1u);
}

TEST_F(SmartPhotoLayoutTest, AStoredEmptyListIsAFilling) {
  layout_->SetQuickMode(1);
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->SetPhotos({}, &record, 0), 1);
  ASSERT_NE(record, nullptr);
  record->Release();
  EXPECT_EQ(layout_->EnsureFilled(), 1);
  EXPECT_EQ(layout_->GetQuickMode(), 0);
  EXPECT_EQ(layout_->GetPropInt(L"dp", 0), 1);
}

TEST_F(SmartPhotoLayoutTest, AFailedFillingIsTriedAgain) {
  layout_->SetQuickMode(1);
  ASSERT_EQ(layout_->SetPhotos(Photos(2), nullptr, 0), 1);
  service_.candidates = 0;
  EXPECT_EQ(layout_->EnsureFilled(), 0);
  EXPECT_EQ(layout_->GetPropInt(L"dp", 1), 0);
  EXPECT_EQ(layout_->GetSubObjCount(), 0);
  service_.candidates = 1;
  EXPECT_EQ(layout_->EnsureFilled(), 1);
  EXPECT_EQ(layout_->GetPropInt(L"dp", 0), 1);
  EXPECT_EQ(layout_->GetSubObjCount(), 2);
}

TEST_F(SmartPhotoLayoutTest, FewerPhotosThanCellsFillTheLastCells) {
  service_.extraCells = 3;
  const std::set<std::filesystem::path> before = FilesUnderRoot();
  ASSERT_EQ(layout_->SetPhotos(Photos(5), nullptr, 0), 1);
  const std::vector<std::wstring> want = {L"/proto/kept.jpg", L"/proto/kept.jpg", L"/proto/kept.jpg",
                                          L"/photos/p1.jpg",  L"/photos/p2.jpg",  L"/photos/p3.jpg",
                                          L"/photos/p4.jpg",  L"/photos/p5.jpg"};
  EXPECT_EQ(CellFiles(), want);
  // The old cell style went through a temporary project, which is gone.
  EXPECT_EQ(FilesUnderRoot(), before);
  // The cells kept the places the service gave them.
  IPage* page = layout_->GetLayoutPage();
  Ref<IObject> first(page->GetChild(0)), last(page->GetChild(7));
  PubVorPE::tagDRECT a, b;
  first->GetDBounds(&a);
  last->GetDBounds(&b);
  EXPECT_LT(a.right, b.left);
}

TEST_F(SmartPhotoLayoutTest, SetPhotosWithARecordCanBeUndoneAndRedone) {
  Ref<IPage> old(layout_->GetLayoutPage());
  old->AddRef();
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->SetPhotos(Photos(2), &record, 0), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(document_.CallsOf(39).empty());
  IPage* now = layout_->GetLayoutPage();
  EXPECT_NE(now, old.get());
  EXPECT_EQ(CellFiles().size(), 2u);
  Ref<IPage> after(now);
  after->AddRef();
  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(layout_->GetLayoutPage(), old.get());
  EXPECT_EQ(CellFiles().size(), 8u);
  EXPECT_EQ(record->Redo(), 0);
  EXPECT_EQ(layout_->GetLayoutPage(), after.get());
  record->Release();
}

TEST_F(SmartPhotoLayoutTest, ApplyingALayoutAlgorithm) {
  layout_->SetLayoutID(kGuidA);
  layout_->SetSmartManualMode(1);
  Ref<IPage> old(layout_->GetLayoutPage());
  old->AddRef();

  // The current GUID again (any case) changes nothing.
  std::wstring lower = kGuidA;
  for (wchar_t& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  EXPECT_EQ(layout_->ApplLayoutAlgorithm(lower.c_str()), 1);
  EXPECT_TRUE(service_.CallsOf(4).empty());
  EXPECT_EQ(layout_->GetLayoutPage(), old.get());

  // A service with no candidate: 0 and the layout page untouched.
  service_.candidates = 0;
  EXPECT_EQ(layout_->ApplLayoutAlgorithm(kGuidB), 0);
  EXPECT_EQ(layout_->GetLayoutPage(), old.get());
  EXPECT_EQ(CellFiles().size(), 8u);
  std::wstring id;
  EXPECT_EQ(std::wstring(layout_->GetLayoutID(id)), kGuidA);

  service_.candidates = 2;
  EXPECT_EQ(layout_->ApplLayoutAlgorithm(kGuidB), 1);
  ASSERT_EQ(service_.CallsOf(4).size(), 2u);
  EXPECT_EQ(service_.CallsOf(4)[1].texts[0], kGuidB);
  EXPECT_EQ(service_.CallsOf(4)[1].args[0], 8);
  EXPECT_NE(layout_->GetLayoutPage(), old.get());
  EXPECT_EQ(std::wstring(layout_->GetLayoutID(id)), kGuidB);
  EXPECT_EQ(layout_->GetSmartManualMode(), 0);
  EXPECT_EQ(PageString(old.get(), L"LayoutID"), kGuidA);
  EXPECT_EQ(CellFiles().front(), L"/old/1.jpg");
  EXPECT_EQ(CellFiles().back(), L"/old/8.jpg");
}

TEST_F(SmartPhotoLayoutTest, ABackgroundLayoutTakesTheOnlyPhoto) {
  service_.kinds[kGuidBg] = 1;
  service_.extraCells = 0;
  ASSERT_EQ(layout_->SetPhotos(Photos(1), nullptr, 0), 1);
  ASSERT_EQ(service_.CallsOf(4).size(), 1u);
  EXPECT_EQ(layout_->ApplLayoutAlgorithm(kGuidBg), 1);
  // The photo left the list: an empty layout, and the service was not asked.
  EXPECT_EQ(service_.CallsOf(4).size(), 1u);
  EXPECT_EQ(layout_->GetLayoutPage()->GetChildCount(), 0);
  EXPECT_EQ(layout_->IsBackgroundLayout(), 1);
}

TEST_F(SmartPhotoLayoutTest, RemovingAPhotoCellLaysTheOthersOutAgain) {
  Ref<IPzPrjObjBase> third(layout_->GetCellObj(2));
  ASSERT_NE(third, nullptr);
  IPzUndoRedo* record = nullptr;
  EXPECT_EQ(layout_->RemoveSubObj(third.get(), &record), 1);
  ASSERT_NE(record, nullptr);
  const std::vector<std::wstring> files = CellFiles();
  ASSERT_EQ(files.size(), 7u);
  EXPECT_EQ(files[1], L"/old/2.jpg");
  EXPECT_EQ(files[2], L"/old/4.jpg");
  record->Undo();
  EXPECT_EQ(CellFiles().size(), 8u);
  record->Release();

  // In manual mode the cell stays and shows the demo picture.
  layout_->SetSmartManualMode(1);
  Ref<IPzPrjObjBase> first(layout_->GetCellObj(0));
  EXPECT_EQ(layout_->RemoveSubObj(first.get(), &record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(CellFiles().size(), 8u);
  EXPECT_NE(CellFiles()[0], L"/old/1.jpg");
  EXPECT_EQ(record->Undo(), 1);
  EXPECT_EQ(CellFiles()[0], L"/old/1.jpg");
  record->Release();

  // Something that is not a cell of this layout.
  Ref<IPzPrjObjBase> stranger(CreatePz4PrjObj(PH::FindObjByID(protoPage_.get(), "cellproto"), 0));
  EXPECT_EQ(layout_->RemoveSubObj(stranger.get(), &record), 0);
  EXPECT_EQ(record, nullptr);
}

TEST_F(SmartPhotoLayoutTest, AddPhotosAndIsSamePhotos) {
  EXPECT_EQ(layout_->AddPhotos({}, nullptr, 0), 0);
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->AddPhotos(Photos(1), &record, 0), 1);
  record->Release();
  std::vector<std::wstring> files;
  EXPECT_EQ(layout_->GetPhotoFiles(files), 9);
  EXPECT_EQ(files.back(), L"/photos/p1.jpg");
  EXPECT_EQ(layout_->IsSamePhotos(layout_.get()), 1);
  EXPECT_EQ(layout_->IsSamePhotos(nullptr), 0);
}

TEST_F(SmartPhotoLayoutTest, SettingsLiveInTheEngine) {
  PubVorPE::RECT margin{10, 20, 30, 40};
  EXPECT_EQ(layout_->SetLayoutMargin(margin), 1);
  PubVorPE::RECT back;
  EXPECT_EQ(layout_->GetLayoutMargin(&back), 1);
  EXPECT_EQ(back.left, 10);
  EXPECT_EQ(back.bottom, 40);
  layout_->SetFrameID(L"frame-1");
  layout_->SetThemePage(1);
  // Another wrapper over the same object sees them.
  Ref<IPzPrjObjBase> again(CreatePz4PrjObj(layout_->GetPeObj(), 0));
  auto* other = static_cast<IPzPrjObjSmartPhotoLayout*>(again.get());
  std::wstring id;
  EXPECT_EQ(std::wstring(other->GetFrameID(id)), L"frame-1");
  EXPECT_EQ(other->IsThemePage(), 1);
  // A frame layout without frames in its cells asks for no frame size.
  service_.kinds[kGuidA] = 2;
  layout_->SetLayoutID(kGuidA);
  EXPECT_EQ(layout_->IsNonFrameLayout(), 0);
  tagDSIZE frame{5, 5};
  layout_->GetCellFrameSize(&frame);
  EXPECT_EQ(frame.cx, 0);
}

}  // namespace
