// Automatic levels: a contrast stretch per channel between the 0.5 % and
// 99.5 % points of its histogram, so a few stray pixels do not hold it back.
#include <array>
#include <cstdint>
#include <new>

#include "core/Model.h"

namespace lumo {
namespace {

// The share of pixels left out at each end of a channel's histogram, in
// thousandths.
constexpr uint64_t kClipPerThousand = 5;

// The stretch points of one colour channel.
void ChannelPoints(const Layer& src, int channel, int* lowOut, int* highOut) {
  const int bpp = src.BytesPerPixel();
  const int32_t w = src.Width(), h = src.Height();
  const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  const uint64_t clip = pixels * kClipPerThousand / 1000;
  std::array<uint64_t, 256> histogram{};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = src.Row(y) + channel;
    for (int32_t x = 0; x < w; ++x) ++histogram[row[static_cast<size_t>(x) * bpp]];
  }
  int low = 0, high = 255;
  for (uint64_t seen = 0; low < 255; ++low) {
    seen += histogram[low];
    if (seen > clip) break;
  }
  for (uint64_t seen = 0; high > 0; --high) {
    seen += histogram[high];
    if (seen > clip) break;
  }
  *lowOut = low;
  *highOut = high;
}

std::unique_ptr<Layer> AutoLevel(const Layer& src) {
  auto out = CloneLayer(src);
  if (!out) return nullptr;
  const int bpp = src.BytesPerPixel();
  if (bpp < 3) return out;  // masks and grey layers have no colour channels
  const int32_t w = src.Width(), h = src.Height();
  for (int channel = 0; channel < 3; ++channel) {
    int low = 0, high = 255;
    ChannelPoints(src, channel, &low, &high);
    if (low >= high) continue;
    std::array<uint8_t, 256> table{};
    for (int v = 0; v < 256; ++v) {
      const int t = v <= low ? 0 : v >= high ? 255 : ((v - low) * 255 * 2 + (high - low)) / ((high - low) * 2);
      table[v] = static_cast<uint8_t>(t);
    }
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = out->Row(y) + channel;
      for (int32_t x = 0; x < w; ++x) {
        uint8_t& v = row[static_cast<size_t>(x) * bpp];
        v = table[v];
      }
    }
  }
  return out;
}

}  // namespace
}  // namespace lumo

using namespace lumo;

extern "C" void* lmxAutoLevel(void* handle, int, int) {
  Layer* layer = AsLayer(handle);
  if (!layer || layer->rows.empty()) return nullptr;
  try {
    return AutoLevel(*layer).release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" int lmxAutoLevelPoints(void* handle, int* lows, int* highs) {
  Layer* layer = AsLayer(handle);
  if (!layer || layer->rows.empty() || layer->BytesPerPixel() < 3 || !lows || !highs) return 0;
  for (int channel = 0; channel < 3; ++channel) ChannelPoints(*layer, channel, &lows[channel], &highs[channel]);
  return 1;
}
