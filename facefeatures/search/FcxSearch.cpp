// fcx_search: crop and grey work image, coarse points, start shape, then the
// 95-point, eye and mouth stages in the models' normalised planes.
#include "search/FcxSearch.h"

#include <stdio.h>
#include <string.h>

#include <climits>
#include <cmath>

#include "fitting/ImagePrep.h"
#include "locator/StartShape.h"
#include "search/LeadingTen.h"

namespace {

void StdoutSink(const char* line, void*) {
  fputs(line, stdout);
  fflush(stdout);
}

fcx_trace_sink g_sink = StdoutSink;
void* g_sink_user = nullptr;

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// The part of a plane a level's scans read: pixels x0 .. x1 - 1 of rows
// y0 .. y1 - 1 (none while empty).
struct Region {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  // The windows width x height at (from_x .. to_x, from_y .. to_y).
  void AddWindows(int32_t from_x, int32_t to_x, int32_t from_y, int32_t to_y, int32_t width, int32_t height) {
    if (from_x > to_x || from_y > to_y) return;
    x0 = Min(x0, from_x), y0 = Min(y0, from_y);
    x1 = Max(x1, to_x + width), y1 = Max(y1, to_y + height);
  }
};

// A level's scans of square windows of one size, point i's at (x, y) for
// x = from_x, from_x + step, ... <= to_x and y = from_y .. to_y; and the
// part of the plane they read: the windows, and past them what their
// classifiers' features reach.
struct Scan {
  int32_t from_x, to_x, from_y, to_y, step;
};
template <int32_t kPoints>
struct Scans {
  bool scanned[kPoints] = {};
  Scan at[kPoints];
  Region region;
  // The windows from before to after the point at np on a Wp x Hp plane,
  // those that fit, scored by c.
  void Around(int32_t i, const fcx_patch_classifier* c, const float* np, int32_t before, int32_t after, int32_t Wp,
              int32_t Hp, int32_t window, int32_t step = 1) {
    const int32_t x0 = static_cast<int32_t>(np[0]), y0 = static_cast<int32_t>(np[1]);
    Scan& s = at[i];
    s = {Max(0, x0 - before), Min(x0 + after, Wp - window), Max(0, y0 - before), Min(y0 + after, Hp - window), step};
    scanned[i] = true;
    int32_t reach_x = window, reach_y = window;
    fcx_feature_reach(c, &reach_x, &reach_y);
    region.AddWindows(s.from_x, s.to_x, s.from_y, s.to_y, reach_x, reach_y);
  }
};

// The whole plane.
template <typename Plane>
Region Whole(const Plane* plane) {
  Region r;
  r.x0 = r.y0 = 0, r.x1 = plane->width, r.y1 = plane->height;
  return r;
}

// Aligns the mean to the current shape. False when the alignment is
// degenerate (an untrained mean): the level is then left out.
bool AlignLevel(const fcx_shape* current, const fcx_shape* mean, fcx_shape* normalised, fcx_transform* t) {
  if (fcx_to_model_frame(current, mean, normalised, t) != 0) return false;
  return !(t->a == 0.0f && t->b == 0.0f);
}

bool g_plane_parts = true;

// Warps the grey image's region of the plane and builds its integrals
// (none without sum: a caller that reads the plane alone).
void BuildPlane(const fcx_gray* grey, const fcx_transform* t, fcx_gray* plane, fcx_integral* sum,
                fcx_integral* sqsum, const Region& part) {
  // No scan, no reader: no plane, the whole one included.
  if (part.x0 >= part.x1 || part.y0 >= part.y1) return;
  Region region = g_plane_parts ? part : Whole(plane);
  // Features past the window can reach off the plane, which has nothing
  // there to make.
  region.x0 = Max(region.x0, 0), region.y0 = Max(region.y0, 0);
  region.x1 = Min(region.x1, plane->width), region.y1 = Min(region.y1, plane->height);
  if (region.x0 >= region.x1 || region.y0 >= region.y1) return;
  fcx_warp_region(grey, plane, t, region.x0, region.y0, region.x1, region.y1);
  if (sum) fcx_integral_build_region(plane, sum, sqsum, region.x0, region.y0, region.x1, region.y1);
}

// Builds the region of a level's planes, then binds the window norms of
// windows of the given size to them.
void BuildAndBind(fcx_context* h, const fcx_transform* t, const fcx_planes& planes, int32_t level,
                  const Region& region, int32_t width, int32_t height) {
  BuildPlane(h->grey, t, planes.image[level], planes.sum[level], planes.sqsum[level], region);
  fcx_window_norms_bind(h->norms, planes.sum[level], planes.sqsum[level], width, height);
}

// An untrained classifier: every bin 0, so every window scores 0.
bool Flat(const fcx_patch_classifier* c) {
  if (c->flat >= 0) return c->flat != 0;
  for (int32_t k = 0; k < c->stump_count; ++k)
    for (int32_t b = 0; b < c->bin_count; ++b)
      if (c->stumps[k]->bins[b] != 0) return false;
  return true;
}

// Windows a block scores at once: a stump goes over all of them before
// the next.
constexpr int32_t kBlockWindows = 2048;

// The windows (x, y), x = from_x, from_x + step, ... <= to_x (at most
// FCX_ROW_WINDOWS of them, as fcx_score_row takes a row) and y = from_y,
// from_y + step, ... <= to_y: visit_row(y, scores, count) for each row, in
// that order, scores[k] the window (from_x + k * step, y)'s.
template <typename VisitRow>
void ScanRows(const fcx_patch_classifier* c, fcx_window_norms* norms, int32_t from_x, int32_t to_x, int32_t from_y,
              int32_t to_y, int32_t step, VisitRow&& visit_row) {
  if (from_x > to_x) return;
  const int32_t count = Min((to_x - from_x) / step + 1, FCX_ROW_WINDOWS);
  const int32_t per_block = kBlockWindows / count;
  int32_t ys[kBlockWindows], scores[kBlockWindows];
  for (int32_t gy = from_y; gy <= to_y;) {
    int32_t rows = 0;
    for (; rows < per_block && gy <= to_y; gy += step) ys[rows++] = gy;
    fcx_score_block(c, norms, ys, rows, from_x, step, count, scores);
    for (int32_t r = 0; r < rows; ++r) visit_row(ys[r], scores + r * count, count);
  }
}

// The window of ScanRows' that scores highest, above 0: the first in the
// scan's order of those. False when none scores above 0.
bool BestWindow(const fcx_patch_classifier* c, fcx_window_norms* norms, int32_t from_x, int32_t to_x, int32_t from_y,
                int32_t to_y, int32_t step, int32_t* bx, int32_t* by) {
  int32_t best = 0;
  bool found = false;
  ScanRows(c, norms, from_x, to_x, from_y, to_y, step, [&](int32_t y, const int32_t* scores, int32_t count) {
    // A row's highest, then the first window that has it.
    int32_t top = scores[0];
    for (int32_t k = 1; k < count; ++k) top = scores[k] > top ? scores[k] : top;
    if (top <= 0 || (found && top <= best)) return;
    int32_t k = 0;
    while (scores[k] != top) ++k;
    best = top, *bx = from_x + k * step, *by = y, found = true;
  });
  return found;
}

// Where k-means for two clusters of points takes its work buffers. A
// stack answer holds until the arena gives or takes a block, and the scans
// between two clusterings do neither; an arena answer is asked again, as
// taking and returning its buffers may reshape the chain.
class ClusterPlace {
 public:
  explicit ClusterPlace(MemArena* arena) : arena_(arena) {}
  MemArena* arena() const { return arena_; }
  // For n >= 2 points.
  int OnStack(int32_t n) {
    if (!on_stack_) on_stack_ = fcx_kmeans_on_stack(arena_, n, 2, 2) != 0;
    return on_stack_;
  }

 private:
  MemArena* arena_;
  bool on_stack_ = false;
};

// The first ten candidates (two or more) in two clusters: the truncated
// mean of the larger one (cluster 0 on a tie). False when k-means cannot run.
bool LargerClusterMean(ClusterPlace& place, const LeadingTen& list, int32_t* x, int32_t* y) {
  const int32_t n = Min(list.count(), 10);
  float pts[20] = {};
  int32_t labels[10];
  for (int32_t k = 0; k < n; ++k) {
    pts[2 * k] = static_cast<float>(list.X(k));
    pts[2 * k + 1] = static_cast<float>(list.Y(k));
  }
  if (fcx_kmeans_placed(place.arena(), place.OnStack(n), pts, n, 2, 2, labels, 10, 1.0) != 0) return false;
  int32_t count[2] = {}, sx[2] = {}, sy[2] = {};
  for (int32_t k = 0; k < n; ++k) {
    ++count[labels[k]];
    sx[labels[k]] += list.X(k);
    sy[labels[k]] += list.Y(k);
  }
  const int32_t win = count[1] > count[0] ? 1 : 0;
  *x = sx[win] / count[win];
  *y = sy[win] / count[win];
  return true;
}

// A cascade of untrained stages keeps a running sum of 0: it accepts every
// window or none, whatever the window holds.
enum class Verdict { kJudges, kAcceptsAll, kRejectsAll };
Verdict Untrained(fcx_patch_classifier* const* stages, const float* thresholds, int32_t count) {
  bool accepts = true;
  for (int32_t k = 0; k < count; ++k) {
    if (!Flat(stages[k])) return Verdict::kJudges;
    accepts = accepts && !(static_cast<double>(thresholds[k]) * 8192 > 0.0);
  }
  return accepts ? Verdict::kAcceptsAll : Verdict::kRejectsAll;
}

void FaceSearch(fcx_context* h, const fcx_config* cfg) {
  fcx_point_model& pm = h->face;
  for (int32_t level = cfg->first_level; level >= cfg->last_level; --level) {
    if (level < 0 || level > 2) break;
    fcx_transform t;
    if (!AlignLevel(pm.current, pm.means->shapes[level], pm.normalised, &t)) continue;
    const int32_t Wp = pm.planes.image[level]->width, Hp = pm.planes.image[level]->height;
    const int32_t p = cfg->reach;
    // A point moves only once its own scan is done: every scan's windows
    // are known before the first.
    Scans<FCX_LANDMARKS> scans;
    for (int32_t i = 0; i < FCX_LANDMARKS; ++i) {
      const fcx_patch_classifier* c = pm.classifiers[level * FCX_LANDMARKS + i];
      // An untrained classifier scores 0 everywhere, and 0 never wins.
      if (!cfg->face_masks[level][i] || !c || Flat(c)) continue;
      const float* np = pm.normalised->points + 2 * i;
      if (i >= 39 && i <= 74) {
        scans.Around(i, c, np, 10, 2, Wp, Hp, 8, 2);
      } else {
        const int32_t r = i <= 18 ? (p * 24) >> 5 : i <= 38 ? (p * 16) >> 5 : (p * 16) >> 4;
        scans.Around(i, c, np, r + 4, r - 4, Wp, Hp, 8);
      }
    }
    BuildAndBind(h, &t, pm.planes, level, scans.region, 8, 8);
    for (int32_t i = 0; i < FCX_LANDMARKS; ++i) {
      if (!scans.scanned[i]) continue;
      const Scan& at = scans.at[i];
      float* np = pm.normalised->points + 2 * i;
      int32_t bx = 0, by = 0;
      if (BestWindow(pm.classifiers[level * FCX_LANDMARKS + i], h->norms, at.from_x, at.to_x, at.from_y, at.to_y,
                     at.step, &bx, &by))
        np[0] = static_cast<float>(bx + 4), np[1] = static_cast<float>(by + 4);
    }
    fcx_from_model_frame(pm.normalised, pm.current, &t);
    if (cfg->fit) fcx_fit(pm.model, pm.current, nullptr, nullptr, cfg->mode_count, 1.0f);
  }
}

void EyeSearch(ClusterPlace& place, fcx_context* h, fcx_point_model& pm, const fcx_config* cfg, int32_t first_landmark,
               int32_t dy) {
  const uint8_t(*masks)[12] = first_landmark == 39 ? cfg->left_eye_masks : cfg->right_eye_masks;
  fcx_shape* face = h->face.current;
  mem_copy(pm.current->points, face->points + 2 * first_landmark, sizeof(float) * 2 * FCX_EYE_POINTS);
  for (int32_t level = cfg->first_level; level >= cfg->last_level; --level) {
    if (level < 0 || level > 2) break;
    fcx_transform t;
    if (!AlignLevel(pm.current, pm.means->shapes[level], pm.normalised, &t)) continue;
    const int32_t Wp = pm.planes.image[level]->width, Hp = pm.planes.image[level]->height;
    const int32_t r = (cfg->reach * 16) >> 5;
    // Point i's windows: a point moves only once its own scan is done, so
    // every scan's windows are known before the first, and only the part
    // of the plane they cover is made.
    Scans<FCX_EYE_POINTS> scans;
    for (int32_t i = 0; i < FCX_EYE_POINTS; ++i) {
      const fcx_patch_classifier* c = pm.classifiers[level * FCX_EYE_POINTS + i];
      // Equal scores everywhere would cluster the scan's last windows and
      // drag the point off: an untrained classifier leaves it where it is.
      if (!masks[level][i] || !c || Flat(c)) continue;
      scans.Around(i, c, pm.normalised->points + 2 * i, r + 5, r - 5, Wp, Hp, 10);
    }
    BuildAndBind(h, &t, pm.planes, level, scans.region, 10, 10);
    for (int32_t i = 0; i < FCX_EYE_POINTS; ++i) {
      if (!scans.scanned[i]) continue;
      const Scan& at = scans.at[i];
      float* np = pm.normalised->points + 2 * i;
      LeadingTen list;
      ScanRows(pm.classifiers[level * FCX_EYE_POINTS + i], h->norms, at.from_x, at.to_x, at.from_y, at.to_y, 1,
               [&](int32_t y, const int32_t* scores, int32_t count) { list.InsertRow(scores, nullptr, count, at.from_x, y); });
      // Only real candidates are clustered: zero entries would pull the
      // point towards the plane's corner.
      int32_t x = 0, y = 0;
      if (list.count() < 2 || !LargerClusterMean(place, list, &x, &y)) continue;
      np[0] = static_cast<float>(x + 6);
      np[1] = static_cast<float>(y + dy);
    }
    fcx_from_model_frame(pm.normalised, pm.current, &t);
    if (cfg->fit) fcx_fit(pm.model, pm.current, nullptr, nullptr, cfg->mode_count, 1.0f);
  }
  mem_copy(face->points + 2 * first_landmark, pm.current->points, sizeof(float) * 2 * FCX_EYE_POINTS);
}

const int32_t kOpenOrder[FCX_MOUTH_POINTS] = {75, 76, 77, 78, 79, 80, 81, 91, 90, 89,
                                              88, 87, 94, 93, 92, 82, 83, 84, 85, 86};

// 0 closed, 1 or -1 open; -2 when a temporary cannot be had.
int32_t MouthState(MemArena* arena, fcx_context* h) {
  fcx_shape* face = h->face.current;
  for (int32_t k = 0; k < FCX_MOUTH_POINTS; ++k) {
    h->open_current->points[2 * k] = face->points[2 * kOpenOrder[k]];
    h->open_current->points[2 * k + 1] = face->points[2 * kOpenOrder[k] + 1];
  }
  // An untrained cascade decides without the plane. The cascade reads the
  // plane's shrunk copy, never the plane's integrals: none are built (the
  // open-mouth search builds its own).
  const Verdict verdict = Untrained(h->state_stages, h->state_thresholds, FCX_MOUTH_STATE_STAGES);
  fcx_transform t;
  if (!AlignLevel(h->open_current, h->open_means->shapes[0], h->open_normalised, &t)) return -1;
  fcx_gray* plane = h->mouth_planes.image[0];
  const float s = static_cast<float>(plane->width) * 0.025f;
  const float* m = h->open_normalised->points;
  const float cx = (m[2 * 6] + m[0]) * 0.5f / s - 12.0f;
  const float cy = (m[2 * 17 + 1] + m[2 * 3 + 1]) * 0.5f / s - 8.0f;
  const int32_t from_x = Max(static_cast<int32_t>(cx - 4), 0), to_x = Min(static_cast<int32_t>(cx + 4), 40 - 24);
  const int32_t count = to_x - from_x + 1;
  // The part of the shrunk copy the scan's windows and their features
  // read; a shrunk pixel is the mean of its own block of the plane alone,
  // so only that block of the plane is made and shrunk.
  Region small_part;
  if (count > 0) {
    int32_t reach_x = 24, reach_y = 16;
    for (int32_t k = 0; k < FCX_MOUTH_STATE_STAGES; ++k) fcx_feature_reach(h->state_stages[k], &reach_x, &reach_y);
    small_part.AddWindows(from_x, to_x, Max(static_cast<int32_t>(cy - 4), 0),
                          Min(static_cast<int32_t>(cy + 4), 40 - 16), reach_x, reach_y);
    small_part.x1 = Min(small_part.x1, 40), small_part.y1 = Min(small_part.y1, 40);
  }
  if (!g_plane_parts) small_part = Region{0, 0, 40, 40};
  const bool scanned = verdict == Verdict::kJudges && small_part.x0 < small_part.x1 && small_part.y0 < small_part.y1;
  const int32_t bw = plane->width / 40, bh = plane->height / 40;
  if (scanned)
    BuildPlane(h->grey, &t, plane, nullptr, nullptr,
               Region{small_part.x0 * bw, small_part.y0 * bh, small_part.x1 * bw, small_part.y1 * bh});
  void* small_block = arena_alloc(arena, fcx_gray_size(40, 40));
  void* sum_block = arena_alloc(arena, fcx_integral_size(40, 40));
  void* sq_block = arena_alloc(arena, fcx_integral_size(40, 40));
  int32_t state = -1;
  if (small_block && sum_block && sq_block) {
    fcx_gray* small = fcx_gray_init(small_block, 40, 40);
    fcx_integral* sum = fcx_integral_init(sum_block, 40, 40);
    fcx_integral* sq = fcx_integral_init(sq_block, 40, 40);
    if (scanned) {
      const Region& p = small_part;
      fcx_block_shrink(arena, (p.x1 - p.x0) * bw, (p.y1 - p.y0) * bh, plane->width, p.x1 - p.x0, p.y1 - p.y0, 40,
                       plane->rows[p.y0 * bh] + p.x0 * bw, small->rows[p.y0] + p.x0, 1, 8);
      fcx_integral_build_region(small, sum, sq, p.x0, p.y0, p.x1, p.y1);
      fcx_window_norms_bind(h->norms, sum, sq, 24, 16);
    }
    // A row of windows goes through the cascade at once; the first
    // accepted one in the scan's order decides.
    for (int32_t gy = static_cast<int32_t>(cy - 4); gy <= static_cast<int32_t>(cy + 4) && state != 0; ++gy) {
      if (gy < 0 || gy + 16 > 40 || count <= 0) continue;
      unsigned char live[16];
      int32_t values[16];
      mem_set(live, verdict == Verdict::kRejectsAll ? 0 : 1, static_cast<size_t>(count));
      if (verdict == Verdict::kJudges)
        fcx_cascade_block(h->state_stages, h->state_thresholds, FCX_MOUTH_STATE_STAGES, h->norms, 0, &gy, 1, from_x,
                          count, live, values);
      state = 1;
      for (int32_t k = 0; k < count && state != 0; ++k)
        if (live[k]) state = 0;
    }
  } else {
    state = -2;
  }
  arena_free(arena, small_block);
  arena_free(arena, sum_block);
  arena_free(arena, sq_block);
  return state;
}

}  // namespace

extern "C" void fcx_closed_mouth_search(fcx_context* h, const fcx_config* cfg) {
  fcx_shape* face = h->face.current;
  fcx_shape* shape = h->closed_current;
  mem_copy(shape->points, face->points + 2 * 75, sizeof(float) * 2 * FCX_MOUTH_POINTS);
  // Passes 0 to 2 (first - last) + 1, both ends included.
  const int32_t passes = 2 * (cfg->first_level - cfg->last_level) + 2;
  for (int32_t v = 0; v < passes; ++v) {
    fcx_transform t;
    if (!AlignLevel(shape, h->closed_mean->shapes[0], h->closed_normalised, &t)) break;
    const int32_t Wp = h->closed_planes.image[0]->width, Hp = h->closed_planes.image[0]->height;
    const int32_t r = v == 0 ? (cfg->reach * 24) >> 5 : (cfg->reach * 16) >> 5;
    // A point moves only once its own scan is done: every scan's windows
    // are known before the first.
    Scans<FCX_MOUTH_POINTS> scans;
    for (int32_t i = 0; i < FCX_MOUTH_POINTS; ++i) {
      if (!cfg->mouth_masks[0][i] || !h->closed[i] || Flat(h->closed[i])) continue;
      scans.Around(i, h->closed[i], h->closed_normalised->points + 2 * i, r + 6, r - 6, Wp, Hp, 12);
    }
    BuildAndBind(h, &t, h->closed_planes, 0, scans.region, 12, 12);
    for (int32_t i = 0; i < FCX_MOUTH_POINTS; ++i) {
      if (!scans.scanned[i]) continue;
      const Scan& at = scans.at[i];
      float* np = h->closed_normalised->points + 2 * i;
      int32_t bx = 0, by = 0;
      if (BestWindow(h->closed[i], h->norms, at.from_x, at.to_x, at.from_y, at.to_y, 1, &bx, &by))
        np[0] = static_cast<float>(bx + 6), np[1] = static_cast<float>(by + 6);
    }
    fcx_from_model_frame(h->closed_normalised, shape, &t);
    if (cfg->fit) fcx_fit(h->mouth_models[4], shape, nullptr, nullptr, -1, 1.0f);
  }
  mem_copy(face->points + 2 * 75, shape->points, sizeof(float) * 2 * FCX_MOUTH_POINTS);
}

namespace {

// Open-mouth indices, in the order the points are visited.
const int32_t kOpenVisits[FCX_MOUTH_POINTS] = {0, 6, 7, 11, 17, 16, 15, 3, 1, 2, 4, 5, 10, 9, 8, 13, 18, 19, 12, 14};

// Inner-lip points whose window must also pass the set-2 cascade eight
// pixels to its left and the set-3 cascade eight pixels to its right.
bool Flanked(int32_t i) { return i == 12 || i == 13 || i == 14 || i == 16 || i == 17 || i == 18; }

// The winner among the candidates: the first entry for one or two, else
// the mean of the larger of two clusters of the first ten.
bool Winner(ClusterPlace& place, const LeadingTen& list, int32_t* x, int32_t* y) {
  if (list.count() == 0) return false;
  if (list.count() < 3) {
    *x = list.X(0);
    *y = list.Y(0);
    return true;
  }
  return LargerClusterMean(place, list, x, y);
}

// Writes the open-mouth shape back to its landmarks, truncated.
void OpenToLandmarks(const fcx_shape* open, fcx_shape* face) {
  for (int32_t k = 0; k < FCX_MOUTH_POINTS; ++k) {
    face->points[2 * kOpenOrder[k]] = std::trunc(open->points[2 * k]);
    face->points[2 * kOpenOrder[k] + 1] = std::trunc(open->points[2 * k + 1]);
  }
}

}  // namespace

extern "C" int32_t fcx_open_mouth_visits(const fcx_context* h, const fcx_config* cfg, int32_t v, int32_t* level,
                                         int32_t points[FCX_MOUTH_POINTS]) {
  const int32_t span = cfg->first_level - cfg->last_level + 1;
  *level = 2 - v % 3;
  const int32_t sweep = span > 0 ? v / span + 1 : 1;
  const unsigned char* masks = h->block + (sweep == 1 ? FCX_MB_FIRST_SWEEP_MASKS : FCX_MB_SECOND_SWEEP_MASKS);
  int32_t n = 0;
  for (const int32_t i : kOpenVisits)
    if (masks[*level * FCX_MOUTH_POINTS + i] && h->open_stages[0][*level][i]) points[n++] = i;
  return n;
}

namespace {

// Whether any cascade the point runs looks at the window.
bool OpenPointJudges(const fcx_context* h, int32_t level, int32_t i) {
  if (Untrained(h->open_stages[0][level][i], h->open_thresholds[0][level][i], 3) == Verdict::kJudges) return true;
  return Flanked(i) &&
         (Untrained(h->open_stages[1][level][i], h->open_thresholds[1][level][i], 3) == Verdict::kJudges ||
          Untrained(h->open_stages[2][level][i], h->open_thresholds[2][level][i], 3) == Verdict::kJudges);
}

// The point whose box a point's winner sets, or -1.
int32_t LaterOf(int32_t i) { return i == 17 ? 13 : i == 18 ? 12 : i == 16 ? 14 : -1; }

// The box a winner at (x, y) sets for its later point.
fcx_mouth_box BoxOf(int32_t level, int32_t x, int32_t y) { return {x, x + 16, level == 0 ? y - 12 : y - 4, y + 4, 1}; }

// The 16 x 16 windows a point's first set looks at: (x, y) for x =
// first_x .. last_x, y = from_y .. last_y (none where a range is empty);
// the flanks' lie 8 columns to either side. Each bound rises with the box.
struct OpenWindows {
  int32_t first_x, last_x, from_y, last_y;
};

OpenWindows OpenWindowsOf(int32_t Wp, int32_t Hp, int32_t i, const fcx_mouth_box& box, const float* point) {
  const float x0 = point[0], y0 = point[1];
  const int32_t reach_y = i == 13 ? 4 : 8;
  int32_t from_x, to_x, from_y, to_y;
  if (box.set) {
    from_x = Max(0, box.x0 - 8), to_x = Min(box.x1 - 8, Wp - 17);
    from_y = Max(0, box.y0 - reach_y), to_y = Min(box.y1 - reach_y, Hp - 17);
  } else {
    from_x = Max(0, static_cast<int32_t>(x0 - 16.0f)), to_x = Min(static_cast<int32_t>(x0), Wp - 17);
    from_y = Max(0, static_cast<int32_t>(i == 13 ? y0 - 12.0f : y0 - 16.0f));
    to_y = Min(static_cast<int32_t>(i == 13 ? y0 + 4.0f : y0), Hp - 17);
  }
  // The windows that fit, flanks included: a range of each row.
  const bool flanked = Flanked(i);
  const int32_t first_x = flanked ? Max(from_x, 8) : from_x;
  const int32_t last_x = Min(to_x, flanked ? Wp - 24 : Wp - 16);
  return {first_x, Min(last_x, first_x + FCX_ROW_WINDOWS - 1), from_y, Min(to_y, Hp - 16)};
}

// The part of the plane a pass's points read. A point moves only once its
// own scan is done, so its windows are known before the first scan, but
// for a box a point before it may set: that box lies between the ones its
// setter's first and last windows would set.
Region OpenRegion(const fcx_context* h, int32_t level, const int32_t* visits, int32_t n) {
  const int32_t Wp = h->mouth_planes.image[level]->width, Hp = h->mouth_planes.image[level]->height;
  const float* points = h->open_normalised->points;
  Region region;
  auto add = [&](int32_t i, const OpenWindows& from, const OpenWindows& to) {
    const int32_t flank = Flanked(i) ? 8 : 0;
    int32_t reach_x = 16, reach_y = 16;
    for (int32_t set = 0; set < (flank ? 3 : 1); ++set)
      for (int32_t stage = 0; stage < 3; ++stage)
        if (h->open_stages[set][level][i]) fcx_feature_reach(h->open_stages[set][level][i][stage], &reach_x, &reach_y);
    region.AddWindows(from.first_x - flank, to.last_x + flank, from.from_y, to.last_y, reach_x, reach_y);
  };
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = visits[k], later = LaterOf(i);
    const OpenWindows own = OpenWindowsOf(Wp, Hp, i, fcx_mouth_box{}, points + 2 * i);
    add(i, own, own);
    if (later < 0 || own.first_x > own.last_x || own.from_y > own.last_y) continue;
    add(later, OpenWindowsOf(Wp, Hp, later, BoxOf(level, own.first_x, own.from_y), points + 2 * later),
        OpenWindowsOf(Wp, Hp, later, BoxOf(level, own.last_x, own.last_y), points + 2 * later));
  }
  return region;
}

// One point on the plane the handle's window norms are bound to.
int OpenMouthPoint(ClusterPlace& place, const fcx_context* h, int32_t level, int32_t i,
                   fcx_mouth_box boxes[FCX_MOUTH_POINTS], float* point) {
  const int32_t Wp = h->mouth_planes.image[level]->width, Hp = h->mouth_planes.image[level]->height;
  const OpenWindows windows = OpenWindowsOf(Wp, Hp, i, boxes[i], point);
  // Untrained cascades decide without looking at the window; one that
  // accepts everything adds 0 to the running sum.
  const Verdict set1 = Untrained(h->open_stages[0][level][i], h->open_thresholds[0][level][i], 3);
  if (set1 == Verdict::kRejectsAll) return 0;
  const bool flanked = Flanked(i);
  Verdict set2 = Verdict::kAcceptsAll, set3 = Verdict::kAcceptsAll;
  if (flanked) {
    set2 = Untrained(h->open_stages[1][level][i], h->open_thresholds[1][level][i], 3);
    set3 = Untrained(h->open_stages[2][level][i], h->open_thresholds[2][level][i], 3);
    if (set2 == Verdict::kRejectsAll || set3 == Verdict::kRejectsAll) return 0;
  }
  fcx_window_norms* norms = h->norms;
  LeadingTen list;
  // A block of rows goes through the cascades together, the rejected
  // windows dropping out; the survivors come in the scan's order.
  const int32_t first_x = windows.first_x;
  const int32_t count = windows.last_x - first_x + 1;
  const int32_t per_block = count > 0 ? kBlockWindows / count : 0;
  int32_t ys[kBlockWindows], values[kBlockWindows];
  unsigned char live[kBlockWindows];
  for (int32_t gy = windows.from_y; per_block > 0 && gy <= windows.last_y;) {
    int32_t rows = 0;
    for (; rows < per_block && gy <= windows.last_y; ++gy) ys[rows++] = gy;
    mem_set(live, 1, static_cast<size_t>(rows * count));
    if (flanked && set2 == Verdict::kJudges)
      fcx_cascade_block(h->open_stages[1][level][i], h->open_thresholds[1][level][i], 3, norms, -8, ys, rows, first_x,
                        count, live, values);
    if (flanked && set3 == Verdict::kJudges)
      fcx_cascade_block(h->open_stages[2][level][i], h->open_thresholds[2][level][i], 3, norms, 8, ys, rows, first_x,
                        count, live, values);
    if (set1 == Verdict::kJudges)
      fcx_cascade_block(h->open_stages[0][level][i], h->open_thresholds[0][level][i], 3, norms, 0, ys, rows, first_x,
                        count, live, values);
    // An untrained first set scores 0.
    if (set1 != Verdict::kJudges) mem_set(values, 0, sizeof(int32_t) * static_cast<size_t>(rows * count));
    for (int32_t r = 0; r < rows; ++r)
      list.InsertRow(values + r * count, live + r * count, count, first_x, ys[r]);
  }
  int32_t x = 0, y = 0;
  if (!Winner(place, list, &x, &y)) return 0;
  point[0] = static_cast<float>(x + 8);
  point[1] = static_cast<float>(i == 13 ? y + 4 : y + 8);
  const int32_t later = LaterOf(i);
  if (later >= 0) boxes[later] = BoxOf(level, x, y);
  return 1;
}

}  // namespace

extern "C" int fcx_open_mouth_point(MemArena* arena, const fcx_context* h, int32_t level, int32_t i,
                                    fcx_mouth_box boxes[FCX_MOUTH_POINTS], float* point) {
  fcx_window_norms_bind(h->norms, h->mouth_planes.sum[level], h->mouth_planes.sqsum[level], 16, 16);
  ClusterPlace place(arena);
  return OpenMouthPoint(place, h, level, i, boxes, point);
}

extern "C" int32_t fcx_open_mouth_constrain(fcx_context* h, fcx_shape* open) {
  float* m = open->points;
  float part[2 * 12];
  fcx_shape lips{12, part};
  mem_copy(part, m, sizeof(float) * 2 * 12);
  fcx_fit(h->mouth_models[1], &lips, nullptr, nullptr, -1, 1.0f);
  mem_copy(m, part, sizeof(float) * 2 * 12);
  auto at = [&](int32_t k, int32_t c) { return m[2 * k + c]; };
  float b[3][2];
  for (int32_t c = 0; c < 2; ++c) {
    b[0][c] = 0.3f * at(18, c) + 0.7f * at(12, c);
    b[1][c] = 0.3f * at(17, c) + 0.7f * at(13, c);
    b[2][c] = 0.3f * at(16, c) + 0.7f * at(14, c);
  }
  if ((at(6, 0) - at(0, 0)) * 0.4f >= at(17, 1) - (at(6, 1) + at(0, 1)) * 0.5f) {
    // Wide open: the inner lower lip with the whole lower lip and the corners.
    const float* from[12] = {&m[2 * 11], b[0], b[1], b[2], &m[2 * 7], &m[2 * 6],
                             &m[2 * 15], &m[2 * 16], &m[2 * 17], &m[2 * 18], &m[2 * 19], &m[0]};
    for (int32_t k = 0; k < 12; ++k) part[2 * k] = from[k][0], part[2 * k + 1] = from[k][1];
    fcx_fit(h->mouth_models[2], &lips, nullptr, nullptr, -1, 1.0f);
    mem_copy(&m[2 * 12], &part[2 * 1], sizeof(float) * 2 * 3);
    mem_copy(&m[2 * 15], &part[2 * 6], sizeof(float) * 2 * 5);
    return 2;
  }
  fcx_shape lower{8, part};
  for (int32_t k = 0; k < 3; ++k) part[2 * k] = b[k][0], part[2 * k + 1] = b[k][1];
  mem_copy(&part[2 * 3], &m[2 * 15], sizeof(float) * 2 * 5);
  fcx_fit(h->mouth_models[3], &lower, nullptr, nullptr, -1, 1.0f);
  mem_copy(&m[2 * 12], part, sizeof(float) * 2 * 8);
  return 3;
}

extern "C" void fcx_open_mouth_search(MemArena* arena, fcx_context* h, const fcx_config* cfg) {
  fcx_shape* shape = h->open_current;
  const int32_t passes = 2 * (cfg->first_level - cfg->last_level + 1);
  ClusterPlace place(arena);
  for (int32_t v = 0; v < passes; ++v) {
    int32_t level = 0, visits[FCX_MOUTH_POINTS];
    const int32_t n = fcx_open_mouth_visits(h, cfg, v, &level, visits);
    fcx_mouth_box boxes[FCX_MOUTH_POINTS] = {};
    bool judged = false;
    for (int32_t k = 0; k < n && !judged; ++k) judged = OpenPointJudges(h, level, visits[k]);
    fcx_transform t;
    if (!AlignLevel(shape, h->open_means->shapes[level], h->open_normalised, &t)) break;
    if (judged)
      BuildPlane(h->grey, &t, h->mouth_planes.image[level], h->mouth_planes.sum[level], h->mouth_planes.sqsum[level],
                 OpenRegion(h, level, visits, n));
    fcx_window_norms_bind(h->norms, h->mouth_planes.sum[level], h->mouth_planes.sqsum[level], 16, 16);
    for (int32_t k = 0; k < n; ++k)
      OpenMouthPoint(place, h, level, visits[k], boxes, h->open_normalised->points + 2 * visits[k]);
    fcx_from_model_frame(h->open_normalised, shape, &t);
    if (cfg->fit) fcx_open_mouth_constrain(h, shape);
    OpenToLandmarks(shape, h->face.current);
  }
}

extern "C" int32_t fcx_plane_parts(int32_t wanted) {
  g_plane_parts = wanted != 0;
  return g_plane_parts;
}

extern "C" void fcx_set_trace_sink(fcx_trace_sink sink, void* user) {
  g_sink = sink ? sink : StdoutSink;
  g_sink_user = sink ? user : nullptr;
}

extern "C" int32_t fcx_search_face(fcx_handle h, MemArena* arena, const fcx_image* image, int32_t x, int32_t y,
                                   int32_t w, int32_t h_box, fcx_point* result, const fcx_config* config) {
  if (!h || !result || !image || !image->data || image->width <= 0 || image->height <= 0 || w <= 0)
    return FCX_BAD_ARGUMENT;
  // Only these formats fill the grey work image; others would search on
  // uninitialised memory.
  if (image->format != FCX_FORMAT_YUYV && image->format != FCX_FORMAT_GREY) return FCX_BAD_ARGUMENT;
  const int32_t half = w / 2;
  const int32_t left = Max(0, x - half), top = Max(0, y - half);
  const int32_t right = Min(x - half + 2 * w, image->width - 1), bottom = Min(y - half + 2 * w, image->height - 1);
  const int32_t cw = right - left, ch = bottom - top;
  if (cw <= 0 || ch <= 0) return FCX_BAD_ARGUMENT;
  const int32_t e = w <= 400 ? 400 : 800;
  const int32_t wh = static_cast<int32_t>(static_cast<int64_t>(ch) * e / cw);
  if (wh <= 0) return FCX_BAD_ARGUMENT;

  auto* work = static_cast<fcx_image*>(arena_alloc(arena, sizeof(fcx_image)));
  auto* buffer = static_cast<unsigned char*>(arena_alloc(arena, static_cast<size_t>(e) * wh));
  auto* coarse = static_cast<fcx_point*>(arena_alloc(arena, 16 * sizeof(fcx_point)));
  auto* start = static_cast<fcx_point*>(arena_alloc(arena, FCX_LANDMARKS * sizeof(fcx_point)));
  int32_t status = FCX_OK;
  if (!work) status = FCX_BAD_ARGUMENT;
  else if (!buffer || !coarse || !start) status = FCX_NO_MEMORY;
  if (status == FCX_OK) {
    *work = *image;
    const int32_t step = cw * 1024 / e;
    if (image->format == FCX_FORMAT_YUYV)
      fcx_crop_resample_yuyv(buffer, image->stride, step,
                             image->data + static_cast<ptrdiff_t>(image->stride) * top + 2 * left, e, wh);
    else
      fcx_crop_resample_grey(buffer, image->width, step,
                             image->data + static_cast<ptrdiff_t>(image->width) * top + left, e, wh);
    *work = {FCX_FORMAT_WORK, buffer, e, wh, e};
    if (!h->grey || h->grey->width != e || h->grey->height != wh) {
      arena_free(arena, h->grey);
      h->grey = nullptr;
      void* block = arena_alloc(arena, fcx_gray_size(e, wh));
      if (block) h->grey = fcx_gray_init(block, e, wh);
      else status = FCX_NO_MEMORY;
    }
  }
  int32_t mouth = -1;
  if (status == FCX_OK) {
    for (int32_t r = 0; r < wh; ++r) mem_copy(h->grey->rows[r], buffer + static_cast<ptrdiff_t>(r) * e, e);
    fcx_locate16(arena, image, x, y, w, h_box, coarse);
    for (int32_t k = 0; k < 16; ++k) {
      coarse[k].x = static_cast<int32_t>(static_cast<int64_t>(coarse[k].x - left) * e / cw);
      coarse[k].y = static_cast<int32_t>(static_cast<int64_t>(coarse[k].y - top) * e / cw);
    }
    const int32_t bx = static_cast<int32_t>(static_cast<int64_t>(x - left) * e / cw);
    const int32_t by = static_cast<int32_t>(static_cast<int64_t>(y - top) * e / cw);
    fcx_start_shape(bx, by, static_cast<int32_t>(static_cast<int64_t>(w) * e / cw),
                    static_cast<int32_t>(static_cast<int64_t>(h_box) * e / cw), coarse, start);
    for (int32_t i = 0; i < FCX_LANDMARKS; ++i) {
      h->face.current->points[2 * i] = static_cast<float>(start[i].x);
      h->face.current->points[2 * i + 1] = static_cast<float>(start[i].y);
    }
    FaceSearch(h, config ? config : h->face.config);
    ClusterPlace place(arena);
    EyeSearch(place, h, h->left_eye, config ? config : h->left_eye.config, 39, 7);
    EyeSearch(place, h, h->right_eye, config ? config : h->right_eye.config, 51, 6);
    mouth = MouthState(arena, h);
    if (mouth == -2) status = FCX_NO_MEMORY;
  }
  if (status == FCX_OK) {
    g_sink(mouth == 0 ? ">>\tmouth is closed.\n" : ">>\tmouth is open.\n", g_sink_user);
    if (mouth == 0)
      fcx_closed_mouth_search(h, config ? config : h->closed_config);
    else
      fcx_open_mouth_search(arena, h, config ? config : h->open_config);
    for (int32_t i = 0; i < FCX_LANDMARKS; ++i) {
      result[i].x = static_cast<int32_t>(static_cast<float>(left) +
                                         static_cast<float>(cw) * h->face.current->points[2 * i] / static_cast<float>(e));
      result[i].y = static_cast<int32_t>(static_cast<float>(top) + static_cast<float>(cw) *
                                                                       h->face.current->points[2 * i + 1] /
                                                                       static_cast<float>(e));
    }
  }
  arena_free(arena, start);
  arena_free(arena, coarse);
  arena_free(arena, buffer);
  arena_free(arena, work);
  return status;
}
