// The face detector: a boosted cascade of Haar-like features over an integral
// image of a reduced grey copy of the picture, behind two cheap pre-tests (a
// skin mask and a horizontal-line energy), with candidate grouping and face
// tracking across calls on one handle. Every byte it uses comes from a
// caller's buffer formatted as a detector pool; dropping the buffer drops
// everything. One thread at a time per pool.
#ifndef FACEDETECT_FACEDETECT_H
#define FACEDETECT_FACEDETECT_H

#include <stddef.h>
#include <stdint.h>

#include "common/LiImage.h"

#ifdef __cplusplus
extern "C" {
#endif

// Pool header at the start of the buffer. Links hold byte offsets from the
// pool start (0 for none), so the layout is the same on every build.
typedef struct ZfdPool {
  int32_t head;    // head sentinel node
  int32_t last;    // node of the block with the highest offset
  int32_t data;    // start of the data area
  int32_t usable;  // size rounded down to 4, less the header
  int32_t slots;   // node slots in the table at the end of the buffer
} ZfdPool;

typedef struct ZfdNode {
  int32_t offset;  // from the data area; 0 marks a free slot
  int32_t size;    // bytes, a multiple of 4
  int32_t next;    // next node in offset order
} ZfdNode;

typedef struct ZfdImageInfo {
  int32_t width;
  int32_t height;
  int32_t type;    // 1 BGR 24-bit, 4 packed YUYV, 5 planar 4:2:0
  int32_t stride;  // not read
} ZfdImageInfo;

typedef struct ZfdHandle ZfdHandle;

typedef int32_t (*ZfdCallback)(int32_t percent, int32_t reserved, void* user);

ZfdPool* ZFD_PoolCreate(void* buffer, int32_t size);
void* ZFD_PoolAlloc(ZfdPool* pool, int32_t size);
void ZFD_PoolFree(ZfdPool* pool, void* ptr);

// 0, 2 bad argument, 11 pixel type, 21 pool exhausted.
int32_t ZFD_Init(ZfdPool* pool, const ZfdImageInfo* info, LiFaces* faces, ZfdHandle** handle_out,
                 int32_t max_faces);
// 0, 2 bad argument, 3 stopped by the callback (faces written), 21 pool
// exhausted or no cascade. Face rectangles are inclusive.
int32_t ZFD_Detect(ZfdPool* pool, ZfdHandle* handle, const uint8_t* pixels, LiFaces* faces,
                   ZfdCallback callback, void* user);

// The trained cascade, built from the frontal-face cascade at build time.
extern const unsigned char ZfdCascadeTable[];
extern const int32_t ZfdCascadeTableSize;

#ifdef __cplusplus
}
#endif

#endif
