// The library's one export: a new object for a class id.
#include <cstring>
#include <new>

#include "catalog/ProductCatalog.h"
#include "checkout/CheckOut.h"
#include "entities/CartItem.h"
#include "entities/CustomItem.h"
#include "entities/OrderBundle.h"
#include "history/HistoryManager.h"
#include "manager/CorvelManager.h"
#include "onlineprint/Corvel.h"
#include "settings/OPRSettings.h"

namespace {

template <class T>
IBaseUnknown* Make() {
  return new (std::nothrow) T();
}

struct ClassEntry {
  const GUID* id;
  IBaseUnknown* (*make)();  // null: the class is not in this build yet
};

// In the order the factory tests them.
const ClassEntry kClasses[] = {
    {&CLSID_CorvelManager, &Make<CCorvelManager>},
    {&CLSID_OrderBundle, &Make<COrderBundle>},
    {&CLSID_CartItem, &Make<CCartItem>},
    {&CLSID_CustomItem, &Make<CCustomItem>},
    {&CLSID_ProductCatalog, &Make<CProductCatalog>},
    {&CLSID_HistoryManager, &Make<CHistoryManager>},
    {&CLSID_OPRSettings, &Make<COPRSettings>},
    {&CLSID_CheckOut, &Make<CCheckOut>},
};

bool SameBytes(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

extern "C" int CreateOPRObject(const GUID* classId, void** out) {
  if (!classId || !out) return BASE_E_POINTER;
  for (const ClassEntry& c : kClasses) {
    if (!SameBytes(*c.id, *classId)) continue;
    if (!c.make) return BASE_E_NOCLASS;
    IBaseUnknown* object = c.make();
    *out = object;
    if (object) object->AddRef();
    return BASE_S_OK;
  }
  return BASE_E_NOCLASS;
}
