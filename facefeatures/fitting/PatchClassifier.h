// Patch classifiers: boosted stumps over rectangle features, evaluated in
// integers on integral planes and normalised by the window's deviation; the
// warp of the work image into a model's normalised plane.
#ifndef FACEFEATURES_FITTING_PATCHCLASSIFIER_H
#define FACEFEATURES_FITTING_PATCHCLASSIFIER_H

#include <stdint.h>

#include "fitting/ShapeFit.h"

#ifdef __cplusplus
extern "C" {
#endif

// An 8-bit plane; the row pointers and the pixels follow in the same block.
typedef struct fcx_gray {
  int32_t width;
  int32_t height;
  unsigned char** rows;
} fcx_gray;

// A 32-bit plane of the same form; an integral plane of a w x h image has
// w + 1 columns and h + 1 rows.
typedef struct fcx_integral {
  int32_t width;
  int32_t height;
  int32_t** rows;
} fcx_integral;

// Rectangle feature; x, y, w, h relative to the window.
typedef struct fcx_feature {
  int32_t type;  // 1 left-right, 2 top-bottom, 3 minus twice the middle third, 4 diagonal quarters
  int32_t x, y, w, h;
} fcx_feature;

typedef struct fcx_stump {
  fcx_feature* feature;
  int16_t* bins;  // 32
  int32_t lo, hi;  // 16.16
  int32_t scale;
} fcx_stump;

// The vector path takes a classifier's stumps in sorts (by feature type and
// size, and by how their bins are found), from records of their own.
#define FCX_STUMP_SORTS 13
struct fcx_stump_record;

typedef struct fcx_patch_classifier {
  int32_t patch_width;
  int32_t patch_height;
  int32_t stump_count;
  int32_t bin_count;  // 32
  fcx_stump** stumps;
  int32_t flat;  // 1 when every bin is 0 (it scores 0 everywhere), -1 not yet known
  // The columns and rows past a window's corner that its features read;
  // -1 not yet known.
  int32_t reach_x;
  int32_t reach_y;
  // Once loaded (sorted 1): the stumps' records, sort k's sort_counts[k] of
  // them after those of the sorts before it.
  int32_t sorted;
  int32_t sort_counts[FCX_STUMP_SORTS];
  struct fcx_stump_record* records;
} fcx_patch_classifier;

#define FCX_BINS 32

size_t fcx_gray_size(int32_t width, int32_t height);
fcx_gray* fcx_gray_init(void* block, int32_t width, int32_t height);
// The block for the integral plane of a width x height image.
size_t fcx_integral_size(int32_t width, int32_t height);
fcx_integral* fcx_integral_init(void* block, int32_t width, int32_t height);

size_t fcx_classifier_size(int32_t stumps, int32_t bins);
fcx_patch_classifier* fcx_classifier_init(void* slot, int32_t stumps, int32_t bins, int32_t patch_width,
                                          int32_t patch_height);
// shape: type, x, y, w, h; bins: 32 little-endian int16.
void fcx_stump_load(fcx_stump* stump, const unsigned char shape[5], float lo, float hi, const unsigned char bins[64]);
// Once its stumps are loaded: marks the classifier flat or not, notes how
// far its features read and records its stumps for the vector path. A
// stump changed afterwards takes another call.
void fcx_classifier_loaded(fcx_patch_classifier* classifier);

// Raises *reach_x and *reach_y to the columns and rows past a window's
// corner that the classifier's features read, where they read further.
void fcx_feature_reach(const fcx_patch_classifier* classifier, int32_t* reach_x, int32_t* reach_y);
int32_t fcx_rect_sum(const fcx_integral* plane, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int32_t fcx_feature_value(const fcx_integral* plane, const fcx_feature* feature, int32_t x, int32_t y);
int32_t fcx_score(const fcx_patch_classifier* classifier, const fcx_integral* sum, const fcx_integral* sqsum,
                  int32_t x, int32_t y, int32_t width, int32_t height);
// The window's normalisation factor: its inverse deviation in 16.16, 0 for
// a window of one grey.
int32_t fcx_window_norm(const fcx_integral* sum, const fcx_integral* sqsum, int32_t x, int32_t y, int32_t width,
                        int32_t height);
// The score of a window whose normalisation factor n is known.
int32_t fcx_score_norm(const fcx_patch_classifier* classifier, const fcx_integral* sum, int32_t x, int32_t y,
                       int32_t n);
// 1 when the window passes every stage (its value in *value), else 0.
int fcx_cascade(fcx_patch_classifier* const* stages, const float* thresholds, int32_t count,
                const fcx_integral* sum, const fcx_integral* sqsum, int32_t x, int32_t y, int32_t width,
                int32_t height, int32_t* value);

// The normalisation factors of one integrated plane's windows of one size,
// each computed when first asked for: a search scores a window with many
// classifiers and stages. Bind it again whenever the plane is rebuilt.
typedef struct fcx_window_norms {
  const fcx_integral* sum;
  const fcx_integral* sqsum;
  int32_t width, height;  // the window
  int32_t columns, rows;  // window positions on the bound plane
  int32_t capacity;       // positions the block holds
  uint32_t stamp;         // marks the values of the current binding
  int32_t* values;
  uint32_t* stamps;
} fcx_window_norms;

size_t fcx_window_norms_size(int32_t capacity);
fcx_window_norms* fcx_window_norms_init(void* block, int32_t capacity);
// Forgets every value of an earlier binding.
void fcx_window_norms_bind(fcx_window_norms* norms, const fcx_integral* sum, const fcx_integral* sqsum,
                           int32_t width, int32_t height);
// The factor of the window at (x, y); positions off the plane are computed
// each time.
int32_t fcx_window_norms_get(fcx_window_norms* norms, int32_t x, int32_t y);
int fcx_cascade_cached(fcx_patch_classifier* const* stages, const float* thresholds, int32_t count,
                       fcx_window_norms* norms, int32_t x, int32_t y, int32_t* value);

// Rows of windows, scored stump by stump over the whole row: the same
// values as window by window, at a fraction of the cost.
#define FCX_ROW_WINDOWS 256
// Adds to totals[k] the score of the window (xs[k], y) whose normalisation
// factor is ns[k], for k < count.
void fcx_score_windows(const fcx_patch_classifier* classifier, const fcx_integral* sum, int32_t y, const int32_t* xs,
                       const int32_t* ns, int32_t count, int32_t* totals);
// Rows of neighbouring windows go through the processor's vector unit
// where it has AVX2; 0 keeps them on the scalar path (tests compare the
// two). Returns whether the vector path is in use.
int fcx_row_vectors(int wanted);
// The widest vector unit the rows may use: 2 AVX-512, 1 AVX2, 0 none;
// capped by what the processor has. Returns the one in use.
int fcx_row_vector_width(int widest);
// The scores of the windows (from, y), (from + step, y), ... up to to, in
// that order; returns how many (at most FCX_ROW_WINDOWS are scored).
int32_t fcx_score_row(const fcx_patch_classifier* classifier, fcx_window_norms* norms, int32_t y, int32_t from,
                      int32_t to, int32_t step, int32_t* scores);
// The cascade on the windows (xs[k] + dx, y), k < count (at most
// FCX_ROW_WINDOWS): the accepted keep their places in xs, in order, with
// their running sums in values; returns how many were accepted.
int32_t fcx_cascade_windows(fcx_patch_classifier* const* stages, const float* thresholds, int32_t stage_count,
                            fcx_window_norms* norms, int32_t dx, int32_t y, int32_t* xs, int32_t count,
                            int32_t* values);

// Blocks of windows: rows ys[r], r < rows, each with the windows x0,
// x0 + step, ... (count of them, at most FCX_ROW_WINDOWS); window (r, k)
// at r * count + k. A classifier's stumps go over the whole block, rows
// and all: the same values as window by window.
// The scores of a block's windows.
void fcx_score_block(const fcx_patch_classifier* classifier, fcx_window_norms* norms, const int32_t* ys, int32_t rows,
                     int32_t x0, int32_t step, int32_t count, int32_t* scores);
// The cascade on the windows (x0 + k + dx, ys[r]) of a block (step 1)
// whose live flag is set: it clears the flag of each it rejects and leaves
// each accepted one's running sum in values.
void fcx_cascade_block(fcx_patch_classifier* const* stages, const float* thresholds, int32_t stage_count,
                       fcx_window_norms* norms, int32_t dx, const int32_t* ys, int32_t rows, int32_t x0, int32_t count,
                       unsigned char* live, int32_t* values);

void fcx_warp(const fcx_gray* source, fcx_gray* target, const fcx_transform* t);
void fcx_integral_build(const fcx_gray* image, fcx_integral* sum, fcx_integral* sqsum);
// The pixels x0 .. x1 - 1 of rows y0 .. y1 - 1 alone. The warp's are the
// whole plane's; the integrals start from 0 at the region's top row and
// left column, so any rectangle inside the region sums as on the whole
// plane's integrals.
void fcx_warp_region(const fcx_gray* source, fcx_gray* target, const fcx_transform* t, int32_t x0, int32_t y0,
                     int32_t x1, int32_t y1);
void fcx_integral_build_region(const fcx_gray* image, fcx_integral* sum, fcx_integral* sqsum, int32_t x0, int32_t y0,
                               int32_t x1, int32_t y1);

#ifdef __cplusplus
}
#endif

#endif
