// Conversions between IPzDib bitmaps, platform layers and packed bitmaps in
// memory, and the resampling, rotating, flipping, cropping, inverting and
// copying of their pixels.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "image/ImgInternal.h"
#include "platform/FrameCopy.h"
#include "platform/MessageLoop.h"
#include "util/Pz4ImgFunc.h"

using namespace imgfunc;

namespace {

// The sign of the height goes into the header as given. In a DIB a negative height means the top
// row is stored first, a positive one the bottom row first.
BITMAPINFOHEADER Header(int width, int height, int bitCount, uint32_t sizeImage) {
  BITMAPINFOHEADER h;
  h.biSize = 40;
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = static_cast<uint16_t>(bitCount);
  h.biSizeImage = sizeImage;
  return h;
}

// An 8-bit layer to hold alpha values. The depth has to be set before any rows are written,
// because a new layer is otherwise filled here as 24-bit.
void* MaskLayer(const LumoRect& rect) {
  void* mask = lumoCreateLayer(rect, 0);
  int32_t depth = 8;
  // The two platform setters report in opposite ways: lumoSetLayerProperty is taken to have failed
  // on 0, lumoSetLayerBits on anything but 0.
  if (mask && lumoSetLayerProperty(mask, LUMO_PROP_BIT_DEPTH, &depth, 4, 0) == 0) {
    lumoDestroyLayer(mask);
    return nullptr;
  }
  return mask;
}

bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// Right and bottom are exclusive, so rectangles that only touch do not overlap. Without an overlap
// the result is all zeros instead of an inverted rectangle: {0,0,10,10} with {20,0,30,10} first
// gives {20,0,10,10}, which is then reset.
RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (Empty(r)) r = RECT{};
  return r;
}

// Unlocks a movable block when it goes out of scope.
struct Locked {
  // The lock can fail, so address must be tested before use. The destructor then skips the unlock,
  // as there is nothing to undo.
  explicit Locked(HGLOBAL h) : handle(h), address(static_cast<uint8_t*>(Pz4Mem::PZMemLock(h))) {}
  ~Locked() {
    if (address) Pz4Mem::PZMemUnLock(handle);
  }
  HGLOBAL handle;
  uint8_t* address;
};

// Pixel (x, y) of packed rows of 1, 4, 8 or 24 bits.
uint32_t GetPixel(const uint8_t* rows, int32_t stride, int bits, int32_t x, int32_t y) {
  const uint8_t* row = rows + static_cast<int64_t>(y) * stride;
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xF;
    case 8: return row[x];
    default: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
  }
}

// The counterpart of GetPixel, with the same value layout. Below 8 bits a byte is shared by
// several pixels, so it is read, changed and written back: at 4 bits, x = 3 replaces the low half
// of byte 1 and keeps pixel 2 in the high half.
void SetPixel(uint8_t* rows, int32_t stride, int bits, int32_t x, int32_t y, uint32_t v) {
  uint8_t* row = rows + static_cast<int64_t>(y) * stride;
  switch (bits) {
    case 1: {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = static_cast<uint8_t>(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
      break;
    }
    case 4: {
      int shift = (x & 1) ? 0 : 4;
      row[x >> 1] = static_cast<uint8_t>((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
      break;
    }
    case 8: row[x] = static_cast<uint8_t>(v); break;
    default:
      row[3 * x] = static_cast<uint8_t>(v), row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
      row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
  }
}

}  // namespace

// ---- IPzDib and platform layers ----

void* CPz4ImgFunc::PzDib2LumoLayer(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h || h->biBitCount != 24) return nullptr;
  LumoRect rect{0, 0, h->biWidth, std::abs(h->biHeight)};
  void* layer = lumoCreateLayer(rect, 0);
  if (!layer) return nullptr;
  if (lumoSetLayerBits(dib->GetBits(), layer, rect, dib->GetStride(), -1) != 0) {
    lumoDestroyLayer(layer);
    return nullptr;
  }
  return layer;
}

// Splits each four-byte pixel: the first three bytes go to a 24-bit colour layer, the fourth to an
// 8-bit mask attached to it. The work needs both layers, so if the mask cannot be made the colour
// layer is destroyed too.
void* CPz4ImgFunc::Pz32Dib2LumoLayer(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h || h->biBitCount != 32) return nullptr;
  const int32_t w = h->biWidth, height = std::abs(h->biHeight);
  LumoRect rect{0, 0, w, height};
  void* layer = lumoCreateLayer(rect, 0);
  void* mask = layer ? MaskLayer(rect) : nullptr;
  if (!mask) {
    if (layer) lumoDestroyLayer(layer);
    return nullptr;
  }
  // One row of each kind, reused for every line. The rows are handed over without padding, so the
  // strides passed below are exactly w * 3 and w.
  std::vector<uint8_t> colour(static_cast<size_t>(w) * 3), alpha(static_cast<size_t>(w));
  const uint8_t* bits = dib->GetBits();
  const int stride = dib->GetStride();
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* in = bits + static_cast<int64_t>(i) * stride;
    for (int32_t x = 0; x < w; ++x, in += 4) {
      colour[3 * x] = in[0], colour[3 * x + 1] = in[1], colour[3 * x + 2] = in[2];
      alpha[x] = in[3];
    }
    // Stored rows are placed in reverse: with a height of 3, stored row 0 goes to layer row 2.
    // Each call writes a strip one row high.
    const int32_t y = height - 1 - i;
    lumoSetLayerBits(colour.data(), layer, LumoRect{0, y, w, y + 1}, w * 3, -1);
    lumoSetLayerBits(alpha.data(), mask, LumoRect{0, y, w, y + 1}, w, -1);
  }
  // From here on the mask goes with the layer; ResamplePzDib destroys only the layer and never the
  // mask by itself.
  lumoLayerAttachMask(layer, mask);
  return layer;
}

// The input is never handed back as it is: the callers release it right
// after the call, so even the pass-through result carries a reference of
// its own.
IPzDib* CPz4ImgFunc::ResamplePzDib(IPzDib* dib, SIZE size) {
  if (!dib || size.cx < 1 || size.cy < 1) return nullptr;
  const BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
  if (!h) return nullptr;
  const bool wide = h->biBitCount == 32;
  void* layer = wide ? Pz32Dib2LumoLayer(dib) : h->biBitCount == 24 ? PzDib2LumoLayer(dib) : nullptr;
  // No layer means another bit depth or a failed conversion. The caller then gets the input at its
  // old size, so it must not assume the size it asked for.
  if (!layer) {
    dib->AddRef();
    return dib;
  }
  void* resized = ResampleLayer(layer, size.cx, size.cy, 1);
  lumoDestroyLayer(layer);
  if (!resized) return nullptr;
  IPzDib* result = nullptr;
  if (!wide) {
    result = LumoLayer2PzDib(resized);
  } else {
    const LumoRect r = LayerRect(resized);
    const int32_t w = r.right - r.left, height = r.bottom - r.top;
    // The mask was resized along with the layer and is read through it. It is not destroyed
    // separately.
    void* mask = lumoLayerGetMask(resized, 0);
    result = CreatePzDib(w, height, 32);
    // Alpha starts at 255, so a resized layer that has no mask gives an opaque bitmap.
    std::vector<uint8_t> colour(static_cast<size_t>(w) * 3 * height), alpha(static_cast<size_t>(w) * height, 255);
    if (result && lumoGetLayerBits(colour.data(), resized, r, w * 3) == 0 &&
        (!mask || lumoGetLayerBits(alpha.data(), mask, LayerRect(mask), w) == 0)) {
      const int stride = result->GetStride();
      for (int32_t y = 0; y < height; ++y) {
        uint8_t* o = result->GetBits() + static_cast<int64_t>(y) * stride;
        const uint8_t* c = colour.data() + static_cast<size_t>(y) * w * 3;
        const uint8_t* a = alpha.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w; ++x, o += 4) o[0] = c[3 * x], o[1] = c[3 * x + 1], o[2] = c[3 * x + 2], o[3] = a[x];
      }
    } else if (result) {
      result->Release();
      result = nullptr;
    }
  }
  lumoDestroyLayer(resized);
  return result;
}

// The result is a movable block with header and rows in one piece, unlocked on return and owned by
// the caller.
HGLOBAL CPz4ImgFunc::PzDib2Dib(IPzDib* dib) {
  const BITMAPINFOHEADER* h = dib ? dib->GetBitmapInfoHeader() : nullptr;
  if (!h) return nullptr;
  const size_t bytes = static_cast<size_t>(dib->GetStride()) * std::abs(h->biHeight) + 40;
  HGLOBAL handle = Pz4Mem::PZMemAlloc(bytes);
  if (!handle) return nullptr;
  Locked lock(handle);
  if (!lock.address) {
    lock.address = nullptr;
    Pz4Mem::PZMemFree(handle);
    return nullptr;
  }
  // One copy takes header and pixels together, so the IPzDib must keep its rows directly behind
  // its 40-byte header.
  std::memcpy(lock.address, h, bytes);
  return handle;
}

// Allocates a top-down 24-bit bitmap and writes only its header; the caller fills in the rows,
// each padded to four bytes. A width of 5 needs 15 bytes and takes 16.
HGLOBAL CPz4ImgFunc::NewPZTrueColorDib(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  // Held in 64 bits so that the product with the height below is not computed in int.
  const int64_t stride = PackedStride(width, 24);
  HGLOBAL handle = Pz4Mem::PZMemAlloc(static_cast<size_t>(stride * height + 40));
  if (!handle) return nullptr;
  {
    Locked lock(handle);
    if (lock.address) {
      // An image size of 0 is allowed in the header of an uncompressed bitmap.
      BITMAPINFOHEADER h = Header(width, -height, 24, 0);
      std::memcpy(lock.address, &h, 40);
      return handle;
    }
  }
  // Reached only when locking failed. The inner block has ended by then, so the Locked object no
  // longer refers to the handle being freed.
  Pz4Mem::PZMemFree(handle);
  return nullptr;
}

// Builds a new block and leaves the source unchanged. Only quarter and half turns are done, and
// other angles, 0 and 360 among them, return null, so the caller must deal with "no turn" itself.
HGLOBAL CPz4ImgFunc::RotateDib(HGLOBAL dib, long degrees) {
  if (!dib) return nullptr;
  // Brings negative angles into 0 to 359, as % alone would keep the sign: for -90, 359 - (449 %
  // 360) = 359 - 89 = 270.
  if (degrees < 0) degrees = 359 - ((359 - degrees) % 360);
  else if (degrees > 360) degrees %= 360;
  if (degrees != 90 && degrees != 180 && degrees != 270) return nullptr;
  Locked source(dib);
  if (!source.address || lumoHeapSize(dib) < 40) return nullptr;
  BITMAPINFOHEADER h;
  std::memcpy(&h, source.address, 40);
  const int bits = h.biBitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return nullptr;
  const int32_t w = h.biWidth, height = std::abs(h.biHeight);
  if (w <= 0 || height <= 0) return nullptr;
  const size_t table = bits < 24 ? static_cast<size_t>(h.biClrUsed) * 4 : 0;
  const int32_t stride = PackedStride(w, bits);
  // The header's sizes are compared with the real size of the block before any pixel is read, so a
  // header claiming more rows than the block holds is refused.
  if (lumoHeapSize(dib) < 40 + table + static_cast<size_t>(stride) * height) return nullptr;
  const bool quarter = degrees != 180;
  // A quarter turn swaps width and height, so the row padding has to be worked out again: a 24-bit
  // 5 × 2 bitmap has rows of 16 bytes, the turned 2 × 5 one rows of 8.
  const int32_t nw = quarter ? height : w, nh = quarter ? w : height;
  const int32_t nstride = PackedStride(nw, bits);
  HGLOBAL result = Pz4Mem::PZMemAlloc(40 + table + static_cast<size_t>(nstride) * nh);
  if (!result) return nullptr;
  Locked target(result);
  if (!target.address) {
    target.address = nullptr;
    Pz4Mem::PZMemFree(result);
    return nullptr;
  }
  BITMAPINFOHEADER nhdr = h;
  nhdr.biWidth = nw;
  // Keeps the sign of the height, so the result is stored in the same row order as the source.
  nhdr.biHeight = h.biHeight < 0 ? -nh : nh;
  nhdr.biSizeImage = static_cast<uint32_t>(nstride) * nh;
  std::memcpy(target.address, &nhdr, 40);
  std::memcpy(target.address + 40, source.address + 40, table);
  const uint8_t* in = source.address + 40 + table;
  uint8_t* out = target.address + 40 + table;
  for (int32_t r = 0; r < nh; ++r) {
    for (int32_t c = 0; c < nw; ++c) {
      int32_t sr, sc;
      // Works backwards from each target pixel to its source, so that none is left unfilled. At 90
      // degrees with w = 3, target row 0, column 0 takes source row 0, column 2. When the rows are
      // bottom-up, this is the lower right corner moving to the lower left, a clockwise turn.
      if (degrees == 90) sr = c, sc = w - 1 - r;
      else if (degrees == 270) sr = height - 1 - c, sc = r;
      else sr = height - 1 - r, sc = w - 1 - c;
      SetPixel(out, nstride, bits, c, r, GetPixel(in, stride, bits, sc, sr));
    }
  }
  return result;
}

// The rectangle is in the coordinates of the window's frame and is cut to it, so the bitmap can be
// smaller than asked for. The caller must release it.
IPzDib* CPz4ImgFunc::GetDibFromLumoWnd(HWND window, const RECT& rect) {
  // The engine keeps what it drew: ask the window for it instead of the screen.
  zx::FrameCopyRequest frame;
  // The request is filled in by the window during the call. It counts only if the answer is 1 and
  // a pixel pointer was set.
  if (!window || zx::SendMessage(reinterpret_cast<zx::Hwnd>(window), zx::kMsgCopyFrame, 0,
                                 reinterpret_cast<intptr_t>(&frame)) != 1 || !frame.pixels)
    return nullptr;
  const RECT clip = Intersect(rect, RECT{0, 0, frame.width, frame.height});
  if (Empty(clip)) return nullptr;
  const int w = clip.right - clip.left, h = clip.bottom - clip.top;
  IPzDib* dib = CreatePzDib(w, h, 24);
  if (!dib || !dib->GetBits()) {
    if (dib) dib->Release();
    return nullptr;
  }
  const int stride = dib->GetStride();
  for (int y = 0; y < h; ++y) {
    // The frame's stride counts 32-bit pixels, not bytes, whereas the bitmap's stride below counts
    // bytes.
    const uint32_t* in = frame.pixels + static_cast<size_t>(clip.top + y) * frame.stride + clip.left;
    // Rows bottom-up, blue first.
    uint8_t* out = dib->GetBits() + static_cast<size_t>(h - 1 - y) * stride;
    for (int x = 0; x < w; ++x, out += 3) {
      const uint32_t p = in[x];
      const uint32_t a = p >> 24;
      uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
      // Divides the alpha back out of the colour, rounding to nearest: 64 at alpha 128 gives
      // (16320 + 64) / 128 = 128. Alpha 255 needs no change and alpha 0 would divide by zero. The
      // cap at 255 covers a channel larger than its alpha.
      if (a != 0 && a != 255) {
        r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
        g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
        b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
      }
      out[0] = static_cast<uint8_t>(b);
      out[1] = static_cast<uint8_t>(g);
      out[2] = static_cast<uint8_t>(r);
    }
  }
  return dib;
}

// ---- Platform layers ----

void* CPz4ImgFunc::ResampleLayer(void* layer, long width, long height, int mode) {
  if (!layer || width < 1 || height < 1) return nullptr;
  const LumoRect r = LayerRect(layer);
  if (r.right <= r.left || r.bottom <= r.top) return nullptr;
  // Each new size is followed by the old one: new width, old width, new height, old height.
  tagLmx_Resize parameters{static_cast<int32_t>(width), r.right - r.left, static_cast<int32_t>(height),
                           r.bottom - r.top, mode};
  return lmxResize(layer, &parameters, nullptr, nullptr);
}

void* CPz4ImgFunc::FlipLayer(void* layer) {
  if (!layer) return nullptr;
  const LumoRect r = LayerRect(layer);
  if (r.right <= r.left || r.bottom <= r.top) return nullptr;
  tagLmx_Flip parameters{1, r.right - r.left, r.bottom - r.top};
  return lmxFlipLayer(layer, &parameters, nullptr, nullptr);
}

// The cropped layer may keep an offset from the crop. It is moved to the origin here, so callers
// can count on a rectangle starting at 0, 0: {10,20,110,70} becomes {0,0,100,50}.
void* CPz4ImgFunc::CropResizeLayer(void* layer, tagLmx_CropResize* parameters) {
  if (!layer || !parameters) return nullptr;
  void* result = lmxCropResizeLayer(layer, parameters, nullptr, nullptr);
  if (!result) return nullptr;
  LumoRect r = LayerRect(result);
  LumoRect moved{0, 0, r.right - r.left, r.bottom - r.top};
  if (r.left != 0 || r.top != 0) {
    // Moving a rectangle keeps the rows: same size.
    lumoSetLayerProperty(result, LUMO_PROP_LAYER_RECT, &moved, sizeof moved, 0);
    // The mask has a rectangle of its own and must move too, or it would no longer lie over the
    // colours.
    if (void* mask = lumoLayerGetMask(result, 0)) lumoSetLayerProperty(mask, LUMO_PROP_LAYER_RECT, &moved, sizeof moved, 0);
  }
  return result;
}

// Reads the rows, inverts them and writes them back in place, treating the layer as 24-bit. A mask
// is not touched. Returns 1 on success and 0 on failure.
int CPz4ImgFunc::InvertLumoLayerColor(void* layer) {
  if (!layer) return 0;
  const LumoRect r = LayerRect(layer);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return 0;
  const int32_t stride = PackedStride(w, 24);
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[static_cast<size_t>(stride) * h]);
  if (!rows || lumoGetLayerBits(rows.get(), layer, r, stride) != 0) return 0;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = rows.get() + static_cast<size_t>(y) * stride;
    // Flipping all bits of a byte equals 255 minus its value, so 200 becomes 55. The loop stops at
    // w * 3 and leaves the padding alone.
    for (int32_t x = 0; x < w * 3; ++x) row[x] = static_cast<uint8_t>(~row[x]);
  }
  return lumoSetLayerBits(rows.get(), layer, r, stride, -1) == 0 ? 1 : 0;
}

// The rows must be padded to four bytes, since the stride is computed here and not passed in: 10
// pixels of 8 bits take 12 bytes a row.
void* CPz4ImgFunc::BitMap2Layer(unsigned char* rows, int width, int height, long bitCount) {
  if (!rows || width <= 0 || height <= 0) return nullptr;
  LumoRect rect{0, 0, width, height};
  void* layer = lumoCreateLayer(rect, 0);
  if (!layer) return nullptr;
  int32_t depth = static_cast<int32_t>(bitCount);
  // The depth is set before the rows are written, so that they are taken in the right format. It
  // is skipped for 24 bits, the depth new layers are used with.
  if ((bitCount != 24 && lumoSetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0) == 0) ||
      lumoSetLayerBits(rows, layer, rect, PackedStride(width, static_cast<int>(bitCount)), -1) != 0) {
    lumoDestroyLayer(layer);
    return nullptr;
  }
  return layer;
}

// Takes the picture's layer 1, which stays with the picture, and copies it at its own depth into a
// movable block the caller must free.
HGLOBAL CPz4ImgFunc::LumoPic2BitMap(void* picture) {
  void* layer = picture ? lumoGetLayer(picture, 1, nullptr) : nullptr;
  if (!layer) return nullptr;
  const LumoRect r = LayerRect(layer);
  const int32_t w = r.right - r.left, h = r.bottom - r.top, depth = LayerDepth(layer);
  if (w <= 0 || h <= 0 || depth <= 0) return nullptr;
  const int32_t stride = PackedStride(w, depth);
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[static_cast<size_t>(stride) * h]());
  if (!rows || lumoGetLayerBits(rows.get(), layer, r, stride) != 0) return nullptr;
  HGLOBAL handle = Pz4Mem::PZMemAlloc(40 + static_cast<size_t>(stride) * h);
  if (!handle) return nullptr;
  {
    Locked lock(handle);
    if (lock.address) {
      BITMAPINFOHEADER hdr = Header(w, h, depth, static_cast<uint32_t>(stride) * h);
      std::memcpy(lock.address, &hdr, 40);
      // The rows are reversed because the header's positive height promises the bottom row first:
      // with h = 3, row 0 of the block is layer row 2.
      for (int32_t y = 0; y < h; ++y)
        std::memcpy(lock.address + 40 + static_cast<size_t>(y) * stride, rows.get() + static_cast<size_t>(h - 1 - y) * stride,
                    static_cast<size_t>(stride));
      return handle;
    }
  }
  Pz4Mem::PZMemFree(handle);
  return nullptr;
}

// ---- Plain packed bitmaps ----

int CPz4ImgFunc::VFlipDib(unsigned char* rows, long stride, long height) {
  if (!rows || stride <= 0 || height <= 0) return 0;
  std::unique_ptr<uint8_t[]> spare(new (std::nothrow) uint8_t[static_cast<size_t>(stride)]);
  if (!spare) return 0;
  for (long k = 0; k < height / 2; ++k) {
    uint8_t* a = rows + k * stride;
    uint8_t* b = rows + (height - 1 - k) * stride;
    std::memcpy(spare.get(), a, static_cast<size_t>(stride));
    std::memcpy(a, b, static_cast<size_t>(stride));
    std::memcpy(b, spare.get(), static_cast<size_t>(stride));
  }
  return 1;
}

// Copies the rows behind a new header. The header says bottom-up, so top-down input needs a
// nonzero turn. The input rows must already be padded to four bytes, and the caller frees the
// result with delete[].
unsigned char* CPz4ImgFunc::AddDibHead(unsigned char* rows, int width, int height, int turn) {
  if (!rows || width <= 0 || height <= 0) return nullptr;
  const int32_t stride = PackedStride(width, 24);
  auto* out = new (std::nothrow) unsigned char[40 + static_cast<size_t>(stride) * height];
  if (!out) return nullptr;
  BITMAPINFOHEADER h = Header(width, height, 24, static_cast<uint32_t>(stride) * height);
  std::memcpy(out, &h, 40);
  for (int32_t y = 0; y < height; ++y)
    std::memcpy(out + 40 + static_cast<size_t>(y) * stride, rows + static_cast<size_t>(turn ? height - 1 - y : y) * stride,
                static_cast<size_t>(stride));
  return out;
}

// Returns the size of the whole block with its header, or 0 on failure, when *out is left as it
// was. The block is released with delete[].
int CPz4ImgFunc::CreateColorDib(COLORREF colour, int width, int height, unsigned char** out) {
  if (!out || width <= 0 || height <= 0) return 0;
  const size_t bytes = static_cast<size_t>(width) * height * 4 + 40;
  auto* block = new (std::nothrow) unsigned char[bytes];
  if (!block) return 0;
  BITMAPINFOHEADER h = Header(width, height, 32, static_cast<uint32_t>(bytes - 40));
  std::memcpy(block, &h, 40);
  // A COLORREF has red in its lowest byte while the bitmap wants blue first: 0x00112233 is written
  // as 11 22 33 FF. Rows of 32-bit pixels are multiples of four already, so one loop can run over
  // all of them.
  for (size_t i = 40; i < bytes; i += 4) {
    block[i] = static_cast<uint8_t>(colour >> 16), block[i + 1] = static_cast<uint8_t>(colour >> 8);
    block[i + 2] = static_cast<uint8_t>(colour), block[i + 3] = 255;
  }
  *out = block;
  return static_cast<int>(bytes);
}

// Joins the layer's three-byte colours and its mask into 32-bit pixels, with the row order
// reversed. The returned size and the ownership of the block are as in CreateColorDib.
int CPz4ImgFunc::GetMemDib(IPz4LayerBits* layer, unsigned char** out) {
  if (!layer || !out) return 0;
  const int w = layer->GetWidth(), h = layer->GetHeight();
  if (w <= 0 || h <= 0 || !layer->GetBits()) return 0;
  const size_t bytes = static_cast<size_t>(w) * h * 4 + 40;
  auto* block = new (std::nothrow) unsigned char[bytes];
  if (!block) return 0;
  BITMAPINFOHEADER hdr = Header(w, h, 32, static_cast<uint32_t>(bytes - 40));
  std::memcpy(block, &hdr, 40);
  const uint8_t* mask = layer->GetMaskBits();
  for (int y = 0; y < h; ++y) {
    const int src = h - 1 - y;
    const uint8_t* c = layer->GetBits() + static_cast<int64_t>(src) * layer->GetBitsStride();
    const uint8_t* m = mask ? mask + static_cast<int64_t>(src) * layer->GetMaskStride() : nullptr;
    uint8_t* o = block + 40 + static_cast<size_t>(y) * w * 4;
    // Without a mask the fourth byte is 0, unlike the 255 that CreateColorDib writes.
    for (int x = 0; x < w; ++x, o += 4) o[0] = c[3 * x], o[1] = c[3 * x + 1], o[2] = c[3 * x + 2], o[3] = m ? m[x] : 0;
  }
  *out = block;
  return static_cast<int>(bytes);
}

// Copies pixels of n bytes without scaling. Each side has a placement and a clip. The buffers'
// sizes are not known here, so the clips must lie inside them.
int CPz4ImgFunc::PaintDibInDib(unsigned char* d, long ds, const RECT* dClip, const RECT* dPlace, unsigned char* s,
                               long ss, const RECT* sClip, const RECT* sPlace, long n) {
  if (!d || !s || ds <= 0 || ss <= 0 || !dClip || !dPlace || !sClip || !sPlace) return 0;
  if (Empty(*dClip) || Empty(*dPlace) || Empty(*sClip) || Empty(*sPlace) || (n != 1 && n != 3 && n != 4)) return 0;
  const RECT D = Intersect(*dClip, *dPlace);
  if (Empty(D)) return 0;
  RECT moved = *sPlace;
  // What the clip cuts off the left and top of the destination must be skipped in the source too.
  // With dPlace {10,10,50,50} and dClip {20,0,100,100}, D starts at 20, so dx = 10 and a source
  // place starting at 0 moves to 10.
  const int32_t dx = D.left - dPlace->left, dy = D.top - dPlace->top;
  moved.left += dx, moved.right += dx, moved.top += dy, moved.bottom += dy;
  const RECT S = Intersect(*sClip, moved);
  if (Empty(S)) return 0;
  const int32_t rows = std::min(S.bottom - S.top, D.bottom - D.top);
  const size_t bytes = static_cast<size_t>(n) * std::min(S.right - S.left, D.right - D.left);
  // memmove allows the source and target of a row to overlap, as can happen within one buffer.
  for (int32_t k = 0; k < rows; ++k)
    std::memmove(d + (D.top + k) * ds + n * D.left, s + (S.top + k) * ss + n * S.left, bytes);
  return 1;
}

// Puts the source's first stored pixel at the left and top of place. Both blocks must have their
// pixels right behind a 40-byte header, and rows are counted in stored order.
int CPz4ImgFunc::CopyBitmap2Bitmap(unsigned char* destination, unsigned char* source, const RECT* place,
                                   unsigned long) {
  if (!destination || !source || !place || Empty(*place) || place->left < 0 || place->top < 0) return 0;
  BITMAPINFOHEADER dh, sh;
  std::memcpy(&dh, destination, 40);
  std::memcpy(&sh, source, 40);
  if (dh.biBitCount != 24 && dh.biBitCount != 32) return 0;
  RECT cut = Intersect(*place, RECT{0, 0, dh.biWidth, std::abs(dh.biHeight)});
  if (Empty(cut)) return 0;
  if (sh.biBitCount != 24 && sh.biBitCount != 32) return 0;
  // Shrinks the area to what the source can fill: place {5,5,105,105} in a 50 × 200 target with a
  // 30 × 30 source ends as {5,5,35,35}. The check that follows also catches a source without width
  // or height.
  cut.right = std::min(cut.right, cut.left + sh.biWidth);
  cut.bottom = std::min(cut.bottom, cut.top + std::abs(sh.biHeight));
  if (Empty(cut)) return 0;
  // Going from 32 to 24 bits would drop the alpha, so it is refused. The other way round is done
  // below, with alpha 255.
  if (sh.biBitCount == 32 && dh.biBitCount == 24) return 0;
  const int dn = dh.biBitCount / 8, sn = sh.biBitCount / 8;
  const int32_t dstride = PackedStride(dh.biWidth, dh.biBitCount), sstride = PackedStride(sh.biWidth, sh.biBitCount);
  for (int32_t k = 0; k < cut.bottom - cut.top; ++k) {
    uint8_t* o = destination + 40 + static_cast<int64_t>(cut.top + k) * dstride + dn * cut.left;
    const uint8_t* in = source + 40 + static_cast<int64_t>(k) * sstride;
    if (dn == sn) {
      std::memcpy(o, in, static_cast<size_t>(dn) * (cut.right - cut.left));
      continue;
    }
    for (int32_t x = 0; x < cut.right - cut.left; ++x, o += 4, in += 3) o[0] = in[0], o[1] = in[1], o[2] = in[2], o[3] = 255;
  }
  return 1;
}
