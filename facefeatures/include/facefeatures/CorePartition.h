// The partition of a sequence into classes of alike elements, for rules
// known to the caller at compile time and that join only elements near in
// two int32 keys and in alike bands (a third int32 key, such as a width).
#ifndef FACEFEATURES_COREPARTITION_H
#define FACEFEATURES_COREPARTITION_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "facefeatures/CoreSeq.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FCX_PARTITION_LANES 1
#endif

namespace core_partition {

// The members s of a run of at most 16 at q .. end whose second keys lie
// within low2 .. high2 and whose part is not pi: bit s - q.
inline uint32_t RunMembers(const int32_t* sorted2, const int32_t* part, int32_t q, int32_t end, int64_t low2,
                           int64_t high2, int32_t pi) {
  uint32_t todo = 0;
  for (int32_t s = q; s < end; ++s)
    todo |= static_cast<uint32_t>((sorted2[s] >= low2) & (sorted2[s] <= high2) & (part[s] != pi)) << (s - q);
  return todo;
}

#if defined(FCX_PARTITION_LANES)
// The same in one register. Bounds past the 32-bit range are met by every
// key on that side, as by the range's own end.
__attribute__((target("avx512f"))) inline uint32_t RunMembers16(const int32_t* sorted2, const int32_t* part, int32_t q,
                                                                 int32_t end, int64_t low2, int64_t high2, int32_t pi) {
  const __mmask16 in = static_cast<__mmask16>((uint32_t{2} << (end - q - 1)) - 1);
  const __m512i keys = _mm512_maskz_loadu_epi32(in, sorted2 + q);
  const __m512i parts = _mm512_maskz_loadu_epi32(in, part + q);
  const int32_t low = static_cast<int32_t>(std::max<int64_t>(low2, INT32_MIN));
  const int32_t high = static_cast<int32_t>(std::min<int64_t>(high2, INT32_MAX));
  __mmask16 todo = _mm512_mask_cmpge_epi32_mask(in, keys, _mm512_set1_epi32(low));
  todo = _mm512_mask_cmple_epi32_mask(todo, keys, _mm512_set1_epi32(high));
  return _mm512_mask_cmpneq_epi32_mask(todo, parts, _mm512_set1_epi32(pi));
}

inline bool LanesAvailable() {
  __builtin_cpu_init();  // this may run before the runtime's own start-up code
  return __builtin_cpu_supports("avx512f");
}

inline bool g_vector_runs = LanesAvailable();
#else
inline bool g_vector_runs = false;
#endif

// Whether short runs are looked at in one register (when the machine can):
// wanted < 0 only asks. Either way the labels are the same.
inline int VectorRuns(int wanted) {
#if defined(FCX_PARTITION_LANES)
  if (wanted >= 0) g_vector_runs = wanted && LanesAvailable();
#endif
  return g_vector_runs ? 1 : 0;
}

// How far apart the keys of two alike elements of two bands can lie.
struct Reach {
  int32_t key, key2;
};

// The classes and labels of core_seq_partition for alike(a, b), a rule that
// never joins (in either order) two elements whose bands band_a, band_b have
// reach(band_a, band_b, &r) false, nor whose keys differ by more than r.key
// or second keys by more than r.key2 (both then at least 0). With
// band_offset < 0 every element is in band 0.
template <typename Alike, typename BandReach>
int Near(MemArena* arena, const CoreSeq* seq, CoreStorage* storage, CoreSeq** labels_out, Alike alike,
         int32_t key_offset, int32_t key2_offset, int32_t band_offset, BandReach reach) {
  auto plain = [&]() {
    auto rule = [](const void* a, const void* b, void* user) -> int {
      return (*static_cast<Alike*>(user))(a, b) ? 1 : 0;
    };
    return core_seq_partition(arena, seq, storage, labels_out, rule, &alike);
  };
  if (!labels_out || !seq) return 0;
  const int32_t n = seq->total;
  auto fits = [&](int32_t offset) { return offset >= 0 && offset <= seq->elem_size - 4; };
  if (n < 2 || !fits(key_offset) || !fits(key2_offset) || (band_offset >= 0 && !fits(band_offset))) return plain();
  if (!storage) storage = seq->storage;
  if (!storage) return 0;
  *labels_out = nullptr;
  // Element pointers, keys, the order by band, key and second key with its
  // keys, runs of equal band and key, the parts' members and class numbers,
  // in one block.
  const size_t count = static_cast<size_t>(n);
  void* block = core_alloc(count * (sizeof(const char*) + 13 * sizeof(int32_t)), arena);
  if (!block) return plain();
  auto** elements = static_cast<const char**>(block);
  auto* keys = reinterpret_cast<int32_t*>(elements + count);
  int32_t* keys2 = keys + count;
  int32_t* bands = keys2 + count;
  int32_t* order = bands + count;
  int32_t* sorted = order + count;
  int32_t* sorted2 = sorted + count;
  int32_t* run_end = sorted2 + count;
  int32_t* band_end = run_end + count;
  // Each element names its part directly (by one of the part's members),
  // and each part lists its members: of two parts joined the smaller is
  // renamed, so that a pair is told apart by one look-up.
  int32_t* part = band_end + count;
  int32_t* next = part + count;
  int32_t* last = next + count;
  int32_t* size = last + count;
  int32_t* classes_of = size + count;
  CoreSeqReader reader;
  core_seq_start_read(seq, &reader);
  for (int32_t i = 0; i < n; ++i) {
    if (reader.ptr >= reader.block_max) core_seq_reader_next_block(&reader);
    const char* element = reader.ptr;
    reader.ptr += seq->elem_size;
    elements[i] = element;
    std::memcpy(&keys[i], element + key_offset, sizeof(int32_t));
    std::memcpy(&keys2[i], element + key2_offset, sizeof(int32_t));
    bands[i] = 0;
    if (band_offset >= 0) std::memcpy(&bands[i], element + band_offset, sizeof(int32_t));
    order[i] = i;
    part[i] = last[i] = i;
    next[i] = -1;
    size[i] = 1;
    classes_of[i] = -1;
  }
  // By band, key, second key and index: packed into one word when their
  // spans fit, so that the sort compares plain numbers.
  int32_t low[3] = {bands[0], keys[0], keys2[0]}, high[3] = {bands[0], keys[0], keys2[0]};
  for (int32_t i = 1; i < n; ++i) {
    low[0] = std::min(low[0], bands[i]), high[0] = std::max(high[0], bands[i]);
    low[1] = std::min(low[1], keys[i]), high[1] = std::max(high[1], keys[i]);
    low[2] = std::min(low[2], keys2[i]), high[2] = std::max(high[2], keys2[i]);
  }
  auto width = [](uint32_t span) { return span ? 32 - __builtin_clz(span) : 0; };
  const int index_bits = width(static_cast<uint32_t>(n - 1));
  const int bits[3] = {width(static_cast<uint32_t>(high[0]) - static_cast<uint32_t>(low[0])),
                       width(static_cast<uint32_t>(high[1]) - static_cast<uint32_t>(low[1])),
                       width(static_cast<uint32_t>(high[2]) - static_cast<uint32_t>(low[2]))};
  if (bits[0] + bits[1] + bits[2] + index_bits <= 64) {
    // The packed words take the place of sorted, sorted2 and run_end, all
    // written after the sort: their 12 bytes an element hold 8 and the
    // alignment.
    const uintptr_t at = reinterpret_cast<uintptr_t>(sorted);
    auto* packed = reinterpret_cast<uint64_t*>((at + alignof(uint64_t) - 1) & ~uintptr_t{alignof(uint64_t) - 1});
    auto lift = [&](int32_t v, int k) { return uint64_t{static_cast<uint32_t>(v) - static_cast<uint32_t>(low[k])}; };
    for (int32_t i = 0; i < n; ++i) {
      uint64_t word = lift(bands[i], 0);
      word = (word << bits[1] | lift(keys[i], 1)) << bits[2] | lift(keys2[i], 2);
      packed[i] = word << index_bits | static_cast<uint32_t>(i);
    }
    std::sort(packed, packed + n);
    const uint64_t index_mask = (uint64_t{1} << index_bits) - 1;
    for (int32_t p = 0; p < n; ++p) order[p] = static_cast<int32_t>(packed[p] & index_mask);
  } else {
    std::sort(order, order + n, [&](int32_t a, int32_t b) {
      if (bands[a] != bands[b]) return bands[a] < bands[b];
      if (keys[a] != keys[b]) return keys[a] < keys[b];
      return keys2[a] != keys2[b] ? keys2[a] < keys2[b] : a < b;
    });
  }
  for (int32_t p = 0; p < n; ++p) sorted[p] = keys[order[p]], sorted2[p] = keys2[order[p]];
  run_end[n - 1] = band_end[n - 1] = n;
  for (int32_t p = n - 2; p >= 0; --p) {
    const bool same_band = bands[order[p]] == bands[order[p + 1]];
    band_end[p] = same_band ? band_end[p + 1] : p + 1;
    run_end[p] = same_band && sorted[p] == sorted[p + 1] ? run_end[p + 1] : p + 1;
  }
  // Classes are the connected parts of the "alike in either order" graph;
  // which pairs are joined first does not change them. Parts are kept by
  // sorted position, so that a pair's look-up reads along the order; pi
  // follows position p's part.
  int32_t pi = 0;
  auto join = [&](int32_t p, int32_t s) {
    int32_t pj = part[s];
    if (pi == pj) return;
    const char* ep = elements[order[p]];
    const char* es = elements[order[s]];
    if (!alike(ep, es) && !alike(es, ep)) return;
    int32_t keep = pi;
    if (size[pj] > size[pi]) std::swap(keep, pj);
    for (int32_t e = pj; e >= 0; e = next[e]) part[e] = keep;
    next[last[keep]] = pj;
    last[keep] = last[pj];
    size[keep] += size[pj];
    pi = keep;
  };
  auto first_at_least = [](const int32_t* from, const int32_t* to, int64_t bound) {
    return std::lower_bound(from, to, bound, [](int32_t v, int64_t b) { return v < b; });
  };
  // Each pair near in all keys is looked at once: in its own band, later
  // elements of the same key by their second key, then in each later run of
  // keys within reach the stretch of second keys within reach; in each later
  // band within reach, every run of keys within reach on either side. Keys
  // rise along a band, so the first key within reach in band b only moves
  // on as p does.
  [[maybe_unused]] const bool vector_runs = g_vector_runs;
  for (int32_t a = 0; a < n; a = band_end[a]) {
    for (int32_t b = a; b < n; b = band_end[b]) {
      Reach r{};
      if (!reach(bands[order[a]], bands[order[b]], &r) || r.key < 0 || r.key2 < 0) continue;
      int32_t from_b = b;
      for (int32_t p = a; p < band_end[a]; ++p) {
        pi = part[p];
        const int64_t low2 = int64_t{sorted2[p]} - r.key2, high2 = int64_t{sorted2[p]} + r.key2;
        int32_t q = run_end[p];
        if (b == a) {
          for (int32_t s = p + 1; s < run_end[p] && sorted2[s] <= high2; ++s) join(p, s);
        } else {
          const int64_t low = int64_t{sorted[p]} - r.key;
          while (from_b < band_end[b] && sorted[from_b] < low) ++from_b;
          q = from_b;
        }
        for (const int32_t end_b = band_end[b]; q < end_b && int64_t{sorted[q]} - sorted[p] <= r.key;) {
          const int32_t end = run_end[q];
          if (end - q <= 16) {
            // A short run at once: the members within reach in a part
            // other than p's, mostly none once parts have grown.
#if defined(FCX_PARTITION_LANES)
            uint32_t todo = vector_runs ? RunMembers16(sorted2, part, q, end, low2, high2, pi)
                                        : RunMembers(sorted2, part, q, end, low2, high2, pi);
#else
            uint32_t todo = RunMembers(sorted2, part, q, end, low2, high2, pi);
#endif
            for (; todo; todo &= todo - 1) join(p, q + __builtin_ctz(todo));
            q = end;
            continue;
          }
          int32_t s = static_cast<int32_t>(first_at_least(sorted2 + q, sorted2 + end, low2) - sorted2);
          for (; s < end && sorted2[s] <= high2; ++s) join(p, s);
          q = end;
        }
      }
    }
  }
  CoreSeq* labels = core_seq_create(0, sizeof(CoreSeq), sizeof(int32_t), storage, arena);
  bool ok = labels != nullptr;
  int32_t classes = 0;
  int32_t* position_of = keys;  // the keys are read no more
  for (int32_t p = 0; p < n; ++p) position_of[order[p]] = p;
  for (int32_t i = 0; i < n && ok; ++i) {
    const int32_t root = part[position_of[i]];
    if (classes_of[root] < 0) classes_of[root] = classes++;
    ok = core_seq_push(labels, &classes_of[root], arena) != nullptr;
  }
  core_free(&block, arena);
  if (!ok) return 0;
  *labels_out = labels;
  return classes;
}

}  // namespace core_partition

#endif
