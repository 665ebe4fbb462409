// Teeth whitening: finds the visible teeth of each face at a reduced working
// scale (the mouth opening the skin cannot reach, split by local contrast
// into teeth-like parts) and raises their luma and blue-difference chroma and
// lowers the red-difference chroma under the soft teeth mask. Calling order:
// ZTW_Init, ZTW_SetLevel, ZTW_SetFeaturePts, ZTW_Teeth_Whitening any number
// of times, ZTW_UnInit. A handle serves one thread at a time.
#ifndef TEETHWHITE_TEETHWHITE_H
#define TEETHWHITE_TEETHWHITE_H

#include "common/LiImage.h"
#include "common/LiMask.h"

#ifdef __cplusplus
extern "C" {
#endif

// Mouth points of a face: landmarks 75, 78, 81, 84 as {x, y} pairs.
#define TW_ENTRY_WORDS 8
#define TW_STORE_FACES 32

typedef struct TwHandle {
  MemArena* arena;
  int32_t level;  // default 80
  int32_t* store;         // TW_ENTRY_WORDS words a face, or null
  int32_t store_faces;    // entries the store holds (at least 32)
} TwHandle;

typedef void (*ZtwProgress)(void* user, int32_t percent);

// -2 for a null out; -201 with *out null.
int32_t ZTW_Init(MemArena* arena, TwHandle** out);
void ZTW_UnInit(TwHandle* h);
int32_t ZTW_SetLevel(TwHandle* h, int32_t level);
// n 16 (KeyPoints16 sets) or 95 (FaceLandmarks); another n gives -2 after
// the store was made. The store grows to hold every face; -201 when it
// cannot.
int32_t ZTW_SetFeaturePts(TwHandle* h, const int32_t* points, int32_t n, int32_t faces);
// 0, -2, -101 (a layout the whitening pass does not know), -102, -201, -903
// (an orientation code outside 1..12) or -1001. Faces before a failing one
// keep their whitening.
int32_t ZTW_Teeth_Whitening(TwHandle* h, const LiImage* src, const LiFacesTeeth* faces, const LiImage* dst,
                            ZtwProgress progress, void* user);

// Steps, for the tools and the tests. Images are library copies (LiFormat
// codes, planes set).
int32_t twCheckCode(int32_t code);
// The whitening strength of a level: 3.6 x level, truncated.
int32_t twStrength(int32_t level);
int32_t twWorkDivisor(int32_t w, int32_t h);
int32_t twAlignX(LiFormat code, int32_t x);
int32_t twBuildTeethMask(MemArena* arena, const LiImage* src, LiRect* face, int32_t code, const int32_t* points,
                         LiMask* out);
int32_t twWhitenFace(const LiImage* dst, LiRect* face, const LiMask* o, int32_t level);
int32_t twWhitenRegion(const LiImage* img, const LiMask* o, int32_t level);
// Per pixel of a Y,U,V plane: 255 for neutral or green pixels, about
// 256 Gr / R for red ones.
void twRatioMap(const uint8_t* yuv, int32_t pitch, uint8_t* grey, int32_t grey_pitch, int32_t width, int32_t height);
extern const uint32_t twRatioTable[256];
// The size x size maximum (take_max) or minimum of a mask where the window
// fits; other pixels keep their value. src and dst may be one mask.
int32_t twMaskRank(MemArena* arena, const LiMask* src, LiMask* dst, int32_t size, int32_t take_max);
int32_t twTeethMask(MemArena* arena, const LiImage* work, const LiMask* s, int32_t code, const int32_t* points,
                    LiMask* o);

#ifdef __cplusplus
}
#endif

#endif
