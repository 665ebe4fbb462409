// Skin smoothing: finds the skin of each face at a reduced working scale and
// flattens its fine texture through a per-band Laplacian pyramid. Calling
// order: ZFS_Init, setters, ZFS_SetFeaturePts (optional),
// ZFS_Face_Smoothing any number of times, ZFS_UnInit. A handle serves one
// thread at a time; calls on different handles may run at the same time.
#ifndef SKINSMOOTH_SKINSMOOTH_H
#define SKINSMOOTH_SKINSMOOTH_H

#include "common/LiImage.h"
#include "common/LiMask.h"
#include "facefeatures/FcxTypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 16 key points of a face taken from its 95 landmarks: eye corners and
// brow ends, four mouth points, three contour points and the nose base.
typedef struct KeyPoints16 {
  fcx_point points[16];
} KeyPoints16;

typedef struct FsHandle {
  MemArena* arena;
  uint32_t mode;
  LiMask work_mask;
  int32_t divisor;
  int32_t source_width;
  int32_t source_height;
  int32_t region_flag;
  int32_t level;
  int32_t flag;
  KeyPoints16* key_points;
  int32_t key_point_faces;  // sets held; faces beyond them get no exclusion
} FsHandle;

typedef void (*ZfsProgress)(void* user, int32_t percent);

int32_t ZFS_Init(MemArena* arena, FsHandle** out);
void ZFS_UnInit(FsHandle* h);
int32_t ZFS_SetLevel(FsHandle* h, int32_t level);
int32_t ZFS_SetMode(FsHandle* h, uint32_t mode);
int32_t ZFS_SetFlag(FsHandle* h, int32_t flag);
int32_t ZFS_SetFeaturePts(FsHandle* h, const FaceLandmarks* points, int32_t count, int32_t faces);
int32_t ZFS_Face_Smoothing(FsHandle* h, const LiImage* src, const LiFaces* faces, const LiImage* dst,
                           ZfsProgress progress, void* user);

// The key points of one face from its 95 landmarks.
void fsKeyPoints16(const fcx_point* landmarks95, KeyPoints16* out);

#ifdef __cplusplus
}
#endif

#endif
