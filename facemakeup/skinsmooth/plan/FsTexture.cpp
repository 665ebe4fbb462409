// The texture pass: 8 x 8 blocks of a level under the skin weight are either
// flattened (quiet blocks) or replaced by a weighted mean of similar blocks at
// small offsets, blended by the level's keep factor. In place, raster order.
#include <cstring>

#include "common/LiIntegral.h"
#include "common/LiKernels.h"
#include "plan/FsPlan.h"

namespace {

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Candidate {
  int32_t dx, dy, cost;
};

// Offsets tried for one block with their sums of absolute differences. add returns the cost even
// when the list is full, so the search can go on without recording.
struct Search {
  const uint8_t* centre;  // the block inside the window
  int32_t pitch;
  int32_t type;
  Candidate list[32];
  int32_t count;
  int32_t cost(int32_t dx, int32_t dy) const {
    const uint8_t* b = centre + dy * pitch + dx;
    return type == LI_BLOCK_S8 ? liBlockSADS8x(centre, pitch, b, pitch) : liBlockSAD8(centre, pitch, b, pitch);
  }
  int32_t add(int32_t dx, int32_t dy) {
    const int32_t c = cost(dx, dy);
    if (count < 32) list[count++] = {dx, dy, c};
    return c;
  }
};

inline int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }
inline int32_t TowardZero(int32_t v) { return v == 0 ? -1 : v - Sign(v); }

// Records the current offset and two neighbours, then moves to the cheapest; a tie keeps the
// current one. Neighbours lie across the direction of travel: from (2, 0) they are (2, -1) and (2,
// 1), while from the diagonal (2, 2) they are (1, 2) and (2, 1).
void SearchStep(Search& s, int32_t* x, int32_t* y) {
  const int32_t here = s.add(*x, *y);
  int32_t ax, ay, bx, by;
  const int32_t mx = *x < 0 ? -*x : *x, my = *y < 0 ? -*y : *y;
  if (my < mx) {
    ax = bx = *x;
    ay = *y - 1;
    by = *y + 1;
  } else if (mx < my) {
    ay = by = *y;
    ax = *x - 1;
    bx = *x + 1;
  } else {
    ax = TowardZero(*x);
    ay = *y;
    bx = *x;
    by = TowardZero(*y);
  }
  const int32_t ca = s.cost(ax, ay), cb = s.cost(bx, by);
  int32_t best = here;
  if (ca < here) {
    *x = ax;
    *y = ay;
    best = ca;
  }
  if (cb < best) {
    *x = bx;
    *y = by;
  }
  if (s.count < 31) {
    s.list[s.count++] = {ax, ay, ca};
    s.list[s.count++] = {bx, by, cb};
  }
}

// Returns 1 when the block was quiet and flattened.
int32_t BlockFlatten(uint8_t* blk, int32_t pitch, const uint8_t* coarse, int32_t coarse_pitch, int32_t a, int32_t type,
                     int32_t threshold) {
  int32_t sum = 0, spread = 0;
  liBlockStats8(blk, pitch, &sum, &spread, type);
  // Too much spread means real texture: the block is left untouched and 0 tells the caller to try
  // BlockPatch.
  if ((static_cast<int64_t>(threshold & 0xFFFFFF) << 12) < spread) return 0;
  if (coarse && type == LI_BLOCK_U8) {
    liBlockBlend2x4(coarse, coarse_pitch, blk, pitch, a);
    return 1;
  }
  // Without a coarser level the samples move toward the rounded block mean. With mean 100 and a =
  // 128 a sample of 110 becomes 27008 >> 8 = 105; a = 0 leaves just the mean.
  const int32_t m = (sum + 32) >> 6;
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 8; ++x) {
      uint8_t* p = blk + y * pitch + x;
      const int32_t v = type == LI_BLOCK_S8 ? static_cast<int8_t>(*p) : *p;
      const int32_t r = ((v - m) * a + m * 256 + 128) >> 8;
      *p = type == LI_BLOCK_S8 ? static_cast<uint8_t>(static_cast<int8_t>(Clamp(r, -128, 127)))
                               : static_cast<uint8_t>(Clamp(r, 0, 255));
    }
  return 1;
}

// Signed samples: 32-bit sums and a division toward zero.
void BlendSigned(const Search& s, const int32_t* weight, int32_t total, int32_t a, uint8_t* blk, int32_t pitch) {
  int32_t acc[64] = {};
  for (int32_t i = 0; i < s.count; ++i)
    if (weight[i]) liBlockAccumulateS32(acc, s.centre + s.list[i].dy * s.pitch + s.list[i].dx, s.pitch, weight[i], 8);
  liBlockBlendMeanS8(s.centre, s.pitch, total, a, 8, blk, pitch, acc);
}

// Replaces the block by a blend of itself, with share a, and the weighted mean of similar blocks
// up to R samples away. w must not be 0, as it divides below, and R may be at most 4 for the
// window to hold.
void BlockPatch(uint8_t* blk, int32_t pitch, int32_t type, int32_t steps, int32_t ring, int32_t a, int32_t w,
                int32_t scale, const LiWeightTable& table) {
  const int32_t R = ring + steps;
  const int32_t f = (R + 3) & ~3;
  // The window: candidates see earlier blocks' results but not this one's.
  uint8_t window[(8 + 2 * 4) * (8 + 2 * 4)];
  const int32_t wp = 8 + 2 * f;
  for (int32_t y = 0; y < 8 + 2 * R; ++y)
    std::memcpy(window + y * wp, blk + (y - R) * pitch - f, static_cast<size_t>(wp));
  Search s{window + R * wp + f, wp, type, {}, 0};
  // The block itself is the first candidate, at cost 0.
  s.list[s.count++] = {0, 0, 0};
  int32_t px = 0, py = 0;
  if (ring) {
    static const int32_t kRing[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {1, 1}, {1, -1}, {-1, 1}};
    int32_t best = 0x7FFFFFFF;
    for (const auto& o : kRing) {
      const int32_t c = s.add(o[0], o[1]);
      if (c < best) {
        best = c;
        px = o[0];
        py = o[1];
      }
    }
    if (steps == 0) px = py = 0;
  }
  // Each step goes one sample further out along the best direction so far: (1, 0) leads to (2, 0),
  // and SearchStep may then shift it sideways.
  for (int32_t i = 0; i < steps; ++i) {
    px += Sign(px);
    py += Sign(py);
    if (px < -R || px > R || py < -R || py > R) break;
    SearchStep(s, &px, &py);
  }
  // Weights from the exponential table; the key is formed in 64 bits.
  const int64_t k = (int64_t{scale} * 256 + w / 2) / w;
  int32_t weight[32], total = 0, kept = 0;
  for (int32_t i = 0; i < s.count; ++i) {
    const Candidate& c = s.list[i];
    weight[i] = 0;
    if (c.dx < -R || c.dx > R || c.dy < -R || c.dy > R) continue;
    const int64_t key = k * c.cost + 8192;
    if (key < 0) continue;
    const int64_t idx = key >> 14;
    if (idx >= table.size || table.values[idx] == 0) continue;
    weight[i] = table.values[idx];
    total += weight[i];
    ++kept;
  }
  if (total <= 0) return;
  if (type == LI_BLOCK_S8) {
    BlendSigned(s, weight, total, a, blk, pitch);
    return;
  }
  // Unsigned: 16-bit sums, two lanes a word and two candidates a call, for
  // the first 16 candidates (16 weights of at most 16 times 255 fit);
  // widened to 32 bits for any beyond.
  uint32_t acc[64] = {};
  const uint8_t* pending = nullptr;
  int32_t pending_weight = 0, taken = 0;
  for (int32_t i = 0; i < s.count; ++i) {
    if (!weight[i]) continue;
    const uint8_t* b = s.centre + s.list[i].dy * wp + s.list[i].dx;
    if (taken >= 16) {
      liBlockAccumulate(acc, b, wp, weight[i], 8);
    } else if (pending) {
      liBlockAccumulatePairN(acc, pending, wp, pending_weight, b, wp, weight[i], 8);
      pending = nullptr;
    } else {
      pending = b;
      pending_weight = weight[i];
    }
    if (++taken == 16) {
      if (pending) liBlockAccumulateN(acc, pending, wp, pending_weight, 8);
      pending = nullptr;
      if (kept > 16) liWidenU16(acc, 64);
    }
  }
  // An odd number of candidates leaves one without a partner, which is added alone.
  if (pending) liBlockAccumulateN(acc, pending, wp, pending_weight, 8);
  if (kept <= 16)
    liBlockBlendMeanN(s.centre, wp, total, a, 8, blk, pitch, acc);
  else
    liBlockBlendMeanFast8(s.centre, wp, total, a, blk, pitch, acc);
}

int32_t Log2(int32_t v) {
  int32_t h = 0;
  while (v > 1) {
    v >>= 1;
    ++h;
  }
  return h;
}

}  // namespace

extern "C" {

// Treats the blocks of one level in place. A keep factor of 256 or kind 0 returns before the
// weights are read or the table is built.
int32_t fsTexturePass(MemArena* arena, LiBlock* level, const FsLevelContext* c) {
  const int32_t kind = (c->code >> 4) & 0xF;
  if (c->keep >= 256 || kind == 0) return LI_OK;
  if (kind != 1 && kind != 2) return LI_ERR_TEXTURE_CODE;
  const int32_t j = c->level, p = c->plane;
  int32_t scale;
  if (!c->variant2)
    scale = 1 << j;
  else if (p == 0)
    scale = j <= 1 ? 16 : 1 << j;
  else
    scale = j <= 1 ? 1 << (j + 1) : 1 << j;
  const int32_t steps = c->variant2 && p == 0 ? 2 : 0;
  int32_t t = 0;
  // Base limit for calling a block quiet. With code 0x25 and no steps, blocks above the limit stay
  // as they are, since no neighbour search follows.
  if (c->code & 1) {
    static const int32_t kLuma[4] = {16, 16, 8, 0}, kChroma[4] = {12, 8, 4, 0};
    t = p == 0 ? kLuma[j & 3] : kChroma[j & 3];
  }
  const int32_t ring = (c->code & 4) ? 0 : 1;
  LiWeightTable table{};
  if (liExpTable16(arena, &table) != LI_OK) return LI_ERR_MEMORY;
  const int32_t hx = Log2(c->scale_x), hy = Log2(c->scale_y);
  const int32_t iw = level->width - level->margin_left - level->margin_right;
  const int32_t ih = level->height - level->margin_top - level->margin_bottom;
  uint8_t* origin = level->samples + level->margin_top * level->pitch + level->margin_left;
  // Starting at -4 when the remainder is below 4 keeps the overhang on either side within 4
  // samples: a width of 18 gives blocks at -4, 4 and 12, ending at 20. BlockPatch reads up to 4
  // more, so the margins must hold 8.
  const int32_t sy0 = ih % 8 < 4 ? -4 : 0, sx0 = iw % 8 < 4 ? -4 : 0;
  const LiBlock* coarse = c->coarse;
  for (int32_t by = sy0; by < ih; by += 8)
    for (int32_t bx = sx0; bx < iw; bx += 8) {
      // Nearest weight for the block's corner, shifted by the plane's border of 4; bx = -4 at hx =
      // 0 gives column 0.
      const int32_t wx = ((bx + ((1 << hx) >> 1)) >> hx) + 4, wy = ((by + ((1 << hy) >> 1)) >> hy) + 4;
      if (wx < 0 || wy < 0 || wx >= c->weights_width || wy >= c->weights_height) continue;
      const int32_t w = c->weights[wy * c->weights_pitch + wx];
      if (w == 0) continue;
      uint8_t* blk = origin + by * level->pitch + bx;
      if (t > 0) {
        const uint8_t* cp = nullptr;
        int32_t cpitch = 0;
        if (coarse) {
          cp = coarse->samples + (coarse->margin_top + by / 2) * coarse->pitch + coarse->margin_left + bx / 2;
          cpitch = coarse->pitch;
        }
        // The limit grows with the skin weight and halves per level: luma level 1 with t = 16 and
        // w = 11 gives 176 >> 1 = 88.
        if (BlockFlatten(blk, level->pitch, cp, cpitch, c->keep, level->type, (t * w) >> j)) continue;
      }
      if (ring + steps > 0) BlockPatch(blk, level->pitch, level->type, steps, ring, c->keep, w, scale, table);
    }
  liExpTableRelease(arena, &table);
  return LI_OK;
}

}  // extern "C"
