// Grey patches for the eye classifiers: a source rectangle turned upright,
// optionally mirrored, resampled with 16.16 bilinear steps into luma bytes.
#include <algorithm>

#include "facefeatures/EyePair.h"
#include "fitting/BytePermutes.h"

namespace {

enum Turn { kUpright = 1, kQuarter = 2, kThreeQuarter = 3, kHalf = 4 };

// Sample positions stay inside the picture: the neighbour falls back to the
// pixel itself past the rectangle's margin or the picture's edge.
struct Clip {
  int32_t x, y, w, h, width, height;
};

// Weights p1 by f / 65536. f may be 65536 itself, which returns p1 exactly; 10 and 20 with f 32768
// give (327680 + 655360) >> 16 = 15.
inline int32_t Lerp(int32_t p0, int32_t p1, int32_t f) { return ((p1 - p0) * f + p0 * 65536) >> 16; }

// Each horizontal result is cut down to a whole value before the vertical step, so rounding once
// at the end would give other bytes. UprightBlocks::Row repeats the same two stages.
inline int32_t Bilinear(int32_t p00, int32_t p10, int32_t p01, int32_t p11, int32_t fx, int32_t fy) {
  const int32_t top = Lerp(p00, p10, fx);
  const int32_t bottom = Lerp(p01, p11, fx);
  return ((bottom - top) * fy + top * 65536) >> 16;
}

// Readers: the interpolated luma at (px, py) and its neighbours.
struct Luma8 {
  int32_t bytes, index;  // bytes a pixel, byte of the luma
  int32_t Column(int32_t c) const { return c * bytes + index; }
};

// The column functor maps a pixel column to its byte offset, so a layout supplies nothing but that
// map. With c1 equal to c0 and r1 equal to r0 all four samples are the same and the pixel comes
// back unchanged, whatever the fractions; the edge fallback relies on this.
template <typename Column>
int32_t SampleBytes(const unsigned char* r0, const unsigned char* r1, int32_t c0, int32_t c1, int32_t fx, int32_t fy,
                    Column column) {
  return Bilinear(r0[column(c0)], r0[column(c1)], r1[column(c0)], r1[column(c1)], fx, fy);
}

// The weights add up to 65537, so grey input keeps its value: 255 gives 16711935 >> 16 = 255.
int32_t Rgb8(int32_t r, int32_t g, int32_t b) { return std::min(255, (13938 * r + 46869 * g + 4730 * b) >> 16); }
// The weights add up to 1024. The fields arrive widened by shifts alone, so the brightest input is
// 248, 252, 248 and comes out as 250.
int32_t Rgb565(int32_t r, int32_t g, int32_t b) { return std::min(255, (306 * r + 601 * g + 117 * b) >> 10); }

// Layouts of the formats.
enum Layout { kByte, kByteAt, kPair502, kGroupB03, kBgr3, kRgb3, kBgr4, k565RedHigh, k565RedLow };

struct Format {
  Layout layout;
  int32_t bytes;  // kByteAt: bytes a pixel
  int32_t index;  // kByteAt: the luma byte
};

int32_t Sample(const Format& f, const unsigned char* r0, const unsigned char* r1, int32_t c0, int32_t c1, int32_t fx,
               int32_t fy) {
  switch (f.layout) {
    case kByte:
      return SampleBytes(r0, r1, c0, c1, fx, fy, [](int32_t c) { return c; });
    case kByteAt:
      return SampleBytes(r0, r1, c0, c1, fx, fy, [&](int32_t c) { return c * f.bytes + f.index; });
    case kPair502:
      // Columns 0, 1, 2, 3 read bytes 2, 0, 6, 4: the two lumas of each four-byte group lie in
      // reverse order.
      return SampleBytes(r0, r1, c0, c1, fx, fy, [](int32_t c) { return 4 * (c >> 1) + ((c & 1) ? 0 : 2); });
    case kGroupB03:
      // Eight luma bytes are followed by eight that are skipped, so column 7 reads byte 7 and
      // column 8 reads byte 16.
      return SampleBytes(r0, r1, c0, c1, fx, fy, [](int32_t c) { return (c & 7) + 16 * (c >> 3); });
    case kBgr3:
    case kRgb3:
    case kBgr4: {
      const int32_t n = f.layout == kBgr4 ? 4 : 3;
      // Green is byte 1 in all three layouts; red and blue trade bytes 0 and 2, hence 2 - ri.
      const int32_t ri = f.layout == kRgb3 ? 0 : 2, bi = 2 - ri;
      auto channel = [&](int32_t k) { return SampleBytes(r0, r1, c0, c1, fx, fy, [&](int32_t c) { return c * n + k; }); };
      return Rgb8(channel(ri), channel(1), channel(bi));
    }
    case k565RedHigh:
    case k565RedLow: {
      // Puts the low byte first, whatever the machine's own byte order.
      auto word = [](const unsigned char* r, int32_t c) { return static_cast<int32_t>(r[2 * c] | r[2 * c + 1] << 8); };
      const bool high = f.layout == k565RedHigh;
      // Moves a field to the top of a byte: 31 in five bits becomes 248, 63 in six bits becomes
      // 252.
      auto field = [&](int32_t v, int32_t which) {
        const int32_t red = high ? (v >> 11) & 31 : v & 31, green = (v >> 5) & 63, blue = high ? v & 31 : (v >> 11) & 31;
        return which == 0 ? red << 3 : which == 1 ? green << 2 : blue << 3;
      };
      // The fields are taken apart before interpolation, because blending whole words would carry
      // from one field into the next.
      auto channel = [&](int32_t k) {
        return Bilinear(field(word(r0, c0), k), field(word(r0, c1), k), field(word(r1, c0), k), field(word(r1, c1), k),
                        fx, fy);
      };
      return Rgb565(channel(0), channel(1), channel(2));
    }
  }
  return 0;
}

// Fills f only when it returns true. The codes differ in meaning from PatchFormat's, so the two
// tables cannot be merged: 0x101 has red in the high bits here and in the low bits there, and
// 0x204 is blue first here and red first there.
bool RegionFormat(uint32_t code, Format* f) {
  switch (code) {
    case 0x101: *f = {k565RedHigh, 2, 0}; return true;
    case 0x106: *f = {k565RedLow, 2, 0}; return true;
    case 0x204: *f = {kBgr3, 3, 0}; return true;
    case 0x304: *f = {kBgr4, 4, 0}; return true;
    case 0x501: *f = {kByteAt, 2, 0}; return true;
    case 0x502: *f = {kPair502, 2, 0}; return true;
    case 0x503: case 0x504: *f = {kByteAt, 2, 1}; return true;
    case 0x601: case 0x602: case 0x605: case 0x701: case 0x801: case 0x802: case 0x803:
      *f = {kByte, 1, 0}; return true;
    case 0xB03: *f = {kGroupB03, 1, 0}; return true;
    default: return false;
  }
}

// Has no entry for 0x302, which is why patch_to_luma tests for that code before it asks here.
bool PatchFormat(uint32_t code, Format* f) {
  switch (code) {
    case 0x101: *f = {k565RedLow, 2, 0}; return true;
    case 0x105: *f = {k565RedHigh, 2, 0}; return true;
    case 0x201: *f = {kBgr3, 3, 0}; return true;
    case 0x204: *f = {kRgb3, 3, 0}; return true;
    case 0x501: *f = {kByteAt, 2, 0}; return true;
    case 0x503: case 0x504: *f = {kByteAt, 2, 1}; return true;
    case 0x601: case 0x701: case 0x802: *f = {kByte, 1, 0}; return true;
    default: return false;
  }
}

// Folds the orientation codes 1 to 12 into the four turns. 0 marks an unknown code, for which
// region_to_luma leaves dst alone.
int32_t TurnOf(uint32_t orientation) {
  switch (orientation) {
    case 1: case 5: case 12: return kUpright;
    case 2: case 6: case 7: return kQuarter;
    case 3: case 10: case 11: return kThreeQuarter;
    case 4: case 8: case 9: return kHalf;
    default: return 0;
  }
}

#if defined(FCX_BYTE_PERMUTES_BUILT)
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Asked once at start-up. Row must run only when this is true, as its instructions fault on a CPU
// without them.
const bool g_convert_vectors = byte_permutes::Available();

// Lerp in sixteen lanes.
FCX_BYTE_PERMUTES inline __m512i Lerp16(__m512i p0, __m512i p1, __m512i f) {
  return _mm512_srai_epi32(
      _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(p1, p0), f), _mm512_slli_epi32(p0, 16)), 16);
}

// The upright conversion's rows sixteen columns at a time, each block's
// bytes picked from the at most 128 its columns span: the leading blocks up
// to the first that spans more.
struct UprightBlocks {
  // Thirty-two blocks of sixteen cover the 512 columns that ConvertUprightBytes accepts.
  static constexpr int32_t kMax = 32;
  int32_t count = 0;
  // A block's lowest byte offset in the row, and the number of bytes from there through its
  // highest one.
  int32_t from[kMax], span[kMax];
  alignas(64) unsigned char at[kMax][64];  // first's bytes, then second's
  alignas(64) int32_t fractions[kMax][16];
  uint16_t alone[kMax];

  // Works from the column tables, which hold for every row, so one plan serves the whole
  // conversion. Only full blocks count: a dw of 40 gives at most two, and the scalar loop takes
  // columns 32 to 39.
  void Plan(const int32_t* first, const int32_t* second, const int32_t* fraction, const bool* lone, int32_t dw) {
    for (count = 0; count < kMax && 16 * (count + 1) <= dw; ++count) {
      const int32_t l0 = 16 * count;
      int32_t lo = first[l0], hi = first[l0];
      for (int32_t l = l0; l < l0 + 16; ++l)
        lo = std::min({lo, first[l], second[l]}), hi = std::max({hi, first[l], second[l]});
      // Offsets within a block must stay in 0 to 127. At one byte a pixel, a step of 8 pixels
      // spans 122 bytes and fits; a step of 9 spans 137 and ends the plan. Stopping here, rather
      // than skipping the block, keeps the finished columns one run from column 0, as Row's return
      // value implies.
      if (hi - lo >= 128) break;
      from[count] = lo;
      span[count] = hi - lo + 1;
      alone[count] = 0;
      std::fill(at[count], at[count] + 64, 0);
      for (int32_t q = 0; q < 16; ++q) {
        at[count][q] = static_cast<unsigned char>(first[l0 + q] - lo);
        at[count][16 + q] = static_cast<unsigned char>(second[l0 + q] - lo);
        fractions[count][q] = fraction[l0 + q];
        // Bit q stands for column l0 + q, matching the lane order of Row's blend mask.
        alone[count] = static_cast<uint16_t>(alone[count] | (lone[l0 + q] ? 1u : 0u) << q);
      }
    }
  }

  // A row's blocks into out (mirrored or not); the columns done. A column
  // alone, or every column of a row alone, takes its pixel itself.
  FCX_BYTE_PERMUTES int32_t Row(const unsigned char* r0, const unsigned char* below, bool row_alone, int32_t fy,
                                unsigned char* out, int32_t dw, int32_t mirror) const {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m512i weight = _mm512_set1_epi32(fy);
    for (int32_t b = 0; b < count; ++b) {
      const __m512i where = _mm512_load_si512(at[b]);
      // One pick brings both neighbours: result bytes 0 to 15 are the left ones, 16 to 31 the
      // right ones.
      const __m512i upper = byte_permutes::Pick(r0 + from[b], span[b], where);
      const __m512i p00 = _mm512_cvtepu8_epi32(_mm512_castsi512_si128(upper));
      __m512i v = p00;
      if (!row_alone) {
        const __m512i lower = byte_permutes::Pick(below + from[b], span[b], where);
        const __m512i fx = _mm512_load_si512(fractions[b]);
        const __m512i top = Lerp16(p00, _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(upper, 1)), fx);
        const __m512i bottom = Lerp16(_mm512_cvtepu8_epi32(_mm512_castsi512_si128(lower)),
                                      _mm512_cvtepu8_epi32(_mm512_extracti32x4_epi32(lower, 1)), fx);
        // Set bits take p00, the value the scalar loop gets by passing the same pixel four times.
        v = _mm512_mask_blend_epi32(static_cast<__mmask16>(alone[b]), Lerp16(top, bottom, weight), p00);
      }
      const __m128i bytes = _mm512_cvtepi32_epi8(v);
      // Mirrored blocks fill the row from its right end: with dw 40, block 0 lands on bytes 24 to
      // 39 and block 1 on 8 to 23, which leaves bytes 7 down to 0 to the scalar loop.
      if (mirror)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + dw - 16 * (b + 1)), _mm_shuffle_epi8(bytes, reverse));
      else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), bytes);
    }
    return 16 * count;
  }
};
#pragma GCC diagnostic pop
#endif

// Convert's upright turn on a byte layout: a column's neighbours and
// fraction are the same on every row, taken from tables made once.
bool ConvertUprightBytes(const Format& format, CoreImage* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                         const EyeImage* src, int32_t mirror) {
  // Bounds the tables on the stack and equals sixteen times UprightBlocks::kMax. A wider dst is
  // refused before anything is written, and Convert's general loop takes it.
  constexpr int32_t kColumns = 512;
  const int32_t dw = dst->width, dh = dst->height;
  if (dw > kColumns || (format.layout != kByte && format.layout != kByteAt)) return false;
  // The steps are cut down, so the last position stays short of the rectangle's end: 100 columns
  // onto 24 give a step of 273066, and 23 steps reach about 95.8.
  const int32_t su = static_cast<int32_t>((int64_t{w} * 65536) / dw);
  const int32_t sv = static_cast<int32_t>((int64_t{h} * 65536) / dh);
  const int32_t last_x = std::max(0, src->width - 1), last_y = std::max(0, src->height - 1);
  const int32_t bytes = format.layout == kByte ? 1 : format.bytes, index = format.layout == kByte ? 0 : format.index;
  // Per column: the two neighbours' bytes, the fraction, and whether the
  // right neighbour falls back to the pixel itself (the lower one then too).
  int32_t first[kColumns], second[kColumns], fraction[kColumns];
  bool alone[kColumns];
  for (int32_t l = 0; l < dw; ++l) {
    const int64_t X = int64_t{x} * 65536 + int64_t{l} * su;
    const int32_t px = std::clamp(static_cast<int32_t>(X >> 16), 0, last_x);
    // The right neighbour may be column x + w, one past the rectangle, but nothing further, and it
    // must lie in the picture.
    alone[l] = px + 1 > x + w || px + 1 > last_x;
    first[l] = px * bytes + index;
    second[l] = (alone[l] ? px : px + 1) * bytes + index;
    // Taken from the position before clamping, as Convert does.
    fraction[l] = static_cast<int32_t>(X & 0xFFFF);
  }
  const unsigned char* plane = src->planes[0];
  const int32_t pitch = src->pitches[0];
#if defined(FCX_BYTE_PERMUTES_BUILT)
  UprightBlocks blocks;
  if (g_convert_vectors) blocks.Plan(first, second, fraction, alone, dw);
#endif
  for (int32_t k = 0; k < dh; ++k) {
    unsigned char* out = dst->data + static_cast<ptrdiff_t>(k) * dst->step;
    const int64_t Y = int64_t{y} * 65536 + int64_t{k} * sv;
    const int32_t py = std::clamp(static_cast<int32_t>(Y >> 16), 0, last_y);
    const int32_t fy = static_cast<int32_t>(Y & 0xFFFF);
    const bool row_alone = py + 1 > y + h || py + 1 > last_y;
    const unsigned char* r0 = plane + static_cast<ptrdiff_t>(py) * pitch;
    // Keeps the pointer on a row that exists when py is the last one.
    const unsigned char* below = row_alone ? r0 : r0 + pitch;
    int32_t l = 0;
#if defined(FCX_BYTE_PERMUTES_BUILT)
    if (g_convert_vectors) l = blocks.Row(r0, below, row_alone, fy, out, dw, mirror);
#endif
    // Finishes the columns Row left over, or does all of them when there are no vectors.
    for (; l < dw; ++l) {
      // A fallback in either direction drops both neighbours, just as in Convert, so all four
      // samples become the pixel at (px, py).
      const bool both = row_alone || alone[l];
      const unsigned char* r1 = alone[l] ? r0 : below;
      const int32_t c1 = both ? first[l] : second[l];
      const int32_t v = Bilinear(r0[first[l]], r0[c1], r1[first[l]], r1[c1], fraction[l], fy);
      out[mirror ? dw - 1 - l : l] = static_cast<unsigned char>(v);
    }
  }
  return true;
}

// The size of dst divides and the first plane of src is read, so callers must have checked both.
// The rectangle may reach outside the picture, since positions are clamped to its edges.
void Convert(const Format& format, CoreImage* dst, int32_t x, int32_t y, int32_t w, int32_t h, const EyeImage* src,
             int32_t mirror, int32_t turn) {
  if (turn == kUpright && ConvertUprightBytes(format, dst, x, y, w, h, src, mirror)) return;
  const int32_t dw = dst->width, dh = dst->height;
  const bool quarter = turn == kQuarter || turn == kThreeQuarter;
  // On a quarter turn an output row runs along the source's height, so su comes from h and sv from
  // w.
  const int32_t su = static_cast<int32_t>((int64_t{quarter ? h : w} * 65536) / dw);
  const int32_t sv = static_cast<int32_t>((int64_t{quarter ? w : h} * 65536) / dh);
  const int32_t last_x = std::max(0, src->width - 1), last_y = std::max(0, src->height - 1);
  const unsigned char* plane = src->planes[0];
  const int32_t pitch = src->pitches[0];
  for (int32_t k = 0; k < dh; ++k) {
    unsigned char* out = dst->data + static_cast<ptrdiff_t>(k) * dst->step;
    for (int32_t l = 0; l < dw; ++l) {
      int64_t X, Y;
      // Output (0, 0) comes from the top left corner when upright, the bottom left for kQuarter,
      // the top right for kThreeQuarter and the bottom right for kHalf. Reversed axes count down
      // from the far edge: y 10 and h 40 onto a dw of 20 give rows 50, 48 and so on to 12.
      switch (turn) {
        case kUpright: X = int64_t{x} * 65536 + int64_t{l} * su; Y = int64_t{y} * 65536 + int64_t{k} * sv; break;
        case kQuarter: X = int64_t{x} * 65536 + int64_t{k} * sv; Y = int64_t{y + h} * 65536 - int64_t{l} * su; break;
        case kThreeQuarter: X = int64_t{x + w} * 65536 - int64_t{k} * sv; Y = int64_t{y} * 65536 + int64_t{l} * su; break;
        default: X = int64_t{x + w} * 65536 - int64_t{l} * su; Y = int64_t{y + h} * 65536 - int64_t{k} * sv; break;
      }
      int32_t px = static_cast<int32_t>(X >> 16), py = static_cast<int32_t>(Y >> 16);
      const int32_t fx = static_cast<int32_t>(X & 0xFFFF), fy = static_cast<int32_t>(Y & 0xFFFF);
      // A reversed axis starts one past the rectangle, which can be outside the picture, so the
      // clamp has to come before the row pointers are formed.
      px = std::clamp(px, 0, last_x);
      py = std::clamp(py, 0, last_y);
      int32_t px1 = px + 1, py1 = py + 1;
      // The start of a reversed axis, x + w or y + h, has its neighbour beyond the margin and is
      // therefore read unblended.
      if (py1 > y + h || px1 > x + w || px1 > last_x || py1 > last_y) {
        px1 = px;
        py1 = py;
      }
      const unsigned char* r0 = plane + static_cast<ptrdiff_t>(py) * pitch;
      const unsigned char* r1 = plane + static_cast<ptrdiff_t>(py1) * pitch;
      out[mirror ? dw - 1 - l : l] = static_cast<unsigned char>(Sample(format, r0, r1, px, px1, fx, fy));
    }
  }
}

// The positive sizes also keep the step computations from dividing by zero.
bool HasPixels(const CoreImage* dst) { return dst && dst->data && dst->width > 0 && dst->height > 0; }

// The 4-byte samplers: positions relative to the origin, the last two
// columns or rows taken with fraction 1 past the rectangle.
template <int Turn, bool Mirror>
void SampleX32(unsigned char* dst, int32_t dst_step, int32_t dw, int32_t dh, const unsigned char* src, int32_t pitch,
               int32_t w, int32_t h, const int32_t* origin) {
  // Two columns and two rows are the least that give a neighbour pair; for less, dst is left as it
  // was.
  if (dw <= 0 || dh <= 0 || w < 2 || h < 2) return;
  src += static_cast<ptrdiff_t>(origin[1]) * pitch + 4 * static_cast<ptrdiff_t>(origin[0]);
  constexpr bool quarter = Turn == kQuarter || Turn == kThreeQuarter;
  const uint32_t su = static_cast<uint32_t>((uint64_t(quarter ? h : w) * 65536) / static_cast<uint32_t>(dw));
  const uint32_t sv = static_cast<uint32_t>((uint64_t(quarter ? w : h) * 65536) / static_cast<uint32_t>(dh));
  for (int32_t k = 0; k < dh; ++k) {
    unsigned char* out = dst + static_cast<ptrdiff_t>(k) * dst_step;
    for (int32_t l = 0; l < dw; ++l) {
      int64_t X, Y;
      switch (Turn) {
        case kUpright: X = int64_t{l} * su; Y = int64_t{k} * sv; break;
        case kQuarter: X = int64_t{k} * sv; Y = int64_t{h} * 65536 - int64_t{l} * su; break;
        case kThreeQuarter: X = int64_t{w} * 65536 - int64_t{k} * sv; Y = int64_t{l} * su; break;
        default: X = int64_t{w} * 65536 - int64_t{l} * su; Y = int64_t{h} * 65536 - int64_t{k} * sv; break;
      }
      int32_t ix = static_cast<int32_t>(X >> 16), iy = static_cast<int32_t>(Y >> 16);
      int32_t fx = static_cast<int32_t>(X & 0xFFFF), fy = static_cast<int32_t>(Y & 0xFFFF);
      // Unlike Convert, this reads nothing beyond the rectangle. With w 4, an ix of 3 or 4 becomes
      // 2 with a fraction of 65536, which yields column 3 exactly.
      if (ix > w - 2) { ix = w - 2; fx = 65536; }
      if (iy > h - 2) { iy = h - 2; fy = 65536; }
      const unsigned char* r0 = src + static_cast<ptrdiff_t>(iy) * pitch;
      const unsigned char* r1 = r0 + pitch;
      auto channel = [&](int32_t c) {
        return Bilinear(r0[4 * ix + c], r0[4 * ix + 4 + c], r1[4 * ix + c], r1[4 * ix + 4 + c], fx, fy);
      };
      // Blue, green and red are bytes 0, 1 and 2 of a pixel; the fourth is ignored.
      out[Mirror ? dw - 1 - l : l] = static_cast<unsigned char>(Rgb8(channel(2), channel(1), channel(0)));
    }
  }
}

}  // namespace

// Ordered by turn, plain before mirrored, as patch_to_luma's index expects: orientation 3 mirrored
// is 2 * 2 + 1 = entry 5. The instances do not know the picture's size, so whoever calls one must
// make sure the rectangle lies inside.
extern "C" const EyeSamplerX32 patch_to_luma_x32[8] = {
    SampleX32<kUpright, false>,      SampleX32<kUpright, true>, SampleX32<kQuarter, false>, SampleX32<kQuarter, true>,
    SampleX32<kThreeQuarter, false>, SampleX32<kThreeQuarter, true>, SampleX32<kHalf, false>, SampleX32<kHalf, true>};

// Only an unusable dst is an error. A missing source, an unknown format or an unknown orientation
// also returns EYE_OK but leaves dst unwritten, so the result code does not tell whether there is
// a patch.
extern "C" int32_t region_to_luma(CoreImage* dst, int32_t x, int32_t y, int32_t w, int32_t h, const EyeImage* src,
                                  int32_t mirror, uint32_t orientation) {
  if (!HasPixels(dst)) return EYE_BAD_ARGUMENT;
  Format format;
  const int32_t turn = TurnOf(orientation);
  if (!src || !src->planes[0] || !RegionFormat(src->format, &format) || !turn) return EYE_OK;
  Convert(format, dst, x, y, w, h, src, mirror, turn);
  return EYE_OK;
}

extern "C" int32_t patch_to_luma(const EyeImage* src, CoreImage* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                                 int32_t mirror, uint32_t orientation) {
  if (!src) return EYE_BAD_ARGUMENT;
  Format format;
  // For 0x302 the Format stays unset; its branch below returns before Convert could read it.
  if (src->format != 0x302 && !PatchFormat(src->format, &format)) return EYE_BAD_FORMAT;
  if (!HasPixels(dst)) return EYE_BAD_ARGUMENT;
  // Orientation is used as a Turn value directly, without TurnOf. The range check also keeps the
  // sampler index within 0 to 7; other values leave dst unwritten and still return EYE_OK.
  if (orientation < 1 || orientation > 4 || !src->planes[0]) return EYE_OK;
  if (src->format == 0x302) {
    // The samplers keep inside the rectangle; the rectangle must be inside
    // the picture.
    const int32_t origin[2] = {x, y};
    if (x < 0 || y < 0 || x + w > src->width || y + h > src->height) return EYE_BAD_ARGUMENT;
    patch_to_luma_x32[2 * (orientation - 1) + (mirror ? 1 : 0)](dst->data, dst->step, dst->width, dst->height,
                                                               src->planes[0], src->pitches[0], w, h, origin);
    return EYE_OK;
  }
  Convert(format, dst, x, y, w, h, src, mirror, static_cast<int32_t>(orientation));
  return EYE_OK;
}
