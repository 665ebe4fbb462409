// The eye refinement: one 90-pixel-wide band around each eye, searched at
// five scales with a cascade of 48-bin rectangle features; the best-supported
// group re-centres the eye, and a lone confirmed eye is mirrored across the
// face's centre line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "facefeatures/BitExact.h"
#include "facefeatures/CorePartition.h"
#include "facefeatures/EyePair.h"
#include "facefeatures/ModelBlock.h"
#include "eyedetector/EyeLanes.h"
#include "eyedetector/EyeVotes.h"

namespace {

constexpr int32_t kPatchW = 90, kPatchH = 108, kBandH = 65;
constexpr int32_t kScales = 5;
constexpr int32_t kRectsPerFeature = 4;

int32_t ReadI32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

double Factor(int32_t i) {
  double f;
  std::memcpy(&f, fcx_model_block + FCX_MODEL_SCALE_DOUBLES + 8 * i, sizeof f);
  return f;
}

// The stage's steps and the sum of its low votes; whether every feature's
// votes form a step and no sum of the stage's votes can pass 32 bits.
// With q1 at 1024, ((t + q0) >> 14) * q1 + 2^19 >> 20 is (t + q0 + 2^23)
// >> 24 (no product there passes 2^55), so the bin passes `top`, the last
// bin of the low vote, where t reaches (top + 1) * 2^24 - q0 - 2^23.
bool Steps(RefineStage& st, RefineStep* steps) {
  bool step = true;
  int64_t reach = 0;
  uint32_t low = 0;
  for (int32_t f = 0; f < st.count; ++f) {
    const int32_t* table = st.votes + EYE_BINS * f;
    const int32_t top = eye_votes::StepTop(table);
    step = step && top >= 0 && ReadI32(st.pairs + 8 * f + 4) == 1024;
    const int64_t q0 = ReadI32(st.pairs + 8 * f);
    steps[f].at = (int64_t{top + 1} << 24) - q0 - (int64_t{1} << 23);
    steps[f].rise = static_cast<int32_t>(static_cast<uint32_t>(table[EYE_BINS - 1]) - static_cast<uint32_t>(table[0]));
    low += static_cast<uint32_t>(table[0]);
    reach += std::max(std::abs(int64_t{table[0]}), std::abs(int64_t{table[EYE_BINS - 1]}));
  }
  st.low_votes = static_cast<int32_t>(low);
  return step && reach <= INT32_MAX;
}

// The stored model's stages, checked against the header's counts.
EyeRefineModel* Unpack(MemArena* arena, const unsigned char* model) {
  const int32_t stages = ReadI32(model + 4), total = ReadI32(model + 8);
  const int32_t width = ReadI32(model + 12), height = ReadI32(model + 16);
  if (stages < 1 || stages > 64 || total < 0 || total > 4096 || width < 3 || width > 64 || height < 3 || height > 64)
    return nullptr;
  const size_t align = alignof(RefineFeature);
  const size_t rects_end = sizeof(EyeRefineModel) + sizeof(RefineStage) * stages +
                           sizeof(RefineRect) * kRectsPerFeature * static_cast<size_t>(total);
  const size_t features_at = (rects_end + align - 1) / align * align;
  // Four-rectangle features take a second record; at most all are such.
  const size_t tables_at = features_at + 2 * sizeof(RefineFeature) * static_cast<size_t>(total);
  const size_t steps_at = (tables_at + sizeof(int32_t) * EYE_BINS * static_cast<size_t>(total) + alignof(RefineStep) - 1) /
                         alignof(RefineStep) * alignof(RefineStep);
  const size_t bytes = steps_at + sizeof(RefineStep) * static_cast<size_t>(total);
  auto* block = static_cast<unsigned char*>(arena_alloc(arena, bytes));
  if (!block) return nullptr;
  // The vote tables and steps are written in full below; clearing them too
  // costs a model's worth of stores at every create.
  std::memset(block, 0, tables_at);
  auto* m = reinterpret_cast<EyeRefineModel*>(block);
  m->stages = reinterpret_cast<RefineStage*>(block + sizeof(EyeRefineModel));
  auto* rects = reinterpret_cast<RefineRect*>(block + sizeof(EyeRefineModel) + sizeof(RefineStage) * stages);
  m->stage_count = m->stages_used = stages;
  m->feature_count = total;
  m->scale_count = kScales;
  m->width = width;
  m->height = height;
  const unsigned char* p = model + 20;
  auto* steps = reinterpret_cast<RefineStep*>(block + steps_at);
  bool step_votes = true;
  int32_t seen = 0;
  for (int32_t s = 0; s < stages; ++s) {
    RefineStage& st = m->stages[s];
    st.count = ReadI32(p);
    int32_t sum = 0;
    for (int k = 0; k < 13; ++k) {
      st.kind_counts[k] = ReadI32(p + 4 + 4 * k);
      if (st.kind_counts[k] < 0) sum = -1 << 30;
      sum += st.kind_counts[k];
    }
    st.threshold = ReadI32(p + 56);
    if (st.count < 0 || sum != st.count || seen + st.count > total) {
      arena_free(arena, block);
      return nullptr;
    }
    p += 60;
    st.pairs = p;
    st.tables = p + 8 * st.count;
    st.geometry = st.tables + 4 * EYE_BINS * st.count;
    p = st.geometry + 8 * st.count;
    st.scaled = rects + kRectsPerFeature * seen;
    // The votes in native form: they are read for every feature of every
    // window.
    st.features = reinterpret_cast<RefineFeature*>(block + features_at) + 2 * seen;
    auto* tables = reinterpret_cast<int32_t*>(block + tables_at) + EYE_BINS * static_cast<size_t>(seen);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(tables, st.tables, sizeof(int32_t) * EYE_BINS * static_cast<size_t>(st.count));  // stored little-endian
#else
    for (int32_t i = 0; i < EYE_BINS * st.count; ++i) tables[i] = ReadI32(st.tables + 4 * i);
#endif
    st.votes = tables;
    st.quad_count = st.kind_counts[4];
    st.pair_count = st.count - st.quad_count;
    st.steps = steps + seen;
    step_votes = Steps(st, steps + seen) && step_votes;
    seen += st.count;
  }
  if (seen != total) {
    arena_free(arena, block);
    return nullptr;
  }
  m->step_votes = step_votes;
  return m;
}

int64_t MarginOf(const EyeRefineCandidate& c) {
  return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(c.margin_high)) << 32 | c.margin_low);
}

int Similar(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const EyeRefineCandidate*>(pa);
  const auto* b = static_cast<const EyeRefineCandidate*>(pb);
  const int32_t d = FCX_FIFTH_ROUNDED(a->width);
  return std::abs(b->x - a->x) <= d && std::abs(b->y - a->y) <= d && FCX_SIX_FIFTHS_ROUNDED(a->width) >= b->width &&
         FCX_SIX_FIFTHS_ROUNDED(b->width) >= a->width;
}

}  // namespace

extern "C" uint32_t isqrt64(uint32_t low, uint32_t high) { return core_isqrt64(low, high); }

extern "C" void refine_window_setup(EyeRefineModel* m, double c) {
  const int32_t inset = Round(c);
  const int32_t vw = Round((m->width - 2) * c), vh = Round((m->height - 2) * c);
  m->area = int64_t{vw} * vh;
  m->var_tl = inset * m->row + inset;
  m->var_tr = m->var_tl + vw;
  m->var_bl = m->var_tl + vh * m->row;
  m->var_br = m->var_bl + vw;
}

namespace {

// The furthest column and row a scale's features read from a window's
// origin.
struct Reach {
  int32_t x, y;
};

// Where a run of kinds of one weight puts its features' records: those
// whose value fits 16 bits from the front, the others from the back (a
// stage's votes add up in any order).
struct Run {
  RefineFeature* records;
  int32_t front, back;
};

// The run of kinds a kind's features go to: StageVotes' runs, the
// four-rectangle kind last.
constexpr int32_t RunOf(int32_t kind) { return kind == 4 ? 6 : kind < 4 ? kind / 2 : (kind - 1) / 2; }

// The features of one kind, stored together from `from` to `to`, at fixed
// scale s: the kind is known at compile time, so the loop holds no switch.
template <int Kind>
void ScaleKind(RefineStage& st, int32_t from, int32_t to, int32_t s, int32_t row, Run* run_out, Reach* reach_out) {
  auto R = [s](int32_t v) { return static_cast<int32_t>((int64_t{s} * v + 0x800000) >> 24); };
  // In registers while the records are written (which could alias them).
  Run run = *run_out;
  Reach reach = *reach_out;
  for (int32_t f = from; f < to; ++f) {
    const unsigned char* g = st.geometry + 8 * f;
    const int32_t X1 = R(g[0]), Y1 = R(g[1]), W1 = R(g[2]), H1 = R(g[3]);
    const int32_t X2 = R(g[4]), Y2 = R(g[5]), a = R(g[6]), b = R(g[7]);
    RefineRect* out = st.scaled + kRectsPerFeature * f;
    int n = 0;
    // The feature's value lies between the sums of its rectangles' extremes
    // of either sign, 8-bit pixels being at most 255.
    int64_t most = 0, least = 0;
    auto rect = [&](int32_t x, int32_t y, int32_t w, int32_t h, int32_t weight) {
      out[n++] = {y * row + x, w, h * row, weight};
      reach.x = std::max(reach.x, x + w), reach.y = std::max(reach.y, y + h);
      const int64_t extreme = int64_t{w} * h * 255 * weight;
      (extreme > 0 ? most : least) += extreme;
    };
    switch (Kind) {
      case 0: rect(X1, Y1, a, b, 1); rect(X1 + a, Y1, a, b, -1); break;
      case 1: rect(X1, Y1, a, b, 1); rect(X1, Y1 + b, a, b, -1); break;
      case 2: rect(X2, Y2, a, b, 3); rect(X2 - a, Y2, 3 * a, b, -1); break;
      case 3: rect(X2, Y2, a, b, 3); rect(X2, Y2 - b, a, 3 * b, -1); break;
      case 4:
        rect(X1, Y1, a, b, 1); rect(X1 + a, Y1 + b, a, b, 1);
        rect(X1 + a, Y1, a, b, -1); rect(X1, Y1 + b, a, b, -1);
        break;
      case 5: rect(X2, Y2, W1, H1, 1); rect(X1, Y1, W1, H1, -1); break;
      case 6: rect(X2, Y2, H1, W1, 1); rect(X1, Y1, W1, H1, -1); break;
      case 7: rect(X2, Y1, a, b, 3); rect(X1, Y1, 3 * a, b, -1); break;
      case 8: rect(X1, Y2, a, b, 3); rect(X1, Y1, a, 3 * b, -1); break;
      case 9: rect(X2, Y1, a, b, 4); rect(X1, Y1, 4 * a, b, -1); break;
      case 10: rect(X1, Y2, a, b, 4); rect(X1, Y1, a, 4 * b, -1); break;
      case 11: rect(X2, Y1, a, b, 2); rect(X1, Y1, 2 * a, b, -1); break;
      default: rect(X1, Y2, a, b, 2); rect(X1, Y1, a, 2 * b, -1); break;
    }
    // Two-rectangle features first, the four-rectangle ones (kind 4) in
    // pairs of records after them.
    const bool fits = most <= 32767 && least >= -32768;
    RefineFeature* record = run.records + (Kind == 4 ? 2 : 1) * (fits ? run.front++ : --run.back);
    record->q0 = ReadI32(st.pairs + 8 * f);
    record->q1 = ReadI32(st.pairs + 8 * f + 4);
    record->table = st.votes + EYE_BINS * f;
    record->rise = st.steps[f].rise;
    record->rise_at = st.steps[f].at;
    for (int32_t k = 0; k < n; ++k) {
      RefineFeature& r = record[k / 2];
      r.corners[4 * (k % 2)] = out[k].offset;
      r.corners[4 * (k % 2) + 1] = out[k].offset + out[k].a;
      r.corners[4 * (k % 2) + 2] = out[k].offset + out[k].b;
      r.corners[4 * (k % 2) + 3] = out[k].offset + out[k].b + out[k].a;
      r.weights[k % 2] = out[k].weight;
    }
    for (; n < kRectsPerFeature; ++n) out[n] = {0, 0, 0, 0};
  }
  *run_out = run;
  *reach_out = reach;
}

template <int... Kinds>
void ScaleStage(RefineStage& st, int32_t s, int32_t row, Reach* reach, std::integer_sequence<int, Kinds...>) {
  const int32_t* n = st.kind_counts;
  Run runs[7];
  RefineFeature* at = st.features;
  const int32_t sizes[7] = {n[0] + n[1], n[2] + n[3], n[5] + n[6], n[7] + n[8], n[9] + n[10], n[11] + n[12], n[4]};
  for (int32_t r = 0; r < 6; at += sizes[r++]) runs[r] = {at, 0, sizes[r]};
  runs[6] = {st.features + st.pair_count, 0, sizes[6]};
  int32_t f = 0;
  ((ScaleKind<Kinds>(st, f, f + n[Kinds], s, row, &runs[RunOf(Kinds)], reach), f += n[Kinds]), ...);
  for (int32_t r = 0; r < 7; ++r) st.short_counts[r] = runs[r].front;
}

}  // namespace

extern "C" void refine_scale_features(EyeRefineModel* m, int32_t s) {
  Reach reach{0, 0};
  for (int32_t i = 0; i < m->stage_count; ++i)
    ScaleStage(m->stages[i], s, m->row, &reach, std::make_integer_sequence<int, 13>{});
  m->reach_x = reach.x, m->reach_y = reach.y;
}

namespace {

// The window's normalising factor from its variance; false for a flat
// window (refine_evaluate's 0).
bool WindowFactor(const EyeRefineModel* m, int32_t o, int64_t* k) {
  const int32_t* I = m->sums;
  const int32_t* Q = m->squares;
  const int32_t sum = I[o + m->var_br] - I[o + m->var_bl] - I[o + m->var_tr] + I[o + m->var_tl];
  const int32_t sq = Q[o + m->var_br] - Q[o + m->var_bl] - Q[o + m->var_tr] + Q[o + m->var_tl];
  const int64_t v = m->area * sq - int64_t{sum} * sum;
  if (v < 1) return false;
  const int64_t d = isqrt64(static_cast<uint32_t>(v), static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
  if (d < 1) return false;
  // The normalised value stays in 64 bits: a strong edge in a quiet window
  // must land in the top bin, not wrap into another.
  // d is a root of a 64-bit value, so it fits 32 bits and so does the
  // quotient: a 32-bit division gives the same k.
  *k = static_cast<uint32_t>(1u << 27) / static_cast<uint32_t>(d);
  return true;
}

}  // namespace

extern "C" int32_t refine_evaluate(const EyeRefineModel* m, int32_t x, int32_t y, int64_t* margin) {
  const int32_t o = y * m->row + x;
  *margin = 0;
  int64_t k = 0;
  if (!WindowFactor(m, o, &k)) return 0;
  const int32_t* J = m->sums + o;
  for (int32_t s = 0; s < m->stages_used; ++s) {
    const RefineStage& st = m->stages[s];
    int64_t score = 0;
    const RefineFeature* feature = st.features;
    auto vote = [k](const RefineFeature* r, int32_t value) {
      return r->table[std::clamp<int64_t>((((value * k + r->q0) >> 14) * r->q1 + 0x80000) >> 20, 0, EYE_BINS - 1)];
    };
    // A rectangle sum from its corners: br - tr - bl + tl.
    auto box = [J](const int32_t* c) { return J[c[3]] - J[c[1]] - J[c[2]] + J[c[0]]; };
    for (int32_t f = 0; f < st.pair_count; ++f, ++feature) {
      const int32_t value = feature->weights[0] * box(feature->corners) + feature->weights[1] * box(feature->corners + 4);
      score += vote(feature, value);
    }
    for (int32_t f = 0; f < st.quad_count; ++f, feature += 2) {
      int32_t value = feature->weights[0] * box(feature->corners) + feature->weights[1] * box(feature->corners + 4);
      value += feature[1].weights[0] * box(feature[1].corners);
      value += feature[1].weights[1] * box(feature[1].corners + 4);
      score += vote(feature, value);
    }
    *margin += score - st.threshold;
    if (score <= st.threshold) return s + 1;
  }
  return -1;
}

namespace {

#if defined(FCX_EYE_LANES)
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The same wrapping 32-bit sums and 64-bit bin arithmetic as
// refine_evaluate, in the lanes of windows x0 .. x0 + 15 of a row (from
// the sums or their copy modulo 2^16).
template <typename Mask, typename Sums>
FCX_AVX512 inline auto Box(const Sums* J, const int32_t* c, Mask span) {
  using namespace eye_lanes;
  return Add(Sub(Sub(Load(span, J + c[3]), Load(span, J + c[1])), Load(span, J + c[2])), Load(span, J + c[0]));
}

// A feature's weighted rectangle sums, with its kind's weights as constants.
template <int32_t kW0, int32_t kW1, typename Mask, typename Sums>
FCX_AVX512 inline auto WeightedAs(const Sums* J, const RefineFeature* r, Mask span) {
  using namespace eye_lanes;
  return Add(TimesConst<kW0>(Box(J, r->corners, span)), TimesConst<kW1>(Box(J, r->corners + 4, span)));
}

// vote(feature, value) for each feature of a stage. ScaleKind lays the
// two-rectangle features out by kind (0 to 3, then 5 to 12) and the
// four-rectangle ones after them; a kind fixes its rectangles' weights, so
// each run of kinds takes its weights as constants, not as multiplies.
// With J16 (the sums modulo 2^16 at the same offset), the features whose
// value fits 16 bits, which lead each run, read it instead.
template <typename Mask, typename Vote>
FCX_AVX512 inline void StageVotes(const RefineStage& st, const int32_t* J, const uint16_t* J16, Mask span,
                                  Vote&& vote) {
  using eye_lanes::Widen;
  const int32_t* n = st.kind_counts;
  const RefineFeature* feature = st.features;
  int32_t run = 0;
  auto pairs = [&](auto weights, int32_t count) FCX_AVX512 {
    constexpr int32_t kW0 = decltype(weights)::value;
    const RefineFeature* end = feature + count;
    if (J16)
      for (const RefineFeature* shorts = feature + st.short_counts[run]; feature < shorts; ++feature)
        vote(feature, Widen(WeightedAs<kW0, -1>(J16, feature, span)));
    for (; feature < end; ++feature) vote(feature, WeightedAs<kW0, -1>(J, feature, span));
    ++run;
  };
  pairs(std::integral_constant<int32_t, 1>{}, n[0] + n[1]);
  pairs(std::integral_constant<int32_t, 3>{}, n[2] + n[3]);
  pairs(std::integral_constant<int32_t, 1>{}, n[5] + n[6]);
  pairs(std::integral_constant<int32_t, 3>{}, n[7] + n[8]);
  pairs(std::integral_constant<int32_t, 4>{}, n[9] + n[10]);
  pairs(std::integral_constant<int32_t, 2>{}, n[11] + n[12]);
  // A four-rectangle feature's rectangles tile a 2 x 2 grid: nine corners,
  // weighted 1 -2 1 / -2 4 -2 / 1 -2 1, not sixteen loads (the same
  // wrapping sum).
  auto quad = [&](const auto* rows) FCX_AVX512 {
    using namespace eye_lanes;
    const int32_t *c = feature->corners, *d = feature[1].corners;
    auto at = [&](int32_t corner) FCX_AVX512 { return Load(span, rows + corner); };
    const auto outer = Add(Add(at(c[0]), at(d[1])), Add(at(d[6]), at(c[7])));
    const auto edges = Add(Add(at(c[1]), at(c[2])), Add(at(c[5]), at(c[6])));
    return Widen(Add(Sub(outer, TimesConst<2>(edges)), TimesConst<4>(at(c[3]))));
  };
  int32_t f = 0;
  if (J16)
    for (; f < st.short_counts[6]; ++f, feature += 2) vote(feature, quad(J16));
  for (; f < st.quad_count; ++f, feature += 2) vote(feature, quad(J));
}

// Bins from the products value * k in 64-bit lanes.
FCX_AVX512 inline __m512i BinsOf(__m512i t, __m512i q0, __m512i q1) {
  t = _mm512_srai_epi64(_mm512_add_epi64(t, q0), 14);
  t = _mm512_mullo_epi64(t, q1);
  t = _mm512_srai_epi64(_mm512_add_epi64(t, _mm512_set1_epi64(0x80000)), 20);
  return _mm512_min_epi64(_mm512_max_epi64(t, _mm512_setzero_si512()), _mm512_set1_epi64(EYE_BINS - 1));
}

// Eight bins from eight values (their k in 64-bit lanes).
FCX_AVX512 inline __m256i Bins8(__m256i value, __m512i k, __m512i q0, __m512i q1) {
  return _mm512_cvtepi64_epi32(BinsOf(_mm512_mul_epi32(_mm512_cvtepi32_epi64(value), k), q0, q1));
}

// A stage's 64-bit scores in sixteen lanes kept as two exact 32-bit sums:
// of the votes' signed top halves and of their low 16 bits (a stage has at
// most 4096 features, so neither sum wraps). The vote then costs two plain
// adds, not a widening across the register's halves.
struct Split16 {
  __m512i high, low;
};

FCX_AVX512 inline void AddVotes(__m512i votes, Split16* score) {
  score->high = _mm512_add_epi32(score->high, _mm512_srai_epi32(votes, 16));
  score->low = _mm512_add_epi32(score->low, _mm512_and_si512(votes, _mm512_set1_epi32(0xFFFF)));
}

// The scores of eight lanes (half 0 or 1) in 64 bits.
template <int kHalf>
FCX_AVX512 inline __m512i Scores8(const Split16& score) {
  const __m256i high = _mm512_extracti64x4_epi64(score.high, kHalf), low = _mm512_extracti64x4_epi64(score.low, kHalf);
  return _mm512_add_epi64(_mm512_slli_epi64(_mm512_cvtepi32_epi64(high), 16), _mm512_cvtepi32_epi64(low));
}

// The feature's votes added to the scores: the even lanes' products and the
// odd lanes' each in 64-bit lanes, their k in the 64-bit lanes' low halves.
FCX_AVX512 inline void Vote16(const RefineFeature* r, __m512i value, __m512i k_even, __m512i k_odd, Split16* score) {
  const __m512i q0 = _mm512_set1_epi64(r->q0), q1 = _mm512_set1_epi64(r->q1);
  const __m512i even = BinsOf(_mm512_mul_epi32(value, k_even), q0, q1);
  const __m512i odd = BinsOf(_mm512_mul_epi32(_mm512_srli_epi64(value, 32), k_odd), q0, q1);
  // The odd lanes' bins (in their 64-bit lanes' low halves) into the high halves.
  const __m512i bins = _mm512_mask_shuffle_epi32(even, static_cast<__mmask16>(0xAAAA), odd, _MM_PERM_CDAB);
  AddVotes(eye_lanes::Lookup48(r->table, bins), score);
}

// Step votes (see Steps): the rises of sixteen lanes, the even lanes' and
// the odd lanes' each in 64-bit lanes, whose low halves hold the wrapping
// 32-bit sums.
struct Rises16 {
  __m512i even, odd;
};

// The feature's rise added to the lanes of `rises` whose value * k, t,
// reaches its step.
FCX_AVX512 inline __m512i AddRise(const RefineFeature* r, __m512i t, __m512i rises) {
  return _mm512_mask_add_epi64(rises, _mm512_cmpge_epi64_mask(t, _mm512_set1_epi64(r->rise_at)), rises,
                               _mm512_set1_epi64(r->rise));
}

FCX_AVX512 inline void Rise16(const RefineFeature* r, __m512i value, __m512i k_even, __m512i k_odd, Rises16* rises) {
  rises->even = AddRise(r, _mm512_mul_epi32(value, k_even), rises->even);
  rises->odd = AddRise(r, _mm512_mul_epi32(_mm512_srli_epi64(value, 32), k_odd), rises->odd);
}

// A stage's score from the low votes' sum and the rises (wrapping): it fits
// 32 bits, so the wrapped sum is the score.
FCX_AVX512 inline __m512i StepScores(__m512i rises, int32_t low_votes) {
  const __m512i sum = _mm512_add_epi64(rises, _mm512_set1_epi64(low_votes));
  return _mm512_srai_epi64(_mm512_slli_epi64(sum, 32), 32);
}

struct LaneResult {
  int32_t result;
  int64_t margin;
};

// Eight lanes, windows o .. o + 7: once a run's windows still in play lie
// within eight columns, half the work a feature.
FCX_AVX512 inline void Vote8(const RefineFeature* r, __m256i value, __m512i k, __m512i* score) {
  const __m256i bins = Bins8(value, k, _mm512_set1_epi64(r->q0), _mm512_set1_epi64(r->q1));
  const __m512i votes = eye_lanes::Lookup48(r->table, _mm512_zextsi256_si512(bins));
  *score = _mm512_add_epi64(*score, _mm512_cvtepi32_epi64(_mm512_castsi512_si256(votes)));
}

// The copy of the sums modulo 2^16 at row offset o, if the features of the
// windows in the lanes up to the last of `lanes` read only within the
// sums: their rectangles' sums are then sums of pixels, and the bound that
// ScaleKind sorts them by holds. (The windows of a scan always do; one at
// the sums' edge may not.)
inline const uint16_t* ShortSums(const EyeRefineModel* m, int32_t o, uint32_t lanes) {
  if (!m->sums16) return nullptr;
  const int32_t x = o % m->row, y = o / m->row, last = 31 - __builtin_clz(lanes);
  return x + last + m->reach_x < m->sums16_columns && y + m->reach_y < m->sums16_rows ? m->sums16 + o : nullptr;
}

// Stages s on for the lanes of `active`, all within eight of the first;
// ks, margins and results by lane, eight entries past the sixteen lanes.
// The lanes still accepted.
template <bool kStep>
FCX_AVX512 uint32_t Narrow8(const EyeRefineModel* m, int32_t o, int32_t s, uint32_t active, const int64_t* ks,
                            int64_t* margins, int32_t* results) {
  const int32_t lo = __builtin_ctz(active);
  uint32_t on = active >> lo;
  const __mmask8 span = static_cast<__mmask8>((2u << (31 - __builtin_clz(on))) - 1);
  const __m512i k = _mm512_loadu_si512(ks + lo);
  __m512i margin = _mm512_loadu_si512(margins + lo);
  __m256i result = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(results + lo));
  const int32_t* J = m->sums + o + lo;
  const uint16_t* J16 = ShortSums(m, o + lo, on);
  for (; s < m->stages_used && on; ++s) {
    const RefineStage& st = m->stages[s];
    __m512i score = _mm512_setzero_si512();
    if constexpr (kStep) {
      StageVotes(st, J, J16, span, [&](const RefineFeature* feature, __m256i value) FCX_AVX512 {
        score = AddRise(feature, _mm512_mul_epi32(_mm512_cvtepi32_epi64(value), k), score);
      });
      score = StepScores(score, st.low_votes);
    } else {
      StageVotes(st, J, J16, span, [&](const RefineFeature* feature, __m256i value) FCX_AVX512 { Vote8(feature, value, k, &score); });
    }
    const __m512i threshold = _mm512_set1_epi64(st.threshold);
    margin = _mm512_mask_add_epi64(margin, static_cast<__mmask8>(on), margin, _mm512_sub_epi64(score, threshold));
    const uint32_t pass = _mm512_cmpgt_epi64_mask(score, threshold);
    // The lanes it turns away end at this stage: no branch a lane.
    result = _mm256_mask_mov_epi32(result, static_cast<__mmask8>(on & ~pass), _mm256_set1_epi32(s + 1));
    on &= pass;
  }
  _mm512_storeu_si512(margins + lo, margin);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(results + lo), result);
  return on << lo;
}

// The variance rectangle's sums of sixteen windows from I.
FCX_AVX512 inline __m512i VarianceBox16(const EyeRefineModel* m, const int32_t* I, __mmask16 span) {
  const __m512i br = eye_lanes::Load(span, I + m->var_br), bl = eye_lanes::Load(span, I + m->var_bl);
  const __m512i tr = eye_lanes::Load(span, I + m->var_tr), tl = eye_lanes::Load(span, I + m->var_tl);
  return _mm512_add_epi32(_mm512_sub_epi32(_mm512_sub_epi32(br, bl), tr), tl);
}

// WindowFactor for eight windows' sums and sums of squares: the lanes of
// `wanted` it gives true for, their k stored (the others left as they are).
// The double root is at most one off the floor root, and the double
// quotient's error stays below the 1 / d that parts it from the next whole
// number, so both come out exact. (The zero-masked forms with every lane
// set: the compiler warns of the plain forms' undefined lanes here.)
FCX_AVX512 inline __mmask8 Factors8(__m256i sum, __m256i sq, int64_t area, __mmask8 wanted, int64_t* ks) {
  const __m512i s = _mm512_maskz_cvtepi32_epi64(0xFF, sum), one = _mm512_set1_epi64(1);
  const __m512i v = _mm512_sub_epi64(_mm512_mullo_epi64(_mm512_set1_epi64(area), _mm512_maskz_cvtepi32_epi64(0xFF, sq)),
                                     _mm512_maskz_mul_epi32(0xFF, s, s));
  const __mmask8 on = _mm512_mask_cmpge_epi64_mask(wanted, v, one);
  if (!on) return 0;
  __m512i d = _mm512_cvttpd_epu64(_mm512_sqrt_pd(_mm512_cvtepi64_pd(v)));
  d = _mm512_mask_sub_epi64(d, _mm512_cmpgt_epu64_mask(_mm512_mullo_epi64(d, d), v), d, one);
  const __m512i up = _mm512_add_epi64(d, one);
  d = _mm512_mask_mov_epi64(d, _mm512_cmple_epu64_mask(_mm512_mullo_epi64(up, up), v), up);
  _mm512_mask_storeu_epi64(ks, on, _mm512_cvttpd_epi64(_mm512_div_pd(_mm512_set1_pd(1 << 27), _mm512_cvtepu64_pd(d))));
  return on;
}

// WindowFactor for the windows of `real` among the sixteen from row offset
// o; ks by lane.
FCX_AVX512 uint32_t WindowFactors16(const EyeRefineModel* m, int32_t o, uint32_t real, int64_t* ks) {
  const __mmask16 span = eye_lanes::Span(real);
  const __m512i sum = VarianceBox16(m, m->sums + o, span), sq = VarianceBox16(m, m->squares + o, span);
  const uint32_t low = Factors8(_mm512_maskz_extracti64x4_epi64(0xFF, sum, 0), _mm512_maskz_extracti64x4_epi64(0xFF, sq, 0), m->area,
                                static_cast<__mmask8>(real), ks);
  const uint32_t high = Factors8(_mm512_maskz_extracti64x4_epi64(0xFF, sum, 1), _mm512_maskz_extracti64x4_epi64(0xFF, sq, 1), m->area,
                                 static_cast<__mmask8>(real >> 8), ks + 8);
  return low | high << 8;
}

// The windows of `real` among x0 .. x0 + 15 at row offset o.
template <bool kStep>
FCX_AVX512 void Evaluate16(const EyeRefineModel* m, int32_t o, uint32_t real, LaneResult* out) {
  alignas(64) int64_t ks[24] = {};
  alignas(64) int64_t margins[24] = {};
  alignas(64) int32_t results[24] = {};
  for (int32_t lane = 0; lane < 16; ++lane) out[lane] = {0, 0};
  uint32_t active = WindowFactors16(m, o, real, ks);
  if (!active) return;
  __m512i result = _mm512_setzero_si512();
  const __mmask16 span = eye_lanes::Span(real);
  const __m512i k_even = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(_mm512_load_si512(ks))),
                                             _mm512_cvtepi64_epi32(_mm512_load_si512(ks + 8)), 1);
  const __m512i k_odd = _mm512_srli_epi64(k_even, 32);
  __m512i margin_low = _mm512_setzero_si512(), margin_high = _mm512_setzero_si512();
  const int32_t* J = m->sums + o;
  const uint16_t* J16 = ShortSums(m, o, real);
  int32_t s = 0;
  for (; s < m->stages_used && active && 31 - __builtin_clz(active) - __builtin_ctz(active) >= 8; ++s) {
    const RefineStage& st = m->stages[s];
    __m512i score_low, score_high;
    if constexpr (kStep) {
      Rises16 rises{_mm512_setzero_si512(), _mm512_setzero_si512()};
      StageVotes(st, J, J16, span, [&](const RefineFeature* feature, __m512i value) FCX_AVX512 {
        Rise16(feature, value, k_even, k_odd, &rises);
      });
      // Lanes 0-7 and 8-15 from the even and the odd lanes.
      const __m512i low = _mm512_setr_epi64(0, 8, 1, 9, 2, 10, 3, 11), high = _mm512_setr_epi64(4, 12, 5, 13, 6, 14, 7, 15);
      score_low = StepScores(_mm512_permutex2var_epi64(rises.even, low, rises.odd), st.low_votes);
      score_high = StepScores(_mm512_permutex2var_epi64(rises.even, high, rises.odd), st.low_votes);
    } else {
      Split16 score{_mm512_setzero_si512(), _mm512_setzero_si512()};
      StageVotes(st, J, J16, span, [&](const RefineFeature* feature, __m512i value) FCX_AVX512 {
        Vote16(feature, value, k_even, k_odd, &score);
      });
      score_low = Scores8<0>(score);
      score_high = Scores8<1>(score);
    }
    const __m512i threshold = _mm512_set1_epi64(st.threshold);
    const __mmask8 on_low = static_cast<__mmask8>(active), on_high = static_cast<__mmask8>(active >> 8);
    margin_low = _mm512_mask_add_epi64(margin_low, on_low, margin_low, _mm512_sub_epi64(score_low, threshold));
    margin_high = _mm512_mask_add_epi64(margin_high, on_high, margin_high, _mm512_sub_epi64(score_high, threshold));
    const uint32_t pass = _mm512_cmpgt_epi64_mask(score_low, threshold) |
                          static_cast<uint32_t>(_mm512_cmpgt_epi64_mask(score_high, threshold)) << 8;
    // The lanes it turns away end at this stage: no branch a lane.
    result = _mm512_mask_mov_epi32(result, static_cast<__mmask16>(active & ~pass), _mm512_set1_epi32(s + 1));
    active &= pass;
  }
  _mm512_store_si512(margins, margin_low);
  _mm512_store_si512(margins + 8, margin_high);
  _mm512_store_si512(results, result);
  if (active && s < m->stages_used) active = Narrow8<kStep>(m, o, s, active, ks, margins, results);
  _mm512_store_si512(results, _mm512_mask_mov_epi32(_mm512_load_si512(results), static_cast<__mmask16>(active),
                                                   _mm512_set1_epi32(-1)));
  for (int32_t lane = 0; lane < 16; ++lane) out[lane] = {results[lane], margins[lane]};
}

bool g_refine_vectors = eye_lanes::Available();
#pragma GCC diagnostic pop
#else
bool g_refine_vectors = false;
#endif

}  // namespace

extern "C" int refine_row_vectors(int wanted) {
#if defined(FCX_EYE_LANES)
  g_refine_vectors = wanted && eye_lanes::Available();
#endif
  return g_refine_vectors ? 1 : 0;
}

extern "C" void refine_evaluate_row(const EyeRefineModel* m, int32_t y, const int32_t* xs, int32_t count,
                                    int32_t* results, int64_t* margins) {
  int32_t i = 0;
#if defined(FCX_EYE_LANES)
  if (g_refine_vectors) {
    eye_lanes::ByGroups<LaneResult>(
        xs, count,
        [&](int32_t x0, uint32_t lanes, LaneResult* out) {
          if (m->step_votes)
            Evaluate16<true>(m, y * m->row + x0, lanes, out);
          else
            Evaluate16<false>(m, y * m->row + x0, lanes, out);
        },
        [&](int32_t j, const LaneResult& r) {
          results[j] = r.result;
          margins[j] = r.margin;
        });
    i = count;
  }
#endif
  for (; i < count; ++i) results[i] = refine_evaluate(m, xs[i], y, &margins[i]);
}

extern "C" int refine_partition(MemArena* arena, const CoreSeq* candidates, CoreStorage* storage,
                                CoreSeq** labels_out) {
  // Similar's width test reads the widths alone: widths that fail it are
  // never alike in either order. Widths that pass allow at most the larger
  // of the two fifths between x values and between y values, as Similar
  // tests a against b with a's fifth.
  return core_partition::Near(
      arena, candidates, storage, labels_out, [](const void* a, const void* b) { return Similar(a, b, nullptr) != 0; },
      offsetof(EyeRefineCandidate, x), offsetof(EyeRefineCandidate, y), offsetof(EyeRefineCandidate, width),
      [](int32_t wa, int32_t wb, core_partition::Reach* r) {
        if (FCX_SIX_FIFTHS_ROUNDED(wa) < wb || FCX_SIX_FIFTHS_ROUNDED(wb) < wa) return false;
        r->key = r->key2 = std::max(FCX_FIFTH_ROUNDED(wa), FCX_FIFTH_ROUNDED(wb));
        return true;
      });
}

extern "C" void refine_group(CoreSeq* candidates, CoreStorage* storage, CoreSeq* output, int32_t min_neighbours,
                             MemArena* arena) {
  if (!candidates || !output || candidates->total == 0) return;
  CoreSeq* labels = nullptr;
  const int32_t m = refine_partition(arena, candidates, storage, &labels);
  if (!labels || m <= 0) return;
  struct Total {
    int32_t count;
    int64_t x, y, w, h, margin;
  };
  auto* totals = static_cast<Total*>(core_alloc(sizeof(Total) * m, arena));
  if (!totals) return;
  for (int32_t g = 0; g < m; ++g) totals[g] = {0, 0, 0, 0, 0, INT64_MIN};
  for (int32_t i = 0; i < candidates->total; ++i) {
    const auto* c = reinterpret_cast<const EyeRefineCandidate*>(core_seq_get_elem(candidates, i, nullptr));
    Total& t = totals[*reinterpret_cast<const int32_t*>(core_seq_get_elem(labels, i, nullptr))];
    t.count++;
    t.x += c->x;
    t.y += c->y;
    t.w += c->width;
    t.h += c->height;
    t.margin = std::max(t.margin, MarginOf(*c));
  }
  int32_t largest = 0;
  for (int32_t g = 0; g < m; ++g) largest = std::max(largest, totals[g].count);
  int32_t best = -1;
  for (int32_t g = 0; g < m; ++g) {
    if (totals[g].count != largest || largest < min_neighbours || totals[g].margin <= 0) continue;
    if (best < 0 || totals[g].margin > totals[best].margin) best = g;
  }
  if (best >= 0) {
    const Total& t = totals[best];
    const int64_t n = t.count;
    EyeRefineCandidate d{};
    d.x = static_cast<int32_t>((2 * t.x + n) / (2 * n));
    d.y = static_cast<int32_t>((2 * t.y + n) / (2 * n));
    d.width = static_cast<int32_t>((2 * t.w + n) / (2 * n));
    d.height = static_cast<int32_t>((2 * t.h + n) / (2 * n));
    d.margin_low = static_cast<uint32_t>(t.margin);
    d.margin_high = static_cast<int32_t>(static_cast<uint64_t>(t.margin) >> 32);
    core_seq_push(output, &d, arena);
  }
  void* block = totals;
  core_free(&block, arena);
}

extern "C" void refine_bind_sums(EyeRefineModel* m, const CoreImage* sums, const CoreImage* squares, uint16_t* copy,
                                 int32_t capacity) {
  m->row = sums->step / 4;
  m->sums = reinterpret_cast<const int32_t*>(sums->data);
  m->squares = reinterpret_cast<const int32_t*>(squares->data);
  // The sums modulo 2^16, for the features whose values fit 16 bits: the
  // lanes then load half the bytes.
  m->sums16 = nullptr;
  const int32_t values = m->row * sums->height;
  if (!copy || !g_refine_vectors || values > capacity) return;
  for (int32_t k = 0; k < values; ++k) copy[k] = static_cast<uint16_t>(m->sums[k]);
  m->sums16 = copy;
  m->sums16_columns = sums->width, m->sums16_rows = sums->height;
}

extern "C" CoreSeq* refine_scan(CoreImage* patch, CoreImage* sums, CoreImage* squares, EyeRefineModel* m,
                                CoreStorage* storage, MemArena* arena, int32_t min_neighbours, EyeProgress progress,
                                void* user) {
  CoreSeq* candidates = core_seq_create(0, CORE_SEQ_MIN_HEADER, sizeof(EyeRefineCandidate), storage, arena);
  CoreSeq* output = core_seq_create(0, CORE_SEQ_MIN_HEADER, sizeof(EyeRefineCandidate), storage, arena);
  if (!candidates || !output) return nullptr;
  core_integral(patch, sums, squares);
  // The copy modulo 2^16 only for this scan.
  alignas(64) uint16_t sums16[(kPatchW + 1) * (kPatchH + 1)];
  struct Scope {
    EyeRefineModel* m;
    ~Scope() { m->sums16 = nullptr; }
  } scope{m};
  refine_bind_sums(m, sums, squares, sums16, static_cast<int32_t>(std::size(sums16)));
  for (int32_t i = m->scale_count - 1; i >= 0; --i) {
    const double c = Factor(i);
    const int32_t s = ReadI32(fcx_model_block + FCX_MODEL_SCALE_FIXED + 4 * i);
    const int32_t ww = Round(m->width * c), wh = Round(m->height * c);
    const int32_t cols = Round((patch->width - ww - 2 * c) / c);
    const int32_t rows = Round((patch->height - wh - c) / c);
    refine_window_setup(m, c);
    refine_scale_features(m, s);
    for (int32_t g = 0; g < rows; ++g) {
      const int32_t y = Round(g * c);
      if (y + wh > patch->height) continue;
      // The row's windows a batch at a time.
      constexpr int32_t kBatch = 64;
      int32_t xs[kBatch], results[kBatch];
      int64_t margins[kBatch];
      for (int32_t k = 0; k < cols;) {
        int32_t count = 0;
        for (; k < cols && count < kBatch; ++k) {
          const int32_t x = Round(k * c);
          if (x + ww <= patch->width) xs[count++] = x;
        }
        refine_evaluate_row(m, y, xs, count, results, margins);
        for (int32_t j = 0; j < count; ++j) {
          if (results[j] != -1) continue;
          EyeRefineCandidate cand{0, xs[j], y, ww, wh, 0, static_cast<uint32_t>(margins[j]),
                                  static_cast<int32_t>(static_cast<uint64_t>(margins[j]) >> 32)};
          if (!core_seq_push(candidates, &cand, arena)) return nullptr;
        }
      }
    }
    if (progress && progress(0, user) == 1) return output;
  }
  refine_group(candidates, storage, output, min_neighbours, arena);
  return output;
}

extern "C" int32_t eyerefine_create_from(MemArena* arena, const unsigned char* model, EyeRefineStage** out) {
  if (!out || !model) return EYE_BAD_ARGUMENT;
  *out = nullptr;
  auto* stage = static_cast<EyeRefineStage*>(arena_alloc(arena, sizeof(EyeRefineStage)));
  if (!stage) return EYE_NO_MEMORY;
  std::memset(stage, 0, sizeof(*stage));
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  stage->model = Unpack(arena, model);
  stage->patch = core_image_create(kPatchW, kPatchH, CORE_IMAGE_8U, 1, &heap);
  stage->sums = core_image_create(kPatchW + 1, kPatchH + 1, CORE_IMAGE_32S, 1, &heap);
  stage->squares = core_image_create(kPatchW + 1, kPatchH + 1, CORE_IMAGE_32S, 1, &heap);
  stage->storage = core_storage_create(0, arena);
  if (!stage->model || !stage->patch || !stage->sums || !stage->squares || !stage->storage) {
    eyerefine_release(arena, stage);
    return EYE_NO_MEMORY;
  }
  std::memset(stage->patch->data, 0, static_cast<size_t>(stage->patch->step) * kPatchH);
  std::memset(stage->sums->data, 0, static_cast<size_t>(stage->sums->step) * (kPatchH + 1));
  std::memset(stage->squares->data, 0, static_cast<size_t>(stage->squares->step) * (kPatchH + 1));
  *out = stage;
  return EYE_OK;
}

extern "C" int32_t eyerefine_create(MemArena* arena, EyeRefineStage** out) {
  return eyerefine_create_from(arena, fcx_model_block + FCX_MODEL_EYE_REFINE, out);
}

extern "C" int32_t eyerefine_release(MemArena* arena, EyeRefineStage* stage) {
  if (!stage) return EYE_BAD_ARGUMENT;
  if (stage->model) arena_free(arena, stage->model);
  core_image_release(&stage->patch, arena);
  core_image_release(&stage->sums, arena);
  core_image_release(&stage->squares, arena);
  core_storage_release(&stage->storage, arena);
  arena_free(arena, stage);
  return EYE_OK;
}

extern "C" int32_t eyerefine_run(MemArena* arena, EyeRefineStage* stage, const EyeImage* image,
                                 const EyeFaceList* faces, EyePairResult* result, EyeProgress progress, void* user) {
  if (!stage || !result || !result->pairs || !result->found) return EYE_BAD_ARGUMENT;
  const int32_t bad = eye_check_arguments(image, faces, EYE_MAX_FACES);
  if (bad != EYE_OK) return bad;
  EyeRefineModel* m = stage->model;
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t orientation = faces->orientations[i];
    if (orientation > 4) continue;
    const int32_t* box = faces->boxes + 4 * i;
    const int32_t left = box[0], top = box[1];
    const int32_t W = box[2] - left + 1, H = box[3] - top + 1;
    EyePairRecord& rec = result->pairs[i];
    core_storage_clear(stage->storage, arena);
    int32_t patch_h = kBandH, neighbours = 3;
    m->stages_used = m->stage_count;
    int32_t win_x[2], win_y[2], win_h;
    bool confirmed[2];
    int32_t c[2][2] = {{rec.x1 + rec.w1 / 2, rec.y1 + rec.h1 / 2}, {rec.x2 + rec.w2 / 2, rec.y2 + rec.h2 / 2}};
    int32_t size[2][2] = {{rec.w1, rec.h1}, {rec.w2, rec.h2}};
    const bool complete = result->found[i] != 0;
    if (!complete) {
      patch_h = kPatchH;
      neighbours = 2;
      m->stages_used = std::min(7, m->stage_count);
      win_h = H * 3 / 5;
      win_x[0] = left;
      win_x[1] = left + W / 2;
      win_y[0] = win_y[1] = top;
      confirmed[0] = confirmed[1] = false;
    } else {
      const int32_t q = W / 4, v = 9 * H / 50;
      for (int e = 0; e < 2; ++e) {
        win_x[e] = c[e][0] < q ? 0 : c[e][0] + q < image->width ? c[e][0] - q : image->width - W / 2 - 1;
        win_y[e] = c[e][1] < v ? 0 : c[e][1] + v < image->height ? c[e][1] - v : image->height - 9 * H / 25 - 1;
      }
      win_h = 9 * H / 25;
      confirmed[0] = confirmed[1] = true;
    }
    const int32_t win_w = W / 2;
    stage->patch->height = patch_h;
    stage->sums->height = stage->squares->height = patch_h + 1;
    bool detected[2] = {false, false};
    for (int e = 0; e < 2; ++e) {
      region_to_luma(stage->patch, win_x[e], win_y[e], win_w, win_h, image, e, static_cast<uint32_t>(orientation));
      CoreSeq* seq = refine_scan(stage->patch, stage->sums, stage->squares, m, stage->storage, arena, neighbours,
                                 progress, user);
      if (!seq) return EYE_NO_MEMORY;
      if (seq->total == 0) continue;
      const auto* d = reinterpret_cast<const EyeRefineCandidate*>(core_seq_get_elem(seq, 0, nullptr));
      const int32_t offset_x = e == 0 ? (d->width >> 1) + d->x : kPatchW - (d->width >> 1) - d->x;
      c[e][0] = win_x[e] + offset_x * win_w / kPatchW;
      c[e][1] = win_y[e] + ((d->height >> 1) + d->y) * win_h / patch_h;
      size[e][0] = d->width * win_w / kPatchW;
      size[e][1] = d->height * win_h / patch_h;
      detected[e] = true;
      if (!complete) confirmed[e] = true;
    }
    // Without its own detection an eye follows the other vertically.
    const int32_t old_y[2] = {rec.y1 + rec.h1 / 2, rec.y2 + rec.h2 / 2};
    if (detected[0] && !detected[1]) c[1][1] += c[0][1] - old_y[0];
    if (detected[1] && !detected[0]) c[0][1] += c[1][1] - old_y[1];
    auto place = [&](int e, int32_t cx, int32_t cy, int32_t w, int32_t h) {
      int32_t* b = e == 0 ? &rec.x1 : &rec.x2;
      b[0] = cx - (w >> 1);
      b[1] = cy - (h >> 1);
      b[2] = w;
      b[3] = h;
    };
    if (confirmed[0] && confirmed[1]) {
      place(0, c[0][0], c[0][1], size[0][0], size[0][1]);
      place(1, c[1][0], c[1][1], size[1][0], size[1][1]);
    } else if (confirmed[0]) {
      place(0, c[0][0], c[0][1], size[0][0], size[0][1]);
      place(1, 2 * left + W - c[0][0], c[0][1], size[0][0], size[0][1]);
    } else if (confirmed[1]) {
      place(1, c[1][0], c[1][1], size[1][0], size[1][1]);
      place(0, 2 * left + W - c[1][0], c[1][1], size[1][0], size[1][1]);
    } else {
      continue;
    }
    rec.status = 2;
    if (!result->found[i]) {
      result->found[i] = 1;
      result->found_count++;
    }
  }
  return EYE_OK;
}
