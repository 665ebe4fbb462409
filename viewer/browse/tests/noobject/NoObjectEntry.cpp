// A component library whose entry is there but gives no object.
#pragma GCC visibility push(default)
#include "platform/galvista/GXComponent.h"
#pragma GCC visibility pop

extern "C" HRESULT MyDllGetClassObject(const GUID*, const IID*, void** object) {
  if (object) *object = nullptr;
  return E_FAIL;
}
