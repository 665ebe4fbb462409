// The vocabulary of the make-up effects: their bits, the tool table the page
// builds its tools from, their default values, and the per-face store of
// levels, second values and colours. Plain values; no locking of their own.
#pragma once

#include <cstdint>
#include <vector>

// Effects switched on for a face, one bit each; both words are carried everywhere.
struct FaceEffectMask {
  uint32_t low = 0;
  uint32_t high = 0;
};

// Bits of the low word.
enum : uint32_t {
  kEffectSmooth = 0x1,
  kEffectSkinWhite = 0x2,
  kEffectBlush = 0x4,
  kEffectSpotClean = 0x8,
  kEffectThinFace = 0x10,
  kEffectCheekLift = 0x20,
  kEffectDarkCircle = 0x40,
  kEffectEyeShine = 0x80,
  kEffectLargeEye = 0x100,
  kEffectEyeShadow = 0x200,
  kEffectEyeLine = 0x400,
  kEffectIris = 0x800,
  kEffectEyeLash = 0x1000,
  kEffectNose = 0x2000,
  kEffectSmile = 0x4000,
  kEffectTeethWhite = 0x8000,
  kEffectLipColour = 0x10000,
  kEffectsColourMakeup = 0x11E04,
  kEffectsReshaping = 0x6130,
};

struct EffectRow {
  uint32_t lowBit;
  uint32_t highBit;
  char id[260];
  uint32_t flags;  // kEffectRowSeparator or 0
  wchar_t icon[260];
};
constexpr uint32_t kEffectRowSeparator = 0x1000000;

extern const EffectRow EffectTable[16];
// Switched on for every face when a picture's faces are found, in this order.
extern const uint32_t DefaultEffectSet[4];

// Only single bits of the low word with a high word of 0 have defaults.
int32_t DefaultLevel(uint32_t low, uint32_t high);
int32_t DefaultSecondValue(uint32_t low, uint32_t high);

// The values of one face, keyed by the effect's two words.
class CFaceEffectSettings {
 public:
  void SetLevel(uint32_t low, uint32_t high, int32_t value);
  void SetSecondValue(uint32_t low, uint32_t high, int32_t value);
  void SetColour(uint32_t low, uint32_t high, int32_t value);
  // 0 when nothing is stored.
  int32_t GetLevel(uint32_t low, uint32_t high) const;
  int32_t GetSecondValue(uint32_t low, uint32_t high) const;
  // The colour word without its top 8 bits; 0 when none.
  int32_t GetColour(uint32_t low, uint32_t high) const;
  // The colour word as stored; -1 when none, so that no colour differs from black.
  int32_t GetColourWord(uint32_t low, uint32_t high) const;
  // Empties the values; follows-all stays.
  void Clear();

  int32_t followsAll = 1;

 private:
  struct Entry {
    uint32_t low;
    uint32_t high;
    int32_t value;
  };
  static void Store(std::vector<Entry>& list, uint32_t low, uint32_t high, int32_t value);
  static const Entry* Find(const std::vector<Entry>& list, uint32_t low, uint32_t high);

  std::vector<Entry> m_levels;
  std::vector<Entry> m_secondValues;
  std::vector<Entry> m_colours;
};
