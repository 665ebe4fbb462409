#include "engine/FmeImage.h"

#include <string.h>

#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

struct Chroma {
  int32_t cb;
  int32_t cr;
};

inline Chroma PixelChroma(int32_t b, int32_t g, int32_t r, int32_t* y) {
  const int32_t s = 9798 * r + 19235 * g + 3736 * b;
  *y = (s + 16384) >> 15;
  const int32_t d = s >> 8;
  const int32_t u = ((128 * b - d) * 18492) >> 7;
  const int32_t v = ((128 * r - d) * 23372) >> 7;
  return {Clamp255(((u + 16384) >> 15) + 128), Clamp255(((v + 16384) >> 15) + 128)};
}

// Source positions of the target columns (or rows) when interpolating.
struct Tap {
  int32_t index;
  int32_t frac;
};

void BilinearTaps(Tap* taps, int32_t srcLen, int32_t dstLen) {
  const int32_t step = static_cast<int32_t>((static_cast<int64_t>(srcLen) * 1024) / dstLen);
  for (int32_t j = 0; j < dstLen; ++j) {
    const int64_t p = static_cast<int64_t>(step / 2 - 512) + static_cast<int64_t>(j) * step;
    Tap t{0, 0};
    if (p >= 0) {
      t.index = static_cast<int32_t>(p >> 10);
      t.frac = static_cast<int32_t>(p & 1023);
      if (t.index >= srcLen - 1) {
        t.index = srcLen - 1;
        t.frac = 0;
      }
    }
    taps[j] = t;
  }
}

// A target column's two source bytes: offset of the left pixel, step to the
// right one (0 at the last column) and the weight of the right one.
struct ColumnTap {
  int32_t offset;
  int32_t step;
  int32_t frac;
};

// One source row interpolated across, values x 1024. The first `fast`
// columns read four bytes at each of their two pixels, so their output
// writes one value past its own (the next column's, or the row's slack).
void Across(const uint8_t* r, const ColumnTap* cols, int32_t tw, int32_t fast, int32_t* out) {
  int32_t j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; j < fast; ++j) {
    const uint8_t* a = r + cols[j].offset;
    int32_t pa, pb;
    memcpy(&pa, a, 4);
    memcpy(&pb, a + cols[j].step, 4);
    // (a_c, b_c) pairs weighted (1024 - f, f): a_c x 1024 + (b_c - a_c) f.
    const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(pa), _mm_cvtsi32_si128(pb)), zero);
    const __m128i w = _mm_set1_epi32(cols[j].frac << 16 | (1024 - cols[j].frac));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm_madd_epi16(pairs, w));
  }
#else
  (void)fast;
#endif
  for (; j < tw; ++j) {
    const uint8_t* a = r + cols[j].offset;
    const uint8_t* b = a + cols[j].step;
    const int32_t f = cols[j].frac;
    out[3 * j] = a[0] * 1024 + (b[0] - a[0]) * f;
    out[3 * j + 1] = a[1] * 1024 + (b[1] - a[1]) * f;
    out[3 * j + 2] = a[2] * 1024 + (b[2] - a[2]) * f;
  }
}

// An interpolated row (values x 1024, below 2^18) kept as value >> 15 and
// value & 32767, so that the vertical step multiplies 16-bit halves.
struct SplitRow {
  int16_t* hi;
  int16_t* lo;
};

void Split(const int32_t* t, int32_t n, SplitRow row) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i mask = _mm_set1_epi32(32767);
  for (; k + 8 <= n; k += 8) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + k + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.hi + k), _mm_packs_epi32(_mm_srai_epi32(a, 15), _mm_srai_epi32(b, 15)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.lo + k),
                     _mm_packs_epi32(_mm_and_si128(a, mask), _mm_and_si128(b, mask)));
  }
#endif
  for (; k < n; ++k) {
    row.hi[k] = static_cast<int16_t>(t[k] >> 15);
    row.lo[k] = static_cast<int16_t>(t[k] & 32767);
  }
}

inline int32_t Joined(SplitRow row, int32_t k) { return row.hi[k] * 32768 + row.lo[k]; }

// (top (1024 - f) + bottom f + 2^19) >> 20, at most 255.5 x 2^20 before the
// shift: no clamping needed. The halves' products fit 32 bits.
void Down(SplitRow top, SplitRow bottom, int32_t f, int32_t n, uint8_t* o) {
  int32_t k = 0;
#if defined(__SSE2__)
  const __m128i w = _mm_set1_epi32(f << 16 | (1024 - f));
  const __m128i half = _mm_set1_epi32(0x80000);
  for (; k + 8 <= n; k += 8) {
    const __m128i th = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.hi + k));
    const __m128i bh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom.hi + k));
    const __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top.lo + k));
    const __m128i bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom.lo + k));
    const __m128i v0 = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(th, bh), w), 15),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(tl, bl), w), half));
    const __m128i v1 = _mm_add_epi32(_mm_slli_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(th, bh), w), 15),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(tl, bl), w), half));
    const __m128i p = _mm_packs_epi32(_mm_srai_epi32(v0, 20), _mm_srai_epi32(v1, 20));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(o + k), _mm_packus_epi16(p, p));
  }
#endif
  for (; k < n; ++k) {
    const int32_t t = Joined(top, k);
    o[k] = static_cast<uint8_t>((t * 1024 + (Joined(bottom, k) - t) * f + 0x80000) >> 20);
  }
}

int32_t ResizeBilinear(MemArena* arena, int32_t sw, int32_t sh, int32_t ss, int32_t tw, int32_t th, int32_t ts,
                       const uint8_t* src, uint8_t* dst) {
  const size_t n = 3 * static_cast<size_t>(tw);
  Tap* taps = static_cast<Tap*>(arena_alloc(arena, sizeof(Tap) * static_cast<size_t>(tw > th ? tw : th)));
  ColumnTap* cols = static_cast<ColumnTap*>(arena_alloc(arena, sizeof(ColumnTap) * static_cast<size_t>(tw)));
  Tap* rows = static_cast<Tap*>(arena_alloc(arena, sizeof(Tap) * static_cast<size_t>(th)));
  // One row across with a value of slack, and two split rows.
  int32_t* across = static_cast<int32_t*>(arena_alloc(arena, sizeof(int32_t) * (n + 1)));
  int16_t* halves = static_cast<int16_t*>(arena_alloc(arena, sizeof(int16_t) * 4 * n));
  if (!taps || !cols || !rows || !across || !halves) {
    if (taps) arena_free(arena, taps);
    if (cols) arena_free(arena, cols);
    if (rows) arena_free(arena, rows);
    if (across) arena_free(arena, across);
    if (halves) arena_free(arena, halves);
    return -1;
  }
  BilinearTaps(taps, sw, tw);
  // Columns whose four-byte reads stay inside the row come first (the
  // indices only grow).
  int32_t fast = 0;
  for (int32_t j = 0; j < tw; ++j) {
    cols[j] = ColumnTap{3 * taps[j].index, taps[j].frac ? 3 : 0, taps[j].frac};
    if (fast == j && cols[j].offset + cols[j].step + 4 <= 3 * sw) fast = j + 1;
  }
  BilinearTaps(rows, sh, th);
  // Enlarging reads each source row for several target rows: the two
  // interpolated rows are kept with the source rows they hold.
  SplitRow top{halves, halves + n}, bottom{halves + 2 * n, halves + 3 * n};
  const int32_t count = static_cast<int32_t>(n);
  auto load = [&](int32_t y, SplitRow row) {
    Across(src + static_cast<ptrdiff_t>(y) * ss, cols, tw, fast, across);
    Split(across, count, row);
  };
  int32_t topRow = -1, bottomRow = -1;
  for (int32_t i = 0; i < th; ++i) {
    const Tap t = rows[i];
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ts;
    if (topRow != t.index) {
      if (bottomRow == t.index) {
        std::swap(top, bottom);
        bottomRow = topRow;
      } else {
        load(t.index, top);
      }
      topRow = t.index;
    }
    if (t.frac == 0 || t.index >= sh - 1) {
      // At most 255 x 1024 + 512: no clamping needed.
      for (int32_t k = 0; k < count; ++k) o[k] = static_cast<uint8_t>((Joined(top, k) + 512) >> 10);
      continue;
    }
    if (bottomRow != t.index + 1) {
      load(t.index + 1, bottom);
      bottomRow = t.index + 1;
    }
    Down(top, bottom, t.frac, count, o);
  }
  arena_free(arena, halves);
  arena_free(arena, across);
  arena_free(arena, rows);
  arena_free(arena, cols);
  arena_free(arena, taps);
  return 0;
}

void ResizeBlockMean(int32_t sw, int32_t sh, int32_t ss, int32_t tw, int32_t th, int32_t ts, const uint8_t* src,
                     uint8_t* dst) {
  const int32_t a = sw / tw;
  const int32_t b = sh / th;
  const uint32_t n = static_cast<uint32_t>(a) * static_cast<uint32_t>(b);
  for (int32_t i = 0; i < th; ++i) {
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ts;
    for (int32_t j = 0; j < tw; ++j) {
      uint64_t sum[3] = {0, 0, 0};
      for (int32_t y = i * b; y < (i + 1) * b; ++y) {
        const uint8_t* r = src + static_cast<ptrdiff_t>(y) * ss + 3 * static_cast<ptrdiff_t>(j) * a;
        for (int32_t x = 0; x < a; ++x)
          for (int c = 0; c < 3; ++c) sum[c] += r[3 * x + c];
      }
      for (int c = 0; c < 3; ++c) o[3 * j + c] = static_cast<uint8_t>(sum[c] / n);
    }
  }
}

// Overlap, in 1/1024 of a source pixel, of source pixel s with the target
// cell [lo, hi) given in the same units.
inline int64_t Overlap(int64_t s, int64_t lo, int64_t hi) {
  const int64_t a = s * 1024 > lo ? s * 1024 : lo;
  const int64_t b = (s + 1) * 1024 < hi ? (s + 1) * 1024 : hi;
  return b > a ? b - a : 0;
}

void ResizeArea(int32_t sw, int32_t sh, int32_t ss, int32_t tw, int32_t th, int32_t ts, const uint8_t* src,
                uint8_t* dst) {
  const int64_t cx = (static_cast<int64_t>(sw) * 1024) / tw;
  const int64_t cy = (static_cast<int64_t>(sh) * 1024) / th;
  const int64_t div = (cx * cy) >> 10;
  for (int32_t i = 0; i < th; ++i) {
    const int64_t ylo = i * cy;
    const int64_t yhi = ylo + cy;
    uint8_t* o = dst + static_cast<ptrdiff_t>(i) * ts;
    for (int32_t j = 0; j < tw; ++j) {
      const int64_t xlo = j * cx;
      const int64_t xhi = xlo + cx;
      int64_t sum[3] = {0, 0, 0};
      for (int64_t y = ylo >> 10; y < sh && y * 1024 < yhi; ++y) {
        const int64_t oy = Overlap(y, ylo, yhi);
        const uint8_t* r = src + y * ss;
        for (int64_t x = xlo >> 10; x < sw && x * 1024 < xhi; ++x) {
          const int64_t w = Overlap(x, xlo, xhi) * oy;
          for (int c = 0; c < 3; ++c) sum[c] += r[3 * x + c] * w;
        }
      }
      for (int c = 0; c < 3; ++c)
        o[3 * j + c] = static_cast<uint8_t>(Clamp255(static_cast<int32_t>((sum[c] >> 10) / div)));
    }
  }
}

}  // namespace

extern "C" void FME_Bgr24ToYuyv(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                int32_t width, int32_t height) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int32_t pairs = width / 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int32_t k = 0; k < pairs; ++k, s += 6, d += 4) {
      int32_t y0 = 0;
      int32_t y1 = 0;
      const Chroma c0 = PixelChroma(s[0], s[1], s[2], &y0);
      const Chroma c1 = PixelChroma(s[3], s[4], s[5], &y1);
      d[0] = static_cast<uint8_t>(y0);
      d[1] = static_cast<uint8_t>((c0.cb + c1.cb + 1) >> 1);
      d[2] = static_cast<uint8_t>(y1);
      d[3] = static_cast<uint8_t>((c0.cr + c1.cr + 1) >> 1);
    }
  }
}

namespace {

// One pair: read whole first, since in place its output covers its input.
inline void YuyvPairToBgr(const uint8_t* s, uint8_t* o) {
  const int32_t y0 = s[0];
  const int32_t cb = s[1] - 128;
  const int32_t y1 = s[2];
  const int32_t cr = s[3] - 128;
  const int32_t ys[2] = {y0, y1};
  for (int p = 0; p < 2; ++p) {
    const int32_t yy = ys[p] * 32768;
    o[3 * p] = static_cast<uint8_t>(Clamp255((yy + 58065 * cb + 16384) >> 15));
    o[3 * p + 1] = static_cast<uint8_t>(Clamp255((yy - 11277 * cb - 23401 * cr + 16384) >> 15));
    o[3 * p + 2] = static_cast<uint8_t>(Clamp255((yy + 45941 * cr + 16384) >> 15));
  }
}

#if defined(__SSE2__)
// Y * 32768 is a whole multiple of the divisor, so each channel is
// Y + ((chroma term + 16384) >> 15), with the sum saturated to a byte.
// Per-pair chroma terms of the eight pairs in one register: (cb, cr) lanes.
inline void ChromaTerms(__m128i uv, __m128i* b, __m128i* g, __m128i* r) {
  const __m128i half = _mm_set1_epi32(16384);
  const __m128i cbcb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, 0xA0), 0xA0);
  const __m128i crcr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(uv, 0xF5), 0xF5);
  *b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cbcb, _mm_set1_epi32((29032 << 16) | 29033)), half), 15);
  *r = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(crcr, _mm_set1_epi32((22970 << 16) | 22971)), half), 15);
  *g = _mm_srai_epi32(
      _mm_add_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(static_cast<int32_t>((0xFFFFu - 23400u) << 16 | (0xFFFFu - 11276u)))),
                    half),
      15);
}

// Four B, G, R, 0 pixels to twelve bytes at the bottom of the register.
inline __m128i Pack3(__m128i v) {
  const __m128i low = _mm_and_si128(v, _mm_set_epi32(0, 0x00FFFFFF, 0, 0x00FFFFFF));
  const __m128i high = _mm_and_si128(_mm_srli_epi64(v, 8), _mm_set_epi32(0xFFFF, 0xFF000000, 0xFFFF, 0xFF000000));
  const __m128i six = _mm_or_si128(low, high);  // six bytes at the bottom of each half
  return _mm_or_si128(_mm_move_epi64(six), _mm_srli_si128(_mm_and_si128(six, _mm_set_epi32(-1, -1, 0, 0)), 2));
}

// Eight pixels' channel bytes (low halves of b, g, r) to 24 bytes at o.
inline void Store8(__m128i b, __m128i g, __m128i r, uint8_t* o) {
  const __m128i bg = _mm_unpacklo_epi8(b, g);
  const __m128i r0 = _mm_unpacklo_epi8(r, _mm_setzero_si128());
  const __m128i lo = Pack3(_mm_unpacklo_epi16(bg, r0));
  const __m128i hi = Pack3(_mm_unpackhi_epi16(bg, r0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o + 16), _mm_srli_si128(hi, 4));
}

// Sixteen pixels (32 bytes in, 48 out); all input is read before any output.
inline void Yuyv16ToBgr(const uint8_t* s, uint8_t* o) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  const __m128i lowByte = _mm_set1_epi16(0xFF);
  const __m128i bias = _mm_set1_epi16(128);
  const __m128i ya = _mm_and_si128(a, lowByte), yc = _mm_and_si128(c, lowByte);
  __m128i ba, ga, ra, bc, gc, rc;
  ChromaTerms(_mm_sub_epi16(_mm_srli_epi16(a, 8), bias), &ba, &ga, &ra);
  ChromaTerms(_mm_sub_epi16(_mm_srli_epi16(c, 8), bias), &bc, &gc, &rc);
  // Eight pairs' terms as 16 bits, then one per pixel.
  const __m128i b = _mm_packs_epi32(ba, bc), g = _mm_packs_epi32(ga, gc), r = _mm_packs_epi32(ra, rc);
  const __m128i B = _mm_packus_epi16(_mm_add_epi16(ya, _mm_unpacklo_epi16(b, b)),
                                     _mm_add_epi16(yc, _mm_unpackhi_epi16(b, b)));
  const __m128i G = _mm_packus_epi16(_mm_add_epi16(ya, _mm_unpacklo_epi16(g, g)),
                                     _mm_add_epi16(yc, _mm_unpackhi_epi16(g, g)));
  const __m128i R = _mm_packus_epi16(_mm_add_epi16(ya, _mm_unpacklo_epi16(r, r)),
                                     _mm_add_epi16(yc, _mm_unpackhi_epi16(r, r)));
  Store8(B, G, R, o);
  Store8(_mm_srli_si128(B, 8), _mm_srli_si128(G, 8), _mm_srli_si128(R, 8), o + 24);
}
#endif

}  // namespace

extern "C" void FME_YuyvToBgr24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                int32_t width, int32_t height) {
  if (!src || !dst || width <= 0 || height <= 0) return;
  const int32_t pairs = width / 2;
#if defined(__SSE2__)
  const int32_t blocks = pairs / 8;
#else
  const int32_t blocks = 0;
#endif
  // Backwards, rows and pairs: in place, each output lies past the input still to be read.
  for (int32_t y = height - 1; y >= 0; --y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int32_t k = pairs - 1; k >= 8 * blocks; --k) YuyvPairToBgr(s + 4 * k, d + 6 * k);
#if defined(__SSE2__)
    for (int32_t k = blocks - 1; k >= 0; --k) Yuyv16ToBgr(s + 32 * k, d + 48 * k);
#endif
  }
}

extern "C" int32_t FME_ResizeBgr24(MemArena* arena, int32_t sw, int32_t sh, int32_t ss, int32_t tw, int32_t th,
                                   int32_t ts, const uint8_t* src, uint8_t* dst) {
  if (!src || !dst || sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return -1;
  if (sw == tw && sh == th) {
    for (int32_t y = 0; y < sh; ++y)
      memcpy(dst + static_cast<ptrdiff_t>(y) * ts, src + static_cast<ptrdiff_t>(y) * ss, 3 * static_cast<size_t>(sw));
    return 0;
  }
  if (tw <= sw && th <= sh) {
    if (sw % tw == 0 && sh % th == 0)
      ResizeBlockMean(sw, sh, ss, tw, th, ts, src, dst);
    else
      ResizeArea(sw, sh, ss, tw, th, ts, src, dst);
    return 0;
  }
  return ResizeBilinear(arena, sw, sh, ss, tw, th, ts, src, dst);
}
