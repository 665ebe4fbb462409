// Re-packing the cells of a random or windmill layout when their frames
// change: each cell keeps its photo's aspect inside the new border, and the
// cells move apart or together so that neighbours keep a fixed gap. Plain
// geometry in layout units; no engine.
#pragma once

#include <cstdint>
#include <vector>

#include "util/Pz4Types.h"

namespace pzsmart {

// The algorithms the layout code recognises by GUID (compared without regard
// to case).
inline constexpr const wchar_t* kBasicLayoutGuid = L"E8B59BD7-FE73-4289-8ED3-DEFFFC651F6B";
inline constexpr const wchar_t* kRandomLayoutGuid = L"AFFBD501-0538-4050-A55B-BFB17E1B3C07";
inline constexpr const wchar_t* kWindmillLayoutGuid = L"A6BBC1FE-8B6F-41f9-8B60-CCF7ABAED711";

// A cell while it is packed: its size, its centre and the aspect (width /
// height) of the photo inside it.
struct tagSmartCell {
  double width = 0, height = 0, cx = 0, cy = 0, aspect = 1;
};

tagSmartCell CellFromRect(const tagDRECT& rect, double aspect);
tagDRECT RectFromCell(const tagSmartCell& cell);

// The size a cell of w × h takes so that, with the gaps a, b and the border
// allowances c, d, its photo of `aspect` fills it.
void FitCellWithGap(double w, double h, double a, double b, double c, double d, double aspect, double& outW,
                    double& outH);

// Cells 0 ... 3 are the arms of the windmill; later ones join them.
void PackWindmillCells(std::vector<tagSmartCell>& cells, double a, double b, double c, double d);
// Cell 0 is the anchor the others are placed around.
void PackRandomCells(std::vector<tagSmartCell>& cells, double a, double b, double c, double d);

// Rewrites `rects` (one per photo size) for a cell frame of `cellFrame`
// (fractions of the layout's smaller side) with the gap fraction `gap`:
// random packing for the random layout's GUID, windmill for any other.
// 0 when there are no photo sizes.
int32_t RefitCells(std::vector<tagDRECT>& rects, const std::vector<double>& rotations,
                   const std::vector<tagDSIZE>& photoSizes, int32_t layoutW, int32_t layoutH,
                   const tagDSIZE& cellFrame, double gap, const wchar_t* guid);

}  // namespace pzsmart
