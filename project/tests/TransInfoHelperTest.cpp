/*
 * Checks CPETransInfoHelper, which reads, writes and combines the placement records (offset, size,
 * angle, skew, mirror) of objects, layers and masks. The first tests work on bare records and
 * matrices; the fixtures then open small XML projects, change a record through the helper and read
 * it back. Expected values move between two scales: paper units such as 2000 × 1000, and one-size
 * units, where the paper is divided by one of its sides. Page positions in one-size units count
 * from the page centre. Most numbers follow from the XML strings, so changing a size there changes
 * the expectations too.
 */
#include "project/PETransInfoHelper.h"

#include <gtest/gtest.h>

#include <cmath>

#include "project/PeHelper.h"
#include "project/PzPrjObj.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "util/PEMatrix.h"

namespace {

using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;
using Info = PubVorPE::tagTransInfo;

constexpr double kPi = 3.14159265358979323846;

// Points are row vectors here: the offset sits in the third row and the mirror negates the first
// row, which flips x before the turn is applied.
TEST(TransInfo2Map, FreshQuarterTurnAndMirror) {
  double m[3][3];
  Info fresh;
  CPETransInfoHelper::TransInfo2Map(fresh, m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m[r][c], r == c ? 1.0 : 0.0) << r << "," << c;

  Info turned;
  turned.angle = kPi / 2;
  CPETransInfoHelper::TransInfo2Map(turned, m);
  // Compared exactly on purpose: cos(kPi / 2) in doubles is about 6e-17, not 0, so the helper has
  // to deliver clean values for quarter turns.
  EXPECT_EQ(m[0][0], 0.0);
  EXPECT_EQ(m[0][1], -1.0);
  EXPECT_EQ(m[1][0], 1.0);
  EXPECT_EQ(m[1][1], 0.0);
  // A negative angle counts from a full turn.
  turned.angle = -kPi / 2;
  CPETransInfoHelper::TransInfo2Map(turned, m);
  EXPECT_EQ(m[0][1], 1.0);
  EXPECT_EQ(m[1][0], -1.0);

  // An angle of 0.3 keeps all four upper-left terms non-zero, so a sign missing from any one of
  // them would show.
  Info plain, mirrored;
  plain.width = 2, plain.height = 3, plain.angle = 0.3, plain.x = 5, plain.y = 7;
  mirrored = plain;
  mirrored.mirror = 1;
  double a[3][3], b[3][3];
  CPETransInfoHelper::TransInfo2Map(plain, a);
  CPETransInfoHelper::TransInfo2Map(mirrored, b);
  EXPECT_DOUBLE_EQ(b[0][0], -a[0][0]);
  EXPECT_DOUBLE_EQ(b[0][1], -a[0][1]);
  EXPECT_EQ(b[1][0], a[1][0]);
  EXPECT_EQ(b[2][0], 5.0);
  EXPECT_EQ(b[2][1], 7.0);
}

// Each of the six numeric fields is shifted alone, so a field left out of the comparison fails
// under its own index. A difference of 1e-6 still counts as equal and 2e-6 does not; the mirror
// flag has no tolerance.
TEST(TransInfoEquality, ToleranceAndMirror) {
  using PH::operator==;
  struct Case {
    double delta;
    int mirror;
    bool equal;
  };
  const Case cases[] = {{0, 0, true}, {1e-6, 0, true}, {2e-6, 0, false}, {0, 1, false}};
  for (const Case& c : cases) {
    for (int field = 0; field < 6; ++field) {
      Info a, b;
      a.x = 1, a.y = 2, a.width = 3, a.height = 4, a.angle = 0.5, a.skew = 0.25;
      b = a;
      double* fields[] = {&b.x, &b.y, &b.width, &b.height, &b.angle, &b.skew};
      *fields[field] += c.delta;
      b.mirror = c.mirror;
      b.mask = 3;  // neither size nor mask counts
      EXPECT_EQ(a == b, c.equal) << c.delta << " field " << field;
    }
  }
  EXPECT_EQ(PH::EqualPeTrans(nullptr, nullptr), 1);
}

// Both pages have the same paper and differ in scal, which decides the side that one-size units
// divide by: the width 2000 for p, the height 1000 for q. The kid is nested in o, so its record is
// relative to o.
const char* kTransPages = R"(<vortalpe version="1">
  <page id="p" width="2000" height="1000" rect="0,0,2000,1000" scal="2">
    <object id="o"><t x="0.1" y="0.2" w="0.25" h="0.125"/><object id="kid"><t x="0.5" w="0.5" h="0.5"/></object></object>
  </page>
  <page id="q" width="2000" height="1000" rect="0,0,2000,1000" scal="0"/>
</vortalpe>)";

class TransEngineTest : public EngineTest {
 protected:
  // The base SetUp runs first because OpenXml belongs to that fixture. A failed ASSERT leaves only
  // this function, with the members after it still unset.
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenXml(kTransPages);
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    object_ = PH::FindObjByID(page_.get(), "o");
    ASSERT_NE(object_, nullptr);
  }
  Ref<IProject> project_;
  Ref<IPage> page_;
  // Held without a Ref, so the fixture does not release it; it is of use only while the project it
  // was found in is open.
  IObject* object_ = nullptr;
};

TEST_F(TransEngineTest, RotationsAndOneSizes) {
  const struct {
    double angle;
    // Whole degrees, rounded and not truncated: -0.01 is about -0.57 degrees and has to give -1,
    // and 0.7854 is slightly above 45.
    int degrees;
  } cases[] = {{0.7854, 45}, {-0.01, -1}, {0, 0}, {kPi, 180}};
  for (const auto& c : cases) {
    Info info;
    CPETransInfoHelper::GetTransInfo(object_, info);
    info.angle = c.angle;
    info.mask = PubVorPE::kTransAngle;
    CPETransInfoHelper::SetTransInfo(object_, info);
    EXPECT_EQ(CPETransInfoHelper::GetObjRotate(object_), c.degrees) << c.angle;
  }
  EXPECT_EQ(CPETransInfoHelper::GetObjRotate(nullptr), 0);
  EXPECT_EQ(CPETransInfoHelper::GetPageOnesize(page_.get()), 2000);
  Ref<IPage> q(project_->GetPage(1));
  EXPECT_EQ(CPETransInfoHelper::GetPageOnesize(q.get()), 1000);
  // No page gives 1, not 0, so dividing by the result stays defined.
  EXPECT_EQ(CPETransInfoHelper::GetPageOnesize(nullptr), 1);
  tagDSIZE one;
  ASSERT_EQ(CPETransInfoHelper::GetPePage1Size(page_.get(), one), 1);
  EXPECT_DOUBLE_EQ(one.cx, 1);
  // The paper divided by its one-size: 2000 / 2000 = 1 and 1000 / 2000 = 0.5.
  EXPECT_DOUBLE_EQ(one.cy, 0.5);
}

TEST_F(TransEngineTest, ObjectChainAndMoves) {
  IObject* kid = PH::FindObjByID(page_.get(), "kid");
  double m[3][3];
  ASSERT_EQ(CPETransInfoHelper::CalPEObjTransMap(kid, m, 0), 1);
  // The kid's centre (0.5, 0) in o's space lands at 0.1 + 0.5 × 0.25.
  double x = 0, y = 0;
  // CalcPoint overwrites x and y with the mapped point, so both must hold the kid's own centre
  // before the call.
  PEMatrix::CalcPoint(x, y, m);
  EXPECT_NEAR(x, 0.1 + 0.125, 1e-12);
  EXPECT_NEAR(y, 0.2, 1e-12);
  EXPECT_EQ(CPETransInfoHelper::CalPEObjTransMap(nullptr, m, 1), 0);

  // The offset is in paper units and the record in one-size units: 200 / 2000 adds 0.1 to x, and
  // -100 / 2000 takes 0.05 from y.
  ASSERT_EQ(CPETransInfoHelper::OffsetPEObj(object_, tagDPOINT{200, -100}), 1);
  Info info;
  CPETransInfoHelper::GetTransInfo(object_, info);
  EXPECT_NEAR(info.x, 0.2, 1e-12);
  EXPECT_NEAR(info.y, 0.15, 1e-12);
  // Zooming multiplies both sizes: 0.25 × 0.125 becomes 0.5 × 0.25.
  ASSERT_EQ(CPETransInfoHelper::ZoomPeObj(object_, 2), 1);
  CPETransInfoHelper::GetTransInfo(object_, info);
  EXPECT_NEAR(info.width, 0.5, 1e-12);
  EXPECT_NEAR(info.height, 0.25, 1e-12);
  const tagDSIZE size = CPETransInfoHelper::GetTransInfoSize(CPETransInfoHelper::GetPeTrans(object_));
  EXPECT_NEAR(size.cx, 0.5, 1e-12);
  EXPECT_NEAR(size.cy, 0.25, 1e-12);
}

TEST_F(TransEngineTest, KeeperPutsTheRecordBack) {
  Info before;
  CPETransInfoHelper::GetTransInfo(object_, before);
  {
    // The keeper takes the record when it is built and writes it back when the block closes, so
    // the changed record can be seen only inside these braces.
    CPETransInfoHelper::CKeepObjTransInfo keep(object_);
    Info moved = before;
    moved.x = 0.9, moved.angle = 1, moved.mirror = 1;
    CPETransInfoHelper::SetTransInfo(object_, moved);
    Info now;
    CPETransInfoHelper::GetTransInfo(object_, now);
    EXPECT_FALSE(PH::operator==(now, before));
  }
  Info after;
  CPETransInfoHelper::GetTransInfo(object_, after);
  EXPECT_TRUE(PH::operator==(after, before));
  // Building and destroying a keeper without an object must both pass quietly.
  CPETransInfoHelper::CKeepObjTransInfo nothing(nullptr);
}

TEST_F(TransEngineTest, LayersKeepCoveringTheirMasks) {
  Ref<IProject> project = OpenXml(R"(<vortalpe version="1">
    <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
      <object id="pic"><t w="0.2" h="0.2"/><layer kind="200"><t x="0.4" w="2" h="1.5"/></layer>
        <mask kind="400"><t w="1" h="1"/></mask></object>
      <object id="small"><t w="0.2" h="0.2"/><layer kind="200"><t w="0.5" h="0.5"/></layer><mask kind="400"/></object>
    </page></vortalpe>)", "layers.prj");
  ASSERT_NE(project, nullptr);
  Ref<IPage> page(project->GetPage(0));
  IObject* pic = PH::FindObjByID(page.get(), "pic");
  double value = 0;
  EXPECT_EQ(CPETransInfoHelper::LimitPeLayerZoomOutvalue(pic, value), 1);
  // The smallest zoom at which a 2 × 1.5 layer still covers a 1 × 1 mask. The width would allow 1
  // / 2, but the height stops at 1 / 1.5, so the larger factor wins.
  EXPECT_NEAR(value, 1 / 1.5, 1e-9);
  // A 0.5 × 0.5 layer has no such room, and the call reports 0.
  EXPECT_EQ(CPETransInfoHelper::LimitPeLayerZoomOutvalue(PH::FindObjByID(page.get(), "small"), value), 0);

  // The layer may move by half the difference of the widths, 0.5.
  EXPECT_EQ(CPETransInfoHelper::LimitPeLayerRect(pic), 0);
  Ref<PubVorPE::ILayer> layer(pic->GetLayer());
  Info info;
  CPETransInfoHelper::GetTransInfo(layer.get(), info);
  EXPECT_NEAR(info.x, 0.4, 1e-9);
  info.x = 0.9;
  info.mask = PubVorPE::kTransX;
  CPETransInfoHelper::SetTransInfo(layer.get(), info);
  EXPECT_NE(CPETransInfoHelper::LimitPeLayerRect(pic), 0);
  CPETransInfoHelper::GetTransInfo(layer.get(), info);
  EXPECT_NEAR(info.x, 0.5, 1e-9);
  EXPECT_EQ(CPETransInfoHelper::LimitPeLayerRect(pic), 0);

  // GetPeLayerRotate takes the project wrapper and not the bare object, so one is made around pic.
  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObjNoLogic(pic));
  info.angle = kPi / 2;
  info.mask = PubVorPE::kTransAngle;
  CPETransInfoHelper::SetTransInfo(layer.get(), info);
  EXPECT_EQ(CPETransInfoHelper::GetPeLayerRotate(wrapper.get()), 90);
}

TEST_F(TransEngineTest, FitObjInPageKeepsTheAspect) {
  // Page p: ScalMode 2, one-size dimensions 1 × 0.5; o is 0.25 × 0.125.
  ASSERT_EQ(CPETransInfoHelper::FitObjInPage(page_.get(), object_, 0.8), 1);
  Info info;
  CPETransInfoHelper::GetTransInfo(object_, info);
  EXPECT_NEAR(info.width, 0.8, 1e-9);
  EXPECT_NEAR(info.height, 0.4, 1e-9);
}

TEST_F(TransEngineTest, ImageObjectsTakeARectangleAndAFormat) {
  Ref<IProject> project = OpenCopy("ContentsCreateTemplate.prj");
  Ref<IPage> page(project->GetPage(0));
  Ref<IObject> obj(page->GetChild(0));
  Ref<PubVorPE::IMask> mask(obj->GetMask());
  ASSERT_NE(mask, nullptr);
  // The edge has to be set before the rectangle, which leaves room for it: 200 - 4 = 196 and 100 -
  // 4 = 96.
  ASSERT_NE(mask->SetEdgeWidth(4), 0);
  ASSERT_EQ(CPETransInfoHelper::SetImgObjRect(obj.get(), PubVorPE::tagDRECT{100, 50, 300, 150}), 1);
  Info own, inner;
  CPETransInfoHelper::GetTransInfo(obj.get(), own);
  // The object only scales paper units down to one-size units, by 1 / 2000. The rectangle itself
  // goes to the mask, in paper units and by its centre, (200, 100).
  EXPECT_NEAR(own.width, 1.0 / 2000, 1e-12);
  EXPECT_EQ(own.x, 0);
  CPETransInfoHelper::GetTransInfo(mask.get(), inner);
  EXPECT_NEAR(inner.width, 196, 1e-9);
  EXPECT_NEAR(inner.height, 96, 1e-9);
  EXPECT_NEAR(inner.x, 200, 1e-9);
  EXPECT_NEAR(inner.y, 100, 1e-9);
  EXPECT_EQ(CPETransInfoHelper::SetImgObjRect(nullptr, PubVorPE::tagDRECT{}), 0);

  // A copy moved and shrunk takes the original's place and size again.
  Ref<IObject> copy(static_cast<IObject*>(obj->Clone()));
  ASSERT_EQ(page->InsertChild(-1, copy.get()), 1);
  Info changed;
  CPETransInfoHelper::GetTransInfo(copy.get(), changed);
  changed.x += 0.1, changed.width *= 0.5, changed.height *= 0.5, changed.mirror = 1;
  CPETransInfoHelper::SetTransInfo(copy.get(), changed);
  // The first argument is the model and the second is changed. Besides place and size, the mirror
  // flag is taken over, so the 1 set above returns to 0.
  CPETransInfoHelper::CopyPEObjFormat(obj.get(), copy.get());
  PubVorPE::tagDRECT a, b;
  CPETransInfoHelper::CalPeObjDRect(obj.get(), a, 0);
  CPETransInfoHelper::CalPeObjDRect(copy.get(), b, 0);
  EXPECT_NEAR(a.left, b.left, 1e-9);
  EXPECT_NEAR(a.right, b.right, 1e-9);
  EXPECT_NEAR(a.top, b.top, 1e-9);
  EXPECT_NEAR(a.bottom, b.bottom, 1e-9);
  CPETransInfoHelper::GetTransInfo(copy.get(), changed);
  EXPECT_EQ(changed.mirror, 0);
}

// ---- Dropping, placing and fitting ----

Info RecordOf(IUnknown* part) {
  Info info;
  CPETransInfoHelper::GetTransInfo(part, info);
  return info;
}

// Starts from a fresh Info, so a call that gives only a size also puts the part at (0, 0) with
// angle 0.
void SetSize(IUnknown* part, double w, double h, double x = 0, double y = 0, double angle = 0) {
  Info info;
  info.width = w, info.height = h, info.x = x, info.y = y, info.angle = angle;
  CPETransInfoHelper::SetTransInfo(part, info);
}

TEST_F(TransEngineTest, DroppedObjectsTakeTheShownSizeUnderThePoint) {
  // Page p: one-size dimensions 1 × 0.5; the view is 800 × 400 at (100, 50),
  // and (700, 350) lies a quarter of the view right of and below its centre.
  PubVorPE::tagDRECT view{100, 50, 900, 450};
  // Without a size the object is shown 160 pixels long on its longer side; this one replaces that.
  // In the first case 160 of 800 pixels is 0.2 of the page, and 0.2 / 0.25 gives a zoom of 0.8.
  SIZE small{80, 40};
  const struct {
    double w, h;
    SIZE* size;
    double zoom;
  } cases[] = {
      {0.25, 0.125, nullptr, 160.0 / 800 / 0.25},  // wider: by the width
      {0.25, 0.5, nullptr, 160 * 0.5 / 400 / 0.5},  // taller: by the height
      {0.25, 0.125, &small, 80.0 / 800 / 0.25},     // a shown size given
  };
  for (const auto& c : cases) {
    // Every case starts from its own size, since the call before has already zoomed the object.
    SetSize(object_, c.w, c.h, 0.7, 0.9, 0);
    tagDPOINT point{700, 350};
    ASSERT_EQ(CPETransInfoHelper::MoveObj2Pt(page_.get(), object_, point, view, c.size), 1);
    const Info after = RecordOf(object_);
    EXPECT_NEAR(after.width, c.w * c.zoom, 1e-12) << c.w << " x " << c.h;
    EXPECT_NEAR(after.height, c.h * c.zoom, 1e-12);
    EXPECT_NEAR(after.x, 0.25, 1e-12);
    EXPECT_NEAR(after.y, 0.125, 1e-12);
  }

  // The second form only centres.
  SetSize(object_, 0.25, 0.125, 0.7, 0.9, 0);
  tagDPOINT centre{500, 250}, second{1, 1};
  // The centre of the view is the page's origin, so the object lands at (0, 0) with its width
  // unchanged.
  ASSERT_EQ(CPETransInfoHelper::MoveObj2Pt(page_.get(), object_, centre, view, second, nullptr), 1);
  Info after = RecordOf(object_);
  EXPECT_NEAR(after.width, 0.25, 1e-12);
  EXPECT_NEAR(after.x, 0, 1e-12);
  EXPECT_NEAR(after.y, 0, 1e-12);

  tagDPOINT point{700, 350};
  // Left equals right, so the view has no width to scale by; the call refuses with 0 and leaves
  // the object as it was.
  PubVorPE::tagDRECT empty{100, 50, 100, 450};
  EXPECT_EQ(CPETransInfoHelper::MoveObj2Pt(page_.get(), object_, point, empty), 0);
  EXPECT_EQ(CPETransInfoHelper::MoveObj2Pt(nullptr, object_, point, view), 0);
  EXPECT_EQ(CPETransInfoHelper::MoveObj2Pt(page_.get(), nullptr, point, view, second, nullptr), 0);
  after = RecordOf(object_);
  EXPECT_NEAR(after.width, 0.25, 1e-12);
}

// The objects tiled and plain differ only in the kept attribute of the mask, and the tests expect
// the new size in a different place for each. The odd offsets and angles on pic and t are there to
// be overwritten or ignored.
const char* kPictures = R"(<vortalpe version="1">
  <page id="p" width="2000" height="1000" rect="0,0,2000,1000" scal="2">
    <object id="tiled"><t w="0.5" h="0.25"/><layer kind="200" kept="48:1;" s2="100,50"/>
      <mask kind="400" kept="39:1;"/></object>
    <object id="plain"><t w="0.5" h="0.25"/><layer kind="200" kept="48:1;" s2="100,50"/><mask kind="400"/></object>
    <object id="pic"><t x="0.1" y="0.2" w="0.25" h="0.125" a="0.3"/><layer kind="200"><t x="3" w="40" h="30"/></layer>
      <mask kind="400"><t x="2" w="40" h="30" a="0.2"/></mask></object>
    <object id="t"><t w="0.1" h="0.1"/><layer kind="201"><t w="300" h="100" a="0.5"/><text>X</text></layer></object>
  </page></vortalpe>)";

class PlacingTest : public TransEngineTest {
 protected:
  // Points page_ at the second project, while object_ still belongs to the one the base fixture
  // opened. Tests here therefore look their objects up with Find.
  void SetUp() override {
    TransEngineTest::SetUp();
    pictures_ = OpenXml(kPictures, "pictures.prj");
    ASSERT_NE(pictures_, nullptr);
    page_.reset(pictures_->GetPage(0));
  }
  IObject* Find(const char* id) { return PH::FindObjByID(page_.get(), id); }
  Ref<IProject> pictures_;
};

TEST_F(PlacingTest, DroppedTiledLayersZoomTheirPictureSize) {
  // Both objects show 0.5 × 0.25 of the page: a zoom of 160 / 800 / 0.5.
  PubVorPE::tagDRECT view{0, 0, 800, 400};
  tagDPOINT point{400, 200};
  for (const char* id : {"tiled", "plain"}) {
    IObject* object = Find(id);
    ASSERT_EQ(CPETransInfoHelper::MoveObj2Pt(page_.get(), object, point, view), 1);
    Ref<PubVorPE::ILayer> layer(object->GetLayer());
    int32_t first = 0, second = 0;
    // The zoom of 0.4 goes into the layer's picture size, 100 × 50 to 40 × 20, and the object's
    // own record keeps its 0.5.
    layer->GetSize2(&first, &second);
    EXPECT_EQ(first, 40) << id;
    EXPECT_EQ(second, 20) << id;
    EXPECT_NEAR(RecordOf(object).width, 0.5, 1e-12) << id;
  }
  // The mask has to follow the layer: with the kept attribute through its own picture size,
  // without it through its record.
  Ref<PubVorPE::IMask> kept(Find("tiled")->GetMask());
  int32_t first = 0, second = 0;
  kept->GetSize2(&first, &second);
  EXPECT_EQ(first, 40);
  EXPECT_EQ(second, 20);
  Ref<PubVorPE::IMask> plain(Find("plain")->GetMask());
  EXPECT_NEAR(RecordOf(plain.get()).width, 40, 1e-12);
  EXPECT_NEAR(RecordOf(plain.get()).height, 20, 1e-12);
}

TEST_F(PlacingTest, ImageInPageTakesTheRectangleOnItsMask) {
  IObject* pic = Find("pic");
  ASSERT_EQ(CPETransInfoHelper::SetImgObjRectInOPage(pic, PubVorPE::tagDRECT{100, 50, 300, 150}), 1);
  Ref<PubVorPE::IMask> mask(pic->GetMask());
  const Info m = RecordOf(mask.get());
  // Here the mask takes the full rectangle in paper units, and its old offset and angle are
  // replaced.
  EXPECT_NEAR(m.width, 200, 1e-9);
  EXPECT_NEAR(m.height, 100, 1e-9);
  EXPECT_NEAR(m.x, 200, 1e-9);
  EXPECT_NEAR(m.y, 100, 1e-9);
  EXPECT_NEAR(m.angle, 0, 1e-12);
  // The object: a translation by half the paper.
  const Info own = RecordOf(pic);
  EXPECT_NEAR(own.x, 1000, 1e-9);
  EXPECT_NEAR(own.y, 500, 1e-9);
  EXPECT_NEAR(own.width, 1, 1e-12);
  EXPECT_NEAR(own.height, 1, 1e-12);
  EXPECT_NEAR(own.angle, 0, 1e-12);

  EXPECT_EQ(CPETransInfoHelper::SetImgObjRectInOPage(nullptr, PubVorPE::tagDRECT{}), 0);
  // A clone that was never inserted has no page to take the paper from, so the call returns 0 and
  // must not touch the record.
  Ref<IObject> loose(static_cast<IObject*>(pic->Clone()));
  SetSize(loose.get(), 0.5, 0.5);
  EXPECT_EQ(CPETransInfoHelper::SetImgObjRectInOPage(loose.get(), PubVorPE::tagDRECT{0, 0, 10, 10}), 0);
  EXPECT_NEAR(RecordOf(loose.get()).width, 0.5, 1e-12);
}

TEST_F(PlacingTest, CellsKeepTheMaskPictureAspect) {
  IObject* pic = Find("pic");
  Ref<PubVorPE::IMask> mask(pic->GetMask());
  SetSize(pic, 0.25, 0.125);
  SetSize(mask.get(), 1, 1, 0.3, 0.1, 0.2);
  // A 400 × 300 cell at (200, 100) of a page one-sized by its width, 2000.
  const PubVorPE::tagDRECT cell{200, 100, 600, 400};
  // The mask keeps its width of 1 and takes the cell's shape, 300 / 400 = 0.75, while its offset
  // and angle are cleared.
  CPETransInfoHelper::SetCellRectKeepMask(pic, cell);
  Info m = RecordOf(mask.get());
  EXPECT_NEAR(m.width, 1, 1e-12);
  EXPECT_NEAR(m.height, 0.75, 1e-12);
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.angle, 0);
  PubVorPE::tagDRECT placed;
  ASSERT_EQ(CPETransInfoHelper::CalPeObjDRectInPage(pic, placed, 0), 1);
  EXPECT_NEAR(placed.left, 200, 1e-9);
  EXPECT_NEAR(placed.top, 100, 1e-9);
  EXPECT_NEAR(placed.right, 600, 1e-9);
  // The object comes out 0.2 × 0.1 in one-size units. With the mask 0.75 high that is 0.075 × 2000
  // = 150 paper units, which puts the bottom at 250.
  EXPECT_NEAR(placed.bottom, 100 + 400 * 0.75 * 0.5, 1e-9);

  // With a readable mask picture its width is the base: 40 wide on a mask
  // record 1 wide makes the mask 40 × 30 for this cell.
  const auto ppm = File("m.ppm");
  imagetest::WriteQuadrantPpm(ppm, 40, 30, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
  const auto jpeg = File("m.jpg");
  ASSERT_TRUE(imagetest::Cjpeg(ppm, jpeg));
  ASSERT_NE(PH::SetPEObjMaskFileName(mask.get(), jpeg.wstring().c_str(), 0), 0);
  // The earlier call left a height of 0.75, so the record is reset before the picture's width is
  // used: 40 × 0.75 = 30.
  SetSize(mask.get(), 1, 1);
  CPETransInfoHelper::SetCellRectKeepMask(pic, cell);
  m = RecordOf(mask.get());
  EXPECT_NEAR(m.width, 1, 1e-12);
  EXPECT_NEAR(m.height, 30, 1e-9);
  ASSERT_EQ(CPETransInfoHelper::CalPeObjDRectInPage(pic, placed, 0), 1);
  EXPECT_NEAR(placed.left, 200, 1e-9);
  EXPECT_NEAR(placed.right, 600, 1e-9);

  // A cell without width gives the object a size of 0 in both directions.
  CPETransInfoHelper::SetCellRectKeepMask(pic, PubVorPE::tagDRECT{200, 100, 200, 400});
  EXPECT_EQ(RecordOf(pic).width, 0);
  EXPECT_EQ(RecordOf(pic).height, 0);
  CPETransInfoHelper::SetCellRectKeepMask(nullptr, cell);
}

// The page is 1 wide around 0, so its halves are centred at -0.25 and 0.25: side 1 is the left,
// side 2 the right. Another value such as 7 acts like 0, the whole page.
TEST_F(PlacingTest, FittingOutCoversThePageOrAHalf) {
  // Without a tiled layer the mask takes the paper (or half its width) and
  // the object one paper unit a unit.
  const struct {
    unsigned long side;
    double maskWidth, x;
  } cases[] = {{0, 2000, 0}, {1, 1000, -0.25}, {2, 1000, 0.25}, {7, 2000, 0}};
  for (const auto& c : cases) {
    IObject* pic = Find("pic");
    SetSize(pic, 0.25, 0.125, 0.1, 0.2, 0.3);
    ASSERT_EQ(CPETransInfoHelper::FitoutObjInPage(pic, c.side), 1);
    const Info own = RecordOf(pic);
    EXPECT_NEAR(own.width, 1.0 / 2000, 1e-15) << c.side;
    EXPECT_NEAR(own.height, 1.0 / 2000, 1e-15);
    EXPECT_NEAR(own.x, c.x, 1e-12);
    EXPECT_EQ(own.y, 0);
    EXPECT_EQ(own.angle, 0);
    Ref<PubVorPE::IMask> mask(pic->GetMask());
    const Info m = RecordOf(mask.get());
    EXPECT_NEAR(m.width, c.maskWidth, 1e-9) << c.side;
    EXPECT_NEAR(m.height, 1000, 1e-9);
    EXPECT_EQ(m.x, 0);
    EXPECT_EQ(m.angle, 0);
    PubVorPE::tagDRECT covered;
    ASSERT_EQ(CPETransInfoHelper::CalPeObjDRectInPage(pic, covered, 0), 1);
    EXPECT_NEAR(covered.right - covered.left, c.maskWidth, 1e-9);
  }

  // A tiled layer: the picture size counts the sheets that cover the paper
  // with a unit to spare, (2002 / 1000, 1002 / 500) rounded up, the first
  // halved for a half page.
  IObject* tiled = Find("tiled");
  ASSERT_EQ(CPETransInfoHelper::FitoutObjInPage(tiled, 1), 1);
  Ref<PubVorPE::ILayer> layer(tiled->GetLayer());
  int32_t first = 0, second = 0;
  layer->GetSize2(&first, &second);
  // A sheet is 0.5 × 2000 = 1000 wide. 2002 / 1000 rounds up to 3, and halving that as an integer
  // gives 1; halving first and rounding afterwards would give 2. The height is not halved: 1002 /
  // 500 rounds up to 3.
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 3);
  Ref<PubVorPE::IMask> kept(tiled->GetMask());
  kept->GetSize2(&first, &second);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 3);
  EXPECT_NEAR(RecordOf(tiled).x, -0.25, 1e-12);
  EXPECT_NEAR(RecordOf(tiled).width, 0.5, 1e-12);
  IObject* plain = Find("plain");
  ASSERT_EQ(CPETransInfoHelper::FitoutObjInPage(plain, 0), 1);
  Ref<PubVorPE::IMask> mask(plain->GetMask());
  // Without the kept attribute the mask record takes the sheet counts unrounded, 2002 / 1000 and
  // 1002 / 500.
  EXPECT_NEAR(RecordOf(mask.get()).width, 2.002, 1e-12);
  EXPECT_NEAR(RecordOf(mask.get()).height, 2.004, 1e-12);
  EXPECT_EQ(RecordOf(plain).x, 0);

  EXPECT_EQ(CPETransInfoHelper::FitoutObjInPage(nullptr, 0), 0);
  Ref<IObject> loose(static_cast<IObject*>(Find("pic")->Clone()));
  SetSize(loose.get(), 0.5, 0.5, 0.1);
  EXPECT_EQ(CPETransInfoHelper::FitoutObjInPage(loose.get(), 0), 0);
  EXPECT_NEAR(RecordOf(loose.get()).x, 0.1, 1e-12);
}

TEST_F(PlacingTest, TextEditingRectangleLeavesTheRotationOut) {
  IObject* t = Find("t");
  // The layer, 300 × 100 turned by 0.5, shown upright and inflated by 5.
  RECT rect;
  CPETransInfoHelper::GetTextEditingRectNoRotate(t, rect, 0);
  EXPECT_EQ(rect.left, -155);
  EXPECT_EQ(rect.top, -55);
  EXPECT_EQ(rect.right, 155);
  EXPECT_EQ(rect.bottom, 55);
  // Asked with the text but without a fixed box: 5 more on every side.
  CPETransInfoHelper::GetTextEditingRectNoRotate(t, rect, 1);
  EXPECT_EQ(rect.left, -160);
  EXPECT_EQ(rect.bottom, 60);

  // QueryInterface hands out a counted reference under COM rules, hence the Ref around it.
  PubVorPE::IText* raw = nullptr;
  ASSERT_EQ(t->QueryInterface(PubVorPE::IID_IText, reinterpret_cast<void**>(&raw)), S_OK);
  Ref<PubVorPE::IText> text(raw);
  text->SetOwnSizeSet(1);
  const struct {
    int32_t w, h;
    RECT expected;
  } cases[] = {
      // The box, inflated by 5 and 2, then by 5.
      {201, 100, RECT{-110, -57, 110, 57}},
      // An open width follows the layer, which the box then sets to 0 wide.
      {0, 100, RECT{-10, -57, 10, 57}},
      // An open height keeps the layer's: 100.
      {200, 5000, RECT{-110, -57, 110, 57}},
  };
  // Set once before the loop: each case must leave this angle as it found it, although the
  // rectangle is worked out without it.
  SetSize(t, 0.1, 0.1, 0, 0, 0.7);
  for (const auto& c : cases) {
    text->SetOwnWidth(c.w);
    text->SetOwnHeight(c.h);
    CPETransInfoHelper::GetTextEditingRectNoRotate(t, rect, 1);
    EXPECT_EQ(rect.left, c.expected.left) << c.w << " x " << c.h;
    EXPECT_EQ(rect.top, c.expected.top);
    EXPECT_EQ(rect.right, c.expected.right);
    EXPECT_EQ(rect.bottom, c.expected.bottom);
    EXPECT_NEAR(RecordOf(t).angle, 0.7, 1e-12);
  }

  // Not a text: untouched.
  RECT untouched{1, 2, 3, 4};
  CPETransInfoHelper::GetTextEditingRectNoRotate(Find("pic"), untouched, 1);
  CPETransInfoHelper::GetTextEditingRectNoRotate(nullptr, untouched, 1);
  EXPECT_EQ(untouched.left, 1);
  EXPECT_EQ(untouched.bottom, 4);
}

}  // namespace
