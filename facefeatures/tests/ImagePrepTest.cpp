#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fitting/ImagePrep.h"

namespace {

TEST(ImagePrepTest, CropResampleColumnsAndRows) {
  // Grey source of 800 columns: column c holds c % 256, row r adds nothing
  // but row 1 is marked so that row steps show.
  const int32_t width = 800, height = 4;
  std::vector<unsigned char> grey(width * height);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) grey[r * width + c] = static_cast<unsigned char>(c % 200 + (r == 1 ? 50 : 0));
  std::vector<unsigned char> out(400 * 2);
  fcx_crop_resample_grey(out.data(), width, 800 * 1024 / 400, grey.data(), 400, 2);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], (2 * k) % 200) << k;
  EXPECT_EQ(out[400], 0);  // output row 1 is source row 2
  // 200 columns to 400: 0, 1, 1, 2, 2, 3 ...
  fcx_crop_resample_grey(out.data(), width, 200 * 1024 / 400, grey.data(), 400, 2);
  const unsigned char expected[] = {0, 1, 1, 2, 2, 3, 3, 4};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(out[k], expected[k]) << k;

  // 4:2:2 takes the luma byte of each pixel, rows stride apart.
  std::vector<unsigned char> yuyv(16 * 2 * 3, 0xCC);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 16; ++c) yuyv[r * 32 + 2 * c] = static_cast<unsigned char>(r * 100 + c);
  std::vector<unsigned char> small(8 * 2);
  fcx_crop_resample_yuyv(small.data(), 32, 2048, yuyv.data(), 8, 2);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(small[k], 2 * k);
    EXPECT_EQ(small[8 + k], 200 + 2 * k);
  }
}

TEST(ImagePrepTest, BlockShrinkAveragesAndTruncates) {
  std::vector<unsigned char> src(10 * 5, 0);
  for (int x = 0; x < 5; ++x) src[x] = 13;  // block 0: 5 x 13 = 65 / 25 = 2
  for (int r = 0; r < 5; ++r)
    for (int c = 5; c < 10; ++c) src[r * 10 + c] = 200;
  unsigned char dst[2] = {};
  fcx_block_shrink(nullptr, 10, 5, 10, 2, 1, 2, src.data(), dst, 1, 8);
  EXPECT_EQ(dst[0], 2);
  EXPECT_EQ(dst[1], 200);
}

// Block means by product and shift against plain division, on sizes with
// leftover columns and rows, unequal blocks, every sum up to 255 a pixel
// (all-white planes), and a span past the column buffer (the division path).
TEST(ImagePrepTest, BlockShrinkMatchesDivision) {
  struct Case {
    int32_t src_w, src_h, dst_w, dst_h;
    bool white;
  };
  const Case cases[] = {{200, 200, 40, 40, false}, {200, 200, 40, 40, true}, {203, 207, 40, 40, false},
                        {97, 61, 13, 7, true},     {97, 61, 13, 7, false},   {255, 255, 1, 1, true},
                        {40, 40, 40, 40, false},   {2100, 9, 2, 3, false},   {2100, 9, 3, 3, true}};
  std::mt19937 random(5);
  for (const Case& c : cases) {
    const int32_t step = c.src_w + 3;
    std::vector<unsigned char> src(static_cast<size_t>(step) * c.src_h);
    for (unsigned char& v : src) v = c.white ? 255 : static_cast<unsigned char>(random());
    std::vector<unsigned char> dst(static_cast<size_t>(c.dst_w + 1) * c.dst_h, 0);
    fcx_block_shrink(nullptr, c.src_w, c.src_h, step, c.dst_w, c.dst_h, c.dst_w + 1, src.data(), dst.data(), 1, 8);
    const int32_t bw = c.src_w / c.dst_w, bh = c.src_h / c.dst_h;
    for (int32_t y = 0; y < c.dst_h; ++y)
      for (int32_t x = 0; x < c.dst_w; ++x) {
        int32_t sum = 0;
        for (int32_t r = 0; r < bh; ++r)
          for (int32_t k = 0; k < bw; ++k) sum += src[static_cast<size_t>(y * bh + r) * step + x * bw + k];
        ASSERT_EQ(dst[static_cast<size_t>(y) * (c.dst_w + 1) + x], sum / (bw * bh))
            << c.src_w << "x" << c.src_h << " to " << c.dst_w << "x" << c.dst_h << " at " << x << "," << y;
      }
  }
}

TEST(ImagePrepTest, CandidateListKeepsDescendingOrder) {
  fcx_candidates list{};
  fcx_candidate_insert(&list, 5, 1, 0, 0, 0);
  fcx_candidate_insert(&list, 7, 2, 0, 0, 0);
  fcx_candidate_insert(&list, 7, 3, 0, 0, 0);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.entries[0].x, 3);  // the later 7 first
  EXPECT_EQ(list.entries[1].x, 2);
  EXPECT_EQ(list.entries[2].score, 5);

  fcx_candidates full{};
  for (int i = 0; i < 100; ++i) fcx_candidate_insert(&full, 1000 - i, i, 0, 0, 0);
  fcx_candidate_insert(&full, 0, 999, 0, 0, 0);  // below all: dropped
  EXPECT_EQ(full.count, 100);
  EXPECT_EQ(full.entries[99].score, 901);
  fcx_candidate_insert(&full, 950, 555, 0, 0, 0);  // pushes the lowest out
  EXPECT_EQ(full.count, 100);
  EXPECT_EQ(full.entries[50].x, 555);
  EXPECT_EQ(full.entries[99].score, 902);
}

// The leading list against the full one after every insert: the count and
// the first entries agree, with many equal scores, past 100 inserts, and
// with scores below all that the full list drops.
TEST(ImagePrepTest, LeadingCandidatesAreTheFullListsFirst) {
  for (const int32_t lead : {1, 3, 10}) {
    std::mt19937 random(static_cast<unsigned>(lead));
    fcx_candidates full{}, leading{};
    for (int32_t i = 0; i < 300; ++i) {
      const int32_t score = i % 50 == 49 ? -1000 : static_cast<int32_t>(random() % 12) - 4 + i / 40;
      fcx_candidate_insert(&full, score, i, i % 7, 10, 10);
      fcx_candidate_insert_leading(&leading, lead, score, i, i % 7, 10, 10);
      ASSERT_EQ(leading.count, full.count) << i;
      for (int32_t k = 0; k < std::min(lead, full.count); ++k) {
        ASSERT_EQ(leading.entries[k].score, full.entries[k].score) << lead << " " << i << " " << k;
        ASSERT_EQ(leading.entries[k].x, full.entries[k].x) << lead << " " << i << " " << k;
        ASSERT_EQ(leading.entries[k].y, full.entries[k].y) << lead << " " << i << " " << k;
      }
    }
  }
}

TEST(ImagePrepTest, ClusterSortIsStableAndDescending) {
  fcx_candidates clusters{};
  clusters.count = 2;
  clusters.entries[0] = {4, 0, 0, 0, 0};
  clusters.entries[1] = {4, 1, 0, 0, 0};
  fcx_cluster_sort(&clusters);
  EXPECT_EQ(clusters.entries[0].x, 0);
  clusters.entries[1].score = 9;
  fcx_cluster_sort(&clusters);
  EXPECT_EQ(clusters.entries[0].x, 1);
  EXPECT_EQ(clusters.entries[0].score, 9);
}

// The vector rows against the bytes' loop: both pixel sizes, steps that
// shrink, keep and enlarge, and ones whose half blocks span more than the
// 128 bytes a block can pick from (the rest of the row then goes bytewise).
TEST(ImagePrepTest, CropResampleRowsMatchWithAndWithoutVectors) {
  std::mt19937 random(5);
  std::vector<unsigned char> src(1600 * 300);
  for (unsigned char& b : src) b = static_cast<unsigned char>(random());
  struct Case {
    int32_t step, width, height;
  };
  const Case cases[] = {{1024, 400, 20}, {1228, 400, 30}, {1300, 800, 9}, {700, 256, 7},
                        {2047, 400, 5},  {2100, 400, 5},  {4000, 96, 3},  {1024, 60, 4}};
  for (const Case& c : cases)
    for (int32_t bytes = 1; bytes <= 2; ++bytes) {
      std::vector<unsigned char> with(static_cast<size_t>(c.width) * c.height + 4), without(with.size());
      const int32_t src_step = 1600;
      for (int vectors = 1; vectors >= 0; --vectors) {
        fcx_crop_resample_vectors(vectors);
        auto resample = bytes == 2 ? fcx_crop_resample_yuyv : fcx_crop_resample_grey;
        resample(vectors ? with.data() : without.data(), src_step, c.step, src.data() + 3, c.width, c.height);
      }
      fcx_crop_resample_vectors(1);
      EXPECT_EQ(with, without) << c.step << " " << c.width << " " << bytes;
      // And each byte where the formula puts it.
      const int32_t i = c.height - 1, k = c.width - 1;
      EXPECT_EQ(with[static_cast<size_t>(i) * c.width + k],
                src[3 + static_cast<size_t>((512 + i * c.step) >> 10) * src_step + bytes * ((512 + k * c.step) >> 10)]);
    }
}

TEST(ImagePrepTest, RandomDrawIsMultiplyWithCarry) {
  fcx_random state{0xFFFFFFFFu, -1};
  const uint64_t t = 0xFFFFFFFFull * 1554115554u - 1;
  EXPECT_EQ(fcx_random_draw(&state), static_cast<uint32_t>(t));
  EXPECT_EQ(state.hi, static_cast<int32_t>(t >> 32));
  fcx_random again{0xFFFFFFFFu, -1};
  fcx_random_draw(&again);
  EXPECT_EQ(fcx_random_draw(&again), fcx_random_draw(&state));
}

TEST(ImagePrepTest, KMeansGivesTwoNonEmptyClustersEveryRun) {
  unsigned char buffer[4096];
  MemArena* arena = arena_init(buffer, sizeof buffer);
  const float points[10][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}, {50, 50}, {51, 50}, {50, 52}, {49, 51}, {52, 52}};
  int32_t first[10];
  ASSERT_EQ(fcx_kmeans(arena, &points[0][0], 10, 2, 2, first, 10, 1.0), 0);
  int count0 = 0;
  for (int i = 0; i < 10; ++i) count0 += first[i] == 0;
  EXPECT_GT(count0, 0);
  EXPECT_LT(count0, 10);
  for (int i = 1; i < 5; ++i) EXPECT_EQ(first[i], first[0]);
  for (int i = 6; i < 10; ++i) EXPECT_EQ(first[i], first[5]);
  EXPECT_NE(first[0], first[5]);
  int32_t second[10];
  ASSERT_EQ(fcx_kmeans(arena, &points[0][0], 10, 2, 2, second, 10, 1.0), 0);
  EXPECT_EQ(std::vector<int32_t>(first, first + 10), std::vector<int32_t>(second, second + 10));

  // Identical points still end in two non-empty clusters.
  const float same[10][2] = {};
  int32_t labels[10];
  ASSERT_EQ(fcx_kmeans(arena, &same[0][0], 10, 2, 2, labels, 10, 1.0), 0);
  int ones = 0;
  for (int32_t l : labels) ones += l == 1;
  EXPECT_GT(ones, 0);
  EXPECT_LT(ones, 10);

  // Buffers the arena cannot give are reported by number, labels untouched.
  unsigned char tiny[64];
  MemArena* small = arena_init(tiny, sizeof tiny);
  int32_t untouched[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_EQ(fcx_kmeans(small, &points[0][0], 10, 2, 2, untouched, 10, 1.0), -2);
  EXPECT_EQ(untouched[0], 7);
}

// Points in the plane take their own unrolled form; the same points with a
// third coordinate of 0 take the general one, and must end in the same
// labels: two tight clusters, points all alike, points on a line with
// equal gaps (ties everywhere), and scattered fractional points.
TEST(ImagePrepTest, KMeansInThePlaneAgreesWithTheGeneralForm) {
  unsigned char buffer[4096];
  MemArena* arena = arena_init(buffer, sizeof buffer);
  std::mt19937 random(3);
  std::vector<std::vector<float>> sets = {
      {0, 0, 1, 0, 0, 1, 1, 1, 2, 1, 50, 50, 51, 50, 50, 52, 49, 51, 52, 52},
      std::vector<float>(20, 7.5f),
      {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0},
  };
  for (int set = 0; set < 4; ++set) {
    std::vector<float> scattered;
    for (int i = 0; i < 2 * (3 + set * 2); ++i) scattered.push_back(static_cast<float>(random() % 4001) / 16.0f);
    sets.push_back(scattered);
  }
  for (const std::vector<float>& plane : sets) {
    const int32_t n = static_cast<int32_t>(plane.size() / 2);
    std::vector<float> space;
    for (int32_t i = 0; i < n; ++i) space.insert(space.end(), {plane[2 * i], plane[2 * i + 1], 0.0f});
    std::vector<int32_t> in_plane(n, -1), in_space(n, -2);
    ASSERT_EQ(fcx_kmeans(arena, plane.data(), n, 2, 2, in_plane.data(), 10, 1.0), 0);
    ASSERT_EQ(fcx_kmeans(arena, space.data(), n, 3, 2, in_space.data(), 10, 1.0), 0);
    EXPECT_EQ(in_plane, in_space) << "points " << n << " from " << plane[0];
  }
}

// The work buffers from the stack or from the arena: the same labels, the
// same failures by number, and the arena's chain as it was.
TEST(ImagePrepTest, KMeansAnswersAlikeWhereverItsBuffersLie) {
  const float points[7][2] = {{3, 9}, {40, 2}, {4, 8}, {41, 3}, {5, 9}, {39, 1}, {6, 30}};
  struct Case {
    int32_t hole;    // payload of a free block before the rest, or none
    bool free_rest;  // the rest of the buffer free
    int32_t result;
    bool on_stack;
  };
  const Case cases[] = {
      {0, true, 0, true},      // the stack
      {16, true, 0, false},    // the arena: its first fit holds only the centres
      {56, false, -3, false},  // the centres twice, not the counts
      {16, false, -2, false},
      {0, false, -1, false},
  };
  int32_t reference[7];
  alignas(8) static unsigned char buffer[1024];
  for (const Case& c : cases) {
    MemArena* arena = arena_init(buffer, sizeof buffer);
    void* hole = c.hole ? arena_block_alloc(arena, static_cast<size_t>(c.hole)) : nullptr;
    if (hole) arena_block_alloc(arena, 8);
    if (!c.free_rest) {
      void* rest = nullptr;
      for (size_t size = sizeof buffer; !rest && size > 0; size -= 8) rest = arena_block_alloc(arena, size);
    }
    arena_block_free(arena, hole);
    std::vector<unsigned char> before(buffer, buffer + sizeof buffer);
    EXPECT_EQ(fcx_kmeans_on_stack(arena, 7, 2, 2) != 0, c.on_stack) << c.hole;
    // The answer given beforehand: the same result, labels and chain.
    int32_t placed[7] = {9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(fcx_kmeans_placed(arena, c.on_stack, &points[0][0], 7, 2, 2, placed, 10, 1.0), c.result) << c.hole;
    int32_t labels[7] = {9, 9, 9, 9, 9, 9, 9};
    ASSERT_EQ(fcx_kmeans(arena, &points[0][0], 7, 2, 2, labels, 10, 1.0), c.result) << c.hole;
    EXPECT_EQ(std::vector<int32_t>(placed, placed + 7), std::vector<int32_t>(labels, labels + 7)) << c.hole;
    if (c.result != 0) {
      EXPECT_EQ(labels[0], 9);
      continue;
    }
    if (&c == cases) std::copy(labels, labels + 7, reference);
    EXPECT_EQ(std::vector<int32_t>(labels, labels + 7), std::vector<int32_t>(reference, reference + 7)) << c.hole;
    // Headers may be left in freed payloads; compare the chain alone.
    for (size_t at = 0; at < sizeof buffer;) {
      int32_t size, old_size;
      std::memcpy(&size, buffer + at, 4);
      std::memcpy(&old_size, before.data() + at, 4);
      ASSERT_EQ(size, old_size) << at;
      if (size < 0) break;
      EXPECT_EQ(buffer[at + 4], before[at + 4]) << at;
      at += 8 + static_cast<size_t>(size);
    }
  }
  EXPECT_EQ(reference[0], reference[2]);
  EXPECT_NE(reference[0], reference[1]);
}

}  // namespace
