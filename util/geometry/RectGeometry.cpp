/*
 * Does the arithmetic on rectangles, points and sizes: overlap and union, scaling, fitting a size
 * into or around a frame, and rotation. The functions keep no state and write through their
 * reference or pointer arguments. Integer versions go through double and come back through Round,
 * apart from rotating a point, which truncates. On unusable input some functions zero their
 * outputs and others leave them alone, so callers should check which applies.
 */
#include "util/RectGeometry.h"

#include <algorithm>
#include <cmath>

namespace RT {
namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;

// Halves go up, also below zero: 2.5 becomes 3 and -2.5 becomes -2.
int32_t Round(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }
double Width(const tagDRECT& r) { return r.right - r.left; }
double Height(const tagDRECT& r) { return r.bottom - r.top; }

}  // namespace

void InitRectFromSize(RECT& out, const SIZE& size) { out = RECT{0, 0, size.cx, size.cy}; }

void Rt2LumoRt(const RECT& in, _LUMORECT& out) { out = _LUMORECT{in.left, in.top, in.right, in.bottom}; }

void OffsetRect(tagDRECT& r, double dx, double dy) {
  r.left += dx, r.right += dx, r.top += dy, r.bottom += dy;
}

void InflateDRect(tagDRECT& r, double dx, double dy) {
  r.left -= dx, r.right += dx, r.top -= dy, r.bottom += dy;
}

void SetRect(tagDRECT* r, double left, double top, double right, double bottom) {
  if (r) *r = tagDRECT{left, top, right, bottom};
}

void SetRectEmpty(tagDRECT& r) { r = tagDRECT{}; }

// The negated comparisons make a NaN edge count as empty, as they do an inverted rectangle or a
// null pointer.
int IsRectEmpty(const tagDRECT* r) { return !r || !(Width(*r) > 0) || !(Height(*r) > 0) ? 1 : 0; }

int IsRectInRect(const tagDRECT& frame, const tagDRECT& r) {
  return r.left >= frame.left && r.top >= frame.top && r.right <= frame.right && r.bottom <= frame.bottom ? 1 : 0;
}

// The right and bottom edges belong to the rectangle here, unlike in the Win32 PtInRect.
int IsPointInRect(POINT p, RECT r) {
  return r.left <= p.x && p.x <= r.right && r.top <= p.y && p.y <= r.bottom ? 1 : 0;
}

// Without an overlap the result is inverted, with left beyond right or top beyond bottom;
// GetDrectInDrect checks for exactly that.
void InterDRect(const tagDRECT& a, const tagDRECT& b, tagDRECT& out) {
  out = tagDRECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
}

int GetDrectInDrect(const tagDRECT& a, const tagDRECT& b, tagDRECT& out) {
  InterDRect(a, b, out);
  // Rectangles that just touch pass this test and keep their shared edge as a result of zero width
  // or height.
  if (out.left > out.right || out.top > out.bottom) out = tagDRECT{};
  return 1;
}

// An empty rectangle adds nothing, so its position cannot stretch the union. With both empty `out`
// stays unchanged and the result is 0.
int UnionRect(tagDRECT* out, const tagDRECT* a, const tagDRECT* b) {
  if (!out || !a || !b) return 0;
  const bool emptyA = IsRectEmpty(a), emptyB = IsRectEmpty(b);
  if (emptyA && emptyB) return 0;
  if (emptyA) *out = *b;
  else if (emptyB) *out = *a;
  else
    *out = tagDRECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
  return 1;
}

void ZoomRect(tagDRECT& r, double k) { r.left *= k, r.top *= k, r.right *= k, r.bottom *= k; }

void ZoomRect(RECT& r, double k) {
  // Size is taken before the edges change and scaled by itself, so it does not depend on the
  // position. For 1 to 4 with k = 1.5, left becomes 2 and the width 4.5 rounds to 5, so right is
  // 7, not 6.
  const double w = r.right - r.left, h = r.bottom - r.top;
  r.left = Round(r.left * k);
  r.top = Round(r.top * k);
  r.right = r.left + Round(w * k);
  r.bottom = r.top + Round(h * k);
}

// Goes round from the top left by way of the top right, and appends without clearing `points`.
void Rect2Points(const RECT& r, std::vector<POINT>& points) {
  points.push_back({r.left, r.top});
  points.push_back({r.right, r.top});
  points.push_back({r.right, r.bottom});
  points.push_back({r.left, r.bottom});
}

int CalMinMaxRatio(const std::vector<SIZE>& sizes, double& minRatio, double& maxRatio) {
  if (sizes.empty()) return 0;
  // These seeds give way to the first usual ratio; they stay in the outputs if no size has a
  // positive height, and the result is then 0. An empty list leaves the outputs untouched.
  minRatio = 2147483647.0;
  maxRatio = 1e-11;
  int any = 0;
  for (auto it = sizes.rbegin(); it != sizes.rend(); ++it) {
    if (it->cy <= 0) continue;
    const double ratio = static_cast<double>(it->cx) / it->cy;
    minRatio = std::min(minRatio, ratio);
    maxRatio = std::max(maxRatio, ratio);
    any = 1;
  }
  return any;
}

void LimitPtSizeInRect(const RECT& frame, POINT& centre, int32_t w, int32_t h) {
  // The halves are whole numbers, so an odd size loses one unit. In a frame from 0 to 100, a width
  // of 40 at centre 90 would reach 110, so the centre moves to 80.
  const int32_t hw = w / 2, hh = h / 2;
  if (centre.x - hw < frame.left) centre.x = frame.left + hw;
  else if (centre.x + hw > frame.right) centre.x = frame.right - hw;
  if (centre.y - hh < frame.top) centre.y = frame.top + hh;
  else if (centre.y + hh > frame.bottom) centre.y = frame.bottom - hh;
}

void LimitPtSizeInRect(const RECT& frame, POINT& centre, const SIZE& size) {
  LimitPtSizeInRect(frame, centre, size.cx, size.cy);
}

void GetFitInSize(int32_t frameW, int32_t frameH, int32_t srcW, int32_t srcH, int32_t& outW, int32_t& outH) {
  if (frameW <= 0 || frameH <= 0 || srcW <= 0 || srcH <= 0) {
    outW = outH = 0;
    return;
  }
  // Compares the two ratios by cross-multiplying, in 64 bits so that the products cannot overflow.
  // Frame 200x100 and source 50x50 give 10000 >= 5000, so the height limits and the result is
  // 100x100.
  if (int64_t{frameW} * srcH >= int64_t{frameH} * srcW) {
    outH = frameH;
    outW = Round(static_cast<double>(srcW) * frameH / srcH);
  } else {
    outW = frameW;
    outH = Round(static_cast<double>(srcH) * frameW / srcW);
  }
  // A very flat source could round to nothing: 1000x1 in 100x100 gives a height of 0.1, raised to
  // 1.
  outW = std::max(outW, 1);
  outH = std::max(outH, 1);
}

void GetFitInSize(double frameW, double frameH, double srcW, double srcH, double& outW, double& outH) {
  if (!(frameW > 0) || !(frameH > 0) || !(srcW > 0) || !(srcH > 0)) {
    outW = outH = 0;
    return;
  }
  if (frameW * srcH >= frameH * srcW) {
    outH = frameH;
    outW = srcW * frameH / srcH;
  } else {
    outW = frameW;
    outH = srcH * frameW / srcW;
  }
}

// The counterpart of GetFitInSize: the result covers the frame, so 50x50 around 200x100 gives
// 200x200. Unusable input leaves the outputs as they were instead of zeroing them.
void GetFitOutSize(double frameW, double frameH, double srcW, double srcH, double& outW, double& outH) {
  if (!(frameW > 0) || !(frameH > 0) || !(srcW > 0) || !(srcH > 0)) return;
  if (frameH * srcW > frameW * srcH) {
    outH = frameH;
    outW = frameH * srcW / srcH;
  } else {
    outW = frameW;
    outH = frameW * srcH / srcW;
  }
}

// Covers the frame as GetFitOutSize does, but in whole numbers and with a minimum of 1. Here too,
// unusable input leaves the outputs alone.
void GetAutoCropSize(int32_t frameW, int32_t frameH, int32_t srcW, int32_t srcH, int32_t& outW, int32_t& outH) {
  if (frameW <= 0 || frameH <= 0 || srcW <= 0 || srcH <= 0) return;
  if (int64_t{frameW} * srcH >= int64_t{frameH} * srcW) {
    outW = frameW;
    outH = std::max(Round(static_cast<double>(srcH) * frameW / srcW), 1);
  } else {
    outH = frameH;
    outW = std::max(Round(static_cast<double>(srcW) * frameH / srcH), 1);
  }
}

int IsSameSizeRatio(SIZE a, SIZE b) {
  const bool landscape = a.cx > a.cy && b.cx > b.cy, portrait = a.cx < a.cy && b.cx < b.cy;
  if (landscape || portrait) {
    const double aLong = std::max(a.cx, a.cy), aShort = std::min(a.cx, a.cy);
    const double bLong = std::max(b.cx, b.cy), bShort = std::min(b.cx, b.cy);
    // The wider size's ratio is applied to the other's long side, which forgives rounding from an
    // earlier scaling. For 1000x667 and 300x200, 300 * 667 / 1000 is 200.1 and rounds to 200, so
    // they match.
    if (a.cx > b.cx) {
      if (Round(bLong * aShort / aLong) == bShort) return 1;
    } else if (Round(aLong * bShort / bLong) == aShort) {
      return 1;
    }
  }
  if (a.cy == 0 || b.cy == 0) return 0;  // no ratio to compare
  // Squares, mixed orientations and pairs that failed above need practically equal ratios.
  const double d = static_cast<double>(a.cx) / a.cy - static_cast<double>(b.cx) / b.cy;
  return std::fabs(d) < 5e-8 ? 1 : 0;
}

int GetZoomRect(const tagDSIZE& from, const tagDRECT& r, const tagDSIZE& to, tagDRECT& out, bool keepSize) {
  if (from.cx == 0) return 0;
  tagDRECT o;
  o.left = r.left * to.cx / from.cx;
  o.top = r.top * to.cy / from.cy;
  double w, h;
  // A rectangle filling the source takes the target's size directly, free of rounding.
  if (Width(r) == from.cx && Height(r) == from.cy) {
    w = to.cx, h = to.cy;
  } else if (keepSize) {
    w = Width(r) * to.cx / from.cx;
    h = Height(r) * to.cy / from.cy;
  } else {
    w = to.cx * r.right / from.cx - o.left;
    h = r.bottom * to.cy / from.cy - o.top;
  }
  // At least 1 wide and high, and no larger than the target unless the rectangle already exceeded
  // its source.
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  if (w > to.cx && !(Width(r) > from.cx)) w = to.cx;
  if (h > to.cy && !(Height(r) > from.cy)) h = to.cy;
  o.right = o.left + w;
  o.bottom = o.top + h;
  // An edge lying on the source's border is pinned to the target's. From 99.9 to 100, scaled from
  // 100 to 200, the width 0.2 was raised to 1, so the result runs from 199 to 200.
  if (r.right == from.cx) o.right = to.cx, o.left = to.cx - w;
  if (r.bottom == from.cy) o.bottom = to.cy, o.top = to.cy - h;
  out = o;
  // A rectangle that sticks out of the source may stick out of the target as well. `r` is read
  // again after `out` was written, so the two must not be the same object.
  if (r.left < 0 || r.right > from.cx || r.top < 0 || r.bottom > from.cy) return 1;
  if (out.left < 0) out.left = 0, out.right = w;
  else if (out.right > to.cx) out.right = to.cx, out.left = to.cx - w;
  if (out.top < 0) out.top = 0, out.bottom = h;
  else if (out.bottom > to.cy) out.bottom = to.cy, out.top = to.cy - h;
  return 1;
}

void RotatePoint(POINT& p, double angle) {
  const double c = std::cos(angle * kRadiansPerDegree), s = std::sin(angle * kRadiansPerDegree);
  const double x = p.x * c - p.y * s, y = p.x * s + p.y * c;
  // Truncates towards zero. Both coordinates were computed first, as each needs the old values of
  // the two.
  p.x = static_cast<int32_t>(x);
  p.y = static_cast<int32_t>(y);
}

void RotatePoint(tagDPOINT& p, double angle) {
  const double c = std::cos(angle * kRadiansPerDegree), s = std::sin(angle * kRadiansPerDegree);
  const double x = p.x * c - p.y * s, y = p.x * s + p.y * c;
  p.x = x;
  p.y = y;
}

void RotatePoint(const POINT& centre, POINT& p, double angle) {
  // Angles strictly between -1 and 1 do nothing. The turn below uses the negated angle, opposite
  // to the versions without a centre: (20,10) about (10,10) by 90 gives (10,0).
  if (static_cast<int64_t>(angle) == 0) return;
  POINT d{p.x - centre.x, p.y - centre.y};
  RotatePoint(d, -angle);
  p = POINT{d.x + centre.x, d.y + centre.y};
}

void GetRotateRect(tagDRECT& r, double angle, const tagDPOINT& centre) {
  // The angle is rounded to whole degrees, and full turns leave the rectangle exactly as it was.
  const int64_t n = static_cast<int64_t>(std::floor(angle + 0.5));
  if (n % 360 == 0) return;
  const double rad = static_cast<double>(-n) * kRadiansPerDegree;
  const double c = std::cos(rad), s = std::sin(rad);
  const double corners[4][2] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  tagDRECT out;
  for (int i = 0; i < 4; ++i) {
    const double dx = corners[i][0] - centre.x, dy = corners[i][1] - centre.y;
    const double x = dx * c - dy * s + centre.x, y = dx * s + dy * c + centre.y;
    // The first corner seeds the bounds and the others widen them. Turning 0,0,4,2 by 90 about
    // (2,1) gives 1,-1,3,3.
    if (i == 0 || x < out.left) out.left = x;
    if (i == 0 || y < out.top) out.top = y;
    if (i == 0 || x > out.right) out.right = x;
    if (i == 0 || y > out.bottom) out.bottom = y;
  }
  r = out;
}

void GetRotateRect(RECT& r, double angle, const POINT& centre) {
  tagDRECT d{static_cast<double>(r.left), static_cast<double>(r.top), static_cast<double>(r.right),
             static_cast<double>(r.bottom)};
  GetRotateRect(d, angle, tagDPOINT{static_cast<double>(centre.x), static_cast<double>(centre.y)});
  r = RECT{Round(d.left), Round(d.top), Round(d.right), Round(d.bottom)};
}

int LimitRectInRect(const tagDRECT& r, const tagDRECT& frame, double margin, tagDPOINT& offset) {
  if (IsRectEmpty(&r) || IsRectEmpty(&frame)) return 0;
  // Subtracting `offset` from the rectangle leaves `margin` of it over the frame: left 95, margin
  // 10 and frame right 100 give 5. An axis that needs no shift is not written, so callers must set
  // `offset` beforehand.
  if (r.left + margin > frame.right) offset.x = r.left + margin - frame.right;
  else if (r.right - margin < frame.left) offset.x = r.right - margin - frame.left;
  if (r.top + margin > frame.bottom) offset.y = r.top + margin - frame.bottom;
  else if (r.bottom - margin < frame.top) offset.y = r.bottom - margin - frame.top;
  return 1;
}

}  // namespace RT
