// The adjustment steps over BGR rows, kept apart from the C entries so that
// the tests can run them on small pictures directly.
#pragma once

#include <cstdint>

#include "platform/negafix/Negafix.h"

namespace negafix {

struct Adjustments {
  int32_t levelLow = 0, levelHigh = 255;
  float gamma = 1.0f;
  int32_t brightness = 0, contrast = 0, saturation = 0, sharpness = 0;
};

struct Picture {
  uint8_t* rows;
  int32_t width, height, stride;
};

// Columns [left, right) of rows [top, bottom) in storage order.
struct Area {
  int32_t left, top, right, bottom;
};

struct AbortCheck {
  IspAbortProc proc = nullptr;
  void* user = nullptr;
  bool Stop() const { return proc && proc(user) != 0; }
};

inline constexpr int32_t kAbortPollRows = kIspAbortPollRows;

// The point steps (levels, brightness, contrast) as one table, each step
// rounded and clamped to a byte as if run one after the other.
void BuildPointTable(const Adjustments& adjust, uint8_t table[256]);

// Runs every step that is not neutral on the area, in place. kIspOk, or
// kIspAborted (the rows are then half done) when the check said stop.
int32_t Apply(const Picture& picture, const Area& area, const Adjustments& adjust, const AbortCheck& check);

}  // namespace negafix
