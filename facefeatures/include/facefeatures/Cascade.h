// Object cascades of the image core: a packed cascade of one-node rectangle
// classifiers (the blob) unpacked into one block, scaled to a window size
// over an integral image and its squared twin, evaluated one window at a time
// in integer fixed point, and the detection scan that groups the windows
// that pass. One cascade serves one scan at a time.
//
// Fixed point: node thresholds carry 31 fractional bits, leaf values and
// stage thresholds 40, rectangle weights 20.
#ifndef FACEFEATURES_CASCADE_H
#define FACEFEATURES_CASCADE_H

#include <stdint.h>

#include "facefeatures/CoreSeq.h"
#include "facefeatures/ImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Blob: int32 size word, uint8 stage count, W0, H0; per stage int32 count and
// int64 threshold; per classifier int64 left and right leaf, int8 left and
// right index, int32 threshold, uint8 kind, int8 rectangle count and the
// rectangles (int8 weight, uint8 x, y, w, h). Little-endian, byte-packed.
#define CASCADE_BLOB_HEADER 7
// The unpacked size the size word must reach, counted as a 32-bit build lays
// the records out.
#define CASCADE_SIZE_WORD(stages, classifiers) (160 + 24 * (stages) + 144 * (classifiers))
// 0.0001 with 40 fractional bits: the band by which a stage sum is asked to
// clear its threshold (cascade_run) or may fall short of it (cascade_run_margin).
#define CASCADE_STAGE_EPSILON 109951163LL

typedef struct CascadeRect {
  uint8_t x, y, width, height;
  int32_t weight;  // the stored weight, widened
} CascadeRect;

typedef struct CascadeFeature {
  int32_t kind;
  CascadeRect rects[3];  // slots past the rectangle count are zero
} CascadeFeature;

// Corners of one rectangle in the integral image for the window at (0, 0).
typedef struct CascadeNodeRect {
  int32_t* tl;  // NULL for an unused third rectangle
  int32_t* tr;
  int32_t* bl;
  int32_t* br;
  int32_t weight;  // 20 fractional bits
} CascadeNodeRect;

typedef struct CascadeNodeData {
  CascadeNodeRect rects[3];
} CascadeNodeData;

typedef struct CascadeClassifier {
  int32_t node_count;  // always 1
  CascadeFeature* feature;
  CascadeNodeData* node;
  int64_t* leaves;  // left (value below the threshold), right
  int32_t* threshold;
  int32_t* left_index;
  int32_t* right_index;
} CascadeClassifier;

typedef struct CascadeStage {
  int64_t threshold;
  int32_t count;
  CascadeClassifier* classifiers;
  int32_t two_rects;  // 1: no feature of the stage has a third rectangle
  int32_t spare;
} CascadeStage;

typedef struct Cascade {
  int32_t tag;          // FCX_CASCADE_TAG
  int32_t stage_count;  // the scan lowers it for its quick pass and restores it
  int32_t one;
  int32_t zero;
  int32_t window_width;
  int32_t window_height;
  int32_t scaled_width;
  int32_t scaled_height;
  double scale;
  int64_t inner_area;
  CascadeStage* stages;
  CoreMat sum;
  CoreMat sum_copy;
  CoreMat sqsum;
  // Inner-rectangle corners of the window at (0, 0): squared sums, then sums.
  int32_t* sq_tl;
  int32_t* sq_tr;
  int32_t* sq_bl;
  int32_t* sq_br;
  int32_t* tl;
  int32_t* tr;
  int32_t* bl;
  int32_t* br;
  int32_t spare;
} Cascade;

// Bytes of the unpacked cascade that blob describes in this build (the size
// word counts them as a 32-bit build does); 0 for a blob whose size word is
// below CASCADE_SIZE_WORD of its own counts.
int32_t cascade_native_size(const unsigned char* blob);
// NULL when the size word is below what the blob's counts need (nothing is
// allocated then) or the arena runs out.
Cascade* cascade_load(MemArena* arena, const unsigned char* blob);
// Frees *holder and clears it, unless it is NULL or does not carry the tag.
void cascade_release(Cascade** holder, MemArena* arena);
void cascade_set_scale(Cascade* cascade, double scale);
// sum and sqsum: int32 integral images of (w + 1) x (h + 1). Scales stages
// first_stage and up; nothing for scale <= 0.
void cascade_set_images(Cascade* cascade, const void* sum, const void* sqsum, double scale, int32_t first_stage);
// 1 every stage passes, -1 the window is flat (or its sums leave 32 bits),
// else minus the index of the failing stage.
int32_t cascade_run(const Cascade* cascade, int32_t x, int32_t y, int32_t first_stage);
int32_t cascade_run_margin(const Cascade* cascade, int32_t x, int32_t y, int32_t first_stage, int64_t* margin_out);
int64_t core_double_to_int64(double value);

// One window, raw or merged.
typedef struct CascadeHit {
  int64_t margin;
  int32_t x, y;
  int32_t width, height;
  int32_t neighbours;
  int32_t spare;
} CascadeHit;

// Returns non-zero to cancel.
typedef int32_t (*cascade_progress_fn)(int32_t percent, int32_t zero, void* user_data);

// Modes: 0 large to small from the image size (with the band pruning), 1 from
// 1.5 with a rescan and the best-score fallback, 2 from 1.0 with the fallback,
// 3 from 1.0 plain. Returns the grouped hits in a sequence of storage, or NULL
// when the image is too small for the cascade or no child storage can be made.
CoreSeq* cascade_detect(MemArena* arena, const CoreImage* image, const CoreImage* mask, Cascade* cascade,
                        CoreStorage* storage, double factor, int32_t mode, int32_t* found_out,
                        cascade_progress_fn progress, void* user_data, int32_t progress_base);
int cascade_hit_equal(const void* a, const void* b, void* user_data);
int cascade_hit_close(const CascadeHit* a, const CascadeHit* b);

#ifdef __cplusplus
}
#endif

#endif
