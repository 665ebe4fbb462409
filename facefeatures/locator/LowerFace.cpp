// The locator's second pass on the resampled colour crop: the chin from
// inward-facing colour edges below the mouth, the contour points from edges
// that face the lower face's centre, chosen among several by how well a
// curve from each to the chin follows the picture's edges.
#include "locator/LowerFace.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstring>

#include "fitting/BytePermutes.h"

#include "facefeatures/CoreFilter.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
int32_t ClampByte(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Rows are padded to a multiple of 4 bytes, the same rule SecondPass applies when it allocates the
// crop; extract_channels finds its rows by it, so the two must change together. A width of 150
// gives 452 bytes for the 24-bit types and 300 for the others.
int32_t CropStride(int32_t width, int32_t type) {
  return (type == 1 || type == 5) ? (3 * width + 3) & ~3 : (2 * width + 3) & ~3;
}

// Component c of pixel x of a row, raw: the bytes of 24-bit types, the
// low/green/high fields of 5-6-5 words, luma and the pair's two colour bytes
// of the packed types.
template <int32_t kType>
inline int32_t Component(const unsigned char* row, int32_t x, int32_t c) {
  // Types 1 and 5, like 2 and 6, differ only in what their fields mean, not in where they lie, so
  // one reader serves both of a pair.
  if constexpr (kType == 1 || kType == 5) {
    return row[3 * x + c];
  } else if constexpr (kType == 2 || kType == 6) {
    const int32_t word = row[2 * x] | row[2 * x + 1] << 8;
    return c == 0 ? word & 31 : c == 1 ? (word >> 5) & 63 : word >> 11;
  } else {
    const unsigned char* pair = row + 4 * (x >> 1);
    // Both pixels of a pair share the colour bytes, so c = 1 and c = 2 give the same values for x
    // = 4 and x = 5; only the luma depends on the parity of x.
    if (c == 0) return kType == 3 ? pair[(x & 1) ? 0 : 2] : pair[(x & 1) ? 2 : 0];
    return pair[c == 1 ? 1 : 3];
  }
}

// The same read with the type known only at run time. Any type not listed is read as type 4, so
// the range check has to come first, as in extract_channels.
int32_t Component(const unsigned char* row, int32_t x, int32_t type, int32_t c) {
  switch (type) {
    case 1:
    case 5:
      return Component<1>(row, x, c);
    case 2:
    case 6:
      return Component<2>(row, x, c);
    case 3:
      return Component<3>(row, x, c);
    default:
      return Component<4>(row, x, c);
  }
}

// The four neighbours of one sample: columns x0 and x1, rows y0 and y1, with fx and fy the 16-bit
// fractions of the way from the first to the second.
struct Sample {
  int32_t x0, x1, y0, y1, fx, fy;
};

// Weighted mean with f out of 65536, rounded down: a = 10, b = 20, f = 32768 gives 983040 >> 16 =
// 15. With bytes as input the sum stays below 2^24, and the result never leaves the range between
// a and b.
inline int32_t Lerp(int32_t a, int32_t b, int32_t f) { return ((b - a) * f + a * 65536) >> 16; }

// Across both rows first, then down. Each Lerp rounds down, so another order could change the last
// bit; the table loop and the vector path of ResizeRows keep this order so that all give the same
// bytes.
template <int32_t kType>
inline int32_t Bilinear(const unsigned char* r0, const unsigned char* r1, const Sample& s, int32_t c) {
  const int32_t top = Lerp(Component<kType>(r0, s.x0, c), Component<kType>(r0, s.x1, c), s.fx);
  const int32_t bottom = Lerp(Component<kType>(r1, s.x0, c), Component<kType>(r1, s.x1, c), s.fx);
  return Lerp(top, bottom, s.fy) & 255;
}

// Destination pixel (j, i) samples the crop at (j, i) * step (16.16); a
// sample whose right or lower neighbour would leave the crop takes the
// crop's last pixel.
inline Sample SampleAt(int32_t j, int32_t i, int32_t step, int32_t cw, int32_t ch) {
  // The products are taken in 64 bits because a far column times a 16.16 step can pass 2^31. With
  // step 98304 (1.5), j = 3 gives 294912: column 4 and fraction 32768.
  const int64_t u = static_cast<int64_t>(j) * step, v = static_cast<int64_t>(i) * step;
  Sample s{static_cast<int32_t>(u >> 16), 0, static_cast<int32_t>(v >> 16), 0, static_cast<int32_t>(u & 0xFFFF),
           static_cast<int32_t>(v & 0xFFFF)};
  if (s.x0 + 1 > cw || s.y0 + 1 > ch) s = {cw - 1, cw - 1, ch - 1, ch - 1, 0, 0};
  s.x0 = s.x0 < 0 ? 0 : s.x0;
  s.y0 = s.y0 < 0 ? 0 : s.y0;
  // cw and ch are right - left and bottom - top, so index cw is the picture's column right and may
  // still be read. After the fallback above x1 becomes cw as well, but with a fraction of 0 it
  // carries no weight.
  s.x1 = s.x0 + 1 > cw ? s.x0 : s.x0 + 1;
  s.y1 = s.y0 + 1 > ch ? s.y0 : s.y0 + 1;
  return s;
}

// The packed types' rows 32 columns (64 output bytes) a block: each output
// byte's two neighbour bytes in a row as indices into the 128 bytes from the
// block's first, and its fraction. Where AVX-512 has byte permutes (x86-64).
struct PackedBlocks {
  int32_t count;  // leading blocks wholly inside the crop, within 128 bytes
  // Per block, the smallest byte offset its columns need and the number of bytes from there to the
  // largest; the indices in near and far count from that smallest offset.
  int32_t from[32], span[32];
  // The 64-byte alignment of the three tables is required by the aligned loads in PackedRowBlocks.
  // 32 blocks of 32 columns match the 1024 columns that ResizeRows caches.
  alignas(64) unsigned char near[32][64];
  alignas(64) unsigned char far[32][64];
  alignas(64) int32_t fraction[32][64];
};

#if defined(FCX_BYTE_PERMUTES_BUILT)
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Chosen at start-up from what the processor offers and changed by resize_crop_vectors; ResizeRows
// reads it once a call, before its first row.
bool g_resize_vectors = byte_permutes::Available();

// Lerp in sixteen 32-bit lanes: the same int32 arithmetic.
FCX_BYTE_PERMUTES inline __m512i Lerp16(__m512i a, __m512i b, __m512i f) {
  return _mm512_srai_epi32(_mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(b, a), f), _mm512_slli_epi32(a, 16)), 16);
}

// The blocks of one row inside the crop, rows r0 and r1 of the crop.
FCX_BYTE_PERMUTES void PackedRowBlocks(const PackedBlocks& blocks, const unsigned char* r0, const unsigned char* r1,
                                       int32_t fy, unsigned char* out) {
  // The vertical fraction is one value for the whole row, while the horizontal ones differ by byte
  // and come from the block's table.
  const __m512i weight = _mm512_set1_epi32(fy);
  for (int32_t k = 0; k < blocks.count; ++k) {
    const int32_t span = blocks.span[k];
    const unsigned char* a = r0 + blocks.from[k];
    const unsigned char* b = r1 + blocks.from[k];
    const __m512i near = _mm512_load_si512(blocks.near[k]), far = _mm512_load_si512(blocks.far[k]);
    alignas(64) unsigned char bytes[4][64];
    // Four picks gather the corners of all 64 output bytes: left and right neighbours in the upper
    // row, then the same in the lower row. Luma and colour need no separate handling, since the
    // tables already hold each byte's own offsets.
    _mm512_store_si512(bytes[0], byte_permutes::Pick(a, span, near));
    _mm512_store_si512(bytes[1], byte_permutes::Pick(a, span, far));
    _mm512_store_si512(bytes[2], byte_permutes::Pick(b, span, near));
    _mm512_store_si512(bytes[3], byte_permutes::Pick(b, span, far));
    // Sixteen bytes at a time, because the interpolation needs 32-bit lanes and a 512-bit register
    // holds sixteen of them.
    for (int32_t q = 0; q < 4; ++q) {
      __m512i lanes[4];
      for (int32_t n = 0; n < 4; ++n)
        lanes[n] = _mm512_cvtepu8_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes[n] + 16 * q)));
      const __m512i f = _mm512_load_si512(blocks.fraction[k] + 16 * q);
      const __m512i value = Lerp16(Lerp16(lanes[0], lanes[1], f), Lerp16(lanes[2], lanes[3], f), weight);
      // Narrowing keeps the low byte of each lane, which matches the & 255 of the scalar code.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * k + 16 * q), _mm512_cvtepi32_epi8(value));
    }
  }
}
#pragma GCC diagnostic pop
#else
bool g_resize_vectors = false;
#endif

// The leading blocks of a packed row wholly inside the crop: from the
// columns' neighbour offsets (luma and colour, two a column) and fractions.
void BuildPackedBlocks(PackedBlocks* blocks, int32_t type, int32_t dw, int32_t cw, const int32_t* column_at,
                       const int32_t* column_fraction, const int32_t (*luma)[2], const int32_t (*colour)[2]) {
  blocks->count = 0;
  // Blocks are accepted from the left and the first that fails ends the build, so count always
  // describes an unbroken run; ResizeRows continues with single pairs at column 32 * count.
  for (int32_t k = 0; k < 32 && 32 * k + 32 <= dw; ++k) {
    int32_t offsets[64][2], fractions[64];
    for (int32_t j = 32 * k; j < 32 * k + 32; j += 2) {
      if (column_at[j] + 1 > cw || column_at[j + 1] + 1 > cw) return;
      // Two columns make four output bytes, so column j starts at byte 2 * (j - 32 * k). Type 3
      // stores the pair's first luma in byte 2 and its second in byte 0, type 4 the reverse; the
      // colour bytes are 1 and 3 in both.
      const int32_t at = 2 * (j - 32 * k);
      const int32_t first_luma = at + (type == 3 ? 2 : 0), second_luma = at + (type == 3 ? 0 : 2);
      std::memcpy(offsets[first_luma], luma[j], sizeof offsets[0]);
      std::memcpy(offsets[second_luma], luma[j + 1], sizeof offsets[0]);
      std::memcpy(offsets[at + 1], colour[j], sizeof offsets[0]);
      std::memcpy(offsets[at + 3], colour[j + 1], sizeof offsets[0]);
      // Each colour byte takes the fraction of the column whose slot it fills: byte 1 goes with
      // column j, byte 3 with j + 1.
      fractions[first_luma] = fractions[at + 1] = column_fraction[j];
      fractions[second_luma] = fractions[at + 3] = column_fraction[j + 1];
    }
    int32_t lo = offsets[0][0], hi = offsets[0][0];
    for (const auto& pair : offsets) {
      lo = std::min({lo, pair[0], pair[1]});
      hi = std::max({hi, pair[0], pair[1]});
    }
    // An index reaches only 128 bytes. At a step of 2.0 the first block uses source columns 0 to
    // 63, offsets 0 to 127, and just fits; at 2.25 its last column starts at 69, offset 136 or
    // more, so no block is built and the scalar loop does the row.
    if (hi - lo >= 128) return;
    blocks->from[k] = lo;
    blocks->span[k] = hi - lo + 1;
    for (int32_t b = 0; b < 64; ++b) {
      blocks->near[k][b] = static_cast<unsigned char>(offsets[b][0] - lo);
      blocks->far[k][b] = static_cast<unsigned char>(offsets[b][1] - lo);
      blocks->fraction[k][b] = fractions[b];
    }
    blocks->count = k + 1;
  }
}

// Resamples the crop to dw x dh with one 16.16 step for both axes. A packed row is made in up to
// three stretches that hand the column j on: vector blocks, then pairs from the offset tables,
// then pairs at the crop's edge through SampleAt's rule. The arithmetic is the same in each, so
// the borders between them don't show. Packed rows are written in whole pairs, so dw has to be
// even, as SecondPass makes it.
template <int32_t kType>
void ResizeRows(const unsigned char* origin, int32_t src_stride, unsigned char* dst, int32_t dw, int32_t dst_stride,
                int32_t dh, int32_t cw, int32_t ch, int32_t step) {
  // Column positions are the same on every row; SampleAt's answer from them.
  constexpr int32_t kColumns = 1024;
  int32_t column_at[kColumns], column_fraction[kColumns];
  // Wider outputs leave the tables unfilled and ask SampleAt for each pixel, so every use of the
  // tables has to test this first.
  const bool cached = dw <= kColumns;
  // The packed types: the bytes of each column's two neighbours in a row,
  // its luma's and the colour its slot takes (U on even columns, V on odd).
  constexpr bool kPacked = kType == 3 || kType == 4;
  int32_t luma[kPacked ? kColumns : 1][2], colour[kPacked ? kColumns : 1][2];
  for (int32_t j = 0; cached && j < dw; ++j) {
    const int64_t u = static_cast<int64_t>(j) * step;
    column_at[j] = static_cast<int32_t>(u >> 16);
    column_fraction[j] = static_cast<int32_t>(u & 0xFFFF);
    if constexpr (kPacked) {
      for (int32_t n = 0; n < 2; ++n) {
        const int32_t x = column_at[j] + n;
        luma[j][n] = 4 * (x >> 1) + (kType == 3 ? ((x & 1) ? 0 : 2) : ((x & 1) ? 2 : 0));
        // The colour byte follows the output column's parity, not the source column's. With step
        // 1.5 and j = 2 the neighbours are columns 3 and 4, in pairs 1 and 2: luma offsets 6 and 8
        // for type 4, but colour offsets 5 and 9, both from byte 1 of their pairs.
        colour[j][n] = 4 * (x >> 1) + (j % 2 ? 3 : 1);
      }
    }
  }
  PackedBlocks blocks;
  // Only blocks below count are ever read, so the large tables may stay unset.
  blocks.count = 0;
  if constexpr (kPacked) {
    if (cached && g_resize_vectors) BuildPackedBlocks(&blocks, kType, dw, cw, column_at, column_fraction, luma, colour);
  }
  for (int32_t i = 0; i < dh; ++i) {
    unsigned char* row = dst + static_cast<ptrdiff_t>(i) * dst_stride;
    const int64_t v = static_cast<int64_t>(i) * step;
    const int32_t sy = static_cast<int32_t>(v >> 16), fy = static_cast<int32_t>(v & 0xFFFF);
    // Gives what SampleAt would, from the cached columns. Past the right or lower edge the
    // fractions are 0, so only the crop's last pixel counts, even though its neighbours are read.
    auto at = [&](int32_t j) {
      if (!cached) return SampleAt(j, i, step, cw, ch);
      const int32_t sx = column_at[j];
      if (sx + 1 > cw || sy + 1 > ch) return Sample{cw - 1, cw, ch - 1, ch, 0, 0};
      return Sample{sx, sx + 1, sy, sy + 1, column_fraction[j], fy};
    };
    if constexpr (kPacked) {
      int32_t j = 0;
      // Inside the crop: the neighbours' bytes from the tables.
      if (cached && sy + 1 <= ch) {
        const unsigned char* r0 = origin + static_cast<ptrdiff_t>(sy) * src_stride;
        const unsigned char* r1 = r0 + src_stride;
        // Bilinear on byte offsets: one horizontal fraction serves both rows, then fy blends them.
        auto sample = [&](const int32_t* at, int32_t fx) {
          return static_cast<unsigned char>(Lerp(Lerp(r0[at[0]], r0[at[1]], fx), Lerp(r1[at[0]], r1[at[1]], fx), fy) & 255);
        };
#if defined(FCX_BYTE_PERMUTES_BUILT)
        if (blocks.count > 0) {
          PackedRowBlocks(blocks, r0, r1, fy, row);
          j = 32 * blocks.count;
        }
#endif
        // Stops at the first pair with a column at the right edge; the loop below finishes the row
        // from there.
        for (; j + 1 < dw && column_at[j] + 1 <= cw && column_at[j + 1] + 1 <= cw; j += 2) {
          unsigned char* pair = row + 2 * j;
          pair[kType == 3 ? 2 : 0] = sample(luma[j], column_fraction[j]);
          pair[kType == 3 ? 0 : 2] = sample(luma[j + 1], column_fraction[j + 1]);
          pair[1] = sample(colour[j], column_fraction[j]);
          pair[3] = sample(colour[j + 1], column_fraction[j + 1]);
        }
      }
      // Also does whole rows at the lower edge and every row when the columns are not cached,
      // since j is then still 0.
      for (; j + 1 < dw; j += 2) {
        const Sample a = at(j), b = at(j + 1);
        const unsigned char* a0 = origin + static_cast<ptrdiff_t>(a.y0) * src_stride;
        const unsigned char* a1 = origin + static_cast<ptrdiff_t>(a.y1) * src_stride;
        const unsigned char* b0 = origin + static_cast<ptrdiff_t>(b.y0) * src_stride;
        const unsigned char* b1 = origin + static_cast<ptrdiff_t>(b.y1) * src_stride;
        unsigned char* pair = row + 2 * j;
        pair[kType == 3 ? 2 : 0] = static_cast<unsigned char>(Bilinear<kType>(a0, a1, a, 0));
        pair[kType == 3 ? 0 : 2] = static_cast<unsigned char>(Bilinear<kType>(b0, b1, b, 0));
        // The pair's first colour byte is sampled at its even column and the second at its odd
        // one, the same choice as in the colour table.
        pair[1] = static_cast<unsigned char>(Bilinear<kType>(a0, a1, a, 1));
        pair[3] = static_cast<unsigned char>(Bilinear<kType>(b0, b1, b, 2));
      }
    } else {
      for (int32_t j = 0; j < dw; ++j) {
        const Sample s = at(j);
        const unsigned char* r0 = origin + static_cast<ptrdiff_t>(s.y0) * src_stride;
        const unsigned char* r1 = origin + static_cast<ptrdiff_t>(s.y1) * src_stride;
        if constexpr (kType == 1 || kType == 5) {
          for (int32_t c = 0; c < 3; ++c) row[3 * j + c] = static_cast<unsigned char>(Bilinear<kType>(r0, r1, s, c));
        } else {
          // The three fields are interpolated apart and then packed again, low byte first;
          // blending whole 16-bit words would carry from one field into the next.
          const int32_t low = Bilinear<kType>(r0, r1, s, 0) & 31;
          const int32_t green = Bilinear<kType>(r0, r1, s, 1) & 63;
          const int32_t high = Bilinear<kType>(r0, r1, s, 2) & 31;
          const int32_t word = low | green << 5 | high << 11;
          row[2 * j] = static_cast<unsigned char>(word & 255);
          row[2 * j + 1] = static_cast<unsigned char>(word >> 8);
        }
      }
    }
  }
}

// The three extraction channels of pixel x of a row.
void Channels(const unsigned char* row, int32_t x, int32_t type, unsigned char out[3]) {
  if (type == 1 || type == 5) {
    const int32_t b0 = row[3 * x], b1 = row[3 * x + 1], b2 = row[3 * x + 2];
    // The weights add up to 1024, so equal bytes keep their value and both differences are then
    // 128. Bytes 0, 0, 255 give y = 76 and a second channel of 128 + 128 = 256, which is why the
    // results are clamped.
    const int32_t y = (117 * b0 + 601 * b1 + 306 * b2 + 512) >> 10;
    out[0] = static_cast<unsigned char>(ClampByte(y));
    out[1] = static_cast<unsigned char>(ClampByte(128 + ((730 * (b2 - y) + 512) >> 10)));
    out[2] = static_cast<unsigned char>(ClampByte(128 + ((578 * (b0 - y) + 512) >> 10)));
  } else if (type == 2 || type == 6) {
    const int32_t word = row[2 * x] | row[2 * x + 1] << 8;
    const int32_t high5 = word >> 11, green6 = (word >> 5) & 63, low5 = word & 31;
    // The 24-bit weights with each field's scaling folded in: 2448 = 306 * 8, 2404 = 601 * 4, 936
    // = 117 * 8. Full fields therefore give 250, not 255, and differences of 127.
    const int32_t y = (2448 * high5 + 2404 * green6 + 936 * low5 + 512) >> 10;
    out[0] = static_cast<unsigned char>(ClampByte(y));
    out[1] = static_cast<unsigned char>(ClampByte(128 + ((5840 * high5 - 730 * y + 512) >> 10)));
    out[2] = static_cast<unsigned char>(ClampByte(128 + ((4624 * low5 - 578 * y + 512) >> 10)));
  } else {
    for (int32_t c = 0; c < 3; ++c) out[c] = static_cast<unsigned char>(Component(row, x, type, c));
  }
}

// An array from the pool, or null for an empty or too large count. The limit of 2^26 items keeps
// the byte size within int32: at 8 bytes each they are 2^29 bytes. Nothing is freed singly; the
// pool's reset or release takes the arrays back.
template <typename T>
T* PoolArray(CorePool* pool, int64_t count) {
  if (count <= 0 || count > (1 << 26)) return nullptr;
  return static_cast<T*>(core_pool_alloc(static_cast<int32_t>(count * static_cast<int64_t>(sizeof(T))), pool));
}

// Luma and colour-difference planes of a three-channel image.
bool Planes(const CoreImage* image, CorePool* pool, int16_t** luma, int16_t** colour) {
  // Both planes are packed without row padding, unlike the image, whose rows are step bytes apart.
  // The colour plane holds channel 1 minus channel 2, from -255 to 255, hence 16-bit items.
  const int64_t count = static_cast<int64_t>(image->width) * image->height;
  *luma = PoolArray<int16_t>(pool, count);
  *colour = PoolArray<int16_t>(pool, count);
  if (!*luma || !*colour) return false;
  for (int32_t y = 0; y < image->height; ++y) {
    const unsigned char* row = image->data + static_cast<ptrdiff_t>(y) * image->step;
    for (int32_t x = 0; x < image->width; ++x) {
      (*luma)[static_cast<ptrdiff_t>(y) * image->width + x] = row[3 * x];
      (*colour)[static_cast<ptrdiff_t>(y) * image->width + x] = static_cast<int16_t>(row[3 * x + 1] - row[3 * x + 2]);
    }
  }
  return true;
}

// The contour-mode response: luma and colour edges, the colour scaled to
// the luma's range.
void ContourResponse(const int32_t* luma, int32_t dl, const int32_t* colour, int32_t dc, int32_t* out,
                     int64_t count) {
  // dl and dc are the largest responses of the two planes. Here the divisor is kept from being 0
  // when the colour plane has no edge.
  if (dc < 2) dc = 1;
  for (int64_t i = 0; i < count; ++i) {
    if (luma[i] == 0 && colour[i] == 0) {
      out[i] = 0;
    } else if (dl == 0) {
      // Without any luma edge, scaling by dl would wipe out the colour edges too, so they are
      // taken as they are.
      out[i] = colour[i];
    } else {
      // The strongest colour edge is brought level with the strongest luma edge and the larger of
      // the two wins. With dl = 40 and dc = 10, colour 5 becomes 20 and beats a luma of 12.
      const int32_t scaled = static_cast<int32_t>(static_cast<int64_t>(dl) * colour[i] / dc);
      out[i] = luma[i] > scaled ? luma[i] : scaled;
    }
  }
}

// The curve test's score of one candidate: how much of the picture's
// strongest channel gradient lies across a curve from the chin (X, Y) to
// the candidate, over the better of a square and a cubic curve.
int32_t CurveScore(const CoreImage* image, int32_t X, int32_t Y, int32_t cx, int32_t cy, fcx_point* curve) {
  const int32_t dx = cx - X, dy = cy - Y, adx = abs(dx), n = adx + 1;
  // Fewer than three points have no inner point to test; this also keeps the denominator below
  // from being 0.
  if (n < 3) return 0;
  const int32_t sign = dx < 0 ? -1 : 1;
  double best = 0.0;
  for (int32_t power = 2; power <= 3; ++power) {
    // The curve is flat at the chin and steepens towards the candidate. From (20, 30) to (10, 10)
    // the square curve is at y = 25 halfway, a quarter of the height rather than half.
    const double denominator = pow(static_cast<double>(adx), power);
    for (int32_t x = 0; x < n; ++x)
      curve[x] = {X + sign * x, Y + static_cast<int32_t>(dy * pow(static_cast<double>(x), power) / denominator)};
    double score = 0.0;
    for (int32_t i = 1; i < n - 1; ++i) {
      // The direction comes from the two neighbouring points. Their x differs by 2 or -2, so the
      // length divided by below is never 0.
      const int32_t tx = curve[i + 1].x - curve[i - 1].x, ty = curve[i + 1].y - curve[i - 1].y;
      // Kept one pixel inside the image because the gradient reads the neighbours on all four
      // sides. An image under 3 pixels either way has no such pixel, and the loop ends before it
      // reads one.
      const int32_t px = Clamp(curve[i].x, 1, image->width - 2), py = Clamp(curve[i].y, 1, image->height - 2);
      if (image->width < 3 || image->height < 3) break;
      const unsigned char* row = image->data + static_cast<ptrdiff_t>(py) * image->step;
      int32_t gx = 0, gy = 0, g2 = -1;
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t ex = row[3 * (px + 1) + c] - row[3 * (px - 1) + c];
        const int32_t ey = row[image->step + 3 * px + c] - row[-image->step + 3 * px + c];
        if (ex * ex + ey * ey > g2) g2 = ex * ex + ey * ey, gx = ex, gy = ey;
      }
      if (g2 <= 0) continue;
      const double s = fabs(static_cast<double>(gx * -ty + gy * tx)) / sqrt(static_cast<double>(tx * tx + ty * ty));
      // s is the part of the gradient across the curve, and it counts only when the gradient is
      // within about 18 degrees of the normal. For a level curve, gradient (3, 20) has the ratio
      // 0.99 and adds 20; (10, 20) has 0.89 and adds nothing.
      if (s / sqrt(static_cast<double>(g2)) > 0.95) score += s;
    }
    if (score > best) best = score;
  }
  return static_cast<int32_t>(best);
}

// Chooses among two or more contour candidates (crop columns on row yr).
int32_t ChooseByCurves(MemArena* arena, const unsigned char* data, int32_t W, int32_t H, int32_t type,
                       const fcx_point& chin, int32_t yr, int32_t side, const int32_t* columns, int32_t count,
                       CorePool* pool) {
  // contour_candidates lists the columns from the mouth outwards, so the last is the outermost and
  // the box from it to the chin holds them all, with a margin of 9.
  const int32_t last = columns[count - 1];
  CoreBox box{};
  box.top = Clamp(yr - 9, 0, H - 1);
  box.bottom = Clamp(chin.y + 9, 0, H - 1);
  box.left = Clamp(side == 0 ? last - 9 : chin.x - 9, 0, W - 1);
  box.right = Clamp(side == 0 ? chin.x + 9 : last + 9, 0, W - 1);
  // Here and at each failure below, the answer is the candidate nearest the mouth, so the caller
  // always gets a usable column.
  if (box.bottom - box.top < 2 || box.right - box.left < 2) return columns[0];
  CoreImage* region = extract_channels(data, W, H, type, box, pool);
  if (!region) return columns[0];
  const int32_t rows = region->height;
  // Tall regions are reduced to 50 rows and small ones stay as they are: 80 rows by 120 columns
  // give f = 0.625 and 50 by 75. This bounds the cost and lets the 9 x 9 average cover a similar
  // part of the face.
  const double f = rows > 50 ? 50.0 / rows : 1.0;
  const int32_t rw = static_cast<int32_t>(region->width * f), rh = static_cast<int32_t>(rows * f);
  CoreImage* resized = rw > 0 && rh > 0 ? core_image_create(rw, rh, CORE_IMAGE_8U, 3, pool) : nullptr;
  CoreImage* smooth = resized ? core_image_create(rw, rh, CORE_IMAGE_8U, 3, pool) : nullptr;
  // Two entries to spare: the chin's column is rounded and, unlike the candidates', not clamped to
  // rw - 1, so a curve can have more than rw points.
  fcx_point* curve = PoolArray<fcx_point>(pool, static_cast<int64_t>(rw) + 2);
  if (!smooth || !curve) return columns[0];
  core_resize(arena, region, resized, 0);
  core_smooth(arena, resized, smooth, CORE_BOX_AVERAGE, 9, 9);
  const int32_t X = static_cast<int32_t>((chin.x - box.left) * f + 0.5);
  const int32_t Y = static_cast<int32_t>((chin.y - box.top) * f + 0.5);
  const int32_t cy = static_cast<int32_t>((yr - box.top) * f + 0.5);
  // A small preference for the first three candidates, those nearest the mouth.
  static const double kWeights[3] = {1.06, 1.04, 1.02};
  double best = -1.0;
  int32_t chosen = columns[0];
  for (int32_t i = 0; i < count; ++i) {
    const int32_t cx = Clamp(static_cast<int32_t>((columns[i] - box.left) * f + 0.5), 0, rw - 1);
    const int32_t n = abs(cx - X) + 1;
    const int32_t score = CurveScore(smooth, X, Y, cx, cy, curve);
    // The score is divided by the number of inner points so that a long curve doesn't win by
    // length alone. The division drops the fraction: 250 over 20 points is 12, or 12.72 with the
    // first weight. A tie keeps the earlier candidate.
    const double value = n > 2 ? static_cast<double>(score / (n - 2)) * (i < 3 ? kWeights[i] : 1.0) : 0.0;
    if (value > best) best = value, chosen = columns[i];
  }
  return chosen;
}

}  // namespace

// Turns the vector path on or off and returns the state now in force. Asking for it where the
// processor or the build lacks it leaves it off and gives 0.
extern "C" int resize_crop_vectors(int wanted) {
#if defined(FCX_BYTE_PERMUTES_BUILT)
  g_resize_vectors = wanted && byte_permutes::Available();
#endif
  return g_resize_vectors ? 1 : 0;
}

// Resamples columns left to right and rows top to bottom of src into dst; step is source pixels
// per output pixel in 16.16. Row bottom and column right are read as neighbours, so both must
// exist in the picture. Returns 2 for a type outside 1 to 6, else 0.
extern "C" int32_t resize_crop(const unsigned char* src, int32_t src_stride, unsigned char* dst, int32_t dw,
                               int32_t dst_stride, int32_t dh, int32_t left, int32_t top, int32_t right,
                               int32_t bottom, int32_t type, int32_t step) {
  if (type < 1 || type > 6) return 2;
  const int32_t cw = right - left, ch = bottom - top;
  const int32_t bytes = (type == 1 || type == 5) ? 3 : 2;
  // The crop's first pixel; packed types keep whole pairs (left is even).
  const unsigned char* origin = src + static_cast<ptrdiff_t>(top) * src_stride + static_cast<ptrdiff_t>(left) * bytes;
  switch (type) {
    case 1:
    case 5:
      ResizeRows<1>(origin, src_stride, dst, dw, dst_stride, dh, cw, ch, step);
      break;
    case 2:
    case 6:
      ResizeRows<2>(origin, src_stride, dst, dw, dst_stride, dh, cw, ch, step);
      break;
    case 3:
      ResizeRows<3>(origin, src_stride, dst, dw, dst_stride, dh, cw, ch, step);
      break;
    default:
      ResizeRows<4>(origin, src_stride, dst, dw, dst_stride, dh, cw, ch, step);
      break;
  }
  return 0;
}

// Copies a box of the crop into a new three-channel image owned by the pool. The box includes its
// right and bottom edges, hence the + 1 in the sizes, unlike the limits of resize_crop. Null for a
// bad type, a box outside the crop or no memory.
extern "C" CoreImage* extract_channels(const unsigned char* data, int32_t width, int32_t height, int32_t type,
                                       CoreBox box, CorePool* pool) {
  if (type < 1 || type > 6 || box.left < 0 || box.top < 0 || box.right >= width || box.bottom >= height ||
      box.right < box.left || box.bottom < box.top)
    return nullptr;
  const int32_t w = box.right - box.left + 1, h = box.bottom - box.top + 1, stride = CropStride(width, type);
  CoreImage* image = core_image_create(w, h, CORE_IMAGE_8U, 3, pool);
  if (!image) return nullptr;
  for (int32_t y = 0; y < h; ++y) {
    const unsigned char* row = data + static_cast<ptrdiff_t>(box.top + y) * stride;
    unsigned char* out = image->data + static_cast<ptrdiff_t>(y) * image->step;
    for (int32_t x = 0; x < w; ++x) Channels(row, box.left + x, type, out + 3 * x);
  }
  return image;
}

// Central differences over s pixels to each side, halved whatever s is. The planes lose s pixels
// at every edge, so output (x, y) belongs to input (x + s, y + s), and callers must add s to get
// back. If w or h is no more than 2 * s, nothing is written.
extern "C" void gradient_planes(const int16_t* plane, int16_t* gx, int16_t* gy, int32_t w, int32_t h, int32_t s) {
  const int32_t ow = w - 2 * s, oh = h - 2 * s;
  for (int32_t y = 0; y < oh; ++y) {
    const int16_t* centre = plane + static_cast<ptrdiff_t>(y + s) * w + s;
    for (int32_t x = 0; x < ow; ++x) {
      gx[static_cast<ptrdiff_t>(y) * ow + x] = static_cast<int16_t>((centre[x + s] - centre[x - s]) / 2);
      gy[static_cast<ptrdiff_t>(y) * ow + x] =
          static_cast<int16_t>((centre[x + static_cast<ptrdiff_t>(s) * w] - centre[x - static_cast<ptrdiff_t>(s) * w]) / 2);
    }
  }
}

// Keeps the gradients that point along the line to the centre (a, b), given in the gradient
// planes' own coordinates, and returns the largest value kept, 0 if there is none. With inward
// set, the plane's values must also rise towards the centre.
extern "C" int32_t radial_component(int32_t w, int32_t h, int32_t a, int32_t b, const int16_t* gx,
                                    const int16_t* gy, int32_t* out, int32_t inward) {
  int32_t largest = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const ptrdiff_t i = static_cast<ptrdiff_t>(y) * w + x;
      const int64_t rx = a - x, ry = b - y, r2 = rx * rx + ry * ry;
      const int64_t g = rx * gx[i] + ry * gy[i];
      const int64_t grad2 = static_cast<int64_t>(gx[i]) * gx[i] + static_cast<int64_t>(gy[i]) * gy[i];
      int32_t value = 0;
      // Squared cosine test without a root: 955 / 1024 allows about 15 degrees. With r = (10, 0),
      // gradient (20, 4) gives 38796 < 40000 and passes, for a value of 200 / 10 = 20; (20, 6)
      // gives 40662 and is dropped. A zero gradient fails, as 0 < 0 is false.
      if ((!inward || g >= 0) && r2 > 0 && ((r2 * grad2 * 955) >> 10) < g * g) {
        int64_t root = core_isqrt64(static_cast<uint32_t>(r2), static_cast<uint32_t>(r2 >> 32));
        if (root == 0) root = 1;
        value = static_cast<int32_t>((g < 0 ? -g : g) / root);
      }
      out[i] = value;
      if (value > largest) largest = value;
    }
  }
  return largest;
}

// Slides a window of seven rows and up to twelve middle columns down the band and takes the row
// where the edge response is strong and the colour plane low. The result is a row of the response
// plane.
extern "C" int32_t chin_row(const int16_t* colour, int32_t colour_width, const int32_t* response, int32_t w,
                            int32_t h) {
  // Too low for a choice of windows: the middle is given instead.
  if (h <= 6) return h / 2;
  const int32_t c0 = w / 2 - 6 > 0 ? w / 2 - 6 : 0, c1 = w / 2 + 6 < w - 1 ? w / 2 + 6 : w - 1;
  const int32_t rows = h - 6;
  int64_t edge[1024], tone[1024];
  const int32_t count = rows < 1024 ? rows : 1024;
  for (int32_t k = 0; k < count; ++k) {
    int64_t e = 0, t = 0;
    for (int32_t y = k; y <= k + 6; ++y)
      for (int32_t x = c0; x < c1; ++x) {
        e += response[static_cast<ptrdiff_t>(y) * w + x];
        // The colour plane is one pixel larger on each side than the response, hence the + 1 in
        // both directions.
        t += colour[static_cast<ptrdiff_t>(y + 1) * colour_width + x + 1];
      }
    edge[k] = e;
    tone[k] = t;
  }
  auto normalise = [count](int64_t* v) {
    int64_t lo = v[0], hi = v[0];
    for (int32_t k = 1; k < count; ++k) lo = v[k] < lo ? v[k] : lo, hi = v[k] > hi ? v[k] : hi;
    // Brings both sums to a common scale from 0 to just under 1000. The + 1 keeps a constant
    // profile from dividing by 0; with lo = 20 and hi = 119 the top value becomes 990.
    for (int32_t k = 0; k < count; ++k) v[k] = (v[k] - lo) * 1000 / (hi + 1 - lo);
  };
  normalise(edge);
  normalise(tone);
  int32_t best_row = 0, best = 0;
  for (int32_t k = 0; k < count; ++k) {
    // Tone weighs more than edge: edge 600 with tone 0 scores 180 and beats edge 900 with tone
    // 200, at about 130. On equal scores the upper window stays.
    const int32_t score = static_cast<int32_t>(0.3 * static_cast<double>(edge[k]) - 0.7 * static_cast<double>(tone[k]));
    if (k == 0 || score > best) best = score, best_row = k;
  }
  // The window's middle row.
  return best_row + 3;
}

// Sums the response along a slanted strip centred on each column and lists the strong peaks from
// the mouth outwards, at most 10 of them. Gives 0 when the band is narrower than one strip, has
// next to no response, or memory runs out.
extern "C" int32_t contour_candidates(const int32_t* response, int32_t w, int32_t n, int32_t side,
                                      int32_t columns[10], CorePool* pool) {
  if (w < 13 || n < 1) return 0;
  int64_t* profile = PoolArray<int64_t>(pool, w);
  if (!profile) return 0;
  int64_t A = 0;
  // The strip reaches 6 columns to each side, so the outer 6 have no profile value, and the walks
  // below must not touch them.
  for (int32_t c = 6; c < w - 6; ++c) {
    int64_t sum = 0;
    for (int32_t k = 0; k < 13; ++k) {
      // On side 0 the strip falls from left to right, on side 1 it rises, following a face that
      // narrows downwards. With n = 21, k = 6 is centred on row 10 and sums rows 8 to 12; at the
      // ends the rows are cut to the band.
      const int32_t centre = (side == 0 ? k : 12 - k) * (n - 1) / 12;
      for (int32_t row = centre - 2 < 0 ? 0 : centre - 2; row <= centre + 2 && row < n; ++row)
        sum += response[static_cast<ptrdiff_t>(row) * w + c - 6 + k];
    }
    profile[c] = sum;
    if (sum > A) A = sum;
  }
  int32_t count = 0;
  if (A >= 2) {
    // A peak must start above 0.6 of the maximum, yet the walk leaves it only at half the maximum
    // or less and a fifth of the searched width away, so one broad edge isn't listed twice. With w
    // = 62 that distance is 10 columns.
    const double high = 0.6 * static_cast<double>(A);
    const double gap = 0.2 * (w - 12);
    if (side == 1) {
      for (int32_t c = 6; c < w - 6 && count < 10;) {
        if (static_cast<double>(profile[c]) <= high) {
          ++c;
          continue;
        }
        while (c + 1 < w - 6 && profile[c + 1] > profile[c]) ++c;
        // The climb just before this ends on the local maximum, so the peak itself is recorded and
        // not the column where the threshold was crossed.
        const int32_t record = c;
        columns[count++] = record;
        while (c < w - 6 && (profile[c] > A / 2 || c < record + (w - 12) / 5)) ++c;
      }
    } else {
      // The mirror image of the walk above: side 0 has the mouth on its right, so it starts there
      // and goes left.
      for (int32_t c = w - 7; c >= 6 && count < 10;) {
        if (static_cast<double>(profile[c]) <= high) {
          --c;
          continue;
        }
        while (c - 1 >= 6 && profile[c - 1] > profile[c]) --c;
        const int32_t record = c;
        columns[count++] = record;
        while (c >= 6 && (profile[c] > A / 2 || c > record - gap)) --c;
      }
    }
  }
  return count;
}

extern "C" int32_t refine_lower_face(MemArena* arena, const unsigned char* data, int32_t W, int32_t H, int32_t type,
                                     fcx_point p[19], LocatorProgress progress, void* user, int32_t start) {
  // One pool for all the scratch memory, 48 bytes a pixel plus 64 KB. It is reset after the chin
  // and after each side, so the chin band and the two contour bands reuse the same space.
  CorePool* pool = core_pool_create(48 * W * H + 65536, arena);
  if (!pool) return 4;
  auto half = [](int32_t a, int32_t b) { return (a + b + 1) >> 1; };
  // Eye and mouth centres from their corners; d then measures the face by the distance between two
  // points halfway from eye corners to brow ends, and the search bands scale with it.
  const fcx_point cL{half(p[0].x, p[3].x), half(p[0].y, p[3].y)};
  const fcx_point cR{half(p[4].x, p[7].x), half(p[4].y, p[7].y)};
  const fcx_point m{half(p[8].x, p[10].x), half(p[8].y, p[10].y)};
  const double bdx = half(p[4].x, p[6].x) - half(p[0].x, p[2].x), bdy = half(p[4].y, p[6].y) - half(p[0].y, p[2].y);
  const int32_t d = static_cast<int32_t>(sqrt(bdx * bdx + bdy * bdy));
  const int32_t cx = (((cL.x + cR.x) >> 1) + m.x + 1) >> 1;
  // The face centre's height is 0.4 eyes and 0.6 mouth, the contour row 0.1 and 0.9. With eyes at
  // 60 and mouth at 100, cy is 84 and yr is 96.
  const int32_t cy = (2 * (cL.y + cR.y) + 6 * m.y + 5) / 10;
  const int32_t yr = (((cL.y + cR.y) >> 1) + 9 * m.y + 5) / 10;
  const int32_t e = 17 * d / 20;
  int32_t status = 0;

  // Chin, in the band below the mouth between the mouth corners.
  int32_t y0 = static_cast<int32_t>(m.y + 0.45 * d + 0.5), y1 = static_cast<int32_t>(m.y + 0.85 * d + 0.5);
  if (y1 > H - 1) y1 = H - 1;
  if (y0 > H - 1) y0 = m.y;
  const int32_t bx0 = Clamp(p[8].x, 0, W - 1), bx1 = Clamp(p[10].x, 0, W - 1);
  // The band's middle below the mouth's centre is the answer that stands if the band is too small
  // to measure.
  p[14].x = m.x;
  p[14].y = (y0 + y1) / 2;
  // The gradient loses one pixel at each edge, so 3 x 3 is the least that leaves a value.
  if (y1 - y0 + 1 >= 3 && bx1 - bx0 + 1 >= 3 && y0 >= 0) {
    CoreImage* band = extract_channels(data, W, H, type, CoreBox{bx0, y0, bx1, y1}, pool);
    const int32_t w = bx1 - bx0 + 1, h = y1 - y0 + 1, gw = w - 2, gh = h - 2;
    int16_t *luma = nullptr, *colour = nullptr;
    int16_t* gx = PoolArray<int16_t>(pool, static_cast<int64_t>(gw) * gh);
    int16_t* gy = PoolArray<int16_t>(pool, static_cast<int64_t>(gw) * gh);
    int32_t* response = PoolArray<int32_t>(pool, static_cast<int64_t>(gw) * gh);
    if (!band || !gx || !gy || !response || !Planes(band, pool, &luma, &colour)) {
      status = 4;
    } else {
      gradient_planes(colour, gx, gy, w, h, 1);
      // The mouth's centre in gradient coordinates. It lies above the band, so b comes out as 0
      // and the edges are measured towards the top row.
      const int32_t a = m.x - bx0 - 1 > 0 ? m.x - bx0 - 1 : 0, b = m.y - y0 - 1 > 0 ? m.y - y0 - 1 : 0;
      radial_component(gw, gh, a, b, gx, gy, response, 1);
      // From the gradient plane back to the crop: y0 for the band and 1 for its lost edge row.
      p[14].y = chin_row(colour, w, response, gw, gh) + y0 + 1;
    }
    core_pool_reset(pool);
  }
  // From a start of 85 the reports are 91 here, then 95 and 100 after the two sides. Cancelling
  // gives 6 and keeps the contour loop from starting; the chin found stays in p.
  if (status == 0 && progress && progress(start + 4 * (100 - start) / 10, 0, user)) status = 6;

  // Contour points on the row nine tenths of the way down to the mouth.
  for (int32_t side = 0; side < 2 && status == 0; ++side) {
    int32_t x0 = 0, x1 = 0;
    if (side == 0) {
      // From the mouth corner outwards, between a third of e and all of e, with 6 columns more at
      // each end for those the slanted strip cannot judge. With e = 51 and the corner at 80 this
      // is columns 23 to 69.
      x0 = p[8].x - e - 6 > 0 ? p[8].x - e - 6 : 0;
      x1 = p[8].x - e / 3 + 6;
      // If the range lies wholly outside the crop, the outer of mouth corner and eye centre bounds
      // it instead.
      if (x1 < 0) x1 = p[8].x < cL.x ? p[8].x : cL.x;
    } else {
      x0 = p[10].x + e / 3 - 6;
      if (x0 > W - 1) x0 = p[10].x > cR.x ? p[10].x : cR.x;
      x1 = p[10].x + e + 6 < W - 1 ? p[10].x + e + 6 : W - 1;
    }
    x0 = Clamp(x0, 0, W - 1);
    x1 = Clamp(x1, 0, W - 1);
    // Rows cut at the crop's edges, at least 5 of them kept.
    int32_t r0 = yr - 12, r1 = yr + 12;
    if (r0 < 0) r0 = 0;
    if (r1 > H - 1) r1 = H - 1;
    if (r1 - r0 + 1 < 5) r0 = r1 - 4 > 0 ? r1 - 4 : 0, r1 = r0 + 4 < H - 1 ? r0 + 4 : H - 1;
    const int32_t w = x1 - x0 + 1, h = r1 - r0 + 1, gw = w - 4, gh = h - 4;
    // The wider gradient loses two pixels at each edge. For a smaller band the point keeps the
    // value it came in with.
    if (w >= 5 && h >= 5) {
      CoreImage* band = extract_channels(data, W, H, type, CoreBox{x0, r0, x1, r1}, pool);
      CoreImage* smooth = band ? core_image_create(w, h, CORE_IMAGE_8U, 3, pool) : nullptr;
      const int64_t count = static_cast<int64_t>(gw) * gh;
      int16_t *luma = nullptr, *colour = nullptr;
      int16_t* g[4] = {};
      for (int16_t*& plane : g) plane = PoolArray<int16_t>(pool, count > 0 ? count : 1);
      int32_t* edges[3] = {};
      for (int32_t*& plane : edges) plane = PoolArray<int32_t>(pool, count > 0 ? count : 1);
      if (!smooth || !g[3] || !edges[2]) {
        status = 4;
        break;
      }
      // Averaged first so that skin texture and noise don't make peaks of their own.
      core_smooth(arena, band, smooth, CORE_BOX_AVERAGE, 5, 5);
      if (!Planes(smooth, pool, &luma, &colour)) {
        status = 4;
        break;
      }
      int32_t columns[10];
      int32_t found = 0;
      if (gw > 0 && gh > 0) {
        gradient_planes(luma, g[0], g[1], w, h, 2);
        gradient_planes(colour, g[2], g[3], w, h, 2);
        // The face centre in gradient coordinates, 2 less for the lost edge, held at 0 when it
        // lies left of or above the band.
        const int32_t a = cx - x0 - 2 > 0 ? cx - x0 - 2 : 0, b = cy - r0 - 2 > 0 ? cy - r0 - 2 : 0;
        // Edges of either sign count here, unlike at the chin, as the background may be lighter or
        // darker than the face.
        const int32_t dl = radial_component(gw, gh, a, b, g[0], g[1], edges[0], 0);
        const int32_t dc = radial_component(gw, gh, a, b, g[2], g[3], edges[1], 0);
        ContourResponse(edges[0], dl, edges[1], dc, edges[2], count);
        found = contour_candidates(edges[2], gw, gh, side, columns, pool);
      }
      // Back to crop columns before ChooseByCurves, which works on the crop and not on the band.
      for (int32_t i = 0; i < found; ++i) columns[i] += x0 + 2;
      // No candidate puts the point a third of the way in from the band's outer end: with x0 = 23
      // and gw = 43, side 0 gives 23 + 2 + 14 = 39. A single one is taken as it is, and only two
      // or more need the curve test.
      int32_t x = 0;
      if (found == 0)
        x = x0 + 2 + (side == 0 ? gw / 3 : 2 * gw / 3);
      else if (found == 1)
        x = columns[0];
      else
        x = ChooseByCurves(arena, data, W, H, type, p[14], yr, side, columns, found, pool);
      p[12 + side] = {x, yr};
      core_pool_reset(pool);
    }
    if (progress && progress(start + (3 * side + 7) * (100 - start) / 10, 0, user)) status = 6;
  }
  // The breaks above leave only the loop, so failure and cancelling come through here too and the
  // pool goes back to the arena.
  core_pool_release(&pool);
  return status;
}
