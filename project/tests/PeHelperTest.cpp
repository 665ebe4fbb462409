/*
 * Checks the PH helpers that list, find, remove, compare and draw the objects and pages of a
 * project, along with the transform and crop-size helpers, against projects opened in the real
 * engine. The fixture opens a small XML tree whose hidden, nested, fixed and page-carrying objects
 * tell the listing rules apart; other tests open a copy of ContentsCreateTemplate.prj or an XML
 * text of their own. Id and Ids turn objects into comma-joined names, so that one string shows
 * both membership and order. The pointer test stands outside the fixture, because it brings up its
 * own application and window and takes them down again.
 */
#include "project/PeHelper.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Desktop.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Window.h"
#include "project/PETransInfoHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PzPrjObj.h"
#include "tests/EngineFixture.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"
#include "util/PzDib.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace pe_helper_test {
namespace {

using namespace PubVorPE;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;

// A null element gives an empty string, so a search that finds nothing shows up as a mismatch
// instead of a crash. The buffer starts zeroed and therefore stays terminated even if GetID writes
// nothing.
std::string Id(IElement* e) {
  char buffer[64] = {};
  if (e != nullptr) e->GetID(buffer, sizeof buffer);
  return buffer;
}

// `from` skips leading entries without touching them, which matters when the list begins with
// pointers that are not real objects.
std::string Ids(const PH::ObjList& list, size_t from = 0) {
  std::string out;
  for (size_t i = from; i < list.size(); ++i) out += (out.empty() ? "" : ",") + Id(list[i]);
  return out;
}

// a (a1 hidden with a11, a2), b (b1, carrying a page with c), d hidden (d1).
const char* kTree = R"(<vortalpe version="1">
  <page id="p" width="1000" height="800" rect="0,0,1000,800" scal="0">
    <object id="a"><object id="a1" visible="0"><object id="a11"/></object><object id="a2"/></object>
    <object id="b"><object id="b1"/>
      <page id="inner" width="100" height="100" rect="0,0,100,100"><object id="c"/></page></object>
    <object id="d" visible="0"><object id="d1"/></object>
  </page>
  <page id="q" width="1000" height="800" rect="0,0,1000,800">
    <object id="still"><t sw="0,0,0,0"/><object id="under"><t sw="1,0,0,0"/></object></object>
    <object id="pinned" fixed="1"><t sw="1,0,0,0"/></object>
    <object id="loose"><t sw="0,0,1,0"/></object>
  </page>
</vortalpe>)";

// Every test gets a freshly opened tree, so removals and paper changes in one test do not reach
// the next.
class PeHelperTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenXml(kTree);
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
  }
  // Ids match in any case and the search also enters carried pages. The pointer is used without a
  // reference of its own, so it holds only while the object stays in the tree.
  IObject* Find(const char* id) { return PH::FindSubObjInElementByID(page_.get(), id); }

  // Members are destroyed in reverse order, so the page is let go before the project.
  Ref<IProject> project_;
  Ref<IPage> page_;
};

TEST_F(PeHelperTest, ListingsAppendAndFilterTheFirstLevelOnly) {
  // Two made-up pointers stand in front to show that listings append. They must never be
  // dereferenced, hence the start at 2 when the ids are read back.
  IObject* x = reinterpret_cast<IObject*>(0x10);
  PH::ObjList v{x, x};
  // The result counts the added objects, 6, and not the list's length of 8. Hidden d drops out
  // together with d1, but hidden a1 and its child a11 stay, because the filter works on the first
  // level alone.
  EXPECT_EQ(PH::EnumSubObjs(page_.get(), v, 1, 1), 6);
  EXPECT_EQ(Ids(v, 2), "a,a1,a11,a2,b,b1");
  PH::ObjList all;
  // With the filter off, d and d1 join the six. The object c is still absent, since it lives on
  // the page that b carries.
  EXPECT_EQ(PH::EnumSubObjs(page_.get(), all, 1, 0), 8);
  EXPECT_EQ(Ids(all), "a,a1,a11,a2,b,b1,d,d1");
  PH::ObjList top;
  EXPECT_EQ(PH::EnumPageObjs(page_.get(), top, 0, 0), 3);

  PH::ObjList deep;
  // This listing does enter carried pages: c comes right after b1, before the walk goes on to d,
  // which makes 8 + 1 = 9.
  EXPECT_EQ(PH::EnumPageObjsRecursive(page_.get(), deep), 9);
  EXPECT_EQ(Ids(deep), "a,a1,a11,a2,b,b1,c,d,d1");
  PH::ObjList project;
  EXPECT_EQ(PH::EnumPrjObjsRecursive(project_.get(), project), 13);
  // The first page fills entries 0 to 8, so the second page's four objects start at 9, and 9 + 4 =
  // 13.
  EXPECT_EQ(Ids(project, 9), "still,under,pinned,loose");
}

TEST_F(PeHelperTest, EnumSubObjsExSkipsUntransformedSubtrees) {
  Ref<IPage> q(project_->GetPage(1));
  PH::ObjList v;
  // The transform test alone: the fixed flag is not looked at.
  EXPECT_EQ(PH::EnumSubObjsEx(q.get(), v, PH::kEnumRecurse | PH::kEnumTransformed | PH::kEnumUnfixedOnly), 2);
  // The object "still" has only zeros in its sw attribute and is dropped with everything below it,
  // so "under" is missing although its own first value is 1. "pinned" is listed in spite of
  // fixed="1".
  EXPECT_EQ(Ids(v), "pinned,loose");
  PH::ObjList unfixed;
  EXPECT_EQ(PH::EnumSubObjsEx(q.get(), unfixed, PH::kEnumRecurse | PH::kEnumUnfixedOnly), 3);
  // Without the transform flag the fixed test counts again: "pinned" goes, while "still" and
  // "under" come in.
  EXPECT_EQ(Ids(unfixed), "still,under,loose");
  PH::ObjList visible;
  // Here the visibility test holds on every level, unlike in EnumSubObjs: a1 is skipped with a11,
  // and d with d1, which leaves four.
  EXPECT_EQ(PH::EnumSubObjsEx(page_.get(), visible, PH::kEnumRecurse | PH::kEnumVisibleOnly), 4);
  EXPECT_EQ(Ids(visible), "a,a2,b,b1");
}

TEST_F(PeHelperTest, FindsAndIndices) {
  IObject* c = Find("C");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Id(c), "c");
  // The same c that the fixture's search reaches is not found from b, because it belongs to the
  // carried page and not to b's own children.
  EXPECT_EQ(PH::FindChildObjByID(Find("b"), "c"), nullptr);
  EXPECT_EQ(Id(PH::FindObjByID(page_.get(), "A11")), "a11");
  EXPECT_EQ(PH::FindObjByID(page_.get(), "c"), nullptr);
  EXPECT_EQ(Id(PH::FindObjInProject(project_.get(), 1, "LOOSE")), "loose");
  // The project has two pages, so index 2 is the first one out of range and gives null.
  EXPECT_EQ(PH::FindObjInProject(project_.get(), 2, "loose"), nullptr);

  int32_t n = -5;
  // A grandchild has no index, yet the count is still written: a has the two children a1 and a2,
  // and the starting -5 is replaced.
  EXPECT_EQ(PH::GetPeSubObjIndex(Find("a"), Find("a11"), &n), -1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(PH::GetPeSubObjIndex(Find("a"), Find("a2"), &n), 1);
  // d1 is not on the page's first level, so the index is found by climbing through d to the page.
  EXPECT_EQ(PH::GetPEPageIndex(Find("d1")), 0);
  EXPECT_EQ(PH::GetPEPageIndex(PH::FindObjInProject(project_.get(), 1, "under")), 1);
  EXPECT_EQ(GetRootParentObj(Find("a11")), Find("a"));
}

TEST_F(PeHelperTest, RemovalAndReplacement) {
  IObject* a = Find("a");
  IObject* a2 = Find("a2");
  EXPECT_EQ(PH::SafeRemoveSubObj(a, Find("b1")), 0);
  // The extra reference keeps a2 alive while no parent holds it. It is given back after
  // ReplaceSubObjs has put a2 into the tree again.
  a2->AddRef();
  EXPECT_EQ(PH::SafeRemoveSubObj(a, a2), 1);
  EXPECT_EQ(a->GetChildCount(), 1);
  // a1 is a child of a at this point and also part of the new list, so the replacement has to keep
  // it alive while the old children are taken out.
  PH::ReplaceSubObjs(a, {a2, Find("a1")});
  PH::ObjList kids;
  PH::EnumSubObjs(a, kids, 0, 0);
  EXPECT_EQ(Ids(kids), "a2,a1");
  a2->Release();
  EXPECT_EQ(PH::RemoveObjFromParent(Find("a2")), 1);
  EXPECT_EQ(PH::RemoveObjFromParent(Find("d")), 1);
  EXPECT_EQ(page_->GetChildCount(), 2);

  // An index equal to the page count lies one past the end and removes nothing.
  PH::RemovePageFromProject(project_.get(), project_->GetPageCount());
  EXPECT_EQ(project_->GetPageCount(), 2);
  EXPECT_EQ(PH::RemovePageByID(project_.get(), "Q"), 1);
  EXPECT_EQ(project_->GetPageCount(), 1);
  // One page is left, and -1 removes it.
  PH::RemovePageFromProject(project_.get(), -1);
  EXPECT_EQ(project_->GetPageCount(), 0);
}

TEST_F(PeHelperTest, FileNamesReadBackAndClear) {
  Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj");
  ASSERT_NE(project, nullptr);
  Ref<IPage> page(project->GetPage(0));
  Ref<IObject> obj(page->GetChild(0));
  Ref<ILayer> layer(obj->GetLayer());
  Ref<IMask> mask(obj->GetMask());
  ASSERT_NE(layer, nullptr);
  ASSERT_NE(mask, nullptr);

  EXPECT_EQ(PH::SetPeLayerFileName(obj.get(), L"/x/A.jpg", 1, 0), 1);
  // Reads the name straight from the layer, so the setter is checked without relying on the
  // matching getter.
  CPz4LumoFSRef engineRef(layer->GetFile());
  EXPECT_STREQ(engineRef.GetStrBuffer(), L"/x/A.jpg");
  // The same name in other case: nothing set.
  EXPECT_EQ(PH::SetPeLayerFileName(obj.get(), L"/x/a.JPG", 1, 1), 0);
  // Old content in the buffer shows that the getter replaces the string and does not append to it.
  std::wstring name = L"stale";
  EXPECT_STREQ(PH::GetPeLayerFileName(obj.get(), name), L"/x/A.jpg");

  EXPECT_EQ(PH::SetPEObjMaskFileName(obj.get(), L"/m/mask.png", 0), 1);
  // Values 1 to 4 go through the corner functions and 5 through the edge functions. Each name
  // carries its number and differs between layer and mask, so a write to the wrong slot would be
  // noticed.
  for (int k = 1; k <= 5; ++k) {
    const auto which = static_cast<PH::pe_obj_file_type>(k);
    const std::wstring l = L"/l/" + std::to_wstring(k) + L".png", m = L"/m/" + std::to_wstring(k) + L".png";
    if (k < 5) {
      EXPECT_EQ(PH::SetPeLayerCornerFileName(layer.get(), l.c_str(), which, 0), 1);
      EXPECT_EQ(PH::SetPeMaskCornerFileName(mask.get(), m.c_str(), which, 0), 1);
      EXPECT_EQ(PH::GetPeLayerCornerFileName(layer.get(), name, which), l);
      EXPECT_EQ(PH::GetPeMaskCornerFileName(mask.get(), name, which), m);
    } else {
      EXPECT_EQ(PH::SetPeLayerEdgeFileName(layer.get(), l.c_str(), which, 0), 1);
      EXPECT_EQ(PH::SetPeMaskEdgeFileName(mask.get(), m.c_str(), which, 0), 1);
      EXPECT_EQ(PH::GetPeLayerEdgeFileName(layer.get(), name, which), l);
      EXPECT_EQ(PH::GetPeMaskEdgeFileName(mask.get(), name, which), m);
    }
  }
  // Read after the loop, to show that the corner and edge names did not overwrite the mask's main
  // name.
  EXPECT_STREQ(PH::GetPEObjMaskFileName(obj.get(), name), L"/m/mask.png");

  // One call empties all twelve names: the main name, four corners and the edge, for the layer and
  // the mask alike.
  EXPECT_EQ(PH::ClearPEObjAllFileName(obj.get()), 1);
  EXPECT_STREQ(PH::GetPeLayerFileName(obj.get(), name), L"");
  EXPECT_STREQ(PH::GetPEObjMaskFileName(obj.get(), name), L"");
  for (int k = 1; k <= 4; ++k) {
    const auto which = static_cast<PH::pe_obj_file_type>(k);
    EXPECT_STREQ(PH::GetPeLayerCornerFileName(layer.get(), name, which), L"");
    EXPECT_STREQ(PH::GetPeMaskCornerFileName(mask.get(), name, which), L"");
  }
  EXPECT_STREQ(PH::GetPeLayerEdgeFileName(layer.get(), name, PH::kPeEdge), L"");
  EXPECT_STREQ(PH::GetPeMaskEdgeFileName(mask.get(), name, PH::kPeEdge), L"");
}

TEST_F(PeHelperTest, RichTextOfOneCharacterTakesTheNewText) {
  Ref<IProject> project = OpenXml(R"(<vortalpe version="1"><page id="p" width="100" height="100" rect="0,0,100,100">
    <object id="t"><layer kind="201"><text>X</text></layer></object></page></vortalpe>)", "text.prj");
  ASSERT_NE(project, nullptr);
  Ref<IPage> page(project->GetPage(0));
  Ref<IObject> obj(page->GetChild(0));
  // The text pointer is not wrapped in a reference, so it is used only while obj is held.
  IText* text = QueryPeText(obj.get());
  ASSERT_NE(text, nullptr);
  ASSERT_NE(text->SetRichText("{\\rtf1\\ansi X}"), 0);
  // The text must be rich before the helper runs, or the test would not cover replacing formatted
  // text.
  ASSERT_NE(text->IsRich(), 0);
  PH::SetRichText(text, L"Hello");
  std::wstring out;
  EXPECT_STREQ(PH::GetPeTextStr(text, out), L"Hello");
  EXPECT_EQ(PH::IsPeObjText(obj.get()), 1);
}

TEST_F(PeHelperTest, ComparisonsAndColours) {
  // The low three bytes are inverted and the top byte is cleared: 78 becomes 87, 56 becomes A9, 34
  // becomes CB, and 12 becomes 00.
  EXPECT_EQ(PH::InvertColor(0x12345678u), 0x00CBA987u);
  Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj");
  Ref<IPage> page(project->GetPage(0));
  Ref<IObject> obj(page->GetChild(0));
  Ref<IObject> clone(static_cast<IObject*>(obj->Clone()));
  EXPECT_EQ(PH::EqualPeObj(obj.get(), clone.get()), 1);
  clone->SetOpacity(100);
  EXPECT_EQ(PH::EqualPeObj(obj.get(), clone.get()), 0);
  EXPECT_EQ(PH::EqualPeObj(obj.get(), nullptr), 0);

  Ref<IPage> copy(PH::CopyPePage(page.get()));
  EXPECT_EQ(PH::EqualPePage(page.get(), copy.get()), 1);
  Ref<IObject> inCopy(copy->GetChild(0));
  // Hiding the object in the copy is enough to make the pages differ, so the comparison looks at
  // the objects and not only at the paper.
  inCopy->SetVisible(0);
  EXPECT_EQ(PH::EqualPePage(page.get(), copy.get()), 0);
}

TEST_F(PeHelperTest, DesignSizesGiveTheRatioRange) {
  // The ratio is width over height: 1000/500 gives the upper bound 2.0 and 300/600 the lower bound
  // 0.5.
  EXPECT_EQ(PH::InsertDesignSize(page_.get(), PubVorPE::SIZE{1000, 500}, 1), 1);
  EXPECT_EQ(PH::InsertDesignSize(page_.get(), PubVorPE::SIZE{300, 600}, 2), 1);
  double lo = 0, hi = 0;
  EXPECT_NE(PH::CalPageMinMaxRatio(page_.get(), lo, hi), 0);
  EXPECT_DOUBLE_EQ(lo, 0.5);
  EXPECT_DOUBLE_EQ(hi, 2.0);
  EXPECT_EQ(PH::RemoveDesignSize(page_.get(), PubVorPE::SIZE{300, 600}, 2), 1);
  std::vector<PubVorPE::SIZE> sizes;
  EXPECT_EQ(PH::GetPageDesignSize(page_.get(), 1, sizes), 1);
  EXPECT_EQ(PH::RemoveAllDesignSize(page_.get()), 1);
  EXPECT_EQ(PH::GetPageDesignSize(page_.get(), 1, sizes), 0);
  EXPECT_EQ(PH::SetCurPaperAsDesign(page_.get()), 1);
  // Emptied so that the size check counts the entries of the next call alone.
  sizes.clear();
  PH::GetPageDesignSize(page_.get(), 0, sizes);
  ASSERT_EQ(sizes.size(), 1u);
  EXPECT_EQ(sizes[0].cx, 1000);
  EXPECT_EQ(sizes[0].cy, 800);
}

// The move parameters start from where the skin engine's pointer is.
TEST(PreMoveParamTest, ThePointerAndTheScreenSize) {
  // Set before the application and the window are created, and taken out again at the end of the
  // test.
  setenv("ZENTRIX_UI", "headless", 1);
  // A fixed desktop makes the expected numbers independent of the machine. The work area is 30
  // lower than the screen, so taking the wrong one of the two would give 870 instead of 900.
  zx::SetDesktopFactsProvider([] {
    zx::DesktopFacts f;
    f.screen = {0, 0, 1600, 900};
    f.workArea = {0, 0, 1600, 870};
    return f;
  });
  using zx::vortal::Application;
  using zx::vortal::LoadError;
  using zx::vortal::Ui;
  using zx::vortal::Window;
  using zx::vortal::ReplayInputLine;
  using VRef = zx::vortal::Ref<Application>;
  VRef app = VRef::Adopt(Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  LoadError err;
  zx::vortal::Ref<Ui> ui = zx::vortal::Ref<Ui>::Adopt(Ui::LoadText(R"(<layout width="100" height="100"/>)", "t.xml", &err));
  ASSERT_TRUE(ui) << err.reason;
  zx::vortal::Ref<Window> win = zx::vortal::Ref<Window>::Adopt(Window::Create(app.get(), 0, 0, L"t", 0, 0, 100, 100, nullptr));
  ASSERT_TRUE(win);
  win->AttachUi(ui.get());
  win->Move(300, 200);
  const struct {
    const char* input;
    // Input positions are relative to the window, expected ones to the screen: 300 + 10 and 200 +
    // 20, then 300 + 40 and 200 + 5.
    int32_t x, y;
  } moves[] = {{"move 10 20", 310, 220}, {"click 40 5", 340, 205}};
  for (const auto& m : moves) {
    ASSERT_TRUE(ReplayInputLine(win.get(), m.input));
    PH::tagPreActModelParam param{};
    PH::InitPreMoveParam(param);
    EXPECT_EQ(param.pt.x, m.x) << m.input;
    EXPECT_EQ(param.pt.y, m.y) << m.input;
    EXPECT_EQ(param.screenWidth, 1600);
    EXPECT_EQ(param.screenHeight, 900);
  }
  // The window is destroyed before its reference goes, and the application is released last, after
  // the window and the layout.
  win->Destroy();
  win.Reset();
  ui.Reset();
  app.Reset();
  zx::SetDesktopFactsProvider(nullptr);
  unsetenv("ZENTRIX_UI");
}

TEST_F(PeHelperTest, PageBitmapsHaveTheZoomedOrClippedSize) {
  tagPaperInfo paper;
  // Odd sizes show the rounding: half of 1001 is 500.5 and becomes 501, half of 701 is 350.5 and
  // becomes 351.
  PH::InitPaperInfo(1001, 701, paper);
  ASSERT_NE(page_->SetPaperInfo(&paper), 0);
  IPzDib* dib = PH::CreatePePageDib(page_.get(), 0.5, nullptr);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->GetBitmapInfoHeader()->biWidth, 501);
  // The sign of biHeight only tells the row order of a bitmap, so the absolute value is compared.
  EXPECT_EQ(std::abs(dib->GetBitmapInfoHeader()->biHeight), 351);
  EXPECT_EQ(dib->GetBitmapInfoHeader()->biBitCount, 24);
  dib->Release();
  // The clip is measured in bitmap pixels after zooming: 110 - 10 = 100 and 60 - 10 = 50, not
  // halved again.
  PubVorPE::RECT clip{10, 10, 110, 60};
  dib = PH::CreatePePageDib(page_.get(), 0.5, &clip);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->GetBitmapInfoHeader()->biWidth, 100);
  EXPECT_EQ(std::abs(dib->GetBitmapInfoHeader()->biHeight), 50);
  dib->Release();
  PubVorPE::RECT empty{10, 10, 10, 60};
  EXPECT_EQ(PH::CreatePePageDib(page_.get(), 0.5, &empty), nullptr);

  PubVorPE::SIZE fit{200, 200};
  void* picture = nullptr;
  EXPECT_EQ(PH::GetPePageLumoPict(page_.get(), fit, &picture), 1);
  ASSERT_NE(picture, nullptr);
  CPz4ImgFunc::DestroyLumoPicture(picture);
}

TEST_F(PeHelperTest, OneObjectRendersIntoAPackedBitmapOfTheAskedPixels) {
  Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj");
  Ref<IPage> page(project->GetPage(0));
  Ref<IObject> obj(page->GetChild(0));
  PubVorPE::tagTransInfo seed;
  ASSERT_NE(CPETransInfoHelper::GetTransInfo(obj.get(), seed), 0);
  PubVorPE::tagTransInfo turned = seed;
  turned.angle = 0.5;
  turned.width *= 3;
  // The seed object as it is, then turned and grown: the bitmap is the
  // asked size in pixels either way, and the object itself is untouched.
  for (const PubVorPE::tagTransInfo& record : {seed, turned}) {
    // SetTransInfo gets a copy, because the loop's record is const and must stay as it was for the
    // comparison at the end.
    PubVorPE::tagTransInfo own = record;
    ASSERT_NE(CPETransInfoHelper::SetTransInfo(obj.get(), own), 0);
    unsigned char* bytes = nullptr;
    const int32_t size = CPECropsizeHelp::GetPeObjDib(obj.get(), PubVorPE::SIZE{40, 30}, &bytes);
    ASSERT_GT(size, 40) << record.angle;
    ASSERT_NE(bytes, nullptr);
    BITMAPINFOHEADER header;
    // Copied out because the result is a plain byte buffer: header first, pixel rows behind it.
    std::memcpy(&header, bytes, sizeof header);
    EXPECT_EQ(header.biBitCount, 24);
    EXPECT_EQ(header.biWidth, 40);
    EXPECT_EQ(std::abs(header.biHeight), 30);
    // Rows are padded to a multiple of four bytes. Here 40 * 3 = 120 already is one, so the whole
    // buffer is 40 + 30 * 120 = 3640 bytes.
    const int32_t stride = (header.biWidth * 3 + 3) & ~3;
    EXPECT_EQ(size, 40 + std::abs(header.biHeight) * stride);
    // The caller owns the buffer and gives it back with free.
    std::free(bytes);
    PubVorPE::tagTransInfo after;
    CPETransInfoHelper::GetTransInfo(obj.get(), after);
    EXPECT_TRUE(PH::operator==(after, record));
  }
  // The last size would need rows of 120000 bytes, 3.6 billion bytes in all, more than the int32_t
  // result can express.
  const struct {
    PubVorPE::SIZE size;
    const char* why;
  } refused[] = {{{0, 30}, "empty"}, {{40, -1}, "negative"}, {{40000, 30000}, "over a safe bitmap"}};
  for (const auto& c : refused) {
    unsigned char* bytes = nullptr;
    EXPECT_EQ(CPECropsizeHelp::GetPeObjDib(obj.get(), c.size, &bytes), 0) << c.why;
    EXPECT_EQ(bytes, nullptr) << c.why;
  }
  EXPECT_EQ(CPECropsizeHelp::GetPeObjDib(obj.get(), PubVorPE::SIZE{40, 30}, nullptr), 0);
}

TEST_F(PeHelperTest, SavedObjectStateComesBack) {
  Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj");
  Ref<IPage> page(project->GetPage(0));
  Ref<IObject> obj(page->GetChild(0));
  // A clone taken before any change serves as the yardstick for both ways of restoring.
  Ref<IObject> before(static_cast<IObject*>(obj->Clone()));
  auto change = [&] {
    PubVorPE::tagTransInfo moved;
    moved.x = 0.3;
    moved.width = 0.2;
    moved.angle = 1;
    CPETransInfoHelper::SetTransInfo(obj.get(), moved);
    Ref<ILayer> layer(obj->GetLayer());
    CPETransInfoHelper::SetTransInfo(layer.get(), moved);
    Ref<IMask> mask(obj->GetMask());
    CPETransInfoHelper::SetTransInfo(mask.get(), moved);
  };
  {
    PH::CSaveObjInfo saved;
    saved.SaveInfo(obj.get(), 1);
    change();
    // Proves that the change took effect; without it, a restore that did nothing could pass.
    EXPECT_EQ(PH::EqualPeObj(obj.get(), before.get()), 0);
    saved.RestoreInfo();
    EXPECT_EQ(PH::EqualPeObj(obj.get(), before.get()), 1);
  }
  {
    // There is no restore call here: the destructor puts the transforms back, which is why the
    // final comparison stands after the block.
    CPETransInfoHelper::CKeepObjTransInfo keep(obj.get());
    change();
    EXPECT_EQ(PH::EqualPeObj(obj.get(), before.get()), 0);
  }
  EXPECT_EQ(PH::EqualPeObj(obj.get(), before.get()), 1);
}

}  // namespace
}  // namespace pe_helper_test
