// The reference counting and destruction of the test packers; they add
// Export4UploadPrint.
#pragma once

#include "package/PZUploadPacker.h"

namespace upload_test {

template <class Derived>
class PackerObject : public IPZUploadPacker {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    if (object) *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }
  void DeletingDestructor(int32_t flags) override {
    if (flags & 1) delete static_cast<Derived*>(this);
  }

 protected:
  ~PackerObject() = default;

 private:
  uint32_t refs_ = 1;
};

}  // namespace upload_test
