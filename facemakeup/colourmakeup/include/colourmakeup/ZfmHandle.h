// The colour make-up family: one handle per face crop, the set-up calls that
// turn landmarks into the family's 16-point key set, and the effects' setters
// and apply calls. A handle is used by one thread at a time; the library
// keeps no global state. Every call returns 0 or a negative ZFM_ERR_ code.
#ifndef COLOURMAKEUP_ZFMHANDLE_H
#define COLOURMAKEUP_ZFMHANDLE_H

#include "colourmakeup/ZfmTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZfmHandle {
  MemArena* arena;
  LiImage* image;  // owned copy of the set descriptor, format mapped
  ZfmKeyPoints* keys;
  ZfmKeyPoints* prev_keys;
  int32_t key_count;
  ZfmEyeFrame eye_frame;
  ZfmEyeBox* eye_box1;  // owned copies of the caller's boxes
  ZfmEyeBox* eye_box2;
  ZfmEyePatch* eye_patches;
  ZfmIrisCircle* iris_circles;
  ZfmIrisRegion* iris_regions;
  ZfmRegionMask eye_mask1;
  ZfmRegionMask eye_mask2;
  ZfmRegionMask lip_mask;
  int32_t eye_shadow_level;
  int32_t eye_shadow_shimmer;
  uint32_t eye_shadow_colour;
  ZfmTemplate* eye_shadow_template;
  int32_t eye_line_level;
  int32_t eye_line_lower;
  int32_t eye_lash_level;
  ZfmTemplate* upper_lash_template;
  int32_t eye_lash_lower;
  ZfmTemplate* lower_lash_template;
  int32_t blush_level;
  uint32_t blush_colour;
  ZfmTemplate* blush_template;
  int32_t eye_colour_level;
  uint32_t eye_colour;
  ZfmTemplate* eye_colour_texture;
  int32_t eye_outline_level;
  ZfmTemplate* eye_outline_texture;
  void* eye_outline_texture_mode;
  int32_t lip_level;
  int32_t lip_highlight;
  int32_t lip_gloss;
  uint32_t lip_colour;
  int32_t lip_cache_highlight;
  ZfmRegionMask lip_highlight_mask;
  ZfmRegionMask lip_highlight_base;
  // Set when the located irises failed the plausibility checks; every later
  // iris call answers -1404 until ZFM_SetImage.
  int32_t iris_implausible;
} ZfmHandle;

// Unused progress callback of the apply calls.
typedef int32_t (*ZfmCallback)(int32_t, intptr_t);

typedef struct ZfmVersion {
  int32_t major;
  int32_t minor;
  int32_t reserved;
  int32_t build;
  const char* name;
  const char* date;
} ZfmVersion;

const ZfmVersion* ZFM_GetVersion(void);
const ZfmVersion* ZFM_GetEyeOutlineVersion(void);

// Set-up.
int32_t ZFM_Create(MemArena* arena, ZfmHandle** out);
void ZFM_Destroy(ZfmHandle* h);
int32_t ZFM_SetImage(ZfmHandle* h, const LiImage* image);
// 16 points as they are; 95 or 83 landmarks through the key table; any other
// count -1200 with the current set kept.
int32_t ZFM_SetFeaturePts(ZfmHandle* h, const fcx_point* points, int32_t count);
int32_t ZFM_ConvertKeyPoints(const fcx_point* points, int32_t count, ZfmKeyPoints* out);
// The boxes are copied.
int32_t ZFM_SetEyeRects(ZfmHandle* h, const ZfmEyeBox* eye1, const ZfmEyeBox* eye2);

// Key points; -1200 unless the key count is 16.
int32_t ZFM_GetEyePoints(const ZfmHandle* h, fcx_point eye1[4], fcx_point eye2[4]);
int32_t ZFM_GetMouthPoints(const ZfmHandle* h, fcx_point out[6]);
int32_t ZFM_GetCheekPoints(const ZfmHandle* h, fcx_point left[3], fcx_point right[3]);
int32_t ZFM_SameMouthPoints(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count);
int32_t ZFM_SameEye1Points(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count);
int32_t ZFM_SameEye2Points(const ZfmKeyPoints* a, const ZfmKeyPoints* b, int32_t count);

// Blush.
int32_t ZFM_SetBlushLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_SetBlushColor(ZfmHandle* h, uint32_t colour);
int32_t ZFM_SetBlushTemplate(ZfmHandle* h, ZfmTemplate* tmpl);
int32_t ZFM_Apply_Blush(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);

// Eye shadow.
int32_t ZFM_SetEyeShadowLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_SetEyeShadowFlash(ZfmHandle* h, int32_t level);
int32_t ZFM_SetEyeShadowColor(ZfmHandle* h, uint32_t colour);
int32_t ZFM_SetEyeShadowTemplate(ZfmHandle* h, ZfmTemplate* tmpl);
int32_t ZFM_Apply_Eye_Shadow(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);

// Eye lash and eye line.
int32_t ZFM_SetEyeLashLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_SetEyeLashLower(ZfmHandle* h, int32_t flag);
int32_t ZFM_SetEyeLashTemplate(ZfmHandle* h, ZfmTemplate* upper);
int32_t ZFM_SetEyeLashLowerTemplate(ZfmHandle* h, ZfmTemplate* lower);
int32_t ZFM_SetEyeLineLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_SetEyeLineLower(ZfmHandle* h, int32_t flag);
int32_t ZFM_Apply_Eye_Lash(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);
int32_t ZFM_Apply_Eye_Line(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);

// Eye colour and eye outline (the irises are located on first use).
int32_t ZFM_SetEyeColorRGB(ZfmHandle* h, uint32_t colour);
int32_t ZFM_SetEyeColorLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_SetEyeOutlineLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_Apply_Eye_Color(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);
int32_t ZFM_Apply_Eye_Outline(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);

// Lip stick.
int32_t ZFM_SetLipStickLevel(ZfmHandle* h, int32_t level);
int32_t ZFM_SetLipStickHighlight(ZfmHandle* h, int32_t highlight);
int32_t ZFM_SetLipStickGloss(ZfmHandle* h, int32_t gloss);
int32_t ZFM_SetLipStickColor(ZfmHandle* h, uint32_t colour);
int32_t ZFM_Apply_Lip_Stick(ZfmHandle* h, LiImage* picture, ZfmCallback callback, intptr_t user);

#ifdef __cplusplus
}
#endif

#endif
