// Detail synthesis under the dark circle: luma detail rebuilt from the
// border inwards out of nearby flat windows, chroma detail drawn at random
// from the range found below the region.
#include <ctime>

#include "common/LiBuffer.h"
#include "darkcircle/DarkCircle.h"
#include "teethwhite/TeethWhite.h"

namespace {

// A strict comparison, so equal arguments give b.
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Abs(int32_t a) { return a < 0 ? -a : a; }

uint32_t ClockSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

uint32_t (*g_seed_source)(void) = ClockSeconds;

// The nearest mask sample of plane pixel (x, y).
struct Sampler {
  // The steps are 16.16 fixed point and rounded down, so the last plane pixel still maps inside
  // the mask. With a mask 4 wide and a plane 16 wide cx is 16384, and x = 5 reads column 81920 >>
  // 16 = 1.
  Sampler(const LiMask* m, int32_t w, int32_t h)
      : m(m), cx((int64_t{m->width} << 16) / w), cy((int64_t{m->height} << 16) / h) {}
  uint8_t operator()(int32_t x, int32_t y) const {
    return m->pixels[((y * cy) >> 16) * m->pitch + ((x * cx) >> 16)];
  }
  const LiMask* m;
  int64_t cx, cy;
};

// The generator of the random detail: its own state, seeded per call.
class Draws {
 public:
  explicit Draws(uint32_t seed) : state_(seed) {}
  uint32_t Next() {
    // The unsigned state wraps modulo 2^32 by design. The upper bits are returned, 0 to 32767,
    // because the low bits of such a generator repeat after short periods.
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) & 0x7FFF;
  }

 private:
  uint32_t state_;
};

}  // namespace

extern "C" {

void dcSetSeedSource(uint32_t (*source)(void)) { g_seed_source = source ? source : ClockSeconds; }

// Rank 0 selects the smallest sample. The peeling below passes the same mask as source and
// destination.
int32_t dcMaskMin(MemArena* arena, const LiMask* src, LiMask* dst, int32_t size) {
  return twMaskRank(arena, src, dst, size, 0);
}

int32_t dcSynthLumaDetail(MemArena* arena, int8_t* d, int32_t pitch, int32_t w, int32_t h, const LiMask* mc,
                          int32_t e) {
  // An empty plane must leave here, since Sampler divides by w and h.
  if (w <= 0 || h <= 0) return LI_OK;
  // For e = 1 the stride is forced to 1, because (1 + 1) / 3 is 0 and the window scan would never
  // advance. For e = 5 the stride is 2 and the side 11.
  const int32_t S = e == 1 ? 1 : (e + 1) / 3, side = 2 * e + 1;
  li::ScopedMask m1(arena), t(arena), o(arena);
  li::Buffer<int32_t> peel(arena, int64_t{w} * h), cand(arena, int64_t{w} * h);
  li::Buffer<uint8_t> cls(arena, int64_t{side} * side);
  if (m1.create(w, h) || t.create(w, h) || o.create(w, h) || !peel.ok() || !cand.ok() || !cls.ok())
    return LI_ERR_MEMORY;
  const Sampler mask(mc, w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) t.at(x, y) = mask(x, y);
  liCopyRows(m1.m.pixels, m1.m.pitch, t.m.pixels, t.m.pitch, w, h);
  int32_t np = 0;
  // Each round erodes the mask and appends the pixels that just became zero, so peel lists the
  // region from its border inwards. A pixel turns zero once at most, which keeps np within w * h.
  // A mask without zeros yields no peel at all.
  for (;;) {
    liCopyRows(o.m.pixels, o.m.pitch, m1.m.pixels, m1.m.pitch, w, h);
    if (const int32_t rc = dcMaskMin(arena, &m1.m, &m1.m, 2)) return rc;
    const int32_t before = np;
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (o.at(x, y) && !m1.at(x, y)) peel[np++] = y * w + x;
    if (np == before) break;
  }
  // Peeling has eaten m1, so the sampled mask is restored. From here a non-zero m1 means "still to
  // be filled".
  liCopyRows(m1.m.pixels, m1.m.pitch, t.m.pixels, t.m.pitch, w, h);
  auto D = [&](int32_t x, int32_t y) -> int8_t& { return d[y * pitch + x]; };
  int32_t nk = 0;
  for (int32_t y = 0; y + side <= h; y += S)
    for (int32_t x = 0; x + side <= w; x += S) {
      bool flat = true;
      // A source window must lie wholly outside the mask and hold no value beyond 10 either way.
      // Only masked pixels are written later, so the sources keep their original detail.
      for (int32_t j = 0; j < side && flat; ++j)
        for (int32_t i = 0; i < side; ++i)
          if (m1.at(x + i, y + j) != 0 || Abs(D(x + i, y + j)) > 10) {
            flat = false;
            break;
          }
      if (flat) cand[nk++] = y * w + x;
    }
  // Without a flat window nearby there is nothing to copy from.
  if (nk == 0) return LI_OK;
  for (int32_t k = 0; k < np; ++k) {
    const int32_t px = peel[k] % w, py = peel[k] / w;
    // An earlier patch already covered this pixel.
    if (!m1.at(px, py)) continue;
    for (int32_t dy = -e; dy <= e; ++dy)
      for (int32_t dx = -e; dx <= e; ++dx) {
        const int32_t x = px + dx, y = py + dy;
        uint8_t c = 0;
        if (dx == 0 && dy == 0) {
          c = 0;
        } else if (x < 0 || y < 0 || x >= w || y >= h) {
          // Positions off the plane are neither compared nor written; 255 marks known pixels to
          // compare, 0 those to fill.
          c = 128;
        } else {
          c = m1.at(x, y) == 0 ? 255 : 0;
        }
        cls[(dy + e) * side + dx + e] = c;
      }
    int32_t best = 0;
    int64_t best_sum = -1;
    for (int32_t c = 0; c < nk; ++c) {
      const int32_t cx = cand[c] % w + e, cy = cand[c] / w + e;
      int64_t sum = 0;
      for (int32_t dy = -e; dy <= e; ++dy)
        for (int32_t dx = -e; dx <= e; ++dx)
          if (cls[(dy + e) * side + dx + e] == 255) sum += Abs(D(cx + dx, cy + dy) - D(px + dx, py + dy));
      // On a tie the first window in scan order wins, also when no neighbour is known and all sums
      // are 0.
      if (best_sum < 0 || sum < best_sum) {
        best_sum = sum;
        best = c;
      }
    }
    const int32_t cx = cand[best] % w + e, cy = cand[best] / w + e;
    for (int32_t dy = -e; dy <= e; ++dy)
      for (int32_t dx = -e; dx <= e; ++dx) {
        const int32_t x = px + dx, y = py + dy;
        if (cls[(dy + e) * side + dx + e] != 0 || x < 0 || y < 0 || x >= w || y >= h) continue;
        const int32_t q = m1.at(x, y);
        // The mask value weighs copy against old detail: q = 51, copy 10 and old 40 give (510 +
        // 8160 + 127) / 255 = 34.
        int32_t v = (q * D(cx + dx, cy + dy) + (255 - q) * D(x, y) + 127) / 255;
        v = v < -128 ? -128 : v > 127 ? 127 : v;
        D(x, y) = static_cast<int8_t>(v);
        // The filled pixel now counts as known, so later patches are matched against it.
        m1.at(x, y) = 0;
      }
  }
  return LI_OK;
}

int32_t dcRandomDetail(int8_t* d, int32_t pitch, int32_t w, int32_t h, const LiMask* mc) {
  if (w <= 0 || h <= 0) return LI_OK;
  const Sampler mask(mc, w, h);
  int64_t hist[256] = {};
  int64_t total = 0;
  for (int32_t x = 0; x < w; ++x)
    for (int32_t y = 1; y < h; ++y) {
      // The first lower edge of the mask in a column starts the reference, which runs to the
      // bottom row.
      if (!(mask(x, y - 1) != 0 && mask(x, y) == 0)) continue;
      for (int32_t j = y; j < h; ++j) ++hist[d[j * pitch + x] + 128];
      total += h - y;
      break;
    }
  // These defaults survive when no column has a reference, and give the widest range.
  int32_t first = 0, last = 255, k = 0, m = 255;
  for (int32_t i = 0; i < 256; ++i)
    if (hist[i]) {
      first = i;
      break;
    }
  for (int32_t i = 255; i >= 0; --i)
    if (hist[i]) {
      last = i;
      break;
    }
  int64_t cum = 0;
  for (int32_t i = 0; i < 256; ++i) {
    cum += hist[i];
    // Up to 5 percent is cut from each end: of 128 values the 7th smallest sets k.
    if (100 * cum > 5 * total) {
      k = i;
      break;
    }
  }
  cum = 0;
  for (int32_t i = 255; i >= 0; --i) {
    cum += hist[i];
    if (100 * cum > 5 * total) {
      m = i;
      break;
    }
  }
  // When one value dominates, the trimmed ends meet, and the untrimmed range is used instead.
  if (k >= m) {
    k = first;
    m = last;
  }
  // Bins are offset by 128, so lo lies one below the value of k and hi one above that of m.
  const int32_t lo = k - 129, hi = m - 127;
  Draws draws(g_seed_source());
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (!mask(x, y)) continue;
      // A number is drawn for masked pixels only, so equal masks and seeds give equal sequences.
      const uint32_t r = draws.Next() % 10;
      // r stops at 9, so hi itself is not reached. For the widest range, r = 1 gives -129 + 25.7,
      // cut to -103.
      int32_t v = static_cast<int32_t>(lo + static_cast<int32_t>(r) * (hi - lo) * 0.1);
      v = v < -128 ? -128 : v > 127 ? 127 : v;
      d[y * pitch + x] = static_cast<int8_t>(v);
    }
  return LI_OK;
}

}  // extern "C"
