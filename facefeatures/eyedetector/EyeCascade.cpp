// Loading, scaling and evaluating the eye classifier cascade.
#include "facefeatures/EyeCascade.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "facefeatures/ModelBlock.h"
#include "eyedetector/EyeVotes.h"
#include "eyedetector/EyeLanes.h"

namespace {

static_assert(sizeof(void*) != 4 || (sizeof(EyeCascade) == 104 && sizeof(EyeStage) == 68),
              "a 32-bit build lays the cascade out as the size classes count it");

// Builds the model's little-endian words byte by byte, so their place in the block needs no
// alignment: bytes 1, 2, 0, 0 give 513.
int32_t ReadI32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

constexpr size_t kWide = sizeof(void*);
size_t AlignUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }

int32_t SlotCount(int32_t kind) { return kind == 4 ? 3 : 2; }
int32_t FeatureBytes(int32_t kind) { return 4 * SlotCount(kind) + 4 * EYE_BINS + 8; }

// Kind of feature f of a stage from its kind counts.
int32_t KindOf(const int32_t* counts, int32_t f) {
  // A stage's features are stored grouped by kind, in rising order. With counts 3, 0, 2, feature 4
  // becomes 1 after kind 0, passes the empty kind 1 and falls in kind 2. -1 means that f lies past
  // the total.
  for (int32_t k = 0; k < EYE_KIND_COUNT; ++k) {
    if (f < counts[k]) return k;
    f -= counts[k];
  }
  return -1;
}

// The step of a feature's votes (see EyeStage's slots), 0 when they do
// not step. With q1 at 1024, u = w >> 14 (w = norm * v + q0, wrapping) is
// below 2^17 in size, so u * q1 + 2^20 does not wrap and the bin is
// (u + 1024) >> 11: it passes `top`, the last bin of the low vote, where w
// reaches ((top + 1) * 2048 - 1024) * 2^14.
int32_t StepOf(const int32_t* votes, int32_t q1) {
  const int32_t top = q1 == 1024 ? eye_votes::StepTop(votes) : -1;
  if (top < 0) return 0;
  // For top = 0 the step is 1024 << 14 = 16777216: there u is 1024 and the bin (1024 + 1024) >> 11
  // = 1, while one below it u is 1023 and the bin 0. A real step is above 0, which leaves 0 free
  // to mean none.
  return top == EYE_BINS - 1 ? INT32_MAX : ((top + 1) * 2048 - 1024) << 14;
}

struct ModelShape {
  int32_t stages;
  int64_t features;
  int64_t need32;    // the 32-bit count
  size_t native;     // this build's layout
};

// Checks the model and measures it in one walk, before memory is taken. The model is a 16-byte
// head with the stage count at byte 4, then for each stage 13 words (the count, 11 kind counts,
// the threshold) and its features. The native sum repeats the steps of eye_cascade_load in the
// same order and with the same alignment: a change to one must be made in the other, or the load
// runs past its block.
bool Shape(const unsigned char* model, int32_t n, ModelShape* out) {
  const int32_t stages = ReadI32(model + 4);
  if (stages < 0 || stages > 1000 || n <= 0 || n > 64) return false;
  out->stages = stages;
  out->features = 0;
  out->need32 = 104 + 8 * int64_t{n} + 68 * int64_t{stages};
  size_t native = AlignUp(sizeof(EyeCascade), kWide) + n * sizeof(int64_t) + stages * sizeof(EyeStage);
  const unsigned char* p = model + 16;
  for (int32_t s = 0; s < stages; ++s) {
    const int32_t count = ReadI32(p);
    int32_t counts[EYE_KIND_COUNT];
    int32_t total = 0;
    for (int k = 0; k < EYE_KIND_COUNT; ++k) {
      counts[k] = ReadI32(p + 4 + 4 * k);
      if (counts[k] < 0) return false;
      total += counts[k];
    }
    // Kind counts that add up to count keep KindOf from answering -1 in the loop below.
    if (count < 0 || total != count) return false;
    p += 13 * 4;
    int64_t words = 0;
    for (int32_t f = 0; f < count; ++f) {
      const int32_t kind = KindOf(counts, f);
      // Words of a scaled record in the 32-bit count: 3 as a base, 4 for the kinds with a second
      // position, and 6 for kind 6, whose second box also has its own size.
      words += 3 + (kind == 6 ? 3 : 0) + (kind == 5 || (kind >= 7 && kind <= 10) ? 1 : 0);
      p += FeatureBytes(kind);
    }
    out->features += count;
    out->need32 += 224 * int64_t{count} + 4 * int64_t{n} + n * 4 * words;
    native = AlignUp(native, kWide);
    native += static_cast<size_t>(count) * (4 * EYE_BINS + 8) + n * sizeof(EyeScaled*) +
              static_cast<size_t>(n) * count * sizeof(EyeScaled) + static_cast<size_t>(count) * 24;
  }
  out->native = native;
  return true;
}

int32_t* At(const CoreMat& m, int32_t x, int32_t y) {
  // A step of 0 stands for rows without padding. Step counts bytes but x counts elements: with 100
  // columns and step 0, the point (5, 2) is 800 bytes and 5 elements in, which is element 205.
  const int32_t step = m.step ? m.step : m.cols * 4;
  return reinterpret_cast<int32_t*>(m.data + static_cast<ptrdiff_t>(y) * step) + x;
}

// The largest factor; the others follow by multiplying with 5/6.
double LargestFactor(int32_t n) {
  // n = 3 gives 1.3225 * 1.2 * 1.2 = 1.9044. Scale index 0 stands for this largest factor and
  // index n - 1 for 1.3225.
  double f = 1.3225;
  for (int32_t k = 0; k < n - 1; ++k) f *= 1.2;
  return f;
}

// Turns a feature's rectangles, given in units of the unscaled window, into pointers and sizes for
// one scale. S is the factor times 1024, r the row length in elements. The pointers are those of a
// window at the image's origin; a run adds its own offset. Except for kinds 5 and 6, a and b are
// the size of one cell of the pattern, since KindSum forms the larger boxes as multiples such as 3
// * a, and the parts then meet exactly despite rounding.
void ScaleFeature(const EyeCascade* c, int32_t kind, const unsigned char* slot, int32_t S, int32_t r, EyeScaled* out) {
  const int32_t x1 = slot[0], y1 = slot[1], w1 = slot[2], h1 = slot[3];
  const int32_t x2 = slot[8], y2 = slot[9], w2 = slot[10], h2 = slot[11];
  // Fixed-point rounding: at factor 1.3225 S is 1354, so R(12) is (16248 + 512) >> 10 = 16. Half
  // makes 8 of that; Third multiplies by 1365 / 4096, just under a third, and makes 5.
  auto R = [&](int32_t v) { return (v * S + 512) >> 10; };
  auto Half = [&](int32_t v) { return (R(v) + 1) >> 1; };
  auto Third = [&](int32_t v) { return (R(v) * 1365 + 2048) >> 12; };
  auto Quarter = [&](int32_t v) { return (v * S + 512) >> 12; };
  auto Pair = [&](int32_t v) { return (((2 * v * S + 512) >> 10) + 1) >> 1; };
  int32_t fx = R(x1), fy = R(y1), sx = 0, sy = 0, a = 0, b = 0, a2 = 0, b2 = 0;
  switch (kind) {
    case 0:
    case 1:
    case 2:
    case 3: {
      auto part = kind < 2 ? +[](int32_t v, int32_t s) { return (((v * s + 512) >> 10) + 1) >> 1; }
                           : +[](int32_t v, int32_t s) { return ((((v * s + 512) >> 10)) * 1365 + 2048) >> 12; };
      if (h1 == h2) {
        a = part(w1, S);
        b = R(h2);
      } else {
        a = R(w2);
        b = part(h1, S);
      }
      break;
    }
    case 4:
      a = Half(w1);
      b = Half(h1);
      break;
    case 7:
    case 8:
    case 9:
    case 10: {
      const bool third = kind <= 8;
      if (h1 == h2) {
        a = third ? Third(w1) : Quarter(w1);
        b = R(h2);
        sx = R(x2);
        sy = R(y1);
      } else {
        a = R(w2);
        b = third ? Third(h1) : Quarter(h1);
        sx = R(x1);
        sy = R(y2);
      }
      break;
    }
    case 5:
      // With unequal widths a and b stay 0, both boxes sum to 0 and so the feature's value is 0.
      if (w1 != w2) break;
      a = Pair(w1);
      b = Pair(h1);
      if (x1 == x2 || y1 == y2) {
        sx = x1 == x2 ? R(x1) : R(x2);
        sy = x1 == x2 ? R(y2) : R(y1);
      } else if (y2 - y1 == h1 >> 1) {
        sx = R(x2);
        sy = R(y2);
      } else if (x1 < x2) {
        // For boxes set diagonally the second is placed at the first one's scaled corner plus its
        // scaled size, not scaled on its own. At 1.3225, x1 = 2 with w1 = 2 gives 3 + 3 = 6, where
        // scaling x2 = 4 directly would give 5 and overlap by a column.
        sx = R(x1) + a;
        sy = R(y1) + b;
      } else {
        fx = R(x2) + a;
        sx = R(x2);
        sy = R(y1) + b;
      }
      break;
    case 6:
      if (w1 == w2) break;
      a = R(w1);
      b = R(h1);
      a2 = R(h1);
      b2 = R(w1);
      if (x1 < x2) {
        sx = R(x1) + R(w1);
        sy = R(y1) + R(h1);
      } else {
        fx = R(x2) + R(h1);
        sx = R(x2);
        sy = R(y1) + R(h1);
      }
      break;
    default:
      break;
  }
  (void)Third;
  (void)Half;
  out->first = At(c->sum, fx, fy);
  out->second = At(c->sum, sx, sy);
  out->a = a;
  // Multiplying by the row length here lets Box reach the lower corners by adding b, with no
  // multiplication for each window.
  out->b = b * r;
  out->a2 = a2;
  out->b2 = b2 * r;
}

// Sum over a box from four corners of the integral image; b is the height times the row length.
// Unsigned arithmetic makes wrapping well defined, and the result is right whenever the box's own
// sum fits 32 bits, even if the image's running sum has wrapped.
inline int32_t Box(const int32_t* p, int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[b + a]) - static_cast<uint32_t>(p[b]) -
                              static_cast<uint32_t>(p[a]) + static_cast<uint32_t>(p[0]));
}

}  // namespace

extern "C" int32_t eye_cascade_capacity(int32_t size_class, int32_t n) {
  switch (size_class) {
    case 0: return 2088 * n + 33888;
    case 1: return 7436 * n + 122932;
    case 2: return 12888 * n + 85256;
    default: return 43218 * n + 95750;
  }
}

extern "C" int32_t eye_cascade_need(const unsigned char* model, int32_t scale_count) {
  ModelShape shape;
  if (!model || !Shape(model, scale_count, &shape) || shape.need32 > 0x7FFFFFFF) return -1;
  return static_cast<int32_t>(shape.need32);
}

// Puts the whole cascade into one arena block, so freeing the returned pointer gives back stages,
// votes and records together. The scaled records and window corners are not filled in here:
// eye_cascade_set_images and then eye_cascade_set_scale must come before a run. Null means a model
// that Shape turns down, one beyond its class, or no room in the arena.
extern "C" EyeCascade* eye_cascade_load(MemArena* arena, const unsigned char* model, int32_t n, int32_t size_class) {
  ModelShape shape;
  if (!model || !Shape(model, n, &shape)) return nullptr;
  const int64_t capacity = (int64_t{eye_cascade_capacity(size_class, n)} + 3) & ~int64_t{3};
  // The size classes are caps: a model beyond its class is refused, never cut short.
  if (capacity < 104 || shape.need32 > capacity) return nullptr;
  // The cap is counted with 32-bit pointers, so a layout with wider ones can need more than the
  // cap; the larger of the two is asked for.
  const size_t ask = static_cast<size_t>(capacity) > shape.native ? static_cast<size_t>(capacity) : AlignUp(shape.native, 4);
  auto* block = static_cast<unsigned char*>(arena_alloc(arena, ask));
  if (!block) return nullptr;
  auto* c = reinterpret_cast<EyeCascade*>(block);
  std::memset(c, 0, sizeof *c);
  c->stage_count = shape.stages;
  c->scale_count = n;
  c->width = ReadI32(model + 8);
  c->height = ReadI32(model + 12);
  size_t offset = AlignUp(sizeof(EyeCascade), kWide);
  c->areas = reinterpret_cast<int64_t*>(block + offset);
  offset += n * sizeof(int64_t);
  double x = 1.3225;
  for (int32_t k = 0; k < n; ++k) {
    // x grows while the index falls, to match the order in eye_cascade_set_images. A width and
    // height of 20 at 1.3225 give 18 * 1.3225 + 0.5, cut to 24, and an area of 576.
    // eye_cascade_set_scale rounds the same way, because this must be the area of the box that its
    // corners enclose.
    c->areas[n - 1 - k] = int64_t{static_cast<int32_t>(x * (c->width - 2) + 0.5)} *
                          static_cast<int32_t>(x * (c->height - 2) + 0.5);
    x *= 1.2;
  }
  c->stages = reinterpret_cast<EyeStage*>(block + offset);
  offset += shape.stages * sizeof(EyeStage);
  const unsigned char* p = model + 16;
  for (int32_t s = 0; s < shape.stages; ++s) {
    EyeStage& st = c->stages[s];
    st.count = ReadI32(p);
    for (int k = 0; k < EYE_KIND_COUNT; ++k) st.kind_counts[k] = ReadI32(p + 4 + 4 * k);
    // Lowered by 1 so that the runs, which ask for a difference of at least 1, accept a sum equal
    // to the model's threshold.
    st.threshold = ReadI32(p + 48) - 1;
    p += 52;
    offset = AlignUp(offset, kWide);
    st.votes = reinterpret_cast<int32_t*>(block + offset);
    offset += static_cast<size_t>(st.count) * 4 * EYE_BINS;
    st.pairs = reinterpret_cast<int32_t*>(block + offset);
    offset += static_cast<size_t>(st.count) * 8;
    st.scaled = reinterpret_cast<EyeScaled**>(block + offset);
    offset += n * sizeof(EyeScaled*);
    for (int32_t i = 0; i < n; ++i) {
      st.scaled[i] = reinterpret_cast<EyeScaled*>(block + offset);
      offset += static_cast<size_t>(st.count) * sizeof(EyeScaled);
    }
    st.slots = block + offset;
    offset += static_cast<size_t>(st.count) * 24;
    std::memset(st.slots, 0, static_cast<size_t>(st.count) * 24);
    for (int32_t f = 0; f < st.count; ++f) {
      const int32_t kind = KindOf(st.kind_counts, f);
      // The model packs its rectangles 4 bytes apart, the slots lie 8 apart. Bytes 4 to 7 of a
      // feature's first slot are thereby left for the step written below.
      for (int32_t k = 0; k < SlotCount(kind); ++k) std::memcpy(st.slots + 24 * f + 8 * k, p + 4 * k, 4);
      p += 4 * SlotCount(kind);
      for (int b = 0; b < EYE_BINS; ++b) st.votes[EYE_BINS * f + b] = ReadI32(p + 4 * b);
      p += 4 * EYE_BINS;
      // 8192 is half of 2^14: folded into the offset, it makes the later shift by 14 round to
      // nearest.
      st.pairs[2 * f] = 8192 - ReadI32(p);
      st.pairs[2 * f + 1] = ReadI32(p + 4);
      p += 8;
      const int32_t step = StepOf(st.votes + EYE_BINS * f, st.pairs[2 * f + 1]);
      std::memcpy(st.slots + 24 * f + 4, &step, 4);
    }
  }
  return c;
}

// Copies the two headers but goes on pointing at their data, so both images must stay in place
// while the cascade runs. A new pair needs a new call, because the scaled records hold addresses
// inside the sum image.
extern "C" void eye_cascade_set_images(EyeCascade* c, const void* sum, const void* squares) {
  CoreMat sum_header, sq_header;
  const CoreMat* s = core_get_matrix(sum, &sum_header, nullptr);
  const CoreMat* q = core_get_matrix(squares, &sq_header, nullptr);
  if (!c || !s || !q) return;
  c->sum = *s;
  c->sqsum = *q;
  const int32_t r = (c->sum.step ? c->sum.step : c->sum.cols * 4) / 4;
  double f = LargestFactor(c->scale_count);
  // The factors run downwards: for three scales 1.9044, 1.587 and 1.3225, with S at 1950, 1625 and
  // 1354. The bound 1.3224 lies slightly under the smallest factor to leave room for rounding in
  // the repeated products.
  for (int32_t i = 0; i < c->scale_count && f > 1.3224; ++i, f *= 0.8333333333333334) {
    const int32_t S = static_cast<int32_t>(f * 1024);
    for (int32_t st = 0; st < c->stage_count; ++st) {
      const EyeStage& stage = c->stages[st];
      for (int32_t k = 0; k < stage.count; ++k)
        ScaleFeature(c, KindOf(stage.kind_counts, k), stage.slots + 24 * k, S, r, &stage.scaled[i][k]);
    }
  }
}

// Sets the corners over which WindowNorm measures a window, about one unscaled unit in from its
// edges. They are state shared by the runs that follow: f must be the factor of the scale index
// passed to those runs, and the images must have been set first, since the corners point into
// them.
extern "C" void eye_cascade_set_scale(EyeCascade* c, double f) {
  if (!c || f <= 0) return;
  const int32_t inset = static_cast<int32_t>(f + 0.5);
  const int32_t w = static_cast<int32_t>(f * (c->width - 2) + 0.5);
  const int32_t h = static_cast<int32_t>(f * (c->height - 2) + 0.5);
  c->sq_tl = At(c->sqsum, inset, inset);
  c->sq_tr = At(c->sqsum, inset + w, inset);
  c->sq_bl = At(c->sqsum, inset, inset + h);
  c->sq_br = At(c->sqsum, inset + w, inset + h);
  c->tl = At(c->sum, inset, inset);
  c->tr = At(c->sum, inset + w, inset);
  c->bl = At(c->sum, inset, inset + h);
  c->br = At(c->sum, inset + w, inset + h);
}

// Table lookup by the leading bits of v. From one range to the next, four times as large, the
// index drops two more bits and the shift moves by one, as sqrt(4v) = 2 sqrt(v): v = 5000 reads
// entry 5000 >> 6 = 78 and shifts it right by 1. The index stays below 256; a negative v answers
// -1.
extern "C" int32_t eye_isqrt32(int32_t v) {
  const auto* table = reinterpret_cast<const unsigned char*>(fcx_model_block) + FCX_MODEL_ISQRT_TABLE;
  auto tq = [&](int32_t i) {
    int32_t t;
    std::memcpy(&t, table + 4 * i, 4);
    return t;
  };
  if (v < 0) return -1;
  if (v < (1 << 8)) return tq(v) >> 4;
  if (v < (1 << 10)) return tq(v >> 2) >> 3;
  if (v < (1 << 12)) return tq(v >> 4) >> 2;
  if (v < (1 << 14)) return tq(v >> 6) >> 1;
  if (v < (1 << 16)) return tq(v >> 8);
  if (v < (1 << 18)) return tq(v >> 10) << 1;
  if (v < (1 << 20)) return tq(v >> 12) << 2;
  if (v < (1 << 22)) return tq(v >> 14) << 3;
  if (v < (1 << 24)) return tq(v >> 16) << 4;
  if (v < (1 << 26)) return tq(v >> 18) << 5;
  if (v < (1 << 28)) return tq(v >> 20) << 6;
  if (v < (1 << 30)) return tq(v >> 22) << 7;
  return tq(v >> 24) << 8;
}

namespace {

// The votes of the features f .. f + count - 1, all of one kind: the kind
// is fixed per call, so the loop carries no dispatch.
template <int32_t kKind>
int32_t KindSum(const EyeStage* stage, const EyeScaled* records, int32_t norm, int32_t offset, int32_t f,
                int32_t count) {
  int32_t sum = 0;
  for (const int32_t end = f + count; f < end; ++f) {
    const EyeScaled& r = records[f];
    const int32_t* p = r.first + offset;
    const int32_t* q = kKind >= 5 ? r.second + offset : nullptr;
    const int32_t a = r.a, b = r.b;
    uint32_t v = 0;
    if constexpr (kKind == 0) {
      v = static_cast<uint32_t>(Box(p, a, b)) - static_cast<uint32_t>(Box(p + a, a, b));
    } else if constexpr (kKind == 1) {
      v = static_cast<uint32_t>(Box(p, a, b)) - static_cast<uint32_t>(Box(p + b, a, b));
    } else if constexpr (kKind == 2) {
      // Three times the middle less the whole equals twice the middle less both sides: a middle of
      // 10 between 4 and 5 gives 30 - 19 = 11.
      v = 3u * static_cast<uint32_t>(Box(p + a, a, b)) - static_cast<uint32_t>(Box(p, 3 * a, b));
    } else if constexpr (kKind == 3) {
      v = 3u * static_cast<uint32_t>(Box(p + b, a, b)) - static_cast<uint32_t>(Box(p, a, 3 * b));
    } else if constexpr (kKind == 4) {
      v = static_cast<uint32_t>(Box(p, a, b)) + static_cast<uint32_t>(Box(p + a + b, a, b)) -
          static_cast<uint32_t>(Box(p + a, a, b)) - static_cast<uint32_t>(Box(p + b, a, b));
    } else if constexpr (kKind == 5) {
      v = static_cast<uint32_t>(Box(q, a, b)) - static_cast<uint32_t>(Box(p, a, b));
    } else if constexpr (kKind == 6) {
      v = static_cast<uint32_t>(Box(q, r.a2, r.b2)) - static_cast<uint32_t>(Box(p, a, b));
    } else if constexpr (kKind == 7) {
      v = 3u * static_cast<uint32_t>(Box(q, a, b)) - static_cast<uint32_t>(Box(p, 3 * a, b));
    } else if constexpr (kKind == 8) {
      v = 3u * static_cast<uint32_t>(Box(q, a, b)) - static_cast<uint32_t>(Box(p, a, 3 * b));
    } else if constexpr (kKind == 9) {
      v = 4u * static_cast<uint32_t>(Box(q, a, b)) - static_cast<uint32_t>(Box(p, 4 * a, b));
    } else {
      v = 4u * static_cast<uint32_t>(Box(q, a, b)) - static_cast<uint32_t>(Box(p, a, 4 * b));
    }
    const int32_t q0 = stage->pairs[2 * f];
    const int32_t q1 = stage->pairs[2 * f + 1];
    // norm evens out the window's contrast, then q0 shifts the value and the shift by 14 rounds
    // it. With q1 = 1024 and u = 5000 the bin is (5120000 + 1048576) >> 21 = 2. The products are
    // unsigned so that they may wrap, and the clamp sends values past either end to the outer
    // bins.
    const int32_t u = static_cast<int32_t>(static_cast<uint32_t>(norm) * v + static_cast<uint32_t>(q0)) >> 14;
    int32_t bin = static_cast<int32_t>(static_cast<uint32_t>(u) * static_cast<uint32_t>(q1) + 0x100000u) >> 21;
    bin = bin < 0 ? 0 : bin > EYE_BINS - 1 ? EYE_BINS - 1 : bin;
    sum += stage->votes[EYE_BINS * f + bin];
  }
  return sum;
}

}  // namespace

// Adds the votes kind by kind. f carries on from one kind to the next, so the kinds must be
// visited in the grouped order that KindOf relies on. records must be the scaled records of this
// same stage.
extern "C" int32_t eye_stage_sum(const EyeStage* stage, const EyeScaled* records, int32_t norm, int32_t offset) {
  int32_t sum = 0;
  int32_t f = 0;
  for (int32_t kind = 0; kind < EYE_KIND_COUNT; ++kind) {
    const int32_t count = stage->kind_counts[kind];
    if (count <= 0) continue;
    switch (kind) {
      case 0: sum += KindSum<0>(stage, records, norm, offset, f, count); break;
      case 1: sum += KindSum<1>(stage, records, norm, offset, f, count); break;
      case 2: sum += KindSum<2>(stage, records, norm, offset, f, count); break;
      case 3: sum += KindSum<3>(stage, records, norm, offset, f, count); break;
      case 4: sum += KindSum<4>(stage, records, norm, offset, f, count); break;
      case 5: sum += KindSum<5>(stage, records, norm, offset, f, count); break;
      case 6: sum += KindSum<6>(stage, records, norm, offset, f, count); break;
      case 7: sum += KindSum<7>(stage, records, norm, offset, f, count); break;
      case 8: sum += KindSum<8>(stage, records, norm, offset, f, count); break;
      case 9: sum += KindSum<9>(stage, records, norm, offset, f, count); break;
      default: sum += KindSum<10>(stage, records, norm, offset, f, count); break;
    }
    f += count;
  }
  return sum;
}

namespace {

// The window's normalising factor from its deviation; false for a flat
// window (eye_cascade_run's 0).
bool WindowNorm(const EyeCascade* c, int32_t offset, int32_t i, int32_t* norm) {
  const int32_t s = Box(c->tl + offset, static_cast<int32_t>(c->tr - c->tl), static_cast<int32_t>(c->bl - c->tl));
  const int32_t q =
      Box(c->sq_tl + offset, static_cast<int32_t>(c->sq_tr - c->sq_tl), static_cast<int32_t>(c->sq_bl - c->sq_tl));
  // The area times the sum of squares less the square of the sum, which is the variance times the
  // area squared. Pixels 1, 1, 3, 3 give 4 * 20 - 8 * 8 = 16, a root of 4 and a norm of 2^28 / 4 =
  // 2^26.
  const int64_t v = c->areas[i] * q - int64_t{s} * s;
  if (v == 0) return false;
  int32_t d;
  // eye_isqrt32 takes the positive values below 2^31; the rest, a negative v included, go to the
  // 64-bit root as unsigned bits.
  if (v > 0 && v < (int64_t{1} << 31)) {
    d = eye_isqrt32(static_cast<int32_t>(v));
  } else {
    const uint64_t u = static_cast<uint64_t>(v);
    d = static_cast<int32_t>(core_isqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)));
  }
  if (d < 1) d = 1;
  *norm = (1 << 28) / d;
  return true;
}

int32_t Columns(const EyeCascade* c) { return (c->sum.step ? c->sum.step : c->sum.cols * 4) / 4; }

}  // namespace

// Answers 1 for a window that passes all stages, 0 for a flat one and -st for one turned away at
// stage st, so a failure at stage 0 also reads as 0. score_out is left untouched when a stage
// turns the window away. i must be the scale whose factor was last given to eye_cascade_set_scale.
extern "C" int32_t eye_cascade_run(const EyeCascade* c, int32_t x, int32_t y, int32_t i, int32_t* score_out) {
  const int32_t offset = x + y * Columns(c);
  int32_t norm = 0;
  if (!WindowNorm(c, offset, i, &norm)) {
    if (score_out) *score_out = 0;
    return 0;
  }
  int32_t score = 0;
  for (int32_t st = 0; st < c->stage_count; ++st) {
    const EyeStage& stage = c->stages[st];
    const int32_t sum = eye_stage_sum(&stage, stage.scaled[i], norm, offset);
    if (sum - stage.threshold < 1) return -st;
    score += (sum - stage.threshold) >> 10;
  }
  if (score_out) *score_out = score;
  return 1;
}

namespace {

#if defined(FCX_EYE_LANES)
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// A rectangle's sums in the lanes of windows o .. o + 15, or o .. o + 7
// (p at o).
template <typename Mask>
FCX_AVX512 inline auto BoxAt(const int32_t* p, int32_t a, int32_t b, Mask span) {
  using namespace eye_lanes;
  return Add(Sub(Sub(Load(span, p + b + a), Load(span, p + b)), Load(span, p + a)), Load(span, p));
}

// Per lane `high` where w reaches `step`, else `low`.
FCX_AVX512 inline __m512i Either(__m512i w, int32_t step, int32_t low, int32_t high) {
  return _mm512_mask_blend_epi32(_mm512_cmpge_epi32_mask(w, _mm512_set1_epi32(step)), _mm512_set1_epi32(low),
                                 _mm512_set1_epi32(high));
}
FCX_AVX512 inline __m256i Either(__m256i w, int32_t step, int32_t low, int32_t high) {
  return _mm256_mask_blend_epi32(_mm256_cmpge_epi32_mask(w, _mm256_set1_epi32(step)), _mm256_set1_epi32(low),
                                 _mm256_set1_epi32(high));
}

// No copy of the plane modulo 2^16 at hand.
struct NoShort {};

// Whether a feature's value, its boxes' sums of 8-bit pixels weighted as
// its kind weights them, fits 16 signed bits: at most 32640 / 255 = 128
// pixels over the kind's largest weight (2 for a middle less its sides or
// a 2 x 2 grid, 3 and 4 for a box in one three or four times its size) in
// each box; row is the plane's row length, in which b counts.
template <int32_t kKind>
inline bool FitsShort(const EyeScaled& r, int32_t row) {
  // b already holds the row length, so a * b is compared with pixels times row. Kind 2 has weight
  // 2 and so 128 / 2 = 64 pixels: a cell of 8 x 8 passes, one of 9 x 8 does not. Partial sums may
  // wrap in 16 bits, as it is the final value that has to fit.
  constexpr int32_t kWeight[EYE_KIND_COUNT] = {1, 1, 2, 2, 2, 1, 1, 3, 3, 4, 4};
  const uint64_t limit = uint64_t{128 / kWeight[kKind]} * static_cast<uint32_t>(row);
  auto fits = [limit](int32_t a, int32_t b) {
    return uint64_t{static_cast<uint32_t>(a)} * static_cast<uint32_t>(b) <= limit;
  };
  return fits(r.a, r.b) && (kKind != 6 || fits(r.a2, r.b2));
}

// KindSum in the lanes: the same wrapping 32-bit arithmetic; a feature
// whose votes step picks its vote by comparing. With a short span (every
// second column) a feature whose value fits 16 bits reads the plane's
// 16-bit copy instead.
template <int32_t kKind, typename V, typename Mask, typename Short>
FCX_AVX512 V KindSumLanes(const EyeStage* stage, const EyeScaled* records, V norm, int32_t offset, Mask span,
                          Short short_span, int32_t f, int32_t count) {
  using namespace eye_lanes;
  V sum = Splat(norm, 0);
  for (const int32_t end = f + count; f < end; ++f) {
    const EyeScaled& r = records[f];
    const int32_t* p = r.first + offset;
    const int32_t* q = kKind >= 5 ? r.second + offset : nullptr;
    const int32_t a = r.a, b = r.b;
    // Sums and differences in the loads' form; the weights 3 and 4 as adds
    // (the same wrapping products).
    // Rectangles that share corners load them once: side by side six
    // corners, weighted 1 -2 1 / -1 2 -1; a 2 x 2 grid nine, weighted
    // 1 -2 1 / -2 4 -2 / 1 -2 1 (the same wrapping sums).
    auto value = [&](auto sp) FCX_AVX512 -> V {
      auto at = [&](const int32_t* corner) FCX_AVX512 { return Load(sp, corner); };
      if constexpr (kKind == 0) {
        return Even(Add(Sub(Add(at(p), at(p + 2 * a)), Add(at(p + b), at(p + 2 * a + b))),
                        TimesConst<2>(Sub(at(p + a + b), at(p + a)))));
      } else if constexpr (kKind == 1) {
        return Even(Add(Sub(Add(at(p), at(p + 2 * b)), Add(at(p + a), at(p + a + 2 * b))),
                        TimesConst<2>(Sub(at(p + a + b), at(p + b)))));
      } else if constexpr (kKind == 2) {
        return Even(Sub(TimesConst<3>(BoxAt(p + a, a, b, sp)), BoxAt(p, 3 * a, b, sp)));
      } else if constexpr (kKind == 3) {
        return Even(Sub(TimesConst<3>(BoxAt(p + b, a, b, sp)), BoxAt(p, a, 3 * b, sp)));
      } else if constexpr (kKind == 4) {
        const auto outer = Add(Add(at(p), at(p + 2 * a)), Add(at(p + 2 * b), at(p + 2 * a + 2 * b)));
        const auto edges = Add(Add(at(p + a), at(p + b)), Add(at(p + 2 * a + b), at(p + a + 2 * b)));
        return Even(Add(Sub(outer, TimesConst<2>(edges)), TimesConst<4>(at(p + a + b))));
      } else if constexpr (kKind == 5) {
        return Even(Sub(BoxAt(q, a, b, sp), BoxAt(p, a, b, sp)));
      } else if constexpr (kKind == 6) {
        return Even(Sub(BoxAt(q, r.a2, r.b2, sp), BoxAt(p, a, b, sp)));
      } else if constexpr (kKind == 7) {
        return Even(Sub(TimesConst<3>(BoxAt(q, a, b, sp)), BoxAt(p, 3 * a, b, sp)));
      } else if constexpr (kKind == 8) {
        return Even(Sub(TimesConst<3>(BoxAt(q, a, b, sp)), BoxAt(p, a, 3 * b, sp)));
      } else if constexpr (kKind == 9) {
        return Even(Sub(TimesConst<4>(BoxAt(q, a, b, sp)), BoxAt(p, 4 * a, b, sp)));
      } else {
        return Even(Sub(TimesConst<4>(BoxAt(q, a, b, sp)), BoxAt(p, a, 4 * b, sp)));
      }
    };
    V v;
    if constexpr (std::is_same_v<Short, Short16>)
      v = FitsShort<kKind>(r, short_span.row) ? value(short_span) : value(span);
    else
      v = value(span);
    const V w = Add(Mul(norm, v), Splat(v, stage->pairs[2 * f]));
    const int32_t* votes = stage->votes + EYE_BINS * f;
    int32_t step;
    std::memcpy(&step, stage->slots + 24 * f + 4, 4);
    // With a step, just the first and the last vote are in play, so comparing w with it replaces
    // the multiplication by q1, the shifts and the table lookup, and picks the vote that the bin
    // would have given.
    if (step) {
      sum = Add(sum, Either(w, step, votes[0], votes[EYE_BINS - 1]));
    } else {
      const V bin = Bin(ShiftDown<21>(Add(Times(stage->pairs[2 * f + 1], ShiftDown<14>(w)), Splat(v, 0x100000))));
      sum = Add(sum, Lookup48(votes, bin));
    }
  }
  return sum;
}

// area * q - s * s in 64 bits for eight lanes (area in 32 bits).
FCX_AVX512 inline __m512i Variance8(__m512i area, __m256i s, __m256i q) {
  const __m512i s64 = _mm512_cvtepi32_epi64(s);
  // _mm512_mul_epi32 multiplies the low signed 32 bits of each 64-bit lane, which is why the area
  // has to fit in 32 bits.
  return _mm512_sub_epi64(_mm512_mul_epi32(area, _mm512_cvtepi32_epi64(q)), _mm512_mul_epi32(s64, s64));
}

// WindowNorm for the windows of `real` among the sixteen kStride columns
// apart from offset: each lane's norm (0 for a flat window or one not in
// `real`); the lanes not flat. Deviations past eye_isqrt32's range take the
// scalar root.
template <int kStride>
FCX_AVX512 uint32_t WindowNorms16(const EyeCascade* c, int32_t offset, int32_t i, uint32_t real, int32_t* norms) {
  const int64_t area = c->areas[i];
  // An area past 32 bits cannot go through Variance8, so each wanted window takes the scalar way.
  // WindowNorm does not write the norm of a flat window, so the caller must pass norms already
  // zeroed, as Run16 does.
  if (area != static_cast<int32_t>(area)) {
    uint32_t active = 0;
    for (int32_t lane = 0; lane < 16; ++lane)
      if (real >> lane & 1 && WindowNorm(c, offset + kStride * lane, i, &norms[lane])) active |= 1u << lane;
    return active;
  }
  const auto span = eye_lanes::Cover16<kStride>(real);
  using eye_lanes::Even;
  const __m512i s =
      Even(BoxAt(c->tl + offset, static_cast<int32_t>(c->tr - c->tl), static_cast<int32_t>(c->bl - c->tl), span));
  const __m512i q = Even(
      BoxAt(c->sq_tl + offset, static_cast<int32_t>(c->sq_tr - c->sq_tl), static_cast<int32_t>(c->sq_bl - c->sq_tl), span));
  const __m512i area8 = _mm512_set1_epi64(area);
  alignas(64) int64_t v64[16];
  const __m512i low = Variance8(area8, _mm512_castsi512_si256(s), _mm512_castsi512_si256(q));
  const __m512i high = Variance8(area8, _mm512_extracti64x4_epi64(s, 1), _mm512_extracti64x4_epi64(q, 1));
  _mm512_store_si512(v64, low);
  _mm512_store_si512(v64 + 8, high);
  const __m512i zero = _mm512_setzero_si512(), limit = _mm512_set1_epi64(int64_t{1} << 31);
  const uint32_t flat = _mm512_cmpeq_epi64_mask(low, zero) | static_cast<uint32_t>(_mm512_cmpeq_epi64_mask(high, zero)) << 8;
  const uint32_t small =
      (_mm512_cmpgt_epi64_mask(low, zero) & _mm512_cmplt_epi64_mask(low, limit)) |
      static_cast<uint32_t>(_mm512_cmpgt_epi64_mask(high, zero) & _mm512_cmplt_epi64_mask(high, limit)) << 8;
  const uint32_t active = real & ~flat;
  if (!active) return 0;
  // eye_isqrt32: from the range [2^(6 + 2j), 2^(8 + 2j)) of v (j = 0 below
  // 2^8) the table's entry at v >> 2j, shifted by j - 4.
  const __m512i v = _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(low)), _mm512_cvtepi64_epi32(high), 1);
  const __m512i one = _mm512_set1_epi32(1);
  // j counts how many of the bounds 2^8, 2^10 and so on up to 2^30 v has reached. v = 5000 reaches
  // 256, 1024 and 4096, so j = 3: the entry is 5000 >> 6 = 78 and the shift is one to the right,
  // as in eye_isqrt32.
  __m512i j = zero;
  for (int32_t k = 0; k < 12; ++k)
    j = _mm512_mask_add_epi32(j, _mm512_cmpge_epi32_mask(v, _mm512_set1_epi32(1 << (8 + 2 * k))), j, one);
  const auto* table = reinterpret_cast<const unsigned char*>(fcx_model_block) + FCX_MODEL_ISQRT_TABLE;
  // Reads the table for active lanes in small alone: v was cut to 32 bits and gives no usable
  // index for the larger ones, which stay 0 until the loop below fills them in.
  const __m512i entry =
      _mm512_mask_i32gather_epi32(zero, static_cast<__mmask16>(active & small), _mm512_srlv_epi32(v, _mm512_add_epi32(j, j)), table, 4);
  const __m512i four = _mm512_set1_epi32(4);
  // The shift by j - 4 can go either way, so a right and a left shift are both made, with the one
  // that does not apply held at 0.
  __m512i d = _mm512_sllv_epi32(_mm512_srav_epi32(entry, _mm512_max_epi32(_mm512_sub_epi32(four, j), zero)),
                                _mm512_max_epi32(_mm512_sub_epi32(j, four), zero));
  if (const uint32_t wide = active & ~small) {
    alignas(64) int32_t roots[16];
    _mm512_store_si512(roots, d);
    for (uint32_t in = wide; in; in &= in - 1) {
      const uint64_t u = static_cast<uint64_t>(v64[__builtin_ctz(in)]);
      roots[__builtin_ctz(in)] = static_cast<int32_t>(core_isqrt64(static_cast<uint32_t>(u), static_cast<uint32_t>(u >> 32)));
    }
    d = _mm512_load_si512(roots);
  }
  d = _mm512_max_epi32(d, one);
  // (1 << 28) / d: the double quotient's error stays below the 1 / d that
  // parts a quotient from the next whole number, so truncating it is exact.
  const __m512d top = _mm512_set1_pd(1 << 28);
  const __m256i n_low = _mm512_cvttpd_epi32(_mm512_div_pd(top, _mm512_cvtepi32_pd(_mm512_castsi512_si256(d))));
  const __m256i n_high = _mm512_cvttpd_epi32(_mm512_div_pd(top, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(d, 1))));
  _mm512_storeu_si512(norms, _mm512_maskz_mov_epi32(static_cast<__mmask16>(active),
                                                    _mm512_inserti64x4(_mm512_castsi256_si512(n_low), n_high, 1)));
  return active;
}

// The lane form of eye_stage_sum, with the same walk through the kinds; the two must stay alike
// for both paths to give the same answers. V decides between sixteen and eight windows at a time.
template <typename V, typename Mask, typename Short = NoShort>
FCX_AVX512 V StageSumLanes(const EyeStage* stage, const EyeScaled* records, V norm, int32_t offset, Mask span,
                           Short short_span = {}) {
  V sum = eye_lanes::Splat(norm, 0);
  int32_t f = 0;
  for (int32_t kind = 0; kind < EYE_KIND_COUNT; ++kind) {
    const int32_t count = stage->kind_counts[kind];
    if (count <= 0) continue;
    V part;
    switch (kind) {
      case 0: part = KindSumLanes<0>(stage, records, norm, offset, span, short_span, f, count); break;
      case 1: part = KindSumLanes<1>(stage, records, norm, offset, span, short_span, f, count); break;
      case 2: part = KindSumLanes<2>(stage, records, norm, offset, span, short_span, f, count); break;
      case 3: part = KindSumLanes<3>(stage, records, norm, offset, span, short_span, f, count); break;
      case 4: part = KindSumLanes<4>(stage, records, norm, offset, span, short_span, f, count); break;
      case 5: part = KindSumLanes<5>(stage, records, norm, offset, span, short_span, f, count); break;
      case 6: part = KindSumLanes<6>(stage, records, norm, offset, span, short_span, f, count); break;
      case 7: part = KindSumLanes<7>(stage, records, norm, offset, span, short_span, f, count); break;
      case 8: part = KindSumLanes<8>(stage, records, norm, offset, span, short_span, f, count); break;
      case 9: part = KindSumLanes<9>(stage, records, norm, offset, span, short_span, f, count); break;
      default: part = KindSumLanes<10>(stage, records, norm, offset, span, short_span, f, count); break;
    }
    sum = eye_lanes::Add(sum, part);
    f += count;
  }
  return sum;
}

struct LaneResult {
  int32_t result, score;
};

// Stages st on in eight lanes for the lanes of `active`, all within eight
// lanes of the first; norms, scores and results by lane, eight entries past
// the sixteen lanes. The lanes still accepted.
template <int kStride>
FCX_AVX512 uint32_t Narrow8(const EyeCascade* c, int32_t offset, int32_t i, int32_t st, uint32_t active,
                            const int32_t* norms, int32_t* scores, int32_t* results) {
  // The lowest active lane becomes lane 0: with lanes 5 and 11 left, lo is 5 and on has bits 0 and
  // 6. active must not be 0, for which __builtin_ctz is undefined. The loads from lo can reach
  // entry 22, hence the callers' arrays of 24.
  const int32_t lo = __builtin_ctz(active);
  uint32_t on = active >> lo;
  const auto span = eye_lanes::Cover8<kStride>(on);
  const __m256i norm = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(norms + lo));
  __m256i score = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(scores + lo));
  __m256i result = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(results + lo));
  for (; st < c->stage_count && on; ++st) {
    const EyeStage& stage = c->stages[st];
    const __m256i margin = _mm256_sub_epi32(StageSumLanes(&stage, stage.scaled[i], norm, offset + kStride * lo, span),
                                            _mm256_set1_epi32(stage.threshold));
    // The scalar run's test turned round: it rejects a margin below 1, this accepts one above 0.
    const uint32_t pass = _mm256_cmpgt_epi32_mask(margin, _mm256_setzero_si256());
    // The lanes it turns away end at this stage: no branch a lane.
    result = _mm256_mask_mov_epi32(result, static_cast<__mmask8>(on & ~pass), _mm256_set1_epi32(-st));
    on &= pass;
    score = _mm256_mask_add_epi32(score, static_cast<__mmask8>(on), score, _mm256_srai_epi32(margin, 10));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(scores + lo), score);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(results + lo), result);
  return on << lo;
}

// The windows of `real` among the sixteen kStride columns apart from offset;
// sum16 the sum image modulo 2^16, or null.
template <int kStride>
FCX_AVX512 void Run16(const EyeCascade* c, const uint16_t* sum16, int32_t offset, int32_t i, uint32_t real,
                      LaneResult* out) {
  alignas(64) int32_t norms[24] = {};
  alignas(64) int32_t scores[24] = {};
  for (int32_t lane = 0; lane < 16; ++lane) out[lane] = {0, 0};
  uint32_t active = WindowNorms16<kStride>(c, offset, i, real, norms);
  if (!active) return;
  const auto span = eye_lanes::Cover16<kStride>(real);
  // The 16-bit lanes' columns: every one up to the last wanted window's.
  const eye_lanes::Short16 short_span{static_cast<__mmask32>((2u << 2 * (31 - __builtin_clz(real))) - 1),
                                      reinterpret_cast<const int32_t*>(c->sum.data), sum16, Columns(c)};
  const __m512i norm = _mm512_load_si512(norms);
  __m512i score = _mm512_setzero_si512(), result = _mm512_setzero_si512();
  int32_t st = 0;
  // Sixteen lanes are kept while the first and last active ones lie 8 or more apart. Once they fit
  // into eight, Narrow8 goes on from the same stage at half the width.
  for (; st < c->stage_count && active && 31 - __builtin_clz(active) - __builtin_ctz(active) >= 8; ++st) {
    const EyeStage& stage = c->stages[st];
    __m512i sum;
    if constexpr (kStride == 2)
      sum = sum16 ? StageSumLanes(&stage, stage.scaled[i], norm, offset, span, short_span)
                  : StageSumLanes(&stage, stage.scaled[i], norm, offset, span);
    else
      sum = StageSumLanes(&stage, stage.scaled[i], norm, offset, span);
    const __m512i margin = _mm512_sub_epi32(sum, _mm512_set1_epi32(stage.threshold));
    const uint32_t pass = _mm512_cmpgt_epi32_mask(margin, _mm512_setzero_si512());
    // The lanes it turns away end at this stage: no branch a lane.
    result = _mm512_mask_mov_epi32(result, static_cast<__mmask16>(active & ~pass), _mm512_set1_epi32(-st));
    active &= pass;
    score = _mm512_mask_add_epi32(score, static_cast<__mmask16>(active), score, _mm512_srai_epi32(margin, 10));
  }
  alignas(64) int32_t results[24] = {};
  _mm512_store_si512(scores, score);
  _mm512_store_si512(results, result);
  if (active && st < c->stage_count) active = Narrow8<kStride>(c, offset, i, st, active, norms, scores, results);
  // The accepted lanes: 1 and their scores; the others their stage, and 0.
  const __mmask16 accepted = static_cast<__mmask16>(active);
  // Brings the lanes to the answers of the scalar run: 1 and a score for accepted windows, 0 or
  // -st with a score of 0 for the others.
  _mm512_store_si512(results, _mm512_mask_mov_epi32(_mm512_load_si512(results), accepted, _mm512_set1_epi32(1)));
  _mm512_store_si512(scores, _mm512_maskz_mov_epi32(accepted, _mm512_load_si512(scores)));
  for (int32_t lane = 0; lane < 16; ++lane) out[lane] = {results[lane], scores[lane]};
}

bool g_eye_vectors = eye_lanes::Available();
#pragma GCC diagnostic pop
#else
bool g_eye_vectors = false;
#endif

}  // namespace

// Global switch between the lanes and the scalar loop: 0 turns the lanes off, a positive value
// turns them on where they are available, and a negative one just asks. Returns the state then in
// force, which is 0 in a build without the lanes.
extern "C" int eye_row_vectors(int wanted) {
#if defined(FCX_EYE_LANES)
  if (wanted >= 0) g_eye_vectors = wanted && eye_lanes::Available();
#endif
  return g_eye_vectors ? 1 : 0;
}

extern "C" void eye_cascade_run_row(const EyeCascade* c, int32_t y, int32_t i, const int32_t* xs, int32_t count,
                                    int32_t* results, int32_t* scores) {
  eye_cascade_run_row16(c, nullptr, y, i, xs, count, results, scores);
}

// Runs one scale over windows in row y and writes results[j] and scores[j] for xs[j], so both
// arrays need count entries. sum16 may be null; otherwise it must match the sum image now set,
// modulo 2^16. It is used just by the lanes, for windows two columns apart.
extern "C" void eye_cascade_run_row16(const EyeCascade* c, const uint16_t* sum16, int32_t y, int32_t i,
                                      const int32_t* xs, int32_t count, int32_t* results, int32_t* scores) {
#if defined(FCX_EYE_LANES)
  if (g_eye_vectors) {
    auto store = [&](int32_t j, const LaneResult& r) {
      results[j] = r.result;
      scores[j] = r.score;
    };
    // The scan's smaller windows lie every second column: a register then
    // takes sixteen of them from 32 columns, not eight.
    int32_t apart = 1;
    while (apart < count && xs[apart] - xs[apart - 1] == 2) ++apart;
    // xs of 4, 6, 8 brings apart to 3, the count, and selects the two-column form; 4, 6, 7 stops
    // at 2 and does not. A single window takes the one-column form.
    if (count > 1 && apart == count) {
      eye_lanes::ByGroups<LaneResult, 2>(
          xs, count, [&](int32_t x0, uint32_t lanes, LaneResult* out) { Run16<2>(c, sum16, x0 + y * Columns(c), i, lanes, out); },
          store);
    } else {
      eye_lanes::ByGroups<LaneResult>(
          xs, count, [&](int32_t x0, uint32_t lanes, LaneResult* out) { Run16<1>(c, nullptr, x0 + y * Columns(c), i, lanes, out); },
          store);
    }
    return;
  }
#endif
  static_cast<void>(sum16);  // the lanes' alone
  for (int32_t j = 0; j < count; ++j) {
    // Preset, because eye_cascade_run leaves the score alone for a window that a stage turns away.
    scores[j] = 0;
    results[j] = eye_cascade_run(c, xs[j], y, i, &scores[j]);
  }
}
