// Test support for rendering: pictures written through the imaging
// platform, renders into plain buffers and pixel reads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"

namespace vortalpe::testing {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// Writes a w × h picture whose pixel (x, y) is colour(x, y); PNG or JPEG by
// the extension (JPEG at quality 95).
// An EXIF orientation other than 1 is written with the picture.
inline bool WritePicture(const std::filesystem::path& path, int w, int h, const std::function<Rgb(int, int)>& colour,
                         uint16_t orientation = 1) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  if (!layer) return false;
  std::string rows;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      rows += static_cast<char>(c.b);
      rows += static_cast<char>(c.g);
      rows += static_cast<char>(c.r);
    }
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &w, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &h, 4, 0);
  if (orientation != 1) lumoSetExifInfo(picture, LUMO_EXIF_ORIENTATION, &orientation, sizeof orientation);
  LUMO_FILE_RECORD file{};
  path.wstring().copy(file.path, 259);
  LUMO_JPEG_OPTIONS jpeg{0, 95};
  int32_t png[2] = {0, 0};
  IO_OUTOPTION request{};
  request.size = sizeof request;
  const bool isJpeg = path.extension() == ".jpg";
  request.format = isJpeg ? LUMO_FORMAT_JPEG : LUMO_FORMAT_PNG;
  request.formatOptions = isJpeg ? static_cast<const void*>(&jpeg) : static_cast<const void*>(png);
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

// A render of the page into W × H rows with a padded stride.
struct Rendered {
  int width = 0, height = 0, stride = 0;
  std::vector<uint8_t> rows;
  int32_t result = 0;
  Rgb At(int x, int y) const {
    const uint8_t* p = rows.data() + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3;
    return {p[2], p[1], p[0]};
  }
};

inline Rendered RenderPage(PubVorPE::IPage* page, double zoom, PubVorPE::RECT drawn, int quality = 1) {
  Rendered out;
  out.width = drawn.right - drawn.left;
  out.height = drawn.bottom - drawn.top;
  out.stride = out.width * 3 + 5;
  out.rows.assign(static_cast<size_t>(out.stride) * out.height, 0xAB);
  PubVorPE::tagPeRenderTarget target;
  target.pixels = out.rows.data();
  target.stride = out.stride;
  target.rect = {0, 0, out.width, out.height};
  PubVorPE::tagPeRenderRequest request;
  request.zoomX = request.zoomY = zoom;
  request.drawn = drawn;
  request.quality = quality;
  request.target = &target;
  out.result = page->Render(&request);
  return out;
}

inline bool Near(const Rgb& a, const Rgb& b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

inline std::string Show(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

}  // namespace vortalpe::testing
