// The eye-pair detector: the scan and the refinement face by face, turned
// faces first brought upright into a work image of at most 300 x 300.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "facefeatures/EyePair.h"

// Finds an eye pair for each face in two stages: a scan proposes the pair and a refinement then
// adjusts it. A detector is created once and reused; detect hands out a pointer to a result block
// inside it, so the next detect call overwrites that result and release ends it. Faces with
// orientation up to 4 are searched in the caller's image, while the others are rotated into the
// work image, searched as upright and mapped back.
extern "C" int32_t eyepair_create(MemArena* arena, EyePairDetector** out) {
  if (!out) return EYE_BAD_ARGUMENT;
  *out = nullptr;
  auto* d = static_cast<EyePairDetector*>(arena_alloc(arena, sizeof(EyePairDetector)));
  if (!d) return EYE_NO_MEMORY;
  // The work pixels serve turned faces only: they are cleared at their first
  // use (the image's data stays null until then), not for every upright call.
  const size_t pixels_at = offsetof(EyePairDetector, work_pixels), pixels_end = pixels_at + sizeof d->work_pixels;
  std::memset(d, 0, pixels_at);
  std::memset(reinterpret_cast<unsigned char*>(d) + pixels_end, 0, sizeof(*d) - pixels_end);
  d->work_image = {FCX_CORE_IMAGE_TAG, EYE_WORK_SIDE, EYE_WORK_SIDE, CORE_IMAGE_8U, 1, EYE_WORK_SIDE, nullptr};
  // These pointers aim into the block itself, so the detector must not be copied or moved.
  d->work = &d->work_image;
  d->result = &d->result_block;
  int32_t status = eyescan_create(arena, &d->scan);
  if (status == EYE_OK) status = eyerefine_create(arena, &d->refine);
  if (status != EYE_OK) {
    // Release copes with a half-built detector, because the clearing above leaves the stage
    // pointers null until they are created.
    eyepair_release(arena, d);
    return status;
  }
  *out = d;
  return EYE_OK;
}

extern "C" int32_t eyepair_release(MemArena* arena, EyePairDetector* d) {
  if (!d) return EYE_BAD_ARGUMENT;
  if (d->scan) eyescan_release(arena, d->scan);
  if (d->refine) eyerefine_release(arena, d->refine);
  arena_free(arena, d);
  return EYE_OK;
}

extern "C" int32_t eyepair_detect(MemArena* arena, EyePairDetector* d, const EyeImage* image,
                                  const EyeFaceList* faces, EyePairResult** result, EyeProgress progress, void* user) {
  if (!d || !result) return EYE_BAD_ARGUMENT;
  const int32_t bad = eye_check_arguments(image, faces, EYE_MAX_FACES);
  if (bad != EYE_OK) return bad;
  std::memset(d->found, 0, sizeof d->found);
  std::memset(d->records, 0, sizeof d->records);
  // The result is published before the loop, so after a failing stage it holds the faces already
  // done and cleared entries for the rest.
  d->result_block = {d->records, d->found, faces->count, 0};
  *result = d->result;
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t* box = faces->boxes + 4 * i;
    const int32_t orientation = faces->orientations[i];
    // Box corners are inclusive: 10 to 109 is 100 pixels.
    const int32_t W = box[2] - box[0] + 1, H = box[3] - box[1] + 1;
    EyePairResult stage_result{};
    int32_t status;
    // eyerefine_run skips orientations above 4, so those faces must take the other branch.
    if (orientation <= 4) {
      int32_t one_box[4] = {box[0], box[1], box[2], box[3]};
      int32_t one_orientation = orientation;
      const EyeFaceList one{one_box, &one_orientation, 1};
      status = eyepair_scan(arena, d->scan, image, &one, &stage_result, progress, user);
      // The refinement starts from the pairs and flags the scan left in stage_result and rejects
      // null ones, so it must come second.
      if (status == EYE_OK) status = eyerefine_run(arena, d->refine, image, &one, &stage_result, progress, user);
      if (status != EYE_OK) return status;
    } else {
      const int32_t side = std::max(W, H);
      CoreImage* work = d->work;
      if (!work->data) {
        std::memset(d->work_pixels, 0, sizeof d->work_pixels);
        work->data = d->work_pixels;
      }
      // The longer side becomes 300: a 100 x 200 face gives 150 x 300, with rows padded to 152
      // bytes.
      work->width = W * EYE_WORK_SIDE / side;
      work->height = H * EYE_WORK_SIDE / side;
      work->step = (work->width + 3) & ~3;
      int32_t corners[4], params[4];
      eye_turned_corners(box[0], box[1], box[2], box[3], orientation, image->width, image->height, corners);
      status = rotate_region(image, work, corners, orientation, params, nullptr);
      if (status != EYE_OK) return status;
      const EyeImage grey{EYE_FORMAT_GREY, work->width, work->height, {work->data, nullptr, nullptr, nullptr},
                          {work->step, 0, 0, 0}};
      int32_t one_box[4] = {0, 0, work->width - 1, work->height - 1};
      int32_t upright = 1;
      const EyeFaceList one{one_box, &upright, 1};
      status = eyepair_scan(arena, d->scan, &grey, &one, &stage_result, progress, user);
      if (status == EYE_OK) status = eyerefine_run(arena, d->refine, &grey, &one, &stage_result, progress, user);
      if (status != EYE_OK) return status;
      EyePairRecord& rec = stage_result.pairs[0];
      // Only the first `status` eyes are mapped back, at most two, using the params rotate_region
      // filled in.
      for (int32_t e = 0; e < std::min(rec.status, 2); ++e) eye_map_back(params, W, H, e == 0 ? &rec.x1 : &rec.x2);
    }
    // Each stage saw a one-face list, hence index 0 here.
    d->records[i] = stage_result.pairs[0];
    d->found[i] = stage_result.found[0];
    if (d->found[i]) d->result_block.found_count++;
  }
  return EYE_OK;
}
