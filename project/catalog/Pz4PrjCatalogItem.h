// One entry of the catalogue's project list.
#pragma once

#include <string>

#include "catalog/PlainUnknown.h"
#include "project/Pz4PrjCatalog.h"

// Made with one reference, which the receiver of the list owns.
class CPz4PrjCatalogItem final : public CPlainUnknown<IPz4PrjCatalogItem> {
 public:
  CPz4PrjCatalogItem(std::wstring path, int32_t type, std::wstring altPath)
      : m_path(std::move(path)), m_type(type), m_altPath(std::move(altPath)) {}
  int32_t GetPath(std::wstring& out) override { return Give(m_path, out); }
  int32_t GetType() override { return m_type; }
  int32_t GetAltPath(std::wstring& out) override { return Give(m_altPath, out); }

 private:
  ~CPz4PrjCatalogItem() override = default;
  static int32_t Give(const std::wstring& value, std::wstring& out) {
    if (value.empty()) return 0;
    out = value;
    return 1;
  }

  std::wstring m_path;
  int32_t m_type;
  std::wstring m_altPath;
};
