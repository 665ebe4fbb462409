// What the grid, picture view, menu and web controls hold inside the engine.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/vortal/Control.h"
#include "platform/vortal/Widgets.h"

namespace zx::vortal::detail {

struct GridData {
  IUnknown* owner = nullptr;          // not referenced
  IGridDataSource* source = nullptr;  // referenced
  int options = 0;
  double scroll = 0;                  // layout units along the grid
  std::set<int32_t> selected;
  int32_t current = -1;
  std::map<int32_t, Control*> cells;  // shown cells by index; children of the grid
  std::vector<Control*> spare;        // cells kept for reuse; referenced
  size_t made = 0;
  int32_t shownFirst = -1, shownLast = -1;  // last range reported
  double laidW = -1, laidH = -1;
  int state = 0;                      // 1 while dragging
  IUnknown* dragData = nullptr;       // referenced while dragging
  Control* pressed = nullptr;         // the pressed cell; referenced
  ~GridData();
};

struct PicData {
  double scale = 1, minimum = 0.01, maximum = 16;
  bool fit = true;                    // follows the fit-in scale until a scale is set
  double scrollX = 0, scrollY = 0;    // picture pixels
  double pressScrollX = 0, pressScrollY = 0;
  IPicLayerSource* source = nullptr;  // referenced
  PicDrawing* drawing = nullptr;      // referenced
  // The control's own image scaled down for the scale shown, kept between
  // paints; dropped when the image is set or changed.
  struct _cairo_surface* scaled = nullptr;
  const Image* scaledOf = nullptr;
  double scaledK = 0;
  void DropScaled();
  // Changed on every Redraw and source change: the layer's rows may differ.
  uint64_t generation = 0;
  struct PicShotState* shots = nullptr;  // owned (widgets/PicShot.h)
  ~PicData();
};

struct WebData {
  IBrowser* browser = nullptr;        // referenced
  bool asked = false;                 // the provider was asked
  bool readySent = false;
  ~WebData();
};

}  // namespace zx::vortal::detail
