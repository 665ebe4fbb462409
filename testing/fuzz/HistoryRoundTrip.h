// The order history's writer for the harnesses: three orders in
// "orderstats.xml" and their order files, read into memory; an answer
// applied to memory and the file; the file read again and compared with
// memory for every value it keeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "core/ObjectList.h"
#include "history/HistoryFiles.h"
#include "history/HistoryOrder.h"
#include "platform/Locks.h"
#include "platform/Text.h"
#include "platform/xml/XmlHelper.h"

namespace zx::fuzz {

namespace history {

// Ids of digits only, so that the answer's ids that match an order in
// memory (without regard to case) also match its entry in the file (exactly).
inline constexpr char kStats[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n"
    "  <order version=\"2.0\" id=\"1001\" state=\"submited\" total=\"9.50\" tax=\"0.50\" retailercode=\"S1\">"
    "<paytype>card</paytype><UserName>Ann</UserName></order>\n"
    "  <order version=\"2.0\" id=\"1002\" state=\"checkedout\" estshipped=\"2024-01-02\"/>\n"
    "  <order version=\"2.0\" id=\"1003\" state=\"shipped\" statusname=\"Shipped\"><EmailAddress>b@example.com"
    "</EmailAddress></order>\n"
    "</orderstatus>\n";
inline constexpr char kOrder[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<history><order><shipaddresses/>"
    "<bundles><bundle id=\"1\" orderbundleid=\"77\"><resource type=\"jpg\" title=\"t\" path=\"/p/a.jpg\"/></bundle>"
    "</bundles><cartitems><cartitem id=\"1\"><createdproduct id=\"10\" bundleid=\"1\" copys=\"1\"/></cartitem>"
    "</cartitems></order></history>\n";

// The values "orderstats.xml" keeps of an order, as text.
inline std::map<std::string, std::wstring> Kept(CHistoryOrder& o) {
  return {{"state", std::to_wstring(o.State())},
          {"statusname", o.StatusName()},
          {"estshipped", o.EstShipped()},
          {"estreceived", o.EstReceived()},
          {"tax", FormatAmount(o.GetTax())},
          {"subtotal", FormatAmount(o.GetSubtotal())},
          {"shippingfee", FormatAmount(o.GetShippingFee())},
          {"couponamount", FormatAmount(o.GetCouponAmount())},
          {"discountamount", FormatAmount(o.GetDiscountAmount())},
          {"retailercode", o.RetailerCode()},
          {"paytype", o.PayType()},
          {"payname", o.PayName()},
          {"username", o.UserName()},
          {"emailaddress", o.EmailAddress()}};
}

inline std::map<std::wstring, CHistoryOrder*> ById(CObjectList& list) {
  std::map<std::wstring, CHistoryOrder*> orders;
  for (uint32_t i = 0; i < list.GetCount(); ++i)
    if (CHistoryOrder* o = CHistoryOrder::From(list.Peek(i))) orders.emplace(o->OrderId(), o);
  return orders;
}

}  // namespace history

class HistoryRoundTrip {
 public:
  // Below the scratch path of `name`, removed at exit.
  explicit HistoryRoundTrip(const std::string& name)
      : root_(Utf8ToWide(ScratchPath(name))),
        mutex_(std::make_unique<CNamedMutex>(Utf8ToWide(ScratchPath(name, "-mutex")).c_str())) {}
  ~HistoryRoundTrip() { std::filesystem::remove_all(WideToUtf8(root_)); }

  // The files written afresh and read into memory, the orders' details too.
  void Start() {
    namespace fs = std::filesystem;
    const std::string folder = WideToUtf8(HistoryFolder(root_));
    fs::remove_all(folder);
    fs::create_directories(folder);
    WriteFile(WideToUtf8(OrderStatsFile(root_)), history::kStats, sizeof history::kStats - 1);
    for (const wchar_t* id : {L"1001", L"1002", L"1003"})
      WriteFile(WideToUtf8(OrderFile(root_, id)), history::kOrder, sizeof history::kOrder - 1);
    memory_ = CRef<CObjectList>(new CObjectList());
    if (!ReadRoot(root_, *memory_.Get(), nullptr, nullptr) || memory_->GetCount() != 3) std::abort();
    for (uint32_t i = 0; i < memory_->GetCount(); ++i) CHistoryOrder::From(memory_->Peek(i))->LoadDetails();
  }

  // An order in memory by its id (null when none).
  CHistoryOrder* Order(const std::wstring& id) { return history::ById(*memory_.Get())[id]; }

  // The answer applied to memory and the file; false when the file was not saved.
  bool Apply(CXmlNode answer) { return ApplyStatusAnswer(root_, answer, *memory_.Get(), *mutex_) == 1; }

  // The file read again gives every order what memory holds.
  void CheckReread() {
    CRef<CObjectList> file(new CObjectList());
    if (!ReadRoot(root_, *file.Get(), nullptr, nullptr)) {
      std::fprintf(stderr, "the written orderstats.xml does not read\n");
      std::abort();
    }
    const auto before = history::ById(*memory_.Get()), after = history::ById(*file.Get());
    if (after.size() != before.size()) std::abort();
    for (const auto& [id, order] : before) {
      const auto found = after.find(id);
      if (found == after.end()) std::abort();
      const auto kept = history::Kept(*order), read = history::Kept(*found->second);
      for (const auto& [name, value] : kept) {
        // Text the file cannot hold is refused by the file's setters: the file
        // keeps what it held, and stays readable (checked above).
        if (read.at(name) == value || !XmlIsText(value)) continue;
        std::fprintf(stderr, "order %s: %s \"%s\" reads back as \"%s\"\n", Printable(id).c_str(), name.c_str(),
                     Printable(value).c_str(), Printable(read.at(name)).c_str());
        std::abort();
      }
    }
  }

 private:
  std::wstring root_;
  std::unique_ptr<CNamedMutex> mutex_;
  CRef<CObjectList> memory_;
};

}  // namespace zx::fuzz
