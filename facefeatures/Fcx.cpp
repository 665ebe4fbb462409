// The five exports of fcx. The model context holds what the search needs;
// the models themselves are built from the library's trained tables.
#include "facefeatures/Fcx.h"

#include <string_view>

#include "facefeatures/ModelBlock.h"
#include "fitting/ShapeFit.h"
#include "platform/DebugOutput.h"
#include "search/FcxContext.h"
#include "search/FcxSearch.h"

namespace {

// The search's trace line goes to the debug log: standard output belongs to
// the program that uses the library.
void DebugLogSink(const char* line, void*) {
  std::string_view text(line);
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  zx::DebugOutput(text);
}

const bool g_traceToDebugLog = (fcx_set_trace_sink(&DebugLogSink, nullptr), true);

}  // namespace

extern "C" FCX_EXPORT void GetFacialFeatures(MemArena* arena, const fcx_image* image, int32_t x, int32_t y,
                                             int32_t w, int32_t h, fcx_point* points16) {
  fcx_locate16(arena, image, x, y, w, h, points16);
}

extern "C" FCX_EXPORT fcx_handle fcx_create(MemArena* arena) {
  return fcx_create_from_block(arena, fcx_model_block);
}

extern "C" FCX_EXPORT void fcx_release(fcx_handle* handle, MemArena* arena) {
  fcx_context_release(handle, arena);
}

extern "C" FCX_EXPORT int32_t fcx_refine(fcx_handle handle, MemArena* arena, int32_t flag,
                                         const fcx_point* points, const int32_t* fixed_flags,
                                         const fcx_point* fixed_points, fcx_point* result) {
  if (!handle || flag == 0 || !points || !fixed_flags || !fixed_points || !result) return FCX_BAD_ARGUMENT;
  bool any_fixed = false;
  for (int i = 0; i < FCX_LANDMARKS; ++i) any_fixed = any_fixed || fixed_flags[i] != 0;
  if (!any_fixed) return FCX_NO_FIXED_POINT;
  return fcx_refine_model(handle->face.model, arena, points, fixed_flags, fixed_points, result);
}

extern "C" FCX_EXPORT int32_t fcx_search(fcx_handle handle, MemArena* arena, const fcx_image* image,
                                         int32_t x, int32_t y, int32_t w, int32_t h, fcx_point* result,
                                         const fcx_config* config) {
  return fcx_search_face(handle, arena, image, x, y, w, h, result, config);
}
