// Point sets, point-distribution models and the similarity alignment that
// pulls searched points back towards a plausible face.
#ifndef FACEFEATURES_FITTING_SHAPEFIT_H
#define FACEFEATURES_FITTING_SHAPEFIT_H

#include <stdint.h>

#include "facefeatures/FcxTypes.h"
#include "facefeatures/MemArena.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fcx_shape {
  int32_t count;
  float* points;  // count (x, y) pairs
} fcx_shape;

typedef struct fcx_shape_list {
  int32_t count;
  fcx_shape** shapes;
} fcx_shape_list;

// A similarity transform: (x, y) -> (a x - b y + tx, b x + a y + ty).
typedef struct fcx_transform {
  float a, b, tx, ty;
} fcx_transform;

// n points, m modes, in one arena block of fcx_shape_model_size(n, m) bytes.
typedef struct fcx_shape_model {
  int32_t n;
  int32_t m;
  fcx_shape mean;
  float* eigenvalues;  // m
  float* modes;        // 2n rows of m: x loadings of point i in row i, y loadings in row n + i
  float* lower;        // m
  float* upper;        // m
  float* coeffs;       // m, work
  fcx_shape work;      // n points, work
  fcx_transform last;  // work
} fcx_shape_model;

fcx_shape* fcx_shape_create(MemArena* arena, int32_t count);
fcx_shape* fcx_shape_clone(MemArena* arena, const fcx_shape* shape);
void fcx_shape_copy(fcx_shape* dst, const fcx_shape* src);
void fcx_shape_free(MemArena* arena, fcx_shape** holder);
void fcx_shape_scale(fcx_shape* shape, float factor);
fcx_shape_list* fcx_shape_list_create(MemArena* arena, int32_t count, int32_t points);
void fcx_shape_list_free(MemArena* arena, fcx_shape_list** holder);

int32_t fcx_shape_model_size(int32_t n, int32_t m);
// Lays out a model in a block of fcx_shape_model_size(n, m) bytes; values zero.
fcx_shape_model* fcx_shape_model_init(void* block, int32_t n, int32_t m);
// Sets the limits from the eigenvalues: +-c sqrt(eigenvalue).
void fcx_shape_model_set_limits(fcx_shape_model* model, float c);

// Least-squares T with T(source) ~ target over points first..last. Without
// weights the coordinates count truncated to integers; flags leave points
// out. Returns 0, or -1 for a degenerate point set (T is then all zero).
int fcx_align(const fcx_shape* target, const fcx_shape* source, const float* weights,
              const int32_t* flags, int32_t first, int32_t last, fcx_transform* out);
// T aligning reference to shape; writes T^-1(shape) to out when given.
// Returns 0, or -1 when the alignment is degenerate (out is then untouched).
int fcx_to_model_frame(const fcx_shape* shape, const fcx_shape* reference, fcx_shape* out,
                       fcx_transform* t);
void fcx_from_model_frame(const fcx_shape* shape, fcx_shape* out, const fcx_transform* t);
void fcx_project(fcx_shape* shape, fcx_shape_model* model, const int32_t* flags, int32_t modes,
                 float c);
// Returns 0, or -1 when the shape cannot be aligned: it is then left as it was.
int fcx_fit(fcx_shape_model* model, fcx_shape* shape, const float* weights, const int32_t* flags,
            int32_t modes, float c);

// The fit behind fcx_refine, on a 95-point model of at least 30 modes.
// 0, or FCX_NO_MEMORY when the arena cannot supply the work shapes.
int32_t fcx_refine_model(fcx_shape_model* model, MemArena* arena, const fcx_point* points,
                         const int32_t* fixed_flags, const fcx_point* fixed_points,
                         fcx_point* result);

#ifdef __cplusplus
}
#endif

#endif
