// Image records, matrix views and whole-image helpers.
#include "facefeatures/ImageCore.h"

#include <cmath>

namespace {

// Keeps the upper half of a matrix's type word, so the type code and flags stored below it do not
// disturb the signature test.
constexpr uint32_t kSignMask = 0xFFFF0000u;

// Turns the row length in bits into bytes, padded to a whole number of 4-byte words. The top bit
// of depth is a sign flag and is masked off first. Five pixels of 8 bits and 3 channels give 120
// bits, hence 4 words and a step of 16.
int32_t RowStep(int32_t width, uint32_t depth, int32_t channels) {
  const uint32_t bits = static_cast<uint32_t>(width) * (depth & 0x7FFFFFFFu) * static_cast<uint32_t>(channels);
  return static_cast<int32_t>((bits + 31) / 32 * 4);
}

// Reads the first int32 of the record, so the type word has to stay the first member. The caller
// checks for null.
bool IsMatrix(const void* array) {
  return (static_cast<uint32_t>(*static_cast<const int32_t*>(array)) & kSignMask) == FCX_MATRIX_SIGNATURE;
}

bool IsImage(const void* array) { return *static_cast<const int32_t*>(array) == FCX_CORE_IMAGE_TAG; }

int32_t DepthToType(uint32_t depth) {
  static const int8_t table[32] = {-1, -1, 0, 1, -1, 2, -1, -1, 4,  3,  -1, -1, -1, -1, -1, -1,
                                   5,  6,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  // Depth 8 gives index 2, and depth 8 with the sign flag set gives 3. The index can reach 64,
  // hence the bound check before the lookup.
  const uint32_t index = ((depth & 255) >> 2) + (static_cast<int32_t>(depth) < 0 ? 1 : 0);
  return index < 32 ? table[index] : -1;
}

}  // namespace

// The low three bits select the depth and the next two hold the channel count minus one: type 19
// is depth 3 with 3 channels, 4 * 3 = 12 bytes.
extern "C" int32_t core_elem_size(int32_t type) {
  static const int32_t depth_size[8] = {1, 1, 2, 4, 4, 8, 8, 0};
  return depth_size[type & 7] * (((type >> 3) & 3) + 1);
}

// Allocates the record only. The pixels stay the caller's and must be laid out with the padded
// step that RowStep computes.
extern "C" CoreImage* core_image_header(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                                        void* data, CorePool* pool) {
  auto* image = static_cast<CoreImage*>(core_pool_alloc(sizeof(CoreImage), pool));
  if (!image) return nullptr;
  image->tag = FCX_CORE_IMAGE_TAG;
  image->width = width;
  image->height = height;
  image->depth = depth;
  image->channels = channels;
  image->step = RowStep(width, depth, channels);
  image->data = static_cast<unsigned char*>(data);
  return image;
}

extern "C" CoreImage* core_image_create(int32_t width, int32_t height, uint32_t depth, int32_t channels,
                                        CorePool* pool) {
  // Worked out in 64 bits because the pool takes an int32 size; anything larger is refused before
  // the cast.
  const int64_t bytes = static_cast<int64_t>(height) * RowStep(width, depth, channels) + sizeof(CoreImage);
  if (bytes > 0x7FFFFFFF) return nullptr;
  auto* image = static_cast<CoreImage*>(core_pool_alloc(static_cast<int32_t>(bytes), pool));
  if (!image) return nullptr;
  image->tag = FCX_CORE_IMAGE_TAG;
  image->width = width;
  image->height = height;
  image->depth = depth;
  image->channels = channels;
  image->step = RowStep(width, depth, channels);
  // The pixels follow the record in the same block, so both live and die together.
  image->data = reinterpret_cast<unsigned char*>(image) + sizeof(CoreImage);
  return image;
}

// Only the held pointer is passed on, so pixels supplied to core_image_header are not released
// here.
extern "C" void core_image_release(CoreImage** holder, MemArena* arena) {
  if (holder) core_free(reinterpret_cast<void**>(holder), arena);
}

extern "C" CoreSize core_get_size(const void* array) {
  if (array && IsMatrix(array)) {
    const auto* m = static_cast<const CoreMat*>(array);
    return {m->cols, m->rows};
  }
  if (array && IsImage(array)) {
    const auto* image = static_cast<const CoreImage*>(array);
    return {image->width, image->height};
  }
  return {0, 0};
}

extern "C" CoreMat* core_matrix_init(CoreMat* matrix, int32_t rows, int32_t cols, int32_t type, void* data,
                                     int32_t step) {
  // Depth code 7 has element size zero, so no row length could be derived from it.
  if (!matrix || (type & 7) == 7 || rows <= 0 || cols <= 0) return nullptr;
  type &= 31;
  matrix->rows = rows;
  matrix->cols = cols;
  matrix->refcount = nullptr;
  matrix->data = static_cast<unsigned char*>(data);
  matrix->type = static_cast<int32_t>(FCX_MATRIX_SIGNATURE | static_cast<uint32_t>(type));
  const int64_t full = static_cast<int64_t>(cols) * core_elem_size(type);
  if (full > 0x7FFFFFFF) return nullptr;
  // A single row has a minimal step of 0, which also makes it count as continuous below.
  const int32_t minimal = rows <= 1 ? 0 : static_cast<int32_t>(full);
  // Both values ask for tightly packed rows.
  if (step == 0 || step == 0x7FFFFFFF) {
    step = minimal;
  } else if (step < minimal) {
    return nullptr;
  } else if (rows <= 1) {
    step = 0;
  }
  matrix->step = step;
  // With 5 columns of type 16 a row takes 15 bytes: step 15 sets the flag, step 16 leaves it
  // clear.
  matrix->type = static_cast<int32_t>(FCX_MATRIX_SIGNATURE | static_cast<uint32_t>(type) |
                                      (step == minimal ? CORE_CONTINUOUS : 0));
  return matrix;
}

// A matrix is returned itself and header stays unused; an image is described in header, which must
// outlive the result. Both share the original pixels. A one-row image comes back with step 0, so
// callers that need a row length must derive it.
extern "C" CoreMat* core_get_matrix(const void* array, CoreMat* header, int32_t* coi_out) {
  if (!array || !header) return nullptr;
  if (coi_out) *coi_out = 0;
  if (IsMatrix(array)) {
    auto* m = const_cast<CoreMat*>(static_cast<const CoreMat*>(array));
    return m->data ? m : nullptr;
  }
  if (!IsImage(array)) return nullptr;
  const auto* image = static_cast<const CoreImage*>(array);
  const int32_t type = DepthToType(image->depth);
  if (!image->data || type < 0) return nullptr;
  return core_matrix_init(header, image->height, image->width, type + 8 * (image->channels - 1), image->data,
                          image->step);
}

extern "C" CoreImage* core_crop(const CoreImage* src, CoreBox box, CorePool* pool) {
  // Box edges are inclusive: left 2 and right 5 give 4 columns. The box is not clipped here, so it
  // must lie inside src.
  const int32_t width = box.right - box.left + 1;
  const int32_t height = box.bottom - box.top + 1;
  CoreImage* out = core_image_create(width, height, src->depth, src->channels, pool);
  if (!out) return nullptr;
  // Bytes per pixel. The mask drops the sign flag, which the shift has moved down to bit 28.
  const uint32_t pixel = static_cast<uint32_t>(src->channels) * ((src->depth >> 3) & 0x0FFFFFFFu);
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* from = src->data + static_cast<ptrdiff_t>(box.top + y) * src->step + box.left * pixel;
    mem_copy(out->data + static_cast<ptrdiff_t>(y) * out->step, from, static_cast<size_t>(width) * pixel);
  }
  return out;
}

// For thresh in 0..255 the shifted difference is -1 when the pixel is above thresh and 0
// otherwise, so the mask yields maxval or 0. With thresh 100, 101 gives maxval and 100 gives 0.
// Handles one byte per pixel.
extern "C" void core_threshold(const CoreImage* src, CoreImage* dst, int32_t thresh, int32_t maxval) {
  for (int32_t y = 0; y < src->height; ++y) {
    const unsigned char* in = src->data + static_cast<ptrdiff_t>(y) * src->step;
    unsigned char* out = dst->data + static_cast<ptrdiff_t>(y) * dst->step;
    for (int32_t x = 0; x < src->width; ++x)
      out[x] = static_cast<unsigned char>(maxval & ((thresh - static_cast<int32_t>(in[x])) >> 8));
  }
}

extern "C" uint32_t core_isqrt64(uint32_t low, uint32_t high) {
  // Below 2^60 the bit-pair walk is the exact floor root, which a double root
  // corrected by one step either way gives in a fraction of the time (the
  // cascade scans take one a window).
  if (high < 0x10000000u) {
    const uint64_t value = static_cast<uint64_t>(high) << 32 | low;
    uint64_t r = static_cast<uint64_t>(std::sqrt(static_cast<double>(value)));
    while (r * r > value) --r;
    while ((r + 1) * (r + 1) <= value) ++r;
    return static_cast<uint32_t>(r);
  }
  uint32_t remainder = 0, root = 0, twice_root = 0;
  for (int i = 0; i < 32; ++i) {
    // Bit pairs are taken from the top: the high word first, then the low one.
    const uint32_t word = i < 16 ? high : low;
    const int shift = 30 - 2 * (i % 16);
    remainder = remainder * 4 + ((word >> shift) & 3);
    root *= 2;
    twice_root *= 2;
    // The next root bit is 1 when the remainder is at least 2 * root + 1. For the pairs 10, 01
    // (nine) the root goes 1, then 3, with remainder 0.
    if (twice_root < remainder) {
      remainder = remainder - twice_root - 1;
      root += 1;
      twice_root += 2;
    }
  }
  return root;
}
