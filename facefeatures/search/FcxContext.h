// The model context behind an fcx_handle: the five search models built from
// the model block, their work planes, shapes and configurations.
#ifndef FACEFEATURES_SEARCH_FCXCONTEXT_H
#define FACEFEATURES_SEARCH_FCXCONTEXT_H

#include <stdint.h>

#include "facefeatures/Fcx.h"
#include "fitting/PatchClassifier.h"
#include "fitting/ShapeFit.h"
#include "search/ModelPlaces.h"

#ifdef __cplusplus
extern "C" {
#endif

// The 8-, 32- and 32-bit squared planes of one level.
typedef struct fcx_planes {
  fcx_gray* image[FCX_LEVELS];
  fcx_integral* sum[FCX_LEVELS];
  fcx_integral* sqsum[FCX_LEVELS];
} fcx_planes;

// The 95-point model or an eye model.
typedef struct fcx_point_model {
  int32_t n;
  int32_t patch;
  fcx_patch_classifier** classifiers;  // [level * n + point], inside the context
  fcx_planes planes;
  fcx_shape_model* model;
  fcx_shape* normalised;
  fcx_shape* current;
  fcx_shape_list* means;  // the mean scaled by 1, 1/2, 1/4
  fcx_config* config;
  void* store;
} fcx_point_model;

struct fcx_context {
  fcx_patch_classifier* face_classifiers[FCX_LEVELS * FCX_LANDMARKS];
  fcx_patch_classifier* left_classifiers[FCX_LEVELS * FCX_EYE_POINTS];
  fcx_patch_classifier* right_classifiers[FCX_LEVELS * FCX_EYE_POINTS];
  fcx_gray* grey;  // the cached grey work image of the last search
  fcx_point_model face;
  fcx_point_model left_eye;
  fcx_point_model right_eye;
  // Open mouth: per set, level and point the three stage classifiers and
  // their three thresholds in the model block.
  fcx_patch_classifier** open_stages[3][FCX_LEVELS][FCX_MOUTH_POINTS];
  const float* open_thresholds[3][FCX_LEVELS][FCX_MOUTH_POINTS];
  fcx_patch_classifier** state_stages;  // FCX_MOUTH_STATE_STAGES
  const float* state_thresholds;
  fcx_patch_classifier* closed[FCX_MOUTH_POINTS];
  fcx_planes mouth_planes;
  fcx_planes closed_planes;  // level 0 only
  fcx_shape_model* mouth_models[FCX_MOUTH_MODELS];
  fcx_shape* open_normalised;
  fcx_shape* open_current;
  fcx_shape_list* open_means;
  fcx_shape* closed_normalised;
  fcx_shape* closed_current;
  fcx_shape_list* closed_mean;
  fcx_config* open_config;
  fcx_config* closed_config;
  void* mouth_store;
  void* closed_store;
  const unsigned char* block;  // the model block the context was built from
  // Window normalisation factors of the plane being searched.
  fcx_window_norms* norms;
};

// fcx_create over another model block of FCX_MODEL_SIZE bytes.
fcx_handle fcx_create_from_block(MemArena* arena, const unsigned char* block);
void fcx_context_release(fcx_handle* handle, MemArena* arena);

// Slot sizes of the classifier stores; the mouth's follow the stump counts
// of the block.
size_t fcx_point_slot_size(void);
size_t fcx_open_slot_size(const unsigned char* block);
size_t fcx_closed_slot_size(const unsigned char* block);

#ifdef __cplusplus
}
#endif

#endif
