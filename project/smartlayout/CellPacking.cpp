/*
 * Resizes the cells of a photo layout to the proportions of their photos and closes them up again
 * with even gaps. RefitCells turns rectangles into cells with a centre and size, picks one of two
 * packers by the layout guid, and writes the rectangles back. Both packers get new sizes from
 * FitCellWithGap and choose each cell's side from the old positions, so old edges must be read
 * before new sizes are stored. The y axis runs downwards, a and b are the horizontal and vertical
 * gaps, and c and d are what is set aside from the box before the aspect applies.
 */
#include "smartlayout/CellPacking.h"

#include <algorithm>
#include <cmath>

#include "platform/Text.h"
#include "util/PzDbg.h"
#include "util/RectGeometry.h"

namespace pzsmart {

namespace {

double Left(const tagSmartCell& c) { return c.cx - c.width * 0.5; }
double Right(const tagSmartCell& c) { return c.cx + c.width * 0.5; }
double Top(const tagSmartCell& c) { return c.cy - c.height * 0.5; }
double Bottom(const tagSmartCell& c) { return c.cy + c.height * 0.5; }

struct NewSize {
  double w = 0, h = 0;
};

NewSize Fitted(const tagSmartCell& c, double a, double b, double cc, double d) {
  NewSize n;
  FitCellWithGap(c.width, c.height, a, b, cc, d, c.aspect, n.w, n.h);
  return n;
}

void TakeSize(tagSmartCell& c, const NewSize& n) {
  c.width = n.w;
  c.height = n.h;
}

// Cell 0 keeps its centre and cell 1 moves along one axis only. Sideways separation is tested
// first, so a cell placed diagonally is treated as left or right; one that is not wholly above
// goes below. With cell 0 at 100, new widths 40 and 20 and a gap of 10, cell 1 on the right gets
// 100 + 30 + 10 = 140, so its left edge is at 130, 10 past cell 0's edge at 120.
void PackTwo(std::vector<tagSmartCell>& cells, double a, double b, double c, double d) {
  tagSmartCell& c0 = cells[0];
  tagSmartCell& c1 = cells[1];
  const NewSize n0 = Fitted(c0, a, b, c, d), n1 = Fitted(c1, a, b, c, d);
  if (Right(c1) < Left(c0)) {
    c1.cx = c0.cx - n0.w / 2 - a - n1.w / 2;
  } else if (Left(c1) > Right(c0)) {
    c1.cx = c0.cx + (n0.w + n1.w) / 2 + a;
  } else if (Bottom(c1) >= Top(c0)) {
    c1.cy = c0.cy + (n0.h + n1.h) / 2 + b;
  } else {
    c1.cy = c0.cy - n0.h / 2 - b - n1.h / 2;
  }
  // Stored last because the tests above read the old widths and heights through these references.
  TakeSize(c0, n0);
  TakeSize(c1, n1);
}

void PackThree(std::vector<tagSmartCell>& cells, double a, double b, double c, double d) {
  // Copies of the old cells: the tests below need the old edges even after centres have moved.
  const tagSmartCell r0 = cells[0], r1 = cells[1], r2 = cells[2];
  NewSize n[3];
  for (int i = 0; i < 3; ++i) n[i] = Fitted(cells[i], a, b, c, d);
  tagSmartCell* cell = cells.data();
  if (Bottom(r1) < std::min(Top(r0), Top(r2)) || Top(r1) > std::max(Bottom(r0), Bottom(r2))) {
    // Cell 1 lies across the other two, which stand side by side.
    if (cell[0].cx > cell[2].cx)
      cell[2].cx = cell[0].cx - n[0].w / 2 - a - n[2].w / 2;
    else
      cell[2].cx = cell[0].cx + (n[0].w + n[2].w) / 2 + a;
    if (Bottom(r1) >= std::min(Top(r0), Top(r2)))
      cell[1].cy = std::max(cell[0].cy + n[0].h / 2, cell[2].cy + n[2].h / 2) + n[1].h / 2 + b;
    else
      cell[1].cy = std::min(cell[0].cy - n[0].h / 2, cell[2].cy - n[2].h / 2) - b - n[1].h / 2;
  } else {
    // Cell 1 stands beside the other two, which are stacked.
    for (const int k : {0, 2}) {
      // Cell 1 is the fixed one here. A cell that overlaps its columns meets neither test and
      // keeps its cx.
      const tagSmartCell& rk = k == 0 ? r0 : r2;
      if (Right(rk) < Left(r1))
        cell[k].cx = r1.cx - n[1].w / 2 - a - n[k].w / 2;
      else if (Left(rk) > Right(r1))
        cell[k].cx = r1.cx + (n[1].w + n[k].w) / 2 + a;
    }
    // If cell 1 reaches lower than both others, only cells wholly above it are moved, to sit one
    // gap over it; otherwise only cells wholly below it are. The rest keep their cy.
    const bool oneLowest = Bottom(r1) > Bottom(r0) && Bottom(r1) > Bottom(r2);
    for (const int k : {0, 2}) {
      const tagSmartCell& rk = k == 0 ? r0 : r2;
      if (oneLowest) {
        if (Bottom(rk) < Top(r1)) cell[k].cy = r1.cy - n[1].h / 2 - b - n[k].h / 2;
      } else if (Top(rk) > Bottom(r1)) {
        cell[k].cy = r1.cy + (n[1].h + n[k].h) / 2 + b;
      }
    }
  }
  for (int i = 0; i < 3; ++i) TakeSize(cell[i], n[i]);
}

void PackFourOrMore(std::vector<tagSmartCell>& cells, double a, double b, double c, double d) {
  tagSmartCell* cell = cells.data();
  // The central opening between the four arms, from the old places.
  const bool zeroRight = cell[0].cx > cell[2].cx;
  const tagSmartCell& leftArm = zeroRight ? cell[2] : cell[0];
  const tagSmartCell& rightArm = zeroRight ? cell[0] : cell[2];
  // These lines run through the middle of the gaps round the opening. They have to be worked out
  // before the resizing loop, because the arm references point into the cells themselves.
  const double lx = Right(leftArm) + a / 2;
  const double rx = Left(rightArm) - a / 2;
  const bool oneLower = cell[1].cy > cell[3].cy;
  const tagSmartCell& upper = oneLower ? cell[3] : cell[1];
  const tagSmartCell& lower = oneLower ? cell[1] : cell[3];
  const double e = Bottom(upper) + b / 2;
  const double g = Top(lower) - b / 2;
  const double centreX = (lx + rx) / 2, centreY = (e + g) / 2;
  PZDBG::MyOutPutPrintW(L"center(%f, %f)\n", centreX, centreY);

  // Work in the orientation where cell 0 is the right arm and cell 1 the lower one.
  const bool mirrorX = cell[0].cx < cell[2].cx && cell[1].cy != cell[3].cy;
  const bool mirrorY = cell[1].cy < cell[3].cy && cell[0].cx != cell[2].cx;
  // Mirroring twice gives the old value back: about a centre of 50, 80 becomes 20 and then 80
  // again. The opening is symmetric about this centre, so lx, rx, e and g stay valid in the
  // mirrored layout, and the last loop can undo the step.
  auto mirror = [&](tagSmartCell& one) {
    if (mirrorX) one.cx = 2 * centreX - one.cx;
    if (mirrorY) one.cy = 2 * centreY - one.cy;
  };
  for (tagSmartCell& one : cells) {
    mirror(one);
    TakeSize(one, Fitted(one, a, b, c, d));
  }

  // Each arm is anchored at one corner of the opening: cell 0 at (rx, e), cell 1 at (rx, g), cell
  // 2 at (lx, g) and cell 3 at (lx, e). Half a gap on either side of a line makes a full gap
  // between neighbours, whatever their new sizes.
  cell[0].cx = rx + (a + cell[0].width) / 2;
  cell[0].cy = e + b / 2 + cell[0].height / 2;
  cell[1].cx = rx - a / 2 - cell[1].width / 2;
  cell[1].cy = g + b / 2 + cell[1].height / 2;
  cell[2].cx = lx - a / 2 - cell[2].width / 2;
  cell[2].cy = g - b / 2 - cell[2].height / 2;
  cell[3].cx = lx + a / 2 + cell[3].width / 2;
  cell[3].cy = e - b / 2 - cell[3].height / 2;

  // Extra cells join the arms from the last one backwards; one per arm.
  int placed = 0;
  // With 6 cells, cell 5 goes below cell 0 and cell 4 left of cell 1. With 9, cells 8 to 5 fill
  // the four arms and cell 4 keeps its centre, only resized.
  for (size_t i = cells.size() - 1; i > 3 && placed < 4; --i, ++placed) {
    tagSmartCell& x = cell[i];
    switch (placed) {
      case 0:  // below cell 0, same left edge
        x.cx = Left(cell[0]) + x.width / 2;
        x.cy = cell[0].cy + (cell[0].height + x.height) / 2 + b;
        break;
      case 1:  // left of cell 1
        x.cx = cell[1].cx - cell[1].width / 2 - a - x.width / 2;
        x.cy = g + b / 2 + x.height / 2;
        break;
      case 2:  // above cell 2
        x.cx = lx - a / 2 - x.width / 2;
        x.cy = cell[2].cy - cell[2].height / 2 - b - x.height / 2;
        break;
      default:  // right of cell 3
        x.cx = cell[3].cx + (cell[3].width + x.width) / 2 + a;
        x.cy = e - b / 2 - x.height / 2;
        break;
    }
  }
  for (tagSmartCell& one : cells) mirror(one);
}

}  // namespace

tagSmartCell CellFromRect(const tagDRECT& rect, double aspect) {
  tagSmartCell c;
  c.width = rect.right - rect.left;
  c.height = rect.bottom - rect.top;
  c.cx = (rect.left + rect.right) / 2;
  c.cy = (rect.top + rect.bottom) / 2;
  c.aspect = aspect;
  return c;
}

// Reverses CellFromRect apart from rounding; the aspect is not carried over.
tagDRECT RectFromCell(const tagSmartCell& cell) {
  tagDRECT r;
  r.left = cell.cx - cell.width * 0.5;
  r.top = cell.cy - cell.height * 0.5;
  r.right = r.left + cell.width;
  r.bottom = r.top + cell.height;
  return r;
}

void FitCellWithGap(double w, double h, double a, double b, double c, double d, double aspect, double& outW,
                    double& outH) {
  // The gap is added before fitting and taken off at the end. In between, the width less c and the
  // height less d keep the aspect, with height tried first and width as the limit. For a fitted
  // box of 130 by 130, aspect 2, a = b = 5 and c = d = 10, the width would be 250, so it becomes
  // 130 and the height 120 / 2 + 10 = 70. The result is 125 by 65.
  const double w1 = w + a, h1 = h + b;
  double boxW = 0, boxH = 0;
  RT::GetFitOutSize(w1, h1, aspect, 1.0, boxW, boxH);
  double w2 = (boxH - d) * aspect + c;
  double h2 = boxH;
  if (w2 > boxW) {
    w2 = boxW;
    // A box of nothing (bad sizes) gives nothing rather than a division by 0.
    h2 = aspect > 0 ? (boxW - c) / aspect + d : 0;
  }
  outW = w2 - a;
  outH = h2 - b;
}

void PackWindmillCells(std::vector<tagSmartCell>& cells, double a, double b, double c, double d) {
  switch (cells.size()) {
    case 0:
      return;
    case 1:
      TakeSize(cells[0], Fitted(cells[0], a, b, c, d));
      return;
    case 2:
      PackTwo(cells, a, b, c, d);
      return;
    case 3:
      PackThree(cells, a, b, c, d);
      return;
    default:
      PackFourOrMore(cells, a, b, c, d);
  }
}

// Every cell is placed against cell 0 alone, which keeps its centre; the other cells are not
// checked against each other.
void PackRandomCells(std::vector<tagSmartCell>& cells, double a, double b, double c, double d) {
  if (cells.empty()) return;
  const tagSmartCell old0 = cells[0];
  const double top0 = Top(old0), bottom0 = Bottom(old0);
  TakeSize(cells[0], Fitted(old0, a, b, c, d));
  const double w0 = cells[0].width, h0 = cells[0].height;
  const double cx0 = old0.cx, cy0 = old0.cy;
  constexpr double kEps = 0.0001;
  for (size_t i = 1; i < cells.size(); ++i) {
    tagSmartCell& cell = cells[i];
    const tagSmartCell old = cell;
    const NewSize n = Fitted(old, a, b, c, d);
    bool beside = true;
    // The small tolerance lets cells whose old edges just touch count as side by side despite
    // rounding.
    if (Left(old0) > Right(old) - kEps)
      cell.cx = cx0 - w0 / 2 - a - n.w / 2;
    else if (Right(old0) < Left(old) + kEps)
      cell.cx = cx0 + (w0 + n.w) / 2 + a;
    else
      beside = false;
    if (beside) {
      if (old.cy > cy0 + old0.height / 2)
        cell.cy = cy0 + (h0 + n.h) / 2 + b;
      else if (old.cy < cy0 - old0.height / 2)
        cell.cy = cy0 - h0 / 2 - b - n.h / 2;
      else if (std::fabs(bottom0 - Bottom(old)) > std::fabs(top0 - Top(old)))
        cell.cy = cy0 - h0 / 2 + n.h / 2;  // tops aligned
      else
        cell.cy = cy0 + h0 / 2 - n.h / 2;  // bottoms aligned
    } else {
      // Above or below cell 0, the right edges line up if the old centre was at or right of cell
      // 0's, otherwise the left edges.
      cell.cx = old.cx >= cx0 ? cx0 + w0 / 2 - n.w / 2 : cx0 - w0 / 2 + n.w / 2;
      cell.cy = old.cy > cy0 ? cy0 + (h0 + n.h) / 2 + b : cy0 - h0 / 2 - b - n.h / 2;
    }
    TakeSize(cell, n);
  }
}

int32_t RefitCells(std::vector<tagDRECT>& rects, const std::vector<double>&, const std::vector<tagDSIZE>& photoSizes,
                   int32_t layoutW, int32_t layoutH, const tagDSIZE& cellFrame, double gap, const wchar_t* guid) {
  // Only cells that have both a rectangle and a photo size take part; further rectangles stay as
  // they were. With no pairs the result is 0 and nothing changes.
  const size_t count = std::min(photoSizes.size(), rects.size());
  if (count == 0) return 0;
  std::vector<tagSmartCell> cells;
  for (size_t i = 0; i < count; ++i) {
    const tagDSIZE& size = photoSizes[i];
    // A photo without a positive height gets aspect 0, which avoids a division by zero here;
    // FitCellWithGap tests for it again.
    const double aspect = size.cy > 0 ? size.cx / size.cy : 0;
    cells.push_back(CellFromRect(rects[i], aspect));
  }
  const double w = layoutW, h = layoutH;
  const double m = std::min(w, h);
  // The gap and frame are fractions of the layout. For 800 by 600, a gap of 0.02 gives 12 and a
  // frame of 0.01 gives 6, so the packers receive 12 for a and b and 18 for c and d.
  const double gapPx = std::min(gap * w, gap * h);
  const double border = m * std::min(cellFrame.cx, cellFrame.cy);
  if (guid != nullptr && zx::EqualsNoCase(guid, kRandomLayoutGuid))
    PackRandomCells(cells, gapPx, gapPx, border + gapPx, border + gapPx);
  else
    PackWindmillCells(cells, gapPx, gapPx, border + gapPx, border + gapPx);
  for (size_t i = 0; i < count; ++i) rects[i] = RectFromCell(cells[i]);
  return 1;
}

}  // namespace pzsmart
