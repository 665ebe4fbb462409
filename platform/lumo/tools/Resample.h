// Resampling a layer to a new size: area averaging where it shrinks,
// bilinear where it grows, per direction. The mask goes along.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Model.h"

namespace lumo {

// Null when the size is unusable or memory short. The result's rectangle
// starts where the source's does.
std::unique_ptr<Layer> ResampleLayer(const Layer& source, int32_t width, int32_t height);

// Reduces a picture that arrives one row at a time, in any order, to a
// smaller size, holding only the reduced picture, one row and the sums of
// the output rows still waiting for source rows (a few, when rows come in
// order either way): the fit and level modes of an import never make the
// full-size layer. The arithmetic is ResampleLayer's, so the result is the
// same to the bit. A row never given counts as zero; a row given again is
// ignored.
class RowReducer {
 public:
  RowReducer();
  ~RowReducer();
  // False when a size is unusable, the output is not smaller in either
  // direction, or memory is short. An extent (0: the whole side) is how much
  // of the rows the picture covers, when their last pixel is a partial one:
  // the output then spans exactly that.
  bool Start(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight, bool withMask,
             double extentWidth = 0, double extentHeight = 0);
  // Row y (from the top) of 24-bit BGR pixels, and its mask when there is one.
  void Add(int32_t y, const uint8_t* bgr, const uint8_t* mask);
  // The reduced layer at (0, 0) with its mask; null when memory ran short
  // while rows were added.
  std::unique_ptr<Layer> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The largest size of the source's ratio inside the frame, rounded, each
// side at least 1; (0, 0) when any side is not positive.
void FitInSize(int32_t frameWidth, int32_t frameHeight, int32_t width, int32_t height, int32_t* outWidth,
               int32_t* outHeight);

}  // namespace lumo
