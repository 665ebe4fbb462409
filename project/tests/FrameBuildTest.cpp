// Frames made from old frames, from paper, and a frame's extra size.
#include <gtest/gtest.h>

#include <string>

#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PrjFactory.h"
#include "project/PzPrjFrameObj.h"
#include "project/PzPrjHelpers.h"
#include "tests/EngineFixture.h"
#include "tests/ImageFixtures.h"
#include "testing/ContentDouble.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace frame_build_test {
namespace {

using PubVorPE::IMask;
using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IProject;
using PubVorPE::tagTransInfo;
using pz4prj::testing::FrameworkTest;
using pz4prj::testing::Ref;

// The first page holds the frames and the paper, the second a single frame to be measured. The
// masks of frOld and frNew differ in shape, 300 by 150 against 100 by 100, so a copied opening
// shows. frPicture keeps its picture in a child, and plain has a layer but no mask.
const char* kFrames = R"(<vortalpe version="1">
  <page id="p" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="frOld" flag="1"><t x="0.1" y="0.2" w="0.3" h="0.2" sw="1,1,0,0"/><layer kind="200"/><mask kind="400"><t w="300" h="150"/></mask></object>
    <object id="frNew" flag="1"><t w="0.5" h="0.5"/><layer kind="200"/><mask kind="400"><t w="100" h="100"/></mask></object>
    <object id="frPicture" flag="1"><mask kind="400"/><object id="image" flag="1"><layer kind="200"/><mask kind="400"/></object></object>
    <object id="paper" flag="1"><layer kind="200" file="/papers/linen.png"/></object>
    <object id="plain" flag="1"><layer kind="200"/></object>
  </page>
  <page id="content" width="1000" height="1000" rect="0,0,1000,1000">
    <object id="frDeco" flag="1"><t w="1" h="1"/><layer kind="200"/><mask kind="400"><t w="1" h="1"/></mask>
      <object id="image" flag="1"><t w="0.8" h="0.6"/><layer kind="200"/><mask kind="400"><t w="1" h="1"/></mask></object>
    </object>
  </page>
</vortalpe>)";

// Each test opens its own project, so a picture set on a frame in one test is absent in the next.
class FrameBuildTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    Pz4DllSetExeRootPath(root().wstring().c_str());
    std::filesystem::copy_file(pz4prj::testing::Seed("Material.tlb"), File("PETemplate/Material.tlb"));
    project_ = OpenXml(kFrames);
    // A fatal failure here keeps the test body from running, so the tests can use project_ and
    // page_ unchecked.
    ASSERT_NE(project_, nullptr);
    page_.reset(project_->GetPage(0));
  }
  // Returns an owned wrapper. An unknown id is recorded as a failure but does not stop the
  // function, because ASSERT cannot be used where a value is returned. The 0 leaves out the parent
  // test, so the wrapper is chosen for the named object itself.
  Ref<IPzPrjObjBase> Wrap(const char* id) {
    IObject* object = PH::FindSubObjInElementByID(page_.get(), id);
    EXPECT_NE(object, nullptr) << id;
    return Ref<IPzPrjObjBase>(CreatePz4PrjObj(object, 0));
  }
  static tagTransInfo Record(IUnknown* part) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(part, info);
    return info;
  }
  // Each call overwrites the same pic.ppm, so only the JPEG lasts. The path is returned even if
  // the conversion failed.
  std::filesystem::path Jpeg(const char* name, int width, int height) {
    const std::filesystem::path ppm = File("pic.ppm");
    imagetest::WriteQuadrantPpm(ppm, width, height, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255});
    const std::filesystem::path jpeg = File(name);
    EXPECT_TRUE(imagetest::Cjpeg(ppm, jpeg));
    return jpeg;
  }

  Ref<IProject> project_;
  Ref<IPage> page_;
};

TEST_F(FrameBuildTest, NewFrameTakesTheOldFramesPictureOpeningAndPlace) {
  Ref<IPzPrjObjBase> oldFrame = Wrap("frOld");
  Ref<IPzPrjObjBase> newFrame = Wrap("frNew");
  ASSERT_EQ(oldFrame->GetObjKind(), kPrjObjFrame);
  const std::filesystem::path photo = Jpeg("photos/a.jpg", 40, 20);
  // Must come before the build, since the picture is one of the things the new frame takes over.
  oldFrame->SetLayerFileName(photo.wstring().c_str());

  EXPECT_EQ(PZPRJ::InitNewFrObjFromOld(newFrame.get(), oldFrame.get()), 1);
  std::wstring name;
  newFrame->GetLayerFileName(name);
  EXPECT_EQ(name, photo.wstring());
  // static_cast checks nothing at run time; the kind assertion above is what backs the cast of
  // oldFrame.
  auto* made = static_cast<IPzPrjFrameObj*>(newFrame.get());
  auto* old = static_cast<IPzPrjFrameObj*>(oldFrame.get());
  EXPECT_NEAR(made->GetOpeningRatio(), old->GetOpeningRatio(), 1e-9);
  const tagTransInfo a = Record(newFrame->GetBasePeObj()), b = Record(oldFrame->GetBasePeObj());
  // frNew has no x or y in the XML, so 0.1 and 0.2 can only have come from frOld.
  EXPECT_NEAR(a.x, b.x, 1e-9);
  EXPECT_NEAR(a.y, b.y, 1e-9);
  // The old frame's switches (5 and 14 on, 20 off) came along.
  EXPECT_EQ(newFrame->GetTransFlag5(), 1);
  EXPECT_EQ(newFrame->GetTransFlag14(), 1);
  EXPECT_EQ(newFrame->GetTransFlag20(), 0);

  Ref<IPzPrjObjBase> plain = Wrap("plain");
  // Both refusals answer 0: a target that has no mask, and a missing old frame.
  EXPECT_EQ(PZPRJ::InitNewFrObjFromOld(plain.get(), oldFrame.get()), 0);
  EXPECT_EQ(PZPRJ::InitNewFrObjFromOld(newFrame.get(), nullptr), 0);
}

TEST_F(FrameBuildTest, PaperFrameComesFromTheSeedDressedWithThePaper) {
  Ref<IPzPrjObjBase> frame = Wrap("frNew");
  Ref<IPzPrjObjBase> paper = Wrap("paper");
  const std::filesystem::path photo = Jpeg("photos/b.jpg", 30, 30);
  frame->SetLayerFileName(photo.wstring().c_str());
  paper->SetPropString(L"papermark", L"linen");

  // The build returns a new engine object owned by the caller; frNew only supplies the picture and
  // the opening.
  Ref<IObject> made(PZPRJ::InitNewFrObjFromPaper(frame.get(), paper.get()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(pz4prj::IdOf(made.get()), "fr");
  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(made.get(), 1));
  std::wstring value;
  EXPECT_EQ(std::wstring(wrapper->GetPropString(value, L"BasicFrameInfo", L"")),
            L"000000000000000000000000#00000000105051496#ff000000");
  // The paper's data and picture dress the frame.
  EXPECT_EQ(std::wstring(wrapper->GetPropString(value, L"papermark", L"")), L"linen");
  std::wstring name;
  // Read from the engine object itself, because the wrapper's file name would be that of the
  // picture in the frame, not of the paper around it.
  PH::GetPeLayerFileName(made.get(), name);
  EXPECT_EQ(name, L"/papers/linen.png");
  EXPECT_NEAR(static_cast<IPzPrjFrameObj*>(wrapper.get())->GetOpeningRatio(),
              static_cast<IPzPrjFrameObj*>(frame.get())->GetOpeningRatio(), 1e-9);

  // A frame with a picture of its own, or no paper: none.
  Ref<IPzPrjObjBase> withPicture = Wrap("frPicture");
  EXPECT_EQ(PZPRJ::InitNewFrObjFromPaper(withPicture.get(), paper.get()), nullptr);
  EXPECT_EQ(PZPRJ::InitNewFrObjFromPaper(frame.get(), nullptr), nullptr);
  // No picture the seed frame can show: none.
  Ref<IPzPrjObjBase> empty = Wrap("frOld");
  // frOld has a layer here but no file was ever set on it, so there is nothing to carry into the
  // seed frame.
  EXPECT_EQ(PZPRJ::InitNewFrObjFromPaper(empty.get(), paper.get()), nullptr);
}

TEST_F(FrameBuildTest, FrameAddsWhatItsDrawingExceedsThePicture) {
  zx::testing::ContentServiceDouble service;
  zx::testing::ServiceLocatorDouble locator;
  zx::testing::ContentItemDouble item;
  locator.service = &service;
  frameWork_.locator = &locator;
  Ref<IPage> content(project_->GetPage(1));
  // The lookup runs from the framework through locator and service to the item, which lends this
  // object. The key is the content id "deco", not the object's id.
  item.object = PH::FindSubObjInElementByID(content.get(), "frDeco");
  service.byId[L"deco"] = &item;

  // The frame spans 1 by 1 and its picture 0.8 by 0.6, leaving 0.2 and 0.4. Both pages are square,
  // so the ratio needs no correction; the absolute scale is not pinned down.
  const tagDSIZE extra = PZPRJ::CalFrameObjFrSizeInPage(L"deco", page_.get());
  EXPECT_GT(extra.cx, 0);
  EXPECT_NEAR(extra.cy / extra.cx, 2.0, 1e-6);  // 0.4 of the height against 0.2 of the width

  // An unknown id, a null page and an empty id each give a zero size rather than an error.
  const tagDSIZE none = PZPRJ::CalFrameObjFrSizeInPage(L"unknown", page_.get());
  EXPECT_EQ(none.cx, 0);
  EXPECT_EQ(none.cy, 0);
  const tagDSIZE noPage = PZPRJ::CalFrameObjFrSizeInPage(L"deco", nullptr);
  EXPECT_EQ(noPage.cx, 0);
  EXPECT_EQ(PZPRJ::CalFrameObjFrSizeInPage(L"", page_.get()).cy, 0);
}

}  // namespace
}  // namespace frame_build_test
