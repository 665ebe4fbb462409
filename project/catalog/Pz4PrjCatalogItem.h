// One entry of the catalogue's project list.
#pragma once

#include <atomic>
#include <string>

#include "project/Pz4PrjCatalog.h"

// Made with one reference, which the receiver of the list owns.
class CPz4PrjCatalogItem final : public IPz4PrjCatalogItem {
 public:
  CPz4PrjCatalogItem(std::wstring path, int32_t type, std::wstring altPath)
      : m_path(std::move(path)), m_type(type), m_altPath(std::move(altPath)) {}
  CPz4PrjCatalogItem(const CPz4PrjCatalogItem&) = delete;
  CPz4PrjCatalogItem& operator=(const CPz4PrjCatalogItem&) = delete;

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
  int32_t GetPath(std::wstring& out) override { return Give(m_path, out); }
  int32_t GetType() override { return m_type; }
  int32_t GetAltPath(std::wstring& out) override { return Give(m_altPath, out); }

 private:
  ~CPz4PrjCatalogItem() = default;
  static int32_t Give(const std::wstring& value, std::wstring& out) {
    if (value.empty()) return 0;
    out = value;
    return 1;
  }

  std::atomic<int32_t> m_refs{1};
  std::wstring m_path;
  int32_t m_type;
  std::wstring m_altPath;
};
