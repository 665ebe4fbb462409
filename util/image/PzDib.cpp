// The bitmap and layer-bitmap objects, their creating functions and the
// conversions between layer bitmaps and platform layers.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "paint/PaintApi.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"

namespace {

// The identity part every object embeds: its own three operations, the
// first of which destroys the whole object.
class CPzIdentity {
 public:
  virtual void DeleteThis() = 0;
  virtual HRESULT Query(const GUID* iid, void** out) = 0;
  virtual HRESULT QueryEx(const GUID* iid, void** out, int, int) { return Query(iid, out); }

 protected:
  // Protected and not virtual, so no object can be deleted through this type; destruction goes
  // through DeleteThis.
  ~CPzIdentity() = default;
};

// The shared shape: interface table, identity part, count starting at 1.
template <typename Interface>
class CPzObject : public Interface {
 public:
  HRESULT QueryInterfaceEx(const GUID* iid, void** out, int x, int y) override {
    return identity_.QueryEx(iid, out, x, y);
  }
  HRESULT QueryInterface(const GUID* iid, void** out) override { return identity_.Query(iid, out); }
  uint32_t AddRef() override { return count_.fetch_add(1) + 1; }
  // The new count is kept in a local because the object, count included, is gone after DeleteThis.
  // The call that brings it to 0 must be the caller's last use of the pointer.
  uint32_t Release() override {
    uint32_t now = count_.fetch_sub(1) - 1;
    if (now == 0) identity_.DeleteThis();
    return now;
  }

 protected:
  // Virtual, so that deleting the owner as a CPzObject also runs the derived destructor, which
  // frees the pixel blocks. Protected, so that outside code has to use Release.
  virtual ~CPzObject() = default;

 private:
  class Identity final : public CPzIdentity {
   public:
    explicit Identity(CPzObject* owner) : owner_(owner) {}
    void DeleteThis() override { delete owner_; }
    HRESULT Query(const GUID* iid, void** out) override {
      // Only IID_IUnknown is answered; other ids return E_NOINTERFACE and leave *out alone. A
      // successful query adds a reference that has to be released.
      if (!iid || !out || !(*iid == IID_IUnknown)) return E_NOINTERFACE;
      *out = this;
      owner_->AddRef();
      return S_OK;
    }

   private:
    CPzObject* owner_;
  };
  // Holds a pointer back to this object, so an object must not be copied or moved; the atomic
  // count already rules out copying.
  Identity identity_{this};
  std::atomic<uint32_t> count_{1};
};

// Rounds rows up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// units, 16 bytes.
int Stride(int64_t width, int bitCount) { return static_cast<int>(((width * bitCount + 31) / 32) * 4); }

class CPzDibImp final : public CPzObject<IPzDib> {
 public:
  ~CPzDibImp() override { std::free(block_); }
  bool Allocate(int width, int height, int bitCount) {
    const int64_t stride = Stride(width, bitCount);
    const int64_t bytes = stride * height + 40;
    if (stride <= 0 || bytes > (int64_t{1} << 32)) return false;
    // Header and pixels share one block, pixels from byte 40. It starts zeroed, so header fields
    // not set below are 0 and the picture is black.
    block_ = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(bytes)));
    if (!block_) return false;
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block_);
    header->biSize = 40;
    header->biWidth = width;
    header->biHeight = height;
    header->biPlanes = 1;
    header->biBitCount = static_cast<uint16_t>(bitCount);
    return true;
  }
  uint8_t* GetBits() override { return block_ ? block_ + 40 : nullptr; }
  BITMAPINFOHEADER* GetBitmapInfoHeader() override { return reinterpret_cast<BITMAPINFOHEADER*>(block_); }
  int GetStride() override {
    auto* h = GetBitmapInfoHeader();
    return h ? Stride(h->biWidth, h->biBitCount) : 0;
  }

 private:
  uint8_t* block_ = nullptr;
};

class CPzLayerBitsImp final : public CPzObject<IPz4LayerBits> {
 public:
  ~CPzLayerBitsImp() override {
    std::free(bits_);
    std::free(mask_);
  }
  // The heap layer set-up: blocks kept from an earlier, larger set-up are
  // reused as they are.
  bool SetUp(const RECT& rect, int withMask) {
    // The blocks are dropped only if the new rectangle is wider or higher than the last one. On a
    // new object rect_ is empty and no block exists yet, so the first set-up allocates.
    if (RectWidth(rect_) < RectWidth(rect) || RectHeight(rect_) < RectHeight(rect)) {
      std::free(bits_);
      std::free(mask_);
      bits_ = mask_ = nullptr;
    }
    bitsStride_ = maskStride_ = 0;
    rect_ = rect;
    if (RectWidth(rect) <= 0 || RectHeight(rect) <= 0) return false;
    const int64_t w = RectWidth(rect), h = RectHeight(rect);
    // At most 2^28 pixels, which is exactly 16384x16384.
    if (w * h > (int64_t{1} << 28)) return false;
    bitsStride_ = Stride(w, 24);
    // Only a new block is zeroed. Failure is not tested here but by the last return.
    if (!bits_) bits_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(h), static_cast<size_t>(bitsStride_)));
    if (withMask) {
      maskStride_ = Stride(w, 8);
      if (!mask_) mask_ = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(h), static_cast<size_t>(maskStride_)));
      if (!mask_) return false;
    }
    return bits_ != nullptr;
  }
  RECT* GetRect(RECT* out) override {
    if (out) *out = rect_;
    return out;
  }
  int GetWidth() override { return RectWidth(rect_); }
  int GetHeight() override { return RectHeight(rect_); }
  uint8_t* GetBits() override { return bits_; }
  uint8_t* GetMaskBits() override { return mask_; }
  int GetBitsStride() override { return bitsStride_; }
  int GetMaskStride() override { return maskStride_; }
  // Moves the rectangle alone; size, strides and rows stay as they are.
  int Offset(const POINT* delta) override {
    if (!delta) return 0;
    rect_.left += delta->x, rect_.right += delta->x;
    rect_.top += delta->y, rect_.bottom += delta->y;
    return 1;
  }
  // Zeroed colour and mask rows that the drawing layer wraps when a
  // polyline is drawn.
  bool SetUpForDrawing(const RECT& rect) {
    // The mask is required here, since DrawPolyline records the stroke in it.
    if (!SetUp(rect, 1)) return false;
    drawing_ = true;
    return true;
  }
  // The stroke in the colour into the colour rows, 255 into the mask. Only
  // drawing layers draw.
  int DrawPolyline(const std::vector<POINT>& points, int penStyle, int penWidth, COLORREF colour) override {
    if (points.empty() || !drawing_) return 0;
    const Pz4PaintApi* paint = pz4::Paint();
    if (!paint) return 0;
    std::vector<int32_t> path;
    // Two numbers a point, and room for the extra point a single one gets.
    path.reserve(points.size() * 2 + 2);
    for (const POINT& p : points) path.insert(path.end(), {p.x, p.y});
    // A single point still marks its pixel, as the screen's pens do.
    if (points.size() == 1) path.insert(path.end(), {points[0].x + 1, points[0].y});
    // Swaps red and blue, from COLORREF order to 0xRRGGBB: 0x112233 becomes 0x332211.
    const uint32_t rgb = ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
    // Points are passed on as given, without taking off the rectangle's corner.
    return paint->strokePolyline(bits_, bitsStride_, mask_, maskStride_, GetWidth(), GetHeight(), path.data(),
                                 path.size() / 2, penStyle, penWidth, rgb);
  }

 private:
  static int32_t RectWidth(const RECT& r) { return r.right - r.left; }
  static int32_t RectHeight(const RECT& r) { return r.bottom - r.top; }
  uint8_t* bits_ = nullptr;
  uint8_t* mask_ = nullptr;
  bool drawing_ = false;
  RECT rect_{};
  int bitsStride_ = 0;
  int maskStride_ = 0;
};

LumoRect ToLumo(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

}  // namespace

IPzDib* CPz4ImgFunc::CreatePzDib(int width, int height, int bitCount) {
  if (width <= 0 || height <= 0 || (bitCount != 24 && bitCount != 32)) return nullptr;
  auto* dib = new (std::nothrow) CPzDibImp;
  if (!dib) return nullptr;
  // Release brings the starting count of 1 to 0 and so destroys the half-made object.
  if (!dib->Allocate(width, height, bitCount)) {
    dib->Release();
    return nullptr;
  }
  return dib;
}

// The copy has its own pixels and a count of 1, whatever the source's count is.
IPzDib* CPz4ImgFunc::CopyPzDib(IPzDib* source) {
  if (!source || !source->GetBitmapInfoHeader()) return nullptr;
  const BITMAPINFOHEADER* h = source->GetBitmapInfoHeader();
  IPzDib* copy = CreatePzDib(h->biWidth, h->biHeight, h->biBitCount);
  if (!copy) return nullptr;
  // One copy takes header and rows together, which relies on the pixels following the header at
  // byte 40 in both objects. Equal width, height and depth give equal strides.
  std::memcpy(copy->GetBitmapInfoHeader(), h, static_cast<size_t>(source->GetStride()) * h->biHeight + 40);
  return copy;
}

namespace dhl {

IPz4LayerBits* CreatePzLayerBits(const RECT& rect, int withMask) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return nullptr;
  auto* bits = new (std::nothrow) CPzLayerBitsImp;
  if (!bits) return nullptr;
  if (!bits->SetUp(rect, withMask)) {
    bits->Release();
    return nullptr;
  }
  return bits;
}

// Always has a mask and is the only kind of layer on which DrawPolyline draws; on layers from
// CreatePzLayerBits it returns 0.
IPz4LayerBits* CreatePzLayerBitsOnDibSection(const RECT& rect) {
  if (rect.right <= rect.left || rect.bottom <= rect.top) return nullptr;
  auto* bits = new (std::nothrow) CPzLayerBitsImp;
  if (!bits) return nullptr;
  if (!bits->SetUpForDrawing(rect)) {
    bits->Release();
    return nullptr;
  }
  return bits;
}

IPz4LayerBits* LumoLayer2PzLayer(void* layer) {
  if (!layer) return nullptr;
  LumoRect lr{};
  // Mind the two conventions: the property calls return non-zero on success, the calls for bits
  // return 0.
  if (!lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &lr, sizeof lr, 0)) return nullptr;
  void* mask = lumoLayerGetMask(layer, 0);
  IPz4LayerBits* bits = CreatePzLayerBits(RECT{lr.left, lr.top, lr.right, lr.bottom}, mask != nullptr);
  if (!bits) return nullptr;
  // The mask is read over the layer's rectangle, not its own, so that mask and colour rows cover
  // the same pixels.
  if (lumoGetLayerBits(bits->GetBits(), layer, lr, bits->GetBitsStride()) != 0 ||
      (mask && lumoGetLayerBits(bits->GetMaskBits(), mask, lr, bits->GetMaskStride()) != 0)) {
    bits->Release();
    return nullptr;
  }
  return bits;
}

// The platform layer holds the pixels at the same rectangle and is destroyed by the caller; bits
// is only read.
void* PzLayer2LumoLayer(IPz4LayerBits* bits) {
  if (!bits) return nullptr;
  RECT rect{};
  bits->GetRect(&rect);
  void* layer = lumoCreateLayer(ToLumo(rect), 0);
  if (!layer) return nullptr;
  int32_t depth = 24;
  // The depth is set before the rows are handed over, as they are 24-bit here and 8-bit for the
  // mask.
  lumoSetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
  bool ok = lumoSetLayerBits(bits->GetBits(), layer, ToLumo(rect), bits->GetBitsStride(), -1) == 0;
  if (ok && bits->GetMaskBits()) {
    void* mask = lumoCreateLayer(ToLumo(rect), 0);
    depth = 8;
    // The chain stops at the first failure, a mask that could not be created included, so later
    // calls never see a null mask.
    ok = mask && lumoSetLayerProperty(mask, LUMO_PROP_BIT_DEPTH, &depth, 4, 0) &&
         lumoSetLayerBits(bits->GetMaskBits(), mask, ToLumo(rect), bits->GetMaskStride(), -1) == 0 &&
         lumoLayerAttachMask(layer, mask) == 0;
    // Once attached, the mask belongs to the layer and is not destroyed here. If a step fails it
    // is still separate and has to go on its own, before the layer.
    if (!ok && mask) lumoDestroyLayer(mask);
  }
  if (!ok) {
    lumoDestroyLayer(layer);
    return nullptr;
  }
  return layer;
}

}  // namespace dhl
