// The list of objects that crosses the library boundary.
#pragma once

#include "platform/BaseUnknown.h"

class IObjectList : public IBaseUnknown {
 public:
  // Number of elements.
  virtual uint32_t GetCount() = 0;
  // 0 and the element at `index` with a reference added (the caller releases
  // it); 1 when the index is not below the count or `out` is null, *out untouched.
  virtual int32_t GetAt(uint32_t index, IBaseUnknown** out) = 0;

 protected:
  ~IObjectList() = default;
};
