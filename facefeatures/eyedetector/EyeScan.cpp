// The eye-pair scan: two overlapping eye regions of each face, each brought
// to an 80 x 80 patch and searched with the eye cascade; a dark-blob finder
// on the eye band places the eyes the cascade misses.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "facefeatures/EyePair.h"
#include "facefeatures/ModelBlock.h"

namespace {

// Finds two eye boxes per face and writes them to records owned by a stage object, which is
// created once, reused for many scans and then released. Each face goes down one of two paths by
// orientation: codes 1 to 4 are read straight from the source image, while 5 to 12 are first
// rotated into a temporary upright copy and their boxes mapped back. Both paths count boxes in the
// record's status, and a face is flagged as found once that count reaches two. Results point into
// the stage, so they last only until the next scan or the release.
constexpr int32_t kPatch = 80;
// The strip has the proportions of the band that find_eye_blobs reads from a square face: 0.8 by
// 0.36 of the side, or 100 to 45.
constexpr int32_t kStripW = 100, kStripH = 45;

// status doubles as the number of boxes stored, so it must be zero before the first call; a third
// box is ignored. The four values are written through the address of x1 or x2, which relies on
// each being followed directly by its y, width and height.
void Append(EyePairRecord* record, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (record->status >= 2) return;
  int32_t* box = record->status == 0 ? &record->x1 : &record->x2;
  box[0] = x;
  box[1] = y;
  box[2] = w;
  box[3] = h;
  record->status++;
}

// The largest detection (earliest on ties) of the patch; 4 when the
// detection could not get its working memory.
int32_t Largest(CoreImage* patch, EyeCascade* cascade, CoreStorage* storage, MemArena* arena, bool* found,
                EyeDetection* best) {
  *found = false;
  CoreSeq* seq = eye_detect(patch, cascade, storage, arena, 3);
  // A null sequence means failure, while an empty one is a normal result that leaves found false.
  if (!seq) return EYE_NO_MEMORY;
  for (int32_t i = 0; i < seq->total; ++i) {
    const auto* d = reinterpret_cast<const EyeDetection*>(core_seq_get_elem(seq, i, nullptr));
    // The detection is copied out because callers clear the storage right after this returns.
    if (!*found || d->width * d->height > best->width * best->height) *best = *d;
    *found = true;
  }
  return EYE_OK;
}

// Multiplies by a scale with 16 fraction bits, rounding down; the 64-bit product avoids overflow
// before the shift.
int32_t Mul16(int32_t v, int32_t s) { return static_cast<int32_t>((int64_t{v} * s) >> 16); }

// Right and bottom are inclusive, so they must be below the image size, and the strict order
// rejects empty boxes.
bool BoxInside(const EyeImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return 0 <= left && left < right && right < image->width && 0 <= top && top < bottom && bottom < image->height;
}

}  // namespace

extern "C" int32_t eyescan_create(MemArena* arena, EyeScanStage** out) {
  if (!out) return EYE_BAD_ARGUMENT;
  *out = nullptr;
  auto* stage = static_cast<EyeScanStage*>(arena_alloc(arena, sizeof(EyeScanStage)));
  if (!stage) return EYE_NO_MEMORY;
  // Zeroed pointers let eyescan_release tell which parts were allocated when creation stops
  // halfway.
  std::memset(stage, 0, sizeof(*stage));
  // A model its size class cannot hold is unusable (2); anything else that
  // fails is the arena running out (4).
  const unsigned char* model = fcx_model_block + FCX_MODEL_EYE_CASCADE;
  const int32_t need = eye_cascade_need(model, 6);
  if (need < 0 || need > eye_cascade_capacity(1, 6)) {
    arena_free(arena, stage);
    return EYE_BAD_ARGUMENT;
  }
  stage->cascade = eye_cascade_load(arena, model, 6, 1);
  if (!stage->cascade) {
    arena_free(arena, stage);
    return EYE_NO_MEMORY;
  }
  stage->pairs = static_cast<EyePairRecord*>(arena_alloc(arena, sizeof(EyePairRecord) * EYE_SCAN_MAX_FACES));
  stage->flags = static_cast<int32_t*>(arena_alloc(arena, sizeof(int32_t) * EYE_SCAN_MAX_FACES));
  if (!stage->pairs || !stage->flags) {
    eyescan_release(arena, stage);
    return EYE_NO_MEMORY;
  }
  std::memset(stage->pairs, 0, sizeof(EyePairRecord) * EYE_SCAN_MAX_FACES);
  std::memset(stage->flags, 0, sizeof(int32_t) * EYE_SCAN_MAX_FACES);
  *out = stage;
  return EYE_OK;
}

// The parts are freed before the stage because their pointers are stored in it.
extern "C" int32_t eyescan_release(MemArena* arena, EyeScanStage* stage) {
  if (!stage) return EYE_BAD_ARGUMENT;
  if (stage->cascade) arena_free(arena, stage->cascade);
  if (stage->pairs) arena_free(arena, stage->pairs);
  if (stage->flags) arena_free(arena, stage->flags);
  arena_free(arena, stage);
  return EYE_OK;
}

extern "C" int32_t find_eye_blobs(const EyeImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                                  int32_t orientation, int32_t first[2], int32_t second[2], MemArena* arena) {
  const int32_t W = right - left, H = bottom - top;
  // For a face box of 200 by 200 at (100,100), the band starts at (120,132) and is 160 wide and 72
  // high, so one strip cell covers 1.6 source pixels each way.
  const int32_t sx = left + W / 10, sy = top + 4 * H / 25, e = 4 * W / 5;
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* strip = core_image_create(kStripW, kStripH, CORE_IMAGE_8U, 1, &heap);
  CoreImage* response = core_image_create(kStripW, kStripH, CORE_IMAGE_8U, 1, &heap);
  CoreImage* sums = core_image_create(kStripW + 1, kStripH + 1, CORE_IMAGE_32S, 1, &heap);
  auto release = [&]() {
    core_image_release(&sums, arena);
    core_image_release(&response, arena);
    core_image_release(&strip, arena);
  };
  if (!strip || !response || !sums) {
    release();
    return EYE_NO_MEMORY;
  }
  std::memset(strip->data, 0, static_cast<size_t>(strip->step) * kStripH);
  patch_to_luma(image, strip, sx, sy, e, 9 * H / 25, 0, static_cast<uint32_t>(orientation));
  core_integral(strip, sums, nullptr);
  // step is in bytes, and the sums are read as 32-bit integers.
  const int32_t row = sums->step / 4;
  const auto* I = reinterpret_cast<const int32_t*>(sums->data);
  // Sum over columns x0 to x1 - 1 and rows y0 to y1 - 1. The extra row and column of the sums
  // image make the exclusive end at the strip's edge addressable.
  auto S = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return I[y1 * row + x1] - I[y0 * row + x1] - I[y1 * row + x0] + I[y0 * row + x0];
  };
  // Dark horizontal bars: the box less three times its middle band.
  constexpr int32_t hx = 2, hy = 3;
  int32_t responses[kStripH][kStripW] = {};
  int32_t max_r = 0;
  for (int32_t y = hy; y < kStripH - hy; ++y)
    for (int32_t x = hx; x < kStripW - hx; ++x) {
      // The box is 4 by 6 pixels and its middle band 4 by 2, a third of the area, so a uniform
      // patch gives 0. With 200 around a band of 50, the box sums to 3600 and the band to 400,
      // giving 3600 - 1200 = 2400. Bright bands go negative and are cut to 0.
      const int32_t r = S(x - hx, y - hy, x + hx, y + hy) - 3 * S(x - hx, y - hy / 3, x + hx, y + hy / 3);
      responses[y][x] = std::max(r, 0);
      max_r = std::max(max_r, responses[y][x]);
    }
  // Dividing by max_r + 1 avoids a division by zero on a flat strip and scales the strongest
  // response to at most 254.
  for (int32_t y = 0; y < kStripH; ++y)
    for (int32_t x = 0; x < kStripW; ++x)
      response->data[y * response->step + x] =
          static_cast<unsigned char>(std::clamp(static_cast<int32_t>(int64_t{responses[y][x]} * 255 / (max_r + 1)), 0, 255));

  // Two-means on the response; capped, since weighted means can cycle.
  int32_t c[2][2] = {{kStripW / 4, kStripH / 2}, {3 * kStripW / 4, kStripH / 2}};
  // The centres start at (25,22) and (75,22), one in each half of the strip, so cluster 0 begins
  // as the left eye and cluster 1 as the right.
  for (int32_t round = 0; round < EYE_BLOB_MAX_ROUNDS; ++round) {
    int64_t sum_x[2] = {0, 0}, sum_y[2] = {0, 0}, weight[2] = {0, 0};
    for (int32_t y = 0; y < kStripH; ++y)
      for (int32_t x = 0; x < kStripW; ++x) {
        const int32_t v = response->data[y * response->step + x];
        const int32_t d0 = std::abs(x - c[0][0]) + std::abs(y - c[0][1]);
        const int32_t d1 = std::abs(x - c[1][0]) + std::abs(y - c[1][1]);
        // A pixel equally far from both centres goes to cluster 1.
        const int k = d1 <= d0 ? 1 : 0;
        sum_x[k] += int64_t{x} * v;
        sum_y[k] += int64_t{y} * v;
        weight[k] += v;
      }
    bool changed = false;
    for (int k = 0; k < 2; ++k) {
      // A cluster without weight has zero sums, so dividing by 1 moves its centre to (0,0). On a
      // flat strip both centres end there.
      const int64_t w = weight[k] ? weight[k] : 1;
      const int32_t nx = static_cast<int32_t>(sum_x[k] / w), ny = static_cast<int32_t>(sum_y[k] / w);
      changed = changed || nx != c[k][0] || ny != c[k][1];
      c[k][0] = nx;
      c[k][1] = ny;
    }
    if (!changed) break;
  }
  // Strip cells become source pixels at e / 100 per cell. In the 200-pixel example, centre (25,22)
  // gives (120 + 40, 132 + 35) = (160,167). The y step also uses e, which matches the band height
  // when the face is square: 45 * 160 / 100 = 72.
  first[0] = sx + e * c[0][0] / 100;
  first[1] = sy + e * c[0][1] / 100;
  second[0] = sx + e * c[1][0] / 100;
  second[1] = sy + e * c[1][1] / 100;
  release();
  return EYE_OK;
}

extern "C" int32_t scan_face_upright(MemArena* arena, EyeScanStage* stage, const EyeImage* image, int32_t left,
                                     int32_t top, int32_t right, int32_t bottom, int32_t orientation,
                                     EyePairRecord* record) {
  if (!stage || !image || !record || !BoxInside(image, left, top, right, bottom) || orientation < 1 || orientation > 4)
    return EYE_BAD_ARGUMENT;
  CoreStorage* storage = core_storage_create(0, arena);
  if (!storage) return EYE_NO_MEMORY;
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* patch = core_image_create(kPatch, kPatch, CORE_IMAGE_8U, 1, &heap);
  if (!patch) {
    core_storage_release(&storage, arena);
    return EYE_NO_MEMORY;
  }
  // The cascade is shared by all scans on this stage, so the count is set again for each face.
  stage->cascade->stage_count = 8;
  record->status = 0;
  const int32_t W = right - left, H = bottom - top;
  // Each region spans three quarters of the face, and the second origin is one quarter in, so
  // together they cover the full side. With W = 200 they run from 0 to 150 and from 50 to 200.
  const int32_t rw = W * 18 / 24, rh = H * 18 / 24;
  const int32_t gx = left + W * 6 / 24, my = top + H * 6 / 24;
  // Both regions lie along one side of the box: the top for orientation 1, the left for 2, the
  // right for 3 and the bottom for 4.
  static const int kCorners[4][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}};  // 1: gx/my
  const int* pick = kCorners[orientation - 1];
  const int32_t corner[2][2] = {{pick[0] ? gx : left, pick[1] ? my : top}, {pick[2] ? gx : left, pick[3] ? my : top}};
  bool found[2] = {false, false};
  int32_t status = EYE_OK;
  for (int r = 0; r < 2 && status == EYE_OK; ++r) {
    // A face too small to give a region stays not found and is left to the blob finder.
    if (rw <= 0 || rh <= 0) continue;
    const int32_t rx = corner[r][0], ry = corner[r][1];
    // Passing r as the mirror argument flips the second region, so the cascade sees both eyes the
    // same way round.
    patch_to_luma(image, patch, rx, ry, rw, rh, r, static_cast<uint32_t>(orientation));
    EyeDetection d{};
    status = Largest(patch, stage->cascade, storage, arena, &found[r], &d);
    core_storage_clear(storage, arena);
    if (status != EYE_OK || !found[r]) continue;
    // Source pixels per patch pixel with 16 fraction bits. A region 150 wide gives 122880, or
    // 1.875, so a patch offset of 20 becomes 37.
    const int32_t sx = (rw << 16) / kPatch, sy = (rh << 16) / kPatch;
    // Undoes the mirroring: a box at 10 with width 30 in the flipped patch starts at 80 - 10 - 30
    // = 40.
    const int32_t x = r == 1 ? kPatch - d.x - d.width : d.x, y = d.y, w = d.width, h = d.height;
    // Each case turns the patch box back to image axes. Where a patch axis runs backwards in the
    // image, the box size is subtracted too, since its far edge becomes the near one. Orientations
    // 2 and 3 swap width and height, and each length uses the scale of the image axis it lands on.
    switch (orientation) {
      case 1: Append(record, rx + Mul16(x, sx), ry + Mul16(y, sy), Mul16(w, sx), Mul16(h, sy)); break;
      case 2: Append(record, rx + Mul16(y, sx), ry + rh - Mul16(x, sy) - Mul16(w, sy), Mul16(h, sx), Mul16(w, sy)); break;
      case 3: Append(record, rx + rw - Mul16(y, sx) - Mul16(h, sx), ry + Mul16(x, sy), Mul16(h, sx), Mul16(w, sy)); break;
      default:
        Append(record, rx + rw - Mul16(x, sx) - Mul16(w, sx), ry + rh - Mul16(y, sy) - Mul16(h, sy), Mul16(w, sx),
               Mul16(h, sy));
        break;
    }
  }
  // Only the missing eyes are taken from the blob finder. They are appended after the cascade
  // boxes, so x1 holds the second region's box when only that one was detected.
  if (status == EYE_OK && (!found[0] || !found[1])) {
    int32_t points[2][2];
    status = find_eye_blobs(image, left, top, right, bottom, orientation, points[0], points[1], arena);
    for (int r = 0; r < 2 && status == EYE_OK; ++r)
      if (!found[r]) Append(record, points[r][0], points[r][1], W >> 3, W >> 3);
  }
  core_storage_clear(storage, arena);
  core_image_release(&patch, arena);
  core_storage_release(&storage, arena);
  return status;
}

// The rotated image is handed to the caller through turned and stays the caller's to release, also
// when a later step fails.
extern "C" int32_t scan_face_turned(MemArena* arena, EyeScanStage* stage, const EyeImage* image, int32_t left,
                                    int32_t top, int32_t right, int32_t bottom, int32_t orientation,
                                    EyePairRecord* record, CoreImage** turned, int32_t params[4]) {
  if (!stage || !image || !record || !turned || !params || !BoxInside(image, left, top, right, bottom) ||
      orientation < 5 || orientation > 12)
    return EYE_BAD_ARGUMENT;
  const int32_t W = right - left, H = bottom - top;
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  *turned = core_image_create(W, H, CORE_IMAGE_8U, 1, &heap);
  if (!*turned) return EYE_NO_MEMORY;
  int32_t corners[4];
  eye_turned_corners(left, top, right, bottom, orientation, image->width, image->height, corners);
  double scale = 0;
  int32_t status = rotate_region(image, *turned, corners, orientation, params, &scale);
  if (status != EYE_OK) return status;
  CoreStorage* storage = core_storage_create(0, arena);
  if (!storage) return EYE_NO_MEMORY;
  CoreImage* patch = core_image_create(kPatch, kPatch, CORE_IMAGE_8U, 1, &heap);
  if (!patch) {
    core_storage_release(&storage, arena);
    return EYE_NO_MEMORY;
  }
  stage->cascade->stage_count = 8;
  record->status = 0;
  // This wraps the rotated pixels without copying them, so it is valid only while the turned image
  // exists.
  const EyeImage work{EYE_FORMAT_GREY, W, H, {(*turned)->data, nullptr, nullptr, nullptr}, {(*turned)->step, 0, 0, 0}};
  const int32_t rw = W * 18 / 24, rh = H * 18 / 24;
  // The copy is already upright, so both regions start at its top row and are read with
  // orientation 1.
  const int32_t corner_x[2] = {0, W * 6 / 24};
  bool found[2] = {false, false};
  int32_t boxes[2][4] = {};
  for (int r = 0; r < 2 && status == EYE_OK; ++r) {
    if (rw <= 0 || rh <= 0) continue;
    patch_to_luma(&work, patch, corner_x[r], 0, rw, rh, r, 1);
    EyeDetection d{};
    status = Largest(patch, stage->cascade, storage, arena, &found[r], &d);
    core_storage_clear(storage, arena);
    if (status != EYE_OK || !found[r]) continue;
    const int32_t sx = (rw << 16) / kPatch, sy = (rh << 16) / kPatch;
    const int32_t x = r == 1 ? kPatch - d.x - d.width : d.x;
    boxes[r][0] = corner_x[r] + Mul16(x, sx);
    boxes[r][1] = Mul16(d.y, sy);
    boxes[r][2] = Mul16(d.width, sx);
    boxes[r][3] = Mul16(d.height, sy);
  }
  // Unlike the upright scan, cascade boxes count here only as a pair; a single hit is dropped and
  // both eyes come from the blob finder.
  if (status == EYE_OK && found[0] && found[1]) {
    for (auto& box : boxes) {
      // The centre is mapped rather than the corner, because the stored box is not tilted and a
      // rotated corner would not be its top left. Width and height carry over unchanged.
      const int64_t cx = box[0] + (box[2] >> 1), cy = box[1] + (box[3] >> 1);
      const int32_t nx = static_cast<int32_t>((cx * params[0] + cy * params[1] + params[2]) >> 15);
      const int32_t ny = static_cast<int32_t>((cy * params[0] - cx * params[1] + params[3]) >> 15);
      Append(record, nx - (box[2] >> 1), ny - (box[3] >> 1), box[2], box[3]);
    }
  } else {
    found[0] = found[1] = false;
  }
  if (status == EYE_OK && (!found[0] || !found[1])) {
    int32_t points[2][2];
    // The blob finder works on the source image and the original box, so its points need no
    // mapping back.
    status = find_eye_blobs(image, left, top, right, bottom, 1, points[0], points[1], arena);
    for (int r = 0; r < 2 && status == EYE_OK; ++r)
      if (!found[r]) Append(record, points[r][0], points[r][1], W >> 3, W >> 3);
  }
  core_image_release(&patch, arena);
  core_storage_release(&storage, arena);
  return status;
}

extern "C" int32_t eyepair_scan(MemArena* arena, EyeScanStage* stage, const EyeImage* image, const EyeFaceList* faces,
                                EyePairResult* result, EyeProgress, void*) {
  if (!stage || !image || !faces || !result || image->width <= 0 || image->height <= 0) return EYE_BAD_ARGUMENT;
  if (faces->count < 1 || faces->count > EYE_SCAN_MAX_FACES || !faces->boxes || !faces->orientations)
    return EYE_BAD_ARGUMENT;
  // All faces are checked before anything is written, so one bad entry leaves the result and the
  // previous records untouched.
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t* b = faces->boxes + 4 * i;
    if (faces->orientations[i] < 1 || faces->orientations[i] > 12 || !BoxInside(image, b[0], b[1], b[2], b[3]))
      return EYE_BAD_ARGUMENT;
  }
  result->pairs = stage->pairs;
  result->found = stage->flags;
  result->count = faces->count;
  result->found_count = 0;
  // The arrays are cleared at full size, so a shorter face list leaves no records from an earlier,
  // longer one.
  std::memset(stage->pairs, 0, sizeof(EyePairRecord) * EYE_SCAN_MAX_FACES);
  std::memset(stage->flags, 0, sizeof(int32_t) * EYE_SCAN_MAX_FACES);
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t* b = faces->boxes + 4 * i;
    const int32_t o = faces->orientations[i];
    int32_t status;
    if (o <= 4) {
      status = scan_face_upright(arena, stage, image, b[0], b[1], b[2], b[3], o, &stage->pairs[i]);
    } else {
      CoreImage* turned = nullptr;
      int32_t params[4];
      status = scan_face_turned(arena, stage, image, b[0], b[1], b[2], b[3], o, &stage->pairs[i], &turned, params);
      // The temporary image is released before the status check, so a failed scan does not keep
      // it.
      core_image_release(&turned, arena);
    }
    // The first failure ends the scan; faces already done keep their records and stay counted.
    if (status != EYE_OK) return status;
    if (stage->pairs[i].status > 1) {
      stage->flags[i] = 1;
      result->found_count++;
    }
  }
  return EYE_OK;
}
