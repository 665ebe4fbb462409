// Bitmaps and layer bitmaps handed between the libraries: IPzDib, a packed
// device-independent bitmap (a BITMAPINFOHEADER followed by rows of 24 or
// 32 bits, each row padded to 4 bytes), and IPz4LayerBits, a rectangle with
// 24-bit colour rows and an optional 8-bit mask, rows top first.
//
// Both are reference counted (interlocked, any thread); their rows are not
// locked: one thread at a time works on them. Every creating function
// returns an object holding one reference for the caller, or null.
#pragma once

#include <cstdint>
#include <vector>

#include "pz4dll_export.h"
#include "util/Pz4Types.h"
#include "util/Pz4Unknown.h"

// The 40-byte header of a packed bitmap.
struct BITMAPINFOHEADER {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40, "the header is 40 bytes");

// Slots in this order; the first four answer for the object's identity.
class IPzDib {
 public:
  // Same answer as QueryInterface; x and y are ignored.
  virtual HRESULT QueryInterfaceEx(const GUID* iid, void** out, int x, int y) = 0;
  // The IUnknown id gives the identity with one more reference; any other
  // id gives E_NOINTERFACE and leaves *out alone.
  virtual HRESULT QueryInterface(const GUID* iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual uint8_t* GetBits() = 0;                         // header + 40; null when empty
  virtual BITMAPINFOHEADER* GetBitmapInfoHeader() = 0;    // null when empty
  virtual int GetStride() = 0;                            // 0 when empty

 protected:
  ~IPzDib() = default;
};

class IPz4LayerBits {
 public:
  virtual HRESULT QueryInterfaceEx(const GUID* iid, void** out, int x, int y) = 0;
  virtual HRESULT QueryInterface(const GUID* iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual RECT* GetRect(RECT* out) = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual uint8_t* GetBits() = 0;
  virtual uint8_t* GetMaskBits() = 0;  // null without a mask
  virtual int GetBitsStride() = 0;
  virtual int GetMaskStride() = 0;     // 0 without a mask
  // Moves the rectangle; 1 on success.
  virtual int Offset(const POINT* delta) = 0;
  // Strokes the points into the colour rows and the mask of a drawing
  // layer; 1 when drawn. Heap layers do not draw and give 0.
  virtual int DrawPolyline(const std::vector<POINT>& points, int penStyle, int penWidth, COLORREF colour) = 0;

 protected:
  ~IPz4LayerBits() = default;
};

namespace dhl {

// A heap layer bitmap with zeroed rows (and mask); null for an empty rectangle.
PZ4DLL_EXPORT IPz4LayerBits* CreatePzLayerBits(const RECT& rect, int withMask);
// A layer bitmap with zeroed colour and mask rows that can draw polylines.
PZ4DLL_EXPORT IPz4LayerBits* CreatePzLayerBitsOnDibSection(const RECT& rect);
// A heap layer bitmap from an imaging-platform layer (its rectangle, rows and
// mask); the platform layer is not changed. Null for null.
PZ4DLL_EXPORT IPz4LayerBits* LumoLayer2PzLayer(void* lumoLayer);
// A new imaging-platform layer (24 bits, with an 8-bit mask when the bitmap
// has one) holding the bitmap's rows; the caller destroys it. Null for null.
PZ4DLL_EXPORT void* PzLayer2LumoLayer(IPz4LayerBits* bits);

}  // namespace dhl
