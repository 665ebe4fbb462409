// Regions and pairs of smile, narrow nose, cheek lift and nose shading, built
// from a face's control points.
#include <cstring>

#include "facewarp/FaceWarp.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

struct Raw {
  int32_t l, t, r, b;
  // The first point seeds all four sides, so a rectangle must start with first set; later points
  // only widen it. The sides hold the extreme coordinates themselves.
  void Take(const fcx_point& p, bool first) {
    if (first) {
      l = r = p.x;
      t = b = p.y;
      return;
    }
    l = Min(l, p.x);
    r = Max(r, p.x);
    t = Min(t, p.y);
    b = Max(b, p.y);
  }
};

// Links the new pair in at the head, so a region's chain reads in the reverse of the order of the
// calls. The first position is (x0, y0), the second (x1, y1).
void PushPoint(MemArena* arena, ZfwWarpRegion* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  auto* p = static_cast<ZfwPointPair*>(arena_alloc(arena, sizeof(ZfwPointPair)));
  if (p == nullptr) return;  // a pair that cannot be had is left out
  *p = {x0, y0, x1, y1, r->points};
  r->points = p;
}

void PushLine(MemArena* arena, ZfwWarpRegion* r, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
              int32_t x3, int32_t y3) {
  auto* p = static_cast<ZfwLinePair*>(arena_alloc(arena, sizeof(ZfwLinePair)));
  if (p == nullptr) return;
  *p = {x0, y0, x1, y1, x2, y2, x3, y3, r->lines};
  r->lines = p;
}

// The region goes to the end of f->regions, so the list keeps creation order and f owns it from
// here on. f->regions must already be null or a valid list, as ZFW_FieldSetupInit does not set it.
ZfwWarpRegion* NewRegion(MemArena* arena, ZfwFieldSetup* f, int32_t kind) {
  auto* r = static_cast<ZfwWarpRegion*>(arena_alloc(arena, sizeof(ZfwWarpRegion)));
  if (r == nullptr) return nullptr;
  // Clearing gives the push helpers null chain heads to link to and ends the region list at this
  // node.
  std::memset(r, 0, sizeof(*r));
  ZFW_RegionRect(f, f->points, kind, &r->rect);
  ZfwWarpRegion** tail = &f->regions;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = r;
  return r;
}

}  // namespace

extern "C" {

// Keeps the caller's points by pointer, so they must outlive the set-up, while the box is copied.
// It leaves regions, frame_w and frame_h alone; the caller has to set them before the cheek kinds
// are used.
void ZFW_FieldSetupInit(ZfwFieldSetup* f, int32_t count, ZfwControlPoints* points, int32_t level, const LiRect* box) {
  const fcx_point* Q = points->p;
  f->points = points;
  f->count = count;
  // Height from the rounded mean of points 0 and 1 down to that of points 2 and 3; the other
  // modes' distances scale with it.
  f->dv = ((Q[2].y + Q[3].y + 1) >> 1) - ((Q[0].y + Q[1].y + 1) >> 1);
  // 9830 / 32768 is about 0.3, and 16384 rounds to nearest: dv = 100 gives 999384 >> 15 = 30.
  f->d3 = (9830 * f->dv + 16384) >> 15;
  f->box = *box;
  // Both operands carry the same 15-bit shift, so the ratio is 2 * level / 100, which is 1 at
  // level 50.
  f->strength = ZFW_FixDiv((2 * level) << 15, 100 << 15);
}

// Builds a raw rectangle in w from the points of the kind, then clips it to f->box and pulls it in
// to even coordinates. The cheek kinds also change f->box, so the order of calls affects later
// results.
void ZFW_RegionRect(ZfwFieldSetup* f, const ZfwControlPoints* cp, int32_t kind, LiRect* out) {
  const fcx_point* Q = cp->p;
  Raw w{};
  switch (kind) {
    case ZFW_KIND_SMILE: {
      const int32_t e = (9830 * f->dv + 16384) >> 15;
      w.Take(Q[2], true);
      w.Take(Q[3], false);
      w.Take(Q[10], false);
      w.Take(Q[11], false);
      w.t -= e;
      w.b += e;
      // Half the width goes on each side, which doubles it: 100 to 160 gives d = 30 and becomes 70
      // to 190.
      const int32_t d = (w.r - w.l + 1) >> 1;
      w.l -= d;
      w.r += d;
      break;
    }
    case ZFW_KIND_NOSE: {
      // Sum of the heights on both sides, so a / 2 below is their mean. The bottom may grow by
      // that much but not past the middle of points 2 and 3.
      const int32_t a = Q[15].y + Q[14].y - Q[13].y - Q[12].y;
      for (int i = 12; i <= 15; ++i) w.Take(Q[i], i == 12);
      w.t -= a / 2;
      w.b = Min(w.b + a / 2, (Q[2].y + Q[3].y + 1) / 2);
      const int32_t d = (w.r - w.l + 1) / 2;
      w.l -= d;
      w.r += d;
      break;
    }
    case ZFW_KIND_CHEEK1:
    case ZFW_KIND_CHEEK2: {
      const bool first = kind == ZFW_KIND_CHEEK1;
      const fcx_point& cheek = Q[first ? 16 : 17];
      const fcx_point& mouth = Q[first ? 2 : 3];
      const fcx_point& wing = Q[first ? 14 : 15];
      const int32_t c = first ? (Q[14].y + Q[12].y) / 2 : (Q[15].y + Q[13].y) / 2;
      const int32_t a = mouth.y - c;
      w.Take(fcx_point{cheek.x, c}, true);
      w.Take(mouth, false);
      w.Take(wing, false);
      // The top rises by the height from c to the mouth point, but no further than halfway between
      // the two points named here.
      w.t = Max(w.t - a, first ? (Q[6].y + Q[0].y) / 2 : (Q[7].y + Q[1].y) / 2);
      w.b = Min(w.b + a / 3, mouth.y);
      // A quarter of the width is added on each side. The side towards the nose stops at the mean
      // x of the four nose points, which keeps a cheek from spreading over the middle.
      const int32_t fw = ((w.r - w.l + 1) / 2) / 2;
      const int32_t centre = (Q[12].x + Q[13].x + Q[14].x + Q[15].x + 2) / 4;
      if (first) {
        w.r = Min(w.r + fw, centre);
        w.l -= fw;
      } else {
        w.l = Max(w.l - fw, centre);
        w.r += fw;
      }
      // The widened box stays in f, limited to the frame, so the clipping below and any later call
      // work with it.
      f->box.left = Max(Min(f->box.left, w.l), 0);
      f->box.top = Max(Min(f->box.top, w.t), 0);
      f->box.right = Min(Max(f->box.right, w.r), f->frame_w);
      f->box.bottom = Min(Max(f->box.bottom, w.b), f->frame_h);
      break;
    }
    // Takes nose shading and any kind not listed. The margin v is half the distance between points
    // 14 and 15, and the bottom stops at point 10.
    default: {
      const int32_t v = Max(Q[15].x - Q[14].x, 1) / 2;
      w.l = Min(Q[18].x, Q[14].x) - v;
      w.t = Min(Q[21].y, Q[18].y) - v;
      w.r = Max(Q[15].x, Q[21].x) + v;
      w.b = Min(Max(Q[14].y, Q[15].y) + v, Q[10].y);
      break;
    }
  }
  // Only reversed sides are repaired here, to an extent of one.
  if (w.r < w.l) w.r = w.l + 1;
  if (w.b < w.t) w.b = w.t + 1;
  const LiRect& B = f->box;
  // Left and top round up, right and bottom round down, so the result never leaves w or the box: 5
  // to 11 becomes 6 to 10. Even x values also fall on YUYV pixel pairs. A narrow or disjoint
  // rectangle can come out empty or reversed, so callers must allow for that.
  out->left = (Max(w.l, B.left) + 1) & ~1;
  out->top = (Max(w.t, B.top) + 1) & ~1;
  out->right = Min(B.right, w.r) & ~1;
  out->bottom = Min(B.bottom, w.b) & ~1;
}

// Appends the regions of one mode to f. Returns 0 when done, 3 for a mode without a set-up here
// and 4 when a region cannot be allocated. Regions added before a failure stay in the list for
// ZFW_FreeRegions.
int32_t ZFW_ModeSetup(MemArena* arena, ZfwFieldSetup* f, int32_t mode, const int32_t flags[3]) {
  const fcx_point* Q = f->points->p;
  switch (mode) {
    case 3: {
      // Without this flag there is nothing to warp: success, with no region added.
      if (flags[2] == 0) return 0;
      ZfwWarpRegion* r = NewRegion(arena, f, ZFW_KIND_SMILE);
      if (r == nullptr) return 4;
      // A third of d3 (10922 / 32768) times the strength, in 64 bits because the product outgrows
      // 32. Strength 32768 and d3 = 30 give 10, halved to 5.
      int32_t d = static_cast<int32_t>(
          (((static_cast<int64_t>(f->strength) * (10922 * static_cast<int64_t>(f->d3))) >> 15) + 16384) >> 15);
      d /= 2;
      PushPoint(arena, r, Q[2].x, Q[2].y, Q[2].x - d, Q[2].y - d);
      PushPoint(arena, r, Q[3].x, Q[3].y, Q[3].x + d, Q[3].y - d);
      // Equal positions make a pair without movement, which marks these points as staying put.
      PushPoint(arena, r, Q[10].x, Q[10].y, Q[10].x, Q[10].y);
      PushPoint(arena, r, Q[11].x, Q[11].y, Q[11].x, Q[11].y);
      return 0;
    }
    case 4: {
      ZfwWarpRegion* r = NewRegion(arena, f, ZFW_KIND_NOSE);
      if (r == nullptr) return 4;
      // A sixteenth of the width times the strength, rounded: width 40 at strength 32768 gives
      // 2.5, so 3. The second positions lie a4 outside the points, the first ones 1.5 or 2 times
      // a4.
      const int32_t a4 = static_cast<int32_t>(
          (((static_cast<int64_t>(Max(Q[15].x - Q[14].x, 1)) * f->strength + 8) >> 4) + 16384) >> 15);
      const int32_t g4 = Max(Q[15].y + Q[14].y - Q[13].y - Q[12].y, 1) / 6;
      PushPoint(arena, r, Q[12].x - 3 * a4 / 2, Q[12].y, Q[12].x - a4, Q[12].y);
      PushPoint(arena, r, Q[14].x - 2 * a4, Q[14].y - g4, Q[14].x - a4, Q[14].y - g4);
      PushPoint(arena, r, Q[13].x + 3 * a4 / 2, Q[13].y, Q[13].x + a4, Q[13].y);
      PushPoint(arena, r, Q[15].x + 2 * a4, Q[15].y - g4, Q[15].x + a4, Q[15].y - g4);
      return 0;
    }
    case 5: {
      // 655360 is 20 * 32768, so this is a twentieth of dv times the strength: dv = 100 at 32768
      // gives 5. The lift is at least one pixel.
      const int32_t a5 = Max(1, static_cast<int32_t>(static_cast<int64_t>(f->strength) * f->dv / 655360));
      // The first cheek must come first, since making its region widens the box that the second
      // one is clipped to.
      for (int side = 0; side < 2; ++side) {
        ZfwWarpRegion* r = NewRegion(arena, f, side == 0 ? ZFW_KIND_CHEEK1 : ZFW_KIND_CHEEK2);
        if (r == nullptr) return 4;
        int32_t c, g, u, m, e, v;
        if (side == 0) {
          c = (Q[14].y + Q[12].y) / 2;
          const int32_t w = Q[14].x - Q[16].x;
          // The low points m and e lie a third of the way from c down to the mouth point.
          g = c + (Q[2].y - c) / 3;
          // With point 16 at x = 100 and w = 80, u, m, e and v fall at 110, 120, 160 and 170. The
          // other side mirrors this.
          u = Q[16].x + w / 8;
          m = Q[16].x + w / 4;
          e = Q[16].x + 3 * w / 4;
          v = Q[14].x - w / 8;
        } else {
          c = (Q[15].y + Q[13].y) / 2;
          const int32_t w = Q[17].x - Q[15].x;
          g = c + (Q[3].y - c) / 3;
          u = Q[17].x - w / 8;
          m = Q[17].x - w / 4;
          e = Q[17].x - 3 * w / 4;
          v = Q[15].x + w / 8;
        }
        // The three lines join end to end from u through m and e to v. Only m and e rise by a5;
        // the ends keep their place and are pinned again by the two point pairs.
        PushLine(arena, r, u, c, m, g, u, c, m, g - a5);
        PushLine(arena, r, m, g, e, g, m, g - a5, e, g - a5);
        PushLine(arena, r, e, g, v, c, e, g - a5, v, c);
        PushPoint(arena, r, u, c, u, c);
        PushPoint(arena, r, v, c, v, c);
      }
      return 0;
    }
    case 6: {
      ZfwWarpRegion* r = NewRegion(arena, f, ZFW_KIND_SHADING);
      if (r == nullptr) return 4;
      // Insets of k from both sides leave a middle strip about w / 8 wide: w = 32 gives k = 14, h
      // = 4 and a strip of 4.
      const int32_t w = Q[13].x - Q[12].x, k = 7 * w / 16, h = 2 * w / 16;
      const int32_t c6 = Max(Q[14].y - Q[12].y, 1) / 10;
      // Three outlines of six corners each: the middle strip, then the side of point 12, then the
      // side of point 13. The grouping rests on position alone, so corners must not be reordered.
      const fcx_point poly[18] = {
          {(Q[20].x + Q[23].x) / 2 + 1, Q[23].y},
          {Q[13].x - k, Q[13].y},
          {Q[13].x - k, Q[15].y - c6},
          {Q[12].x + k, Q[14].y - c6},
          {Q[12].x + k, Q[12].y},
          {(Q[20].x + Q[23].x) / 2 - 1, Q[20].y},
          {(Q[12].x + Q[20].x) / 2 + h, (Q[20].y + Q[12].y) / 2},
          {Q[12].x + h, Q[12].y},
          {Q[12].x, (Q[12].y + (Q[12].y + Q[14].y) / 2) / 2},
          {(Q[14].x + Q[12].x) / 2, (Q[14].y + Q[12].y) / 2},
          {(Q[12].x + (Q[12].x + Q[20].x) / 2) / 2, (Q[12].y + (Q[12].y + Q[20].y) / 2) / 2},
          {Q[20].x + 2 * (Q[23].x - Q[20].x) / 16, Q[20].y},
          {(Q[13].x + (Q[13].x + Q[23].x) / 2) / 2, (Q[13].y + (Q[13].y + Q[23].y) / 2) / 2},
          {(Q[15].x + Q[13].x) / 2, (Q[13].y + Q[15].y) / 2},
          {Q[13].x, (Q[13].y + (Q[13].y + Q[15].y) / 2) / 2},
          {Q[13].x - h, Q[13].y},
          {(Q[13].x + Q[23].x) / 2 - h, (Q[23].y + Q[13].y) / 2},
          {Q[23].x + 2 * (Q[20].x - Q[23].x) / 16, Q[23].y},
      };
      // Pushed last first, so the chain reads in the listed order from its head.
      for (int i = 17; i >= 0; --i) PushPoint(arena, r, poly[i].x, poly[i].y, poly[i].x, poly[i].y);
      return 0;
    }
    default:
      return 3;
  }
}

// Frees both chains of a region before the region itself, reading each next pointer before its
// node goes. The arena must be the one the regions came from. Clearing the list head makes a
// second call do nothing.
void ZFW_FreeRegions(MemArena* arena, ZfwFieldSetup* f) {
  if (f == nullptr) return;
  ZfwWarpRegion* r = f->regions;
  while (r != nullptr) {
    for (ZfwPointPair* p = r->points; p != nullptr;) {
      ZfwPointPair* n = p->next;
      arena_free(arena, p);
      p = n;
    }
    for (ZfwLinePair* p = r->lines; p != nullptr;) {
      ZfwLinePair* n = p->next;
      arena_free(arena, p);
      p = n;
    }
    ZfwWarpRegion* n = r->next;
    arena_free(arena, r);
    r = n;
  }
  f->regions = nullptr;
}

}  // extern "C"
