// The library's one entry.
#pragma GCC visibility push(default)
#include "platform/galvista/GXComponent.h"
#pragma GCC visibility pop

#include "Browser.h"

// The new browser starts with a count of one, and that reference belongs to the caller. An unknown
// class fails before the interface is looked at.
extern "C" HRESULT MyDllGetClassObject(const GUID* classId, const IID* interfaceId, void** object) {
  if (!object) return GX_E_POINTER;
  *object = nullptr;
  if (!classId || !interfaceId || !(*classId == CLSID_GXBrowser)) return E_FAIL;
  if (!(*interfaceId == IID_IGXBrowser) && !(*interfaceId == IID_IUnknown)) return GX_E_NOINTERFACE;
  *object = static_cast<IGXBrowser*>(new galvista::CGXBrowser());
  return S_OK;
}
