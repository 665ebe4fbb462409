// JPEG and BMP bytes through the imaging layer's importer. The importer reads
// files only, so the bytes go into an anonymous memory file first; the layer
// it gives back (24-bit rows, alpha as a mask) becomes premultiplied ARGB.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "image/Decoders.h"
#include "platform/lumo/Lumo.h"

namespace zx::vortal::detail {

namespace {

// Owns the descriptor of a file that lives only in memory. If creating it failed, fd_ is negative
// and Write reports that, so Write has to succeed before Path is used.
class MemoryFile {
 public:
  MemoryFile() : fd_(::memfd_create("vortal-image", MFD_CLOEXEC)) {}
  ~MemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  bool Write(const uint8_t* bytes, size_t size) {
    if (fd_ < 0) return false;
    // A write may take only part of the bytes or be interrupted by a signal, so it goes on until
    // nothing is left.
    while (size > 0) {
      ssize_t n = ::write(fd_, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // A path that opens this same file again.
  bool Path(LUMO_FILE_RECORD* record) const {
    // Opening this path gives a new file description that starts at offset 0, so no rewind is
    // needed after Write. The path works only while fd_ stays open.
    return std::swprintf(record->path, std::size(record->path), L"/proc/self/fd/%d", fd_) > 0;
  }

 private:
  int fd_;
};

struct PictureHandle {
  void* picture = lumoCreatePicture(0);
  ~PictureHandle() {
    if (picture) lumoDestroyPicture(picture);
  }
};

// Tests just the leading bytes, so other formats are turned away before a memory file or picture
// is made.
bool IsJpegOrBmp(const uint8_t* bytes, size_t size) {
  return size >= 3 && ((bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) || (bytes[0] == 'B' && bytes[1] == 'M'));
}

}  // namespace

bool DecodeWithImagingLayer(const uint8_t* bytes, size_t size, Decoded* out) {
  if (!IsJpegOrBmp(bytes, size)) return false;
  MemoryFile file;
  LUMO_FILE_RECORD record{};
  if (!file.Write(bytes, size) || !file.Path(&record)) return false;
  // Declared after the memory file, so it is destroyed first, while the file is still open.
  PictureHandle handle;
  if (!handle.picture) return false;
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.channelFlags = LUMO_CHANNELS_ALL;
  request.mode = LUMO_MODE_MERGED;
  request.singleLayer = 1;
  if (lumoImportToPicture(nullptr, &record, handle.picture, &request) != 0) return false;

  void* layer = lumoGetLayer(handle.picture, 1, nullptr);
  LumoRect rect{};
  int32_t depth = 0;
  // Each property call must return the full size of its value, and only 24-bit layers pass, since
  // the loop below steps 3 bytes a pixel.
  if (!layer || lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &rect, sizeof rect, 0) != sizeof rect ||
      lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, sizeof depth, 0) != sizeof depth || depth != 24)
    return false;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return false;
  void* mask = lumoLayerGetMask(layer, 0);

  out->width = w;
  out->height = h;
  // A failed row read further down returns false with out partly filled, so callers must go by the
  // result.
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  // Row by row, so that no second copy of the whole picture is held.
  std::vector<uint8_t> colour(static_cast<size_t>(w) * 3), alpha(static_cast<size_t>(w), 255);
  for (int y = 0; y < h; ++y) {
    // Rows are asked for in the layer's own coordinates, which need not start at 0: with top 10, y
    // = 3 reads 13 to 14.
    LumoRect row{rect.left, rect.top + y, rect.right, rect.top + y + 1};
    if (lumoGetLayerBits(colour.data(), layer, row, w * 3) != 0) return false;
    if (mask && lumoGetLayerBits(alpha.data(), mask, row, w) != 0) return false;
    uint32_t* dst = &out->pixels[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &colour[static_cast<size_t>(x) * 3];
      uint32_t a = alpha[static_cast<size_t>(x)];
      // The shortcut for 255 saves the division and gives the same value the formula would.
      auto m = [a](uint32_t c) { return a == 255 ? c : (c * a + 127) / 255; };
      // The colour bytes come as blue, green, red.
      dst[x] = (a << 24) | (m(p[2]) << 16) | (m(p[1]) << 8) | m(p[0]);
    }
  }
  return true;
}

}  // namespace zx::vortal::detail
