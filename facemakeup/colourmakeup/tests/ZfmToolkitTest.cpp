// The toolkit's image descriptors and placed region masks, across the
// formats the effects meet: what is written through one routine is read
// back through another.
#include "colourmakeup/ZfmToolkit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace {

struct Format {
  const char* name;
  uint32_t code;
  int32_t width, height;  // odd where no chroma is shared across pixels
};

// Packed and planar, subsampled and not.
constexpr Format kFormats[] = {
    {"grey", LI_GREY, 19, 7},
    {"YUV bytes", LI_YUV, 19, 7},
    {"BGR", LI_BGR, 19, 7},
    {"YUYV", LI_YUYV, 20, 7},
    {"UYVY", LI_UYVY, 20, 7},
    {"8 Y 4 U 4 V", LI_Y8U4V4, 24, 7},
    {"planar 4:4:4", LI_YUV444P, 19, 7},
    {"planar 4:2:2", LI_YUV422P, 20, 7},
    {"planar 4:2:0", LI_YUV420P, 20, 8},
    {"NV12", LI_NV12, 20, 8},
    {"NV21", LI_NV21, 20, 8},
};

// A pixel that differs in every channel from its neighbours.
uint32_t PixelAt(int32_t x, int32_t y) {
  return (uint32_t(16 + 20 * x + y) << 16) | (uint32_t(40 + 9 * y + x) << 8) | uint32_t(200 - 7 * x - 3 * y);
}

// What a format gives back for a written pixel: grey keeps only Y; the
// subsampled formats share chroma between neighbours, so these tests write
// pixels whose chroma agrees across each shared group.
uint32_t Stored(uint32_t code, uint32_t pixel) { return code == LI_GREY ? (pixel & 0xFF0000u) | 0x8080u : pixel; }

// Chroma shared by the 2 x 2 (or 8 x 1) group a pixel belongs to.
uint32_t GroupPixel(int32_t x, int32_t y) {
  const uint32_t chroma = PixelAt(x / 8 * 8, y / 2 * 2) & 0xFFFFu;
  return (PixelAt(x, y) & 0xFF0000u) | chroma;
}

class Image {
 public:
  Image(uint32_t code, int32_t width, int32_t height) { rc = ZFM_ImageCreate(nullptr, &img, code, width, height); }
  ~Image() {
    if (rc == ZFM_OK) ZFM_ImageRelease(nullptr, &img);
  }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  LiImage img{};
  int32_t rc;
};

TEST(ZfmToolkitImage, CreateFillSetCopyAndOffsetAgreeInEveryFormat) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    const int32_t kW = f.width, kH = f.height;
    Image a(f.code, kW, kH), b(f.code, kW, kH);
    ASSERT_EQ(a.rc, ZFM_OK);
    ASSERT_EQ(b.rc, ZFM_OK);
    EXPECT_EQ(a.img.width, kW);
    EXPECT_EQ(a.img.height, kH);
    EXPECT_EQ(static_cast<uint32_t>(a.img.format), f.code);

    // Every byte of every plane: each pixel reads as the byte in each channel.
    ZFM_ImageFill(&a.img, 0x5A);
    ZFM_ImageFill(&b.img, 0x00);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        ASSERT_EQ(ZFM_GetPixel(&a.img, x, y), Stored(f.code, 0x5A5A5Au)) << x << "," << y;
        ASSERT_EQ(ZFM_GetPixel(&b.img, x, y), Stored(f.code, 0)) << x << "," << y;
      }

    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) ZFM_SetPixel(&a.img, x, y, GroupPixel(x, y));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        ASSERT_EQ(ZFM_GetPixel(&a.img, x, y), Stored(f.code, GroupPixel(x, y))) << x << "," << y;

    // A copy reads the same everywhere; the same descriptor twice is no copy.
    EXPECT_EQ(ZFM_ImageCopy(&a.img, &a.img), ZFM_OK);
    ASSERT_EQ(ZFM_ImageCopy(&a.img, &b.img), ZFM_OK);
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x)
        ASSERT_EQ(ZFM_GetPixel(&b.img, x, y), ZFM_GetPixel(&a.img, x, y)) << x << "," << y;

    // A view moved to (8, 2), on every format's chroma grid, reads the
    // pixels from there.
    LiImage view = a.img;
    ASSERT_EQ(ZFM_ImageOffset(&view, 8, 2), ZFM_OK);
    for (int32_t y = 0; y + 2 < kH; ++y)
      for (int32_t x = 0; x + 8 < kW; ++x)
        ASSERT_EQ(ZFM_GetPixel(&view, x, y), ZFM_GetPixel(&a.img, x + 8, y + 2)) << x << "," << y;
  }
}

TEST(ZfmToolkitImage, CopyBetweenFormatsAndUnknownLayoutsAreRefused) {
  Image yuyv(LI_YUYV, 4, 2), grey(LI_GREY, 4, 2);
  ASSERT_EQ(yuyv.rc, ZFM_OK);
  ASSERT_EQ(grey.rc, ZFM_OK);
  ZFM_ImageFill(&yuyv.img, 0x11);
  ZFM_ImageFill(&grey.img, 0x22);
  EXPECT_EQ(ZFM_ImageCopy(&yuyv.img, &grey.img), ZFM_ERR_FORMAT);
  EXPECT_EQ(ZFM_GetPixel(&grey.img, 3, 1), 0x228080u) << "a refused copy writes nothing";

  // A planar layout without known planes: refused, and nothing kept (the
  // sanitizer build sees a leak).
  Image unknown(0x70000013u, 4, 2);
  EXPECT_EQ(unknown.rc, ZFM_ERR_FORMAT);
  EXPECT_EQ(unknown.img.data, 0);
}

TEST(ZfmToolkitImage, YuyvFastPathsAddressTheSharedChroma) {
  struct Case {
    int32_t x;
    std::array<uint8_t, 8> bytes;  // after writing 0xA1B2C3 at x into zeros
  };
  const Case cases[] = {
      {0, {0xA1, 0xB2, 0, 0xC3, 0, 0, 0, 0}},
      {1, {0, 0xB2, 0xA1, 0xC3, 0, 0, 0, 0}},
      {2, {0, 0, 0, 0, 0xA1, 0xB2, 0, 0xC3}},
      {3, {0, 0, 0, 0, 0, 0xB2, 0xA1, 0xC3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    std::array<uint8_t, 8> row{};
    ZFM_SetPixelYuyv(row.data(), c.x, 0xA1B2C3u);
    EXPECT_EQ(row, c.bytes);
    EXPECT_EQ(ZFM_GetPixelYuyv(row.data(), c.x), 0xA1B2C3u);
    // The general access reads the same bytes as a YUYV row.
    LiImage img{};
    img.width = 4;
    img.height = 1;
    img.format = LI_YUYV;
    img.pitch = 8;
    img.data = reinterpret_cast<intptr_t>(row.data());
    EXPECT_EQ(ZFM_GetPixel(&img, c.x, 0), 0xA1B2C3u);
  }
}

// ---- Placed region masks ----

class RegionMask {
 public:
  explicit RegionMask(LiRect placement) { rc = ZFM_RegionMaskCreate(nullptr, &m, &placement); }
  ~RegionMask() { ZFM_RegionMaskRelease(nullptr, &m); }
  RegionMask(const RegionMask&) = delete;
  RegionMask& operator=(const RegionMask&) = delete;

  uint8_t& At(int32_t x, int32_t y) { return m.pixels[(y - m.top) * m.pitch + (x - m.left)]; }
  bool Holds(int32_t x, int32_t y) const { return x >= m.left && x < m.right && y >= m.top && y < m.bottom; }

  ZfmRegionMask m{};
  int32_t rc;
};

uint8_t Mark(int32_t x, int32_t y) { return static_cast<uint8_t>(1 + 16 * (x % 15) + y % 16); }

TEST(ZfmToolkitRegionMask, CopyOverlapCopiesPictureCoordinatesOnly) {
  struct Case {
    const char* what;
    LiRect src, dst;
  };
  const Case cases[] = {
      {"overlapping corners", {2, 2, 9, 6}, {5, 4, 13, 10}},
      {"source inside the target", {4, 4, 7, 6}, {1, 2, 10, 9}},
      {"target inside the source", {0, 0, 12, 12}, {3, 5, 6, 7}},
      {"side by side", {0, 0, 4, 4}, {4, 0, 8, 4}},
      {"apart", {0, 0, 3, 3}, {6, 6, 9, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegionMask src(c.src), dst(c.dst);
    ASSERT_EQ(src.rc, ZFM_OK);
    ASSERT_EQ(dst.rc, ZFM_OK);
    for (int32_t y = c.src.top; y < c.src.bottom; ++y)
      for (int32_t x = c.src.left; x < c.src.right; ++x) src.At(x, y) = Mark(x, y);
    ZFM_RegionMaskFill(&dst.m, 0);
    ZFM_RegionMaskCopyOverlap(&src.m, &dst.m);
    for (int32_t y = c.dst.top; y < c.dst.bottom; ++y)
      for (int32_t x = c.dst.left; x < c.dst.right; ++x)
        ASSERT_EQ(dst.At(x, y), src.Holds(x, y) ? Mark(x, y) : 0) << x << "," << y;
  }
}

TEST(ZfmToolkitRegionMask, BoundsOfTheMatchingPixelsInPictureCoordinates) {
  // A 9 x 6 mask placed at (10, 20) with three marked pixels.
  RegionMask mask({10, 20, 19, 26});
  ASSERT_EQ(mask.rc, ZFM_OK);
  ZFM_RegionMaskFill(&mask.m, 2);
  mask.At(12, 21) = 9;
  mask.At(17, 23) = 5;
  mask.At(11, 25) = 0;
  struct Case {
    const char* what;
    ZfmPredicate pred;
    int32_t value;
    LiRect bounds;
  };
  const Case cases[] = {
      {"above 3", zfmPredGreater, 3, {12, 21, 18, 24}},
      {"above 5", zfmPredGreater, 5, {12, 21, 13, 22}},
      {"below 1", zfmPredLess, 1, {11, 25, 12, 26}},
      {"equal to 5, by the predicate", zfmPredEqual, 5, {17, 23, 18, 24}},
      {"equal to 2, without a predicate", nullptr, 2, {10, 20, 19, 26}},
      {"through another predicate", zfmPredSatDiff, 4, {12, 21, 18, 24}},
      {"nothing matches: an inverted rect past the mask", zfmPredGreater, 9, {19, 26, 20, 27}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiRect out{-1, -1, -1, -1};
    ZFM_RegionMaskBounds(&mask.m, c.pred, c.value, &out);
    EXPECT_EQ(out.left, c.bounds.left);
    EXPECT_EQ(out.top, c.bounds.top);
    EXPECT_EQ(out.right, c.bounds.right);
    EXPECT_EQ(out.bottom, c.bounds.bottom);
  }
}

}  // namespace
