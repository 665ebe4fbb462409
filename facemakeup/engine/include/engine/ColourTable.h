// The colour lists of the make-up panel's colour grid, read from
// "colortable.xml": a root element whose children "EyeShadowList",
// "LipstickList", "BlushList" and "IrisList" (any case) hold one element per
// colour with decimal "R", "G" and "B" attributes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Colour words 0x00BBGGRR in file order.
struct ColourTable {
  std::vector<uint32_t> eyeShadow;
  std::vector<uint32_t> lipstick;
  std::vector<uint32_t> blush;
  std::vector<uint32_t> iris;
};

// Appends the file's colours to the lists. A channel is cut to its low 8 bits
// and is 0 when its attribute is missing or not a number; other children are
// ignored. A missing or unreadable file leaves the lists as they are.
// Returns true when the file was read.
bool ReadColourTable(const std::wstring& path, ColourTable& table);
