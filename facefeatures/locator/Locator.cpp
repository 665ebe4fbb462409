// The coarse locator: the grey working image of the face box, the eye pair
// (with its geometric fallback), nose and mouth, eye corners, brows and
// lips; then, for the modes that return them, the contour points and the
// chin on a colour crop (proportions of the eyes and the mouth before that).
// GetFacialFeatures is its mode 8 on packed 4:2:2 pictures.
#include "locator/Locator.h"

#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "arena/ArenaProbe.h"
#include "facefeatures/EyePair.h"
#include "locator/EyeCorners.h"
#include "locator/LowerFace.h"
#include "locator/NoseMouth.h"
#include "search/FcxSearch.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

int32_t BitsPerPixel(int32_t type) {
  switch (type) {
    case 1:
    case 5:
      return 24;
    case 2:
    case 3:
    case 4:
    case 6:
      return 16;
    case 10:
    case 11:
      return 8;
    default:
      return 0;
  }
}

// Rows lie stride bytes apart; without a stride (or one shorter than a row),
// the row's bytes rounded up to a multiple of 4.
int32_t RowBytes(const LocatorImage* image) {
  const int32_t packed = ((image->width * BitsPerPixel(image->pixel_type) / 8) + 3) & ~3;
  return image->stride >= image->width * BitsPerPixel(image->pixel_type) / 8 && image->stride > 0 ? image->stride
                                                                                                   : packed;
}

// The grey value of pixel x of a row: weights out of 1024, rounded.
template <int32_t kType>
inline unsigned char GreyOf(const unsigned char* row, int32_t x) {
  int32_t v = 0;
  if constexpr (kType == 1) {
    v = (74 * row[3 * x] + 732 * row[3 * x + 1] + 218 * row[3 * x + 2] + 512) >> 10;
  } else if constexpr (kType == 5) {
    v = (218 * row[3 * x] + 732 * row[3 * x + 1] + 74 * row[3 * x + 2] + 512) >> 10;
  } else if constexpr (kType == 2 || kType == 6) {
    const int32_t word = row[2 * x] | row[2 * x + 1] << 8;
    const int32_t low = word & 31, green = (word >> 5) & 63, high = word >> 11;
    v = kType == 2 ? (592 * high + 732 * (green * 4) + 1744 * low + 512) >> 10
                   : (1744 * high + 732 * (green * 4) + 592 * low + 512) >> 10;
  } else if constexpr (kType == 3) {
    v = row[4 * (x / 2) + ((x & 1) ? 0 : 2)];
  } else if constexpr (kType == 4) {
    v = row[2 * x];
  } else {
    v = row[x];
  }
  return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// Fills the working image: working pixel (j, i) samples the source at the
// rotated position of ((512 + j step) >> 10, (512 + i step) >> 10). The
// request's and the picture's fields are read once: the grey bytes written
// could alias them, which would reload them at every pixel.
template <int32_t kType>
void SampleGrey(const LocatorImage* image, int32_t row_bytes, const LocatorRequest* request, int32_t step,
                unsigned char* grey, int32_t W, int32_t H) {
  const unsigned char* const data = image->data;
  const int32_t width = image->width, height = image->height;
  const int32_t left = request->left, top = request->top, right = request->right, bottom = request->bottom;
  const int32_t rotation = request->rotation;
  for (int32_t i = 0; i < H; ++i) {
    const int32_t v = (512 + i * step) >> 10;
    unsigned char* out = grey + static_cast<ptrdiff_t>(i) * W;
    if (rotation == 1) {
      const int32_t sy = Clamp(top + v, 0, height - 1);
      const unsigned char* row = data + static_cast<ptrdiff_t>(sy) * row_bytes;
      int32_t j = 0;
      // At one to one, column j is left + j up to the picture's right edge:
      // a loop the compiler can widen.
      if (step == 1024 && left >= 0) {
        const int32_t inside = std::min(W, width - left);
        if constexpr (kType == 4) {
          // Luma in every second byte: sixteen at a time, the low bytes of
          // 16-bit words packed.
          const unsigned char* luma = row + 2 * static_cast<ptrdiff_t>(left);
#if defined(__SSE2__)
          const __m128i low_bytes = _mm_set1_epi16(0xFF);
          for (; j + 16 <= inside; j += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * j + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j),
                             _mm_packus_epi16(_mm_and_si128(a, low_bytes), _mm_and_si128(b, low_bytes)));
          }
#endif
          for (; j < inside; ++j) out[j] = luma[2 * j];
        } else {
          for (; j < inside; ++j) out[j] = GreyOf<kType>(row, left + j);
        }
      }
      for (; j < W; ++j) out[j] = GreyOf<kType>(row, Clamp(left + ((512 + j * step) >> 10), 0, width - 1));
      continue;
    }
    for (int32_t j = 0; j < W; ++j) {
      const int32_t u = (512 + j * step) >> 10;
      int32_t sx = 0, sy = 0;
      if (rotation == 2) {
        sx = left + v, sy = bottom - u;
      } else {
        sx = right - v, sy = top + u;
      }
      const unsigned char* row = data + static_cast<ptrdiff_t>(Clamp(sy, 0, height - 1)) * row_bytes;
      out[j] = GreyOf<kType>(row, Clamp(sx, 0, width - 1));
    }
  }
}

// Eye centres of the working image; the fallback pair when the detector
// finds nothing. A failing create, detect or release is passed on.
int32_t EyeCentres(MemArena* arena, unsigned char* grey, int32_t W, int32_t H, fcx_point* left, fcx_point* right) {
  int32_t box1[4] = {W / 4, H / 4, W / 6, H / 12}, box2[4] = {7 * W / 12, H / 4, W / 6, H / 12};
  EyePairDetector* detector = nullptr;
  int32_t status = eyepair_create(arena, &detector);
  if (status != EYE_OK) return status;
  EyeImage image{};
  image.format = EYE_FORMAT_GREY;
  image.width = W;
  image.height = H;
  image.planes[0] = grey;
  image.pitches[0] = W;
  int32_t face[4] = {0, 0, W - 1, W - 1}, orientation = 1;
  EyeFaceList faces{face, &orientation, 1};
  EyePairResult* result = nullptr;
  status = eyepair_detect(arena, detector, &image, &faces, &result, nullptr, nullptr);
  if (status == EYE_OK && result && result->count > 0 && result->found[0] && result->pairs[0].status == 2) {
    const EyePairRecord& r = result->pairs[0];
    const int32_t a[4] = {r.x1, r.y1, r.w1, r.h1}, b[4] = {r.x2, r.y2, r.w2, r.h2};
    memcpy(box1, a, sizeof box1);
    memcpy(box2, b, sizeof box2);
  }
  const int32_t released = eyepair_release(arena, detector);
  if (status == EYE_OK) status = released;
  const fcx_point c1{box1[0] + (box1[2] >> 1), box1[1] + (box1[3] >> 1)};
  const fcx_point c2{box2[0] + (box2[2] >> 1), box2[1] + (box2[3] >> 1)};
  *left = box2[0] < box1[0] ? c2 : c1;
  *right = box2[0] < box1[0] ? c1 : c2;
  return status;
}

// Points 0-18 on the working image; 0, or the failing step's status.
int32_t PlacePoints(MemArena* arena, unsigned char* grey, int32_t W, int32_t H, const LocatorImage* source,
                    fcx_point p[19], LocatorProgress progress, void* user, int32_t final_percent) {
  int32_t status = EyeCentres(arena, grey, W, H, &p[0], &p[7]);
  if (status != 0) return status;
  const fcx_point c0 = p[0], c7 = p[7];
  const NoseMouthCascades cascades = nose_mouth_cascades();
  status = locate_nose_and_mouth(arena, &cascades, grey, W, H, source->width, source->height, p, H - W, progress,
                                 user, final_percent);
  if (status != 0) return status;

  // Brows and lips from the eye-to-mouth height, measured on the centres.
  const int32_t D = 3 * (p[8].y + p[10].y - c0.y - c7.y) / 20;
  p[3] = c0;
  p[4] = c7;
  refine_eye_corners(arena, p, grey, W, H);
  const int32_t dx = c7.x - c0.x;
  p[1] = {p[0].x - p[0].y / 10, p[3].y - 10 * D / 9};
  p[2] = {p[3].x + p[0].y / 10, p[3].y - 9 * D / 10};
  p[6] = {p[7].x + p[7].y / 10, p[4].y - 10 * D / 9};
  p[5] = {p[4].x - p[4].y / 10, p[4].y - 9 * D / 10};
  const fcx_point mouth{(p[8].x + p[10].x) / 2, (p[8].y + p[10].y) / 2};
  p[9] = {mouth.x, mouth.y - D / 3};
  p[11] = {mouth.x, mouth.y + 2 * (D / 3)};
  // Contour and chin by face proportions from the eye centres and the mouth.
  const float eye_x = 0.5f * static_cast<float>(c0.x + c7.x), eye_y = 0.5f * static_cast<float>(c0.y + c7.y);
  const float down = static_cast<float>(mouth.y) - eye_y, span = static_cast<float>(dx > 4 ? dx : 4);
  auto at = [](float fx, float fy) { return fcx_point{static_cast<int32_t>(fx), static_cast<int32_t>(fy)}; };
  p[12] = at(static_cast<float>(c0.x) - 0.5f * span, eye_y + 0.9f * down);
  p[13] = at(static_cast<float>(c7.x) + 0.5f * span, eye_y + 0.9f * down);
  p[14] = at(0.5f * static_cast<float>(mouth.x) + 0.5f * eye_x, static_cast<float>(mouth.y) + 0.75f * down);
  for (int32_t i = 0; i < 19; ++i) {
    p[i].x = Clamp(p[i].x, 0, W - 1);
    p[i].y = Clamp(p[i].y, 0, H - 1);
  }
  return 0;
}

// Contour points and chin on a colour crop around the box, resampled to at
// most 40,000 pixels. The points are mapped into the crop and back; when
// the crop cannot be had they keep the first pass's values and 4 is given.
int32_t SecondPass(MemArena* arena, const LocatorImage* image, const LocatorRequest* request, fcx_point p[19],
                   LocatorProgress progress, void* user, int32_t start_percent) {
  const int32_t left = (request->left - 50 > 0 ? request->left - 50 : 0) & ~1;
  const int32_t right = (request->right + 50 < image->width - 1 ? request->right + 50 : image->width - 1) & ~1;
  const int32_t top = request->top & ~1;
  const int32_t bottom = (request->bottom + 100 < image->height - 1 ? request->bottom + 100 : image->height - 1) & ~1;
  const int32_t cw = right - left, ch = bottom - top;
  int32_t fx = cw << 16, fy = ch << 16;
  while (static_cast<int64_t>(fx >> 16) * (fy >> 16) > 40000) fx = (fx / 5) * 4, fy = (fy / 5) * 4;
  while (static_cast<int64_t>(fx >> 16) * (fy >> 16) < 400) fx = (fx >> 2) * 5, fy = (fy >> 2) * 5;
  const int32_t W = (fx >> 16) & ~1, H = (fy >> 16) & ~1;
  if (W <= 0 || H <= 0) return LOCATOR_OK;
  const int32_t k2 = static_cast<int32_t>((static_cast<int64_t>(cw) << 16) / W);
  const int32_t type = image->pixel_type;
  const int32_t stride = (type == 1 || type == 5) ? (3 * W + 3) & ~3 : (2 * W + 3) & ~3;
  auto* crop = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(stride) * H));
  if (!crop) return LOCATOR_NO_MEMORY;
  resize_crop(image->data, RowBytes(image), crop, W, stride, H, left, top, right, bottom, type, k2);
  for (int32_t i = 0; i < 19; ++i) {
    p[i].x = static_cast<int32_t>((static_cast<int64_t>(p[i].x - left) << 16) / k2);
    p[i].y = static_cast<int32_t>((static_cast<int64_t>(p[i].y - top) << 16) / k2);
  }
  const int32_t status = refine_lower_face(arena, crop, W, H, type, p, progress, user, start_percent);
  for (int32_t i = 0; i < 19; ++i) {
    p[i].x = Clamp(static_cast<int32_t>((static_cast<int64_t>(p[i].x) * k2) >> 16) + left, 0, image->width - 1);
    p[i].y = Clamp(static_cast<int32_t>((static_cast<int64_t>(p[i].y) * k2) >> 16) + top, 0, image->height - 1);
  }
  arena_free(arena, crop);
  return status;
}

// The points each mode writes, in order; -1 ends a row.
constexpr int8_t kModePoints[9][17] = {
    {-1},
    {0, 7, 8, 10, -1},
    {0, 7, 8, 10, 15, -1},
    {0, 7, 8, 10, 12, 13, 14, -1},
    {0, 7, 8, 10, 12, 13, 14, 15, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, -1},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, -1}};

}  // namespace

extern "C" unsigned char* locator_working_image(MemArena* arena, const LocatorImage* image,
                                                const LocatorRequest* request, int32_t* W_out, int32_t* H_out,
                                                double* scale, int32_t* step_out) {
  const int32_t bw = request->right - request->left, bh = request->bottom - request->top;
  int32_t W = 0, H = 0;
  switch (request->rotation) {
    case 1:
      W = bw;
      H = bh * 12 / 10 < image->height - request->top ? bh * 12 / 10 : image->height - request->top;
      break;
    case 2:
      W = bh;
      H = bw * 12 / 10 < image->width - request->left ? bw * 12 / 10 : image->width - request->left;
      break;
    case 3:
      W = (image->height < request->bottom ? image->height : request->bottom) - request->top;
      H = bw * 12 / 10 < request->right ? bw * 12 / 10 : request->right;
      break;
    default:
      return nullptr;
  }
  // The single-precision constant in double arithmetic: 400 sides give a
  // factor just below 1 and a step of 1023 (a float product would round to 1).
  double s = 1.0;
  int32_t step = 1024;
  if (static_cast<int64_t>(W) * H >= 160000) {
    s = static_cast<double>(W > H ? W : H) * static_cast<double>(0.0025f);
    W = static_cast<int32_t>(W / s);
    H = static_cast<int32_t>(H / s);
    step = static_cast<int32_t>(s * 1024.0);
  }
  if (W <= 0 || H <= 0) return nullptr;
  auto* grey = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(W) * H));
  if (!grey) return nullptr;
  const int32_t row_bytes = RowBytes(image);
  switch (image->pixel_type) {
    case 1: SampleGrey<1>(image, row_bytes, request, step, grey, W, H); break;
    case 2: SampleGrey<2>(image, row_bytes, request, step, grey, W, H); break;
    case 3: SampleGrey<3>(image, row_bytes, request, step, grey, W, H); break;
    case 4: SampleGrey<4>(image, row_bytes, request, step, grey, W, H); break;
    case 5: SampleGrey<5>(image, row_bytes, request, step, grey, W, H); break;
    case 6: SampleGrey<6>(image, row_bytes, request, step, grey, W, H); break;
    default: SampleGrey<10>(image, row_bytes, request, step, grey, W, H); break;
  }
  *W_out = W;
  *H_out = H;
  *scale = s;
  *step_out = step;
  return grey;
}

extern "C" int32_t locate_features(MemArena* arena, const LocatorImage* image, const LocatorRequest* request,
                                   LocatorProgress progress, void* user) {
  if (!image || !request || !request->points || !image->data || image->width <= 0 || image->height <= 0 ||
      BitsPerPixel(image->pixel_type) == 0 || request->mode < 1 || request->mode > 8)
    return LOCATOR_BAD_ARGUMENT;
  const int32_t left = request->left, right = request->right, top = request->top, bottom = request->bottom;
  if (left < 0 || left >= image->width || right < 0 || right >= image->width || top < 0 || top >= image->height ||
      bottom < 0 || bottom >= image->height || right - left < 20 || bottom - top < 20)
    return LOCATOR_BAD_ARGUMENT;
  const int32_t mode = request->mode;
  const bool second_pass = mode == 3 || mode == 4 || mode == 7 || mode == 8;
  const int32_t final_percent = second_pass ? 85 : 100;

  int32_t W = 0, H = 0, step = 1024;
  double s = 1.0;
  unsigned char* grey = locator_working_image(arena, image, request, &W, &H, &s, &step);
  if (!grey) return LOCATOR_NO_MEMORY;
  if (progress && progress(final_percent / 2, 0, user)) {
    arena_free(arena, grey);
    return LOCATOR_CANCELLED;
  }
  fcx_point p[19] = {};
  const int32_t status = PlacePoints(arena, grey, W, H, image, p, progress, user, final_percent);
  arena_free(arena, grey);
  if (status != 0) return status;

  // Back to the source picture, inside it.
  const int32_t k = static_cast<int32_t>(s * 1024.0);
  for (fcx_point& q : p) {
    if (request->rotation == 2) {
      q = {q.y, W - q.x};
    } else if (request->rotation == 3) {
      q = {W - q.y, q.x};
    }
    q.x = Clamp(((q.x * k + 512) >> 10) + left, 0, image->width - 1);
    q.y = Clamp(((q.y * k + 512) >> 10) + top, 0, image->height - 1);
  }
  if (progress && progress(final_percent, 0, user)) return LOCATOR_CANCELLED;
  int32_t result = LOCATOR_OK;
  // Grey pictures have no colour crop: their contour and chin stay the
  // first pass's proportions.
  if (second_pass && image->pixel_type <= 6) {
    result = SecondPass(arena, image, request, p, progress, user, final_percent);
  } else if (second_pass && progress && progress(100, 0, user)) {
    return LOCATOR_CANCELLED;
  }
  fcx_point* out = request->points;
  for (const int8_t* index = kModePoints[mode]; *index >= 0; ++index) *out++ = p[*index];
  return result;
}

// The least free block the locator takes an arena of its own in (it needs
// far more: a smaller one would only fail first).
constexpr size_t kOwnArenaAtLeast = size_t{1} << 20;

extern "C" void fcx_locate16(MemArena* arena, const fcx_image* image, int32_t x, int32_t y, int32_t w, int32_t h,
                             fcx_point* out) {
  if (!out) return;
  memset(out, 0, 16 * sizeof(fcx_point));
  if (!image || !image->data) return;
  // Rows by the caller's stride: a width that is no multiple of 4 must not
  // send the reads past the picture. A grey picture is read as grey (its rows
  // are its width apart): as 4:2:2 it would be read to twice its size.
  const bool grey = image->format == FCX_FORMAT_GREY;
  const LocatorImage picture{image->width, image->height, grey ? 10 : 4,
                             grey ? image->width : image->stride > 0 ? image->stride : 2 * image->width, image->data};
  auto* points = static_cast<fcx_point*>(arena_alloc(arena, 16 * sizeof(fcx_point)));
  if (!points) return;
  const LocatorRequest request{x, y, x + w, y + h, 1, points, 8};
  // The locator's hundred-odd short-lived blocks come from an arena of its
  // own, formatted in the caller's largest free block: each of them then
  // walks the few blocks the locator holds, not every block of the
  // caller's models as well. Should that block not be enough, the
  // caller's arena as it stands.
  int32_t status = LOCATOR_NO_MEMORY;
  const size_t room = arena_largest_free(arena);
  if (room >= kOwnArenaAtLeast) {
    void* block = arena_block_alloc(arena, room);
    if (MemArena* own = block ? arena_init(block, room) : nullptr)
      status = locate_features(own, &picture, &request, nullptr, nullptr);
    arena_free(arena, block);
  }
  if (status == LOCATOR_NO_MEMORY) status = locate_features(arena, &picture, &request, nullptr, nullptr);
  if (status == LOCATOR_OK) memcpy(out, points, 16 * sizeof(fcx_point));
  arena_free(arena, points);
}
