/*
 * Turns a picture file into a small upright packed bitmap and remembers the result. CGXThumbnailer
 * checks its cache under a lock, and on a miss runs Import, reads the layer's pixels and writes
 * them turned into a new buffer. The cache map and the age list hold the same keys and change
 * together under the mutex. The finished buffers are shared and constant, so a cell can go on
 * using one after it has left the cache.
 */
#include "Thumbnailer.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include "Strings.h"
#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"

namespace galvista {

namespace {

// Ties the picture handle to a scope, so that each early return frees it.
struct PictureOwner {
  void* picture = lumoCreatePicture(0);
  ~PictureOwner() { lumoDestroyPicture(picture); }
};

bool Import(const std::filesystem::path& file, int mode, int box, PictureOwner& owner) {
  LUMO_FILE_RECORD record{};
  std::wstring wide = zx::FromPath(file);
  // A path too long for the record is refused, not cut; copying at most 259 units leaves a zero at
  // the end.
  if (wide.size() >= 260) return false;
  wide.copy(record.path, 259);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = mode;
  request.channelFlags = LUMO_CHANNELS_NO_ALPHA;
  request.singleLayer = 1;
  request.fitWidth = box;
  request.fitHeight = box;
  return owner.picture && lumoImportToPicture(nullptr, &record, owner.picture, &request) == 0;
}

// Writes the low `bytes` bytes, lowest first, whatever the machine's byte order: 0x1234 in two
// bytes gives 34 12.
void PutLe(uint8_t* at, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A zeroed packed 24-bit picture of w x h with its header written.
std::shared_ptr<std::vector<uint8_t>> NewPacked(int32_t w, int32_t h, int32_t* stride) {
  *stride = (w * 24 + 31) / 32 * 4;
  // The stride rounds a row up to four bytes: 5 pixels need 15 bytes and get 16.
  auto packed = std::make_shared<std::vector<uint8_t>>(40 + static_cast<size_t>(*stride) * h, 0);
  uint8_t* header = packed->data();
  // Header fields not written here stay zero. The positive height marks the rows as bottom-up.
  PutLe(header, 40, 4);
  PutLe(header + 4, static_cast<uint32_t>(w), 4);
  PutLe(header + 8, static_cast<uint32_t>(h), 4);
  PutLe(header + 12, 1, 2);
  PutLe(header + 14, 24, 2);
  PutLe(header + 20, static_cast<uint32_t>(*stride) * h, 4);
  return packed;
}

}  // namespace

PackedPicture BrokenMark() {
  // Built on the first call and shared afterwards; C++ makes this initialization run once even
  // with several threads.
  static const PackedPicture mark = [] {
    constexpr int32_t kSide = 64, kFrame = 3, kCross = 4;
    int32_t stride = 0;
    auto packed = NewPacked(kSide, kSide, &stride);
    uint8_t* rows = packed->data() + 40;
    for (int32_t y = 0; y < kSide; ++y)
      for (int32_t x = 0; x < kSide; ++x) {
        // Rows are stored bottom-up and pixels as blue, green, red.
        uint8_t* px = rows + static_cast<size_t>(stride) * (kSide - 1 - y) + x * 3;
        const bool frame = x < kFrame || y < kFrame || x >= kSide - kFrame || y >= kSide - kFrame;
        // Both diagonals, each 7 pixels wide along a row. The frame wins where they meet it.
        const bool cross = std::abs(x - y) < kCross || std::abs(x + y - (kSide - 1)) < kCross;
        const uint8_t b = frame ? 0x80 : cross ? 0x30 : 0xD8, g = frame ? 0x80 : cross ? 0x30 : 0xD8,
                      r = frame ? 0x80 : cross ? 0xD0 : 0xD8;
        px[0] = b, px[1] = g, px[2] = r;
      }
    return PackedPicture(std::move(packed));
  }();
  return mark;
}

// Asks for information only, with no box to fit, and keeps nothing of the picture.
bool IsPicture(const std::filesystem::path& file) {
  PictureOwner owner;
  return Import(file, LUMO_MODE_INFO, 0, owner);
}

PackedPicture MakePackedThumbnail(const std::filesystem::path& file, int box) {
  PictureOwner owner;
  if (!Import(file, LUMO_MODE_FIT, box, owner)) return nullptr;
  void* layer = lumoGetLayer(owner.picture, 1, nullptr);
  LumoRect r{};
  if (!layer || lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, sizeof r, 0) <= 0) return nullptr;
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  // Multiplied in 64 bits, so a huge size cannot overflow before it is compared.
  if (w <= 0 || h <= 0 || int64_t{w} * h > lumo::kMaxPixels) return nullptr;
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 3);
  if (lumoGetLayerBits(source.data(), layer, LumoRect{0, 0, w, h}, w * 3) != 0) return nullptr;
  uint16_t orientation = 1;
  if (lumoGetExifInfo(owner.picture, LUMO_EXIF_ORIENTATION, &orientation, sizeof orientation) != 0 ||
      orientation < 1 || orientation > 8)
    orientation = 1;
  // Orientations 5 to 8 swap the axes, so width and height change places in the output.
  const bool turned = orientation >= 5;
  const int32_t ow = turned ? h : w, oh = turned ? w : h;
  int32_t stride = 0;
  auto packed = NewPacked(ow, oh, &stride);
  uint8_t* rows = packed->data() + 40;
  for (int32_t oy = 0; oy < oh; ++oy) {
    // Bottom row first.
    uint8_t* out = rows + static_cast<size_t>(stride) * (oh - 1 - oy);
    for (int32_t ox = 0; ox < ow; ++ox) {
      int32_t sx = ox, sy = oy;
      // Maps each output pixel back to its source. For orientation 6 and a 160 x 120 source, the
      // output is 120 x 160 and its top left pixel comes from (0, 119), the source's bottom left.
      switch (orientation) {
        case 2: sx = w - 1 - ox; break;
        case 3: sx = w - 1 - ox; sy = h - 1 - oy; break;
        case 4: sy = h - 1 - oy; break;
        case 5: sx = oy; sy = ox; break;
        case 6: sx = oy; sy = h - 1 - ox; break;
        case 7: sx = w - 1 - oy; sy = h - 1 - ox; break;
        case 8: sx = w - 1 - oy; sy = ox; break;
        default: break;
      }
      std::memcpy(out + ox * 3, &source[(static_cast<size_t>(sy) * w + sx) * 3], 3);
    }
  }
  return packed;
}

bool PackedSize(const std::vector<uint8_t>& packed, int32_t* width, int32_t* height) {
  if (packed.size() < 40) return false;
  // Reads back the little-endian fields that NewPacked wrote at offsets 4 and 8; either
  // out-pointer may be null.
  auto read = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(packed[at + i]) << (8 * i);
    return static_cast<int32_t>(v);
  };
  if (width) *width = read(4);
  if (height) *height = read(8);
  return true;
}

// ---- CGXThumbnailer ----

PackedPicture CGXThumbnailer::Thumbnail(const std::filesystem::path& file) {
  std::error_code ec;
  // Time and size are read before decoding. If the file changes meanwhile, the entry carries the
  // old stamp and the next call makes the thumbnail again.
  const auto stamp = std::filesystem::last_write_time(file, ec);
  if (ec) return nullptr;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return nullptr;
  const std::wstring key = zx::FromPath(file);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cache_.find(key);
    if (it != cache_.end() && it->second.stamp == stamp && it->second.size == size) {
      // Splicing moves the list node without invalidating the iterator kept in the entry.
      ages_.splice(ages_.begin(), ages_, it->second.age);
      return it->second.picture;
    }
  }
  // Made outside the lock: two threads asking at once both make it, once each.
  PackedPicture picture = MakePackedThumbnail(file, kThumbBox);
  std::lock_guard<std::mutex> lock(mutex_);
  // Looked up again, since another thread may have added the key while the lock was free.
  auto it = cache_.find(key);
  if (it == cache_.end()) {
    ages_.push_front(key);
    it = cache_.emplace(key, Entry{}).first;
    it->second.age = ages_.begin();
  } else {
    ages_.splice(ages_.begin(), ages_, it->second.age);
  }
  it->second.stamp = stamp;
  it->second.size = size;
  // A null result is stored too, so an unreadable file is not decoded again until its time or size
  // changes.
  it->second.picture = picture;
  // The entry just used is at the front of the list, so it is not the one dropped.
  while (cache_.size() > kCacheEntries) {
    cache_.erase(ages_.back());
    ages_.pop_back();
  }
  return picture;
}

HRESULT CGXThumbnailer::GetThumbnail(int32_t, const char16_t* path, uint32_t, int32_t, IGXThumbnail** thumbnail) {
  if (!thumbnail) return E_POINTER;
  *thumbnail = nullptr;
  if (!path || !*path) return E_FAIL;
  PackedPicture picture = Thumbnail(zx::ToPath(FromU16(path)));
  // Covers a missing file as well as one that gives no picture.
  if (!picture) return E_FAIL;
  *thumbnail = new CGXThumbnail(std::move(picture));
  return S_OK;
}

// ---- CGXThumbnail ----

HRESULT CGXThumbnail::GetImageSize(int32_t* width, int32_t* height) {
  return PackedSize(*picture_, width, height) ? S_OK : E_FAIL;
}

}  // namespace galvista
