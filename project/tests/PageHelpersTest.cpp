/*
 * Exercises the page helpers against real engine pages: fitting carrier objects, filling photo
 * cells, comparing pages, setting backgrounds, keeping objects in order over a paper change, and
 * splitting template pages. Most tests take a page of the shared project by index, wrap it, call
 * one helper and then read the engine objects underneath to see the effect. Tests that place a new
 * background first give frameWork_ a host factory, and the one that goes by content id also needs
 * a locator with a content service. The paper brackets depend on order: they have to start before
 * the paper is changed and finish after the objects have moved.
 */
#include "project/PzPrjHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "helpers/PageLayers.h"
#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/PrePostSetPaper.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjObj.h"
#include "project/PzPrjSmartPhotoLayout.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "testing/ContentDouble.h"
#include "util/PzPath.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace page_helpers_test {
namespace {

using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using PubVorPE::tagTransInfo;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// Tests address these pages by position: 0 carriers, 1 cells, 2 backed, 3 bare, 4 paper. Inserting
// a page anywhere but at the end shifts those numbers. The paper page is 2000 by 1000, and the
// bracket tests rely on that aspect of 2.
const char* kPages = R"(<vortalpe version="1">
  <page id="carriers" width="1000" height="800" rect="0,0,1000,800">
    <object id="foreground"><page id="fp" width="1000" height="800" rect="0,0,1000,800"/></object>
    <object id="spine"><page id="sp" width="1000" height="800" rect="0,0,1000,800"/></object>
  </page>
  <page id="cells" width="1000" height="800" rect="0,0,1000,800">
    <object id="cell1" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
    <object id="cell2" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
    <object id="cell3" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
    <object id="cell4" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
    <object id="cell5" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
  </page>
  <page id="backed" width="1000" height="800" rect="0,0,1000,800">
    <object id="bgSpread" flag="1"><layer kind="200"/><mask kind="400"/></object>
    <object id="photo" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
  </page>
  <page id="bare" width="1000" height="800" rect="0,0,1000,800">
    <object id="photo" flag="1"><t w="0.1" h="0.1"/><layer kind="200"/><mask kind="400"/></object>
  </page>
  <page id="paper" width="2000" height="1000" rect="0,0,2000,1000">
    <object id="narrow" flag="1"><t x="0" y="0" w="0.1" h="0.1" sw="1,0,0,0"/><layer kind="200"/></object>
    <object id="wide" flag="1"><t x="0" y="0" w="0.1" h="0.1" sw="1,0,0,0"/><layer kind="200"/></object>
  </page>
</vortalpe>)";

class PageHelpersTest : public FrameworkTest {
 protected:
  // The project is loaded anew for each test, so changes made to its pages do not carry over from
  // one test to the next.
  void SetUp() override {
    FrameworkTest::SetUp();
    Pz4DllSetExeRootPath(root().wstring().c_str());
    std::filesystem::copy_file(pz4prj::testing::Seed("Material.tlb"), File("PETemplate/Material.tlb"));
    project_ = OpenXml(kPages);
    ASSERT_NE(project_, nullptr);
  }
  // The caller owns the returned wrapper. The engine page reference taken here ends with the
  // function, while project_ goes on holding the page.
  Ref<IPz4PrjPage> Page(int index) {
    Ref<IPage> page(project_->GetPage(index));
    return Ref<IPz4PrjPage>(CreatePz4Page(page.get()));
  }
  // Returns a borrowed pointer that lasts as long as the object stays on its page. EXPECT is used
  // because ASSERT can't return from a function with a result; after a failure the caller goes on
  // with null.
  static IObject* Find(IPz4PrjPage* page, const char* id) {
    IObject* object = PH::FindSubObjInElementByID(page->GetBasePePage(), id);
    EXPECT_NE(object, nullptr) << id;
    return object;
  }
  // Returns the placement by value, so a test can keep it as a snapshot and compare it after the
  // object has been changed.
  static tagTransInfo Record(IUnknown* part) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(part, info);
    return info;
  }
  static std::wstring LayerFile(IObject* object) {
    std::wstring name;
    PH::GetPeLayerFileName(object, name);
    return name;
  }
  // The picture is written as a PPM and then converted. Each call overwrites the same pic.ppm, so
  // only the JPEG under its own name remains.
  std::filesystem::path Jpeg(const char* name, int width, int height) {
    const std::filesystem::path ppm = File("pic.ppm");
    imagetest::WriteQuadrantPpm(ppm, width, height, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
    const std::filesystem::path jpeg = File(name);
    EXPECT_TRUE(imagetest::Cjpeg(ppm, jpeg));
    return jpeg;
  }

  Ref<IProject> project_;
};

// ---- Carriers ----

TEST_F(PageHelpersTest, ForegroundCarrierFollowsTheSafeRectangle) {
  Ref<IPz4PrjPage> page = Page(0);
  EXPECT_EQ(PZPRJ::AdjustPzPageFgRect(nullptr), 0);
  // The carrier has no placement in the markup, so the first call has something to fit and answers
  // 1. The same call answers 0 once the carrier matches.
  EXPECT_EQ(PZPRJ::AdjustPzPageFgRect(page.get()), 1);
  PubVorPE::RECT safe;
  page->GetSafeRect(safe);
  IObject* carrier = page->GetForegroundPeObj();
  int32_t w = 0, h = 0;
  carrier->GetSize(&w, &h);
  EXPECT_EQ(w, safe.right - safe.left);
  EXPECT_EQ(h, safe.bottom - safe.top);
  // Fitted: nothing to change.
  const tagTransInfo fitted = Record(carrier);
  EXPECT_EQ(PZPRJ::AdjustPzPageFgRect(page.get()), 0);
  // The right size elsewhere is moved back.
  tagTransInfo moved = fitted;
  // Only the position is changed while the size still fits. A helper that compared sizes alone
  // would answer 0 here.
  moved.x += 0.05;
  CPETransInfoHelper::SetTransInfo(carrier, moved);
  EXPECT_EQ(PZPRJ::AdjustPzPageFgRect(page.get()), 1);
  EXPECT_TRUE(PH::operator==(Record(carrier), fitted));
  // A page without background carrier has nothing to fit.
  EXPECT_EQ(PZPRJ::AdjustPzPageBgRect(page.get()), 0);
}

TEST_F(PageHelpersTest, SpineCarrierTakesItsShareOfThePaperWidth) {
  Ref<IPz4PrjPage> page = Page(0);
  // The share is 0.0255 * 1000 = 25.5, and the width is cut to 25 rather than rounded to 26. The
  // height is the full 800 of the page.
  EXPECT_EQ(PZPRJ::AdjustPzPageSpineRect(page.get(), 0.0255), 1);
  int32_t w = 0, h = 0;
  page->GetSpinePeObj()->GetSize(&w, &h);
  EXPECT_EQ(w, 25);
  EXPECT_EQ(h, 800);
  // The comparison has to use the cut value: measured against 25.5, a width of 25 would look wrong
  // on each call and the answer would stay 1.
  EXPECT_EQ(PZPRJ::AdjustPzPageSpineRect(page.get(), 0.0255), 0);
}

// ---- Filling ----

TEST_F(PageHelpersTest, FilesFillTheFirstCellsAndTheDemoTheEmptyRest) {
  Ref<IPz4PrjPage> page = Page(1);
  std::vector<IPzPrjObjBase*> cells;
  // The collected wrappers arrive with a reference each, which the loop below gives back.
  page->CollectPhotoObjs(cells);
  ASSERT_EQ(cells.size(), 5u);
  std::vector<IObject*> order;
  for (IPzPrjObjBase* cell : cells) {
    // The engine objects belong to the page and stay usable after their wrappers are released.
    // Keeping them in collected order lets the checks follow the filling order instead of the ids.
    order.push_back(cell->GetBasePeObj());
    cell->Release();
  }
  // The last cell already shows a file of its own.
  PH::SetPeLayerFileName(order[4], L"/kept/own.jpg", 1, 0);
  // Three files for five cells: cells 0 to 2 take a, b and c, cell 3 is empty and gets the demo
  // picture, and cell 4 keeps the file set above.
  const std::vector<std::wstring> files{L"/p/a.jpg", L"/p/b.jpg", L"/p/c.jpg"};
  EXPECT_EQ(PZPRJ::FillPzPageImgs(page.get(), files), 1);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(LayerFile(order[i]), files[i]) << i;
  EXPECT_EQ(LayerFile(order[3]), CPzPath::GetDemoPicFile());
  EXPECT_EQ(LayerFile(order[4]), L"/kept/own.jpg");

  // The vector type is spelled out because the function is overloaded for paths and for nodes, and
  // bare braces would fit both. An empty list answers 0 and does not spread the demo picture.
  EXPECT_EQ(PZPRJ::FillPzPageImgs(page.get(), std::vector<std::wstring>{}), 0);
  // The node form places the nodes' paths.
  std::vector<SUBFRAME_FILE_NODE> nodes(2);
  nodes[0].path = L"/n/x.jpg";
  nodes[1].path = L"/n/y.jpg";
  // The first cells are overwritten even though they already show files. Two nodes reach cells 0
  // and 1 only, so cell 2 keeps c.jpg from the earlier call.
  EXPECT_EQ(PZPRJ::FillPzPageImgs(page.get(), nodes), 1);
  EXPECT_EQ(LayerFile(order[0]), L"/n/x.jpg");
  EXPECT_EQ(LayerFile(order[1]), L"/n/y.jpg");
  EXPECT_EQ(LayerFile(order[2]), files[2]);
  EXPECT_EQ(PZPRJ::FillPzPageImgs(nullptr, files), 0);
}

// ---- Comparing ----

TEST_F(PageHelpersTest, PageEqualsItsCopyUntilAFileChanges) {
  Ref<IPz4PrjPage> page = Page(1);
  IPz4PrjPage* raw = nullptr;
  // Clone reports success with 0, the reverse of the helpers tested here. The reference it returns
  // in raw passes to copy, which releases it.
  ASSERT_EQ(page->Clone(&raw), 0);
  Ref<IPz4PrjPage> copy(raw);
  EXPECT_EQ(PZPRJ::EqualPzPrjPage(page.get(), page.get()), 1);
  EXPECT_EQ(PZPRJ::EqualPzPrjPage(page.get(), nullptr), 0);
  EXPECT_EQ(PZPRJ::EqualPzPrjPage(page.get(), copy.get()), 1);
  // One file in one of five cells is the only difference, so the comparison must go down to the
  // layers and can't stop at page size or object count.
  PH::SetPeLayerFileName(Find(copy.get(), "cell2"), L"/p/other.jpg", 1, 0);
  EXPECT_EQ(PZPRJ::EqualPzPrjPage(page.get(), copy.get()), 0);
  // Another page with other objects.
  Ref<IPz4PrjPage> other = Page(3);
  // Both pages measure 1000 by 800. What separates them is five cells against a single photo.
  EXPECT_EQ(PZPRJ::EqualPzPrjPage(page.get(), other.get()), 0);
}

// ---- Backgrounds ----

TEST_F(PageHelpersTest, LogoPagesKeepTheirBackground) {
  Ref<IPz4PrjPage> page = Page(2);
  // This page has a background, and without the flag the same call with nothing given would remove
  // it. The 0 answers and the unchanged child count show that the flag stops the helper before it
  // touches the page.
  page->SetPropInt(L"LogoPageFlag", 1);
  const int32_t before = page->GetBasePePage()->GetChildCount();
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(page.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(PZPRJ::SetRBackground4PZPage(page.get(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(page->GetBasePePage()->GetChildCount(), before);
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(PageHelpersTest, PictureFileBecomesTheBackgroundAtTheBottom) {
  frameWork_.hostFactory = lib_->GetPz4PrjFactory();
  zx::testing::FacePlacementDouble faces;
  // Stands in for the face placement service, so the test can check that the new background was
  // passed on to it.
  frameWork_.facePlacement = &faces;
  const std::filesystem::path picture = Jpeg("backs/sea.jpg", 80, 40);
  Ref<IPz4PrjPage> page = Page(3);
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(page.get(), nullptr, picture.wstring().c_str(), nullptr), 1);
  // Page 3 starts with a single photo and no background. Child 0 is the lowest object, so finding
  // the picture there proves that it went below the photo and not on top.
  Ref<IObject> bottom(page->GetBasePePage()->GetChild(0));
  EXPECT_EQ(pz4prj::IdOf(bottom.get()), "bgSpread");
  EXPECT_EQ(LayerFile(bottom.get()), picture.wstring());
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(background->GetObjKind(), kPrjObjBackground);
  EXPECT_EQ(background->GetBasePeObj(), bottom.get());
  ASSERT_EQ(faces.CallsOf(6).size(), 1u);
  EXPECT_EQ(faces.CallsOf(6)[0].texts[0], picture.wstring());
  // The call must carry the engine object that really ended up on the page, which is why the
  // pointer itself is compared.
  EXPECT_EQ(faces.CallsOf(6)[0].args, (std::vector<intptr_t>{reinterpret_cast<intptr_t>(bottom.get()), 0, 0, 1}));
}

TEST_F(PageHelpersTest, NothingGivenRemovesALeftBackground) {
  Ref<IPz4PrjPage> page = Page(2);
  Ref<IPzPrjObjBase> before(page->GetBackgroundObj());
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(page.get(), nullptr, nullptr, nullptr), 1);
  Ref<IPzPrjObjBase> after(page->GetBackgroundObj());
  EXPECT_EQ(after, nullptr);
  // Looks in the engine page as well, since a missing wrapper alone would not prove that the
  // object has gone.
  EXPECT_EQ(PH::FindSubObjInElementByID(page->GetBasePePage(), "bgSpread"), nullptr);
}

TEST_F(PageHelpersTest, RightBackgroundsStay) {
  Ref<IPz4PrjPage> page = Page(2);
  {
    Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
    // Left and right backgrounds share the id "bgSpread"; this property is what tells them apart.
    // It is set through a wrapper that is released before the helper runs, so it has to be kept
    // with the object.
    background->SetPropInt(L"InRight", 1);
  }
  // The answer is still 1 although the object stays: the call counts as done, not as having
  // removed something.
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(page.get(), nullptr, nullptr, nullptr), 1);
  EXPECT_NE(PH::FindSubObjInElementByID(page->GetBasePePage(), "bgSpread"), nullptr);
}

TEST_F(PageHelpersTest, ContentIdBecomesTheBackgroundAndIsRemembered) {
  frameWork_.hostFactory = lib_->GetPz4PrjFactory();
  zx::testing::ContentServiceDouble service;
  zx::testing::ServiceLocatorDouble locator;
  zx::testing::ContentItemDouble item;
  locator.service = &service;
  frameWork_.locator = &locator;
  Ref<IObject> content(lib_->GetPz4PrjFactory()->NewRectObj());
  // The content gets an id of its own, so the check for "bgSpread" below shows that the helper
  // renames what it places.
  content->SetID("content-bk");
  item.object = content.get();
  // The service, the item and the content are locals joined by plain pointers, and all of them
  // have to stay alive through both calls.
  service.byId[L"bk1"] = &item;

  Ref<IPz4PrjPage> page = Page(3);
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(page.get(), nullptr, nullptr, L"bk1"), 1);
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(pz4prj::IdOf(background->GetBasePeObj()), "bgSpread");
  std::wstring id;
  EXPECT_EQ(std::wstring(page->GetPropString(id, L"Page_BKG_ID", L"")), L"bk1");
  // Later calls without an id take the remembered one.
  EXPECT_EQ(PZPRJ::SetBackground4PZPage(page.get(), nullptr, nullptr, nullptr), 1);
  // Two calls but one question to the service. The second call still placed a background, so it
  // found both the remembered id and the content without asking again.
  EXPECT_EQ(service.askedIds.size(), 1u);  // the factory's cache answered
  Ref<IPzPrjObjBase> again(page->GetBackgroundObj());
  EXPECT_NE(again, nullptr);
}

// Page 2 starts with "bgSpread" at 0 and the photo at 1. The right background has to land at index
// 1, between them; simply adding it on top would put it at 2.
TEST_F(PageHelpersTest, RightBackgroundGoesAboveTheLeftOne) {
  frameWork_.hostFactory = lib_->GetPz4PrjFactory();
  const std::filesystem::path picture = Jpeg("backs/right.jpg", 40, 40);
  Ref<IPz4PrjPage> page = Page(2);
  EXPECT_EQ(PZPRJ::SetRBackground4PZPage(page.get(), nullptr, picture.wstring().c_str(), nullptr), 1);
  IPage* engine = page->GetBasePePage();
  Ref<IObject> left(engine->GetChild(0));
  Ref<IObject> right(engine->GetChild(1));
  // The left background has no picture in the markup, so the empty name identifies it as the
  // object that was there before.
  EXPECT_EQ(LayerFile(left.get()), L"");
  EXPECT_EQ(LayerFile(right.get()), picture.wstring());
  Ref<IPzPrjObjBase> rightWrapper(CreatePz4PrjObj(right.get(), 0));
  EXPECT_EQ(rightWrapper->GetPropInt(L"InRight", 0), 1);
}

// ---- Paper brackets ----

TEST_F(PageHelpersTest, OldBracketRestoresObjectsWhoseRangeMissesTheNewAspect) {
  IPage* engine = nullptr;
  Ref<IPage> held(project_->GetPage(4));
  engine = held.get();
  IObject* narrow = PH::FindSubObjInElementByID(engine, "narrow");
  IObject* wide = PH::FindSubObjInElementByID(engine, "wide");
  {
    Ref<IPzPrjObjBase> n(CreatePz4PrjObjNoLogic(narrow));
    // The range gives the paper aspects an object suits. The page goes from 2000 / 1000 = 2 to
    // 1000 / 1000 = 1: narrow, with 1.5 to 2.5, doesn't cover 1 and is put back, while wide, with
    // 0.5 to 3, does and keeps its move.
    n->SetPropDouble(L"minppratio", 1.5);
    n->SetPropDouble(L"maxppratio", 2.5);
    Ref<IPzPrjObjBase> w(CreatePz4PrjObjNoLogic(wide));
    w->SetPropDouble(L"minppratio", 0.5);
    w->SetPropDouble(L"maxppratio", 3);
  }
  const tagTransInfo narrowBefore = Record(narrow);
  auto move = [](IObject* object) {
    tagTransInfo info = Record(object);
    info.x += 0.1;
    CPETransInfoHelper::SetTransInfo(object, info);
  };
  PubVorPE::tagPaperInfo square;
  PH::InitPaperInfo(1000, 1000, square);
  {
    // Works by scope: the state is taken when the bracket is created and restored when the block
    // ends. It must be created before SetPaperInfo, and the results may be read only after the
    // closing brace.
    PH::CPrePostSetPaperOld bracket(engine, square);
    engine->SetPaperInfo(&square);
    move(narrow);
    move(wide);
  }
  EXPECT_TRUE(PH::operator==(Record(narrow), narrowBefore));
  EXPECT_NEAR(Record(wide).x, 0.1, 1e-9);

  // The same aspect again: nothing is kept or restored.
  PubVorPE::tagPaperInfo bigger;
  // 3000 by 3000 has the same aspect of 1 as the current paper. The range of narrow still misses
  // 1, so only the unchanged aspect keeps the bracket from restoring it.
  PH::InitPaperInfo(3000, 3000, bigger);
  const tagTransInfo moved = [&] {
    PH::CPrePostSetPaperOld bracket(engine, bigger);
    engine->SetPaperInfo(&bigger);
    move(narrow);
    // The return value is formed before the bracket is destroyed. It therefore holds the placement
    // ahead of any restoring, and the comparison below would notice if the destructor had altered
    // it.
    return Record(narrow);
  }();
  EXPECT_TRUE(PH::operator==(Record(narrow), moved));
}

TEST_F(PageHelpersTest, BracketKeepsTopLevelObjectsNearTheNewPage) {
  Ref<IPz4PrjPage> page = Page(4);
  tagPrjPaper paper;
  paper.width = 200;
  paper.height = 100;
  // 200 by 100 keeps the aspect at 2, which is the old aspect the bracket sees when it begins.
  page->SetPaperInfo(paper);
  IObject* wide = Find(page.get(), "wide");
  {
    // Made for square pages as well: its state is not put back.
    Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObjNoLogic(wide));
    wrapper->SetPropDouble(L"minppratio", 0.5);
    wrapper->SetPropDouble(L"maxppratio", 3);
  }
  PH::CPrePostSetPaper bracket(page.get());
  // This bracket has explicit Begin and End calls instead of relying on scope alone. Begin must
  // come before the paper changes, and End after the objects have moved.
  bracket.Begin();
  PubVorPE::tagPaperInfo square;
  PH::InitPaperInfo(1000, 1000, square);
  page->GetBasePePage()->SetPaperInfo(&square);
  // Far beyond the new paper's right edge.
  tagTransInfo info = Record(wide);
  info.x = 3.0;
  CPETransInfoHelper::SetTransInfo(wide, info);
  PubVorPE::tagDRECT bounds;
  wide->GetDBounds(&bounds);
  // Makes sure the object really starts off the 1000 wide page; otherwise the checks after End
  // could pass without anything being pulled back.
  ASSERT_GT(bounds.left, 1000);
  bracket.End();
  wide->GetDBounds(&bounds);
  // After End the left edge lies at 800 or less and the right edge at 200 or more, so the object
  // is back within reach on the page. The small tolerance absorbs floating point error.
  EXPECT_LE(bounds.left, 1000 - 200 + 1e-6);
  EXPECT_GE(bounds.right, 200 - 1e-6);
  // The other object's range was widened to the old aspect and its state put back.
  Ref<IPzPrjObjBase> narrow(CreatePz4PrjObjNoLogic(Find(page.get(), "narrow")));
  // The markup gives narrow no range, so the old aspect 200 / 100 = 2 becomes both its lower and
  // upper limit. The default of -888 would appear here if the bracket had not written the
  // properties.
  EXPECT_DOUBLE_EQ(narrow->GetPropDouble(L"minppratio", -888), 2.0);
  EXPECT_DOUBLE_EQ(narrow->GetPropDouble(L"maxppratio", -888), 2.0);
}

// ---- Template pages ----

TEST_F(PageHelpersTest, TemplatePageSplitsIntoHolders) {
  // One object for each case: the id "bg" becomes "bgSpread", the ending "--bg" sends an object to
  // the background and is cut off, and an id without either mark goes to the foreground.
  const char* xml = R"(<vortalpe version="1">
    <page id="t" width="1000" height="800" rect="0,0,1000,800">
      <object id="bg" flag="1"><layer kind="200"/></object>
      <object id="deco--bg" flag="1"><layer kind="200"/></object>
      <object id="photo" flag="1"><layer kind="200"/></object>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "template.prj");
  ASSERT_NE(project, nullptr);
  Ref<IPage> page(project->GetPage(0));
  EXPECT_EQ(SplitPageLayers(nullptr), 0);
  ASSERT_EQ(SplitPageLayers(page.get()), 1);
  // The three objects no longer sit on the page itself. Only the two holders remain there,
  // background first so that it lies beneath the foreground.
  ASSERT_EQ(page->GetChildCount(), 2);
  Ref<IObject> background(page->GetChild(0));
  Ref<IObject> foreground(page->GetChild(1));
  EXPECT_EQ(pz4prj::IdOf(background.get()), "background");
  EXPECT_EQ(pz4prj::IdOf(foreground.get()), "foreground");
  Ref<IPage> back(background->GetCarriedPage());
  Ref<IPage> front(foreground->GetCarriedPage());
  // Within a holder the objects keep their former order, so "deco" still lies above the "bgSpread"
  // object.
  ASSERT_EQ(back->GetChildCount(), 2);
  Ref<IObject> b0(back->GetChild(0)), b1(back->GetChild(1));
  EXPECT_EQ(pz4prj::IdOf(b0.get()), "bgSpread");
  EXPECT_EQ(pz4prj::IdOf(b1.get()), "deco");
  ASSERT_EQ(front->GetChildCount(), 1);
  Ref<IObject> f0(front->GetChild(0));
  EXPECT_EQ(pz4prj::IdOf(f0.get()), "photo");
  // Split once only.
  EXPECT_EQ(SplitPageLayers(page.get()), 0);
}

}  // namespace
}  // namespace page_helpers_test

namespace page_helpers_test {
namespace {

TEST_F(PageHelpersTest, TemporaryIdKeepsALongIdWhole) {
  Ref<IPz4PrjPage> page = Page(3);
  IObject* photo = Find(page.get(), "photo");
  // The result is 4 + 300 = 304 characters, more than a 256 byte buffer would hold, so any cut to
  // such a size would show in the comparison.
  const std::string longId(300, 'x');
  photo->SetID(longId.c_str());
  PZPRJ::Change2TmpPeObj(photo);
  EXPECT_EQ(pz4prj::IdOf(photo), "tmp-" + longId);
  EXPECT_EQ(PZPRJ::IsTmpPeObj(photo), 1);
  // Already temporary: left alone.
  PZPRJ::Change2TmpPeObj(photo);
  // The prefix itself marks an object as temporary, so a repeated call must not build "tmp-tmp-".
  EXPECT_EQ(pz4prj::IdOf(photo), "tmp-" + longId);
}

}  // namespace
}  // namespace page_helpers_test
