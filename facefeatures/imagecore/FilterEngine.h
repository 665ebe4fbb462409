// The row-buffer engine behind every filter pass of the image core.
#ifndef FACEFEATURES_IMAGECORE_FILTERENGINE_H
#define FACEFEATURES_IMAGECORE_FILTERENGINE_H

#include <cstring>

#include "facefeatures/CoreFilter.h"

namespace fcx_core {

// The row extended by anchor-x copies of its first pixel on the left and
// copies of its last on the right, in the state's scratch row.
template <class T>
const T* ExtendRow(const T* row, int32_t width, const CoreFilterState* state) {
  const int32_t channels = state->channels;
  const int32_t left = state->anchor_x, right = state->kw - state->anchor_x - 1;
  T* ext = reinterpret_cast<T*>(state->temp);
  for (int32_t i = 0; i < left; ++i)
    for (int32_t c = 0; c < channels; ++c) ext[i * channels + c] = row[c];
  std::memcpy(ext + left * channels, row, sizeof(T) * width * channels);
  for (int32_t i = 0; i < right; ++i)
    for (int32_t c = 0; c < channels; ++c) ext[(left + width + i) * channels + c] = row[(width - 1) * channels + c];
  return ext;
}

// Feeds the rows of one pass through the state: filter_row(src row, buffered
// row) fills the newest buffered row; combine(rows oldest first, dst row)
// makes an output row whenever kernel-height rows are buffered. The first
// image row is repeated above the image and the last below it.
template <class RowFn, class ColumnFn>
void RunRows(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step, int32_t rows,
             CoreFilterState* state, int32_t mode, RowFn&& filter_row, ColumnFn&& combine) {
  const bool start = mode == CORE_PASS_WHOLE || mode == CORE_PASS_START || mode == CORE_PASS_ALL;
  const bool end = mode == CORE_PASS_WHOLE || mode == CORE_PASS_END || mode == CORE_PASS_ALL;
  const int32_t kh = state->kh;
  if (start) state->buffered = 0;
  auto next_slot = [state, kh]() {
    if (state->buffered == kh) {
      char* oldest = state->rows[0];
      std::memmove(state->rows, state->rows + 1, sizeof(char*) * (kh - 1));
      state->rows[kh - 1] = oldest;
      --state->buffered;
    }
    return state->rows[state->buffered++];
  };
  auto emit = [&]() {
    if (state->buffered < kh) return;
    combine(const_cast<const char* const*>(state->rows), dst);
    dst += dst_step;
  };
  for (int32_t r = 0; r < rows; ++r) {
    char* slot = next_slot();
    filter_row(src + static_cast<ptrdiff_t>(r) * src_step, slot);
    if (start && r == 0) {
      for (int32_t k = 0; k < state->anchor_y; ++k) std::memcpy(next_slot(), slot, state->buffer_step);
    }
    emit();
  }
  if (end && state->buffered > 0) {
    const char* last = state->rows[state->buffered - 1];
    for (int32_t k = 0; k < kh - state->anchor_y - 1; ++k) {
      std::memcpy(next_slot(), last, state->buffer_step);
      emit();
    }
  }
}

}  // namespace fcx_core

#endif
