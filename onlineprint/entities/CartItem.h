// One ordered product: quantity, customisation texts and the bundle it is
// made from. It holds references to its bundle and its vendor; its owner
// (the custom item that holds it) is a plain back-pointer that the owner
// clears when it goes, so no reference cycle keeps either alive.
#pragma once

#include <string>
#include <vector>

#include "core/ComObject.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/OrderEntities.h"
#include "platform/xml/XmlHelper.h"

class COPRSettings;
class CCustomItem;

class CCartItem final : public TComObject<CCartItem, ICartItem, IID_ICartItem> {
 public:
  int32_t SetProductId(int32_t id) override;
  int32_t SetQuantity(int32_t quantity) override;
  int32_t SetCustom(const wchar_t* text) override;
  int32_t SetSubtotal(double subtotal) override { m_subtotal = subtotal; return 0; }
  int32_t SetPosition(int32_t position) override { m_position = position; return 0; }
  int32_t GetProductId() override { return m_productId; }
  int32_t GetQuantity() override { return m_quantity; }
  int32_t GetCustom(wchar_t* buffer, unsigned* length) override;
  double GetSubtotal() override { return m_subtotal; }
  int32_t GetPosition(int32_t* out) override;
  int32_t SetCustomId(int32_t id) override { m_customId = id; return 0; }
  int32_t GetCustomId() override { return m_customId; }
  int32_t SetCustomView(const wchar_t* text) override;
  int32_t GetCustomView(wchar_t* buffer, unsigned* length) override;
  int32_t CreateBundle(int32_t orderBundleId, int32_t type, const wchar_t* title, const wchar_t* path,
                       int32_t reserved, int32_t flag) override;
  int32_t GetOrderBundleId() override;
  int32_t GetPackageId(wchar_t* buffer, unsigned* length) override;
  int32_t GetPackageComp(wchar_t* buffer, unsigned* length) override;
  int32_t OpenTrackingPage() override;
  int32_t SetIsShare(int32_t share) override;
  int32_t GetIsShare() override;
  int32_t SetCanShare(int32_t canShare) override;
  int32_t GetCanShare() override;
  int32_t GetEnOrder() override;
  int32_t GetHaveSwf() override;
  int32_t SetBundle(IOrderBundle* bundle) override;
  int32_t GetBundle(IOrderBundle** out) override;

  // ---- Inside the library ----
  // 1 and the vendor with a reference added (null when none was found); 0
  // without an owner, with product id 0 or a null out.
  int GetVendor(IVendor** out);
  // Makes `owner` the item's owner and links the item into the owner's cart.
  void LinkToCustomItem(ICustomItem* owner);
  ICustomItem* Owner() const;
  // Numbers the distinct resources of an order: i + 1 when the bundle's path
  // is entry i of `paths`; else 0, and the path is appended.
  int FindBundlePath(std::vector<std::wstring>& paths);
  // Set only by the order history; no reference is held.
  void SetSettings(const COPRSettings* settings) { m_settings = settings; }
  void WriteCartXml(CXmlNode element, uint32_t bundleNumber);
  // `bundles`: those read from the same file, in order.
  void ReadXml(CXmlNode element, const std::vector<IOrderBundle*>& bundles);

 private:
  friend class TComObject<CCartItem, ICartItem, IID_ICartItem>;
  friend class CCustomItem;
  ~CCartItem();
  class COrderBundle* Bundle() const;

  int32_t m_productId = 0;
  int32_t m_quantity = 0;
  CRef<IOrderBundle> m_bundle;
  CRef<IVendor> m_vendor;
  CCustomItem* m_owner = nullptr;  // back-pointer, no reference
  std::wstring m_custom;
  std::wstring m_customView;
  double m_subtotal = 0.0;
  int32_t m_customId = 0;
  int32_t m_position = 1;
  const COPRSettings* m_settings = nullptr;
};

// The address OpenTrackingPage opens; empty without settings or bundle.
std::wstring TrackingAddress(const COPRSettings& settings, const std::wstring& packageId,
                             const std::wstring& packageComp);
