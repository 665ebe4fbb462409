// Images: ARGB pixels that controls draw. Made from PNG, JPEG or BMP bytes
// or a packed DIB (24 or 32 bits); the pixels stay the owner's to change,
// after which the controls showing it are told with Control::ImageChanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/vortal/Object.h"

namespace zx::vortal {

// Kinds of bytes an image is made from.
inline constexpr int kImagePackedDib = 1;
inline constexpr int kImageFileBytes = 0;  // PNG, JPEG or BMP

class ZXVORTAL_EXPORT Image : public Object {
 public:
  // Null when the bytes are not a picture this engine reads.
  static Image* Create(int kind, const void* bytes, size_t size);
  static Image* FromFile(const std::filesystem::path& path);
  static Image* CreateBlank(int width, int height, uint32_t argb = 0);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Premultiplied ARGB, top row first, Width() pixels a row.
  uint32_t* Pixels() { return pixels_.data(); }
  const uint32_t* Pixels() const { return pixels_.data(); }
  // Non-premultiplied ARGB of one pixel.
  uint32_t PixelAt(int x, int y) const;

  // Drawing through a lock: the pixels may be written until UnlockBits.
  uint32_t* LockBits();
  void UnlockBits();
  uint32_t Version() const { return version_; }

 private:
  Image(int w, int h);
  int width_ = 0, height_ = 0;
  std::vector<uint32_t> pixels_;
  uint32_t version_ = 0;
};

}  // namespace zx::vortal
