// Decoded pictures for rendering, shared by every render and project of the
// process: cairo surfaces, upright by their EXIF orientation, decoded at the
// smallest DCT scale that still covers the size they are drawn at. Keyed by
// path, file size, modification time, use and scale; the least recently
// used go once the total passes the cap. Safe across threads.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/lumo/Lumo.h"

namespace vortalpe::render {

// Pictures above this many pixels (from their header) are never decoded.
inline constexpr int64_t kMaxPicturePixels = lumo::kMaxPixels;
inline constexpr int64_t kDefaultCacheCap = int64_t{256} << 20;

enum class PictureUse {
  Colour,    // RGB24, or ARGB32 when the file has alpha
  Coverage,  // A8: the alpha, else the grey
};

// A decoded picture; the surface lives as long as the object.
struct Decoded {
  cairo_surface_t* surface = nullptr;
  int width = 0, height = 0;  // upright
  size_t bytes = 0;
  ~Decoded();
};

struct PictureHeader {
  int width = 0, height = 0;  // upright
  int storedWidth = 0, storedHeight = 0;
  int orientation = 1;
};

// The upright size of a readable picture; false for a missing, unreadable or
// oversized one.
bool ReadHeader(const std::wstring& path, PictureHeader& header);

// The picture for drawing at least needWidth × needHeight device pixels (0
// asks for the full size); null when it cannot be had.
std::shared_ptr<const Decoded> GetPicture(const std::wstring& path, PictureUse use, double needWidth,
                                          double needHeight);

void SetCacheCap(int64_t bytes);
// What the cache holds now (for tests and the benchmark).
int64_t CachedBytes();
int64_t CacheDecodes();  // decodes done since the process started
void ClearCache();

}  // namespace vortalpe::render
