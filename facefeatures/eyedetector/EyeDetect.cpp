// Eye patch detection: the eye cascade slid over a patch at its scales,
// largest window first, and the accepted windows grouped.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "facefeatures/BitExact.h"
#include "facefeatures/CorePartition.h"
#include "facefeatures/EyeCascade.h"

namespace {

// Slides the eye cascade over a patch at falling window sizes and returns the accepted windows as
// a sequence in the caller's storage. eye_detect builds the integral images, hands them to the
// cascade, then sets each scale and evaluates its rows of windows. With min_neighbours 0 the raw
// hits are the result. Otherwise eye_candidates_partition groups alike hits, the groups with the
// most members are averaged, and those that lie within another may be dropped.
constexpr int32_t kAhead = 64;
// A 127 x 127 patch has a sum image of 128 x 128, one more each way.
constexpr int32_t kShortValues = 128 * 128;

template <typename T, typename F>
void ForEach(const CoreSeq* seq, F&& visit) {
  CoreSeqReader reader;
  core_seq_start_read(seq, &reader);
  for (int32_t i = 0; i < seq->total; ++i) {
    // Checked before a visit, not after it, so the reader does not move on past the last element.
    if (reader.ptr >= reader.block_max) core_seq_reader_next_block(&reader);
    visit(i, reinterpret_cast<T*>(reader.ptr));
    reader.ptr += seq->elem_size;
  }
}

}  // namespace

// Not symmetric: the position is tested with a's fifths. With equal y and heights, widths 50 and
// 58 and x values 11 apart, the narrower as a allows 10 and fails, while the wider as a passes.
extern "C" int eye_candidates_similar(const void* a_ptr, const void* b_ptr, void*) {
  const auto* a = static_cast<const EyeCandidate*>(a_ptr);
  const auto* b = static_cast<const EyeCandidate*>(b_ptr);
  const int32_t dx = FCX_FIFTH_ROUNDED(a->width);
  const int32_t dy = FCX_FIFTH_ROUNDED(a->height);
  return a->x - dx <= b->x && b->x <= a->x + dx && a->y - dy <= b->y && b->y <= a->y + dy &&
         b->width <= FCX_SIX_FIFTHS_ROUNDED(a->width) && a->width <= FCX_SIX_FIFTHS_ROUNDED(b->width);
}

extern "C" int eye_candidates_partition(MemArena* arena, const CoreSeq* candidates, CoreStorage* storage,
                                        CoreSeq** labels_out) {
  if (!candidates) return 0;
  // Alike candidates lie at most a fifth of the taller one's height apart in y.
  int32_t reach_y = 0;
  ForEach<const EyeCandidate>(candidates, [&](int32_t, const EyeCandidate* cand) {
    reach_y = std::max(reach_y, FCX_FIFTH_ROUNDED(cand->height));
  });
  // The width test reads the widths alone: widths that fail it are never
  // alike in either order. Widths that pass allow at most the larger of the
  // two fifths between x values, as a is tested against b with a's fifth.
  return core_partition::Near(
      arena, candidates, storage, labels_out,
      [](const void* a, const void* b) { return eye_candidates_similar(a, b, nullptr) != 0; }, offsetof(EyeCandidate, x),
      offsetof(EyeCandidate, y), offsetof(EyeCandidate, width),
      [reach_y](int32_t wa, int32_t wb, core_partition::Reach* r) {
        // May reject only pairs that the similarity test rejects in both orders; a tighter test
        // here would split groups.
        if (FCX_SIX_FIFTHS_ROUNDED(wa) < wb || FCX_SIX_FIFTHS_ROUNDED(wb) < wa) return false;
        *r = {std::max(FCX_FIFTH_ROUNDED(wa), FCX_FIFTH_ROUNDED(wb)), reach_y};
        return true;
      });
}

extern "C" CoreSeq* eye_detect(const CoreImage* patch, EyeCascade* cascade, CoreStorage* storage, MemArena* arena,
                               int32_t min_neighbours) {
  if (!patch || !cascade || !storage) return nullptr;
  const int32_t P = patch->width, Q = patch->height;
  CorePool heap{nullptr, arena, 0, 0, nullptr};
  CoreImage* sum = core_image_create(P + 1, Q + 1, CORE_IMAGE_32S, 1, &heap);
  CoreImage* squares = core_image_create(P + 1, Q + 1, CORE_IMAGE_32S, 1, &heap);
  // Holds the candidates, groups and labels, which go with it in cleanup; result is created in the
  // caller's storage and outlives it.
  CoreStorage* child = core_storage_create_child(storage, arena);
  CoreSeq* candidates = child ? core_seq_create(0, 56, sizeof(EyeCandidate), child, arena) : nullptr;
  CoreSeq* groups = child ? core_seq_create(0, 56, sizeof(EyeDetection), child, arena) : nullptr;
  CoreSeq* result = core_seq_create(0, 56, sizeof(EyeDetection), storage, arena);
  // Unlike the scan it serves, the detection checks what it takes: without
  // its images or sequences it has nothing to report.
  auto cleanup = [&]() {
    core_storage_release(&child, arena);
    core_image_release(&squares, arena);
    core_image_release(&sum, arena);
  };
  if (!sum || !squares || !child || !candidates || !groups || !result) {
    cleanup();
    return nullptr;
  }
  core_integral(patch, sum, squares);
  eye_cascade_set_images(cascade, sum, squares);
  // The sum image modulo 2^16, for the lanes' small features (a patch of
  // up to 127 x 127 pixels).
  uint16_t sum16[kShortValues];
  // Counts whole rows by their step, padding included, so an offset into the sum image is valid in
  // sum16 too.
  const int32_t values = sum->height * (sum->step / 4);
  const bool short_sums = eye_row_vectors(-1) && values <= kShortValues;
  if (short_sums) {
    const auto* from = reinterpret_cast<const int32_t*>(sum->data);
    for (int32_t k = 0; k < values; ++k) sum16[k] = static_cast<uint16_t>(from[k]);
  }

  CoreSeq* into = min_neighbours == 0 ? result : candidates;
  double f = 1.3225;
  // Starts at the largest scale, and the loop below divides by 1.2 each time: a scale_count of 3
  // gives 1.9044, 1.587 and 1.3225. The bound of 1.3224 leaves room for rounding error, so the
  // last scale is not lost.
  for (int32_t k = 0; k < cascade->scale_count - 1; ++k) f *= 1.2;
  for (int32_t i = 0; f > 1.3224; ++i, f *= 0.8333333333333334) {
    // Window steps in 1/1024 pixel, at least two pixels.
    const int32_t step = static_cast<int32_t>(std::max(2.0, f) * 1024);
    const int32_t ww = static_cast<int32_t>(cascade->width * f + 0.5);
    const int32_t wh = static_cast<int32_t>(cascade->height * f + 0.5);
    // Keeps the last window inside the patch: Q 60, wh 30 and step 2048 give 14 rows, the last at
    // y 26, ending at 56. A window larger than the patch gives less than one row and the scale is
    // skipped.
    const int32_t rows = ((Q - wh) * 1024 - (step >> 1)) / step;
    const int32_t cols = ((P - ww) * 1024 - (step >> 1)) / step;
    if (rows < 1 || cols < 1) continue;
    eye_cascade_set_scale(cascade, f);
    // With the vector lanes a row's windows are evaluated ahead of the walk,
    // skipped ones too (a fifth of them); without, only the walked ones.
    const int32_t batch = eye_row_vectors(-1) ? kAhead : 1;
    int32_t xs[kAhead], results[kAhead], scores[kAhead];
    for (int32_t r = 0; r < rows; ++r) {
      const int32_t y = (512 + r * step) >> 10;
      int32_t from = 0, filled = 0;
      for (int32_t c = 0; c < cols;) {
        // The walk can jump past the batch's end: from c 63 by two to 65, where the next batch
        // then starts.
        if (c >= from + filled) {
          from = c;
          filled = std::min(batch, cols - c);
          for (int32_t j = 0; j < filled; ++j) xs[j] = ((from + j) * step + 512) >> 10;
          eye_cascade_run_row16(cascade, short_sums ? sum16 : nullptr, y, i, xs, filled, results, scores);
        }
        const int32_t x = xs[c - from], res = results[c - from], score = scores[c - from];
        if (res > 0) {
          if (min_neighbours == 0) {
            const EyeDetection d{x, y, ww, wh, {0, 0}, 0, score};
            core_seq_push(into, &d, arena);
          } else {
            const EyeCandidate cand{x, y, ww, wh, 0, score};
            core_seq_push(into, &cand, arena);
          }
        }
        // Only a negative result moves on by one window; zero or a hit skips the next.
        c += res < 0 ? 1 : 2;
      }
    }
  }

  if (min_neighbours != 0 && candidates->total > 0) {
    CoreSeq* labels = nullptr;
    const int32_t m = eye_candidates_partition(arena, candidates, child, &labels);
    auto* totals = labels ? static_cast<EyeDetection*>(core_alloc(sizeof(EyeDetection) * (m + 1), arena)) : nullptr;
    if (totals) {
      std::memset(totals, 0, sizeof(EyeDetection) * (m + 1));
      ForEach<EyeCandidate>(candidates, [&](int32_t k, EyeCandidate* cand) {
        // Labels are in the candidates' order, so element k is candidate k's group.
        EyeDetection& t = totals[*reinterpret_cast<int32_t*>(core_seq_get_elem(labels, k, nullptr))];
        t.neighbours++;
        t.x += cand->x;
        t.y += cand->y;
        t.width += cand->width;
        t.height += cand->height;
        t.score += cand->score;
      });
      int32_t largest = 0;
      for (int32_t g = 0; g < m; ++g) largest = std::max(largest, totals[g].neighbours);
      for (int32_t g = 0; g < m; ++g) {
        const EyeDetection& t = totals[g];
        const int32_t n = t.neighbours;
        // Only groups that tie for the most members go on, and they need min_neighbours as well.
        if (n != largest || n < min_neighbours) continue;
        // Means rounded to nearest in whole numbers: a sum of 50 over 3 gives (100 + 3) / 6 = 17.
        const EyeDetection d{(2 * t.x + n) / (2 * n), (2 * t.y + n) / (2 * n), (2 * t.width + n) / (2 * n),
                             (2 * t.height + n) / (2 * n), {0, 0}, n, t.score / n};
        core_seq_push(groups, &d, arena);
      }
      void* block = totals;
      core_free(&block, arena);
    }
    ForEach<EyeDetection>(groups, [&](int32_t a, EyeDetection* r1) {
      bool contained = false;
      ForEach<EyeDetection>(groups, [&](int32_t b, EyeDetection* r2) {
        if (a == b || contained) return;
        const int32_t dx = static_cast<int32_t>(0.2 * r2->width + 0.5);
        const int32_t dy = static_cast<int32_t>(0.2 * r2->height + 0.5);
        // r1 must lie within r2 widened by a fifth of r2's size on each side. Containment alone is
        // enough to drop a group of fewer than three; a larger one gives way only to a group with
        // more members.
        contained = r1->x >= r2->x - dx && r1->y >= r2->y - dy && r1->x + r1->width <= r2->x + r2->width + dx &&
                    r1->y + r1->height <= r2->y + r2->height + dy &&
                    (r2->neighbours > std::max(3, r1->neighbours) || r1->neighbours < 3);
      });
      if (!contained) core_seq_push(result, r1, arena);
    });
  }
  cleanup();
  return result;
}
