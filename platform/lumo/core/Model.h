// What pictures and layers are inside the platform. Handles given out are
// pointers to these; a tag word catches a handle of the wrong kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/lumo/Lumo.h"

namespace lumo {

constexpr uint32_t kLayerTag = 0x4C594552;    // "LYER"
constexpr uint32_t kPictureTag = 0x50494354;  // "PICT"

inline int32_t RectWidth(const LumoRect& r) { return r.right - r.left; }
inline int32_t RectHeight(const LumoRect& r) { return r.bottom - r.top; }
// Width and height both positive and their product within the limit.
bool RectUsable(const LumoRect& r);

// Brings the pages under [data, data + size) in with one call, for memory
// about to be written whole: a page fault for every 4 KiB costs far more.
// Best effort (false when the kernel did not); the bytes are left as they are.
bool PopulatePages(void* data, size_t size);

// Zeroed pixel memory that owns its block. Large blocks come straight from
// the kernel, already zero, aligned and marked for huge pages: a 12-megapixel
// picture would otherwise cost a memset and some 9000 small page faults,
// about a third of decoding it. A copy throws std::bad_alloc when memory is
// short, as a vector's would.
class PixelMemory {
 public:
  PixelMemory() = default;
  PixelMemory(const PixelMemory& other);
  PixelMemory& operator=(const PixelMemory& other);
  PixelMemory(PixelMemory&& other) noexcept { Swap(other); }
  PixelMemory& operator=(PixelMemory&& other) noexcept {
    PixelMemory gone(std::move(other));
    Swap(gone);
    return *this;
  }
  ~PixelMemory() { clear(); }

  // `bytes` zeroed bytes in place of the old block; false (and empty) when
  // memory is short.
  bool Allocate(size_t bytes);
  // PopulatePages over the block, for a block about to be written whole.
  void Populate();
  void clear();
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  void Swap(PixelMemory& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(mapped_, other.mapped_);
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  // Length of the kernel mapping, 0 for a heap block.
  size_t mapped_ = 0;
};

struct Layer {
  uint32_t tag = kLayerTag;
  LumoRect rect{};
  int depth = 24;
  // Bytes per row: width × depth / 8, no padding.
  size_t stride = 0;
  PixelMemory rows;
  std::unique_ptr<Layer> mask;

  ~Layer() { tag = 0; }
  int32_t Width() const { return RectWidth(rect); }
  int32_t Height() const { return RectHeight(rect); }
  int BytesPerPixel() const { return depth / 8 > 0 ? depth / 8 : 1; }
  uint8_t* Row(int32_t y) { return rows.data() + static_cast<size_t>(y) * stride; }
  const uint8_t* Row(int32_t y) const { return rows.data() + static_cast<size_t>(y) * stride; }
  // Zeroed rows for the current rectangle and depth; false when too large.
  bool Allocate();
};

// A new zeroed layer, or null when the rectangle is unusable or memory short.
std::unique_ptr<Layer> MakeLayer(const LumoRect& rect, int depth);
std::unique_ptr<Layer> CloneLayer(const Layer& source);

// Metadata as read from the file (EXIF, IPTC, XMP), kept for writing it out
// again; defined where it is read.
struct MetadataStore;

struct Picture {
  uint32_t tag = kPictureTag;
  int32_t width = 0, height = 0, depth = 24;
  std::vector<std::unique_ptr<Layer>> layers;
  uint16_t orientation = 0;
  std::wstring dateTaken;
  std::shared_ptr<const MetadataStore> metadata;

  ~Picture() { tag = 0; }
};

Layer* AsLayer(void* handle);
Picture* AsPicture(void* handle);

}  // namespace lumo
