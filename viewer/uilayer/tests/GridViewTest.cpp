/*
 * Drives the template grid view, its data array, its drag adapters and its job thread, with small
 * counted doubles in place of real items and handlers. The grid tests load a horizontal strip,
 * give the view items, paint so that cells are filled, then pump the UI thread until content
 * loaded on the job thread has come back by posted message. The array, adapter and job thread
 * tests need no window and check order, counts and references directly. Reference counts are the
 * common measure: a token starts at 1 for the test, so any count above that is held by the code
 * under test.
 */
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Thread.h"
#include "tests/UiTestFrame.h"
#include "uilayer/TemplGridView.h"

namespace uilayer::test {
namespace {

// A counted object standing in for a job or a foreign item.
class Token final : public IUnknown {
 public:
  explicit Token(int id = 0) : id(id) {}
  HRESULT QueryInterface(const IID&, void** o) override {
    *o = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Reaching zero frees nothing, so tokens can live on the stack or in a container and their
  // counts stay readable after the last release.
  uint32_t Release() override { return --refs; }
  int id;
  std::atomic<uint32_t> refs{1};
};

// An item whose content is loaded on the job thread; it records the threads.
class SlowItem final : public IPz4TemplGridItem {
 public:
  int IsContentReady() override { return ready.load(); }
  int LoadContent() override {
    // The thread id is stored before ready is set, so a UI thread that sees ready as 1 also sees
    // the id of the loading thread.
    loadThread = zx::CurrentThreadId();
    ready = 1;
    return 1;
  }
  std::wstring GetText() override { return L"x"; }
  std::atomic<int> ready{0};
  std::atomic<zx::ThreadId> loadThread{0};
};

// Checks in every fill that the engine is reached on the UI thread only.
class CheckedView final : public CPz4TemplGridView {
 public:
  CheckedView(Control* grid, zx::ThreadId ui) : CPz4TemplGridView(grid, 0), ui_(ui) {}
  void FillItem(IUnknown* owner, intptr_t index, Control* control) override {
    // The count is taken before the base fills the cell, so a call from a wrong thread is recorded
    // whatever the fill then does.
    if (zx::CurrentThreadId() != ui_) ++offThread;
    ++fills;
    CPz4TemplGridView::FillItem(owner, index, control);
  }
  std::atomic<int> offThread{0}, fills{0};

 private:
  zx::ThreadId ui_;
};

class RecordingSink final : public IPz4TemplGridSink {
 public:
  // For item events rangeFirst carries the index of the item, which is why both lists hold plain
  // indexes.
  void OnItemClick(Control*, zx::vortal::EventParam* p, CPz4TemplGridView*) override { clicks.push_back(p->rangeFirst); }
  void OnGridEventD0002(Control*, zx::vortal::EventParam* p, CPz4TemplGridView*) override {
    chosen.push_back(p->rangeFirst);
  }
  // Kind and tag differ from each other and from the default 0, so a drag entry that mixed them up
  // or never asked the sink would show it.
  int32_t GetDragKind() override { return 4; }
  int32_t GetDragTag() override { return 77; }
  std::vector<int32_t> clicks, chosen;
};

// Cells are 100 wide in a strip that starts at x 0 and y 600, so cell n covers x from 100n to 100n
// + 99. A strip 1000 wide therefore shows about ten cells at once.
constexpr char kGridXml[] = R"(<layout width="1024" height="738">
  <grid name="strip" left="0" top="600" width="1000" height="120" orientation="h">
    <item width="100" height="100"><image name="_image" left="0" top="0" width="100" height="80"/><label name="_text" left="0" top="80" width="100" height="20"/><panel name="_roll" left="0" top="0" width="100" height="2" visible="false"/><panel name="_push" left="0" top="98" width="100" height="2" visible="false"/></item>
  </grid>
</layout>)";

class GridViewTest : public UiFrameTest {
 public:
  void SetUp() override {
    UiFrameTest::SetUp();
    Load(kGridXml);
    grid = Get(L"strip");
    view = new CheckedView(grid.get(), zx::CurrentThreadId());
    view->SetSink(&sink);
  }
  void TearDown() override {
    // The view is null when SetUp stopped early. It goes before the test's grid reference and the
    // frame, because it still holds the grid and its event bindings.
    if (view) view->Release();
    grid.Reset();
    UiFrameTest::TearDown();
  }
  std::vector<IUnknown*> MakeItems(int n) {
    std::vector<IUnknown*> v;
    // Each item starts with one reference that belongs to the test. The view's array adds its own,
    // so every test must still call ReleaseAll.
    for (int i = 0; i < n; ++i) v.push_back(new SlowItem());
    return v;
  }
  static void ReleaseAll(std::vector<IUnknown*>& v) {
    for (IUnknown* i : v) i->Release();
  }
  // Pumps the UI thread until `done` or a generous bound passes.
  template <class F>
  bool PumpUntil(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the clock, so one that already holds returns at once without
    // pumping. The yield gives the job thread a chance to run between rounds.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      Pump();
      std::this_thread::yield();
    }
    return true;
  }

  Ref<Control> grid;
  CheckedView* view = nullptr;
  RecordingSink sink;
};

TEST_F(GridViewTest, ThousandItemsLoadOnTheJobThreadAndReachTheEngineOnTheUiThread) {
  auto items = MakeItems(1000);
  view->SetItems(items);
  // Painting makes the grid create its visible cells and ask the view to fill them; without it no
  // item would be queued.
  win->Paint();
  // The visible cells were filled and their items queued for loading.
  int visible = 0;
  for (int i = 0; i < 1000; ++i)
    if (static_cast<SlowItem*>(items[size_t(i)])->Flags() & kItemShown) ++visible;
  ASSERT_GT(visible, 0);
  // The list has not been scrolled, so the shown items are the first ones and indexes 0 to visible
  // - 1 stand for them. An empty queue alone would not do, as the last job may still be running.
  ASSERT_TRUE(PumpUntil([&] {
    for (int i = 0; i < visible; ++i)
      if (!static_cast<SlowItem*>(items[size_t(i)])->ready) return false;
    return view->Jobs().JobCount() == 0;
  }));
  // The loaded content crosses to this thread by a posted message, which may
  // still be on its way when the last job ends.
  auto showsText = [&](int i) {
    auto* item = static_cast<SlowItem*>(items[size_t(i)]);
    if (!item->BoundControl()) return false;
    // Find returns a reference that Adopt takes over without adding another, while BoundControl is
    // only borrowed from the item.
    Ref<Control> text = Ref<Control>::Adopt(item->BoundControl()->Find(L"_text"));
    return text && text->Text() == L"x";
  };
  // The result is not checked here: on a timeout the loop below fails with the index of the cell
  // that lacks its text.
  PumpUntil([&] {
    win->Paint();
    for (int i = 0; i < visible; ++i)
      if (!showsText(i)) return false;
    return true;
  });
  for (int i = 0; i < visible; ++i) {
    auto* item = static_cast<SlowItem*>(items[size_t(i)]);
    EXPECT_NE(item->loadThread.load(), zx::CurrentThreadId()) << i;
    // Loaded content was put on screen: the cell shows the item's text.
    ASSERT_TRUE(item->BoundControl()) << i;
    Ref<Control> text = Ref<Control>::Adopt(item->BoundControl()->Find(L"_text"));
    EXPECT_EQ(text->Text(), L"x") << i;
  }
  // Scroll to the end: more loads, all engine calls still on this thread.
  grid->GridEnsureVisible(999, 0);
  win->Paint();
  ASSERT_TRUE(PumpUntil([&] { return static_cast<SlowItem*>(items[999])->ready.load() == 1; }));
  EXPECT_EQ(view->offThread.load(), 0);
  // Scrolling filled further cells, so the fills must outnumber the cells first shown. This also
  // proves that the thread check above was exercised.
  EXPECT_GT(view->fills.load(), visible);
  ReleaseAll(items);
}

TEST_F(GridViewTest, RangeSetsTheJobMaximum) {
  zx::vortal::EventParam p;
  p.id = 0xd0004;
  p.rangeFirst = 10;
  p.rangeLast = 21;
  // The maximum becomes the number of cells in the range, both ends included: 21 - 10 + 1 = 12. Of
  // the 20 jobs added next, the 8 oldest are dropped.
  view->OnRangeChanged(grid.get(), &p);
  std::deque<Token> tokens(20);
  // No Kick follows, so nothing takes jobs from the queue and the count is exact.
  for (Token& t : tokens) view->Jobs().AddJob(&t);
  EXPECT_EQ(view->Jobs().JobCount(), 12);
  // The queue holds references to tokens that end with this scope, while the view lives on until
  // TearDown.
  view->Jobs().ClearJobs();
}

// An item named by its number, whose text arrives from the job thread.
class NamedItem final : public IPz4TemplGridItem {
 public:
  explicit NamedItem(int n) : name(std::to_wstring(n)) {}
  int IsContentReady() override { return ready.load(); }
  int LoadContent() override {
    ready = 1;
    return 1;
  }
  std::wstring GetText() override { return name; }
  std::wstring name;
  std::atomic<int> ready{0};
};

// Each shown cell ends up with its own item's content: after a shorter list
// set the job maximum, after scrolling, and after a removal.
TEST_F(GridViewTest, EveryShownCellGetsItsOwnItemsContent) {
  std::vector<IUnknown*> items;
  const auto set = [&](int n) {
    // The view's array still references the old items here, so dropping the test's references
    // cannot free an item that is bound to a cell.
    ReleaseAll(items);
    items.clear();
    for (int i = 0; i < n; ++i) items.push_back(new NamedItem(i));
    view->SetItems(items);
  };
  // The cells on screen and whether each shows the text of the item at its index.
  const auto cellsOwn = [&](std::string* seen) {
    // Paint creates and fills the cells, then Pump delivers the messages that put loaded content
    // into them. Both are repeated on every poll.
    win->Paint();
    Pump();
    int shown = 0;
    bool all = true;
    *seen = "";
    for (size_t k = 0; k < grid->ChildCount(); ++k) {
      Ref<Control> cell = Ref<Control>::Adopt(grid->ChildAt(k));
      const int32_t i = grid->GridIndexOfCell(cell.get());
      // A negative index means that the child currently stands for no item, so there is nothing to
      // compare.
      if (i < 0) continue;
      ++shown;
      Ref<Control> text = Ref<Control>::Adopt(cell->Find(L"_text"));
      // The grid's index is used directly on the test's list, so that list must change in step
      // with the view's.
      const std::wstring want = static_cast<NamedItem*>(items[size_t(i)])->name;
      const bool own = text && text->Text() == want;
      *seen += " " + std::to_string(i) + (own ? "" : "!");
      all = all && own;
    }
    // Requiring at least one shown cell keeps an empty grid from passing. In the failure text a
    // cell with wrong content has "!" after its index.
    return shown > 0 && all;
  };
  std::string seen;
  set(2);
  EXPECT_TRUE(PumpUntil([&] { return cellsOwn(&seen); })) << seen;
  // Ten shown cells after two: the two-job maximum of the short list once dropped the first eight.
  set(40);
  EXPECT_TRUE(PumpUntil([&] { return cellsOwn(&seen); })) << seen;
  EXPECT_GE(grid->GridCount(), 10);
  grid->GridEnsureVisible(25, 0);
  EXPECT_TRUE(PumpUntil([&] { return cellsOwn(&seen); })) << seen;
  const int32_t gone = 26;  // shown
  view->RemoveAt(gone);
  items[size_t(gone)]->Release();
  // Mirrors the removal, so that index 26 now means the item named 27. A cell that kept the
  // removed item's text would be caught.
  items.erase(items.begin() + gone);
  EXPECT_TRUE(PumpUntil([&] { return cellsOwn(&seen); })) << seen;
  ReleaseAll(items);
}

TEST_F(GridViewTest, AddItemsContinuesTheIndexesAndTellsTheGrid) {
  auto first = MakeItems(5), more = MakeItems(3);
  view->SetItems(first);
  EXPECT_EQ(grid->GridCount(), 5);
  view->AddItems(more);
  EXPECT_EQ(view->GetCount(), 8);
  EXPECT_EQ(grid->GridCount(), 8);
  for (int i = 0; i < 3; ++i) {
    auto* g = static_cast<IPz4TemplGridItem*>(static_cast<SlowItem*>(more[size_t(i)]));
    // Numbering goes on from the five items already there, so the added ones get 5, 6 and 7.
    EXPECT_EQ(g->Index(), 5 + i);
    EXPECT_EQ(g->OwnerView(), view);
    EXPECT_EQ(view->IndexOf(more[size_t(i)]), 5 + i);
  }
  ReleaseAll(first);
  ReleaseAll(more);
}

TEST_F(GridViewTest, RemovingAForeignItemChangesNothingAndRemovingAnOwnOneShiftsTheRest) {
  auto items = MakeItems(4);
  view->SetItems(items);
  auto* stranger = new SlowItem();
  Token foreign;
  // Two kinds of outsider: a proper grid item that is not in this view, and an object that does
  // not answer to the item interface at all.
  view->RemoveItems({stranger, &foreign});
  EXPECT_EQ(view->GetCount(), 4);
  EXPECT_EQ(grid->GridCount(), 4);
  view->RemoveItems({items[1]});
  EXPECT_EQ(view->GetCount(), 3);
  EXPECT_EQ(grid->GridCount(), 3);
  EXPECT_EQ(view->IndexOf(items[2]), 1);
  // The test still holds its own reference to the removed item, so its pointer remains valid for
  // the lookup.
  EXPECT_EQ(view->IndexOf(items[1]), -1);
  ReleaseAll(items);
  stranger->Release();
}

TEST_F(GridViewTest, DragDataNeedsASelection) {
  auto items = MakeItems(3);
  view->SetItems(items);
  Token sentinel;
  IUnknown* array = &sentinel;
  IUnknown* none = nullptr;
  // With nothing selected the call answers 0 and leaves the output null.
  EXPECT_EQ(view->MakeDragData(1, 0, 1, &none), 0);
  EXPECT_EQ(none, nullptr);
  // With a selection: one drag item per selected item, tag and kind from the sink.
  grid->GridSelect(1, 0);
  IUnknown* made = nullptr;
  ASSERT_EQ(view->MakeDragData(1, 0, 1, &made), 1);
  auto* out = dynamic_cast<CPz4VorArrayImp*>(made);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->GetTotal(), 1);
  // GetAt and GetItem both return a new reference, so each has its own Release below, apart from
  // the one for the array.
  auto* d = static_cast<CPz4DragDropDataItem*>(out->GetAt(0));
  EXPECT_EQ(d->GetTag(), 77);
  EXPECT_EQ(d->GetKind(), 4);
  EXPECT_EQ(d->GetSource(), static_cast<void*>(&sink));
  IUnknown* wrapped = d->GetItem();
  EXPECT_EQ(wrapped, items[1]);
  wrapped->Release();
  d->Release();
  made->Release();
  (void)array;
  ReleaseAll(items);
}

TEST_F(GridViewTest, CustomizeAdapterIsKeptAndDragAdaptersAreNew) {
  void *a = nullptr, *b = nullptr, *c = nullptr, *d = nullptr;
  ASSERT_EQ(view->QueryInterface(zx::vortal::IID_GridCellProvider, &a), S_OK);
  ASSERT_EQ(view->QueryInterface(zx::vortal::IID_GridCellProvider, &b), S_OK);
  EXPECT_EQ(a, b);
  ASSERT_EQ(view->QueryInterface(zx::vortal::IID_GridDragData, &c), S_OK);
  ASSERT_EQ(view->QueryInterface(zx::vortal::IID_GridDragData, &d), S_OK);
  // Both adapters are still referenced at this point, so different addresses really mean two
  // objects and not one address used twice.
  EXPECT_NE(c, d);
  // Starts non-null to show that a refused query clears the output.
  void* other = &a;
  EXPECT_EQ(view->QueryInterface(IID{1, 2, 3, {}}, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  // The two queries gave the same pointer but one reference each, so it is released twice. Each
  // void pointer is cast back to the interface it was asked for.
  for (void* p : {a, b}) static_cast<zx::vortal::IGridCellProvider*>(p)->Release();
  for (void* p : {c, d}) static_cast<zx::vortal::IGridDragData*>(p)->Release();
}

TEST_F(GridViewTest, ClicksReachTheSinkAndMarkTheItem) {
  auto items = MakeItems(10);
  view->SetItems(items);
  win->Paint();
  // x 250 lies in 200 to 299, which is index 2, and y 650 lies inside the cell's height of 100
  // from 600.
  Click(250, 650);  // the third cell
  EXPECT_EQ(sink.chosen, (std::vector<int32_t>{2}));
  EXPECT_EQ(sink.clicks, (std::vector<int32_t>{2}));
  // Pressed then released: the pressed flag is clear again.
  EXPECT_EQ(static_cast<SlowItem*>(items[2])->Flags() & kItemPressed, 0u);
  // An event naming no item still reaches the sink.
  zx::vortal::EventParam p;
  p.id = 0xd0000;
  // Only ten items exist, so index 55 finds none and there is no flag to set, yet the event must
  // be passed on.
  p.rangeFirst = 55;
  view->OnItemClick(grid.get(), &p);
  EXPECT_EQ(sink.clicks.back(), 55);
  ReleaseAll(items);
}

// ---- Array, adapters, drag items ----

TEST(VorArrayTest, MarksCountsAndRemoval) {
  Token t[4] = {Token(0), Token(1), Token(2), Token(3)};
  auto* a = new CPz4VorArrayImp();
  // The second token is added twice and so has 3 references, one for the test and two for the
  // array.
  a->Append({&t[0], &t[1], &t[2], &t[3], &t[1]});
  // Removal goes by position: only the last entry goes, taking the count from 3 to 2 and leaving
  // the entry at index 1.
  a->RemoveEntry(4);
  EXPECT_EQ(t[1].refs, 2u);
  // A mark lowers the live count but keeps the entry in place, giving 3 live out of 4 in total.
  a->MarkRemoved(2);
  EXPECT_EQ(a->GetLiveCount(), 3);
  EXPECT_EQ(a->GetTotal(), 4);
  // The mark must leave together with its entry. If it stayed, it would fall on the token that
  // moves down from index 3 to 2, and the live count would be 2.
  a->RemoveEntry(2);
  EXPECT_EQ(a->GetLiveCount(), 3);
  EXPECT_EQ(a->GetTotal(), 3);
  IUnknown* moved = a->GetAt(2);
  EXPECT_EQ(moved, &t[3]);
  moved->Release();
  EXPECT_EQ(a->GetAt(-1), nullptr);
  EXPECT_EQ(a->GetAt(a->GetTotal()), nullptr);
  a->Append({&t[0]});
  // The first token is now at both 0 and 3; the search reports the lowest index.
  EXPECT_EQ(a->Find(&t[0]), 0);
  EXPECT_EQ(a->Find(&t[2]), -1);
  a->Release();
  for (Token& k : t) EXPECT_EQ(k.refs, 1u) << k.id;
}

TEST(DragItemTest, WithoutAnItem) {
  auto* d = new CPz4DragDropDataItem();
  void* out = d;
  EXPECT_EQ(d->QueryInterface(IID_IPz4TemplGridItem, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(d->GetTag(), 0);
  EXPECT_EQ(d->GetPicture(), nullptr);
  EXPECT_EQ(d->GetState(), 1);
  EXPECT_EQ(d->GetValue(), 0.0);
  d->Release();
}

// Hands out a fresh array per call.
class ArrayMaker final : public IPz4TemplGridCallback {
 public:
  void FillItem(IUnknown*, intptr_t, Control*) override {}
  void AttachItem(IUnknown*, intptr_t, Control*) override {}
  void DetachItem(IUnknown*, intptr_t, Control*) override {}
  int32_t MakeDragData(intptr_t, intptr_t, intptr_t, IUnknown** array) override {
    *array = &tokens[n++];
    return 1;
  }
  Token tokens[2];
  int n = 0;
};

TEST(DragAdapterTest, TheFirstArrayIsReleasedWhenTheSecondCallBegins) {
  ArrayMaker maker;
  auto* adapter = new CPz4DCDataItemDragDropImp(&maker);
  IUnknown* out = nullptr;
  // The maker hands out its tokens without adding a reference, so the test adds the one that the
  // adapter will later release.
  maker.tokens[0].AddRef();  // the reference the adapter keeps
  adapter->MakeDragData(1, 0, 1, &out);
  EXPECT_EQ(maker.tokens[0].refs, 2u);
  maker.tokens[1].AddRef();
  adapter->MakeDragData(1, 0, 1, &out);
  // The second call gave up the array of the first, 2 back to 1, before keeping the new one. The
  // adapter's own end does the same for the second token.
  EXPECT_EQ(maker.tokens[0].refs, 1u);
  adapter->Release();
  EXPECT_EQ(maker.tokens[1].refs, 1u);
}

// ---- Job thread ----

class Recorder final : public IPz4JobHandler {
 public:
  int Process(IUnknown* job) override {
    std::unique_lock lock(mu);
    seen.push_back(static_cast<Token*>(job)->id);
    cv.notify_all();
    // Waiting gives up the mutex, so the test can read what was seen and set release while the
    // handler is still inside Process.
    if (blockFirst && seen.size() == 1) cv.wait(lock, [this] { return release; });
    return answer;
  }
  void OnQueueEmpty() override {
    std::lock_guard lock(mu);
    ++empties;
    cv.notify_all();
  }
  template <class F>
  bool WaitFor(F f) {
    // The condition runs with the mutex held, so it may read the recorder's fields directly. A
    // false result means that 20 seconds passed.
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20), f);
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> seen;
  int empties = 0;
  int answer = 1;
  bool blockFirst = false, release = false;
};

TEST(JobThreadTest, TheNewestJobsWithinTheMaximumStayInOrder) {
  std::deque<Token> tokens;
  // A token holds an atomic and cannot be moved. A deque can add elements at its end without
  // moving the earlier ones, and the queued pointers stay valid.
  for (int i = 0; i < 20; ++i) tokens.emplace_back(i);
  CPz4JobThread jobs;
  jobs.SetMaxJobs(12);
  for (Token& t : tokens) jobs.AddJob(&t);
  IUnknown* queued[20];
  int32_t n = 0;
  jobs.SnapshotJobs(queued, 20, &n);
  ASSERT_EQ(n, 12);
  // With 20 added and room for 12, ids 0 to 7 were pushed out and the queue runs from 8 to 19,
  // oldest first.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<Token*>(queued[i])->id, 8 + i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(tokens[size_t(i)].refs, 1u) << i;
  // The count of 2 is the test's reference plus the queue's, which also shows that the snapshot
  // added none of its own.
  for (int i = 8; i < 20; ++i) EXPECT_EQ(tokens[size_t(i)].refs, 2u) << i;
  jobs.ClearJobs();
  for (Token& t : tokens) EXPECT_EQ(t.refs, 1u);
}

TEST(JobThreadTest, KickOnAnEmptyQueueStartsNothing) {
  CPz4JobThread jobs;
  Recorder r;
  jobs.SetHandler(&r);
  jobs.Kick();
  EXPECT_FALSE(jobs.IsRunning());
  // No thread was started, so there is nothing to wait for and the answer is 0.
  EXPECT_EQ(jobs.StopWithin(100), 0);
  EXPECT_EQ(r.empties, 0);
}

TEST(JobThreadTest, AHandlerThatPausesLeavesTheRestQueuedUntilTheNextKick) {
  Token a(1), b(2), c(3);
  CPz4JobThread jobs;
  Recorder r;
  // An answer of 0 from Process tells the job thread to pause after the current job.
  r.answer = 0;
  jobs.SetHandler(&r);
  jobs.AddJob(&a);
  jobs.AddJob(&b);
  jobs.AddJob(&c);
  jobs.Kick();
  ASSERT_TRUE(r.WaitFor([&] { return r.seen.size() == 1; }));
  // Paused: nothing else is taken however long we look.
  EXPECT_EQ(jobs.JobCount(), 2);
  {
    std::lock_guard lock(r.mu);
    // Process holds the mutex until it returns, so the first job has already answered 0 and this
    // change affects only later jobs.
    r.answer = 1;
  }
  jobs.Kick();
  ASSERT_TRUE(r.WaitFor([&] { return r.seen.size() == 3 && r.empties >= 1; }));
  // The first job appears once: it had left the queue before it was handled, so pausing does not
  // bring it back.
  EXPECT_EQ(r.seen, (std::vector<int>{1, 2, 3}));
  // The handler records a job before the thread releases it, so the counts are compared only after
  // the stop.
  jobs.Stop();
  EXPECT_EQ(a.refs + b.refs + c.refs, 3u);
}

TEST(JobThreadTest, StopWithinABusyHandlerReportsItAndKillsNothing) {
  Token a(1), b(2);
  Recorder r;
  r.blockFirst = true;
  // Made on the heap so that it can be deleted while the handler is still blocked.
  auto* jobs = new CPz4JobThread();
  jobs->SetHandler(&r);
  jobs->AddJob(&a);
  jobs->AddJob(&b);
  jobs->Kick();
  ASSERT_TRUE(r.WaitFor([&] { return r.seen.size() == 1; }));
  // The answer 1 means that the handler was still inside Process when the 20 milliseconds ran out.
  EXPECT_EQ(jobs->StopWithin(20), 1);
  // The object goes while the handler still runs; the thread keeps what it uses.
  delete jobs;
  {
    std::lock_guard lock(r.mu);
    r.release = true;
    r.cv.notify_all();
  }
  // The late call finishes and releases its job; the rest was dropped.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((a.refs != 1 || b.refs != 1) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
  // The second job was released without being handled, although it was queued when the stop was
  // requested.
  EXPECT_EQ(r.seen, (std::vector<int>{1}));
}

TEST(JobThreadTest, AHandlerSwapWaitsForARunningProcess) {
  Token a(1);
  Recorder r, other;
  r.blockFirst = true;
  CPz4JobThread jobs;
  jobs.SetHandler(&r);
  jobs.AddJob(&a);
  jobs.Kick();
  ASSERT_TRUE(r.WaitFor([&] { return r.seen.size() == 1; }));
  EXPECT_EQ(jobs.StopWithin(10), 1);
  std::atomic<bool> swapped{false};
  // The swap needs its own thread: it blocks until Process returns, and this thread is the one
  // that lets Process go on.
  std::thread swapper([&] {
    jobs.SetHandler(&other);
    swapped = true;
  });
  std::this_thread::yield();
  EXPECT_FALSE(swapped.load());
  {
    std::lock_guard lock(r.mu);
    r.release = true;
    r.cv.notify_all();
  }
  // The join can end only after SetHandler has returned, which in turn needs the release above.
  swapper.join();
  EXPECT_TRUE(swapped.load());
  // The lock is usable again: a new kick runs the new handler.
  Token b(2);
  jobs.AddJob(&b);
  jobs.Kick();
  ASSERT_TRUE(other.WaitFor([&] { return other.seen.size() == 1; }));
  // The second token is declared after the job thread object and so is destroyed before it;
  // stopping here ends the work while both still exist.
  jobs.Stop();
}

}  // namespace
}  // namespace uilayer::test
