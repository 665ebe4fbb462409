// The grid: a virtualised list. Only the indices in view have cells, cloned
// from the grid's <item> and reused as the view moves; the owner's cell
// provider fills them.
#include <algorithm>
#include <cmath>

#include "core/ControlData.h"
#include "core/WindowData.h"
#include "render/ScrollBar.h"

namespace zx::vortal {

using detail::ControlData;
using detail::GridData;

namespace detail {

// Turns a scroll offset and an item count into a small set of positioned cells, and turns pointer
// and key input into selection, drag and scroll events. Measure derives the geometry afresh each
// time; GridRealise matches the index-to-cell map to the range in view, GridPlaceCells positions
// the cells and GridAfterLayout reports what changed. The map only borrows its cells: the grid's
// child list holds their references, and retired cells carry theirs into the spare list, so only
// spares are released here. Events and provider calls run the owner's code, so the handlers hold
// references across them and look state up again afterwards.
GridData::~GridData() {
  if (source) source->Release();
  for (Control* c : spare) c->Release();
  if (dragData) dragData->Release();
  if (pressed) pressed->Release();
}

namespace {

// Drag starts after the pointer moved this far from the press (layout units).
constexpr double kDragDistance = 4;

// "Along" is the scrolling direction: down for a vertical grid, rightwards otherwise. A line is
// one row, or one column when horizontal. The cell sizes Measure sets are above zero, so they can
// be divided by.
struct Metrics {
  double cellW = 1, cellH = 1;  // a cell's size
  double main = 1;              // a line's extent along the grid
  double view = 0;              // the content box along the grid
  int per = 1;                  // cells a line
  int32_t count = 0;
  double maxScroll = 0;
};

// The source is asked on every call, so a change in its count shows at the next measurement. No
// source, or a negative count, reads as 0.
int32_t Count(const GridData& g) { return g.source ? std::max<int32_t>(0, g.source->GetLiveCount()) : 0; }

// A size the template doesn't give falls back to the content box, so a plain vertical list has
// cells of full width. Example: a vertical wrapping grid with a box of 320 by 120 and cells of 100
// by 50 has 3 cells a line; 10 items take 4 lines, 200 units, so maxScroll is 80.
Metrics Measure(Control* grid) {
  ControlData& d = *grid->Data();
  GridData& g = *d.grid;
  Metrics m;
  double cw = std::max(0.0, d.rw - d.margin.left - d.margin.right);
  double ch = std::max(0.0, d.rh - d.margin.top - d.margin.bottom);
  const ControlData* t = d.itemTemplate ? d.itemTemplate->Data() : nullptr;
  m.cellW = t && t->hasWidth && t->width > 0 ? t->width : std::max(1.0, cw);
  m.cellH = t && t->hasHeight && t->height > 0 ? t->height : std::max(1.0, ch);
  double across = d.vertical ? cw : ch, crossCell = d.vertical ? m.cellW : m.cellH;
  m.main = d.vertical ? m.cellH : m.cellW;
  m.view = d.vertical ? ch : cw;
  // The small addend keeps an exact fit from losing a cell when the division lands just under a
  // whole number. A cell wider than the box still gets a line to itself.
  if (g.options & kGridOptionWrap) m.per = std::max(1, static_cast<int>(std::floor(across / crossCell + 1e-9)));
  m.count = Count(g);
  // Rounds up, so a last line that is only partly filled counts as a line.
  int32_t lines = (m.count + m.per - 1) / m.per;
  m.maxScroll = std::max(0.0, lines * m.main - m.view);
  return m;
}

// The indices in view, or first > last for none.
void Needed(const Metrics& m, double scroll, int32_t* first, int32_t* last) {
  *first = 0;
  *last = -1;
  // Without items or height to show them, the empty range set above stands, and a loop from first
  // to last does nothing.
  if (m.count == 0 || m.view <= 0) return;
  int32_t firstLine = static_cast<int32_t>(std::floor(scroll / m.main + 1e-9));
  // One past the last line in view. With lines of 50, 3 cells each, a view of 120 and scroll 75,
  // firstLine is 1 and endLine is ceil(3.9) = 4: indices 3 to 11, cut to 9 when there are 10
  // items. The subtracted sliver leaves out a line that only touches the view's edge.
  int32_t endLine = static_cast<int32_t>(std::ceil((scroll + m.view) / m.main - 1e-9));
  *first = firstLine * m.per;
  *last = std::min<int32_t>(m.count - 1, endLine * m.per - 1);
}

// Empty when there is no owner or it doesn't offer the interface. The result takes over the
// reference QueryInterface gave.
Ref<IGridCellProvider> Provider(GridData& g) {
  IGridCellProvider* p = nullptr;
  if (g.owner && g.owner->QueryInterface(IID_GridCellProvider, reinterpret_cast<void**>(&p)) != S_OK) p = nullptr;
  return Ref<IGridCellProvider>::Adopt(p);
}

// Takes a cell out of the tree and keeps it for reuse.
void Retire(Control* grid, Control* cell) {
  // The entry in the grid's cell map is left to the caller, as some callers are walking that map.
  ControlData& d = *grid->Data();
  ForgetSubtree(cell);
  auto it = std::find(d.children.begin(), d.children.end(), cell);
  if (it != d.children.end()) d.children.erase(it);
  cell->Data()->parent = nullptr;
  // The mark by which code that resumes after a callback sees that the cell was dropped meanwhile.
  cell->Data()->gridIndex = -1;
  cell->Data()->laidOut = false;
  d.grid->spare.push_back(cell);  // the child reference moves here
}

// Copies `base` so the pointer details of the input travel with the event, then clears the handled
// flags so an earlier answer doesn't carry over. `cell` is null when the index has no cell at
// present.
void FireGrid(Control* grid, uint32_t id, Control* cell, int32_t first, int32_t last, const EventParam* base) {
  EventParam p = base ? *base : EventParam{};
  p.id = id;
  p.code = 0;
  p.object = cell;
  p.rangeFirst = first;
  p.rangeLast = last;
  p.handled = p.handledDefault = false;
  Fire(grid, p);
}

Control* CellAt(GridData& g, int32_t index) {
  auto it = g.cells.find(index);
  return it == g.cells.end() ? nullptr : it->second;
}

// The count or the size may have shrunk since the offset was set, leaving it past the end.
void ClampScroll(Control* grid) {
  Metrics m = Measure(grid);
  GridData& g = *grid->Data()->grid;
  g.scroll = std::clamp(g.scroll, 0.0, m.maxScroll);
}

// A selection made by the pointer or the keys: the index alone, and current.
void SelectByInput(Control* grid, int32_t index, const EventParam* base) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  GridData& g = *grid->Data()->grid;
  // Copied out first, because listeners may change the selection while the events go out. With {2,
  // 5} selected and index 5 chosen, only 2 is reported as unselected and nothing as newly
  // selected.
  std::vector<int32_t> dropped;
  for (int32_t i : g.selected)
    if (i != index) dropped.push_back(i);
  bool added = !g.selected.count(index);
  // Set before any event, so that a listener asking the grid finds the new selection.
  g.selected = {index};
  Invalidate(grid, false);
  // The cell is looked up for each event, since an earlier listener may have caused it to be
  // retired or given another index.
  for (int32_t i : dropped) FireGrid(grid, kEvGridUnselected, CellAt(*grid->Data()->grid, i), i, i, base);
  if (added) FireGrid(grid, kEvGridSelected, CellAt(*grid->Data()->grid, index), index, index, base);
  GridData& g2 = *grid->Data()->grid;
  if (g2.current != index) {
    g2.current = index;
    FireGrid(grid, kEvGridCurrent, CellAt(g2, index), index, index, base);
  }
}

}  // namespace

// Children without a grid index are ordinary controls: they keep their own rectangle and don't
// scroll. The rest are placed by index alone, so the order of the child list doesn't matter.
void GridPlaceCells(Control* grid, double cx, double cy, double cw, double ch,
                    void (*place)(Control*, double, double, double, double, double, double, void*), void* pass) {
  ControlData& d = *grid->Data();
  ClampScroll(grid);
  Metrics m = Measure(grid);
  for (Control* k : d.children) {
    ControlData& kd = *k->Data();
    if (kd.gridIndex < 0) {
      place(k, kd.left, kd.top, kd.width, kd.height, cx, cy, pass);
      continue;
    }
    int32_t line = kd.gridIndex / m.per, slot = kd.gridIndex % m.per;
    double along = line * m.main - d.grid->scroll;
    if (d.vertical) place(k, slot * m.cellW, along, m.cellW, m.cellH, cx, cy, pass);
    else place(k, along, slot * m.cellH, m.cellW, m.cellH, cx, cy, pass);
  }
  (void)cw;
  (void)ch;
}

// Returns true when cells came or went, false when the range already had its cells. Without a
// template no cells are made, though those out of range are still retired.
bool GridRealise(Control* grid) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  ControlData& d = *grid->Data();
  GridData& g = *d.grid;
  ClampScroll(grid);
  Metrics m = Measure(grid);
  int32_t first, last;
  Needed(m, g.scroll, &first, &last);
  std::vector<std::pair<int32_t, Ref<Control>>> gone, made;
  // Retiring comes before making, so a cell that just left the view can serve an index that enters
  // it in the same pass. Such a cell is in both lists, and is detached under its old index before
  // it is attached under the new one.
  for (auto it = g.cells.begin(); it != g.cells.end();) {
    if (it->first < first || it->first > last) {
      gone.emplace_back(it->first, Ref<Control>::Share(it->second));
      Retire(grid, it->second);
      it = g.cells.erase(it);
    } else {
      ++it;
    }
  }
  if (d.itemTemplate) {
    for (int32_t i = first; i <= last; ++i) {
      if (g.cells.count(i)) continue;
      Control* cell;
      if (!g.spare.empty()) {
        cell = g.spare.back();
        g.spare.pop_back();
      } else {
        cell = d.itemTemplate->Clone();
        // Counts clones only; a cell taken from the spares doesn't raise it.
        ++g.made;
      }
      ControlData& cd = *cell->Data();
      cd.parent = grid;
      cd.gridIndex = i;
      cd.visible = true;
      // The child list takes over the reference that came from the spares or from Clone.
      d.children.push_back(cell);
      g.cells[i] = cell;
      made.emplace_back(i, Ref<Control>::Share(cell));
    }
  }
  if (gone.empty() && made.empty()) return false;
  // The owner hears of the changes once the tree is consistent again.
  Ref<IGridCellProvider> provider = Provider(g);
  IUnknown* owner = g.owner;
  if (provider) {
    for (auto& [i, cell] : gone) provider->DetachItem(owner, i, cell.get());
    for (auto& [i, cell] : made) {
      if (cell->Data()->gridIndex != i) continue;  // dropped by an earlier callback
      provider->AttachItem(owner, i, cell.get());
      // AttachItem may itself have removed or shifted the cell, so its index is checked again
      // before filling.
      if (cell->Data()->gridIndex == i) provider->FillItem(owner, i, cell.get());
    }
  }
  return true;
}

// Compares with what was last reported, and stores the new values before firing, so a layout
// caused by a listener doesn't report the same change again. A negative laidW means no layout was
// recorded yet, so the first one isn't a resize. An empty range is reported as -1, -1.
void GridAfterLayout(Control* grid) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  ControlData& d = *grid->Data();
  GridData& g = *d.grid;
  bool resized = g.laidW >= 0 && (g.laidW != d.rw || g.laidH != d.rh);
  g.laidW = d.rw;
  g.laidH = d.rh;
  int32_t first = g.cells.empty() ? -1 : g.cells.begin()->first;
  int32_t last = g.cells.empty() ? -1 : g.cells.rbegin()->first;
  bool moved = first != g.shownFirst || last != g.shownLast;
  g.shownFirst = first;
  g.shownLast = last;
  if (resized) FireGrid(grid, kEvGridRelaid, nullptr, first, last, nullptr);
  if (moved) FireGrid(grid, kEvGridVisibleRange, nullptr, first, last, nullptr);
}

// Climbs from a control to the cell that contains it. With a grid inside a grid's cell, the inner
// grid's cell is found first. `grid` is written only when a cell is found.
Control* GridCellOf(Control* c, Control** grid) {
  for (; c; c = c->Data()->parent) {
    Control* p = c->Data()->parent;
    if (c->Data()->gridIndex >= 0 && p && p->GetKind() == Kind::Grid) {
      if (grid) *grid = p;
      return c;
    }
  }
  return nullptr;
}

void GridPress(Control* grid, Control* cell, const EventParam& base) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  Ref<Control> keepCell = Ref<Control>::Share(cell);
  GridData& g = *grid->Data()->grid;
  int32_t index = cell->Data()->gridIndex;
  // Taken before the old reference is dropped, as both may be the same cell.
  cell->AddRef();
  if (g.pressed) g.pressed->Release();
  g.pressed = cell;
  FireGrid(grid, kEvGridPressed, cell, index, index, &base);
  // A listener may have retired or shifted the cell; the index would then no longer name what was
  // pressed, so nothing is selected.
  if (cell->Data()->gridIndex == index && grid->Data()->grid) SelectByInput(grid, index, &base);
}

// Starts a drag at most once for a press: state is 0 until then and 1 until the release. From a
// press at (10, 10), a move to (12, 13) is about 3.6 away and does nothing; (13, 14) is 5 away and
// starts it.
void GridMove(Control* grid, const EventParam& base, double pressX, double pressY) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  GridData& g = *grid->Data()->grid;
  if (!g.pressed || g.state != 0) return;
  if (std::hypot(base.x - pressX, base.y - pressY) < kDragDistance) return;
  IGridDragData* maker = nullptr;
  if (!g.owner || g.owner->QueryInterface(IID_GridDragData, reinterpret_cast<void**>(&maker)) != S_OK || !maker) {
    g.state = 1;  // a drag without data still keeps the grid from choosing on release
    return;
  }
  Ref<IGridDragData> keepMaker = Ref<IGridDragData>::Adopt(maker);
  int32_t index = g.pressed->Data()->gridIndex;
  IUnknown* array = nullptr;
  int32_t made = maker->MakeDragData(reinterpret_cast<intptr_t>(grid), index, reinterpret_cast<intptr_t>(grid), &array);
  GridData& g2 = *grid->Data()->grid;
  g2.state = 1;
  if (made && array) {
    array->AddRef();
    if (g2.dragData) g2.dragData->Release();
    g2.dragData = array;
  }
  // The start is announced even when the owner answered that it made no data.
  EventParam p = base;
  p.id = kEvGridDragStart;
  p.object = g2.dragData;
  p.rangeFirst = p.rangeLast = index;
  Fire(grid, p);
}

void GridRelease(Control* grid, Control* cell, Control* over, const EventParam& base) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  Ref<Control> keepCell = Ref<Control>::Share(cell);
  GridData& g = *grid->Data()->grid;
  int32_t index = cell->Data()->gridIndex;
  int state = g.state;
  // Moves the grid's reference into a local, so the data outlives the drop event while the grid is
  // already clear for the next press.
  Ref<IUnknown> data = Ref<IUnknown>::Adopt(std::exchange(g.dragData, nullptr));
  g.state = 0;
  if (g.pressed) g.pressed->Release();
  g.pressed = nullptr;
  FireGrid(grid, kEvGridReleased, cell, index, index, &base);
  Control* overGrid = nullptr;
  Control* overCell = over ? GridCellOf(over, &overGrid) : nullptr;
  if (state == 1) {
    Control* target = overGrid;
    // Over a grid's empty space there is no cell, so the nearest enclosing grid takes the drop,
    // with index -1. It may be another grid than the one the drag began in.
    for (Control* c = over; c && !target; c = c->Data()->parent)
      if (c->GetKind() == Kind::Grid) target = c;
    if (!target) return;
    int32_t at = overCell ? overCell->Data()->gridIndex : -1;
    EventParam p = base;
    p.id = kEvGridDrop;
    p.object = data.get();
    p.rangeFirst = p.rangeLast = at;
    Fire(target, p);
    return;
  }
  // Chosen only when the release is over the pressed cell and no listener has changed its index
  // meanwhile.
  if (overCell == cell && cell->Data()->gridIndex == index)
    FireGrid(grid, kEvGridChosen, cell, index, index, &base);
}

void GridDoubleClick(Control* grid, Control* cell, const EventParam& base) {
  int32_t index = cell->Data()->gridIndex;
  FireGrid(grid, kEvGridDoubleClick, cell, index, index, &base);
}

namespace {
// Scrolls to `scroll` (held to the grid's range) and tells the listeners;
// false when nothing moved.
bool ScrollGridTo(Control* grid, double scroll, const Metrics& m, const EventParam& base) {
  GridData& g = *grid->Data()->grid;
  const double before = g.scroll;
  g.scroll = std::clamp(scroll, 0.0, m.maxScroll);
  // At either end the clamped offset equals the old one, so no event is sent and the caller learns
  // that nothing moved.
  if (g.scroll == before) return false;
  Invalidate(grid, true);
  EventParam p = base;
  p.id = kEvGridScrolled;
  p.code = 0;
  Fire(grid, p);
  EnsureLayout(grid);
  return true;
}
}  // namespace

// One wheel notch is 120 and moves one line; a positive delta goes back towards the start. With
// lines of 50 and scroll 100, a delta of -60 goes to 125.
bool GridWheel(Control* grid, int delta, const EventParam& base) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  EnsureLayout(grid);
  Metrics m = Measure(grid);
  return ScrollGridTo(grid, grid->Data()->grid->scroll - delta / 120.0 * m.main, m, base);
}

bool GridKey(Control* grid, uint32_t key) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  EnsureLayout(grid);
  Metrics m = Measure(grid);
  if (m.count == 0) return false;
  GridData& g = *grid->Data()->grid;
  bool vertical = grid->Data()->vertical;
  int32_t cur = g.current, next;
  // Arrows along the grid step by a whole line, those across it by one cell. In a vertical grid
  // with 3 cells a line and current 7, Up gives 4 and Left gives 6.
  int32_t lineStep = m.per, slotStep = 1;
  switch (key) {
    case 36: next = 0; break;                                      // Home
    case 35: next = m.count - 1; break;                            // End
    case 38: next = cur - (vertical ? lineStep : slotStep); break;  // Up
    case 40: next = cur + (vertical ? lineStep : slotStep); break;  // Down
    case 37: next = cur - (vertical ? slotStep : lineStep); break;  // Left
    case 39: next = cur + (vertical ? slotStep : lineStep); break;  // Right
    default: return false;
  }
  // With no current index, End goes to the last item and the other handled keys to the first.
  if (cur < 0) next = key == 35 ? m.count - 1 : 0;
  // Down from 8 with 3 cells a line and 10 items gives 11, held to 9.
  next = std::clamp<int32_t>(next, 0, m.count - 1);
  // Scrolls without selecting, so that SelectByInput makes the change and its events; coming
  // first, it lets those events find the cell.
  grid->GridEnsureVisible(next, 0);
  SelectByInput(grid, next, nullptr);
  return true;
}

// False when everything fits, leaving `bar` unwritten. The bar runs along the control's full edge,
// margins included, in the same coordinates as wx and wy.
bool GridScrollBar(Control* grid, GridBar* bar) {
  ControlData& d = *grid->Data();
  if (!d.grid) return false;
  Metrics m = Measure(grid);
  if (m.maxScroll <= 0 || m.view <= 0) return false;
  if (d.vertical) {
    *bar = GridBar{d.wx + d.rw - kScrollBarWidth, d.wy, kScrollBarWidth, d.rh, 0, 0, true};
  } else {
    *bar = GridBar{d.wx, d.wy + d.rh - kScrollBarWidth, d.rw, kScrollBarWidth, 0, 0, false};
  }
  const ScrollThumb thumb = ThumbOnTrack(d.vertical ? bar->h : bar->w, m.view, m.maxScroll, d.grid->scroll);
  bar->thumbAt = thumb.at, bar->thumbLength = thumb.length;
  return true;
}

void GridScrollToThumb(Control* grid, double thumbAt, const EventParam& base) {
  Ref<Control> keep = Ref<Control>::Share(grid);
  GridBar bar;
  if (!GridScrollBar(grid, &bar)) return;
  Metrics m = Measure(grid);
  ScrollGridTo(grid, ScrollForThumb(bar.vertical ? bar.h : bar.w, bar.thumbLength, m.maxScroll, thumbAt), m, base);
}

}  // namespace detail

// ---- Grid operations ----
namespace {
// Null for a control that holds no grid data, which the operations below test for.
GridData* G(const Control* c) { return c->Data()->grid.get(); }
}  // namespace

// Stored without a reference: the owner must stay alive as long as it is set here.
void Control::SetGridOwner(IUnknown* owner) {
  if (GridData* g = G(this)) g->owner = owner;
}

void Control::SetGridDataSource(IGridDataSource* source) {
  GridData* g = G(this);
  if (!g) return;
  // The new source is referenced before the old one is released, so setting the same source again
  // can't destroy it.
  if (source) source->AddRef();
  if (g->source) g->source->Release();
  g->source = source;
  detail::Invalidate(this, true);
}

int32_t Control::GridCount() {
  GridData* g = G(this);
  return g ? detail::Count(*g) : 0;
}

int32_t Control::GridIndex(int32_t n) { return n >= 0 && n < GridCount() ? n : -1; }

bool Control::GridIsSelected(int32_t index) const {
  GridData* g = G(this);
  return g && g->selected.count(index);
}

// Sends no events and leaves the current index alone. A negative index clears the selection.
void Control::GridSelect(int32_t index, int add) {
  GridData* g = G(this);
  if (!g) return;
  if (index < 0) g->selected.clear();
  else if (!add) g->selected = {index};
  else g->selected.insert(index);
  detail::Invalidate(this, false);
}

void Control::GridEnsureVisible(int32_t index, int select) {
  GridData* g = G(this);
  if (!g || index < 0 || index >= GridCount()) return;
  detail::EnsureLayout(this);
  detail::Metrics m = detail::Measure(this);
  double top = (index / m.per) * m.main;
  if (top < g->scroll) g->scroll = top;
  else if (top + m.main > g->scroll + m.view) g->scroll = top + m.main - m.view;
  g->scroll = std::clamp(g->scroll, 0.0, m.maxScroll);
  if (select) {
    g->selected = {index};
    g->current = index;
  }
  detail::Invalidate(this, true);
  detail::EnsureLayout(this);
}

void Control::GridSetCurrent(int32_t index) {
  if (GridData* g = G(this)) {
    g->current = index;
    detail::Invalidate(this, false);
  }
}

int32_t Control::GridCurrent() const { return G(this) ? G(this)->current : -1; }

// A shown cell is refilled in place. An index without a cell only has the layout invalidated;
// GridRealise fills it if it comes into view.
void Control::GridAddOrUpdate(int32_t index) {
  GridData* g = G(this);
  if (!g) return;
  Control* cell = detail::CellAt(*g, index);
  if (!cell) {
    detail::Invalidate(this, true);
    return;
  }
  Ref<Control> keep = Ref<Control>::Share(cell);
  if (Ref<IGridCellProvider> p = detail::Provider(*g)) p->FillItem(g->owner, index, cell);
  detail::Invalidate(this, false);
}

namespace {
// Moves every shown cell, selection and current index at or after `from` by `by`.
void Shift(Control* grid, int32_t from, int32_t by) {
  GridData& g = *grid->Data()->grid;
  // Built anew, because moving entries in place would overwrite neighbours: from 3 by 1, cells 2,
  // 3, 4 become 2, 4, 5. Each cell's own index changes along with its key.
  std::map<int32_t, Control*> cells;
  for (auto& [i, c] : g.cells) {
    int32_t n = i >= from ? i + by : i;
    c->Data()->gridIndex = n;
    cells[n] = c;
  }
  g.cells = std::move(cells);
  std::set<int32_t> sel;
  for (int32_t i : g.selected) sel.insert(i >= from ? i + by : i);
  g.selected = std::move(sel);
  // Callers pass a `from` of 0 or more, so a current index of -1, meaning none, stays.
  if (g.current >= from) g.current += by;
}
}  // namespace

void Control::GridItemAdded(int32_t index) {
  if (!G(this) || index < 0) return;
  // The item that was at `index` moves up with its cell and selection, leaving the index without a
  // cell until GridRealise gives it one.
  Shift(this, index, 1);
  detail::Invalidate(this, true);
}

void Control::GridRemoveIndex(int32_t index) {
  GridData* g = G(this);
  if (!g || index < 0) return;
  Ref<Control> keep = Ref<Control>::Share(this);
  // Keeps the cell alive until the provider has heard of its removal at the end.
  Ref<Control> cell = Ref<Control>::Share(detail::CellAt(*g, index));
  if (cell) {
    g->cells.erase(index);
    detail::Retire(this, cell.get());
  }
  // The index has to be gone from the cells and the selection before Shift, since the next item
  // takes its number.
  g->selected.erase(index);
  if (g->current == index) g->current = -1;
  Shift(this, index + 1, -1);
  detail::Invalidate(this, true);
  if (cell)
    if (Ref<IGridCellProvider> p = detail::Provider(*g)) p->DetachItem(g->owner, index, cell.get());
}

// Resets the grid's own state only. The source isn't touched, so whatever it still counts can get
// cells again.
void Control::GridRemoveAll() {
  GridData* g = G(this);
  if (!g) return;
  Ref<Control> keep = Ref<Control>::Share(this);
  std::vector<std::pair<int32_t, Ref<Control>>> gone;
  for (auto& [i, c] : g->cells) {
    gone.emplace_back(i, Ref<Control>::Share(c));
    detail::Retire(this, c);
  }
  g->cells.clear();
  g->selected.clear();
  g->current = -1;
  g->scroll = 0;
  detail::Invalidate(this, true);
  if (Ref<IGridCellProvider> p = detail::Provider(*g))
    for (auto& [i, c] : gone) p->DetachItem(g->owner, i, c.get());
}

// The index of the cell around a control, or -1. A control inside a nested grid's cell gives -1
// here, as the cell found belongs to that inner grid.
int32_t Control::GridIndexOfCell(Control* cellOrChild) {
  Control* grid = nullptr;
  Control* cell = cellOrChild ? detail::GridCellOf(cellOrChild, &grid) : nullptr;
  return cell && grid == this ? cell->Data()->gridIndex : -1;
}

int Control::GridState() const { return G(this) ? G(this)->state : 0; }

void Control::GridSetOption(int option, bool on) {
  GridData* g = G(this);
  // Options are numbered from 1 and kept as bits: option 3 is bit 2, value 4. The limit of 30
  // keeps the shift clear of the sign bit.
  if (!g || option <= 0 || option > 30) return;
  if (on) g->options |= 1 << (option - 1);
  else g->options &= ~(1 << (option - 1));
  detail::Invalidate(this, true);
}

bool Control::GridOption(int option) const {
  GridData* g = G(this);
  return g && option > 0 && option <= 30 && (g->options & (1 << (option - 1)));
}

double Control::GridScroll() {
  detail::EnsureLayout(this);
  return G(this) ? G(this)->scroll : 0;
}

// Cells cloned so far, not those now shown; the code here never lowers it.
size_t Control::GridCellCount() const { return G(this) ? G(this)->made : 0; }

}  // namespace zx::vortal
