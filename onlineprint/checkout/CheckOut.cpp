/*
 * Takes an order through a checkout plug-in and records the result in the local order history.
 * CheckOut and DoRepay store the callback, read the settings and pass an address to RunPlugin,
 * which loads the plug-in and lends it the reply buffer. The plug-in reports back through
 * OnPluginEvent while it runs; OnEvent then parses the XML reply into the order fields, and
 * RecordOrder writes the files and starts the uploader. Parts of the submission are copied
 * beforehand, because the files are built from them once the answer is there. m_mode separates a
 * repayment, which records nothing, from a new order.
 */
#include "checkout/CheckOut.h"

#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "entities/EntityXml.h"
#include "history/HistoryFiles.h"
#include "history/PluginModule.h"
#include "onlineprint/HistoryOrder.h"
#include "onlineprint/StringHelpers.h"
#include "platform/DebugOutput.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/Wait.h"
#include "settings/OPRSettings.h"

namespace fs = std::filesystem;

namespace {

// GetPrivateProfileString into a buffer of `width` characters.
std::wstring Read(const std::wstring& file, const wchar_t* key, const wchar_t* deflt, size_t width) {
  std::wstring buffer(width, L'\0');
  const size_t n = zx::GetProfileString(zx::ToPath(file), kSettingsSection, key, deflt, buffer.data(), width);
  // Cuts the unused rest of the buffer, whose null characters would otherwise end up in the middle
  // of joined paths and addresses.
  buffer.resize(n);
  return buffer;
}

// If the child is missing, out is left as it was; callers rely on this to keep earlier values.
bool ChildText(CXmlNode parent, const wchar_t* name, std::wstring& out) {
  CXmlNode child;
  return parent.FindChild(name, child) && child.GetText(out);
}

// A new root element in a new document, for the copies kept between calls.
xmlDoc* NewHolder() {
  xmlDoc* doc = XmlNewDoc();
  if (doc) XmlNewRoot(doc, L"keep");
  return doc;
}

// The copy is made for the parent's document, so it outlives the source document. If it cannot be
// linked in, nobody owns it and it is freed here. A null on either side does nothing, which lets
// callers pass the result of a search for an optional element directly.
void AppendCopy(xmlNode* parent, xmlNode* node) {
  if (!parent || !node) return;
  xmlNode* copy = xmlDocCopyNode(node, parent->doc, 1);
  if (copy && !xmlAddChild(parent, copy)) xmlFreeNode(copy);
}

xmlNode* FirstChildNamed(xmlNode* parent, const wchar_t* name) {
  CXmlNode found;
  return parent && CXmlNode(parent).FindChild(name, found) ? found.Get() : nullptr;
}

// Collects the children up front, so callers may add nodes while they go through the result. A
// null name takes all elements; a null parent gives an empty list.
std::vector<xmlNode*> ElementChildren(xmlNode* parent, const wchar_t* name) {
  std::vector<xmlNode*> out;
  for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && (!name || XmlNameIs(c, name))) out.push_back(c);
  return out;
}

int32_t IntAttr(xmlNode* node, const wchar_t* name) {
  int32_t v = 0;
  CXmlNode(node).GetAttrInt(name, v);
  return v;
}

}  // namespace

CCheckOut::CCheckOut() : m_historyMutex(kHistoryMutexName) {}

CCheckOut::~CCheckOut() {
  if (m_plugin) {
    if (m_active) m_plugin->Close();
    m_plugin->Release();
  }
  FreeReply();
  KeepHosts(nullptr, nullptr);
  XmlFreeDoc(m_submissionCopies);
  XmlFreeDoc(m_reorders);
}

// The new references are taken before the old ones are released; otherwise passing the same object
// again could destroy it in between. Two nulls just release what is held.
void CCheckOut::KeepHosts(IUnknown* a, IUnknown* b) {
  if (a) a->AddRef();
  if (b) b->AddRef();
  if (m_hostA) m_hostA->Release();
  if (m_hostB) m_hostB->Release();
  m_hostA = a;
  m_hostB = b;
}

// The plug-in fills m_replyText through the pointer given in RunPlugin, so its memory must come
// from malloc or a relative to match this free.
void CCheckOut::FreeReply() {
  std::free(m_replyText);
  m_replyText = nullptr;
  m_replySize = 0;
}

void CCheckOut::ReadSettings(const std::wstring& file) {
  m_fs.appSubFolder = Read(file, L"appsubfolder", L"Craftory", 260);
  m_fs.opHistory = Read(file, L"ophistory", L"Ordaxis/Ordova", 260);
  m_fs.opHistoryStart = Read(file, L"ophistorystart", L".", 260);
  m_fs.uploadSite = Read(file, L"uploadsite", kDefaultOrderHost, 32);
  m_fs.completeSite = Read(file, L"completesite", kDefaultOrderHost, 32);
  m_fs.fileSizeSite = Read(file, L"filesizesite", kDefaultOrderHost, 32);
  m_fs.orderStatusSite = Read(file, L"orderstatussite", kDefaultOrderHost, 32);
  m_fs.repaySite = Read(file, L"repaysite", kDefaultOrderHost, 32);
  m_fs.uploadUrl = Read(file, L"uploadurl", L"/onlineprint/fileuploader.aspx", 224);
  m_fs.completeUrl = Read(file, L"completeurl", L"/onlineprint/completeorder.aspx", 224);
  m_fs.fileSizeUrl = Read(file, L"filesizeurl", L"/onlineprint/filesize.aspx", 224);
  m_fs.orderStatusUrl = Read(file, L"orderstatusurl", L"/onlineprint/orderstatus.aspx", 224);
  m_fs.repayUrl = Read(file, L"repayurl", L"/ZenOnlinePrint/v4/RePay.aspx", 224);
  // The web-billing address of the first call stays for the object's life.
  if (m_fs.webBillingSite.empty()) m_fs.webBillingSite = Read(file, L"webbillingsite", kDefaultOrderHost, 32);
  if (m_fs.webBillingUrl.empty())
    m_fs.webBillingUrl = Read(file, L"webbillingcnurl", L"/onlineprint/CheckOut_Signin.aspx", 224);
  // Text that is not a number gives 0, which Address treats like any port other than 443.
  m_fs.port = static_cast<int32_t>(std::wcstol(Read(file, L"port", L"443", 16).c_str(), nullptr, 10));
  m_fs.plugin = Read(file, L"plugin", L"", 260);
}

// The port only selects the scheme: 443 gives https, another value such as 8080 gives http, and
// the number itself does not appear in the address.
std::wstring CCheckOut::Address(const std::wstring& site, const std::wstring& path) const {
  return (m_fs.port == 443 ? L"https://" : L"http://") + site + path;
}

// Without a callback it returns 1, but the host objects have already been exchanged by then. The
// submission file is optional in effect: if it cannot be parsed, the body stays empty and the
// plug-in is run without one. The result is m_result, which OnEvent sets.
int32_t CCheckOut::CheckOut(CheckOutResultCallback callback, void* context, const wchar_t* submissionFile,
                            IUnknown* hostObjectA, IUnknown* hostObjectB, const wchar_t* settingsFile,
                            const wchar_t* pluginFolder) {
  m_mode = 0;
  KeepHosts(hostObjectA, hostObjectB);
  if (!callback) return 1;
  m_callback = callback;
  m_context = context;
  m_pluginFolder = FittedText(pluginFolder ? pluginFolder : L"", 260);
  m_submissionFile = submissionFile ? submissionFile : L"";
  m_settingsFile = settingsFile ? settingsFile : L"";

  m_body.clear();
  m_language.clear();
  m_account.clear();
  XmlFreeDoc(m_submissionCopies);
  m_submissionCopies = NewHolder();
  if (xmlDoc* doc = XmlParseFile(m_submissionFile.c_str())) {
    if (xmlNode* submit = FirstChildNamed(XmlGetRoot(doc), L"submitorder")) {
      CXmlNode info;
      if (CXmlNode(submit).FindChild(L"clientinfo", info)) ChildText(info, L"language", m_language);
      ChildText(CXmlNode(submit), L"account", m_account);
      // These two parts are needed again when the answer arrives, long after doc is freed:
      // AddBundles reads the bundles, AddCartItems the order lines of the suborder.
      AppendCopy(XmlGetRoot(m_submissionCopies), FirstChildNamed(submit, L"bundles"));
      AppendCopy(XmlGetRoot(m_submissionCopies), FirstChildNamed(submit, L"suborder"));
    }
    char* bytes = nullptr;
    int length = 0;
    if (XmlDumpDoc(doc, &bytes, &length, nullptr)) m_body.assign(bytes, static_cast<size_t>(length));
    XmlFreeMem(bytes);
    XmlFreeDoc(doc);
  }
  ReadSettings(m_settingsFile);
  RunPlugin(Address(m_fs.webBillingSite, m_fs.webBillingUrl));
  return m_result;
}

int32_t CCheckOut::DoRepay(CheckOutResultCallback callback, void* context, const wchar_t* invoiceNo,
                           const wchar_t* randomNo, IUnknown* hostObjectA, IUnknown* hostObjectB,
                           const wchar_t* settingsFile, const wchar_t* pluginFolder) {
  zx::DebugOutput(L"CCheckOut::DoRepay");
  // In mode 1 OnEvent starts the uploader without reading the reply, and GetOrderId returns at
  // once.
  m_mode = 1;
  KeepHosts(hostObjectA, hostObjectB);
  if (!callback) return 1;
  m_callback = callback;
  m_context = context;
  m_pluginFolder = FittedText(pluginFolder ? pluginFolder : L"", 260);
  m_submissionFile.clear();
  m_body.clear();
  m_settingsFile = settingsFile ? settingsFile : L"";
  ReadSettings(m_settingsFile);
  const std::wstring invoice = invoiceNo ? invoiceNo : L"";
  // Both values are encoded, so that a character such as & inside one cannot begin another
  // parameter.
  RunPlugin(Address(m_fs.repaySite, m_fs.repayUrl) + L"?InvoiceNo=" + PercentEncode(invoice) + L"&RandomNum=" +
            PercentEncode(randomNo ? randomNo : L""));
  // RunPlugin clears the order fields at its start, so an id stored before that call would be
  // lost.
  m_orderId = invoice;
  return m_result;
}

void CCheckOut::ClearOrder() {
  m_orderId.clear();
  m_replySize = 0;
  m_pickup = 0;
  m_transactionId.clear();
  m_total = m_tax = m_shippingFee = m_subtotal = m_coupon = m_discount = 0;
  m_random.clear();
  m_time.clear();
  // One checkout's lists only.
  m_bundleSubtotals.clear();
  m_orderBundleIds.clear();
  XmlFreeDoc(m_reorders);
  // TakeAnswerDetails appends to the root of this document, so an empty one must be ready before
  // an answer arrives.
  m_reorders = NewHolder();
}

// Everything is set on the plug-in before Run, because its events arrive from inside that call.
// Returns 1 if no plug-in can be loaded or created, 0 if the module lacks the expected export, and
// otherwise what Run returns.
int32_t CCheckOut::RunPlugin(const std::wstring& url) {
  ClearOrder();
  FreeReply();
  if (m_plugin) {
    m_plugin->Release();
    m_plugin = nullptr;
    m_active = 0;
  }
  bool missingExport = false;
  CreateCheckOutProcessProc create =
      PluginFactory(PluginUser::CheckOut, m_pluginFolder + L"/" + zx::PathFromStored(m_fs.plugin), &missingExport);
  if (!create) return missingExport ? 0 : 1;
  ICheckOutProcess* plugin = nullptr;
  if (create(&plugin) != 0 || !plugin) return 1;
  m_plugin = plugin;
  // GetOrderId looks at the reply only while this is set, and the destructor uses it to decide
  // whether Close is still due.
  m_active = 1;
  plugin->Initialize();
  plugin->SetHostObject(reinterpret_cast<intptr_t>(m_hostA));
  plugin->SetHostObject2(reinterpret_cast<intptr_t>(m_hostB));
  // The plug-in gets the addresses of the members themselves, so this object must stay in place
  // for as long as the plug-in may write a reply.
  plugin->SetReplyBuffer(&m_replyText, &m_replySize);
  plugin->SetUIFolder(L"");
  plugin->SetLanguage(L"cs");
  plugin->SetCallback(&CCheckOut::OnPluginEvent, this);
  // A closed window ends the plug-in from inside Run; it lives until Run returns.
  plugin->AddRef();
  const int32_t result = plugin->Run(url.c_str(), m_body.empty() ? 0 : 1, m_body.empty() ? nullptr : m_body.data(),
                                     static_cast<int32_t>(m_body.size()));
  plugin->Release();
  return result;
}

// Clearing m_plugin makes a second call harmless and keeps the destructor from releasing the same
// reference again.
void CCheckOut::ClosePlugin() {
  if (!m_plugin) return;
  m_plugin->Close();
  m_plugin->Release();
  m_plugin = nullptr;
  m_active = 0;
}

int32_t CCheckOut::OnPluginEvent(int32_t code, intptr_t, void* context) {
  // The context is the object that RunPlugin registered together with this function.
  if (!context) return 1;
  return static_cast<CCheckOut*>(context)->OnEvent(code);
}

int32_t CCheckOut::OnEvent(int32_t code) {
  if (code == CHECKOUT_SUBMIT_OK) {
    zx::DebugOutput(L"CHECKOUT_SUBMIT_OK");
    int32_t result = 0;
    if (m_mode == 1) {
      StartUploader();
    } else {
      result = TakeSubmitAnswer();
      // An unusable reply is reported to the host as -10. The other failures pass unchanged: 2 for
      // a missing transaction id and -1 for an order that could not be recorded.
      if (result == 1) result = -10;
    }
    m_result = result;
    return m_callback ? m_callback(m_result, m_orderId.c_str(), m_context) : 0;
  }
  if (code == CHECKOUT_CLOSE_UI) {
    zx::DebugOutput(L"CHECKOUT_CLOSE_UI");
    // GetOrderId answers 1 when it has recorded an order, while m_result uses 0 for success, hence
    // the reversal.
    m_result = GetOrderId(nullptr, nullptr) == 1 ? 0 : 1;
    if (!m_callback) return 0;
    // The host gets the result only if both ids are known; otherwise it gets the close code
    // itself, with whatever order id there is.
    if (!m_orderId.empty() && !m_transactionId.empty()) return m_callback(m_result, m_orderId.c_str(), m_context);
    return m_callback(CHECKOUT_CLOSE_UI, m_orderId.c_str(), m_context);
  }
  return 0;
}

void CCheckOut::TakeAnswerDetails(CXmlNode root) {
  CXmlNode address;
  if (root.FindChild(L"address", address)) {
    m_addressText = SerializeElement(address);
    std::wstring pickup;
    // Only the exact text Y counts as pickup; a missing element or a lower-case y gives 0.
    m_pickup = ChildText(address, L"pickup", pickup) && pickup == L"Y" ? 1 : 0;
  }
  CXmlNode billing;
  if (root.FindChild(L"billingaddress", billing)) m_billingAddressText = SerializeElement(billing);
  ChildText(root, L"shipmethod", m_shipMethod);
  ChildText(root, L"ShippingMethodName", m_shippingMethodName);
  ChildText(root, L"paytype", m_payType);
  ChildText(root, L"PayName", m_payName);
  for (xmlNode* b : ElementChildren(FirstChildNamed(root.Get(), L"bundles"), L"bundle")) {
    std::wstring subtotal;
    CXmlNode(b).GetAttr(L"SubTotal", subtotal);
    // The two lists grow in step, one slot per bundle of the answer. A bundle without a subtotal
    // still takes a slot, as the later ones would otherwise move to the wrong position.
    m_bundleSubtotals.push_back(subtotal);
    m_orderBundleIds.push_back(IntAttr(b, L"orderbundleid"));
  }
  xmlNode* keep = XmlGetRoot(m_reorders);
  // Bundles and order lines share one holder and are told apart by name later. They are copied
  // because the reply document belongs to the caller and goes away with it.
  for (xmlNode* r : ElementChildren(FirstChildNamed(root.Get(), L"reorders"), nullptr))
    if (XmlNameIs(r, L"bundle") || XmlNameIs(r, L"orderline")) AppendCopy(keep, r);
}

// Returns 1 if the reply cannot be parsed or lacks the random number, order id, time or total, 2
// if it lacks the transaction id, and otherwise the result of RecordOrder. Fields read before a
// failure keep their new values.
int32_t CCheckOut::TakeSubmitAnswer() {
  CXmlDoc reply;
  if (!m_replyText || !reply.LoadMemory(m_replyText, static_cast<uint32_t>(std::strlen(m_replyText)))) return 1;
  CXmlNode root = reply.GetRoot();
  if (!ChildText(root, L"randomnum", m_random) || !ChildText(root, L"orderid", m_orderId)) return 1;
  if (m_transactionId.empty() && !ChildText(root, L"transactionid", m_transactionId)) return 2;
  std::wstring total;
  if (!ChildText(root, L"orderdatetime", m_time) || !ChildText(root, L"total", total)) return 1;
  m_total = ParseAmount(total);
  std::wstring amount;
  // These amounts are optional and stay at the 0 set by ClearOrder. The test also prevents a
  // missing element from taking over the previous amount, since one string serves them all.
  if (ChildText(root, L"tax", amount)) m_tax = ParseAmount(amount);
  if (ChildText(root, L"shippingfee", amount)) m_shippingFee = ParseAmount(amount);
  if (ChildText(root, L"subtotal", amount)) m_subtotal = ParseAmount(amount);
  if (ChildText(root, L"couponamount", amount)) m_coupon = ParseAmount(amount);
  if (ChildText(root, L"discountamount", amount)) m_discount = ParseAmount(amount);
  // RecordOrder writes this state into the history entry, so it has to be settled before that
  // call.
  m_state = m_transactionId.empty() ? eOrderWaitTransId : eOrderSubmitted;
  TakeAnswerDetails(root);
  return RecordOrder();
}

// More than a getter: outside a repayment it also closes the plug-in. If no order id has been
// taken yet and a reply is waiting, it reads the order from it and records it. Returns 1 only if
// that recording succeeded; the buffer receives the id read by this very call.
int32_t CCheckOut::GetOrderId(wchar_t* buffer, unsigned* length) {
  if (m_mode == 1) return 0;
  std::wstring id;
  bool recorded = false;
  if (m_active && m_orderId.empty() && m_replySize > 0 && m_replyText) {
    CXmlDoc reply;
    if (reply.LoadMemory(m_replyText, static_cast<uint32_t>(std::strlen(m_replyText)))) {
      CXmlNode root = reply.GetRoot();
      ChildText(root, L"orderid", id);
      if (!id.empty()) {
        m_orderId = id;
        m_random.clear();
        m_transactionId.clear();
        ChildText(root, L"randomnum", m_random);
        ChildText(root, L"transactionid", m_transactionId);
        std::wstring total;
        m_total = ChildText(root, L"total", total) ? ParseAmount(total) : 0;
        TakeAnswerDetails(root);
        m_state = eOrderWaitTransId;
        // The order time is not read from the reply on this path, so the local clock supplies it.
        // tm_year counts from 1900 and tm_mon from 0, so a tm_mon of 2 is written as 03.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        wchar_t when[64];
        std::swprintf(when, 64, L"%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour, local.tm_min, local.tm_sec);
        m_time = when;
        recorded = RecordOrder() == 0;
      }
    }
  }
  // Stands outside the conditions, so the plug-in is closed whether or not the reply was usable.
  // The reply text is not freed by this.
  ClosePlugin();
  if (buffer) CopyStringOut(id.c_str(), buffer, length);
  return recorded ? 1 : 0;
}

// Posts the stored submission again under the random number of the latest reply, which goes into
// the UID attribute. If the reply brings none, the earlier number is used. It needs an open
// plug-in and a body from CheckOut, else it returns 1.
int32_t CCheckOut::ReSubmit() {
  if (!m_plugin || m_body.empty()) return 1;
  if (m_replyText) {
    CXmlDoc reply;
    if (reply.LoadMemory(m_replyText, static_cast<uint32_t>(std::strlen(m_replyText))))
      ChildText(reply.GetRoot(), L"randomnum", m_random);
  }
  CXmlDoc body;
  if (body.LoadMemory(m_body.data(), static_cast<uint32_t>(m_body.size()))) {
    CXmlNode submit;
    if (body.GetRoot().FindChild(L"submitorder", submit)) {
      submit.SetAttr(L"UID", m_random.c_str());
      wchar_t account[1024] = {};
      unsigned size = 1024;
      if (m_plugin->GetAccount(account, &size) == 0 && account[0]) {
        CXmlNode child;
        // The account is replaced only if the plug-in supplies one and the submission already has
        // the element; none is added.
        if (submit.FindChild(L"account", child)) child.SetText(account);
      }
    }
    char* bytes = nullptr;
    int length = 0;
    // The changed text replaces the stored one, so a further attempt builds on it. If the body
    // could not be parsed, it is posted as it was.
    if (XmlDumpDoc(body.Get(), &bytes, &length, nullptr)) m_body.assign(bytes, static_cast<size_t>(length));
    XmlFreeMem(bytes);
  }
  return m_plugin->Post(m_body.empty() ? 0 : 1, m_body.data(), static_cast<int32_t>(m_body.size()));
}

// Copies the submitted bundles under the order and appends the reordered ones with continued
// numbering. With two submitted and one reordered, n is 2 after the first loop, so the reordered
// bundle gets id 3 and the third entry of m_orderBundleIds. Without submitted bundles it returns
// false, and RecordOrder then fails.
bool CCheckOut::AddBundles(CXmlNode order) {
  xmlNode* source = FirstChildNamed(XmlGetRoot(m_submissionCopies), L"bundles");
  if (!source || !order.IsValid()) return false;
  xmlNode* bundles = xmlDocCopyNode(source, order.Get()->doc, 1);
  if (!bundles) return false;
  if (!xmlAddChild(order.Get(), bundles)) {
    // Until it is linked into the tree, the copy belongs to this function and must be freed here.
    xmlFreeNode(bundles);
    return false;
  }
  uint32_t n = 0;
  for (xmlNode* b : ElementChildren(bundles, L"bundle")) {
    // If the answer named fewer bundles, the rest get no new id but are still counted.
    if (n < m_orderBundleIds.size()) CXmlNode(b).SetAttrInt(L"orderbundleid", static_cast<uint32_t>(m_orderBundleIds[n]));
    ++n;
  }
  for (xmlNode* r : ElementChildren(XmlGetRoot(m_reorders), L"bundle")) {
    ++n;
    xmlNode* copy = xmlDocCopyNode(r, order.Get()->doc, 1);
    if (!copy) return false;
    CXmlNode(copy).SetAttrInt(L"id", n);
    if (n <= m_orderBundleIds.size())
      CXmlNode(copy).SetAttrInt(L"orderbundleid", static_cast<uint32_t>(m_orderBundleIds[n - 1]));
    if (!xmlAddChild(bundles, copy)) {
      xmlFreeNode(copy);
      return false;
    }
  }
  return true;
}

void CCheckOut::AddCartItems(CXmlNode cartItems) {
  // A line beyond the answer's list gets an empty subtotal.
  auto subtotal = [&](size_t i) { return i < m_bundleSubtotals.size() ? m_bundleSubtotals[i] : std::wstring(); };
  auto add = [&](xmlNode* line, uint32_t itemId, uint32_t productId, uint32_t bundleId, const std::wstring& sub) {
    CXmlNode item = cartItems.AddChild(L"cartitem");
    item.SetAttrInt(L"id", itemId);
    item.SetAttrInt(L"customid", 0);
    item.AddChild(L"customview");
    CXmlNode product = item.AddChild(L"createdproduct");
    product.SetAttrInt(L"id", productId);
    product.SetAttrInt(L"bundleid", bundleId);
    // A line without a quantity element is written with 0 copies.
    int32_t quantity = 0;
    CXmlNode q;
    if (CXmlNode(line).FindChild(L"quantity", q)) q.GetTextInt(quantity);
    product.SetAttrInt(L"copys", static_cast<uint32_t>(quantity));
    product.SetAttrInt(L"customid", 0);
    product.SetAttr(L"subtotal", sub.c_str());
    CXmlNode custom = product.AddChild(L"custom");
    AppendCopy(custom.Get(), FirstChildNamed(line, L"spec"));
    AppendCopy(product.Get(), FirstChildNamed(line, L"customview"));
  };
  const auto lines = ElementChildren(FirstChildNamed(XmlGetRoot(m_submissionCopies), L"suborder"), L"orderline");
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto bundleId = static_cast<uint32_t>(IntAttr(lines[i], L"bundleid"));
    // A submitted line keeps its own bundle id, which also serves as the item id, while its
    // subtotal is found by position.
    add(lines[i], bundleId, static_cast<uint32_t>(IntAttr(lines[i], L"productid")), bundleId, subtotal(i));
  }
  // Reordered lines continue after the submitted ones: with two of those, the first reordered line
  // gets number 3 and the subtotal at index 2. This matches the ids given in AddBundles as long as
  // each submitted bundle has one line.
  uint32_t n = static_cast<uint32_t>(lines.size()) + 1;
  for (xmlNode* line : ElementChildren(XmlGetRoot(m_reorders), L"orderline")) {
    add(line, n, static_cast<uint32_t>(IntAttr(line, L"productid")), n, subtotal(n - 1));
    ++n;
  }
}

// Writes the order's own file first, then an entry in the shared status list, and starts the
// uploader only when both are saved. Returns 0, or -1 at the first failure; an order file already
// written then stays on disk.
int32_t CCheckOut::RecordOrder() {
  // An order id names the order file.
  if (!ValidOrderId(m_orderId)) return -1;
  const fs::path appData = zx::KnownFolder(zx::Folder::AppData);
  std::error_code ec;
  if (appData.empty()) return -1;
  fs::path root = appData / "Zentrix" / "CRF2" / zx::ToPath(zx::PathFromStored(m_fs.appSubFolder));
  // An error here is not thrown or tested; it shows when the order file below cannot be saved.
  fs::create_directories(root / "history", ec);
  const std::wstring rootText = zx::FromPath(root);

  CXmlDocWriter file;
  if (!file.Create()) return -1;
  CXmlNode order = file.AddRoot(L"history").AddChild(L"order");
  order.AddChild(L"shipaddresses");
  if (!AddBundles(order)) return -1;
  AddCartItems(order.AddChild(L"cartitems"));
  if (!file.Save(OrderFile(rootText, m_orderId).c_str())) return -1;

  bool saved = false;
  {
    // Loading, appending and saving must happen under one hold of the mutex. Otherwise two writers
    // could start from the same list, and the later save would drop the other's entry.
    HeldMutex held(m_historyMutex);
    const std::wstring statsFile = OrderStatsFile(rootText);
    CXmlDoc loaded;
    CXmlDocWriter fresh;
    // Decides which document is extended and which one is saved at the end: the loaded list, or a
    // new one if none could be loaded.
    const bool existing = loaded.LoadFile(statsFile.c_str()) && loaded.GetRoot().IsValid();
    CXmlNode stats = existing ? loaded.GetRoot() : (fresh.Create() ? fresh.AddRoot(L"orderstatus") : CXmlNode());
    CXmlNode entry = stats.AddChild(L"order");
    entry.SetAttr(L"version", L"2.0");
    entry.SetAttr(L"id", m_orderId.c_str());
    // These texts are stored in the file, so a corrected spelling would no longer match entries
    // already written.
    entry.SetAttr(L"state", m_state == eOrderSubmitted ? L"submited" : L"Wait trans id");
    entry.SetAttr(L"total", FormatAmount(m_total).c_str());
    entry.SetAttr(L"random", m_random.c_str());
    entry.SetAttr(L"time", m_time.c_str());
    entry.SetAttr(L"transactionid", m_transactionId.c_str());
    entry.SetAttr(L"reqcurrency", L"1");
    entry.SetAttr(L"symbol", L"\uFFE5");
    entry.SetAttr(L"code", L"CHN");
    entry.SetAttr(L"language", m_language.c_str());
    entry.SetAttr(L"pickup", m_pickup ? L"1" : L"0");
    entry.AddChild(L"account").SetText(m_account.c_str());
    // The server settings are stored with the entry, so the order keeps the ones in force when it
    // was recorded, even if the settings file changes later.
    entry.AddChild(L"uploadsite").SetText(m_fs.uploadSite.c_str());
    entry.AddChild(L"uploadurl").SetText(m_fs.uploadUrl.c_str());
    entry.AddChild(L"filesizesite").SetText(m_fs.fileSizeSite.c_str());
    entry.AddChild(L"filesizeurl").SetText(m_fs.fileSizeUrl.c_str());
    entry.AddChild(L"Port").SetText(std::to_wstring(m_fs.port).c_str());
    entry.AddChild(L"completesite").SetText(m_fs.completeSite.c_str());
    entry.AddChild(L"completeurl").SetText(m_fs.completeUrl.c_str());
    entry.AddChild(L"orderstatussite").SetText(m_fs.orderStatusSite.c_str());
    entry.AddChild(L"orderstatusurl").SetText(m_fs.orderStatusUrl.c_str());
    WriteXmlText(entry, m_addressText);
    // The bundles go into this entry as well as into the order file; if they cannot be added, the
    // list is not saved.
    if (entry.IsValid() && AddBundles(entry))
      saved = existing ? loaded.SaveFile(statsFile.c_str()) == 1 : fresh.Save(statsFile.c_str()) == 1;
  }
  if (!saved) return -1;
  // The block above has ended, so the mutex is no longer held when the uploader starts.
  StartUploader();
  return 0;
}

// Runs after an order is recorded and after a successful repayment. A failed start is only logged,
// so the result given to the host does not change. Both paths are relative to the plug-in folder,
// and the default start folder "." means that folder itself.
void CCheckOut::StartUploader() {
  const std::wstring base = m_pluginFolder + L"/";
  if (!zx::StartProcess({zx::FromPath(zx::ProgramPath(base + m_fs.opHistory)), L"-upload"},
                        zx::ToPath(zx::PathFromStored(base + m_fs.opHistoryStart))))
    zx::DebugOutput(L"CCheckOut: the order upload manager did not start");
}
