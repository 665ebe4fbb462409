// 2x enlargement of half-size planes and the masked blends built on it.
#include "common/LiIntegral.h"
#include "common/LiKernels.h"

namespace {

inline int32_t Clamp255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The half-plane neighbourhood of full position (x, y): a, its right
// neighbour b, the one below c and below-right d; a neighbour past the half
// plane (when its size is known) is the sample itself.
struct Quad {
  int32_t a, b, c, d;
};
// With hw = 4, x = 7 maps to column 3 and b repeats a. A size of 0 turns this clamp off, and the
// half plane must then have one more readable column and row.
inline Quad QuadAt(const uint8_t* half, int32_t hp, int32_t hw, int32_t hh, int32_t x, int32_t y) {
  const int32_t hx = x / 2, hy = y / 2;
  const int32_t rx = hw > 0 && hx + 1 >= hw ? hx : hx + 1;
  const int32_t ry = hh > 0 && hy + 1 >= hh ? hy : hy + 1;
  const uint8_t* r0 = half + static_cast<intptr_t>(hy) * hp;
  const uint8_t* r1 = half + static_cast<intptr_t>(ry) * hp;
  return {r0[hx], r0[rx], r1[hx], r1[rx]};
}

// Rounded enlargement rule.
inline int32_t Enlarged(const Quad& q, int32_t x, int32_t y) {
  // Only the parity of x and y counts, so callers may pass offsets of 0 and 1 inside a 2 x 2
  // group. For 10, 13, 20, 22 the centre is 67 >> 2 = 16.
  if ((x & 1) == 0) return (y & 1) == 0 ? q.a : (q.a + q.c + 1) >> 1;
  return (y & 1) == 0 ? (q.a + q.b + 1) >> 1 : (q.a + q.b + q.c + q.d + 2) >> 2;
}

// w is the share of p in 256ths: p = 200, t = 100 and w = 64 give 32128 >> 8 = 125. With w from 0
// to 256 the result stays between p and t, so no clamp is needed.
inline uint8_t Blend(int32_t p, int32_t t, int32_t w) {
  return static_cast<uint8_t>(((p - t) * w + 128 + 256 * t) >> 8);
}

}  // namespace

extern "C" {

void liUpsample2x(uint8_t* full, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                  const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height) {
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* row = full + static_cast<intptr_t>(y) * pitch;
    for (int32_t x = x0; x < x1; ++x) {
      const Quad q = QuadAt(half, half_pitch, half_width, half_height, x, y);
      // The window's first sample, if odd in both directions, averages the columns with truncation
      // before rounding: a = b = 1 and c = d = 0 give 0, where Enlarged gives 1. The choice of x0
      // and y0 can therefore change that sample.
      if (x == x0 && y == y0 && (x & 1) && (y & 1))
        row[x] = static_cast<uint8_t>((((q.b + q.d) >> 1) + ((q.a + q.c) >> 1) + 1) >> 1);
      else
        row[x] = static_cast<uint8_t>(Enlarged(q, x, y));
    }
  }
}

// Reads detail as signed bytes and overwrites it with unsigned samples, so it must run once per
// buffer. Its averages truncate, unlike Enlarged: 10 and 13 give 11, not 12.
void liUpsample2xAdd(uint8_t* detail, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                     const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height) {
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* row = detail + static_cast<intptr_t>(y) * pitch;
    for (int32_t x = x0; x < x1; ++x) {
      const Quad q = QuadAt(half, half_pitch, half_width, half_height, x, y);
      int32_t t;
      if ((x & 1) == 0)
        t = (y & 1) == 0 ? q.a : (q.a + q.c) >> 1;
      else
        t = (y & 1) == 0 ? (q.a + q.b) >> 1 : (((q.a + q.c) >> 1) + ((q.b + q.d) >> 1)) >> 1;
      row[x] = static_cast<uint8_t>(Clamp255(static_cast<int8_t>(row[x]) + t));
    }
  }
}

// The window grows outward to even bounds because each 2 x 2 group shares one Quad, so x1 = 7 also
// writes column 7. Only bytes 0 and 2 of each four-byte group change.
void liUpsampleBlendYUYV(uint8_t* rows, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                         const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height,
                         const uint8_t* mask, int32_t mask_pitch, int32_t sx, int32_t sy) {
  x0 &= ~1;
  y0 &= ~1;
  x1 = (x1 + 1) & ~1;
  y1 = (y1 + 1) & ~1;
  for (int32_t y = y0; y < y1; y += 2)
    for (int32_t x = x0; x < x1; x += 2) {
      // Picks the nearest mask cell, so with sx = 4 cell 1 serves x = 2 to 5. The rounding can
      // step past the window's last cell: x = 30 reads cell 8, which the mask must hold.
      const int32_t m = mask[static_cast<intptr_t>((y + sy / 2) / sy) * mask_pitch + (x + sx / 2) / sx];
      if (m <= 1) continue;
      const int32_t w = 256 - m;
      const Quad q = QuadAt(half, half_pitch, half_width, half_height, x, y);
      uint8_t* r0 = rows + static_cast<intptr_t>(y) * pitch + 2 * x;
      uint8_t* r1 = r0 + pitch;
      r0[0] = Blend(r0[0], Enlarged(q, 0, 0), w);
      r0[2] = Blend(r0[2], Enlarged(q, 1, 0), w);
      r1[0] = Blend(r1[0], Enlarged(q, 0, 1), w);
      r1[2] = Blend(r1[2], Enlarged(q, 1, 1), w);
    }
}

// Works in whole mask cells, and the divisions round down: y1 = 30 with sy = 4 stops before row
// 28. Bounds should therefore be multiples of sx and sy.
void liUpsampleBlendPlanar(uint8_t* plane, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                           const uint8_t* half, int32_t half_pitch, int32_t half_width, int32_t half_height,
                           const uint8_t* mask, int32_t mask_pitch, int32_t sx, int32_t sy) {
  for (int32_t cy = y0 / sy; cy < y1 / sy; ++cy)
    for (int32_t cx = x0 / sx; cx < x1 / sx; ++cx) {
      const int32_t m = mask[static_cast<intptr_t>(cy) * mask_pitch + cx];
      if (m <= 5) continue;
      for (int32_t y = cy * sy; y < (cy + 1) * sy; ++y) {
        uint8_t* row = plane + static_cast<intptr_t>(y) * pitch;
        for (int32_t x = cx * sx; x < (cx + 1) * sx; ++x) {
          const int32_t t = Enlarged(QuadAt(half, half_pitch, half_width, half_height, x, y), x, y);
          // Cells from 250 up take the enlarged sample outright; those from 6 to 249 mix it in
          // with a share of m / 256.
          row[x] = m >= 250 ? static_cast<uint8_t>(t) : Blend(row[x], t, 256 - m);
        }
      }
    }
}

// weight is the share that out keeps. Size 8 goes through liBlockBlend2x4, whose centre samples
// round differently from Enlarged. No plane size is passed on, so half needs a readable row and
// column beyond n / 2.
void liUpsampleBlendPlane(const uint8_t* half, int32_t half_pitch, uint8_t* out, int32_t out_pitch,
                          int32_t weight, int32_t n, int32_t type) {
  if ((type & 0xFFF0) != 0x10) return;
  if (n == 8) {
    liBlockBlend2x4(half, half_pitch, out, out_pitch, weight);
    return;
  }
  for (int32_t y = 0; y < n; ++y)
    for (int32_t x = 0; x < n; ++x) {
      uint8_t& p = out[static_cast<intptr_t>(y) * out_pitch + x];
      p = Blend(p, Enlarged(QuadAt(half, half_pitch, 0, 0, x, y), x, y), weight);
    }
}

// Two samples per 32-bit word: lanes of 16 bits, the lower sample low.
namespace {

inline uint32_t Pair(uint32_t lo, uint32_t hi) { return lo | (hi << 16); }

// clamp(lane + signed detail) for both lanes, with a bias of 256 that keeps
// every lane positive.
inline uint32_t AddDetail(uint32_t lanes, const uint8_t* d) {
  const uint32_t bias = Pair(static_cast<uint32_t>(static_cast<int8_t>(d[0]) + 256),
                             static_cast<uint32_t>(static_cast<int8_t>(d[1]) + 256));
  uint32_t v = lanes + bias;  // 128 .. 766 per lane
  // Lanes below 256 go to 256, lanes above 511 to 511.
  const uint32_t low = ((v | 0x80008000u) - 0x01000100u) & 0x80008000u;  // set where lane >= 256
  // Each flag sits in bit 15 of its lane; shifted down and multiplied by 0xFFFF it becomes a full
  // lane mask. Sample 20 with detail -100 gives 176, is raised to 256 and ends as 0; sample 200
  // with detail 100 gives 556, is cut to 511 and ends as 255.
  v = (v & (low >> 15) * 0xFFFFu) | (((low >> 15) ^ 0x00010001u) * 0x100u);
  const uint32_t high = ((v | 0x80008000u) - 0x02000200u) & 0x80008000u;  // set where lane >= 512
  v = (v & ((high >> 15) ^ 0x00010001u) * 0xFFFFu) | ((high >> 15) * 0x1FFu);
  return v - 0x01000100u;
}

inline void StoreLanes(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 16);
}

// Replaces detail in place with two output rows per pair of neighbouring half rows. Nothing is
// clamped at the edges: half must supply pairs + 1 columns and half_rows rows.
void ExpandRows(uint8_t* detail, int32_t pitch, const uint8_t* half, int32_t half_pitch, int32_t pairs,
                int32_t half_rows) {
  for (int32_t r = 0; r + 1 < half_rows; ++r) {
    const uint8_t* h0 = half + static_cast<intptr_t>(r) * half_pitch;
    const uint8_t* h1 = h0 + half_pitch;
    uint8_t* even = detail + static_cast<intptr_t>(2 * r) * pitch;
    uint8_t* odd = even + pitch;
    for (int32_t k = 0; k < pairs; ++k) {
      const uint32_t top = Pair(h0[k], h0[k + 1]), bottom = Pair(h1[k], h1[k + 1]);
      // The shift drops the upper lane's lowest bit into bit 15 of the lower lane, and the mask
      // clears it.
      const uint32_t vert = ((top + bottom) >> 1) & 0x7FFF7FFFu;  // (a+c)>>1, (b+d)>>1
      const uint32_t a = top & 0xFFFFu, ab = (a + (top >> 16)) >> 1;
      const uint32_t ac = vert & 0xFFFFu, acbd = (ac + (vert >> 16)) >> 1;
      StoreLanes(even + 2 * k, AddDetail(Pair(a, ab), even + 2 * k));
      StoreLanes(odd + 2 * k, AddDetail(Pair(ac, acbd), odd + 2 * k));
    }
  }
}

}  // namespace

void liExpandAddPacked2(uint8_t* detail, int32_t pitch, const uint8_t* half, int32_t half_pitch, int32_t pairs) {
  ExpandRows(detail, pitch, half, half_pitch, pairs, 2);
}

// Three half rows make two pairs and so four output rows.
void liExpandAddPacked4(uint8_t* detail, int32_t pitch, const uint8_t* half, int32_t half_pitch, int32_t pairs) {
  ExpandRows(detail, pitch, half, half_pitch, pairs, 3);
}

// Takes no half-plane size and does not clamp neighbours, so half must be readable one column and
// one row past the last group.
void liUpBlend24Packed(uint8_t* rows, int32_t pitch, int32_t x0, int32_t x1, int32_t y0, int32_t y1,
                       const uint8_t* half, int32_t half_pitch, const uint8_t* mask, int32_t mask_pitch,
                       int32_t sx, int32_t sy) {
  x0 &= ~1;
  y0 &= ~1;
  x1 = (x1 + 1) & ~1;
  y1 = (y1 + 1) & ~1;
  for (int32_t y = y0; y < y1; y += 2)
    for (int32_t x = x0; x < x1; x += 2) {
      const int32_t m = mask[static_cast<intptr_t>((y + sy / 2) / sy) * mask_pitch + (x + sx / 2) / sx];
      if (m <= 1) continue;
      const uint32_t w = static_cast<uint32_t>(256 - m);
      const uint8_t* h0 = half + static_cast<intptr_t>(y / 2) * half_pitch + x / 2;
      const uint8_t* h1 = h0 + half_pitch;
      const uint32_t a = h0[0], b = h0[1], c = h1[0], d = h1[1];
      // Lanes: (even pixel, odd pixel) of the two rows.
      const uint32_t t0 = Pair(a, (a + b + 1) >> 1);
      const uint32_t t1 = Pair((a + c + 1) >> 1, (a + b + c + d + 2) >> 2);
      uint8_t* g0 = rows + static_cast<intptr_t>(y) * pitch + 2 * x;
      uint8_t* g1 = g0 + pitch;
      const uint32_t p0 = Pair(g0[2], g0[0]), p1 = Pair(g1[2], g1[0]);
      // ((p - t) w + 128 + 256 t) >> 8 == (p w + t (256 - w) + 128) >> 8, all
      // terms non-negative and below 2^16 per lane.
      const uint32_t r0 = ((p0 * w + t0 * (256 - w) + 0x00800080u) >> 8) & 0x00FF00FFu;
      const uint32_t r1 = ((p1 * w + t1 * (256 - w) + 0x00800080u) >> 8) & 0x00FF00FFu;
      g0[2] = static_cast<uint8_t>(r0);
      g0[0] = static_cast<uint8_t>(r0 >> 16);
      g1[2] = static_cast<uint8_t>(r1);
      g1[0] = static_cast<uint8_t>(r1 >> 16);
    }
}

}  // extern "C"
