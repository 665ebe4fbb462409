/*
 * Checks how a frame object picks its picture and its drawing among its children, and how it
 * reshapes, fits, turns and marks them. Each test wraps one frame from a small inline project,
 * calls the wrapper, then reads the engine's transform records or the stored properties to see
 * what really changed. A frame's mask is its opening, and its picture may be a child or the frame
 * itself, so many checks look at both objects. Tests that need a host put doubles into the shared
 * framework object before they set a picture.
 */
#include "project/PzPrjFrameObj.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "frame/FrameObj.h"
#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "testing/ContentDouble.h"
#include "util/PzPath.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace frame_obj_test {
namespace {

using PubVorPE::IMask;
using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using PubVorPE::tagTransInfo;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// Frames with the child sets that decide which object is the picture.
const char* kObjFrames = R"(<vortalpe version="1">
  <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="frBoth" flag="1"><mask kind="400"/><object id="bleedfr"/><object id="image" flag="1"><layer kind="200"/></object></object>
    <object id="frBleed" flag="1"><layer kind="200"/><object id="bleedfr"/></object>
    <object id="frInner" flag="1"><mask kind="400"/><object id="innerfr"><layer kind="200"/></object></object>
    <object id="frPlain" flag="1"><layer kind="200"/><object id="other"><layer kind="200"/></object></object>
    <object id="frSquare" flag="1"><layer kind="200"><t w="100" h="100"/></layer><mask kind="400"><t w="100" h="100"/></mask></object>
    <object id="frGap" flag="1"><mask kind="400"><t w="100" h="100"/></mask>
      <object id="image" flag="1"><t w="1" h="1"/><layer kind="200"><t w="90" h="90"/></layer><mask kind="400"><t w="90" h="90"/></mask></object>
    </object>
    <object id="frTurned" flag="1"><t w="1" h="1" a="1.5777776438" /><layer kind="200"/><mask kind="400"><t w="100" h="100"/></mask></object>
  </page>
</vortalpe>)";

class FrameObjTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    project_ = OpenXml(kObjFrames);
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
  }
  // Gives a borrowed pointer that callers do not release. A wrong id is recorded as a failure and
  // null is still returned.
  IObject* Find(const char* id) {
    IObject* object = PH::FindSubObjInElementByID(page_.get(), id);
    EXPECT_NE(object, nullptr) << id;
    return object;
  }
  // Makes the frame wrapper directly instead of through CreatePz4PrjObj, which would refuse frBoth
  // because of its two children.
  Ref<IPzPrjFrameObj> Frame(const char* id) { return Ref<IPzPrjFrameObj>(NewPzPrjFrameObj(Find(id))); }
  static std::string IdOf(IObject* object) { return pz4prj::IdOf(object); }
  static tagTransInfo Record(IUnknown* part) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(part, info);
    return info;
  }
  // GetMask hands out a reference, which the Ref gives back once the record has been copied.
  static tagTransInfo MaskRecord(IObject* object) {
    Ref<IMask> mask(object->GetMask());
    return Record(mask.get());
  }
  // A JPEG of the size at the path (parents made).
  std::filesystem::path Jpeg(const std::filesystem::path& path, int width, int height) {
    std::filesystem::create_directories(path.parent_path());
    const std::filesystem::path ppm = File("pic.ppm");
    imagetest::WriteQuadrantPpm(ppm, width, height, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
    EXPECT_TRUE(imagetest::Cjpeg(ppm, path));
    return path;
  }

  Ref<IProject> project_;
  // Declared after project_, so the page is released before its project.
  Ref<IPage> page_;
};

// The table shows the order of choice. An "image" child is the picture even beside bleedfr;
// bleedfr alone is passed over, so the frame is its own picture; innerfr is taken as the drawing,
// not the picture; and a child of another name, as in frPlain, still counts as the picture.
TEST_F(FrameObjTest, PictureIsTheImageChildOrTheFrameItself) {
  const struct {
    const char* frame;
    const char* picture;  // null: the frame itself
    const char* drawing;  // null: the frame itself
  } cases[] = {
      {"frBoth", "image", nullptr},
      {"frBleed", nullptr, nullptr},
      {"frInner", nullptr, "innerfr"},
      {"frPlain", "other", nullptr},
      {"frSquare", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    Ref<IPzPrjFrameObj> frame = Frame(c.frame);
    ASSERT_NE(frame, nullptr);
    IObject* self = frame->GetBasePeObj();
    EXPECT_EQ(IdOf(frame->GetImagePeObj2()), c.picture != nullptr ? c.picture : c.frame);
    EXPECT_EQ(frame->GetImagePeObj(), frame->GetImagePeObj2());
    EXPECT_EQ(IdOf(frame->GetFramePeObj()), c.drawing != nullptr ? c.drawing : c.frame);
    EXPECT_EQ(frame->HasInnerFrame(), c.drawing != nullptr ? 1 : 0);
    if (c.picture == nullptr) {
      // Equal ids could belong to two objects, so the pointer is compared as well.
      EXPECT_EQ(frame->GetImagePeObj2(), self);
    }
    EXPECT_EQ(frame->GetObjKind(), kPrjObjFrame);
  }
}

TEST_F(FrameObjTest, DispatchMakesFramesOverTheCandidate) {
  Ref<IPzPrjObjBase> direct(CreatePz4PrjObj(Find("frSquare"), 0));
  EXPECT_EQ(direct->GetObjKind(), kPrjObjFrame);
  // The frame's only child with the parent test: a frame over the parent.
  IObject* inner = PH::FindChildObjByID(Find("frInner"), "innerfr");
  // The 1 turns on the parent test: the candidate is the inner drawing, yet the wrapper must stand
  // over frInner, since edits belong to the whole frame.
  Ref<IPzPrjObjBase> viaChild(CreatePz4PrjObj(inner, 1));
  EXPECT_EQ(viaChild->GetObjKind(), kPrjObjFrame);
  EXPECT_EQ(viaChild->GetBasePeObj(), Find("frInner"));
  // Two children: not a frame.
  Ref<IPzPrjObjBase> two(CreatePz4PrjObj(Find("frBoth"), 0));
  EXPECT_NE(two->GetObjKind(), kPrjObjFrame);
}

TEST_F(FrameObjTest, DemoPictureIsAPhotoWithoutRealImage) {
  Ref<IPzPrjFrameObj> frame = Frame("frSquare");
  // The layer of frSquare names no file. Such a picture still counts as a photo and a user image,
  // and only HasRealImage tells it apart from one with a file behind it.
  EXPECT_EQ(frame->IsDemoImage(), 1);
  EXPECT_EQ(frame->IsPhotoObj(), 1);
  EXPECT_EQ(frame->HasRealImage(), 0);
  EXPECT_EQ(frame->HasUserImage(), 1);
  EXPECT_EQ(frame->HasEditLayer(), 1);

  const std::filesystem::path photo = Jpeg(File("photos/a.jpg"), 40, 20);
  EXPECT_EQ(frame->SetLayerFileName(photo.wstring().c_str()), 1);
  EXPECT_EQ(frame->HasRealImage(), 1);
  PubVorPE::SIZE size;
  EXPECT_NE(frame->GetImageSize(&size), 0);
  EXPECT_EQ(size.cx, 40);
  EXPECT_EQ(size.cy, 20);
  std::wstring name;
  frame->GetLayerFileName(name);
  EXPECT_EQ(name, photo.wstring());
}

TEST_F(FrameObjTest, OpeningRatioReshapesTheOpening) {
  Ref<IPzPrjFrameObj> frame = Frame("frSquare");
  // A negative ratio is refused with 0, and the mask keeps its height of 100.
  EXPECT_EQ(frame->SetOpeningRatio(-1), 0);
  EXPECT_DOUBLE_EQ(MaskRecord(frame->GetBasePeObj()).height, 100);
  // The ratio is width over height and the width is kept: 100 / 2.0 gives the height of 50.
  EXPECT_EQ(frame->SetOpeningRatio(2.0), 1);
  const tagTransInfo mask = MaskRecord(frame->GetBasePeObj());
  EXPECT_DOUBLE_EQ(mask.width, 100);
  EXPECT_DOUBLE_EQ(mask.height, 50);

  // With children the ratio is the opening's (the mask's).
  Ref<IPzPrjFrameObj> gap = Frame("frGap");
  EXPECT_DOUBLE_EQ(gap->GetOpeningRatio(), 1.0);
  gap->SetOpeningRatio(0.5);
  EXPECT_NEAR(gap->GetOpeningRatio(), 0.5, 1e-9);
  // The picture inside follows (recursively reshaped).
  const tagTransInfo picture = MaskRecord(PH::FindChildObjByID(gap->GetBasePeObj(), "image"));
  // The picture's mask started at 90 by 90, a ratio of 1, so 0.5 shows that the change reached the
  // child.
  EXPECT_NEAR(picture.width / picture.height, 0.5, 1e-9);
}

TEST_F(FrameObjTest, FirstFitMeasuresTheGapAndLaterFitsKeepIt) {
  Ref<IPzPrjFrameObj> frame = Frame("frGap");
  IObject* image = PH::FindChildObjByID(frame->GetBasePeObj(), "image");
  // -8888 is the fallback passed in, so reading it back means that no gap has been stored yet.
  EXPECT_DOUBLE_EQ(frame->GetPropDouble(L"frygap", -8888), -8888);

  PubVorPE::tagDRECT rect{0, 0, 200, 200};
  // The gap is the frame's mask less the picture's, 100 - 90 = 10 each way. It is stored on the
  // frame, and the picture then gets 200 - 10 = 190.
  EXPECT_EQ(frame->FitToRect(&rect, 0, 1), 1);
  EXPECT_DOUBLE_EQ(frame->GetPropDouble(L"frxgap", -8888), 10);
  EXPECT_DOUBLE_EQ(frame->GetPropDouble(L"frygap", -8888), 10);
  EXPECT_DOUBLE_EQ(MaskRecord(frame->GetBasePeObj()).width, 200);
  EXPECT_DOUBLE_EQ(MaskRecord(image).width, 190);
  EXPECT_DOUBLE_EQ(MaskRecord(image).height, 190);

  // The picture's mask changes; the next fit keeps the stored gap.
  {
    Ref<IMask> mask(image->GetMask());
    tagTransInfo info = Record(mask.get());
    // Measuring again from this mask would give 200 - 150 = 50 and a picture of 250 in the next
    // fit. The expected 290 is 300 less the stored 10.
    info.width = info.height = 150;
    CPETransInfoHelper::SetTransInfo(mask.get(), info);
  }
  rect = {0, 0, 300, 300};
  frame->FitToRect(&rect, 0, 1);
  EXPECT_DOUBLE_EQ(frame->GetPropDouble(L"frygap", -8888), 10);
  EXPECT_DOUBLE_EQ(MaskRecord(image).width, 290);
  EXPECT_DOUBLE_EQ(MaskRecord(image).height, 290);
}

TEST_F(FrameObjTest, FitTurnsOnlyWhenTheWholeDegreesDiffer) {
  Ref<IPzPrjFrameObj> frame = Frame("frTurned");
  const double before = Record(frame->GetBasePeObj()).angle;
  // The stored angle is about 90.4 degrees, which reads as 90 in whole degrees; the test depends
  // on that difference.
  ASSERT_EQ(CPETransInfoHelper::GetObjRotate(frame->GetBasePeObj()), 90);
  PubVorPE::tagDRECT rect{0, 0, 100, 100};
  frame->FitToRect(&rect, 90, 1);
  // Asking for 90 must leave the record alone, since writing it would drop the extra 0.4 degrees.
  EXPECT_DOUBLE_EQ(Record(frame->GetBasePeObj()).angle, before);
  frame->FitToRect(&rect, 180, 1);
  EXPECT_EQ(CPETransInfoHelper::GetObjRotate(frame->GetBasePeObj()), 180);
}

TEST_F(FrameObjTest, SharedPicturesTheHostKnowsAreMarked) {
  zx::testing::ContentServiceDouble service;
  zx::testing::ServiceLocatorDouble locator;
  zx::testing::ContentItemDouble item;
  item.id = L"item-7";
  locator.service = &service;
  frameWork_.locator = &locator;

  const std::filesystem::path shared = Jpeg(
      std::filesystem::path(zx::WideToUtf8(CPzPath::GetShareImagesPath(1))) / "Shared.jpg", 30, 20);
  const std::filesystem::path outside = Jpeg(File("photos/b.jpg"), 30, 20);
  // The key is lower-cased because the lookup is, while the file name has a capital S; the path as
  // written would not be found.
  service.byPath[zx::ToLower(shared.wstring())] = &item;

  Ref<IPzPrjFrameObj> frame = Frame("frBoth");
  // frBoth keeps its picture in a child, so marks on the picture can be told from marks on the
  // frame.
  IObject* image = frame->GetImagePeObj2();
  // Wraps the picture anew for each read and without the frame logic, so the properties seen are
  // those of the picture object.
  auto nested = [&] { return Ref<IPzPrjObjBase>(CreatePz4PrjObjNoLogic(image)); };

  EXPECT_EQ(frame->SetLayerFileName(shared.wstring().c_str()), 1);
  EXPECT_EQ(nested()->GetPropInt(L"iscooperatorpic", -1), 1);
  std::wstring id;
  EXPECT_EQ(std::wstring(nested()->GetPropString(id, L"ObjCoopGUID", L"")), L"item-7");
  // The service was asked with the lower-cased path; every reference came back.
  ASSERT_EQ(service.CallsOf(7).size(), 1u);
  EXPECT_EQ(service.CallsOf(7)[0].texts, std::vector<std::wstring>{zx::ToLower(shared.wstring())});
  EXPECT_EQ(service.refs, 1);
  EXPECT_EQ(item.refs, 1);
  // The frame's own properties are not the picture's.
  EXPECT_EQ(frame->GetPropInt(L"iscooperatorpic", -1), -1);

  // A picture from outside the shared folder resets both marks. The fallback "x" shows that the id
  // is stored as empty rather than missing, and the unchanged call count shows that the service
  // was not asked again.
  EXPECT_EQ(frame->SetLayerFileName(outside.wstring().c_str()), 1);
  EXPECT_EQ(nested()->GetPropInt(L"iscooperatorpic", -1), 0);
  EXPECT_EQ(std::wstring(nested()->GetPropString(id, L"ObjCoopGUID", L"x")), L"");
  EXPECT_EQ(service.CallsOf(7).size(), 1u);
}

TEST_F(FrameObjTest, PictureSizesComeFromTheHostWhenItOffersThem) {
  zx::testing::PictureInfoDouble info;
  // Put in place before the picture is set, because setting it is what triggers the size request.
  frameWork_.pictureInfo = &info;
  const std::filesystem::path photo = Jpeg(File("photos/c.jpg"), 30, 20);
  Ref<IPzPrjFrameObj> frame = Frame("frSquare");
  frame->SetLayerFileName(photo.wstring().c_str());
  ASSERT_EQ(info.CallsOf(7).size(), 1u);
  EXPECT_EQ(info.CallsOf(7)[0].texts[0], photo.wstring());
  EXPECT_EQ(info.CallsOf(10).size(), 1u);
}

TEST_F(FrameObjTest, EditedImageStateNeedsATransformSwitch) {
  Ref<IPzPrjFrameObj> frame = Frame("frSquare");
  // This 0 is stored but hidden while no transform switch is on. It is not written again below, so
  // reading 0 after the switch is set proves that the value was kept.
  frame->SetEdImg(0);
  // Without any transform switch the state reads 1.
  if (frame->GetAnyTransFlag() == 0) {
    EXPECT_EQ(frame->GetEdImg(), 1);
  }
  CPZAutoPtr<PubVorPE::ITransform> transform;
  ASSERT_NE(QueryPEITransform(frame->GetBasePeObj(), transform), 0);
  // Switch 6 stands for any of them here; what matters is that GetAnyTransFlag becomes nonzero.
  transform->SetSwitch6(1);
  ASSERT_NE(frame->GetAnyTransFlag(), 0);
  EXPECT_EQ(frame->GetEdImg(), 0);
  frame->SetEdImg(1);
  EXPECT_EQ(frame->GetEdImg(), 1);
}

TEST_F(FrameObjTest, RawImageFrameNeedsAnUnturnedChildlessFrame) {
  Ref<IPzPrjFrameObj> square = Frame("frSquare");
  EXPECT_EQ(square->IsRawImageFrame(), 0);
  EXPECT_EQ(SetRawImageFrame(square.get()), 1);
  EXPECT_EQ(square->IsRawImageFrame(), 1);
  Ref<IPzPrjFrameObj> turned = Frame("frTurned");
  // The setter's answer is not checked here or for frBleed: the point is that IsRawImageFrame
  // looks at the angle and the children itself and answers 0 whatever was set.
  SetRawImageFrame(turned.get());
  EXPECT_EQ(turned->IsRawImageFrame(), 0);
  Ref<IPzPrjFrameObj> withChild = Frame("frBleed");
  SetRawImageFrame(withChild.get());
  EXPECT_EQ(withChild->IsRawImageFrame(), 0);
  // Not a frame of this library.
  Ref<IPzPrjObjBase> plain(CreatePz4PrjObjNoLogic(Find("frSquare")));
  // The engine object is the same frSquare that was accepted above; only the wrapper differs, so
  // the refusal depends on the wrapper's type.
  EXPECT_EQ(SetRawImageFrame(plain.get()), 0);
}

}  // namespace
}  // namespace frame_obj_test
