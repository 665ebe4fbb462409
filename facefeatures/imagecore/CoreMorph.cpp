// Structuring elements and grey-level erosion.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "facefeatures/CoreFilter.h"
#include "imagecore/FilterEngine.h"

using fcx_core::ExtendRow;
using fcx_core::RunRows;

namespace {

// Branch-free minimum.
inline unsigned char Min(unsigned char m, unsigned char v) {
  // The mask is 0xFF when v is smaller, which turns m into v, and 0 otherwise, which keeps m. For
  // m 7 and v 3 the result is 7 ^ (7 ^ 3) = 3.
  const unsigned char mask = static_cast<unsigned char>(-(v < m));
  return static_cast<unsigned char>(m ^ ((m ^ v) & mask));
}

// Runs one complete erosion with a cols by rows box, using a filter state that lives for this call
// only. On failure it clears ok and leaves dst unwritten; on success ok is not touched, so callers
// can test it across several calls.
void ErodeRect(MemArena* arena, const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
               CoreSize size, int32_t cols, int32_t rows, int32_t anchor_x, int32_t anchor_y, bool* ok) {
  CoreFilterState* state = nullptr;
  core_morph_state_create(arena, size.width, CORE_FILTER_8U, 1, cols, rows, anchor_x, anchor_y, CORE_SHAPE_RECT,
                          nullptr, &state);
  if (!state) {
    *ok = false;
    return;
  }
  core_erode_rows_8u(src, src_step, dst, dst_step, size, state, CORE_PASS_WHOLE);
  core_filter_state_release(&state, arena);
}

}  // namespace

extern "C" CoreStructElem* core_struct_elem_create(MemArena* arena, int32_t cols, int32_t rows, int32_t anchor_x,
                                                   int32_t anchor_y, int32_t shape, const int32_t* values) {
  // As unsigned, a negative anchor becomes a huge value, so one comparison per axis rejects both
  // ends.
  if (cols <= 0 || rows <= 0 || static_cast<uint32_t>(anchor_x) >= static_cast<uint32_t>(cols) ||
      static_cast<uint32_t>(anchor_y) >= static_cast<uint32_t>(rows))
    return nullptr;
  // The product is formed in 64 bits, and the cap keeps the cell array within 2^28 bytes.
  const int64_t cells = static_cast<int64_t>(cols) * rows;
  if (cells > (1 << 26)) return nullptr;
  auto* element = static_cast<CoreStructElem*>(core_alloc(sizeof(CoreStructElem) + 4 * static_cast<size_t>(cells), arena));
  if (!element) return nullptr;
  element->cols = cols;
  element->rows = rows;
  element->anchor_x = anchor_x;
  element->anchor_y = anchor_y;
  // The cells sit right behind the record in the same block, so a single free releases both.
  element->values = reinterpret_cast<int32_t*>(element + 1);
  element->shape = shape;
  int32_t* cell = element->values;
  switch (shape) {
    case CORE_SHAPE_RECT:
      std::fill(cell, cell + cells, -1);
      break;
    case CORE_SHAPE_CROSS:
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) cell[r * cols + c] = (r == anchor_y || c == anchor_x) ? -1 : 0;
      break;
    case CORE_SHAPE_ELLIPSE: {
      // An ellipse is stored as a custom shape, its outline held only in the cells.
      element->shape = CORE_SHAPE_CUSTOM;
      std::fill(cell, cell + cells, 0);
      // The upper half is computed and mirrored downwards. In a 5 by 5 element n is 3 and centre
      // is 2; the half widths are 0, 1 and 2, so the rows span 1, 3, 5, 3 and 1 cells.
      const int32_t n = (rows + 1) / 2, centre = cols / 2;
      for (int32_t i = 0; i < n; ++i) {
        const int32_t h = n - i;
        const int32_t half = static_cast<int32_t>(centre * std::sqrt(static_cast<double>(n * n - h * h) / (n * n)) + 0.5);
        // Clamping matters for even widths: with 4 columns, centre 2 plus half 2 would be column
        // 4, one past the row.
        const int32_t left = std::max(centre - half, 0), right = std::min(centre + half, cols - 1);
        for (int32_t c = left; c <= right; ++c) cell[i * cols + c] = cell[(rows - 1 - i) * cols + c] = -1;
      }
      break;
    }
    case CORE_SHAPE_CUSTOM:
      // Without values every cell is set; otherwise any nonzero value becomes -1.
      for (int64_t i = 0; i < cells; ++i) cell[i] = (!values || values[i] != 0) ? -1 : 0;
      break;
    default: {
      // core_free takes the address of a void pointer, hence the local copy.
      void* block = element;
      core_free(&block, arena);
      return nullptr;
    }
  }
  return element;
}

extern "C" int core_struct_elem_release(CoreStructElem** holder, MemArena* arena) {
  return core_free(reinterpret_cast<void**>(holder), arena);
}

extern "C" int32_t core_morph_state_create(MemArena* arena, int32_t width, int32_t data_type, int32_t channels,
                                           int32_t cols, int32_t rows, int32_t anchor_x, int32_t anchor_y,
                                           int32_t shape, const int32_t* values, CoreFilterState** state_out) {
  *state_out = nullptr;
  if (shape != CORE_SHAPE_RECT && shape != CORE_SHAPE_CROSS && shape != CORE_SHAPE_ELLIPSE &&
      shape != CORE_SHAPE_CUSTOM)
    return -1;
  // A custom shape cannot be built without its cells; the other shapes are passed on by code
  // alone.
  if (shape == CORE_SHAPE_CUSTOM && !values) return -1;
  // Every data type other than 8U is treated as 32F.
  const int32_t type = data_type == CORE_FILTER_8U ? CORE_FILTER_8U : CORE_FILTER_32F;
  return core_filter_state_create(arena, width, type, channels, cols, rows, anchor_x, anchor_y,
                                  shape == CORE_SHAPE_CUSTOM ? values : nullptr, shape | CORE_FORM_BINARY, state_out);
}

// Splits the box minimum into a horizontal pass over kw samples and a vertical pass over kh stored
// rows. For a 15 by 15 box that is 30 reads a sample instead of 225. An unsuitable state or width
// returns without writing dst.
extern "C" void core_erode_rows_8u(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                                   CoreSize size, CoreFilterState* state, int32_t mode) {
  if (!state || size.width <= 0 || size.width > state->max_width || state->data_type != CORE_FILTER_8U) return;
  const int32_t channels = state->channels, kw = state->kw, kh = state->kh, width = size.width;
  // Every shape is eroded over its full rectangle here; core_erode builds the cross from two rectangles.
  RunRows(
      src, src_step, dst, dst_step, size.height, state, mode,
      [&](const unsigned char* row, char* out) {
        const unsigned char* ext = ExtendRow(row, width, state);
        auto* values = reinterpret_cast<unsigned char*>(out);
        for (int32_t i = 0; i < width * channels; ++i) {
          unsigned char m = ext[i];
          // ext[i] is the first sample of the window, so the extended row must reach kw - 1 pixels
          // past the width. Stepping by channels keeps each minimum within its own channel.
          for (int32_t k = 1; k < kw; ++k) m = Min(m, ext[i + k * channels]);
          values[i] = m;
        }
      },
      [&](const char* const* rows, unsigned char* out) {
        for (int32_t i = 0; i < width * channels; ++i) {
          // The rows arrive as char, which may be signed; without the cast 200 would compare as
          // -56.
          unsigned char m = static_cast<unsigned char>(rows[0][i]);
          for (int32_t r = 1; r < kh; ++r) m = Min(m, static_cast<unsigned char>(rows[r][i]));
          out[i] = m;
        }
      });
}

extern "C" void core_erode(MemArena* arena, const void* src, void* dst, const CoreStructElem* element,
                           int32_t iterations) {
  CoreMat src_header, dst_header;
  const CoreMat* s = core_get_matrix(src, &src_header, nullptr);
  const CoreMat* d = core_get_matrix(dst, &dst_header, nullptr);
  if (!s || !d || iterations <= 0) return;
  // Only 8-bit single-channel arrays of equal size are handled; anything else returns with dst
  // unchanged.
  if ((s->type & 31) != 0 || (d->type & 31) != 0 || s->rows != d->rows || s->cols != d->cols) return;
  const CoreStructElem fallback{3, 3, 1, 1, nullptr, CORE_SHAPE_RECT};
  if (!element) element = &fallback;
  const CoreSize size{s->cols, s->rows};
  // One-row views carry step 0; with one byte per element, cols is the row length.
  const int32_t src_step = s->step ? s->step : s->cols;
  const int32_t dst_step = d->step ? d->step : d->cols;
  bool ok = true;
  if (element->shape != CORE_SHAPE_CROSS) {
    // The first pass reads the source, later ones erode dst in place, so src is never written
    // unless it shares memory with dst.
    for (int32_t i = 0; i < iterations && ok; ++i)
      ErodeRect(arena, i == 0 ? s->data : d->data, i == 0 ? src_step : dst_step, d->data, dst_step, size,
                element->cols, element->rows, element->anchor_x, element->anchor_y, &ok);
    return;
  }
  // The cross is the minimum of its anchor column and its anchor row.
  const size_t bytes = static_cast<size_t>(size.width) * size.height;
  void* work = core_alloc(bytes, arena);
  if (!work) return;
  auto* across = static_cast<unsigned char*>(work);
  for (int32_t i = 0; i < iterations && ok; ++i) {
    const unsigned char* in = i == 0 ? s->data : d->data;
    const int32_t in_step = i == 0 ? src_step : dst_step;
    // The row minimum must be taken first: from the second iteration on, in is dst itself, and the
    // column pass below overwrites it.
    ErodeRect(arena, in, in_step, across, size.width, size, element->cols, 1, element->anchor_x, 0, &ok);
    // Leaves the loop rather than the function, so that work is still freed.
    if (!ok) break;
    ErodeRect(arena, in, in_step, d->data, dst_step, size, 1, element->rows, 0, element->anchor_y, &ok);
    for (int32_t y = 0; y < size.height && ok; ++y)
      for (int32_t x = 0; x < size.width; ++x) {
        unsigned char& out = d->data[static_cast<ptrdiff_t>(y) * dst_step + x];
        out = Min(out, across[static_cast<ptrdiff_t>(y) * size.width + x]);
      }
  }
  core_free(&work, arena);
}
