// Image preparation for the landmark search (crop-resample into the grey work
// image, block shrink), the ranked candidate list, the deterministic random
// draw and the two-cluster k-means.
#ifndef FACEFEATURES_FITTING_IMAGEPREP_H
#define FACEFEATURES_FITTING_IMAGEPREP_H

#include <stdint.h>

#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FCX_MAX_CANDIDATES 100

typedef struct fcx_candidate {
  int32_t score;
  int32_t x, y, w, h;
} fcx_candidate;

// Kept in descending score order. The cluster form uses two entries.
typedef struct fcx_candidates {
  int32_t count;
  fcx_candidate entries[FCX_MAX_CANDIDATES];
} fcx_candidates;

typedef struct fcx_random {
  uint32_t lo;
  int32_t hi;
} fcx_random;

// Nearest neighbour in 10-bit fixed point: output row i and column k take
// source row and column (512 + i * step) >> 10 of the crop starting at src.
// out_width is a multiple of 4.
void fcx_crop_resample_yuyv(unsigned char* dst, int32_t src_step, int32_t step, const unsigned char* src,
                            int32_t out_width, int32_t out_height);
void fcx_crop_resample_grey(unsigned char* dst, int32_t src_step, int32_t step, const unsigned char* src,
                            int32_t out_width, int32_t out_height);
// Turns the resampling's vector rows on (where the processor has byte
// permutes) or off; whether they are on.
int fcx_crop_resample_vectors(int wanted);
// Block average for integer ratios; channels 1 and 8-bit samples only.
void fcx_block_shrink(MemArena* arena, int32_t src_width, int32_t src_height, int32_t src_step, int32_t dst_width,
                      int32_t dst_height, int32_t dst_step, const unsigned char* src, unsigned char* dst,
                      int32_t channels, int32_t bits);

void fcx_candidate_insert(fcx_candidates* list, int32_t score, int32_t x, int32_t y, int32_t w, int32_t h);
// The same count and the same first lead entries as fcx_candidate_insert
// gives, for a reader of no more: an entry past them never moves up again,
// so the rest is not kept.
void fcx_candidate_insert_leading(fcx_candidates* list, int32_t lead, int32_t score, int32_t x, int32_t y, int32_t w,
                                  int32_t h);
void fcx_cluster_sort(fcx_candidates* list);

uint32_t fcx_random_draw(fcx_random* state);
// 0, or -1, -2, -3 when a work buffer cannot be had (labels then untouched).
int32_t fcx_kmeans(MemArena* arena, const float* points, int32_t n, int32_t dim, int32_t k, int32_t* labels,
                   int32_t iterations, double epsilon);
// Whether fcx_kmeans takes its work buffers from the stack: the arena's
// first fit would give them all, so the answers are those of the arena.
int fcx_kmeans_on_stack(MemArena* arena, int32_t n, int32_t dim, int32_t k);
// fcx_kmeans with on_stack already known: fcx_kmeans_on_stack's answer for
// the arena as it is now, so one probe serves calls with no allocation or
// release in between.
int32_t fcx_kmeans_placed(MemArena* arena, int on_stack, const float* points, int32_t n, int32_t dim, int32_t k,
                          int32_t* labels, int32_t iterations, double epsilon);

#ifdef __cplusplus
}
#endif

#endif
