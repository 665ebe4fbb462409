// The head every project-model object begins with: QueryInner, QueryInterface,
// AddRef, Release, and the inner interface that IID_IUnknown hands out.
// CPz4PrjUnknown implements it once; the library root, projects, pages and
// objects derive from it with their own interface.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Unknown.h"

// Slots 0 ... 3 of the project model's interfaces. No virtual destructor: it
// would take a slot.
class IPz4PrjHead {
 public:
  // The same query as QueryInterface; the last two arguments are ignored.
  virtual HRESULT QueryInner(const IID& iid, void** object, intptr_t reserved1, intptr_t reserved2) = 0;
  // IID_IUnknown only: the inner interface with a reference added; any other
  // id gives E_NOINTERFACE and leaves `object` alone.
  virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IPz4PrjHead() = default;
};

// Implements the head over `Interface` (which begins with the four slots).
// The count starts at 1: the builder hands that reference to its caller. The
// last Release deletes the object through its virtual destructor, which
// comes after the interface's own slots.
template <class Interface>
class CPz4PrjUnknown : public Interface {
 public:
  HRESULT QueryInner(const IID& iid, void** object, intptr_t, intptr_t) override {
    return QueryInterface(iid, object);
  }
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr || !(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(&m_inner);
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(++m_refs); }
  uint32_t Release() override {
    const int32_t left = --m_refs;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }

  CPz4PrjUnknown(const CPz4PrjUnknown&) = delete;
  CPz4PrjUnknown& operator=(const CPz4PrjUnknown&) = delete;

 protected:
  CPz4PrjUnknown() = default;
  virtual ~CPz4PrjUnknown() = default;

 private:
  // The second table: its queries and count reach the outer object.
  class Inner final : public IUnknown {
   public:
    explicit Inner(CPz4PrjUnknown& outer) : m_outer(outer) {}
    HRESULT QueryInterface(const IID& iid, void** object) override { return m_outer.QueryInterface(iid, object); }
    uint32_t AddRef() override { return m_outer.AddRef(); }
    uint32_t Release() override { return m_outer.Release(); }

   private:
    CPz4PrjUnknown& m_outer;
  };

  Inner m_inner{*this};
  std::atomic<int32_t> m_refs{1};
};

// Holds one interface pointer and releases it through the interface's own
// Release (slot 2 for engine interfaces, slot 3 for the project model's)
// when cleared or destroyed.
template <class T>
class CPZAutoPtr {
 public:
  CPZAutoPtr() = default;
  // Takes over a reference the caller already owns.
  explicit CPZAutoPtr(T* owned) : m_p(owned) {}
  ~CPZAutoPtr() { Clear(); }
  CPZAutoPtr(const CPZAutoPtr&) = delete;
  CPZAutoPtr& operator=(const CPZAutoPtr&) = delete;

  // Adds a reference to the new pointer, then releases the old one.
  T* operator=(T* p) {
    if (p != nullptr) p->AddRef();
    if (m_p != nullptr) m_p->Release();
    m_p = p;
    return m_p;
  }
  void Clear() {
    if (m_p != nullptr) m_p->Release();
    m_p = nullptr;
  }
  // Takes over an owned reference (the old one is released).
  void Attach(T* owned) {
    Clear();
    m_p = owned;
  }
  T* Detach() {
    T* p = m_p;
    m_p = nullptr;
    return p;
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  operator T*() const { return m_p; }

 private:
  T* m_p = nullptr;
};
