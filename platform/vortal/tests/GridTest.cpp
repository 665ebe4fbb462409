/*
 * Drives a grid of up to 10000 items with layout, mouse, wheel and key input, and checks which
 * cells it fills, which events it sends and how far it scrolls. The grid takes its count from
 * Items and has Owner fill its cells; Owner logs the indices and the fixture logs the events, so
 * tests can compare exact sequences. Layout is lazy: a call to Width() or Paint() whose result
 * goes unused is there to bring the cells up to date before a log is read. Logs pile up until a
 * test clears them. A data source on a test's stack is taken off the grid before the test returns.
 */
#include <set>

#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// A data source of N items; GetAt gives no objects, which the grid never needs.
class Items final : public IGridDataSource {
 public:
  explicit Items(int32_t n) : n_(n) {}
  HRESULT QueryInterface(const IID&, void** o) override { *o = nullptr; return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs_; }
  // Only counts and never deletes: these objects live in the fixture or on a test's stack.
  uint32_t Release() override { return --refs_; }
  int32_t GetLiveCount() override { return n_; }
  IUnknown* GetAt(int32_t) override { return nullptr; }
  // Tests write this directly to change the count before they tell the grid of a removal or an
  // addition.
  int32_t n_;
  uint32_t refs_ = 1;
};

// Holds no data; tests only compare its address with the object in the drag events.
class DragArray final : public Object {};

// The grid's owner: fills cells and makes drag data, recording every call.
class Owner final : public IGridCellProvider, public IGridDragData {
 public:
  // Each interface is a separate base with its own address, so the cast must match the one asked
  // for. With drags off, the owner offers no drag data.
  HRESULT QueryInterface(const IID& iid, void** o) override {
    if (iid == IID_GridCellProvider) *o = static_cast<IGridCellProvider*>(this);
    else if (iid == IID_GridDragData && drags) *o = static_cast<IGridDragData*>(this);
    else { *o = nullptr; return E_NOINTERFACE; }
    // The pointer handed out carries a reference, as COM requires.
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // The grid must pass back the very pointer it got from AsOwner. Collecting the cell's address as
  // well shows whether controls are reused: many fills, few addresses.
  void FillItem(IUnknown* owner, intptr_t index, Control* cell) override {
    EXPECT_EQ(owner, static_cast<IGridCellProvider*>(this));
    fills.push_back(static_cast<int32_t>(index));
    cells.insert(cell);
  }
  void AttachItem(IUnknown*, intptr_t index, Control*) override { attached.push_back(static_cast<int32_t>(index)); }
  void DetachItem(IUnknown*, intptr_t index, Control*) override { detached.push_back(static_cast<int32_t>(index)); }
  // The second argument is kept as the index the drag began on. The array stays owned by made,
  // which keeps it alive after the call; no reference is added for the caller.
  int32_t MakeDragData(intptr_t, intptr_t extra, intptr_t, IUnknown** array) override {
    dragFrom = static_cast<int32_t>(extra);
    made.Reset();
    made = Ref<DragArray>::Adopt(new DragArray());
    *array = made.get();
    return 1;
  }
  // Goes through the cell provider base so that the address equals the one FillItem compares with.
  IUnknown* AsOwner() { return static_cast<IGridCellProvider*>(this); }

  uint32_t refs = 1;
  bool drags = true;
  std::vector<int32_t> fills, attached, detached;
  std::set<Control*> cells;
  // Starts at a value that is no index, so a test can tell that MakeDragData ran.
  int32_t dragFrom = -2;
  Ref<DragArray> made;
};

// A copy of the event's fields, since the test reads them after the handler has returned. The
// object is a bare pointer and keeps nothing alive.
struct GridEvent {
  uint32_t id;
  int32_t first, last;
  IUnknown* object;
};

class GridTest : public VortalTest {
 protected:
  void SetUp() override {
    VortalTest::SetUp();
    // The strip shows five cells of 100 across its 500 pixels; wrap is 250 by 100 with cells of
    // 100 by 50, so two lines fit.
    Load(R"(<layout width="600" height="300">
      <grid name="strip" left="0" top="0" width="500" height="100" orientation="h"><item width="100" height="100" background="#FF00FF00"/></grid>
      <grid name="wrap" left="0" top="120" width="250" height="100"><item width="100" height="50"/></grid>
    </layout>)", 600, 300);
    strip = Get(L"strip");
    strip->SetGridOwner(owner.AsOwner());
    strip->SetGridDataSource(&items);
    // Binds by counting through the ids, so the grid's event ids must stay consecutive between
    // these two.
    for (uint32_t id = kEvGridPressed; id <= kEvGridRelaid; ++id) strip->Bind(id, this, OnGrid);
  }
  // The grid lets go of items, and the fixture of the grid, before the base class tears down.
  void TearDown() override {
    strip->SetGridDataSource(nullptr);
    strip.Reset();
    VortalTest::TearDown();
  }
  // Static because Bind takes a plain function; the context brings the fixture back.
  static void OnGrid(void* ctx, Control*, EventParam* p) {
    static_cast<GridTest*>(ctx)->grid.push_back({p->id, p->rangeFirst, p->rangeLast, p->object});
  }
  std::vector<uint32_t> GridIds() const {
    std::vector<uint32_t> out;
    for (auto& e : grid) out.push_back(e.id);
    return out;
  }
  // Gives the newest event with this id, or null if there was none. The pointer goes into the log,
  // so the next event may invalidate it: read it before sending more input.
  const GridEvent* Last(uint32_t id) const {
    for (auto it = grid.rbegin(); it != grid.rend(); ++it)
      if (it->id == id) return &*it;
    return nullptr;
  }

  Items items{10000};
  Owner owner;
  Ref<Control> strip;
  std::vector<GridEvent> grid;
};

TEST_F(GridTest, RealisesAndFillsOnlyTheVisibleCells) {
  EXPECT_EQ(strip->GridCount(), 10000);
  strip->Width();
  EXPECT_EQ(owner.fills, (std::vector<int32_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(owner.attached, owner.fills);
  // Five cells in view, with room for two spare ones.
  EXPECT_LE(strip->GridCellCount(), 7u);
  // Scrolling one cell with the wheel fills just the cell coming into view.
  owner.fills.clear();
  // The wheel delta sits in the high word. Narrowing -120 to 16 bits first keeps its sign from
  // filling the bits above.
  win->Input(WM_MOUSEWHEEL, static_cast<uintptr_t>(static_cast<uint16_t>(-120)) << 16, MakePointParam(50, 50));
  EXPECT_EQ(owner.fills, (std::vector<int32_t>{5}));
  EXPECT_EQ(owner.detached, (std::vector<int32_t>{0}));
  ASSERT_TRUE(Last(kEvGridScrolled));
  ASSERT_TRUE(Last(kEvGridVisibleRange));
  EXPECT_EQ(Last(kEvGridVisibleRange)->first, 1);
  EXPECT_EQ(Last(kEvGridVisibleRange)->last, 5);
  // At the end of the list.
  owner.fills.clear();
  strip->GridEnsureVisible(9999, 0);
  ASSERT_TRUE(Last(kEvGridVisibleRange));
  EXPECT_EQ(Last(kEvGridVisibleRange)->first, 9995);
  EXPECT_EQ(Last(kEvGridVisibleRange)->last, 9999);
  EXPECT_EQ(owner.fills, (std::vector<int32_t>{9995, 9996, 9997, 9998, 9999}));
  // Fifty notches back move one cell of 100 each: from 9995 * 100 = 999500 to 994500.
  for (int i = 0; i < 50; ++i)
    win->Input(WM_MOUSEWHEEL, static_cast<uintptr_t>(120) << 16, MakePointParam(50, 50));
  EXPECT_LE(strip->GridCellCount(), 7u);
  // Counted over the whole test: the far end was filled using the same few controls.
  EXPECT_LE(owner.cells.size(), 7u);
  EXPECT_DOUBLE_EQ(strip->GridScroll(), (9995 - 50) * 100.0);
  // The cells show on screen where their index puts them.
  win->Paint();
  // Cell 9945 now covers x 0 to 100; had the scroll not been applied to its place, the green would
  // be missing.
  EXPECT_EQ(win->PixelAt(50, 50), 0xFF00FF00u);
}

TEST_F(GridTest, ClickSelectsAndChoosesTheCell) {
  strip->Width();
  ASSERT_EQ(GridIds(), (std::vector<uint32_t>{kEvGridVisibleRange}));
  grid.clear();
  Click(250, 50);  // index 2
  EXPECT_EQ(GridIds(), (std::vector<uint32_t>{kEvGridPressed, kEvGridSelected, kEvGridCurrent, kEvGridReleased,
                                              kEvGridChosen}));
  ASSERT_TRUE(grid[0].object);
  // The event carries the cell as IUnknown, so the cast goes down through Object to Control.
  EXPECT_EQ(strip->GridIndexOfCell(static_cast<Control*>(static_cast<Object*>(grid[0].object))), 2);
  EXPECT_EQ(grid[0].first, 2);
  EXPECT_TRUE(strip->GridIsSelected(2));
  EXPECT_EQ(strip->GridCurrent(), 2);
  grid.clear();
  Click(50, 50);
  // The old selection is dropped before the new one is reported; the entry at 1 names index 2, the
  // cell that lost it.
  EXPECT_EQ(GridIds(), (std::vector<uint32_t>{kEvGridPressed, kEvGridUnselected, kEvGridSelected, kEvGridCurrent,
                                              kEvGridReleased, kEvGridChosen}));
  EXPECT_EQ(grid[1].first, 2);
  EXPECT_FALSE(strip->GridIsSelected(2));
  // The keys move the current cell; End reaches the last one.
  grid.clear();
  strip->SetFocus();
  // 35 is the End key.
  win->Input(WM_KEYDOWN, 35, 0);
  EXPECT_EQ(strip->GridCurrent(), 9999);
  ASSERT_TRUE(Last(kEvGridVisibleRange));
  EXPECT_EQ(Last(kEvGridVisibleRange)->first, 9995);
  EXPECT_EQ(Last(kEvGridVisibleRange)->last, 9999);
}

TEST_F(GridTest, CtrlAndShiftClicksOnACellCarryTheirBits) {
  strip->Width();
  std::vector<uint32_t> mods;
  strip->Bind(kEvGridPressed, &mods, [](void* c, Control*, EventParam* p) {
    static_cast<std::vector<uint32_t>*>(c)->push_back(p->modifiers);
  });
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 250 50 ctrl"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 150 50 shift"));
  ASSERT_TRUE(ReplayInputLine(win.get(), "click 50 50"));
  EXPECT_EQ(mods, (std::vector<uint32_t>{kModControl, kModShift, 0}));
  // This grid binds its double click: the second quick press is one; once
  // unbound, it is a click like the first.
  for (int chosen : {1, 2}) {
    // First pass: one choice and one double click. After the unbind, second pass: two choices and
    // no double click, hence 2 - chosen.
    grid.clear();
    ASSERT_TRUE(ReplayInputLine(win.get(), "dblclick 250 50"));
    const std::vector<uint32_t> ids = GridIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kEvGridChosen), chosen);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kEvGridDoubleClick), 2 - chosen);
    strip->Unbind(kEvGridDoubleClick, this, OnGrid);
  }
}

TEST_F(GridTest, SetsSendNoSelectionEvents) {
  strip->Width();
  grid.clear();
  strip->GridSelect(3, 0);
  // With 1 the cell joins the selection, so 3 stays selected; below, index -1 with 0 clears it.
  strip->GridSelect(4, 1);
  EXPECT_TRUE(strip->GridIsSelected(3) && strip->GridIsSelected(4));
  strip->GridSelect(-1, 0);
  EXPECT_FALSE(strip->GridIsSelected(3));
  // The 1 selects the cell too. Index 2 is already in view, so no scroll or range event follows
  // either.
  strip->GridEnsureVisible(2, 1);
  EXPECT_TRUE(strip->GridIsSelected(2));
  EXPECT_TRUE(grid.empty());
}

TEST_F(GridTest, RemovingAndAddingMoveTheCells) {
  strip->Width();
  // Holding a reference lets the test follow this one control as its index changes, and ask about
  // it after the grid has dropped it.
  Ref<Control> third = Ref<Control>::Adopt(strip->ChildAt(3));  // index 3
  ASSERT_TRUE(third);
  EXPECT_EQ(strip->GridIndexOfCell(third.get()), 3);
  strip->GridSelect(4, 0);
  // As a data array removes: count first, then the grid, then the entry.
  owner.fills.clear();
  items.n_ = 9999;
  strip->GridRemoveIndex(2);
  EXPECT_EQ(owner.detached, (std::vector<int32_t>{2}));
  // The same control moves down from 3 to 2 without a refill, and the selection moves from 4 to 3.
  EXPECT_EQ(strip->GridIndexOfCell(third.get()), 2);
  EXPECT_TRUE(strip->GridIsSelected(3));
  strip->Width();
  // Four shown cells kept their contents; only the place freed at the end needs filling.
  EXPECT_EQ(owner.fills, (std::vector<int32_t>{4}));
  owner.fills.clear();
  items.n_ = 10000;
  // Everything shifts back up by one, the selection to 4 again, and only the new cell 0 is filled.
  strip->GridItemAdded(0);
  EXPECT_EQ(strip->GridIndexOfCell(third.get()), 3);
  strip->Width();
  EXPECT_EQ(owner.fills, (std::vector<int32_t>{0}));
  // Refilling a shown cell, and nothing for one out of view.
  owner.fills.clear();
  strip->GridAddOrUpdate(1);
  strip->GridAddOrUpdate(500);
  EXPECT_EQ(owner.fills, (std::vector<int32_t>{1}));
  owner.detached.clear();
  strip->GridRemoveAll();
  EXPECT_EQ(owner.detached.size(), 5u);
  // 4 was the selected index just before, so this checks that clearing the grid forgets the
  // selection.
  EXPECT_FALSE(strip->GridIsSelected(4));
  EXPECT_EQ(strip->GridIndexOfCell(third.get()), -1);
}

TEST_F(GridTest, DragMakesDataAndDropsIt) {
  win->Input(WM_LBUTTONDOWN, 1, MakePointParam(150, 50));
  // Twenty pixels with the button held are enough to turn the press on cell 1 into a drag.
  win->Input(WM_MOUSEMOVE, 1, MakePointParam(170, 50));
  EXPECT_EQ(owner.dragFrom, 1);
  EXPECT_EQ(strip->GridState(), 1);
  ASSERT_TRUE(Last(kEvGridDragStart));
  EXPECT_EQ(Last(kEvGridDragStart)->object, owner.made.get());
  win->Input(WM_MOUSEMOVE, 1, MakePointParam(350, 50));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(350, 50));
  EXPECT_EQ(strip->GridState(), 0);
  ASSERT_TRUE(Last(kEvGridDrop));
  // The drop reports the cell under the pointer: x 350 is in cell 3.
  EXPECT_EQ(Last(kEvGridDrop)->first, 3);
  EXPECT_EQ(Last(kEvGridDrop)->object, owner.made.get());
  // A release that ends a drag does not choose a cell.
  EXPECT_FALSE(Last(kEvGridChosen));
}

TEST_F(GridTest, OptionOneFlowsCellsAcrossTheGrid) {
  Items few(5);
  Owner other;
  Ref<Control> g = Get(L"wrap");
  g->SetGridOwner(other.AsOwner());
  g->SetGridDataSource(&few);
  g->Width();
  EXPECT_EQ(other.fills, (std::vector<int32_t>{0, 1}));  // one a line, two lines in view
  other.fills.clear();
  g->GridSetOption(1, true);
  g->Width();
  // 250 pixels hold two cells of 100, so four are in view; 0 and 1 are already filled.
  EXPECT_EQ(other.fills, (std::vector<int32_t>{2, 3}));  // two a line
  Ref<Control> c3 = Ref<Control>::Adopt(g->ChildAt(3));
  double x, y;
  c3->WindowRect(&x, &y, nullptr, nullptr);
  EXPECT_DOUBLE_EQ(x, 100);
  // Index 3 is the second cell of the second line: x 100, y 120 + 50.
  EXPECT_DOUBLE_EQ(y, 170);
  g->SetGridDataSource(nullptr);
}

TEST_F(GridTest, ALongGridHasAScrollBarThePointerDrags) {
  // Five lines of 50 in a view of 100: 150 to scroll; the bar is the grid's
  // right 10 (x 240 to 250, y 120 to 220) with a thumb of 100 * 100 / 250.
  Items five(5);
  Owner other;
  Ref<Control> g = Get(L"wrap");
  g->SetGridOwner(other.AsOwner());
  g->SetGridDataSource(&five);
  win->Paint();
  const uint32_t cell = win->PixelAt(120, 200);
  const uint32_t thumb = win->PixelAt(245, 140);
  EXPECT_NE(thumb, cell) << "the thumb shows at the top";
  EXPECT_NE(win->PixelAt(245, 200), win->PixelAt(245, 140)) << "below it the track";
  // The thumb dragged to the end of the track shows the last line.
  win->Input(WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(245, 130));
  win->Input(WM_MOUSEMOVE, MK_LBUTTON, MakePointParam(245, 180));
  // The thumb is 40 long on a track of 100, so 60 of travel stand for 150 of scroll. The pointer
  // moved 50, giving 125.
  EXPECT_DOUBLE_EQ(g->GridScroll(), 150 * 50.0 / 60);
  win->Input(WM_MOUSEMOVE, MK_LBUTTON, MakePointParam(245, 400));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(245, 400));
  EXPECT_DOUBLE_EQ(g->GridScroll(), 150);
  EXPECT_EQ(other.fills.back(), 4);
  EXPECT_EQ(g->GridCurrent(), -1) << "a press on the bar is not a press on a cell";
  win->Input(WM_MOUSEMOVE, 0, MakePointParam(245, 130));
  EXPECT_DOUBLE_EQ(g->GridScroll(), 150) << "let go, the pointer no longer scrolls";
  win->Paint();
  // At the end the thumb covers y 180 to 220, where the track showed before.
  EXPECT_EQ(win->PixelAt(245, 200), thumb) << "the thumb shows at the bottom";
  // A press on the track brings the thumb's middle there.
  win->Input(WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(245, 121));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(245, 121));
  EXPECT_DOUBLE_EQ(g->GridScroll(), 0);
  // A grid that fits has no bar: nothing holds the pointer, presses reach the cells.
  Items two(2);
  // Two lines of 50 fill the view of 100 exactly, which still counts as fitting.
  g->SetGridDataSource(&two);
  win->Input(WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(245, 130));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(245, 130));
  win->Input(WM_LBUTTONDOWN, MK_LBUTTON, MakePointParam(50, 130));
  win->Input(WM_LBUTTONUP, 0, MakePointParam(50, 130));
  EXPECT_EQ(g->GridCurrent(), 0);
  g->SetGridDataSource(nullptr);
}

}  // namespace
}  // namespace zx::vortal::test
