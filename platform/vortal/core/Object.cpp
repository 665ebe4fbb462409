/*
 * Reference counting and interface lookup for the engine's objects: a successful query adds a
 * reference, and the Release that brings the count to zero deletes the object.
 */
#include "platform/vortal/Object.h"

namespace zx::vortal {

Object::Object() = default;
Object::~Object() = default;

HRESULT Object::QueryInterface(const IID& iid, void** object) {
  if (!object) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_VortalObject) {
    *object = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

uint32_t Object::AddRef() { return ++refs_; }

uint32_t Object::Release() {
  uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

}  // namespace zx::vortal
