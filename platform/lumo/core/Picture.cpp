// Pictures, layers, masks, properties and row copies.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/Model.h"

namespace lumo {

// Implements the C calls that create, arrange and edit pictures and layers. Each call first turns
// its handles into typed pointers through AsPicture or AsLayer, which give null for the wrong tag,
// and then works on the object. Layer indexes count from 1. Ownership moves with the calls: an
// inserted layer belongs to its picture and an attached mask to its layer, while a removed layer
// goes back to the caller. Pixel storage always goes through Layer::Allocate or a clone, and the
// row copies find their bytes through RowSpan.
bool RectUsable(const LumoRect& r) {
  // Subtracts in 64 bits: a left of -2000000000 and a right of 2000000000 are 4000000000 apart,
  // more than an int32_t holds.
  int64_t w = int64_t{r.right} - r.left, h = int64_t{r.bottom} - r.top;
  return w > 0 && h > 0 && w * h <= kMaxPixels;
}

// Drops the old block before asking for the new one, so the two are never held together and the
// old pixels are lost even on failure. A failed call leaves empty rows and a stride of 0, which
// RowSpan refuses.
bool Layer::Allocate() {
  rows.clear();
  stride = 0;
  if (!RectUsable(rect)) return false;
  // 100 pixels at depth 24 give a stride of 300 bytes.
  stride = static_cast<size_t>(Width()) * BytesPerPixel();
  if (!rows.Allocate(stride * static_cast<size_t>(Height()))) {
    stride = 0;
    return false;
  }
  return true;
}

std::unique_ptr<Layer> MakeLayer(const LumoRect& rect, int depth) {
  auto layer = std::unique_ptr<Layer>(new (std::nothrow) Layer);
  if (!layer) return nullptr;
  layer->rect = rect;
  layer->depth = depth;
  if (!layer->Allocate()) return nullptr;
  return layer;
}

std::unique_ptr<Layer> CloneLayer(const Layer& source) {
  auto copy = std::unique_ptr<Layer>(new (std::nothrow) Layer);
  if (!copy) return nullptr;
  try {
    copy->rect = source.rect;
    copy->depth = source.depth;
    copy->stride = source.stride;
    // Copying the pixels throws std::bad_alloc when memory is short; the catch below turns that
    // into null, and the half-built copy frees itself.
    copy->rows = source.rows;
    if (source.mask) {
      copy->mask = CloneLayer(*source.mask);
      if (!copy->mask) return nullptr;
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return copy;
}

// Layer and Picture both begin with their tag, so a picture's handle passed here shows the
// picture's tag and comes back as null.
Layer* AsLayer(void* handle) {
  auto* layer = static_cast<Layer*>(handle);
  return layer && layer->tag == kLayerTag ? layer : nullptr;
}

Picture* AsPicture(void* handle) {
  auto* picture = static_cast<Picture*>(handle);
  return picture && picture->tag == kPictureTag ? picture : nullptr;
}

namespace {

// Returns the bytes taken, 4 or 0, which the property calls use as their success value. memcpy
// lets the buffer have any alignment.
int ReadInt(const void* buffer, int size, int32_t* out) {
  if (!buffer || size < 4) return 0;
  std::memcpy(out, buffer, 4);
  return 4;
}

int WriteInt(void* buffer, int size, int32_t value) {
  if (!buffer || size < 4) return 0;
  std::memcpy(buffer, &value, 4);
  return 4;
}

bool DepthValid(int32_t depth) {
  return depth == 8 || depth == 16 || depth == 24 || depth == 32 || depth == 48;
}

// The rows of `rect` in the layer, or false when it does not lie inside.
bool RowSpan(const Layer& layer, const LumoRect& rect, size_t* firstByte, size_t* rowBytes) {
  // Both rectangles are in the same coordinates, so a layer whose left is 10 is addressed from 10,
  // not 0. Empty rectangles are refused too.
  if (rect.left < layer.rect.left || rect.top < layer.rect.top || rect.right > layer.rect.right ||
      rect.bottom > layer.rect.bottom || rect.right <= rect.left || rect.bottom <= rect.top)
    return false;
  if (layer.rows.empty()) return false;
  // For a 24-bit layer 100 wide at left 10, top 20, a rectangle starting at 15, 22 begins at byte
  // 2 * 300 + 5 * 3 = 615.
  size_t bpp = layer.BytesPerPixel();
  *firstByte = static_cast<size_t>(rect.top - layer.rect.top) * layer.stride +
               static_cast<size_t>(rect.left - layer.rect.left) * bpp;
  *rowBytes = static_cast<size_t>(RectWidth(rect)) * bpp;
  return true;
}

}  // namespace
}  // namespace lumo

using namespace lumo;

extern "C" {

void* lumoCreatePicture(int) { return new (std::nothrow) Picture; }

int lumoDestroyPicture(void* handle) {
  Picture* picture = AsPicture(handle);
  if (!picture) return -1;
  delete picture;
  return 0;
}

int lumoInsertLayer(void* pictureHandle, void* layerHandle, int index) {
  Picture* picture = AsPicture(pictureHandle);
  Layer* layer = AsLayer(layerHandle);
  if (!picture || !layer) return -1;
  // Index 1 or less puts the layer at the front, 2 after the first layer; one past the end is
  // brought back to append.
  size_t at = index <= 1 ? 0 : static_cast<size_t>(index - 1);
  if (at > picture->layers.size()) at = picture->layers.size();
  try {
    picture->layers.insert(picture->layers.begin() + static_cast<ptrdiff_t>(at), std::unique_ptr<Layer>(layer));
  } catch (const std::bad_alloc&) {
    return -1;  // the caller still owns the layer
  }
  return 0;
}

void* lumoRemoveLayer(void* pictureHandle, int index, int) {
  Picture* picture = AsPicture(pictureHandle);
  if (!picture || index < 1 || static_cast<size_t>(index) > picture->layers.size()) return nullptr;
  auto it = picture->layers.begin() + (index - 1);
  // Released before the erase, which would otherwise delete the layer being handed to the caller.
  Layer* layer = it->release();
  picture->layers.erase(it);
  return layer;
}

// The pointer is borrowed: the picture keeps the layer, so the caller must not destroy it.
void* lumoGetLayer(void* pictureHandle, int index, int* error) {
  Picture* picture = AsPicture(pictureHandle);
  Layer* layer = nullptr;
  if (picture && index >= 1 && static_cast<size_t>(index) <= picture->layers.size())
    layer = picture->layers[static_cast<size_t>(index - 1)].get();
  if (error) *error = layer ? 0 : -1;
  return layer;
}

int lumoGetPictureProperty(void* handle, int code, void* buffer, int size, int) {
  Picture* picture = AsPicture(handle);
  if (!picture) return 0;
  switch (code) {
    case LUMO_PROP_PICTURE_WIDTH: return WriteInt(buffer, size, picture->width);
    case LUMO_PROP_PICTURE_HEIGHT: return WriteInt(buffer, size, picture->height);
    case LUMO_PROP_BIT_DEPTH: return WriteInt(buffer, size, picture->depth);
    case LUMO_PROP_LAYER_COUNT: return WriteInt(buffer, size, static_cast<int32_t>(picture->layers.size()));
    default: return 0;
  }
}

// Changes the picture's own numbers only; its layers are neither resized nor converted. Returns 4
// when the value was taken and 0 when it was refused.
int lumoSetPictureProperty(void* handle, int code, const void* buffer, int size, int) {
  Picture* picture = AsPicture(handle);
  int32_t value = 0;
  if (!picture || !ReadInt(buffer, size, &value)) return 0;
  switch (code) {
    case LUMO_PROP_PICTURE_WIDTH:
      if (value < 0) return 0;
      picture->width = value;
      return 4;
    case LUMO_PROP_PICTURE_HEIGHT:
      if (value < 0) return 0;
      picture->height = value;
      return 4;
    case LUMO_PROP_BIT_DEPTH:
      if (!DepthValid(value)) return 0;
      picture->depth = value;
      return 4;
    default: return 0;
  }
}

void* lumoCreateLayer(LumoRect rect, int) { return MakeLayer(rect, 24).release(); }

int lumoDestroyLayer(void* handle) {
  Layer* layer = AsLayer(handle);
  if (!layer) return -1;
  delete layer;
  return 0;
}

int lumoGetLayerProperty(void* handle, int code, void* buffer, int size, int) {
  Layer* layer = AsLayer(handle);
  if (!layer) return 0;
  switch (code) {
    case LUMO_PROP_LAYER_RECT:
      if (!buffer || size < 16) return 0;
      std::memcpy(buffer, &layer->rect, 16);
      return 16;
    case LUMO_PROP_BIT_DEPTH: return WriteInt(buffer, size, layer->depth);
    default: return 0;
  }
}

int lumoSetLayerProperty(void* handle, int code, const void* buffer, int size, int) {
  Layer* layer = AsLayer(handle);
  if (!layer) return 0;
  switch (code) {
    case LUMO_PROP_LAYER_RECT: {
      if (!buffer || size < 16) return 0;
      LumoRect rect;
      std::memcpy(&rect, buffer, 16);
      if (!RectUsable(rect)) return 0;
      // A move without a change of size keeps the pixels; anything else goes through Allocate,
      // which clears them.
      if (RectWidth(rect) == layer->Width() && RectHeight(rect) == layer->Height()) {
        layer->rect = rect;
        return 16;
      }
      // The mask takes the new rectangle too, cleared: a mask of another size
      // than its layer would be read past its end.
      Layer* mask = layer->mask.get();
      const LumoRect old = layer->rect;
      const LumoRect oldMask = mask ? mask->rect : LumoRect{};
      layer->rect = rect;
      if (mask) mask->rect = rect;
      // Allocate reads the rectangle from the layer, so the new one is stored first and the old
      // ones are kept for going back. Going back restores the size, not the pixels: the rows come
      // back zeroed.
      if (!layer->Allocate() || (mask && !mask->Allocate())) {
        layer->rect = old;
        layer->Allocate();
        if (mask) {
          mask->rect = oldMask;
          mask->Allocate();
        }
        return 0;
      }
      return 16;
    }
    case LUMO_PROP_BIT_DEPTH: {
      int32_t depth = 0;
      if (!ReadInt(buffer, size, &depth) || !DepthValid(depth)) return 0;
      // Returns early because Allocate would wipe the pixels. A real change of depth does not
      // convert them: the layer starts again from zeros.
      if (depth == layer->depth) return 4;
      int old = layer->depth;
      layer->depth = depth;
      if (!layer->Allocate()) {
        layer->depth = old;
        layer->Allocate();
        return 0;
      }
      return 4;
    }
    default: return 0;
  }
}

void* lumoLayerGetMask(void* handle, int) {
  Layer* layer = AsLayer(handle);
  return layer ? layer->mask.get() : nullptr;
}

int lumoLayerAttachMask(void* handle, void* maskHandle) {
  Layer* layer = AsLayer(handle);
  Layer* mask = AsLayer(maskHandle);
  // Only the size has to match, not the position, because mask rows are read by the layer's own
  // row and column numbers.
  if (!layer || !mask || mask == layer || mask->depth != 8 || mask->Width() != layer->Width() ||
      mask->Height() != layer->Height())
    return -1;
  // Takes ownership and deletes an earlier mask. Attaching the current mask again must skip the
  // reset, which would delete the very mask it keeps.
  if (layer->mask.get() != mask) layer->mask.reset(mask);
  return 0;
}

int lumoGetLayerBits(void* destination, void* handle, LumoRect rect, int stride) {
  Layer* layer = AsLayer(handle);
  size_t first = 0, rowBytes = 0;
  if (!destination || !layer || !RowSpan(*layer, rect, &first, &rowBytes)) return -1;
  // The stride is the caller's and may be wider than a row; the padding bytes are left untouched.
  if (stride < 0 || static_cast<size_t>(stride) < rowBytes) return -1;
  auto* out = static_cast<uint8_t*>(destination);
  const uint8_t* in = layer->rows.data() + first;
  for (int32_t y = 0; y < RectHeight(rect); ++y)
    std::memcpy(out + static_cast<size_t>(y) * stride, in + static_cast<size_t>(y) * layer->stride, rowBytes);
  return 0;
}

int lumoSetLayerBits(const void* source, void* handle, LumoRect rect, int stride, int channel) {
  Layer* layer = AsLayer(handle);
  size_t first = 0, rowBytes = 0;
  if (!source || !layer || !RowSpan(*layer, rect, &first, &rowBytes)) return -1;
  if (stride < 0 || static_cast<size_t>(stride) < rowBytes) return -1;
  const int bpp = layer->BytesPerPixel();
  // The channel is a byte offset within the pixel; one of 3 at depth 24 would land in the next
  // pixel.
  if (channel >= bpp) return -1;
  auto* in = static_cast<const uint8_t*>(source);
  uint8_t* out = layer->rows.data() + first;
  for (int32_t y = 0; y < RectHeight(rect); ++y) {
    const uint8_t* from = in + static_cast<size_t>(y) * stride;
    uint8_t* to = out + static_cast<size_t>(y) * layer->stride;
    if (channel < 0) {
      std::memcpy(to, from, rowBytes);
    } else {
      // The source has the layer's pixel layout even for one channel: channel 2 at depth 24 copies
      // bytes 2, 5, 8 and so on, leaving the others as they were.
      for (size_t x = static_cast<size_t>(channel); x < rowBytes; x += static_cast<size_t>(bpp)) to[x] = from[x];
    }
  }
  return 0;
}

}  // extern "C"
