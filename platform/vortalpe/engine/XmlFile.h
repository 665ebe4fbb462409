// A project file around a plain "tree" XML: what the seed packer and the
// tests start from. The engine's own writer then gives the real file.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

#include "platform/vortalpe/PropertyBlock.h"

namespace vortalpe {

// A file whose "tree" holds `xml` uncompressed, and a "data" chunk when given.
inline std::string FileFromXml(const std::string& xml, const std::string& data = {}, uint32_t version = 1) {
  std::string tree;
  PutBe32(tree, 1);
  PutBe32(tree, 0);
  PutBe32(tree, static_cast<uint32_t>(xml.size()));
  PutBe32(tree, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(xml.data()), static_cast<uInt>(xml.size()))));
  tree += xml;
  std::vector<ChunkEntry> entries{{Tag("tree"), 0, static_cast<uint32_t>(tree.size())}};
  if (!data.empty()) entries.push_back({kDataTag, 0, static_cast<uint32_t>(data.size())});
  std::string file = "VortalPE";
  PutBe32(file, version);
  file.append(12, '\0');
  file += BuildDirectory(entries);
  return file + tree + data;
}

}  // namespace vortalpe
