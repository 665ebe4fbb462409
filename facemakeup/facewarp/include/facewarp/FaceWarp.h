// Face reshaping: thin face, large eyes, smile, narrow nose, cheek lift and
// nose shading, one mode per handle. Calling order: ZFW_Init, ZFW_SetLevel,
// ZFW_Face_Warping any number of times, ZFW_UnInit. All memory comes from the
// caller's arena (NULL: the process heap); a handle serves one thread at a
// time. Results: 0 success, 2 bad argument, 3 no landmarks, 4 out of memory.
// The caller's source picture is only read.
#ifndef FACEWARP_FACEWARP_H
#define FACEWARP_FACEWARP_H

#include <stdint.h>

#include "common/LiImage.h"
#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Image format word codes of this library: 1 and 2 three 8-bit channels, 3 YUYV.
#define ZFW_FORMAT_RGB 1
#define ZFW_FORMAT_RGB2 2
#define ZFW_FORMAT_YUYV 3

// Face list: face n's landmarks start at point n * (total / count).
typedef struct LiFacesWarp {
  LiRect* rects;
  intptr_t unused;
  int32_t count;
  fcx_point* points;
  int32_t total;
} LiFacesWarp;

typedef struct ZfwRegionList {
  LiRect* rects;  // room for three
  int32_t count;
} ZfwRegionList;

typedef struct ZfwControlPoints {
  fcx_point p[24];
} ZfwControlPoints;

typedef struct ZfwRadialParams ZfwRadialParams;
typedef void (*ZfwRadialFn)(int32_t r2, int32_t* u, int32_t* v, const ZfwRadialParams* p);

struct ZfwRadialParams {
  int32_t a, b;              // strengths, Q15
  int32_t step_x, step_y;    // growth of the normalised coordinates per pixel, Q15
  int32_t half_w, half_h;    // half the box size, Q15
  int32_t mirror;
  int32_t left, top, right, bottom;
  fcx_point points[12];
  ZfwRadialFn fn;
  int32_t roll;
  int32_t frame_w, frame_h;
};

typedef struct ZfwPointPair {
  int32_t x0, y0, x1, y1;
  struct ZfwPointPair* next;
} ZfwPointPair;

typedef struct ZfwLinePair {
  int32_t x0, y0, x1, y1, x2, y2, x3, y3;
  struct ZfwLinePair* next;
} ZfwLinePair;

typedef struct ZfwWarpRegion {
  LiRect rect;
  ZfwPointPair* points;
  ZfwLinePair* lines;
  struct ZfwWarpRegion* next;
} ZfwWarpRegion;

typedef struct ZfwFieldSetup {
  ZfwControlPoints* points;
  int32_t count;
  int32_t dv, d3;
  LiRect box;
  int32_t strength;
  ZfwWarpRegion* regions;
  int32_t frame_w, frame_h;  // working frame, the limit of the cheek lift's widened box
} ZfwFieldSetup;

typedef struct ZfwPixelContext {
  int32_t left, top, right, bottom;
  int32_t qleft, qtop, qright, qbottom;
  int32_t pic_w, pic_h;  // Q15
  int32_t level6;
  int32_t bridge;
  int32_t roll;
  int32_t frame_w, frame_h;
  int32_t format;
  int32_t out_w, out_h;
  const uint8_t* src;
  int32_t src_pitch;
  uint8_t* out;
  int32_t out_pitch;
} ZfwPixelContext;

typedef struct ZfwHandle {
  MemArena* arena;
  int32_t width, height, format;
  int32_t mode;
  int32_t level;
  ZfwRegionList* regions;
  int32_t roll;
  int32_t frame_w, frame_h;
  ZfwRadialParams* radial;
  ZfwFieldSetup* field;
  ZfwPixelContext* pixel;
} ZfwHandle;

// Entry points.
int32_t ZFW_Init(MemArena* arena, int32_t mode, ZfwHandle** out);
int32_t ZFW_UnInit(ZfwHandle* h);
int32_t ZFW_SetLevel(ZfwHandle* h, int32_t level);
int32_t ZFW_Face_Warping(ZfwHandle* h, const LiImage* src, const LiFacesWarp* faces, const LiImage* out);

// Fixed-point arithmetic.
int32_t ZFW_Recip(int32_t x);
int32_t ZFW_FixDiv(int32_t n, int32_t d);
int32_t ZFW_Hypot(int32_t x, int32_t y);
extern const int32_t ZfwRecipTable[1024];
extern const int32_t ZfwBorderTable[256];
extern const int32_t ZfwRecipSeed[8];

// Rotation between the picture and a face's working frame.
void ZFW_RotateToFrame(int32_t w, int32_t h, LiRect* rects, int32_t nrects, int32_t angle, fcx_point* points,
                       int32_t npoints, int32_t* wout, int32_t* hout);
void ZFW_RotateFromFrame(int32_t w, int32_t h, int32_t fw, int32_t fh, int32_t angle, fcx_point* points,
                         int32_t count, const int32_t* flags, int32_t q15);

// One face.
int32_t ZFW_PrepareFace(ZfwHandle* h, const LiImage* img, const LiRect* face, const fcx_point* landmarks,
                        int32_t count, int32_t mode, int32_t level, ZfwRegionList** out);
int32_t ZFW_ApplyRegion(ZfwHandle* h, const LiImage* src, const LiImage* out, const LiRect* region);

// Radial warps.
void ZFW_RadialBox(int32_t fw, int32_t fh, int32_t level, ZfwRadialParams* p);
int32_t ZFW_RadialWarp(MemArena* arena, ZfwRadialParams* p, const LiImage* src, const LiImage* out, int32_t mode,
                       int32_t format);
// Modes 1 and 2 on the handle's warp box: strengths from the stored level,
// then one warp (thin face) or both eye boxes with the sharpening (large eyes).
// The source must be writable: the eye boxes are carried over into it.
int32_t ZFW_RadialRegion(MemArena* arena, ZfwRadialParams* p, int32_t mode, int32_t level, const LiImage* src,
                         const LiImage* out);
void ZFW_EyeBulge(int32_t r2, int32_t* u, int32_t* v, const ZfwRadialParams* p);
void ZFW_ThinFace(int32_t r2, int32_t* u, int32_t* v, const ZfwRadialParams* p);
void ZFW_EyeBoxes(const fcx_point* points, LiRect* box1, LiRect* box2);
void ZFW_SharpenEye(const uint8_t* src, int32_t width, int32_t height, int32_t src_pitch, uint8_t* dst,
                    int32_t dst_pitch, float amount);

// Mode set-ups.
void ZFW_FieldSetupInit(ZfwFieldSetup* f, int32_t count, ZfwControlPoints* points, int32_t level, const LiRect* box);
int32_t ZFW_ModeSetup(MemArena* arena, ZfwFieldSetup* f, int32_t mode, const int32_t flags[3]);
// Kinds: 0 smile, 1 nose, 2 first cheek, 3 second cheek, 4 nose shading. The
// cheeks widen the box to hold their raw rectangle first.
#define ZFW_KIND_SMILE 0
#define ZFW_KIND_NOSE 1
#define ZFW_KIND_CHEEK1 2
#define ZFW_KIND_CHEEK2 3
#define ZFW_KIND_SHADING 4
void ZFW_RegionRect(ZfwFieldSetup* f, const ZfwControlPoints* q, int32_t kind, LiRect* out);
void ZFW_FreeRegions(MemArena* arena, ZfwFieldSetup* f);

// Feature-pair warp and nose shading. FieldWarp: 1 drawn, 0 pairs not built,
// -1 out of memory while drawing. NoseShading: 0, or -1 out of memory.
int32_t ZFW_FieldWarp(MemArena* arena, ZfwPixelContext* c, const ZfwWarpRegion* r);
int32_t ZFW_NoseShading(MemArena* arena, ZfwPixelContext* c, const ZfwWarpRegion* r);
int32_t ZFW_BorderWeight(const ZfwPixelContext* c, int32_t x, int32_t y);
void ZFW_SampleRgb(const ZfwPixelContext* c, int32_t x, int32_t y, int32_t col, int32_t row);
void ZFW_SampleYuyv(const ZfwPixelContext* c, int32_t x, int32_t y, uint8_t* row, int32_t col);
void ZFW_FillPolygon(uint8_t* mask, int32_t stride, const LiRect* box, const fcx_point* points, int32_t count,
                     int32_t* crossings, int32_t value, int32_t limit);
int32_t ZFW_BoxBlur(MemArena* arena, uint8_t* mask, int32_t width, int32_t height, int32_t stride, int32_t d);
void ZFW_ToneCurve(int32_t offset, int32_t contrast, uint8_t table[256]);

#ifdef __cplusplus
}
#endif

#endif
