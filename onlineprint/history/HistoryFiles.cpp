/*
 * Keeps the order history on disk and in memory in step. ReadRoot turns the entries of the stats
 * file into CHistoryOrder objects, BuildStatusRequest asks the server about them,
 * ApplyStatusAnswer puts the reply into the objects and the file, and RemoveFromRoot drops an
 * order from disk. The readers collect an element's known names with Fields, using enum constants
 * as slots. Functions that rewrite the stats file hold the caller's mutex from loading to saving.
 * Ids match without regard to case in the list, but exactly in the file.
 */
#include "history/HistoryFiles.h"

#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlsave.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "core/ObjectList.h"
#include "history/HistoryOrder.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"
#include "platform/Wait.h"
#include "request/RequestEnvelope.h"
#include "settings/OPRSettings.h"

namespace {

std::wstring Content(xmlNode* node) {
  // libxml2 returns an allocated copy, which has to go back through xmlFree.
  xmlChar* text = xmlNodeGetContent(node);
  if (!text) return {};
  std::wstring wide = zx::Utf8ToWide(reinterpret_cast<const char*>(text));
  xmlFree(text);
  return wide;
}

// The values of one element's attributes or children whose names (without
// regard to ASCII case) are in `names`; the first of each name counts.
template <size_t N>
struct Fields {
  explicit Fields(const std::array<const char*, N>& names) : names(names) {}
  // A reference, so the name table must outlive the object; the tables below are constants of the
  // whole program.
  const std::array<const char*, N>& names;
  // Tells an attribute that is there but empty from a missing one; value is empty for both.
  std::array<bool, N> present{};
  std::array<std::wstring, N> value;
  std::array<xmlNode*, N> node{};

  // The index is also the enum constant of that field; -1 stands for a name the table does not
  // hold.
  int Slot(const xmlChar* name) const {
    for (size_t i = 0; i < N; ++i)
      if (xmlStrcasecmp(name, reinterpret_cast<const xmlChar*>(names[i])) == 0) return static_cast<int>(i);
    return -1;
  }
  void ReadAttributes(xmlNode* element) {
    for (xmlAttr* a = element->properties; a; a = a->next) {
      const int i = Slot(a->name);
      if (i < 0 || present[i]) continue;
      present[i] = true;
      // In libxml2 an attribute starts with the same members as a node, so the cast lets Content
      // read it.
      value[i] = Content(reinterpret_cast<xmlNode*>(a));
    }
  }
  void ReadChildren(xmlNode* element) {
    for (xmlNode* c = element->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      const int i = Slot(c->name);
      if (i < 0 || present[i]) continue;
      present[i] = true;
      // Points into the document, which therefore has to outlive this object.
      node[i] = c;
    }
  }
  // A child's text, read when asked for.
  const std::wstring& Text(size_t i) {
    // An empty value doubles as "not read yet", so an empty child is read again at each call, with
    // the same result.
    if (node[i] && value[i].empty()) value[i] = Content(node[i]);
    return value[i];
  }
};

// Text that does not start with a number gives 0, which is how missing attributes come out as 0.
// What follows the digits is ignored: "12a" is 12.
int32_t Int(const std::wstring& text) { return static_cast<int32_t>(std::wcstol(text.c_str(), nullptr, 10)); }

bool FileExists(const std::wstring& path) {
  struct stat st {};
  return ::stat(zx::WideToUtf8(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keys are folded, so a lookup must fold its id too. Of two orders with the same folded id the
// first is kept. The pointers are borrowed and good only while the list keeps its orders.
std::unordered_map<std::wstring, CHistoryOrder*> IndexById(CObjectList& list) {
  std::unordered_map<std::wstring, CHistoryOrder*> index;
  index.reserve(list.GetCount() * 2);
  for (uint32_t i = 0; i < list.GetCount(); ++i)
    if (CHistoryOrder* o = CHistoryOrder::From(list.Peek(i))) index.emplace(zx::FoldCase(o->OrderId()), o);
  return index;
}

// The text of the child named `name` (added when missing).
void SetChildText(CXmlNode parent, const wchar_t* name, const std::wstring& text) {
  CXmlNode child;
  if (!parent.FindChild(name, child)) child = parent.AddChild(name);
  child.SetText(text.c_str());
}

// Each constant is an index into kOrderAttrNames, so both lists need the same order: aState is 1
// and finds "state". A new field goes into both, ahead of kOrderAttrs, which supplies the array
// size.
enum OrderAttr : size_t {
  aId, aState, aStatusName, aEstShipped, aEstReceived, aRandom, aTime, aTransactionId, aTotal, aTax, aSubtotal,
  aShippingFee, aCoupon, aDiscount, aLanguage, aCode, aPickup, aRetailerCode, aReqCurrency, aSymbol, kOrderAttrs
};
const std::array<const char*, kOrderAttrs> kOrderAttrNames = {
    "id",       "state",       "statusname",   "estshipped", "estreceived",  "random",      "time",
    "transactionid", "total",  "tax",          "subtotal",   "shippingfee",  "couponamount", "discountamount",
    "language", "code",        "pickup",       "retailercode", "reqcurrency", "symbol"};

// Tied to kOrderChildNames in the same way, position by position.
enum OrderChild : size_t {
  cAddress, cBillingAddress, cAccount, cUploadSite, cUploadUrl, cFileSizeSite, cFileSizeUrl, cCompleteSite,
  cCompleteUrl, cOrderStatusSite, cOrderStatusUrl, cPort, cPayType, cShipMethod, cPayName, cShippingMethodName,
  cUserName, cEmailAddress, cNickname, kOrderChildren
};
// Lower case is enough because Slot ignores case: the "PayName" and "Port" that WriteStatsEntry
// writes are found as well.
const std::array<const char*, kOrderChildren> kOrderChildNames = {
    "address",     "billingaddress", "account",        "uploadsite", "uploadurl", "filesizesite", "filesizeurl",
    "completesite", "completeurl",   "orderstatussite", "orderstatusurl", "port", "paytype",      "shipmethod",
    "payname",     "shippingmethodname", "username",   "emailaddress", "nickname"};

// Serves new orders and those already in the list. Fields tested with present keep their old value
// when the entry lacks them, while the others, such as random, time and transaction id, become
// empty. settings may be null; the fallbacks are then empty too.
void FillOrder(CHistoryOrder& o, xmlNode* element, const COPRSettings* settings) {
  Fields<kOrderAttrs> a(kOrderAttrNames);
  a.ReadAttributes(element);
  Fields<kOrderChildren> c(kOrderChildNames);
  c.ReadChildren(element);

  o.SetState(a.present[aState] ? StateFromName(a.value[aState]) : 0);
  if (a.present[aStatusName]) o.SetStatusName(a.value[aStatusName]);
  if (a.present[aEstShipped]) o.SetEstShipped(a.value[aEstShipped]);
  if (a.present[aEstReceived]) o.SetEstReceived(a.value[aEstReceived]);
  o.SetRandom(a.value[aRandom].c_str());
  o.SetTime(a.value[aTime].c_str());
  o.SetTransactionId(a.value[aTransactionId].c_str());
  if (a.present[aTotal]) o.SetTotal(ParseAmount(a.value[aTotal]));
  if (a.present[aTax]) o.SetTax(ParseAmount(a.value[aTax]));
  if (a.present[aSubtotal]) o.SetSubtotal(ParseAmount(a.value[aSubtotal]));
  if (a.present[aShippingFee]) o.SetShippingFee(ParseAmount(a.value[aShippingFee]));
  if (a.present[aCoupon]) o.SetCouponAmount(ParseAmount(a.value[aCoupon]));
  if (a.present[aDiscount]) o.SetDiscountAmount(ParseAmount(a.value[aDiscount]));
  if (!a.value[aLanguage].empty())
    o.SetLanguage(a.value[aLanguage].c_str());
  else if (settings)
    o.SetLanguage(settings->m_language.c_str());
  o.SetCountryCode(a.value[aCode].empty() ? L"USA" : a.value[aCode].c_str());
  o.SetPickup(!a.value[aPickup].empty() && Int(a.value[aPickup]) != 0 ? 1 : 0);
  if (!a.value[aRetailerCode].empty()) o.SetRetailerCode(a.value[aRetailerCode]);
  // Just the first character of the symbol is kept; the null character stands for none.
  if (a.present[aReqCurrency])
    o.SetCurrency(Int(a.value[aReqCurrency]), a.value[aSymbol].empty() ? L'\0' : a.value[aSymbol][0]);
  // Stored as the whole serialised element, markup included, and not as its text.
  if (c.node[cAddress]) o.SetAddress(SerializeElement(CXmlNode(c.node[cAddress])));
  if (c.node[cBillingAddress]) o.SetBillingAddress(SerializeElement(CXmlNode(c.node[cBillingAddress])));
  o.SetAccount(c.Text(cAccount));

  // A child that is present wins even when it is empty; the settings stand in only for a missing
  // one. This keeps an order on the addresses it was submitted with after the settings change.
  auto siteOr = [&](size_t i, unsigned entry) {
    if (c.node[i]) return c.Text(i);
    return settings ? settings->GetSite(entry) : std::wstring();
  };
  auto urlOr = [&](size_t i, unsigned entry) {
    if (c.node[i]) return c.Text(i);
    return settings ? settings->GetUrl(entry) : std::wstring();
  };
  o.SetUploadSite(siteOr(cUploadSite, eUrlUpload));
  o.SetUploadUrl(urlOr(cUploadUrl, eUrlUpload));
  o.SetFileSizeSite(siteOr(cFileSizeSite, eUrlFileSize));
  o.SetFileSizeUrl(urlOr(cFileSizeUrl, eUrlFileSize));
  o.SetCompleteSite(siteOr(cCompleteSite, eUrlComplete));
  o.SetCompleteUrl(urlOr(cCompleteUrl, eUrlComplete));
  o.SetOrderStatusSite(siteOr(cOrderStatusSite, eUrlOrderStatus));
  o.SetOrderStatusUrl(urlOr(cOrderStatusUrl, eUrlOrderStatus));
  // 443, the HTTPS port, stands in for a missing element.
  o.SetPort(c.node[cPort] ? Int(c.Text(cPort)) : 443);
  if (c.node[cPayType]) o.SetPayType(c.Text(cPayType));
  if (c.node[cShipMethod]) o.SetShipMethod(c.Text(cShipMethod));
  if (c.node[cPayName]) o.SetPayName(c.Text(cPayName));
  if (c.node[cShippingMethodName]) o.SetShippingMethodName(c.Text(cShippingMethodName));
  if (c.node[cUserName]) o.SetUserName(c.Text(cUserName));
  if (c.node[cEmailAddress]) o.SetEmailAddress(c.Text(cEmailAddress));
  if (c.node[cNickname]) o.SetNickname(c.Text(cNickname));
}

// Again an index, here into kAnswerAttrNames: sTimeLimit is 6 and finds "timelimitforreorder".
// Inserting a name in one list alone would shift every later field.
enum AnswerAttr : size_t {
  sStatus, sStatusName, sOrderId, sEstShipped, sEstReceived, sEnOrder, sTimeLimit, sTax, sSubtotal, sShippingFee,
  sCoupon, sDiscount, sRetailerCode, sPayType, sPayName, sUserName, sNickname, sCanCancel, sCanRepay, kAnswerAttrs
};
const std::array<const char*, kAnswerAttrs> kAnswerAttrNames = {
    "status",  "statusname", "orderid",        "estshipped",   "estreceived", "enorder", "timelimitforreorder",
    "tax",     "subtotal",   "shippingfee",    "couponamount", "discountamount", "retailercode", "paytype",
    "payname", "username",   "nickname",       "cancancel",    "canrepay"};

// Must run parallel to kBundleAttrNames.
enum BundleAttr : size_t {
  bId, bPackageId, bPackageComp, bIsShare, bCanShare, bEnOrder, bHaveSwf, bShipMethod, bShippingMethodName,
  bTrackingUrl, kBundleAttrs
};
const std::array<const char*, kBundleAttrs> kBundleAttrNames = {
    "id", "packageid", "packagecomp", "isshare", "canshare", "enorder", "haveswf", "shipmethod",
    "shippingmethodname", "trackingurl"};

// The status name, the shipping estimates and the reorder limit are overwritten even when the
// answer lacks them, and so become empty. Amounts, retailer, payment and user names change only
// when they were sent. The caller has already turned away a state of 0.
void ApplyToOrder(CHistoryOrder& o, int32_t state, Fields<kAnswerAttrs>& a, xmlNode* element) {
  o.SetEnOrder(a.present[sEnOrder] ? Int(a.value[sEnOrder]) : 0);
  o.SetTimeLimitForReorder(a.value[sTimeLimit]);
  o.SetState(state);
  o.SetStatusName(a.value[sStatusName]);
  o.SetEstShipped(a.value[sEstShipped]);
  o.SetEstReceived(a.value[sEstReceived]);
  if (a.present[sTax]) o.SetTax(ParseAmount(a.value[sTax]));
  if (a.present[sSubtotal]) o.SetSubtotal(ParseAmount(a.value[sSubtotal]));
  if (a.present[sShippingFee]) o.SetShippingFee(ParseAmount(a.value[sShippingFee]));
  if (a.present[sCoupon]) o.SetCouponAmount(ParseAmount(a.value[sCoupon]));
  if (a.present[sDiscount]) o.SetDiscountAmount(ParseAmount(a.value[sDiscount]));
  if (a.present[sRetailerCode]) o.SetRetailerCode(a.value[sRetailerCode]);
  if (a.present[sPayType]) o.SetPayType(a.value[sPayType]);
  if (a.present[sPayName]) o.SetPayName(a.value[sPayName]);
  if (a.present[sUserName]) o.SetUserName(a.value[sUserName]);
  if (a.present[sNickname]) o.SetNickname(a.value[sNickname]);
  if (a.present[sCanCancel]) o.SetCanCancel(Int(a.value[sCanCancel]));
  if (a.present[sCanRepay]) o.SetCanRepay(Int(a.value[sCanRepay]));

  CXmlNode bundles;
  if (!CXmlNode(element).FindChild(L"bundles", bundles)) return;
  for (xmlNode* b = bundles.Get()->children; b; b = b->next) {
    if (b->type != XML_ELEMENT_NODE || !XmlNameIs(b, L"bundle")) continue;
    Fields<kBundleAttrs> f(kBundleAttrNames);
    f.ReadAttributes(b);
    // Missing attributes arrive as 0 or as empty texts, so a bundle line replaces the whole status
    // and does not merge with the earlier one.
    o.UpdateBundleStatus(Int(f.value[bId]), f.value[bPackageId].c_str(), f.value[bPackageComp].c_str(),
                         Int(f.value[bIsShare]), Int(f.value[bCanShare]), Int(f.value[bEnOrder]),
                         Int(f.value[bHaveSwf]));
    // Shipping data is kept per order, so with several bundles the last one that sends a value
    // decides.
    if (f.present[bShipMethod]) o.SetShipMethod(f.value[bShipMethod]);
    if (f.present[bShippingMethodName]) o.SetShippingMethodName(f.value[bShippingMethodName]);
    if (f.present[bTrackingUrl]) o.SetTrackingUrl(f.value[bTrackingUrl]);
  }
}

// Changes only the attributes and children named here; the rest of the entry, such as addresses,
// sites and bundles, stays as it was saved.
void UpdateEntry(CXmlNode entry, const CHistoryOrder& o) {
  // A state without a name leaves the old attribute in place.
  if (const wchar_t* name = StateName(o.State())) entry.SetAttr(L"state", name);
  entry.SetAttr(L"statusname", o.StatusName().c_str());
  entry.SetAttr(L"estshipped", o.EstShipped().c_str());
  entry.SetAttr(L"estreceived", o.EstReceived().c_str());
  // The cast is there for the amount getters, which are not const; they are only read from.
  auto& h = const_cast<CHistoryOrder&>(o);
  entry.SetAttr(L"tax", FormatAmount(h.GetTax()).c_str());
  entry.SetAttr(L"subtotal", FormatAmount(h.GetSubtotal()).c_str());
  entry.SetAttr(L"shippingfee", FormatAmount(h.GetShippingFee()).c_str());
  entry.SetAttr(L"couponamount", FormatAmount(h.GetCouponAmount()).c_str());
  entry.SetAttr(L"discountamount", FormatAmount(h.GetDiscountAmount()).c_str());
  entry.SetAttr(L"retailercode", o.RetailerCode().c_str());
  SetChildText(entry, L"paytype", o.PayType());
  SetChildText(entry, L"PayName", o.PayName());
  SetChildText(entry, L"UserName", o.UserName());
  SetChildText(entry, L"EmailAddress", o.EmailAddress());
}

// The first "order" element of each id, compared exactly.
std::unordered_map<std::string, xmlNode*> IndexEntries(CXmlNode root) {
  std::unordered_map<std::string, xmlNode*> index;
  for (xmlNode* n = root.Get()->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !XmlNameIs(n, L"order")) continue;
    xmlChar* id = xmlGetProp(n, BAD_CAST "id");
    if (!id) continue;
    // The map makes its own copy of the key, so the libxml2 text can be freed right after. emplace
    // ignores a second entry with the same id.
    index.emplace(reinterpret_cast<const char*>(id), n);
    xmlFree(id);
  }
  return index;
}

}  // namespace

// Turns the server's status number into the state number an order keeps. Several statuses can
// share a state: 4 to 7 and 10 all give 9. The 0 for unknown numbers makes ApplyStatusAnswer pass
// over that order, which keeps its former state.
int32_t StateFromStatus(int32_t status) {
  switch (status) {
    case -3: return 11;
    case -2: case -1: return 5;
    case 0: case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: case 5: case 6: case 7: case 10: return 9;
    case 8: return 6;
    case 9: return 7;
    case 11: return 12;
    case 12: return 13;
    default: return 0;
  }
}

// An order id becomes a file name in OrderFile, so an id from outside has to pass here before a
// path is built from it.
bool ValidOrderId(std::wstring_view id) { return zx::IsPlainName(id); }

std::wstring HistoryFolder(const std::wstring& root) { return root + L"/history"; }
std::wstring OrderStatsFile(const std::wstring& root) { return root + L"/history/orderstats.xml"; }
std::wstring OrderFile(const std::wstring& root, const std::wstring& id) { return root + L"/history/" + id + L".xml"; }

std::wstring FormatAmount(double value) {
  char buffer[64];
  // to_chars ignores the locale, so the decimal separator is a point on every machine: 12.5 gives
  // "12.50". A value too long for the buffer gives "0.00".
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (r.ec != std::errc()) return L"0.00";
  // The characters are plain ASCII, so widening them one by one is enough.
  return std::wstring(buffer, r.ptr);
}

double ParseAmount(std::wstring_view text) {
  std::string s = zx::WideToUtf8(text);
  size_t at = 0;
  while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) ++at;
  // from_chars accepts neither leading white space nor a plus sign, so both are stepped over: "
  // +12.50" gives 12.5. Parsing stops at the first character that does not fit, so "12,50" gives
  // 12. Text without a number, or one out of range, gives 0.
  if (at < s.size() && s[at] == '+') ++at;
  double value = 0;
  const auto r = std::from_chars(s.data() + at, s.data() + s.size(), value);
  return r.ec == std::errc() ? value : 0.0;
}

std::wstring SerializeElement(CXmlNode element) {
  if (!element.IsValid()) return {};
  // What the element's own document would serialise to after its declaration:
  // the line break that ends the declaration, the element, a line break.
  xmlOutputBuffer* out = xmlAllocOutputBuffer(nullptr);
  if (!out) return {};
  xmlDoc* doc = element.Get()->doc;
  // Characters stay characters (not references) only in a document known as UTF-8.
  const xmlChar* savedEncoding = doc ? doc->encoding : nullptr;
  // Set for the dump alone. The literal was not allocated by libxml2, which frees the encoding
  // together with the document, so it must be taken out again below.
  if (doc && !savedEncoding) doc->encoding = BAD_CAST "UTF-8";
  xmlNodeDumpOutput(out, doc, element.Get(), 0, 1, "UTF-8");
  if (doc && !savedEncoding) doc->encoding = nullptr;
  // Pushes pending output through, so that the content read next is complete. After an output
  // error the text stays empty.
  xmlOutputBufferFlush(out);
  std::wstring text;
  if (!out->error)
    text = L"\n" + zx::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(xmlOutputBufferGetContent(out)),
                                                   xmlOutputBufferGetSize(out))) + L"\n";
  xmlOutputBufferClose(out);
  return text;
}

// Returns 0 without a usable stats file, and 1 otherwise, even if no entry was taken over. An
// order that is already listed is refilled in place, so reading again adds no duplicates and
// pointers to it stay good.
int ReadRoot(const std::wstring& root, CObjectList& list, CHistoryManager* manager, const COPRSettings* settings) {
  if (root.empty()) return 0;
  CXmlDoc doc;
  if (!doc.LoadFile(OrderStatsFile(root).c_str())) return 0;
  CXmlNode top = doc.GetRoot();
  if (!top.IsValid()) return 0;
  auto index = IndexById(list);
  for (xmlNode* n = top.Get()->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !XmlNameIs(n, L"order")) continue;
    std::wstring id;
    // An id that cannot name a file has no order file to read.
    if (!CXmlNode(n).GetAttr(L"id", id) || !ValidOrderId(id)) continue;
    const std::wstring file = OrderFile(root, id);
    // An entry counts only together with its order file, which is why AddOrder writes that file
    // first.
    if (!FileExists(file)) continue;
    const std::wstring key = zx::FoldCase(id);
    CHistoryOrder* order = nullptr;
    if (auto it = index.find(key); it != index.end()) {
      order = it->second;
      FillOrder(*order, n, settings);
      continue;
    }
    order = new CHistoryOrder(file, manager);
    // This reference covers the time until the order is in the list; after the Release the list
    // has to keep it alive, also for the index.
    order->AddRef();
    order->SetOrderId(id);
    FillOrder(*order, n, settings);
    list.PushBack(order);
    order->Release();
    // Added at once, so a later entry whose id differs only in case refills this order and does
    // not create a second one.
    index.emplace(key, order);
  }
  return 1;
}

// False only for an empty root or an unusable id; a missing file or entry still gives true. With
// the order file gone ReadRoot no longer shows the order, even if its entry remains.
bool RemoveFromRoot(const std::wstring& root, const std::wstring& id, CNamedMutex& mutex) {
  if (root.empty() || !ValidOrderId(id)) return false;
  ::unlink(zx::WideToUtf8(OrderFile(root, id)).c_str());
  HeldMutex held(mutex);
  CXmlDoc doc;
  const std::wstring stats = OrderStatsFile(root);
  if (!doc.LoadFile(stats.c_str()) || !doc.GetRoot().IsValid()) return true;
  const std::string wanted = zx::WideToUtf8(id);
  for (xmlNode* n = doc.GetRoot().Get()->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !XmlNameIs(n, L"order")) continue;
    xmlChar* value = xmlGetProp(n, BAD_CAST "id");
    const bool same = value && wanted == reinterpret_cast<const char*>(value);
    if (value) xmlFree(value);
    if (!same) continue;
    // After this n is no longer among the root's children, so the loop must end here and not step
    // on from it. Only the first entry with the id is removed.
    CXmlNode::RemoveNode(CXmlNode(n));
    doc.SaveFile(stats.c_str());
    break;
  }
  return true;
}

// Returns 1 only when the stats file was saved. The orders in the list are changed before that, so
// a 0 from the final save does not mean they are unchanged.
int ApplyStatusAnswer(const std::wstring& root, CXmlNode answer, CObjectList& list, CNamedMutex& mutex) {
  if (root.empty() || !answer.IsValid()) return 0;
  HeldMutex held(mutex);
  CXmlDoc doc;
  const std::wstring stats = OrderStatsFile(root);
  if (!doc.LoadFile(stats.c_str()) || !doc.GetRoot().IsValid()) return 0;
  // Both indexes are built once, so each line of the answer costs two lookups and not two
  // searches.
  auto orders = IndexById(list);
  // These pointers lead into doc, so the loop may change entries but must not remove any.
  auto entries = IndexEntries(doc.GetRoot());
  for (xmlNode* n = answer.Get()->children; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE || !XmlNameIs(n, L"orderlist")) continue;
    Fields<kAnswerAttrs> a(kAnswerAttrNames);
    a.ReadAttributes(n);
    const int32_t state = StateFromStatus(Int(a.value[sStatus]));
    if (state == 0) continue;
    auto found = orders.find(zx::FoldCase(a.value[sOrderId]));
    // An order that the list does not hold is passed over, and its entry in the file is left alone
    // too.
    if (found == orders.end()) continue;
    CHistoryOrder& order = *found->second;
    ApplyToOrder(order, state, a, n);
    // The file is searched with the exact id: an answer for "ab1" reaches the listed order "AB1",
    // but not an entry saved as "AB1".
    if (auto entry = entries.find(zx::WideToUtf8(a.value[sOrderId])); entry != entries.end())
      UpdateEntry(CXmlNode(entry->second), order);
  }
  // Saved once after all lines, so the file gets the whole answer in one write.
  return doc.SaveFile(stats.c_str()) ? 1 : 0;
}

// Adds one orderlist line per order, and the answer is matched to the orders by the same orderid.
// The vector must not hold null pointers. With an invalid builder body is left untouched.
bool BuildStatusRequest(const COPRSettings& settings, const std::vector<CHistoryOrder*>& orders, std::string& body) {
  CRequestBuilder builder(settings, L"orderstatus");
  if (!builder.IsValid()) return false;
  CXmlNode operation = builder.Operation();
  for (CHistoryOrder* o : orders) {
    CXmlNode line = operation.AddChild(L"orderlist");
    line.SetAttr(L"orderid", o->OrderId().c_str());
    line.SetAttr(L"transactionid", o->TransactionId().c_str());
  }
  return builder.Serialize(body);
}
