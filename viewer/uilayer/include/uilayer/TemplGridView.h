// Binds one engine grid control to a list of template grid items: keeps the
// items in the data array the grid reads, fills cells, loads slow content on
// a job thread and puts it on screen from the UI thread (message 1026 of a
// hidden window), makes drag data, and passes 22 grid events to a sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/Unknown.h"
#include "platform/vortal/Control.h"
#include "uilayer/JobThread.h"
#include "uilayer/TemplGridItem.h"
#include "uilayer/VorArray.h"
#include "util/MsgWnd.h"
#include "util/Pz4Lock.h"

class CPz4TemplGridView;

// The control an event carries (a grid's cell), or null; not referenced.
zx::vortal::Control* EventControl(IUnknown* object);

// Message that puts loaded items on screen.
inline constexpr uint32_t kGridPendingMessage = 1026;

// What the grid view's owner hears. Every operation does nothing unless
// overridden; the reserved slots are the pages' own.
class IPz4TemplGridSink {
 public:
  using Control = zx::vortal::Control;
  using EventParam = zx::vortal::EventParam;
  virtual void OnItemClick(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnItemRelease(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnGridEventD0009(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnGridEventD000A(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnItemMarkSet(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnItemMarkCleared(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  // 0xd0002: a cell was chosen.
  virtual void OnGridEventD0002(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnGridEventD0003(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnRangeChanged(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnGridEventD0006(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnKeyDown(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnKeyEvent2000E(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnGridEventD0005(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnEvent2000B(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnEvent2000C(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnEvent2001C(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnEvent2001D(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnEvent20020(Control* sender, EventParam* p, CPz4TemplGridView* view) {}
  virtual void OnEvent20022(Control* sender, EventParam* p) {}
  virtual void Reserved20(Control* sender, EventParam* p) {}
  virtual void Reserved21(Control* sender, EventParam* p) {}
  virtual void Reserved22(Control* sender, EventParam* p) {}
  virtual void OnGridEventD0015(Control* sender, EventParam* p) {}
  virtual int32_t GetDragTag() { return 0; }
  virtual int32_t GetDragKind() { return 0; }
  virtual void Reserved26(intptr_t a, intptr_t b, intptr_t c, intptr_t d) {}

 protected:
  ~IPz4TemplGridSink() = default;
};

// Made and used on the UI thread (the thread that runs its message window);
// Process runs on the job thread and reaches the engine only through the
// pending list and message 1026. The view lock guards the pending list only.
class CPz4TemplGridView : public IUnknown,
                          public IPz4TemplGridCallback,
                          public IPz4JobHandler,
                          public IMsgWndNotify {
 public:
  using Control = zx::vortal::Control;
  using EventParam = zx::vortal::EventParam;

  // With a grid control the view holds it, becomes its owner and binds its events.
  CPz4TemplGridView(Control* grid, uint32_t style);

  HRESULT QueryInterface(const IID& iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  virtual void SetSink(IPz4TemplGridSink* sink) { sink_ = sink; }
  virtual void SetItems(const std::vector<IUnknown*>& items);
  virtual void AddItems(const std::vector<IUnknown*>& items);
  virtual void RemoveAllItems();
  virtual void RemoveItems(const std::vector<IUnknown*>& items);
  virtual IUnknown* GetItem(int32_t index);  // referenced
  virtual int32_t IndexOf(IUnknown* item);
  virtual int32_t GetCount();
  virtual int32_t GetGridCount();
  virtual int32_t GetGridIndex(int32_t n);
  virtual int32_t GetLastGridIndex();
  virtual int32_t GetSelectedItems(std::vector<IUnknown*>* out);  // each referenced
  virtual void FillOtherItem(IUnknown* item, Control* control) {}
  virtual int CanFillOtherItem(IUnknown* item) { return 1; }
  virtual int LoadOtherItem(IUnknown* item) { return 1; }
  virtual int SkipDragCheck() { return 1; }
  // The 22 event handlers; each calls the sink operation of its event.
  virtual void OnItemClick(Control* s, EventParam* p);
  virtual void OnItemRelease(Control* s, EventParam* p);
  virtual void OnGridEventD0009(Control* s, EventParam* p);
  virtual void OnGridEventD000A(Control* s, EventParam* p);
  virtual void OnItemMarkSet(Control* s, EventParam* p);
  virtual void OnItemMarkCleared(Control* s, EventParam* p);
  virtual void OnGridEventD0002(Control* s, EventParam* p);
  virtual void OnGridEventD0003(Control* s, EventParam* p);
  virtual void OnGridEventD0005(Control* s, EventParam* p);
  virtual void OnRangeChanged(Control* s, EventParam* p);
  virtual void OnGridEventD0006(Control* s, EventParam* p);
  virtual void OnEvent20020(Control* s, EventParam* p);
  virtual void OnKeyDown(Control* s, EventParam* p);
  virtual void OnKeyEvent2000E(Control* s, EventParam* p);
  virtual void OnEvent2000B(Control* s, EventParam* p);
  virtual void OnEvent2000C(Control* s, EventParam* p);
  virtual void OnEvent2001C(Control* s, EventParam* p);
  virtual void OnEvent2001D(Control* s, EventParam* p);
  virtual void OnEvent20021(Control* s, EventParam* p) {}
  virtual void OnEvent20022(Control* s, EventParam* p);
  virtual void OnEvent20023(Control* s, EventParam* p) {}
  virtual void OnGridEventD0015(Control* s, EventParam* p);

  // ---- IPz4TemplGridCallback ----
  void FillItem(IUnknown* owner, intptr_t index, Control* control) override;
  void AttachItem(IUnknown* owner, intptr_t index, Control* control) override;
  void DetachItem(IUnknown* owner, intptr_t index, Control* control) override;
  int32_t MakeDragData(intptr_t source, intptr_t extra, intptr_t target, IUnknown** array) override;

  // ---- IPz4JobHandler ----
  int Process(IUnknown* job) override;
  void OnQueueEmpty() override {}

  // ---- IMsgWndNotify ----
  LRESULT OnMsgWndMessage(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam, BOOL* handled) override;

  void SelectItem(int first, int32_t index, int flag);
  void RemoveAt(int32_t index);
  // Refreshes the item's cell: at once on the UI thread, else through 1026.
  void RefreshItem(IUnknown* item);
  void UpdateAtIndex(int32_t index);
  Control* Grid() const { return grid_; }
  CPz4JobThread& Jobs() { return *jobs_; }

 protected:
  virtual ~CPz4TemplGridView();

 private:
  void ClearPending();
  void BindEvents(bool bind);
  IPz4TemplGridItem* GridItemAt(EventParam* p);  // referenced or null
  void SetItemFlag(EventParam* p, uint32_t flag, bool on);
  void Queue(IUnknown* item);
  bool OnUiThread() const;

  IPz4TemplGridSink* sink_ = nullptr;
  CPz4VorArrayImp* array_ = nullptr;
  Control* grid_ = nullptr;
  CPz4DCDataItemUICustomizeImp* custom_ = nullptr;
  std::vector<int32_t> pending_;
  CMyCri lock_;
  CMsgWnd* window_ = nullptr;
  CPz4JobThread* jobs_ = nullptr;
  std::atomic<uint32_t> refs_{1};
  uint32_t style_;
};
