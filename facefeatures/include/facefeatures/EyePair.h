// The eye-pair detector: finds both eyes inside up to twenty face boxes of a
// grey or colour picture, faces turned by quarter turns or multiples of 30
// degrees included. A scan places one box per eye with the eye cascade (a
// dark-blob finder standing in where the cascade finds nothing); a
// refinement re-centres the boxes with a second cascade. All memory comes
// from a MemArena; one thread at a time per detector.
#ifndef FACEFEATURES_EYEPAIR_H
#define FACEFEATURES_EYEPAIR_H

#include <stdint.h>

#include "facefeatures/CoreSeq.h"
#include "facefeatures/EyeCascade.h"
#include "facefeatures/ImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Status codes.
#define EYE_OK 0
#define EYE_BAD_ARGUMENT 2
#define EYE_BAD_FORMAT 3
#define EYE_NO_MEMORY 4

// Pixel formats of the detector's images.
#define EYE_FORMAT_GREY 0x701
#define EYE_FORMAT_YUYV 0x501
#define EYE_FORMAT_BGR 0x201
#define EYE_FORMAT_RGB 0x204

#define EYE_MAX_FACES 20
#define EYE_SCAN_MAX_FACES 15
#define EYE_WORK_SIDE 300

// The picture: only the first plane and pitch are read.
typedef struct EyeImage {
  uint32_t format;
  int32_t width;
  int32_t height;
  unsigned char* planes[4];
  int32_t pitches[4];
} EyeImage;

// Boxes {left, top, right, bottom}, inclusive; orientation codes 1 upright,
// 2 head towards the left, 3 towards the right, 4 upside down, 5-12 turned
// by 30, 60, 120, 150, 210, 240, 300, 330 degrees.
typedef struct EyeFaceList {
  int32_t* boxes;
  int32_t* orientations;
  int32_t count;
} EyeFaceList;

typedef struct EyePairRecord {
  int32_t x1, y1, w1, h1;
  int32_t x2, y2, w2, h2;
  int32_t status;  // eye boxes placed; 2 completes the pair
} EyePairRecord;

typedef struct EyePairResult {
  EyePairRecord* pairs;
  int32_t* found;  // 1 where the pair is complete
  int32_t count;
  int32_t found_count;
} EyePairResult;

// Called after each refinement scale with (0, user); 1 ends the scale loop.
typedef int32_t (*EyeProgress)(int32_t value, void* user);

// ---- Image conversion ----

// Fills all of dst (8-bit, one channel) from the rectangle of src turned
// upright by the orientation, mirrored left to right when asked, with 16.16
// bilinear steps. 2 for a destination without pixels; otherwise 0 (also for
// an unknown format or orientation, which write nothing). Reads stay inside
// the source image.
int32_t region_to_luma(CoreImage* dst, int32_t x, int32_t y, int32_t w, int32_t h, const EyeImage* src,
                       int32_t mirror, uint32_t orientation);
// The scan's converter: orientations 1-4; 3 for a format it does not know,
// 2 for a destination without pixels, else 0.
int32_t patch_to_luma(const EyeImage* src, CoreImage* dst, int32_t x, int32_t y, int32_t w, int32_t h,
                      int32_t mirror, uint32_t orientation);
// The samplers of 4-byte B, G, R, x pixels, which never read outside the
// rectangle; index 2 * (orientation - 1) + mirror. origin is {x, y}.
typedef void (*EyeSamplerX32)(unsigned char* dst_data, int32_t dst_step, int32_t dst_width, int32_t dst_height,
                              const unsigned char* src_data, int32_t src_pitch, int32_t w, int32_t h,
                              const int32_t* origin);
extern const EyeSamplerX32 patch_to_luma_x32[8];

// ---- Rotation ----

// The angle of orientations 5-12 (0 for the others).
float eye_orientation_angle(int32_t orientation);
// Corners A and B (the top edge) of a turned face, held inside the image:
// corners[0..3] = Ax, Ay, Bx, By.
void eye_turned_corners(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t orientation,
                        int32_t width, int32_t height, int32_t corners[4]);
// Fills dst (8-bit grey) from the source rectangle whose top edge runs from
// A to B, turned by the orientation's angle; 255 where the source point
// falls outside. params receives a, b, tx, ty (Q15) for mapping back;
// scale_out, when given, the source pixels per target pixel. 3 for a format
// it cannot read, 2 for bad arguments.
int32_t rotate_region(const EyeImage* src, CoreImage* dst, const int32_t corners[4], int32_t orientation,
                      int32_t params[4], double* scale_out);
// A box found in a work image, mapped back into the picture.
void eye_map_back(const int32_t params[4], int32_t face_w, int32_t face_h, int32_t box[4]);
// The argument checks shared by detection and refinement: 0 or 2.
int32_t eye_check_arguments(const EyeImage* image, const EyeFaceList* faces, int32_t max_faces);

// ---- Scan ----

typedef struct EyeScanStage {
  EyeCascade* cascade;
  EyePairRecord* pairs;  // 15
  int32_t* flags;        // 15
} EyeScanStage;

// 0, 2 (cascade not loadable) or 4.
int32_t eyescan_create(MemArena* arena, EyeScanStage** out);
int32_t eyescan_release(MemArena* arena, EyeScanStage* stage);
int32_t eyepair_scan(MemArena* arena, EyeScanStage* stage, const EyeImage* image, const EyeFaceList* faces,
                     EyePairResult* result, EyeProgress progress, void* user);
int32_t scan_face_upright(MemArena* arena, EyeScanStage* stage, const EyeImage* image, int32_t left, int32_t top,
                          int32_t right, int32_t bottom, int32_t orientation, EyePairRecord* record);
// Hands back the turned face image (*turned, released by the caller) and
// the rotation's parameters.
int32_t scan_face_turned(MemArena* arena, EyeScanStage* stage, const EyeImage* image, int32_t left, int32_t top,
                         int32_t right, int32_t bottom, int32_t orientation, EyePairRecord* record,
                         CoreImage** turned, int32_t params[4]);
// The dark-blob fallback: two points in the eye band. 0, or 4 when its
// images cannot be had.
int32_t find_eye_blobs(const EyeImage* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
                       int32_t orientation, int32_t first[2], int32_t second[2], MemArena* arena);
#define EYE_BLOB_MAX_ROUNDS 100

// ---- Refinement ----

// A feature's rectangles at one scale: offset into the integral images, width,
// height times the row length, weight (0 ends the list).
typedef struct RefineRect {
  int32_t offset, a, b, weight;
} RefineRect;

// A feature ready for evaluation at the current scale: per rectangle the
// offsets of its four corners (top-left, top-right, bottom-left,
// bottom-right) from the window's origin in the integral images, and the
// rectangle's weight. A feature of four rectangles takes two records, the
// second holding rectangles 2 and 3 only.
typedef struct RefineFeature {
  int32_t corners[8];
  int32_t weights[2];
  int32_t q1;
  int32_t rise;  // step votes: the feature's RefineStep
  int64_t q0;
  const int32_t* table;  // 48 bins
  int64_t rise_at;
} RefineFeature;

// A feature whose table holds one vote up to a bin and another from the
// next bin on (and whose q1 is 1024): its vote is the low one plus `rise`
// (wrapping) where value * k reaches `at`.
typedef struct RefineStep {
  int64_t at;
  int32_t rise;
} RefineStep;

typedef struct RefineStage {
  int32_t count;
  int32_t kind_counts[13];
  int32_t threshold;  // as stored: a score at or below it rejects
  const unsigned char* pairs;     // q0, q1 per feature
  const unsigned char* tables;    // 48 int32 per feature
  const unsigned char* geometry;  // 8 bytes per feature
  RefineRect* scaled;             // 4 per feature
  // From scaled: the two-rectangle features first, then the four-rectangle
  // ones (a sum of votes does not depend on their order).
  RefineFeature* features;
  int32_t pair_count, quad_count;
  // At the current scale, per run of two-rectangle kinds of one weight
  // ({0, 1}, {2, 3}, {5, 6}, {7, 8}, {9, 10}, {11, 12}) and for the
  // four-rectangle features: how many lead the run whose value always fits
  // 16 signed bits.
  int32_t short_counts[7];
  const int32_t* votes;  // 48 native int32 per feature, in stored order
  const RefineStep* steps;  // per feature, in stored order
  int32_t low_votes;        // the sum of the features' low votes, wrapping
} RefineStage;

typedef struct EyeRefineModel {
  int32_t stage_count;
  int32_t stages_used;
  int32_t feature_count;
  int32_t scale_count;
  int32_t width, height;
  RefineStage* stages;
  const double* factors;     // scale_count doubles
  const unsigned char* fixed;  // scale_count int32 in 8.24
  int32_t row;               // the integral images' row length in elements
  const int32_t* sums;
  const int32_t* squares;
  // The sums modulo 2^16, laid out as sums, while a scan runs (else null),
  // and the sums' columns and rows.
  const uint16_t* sums16;
  int32_t sums16_columns, sums16_rows;
  // The furthest column and row any feature reads from a window's origin
  // at the current scale.
  int32_t reach_x, reach_y;
  int64_t area;
  int32_t var_tl, var_tr, var_bl, var_br;
  // Set at load when every feature's votes form a step (RefineStep) and no
  // stage's votes can add up past 32 bits: the row path then takes a vote
  // as one comparison and sums a stage's votes in 32 bits.
  int32_t step_votes;
} EyeRefineModel;

typedef struct EyeRefineCandidate {
  int32_t zero0, x, y, width, height, zero1;
  uint32_t margin_low;
  int32_t margin_high;
} EyeRefineCandidate;

typedef struct EyeRefineStage {
  CoreImage* patch;    // 90 x 108
  CoreImage* sums;     // 91 x 109, int32
  CoreImage* squares;  // 91 x 109, int32
  EyeRefineModel* model;
  CoreStorage* storage;
} EyeRefineStage;

int32_t eyerefine_create(MemArena* arena, EyeRefineStage** out);
// The same from a model of the stored form (kept by reference).
int32_t eyerefine_create_from(MemArena* arena, const unsigned char* model, EyeRefineStage** out);
int32_t eyerefine_release(MemArena* arena, EyeRefineStage* stage);
int32_t eyerefine_run(MemArena* arena, EyeRefineStage* stage, const EyeImage* image, const EyeFaceList* faces,
                      EyePairResult* result, EyeProgress progress, void* user);
// Binds the model to integral images of a patch; with copy (capacity
// values), and the lanes on, their sums modulo 2^16 too, kept in copy.
void refine_bind_sums(EyeRefineModel* model, const CoreImage* sums, const CoreImage* squares, uint16_t* copy,
                      int32_t capacity);
CoreSeq* refine_scan(CoreImage* patch, CoreImage* sums, CoreImage* squares, EyeRefineModel* model,
                     CoreStorage* storage, MemArena* arena, int32_t min_neighbours, EyeProgress progress, void* user);
// The classes of alike candidates (labels as core_seq_partition gives them).
int refine_partition(MemArena* arena, const CoreSeq* candidates, CoreStorage* storage, CoreSeq** labels_out);
void refine_group(CoreSeq* candidates, CoreStorage* storage, CoreSeq* output, int32_t min_neighbours,
                  MemArena* arena);
void refine_window_setup(EyeRefineModel* model, double scale);
void refine_scale_features(EyeRefineModel* model, int32_t scale);
int32_t refine_evaluate(const EyeRefineModel* model, int32_t x, int32_t y, int64_t* margin);
// refine_evaluate of the windows at (xs[i], y), i < count, into results and
// margins; neighbouring windows go through the vector lanes when on.
void refine_evaluate_row(const EyeRefineModel* model, int32_t y, const int32_t* xs, int32_t count, int32_t* results,
                         int64_t* margins);
// Turns the row's vector lanes on (where the processor has them) or off;
// whether they are on.
int refine_row_vectors(int wanted);
uint32_t isqrt64(uint32_t low, uint32_t high);

// ---- Detector ----

typedef struct EyePairDetector {
  EyeScanStage* scan;
  EyeRefineStage* refine;
  CoreImage* work;
  EyePairResult* result;
  CoreImage work_image;
  unsigned char work_pixels[EYE_WORK_SIDE * EYE_WORK_SIDE];
  EyePairResult result_block;
  int32_t found[EYE_MAX_FACES];
  EyePairRecord records[EYE_MAX_FACES];
} EyePairDetector;

// 2 when out is NULL or the scan cascade cannot be loaded, 4 out of memory;
// a failed creation gives back what it took.
int32_t eyepair_create(MemArena* arena, EyePairDetector** out);
// The result points into the detector until the next detection or release.
int32_t eyepair_detect(MemArena* arena, EyePairDetector* detector, const EyeImage* image, const EyeFaceList* faces,
                       EyePairResult** result, EyeProgress progress, void* user);
int32_t eyepair_release(MemArena* arena, EyePairDetector* detector);

#ifdef __cplusplus
}
#endif

#endif
