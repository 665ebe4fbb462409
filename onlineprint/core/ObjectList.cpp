#include "core/ObjectList.h"

#include <algorithm>

int32_t CObjectList::GetAt(uint32_t index, IBaseUnknown** out) {
  if (!out) return 1;
  {
    std::lock_guard hold(m_lock);
    if (index >= m_items.size()) return 1;
    *out = m_items[index];
  }
  (*out)->AddRef();
  return 0;
}

int CObjectList::PushBack(IBaseUnknown* item) {
  if (!item) return 0;
  item->AddRef();
  std::lock_guard hold(m_lock);
  m_items.push_back(item);
  return 1;
}

int CObjectList::Append(IObjectList* other) {
  if (!other) return 0;
  const uint32_t count = other->GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    IBaseUnknown* item = nullptr;
    if (other->GetAt(i, &item) != 0 || !item) return 0;
    std::lock_guard hold(m_lock);
    m_items.push_back(item);  // the reference GetAt added is the list's
  }
  return 1;
}

int CObjectList::Remove(IBaseUnknown* item) {
  {
    std::lock_guard hold(m_lock);
    auto it = std::find(m_items.begin(), m_items.end(), item);
    if (it == m_items.end()) return 0;
    m_items.erase(it);
  }
  item->Release();
  return 1;
}

int CObjectList::Clear() {
  // Released after the list is empty, so a destructor that looks at the
  // list sees a consistent one.
  std::vector<IBaseUnknown*> items;
  {
    std::lock_guard hold(m_lock);
    items.swap(m_items);
  }
  for (IBaseUnknown* item : items) item->Release();
  return 1;
}
