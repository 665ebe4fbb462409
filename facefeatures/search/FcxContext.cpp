// fcx_create and fcx_release: the model block's tables unpacked into the
// search models, every part in its own arena block so that a failure part
// way through can give back exactly what was taken.
#include "search/FcxContext.h"

#include <string.h>

#include "facefeatures/BitExact.h"
#include "facefeatures/ModelBlock.h"

namespace {

constexpr int32_t kPointStumps = 50;
// The slot counts fix both the store size and the number of classifiers a mask may select;
// BuildPointModel refuses a mask that selects more.
constexpr int32_t kFaceSlots = 148;
constexpr int32_t kEyeSlots = 22;
// Three sets of 60 mask entries, so the store has a slot even when every entry is set.
constexpr int32_t kOpenSlots = 180;

// Room of the mouth's stump tables, in stumps: the mouth-state cascade, the
// closed-mouth classifiers and each open-mouth set.
constexpr int32_t kStateRoom = (FCX_MB_CLOSED_SHAPES - FCX_MB_STATE_SHAPES) / 5;
// A stump's shape takes 5 bytes, so the distance between two shape tables divided by 5 is the
// number of stumps that fit.
constexpr int32_t kClosedRoom = (FCX_MB_OPEN_SHAPES - FCX_MB_CLOSED_SHAPES) / 5;
constexpr int32_t kOpenSetRoom = 0x3A98 / 5;

// Per mouth model: points and modes.
constexpr int32_t kMouthPoints[FCX_MOUTH_MODELS] = {20, 12, 12, 8, 20};
// BuildMouth steps through the block by these counts, so a wrong entry shifts the data of every
// later model.
constexpr int32_t kMouthModes[FCX_MOUTH_MODELS] = {20, 12, 13, 9, 17};

// The copy allows p to have any alignment.
float ReadFloat(const unsigned char* p) {
  float v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Gives a view into the block, not a copy: the offset must suit a float, and the block must live
// as long as the pointer is used.
const float* FloatsAt(const unsigned char* block, int32_t offset) {
  return reinterpret_cast<const float*>(block + offset);
}

// The stump tables of one classifier family: shapes, threshold pairs, bins.
struct StumpTables {
  const unsigned char* shapes;
  const unsigned char* pairs;
  const unsigned char* bins;
  // Carried on from classifier to classifier, so these must be built in the order in which the
  // tables store them.
  int32_t next;  // the next unused stump
};

fcx_patch_classifier* BuildClassifier(void* at, StumpTables* tables, int32_t stumps, int32_t pw, int32_t ph) {
  fcx_patch_classifier* c = fcx_classifier_init(at, stumps, FCX_BINS, pw, ph);
  // One stump takes 5 bytes of shapes, 8 of pairs and 64 of bins. With 50 stumps each, the third
  // classifier starts at stump 100, so at bytes 500, 800 and 6400.
  for (int32_t k = 0; k < stumps; ++k, ++tables->next) {
    const int32_t s = tables->next;
    fcx_stump_load(c->stumps[k], tables->shapes + 5 * s, ReadFloat(tables->pairs + 8 * s),
                   ReadFloat(tables->pairs + 8 * s + 4), tables->bins + 64 * s);
  }
  fcx_classifier_loaded(c);
  return c;
}

// A stage group: a table of stage pointers, then the stages.
size_t GroupSize(const int32_t* stumps, int32_t stages) {
  // BuildGroup walks through the same sum; both must change together, or the last stage runs past
  // its slot.
  size_t size = FCX_ROUND_GRANULE(static_cast<int32_t>(sizeof(fcx_patch_classifier*)) * stages);
  for (int32_t k = 0; k < stages; ++k) size += fcx_classifier_size(stumps[k], FCX_BINS);
  return size;
}

fcx_patch_classifier** BuildGroup(void* at, StumpTables* tables, const int32_t* stumps, int32_t stages, int32_t pw,
                                  int32_t ph) {
  auto** table = static_cast<fcx_patch_classifier**>(at);
  auto* p = static_cast<unsigned char*>(at) +
            FCX_ROUND_GRANULE(static_cast<int32_t>(sizeof(fcx_patch_classifier*)) * stages);
  for (int32_t k = 0; k < stages; ++k) {
    table[k] = BuildClassifier(p, tables, stumps[k], pw, ph);
    p += fcx_classifier_size(stumps[k], FCX_BINS);
  }
  return table;
}

bool AllocPlanes(MemArena* arena, fcx_planes* planes, int32_t levels) {
  for (int32_t level = 0; level < levels; ++level) {
    // Sides of 200, 100 and 50 for levels 0 to 2. Each pointer is stored as soon as it is had, so
    // after a failure FreePlanes finds what was taken.
    const int32_t side = 200 >> level;
    void* image = arena_alloc(arena, fcx_gray_size(side, side));
    if (!image) return false;
    planes->image[level] = fcx_gray_init(image, side, side);
    void* sum = arena_alloc(arena, fcx_integral_size(side, side));
    if (!sum) return false;
    planes->sum[level] = fcx_integral_init(sum, side, side);
    void* sqsum = arena_alloc(arena, fcx_integral_size(side, side));
    if (!sqsum) return false;
    planes->sqsum[level] = fcx_integral_init(sqsum, side, side);
  }
  return true;
}

void FreePlanes(MemArena* arena, fcx_planes* planes) {
  // Goes through all levels even for planes built with one; the entries never filled are passed on
  // as null, which holds because the context starts zeroed.
  for (int32_t level = 0; level < FCX_LEVELS; ++level) {
    arena_free(arena, planes->image[level]);
    arena_free(arena, planes->sum[level]);
    arena_free(arena, planes->sqsum[level]);
    planes->image[level] = nullptr;
    planes->sum[level] = nullptr;
    planes->sqsum[level] = nullptr;
  }
}

// A shape model from its mean, eigenvalues and mode rows in the block.
fcx_shape_model* LoadShapeModel(MemArena* arena, int32_t n, int32_t m, const float* mean, const float* eigen,
                                const float* rows, float c) {
  // One block holds the whole model, so freeing the model pointer gives back the mean, eigenvalues
  // and modes with it.
  void* block = arena_alloc(arena, static_cast<size_t>(fcx_shape_model_size(n, m)));
  if (!block) return nullptr;
  fcx_shape_model* model = fcx_shape_model_init(block, n, m);
  mem_copy(model->mean.points, mean, sizeof(float) * 2 * static_cast<size_t>(n));
  mem_copy(model->eigenvalues, eigen, sizeof(float) * static_cast<size_t>(m));
  mem_copy(model->modes, rows, sizeof(float) * 2 * static_cast<size_t>(n) * m);
  fcx_shape_model_set_limits(model, c);
  return model;
}

// The mean at scales 1, 1/2, 1/4 (or only 1).
fcx_shape_list* LevelMeans(MemArena* arena, const fcx_shape_model* model, int32_t levels) {
  fcx_shape_list* list = fcx_shape_list_create(arena, levels, model->n);
  if (!list) return nullptr;
  for (int32_t level = 0; level < levels; ++level) {
    // Each level starts from the unscaled mean, so rounding does not build up from level to level.
    fcx_shape_copy(list->shapes[level], &model->mean);
    fcx_shape_scale(list->shapes[level], 1.0f / static_cast<float>(1 << level));
  }
  return list;
}

fcx_config* NewConfig(MemArena* arena, int32_t first, int32_t last, uint8_t reach, uint8_t modes) {
  auto* config = static_cast<fcx_config*>(arena_alloc(arena, sizeof(fcx_config)));
  if (!config) return nullptr;
  // Masks that the caller does not copy in afterwards stay zero.
  mem_set(config, 0, sizeof(fcx_config));
  config->fit = 1;
  // The point models and the open mouth pass 2 and 0, from the 50-pixel plane to the 200-pixel
  // one; the closed mouth passes 0 and 0.
  config->first_level = first;
  config->last_level = last;
  config->reach = reach;
  config->mode_count = modes;
  return config;
}

struct PointModelPlaces {
  int32_t n, modes, patch, slots, model_base;  // model_base: counts; mean at +8
  int32_t masks, shapes, pairs, bins;
  uint8_t reach, config_modes;
  float limit;
};

int32_t CountSet(const unsigned char* bytes, int32_t count) {
  int32_t set = 0;
  // Any non-zero byte counts once, the same test the build loops use, so the sum equals the slots
  // they will fill.
  for (int32_t i = 0; i < count; ++i) set += bytes[i] != 0;
  return set;
}

bool BuildPointModel(MemArena* arena, const unsigned char* block, const PointModelPlaces& at,
                     fcx_patch_classifier** classifiers, fcx_point_model* pm) {
  // A mask that selects more classifiers than the tables hold is refused:
  // the stump reads would run past them.
  if (CountSet(block + at.masks, FCX_LEVELS * at.n) > at.slots) return false;
  // A false return from here on leaves pm partly filled; the caller gives the parts back through
  // fcx_context_release.
  pm->n = at.n;
  pm->patch = at.patch;
  pm->classifiers = classifiers;
  const size_t slot = fcx_point_slot_size();
  pm->store = arena_alloc(arena, slot * at.slots);
  if (!pm->store) return false;
  StumpTables tables{block + at.shapes, block + at.pairs, block + at.bins, 0};
  // Counts only the selected points, so the classifiers lie in the store without gaps. Points that
  // are not selected keep the null pointer of the zeroed context.
  int32_t used = 0;
  for (int32_t level = 0; level < FCX_LEVELS; ++level)
    for (int32_t i = 0; i < at.n; ++i) {
      if (!block[at.masks + level * at.n + i]) continue;
      classifiers[level * at.n + i] = BuildClassifier(static_cast<unsigned char*>(pm->store) + slot * used++,
                                                      &tables, kPointStumps, at.patch, at.patch);
    }
  if (!AllocPlanes(arena, &pm->planes, FCX_LEVELS)) return false;
  // The model data lie one after another: 8 bytes per mean point, 4 per eigenvalue, 8 per point
  // and mode. For 12 points and 15 modes the rows begin 164 bytes after model_base.
  const int32_t mean = at.model_base + 8;
  const int32_t eigen = mean + 8 * at.n;
  const int32_t rows = eigen + 4 * at.modes;
  pm->model = LoadShapeModel(arena, at.n, at.modes, FloatsAt(block, mean), FloatsAt(block, eigen),
                             FloatsAt(block, rows), at.limit);
  if (!pm->model) return false;
  pm->normalised = fcx_shape_create(arena, at.n);
  pm->current = fcx_shape_create(arena, at.n);
  pm->means = LevelMeans(arena, pm->model, FCX_LEVELS);
  pm->config = NewConfig(arena, 2, 0, at.reach, at.config_modes);
  // Checked together because a failed part is simply null, and the release handles the others.
  if (!pm->normalised || !pm->current || !pm->means || !pm->config) return false;
  // The two eyes have the same point count, so only model_base tells them apart; any other model
  // would end up in the right eye's masks.
  uint8_t* masks = at.n == FCX_LANDMARKS ? &pm->config->face_masks[0][0]
                   : at.model_base == FCX_MB_LEFT_EYE ? &pm->config->left_eye_masks[0][0]
                                                      : &pm->config->right_eye_masks[0][0];
  mem_copy(masks, block + at.masks, static_cast<size_t>(FCX_LEVELS * at.n));
  return true;
}

void FreePointModel(MemArena* arena, fcx_point_model* pm) {
  arena_free(arena, pm->store);
  FreePlanes(arena, &pm->planes);
  arena_free(arena, pm->model);
  fcx_shape_free(arena, &pm->normalised);
  fcx_shape_free(arena, &pm->current);
  fcx_shape_list_free(arena, &pm->means);
  arena_free(arena, pm->config);
  // The classifier table is not cleared and still points into the freed store, so it must not be
  // used after this.
  pm->store = nullptr;
  pm->model = nullptr;
  pm->config = nullptr;
}

PointModelPlaces EyePlaces(int32_t base) {
  // Both eyes share one layout relative to base. The distances match 22 slots of 50 stumps: 1100 *
  // 5 = 0x157C bytes of shapes and 1100 * 8 = 0x2260 of pairs.
  return {FCX_EYE_POINTS, 15, 10, kEyeSlots, base, base + 0x648, base + 0x66C, base + 0x1BE8, base + 0x3E48,
          10, 12, 1.0f};
}

// The stump counts of the mouth's classifiers as the block gives them.
struct MouthStumps {
  int32_t open[3];
  int32_t closed;
  int32_t state[FCX_MOUTH_STATE_STAGES];
};

MouthStumps ReadMouthStumps(const unsigned char* block) {
  MouthStumps n;
  for (int32_t k = 0; k < 3; ++k) n.open[k] = block[FCX_MB_OPEN_STUMP_COUNTS + k];
  n.closed = block[FCX_MB_CLOSED_STUMP_COUNT];
  for (int32_t k = 0; k < FCX_MOUTH_STATE_STAGES; ++k) n.state[k] = block[FCX_MB_STATE_STUMP_COUNTS + k];
  return n;
}

// Whether the counts and masks of the block stay inside its stump tables.
bool MouthStumpsFit(const unsigned char* block, const MouthStumps& n) {
  // The state cascade exists once, so its stage counts are just added; the closed and open
  // classifiers exist per selected point, so their counts are multiplied by the mask's sum.
  int32_t state = 0;
  for (int32_t k : n.state) state += k;
  if (state > kStateRoom) return false;
  if (CountSet(block + FCX_MB_CLOSED_MASK, FCX_MOUTH_POINTS) * n.closed > kClosedRoom) return false;
  const int32_t group = n.open[0] + n.open[1] + n.open[2];
  for (int32_t set = 0; set < 3; ++set)
    if (CountSet(block + FCX_MB_OPEN_MASKS + set * 60, 60) * group > kOpenSetRoom) return false;
  return true;
}

bool BuildMouth(MemArena* arena, const unsigned char* block, fcx_context* h) {
  const MouthStumps counts = ReadMouthStumps(block);
  // Has to come before the sizes and reads below, which take the counts from the block as they
  // are.
  if (!MouthStumpsFit(block, counts)) return false;
  const size_t open_slot = GroupSize(counts.open, 3);
  const size_t state = GroupSize(counts.state, FCX_MOUTH_STATE_STAGES);
  // The state cascade follows the full 180 open slots, however many the masks select, so its place
  // does not depend on them.
  h->mouth_store = arena_alloc(arena, open_slot * kOpenSlots + state);
  if (!h->mouth_store) return false;
  auto* store = static_cast<unsigned char*>(h->mouth_store);
  int32_t used = 0;
  for (int32_t set = 0; set < 3; ++set) {
    // Each set has its own tables and starts again at stump 0. The three strides all hold 3000
    // stumps: 15000 bytes at 5, 24000 at 8 and 192000 at 64.
    StumpTables tables{block + FCX_MB_OPEN_SHAPES + set * 0x3A98, block + FCX_MB_OPEN_PAIRS + set * 0x5DC0,
                       block + FCX_MB_OPEN_BINS + set * 0x2EE00, 0};
    const float* thresholds = FloatsAt(block, FCX_MB_OPEN_STAGE_THRESHOLDS + set * 0x2D0);
    int32_t entry = 0;  // each set's thresholds count from its own table
    for (int32_t level = 0; level < FCX_LEVELS; ++level)
      for (int32_t i = 0; i < FCX_MOUTH_POINTS; ++i) {
        if (!block[FCX_MB_OPEN_MASKS + set * 60 + level * 20 + i]) continue;
        h->open_stages[set][level][i] = BuildGroup(store + open_slot * used, &tables, counts.open, 3, 16, 16);
        // Three thresholds per group, one for each stage; the stride 0x2D0 holds 60 such triples.
        // The pointer leads into the block, so the block must outlive the context.
        h->open_thresholds[set][level][i] = thresholds + 3 * entry++;
        // Unlike entry, this runs on through all three sets, because they share one store.
        ++used;
      }
  }
  StumpTables state_tables{block + FCX_MB_STATE_SHAPES, block + FCX_MB_STATE_PAIRS, block + FCX_MB_STATE_BINS, 0};
  h->state_stages = BuildGroup(store + open_slot * kOpenSlots, &state_tables, counts.state, FCX_MOUTH_STATE_STAGES,
                               24, 16);
  h->state_thresholds = FloatsAt(block, FCX_MB_STATE_THRESHOLDS);

  const size_t closed_slot = fcx_closed_slot_size(block);
  h->closed_store = arena_alloc(arena, closed_slot * FCX_MOUTH_POINTS);
  if (!h->closed_store) return false;
  StumpTables closed_tables{block + FCX_MB_CLOSED_SHAPES, block + FCX_MB_CLOSED_PAIRS, block + FCX_MB_CLOSED_BINS,
                            0};
  // k advances only on selected points, in step with the stump tables; the other entries of closed
  // stay null.
  for (int32_t i = 0, k = 0; i < FCX_MOUTH_POINTS; ++i)
    if (block[FCX_MB_CLOSED_MASK + i])
      h->closed[i] = BuildClassifier(static_cast<unsigned char*>(h->closed_store) + closed_slot * k++,
                                     &closed_tables, counts.closed, 12, 12);

  // The closed mouth gets a single 200-pixel level, matching the level range 0 to 0 of its config.
  if (!AllocPlanes(arena, &h->mouth_planes, FCX_LEVELS) || !AllocPlanes(arena, &h->closed_planes, 1)) return false;
  int32_t mean = FCX_MB_MOUTH_MEANS, eigen = FCX_MB_MOUTH_EIGEN, rows = FCX_MB_MOUTH_ROWS;
  for (int32_t k = 0; k < FCX_MOUTH_MODELS; ++k) {
    h->mouth_models[k] = LoadShapeModel(arena, kMouthPoints[k], kMouthModes[k], FloatsAt(block, mean),
                                        FloatsAt(block, eigen), FloatsAt(block, rows), 1.0f);
    if (!h->mouth_models[k]) return false;
    // Moves the three offsets past the model just loaded: 160, 80 and 3200 bytes for the first
    // one, with 20 points and 20 modes.
    mean += 8 * kMouthPoints[k];
    eigen += 4 * kMouthModes[k];
    rows += 8 * kMouthPoints[k] * kMouthModes[k];
  }
  h->open_normalised = fcx_shape_create(arena, FCX_MOUTH_POINTS);
  h->open_current = fcx_shape_create(arena, FCX_MOUTH_POINTS);
  h->open_means = LevelMeans(arena, h->mouth_models[0], FCX_LEVELS);
  h->closed_normalised = fcx_shape_create(arena, FCX_MOUTH_POINTS);
  h->closed_current = fcx_shape_create(arena, FCX_MOUTH_POINTS);
  // The closed mouth starts from the last model and the open mouth from the first; both have 20
  // points.
  h->closed_mean = LevelMeans(arena, h->mouth_models[4], 1);
  h->open_config = NewConfig(arena, 2, 0, 16, 13);
  h->closed_config = NewConfig(arena, 0, 0, 12, 13);
  if (!h->open_normalised || !h->open_current || !h->open_means || !h->closed_normalised || !h->closed_current ||
      !h->closed_mean || !h->open_config || !h->closed_config)
    return false;
  mem_copy(h->open_config->mouth_masks, block + FCX_MB_OPEN_MASKS, sizeof h->open_config->mouth_masks);
  // Only the row of level 0 is filled, the one level the closed mouth uses.
  mem_copy(h->closed_config->mouth_masks[0], block + FCX_MB_CLOSED_MASK, FCX_MOUTH_POINTS);
  return true;
}

// Room for every window position of the largest plane (200 x 200).
bool BuildNorms(MemArena* arena, fcx_context* h) {
  // An upper bound for any window size: an 8 x 8 window, for instance, has 193 * 193 = 37249
  // positions.
  constexpr int32_t kPositions = 200 * 200;
  void* block = arena_alloc(arena, fcx_window_norms_size(kPositions));
  if (!block) return false;
  h->norms = fcx_window_norms_init(block, kPositions);
  return true;
}

}  // namespace

extern "C" size_t fcx_point_slot_size(void) {
  // Rounded up so that each classifier in a store of equal slots starts at a whole number of
  // granules.
  return static_cast<size_t>(FCX_ROUND_GRANULE(static_cast<int32_t>(fcx_classifier_size(kPointStumps, FCX_BINS))));
}

extern "C" size_t fcx_open_slot_size(const unsigned char* block) {
  return GroupSize(ReadMouthStumps(block).open, 3);
}

extern "C" size_t fcx_closed_slot_size(const unsigned char* block) {
  return static_cast<size_t>(
      FCX_ROUND_GRANULE(static_cast<int32_t>(fcx_classifier_size(ReadMouthStumps(block).closed, FCX_BINS))));
}

extern "C" fcx_handle fcx_create_from_block(MemArena* arena, const unsigned char* block) {
  auto* h = static_cast<fcx_context*>(arena_alloc(arena, sizeof(fcx_context)));
  if (!h) return nullptr;
  // Must precede every build step: after a failure the release walks all the pointers, and those
  // not yet set have to be null.
  mem_set(h, 0, sizeof(fcx_context));
  // The block is kept, not copied, and must stay in place until the handle is released.
  h->block = block;
  const PointModelPlaces face{FCX_LANDMARKS,        30,         8,  kFaceSlots, FCX_MB_FACE_COUNTS, FCX_MB_FACE_MASKS,
                              FCX_MB_FACE_SHAPES,   FCX_MB_FACE_THRESHOLDS, FCX_MB_FACE_BINS, 8, 24, 1.2f};
  // The chain stops at the first part that fails, so nothing further is allocated before the
  // release below.
  const bool ok = BuildPointModel(arena, block, face, h->face_classifiers, &h->face) &&
                  BuildPointModel(arena, block, EyePlaces(FCX_MB_LEFT_EYE), h->left_classifiers, &h->left_eye) &&
                  BuildPointModel(arena, block, EyePlaces(FCX_MB_RIGHT_EYE), h->right_classifiers, &h->right_eye) &&
                  BuildMouth(arena, block, h) && BuildNorms(arena, h);
  if (!ok) {
    fcx_context_release(&h, arena);
    return nullptr;
  }
  return h;
}

extern "C" void fcx_context_release(fcx_handle* handle, MemArena* arena) {
  // A null or already released handle is accepted, as the pointer is cleared at the end. The arena
  // must be the one the context was created from.
  if (!handle || !*handle) return;
  fcx_context* h = *handle;
  FreePointModel(arena, &h->face);
  FreePointModel(arena, &h->left_eye);
  FreePointModel(arena, &h->right_eye);
  // Gives back the open groups and the state cascade at once; their stage pointers lead into this
  // block and are not freed one by one.
  arena_free(arena, h->mouth_store);
  arena_free(arena, h->closed_store);
  FreePlanes(arena, &h->mouth_planes);
  FreePlanes(arena, &h->closed_planes);
  for (fcx_shape_model*& model : h->mouth_models) {
    arena_free(arena, model);
    model = nullptr;
  }
  fcx_shape_free(arena, &h->open_normalised);
  fcx_shape_free(arena, &h->open_current);
  fcx_shape_list_free(arena, &h->open_means);
  fcx_shape_free(arena, &h->closed_normalised);
  fcx_shape_free(arena, &h->closed_current);
  fcx_shape_list_free(arena, &h->closed_mean);
  arena_free(arena, h->open_config);
  arena_free(arena, h->closed_config);
  // Creation does not set this image, so it is still null when a failed build is released.
  arena_free(arena, h->grey);
  arena_free(arena, h->norms);
  // Last, since the pointers to all the other blocks are read from the context itself.
  arena_free(arena, h);
  *handle = nullptr;
}
