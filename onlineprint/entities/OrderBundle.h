// One resource file that prints or a product are made from, with the print
// service's ids and, once ordered, the shipment data.
#pragma once

#include <string>

#include "core/ComObject.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/OrderEntities.h"
#include "platform/xml/XmlHelper.h"

class COrderBundle final : public TComObject<COrderBundle, IOrderBundle, IID_IOrderBundle> {
 public:
  int32_t SetResource(int32_t type, const wchar_t* title, const wchar_t* path, int32_t reserved,
                      int32_t flag) override;
  int32_t GetResourceType(int32_t* type) override;
  int32_t GetResourceFlag() override { return m_hasResource ? m_resourceFlag : 0; }
  int32_t GetResourceTitle(wchar_t* buffer, unsigned* length) override;
  int32_t GetResourcePath(wchar_t* buffer, unsigned* length) override;
  int32_t UpdateResource(int32_t type, const wchar_t* title, const wchar_t* path) override;
  int32_t SetCustomView(const wchar_t* text) override;
  int32_t GetCustomView(wchar_t* buffer, unsigned* length) override;
  int32_t SetCustomId(int32_t id) override { m_customId = id; return 0; }
  int32_t GetCustomId() override { return m_customId; }
  int32_t SetId(int32_t id) override { m_id = id; return 0; }
  int32_t GetId() override { return m_id; }
  int32_t GetOrderBundleId() override { return m_orderBundleId; }
  int32_t SetOrderBundleId(int32_t id) override { m_orderBundleId = id; return 0; }
  int32_t GetPackageId(wchar_t* buffer, unsigned* length) override;
  int32_t GetPackageComp(wchar_t* buffer, unsigned* length) override;
  int32_t SetReorder(int32_t reorder) override { m_reorder = reorder; return 0; }
  int32_t SetIsShare(int32_t share) override { m_isShare = share; return 0; }
  int32_t GetIsShare() override { return m_isShare; }

  // ---- Inside the library ----
  int SetPackageId(const wchar_t* text);
  int SetPackageComp(const wchar_t* text);
  int SetCanShare(int32_t v) { m_canShare = v; return 0; }
  int32_t GetCanShare() const { return m_canShare; }
  int SetEnOrder(int32_t v) { m_enOrder = v; return 0; }
  int32_t GetEnOrder() const { return m_enOrder; }
  int SetHaveSwf(int32_t v) { m_haveSwf = v; return 0; }
  int32_t GetHaveSwf() const { return m_haveSwf; }
  int32_t GetReorder() const { return m_reorder; }
  const std::wstring& ResourcePath() const { return m_resourcePath; }
  bool HasResource() const { return m_hasResource; }
  // 1 when the other's resource path equals ours without regard to case.
  int HasSamePath(IOrderBundle* other);

  // The "bundle" element of the order submission and the order files under
  // `parent`; 1 when a resource was written, else 0.
  int WriteSubmitXml(CXmlNode parent, uint32_t n);
  // Fills the "bundle" element E of a cart file.
  void WriteCartXml(CXmlNode element, uint32_t n);
  void ReadXml(CXmlNode element);

 private:
  friend class TComObject<COrderBundle, IOrderBundle, IID_IOrderBundle>;
  ~COrderBundle() = default;

  int32_t m_id = 0;
  int32_t m_resourceType = eResourceNone;
  int32_t m_resourceFlag = 0;
  std::wstring m_resourceTitle;
  std::wstring m_resourcePath;
  std::wstring m_customView;
  int32_t m_customId = 0;
  bool m_hasResource = false;
  int32_t m_orderBundleId = 0;
  std::wstring m_packageId;
  std::wstring m_packageComp;
  int32_t m_reorder = 0;
  int32_t m_isShare = 0;
  int32_t m_canShare = 0;
  int32_t m_enOrder = 0;
  int32_t m_haveSwf = 0;
};
