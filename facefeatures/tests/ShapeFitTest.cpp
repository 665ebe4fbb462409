/*
 * Tests the shape-fitting code from its fast float approximations up through alignment, projection
 * onto a model's modes, the full fit and the refinement of 95 integer points. Each test gets a new
 * arena laid over the fixture's buffer and places its shapes and models there, so what it leaves
 * unfreed goes with the fixture. Expected values come from cases simple enough to work by hand, or
 * from a plain reference projection that must match bit for bit. Where a tolerance is wide, it
 * leaves room for the approximations and for alignment on whole pixels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fitting/FastMath.h"
#include "fitting/ShapeFit.h"

namespace {

class ShapeFitTest : public ::testing::Test {
 protected:
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  // The list holds x, y pairs, so its length must be even: {0, 0, 10, 0} makes two points, while a
  // third lone value would be written past a shape of one point.
  fcx_shape* Shape(std::initializer_list<float> coords) {
    fcx_shape* shape = fcx_shape_create(arena_, static_cast<int32_t>(coords.size() / 2));
    int i = 0;
    for (float v : coords) shape->points[i++] = v;
    return shape;
  }
  // Folds the two 32-bit words at the arena's start into one number, the second word giving the
  // sign. Tests compare it before and after a call to see whether the arena's head is back as it
  // was.
  int32_t FirstBlock() const {
    int32_t header[2];
    std::memcpy(header, arena_, sizeof header);
    return header[0] * (header[1] ? -1 : 1);
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 20);
  MemArena* arena_ = nullptr;
};

TEST_F(ShapeFitTest, FastApproximations) {
  // These pin the approximation error itself, not the exact result: 1/sqrt(4) comes out as 0.49915
  // and 1/100 as 0.0098486, about 1.5% low. A more accurate routine would fail here, and would
  // also shift the limits and fits built on it.
  EXPECT_NEAR(static_cast<double>(fcx_fast_sqrt(4)), 1.99999, 5e-6);
  EXPECT_EQ(static_cast<double>(fcx_fast_sqrt(0)), 0.0);
  EXPECT_NEAR(static_cast<double>(fcx_fast_invsqrt(4)), 0.49915, 5e-6);
  EXPECT_EQ(static_cast<double>(fcx_fast_recip(4)), 0.25);
  EXPECT_NEAR(static_cast<double>(fcx_fast_recip(100)), 0.0098486, 5e-8);
}

TEST_F(ShapeFitTest, AlignmentOfMovedAndScaledShapes) {
  // The points are not centred on the origin, so a scaling about any other point would show up in
  // tx and ty.
  fcx_shape* source = Shape({0, 0, 10, 0, 10, 10, 0, 20});
  struct Case {
    float scale, dx, dy;
    fcx_transform expected;
  } cases[] = {{1, 0, 0, {1, 0, 0, 0}}, {1, 5, -3, {1, 0, 5, -3}}, {2, 0, 0, {2, 0, 0, 0}}};
  for (const Case& c : cases) {
    fcx_shape* target = fcx_shape_clone(arena_, source);
    fcx_shape_scale(target, c.scale);
    for (int i = 0; i < 4; ++i) {
      target->points[2 * i] += c.dx;
      target->points[2 * i + 1] += c.dy;
    }
    fcx_transform t;
    // The transform takes the source, the second argument, onto the target, the first. The index
    // range includes its last point, so 0 to 3 covers all four.
    ASSERT_EQ(fcx_align(target, source, nullptr, nullptr, 0, 3, &t), 0);
    EXPECT_NEAR(t.a, c.expected.a, 1e-6);
    EXPECT_NEAR(t.b, c.expected.b, 1e-6);
    EXPECT_NEAR(t.tx, c.expected.tx, 1e-5);
    EXPECT_NEAR(t.ty, c.expected.ty, 1e-5);
    fcx_shape_free(arena_, &target);
    EXPECT_EQ(target, nullptr);
  }
  // A quarter turn: (x, y) -> (-y, x).
  fcx_shape* turned = Shape({0, 0, 0, 10, -10, 10, -20, 0});
  fcx_transform t;
  fcx_align(turned, source, nullptr, nullptr, 0, 3, &t);
  // With x' = a*x - b*y + tx and y' = b*x + a*y + ty, a quarter turn is a = 0, b = 1: (10, 0) goes
  // to (0, 10).
  EXPECT_NEAR(t.a, 0, 1e-6);
  EXPECT_NEAR(t.b, 1, 1e-6);
}

TEST_F(ShapeFitTest, UnweightedAlignmentTruncatesCoordinates) {
  fcx_shape* source = Shape({0, 0, 3, 0, 0, 3, -3, -3});
  // 3.9 counts as 3 and -3.9 as -3, which gives the source back and a scale of 1. The negative
  // point tells truncation from rounding down, where -4 would raise the scale.
  fcx_shape* target = Shape({0, 0, 3.9f, 0, 0, 3.9f, -3.9f, -3.9f});
  fcx_transform t;
  fcx_align(target, source, nullptr, nullptr, 0, 3, &t);
  EXPECT_NEAR(t.a, 1, 1e-6);
  // With weights the coordinates count as they are.
  const float weights[4] = {1, 1, 1, 1};
  fcx_align(target, source, weights, nullptr, 0, 3, &t);
  EXPECT_NEAR(t.a, 1.3, 1e-6);
  // Flags and the index range leave points out.
  fcx_shape* bent = Shape({0, 0, 3, 0, 0, 3, 50, 50});
  const int32_t flags[4] = {1, 1, 1, 0};
  fcx_align(bent, source, nullptr, flags, 0, 3, &t);
  EXPECT_NEAR(t.a, 1, 1e-6);
  fcx_align(bent, source, nullptr, nullptr, 0, 2, &t);
  EXPECT_NEAR(t.a, 1, 1e-6);
}

TEST_F(ShapeFitTest, DegenerateAlignmentIsReportedAndTheShapeKept) {
  fcx_shape* point = Shape({4, 4, 4, 4, 4, 4});
  fcx_shape* target = Shape({1, 2, 3, 4, 5, 6});
  // Starts at 9 so that the zeros written on failure can be told from an untouched result.
  // Coinciding source points have no spread to take a scale from.
  fcx_transform t{9, 9, 9, 9};
  EXPECT_EQ(fcx_align(target, point, nullptr, nullptr, 0, 2, &t), -1);
  EXPECT_EQ(t.a, 0);
  EXPECT_EQ(t.tx, 0);

  // A model whose mean is one point cannot take the shape into its frame.
  void* block = arena_alloc(arena_, fcx_shape_model_size(3, 1));
  fcx_shape_model* model = fcx_shape_model_init(block, 3, 1);
  for (int i = 0; i < 6; ++i) model->mean.points[i] = 4;
  EXPECT_EQ(fcx_fit(model, target, nullptr, nullptr, -1, 1), -1);
  EXPECT_EQ(target->points[0], 1);
  EXPECT_EQ(target->points[5], 6);
}

// A model of n points on a circle with one mode that stretches x.
fcx_shape_model* StretchModel(MemArena* arena, int32_t n, int32_t m, float radius) {
  void* block = arena_alloc(arena, fcx_shape_model_size(n, m));
  fcx_shape_model* model = fcx_shape_model_init(block, n, m);
  float norm = 0;
  for (int32_t j = 0; j < n; ++j) {
    const double angle = 2 * M_PI * j / n;
    model->mean.points[2 * j] = static_cast<float>(radius * std::cos(angle));
    model->mean.points[2 * j + 1] = static_cast<float>(radius * std::sin(angle));
    norm += model->mean.points[2 * j] * model->mean.points[2 * j];
  }
  // Dividing by the root of the summed squares gives the mode unit length, so moving a shape by k
  // times the mode projects to a coefficient of k. For 8 points at radius 10 the sum is 400, and
  // point 0 loads 10 / 20 = 0.5. Only the x loadings of mode 0 are written.
  for (int32_t j = 0; j < n; ++j) model->modes[j * m + 0] = model->mean.points[2 * j] / std::sqrt(norm);
  for (int32_t k = 0; k < m; ++k) model->eigenvalues[k] = 4;
  // Must follow the eigenvalues, since the limits are derived from them.
  fcx_shape_model_set_limits(model, 1);
  return model;
}

TEST_F(ShapeFitTest, ProjectionClampsToTheLimits) {
  fcx_shape_model* model = StretchModel(arena_, 8, 1, 10);
  // sqrt(4) as 4 times the fast inverse square root.
  EXPECT_FLOAT_EQ(model->upper[0], static_cast<float>(4 * fcx_fast_invsqrt(4)));
  EXPECT_EQ(model->lower[0], -model->upper[0]);
  fcx_shape* shape = fcx_shape_clone(arena_, &model->mean);
  // Stretch along the mode by 5: clamped to c * upper.
  for (int j = 0; j < 8; ++j) shape->points[2 * j] += 5 * model->modes[j];
  // Cloned before the first projection, because fcx_project overwrites the shape it is given.
  fcx_shape* copy = fcx_shape_clone(arena_, shape);
  fcx_project(shape, model, nullptr, -1, 1);
  EXPECT_NEAR(model->coeffs[0], model->upper[0], 1e-5);
  // The limit is now 3 * 1.9966, about 5.99, so the coefficient of 5 passes unclamped.
  fcx_project(copy, model, nullptr, -1, 3);
  EXPECT_NEAR(model->coeffs[0], 5, 1e-4);
  // A clamp factor of 0 leaves the coefficient free.
  fcx_shape_copy(copy, shape);
  for (int j = 0; j < 8; ++j) copy->points[2 * j] += 100 * model->modes[j];
  fcx_project(copy, model, nullptr, -1, 0);
  EXPECT_NEAR(model->coeffs[0], 100 + model->upper[0], 1e-3);
  // Flagged-out points do not count, but every point is rebuilt.
  const int32_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  fcx_project(copy, model, flags, -1, 0);
  EXPECT_EQ(model->coeffs[0], 0);
  EXPECT_EQ(copy->points[0], model->mean.points[0]);
}

// The projection's float sums, each taken in its own order (a coefficient
// over the x loadings then the y loadings, point by point; a point over the
// modes), one at a time.
void ProjectInOrder(fcx_shape* shape, const fcx_shape_model* model, const int32_t* flags, int32_t M, float c,
                    float* b) {
  const int32_t n = model->n, m = model->m;
  const float* mean = model->mean.points;
  for (int32_t k = 0; k < M; ++k) {
    float sum = 0;
    // Float addition is not associative, so all x terms go in before the first y term; mixing them
    // could change the last bits.
    for (int32_t j = 0; j < n; ++j)
      if (!flags || flags[j]) sum += (shape->points[2 * j] - mean[2 * j]) * model->modes[j * m + k];
    for (int32_t j = 0; j < n; ++j)
      if (!flags || flags[j]) sum += (shape->points[2 * j + 1] - mean[2 * j + 1]) * model->modes[(n + j) * m + k];
    if (c != 0 && sum > c * model->upper[k])
      sum = c * model->upper[k];
    else if (c != 0 && sum < c * model->lower[k])
      sum = c * model->lower[k];
    b[k] = sum;
  }
  // Starts only when all coefficients are done, as the sums above read the points overwritten
  // here. Flags play no part: left-out points are rebuilt too.
  for (int32_t j = 0; j < n; ++j) {
    float x = mean[2 * j], y = mean[2 * j + 1];
    for (int32_t k = 0; k < M; ++k) {
      x += model->modes[j * m + k] * b[k];
      y += model->modes[(n + j) * m + k] * b[k];
    }
    shape->points[2 * j] = x, shape->points[2 * j + 1] = y;
  }
}

TEST_F(ShapeFitTest, ProjectionKeepsEverySumsOrderToTheBit) {
  const int32_t n = 95, m = 31;
  fcx_shape_model* model =
      fcx_shape_model_init(arena_alloc(arena_, static_cast<size_t>(fcx_shape_model_size(n, m))), n, m);
  ASSERT_NE(model, nullptr);
  // Values of every magnitude, so that a sum taken in another order rounds
  // differently.
  uint32_t state = 12345;
  // The unsigned product wraps, so the sequence is the same on every run. The top 24 bits give a
  // value from -0.5 to just under 0.5, scaled by a power of two from 2^-4 to 2^8. An added or
  // moved call changes all later values.
  auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return std::ldexp(static_cast<float>(state >> 8) / 16777216.0f - 0.5f, static_cast<int>(state % 13) - 4);
  };
  for (int32_t i = 0; i < 2 * n; ++i) model->mean.points[i] = 100 * next();
  for (int32_t i = 0; i < 2 * n * m; ++i) model->modes[i] = next();
  for (int32_t k = 0; k < m; ++k) model->upper[k] = 8 * std::fabs(next()), model->lower[k] = -model->upper[k];
  std::vector<int32_t> some(n);
  for (int32_t j = 0; j < n; ++j) some[j] = j % 3 != 1;
  struct Case {
    const int32_t* flags;
    int32_t modes;
    float c;
  } cases[] = {{nullptr, -1, 0}, {nullptr, -1, 1}, {some.data(), -1, 3}, {nullptr, 7, 1}, {some.data(), 40, 0}};
  int differ = 0;
  for (const Case& c : cases) {
    fcx_shape* shape = fcx_shape_clone(arena_, &model->mean);
    for (int32_t i = 0; i < 2 * n; ++i) shape->points[i] += 20 * next();
    fcx_shape* expected = fcx_shape_clone(arena_, shape);
    const int32_t M = c.modes == -1 || c.modes > m ? m : c.modes;
    std::vector<float> b(static_cast<size_t>(m));
    ProjectInOrder(expected, model, c.flags, M, c.c, b.data());
    fcx_project(shape, model, c.flags, c.modes, c.c);
    for (int32_t k = 0; k < M; ++k) EXPECT_EQ(model->coeffs[k], b[k]) << "mode " << k << ", modes " << c.modes;
    for (int32_t i = 0; i < 2 * n; ++i) {
      EXPECT_EQ(shape->points[i], expected->points[i]) << "value " << i << ", modes " << c.modes;
      differ += shape->points[i] != model->mean.points[i];
    }
    fcx_shape_free(arena_, &expected);
    fcx_shape_free(arena_, &shape);
  }
  // Guards against an empty success, in which both projections merely return the mean.
  EXPECT_GT(differ, 0);
}

TEST_F(ShapeFitTest, FitUndoesAMoveAndKeepsIt) {
  fcx_shape_model* model = StretchModel(arena_, 8, 1, 40);
  fcx_shape* shape = fcx_shape_clone(arena_, &model->mean);
  for (int j = 0; j < 8; ++j) {
    // Scaled about the origin, then moved: point 0 goes from (40, 0) to (180, 50). The fit should
    // find that transform and put its result back in the same place.
    shape->points[2 * j] = shape->points[2 * j] * 2 + 100;
    shape->points[2 * j + 1] = shape->points[2 * j + 1] * 2 + 50;
  }
  fcx_shape* before = fcx_shape_clone(arena_, shape);
  ASSERT_EQ(fcx_fit(model, shape, nullptr, nullptr, -1, 1), 0);
  EXPECT_NEAR(model->last.a, 2, 0.05);
  EXPECT_NEAR(model->last.tx, 100, 1);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(shape->points[i], before->points[i], 1.5) << i;
}

TEST_F(ShapeFitTest, RefineRunsOnA95PointModelAndFreesItsShapes) {
  fcx_shape_model* model = StretchModel(arena_, 95, 30, 60);
  // Read after the model is placed, so the later comparison concerns only what fcx_refine_model
  // takes and gives back.
  const int32_t fresh = FirstBlock();
  std::vector<fcx_point> points(95), fixed(95), result(95);
  std::vector<int32_t> flags(95, 0);
  for (int j = 0; j < 95; ++j) {
    points[j] = {static_cast<int32_t>(model->mean.points[2 * j]) + 200,
                 static_cast<int32_t>(model->mean.points[2 * j + 1]) + 100};
  }
  flags[10] = 1;
  // The flagged point's fixed position equals its input, so it does not pull against the others.
  fixed[10] = points[10];
  ASSERT_EQ(fcx_refine_model(model, arena_, points.data(), flags.data(), fixed.data(), result.data()), 0);
  // The output is the model's reconstruction: close to the input, not equal
  // (the unweighted alignment counts whole pixels only).
  for (int j = 0; j < 95; ++j) {
    EXPECT_NEAR(result[j].x, points[j].x, 4) << j;
    EXPECT_NEAR(result[j].y, points[j].y, 4) << j;
  }
  EXPECT_EQ(FirstBlock(), fresh);

  // Without room for the work shapes the arena is reported exhausted.
  unsigned char tiny[256];
  MemArena* small = arena_init(tiny, sizeof tiny);
  EXPECT_EQ(fcx_refine_model(model, small, points.data(), flags.data(), fixed.data(), result.data()), FCX_NO_MEMORY);
}

TEST_F(ShapeFitTest, ShapeListsAreMadeAndFreedWhole) {
  const int32_t fresh = FirstBlock();
  fcx_shape_list* list = fcx_shape_list_create(arena_, 3, 5);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->shapes[2]->count, 5);
  // Index 9 is the y of the fifth and last point, 2 * 4 + 1.
  EXPECT_EQ(list->shapes[2]->points[9], 0);
  fcx_shape_list_free(arena_, &list);
  EXPECT_EQ(list, nullptr);
  // A single call has to return the three shapes along with the list, or the arena's head would
  // differ.
  EXPECT_EQ(FirstBlock(), fresh);
}

}  // namespace
