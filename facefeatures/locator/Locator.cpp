// The coarse locator behind GetFacialFeatures: the grey working image of the
// face box, the eye pair (with its geometric fallback), and the other
// feature points placed from the eyes by face proportions.
#include <string.h>

#include "facefeatures/EyePair.h"
#include "locator/EyeCorners.h"
#include "locator/NoseMouth.h"
#include "search/FcxSearch.h"

namespace {

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Eye centres of the working image; the fallback pair when nothing is found.
void EyeCentres(MemArena* arena, CoreImage* unused, unsigned char* grey, int32_t W, int32_t H, fcx_point* left,
                fcx_point* right) {
  (void)unused;
  int32_t box1[4] = {W / 4, H / 4, W / 6, H / 12}, box2[4] = {7 * W / 12, H / 4, W / 6, H / 12};
  EyePairDetector* detector = nullptr;
  if (eyepair_create(arena, &detector) == EYE_OK && detector) {
    EyeImage image{};
    image.format = EYE_FORMAT_GREY;
    image.width = W;
    image.height = H;
    image.planes[0] = grey;
    image.pitches[0] = W;
    int32_t face[4] = {0, 0, W - 1, W - 1}, orientation = 1;
    EyeFaceList faces{face, &orientation, 1};
    EyePairResult* result = nullptr;
    if (eyepair_detect(arena, detector, &image, &faces, &result, nullptr, nullptr) == EYE_OK && result &&
        result->count > 0 && result->found[0] && result->pairs[0].status == 2) {
      const EyePairRecord& r = result->pairs[0];
      const int32_t a[4] = {r.x1, r.y1, r.w1, r.h1}, b[4] = {r.x2, r.y2, r.w2, r.h2};
      memcpy(box1, a, sizeof box1);
      memcpy(box2, b, sizeof box2);
    }
    eyepair_release(arena, detector);
  }
  const fcx_point c1{box1[0] + (box1[2] >> 1), box1[1] + (box1[3] >> 1)};
  const fcx_point c2{box2[0] + (box2[2] >> 1), box2[1] + (box2[3] >> 1)};
  *left = box2[0] < box1[0] ? c2 : c1;
  *right = box2[0] < box1[0] ? c1 : c2;
}

}  // namespace

extern "C" void fcx_locate16(MemArena* arena, const fcx_image* image, int32_t x, int32_t y, int32_t w, int32_t h,
                             fcx_point* out) {
  if (!out) return;
  memset(out, 0, 16 * sizeof(fcx_point));
  if (!image || !image->data || image->width <= 0 || image->height <= 0) return;
  const int32_t right = x + w, bottom = y + h;
  if (x < 0 || x >= image->width || right >= image->width || y < 0 || y >= image->height ||
      bottom >= image->height || w < 20 || h < 20)
    return;
  // Working image: the box and a fifth of its height below the chin.
  int32_t W = w, H = Clamp(h * 12 / 10, 1, image->height - y);
  float s = 1.0f;
  int32_t step = 1024;
  if (static_cast<int64_t>(W) * H >= 160000) {
    s = static_cast<float>(W > H ? W : H) * 0.0025f;
    W = static_cast<int32_t>(static_cast<float>(W) / s);
    H = static_cast<int32_t>(static_cast<float>(H) / s);
    step = static_cast<int32_t>(s * 1024.0f);
  }
  auto* grey = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(W) * H));
  if (!grey) return;
  // Rows by the stride (a width that is no multiple of 4 must not read past the picture).
  const int32_t stride = image->stride > 0 ? image->stride : 2 * image->width;
  for (int32_t i = 0; i < H; ++i) {
    const int32_t sy = Clamp(y + (step == 1024 ? i : (512 + i * step) >> 10), 0, image->height - 1);
    const unsigned char* row = image->data + static_cast<ptrdiff_t>(sy) * stride;
    for (int32_t j = 0; j < W; ++j) {
      const int32_t sx = Clamp(x + (step == 1024 ? j : (512 + j * step) >> 10), 0, image->width - 1);
      grey[static_cast<ptrdiff_t>(i) * W + j] = row[2 * sx];
    }
  }
  fcx_point p[19] = {};
  EyeCentres(arena, nullptr, grey, W, H, &p[0], &p[7]);
  const fcx_point c0 = p[0], c7 = p[7];
  const int32_t status = locate_nose_and_mouth(arena, grey, W, H, p);
  if (status != 0) {
    arena_free(arena, grey);
    return;  // the points stay zero
  }

  // Brows and lips from the eye-to-mouth height, measured on the centres.
  const int32_t D = 3 * (p[8].y + p[10].y - c0.y - c7.y) / 20;
  p[3] = c0;
  p[4] = c7;
  refine_eye_corners(arena, p, grey, W, H);
  arena_free(arena, grey);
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
  // Back to the picture, inside it.
  const int32_t k = static_cast<int32_t>(s * 1024.0f);
  for (int32_t i = 0; i < 16; ++i) {
    out[i].x = Clamp(((p[i].x * k + 512) >> 10) + x, 0, image->width - 1);
    out[i].y = Clamp(((p[i].y * k + 512) >> 10) + y, 0, image->height - 1);
  }
}
