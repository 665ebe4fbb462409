// Shared steps of the apply calls: the picture preamble, colour conversion by
// format class and owned template copies.
#ifndef COLOURMAKEUP_EFFECTS_EFFECTCOMMON_H
#define COLOURMAKEUP_EFFECTS_EFFECTCOMMON_H

#include "colourmakeup/ZfmHandle.h"

namespace zfm {

// Maps the picture's format index in place and copies the set image into it
// when their pixels differ: 0, -2 (no handle, picture or image) or the copy's
// -101, so that no effect paints over a picture that lacks the set image.
int32_t PreparePicture(ZfmHandle* h, LiImage* picture);

// Colour word -> the picture's colour space by format class; false for a
// class the effects do not handle.
bool ConvertColour(uint32_t format, uint32_t colour, uint32_t* out);

// A template as a placed mask at {0, 0, width, height} with its anchors.
struct TemplateCopy {
  ZfmRegionMask mask{};
  fcx_point anchors[6]{};
  int32_t width = 0;
  int32_t height = 0;
  int32_t anchor_count = 0;
};
int32_t CopyTemplate(MemArena* arena, const uint8_t* pixels, int32_t width, int32_t height, const fcx_point* anchors,
                     int32_t anchor_count, TemplateCopy* out);
// A caller template (one channel) with exactly `anchors` anchors, or -1201.
int32_t CopyCallerTemplate(MemArena* arena, const ZfmTemplate* t, int32_t anchors, TemplateCopy* out);
// Rows reversed and anchor x -> width - 1 - x.
void MirrorTemplate(TemplateCopy* t);
void ReleaseTemplate(MemArena* arena, TemplateCopy* t);

}  // namespace zfm

#endif
