/*
 * Keeps reference-counted items in a locked list and passes grid engine calls on to a callback.
 * The list owns one reference per non-null entry and pairs it with a mark at the same index, so an
 * entry can be struck out without shifting the others. Two adapters forward cell and drag
 * requests; the drag one also holds on to the array it last handed out. A separate wrapper owns a
 * single item and gets its picture and tag by querying that item.
 */
#include "uilayer/VorArray.h"

#include "uilayer/ImgThumb.h"
#include "uilayer/TemplGridItem.h"
#include "util/PzDbg.h"

using zx::vortal::Control;

// ---- CPz4VorArrayImp ----

CPz4VorArrayImp::CPz4VorArrayImp() { PZDBG::IncreasePair(L"CPz4VorArrayImp::CPz4VorArrayImp"); }

CPz4VorArrayImp::~CPz4VorArrayImp() {
  ReleaseAll();
  PZDBG::DecreasePair(L"CPz4VorArrayImp::CPz4VorArrayImp");
}

HRESULT CPz4VorArrayImp::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPz4VorArrayImp::AddRef() { return ++refs_; }

uint32_t CPz4VorArrayImp::Release() {
  // The count is kept in a local because the object, and refs_ with it, is gone after the delete.
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Counts entries whose mark is not 1. Marks {0, 1, 0} give 2 here, while GetTotal still gives 3.
int32_t CPz4VorArrayImp::GetLiveCount() {
  CLockCri lock(lock_.GetCri());
  int32_t n = 0;
  for (uint32_t m : marks_)
    if (m != 1) ++n;
  return n;
}

// Returns a new reference that the caller releases. Null can mean a bad index or an entry stored
// as null; the reference is taken under the lock, so the entry cannot be removed in between.
IUnknown* CPz4VorArrayImp::GetAt(int32_t index) {
  CLockCri lock(lock_.GetCri());
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return nullptr;
  IUnknown* item = items_[static_cast<size_t>(index)];
  if (item) item->AddRef();
  return item;
}

int32_t CPz4VorArrayImp::GetTotal() {
  CLockCri lock(lock_.GetCri());
  return static_cast<int32_t>(items_.size());
}

void CPz4VorArrayImp::Append(const std::vector<IUnknown*>& items) {
  CLockCri lock(lock_.GetCri());
  for (IUnknown* item : items) {
    // A null item still gets a slot and a mark, which keeps the indices in step with the caller's
    // list.
    if (item) item->AddRef();
    items_.push_back(item);
    marks_.push_back(0);
  }
}

void CPz4VorArrayImp::ReleaseAll() {
  CLockCri lock(lock_.GetCri());
  while (!items_.empty()) {
    IUnknown* item = items_.back();
    // The entry leaves the vector before its reference is dropped, so code run by that Release no
    // longer finds the pointer here.
    items_.pop_back();
    if (item) item->Release();
  }
  marks_.clear();
}

void CPz4VorArrayImp::Reset(const std::vector<IUnknown*>& items) {
  // Held across both steps so that other threads don't see the empty list in between. ReleaseAll
  // and Append take the same lock again, so it has to be re-entrant.
  CLockCri lock(lock_.GetCri());
  // The old references go first: a caller passing items that are already in the list must hold its
  // own references to them.
  ReleaseAll();
  Append(items);
}

void CPz4VorArrayImp::RemoveEntry(int32_t index) {
  CLockCri lock(lock_.GetCri());
  if (index < 0 || index >= static_cast<int32_t>(items_.size())) return;
  IUnknown* item = items_[static_cast<size_t>(index)];
  // Later entries move down by one, so indices taken earlier are stale. Both vectors are shortened
  // before the Release, which may run the item's destructor.
  items_.erase(items_.begin() + index);
  marks_.erase(marks_.begin() + index);
  if (item) item->Release();
}

// Compares pointers only and gives the first match, including entries marked removed. No reference
// is taken.
int32_t CPz4VorArrayImp::Find(IUnknown* item) {
  CLockCri lock(lock_.GetCri());
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) return static_cast<int32_t>(i);
  return -1;
}

// The entry keeps its place and its reference; only GetLiveCount changes. RemoveEntry or
// ReleaseAll drops it for good.
void CPz4VorArrayImp::MarkRemoved(int32_t index) {
  CLockCri lock(lock_.GetCri());
  if (index >= 0 && index < static_cast<int32_t>(marks_.size())) marks_[static_cast<size_t>(index)] = 1;
}

// ---- Adapters ----

CPz4DCDataItemUICustomizeImp::CPz4DCDataItemUICustomizeImp(IPz4TemplGridCallback* callback) : callback_(callback) {
  PZDBG::IncreasePair(L"CPz4DCDataItemUICustomizeImp");
}

CPz4DCDataItemUICustomizeImp::~CPz4DCDataItemUICustomizeImp() { PZDBG::DecreasePair(L"CPz4DCDataItemUICustomizeImp"); }

HRESULT CPz4DCDataItemUICustomizeImp::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == zx::vortal::IID_GridCellProvider) {
    *object = static_cast<zx::vortal::IGridCellProvider*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPz4DCDataItemUICustomizeImp::AddRef() { return ++refs_; }

uint32_t CPz4DCDataItemUICustomizeImp::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

void CPz4DCDataItemUICustomizeImp::FillItem(IUnknown* owner, intptr_t index, Control* cell) {
  if (callback_) callback_->FillItem(owner, index, cell);
}
void CPz4DCDataItemUICustomizeImp::AttachItem(IUnknown* owner, intptr_t index, Control* cell) {
  if (callback_) callback_->AttachItem(owner, index, cell);
}
void CPz4DCDataItemUICustomizeImp::DetachItem(IUnknown* owner, intptr_t index, Control* cell) {
  if (callback_) callback_->DetachItem(owner, index, cell);
}

CPz4DCDataItemDragDropImp::CPz4DCDataItemDragDropImp(IPz4TemplGridCallback* callback) : callback_(callback) {
  PZDBG::IncreasePair(L"CPz4DCDataItemDragDropImp");
}

CPz4DCDataItemDragDropImp::~CPz4DCDataItemDragDropImp() {
  if (kept_) kept_->Release();
  PZDBG::DecreasePair(L"CPz4DCDataItemDragDropImp");
}

HRESULT CPz4DCDataItemDragDropImp::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == zx::vortal::IID_GridDragData) {
    *object = static_cast<zx::vortal::IGridDragData*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPz4DCDataItemDragDropImp::AddRef() { return ++refs_; }

uint32_t CPz4DCDataItemDragDropImp::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

int32_t CPz4DCDataItemDragDropImp::MakeDragData(intptr_t source, intptr_t extra, intptr_t target, IUnknown** array) {
  // The array from the previous call is let go first, even when there is no callback. The slot is
  // cleared before the Release so that kept_ never points at a dying object.
  if (IUnknown* old = kept_) {
    kept_ = nullptr;
    old->Release();
  }
  if (!callback_) return 0;
  // Whatever the result, *array is read back afterwards, so it must end up either null or a
  // reference this object may release.
  int32_t r = callback_->MakeDragData(source, extra, target, array);
  // The slot's array is ours until the next call; a caller that keeps it adds its own reference.
  if (array) kept_ = *array;
  return r;
}

// ---- CPz4DragDropDataItem ----

CPz4DragDropDataItem::CPz4DragDropDataItem() { PZDBG::IncreasePair(L"CPz4DragDropDataItem"); }

CPz4DragDropDataItem::~CPz4DragDropDataItem() {
  if (item_) item_->Release();
  PZDBG::DecreasePair(L"CPz4DragDropDataItem");
}

HRESULT CPz4DragDropDataItem::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  // Other interfaces come from the wrapped item, so the returned pointer belongs to it and not to
  // this wrapper.
  if (item_) return item_->QueryInterface(iid, object);
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t CPz4DragDropDataItem::AddRef() { return ++refs_; }

uint32_t CPz4DragDropDataItem::Release() {
  uint32_t n = --refs_;
  if (n == 0) delete this;
  return n;
}

IUnknown* CPz4DragDropDataItem::GetItem() {
  if (item_) item_->AddRef();
  return item_;
}

void CPz4DragDropDataItem::SetItem(IUnknown* item) {
  // Taken before the old reference is dropped, so setting the same item again cannot destroy it.
  if (item) item->AddRef();
  if (item_) item_->Release();
  item_ = item;
}

IPz4ImgThumb* CPz4DragDropDataItem::GetPicture() {
  if (!item_) return nullptr;
  IPz4TemplGridItem* g = nullptr;
  if (item_->QueryInterface(IID_IPz4TemplGridItem, reinterpret_cast<void**>(&g)) != S_OK || !g) return nullptr;
  // The item's answer is passed on as it is; only the reference to the queried interface is
  // released here.
  IPz4ImgThumb* p = g->GetPicture();
  g->Release();
  return p;
}

int32_t CPz4DragDropDataItem::GetTag() {
  // An own tag of 0 means unset: tag_ 5 gives 5, while tag_ 0 over an item tagged 9 gives 9.
  if (tag_ != 0) return tag_;
  if (!item_) return 0;
  IPz4TemplGridItem* g = nullptr;
  if (item_->QueryInterface(IID_IPz4TemplGridItem, reinterpret_cast<void**>(&g)) != S_OK || !g) return 0;
  int32_t t = g->GetItemTag();
  g->Release();
  return t;
}
