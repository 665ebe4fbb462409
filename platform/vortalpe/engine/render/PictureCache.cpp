/*
 * Gives drawing code decoded pictures and keeps them in one process-wide cache. GetPicture gets
 * the size and orientation through ReadHeader, picks a decode scale, builds a key from the file's
 * current stamp and looks it up; on a miss it decodes, turns the pixels upright into a cairo
 * surface and stores the result. Headers have their own map in the same Cache. File reading and
 * decoding run outside the lock, which covers the lookups and updates, so two threads may decode
 * the same picture and the first one stored is kept.
 */
#include "engine/render/PictureCache.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/Text.h"
#include "platform/lumo/Lumo.h"

namespace vortalpe::render {

Decoded::~Decoded() {
  if (surface) cairo_surface_destroy(surface);
}

namespace {

// Size and modification time in nanoseconds, used to notice that a file has changed.
struct FileStamp {
  int64_t size = 0, mtime = 0;
};

// Fails for a missing path and for anything but a regular file, such as a directory, and then
// leaves `stamp` as it was.
bool Stamp(const std::wstring& path, FileStamp& stamp) {
  struct stat info {};
  if (::stat(zx::WideToUtf8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  stamp.size = info.st_size;
  stamp.mtime = int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
  return true;
}

// The zero byte ends the path, which cannot contain one, so path and numbers cannot run together.
// A changed file gets a new key, and its old entries stay until they are trimmed or cleared.
// Headers use -1 for `use`, which keeps their keys apart from those of decoded pictures.
std::string KeyOf(const std::wstring& path, const FileStamp& stamp, int use, int level) {
  std::string key = zx::WideToUtf8(path);
  key += '\0';
  key += std::to_string(stamp.size) + ':' + std::to_string(stamp.mtime) + ':' + std::to_string(use) + ':' +
         std::to_string(level);
  return key;
}

// The imaging platform's picture, destroyed on scope exit.
struct LumoPicture {
  void* p = lumoCreatePicture(0);
  ~LumoPicture() {
    if (p) lumoDestroyPicture(p);
  }
};

// Refuses a path that fills the whole array, since at least one zero must remain to end it.
bool FileRecord(const std::wstring& path, LUMO_FILE_RECORD& file) {
  if (path.empty() || path.size() >= std::size(file.path)) return false;
  std::fill(std::begin(file.path), std::end(file.path), L'\0');
  std::copy(path.begin(), path.end(), file.path);
  return true;
}

// Imports in the information mode and checks the size before accepting it. `header` is written
// after the last check, so a failure leaves it untouched.
bool ReadHeaderUncached(const std::wstring& path, PictureHeader& header) {
  LUMO_FILE_RECORD file;
  if (!FileRecord(path, file)) return false;
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = LUMO_MODE_INFO;
  LumoPicture picture;
  if (!picture.p || lumoImportToPicture(nullptr, &file, picture.p, &request) != 0) return false;
  int32_t width = 0, height = 0;
  if (lumoGetPictureProperty(picture.p, LUMO_PROP_PICTURE_WIDTH, &width, sizeof width, 0) <= 0 ||
      lumoGetPictureProperty(picture.p, LUMO_PROP_PICTURE_HEIGHT, &height, sizeof height, 0) <= 0)
    return false;
  // The product is taken in 64 bits because 50000 × 50000 already overflows an int.
  if (width <= 0 || height <= 0 || int64_t{width} * height > kMaxPicturePixels) return false;
  // A missing or out-of-range orientation counts as 1, upright, and does not fail the read.
  uint16_t orientation = 1;
  if (lumoGetExifInfo(picture.p, LUMO_EXIF_ORIENTATION, &orientation, sizeof orientation) != 0 || orientation < 1 ||
      orientation > 8)
    orientation = 1;
  header.storedWidth = width;
  header.storedHeight = height;
  header.orientation = orientation;
  // Orientations 5 to 8 swap the axes: a stored 4000 × 3000 picture with orientation 6 is 3000 ×
  // 4000 upright.
  const bool turned = orientation >= 5;
  header.width = turned ? height : width;
  header.height = turned ? width : height;
  return true;
}

// Where output pixel (x, y) comes from: origin + x·u + y·v in stored pixels.
struct Walk {
  int ox, oy, ux, uy, vx, vy;
};
// Takes the stored size, not the upright one. For orientation 6 and a stored 4 × 3 picture the
// walk starts at (0, 2); each output x goes one stored row up and each output y one column right,
// so output (2, 0) reads (0, 0) and output (0, 3) reads (3, 2).
Walk WalkFor(int orientation, int w, int h) {
  switch (orientation) {
    case 2: return {w - 1, 0, -1, 0, 0, 1};
    case 3: return {w - 1, h - 1, -1, 0, 0, -1};
    case 4: return {0, h - 1, 1, 0, 0, -1};
    case 5: return {0, 0, 0, 1, 1, 0};
    case 6: return {0, h - 1, 0, -1, 1, 0};
    case 7: return {w - 1, h - 1, 0, -1, -1, 0};
    case 8: return {w - 1, 0, 0, 1, -1, 0};
    default: return {0, 0, 1, 0, 0, 1};
  }
}

// B, G, R bytes to cairo's RGB24 words, four pixels from three loads.
void BgrToXrgb(const uint8_t* in, uint32_t* out, int n) {
  int x = 0;
  // Relies on little-endian loads. Bytes 1 to 6 give a = 0x04030201 and b with low half 0x0605, so
  // the first pixel is 0xFF030201 and the second 0xFF060504: its blue is the top byte of a.
  for (; x + 4 <= n; x += 4, in += 12) {
    uint32_t a, b, c;
    std::memcpy(&a, in, 4);
    std::memcpy(&b, in + 4, 4);
    std::memcpy(&c, in + 8, 4);
    out[x] = 0xFF000000u | (a & 0xFFFFFFu);
    out[x + 1] = 0xFF000000u | (a >> 24) | ((b & 0xFFFFu) << 8);
    out[x + 2] = 0xFF000000u | (b >> 16) | ((c & 0xFFu) << 16);
    out[x + 3] = 0xFF000000u | (c >> 8);
  }
  // The last zero to three pixels go byte by byte, as a four-byte load could read past the row.
  for (; x < n; ++x, in += 3) out[x] = 0xFF000000u | (uint32_t{in[2]} << 16) | (uint32_t{in[1]} << 8) | in[0];
}

// Rows of a stored layer, read in strips so that a large picture is not
// copied whole; the orientation needs the whole rows.
bool LayerRows(void* layer, int w, int h, int bytesPerPixel, std::vector<uint8_t>& rows, int& stride) {
  // Rounds the row up to a multiple of four bytes: five pixels of three bytes take 15, stored as
  // 16.
  stride = (w * bytesPerPixel + 3) & ~3;
  rows.resize(static_cast<size_t>(stride) * static_cast<size_t>(h));
  return lumoGetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, stride) == 0;
}

// Decodes one picture at the given level and writes it upright. Coverage needs an 8-bit layer and
// colour a 24-bit one; any other depth gives null.
std::shared_ptr<Decoded> DecodeUncached(const std::wstring& path, const PictureHeader& header, PictureUse use,
                                        int level) {
  LUMO_FILE_RECORD file;
  if (!FileRecord(path, file)) return nullptr;
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = LUMO_MODE_LEVEL;
  request.level = level;
  if (use == PictureUse::Coverage) {
    request.channelFlags = LUMO_CHANNELS_MASK_FILE;
    request.planeOption = 16;
  } else {
    request.channelFlags = LUMO_CHANNELS_ALL;
  }
  LumoPicture picture;
  if (!picture.p || lumoImportToPicture(nullptr, &file, picture.p, &request) != 0) return nullptr;
  void* layer = lumoGetLayer(picture.p, 1, nullptr);
  if (!layer) return nullptr;
  LumoRect rect{};
  int32_t depth = 0;
  if (lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &rect, sizeof rect, 0) <= 0 ||
      lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, sizeof depth, 0) <= 0)
    return nullptr;
  // The size comes from the decoded layer, not the header, because the level has already reduced
  // it.
  const int sw = rect.right - rect.left, sh = rect.bottom - rect.top;
  if (sw <= 0 || sh <= 0) return nullptr;
  const bool turned = header.orientation >= 5;
  const int w = turned ? sh : sw, h = turned ? sw : sh;
  const Walk walk = WalkFor(header.orientation, sw, sh);

  // Owns the surface from its creation, so the early returns below release it through ~Decoded.
  auto out = std::make_shared<Decoded>();
  if (use == PictureUse::Coverage) {
    if (depth != 8) return nullptr;
    std::vector<uint8_t> rows;
    int stride = 0;
    if (!LayerRows(layer, sw, sh, 1, rows, stride)) return nullptr;
    out->surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(out->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    uint8_t* data = cairo_image_surface_get_data(out->surface);
    const int outStride = cairo_image_surface_get_stride(out->surface);
    for (int y = 0; y < h; ++y) {
      uint8_t* o = data + static_cast<ptrdiff_t>(y) * outStride;
      // Stored position of the first pixel in this output row; the inner loop then moves by (ux,
      // uy), which runs along a stored column when the picture is turned.
      int sx = walk.ox + y * walk.vx, sy = walk.oy + y * walk.vy;
      for (int x = 0; x < w; ++x, sx += walk.ux, sy += walk.uy)
        o[x] = rows[static_cast<size_t>(sy) * stride + sx];
    }
  } else {
    if (depth != 24) return nullptr;
    // With a mask the surface gets an alpha channel. The mask is read with the layer's own width
    // and height, so one stored position serves both.
    void* mask = lumoLayerGetMask(layer, 0);
    std::vector<uint8_t> alpha;
    int alphaStride = 0;
    if (mask && !LayerRows(mask, sw, sh, 1, alpha, alphaStride)) return nullptr;
    out->surface = cairo_image_surface_create(mask ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(out->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
    uint8_t* data = cairo_image_surface_get_data(out->surface);
    const int outStride = cairo_image_surface_get_stride(out->surface);
    const int colourStride = (sw * 3 + 3) & ~3;
    std::vector<uint8_t> rows;
    if (header.orientation == 1 && !mask) {
      // The common case: strips of rows straight into the surface.
      constexpr int kStrip = 64;
      rows.resize(static_cast<size_t>(colourStride) * kStrip);
      for (int top = 0; top < sh; top += kStrip) {
        // The last strip may be shorter: 150 rows are read as 64, 64 and 22.
        const int n = std::min(kStrip, sh - top);
        if (lumoGetLayerBits(rows.data(), layer, LumoRect{0, top, sw, top + n}, colourStride) != 0) return nullptr;
        for (int r = 0; r < n; ++r)
          BgrToXrgb(rows.data() + static_cast<size_t>(r) * colourStride,
                    reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(top + r) * outStride), sw);
      }
    } else {
      int stride = 0;
      if (!LayerRows(layer, sw, sh, 3, rows, stride)) return nullptr;
      for (int y = 0; y < h; ++y) {
        auto* o = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * outStride);
        int sx = walk.ox + y * walk.vx, sy = walk.oy + y * walk.vy;
        for (int x = 0; x < w; ++x, sx += walk.ux, sy += walk.uy) {
          const uint8_t* in = rows.data() + static_cast<size_t>(sy) * stride + static_cast<size_t>(sx) * 3;
          // An alpha of 255 leaves colours unchanged, since (c · 255 + 127) / 255 is c again. With
          // alpha 128, a colour of 200 becomes 25727 / 255 = 100.
          uint32_t a = mask ? alpha[static_cast<size_t>(sy) * alphaStride + sx] : 255;
          // Premultiplied, as cairo keeps ARGB32.
          const uint32_t r = (in[2] * a + 127) / 255, g = (in[1] * a + 127) / 255, b = (in[0] * a + 127) / 255;
          o[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
      }
    }
  }
  // The pixels were written behind cairo's back, so it must be told before the surface is used.
  cairo_surface_mark_dirty(out->surface);
  out->width = w;
  out->height = h;
  out->bytes = static_cast<size_t>(cairo_image_surface_get_stride(out->surface)) * static_cast<size_t>(h);
  return out;
}

// `lock` guards everything but the atomic counter. Each entry in `order` has one iterator in
// `index`, and `total` is the sum of the bytes in `order`; code that changes one must change all
// three.
struct Cache {
  std::mutex lock;
  int64_t cap = kDefaultCacheCap;
  int64_t total = 0;
  using Entry = std::pair<std::string, std::shared_ptr<const Decoded>>;
  std::list<Entry> order;  // most recent first
  std::unordered_map<std::string, std::list<Entry>::iterator> index;
  std::unordered_map<std::string, PictureHeader> headers;
  std::atomic<int64_t> decodes{0};

  // The caller holds the lock. Entries go from the back, the least recently used, and the index is
  // erased first because the key lives in the list node. A picture still held by a caller survives
  // through its shared_ptr.
  void TrimLocked() {
    if (cap == 0) headers.clear();  // a cap of 0 empties everything
    while (total > cap && !order.empty()) {
      total -= static_cast<int64_t>(order.back().second->bytes);
      index.erase(order.back().first);
      order.pop_back();
    }
  }
};

Cache& TheCache() {
  static Cache* cache = new Cache();  // lives to the end of the process
  return *cache;
}

}  // namespace

// Failures are remembered too, as a header of width 0, so an unreadable file is not opened again
// until its stamp changes. If the file cannot be stamped, `header` is left alone.
bool ReadHeader(const std::wstring& path, PictureHeader& header) {
  FileStamp stamp;
  if (!Stamp(path, stamp)) return false;
  const std::string key = KeyOf(path, stamp, -1, 0);
  Cache& cache = TheCache();
  {
    std::lock_guard guard(cache.lock);
    auto it = cache.headers.find(key);
    if (it != cache.headers.end()) {
      header = it->second;
      return header.width > 0;
    }
  }
  PictureHeader read;
  const bool ok = ReadHeaderUncached(path, read);
  std::lock_guard guard(cache.lock);
  // Bounds the map by emptying it whole; the headers are simply read again when next asked for.
  if (cache.headers.size() >= 4096) cache.headers.clear();
  cache.headers[key] = ok ? read : PictureHeader{};
  header = read;
  return ok;
}

std::shared_ptr<const Decoded> GetPicture(const std::wstring& path, PictureUse use, double needWidth,
                                          double needHeight) {
  PictureHeader header;
  if (!ReadHeader(path, header)) return nullptr;
  // The smallest DCT scale whose result still covers the drawn size.
  const bool turned = header.orientation >= 5;
  // The wanted size is upright, while the scale applies to stored pixels, so turned pictures swap
  // the two.
  const double needStoredW = turned ? needHeight : needWidth, needStoredH = turned ? needWidth : needHeight;
  int level = 0;
  if (needStoredW > 0 && needStoredH > 0) {
    // Side length after halving l times, rounded up: 1001 gives 501 at level 1 and 126 at level 3.
    auto side = [](int s, int l) { return (int64_t{s} + (1 << l) - 1) >> l; };
    // Goes one level smaller while both sides still suffice. For a stored 4000 × 3000 and a need
    // of 900 × 600, level 2 gives 1000 × 750, but level 3 would give 500 across, so level 2 is
    // used. Level 3, an eighth, is the limit.
    while (level < 3 && side(header.storedWidth, level + 1) >= needStoredW &&
           side(header.storedHeight, level + 1) >= needStoredH)
      ++level;
  }
  FileStamp stamp;
  if (!Stamp(path, stamp)) return nullptr;
  const std::string key = KeyOf(path, stamp, static_cast<int>(use), level);
  Cache& cache = TheCache();
  {
    std::lock_guard guard(cache.lock);
    auto it = cache.index.find(key);
    if (it != cache.index.end()) {
      // Splicing moves the node to the front without invalidating its iterator, so the index needs
      // no update.
      cache.order.splice(cache.order.begin(), cache.order, it->second);
      return it->second->second;
    }
  }
  std::shared_ptr<const Decoded> decoded = DecodeUncached(path, header, use, level);
  // Counts failed decodes as well. A failure is not cached here, so the next call tries again.
  cache.decodes++;
  if (!decoded) return nullptr;
  std::lock_guard guard(cache.lock);
  auto it = cache.index.find(key);
  if (it != cache.index.end()) return it->second->second;  // another thread was quicker
  // A picture larger than the whole cap is returned but not stored; storing it would push out
  // everything else and then itself.
  if (static_cast<int64_t>(decoded->bytes) <= cache.cap) {
    cache.order.emplace_front(key, decoded);
    cache.index[key] = cache.order.begin();
    cache.total += static_cast<int64_t>(decoded->bytes);
    // Trimming comes after the insert, and the new entry is at the front, so older pictures go
    // first.
    cache.TrimLocked();
  }
  return decoded;
}

// Negative values count as 0. Lowering the cap evicts at once, and with 0 no decoded picture is
// stored afterwards.
void SetCacheCap(int64_t bytes) {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.lock);
  cache.cap = std::max<int64_t>(bytes, 0);
  cache.TrimLocked();
}

// Counts surface memory of stored pictures; headers, and evicted pictures that callers still hold,
// are not included.
int64_t CachedBytes() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.lock);
  return cache.total;
}

// Needs no lock because the counter is atomic.
int64_t CacheDecodes() { return TheCache().decodes.load(); }

// Empties the list, the index and the total together to keep them in step. The cap and the decode
// count stay, and surfaces held by callers remain valid.
void ClearCache() {
  Cache& cache = TheCache();
  std::lock_guard guard(cache.lock);
  cache.order.clear();
  cache.index.clear();
  cache.headers.clear();
  cache.total = 0;
}

}  // namespace vortalpe::render
