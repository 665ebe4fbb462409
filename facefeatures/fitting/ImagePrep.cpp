/*
 * Samples or averages grey images into smaller work images, ranks scored rectangles and clusters
 * points. The crop resampling does leading blocks of 64 columns with byte permutes where the
 * processor has them, and a scalar loop finishes the rows with the same column formula. The
 * k-means draws from a generator with a fixed seed, so equal inputs give equal labels. Its work
 * buffers come from the stack or the arena, and whoever calls the placed form must probe the arena
 * first.
 */
#include "fitting/ImagePrep.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "arena/ArenaProbe.h"
#include "fitting/BytePermutes.h"

namespace {

#if defined(FCX_BYTE_PERMUTES_BUILT)
// GCC 12 takes the intrinsics' deliberately undefined registers for
// uninitialised ones.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
bool g_resample_vectors = byte_permutes::Available();

// The rows' leading bytes 64 at a time, each half of a block picked from the
// at most 128 source bytes its 32 samples span; the blocks stop at the
// first half that spans more. The bytes of each row done.
FCX_BYTE_PERMUTES int32_t ResampleBlocks(unsigned char* dst, int32_t src_step, int32_t step, const unsigned char* src,
                                         int32_t out_width, int32_t out_height, int32_t bytes_per_pixel) {
  // Sixteen blocks plan at most 1024 output columns; the scalar loop takes the rest of a wider
  // row.
  constexpr int32_t kMaxBlocks = 16;
  int32_t from[2 * kMaxBlocks], span[2 * kMaxBlocks];
  alignas(64) unsigned char at[kMaxBlocks][64];
  int32_t blocks = 0;
  for (bool fits = true; fits && blocks < kMaxBlocks && 64 * (blocks + 1) <= out_width;) {
    int32_t offsets[64];
    for (int32_t q = 0; q < 64; ++q) offsets[q] = bytes_per_pixel * ((512 + (64 * blocks + q) * step) >> 10);
    for (int32_t h = 0; h < 2 && fits; ++h) {
      const int32_t lo = *std::min_element(offsets + 32 * h, offsets + 32 * h + 32);
      const int32_t hi = *std::max_element(offsets + 32 * h, offsets + 32 * h + 32);
      // With two bytes a pixel and a step of 2048, the first half's offsets run from 0 to 124 and
      // fit; with a step of 3072 they run to 186 and end the blocks.
      fits = hi - lo < 128;
      from[2 * blocks + h] = lo;
      // The exact span keeps the masked loads from reading past the half's last sample, which may
      // be the last byte of the image.
      span[2 * blocks + h] = hi - lo + 1;
      // For a half that does not fit, these indices may wrap; that block is not counted, so they
      // are not used.
      for (int32_t q = 32 * h; q < 32 * h + 32; ++q) at[blocks][q] = static_cast<unsigned char>(offsets[q] - lo);
    }
    if (fits) ++blocks;
  }
  for (int32_t i = 0; blocks > 0 && i < out_height; ++i) {
    const unsigned char* row = src + static_cast<ptrdiff_t>((512 + i * step) >> 10) * src_step;
    unsigned char* out = dst + static_cast<ptrdiff_t>(i) * out_width;
    for (int32_t b = 0; b < blocks; ++b) {
      // One register holds the indices of both halves, each relative to its own start. Both picks
      // use all 64 of them, and the blend keeps lanes 0 to 31 of the first and 32 to 63 of the
      // second, dropping the lanes looked up from the wrong start.
      const __m512i where = _mm512_load_si512(at[b]);
      const __m512i first = byte_permutes::Pick(row + from[2 * b], span[2 * b], where);
      const __m512i second = byte_permutes::Pick(row + from[2 * b + 1], span[2 * b + 1], where);
      _mm512_storeu_si512(out + 64 * b, _mm512_mask_blend_epi8(~__mmask64{0} << 32, first, second));
    }
  }
  // A multiple of 64 is also one of 4, so the caller's groups of four go on from here without a
  // gap.
  return 64 * blocks;
}
#pragma GCC diagnostic pop
#else
bool g_resample_vectors = false;
#endif

// With two bytes a pixel the sample is the first byte of each pair, which in YUYV is the luma.
template <int BytesPerPixel>
void CropResample(unsigned char* dst, int32_t src_step, int32_t step, const unsigned char* src, int32_t out_width,
                  int32_t out_height) {
  int32_t done = 0;
#if defined(FCX_BYTE_PERMUTES_BUILT)
  if (g_resample_vectors) done = ResampleBlocks(dst, src_step, step, src, out_width, out_height, BytesPerPixel);
#endif
  for (int32_t i = 0; i < out_height; ++i) {
    const unsigned char* row = src + static_cast<ptrdiff_t>((512 + i * step) >> 10) * src_step;
    unsigned char* out = dst + static_cast<ptrdiff_t>(i) * out_width;
    // Writes go out in fours, so a width that is no multiple of 4 would spill into the next row,
    // or past the image on the last one.
    for (int32_t k = done; k < out_width; k += 4) {
      unsigned char four[4];
      for (int32_t q = 0; q < 4; ++q) four[q] = row[BytesPerPixel * ((512 + (k + q) * step) >> 10)];
      std::memcpy(out + k, four, 4);
    }
  }
}

}  // namespace

extern "C" int fcx_crop_resample_vectors(int wanted) {
#if defined(FCX_BYTE_PERMUTES_BUILT)
  // Asking for vectors on a processor without them leaves them off; the return value tells the
  // caller which path will run.
  g_resample_vectors = wanted && byte_permutes::Available();
#endif
  return g_resample_vectors ? 1 : 0;
}

extern "C" void fcx_crop_resample_yuyv(unsigned char* dst, int32_t src_step, int32_t step, const unsigned char* src,
                                       int32_t out_width, int32_t out_height) {
  CropResample<2>(dst, src_step, step, src, out_width, out_height);
}

extern "C" void fcx_crop_resample_grey(unsigned char* dst, int32_t src_step, int32_t step, const unsigned char* src,
                                       int32_t out_width, int32_t out_height) {
  CropResample<1>(dst, src_step, step, src, out_width, out_height);
}

extern "C" void fcx_block_shrink(MemArena* arena, int32_t src_width, int32_t src_height, int32_t src_step,
                                 int32_t dst_width, int32_t dst_height, int32_t dst_step, const unsigned char* src,
                                 unsigned char* dst, int32_t channels, int32_t bits) {
  if (channels != 1 || bits != 8 || dst_width <= 0 || dst_height <= 0) return;
  // The ratios round down, so source columns and rows left over at the right and bottom are not
  // read: 10 columns into 3 give blocks of 3, and column 9 is ignored.
  const int32_t bw = src_width / dst_width, bh = src_height / dst_height;
  if (bw <= 0 || bh <= 0) return;
  // A row of blocks as column sums, then the truncated quotient as a
  // product and a shift: with m = ceil(2^32 / d) = (2^32 + e) / d, e < d,
  // n * m / 2^32 = n / d + n * e / (d * 2^32), short of the next whole
  // number while n * d < 2^32.
  constexpr int32_t kColumns = 1024;
  const uint64_t d = static_cast<uint64_t>(bw) * static_cast<uint64_t>(bh);
  const int32_t span = dst_width * bw;
  // The second test holds for blocks of up to 4104 pixels, the first keeps the column sums inside
  // their array. Anything larger takes the plain division below, which truncates the same way.
  if (span <= kColumns && 255 * d * d < (uint64_t{1} << 32)) {
    // For 3 by 3 blocks d is 9 and m is 477218589; a sum of 17 gives 17 * m >> 32 = 1, just as 17
    // / 9 does.
    const uint64_t m = ((uint64_t{1} << 32) + d - 1) / d;
    uint32_t columns[kColumns];
    for (int32_t y = 0; y < dst_height; ++y) {
      const unsigned char* top = src + static_cast<ptrdiff_t>(y * bh) * src_step;
      for (int32_t c = 0; c < span; ++c) columns[c] = top[c];
      for (int32_t r = 1; r < bh; ++r) {
        const unsigned char* row = top + static_cast<ptrdiff_t>(r) * src_step;
        for (int32_t c = 0; c < span; ++c) columns[c] += row[c];
      }
      unsigned char* out = dst + static_cast<ptrdiff_t>(y) * dst_step;
      for (int32_t x = 0; x < dst_width; ++x) {
        uint32_t sum = 0;
        for (int32_t c = 0; c < bw; ++c) sum += columns[x * bw + c];
        out[x] = static_cast<unsigned char>(sum * m >> 32);
      }
    }
    return;
  }
  for (int32_t y = 0; y < dst_height; ++y)
    for (int32_t x = 0; x < dst_width; ++x) {
      int32_t sum = 0;
      for (int32_t r = 0; r < bh; ++r)
        for (int32_t c = 0; c < bw; ++c) sum += src[static_cast<ptrdiff_t>(y * bh + r) * src_step + x * bw + c];
      dst[static_cast<ptrdiff_t>(y) * dst_step + x] = static_cast<unsigned char>(sum / (bw * bh));
    }
}

extern "C" void fcx_candidate_insert(fcx_candidates* list, int32_t score, int32_t x, int32_t y, int32_t w, int32_t h) {
  const int32_t old = list->count;
  if (list->count < FCX_MAX_CANDIDATES) list->count++;
  // Before the first entry scoring no more: the list descends, so halving
  // finds it.
  int32_t below = 0, above = old;
  while (below < above) {
    const int32_t mid = (below + above) / 2;
    // Equal scores also move the upper end down, so a new entry goes before its equals: 7 into 9,
    // 7, 7, 4 ends with below = 1 and becomes the second entry.
    if (list->entries[mid].score <= score) above = mid;
    else below = mid + 1;
  }
  const int32_t j = below + 1;  // 1-based place
  // Reached when the list is full and every entry scores more; the list then stays as it was.
  if (j > FCX_MAX_CANDIDATES) return;
  const int32_t last = std::min(old, FCX_MAX_CANDIDATES - 1);  // the 100th entry falls off
  if (last >= j)
    std::memmove(&list->entries[j], &list->entries[j - 1], sizeof(fcx_candidate) * static_cast<size_t>(last - j + 1));
  list->entries[j - 1] = {score, x, y, w, h};
}

extern "C" void fcx_candidate_insert_leading(fcx_candidates* list, int32_t lead, int32_t score, int32_t x,
                                             int32_t y, int32_t w, int32_t h) {
  const int32_t kept = list->count < lead ? list->count : lead;
  if (list->count < FCX_MAX_CANDIDATES) list->count++;
  fcx_candidate* entries = list->entries;
  // The count has already gone up by now, as it must even for an entry that is dropped. An equal
  // score passes this test, since it goes before the last leading entry.
  if (kept > 0 && kept == lead && entries[kept - 1].score > score) return;
  // The leading entries score from high to low: the place is the number of
  // them that score more. A later entry goes before an equal one.
  int32_t j = 0;
  for (int32_t p = 0; p < kept; ++p) j += entries[p].score > score;
  // After the return above, this holds only for a lead of 0 or less.
  if (j >= lead) return;
  // Shifts from the back so that no entry is overwritten before it is copied; when the lead is
  // full, its last entry drops out. The lead must not exceed FCX_MAX_CANDIDATES, because index
  // lead - 1 can be written.
  for (int32_t p = kept < lead - 1 ? kept : lead - 1; p > j; --p) entries[p] = entries[p - 1];
  entries[j] = {score, x, y, w, h};
}

// Bubbles higher scores to the front until a pass swaps nothing. The strict comparison keeps equal
// scores in their order and lets the loop end.
extern "C" void fcx_cluster_sort(fcx_candidates* list) {
  for (bool swapped = true; swapped;) {
    swapped = false;
    for (int32_t i = list->count - 1; i > 0; --i)
      if (list->entries[i].score > list->entries[i - 1].score) {
        std::swap(list->entries[i], list->entries[i - 1]);
        swapped = true;
      }
  }
}

extern "C" uint32_t fcx_random_draw(fcx_random* state) {
  // The low word is multiplied and the high word added as a signed carry. Extending hi without its
  // sign would change the sequence, and with it the k-means labels. A state of two zeros stays at
  // zero.
  const uint64_t t = static_cast<uint64_t>(state->lo) * 1554115554u + static_cast<uint64_t>(static_cast<int64_t>(state->hi));
  state->lo = static_cast<uint32_t>(t);
  state->hi = static_cast<int32_t>(static_cast<uint32_t>(t >> 32));
  return state->lo;
}

namespace {

// Dim and K are int32_t, or constants for the searches' two clusters of
// points in the plane, whose loops then unroll.
template <typename Dim, typename K>
void KMeansIn(float* centres, float* previous, int32_t* counts, const float* points, int32_t n, Dim dim, K k,
              int32_t* labels, int32_t iterations, double epsilon) {
  fcx_random rng{0xFFFFFFFFu, static_cast<int32_t>(0xFFFFFFFFu)};
  // Starts from a random partition, so whatever labels held on entry is ignored.
  for (int32_t i = 0; i < n; ++i) labels[i] = static_cast<int32_t>(fcx_random_draw(&rng) % static_cast<uint32_t>(k));
  const double eps2 = epsilon * epsilon;
  // The first pass has no earlier centres to compare with; this value keeps it from counting as
  // converged. An epsilon of 0 runs all iterations.
  double shift = 2 * eps2;
  for (int32_t t = 0; t < iterations; ++t) {
    std::fill(centres, centres + static_cast<size_t>(k) * dim, 0.0f);
    std::fill(counts, counts + k, 0);
    for (int32_t i = 0; i < n; ++i) {
      float* centre = centres + static_cast<size_t>(labels[i]) * dim;
      for (int32_t d = 0; d < dim; ++d) centre[d] += points[static_cast<size_t>(i) * dim + d];
      counts[labels[i]]++;
    }
    if (t > 0) shift = 0;
    for (int32_t j = 0; j < k; ++j) {
      float* centre = centres + static_cast<size_t>(j) * dim;
      if (counts[j] > 0) {
        const float scale = static_cast<float>(1.0 / counts[j]);
        for (int32_t d = 0; d < dim; ++d) centre[d] *= scale;
      } else {
        // An empty cluster restarts at a random point. The draw advances the generator, so the
        // order of the clusters affects later draws.
        const uint32_t i = fcx_random_draw(&rng) % static_cast<uint32_t>(n);
        for (int32_t d = 0; d < dim; ++d) centre[d] = points[static_cast<size_t>(i) * dim + d];
      }
      if (t > 0) {
        double distance = 0;
        for (int32_t d = 0; d < dim; ++d) {
          const double delta = centre[d] - previous[static_cast<size_t>(j) * dim + d];
          distance += delta * delta;
        }
        shift = std::max(shift, distance);
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      // Ties go to the lower cluster. A point whose squared distance to every centre is 1e8 or
      // more gets cluster 0.
      double best = 1e8;
      int32_t best_j = 0;
      for (int32_t j = 0; j < k; ++j) {
        double distance = 0;
        for (int32_t d = 0; d < dim; ++d) {
          const double delta = points[static_cast<size_t>(i) * dim + d] - centres[static_cast<size_t>(j) * dim + d];
          distance += delta * delta;
        }
        if (distance < best) {
          best = distance;
          best_j = j;
        }
      }
      labels[i] = best_j;
    }
    if (shift < eps2) break;
    // Swaps this function's own copies of the pointers, so the caller still frees the buffers it
    // allocated. The next pass clears the older centres before summing.
    std::swap(centres, previous);
  }
  // Every empty cluster takes a point from a cluster that can spare one.
  std::fill(counts, counts + k, 0);
  for (int32_t i = 0; i < n; ++i) counts[labels[i]]++;
  for (int32_t j = 0; j < k; ++j) {
    if (counts[j] > 0) continue;
    // This ends because k is at most n: while one cluster is empty, the others share at least k
    // points, so one of them has two or more.
    for (;;) {
      const uint32_t i = fcx_random_draw(&rng) % static_cast<uint32_t>(n);
      if (counts[labels[i]] > 1) {
        counts[labels[i]]--;
        labels[i] = j;
        counts[j] = 1;
        break;
      }
    }
  }
}

// Plain int32_t arguments prefer this overload to the template; the explicit template arguments
// below keep the general case from calling itself.
void KMeansIn(float* centres, float* previous, int32_t* counts, const float* points, int32_t n, int32_t dim,
              int32_t k, int32_t* labels, int32_t iterations, double epsilon) {
  using Two = std::integral_constant<int32_t, 2>;
  if (dim == 2 && k == 2) KMeansIn(centres, previous, counts, points, n, Two{}, Two{}, labels, iterations, epsilon);
  else KMeansIn<int32_t, int32_t>(centres, previous, counts, points, n, dim, k, labels, iterations, epsilon);
}

// Small work buffers come from the stack once the arena is known to have
// them: taking and returning them walks the arena's chain six times.
constexpr int32_t kLocalCentres = 32;

}  // namespace

extern "C" int fcx_kmeans_on_stack(MemArena* arena, int32_t n, int32_t dim, int32_t k) {
  k = std::min(k, n);
  if (k <= 0 || dim <= 0 || k * dim > kLocalCentres) return 0;
  const size_t centre_bytes = sizeof(float) * static_cast<size_t>(k) * dim;
  // These must match the sizes and order of the allocations in fcx_kmeans_placed, or the probe
  // answers for other requests.
  const size_t sizes[3] = {centre_bytes, centre_bytes, sizeof(int32_t) * k};
  return arena_block_would_give(arena, sizes, 3);
}

extern "C" int32_t fcx_kmeans(MemArena* arena, const float* points, int32_t n, int32_t dim, int32_t k, int32_t* labels,
                              int32_t iterations, double epsilon) {
  return fcx_kmeans_placed(arena, fcx_kmeans_on_stack(arena, n, dim, k), points, n, dim, k, labels, iterations,
                           epsilon);
}

extern "C" int32_t fcx_kmeans_placed(MemArena* arena, int on_stack, const float* points, int32_t n, int32_t dim,
                                     int32_t k, int32_t* labels, int32_t iterations, double epsilon) {
  // No more clusters than points, which the refilling of empty clusters relies on. With no points
  // the call succeeds and leaves labels alone.
  k = std::min(k, n);
  if (k <= 0 || dim <= 0) return 0;
  const size_t centre_bytes = sizeof(float) * static_cast<size_t>(k) * dim;
  // The size is tested again, so a wrong on_stack cannot overrun the local arrays. As dim is at
  // least 1, k fits counts too.
  if (on_stack && k * dim <= kLocalCentres) {
    float centres[kLocalCentres], previous[kLocalCentres];
    int32_t counts[kLocalCentres];
    KMeansIn(centres, previous, counts, points, n, dim, k, labels, iterations, epsilon);
    return 0;
  }
  auto* centres = static_cast<float*>(arena_alloc(arena, centre_bytes));
  if (!centres) return -1;
  auto* previous = static_cast<float*>(arena_alloc(arena, centre_bytes));
  // Each failure gives back what was already taken, newest first, and the code tells which of the
  // three buffers was refused.
  if (!previous) {
    arena_free(arena, centres);
    return -2;
  }
  auto* counts = static_cast<int32_t*>(arena_alloc(arena, sizeof(int32_t) * k));
  if (!counts) {
    arena_free(arena, previous);
    arena_free(arena, centres);
    return -3;
  }
  KMeansIn(centres, previous, counts, points, n, dim, k, labels, iterations, epsilon);
  arena_free(arena, counts);
  arena_free(arena, previous);
  arena_free(arena, centres);
  return 0;
}
