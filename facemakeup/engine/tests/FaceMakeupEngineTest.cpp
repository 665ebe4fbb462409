#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "../effects/Wrappers.h"
#include "EngineTestSupport.h"
#include "engine/FaceMakeupEngine.h"
#include "platform/DebugOutput.h"
#include "spotclean/SpotClean.h"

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
  const struct {
    LiRect face;
    const char* what;
  } cases[] = {
      {{5, 5, 5, 20}, "face 0 wide"},
      {{5, 5, 20, 5}, "face 0 high"},
      {{29, 5, 30, 20}, "crop 0 wide at the right edge"},
      {{5, 29, 20, 30}, "crop 0 high at the bottom edge"},
      {{40, 40, 60, 60}, "off the picture"},
  };
  for (const auto& c : cases) {
    fcx_point out[95];
    for (auto& p : out) p = fcx_point{-7, -7};
    EXPECT_EQ(CFaceMakeupEngine::SearchLandmarks(rows.data(), 30, 30, 90, &c.face, out, 95), 0) << c.what;
    for (const auto& p : out) ASSERT_TRUE(p.x == -7 && p.y == -7) << c.what;
  }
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

  // A synchronous render of the portrait with the default settings.
  Bgr RenderSync(uint32_t effects = kDefaultEffects) {
    RecordingOwner owner;
    CFaceMakeupEngine engine(&owner);
    engine.SetPicture(dib_);
    StoreDefaults(engine);
    engine.Process(effects, 0, 0);
    EXPECT_EQ(owner.handed(), 1);
    return owner.last();
  }

  // The face the engine's detector finds on the portrait and the landmarks
  // its own search places there, in picture pixels.
  void SearchPortrait(LiRect* face, fcx_point* points) {
    // The engine searches its own copy, turned top row first.
    IPzDib* topFirst = CPz4ImgFunc::CreatePzDib(portrait_.width, portrait_.height, 24);
    for (int32_t y = 0; y < portrait_.height; ++y)
      std::memcpy(topFirst->GetBits() + static_cast<size_t>(y) * topFirst->GetStride(),
                  &portrait_.px[static_cast<size_t>(y) * portrait_.width * 3], static_cast<size_t>(portrait_.width) * 3);
    LiRect* rects = nullptr;
    int32_t count = 0;
    const int32_t detected = CFaceMakeupEngine::DetectFaces(topFirst, &rects, &count);
    topFirst->Release();
    ASSERT_EQ(detected, 0);
    ASSERT_EQ(count, 1);
    *face = rects[0];
    delete[] rects;
    ASSERT_EQ(CFaceMakeupEngine::SearchLandmarks(portrait_.px.data(), portrait_.width, portrait_.height,
                                                 portrait_.width * 3, face, points, FCX_LANDMARKS),
              1);
  }

  // The portrait's skin holds no spot the spot pass finds: dark dots of 2 x 2
  // pixels at three fifths of their levels, on both cheeks between the eye's
  // outer corner or the contour and the mouth's corner, from the landmarks.
  Bgr DottedPortrait(const fcx_point* p, std::vector<fcx_point>* dots) const {
    auto mid = [&](int a, int b) { return fcx_point{(p[a].x + p[b].x) / 2, (p[a].y + p[b].y) / 2}; };
    *dots = {mid(39, 75), mid(57, 81), mid(5, 84), mid(13, 84)};
    Bgr picture = portrait_;
    for (const fcx_point& d : *dots)
      for (int32_t y = d.y; y < d.y + 2; ++y)
        for (int32_t x = d.x; x < d.x + 2; ++x)
          for (int k = 0; k < 3; ++k) {
            uint8_t& v = picture.px[(static_cast<size_t>(y) * picture.width + x) * 3 + k];
            v = static_cast<uint8_t>(v * 3 / 5);
          }
    return picture;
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
        if (!inside) {
          ASSERT_EQ(out.px[i], portrait_.px[i]) << x << "," << y;
        }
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

// An engine whose landmark search or one effect family fails on a chosen face.
class FaultyEngine : public CFaceMakeupEngine {
 public:
  using CFaceMakeupEngine::CFaceMakeupEngine;
  ~FaultyEngine() override { Reset(); }

  size_t face = 0;
  bool searchFails = false;
  uint32_t failingEffect = 0;  // 0: none

 protected:
  int32_t FindLandmarks(size_t index, fcx_point* out) override {
    if (!searchFails || index != face) return CFaceMakeupEngine::FindLandmarks(index, out);
    // A failed search may leave anything behind: none of it may be used.
    for (int32_t i = 0; i < FCX_LANDMARKS; ++i) out[i] = fcx_point{5 + i, 5};
    return 0;
  }
  int32_t ApplyEffect(size_t index, uint32_t effect, fme::FaceJob& job, bool withPoints) override {
    if (index == face && effect == failingEffect) return 9;
    return CFaceMakeupEngine::ApplyEffect(index, effect, job, withPoints);
  }
};

// Renders `effects` synchronously with the page's defaults for every face.
Bgr RenderWith(CFaceMakeupEngine& engine, RecordingOwner& owner, IPzDib* picture, uint32_t effects) {
  engine.SetPicture(picture);
  StoreDefaults(engine);
  engine.Process(effects, 0, 0);
  EXPECT_EQ(owner.handed(), 1);
  return owner.last();
}

bool SameColumns(const Bgr& a, const Bgr& b, int32_t from, int32_t to) {
  for (int32_t y = 0; y < a.height; ++y)
    if (std::memcmp(&a.px[(static_cast<size_t>(y) * a.width + from) * 3],
                    &b.px[(static_cast<size_t>(y) * b.width + from) * 3], static_cast<size_t>(to - from) * 3) != 0)
      return false;
  return true;
}

// Without landmarks a face gets smoothing (and whitening) on their own, and
// nothing that needs the points; whatever the search left behind is unused.
TEST_F(PortraitEngine, FailedLandmarkSearchSmoothsOnly) {
  auto render = [&](bool searchFails, uint32_t effects) {
    RecordingOwner owner;
    FaultyEngine engine(&owner);
    engine.searchFails = searchFails;
    return RenderWith(engine, owner, dib_, effects);
  };
  const Bgr smoothedOnly = render(true, kDefaultEffects);
  EXPECT_NE(smoothedOnly.px, portrait_.px);
  EXPECT_EQ(smoothedOnly.px, render(true, kEffectSmooth).px);
  EXPECT_NE(render(true, kEffectSmooth | kEffectSkinWhite).px, smoothedOnly.px);
  // Effects that all need landmarks do nothing: the portrait's small face
  // is worked on enlarged, and where no effect reached nothing comes back.
  EXPECT_EQ(render(true, kEffectLipColour | kEffectNose | kEffectEyeShine).px, render(true, 0).px);
  EXPECT_EQ(render(true, 0).px, portrait_.px);
  EXPECT_NE(render(false, kEffectLipColour | kEffectNose | kEffectEyeShine).px, render(true, 0).px);
}

// A failing family leaves its face as it was and the pass goes on with the
// next face; the failure is logged.
TEST(FaceMakeupEngine, FailingEffectLeavesItsFaceAndGoesOn) {
  Bgr one;
  ASSERT_TRUE(ReadPng(std::string(ENGINE_TESTDATA) + "/astronaut-face.png", &one));
  Bgr two{2 * one.width, one.height, {}};
  for (int32_t y = 0; y < one.height; ++y)
    for (int k = 0; k < 2; ++k)
      two.px.insert(two.px.end(), one.px.begin() + static_cast<ptrdiff_t>(y) * one.width * 3,
                    one.px.begin() + static_cast<ptrdiff_t>(y + 1) * one.width * 3);
  DibRef dib(ToDib(two));
  const uint32_t effects = kDefaultEffects | kEffectTeethWhite;
  Bgr normal;
  {
    RecordingOwner owner;
    CFaceMakeupEngine engine(&owner);
    normal = RenderWith(engine, owner, dib.dib, effects);
    ASSERT_EQ(engine.GetFaceCount(), 2);
    RECT left{}, right{};
    engine.GetFaceRect(&left, 0);
    engine.GetFaceRect(&right, 1);
    ASSERT_LT(RenderCrop(left, two.width, two.height).right, one.width);
    ASSERT_GE(RenderCrop(right, two.width, two.height).left, one.width);
  }
  ASSERT_FALSE(SameColumns(normal, two, 0, one.width));
  ASSERT_FALSE(SameColumns(normal, two, one.width, two.width));

  std::vector<std::wstring> lines;
  zx::SetDebugSink([&](std::wstring_view line) {
    if (line.find(L"make-up engine") != std::wstring_view::npos) lines.emplace_back(line);
  });
  for (const uint32_t failing : {uint32_t{kEffectsReshaping}, uint32_t{kEffectTeethWhite}}) {
    for (size_t face : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "family " << failing << " face " << face);
      lines.clear();
      RecordingOwner owner;
      FaultyEngine engine(&owner);
      engine.face = face;
      engine.failingEffect = failing;
      const Bgr out = RenderWith(engine, owner, dib.dib, effects);
      const int32_t split = one.width;
      const bool leftFails = face == 0;
      EXPECT_TRUE(SameColumns(out, two, leftFails ? 0 : split, leftFails ? split : two.width));
      EXPECT_TRUE(SameColumns(out, normal, leftFails ? split : 0, leftFails ? two.width : split));
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].find(L"failed with 9 on face " + std::to_wstring(face)), std::wstring::npos);
    }
  }
  zx::SetDebugSink(nullptr);
}

}  // namespace

// Pixels of `box` where a channel of the two pictures differs by `by` levels or more.
int32_t Changed(const Bgr& a, const Bgr& b, const RECT& box, int by = 4) {
  int32_t n = 0;
  for (int32_t y = std::max<int32_t>(box.top, 0); y < std::min<int32_t>(box.bottom, a.height); ++y)
    for (int32_t x = std::max<int32_t>(box.left, 0); x < std::min<int32_t>(box.right, a.width); ++x) {
      const size_t i = (static_cast<size_t>(y) * a.width + x) * 3;
      if (std::abs(a.px[i] - b.px[i]) >= by || std::abs(a.px[i + 1] - b.px[i + 1]) >= by ||
          std::abs(a.px[i + 2] - b.px[i + 2]) >= by)
        ++n;
    }
  return n;
}

// What a person sees on the portrait: every tool, switched on (or off, for
// the ones on at the start) at its default level, changes 2 % of the face box
// by 4 levels, or a quarter of its own feature for the tools confined to one;
// its level 99 differs from its level 50 by half the switch's change; nothing
// more than 40 pixels outside the face box changes. The face is small (95
// pixels): the engine works on it at the landmark search's width.
TEST_F(PortraitEngine, EveryToolVisiblyChangesThePortrait) {
  // kFeature: a quarter of the tool's own mask; kThinFeature: a fifth.
  enum Rule { kFaceBox, kFeature, kThinFeature };
  struct Bound {
    uint32_t bit;
    Rule rule;
    // Level 99 against 50 at least: 0 for half the switch's change, -1 for
    // a tool without a level the engine passes on, else a floor of its own.
    int32_t levels;
  };
  // Smoothing keeps 50 % (finest level) and 25 % (coarser levels) of the
  // texture its block search removes at level 50 and almost none at 99, and
  // sharpens the coarser detail by 25 % against 49 %: twice the pixels
  // change against the picture at 99 (1,223 against 635), yet by less than 4
  // levels against level 50 (the found texture is faint at this face's
  // working scale). Whitening brightens by level x the face's own strength /
  // 50: the default 30 already lifts two thirds of the face box. The eye
  // line's default 40 stamps its line at 160/256 of its full strength (full
  // from 64), and its faint template edges stay under 4 levels.
  static const Bound kBounds[] = {
      {kEffectSmooth, kFaceBox, 40},  {kEffectSkinWhite, kFaceBox, 2400}, {kEffectSpotClean, kFeature, -1},
      {kEffectBlush, kFaceBox, 0},    {kEffectThinFace, kFaceBox, 0},     {kEffectCheekLift, kFaceBox, 0},
      {kEffectDarkCircle, kFaceBox, -1}, {kEffectEyeShine, kFeature, 0},  {kEffectLargeEye, kFaceBox, 0},
      {kEffectEyeShadow, kFaceBox, 0}, {kEffectEyeLine, kThinFeature, 0},     {kEffectEyeLash, kFeature, 0},
      {kEffectNose, kFaceBox, 0},     {kEffectSmile, kFaceBox, 0},        {kEffectTeethWhite, kFaceBox, 0},
      {kEffectLipColour, kFaceBox, 0}};
  auto render = [&](uint32_t effects, uint32_t bit, int32_t level, IPzDib* picture = nullptr) {
    RecordingOwner owner;
    CFaceMakeupEngine engine(&owner);
    engine.SetPicture(picture ? picture : dib_);
    StoreDefaults(engine);
    if (level >= 0) engine.SetLevel(bit, 0, level);
    engine.Process(effects, 0, 0);
    return owner.last();
  };
  RecordingOwner owner;
  CFaceMakeupEngine probe(&owner);
  probe.SetPicture(dib_);
  ASSERT_EQ(probe.GetFaceCount(), 1);
  RECT face{};
  probe.GetFaceRect(&face, 0);
  const int32_t facePixels = (face.right - face.left) * (face.bottom - face.top);
  const RECT wide{face.left - 40, face.top - 40, face.right + 40, face.bottom + 40};
  const RECT all{0, 0, portrait_.width, portrait_.height};
  const Bgr startPortrait = render(kDefaultEffects, 0, -1);
  // The portrait's own skin holds no spot and its fringe is hair: spots are
  // cleaned on it with dark dots on its cheeks.
  LiRect searched{};
  fcx_point points[FCX_LANDMARKS];
  ASSERT_NO_FATAL_FAILURE(SearchPortrait(&searched, points));
  std::vector<fcx_point> dots;
  DibRef dotted(ToDib(DottedPortrait(points, &dots)));
  const Bgr dottedStart = render(kDefaultEffects, 0, -1, dotted.dib);
  ASSERT_EQ(std::size(kBounds), std::size(EffectTable));
  std::printf("%-20s %15s %15s %6s %8s %18s\n", "tool", "on/off", "99 against 50", "needs", "outside", "feature");
  for (size_t i = 0; i < std::size(kBounds); ++i) {
    const EffectRow& row = EffectTable[i];
    const Bound& bound = kBounds[i];
    ASSERT_EQ(bound.bit, row.lowBit);
    IPzDib* picture = row.lowBit == kEffectSpotClean ? dotted.dib : dib_;
    const Bgr& start = row.lowBit == kEffectSpotClean ? dottedStart : startPortrait;
    const Bgr toggled = render(kDefaultEffects ^ row.lowBit, row.lowBit, -1, picture);
    const int32_t onOff = Changed(start, toggled, face);
    const int32_t outside = Changed(start, toggled, all) - Changed(start, toggled, wide);
    int32_t levels = -1;
    if (bound.levels >= 0)
      levels = Changed(render(kDefaultEffects | row.lowBit, row.lowBit, 50, picture),
                       render(kDefaultEffects | row.lowBit, row.lowBit, 99, picture), face);
    // A feature tool's own mask: every pixel it changes at all at its
    // strongest (the lines and lashes are stamped, the catch-lights and
    // spots weighted, only inside it).
    int32_t feature = 0, featureChanged = 0;
    if (bound.rule != kFaceBox) {
      const Bgr strongest =
          bound.levels < 0 ? toggled : render(kDefaultEffects ^ row.lowBit, row.lowBit, 100, picture);
      feature = Changed(start, strongest, wide, 1);
      featureChanged = Changed(start, toggled, wide);
    }
    std::printf("%-20s %6d (%4.1f %%) ", row.id, onOff, 100.0 * onOff / facePixels);
    if (levels < 0) std::printf("%15s %6s", "no level", "");
    else std::printf("%6d (%4.1f %%) %6d", levels, 100.0 * levels / facePixels, (onOff + 1) / 2);
    std::printf(" %8d", outside);
    if (bound.rule != kFaceBox)
      std::printf(" %5d of %5d %3.0f %%", featureChanged, feature, feature ? 100.0 * featureChanged / feature : 0.0);
    std::printf("\n");
    if (bound.rule == kFaceBox) {
      EXPECT_GE(onOff * 50, facePixels) << row.id;
    } else {
      EXPECT_GT(feature, 0) << row.id;
      EXPECT_GE(featureChanged * (bound.rule == kFeature ? 4 : 5), feature) << row.id;
    }
    if (bound.levels == 0) EXPECT_GE(2 * levels, onOff) << row.id;
    else EXPECT_GE(levels, bound.levels) << row.id;
    EXPECT_EQ(outside, 0) << row.id;
  }
}

namespace {

double MeanLuma(const Bgr& p, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  double sum = 0;
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) {
      const uint8_t* px = &p.px[(static_cast<size_t>(y) * p.width + x) * 3];
      sum += 0.114 * px[0] + 0.587 * px[1] + 0.299 * px[2];
    }
  return sum / double((right - left) * (bottom - top));
}

}  // namespace

// Dark circles as the make-up page removes them: on the landmarks the
// engine's own search places on the portrait. Below each eye, the band (a
// fifth to three fifths of the eye's width under its corners) rises more than
// twice as much as the cheek under it (three fifths to one width), and the
// gap between them closes; both, before and after, are recorded.
TEST_F(PortraitEngine, DarkCirclesOnSearchedLandmarksLiftTheBandTowardsTheCheek) {
  LiRect face{};
  fcx_point points[FCX_LANDMARKS];
  ASSERT_NO_FATAL_FAILURE(SearchPortrait(&face, points));
  const Bgr after = RenderSync(kEffectDarkCircle);
  for (const auto& [outer, inner, name] : {std::tuple{39, 45, "first eye"}, std::tuple{51, 57, "second eye"}}) {
    const fcx_point a = points[outer], b = points[inner];
    const int32_t left = std::min(a.x, b.x), right = std::max(a.x, b.x), width = right - left;
    const int32_t eye = std::max(a.y, b.y);
    ASSERT_GT(width, 5) << name;
    const int32_t bandTop = eye + width / 5, bandBottom = eye + 3 * width / 5, cheekBottom = eye + width;
    const double band = MeanLuma(portrait_, left, bandTop, right, bandBottom);
    const double lifted = MeanLuma(after, left, bandTop, right, bandBottom);
    const double cheek = MeanLuma(portrait_, left, bandBottom, right, cheekBottom);
    const double cheekAfter = MeanLuma(after, left, bandBottom, right, cheekBottom);
    RecordProperty(std::string(name), "band " + std::to_string(band) + " -> " + std::to_string(lifted) + ", cheek " +
                                          std::to_string(cheek) + " -> " + std::to_string(cheekAfter) + ", gap " +
                                          std::to_string(cheek - band) + " -> " + std::to_string(cheekAfter - lifted));
    EXPECT_GT(cheek, band + 3) << name;  // the portrait's own shadow
    // The band rises, the cheek far less: the gap closes.
    EXPECT_GT(lifted - band, 2 * (cheekAfter - cheek)) << name << ": band " << band << " -> " << lifted << ", cheek "
                                                        << cheek << " -> " << cheekAfter;
    EXPECT_LT(cheekAfter - lifted, 0.85 * (cheek - band)) << name;
  }
}

namespace {

// Spot cleaning watched where the engine hands it the face: the crop before
// and after the pass, and the skin map the pass sought its spots in.
class SpotWatchingEngine : public CFaceMakeupEngine {
 public:
  using CFaceMakeupEngine::CFaceMakeupEngine;
  ~SpotWatchingEngine() override { Reset(); }

  int32_t width = 0, height = 0;
  std::vector<uint8_t> before, after;  // YUYV rows of the crop
  std::vector<uint8_t> skin;           // 255 on the skin map, one byte a crop pixel

 protected:
  int32_t ApplyEffect(size_t index, uint32_t effect, fme::FaceJob& job, bool withPoints) override {
    if (effect != kEffectSpotClean) return CFaceMakeupEngine::ApplyEffect(index, effect, job, withPoints);
    width = static_cast<int32_t>(job.image.width);
    height = static_cast<int32_t>(job.image.height);
    const auto* rows = reinterpret_cast<const uint8_t*>(job.image.data);
    before.assign(rows, rows + static_cast<size_t>(job.image.pitch) * height);
    skin.assign(static_cast<size_t>(width) * height, 0);
    // The pass's own steps on the same crop, as the engine calls it.
    ScHandle* h = nullptr;
    EXPECT_EQ(ZSC_Init(nullptr, 34, &h), 0);
    EXPECT_EQ(ZSC_SetFeaturePts(h, &job.points, FCX_LANDMARKS, 1), 0);
    int32_t flag = 1;
    LiFacesSpot faces{&job.rect, &flag, 1};
    ScFaceSpots* found = nullptr;
    EXPECT_EQ(scFindFaceSpots(h, &job.image, &faces, 0, &found), 0);
    EXPECT_NE(found, nullptr);
    scFaceSkinMask(found, skin.data(), width, width, height);
    scFaceSpotsRelease(found);
    ZSC_UnInit(h);
    const int32_t result = CFaceMakeupEngine::ApplyEffect(index, effect, job, withPoints);
    after.assign(rows, rows + static_cast<size_t>(job.image.pitch) * height);
    return result;
  }
};

bool InPolygon(const std::vector<fcx_point>& poly, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

}  // namespace

// The portrait's fringe has a skin-like colour and small dark gaps between
// its strands. Spot cleaning, run through the engine, changes only crop
// pixels on its skin map, and in the picture only pixels inside the face's
// outline from the searched landmarks (the contour closed over the brows):
// on the portrait as it is, and with four dark dots put on its cheeks, which
// are cleaned.
TEST_F(PortraitEngine, SpotCleaningChangesSkinOnlyNeverTheHair) {
  LiRect face{};
  fcx_point p[FCX_LANDMARKS];
  ASSERT_NO_FATAL_FAILURE(SearchPortrait(&face, p));
  std::vector<fcx_point> outline(p, p + 19);  // the contour, ear to ear
  for (int i : {34, 33, 32, 31, 30, 29, 24, 23, 22, 21, 20, 19}) outline.push_back(p[i]);  // the brows' upper edges
  std::vector<fcx_point> dots;
  const Bgr dotted = DottedPortrait(p, &dots);
  const struct {
    const char* what;
    bool dotted;
  } cases[] = {{"the portrait", false}, {"the portrait with dark dots on its skin", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bgr& picture = c.dotted ? dotted : portrait_;
    DibRef dib(ToDib(picture));
    RecordingOwner owner;
    SpotWatchingEngine engine(&owner);
    const Bgr out = RenderWith(engine, owner, dib.dib, kEffectSpotClean);
    ASSERT_GT(engine.width, 0);
    // In the crop: a pixel changes with its luma or its pair's colour.
    int32_t changed = 0, offSkin = 0;
    std::string where;  // the first few faulty pixels
    for (int32_t y = 0; y < engine.height; ++y)
      for (int32_t x = 0; x < engine.width; ++x) {
        const size_t i = static_cast<size_t>(y) * engine.width + x, pair = 2 * (i & ~size_t{1});
        if (engine.before[2 * i] == engine.after[2 * i] && engine.before[pair + 1] == engine.after[pair + 1] &&
            engine.before[pair + 3] == engine.after[pair + 3])
          continue;
        ++changed;
        if (engine.skin[i] != 255 && ++offSkin <= 5) where += " crop " + std::to_string(x) + "," + std::to_string(y);
      }
    // In the picture.
    int32_t pixels = 0, inHair = 0, top = picture.height, bottom = 0;
    for (int32_t y = 0; y < out.height; ++y)
      for (int32_t x = 0; x < out.width; ++x) {
        const size_t i = (static_cast<size_t>(y) * out.width + x) * 3;
        if (std::memcmp(&out.px[i], &picture.px[i], 3) == 0) continue;
        ++pixels;
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        if (!InPolygon(outline, x + 0.5, y + 0.5) && ++inHair <= 5)
          where += " picture " + std::to_string(x) + "," + std::to_string(y);
      }
    RecordProperty(std::string(c.dotted ? "dotted" : "portrait"),
                   "crop " + std::to_string(changed) + " changed, " + std::to_string(offSkin) + " off the skin map; picture " +
                       std::to_string(pixels) + " changed, rows " + std::to_string(top) + ".." +
                       std::to_string(bottom) + ", " + std::to_string(inHair) + " outside the outline");
    EXPECT_EQ(offSkin, 0) << where;
    EXPECT_EQ(inHair, 0) << where;
    if (!c.dotted) continue;
    for (const fcx_point& d : dots) {
      const uint8_t* was = &picture.px[(static_cast<size_t>(d.y) * picture.width + d.x) * 3];
      const uint8_t* now = &out.px[(static_cast<size_t>(d.y) * picture.width + d.x) * 3];
      const uint8_t* skin = &portrait_.px[(static_cast<size_t>(d.y) * picture.width + d.x) * 3];
      // Cleaned: the green of the dot's first pixel a quarter of the way back
      // to the skin it covered at least (30 to 44 % on this portrait; the
      // clone blends into the dot's surround, which the enlarging blurred).
      EXPECT_GT(4 * (now[1] - was[1]), skin[1] - was[1]) << d.x << "," << d.y;
    }
  }
}
