// The locator's second pass: crop resampling, the chin and the contour
// points on drawn colour faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "facefeatures/ImageCore.h"
#include "locator/Locator.h"
#include "locator/LowerFace.h"

namespace {

struct Colour {
  unsigned char y, u, v;
};

// A W x H packed Y,U,Y,V crop: a background with a face ellipse on it.
class LowerFaceTest : public ::testing::Test {
 protected:
  void Draw(Colour background, Colour skin, double cx, double cy, double a, double b) {
    crop_.assign(static_cast<size_t>(kW) * kH * 2, 0);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; x += 2) {
        auto inside = [&](int32_t px) {
          const double dx = (px - cx) / a, dy = (y - cy) / b;
          return dx * dx + dy * dy <= 1.0;
        };
        unsigned char* pair = &crop_[(static_cast<size_t>(y) * kW + x) * 2];
        const Colour c0 = inside(x) ? skin : background, c1 = inside(x + 1) ? skin : background;
        pair[0] = c0.y;
        pair[1] = c0.u;
        pair[2] = c1.y;
        pair[3] = c0.v;
      }
  }
  // Eyes at row 70, brows at 55, the mouth corners at (82, 125) and
  // (118, 125): d = 51 (between the mid-points of brow end and eye corner),
  // the contour row is 120, the chin band rows 148 to 168, the contour bands
  // columns 33 to 74 and 126 to 167.
  void Points() {
    const fcx_point p[19] = {{63, 70},  {60, 55},  {88, 55},  {87, 70},  {113, 70}, {112, 55}, {140, 55},
                             {137, 70}, {82, 125}, {100, 118}, {118, 125}, {100, 132}, {1, 1},   {2, 2},
                             {3, 3},    {100, 100}, {92, 100}, {108, 100}, {100, 125}};
    std::copy(p, p + 19, points_);
  }
  bool ArenaWhole() {
    void* p = arena_alloc(arena_, buffer_.size() - 64);
    if (p) arena_free(arena_, p);
    return p != nullptr;
  }
  static constexpr int32_t kW = 200, kH = 200;
  std::vector<unsigned char> crop_;
  fcx_point points_[19] = {};
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(8 << 20);
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
};

constexpr Colour kGrey{128, 128, 128};
constexpr Colour kSkin{170, 110, 160};
// A background whose U - V lies below the skin's: the colour rises towards
// the face, as the chin search expects.
constexpr Colour kRed{90, 90, 210};

TEST_F(LowerFaceTest, ContourAndChinOnTheFaceEdges) {
  struct Case {
    const char* name;
    Colour background;
  };
  // Edges in the luma and the colour, or in the colour alone.
  for (const Case& c : {Case{"grey", kGrey}, Case{"red", kRed}, Case{"same luma", Colour{170, 80, 220}}}) {
    SCOPED_TRACE(c.name);
    Draw(c.background, kSkin, 100, 80, 60, 80);
    Points();
    ASSERT_EQ(refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, nullptr, nullptr, 85), 0);
    // The ellipse crosses row 120 at x 48 and 152.
    EXPECT_EQ(points_[12].y, 120);
    EXPECT_EQ(points_[13].y, 120);
    EXPECT_LE(std::abs(points_[12].x - 48), 3) << points_[12].x;
    EXPECT_LE(std::abs(points_[13].x - 152), 3) << points_[13].x;
    EXPECT_EQ(points_[14].x, 100);
    EXPECT_TRUE(ArenaWhole());
  }
  // A dark stroke inside the cheek gives a second, inner candidate; the
  // curve from the chin follows the face's edge, not the stroke.
  Draw(kGrey, kSkin, 100, 80, 60, 80);
  for (int32_t y = 100; y <= 140; ++y)
    for (int32_t x = 58 + (y - 100) / 2; x < 61 + (y - 100) / 2; ++x) crop_[(static_cast<size_t>(y) * kW + x) * 2] = 120;
  Points();
  ASSERT_EQ(refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, nullptr, nullptr, 85), 0);
  EXPECT_LE(std::abs(points_[12].x - 48), 3) << points_[12].x;
  EXPECT_TRUE(ArenaWhole());

  // The chin: the face ends at row 160 below the mouth.
  Draw(kRed, kSkin, 100, 80, 60, 80);
  Points();
  ASSERT_EQ(refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, nullptr, nullptr, 85), 0);
  EXPECT_LE(std::abs(points_[14].y - 160), 5) << points_[14].y;
  // Only 12 to 14 move.
  fcx_point before[19];
  Points();
  std::copy(points_, points_ + 19, before);
  refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, nullptr, nullptr, 85);
  for (int32_t i = 0; i < 19; ++i) {
    if (i < 12 || i > 14) {
      EXPECT_TRUE(points_[i].x == before[i].x && points_[i].y == before[i].y) << i;
    }
  }
}

TEST_F(LowerFaceTest, WithoutEdgesTheContourSitsAThirdIntoItsBands) {
  Draw(kSkin, kSkin, 100, 80, 60, 80);
  Points();
  ASSERT_EQ(refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, nullptr, nullptr, 85), 0);
  // Responses 42 - 4 columns wide.
  EXPECT_EQ(points_[12].x, 33 + 2 + 38 / 3);
  EXPECT_EQ(points_[13].x, 126 + 2 + 2 * 38 / 3);
  EXPECT_EQ(points_[12].y, 120);
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(LowerFaceTest, ChinBandOfTwoRowsGivesItsMiddleRow) {
  Draw(kRed, kSkin, 100, 80, 60, 80);
  Points();
  // The mouth so low that the band starts at the crop's last row but one:
  // y0 = 175 + 0.45 d = 198, y1 cut to 199.
  points_[8].y = points_[10].y = 175;
  ASSERT_EQ(refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, nullptr, nullptr, 85), 0);
  EXPECT_EQ(points_[14].y, (198 + 199) / 2);
  EXPECT_EQ(points_[14].x, 100);
}

TEST_F(LowerFaceTest, CandidatesOfOnePeakAndOfTwo) {
  // A 40 x 25 response with vertical lines: one, then two apart.
  const int32_t w = 40, n = 25;
  std::vector<int32_t> response(static_cast<size_t>(w) * n, 0);
  auto line = [&](int32_t x, int32_t value) {
    for (int32_t y = 0; y < n; ++y) response[static_cast<size_t>(y) * w + x] = value;
  };
  std::vector<unsigned char> storage(1 << 16);
  MemArena* arena = arena_init(storage.data(), storage.size());
  CorePool* pool = core_pool_create(4096, arena);
  ASSERT_NE(pool, nullptr);
  int32_t columns[10];
  EXPECT_EQ(contour_candidates(response.data(), w, n, 1, columns, pool), 0);  // nothing above 2
  line(20, 50);
  for (int32_t side = 0; side < 2; ++side) {
    core_pool_reset(pool);
    ASSERT_EQ(contour_candidates(response.data(), w, n, side, columns, pool), 1) << side;
    // The stencil's column that lies on the line moves with the side.
    EXPECT_GE(columns[0], 14);
    EXPECT_LE(columns[0], 26);
  }
  line(34, 50);
  core_pool_reset(pool);
  ASSERT_EQ(contour_candidates(response.data(), w, n, 1, columns, pool), 2);
  EXPECT_LT(columns[0], columns[1]);  // the inner one first
  core_pool_reset(pool);
  ASSERT_EQ(contour_candidates(response.data(), w, n, 0, columns, pool), 2);
  EXPECT_GT(columns[0], columns[1]);
  core_pool_release(&pool);
}

TEST_F(LowerFaceTest, RadialComponentKeepsEdgesAlongTheRay) {
  // Gradients pointing right at every pixel of a 9 x 1 strip, centre at x 4.
  int16_t gx[9], gy[9] = {};
  for (int16_t& g : gx) g = 10;
  int32_t inward[9], both[9];
  EXPECT_EQ(radial_component(9, 1, 4, 0, gx, gy, inward, 1), 10);
  radial_component(9, 1, 4, 0, gx, gy, both, 0);
  for (int32_t x = 0; x < 9; ++x) {
    EXPECT_EQ(inward[x], x < 4 ? 10 : 0) << x;  // only left of the centre do they face it
    EXPECT_EQ(both[x], x == 4 ? 0 : 10) << x;
  }
  // A gradient across the ray counts for nothing.
  int16_t ax[1] = {0}, ay[1] = {10};
  int32_t out[1];
  EXPECT_EQ(radial_component(1, 1, 5, 0, ax, ay, out, 0), 0);
}

TEST_F(LowerFaceTest, ResizeCropInterpolatesAndKeepsThePixelType) {
  // 24-bit: a 4 x 2 crop of a horizontal ramp, sampled at half steps.
  const int32_t sw = 6, sh = 3, stride = 20;
  std::vector<unsigned char> src(static_cast<size_t>(stride) * sh, 0);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < sw; ++x)
      for (int32_t c = 0; c < 3; ++c) src[static_cast<size_t>(y) * stride + 3 * x + c] = static_cast<unsigned char>(40 * x + c);
  std::vector<unsigned char> dst(64, 0);
  ASSERT_EQ(resize_crop(src.data(), stride, dst.data(), 4, 12, 2, 0, 0, 4, 2, 1, 1 << 15), 0);
  EXPECT_EQ(dst[0], 0);
  EXPECT_EQ(dst[3], 20);  // half-way between 0 and 40
  EXPECT_EQ(dst[6 + 1], 41);
  EXPECT_EQ(resize_crop(src.data(), stride, dst.data(), 4, 12, 2, 0, 0, 4, 2, 10, 1 << 15), 2);
  // Packed Y,U,Y,V at one to one keeps every byte.
  std::vector<unsigned char> yuyv(static_cast<size_t>(20) * 4);
  for (size_t i = 0; i < yuyv.size(); ++i) yuyv[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> copy(static_cast<size_t>(6) * 2 * 2, 0);
  ASSERT_EQ(resize_crop(yuyv.data(), 20, copy.data(), 6, 12, 2, 2, 1, 8, 3, 4, 1 << 16), 0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t b = 0; b < 12; ++b)
      EXPECT_EQ(copy[static_cast<size_t>(y) * 12 + b], yuyv[static_cast<size_t>(y + 1) * 20 + 4 + b]) << y << " " << b;
}

// The packed crops' sampling as first written: every output byte from its
// sample's position and its neighbours' components, decided one by one.
std::vector<unsigned char> PlainPackedResize(const unsigned char* origin, int32_t stride, int32_t dw, int32_t dh,
                                             int32_t cw, int32_t ch, int32_t step, int32_t type) {
  std::vector<unsigned char> out(static_cast<size_t>(2) * dw * dh, 0);
  auto component = [&](const unsigned char* row, int32_t x, int32_t c) {
    const unsigned char* pair = row + 4 * (x >> 1);
    if (c == 0) return static_cast<int32_t>(type == 3 ? pair[(x & 1) ? 0 : 2] : pair[(x & 1) ? 2 : 0]);
    return static_cast<int32_t>(pair[c == 1 ? 1 : 3]);
  };
  auto lerp = [](int32_t a, int32_t b, int32_t f) { return ((b - a) * f + a * 65536) >> 16; };
  auto value = [&](int32_t j, int32_t i, int32_t c) {
    const int64_t u = static_cast<int64_t>(j) * step, v = static_cast<int64_t>(i) * step;
    int32_t x0 = static_cast<int32_t>(u >> 16), y0 = static_cast<int32_t>(v >> 16);
    int32_t fx = static_cast<int32_t>(u & 0xFFFF), fy = static_cast<int32_t>(v & 0xFFFF);
    if (x0 + 1 > cw || y0 + 1 > ch) x0 = cw - 1, y0 = ch - 1, fx = fy = 0;
    const int32_t x1 = x0 + 1, y1 = y0 + 1;
    const unsigned char* r0 = origin + static_cast<ptrdiff_t>(y0) * stride;
    const unsigned char* r1 = origin + static_cast<ptrdiff_t>(y1) * stride;
    const int32_t top = lerp(component(r0, x0, c), component(r0, x1, c), fx);
    const int32_t bottom = lerp(component(r1, x0, c), component(r1, x1, c), fx);
    return static_cast<unsigned char>(lerp(top, bottom, fy) & 255);
  };
  for (int32_t i = 0; i < dh; ++i)
    for (int32_t j = 0; j + 1 < dw; j += 2) {
      unsigned char* pair = &out[static_cast<size_t>(i) * 2 * dw + 2 * static_cast<size_t>(j)];
      pair[type == 3 ? 2 : 0] = value(j, i, 0);
      pair[type == 3 ? 0 : 2] = value(j + 1, i, 0);
      pair[1] = value(j, i, 1);
      pair[3] = value(j + 1, i, 2);
    }
  return out;
}

TEST_F(LowerFaceTest, PackedResizeMatchesThePlainSampling) {
  // Random bytes, crops of random place and size at the caller's step and at
  // larger ones, whose last columns and rows fall past the crop.
  constexpr int32_t kWidth = 300, kHeight = 160, kStride = 2 * kWidth + 8;
  std::mt19937 random(17);
  auto pick = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  std::vector<unsigned char> src(static_cast<size_t>(kStride) * kHeight);
  for (unsigned char& b : src) b = static_cast<unsigned char>(random());
  // With the vector rows (where the processor has them) and without; a step
  // near 2 makes a block of 32 columns read its full 128 bytes.
  int32_t past = 0;
  for (int32_t trial = 0; trial < 240; ++trial) {
    if (trial % 120 == 0) resize_crop_vectors(trial == 0);
    const int32_t type = 3 + trial % 2;
    const int32_t left = 2 * pick(0, 40), top = pick(0, 40);
    const int32_t right = left + 2 * pick(2, (kWidth - 2 - left) / 2), bottom = top + pick(2, kHeight - 2 - top);
    const int32_t cw = right - left, ch = bottom - top;
    const int32_t dw = 2 * pick(1, trial % 10 == 0 ? 600 : 150), dh = pick(1, 120);
    int32_t step = static_cast<int32_t>((static_cast<int64_t>(cw) << 16) / dw);
    if (trial % 3 == 2) step = pick(std::max(1, step), step + (3 << 16));
    if (trial % 7 == 3) step = pick((2 << 16) - 2000, 2 << 16);
    std::vector<unsigned char> out(static_cast<size_t>(2) * dw * dh, 0);
    ASSERT_EQ(resize_crop(src.data(), kStride, out.data(), dw, 2 * dw, dh, left, top, right, bottom, type, step), 0);
    const unsigned char* origin = src.data() + static_cast<ptrdiff_t>(top) * kStride + 2 * left;
    ASSERT_EQ(out, PlainPackedResize(origin, kStride, dw, dh, cw, ch, step, type))
        << trial << ": " << dw << " x " << dh << " of " << cw << " x " << ch << " step " << step;
    past += static_cast<int64_t>(dw - 1) * step >> 16 >= cw || static_cast<int64_t>(dh - 1) * step >> 16 >= ch;
  }
  resize_crop_vectors(1);
  // Samples past the crop's end are reached.
  EXPECT_GT(past, 20);
}

TEST_F(LowerFaceTest, ProgressCancelsAfterTheChin) {
  Draw(kRed, kSkin, 100, 80, 60, 80);
  Points();
  std::vector<int32_t> seen;
  auto progress = [](int32_t percent, int32_t, void* user) {
    static_cast<std::vector<int32_t>*>(user)->push_back(percent);
    return percent >= 91 ? 1 : 0;
  };
  EXPECT_EQ(refine_lower_face(arena_, crop_.data(), kW, kH, 4, points_, progress, &seen, 85), 6);
  EXPECT_EQ(seen, (std::vector<int32_t>{91}));
  EXPECT_TRUE(ArenaWhole());
}

}  // namespace

namespace {

// A 320 x 320 B,G,R picture: a skin ellipse with dark eyes and a dark mouth
// on a blue background.
std::vector<unsigned char> DrawnFace(double* cx, double* cy, double* a, double* b) {
  *cx = 160, *cy = 130, *a = 70, *b = 80;
  std::vector<unsigned char> bgr(320 * 320 * 3);
  for (int32_t y = 0; y < 320; ++y)
    for (int32_t x = 0; x < 320; ++x) {
      unsigned char* q = &bgr[(static_cast<size_t>(y) * 320 + x) * 3];
      const double fx = (x - *cx) / *a, fy = (y - *cy) / *b;
      const bool face = fx * fx + fy * fy <= 1.0;
      auto eye = [&](double ex) { return (x - ex) * (x - ex) / 100.0 + (y - 115.0) * (y - 115.0) / 25.0 <= 1.0; };
      const bool dark = eye(135) || eye(185) || (x >= 138 && x <= 182 && y >= 176 && y <= 179);
      q[0] = face ? (dark ? 40 : 120) : 200;
      q[1] = face ? (dark ? 40 : 150) : 120;
      q[2] = face ? (dark ? 60 : 210) : 60;
    }
  return bgr;
}

TEST(LocatorSecondPassTest, ColourPicturesGetTheirContourFromTheCrop) {
  std::vector<unsigned char> buffer(16 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  double cx, cy, a, b;
  const std::vector<unsigned char> bgr = DrawnFace(&cx, &cy, &a, &b);
  const LocatorImage image{320, 320, 1, 960, bgr.data()};
  std::array<fcx_point, 16> points{};
  std::vector<int32_t> percents;
  auto report = [](int32_t percent, int32_t, void* user) {
    static_cast<std::vector<int32_t>*>(user)->push_back(percent);
    return 0;
  };
  const LocatorRequest request{95, 55, 225, 215, 1, points.data(), 8};
  ASSERT_EQ(locate_features(arena, &image, &request, report, &percents), LOCATOR_OK);
  EXPECT_EQ(percents, (std::vector<int32_t>{42, 63, 85, 91, 95, 100}));
  // The contour points lie on the ellipse's edge in their row (the crop is
  // resampled by 4/5), the chin at its bottom.
  auto edge = [&](int32_t y) { return a * std::sqrt(std::max(0.0, 1.0 - (y - cy) * (y - cy) / (b * b))); };
  EXPECT_EQ(points[12].y, points[13].y);
  EXPECT_LE(std::abs(points[12].x - (cx - edge(points[12].y))), 5) << points[12].x << "," << points[12].y;
  EXPECT_LE(std::abs(points[13].x - (cx + edge(points[13].y))), 5) << points[13].x << "," << points[13].y;
  EXPECT_LE(std::abs(points[14].y - 210), 5) << points[14].x << "," << points[14].y;
  // The same face in grey keeps the first pass's proportions.
  std::vector<unsigned char> grey(320 * 320);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = bgr[3 * i + 1];
  const LocatorImage flat{320, 320, 10, 320, grey.data()};
  std::array<fcx_point, 16> grey_points{};
  const LocatorRequest grey_request{95, 55, 225, 215, 1, grey_points.data(), 8};
  ASSERT_EQ(locate_features(arena, &flat, &grey_request, nullptr, nullptr), LOCATOR_OK);
  EXPECT_NE(grey_points[12].x, points[12].x);
  void* whole = arena_alloc(arena, buffer.size() - 64);
  EXPECT_NE(whole, nullptr);
}

}  // namespace
