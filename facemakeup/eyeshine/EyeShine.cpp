// The ZES_ entry points: handle, settings, eye points, the per-face loop and
// the image functions over the shared image routines.
#include "eyeshine/EyeShine.h"

#include "shine/EsShine.h"

namespace {

// The order matters: the first four are P0..P3 of eye 1, the rest those of eye 2, and the mask
// code pairs them with the template's L, U, R and D.
constexpr int32_t kEyeLandmarks[8] = {39, 42, 45, 48, 51, 54, 57, 60};

LiFormat MapIndex(intptr_t index) {
  switch (index) {
    case 0:
      return LI_GREY;
    case 2:
      return LI_YUYV;
    case 14:
      return LI_BGR;
    default:
      // A value that is no known index passes through as a format code, so descriptors that
      // already carry a code work too.
      return static_cast<LiFormat>(index);
  }
}

// Copies the descriptor alone. The copy shares the caller's pixels, so writes through it reach the
// picture, while the caller's format field keeps its index.
LiImage Mapped(const LiImage* img) {
  LiImage out = *img;
  out.format = static_cast<intptr_t>(MapIndex(img->format));
  return out;
}

}  // namespace

extern "C" {

int32_t ZES_Init(MemArena* arena, EyeShineHandle** out) {
  if (!out) return LI_ERR_ARGUMENT;
  auto* h = static_cast<EyeShineHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(EyeShineHandle))));
  if (!h) return LI_ERR_MEMORY;
  // Zeroing leaves points null and faces 0, which the later calls read as "no points set".
  liMemSet(h, 0, static_cast<int32_t>(sizeof(EyeShineHandle)));
  h->arena = arena;
  h->level = 50;
  *out = h;
  return LI_OK;
}

void ZES_UnInit(EyeShineHandle* h) {
  if (!h) return;
  if (h->points) liFree(h->arena, h->points);
  liFree(h->arena, h);
}

int32_t ZES_SetEyeShineLevel(EyeShineHandle* h, int32_t level) {
  if (!h) return LI_ERR_ARGUMENT;
  // Stored as given, without a range check; zero and negative levels are handled when shining.
  h->level = level;
  return LI_OK;
}

int32_t ZES_SetFeaturePts(EyeShineHandle* h, const fcx_point* landmarks, int32_t stride, int32_t faces) {
  if (!h) return LI_ERR_ARGUMENT;
  if (!landmarks) return LI_OK;
  if (h->points) liFree(h->arena, h->points);
  h->points = nullptr;
  // Cleared before anything can fail, so after an error the handle holds no points rather than a
  // wrong count.
  h->faces = 0;
  if (faces <= 0) return LI_OK;
  // One face takes 64 bytes, eight points, and this bound keeps faces * 64 within int32_t.
  if (faces > INT32_MAX / 64) return LI_ERR_MEMORY;
  h->points = static_cast<fcx_point*>(liAlloc(h->arena, faces * 64));
  if (!h->points) return LI_ERR_MEMORY;
  for (int32_t f = 0; f < faces; ++f)
    for (int i = 0; i < 8; ++i) h->points[f * 8 + i] = landmarks[f * stride + kEyeLandmarks[i]];
  h->faces = faces;
  return LI_OK;
}

int32_t ZES_Eye_Shining(EyeShineHandle* h, const LiImage* src, const LiFaces* faces, LiImage* dst, ZesCallback,
                        intptr_t) {
  if (!h || !src || !dst) return LI_ERR_ARGUMENT;
  const LiImage s = Mapped(src), d = Mapped(dst);
  if (s.width != d.width || s.height != d.height || s.format != d.format) return LI_ERR_ARGUMENT;
  if (static_cast<LiFormat>(d.format) != LI_YUYV) return LI_ERR_FORMAT;
  // Nothing to do counts as success, and this comes before the test for points: level 0 works on a
  // handle that never got any.
  if (h->level <= 0 || !faces || faces->count <= 0) return LI_OK;
  if (!h->points || !faces->rects) return LI_ERR_ARGUMENT;
  for (int32_t i = 0; i < faces->count; ++i) {
    // Faces are handled in turn, so those before the first one without stored points have already
    // been changed.
    if (i >= h->faces) return LI_ERR_ARGUMENT;
    // The stored points stay as set: a second call sees the same ones.
    fcx_point pts[8];
    for (int k = 0; k < 8; ++k) pts[k] = h->points[i * 8 + k];
    // The copy is needed because esShineFace rewrites the points into reduced coordinates.
    const int32_t rc = esShineFace(h->arena, &d, &faces->rects[i], pts, h->level);
    if (rc != LI_OK) return rc;
  }
  return LI_OK;
}

int32_t ZES_ImgCreate(MemArena* arena, LiImage* img, int32_t width, int32_t height, int32_t format) {
  if (!img) return LI_ERR_ARGUMENT;
  img->format = format;
  LiImage work = Mapped(img);
  const int32_t rc = liImgCreate(arena, &work, static_cast<LiFormat>(work.format), width, height);
  if (rc == LI_OK) {
    *img = work;
    // Creation ran with the mapped code; the caller gets the index back, which the other functions
    // map again.
    img->format = format;
  }
  return rc;
}

void ZES_ImgRelease(MemArena* arena, LiImage* img) {
  if (!img) return;
  LiImage work = Mapped(img);
  liImgRelease(arena, &work);
}

int32_t ZES_ImgFmtTrans(const LiImage* src, LiImage* dst) {
  if (!src || !dst) return LI_ERR_ARGUMENT;
  const LiImage s = Mapped(src), d = Mapped(dst);
  return liImgConvert(&s, &d);
}

int32_t ZES_Cpy(const LiImage* src, LiImage* dst) {
  if (!src || !dst) return LI_ERR_ARGUMENT;
  const LiImage s = Mapped(src), d = Mapped(dst);
  return liImgCopy(&s, &d);
}

int32_t ZES_SetPixel(const LiImage* img, int32_t x, int32_t y, uint32_t colour) {
  if (!img) return LI_ERR_ARGUMENT;
  const LiImage m = Mapped(img);
  // Checked here so that the pixel routine is called only with coordinates inside the picture.
  if (x < 0 || y < 0 || x >= m.width || y >= m.height) return LI_ERR_ARGUMENT;
  liImgSetPixel(&m, x, y, colour);
  return LI_OK;
}

}  // extern "C"
