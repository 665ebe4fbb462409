/*
 * Reads an XML file of colour lists into a ColourTable. Children of the root are matched by name,
 * ignoring case, to one of four vectors, and the elements under a matching list are appended as
 * packed 32-bit words.
 */
#include "engine/ColourTable.h"

#include <cwctype>
#include <memory>

#include "util/VizXml.h"

namespace {

std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

// Leading decimal integer, as the file's writers put it; 0 when none.
int64_t Channel(const std::wstring& text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  int64_t v = 0;
  // The mask keeps v within 32 bits, so a long run of digits cannot overflow the int64_t, and the
  // low byte that ReadColourTable uses stays exact.
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) v = (v * 10 + (text[i] - L'0')) & 0xFFFFFFFF;
  return negative ? -v : v;
}

}  // namespace

bool ReadColourTable(const std::wstring& path, ColourTable& table) {
  VIZ::viz_MX_DOM_Doc doc;
  if (doc.openXML(path.c_str()) != 0) return false;
  std::unique_ptr<VIZ::viz_DOM_Element> root(doc.documentElement());
  if (!root) return false;
  for (VIZ::viz_DOM_Element* raw : root->childElements()) {
    std::unique_ptr<VIZ::viz_DOM_Element> list(raw);
    const std::wstring name = Lower(list->name());
    std::vector<uint32_t>* out = nullptr;
    if (name == L"eyeshadowlist") out = &table.eyeShadow;
    else if (name == L"lipsticklist") out = &table.lipstick;
    else if (name == L"blushlist") out = &table.blush;
    else if (name == L"irislist") out = &table.iris;
    auto children = list->childElements();
    for (VIZ::viz_DOM_Element* rawColour : children) {
      std::unique_ptr<VIZ::viz_DOM_Element> colour(rawColour);
      // Skipped only after colour has taken ownership, so the elements of an unknown list are
      // freed too.
      if (!out) continue;
      const uint32_t r = static_cast<uint32_t>(Channel(colour->getAttribute(L"R"))) & 0xFF;
      const uint32_t g = static_cast<uint32_t>(Channel(colour->getAttribute(L"G"))) & 0xFF;
      const uint32_t b = static_cast<uint32_t>(Channel(colour->getAttribute(L"B"))) & 0xFF;
      // Red goes in the lowest byte: R 255, G 128, B 0 gives 0x0080FF.
      out->push_back(r | (g << 8) | (b << 16));
    }
  }
  doc.closeXML(false);
  return true;
}
