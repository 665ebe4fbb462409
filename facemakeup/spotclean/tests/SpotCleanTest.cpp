/*
 * Exercises the spot cleaner through its C interface and through the lower steps for working
 * scale, frame size, rectangle growth, finding and repair. Synthetic YUYV pictures of skin colour
 * get dark luma dots, and landmarks computed from a face rectangle tell the cleaner where the face
 * is. A handle must be given its landmarks before a cleaning call, so the fixture does this in
 * SetUp and tests with other faces set them again. Results are checked as return codes, as luma
 * limits at the dots, or as byte-for-byte equality where a picture must stay untouched.
 */
#include <gtest/gtest.h>

#include <vector>

#include "repair/ScRepair.h"
#include "spotclean/SpotClean.h"

namespace {

// The record stores the address as an integer and owns nothing, so the vector behind data must
// outlive it and must not be resized. The format is the caller's index (2 for the YUYV pictures
// here), not a LiFormat code.
LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

// A YUYV picture of skin-coloured pixels with a gentle shading.
std::vector<uint8_t> SkinPicture(int32_t w, int32_t h) {
  std::vector<uint8_t> px(size_t(2 * w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; x += 2) {
      // Two pixels share four bytes, Y U Y V. With x even, 2 * x is the start of such a group, so
      // the luma of a pixel at any x is at byte 2 * x, which the tests rely on when they paint
      // dots.
      uint8_t* p = &px[size_t(y) * 2 * w + 2 * x];
      // Luma runs from 160 to 166, well above the 145 that repaired dots are compared with and the
      // 90 or 60 they are painted with.
      p[0] = p[2] = uint8_t(160 + (x + y) % 7);
      p[1] = 110;
      p[3] = 150;
    }
  return px;
}

// Landmarks of a face in the rectangle r: eyes, brows, mouth, nose, contour.
FaceLandmarks FaceIn(const LiRect& r) {
  // Positions are percentages of the rectangle, truncated. For the fixture's face {60, 50, 260,
  // 270}, w is 200 and h is 220, so at(22, 28) is x 60 + 44 = 104 and y 50 + 61 = 111, the brow
  // line that later tests refer to.
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  auto at = [&](int fx, int fy) { return fcx_point{r.left + w * fx / 100, r.top + h * fy / 100}; };
  FaceLandmarks l{};
  // Landmarks not set below stay at the centre of the face, so none of them lies at the picture's
  // origin and stretches the face.
  for (auto& p : l.points) p = at(50, 50);
  l.points[39] = at(25, 38);
  l.points[45] = at(42, 38);
  l.points[51] = at(58, 38);
  l.points[57] = at(75, 38);
  l.points[19] = at(22, 28);
  l.points[24] = at(44, 28);
  l.points[29] = at(56, 28);
  l.points[34] = at(78, 28);
  l.points[75] = at(36, 75);
  l.points[78] = at(50, 71);
  l.points[81] = at(64, 75);
  l.points[84] = at(50, 82);
  l.points[65] = at(44, 60);
  l.points[68] = at(48, 62);
  l.points[69] = at(52, 62);
  l.points[72] = at(56, 60);
  l.points[3] = at(8, 60);
  l.points[15] = at(92, 60);
  l.points[9] = at(50, 98);
  return l;
}

struct Handle {
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  // The destructor gives the handle back even when an ASSERT ends the test early.
  explicit Handle(uint32_t mode = 34) { EXPECT_EQ(0, ZSC_Init(nullptr, mode, &h)); }
  ~Handle() { ZSC_UnInit(h); }
  ScHandle* h = nullptr;
};

TEST(SpotCleanInterface, InitModesGiveTheirVariants) {
  const struct {
    uint32_t mode;
    // Mode 3 contains the bit of mode 2 and still expects variant 0, so testing that bit alone
    // would not satisfy the table.
    int32_t variant;
  } cases[] = {{1, 0}, {2, 1}, {18, 1}, {34, 1}, {0, 0}, {3, 0}};
  for (const auto& c : cases) {
    Handle h(c.mode);
    EXPECT_EQ(c.variant, h.h->variant) << c.mode;
    EXPECT_EQ(50, h.h->strength);
  }
}

TEST(SpotCleanInterface, ALandmarkCountOtherThan95LeavesPointSetsWithoutPoints) {
  Handle h;
  FaceLandmarks l = FaceIn({0, 0, 200, 200});
  // The rejected count still leaves one set of 16 points behind, with coordinates 0 and flags 1.
  // Later calls can therefore find a set after a failed one.
  EXPECT_EQ(-2, ZSC_SetFeaturePts(h.h, &l, 94, 1));
  ASSERT_EQ(1, h.h->faces);
  ASSERT_NE(nullptr, h.h->point_sets);
  EXPECT_EQ(16, h.h->point_sets[0].count);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(0, h.h->point_sets[0].points[i].x);
    EXPECT_EQ(1, h.h->point_sets[0].flags[i]);
  }
  // A second call replaces the sets.
  EXPECT_EQ(0, ZSC_SetFeaturePts(h.h, &l, 95, 1));
  // Point 0 of the reduced set comes from landmark 39 and point 1 from landmark 19, so the reduced
  // order is not the landmark order.
  EXPECT_EQ(l.points[39].x, h.h->point_sets[0].points[0].x);
  EXPECT_EQ(l.points[19].x, h.h->point_sets[0].points[1].x);
  EXPECT_EQ(-2, ZSC_SetFeaturePts(nullptr, &l, 95, 1));
  EXPECT_EQ(-2, ZSC_SetLevel(nullptr, 10));
}

TEST(SpotCleanInterface, WorkingDivisorKeepsTheMaskSmall) {
  // 12,000,000 pixels divided by 8 * 8 still leave 187,500, which is too many, while 16 * 16 leave
  // 46,875. The 76,800 left by 640 x 480 at 2 are accepted, so the limit lies between those
  // values.
  EXPECT_EQ(16, scWorkDivisor(4000, 3000));
  EXPECT_EQ(2, scWorkDivisor(640, 480));
  EXPECT_EQ(4, scWorkDivisor(1000, 1000));  // 250,000 at 2
}

TEST(SpotCleanInterface, FaceSizeRuleChoosesTheFrame) {
  int32_t w = 0, h = 0;
  // A face of 150 x 150 is still too small and gives 0. The next case is 151 x 100 and gives 1, so
  // one side above 150 is enough.
  const LiRect small = {10, 10, 160, 160}, small_u = {8, 8, 162, 164};
  EXPECT_EQ(0, scFrameSize(&small, &small_u, &w, &h));
  const LiRect mid = {10, 10, 161, 110}, mid_u = {8, 10, 166, 114};
  EXPECT_EQ(1, scFrameSize(&mid, &mid_u, &w, &h));
  // A face below 300 is not enlarged: the frame is the expanded rectangle itself, 166 - 8 = 158 by
  // 114 - 10 = 104.
  EXPECT_EQ(158, w);
  EXPECT_EQ(104, h);
  const LiRect big = {20, 30, 620, 480};
  EXPECT_EQ(1, scFrameSize(&big, &big, &w, &h));
  EXPECT_EQ(300, w);
  EXPECT_EQ(300, h);
  // Each axis is scaled by its own factor so that the face, not the expanded rectangle, becomes
  // 300 long. The margin comes on top: 330 by 360 for this 660 x 540 rectangle around a 600 x 450
  // face.
  const LiRect big_u = {0, 0, 660, 540};
  EXPECT_EQ(1, scFrameSize(&big, &big_u, &w, &h));
  EXPECT_EQ(660 * 300 / 600, w);
  EXPECT_EQ(540 * 300 / 450, h);
}

TEST(SpotCleanInterface, ExpandRectWidensByTheSameAmountOnEverySide) {
  const LiRect r = {100, 100, 300, 260};
  const LiRect same = scExpandRect(&r, 640, 480, 0);
  EXPECT_EQ(r.left, same.left);
  EXPECT_EQ(r.bottom, same.bottom);
  // d = (((200 * 92668) >> 16) / 2 - 100) / 2 = (141 - 100) / 2 = 20
  const LiRect wide = scExpandRect(&r, 640, 480, 1);
  // The 20 comes from the width of 200. The height of 160 would give another amount, but top and
  // bottom move by the same 20.
  EXPECT_EQ(80, wide.left);
  EXPECT_EQ(80, wide.top);
  EXPECT_EQ(320, wide.right);
  EXPECT_EQ(280, wide.bottom);
  const LiRect edge = {5, 5, 205, 205};
  const LiRect clipped = scExpandRect(&edge, 210, 210, 1);
  // The same growth of 20 would give -15 and 225, so both sides are cut to the picture of 210.
  EXPECT_EQ(0, clipped.left);
  EXPECT_EQ(210, clipped.right);
}

class SpotCleanCall : public ::testing::Test {
 protected:
  void SetUp() override {
    px_ = SkinPicture(kW, kH);
    // The landmarks must follow face_, because the cleaning call pairs the stored point set with
    // the rectangle passed to it. A failed ASSERT here keeps the test body from running.
    l_ = FaceIn(face_);
    ASSERT_EQ(0, ZSC_SetFeaturePts(h_.h, &l_, 95, 1));
  }
  static constexpr int32_t kW = 320, kH = 320;
  Handle h_;
  LiRect face_ = {60, 50, 260, 270};
  FaceLandmarks l_{};
  std::vector<uint8_t> px_;
};

TEST_F(SpotCleanCall, StrengthZeroWritesNothingEvenIntoAnotherImage) {
  // The fill of 7 differs from the source, so even a plain copy of the source into the destination
  // would be noticed.
  std::vector<uint8_t> other(px_.size(), 7);
  LiImage src = Record(kW, kH, 2, 2 * kW, px_.data()), dst = Record(kW, kH, 2, 2 * kW, other.data());
  LiFacesSpot faces = {&face_, nullptr, 1};
  ZSC_SetLevel(h_.h, 0);
  EXPECT_EQ(0, ZSC_Spot_Cleaning(h_.h, &src, &faces, &dst, nullptr, nullptr));
  EXPECT_EQ(std::vector<uint8_t>(px_.size(), 7), other);
}

TEST_F(SpotCleanCall, ArgumentChecks) {
  // The buffer is sized for the wider picture, so the records for both mismatched destinations
  // point at enough memory.
  std::vector<uint8_t> other(size_t(2 * (kW + 2)) * kH);
  LiImage src = Record(kW, kH, 2, 2 * kW, px_.data());
  LiImage wider = Record(kW + 2, kH, 2, 2 * (kW + 2), other.data());
  LiImage grey = Record(kW, kH, 0, kW, other.data());
  LiFacesSpot faces = {&face_, nullptr, 1};
  EXPECT_EQ(-103, ZSC_Spot_Cleaning(h_.h, &src, &faces, &wider, nullptr, nullptr));
  EXPECT_EQ(-101, ZSC_Spot_Cleaning(h_.h, &src, &faces, &grey, nullptr, nullptr));
  EXPECT_EQ(-2, ZSC_Spot_Cleaning(nullptr, &src, &faces, &src, nullptr, nullptr));
  EXPECT_EQ(-2, ZSC_Spot_Cleaning(h_.h, nullptr, &faces, &src, nullptr, nullptr));
  EXPECT_EQ(-2, ZSC_Spot_Cleaning(h_.h, &src, nullptr, &src, nullptr, nullptr));
  EXPECT_EQ(-2, ZSC_Spot_Cleaning(h_.h, &src, &faces, nullptr, nullptr, nullptr));
  // One rectangle for two point sets, and two rectangles for one.
  FaceLandmarks two[2] = {l_, l_};
  ASSERT_EQ(0, ZSC_SetFeaturePts(h_.h, two, 95, 2));
  EXPECT_EQ(-2, ZSC_Spot_Cleaning(h_.h, &src, &faces, &src, nullptr, nullptr));
  // Going back to one set matters for the last check too: there one rectangle meets one set, and
  // the format is the reason for the failure.
  ASSERT_EQ(0, ZSC_SetFeaturePts(h_.h, two, 95, 1));
  LiRect rects[2] = {face_, face_};
  LiFacesSpot more = {rects, nullptr, 2};
  EXPECT_EQ(-2, ZSC_Spot_Cleaning(h_.h, &src, &more, &src, nullptr, nullptr));
  // A caller index the spot table lacks.
  LiImage uyvy = Record(kW, kH, 8, 2 * kW, px_.data());
  EXPECT_EQ(-101, ZSC_Spot_Cleaning(h_.h, &uyvy, &faces, &uyvy, nullptr, nullptr));
}

TEST_F(SpotCleanCall, ASmallFaceIsLeftAlone) {
  std::vector<uint8_t> px = px_;
  for (int32_t y = 120; y < 124; ++y)
    for (int32_t x = 100; x < 104; ++x) px[size_t(y) * 2 * kW + 2 * x] = 60;
  const std::vector<uint8_t> before = px;
  // At 150 x 150 this face is at the size that scFrameSize turns down, so the dot inside it must
  // survive and the call must still return 0.
  LiRect face = {40, 40, 190, 190};
  FaceLandmarks l = FaceIn(face);
  ASSERT_EQ(0, ZSC_SetFeaturePts(h_.h, &l, 95, 1));
  LiImage img = Record(kW, kH, 2, 2 * kW, px.data());
  LiFacesSpot faces = {&face, nullptr, 1};
  EXPECT_EQ(0, ZSC_Spot_Cleaning(h_.h, &img, &faces, &img, nullptr, nullptr));
  EXPECT_EQ(before, px);
}

TEST_F(SpotCleanCall, DarkDotsOnSkinAreRepaired) {
  std::vector<uint8_t> px = px_;
  // The dots lie below the brows at y 111, away from the eye line at y 133 and outside the mouth
  // corners at x 132 and 188, where the face should count as plain skin.
  const struct {
    int32_t x, y;
  } dots[] = {{100, 190}, {215, 185}, {225, 232}};
  // The limit of 5 on the squared distance drops the four corners of the 5 x 5 square and leaves
  // 21 pixels. Only luma bytes are changed; the chroma stays that of skin.
  for (const auto& d : dots)
    for (int32_t y = d.y - 2; y <= d.y + 2; ++y)
      for (int32_t x = d.x - 2; x <= d.x + 2; ++x)
        if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= 5) px[size_t(y) * 2 * kW + 2 * x] = 90;
  LiImage img = Record(kW, kH, 2, 2 * kW, px.data());
  LiFacesSpot faces = {&face_, nullptr, 1};
  ASSERT_EQ(0, ZSC_Spot_Cleaning(h_.h, &img, &faces, &img, nullptr, nullptr));
  // The whole square is checked, not just the centre, so a dark rim left around a repaired dot
  // also fails.
  for (const auto& d : dots)
    for (int32_t y = d.y - 2; y <= d.y + 2; ++y)
      for (int32_t x = d.x - 2; x <= d.x + 2; ++x)
        EXPECT_GT(px[size_t(y) * 2 * kW + 2 * x], 145) << x << "," << y;
}

// Hair of a skin-like colour passes the skin finder as this picture's skin
// does: the face the landmarks vouch for ends at the brows (y 111 here).
TEST_F(SpotCleanCall, DotsBeyondTheBrowsAreLeftAlone) {
  std::vector<uint8_t> px = px_;
  // The third dot is a control: without it, a call that repaired nothing would pass. The first two
  // lie above the brow line and must keep exactly 90.
  const struct {
    int32_t x, y;
    bool repaired;
  } dots[] = {{160, 85, false}, {100, 96, false}, {100, 190, true}};
  for (const auto& d : dots)
    for (int32_t y = d.y - 1; y <= d.y + 1; ++y)
      for (int32_t x = d.x - 1; x <= d.x + 1; ++x) px[size_t(y) * 2 * kW + 2 * x] = 90;
  LiImage img = Record(kW, kH, 2, 2 * kW, px.data());
  LiFacesSpot faces = {&face_, nullptr, 1};
  ASSERT_EQ(0, ZSC_Spot_Cleaning(h_.h, &img, &faces, &img, nullptr, nullptr));
  for (const auto& d : dots) {
    const uint8_t centre = px[size_t(d.y) * 2 * kW + 2 * d.x];
    if (d.repaired)
      EXPECT_GT(centre, 145) << d.x << "," << d.y;
    else
      EXPECT_EQ(90, centre) << d.x << "," << d.y;
  }
}

TEST_F(SpotCleanCall, FindingAndRepairingApartGivesTheSamePicture) {
  std::vector<uint8_t> px = px_;
  for (int32_t y = 188; y < 192; ++y)
    for (int32_t x = 98; x < 102; ++x) px[size_t(y) * 2 * kW + 2 * x] = 90;
  std::vector<uint8_t> whole = px, apart = px;
  LiImage a = Record(kW, kH, 2, 2 * kW, whole.data()), b = Record(kW, kH, 2, 2 * kW, apart.data());
  LiFacesSpot faces = {&face_, nullptr, 1};
  ASSERT_EQ(0, ZSC_Spot_Cleaning(h_.h, &a, &faces, &a, nullptr, nullptr));
  // The found spots belong to the caller until scFaceSpotsRelease. They are needed by both mask
  // calls and by the repair, so they are released after it.
  ScFaceSpots* spots = nullptr;
  ASSERT_EQ(0, scFindFaceSpots(h_.h, &b, &faces, 0, &spots));
  ASSERT_NE(nullptr, spots);
  EXPECT_EQ(px, apart);  // finding changes nothing
  std::vector<uint8_t> mask(size_t(kW) * kH);
  scFaceSpotsMask(spots, mask.data(), kW, kW, kH);
  // The mask is in picture coordinates: the dot painted around (100, 190) is marked, and the clean
  // pixel at (100, 100) is not.
  EXPECT_EQ(255, mask[size_t(190) * kW + 100]);
  EXPECT_EQ(0, mask[size_t(100) * kW + 100]);
  // The skin map: the cheek, not the eye nor the forehead above the brows.
  scFaceSkinMask(spots, mask.data(), kW, kW, kH);
  EXPECT_EQ(255, mask[size_t(190) * kW + 100]);
  // The eye corners, landmarks 39 and 45, fall on x 110 and 144 at y 133, so x 127 is the middle
  // of that eye. The point (160, 85) lies above the brows at y 111.
  EXPECT_EQ(0, mask[size_t(133) * kW + 127]);
  EXPECT_EQ(0, mask[size_t(85) * kW + 160]);
  ASSERT_EQ(0, scRepairFaceSpots(spots, &b));
  scFaceSpotsRelease(spots);
  EXPECT_EQ(whole, apart);
  // Without this check, the comparison above would also hold if neither way had repaired anything.
  EXPECT_NE(px, apart);
}

TEST_F(SpotCleanCall, AFailureLeavesTheDestinationAsItWas) {
  // B, G, R pictures are accepted, but the frame's luma plane is not built
  // from them: the call fails after the face region was copied into dst.
  const int32_t pitch = 3 * kW;
  std::vector<uint8_t> bgr(size_t(pitch) * kH), other(size_t(pitch) * kH, 9);
  for (int32_t i = 0; i < kW * kH; ++i) {
    bgr[3 * size_t(i)] = 150;
    bgr[3 * size_t(i) + 1] = 170;
    bgr[3 * size_t(i) + 2] = 215;
  }
  LiImage src = Record(kW, kH, 14, pitch, bgr.data()), dst = Record(kW, kH, 14, pitch, other.data());
  LiFacesSpot faces = {&face_, nullptr, 1};
  EXPECT_EQ(-101, ZSC_Spot_Cleaning(h_.h, &src, &faces, &dst, nullptr, nullptr));
  // The fill of 9 is absent from the source bytes, so a face region that was copied and not put
  // back would show.
  EXPECT_EQ(std::vector<uint8_t>(other.size(), 9), other);
}

TEST_F(SpotCleanCall, AnExhaustedArenaFailsCleanly) {
  // Arenas of growing size: every call either succeeds or fails with -201,
  // leaving the picture as it was and the arena empty again.
  std::vector<uint8_t> dotted = px_;
  for (int32_t y = 188; y < 192; ++y)
    for (int32_t x = 98; x < 102; ++x) dotted[size_t(y) * 2 * kW + 2 * x] = 90;
  bool succeeded = false;
  // The size doubles from 64 KiB up to 16 MiB and the loop ends at the first success, so the
  // failures are met at different depths of the call.
  for (size_t size = 64 * 1024; size <= 16 * 1024 * 1024 && !succeeded; size *= 2) {
    std::vector<uint8_t> block(size);
    MemArena* arena = arena_init(block.data(), block.size());
    ASSERT_NE(nullptr, arena);
    ScHandle* h = nullptr;
    // An arena too small for the handle itself ends this round, as there is no handle to use or
    // give back.
    if (ZSC_Init(arena, 34, &h) != 0) continue;
    int32_t rc = ZSC_SetFeaturePts(h, &l_, 95, 1);
    std::vector<uint8_t> px = dotted;
    if (rc == 0) {
      LiImage img = Record(kW, kH, 2, 2 * kW, px.data());
      LiFacesSpot faces = {&face_, nullptr, 1};
      rc = ZSC_Spot_Cleaning(h, &img, &faces, &img, nullptr, nullptr);
    }
    // The handle is given back before the arena is checked, since its own memory and the point
    // sets would otherwise still be held.
    ZSC_UnInit(h);
    if (rc == 0) {
      succeeded = true;
    } else {
      EXPECT_EQ(-201, rc) << size;
      EXPECT_EQ(dotted, px) << size;
    }
    // A single piece of half the block would not fit if more than half were still held. The other
    // half leaves room for the arena's own data.
    void* all = arena_alloc(arena, size / 2);  // everything was given back
    EXPECT_NE(nullptr, all) << size;
  }
  // If no size were large enough, each round would pass as a proper failure; this makes sure that
  // the success path was reached.
  EXPECT_TRUE(succeeded);
}

// A spot repaired only when its full ring of neighbouring cells lies in the
// frame. Frame and image are 40 x 40 (one image pixel a frame pixel): a spot
// pixel's box is widened by 2 and made even, the patch by 2 more, so each
// cell is 4 pixels larger than the box, and the cell below a spot whose box
// ends 8 rows above the bottom reaches 2 rows past the frame.
TEST(SpotRepair, ASpotWhoseRingLeavesTheFrameIsLeftAsItIs) {
  constexpr int32_t kW = 40, kH = 40;
  const struct {
    int32_t y;
    bool repaired;
  } cases[] = {{20, true}, {25, false}, {28, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.y);
    std::vector<uint8_t> s(size_t(kW) * kH, kScSkin);
    std::vector<uint16_t> g(size_t(kW) * kH, 0);
    s[size_t(c.y) * kW + 20] = kScSpot;
    std::vector<uint8_t> px(size_t(2 * kW) * kH);
    // i steps over byte pairs of luma and chroma, so i / 2 is the pixel index: even pixels carry
    // 110 and odd ones 150, as in SkinPicture.
    for (size_t i = 0; i < px.size(); i += 2) {
      px[i] = 170;
      px[i + 1] = (i / 2) % 2 ? 150 : 110;
    }
    px[size_t(c.y) * 2 * kW + 40] = 60;
    const std::vector<uint8_t> before = px;
    LiImage img = Record(kW, kH, LI_YUYV, 2 * kW, px.data());
    int32_t xy[2] = {20, c.y};
    ASSERT_EQ(0, scRepairSpots(nullptr, &img, {s.data(), kW}, g.data(), kW, kW, kH, kW, kH, {xy, 1}));
    // A repaired pixel must come near the surrounding 170. In the refused cases the whole picture
    // is compared, so a partly written patch fails too.
    if (c.repaired)
      EXPECT_GT(px[size_t(c.y) * 2 * kW + 40], 150);
    else
      EXPECT_EQ(before, px);
  }
}

}  // namespace
