// The eye classifier cascade and the eye patch detection of the eye-pair
// scan: a boosted cascade of rectangle features whose deviation-normalised
// values fall into 48 bins of trained votes, evaluated over an 8-bit patch's
// integral images at a few scales, and the grouping of the windows it
// accepts. Integer arithmetic throughout; one detection per cascade at a time.
#ifndef FACEFEATURES_EYECASCADE_H
#define FACEFEATURES_EYECASCADE_H

#include <stdint.h>

#include "facefeatures/CoreSeq.h"
#include "facefeatures/ImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stored model: int32 size word, stage count, W, H; per stage 13 int32 (the
// feature count, the counts of kinds 0-10, the threshold), then its features
// by kind: two rectangle slots (three for kind 4) of bytes x, y, w, h, a
// 48-entry int32 vote table, int32 c1 and c2.
#define EYE_KIND_COUNT 11
#define EYE_BINS 48

// Scaled record of one feature at one scale.
typedef struct EyeScaled {
  int32_t* first;   // into the integral image, for the window at the origin
  int32_t* second;  // kinds 5-10
  int32_t a, b;     // b in rows times the row length
  int32_t a2, b2;   // kind 6
} EyeScaled;

typedef struct EyeStage {
  int32_t threshold;  // the stored threshold less one
  int32_t count;
  int32_t kind_counts[EYE_KIND_COUNT];
  // Three slots of 8 bytes a feature: x, y, w, h and four bytes the
  // rectangle leaves free. The first slot's free bytes hold the feature's
  // step (native int32, 0 for none): where its votes, one up to a bin and
  // another above it with q1 at 1024, take the high one.
  unsigned char* slots;
  EyeScaled** scaled;    // one array a scale
  int32_t* pairs;        // q0 = 8192 - c1, q1 = c2
  int32_t* votes;        // 48 a feature
} EyeStage;

typedef struct EyeCascade {
  int32_t stage_count;  // stages evaluated
  int32_t scale_count;
  int32_t width, height;
  int64_t* areas;  // normalisation areas, index 0 the largest scale
  EyeStage* stages;
  CoreMat sum;
  CoreMat sqsum;
  int32_t* sq_tl;
  int32_t* sq_tr;
  int32_t* sq_bl;
  int32_t* sq_br;
  int32_t* tl;
  int32_t* tr;
  int32_t* bl;
  int32_t* br;
} EyeCascade;

// Bytes a model needs at scale_count scales, counted as a 32-bit build lays
// it out (what the size classes cap); -1 for a malformed model.
int32_t eye_cascade_need(const unsigned char* model, int32_t scale_count);
// Capacity of a size class for n scales.
int32_t eye_cascade_capacity(int32_t size_class, int32_t scale_count);
// NULL when the model exceeds its size class's capacity or the arena runs
// out. Released with arena_free.
EyeCascade* eye_cascade_load(MemArena* arena, const unsigned char* model, int32_t scale_count, int32_t size_class);
void eye_cascade_set_images(EyeCascade* cascade, const void* sum, const void* squares);
void eye_cascade_set_scale(EyeCascade* cascade, double factor);
// 1 accepted (score written), 0 flat (score 0) or rejected by the first
// stage, -s rejected by stage s.
int32_t eye_cascade_run(const EyeCascade* cascade, int32_t x, int32_t y, int32_t scale_index, int32_t* score_out);
// eye_cascade_run at (xs[j], y), j < count, into results and scores (0
// where not accepted); neighbouring windows go through the vector lanes when
// on.
void eye_cascade_run_row(const EyeCascade* cascade, int32_t y, int32_t scale_index, const int32_t* xs, int32_t count,
                         int32_t* results, int32_t* scores);
// eye_cascade_run_row with the sum image also at hand modulo 2^16 (sum16,
// laid out as the sum image, or NULL): the features of windows two columns
// apart whose values fit 16 bits then read half the bytes. The same results.
void eye_cascade_run_row16(const EyeCascade* cascade, const uint16_t* sum16, int32_t y, int32_t scale_index,
                           const int32_t* xs, int32_t count, int32_t* results, int32_t* scores);
// Turns the rows' vector lanes on (where the processor has them) or off,
// or with -1 leaves them; whether they are on.
int eye_row_vectors(int wanted);
int32_t eye_stage_sum(const EyeStage* stage, const EyeScaled* records, int32_t norm, int32_t offset);
int32_t eye_isqrt32(int32_t value);

// One grouped detection.
typedef struct EyeDetection {
  int32_t x, y, width, height;
  int32_t unused[2];
  int32_t neighbours;
  int32_t score;  // mean of the group's scores
} EyeDetection;

typedef struct EyeCandidate {
  int32_t x, y, width, height;
  int32_t zero;
  int32_t score;
} EyeCandidate;

// The detections of an 8-bit patch in a sequence of storage; NULL when the
// working images or sequences cannot be had.
CoreSeq* eye_detect(const CoreImage* patch, EyeCascade* cascade, CoreStorage* storage, MemArena* arena,
                    int32_t min_neighbours);
int eye_candidates_similar(const void* a, const void* b, void* user_data);
// The classes of candidates alike by eye_candidates_similar (labels as
// core_seq_partition gives them).
int eye_candidates_partition(MemArena* arena, const CoreSeq* candidates, CoreStorage* storage, CoreSeq** labels_out);

#ifdef __cplusplus
}
#endif

#endif
