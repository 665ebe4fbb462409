// The image library shared by the five skin-retouch effect libraries and the
// make-up code: image records and pixel-format codes, rectangles and face
// lists, the caller format-index tables, result codes and the basic image
// functions. All memory comes from a MemArena (NULL: the process heap). No
// function keeps state; a record is used by one thread at a time.
#ifndef COMMON_LIIMAGE_H
#define COMMON_LIIMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "facefeatures/BitExact.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

// Result codes of the effect libraries.
#define LI_OK 0
#define LI_ERR_HANDLE (-1)
#define LI_ERR_ARGUMENT (-2)
#define LI_ERR_FORMAT (-101)
#define LI_ERR_SIZE (-102)
#define LI_ERR_SIZE_SPOT (-103)
#define LI_ERR_MEMORY (-201)
#define LI_ERR_SAMPLE_TYPE (-701)
#define LI_ERR_TEXTURE_CODE (-801)
#define LI_ERR_ORIENTATION (-903)
#define LI_ERR_NO_SKIN (-1001)

// Pixel-format codes. Bits 0-3 samples per pixel, 4-7 bytes per sample, 8
// signed, 12-15 headroom bits, 16-23 ordering variant, 28 planar; the layout
// byte is the code masked with 0xEF000000.
typedef uint32_t LiFormat;
#define LI_GREY 0x10000011u        // one 8-bit plane
#define LI_YUV444P 0x10000013u     // planes Y, U, V
#define LI_YUV422P 0x30000013u     // U, V at half width
#define LI_YUV420P 0x50000013u     // U, V at half width and height
#define LI_NV12 0x51000013u        // Y, then half-height U,V pairs
#define LI_NV21 0x52800013u        // Y, then half-height V,U pairs
#define LI_YUYV 0x20000013u        // Y0 U Y1 V
#define LI_UYVY 0x21000013u        // U Y0 V Y1
#define LI_Y8U4V4 0x22000013u      // Y0..Y7, four U, four V
#define LI_YYUV 0x23000013u        // Y0 Y1 U V
#define LI_YVYU_SWAP 0x24000013u   // Y1 V Y0 U
#define LI_YUV 0x13u               // Y, U, V bytes: the colour work image
#define LI_RGB 0x400013u           // R, G, B bytes
#define LI_BGR 0x500013u           // B, G, R bytes
#define LI_RGB565 0x1400013u       // R 11-15, G 5-10, B 0-4

#define LI_SAMPLES(code) ((int32_t)((code) & 0xFu))
#define LI_BYTES(code) ((int32_t)(((code) >> 4) & 0xFu))
#define LI_PLANAR(code) (((code) & 0x10000000u) != 0)
#define LI_LAYOUT(code) (((code) & 0xEF000000u) >> 24)
// Chroma halved horizontally (4:2:2 and 4:2:0) and vertically (4:2:0).
#define LI_HALF_X(code) ((uint32_t)(code) >= 0x20000000u && (uint32_t)(code) <= 0x5FFFFFFFu)
#define LI_HALF_Y(code) ((uint32_t)(code) >= 0x40000000u && (uint32_t)(code) <= 0x5FFFFFFFu)

// Image record: eleven pointer-sized words. Word 4 holds the pixels (or the
// one buffer of all planes) and, once the planes of a multi-plane record are
// derived, the pitch of plane 1. Pitches count samples.
typedef struct LiImage {
  intptr_t width;
  intptr_t height;
  intptr_t format;  // caller format index on the API, LiFormat inside a library
  intptr_t pitch;   // row pitch, or pitch of plane 0
  intptr_t data;    // pixels / all planes / pitch of plane 1
  intptr_t pitch2;  // pitch of plane 2
  intptr_t reserved6;
  intptr_t plane0;
  intptr_t plane1;
  intptr_t plane2;
  intptr_t reserved10;
} LiImage;

// Right and bottom exclusive.
typedef struct LiRect {
  int32_t left, top, right, bottom;
} LiRect;

typedef struct LiPoint {
  int32_t x, y;
} LiPoint;

// Face lists of the Process calls: whitening, smoothing, dark circles.
typedef struct LiFaces {
  LiRect* rects;
  int32_t count;
} LiFaces;

// Spot cleaning.
typedef struct LiFacesSpot {
  LiRect* rects;
  int32_t* flags;
  int32_t count;
} LiFacesSpot;

// Teeth whitening.
typedef struct LiFacesTeeth {
  LiRect* rects;
  int32_t count;
  int32_t* codes;
} LiFacesTeeth;

// Caller format index -> LiFormat; 0 marks an index the library lacks.
#define LI_FORMAT_INDICES 17
extern const uint32_t liFormatsWhitening[LI_FORMAT_INDICES];  // whitening, teeth whitening
extern const uint32_t liFormatsSmoothing[LI_FORMAT_INDICES];  // smoothing, dark circles
extern const uint32_t liFormatsSpot[LI_FORMAT_INDICES];       // spot cleaning

// Copies the record and replaces word 2 by the table's code; an index the
// table lacks stays as it is (an unknown code from then on).
void liImgMapFormat(LiImage* out, const LiImage* in, const uint32_t* table);

// Memory.
void* liAlloc(MemArena* arena, int32_t bytes);
void liFree(MemArena* arena, void* ptr);
void liMemCopy(void* dst, const void* src, int32_t bytes);
void liMemSet(void* dst, int32_t value, int32_t bytes);
int32_t liAlign4(int32_t n);
int32_t liClock(void);
void liBufRelease(MemArena* arena, void** slot);
// Nothing happens when dst equals src.
void liCopyRows(void* dst, int32_t dst_pitch, const void* src, int32_t src_pitch, int32_t bytes,
                int32_t rows);

// Records. liImgCreate: 0, -101 (words 0-2 written, nothing allocated) or -201.
int32_t liImgCreate(MemArena* arena, LiImage* out, LiFormat code, int32_t width, int32_t height);
void liImgRelease(MemArena* arena, LiImage* img);
int32_t liImgSetPlanes(LiImage* img);
int32_t liImgCopy(const LiImage* src, const LiImage* dst);
int32_t liImgOffset(LiImage* img, int32_t x, int32_t y);
// Colour word: bits 16-23, 8-15, 0-7 are the three samples (Y, U, V; R, G, B
// for 5-6-5; the bytes in memory order for three-byte codes). No clipping.
void liImgSetPixel(const LiImage* img, int32_t x, int32_t y, uint32_t colour);
uint32_t liImgGetPixel(const LiImage* img, int32_t x, int32_t y);

// Rectangles and matrices.
void liRectSetAll(LiRect* r, int32_t v);
void liRectForChroma(LiRect* out, const LiRect* r, LiFormat code);
void liRectMax(LiRect* out, const LiRect* a, const LiRect* b);
// Leaves out untouched when the determinant is exactly 0.
void liMat3Invert(const float m[9], float out[9]);

// Conversion: equal codes copy; any other pair outside the converter's table
// gives -101 before anything is written. The source's size is used.
int32_t liImgConvert(const LiImage* src, const LiImage* dst);
// Fills dst (normally a 0x13 work image) from every dx-th column and dy-th row.
void liImgDownsample(const LiImage* src, const LiImage* dst, int32_t dx, int32_t dy);
// 0xRRGGBB -> (Y << 16) | (U << 8) | V.
void liRgbToYuv(uint32_t colour, uint32_t* out);

#ifdef __cplusplus
}
#endif

#endif
