/*
 * Checks the page object that wraps an engine page: labels, paper geometry, stored properties,
 * carriers and backgrounds, photo collections, rendering, host hooks and template preparation. The
 * fixtures open an engine project from XML, tests wrap its pages with PageOver, and results are
 * compared with the engine tree underneath. That tree holds the lasting state, so several wrappers
 * over one engine page see the same properties. The first fixture sets up no host; the second
 * plugs doubles into the framework for the tests that need one. References from GetObj,
 * GetProject, the object collections and the rendering calls belong to the caller.
 */
#include "project/Pz4PrjPage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "object/PzObjPropImp.h"
#include "page/Pz4PrjPageImp.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PageListener.h"
#include "project/Pz4Prj.h"
#include "project/Pz4PrjCreator.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"
#include "testing/CatalogDouble.h"
#include "tests/EngineFixture.h"
#include "util/PzDib.h"

namespace {

using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using pz4prj::testing::EngineTest;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// A page with a cover, carriers and a background under ordinary objects.
const char* kHostPages = R"(<vortalpe version="1">
  <page id="coverX" width="421" height="221" rect="0,0,421,221"/>
  <page id="inner" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="tmp-guide"/>
    <object id="bgSpread" flag="1"><layer kind="200"/><mask kind="400"/></object>
    <object id="a" flag="1"><layer kind="200"/></object>
    <object id="b" flag="1"><layer kind="200"/></object>
  </page>
  <page id="carriers" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="background"><page id="bp" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="bgSpread" flag="1"><layer kind="200"/></object><object id="bgdeco"/></page></object>
    <object id="foreground"/>
    <object id="FOREGROUND"><page id="fp" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="f1" flag="1"><layer kind="200"/></object><object id="f2"/></page></object>
    <object id="spine"><page id="sp" width="100" height="1000" rect="0,0,100,1000"/></object>
  </page>
  <page id="nobackground" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="a"/>
    <object id="bgSpread"><layer kind="200"/></object>
  </page>
  <page id="spares" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="plain"/>
  </page>
</vortalpe>)";

// Wraps an engine page without giving it an owner. CreatePz4Page returns a reference that the Ref
// takes over, so a temporary wrapper ends with its statement while whatever it wrote stays in the
// engine page.
Ref<IPz4PrjPage> PageOver(IPage* page) { return Ref<IPz4PrjPage>(CreatePz4Page(page)); }

// Lists the direct children in engine order, which runs from the bottom of the page to the top.
// Tests use it to prove both which objects are left after an edit and where a new one landed;
// nested pages are not entered.
std::vector<std::string> ChildIds(IPage* page) {
  std::vector<std::string> ids;
  for (int32_t i = 0; i < page->GetChildCount(); ++i) ids.push_back(pz4prj::IdOf(pz4prj::Borrow(page->GetChild(i))));
  return ids;
}

// A null object becomes a readable text, so a missing object shows up as a failed comparison
// instead of a crash in the test program.
std::string IdOfObj(IPzPrjObjBase* object) { return object != nullptr ? pz4prj::IdOf(object->GetPeObj()) : "(null)"; }

// Fixture for tests that work on kHostPages without a host framework. The page indices used by the
// tests follow the order in that XML: 0 cover, 1 ordinary page with a background, 2 carriers, 3
// page whose background is covered from below, 4 spare object. Inserting a page in the middle
// would shift them.
class Pz4PrjPageTest : public EngineTest {
 protected:
  // The base set-up has to run before the XML is opened. SetUp runs anew for each test, so edits
  // to the tree do not reach the next one, and a fatal failure here keeps the test body from
  // running with a null project.
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenXml(kHostPages);
    ASSERT_NE(project_, nullptr);
  }
  // GetPage hands out a reference, which the Ref takes over; callers may drop it at the end of a
  // statement.
  Ref<IPage> EnginePage(int32_t index) { return Ref<IPage>(project_->GetPage(index)); }
  // A new free object with the ID.
  Ref<IObject> NewObj(const char* id) {
    // The spare object is only a pattern: it stays on page 4 and the clone, renamed, is what the
    // test inserts elsewhere. The local Ref keeps the page alive while the unowned pointer from
    // FindObjByID is in use.
    Ref<IPage> spares = EnginePage(4);
    IObject* source = PH::FindObjByID(spares.get(), "plain");
    // EXPECT rather than ASSERT, because the fatal macros return without a value and cannot be
    // used in a function that returns one.
    EXPECT_NE(source, nullptr);
    Ref<IObject> copy(static_cast<IObject*>(source->Clone()));
    copy->SetID(id);
    return copy;
  }

  // Holds the engine project open for the whole test; the pages and objects taken from it are
  // parts of its tree.
  Ref<IProject> project_;
};

// ---- Label, type, paper and rectangles ----

TEST_F(Pz4PrjPageTest, LabelsCoverAndNumberedPages) {
  // The first page of this template is not a cover, so it gets the plain number 1. The label
  // starts with other text to show that the call really replaces it.
  Ref<IProject> seed = OpenCopy("ContentsCreateTemplate.prj");
  ASSERT_NE(seed, nullptr);
  Ref<IPage> first(seed->GetPage(0));
  std::wstring label = L"untouched";
  EXPECT_EQ(PageOver(first.get())->GetPageLabel(label), 1);
  EXPECT_EQ(label, L"1");

  Ref<IPage> cover = EnginePage(0);
  EXPECT_EQ(PageOver(cover.get())->GetPageLabel(label), 1);
  EXPECT_EQ(label, L"C");
  // The cover takes part in the count although it shows a letter: this page has index 1 and is
  // therefore labelled 2, not 1.
  Ref<IPage> inner = EnginePage(1);
  EXPECT_EQ(PageOver(inner.get())->GetPageLabel(label), 1);
  EXPECT_EQ(label, L"2");

  // A page that no project lists keeps the caller's text.
  Ref<IPage> loose(PH::CopyPePage(inner.get()));
  label = L"untouched";
  EXPECT_EQ(PageOver(loose.get())->GetPageLabel(label), 0);
  EXPECT_EQ(label, L"untouched");
  EXPECT_EQ(Ref<IPz4PrjPage>(CreatePz4BasePrjPage())->GetPageLabel(label), 0);
}

TEST_F(Pz4PrjPageTest, TypeKindsAndReservedPositions) {
  Ref<IPage> inner = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(inner.get());
  EXPECT_EQ(page->GetPageType(), 32);
  EXPECT_EQ(Ref<IPz4PrjPage>(CreatePz4BasePrjPage())->GetPageType(), 0);
  EXPECT_EQ(page->IsPageKind(2), 0);
  // Kind 2 follows a stored property here, so it can be switched on for a page whose type code
  // stays the ordinary one. HostPageTypeMarksLogoPages below reaches the same answer through the
  // type code alone.
  page->SetPropInt(L"LogoPageFlag", 1);
  EXPECT_EQ(page->IsPageKind(2), 1);
  EXPECT_EQ(page->IsPageKind(3), 0);
  EXPECT_EQ(page->IsPageKind(1), 0);  // no checker
  EXPECT_EQ(page->Reserved23(), 0);
  EXPECT_EQ(page->Hook61(), 1);
  EXPECT_EQ(page->AcceptsBackground(), 1);
  EXPECT_EQ(page->IsPaperMatching(0), 1);
  EXPECT_EQ(page->IsPaperMatching(8), 0);  // no host project to compare with

  // This flag is not kept in the property store: setting it through the wrapper changes the engine
  // page's own fixed state, which is read directly to prove it.
  EXPECT_EQ(page->GetPeFlag15(), 0);
  page->SetPeFlag15(1);
  EXPECT_EQ(inner->GetFixed(), 1);
  EXPECT_EQ(page->GetPeFlag15(), 1);
}

// A host page class: another type code, nothing else changed.
class HostLogoPage final : public CPz4PrjPage {
 public:
  // Passes no owner. The engine page may be null as well, in which case it is attached later, as
  // the creator test further down does.
  explicit HostLogoPage(IPage* page) : CPz4PrjPage(nullptr, page) {}
  int32_t GetPageType() override { return 0x10000004; }
};

// IsPageKind must call the virtual GetPageType, or a host class could not change the answer by
// overriding it. The property is read afterwards to show that it played no part and was not
// written on the way.
TEST_F(Pz4PrjPageTest, HostPageTypeMarksLogoPages) {
  Ref<IPage> inner = EnginePage(1);
  Ref<IPz4PrjPage> page(new HostLogoPage(inner.get()));
  EXPECT_EQ(page->IsPageKind(2), 1);
  EXPECT_EQ(page->GetPropInt(L"LogoPageFlag", 0), 0);
}

// Stores a paper record, reads it back and checks the trim rectangle worked out from it. The
// record is in paper units and the page in its own units, so each bleed is scaled by page size
// over paper size including the bleeds.
TEST_F(Pz4PrjPageTest, PaperRecordRoundTripAndTrimRect) {
  Ref<IPage> cover = EnginePage(0);
  Ref<IPz4PrjPage> page = PageOver(cover.get());
  PubVorPE::RECT trim;
  page->GetTrimRect(trim);
  // No paper record yet: the whole paper.
  EXPECT_EQ((std::vector<int32_t>{trim.left, trim.top, trim.right, trim.bottom}),
            (std::vector<int32_t>{0, 0, 421, 221}));

  tagPrjPaper paper;
  paper.width = 200;
  paper.height = 100;
  paper.bleed.left = paper.bleed.top = paper.bleed.right = paper.bleed.bottom = 5;
  paper.orientationFixed = 1;
  paper.paperSpecId = 77;
  std::wcscpy(paper.name, L"Square");
  EXPECT_EQ(page->SetPaperInfo(paper), 1);

  // The size field belongs to the caller: GetPaperInfo fills the other fields but must leave this
  // one alone, so it is given a value that would reveal an overwrite.
  tagPrjPaper back;
  back.size = 1234;
  EXPECT_EQ(page->GetPaperInfo(back), 1);
  EXPECT_EQ(back.size, 1234);
  EXPECT_DOUBLE_EQ(back.width, 200);
  EXPECT_DOUBLE_EQ(back.height, 100);
  EXPECT_DOUBLE_EQ(back.bleed.left, 5);
  EXPECT_DOUBLE_EQ(back.bleed.bottom, 5);
  EXPECT_EQ(back.orientationFixed, 1);
  EXPECT_EQ(back.paperSpecId, 77);
  EXPECT_STREQ(back.name, L"Square");

  // The paper size comes from the engine page and stays 421 x 221. The 200 x 100 of the record
  // only affects the proportions used for trimming.
  PubVorPE::SIZE size;
  page->GetPaperSize(size);
  EXPECT_EQ(size.cx, 421);
  EXPECT_EQ(size.cy, 221);
  // With bleeds the paper is 210 x 110, spread over 421 x 221. The left edge is 5 * 421 / 210 =
  // 10.02, rounded up to 11, while the top is 5 * 221 / 110 = 10.05, taken down to 10. Right and
  // bottom subtract the whole part: 421 - 10 = 411 and 221 - 10 = 211.
  page->GetTrimRect(trim);
  EXPECT_EQ((std::vector<int32_t>{trim.left, trim.top, trim.right, trim.bottom}),
            (std::vector<int32_t>{11, 10, 411, 211}));

  // The binding counts once in the width and is cut on both sides.
  paper.bleed = PubVorPE::tagDRECT{};
  paper.bindingWidth = 10;
  page->SetPaperInfo(paper);
  page->GetTrimRect(trim);
  EXPECT_EQ(trim.left, 21);   // ceil(10 * 421 / 210)
  EXPECT_EQ(trim.right, 401);  // 421 - floor(10 * 421 / 210)
}

// The record is filled from page properties, and the papername property can hold more than the
// fixed array in the record. The copy has to stop at 99 characters so that the terminating zero
// still fits.
TEST_F(Pz4PrjPageTest, NameLongerThanTheRecordIsCut) {
  Ref<IPage> cover = EnginePage(0);
  Ref<IPz4PrjPage> page = PageOver(cover.get());
  page->SetPropString(L"papername", std::wstring(150, L'n').c_str());
  tagPrjPaper paper;
  page->GetPaperInfo(paper);
  EXPECT_EQ(std::wcslen(paper.name), 99u);
}

TEST_F(Pz4PrjPageTest, SafeMarginAndSafeRect) {
  Ref<IPage> cover = EnginePage(0);
  Ref<IPz4PrjPage> page = PageOver(cover.get());
  PubVorPE::SIZE margin;
  // With neither a paper record nor a host to ask, the margin is the built-in default of 36 in
  // both directions, whatever the size of the page.
  page->GetSafeMarginSize(margin);
  EXPECT_EQ(margin.cx, 36);
  EXPECT_EQ(margin.cy, 36);

  tagPrjPaper paper;
  paper.width = 200;
  paper.height = 100;
  paper.bleed.left = paper.bleed.top = paper.bleed.right = paper.bleed.bottom = 5;
  page->SetPaperInfo(paper);
  // 20 units of a 200-wide paper: 10 per cent of the trim width (400).
  tagPageMargin units;
  units.margins.left = 20;
  units.margins.top = 10;
  units.unit = 1;
  EXPECT_EQ(page->SetPageMargin(units), 1);
  tagPageMargin back;
  EXPECT_EQ(page->GetPageMargin(back), 1);
  EXPECT_DOUBLE_EQ(back.margins.left, 20);
  EXPECT_EQ(back.unit, 1);
  PubVorPE::RECT safe;
  page->GetSafeRect(safe);
  // The trim area is 400 x 201. Left: 20 / 200 of 400 = 40. Top: 10 / 100 of 201 = 20.1, cut to
  // 20. The right and bottom margins were not set, so those edges stay on the trim rectangle.
  EXPECT_EQ((std::vector<int32_t>{safe.left, safe.top, safe.right, safe.bottom}),
            (std::vector<int32_t>{11 + 40, 10 + 20, 411, 211}));

  // Per cent of the trim rectangle.
  tagPageMargin percent;
  // The unit is not set here, and its default means per cent. Right: 25 per cent of 400 is 100, so
  // 411 becomes 311. Bottom: 50 per cent of 201 is 100.5, and 211 - 100.5 = 110.5 ends as 110.
  percent.margins.right = 25;
  percent.margins.bottom = 50;
  page->SetPageMargin(percent);
  page->GetSafeRect(safe);
  EXPECT_EQ((std::vector<int32_t>{safe.left, safe.top, safe.right, safe.bottom}),
            (std::vector<int32_t>{11, 10, 311, 110}));

  // A paper without a width gives no margin instead of an endless one.
  tagPrjPaper none;
  page->SetPaperInfo(none);
  // These margins are in paper units, so converting them would divide by the paper width, which is
  // now zero. The trim rectangle falls back to the whole page for the same record, and the margins
  // must then add nothing.
  page->SetPageMargin(units);
  page->GetSafeRect(safe);
  EXPECT_EQ((std::vector<int32_t>{safe.left, safe.top, safe.right, safe.bottom}),
            (std::vector<int32_t>{0, 0, 421, 221}));
}

// A wrapper may exist before an engine page is attached. Setters and collections then report 0,
// pointers come back null and nothing may touch the missing page.
TEST_F(Pz4PrjPageTest, WithoutEnginePageEverythingIsNeutral) {
  Ref<IPz4PrjPage> page(CreatePz4BasePrjPage());
  ASSERT_NE(page, nullptr);
  tagPrjPaper paper;
  tagPageMargin margin;
  EXPECT_EQ(page->SetPaperInfo(paper), 0);
  EXPECT_EQ(page->GetPaperInfo(paper), 0);
  EXPECT_EQ(page->SetPageMargin(margin), 0);
  EXPECT_EQ(page->GetPageMargin(margin), 0);
  // Filled with non-zero values so that a cleared rectangle can be told from one the call never
  // wrote to.
  PubVorPE::RECT rect{1, 2, 3, 4};
  page->GetTrimRect(rect);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(page->GetProject(), nullptr);
  EXPECT_EQ(page->GetObjCount(), 0);
  EXPECT_EQ(page->GetBackgroundObj(), nullptr);
  EXPECT_EQ(page->RenderDib(10, 10, 1), nullptr);
  EXPECT_EQ(page->RenderDibScaled(1, nullptr, 0), nullptr);
  // The write has nowhere to go and is dropped, so the following read returns its own default, -1,
  // and not 5.
  page->SetPropInt(L"k", 5);
  EXPECT_EQ(page->GetPropInt(L"k", -1), -1);
  std::wstring text = L"x";
  // Unlike the integer getter, the string getter does not hand back the default: the caller's old
  // text is emptied.
  page->GetPropString(text, L"k", L"dflt");
  EXPECT_EQ(text, L"");
  std::vector<IPzPrjObjBase*> objects;
  EXPECT_EQ(page->CollectPhotoObjs(objects), 0);
  EXPECT_EQ(page->GetPeCurrentObj(), nullptr);
}

// ---- Pages of project objects ----

TEST_F(Pz4PrjPageTest, ProjectOfAPage) {
  Ref<IPage> inner = EnginePage(1);
  // A free page makes a project object over its engine project.
  Ref<IPz4PrjPage> free = PageOver(inner.get());
  EXPECT_EQ(free->GetOwner(), nullptr);
  {
    // GetProject hands out a reference even when it had to make the object. The inner block ends
    // that object before the page count is read, which shows that dropping it leaves the engine
    // project and its five pages intact.
    Ref<IPz4Prj> made(free->GetProject());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetPePrj2(), project_.get());
  }
  EXPECT_EQ(project_->GetPageCount(), 5);

  // An owned page hands out its owner.
  Ref<IPz4Prj> owner(CreatePz4Prj(project_.get()));
  ASSERT_NE(owner, nullptr);
  Ref<IPz4PrjPage> owned(owner->GetPage(1));
  ASSERT_NE(owned, nullptr);
  // GetOwner returns a plain pointer that is only compared, whereas GetProject adds a reference
  // that has to be released; hence the Ref two lines further on.
  EXPECT_EQ(owned->GetOwner(), owner.get());
  Ref<IPz4Prj> again(owned->GetProject());
  EXPECT_EQ(again.get(), owner.get());
  // Two page objects over one engine page.
  Ref<IPz4PrjPage> twice(owner->GetPage(1));
  EXPECT_NE(twice.get(), owned.get());
  // The project object makes a fresh wrapper for each request, so wrappers must not be compared to
  // find out whether two pages are the same. The engine page is the identity to compare, and
  // properties written through one wrapper are visible through the other.
  EXPECT_EQ(twice->GetPePage(), owned->GetPePage());
  owned->SetPropInt(L"seen", 1);
  EXPECT_EQ(twice->GetPropInt(L"seen", 0), 1);
  std::wstring label;
  EXPECT_EQ(owned->GetPageLabel(label), 1);
  EXPECT_EQ(label, L"2");

  // A page of the library's class with an owner that does not list it.
  Ref<IPage> loose(PH::CopyPePage(inner.get()));
  Ref<IPz4PrjPage> stranger(CreatePz4BasePrjPage(owner.get(), loose.get()));
  // Having an owner is not enough for a label: the page must also be found in the project's list,
  // and this copy was never inserted there.
  EXPECT_EQ(stranger->GetOwner(), owner.get());
  EXPECT_EQ(stranger->GetPageLabel(label), 0);
}

// SavePagePapers copies each page's engine paper into two text properties, one for the size and
// one for the rectangle, and RestorePagePapers writes them back. The test changes the engine paper
// in between to prove that the values come from the properties.
TEST_F(Pz4PrjPageTest, PagePapersAreKeptThroughTheirProperties) {
  Ref<IPz4Prj> owner(CreatePz4Prj(project_.get()));
  SavePagePapers(owner.get());
  Ref<IPage> cover = EnginePage(0);
  Ref<IPz4PrjPage> page = PageOver(cover.get());
  int32_t size[2] = {};
  ASSERT_EQ(page->GetPropStruct(L"papersize", size, sizeof size), 1);
  EXPECT_EQ(size[0], 421);
  EXPECT_EQ(size[1], 221);
  std::wstring text;
  EXPECT_STREQ(page->GetPropString(text, L"paperlayout", L""), L"0000000000000000a5010000dd000000");

  // Changes the paper behind the back of the saved properties, so a restore that did nothing would
  // leave 10 x 20 and fail the comparison below.
  PubVorPE::tagPaperInfo other;
  other.width = 10;
  other.height = 20;
  other.rect = PubVorPE::RECT{1, 2, 3, 4};
  cover->SetPaperInfo(&other);
  RestorePagePapers(owner.get());
  PubVorPE::tagPaperInfo back;
  cover->GetPaperInfo(&back);
  EXPECT_EQ((std::vector<int32_t>{back.width, back.height, back.rect.left, back.rect.top, back.rect.right,
                                  back.rect.bottom}),
            (std::vector<int32_t>{421, 221, 0, 0, 421, 221}));

  // A page that was never saved keeps its paper.
  Ref<IPage> inner = EnginePage(1);
  // An empty size text counts as never saved, and the whole page is then skipped on restore. The
  // temporary wrappers vanish at once, but the emptied texts remain in the engine page.
  PageOver(inner.get())->SetPropString(L"papersize", L"");
  PageOver(inner.get())->SetPropString(L"paperlayout", L"");
  RestorePagePapers(owner.get());
  inner->GetPaperInfo(&back);
  EXPECT_EQ(back.width, 1000);
  EXPECT_EQ(back.rect.right, 1000);
  // One whose layout went missing gets zeros there.
  Ref<IPz4PrjPage> coverPage = PageOver(cover.get());
  // Here only the rectangle text is gone. The size is still restored, and the rectangle is written
  // as zeros instead of keeping its old value.
  coverPage->SetPropString(L"paperlayout", L"");
  RestorePagePapers(owner.get());
  cover->GetPaperInfo(&back);
  EXPECT_EQ(back.width, 421);
  EXPECT_EQ(back.rect.right, 0);
  SavePagePapers(nullptr);
  RestorePagePapers(nullptr);
}

// ---- Property store ----

TEST_F(Pz4PrjPageTest, TwoPageObjectsOverOneEnginePageSeeEachOthersWrites) {
  Ref<IProject> seed = OpenCopy("ContentsCreateTemplate.prj");
  Ref<IPage> engine(seed->GetPage(0));
  Ref<IPz4PrjPage> one = PageOver(engine.get());
  Ref<IPz4PrjPage> two = PageOver(engine.get());
  ASSERT_NE(one.get(), two.get());
  EXPECT_EQ(one->GetBasePePage(), two->GetBasePePage());

  EXPECT_EQ(one->SetPropInt(L"count", 1), 1);
  EXPECT_EQ(two->GetPropInt(L"count", 0), 1);  // two caches the text now
  // This is the step that matters: two has already read the text and must notice that another
  // object changed it since. If it answered from its own copy it would still say 1.
  EXPECT_EQ(one->SetPropInt(L"count", 2), 1);
  EXPECT_EQ(two->GetPropInt(L"count", 0), 2);
  EXPECT_EQ(two->SetPropString(L"name", L"from two"), 1);
  std::wstring text;
  EXPECT_STREQ(one->GetPropString(text, L"name", L""), L"from two");
  // The string written through two must be merged into the current text. Had two written back an
  // older copy of the whole text, the count of 2 would be lost here.
  EXPECT_EQ(one->GetPropInt(L"count", 0), 2);

  // A third object made later reads the stored text.
  EXPECT_EQ(PageOver(engine.get())->GetPropInt(L"count", 0), 2);
}

// Defaults differ by type: the numeric getters return theirs for a missing key, and the double
// getter also for an empty text, while the string getter gives an empty string instead of its
// default.
TEST_F(Pz4PrjPageTest, PropertyTypesAndDefaults) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  std::wstring text = L"x";
  EXPECT_STREQ(page->GetPropString(text, L"absent", L"default"), L"");
  EXPECT_DOUBLE_EQ(page->GetPropDouble(L"absent", 2.5), 2.5);
  page->SetPropString(L"empty", L"");
  EXPECT_DOUBLE_EQ(page->GetPropDouble(L"empty", 2.5), 2.5);
  page->SetPropDouble(L"d", 0.125);
  EXPECT_DOUBLE_EQ(page->GetPropDouble(L"d", 0), 0.125);
  EXPECT_EQ(page->GetPropInt(L"absent", 7), 7);

  // Structures are stored as text, two lower-case hex digits per byte, so 0xAB becomes ab. The
  // leading zero byte shows that the length passed in decides how much is stored, not the first
  // zero.
  const uint8_t data[5] = {0x00, 0xAB, 0x10, 0xFF, 0x7E};
  EXPECT_EQ(page->SetPropStruct(L"blob", data, sizeof data), 1);
  EXPECT_STREQ(page->GetPropString(text, L"blob", L""), L"00ab10ff7e");
  uint8_t back[5] = {};
  EXPECT_EQ(page->GetPropStruct(L"blob", back, sizeof back), 1);
  EXPECT_EQ(std::memcmp(back, data, sizeof data), 0);

  // Values are cut by the getters' 260-character buffer.
  page->SetPropString(L"long", std::wstring(300, L'v').c_str());
  // 300 characters were stored, but the buffer of 260 includes the terminating zero, which leaves
  // 259 for the caller. Longer values need another way to be read.
  EXPECT_EQ(std::wstring(page->GetPropString(text, L"long", L"")).size(), 259u);
}

TEST_F(Pz4PrjPageTest, PropertiesLiveInTheEnginePageWithAStamp) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  page->SetPropInt(L"k", 3);
  // A second store over the same engine page looks at what the page object wrote, under the
  // section name sec. It is also used below as a foreign writer.
  CPzPageIniProp store(engine.get());
  FILETIME first{};
  store.GetStamp(&first);
  EXPECT_NE(first.dwLowDateTime | first.dwHighDateTime, 0u);
  EXPECT_EQ(store.GetPropertyInt(L"sec", L"k", 0), 3);
  page->SetPropInt(L"k", 4);
  FILETIME second{};
  store.GetStamp(&second);
  // The two halves are joined into one 64-bit number, since the low half alone can wrap around.
  // The comparison is strict: two writes in quick succession must still get different stamps.
  const uint64_t a = uint64_t(first.dwHighDateTime) << 32 | first.dwLowDateTime;
  const uint64_t b = uint64_t(second.dwHighDateTime) << 32 | second.dwLowDateTime;
  EXPECT_GT(b, a);
  // Another store's write is read again by the page.
  store.SetPropertyInt(L"sec", L"k", 9);
  EXPECT_EQ(page->GetPropInt(L"k", 0), 9);
}

// Properties belong to the engine page and not to the wrapper. The same wrapper therefore loses
// sight of the value when it is moved to the cover and finds it again on returning. Attaching the
// page it already has must succeed too.
TEST_F(Pz4PrjPageTest, AttachAndDetach) {
  Ref<IPage> inner = EnginePage(1);
  Ref<IPage> cover = EnginePage(0);
  Ref<IPz4PrjPage> page(CreatePz4BasePrjPage());
  EXPECT_EQ(page->GetPePage(), nullptr);
  EXPECT_EQ(page->GetOwner(), nullptr);
  EXPECT_EQ(page->AttachPePage(inner.get()), 1);
  EXPECT_EQ(page->GetPePage(), inner.get());
  page->SetPropInt(L"on", 1);
  EXPECT_EQ(page->AttachPePage(inner.get()), 1);
  EXPECT_EQ(page->AttachPePage(cover.get()), 1);
  EXPECT_EQ(page->GetPropInt(L"on", 0), 0);
  EXPECT_EQ(page->AttachPePage(inner.get()), 1);
  EXPECT_EQ(page->GetPropInt(L"on", 0), 1);
  EXPECT_EQ(page->DetachPePage(), 1);
  EXPECT_EQ(page->GetPePage(), nullptr);
}

// The result goes to an out parameter, and a null one is reported as E_INVALIDARG. The copy gets
// its own engine page with equal children and properties, so writing 6 into it must not alter the
// 5 in the source.
TEST_F(Pz4PrjPageTest, CloneIsADeepCopyWithoutOwner) {
  Ref<IPage> inner = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(inner.get());
  page->SetPropInt(L"k", 5);
  EXPECT_EQ(page->Clone(nullptr), PubVorPE::E_INVALIDARG);
  IPz4PrjPage* raw = nullptr;
  EXPECT_EQ(page->Clone(&raw), 0);
  Ref<IPz4PrjPage> copy(raw);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetPePage(), inner.get());
  EXPECT_EQ(copy->GetOwner(), nullptr);
  EXPECT_EQ(copy->GetPropInt(L"k", 0), 5);
  EXPECT_EQ(ChildIds(copy->GetPePage()), ChildIds(inner.get()));
  copy->SetPropInt(L"k", 6);
  EXPECT_EQ(page->GetPropInt(L"k", 0), 5);
}

// ---- Carriers, layers and the background ----

TEST_F(Pz4PrjPageTest, CarriersAreTheLastPageCarryingChildOfTheirId) {
  Ref<IPage> engine = EnginePage(2);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  // IDs are matched without regard to case, and a carrier needs a nested page. The child called
  // foreground comes first but carries none, so FOREGROUND with page fp is taken.
  ASSERT_NE(page->GetForegroundPeObj(), nullptr);
  EXPECT_EQ(pz4prj::IdOf(page->GetForegroundPeObj()), "FOREGROUND");
  EXPECT_EQ(pz4prj::IdOf(page->GetForegroundPage()), "fp");
  EXPECT_EQ(pz4prj::IdOf(page->GetBackgroundPage()), "bp");
  EXPECT_EQ(pz4prj::IdOf(page->GetSpinePage()), "sp");

  // Layer objects come from the foreground page, background-layer objects
  // from the background page; all of them are collected.
  EXPECT_EQ(page->GetObjCount(), 2);
  Ref<IPzPrjObjBase> f2(page->GetObj(1));
  EXPECT_EQ(IdOfObj(f2.get()), "f2");
  EXPECT_EQ(page->GetObj(2), nullptr);
  EXPECT_EQ(page->GetObj(-1), nullptr);
  EXPECT_EQ(page->GetBgObjCount(), 2);
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  EXPECT_EQ(IdOfObj(background.get()), "bgSpread");
  std::vector<IPzPrjObjBase*> all;
  EXPECT_EQ(page->CollectAllObjs(all), 4);
  for (IPzPrjObjBase* object : all) object->Release();

  // Inserting past the end appends to the foreground page.
  Ref<IObject> extra = NewObj("extra");
  Ref<IPzPrjObjBase> wrapped(CreatePz4PrjObj(extra.get(), 0));
  // An index beyond the end is not an error: 99 is brought back to the end, so extra follows f2.
  // RemoveObjAt is stricter and returns 0 for an index that does not exist.
  EXPECT_EQ(page->InsertObj(99, wrapped.get()), 1);
  EXPECT_EQ(ChildIds(page->GetForegroundPage()), (std::vector<std::string>{"f1", "f2", "extra"}));
  EXPECT_EQ(page->RemoveObjAt(0), 1);
  EXPECT_EQ(page->RemoveObjAt(5), 0);
  EXPECT_EQ(ChildIds(page->GetForegroundPage()), (std::vector<std::string>{"f2", "extra"}));
  // Removal by object looks the object up on the page, so a second call finds nothing and returns
  // 0. The test's own references keep extra alive after it has left the page.
  EXPECT_EQ(page->RemoveObj(wrapped.get()), 1);
  EXPECT_EQ(page->RemoveObj(wrapped.get()), 0);
  EXPECT_EQ(page->RemoveBgObjAt(1), 1);
  EXPECT_EQ(ChildIds(page->GetBackgroundPage()), (std::vector<std::string>{"bgSpread"}));
}

// On a page without a foreground carrier, layer objects and background share one child list.
// Insert and remove positions are then counted from just above the background: 0 lands between
// bgSpread and a, after which index 1 means a.
TEST_F(Pz4PrjPageTest, LayerIndicesStartAboveTheBackground) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  EXPECT_EQ(page->GetForegroundPage(), nullptr);
  // The temporary guide is passed over on the way to the background.
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  EXPECT_EQ(IdOfObj(background.get()), "bgSpread");
  EXPECT_EQ(page->GetObjCount(), 3);  // tmp-guide, a, b
  EXPECT_EQ(page->GetBgObjCount(), 4);

  Ref<IObject> extra = NewObj("extra");
  Ref<IPzPrjObjBase> wrapped(CreatePz4PrjObj(extra.get(), 0));
  EXPECT_EQ(page->InsertObj(0, wrapped.get()), 1);
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"tmp-guide", "bgSpread", "extra", "a", "b"}));
  EXPECT_EQ(page->RemoveObjAt(1), 1);  // "a"
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"tmp-guide", "bgSpread", "extra", "b"}));

  // Without a background index 0 is the bottom.
  Ref<IPage> bare(PH::CopyPePage(EnginePage(3).get()));
  Ref<IPz4PrjPage> other = PageOver(bare.get());
  // Only temporary objects may lie below a background. Here an ordinary object does, so bgSpread
  // is not recognised in spite of its ID.
  EXPECT_EQ(other->GetBackgroundObj(), nullptr);  // "a" lies under the background
  Ref<IObject> more = NewObj("more");
  Ref<IPzPrjObjBase> moreObj(CreatePz4PrjObj(more.get(), 0));
  EXPECT_EQ(other->InsertObj(0, moreObj.get()), 1);
  EXPECT_EQ(ChildIds(bare.get()), (std::vector<std::string>{"more", "a", "bgSpread"}));
  EXPECT_EQ(other->InsertObj(0, nullptr), 0);
}

// The replacement must take the exact child position of the old background, or it would cover
// objects or slip below the guide. Since both have the same ID, the test compares engine pointers
// and not just the ID list.
TEST_F(Pz4PrjPageTest, SetBackgroundObjReplacesTheOldOneInPlace) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  Ref<IObject> fresh = NewObj("bgSpread");
  Ref<IPzPrjObjBase> background(CreatePz4PrjObj(fresh.get(), 1));
  ASSERT_EQ(background->GetObjKind(), kPrjObjBackground);
  EXPECT_EQ(page->SetBackgroundObj(background.get(), 0), 1);
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"tmp-guide", "bgSpread", "a", "b"}));
  EXPECT_EQ(pz4prj::Borrow(engine->GetChild(1)), fresh.get());
  // The second argument of SetBackgroundObj ends up as the visibility of the new object, which was
  // 0 in the call above.
  EXPECT_EQ(fresh->GetVisible(), 0);
  Ref<IPzPrjObjBase> now(page->GetBackgroundObj());
  EXPECT_EQ(now->GetPeObj(), fresh.get());

  // Objects of other kinds are refused.
  Ref<IObject> plain = NewObj("plain");
  Ref<IPzPrjObjBase> plainObj(CreatePz4PrjObj(plain.get(), 1));
  EXPECT_EQ(page->SetBackgroundObj(plainObj.get(), 1), 0);
  EXPECT_EQ(page->SetBackgroundObj(nullptr, 1), 0);
  EXPECT_EQ(page->SetBackgroundObjEx(nullptr, plainObj.get(), 1), 0);

  // The right-hand background is left where it is.
  Ref<IObject> right = NewObj("bgSpread");
  Ref<IPzPrjObjBase> rightObj(CreatePz4PrjObj(right.get(), 1));
  // The mark turns the present background into the right-hand one. The next call therefore finds
  // nothing to replace and inserts the new object at the bottom instead, giving the page two
  // backgrounds.
  now->SetPropInt(L"InRight", 1);
  EXPECT_EQ(page->SetBackgroundObj(rightObj.get(), 1), 1);
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"bgSpread", "tmp-guide", "bgSpread", "a", "b"}));
  IPzPrjObjBase* second = nullptr;
  // The first background is the return value and the second comes through the pointer argument.
  // Both carry a reference, which is why second is put into a Ref straight away.
  Ref<IPzPrjObjBase> first(page->GetBackgroundObjs(&second));
  Ref<IPzPrjObjBase> secondRef(second);
  EXPECT_EQ(first->GetPeObj(), right.get());
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetPeObj(), fresh.get());

  // Index 0 without a background page removes the background.
  EXPECT_EQ(page->RemoveBgObjAt(0), 1);
  // Without a background page only index 0 can be removed; other indices are refused, so the
  // right-hand background remains on the page.
  EXPECT_EQ(page->RemoveBgObjAt(1), 0);
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"tmp-guide", "bgSpread", "a", "b"}));
}

TEST_F(Pz4PrjPageTest, CurrentObject) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  EXPECT_EQ(page->GetCurrentObj(), nullptr);
  Ref<IPzPrjObjBase> a(page->GetObj(1));
  EXPECT_EQ(page->SetCurrentObj(a.get()), 1);
  EXPECT_EQ(page->GetPeCurrentObj(), a->GetPeObj());
  Ref<IPzPrjObjBase> current(page->GetCurrentObj());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->GetPeObj(), a->GetPeObj());
  EXPECT_EQ(page->SetCurrentObj(nullptr), 1);
  EXPECT_EQ(page->GetPeCurrentObj(), nullptr);

  // The foreground carrier is never the current object.
  Ref<IPage> carriers = EnginePage(2);
  Ref<IPz4PrjPage> other = PageOver(carriers.get());
  // The engine accepts the carrier as its current object, and GetPeCurrentObj reports it
  // unchanged. Only GetCurrentObj filters it out, so the two getters may disagree.
  EXPECT_EQ(other->SetPeCurrentObj(other->GetForegroundPeObj()), 1);
  EXPECT_NE(other->GetPeCurrentObj(), nullptr);
  EXPECT_EQ(other->GetCurrentObj(), nullptr);
}

TEST_F(Pz4PrjPageTest, ObjectsGiveTheirPage) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  Ref<IPzPrjObjBase> a(page->GetObj(1));
  Ref<IPz4PrjPage> back(a->GetPage());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetPePage(), engine.get());
  Ref<IObject> loose = NewObj("loose");
  EXPECT_EQ(Ref<IPzPrjObjBase>(CreatePz4PrjObj(loose.get(), 0))->GetPage(), nullptr);
}

// ---- Photo collections ----

TEST_F(Pz4PrjPageTest, PhotoCollections) {
  const char* xml = R"(<vortalpe version="1">
    <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="bgSpread" flag="1"><layer kind="200" file="/photos/bg.jpg"/></object>
      <object id="photo1" flag="1"><layer kind="200" file="/photos/one.jpg"/></object>
      <object id="demo" flag="1"><layer kind="200"/></object>
      <object id="off" flag="1" visible="0"><layer kind="200" file="/photos/off.jpg"/></object>
      <object id="words" flag="1"><layer kind="201"><text>hi</text></layer></object>
      <object id="cl" flag="1"><layer kind="200" file="/photos/clip.png"/></object>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "photos.prj");
  Ref<IPage> engine(project->GetPage(0));
  Ref<IPz4PrjPage> page = PageOver(engine.get());

  std::vector<IPzPrjObjBase*> photos;
  // The two hits are photo1 and demo. The background, the invisible object and the text object are
  // left out, while a visible photo layer without a file still counts as a photo.
  EXPECT_EQ(page->CollectPhotoObjs(photos), 2);
  std::vector<std::string> ids;
  for (IPzPrjObjBase* object : photos) ids.push_back(IdOfObj(object));
  EXPECT_EQ(ids, (std::vector<std::string>{"photo1", "demo"}));
  for (IPzPrjObjBase* object : photos) object->Release();

  std::vector<IPzPrjObjBase*> withText;
  // The same selection with the text object added, so three.
  EXPECT_EQ(page->CollectPhotoAndTextObjs(withText), 3);
  for (IPzPrjObjBase* object : withText) object->Release();

  std::vector<std::wstring> names{L"kept"};
  // Existing entries stay and new names are appended. The return value is not the number of names
  // added: demo has no file, so only one name arrives although the call returns 2.
  EXPECT_EQ(page->CollectPhotoFileNames(names), 2);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"/photos/one.jpg"}));
  EXPECT_EQ(page->AreAllPhotosDemo(0), 0);

  // Checkers: none can be had, so nothing is collected.
  std::vector<IPzPrjObjBase*> flagged;
  EXPECT_EQ(page->CollectLowQualityObjs(flagged), 0);
  EXPECT_EQ(page->CollectWarnedObjs(flagged), 0);
  EXPECT_EQ(page->IsPageEmpty(), 0);
}

// Original file names are a separate entry of the layer, so only the one object that was given
// such a name is collected, not every photo on the page.
TEST_F(Pz4PrjPageTest, OriginalFileCollections) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  Ref<IPzPrjObjBase> a(page->GetObj(1));
  ASSERT_EQ(a->SetLayerOriFile(L"/originals/a.tif"), 1);
  std::vector<std::wstring> names;
  EXPECT_EQ(page->CollectOriFileNames(names), 1);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"/originals/a.tif"}));
  std::vector<IPzPrjObjBase*> objects;
  EXPECT_EQ(page->CollectOriFileObjs(objects), 1);
  EXPECT_EQ(objects[0]->GetPeObj(), a->GetPeObj());
  objects[0]->Release();
}

// ---- Rendering ----

TEST_F(Pz4PrjPageTest, RenderDibFitsTheTrimRectangle) {
  Ref<IProject> seed = OpenCopy("ContentsCreateTemplate.prj");
  Ref<IPage> engine(seed->GetPage(0));
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  // The trim area has the shape 3:2. With fit the picture is made as large as the box allows: a
  // box of 60 x 90 gives 60 wide and 60 * 2 / 3 = 40 high. Without fit it takes the box size as it
  // is.
  const struct {
    int32_t cx, cy, fit, width, height;
  } cases[] = {{300, 300, 1, 300, 200}, {300, 300, 0, 300, 300}, {60, 90, 1, 60, 40}};
  for (const auto& c : cases) {
    IPzDib* dib = page->RenderDib(c.cx, c.cy, c.fit);
    ASSERT_NE(dib, nullptr) << c.cx << "x" << c.cy;
    EXPECT_EQ(dib->GetBitmapInfoHeader()->biWidth, c.width);
    // The height in a bitmap header is negative when the rows run from top to bottom, so only its
    // magnitude is compared.
    EXPECT_EQ(std::abs(dib->GetBitmapInfoHeader()->biHeight), c.height);
    dib->Release();
  }
  EXPECT_EQ(page->RenderDib(0, 10, 1), nullptr);
  EXPECT_EQ(page->RenderDib(10, -1, 1), nullptr);

  IPzDib* scaled = page->RenderDibScaled(0.1, nullptr, 0);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->GetBitmapInfoHeader()->biWidth, 300);
  EXPECT_EQ(std::abs(scaled->GetBitmapInfoHeader()->biHeight), 200);
  scaled->Release();
  // The clip is measured in pixels of the scaled picture, not in page units: 110 - 10 by 60 - 10
  // gives 100 x 50. In page units it would have shrunk to 10 x 5.
  PubVorPE::RECT clip{10, 10, 110, 60};
  scaled = page->RenderDibScaled(0.1, &clip, 0);
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->GetBitmapInfoHeader()->biWidth, 100);
  EXPECT_EQ(std::abs(scaled->GetBitmapInfoHeader()->biHeight), 50);
  scaled->Release();
  // The whole picture is 300 x 200 at this scale, so a clip starting at 400 shares nothing with it
  // and the result is null, not an empty bitmap.
  PubVorPE::RECT outside{400, 400, 500, 500};
  EXPECT_EQ(page->RenderDibScaled(0.1, &outside, 0), nullptr);
}

TEST_F(Pz4PrjPageTest, RenderingShowsOnlyTheTrimRectangle) {
  // A page whose bleed is black and whose trim area is white.
  const char* xml = R"(<vortalpe version="1">
    <page id="p" width="420" height="220" rect="0,0,420,220">
      <object id="bleed" fill="1,0,0"><t x="0" y="0" w="2" h="2"/></object>
      <object id="inside" fill="1,0,16777215"><t x="0" y="0" w="0.9523809523809523" h="0.9090909090909091"/></object>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "bleed.prj");
  Ref<IPage> engine(project->GetPage(0));
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  // The paper with bleeds is 210 x 110 on a page of 420 x 220, exactly 2 page units per paper
  // unit. Each bleed of 5 becomes 10 without rounding, and the trim area matches the white object.
  tagPrjPaper paper;
  paper.width = 200;
  paper.height = 100;
  paper.bleed.left = paper.bleed.top = paper.bleed.right = paper.bleed.bottom = 5;
  page->SetPaperInfo(paper);
  PubVorPE::RECT trim;
  page->GetTrimRect(trim);
  ASSERT_EQ((std::vector<int32_t>{trim.left, trim.top, trim.right, trim.bottom}),
            (std::vector<int32_t>{10, 10, 410, 210}));
  // The picture has the same 400 x 200 as the trim area, so it is drawn one to one and no scaling
  // can pull bleed colour into the corners.
  IPzDib* dib = page->RenderDib(400, 200, 0);
  ASSERT_NE(dib, nullptr);
  const BITMAPINFOHEADER* header = dib->GetBitmapInfoHeader();
  ASSERT_EQ(header->biWidth, 400);
  const uint8_t* bits = dib->GetBits();
  // Bitmap rows are padded to a multiple of four bytes. At 3 bytes per pixel, 400 pixels take 1200
  // bytes, which needs no padding; the formula also covers widths that do.
  const int stride = ((header->biWidth * 3) + 3) & ~3;
  const int rows = std::abs(header->biHeight);
  // Corners of the picture are inside the trim area: white, not the bleed.
  for (int y : {1, rows - 2})
    for (int x : {1, header->biWidth - 2}) EXPECT_GT(bits[y * stride + x * 3], 200) << x << "," << y;
  dib->Release();
}

// ---- Host framework ----

class CountingCreator final : public CPz4PrjUnknown<IPz4PrjCreator> {
 public:
  IPz4PrjPage* next = nullptr;
  int pages = 0;
  IPz4Prj* CreatePrj(intptr_t, intptr_t) override { return nullptr; }
  IPz4PrjPage* CreatePage() override {
    ++pages;
    // The page leaves together with its reference, so next is cleared first. A second request then
    // gets null and not a page that somebody else already owns.
    IPz4PrjPage* result = next;
    next = nullptr;
    return result;
  }
};

// Records each notice sent before a page is merged. The other callbacks exist only because the
// interface requires them.
class MergeListener final : public IPz4PageListener {
 public:
  struct Call {
    IPz4PrjPage* page;
    double zoom;
    int32_t flag;
  };
  std::vector<Call> calls;
#define ZX_LISTENER_SLOT(n) \
  intptr_t ListenerSlot##n() override { return 0; }
  // The numbered callbacks are matched by name, so their order here is free. Number 13 is not in
  // the list; the two named callbacks are overridden separately below.
  ZX_LISTENER_SLOT(0) ZX_LISTENER_SLOT(1) ZX_LISTENER_SLOT(2) ZX_LISTENER_SLOT(3) ZX_LISTENER_SLOT(4)
  ZX_LISTENER_SLOT(5) ZX_LISTENER_SLOT(6) ZX_LISTENER_SLOT(7) ZX_LISTENER_SLOT(8) ZX_LISTENER_SLOT(9)
  ZX_LISTENER_SLOT(10) ZX_LISTENER_SLOT(11) ZX_LISTENER_SLOT(12) ZX_LISTENER_SLOT(14) ZX_LISTENER_SLOT(15)
  ZX_LISTENER_SLOT(16) ZX_LISTENER_SLOT(17) ZX_LISTENER_SLOT(18) ZX_LISTENER_SLOT(19) ZX_LISTENER_SLOT(20)
  ZX_LISTENER_SLOT(21) ZX_LISTENER_SLOT(22) ZX_LISTENER_SLOT(23) ZX_LISTENER_SLOT(24) ZX_LISTENER_SLOT(25)
#undef ZX_LISTENER_SLOT
  void OnPrePageMerge(IPz4PrjPage* page, double zoom, int32_t flag) override { calls.push_back({page, zoom, flag}); }
  void OnPageObjChanged(IPz4PrjPage*, IPzPrjObjBase*) override {}
};

// Fixture for tests with a host. It fills the framework structure with pointers to doubles that
// are members of the fixture, so they stay valid while the test runs. Tests that add local objects
// to the structure take them out again themselves.
class Pz4PrjPageHostTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    project_ = OpenXml(kHostPages);
    ASSERT_NE(project_, nullptr);
    frameWork_.module = &module_;
    frameWork_.document = &document_;
    frameWork_.settings = &settings_;
  }
  void TearDown() override {
    // Gives back the fixture's own reference, the one the creator was made with. Tests have to
    // balance further references before they end.
    creator_->Release();
    FrameworkTest::TearDown();
  }

  zx::testing::ModuleDouble module_;
  zx::testing::DocumentDouble document_;
  zx::testing::SettingsDouble settings_;
  CountingCreator* creator_ = new CountingCreator;
  Ref<IProject> project_;
};

TEST_F(Pz4PrjPageHostTest, CreatePz4PageAsksTheHostCreatorFirst) {
  Ref<IPage> engine(project_->GetPage(1));
  // No creator: the library's page.
  Ref<IPz4PrjPage> plain = PageOver(engine.get());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->GetPePage(), engine.get());
  EXPECT_EQ(module_.CallsOf(1).size(), 1u);

  module_.queried = static_cast<IPz4PrjCreator*>(creator_);
  creator_->AddRef();  // the library releases what the query handed out
  Ref<IPz4PrjPage> fallback = PageOver(engine.get());
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->GetPePage(), engine.get());
  EXPECT_EQ(creator_->pages, 1);

  // Made without an engine page, as a host would do it. Attaching the page is the library's part,
  // and the GetPePage check below proves that it happened.
  auto* hostPage = new HostLogoPage(nullptr);
  creator_->next = hostPage;
  creator_->AddRef();
  Ref<IPz4PrjPage> host = PageOver(engine.get());
  EXPECT_EQ(host.get(), hostPage);
  EXPECT_EQ(host->GetPePage(), engine.get());
  EXPECT_EQ(host->GetPageType(), 0x10000004);
  EXPECT_EQ(creator_->pages, 2);
  // Every creator handed out was released again.
  EXPECT_EQ(creator_->AddRef(), 2u);
  // The AddRef above served only to read the count. A result of 2 means one reference was left,
  // the fixture's own, and this call restores that state.
  creator_->Release();
}

TEST_F(Pz4PrjPageHostTest, RenderingTellsThePageListeners) {
  MergeListener listener;
  document_.listeners = {&listener};
  Ref<IPage> engine(project_->GetPage(1));
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  IPzDib* dib = page->RenderDib(100, 100, 1);
  ASSERT_NE(dib, nullptr);
  dib->Release();
  dib = page->RenderDibScaled(0.5, nullptr, 7);
  ASSERT_NE(dib, nullptr);
  dib->Release();
  ASSERT_EQ(listener.calls.size(), 2u);
  EXPECT_EQ(listener.calls[0].page, page.get());
  // A page of 1000 x 1000 drawn into 100 x 100 is a zoom of 0.1, so RenderDib reports the scale it
  // worked out. RenderDibScaled passes on the scale and flag it was given, 0.5 and 7.
  EXPECT_DOUBLE_EQ(listener.calls[0].zoom, 0.1);
  EXPECT_EQ(listener.calls[0].flag, 1);
  EXPECT_DOUBLE_EQ(listener.calls[1].zoom, 0.5);
  EXPECT_EQ(listener.calls[1].flag, 7);

  // A call without a page must not reach the listeners, so the number of recorded calls stays at
  // two.
  PZPRJ::NotifyPrePzPageMerge(nullptr, 1, 1);
  EXPECT_EQ(listener.calls.size(), 2u);
}

TEST_F(Pz4PrjPageHostTest, SafeMarginWithAFrameworkThatHasNoPaperSpecs) {
  Ref<IPage> engine(project_->GetPage(0));
  PubVorPE::SIZE margin;
  PageOver(engine.get())->GetSafeMarginSize(margin);
  EXPECT_EQ(margin.cx, 36);
  EXPECT_EQ(margin.cy, 36);
  EXPECT_EQ(PageOver(engine.get())->IsPaperMatching(8), 0);
}

TEST_F(Pz4PrjPageHostTest, SafeMarginIsAShareOfTheHostProductsValue) {
  zx::testing::OrderProductDouble product;
  product.safeMargin = 500;
  zx::testing::ProductLookupDouble lookup;
  lookup.products[7] = &product;
  frameWork_.productLookup = &lookup;
  Ref<IPage> engine(project_->GetPage(0));
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  tagPrjPaper paper;
  page->GetPaperInfo(paper);
  // The record is read first and then changed in one field, so that writing it back alters only
  // the paper number used to look up the product.
  paper.paperSpecId = 7;
  page->SetPaperInfo(paper);
  PubVorPE::SIZE margin;
  page->GetSafeMarginSize(margin);
  // 60 is 12 per cent of the product's 500. The page's own size does not enter into it, and both
  // directions get the same value.
  EXPECT_EQ(margin.cx, 60);
  EXPECT_EQ(margin.cy, 60);
  EXPECT_EQ(product.refs, 1) << "the product is released after use";
  // An unknown product: the default.
  paper.paperSpecId = 8;
  page->SetPaperInfo(paper);
  page->GetSafeMarginSize(margin);
  EXPECT_EQ(margin.cx, 36);
  // The lookup is a local object and ends with this test, whereas the framework structure belongs
  // to the fixture. The pointer has to go before tear-down can use it.
  frameWork_.productLookup = nullptr;
}

// A photo layout, as the layout classes will report it.
class LayoutObj final : public CPzPrjObjT<IPzPrjObjBase> {
 public:
  using CPzPrjObjT::CPzPrjObjT;
  int32_t GetObjKind() override { return kPrjObjSmartPhotoLayout; }
  // Its cells.
  int32_t GetSubObjCount() override { return GetPeObj()->GetChildCount(); }
};

// A page that hands out its "photoslayout" objects as layouts.
class LayoutPage final : public CPz4PrjPage {
 public:
  explicit LayoutPage(IPage* page) : CPz4PrjPage(nullptr, page) {}
  // Gets the ordinary wrapper from the base class and swaps it for a LayoutObj if the ID fits. The
  // first wrapper is released because the caller receives just one reference. The engine object
  // outlives that release, since the page still holds it as a child.
  IPzPrjObjBase* GetObj(int32_t index) override {
    IPzPrjObjBase* object = CPz4PrjPage::GetObj(index);
    if (object == nullptr || pz4prj::IdOf(object->GetPeObj()) != "photoslayout") return object;
    IObject* pe = object->GetPeObj();
    object->Release();
    return new LayoutObj(pe);
  }
};

TEST_F(Pz4PrjPageHostTest, PaperMatchesTheHostProject) {
  Ref<IPz4Prj> current(CreatePz4Prj(project_.get()));
  frameWork_.curPrj = current.get();
  Ref<IPage> engine(project_->GetPage(0));
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  tagPrjPaper paper;
  paper.width = 200;
  paper.height = 100;
  paper.bleed.left = paper.bleed.top = paper.bleed.right = paper.bleed.bottom = 5;
  std::wcscpy(paper.name, L"Wide");
  page->SetPaperInfo(paper);

  const struct {
    double width, height;
    const wchar_t* name;
    int32_t matching;
  } cases[] = {
      {200, 100, L"WIDE", 1},     // same size and name
      {200, 100, L"Other", 0},    // same size, another name
      {210, 110, L"Other", 1},    // the page with its bleeds
      {210.001, 110, L"", 0},
      {200, 110, L"Wide", 0},
  };
  for (const auto& c : cases) {
    tagPrjPaper project;
    project.width = c.width;
    project.height = c.height;
    std::wcscpy(project.name, c.name);
    ASSERT_EQ(current->SetPaperInfo(project), 1);
    EXPECT_EQ(page->IsPaperMatching(8), c.matching) << c.width << " x " << c.height;
    EXPECT_EQ(page->IsPaperMatching(0), 1);
  }
  // Clears the pointer before the local project object ends. It also shows that without a current
  // project the comparison fails, although the last stored record is unchanged.
  frameWork_.curPrj = nullptr;
  EXPECT_EQ(page->IsPaperMatching(8), 0);
}

TEST_F(Pz4PrjPageHostTest, UserBackgroundOpacityFollowsTheLayouts) {
  const char* xml = R"(<vortalpe version="1">
    <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="bgSpread" flag="1"><layer kind="200" file="/photos/bg.jpg"/></object>
      <object id="photoslayout" flag="1"><object id="cell"/></object>
    </page>
    <page id="q" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="bgSpread" flag="1" opacity="100"><layer kind="200" file="/photos/bg.jpg"/></object>
      <object id="photo" flag="1"><layer kind="200"/></object>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "layout.prj");
  Ref<IPage> engine(project->GetPage(0));
  Ref<IPz4PrjPage> page(new LayoutPage(engine.get()));
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  ASSERT_NE(background, nullptr);
  // The user opacity applies to photo backgrounds, so this condition is checked first; otherwise
  // the later results would say little.
  ASSERT_EQ(background->IsPhotoObj(), 1);
  IObject* pe = background->GetPeObj();

  // A layout with cells: the user's opacity from the host settings.
  settings_.ints[L"user/userbkgOpacity"] = 90;
  EXPECT_EQ(PZPRJ::UpdatePzUserBkgObjOpacity(page.get(), nullptr), 1);
  EXPECT_EQ(pe->GetOpacity(), 90);
  EXPECT_EQ(pe->GetOpacityOn(), 1);
  // The background stays where it was.
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"bgSpread", "photoslayout"}));
  settings_.ints[L"user/userbkgOpacity"] = 400;
  EXPECT_EQ(PZPRJ::UpdatePzUserBkgObjOpacity(page.get(), nullptr), 1);
  EXPECT_EQ(pe->GetOpacity(), 255);  // clamped

  // Set by hand: left alone.
  settings_.ints[L"user/userbkgOpacity"] = 10;
  // The background stands at 255 from the clamping step and the setting is now 10, so any change
  // would be visible. The call still returns 1, which means success and not that something was
  // changed.
  background->SetPropInt(L"BGOpaModify", 1);
  EXPECT_EQ(PZPRJ::UpdatePzUserBkgObjOpacity(page.get(), nullptr), 1);
  EXPECT_EQ(pe->GetOpacity(), 255);

  // Without a layout the background is shown whole.
  Ref<IPage> plainEngine(project->GetPage(1));
  Ref<IPz4PrjPage> plain = PageOver(plainEngine.get());
  Ref<IPzPrjObjBase> plainBackground(plain->GetBackgroundObj());
  ASSERT_EQ(plainBackground->GetPeObj()->GetOpacity(), 100);
  EXPECT_EQ(PZPRJ::UpdatePzUserBkgObjOpacity(plain.get(), nullptr), 1);
  EXPECT_EQ(plainBackground->GetPeObj()->GetOpacity(), 255);
  EXPECT_EQ(PZPRJ::UpdatePzUserBkgObjOpacity(nullptr, nullptr), 0);
}

// ---- Helpers ----

TEST_F(Pz4PrjPageTest, TemporaryObjects) {
  Ref<IPage> engine = EnginePage(1);
  IObject* guide = PH::FindObjByID(engine.get(), "tmp-guide");
  IObject* a = PH::FindObjByID(engine.get(), "a");
  EXPECT_EQ(PZPRJ::IsTmpPeObj(guide), 1);
  EXPECT_EQ(PZPRJ::IsTmpPeObj(a), 0);
  EXPECT_EQ(PZPRJ::IsTmpPeObj(nullptr), 0);
  PZPRJ::Change2TmpPeObj(guide);
  // An ID that already has the prefix is left alone, so repeated calls do not pile up prefixes.
  EXPECT_EQ(pz4prj::IdOf(guide), "tmp-guide");
  PZPRJ::Change2TmpPeObj(a);
  EXPECT_EQ(pz4prj::IdOf(a), "tmp-a");
  EXPECT_EQ(PZPRJ::IsTmpPeObj(a), 1);
  // The prefix is recognised in capitals too, although Change2TmpPeObj writes it in small letters.
  a->SetID("TMP-upper");
  EXPECT_EQ(PZPRJ::IsTmpPeObj(a), 1);
  PZPRJ::Change2TmpPeObj(nullptr);
}

TEST_F(Pz4PrjPageTest, QueryObjsRecursiveSkipsUnflaggedBranches) {
  const char* xml = R"(<vortalpe version="1">
    <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="group"><object id="g1"/><object id="g2"/></object>
      <object id="group" visible="0"><object id="h1"/><object id="h2"/></object>
      <object id="last"/>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "groups.prj");
  Ref<IPage> engine(project->GetPage(0));
  Ref<IPz4PrjPage> page = PageOver(engine.get());

  std::vector<IPzPrjObjBase*> objects;
  // With the flag set, an invisible object is skipped together with everything below it, so h1 and
  // h2 are missing although they are not hidden themselves. Parents come before their children in
  // the result.
  EXPECT_EQ(PZPRJ::QueryObjsRecursive(page.get(), objects, 1), 4);
  std::vector<std::string> ids;
  for (IPzPrjObjBase* object : objects) ids.push_back(IdOfObj(object));
  EXPECT_EQ(ids, (std::vector<std::string>{"group", "g1", "g2", "last"}));
  for (IPzPrjObjBase* object : objects) object->Release();
  // The pointers have just been released and must leave the vector before it is filled again, or
  // the next loop could release them a second time.
  objects.clear();
  // Without the flag the whole tree counts: two groups, their four children and last make 7.
  EXPECT_EQ(PZPRJ::QueryObjsRecursive(page.get(), objects, 0), 7);
  for (IPzPrjObjBase* object : objects) object->Release();
  EXPECT_EQ(PZPRJ::QueryObjsRecursive(static_cast<IPz4PrjPage*>(nullptr), objects, 0), 0);
}

TEST_F(Pz4PrjPageTest, BackgroundRectCentresTheBackground) {
  Ref<IPage> engine = EnginePage(1);
  Ref<IPz4PrjPage> page = PageOver(engine.get());
  EXPECT_EQ(PZPRJ::UpdatePzBkgObjRect(nullptr), 0);
  Ref<IPzPrjObjBase> background(page->GetBackgroundObj());
  PubVorPE::tagTransInfo moved;
  // The mask limits the change to the two offsets, so the size of the background is not set by
  // this call. The offsets are measured from the centre, which is why a centred background reads 0
  // and 0 afterwards.
  moved.mask = PubVorPE::kTransX | PubVorPE::kTransY;
  moved.x = 0.2;
  moved.y = -0.1;
  ASSERT_EQ(CPETransInfoHelper::SetTransInfo(background->GetPeObj(), moved), 1);
  EXPECT_EQ(page->UpdateBackgroundRect(), 1);
  PubVorPE::tagTransInfo now;
  CPETransInfoHelper::GetTransInfo(background->GetPeObj(), now);
  EXPECT_NEAR(now.x, 0, 1e-9);
  EXPECT_NEAR(now.y, 0, 1e-9);
}

// ---- Template pre-processing ----

TEST_F(Pz4PrjPageTest, PreProcessTemplateNamesLayoutsAndMarksObjects) {
  const char* xml = R"(<vortalpe version="1" >
    <page id="p" width="3000" height="2000" rect="0,0,3000,2000">
      <design cx="3000" cy="2000"/><design cx="2000" cy="2000"/>
      <object id="picturelayout"><page id="lp" width="10" height="10" rect="0,0,10,10"/></object>
      <object id="picturelayout--bg"><page id="lb" width="10" height="10" rect="0,0,10,10"/></object>
      <object id="picturelayout"/>
      <object id="fr"><layer kind="204"/></object>
      <object id="words"><layer kind="201"><text>a</text></layer></object>
      <object id="hidden" visible="0"/>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "template.prj");
  ASSERT_NE(project, nullptr);
  // The text selection mode is a property of the project, so it has to be set before the
  // preparation runs. It shows up below as value 3 in the text object.
  project->SetProperty(L"TextObjSelectType", L"textbounds");
  PreProcessTemplatePrj(project.get());
  Ref<IPage> engine(project->GetPage(0));
  // Only layouts that carry a page are renamed, and an ending such as --bg is kept. The third
  // object has the same ID but no page, so it keeps its name.
  EXPECT_EQ(ChildIds(engine.get()), (std::vector<std::string>{"photoslayout", "photoslayout--bg", "picturelayout",
                                                              "fr", "words", "hidden"}));
  IObject* frame = PH::FindObjByID(engine.get(), "fr");
  PubVorPE::ITransform* transform = CPETransInfoHelper::GetPeTrans(frame);
  ASSERT_NE(transform, nullptr);
  EXPECT_EQ(transform->GetSwitch5(), 1);
  EXPECT_EQ(transform->GetSwitch14(), 1);
  EXPECT_EQ(transform->GetSwitch20(), 1);
  IObject* words = PH::FindObjByID(engine.get(), "words");
  EXPECT_EQ(words->GetKept(67), 3);

  Ref<IPzPrjObjBase> wrapped(CreatePz4PrjObjNoLogic(words));
  EXPECT_EQ(wrapped->GetPropInt(L"tplObj", 0), 1);
  // The range comes from the page's two design entries: 2000 / 2000 = 1.0 is the smallest ratio
  // and 3000 / 2000 = 1.5 the largest.
  EXPECT_DOUBLE_EQ(wrapped->GetPropDouble(L"minppratio", 0), 1.0);
  EXPECT_DOUBLE_EQ(wrapped->GetPropDouble(L"maxppratio", 0), 1.5);
  Ref<IPzPrjObjBase> hidden(CreatePz4PrjObjNoLogic(PH::FindObjByID(engine.get(), "hidden")));
  // Invisible objects are passed over and do not get the template mark, so the read returns its
  // default.
  EXPECT_EQ(hidden->GetPropInt(L"tplObj", 0), 0);
}

TEST_F(Pz4PrjPageTest, PreparePageTemplateObjsStopsLayouts) {
  const char* xml = R"(<vortalpe version="1">
    <page id="p" width="100" height="100" rect="0,0,100,100">
      <object id="picturelayout" kept="73:5"><page id="lp" width="10" height="10" rect="0,0,10,10"/></object>
      <object id="words"><layer kind="201"><text>a</text></layer></object>
    </page>
  </vortalpe>)";
  Ref<IProject> project = OpenXml(xml, "prepare.prj");
  project->SetProperty(L"TextObjSelectType", L"TextBounds");
  Ref<IPage> engine(project->GetPage(0));
  // Prepares one page on its own. The layout is renamed as in the project-wide run, which is why
  // it is looked up under its new ID, and its stored value 5 is reset to 0.
  PreparePageTemplateObjs(engine.get());
  IObject* layout = PH::FindObjByID(engine.get(), "photoslayout");
  ASSERT_NE(layout, nullptr);
  EXPECT_EQ(layout->GetKept(73), 0);
  // No text selection mode for a single page.
  EXPECT_EQ(PH::FindObjByID(engine.get(), "words")->GetKept(67), 0);
  PreparePageTemplateObjs(nullptr);
  PreProcessTemplatePrj(nullptr);
}

}  // namespace
