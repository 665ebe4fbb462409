// Grouping of accepted windows into tracked faces, on hand-made candidates.
#include <gtest/gtest.h>

#include <vector>

#include "detect/ZfdInternal.h"

namespace {

using zfd::Candidate;
using zfd::TrackedFace;

struct Grouping {
  explicit Grouping(int32_t max_faces) : faces(static_cast<size_t>(max_faces)) {
    tracking.capacity = max_faces;
    tracking.faces = faces.data();
  }
  int32_t Run(const std::vector<Candidate>& candidates, int32_t counter = 0) {
    CoreStorage* storage = core_storage_create(0, nullptr);
    CoreSeq* seq = core_seq_create(0, sizeof(CoreSeq), sizeof(Candidate), storage, nullptr);
    for (const Candidate& c : candidates) core_seq_push(seq, &c, nullptr);
    const int32_t result = zfd::GroupCandidates(nullptr, storage, seq, &tracking, tracking.capacity, counter, 640, 480);
    core_storage_release(&storage, nullptr);
    return result;
  }
  std::vector<TrackedFace> faces;
  zfd::Tracking tracking{};
};

Candidate Window(int32_t x, int32_t y, int32_t side, int32_t score = 10) { return {score, x, y, side, side, 0}; }

TEST(ZfdGroup, NeighbouringScalesJoinWiderStepsDoNot) {
  Grouping near(10);
  ASSERT_EQ(near.Run({Window(100, 100, 20), Window(104, 96, 24)}), 0);
  ASSERT_EQ(near.tracking.count, 1);
  // The rounded means: x (2 + 408) / 4, width (2 + 88) / 4.
  EXPECT_EQ(near.faces[0].left, 102);
  EXPECT_EQ(near.faces[0].top, 98);
  EXPECT_EQ(near.faces[0].right, 102 + 22 - 1);

  Grouping apart(10);
  ASSERT_EQ(apart.Run({Window(100, 100, 20), Window(100, 100, 29)}), 0);
  EXPECT_EQ(apart.tracking.count, 0);  // two classes of one, two needed
  Grouping joined(10);
  ASSERT_EQ(joined.Run({Window(100, 100, 20), Window(100, 100, 24), Window(100, 100, 29)}), 0);
  EXPECT_EQ(joined.tracking.count, 1);
}

TEST(ZfdGroup, MemberCountsNeeded) {
  auto cluster = [](int32_t n, int32_t x) {
    std::vector<Candidate> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(Window(x + i % 2, 100, 40));
    return v;
  };
  struct Case {
    int32_t max_faces, members, expected;
  } cases[] = {{1, 5, 0}, {1, 6, 1}, {10, 2, 1}, {10, 1, 0}};
  for (const Case& c : cases) {
    Grouping g(c.max_faces);
    ASSERT_EQ(g.Run(cluster(c.members, 100)), 0);
    EXPECT_EQ(g.tracking.count, c.expected) << c.max_faces << " " << c.members;
  }
  // Once a class has four members, a class of two no longer counts.
  std::vector<Candidate> both = cluster(4, 100);
  for (const Candidate& c : cluster(2, 300)) both.push_back(c);
  Grouping g(10);
  ASSERT_EQ(g.Run(both), 0);
  ASSERT_EQ(g.tracking.count, 1);
  EXPECT_EQ(g.faces[0].left, 101);  // (4 + 2 x 402) / 8
}

// With one face wanted, the best window left after dropping nested ones is
// the face.
TEST(ZfdGroup, SmallWindowsInsideLargeOnesGo) {
  auto six = [](Candidate c) { return std::vector<Candidate>(6, c); };
  struct Case {
    Candidate small;
    int32_t expected_left;
  } cases[] = {
      {Window(50, 50, 20, 50), 10},  // strictly inside: dropped, the large one stays
      {Window(10, 60, 20, 50), 10},  // touching the left edge: kept, and the best
      {Window(50, 50, 50, 50), 50},  // inside but not a quarter of the area: kept
  };
  for (const Case& c : cases) {
    std::vector<Candidate> v = six(Window(10, 10, 100, 5));
    for (const Candidate& s : six(c.small)) v.push_back(s);
    Grouping g(1);
    ASSERT_EQ(g.Run(v), 0);
    ASSERT_EQ(g.tracking.count, 1);
    EXPECT_EQ(g.faces[0].left, c.expected_left) << c.small.x << "," << c.small.y;
    EXPECT_EQ(g.faces[0].right - g.faces[0].left + 1, c.expected_left == 10 && c.small.x == 50 ? 100 : c.small.width);
  }
}

TEST(ZfdGroup, TrackedFacesAreRefoundOrDropped) {
  Grouping g(10);
  ASSERT_EQ(g.Run({Window(100, 100, 40), Window(101, 100, 40), Window(400, 200, 40), Window(401, 200, 40)}), 0);
  ASSERT_EQ(g.tracking.count, 2);
  // Next call: only the second face is seen, a little moved; a new window far
  // away is not a new face on a call in between.
  ASSERT_EQ(g.Run({Window(404, 202, 40, 30), Window(405, 202, 40, 30), Window(200, 300, 40), Window(201, 300, 40)}, 1), 0);
  ASSERT_EQ(g.tracking.count, 1);
  EXPECT_EQ(g.faces[0].left, 405);  // (2 + 2 x 809) / 4
  EXPECT_EQ(g.faces[0].top, 202);
  EXPECT_EQ(g.faces[0].hits, 2);
  // A full search adds it.
  ASSERT_EQ(g.Run({Window(404, 202, 40), Window(405, 202, 40), Window(200, 300, 40), Window(201, 300, 40)}, 0), 0);
  EXPECT_EQ(g.tracking.count, 2);
}

}  // namespace
