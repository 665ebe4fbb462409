// The drawing half of the library: SWF rendering and polyline strokes, which
// pull in cairo, pango and their fonts. They live in a module of their own,
// loaded on first need, so that a program that only opens pictures does not
// map them at start-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/qvl/Qvl.h"

extern "C" {

struct Pz4PaintApi {
  QvlEngine* (*qvlOpen)(const void* data, uint32_t size);
  int32_t (*qvlGetInt)(QvlEngine* engine, int item);
  void (*qvlClose)(QvlEngine* engine);
  void (*qvlReset)(QvlEngine* engine);
  int32_t (*qvlForward)(QvlEngine* engine, int32_t frames, int32_t width, int32_t height, int32_t flags);
  void (*qvlSetTransform)(QvlEngine* engine, double xScale, double xShear, double xOffset, double yShear, double yScale,
                          double yOffset);
  void (*qvlSetBgColor)(QvlEngine* engine, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
  int32_t (*qvlPlay)(QvlEngine* engine, const QvlTarget* target, int32_t x, int32_t y, int32_t width, int32_t height,
                     int32_t flags);
  // The pen's stroke along `count` points (x, y pairs) in 0xRRGGBB into 24-bit
  // BGR rows and 255 into the 8-bit mask rows of the same size; 0 when the
  // rows cannot be wrapped.
  int (*strokePolyline)(uint8_t* bits, int bitsStride, uint8_t* mask, int maskStride, int width, int height,
                        const int32_t* xy, size_t count, int penStyle, int penWidth, uint32_t rgb);
};

typedef const Pz4PaintApi* (*Pz4PaintEntryProc)();

}  // extern "C"

namespace pz4 {

// The module's functions, loaded by the first caller and kept for the
// process; null when the module is missing or broken.
const Pz4PaintApi* Paint();

}  // namespace pz4
