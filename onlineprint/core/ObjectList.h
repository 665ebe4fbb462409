// The ordered list of objects the library's classes keep and hand out. It
// holds one reference to each element it holds. Each call is safe from any
// thread (the host reads lists that a worker changes); a walk by index sees
// elements move when another thread changes the list meanwhile.
#pragma once

#include <mutex>
#include <vector>

#include "core/ComObject.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/ObjectList.h"

class CObjectList final : public TComObject<CObjectList, IObjectList, IID_IObjectList> {
 public:
  uint32_t GetCount() override {
    std::lock_guard hold(m_lock);
    return static_cast<uint32_t>(m_items.size());
  }
  int32_t GetAt(uint32_t index, IBaseUnknown** out) override;

  // 1, or 0 for null (nothing added).
  int PushBack(IBaseUnknown* item);
  // Every element of `other`, in order: 1; 0 for null or when an element
  // cannot be had (those before it stay).
  int Append(IObjectList* other);
  // The first element equal to `item`: 1 when it was removed, else 0.
  int Remove(IBaseUnknown* item);
  int Clear();
  // The element without a reference added; for the library's own walks.
  IBaseUnknown* Peek(uint32_t index) const {
    std::lock_guard hold(m_lock);
    return index < m_items.size() ? m_items[index] : nullptr;
  }

 private:
  friend class TComObject<CObjectList, IObjectList, IID_IObjectList>;
  ~CObjectList() { Clear(); }
  mutable std::mutex m_lock;  // m_items; never held while an element is called
  std::vector<IBaseUnknown*> m_items;
};

// Element `index` of the list as the interface `iid` names (a reference
// held); empty when there is none or it lacks that interface.
template <class T>
CRef<T> ElementAs(IObjectList* list, uint32_t index, const GUID& iid) {
  CRef<T> out;
  IBaseUnknown* element = nullptr;
  if (!list || list->GetAt(index, &element) != 0 || !element) return out;
  T* typed = nullptr;
  if (element->QueryInterface(&iid, reinterpret_cast<void**>(&typed)) == 0) out.Attach(typed);
  element->Release();
  return out;
}
