// Saves a one-colour LZW TIFF of width × height over the path, for the test
// that kills a save at random moments. Arguments: path width height red
// green blue.
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const uint8_t bgr[3] = {static_cast<uint8_t>(std::atoi(argv[6])), static_cast<uint8_t>(std::atoi(argv[5])),
                          static_cast<uint8_t>(std::atoi(argv[4]))};
  const int stride = (w * 3 + 3) / 4 * 4;
  std::vector<uint8_t> rows(static_cast<size_t>(stride) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rows[static_cast<size_t>(y) * stride + 3 * x + c] = bgr[c];
  void* layer = CPz4ImgFunc::BitMap2Layer(rows.data(), w, h, 24);
  if (!layer) return 3;
  const int saved = CPz4ImgFunc::SaveHLumoLayer2TiffFile(layer, zx::Utf8ToWide(argv[1]).c_str());
  CPz4ImgFunc::DestroyLayer(layer);
  return saved ? 0 : 1;
}
