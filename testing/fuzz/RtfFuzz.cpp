// The rich text of text layers, which comes with other users' projects: any
// stream reads or is refused within the reader's bounds, and what it reads
// writes back into a stream that reads to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/text/Rtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vortalpe::text;
  RichText read;
  if (!ReadRtf(std::string_view(reinterpret_cast<const char*>(data), size), read)) return 0;
  if (read.formats.size() != read.text.size()) std::abort();
  RichText again;
  if (!ReadRtf(WriteRtf(read.text, {}), again) || again.text != read.text) std::abort();
  return 0;
}
