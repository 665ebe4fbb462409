// The three-slot head (QueryInterface for IID_IUnknown only, AddRef,
// Release) of the catalogue, its items and the control plug-in manager.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Unknown.h"

// Implements the head over `Interface`, which begins with IUnknown's slots.
// The count starts at 1, the builder's; the last Release deletes the object
// through the virtual destructor, which comes after the interface's slots.
template <class Interface>
class CPlainUnknown : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr || !(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++m_refs); }
  uint32_t Release() override {
    const int32_t left = --m_refs;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }

  CPlainUnknown(const CPlainUnknown&) = delete;
  CPlainUnknown& operator=(const CPlainUnknown&) = delete;

 protected:
  CPlainUnknown() = default;
  virtual ~CPlainUnknown() = default;

 private:
  std::atomic<int32_t> m_refs{1};
};
