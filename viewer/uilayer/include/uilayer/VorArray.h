// The objects through which a template grid view talks to the engine's grid:
// the data array the grid reads, the two adapters the engine asks the view
// for, and one entry of drag data.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/Unknown.h"
#include "platform/vortal/Widgets.h"
#include "util/Pz4Lock.h"

class IPz4ImgThumb;

// The grid view's inner callback, wrapped by the adapters.
class IPz4TemplGridCallback {
 public:
  virtual void FillItem(IUnknown* owner, intptr_t index, zx::vortal::Control* control) = 0;
  virtual void AttachItem(IUnknown* owner, intptr_t index, zx::vortal::Control* control) = 0;
  virtual void DetachItem(IUnknown* owner, intptr_t index, zx::vortal::Control* control) = 0;
  // 1 when drag data was made into *array.
  virtual int32_t MakeDragData(intptr_t source, intptr_t extra, intptr_t target, IUnknown** array) = 0;

 protected:
  ~IPz4TemplGridCallback() = default;
};

// The grid's data source: items (each referenced) with removal marks. Every
// operation takes the array's lock, so the job thread may look items up
// while the UI thread changes the list.
class CPz4VorArrayImp : public zx::vortal::IGridDataSource {
 public:
  CPz4VorArrayImp();
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t GetLiveCount() override;           // entries not marked removed
  IUnknown* GetAt(int32_t index) override;   // referenced, or null outside
  virtual ~CPz4VorArrayImp();
  virtual int32_t GetTotal();

  void Append(const std::vector<IUnknown*>& items);
  void Reset(const std::vector<IUnknown*>& items);
  void RemoveEntry(int32_t index);
  int32_t Find(IUnknown* item);
  void MarkRemoved(int32_t index);

 private:
  void ReleaseAll();
  std::vector<IUnknown*> items_;
  std::vector<uint32_t> marks_;
  CMyCri lock_;
  std::atomic<uint32_t> refs_{1};
};

// Made once per grid view; forwards the engine's cell calls to the view.
class CPz4DCDataItemUICustomizeImp : public zx::vortal::IGridCellProvider {
 public:
  explicit CPz4DCDataItemUICustomizeImp(IPz4TemplGridCallback* callback);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  void FillItem(IUnknown* owner, intptr_t index, zx::vortal::Control* cell) override;
  void AttachItem(IUnknown* owner, intptr_t index, zx::vortal::Control* cell) override;
  void DetachItem(IUnknown* owner, intptr_t index, zx::vortal::Control* cell) override;
  virtual ~CPz4DCDataItemUICustomizeImp();
  void ClearCallback() { callback_ = nullptr; }

 private:
  IPz4TemplGridCallback* callback_;  // not referenced
  std::atomic<uint32_t> refs_{1};
};

// One per request of its id. Keeps the array of its last MakeDragData (the
// engine adds its own reference) until the next call or its end.
class CPz4DCDataItemDragDropImp : public zx::vortal::IGridDragData {
 public:
  explicit CPz4DCDataItemDragDropImp(IPz4TemplGridCallback* callback);
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  int32_t MakeDragData(intptr_t source, intptr_t extra, intptr_t target, IUnknown** array) override;
  virtual ~CPz4DCDataItemDragDropImp();

 private:
  IPz4TemplGridCallback* callback_;  // not referenced
  IUnknown* kept_ = nullptr;
  std::atomic<uint32_t> refs_{1};
};

struct DragBlock {
  uint8_t bytes[16] = {};
};

// One entry of drag data: the item it stands for (referenced) and what the
// engine stores in it. UI thread only.
class CPz4DragDropDataItem : public IUnknown {
 public:
  CPz4DragDropDataItem();
  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  virtual int32_t GetState() { return state_; }
  virtual IUnknown* GetItem();          // referenced
  virtual IPz4ImgThumb* GetPicture();   // referenced
  virtual double GetValue() { return 0.0; }
  virtual int32_t GetTag();
  virtual void SetSource(void* source) { source_ = source; }
  virtual void* GetSource() { return source_; }
  virtual void GetBlockA(DragBlock* out) { *out = a_; }
  virtual void SetBlockA(const DragBlock* in) { a_ = *in; }
  virtual uint32_t GetFlags() { return flags_; }
  virtual int SetFlags(uint32_t flags) { flags_ = flags; return 1; }
  virtual void SetBlockB(DragBlock in) { b_ = in; }
  virtual void GetBlockB(DragBlock* out) { *out = b_; }
  virtual void SetKind(int32_t kind) { kind_ = kind; }
  virtual int32_t GetKind() { return kind_; }
  virtual ~CPz4DragDropDataItem();

  void SetItem(IUnknown* item);
  void SetTag(int32_t tag) { tag_ = tag; }

 private:
  void* source_ = nullptr;
  DragBlock a_, b_;
  int32_t kind_ = 0;
  uint32_t flags_ = 0;
  int32_t tag_ = 0;
  IUnknown* item_ = nullptr;
  int32_t state_ = 1;
  std::atomic<uint32_t> refs_{1};
};
