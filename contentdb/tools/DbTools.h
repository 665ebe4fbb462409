// The tool objects QueryDBInterface hands out. Each holds no reference on
// the manager or the database: it reaches both through the manager on every
// call, so a tool outlives DbUnInit and opens the database again.
#pragma once

#include <atomic>

#include "contentdb/Pz4DB.h"

// The reference count every tool shares: starts at 1, changes atomically,
// deletes the tool at 0; QueryInterface answers IID_IUnknown only.
template <typename Interface>
class CDbToolBase : public Interface {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IUnknown*>(this);
    this->AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    const uint32_t left = --m_refs;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~CDbToolBase() = default;

 private:
  std::atomic<uint32_t> m_refs{1};
};

class CPz4TagDbTool final : public CDbToolBase<IPz4TagDbTool> {
 public:
  int32_t AddTag(std::vector<tagTagRow>* rows) override;
  int32_t QueryAllTags(std::vector<tagTagRow>* rows) override;
};

// A new tool of a cached kind (reference count 1), or null for other ids.
IUnknown* CreateCachedTool(const IID& iid);
// A new object of a per-call kind, or null for other ids.
void* CreatePerCallTool(const IID& iid);
