#include "common/LiImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

// This file's names stay its own: test programs compile several files as
// one unit.
namespace li_convert_test {
namespace {

LiImage Record(uint32_t code, int32_t w, int32_t h, void* pixels, int32_t pitch) {
  LiImage img{};
  img.width = w;
  img.height = h;
  img.format = static_cast<intptr_t>(code);
  img.pitch = pitch;
  img.data = reinterpret_cast<intptr_t>(pixels);
  return img;
}

uint32_t Yuv(uint32_t rgb) {
  uint32_t out = 0;
  liRgbToYuv(rgb, &out);
  return out;
}

TEST(LiConvertTest, KnownColours) {
  EXPECT_EQ(Yuv(0xFFFFFF), (255u << 16) | (128u << 8) | 128u);
  EXPECT_EQ(Yuv(0x000000), (0u << 16) | (128u << 8) | 128u);
  uint8_t red[3] = {0, 0, 255}, grey = 0;
  LiImage src = Record(LI_BGR, 1, 1, red, 4), dst = Record(LI_GREY, 1, 1, &grey, 4);
  ASSERT_EQ(liImgConvert(&src, &dst), LI_OK);
  EXPECT_EQ(grey, 76);
  // Per-pixel Y, U, V of pure red through the work image equals liRgbToYuv.
  uint8_t yuv[3];
  LiImage work = Record(LI_YUV, 1, 1, yuv, 4);
  ASSERT_EQ(liImgConvert(&src, &work), LI_OK);
  EXPECT_EQ((uint32_t(yuv[0]) << 16) | (yuv[1] << 8) | yuv[2], Yuv(0xFF0000));
}

TEST(LiConvertTest, UnsupportedPairWritesNothing) {
  uint8_t a[32] = {1}, b[32];
  std::memset(b, 0xEE, sizeof b);
  const uint32_t pairs[][2] = {{LI_YUYV, LI_UYVY}, {LI_GREY, LI_BGR}, {LI_YUV, LI_RGB}, {LI_BGR, 0x600013u},
                               {LI_RGB565, LI_RGB}};
  for (const auto& p : pairs) {
    LiImage s = Record(p[0], 4, 2, a, 16), d = Record(p[1], 4, 2, b, 16);
    EXPECT_EQ(liImgConvert(&s, &d), LI_ERR_FORMAT) << std::hex << p[0] << "->" << p[1];
    for (uint8_t v : b) ASSERT_EQ(v, 0xEE);
  }
}

TEST(LiConvertTest, OddWidthYuyvConvertsWidthMinusOnePixels) {
  uint8_t yuyv[8] = {100, 128, 110, 128, 120, 128, 0, 0};
  uint8_t bgr[9];
  std::memset(bgr, 0xEE, sizeof bgr);
  LiImage s = Record(LI_YUYV, 3, 1, yuyv, 8), d = Record(LI_BGR, 3, 1, bgr, 9);
  ASSERT_EQ(liImgConvert(&s, &d), LI_OK);
  EXPECT_EQ((std::vector<uint8_t>(bgr, bgr + 9)), (std::vector<uint8_t>{100, 100, 100, 110, 110, 110, 0xEE, 0xEE, 0xEE}));
}

// Random B, G, R pictures.
std::vector<uint8_t> RandomBgr(int32_t w, int32_t h, int32_t pitch, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(pitch) * h);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  (void)w;
  return v;
}

TEST(LiConvertTest, InPlaceYuyvToBgrMatchesSeparateBuffer) {
  const int32_t w = 38, h = 9, yuyv_pitch = liAlign4(2 * w), bgr_pitch = liAlign4(3 * w);
  std::vector<uint8_t> bgr = RandomBgr(w, h, bgr_pitch, 5);
  std::vector<uint8_t> yuyv(yuyv_pitch * h);
  LiImage b = Record(LI_BGR, w, h, bgr.data(), bgr_pitch), y = Record(LI_YUYV, w, h, yuyv.data(), yuyv_pitch);
  ASSERT_EQ(liImgConvert(&b, &y), LI_OK);
  std::vector<uint8_t> separate(bgr_pitch * h, 0);
  LiImage sep = Record(LI_BGR, w, h, separate.data(), bgr_pitch);
  ASSERT_EQ(liImgConvert(&y, &sep), LI_OK);
  // The same bytes in one buffer large enough for the B, G, R result.
  std::vector<uint8_t> shared(bgr_pitch * h, 0);
  std::memcpy(shared.data(), yuyv.data(), yuyv.size());
  LiImage in = Record(LI_YUYV, w, h, shared.data(), yuyv_pitch), out = Record(LI_BGR, w, h, shared.data(), bgr_pitch);
  ASSERT_EQ(liImgConvert(&in, &out), LI_OK);
  // Pixel bytes only: the padding at each row's end keeps what was there.
  for (int32_t r = 0; r < h; ++r)
    ASSERT_EQ(std::memcmp(&shared[r * bgr_pitch], &separate[r * bgr_pitch], 3 * w), 0) << "row " << r;
}

// A flat colour survives every layout and back within one step of rounding;
// a picture of 2 x 2 flat cells keeps every layout's chroma exact.
TEST(LiConvertTest, EveryLayoutRoundTripsFlatCells) {
  const uint32_t layouts[] = {LI_YUV,   LI_RGB,    LI_RGB565, LI_GREY, LI_YUYV,    LI_UYVY,   LI_YYUV,
                              LI_YVYU_SWAP, LI_YUV422P, LI_Y8U4V4, LI_YUV420P, LI_NV12, LI_NV21};
  const int32_t w = 16, h = 6;
  std::mt19937 rng(11);
  std::vector<uint8_t> bgr(liAlign4(3 * w) * h);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      uint8_t c[3] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) std::memcpy(&bgr[(y + dy) * liAlign4(3 * w) + 3 * (x + dx)], c, 3);
    }
  LiImage src = Record(LI_BGR, w, h, bgr.data(), liAlign4(3 * w));
  for (uint32_t code : layouts) {
    LiImage mid{}, back{};
    ASSERT_EQ(liImgCreate(nullptr, &mid, code, w, h), LI_OK);
    ASSERT_EQ(liImgCreate(nullptr, &back, LI_BGR, w, h), LI_OK);
    ASSERT_EQ(liImgConvert(&src, &mid), LI_OK) << std::hex << code;
    if (code == LI_GREY) {
      liImgRelease(nullptr, &mid);
      liImgRelease(nullptr, &back);
      continue;
    }
    if (code == LI_RGB565 || code == LI_RGB) {
      ASSERT_EQ(liImgConvert(&mid, &back), LI_OK);
    } else {
      ASSERT_EQ(liImgConvert(&mid, &back), LI_OK) << std::hex << code;
    }
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 3 * w; ++x) {
        const int d = std::abs(bgr[y * liAlign4(3 * w) + x] - reinterpret_cast<uint8_t*>(back.data)[y * back.pitch + x]);
        worst = std::max(worst, d);
      }
    const int limit = code == LI_RGB ? 0 : code == LI_RGB565 ? 7 : 3;
    EXPECT_LE(worst, limit) << std::hex << code;
    liImgRelease(nullptr, &mid);
    liImgRelease(nullptr, &back);
  }
}

TEST(LiConvertTest, PairAndBlockChromaRules) {
  // Two pixels whose per-pixel U values average to an odd sum round up.
  uint8_t bgr[6] = {255, 0, 0, 0, 0, 0};  // blue, black
  uint8_t out[4];
  LiImage s = Record(LI_BGR, 2, 1, bgr, 8), d = Record(LI_YUYV, 2, 1, out, 4);
  ASSERT_EQ(liImgConvert(&s, &d), LI_OK);
  const uint32_t blue = Yuv(0x0000FF), black = Yuv(0);
  EXPECT_EQ(out[0], blue >> 16);
  EXPECT_EQ(out[2], black >> 16);
  EXPECT_EQ(out[1], (((blue >> 8) & 0xFF) + ((black >> 8) & 0xFF) + 1) >> 1);
  EXPECT_EQ(out[3], ((blue & 0xFF) + (black & 0xFF) + 1) >> 1);

  // 4:2:0 of odd height leaves the last luma row alone.
  uint8_t bgr3[3 * 12 * 2 + 12] = {};
  LiImage s3 = Record(LI_BGR, 2, 3, bgr3, 12);
  LiImage d3{};
  ASSERT_EQ(liImgCreate(nullptr, &d3, LI_YUV420P, 2, 3), LI_OK);
  std::memset(reinterpret_cast<void*>(d3.data), 0xEE, 4 * 3 + 4);
  ASSERT_EQ(liImgConvert(&s3, &d3), LI_OK);
  const auto* luma = reinterpret_cast<const uint8_t*>(d3.data);
  EXPECT_EQ(luma[4], 0);
  EXPECT_EQ(luma[8], 0xEE);
  liImgRelease(nullptr, &d3);
}

TEST(LiConvertTest, DownsampleIntoTheWorkImage) {
  // 4 x 2 YUYV sampled every second column and row.
  uint8_t yuyv[16] = {10, 100, 20, 200, 30, 110, 40, 210, 50, 120, 60, 220, 70, 130, 80, 230};
  uint8_t work[12] = {};
  LiImage s = Record(LI_YUYV, 4, 2, yuyv, 8), d = Record(LI_YUV, 2, 1, work, 12);
  liImgDownsample(&s, &d, 2, 2);
  EXPECT_EQ((std::vector<uint8_t>(work, work + 6)), (std::vector<uint8_t>{10, 100, 200, 30, 110, 210}));

  // YUYV into YUYV averages each area.
  uint8_t half[4] = {};
  LiImage h = Record(LI_YUYV, 2, 1, half, 4);
  liImgDownsample(&s, &h, 2, 2);
  EXPECT_EQ((std::vector<uint8_t>(half, half + 4)),
            (std::vector<uint8_t>{(10 + 20 + 50 + 60) / 4, (100 + 110 + 120 + 130) / 4, (30 + 40 + 70 + 80) / 4,
                                  (200 + 210 + 220 + 230) / 4}));

  // B, G, R through liRgbToYuv; an unknown source code fills with 0.
  uint8_t bgr[6] = {0, 0, 255, 255, 255, 255};
  LiImage b = Record(LI_BGR, 2, 1, bgr, 8), one = Record(LI_YUV, 1, 1, work, 12);
  liImgDownsample(&b, &one, 1, 1);
  EXPECT_EQ((uint32_t(work[0]) << 16) | (work[1] << 8) | work[2], Yuv(0xFF0000));
  LiImage unknown = Record(16, 2, 1, bgr, 8);
  liImgDownsample(&unknown, &one, 1, 1);
  EXPECT_EQ(work[0] | work[1] | work[2], 0);
}

}  // namespace
}  // namespace li_convert_test

namespace li_convert_test {
namespace {

int Clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The conversion rule written out once more, pixel by pixel.
void ReferenceToBgr(int y, int u, int v, uint8_t* q) {
  q[0] = static_cast<uint8_t>(Clamp((32768 * y + 58065 * (u - 128) + 16384) >> 15));
  q[1] = static_cast<uint8_t>(Clamp((32768 * y - 11277 * (u - 128) - 23401 * (v - 128) + 16384) >> 15));
  q[2] = static_cast<uint8_t>(Clamp((32768 * y + 45941 * (v - 128) + 16384) >> 15));
}

// Every U, V pair with varied lumas, through each two-byte layout (the
// vector path for whole groups of four pairs, the byte path for the rest).
TEST(LiConvertTest, PairLayoutsToBgrFollowTheRuleForEveryChroma) {
  struct Layout {
    uint32_t code;
    int y0, y1, u, v;
  } layouts[] = {{LI_YUYV, 0, 2, 1, 3}, {LI_UYVY, 1, 3, 0, 2}, {LI_YYUV, 0, 1, 2, 3}, {LI_YVYU_SWAP, 2, 0, 3, 1}};
  const int32_t pairs = 259, w = 2 * pairs, h = 256;  // 259: a tail of three pairs
  for (const Layout& l : layouts) {
    std::vector<uint8_t> src(liAlign4(2 * w) * h), dst(liAlign4(3 * w) * h);
    for (int32_t row = 0; row < h; ++row)
      for (int32_t k = 0; k < pairs; ++k) {
        uint8_t* p = &src[row * liAlign4(2 * w) + 4 * k];
        const int y0 = (row * 7 + k * 13) & 255;
        p[l.y0] = static_cast<uint8_t>(y0);
        p[l.y1] = static_cast<uint8_t>(255 - y0);
        p[l.u] = static_cast<uint8_t>(row);
        p[l.v] = static_cast<uint8_t>(k & 255);
      }
    LiImage s = Record(l.code, w, h, src.data(), liAlign4(2 * w)), d = Record(LI_BGR, w, h, dst.data(), liAlign4(3 * w));
    ASSERT_EQ(liImgConvert(&s, &d), LI_OK);
    for (int32_t row = 0; row < h; ++row)
      for (int32_t k = 0; k < pairs; ++k) {
        const uint8_t* p = &src[row * liAlign4(2 * w) + 4 * k];
        uint8_t expect[6];
        ReferenceToBgr(p[l.y0], p[l.u], p[l.v], expect);
        ReferenceToBgr(p[l.y1], p[l.u], p[l.v], expect + 3);
        ASSERT_EQ(std::memcmp(&dst[row * liAlign4(3 * w) + 6 * k], expect, 6), 0)
            << std::hex << l.code << std::dec << " row " << row << " pair " << k;
      }
  }
}

// Random pixels, then every mix of the extreme channel values (where the
// chroma clamps), through each two-byte layout at widths with and without a
// tail past whole vector groups (16, 8 and 2 pixels at a time); the pad
// bytes past the last pair untouched.
TEST(LiConvertTest, BgrToPairsFollowsTheRule) {
  const struct {
    uint32_t code;
    int y0, y1, u, v;
  } layouts[] = {{LI_YUYV, 0, 2, 1, 3}, {LI_UYVY, 1, 3, 0, 2}, {LI_YYUV, 0, 1, 2, 3}, {LI_YVYU_SWAP, 2, 0, 3, 1}};
  const uint8_t extremes[] = {0, 1, 2, 126, 127, 128, 129, 253, 254, 255};
  for (const int32_t w : {1030, 1039, 32, 25, 2}) {
    const int32_t h = 7, pitch = liAlign4(3 * w), out_pitch = liAlign4(2 * w);
    std::vector<uint8_t> bgr = RandomBgr(w, h, pitch, 21);
    int n = 0;
    for (uint8_t b : extremes)
      for (uint8_t g : extremes)
        for (uint8_t r : extremes) {
          const int32_t at = n % (h * w);
          uint8_t* p = &bgr[(at / w) * pitch + 3 * (at % w)];
          p[0] = b;
          p[1] = g;
          p[2] = r;
          n += 3;
        }
    for (const auto& l : layouts) {
      std::vector<uint8_t> out(out_pitch * h, 0xA5);
      LiImage s = Record(LI_BGR, w, h, bgr.data(), pitch), d = Record(l.code, w, h, out.data(), out_pitch);
      ASSERT_EQ(liImgConvert(&s, &d), LI_OK);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t k = 0; k < w / 2; ++k) {
          const uint8_t* p = &bgr[y * pitch + 6 * k];
          const uint32_t a = Yuv((p[2] << 16) | (p[1] << 8) | p[0]), b = Yuv((p[5] << 16) | (p[4] << 8) | p[3]);
          const uint8_t* q = &out[y * out_pitch + 4 * k];
          ASSERT_EQ(q[l.y0], a >> 16) << std::hex << l.code << std::dec << " w " << w << " row " << y << " pair " << k;
          ASSERT_EQ(q[l.y1], b >> 16) << std::hex << l.code << std::dec << " w " << w << " row " << y << " pair " << k;
          ASSERT_EQ(q[l.u], (((a >> 8) & 255) + ((b >> 8) & 255) + 1) >> 1)
              << std::hex << l.code << std::dec << " w " << w << " row " << y << " pair " << k;
          ASSERT_EQ(q[l.v], ((a & 255) + (b & 255) + 1) >> 1)
              << std::hex << l.code << std::dec << " w " << w << " row " << y << " pair " << k;
        }
        for (int32_t x = 4 * (w / 2); x < out_pitch; ++x) ASSERT_EQ(out[y * out_pitch + x], 0xA5) << "w " << w;
      }
    }
  }
}

}  // namespace
}  // namespace li_convert_test
