// Spot cleaning: finds small dark blemishes on the skin of each face, away
// from the eyes, brows, mouth, nose and long edges, and repairs each by a
// gradient-domain clone of a neighbouring patch of skin. Calling order:
// ZSC_Init, ZSC_SetLevel, ZSC_SetFeaturePts, ZSC_Spot_Cleaning any number of
// times, ZSC_UnInit. A handle serves one thread at a time; the library keeps
// no global state. A failed ZSC_Spot_Cleaning leaves dst as it was.
#ifndef SPOTCLEAN_SPOTCLEAN_H
#define SPOTCLEAN_SPOTCLEAN_H

#include "common/LiImage.h"
#include "common/LiMask.h"
#include "facefeatures/FcxTypes.h"
#include "skinsmooth/SkinFinder.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ScFacePoints {
  fcx_point* points;  // the face's 16 key points
  uint8_t* flags;     // one validity flag a point
  int32_t count;
} ScFacePoints;

typedef struct ScHandle {
  MemArena* arena;
  int32_t variant;  // 1: the face rectangle is widened before the skin is taken
  LiMask mask;
  ScFacePoints* point_sets;
  int32_t faces;
  int32_t strength;  // 0 switches the effect off
} ScHandle;

typedef void (*ZscProgress)(void* user, int32_t percent);

// 0 or -201 (*out untouched).
int32_t ZSC_Init(MemArena* arena, uint32_t mode, ScHandle** out);
void ZSC_UnInit(ScHandle* h);
int32_t ZSC_SetLevel(ScHandle* h, int32_t strength);
// count must be 95; another count gives -2 after the point sets were made
// (they then hold no points).
int32_t ZSC_SetFeaturePts(ScHandle* h, const FaceLandmarks* points, int32_t count, int32_t faces);
// 0, -2, -101, -103, -201 or -1001.
int32_t ZSC_Spot_Cleaning(ScHandle* h, const LiImage* src, const LiFacesSpot* faces, const LiImage* dst,
                          ZscProgress progress, void* user);

// Steps, for the tools and the tests.
// The working divisor of a source: 2, doubled while the mask would exceed
// 154,112 pixels.
int32_t scWorkDivisor(int32_t width, int32_t height);
// The face rectangle, widened by about (sqrt 2 - 1) / 4 of its width on each
// side for variant 1 and clipped to the image.
LiRect scExpandRect(const LiRect* r, int32_t width, int32_t height, int32_t variant);
// The normalised frame of a face rectangle r whose skin region gave the
// union rectangle u: faces larger than 300 pixels on a side are scaled by
// 300 / their width and height; 0 when the face is too small to treat.
int32_t scFrameSize(const LiRect* r, const LiRect* u, int32_t* width, int32_t* height);
// One face's spots as ZSC_Spot_Cleaning finds them, kept for a separate
// repair so that tools can look at or time the two halves: scFindFaceSpots
// (src is not changed), scFaceSpotsMask (255 at the image pixels the clone
// pastes over), scFaceSkinMask (255 at the image pixels on the skin map the
// spots were sought in: the found skin below the brows, without the eyes,
// brows and mouth), scRepairFaceSpots (once, on the picture the spots were
// found in), scFaceSpotsRelease. *out stays null when the face is skipped.
typedef struct ScFaceSpots ScFaceSpots;
int32_t scFindFaceSpots(ScHandle* h, const LiImage* src, const LiFacesSpot* faces, int32_t face, ScFaceSpots** out);
void scFaceSpotsMask(const ScFaceSpots* spots, uint8_t* mask, int32_t pitch, int32_t width, int32_t height);
void scFaceSkinMask(const ScFaceSpots* spots, uint8_t* mask, int32_t pitch, int32_t width, int32_t height);
int32_t scRepairFaceSpots(ScFaceSpots* spots, const LiImage* dst);
void scFaceSpotsRelease(ScFaceSpots* spots);
// The skin check at full resolution: the finder's seed grid inside the
// rectangle's ellipse, each point the mean of the 4 x 4 pixels around it.
// 0 (seeds may be 0) or -1001 when no grid point is skin-coloured.
int32_t scSampleSkinSeeds(const LiImage* img, const LiRect* rect, FsSeeds* seeds, int32_t margin);

#ifdef __cplusplus
}
#endif

#endif
