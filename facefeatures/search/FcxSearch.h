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

// The coarse locator: 16 points, zeroed when the box or image is refused.
void fcx_locate16(MemArena* arena, const fcx_image* image, int32_t x, int32_t y, int32_t w, int32_t h,
                  fcx_point* points16);

#ifdef __cplusplus
}
#endif

#endif
