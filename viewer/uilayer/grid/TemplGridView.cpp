/*
 * Feeds an engine grid from an array of items and loads their content in the background. When the
 * grid asks for a cell, a ready item is drawn at once and another is queued to the job thread;
 * Process loads it there, and the index to refresh travels back through pending_ and a posted
 * message to the UI thread. Grid events run through a route table to handlers that update item
 * flags and then tell sink_. lock_ guards pending_ and the replacing of array_, which the job
 * thread reads. The loader must be stopped and its handler cleared before the view is destroyed.
 */
#include "uilayer/TemplGridView.h"

#include <algorithm>
#include <thread>

#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "util/Ost.h"
#include "util/PzDbg.h"

using zx::vortal::Control;
using zx::vortal::EventParam;

namespace {

// The handler is a template argument, so each one gets a plain function of its own that fits
// EventCallback, with the view travelling in the context pointer.
template <void (CPz4TemplGridView::*Handler)(Control*, EventParam*)>
void Forward(void* context, Control* sender, EventParam* p) {
  (static_cast<CPz4TemplGridView*>(context)->*Handler)(sender, p);
}

struct EventRoute {
  uint32_t id;
  zx::vortal::EventCallback callback;
};

// Handler order; a derived view replaces a handler by overriding it.
const EventRoute kRoutes[] = {
    {0xd0000, Forward<&CPz4TemplGridView::OnItemClick>},
    {0xd0001, Forward<&CPz4TemplGridView::OnItemRelease>},
    {0xd0009, Forward<&CPz4TemplGridView::OnGridEventD0009>},
    {0xd000a, Forward<&CPz4TemplGridView::OnGridEventD000A>},
    {0xd0007, Forward<&CPz4TemplGridView::OnItemMarkSet>},
    {0xd0008, Forward<&CPz4TemplGridView::OnItemMarkCleared>},
    {0xd0002, Forward<&CPz4TemplGridView::OnGridEventD0002>},
    {0xd0003, Forward<&CPz4TemplGridView::OnGridEventD0003>},
    {0xd0005, Forward<&CPz4TemplGridView::OnGridEventD0005>},
    {0xd0004, Forward<&CPz4TemplGridView::OnRangeChanged>},
    {0xd0006, Forward<&CPz4TemplGridView::OnGridEventD0006>},
    {0x20020, Forward<&CPz4TemplGridView::OnEvent20020>},
    {0x2000d, Forward<&CPz4TemplGridView::OnKeyDown>},
    {0x2000e, Forward<&CPz4TemplGridView::OnKeyEvent2000E>},
    {0x2000b, Forward<&CPz4TemplGridView::OnEvent2000B>},
    {0x2000c, Forward<&CPz4TemplGridView::OnEvent2000C>},
    {0x2001c, Forward<&CPz4TemplGridView::OnEvent2001C>},
    {0x2001d, Forward<&CPz4TemplGridView::OnEvent2001D>},
    {0x20021, Forward<&CPz4TemplGridView::OnEvent20021>},
    {0x20022, Forward<&CPz4TemplGridView::OnEvent20022>},
    {0x20023, Forward<&CPz4TemplGridView::OnEvent20023>},
    {0xd0015, Forward<&CPz4TemplGridView::OnGridEventD0015>},
};

// A non-null result carries a reference that the caller releases. Null means no item or one of
// another type, and FillItem and Process use that to choose their other path.
IPz4TemplGridItem* AsGridItem(IUnknown* item) {
  IPz4TemplGridItem* g = nullptr;
  if (!item || item->QueryInterface(IID_IPz4TemplGridItem, reinterpret_cast<void**>(&g)) != S_OK) return nullptr;
  return g;
}

}  // namespace

Control* EventControl(IUnknown* object) {
  IUnknown* o = nullptr;
  if (!object || object->QueryInterface(zx::vortal::IID_VortalObject, reinterpret_cast<void**>(&o)) != S_OK || !o)
    return nullptr;
  Control* c = dynamic_cast<Control*>(static_cast<zx::vortal::Object*>(o));
  // The reference from QueryInterface is given back here, so the returned control is borrowed: it
  // is good only while something else, such as the event, keeps the object alive.
  o->Release();
  return c;
}

CPz4TemplGridView::CPz4TemplGridView(Control* grid, uint32_t style) : style_(style) {
  PZDBG::IncreasePair(L"CPz4TemplGridView::CPz4TemplGridView");
  jobs_ = new CPz4JobThread();
  if (grid) {
    grid->AddRef();
    grid_ = grid;
    grid_->SetGridOwner(static_cast<IUnknown*>(this));
    BindEvents(true);
  }
  jobs_->SetHandler(this);
  // This window decides which thread counts as the UI thread: OnUiThread compares the caller with
  // the window's thread, and the loader posts its results to it.
  window_ = new CMsgWnd();
  window_->MSG_Create();
  window_->SetNotify(this);
}

CPz4TemplGridView::~CPz4TemplGridView() {
  ClearPending();
  // The grid is cut off first, so that no event or cell request reaches a view that is partly torn
  // down. The reference to the grid itself is kept until later.
  if (grid_) {
    BindEvents(false);
    grid_->SetGridDataSource(nullptr);
    grid_->SetGridOwner(nullptr);
  }
  jobs_->StopWithin(1000);
  // Waits for a Process that outlived the bound: nothing it uses goes before.
  jobs_->SetHandler(nullptr);
  // The window goes after the loader has been let go, since UpdateAtIndex posts to its handle from
  // the job thread.
  window_->SetNotify(nullptr);
  delete window_;
  {
    CLockCri lock(lock_.GetCri());
    if (array_) array_->Release();
    array_ = nullptr;
  }
  if (grid_) grid_->Release();
  if (custom_) {
    // Others may still hold the cell provider through QueryInterface, so it is made to forget the
    // view before the view's own reference is dropped.
    custom_->ClearCallback();
    custom_->Release();
  }
  delete jobs_;
  PZDBG::DecreasePair(L"CPz4TemplGridView::CPz4TemplGridView");
}

HRESULT CPz4TemplGridView::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  if (iid == zx::vortal::IID_GridCellProvider) {
    // Made on the first request and then shared: the view keeps the creation reference until its
    // destructor, and every caller gets one more.
    if (!custom_) custom_ = new CPz4DCDataItemUICustomizeImp(this);
    custom_->AddRef();
    *object = static_cast<zx::vortal::IGridCellProvider*>(custom_);
    return S_OK;
  }
  // Drag data is made anew for each request, and its creation reference passes to the caller,
  // which is why there is no AddRef here.
  if (iid == zx::vortal::IID_GridDragData) {
    *object = static_cast<zx::vortal::IGridDragData*>(new CPz4DCDataItemDragDropImp(this));
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPz4TemplGridView::AddRef() { return ++refs_; }

uint32_t CPz4TemplGridView::Release() {
  uint32_t n = --refs_;
  if (n == 0) {
    // The job thread calls this object's virtual handler: it must be let go
    // before destruction begins rewriting what those calls dispatch through.
    jobs_->StopWithin(1000);
    // SetHandler takes the handlerLock that Run holds across Process, so it returns only when a
    // call in progress is over. From then on Run finds a null handler.
    jobs_->SetHandler(nullptr);
    delete this;
  }
  return n;
}

// Needs a non-null grid_. Binding and unbinding walk the same table with the same context, so each
// Unbind matches its Bind.
void CPz4TemplGridView::BindEvents(bool bind) {
  for (const EventRoute& r : kRoutes) {
    if (bind) grid_->Bind(r.id, this, r.callback);
    else grid_->Unbind(r.id, this, r.callback);
  }
}

bool CPz4TemplGridView::OnUiThread() const {
  HWND h = window_ ? window_->MSG_GetHWnd() : nullptr;
  // With no window there is nowhere to post, so the caller is treated as the UI thread and
  // UpdateAtIndex goes straight to the grid.
  return !h || zx::GetWindowThreadId(h) == zx::CurrentThreadId();
}

// Pending entries are positions, not items. They have to go before the list changes, or a late
// message would refresh whatever has moved to that index. Emptying the list also ends the wait in
// UpdateAtIndex.
void CPz4TemplGridView::ClearPending() {
  if (window_ && window_->MSG_GetHWnd()) ost::RemoveMessage(window_->MSG_GetHWnd(), kGridPendingMessage, 0);
  CLockCri lock(lock_.GetCri());
  pending_.clear();
}

// ---- Items ----

void CPz4TemplGridView::SetItems(const std::vector<IUnknown*>& items) {
  if (!grid_) return;
  ClearPending();
  // The loader is stopped and its queue emptied before the array is exchanged, so that no time
  // goes into loading items that are being replaced.
  jobs_->StopWithin(1000);
  jobs_->ClearJobs();
  grid_->SetGridDataSource(nullptr);
  grid_->GridRemoveAll();
  CPz4VorArrayImp* fresh = new (std::nothrow) CPz4VorArrayImp();
  {
    CLockCri lock(lock_.GetCri());
    if (array_) array_->Release();
    array_ = fresh;
  }
  // If the allocation failed, array_ is now null and the grid stays empty; a later AddItems then
  // builds a new array.
  if (!fresh) return;
  // Items learn their view and position before the grid receives the array and can ask for cells.
  // Items of other types are skipped but still use up a position: with one in the middle of three,
  // the outer two get 0 and 2.
  for (size_t i = 0; i < items.size(); ++i)
    if (IPz4TemplGridItem* g = AsGridItem(items[i])) {
      g->SetOwnerView(this, static_cast<int32_t>(i));
      g->Release();
    }
  fresh->Reset(items);
  grid_->SetGridDataSource(fresh);
}

void CPz4TemplGridView::AddItems(const std::vector<IUnknown*>& items) {
  if (!grid_) return;
  if (!array_) {
    CPz4VorArrayImp* fresh = new (std::nothrow) CPz4VorArrayImp();
    if (!fresh) return;
    for (size_t i = 0; i < items.size(); ++i)
      if (IPz4TemplGridItem* g = AsGridItem(items[i])) {
        g->SetOwnerView(this, static_cast<int32_t>(i));
        g->Release();
      }
    fresh->Reset(items);
    {
      // The array is published to the job thread only after Reset has filled it.
      CLockCri lock(lock_.GetCri());
      array_ = fresh;
    }
    grid_->SetGridDataSource(fresh);
    return;
  }
  // New items continue the numbering: with 5 present and 3 added they get 5, 6 and 7, and the grid
  // is told of those indexes after Append.
  int32_t n = array_->GetTotal();
  for (size_t i = 0; i < items.size(); ++i)
    if (IPz4TemplGridItem* g = AsGridItem(items[i])) {
      g->SetOwnerView(this, n + static_cast<int32_t>(i));
      g->Release();
    }
  array_->Append(items);
  int32_t total = array_->GetTotal();
  for (int32_t i = n; i < total; ++i) grid_->GridItemAdded(i);
}

void CPz4TemplGridView::RemoveAllItems() {
  ClearPending();
  jobs_->ClearJobs();
  if (!grid_) return;
  // The grid drops its cells while array_ is still in place, because DetachItem looks the item up
  // there by index.
  grid_->SetGridDataSource(nullptr);
  grid_->GridRemoveAll();
  CLockCri lock(lock_.GetCri());
  if (array_) array_->Release();
  array_ = nullptr;
}

void CPz4TemplGridView::RemoveItems(const std::vector<IUnknown*>& items) {
  ClearPending();
  if (!array_) return;
  for (IUnknown* item : items) {
    // Looked up afresh for each item, since a removal shifts the ones behind it: taking A and C
    // out of A, B, C finds A at 0 and then C at 1.
    int32_t i = IndexOf(item);
    if (i == -1) continue;
    array_->MarkRemoved(i);
    if (grid_) grid_->GridRemoveIndex(i);
    // The entry leaves the array only after the grid has dropped the index, so that lookups made
    // by the grid in between do not land on the next item.
    array_->RemoveEntry(i);
  }
}

void CPz4TemplGridView::RemoveAt(int32_t index) {
  ClearPending();
  if (!array_) return;
  array_->MarkRemoved(index);
  if (grid_) grid_->GridRemoveIndex(index);
  array_->RemoveEntry(index);
}

// The returned item carries a reference that the caller must release.
IUnknown* CPz4TemplGridView::GetItem(int32_t index) { return array_ ? array_->GetAt(index) : nullptr; }

// Looks for the very same object first. Failing that, a grid item is compared with each entry
// through IsSameItem, so another object standing for the same item is found too; the first match
// wins. Items of other types match by identity alone.
int32_t CPz4TemplGridView::IndexOf(IUnknown* item) {
  if (!array_) return -1;
  int32_t i = array_->Find(item);
  if (i != -1) return i;
  IPz4TemplGridItem* g = AsGridItem(item);
  if (!g) return -1;
  int32_t total = array_->GetTotal();
  for (int32_t k = 0; k < total && i == -1; ++k) {
    IUnknown* other = array_->GetAt(k);
    if (IPz4TemplGridItem* og = AsGridItem(other)) {
      if (og->IsSameItem(g)) i = k;
      og->Release();
    }
    if (other) other->Release();
  }
  g->Release();
  return i;
}

int32_t CPz4TemplGridView::GetCount() { return array_ ? array_->GetTotal() : 0; }
int32_t CPz4TemplGridView::GetGridCount() { return grid_ ? grid_->GridCount() : 0; }
int32_t CPz4TemplGridView::GetGridIndex(int32_t n) { return grid_ ? grid_->GridIndex(n) : -1; }
int32_t CPz4TemplGridView::GetLastGridIndex() { return GetGridIndex(GetGridCount() - 1); }

// Appends to the vector, and each pointer added carries a reference for the caller to release. The
// result is the size of the whole vector: with 2 entries already in it and 3 items selected, it is
// 5.
int32_t CPz4TemplGridView::GetSelectedItems(std::vector<IUnknown*>* out) {
  if (grid_) {
    int32_t n = GetCount();
    for (int32_t i = 0; i < n; ++i)
      if (grid_->GridIsSelected(i))
        if (IUnknown* item = GetItem(i)) out->push_back(item);
  }
  return static_cast<int32_t>(out->size());
}

void CPz4TemplGridView::SelectItem(int first, int32_t index, int flag) {
  if (!grid_ || index < 0 || index >= GetCount()) return;
  if (flag) grid_->GridSelect(first, 0);
  grid_->GridEnsureVisible(index, flag);
}

// ---- Cells ----

void CPz4TemplGridView::Queue(IUnknown* item) {
  // The job goes in before Kick, which does nothing on an empty queue. AddJob takes its own
  // reference, so the caller may release the item right afterwards.
  jobs_->AddJob(item);
  jobs_->SetPriority(THREAD_PRIORITY_BELOW_NORMAL);
  jobs_->Kick();
}

void CPz4TemplGridView::FillItem(IUnknown* owner, intptr_t index, Control* control) {
  if (!owner || !control || index < 0 || index >= GetCount()) return;
  IUnknown* item = GetItem(static_cast<int32_t>(index));
  if (!item) return;
  if (IPz4TemplGridItem* g = AsGridItem(item)) {
    if (g->IsContentReady()) {
      g->UpdateContent(control);
      g->UpdateVisuals();
    } else {
      // The cell is emptied first, so that it does not show earlier content while this item waits
      // for the loader.
      g->ClearContent(control);
      Queue(item);
    }
    g->SetFlag(kItemShown, true);
    g->UpdateVisuals();
    // Items of other types are filled here if CanFillOtherItem allows it; otherwise they go to the
    // job thread, where Process hands them to LoadOtherItem.
    g->Release();
  } else if (CanFillOtherItem(item)) {
    FillOtherItem(item, control);
  } else {
    Queue(item);
  }
  item->Release();
}

void CPz4TemplGridView::AttachItem(IUnknown* owner, intptr_t index, Control* control) {
  if (!owner || !control || index < 0 || index >= GetCount()) return;
  IUnknown* item = GetItem(static_cast<int32_t>(index));
  if (IPz4TemplGridItem* g = AsGridItem(item)) {
    g->AttachControl(control);
    g->Release();
  }
  if (item) item->Release();
}

// The index must still be valid in array_, or the item is not detached. SetItems and
// RemoveAllItems therefore clear the grid before they let go of the array.
void CPz4TemplGridView::DetachItem(IUnknown* owner, intptr_t index, Control* control) {
  if (!owner || !control || index < 0 || index >= GetCount()) return;
  IUnknown* item = GetItem(static_cast<int32_t>(index));
  if (IPz4TemplGridItem* g = AsGridItem(item)) {
    g->DetachControl(control);
    g->Release();
  }
  if (item) item->Release();
}

int32_t CPz4TemplGridView::MakeDragData(intptr_t source, intptr_t extra, intptr_t target, IUnknown** array) {
  if (!grid_ || grid_->GridState() == 1 || !source || !target || !array || !sink_) return 0;
  std::vector<CPz4DragDropDataItem*> made;
  int32_t n = GetCount();
  for (int32_t i = 0; i < n; ++i) {
    if (!grid_->GridIsSelected(i)) continue;
    IUnknown* item = GetItem(i);
    if (!item) continue;
    // Items still loading are left out of the drag unless SkipDragCheck says otherwise. Items of
    // other types count as ready.
    if (!SkipDragCheck()) {
      IPz4TemplGridItem* g = AsGridItem(item);
      bool ready = !g || g->IsContentReady();
      if (g) g->Release();
      if (!ready) {
        item->Release();
        continue;
      }
    }
    auto* d = new CPz4DragDropDataItem();
    int32_t kind = sink_->GetDragKind();
    // The kind decides whose pointer is stored as the source: 5 stores the sink, 6 stores the
    // view. It is kept as void*, so a reader must check the kind before casting it back.
    bool toSink = kind == 4 || kind == 5 || kind == 7 || kind == 8 || kind == 9;
    d->SetSource(toSink ? static_cast<void*>(sink_) : static_cast<void*>(this));
    d->SetItem(item);
    d->SetTag(sink_->GetDragTag());
    d->SetKind(kind);
    item->Release();
    made.push_back(d);
  }
  if (made.empty()) return 0;
  // A caller may pass in an array to be extended, but only one of this class; with any other the
  // new entries are released and the call fails. If none was passed, one is created and its
  // reference goes to the caller.
  auto* out = *array ? dynamic_cast<CPz4VorArrayImp*>(*array) : nullptr;
  if (*array && !out) {
    for (auto* d : made) d->Release();
    return 0;
  }
  if (!out) {
    out = new CPz4VorArrayImp();
    *array = static_cast<zx::vortal::IGridDataSource*>(out);
  }
  std::vector<IUnknown*> list(made.begin(), made.end());
  out->Append(list);
  for (auto* d : made) d->Release();
  return 1;
}

// ---- Loading on the job thread ----

int CPz4TemplGridView::Process(IUnknown* job) {
  // Runs on the job thread with handlerLock held. The cell is refreshed only if loading reports a
  // change, and the constant result of 1 means that Run does not pause after a job.
  int refresh = 0;
  if (IPz4TemplGridItem* g = AsGridItem(job)) {
    refresh = g->LoadContent();
    g->Release();
  } else {
    refresh = LoadOtherItem(job);
  }
  if (refresh) RefreshItem(job);
  return 1;
}

void CPz4TemplGridView::RefreshItem(IUnknown* item) {
  CPz4VorArrayImp* array = nullptr;
  {
    CLockCri lock(lock_.GetCri());
    array = array_;
    // The reference keeps the array alive during Find, which runs outside the lock, even if the UI
    // thread replaces array_ meanwhile. An item no longer in the array gives -1 and no update.
    if (array) array->AddRef();
  }
  if (!array) return;
  int32_t i = array->Find(item);
  array->Release();
  if (i >= 0) UpdateAtIndex(i);
}

void CPz4TemplGridView::UpdateAtIndex(int32_t index) {
  // Called twice for a background result: first on the job thread, which parks the index and
  // posts, then from OnMsgWndMessage on the UI thread, which takes this direct branch.
  if (OnUiThread()) {
    if (grid_) grid_->GridAddOrUpdate(index);
    return;
  }
  {
    CLockCri lock(lock_.GetCri());
    pending_.push_back(index);
  }
  zx::PostMessage(window_->MSG_GetHWnd(), kGridPendingMessage, 0, 0);
  std::this_thread::yield();
  // Let the UI thread catch up, boundedly, so that the loader does not run
  // far ahead of what is on screen.
  for (int i = 0; i < 2000 && jobs_->IsRunning(); ++i) {
    {
      CLockCri lock(lock_.GetCri());
      // The list is emptied by OnMsgWndMessage or ClearPending. StopWithin clears the running
      // flag, so a UI thread waiting for the loader to stop does not leave it spinning here.
      if (pending_.empty()) break;
    }
    std::this_thread::yield();
  }
}

LRESULT CPz4TemplGridView::OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM, LPARAM, BOOL* handled) {
  if (message != kGridPendingMessage) return 0;
  *handled = 1;
  std::vector<int32_t> taken;
  {
    CLockCri lock(lock_.GetCri());
    // One message takes every index parked so far: if 3 and 4 were posted separately, the first
    // message handles both and the second finds nothing. Swapping under the lock lets the loader
    // go on while the grid is updated outside it.
    taken.swap(pending_);
  }
  for (int32_t i : taken) UpdateAtIndex(i);
  return 0;
}

// ---- Events ----

IPz4TemplGridItem* CPz4TemplGridView::GridItemAt(EventParam* p) {
  if (!grid_ || !p) return nullptr;
  Control* cell = EventControl(p->object);
  int32_t index = cell ? grid_->GridIndexOfCell(cell) : -1;
  if (index < 0) return nullptr;
  IUnknown* item = GetItem(index);
  IPz4TemplGridItem* g = AsGridItem(item);
  if (item) item->Release();
  // The result has its own reference from AsGridItem, so it outlives the release of item; the
  // caller must release it.
  return g;
}

void CPz4TemplGridView::SetItemFlag(EventParam* p, uint32_t flag, bool on) {
  if (IPz4TemplGridItem* g = GridItemAt(p)) {
    g->SetFlag(flag, on);
    g->UpdateVisuals();
    g->Release();
  }
}

void CPz4TemplGridView::OnItemClick(Control* s, EventParam* p) {
  // The flag and the overlay change before the sink is told, so the sink sees the item in its new
  // state. An event that matches no grid item still reaches the sink.
  SetItemFlag(p, kItemPressed, true);
  if (sink_) sink_->OnItemClick(s, p, this);
}
void CPz4TemplGridView::OnItemRelease(Control* s, EventParam* p) {
  SetItemFlag(p, kItemPressed, false);
  if (sink_) sink_->OnItemRelease(s, p, this);
}
void CPz4TemplGridView::OnGridEventD0009(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD0009(s, p, this);
}
void CPz4TemplGridView::OnGridEventD000A(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD000A(s, p, this);
}
void CPz4TemplGridView::OnItemMarkSet(Control* s, EventParam* p) {
  SetItemFlag(p, kItemMarked, true);
  if (sink_) sink_->OnItemMarkSet(s, p, this);
}
void CPz4TemplGridView::OnItemMarkCleared(Control* s, EventParam* p) {
  SetItemFlag(p, kItemMarked, false);
  if (sink_) sink_->OnItemMarkCleared(s, p, this);
}
void CPz4TemplGridView::OnGridEventD0002(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD0002(s, p, this);
}
void CPz4TemplGridView::OnGridEventD0003(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD0003(s, p, this);
}
void CPz4TemplGridView::OnGridEventD0005(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD0005(s, p, this);
}
void CPz4TemplGridView::OnRangeChanged(Control* s, EventParam* p) {
  // Both ends are included: a range of 4 to 9 allows 6 jobs. The limit is set before the loop
  // below, so that its jobs are not trimmed to the previous size.
  jobs_->SetMaxJobs(p->rangeLast - p->rangeFirst + 1);
  // The maximum drops the oldest jobs first, and those can be cells still
  // shown: cells filled for new items before their range was told were
  // trimmed to the size of the range before. Each shown cell still waiting
  // is asked for again, newest, so that none stays empty.
  for (int32_t i = std::max(p->rangeFirst, 0); i <= p->rangeLast && i < GetCount(); ++i) {
    IUnknown* item = GetItem(i);
    IPz4TemplGridItem* g = AsGridItem(item);
    // An item may already be waiting, and AddJob does not look for duplicates. With a limit of 6
    // and 6 cells waiting, the six new entries push out the six older ones, so the queue does not
    // grow.
    if (g && !g->IsContentReady()) Queue(item);
    if (g) g->Release();
    if (item) item->Release();
  }
  if (sink_) sink_->OnRangeChanged(s, p, this);
}
void CPz4TemplGridView::OnGridEventD0006(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD0006(s, p, this);
}
void CPz4TemplGridView::OnEvent20020(Control* s, EventParam* p) {
  if (sink_) sink_->OnEvent20020(s, p, this);
}
void CPz4TemplGridView::OnKeyDown(Control* s, EventParam* p) {
  if (sink_) sink_->OnKeyDown(s, p, this);
}
void CPz4TemplGridView::OnKeyEvent2000E(Control* s, EventParam* p) {
  if (sink_) sink_->OnKeyEvent2000E(s, p, this);
}
void CPz4TemplGridView::OnEvent2000B(Control* s, EventParam* p) {
  if (sink_) sink_->OnEvent2000B(s, p, this);
}
void CPz4TemplGridView::OnEvent2000C(Control* s, EventParam* p) {
  if (sink_) sink_->OnEvent2000C(s, p, this);
}
void CPz4TemplGridView::OnEvent2001C(Control* s, EventParam* p) {
  if (sink_) sink_->OnEvent2001C(s, p, this);
}
void CPz4TemplGridView::OnEvent2001D(Control* s, EventParam* p) {
  if (sink_) sink_->OnEvent2001D(s, p, this);
}
void CPz4TemplGridView::OnEvent20022(Control* s, EventParam* p) {
  // This sink call and the next carry no view, so a sink shared by several views has only the
  // sender and the event to tell them apart.
  if (sink_) sink_->OnEvent20022(s, p);
}
void CPz4TemplGridView::OnGridEventD0015(Control* s, EventParam* p) {
  if (sink_) sink_->OnGridEventD0015(s, p);
}
