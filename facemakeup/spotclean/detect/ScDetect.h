// Spot detection in the normalised face frame: the skin map without the
// facial features, Sobel gradients, the Canny edge map and the zone around
// long edges (ScDetect.cpp); then the ring-template blob response, peaks,
// floods, the spot filters, nose-candidate removal and the final spot map
// (ScBlobs.cpp). Planes are one byte a pixel with a pitch in bytes unless
// said otherwise.
#ifndef SPOTCLEAN_DETECT_SCDETECT_H
#define SPOTCLEAN_DETECT_SCDETECT_H

#include "common/LiImage.h"
#include "facefeatures/FcxTypes.h"

// Working key points: eyes 0-1 and 2-3, brows 4-5 and 6-7, mouth 8-11, nose
// 12, contour 13-15.
struct ScKeys {
  fcx_point p[16];
  uint8_t f[16];
  int32_t count;
};

struct ScPlane {
  uint8_t* px;
  int32_t pitch;
  uint8_t& at(int32_t x, int32_t y) const { return px[y * pitch + x]; }
};

// The spot map's values at the end of detection.
constexpr uint8_t kScSpot = 100;
constexpr uint8_t kScSkin = 255;
constexpr int32_t kScCandidates = 1024;

struct ScCandidates {
  int32_t* xy;  // kScCandidates pairs
  int32_t count;
};

// Orientation code 1..4 of a face from its eye corners.
int32_t scOrientation(const ScKeys& k);
// 4-connected breadth-first fill of the pixels equal to label from (x, y);
// list holds capacity positions. Returns the number of pixels given fill and
// their box relative to the seed.
int32_t scFillComponent(uint8_t* plane, int32_t pitch, int32_t w, int32_t h, int32_t x, int32_t y, int32_t label,
                        int32_t fill, int32_t* list, int32_t capacity, LiRect* box);
// Nearest-sample resize (a row copy at equal sizes).
void scResizePlane(const uint8_t* src, int32_t src_pitch, int32_t w, int32_t h, uint8_t* dst, int32_t dst_pitch,
                   int32_t W, int32_t H);

// Face zone of the frame by orientation code (exclusive bounds).
LiRect scFaceZone(int32_t w, int32_t h, int32_t o);
extern const int32_t kScShape[21];

void scPerpendicular(fcx_point a, fcx_point b, int32_t width, fcx_point* p, fcx_point* q);
void scDrawLine(const ScPlane& pl, int32_t w, int32_t h, int32_t v, fcx_point a, fcx_point b);
void scFillPolygon(const ScPlane& pl, int32_t w, int32_t h, const fcx_point* pts, int32_t n, int32_t v);
// 0, or -2 when an eye or brow shape leaves the frame; eyes gives P1..P4.
int32_t scExcludeFeatures(const ScPlane& sm, int32_t w, int32_t h, const ScKeys& k, int32_t v, fcx_point eyes[4]);

// Clears the skin map beyond the line through the middles of the brows, on
// the side away from the mouth; nothing without both brows and the mouth.
void scClearAboveBrows(const ScPlane& sm, int32_t w, int32_t h, const ScKeys& k);

// dx, dy: int16 planes; g: uint16 plane (pitches in samples).
void scSobel(const ScPlane& l, int32_t w, int32_t h, int16_t* dx, int16_t* dy, uint16_t* g, int32_t pitch,
             int64_t* sum, int32_t* max);
// 0 for a frame without any luma change.
int32_t scEdgeThreshold(const int16_t* dx, const int16_t* dy, int32_t pitch, const ScPlane& sm, int32_t w, int32_t h,
                        int32_t max, int32_t percent);
int32_t scCanny(MemArena* arena, const int16_t* dx, const int16_t* dy, int32_t pitch, const ScPlane& a,
                const ScPlane& b, const ScPlane& sm, int32_t w, int32_t h, const LiRect& band, int64_t sum,
                int32_t low, int32_t high);
int32_t scDilate(MemArena* arena, const ScPlane& p, int32_t w, int32_t h, int32_t size, int32_t v);
void scDropCompactEdges(const ScPlane& a, int32_t w, int32_t h, int32_t* list, int32_t o);
int32_t scMarkEdgeZone(MemArena* arena, const ScPlane& a, const ScPlane& b, int32_t w, int32_t h);

// Blob response and spot selection.
void scBlobTemplate(int32_t k, uint8_t* out);
// Correlates rows [0, v) of l (16-bit sums and 32-bit square sums, pitch o)
// with the template; b and s address the strip's first row.
void scBlobCorrelate(const uint16_t* sums, const int32_t* squares, int32_t o, int32_t w, int32_t v,
                     const uint8_t* tmpl, int32_t k, const ScPlane& b, const ScPlane& s);
int32_t scBlobResponse(MemArena* arena, const ScPlane& l, const ScPlane& b, const ScPlane& s, int32_t w, int32_t h,
                       int64_t m);
int32_t scMarkSpots(MemArena* arena, const ScPlane& s, int32_t w, int32_t h, int32_t a, int32_t floor,
                    int32_t base, int32_t d, int32_t capacity);
int32_t scFilterSpots(MemArena* arena, const ScPlane& s, int32_t w, int32_t h, int32_t label, int32_t fill,
                      int32_t e, int32_t f, ScCandidates* list, int32_t g, int32_t nose, int32_t o);
void scFloodClear(const ScPlane& s, int32_t w, int32_t h, int32_t x, int32_t y, int32_t label);
int32_t scRemoveNoseCandidates(const ScPlane& s, const ScPlane& a, int32_t w, int32_t h, const ScKeys& k,
                               const ScCandidates& list, int32_t o);
int32_t scCheckSkinCover(MemArena* arena, const ScPlane& s, const ScPlane& sm, int32_t w, int32_t h, int32_t label,
                         int32_t fill, int32_t percent);

// The whole detection; s receives the spot map, g the gradient magnitude
// (uint16, pitch in samples).
struct ScDetectInput {
  ScPlane l;
  int32_t w, h;
  const uint8_t* skin;  // sub-mask at the working scale
  int32_t skin_pitch, skin_w, skin_h;
  ScPlane s;
  uint16_t* g;
  int32_t g_pitch;
  ScCandidates* list;
  int32_t area1024;
  int32_t o;
  int64_t m;
  int32_t strength;
  int32_t nose;
  const ScKeys* keys;
  uint8_t* skin_map;  // optional: receives the skin map spots are sought in (pitch as s)
};
int32_t scDetectSpots(MemArena* arena, const ScDetectInput& in);

#endif
