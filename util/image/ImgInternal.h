// What the image functions share inside the library: the lazily loaded
// plug-in filter and small readers of platform layer properties.
#pragma once

#include <cstdint>
#include <cwchar>

#include "platform/lumo/Lumo.h"

namespace zx::iptc {
class IIptcObject;
}

namespace imgfunc {

// The filter, loading the default plug-ins on first use; null when they
// cannot be loaded.
LumoFilter* LazyFilter();

// The object of the IPTC component that Init loaded; null without one.
zx::iptc::IIptcObject* IptcObject();

// The file at full size, flattened, with the channels asked for; a new
// picture or null.
void* ImportFull(const wchar_t* path, uint32_t flags, int plane);

// Colours as hue (degrees, 0 to 360), saturation and lightness (0 to 1).
struct Hsl {
  float h = 0, s = 0, l = 0;
};
Hsl RgbToHsl(int red, int green, int blue);
// On the 240-step scale; channels 0 to 255.
void HslToRgb(const Hsl& hsl, uint8_t& red, uint8_t& green, uint8_t& blue);
// A pixel (blue, green, red in place) given the colour's hue and saturation
// by the weight of its own saturation, its lightness kept. The thumbnails
// compare the saturation without the small margin.
void CalligraphyPixel(uint8_t* bgr, const Hsl& colour, bool margin);

// The file reduced to fit width × height with the channels asked for; a new
// picture or null.
void* ImportFit(const wchar_t* path, int width, int height, uint32_t flags, int plane);

inline LumoRect LayerRect(void* layer) {
  LumoRect r{};
  lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, sizeof r, 0);
  return r;
}

inline int32_t LayerDepth(void* layer) {
  int32_t depth = 0;
  lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, sizeof depth, 0);
  return depth;
}

inline int32_t PackedStride(int64_t width, int bitCount) { return static_cast<int32_t>(((width * bitCount + 31) / 32) * 4); }

// A ".swf" name, without regard to case: SWF files are measured and
// rendered by the SWF engine, not the picture importer.
inline bool EndsWithSwf(const wchar_t* path) {
  const size_t n = std::wcslen(path);
  if (n < 4) return false;
  const wchar_t* ext = path + n - 4;
  return ext[0] == L'.' && (ext[1] | 0x20) == L's' && (ext[2] | 0x20) == L'w' && (ext[3] | 0x20) == L'f';
}

}  // namespace imgfunc
