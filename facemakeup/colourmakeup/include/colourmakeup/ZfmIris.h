// The iris locator of eye colour and eye outline: an eye-aligned frame, a
// contrast-stretched patch around each eye, the iris circle found by edge
// voting and the visible iris as a feathered mask, checked for plausibility.
// Results are cached in the handle until ZFM_SetImage.
#ifndef COLOURMAKEUP_ZFMIRIS_H
#define COLOURMAKEUP_ZFMIRIS_H

#include "colourmakeup/ZfmHandle.h"

#ifdef __cplusplus
extern "C" {
#endif

// Frame mappings, integer 16.16.
fcx_point ZFM_ToEyeFrame(const ZfmEyeFrame* frame, int32_t x, int32_t y);
fcx_point ZFM_FromEyeFrame(const ZfmEyeFrame* frame, int32_t x, int32_t y);
// Bounding box in the picture of a frame rectangle (right, bottom exclusive).
LiRect ZFM_FrameRectToImage(const ZfmEyeFrame* frame, const LiRect* rect);

// Locates both irises; each non-NULL output gets the circle in picture
// coordinates. 0, -2 (no handle or image), -1401 (no eye boxes), -1404
// (implausible, also on every later call until ZFM_SetImage), -1405, -1406,
// -1408, -201.
int32_t ZFM_LocateIris(ZfmHandle* h, ZfmIrisCircle* iris1, ZfmIrisCircle* iris2);
// Locates the irises, builds the regions when missing and copies their
// records (the masks stay the handle's).
int32_t ZFM_GetIrisRegions(ZfmHandle* h, ZfmIrisRegion* region1, ZfmIrisRegion* region2);
// Circles (eye-frame coordinates) and regions given from outside; the
// regions' masks are copied.
int32_t ZFM_SetIrisCircles(ZfmHandle* h, const ZfmIrisCircle* circle1, const ZfmIrisCircle* circle2);
int32_t ZFM_SetIrisRegions(ZfmHandle* h, const ZfmIrisRegion* region1, const ZfmIrisRegion* region2);

// The caches: patches with their samples, circles, regions with their masks.
void zfmReleaseIrisCaches(ZfmHandle* h);

#ifdef __cplusplus
}
#endif

#endif
