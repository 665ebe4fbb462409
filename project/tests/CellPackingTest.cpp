#include "smartlayout/CellPacking.h"

#include <gtest/gtest.h>

#include <vector>

#include "util/SmartLayout.h"

namespace {

using pzsmart::CellFromRect;
using pzsmart::tagSmartCell;

constexpr double kTol = 1e-9;

tagSmartCell Cell(double left, double top, double right, double bottom, double aspect) {
  return CellFromRect(tagDRECT{left, top, right, bottom}, aspect);
}
double L(const tagSmartCell& c) { return c.cx - c.width / 2; }
double R(const tagSmartCell& c) { return c.cx + c.width / 2; }
double T(const tagSmartCell& c) { return c.cy - c.height / 2; }
double B(const tagSmartCell& c) { return c.cy + c.height / 2; }

TEST(FitCellWithGap, KnownAnswers) {
  const struct {
    double w, h, a, b, c, d, aspect, wantW, wantH;
  } cases[] = {
      {100, 50, 0, 0, 0, 0, 1, 100, 100},  // the square that covers it
      {100, 50, 0, 0, 0, 0, 2, 100, 50},   // already the photo's shape
      {50, 100, 0, 0, 0, 0, 1, 100, 100},
      // Borders of 20 in all: a 60 × 30 photo inside 80 × 50.
      {100, 50, 0, 0, 20, 20, 2, 80, 50},
      // Gaps are added before fitting and taken off after.
      {90, 40, 10, 10, 0, 0, 2, 90, 40},
      {100, 50, 0, 0, 0, 0, 0, -0.0, 0},  // no aspect: nothing
  };
  for (const auto& k : cases) {
    double w = -1, h = -1;
    pzsmart::FitCellWithGap(k.w, k.h, k.a, k.b, k.c, k.d, k.aspect, w, h);
    EXPECT_NEAR(w, k.wantW, kTol) << k.w << "x" << k.h << " aspect " << k.aspect;
    EXPECT_NEAR(h, k.wantH, kTol) << k.w << "x" << k.h << " aspect " << k.aspect;
  }
}

TEST(PackWindmillCells, TwoCellsSideBySideEndExactlyAApart) {
  for (const bool secondLeft : {false, true}) {
    std::vector<tagSmartCell> cells = {Cell(100, 0, 200, 100, 2), Cell(0, 0, 50, 100, 1)};
    if (!secondLeft) cells[1] = Cell(300, 0, 350, 100, 1);
    pzsmart::PackWindmillCells(cells, 7, 5, 0, 0);
    if (secondLeft) {
      EXPECT_NEAR(L(cells[0]) - R(cells[1]), 7, kTol);
      EXPECT_LT(cells[1].cx, cells[0].cx);
    } else {
      EXPECT_NEAR(L(cells[1]) - R(cells[0]), 7, kTol);
      EXPECT_GT(cells[1].cx, cells[0].cx);
    }
    // Each took its photo's shape, gaps included.
    EXPECT_NEAR((cells[0].width + 7) / (cells[0].height + 5), 2, 1e-6);
  }
}

TEST(PackWindmillCells, TwoStackedCellsEndExactlyBApartWhicheverIsOnTop) {
  for (const bool secondOnTop : {false, true}) {
    std::vector<tagSmartCell> cells = {Cell(0, 200, 100, 300, 1),
                                       secondOnTop ? Cell(0, 0, 100, 100, 1) : Cell(0, 400, 100, 500, 1)};
    pzsmart::PackWindmillCells(cells, 4, 9, 0, 0);
    if (secondOnTop)
      EXPECT_NEAR(T(cells[0]) - B(cells[1]), 9, kTol);
    else
      EXPECT_NEAR(T(cells[1]) - B(cells[0]), 9, kTol);
  }
}

TEST(PackWindmillCells, ThreeCellsKeepTheGapToCellOne) {
  // Cells 0 and 2 stacked on the left, 1 beside them, then 2 moved right of 1.
  std::vector<tagSmartCell> cells = {Cell(0, 0, 100, 100, 1), Cell(150, 0, 250, 300, 0.5),
                                     Cell(400, 150, 500, 250, 1)};
  pzsmart::PackWindmillCells(cells, 6, 6, 0, 0);
  EXPECT_NEAR(L(cells[2]) - R(cells[1]), 6, kTol);
  EXPECT_NEAR(L(cells[1]) - R(cells[0]), 6, kTol);
}

TEST(PackWindmillCells, FiveCellsPutTheFifthBelowCellZero) {
  // A windmill: 0 top right, 1 bottom right, 2 bottom left, 3 top left.
  std::vector<tagSmartCell> cells = {Cell(110, 0, 200, 100, 1), Cell(100, 110, 200, 200, 1),
                                     Cell(0, 100, 90, 200, 1), Cell(0, 0, 100, 90, 1), Cell(300, 300, 350, 350, 1)};
  pzsmart::PackWindmillCells(cells, 4, 4, 0, 0);
  EXPECT_NEAR(L(cells[4]), L(cells[0]), kTol);
  EXPECT_NEAR(T(cells[4]) - B(cells[0]), 4, kTol);
}

TEST(PackWindmillCells, WithNineCellsTheFifthKeepsItsCentre) {
  std::vector<tagSmartCell> cells = {Cell(110, 0, 200, 100, 1), Cell(100, 110, 200, 200, 1),
                                     Cell(0, 100, 90, 200, 1), Cell(0, 0, 100, 90, 1)};
  for (int i = 0; i < 5; ++i) cells.push_back(Cell(300 + i * 60, 300, 340 + i * 60, 320, 1));
  const tagSmartCell fifth = cells[4];
  pzsmart::PackWindmillCells(cells, 4, 4, 0, 0);
  EXPECT_NEAR(cells[4].cx, fifth.cx, kTol);
  EXPECT_NEAR(cells[4].cy, fifth.cy, kTol);
  EXPECT_NEAR(cells[4].width, 40, kTol);  // the square around 40 × 20
  EXPECT_NEAR(cells[4].height, 40, kTol);
}

TEST(PackRandomCells, PlacesCellsAroundTheAnchor) {
  // Second cell overlaps the anchor horizontally with its centre at the
  // anchor's centre height: it goes above.
  std::vector<tagSmartCell> cells = {Cell(0, 0, 100, 100, 1), Cell(20, 25, 80, 75, 1)};
  pzsmart::PackRandomCells(cells, 3, 5, 0, 0);
  EXPECT_NEAR(T(cells[0]) - B(cells[1]), 5, kTol);
  // Its centre is not left of the anchor's: the right edges align.
  EXPECT_NEAR(R(cells[1]), R(cells[0]), kTol);

  // A cell to the right at the same height: a apart, bottoms or tops aligned.
  cells = {Cell(0, 0, 100, 100, 1), Cell(150, 0, 200, 80, 1)};
  pzsmart::PackRandomCells(cells, 3, 5, 0, 0);
  EXPECT_NEAR(L(cells[1]) - R(cells[0]), 3, kTol);
  EXPECT_NEAR(T(cells[1]), T(cells[0]), kTol);

  // One left and below the anchor's bottom: left of it and below.
  cells = {Cell(100, 0, 200, 100, 1), Cell(0, 150, 50, 200, 1)};
  pzsmart::PackRandomCells(cells, 3, 5, 0, 0);
  EXPECT_NEAR(L(cells[0]) - R(cells[1]), 3, kTol);
  EXPECT_NEAR(T(cells[1]) - B(cells[0]), 5, kTol);
}

TEST(RefitCells, ChoosesThePackingByGuidAndUsesTheCellGap) {
  EXPECT_DOUBLE_EQ(PZSMART::GetCellsGap(2), 0.026);
  std::vector<tagDSIZE> sizes = {{200, 100}, {100, 100}};
  const tagDSIZE noFrame{0, 0};
  std::vector<tagDRECT> rects;
  EXPECT_EQ(pzsmart::RefitCells(rects, {}, sizes, 1000, 500, noFrame, 0.02, pzsmart::kRandomLayoutGuid), 0);
  EXPECT_EQ(pzsmart::RefitCells(rects, {}, {}, 1000, 500, noFrame, 0.02, pzsmart::kRandomLayoutGuid), 0);

  // The gap is the fraction of the smaller side: 0.02 × 500 = 10.
  for (const wchar_t* guid : {L"afFBD501-0538-4050-A55B-BFB17E1B3C07", pzsmart::kWindmillLayoutGuid}) {
    rects = {{0, 0, 100, 100}, {150, 0, 250, 100}};
    ASSERT_EQ(pzsmart::RefitCells(rects, {0, 0}, sizes, 1000, 500, noFrame, 0.02, guid), 1);
    EXPECT_NEAR(rects[1].left - rects[0].right, 10, 1e-6);
    EXPECT_NEAR((rects[0].right - rects[0].left) / (rects[0].bottom - rects[0].top), 2, 1e-6);
  }
  // A border (0.02 × 500 = 10 in all) widens the allowance: the photo stays 2:1 inside it.
  rects = {{0, 0, 100, 100}};
  ASSERT_EQ(pzsmart::RefitCells(rects, {0}, {{200, 100}}, 1000, 500, {0.02, 0.04}, 0, pzsmart::kBasicLayoutGuid), 1);
  EXPECT_NEAR((rects[0].right - rects[0].left - 10) / (rects[0].bottom - rects[0].top - 10), 2, 1e-6);
}

}  // namespace
