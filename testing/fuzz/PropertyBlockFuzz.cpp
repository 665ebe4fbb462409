// A project file's property block as the content database and the engine read
// it from files of any origin: the chunk directory, the "data" chunk and the
// "[ProjectEngine]" text. What the reader accepts, the writer writes back to
// the same values.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vortalpe/PropertyBlock.h"

using namespace vortalpe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<ChunkEntry> entries;
  if (ParseDirectory(bytes, size, entries)) {
    for (const ChunkEntry& entry : entries) {
      const uint64_t start = DirectoryEnd(entries.size()) + entry.offset;
      if (entry.tag != kDataTag || start > size || entry.size > size - start) continue;
      std::map<uint32_t, std::string> values;
      if (!ParseDataChunk(bytes.substr(start, entry.size), values) || values.empty()) continue;
      std::map<uint32_t, std::string> again;
      if (!ParseDataChunk(BuildDataChunk(values), again) || again != values) std::abort();
    }
  }
  // The same bytes as the property text (UTF-16LE, as value 1 holds it).
  std::wstring text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  const PropertyText split = SplitPropertyText(text);
  if (split.prefix.size() + split.section.size() + split.suffix.size() != text.size()) std::abort();
  ParseSection(split.section);
  return 0;
}
