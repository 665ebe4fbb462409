/*
 * Adjusts 24-bit BGR rows in place inside a rectangle. Apply folds levels, gamma, brightness and
 * contrast into one 256-entry table, runs it over the area, then runs Saturate and Sharpen when
 * their values are not zero. The order matters, since a later pass reads the bytes the earlier one
 * rounded and clamped. The passes loop through ForRows, which asks the abort check at intervals
 * and makes Apply return kIspAborted on a stop.
 */
#include "Adjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace negafix {

namespace {

uint8_t ToByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

bool IsIdentity(const uint8_t table[256]) {
  for (int i = 0; i < 256; ++i)
    if (table[i] != i) return false;
  return true;
}

// Polls every kAbortPollRows rows of a pass.
template <typename RowFn>
bool ForRows(const Area& area, const AbortCheck& check, RowFn&& fn) {
  for (int32_t y = area.top; y < area.bottom; ++y) {
    // Counted from the area's top, so the first poll comes before a row is touched; 200 rows give
    // 13 polls.
    if ((y - area.top) % kAbortPollRows == 0 && check.Stop()) return false;
    fn(y);
  }
  return true;
}

bool Saturate(const Picture& p, const Area& area, int32_t value, const AbortCheck& check) {
  const int32_t factor = 100 + value;  // in hundredths
  return ForRows(area, check, [&](int32_t y) {
    uint8_t* px = p.rows + static_cast<size_t>(y) * p.stride + area.left * 3;
    for (int32_t x = area.left; x < area.right; ++x, px += 3) {
      // BT.601 luma in thousandths.
      const int32_t luma = 114 * px[0] + 587 * px[1] + 299 * px[2];
      for (int c = 0; c < 3; ++c) {
        // Luma is taken before the loop because the channels are overwritten here. B, G, R of 200,
        // 100, 100 have luma 111400; at value 50 blue becomes 24430000, so 244, and green 9430000,
        // so 94.
        const int32_t scaled = luma * 100 + (px[c] * 1000 - luma) * factor;  // 1e5 units
        px[c] = static_cast<uint8_t>(scaled <= 0 ? 0 : std::min((scaled + 50000) / 100000, 255));
      }
    }
  });
}

// Unsharp mask against the 3 x 3 binomial blur; pixels beyond the area's
// edge repeat the edge.
bool Sharpen(const Picture& p, const Area& area, int32_t value, const AbortCheck& check) {
  const int32_t w = area.right - area.left, h = area.bottom - area.top;
  const size_t rowBytes = static_cast<size_t>(w) * 3;
  // The blur needs the unsharpened neighbours, but the row above has already been overwritten when
  // a row is processed, so the area is copied first.
  std::vector<uint8_t> src(rowBytes * h);
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&src[rowBytes * y], p.rows + static_cast<size_t>(area.top + y) * p.stride + area.left * 3, rowBytes);
  std::vector<int32_t> horizontal[3];
  for (auto& row : horizontal) row.resize(rowBytes);
  auto blurRow = [&](int32_t y, std::vector<int32_t>& outRow) {
    const uint8_t* r = &src[rowBytes * std::clamp(y, 0, h - 1)];
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xl = std::max(x - 1, 0) * 3, xc = x * 3, xr = std::min(x + 1, w - 1) * 3;
      for (int c = 0; c < 3; ++c) outRow[xc + c] = r[xl + c] + 2 * r[xc + c] + r[xr + c];
    }
  };
  // amount = value / 50; blur weights sum to 16.
  const int32_t denominator = 50 * 16;
  return ForRows(area, check, [&](int32_t yy) {
    const int32_t y = yy - area.top;
    blurRow(y - 1, horizontal[0]);
    blurRow(y, horizontal[1]);
    blurRow(y + 1, horizontal[2]);
    const uint8_t* in = &src[rowBytes * y];
    uint8_t* out = p.rows + static_cast<size_t>(yy) * p.stride + area.left * 3;
    for (size_t i = 0; i < rowBytes; ++i) {
      const int32_t blur16 = horizontal[0][i] + 2 * horizontal[1][i] + horizontal[2][i];
      const int32_t diff = (in[i] * 16 - blur16) * value;
      // Division truncates toward zero, so half the denominator is added with the sign of diff.
      // For 100 beside an edge to 150 at value 50, blur16 is 1800, diff is -10000, and -10400 /
      // 800 gives -13, so 87.
      const int32_t v = in[i] + (diff + (diff >= 0 ? denominator / 2 : -denominator / 2)) / denominator;
      out[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  });
}

}  // namespace

void BuildPointTable(const Adjustments& a, uint8_t table[256]) {
  // Requires levelHigh above levelLow; equal levels would divide by zero below.
  const double range = a.levelHigh - a.levelLow;
  for (int i = 0; i < 256; ++i) {
    double t = std::clamp((i - a.levelLow) / range, 0.0, 1.0);
    if (a.gamma != 1.0f) t = std::pow(t, 1.0 / a.gamma);
    uint8_t v = ToByte(t * 255.0);
    if (a.brightness) v = ToByte(v + a.brightness * 255.0 / 200.0);
    // Contrast pivots on 127.5: 100 doubles the distance from it, -100 sends every entry to 128.
    if (a.contrast) v = ToByte((v - 127.5) * (100 + a.contrast) / 100.0 + 127.5);
    table[i] = v;
  }
}

int32_t Apply(const Picture& p, const Area& area, const Adjustments& adjust, const AbortCheck& check) {
  uint8_t table[256];
  BuildPointTable(adjust, table);
  // The point pass runs even when neutral, so that a conversion without
  // adjustments can still be cancelled like any other.
  const bool identity = IsIdentity(table);
  const bool done = ForRows(area, check, [&](int32_t y) {
    if (identity) return;
    uint8_t* px = p.rows + static_cast<size_t>(y) * p.stride + area.left * 3;
    uint8_t* end = px + static_cast<size_t>(area.right - area.left) * 3;
    for (; px < end; ++px) *px = table[*px];
  });
  if (!done) return kIspAborted;
  if (adjust.saturation && !Saturate(p, area, adjust.saturation, check)) return kIspAborted;
  if (adjust.sharpness && !Sharpen(p, area, adjust.sharpness, check)) return kIspAborted;
  return kIspOk;
}

}  // namespace negafix
