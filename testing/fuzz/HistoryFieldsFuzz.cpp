// The order history's writer, given any text (the input as UTF-16 texts
// split at U+0000): an order's texts that "orderstats.xml" keeps are set
// from the input, a status answer for that order makes the writer store
// them, and the file read again must give what the setters took.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "HistoryRoundTrip.h"

namespace {

std::unique_ptr<zx::fuzz::HistoryRoundTrip> g_history;
CXmlDoc g_answer;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_history = std::make_unique<zx::fuzz::HistoryRoundTrip>("history-fields");
  std::atexit([] { g_history.reset(); });
  const char answer[] = "<orderstatus><orderlist orderid=\"1001\" status=\"8\"/></orderstatus>";
  if (!g_answer.LoadMemory(answer, sizeof answer - 1)) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::wstring> texts = zx::fuzz::WideTexts(data, size);
  texts.resize(7);
  g_history->Start();
  CHistoryOrder* order = g_history->Order(L"1001");
  if (!order) std::abort();
  order->SetEstShipped(texts[0]);
  order->SetEstReceived(texts[1]);
  order->SetRetailerCode(texts[2]);
  order->SetPayType(texts[3]);
  order->SetPayName(texts[4]);
  order->SetUserName(texts[5]);
  order->SetEmailAddress(texts[6]);
  if (!g_history->Apply(g_answer.GetRoot())) return 0;
  g_history->CheckReread();
  return 0;
}
