// The object structure every class of the library shares: its public
// interface first, then the inner unknown that owns the reference count and
// the lifetime. The public slots only forward to the inner ones.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/BaseUnknown.h"

// Slots: destroy, AddRef, Release, QueryInterface. The base answers no id.
class CInnerUnknown {
 public:
  virtual void Destroy() = 0;
  virtual uint32_t AddRef() {
    return static_cast<uint32_t>(++m_refCount);
  }
  virtual uint32_t Release() {
    const int32_t count = --m_refCount;
    if (count == 0) Destroy();
    return static_cast<uint32_t>(count);
  }
  virtual int32_t QueryInterface(const GUID*, void**) { return BASE_E_NOINTERFACE; }

  int32_t RefCount() const { return m_refCount.load(); }

 protected:
  ~CInnerUnknown() = default;
  // Atomic: the manager's worker threads take and drop references to the
  // catalogue's objects while the host holds them.
  std::atomic<int32_t> m_refCount{0};
};

// Derived: the final class; Iface: its public interface; Iid: the one id it
// answers besides IBaseUnknown's.
template <class Derived, class Iface, const GUID& Iid>
class TComObject : public Iface, public CInnerUnknown {
 public:
  uint32_t AddRef() override { return CInnerUnknown::AddRef(); }
  uint32_t Release() override { return CInnerUnknown::Release(); }
  int32_t QueryInterface(const GUID* iid, void** out) override {
    if (!iid || !(*iid == Iid || *iid == IID_IBaseUnknown)) return BASE_E_NOINTERFACE;
    if (!out) return BASE_E_POINTER;
    Iface* self = this;
    *out = self;
    self->AddRef();
    return BASE_S_OK;
  }
  void Destroy() override { delete static_cast<Derived*>(this); }

  // The class behind an interface pointer this library made, or null.
  static Derived* From(IBaseUnknown* p) { return p ? dynamic_cast<Derived*>(p) : nullptr; }

 protected:
  TComObject() = default;
  ~TComObject() = default;
};

// Holds one reference; releases it when replaced or destroyed.
template <class T>
class CRef {
 public:
  CRef() = default;
  explicit CRef(T* p) { Reset(p); }
  CRef(const CRef& o) { Reset(o.m_p); }
  CRef& operator=(const CRef& o) {
    Reset(o.m_p);
    return *this;
  }
  ~CRef() { Reset(nullptr); }
  // Keeps `p` with a reference added.
  void Reset(T* p) {
    if (p) p->AddRef();
    if (m_p) m_p->Release();
    m_p = p;
  }
  // Takes over a reference the caller already holds.
  void Attach(T* p) {
    if (m_p) m_p->Release();
    m_p = p;
  }
  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};
