/*
 * Pulls a set of 2-D points towards the shapes a linear model (mean plus weighted modes) can form.
 * A fit has three steps: fcx_to_model_frame aligns the mean to the points and undoes that
 * transform, fcx_project replaces the result by its nearest limited mode combination, and
 * fcx_from_model_frame maps it back. fcx_fit runs this once; fcx_refine_model repeats it while
 * holding chosen points. The steps share the model's work, last and coeffs fields, so a fit writes
 * to its model and two fits must not use one model at the same time. A model needs init, then its
 * values, then its limits.
 */
#include "fitting/ShapeFit.h"

#include <cstring>

#include "fitting/FastMath.h"

namespace {

// Contour ends, quarter points and chin; brow ends; eye corners and lid
// middles; six nose points; mouth corners and lip middles.
constexpr int kAnchors[] = {0,  4,  9,  14, 18, 19, 24, 29, 34, 39, 42, 45, 48, 51, 54,
                            57, 60, 63, 66, 68, 69, 71, 74, 75, 78, 81, 84, 89, 93};
// A fixed count: the loop has no convergence test and ends early only when alignment fails.
constexpr int kRefineIterations = 100;
constexpr int kRefineModes = 30;

// Rounds up to a multiple of 8 and leaves aligned addresses alone: 0x1004 becomes 0x1008, 0x1008
// stays.
float* Align8(unsigned char* p) {
  return reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(p) + 7) & ~uintptr_t{7});
}

}  // namespace

extern "C" fcx_shape* fcx_shape_create(MemArena* arena, int32_t count) {
  auto* shape = static_cast<fcx_shape*>(arena_alloc(arena, sizeof(fcx_shape)));
  if (!shape) return nullptr;
  shape->count = count;
  const size_t bytes = static_cast<size_t>(count) * 8;
  // An empty shape still asks for one byte, so that it owns a block like any other shape.
  shape->points = static_cast<float*>(arena_alloc(arena, bytes ? bytes : 1));
  if (!shape->points) {
    arena_free(arena, shape);
    return nullptr;
  }
  mem_set(shape->points, 0, bytes);
  return shape;
}

extern "C" fcx_shape* fcx_shape_clone(MemArena* arena, const fcx_shape* shape) {
  fcx_shape* copy = fcx_shape_create(arena, shape->count);
  if (copy) fcx_shape_copy(copy, shape);
  return copy;
}

// The source's count decides the length and dst->count is not updated, so dst needs room for at
// least src->count points.
extern "C" void fcx_shape_copy(fcx_shape* dst, const fcx_shape* src) {
  mem_copy(dst->points, src->points, static_cast<size_t>(src->count) * 8);
}

// Takes the address of the caller's pointer and clears it, which makes a second call harmless. The
// points go first because the record holds the only pointer to them.
extern "C" void fcx_shape_free(MemArena* arena, fcx_shape** holder) {
  if (!holder || !*holder) return;
  arena_free(arena, (*holder)->points);
  arena_free(arena, *holder);
  *holder = nullptr;
}

extern "C" void fcx_shape_scale(fcx_shape* shape, float factor) {
  for (int32_t i = 0; i < 2 * shape->count; ++i) shape->points[i] *= factor;
}

extern "C" fcx_shape_list* fcx_shape_list_create(MemArena* arena, int32_t count, int32_t points) {
  auto* list = static_cast<fcx_shape_list*>(arena_alloc(arena, sizeof(fcx_shape_list)));
  if (!list) return nullptr;
  list->count = count;
  list->shapes = static_cast<fcx_shape**>(arena_alloc(arena, sizeof(fcx_shape*) * (count ? count : 1)));
  if (!list->shapes) {
    arena_free(arena, list);
    return nullptr;
  }
  for (int32_t i = 0; i < count; ++i) {
    list->shapes[i] = fcx_shape_create(arena, points);
    if (!list->shapes[i]) {
      // Entries from i on hold no shape, and those after i were never written. Cutting the count
      // to i keeps the free loop on the shapes that exist.
      list->count = i;
      fcx_shape_list_free(arena, &list);
      return nullptr;
    }
  }
  return list;
}

extern "C" void fcx_shape_list_free(MemArena* arena, fcx_shape_list** holder) {
  if (!holder || !*holder) return;
  fcx_shape_list* list = *holder;
  for (int32_t i = 0; i < list->count; ++i) fcx_shape_free(arena, &list->shapes[i]);
  arena_free(arena, list->shapes);
  arena_free(arena, list);
  *holder = nullptr;
}

// For n = 95 and m = 30 the mean and work points take 1520 bytes, and the modes with the four
// arrays of m floats take 23280. The last 48 bytes cover alignment gaps: up to 7 before the first
// array and 4 after each array of an odd m. A new array in init must be counted here too.
extern "C" int32_t fcx_shape_model_size(int32_t n, int32_t m) {
  // The record, then mean and work points, eigenvalues, modes, limits and
  // coefficients, each array 8-aligned.
  return static_cast<int32_t>(sizeof(fcx_shape_model)) + 8 + 16 * n + 8 * m * (n + 2) + 5 * 8;
}

extern "C" fcx_shape_model* fcx_shape_model_init(void* block, int32_t n, int32_t m) {
  mem_set(block, 0, static_cast<size_t>(fcx_shape_model_size(n, m)));
  auto* model = static_cast<fcx_shape_model*>(block);
  model->n = n;
  model->m = m;
  // The arrays follow the record in the same block and the model points into itself, so a byte
  // copy of the block would still refer to the old one.
  unsigned char* p = reinterpret_cast<unsigned char*>(model + 1);
  auto take = [&p](size_t floats) {
    float* at = Align8(p);
    p = reinterpret_cast<unsigned char*>(at + floats);
    return at;
  };
  model->mean.count = n;
  model->mean.points = take(2 * static_cast<size_t>(n));
  model->eigenvalues = take(m);
  model->modes = take(2 * static_cast<size_t>(n) * m);
  model->lower = take(m);
  model->upper = take(m);
  model->coeffs = take(m);
  model->work.count = n;
  model->work.points = take(2 * static_cast<size_t>(n));
  return model;
}

// Must run again whenever the eigenvalues change. With an eigenvalue of 4 and c = 3 the
// coefficient may range over about -6 to 6.
extern "C" void fcx_shape_model_set_limits(fcx_shape_model* model, float c) {
  for (int32_t k = 0; k < model->m; ++k) {
    const float e = model->eigenvalues[k];
    // sqrt as x times the fast inverse square root.
    const float root = static_cast<float>(e * fcx_fast_invsqrt(e));
    model->upper[k] = c * root;
    model->lower[k] = -model->upper[k];
  }
}

// Solves the normal equations in closed form from sums gathered in one pass. Source (0,0), (2,0)
// and target (1,1), (1,5) give W = 2, Z = 4, C1 = 2, C2 = 10 and det = 4, hence a = 0, b = 2, tx =
// ty = 1: a quarter turn at double size.
extern "C" int fcx_align(const fcx_shape* target, const fcx_shape* source, const float* weights,
                         const int32_t* flags, int32_t first, int32_t last, fcx_transform* out) {
  double W = 0, X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, Z = 0, C1 = 0, C2 = 0;
  for (int32_t i = first; i <= last; ++i) {
    if (flags && flags[i] == 0) continue;
    double xx = target->points[2 * i], xy = target->points[2 * i + 1];
    double yx = source->points[2 * i], yy = source->points[2 * i + 1];
    double w = 1;
    if (weights) {
      w = weights[i];
    } else {
      // The cast cuts towards zero, so 12.9 counts as 12 and -0.5 as 0. A source whose coordinates
      // all lie between -1 and 1 therefore shrinks to a single point and cannot be aligned without
      // weights.
      xx = static_cast<int32_t>(xx);
      xy = static_cast<int32_t>(xy);
      yx = static_cast<int32_t>(yx);
      yy = static_cast<int32_t>(yy);
    }
    W += w;
    X1 += w * xx;
    Y1 += w * xy;
    X2 += w * yx;
    Y2 += w * yy;
    Z += w * (yx * yx + yy * yy);
    C1 += w * (xx * yx + xy * yy);
    C2 += w * (xy * yx - xx * yy);
  }
  // With positive weights this is W times the source's squared spread about its centroid. It is
  // zero when no point was selected or when the source points coincide.
  const double det = Z * W - (X2 * X2 + Y2 * Y2);
  if (det == 0) {
    *out = {0, 0, 0, 0};
    return -1;
  }
  out->a = static_cast<float>((W * C1 - (X1 * X2 + Y1 * Y2)) / det);
  out->b = static_cast<float>((Y2 * X1 - Y1 * X2 + W * C2) / det);
  out->tx = static_cast<float>((X1 * Z - C1 * X2 + C2 * Y2) / det);
  out->ty = static_cast<float>((Y1 * Z - C1 * Y2 - C2 * X2) / det);
  return 0;
}

extern "C" int fcx_to_model_frame(const fcx_shape* shape, const fcx_shape* reference, fcx_shape* out,
                                  fcx_transform* t) {
  if (fcx_align(shape, reference, nullptr, nullptr, 0, shape->count - 1, t) != 0) return -1;
  if (!out) return 0;
  // The inverse of the matrix (a, -b; b, a) is (a, b; -b, a) divided by a² + b². With a = 0, b =
  // 2, tx = ty = 1 the point (1,5) goes back to (2,0).
  const float norm = t->a * t->a + t->b * t->b;
  // Both a and b are zero when the shape's points coincide; the factor 1 avoids a division by
  // zero, and the output points become zero.
  const float s = norm == 0 ? 1.0f : 1.0f / norm;
  for (int32_t i = 0; i < shape->count; ++i) {
    const float dx = s * (shape->points[2 * i] - t->tx);
    const float dy = s * (shape->points[2 * i + 1] - t->ty);
    out->points[2 * i] = dx * t->a + dy * t->b;
    out->points[2 * i + 1] = dy * t->a - dx * t->b;
  }
  return 0;
}

extern "C" void fcx_from_model_frame(const fcx_shape* shape, fcx_shape* out, const fcx_transform* t) {
  for (int32_t i = 0; i < shape->count; ++i) {
    // Both coordinates are read before either is written, so shape and out may be the same object.
    const float x = shape->points[2 * i], y = shape->points[2 * i + 1];
    out->points[2 * i] = t->a * x - t->b * y + t->tx;
    out->points[2 * i + 1] = t->b * x + t->a * y + t->ty;
  }
}

extern "C" void fcx_project(fcx_shape* shape, fcx_shape_model* model, const int32_t* flags, int32_t modes,
                            float c) {
  const int32_t n = model->n, m = model->m;
  // With m = 40, modes of -1 or 50 use 40 and 30 uses 30. Coefficients from M on keep whatever an
  // earlier call left.
  const int32_t M = (modes == -1 || modes > m) ? m : modes;
  const float* mean = model->mean.points;
  float* b = model->coeffs;
  float* points = shape->points;
  // Each coefficient sums its terms in the points' order, x loadings first:
  // a point's term goes to every coefficient at once, so that the sums'
  // chains of additions run side by side instead of one after another.
  for (int32_t k = 0; k < M; ++k) b[k] = 0;
  for (int32_t axis = 0; axis < 2; ++axis)
    for (int32_t j = 0; j < n; ++j) {
      // A point left out has no say in the coefficients, yet it is still rebuilt from them below,
      // which is how missing points get filled in.
      if (flags && !flags[j]) continue;
      const float d = points[2 * j + axis] - mean[2 * j + axis];
      const float* row = model->modes + static_cast<ptrdiff_t>(axis * n + j) * m;
      for (int32_t k = 0; k < M; ++k) b[k] += d * row[k];
    }
  // c multiplies the stored limits, and 0 switches the clamping off. With an upper limit of 6 and
  // c = 1, a coefficient of 7.5 becomes 6.
  if (c != 0)
    for (int32_t k = 0; k < M; ++k) {
      if (b[k] > c * model->upper[k])
        b[k] = c * model->upper[k];
      else if (b[k] < c * model->lower[k])
        b[k] = c * model->lower[k];
    }
  // Each point adds the modes in their order; the points side by side.
  for (int32_t j = 0; j < 2 * n; ++j) points[j] = mean[j];
  for (int32_t k = 0; k < M; ++k)
    for (int32_t j = 0; j < n; ++j) {
      points[2 * j] += model->modes[static_cast<ptrdiff_t>(j) * m + k] * b[k];
      points[2 * j + 1] += model->modes[static_cast<ptrdiff_t>(n + j) * m + k] * b[k];
    }
}

extern "C" int fcx_fit(fcx_shape_model* model, fcx_shape* shape, const float* weights, const int32_t* flags,
                       int32_t modes, float c) {
  // The frame change aligns the mean over every point; flags select the
  // points the projection reads.
  (void)weights;
  // Only the model's work fields are touched before this can fail, so the caller's shape survives
  // an error.
  if (fcx_to_model_frame(shape, &model->mean, &model->work, &model->last) != 0) return -1;
  fcx_project(&model->work, model, flags, modes, c);
  fcx_from_model_frame(&model->work, shape, &model->last);
  return 0;
}

extern "C" int32_t fcx_refine_model(fcx_shape_model* model, MemArena* arena, const fcx_point* points,
                                    const int32_t* fixed_flags, const fcx_point* fixed_points,
                                    fcx_point* result) {
  const int32_t n = FCX_LANDMARKS;
  fcx_shape* working = fcx_shape_create(arena, n);
  fcx_shape* copy = fcx_shape_create(arena, n);
  fcx_shape* reference = fcx_shape_create(arena, n);
  int32_t anchored[FCX_LANDMARKS] = {};
  if (!working || !copy || !reference) {
    // fcx_shape_free ignores a null shape, so this handles any mix of failed allocations.
    fcx_shape_free(arena, &working);
    fcx_shape_free(arena, &copy);
    fcx_shape_free(arena, &reference);
    return FCX_NO_MEMORY;
  }
  for (int32_t i = 0; i < n; ++i) {
    const fcx_point& p = fixed_flags[i] ? fixed_points[i] : points[i];
    working->points[2 * i] = static_cast<float>(p.x);
    working->points[2 * i + 1] = static_cast<float>(p.y);
    anchored[i] = fixed_flags[i] != 0;
  }
  // These points are held even where the caller fixed nothing; they then stay at their searched
  // positions.
  for (int a : kAnchors) anchored[a] = 1;
  fcx_shape_copy(copy, working);
  fcx_shape_copy(reference, &model->mean);

  for (int iteration = 0; iteration < kRefineIterations; ++iteration) {
    // The previous projection moved the held points too, so they are put back before each
    // alignment. Nothing restores them after the last pass: their results are the fitted
    // positions, not the starting ones.
    for (int32_t i = 0; i < n; ++i) {
      if (!anchored[i]) continue;
      working->points[2 * i] = copy->points[2 * i];
      working->points[2 * i + 1] = copy->points[2 * i + 1];
    }
    // A point set that cannot be aligned keeps its shape.
    if (fcx_to_model_frame(working, reference, &model->work, &model->last) != 0) break;
    fcx_project(&model->work, model, nullptr, kRefineModes, 1.0f);
    fcx_from_model_frame(&model->work, working, &model->last);
    // The next pass aligns against this fitted shape instead of the mean, so the reference drifts
    // towards the face at hand.
    fcx_shape_copy(reference, &model->work);
  }
  for (int32_t i = 0; i < n; ++i) {
    // Truncates towards zero: 41.9 becomes 41. The inputs were read in full earlier, so result may
    // be the same array as points.
    result[i].x = static_cast<int32_t>(working->points[2 * i]);
    result[i].y = static_cast<int32_t>(working->points[2 * i + 1]);
  }
  fcx_shape_free(arena, &working);
  fcx_shape_free(arena, &copy);
  fcx_shape_free(arena, &reference);
  return FCX_OK;
}
