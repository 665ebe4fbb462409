// Whitening of the masked skin, band by band of mask rows: a brightening
// curve and a push away from the band's mean skin luma on Y, a pull of the
// first chroma plane toward its neutral value.
#include "common/LiBlock.h"
#include "skinwhite/SkinWhite.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Abs(int32_t a) { return a < 0 ? -a : a; }

// Limit for skinWhiteBandCost plus a fixed 0x10000, checked in skinWhiteNextBand.
constexpr int32_t kBandBudget = 0x180000;

// The valid samples of level 0 of a pyramid.
struct Plane {
  uint8_t* p;
  int32_t pitch, w, h;
  uint8_t& at(int32_t x, int32_t y) const { return p[y * pitch + x]; }
};

// The result refers to the pyramid's own samples, so writing through it changes the pyramid, and
// it is only valid until the set is released.
Plane Level0(const LiPyramid& pyr) {
  LiBlock v;
  liBlockValid(&v, &pyr.level[0]);
  return {v.samples, v.pitch, v.width, v.height};
}

// The band's part of the mask: cols x rows pixels from (x, y); the row below
// the last one repeats it.
struct MaskRegion {
  const LiMask* mask;
  int32_t x, y, w, h;
  // Only the row is clamped, because LumaBlend reads one row past the region. Columns are not, so
  // a caller must keep cx below w.
  int32_t at(int32_t cx, int32_t cy) const {
    if (cy >= h) cy = h - 1;
    return mask->pixels[(y + cy) * mask->pitch + x + cx];
  }
};

int64_t Weight(const MaskRegion& m) {
  int64_t sum = 0;
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x) sum += m.at(x, y);
  return sum;
}

// First takes the mean luma M, weighted by the mask, from one pixel per mask cell, then blends
// each cell with mask weights interpolated between its four corners. M is measured before any
// pixel changes, so the result does not depend on the order of the cells.
void LumaBlend(const Plane& Y, const MaskRegion& m, int32_t s, int32_t amount, int32_t w2) {
  int64_t num = 0, den = 0;
  for (int32_t y = 0; y < m.h && y * s < Y.h; ++y)
    for (int32_t x = 0; x < m.w && x * s < Y.w; ++x) {
      const int32_t v = m.at(x, y);
      num += int64_t{Y.at(x * s, y * s)} * v;
      den += v;
    }
  // The mean skin luma lives in the call, so calls never share it.
  const int32_t M = den > 0 ? static_cast<int32_t>(num / den) : 0;
  const int32_t ss = s * s;
  // Cells lie between columns x and x + 1, so the last mask column acts only as a right neighbour
  // and the luma over it stays unchanged.
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x + 1 < m.w; ++x) {
      const int32_t m00 = m.at(x, y), m01 = m.at(x + 1, y), m10 = m.at(x, y + 1), m11 = m.at(x + 1, y + 1);
      if ((m00 | m01 | m10 | m11) == 0) continue;
      for (int32_t j = 0; j < s && y * s + j < Y.h; ++j) {
        // Left and right edge of the cell at height j, still scaled by s; the division by s * s
        // below removes both factors. With s = 4, i = 1, j = 2, left corners 0 and right corners
        // 255, L = 0, R = 1020 and mv = 1020 / 16 = 63.
        const int32_t L = j * m10 + (s - j) * m00, R = (s - j) * m01 + j * m11;
        for (int32_t i = 0; i < s && x * s + i < Y.w; ++i) {
          const int32_t mv = ((s - i) * L + i * R) / ss;
          uint8_t& px = Y.at(x * s + i, y * s + j);
          int32_t P = px;
          // Pixels at luma 0 are left alone by both steps.
          if (P == 0) continue;
          const int32_t t = (mv * amount) >> 8;
          if (t > 0) {
            // Moves P toward 256 by q / 256, and q grows with P, so dark pixels gain little. P =
            // 150 and t = 100 give q = 58 and a new P of 174. As amount is capped at 256, t is at
            // most 255 and P cannot pass 255.
            const int32_t q = (P * t) >> 8;
            P = ((256 - q) * P + 256 * q) >> 8;
          }
          const int32_t c = (mv * w2) >> 8;
          if (c > 0) {
            // u mirrors M through P, so it lies as far beyond P as P is from M. With P = 174, M =
            // 150 and c = 20, u is 198 and P becomes 175; a pixel darker than M gets darker.
            const int32_t u = Min(Max(2 * P - M, 0), 255);
            P = ((255 - c) * P + c * u) / 255;
          }
          px = static_cast<uint8_t>(P);
        }
      }
    }
}

void Chroma(const Plane& U, const MaskRegion& m, int32_t xs, int32_t ys, int32_t w3) {
  // With s = 1 a halved chroma step becomes 0; the loops below could not advance through the plane
  // with it.
  if (xs <= 0 || ys <= 0) return;
  int32_t N = 0;
  for (int32_t y = 0; y < m.h && y * ys < U.h; ++y)
    for (int32_t x = 0; x < m.w && x * xs < U.w; ++x) N = Max(N, U.at(x * xs, y * ys));
  // The target is the largest sample found under the region, masked or not, but never above the
  // neutral 128.
  N = Min(N, 128);
  for (int32_t y = 0; y < m.h; ++y)
    for (int32_t x = 0; x < m.w; ++x) {
      const int32_t v = m.at(x, y);
      if (v == 0) continue;
      const int32_t k = v * w3 / 100;
      for (int32_t j = 0; j < ys && y * ys + j < U.h; ++j)
        for (int32_t i = 0; i < xs && x * xs + i < U.w; ++i) {
          uint8_t& px = U.at(x * xs + i, y * ys + j);
          // The pull is zero at N, strongest 32 levels away and zero again from 64 levels on, so
          // strongly coloured samples stay as they are. For px = 110, N = 128 and k = 102, d is 46
          // and the sample rises by 18 * 46 * 102 / 32768 = 2.
          const int32_t d = 64 - Abs(px - N);
          if (d > 0) px = static_cast<uint8_t>(px + (N - px) * d * k / 32768);
        }
    }
}

int32_t Band(MemArena* arena, const LiImage* src, const LiImage* dst, const LiMask* mask, const LiRect& band,
             int32_t s, int32_t strength, int32_t level, int32_t w2, int32_t w3) {
  const LiFormat code = static_cast<LiFormat>(src->format);
  const int32_t align = code == LI_Y8U4V4 ? 8 : 4;
  // The left edge is rounded up and the right edge down, so the band never grows past its mask
  // columns. With s = 2 and an alignment of 4, columns 5 to 31 become pixels 12 to 60.
  const int32_t x0 = (band.left * s + align - 1) / align * align, x1 = band.right * s / align * align;
  const int32_t y0 = band.top * s, y1 = band.bottom * s;
  if (x0 >= x1 || y0 >= y1) return LI_OK;
  const MaskRegion region = {mask, x0 / s, band.top, x1 / s - x0 / s, band.bottom - band.top};
  if (region.w <= 0 || region.h <= 0) return LI_OK;
  // A band without any weight has no mean skin luma and nothing to change.
  if (Weight(region) == 0) return LI_OK;
  const bool grey = LI_SAMPLES(code) == 1;
  const int32_t sw = static_cast<int32_t>(src->width), sh = static_cast<int32_t>(src->height);
  const int32_t size[2] = {x1 - x0, y1 - y0};
  // Zeroed because a failed create also goes through the release at the end.
  LiPyramidSet set{};
  int32_t rc = liPyramidSetCreate(arena, &set, code, sw, sh, size, nullptr, nullptr, 1, 1, 1);
  // A grey source has no chroma: its set holds the luma pyramid only.
  if (rc == LI_OK && !grey && set.count != 3) rc = LI_ERR_FORMAT;
  if (rc == LI_OK) {
    // The region has to be set before the image is loaded, since the load and the store at the end
    // both work on it.
    liPyramidSetSetRoi(&set, x0, y0, x1 - x0, y1 - y0, sw, sh);
    rc = liPyramidSetImage(&set, src, 1);
  }
  // The amount is capped at 256, which LumaBlend needs to stay within a byte; level 40 and
  // strength 128 give 102.
  if (rc == LI_OK && !((level == 0 && w2 == 0) || strength == 0))
    LumaBlend(Level0(set.pyramids[0]), region, s, Min(level * strength / 50, 256), w2);
  if (rc == LI_OK && !grey) {
    const uint32_t layout = code & 0xE0000000u;
    // Chroma samples per mask cell: the full scale for layout 0, half of it across for the others,
    // and half of it down as well for 0x40000000.
    const int32_t xs = layout != 0 ? s / 2 : s, ys = layout == 0x40000000u ? s / 2 : s;
    Chroma(Level0(set.pyramids[1]), region, xs, ys, w3);
  }
  if (rc == LI_OK) rc = liPyramidSetImage(&set, dst, 0);
  liPyramidSetRelease(arena, &set);
  return rc;
}

}  // namespace

extern "C" {

// The estimate pads the area by 128 on each axis and scales it by the layout. For 840 x 616 pixels
// and layout 0x20000000 it is 2 * 968 * 744 + 66048 = 1,506,432. Sums past the 32-bit range are
// held at INT32_MAX.
int32_t skinWhiteBandCost(int32_t w, int32_t h, LiFormat format) {
  const int64_t A = int64_t{w + 128} * (h + 128);
  int64_t cost;
  switch (format & 0xE0000000u) {
    case 0: cost = 3 * A; break;
    case 0x20000000u: cost = 2 * A; break;
    default: cost = A + A / 2; break;
  }
  cost += 66048;
  return cost > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cost);
}

// Gathers mask rows from band->bottom downward into the widest run that fits the budget, and
// returns 0 when no row with weight is left. The caller passes the same band back to continue.
// Rows below the threshold are skipped before a band starts but are covered when they lie between
// two marked rows.
int32_t skinWhiteNextBand(const LiMask* mask, LiRect* band, int32_t s, LiFormat format) {
  const LiRect box = mask->box;
  int32_t row = band->bottom;
  band->top = -1;
  LiRect b{};
  for (; row < box.bottom; ++row) {
    const uint8_t* p = mask->pixels + row * mask->pitch;
    int32_t d = -1, e = -1;
    for (int32_t x = box.left; x < box.right; ++x)
      if (p[x] > 64) {
        if (d < 0) d = x;
        e = x;
      }
    if (d < 0) continue;
    if (band->top < 0) {
      // A first row over the budget is a band of its own.
      b = {d, row, e, row};
      band->top = row;
      continue;
    }
    const LiRect wider = {Min(d, b.left), b.top, Max(e, b.right), row};
    const int64_t cost = skinWhiteBandCost((wider.right - wider.left + 1) * s, (row - b.top + 1) * s, format);
    // The row that breaks the budget is not lost: the band ends after the last accepted row, so
    // the next call meets it again.
    if (cost + 0x10000 > kBandBudget) break;
    b = wider;
  }
  if (band->top < 0) return 0;
  *band = {b.left, b.top, b.right + 1, b.bottom + 1};
  return 1;
}

// Finds how bright the top of the skin is by walking the histogram of well-masked pixels down from
// 255, and turns that luma f into a strength: the darker the skin, the larger the result, up to
// 128. A negative return is an error code.
int32_t skinWhiteStrength(MemArena* arena, const uint8_t* luma, int32_t pitch, int32_t step, const LiMask* mask) {
  // 32-bit counters: a mask of 65,536 pixels at one luma would wrap 16 bits.
  auto* H = static_cast<uint32_t*>(liAlloc(arena, 256 * 4));
  if (!H) return LI_ERR_MEMORY;
  liMemSet(H, 0, 256 * 4);
  int64_t n = 0;
  for (int32_t y = 0; y < mask->height; ++y)
    for (int32_t x = 0; x < mask->width; ++x)
      if (mask->pixels[y * mask->pitch + x] > 200) {
        ++H[luma[y * pitch + x * step]];
        ++n;
      }
  // The walk goes on until more than 10 / 256 of the counted pixels, about 4 percent, have been
  // passed, so a few highlights do not decide the strength.
  const int64_t T = n * 10 / 256;
  int64_t c = H[255];
  int32_t f = 255;
  while (c <= T && f >= 0) {
    c += H[f];
    f -= 1;
  }
  liFree(arena, H);
  // Taken out first so the divisor below stays positive. It also covers a mask without pixels
  // above 200, where the walk runs off the end and leaves f at -1.
  if (f <= 0) return 128;
  if (f >= 210) return 16;
  // For f = 200 this is 2560 / (200 - 156) = 58.
  const int32_t r = ((210 - f) << 8) / (f - f * f / 256);
  return r > 128 ? 128 : r;
}

int32_t skinWhiteApply(MemArena* arena, const LiImage* src, const LiImage* dst, LiMask* mask, int32_t level,
                       int32_t w2, int32_t w3) {
  if (mask->width <= 0 || mask->height <= 0) return LI_OK;
  // The scale comes from the widths alone, so the mask must have been made with the same divisor
  // in both directions.
  const int32_t s = static_cast<int32_t>(src->width) / mask->width;
  if (s <= 0) return LI_ERR_SIZE;
  // The blur is done in place: the caller's mask is changed, and both the strength and the bands
  // use the softened version.
  if (const int32_t rc = liMaskBlur(arena, mask, mask, 4)) return rc;
  LiImage work{};
  if (const int32_t rc = liImgCreate(arena, &work, LI_YUV, static_cast<int32_t>(src->width) / s,
                                     static_cast<int32_t>(src->height) / s))
    return rc;
  liImgDownsample(src, &work, s, s);
  // Only the size of this copy is cut, so that the histogram loop stays inside both the mask and
  // the reduced picture.
  LiMask whole = *mask;
  whole.width = Min(whole.width, static_cast<int32_t>(work.width));
  whole.height = Min(whole.height, static_cast<int32_t>(work.height));
  const int32_t strength = skinWhiteStrength(arena, reinterpret_cast<const uint8_t*>(work.data),
                                             static_cast<int32_t>(work.pitch), 3, &whole);
  liImgRelease(arena, &work);
  if (strength < 0) return strength;
  // An empty band whose bottom is the top of the box makes the first search start there.
  LiRect band = {0, mask->box.top, 0, mask->box.top};
  const LiFormat code = static_cast<LiFormat>(src->format);
  // A failing band ends the call at once; bands finished before it are already in dst.
  while (skinWhiteNextBand(mask, &band, s, code))
    if (const int32_t rc = Band(arena, src, dst, mask, band, s, strength, level, w2, w3)) return rc;
  return LI_OK;
}

}  // extern "C"
