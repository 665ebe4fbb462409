// The detection scan of a cascade over a grey image: scales, a quick pass on
// the first two stages, a second pass on the rest, then grouping.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "facefeatures/Cascade.h"
#include "imagecore/CascadeScan.h"

namespace {

// Scans a grey image with a cascade at a series of window scales and returns the grouped hits.
// cascade_detect builds the integral images, then at each scale marks the grid cells that survive
// the quick tests and runs the later stages on the marked cells. CascadeScaleWalk picks the next
// scale, and starts over once in modes 0 and 1 if nothing was hit. Hits of all scales share one
// sequence, which cascade_group_hits turns into the result. In modes 1 and 2 ScoreMaps keeps the
// lowest stage result of each position for use when no window passes. The scan changes the
// cascade's stage_count while it runs, so one cascade cannot serve two scans at once.
constexpr int32_t kHitHeader = 56;

// Rounds to the nearest whole number for values from zero up: 36.4 gives 36 and 36.5 gives 37. The
// cast cuts toward zero, so negative values would round differently.
int32_t Round(double v) { return static_cast<int32_t>(v + 0.5); }

// Visits the elements in order with their index. The visitor gets a pointer into the sequence
// itself, not a copy.
template <typename F>
void ForEach(const CoreSeq* seq, F&& visit) {
  CoreSeqReader reader;
  core_seq_start_read(seq, &reader);
  for (int32_t i = 0; i < seq->total; ++i) {
    // The block check stands before the visit, so the reader is not asked for another block after
    // the last element.
    if (reader.ptr >= reader.block_max) core_seq_reader_next_block(&reader);
    visit(i, reinterpret_cast<CascadeHit*>(reader.ptr));
    reader.ptr += seq->elem_size;
  }
}

// step counts bytes, so the offset is applied to the byte pointer before the cast. The product is
// widened first, which keeps y * step out of 32-bit overflow.
int32_t* Row(const CoreImage* image, int32_t y) {
  return reinterpret_cast<int32_t*>(image->data + static_cast<ptrdiff_t>(y) * image->step);
}

// Sum of the 8-bit source over [x0, x1) x [y0, y1) from its integral image.
int32_t BoxSum(const CoreImage* sum, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The corner values may have wrapped past 32 bits on a large image. Unsigned differences cancel
  // the wrap, so the result is right as long as the sum of the box itself fits an int32.
  return static_cast<int32_t>(static_cast<uint32_t>(Row(sum, y1)[x1]) - static_cast<uint32_t>(Row(sum, y1)[x0]) -
                              static_cast<uint32_t>(Row(sum, y0)[x1]) + static_cast<uint32_t>(Row(sum, y0)[x0]));
}

// The dark-band map of mode 0 (rows of 6, columns of 4 pixels) and its integral.
void PruneMap(const CoreImage* sum, CoreImage* prune, CorePool* pool, int32_t cx, int32_t cy) {
  const int32_t w = sum->width - 1;
  const int32_t h = sum->height - 1;
  CoreImage* map = core_image_create(prune->width - 1, prune->height - 1, CORE_IMAGE_8U, 1, pool);
  if (!map) return;
  // The loop below writes just the cells with a dark band, so the others must already be zero.
  std::memset(map->data, 0, static_cast<size_t>(map->step) * map->height);
  // d and g are box centres. The bounds keep the box of 12 rows by 8 columns inside the source;
  // the first centre, d = 6, fills map row 0.
  for (int32_t d = cy; d < h + 1 - 7; d += cy) {
    for (int32_t g = cx; g < w + 1 - 5; g += cx) {
      const int32_t whole = BoxSum(sum, g - 4, d - 6, g + 4, d + 6);
      const int32_t band = BoxSum(sum, g - 4, d - 2, g + 4, d + 2);
      // The band is 4 of the 12 rows, so a flat area gives zero. l is 64 times the difference
      // between the average outside the band and inside it: with 100 outside and 80 inside, 8960 -
      // 3 * 2560 = 1280, and 1280 >> 6 stores 20.
      const int32_t l = whole - 3 * band;
      const int32_t row = (d - 6) / 6;
      const int32_t col = (g - 4) / 4;
      if (l > 0 && row < map->height && col < map->width)
        map->data[static_cast<ptrdiff_t>(row) * map->step + col] = static_cast<unsigned char>(l >= 16384 ? 255 : l >> 6);
    }
  }
  core_integral(map, prune, nullptr);
}

// Compares the dark-band total over the middle of the window with the image's mean brightness. For
// e = 40 at x = y = 0 the box covers map columns 1 to 5 and rows 0 to 3, 20 cells. A mean of 100
// makes t = 20, and sums from 3 to 239 pass.
bool PruneTest(const Cascade* cascade, const CoreImage* prune, int32_t x, int32_t y, int32_t mean) {
  const int32_t e = cascade->scaled_height;
  const int32_t left = (x + 3 * e / 20 - 2) >> 2;
  const int32_t right = (x + 7 * e / 10 - 2) >> 2;
  const int32_t top = (3 * e / 20 + y - 3) / 6;
  const int32_t bottom = (7 * e / 10 + y - 3) / 6;
  // BoxSum reads row bottom and column right themselves, so both must lie inside the integral map.
  // A window that fails here is rejected, not passed on.
  if (left < 0 || top < 0 || right >= prune->width || bottom >= prune->height || right < left || bottom < top)
    return false;
  const int32_t sum = BoxSum(prune, left, top, right, bottom);
  const int32_t t = (bottom - top) * (right - left) * mean / 100;
  // Both bounds are strict, so a mean of 0 makes t zero and no window passes.
  return (t >> 3) < sum && sum < 12 * t;
}

struct ShapeSamples {
  int32_t a[4], b[3];
};

// Computes the offsets once for a scale. For e = 40 the columns are 6, 15, 23, 32 and the rows 6,
// 16, 26.
ShapeSamples ShapeOffsets(const Cascade* cascade) {
  const int32_t e = cascade->scaled_height;
  ShapeSamples s;
  s.a[0] = 3 * e / 20;
  s.a[1] = 15 * e / 40;
  s.a[2] = 23 * e / 40;
  // Built from the first three offsets so that both side columns have the same width even after
  // the divisions have cut fractions.
  s.a[3] = s.a[2] + s.a[1] - s.a[0];
  s.b[0] = 3 * e / 20;
  s.b[1] = 8 * e / 20;
  s.b[2] = 2 * s.b[1] - s.b[0];
  return s;
}

// Compares the six cells of a grid of two rows and three columns, using twelve reads of the
// integral image. A sample outside the image rejects the window.
bool ShapeTest(const CoreImage* sum, const ShapeSamples& s, int32_t x, int32_t y) {
  int32_t v[3][4];
  for (int m = 0; m < 3; ++m) {
    const int32_t yy = y + s.b[m];
    if (yy >= sum->height) return false;
    for (int k = 0; k < 4; ++k) {
      const int32_t xx = x + s.a[k];
      if (xx >= sum->width) return false;
      v[m][k] = Row(sum, yy)[xx];
    }
  }
  auto cell = [&](int m, int k) {
    return static_cast<int32_t>(static_cast<uint32_t>(v[m + 1][k + 1]) - static_cast<uint32_t>(v[m + 1][k]) -
                                static_cast<uint32_t>(v[m][k + 1]) + static_cast<uint32_t>(v[m][k]));
  };
  const int32_t top = cell(0, 0) + cell(0, 2);
  const int32_t bottom = cell(1, 0) + cell(1, 2);
  const int32_t middle = cell(0, 1) + cell(1, 1);
  const int32_t whole = top + bottom + middle;
  // Passes when the upper side cells are darker than the lower ones and the sides together hold
  // less than 9/4 of the middle. For e = 40 the sides are 18 columns wide against 8, also 9/4, so
  // the second test asks for a middle brighter on average than the sides.
  return top - bottom < 0 && 4 * (whole - middle) < 9 * middle;
}

// Per-pixel record of the lowest stage result and the window size that gave it. The pointers stay
// null in modes that keep no map, and Update then does nothing.
struct ScoreMaps {
  int32_t* score = nullptr;  // w x h
  int32_t* size = nullptr;   // 2 x w x h
  int32_t width = 0;
  void Update(int32_t x, int32_t y, int32_t r, const Cascade* cascade) {
    // A window too flat to judge reached no stage: it must not become the
    // fallback's best window (a cascade that rejects everything would
    // otherwise "find" every uniform patch).
    if (!score || (r == -1 && cascade_window_flat(cascade, x, y))) return;
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * width + x;
    // The maps start at zero, so just negative results are recorded. The strict comparison lets
    // the scale scanned first keep the position on a tie.
    if (r < score[at]) {
      score[at] = r;
      size[2 * at] = cascade->scaled_width;
      size[2 * at + 1] = cascade->scaled_height;
    }
  }
};

}  // namespace

// Mode 0 starts near the largest scale and walks down; the other modes start at 1.5 or 1.0 and
// walk up. With factor 1.2 and ratio 3, e goes 2, 2.4, 2.88, 3.456, which gives 3 steps and a
// start of 2.88.
CascadeScaleWalk::CascadeScaleWalk(int32_t mode_in, double factor_in, double ratio_in)
    : mode(mode_in), factor(factor_in), ratio(ratio_in), scale(1.0), steps(0) {
  if (mode == 0) {
    double e = 2.0;
    // A factor of 1 or less would keep this loop running whenever ratio is above 2; cascade_detect
    // turns such factors away before it builds the walk.
    while (e < ratio) {
      e *= factor;
      ++steps;
    }
    scale = e / factor;
    // The inverse lets Next multiply in both directions.
    factor = 1 / factor;
  } else {
    scale = mode == 1 ? 1.5 : 1.0;
  }
}

bool CascadeScaleWalk::Next(bool found) {
  scale *= factor;
  if (mode == 0) {
    if (scale >= 2.0) return true;
    if (found || rescanned) return false;
    rescanned = true;
    // The second walk starts from the largest 2 * 1.1^n below ratio and takes finer steps. For a
    // ratio of 3 it visits about 2.93, 2.66, 2.42 and 2.20, then stops below 2.
    double a = 2.0;
    while (a < ratio) a *= 1.1;
    scale = a * 0.9090909090909091;
    factor = 0.909;
    return true;
  }
  if (scale <= ratio) return true;
  // Modes 2 and 3 end at the first scale above ratio. Mode 1 goes round once more from 1.5 in
  // steps of 1.1, provided nothing was hit.
  if (mode != 1 || found || rescanned) return false;
  rescanned = true;
  scale = 1.5;
  factor = 1.1;
  return true;
}

// Two hits match when their corners differ by at most a fifth of a's width on each axis and their
// widths by a factor of about 1.2. For a width of 40 that means 8 pixels and widths 33 to 48. The
// tolerance comes from a alone, so swapping the arguments can change the answer; heights are not
// compared.
extern "C" int cascade_hit_equal(const void* a_ptr, const void* b_ptr, void*) {
  const auto* a = static_cast<const CascadeHit*>(a_ptr);
  const auto* b = static_cast<const CascadeHit*>(b_ptr);
  const int32_t d = static_cast<int32_t>(a->width * 0.2 + 0.5);
  return a->x - d <= b->x && b->x <= a->x + d && a->y - d <= b->y && b->y <= a->y + d &&
         b->width <= static_cast<int32_t>(a->width * 1.2 + 0.5) && static_cast<int32_t>(b->width * 1.2 + 0.5) >= a->width;
}

// Measures between the top-left corners, against two fifths of the average width in whole numbers.
// Widths 40 and 40 give a limit of 16, and a distance of 16 is already too far.
extern "C" int cascade_hit_close(const CascadeHit* a, const CascadeHit* b) {
  const double dx = a->x - b->x;
  const double dy = a->y - b->y;
  const int32_t dist = static_cast<int32_t>(std::sqrt(dx * dx + dy * dy));
  const int32_t limit = (2 * ((a->width + b->width) / 2)) / 5;
  return dist < limit;
}

void cascade_group_hits(MemArena* arena, CoreSeq* hits, CoreSeq* merged, CoreSeq* result, CoreStorage* storage,
                        int32_t mode) {
  CoreSeq* labels = nullptr;
  const int32_t classes = core_seq_partition(arena, hits, storage, &labels, cascade_hit_equal, nullptr);
  if (classes > 0 && labels) {
    struct Totals {
      int64_t margin;
      int64_t x, y, w, h;
      int32_t count;
    };
    auto* totals = static_cast<Totals*>(core_alloc(sizeof(Totals) * static_cast<size_t>(classes), arena));
    if (totals) {
      std::memset(totals, 0, sizeof(Totals) * static_cast<size_t>(classes));
      ForEach(hits, [&](int32_t i, CascadeHit* hit) {
        const int32_t label = *reinterpret_cast<int32_t*>(core_seq_get_elem(labels, i, nullptr));
        Totals& t = totals[label];
        t.margin += hit->margin;
        t.x += hit->x;
        t.y += hit->y;
        t.w += hit->width;
        t.h += hit->height;
        t.count++;
      });
      // With three classes or more, a lone hit counts as noise and is dropped. If no class has two
      // hits the limit falls back to one: counts 3, 1, 1 keep one class, while 1, 1, 1 keep all
      // three.
      int32_t least = classes < 3 ? 1 : 2;
      bool reached = false;
      for (int32_t c = 0; c < classes; ++c) reached = reached || totals[c].count >= least;
      if (!reached) least = 1;
      for (int32_t c = 0; c < classes; ++c) {
        const Totals& t = totals[c];
        if (t.count < least) continue;
        const int64_t twice = 2 * int64_t{t.count};
        // Adding the count to twice the sum before dividing rounds the average to nearest: three
        // hits with an x total of 32 give (3 + 64) / 6 = 11. The margin stays a sum, and
        // neighbours becomes the count.
        const CascadeHit entry{t.margin,
                               static_cast<int32_t>((t.count + 2 * t.x) / twice),
                               static_cast<int32_t>((t.count + 2 * t.y) / twice),
                               static_cast<int32_t>((t.count + 2 * t.w) / twice),
                               static_cast<int32_t>((t.count + 2 * t.h) / twice),
                               t.count,
                               0};
        if (!core_seq_push(merged, &entry, arena)) break;
      }
      void* block = totals;
      core_free(&block, arena);
    }
  }
  // The raw hits are spent once the classes are averaged, and the sequence is reused below to hold
  // one cluster at a time.
  core_seq_clear(hits);

  if (mode == 0) {
    ForEach(merged, [&](int32_t, CascadeHit* hit) { core_seq_push(result, hit, arena); });
    core_seq_clear(merged);
    return;
  }
  const int32_t n = merged->total;
  if (n == 0) return;
  auto* used = static_cast<unsigned char*>(core_alloc(static_cast<size_t>(n), arena));
  if (!used) {
    core_seq_clear(merged);
    return;
  }
  std::memset(used, 0, static_cast<size_t>(n));
  bool met = true;
  // Each turn collects one cluster. The first unused entry seeds it, and later entries join if
  // they are close to any member so far. The pass does not go back, so an entry that comes before
  // its only link is left for a later turn. When no unused entry remains, met stays false and the
  // loop ends.
  while (met) {
    met = false;
    core_seq_clear(hits);
    ForEach(merged, [&](int32_t i, CascadeHit* entry) {
      if (used[i]) return;
      met = true;
      bool take = hits->total == 0;
      if (!take) {
        ForEach(hits, [&](int32_t, CascadeHit* member) { take = take || cascade_hit_close(member, entry); });
      }
      if (take && core_seq_push(hits, entry, arena)) used[i] = 1;
    });
    if (hits->total == 0) continue;
    int64_t margin = INT64_MAX;
    int64_t x = 0, y = 0, w = 0, h = 0, weight = 0;
    ForEach(hits, [&](int32_t, CascadeHit* member) {
      // The cluster takes the weakest margin of its members, unlike the classes above, which add
      // theirs up.
      margin = std::min(margin, member->margin);
      // Members weigh by their neighbours: x = 10 with 3 and x = 18 with 1 give 48 / 4 = 12. This
      // division cuts the fraction.
      x += int64_t{member->neighbours} * member->x;
      y += int64_t{member->neighbours} * member->y;
      w += int64_t{member->neighbours} * member->width;
      h += int64_t{member->neighbours} * member->height;
      weight += member->neighbours;
    });
    if (weight == 0) weight = 1;
    const CascadeHit out{margin,
                         static_cast<int32_t>(x / weight),
                         static_cast<int32_t>(y / weight),
                         static_cast<int32_t>(w / weight),
                         static_cast<int32_t>(h / weight),
                         static_cast<int32_t>(weight),
                         0};
    core_seq_push(result, &out, arena);
  }
  void* block = used;
  core_free(&block, arena);
  core_seq_clear(hits);
  core_seq_clear(merged);
}

extern "C" CoreSeq* cascade_detect(MemArena* arena, const CoreImage* image, const CoreImage* mask, Cascade* cascade,
                                   CoreStorage* storage, double factor, int32_t mode, int32_t* found_out,
                                   cascade_progress_fn progress, void* user_data, int32_t progress_base) {
  int32_t found_local = 0;
  int32_t* found = found_out ? found_out : &found_local;
  *found = 0;
  // Written as a negated comparison, the factor test also turns away NaN.
  if (!image || !cascade || !storage || mode < 0 || mode > 3 || !(factor > 1.0)) return nullptr;
  const int32_t w = image->width;
  const int32_t h = image->height;
  const int32_t w0 = cascade->window_width;
  const int32_t h0 = cascade->window_height;
  if (w0 <= 0 || h0 <= 0) return nullptr;
  const double ratio = static_cast<double>(std::min(w, h) - 1) / w0;
  CascadeScaleWalk walk(mode, factor, ratio);

  // The grid is sized for the smallest regular scale of the mode, at two pixels a position. With w
  // = 200 and w0 = 20 in mode 0 that is (200 - 40 - 1) / 2 = 79 columns.
  const double reference = mode == 0 ? 2.0 : mode == 1 ? 1.5 : 1.0;
  const int32_t gw = (w - Round(reference * w0) - 1) / 2;
  const int32_t gk = (h - Round(reference * h0) - 1) / 2;
  if (gw <= 0 || gk <= 0) return nullptr;

  // Scratch sequences and labels live in the child storage and go with it; the result is made in
  // the caller's storage, so it outlives the release.
  CoreStorage* child = core_storage_create_child(storage, arena);
  if (!child) return nullptr;
  CoreSeq* hits = core_seq_create(0, kHitHeader, sizeof(CascadeHit), child, arena);
  CoreSeq* merged = core_seq_create(0, kHitHeader, sizeof(CascadeHit), child, arena);
  CoreSeq* result = core_seq_create(0, kHitHeader, sizeof(CascadeHit), storage, arena);
  if (!hits || !merged || !result) {
    core_storage_release(&child, arena);
    return result;
  }

  // One pool for the whole call, sized for exactly what is cut from it.
  const bool score_map = mode == 1 || mode == 2;
  auto image_bytes = [](int32_t width, int32_t height, int32_t bytes_per_pixel) {
    return FCX_ROUND_GRANULE(static_cast<int64_t>(sizeof(CoreImage)) +
                             static_cast<int64_t>(height) * ((static_cast<int64_t>(width) * bytes_per_pixel + 3) & ~3));
  };
  const int32_t prune_w = (w - 8) / 4 + 2;
  const int32_t prune_h = (h - 12) / 6 + 2;
  int64_t capacity = 2 * image_bytes(w + 1, h + 1, 4) + FCX_ROUND_GRANULE(int64_t{gw} * gk);
  if (score_map) capacity += FCX_ROUND_GRANULE(int64_t{4} * w * h) + FCX_ROUND_GRANULE(int64_t{8} * w * h);
  if (mode == 0) capacity += image_bytes(prune_w, prune_h, 4) + image_bytes(prune_w - 1, prune_h - 1, 1);
  const int32_t node_count = cascade_scan_node_count(cascade);
  capacity += FCX_ROUND_GRANULE(static_cast<int64_t>(sizeof(CascadeScanNode)) * node_count);
  // Pool sizes are int32. A larger need gives no pool, every buffer below stays null, and the call
  // returns an empty result.
  CorePool* pool = capacity < 0x7FFFFFFF ? core_pool_create(static_cast<int32_t>(capacity), arena) : nullptr;
  CoreImage* sum = pool ? core_image_create(w + 1, h + 1, CORE_IMAGE_32S, 1, pool) : nullptr;
  CoreImage* sqsum = pool ? core_image_create(w + 1, h + 1, CORE_IMAGE_32S, 1, pool) : nullptr;
  auto* grid = pool ? static_cast<unsigned char*>(core_pool_alloc(gw * gk, pool)) : nullptr;
  ScoreMaps maps;
  if (score_map && pool) {
    maps.score = static_cast<int32_t*>(core_pool_alloc(4 * w * h, pool));
    maps.size = static_cast<int32_t*>(core_pool_alloc(8 * w * h, pool));
    maps.width = w;
  }
  CoreImage* prune = mode == 0 && pool ? core_image_create(prune_w, prune_h, CORE_IMAGE_32S, 1, pool) : nullptr;
  auto* nodes = pool && node_count > 0 ? static_cast<CascadeScanNode*>(core_pool_alloc(
                                             static_cast<int32_t>(sizeof(CascadeScanNode)) * node_count, pool))
                                       : nullptr;
  const bool ready = sum && sqsum && grid && (node_count == 0 || nodes) && (!score_map || (maps.score && maps.size)) && (mode != 0 || prune);
  if (!ready) {
    core_pool_release(&pool);
    core_storage_release(&child, arena);
    return result;
  }
  if (maps.score) {
    std::memset(maps.score, 0, sizeof(int32_t) * static_cast<size_t>(w) * h);
    std::memset(maps.size, 0, 2 * sizeof(int32_t) * static_cast<size_t>(w) * h);
  }
  core_integral(image, sum, sqsum);
  // Read as unsigned, the grand total holds up to 2^32 - 1, about 16.8 million white pixels.
  const int32_t mean = static_cast<int32_t>(static_cast<uint32_t>(Row(sum, h)[w]) / static_cast<uint32_t>(w * h));
  if (mode == 0) PruneMap(sum, prune, pool, 4, 6);

  const int32_t stages = cascade->stage_count;
  const int32_t quick = stages <= 2 ? stages : 2;
  const bool two_passes = stages > 2;
  const int32_t column_jump = mode == 0 ? 3 : 1;
  int32_t counter = 0;
  bool progress_called = false;
  bool stop = false;

  while (!stop) {
    const double s = walk.scale;
    // Positions advance in 1/1024 pixel and by at least two pixels. At scale 2.5 the step is 2560,
    // and x runs 0, 3, 5, 8.
    const int32_t step = static_cast<int32_t>(std::max(s, 2.0) * 1024);
    if (mode == 0 && progress) {
      counter += 3;
      // The callback runs once, roughly two thirds of the way down the scales: with 6 steps, as
      // the fourth scale starts. A nonzero answer cancels the scan and leaves an empty result with
      // found at 0.
      if (!progress_called && counter >= 2 * walk.steps) {
        progress_called = true;
        if (progress(progress_base / 4, 0, user_data)) {
          core_seq_clear(result);
          core_pool_release(&pool);
          core_storage_release(&child, arena);
          return result;
        }
      }
    }
    const int32_t ww = static_cast<int32_t>(w0 * s + 0.5);
    const int32_t wh = static_cast<int32_t>(h0 * s + 0.5);
    // Scales below the reference one would ask for more window positions
    // than the grid holds: the scan keeps to the grid.
    const int32_t rows = std::min(((h - wh) * 1024 - (step >> 1)) / step, gk);
    const int32_t cols = std::min(((w - ww) * 1024 - (step >> 1)) / step, gw);
    if (rows > 0 && cols > 0) {
      // Mode 0 skips scaling the quick-pass stages only where the mask
      // spares it from evaluating them.
      cascade_set_images(cascade, sum, sqsum, s, mode == 0 && mask ? 2 : 0);
      // The records depend on the scale, so they are filled after cascade_set_images, and before
      // stage_count is lowered for the quick pass.
      if (nodes) cascade_scan_fill(cascade, nodes, mode == 0 && mask ? 2 : 0);
      const ShapeSamples samples = ShapeOffsets(cascade);
      cascade->stage_count = quick;
      // Cells that are skipped are not written, so marks of the previous scale have to be wiped.
      std::memset(grid, 0, static_cast<size_t>(gw) * gk);
      for (int32_t i = 0; i < rows; ++i) {
        const int32_t y = (512 + i * step) >> 10;
        int32_t column_step = 1;
        for (int32_t j = 0; j < cols; j += column_step) {
          const int32_t x = (512 + j * step) >> 10;
          unsigned char& cell = grid[i * gw + j];
          if (mask) {
            // The mask is read at half the image's size, at the window's centre: y = 20 with a
            // height of 40 looks at mask row 20, which is image row 40.
            const int32_t my = (y >> 1) + (wh >> 2);
            const int32_t mx = (x >> 1) + (ww >> 2);
            if (my >= mask->height || mx >= mask->width ||
                mask->data[static_cast<ptrdiff_t>(my) * mask->step + mx] == 0)
              continue;
            if (!ShapeTest(sum, samples, x, y)) {
              column_step = 1;
              continue;
            }
          }
          if (mode == 0 && !PruneTest(cascade, prune, x, y, mean)) {
            column_step = 1;
            continue;
          }
          // With a mask, the mask and the shape test take the place of the first stages. The
          // window is marked unevaluated, and the second pass starts at stage quick.
          if (mask) {
            cell = 255;
            continue;
          }
          const int32_t r = cascade_scan_run(cascade, nodes, x, y, 0);
          if (r > 0) {
            cell = 255;
            // In mode 0 a pass skips the next two columns, so neighbours of a likely window cost
            // nothing.
            column_step = column_jump;
          } else {
            maps.Update(x, y, r, cascade);
            column_step = 1;
          }
        }
      }
      // Restored before the second pass, which needs the later stages.
      cascade->stage_count = stages;
      if (two_passes) {
        for (int32_t i = 0; i < rows && !stop; ++i) {
          const int32_t y = (512 + i * step) >> 10;
          for (int32_t j = 0; j < cols; ++j) {
            if (grid[i * gw + j] != 255) continue;
            const int32_t x = (512 + j * step) >> 10;
            int64_t margin = 0;
            const int32_t r = mask ? cascade_run_margin(cascade, x, y, quick, &margin)
                                 : cascade_scan_run(cascade, nodes, x, y, quick);
            if (r > 0) {
              const CascadeHit hit{mask ? margin : 0, x, y, ww, wh, 0, 0};
              // A failed push ends the scan, but the hits gathered so far are still grouped.
              if (!core_seq_push(hits, &hit, arena)) {
                stop = true;
                break;
              }
            } else {
              maps.Update(x, y, r, cascade);
            }
          }
        }
      }
    }
    // The total covers all scales so far, so one early hit is enough to prevent the second walk.
    if (!stop && !walk.Next(hits->total > 0)) break;
  }

  // With no hit, modes 1 and 2 offer every position that shares the lowest score, with the window
  // size recorded there. found stays 0, which tells the caller these are not real hits.
  if (hits->total == 0 && maps.score) {
    int32_t lowest = 0;
    for (size_t k = 0; k < static_cast<size_t>(w) * h; ++k) lowest = std::min(lowest, maps.score[k]);
    if (lowest < 0) {
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const ptrdiff_t at = static_cast<ptrdiff_t>(y) * w + x;
          if (maps.score[at] != lowest) continue;
          const CascadeHit hit{0, x, y, maps.size[2 * at], maps.size[2 * at + 1], 0, 0};
          if (!core_seq_push(hits, &hit, arena)) break;
        }
      }
    }
  } else if (hits->total > 0) {
    *found = 1;
  }
  cascade_group_hits(arena, hits, merged, result, child, mode);
  core_pool_release(&pool);
  core_storage_release(&child, arena);
  return result;
}
