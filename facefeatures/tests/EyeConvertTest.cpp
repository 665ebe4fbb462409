#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "facefeatures/EyePair.h"

namespace {

// A picture held in a buffer exactly its size, so that a read past it shows
// under the sanitizers.
struct Picture {
  std::vector<unsigned char> bytes;
  EyeImage image{};
  Picture(uint32_t format, int32_t w, int32_t h, int32_t bpp) : bytes(static_cast<size_t>(w * h * bpp)) {
    image = {format, w, h, {bytes.data(), nullptr, nullptr, nullptr}, {w * bpp, 0, 0, 0}};
  }
  unsigned char* At(int32_t x, int32_t y, int32_t bpp) { return bytes.data() + (y * image.width + x) * bpp; }
};

struct Patch {
  std::vector<unsigned char> pixels;
  CoreImage image{};
  Patch(int32_t w, int32_t h) : pixels(static_cast<size_t>(((w + 3) & ~3) * h + 8), 0xAB) {
    image = {FCX_CORE_IMAGE_TAG, w, h, CORE_IMAGE_8U, 1, (w + 3) & ~3, pixels.data()};
  }
  int32_t At(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y * image.step + x)]; }
};

Picture Gradient(int32_t w, int32_t h) {
  Picture p(EYE_FORMAT_GREY, w, h, 1);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) *p.At(x, y, 1) = static_cast<unsigned char>((x + 3 * y) & 255);
  return p;
}

TEST(EyeConvertTest, HalvingSamplesEverySecondPixel) {
  Picture src = Gradient(170, 170);
  Patch patch(80, 80);
  ASSERT_EQ(patch_to_luma(&src.image, &patch.image, 4, 6, 160, 160, 0, 1), 0);
  for (int32_t y = 0; y < 80; y += 7)
    for (int32_t x = 0; x < 80; x += 5) EXPECT_EQ(patch.At(x, y), *src.At(4 + 2 * x, 6 + 2 * y, 1)) << x << "," << y;
}

TEST(EyeConvertTest, ThreeHalvesStepAlternatesFractions) {
  Picture src(EYE_FORMAT_GREY, 130, 130, 1);
  for (int32_t y = 0; y < 130; ++y)
    for (int32_t x = 0; x < 130; ++x) *src.At(x, y, 1) = static_cast<unsigned char>(2 * x);
  Patch patch(80, 80);
  ASSERT_EQ(region_to_luma(&patch.image, 0, 0, 120, 120, &src.image, 0, 1), 0);
  // su = 98304: columns 0, 1.5, 3, 4.5 ...
  EXPECT_EQ(patch.At(0, 3), 0);
  EXPECT_EQ(patch.At(1, 3), 3);
  EXPECT_EQ(patch.At(2, 3), 6);
  EXPECT_EQ(patch.At(3, 3), 9);
}

TEST(EyeConvertTest, MirrorReversesColumnsOnly) {
  Picture src = Gradient(60, 60);
  Patch plain(20, 10), mirrored(20, 10);
  region_to_luma(&plain.image, 5, 5, 40, 20, &src.image, 0, 1);
  region_to_luma(&mirrored.image, 5, 5, 40, 20, &src.image, 1, 1);
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) EXPECT_EQ(mirrored.At(19 - x, y), plain.At(x, y));
}

// Each turn brings the same content upright: a picture turned by a quarter
// and converted with the matching code gives the upright patch.
TEST(EyeConvertTest, TurnsUndoTheirRotation) {
  const int32_t n = 41;
  Picture upright = Gradient(n, n);
  Patch want(20, 20);
  region_to_luma(&want.image, 0, 0, 40, 40, &upright.image, 0, 1);
  for (uint32_t code : {2u, 3u, 4u}) {
    Picture turned(EYE_FORMAT_GREY, n, n, 1);
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) {
        int32_t tx = x, ty = y;
        if (code == 4) { tx = 40 - x; ty = 40 - y; }
        if (code == 2) { tx = y; ty = 40 - x; }  // head towards the left
        if (code == 3) { tx = 40 - y; ty = x; }  // head towards the right
        *turned.At(tx, ty, 1) = *upright.At(x, y, 1);
      }
    Patch got(20, 20);
    region_to_luma(&got.image, 0, 0, 40, 40, &turned.image, 0, code);
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x) ASSERT_EQ(got.At(x, y), want.At(x, y)) << code << " at " << x << "," << y;
  }
}

TEST(EyeConvertTest, FormatsAndRefusals) {
  Picture src(0x106, 8, 8, 2);
  Patch patch(4, 4);
  EXPECT_EQ(patch_to_luma(&src.image, &patch.image, 0, 0, 4, 4, 0, 1), 3);
  EXPECT_EQ(patch.At(0, 0), 0xAB);
  src.image.format = 0x105;
  EXPECT_EQ(region_to_luma(&patch.image, 0, 0, 4, 4, &src.image, 0, 1), 0);
  EXPECT_EQ(patch.At(0, 0), 0xAB);
  // No destination pixels: refused rather than divided by zero.
  Patch empty(0, 0);
  src.image.format = EYE_FORMAT_GREY;
  EXPECT_EQ(patch_to_luma(&src.image, &empty.image, 0, 0, 4, 4, 0, 1), 2);
  EXPECT_EQ(region_to_luma(&empty.image, 0, 0, 4, 4, &src.image, 0, 1), 2);
  // Orientation outside 1-4 writes nothing in the scan's converter.
  EXPECT_EQ(patch_to_luma(&src.image, &patch.image, 0, 0, 4, 4, 0, 5), 0);
  EXPECT_EQ(patch.At(0, 0), 0xAB);
}

TEST(EyeConvertTest, ColourLuma) {
  // White gives 255; 0x101 reads red and blue the other way round in the
  // two converters, so only a grey 5-6-5 pixel agrees.
  Picture rgb(0x204, 4, 4, 3);
  std::memset(rgb.bytes.data(), 255, rgb.bytes.size());
  Patch patch(2, 2);
  patch_to_luma(&rgb.image, &patch.image, 0, 0, 2, 2, 0, 1);
  EXPECT_EQ(patch.At(0, 0), 255);
  Picture w565(0x101, 4, 4, 2);
  auto fill = [&](uint16_t v) {
    for (size_t i = 0; i < w565.bytes.size(); i += 2) {
      w565.bytes[i] = static_cast<unsigned char>(v);
      w565.bytes[i + 1] = static_cast<unsigned char>(v >> 8);
    }
  };
  Patch a(2, 2), b(2, 2);
  fill(31 << 11);  // all red in the high field
  patch_to_luma(&w565.image, &a.image, 0, 0, 2, 2, 0, 1);
  region_to_luma(&b.image, 0, 0, 2, 2, &w565.image, 0, 1);
  EXPECT_EQ(a.At(0, 0), (117 * 248) >> 10);
  EXPECT_EQ(b.At(0, 0), (306 * 248) >> 10);
  fill(static_cast<uint16_t>(16 << 11 | 32 << 5 | 16));
  patch_to_luma(&w565.image, &a.image, 0, 0, 2, 2, 0, 1);
  region_to_luma(&b.image, 0, 0, 2, 2, &w565.image, 0, 1);
  EXPECT_EQ(a.At(0, 0), b.At(0, 0));
}

// The half turn starts one pixel past the rectangle; at the picture's edge
// that pixel is not there, and the converter must not read it.
// The upright region as first written: each sample's position, its clamps
// and its neighbours decided pixel by pixel (bytes a pixel, the luma byte).
std::vector<unsigned char> PlainUprightRegion(const Picture& src, int32_t bytes, int32_t index, int32_t x, int32_t y,
                                              int32_t w, int32_t h, int32_t dw, int32_t dh, bool mirror) {
  std::vector<unsigned char> out(static_cast<size_t>(dw) * dh);
  const int32_t su = static_cast<int32_t>((int64_t{w} * 65536) / dw), sv = static_cast<int32_t>((int64_t{h} * 65536) / dh);
  const int32_t last_x = std::max(0, src.image.width - 1), last_y = std::max(0, src.image.height - 1);
  auto lerp = [](int32_t p0, int32_t p1, int32_t f) { return ((p1 - p0) * f + p0 * 65536) >> 16; };
  for (int32_t k = 0; k < dh; ++k)
    for (int32_t l = 0; l < dw; ++l) {
      const int64_t X = int64_t{x} * 65536 + int64_t{l} * su, Y = int64_t{y} * 65536 + int64_t{k} * sv;
      const int32_t px = std::clamp(static_cast<int32_t>(X >> 16), 0, last_x);
      const int32_t py = std::clamp(static_cast<int32_t>(Y >> 16), 0, last_y);
      int32_t px1 = px + 1, py1 = py + 1;
      if (py1 > y + h || px1 > x + w || px1 > last_x || py1 > last_y) px1 = px, py1 = py;
      auto at = [&](int32_t cx, int32_t cy) {
        return static_cast<int32_t>(src.bytes[static_cast<size_t>(cy) * src.image.pitches[0] + cx * bytes + index]);
      };
      const int32_t fx = static_cast<int32_t>(X & 0xFFFF), fy = static_cast<int32_t>(Y & 0xFFFF);
      const int32_t top = lerp(at(px, py), at(px1, py), fx), bottom = lerp(at(px, py1), at(px1, py1), fx);
      out[static_cast<size_t>(k) * dw + (mirror ? dw - 1 - l : l)] = static_cast<unsigned char>(lerp(top, bottom, fy));
    }
  return out;
}

TEST(EyeConvertTest, UprightRegionsMatchThePlainSampling) {
  // Grey and two-byte pictures of random bytes; regions inside, across the
  // edges and past them, shrunk and enlarged, mirrored and not; some patches
  // wider than the column tables hold.
  std::mt19937 random(29);
  auto pick = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  const struct {
    uint32_t format;
    int32_t bytes, index;
  } kFormats[] = {{EYE_FORMAT_GREY, 1, 0}, {0x501, 2, 0}, {0x503, 2, 1}};
  for (const auto& f : kFormats) {
    Picture src(f.format, 97, 83, f.bytes);
    for (unsigned char& b : src.bytes) b = static_cast<unsigned char>(random());
    for (int32_t trial = 0; trial < 60; ++trial) {
      const int32_t w = pick(1, 140), h = pick(1, 120), x = pick(-30, 100), y = pick(-30, 90);
      const int32_t dw = trial % 10 == 9 ? pick(480, 530) : pick(1, 120), dh = pick(1, 110);
      const bool mirror = trial % 2 == 1;
      Patch patch(dw, dh);
      ASSERT_EQ(region_to_luma(&patch.image, x, y, w, h, &src.image, mirror, 1), 0);
      const std::vector<unsigned char> plain = PlainUprightRegion(src, f.bytes, f.index, x, y, w, h, dw, dh, mirror);
      for (int32_t k = 0; k < dh; ++k)
        for (int32_t l = 0; l < dw; ++l)
          ASSERT_EQ(patch.At(l, k), plain[static_cast<size_t>(k) * dw + l])
              << f.format << " trial " << trial << " at " << l << "," << k;
    }
  }
}

TEST(EyeConvertTest, ReadsStayInsideThePicture) {
  for (uint32_t turn : {1u, 2u, 3u, 4u}) {
    Picture src = Gradient(30, 30);
    Patch patch(16, 16);
    EXPECT_EQ(patch_to_luma(&src.image, &patch.image, 10, 10, 20, 20, 1, turn), 0);
    EXPECT_EQ(region_to_luma(&patch.image, 10, 10, 20, 20, &src.image, 0, turn), 0);
  }
}

TEST(EyeConvertTest, FourByteSamplersKeepInsideTheRectangle) {
  Picture src(0x302, 12, 12, 4);
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 12; ++x) {
      unsigned char* p = src.At(x, y, 4);
      p[0] = p[1] = p[2] = static_cast<unsigned char>(10 * x + y);
      p[3] = 0;
    }
  Patch patch(4, 4);
  // Half turn of the rectangle (2, 2, 8 x 8): the first sample is its last
  // pixel (9, 9), not (10, 10).
  ASSERT_EQ(patch_to_luma(&src.image, &patch.image, 2, 2, 8, 8, 0, 4), 0);
  EXPECT_EQ(patch.At(0, 0), (65537 * (10 * 9 + 9)) >> 16);
  ASSERT_EQ(patch_to_luma(&src.image, &patch.image, 2, 2, 8, 8, 0, 1), 0);
  EXPECT_EQ(patch.At(1, 1), (65537 * (10 * 4 + 4)) >> 16);
  ASSERT_EQ(patch_to_luma(&src.image, &patch.image, 2, 2, 8, 8, 1, 1), 0);
  EXPECT_EQ(patch.At(2, 1), (65537 * (10 * 4 + 4)) >> 16);
}

}  // namespace
