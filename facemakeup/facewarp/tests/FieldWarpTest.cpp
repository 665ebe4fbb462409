// The feature-pair warp on YUYV pictures against a plain per-pixel form of
// it kept here (every grid position displaced on its own, every pixel sampled
// through ZFW_SampleYuyv), on random pictures, regions and point pairs: near
// pairs, far ones, pairs heaped on one spot and pairs far off the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "facewarp/FaceWarp.h"

namespace {

// A picture position in Q15, where 32768 is one pixel.
struct Pos {
  int32_t x, y;
};

struct Pair {
  int32_t x1, y1, dx, dy;  // target in Q15, displacement in pixels
};

// Squared distance in 1/32 square pixels: the shift by 5 leaves 10 fraction bits, and each square
// then drops 15 of its 20. One pixel apart gives (1024 * 1024) >> 15 = 32.
int64_t Dist(int32_t x, int32_t y, int32_t px, int32_t py) {
  const int64_t ex = (static_cast<int64_t>(x) - px) >> 5, ey = (static_cast<int64_t>(y) - py) >> 5;
  return ((ex * ex) >> 15) + ((ey * ey) >> 15);
}

// Approximates 2^30 / q. The table steps by 4096, so this range uses indexes 8 to 1023; smaller q
// would land on too coarse a step and larger q past the last entry, so both are computed instead.
int32_t Weight(int64_t q) {
  if (q >= 32768 && q < 4194304) return ZfwRecipTable[q >> 12];
  return ZFW_Recip(static_cast<int32_t>(q));
}

// Mean of the pair displacements, weighted by closeness. One pair lying on the position weighs
// 2^30 / 128 = 8388608; with dx 3 and no border weight, 25165824 times the reciprocal 128, shifted
// by 15, gives 98304, three pixels in Q15.
Pos Displace(const ZfwPixelContext* c, const std::vector<Pair>& pairs, int32_t x, int32_t y) {
  int64_t S = 0, Tx = 0, Ty = 0;
  for (const Pair& p : pairs) {
    // The added 128 keeps the divisor above zero when the position lies on the target.
    const int64_t w = Weight(Dist(x, y, p.x1, p.y1) + 128);
    S += w;
    Tx += w * p.dx;
    Ty += w * p.dy;
  }
  // The border weight joins the divisor only, so a positive one pulls the shift toward zero
  // without favouring a direction.
  int32_t d = static_cast<int32_t>(S + ZFW_BorderWeight(c, x, y));
  int32_t nx = static_cast<int32_t>(Tx), ny = static_cast<int32_t>(Ty);
  // Dividing both sides by 256 keeps the quotient but gives the reciprocal more digits: for d = 1
  // << 24 it is 16384 instead of 64.
  if (d < -(1 << 24) || d > (1 << 24) - 1) {
    nx >>= 8;
    ny >>= 8;
    d >>= 8;
  }
  const int64_t r = ZFW_Recip(d);
  return Pos{x + static_cast<int32_t>((nx * r) >> 15), y + static_cast<int32_t>((ny * r) >> 15)};
}

Pos Mean2(const Pos& a, const Pos& b) {
  return Pos{static_cast<int32_t>((static_cast<int64_t>(a.x) + b.x) >> 1),
             static_cast<int32_t>((static_cast<int64_t>(a.y) + b.y) >> 1)};
}

void Put(const ZfwPixelContext* c, const Pos& p, int32_t col, int32_t row) {
  if (col < 0 || row < 0 || col >= c->out_w || row >= c->out_h) return;
  ZFW_SampleYuyv(c, p.x, p.y, c->out + static_cast<int64_t>(row) * c->out_pitch, col);
}

// Displaces every second column and row and fills the rest with means. A region from 0,0 to 16,12
// has grid columns 2 to 12 and rows 3 to 9, and writes columns 2 to 11.
void Reference(const ZfwPixelContext* c, const std::vector<Pair>& pairs) {
  const int32_t xa = (c->left + 3) & ~1, xb = (c->right - 3) & ~1;
  if (xb <= xa) return;
  const int32_t n = xb - xa + 1;
  std::vector<Pos> prev(n), cur(n);
  bool first = true;
  for (int32_t y = c->top + 3; y <= c->bottom - 3; y += 2) {
    for (int32_t x = xa; x <= xb; x += 2) cur[x - xa] = Displace(c, pairs, x * 32768, y * 32768);
    // Both ends are even, so each odd column has two computed neighbours. This must precede the
    // row means below, which reuse these rounded values.
    for (int32_t x = xa + 1; x < xb; x += 2) cur[x - xa] = Mean2(cur[x - xa - 1], cur[x - xa + 1]);
    for (int32_t x = xa; x < xb; ++x) {
      Put(c, cur[x - xa], x, y);
      // The row between two grid rows can only be written once the lower one is known.
      if (!first) Put(c, Mean2(cur[x - xa], prev[x - xa]), x, y - 1);
    }
    first = false;
    std::swap(prev, cur);
  }
}

struct Rng {
  // The state must start non-zero, since xorshift never leaves zero.
  uint32_t s;
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int32_t In(int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(Next() % static_cast<uint32_t>(hi - lo + 1)); }
};

TEST(FieldWarp, YuyvEqualsThePlainPerPixelForm) {
  Rng rng{2463534242u};
  for (int round = 0; round < 160; ++round) {
    const bool big = round % 8 == 0;
    const int32_t W = big ? rng.In(700, 1000) : rng.In(8, 200), H = big ? rng.In(300, 500) : rng.In(8, 160);
    const int32_t pitch = 2 * W + 2 * rng.In(0, 4);
    SCOPED_TRACE(testing::Message() << "round " << round << " picture " << W << "x" << H);
    std::vector<uint8_t> src(static_cast<size_t>(pitch) * H);
    for (uint8_t& b : src) b = static_cast<uint8_t>(rng.Next() >> 24);
    // Regions inside, across the edges and past them.
    const int32_t left = rng.In(-20, W - 4), top = rng.In(-20, H - 4);
    // A region 4 wide leaves no grid: left 10 and right 14 give xa 12 and xb 10, and the picture
    // must stay as it was.
    const int32_t right = round % 3 == 0 ? W : left + rng.In(4, W + 20), bottom = round % 3 == 0 ? H : top + rng.In(4, H + 20);
    std::vector<Pair> pairs;
    ZfwPointPair nodes[9];
    const int32_t count = rng.In(1, 9);
    for (int32_t i = 0; i < count; ++i) {
      int32_t x0, y0, x1, y1;
      switch (rng.In(0, 3)) {
        case 0:  // heaped on the first pair's target
          x1 = i == 0 ? rng.In(0, W) : nodes[0].x1;
          y1 = i == 0 ? rng.In(0, H) : nodes[0].y1;
          break;
        case 1:  // far off the picture
          x1 = rng.In(-30000, 30000);
          y1 = rng.In(-30000, 30000);
          break;
        default:
          x1 = rng.In(left - 10, right + 10);
          y1 = rng.In(top - 10, bottom + 10);
      }
      x0 = x1 + rng.In(-25, 25);
      y0 = y1 + rng.In(-25, 25);
      nodes[i] = ZfwPointPair{x0, y0, x1, y1, i > 0 ? &nodes[i - 1] : nullptr};
    }
    // Pairs in the order the warp walks its list.
    for (const ZfwPointPair* p = &nodes[count - 1]; p != nullptr; p = p->next)
      pairs.push_back(Pair{p->x1 * 32768, p->y1 * 32768, p->x0 - p->x1, p->y0 - p->y1});
    ZfwWarpRegion region{};
    region.rect = LiRect{left, top, right, bottom};
    region.points = &nodes[count - 1];

    // Both outputs start as the source, so a stray write into the frame or the row padding also
    // shows up in the comparison.
    std::vector<uint8_t> ours(src), theirs(src);
    ZfwPixelContext c{};
    c.left = left;
    c.top = top;
    c.right = right;
    c.bottom = bottom;
    c.qleft = left * 32768;
    c.qtop = top * 32768;
    c.qright = right * 32768;
    c.qbottom = bottom * 32768;
    c.pic_w = W * 32768;
    c.pic_h = H * 32768;
    c.format = ZFW_FORMAT_YUYV;
    c.out_w = W;
    c.out_h = H;
    c.src = src.data();
    c.src_pitch = pitch;
    c.out_pitch = pitch;
    c.out = theirs.data();
    Reference(&c, pairs);
    c.out = ours.data();
    MemArena* arena = nullptr;
    ASSERT_EQ(ZFW_FieldWarp(arena, &c, &region), 1);
    ASSERT_EQ(ours, theirs);
  }
}

}  // namespace
