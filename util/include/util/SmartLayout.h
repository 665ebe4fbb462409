// Smart photo layouts: collages that place a set of pictures on a page,
// one cell per picture. Three layouts (basic slicing, random, windmill)
// behind AP2::IBaseLayout, handed out by the PZSMART registry through one
// shared proxy. Nothing is locked: one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Unknown.h"
#include "pz4dll_export.h"

namespace AP2 {

struct tagSmartLayoutPage {
  int32_t size;  // 32
  int32_t reserved;
  double width;
  double height;
  double reserved2;
};

// Fractions of the page's shorter side (Command type 10).
struct tagSmartLayoutMargin {
  int32_t size;  // 32
  int32_t reserved;
  double horizontal;
  double vertical;
  double reserved2;
};

struct tagSmartLayoutImage {
  uint8_t reserved[8];
  double width;
  double height;
  int32_t reserved2;
  int32_t position;  // the basic layout's scratch
};

struct tagSmartLayoutCell {
  int32_t size;  // 64, as the caller sets it
  int32_t reserved;
  double left, top, right, bottom;
  double zero;
  int32_t index;       // the picture shown
  int32_t background;  // 1: a background cell covering the page
  uint8_t reserved2[8];
};

static_assert(sizeof(tagSmartLayoutPage) == 32 && offsetof(tagSmartLayoutPage, width) == 8 &&
              offsetof(tagSmartLayoutPage, height) == 16);
static_assert(sizeof(tagSmartLayoutMargin) == 32 && offsetof(tagSmartLayoutMargin, vertical) == 16);
static_assert(sizeof(tagSmartLayoutImage) == 32 && offsetof(tagSmartLayoutImage, width) == 8 &&
              offsetof(tagSmartLayoutImage, height) == 16 && offsetof(tagSmartLayoutImage, position) == 28);
static_assert(sizeof(tagSmartLayoutCell) == 64 && offsetof(tagSmartLayoutCell, left) == 8 &&
              offsetof(tagSmartLayoutCell, bottom) == 32 && offsetof(tagSmartLayoutCell, zero) == 40 &&
              offsetof(tagSmartLayoutCell, index) == 48 && offsetof(tagSmartLayoutCell, background) == 52);

// Command types.
enum : int { kCmdCanLayout = 1, kCmdOption = 2, kCmdMargin = 10, kCmdBasicOption = 11 };

// Slots in this order; slot 3 deletes the object.
class IBaseLayout {
 public:
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual void DeleteThis() = 0;
  virtual const char* GetVersion() = 0;
  virtual const char* GetGuid() = 0;
  virtual const wchar_t* GetName() = 0;
  virtual const wchar_t* GetDescription() = 0;
  virtual int GetMaxCount() = 0;
  virtual void SetPageInfo(tagSmartLayoutPage page) = 0;
  virtual void SetImages(const tagSmartLayoutImage* images, int count) = 0;
  virtual void SetCellGap(double horizontal, double vertical) = 0;
  // 1 when the cells were filled, 0 on failure.
  virtual int DoLayout(tagSmartLayoutCell* cells, int count, int* out) = 0;
  virtual int Reserved1(void* a, void* b, int* out) = 0;
  virtual int Reserved2() = 0;
  virtual int Reserved3(void* a, void* b, void* c) = 0;
  virtual int GetBestCount() = 0;
  virtual int Command(int type, void* data) = 0;

 protected:
  ~IBaseLayout() = default;
};

}  // namespace AP2

namespace PZSMART {

PZ4DLL_EXPORT int GetLayoutCount();
// The shared proxy (no reference added; do not release it) after selecting
// the layout; null, selection unchanged, for an unknown index or GUID.
PZ4DLL_EXPORT AP2::IBaseLayout* GetLayoutPtr(int32_t index);
PZ4DLL_EXPORT AP2::IBaseLayout* GetLayoutPtr(const wchar_t* guid);
// The gap fraction for n pictures.
PZ4DLL_EXPORT double GetCellsGap(int n);

}  // namespace PZSMART
