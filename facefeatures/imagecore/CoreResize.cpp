// Nearest-neighbour and bilinear resizing, integral images.
#include <cstring>

#include "facefeatures/ImageCore.h"

#include "imagecore/IntegralRow16.h"

namespace {

// Table of dst_width int32 from core_alloc, freed on scope exit.
struct Table {
  // The allocation may fail, so test data before use. Copies would share the block and free it
  // twice; keep a Table as a plain local.
  Table(int32_t count, MemArena* arena) : arena(arena), data(static_cast<int32_t*>(core_alloc(sizeof(int32_t) * count, arena))) {}
  ~Table() {
    void* p = data;
    core_free(&p, arena);
  }
  MemArena* arena;
  int32_t* data;
};

// Uses 8-bit fixed-point weights. Column offsets and weights are computed once and shared by all
// rows; each output row then blends two source rows. If either table cannot be allocated, dst is
// left unwritten.
void Bilinear(const unsigned char* src, int32_t src_step, int32_t sw, int32_t sh, unsigned char* dst,
              int32_t dst_step, int32_t dw, int32_t dh, int32_t channels, MemArena* arena) {
  Table offsets(dw, arena), weights(dw, arena);
  if (!offsets.data || !weights.data) return;
  int32_t edge = dw;
  for (int32_t i = 0; i < dw; ++i) {
    // Output column i maps to sw * i / dw, without a half-pixel shift. From 4 to 8 columns, i = 3
    // lands on 1.5: source column 1, weight 128.
    const double u = static_cast<double>(sw) * i / dw;
    const int32_t xs = static_cast<int32_t>(u);
    weights.data[i] = static_cast<int32_t>((u - xs) * 256 + 0.5);
    offsets.data[i] = xs * channels;
    // Marks the first output column whose source is the last one and so has no right neighbour.
    // From 4 to 8 columns that is i = 6.
    if (xs >= sw - 1 && edge == dw) edge = i;
  }
  for (int32_t j = 0; j < dh; ++j) {
    const double v = static_cast<double>(sh) * j / dh;
    const int32_t ys = static_cast<int32_t>(v);
    const int32_t ay = static_cast<int32_t>((v - ys) * 256 + 0.5);
    const unsigned char* top = src + static_cast<ptrdiff_t>(ys) * src_step;
    // The last source row is blended with itself, so no row beyond the image is read.
    const unsigned char* bottom = ys >= sh - 1 ? top : top + src_step;
    unsigned char* out = dst + static_cast<ptrdiff_t>(j) * dst_step;
    for (int32_t i = 0; i < edge; ++i) {
      const int32_t o = offsets.data[i], ax = weights.data[i];
      for (int32_t c = 0; c < channels; ++c) {
        const int32_t p00 = top[o + c], p01 = top[o + channels + c];
        const int32_t p10 = bottom[o + c], p11 = bottom[o + channels + c];
        // t and b are scaled by 256. Samples 10 and 20 at weight 128 give 3840, which is 15 * 256.
        const int32_t t = p00 * 256 + (p01 - p00) * ax;
        const int32_t b = p10 * 256 + (p11 - p10) * ax;
        // The second blend brings the scale to 65536; the added 128 * 256 is half a unit, for
        // rounding.
        out[i * channels + c] = static_cast<unsigned char>(((b - t) * ay + (t + 128) * 256) >> 16);
      }
    }
    // Past edge only the vertical blend remains, so each channel has one value for the whole right
    // margin. With t 10, b 20 and ay 64 it is 10 + (768 >> 8) = 13.
    if (edge < dw) {
      const int32_t o = offsets.data[edge];
      for (int32_t c = 0; c < channels; ++c) {
        const int32_t t = top[o + c], b = bottom[o + c];
        const auto value = static_cast<unsigned char>(t + ((ay * (b - t) + 128) >> 8));
        for (int32_t i = edge; i < dw; ++i) out[i * channels + c] = value;
      }
    }
  }
}

}  // namespace

// Copies whole elements without interpreting them, so it serves any type of elem_size bytes.
// Source column offsets are tabulated once, already in bytes.
extern "C" void core_resize_nn(const unsigned char* src, int32_t src_step, int32_t sw, int32_t sh,
                               unsigned char* dst, int32_t dst_step, int32_t dw, int32_t dh, int32_t elem_size,
                               MemArena* arena) {
  Table columns(dw, arena);
  if (!columns.data) return;
  for (int32_t i = 0; i < dw; ++i) {
    // Rounds sw * i / dw to the nearest integer, with ties going down: from 4 to 8 columns, i = 3
    // gives 31 / 16 = 1. The products are 64-bit so that large sizes do not overflow.
    int32_t sx = static_cast<int32_t>((dw - 1 + 2 * static_cast<int64_t>(sw) * i) / (2 * static_cast<int64_t>(dw)));
    // Rounding can reach sw itself but no further, so one step back is enough: from 2 to 8
    // columns, i = 7 gives 35 / 16 = 2, which becomes 1.
    if (sx > sw - 1) sx -= 1;
    columns.data[i] = sx * elem_size;
  }
  for (int32_t j = 0; j < dh; ++j) {
    int32_t sy = static_cast<int32_t>((dh - 1 + 2 * static_cast<int64_t>(sh) * j) / (2 * static_cast<int64_t>(dh)));
    if (sy > sh - 1) sy -= 1;
    const unsigned char* in = src + static_cast<ptrdiff_t>(sy) * src_step;
    unsigned char* out = dst + static_cast<ptrdiff_t>(j) * dst_step;
    for (int32_t i = 0; i < dw; ++i) {
      const unsigned char* from = in + columns.data[i];
      unsigned char* to = out + static_cast<ptrdiff_t>(i) * elem_size;
      // Constant sizes let the compiler use plain moves for the common elements; other sizes go
      // through mem_copy.
      switch (elem_size) {
        case 1: *to = *from; break;
        case 2: std::memcpy(to, from, 2); break;
        case 3: std::memcpy(to, from, 3); break;
        case 4: std::memcpy(to, from, 4); break;
        default: mem_copy(to, from, static_cast<size_t>(elem_size));
      }
    }
  }
}

// The argument serves both as the name suffix and as the constant channel count passed to
// Bilinear.
#define CORE_BILINEAR(channels)                                                                              \
  extern "C" void core_resize_bilinear_c##channels(const unsigned char* src, int32_t src_step, int32_t sw,  \
                                                    int32_t sh, unsigned char* dst, int32_t dst_step,       \
                                                    int32_t dw, int32_t dh, MemArena* arena) {              \
    Bilinear(src, src_step, sw, sh, dst, dst_step, dw, dh, channels, arena);                                 \
  }
CORE_BILINEAR(1)
CORE_BILINEAR(2)
CORE_BILINEAR(3)
CORE_BILINEAR(4)
#undef CORE_BILINEAR

extern "C" void core_resize(MemArena* arena, const void* src, void* dst, int32_t interpolation) {
  // Either argument may be an image or a matrix; core_get_matrix yields null for one without
  // pixels, and nothing is done then.
  CoreMat src_header, dst_header;
  const CoreMat* s = core_get_matrix(src, &src_header, nullptr);
  const CoreMat* d = core_get_matrix(dst, &dst_header, nullptr);
  if (!s || !d) return;
  const int32_t type = s->type & 31;
  if (s->rows == d->rows && s->cols == d->cols)
    mem_copy(d->data, s->data, static_cast<size_t>(s->rows) * static_cast<size_t>(s->step));
  if (interpolation == 0) {
    core_resize_nn(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, core_elem_size(type),
                   arena);
    return;
  }
  // Each extra channel adds 8 to the type, so 0, 8, 16 and 24 are 8-bit data with 1 to 4 channels.
  // Other types are not interpolated.
  switch (type) {
    case 0: core_resize_bilinear_c1(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, arena); break;
    case 8: core_resize_bilinear_c2(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, arena); break;
    case 16: core_resize_bilinear_c3(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, arena); break;
    case 24: core_resize_bilinear_c4(s->data, s->step, s->cols, s->rows, d->data, d->step, d->cols, d->rows, arena); break;
    default: break;
  }
}

namespace {

#if defined(FCX_INTEGRAL_ROW16)
bool IntegralLanes() {
  __builtin_cpu_init();  // this may run before the runtime's own start-up code
  return __builtin_cpu_supports("avx512f");
}

// Tested once during start-up. Until then the flag is zero-initialised to false, so an earlier
// call simply takes the scalar loops.
const bool g_integral_lanes = IntegralLanes();
#endif

}  // namespace

// Entry (y + 1, x + 1) holds the sum of all pixels up to row y and column x, formed from the entry
// above plus the running row sum. The outputs need width + 1 by height + 1 entries. Pixels 1 2
// over 3 4 give 0 1 3 and 0 4 10 below the zero row. Sums are unsigned and wrap: squares of 255 do
// so after 66051 pixels, yet four-corner differences stay right while the box itself fits in 32
// bits.
extern "C" int core_integral_8u(const unsigned char* src, int32_t src_step, int32_t* sum, int32_t sum_step,
                                int32_t* sqsum, int32_t sqsum_step, int32_t width, int32_t height) {
  static const struct Squares {
    Squares() {
      for (uint32_t v = 0; v < 256; ++v) value[v] = v * v;
    }
    uint32_t value[256];
  } squares;
  // Steps count bytes, not entries, hence the detour through char.
  auto row = [](int32_t* base, int32_t step, int32_t y) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(base) + static_cast<ptrdiff_t>(y) * step);
  };
  // The zero first row serves as the row above for y = 0.
  std::memset(sum, 0, sizeof(int32_t) * (width + 1));
  if (sqsum) std::memset(sqsum, 0, sizeof(int32_t) * (width + 1));
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* in = src + static_cast<ptrdiff_t>(y) * src_step;
    uint32_t* above = row(sum, sum_step, y);
    uint32_t* out = row(sum, sum_step, y + 1);
    uint32_t s = 0, q = 0;
    out[0] = 0;
    uint32_t* sq_above = sqsum ? row(sqsum, sqsum_step, y) : nullptr;
    uint32_t* sq_out = sqsum ? row(sqsum, sqsum_step, y + 1) : nullptr;
    if (sq_out) sq_out[0] = 0;
    int32_t x = 0;
#if defined(FCX_INTEGRAL_ROW16)
    // The vector routine returns the column to resume from and carries both running sums in s and
    // q, so the loops below finish the row.
    if (g_integral_lanes) x = fcx_integral_row::IntegralRow16(in, above, out, sq_above, sq_out, width, &s, &q);
#endif
    if (!sqsum) {
      for (; x < width; ++x) {
        s += in[x];
        out[x + 1] = above[x + 1] + s;
      }
      // Must skip the loop below, which writes through sq_out, null here.
      continue;
    }
    // Both running sums in one pass: two chains of additions side by side.
    for (; x < width; ++x) {
      const unsigned char v = in[x];
      s += v;
      q += squares.value[v];
      out[x + 1] = above[x + 1] + s;
      sq_out[x + 1] = sq_above[x + 1] + q;
    }
  }
  return 0;
}

extern "C" void core_integral(const void* src, void* sum, void* sqsum) {
  CoreMat src_header, sum_header, sq_header;
  const CoreMat* s = core_get_matrix(src, &src_header, nullptr);
  const CoreMat* t = core_get_matrix(sum, &sum_header, nullptr);
  if (!s || !t) return;
  const CoreMat* q = sqsum ? core_get_matrix(sqsum, &sq_header, nullptr) : nullptr;
  // A requested but unusable square table stops the call before the plain sum is written either.
  if (sqsum && !q) return;
  if (t->rows != s->rows + 1 || t->cols != s->cols + 1) return;
  // Type 3 has 4-byte elements in one channel, matching the int32 casts below.
  if ((t->type & 31) != 3 || (s->type & 31) != 0) return;
  if (q && (q->rows != t->rows || q->cols != t->cols || (q->type & 31) != 3)) return;
  // Single-row views carry step 0; the rows still lie a full row apart.
  const int32_t sum_step = t->step ? t->step : t->cols * 4;
  const int32_t sq_step = q ? (q->step ? q->step : q->cols * 4) : 0;
  // A source step of 0 is fine as it stands: with one row only y = 0 is read.
  core_integral_8u(s->data, s->step, reinterpret_cast<int32_t*>(t->data), sum_step,
                   q ? reinterpret_cast<int32_t*>(q->data) : nullptr, sq_step, s->cols, s->rows);
}
