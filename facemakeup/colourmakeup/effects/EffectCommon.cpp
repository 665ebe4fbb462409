/*
 * Prepares what an effect paints with: a picture holding the handle's image, a colour in that
 * picture's format and a template copy the effect may change. PreparePicture has to run first,
 * because it replaces picture->format with the mapped value that ConvertColour switches on. A
 * template copy pairs mask pixels from the arena with anchors, so MirrorTemplate flips both
 * together, and ReleaseTemplate needs the same arena.
 */
#include "effects/EffectCommon.h"

#include <algorithm>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"

namespace zfm {

int32_t PreparePicture(ZfmHandle* h, LiImage* picture) {
  if (!h || !picture || !h->image) return ZFM_ERR_ARGUMENT;
  picture->format = static_cast<intptr_t>(ZFM_MapFormat(picture->format));
  // Equal data and plane0 pointers mean the picture already shares the set image's pixels.
  if (picture->data == h->image->data && picture->plane0 == h->image->plane0) return ZFM_OK;
  return ZFM_ImageCopy(h->image, picture);
}

bool ConvertColour(uint32_t format, uint32_t colour, uint32_t* out) {
  const uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
  // Bits 4 to 19 are masked out, so formats that differ only there share a conversion.
  switch (format & 0xF0000Fu) {
    case 3u:
      *out = fmBgrToYuv(colour);
      return true;
    case 0x400003u:
      *out = (r << 16) | (g << 8) | b;
      return true;
    case 0x500003u:
      *out = colour & 0xFFFFFF;
      return true;
    case 0x800003u: {
      const uint32_t yuv = fmBgrToYuv(colour);
      *out = (yuv & 0xFF0000u) | ((yuv & 0xFF) << 8) | ((yuv >> 8) & 0xFF);
      return true;
    }
    default:
      return false;
  }
}

int32_t CopyTemplate(MemArena* arena, const uint8_t* pixels, int32_t width, int32_t height, const fcx_point* anchors,
                     int32_t anchor_count, TemplateCopy* out) {
  const LiRect place{0, 0, width, height};
  if (ZFM_RegionMaskCreate(arena, &out->mask, &place)) return ZFM_ERR_MEMORY;
  liCopyRows(out->mask.pixels, out->mask.pitch, pixels, width, width, height);
  out->width = width;
  out->height = height;
  // Six is the capacity of TemplateCopy::anchors.
  out->anchor_count = std::min(anchor_count, 6);
  for (int32_t i = 0; i < out->anchor_count; ++i) out->anchors[i] = anchors[i];
  return ZFM_OK;
}

int32_t CopyCallerTemplate(MemArena* arena, const ZfmTemplate* t, int32_t anchors, TemplateCopy* out) {
  if (t->anchor_count != anchors || !t->pixels || !t->anchors || t->width <= 0 || t->height <= 0)
    return ZFM_ERR_TEMPLATE;
  return CopyTemplate(arena, t->pixels, t->width, t->height, t->anchors, anchors, out);
}

void MirrorTemplate(TemplateCopy* t) {
  for (int32_t y = 0; y < t->height; ++y) std::reverse(t->mask.pixels + y * t->mask.pitch, t->mask.pixels + y * t->mask.pitch + t->width);
  // With width 20, anchor x 0 becomes 19, matching the reversed rows; mirroring twice restores the
  // template.
  for (int32_t i = 0; i < t->anchor_count; ++i) t->anchors[i].x = t->width - 1 - t->anchors[i].x;
}

void ReleaseTemplate(MemArena* arena, TemplateCopy* t) { ZFM_RegionMaskRelease(arena, &t->mask); }

}  // namespace zfm
