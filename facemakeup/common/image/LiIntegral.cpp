/*
 * Builds summed-area tables and box-filters a mask with them, beside helpers for signed
 * differences, weight tables and interleaved luma. liMaskBoxFilter pads its source with zeros, has
 * liIntegralCompute sum the copy, then reads each window from four table corners, so the cost per
 * sample does not grow with n. A table from liExpTable16 can serve liWeightFilter, which turns
 * keys into weights.
 */
#include "common/LiIntegral.h"

#include <cmath>

extern "C" {

// Entry (r, c) sums the first r rows and c columns, so row 0 and column 0 are zero and window sums
// need no edge tests. The pitch counts entries, not bytes, and must be at least width + 1.
void liIntegralCompute(const void* src, int32_t src_pitch, int32_t type, uint16_t* sums, int32_t* square_sums,
                       int32_t pitch, int32_t width, int32_t height) {
  if (type != 0x10 && type != 0x110) return;
  for (int32_t i = 0; i <= pitch; ++i) {
    sums[i] = 0;
    if (square_sums) square_sums[i] = 0;
  }
  const auto* s = static_cast<const uint8_t*>(src);
  if (type == 0x10 && !square_sums) {
    // The common case without the per-sample tests: the row's running sums,
    // then the row above added (which vectorises); 16-bit wrap as below.
    for (int32_t r = 1; r <= height; ++r) {
      const uint8_t* __restrict row = s + static_cast<intptr_t>(r - 1) * src_pitch;
      uint16_t* __restrict out = sums + static_cast<intptr_t>(r) * pitch;
      const uint16_t* __restrict above = out - pitch;
      out[0] = 0;
      uint16_t run = 0;
      for (int32_t c = 1; c <= width; ++c) {
        run = static_cast<uint16_t>(run + row[c - 1]);
        out[c] = run;
      }
      for (int32_t c = 1; c <= width; ++c) out[c] = static_cast<uint16_t>(out[c] + above[c]);
    }
    return;
  }
  for (int32_t r = 1; r <= height; ++r) {
    const uint8_t* row = s + static_cast<intptr_t>(r - 1) * src_pitch;
    uint16_t* out = sums + static_cast<intptr_t>(r) * pitch;
    const uint16_t* above = out - pitch;
    out[0] = 0;
    uint16_t run = 0;
    uint32_t run_sq = 0;
    int32_t* out_sq = square_sums ? square_sums + static_cast<intptr_t>(r) * pitch : nullptr;
    if (out_sq) out_sq[0] = 0;
    for (int32_t c = 1; c <= width; ++c) {
      const int32_t v = type == 0x110 ? static_cast<int8_t>(row[c - 1]) : row[c - 1];
      run = static_cast<uint16_t>(run + v);
      out[c] = static_cast<uint16_t>(above[c] + run);
      if (out_sq) {
        run_sq += static_cast<uint32_t>(v * v);
        out_sq[c] = static_cast<int32_t>(static_cast<uint32_t>(out_sq[c - pitch]) + run_sq);
      }
    }
  }
}

// The window of output x starts at source x - n/2, so n = 4 spans x - 2 to x + 1. Samples outside
// the source count as zero, which lowers values along the rim. A window larger than the source
// returns LI_OK with dst untouched.
int32_t liMaskBoxFilter(MemArena* arena, const void* src, int32_t src_pitch, int32_t src_type, void* dst,
                        int32_t dst_pitch, int32_t dst_type, int32_t width, int32_t height, int32_t n) {
  if (n <= 0 || n > width || n > height) return LI_OK;
  const int32_t W = width + n, H = height + n;
  const int32_t work_pitch = liAlign4(W);
  const int32_t sum_pitch = liAlign4(W + 1);
  auto* work = static_cast<uint8_t*>(liAlloc(arena, work_pitch * H));
  if (!work) return LI_ERR_MEMORY;
  auto* sums = static_cast<uint16_t*>(liAlloc(arena, sum_pitch * (H + 1) * 2));
  if (!sums) {
    liFree(arena, work);
    return LI_ERR_MEMORY;
  }
  liMemSet(work, 0, work_pitch * H);
  const int32_t bps = (src_type >> 4) & 0xF;
  liCopyRows(work + (n / 2) * work_pitch + n / 2, work_pitch, src, src_pitch, width * bps, height);
  liIntegralCompute(work, work_pitch, src_type & 0xFFF0, sums, nullptr, sum_pitch, W, H);
  if ((dst_type & 0xFFF0) == 0x10) {
    const int32_t dst_bits = 8 * ((dst_type >> 4) & 0xF), src_bits = 8 * bps;
    const int32_t shift = (((dst_type >> 12) & 0xF) - ((src_type >> 12) & 0xF)) + (src_bits - dst_bits);
    int32_t k = -1;
    // For a power of two k becomes log2 of n and the division by n * n a shift by 2k. That route
    // truncates while the other rounds: with shift 0, sum 31 and n = 4 give 1, sum 14 and n = 3
    // give 2.
    if ((n & (n - 1)) == 0)
      for (k = 0; (1 << k) < n; ++k) {
      }
    const uint32_t D = static_cast<uint32_t>(n * n) << shift;
    auto* out = static_cast<uint8_t*>(dst);
    for (int32_t y = 0; y < height; ++y) {
      const uint16_t* top = sums + static_cast<intptr_t>(y) * sum_pitch;
      const uint16_t* bottom = sums + static_cast<intptr_t>(y + n) * sum_pitch;
      uint8_t* o = out + static_cast<intptr_t>(y) * dst_pitch;
      for (int32_t x = 0; x < width; ++x) {
        // The cast undoes wraps in the table: 100 - 65500 - 40 + 40 is -65400, which becomes 136.
        // The true window sum must stay below 65536, as 16 x 16 samples of 255 do with 65280.
        const uint32_t s = static_cast<uint16_t>(bottom[x + n] - bottom[x] - top[x + n] + top[x]);
        o[x] = static_cast<uint8_t>(k >= 0 ? s >> (shift + 2 * k) : (s + D / 2) / D);
      }
    }
  }
  liFree(arena, sums);
  liFree(arena, work);
  return LI_OK;
}

void liRowDiffS8(const uint8_t* a, const uint8_t* b, int8_t* out, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t d = a[i] - b[i];
    out[i] = static_cast<int8_t>(d > 127 ? 127 : d < -128 ? -128 : d);
  }
}

// Entry i is 16 exp(-i / 16) rounded: 16 at 0, 6 at 16 and 0 from 56 on. A failed allocation
// leaves size 0, so liWeightFilter then drops every point.
int32_t liExpTable16(MemArena* arena, LiWeightTable* out) {
  auto* v = static_cast<uint8_t*>(liAlloc(arena, 64));
  out->values = v;
  out->size = v ? 64 : 0;
  if (!v) return LI_ERR_MEMORY;
  for (int i = 0; i < 64; ++i) v[i] = static_cast<uint8_t>(std::floor(16.0 * std::exp(-i / 16.0) + 0.5));
  return LI_OK;
}

void liExpTableRelease(MemArena* arena, LiWeightTable* table) {
  liBufRelease(arena, reinterpret_cast<void**>(&table->values));
  table->size = 0;
}

// Compacts the list in place, which works because kept never passes i. Keys are overwritten by
// weights, so a second pass would take weights for keys. The sum is 0 when nothing survives, so
// test it before dividing by it.
int32_t liWeightFilter(LiPointList* list, int32_t scale, const LiWeightTable* table) {
  int32_t kept = 0, sum = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    // scale has 14 fraction bits and the product is rounded: 8192 (one half) times key 5 gives
    // 49152 >> 14 = 3.
    const int32_t v = (scale * list->keys[i] + 8192) >> 14;
    if (v < 0 || v >= table->size) continue;
    const int32_t w = table->values[v];
    if (w == 0) continue;
    list->points[kept] = list->points[i];
    list->keys[kept] = w;
    ++kept;
    sum += w;
  }
  list->count = kept;
  return sum;
}

// A nonzero load copies the even bytes of each row into plane; zero writes them back and leaves
// the odd bytes alone.
void liSplitYUYVLuma(uint8_t* rows, int32_t pitch, uint8_t* plane, int32_t plane_pitch, int32_t width,
                     int32_t row_count, int32_t load) {
  for (int32_t y = 0; y < row_count; ++y) {
    uint8_t* r = rows + static_cast<intptr_t>(y) * pitch;
    uint8_t* p = plane + static_cast<intptr_t>(y) * plane_pitch;
    int32_t x = 0;
    if (load) {
      for (; x + 8 <= width; x += 8)
        for (int k = 0; k < 8; ++k) p[x + k] = r[2 * (x + k)];
      for (; x < width; ++x) p[x] = r[2 * x];
    } else {
      for (; x + 8 <= width; x += 8)
        for (int k = 0; k < 8; ++k) r[2 * (x + k)] = p[x + k];
      for (; x < width; ++x) r[2 * x] = p[x];
    }
  }
}

}  // extern "C"
