// The checkout through the checkout plug-in (see onlineprint/CheckOut.h).
// It reads the print-service section of the settings file the host names,
// runs the plug-in with the submission, takes the print service's answer
// from the plug-in's reply, records the order in the order history in the
// form the order upload manager expects, and starts that program.
//
// Used on the host's thread; the plug-in calls back on the thread that runs
// Run (for a closed window possibly later on the host's thread).
#pragma once

#include <string>
#include <vector>

#include "core/ComObject.h"
#include "onlineprint/CheckOut.h"
#include "onlineprint/ComponentIds.h"
#include "platform/Locks.h"
#include "platform/xml/XmlHelper.h"
#include "platform/checkout/CheckOutProcess.h"

class CCheckOut final : public TComObject<CCheckOut, ICheckOut, IID_ICheckOut> {
 public:
  CCheckOut();

  int32_t CheckOut(CheckOutResultCallback callback, void* context, const wchar_t* submissionFile,
                   IUnknown* hostObjectA, IUnknown* hostObjectB, const wchar_t* settingsFile,
                   const wchar_t* pluginFolder) override;
  int32_t DoRepay(CheckOutResultCallback callback, void* context, const wchar_t* invoiceNo, const wchar_t* randomNo,
                  IUnknown* hostObjectA, IUnknown* hostObjectB, const wchar_t* settingsFile,
                  const wchar_t* pluginFolder) override;
  int32_t GetOrderId(wchar_t* buffer, unsigned* length) override;
  int32_t ReSubmit() override;

 private:
  friend class TComObject<CCheckOut, ICheckOut, IID_ICheckOut>;
  ~CCheckOut();

  struct FileSettings {
    std::wstring appSubFolder, opHistory, opHistoryStart;
    std::wstring uploadSite, completeSite, fileSizeSite, orderStatusSite, webBillingSite, repaySite;
    std::wstring uploadUrl, completeUrl, fileSizeUrl, orderStatusUrl, webBillingUrl, repayUrl;
    int32_t port = 443;
    std::wstring plugin;
  };

  static int32_t OnPluginEvent(int32_t code, intptr_t value, void* context);
  int32_t OnEvent(int32_t code);
  void KeepHosts(IUnknown* a, IUnknown* b);
  void ReadSettings(const std::wstring& file);
  std::wstring Address(const std::wstring& site, const std::wstring& path) const;
  int32_t RunPlugin(const std::wstring& url);
  void ClosePlugin();
  void ClearOrder();
  void FreeReply();
  // 0, 1 (randomnum, orderid, orderdatetime or total missing) or 2 (no
  // transaction id); -1 when the order could not be recorded.
  int32_t TakeSubmitAnswer();
  // The answer's common parts: addresses, methods, bundle lists, re-orders.
  void TakeAnswerDetails(CXmlNode root);
  // 0 when both history files were written, else -1.
  int32_t RecordOrder();
  bool AddBundles(CXmlNode order);
  void AddCartItems(CXmlNode cartItems);
  void StartUploader();

  int32_t m_mode = 0;
  int32_t m_result = 1;
  CheckOutResultCallback m_callback = nullptr;
  void* m_context = nullptr;
  IUnknown* m_hostA = nullptr;
  IUnknown* m_hostB = nullptr;
  std::wstring m_pluginFolder, m_submissionFile, m_settingsFile;
  std::string m_body;
  std::wstring m_language, m_account;
  xmlDoc* m_submissionCopies = nullptr;  // root holding copies of "bundles" and "suborder"
  FileSettings m_fs;

  ICheckOutProcess* m_plugin = nullptr;
  int32_t m_active = 0;
  char* m_replyText = nullptr;  // from the plug-in's malloc
  int32_t m_replySize = 0;

  std::wstring m_orderId, m_random, m_transactionId, m_time, m_addressText, m_billingAddressText;
  std::wstring m_shipMethod, m_shippingMethodName, m_payType, m_payName;
  double m_total = 0, m_tax = 0, m_shippingFee = 0, m_subtotal = 0, m_coupon = 0, m_discount = 0;
  int32_t m_pickup = 0;
  int32_t m_state = 0;
  std::vector<std::wstring> m_bundleSubtotals;
  std::vector<int32_t> m_orderBundleIds;
  xmlDoc* m_reorders = nullptr;  // root holding copies of the re-order "bundle" and "orderline" elements
  CNamedMutex m_historyMutex;
};
