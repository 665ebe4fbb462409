// The coarse locator's driver: argument checks, working images, pixel types,
// rotations, output modes and progress.
#include "locator/Locator.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

namespace {

// An 8-bit grey picture without padding: pixel (x, y) is at y * width + x. At does no range check,
// so callers must stay inside the picture.
struct Grey {
  int32_t width = 0, height = 0;
  std::vector<unsigned char> pixels;
  unsigned char At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Reads a binary PGM. Failure is told by width 0 alone: a missing file, another magic or too few
// pixel bytes all end there, and height may still be set. A comment line in the header also fails,
// since the numbers are read straight after the magic.
Grey ReadPgm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  Grey g;
  int32_t max = 0;
  in >> magic >> g.width >> g.height >> max;
  // Exactly one whitespace byte parts the header from the pixels. Left unread, it would become the
  // first pixel and shift the whole picture by one.
  in.get();
  g.pixels.resize(static_cast<size_t>(g.width) * g.height);
  in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
  if (magic != "P5" || !in) g.width = 0;
  return g;
}

class LocatorDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portrait_ = ReadPgm(std::string(FCX_TEST_DATA) + "/astronaut.pgm");
    // The boxes, and the 511s in the rotation test, rest on this size. A fatal failure in SetUp
    // also keeps the test body from running on an empty picture.
    ASSERT_EQ(portrait_.width, 512);
  }
  // Type 10 has one byte a pixel, so the stride equals the width. The pixels are passed by
  // pointer, so g must outlive the image.
  LocatorImage Image(const Grey& g) const { return {g.width, g.height, 10, g.width, g.pixels.data()}; }
  // A request for all but 64 bytes can succeed only when the blocks handed out have come back and
  // joined into one, so a sizeable buffer left behind by a call shows up here as null.
  bool ArenaWhole() {
    void* p = arena_alloc(arena_, buffer_.size() - 64);
    if (p) arena_free(arena_, p);
    return p != nullptr;
  }
  Grey portrait_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(16 << 20);
  // Members are initialised in the order they are declared, so buffer_ has to stand before arena_,
  // and it must not be resized afterwards.
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
};

TEST_F(LocatorDriverTest, RefusedRequestsWriteNothing) {
  const LocatorImage image = Image(portrait_);
  std::array<fcx_point, 16> points;
  struct Case {
    // In order: 19 pixels wide, 19 high, right edge at 512 on a picture of 512 columns, the same
    // at the bottom, modes on either side of 1 to 8, an unknown pixel type, and a negative left
    // edge.
    int32_t left, top, right, bottom, mode, type;
  } cases[] = {{100, 100, 119, 200, 8, 10}, {100, 100, 200, 119, 8, 10}, {400, 100, 512, 200, 8, 10},
               {100, 400, 200, 512, 8, 10}, {100, 100, 200, 200, 0, 10}, {100, 100, 200, 200, 9, 10},
               {100, 100, 200, 200, 8, 7},  {-1, 100, 200, 200, 8, 10}};
  for (const Case& c : cases) {
    // No point inside the picture has negative coordinates, so a single write by a refused call is
    // seen.
    points.fill({-3, -4});
    LocatorImage typed = image;
    typed.pixel_type = c.type;
    const LocatorRequest request{c.left, c.top, c.right, c.bottom, 1, points.data(), c.mode};
    EXPECT_EQ(locate_features(arena_, &typed, &request, nullptr, nullptr), LOCATOR_BAD_ARGUMENT)
        << c.left << " " << c.top << " " << c.right << " " << c.bottom << " mode " << c.mode;
    for (const fcx_point& p : points) {
      EXPECT_EQ(p.x, -3);
      EXPECT_EQ(p.y, -4);
    }
  }
  // A 20-pixel box is taken.
  const LocatorRequest request{100, 100, 120, 120, 1, points.data(), 8};
  EXPECT_EQ(locate_features(arena_, &image, &request, nullptr, nullptr), LOCATOR_OK);
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(LocatorDriverTest, WorkingImagesKeepUnderAHundredAndSixtyThousandPixels) {
  Grey big{500, 500, std::vector<unsigned char>(500 * 500, 77)};
  const LocatorImage image = Image(big);
  const struct {
    int32_t w, h, W, H, step;
    // Rows are 12/10 of the box height, truncated. Height 333 gives 399, and 400 * 399 = 159600
    // stays under the limit, so the step is 1024, one to one. Height 334 gives 400, and 160000 is
    // no longer under it. The float 0.0025f lies just below 0.0025, so the scale falls just short
    // of 1 and 1024 times it truncates to 1023.
    double scale;
  } cases[] = {{400, 333, 400, 399, 1024, 1.0}, {400, 334, 400, 400, 1023, 400 * static_cast<double>(0.0025f)}};
  for (const auto& c : cases) {
    const LocatorRequest request{10, 10, 10 + c.w, 10 + c.h, 1, nullptr, 8};
    int32_t W = 0, H = 0, step = 0;
    double scale = 0;
    unsigned char* grey = locator_working_image(arena_, &image, &request, &W, &H, &scale, &step);
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(W, c.W) << c.h;
    EXPECT_EQ(H, c.H) << c.h;
    EXPECT_EQ(step, c.step) << c.h;
    // This compares doubles exactly, which is why the expected scale is built from the float
    // constant widened to double; a plain 1.0 would not match.
    EXPECT_EQ(scale, c.scale) << c.h;
    // The working image belongs to the caller. Without this the check for a whole arena below
    // would fail.
    arena_free(arena_, grey);
  }
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(LocatorDriverTest, PixelTypesGiveTheGreyOfTheirPixels) {
  // Pictures of grey levels g in every layout; the working image of a box
  // must hold g (5-6-5 words within their quantisation). A box of 25 pixels
  // and one of 66 to the picture's last column, from an odd column: rows
  // read sixteen pixels at a time and one by one.
  auto level = [](int32_t x, int32_t y) { return static_cast<unsigned char>((x * 37 + y * 11) & 255); };
  const struct {
    int32_t w, h;
    LocatorRequest box;
    // The expected size of the working image. The second box is 18 high, which gives 18 * 12 / 10
    // = 21 rows, but from row 1 of 20 only 19 are left.
    int32_t W, H;
  } geometries[] = {{30, 30, {2, 2, 27, 27, 1, nullptr, 8}, 25, 28},  // 25 * 12 / 10 = 30 rows, cut at the bottom
                    {70, 20, {3, 1, 69, 19, 1, nullptr, 8}, 66, 19}};
  for (const auto& g : geometries) {
    const int32_t w = g.w, h = g.h;
    for (int32_t type : {1, 2, 3, 4, 5, 6, 10, 11}) {
      const int32_t bpp = type == 1 || type == 5 ? 3 : type == 10 || type == 11 ? 1 : 2;
      std::vector<unsigned char> data(static_cast<size_t>(w) * h * bpp);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          // 37 is odd, so no two columns of a row share a level at these widths, and a sample
          // taken one column off cannot pass.
          const unsigned char v = level(x, y);
          // Type 3 does not write through q, because its two lumas are swapped within the pair:
          // column 4 goes to byte 10 of the row and column 5 to byte 8.
          unsigned char* q = &data[(static_cast<size_t>(y) * w + x) * bpp];
          if (bpp == 3) {
            q[0] = q[1] = q[2] = v;
          } else if (type == 2 || type == 6) {
            // The word is stored low byte first. Level 200 gives 25 | 50 << 5 | 25 << 11 = 52825,
            // stored as 89, 206.
            const int32_t word = (v >> 3) | (v >> 2) << 5 | (v >> 3) << 11;
            q[0] = static_cast<unsigned char>(word);
            q[1] = static_cast<unsigned char>(word >> 8);
          } else if (type == 3) {
            // The even pixel's luma in byte 2 of the pair, the odd one's in byte 0.
            data[static_cast<size_t>(y) * w * 2 + 4 * (x / 2) + ((x & 1) ? 0 : 2)] = v;
          } else if (type == 4) {
            q[0] = v;
            q[1] = 128;
          } else {
            q[0] = v;
          }
        }
      const LocatorImage image{w, h, type, w * bpp, data.data()};
      int32_t W = 0, H = 0, step = 0;
      double scale = 0;
      unsigned char* grey = locator_working_image(arena_, &image, &g.box, &W, &H, &scale, &step);
      ASSERT_NE(grey, nullptr) << type;
      ASSERT_EQ(W, g.W);
      ASSERT_EQ(H, g.H);
      for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
          // Boxes this small are not reduced, so working pixel (x, y) is the picture's pixel at
          // the box corner plus (x, y).
          const int32_t expected = level(g.box.left + x, g.box.top + y);
          if (type == 2 || type == 6) {
            // Five bits drop the low three of a level: 39 is stored as 4, which is 32 when shifted
            // back, 7 too low.
            EXPECT_NEAR(grey[y * W + x], expected, 8) << type << " " << x << "," << y;
          } else {
            EXPECT_EQ(grey[y * W + x], expected) << type << " " << x << "," << y;
          }
        }
      arena_free(arena_, grey);
    }
  }
}

TEST_F(LocatorDriverTest, ModesWriteTheirPointsOnly) {
  const LocatorImage image = Image(portrait_);
  // Mode 8 writes all 16 points and serves as the reference for the smaller modes.
  std::array<fcx_point, 16> all{};
  const LocatorRequest full{163, 58, 283, 178, 1, all.data(), 8};
  ASSERT_EQ(locate_features(arena_, &image, &full, nullptr, nullptr), LOCATOR_OK);
  const struct {
    int32_t mode;
    // Entry i of a mode's output must equal the full list's point indices[i]. Points are packed
    // without gaps: in mode 3, entry 4 is point 12.
    std::vector<int> indices;
  } cases[] = {{1, {0, 7, 8, 10}},
               {2, {0, 7, 8, 10, 15}},
               {3, {0, 7, 8, 10, 12, 13, 14}},
               {4, {0, 7, 8, 10, 12, 13, 14, 15}},
               {5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
               {6, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15}},
               {7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}};
  for (const auto& c : cases) {
    std::array<fcx_point, 16> points;
    points.fill({-3, -4});
    const LocatorRequest request{163, 58, 283, 178, 1, points.data(), c.mode};
    ASSERT_EQ(locate_features(arena_, &image, &request, nullptr, nullptr), LOCATOR_OK) << c.mode;
    for (size_t i = 0; i < 16; ++i) {
      // Entries past the mode's own count must still hold the filler, so a caller may pass an
      // array of just that length.
      const fcx_point expected = i < c.indices.size() ? all[static_cast<size_t>(c.indices[i])] : fcx_point{-3, -4};
      EXPECT_EQ(points[i].x, expected.x) << "mode " << c.mode << " entry " << i;
      EXPECT_EQ(points[i].y, expected.y) << "mode " << c.mode << " entry " << i;
    }
  }
  for (const fcx_point& p : all) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, 512);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, 512);
  }
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(LocatorDriverTest, TurnedFacesGiveTheUprightPoints) {
  // The portrait turned a quarter both ways, with the boxes that give the
  // upright face's working image pixel for pixel: the points come back the
  // same once turned back.
  const LocatorImage upright = Image(portrait_);
  std::array<fcx_point, 16> expected{};
  const LocatorRequest request{163, 58, 283, 178, 1, expected.data(), 8};
  ASSERT_EQ(locate_features(arena_, &upright, &request, nullptr, nullptr), LOCATOR_OK);
  Grey left{512, 512, std::vector<unsigned char>(512 * 512)}, right = left;
  for (int32_t y = 0; y < 512; ++y)
    for (int32_t x = 0; x < 512; ++x) {
      left.pixels[static_cast<size_t>(y) * 512 + x] = portrait_.At(511 - y, x);   // head towards the left edge
      right.pixels[static_cast<size_t>(y) * 512 + x] = portrait_.At(y, 511 - x);  // head towards the right edge
    }
  const struct {
    const Grey* picture;
    // Upright (px, py) lies at (py, 511 - px) in the left picture, so columns 163 to 283 become
    // rows 228 to 348. In the right one it lies at (511 - py, px), so rows 58 to 178 become
    // columns 333 to 453.
    int32_t rotation, left, top, right, bottom;
  } cases[] = {{&left, 2, 58, 228, 178, 348}, {&right, 3, 333, 163, 453, 283}};
  for (const auto& c : cases) {
    const LocatorImage image = Image(*c.picture);
    std::array<fcx_point, 16> points{};
    const LocatorRequest turned{c.left, c.top, c.right, c.bottom, c.rotation, points.data(), 8};
    ASSERT_EQ(locate_features(arena_, &image, &turned, nullptr, nullptr), LOCATOR_OK) << c.rotation;
    for (size_t i = 0; i < 16; ++i) {
      // Undoes the turn with the same mapping that filled the pictures, so the comparison can be
      // exact.
      const fcx_point back = c.rotation == 2 ? fcx_point{511 - points[i].y, points[i].x}
                                             : fcx_point{points[i].y, 511 - points[i].x};
      EXPECT_EQ(back.x, expected[i].x) << "rotation " << c.rotation << " point " << i;
      EXPECT_EQ(back.y, expected[i].y) << "rotation " << c.rotation << " point " << i;
    }
  }
}

TEST_F(LocatorDriverTest, ProgressAndCancel) {
  const LocatorImage image = Image(portrait_);
  struct Log {
    std::vector<int32_t> percents;
    // -1 matches no reported percent, so the run goes to its end.
    int32_t cancel_at = -1;
  };
  // The lambda captures nothing and reaches its Log through the user pointer. A return other than
  // 0 asks for cancelling.
  auto report = [](int32_t percent, int32_t, void* user) {
    auto* log = static_cast<Log*>(user);
    log->percents.push_back(percent);
    return percent == log->cancel_at ? 1 : 0;
  };
  std::array<fcx_point, 16> points;
  const struct {
    int32_t mode, cancel_at, status;
    // For this grey picture mode 8 reports 85 hundredths of mode 5's figures, truncated: 50, 75
    // and 100 become 42, 63 and 85, then 100 follows. A cancelled run's list ends with the percent
    // that was refused.
    std::vector<int32_t> percents;
  } cases[] = {{8, -1, LOCATOR_OK, {42, 63, 85, 100}},
               {5, -1, LOCATOR_OK, {50, 75, 100}},
               {8, 42, LOCATOR_CANCELLED, {42}},
               {8, 63, LOCATOR_CANCELLED, {42, 63}},
               {5, 100, LOCATOR_CANCELLED, {50, 75, 100}}};
  for (const auto& c : cases) {
    points.fill({-3, -4});
    Log log;
    log.cancel_at = c.cancel_at;
    const LocatorRequest request{163, 58, 283, 178, 1, points.data(), c.mode};
    EXPECT_EQ(locate_features(arena_, &image, &request, report, &log), c.status) << c.mode << " " << c.cancel_at;
    EXPECT_EQ(log.percents, c.percents) << c.mode << " " << c.cancel_at;
    if (c.status != LOCATOR_OK) {
      // This holds even when the report of 100 is refused, so points may be stored only after the
      // last report has been accepted.
      for (const fcx_point& p : points) EXPECT_EQ(p.x, -3);
    }
  }
  EXPECT_TRUE(ArenaWhole());
}

}  // namespace
