// Lip stick: a lip mask warped from the lip template with the mouth opening
// cut out, a highlight mask from the brightest lip pixels (cached in the
// handle), and the colour, gloss and highlight blends.
#include <algorithm>
#include <cmath>
#include <vector>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "effects/EffectCommon.h"
#include "paint/FloodFill.h"
#include "paint/WarpArea.h"

namespace {

// kLipW is the row step of LipTemplate; the masks take just the first 119 columns of each row.
constexpr int32_t kLipW = 120, kLipH = 95;

// Per column of the placed mask: the row between the two lips.
void fmLipSeam(const ZfmRegionMask& s, fcx_point t0, fcx_point t2, std::vector<int32_t>& seam) {
  const int32_t w = zfmRegionWidth(&s), h = zfmRegionHeight(&s);
  seam.assign(w, -1);
  for (int32_t x = 0; x < w; ++x) {
    auto at = [&](int32_t y) { return s.pixels[y * s.pitch + x]; };
    int32_t y = 0;
    while (y < h && at(y) <= 64) ++y;
    while (y < h && at(y) > 64) ++y;
    // Reaching the bottom here or after the gap means the column lacks two separate lips, and it
    // keeps the -1 mark for the steps below.
    if (y >= h) continue;
    const int32_t gap_start = y;
    while (y < h && at(y) <= 64) ++y;
    if (y >= h) continue;
    // The middle of the gap: if it starts at row 41 and the lower lip begins at row 50, the seam
    // is 45.
    seam[x] = (gap_start + y) / 2;
  }
  int32_t f = -1, l = -1;
  for (int32_t x = 0; x < w; ++x)
    if (seam[x] >= 0) {
      if (f < 0) f = x;
      l = x;
    }
  // Without a gap in any column the seam is a level line at the mean height of the two corners.
  if (f < 0) {
    std::fill(seam.begin(), seam.end(), (t0.y + t2.y) / 2 - s.top);
    return;
  }
  const int32_t x0 = t0.x - s.left, x2 = t2.x - s.left, y0 = t0.y - s.top, y2 = t2.y - s.top;
  // Outside the columns with a gap the seam runs in a straight line to the mouth corner. With f =
  // 10, seam[f] = 48 and a corner at (0,40), column 5 gets 44. The equality test avoids a division
  // by zero.
  for (int32_t i = 0; i < f; ++i) seam[i] = x0 == f ? seam[f] : seam[f] + (i - f) * (y0 - seam[f]) / (x0 - f);
  for (int32_t i = l + 1; i < w; ++i) seam[i] = x2 == l ? seam[l] : seam[l] + (i - l) * (y2 - seam[l]) / (x2 - l);
  // Columns between without a gap of their own take the line between their neighbours.
  for (int32_t i = f; i <= l; ++i) {
    if (seam[i] >= 0) continue;
    int32_t j = i;
    while (seam[j] < 0) ++j;
    // Each filled column becomes the left neighbour of the next, so the steps stay even: two
    // missing columns between 40 and 46 become 42 and 44. The search for j ends at column l at the
    // latest, which has a value.
    seam[i] = seam[i - 1] + (seam[j] - seam[i - 1]) / (j - i + 1);
  }
}

// Leaves the seam row itself standing, as fmMaskClearBelow does, so the two lips share that row
// and no slit opens between them. Limiting the loop covers seam values beyond the mask, which the
// extended lines can produce.
void fmMaskClearAbove(ZfmRegionMask& a, const std::vector<int32_t>& seam) {
  for (int32_t x = 0; x < zfmRegionWidth(&a); ++x)
    for (int32_t y = 0; y < std::min(seam[x], zfmRegionHeight(&a)); ++y) a.pixels[y * a.pitch + x] = 0;
}

void fmMaskClearBelow(ZfmRegionMask& a, const std::vector<int32_t>& seam) {
  for (int32_t x = 0; x < zfmRegionWidth(&a); ++x)
    for (int32_t y = std::max(seam[x] + 1, 0); y < zfmRegionHeight(&a); ++y) a.pixels[y * a.pitch + x] = 0;
}

// Grows a square about the centre until it holds a 0 pixel.
fcx_point fmMaskInnerPoint(const ZfmRegionMask& s, fcx_point centre) {
  const int32_t w = zfmRegionWidth(&s), h = zfmRegionHeight(&s);
  for (int32_t r = 0; r < std::max(w, h); ++r)
    for (int32_t y = std::max(centre.y - r, 0); y <= std::min(centre.y + r, h - 1); ++y)
      for (int32_t x = std::max(centre.x - r, 0); x <= std::min(centre.x + r, w - 1); ++x)
        if (s.pixels[y * s.pitch + x] == 0) return fcx_point{x, y};
  return centre;
}

// Tells whether m[1] rises less than about 1/16 of the corner distance above the corner line,
// which makes the triangle m[0], m[1], m[2] very thin. With corners (0,0) and (160,0) the limit is
// 10 rows: m[1] = (80,-8) gives 16c = -20480, not below -25600, so the lip is split; (80,-12)
// gives -30720 and it is not.
bool fmLipSplitTest(const fcx_point* m) {
  const int64_t dx = m[0].x - m[2].x, dy = m[0].y - m[2].y;
  const int64_t c = int64_t{m[1].x - m[2].x} * dy - int64_t{m[1].y - m[2].y} * dx;
  return 16 * c >= -(dx * dx + dy * dy);
}

// Warps `a` into the lip mask over the mapped box of a's non-zero pixels.
void WarpPart(const ZfmRegionMask& a, const fcx_point* src, const fcx_point* dst, ZfmRegionMask& lip,
              ZfmPredicate combine) {
  LiRect nz;
  ZFM_RegionMaskBounds(&a, zfmPredGreater, 0, &nz);
  // The bounds of a mask without non-zero pixels start at or past its right edge; there is nothing
  // to warp then.
  if (nz.left >= a.right) return;
  LiRect area;
  fmAffineBounds(&area, &nz, src, dst);
  ++area.right;
  ++area.bottom;
  fm::WarpTemplateIn(&a, src, dst, &lip, area, combine);
}

// Works on two scratch masks in template space. s holds the solid mouth and later the opening, and
// a is the copy that is clipped for each warp. The lips are collected in out by maximum, the
// opening is subtracted, and the result is blurred. On success the caller owns out.
int32_t fmLipMask(MemArena* arena, const fcx_point* m, ZfmRegionMask* out) {
  const fcx_point* T = LipTemplatePoints;
  const LiRect place{0, 0, 119, 95};
  ZfmRegionMask a{}, s{};
  if (ZFM_RegionMaskCreate(arena, &a, &place) || ZFM_RegionMaskCreate(arena, &s, &place)) {
    ZFM_RegionMaskRelease(arena, &a);
    return ZFM_ERR_MEMORY;
  }
  liCopyRows(s.pixels, s.pitch, LipTemplate, kLipW, 119, 95);
  std::vector<int32_t> seam;
  // The seam is read from the gap between the lips, so it must be found before the fill below
  // closes that gap.
  fmLipSeam(s, T[0], T[2], seam);
  // The mouth opening filled: S becomes the solid mouth.
  LiMask sv;
  ZFM_RegionMaskView(&sv, &s);
  const fcx_point seed = fmMaskInnerPoint(s, fcx_point{60, 47});
  int32_t rc = ZFM_OK;
  // A fill count of 0 is an error only if the seed is still below 255; a seed that was already 255
  // had nothing to fill.
  if (fmFloodFill(arena, &sv, &sv, seed.x, seed.y, zfmPredLess, 255, nullptr, 255) == 0 &&
      s.pixels[seed.y * s.pitch + seed.x] != 255)
    rc = ZFM_ERR_MEMORY;
  LiRect b1, b2, bounds;
  const fcx_point s1[3] = {T[0], T[1], T[2]}, d1[3] = {m[0], m[1], m[2]};
  const fcx_point s3[3] = {T[0], T[3], T[2]}, d3[3] = {m[0], m[3], m[2]};
  fmAffineBounds(&b1, &place, s1, d1);
  fmAffineBounds(&b2, &place, s3, d3);
  zfmRectUnion(&bounds, &b1, &b2);
  // Negative sides are cut to 0 and the box keeps at least one pixel each way. The right and
  // bottom are not cut to the picture, so later reads must cope with positions past its edge.
  bounds.left = std::max(bounds.left, 0);
  bounds.top = std::max(bounds.top, 0);
  bounds.right = std::max(bounds.right, bounds.left + 1);
  bounds.bottom = std::max(bounds.bottom, bounds.top + 1);
  if (rc == ZFM_OK) rc = ZFM_RegionMaskCreate(arena, out, &bounds);
  if (rc == ZFM_OK) {
    // The lip parts are merged by maximum with what is already there, so the mask has to start at
    // 0.
    ZFM_RegionMaskFill(out, 0);
    const bool split = fmLipSplitTest(m);
    // Clipping destroys part of a, so it is refilled from s before each warp. Once s has been
    // turned into the opening further down, the same call loads that instead.
    auto load = [&] { liCopyRows(a.pixels, a.pitch, s.pixels, s.pitch, 119, 95); };
    // Lower lip.
    load();
    if (split)
      fmMaskClearAbove(a, seam);
    else
      fmMaskClipHalfPlane(&a, T[0], T[2]);
    WarpPart(a, s3, d3, *out, zfmPredMax);
    // Upper lip, in two halves about the line through T1 and T4 when split.
    if (split) {
      load();
      fmMaskClearBelow(a, seam);
      // Swapping the two points keeps the other side of the line, which is how the halves here and
      // in the opening below are separated.
      fmMaskClipHalfPlane(&a, T[1], T[4]);
      const fcx_point sl[3] = {T[0], T[1], T[4]}, dl[3] = {m[0], m[1], m[4]};
      WarpPart(a, sl, dl, *out, zfmPredMax);
      load();
      fmMaskClearBelow(a, seam);
      fmMaskClipHalfPlane(&a, T[4], T[1]);
      const fcx_point sr[3] = {T[2], T[1], T[4]}, dr[3] = {m[2], m[1], m[4]};
      WarpPart(a, sr, dr, *out, zfmPredMax);
    } else {
      load();
      fmMaskClipHalfPlane(&a, T[2], T[0]);
      WarpPart(a, s1, d1, *out, zfmPredMax);
    }
    // What the solid mouth has beyond the template is the opening: taken out.
    for (int32_t y = 0; y < 95; ++y)
      for (int32_t x = 0; x < 119; ++x) {
        uint8_t& v = s.pixels[y * s.pitch + x];
        v = static_cast<uint8_t>(std::max(0, v - LipTemplate[y * kLipW + x]));
      }
    load();
    fmMaskClipHalfPlane(&a, T[4], T[5]);
    const fcx_point ol[3] = {T[0], T[4], T[5]}, dol[3] = {m[0], m[4], m[5]};
    WarpPart(a, ol, dol, *out, zfmPredSatDiff);
    load();
    fmMaskClipHalfPlane(&a, T[5], T[4]);
    const fcx_point orr[3] = {T[2], T[4], T[5]}, dor[3] = {m[2], m[4], m[5]};
    WarpPart(a, orr, dor, *out, zfmPredSatDiff);
    const int64_t dx = m[2].x - m[0].x, dy = m[2].y - m[0].y;
    const int32_t w = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(dx * dx + dy * dy))));
    // The blur grows with the mouth: a corner distance of 200 gives 6, and the result stays within
    // 2 to 16.
    const int32_t d = std::clamp(w / 32, 2, 16);
    rc = fmBoxMean(arena, out->pixels, out->pitch, 16, out->pixels, out->pitch, 16, zfmRegionWidth(out),
                   zfmRegionHeight(out), d);
    if (rc) ZFM_RegionMaskRelease(arena, out);
  }
  ZFM_RegionMaskRelease(arena, &a);
  ZFM_RegionMaskRelease(arena, &s);
  return rc;
}

// Luma at (x, y), the picture's border repeated: a warped lip mask may reach
// past a mouth at the picture's edge.
int32_t fmLipLuma(const LiImage* picture, int32_t x, int32_t y) {
  x = std::clamp(x, 0, static_cast<int32_t>(picture->width) - 1);
  y = std::clamp(y, 0, static_cast<int32_t>(picture->height) - 1);
  // The engine's pictures directly; other layouts through the toolkit.
  if (static_cast<uint32_t>(picture->format) == LI_YUYV)
    return reinterpret_cast<const uint8_t*>(picture->data)[static_cast<intptr_t>(y) * picture->pitch + 2 * x];
  return ZFM_GetLuma(picture, x, y);
}

// Luma threshold above which a x n / 8192 of the lip pixels lie; 256 when
// the histogram cannot be had.
int32_t fmLipHighlightThreshold(MemArena* arena, const LiImage* picture, const ZfmRegionMask& o, const LiRect& r,
                                int32_t a, int32_t* out) {
  auto* hist = static_cast<int32_t*>(liAlloc(arena, 256 * static_cast<int32_t>(sizeof(int32_t))));
  if (!hist) {
    *out = 256;
    return ZFM_ERR_MEMORY;
  }
  liMemSet(hist, 0, 256 * static_cast<int32_t>(sizeof(int32_t)));
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x)
      if (o.pixels[(y - o.top) * o.pitch + (x - o.left)] > 3) {
        ++hist[fmLipLuma(picture, x, y)];
        ++n;
      }
  // With a = 128 the goal is 1/64 of the lip pixels: 6400 pixels give 100. The scan runs down from
  // 255 and stops at the luma where that many bright pixels have been counted. A goal of 0 stops
  // at once at 255.
  const int64_t goal = int64_t{a} * n / 8192;
  int64_t sum = 0;
  int32_t t = 255;
  for (; t > 0; --t) {
    sum += hist[t];
    if (sum >= goal) break;
  }
  liFree(arena, hist);
  *out = t;
  return ZFM_OK;
}

// Replaces pixels below 252 by a ramp that falls from the strong pixels to 0 at distance e. The
// table is indexed by squared distance, which spares a root per pixel: for e = 3, entries 1, 4 and
// 9 are 168, 84 and 0.
void fmLipSoftEdge(LiMask& m, const LiRect& box, int32_t e) {
  std::vector<int32_t> r(e * e + 1);
  for (int32_t k = 0; k < e * e; ++k)
    r[k] = static_cast<int32_t>(252.0 * (e - std::sqrt(static_cast<double>(k))) / e + 0.5);
  r[e * e] = 0;
  // The outer e pixels of the box are left alone, so the search square around each treated pixel
  // stays inside the box.
  const int32_t x0 = box.left + e, x1 = box.right - e, y0 = box.top + e, y1 = box.bottom - e;
  if (x0 >= x1 || y0 >= y1) return;
  // Each pixel takes the nearest strong pixel (>= 252) within the square of
  // side 2e - 1 around it. Written values stay below 252, so the strong
  // pixels are the same throughout: per row first the nearest strong column
  // (squared), then the nearest over the rows.
  const int32_t w = x1 - x0, far = e * e;
  // far doubles as the table index for "nothing near", whose entry is 0. The extra e - 1 rows
  // above and below are needed by the vertical search.
  std::vector<int32_t> near(size_t(y1 - y0 + 2 * (e - 1)) * w, far);
  for (int32_t y = y0 - (e - 1); y < y1 + (e - 1); ++y) {
    const uint8_t* row = m.pixels + y * m.pitch;
    int32_t* out = &near[size_t(y - y0 + e - 1) * w];
    for (int32_t x = x0; x < x1; ++x) {
      int32_t best = far;
      for (int32_t dx = -(e - 1); dx <= e - 1; ++dx)
        if (row[x + dx] >= 252) best = std::min(best, dx * dx);
      out[x - x0] = best;
    }
  }
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      uint8_t& p = m.pixels[y * m.pitch + x];
      if (p >= 252) continue;
      int32_t best = far;
      for (int32_t dy = -(e - 1); dy <= e - 1; ++dy) {
        const int32_t h = near[size_t(y + dy - y0 + e - 1) * w + (x - x0)];
        if (h < far) best = std::min(best, h + dy * dy);
      }
      // Squared column and row distances add up: a strong pixel one column and one row away gives
      // best = 2, which is 133 for e = 3.
      p = static_cast<uint8_t>(r[best]);
    }
}

// The fill passes through the outside and through bright pixels but stops at 128. It writes 4,
// which matches neither condition, so filled pixels are not visited again and do not start another
// fill.
int fmLipOutside(int v, int) { return v < 4 || v == 255; }

int32_t fmLipHighlightMask(MemArena* arena, const LiImage* picture, const ZfmRegionMask& w, int32_t a,
                           ZfmRegionMask* o) {
  LiRect r;
  ZFM_RegionMaskBounds(&w, zfmPredGreater, 3, &r);
  ZFM_RegionMaskCopyOverlap(&w, o);
  // Without a pixel above 3 the copied mask is returned as it stands.
  if (r.left >= w.right) return ZFM_OK;
  int32_t t;
  const int32_t rc = fmLipHighlightThreshold(arena, picture, *o, r, a, &t);
  if (rc) return rc;
  LiMask part;
  ZFM_RegionMaskViewAt(&part, o, r.left, r.top);
  part.width = r.right - r.left;
  part.height = r.bottom - r.top;
  part.box = LiRect{0, 0, part.width, part.height};
  // fmLipMarkBright
  for (int32_t y = 0; y < part.height; ++y)
    for (int32_t x = 0; x < part.width; ++x) {
      uint8_t& p = part.pixels[y * part.pitch + x];
      // After this step the lip pixels are either 128 or 255, and the values up to 3 mark the
      // outside for the fill.
      if (p > 3) p = fmLipLuma(picture, x + r.left, y + r.top) < t ? 128 : 255;
    }
  // Bright spots touching the outside are dropped.
  for (int32_t y = 0; y < part.height; ++y)
    for (int32_t x = 0; x < part.width; ++x)
      if (part.pixels[y * part.pitch + x] < 4) {
        // The box is set back to the whole part before and after the mask calls so that one call's
        // box does not restrict the next.
        part.box = LiRect{0, 0, part.width, part.height};
        fm::FloodFill(arena, &part, &part, x, y, [](int v) { return fmLipOutside(v, 0) != 0; }, [](int) { return 4; });
      }
  part.box = LiRect{0, 0, part.width, part.height};
  // Growing by 1, shrinking by 2 and growing by 1 first closes small holes and then removes
  // specks, with no net change in size. Spots of 32 pixels or fewer in total skip this, since the
  // shrinking could wipe them out.
  if (zfmMaskCount(&part, nullptr, 255) > 32) {
    int32_t e = fmMaskDilate(arena, &part, &part, 1);
    part.box = LiRect{0, 0, part.width, part.height};
    if (!e) e = fmMaskErode(arena, &part, &part, 2);
    part.box = LiRect{0, 0, part.width, part.height};
    if (!e) e = fmMaskDilate(arena, &part, &part, 1);
    part.box = LiRect{0, 0, part.width, part.height};
    if (e) return e;
  }
  // The edge width follows the mask: under 64 columns the highlight keeps a hard edge, 64 to 95
  // give 2, and wider masks give 3.
  const int32_t e = std::min(zfmRegionWidth(&w) / 32, 3);
  if (e <= 1) {
    fmMaskReplace(&part, zfmPredLess, 255, nullptr, 0);
    return ZFM_OK;
  }
  zfmMaskRegionOf(&part, nullptr, 255);
  const LiRect box = part.box;
  if (box.right <= box.left) {
    part.box = LiRect{0, 0, part.width, part.height};
    zfmMaskFill(&part, 0);
    return ZFM_OK;
  }
  for (int32_t y = 0; y < part.height; ++y)
    for (int32_t x = 0; x < part.width; ++x)
      if (x < box.left || x >= box.right || y < box.top || y >= box.bottom) part.pixels[y * part.pitch + x] = 0;
  // Two edge widths of margin are needed: the ramp reaches e pixels outward, and fmLipSoftEdge
  // leaves the outer e pixels of its box untouched.
  LiRect grown{box.left - 2 * e, box.top - 2 * e, box.right + 2 * e, box.bottom + 2 * e};
  zfmRectClamp(&grown, 0, 0, part.width, part.height);
  fmLipSoftEdge(part, grown, e);
  return ZFM_OK;
}

// Keeps the highlight mask in the handle and adjusts it from the earlier strength b to hl. The
// base is the mask for strength 128 and serves as the fixed point between weaker and stronger
// settings.
int32_t fmLipHighlight(ZfmHandle* h, const LiImage* picture, const ZfmRegionMask& w, int32_t hl, int32_t b) {
  if ((static_cast<uint32_t>(picture->format) & 0xF0000Fu) != 3u || hl <= 0) return ZFM_OK;
  MemArena* arena = h->arena;
  ZfmRegionMask& mask = h->lip_highlight_mask;
  ZfmRegionMask& base = h->lip_highlight_base;
  const LiRect place{w.left, w.top, w.right, w.bottom};
  if (!mask.pixels) {
    ZFM_RegionMaskRelease(arena, &base);
    int32_t rc = ZFM_RegionMaskCreate(arena, &mask, &place);
    if (!rc) rc = fmLipHighlightMask(arena, picture, w, 128, &mask);
    if (!rc) rc = ZFM_RegionMaskCreate(arena, &base, &place);
    if (rc) {
      ZFM_RegionMaskRelease(arena, &mask);
      ZFM_RegionMaskRelease(arena, &base);
      return rc;
    }
    ZFM_RegionMaskCopyOverlap(&mask, &base);
    b = 128;
  }
  // When the strength crosses 128, or returns to it, the mask restarts from the base. The update
  // below then works in one direction from a known state.
  if ((hl > 128 && b < 128) || (hl <= 128 && b > 128) || (hl == 128 && b < 128)) {
    ZFM_RegionMaskCopyOverlap(&base, &mask);
    b = 128;
  }
  if (hl == b) return ZFM_OK;
  ZfmRegionMask tmp;
  int32_t rc = ZFM_RegionMaskCreate(arena, &tmp, &place);
  if (!rc) rc = fmLipHighlightMask(arena, picture, w, hl, &tmp);
  if (rc) {
    ZFM_RegionMaskRelease(arena, &tmp);
    return rc;
  }
  bool below = false, above = false;
  for (int32_t y = 0; y < zfmRegionHeight(&mask); ++y)
    for (int32_t x = 0; x < zfmRegionWidth(&mask); ++x) {
      uint8_t& p = mask.pixels[y * mask.pitch + x];
      const uint8_t q = tmp.pixels[y * tmp.pitch + x];
      // A stronger setting may only add to the mask and a weaker one only take away, so the
      // highlight does not jump between spots as the level is moved.
      p = hl > b ? std::max(p, q) : std::min(p, q);
      const uint8_t bp = base.pixels[y * base.pitch + x];
      below |= p < bp;
      above |= p > bp;
    }
  // From 128 up the mask must not fall below the base, and under 128 it must not rise above it;
  // otherwise the base is used.
  if ((hl >= 128 && below) || (hl < 128 && above)) ZFM_RegionMaskCopyOverlap(&base, &mask);
  ZFM_RegionMaskRelease(arena, &tmp);
  return ZFM_OK;
}

// Repacks the colour for the picture's format. The stored colour has red in its low byte: 0x112233
// becomes 0x332211 for 0x400003, stays as it is for 0x500003 and becomes 0x113322 for 0x800003.
bool LipColour(uint32_t format, uint32_t colour, uint32_t* out) {
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  switch (format & 0xF0000Fu) {
    case 3u: *out = fmBgrToYuv(colour); return true;
    case 0x400003u: *out = (r << 16) | (g << 8) | b; return true;
    case 0x500003u: *out = colour & 0xFFFFFF; return true;
    case 0x800003u: *out = (b << 16) | (r << 8) | g; return true;
    default: return false;
  }
}

int32_t fmLipRender(ZfmHandle* h, const LiImage* picture, const fcx_point* m) {
  uint32_t colour;
  if (!LipColour(static_cast<uint32_t>(picture->format), h->lip_colour, &colour)) return ZFM_ERR_FORMAT;
  const int32_t level = h->lip_level, hl = h->lip_highlight * 256 / 100, gloss = h->lip_gloss * 256 / 100;
  const int32_t cache = h->lip_cache_highlight * 256 / 100;
  const ZfmRegionMask& lip = h->lip_mask;
  const LiRect place{lip.left, lip.top, lip.right, lip.bottom};
  ZfmRegionMask w;
  if (ZFM_RegionMaskCreate(h->arena, &w, &place)) return ZFM_ERR_MEMORY;
  ZFM_RegionMaskCopyOverlap(&lip, &w);
  fmMaskClipHalfPlane(&w, m[0], m[1]);
  fmMaskClipHalfPlane(&w, m[1], m[2]);
  LiMask wv;
  ZFM_RegionMaskView(&wv, &w);
  int32_t rc = fmMaskErode(h->arena, &wv, &wv, zfmRegionWidth(&w) / 32);
  // The highlight is found before the tint because its threshold comes from the luma of the lips,
  // which the tint changes.
  if (!rc) rc = fmLipHighlight(h, picture, w, hl, cache);
  if (!rc) {
    // Up to level 50 the strength is half the level; above that it climbs quickly: 50 gives 25, 75
    // gives 140 and 100 gives 256.
    const int32_t s = level <= 50 ? level / 2 : ((100 - level) * 25 + (level - 50) * 256) / 50;
    fmTintMasked(picture, &lip, colour, s, FM_TINT_ADAPTIVE | FM_TINT_LUMA_SHIFT);
    rc = fmSmoothMasked(h->arena, picture, &lip, zfmRegionWidth(&lip) / 64, gloss);
  }
  // The highlight goes on last, over the tinted and smoothed lips, so neither step dulls it.
  if (!rc && h->lip_highlight_mask.pixels)
    fmTintMasked(picture, &h->lip_highlight_mask, fmBgrToYuv(0xF1E5FF), 256, 0);
  ZFM_RegionMaskRelease(h->arena, &w);
  return rc;
}

}  // namespace

extern "C" int32_t ZFM_Apply_Lip_Stick(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  if (!h || !picture) return ZFM_ERR_ARGUMENT;
  int32_t rc = zfm::PreparePicture(h, picture);
  if (rc) return rc;
  fcx_point m[6];
  rc = ZFM_GetMouthPoints(h, m);
  if (rc) return rc;
  // Collinear mouth points have no affine map: the lips stay as they are.
  const fcx_point upper[3] = {m[0], m[1], m[2]}, lower[3] = {m[0], m[3], m[2]};
  if (fmTriangleDegenerate(upper) || fmTriangleDegenerate(lower)) return ZFM_OK;
  // The warped lip mask is reused while the mouth points stay the same; otherwise the old one is
  // released before a new one is built.
  if (!h->lip_mask.pixels || !ZFM_SameMouthPoints(h->keys, h->prev_keys, h->key_count)) {
    ZFM_RegionMaskRelease(h->arena, &h->lip_mask);
    rc = fmLipMask(h->arena, m, &h->lip_mask);
    if (rc) return rc;
  }
  rc = fmLipRender(h, picture, m);
  // Recorded only after success, because the next call takes this value as the strength the cached
  // highlight mask stands for.
  if (rc == ZFM_OK) h->lip_cache_highlight = h->lip_highlight;
  return rc;
}
