/*
 * Holds the table of effects, their default values, and the per-face store of levels, second
 * values and colours. The store keeps three separate lists with the same entry layout, keyed by
 * the low and high words of the effect; the setters go through Store and the getters through Find.
 * The defaults are not wired into the store: a getter that finds no entry does not ask
 * DefaultLevel.
 */
#include "engine/EffectSettings.h"

// Rows are not in numeric order (0x8 stands before 0x4), and 0x800 has a default level but no row,
// so a bit cannot be turned into a row index by counting.
const EffectRow EffectTable[16] = {
    {0x1, 0, "IDD_FACE_SMOOTH", 0, L"UI\\Glamora_icon_Microdermabrasion.png"},
    {0x2, 0, "IDD_SKIN_WHITE", 0, L"UI\\Glamora_icon_Whitening.png"},
    {0x8, 0, "IDD_SPOT_CLEAN", 0, L"UI\\Glamora_icon_Freckle.png"},
    {0x4, 0, "IDD_FACE_RED", kEffectRowSeparator, L"UI\\Glamora_icon_Blush.png"},
    {0x10, 0, "IDD_THIN_FACE", 0, L"UI\\Glamora_icon_Face-lift.png"},
    {0x20, 0, "IDD_UPCHEEK", kEffectRowSeparator, L"UI\\Glamora_icon_Improvecheek.png"},
    {0x40, 0, "IDD_REMOVE_BLACKEYE", 0, L"UI\\Glamora_icon_Blackeye.png"},
    {0x80, 0, "IDD_EYESHINE", 0, L"UI\\Glamora_icon_Eyewhitening.png"},
    {0x100, 0, "IDD_LARGE_EYE", 0, L"UI\\Glamora_icon_Largeeyes.png"},
    {0x200, 0, "IDD_EYE_SHADOW", 0, L"UI\\Glamora_icon_Eyeshadow.png"},
    {0x400, 0, "IDD_EYELINE", 0, L"UI\\Glamora_icon_Eyeliner.png"},
    {0x1000, 0, "IDD_EYELASH", kEffectRowSeparator, L"UI\\Glamora_icon_Eyelash.png"},
    {0x2000, 0, "IDD_NOSE_ARROW", kEffectRowSeparator, L"UI\\Glamora_icon_Tarea.png"},
    {0x4000, 0, "IDD_SMILE", 0, L"UI\\Glamora_icon_Smile.png"},
    {0x8000, 0, "IDD_WHITE_TEETH", 0, L"UI\\Glamora_icon_TeethWhitening.png"},
    {0x10000, 0, "IDD_MOUTH_COLOR", 0, L"UI\\Glamora_icon_Lipstick.png"},
};

const uint32_t DefaultEffectSet[4] = {kEffectSmooth, kEffectNose, kEffectEyeShadow, kEffectLipColour};

// Matches exactly one bit with high at 0; a combination such as 0x3 falls to the default and gives
// 0.
int32_t DefaultLevel(uint32_t low, uint32_t high) {
  if (high != 0) return 0;
  switch (low) {
    case 0x1: return 50;
    case 0x2: return 30;
    case 0x4: return 40;
    case 0x8: return 50;
    case 0x10: return 30;
    case 0x20: return 30;
    case 0x40: return 0;
    case 0x80: return 40;
    case 0x100: return 30;
    case 0x200: return 50;
    case 0x400: return 40;
    case 0x800: return 50;
    case 0x1000: return 50;
    case 0x2000: return 50;
    case 0x4000: return 30;
    case 0x8000: return 50;
    case 0x10000: return 40;
    default: return 0;
  }
}

int32_t DefaultSecondValue(uint32_t low, uint32_t high) {
  return high == 0 && (low == kEffectEyeShadow || low == kEffectIris) ? 50 : 0;
}

// Overwrites the entry in place or appends one, which keeps at most one entry per low and high
// pair.
void CFaceEffectSettings::Store(std::vector<Entry>& list, uint32_t low, uint32_t high, int32_t value) {
  for (auto& e : list)
    if (e.low == low && e.high == high) {
      e.value = value;
      return;
    }
  list.push_back({low, high, value});
}

// The pointer leads into the vector, so it is valid only until the next Store or Clear on that
// list.
const CFaceEffectSettings::Entry* CFaceEffectSettings::Find(const std::vector<Entry>& list, uint32_t low,
                                                            uint32_t high) {
  for (const auto& e : list)
    if (e.low == low && e.high == high) return &e;
  return nullptr;
}

void CFaceEffectSettings::SetLevel(uint32_t low, uint32_t high, int32_t value) { Store(m_levels, low, high, value); }
void CFaceEffectSettings::SetSecondValue(uint32_t low, uint32_t high, int32_t value) {
  Store(m_secondValues, low, high, value);
}
void CFaceEffectSettings::SetColour(uint32_t low, uint32_t high, int32_t value) { Store(m_colours, low, high, value); }

int32_t CFaceEffectSettings::GetLevel(uint32_t low, uint32_t high) const {
  const Entry* e = Find(m_levels, low, high);
  return e ? e->value : 0;
}
int32_t CFaceEffectSettings::GetSecondValue(uint32_t low, uint32_t high) const {
  const Entry* e = Find(m_secondValues, low, high);
  return e ? e->value : 0;
}
int32_t CFaceEffectSettings::GetColour(uint32_t low, uint32_t high) const {
  const Entry* e = Find(m_colours, low, high);
  // Drops the top byte, and gives 0 for an effect without an entry, which looks the same as black.
  // GetColourWord tells the two apart.
  return e ? static_cast<int32_t>(static_cast<uint32_t>(e->value) & 0xFFFFFFu) : 0;
}
int32_t CFaceEffectSettings::GetColourWord(uint32_t low, uint32_t high) const {
  const Entry* e = Find(m_colours, low, high);
  // The stored word comes back unmasked; -1 means no entry, so a stored -1 reads as no colour.
  return e ? e->value : -1;
}

// Empties the values only; followsAll keeps its state.
void CFaceEffectSettings::Clear() {
  m_levels.clear();
  m_secondValues.clear();
  m_colours.clear();
}
