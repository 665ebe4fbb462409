// The rich text of text layers, which comes with other users' projects: any
// stream reads or is refused within the reader's bounds, its formats are runs
// over the text, and what it reads writes back into a stream that reads to
// the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/text/Rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vortalpe::text;
  RichText read;
  if (!ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size), read)) return 0;
  // The runs cover the text in order, each naming a stored format.
  size_t covered = 0;
  for (const StyleRun& run : read.formats) {
    if (run.start != covered || run.count == 0 || run.style >= read.styles.size()) std::abort();
    covered += run.count;
  }
  if (covered != read.text.size()) std::abort();
  RichText again;
  if (!ReadRtf(WriteRtf(read.text, read.Spans()), again) || again.text != read.text) std::abort();
  return 0;
}
