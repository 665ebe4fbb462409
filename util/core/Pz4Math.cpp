/*
 * Integer rectangle arithmetic in the style of the Win32 calls, plus geometry for points, lines,
 * zoom animation and turned pictures. The Zen_ functions that return int share Empty and Same, and
 * report 1 or 0 instead of failing on a null pointer. The Pz4Math functions compute in double, and
 * those with integer results convert at the end. Nothing here keeps state between calls.
 */
#include "util/Pz4Math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Inverted rectangles count as empty too, not just those of zero width or height.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// Halves go towards positive infinity on both sides of zero: 2.5 gives 3 and -2.5 gives -2. A
// plain cast would round towards zero and make motion uneven around the origin.
int32_t RoundHalfUp(double v) { return static_cast<int32_t>(std::floor(v + 0.5)); }

}  // namespace

namespace Pz4Math {

// The fraction is cut off, not rounded: for (0,0) and (1,1) the result is 1. Widening to double
// before subtracting avoids integer overflow.
int32_t CalPointDistance(POINT a, POINT b) {
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  return static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
}

double CalLineAngle(POINT a, POINT b) { return std::atan2(double(b.y) - a.y, double(b.x) - a.x); }

// The difference is not wrapped, so it can lie anywhere between -2π and 2π.
double CalLinesAngle(POINT a, POINT b, POINT c, POINT d) { return CalLineAngle(c, d) - CalLineAngle(a, b); }

double CalPt2LineDistance(POINT p, POINT a, POINT b) {
  return CalPointDistance(p, b) * std::cos(CalLinesAngle(p, a, p, b));
}

// Moves the centre and changes the size in ten equal steps. From {0,0,100,100} to {100,0,200,100}
// the step is 10, so the first frame after the start is {10,0,110,100}. Empty or equal rectangles
// leave `frames` empty.
void CalRect2RectAnimate(const RECT& from, const RECT& to, std::vector<RECT>& frames) {
  frames.clear();
  if (Empty(from) || Empty(to) || Same(from, to)) return;
  const double c1x = (from.left + double(from.right)) / 2, c1y = (from.top + double(from.bottom)) / 2;
  const double c2x = (to.left + double(to.right)) / 2, c2y = (to.top + double(to.bottom)) / 2;
  const double step = std::hypot(c2x - c1x, c2y - c1y) / 10;
  const double direction = std::atan2(c2y - c1y, c2x - c1x);
  const double w1 = double(from.right) - from.left, h1 = double(from.bottom) - from.top;
  const double dw = (double(to.right) - to.left - w1) / 10, dh = (double(to.bottom) - to.top - h1) / 10;
  frames.push_back(from);
  for (int i = 1; i <= 9; ++i) {
    const double cx = c1x + i * step * std::cos(direction), cy = c1y + i * step * std::sin(direction);
    const double w = w1 + i * dw, h = h1 + i * dh;
    const RECT r{RoundHalfUp(cx - w / 2), RoundHalfUp(cy - h / 2), RoundHalfUp(cx + w / 2), RoundHalfUp(cy + h / 2)};
    // Small moves can round to the same rectangle twice; such repeats are dropped, so the count
    // varies and is at most 11 with both ends.
    if (!Same(r, frames.back())) frames.push_back(r);
  }
  frames.push_back(to);
}

double CalZoomRatio(double angle, double frameWidth, double frameHeight, double width, double height,
                    double minWidth, double minHeight) {
  constexpr double kPi = std::numbers::pi;
  constexpr double kQuarterDegree = 0.004363323129985824;
  if (width < 1 || height < 1) return 1;
  if (minWidth < 1 || minHeight < 1) {
    minWidth = width;
    minHeight = height;
  }
  // The box around a turned rectangle repeats every half turn and is symmetric about the quarter
  // turn, so any angle folds into 0 to π/2; 170° is treated as 10°.
  double a = std::fmod(std::fabs(angle), kPi);
  if (a > kPi / 2) a = kPi - a;
  double boxWidth = width * std::cos(a) + height * std::sin(a);
  double boxHeight = width * std::sin(a) + height * std::cos(a);
  // Close to 0 and 90 degrees the exact sides are used, so a tiny angle error does not enlarge the
  // box.
  if (a < kQuarterDegree) {
    boxWidth = width;
    boxHeight = height;
  } else if (std::fabs(a - kPi / 2) < kQuarterDegree) {
    boxWidth = height;
    boxHeight = width;
  } else {
    // Near a diagonal the turned box's side is the diagonal itself.
    const double diagonal = std::hypot(width, height);
    if (std::fabs(a - std::atan2(height, width)) < kQuarterDegree) boxWidth = diagonal;
    if (std::fabs(a - std::atan2(width, height)) < kQuarterDegree) boxHeight = diagonal;
  }
  // The larger ratio makes the frame cover the box both ways: a 200x100 picture at angle 0 in a
  // 100x100 frame, with no minimum, gives max(2, 1) = 2.
  return std::max(std::max(boxWidth, minWidth) / frameWidth, std::max(boxHeight, minHeight) / frameHeight);
}

}  // namespace Pz4Math

extern "C" {

int Zen_SetRectEmpty(RECT* rect) {
  if (!rect) return 0;
  *rect = RECT{};
  return 1;
}

int Zen_IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return 0;
  // Computed before `out` is written, so `out` may be one of the inputs. Rectangles that only
  // touch, such as {0,0,10,10} and {10,0,20,10}, give zero width and count as not intersecting.
  const RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
               std::min(a->bottom, b->bottom)};
  if (Empty(*a) || Empty(*b) || Empty(r)) {
    *out = RECT{};
    return 0;
  }
  *out = r;
  return 1;
}

int Zen_OffsetRect(RECT* rect, int32_t dx, int32_t dy) {
  if (!rect) return 0;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return 1;
}

int Zen_InflateRect(RECT* rect, int32_t dx, int32_t dy) {
  if (!rect) return 0;
  rect->left -= dx;
  rect->right += dx;
  rect->top -= dy;
  rect->bottom += dy;
  return 1;
}

// Too large an inset inverts the rectangle, which then tests as empty: {10,10,20,20} by 6 becomes
// {16,16,14,14}.
int Zen_InsetRect(RECT* rect, int32_t dx, int32_t dy) { return Zen_InflateRect(rect, -dx, -dy); }

int Zen_SetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!rect) return 0;
  *rect = RECT{left, top, right, bottom};
  return 1;
}

int Zen_EqualRect(const RECT* a, const RECT* b) { return a && b && Same(*a, *b) ? 1 : 0; }

int Zen_IsRectEmpty(const RECT* rect) { return !rect || Empty(*rect) ? 1 : 0; }

// Left and top edges belong to the rectangle, right and bottom do not, so of two adjoining
// rectangles only one contains a point on the shared edge.
int Zen_PtInRect(const RECT* rect, POINT point) {
  return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom
             ? 1
             : 0;
}

int Zen_CopyRect(RECT* out, const RECT* in) {
  if (!out || !in) return 0;
  *out = *in;
  return 1;
}

int Zen_UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return 0;
  // An empty rectangle must not stretch the union, whatever its coordinates, so it is left out and
  // the other one is copied.
  const bool emptyA = Empty(*a), emptyB = Empty(*b);
  if (emptyA && emptyB) {
    *out = RECT{};
    return 0;
  }
  if (emptyA) {
    *out = *b;
  } else if (emptyB) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return 1;
}

}  // extern "C"

void Zen_UnionDRect(tagDRECT& out, const tagDRECT& a, const tagDRECT& b) {
  // Empty means equal edges here; an inverted rectangle is not empty and takes part in the min and
  // max.
  const auto empty = [](const tagDRECT& r) { return r.left == r.right || r.top == r.bottom; };
  if (empty(a)) {
    out = b;
  } else if (empty(b)) {
    out = a;
  } else {
    out = tagDRECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom)};
  }
}
