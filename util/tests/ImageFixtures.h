// Picture files for the image tests, made with the Debian tools a user
// would have (cjpeg, exiftool, ImageMagick's convert) from raw pixels the
// test writes.
#pragma once

#include <filesystem>
#include <string>

#include "testing/Fixtures.h"

namespace imagetest {

struct Rgb {
  uint8_t r, g, b;
};

// A PPM of width × height whose four quadrants are the given colours
// (top-left, top-right, bottom-left, bottom-right).
inline void WriteQuadrantPpm(const std::filesystem::path& path, int width, int height, Rgb tl, Rgb tr, Rgb bl,
                             Rgb br) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  bytes.reserve(bytes.size() + static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      Rgb c = y < height / 2 ? (x < width / 2 ? tl : tr) : (x < width / 2 ? bl : br);
      bytes += static_cast<char>(c.r), bytes += static_cast<char>(c.g), bytes += static_cast<char>(c.b);
    }
  zx::testing::WriteBytes(path, bytes);
}

inline bool Cjpeg(const std::filesystem::path& ppm, const std::filesystem::path& jpeg) {
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-quality", "90", "-outfile", jpeg.string(), ppm.string()});
  return std::filesystem::exists(jpeg) && std::filesystem::file_size(jpeg) > 0;
}

inline void Exiftool(const std::filesystem::path& file, const std::vector<std::string>& tags) {
  std::vector<std::string> args = {"-q", "-overwrite_original"};
  args.insert(args.end(), tags.begin(), tags.end());
  args.push_back(file.string());
  zx::testing::RunProgram("/usr/bin/exiftool", args);
}

inline bool Convert(const std::vector<std::string>& args, const std::filesystem::path& out) {
  zx::testing::RunProgram("/usr/bin/convert", args);
  return std::filesystem::exists(out);
}

}  // namespace imagetest
