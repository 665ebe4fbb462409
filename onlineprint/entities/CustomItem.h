// A group of cart items the user put together in one step, with its account,
// its store and whether it goes into the next order. It holds its cart items
// through its list; its cart is a plain back-pointer that the cart clears
// with ForgetCart when it goes.
#pragma once

#include <string>
#include <vector>

#include "core/ComObject.h"
#include "core/ObjectList.h"
#include "onlineprint/ComponentIds.h"
#include "onlineprint/OrderEntities.h"
#include "platform/xml/XmlHelper.h"

class CCartItem;

class CCustomItem final : public TComObject<CCustomItem, ICustomItem, IID_ICustomItem> {
 public:
  CCustomItem();

  int32_t AddCartItem(ICartItem* item) override;
  int32_t GetCartItems(IObjectList** out) override;
  int32_t RemoveCartItem(ICartItem* item) override;
  int32_t SetCustomId(int32_t id) override { m_customId = id; return 0; }
  int32_t GetCustomId() override { return m_customId; }
  int32_t SetCustomView(const wchar_t* text) override;
  int32_t GetCustomView(wchar_t* buffer, unsigned* length) override;
  int32_t SetAccount(const wchar_t* account) override;
  int32_t GetAccount(wchar_t* buffer, unsigned* length) override;
  int32_t SetHostText(const wchar_t* text) override;
  int32_t GetHostText(wchar_t* buffer, unsigned* length) override;
  int32_t SetSelectFlag(int32_t flag) override { m_selectFlag = flag; return 0; }
  int32_t GetSelectFlag() override { return m_selectFlag; }

  // ---- Inside the library ----
  int SetStore(const wchar_t* retailerCode);
  int GetStore(wchar_t* buffer, unsigned* length);
  // Nothing for null; links every cart item again, also for the same cart.
  void SetCart(ICart* cart);
  // Called by a cart that goes: the item no longer points at it.
  void ForgetCart(ICart* cart);
  // 1 and the cart with a reference added (null when none); 0 for a null out.
  int GetCart(ICart** out);
  // The last bundle among the items' whose order bundle id is `id`: 0 and
  // *out with a reference; 1 when none matched.
  int FindBundleByOrderBundleId(int32_t id, IOrderBundle** out);
  void WriteCartXml(CXmlNode element, uint32_t n);
  void ReadXml(CXmlNode element);
  void WriteCustomView(CXmlNode node);
  CObjectList* Items() const { return m_items; }

 private:
  friend class TComObject<CCustomItem, ICustomItem, IID_ICustomItem>;
  friend class CCartItem;
  ~CCustomItem();
  void Link(CCartItem* item);
  void Unlink(CCartItem* item);

  CObjectList* m_items = nullptr;  // one reference
  ICart* m_cart = nullptr;         // back-pointer, no reference
  int32_t m_customId = 0;
  int32_t m_selectFlag = 1;
  std::wstring m_customView;
  std::wstring m_account;
  std::wstring m_hostText;
  std::wstring m_store;
  std::vector<CCartItem*> m_linked;  // items whose owner is this one
};
