// The module's side: its table over the SWF engine and the drawing layer.
#include <vector>

#include "paint/PaintApi.h"
#include "platform/draw/Draw.h"
#include "pz4paint_export.h"

namespace {

int StrokePolyline(uint8_t* bits, int bitsStride, uint8_t* mask, int maskStride, int width, int height,
                   const int32_t* xy, size_t count, int penStyle, int penWidth, uint32_t rgb) {
  // The caller's xy must hold 2 * count values; a count of 0 gives an empty path.
  std::vector<zx::draw::Point> path;
  path.reserve(count);
  for (size_t i = 0; i < count; ++i) path.push_back({xy[2 * i], xy[2 * i + 1]});
  auto canvas = zx::draw::BgrCanvas::Wrap(bits, width, height, bitsStride);
  auto coverage = zx::draw::Surface::Wrap(mask, width, height, maskStride, zx::draw::Format::A8);
  // Both buffers are wrapped before any drawing, so a failure leaves pixels and mask alike
  // untouched.
  if (!canvas || !coverage) return 0;
  // Opaque black serves both strokes: the real colour arrives through Paint.
  zx::draw::Pen pen{penStyle, penWidth, 0xFF000000};
  canvas->coverage().StrokePolyline(path, pen);
  canvas->Paint(rgb);
  coverage->StrokePolyline(path, pen);
  return 1;
}

// Filled by position, so the order must follow Pz4PaintApi; qvlClose and qvlReset share a
// signature, and swapping them would still compile.
const Pz4PaintApi kApi{qvlEngineOpen,         qvlEngineGetInt,     qvlEngineClose, qvlEngineReset, qvlEngineForward,
                       qvlEngineSetTransform, qvlEngineSetBgColor, qvlEnginePlay,  StrokePolyline};

}  // namespace

extern "C" PZ4PAINT_EXPORT const Pz4PaintApi* Pz4PaintEntry() { return &kApi; }
