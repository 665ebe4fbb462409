// The eye refinement's evaluation, the eye cascade's stage sums and the eye
// groupings in their fast forms, checked against the plain forms they
// replace on many random inputs: the stored features read and summed
// rectangle by rectangle, every feature's kind decided one by one, and the
// partition that compares every pair of candidates.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "facefeatures/BitExact.h"
#include "facefeatures/CorePartition.h"
#include "facefeatures/EyeCascade.h"
#include "facefeatures/EyePair.h"
#include "facefeatures/ImageCore.h"
#include "facefeatures/ModelBlock.h"

namespace {

int32_t Read32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The evaluation as first written: rectangles and stored bytes read for
// every feature, a 64-bit division.
int32_t PlainEvaluate(const EyeRefineModel* m, int32_t x, int32_t y, int64_t* margin) {
  const int32_t o = y * m->row + x;
  const int32_t* I = m->sums;
  const int32_t* Q = m->squares;
  const int32_t sum = I[o + m->var_br] - I[o + m->var_bl] - I[o + m->var_tr] + I[o + m->var_tl];
  const int32_t sq = Q[o + m->var_br] - Q[o + m->var_bl] - Q[o + m->var_tr] + Q[o + m->var_tl];
  const int64_t v = m->area * sq - int64_t{sum} * sum;
  *margin = 0;
  if (v < 1) return 0;
  const int64_t d = isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  if (d < 1) return 0;
  const int64_t k = (int64_t{1} << 27) / d;
  for (int32_t s = 0; s < m->stages_used; ++s) {
    const RefineStage& st = m->stages[s];
    int64_t score = 0;
    for (int32_t f = 0; f < st.count; ++f) {
      const RefineRect* r = st.scaled + 4 * f;
      int32_t value = 0;
      for (int n = 0; n < 4 && r[n].weight; ++n)
        value += r[n].weight *
                 (I[o + r[n].offset + r[n].b + r[n].a] - I[o + r[n].offset + r[n].a] - I[o + r[n].offset + r[n].b] +
                  I[o + r[n].offset]);
      const int64_t q0 = Read32(st.pairs + 8 * f), q1 = Read32(st.pairs + 8 * f + 4);
      const int64_t bin = std::clamp<int64_t>((((value * k + q0) >> 14) * q1 + 0x80000) >> 20, 0, EYE_BINS - 1);
      score += Read32(st.tables + 4 * (EYE_BINS * f + bin));
    }
    *margin += score - st.threshold;
    if (score <= st.threshold) return s + 1;
  }
  return -1;
}

// Patches of noise, of smooth shapes, of hard edges and flat ones, of both
// heights, with the full and the shortened cascade, by trial; the model
// bound to their integral images.
void FillPatch(EyeRefineStage* stage, int32_t trial, std::mt19937& random) {
  CoreImage* patch = stage->patch;
  EyeRefineModel* m = stage->model;
  patch->height = trial % 2 ? 65 : 108;
  stage->sums->height = stage->squares->height = patch->height + 1;
  m->stages_used = trial % 3 == 2 ? std::min(7, m->stage_count) : m->stage_count;
  const int32_t kind = trial % 4;
  for (int32_t y = 0; y < patch->height; ++y)
    for (int32_t x = 0; x < patch->width; ++x) {
      int32_t v = 0;
      if (kind == 0) v = static_cast<int32_t>(random() % 256);
      if (kind == 1) v = static_cast<int32_t>(128 + 100 * std::sin(x * 0.2 + trial) * std::cos(y * 0.15));
      if (kind == 2) v = ((x / (3 + trial % 7)) + (y / 5)) % 2 ? 250 : 5;
      if (kind == 3) v = trial % 8 == 3 ? 90 : (x > 40 && x < 60 && y > 20 && y < 35 ? 20 : 200);
      patch->data[static_cast<ptrdiff_t>(y) * patch->step + x] = static_cast<unsigned char>(v);
    }
  core_integral(patch, stage->sums, stage->squares);
  refine_bind_sums(m, stage->sums, stage->squares, nullptr, 0);
}

// The model set to its scale i; the scale's factor.
double UseScale(EyeRefineModel* m, int32_t i) {
  double c;
  std::memcpy(&c, fcx_model_block + FCX_MODEL_SCALE_DOUBLES + 8 * i, sizeof c);
  refine_window_setup(m, c);
  refine_scale_features(m, Read32(fcx_model_block + FCX_MODEL_SCALE_FIXED + 4 * i));
  return c;
}

TEST(EyeFastFormsTest, EvaluationMatchesThePlainFormEverywhere) {
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  EyeRefineStage* stage = nullptr;
  ASSERT_EQ(eyerefine_create(arena, &stage), 0);
  EyeRefineModel* m = stage->model;
  std::mt19937 random(11);
  int64_t windows = 0, accepted = 0, flat = 0;
  for (int32_t trial = 0; trial < 24; ++trial) {
    CoreImage* patch = stage->patch;
    FillPatch(stage, trial, random);
    for (int32_t i = 0; i < m->scale_count; ++i) {
      const double c = UseScale(m, i);
      const int32_t ww = static_cast<int32_t>(m->width * c + 0.5), wh = static_cast<int32_t>(m->height * c + 0.5);
      for (int32_t y = 0; y + wh <= patch->height; ++y)
        for (int32_t x = 0; x + ww <= patch->width; ++x) {
          int64_t fast_margin = -7, plain_margin = -9;
          const int32_t fast = refine_evaluate(m, x, y, &fast_margin);
          const int32_t plain = PlainEvaluate(m, x, y, &plain_margin);
          ASSERT_EQ(fast, plain) << trial << " scale " << i << " at " << x << "," << y;
          ASSERT_EQ(fast_margin, plain_margin) << trial << " scale " << i << " at " << x << "," << y;
          ++windows;
          accepted += fast == -1;
          flat += fast == 0;
        }
    }
  }
  // The inputs reach every outcome.
  EXPECT_GT(windows, 100000);
  EXPECT_GT(accepted, 0);
  EXPECT_GT(flat, 0);
  eyerefine_release(arena, stage);
}

// Rows of windows against window-by-window evaluation, with the vector lanes
// and without: every column, the scan's own spacing, sparse columns further
// apart than the lanes reach, repeated and falling ones; down to the last
// row, whose windows end at the integral images' end.
class RefineRowsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vectors_ = refine_row_vectors(GetParam()); }
  void TearDown() override { refine_row_vectors(1); }
  int vectors_ = 0;
};

INSTANTIATE_TEST_SUITE_P(VectorsAndNot, RefineRowsTest, ::testing::Values(1, 0));

// The stored refinement model with random votes: the shipped tables repeat
// their top bins, which would hide a wrong top bin. Full-range votes make
// the stages' sums pass 32 bits.
std::vector<unsigned char> RandomVotes(std::mt19937& random, bool full_range) {
  const unsigned char* model = fcx_model_block + FCX_MODEL_EYE_REFINE;
  const unsigned char* p = model + 20;
  std::vector<std::pair<size_t, int32_t>> tables;
  for (int32_t s = 0; s < Read32(model + 4); ++s) {
    const int32_t count = Read32(p);
    p += 60 + 8 * count;
    tables.emplace_back(p - model, count);
    p += 4 * EYE_BINS * count + 8 * count;
  }
  std::vector<unsigned char> out(model, p);
  for (const auto& [at, count] : tables)
    for (int32_t i = 0; i < EYE_BINS * count; ++i) {
      const int32_t v = full_range ? static_cast<int32_t>(random()) : static_cast<int32_t>(random() % 600001) - 290000;
      std::memcpy(&out[at + 4 * static_cast<size_t>(i)], &v, 4);  // little-endian, as stored
    }
  return out;
}

// A model of two stages with every kind of feature, small rectangles
// inside the window: the stored model has none of several kinds, whose
// rectangles' weights the row path takes from the kind.
std::vector<unsigned char> EveryKind(std::mt19937& random) {
  const unsigned char* model = fcx_model_block + FCX_MODEL_EYE_REFINE;
  const unsigned char* pairs = model + 20 + 60;  // the stored first stage's q0 and q1
  const int32_t stored = Read32(model + 20);
  constexpr int32_t kPerKind = 3, kCount = 13 * kPerKind, kStages = 2;
  std::vector<unsigned char> out(model, model + 20);
  auto put = [&out](int32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> 8 * i));
  };
  out.resize(4);
  put(kStages);
  put(kStages * kCount);
  out.insert(out.end(), model + 12, model + 20);
  for (int32_t s = 0; s < kStages; ++s) {
    put(kCount);
    for (int kind = 0; kind < 13; ++kind) put(kPerKind);
    put(s == 0 ? -200000 : 0);
    for (int32_t f = 0; f < kCount; ++f) out.insert(out.end(), pairs + 8 * (f % stored), pairs + 8 * (f % stored) + 8);
    for (int32_t i = 0; i < EYE_BINS * kCount; ++i) put(static_cast<int32_t>(random() % 600001) - 290000);
    // X1, Y1, W1, H1, X2, Y2, a, b: every kind's rectangles stay within
    // the first ten columns and rows.
    for (int32_t f = 0; f < kCount; ++f) {
      const auto r = [&random](int lo, int span) { return static_cast<unsigned char>(lo + random() % span); };
      const unsigned char g[8] = {r(0, 2), r(0, 2), r(1, 3), r(1, 3), r(4, 3), r(4, 3), r(1, 2), r(1, 2)};
      out.insert(out.end(), g, g + 8);
    }
  }
  return out;
}

// What the row comparisons reached.
struct Outcomes {
  int64_t windows = 0, accepted = 0, flat = 0, late = 0;
};

// Every scale's rows of windows, row path against window by window: every
// column, the scan's own spacing, sparse columns further apart than the
// lanes reach, repeated and falling ones; with the sums alone and, where
// the lanes are on, with their copy modulo 2^16 too, as a scan binds them.
void CompareRows(EyeRefineStage* stage, std::mt19937& random, int32_t trial, Outcomes* seen) {
  EyeRefineModel* m = stage->model;
  const CoreImage* patch = stage->patch;
  std::vector<uint16_t> copy(static_cast<size_t>(m->row) * (patch->height + 1));
  refine_bind_sums(m, stage->sums, stage->squares, copy.data(), static_cast<int32_t>(copy.size()));
  std::vector<const uint16_t*> passes{nullptr};
  if (m->sums16) passes.push_back(m->sums16);
  for (int32_t i = 0; i < m->scale_count; ++i) {
    const double c = UseScale(m, i);
    const int32_t ww = static_cast<int32_t>(m->width * c + 0.5), wh = static_cast<int32_t>(m->height * c + 0.5);
    const int32_t last = patch->width - ww;
    std::vector<std::vector<int32_t>> lists(5);
    for (int32_t x = 0; x <= last; ++x) lists[0].push_back(x);
    for (int32_t k = 0; static_cast<int32_t>(k * c + 0.5) <= last; ++k) lists[1].push_back(static_cast<int32_t>(k * c + 0.5));
    for (int32_t x = static_cast<int32_t>(random() % 5); x <= last; x += 1 + static_cast<int32_t>(random() % 24))
      lists[2].push_back(x);
    for (int32_t x = 0; x <= last; x += 3) lists[3].insert(lists[3].end(), {x, x, std::max(0, x - 2)});
    lists[4] = {last, last - 1, last};
    for (int32_t y = 0; y + wh <= patch->height; y += y + wh + 3 > patch->height ? 1 : 3) {
      for (const std::vector<int32_t>& xs : lists) {
        const int32_t n = static_cast<int32_t>(xs.size());
        for (const uint16_t* sums16 : passes) {
          std::vector<int32_t> results(n, 99);
          std::vector<int64_t> margins(n, -5);
          m->sums16 = sums16;
          refine_evaluate_row(m, y, xs.data(), n, results.data(), margins.data());
          m->sums16 = nullptr;
          for (int32_t j = 0; j < n; ++j) {
            int64_t margin = -7;
            const int32_t result = refine_evaluate(m, xs[j], y, &margin);
            ASSERT_EQ(results[j], result) << trial << " scale " << i << " at " << xs[j] << "," << y << (sums16 ? " copy" : "");
            ASSERT_EQ(margins[j], margin) << trial << " scale " << i << " at " << xs[j] << "," << y << (sums16 ? " copy" : "");
            ++seen->windows;
            seen->accepted += result == -1;
            seen->flat += result == 0;
            seen->late += result > 4;
          }
        }
      }
    }
  }
}

TEST_P(RefineRowsTest, RowsMatchWindowByWindow) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  std::mt19937 random(23);
  const std::vector<unsigned char> random_votes = RandomVotes(random, false), wide_votes = RandomVotes(random, true);
  const std::vector<unsigned char> every_kind = EveryKind(random);
  Outcomes seen;
  for (int32_t trial = 0; trial < 20; ++trial) {
    EyeRefineStage* stage = nullptr;
    const unsigned char* votes = trial >= 16       ? every_kind.data()
                                 : trial % 4 == 3 ? random_votes.data()
                                 : trial % 4 == 1 ? wide_votes.data()
                                                  : nullptr;
    ASSERT_EQ(votes ? eyerefine_create_from(arena, votes, &stage) : eyerefine_create(arena, &stage), 0);
    FillPatch(stage, trial, random);
    CompareRows(stage, random, trial, &seen);
    eyerefine_release(arena, stage);
    if (HasFatalFailure()) return;
  }
  // The inputs reach every outcome.
  EXPECT_GT(seen.windows, 50000);
  EXPECT_GT(seen.accepted, 0);
  EXPECT_GT(seen.flat, 0);
  EXPECT_GT(seen.late, 0);
}

// The stored model with tables of one vote up to a bin and another above
// it, as the stored tables are, but stepping at any bin, the first and the
// last ones too: a step between votes far apart whose difference wraps 32
// bits; stages whose votes add up to just within 32 bits and just past
// them; and a q1 other than 1024. Only the first forms may take the steps.
enum class Steps { kAnyBin, kWideRise, kSumsAtTheLimit, kSumsPastTheLimit, kOtherQ1 };
std::vector<unsigned char> StepVotes(std::mt19937& random, Steps form) {
  const unsigned char* model = fcx_model_block + FCX_MODEL_EYE_REFINE;
  const unsigned char* p = model + 20;
  std::vector<unsigned char> out(model, model + 20);
  auto put = [&out](size_t at, int32_t v) { std::memcpy(&out[at], &v, 4); };  // little-endian, as stored
  for (int32_t s = 0; s < Read32(model + 4); ++s) {
    const int32_t count = Read32(p);
    const size_t stage_at = out.size();
    out.insert(out.end(), p, p + 60 + 8 * count + 4 * EYE_BINS * count + 8 * count);
    const size_t pairs = stage_at + 60, tables = pairs + 8 * static_cast<size_t>(count);
    p += 60 + 8 * count + 4 * EYE_BINS * count + 8 * count;
    const int64_t limit = form == Steps::kSumsPastTheLimit ? int64_t{1} << 31 : INT32_MAX;
    put(stage_at + 56, 0);  // a stage passes about half the windows
    for (int32_t f = 0; f < count; ++f) {
      const int32_t pick = static_cast<int32_t>(random() % 8);
      const int32_t top = pick == 0 ? 0 : pick == 1 ? EYE_BINS - 2 : pick == 2 ? EYE_BINS - 1 : static_cast<int32_t>(random() % EYE_BINS);
      int32_t low = static_cast<int32_t>(random() % 600001) - 300000, high = static_cast<int32_t>(random() % 600001) - 300000;
      if (form == Steps::kWideRise && f == 0) low = -1500000000, high = 1500000000;
      if (form == Steps::kWideRise && f > 0) low /= 1000, high /= 1000;
      if (form == Steps::kSumsAtTheLimit || form == Steps::kSumsPastTheLimit) {
        // Every window's score is the limit itself.
        low = high = static_cast<int32_t>(limit / count + (f < limit % count ? 1 : 0));
      }
      for (int32_t b = 0; b < EYE_BINS; ++b) put(tables + 4 * static_cast<size_t>(EYE_BINS * f + b), b <= top ? low : high);
      if (form == Steps::kOtherQ1) put(pairs + 8 * static_cast<size_t>(f) + 4, 2048);
    }
  }
  return out;
}

TEST_P(RefineRowsTest, StepVotesMatchWindowByWindow) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  std::mt19937 random(31);
  const struct {
    Steps form;
    bool steps;  // whether the model may take its votes as steps
  } cases[] = {{Steps::kAnyBin, true},
               {Steps::kWideRise, true},
               {Steps::kSumsAtTheLimit, true},
               {Steps::kSumsPastTheLimit, false},
               {Steps::kOtherQ1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.form));
    const std::vector<unsigned char> model = StepVotes(random, c.form);
    Outcomes seen;
    for (const int32_t trial : {1, 7}) {  // smooth, a dark box
      EyeRefineStage* stage = nullptr;
      ASSERT_EQ(eyerefine_create_from(arena, model.data(), &stage), 0);
      EXPECT_EQ(stage->model->step_votes != 0, c.steps);
      FillPatch(stage, trial, random);
      CompareRows(stage, random, trial, &seen);
      eyerefine_release(arena, stage);
      if (HasFatalFailure()) return;
    }
    EXPECT_GT(seen.windows, seen.flat);
    if (c.form == Steps::kAnyBin) EXPECT_GT(seen.late, 0);
  }
}

// Deviations far past what pixels give, set through the window area and a
// lone square sum at one window's corner over a noise patch's sums: roots
// a double rounds up past the floor root, wide quotients, and windows flat
// or negative. The row's other windows read square sums of 0.
TEST_P(RefineRowsTest, LargeDeviationsMatchWindowByWindow) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  std::mt19937 random(29);
  const std::vector<unsigned char> votes = RandomVotes(random, false);
  EyeRefineStage* stage = nullptr;
  ASSERT_EQ(eyerefine_create_from(arena, votes.data(), &stage), 0);
  EyeRefineModel* m = stage->model;
  FillPatch(stage, 0, random);
  UseScale(m, 0);
  std::vector<int32_t> squares(static_cast<size_t>(m->row) * stage->squares->height, 0);
  m->squares = squares.data();
  const int32_t at = 7;  // the window whose deviation is set
  const int32_t* I = m->sums + at;
  const int64_t sum = I[m->var_br] - I[m->var_bl] - I[m->var_tr] + I[m->var_tl];
  // The deviation wanted: area - sum^2 with a square sum of 1.
  const int64_t deviations[] = {
      (int64_t{1} << 52) + (int64_t{1} << 27),  // (2^26 + 1)^2 - 1: its double root rounds up to 2^26 + 1
      int64_t{1} << 52,                          // a square
      (int64_t{1} << 54) - 1,
      (int64_t{1} << 62) + 12345,
      1, 2, 3, 4,  // the smallest roots
      0, -1,       // flat, negative
  };
  squares[static_cast<size_t>(at + m->var_br)] = 1;
  std::vector<int32_t> xs;
  for (int32_t x = 0; x < 16; ++x) xs.push_back(x);
  for (const int64_t deviation : deviations) {
    m->area = deviation + sum * sum;
    std::vector<int32_t> results(xs.size(), 99);
    std::vector<int64_t> margins(xs.size(), -5);
    refine_evaluate_row(m, 0, xs.data(), static_cast<int32_t>(xs.size()), results.data(), margins.data());
    for (size_t j = 0; j < xs.size(); ++j) {
      int64_t margin = -7;
      const int32_t result = refine_evaluate(m, xs[j], 0, &margin);
      ASSERT_EQ(results[j], result) << deviation << " at " << xs[j];
      ASSERT_EQ(margins[j], margin) << deviation << " at " << xs[j];
    }
  }
  eyerefine_release(arena, stage);
}

int32_t PlainBox(const int32_t* p, int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[b + a]) - static_cast<uint32_t>(p[b]) -
                              static_cast<uint32_t>(p[a]) + static_cast<uint32_t>(p[0]));
}

// The stage sum as first written: the kind decided for every feature.
int32_t PlainStageSum(const EyeStage* stage, const EyeScaled* records, int32_t norm, int32_t offset) {
  int32_t sum = 0;
  int32_t f = 0;
  for (int32_t kind = 0; kind < EYE_KIND_COUNT; ++kind) {
    for (int32_t n = 0; n < stage->kind_counts[kind]; ++n, ++f) {
      const EyeScaled& r = records[f];
      const int32_t* p = r.first + offset;
      const int32_t* q = r.second + offset;
      const int32_t a = r.a, b = r.b;
      auto box = [](const int32_t* at, int32_t w, int32_t h) { return static_cast<uint32_t>(PlainBox(at, w, h)); };
      uint32_t v = 0;
      switch (kind) {
        case 0: v = box(p, a, b) - box(p + a, a, b); break;
        case 1: v = box(p, a, b) - box(p + b, a, b); break;
        case 2: v = 3u * box(p + a, a, b) - box(p, 3 * a, b); break;
        case 3: v = 3u * box(p + b, a, b) - box(p, a, 3 * b); break;
        case 4: v = box(p, a, b) + box(p + a + b, a, b) - box(p + a, a, b) - box(p + b, a, b); break;
        case 5: v = box(q, a, b) - box(p, a, b); break;
        case 6: v = box(q, r.a2, r.b2) - box(p, a, b); break;
        case 7: v = 3u * box(q, a, b) - box(p, 3 * a, b); break;
        case 8: v = 3u * box(q, a, b) - box(p, a, 3 * b); break;
        case 9: v = 4u * box(q, a, b) - box(p, 4 * a, b); break;
        default: v = 4u * box(q, a, b) - box(p, a, 4 * b); break;
      }
      const int32_t u = static_cast<int32_t>(static_cast<uint32_t>(norm) * v + static_cast<uint32_t>(stage->pairs[2 * f])) >> 14;
      int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(u) * static_cast<uint32_t>(stage->pairs[2 * f + 1]) + 0x100000u) >> 21;
      bin = bin < 0 ? 0 : bin > EYE_BINS - 1 ? EYE_BINS - 1 : bin;
      sum += stage->votes[EYE_BINS * f + bin];
    }
  }
  return sum;
}

// Every feature of the stored model, at every scale, at its largest and
// its smallest value: a window whose feature's rectangles of positive
// weight are white and those of negative weight black (then the other way
// round), the rest grey. Random votes and stages that pass every window
// make any vote that changes show in the margin. The lanes take the
// features whose values fit 16 bits from the sums' copy modulo 2^16.
TEST_P(RefineRowsTest, FeaturesAtTheirExtremesMatchWindowByWindow) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  std::mt19937 random(31);
  std::vector<unsigned char> model = RandomVotes(random, false);
  for (size_t at = 20; at < model.size();) {
    const int32_t count = Read32(&model[at]), pass = INT32_MIN;
    std::memcpy(&model[at + 56], &pass, 4);
    at += 60 + (16 + 4 * EYE_BINS) * static_cast<size_t>(count);
  }
  EyeRefineStage* stage = nullptr;
  ASSERT_EQ(eyerefine_create_from(arena, model.data(), &stage), 0);
  EyeRefineModel* m = stage->model;
  CoreImage* patch = stage->patch;
  patch->height = 108;
  stage->sums->height = stage->squares->height = patch->height + 1;
  std::vector<uint16_t> copy(static_cast<size_t>(stage->sums->step / 4) * (patch->height + 1));
  refine_bind_sums(m, stage->sums, stage->squares, nullptr, 0);  // the row length the features scale by
  // The painted window, and one nine columns on: sixteen lanes, then eight.
  constexpr int32_t kX = 3, kY = 4;
  const int32_t xs[] = {kX, kX + 9};
  int64_t windows = 0;
  for (int32_t i = 0; i < m->scale_count; ++i) {
    UseScale(m, i);
    for (int32_t s = 0; s < m->stage_count; ++s)
      for (int32_t f = 0; f < m->stages[s].count; ++f)
        for (const bool largest : {true, false}) {
          std::memset(patch->data, 128, static_cast<size_t>(patch->step) * patch->height);
          const RefineRect* rects = m->stages[s].scaled + 4 * f;
          for (const bool positive : {false, true})
            for (int32_t r = 0; r < 4; ++r) {
              if (rects[r].weight == 0 || (rects[r].weight > 0) != positive) continue;
              const int32_t x0 = kX + rects[r].offset % m->row, y0 = kY + rects[r].offset / m->row;
              for (int32_t y = y0; y < y0 + rects[r].b / m->row; ++y)
                std::memset(patch->data + static_cast<ptrdiff_t>(y) * patch->step + x0, positive == largest ? 255 : 0,
                            static_cast<size_t>(rects[r].a));
            }
          core_integral(patch, stage->sums, stage->squares);
          refine_bind_sums(m, stage->sums, stage->squares, copy.data(), static_cast<int32_t>(copy.size()));
          int32_t results[2];
          int64_t margins[2];
          refine_evaluate_row(m, kY, xs, 2, results, margins);
          for (int32_t j = 0; j < 2; ++j) {
            int64_t margin = 0;
            const int32_t result = refine_evaluate(m, xs[j], kY, &margin);
            ASSERT_EQ(results[j], result) << "scale " << i << " stage " << s << " feature " << f << " at " << xs[j];
            ASSERT_EQ(margins[j], margin) << "scale " << i << " stage " << s << " feature " << f << " at " << xs[j];
          }
          windows += results[0] == -1;
        }
  }
  // The painted windows reach the last stage.
  EXPECT_GT(windows, 1000);
  eyerefine_release(arena, stage);
}

TEST(EyeFastFormsTest, StageSumMatchesThePlainFormForEveryKind) {
  // An integral image of noise, 80 x 80 windows' worth, with room for the
  // widest rectangles.
  constexpr int32_t kRow = 161;
  std::mt19937 random(23);
  std::vector<int32_t> integral(static_cast<size_t>(kRow) * kRow, 0);
  for (int32_t y = 1; y < kRow; ++y)
    for (int32_t x = 1; x < kRow; ++x)
      integral[static_cast<size_t>(y) * kRow + x] = static_cast<int32_t>(random() % 256) +
                                                     integral[static_cast<size_t>(y - 1) * kRow + x] +
                                                     integral[static_cast<size_t>(y) * kRow + x - 1] -
                                                     integral[static_cast<size_t>(y - 1) * kRow + x - 1];
  auto pick = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  int32_t differing_kinds = 0;
  for (int32_t trial = 0; trial < 300; ++trial) {
    // Stages of one kind, of every kind, and of kinds left empty or
    // counted negative (which a stored model may hold).
    EyeStage stage{};
    int32_t count = 0;
    for (int32_t kind = 0; kind < EYE_KIND_COUNT; ++kind) {
      const int32_t n = trial < EYE_KIND_COUNT ? (kind == trial ? pick(1, 6) : 0) : pick(-1, 4);
      stage.kind_counts[kind] = n;
      count += std::max(n, 0);
    }
    std::vector<EyeScaled> records(static_cast<size_t>(count));
    std::vector<int32_t> pairs(2 * static_cast<size_t>(count)), votes(EYE_BINS * static_cast<size_t>(count));
    for (EyeScaled& r : records) {
      r.first = integral.data() + pick(0, 20) * kRow + pick(0, 20);
      r.second = integral.data() + pick(0, 20) * kRow + pick(0, 20);
      r.a = pick(1, 10);
      r.b = pick(1, 10) * kRow;
      r.a2 = pick(1, 10);
      r.b2 = pick(1, 10) * kRow;
    }
    for (int32_t& q : pairs) q = static_cast<int32_t>(random());
    for (int32_t& v : votes) v = pick(-5000, 5000);
    stage.pairs = pairs.data();
    stage.votes = votes.data();
    for (int32_t k = 0; k < 40; ++k) {
      const int32_t norm = k % 5 == 0 ? pick(0, 16) : pick(1, 1 << 20), offset = pick(0, 60) * kRow + pick(0, 60);
      const int32_t fast = eye_stage_sum(&stage, records.data(), norm, offset);
      ASSERT_EQ(fast, PlainStageSum(&stage, records.data(), norm, offset)) << trial << " " << k;
      differing_kinds += trial < EYE_KIND_COUNT && fast != 0;
    }
  }
  // Every kind alone gives sums other than zero.
  EXPECT_GT(differing_kinds, EYE_KIND_COUNT * 20);
}

// The eye cascade's rows against window-by-window runs, with the vector
// lanes and without, at every scale: every column, the detection's spacing,
// sparse, repeated and falling columns, down to the last row; with the
// stored votes and with each feature's bins shuffled.
class EyeRowsTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vectors_ = eye_row_vectors(GetParam()); }
  void TearDown() override { eye_row_vectors(1); }
  int vectors_ = 0;
};

INSTANTIATE_TEST_SUITE_P(VectorsAndNot, EyeRowsTest, ::testing::Values(1, 0));

// The stored eye cascade with each feature's votes and c2 (its q1) handed
// to change(votes, &c2), and each stage's threshold to threshold(&t, count).
template <typename Change, typename Threshold>
std::vector<unsigned char> StoredEyeCascade(Change&& change, Threshold&& threshold) {
  const unsigned char* model = fcx_model_block + FCX_MODEL_EYE_CASCADE;
  std::vector<size_t> votes_at, stages_at;
  size_t at = 16;
  for (int32_t s = 0; s < Read32(model + 4); ++s) {
    std::vector<int32_t> kinds;
    for (int32_t kind = 0; kind < EYE_KIND_COUNT; ++kind)
      for (int32_t n = 0; n < Read32(model + at + 4 + 4 * kind); ++n) kinds.push_back(kind);
    stages_at.push_back(at);
    at += 52;
    for (const int32_t kind : kinds) {
      at += kind == 4 ? 12 : 8;
      votes_at.push_back(at);
      at += 4 * EYE_BINS + 8;
    }
  }
  std::vector<unsigned char> out(model, model + at);
  for (const size_t v : votes_at) {
    int32_t votes[EYE_BINS], c2;
    std::memcpy(votes, &out[v], sizeof votes);  // little-endian, as stored
    std::memcpy(&c2, &out[v + 4 * EYE_BINS + 4], 4);
    change(votes, &c2);
    std::memcpy(&out[v], votes, sizeof votes);
    std::memcpy(&out[v + 4 * EYE_BINS + 4], &c2, 4);
  }
  for (const size_t stage : stages_at) {
    int32_t t;
    std::memcpy(&t, &out[stage + 48], 4);
    threshold(&t, Read32(&out[stage]));
    std::memcpy(&out[stage + 48], &t, 4);
  }
  return out;
}

// Trials 1, 3, 5, 7 with each feature's votes shuffled; 8-11 with votes of
// the stored form, one up to a bin and another above it, but stepping at
// any bin, the first and the last ones too, mixed with such steps whose q1
// is not 1024 and with tables of two votes that do not step, and
// thresholds that let most windows through.
TEST_P(EyeRowsTest, RowsMatchWindowByWindow) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  constexpr int32_t P = 90, Q = 72;
  CoreImage* patch = core_image_create(P, Q, CORE_IMAGE_8U, 1, &heap);
  CoreImage* sum = core_image_create(P + 1, Q + 1, CORE_IMAGE_32S, 1, &heap);
  CoreImage* squares = core_image_create(P + 1, Q + 1, CORE_IMAGE_32S, 1, &heap);
  ASSERT_TRUE(patch && sum && squares);
  std::mt19937 random(31);
  int64_t windows = 0, accepted = 0, flat = 0, late = 0;
  auto pick = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  auto shuffled = [&](int32_t* votes, int32_t*) { std::shuffle(votes, votes + EYE_BINS, random); };
  auto steps = [&](int32_t* votes, int32_t* c2) {
    const int32_t form = pick(0, 5);
    const int32_t top = form == 0 ? 0 : form == 1 ? EYE_BINS - 2 : form == 2 ? EYE_BINS - 1 : pick(0, EYE_BINS - 1);
    const int32_t low = pick(-5000, 5000), high = pick(-5000, 5000);
    for (int32_t b = 0; b < EYE_BINS; ++b) votes[b] = b <= top ? low : high;
    if (form == 3) *c2 = -1024;
    if (form == 4) std::swap(votes[0], votes[EYE_BINS - 1]);
  };
  for (int32_t trial = 0; trial < 12; ++trial) {
    auto stored = [](int32_t*, int32_t) {};
    auto lenient = [](int32_t* t, int32_t count) { *t = -2500 * count; };
    const std::vector<unsigned char> model = trial >= 8     ? StoredEyeCascade(steps, lenient)
                                             : trial % 2 ? StoredEyeCascade(shuffled, stored)
                                                         : std::vector<unsigned char>{};
    EyeCascade* c = eye_cascade_load(arena, model.empty() ? fcx_model_block + FCX_MODEL_EYE_CASCADE : model.data(), 6, 1);
    ASSERT_NE(c, nullptr);
    for (int32_t y = 0; y < Q; ++y)
      for (int32_t x = 0; x < P; ++x) {
        int32_t v = 0;
        if (trial % 4 < 2) v = static_cast<int32_t>(random() % 256);
        if (trial % 4 == 2) v = static_cast<int32_t>(128 + 100 * std::sin(x * 0.3 + trial) * std::cos(y * 0.2));
        if (trial % 4 == 3) v = x > 30 && x < 60 && y > 20 && y < 40 ? 30 : (y > 50 ? 120 : 200);
        patch->data[static_cast<ptrdiff_t>(y) * patch->step + x] = static_cast<unsigned char>(v);
      }
    core_integral(patch, sum, squares);
    eye_cascade_set_images(c, sum, squares);
    std::vector<uint16_t> sum16(static_cast<size_t>(sum->height) * (sum->step / 4));
    for (size_t k = 0; k < sum16.size(); ++k) sum16[k] = static_cast<uint16_t>(reinterpret_cast<int32_t*>(sum->data)[k]);
    double f = 1.3225;
    for (int32_t k = 0; k < c->scale_count - 1; ++k) f *= 1.2;
    for (int32_t i = 0; f > 1.3224; ++i, f *= 0.8333333333333334) {
      const int32_t ww = static_cast<int32_t>(c->width * f + 0.5), wh = static_cast<int32_t>(c->height * f + 0.5);
      if (ww > P || wh > Q) continue;
      eye_cascade_set_scale(c, f);
      // The scan's windows keep two pixels from the patch's right and lower
      // edges, past which the features of a scaled window may reach.
      const int32_t last = P - ww - 2, step = static_cast<int32_t>(std::max(2.0, f) * 1024);
      std::vector<std::vector<int32_t>> lists(4);
      for (int32_t x = 0; x <= last; ++x) lists[0].push_back(x);
      for (int32_t k = 0; (k * step + 512) >> 10 <= last; ++k) lists[1].push_back((k * step + 512) >> 10);
      for (int32_t x = static_cast<int32_t>(random() % 5); x <= last; x += 1 + static_cast<int32_t>(random() % 24))
        lists[2].push_back(x);
      for (int32_t x = 0; x <= last; x += 5) lists[3].insert(lists[3].end(), {x, x, std::max(0, x - 2)});
      for (int32_t y = 0; y + wh + 2 <= Q; ++y)
        for (const std::vector<int32_t>& xs : lists) {
          const int32_t n = static_cast<int32_t>(xs.size());
          std::vector<int32_t> results(n, 99), scores(n, 99), results16(n, 99), scores16(n, 99);
          eye_cascade_run_row(c, y, i, xs.data(), n, results.data(), scores.data());
          eye_cascade_run_row16(c, sum16.data(), y, i, xs.data(), n, results16.data(), scores16.data());
          for (int32_t j = 0; j < n; ++j) {
            int32_t score = 0;
            const int32_t result = eye_cascade_run(c, xs[j], y, i, &score);
            ASSERT_EQ(results[j], result) << trial << " scale " << i << " at " << xs[j] << "," << y;
            ASSERT_EQ(scores[j], score) << trial << " scale " << i << " at " << xs[j] << "," << y;
            ASSERT_EQ(results16[j], result) << trial << " scale " << i << " at " << xs[j] << "," << y << " (16 bits)";
            ASSERT_EQ(scores16[j], score) << trial << " scale " << i << " at " << xs[j] << "," << y << " (16 bits)";
            ++windows;
            accepted += result == 1;
            flat += result == 0 && score == 0;
            late += result < -4;
          }
        }
    }
    arena_free(arena, c);
  }
  // The inputs reach every outcome.
  EXPECT_GT(windows, 20000);
  EXPECT_GT(accepted, 0);
  EXPECT_GT(flat, 0);
  EXPECT_GT(late, 0);
}

// The rows against window-by-window runs on a synthetic cascade holding
// every feature kind (the stored one has only some): stages of one kind and
// of all kinds, random rectangles, factors and votes, thresholds that let a
// part of the windows through each stage.
TEST_P(EyeRowsTest, RowsMatchWindowByWindowForEveryKind) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  // Windows at 0 .. 47 in x and y, rectangles from 0 .. 20 of at most 40.
  constexpr int32_t P = 112, Q = 112, kWindows = 48;
  CoreImage* patch = core_image_create(P, Q, CORE_IMAGE_8U, 1, &heap);
  CoreImage* sum = core_image_create(P + 1, Q + 1, CORE_IMAGE_32S, 1, &heap);
  CoreImage* squares = core_image_create(P + 1, Q + 1, CORE_IMAGE_32S, 1, &heap);
  ASSERT_TRUE(patch && sum && squares);
  std::mt19937 random(41);
  auto pick = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  int64_t windows = 0, accepted = 0, flat = 0, late = 0;
  // Trials 6-8: white against black across a column, a row and in
  // quadrants, with rectangles whose values reach 16 bits' end or just
  // pass it (the rows' 16-bit lanes must leave those to the 32-bit ones),
  // and every window through every stage.
  for (int32_t trial = 0; trial < 9; ++trial) {
    const bool bounds = trial >= 6;
    for (int32_t y = 0; y < Q; ++y)
      for (int32_t x = 0; x < P; ++x) {
        int32_t v = trial % 3 == 2 && x < 60 && y < 60 ? 90 : pick(0, 255);
        if (bounds) v = (trial == 6 ? x < 30 : trial == 7 ? y < 30 : (x < 30) == (y < 30)) ? 255 : 0;
        patch->data[static_cast<ptrdiff_t>(y) * patch->step + x] = static_cast<unsigned char>(v);
      }
    core_integral(patch, sum, squares);
    const int32_t row = sum->step / 4;
    auto* origin = reinterpret_cast<int32_t*>(sum->data);
    std::vector<uint16_t> sum16(static_cast<size_t>(sum->height) * row);
    for (size_t k = 0; k < sum16.size(); ++k) sum16[k] = static_cast<uint16_t>(origin[k]);
    // Stage s < 11 holds kind s alone, the later ones every kind.
    constexpr int32_t kStages = EYE_KIND_COUNT + 4;
    std::vector<EyeStage> stages(kStages);
    std::vector<std::vector<EyeScaled>> records(kStages);
    std::vector<EyeScaled*> scaled(kStages);
    std::vector<std::vector<int32_t>> pairs(kStages), votes(kStages);
    std::vector<std::vector<unsigned char>> slots(kStages);
    for (int32_t s = 0; s < kStages; ++s) {
      EyeStage& st = stages[s];
      st.count = 0;
      for (int32_t kind = 0; kind < EYE_KIND_COUNT; ++kind) {
        st.kind_counts[kind] = s < EYE_KIND_COUNT ? (kind == s ? pick(1, 4) : 0) : pick(0, 2);
        st.count += st.kind_counts[kind];
      }
      records[s].resize(static_cast<size_t>(st.count));
      // Factors that centre the normalised values on the bins, and some of
      // any size (whose products wrap).
      for (int32_t f = 0; f < st.count; ++f) {
        const int32_t q1 = pick(1 << 15, 1 << 17);
        const int32_t q0 = static_cast<int32_t>((int64_t{24} << 35) / q1) + pick(-(1 << 22), 1 << 22);
        if (f % 4 == 3)
          pairs[s].insert(pairs[s].end(), {static_cast<int32_t>(random()), static_cast<int32_t>(random())});
        else
          pairs[s].insert(pairs[s].end(), {q0, q1});
      }
      for (int32_t v = 0; v < EYE_BINS * st.count; ++v) votes[s].push_back(pick(-5000, 5000));
      slots[s].assign(24 * static_cast<size_t>(st.count), 0);
      scaled[s] = records[s].data();
      st.scaled = &scaled[s];
      st.pairs = pairs[s].data();
      st.votes = votes[s].data();
      st.slots = slots[s].data();
      // About seven windows in eight pass a stage.
      st.threshold = -static_cast<int32_t>(3500 * std::sqrt(st.count)) - pick(1, 1000);
      if (bounds) st.threshold = INT32_MIN / 2;
    }
    EyeCascade c{};
    c.stage_count = kStages;
    c.scale_count = 1;
    c.width = c.height = 20;
    const double f = 1.3225;
    int64_t area = int64_t{static_cast<int32_t>(f * 18 + 0.5)} * static_cast<int32_t>(f * 18 + 0.5);
    c.areas = &area;
    c.stages = stages.data();
    eye_cascade_set_images(&c, sum, squares);
    eye_cascade_set_scale(&c, f);
    // Random rectangles in place of the (empty) slots set_images scaled;
    // for the bounds a * b pixels times the kind's largest weight at 128
    // (255 * 128 fits 16 signed bits) or one row past it.
    constexpr int32_t kWeight[EYE_KIND_COUNT] = {1, 1, 2, 2, 2, 1, 1, 3, 3, 4, 4};
    for (int32_t s = 0; s < kStages; ++s)
      for (int32_t kind = 0, f = 0; kind < EYE_KIND_COUNT; ++kind)
        for (int32_t k = 0; k < stages[s].kind_counts[kind]; ++k, ++f) {
          EyeScaled& r = records[s][f];
          if (bounds) {
            auto side = [&](int32_t a) { return 128 / (kWeight[kind] * a) + pick(0, 1); };
            r.first = origin + pick(0, 4) * row + pick(0, 4);
            r.second = origin + pick(0, 4) * row + pick(0, 4);
            r.a = pick(8, 14);
            r.b = side(r.a) * row;
            r.a2 = pick(8, 14);
            r.b2 = side(r.a2) * row;
            continue;
          }
          r.first = origin + pick(0, 20) * row + pick(0, 20);
          r.second = origin + pick(0, 20) * row + pick(0, 20);
          r.a = pick(1, 10);
          r.b = pick(1, 10) * row;
          r.a2 = pick(1, 10);
          r.b2 = pick(1, 10) * row;
        }
    // Every column, every second one from an even and from an odd start
    // (the scan's small windows, taken sixteen to a register), short runs of
    // every second one, sparse, repeated and falling ones.
    std::vector<std::vector<int32_t>> lists(6);
    for (int32_t x = 0; x < kWindows; ++x) lists[0].push_back(x);
    for (int32_t x = 0; x < kWindows; x += 2) lists[1].push_back(x);
    for (int32_t x = pick(0, 4); x < kWindows; x += pick(1, 24)) lists[2].push_back(x);
    for (int32_t x = 0; x < kWindows; x += 5) lists[3].insert(lists[3].end(), {x, x, std::max(0, x - 2)});
    for (int32_t x = 1; x < kWindows; x += 2) lists[4].push_back(x);
    lists[5] = {kWindows - 5, kWindows - 3};
    for (int32_t y = 0; y < kWindows; ++y)
      for (const std::vector<int32_t>& xs : lists) {
        const int32_t n = static_cast<int32_t>(xs.size());
        std::vector<int32_t> results(n, 99), scores(n, 99), results16(n, 99), scores16(n, 99);
        eye_cascade_run_row(&c, y, 0, xs.data(), n, results.data(), scores.data());
        eye_cascade_run_row16(&c, sum16.data(), y, 0, xs.data(), n, results16.data(), scores16.data());
        for (int32_t j = 0; j < n; ++j) {
          int32_t score = 0;
          const int32_t result = eye_cascade_run(&c, xs[j], y, 0, &score);
          ASSERT_EQ(results[j], result) << trial << " at " << xs[j] << "," << y;
          ASSERT_EQ(scores[j], score) << trial << " at " << xs[j] << "," << y;
          ASSERT_EQ(results16[j], result) << trial << " at " << xs[j] << "," << y << " (16 bits)";
          ASSERT_EQ(scores16[j], score) << trial << " at " << xs[j] << "," << y << " (16 bits)";
          ++windows;
          accepted += result == 1;
          flat += result == 0 && score == 0;
          late += result < -EYE_KIND_COUNT;
        }
      }
  }
  // The inputs reach every outcome, rejections in the every-kind stages too.
  EXPECT_GT(windows, 10000);
  EXPECT_GT(accepted, 0);
  EXPECT_GT(flat, 0);
  EXPECT_GT(late, 0);
}

// The refinement's rule (the eye detector's is exported).
int RefineAlike(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const EyeRefineCandidate*>(pa);
  const auto* b = static_cast<const EyeRefineCandidate*>(pb);
  const int32_t d = FCX_FIFTH_ROUNDED(a->width);
  return std::abs(b->x - a->x) <= d && std::abs(b->y - a->y) <= d && FCX_SIX_FIFTHS_ROUNDED(a->width) >= b->width &&
         FCX_SIX_FIFTHS_ROUNDED(b->width) >= a->width;
}

std::vector<int32_t> Labels(const CoreSeq* labels) {
  std::vector<int32_t> out;
  for (int32_t i = 0; labels && i < labels->total; ++i)
    out.push_back(*reinterpret_cast<const int32_t*>(core_seq_get_elem(labels, i, nullptr)));
  return out;
}

// The groupings with short runs of candidates looked at in one register
// and one by one.
class NearPartitionTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { vectors_ = core_partition::VectorRuns(GetParam()); }
  void TearDown() override { core_partition::VectorRuns(1); }
  int vectors_ = 0;
};

INSTANTIATE_TEST_SUITE_P(VectorsAndNot, NearPartitionTest, ::testing::Values(1, 0));

TEST_P(NearPartitionTest, NearPartitionGivesThePairwiseLabels) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(16 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  std::mt19937 random(5);
  auto pick = [&](int32_t lo, int32_t hi) { return lo + static_cast<int32_t>(random() % static_cast<uint32_t>(hi - lo + 1)); };
  int32_t joined = 0, widest_alike = 0, farthest_alike = 0, past_ratio = 0;
  for (int32_t trial = 0; trial < 400; ++trial) {
    CoreStorage* storage = core_storage_create(0, arena);
    ASSERT_NE(storage, nullptr);
    const bool refine = trial % 2 == 0;
    const size_t size = refine ? sizeof(EyeRefineCandidate) : sizeof(EyeCandidate);
    CoreSeq* seq = core_seq_create(0, CORE_SEQ_MIN_HEADER, static_cast<int32_t>(size), storage, arena);
    // Clusters of windows of the scan's few sizes, spread or dense, with
    // equal x values and negative ones.
    const int32_t n = pick(0, trial % 10 == 0 ? 600 : 120), spread = pick(5, 200);
    const int32_t base = trial % 7 == 0 ? -50 : 0;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t width = pick(0, 3) == 0 ? pick(1, 60) : 19 + 4 * pick(0, 4);
      const int32_t x = base + pick(0, spread), y = pick(0, spread / 2 + 3);
      if (refine) {
        const EyeRefineCandidate c{0, x, y, width, width * 12 / 19, 0, static_cast<uint32_t>(i), 0};
        core_seq_push(seq, &c, arena);
      } else {
        const EyeCandidate c{x, y, width, width * 2 / 3 + pick(0, 2), 0, i};
        core_seq_push(seq, &c, arena);
      }
    }
    core_is_equal_fn rule = refine ? RefineAlike : eye_candidates_similar;
    int32_t reach = 0, reach_y = 0;
    for (int32_t i = 0; i < seq->total; ++i) {
      const char* e = static_cast<const char*>(core_seq_get_elem(seq, i, nullptr));
      const int32_t width = refine ? reinterpret_cast<const EyeRefineCandidate*>(e)->width
                                   : reinterpret_cast<const EyeCandidate*>(e)->width;
      const int32_t height = refine ? width : reinterpret_cast<const EyeCandidate*>(e)->height;
      reach = std::max(reach, FCX_FIFTH_ROUNDED(width));
      reach_y = std::max(reach_y, FCX_FIFTH_ROUNDED(height));
    }
    CoreSeq *plain = nullptr, *near = nullptr;
    const int plain_classes = core_seq_partition(arena, seq, storage, &plain, rule, nullptr);
    const int near_classes = core_seq_partition_near(arena, seq, storage, &near, rule, nullptr,
                                                     refine ? static_cast<int32_t>(offsetof(EyeRefineCandidate, x))
                                                            : static_cast<int32_t>(offsetof(EyeCandidate, x)),
                                                     reach,
                                                     refine ? static_cast<int32_t>(offsetof(EyeRefineCandidate, y))
                                                            : static_cast<int32_t>(offsetof(EyeCandidate, y)),
                                                     reach_y);
    ASSERT_EQ(near_classes, plain_classes) << trial;
    ASSERT_EQ(Labels(near), Labels(plain)) << trial;
    // The callers' own groupings, which also skip pairs by their widths.
    CoreSeq* banded = nullptr;
    const int banded_classes = refine ? refine_partition(arena, seq, storage, &banded)
                                      : eye_candidates_partition(arena, seq, storage, &banded);
    ASSERT_EQ(banded_classes, plain_classes) << trial;
    ASSERT_EQ(Labels(banded), Labels(plain)) << trial;
    // Pairs at the edges of what the widths allow: alike at the widest
    // ratio or x distance, and one past the ratio while near in x and y.
    for (int32_t i = 0; i < seq->total && n <= 120; ++i) {
      for (int32_t j = 0; j < seq->total; ++j) {
        const auto* a = reinterpret_cast<const int32_t*>(core_seq_get_elem(seq, i, nullptr));
        const auto* b = reinterpret_cast<const int32_t*>(core_seq_get_elem(seq, j, nullptr));
        const int32_t at = refine ? 1 : 0;  // x, y, width from here on in both records
        const int32_t wa = a[at + 2], wb = b[at + 2], dx = std::abs(a[at] - b[at]), dy = std::abs(a[at + 1] - b[at + 1]);
        const bool alike = rule(a, b, nullptr) != 0;
        widest_alike += alike && FCX_SIX_FIFTHS_ROUNDED(wa) == wb;
        farthest_alike += alike && dx == std::max(FCX_FIFTH_ROUNDED(wa), FCX_FIFTH_ROUNDED(wb)) && wa != wb;
        past_ratio += FCX_SIX_FIFTHS_ROUNDED(wa) + 1 == wb && dx <= FCX_FIFTH_ROUNDED(wa) && dy <= FCX_FIFTH_ROUNDED(wa);
      }
    }
    joined += plain_classes < n;
    core_storage_release(&storage, arena);
  }
  EXPECT_GT(joined, 100);  // most sets have classes of more than one
  EXPECT_GT(widest_alike, 100);
  EXPECT_GT(farthest_alike, 100);
  EXPECT_GT(past_ratio, 100);
  void* whole = arena_alloc(arena, buffer.size() - 64);
  EXPECT_NE(whole, nullptr);
}

// Keys spread over any part of the 32-bit range: sets whose keys and index
// pack into one sorting word and sets whose do not, clusters at both ends
// of the range, keys all equal and long runs of one first key.
TEST_P(NearPartitionTest, NearPartitionGivesThePairwiseLabelsForKeysOfAnySpan) {
  if (GetParam() && !vectors_) GTEST_SKIP() << "no vector lanes on this processor";
  std::vector<unsigned char> buffer(4 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  std::mt19937 random(17);
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  struct Case {
    int32_t x_low, x_high, y_low, y_high;  // the clusters' centres lie at one end or the other
    int32_t spread;
  } cases[] = {
      {kMin, kMax, kMin, kMax, 12},  // 32 + 32 bits of keys: the plain comparisons
      {kMin, kMax, 0, 40, 12},       // 32 + 6 bits: packed
      {-3, 3, kMin, kMax, 6},        // packed the other way round
      {5, 5, 9, 9, 0},               // every key alike
      {0, 1, -100, 100, 12},         // two first keys: long runs of second keys
  };
  for (const Case& c : cases) {
    for (int32_t trial = 0; trial < 20; ++trial) {
      CoreStorage* storage = core_storage_create(0, arena);
      ASSERT_NE(storage, nullptr);
      CoreSeq* seq = core_seq_create(0, CORE_SEQ_MIN_HEADER, 5 * sizeof(int32_t), storage, arena);
      const int32_t n = 2 + static_cast<int32_t>(random() % 150);
      auto near = [&](int32_t low, int32_t high) {
        const int64_t centre = random() % 2 ? low : high;
        const int64_t v = centre + static_cast<int64_t>(random() % (2 * c.spread + 1)) - c.spread;
        return static_cast<int32_t>(std::clamp<int64_t>(v, low, high));
      };
      for (int32_t i = 0; i < n; ++i) {
        const int32_t record[5] = {i, near(c.x_low, c.x_high), near(c.y_low, c.y_high), 10 + static_cast<int32_t>(random() % 6), 10};
        core_seq_push(seq, record, arena);
      }
      CoreSeq *plain = nullptr, *near_labels = nullptr;
      const int plain_classes = core_seq_partition(arena, seq, storage, &plain, core_rect_similar, nullptr);
      // Widths of at most 15 join at most 3 apart.
      const int near_classes = core_seq_partition_near(arena, seq, storage, &near_labels, core_rect_similar, nullptr,
                                                       4, 3, 8, 3);
      ASSERT_EQ(near_classes, plain_classes) << c.x_low << " " << c.y_low << " " << trial;
      ASSERT_EQ(Labels(near_labels), Labels(plain)) << c.x_low << " " << c.y_low << " " << trial;
      core_storage_release(&storage, arena);
    }
  }
}

}  // namespace
