/*
 * Checks that taking a child out of an object, or exchanging the page an object carries, can be
 * undone and redone through record objects, and that null arguments are harmless. The undo tests
 * with a framework open one small project, wrap its objects, remove a child and compare the
 * remaining child ids as a string before and after each step. A record needs its state from both
 * sides of the change: RemoveSubObj hands out a ready one, while a record built by hand needs
 * CaptureBefore, the change, then CaptureAfter. A document double logs calls by position number,
 * which shows when undo tells the host. The last test repeats an undo with no framework set up.
 */
#include "platform/vortal/Pointer.h"
#include "project/PzUndoRedo.h"

#include <gtest/gtest.h>

#include <string>

#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "project/PzPrjObj.h"
#include "tests/EngineFixture.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace undo_redo_test {
namespace {

using namespace PubVorPE;
using pz4prj::testing::EngineTest;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// Each top-level object serves one case: "g" has three children, so a middle one can be removed
// and its place checked; "solo" has a single child; "stranger" has neither children nor a page;
// "carrier" carries the page "first". Only "c2" has a transform of its own, which makes a lost or
// changed transform visible when it is removed.
const char* kFamily = R"(<vortalpe version="1">
  <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="g"><object id="c1"/><object id="c2"><t x="0.25" w="0.5"/></object><object id="c3"/></object>
    <object id="solo"><object id="one"/></object>
    <object id="stranger"/>
    <object id="carrier"><page id="first" width="10" height="10" rect="0,0,10,10"/></object>
  </page>
</vortalpe>)";

// Joins the ids of the direct children with commas in enumeration order, so one string comparison
// checks both membership and order: "c1,c3" becoming "c1,c2,c3" proves that c2 returned to the
// middle and not to the end. An element without children gives an empty string.
std::string Children(IElement* element) {
  std::string out;
  PH::ObjList list;
  PH::EnumSubObjs(element, list, 0, 0);
  for (IObject* o : list) {
    // The buffer starts as zeros, so it reads as an empty string if GetID writes nothing. Ids in
    // the test data are far shorter than its 31 usable characters.
    char id[32] = {};
    o->GetID(id, sizeof id);
    out += (out.empty() ? "" : ",") + std::string(id);
  }
  return out;
}

// Gives each test a freshly opened project with a framework whose document is a recording double.
// The tests steer the double through state18 and read its log with CallsOf.
class UndoRedoTest : public FrameworkTest {
 protected:
  // The base set-up comes first because it provides the framework that the document is attached
  // to. If the project does not open, the assertion leaves this method before the null project is
  // used, and the test body is not run.
  void SetUp() override {
    FrameworkTest::SetUp();
    frameWork_.document = &document_;
    project_ = OpenXml(kFamily);
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
  }
  // The search starts at the page and also reaches nested objects: "c2" lies below "g" and is
  // found by its id alone.
  IObject* Find(const char* id) { return PH::FindSubObjInElementByID(page_.get(), id); }
  Ref<IPzPrjObjBase> Wrap(const char* id) { return Ref<IPzPrjObjBase>(CreatePz4PrjObjNoLogic(Find(id))); }

  // Members are destroyed in reverse order, so the page reference goes before the project and the
  // project before the document double.
  zx::testing::DocumentDouble document_;
  Ref<IProject> project_;
  Ref<IPage> page_;
};

TEST_F(UndoRedoTest, RemovingAChildCanBeUndoneAndRedone) {
  // With 1 here and three children in "g", both conditions for telling the document about an undo
  // are met.
  document_.state18 = 1;
  Ref<IPzPrjObjBase> group = Wrap("g");
  Ref<IPzPrjObjBase> child = Wrap("c2");
  // The transform is taken before the removal and compared afterwards, since detaching the object
  // must not rewrite its position or size.
  PubVorPE::tagTransInfo before;
  CPETransInfoHelper::GetTransInfo(child->GetPeObj(), before);
  IPzUndoRedo* record = nullptr;
  // The result 1 means the child was removed. The record arrives through the second argument and
  // belongs to the caller, who gives it up with Release.
  EXPECT_EQ(group->RemoveSubObj(child.get(), &record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(Children(Find("g")), "c1,c3");
  PubVorPE::tagTransInfo after;
  CPETransInfoHelper::GetTransInfo(child->GetPeObj(), after);
  // The operator is called by its qualified name because it lives in PH while its operands come
  // from PubVorPE, so argument-dependent lookup would not search PH for it.
  EXPECT_TRUE(PH::operator==(after, before));

  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(Children(Find("g")), "c1,c2,c3");
  // The log is read before Redo runs, so the single call 23 with the argument 0 can only stem from
  // the removal or this first Undo.
  ASSERT_EQ(document_.CallsOf(23).size(), 1u);
  EXPECT_EQ(document_.CallsOf(23)[0].args, std::vector<intptr_t>{0});
  EXPECT_EQ(record->Redo(), 0);
  EXPECT_EQ(Children(Find("g")), "c1,c3");
  // A second Undo after Redo shows that the record keeps both states and is not used up by one
  // round.
  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(Children(Find("g")), "c1,c2,c3");
  EXPECT_EQ(record->Reserved6(1, 2), 0);
  // The record is released while the undo is in effect. The restored child must stay in the tree,
  // so its life there cannot depend on the record.
  record->Release();
  EXPECT_EQ(Children(Find("g")), "c1,c2,c3");
}

TEST_F(UndoRedoTest, TheHostHearsOfUndoOnlyForTwoOrMoreChildren) {
  Ref<IPzPrjObjBase> solo = Wrap("solo");
  Ref<IPzPrjObjBase> one = Wrap("one");
  IPzUndoRedo* record = nullptr;
  // The document would accept the message here, which leaves the child count as the reason for
  // silence: "solo" goes from one child to none and back to one, never reaching two.
  document_.state18 = 1;
  ASSERT_EQ(solo->RemoveSubObj(one.get(), &record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(Children(Find("solo")), "one");
  EXPECT_TRUE(document_.CallsOf(23).empty());
  record->Release();

  // A document whose position 18 reads 0 is not told either.
  document_.state18 = 0;
  // This is the opposite case: "g" has three children, enough for a message, so the answer 0 at
  // position 18 is what holds it back.
  Ref<IPzPrjObjBase> group = Wrap("g");
  Ref<IPzPrjObjBase> child = Wrap("c1");
  ASSERT_EQ(group->RemoveSubObj(child.get(), &record), 1);
  record->Undo();
  EXPECT_TRUE(document_.CallsOf(23).empty());
  // A logged call 18 shows that the document was really asked. Without this check, an undo that
  // never reached the document would pass too.
  EXPECT_FALSE(document_.CallsOf(18).empty());
  record->Release();
}

TEST_F(UndoRedoTest, ANonChildGivesNothing) {
  Ref<IPzPrjObjBase> group = Wrap("g");
  Ref<IPzPrjObjBase> stranger = Wrap("stranger");
  // The pointer starts as a non-null dummy, so the check below proves that a refused removal
  // writes null to it. A caller can then test the record alone; the dummy itself is never
  // dereferenced.
  IPzUndoRedo* record = reinterpret_cast<IPzUndoRedo*>(0x1);
  EXPECT_EQ(group->RemoveSubObj(stranger.get(), &record), 0);
  EXPECT_EQ(record, nullptr);
  // A null child is refused even when no record is wanted, and the tree keeps its three children
  // after both refusals.
  EXPECT_EQ(group->RemoveSubObj(nullptr, nullptr), 0);
  EXPECT_EQ(Children(Find("g")), "c1,c2,c3");
  // Without a record asked for the removal still happens.
  Ref<IPzPrjObjBase> child = Wrap("c3");
  // The record argument is optional: passing null gives up the undo, not the removal.
  EXPECT_EQ(group->RemoveSubObj(child.get(), nullptr), 1);
  EXPECT_EQ(Children(Find("g")), "c1,c2");
}

TEST_F(UndoRedoTest, RecordsWithoutElementChangeNothing) {
  // Both captures must accept the missing element and leave nothing to apply. Records are created
  // with new and ended with Release, never with delete.
  auto* children = new CPzSubObjsChangeUndoRedo(nullptr);
  children->CaptureBefore();
  children->CaptureAfter();
  // The two kinds of record report "nothing to do" differently: -1 for changed children, 1 for a
  // carried page. In both, 0 is the result of a step that worked, so callers must not read 1 as
  // success here.
  EXPECT_EQ(children->Undo(), -1);
  EXPECT_EQ(children->Redo(), -1);
  children->Release();
  auto* carried = new CPzCarriedPageUndoRedo(nullptr);
  carried->CaptureBefore();
  EXPECT_EQ(carried->Undo(), 1);
  EXPECT_EQ(carried->Redo(), 1);
  carried->Release();
  // Here the element exists but carries no page, and nothing was captured. Undo answers 1 just as
  // it does for a null element.
  auto* notCarrying = new CPzCarriedPageUndoRedo(Find("stranger"));
  EXPECT_EQ(notCarrying->Undo(), 1);
  notCarrying->Release();
}

TEST_F(UndoRedoTest, CarriedPageRecordSwapsThePages) {
  IObject* carrier = Find("carrier");
  auto* record = new CPzCarriedPageUndoRedo(carrier);
  // This must come before the exchange below, since it is the only point where the record can
  // learn that "first" was carried.
  record->CaptureBefore();
  Ref<IPage> first(carrier->GetCarriedPage());
  Ref<IPage> second(PH::CopyPePage(first.get()));
  // The second page is made as a copy of the first, so it gets an id of its own; otherwise the
  // checks below could not tell which of the two is carried.
  second->SetID("second");
  // The exchange goes through an empty state: the old page is taken off with null, then the new
  // one is set. Both calls must give a nonzero result, or the record would capture the wrong page
  // afterwards.
  ASSERT_NE(carrier->SetCarriedPage(nullptr), 0);
  ASSERT_NE(carrier->SetCarriedPage(second.get()), 0);
  record->CaptureAfter();
  // Asks the carrier anew on each call, so the result reflects the last Undo or Redo. With no page
  // carried it returns an empty string, which matches neither expected id.
  auto carriedId = [&] {
    Ref<IPage> now(carrier->GetCarriedPage());
    char id[32] = {};
    if (now != nullptr) now->GetID(id, sizeof id);
    return std::string(id);
  };
  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(carriedId(), "first");
  EXPECT_EQ(record->Redo(), 0);
  EXPECT_EQ(carriedId(), "second");
  record->Release();
}

// Every helper and creator with null arguments gives its neutral result.
TEST(NullArguments, GiveNeutralResults) {
  // The values below are output arguments with recognisable contents. Several are compared again
  // after the table, to show that a call with a null object leaves them as they were.
  PH::ObjList list;
  std::wstring name = L"kept";
  double m[3][3] = {};
  PubVorPE::tagTransInfo info;
  PubVorPE::tagDRECT drect;
  PubVorPE::SIZE size{10, 10};
  tagDSIZE dsize;
  double lo = 0, hi = 0;
  std::vector<PubVorPE::SIZE> sizes;
  POINT delta{5, 5};
  tagDPOINT dpoint;
  std::vector<POINT> points;
  ::RECT rect{1, 2, 3, 4};
  void* picture = nullptr;
  unsigned char* bytes = nullptr;
  // Every row makes its call while the array is being built, from top to bottom, so a crash shows
  // before the first comparison. Pointer results are turned into a comparison with nullptr, where
  // 1 means null was returned. The neutral value depends on the function: 0 for counts and refused
  // actions, -1 for an index, 1 for comparing two nulls.
  const struct {
    const char* what;
    long long got, want;
  } cases[] = {
      {"GetRootParentObj", GetRootParentObj(nullptr) == nullptr, 1},
      {"EnumSubObjs", PH::EnumSubObjs(nullptr, list, 1, 1), 0},
      {"EnumSubObjsEx", PH::EnumSubObjsEx(nullptr, list, 0x10011), 0},
      {"EnumPageObjs", PH::EnumPageObjs(nullptr, list, 1, 0), 0},
      {"EnumPrjObjs", PH::EnumPrjObjs(nullptr, list, 1, 0), 0},
      {"EnumPrjObjsEx", PH::EnumPrjObjsEx(nullptr, list, 1), 0},
      {"EnumPageObjsRecursive", PH::EnumPageObjsRecursive(nullptr, list), 0},
      {"EnumSubObjsRecursive", PH::EnumSubObjsRecursive(nullptr, list), 0},
      {"EnumPrjObjsRecursive", PH::EnumPrjObjsRecursive(nullptr, list), 0},
      {"GetPePageIndex", PH::GetPePageIndex(nullptr, nullptr), -1},
      {"GetPEPageIndex", PH::GetPEPageIndex(nullptr), -1},
      {"GetPeSubObjIndex", PH::GetPeSubObjIndex(nullptr, nullptr, nullptr), -1},
      {"FindSubObjInElementByID", PH::FindSubObjInElementByID(nullptr, "a") == nullptr, 1},
      {"FindObjInProject", PH::FindObjInProject(nullptr, 0, "a") == nullptr, 1},
      {"FindChildObjByID", PH::FindChildObjByID(nullptr, "a") == nullptr, 1},
      {"FindObjByID", PH::FindObjByID(nullptr, nullptr) == nullptr, 1},
      {"RemovePageByID", PH::RemovePageByID(nullptr, "a"), 0},
      {"CopyPePage", PH::CopyPePage(nullptr) == nullptr, 1},
      {"SafeRemoveSubObj", PH::SafeRemoveSubObj(nullptr, nullptr), 0},
      {"RemoveObjFromParent", PH::RemoveObjFromParent(nullptr), 0},
      {"DoReplaceObj", PH::DoReplaceObj(nullptr, nullptr, nullptr), 0},
      {"RemoveObjPaperInfo", PH::RemoveObjPaperInfo(nullptr, nullptr), 0},
      {"GetPeTextStr", PH::GetPeTextStr(nullptr, name) == name, 1},
      {"IsPeObjText", PH::IsPeObjText(nullptr), 0},
      {"GetPeLayerFileName(layer)", PH::GetPeLayerFileName(static_cast<ILayer*>(nullptr), name) == name, 1},
      {"SetPeLayerFileName", PH::SetPeLayerFileName(static_cast<IObject*>(nullptr), L"x", 1, 1), 0},
      {"SetPEObjMaskFileName", PH::SetPEObjMaskFileName(static_cast<IMask*>(nullptr), L"x", 1), 0},
      {"SetPeLayerCornerFileName", PH::SetPeLayerCornerFileName(nullptr, L"x", PH::kPeCorner1, 0), 0},
      {"SetPeLayerEdgeFileName", PH::SetPeLayerEdgeFileName(nullptr, L"x", PH::kPeEdge, 0), 0},
      {"SetPeMaskCornerFileName", PH::SetPeMaskCornerFileName(nullptr, L"x", PH::kPeCorner2, 0), 0},
      {"SetPeMaskEdgeFileName", PH::SetPeMaskEdgeFileName(nullptr, L"x", PH::kPeEdge, 0), 0},
      {"ClearPEObjAllFileName", PH::ClearPEObjAllFileName(nullptr), 0},
      {"EqualPeLayer", PH::EqualPeLayer(nullptr, nullptr), 1},
      {"EqualPEMask", PH::EqualPEMask(nullptr, nullptr), 1},
      {"EqualPEText", PH::EqualPEText(nullptr, nullptr), 1},
      {"EqualPeObj", PH::EqualPeObj(nullptr, nullptr), 1},
      {"EqualPePage", PH::EqualPePage(nullptr, nullptr), 1},
      {"SetCurPaperAsDesign(page)", PH::SetCurPaperAsDesign(static_cast<IPage*>(nullptr)), 0},
      {"SetCurPaperAsDesign(project)", PH::SetCurPaperAsDesign(static_cast<IProject*>(nullptr)), 0},
      {"InsertDesignSize", PH::InsertDesignSize(nullptr, size, 1), 0},
      {"RemoveDesignSize", PH::RemoveDesignSize(nullptr, size, 1), 0},
      {"RemoveAllDesignSize", PH::RemoveAllDesignSize(nullptr), 0},
      {"GetPageDesignSize", PH::GetPageDesignSize(nullptr, 1, sizes), 0},
      {"CalPageMinMaxRatio", PH::CalPageMinMaxRatio(nullptr, lo, hi), 0},
      {"CreatePePageDib", PH::CreatePePageDib(nullptr, 1, nullptr) == nullptr, 1},
      {"GetPePageLumoPict", PH::GetPePageLumoPict(nullptr, size, &picture), 0},
      {"IsObjInRight", PH::IsObjInRight(nullptr), 0},
      {"GetObjRectLimit", PH::GetObjRectLimit(nullptr).right, 0},
      {"AlignLayer2Mask", PH::AlignLayer2Mask(nullptr, 0x22), 0},
      {"GetPeObjDib", CPECropsizeHelp::GetPeObjDib(nullptr, size, &bytes), 0},
      {"QueryPEITransform", [] {
         // The call needs a named smart pointer to write to, so the row wraps it in a lambda. The
         // pointer lives only for that call.
         CPZAutoPtr<ITransform> t;
         return QueryPEITransform(nullptr, t);
       }(), 0},
      {"GetPeTrans", CPETransInfoHelper::GetPeTrans(nullptr) == nullptr, 1},
      {"GetTransInfo", CPETransInfoHelper::GetTransInfo(nullptr, info), 0},
      {"SetTransInfo", CPETransInfoHelper::SetTransInfo(nullptr, info), 0},
      {"GetTransMap", CPETransInfoHelper::GetTransMap(nullptr, m), 0},
      {"CalPEObjTransMap", CPETransInfoHelper::CalPEObjTransMap(nullptr, m, 1), 0},
      {"CalPeObjContentTransInfo", CPETransInfoHelper::CalPeObjContentTransInfo(nullptr, info, 1, 1), 0},
      {"CalPeObjFullTransMap", CPETransInfoHelper::CalPeObjFullTransMap(nullptr, 1, 1, m), 0},
      {"CalPeObjTransMapInPage", CPETransInfoHelper::CalPeObjTransMapInPage(nullptr, 1, 1, m), 0},
      {"CalPeObjTransMapInPage2", CPETransInfoHelper::CalPeObjTransMapInPage2(nullptr, 1, 1, m), 0},
      {"CalPeObjTransMapInDspPage", CPETransInfoHelper::CalPeObjTransMapInDspPage(nullptr, 1, 1, m), 0},
      {"CalPeObjTransMapInDspPage2", CPETransInfoHelper::CalPeObjTransMapInDspPage2(nullptr, m, 1), 0},
      {"CalPeObjDRect", CPETransInfoHelper::CalPeObjDRect(nullptr, drect, 0), 0},
      {"CalPeObjDRectInPage", CPETransInfoHelper::CalPeObjDRectInPage(nullptr, drect, 0), 0},
      {"GetPePage1Size", CPETransInfoHelper::GetPePage1Size(nullptr, dsize), 0},
      {"GetPageOnesize", static_cast<long long>(CPETransInfoHelper::GetPageOnesize(nullptr)), 1},
      {"GetPageZoom", static_cast<long long>(CPETransInfoHelper::GetPageZoom(nullptr)), 0},
      {"GetObjRotate", CPETransInfoHelper::GetObjRotate(nullptr), 0},
      {"GetTransInfoSize", static_cast<long long>(CPETransInfoHelper::GetTransInfoSize(nullptr).cx), 0},
      {"GetPeObjsRect", CPETransInfoHelper::GetPeObjsRect({nullptr}, drect), 0},
      {"OffsetPEObj", CPETransInfoHelper::OffsetPEObj(nullptr, tagDPOINT{1, 1}), 0},
      {"OffsetPEObjPageOneSize", CPETransInfoHelper::OffsetPEObjPageOneSize(nullptr, tagDPOINT{1, 1}), 0},
      {"ZoomPeObj", CPETransInfoHelper::ZoomPeObj(nullptr, 2), 0},
      {"MakeObjCenterAt", CPETransInfoHelper::MakeObjCenterAt(nullptr, tagDPOINT{}), 0},
      {"LimitPeObjsMoveByPt", CPETransInfoHelper::LimitPeObjsMoveByPt({}, delta), 0},
      {"LimitPeObjMoveByPt", CPETransInfoHelper::LimitPeObjMoveByPt(nullptr, delta), 0},
      {"LimitPeObjRect", CPETransInfoHelper::LimitPeObjRect(nullptr, nullptr), 0},
      {"GetPeObjsCenter", CPETransInfoHelper::GetPeObjsCenter({nullptr}, dpoint), 0},
      {"CalPeObjDspPoints", CPETransInfoHelper::CalPeObjDspPoints(nullptr, 1, 1, points), 0},
      {"GetPeLayerRotate", CPETransInfoHelper::GetPeLayerRotate(nullptr), 0},
      {"GetPeLayerSize2InPage", CPETransInfoHelper::GetPeLayerSize2InPage(nullptr, dsize), 0},
      {"GetPeMaskSize2InPage", CPETransInfoHelper::GetPeMaskSize2InPage(nullptr, dsize), 0},
      {"LimitPeLayerZoomOutvalue", CPETransInfoHelper::LimitPeLayerZoomOutvalue(nullptr, lo), 1},
      {"LimitPeLayerRect", CPETransInfoHelper::LimitPeLayerRect(nullptr), 0},
      {"SetImgObjRect", CPETransInfoHelper::SetImgObjRect(nullptr, drect), 0},
      {"FitObjInPage", CPETransInfoHelper::FitObjInPage(nullptr, nullptr, 1), 0},
      {"MoveObj2Pt", CPETransInfoHelper::MoveObj2Pt(nullptr, nullptr, dpoint, drect), 0},
      {"MoveObj2Pt second", CPETransInfoHelper::MoveObj2Pt(nullptr, nullptr, dpoint, drect, dpoint), 0},
      {"SetImgObjRectInOPage", CPETransInfoHelper::SetImgObjRectInOPage(nullptr, drect), 0},
      {"FitoutObjInPage", CPETransInfoHelper::FitoutObjInPage(nullptr, 1), 0},
      {"EqualPeTrans", PH::EqualPeTrans(nullptr, CPETransInfoHelper::GetPeTrans(nullptr)), 1},
      {"CreatePz4PrjObj", CreatePz4PrjObj(nullptr, 1) == nullptr, 1},
      {"CreatePz4PrjObjNoLogic", CreatePz4PrjObjNoLogic(nullptr) == nullptr, 1},
      {"GetRootObj", GetRootObj(nullptr) == nullptr, 1},
      {"QueryPeText", QueryPeText(nullptr) == nullptr, 1},
  };
  // EXPECT lets the loop go on after a mismatch, and the name in the row tells which function
  // failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(name, L"kept");
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(delta.x, 5);
  EXPECT_EQ(picture, nullptr);
  EXPECT_EQ(bytes, nullptr);
  // These functions give no result to compare; returning at all is what is tested. The index -1
  // comes together with the null project.
  PH::RemovePageFromProject(nullptr, -1);
  PH::CopyPePagePaperSize(nullptr, nullptr);
  PH::CopyPeObjs2Vec(nullptr, list);
  PH::RemoveSubObjs(nullptr);
  PH::ReplaceSubObjs(nullptr, list);
  PH::DetachPeObjs(nullptr, &list);
  PH::CopyPeObjUserData(nullptr, nullptr);
  PH::SetRichText(nullptr, L"x");
  PH::CopyText(nullptr, nullptr);
  PH::ClearPeLayerFile(nullptr);
  PH::tagPreActModelParam param{};
  PH::InitPreMoveParam(param);
  // The pointer position is read right after the parameter was filled, so the two agree as long as
  // the pointer rests in between. The structure started zeroed, hence a positive screen width must
  // have been written by InitPreMoveParam.
  zx::vortal::ScreenPoint pointer;
  zx::vortal::GetCursorPos(&pointer);
  EXPECT_EQ(param.pt.x, pointer.x);
  EXPECT_GT(param.screenWidth, 0);
  { CPETransInfoHelper::CKeepObjTransInfo keep(nullptr); }
  CPETransInfoHelper::CopyPEObjFormat(nullptr, nullptr);
  CPETransInfoHelper::SetCellRectKeepMask(nullptr, drect);
  CPETransInfoHelper::GetTextEditingRectNoRotate(nullptr, rect, 1);
  // The rectangle started as 1, 2, 3, 4. Its first and last values still being there shows that no
  // editing area was computed for the null object.
  EXPECT_EQ(rect.left, 1);
  EXPECT_EQ(rect.bottom, 4);
  EXPECT_TRUE(points.empty());
  PH::CSaveObjInfo save;
  // Saving from null leaves nothing to put back, and RestoreInfo must cope with that state.
  save.SaveInfo(nullptr, 1);
  save.RestoreInfo();
  EXPECT_TRUE(list.empty());
}

// Without a framework the records work and tell nobody.
class UndoWithoutFrameworkTest : public EngineTest {};

// No document is attached here, so Undo has no host to inform. It must still return 0 and put "c1"
// back in first place.
TEST_F(UndoWithoutFrameworkTest, UndoWorks) {
  Ref<IProject> project = OpenXml(kFamily);
  Ref<IPage> page(project->GetPage(0));
  // The plain pointer is used again after the undo; it stays usable because the page reference is
  // held until the end of the test.
  IObject* g = PH::FindSubObjInElementByID(page.get(), "g");
  Ref<IPzPrjObjBase> group(CreatePz4PrjObjNoLogic(g));
  Ref<IPzPrjObjBase> child(CreatePz4PrjObjNoLogic(PH::FindSubObjInElementByID(page.get(), "c1")));
  IPzUndoRedo* record = nullptr;
  ASSERT_EQ(group->RemoveSubObj(child.get(), &record), 1);
  EXPECT_EQ(record->Undo(), 0);
  EXPECT_EQ(Children(g), "c1,c2,c3");
  record->Release();
}

}  // namespace
}  // namespace undo_redo_test
