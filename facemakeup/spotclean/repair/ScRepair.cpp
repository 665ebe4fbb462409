/*
 * Walks the listed spots one at a time and covers each with a patch taken from beside it in the
 * same picture. Two maps guide this: s gives the extent of each detected spot, while m2, a widened
 * working copy, says which pixels may serve as a source. Boxes are laid out in the normalised
 * frame, converted to even image coordinates and cloned through private copies of a 3 x 3 tile of
 * cells. Results go into dst at once, so list order matters: a later spot sees the pixels an
 * earlier repair wrote.
 */
#include "repair/ScRepair.h"

#include "common/LiBuffer.h"
#include "spotclean/SeamlessClone.h"

namespace {

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, void* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

}  // namespace

// Reads m2 but writes a separate map, so a pixel that has just been grown does not grow again.
// Labels other than 255 and value are never overwritten, because the window writes only where m2
// held one of those two. Pixels too near the edge for a whole window are not visited and end as
// 255 unless a spot's window reaches them; with ks 5 that border is two pixels wide.
int32_t scGrowSpots(MemArena* arena, const ScPlane& m2, int32_t w, int32_t h, int32_t ks, int32_t value) {
  li::Buffer<uint8_t> out(arena, int64_t{w} * h);
  if (!out.ok()) return LI_ERR_MEMORY;
  liMemSet(out.get(), 255, w * h);
  const int32_t r = ks / 2;
  for (int32_t y = r; y < h - (ks - 1 - r); ++y)
    for (int32_t x = r; x < w - (ks - 1 - r); ++x) {
      const int32_t v = m2.at(x, y);
      if (v == 255) continue;
      if (v != value) {
        out[y * w + x] = static_cast<uint8_t>(v);
        continue;
      }
      for (int32_t j = y - r; j < y - r + ks; ++j)
        for (int32_t i = x - r; i < x - r + ks; ++i) {
          const int32_t o = m2.at(i, j);
          if (o == 255 || o == value) out[j * w + i] = static_cast<uint8_t>(value);
        }
    }
  liCopyRows(m2.px, m2.pitch, out.get(), w, w, h);
  return LI_OK;
}

int32_t scCloneSpot(MemArena* arena, const LiImage* u, int32_t wp, int32_t hp, const LiImage* v, const uint8_t* mask,
                    int32_t mask_pitch, int32_t label) {
  ClnContext* ctx = nullptr;
  if (const int32_t rc = clnCreate(arena, 0, &ctx)) return rc;
  const int32_t sp = liAlign4(2 * wp), mp = liAlign4(wp), tp = liAlign4(6 * wp);
  li::Buffer<uint8_t> src(arena, int64_t{sp} * hp), msk(arena, int64_t{mp} * hp), tgt(arena, int64_t{tp} * 3 * hp);
  int32_t rc = LI_ERR_MEMORY;
  if (src.ok() && msk.ok() && tgt.ok()) {
    liCopyRows(src.get(), sp, reinterpret_cast<uint8_t*>(v->data), static_cast<int32_t>(v->pitch), 2 * wp, hp);
    // Only the wanted label is pasted: 128 lies in the clone's range of 65 to 192, and 0 lies
    // outside it.
    for (int32_t y = 0; y < hp; ++y)
      for (int32_t x = 0; x < wp; ++x) msk[y * mp + x] = mask[y * mask_pitch + x] == label ? 128 : 0;
    liCopyRows(tgt.get(), tp, reinterpret_cast<uint8_t*>(u->data), static_cast<int32_t>(u->pitch), 6 * wp, 3 * hp);
    const LiImage s = Record(wp, hp, 6, sp, src.get()), m = Record(wp, hp, 1, mp, msk.get());
    const LiImage t = Record(3 * wp, 3 * hp, 6, tp, tgt.get());
    clnSetSource(ctx, &s);
    clnSetMask(ctx, &m);
    // The offset (wp, hp) puts the source on the centre cell. The clone works in the copy, which
    // goes back to u only on success, so a call that fails after solving some regions leaves the
    // picture alone.
    rc = clnClone(ctx, &t, wp, hp, &t);
    if (rc == LI_OK)
      liCopyRows(reinterpret_cast<uint8_t*>(u->data), static_cast<int32_t>(u->pitch), tgt.get(), tp, 6 * wp, 3 * hp);
  }
  clnDestroy(ctx);
  return rc;
}

int32_t scRepairSpots(MemArena* arena, const LiImage* dst, const ScPlane& s, const uint16_t* g, int32_t gp, int32_t w,
                      int32_t h, int32_t uw, int32_t uh, const ScCandidates& list) {
  if (static_cast<LiFormat>(dst->format) != LI_YUYV || w <= 0 || h <= 0) return LI_OK;
  // Image pixels per frame pixel in 16.16 fixed point: a union 750 wide over a frame 300 wide
  // gives 163840, which is 2.5. The check above keeps the divisors from being zero.
  const int64_t ux = (int64_t{uw} << 16) / w, ty = (int64_t{uh} << 16) / h;
  const bool coarse = (ux >> 16) >= 5 && (ty >> 16) >= 5;
  const int32_t pitch = liAlign4(w);
  li::Buffer<uint8_t> m2b(arena, int64_t{pitch} * h);
  if (!m2b.ok()) return LI_ERR_MEMORY;
  const ScPlane m2 = {m2b.get(), pitch};
  liCopyRows(m2b.get(), pitch, s.px, s.pitch, w, h);
  if (const int32_t rc = scGrowSpots(arena, m2, w, h, coarse ? 3 : 5, kScSpot)) return rc;
  // Limits of the tile's mask. At a scale of 2.5 the whole part gives 60 * 2 + 60 = 180, so one
  // cell may be at most 60 image pixels wide.
  const int32_t E = static_cast<int32_t>(60 * (ux >> 16) + 60), F = static_cast<int32_t>(60 * (ty >> 16) + 60);
  li::ScopedMask cm(arena);
  if (cm.create(E, F)) return LI_ERR_MEMORY;
  liMaskFill(&cm.m, 255);
  li::Buffer<int32_t> points(arena, 65536);
  if (!points.ok()) return LI_ERR_MEMORY;
  // Must equal half the window given to scGrowSpots (3 / 2 = 1, 5 / 2 = 2), so that the box takes
  // in the widened spot.
  const int32_t grow = coarse ? 1 : 2;
  for (int32_t c = 0; c < list.count; ++c) {
    const int32_t x = list.xy[2 * c], y = list.xy[2 * c + 1];
    // A listed position may belong to a region that was dropped after listing, so the map decides.
    if (!(x > 0 && x <= w - 1 && y > 0 && y <= h - 1) || s.at(x, y) != kScSpot) continue;
    LiRect box;
    const int32_t n = scFillComponent(s.px, s.pitch, w, h, x, y, kScSpot, 80, points.get(), 65536, &box);
    if (n > 65532) continue;
    int32_t left = x + box.left - grow, top = y + box.top - grow;
    int32_t right = x + box.right + grow, bottom = y + box.bottom + grow;
    left &= ~1;
    top &= ~1;
    right = (right + 1) & ~1;
    bottom = (bottom + 1) & ~1;
    if (!(right > left && bottom > top && left > 0 && right <= w - 1 && top > 0 && bottom <= h - 1)) continue;
    // Even edges keep each YUYV pair whole. At 2.5, left 10 gives 25 - 1 = 24 and right 16 gives
    // 40 + 2 = 42: the cell is 18 wide, and wn rounds 7.2 to 7.
    const int32_t L = static_cast<int32_t>(((left * ux + 32768) >> 16) - 1) & ~1;
    const int32_t R = static_cast<int32_t>(((right * ux + 32768) >> 16) + 2) & ~1;
    const int32_t T = static_cast<int32_t>(((top * ty + 32768) >> 16) - 1) & ~1;
    const int32_t B = static_cast<int32_t>(((bottom * ty + 32768) >> 16) + 2) & ~1;
    const int32_t wp = R - L, hp = B - T;
    if (!(wp > 0 && wp <= E && hp > 0 && hp <= F)) continue;
    if (3 * wp > E || 3 * hp > F) continue;  // the tile's mask must fit the clone mask
    const int32_t wn = static_cast<int32_t>(((int64_t{wp} << 16) + ux / 2) / ux);
    const int32_t hn = static_cast<int32_t>(((int64_t{hp} << 16) + ty / 2) / ty);
    if (!(top - hn >= 0 && bottom + hn <= h - 1 && left - wn >= 0 && right + wn <= w - 1)) continue;
    // The cells below and right start a cell past the box's top and left,
    // and a cell is wider than the box: they must end in the frame too.
    if (top + 2 * hn > h || left + 2 * wn > w) {
      for (int32_t j = top; j < bottom; ++j) liMemSet(&m2.at(left, j), 255, right - left);
      continue;
    }
    const int32_t sx0 = Max(L - wp, 0), sy0 = Max(T - hp, 0);
    // A tile reaching past the image would be read and written out of bounds.
    if (sx0 + 3 * wp > uw || sy0 + 3 * hp > uh) {
      for (int32_t j = top; j < bottom; ++j) liMemSet(&m2.at(left, j), 255, right - left);
      continue;
    }
    // The clone mask is cut from the frame where the tile lies in the image;
    // cut from (left - wn, top - hn) it would sit up to two image pixels
    // above and left of the spot and paste beside it.
    const int32_t fx0 = static_cast<int32_t>(((int64_t{sx0} << 16) + ux / 2) / ux);
    const int32_t fy0 = static_cast<int32_t>(((int64_t{sy0} << 16) + ty / 2) / ty);
    // In the same example sx0 is 24 - 18 = 6 and fx0 is 2, not left - wn = 3, so the three cells
    // need their own check from this origin.
    if (fx0 + 3 * wn > w || fy0 + 3 * hn > h) {
      for (int32_t j = top; j < bottom; ++j) liMemSet(&m2.at(left, j), 255, right - left);
      continue;
    }
    for (int32_t j = 0; j < 3 * hp && j < F; ++j) liMemSet(&cm.at(0, j), 255, E);
    scResizePlane(&m2.at(fx0, fy0), m2.pitch, 3 * wn, 3 * hn, cm.m.pixels, cm.m.pitch, 3 * wp, 3 * hp);
    int32_t best = -1;
    // Also the ceiling: a cell whose gradients add up to 65536 or more is never chosen. The
    // comparison is strict, so on a tie the earlier cell wins, in the order above, left, right,
    // below.
    int64_t best_cost = 65536;
    static const int32_t kCells[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t cx = left + kCells[k][1] * wn, cy = top + kCells[k][0] * hn;
      bool usable = true;
      int64_t cost = 0;
      for (int32_t j = cy; j < cy + hn && usable; ++j)
        for (int32_t i = cx; i < cx + wn; ++i) {
          const int32_t v = m2.at(i, j);
          if (v == 0 || v == kScSpot) {
            usable = false;
            break;
          }
          cost += g[j * gp + i];
        }
      if (usable && cost < best_cost) {
        best = k;
        best_cost = cost;
      }
    }
    if (best >= 0) {
      LiImage u = *dst, v = *dst;
      liImgOffset(&u, sx0, sy0);
      u.width = 3 * wp;
      u.height = 3 * hp;
      liImgOffset(&v, sx0 + (kCells[best][1] + 1) * wp, sy0 + (kCells[best][0] + 1) * hp);
      v.width = wp;
      v.height = hp;
      if (const int32_t rc = scCloneSpot(arena, &u, wp, hp, &v, &cm.at(wp, hp), cm.m.pitch, kScSpot)) return rc;
    }
    // Frees the box, so that later spots may use these pixels as a source.
    for (int32_t j = top; j < bottom; ++j) liMemSet(&m2.at(left, j), 255, right - left);
  }
  return LI_OK;
}
