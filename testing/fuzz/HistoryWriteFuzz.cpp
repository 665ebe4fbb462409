// The order history's writer, fed by the print service's order-status
// answer: the input is the answer, applied to a history of three orders in
// memory and to their "orderstats.xml". Read again from that file, every
// order must give what memory holds for each value the file keeps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/ObjectList.h"
#include "history/HistoryFiles.h"
#include "history/HistoryOrder.h"
#include "platform/Locks.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

std::wstring g_root;
std::unique_ptr<CNamedMutex> g_mutex;

// Ids of digits only, so that the answer's ids that match an order in
// memory (without regard to case) also match its entry in the file (exactly).
const char kStats[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orderstatus>\n"
    "  <order version=\"2.0\" id=\"1001\" state=\"submited\" total=\"9.50\" tax=\"0.50\" retailercode=\"S1\">"
    "<paytype>card</paytype><UserName>Ann</UserName></order>\n"
    "  <order version=\"2.0\" id=\"1002\" state=\"checkedout\" estshipped=\"2024-01-02\"/>\n"
    "  <order version=\"2.0\" id=\"1003\" state=\"shipped\" statusname=\"Shipped\"><EmailAddress>b@example.com"
    "</EmailAddress></order>\n"
    "</orderstatus>\n";
const char kOrder[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<history><order><shipaddresses/>"
    "<bundles><bundle id=\"1\" orderbundleid=\"77\"><resource type=\"jpg\" title=\"t\" path=\"/p/a.jpg\"/></bundle>"
    "</bundles><cartitems><cartitem id=\"1\"><createdproduct id=\"10\" bundleid=\"1\" copys=\"1\"/></cartitem>"
    "</cartitems></order></history>\n";

// The values "orderstats.xml" keeps of an order, as text.
std::map<std::string, std::wstring> Kept(CHistoryOrder& o) {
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

std::map<std::wstring, CHistoryOrder*> ById(CObjectList& list) {
  std::map<std::wstring, CHistoryOrder*> orders;
  for (uint32_t i = 0; i < list.GetCount(); ++i)
    if (CHistoryOrder* o = CHistoryOrder::From(list.Peek(i))) orders.emplace(o->OrderId(), o);
  return orders;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_root = zx::Utf8ToWide(zx::fuzz::ScratchPath("history-write"));
  g_mutex = std::make_unique<CNamedMutex>(zx::Utf8ToWide(zx::fuzz::ScratchPath("history-write", "-mutex")).c_str());
  std::atexit([] { fs::remove_all(zx::WideToUtf8(g_root)); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc answer;
  if (!answer.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))) return 0;
  const std::string folder = zx::WideToUtf8(HistoryFolder(g_root));
  fs::remove_all(folder);
  fs::create_directories(folder);
  zx::fuzz::WriteFile(zx::WideToUtf8(OrderStatsFile(g_root)), kStats, sizeof kStats - 1);
  for (const wchar_t* id : {L"1001", L"1002", L"1003"})
    zx::fuzz::WriteFile(zx::WideToUtf8(OrderFile(g_root, id)), kOrder, sizeof kOrder - 1);

  CRef<CObjectList> memory(new CObjectList());
  if (!ReadRoot(g_root, *memory.Get(), nullptr, nullptr) || memory->GetCount() != 3) std::abort();
  for (uint32_t i = 0; i < memory->GetCount(); ++i) CHistoryOrder::From(memory->Peek(i))->LoadDetails();
  if (ApplyStatusAnswer(g_root, answer.GetRoot(), *memory.Get(), *g_mutex) != 1) return 0;

  CRef<CObjectList> file(new CObjectList());
  if (!ReadRoot(g_root, *file.Get(), nullptr, nullptr)) {
    std::fprintf(stderr, "the written orderstats.xml does not read\n");
    std::abort();
  }
  const auto before = ById(*memory.Get()), after = ById(*file.Get());
  if (after.size() != before.size()) std::abort();
  for (const auto& [id, order] : before) {
    const auto found = after.find(id);
    if (found == after.end()) std::abort();
    const auto kept = Kept(*order), read = Kept(*found->second);
    for (const auto& [name, value] : kept) {
      if (read.at(name) == value) continue;
      std::fprintf(stderr, "order %s: %s \"%s\" reads back as \"%s\"\n", zx::fuzz::Printable(id).c_str(), name.c_str(),
                   zx::fuzz::Printable(value).c_str(), zx::fuzz::Printable(read.at(name)).c_str());
      std::abort();
    }
  }
  return 0;
}
