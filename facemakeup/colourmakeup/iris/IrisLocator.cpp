// The eye frame, the eye patches with their stretch, the iris circles by edge
// voting and the locator's entry points.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"
#include "common/LiChromaLanes.h"
#include "iris/IrisSteps.h"

namespace zfm {

// Borrows the picture's buffer without copying it, so the reader is valid only as long as the
// picture is. A null picture, another format, a size of 0 or less, or a missing buffer gives false
// before a field is touched. SamplePatch relies on this answer before it lets a row read through
// the reader.
bool YuyvReader::Open(const LiImage* img) {
  if (!img || static_cast<uint32_t>(img->format) != LI_YUYV || img->width <= 0 || img->height <= 0 || !img->data)
    return false;
  data = reinterpret_cast<const uint8_t*>(img->data);
  pitch = static_cast<int32_t>(img->pitch);
  width = static_cast<int32_t>(img->width);
  height = static_cast<int32_t>(img->height);
  return true;
}

// Walks the running count of a 256-bin histogram. low becomes the last value whose count is still
// under n x lo_num / den, high the last one past that which is under n x hi_num / den. With n =
// 100 and the fractions 4/40 and 36/40 the limits are 10 and 90: ten samples at 20, eighty at 100
// and ten at 200 give low 19 and high 99. Where no value qualifies, 0 or 255 stays.
void Percentiles(const int32_t* hist, int32_t n, int32_t den, int32_t lo_num, int32_t hi_num, int32_t* low,
                 int32_t* high) {
  *low = 0;
  *high = 255;
  // 64 bits, because SamplePatch admits up to 2^26 samples and that count times a den of 40 no
  // longer fits a signed 32-bit product.
  int64_t a = 0;
  for (int32_t v = 0; v < 256; ++v) {
    a += hist[v];
    if (a * den < int64_t{n} * lo_num)
      *low = v;
    else if (a * den < int64_t{n} * hi_num)
      *high = v;
  }
}

// Copes with a half-built pair: BuildPatches zeroes both records before sampling, so a patch that
// was not reached has null samples and is skipped. Clearing the pointer at the end makes a second
// call harmless and tells ZFM_LocateIris to sample again.
void ReleasePatches(ZfmHandle* h) {
  if (!h->eye_patches) return;
  for (int i = 0; i < 2; ++i)
    if (h->eye_patches[i].samples) liFree(h->arena, h->eye_patches[i].samples);
  liFree(h->arena, h->eye_patches);
  h->eye_patches = nullptr;
}

// The null pointer left behind is what makes the next ZFM_LocateIris search anew instead of
// reporting cached circles.
void ReleaseCircles(ZfmHandle* h) {
  if (h->iris_circles) liFree(h->arena, h->iris_circles);
  h->iris_circles = nullptr;
}

// Frees the masks before the array that holds their pointers. A region may have a null mask, as
// ZFM_SetIrisRegions leaves one for an empty region.
void ReleaseRegions(ZfmHandle* h) {
  if (!h->iris_regions) return;
  for (int i = 0; i < 2; ++i)
    if (h->iris_regions[i].mask) liFree(h->arena, h->iris_regions[i].mask);
  liFree(h->arena, h->iris_regions);
  h->iris_regions = nullptr;
}

namespace {

// 1.0 in the 16.16 fixed point of the eye frame's sine, cosine and scale.
constexpr int32_t kOne = 65536;

int32_t Width(const ZfmEyePatch& p) { return p.right - p.left; }
int32_t Height(const ZfmEyePatch& p) { return p.bottom - p.top; }

// fmYuvToRgb written out where the compiler can inline it into the rows.
inline uint32_t YuvToRgb(int32_t y, int32_t u, int32_t v) {
  u -= 128;
  v -= 128;
  // Factors are scaled by 32768 (45941 is 1.402) and 16384 rounds to nearest. Y 128, U 128, V 228
  // gives red 268, clamped to 255, green 57 and blue 128, so the word is 0x00FF3980. The clamp is
  // needed because strong chroma pushes a channel out of the byte range at both ends.
  const int32_t r = std::clamp((32768 * y + 45941 * v + 16384) >> 15, 0, 255);
  const int32_t g = std::clamp((32768 * y - 11277 * u - 23401 * v + 16384) >> 15, 0, 255);
  const int32_t b = std::clamp((32768 * y + 58065 * u + 16384) >> 15, 0, 255);
  return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// One patch row of RGB words: each pair of pixels shares the mean of its
// chroma. The middle rows also count into the histograms; gives the number
// counted, the two pixels of a pair into hist[0] and hist[1] (kept apart so
// that runs of equal values do not wait on each other's counts). Plain: every
// position reads without clamping.
template <bool Plain>
int32_t SampleRow(FrameRow& row, const YuyvReader& pic, int32_t w, uint32_t* out, bool middle,
                  int32_t hist[2][3][256]) {
  int32_t n = 0;
  for (int32_t j = 0; j < w; j += 2) {
    // An odd width leaves one pixel in the last step; it then uses its own chroma, and nothing is
    // written past out[w - 1].
    const int32_t cols = std::min(2, w - j);
    fcx_point q[2];
    const uint8_t* pr[2];
    for (int32_t k = 0; k < cols; ++k) {
      // The plain form takes the whole part of the 16.16 position directly, which is why the
      // caller has to ask AllPlain for the full row first. The position is read before Next moves
      // it on, so the first pixel is the row's start.
      q[k] = Plain ? fcx_point{static_cast<int32_t>(row.ax >> 16), static_cast<int32_t>(row.ay >> 16)} : row.At();
      row.Next();
      pr[k] = Plain ? pic.PlainPair(q[k].x, q[k].y) : pic.Pair(q[k].x, q[k].y);
    }
    // Bytes 1 and 3 of a YUYV group are U and V. Averaging the groups of two neighbouring samples
    // matters in a rotated frame, where the two may fall into different groups or picture rows.
    const int32_t u = cols == 2 ? (pr[0][1] + pr[1][1]) / 2 : pr[0][1];
    const int32_t v = cols == 2 ? (pr[0][3] + pr[1][3]) / 2 : pr[0][3];
    for (int32_t k = 0; k < cols; ++k) {
      const int32_t y = Plain ? pic.PlainLuma(q[k].x, q[k].y) : pic.Luma(q[k].x, q[k].y);
      const uint32_t rgb = YuvToRgb(y, u, v);
      out[j + k] = rgb;
      if (middle) {
        ++hist[k][0][rgb >> 16];
        ++hist[k][1][(rgb >> 8) & 0xFF];
        ++hist[k][2][rgb & 0xFF];
        ++n;
      }
    }
  }
  return n;
}

#if defined(__SSE2__)
// SampleRow<true> in two passes: the samples into planes of Y and the pair
// chroma less 128, then eight conversions at a time in 16-bit lanes.
int32_t SamplePlainRow(FrameRow& row, const YuyvReader& pic, int32_t w, uint32_t* out, bool middle,
                       int32_t hist[2][3][256], int16_t* ys, int16_t* us, int16_t* vs) {
  // This pass stays scalar because the positions are scattered over the picture. Pair handling
  // must match SampleRow exactly, so that a row gives the same words whichever of the two
  // functions reads it.
  for (int32_t j = 0; j < w; j += 2) {
    const int32_t cols = std::min(2, w - j);
    fcx_point q[2];
    const uint8_t* pr[2];
    for (int32_t k = 0; k < cols; ++k) {
      q[k] = fcx_point{static_cast<int32_t>(row.ax >> 16), static_cast<int32_t>(row.ay >> 16)};
      row.Next();
      pr[k] = pic.PlainPair(q[k].x, q[k].y);
    }
    const int32_t u = cols == 2 ? (pr[0][1] + pr[1][1]) / 2 : pr[0][1];
    const int32_t v = cols == 2 ? (pr[0][3] + pr[1][3]) / 2 : pr[0][3];
    for (int32_t k = 0; k < cols; ++k) {
      ys[j + k] = static_cast<int16_t>(pic.PlainLuma(q[k].x, q[k].y));
      us[j + k] = static_cast<int16_t>(u - 128);
      vs[j + k] = static_cast<int16_t>(v - 128);
    }
  }
  const __m128i zero = _mm_setzero_si128();
  int32_t j = 0;
  for (; j + 8 <= w; j += 8) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + j));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(us + j));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(vs + j));
    // Luma can be added after the chroma terms are rounded: it enters the fixed-point sum as a
    // whole multiple of 32768, so it passes through the shift unchanged. The unsigned saturation
    // of the pack then does the clamp to 0..255.
    const LiChromaLanes c = liChromaLanes(u, v);
    const __m128i r = _mm_packus_epi16(_mm_add_epi16(y, c.dr), zero);
    const __m128i g = _mm_packus_epi16(_mm_add_epi16(y, c.dg), zero);
    const __m128i b = _mm_packus_epi16(_mm_add_epi16(y, c.db), zero);
    // B G R 0 bytes: the words 0x00RRGGBB.
    const __m128i bg = _mm_unpacklo_epi8(b, g), r0 = _mm_unpacklo_epi8(r, zero);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), _mm_unpacklo_epi16(bg, r0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 4), _mm_unpackhi_epi16(bg, r0));
  }
  // The last w % 8 pixels. The planes hold chroma less 128 and YuvToRgb subtracts 128 itself, so
  // it is added back here.
  for (; j < w; ++j) out[j] = YuvToRgb(ys[j], us[j] + 128, vs[j] + 128);
  if (!middle) return 0;
  // i & 1 is the pixel's place in its pair, as pairs start at even columns; the counts land in the
  // same halves as in SampleRow.
  for (int32_t i = 0; i < w; ++i) {
    const uint32_t rgb = out[i];
    ++hist[i & 1][0][rgb >> 16];
    ++hist[i & 1][1][(rgb >> 8) & 0xFF];
    ++hist[i & 1][2][rgb & 0xFF];
  }
  return w;
}
#endif

// Reads the patch from the picture through the eye frame, measures the range of each channel over
// the middle rows, then stretches the samples in place. The sample buffer belongs to the patch
// from the moment it is allocated, also when an error is returned; ZFM_LocateIris and
// ZFM_GetIrisRegions free it through ReleasePatches.
int32_t SamplePatch(const ZfmHandle* h, ZfmEyePatch* p) {
  const int32_t w = Width(*p), ht = Height(*p);
  if (w <= 0 || ht <= 0) return ZFM_ERR_EYE_PATCH_BOX;
  // Keeps w x ht x 4 at or under 2^28, so the 32-bit sizes and indices below cannot overflow.
  if (int64_t{w} * ht > (int64_t{1} << 26)) return ZFM_ERR_MEMORY;
  p->samples = static_cast<uint32_t*>(liAlloc(h->arena, w * ht * 4));
  if (!p->samples) return ZFM_ERR_MEMORY;
  YuyvReader pic;
  if (!pic.Open(h->image)) {
    liMemSet(p->samples, 0, w * ht * 4);
    return ZFM_ERR_EYE_CONTRAST;
  }
  // Every row below is written whole: no clearing first.
  const int32_t band = ht * 6 / 32;
  int32_t halves[2][3][256] = {};
  int32_t n = 0;
#if defined(__SSE2__)
  // Room for one row of Y, U and V, reused from row to row.
  std::vector<int16_t> planes(size_t(3) * w);
#endif
  for (int32_t i = 0; i < ht; ++i) {
    const bool middle = i >= band && i < ht - band;
    FrameRow row(&h->eye_frame, p->left, p->top + i);
    uint32_t* out = p->samples + i * w;
#if defined(__SSE2__)
    // AllPlain has to hold for the whole row, because the fast path reads without clamping. Rows
    // that leave the picture fall through to the clamped version.
    if (row.AllPlain(pic, w)) {
      n += SamplePlainRow(row, pic, w, out, middle, halves, planes.data(), planes.data() + w, planes.data() + 2 * w);
      continue;
    }
#endif
    n += row.AllPlain(pic, w) ? SampleRow<true>(row, pic, w, out, middle, halves)
                              : SampleRow<false>(row, pic, w, out, middle, halves);
  }
  int32_t hist[3][256];
  for (int c = 0; c < 3; ++c)
    for (int32_t v = 0; v < 256; ++v) hist[c][v] = halves[0][c][v] + halves[1][c][v];
  if (n == 0) return ZFM_ERR_EYE_CONTRAST;
  int32_t low[3], high[3];
  bool wide = false;
  for (int c = 0; c < 3; ++c) {
    // The fractions 4/40 and 36/40 put low and high near the 10th and 90th percentile, so a few
    // highlights or lashes do not set the range. An empty range in one channel ends the work,
    // which also keeps the division below from a zero divisor.
    Percentiles(hist[c], n, 40, 4, 36, &low[c], &high[c]);
    if (low[c] >= high[c]) return ZFM_ERR_EYE_CONTRAST;
    // One channel with a span of 16 levels is enough; if all three are narrower, the stretch would
    // mostly amplify noise.
    wide |= high[c] - low[c] >= 16;
  }
  if (!wide) return ZFM_ERR_EYE_CONTRAST;
  uint8_t lut[3][256];
  for (int c = 0; c < 3; ++c) {
    // 261120 is 255 x 1024, so gain maps low to 0 and high to about 255 in 10-bit fixed point.
    // With low 40 and high 200 gain is 1632, and 120 becomes (80 x 1632) >> 10 = 127. Values above
    // high run past 255 and are cut to it.
    const int32_t gain = 261120 / (high[c] - low[c]);
    for (int32_t v = 0; v < 256; ++v) {
      const int32_t s = v < low[c] ? 0 : ((v - low[c]) * gain) >> 10;
      lut[c][v] = static_cast<uint8_t>(std::min(s, 255));
    }
  }
  for (int32_t k = 0; k < w * ht; ++k) {
    const uint32_t s = p->samples[k];
    p->samples[k] = (uint32_t(lut[0][s >> 16]) << 16) | (uint32_t(lut[1][(s >> 8) & 0xFF]) << 8) | lut[2][s & 0xFF];
  }
  return ZFM_OK;
}

// A connected group of centre votes in patch coordinates, the candidate for an iris centre.
struct Blob {
  int32_t cx = 0, cy = 0;
  // Grows as the votes lie closer to the centre, so a larger value means a tighter blob.
  // FindCircle later scales it by how central the blob is and uses it as a factor in the ring
  // votes.
  int64_t spread = 0;
  // Mean vote of the blob times 1024, which keeps fractions when blobs are ranked.
  int64_t score = 0;
};

// One channel's Sobel-like differences along a row, D samples apart: the
// rows above (u), at (m) and below (d), each also D to the left (l) and right
// (r) of the pixel.
struct SobelTaps {
  const uint8_t *ul, *u, *ur, *ml, *mr, *dl, *d, *dr;
};

// Differences are left minus right and top minus bottom, so the gradient points towards the darker
// side. Votes depends on that sign: from the edge of a dark iris the direction leads inwards. The
// weights 1, 2, 1 bound a result to +-1020, which fits 16 bits.
void SobelRow(const SobelTaps& t, int32_t n, int16_t* __restrict xs, int16_t* __restrict ys) {
  const uint8_t* __restrict ul = t.ul;
  const uint8_t* __restrict u = t.u;
  const uint8_t* __restrict ur = t.ur;
  const uint8_t* __restrict ml = t.ml;
  const uint8_t* __restrict mr = t.mr;
  const uint8_t* __restrict dl = t.dl;
  const uint8_t* __restrict d = t.d;
  const uint8_t* __restrict dr = t.dr;
  for (int32_t j = 0; j < n; ++j) {
    xs[j] = static_cast<int16_t>(ul[j] + 2 * ml[j] + dl[j] - ur[j] - 2 * mr[j] - dr[j]);
    ys[j] = static_cast<int16_t>(ul[j] + 2 * u[j] + ur[j] - dl[j] - 2 * d[j] - dr[j]);
  }
}

inline int32_t Larger(int32_t a, int32_t b) { return std::abs(b) > std::abs(a) ? b : a; }

// The gradients of one row from the three channels' differences: the channel
// with the largest magnitude wins (the first of equals), for x and y apart.
void EdgeRow(const int16_t* __restrict x0, const int16_t* __restrict y0, const int16_t* __restrict x1,
             const int16_t* __restrict y1, const int16_t* __restrict x2, const int16_t* __restrict y2, int32_t n,
             int32_t threshold, uint8_t* __restrict edges, int16_t* __restrict gxs, int16_t* __restrict gys) {
  int32_t j = 0;
#if defined(__SSE2__)
  // Eight at a time in 16-bit lanes: differences stay within +-1020 and
  // their sums of magnitudes within 510.
  const __m128i zero = _mm_setzero_si128(), three = _mm_set1_epi16(3), one = _mm_set1_epi16(1);
  // The limit is cut to what a 16-bit lane can hold; thresholds outside that range skip the vector
  // loop and go to the scalar one, which gives the same results.
  const __m128i top = _mm_set1_epi16(255), limit = _mm_set1_epi16(static_cast<int16_t>(std::min(threshold, 32767)));
  auto load = [](const int16_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  auto magnitude = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
  // b where |b| > |a|, else a.
  auto larger = [&](__m128i a, __m128i b) {
    const __m128i take = _mm_cmpgt_epi16(magnitude(b), magnitude(a));
    return _mm_or_si128(_mm_and_si128(take, b), _mm_andnot_si128(take, a));
  };
  // Division by 4 towards zero.
  auto quarter = [&](__m128i v) { return _mm_srai_epi16(_mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), three)), 2); };
  if (threshold >= -1 && threshold < 32767)
    for (; j + 8 <= n; j += 8) {
      const __m128i gx = quarter(larger(larger(load(x0 + j), load(x1 + j)), load(x2 + j)));
      const __m128i gy = quarter(larger(larger(load(y0 + j), load(y1 + j)), load(y2 + j)));
      const __m128i ax = magnitude(gx), ay = magnitude(gy);
      const __m128i amp = _mm_min_epi16(_mm_max_epi16(ax, ay), top);
      const __m128i edge = _mm_and_si128(_mm_cmpgt_epi16(_mm_add_epi16(ax, ay), limit), _mm_cmpgt_epi16(ax, ay));
      // amp | 1 on edges, amp & ~1 elsewhere.
      const __m128i marked = _mm_or_si128(_mm_andnot_si128(one, amp), _mm_and_si128(edge, one));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(edges + j), _mm_packus_epi16(marked, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(gxs + j), gx);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(gys + j), gy);
    }
#endif
  for (; j < n; ++j) {
    const int32_t gx = Larger(Larger(x0[j], x1[j]), x2[j]) / 4;
    const int32_t gy = Larger(Larger(y0[j], y1[j]), y2[j]) / 4;
    const int32_t ax = std::abs(gx), ay = std::abs(gy);
    const int32_t amp = std::min(std::max(ax, ay), 255);
    // Asking for more horizontal than vertical change keeps the sides of the iris and drops the
    // mostly level lines of the lids. With threshold 40, gx -60 and gy 20 make amplitude 60 an
    // edge, stored as 61; gx 20 and gy 61 are no edge and are stored as 60. The mark costs at most
    // one level of amplitude.
    const bool edge = ax + ay > threshold && ay < ax;
    edges[j] = static_cast<uint8_t>(edge ? amp | 1 : amp & ~1);
    gxs[j] = static_cast<int16_t>(gx);
    gys[j] = static_cast<int16_t>(gy);
  }
}

// Edge plane: gradient amplitude, bit 0 set on mainly vertical edges; fills
// the gradients of edge pixels.
void EdgePlane(const ZfmEyePatch& p, int32_t rmin, std::vector<uint8_t>& edges, int16_t* gxs, int16_t* gys) {
  const int32_t w = Width(p), ht = Height(p), pitch = liAlign4(w);
  const bool wide = rmin > 6;
  // Larger irises get samples two pixels apart, which suits their softer borders, with a threshold
  // of 18 in place of 40.
  const int32_t d = wide ? 2 : 1;
  // Drops an eighth of the rows at the top and at the bottom, and at least d rows so that the rows
  // above and below exist. The edge plane keeps the zeros it came with there, so those rows
  // neither cast votes nor count in a ring.
  const int32_t skip = std::max(ht * 8 / 64, d);
  const int32_t threshold = wide ? 5 * 15 / 4 : 5 * 8;
  if (w - 2 * d <= 0) return;
  // The three channels as planes, only the rows the differences read.
  // Left unset: only the rows filled below are read.
  const std::unique_ptr<uint8_t[]> planes(new uint8_t[size_t(3) * w * ht]);
  {
    // The differences reach d rows beyond the rows being filled. With 40 rows and d = 2, skip is
    // 5: rows 5 to 34 get edges and rows 3 to 36 are unpacked.
    const int32_t k0 = (skip - d) * w, k1 = std::max(k0, (ht - skip + d) * w);
    const uint32_t* __restrict in = p.samples;
    uint8_t* __restrict r = planes.get();
    uint8_t* __restrict g = r + size_t(w) * ht;
    uint8_t* __restrict b = g + size_t(w) * ht;
    for (int32_t k = k0; k < std::min(k1, w * ht); ++k) {
      const uint32_t s = in[k];
      r[k] = uint8_t(s >> 16);
      g[k] = uint8_t(s >> 8);
      b[k] = uint8_t(s);
    }
  }
  const int32_t n = w - 2 * d;
  // Six runs of n values: the x and then the y differences of each channel.
  std::vector<int16_t> diffs(size_t(6) * n);
  int16_t* xs[3] = {diffs.data(), diffs.data() + 2 * n, diffs.data() + 4 * n};
  int16_t* ys[3] = {diffs.data() + n, diffs.data() + 3 * n, diffs.data() + 5 * n};
  for (int32_t i = skip; i < ht - skip; ++i) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t* m = planes.get() + size_t(c) * w * ht + size_t(i) * w + d;
      const uint8_t* u = m - size_t(d) * w;
      const uint8_t* dn = m + size_t(d) * w;
      SobelRow(SobelTaps{u - d, u, u + d, m - d, m + d, dn - d, dn, dn + d}, n, xs[c], ys[c]);
    }
    // The outputs start at column d, matching m above, and step by pitch, while the channel planes
    // step by w. The d columns at either side stay 0.
    const size_t k = size_t(i) * pitch + d;
    EdgeRow(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], n, threshold, edges.data() + k, gxs + k, gys + k);
  }
}

// The first column from j on (w when none) whose edge byte has bit 0 set,
// sixteen bytes at a time.
int32_t NextMarked(const uint8_t* row, int32_t j, int32_t w) {
#if defined(__SSE2__)
  for (; j + 16 <= w; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
    // Bit 0 of every byte to its sign bit.
    const int bits = _mm_movemask_epi8(_mm_slli_epi16(v, 7));
    // The lowest set bit belongs to the leftmost column, so marks are found in the order a plain
    // loop would visit them.
    if (bits) return j + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  for (; j < w; ++j)
    if (row[j] & 1) return j;
  return w;
}

// The first column from j on (w when none) with a vote above seed not yet
// labelled, sixteen bytes at a time.
int32_t NextSeed(const uint8_t* votes, const uint8_t* label, int32_t seed, int32_t j, int32_t w) {
  // No byte lies above 255, and seed + 1 would wrap to 0 in the byte lanes below and match
  // everything.
  if (seed >= 255) return w;
#if defined(__SSE2__)
  const __m128i above = _mm_set1_epi8(static_cast<char>(seed + 1)), zero = _mm_setzero_si128();
  for (; j + 16 <= w; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(votes + j));
    const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(label + j));
    // v > seed: max(v, seed + 1) == v.
    const __m128i unlabelled = _mm_cmpeq_epi8(l, zero);
    const int bits = _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, above), v), unlabelled));
    if (bits) return j + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  for (; j < w; ++j)
    if (!label[j] && votes[j] > seed) return j;
  return w;
}

// n / d truncated, for |n| < 2^24 and 1 <= d <= 255, as (|n| x ceil(2^32 / d))
// >> 32: exact there since |n| d < 2^32.
int32_t Quotient(int32_t n, int32_t d) {
  // Built once, on the first call. Entry 0 stays 0, so d must not be 0; Votes meets this by
  // dropping weak gradients first. For n = -1000 and d = 60 the product shifts down to 16 and the
  // sign is put back, giving -16.
  static const std::array<uint64_t, 256> inverse = [] {
    std::array<uint64_t, 256> t{};
    for (uint64_t k = 1; k < 256; ++k) t[k] = ((uint64_t{1} << 32) + k - 1) / k;
    return t;
  }();
  const int32_t q = static_cast<int32_t>((uint64_t(std::abs(n)) * inverse[d]) >> 32);
  return n < 0 ? -q : q;
}

// Lets each marked edge pixel vote for the places where a circle through it could have its centre:
// the points between rmin and rmax along its gradient. True iris edges overlap near the centre,
// and FindCircle looks for that pile-up.
void Votes(const ZfmEyePatch& p, int32_t rmin, int32_t rmax, const std::vector<uint8_t>& edges,
           const int16_t* gxs, const int16_t* gys, std::vector<uint8_t>& votes) {
  const int32_t w = Width(p), ht = Height(p), pitch = liAlign4(w);
  const bool narrow = w <= 32768 && ht <= 32768;
  // The gradient magnitudes reach 255: r g / amp by reciprocal while r < 2^16.
  const bool quick = rmax < 65536;
  for (int32_t i = 0; i < ht; ++i)
    for (int32_t j = 0; (j = NextMarked(edges.data() + i * pitch, j, w)) < w; ++j) {
      const int32_t k = i * pitch + j;
      const int32_t gx = gxs[k], gy = gys[k];
      const int32_t amp = std::max(std::abs(gx), std::abs(gy));
      // Too weak to vote (this also rules out amp 0).
      const int32_t add = amp / 24;
      if (add == 0) continue;
      auto along = [&](int32_t r, int32_t g) { return quick ? Quotient(r * g, amp) : r * g / amp; };
      // Dividing by the larger component makes x move the full radius, since marked edges have
      // |gx| > |gy|. With rmin 10, rmax 24, gx 60 and gy 20 the line runs from (j + 10, i + 3) to
      // (j + 24, i + 8), and 15 pixels gain 2 votes.
      const int32_t x0 = j + along(rmin, gx), y0 = i + along(rmin, gy);
      // A line whose near end is on or past the border is dropped whole, while a far end outside
      // is pulled back to the border. Both ends are then valid indices.
      if (x0 <= 0 || y0 <= 0 || x0 >= w - 1 || y0 >= ht - 1) continue;
      const int32_t x1 = std::clamp(j + along(rmax, gx), 0, w - 1), y1 = std::clamp(i + along(rmax, gy), 0, ht - 1);
      // A one-pixel line in 16.16 steps.
      const int32_t n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
      // In 32 bits where the patch allows (|x1 - x0| < 2^15), which divides faster.
      const int64_t sx = !n ? 0 : narrow ? (x1 - x0) * 65536 / n : (int64_t{x1 - x0} * 65536) / n;
      const int64_t sy = !n ? 0 : narrow ? (y1 - y0) * 65536 / n : (int64_t{y1 - y0} * 65536) / n;
      // Starting half a pixel in makes the shift below round to the nearest pixel.
      int64_t fx = int64_t{x0} * 65536 + 32768, fy = int64_t{y0} * 65536 + 32768;
      // Truncated steps never overshoot: the line stays between its ends,
      // both inside the patch.
      for (int32_t t = 0; t <= n; ++t, fx += sx, fy += sy) {
        const int32_t x = static_cast<int32_t>(fx >> 16), y = static_cast<int32_t>(fy >> 16);
        uint8_t& v = votes[y * pitch + x];
        // Saturates at 255, so a busy spot cannot wrap round to a low count.
        v = static_cast<uint8_t>(std::min(v + add, 255));
      }
    }
}

// Runs edges, votes and smoothing, groups the strongest votes into blobs, then tries circles
// around the best four against the edge plane. The winner is written in eye-frame coordinates.
// rmax must exceed rmin, which BuildCircles checks. out may already be written only where a
// candidate was tried.
int32_t FindCircle(MemArena* arena, const ZfmEyePatch& p, int32_t rmin, int32_t rmax, ZfmIrisCircle* out) {
  const int32_t w = Width(p), ht = Height(p), pitch = liAlign4(w);
  std::vector<uint8_t> edges(size_t(pitch) * ht, 0), votes(size_t(pitch) * ht, 0), smooth(size_t(pitch) * ht, 0);
  // Gradients are read only where the edge plane marks a pixel, and every
  // marked pixel has its own: left unset elsewhere.
  const std::unique_ptr<int16_t[]> gxs(new int16_t[size_t(pitch) * ht]), gys(new int16_t[size_t(pitch) * ht]);
  EdgePlane(p, rmin, edges, gxs.get(), gys.get());
  Votes(p, rmin, rmax, edges, gxs.get(), gys.get(), votes);
  // The box mean writes every pixel, the pad bytes staying 0 as in votes; a
  // patch narrower or lower than its window has no votes to copy.
  if (fmBoxMean(arena, votes.data(), pitch, 0x10, smooth.data(), pitch, 0x10, w, ht, 2)) return ZFM_ERR_MEMORY;
  // Seed and spread thresholds.
  // Four histograms taken in turn, so that runs of equal votes (mostly 0) do
  // not wait on each other's counts.
  int32_t quarters[4][256] = {}, hist[256], vmax = 0, vmin = 255;
  for (int32_t i = 0; i < ht; ++i) {
    const uint8_t* row = smooth.data() + size_t(i) * pitch;
    for (int32_t j = 0; j < w; ++j) {
      vmax = std::max<int32_t>(vmax, row[j]);
      vmin = std::min<int32_t>(vmin, row[j]);
    }
    int32_t j = 0;
    for (; j + 4 <= w; j += 4) {
      ++quarters[0][row[j]];
      ++quarters[1][row[j + 1]];
      ++quarters[2][row[j + 2]];
      ++quarters[3][row[j + 3]];
    }
    for (; j < w; ++j) ++quarters[0][row[j]];
  }
  for (int32_t v = 0; v < 256; ++v) hist[v] = quarters[0][v] + quarters[1][v] + quarters[2][v] + quarters[3][v];
  // Zero votes are left out, as they would otherwise fill most of the distribution and drag the
  // seed to 0.
  const int32_t nz = w * ht - hist[0];  // the non-zero votes
  int32_t seed = 0;
  for (int32_t v = 1, a = 0; v < 256; ++v) {
    a += hist[v];
    // seed ends as the last value with under 80 % of the non-zero votes at or below it. If 790 of
    // 1000 are at most 5 and 830 at most 6, seed is 5 and blobs form from votes of 6 and more.
    // With no votes it stays 0, no blob is found and the function ends in ZFM_ERR_IRIS_VOTES.
    if (int64_t{a} * 10 < int64_t{nz} * 8) seed = v;
  }
  const int32_t spread_t = (vmax - vmin) * 9 / 16;
  // 4-connected blobs above the seed threshold, first found first.
  std::vector<uint8_t> label(size_t(w) * ht, 0);
  std::vector<Blob> blobs;
  std::vector<fcx_point> stack, members;
  const int64_t r2 = int64_t{rmax} * rmax;
  for (int32_t i = 0; i < ht && blobs.size() < 255; ++i)
    for (int32_t j = 0; blobs.size() < 255 && (j = NextSeed(smooth.data() + i * pitch, label.data() + i * w, seed, j, w)) < w;
         ++j) {
      members.clear();
      stack.assign(1, fcx_point{j, i});
      label[i * w + j] = 1;
      int64_t sum = 0;
      while (!stack.empty()) {
        const fcx_point q = stack.back();
        stack.pop_back();
        members.push_back(q);
        const int32_t x = q.x, y = q.y;
        sum += smooth[y * pitch + x];
        const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& c : nb) {
          if (c[0] < 0 || c[1] < 0 || c[0] >= w || c[1] >= ht) continue;
          const int32_t kk = c[1] * w + c[0];
          if (label[kk] || smooth[c[1] * pitch + c[0]] <= seed) continue;
          // Labelled when pushed, not when popped, so a pixel reachable from several neighbours
          // enters the stack once.
          label[kk] = 1;
          stack.push_back(fcx_point{c[0], c[1]});
        }
      }
      const int64_t count = static_cast<int64_t>(members.size());
      const int64_t mean = sum / count;
      int64_t wx = 0, wy = 0, ws = 0;
      for (const fcx_point& q : members) {
        const int32_t v = smooth[q.y * pitch + q.x];
        // The centre is the weighted mean of the votes above the blob's own mean, so a long weak
        // tail does not pull it aside. If all votes are equal none is above the mean, ws is 0 and
        // the first pixel found stands in.
        if (v <= mean) continue;
        wx += int64_t{v} * q.x;
        wy += int64_t{v} * q.y;
        ws += v;
      }
      Blob b;
      if (ws) {
        b.cx = static_cast<int32_t>(wx / ws);
        b.cy = static_cast<int32_t>(wy / ws);
      } else {
        b.cx = members[0].x;
        b.cy = members[0].y;
      }
      int64_t sx = 0, sy = 0, sw = 0;
      for (const fcx_point& q : members) {
        const int32_t v = smooth[q.y * pitch + q.x];
        if (v <= spread_t) continue;
        const int64_t dx = q.x - b.cx, dy = q.y - b.cy;
        // Each vote adds rmax^2 less its squared offset, never below 0, so near votes weigh most.
        // With rmax 20 and every vote on the centre, spread is sqrt(400 + 400) = 28, its largest
        // value.
        sx += v * std::max<int64_t>(0, r2 - dx * dx);
        sy += v * std::max<int64_t>(0, r2 - dy * dy);
        sw += v;
      }
      b.spread = sw ? static_cast<int64_t>(std::sqrt(double(sx) / double(sw) + double(sy) / double(sw))) : 0;
      b.score = sum * 1024 / count;
      blobs.push_back(b);
    }
  std::stable_sort(blobs.begin(), blobs.end(), [](const Blob& a, const Blob& b) { return a.score > b.score; });
  if (blobs.size() > 4) blobs.resize(4);
  for (Blob& b : blobs) {
    // Full extent at the middle of the patch, falling by 5/4 per pixel of offset. In a patch 80
    // wide a blob 32 columns off gets 40 of 80, which halves its spread.
    const int64_t tx = std::max<int64_t>(0, (4 * w - std::abs(b.cx - w / 2) * 5) / 4);
    const int64_t ty = std::max<int64_t>(0, (4 * ht - std::abs(b.cy - ht / 2) * 5) / 4);
    b.spread = ty * tx * b.spread / (int64_t{w} * ht);
  }
  // The best mean vote has to grow with the patch area: at 80 x 64 the score must exceed 2560, a
  // mean above 2.5. The list is sorted, so the first blob failing means the others fail as well.
  if (blobs.empty() || !(blobs[0].score * 16 > int64_t{w} * ht * 8) || blobs[0].cx <= 0) return ZFM_ERR_IRIS_VOTES;
  const int32_t bins = rmax - rmin + 1;
  std::vector<int64_t> profile(size_t(std::max(bins, 1)));
  // Truncated roots and the distance weight of every squared distance in the ring.
  std::vector<int32_t> root(size_t(rmax) * rmax, -1);
  // The whole root steps up as d2 grows, exactly as the truncated sqrt.
  for (int32_t d2 = rmin * rmin + 1, d = rmin; d2 < rmax * rmax; ++d2) {
    while ((d + 1) * (d + 1) <= d2) ++d;
    if (d - rmin >= 0 && d - rmin < bins) root[d2] = d;
  }
  // The ring rmin^2 < d^2 < rmax^2 row by row: at row offset a it takes
  // the columns inner[a] <= |dx| <= outer[a] (none when outer[a] < inner[a]).
  std::vector<int32_t> outer(size_t(rmax) + 1), inner(size_t(rmax) + 1);
  // Both bounds can only shrink as a grows, so they carry over from row to row. With rmin 5, rmax
  // 10 and a = 3, outer is 9 (81 + 9 < 100) and inner is 5 (25 + 9 > 25).
  for (int32_t a = 0, ho = rmax, hi = rmin; a <= rmax; ++a) {
    while (ho >= 0 && ho * ho + a * a >= rmax * rmax) --ho;
    while (hi > 0 && (hi - 1) * (hi - 1) + a * a > rmin * rmin) --hi;
    outer[a] = ho;
    inner[a] = hi * hi + a * a > rmin * rmin ? hi : hi + 1;
  }
  // Distance weights by whole distance.
  std::vector<int32_t> reach_weight(static_cast<size_t>(rmax));
  // Favours wider circles: with rmax 24 a distance of 10 weighs 32 and one of 23 weighs 44.
  for (int32_t d = 0; d < rmax; ++d) reach_weight[d] = rmax + d * 7 / 8;
  // v / rmax for v < 2^31 as a multiply and shift: with 2^shift >= 2^31 rmax,
  // magic = ceil(2^shift / rmax) is exact there.
  const int32_t shift = 31 + std::bit_width(static_cast<uint32_t>(rmax));
  const uint64_t magic = ((uint64_t{1} << shift) + uint64_t(rmax) - 1) / uint64_t(rmax);
  // The largest edge weight (255 shifted by 3) times the largest distance weight. If spread times
  // this fits 31 bits, the multiply-and-shift division holds for each pixel of the blob's rings.
  const int64_t top_vote = int64_t{255 * 8} * reach_weight[rmax - 1];
  // Starts below 0 so that the first candidate is taken even if its ring holds no edges; -1 at the
  // end means no blob was tried.
  int64_t best = -1;
  // One pixel of search for every 32 of rmin. Below 32 just the blob centre is tried, from 32 to
  // 63 its 3 x 3 neighbourhood.
  const int32_t reach = rmin * 8 / 256;
  for (const Blob& b : blobs) {
    if (b.spread == 0 || b.cx <= 0 || b.cy <= 0) continue;
    const int64_t t = std::max<int64_t>(smooth[b.cy * pitch + b.cx], b.score / 1024);
    const bool small = b.spread <= INT32_MAX / top_vote;
    for (int32_t k = -reach; k <= reach; ++k)
      for (int32_t j = -reach; j <= reach; ++j) {
        const int32_t px = b.cx + j, py = b.cy + k;
        if (px < 0 || py < 0 || px >= w || py >= ht) continue;
        // The centre itself is tried in any case; a neighbour has to match both the centre's vote
        // and the blob's mean, which spares a full ring pass on weaker points.
        if ((j || k) && smooth[py * pitch + px] < t) continue;
        std::fill(profile.begin(), profile.end(), 0);
        // One run of columns [x0, x1] of row y, a rows from the centre.
        auto run = [&](int32_t y, int32_t a, int32_t x0, int32_t x1) {
          x0 = std::max(x0, 0);
          x1 = std::min(x1, w - 1);
          const uint8_t* row = edges.data() + size_t(y) * pitch;
          for (int32_t x = x0; x <= x1; ++x) {
            const uint32_t hv = row[x];
            if (hv == 0) continue;
            // Marked edges count double: amplitude byte 60 weighs 240, 61 weighs 488.
            const uint32_t wt = hv << (2 + (hv & 1));  // hv (4 + 4 (hv & 1))
            const int32_t d = root[(x - px) * (x - px) + a * a];
            if (small) {
              const uint64_t vote = uint64_t(b.spread) * wt * uint32_t(reach_weight[d]);
              profile[d - rmin] += static_cast<int64_t>((vote * magic) >> shift);
            } else {
              const int64_t vote = b.spread * wt * reach_weight[d];
              profile[d - rmin] += vote / rmax;
            }
          }
        };
        for (int32_t y = std::max(0, py - rmax); y <= std::min(ht - 1, py + rmax); ++y) {
          const int32_t a = std::abs(y - py), ho = outer[a], hi = inner[a];
          if (ho < hi) continue;
          // Where the row misses the inner disc the ring is one run. Two runs would meet at the
          // centre column and count it twice.
          if (hi == 0) {
            run(y, a, px - ho, px + ho);
          } else {
            run(y, a, px - ho, px - hi);
            run(y, a, px + hi, px + ho);
          }
        }
        for (int32_t i = 0; i < bins; ++i)
          if (profile[i] > best) {
            best = profile[i];
            out->x = px + p.left;
            out->y = py + p.top;
            out->radius = rmin + i;
          }
      }
  }
  if (best < 0) return ZFM_ERR_IRIS_VOTES;
  return ZFM_OK;
}

}  // namespace

// Lays a box around each eye centre, sized by the distance D between them, about 5/16 D wide and
// 1/4 D high, and samples both. The centres must be in eye-frame coordinates. On an error the
// partly filled pair stays in the handle for the caller to release.
int32_t BuildPatches(ZfmHandle* h, fcx_point c1, fcx_point c2) {
  const double dx = 2.0 * c1.x - 2.0 * c2.x, dy = 2.0 * c1.y - 2.0 * c2.y;
  const double d2 = std::sqrt(dy * dy + dx * dx);
  // d2 is twice the distance. At D = 200 it is 400, so e is 62 and f is 50; a centre at x = 300
  // gives columns 269 to 331.
  const int32_t e = static_cast<int32_t>(5 * d2 / 32), f = static_cast<int32_t>(8 * d2 / 64);
  h->eye_patches = static_cast<ZfmEyePatch*>(liAlloc(h->arena, 2 * static_cast<int32_t>(sizeof(ZfmEyePatch))));
  if (!h->eye_patches) return ZFM_ERR_MEMORY;
  liMemSet(h->eye_patches, 0, 2 * static_cast<int32_t>(sizeof(ZfmEyePatch)));
  const fcx_point c[2] = {c1, c2};
  for (int i = 0; i < 2; ++i) {
    ZfmEyePatch& p = h->eye_patches[i];
    p.left = (2 * c[i].x - e) >> 1;
    p.top = (2 * c[i].y - f) >> 1;
    p.right = (2 * c[i].x + e) >> 1;
    p.bottom = (2 * c[i].y + f) >> 1;
  }
  ZfmEyePatch& p1 = h->eye_patches[0];
  ZfmEyePatch& p2 = h->eye_patches[1];
  // Widens each box by a tenth towards the other eye. This works because the frame's x axis runs
  // from the first eye to the second, so the first patch is the left one.
  p1.right += Width(p1) * 8 / 80;
  p2.left -= Width(p2) * 8 / 80;
  for (int i = 0; i < 2; ++i) {
    const int32_t rc = SamplePatch(h, &h->eye_patches[i]);
    if (rc) return rc;
  }
  return ZFM_OK;
}

// Derives the radius range from the distance between the patch centres and searches both patches
// with it. Needs sampled patches. After a failure the array stays allocated until ZFM_LocateIris
// releases it.
int32_t BuildCircles(ZfmHandle* h) {
  const ZfmEyePatch* p = h->eye_patches;
  for (int i = 0; i < 2; ++i)
    if (Width(p[i]) <= 0 || Height(p[i]) <= 0) return ZFM_ERR_EYE_PATCH_BOX;
  const int32_t dx = (p[0].left + p[0].right) / 2 - (p[1].left + p[1].right) / 2;
  const int32_t dy = (p[0].top + p[0].bottom) / 2 - (p[1].top + p[1].bottom) / 2;
  const int32_t D = static_cast<int32_t>(std::sqrt(double(dx) * dx + double(dy) * dy));
  // With D = 194 radii run from 10 to 24. Below D = 8 both ends are 0, and the check that follows
  // turns that away before FindCircle divides by rmax.
  const int32_t rmin = D * 10 / 192, rmax = D * 8 / 64;
  if (rmax <= rmin) return ZFM_ERR_IRIS_VOTES;
  h->iris_circles = static_cast<ZfmIrisCircle*>(liAlloc(h->arena, 2 * static_cast<int32_t>(sizeof(ZfmIrisCircle))));
  if (!h->iris_circles) return ZFM_ERR_MEMORY;
  liMemSet(h->iris_circles, 0, 2 * static_cast<int32_t>(sizeof(ZfmIrisCircle)));
  for (int i = 0; i < 2; ++i) {
    const int32_t rc = FindCircle(h->arena, p[i], rmin, rmax, &h->iris_circles[i]);
    if (rc) return rc;
  }
  return ZFM_OK;
}

}  // namespace zfm

using namespace zfm;

extern "C" {

// Rotates about the picture's origin, with 32768 rounding to the nearest pixel. With cos 56755 and
// sin 32768 the point (100, 0) becomes (87, -50).
fcx_point ZFM_ToEyeFrame(const ZfmEyeFrame* f, int32_t x, int32_t y) {
  const int64_t s = f->sin, c = f->cos, k = f->scale;
  const int64_t a = (x * c + y * s + 32768) >> 16, b = (-x * s + y * c + 32768) >> 16;
  return fcx_point{static_cast<int32_t>((a * k + 32768) >> 16), static_cast<int32_t>((b * k + 32768) >> 16)};
}

// Undoes the scale, then applies the transposed rotation: (87, -50) from the example above returns
// to (100, 0). As both directions round, a round trip can be a pixel off. A scale of 0 is taken as
// 1.0 to keep the division defined.
fcx_point ZFM_FromEyeFrame(const ZfmEyeFrame* f, int32_t x, int32_t y) {
  const int64_t k = f->scale ? f->scale : kOne;
  auto unscale = [k](int64_t v) {
    const int64_t n = v * kOne;
    // Rounds negative values as mirror images of positive ones, since plain division would cut
    // them towards 0.
    return n >= 0 ? (n + k / 2) / k : -((-n + k / 2) / k);
  };
  const int64_t u = unscale(x), v = unscale(y), s = f->sin, c = f->cos;
  return fcx_point{static_cast<int32_t>((u * c - v * s + 32768) >> 16), static_cast<int32_t>((u * s + v * c + 32768) >> 16)};
}

// Bounding box of the rotated rectangle. right and bottom are exclusive, so the corners use the
// last pixel inside and the result is made exclusive again at the end. In a tilted frame the box
// also covers pixels outside the rectangle.
LiRect ZFM_FrameRectToImage(const ZfmEyeFrame* f, const LiRect* r) {
  const fcx_point q[4] = {ZFM_FromEyeFrame(f, r->left, r->top), ZFM_FromEyeFrame(f, r->right - 1, r->top),
                          ZFM_FromEyeFrame(f, r->left, r->bottom - 1), ZFM_FromEyeFrame(f, r->right - 1, r->bottom - 1)};
  LiRect out{q[0].x, q[0].y, q[0].x, q[0].y};
  for (const fcx_point& p : q) {
    out.left = std::min(out.left, p.x);
    out.top = std::min(out.top, p.y);
    out.right = std::max(out.right, p.x);
    out.bottom = std::max(out.bottom, p.y);
  }
  out.right += 1;
  out.bottom += 1;
  return out;
}

// Drops what was computed from the picture, so the next ZFM_LocateIris starts over. The eye frame
// and iris_implausible are left as they are.
void zfmReleaseIrisCaches(ZfmHandle* h) {
  if (!h) return;
  ReleasePatches(h);
  ReleaseCircles(h);
  ReleaseRegions(h);
}

// Finds both irises once and answers later calls from the handle. Frame, patches, circles, regions
// and plausibility check follow in that order, as each step reads what the earlier ones stored.
// Stages already present are reused, and circles given through ZFM_SetIrisCircles skip the search
// altogether. Results are in picture coordinates, and either output may be null.
int32_t ZFM_LocateIris(ZfmHandle* h, ZfmIrisCircle* iris1, ZfmIrisCircle* iris2) {
  if (!h || !h->image) return ZFM_ERR_ARGUMENT;
  if (!h->eye_box1 || !h->eye_box2) return ZFM_ERR_EYE_BOXES;
  // A failed plausibility check is remembered, so repeated calls do not redo the search on the
  // same eyes.
  if (h->iris_implausible) return ZFM_ERR_IRIS_IMPLAUSIBLE;
  const ZfmEyeBox& b1 = *h->eye_box1;
  const ZfmEyeBox& b2 = *h->eye_box2;
  const fcx_point c1{(b1.min.x + b1.max.x) / 2, (b1.min.y + b1.max.y) / 2};
  const fcx_point c2{(b2.min.x + b2.max.x) / 2, (b2.min.y + b2.max.y) / 2};
  // Circles given from outside come without a frame: derive it for them too.
  if (!h->iris_circles || h->eye_frame.scale == 0) {
    double angle;
    // The quotient below is undefined for eyes straight above each other, so the angle is set by
    // hand.
    if (c1.x == c2.x) {
      angle = c1.y < c2.y ? M_PI / 2 : 3 * M_PI / 2;
    } else {
      angle = std::atan(double(c2.y - c1.y) / double(c2.x - c1.x));
      // atan covers half a turn; adding M_PI when the second eye lies to the left makes the angle
      // point from the first eye to the second. With eyes at (300, 100) and (100, 100) it is M_PI,
      // cos is -65536, and the second eye still ends up on the right.
      if (c2.x < c1.x) angle += M_PI;
      if (angle < 0) angle += 2 * M_PI;
    }
    h->eye_frame.cos = static_cast<int32_t>(std::cos(angle) * kOne);
    h->eye_frame.sin = static_cast<int32_t>(std::sin(angle) * kOne);
    h->eye_frame.scale = kOne;
  }
  if (!h->iris_circles) {
    const fcx_point f1 = ZFM_ToEyeFrame(&h->eye_frame, c1.x, c1.y);
    const fcx_point f2 = ZFM_ToEyeFrame(&h->eye_frame, c2.x, c2.y);
    int32_t rc = ZFM_OK;
    if (!h->eye_patches && (rc = BuildPatches(h, f1, f2)) != ZFM_OK) {
      ReleasePatches(h);
      return rc;
    }
    if ((rc = BuildCircles(h)) != ZFM_OK) {
      // The patches are kept: they sampled well, and another attempt can reuse them.
      ReleaseCircles(h);
      return rc;
    }
    if (!h->iris_regions) {
      if ((rc = BuildRegions(h)) == ZFM_OK) rc = RefineRegions(h);
      if (rc != ZFM_OK) {
        ReleaseRegions(h);
        return rc;
      }
    }
    if (CheckIrises(h) != ZFM_OK) {
      h->iris_implausible = 1;
      return ZFM_ERR_IRIS_IMPLAUSIBLE;
    }
  }
  ZfmIrisCircle* outs[2] = {iris1, iris2};
  for (int i = 0; i < 2; ++i) {
    if (!outs[i]) continue;
    const ZfmIrisCircle& c = h->iris_circles[i];
    const fcx_point p = ZFM_FromEyeFrame(&h->eye_frame, c.x, c.y);
    const int32_t scale = h->eye_frame.scale ? h->eye_frame.scale : kOne;
    *outs[i] = ZfmIrisCircle{p.x, p.y, static_cast<int32_t>(int64_t{c.radius} * kOne / scale)};
  }
  return ZFM_OK;
}

// Hands out the handle's own masks: the records are copied but the mask pointers are shared, so
// the caller must not free them or use them after the regions are released or replaced.
int32_t ZFM_GetIrisRegions(ZfmHandle* h, ZfmIrisRegion* region1, ZfmIrisRegion* region2) {
  int32_t rc = ZFM_LocateIris(h, nullptr, nullptr);
  if (rc) return rc;
  // Circles given from outside come without patches or regions; a region
  // without a mask cannot be painted through either.
  const bool usable = h->iris_regions && h->iris_regions[0].mask && h->iris_regions[1].mask;
  if (!usable) {
    ReleaseRegions(h);
    if (!h->eye_patches) {
      // The boxes can be read without a test because ZFM_LocateIris has already refused a handle
      // lacking one.
      const ZfmEyeBox& b1 = *h->eye_box1;
      const ZfmEyeBox& b2 = *h->eye_box2;
      const fcx_point f1 = ZFM_ToEyeFrame(&h->eye_frame, (b1.min.x + b1.max.x) / 2, (b1.min.y + b1.max.y) / 2);
      const fcx_point f2 = ZFM_ToEyeFrame(&h->eye_frame, (b2.min.x + b2.max.x) / 2, (b2.min.y + b2.max.y) / 2);
      if ((rc = BuildPatches(h, f1, f2)) != ZFM_OK) {
        ReleasePatches(h);
        return rc;
      }
    }
    if ((rc = BuildRegions(h)) == ZFM_OK) rc = RefineRegions(h);
    if (rc != ZFM_OK) {
      ReleaseRegions(h);
      return rc;
    }
  }
  if (region1) *region1 = h->iris_regions[0];
  if (region2) *region2 = h->iris_regions[1];
  return ZFM_OK;
}

// Stores the circles as given, and they are later read as eye-frame coordinates. Picture
// coordinates, such as ZFM_LocateIris returns, have to pass through ZFM_ToEyeFrame first.
int32_t ZFM_SetIrisCircles(ZfmHandle* h, const ZfmIrisCircle* circle1, const ZfmIrisCircle* circle2) {
  if (!h || !circle1 || !circle2) return ZFM_ERR_ARGUMENT;
  if (!h->iris_circles) {
    h->iris_circles = static_cast<ZfmIrisCircle*>(liAlloc(h->arena, 2 * static_cast<int32_t>(sizeof(ZfmIrisCircle))));
    if (!h->iris_circles) return ZFM_ERR_MEMORY;
  }
  h->iris_circles[0] = *circle1;
  h->iris_circles[1] = *circle2;
  return ZFM_OK;
}

// Replaces both regions with deep copies, so the caller keeps ownership of its masks. A region
// without a mask or with an empty box is stored with a null mask, which makes ZFM_GetIrisRegions
// compute the regions itself.
int32_t ZFM_SetIrisRegions(ZfmHandle* h, const ZfmIrisRegion* region1, const ZfmIrisRegion* region2) {
  if (!h || !region1 || !region2) return ZFM_ERR_ARGUMENT;
  if (!h->iris_regions) {
    h->iris_regions = static_cast<ZfmIrisRegion*>(liAlloc(h->arena, 2 * static_cast<int32_t>(sizeof(ZfmIrisRegion))));
    if (!h->iris_regions) return ZFM_ERR_MEMORY;
    // The loop below frees old masks, so a new array must start with null pointers.
    liMemSet(h->iris_regions, 0, 2 * static_cast<int32_t>(sizeof(ZfmIrisRegion)));
  }
  const ZfmIrisRegion* in[2] = {region1, region2};
  for (int i = 0; i < 2; ++i) {
    ZfmIrisRegion& r = h->iris_regions[i];
    if (r.mask) liFree(h->arena, r.mask);
    r = *in[i];
    // Cleared before anything can end the step early, so the handle is not left holding, and later
    // freeing, the caller's buffer.
    r.mask = nullptr;
    const int32_t w = in[i]->right - in[i]->left, ht = in[i]->bottom - in[i]->top;
    if (!in[i]->mask || w <= 0 || ht <= 0) continue;
    // Input rows must use the same 4-byte pitch: a mask 30 wide and 10 high is read as 32 x 10 =
    // 320 bytes.
    const int32_t bytes = liAlign4(w) * ht;
    r.mask = static_cast<uint8_t*>(liAlloc(h->arena, bytes));
    if (!r.mask) return ZFM_ERR_MEMORY;
    liMemCopy(r.mask, in[i]->mask, bytes);
  }
  return ZFM_OK;
}

}  // extern "C"
