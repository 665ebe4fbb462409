// What the grid, picture view and web controls ask of the program around
// them: the grid's data source and its owner's cell and drag-data providers,
// the picture view's layer source and its drawing object, and the browser
// provider that a later layer installs for the web control.
//
// Interfaces reached by slot keep their slot order and have no virtual
// destructor. Everything runs on the UI thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vortal/Object.h"

namespace zx::vortal {

class Control;

// ---- Grid ----

// A grid's items. GetAt gives a new reference or null outside the list.
class IGridDataSource : public IUnknown {
 public:
  virtual int32_t GetLiveCount() = 0;
  virtual IUnknown* GetAt(int32_t index) = 0;

 protected:
  ~IGridDataSource() = default;
};

// {5D548E71-25ED-420F-A1B1-B54C15022262}: asked of the grid's owner; fills
// the cells the grid realises and hears when a cell is attached to an index
// and detached from it.
inline constexpr IID IID_GridCellProvider = {0x5D548E71, 0x25ED, 0x420F, {0xA1, 0xB1, 0xB5, 0x4C, 0x15, 0x02, 0x22, 0x62}};
class IGridCellProvider : public IUnknown {
 public:
  virtual void FillItem(IUnknown* owner, intptr_t index, Control* cell) = 0;
  virtual void AttachItem(IUnknown* owner, intptr_t index, Control* cell) = 0;
  virtual void DetachItem(IUnknown* owner, intptr_t index, Control* cell) = 0;

 protected:
  ~IGridCellProvider() = default;
};

// {DB56FFBA-DA67-4021-83D6-767E0A2392FA}: asked of the grid's owner when a
// drag starts. Answers 1 with an array of drag items in *array (the provider
// keeps that reference until its next call; the grid adds its own).
inline constexpr IID IID_GridDragData = {0xDB56FFBA, 0xDA67, 0x4021, {0x83, 0xD6, 0x76, 0x7E, 0x0A, 0x23, 0x92, 0xFA}};
class IGridDragData : public IUnknown {
 public:
  virtual int32_t MakeDragData(intptr_t source, intptr_t extra, intptr_t target, IUnknown** array) = 0;

 protected:
  ~IGridDragData() = default;
};

// Grid option 1: cells flow into as many per line as fit across the grid.
inline constexpr int kGridOptionWrap = 1;

// ---- Picture view ----

struct PicSize {
  int32_t cx = 0, cy = 0;
};

// A rectangle of a level's image (left, top, right, bottom; top row 0) going
// in; its rows coming out, stored bottom-up: `bits` points at the lowest row
// of the rectangle at its left edge and rows above it lie `stride` bytes
// further on.
struct PicLockData {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  int32_t bitsPerPixel = 0;
  int32_t stride = 0;
  uint8_t* bits = nullptr;
};

// One resolution level of a picture.
class IPicLayer : public IUnknown {
 public:
  virtual int32_t GetLevelKind() = 0;
  virtual HRESULT GetImageSize(PicSize* size) = 0;
  virtual HRESULT LockBits(PicLockData* data) = 0;  // 24 or 32 bits a pixel
  virtual HRESULT UnlockBits() = 0;

 protected:
  ~IPicLayer() = default;
};

class PicDrawing;

// What a picture view draws: the full picture's size, and the level to draw
// at the drawing object's current scale (a new reference).
class IPicLayerSource : public IUnknown {
 public:
  virtual HRESULT GetImageSize(PicSize* size) = 0;
  virtual IPicLayer* GetLayerForView(PicDrawing* drawing) = 0;

 protected:
  ~IPicLayerSource() = default;
};

// A picture view's drawing object, one per control (Control::PicDrawingObject).
// Inert once its control is gone.
class ZXVORTAL_EXPORT PicDrawing : public Object {
 public:
  double CurrentScale() const;
  void Redraw();
  // The view holds a reference on the source until it is taken back.
  void SetLayerSource(IPicLayerSource* source);
  IPicLayerSource* TakeLayerSource();  // the view's reference, or null

 private:
  friend class Control;
  explicit PicDrawing(Control* c) : control_(c) {}
  Control* control_;  // not referenced; cleared when the control goes
};

// ---- Web ----

// Event ids of the web control.
inline constexpr uint32_t kEvWebReady = 0xf0000;
inline constexpr uint32_t kEvWebDocumentComplete = 0xf0001;
inline constexpr uint32_t kEvWebNavigateComplete = 0xf0002;
inline constexpr uint32_t kEvWebScriptCall = 0xf0003;

// One embedded browser behind one web control. It reports back through
// Control::WebReport.
class IBrowser : public IUnknown {
 public:
  virtual HRESULT Navigate(const wchar_t* url, uint32_t flags, const void* postData, size_t size) = 0;
  virtual void SetEventSink(IUnknown* sink) = 0;
  virtual void RegisterName(const wchar_t* name) = 0;
  virtual void SetOption(int32_t option) = 0;
  virtual void SetSwitch(bool on) = 0;
  virtual intptr_t Forward(intptr_t a, intptr_t b, intptr_t c) = 0;
  virtual HRESULT GetBrowserInterface(const IID& iid, void** object) = 0;
  virtual void Close() = 0;  // the control is going

 protected:
  ~IBrowser() = default;
};

class IBrowserProvider {
 public:
  // A new browser for the web control, or null.
  virtual IBrowser* CreateBrowser(Control* web) = 0;

 protected:
  ~IBrowserProvider() = default;
};

// Installed once by the layer that brings a browser; null removes it. Web
// controls made before keep what they had.
ZXVORTAL_EXPORT void SetBrowserProvider(IBrowserProvider* provider);

}  // namespace zx::vortal
