// Small picture files for the component's tests, written through the
// imaging layer: four coloured quadrants so that a turn or a mirror shows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"

namespace galvista::test {

// Quadrant colours (B, G, R): top-left red, top-right green, bottom-left
// blue, bottom-right white.
inline const uint8_t kQuadrant[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};

// Writes a w x h picture; format from the name; orientation 0 writes none.
inline bool WritePicture(const std::filesystem::path& path, int w, int h, uint16_t orientation = 0) {
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int q = (y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1);
      for (int c = 0; c < 3; ++c) rows[(static_cast<size_t>(y) * w + x) * 3 + c] = kQuadrant[q][c];
    }
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  if (orientation) lumoSetExifInfo(picture, LUMO_EXIF_ORIENTATION, &orientation, 2);
  LUMO_FILE_RECORD file{};
  zx::FromPath(path).copy(file.path, 259);
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_BY_NAME;
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

// True when the file reads back as a w x h picture.
inline bool IsPng(const std::filesystem::path& path, int w, int h) {
  LUMO_FILE_RECORD file{};
  zx::FromPath(path).copy(file.path, 259);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = LUMO_MODE_INFO;
  void* picture = lumoCreatePicture(0);
  int32_t pw = 0, ph = 0;
  const bool read = lumoImportToPicture(nullptr, &file, picture, &request) == 0 &&
                    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &pw, 4, 0) > 0 &&
                    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &ph, 4, 0) > 0;
  lumoDestroyPicture(picture);
  return read && pw == w && ph == h;
}

}  // namespace galvista::test
