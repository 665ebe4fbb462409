// The landmark search behind fcx_search, and the sink its trace line goes to.
#ifndef FACEFEATURES_SEARCH_FCXSEARCH_H
#define FACEFEATURES_SEARCH_FCXSEARCH_H

#include <stdint.h>

#include "search/FcxContext.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*fcx_trace_sink)(const char* line, void* user);
// NULL restores standard output.
void fcx_set_trace_sink(fcx_trace_sink sink, void* user);

int32_t fcx_search_face(fcx_handle handle, MemArena* arena, const fcx_image* image, int32_t x, int32_t y, int32_t w,
                        int32_t h, fcx_point* result, const fcx_config* config);
// The point searches' levels make only the part of their planes that their
// scans read; 0 makes whole planes (tests compare the two). Returns whether
// parts are made.
int32_t fcx_plane_parts(int32_t wanted);

// The closed-mouth search on the mouth landmarks of the 95-point shape:
// 2 (first level - last level) + 2 passes on the closed-mouth plane, the
// first with the wider reach.
void fcx_closed_mouth_search(fcx_context* h, const fcx_config* config);

// The open-mouth search, its steps reachable for tests. A search box of a
// point, set by the winner of an earlier point of the same pass.
typedef struct fcx_mouth_box {
  int32_t x0, x1, y0, y1;
  int32_t set;
} fcx_mouth_box;
// All passes on the handle's open-mouth shape (filled by the mouth-state
// scan); the mouth landmarks of the 95-point shape get the result, truncated.
void fcx_open_mouth_search(MemArena* arena, fcx_context* h, const fcx_config* config);
// Pass v: its level, and the points it searches in visiting order; the count.
int32_t fcx_open_mouth_visits(const fcx_context* h, const fcx_config* config, int32_t v, int32_t* level,
                              int32_t points[FCX_MOUTH_POINTS]);
// One point on the mouth plane of level (warped and integrated): point, the
// normalised position, moves to the winning window; 1 when a window won.
int fcx_open_mouth_point(MemArena* arena, const fcx_context* h, int32_t level, int32_t point,
                         fcx_mouth_box boxes[FCX_MOUTH_POINTS], float* xy);
// The shape-model constraint of the open-mouth shape: the lips by model 1,
// then the lower lip by model 2 (a mouth wide against its opening) or 3.
// Returns the model used for the lower lip.
int32_t fcx_open_mouth_constrain(fcx_context* h, fcx_shape* open);

// The coarse locator: 16 points, zeroed when the box or image is refused.
void fcx_locate16(MemArena* arena, const fcx_image* image, int32_t x, int32_t y, int32_t w, int32_t h,
                  fcx_point* points16);

#ifdef __cplusplus
}
#endif

#endif
