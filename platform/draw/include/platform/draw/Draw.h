// The drawing layer: surfaces over rows that the caller owns (32-bit ARGB,
// 8-bit coverage, and 24-bit BGR painted through a coverage surface),
// strokes with pen styles, filled rectangles, and text in fontconfig fonts
// measured and drawn. Knows nothing of the bitmaps of the libraries above.
//
// A surface is used by one thread at a time; different surfaces may be
// drawn on different threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zxdraw_export.h"

namespace zx::draw {

enum class Format { Argb32, A8 };

struct Point {
  int32_t x = 0, y = 0;
};

// Pen styles as the callers number them.
enum PenStyle : int { kSolid = 0, kDash = 1, kDot = 2, kDashDot = 3, kDashDotDot = 4, kNull = 5 };

struct Pen {
  int style = kSolid;
  int width = 1;  // below 1 means 1
  // 0xAARRGGBB; on an A8 surface only the alpha counts.
  uint32_t argb = 0xFF000000;
};

struct Font {
  std::string face;  // a missing face falls back to an installed font with the glyphs
  int pixelHeight = 12;
  int weight = 400;  // 100 to 900
  bool italic = false;
};

struct TextSize {
  int width = 0, height = 0;
  // Characters no installed font could show.
  int unknownGlyphs = 0;
};

// A surface over rows the caller owns and keeps alive. A8 rows must be
// padded to 4 bytes, ARGB32 rows are width × 4 bytes.
class ZXDRAW_EXPORT Surface {
 public:
  // Null when the rows or sizes do not fit the format.
  static std::unique_ptr<Surface> Wrap(uint8_t* rows, int width, int height, int stride, Format format);
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }

  // Aliased on pixel centres, as the screen's pens draw: a 1-wide line
  // from (2, 5) to (20, 5) covers row 5 only, a 5-wide one rows 3 to 7.
  void StrokePolyline(const std::vector<Point>& points, const Pen& pen);
  void FillRect(int x, int y, int width, int height, uint32_t argb);
  // Text with its top-left at (x, y), in pixels.
  void DrawText(double x, double y, const std::string& utf8, const Font& font, uint32_t argb);
  // Pending drawing reaches the rows.
  void Flush();

 private:
  Surface() = default;
  struct State;
  std::unique_ptr<State> state_;
  int width_ = 0, height_ = 0;
};

// 24-bit BGR rows painted through a coverage surface of their size: draw on
// coverage(), then Paint() puts the colour where coverage lies, blended by
// it, and clears the coverage.
class ZXDRAW_EXPORT BgrCanvas {
 public:
  static std::unique_ptr<BgrCanvas> Wrap(uint8_t* rows, int width, int height, int stride);
  Surface& coverage() { return *coverage_; }
  // colour 0x00RRGGBB.
  void Paint(uint32_t rgb);

 private:
  BgrCanvas() = default;
  uint8_t* rows_ = nullptr;
  int width_ = 0, height_ = 0, stride_ = 0;
  std::vector<uint8_t> cover_;
  int coverStride_ = 0;
  std::unique_ptr<Surface> coverage_;
};

// The text's size at the scale, each side rounded up.
ZXDRAW_EXPORT TextSize MeasureText(const std::string& utf8, const Font& font, double scale = 1.0);

}  // namespace zx::draw
