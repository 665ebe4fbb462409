// What the project engine's files and the content database agree on about a
// project file's property block, written once for both: the file's chunk
// directory ("TABL"), its "data" chunk of numbered values, and the
// "[ProjectEngine]" section that value 1 holds as UTF-16LE text.
//
// File layout (every number 32-bit big-endian): a 24-byte head, "TABL", the
// entry count n, n entries {tag, offset from the end of the directory at
// 32 + 8n}, then the chunks back to back in directory order. The "data"
// chunk: 16, "data", its size rounded up to 4, the value count m, m entries
// {key, offset, size}, the values, zero padding.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortalpe {

// ---- The "[ProjectEngine]" text ----
inline constexpr std::wstring_view kSectionHeader = L"[ProjectEngine]";

// The property text split around its section: the section runs from the
// first header up to the first "[" that begins a line (blanks before it
// allowed); without a header the whole text is the prefix.
struct PropertyText {
  std::wstring prefix, section, suffix;
};
PropertyText SplitPropertyText(std::wstring_view text);

using PropertyPairs = std::vector<std::pair<std::wstring, std::wstring>>;
// The key=value lines after the header, in order (duplicates kept; the
// first counts). A last line without a line break is kept too.
PropertyPairs ParseSection(std::wstring_view section);
// Whether a pair can be written as one line that reads back as itself: a
// key without "=", CR or LF that does not start (after blanks) with "["
// (it would read as a new section header), a value without CR or LF, and
// both without what UTF-16 cannot hold (lone surrogates).
bool IsStorablePair(std::wstring_view key, std::wstring_view value);
// The header and one line per pair, each ending CR LF; empty without pairs.
std::wstring BuildSection(const PropertyPairs& pairs);

// ---- The file's chunk directory and "data" chunk ----
inline constexpr uint32_t Tag(const char (&text)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(text[3]));
}
inline constexpr uint32_t kTablTag = Tag("TABL");
inline constexpr uint32_t kDataTag = Tag("data");
inline constexpr uint32_t kHeadSize = 24;            // the engine's own head, copied unchanged
inline constexpr uint32_t kPropertyTextKey = 1;      // the value holding the property text

struct ChunkEntry {
  uint32_t tag = 0;
  uint32_t offset = 0;  // from the end of the directory
  uint32_t size = 0;    // up to the next entry, the last to the end of the file
};

inline uint64_t DirectoryEnd(size_t entries) { return 32 + 8 * static_cast<uint64_t>(entries); }

// Reads the directory from the file's first bytes (at least up to its end)
// and the file's size. False when byte 24 is not "TABL" or the entries do
// not fit the file.
bool ParseDirectory(std::string_view head, uint64_t fileSize, std::vector<ChunkEntry>& entries);
// The values of a "data" chunk (its bytes from the chunk's start), read one
// after another in table order; a key seen twice keeps its first value.
// False when the chunk is cut short.
bool ParseDataChunk(std::string_view chunk, std::map<uint32_t, std::string>& values);
// The chunk as the writer lays it out: values in ascending key order with
// running offsets, padded to a multiple of 4; empty without values.
std::string BuildDataChunk(const std::map<uint32_t, std::string>& values);
// The directory (from "TABL" on) for the entries' tags with running offsets
// from their sizes.
std::string BuildDirectory(const std::vector<ChunkEntry>& entries);

void PutBe32(std::string& out, uint32_t value);
uint32_t GetBe32(const char* p);

}  // namespace vortalpe
