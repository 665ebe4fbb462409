// Filter states, smoothing, Sobel derivatives and corner eigenvalues.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "facefeatures/CoreFilter.h"
#include "imagecore/FilterEngine.h"

using fcx_core::ExtendRow;
using fcx_core::RunRows;

namespace {

// Smooths images, takes Sobel derivatives and computes a corner measure, all with kernels split
// into a row part and a column part. A create function packs sizes, kernels and row buffers into
// one CoreFilterState, and a row function passes two callbacks to RunRows: one filters a source
// row into a buffer of 4-byte values, the other combines kh buffered rows into an output row.
// core_smooth and core_corner_min_eigen build their states, run them over the whole image and
// release them. A state must match its row function in channels, value type and kernel form.
const float kGauss1[] = {1.0f};
const float kGauss3[] = {0.25f, 0.5f, 0.25f};
const float kGauss5[] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};
const float kGauss7[] = {0.03125f, 0.109375f, 0.21875f, 0.28125f, 0.21875f, 0.109375f, 0.03125f};

char* Align8(char* p) { return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7}); }

// The form sits in bits 16 to 19, above the row code in the lowest byte and the column code in the
// next one.
int32_t Form(int32_t kernel_type) { return (kernel_type >> 16) & 15; }

// Sizes 1, 3, 5 and 7 use the tables, whose weights are exact binary fractions that sum to one.
// Other sizes are computed from a sigma that grows with n: n = 9 gives 3 * 0.3 + 0.8 = 1.7.
void GaussianKernel(int32_t n, float* out) {
  const float* fixed = n == 1 ? kGauss1 : n == 3 ? kGauss3 : n == 5 ? kGauss5 : n == 7 ? kGauss7 : nullptr;
  if (fixed) {
    std::memcpy(out, fixed, sizeof(float) * n);
    return;
  }
  const double sigma = (n / 2 - 1) * 0.3 + 0.8;
  const double c0 = 0.3989422804014327 / sigma;
  const int32_t centre = n / 2;
  for (int32_t i = 0; i < n; ++i) {
    const double j = i - centre;
    out[i] = static_cast<float>(c0 * std::exp(-j * j / (2 * sigma * sigma)));
  }
  float sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += out[i];
  // Whatever the sum lacks or exceeds is split between the two ends, which brings the weights to
  // one and keeps the kernel symmetric.
  out[0] += (1 - sum) / 2;
  out[n - 1] += (1 - sum) / 2;
}

// Symmetric and antisymmetric kernels evaluated around p (the centre).
template <class Acc, class K, class P>
Acc Apply(int32_t code, const K* kernel, int32_t taps, const P* p, ptrdiff_t stride) {
  // stride counts elements, so the same code runs along a row with several channels or down a
  // gathered column. p must have taps / 2 readable neighbours on each side.
  const int32_t c = taps / 2;
  switch (code) {
    // The three fixed kernels are written out and do not read the kernel array.
    case CORE_KERNEL_SMOOTH3: return Acc(p[-stride]) + Acc(p[0]) * 2 + Acc(p[stride]);
    case CORE_KERNEL_SCHARR: return Acc(p[-stride]) * 3 + Acc(p[0]) * 10 + Acc(p[stride]) * 3;
    case CORE_KERNEL_DIFF3: return Acc(p[stride]) - Acc(p[-stride]);
    case CORE_KERNEL_ANTISYMMETRIC: {
      Acc sum = 0;
      // Reads just the right half, since the left half is its negative and the centre is zero. For
      // -1 -2 0 2 1 this adds 2 * (p[1] - p[-1]) and 1 * (p[2] - p[-2]).
      for (int32_t k = 1; k <= c; ++k) sum += Acc(kernel[c + k]) * (Acc(p[k * stride]) - Acc(p[-k * stride]));
      return sum;
    }
    default: {
      // Symmetric kernels share one weight between both sides. The second derivative 1 -2 1 also
      // comes here, as it has no case of its own.
      Acc sum = Acc(kernel[c]) * Acc(p[0]);
      for (int32_t k = 1; k <= c; ++k) sum += Acc(kernel[c + k]) * (Acc(p[-k * stride]) + Acc(p[k * stride]));
      return sum;
    }
  }
}

// The row buffers were sized for max_width, so a wider image would run past them.
bool Accepts(const CoreFilterState* state, CoreSize size) {
  return state && size.width > 0 && size.width <= state->max_width;
}

}  // namespace

// Lays out the state, kh row buffers, two temporary rows, the row pointers and the kernels in a
// single block. On failure state_out is null and the return value is nonzero: -1 for a bad width
// or lack of memory, data_type for other bad arguments or an excessive size.
extern "C" int32_t core_filter_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t channels,
                                            int32_t kw, int32_t kh, int32_t anchor_x, int32_t anchor_y,
                                            const void* values, int32_t kernel_type, CoreFilterState** state_out) {
  *state_out = nullptr;
  if (max_width <= 0) return -1;
  if ((data_type != CORE_FILTER_8U && data_type != CORE_FILTER_32S && data_type != CORE_FILTER_32F) ||
      channels < 1 || channels > 4 || kw <= 0 || kh <= 0 || anchor_x < 0 || anchor_x >= kw || anchor_y < 0 ||
      anchor_y >= kh)
    return data_type;
  const int32_t elem = data_type == CORE_FILTER_8U ? 1 : 4;
  // A buffer row has room for the image width, the kernel's reach and 17 spare elements, rounded
  // up to 4 bytes. With kw = 3, a width of 100 and one float channel that is 120 * 4 = 480 bytes.
  const int64_t step64 = (static_cast<int64_t>(kw + max_width + 17) * elem * channels + 3) & ~int64_t{3};
  const int32_t form = Form(kernel_type);
  const int64_t kernel_bytes = form == 0 ? 2 * kw * kh : form == 1 ? 4 * (kw + kh) : 4 * kw * kh;
  // The three extra eights pay for the three Align8 calls below, each of which may skip up to 7
  // bytes. A new aligned section needs its own eight here.
  const int64_t total = static_cast<int64_t>(sizeof(CoreFilterState)) + 8 + (kh + 2) * step64 + 8 +
                        static_cast<int64_t>(sizeof(char*)) * kh + 8 + kernel_bytes;
  if (total > (1 << 30)) return data_type;
  auto* state = static_cast<CoreFilterState*>(core_alloc(static_cast<size_t>(total), arena));
  if (!state) return -1;
  // Clears the header alone; the buffers behind it start with undefined contents.
  std::memset(state, 0, sizeof *state);
  state->kw = kw;
  state->kh = kh;
  state->anchor_x = anchor_x;
  state->anchor_y = anchor_y;
  state->kernel_type = kernel_type;
  state->divisor = 1.0;
  state->max_width = max_width;
  state->data_type = data_type;
  state->channels = channels;
  state->buffer_step = static_cast<int32_t>(step64);
  char* p = Align8(reinterpret_cast<char*>(state + 1));
  state->buffer = p;
  p += kh * step64;
  state->temp = p;
  p = Align8(p + 2 * step64);
  state->rows = reinterpret_cast<char**>(p);
  for (int32_t i = 0; i < kh; ++i) state->rows[i] = state->buffer + i * step64;
  p = Align8(p + sizeof(char*) * kh);
  if (form == 0) {
    auto* mask = reinterpret_cast<unsigned char*>(p);
    state->kernel0 = mask;
    // The second mask is the complement of the first. Without values the first is fully set and
    // the second is zero.
    state->kernel1 = mask + kw * kh;
    for (int32_t i = 0; i < kw * kh; ++i) {
      const bool set = !values || static_cast<const int32_t*>(values)[i] != 0;
      mask[i] = set ? 0xFF : 0;
      mask[kw * kh + i] = set ? 0 : 0xFF;
    }
  } else if (form == 1) {
    state->kernel0 = p;
    state->kernel1 = p + 4 * kw;
    // The row weights come first and the column weights follow directly, so callers must pass kw +
    // kh values in that order. Box filters pass null, and their row functions read no weights.
    if (values) std::memcpy(p, values, 4 * static_cast<size_t>(kw + kh));
  } else {
    state->kernel0 = p;
    if (values) std::memcpy(p, values, 4 * static_cast<size_t>(kw * kh));
  }
  *state_out = state;
  return 0;
}

extern "C" void core_filter_state_release(CoreFilterState** holder, MemArena* arena) {
  // Rows and kernels lie in the state's own block, so they are not freed separately.
  core_image_release(reinterpret_cast<CoreImage**>(holder), arena);
}

// Writes the integer weights, as floats or int32, and returns the code that lets Apply choose the
// matching formula, or -1 when the order does not fit the size. The caller provides room for taps
// values, or for 3 when taps is -1.
extern "C" int32_t core_sobel_kernel(void* values, int32_t order, int32_t taps, int32_t data_type, int32_t origin) {
  int32_t k[32] = {};
  int32_t code;
  // Here order 1 gives the difference -1 0 1, and other orders give the smoothing weights 3 10 3.
  if (taps == -1) {
    taps = 3;
    if (order == 1) {
      k[0] = -1, k[1] = 0, k[2] = 1, code = CORE_KERNEL_DIFF3;
    } else {
      k[0] = 3, k[1] = 10, k[2] = 3, code = CORE_KERNEL_SCHARR;
    }
  } else if (taps == 3) {
    if (order == 0) {
      k[0] = 1, k[1] = 2, k[2] = 1, code = CORE_KERNEL_SMOOTH3;
    } else if (order == 1) {
      k[0] = -1, k[1] = 0, k[2] = 1, code = CORE_KERNEL_DIFF3;
    } else if (order == 2) {
      k[0] = 1, k[1] = -2, k[2] = 1, code = CORE_KERNEL_SECOND3;
    } else {
      return -1;
    }
  } else {
    if (taps < 1 || taps > 31 || order < 0 || order > taps - 1) return -1;
    // Starts from a single 1, smooths with (1, 1) taps - order - 1 times, then differences order
    // times. Five taps with order 1 go through 1 3 3 1 and end as -1 -2 0 2 1.
    k[0] = 1;
    for (int32_t pass = 0; pass < taps - order - 1; ++pass)
      for (int32_t i = taps - 1; i > 0; --i) k[i] += k[i - 1];
    for (int32_t pass = 0; pass < order; ++pass) {
      // Runs from the end downward so that k[i - 1] still holds its value from before this pass.
      for (int32_t i = taps - 1; i > 0; --i) k[i] = k[i - 1] - k[i];
      k[0] = -k[0];
    }
    code = order % 2 ? CORE_KERNEL_ANTISYMMETRIC : CORE_KERNEL_SYMMETRIC;
  }
  // A nonzero origin turns the sign of odd derivatives, as for rows counted in the opposite
  // direction. Even orders look the same both ways and stay as they are.
  if (origin && order % 2)
    for (int32_t i = 0; i < taps; ++i) k[i] = -k[i];
  for (int32_t i = 0; i < taps; ++i) {
    if (data_type == CORE_FILTER_32F)
      static_cast<float*>(values)[i] = static_cast<float>(k[i]);
    else
      static_cast<int32_t*>(values)[i] = k[i];
  }
  return code;
}

// Pairs a row kernel of order dx with a column kernel of order dy. origin is passed to the column
// kernel alone, so it affects the sign of vertical derivatives.
extern "C" int32_t core_sobel_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t aperture,
                                           int32_t origin, int32_t dx, int32_t dy, CoreFilterState** state_out) {
  *state_out = nullptr;
  // Byte sources need wider intermediate values, so anything but float works in int32.
  const int32_t type = data_type == CORE_FILTER_32F ? CORE_FILTER_32F : CORE_FILTER_32S;
  int32_t row_taps, column_taps;
  if (aperture == -1) {
    // The aperture -1 pair supports exactly one first derivative, along x or along y.
    if (dx + dy != 1 || dx < 0 || dy < 0) return -1;
    row_taps = column_taps = -1;
  } else if (aperture == 1) {
    if (dx > 0 && dy > 0) return -1;
    // Aperture 1 puts three taps along the derivative and a single one across it, so no smoothing
    // takes place.
    row_taps = dy > 0 ? 1 : 3;
    column_taps = dy > 0 ? 3 : 1;
  } else {
    if ((aperture != 3 && aperture != 5 && aperture != 7) || dx < 0 || dy < 0 || dx > 2 || dy > 2) return -1;
    row_taps = column_taps = aperture;
  }
  int32_t values[64];
  const int32_t row_code = core_sobel_kernel(values, dx, row_taps, type, 0);
  const int32_t kw = row_taps == -1 ? 3 : row_taps;
  // The column weights go right behind the row weights, the order core_filter_state_create copies
  // them in. kw must therefore be worked out first, with -1 standing for three taps.
  const int32_t column_code = core_sobel_kernel(values + kw, dy, column_taps, type, origin);
  const int32_t kh = column_taps == -1 ? 3 : column_taps;
  if (row_code < 0 || column_code < 0) return -1;
  const int32_t result = core_filter_state_create(arena, max_width, type, 1, kw, kh, kw / 2, kh / 2, values,
                                                  row_code | (column_code << 8) | CORE_FORM_SEPARABLE, state_out);
  // The state is null if creation failed, and result then carries the reason.
  if (*state_out) (*state_out)->origin = origin;
  return result;
}

// Builds the state for box sums, box averages and Gaussians. The three kinds differ in two things:
// a Gaussian carries weights, and an average carries a divisor other than 1.
extern "C" int32_t core_smooth_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t channels,
                                            int32_t kw, int32_t kh, int32_t kind, CoreFilterState** state_out) {
  *state_out = nullptr;
  if (kind < CORE_BOX_SUM || kind > CORE_GAUSSIAN || kw <= 0 || kh <= 0 || kw > 1024 || kh > 1024) return -1;
  float* kernels = nullptr;
  int32_t code = CORE_KERNEL_NONE;
  if (kind == CORE_GAUSSIAN) {
    kernels = static_cast<float*>(std::malloc(sizeof(float) * (kw + kh)));
    if (!kernels) return -1;
    GaussianKernel(kw, kernels);
    // Equal sizes reuse the row weights instead of computing them twice.
    if (kw == kh)
      std::memcpy(kernels + kw, kernels, sizeof(float) * kw);
    else
      GaussianKernel(kh, kernels + kw);
    code = CORE_KERNEL_SYMMETRIC;
  }
  // Rows are made of 4-byte elements, which suit both the float filters and the int32 sums of
  // core_box_rows_8u.
  const int32_t result = core_filter_state_create(arena, max_width, CORE_FILTER_32F, channels, kw, kh, kw / 2, kh / 2,
                                                  kernels, code | (code << 8) | CORE_FORM_SEPARABLE, state_out);
  // The state holds its own copy of the weights by now. For box filters the pointer is null, which
  // free accepts.
  std::free(kernels);
  if (*state_out && kind == CORE_BOX_AVERAGE) (*state_out)->divisor = static_cast<double>(kw) * kh;
  return result;
}

extern "C" int32_t core_box_state_create(MemArena* arena, int32_t max_width, int32_t data_type, int32_t size,
                                         CoreFilterState** state_out) {
  return core_smooth_state_create(arena, max_width, data_type, 1, size, size, CORE_BOX_SUM, state_out);
}

// The row callback turns each pixel into the sum of the kw pixels under the kernel, and the column
// callback adds kh such rows and divides with rounding. Cost per pixel along the row does not grow
// with kw.
extern "C" void core_box_rows_8u(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                                 CoreSize size, CoreFilterState* state, int32_t mode) {
  if (!Accepts(state, size)) return;
  const int32_t channels = state->channels, kw = state->kw, kh = state->kh, width = size.width;
  const int32_t divisor = static_cast<int32_t>(state->divisor);
  // The rounded quotient as a product and a shift: with m = ceil(2^shift / d)
  // and every dividend n at most `most`, n * m / 2^shift lies within
  // n * d / 2^shift / d <= 1 / d of n / d, short of the next whole number.
  const int64_t most = int64_t{255} * kw * kh + (divisor > 0 ? divisor / 2 : 0);
  // The shift grows with the divisor's bit length to keep m precise. For a 3 x 3 average the
  // divisor is 9, the shift 34 and m = 1908874354; a sum of 1000 becomes 1004 * m >> 34 = 111, the
  // same as 1004 / 9.
  int shift = 31;
  for (int32_t d = divisor; d > 1; d >>= 1) ++shift;
  // Divisors that fail the bound take the plain division below. Where it holds, m is at most 2^31
  // and the dividend below 2^31, so their product fits in 64 bits.
  const bool by_product = divisor > 0 && most < (int64_t{1} << 31) && most * divisor <= (int64_t{1} << shift);
  const uint64_t m = by_product ? ((uint64_t{1} << shift) + static_cast<uint64_t>(divisor) - 1) / divisor : 0;
  RunRows(
      src, src_step, dst, dst_step, size.height, state, mode,
      [&](const unsigned char* row, char* out) {
        const unsigned char* ext = ExtendRow(row, width, state);
        auto* sums = reinterpret_cast<int32_t*>(out);
        // A channel's running sum by pointers: wrapping int32 indices keep
        // the compiler from stepping them itself.
        int32_t* const end = sums + width * channels;
        for (int32_t c = 0; c < channels; ++c) {
          // The first sum is added up in full; after it each step adds the pixel entering on the
          // right and drops the one leaving on the left, kw pixels apart within the same channel.
          int32_t s = 0;
          for (int32_t k = 0; k < kw; ++k) s += ext[k * channels + c];
          sums[c] = s;
          const unsigned char* enter = ext + kw * channels + c;
          const unsigned char* leave = ext + c;
          for (int32_t* to = sums + channels + c; to < end; to += channels, enter += channels, leave += channels) {
            s += *enter - *leave;
            *to = s;
          }
        }
      },
      [&](const char* const* rows, unsigned char* out) {
        const int32_t total = width * channels;
        if (!by_product) {
          for (int32_t i = 0; i < total; ++i) {
            int32_t s = 0;
            for (int32_t r = 0; r < kh; ++r) s += reinterpret_cast<const int32_t*>(rows[r])[i];
            // Adding half the divisor first rounds to nearest.
            out[i] = static_cast<unsigned char>((s + divisor / 2) / divisor);
          }
          return;
        }
        // Row by row into a stretch of column sums.
        constexpr int32_t kStretch = 256;
        for (int32_t i0 = 0; i0 < total; i0 += kStretch) {
          const int32_t n = std::min(kStretch, total - i0);
          uint32_t sums[kStretch];
          const auto* first = reinterpret_cast<const int32_t*>(rows[0]) + i0;
          // The rounding half goes in once, with the first row, so the loop over the other rows
          // starts at 1.
          for (int32_t j = 0; j < n; ++j) sums[j] = static_cast<uint32_t>(first[j] + divisor / 2);
          for (int32_t r = 1; r < kh; ++r) {
            const auto* row = reinterpret_cast<const int32_t*>(rows[r]) + i0;
            for (int32_t j = 0; j < n; ++j) sums[j] += static_cast<uint32_t>(row[j]);
          }
          // m is 64 bits wide, so the product is formed in 64 bits before the shift.
          for (int32_t j = 0; j < n; ++j) out[i0 + j] = static_cast<unsigned char>(sums[j] * m >> shift);
        }
      });
}

// The same sliding sum for floats. Rounding errors travel along the row here, because each sum is
// derived from the one before it.
extern "C" void core_box_rows_32f(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                                  CoreSize size, CoreFilterState* state, int32_t mode) {
  if (!Accepts(state, size)) return;
  const int32_t channels = state->channels, kw = state->kw, kh = state->kh, width = size.width;
  // A divisor of 1 marks a plain box sum, which is stored without the multiplication.
  const bool scale = std::fabs(state->divisor - 1) >= 0.00001f;
  const float factor = static_cast<float>(1 / state->divisor);
  RunRows(
      src, src_step, dst, dst_step, size.height, state, mode,
      [&](const unsigned char* row, char* out) {
        const float* ext = ExtendRow(reinterpret_cast<const float*>(row), width, state);
        auto* sums = reinterpret_cast<float*>(out);
        for (int32_t c = 0; c < channels; ++c) {
          float s = 0;
          for (int32_t k = 0; k < kw; ++k) s += ext[k * channels + c];
          sums[c] = s;
          for (int32_t x = 1; x < width; ++x) {
            s = s + ext[(x + kw - 1) * channels + c] - ext[(x - 1) * channels + c];
            sums[x * channels + c] = s;
          }
        }
      },
      [&](const char* const* rows, unsigned char* out_row) {
        auto* out = reinterpret_cast<float*>(out_row);
        for (int32_t i = 0; i < width * channels; ++i) {
          float s = 0;
          for (int32_t r = 0; r < kh; ++r) s += reinterpret_cast<const float*>(rows[r])[i];
          out[i] = scale ? s * factor : s;
        }
      });
}

extern "C" void core_gauss_rows_32f(const unsigned char* src, int32_t src_step, unsigned char* dst, int32_t dst_step,
                                    CoreSize size, CoreFilterState* state, int32_t mode) {
  if (!Accepts(state, size)) return;
  const int32_t channels = state->channels, kw = state->kw, kh = state->kh, width = size.width;
  const auto* row_kernel = static_cast<const float*>(state->kernel0);
  const auto* column_kernel = static_cast<const float*>(state->kernel1);
  RunRows(
      src, src_step, dst, dst_step, size.height, state, mode,
      [&](const unsigned char* row, char* out) {
        const float* ext = ExtendRow(reinterpret_cast<const float*>(row), width, state);
        auto* values = reinterpret_cast<float*>(out);
        // ext begins kw / 2 pixels before the first centre, so the offset puts p on the pixel
        // being filtered. The stride of channels keeps each channel to itself.
        for (int32_t i = 0; i < width * channels; ++i)
          values[i] = Apply<float>(CORE_KERNEL_SYMMETRIC, row_kernel, kw, ext + i + (kw / 2) * channels, channels);
      },
      [&](const char* const* rows, unsigned char* out_row) {
        auto* out = reinterpret_cast<float*>(out_row);
        const int32_t c = kh / 2;
        for (int32_t i = 0; i < width * channels; ++i) {
          // Rows at equal distance from the centre row share a weight, so they are added first and
          // multiplied once.
          float sum = column_kernel[c] * reinterpret_cast<const float*>(rows[c])[i];
          for (int32_t k = 1; k <= c; ++k)
            sum += column_kernel[c + k] *
                   (reinterpret_cast<const float*>(rows[c - k])[i] + reinterpret_cast<const float*>(rows[c + k])[i]);
          out[i] = sum;
        }
      });
}

// Row and column results stay in int32 and are narrowed at the very end. States with more than one
// channel are refused, and the destination is then left as it was.
extern "C" void core_sobel_rows_8u16s(const unsigned char* src, int32_t src_step, unsigned char* dst,
                                      int32_t dst_step, CoreSize size, CoreFilterState* state, int32_t mode) {
  if (!Accepts(state, size) || state->channels != 1) return;
  const int32_t kw = state->kw, kh = state->kh, width = size.width;
  // Unpacks the two codes that core_sobel_state_create packed into kernel_type.
  const int32_t row_code = state->kernel_type & 255, column_code = (state->kernel_type >> 8) & 255;
  const auto* row_kernel = static_cast<const int32_t*>(state->kernel0);
  const auto* column_kernel = static_cast<const int32_t*>(state->kernel1);
  RunRows(
      src, src_step, dst, dst_step, size.height, state, mode,
      [&](const unsigned char* row, char* out) {
        const unsigned char* ext = ExtendRow(row, width, state);
        auto* values = reinterpret_cast<int32_t*>(out);
        for (int32_t x = 0; x < width; ++x) values[x] = Apply<int32_t>(row_code, row_kernel, kw, ext + x + kw / 2, 1);
      },
      [&](const char* const* rows, unsigned char* out_row) {
        auto* out = reinterpret_cast<int16_t*>(out_row);
        const int32_t c = kh / 2;
        for (int32_t x = 0; x < width; ++x) {
          // The kh values lie in separate buffers, so they are gathered into one array to let
          // Apply step through them with stride 1. Kernels from core_sobel_kernel have at most 31
          // taps, which fits.
          int32_t column[32];
          for (int32_t r = 0; r < kh; ++r) column[r] = reinterpret_cast<const int32_t*>(rows[r])[x];
          // A first derivative with aperture 3 reaches at most 4 * 255 = 1020, well within 16
          // bits.
          out[x] = static_cast<int16_t>(Apply<int32_t>(column_code, column_kernel, kh, column + c, 1));
        }
      });
}

// Has the signature of the row functions and leaves the destination untouched.
extern "C" void core_filter_nop(const unsigned char*, int32_t, unsigned char*, int32_t, CoreSize, CoreFilterState*,
                                int32_t) {}

// Smooths src into dst when both have the same size and type. Unsupported combinations return
// without writing anything and without an error code.
extern "C" void core_smooth(MemArena* arena, const void* src, void* dst, int32_t kind, int32_t size1, int32_t size2) {
  CoreMat src_header, dst_header;
  const CoreMat* s = core_get_matrix(src, &src_header, nullptr);
  const CoreMat* d = core_get_matrix(dst, &dst_header, nullptr);
  if (!s || !d || s->rows != d->rows || s->cols != d->cols || (s->type & 31) != (d->type & 31)) return;
  // The low three bits of the type hold the depth, and the next two hold the channel count minus
  // one.
  const int32_t depth = s->type & 7, channels = ((s->type >> 3) & 3) + 1;
  if (channels == 2) return;
  // Byte images support averages alone, since the byte row function divides and ignores kernel
  // weights. Float images support all three kinds.
  const bool bytes = depth == CORE_DEPTH_8U && kind == CORE_BOX_AVERAGE;
  const bool floats = depth == CORE_DEPTH_32F && kind >= CORE_BOX_SUM && kind <= CORE_GAUSSIAN;
  if (!bytes && !floats) return;
  // A single row has no vertical neighbours, so the kernel height drops to 1 and the smoothing
  // runs along the row.
  const int32_t kh = s->rows == 1 ? 1 : size2;
  CoreFilterState* state = nullptr;
  core_smooth_state_create(arena, s->cols, CORE_FILTER_32F, channels, size1, kh, kind, &state);
  if (!state) return;
  const int32_t src_step = s->rows == 1 ? 0x7FFFFFFF : s->step;
  const int32_t dst_step = d->rows == 1 ? 0x7FFFFFFF : d->step;
  const CoreSize size{s->cols, s->rows};
  if (bytes)
    core_box_rows_8u(s->data, src_step, d->data, dst_step, size, state, CORE_PASS_WHOLE);
  else if (kind == CORE_GAUSSIAN)
    core_gauss_rows_32f(s->data, src_step, d->data, dst_step, size, state, CORE_PASS_WHOLE);
  else
    core_box_rows_32f(s->data, src_step, d->data, dst_step, size, state, CORE_PASS_WHOLE);
  core_filter_state_release(&state, arena);
}

// Writes for each pixel the smaller eigenvalue of the matrix of summed derivative products over a
// block of pixels. It is large where brightness changes in two directions, and near zero on flat
// areas and straight edges.
extern "C" void core_corner_min_eigen(MemArena* arena, const void* src, void* dst, int32_t block, int32_t aperture) {
  CoreMat src_header, dst_header;
  const CoreMat* s = core_get_matrix(src, &src_header, nullptr);
  const CoreMat* d = core_get_matrix(dst, &dst_header, nullptr);
  if (!s || !d || s->rows != d->rows || s->cols != d->cols || (s->type & 31) != 0 || (d->type & 31) != 4) return;
  if (block <= 0) return;
  const int32_t width = s->cols, height = s->rows;
  const size_t pixels = static_cast<size_t>(width) * height;
  // Derivatives (16-bit) and the three product planes (float), whole image.
  void* work = core_alloc(pixels * (2 * sizeof(int16_t) + 3 * sizeof(float)), arena);
  CoreFilterState *sobel_x = nullptr, *sobel_y = nullptr, *box = nullptr;
  core_sobel_state_create(arena, width, CORE_FILTER_32S, aperture, 0, 1, 0, &sobel_x);
  core_sobel_state_create(arena, width, CORE_FILTER_32S, aperture, 0, 0, 1, &sobel_y);
  core_box_state_create(arena, width, CORE_FILTER_32F, block, &box);
  // All of the buffers and states must exist before any work starts. The releases after this block
  // run in either case.
  if (work && sobel_x && sobel_y && box) {
    auto* dx = static_cast<int16_t*>(work);
    int16_t* dy = dx + pixels;
    // The two 16-bit planes take 4 bytes a pixel together, so the float planes behind them start
    // on a multiple of 4.
    auto* products = reinterpret_cast<float*>(dy + pixels);
    float* a = products;
    float* c = products + pixels;
    float* b = products + 2 * pixels;
    const int32_t src_step = height == 1 ? width : s->step;
    const CoreSize size{width, height};
    core_sobel_rows_8u16s(s->data, src_step, reinterpret_cast<unsigned char*>(dx), width * 2, size, sobel_x,
                          CORE_PASS_WHOLE);
    core_sobel_rows_8u16s(s->data, src_step, reinterpret_cast<unsigned char*>(dy), width * 2, size, sobel_y,
                          CORE_PASS_WHOLE);
    for (size_t i = 0; i < pixels; ++i) {
      const float x = dx[i], y = dy[i];
      a[i] = x * x;
      // The middle plane holds the cross product x * y, and the outer two hold the squares.
      c[i] = x * y;
      b[i] = y * y;
    }
    // Each plane is replaced by its own block sums, so the products of single pixels are gone
    // afterwards.
    for (float* plane : {a, c, b})
      core_box_rows_32f(reinterpret_cast<unsigned char*>(plane), width * 4, reinterpret_cast<unsigned char*>(plane),
                        width * 4, size, box, CORE_PASS_WHOLE);
    // The smoothing weights of the Sobel kernels grow with the aperture, and this factor offsets
    // that: 4 for aperture 3, and also 4 for aperture -1. With a block of 3 the scale is 1 / (255
    // * 16 * 9) = 1 / 36720.
    const float m = static_cast<float>(1 << (aperture > 0 ? aperture - 1 : 2));
    const float scale = 1.0f / (255.0f * m * m * static_cast<float>(block) * static_cast<float>(block));
    for (int32_t y = 0; y < height; ++y) {
      auto* out = reinterpret_cast<float*>(d->data + static_cast<ptrdiff_t>(y) * (height == 1 ? 0 : d->step));
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = static_cast<size_t>(y) * width + x;
        const float half_a = a[i] * 0.5f, half_b = b[i] * 0.5f;
        const float diff = half_a - half_b;
        // Closed form for a symmetric 2 x 2 matrix: half the trace minus the root of c squared
        // plus half the difference squared. With a = 10, b = 4, c = 4 it gives 7 - sqrt(16 + 9) =
        // 2, before scaling.
        out[x] = scale * ((half_a + half_b) - std::sqrt(c[i] * c[i] + diff * diff));
      }
    }
  }
  core_filter_state_release(&box, arena);
  core_filter_state_release(&sobel_y, arena);
  core_filter_state_release(&sobel_x, arena);
  core_free(&work, arena);
}
