#include "search/LeadingTen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// Rows of a scan into the leading ten and, window by window, into the full
// candidate list: after each row the count and the first ten agree. Scores
// rise slowly with many equal ones (most windows that enter then go first,
// and equal ones pass each other); some rows have dead windows; the count
// passes the list's 100.
TEST(LeadingTenTest, RowsKeepTheFullListsFirstTen) {
  struct Case {
    unsigned seed;
    int32_t spread;  // scores drawn from 0 .. spread - 1, plus the row's rise
    bool with_live;
  };
  for (const Case c : {Case{1, 3, false}, Case{2, 3, true}, Case{3, 40, true}, Case{4, 1, true}}) {
    std::mt19937 random(c.seed);
    LeadingTen leading;
    fcx_candidates full{};
    for (int32_t y = 0; y < 60; ++y) {
      const int32_t count = y % 7 == 6 ? FCX_ROW_WINDOWS : 1 + static_cast<int32_t>(random() % 24);
      std::vector<int32_t> scores(static_cast<size_t>(count));
      std::vector<unsigned char> live(static_cast<size_t>(count));
      for (int32_t k = 0; k < count; ++k) {
        scores[k] = static_cast<int32_t>(random() % c.spread) + y / 4 - (y % 9 == 8 ? 1000 : 0);
        live[k] = !c.with_live || random() % 3 != 0;
      }
      const int32_t x0 = static_cast<int32_t>(random() % 50);
      leading.InsertRow(scores.data(), c.with_live ? live.data() : nullptr, count, x0, y);
      for (int32_t k = 0; k < count; ++k)
        if (live[k]) fcx_candidate_insert(&full, scores[k], x0 + k, y, 16, 16);
      ASSERT_EQ(leading.count(), full.count) << c.seed << " row " << y;
      for (int32_t k = 0; k < std::min(10, full.count); ++k) {
        ASSERT_EQ(leading.X(k), full.entries[k].x) << c.seed << " row " << y << " rank " << k;
        ASSERT_EQ(leading.Y(k), full.entries[k].y) << c.seed << " row " << y << " rank " << k;
      }
    }
  }
}

TEST(LeadingTenTest, ALaterEqualWindowGoesFirst) {
  LeadingTen leading;
  const int32_t scores[3] = {5, 5, 5};
  leading.InsertRow(scores, nullptr, 3, 10, 0);
  EXPECT_EQ(leading.count(), 3);
  EXPECT_EQ(leading.X(0), 12);
  EXPECT_EQ(leading.X(1), 11);
  EXPECT_EQ(leading.X(2), 10);
}

}  // namespace
