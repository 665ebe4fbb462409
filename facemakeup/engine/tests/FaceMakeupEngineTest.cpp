#include <gtest/gtest.h>

#include <memory>

#include "EngineTestSupport.h"
#include "engine/FaceMakeupEngine.h"

using namespace enginetest;

namespace {

constexpr uint32_t kDefaultEffects = 0x12201;

Bgr Portrait() {
  Bgr p;
  EXPECT_TRUE(ReadPng(std::string(ENGINE_TESTDATA) + "/astronaut-face.png", &p));
  return p;
}

struct DibRef {
  explicit DibRef(IPzDib* d) : dib(d) {}
  ~DibRef() {
    if (dib) dib->Release();
  }
  IPzDib* dib;
};

// The render crop of a face, as the engine widens it.
LiRect RenderCrop(const RECT& f, int32_t width, int32_t height) {
  const int32_t d = (f.right - f.left) / 2;
  LiRect c{std::max(f.left - d, 0), std::max(f.top - d, 0), std::min(f.right + d, width), std::min(f.bottom + d, height)};
  const int32_t cw = c.right - c.left;
  c.right = c.left + 4 * ((cw + 3) / 4);
  if (c.right > width) c.right -= 4;
  return c;
}

TEST(EffectSettings, DefaultsAndStore) {
  EXPECT_EQ(DefaultLevel(0x40, 0), 0);
  EXPECT_EQ(DefaultLevel(0x1, 1), 0);
  EXPECT_EQ(DefaultLevel(0x800, 0), 50);
  EXPECT_EQ(DefaultLevel(0x3, 0), 0);
  EXPECT_EQ(DefaultSecondValue(0x200, 0), 50);
  EXPECT_EQ(DefaultSecondValue(0x200, 1), 0);
  CFaceEffectSettings s;
  s.SetColour(0x4, 0, static_cast<int32_t>(0xAB123456u));
  EXPECT_EQ(s.GetColour(0x4, 0), 0x123456);
  EXPECT_EQ(static_cast<uint32_t>(s.GetColourWord(0x4, 0)), 0xAB123456u);
  s.SetLevel(0x1, 0, 10);
  s.SetLevel(0x1, 0, 20);
  EXPECT_EQ(s.GetLevel(0x1, 0), 20);
  EXPECT_EQ(s.GetLevel(0x1, 1), 0);
  s.followsAll = 0;
  s.Clear();
  EXPECT_EQ(s.GetLevel(0x1, 0), 0);
  EXPECT_EQ(s.GetColourWord(0x4, 0), -1);
  EXPECT_EQ(s.followsAll, 0);
}

TEST(FaceMakeupEngine, CropWidthsAreMultiplesOfFour) {
  IPzDib* pic = CPz4ImgFunc::CreatePzDib(10, 20, 24);
  DibRef ref(pic);
  struct Case {
    LiRect face;
    int32_t left, right;
    bool ok;
  } cases[] = {
      {{2, 2, 5, 8}, 1, 9, true},     // 5 wide -> 8
      {{0, 0, 4, 8}, 0, 8, true},     // clamped at the left edge, 6 wide -> 8
      {{6, 2, 9, 8}, 5, 9, true},     // 8 would pass the right edge -> 4
      {{3, 3, 5, 5}, 0, 0, false},    // 4 or less in a direction
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer;
    int32_t stride = 0;
    LiRect face = c.face, crop{};
    ASSERT_EQ(CFaceMakeupEngine::CropFace(pic, buffer, stride, face, crop), c.ok ? 1 : 0);
    if (!c.ok) continue;
    EXPECT_EQ(crop.left, c.left);
    EXPECT_EQ(crop.right, c.right);
    EXPECT_EQ(face.left, c.face.left - crop.left);
    EXPECT_EQ(stride, 3 * (c.right - c.left));
  }
}

TEST(FaceMakeupEngine, LandmarkSearchRefusesEmptyCropsWithoutDividing) {
  std::vector<uint8_t> rows(30 * 30 * 3, 128);
  fcx_point out[95] = {};
  const LiRect empty{5, 5, 5, 20};
  EXPECT_EQ(CFaceMakeupEngine::SearchLandmarks(rows.data(), 30, 30, 90, &empty, out, 95), 0);
  const LiRect offPicture{40, 40, 60, 60};
  EXPECT_EQ(CFaceMakeupEngine::SearchLandmarks(rows.data(), 30, 30, 90, &offPicture, out, 95), 0);
}

TEST(FaceMakeupEngine, PictureWithoutFacesIgnoresRequests) {
  Bgr grey{64, 48, std::vector<uint8_t>(64 * 48 * 3, 128)};
  RecordingOwner owner;
  CFaceMakeupEngine engine(&owner);
  DibRef dib(ToDib(grey));
  engine.SetPicture(dib.dib);
  EXPECT_EQ(engine.GetFaceCount(), 0);
  engine.CreateFaceSettings();
  engine.Process(kDefaultEffects, 0, 0);
  engine.Process(kDefaultEffects, 0, 1);
  engine.RemoveEffect(1, 0);
  engine.SetLevel(1, 0, 10);
  engine.Undo();
  engine.WaitIdle();
  EXPECT_EQ(owner.handed(), 0);
  EXPECT_EQ(engine.GetLevel(1, 0), 0);
  EXPECT_EQ(engine.GetColour(4, 0), -1);
}

class PortraitEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    portrait_ = Portrait();
    dib_ = ToDib(portrait_);
  }
  void TearDown() override { dib_->Release(); }

  // A synchronous default render of the portrait.
  Bgr RenderSync() {
    RecordingOwner owner;
    CFaceMakeupEngine engine(&owner);
    engine.SetPicture(dib_);
    StoreDefaults(engine);
    engine.Process(kDefaultEffects, 0, 0);
    EXPECT_EQ(owner.handed(), 1);
    return owner.last();
  }

  Bgr portrait_;
  IPzDib* dib_ = nullptr;
};

TEST_F(PortraitEngine, DefaultRenderChangesOnlyTheFaceCrop) {
  RecordingOwner owner;
  CFaceMakeupEngine engine(&owner);
  engine.SetPicture(dib_);
  ASSERT_EQ(engine.GetFaceCount(), 1);
  RECT face{};
  engine.GetFaceRect(&face, 0);
  StoreDefaults(engine);
  engine.Process(kDefaultEffects, 0, 0);
  ASSERT_EQ(owner.handed(), 1);
  EXPECT_EQ(owner.waits_, 1);
  const Bgr out = owner.last();
  ASSERT_EQ(out.px.size(), portrait_.px.size());
  const LiRect crop = RenderCrop(face, portrait_.width, portrait_.height);
  size_t changed = 0;
  for (int32_t y = 0; y < out.height; ++y)
    for (int32_t x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const size_t i = (static_cast<size_t>(y) * out.width + x) * 3 + c;
        const bool inside = x >= crop.left && x < crop.right && y >= crop.top && y < crop.bottom;
        if (!inside) ASSERT_EQ(out.px[i], portrait_.px[i]) << x << "," << y;
        else changed += out.px[i] != portrait_.px[i];
      }
  EXPECT_GT(changed, 1000u);
  EXPECT_EQ(engine.GetFaceEffects(0).low, kDefaultEffects);

  // Undo shows the untouched picture, Redo the result again.
  engine.Undo();
  EXPECT_EQ(owner.last().px, portrait_.px);
  engine.Redo();
  EXPECT_EQ(owner.last().px, out.px);
}

TEST_F(PortraitEngine, AsynchronousRequestsEndInTheSynchronousPicture) {
  const Bgr expected = RenderSync();
  RecordingOwner owner;
  CFaceMakeupEngine engine(&owner);
  engine.SetPicture(dib_);
  StoreDefaults(engine);
  engine.Process(kDefaultEffects, 0, 1);
  // Requests while the worker runs: recorded, never waited for.
  for (int i = 0; i < 5; ++i) {
    engine.SetLevel(kEffectSmooth, 0, 10 + i);
    engine.Process(kDefaultEffects, 0, 1);
  }
  engine.SetLevel(kEffectSmooth, 0, DefaultLevel(kEffectSmooth, 0));
  engine.Process(kDefaultEffects, 0, 0);
  engine.WaitIdle();
  ASSERT_GE(owner.handed(), 1);
  EXPECT_EQ(owner.last().px, expected.px);
}

TEST_F(PortraitEngine, NewPictureOrDestructionStopsTheWorker) {
  RecordingOwner owner;
  {
    CFaceMakeupEngine engine(&owner);
    engine.SetPicture(dib_);
    StoreDefaults(engine);
    engine.Process(kDefaultEffects, 0, 1);
    engine.SetPicture(dib_);
    EXPECT_EQ(engine.GetFaceCount(), 1);
    EXPECT_EQ(engine.GetFaceEffects(0).low, 0u);
    StoreDefaults(engine);
    engine.Process(kDefaultEffects, 0, 1);
  }
  SUCCEED();
}

// No colour chosen keeps the lipstick's own colour; black is a colour like any other.
TEST_F(PortraitEngine, UnchosenColourIsNotBlack) {
  auto render = [&](bool black) {
    RecordingOwner owner;
    CFaceMakeupEngine engine(&owner);
    engine.SetPicture(dib_);
    StoreDefaults(engine);
    if (black) engine.SetColour(kEffectLipColour, 0, 0);
    engine.Process(kEffectLipColour, 0, 0);
    return owner.last();
  };
  const Bgr unchosen = render(false);
  const Bgr black = render(true);
  EXPECT_NE(unchosen.px, portrait_.px);
  EXPECT_NE(unchosen.px, black.px);
}

TEST_F(PortraitEngine, ApplyToAllKeepsValuesSetForOneFace) {
  RecordingOwner owner;
  CFaceMakeupEngine engine(&owner);
  engine.SetPicture(dib_);
  engine.CreateFaceSettings();
  engine.m_applyToAll = 0;
  engine.SetLevel(kEffectSmooth, 0, 77);
  engine.m_applyToAll = 1;
  engine.SetLevel(kEffectSmooth, 0, 20);
  engine.SetColour(kEffectLipColour, 0, 0x0000FF);
  EXPECT_EQ(engine.GetLevel(kEffectSmooth, 0), 77);
  EXPECT_EQ(engine.GetColour(kEffectLipColour, 0), -1);
  EXPECT_EQ(engine.GetColour(kEffectEyeShadow, 0), -1);
}

}  // namespace
