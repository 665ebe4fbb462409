// The whitening library's entry points and the working scale.
#include "skinwhite/SkinWhite.h"

extern "C" {

// For 1920 x 1080, dividing by 2 and 4 still leaves 518,400 and 129,600 pixels, so the result is 8
// with 240 x 135. Exactly 65,536 pixels is accepted: 512 x 512 gives 2. The 64-bit product cannot
// wrap for large sizes.
uint32_t skinWhiteScale(uint32_t width, uint32_t height) {
  uint32_t s = 2;
  while (uint64_t{width / s} * (height / s) > 65536) s *= 2;
  return s;
}

int32_t ZSW_Init(MemArena* arena, ZswHandle** out) {
  if (!out) return LI_ERR_ARGUMENT;
  auto* h = static_cast<ZswHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(ZswHandle))));
  *out = h;
  if (!h) return LI_ERR_MEMORY;
  liMemSet(h, 0, static_cast<int32_t>(sizeof(ZswHandle)));
  // Kept so that ZSW_UnInit returns the memory to the arena it came from.
  h->arena = arena;
  h->level = 40;
  h->contrast = 20;
  h->chroma = 40;
  h->mode = 0;
  h->reserved = 1;
  return LI_OK;
}

void ZSW_UnInit(ZswHandle* h) {
  if (h) liFree(h->arena, h);
}

int32_t ZSW_SetLevel(ZswHandle* h, int32_t level) {
  if (!h) return LI_ERR_HANDLE;
  const int32_t old = h->level;
  h->level = level;
  return old;
}

int32_t ZSW_SetMode(ZswHandle* h, uint32_t mode) {
  if (!h) return LI_ERR_HANDLE;
  // The returned 16 or 0 can be passed back to restore the old mode, since only bits 4 to 7 are
  // looked at: 0x12 selects the flag, 0x02 clears it.
  const int32_t old = h->mode ? 16 : 0;
  h->mode = (mode & 0xF0u) != 0 ? 1 : 0;
  return old;
}

int32_t ZSW_Skin_Whitening(ZswHandle* h, const LiImage* src, const LiFaces* faces, const LiImage* dst,
                           ZswProgress progress, void* user) {
  (void)progress;
  (void)user;
  if (!h || !src || !faces || !dst || (!faces->rects && faces->count > 0)) return LI_ERR_ARGUMENT;
  // Local copies are remapped and trimmed, so the caller's records keep their values.
  LiImage s, d;
  liImgMapFormat(&s, src, liFormatsWhitening);
  liImgMapFormat(&d, dst, liFormatsWhitening);
  // dst is written over src's geometry, so it must match it.
  if (s.width != d.width || s.height != d.height) return LI_ERR_SIZE;
  if (s.format != d.format) return LI_ERR_FORMAT;
  if (const int32_t rc = liImgSetPlanes(&s)) return rc;
  if (const int32_t rc = liImgSetPlanes(&d)) return rc;
  // Odd sizes lose their last column or row, 301 becoming 300. The planes were set beforehand,
  // from the full size.
  s.width &= ~intptr_t{1};
  s.height &= ~intptr_t{1};
  d.width = s.width;
  d.height = s.height;
  // Checked after the formats and sizes, so a bad image is reported even without faces.
  if (faces->count <= 0) return LI_OK;
  const uint32_t w = static_cast<uint32_t>(s.width), hh = static_cast<uint32_t>(s.height);
  const uint32_t scale = skinWhiteScale(w, hh);
  const int32_t mw = static_cast<int32_t>(w / scale), mh = static_cast<int32_t>(hh / scale);
  if (mw <= 0 || mh <= 0) return LI_OK;  // too small to hold a mask pixel
  LiMask mask{};
  if (liMaskCreate(h->arena, &mask, mw, mh) != LI_OK) return LI_ERR_MEMORY;
  const int32_t k = static_cast<int32_t>(scale);
  int32_t rc = h->mode ? faceMaskBuildAlt(h->arena, &s, faces->rects, faces->count, k, k, &mask)
                       : faceMaskBuild(h->arena, &s, faces->rects, faces->count, k, k, &mask);
  // Nothing is written to dst unless the mask was built; a build error such as LI_ERR_NO_SKIN goes
  // to the caller once the mask is released.
  if (rc == LI_OK) rc = skinWhiteApply(h->arena, &s, &d, &mask, h->level, h->contrast, h->chroma);
  liMaskRelease(h->arena, &mask);
  return rc;
}

}  // extern "C"
