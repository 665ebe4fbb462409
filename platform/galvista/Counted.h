// Reference counting and identity query for the component's small objects.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/galvista/GXComponent.h"

namespace galvista {

// Answers the IUnknown id and, when given, one more id with the interface I.
// The count changes atomically; the object deletes itself at 0.
template <class I, const IID* Also = nullptr>
class Counted : public I {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return GX_E_POINTER;
    *object = nullptr;
    bool known = iid == IID_IUnknown;
    if constexpr (Also != nullptr) known = known || iid == *Also;
    if (!known) return GX_E_NOINTERFACE;
    *object = static_cast<I*>(this);
    this->AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~Counted() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};

}  // namespace galvista
