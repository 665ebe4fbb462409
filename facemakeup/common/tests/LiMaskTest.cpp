/*
 * Tests the mask operations on small hand-drawn masks whose results can be worked out by eye. A
 * helper owns the pixels and exposes them as the library's mask type, so a test draws its input,
 * narrows the box where needed, calls one operation and compares pixels, box and return code. The
 * edge cases sit in a table of lambdas, while the region walk, the failing allocation and the
 * create-to-release cycle have tests of their own. The region tests share a cursor, the output
 * mask and visit marks left in the source pixels, so each fresh walk starts with an unmarked mask
 * and a zero cursor.
 */
#include "common/LiMask.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A mask owned by the test, drawn from rows of digits ('0'..'9' -> 0, 10, .. 90)
// or given values.
struct TestMask {
  // Declared before m, whose pixel pointer refers to this buffer; a copied TestMask would still
  // point at the buffer of the one it was copied from.
  std::vector<uint8_t> pixels;
  LiMask m{};
  // Rows are padded to a multiple of four bytes, and the box starts as the whole mask.
  TestMask(int32_t w, int32_t h, uint8_t fill = 0) : pixels(liAlign4(w) * h, fill) {
    m = {pixels.data(), liAlign4(w), w, h, {0, 0, w, h}};
  }
  // The first row sets the width, so the rows must have equal length; '5' becomes 50. These values
  // are even, which leaves the lowest bit free for the visit mark.
  explicit TestMask(const std::vector<std::string>& rows) : TestMask(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size())) {
    for (size_t y = 0; y < rows.size(); ++y)
      for (size_t x = 0; x < rows[y].size(); ++x) at(x, y) = static_cast<uint8_t>((rows[y][x] - '0') * 10);
  }
  uint8_t& at(size_t x, size_t y) { return pixels[y * m.pitch + x]; }
  void box(int l, int t, int r, int b) { m.box = {l, t, r, b}; }
};

// A vector gives the box equality and readable failure output in the EXPECT macros.
std::vector<int> Box(const LiRect& r) { return {r.left, r.top, r.right, r.bottom}; }

// One table of the mask operations' edge cases.
TEST(LiMaskTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"MaxMerge: an empty box in the merged operand leaves out as the copy of the other",
       [] {
         TestMask a({"99", "99"}), b({"12", "34"}), out(2, 2);
         // Left equals right, so the box is empty although it spans a row.
         a.box(1, 1, 1, 2);
         ASSERT_EQ(liMaskMaxMerge(&a.m, &b.m, &out.m), 0);
         EXPECT_EQ(out.pixels, b.pixels);
         EXPECT_EQ(Box(out.m.box), Box(b.m.box));
       }},
      {"MaxMerge: into an out whose box is empty gives the operand, box included",
       [] {
         TestMask a({"12", "34"}), b({"55", "55"});
         a.box(0, 0, 2, 1);
         b.box(0, 0, 0, 0);
         // The merge runs in place, with b as both operand and output.
         ASSERT_EQ(liMaskMaxMerge(&a.m, &b.m, &b.m), 0);
         EXPECT_EQ(b.pixels, a.pixels);
         EXPECT_EQ(Box(b.m.box), (std::vector<int>{0, 0, 2, 1}));
       }},
      {"MaxMerge: boxes unite and the maximum is taken inside the operand's box",
       [] {
         TestMask a({"5050", "0000"}), out({"1111", "1111"});
         a.box(0, 0, 2, 1);
         out.box(3, 1, 4, 2);
         ASSERT_EQ(liMaskMaxMerge(&out.m, &a.m, &out.m), 0);
         EXPECT_EQ(Box(out.m.box), (std::vector<int>{0, 0, 4, 2}));
         // max(10, 50) inside a's box; the next pixel is max(10, 0), so the output's own value
         // stays.
         EXPECT_EQ(out.at(0, 0), 50);
         EXPECT_EQ(out.at(1, 0), 10);
         EXPECT_EQ(out.at(2, 0), 10);  // outside a's box
       }},
      {"Subtract: b zero keeps a, b >= a gives 0, else a - b",
       [] {
         TestMask a({"5555"}), b({"0593"}), out(4, 1);
         ASSERT_EQ(liMaskSubtract(&a.m, &b.m, &out.m), 0);
         EXPECT_EQ(out.pixels[0], 50);
         EXPECT_EQ(out.pixels[1], 0);
         EXPECT_EQ(out.pixels[2], 0);
         EXPECT_EQ(out.pixels[3], 20);
       }},
      {"Copy onto a view with the same pixels copies neither pixels nor box; size mismatch is an error",
       [] {
         TestMask a({"12", "34"}), small(1, 1);
         LiMask view = a.m;
         // An empty box unlike a's own, so that a copied box would show.
         view.box = {1, 1, 1, 1};
         EXPECT_EQ(liMaskCopy(&a.m, &view), 0);
         EXPECT_EQ(Box(view.box), (std::vector<int>{1, 1, 1, 1}));
         // A marker value: the failing calls below must leave it as it is.
         small.pixels[0] = 7;
         EXPECT_EQ(liMaskCopy(&a.m, &small.m), -1);
         // The whitening copy reports the size mismatch with a code of its own, -2 instead of -1.
         EXPECT_EQ(liMaskCopyWhitening(&a.m, &small.m), -2);
         EXPECT_EQ(small.pixels[0], 7);
         EXPECT_EQ(liMaskSubtract(&a.m, &a.m, &small.m), -1);
         EXPECT_EQ(liMaskMaxMerge(&a.m, &a.m, &small.m), -1);
         EXPECT_EQ(liMaskBlur(nullptr, &a.m, &small.m, 2), -1);
         EXPECT_EQ(small.pixels[0], 7);
       }},
      {"NextRegion visits regions in raster order of their first pixel, each once",
       [] {
         TestMask mask({"0002", "4000", "0033", "0000"}), out(4, 4);
         int32_t cursor = 0, sum = 0;
         std::vector<std::pair<int, int>> seen;
         for (;;) {
           const int32_t n = liMaskNextRegion(nullptr, &mask.m, &out.m, &cursor, &sum);
           if (n == 0) break;
           seen.push_back({n, sum});
           if (seen.size() == 1) {
             // The cursor is a row: the first region begins in row 0, the last one in row 2.
             EXPECT_EQ(cursor, 0);
             EXPECT_EQ(out.at(3, 0), 20);
             // The output holds just the region found; the 40 in the next row belongs to the
             // second call.
             EXPECT_EQ(out.at(0, 1), 0);
           }
         }
         // The third region is the two touching 30s, hence two pixels with the sum 60.
         EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{1, 20}, {1, 40}, {2, 60}}));
         EXPECT_EQ(cursor, 2);
       }},
      {"FloodFill stays inside the box widened by 4",
       [] {
         TestMask mask(20, 1, 40), out(20, 1);
         // Widened by 4 the columns 2 to 4 become -2 to 8, which the mask's edge cuts to 0 to 8.
         mask.box(2, 0, 4, 1);
         std::vector<int32_t> stack(100);
         int32_t sum = 0;
         // The last argument is the stack's size in bytes: 100 entries of 4 bytes.
         const int32_t n = liMaskFloodFill(&mask.m, &out.m, 3, 0, &sum, stack.data(), 400);
         EXPECT_EQ(n, 8);  // the window [0, 8)
       }},
      {"ClearMarks on an empty box changes nothing",
       [] {
         TestMask mask({"1357"});
         mask.box(2, 0, 2, 1);
         liMaskClearMarks(&mask.m);
         EXPECT_EQ(mask.pixels[0], 10);
         // 11 is 10 with the visit mark set.
         mask.pixels[0] = 11;
         liMaskClearMarks(&mask.m);
         EXPECT_EQ(mask.pixels[0], 11);
         // Column 0 lies outside this box, yet its mark is cleared: clearing reaches beyond the
         // box, as the fill does when it sets marks.
         mask.box(2, 0, 3, 1);
         liMaskClearMarks(&mask.m);
         EXPECT_EQ(mask.pixels[0], 10);
       }},
      {"ClipHalfPlane with a = b clears nothing; a line clears one side",
       [] {
         TestMask mask(4, 4, 9);
         const LiRect r = {0, 0, 4, 4};
         liMaskClipHalfPlane(mask.pixels.data(), mask.m.pitch, &r, {1, 1}, {1, 1});
         for (int y = 0; y < 4; ++y)
           for (int x = 0; x < 4; ++x) EXPECT_EQ(mask.at(x, y), 9);
         // Line from (0, 0) to (4, 0): (y - 0) * (0 - 4) > 0 never for y >= 0;
         // from (4, 0) to (0, 0): y * 4 > 0 for every row below 0.
         liMaskClipHalfPlane(mask.pixels.data(), mask.m.pitch, &r, {4, 0}, {0, 0});
         for (int x = 0; x < 4; ++x) EXPECT_EQ(mask.at(x, 0), 9);
         for (int x = 0; x < 4; ++x) EXPECT_EQ(mask.at(x, 1), 0);
       }},
      {"ClipHalfPlane clears exactly the pixels the cross product puts on the positive side",
       [] {
         // Several lines appear in both directions, which swaps the cleared side. Others have end
         // points outside the rectangle, a rectangle away from the origin or a vertical line.
         const struct {
           LiRect r;
           LiPoint a, b;
         } lines[] = {{{0, 0, 23, 17}, {3, 2}, {19, 14}},   {{0, 0, 23, 17}, {19, 14}, {3, 2}},
                      {{5, 7, 28, 24}, {10, 30}, {12, -4}}, {{5, 7, 28, 24}, {12, -4}, {10, 30}},
                      {{0, 0, 23, 17}, {7, 0}, {7, 9}},     {{0, 0, 23, 17}, {-5, 40}, {30, -3}},
                      {{-4, -3, 19, 14}, {2, 3}, {-9, 5}},  {{0, 0, 23, 17}, {100, 1}, {101, 200}}};
         for (const auto& l : lines) {
           // Three spare bytes per row show whether the clipping writes past the right edge.
           const int32_t w = l.r.right - l.r.left, h = l.r.bottom - l.r.top, pitch = w + 3;
           std::vector<uint8_t> px(size_t(pitch) * h, 7);
           // The pixel pointer addresses the rectangle's top left corner, while the line's points
           // use the rectangle's own coordinates.
           liMaskClipHalfPlane(px.data(), pitch, &l.r, l.a, l.b);
           for (int32_t y = l.r.top; y < l.r.bottom; ++y)
             for (int32_t x = l.r.left; x < l.r.left + pitch; ++x) {
               const bool inside = x < l.r.right;
               // For the first line, pixel (4, 2) gives 0 * -16 - 1 * -12 = 12 and is cleared, (3,
               // 3) gives -16 and stays. Pixels on the line give 0 and stay.
               const bool cleared = inside && (y - l.a.y) * (l.a.x - l.b.x) - (x - l.a.x) * (l.a.y - l.b.y) > 0;
               ASSERT_EQ(px[(y - l.r.top) * pitch + (x - l.r.left)], cleared ? 0 : 7)
                   << "line " << l.a.x << "," << l.a.y << " " << l.b.x << "," << l.b.y << " at " << x << "," << y;
             }
         }
       }},
      {"RowSpan",
       [] {
         const uint8_t row[6] = {0, 5, 9, 1, 9, 0};
         // The low half is the first match, index 2, and the high half is one past the last, index
         // 4. Without a match the result is the length alone.
         EXPECT_EQ(liRowSpan(row, 6, 9), (5 << 16) | 2);
         EXPECT_EQ(liRowSpan(row, 6, 10), 6);
       }},
  };
  for (const Case& c : cases) {
    // Names the failing case. A failed ASSERT returns from its lambda only, so the remaining cases
    // still run.
    SCOPED_TRACE(c.name);
    c.run();
  }
}

TEST(LiMaskTest, FloodFillWindowIsTheBoxWidenedByFour) {
  TestMask mask(20, 1, 40), out(20, 1);
  mask.box(6, 0, 8, 1);
  std::vector<int32_t> stack(200);
  int32_t sum = 0;
  const int32_t n = liMaskFloodFill(&mask.m, &out.m, 7, 0, &sum, stack.data(), 800);
  EXPECT_EQ(n, 10);  // columns 2 .. 11
  // The sum uses the unmarked values, although the visited source pixels now read 41.
  EXPECT_EQ(sum, 10 * 40);
  EXPECT_EQ(out.at(2, 0), 40);
  EXPECT_EQ(out.at(11, 0), 40);
  EXPECT_EQ(out.at(1, 0), 0);
  EXPECT_EQ(out.at(12, 0), 0);
  EXPECT_EQ(mask.at(2, 0), 41);
  EXPECT_EQ(mask.at(12, 0), 40);
  // The region's box is clipped to the mask's box.
  EXPECT_EQ(Box(out.m.box), (std::vector<int>{6, 0, 8, 1}));
}

// A region that winds through the whole mask (every pixel but a comb of walls)
// is visited completely with the stack the region walk allocates.
TEST(LiMaskTest, NextRegionNeverLeavesARegionIncomplete) {
  // The odd columns are walls with one gap each, at the bottom for x = 1, 5, 9 and at the top for
  // x = 3, 7, 11. The region is one long snake of 31 * 47 + 30 = 1487 pixels.
  const int32_t w = 61, h = 47;
  TestMask mask(w, h, 100), out(w, h);
  for (int32_t x = 1; x < w; x += 2)
    for (int32_t y = 0; y < h; ++y)
      if (!((x / 2) % 2 == 0 ? y == h - 1 : y == 0)) mask.at(x, y) = 0;
  int32_t expected = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) expected += mask.at(x, y) != 0;
  int32_t cursor = 0, sum = 0;
  EXPECT_EQ(liMaskNextRegion(nullptr, &mask.m, &out.m, &cursor, &sum), expected);
  EXPECT_EQ(sum, expected * 100);
  EXPECT_EQ(liMaskNextRegion(nullptr, &mask.m, &out.m, &cursor, &sum), 0);
  // And a solid mask, whose stack depth is largest.
  TestMask solid(w, h, 50);
  // The cursor belongs to one walk and must be reset for another mask. The sum pointer may be
  // null.
  cursor = 0;
  EXPECT_EQ(liMaskNextRegion(nullptr, &solid.m, &out.m, &cursor, nullptr), w * h);
}

TEST(LiMaskTest, NextRegionReportsAMissingStack) {
  // Too small an arena for the stack of a 400-pixel mask.
  unsigned char storage[256];
  MemArena* arena = arena_init(storage, sizeof storage);
  TestMask mask(20, 20, 100), out(20, 20);
  int32_t cursor = 0;
  EXPECT_EQ(liMaskNextRegion(arena, &mask.m, &out.m, &cursor, nullptr), LI_ERR_MEMORY);
  // The call fails before it marks a pixel, so the mask can be walked again.
  EXPECT_EQ(mask.at(0, 0), 100);
}

TEST(LiMaskTest, CreateFillBlurRelease) {
  unsigned char storage[4096];
  MemArena* arena = arena_init(storage, sizeof storage);
  LiMask a{}, b{};
  ASSERT_EQ(liMaskCreate(arena, &a, 10, 10), 0);
  EXPECT_EQ(a.pitch, 12);
  // A new mask has an empty box; whoever draws into it sets the box.
  EXPECT_EQ(Box(a.box), (std::vector<int>{0, 0, 0, 0}));
  ASSERT_EQ(liMaskCreate(arena, &b, 10, 10), 0);
  // Only the low byte of the fill value counts, so 0x100 fills with 0.
  liMaskFill(&a, 0x100);
  EXPECT_EQ(a.pixels[0], 0);
  a.pixels[5 * a.pitch + 5] = 160;
  a.box = {5, 5, 6, 6};
  ASSERT_EQ(liMaskBlur(arena, &a, &b, 4), 0);
  // The box grows by the blur size on each side: 5 - 4 = 1 and 6 + 4 = 10.
  EXPECT_EQ(Box(b.box), (std::vector<int>{1, 1, 10, 10}));
  // One pixel of 160 spread over a 4 x 4 window gives 160 / 16 = 10.
  EXPECT_EQ(b.pixels[5 * b.pitch + 5], 10);
  EXPECT_EQ(b.pixels[3 * b.pitch + 3], 0);
  liMaskRelease(arena, &a);
  liMaskRelease(arena, &b);
  EXPECT_EQ(a.pixels, nullptr);
  // 100 x 100 pixels exceed the 4096-byte arena. The failed mask keeps a null pixel pointer and
  // may still be released.
  LiMask none{};
  EXPECT_EQ(liMaskCreate(arena, &none, 100, 100), LI_ERR_MEMORY);
  EXPECT_EQ(none.pixels, nullptr);
  liMaskRelease(arena, &none);
  liMaskRelease(arena, nullptr);
}

}  // namespace
