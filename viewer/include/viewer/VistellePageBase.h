// What every page answers alike as an object: its own identity, a count of
// references that frees it at zero, and the destruction the host asks for.
// A page derives from CVistellePageBase<itself> and befriends it when its
// destructor is not public.
#pragma once

#include <atomic>
#include <cstdint>

#include "viewer/VistellePage.h"

template <class Page>
class CVistellePageBase : public IVistellePage {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown) {
      AddRef();
      *object = static_cast<IUnknown*>(static_cast<IVistellePage*>(this));
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete static_cast<Page*>(this);
    return left;
  }
  void Destroy(uint32_t flags) override {
    Page* page = static_cast<Page*>(this);
    if (flags & 1) delete page;
    else page->~Page();
  }

 protected:
  CVistellePageBase() = default;
  ~CVistellePageBase() = default;

 private:
  std::atomic<uint32_t> refs_{1};
};
