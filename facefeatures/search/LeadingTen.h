// The ten windows of a scan that score highest, as the searches' points
// pick their winners from.
#ifndef FACEFEATURES_SEARCH_LEADINGTEN_H
#define FACEFEATURES_SEARCH_LEADINGTEN_H

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FCX_LEADING_LANES 1
#endif

#include "fitting/ImagePrep.h"
#include "fitting/PatchClassifier.h"

// What fcx_candidate_insert_leading keeps of a scan's windows with a lead
// of ten: the ten that score highest, a later window before an equal one,
// and how many windows were counted. The ten keep the slots they came in;
// their order is a slot number a rank, four bits each in one word, so a
// window that enters moves no other (scores mostly rise along a scan, and
// most that enter go first).
class LeadingTen {
 public:
  int32_t count() const { return count_; }
  // Rank k's window, k < min(count(), 10).
  int32_t X(int32_t k) const { return x_[Slot(k)]; }
  int32_t Y(int32_t k) const { return y_[Slot(k)]; }

  void Insert(int32_t score, int32_t x, int32_t y) {
    const bool full = kept_ == kLead;
    if (count_ < FCX_MAX_CANDIDATES) ++count_;
    if (full && score_[Slot(kLead - 1)] > score) return;
    // The rank: the kept that score more, in whatever slots (a full list's
    // last scores no more).
    int32_t rank = 0;
    for (int32_t s = 0; s < kLead; ++s) rank += (s < kept_) & (score_[s] > score);
    const int32_t slot = full ? Slot(kLead - 1) : kept_;
    kept_ += !full;
    score_[slot] = score, x_[slot] = x, y_[slot] = y;
    const uint64_t above = (uint64_t{1} << 4 * rank) - 1;
    order_ = ((order_ & above) | uint64_t(slot) << 4 * rank | (order_ & ~above) << 4) & kOrderBits;
  }

  // Insert for the windows (x0 + k, y) of a row whose live flag is set (all
  // without live), k < count <= FCX_ROW_WINDOWS. Once ten are kept the
  // tenth score only rises: a window below it at the row's start is only
  // counted, and the rest are picked out in one pass first.
  void InsertRow(const int32_t* scores, const unsigned char* live, int32_t count, int32_t x0, int32_t y) {
    if (kept_ < kLead) {
      for (int32_t k = 0; k < count; ++k)
        if (!live || live[k]) Insert(scores[k], x0 + k, y);
      return;
    }
    const int32_t tenth = score_[Slot(kLead - 1)];
    // Sixteen spare entries: the lanes' picks are stored whole.
    int32_t reach[FCX_ROW_WINDOWS + 16];
    int32_t n = 0, m = 0;
#if defined(FCX_LEADING_LANES)
    if (Lanes()) {
      PickLanes(scores, live, count, tenth, reach, &n, &m);
    } else
#endif
    {
      for (int32_t k = 0; k < count; ++k) {
        const int32_t in = !live || live[k];
        n += in;
        reach[m] = k;
        m += in & (scores[k] >= tenth);
      }
    }
    // The others are counted at once; each of these counts itself.
    count_ = count_ + n - m < FCX_MAX_CANDIDATES ? count_ + n - m : FCX_MAX_CANDIDATES;
    for (int32_t i = 0; i < m; ++i) Insert(scores[reach[i]], x0 + reach[i], y);
  }

 private:
  static constexpr int32_t kLead = 10;
  static constexpr uint64_t kOrderBits = (uint64_t{1} << 4 * kLead) - 1;
  int32_t Slot(int32_t rank) const { return static_cast<int32_t>(order_ >> 4 * rank & 0xF); }

#if defined(FCX_LEADING_LANES)
  static bool Lanes() {
    static const bool lanes = [] {
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl");
    }();
    return lanes;
  }
  // InsertRow's pass sixteen windows at once: n the live windows, reach[0 ..
  // m) those of them at or above the tenth score, in order. A register's
  // picks are packed in the register and stored whole (a packing store
  // costs far more on some processors).
  __attribute__((target("avx512f,avx512bw,avx512vl"))) static void PickLanes(const int32_t* scores,
                                                                              const unsigned char* live, int32_t count,
                                                                              int32_t tenth, int32_t* reach,
                                                                              int32_t* n, int32_t* m) {
    const __m512i at = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i bar = _mm512_set1_epi32(tenth);
    int32_t ins = 0, picks = 0;
    for (int32_t k = 0; k < count; k += 16) {
      const __mmask16 here = static_cast<__mmask16>(count - k >= 16 ? 0xFFFF : (1u << (count - k)) - 1);
      const __mmask16 in =
          live ? _mm_mask_test_epi8_mask(here, _mm_maskz_loadu_epi8(here, live + k), _mm_set1_epi8(-1)) : here;
      const __mmask16 pick = _mm512_mask_cmpge_epi32_mask(in, _mm512_maskz_loadu_epi32(here, scores + k), bar);
      _mm512_storeu_si512(reach + picks, _mm512_maskz_compress_epi32(pick, _mm512_add_epi32(at, _mm512_set1_epi32(k))));
      ins += __builtin_popcount(in);
      picks += __builtin_popcount(pick);
    }
    *n = ins, *m = picks;
  }
#endif

  int32_t count_ = 0, kept_ = 0;
  uint64_t order_ = 0;
  int32_t score_[kLead] = {}, x_[kLead] = {}, y_[kLead] = {};
};

#endif
