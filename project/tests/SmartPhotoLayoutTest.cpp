/*
 * Runs the smart photo layout object against doubles that record what it asks of the host's
 * document, layout service, picture information and face placement. The first fixture opens a
 * layout of eight cells; its tests change photos, algorithm or settings and then read the result
 * from the layout page, the recorded calls and the undo records. The second fixture opens three
 * cells with real picture files, registers no layout service, and puts frames into the cells.
 * Changing the photos replaces the layout page by a new one, so undo is checked by comparing page
 * pointers. A record handed to a test is released by that test.
 */
#include "project/PzPrjSmartPhotoLayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "project/Pz4PageListener.h"
#include "project/Pz4Prj.h"
#include "project/PzPageIniProp.h"
#include "project/PzPrjObj.h"
#include "project/PzSmartLayoutService.h"
#include "testing/ContentDouble.h"
#include "testing/SmartLayoutDouble.h"
#include "tests/EngineFixture.h"
#include "util/PzPath.h"
#include "tests/ImageFixtures.h"
#include "smartlayout/SmartPhotoLayoutObj.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace smart_photo_layout_test {
namespace {

using namespace PubVorPE;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// These IDs mean nothing by themselves: a test gives one a meaning through service_.kinds, such as
// 1 for kGuidBg. The letters in them matter to the test that passes the same ID in lowercase.
constexpr const wchar_t* kGuidA = L"AAAAAAAA-0000-0000-0000-000000000001";
constexpr const wchar_t* kGuidB = L"BBBBBBBB-0000-0000-0000-000000000002";
constexpr const wchar_t* kGuidBg = L"CCCCCCCC-0000-0000-0000-000000000003";

std::string Cell(int n) {
  const double x = (n + 0.5) / 8 - 0.5;
  return "<object id=\"cell\" flag=\"1\"><t x=\"" + std::to_string(x) +
         "\" w=\"0.1\" h=\"0.5\"/><layer kind=\"200\" file=\"/old/" + std::to_string(n + 1) +
         ".jpg\"/><mask kind=\"400\"/></object>";
}

// The first page carries the layout with its cells on an inner page. The second holds the
// prototype cell for the service double; its kept.jpg later shows which cells received no photo.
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

// The prototype factory's seed in the application folder of the test.
template <class Test>
void InstallSeed(Test& test) {
  // Makes the test's own root the application folder, so the seed is copied to where the library
  // looks. This template calls root() and SeedFile() from outside the class, which is why both
  // fixtures make them public.
  Pz4DllSetExeRootPath(test.root().wstring().c_str());
  std::filesystem::copy_file(pz4prj::testing::Seed("Material.tlb"), test.SeedFile(),
                             std::filesystem::copy_options::overwrite_existing);
}

// A small JPEG at `path` (parents made by the caller's File()).
std::wstring Jpeg(const std::filesystem::path& ppm, const std::filesystem::path& path, int width, int height) {
  // The PPM is only an intermediate and is overwritten by the next call that uses the same path.
  imagetest::WriteQuadrantPpm(ppm, width, height, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
  EXPECT_TRUE(imagetest::Cjpeg(ppm, path));
  return path.wstring();
}

// Widths grow with the index (400, 800, 1200), so a size that reaches the service can be matched
// to its photo. The paths name no files that this helper creates.
std::vector<SUBFRAME_FILE_NODE> Photos(int count) {
  std::vector<SUBFRAME_FILE_NODE> photos;
  for (int i = 1; i <= count; ++i) photos.push_back({L"/photos/p" + std::to_wstring(i) + L".jpg", 400 * i, 300});
  return photos;
}

// The layout object under test with its host replaced by doubles. Tests steer the service through
// candidates, extraCells and kinds, and read its recorded calls by slot number.
class SmartPhotoLayoutTest : public FrameworkTest {
 public:
  std::filesystem::path SeedFile() const { return File("PETemplate/Material.tlb"); }
  using FrameworkTest::root;

 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    InstallSeed(*this);
    frameWork_.document = &document_;
    // The layout reaches service_ through this entry: the host object leads to host_, and host_ to
    // the service.
    frameWork_.hostObjects[kHostObjSmartLayout] = &hostObject_;
    project_ = OpenXml(Project());
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    protoPage_.reset(project_->GetPage(1));
    // The service keeps plain pointers into protoPage_, so that page has to stay open for as long
    // as the service may be asked for cells.
    service_.prototypePage = protoPage_.get();
    service_.prototypeCell = PH::FindObjByID(protoPage_.get(), "cellproto");
    IPzPrjObjBase* wrapper = CreatePz4PrjObj(PH::FindObjByID(page_.get(), "photoslayout"), 0);
    ASSERT_NE(wrapper, nullptr);
    // Checked before the cast below, which would be undefined behaviour on a wrapper of another
    // kind.
    ASSERT_EQ(wrapper->GetObjKind(), kPrjObjSmartPhotoLayout);
    layout_.reset(static_cast<IPzPrjObjSmartPhotoLayout*>(wrapper));
  }
  // Slot 39 of the document receives the undo record when the caller of a change did not ask for
  // one. The double stores just the pointer, so the reference that came with it is given back
  // here, once for each call.
  void TearDown() override {
    // The host keeps the records it was handed.
    for (const auto& call : document_.CallsOf(39)) reinterpret_cast<IPzUndoRedo*>(call.args[0])->Release();
    // From the inside out: the wrapper, then the pages, then the project, and all of them before
    // the base fixture closes down.
    layout_.reset();
    page_.reset();
    protoPage_.reset();
    project_.reset();
    FrameworkTest::TearDown();
  }

  // Reads the files from whichever layout page is current, so the same call shows the state after
  // a change, an undo or a redo. The order is that of the page's children; without a page the list
  // is empty.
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
  // Reads the page's own stored settings past the layout object. A missing key gives an empty
  // string.
  std::wstring PageString(IPage* page, const wchar_t* key) {
    CPzPageIniProp store(page);
    wchar_t buffer[512] = {};
    store.GetPropertyString(L"sec", key, L"", buffer, 512);
    return buffer;
  }
  // A snapshot to compare before and after a call, so that a file left behind or deleted anywhere
  // below the root shows up.
  std::set<std::filesystem::path> FilesUnderRoot() {
    std::set<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root()))
      if (entry.is_regular_file()) files.insert(entry.path());
    return files;
  }

  zx::testing::DocumentDouble document_;
  zx::testing::SmartLayoutServiceDouble service_;
  // Each double takes the address of the one declared before it, so these members have to keep
  // their order.
  zx::testing::SmartLayoutHostDouble host_{&service_};
  zx::testing::SmartLayoutHostObjectDouble hostObject_{&host_};
  Ref<IProject> project_;
  Ref<IPage> page_;
  Ref<IPage> protoPage_;
  Ref<IPzPrjObjSmartPhotoLayout> layout_;
};

// A layout consists of pictures but is none itself: questions about its file, image or size are
// refused with 0 or null, while its eight cells are reached as sub-objects.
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

// In quick mode SetPhotos only notes the photos on a new, empty layout page: fcount for the
// number, fnN for the file and fsN for the size. The flag dp stays 0 until the cells are made,
// which the first request for a cell sets off.
TEST_F(SmartPhotoLayoutTest, QuickModeStoresTheListAndTheFirstCellFillsIt) {
  layout_->SetQuickMode(1);
  std::vector<SUBFRAME_FILE_NODE> photos = Photos(3);
  // An unknown size is stored as it is, "0,0", and is replaced only when the cells are made.
  photos[1].width = photos[1].height = 0;
  ASSERT_EQ(layout_->SetPhotos(photos, nullptr, 0), 1);
  IPage* waiting = layout_->GetLayoutPage();
  ASSERT_NE(waiting, nullptr);
  EXPECT_EQ(waiting->GetChildCount(), 0);
  EXPECT_EQ(PageString(waiting, L"fcount"), L"3");
  EXPECT_EQ(PageString(waiting, L"fn0"), L"/photos/p1.jpg");
  EXPECT_EQ(PageString(waiting, L"fs0"), L"400,300");
  EXPECT_EQ(PageString(waiting, L"fs1"), L"0,0");
  // The default passed is the opposite of the expected value, so the 0 must have been stored. The
  // later checks of dp for 1 pass 0 for the same reason.
  EXPECT_EQ(layout_->GetPropInt(L"dp", 1), 0);
  // Slot 4 of the service is the request for a layout, so an empty list means that nothing has
  // been laid out yet.
  EXPECT_TRUE(service_.CallsOf(4).empty());
  // Without a record asked for, the change went to the host's undo list.
  ASSERT_EQ(document_.CallsOf(39).size(), 1u);
  EXPECT_EQ(document_.CallsOf(32).size(), 1u);

  // Asking for cell 0 makes the cells from the stored list: the service is called once, quick mode
  // ends and dp becomes 1.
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

  // Indexes outside 0 to count - 1 answer null, checked just below and just above the range.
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
  // With no photos there are no cells to make, yet this counts as done and returns 1. Quick mode
  // ends and dp becomes 1, just as after a list with photos.
  EXPECT_EQ(layout_->EnsureFilled(), 1);
  EXPECT_EQ(layout_->GetQuickMode(), 0);
  EXPECT_EQ(layout_->GetPropInt(L"dp", 0), 1);
}

TEST_F(SmartPhotoLayoutTest, AFailedFillingIsTriedAgain) {
  layout_->SetQuickMode(1);
  ASSERT_EQ(layout_->SetPhotos(Photos(2), nullptr, 0), 1);
  // Without a candidate the service has no layout to offer. The filling must return 0 and leave dp
  // at 0 with the stored list intact, or the second attempt below would have nothing to work from.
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
  // The service now offers 5 + 3 = 8 cells for five photos. Photos go into the last cells, so the
  // first three keep the prototype's picture.
  service_.extraCells = 3;
  const std::set<std::filesystem::path> before = FilesUnderRoot();
  zx::FaultInjectingFileSystem files;
  {
    // Used only to count file calls; no fault is set. The inner block limits it to SetPhotos, so
    // the directory walks stay outside the count.
    zx::ScopedFileSystem scoped(files);
    ASSERT_EQ(layout_->SetPhotos(Photos(5), nullptr, 0), 1);
  }
  const std::vector<std::wstring> want = {L"/proto/kept.jpg", L"/proto/kept.jpg", L"/proto/kept.jpg",
                                          L"/photos/p1.jpg",  L"/photos/p2.jpg",  L"/photos/p3.jpg",
                                          L"/photos/p4.jpg",  L"/photos/p5.jpg"};
  EXPECT_EQ(CellFiles(), want);
  // The old cell style went through a temporary project, which is gone.
  EXPECT_EQ(files.Calls(zx::FileCall::Remove), 1);
  EXPECT_EQ(FilesUnderRoot(), before);
  Ref<IObject> styled(layout_->GetLayoutPage()->GetChild(0));
  // The service's cell came from "cellproto". The ID "cell" shows that the style of the former
  // layout's cells was put on it.
  EXPECT_EQ(pz4prj::IdOf(styled.get()), "cell");
  // The cells kept the places the service gave them.
  IPage* page = layout_->GetLayoutPage();
  Ref<IObject> first(page->GetChild(0)), last(page->GetChild(7));
  PubVorPE::tagDRECT a, b;
  first->GetDBounds(&a);
  last->GetDBounds(&b);
  // The first cell lies wholly to the left of the last, so taking over the old style did not move
  // the cells onto one another.
  EXPECT_LT(a.right, b.left);
}

TEST_F(SmartPhotoLayoutTest, SetPhotosWithARecordCanBeUndoneAndRedone) {
  Ref<IPage> old(layout_->GetLayoutPage());
  // GetLayoutPage lends its pointer, while Ref releases what it holds. The extra reference
  // balances that and keeps the old page alive after it has been replaced.
  old->AddRef();
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->SetPhotos(Photos(2), &record, 0), 1);
  ASSERT_NE(record, nullptr);
  // The record went to the caller, so the document's undo list must not receive one as well.
  EXPECT_TRUE(document_.CallsOf(39).empty());
  IPage* now = layout_->GetLayoutPage();
  EXPECT_NE(now, old.get());
  EXPECT_EQ(CellFiles().size(), 2u);
  Ref<IPage> after(now);
  after->AddRef();
  EXPECT_EQ(record->Undo(), 0);
  // The very same page comes back, not a rebuilt copy, and redo likewise returns the second page.
  EXPECT_EQ(layout_->GetLayoutPage(), old.get());
  EXPECT_EQ(CellFiles().size(), 8u);
  EXPECT_EQ(record->Redo(), 0);
  EXPECT_EQ(layout_->GetLayoutPage(), after.get());
  record->Release();
}

// Notes which objects were reported as changed and answers the remaining calls with nothing. The
// pointers are only compared, so no references are taken.
class ListenerDouble final : public IPz4PageListener {
 public:
  std::vector<IPzPrjObjBase*> changed;
// Writes one empty override for each numbered slot. The numbers skip 13, where OnPrePageMerge
// stands with its own signature.
#define ZX_LISTENER_SLOT(n) \
  intptr_t ListenerSlot##n() override { return 0; }
  ZX_LISTENER_SLOT(0) ZX_LISTENER_SLOT(1) ZX_LISTENER_SLOT(2) ZX_LISTENER_SLOT(3) ZX_LISTENER_SLOT(4)
  ZX_LISTENER_SLOT(5) ZX_LISTENER_SLOT(6) ZX_LISTENER_SLOT(7) ZX_LISTENER_SLOT(8) ZX_LISTENER_SLOT(9)
  ZX_LISTENER_SLOT(10) ZX_LISTENER_SLOT(11) ZX_LISTENER_SLOT(12)
  void OnPrePageMerge(IPz4PrjPage*, double, int32_t) override {}
  ZX_LISTENER_SLOT(14) ZX_LISTENER_SLOT(15) ZX_LISTENER_SLOT(16) ZX_LISTENER_SLOT(17) ZX_LISTENER_SLOT(18)
  ZX_LISTENER_SLOT(19) ZX_LISTENER_SLOT(20) ZX_LISTENER_SLOT(21) ZX_LISTENER_SLOT(22) ZX_LISTENER_SLOT(23)
  ZX_LISTENER_SLOT(24) ZX_LISTENER_SLOT(25)
#undef ZX_LISTENER_SLOT
  void OnPageObjChanged(IPz4PrjPage*, IPzPrjObjBase* object) override { changed.push_back(object); }
};

TEST_F(SmartPhotoLayoutTest, ListenersHearOfEveryChangeAndItsUndo) {
  Ref<IPz4Prj> current(CreatePz4Prj(project_.get()));
  ASSERT_NE(current, nullptr);
  ListenerDouble listener;
  // The current project has to be set for the change to be reported, along with the listener in
  // the document's list.
  document_.currentPrj = current.get();
  document_.listeners.push_back(static_cast<IPz4PageListener*>(&listener));
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->SetPhotos(Photos(2), &record, 0), 1);
  ASSERT_EQ(listener.changed.size(), 1u);
  EXPECT_EQ(listener.changed[0], layout_.get());
  record->Undo();
  record->Redo();
  // One report each for SetPhotos, Undo and Redo makes three.
  EXPECT_EQ(listener.changed.size(), 3u);
  record->Release();
  // current is a local variable and is released when the body ends, before TearDown, so the
  // document must not keep pointing at it.
  document_.currentPrj = nullptr;
}

// Takes the three outcomes in turn: the same algorithm again, one the service cannot serve, and
// one that replaces the layout. The first two must leave the layout page as it was.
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
  // The failed attempt with no candidate was a request too, so the successful one is the second,
  // at index 1. Its first argument is the number of photos, 8.
  ASSERT_EQ(service_.CallsOf(4).size(), 2u);
  EXPECT_EQ(service_.CallsOf(4)[1].texts[0], kGuidB);
  EXPECT_EQ(service_.CallsOf(4)[1].args[0], 8);
  EXPECT_NE(layout_->GetLayoutPage(), old.get());
  EXPECT_EQ(std::wstring(layout_->GetLayoutID(id)), kGuidB);
  // Applying a new algorithm ends manual mode, which was switched on at the start of the test.
  EXPECT_EQ(layout_->GetSmartManualMode(), 0);
  // The layout ID is stored on the layout page itself, so the replaced page still carries its own
  // ID.
  EXPECT_EQ(PageString(old.get(), L"LayoutID"), kGuidA);
  EXPECT_EQ(CellFiles().front(), L"/old/1.jpg");
  EXPECT_EQ(CellFiles().back(), L"/old/8.jpg");
}

// SetPhotoFiles takes bare paths and asks the host's picture information for the sizes. SetPhotos
// is given the sizes by its caller.
TEST_F(SmartPhotoLayoutTest, PhotoFilesAreSizedByTheHostAndFacesPlacedOnRequest) {
  zx::testing::PictureInfoDouble pictures;
  pictures.sizes[L"/photos/a.jpg"] = {640, 480};
  zx::testing::FacePlacementDouble faces;
  frameWork_.pictureInfo = &pictures;
  frameWork_.facePlacement = &faces;
  IPzUndoRedo* record = nullptr;
  // The last argument, 1, asks for face placement. The unknown file is listed second, so the order
  // of the calls below shows that cells are handled from the last to the first.
  ASSERT_EQ(layout_->SetPhotoFiles({L"/photos/a.jpg", L"/photos/unknown.jpg"}, &record, 1), 1);
  record->Release();
  ASSERT_EQ(service_.lastSizes.size(), 2u);
  EXPECT_EQ(service_.lastSizes[0].cx, 640);
  EXPECT_EQ(service_.lastSizes[0].cy, 480);
  // A size the host does not know (width 0) is 1 × 1.
  EXPECT_EQ(service_.lastSizes[1].cx, 1);
  EXPECT_EQ(service_.lastSizes[1].cy, 1);
  // Both photos went to the host's face placement, last cell first, with the
  // status texts before.
  const auto placed = faces.CallsOf(6);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].texts[0], L"/photos/unknown.jpg");
  EXPECT_EQ(placed[0].args[1], 0);
  EXPECT_EQ(placed[0].args[3], 1);
  const auto status = frameWork_.CallsOf(124);
  // Two texts for each of two photos make four: first the file name without its folder, then the
  // notice of face detection. Entries 0 and 1 belong to unknown.jpg.
  ASSERT_EQ(status.size(), 4u);
  EXPECT_EQ(status[0].texts, (std::vector<std::wstring>{L"IDD_FILL_USERPHOTO_FILENAME", L"unknown.jpg"}));
  EXPECT_EQ(status[1].texts[0], L"IDD_FILLPHOTO_FACEDETECT");
  EXPECT_EQ(status[0].args, (std::vector<intptr_t>{4, -1}));

  // Without the flag no face is placed; a deferred filling never asks.
  ASSERT_EQ(layout_->SetPhotoFiles({L"/photos/a.jpg"}, &record, 0), 1);
  record->Release();
  EXPECT_EQ(faces.CallsOf(6).size(), 2u);
  // Both doubles are local to this test and end before TearDown, so the framework must let go of
  // them here.
  frameWork_.pictureInfo = nullptr;
  frameWork_.facePlacement = nullptr;
}

TEST_F(SmartPhotoLayoutTest, ASinglePhotoCanCoverTheWholeLayout) {
  const std::filesystem::path demo(zx::WideToUtf8(CPzPath::GetDemoPicFile()));
  std::filesystem::create_directories(demo.parent_path());
  Jpeg(File("pic.ppm"), demo, 30, 20);
  // With this property set, a single photo gets a layout made without the service: no request is
  // recorded, and the layout carries a fixed ID of its own.
  layout_->SetPropInt(L"PLBkgPrior", 1);
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->SetPhotos(Photos(1), &record, 0), 1);
  record->Release();
  EXPECT_TRUE(service_.CallsOf(4).empty());
  EXPECT_EQ(CellFiles(), std::vector<std::wstring>{L"/photos/p1.jpg"});
  std::wstring id;
  EXPECT_EQ(std::wstring(layout_->GetLayoutID(id)), L"E8B59BD7-FE73-4289-8ED3-DEFFFC651F6B");
  // The cell covers the layout.
  PubVorPE::tagPaperInfo paper;
  layout_->GetLayoutPage()->GetPaperInfo(&paper);
  EXPECT_EQ(paper.width, 3000);
  Ref<IObject> cell(layout_->GetLayoutPage()->GetChild(0));
  PubVorPE::tagDRECT bounds, whole;
  cell->GetDBounds(&bounds);
  layout_->GetPeObj()->GetDBounds(&whole);
  // The cell may reach beyond the layout but not fall short of it, so each edge is compared in one
  // direction only, with 1e-6 allowed for rounding.
  EXPECT_LE(bounds.left, whole.left + 1e-6);
  EXPECT_LE(bounds.top, whole.top + 1e-6);
  EXPECT_GE(bounds.right, whole.right - 1e-6);
  EXPECT_GE(bounds.bottom, whole.bottom - 1e-6);
}

TEST_F(SmartPhotoLayoutTest, ABackgroundLayoutTakesTheOnlyPhoto) {
  // Kind 1 makes the service double report this ID as a background layout.
  service_.kinds[kGuidBg] = 1;
  service_.extraCells = 0;
  frameWork_.hostFactory = lib_->GetPz4PrjFactory();
  const std::wstring photo = Jpeg(File("pic.ppm"), File("photos/only.jpg"), 60, 40);
  ASSERT_EQ(layout_->SetPhotos({{photo, 60, 40}}, nullptr, 0), 1);
  // This one request comes from SetPhotos. The count is still 1 after the background layout is
  // applied, which shows that applying it asked for nothing.
  ASSERT_EQ(service_.CallsOf(4).size(), 1u);
  EXPECT_EQ(layout_->ApplLayoutAlgorithm(kGuidBg), 1);
  // The photo left the list: an empty layout, and the service was not asked.
  EXPECT_EQ(service_.CallsOf(4).size(), 1u);
  EXPECT_EQ(layout_->GetLayoutPage()->GetChildCount(), 0);
  EXPECT_EQ(layout_->IsBackgroundLayout(), 1);
  // ... and the photo is the page's background now.
  IObject* background = PH::FindObjByID(page_.get(), "bgSpread");
  // The first page had no bgSpread at the start, so the background object was made by applying the
  // layout.
  ASSERT_NE(background, nullptr);
  std::wstring file;
  PH::GetPeLayerFileName(background, file);
  EXPECT_EQ(file, photo);
}

TEST_F(SmartPhotoLayoutTest, RemovingAPhotoCellLaysTheOthersOutAgain) {
  // Index 2 shows /old/3.jpg. Once it is removed, index 1 still has 2.jpg and index 2 has moved on
  // to 4.jpg, with seven cells left.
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
  // Fetched after the undo, so that the wrapper belongs to a cell of the page that is current
  // again.
  Ref<IPzPrjObjBase> first(layout_->GetCellObj(0));
  EXPECT_EQ(layout_->RemoveSubObj(first.get(), &record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(CellFiles().size(), 8u);
  EXPECT_NE(CellFiles()[0], L"/old/1.jpg");
  // This undo restores the picture inside the same page and returns 1, whereas the records that
  // exchange whole pages return 0.
  EXPECT_EQ(record->Undo(), 1);
  EXPECT_EQ(CellFiles()[0], L"/old/1.jpg");
  record->Release();

  // Something that is not a cell of this layout.
  Ref<IPzPrjObjBase> stranger(CreatePz4PrjObj(PH::FindObjByID(protoPage_.get(), "cellproto"), 0));
  EXPECT_EQ(layout_->RemoveSubObj(stranger.get(), &record), 0);
  // The variable still held the pointer of the released record, so null here shows that a refused
  // call clears it.
  EXPECT_EQ(record, nullptr);
}

TEST_F(SmartPhotoLayoutTest, AddPhotosAndIsSamePhotos) {
  // Adding nothing returns 0 and asks for no record.
  EXPECT_EQ(layout_->AddPhotos({}, nullptr, 0), 0);
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->AddPhotos(Photos(1), &record, 0), 1);
  record->Release();
  std::vector<std::wstring> files;
  // AddPhotos keeps the photos already there: 8 + 1 = 9, with the new one at the end.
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
  // Starts at 5 so that the 0 checked afterwards must have been written by the call.
  tagDSIZE frame{5, 5};
  layout_->GetCellFrameSize(&frame);
  EXPECT_EQ(frame.cx, 0);
}

// Frame cells: a layout whose cells are frames without a separate picture,
// one plain cell among them when asked.
std::string FrameProject(bool onePlain, const std::filesystem::path& folder) {
  // Three cells at x = -0.333, 0 and 0.333, each 0.25 wide, so there are gaps between them. With
  // onePlain the middle one gets the ID "cell" instead of "frCell" and is then no frame. The page
  // also holds the paper and the frame that the tests apply.
  std::string cells;
  for (int n = 0; n < 3; ++n) {
    const double x = (n + 0.5) / 3 - 0.5;
    const bool plain = onePlain && n == 1;
    cells += std::string("<object id=\"") + (plain ? "cell" : "frCell") + "\" flag=\"1\"><t x=\"" +
             std::to_string(x) + "\" w=\"0.25\" h=\"0.5\"/><layer kind=\"200\" file=\"" + (folder / std::to_string(n + 1)).string() +
             ".jpg\"/><mask kind=\"400\"/></object>";
  }
  return R"(<vortalpe version="1">
  <page id="p" width="3000" height="2000" rect="0,0,3000,2000">
    <object id="photoslayout" flag="1">
      <page id="layout" width="3000" height="2000" rect="0,0,3000,2000">)" +
         cells + R"(</page>
    </object>
    <object id="paper" flag="1"><layer kind="200" file="/papers/paper.jpg"/><mask kind="400"/></object>
    <object id="frNew" flag="1"><layer kind="200"/><mask kind="400"/></object>
  </page>
</vortalpe>)";
}

// A fixture for the frame tests. It has no SetUp of its own because the document depends on the
// test, so each test that uses layout_ calls Open first.
class SmartLayoutFrameTest : public FrameworkTest {
 public:
  std::filesystem::path SeedFile() const { return File("PETemplate/Material.tlb"); }
  using FrameworkTest::root;

 protected:
  void Open(bool onePlain) {
    InstallSeed(*this);
    frameWork_.document = &document_;
    // The pictures exist before the project is opened, under the names that FrameProject writes
    // into the cells. files_ keeps them in cell order for comparison with GetPhotoFiles.
    for (int n = 1; n <= 3; ++n)
      files_.push_back(Jpeg(File("pic.ppm"), File("old/" + std::to_string(n) + ".jpg"), 40 * n, 40));
    project_ = OpenXml(FrameProject(onePlain, root() / "old"));
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    IPzPrjObjBase* wrapper = CreatePz4PrjObj(PH::FindObjByID(page_.get(), "photoslayout"), 0);
    ASSERT_NE(wrapper, nullptr);
    layout_.reset(static_cast<IPzPrjObjSmartPhotoLayout*>(wrapper));
  }
  void TearDown() override {
    layout_.reset();
    page_.reset();
    project_.reset();
    FrameworkTest::TearDown();
  }
  // A cell without a wrapper appears as -1, so it keeps its position and cannot be mistaken for a
  // frame.
  std::vector<int32_t> Kinds() {
    std::vector<int32_t> kinds;
    for (int32_t i = 0; i < layout_->GetSubObjCount(); ++i) {
      Ref<IPzPrjObjBase> cell(layout_->GetCellObj(i));
      kinds.push_back(cell != nullptr ? cell->GetObjKind() : -1);
    }
    return kinds;
  }

  zx::testing::DocumentDouble document_;
  std::vector<std::wstring> files_;
  Ref<IProject> project_;
  Ref<IPage> page_;
  Ref<IPzPrjObjSmartPhotoLayout> layout_;
};

// Applying frames from paper is all or nothing: the plain middle cell cannot take one, so its two
// neighbours are left alone too.
TEST_F(SmartLayoutFrameTest, OneCellThatCannotBeFramedLeavesTheLayoutAlone) {
  Open(true);
  IPage* before = layout_->GetLayoutPage();
  // A made-up address that is never followed. It is there so that the null afterwards shows that a
  // failed call resets the caller's record.
  IPzUndoRedo* record = reinterpret_cast<IPzUndoRedo*>(0x1);
  EXPECT_EQ(layout_->ApplyFrameFromPaper(PH::FindObjByID(page_.get(), "paper"), &record), 0);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(layout_->GetLayoutPage(), before);
  EXPECT_EQ(before->GetChildCount(), 3);
  // Null for both the paper and the record pointer must also be answered with 0.
  EXPECT_EQ(layout_->ApplyFrameFromPaper(nullptr, nullptr), 0);
}

TEST_F(SmartLayoutFrameTest, FramesFromPaperReplaceEveryCell) {
  Open(false);
  Ref<IPage> before(layout_->GetLayoutPage());
  // Takes a reference of its own on the borrowed page, which Ref will release and which undo must
  // bring back.
  before->AddRef();
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->ApplyFrameFromPaper(PH::FindObjByID(page_.get(), "paper"), &record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(layout_->GetLayoutPage(), before.get());
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{kPrjObjFrame, kPrjObjFrame, kPrjObjFrame}));
  // New frames from the seed, in the cells' order and places.
  IPage* page = layout_->GetLayoutPage();
  for (int32_t i = 0; i < 3; ++i) {
    Ref<IObject> cell(page->GetChild(i));
    // The former cells were called "frCell", so the ID "fr" shows that they were replaced and not
    // merely altered.
    EXPECT_EQ(pz4prj::IdOf(cell.get()), "fr");
  }
  Ref<IObject> first(page->GetChild(0)), second(page->GetChild(1));
  PubVorPE::tagDRECT a, b;
  first->GetDBounds(&a);
  second->GetDBounds(&b);
  EXPECT_LT(a.right, b.left);
  // Undoing brings the former layout page back as a whole, so the comparison of pointers below is
  // enough.
  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(layout_->GetLayoutPage(), before.get());
  record->Release();
}

TEST_F(SmartLayoutFrameTest, AFrameObjectIsCopiedIntoEveryPhotoCell) {
  // Opened with the plain cell in the middle: copying a frame object frames that cell too, whereas
  // a frame from paper was refused.
  Open(true);
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(layout_->ApplyFrameObj(PH::FindObjByID(page_.get(), "frNew"), &record), 1);
  ASSERT_NE(record, nullptr);
  record->Release();
  EXPECT_EQ(Kinds(), (std::vector<int32_t>{kPrjObjFrame, kPrjObjFrame, kPrjObjFrame}));
  std::vector<std::wstring> files;
  layout_->GetPhotoFiles(files);
  // The photos stay, in the same order, although each cell around them was exchanged.
  EXPECT_EQ(files, files_);
  // Each frame took the place of the cell it replaced.
  IPage* page = layout_->GetLayoutPage();
  Ref<IObject> first(page->GetChild(0)), second(page->GetChild(1));
  PubVorPE::tagDRECT a, b;
  first->GetDBounds(&a);
  second->GetDBounds(&b);
  EXPECT_LT(a.right, b.left);
  // A theme page takes no frames.
  layout_->SetThemePage(1);
  EXPECT_EQ(layout_->ApplyFrameObj(PH::FindObjByID(page_.get(), "frNew"), nullptr), 0);
}

// Works on a document of its own, so Open is not called and layout_ stays empty. The function
// under test is static and needs no layout object.
TEST_F(SmartLayoutFrameTest, RotationsAreWholeDegreesAndMeasuredUnturned) {
  Ref<IProject> project = OpenXml(R"(<vortalpe version="1">
  <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="flat" flag="1"><t w="0.2" h="0.1" a="0.004"/><layer kind="200"/></object>
    <object id="one" flag="1"><t w="0.2" h="0.1" a="0.01"/><layer kind="200"/></object>
    <object id="turned" flag="1"><t w="0.2" h="0.1" a="1.5707963267948966"/><layer kind="200"/></object>
  </page>
</vortalpe>)");
  ASSERT_NE(project, nullptr);
  Ref<IPage> page(project->GetPage(0));
  const int32_t before = page->GetChildCount();
  SmartCellPlace flat, one, turned;
  CPzPrjSmartPhotoLayoutObj::GetObjRectAndRotation(PH::FindObjByID(page.get(), "flat"), flat);
  CPzPrjSmartPhotoLayoutObj::GetObjRectAndRotation(PH::FindObjByID(page.get(), "one"), one);
  CPzPrjSmartPhotoLayoutObj::GetObjRectAndRotation(PH::FindObjByID(page.get(), "turned"), turned);
  // Angles are stored in radians and rounded to whole degrees: 0.004 is about 0.23 degrees and
  // gives 0, 0.01 is about 0.57 and gives 1, and half of pi gives 90.
  EXPECT_EQ(flat.rotation, 0);
  EXPECT_EQ(one.rotation, 1);
  EXPECT_EQ(turned.rotation, 90);
  // The turned one is measured as it stands unturned: wider than high.
  EXPECT_NEAR((turned.rect.right - turned.rect.left) / (turned.rect.bottom - turned.rect.top), 2, 1e-6);
  // The clone measured is gone again.
  EXPECT_EQ(page->GetChildCount(), before);
}

}  // namespace
}  // namespace smart_photo_layout_test
