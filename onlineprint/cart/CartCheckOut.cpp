// The cart's checkout through the checkout plug-in.
#include <cstdlib>
#include <cstring>

#include "cart/Cart.h"
#include "catalog/ProductCatalog.h"
#include "history/HistoryManager.h"
#include "history/HistoryOrder.h"
#include "history/PluginModule.h"
#include "manager/CorvelManager.h"
#include "onlineprint/Network.h"
#include "onlineprint/StringHelpers.h"
#include "platform/Text.h"
#include "settings/OPRSettings.h"

// Runs the cart's checkout in a plug-in object and relays its events to the host. CheckOut sends a
// freshly built order and OpenCheckOut opens a page without one; both go through PrepareCheckOut,
// which stores the host's callback, and RunCheckOut, which creates and runs the plug-in. During
// the run the plug-in calls OnCheckOutEvent, which updates the cart first and then forwards the
// event through CallHost. m_lock guards the callback, the order record and the m_checkout pointer,
// and it is dropped before the host is called, so the host may call back into the cart.
int32_t CCart::CallHost(int32_t code, intptr_t value) {
  CartCallback callback = nullptr;
  intptr_t userData = 0;
  {
    std::lock_guard hold(m_lock);
    callback = m_callback;
    userData = m_userData;
  }
  return callback ? callback(code, value, userData) : 0;
}

// Returns 0 when the checkout may go on, 1 when the callback, settings, catalog or retailer
// setting is missing, and -2 without a network. `chinese` is written only on the way to 0.
int32_t CCart::PrepareCheckOut(CartCallback callback, intptr_t userData, const wchar_t* uiStyle, bool save,
                               bool* chinese) {
  if (!callback || !m_settings) return 1;
  {
    std::lock_guard hold(m_lock);
    m_callback = callback;
    m_userData = userData;
    m_uiStyle = uiStyle ? uiStyle : L"";
  }
  // A fresh checkout drops what the previous one left. The random number has to go before CheckOut
  // builds the order, because BuildSubmitOrder writes it as the UID.
  if (save) {
    SaveCart();
    std::lock_guard hold(m_lock);
    for (std::wstring& text : m_texts) text.clear();
    m_record.random.clear();
    m_checkoutValue = 0;
  }
  if (!IsNetConnected()) {
    callback(4095, 0, userData);
    return -2;
  }
  CRef<IProductCatalog> catalog = Catalog();
  if (!catalog) return 1;
  IRetailerSetting* setting = nullptr;
  if (catalog->GetRetailerSetting(&setting) != 0 || !setting) return 1;
  // The results of the two getters are not checked, so the buffers start zeroed: a getter that
  // writes nothing leaves an empty string, and an empty country is not CHN.
  wchar_t currency[16] = {}, country[16] = {};
  unsigned cl = 16, nl = 16;
  setting->GetCurrency(nullptr, currency, &cl);
  setting->GetCountryCode(country, &nl);
  setting->Release();
  *chinese = zx::EqualsNoCase(country, L"CHN");
  m_settings->SetReqCurrency(currency);
  return 0;
}

int32_t CCart::CheckOut(CartCallback callback, int32_t, intptr_t hostObject, intptr_t userData, intptr_t hostObject2,
                        const wchar_t* uiStyle) {
  bool chinese = false;
  if (const int32_t r = PrepareCheckOut(callback, userData, uiStyle, true, &chinese); r != 0) return r;
  char* bytes = nullptr;
  int length = 0;
  if (!BuildSubmitOrder(&bytes, &length)) return 1;
  // The copy lets the XML buffer be freed at once and stays alive until the run has returned.
  const std::string data(bytes, static_cast<size_t>(length));
  XmlFreeMem(bytes);
  return RunCheckOut(hostObject, data.c_str(), static_cast<int>(data.size()), chinese, hostObject2, nullptr);
}

int32_t CCart::OpenCheckOut(CartCallback callback, int32_t, intptr_t hostObject, intptr_t userData,
                            intptr_t hostObject2, const wchar_t* uiStyle, const wchar_t* invoiceNo) {
  bool chinese = false;
  if (const int32_t r = PrepareCheckOut(callback, userData, uiStyle, false, &chinese); r != 0) return r;
  return RunCheckOut(hostObject, nullptr, 0, chinese, hostObject2, invoiceNo);
}

// Returns 1 when something fails before the plug-in runs, otherwise the plug-in's own result.
int CCart::RunCheckOut(intptr_t hostObject, const char* data, int length, bool chinese, intptr_t hostObject2,
                       const wchar_t* invoiceNo) {
  ICheckOutProcess* previous = nullptr;
  {
    std::lock_guard hold(m_lock);
    // Only the state, nickname and both addresses survive the reset. The order id must come out
    // empty, since EndCheckOut takes an empty id to mean that no order of this run was recorded.
    const int32_t state = m_record.state;
    const std::wstring nickname = m_record.nickname;
    const std::string address = m_record.address, billing = m_record.billingAddress;
    m_record = OrderRecord();
    m_record.state = state;
    m_record.nickname = nickname;
    m_record.address = address;
    m_record.billingAddress = billing;
    std::free(m_answer);
    m_answer = nullptr;
    m_answerLength = 0;
  }
  std::wstring address = m_settings->m_port == 443 ? L"https://" : L"http://";
  // Repaying needs the random number that the history keeps for the order. Invoice A12 with random
  // number 77 gives "?InvoiceNo=A12&RandomNum=77"; an order that is not found ends here, before
  // the previous plug-in is let go.
  if (invoiceNo && *invoiceNo) {
    IHistoryManager* history = nullptr;
    if (!m_manager || m_manager->GetHistoryManager(&history) != 0 || !history) return 1;
    CRef<IHistoryManager> holdHistory;
    holdHistory.Attach(history);
    IObjectList* orders = nullptr;
    if (history->GetOrders(&orders) != 0 || !orders) return 1;
    CRef<IObjectList> holdOrders;
    holdOrders.Attach(orders);
    std::wstring random;
    bool found = false;
    for (uint32_t i = 0; i < orders->GetCount() && !found; ++i) {
      CRef<IHistoryOrder> order = ElementAs<IHistoryOrder>(orders, i, IID_IHistoryOrder);
      if (!order) continue;
      wchar_t id[260] = {}, rnd[260] = {};
      unsigned il = 260, rl = 260;
      if (order->GetOrderId(id, &il) == 0 && zx::EqualsNoCase(id, invoiceNo) && order->GetRandom(rnd, &rl) == 0) {
        random = rnd;
        found = true;
      }
    }
    if (!found) return 1;
    address += m_settings->GetSite(eUrlRepay);
    address += m_settings->GetUrl(eUrlRepay);
    address += L"?InvoiceNo=" + std::wstring(invoiceNo) + L"&RandomNum=" + random;
  } else {
    const unsigned entry = chinese ? eUrlWebBillingCN : eUrlWebBilling;
    address += m_settings->GetSite(entry);
    address += m_settings->GetUrl(entry);
  }
  {
    // The old plug-in is detached under the lock but released after it, so its destruction never
    // runs with the lock held.
    std::lock_guard hold(m_lock);
    previous = m_checkout;
    m_checkout = nullptr;
  }
  if (previous) previous->Release();
  wchar_t pluginPath[260] = {};
  if (m_settings->GetPluginPath(pluginPath) != 0) return 1;
  CreateCheckOutProcessProc create = PluginFactory(PluginUser::Cart, pluginPath);
  if (!create) return 1;
  ICheckOutProcess* checkout = nullptr;
  if (create(&checkout) != 0 || !checkout) return 1;
  wchar_t uiFolder[260] = {};
  m_settings->GetPluginFolder(uiFolder);
  {
    // Published before Run, because event handling and PostOrderWith look the plug-in up in
    // m_checkout while it runs.
    std::lock_guard hold(m_lock);
    m_checkout = checkout;
    m_checkoutRunning = true;
  }
  // The cart keeps its reference in m_checkout; this one lives for the run.
  checkout->AddRef();
  // A zero here does not stop the run; it only rules out the pending-order handling below.
  const int32_t initialized = checkout->Initialize();
  checkout->SetHostObject(hostObject);
  checkout->SetHostObject2(hostObject2);
  // The plug-in gets the addresses of the cart's own fields, so whatever reply it stores is what
  // AnswerText returns. The next run frees that reply with std::free.
  checkout->SetReplyBuffer(&m_answer, &m_answerLength);
  checkout->SetUIFolder(uiFolder);
  checkout->SetLanguage(m_settings->m_language.c_str());
  checkout->SetCallback(&CCart::OnCheckOutEvent, this);
  const int32_t result = checkout->Run(address.c_str(), length > 0 ? 1 : 0, data, length);
  // Both results put the order in the history as pending and send a cancellation; -7 also clears
  // the cart, -8 keeps it.
  if (initialized != 0 && (result == -7 || result == -8) && checkout->HasOrder() != 0) {
    RecordPendingOrder(result);
    SendCancelOrder();
  }
  checkout->Release();
  return result;
}

int32_t CCart::OnCheckOutEvent(int32_t code, intptr_t value, void* context) {
  if (!context) return 1;
  CCart* cart = static_cast<CCart*>(context);
  if (code == CHECKOUT_SUBMIT_OK) {
    // SaveCart comes last so that the saved cart no longer holds the items SetSubmitAnswer
    // removes.
    const std::string answer = cart->AnswerText();
    cart->SetSubmitAnswer(answer.c_str());
    cart->SaveCart();
  } else if (code == CHECKOUT_ACCOUNT_TEXTS) {
    ICheckOutProcess* checkout = nullptr;
    {
      // The extra reference keeps the plug-in alive through the getters even if CloseCheckOut
      // drops the cart's own.
      std::lock_guard hold(cart->m_lock);
      checkout = cart->m_checkout;
      if (checkout) checkout->AddRef();
    }
    if (checkout) {
      std::wstring texts[3];
      bool got[3] = {};
      // The order matches m_texts, which GetCheckOutText hands out as kinds 1 to 3.
      int32_t (ICheckOutProcess::*getters[3])(wchar_t*, unsigned*) = {
          &ICheckOutProcess::GetAccount, &ICheckOutProcess::GetText2, &ICheckOutProcess::GetText3};
      for (int i = 0; i < 3; ++i) {
        wchar_t buffer[1024] = {};
        unsigned length = 1024;
        if ((checkout->*getters[i])(buffer, &length) == 0) {
          texts[i] = buffer;
          got[i] = true;
        }
      }
      const int32_t value2 = checkout->GetValue();
      checkout->Release();
      std::lock_guard hold(cart->m_lock);
      // A text whose getter failed keeps its earlier value.
      for (int i = 0; i < 3; ++i)
        if (got[i]) cart->m_texts[i] = texts[i];
      cart->m_checkoutValue = value2;
    }
  } else if (code == CHECKOUT_PENDING_ORDER) {
    cart->RecordPendingOrder(-8);
  }
  return cart->CallHost(code, value);
}

// Taking the pointer out under the lock makes a second call harmless: it finds null and returns 0.
// A run in progress still holds its own reference.
int32_t CCart::CloseCheckOut() {
  ICheckOutProcess* checkout = nullptr;
  {
    std::lock_guard hold(m_lock);
    checkout = m_checkout;
    m_checkout = nullptr;
    m_checkoutRunning = false;
  }
  if (checkout) {
    checkout->Close();
    checkout->Release();
  }
  return 0;
}

// Catches an order that the reply names but no event recorded. After a successful submission the
// record already has an order id, so nothing is added to the history twice.
int32_t CCart::EndCheckOut() {
  bool pending = false;
  const std::string answer = AnswerText();
  {
    std::lock_guard hold(m_lock);
    pending = m_checkoutRunning && m_record.orderId.empty() && !answer.empty();
  }
  if (pending) {
    CXmlDoc doc;
    CXmlNode id;
    std::wstring text;
    if (doc.LoadMemory(answer.data(), static_cast<uint32_t>(answer.size())) && doc.GetRoot().FindChild(L"orderid", id) &&
        id.GetText(text) && !text.empty())
      RecordPendingOrder(-8);
  }
  return CloseCheckOut();
}

void CCart::NotifyOrderSaved() {
  ICheckOutProcess* checkout = nullptr;
  {
    std::lock_guard hold(m_lock);
    checkout = m_checkout;
    if (checkout) checkout->AddRef();
  }
  if (checkout) {
    checkout->NotifyOrderSaved();
    checkout->Release();
  }
}

int32_t CCart::PostOrderWith(bool ex) {
  ICheckOutProcess* checkout = nullptr;
  {
    std::lock_guard hold(m_lock);
    checkout = m_checkout;
    if (checkout) checkout->AddRef();
  }
  if (!checkout) return 1;
  CRef<ICheckOutProcess> holdCheckout;
  holdCheckout.Attach(checkout);
  const std::string answer = AnswerText();
  CXmlDoc doc;
  CXmlNode random;
  std::wstring text;
  // The reply's random number must be in the record before BuildSubmitOrder runs, which writes it
  // as the UID.
  if (!answer.empty() && doc.LoadMemory(answer.data(), static_cast<uint32_t>(answer.size())) &&
      doc.GetRoot().FindChild(L"randomnum", random) && random.GetText(text)) {
    std::lock_guard hold(m_lock);
    m_record.random = text;
  }
  char* bytes = nullptr;
  int length = 0;
  if (!BuildSubmitOrder(&bytes, &length)) return 1;
  const int32_t result =
      ex ? checkout->PostEx(length > 0 ? 1 : 0, bytes, length) : checkout->Post(length > 0 ? 1 : 0, bytes, length);
  XmlFreeMem(bytes);
  return result;
}

int32_t CCart::PostOrder() { return PostOrderWith(false); }
int32_t CCart::PostOrderEx() { return PostOrderWith(true); }

int32_t CCart::GetCheckOutText(int32_t kind, wchar_t* buffer, unsigned* length) {
  if (kind < 1 || kind > 3) return 1;
  std::wstring text;
  {
    std::lock_guard hold(m_lock);
    text = m_texts[kind - 1];
  }
  return CopyStringOut(text.c_str(), buffer, length);
}

int32_t CCart::GetCheckOutValue() {
  std::lock_guard hold(m_lock);
  return m_checkoutValue;
}
