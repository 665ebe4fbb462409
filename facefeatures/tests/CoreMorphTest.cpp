/*
 * Checks core_erode against hand-written results and a slow reference that takes the minimum cell
 * by cell. A test wraps plain byte arrays in matrix headers, has a structuring element made in the
 * arena, erodes, and compares whole images. The element carries the shape and the anchor; where
 * none is given, a centred 3 by 3 rectangle applies. Elements are released into the arena they
 * came from.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "facefeatures/CoreFilter.h"

namespace {

class CoreMorphTest : public ::testing::Test {
 protected:
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 18);
  MemArena* arena_ = nullptr;
};

// Plain minimum over the element's cells with replicated borders.
std::vector<unsigned char> Reference(const std::vector<unsigned char>& image, int w, int h, int cols, int rows,
                                     int ax, int ay, const std::vector<int>& cells) {
  std::vector<unsigned char> out(image.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // 255 is the neutral start for a minimum of bytes; a cell that is switched off leaves it
      // untouched.
      unsigned char m = 255;
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          if (!cells.empty() && !cells[r * cols + c]) continue;
          // The anchor cell lies on the pixel itself. Clamping repeats the border: with ax = 1,
          // the left cell at x = 0 asks for column -1 and reads column 0.
          const int sy = std::clamp(y + r - ay, 0, h - 1), sx = std::clamp(x + c - ax, 0, w - 1);
          m = std::min(m, image[sy * w + sx]);
        }
      out[y * w + x] = m;
    }
  return out;
}

std::vector<unsigned char> Pattern(int w, int h) {
  std::vector<unsigned char> image(w * h);
  // 73 is odd, so no value repeats within 256 pixels. The images here have at most 99, so a wrong
  // minimum cannot pass through a coincidence of equal pixels.
  for (int i = 0; i < w * h; ++i) image[i] = static_cast<unsigned char>((i * 73 + 11) % 256);
  return image;
}

TEST_F(CoreMorphTest, StructuringElements) {
  // The anchor must lie inside the element, sizes must be positive and the shape known: column 3
  // of 3 is already outside.
  EXPECT_EQ(core_struct_elem_create(arena_, 3, 3, 3, 1, CORE_SHAPE_RECT, nullptr), nullptr);
  EXPECT_EQ(core_struct_elem_create(arena_, 3, 3, -1, 1, CORE_SHAPE_RECT, nullptr), nullptr);
  EXPECT_EQ(core_struct_elem_create(arena_, 0, 3, 0, 1, CORE_SHAPE_RECT, nullptr), nullptr);
  EXPECT_EQ(core_struct_elem_create(arena_, 3, 3, 1, 1, 5, nullptr), nullptr);

  CoreStructElem* cross = core_struct_elem_create(arena_, 3, 3, 1, 1, CORE_SHAPE_CROSS, nullptr);
  ASSERT_NE(cross, nullptr);
  const int32_t expected_cross[9] = {0, -1, 0, -1, -1, -1, 0, -1, 0};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(cross->values[i], expected_cross[i]) << i;
  EXPECT_EQ(core_struct_elem_release(&cross, arena_), 0);
  EXPECT_EQ(cross, nullptr);

  CoreStructElem* ellipse = core_struct_elem_create(arena_, 5, 5, 2, 2, CORE_SHAPE_ELLIPSE, nullptr);
  ASSERT_NE(ellipse, nullptr);
  // An ellipse is kept as a custom element, so its outline is found in the cells and not in the
  // shape.
  EXPECT_EQ(ellipse->shape, CORE_SHAPE_CUSTOM);
  const int per_row[5] = {1, 3, 5, 3, 1};
  for (int r = 0; r < 5; ++r) {
    int count = 0;
    for (int c = 0; c < 5; ++c) count += ellipse->values[r * 5 + c] == -1;
    EXPECT_EQ(count, per_row[r]) << r;
    EXPECT_EQ(ellipse->values[r * 5 + 2], -1);
  }
  core_struct_elem_release(&ellipse, arena_);

  // Nonzero cells are normalised: 7 and 1 both come back as -1.
  const int32_t custom[4] = {0, 7, 1, 0};
  CoreStructElem* element = core_struct_elem_create(arena_, 2, 2, 0, 0, CORE_SHAPE_CUSTOM, custom);
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->values[0], 0);
  EXPECT_EQ(element->values[1], -1);
  EXPECT_EQ(element->values[2], -1);
  core_struct_elem_release(&element, arena_);
}

TEST_F(CoreMorphTest, OneByThreeTakesTheRowsAboveAndBelow) {
  unsigned char image[3][4] = {{5, 9, 1, 7}, {6, 2, 8, 3}, {4, 4, 4, 9}};
  unsigned char out[3][4];
  CoreMat src, dst;
  core_matrix_init(&src, 3, 4, 0, image, 0);
  core_matrix_init(&dst, 3, 4, 0, out, 0);
  CoreStructElem* element = core_struct_elem_create(arena_, 1, 3, 0, 1, CORE_SHAPE_RECT, nullptr);
  core_erode(arena_, &src, &dst, element, 1);
  const unsigned char expected[3][4] = {{5, 2, 1, 3}, {4, 2, 1, 3}, {4, 2, 4, 3}};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out[y][x], expected[y][x]) << y << "," << x;
  // In place gives the same.
  core_erode(arena_, &src, &src, element, 1);
  // Column 2 holds 1, 8, 4. Reading the already eroded middle row, now 1, would turn the last
  // value into 1 instead of 4, so source rows must be kept until they have been used.
  EXPECT_EQ(std::memcmp(image, expected, sizeof image), 0);
  core_struct_elem_release(&element, arena_);
}

TEST_F(CoreMorphTest, RectanglesAndCrossMatchThePlainMinimum) {
  const int w = 11, h = 9;
  const auto image = Pattern(w, h);
  struct Case {
    int cols, rows, ax, ay, shape;
  } cases[] = {{3, 3, 1, 1, CORE_SHAPE_RECT}, {5, 2, 4, 0, CORE_SHAPE_RECT}, {1, 4, 0, 3, CORE_SHAPE_RECT},
               {3, 3, 1, 1, CORE_SHAPE_CROSS}, {5, 3, 1, 2, CORE_SHAPE_CROSS}};
  for (const Case& c : cases) {
    std::vector<unsigned char> out(w * h);
    CoreMat src, dst;
    core_matrix_init(&src, h, w, 0, const_cast<unsigned char*>(image.data()), 0);
    core_matrix_init(&dst, h, w, 0, out.data(), 0);
    CoreStructElem* element = core_struct_elem_create(arena_, c.cols, c.rows, c.ax, c.ay, c.shape, nullptr);
    core_erode(arena_, &src, &dst, element, 1);
    // Empty cells mean a full rectangle. The cross is rebuilt from the anchor's row and column
    // instead of from element->values, so a badly made element shows up here too.
    std::vector<int> cells;
    if (c.shape == CORE_SHAPE_CROSS)
      for (int r = 0; r < c.rows; ++r)
        for (int k = 0; k < c.cols; ++k) cells.push_back(r == c.ay || k == c.ax);
    EXPECT_EQ(out, Reference(image, w, h, c.cols, c.rows, c.ax, c.ay, cells)) << c.cols << "x" << c.rows;
    core_struct_elem_release(&element, arena_);
  }
}

TEST_F(CoreMorphTest, DefaultElementAndIterations) {
  const int w = 10, h = 8;
  const auto image = Pattern(w, h);
  std::vector<unsigned char> once(w * h), twice(w * h), wide(w * h);
  CoreMat src, a, b, c;
  core_matrix_init(&src, h, w, 0, const_cast<unsigned char*>(image.data()), 0);
  core_matrix_init(&a, h, w, 0, once.data(), 0);
  core_matrix_init(&b, h, w, 0, twice.data(), 0);
  core_matrix_init(&c, h, w, 0, wide.data(), 0);
  core_erode(arena_, &src, &a, nullptr, 1);
  EXPECT_EQ(once, Reference(image, w, h, 3, 3, 1, 1, {}));
  core_erode(arena_, &src, &b, nullptr, 2);
  CoreStructElem* five = core_struct_elem_create(arena_, 5, 5, 2, 2, CORE_SHAPE_RECT, nullptr);
  // Two passes of 3 by 3 reach two pixels each way, which is what one centred 5 by 5 does, also at
  // the replicated border.
  core_erode(arena_, &src, &c, five, 1);
  EXPECT_EQ(twice, wide);
  // No iterations: nothing written.
  std::vector<unsigned char> untouched(w * h, 7);
  CoreMat u;
  core_matrix_init(&u, h, w, 0, untouched.data(), 0);
  core_erode(arena_, &src, &u, nullptr, 0);
  EXPECT_EQ(untouched, std::vector<unsigned char>(w * h, 7));
  core_struct_elem_release(&five, arena_);
}

}  // namespace
