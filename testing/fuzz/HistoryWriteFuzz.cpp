// The order history's writer, fed by the print service's order-status
// answer: the input is the answer, applied to a history of three orders in
// memory and to their "orderstats.xml". Read again from that file, every
// order must give what memory holds for each value the file keeps.
#include <cstdint>
#include <memory>

#include "HistoryRoundTrip.h"

namespace {

std::unique_ptr<zx::fuzz::HistoryRoundTrip> g_history;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_history = std::make_unique<zx::fuzz::HistoryRoundTrip>("history-write");
  std::atexit([] { g_history.reset(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CXmlDoc answer;
  if (!answer.LoadMemory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size))) return 0;
  g_history->Start();
  if (!g_history->Apply(answer.GetRoot())) return 0;
  g_history->CheckReread();
  return 0;
}
