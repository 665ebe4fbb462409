#include "project/PETransInfoHelper.h"

#include <gtest/gtest.h>

#include <cmath>

#include "project/PeHelper.h"
#include "project/PzPrjObj.h"
#include "tests/EngineFixture.h"
#include "util/PEMatrix.h"

namespace {

using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using pz4prj::testing::EngineTest;
using pz4prj::testing::Ref;
using Info = PubVorPE::tagTransInfo;

constexpr double kPi = 3.14159265358979323846;

TEST(TransInfo2Map, FreshQuarterTurnAndMirror) {
  double m[3][3];
  Info fresh;
  CPETransInfoHelper::TransInfo2Map(fresh, m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m[r][c], r == c ? 1.0 : 0.0) << r << "," << c;

  Info turned;
  turned.angle = kPi / 2;
  CPETransInfoHelper::TransInfo2Map(turned, m);
  EXPECT_EQ(m[0][0], 0.0);
  EXPECT_EQ(m[0][1], -1.0);
  EXPECT_EQ(m[1][0], 1.0);
  EXPECT_EQ(m[1][1], 0.0);
  // A negative angle counts from a full turn.
  turned.angle = -kPi / 2;
  CPETransInfoHelper::TransInfo2Map(turned, m);
  EXPECT_EQ(m[0][1], 1.0);
  EXPECT_EQ(m[1][0], -1.0);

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

const char* kPages = R"(<vortalpe version="1">
  <page id="p" width="2000" height="1000" rect="0,0,2000,1000" scal="2">
    <object id="o"><t x="0.1" y="0.2" w="0.25" h="0.125"/><object id="kid"><t x="0.5" w="0.5" h="0.5"/></object></object>
  </page>
  <page id="q" width="2000" height="1000" rect="0,0,2000,1000" scal="0"/>
</vortalpe>)";

class TransEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    project_ = OpenXml(kPages);
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
    object_ = PH::FindObjByID(page_.get(), "o");
    ASSERT_NE(object_, nullptr);
  }
  Ref<IProject> project_;
  Ref<IPage> page_;
  IObject* object_ = nullptr;
};

TEST_F(TransEngineTest, RotationsAndOneSizes) {
  const struct {
    double angle;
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
  EXPECT_EQ(CPETransInfoHelper::GetPageOnesize(nullptr), 1);
  tagDSIZE one;
  ASSERT_EQ(CPETransInfoHelper::GetPePage1Size(page_.get(), one), 1);
  EXPECT_DOUBLE_EQ(one.cx, 1);
  EXPECT_DOUBLE_EQ(one.cy, 0.5);
}

TEST_F(TransEngineTest, ObjectChainAndMoves) {
  IObject* kid = PH::FindObjByID(page_.get(), "kid");
  double m[3][3];
  ASSERT_EQ(CPETransInfoHelper::CalPEObjTransMap(kid, m, 0), 1);
  // The kid's centre (0.5, 0) in o's space lands at 0.1 + 0.5 × 0.25.
  double x = 0, y = 0;
  PEMatrix::CalcPoint(x, y, m);
  EXPECT_NEAR(x, 0.1 + 0.125, 1e-12);
  EXPECT_NEAR(y, 0.2, 1e-12);
  EXPECT_EQ(CPETransInfoHelper::CalPEObjTransMap(nullptr, m, 1), 0);

  ASSERT_EQ(CPETransInfoHelper::OffsetPEObj(object_, tagDPOINT{200, -100}), 1);
  Info info;
  CPETransInfoHelper::GetTransInfo(object_, info);
  EXPECT_NEAR(info.x, 0.2, 1e-12);
  EXPECT_NEAR(info.y, 0.15, 1e-12);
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
  EXPECT_NEAR(value, 1 / 1.5, 1e-9);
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
  ASSERT_NE(mask->SetEdgeWidth(4), 0);
  ASSERT_EQ(CPETransInfoHelper::SetImgObjRect(obj.get(), PubVorPE::tagDRECT{100, 50, 300, 150}), 1);
  Info own, inner;
  CPETransInfoHelper::GetTransInfo(obj.get(), own);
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

}  // namespace
