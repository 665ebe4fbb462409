// Colour conversions and the three blends: multiply of a small image, tint
// under a mask and local smoothing under a mask.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"

namespace {

// Converts packed three-channel words between YUV and RGB in 15-bit fixed point and applies three
// in-place blends to a picture: a multiply with a smaller image, a tint under a mask and a
// smoothing under a mask. Each blend clips its area to the picture, then handles YUYV bytes
// directly and other formats through the ZFM pixel calls. The first channel sits in bits 16 to 23
// of a word, an order that the conversions and the channel loops share. Two neighbouring YUYV
// pixels share one U and V, so writing a pixel also changes its neighbour's chroma, and the
// left-to-right order is part of the result.
int32_t Clamp(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
uint32_t Code(const LiImage* img) { return static_cast<uint32_t>(img->format); }
// Formats with bits 20 to 23 clear count as YUV, and fmBlendImage converts their pixels around its
// RGB multiply.
bool RgbType(uint32_t code) { return (code & 0x00F00000u) != 0; }
// Each argument must already lie in 0..255; a larger or negative one would spill into the channels
// above it, so callers clamp first.
uint32_t Pack(int32_t a, int32_t b, int32_t c) {
  return (static_cast<uint32_t>(a) << 16) | (static_cast<uint32_t>(b) << 8) | static_cast<uint32_t>(c);
}

// A YUYV pixel as Y << 16 | U << 8 | V and back, as ZFM_GetPixelYuyv and
// ZFM_SetPixelYuyv do, in forms the pixel loops below inline.
inline uint32_t YuyvAt(const uint8_t* row, int32_t x) {
  // x >> 1 picks the four-byte pair: x = 5 gives pair offset 8, its luma at byte 10 and its chroma
  // at bytes 9 and 11.
  const uint8_t* pair = row + 4 * (x >> 1);
  return (uint32_t{row[2 * x]} << 16) | (uint32_t{pair[1]} << 8) | pair[3];
}
inline void YuyvPut(uint8_t* row, int32_t x, uint32_t pixel) {
  // Chroma is stored for the whole pair, so whichever of its two pixels is written last decides U
  // and V for both.
  uint8_t* pair = row + 4 * (x >> 1);
  row[2 * x] = static_cast<uint8_t>(pixel >> 16);
  pair[1] = static_cast<uint8_t>(pixel >> 8);
  pair[3] = static_cast<uint8_t>(pixel);
}
// The same arithmetic as fmYuvToRgb, which the general path of fmBlendImage uses; the two must
// change together. Y 100, U 128, V 228 gives R 240, G 29, B 100.
inline uint32_t YuvToRgbInline(uint32_t yuv) {
  const int32_t y = (yuv >> 16) & 0xFF, u = ((yuv >> 8) & 0xFF) - 128, v = (yuv & 0xFF) - 128;
  const int32_t r = (32768 * y + 45941 * v + 16384) >> 15;
  const int32_t g = (32768 * y - 11277 * u - 23401 * v + 16384) >> 15;
  const int32_t b = (32768 * y + 58065 * u + 16384) >> 15;
  return Pack(Clamp(r), Clamp(g), Clamp(b));
}
// 128 rounds to 1 and 127 to 0, while on the negative side -127 already gives -1 and -126 gives 0.
// The blends clamp the result, so a negative one ends as 0.
inline int32_t Round256(int32_t x) { return x >= 0 ? (x + 128) / 256 : (x - 129) / 256; }

// One row of fmTintMasked on YUYV, its two flags fixed. Each pixel writes its
// pair's chroma, which the pair's second pixel then reads.
struct TintRule {
  // b is the strength after any adaptive scaling, h the mean luma under the mask (0 if no flag
  // asked for it), and yc, uc, vc are the tint's channels.
  int32_t b, h, yc, uc, vc;
};
// mrow must be offset so that mrow[x] is the mask value at picture column x. The flags are
// template arguments so that the pixel loop holds no test of them.
template <bool weight, bool shift>
void TintRow(uint8_t* row, const uint8_t* mrow, int32_t left, int32_t right, const TintRule& k) {
  for (int32_t x = left; x < right; ++x) {
    const int32_t m = mrow[x];
    // A zero mask value gives t = 0, which leaves the pixel.
    if (m == 0) continue;
    uint8_t* pair = row + 4 * (x >> 1);
    const int32_t py = row[2 * x], pu = pair[1], pv = pair[3];
    // 32768 is 256 x 128, so at luma 128 both forms agree, and darker pixels take less tint: m
    // 255, k.b 128 and luma 64 give 63 weighted and 127 unweighted.
    int32_t t = weight ? (m * k.b * py) / 32768 : (m * k.b) / 256;
    if (t <= 0) continue;
    // The cap keeps 256 - t from turning negative; at 256 the tint's chroma replaces the old one
    // entirely.
    t = std::min(t, 256);
    // The shift form moves luma by the gap between the tint and the mean, which keeps the local
    // contrast; the other form pulls it towards the tint. With luma 90, k.yc 120, k.h 100 and t
    // 128 the shift gives 100 and the mix 105.
    const int32_t ny = shift ? Round256(256 * py + (k.yc - k.h) * t) : Round256(py * (256 - t) + k.yc * t);
    row[2 * x] = static_cast<uint8_t>(Clamp(ny));
    pair[1] = static_cast<uint8_t>(Clamp(Round256(pu * (256 - t) + k.uc * t)));
    pair[3] = static_cast<uint8_t>(Clamp(Round256(pv * (256 - t) + k.vc * t)));
  }
}

}  // namespace

extern "C" {

// Chroma is centred on 128, so U = V = 128 gives a grey with all three channels equal to Y.
uint32_t fmYuvToRgb(uint32_t yuv) {
  const int32_t y = (yuv >> 16) & 0xFF, u = ((yuv >> 8) & 0xFF) - 128, v = (yuv & 0xFF) - 128;
  const int32_t r = (32768 * y + 45941 * v + 16384) >> 15;
  const int32_t g = (32768 * y - 11277 * u - 23401 * v + 16384) >> 15;
  const int32_t b = (32768 * y + 58065 * u + 16384) >> 15;
  return Pack(Clamp(r), Clamp(g), Clamp(b));
}

// y keeps 15 fraction bits; the chroma lines drop 8 of them first so that the products fit 32
// bits. Pure red (255, 0, 0) gives Y 76, U 85 and a V of 256, which the clamp brings to 255.
static uint32_t YuvOf(int32_t r, int32_t g, int32_t b) {
  const int32_t y = 9798 * r + 19235 * g + 3736 * b;
  const int32_t yy = (y + 16384) >> 15;
  const int32_t u = ((((2366976 * b - 18492 * (y >> 8)) >> 7) + 16384) >> 15) + 128;
  const int32_t v = ((((2991616 * r - 23372 * (y >> 8)) >> 7) + 16384) >> 15) + 128;
  return Pack(Clamp(yy), Clamp(u), Clamp(v));
}

uint32_t fmRgbToYuv(uint32_t rgb) { return YuvOf((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Takes red from the low byte, the reverse of fmRgbToYuv; the result has Y on top in both.
uint32_t fmBgrToYuv(uint32_t colour) { return YuvOf(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF); }

int32_t fmLuma(int32_t r, int32_t g, int32_t b) { return Clamp((9798 * r + 19235 * g + 3736 * b + 16384) >> 15); }

int32_t fmRound256(int32_t x) { return x >= 0 ? (x + 128) / 256 : (x - 129) / 256; }

// Each RGB channel is mixed with its product with the source: 200 under a source value of 128 has
// the product 100, and at strength 128 the result is 150. A source value of 255 still darkens a
// little, 200 becoming 199 at full strength.
void fmBlendImage(const LiImage* target, const LiImage* source, int32_t x, int32_t y, int32_t strength) {
  const int32_t a = std::min(strength, 256);
  const int32_t tw = static_cast<int32_t>(target->width), th = static_cast<int32_t>(target->height);
  // A stamp placed partly outside loses those columns and rows: at x = -3 the first source column
  // read is 3. Without overlap the loops do not run.
  const int32_t x0 = std::max(x, 0), x1 = std::min<int32_t>(tw, x + static_cast<int32_t>(source->width));
  const int32_t y0 = std::max(y, 0), y1 = std::min<int32_t>(th, y + static_cast<int32_t>(source->height));
  const bool t_rgb = RgbType(Code(target)), s_rgb = RgbType(Code(source));
  if (Code(target) == LI_YUYV && Code(source) == LI_GREY) {
    // The engine's case: a grey stamp multiplied into a YUYV picture.
    for (int32_t yy = y0; yy < y1; ++yy) {
      uint8_t* row = reinterpret_cast<uint8_t*>(target->data) + yy * target->pitch;
      // Moved back by x so that the target column indexes it; xx starts at x0 >= x, so no read
      // falls before the source row.
      const uint8_t* srow = reinterpret_cast<const uint8_t*>(source->data) + (yy - y) * source->pitch - x;
      for (int32_t xx = x0; xx < x1; ++xx) {
        const int32_t sc = srow[xx];
        const uint32_t d = YuvToRgbInline(YuyvAt(row, xx));
        uint32_t out = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
          const int32_t dc = (d >> shift) & 0xFF;
          // dc, sc >= 0: the quotient by 256 is the shift.
          const int32_t m = (dc * sc) >> 8;
          const int32_t v = dc * (256 - a) + m * a;
          out |= static_cast<uint32_t>(a >= 0 ? v >> 8 : v / 256) << shift;
        }
        // The odd pixel of a pair is read with the chroma just written for its even neighbour, so
        // running the columns in another order would change the result.
        YuyvPut(row, xx, fmRgbToYuv(out));
      }
    }
    return;
  }
  for (int32_t yy = y0; yy < y1; ++yy)
    for (int32_t xx = x0; xx < x1; ++xx) {
      uint32_t d = ZFM_GetPixel(target, xx, yy), s = ZFM_GetPixel(source, xx - x, yy - y);
      if (!t_rgb) d = fmYuvToRgb(d);
      if (!s_rgb) s = fmYuvToRgb(s);
      uint32_t out = 0;
      for (int shift = 16; shift >= 0; shift -= 8) {
        const int32_t dc = (d >> shift) & 0xFF, sc = (s >> shift) & 0xFF;
        const int32_t m = dc * sc / 256;
        out |= static_cast<uint32_t>((dc * (256 - a) + m * a) / 256) << shift;
      }
      ZFM_SetPixel(target, xx, yy, t_rgb ? out : fmRgbToYuv(out));
    }
}

// Works in two passes: the mean luma under the mask is measured first where a flag needs it, then
// the pixels are blended. The mean has to be complete before the first write, since the blend
// changes the luma it is taken from. colour is Y << 16 | U << 8 | V.
void fmTintMasked(const LiImage* picture, const ZfmRegionMask* mask, uint32_t colour, int32_t strength,
                  int32_t flags) {
  if (strength == 0 || !mask->pixels) return;
  const uint32_t code = Code(picture);
  const bool yuyv = code == LI_YUYV;
  // The test requires the RGB bits to be clear, as the blend works on YUV channels. A format that
  // fails it leaves the picture untouched, and the caller gets no sign of it.
  if (!yuyv && (code & 0xF0000Fu) != 3u) return;
  const int32_t right = std::min<int32_t>(mask->right, static_cast<int32_t>(picture->width));
  const int32_t bottom = std::min<int32_t>(mask->bottom, static_cast<int32_t>(picture->height));
  const int32_t left = std::max(mask->left, 0), top = std::max(mask->top, 0);
  const int32_t yc = (colour >> 16) & 0xFF, uc = (colour >> 8) & 0xFF, vc = colour & 0xFF;
  auto row_of = [&](int32_t y) { return reinterpret_cast<uint8_t*>(picture->data) + y * picture->pitch; };
  auto luma = [&](int32_t x, int32_t y) -> int32_t {
    return yuyv ? row_of(y)[2 * x] : ZFM_GetLuma(picture, x, y);
  };
  auto mval = [&](int32_t x, int32_t y) -> int32_t {
    return mask->pixels[(y - mask->top) * mask->pitch + (x - mask->left)];
  };
  int32_t b = strength, h = 0;
  if (flags & (FM_TINT_ADAPTIVE | FM_TINT_LUMA_SHIFT)) {
    int64_t sum = 0, n = 0;
    for (int32_t y = top; y < bottom; ++y) {
      if (!yuyv) {
        for (int32_t x = left; x < right; ++x) {
          const int32_t m = mval(x, y);
          // Mask values of 0 and 1 do not count towards the mean; the YUYV loop below makes the
          // same cut.
          if (m <= 1) continue;
          sum += int64_t{luma(x, y)} * m;
          n += m;
        }
        continue;
      }
      // Without branches, in 32-bit parts (65536 x 255 x 255 fits), which
      // vectorise.
      const uint8_t* __restrict lrow = row_of(y);
      const uint8_t* __restrict mrow = mask->pixels + (y - mask->top) * mask->pitch - mask->left;
      for (int32_t x0 = left; x0 < right; x0 += 65536) {
        const int32_t x1 = std::min(right, x0 + 65536);
        uint32_t part_sum = 0, part_n = 0;
        for (int32_t x = x0; x < x1; ++x) {
          const uint32_t m = mrow[x] > 1 ? mrow[x] : 0;
          part_sum += lrow[2 * x] * m;
          part_n += m;
        }
        sum += part_sum;
        n += part_n;
      }
    }
    // With no mask value above 1 in the area there is no mean, and the picture stays as it is.
    if (n == 0) return;
    if (yuyv)
      h = static_cast<int32_t>((sum + n / 2) / n);
    else
      h = static_cast<int32_t>(static_cast<double>(sum) / static_cast<double>(n) + 0.5);
    // The tint grows stronger as the mean luma nears the tint's own. Strength 100 with h = 128
    // becomes 150 for yc = 128 and 50 for yc = 64.
    if (flags & FM_TINT_ADAPTIVE) b = (b * (h + 64) * 64) / ((std::abs(h - yc) + 32) * 256);
  }
  if (yuyv) {
    const TintRule rule{b, h, yc, uc, vc};
    const bool weight = flags & FM_TINT_LUMA_WEIGHT, shift = flags & FM_TINT_LUMA_SHIFT;
    for (int32_t y = top; y < bottom; ++y) {
      uint8_t* row = row_of(y);
      const uint8_t* mrow = mask->pixels + (y - mask->top) * mask->pitch - mask->left;
      if (weight)
        shift ? TintRow<true, true>(row, mrow, left, right, rule) : TintRow<true, false>(row, mrow, left, right, rule);
      else
        shift ? TintRow<false, true>(row, mrow, left, right, rule) : TintRow<false, false>(row, mrow, left, right, rule);
    }
    return;
  }
  // The other YUV formats, with the same arithmetic as TintRow; a change to one belongs in both.
  for (int32_t y = top; y < bottom; ++y) {
    for (int32_t x = left; x < right; ++x) {
      const int32_t m = mval(x, y);
      const uint32_t p = ZFM_GetPixel(picture, x, y);
      const int32_t py = (p >> 16) & 0xFF, pu = (p >> 8) & 0xFF, pv = p & 0xFF;
      int32_t t = (flags & FM_TINT_LUMA_WEIGHT) ? (m * b * py) / 32768 : (m * b) / 256;
      if (t <= 0) continue;
      t = std::min(t, 256);
      const int32_t ny = (flags & FM_TINT_LUMA_SHIFT) ? Round256(256 * py + (yc - h) * t)
                                                      : Round256(py * (256 - t) + yc * t);
      const uint32_t out = Pack(Clamp(ny), Clamp(Round256(pu * (256 - t) + uc * t)),
                                Clamp(Round256(pv * (256 - t) + vc * t)));
      ZFM_SetPixel(picture, x, y, out);
    }
  }
}

// Moves each masked pixel towards the mean of the square around it, taken from summed tables so
// that its cost does not grow with radius. Both allocations come before the first write, so a
// memory error leaves the picture unchanged.
int32_t fmSmoothMasked(MemArena* arena, const LiImage* picture, const ZfmRegionMask* mask, int32_t radius,
                       int32_t strength) {
  if (radius <= 0 || strength <= 0 || !mask->pixels) return ZFM_OK;
  const bool yuyv = Code(picture) == LI_YUYV;
  // Windows stay inside the picture as well as the placement: a placement
  // reaching past the picture must not read outside its pixels.
  const int32_t left = std::max(mask->left, 0), top = std::max(mask->top, 0);
  const int32_t right = std::min<int32_t>(mask->right, static_cast<int32_t>(picture->width));
  const int32_t bottom = std::min<int32_t>(mask->bottom, static_cast<int32_t>(picture->height));
  const int32_t w = right - left, h = bottom - top;
  if (w <= 0 || h <= 0) return ZFM_OK;
  // Means come from the pixels before smoothing: a copy of the area.
  const int32_t count = w * h;
  uint32_t* copy = static_cast<uint32_t*>(liAlloc(arena, count * static_cast<int32_t>(sizeof(uint32_t))));
  if (!copy) return ZFM_ERR_MEMORY;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = reinterpret_cast<const uint8_t*>(picture->data) + (y + top) * picture->pitch;
    for (int32_t x = 0; x < w; ++x)
      copy[y * w + x] = yuyv ? YuyvAt(row, x + left) : ZFM_GetPixel(picture, x + left, y + top);
  }
  // Running sums of each channel (one row and column of zeros first).
  const int32_t sp = w + 1;
  int32_t* sums = static_cast<int32_t*>(liAlloc(arena, 3 * sp * (h + 1) * static_cast<int32_t>(sizeof(int32_t))));
  if (!sums) {
    liFree(arena, copy);
    return ZFM_ERR_MEMORY;
  }
  for (int32_t c = 0; c < 3; ++c) {
    // Entry (y + 1, x + 1) sums the channel over rows 0..y and columns 0..x; the zero row and
    // column let windows at the edge use the same formula.
    int32_t* s = sums + c * sp * (h + 1);
    for (int32_t x = 0; x <= w; ++x) s[x] = 0;
    for (int32_t y = 0; y < h; ++y) {
      int32_t run = 0;
      s[(y + 1) * sp] = 0;
      for (int32_t x = 0; x < w; ++x) {
        run += static_cast<int32_t>((copy[y * w + x] >> (16 - 8 * c)) & 0xFF);
        s[(y + 1) * sp + x + 1] = s[y * sp + x + 1] + run;
      }
    }
  }
  int32_t last_n = 0;
  uint64_t inverse = 0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = reinterpret_cast<uint8_t*>(picture->data) + (y + top) * picture->pitch;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t m = mask->pixels[(y + top - mask->top) * mask->pitch + (x + left - mask->left)];
      // The mask is scaled by 160 / 256 first, so a full mask value of 255 at strength 256 gives f
      // = 159 and part of the old pixel remains.
      const int32_t f = strength * ((m * 160) >> 8) / 256;
      if (f <= 1) continue;
      // Windows are cut at the edges of the area and n counts what is left: with radius 2 the
      // corner pixel averages 3 x 3 = 9 pixels.
      const int32_t wx0 = std::max(x - radius, 0), wx1 = std::min(x + radius + 1, w);
      const int32_t wy0 = std::max(y - radius, 0), wy1 = std::min(y + radius + 1, h);
      const int32_t n = (wx1 - wx0) * (wy1 - wy0);
      // Windows clear of the edges share one n, so the reciprocal is kept until n changes. n is at
      // least 1, so the first pixel always computes it.
      if (n != last_n) {
        last_n = n;
        // (v * inverse) >> 40 == v / n for every v below 2^24 when n < 2^16:
        // the error v (inverse - 2^40 / n) / 2^40 stays below 1 / n.
        inverse = ((uint64_t{1} << 40) + static_cast<uint64_t>(n) - 1) / static_cast<uint64_t>(n);
      }
      const bool quick = n < 65536;
      // Taken from the copy, so the second pixel of a YUYV pair blends from its old chroma, not
      // from what the first has just written.
      const uint32_t p = copy[y * w + x];
      uint32_t out = 0;
      for (int c = 0; c < 3; ++c) {
        const int32_t* s = sums + c * sp * (h + 1);
        // The top left block is subtracted twice, once with each strip, and so is added back.
        const int32_t sum = s[wy1 * sp + wx1] - s[wy0 * sp + wx1] - s[wy1 * sp + wx0] + s[wy0 * sp + wx0];
        // sum + n / 2 <= 256 n, below 2^24 whenever n < 2^16.
        const int32_t mean = quick ? static_cast<int32_t>((static_cast<uint64_t>(sum + n / 2) * inverse) >> 40)
                                   : (sum + n / 2) / n;
        const int32_t v = (p >> (16 - 8 * c)) & 0xFF;
        out |= static_cast<uint32_t>(Clamp(Round256(f * mean + (256 - f) * v))) << (16 - 8 * c);
      }
      if (yuyv)
        YuyvPut(row, x + left, out);
      else
        ZFM_SetPixel(picture, x + left, y + top, out);
    }
  }
  liFree(arena, sums);
  liFree(arena, copy);
  return ZFM_OK;
}

}  // extern "C"
