// One-colour picture files for the browser page's tests, written through the
// imaging layer (format from the name).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/Folders.h"
#include "platform/lumo/Lumo.h"

namespace browse::test {

// Fills one layer with the colour, puts it into a new picture and exports that; the result is true
// only when the export returns 0.
inline bool WriteSolid(const std::filesystem::path& path, int w, int h, uint8_t b = 0x80, uint8_t g = 0x80,
                       uint8_t r = 0x80) {
  std::vector<uint8_t> rows(static_cast<size_t>(w) * h * 3);
  // Three bytes a pixel, blue first, and rows packed without padding, which is why the stride
  // handed over is w * 3.
  for (size_t i = 0; i < rows.size(); i += 3) rows[i] = b, rows[i + 1] = g, rows[i + 2] = r;
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  LUMO_FILE_RECORD file{};
  // copy() writes no terminator; the zeros from file{} end the path.
  zx::FromPath(path).copy(file.path, 259);
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_BY_NAME;
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

}  // namespace browse::test
