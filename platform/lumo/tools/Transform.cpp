// Layer tools: rotation, resizing, flipping, cropping. Each makes a new
// layer; quarter turns and flips move pixels exactly.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "core/Model.h"
#include "tools/Resample.h"

namespace lumo {
namespace {

// Copies one pixel of `bpp` bytes; the common sizes without a call.
inline void CopyPixel(uint8_t* dst, const uint8_t* src, int bpp) {
  switch (bpp) {
    case 1: dst[0] = src[0]; break;
    case 3: dst[0] = src[0], dst[1] = src[1], dst[2] = src[2]; break;
    // A constant size lets the compiler turn this into one plain move, with no demand on the
    // alignment of either pointer.
    case 4: std::memcpy(dst, src, 4); break;
    default: std::memcpy(dst, src, static_cast<size_t>(bpp));
  }
}

// Quarter turns counter-clockwise (1, 2 or 3) of one layer, mask included.
// A quarter turn reads the source down its columns: done in tiles, so that
// a photo's rows stay in the cache while a tile of them is read.
std::unique_ptr<Layer> QuarterTurns(const Layer& src, int turns) {
  const int32_t w = src.Width(), h = src.Height();
  // A half turn keeps the sides, the other two swap them: 4 by 3 becomes 3 by 4. The top-left
  // corner of the rectangle stays where it was.
  const int32_t outW = turns == 2 ? w : h, outH = turns == 2 ? h : w;
  auto out = MakeLayer({src.rect.left, src.rect.top, src.rect.left + outW, src.rect.top + outH}, src.depth);
  if (!out) return nullptr;
  const int bpp = src.BytesPerPixel();
  constexpr int32_t kTile = 64;
  for (int32_t ty = 0; ty < outH; ty += kTile) {
    // The last tile of a row or column may be short: 100 output rows give tiles of 64 and 36.
    const int32_t yEnd = std::min(outH, ty + kTile);
    for (int32_t tx = 0; tx < outW; tx += kTile) {
      const int32_t xEnd = std::min(outW, tx + kTile);
      for (int32_t y = ty; y < yEnd; ++y) {
        uint8_t* dst = out->Row(y) + static_cast<size_t>(tx) * bpp;
        if (turns == 2) {
          // top-left goes to the bottom-right: a row read backwards
          const uint8_t* in = src.Row(h - 1 - y) + static_cast<size_t>(w - 1 - tx) * bpp;
          for (int32_t x = tx; x < xEnd; ++x, dst += bpp, in -= bpp) CopyPixel(dst, in, bpp);
        } else if (turns == 1) {
          // top-right comes to the top-left: a source column read downwards
          const size_t sx = static_cast<size_t>(w - 1 - y) * bpp;
          // For a 4 by 3 source, output row 0 reads column 3, rows 0 to 2. Output x runs up to the
          // source height, so it serves directly as the source row.
          for (int32_t x = tx; x < xEnd; ++x, dst += bpp) CopyPixel(dst, src.Row(x) + sx, bpp);
        } else {
          // top-left comes to the top-right: a source column read upwards
          const size_t sx = static_cast<size_t>(y) * bpp;
          for (int32_t x = tx; x < xEnd; ++x, dst += bpp) CopyPixel(dst, src.Row(h - 1 - x) + sx, bpp);
        }
      }
    }
  }
  // The mask turns by the same steps at its own depth. If it can't be made, the whole result is
  // dropped rather than returned without its mask.
  if (src.mask) {
    out->mask = QuarterTurns(*src.mask, turns);
    if (!out->mask) return nullptr;
  }
  return out;
}

// Any other angle: the bounding box, bilinear samples, white outside with
// mask 0 there.
std::unique_ptr<Layer> FreeTurn(const Layer& src, double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  const int32_t w = src.Width(), h = src.Height();
  const double bw = std::fabs(w * c) + std::fabs(h * s), bh = std::fabs(w * s) + std::fabs(h * c);
  // Rounding up keeps the corners inside: 100 by 50 at 30 degrees spans 111.6 by 93.3 and gets 112
  // by 94. The small subtraction stops floating-point noise just above a whole number from adding
  // an empty column or row.
  const int32_t outW = std::max<int32_t>(1, static_cast<int32_t>(std::ceil(bw - 1e-6)));
  const int32_t outH = std::max<int32_t>(1, static_cast<int32_t>(std::ceil(bh - 1e-6)));
  LumoRect rect{src.rect.left, src.rect.top, src.rect.left + outW, src.rect.top + outH};
  auto out = MakeLayer(rect, src.depth);
  if (!out) return nullptr;
  // The result has a mask even when the source has none, since the corners of the box lie outside
  // the picture.
  out->mask = MakeLayer(rect, 8);
  if (!out->mask) return nullptr;
  const int bpp = src.BytesPerPixel();
  const double cx = w / 2.0, cy = h / 2.0, ocx = outW / 2.0, ocy = outH / 2.0;
  for (int32_t y = 0; y < outH; ++y) {
    uint8_t* dst = out->Row(y);
    uint8_t* mask = out->mask->Row(y);
    for (int32_t x = 0; x < outW; ++x) {
      const double dx = x + 0.5 - ocx, dy = y + 0.5 - ocy;
      // Works backwards, from each output pixel to its place in the source, so the output has no
      // holes. Both turn about their centres; adding 0.5 goes from index to pixel centre, and
      // taking 0.5 off goes back to an index.
      const double sx = c * dx - s * dy + cx - 0.5, sy = s * dx + c * dy + cy - 0.5;
      uint8_t* p = dst + static_cast<size_t>(x) * bpp;
      // Source pixels cover -0.5 up to w - 0.5 in index terms, so the outer half of an edge pixel
      // still counts as picture.
      if (sx < -0.5 || sy < -0.5 || sx >= w - 0.5 || sy >= h - 0.5) {
        std::memset(p, 255, static_cast<size_t>(bpp));
        mask[x] = 0;
        continue;
      }
      // In that outer half there is no neighbour to blend with, so the edge pixel is repeated: sx
      // = -0.3 becomes 0. The bounds need w and h of at least 1.
      const double fx = std::clamp(sx, 0.0, w - 1.0), fy = std::clamp(sy, 0.0, h - 1.0);
      const int32_t x0 = static_cast<int32_t>(fx), y0 = static_cast<int32_t>(fy);
      // On the last column or row the neighbour is the pixel itself, which keeps the reads inside
      // the layer.
      const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double tx = fx - x0, ty = fy - y0;
      auto sample = [&](const Layer& l, int b, int ch) {
        const double top = l.Row(y0)[x0 * b + ch] * (1 - tx) + l.Row(y0)[x1 * b + ch] * tx;
        const double bottom = l.Row(y1)[x0 * b + ch] * (1 - tx) + l.Row(y1)[x1 * b + ch] * tx;
        return static_cast<uint8_t>(std::lround(top * (1 - ty) + bottom * ty));
      };
      for (int ch = 0; ch < bpp; ++ch) p[ch] = sample(src, bpp, ch);
      // The mask is read at the same coordinates as the colours, so it must have the source's
      // size.
      mask[x] = src.mask ? sample(*src.mask, 1, 0) : 255;
    }
  }
  return out;
}

// Kind 2 swaps top and bottom; any other value mirrors left to right, so callers check the kind
// first.
std::unique_ptr<Layer> Flip(const Layer& src, int kind) {
  auto out = MakeLayer(src.rect, src.depth);
  if (!out) return nullptr;
  const int32_t w = src.Width(), h = src.Height();
  const int bpp = src.BytesPerPixel();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* in = src.Row(kind == 2 ? h - 1 - y : y);
    uint8_t* dst = out->Row(y);
    if (kind == 2) {
      // Copies a whole stride at once, which relies on both layers having the same row layout.
      std::memcpy(dst, in, src.stride);
    } else {
      for (int32_t x = 0; x < w; ++x)
        std::memcpy(dst + static_cast<size_t>(x) * bpp, in + static_cast<size_t>(w - 1 - x) * bpp,
                    static_cast<size_t>(bpp));
    }
  }
  if (src.mask) {
    out->mask = Flip(*src.mask, kind);
    if (!out->mask) return nullptr;
  }
  return out;
}

// The part of the layer inside `rect` (the layer's coordinate space).
std::unique_ptr<Layer> Cut(const Layer& src, const LumoRect& rect) {
  // A rectangle that sticks out is refused, not trimmed to the layer.
  if (rect.left < src.rect.left || rect.top < src.rect.top || rect.right > src.rect.right ||
      rect.bottom > src.rect.bottom)
    return nullptr;
  auto out = MakeLayer(rect, src.depth);
  if (!out) return nullptr;
  const size_t offset = static_cast<size_t>(rect.left - src.rect.left) * src.BytesPerPixel();
  for (int32_t y = 0; y < out->Height(); ++y)
    std::memcpy(out->Row(y), src.Row(y + rect.top - src.rect.top) + offset, out->stride);
  // The mask is cut with the same rectangle, so its own rectangle must lie in the same coordinate
  // space and cover the cut, or the whole cut fails.
  if (src.mask) {
    out->mask = Cut(*src.mask, rect);
    if (!out->mask) return nullptr;
  }
  return out;
}

bool Usable(const Layer* layer) { return layer && !layer->rows.empty(); }

// Runs a tool and hands its layer to the caller as a raw pointer the caller then owns. Running out
// of memory becomes null, so that exception doesn't cross the C interface.
template <typename F>
void* Guarded(F&& f) {
  try {
    return f().release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace
}  // namespace lumo

using namespace lumo;

extern "C" {

void* lmxRotateLayer(void* handle, const tagLmx_Rotate* p, void*, void*) {
  Layer* layer = AsLayer(handle);
  if (!Usable(layer) || !p) return nullptr;
  return Guarded([&]() -> std::unique_ptr<Layer> {
    // The remainder keeps the sign, so negative angles are shifted up: -90 becomes 270, three
    // quarter turns, and 450 becomes 90. Zero is a plain copy, so the caller still gets a new
    // layer.
    int angle = p->angle % 360;
    if (angle < 0) angle += 360;
    if (angle == 0) return CloneLayer(*layer);
    if (angle % 90 == 0) return QuarterTurns(*layer, angle / 90);
    return FreeTurn(*layer, angle);
  });
}

void* lmxResize(void* handle, const tagLmx_Resize* p, void*, void*) {
  Layer* layer = AsLayer(handle);
  if (!Usable(layer) || !p || p->newWidth < 1 || p->newHeight < 1) return nullptr;
  return Guarded([&] { return ResampleLayer(*layer, p->newWidth, p->newHeight); });
}

void* lmxFlipLayer(void* handle, const tagLmx_Flip* p, void*, void*) {
  Layer* layer = AsLayer(handle);
  if (!Usable(layer) || !p || (p->kind != 1 && p->kind != 2)) return nullptr;
  return Guarded([&] { return Flip(*layer, p->kind); });
}

void* lmxCropResizeLayer(void* handle, const tagLmx_CropResize* p, void*, void*) {
  Layer* layer = AsLayer(handle);
  if (!Usable(layer) || !p || !RectUsable(p->rect)) return nullptr;
  return Guarded([&]() -> std::unique_ptr<Layer> {
    // Mode 1 scales the whole layer and takes only the size from the rectangle; its position is
    // ignored.
    if (p->mode == 1) return ResampleLayer(*layer, RectWidth(p->rect), RectHeight(p->rect));
    if (p->mode != 2) return nullptr;
    auto cut = Cut(*layer, p->rect);
    if (!cut || p->xDenominator <= 0 || p->yDenominator <= 0 || p->xNumerator <= 0 || p->yNumerator <= 0)
      return nullptr;
    // Equal fractions mean no scaling, so the cut is returned without resampling.
    if (p->xNumerator == p->xDenominator && p->yNumerator == p->yDenominator) return cut;
    // The product is taken in 64 bits before dividing, and the fraction is dropped: 101 at 1/2
    // gives 50.
    int64_t w = int64_t{cut->Width()} * p->xNumerator / p->xDenominator;
    int64_t h = int64_t{cut->Height()} * p->yNumerator / p->yDenominator;
    // A size too large for 32 bits is capped before the cast, so it reaches the check as a huge
    // value and not as a wrapped, plausible one.
    if (w < 1 || h < 1 || !RectUsable({0, 0, static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)),
                                       static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX))}))
      return nullptr;
    return ResampleLayer(*cut, static_cast<int32_t>(w), static_cast<int32_t>(h));
  });
}

}  // extern "C"
