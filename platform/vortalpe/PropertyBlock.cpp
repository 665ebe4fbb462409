/*
 * Splits text around one property section, turns that section into key and value pairs and back,
 * and reads and writes the big-endian directory and data chunk of a binary container. Builders
 * mirror parsers: pairs that pass IsStorablePair can go through BuildSection and return from
 * ParseSection unchanged. The two binary parsers check lengths before reading and answer false
 * when the bytes do not fit. No state is kept between calls.
 */
#include "platform/vortalpe/PropertyBlock.h"

#include <algorithm>

namespace vortalpe {

namespace {

bool IsBreak(wchar_t c) { return c == L'\r' || c == L'\n'; }

// The first "[" after `from` that begins a line: only blanks between it and
// the previous CR or LF.
size_t NextSectionStart(std::wstring_view text, size_t from) {
  for (size_t at = text.find(L'[', from); at != std::wstring_view::npos; at = text.find(L'[', at + 1)) {
    size_t back = at;
    while (back > from && text[back - 1] == L' ') --back;
    // The break must lie at or after `from`, so a "[" on the header's own line does not end the
    // section.
    if (back > from && IsBreak(text[back - 1])) return at;
  }
  return std::wstring_view::npos;
}

}  // namespace

// Prefix, section and suffix joined again give the text unchanged. Without a header, all of it is
// prefix.
PropertyText SplitPropertyText(std::wstring_view text) {
  PropertyText out;
  const size_t header = text.find(kSectionHeader);
  if (header == std::wstring_view::npos) {
    out.prefix = text;
    return out;
  }
  out.prefix = text.substr(0, header);
  const size_t end = NextSectionStart(text, header + kSectionHeader.size());
  out.section = text.substr(header, end == std::wstring_view::npos ? std::wstring_view::npos : end - header);
  if (end != std::wstring_view::npos) out.suffix = text.substr(end);
  return out;
}

PropertyPairs ParseSection(std::wstring_view section) {
  PropertyPairs pairs;
  if (section.size() <= kSectionHeader.size()) return pairs;
  enum { kBetween, kKey, kValue } state = kBetween;
  std::wstring key, value;
  for (const wchar_t c : section.substr(kSectionHeader.size())) {
    if (IsBreak(c)) {
      // Blank lines and the LF of a CR LF pair arrive in kBetween and add no pair. A line without
      // "=" becomes a key with an empty value.
      if (state != kBetween) pairs.emplace_back(std::move(key), std::move(value));
      key.clear();
      value.clear();
      state = kBetween;
    } else if (state == kValue) {
      // Only the first "=" divides: "a=b=c" gives key "a" and value "b=c".
      value += c;
    } else if (c == L'=') {
      state = kValue;
    } else {
      key += c;
      state = kKey;
    }
  }
  // A last line without its line break is still a property: dropping it
  // would lose it at the next save.
  if (state != kBetween) pairs.emplace_back(std::move(key), std::move(value));
  return pairs;
}

bool IsStorablePair(std::wstring_view key, std::wstring_view value) {
  if (key.empty() || key.find_first_of(L"=\r\n") != std::wstring_view::npos) return false;
  // Such a key would read back as the start of another section.
  const size_t first = key.find_first_not_of(L" \t");
  if (first != std::wstring_view::npos && key[first] == L'[') return false;
  if (value.find_first_of(L"\r\n") != std::wstring_view::npos) return false;
  // Stored as UTF-16: a lone surrogate or a number beyond Unicode would come
  // back as another character.
  auto unicode = [](wchar_t c) {
    const auto v = static_cast<uint32_t>(c);
    return v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
  };
  return std::all_of(key.begin(), key.end(), unicode) && std::all_of(value.begin(), value.end(), unicode);
}

std::wstring BuildSection(const PropertyPairs& pairs) {
  // No pairs means no section at all, not a bare header.
  if (pairs.empty()) return {};
  std::wstring out(kSectionHeader);
  out += L"\r\n";
  for (const auto& [key, value] : pairs) {
    out += key;
    out += L'=';
    out += value;
    out += L"\r\n";
  }
  return out;
}

void PutBe32(std::string& out, uint32_t value) {
  out += static_cast<char>(value >> 24);
  out += static_cast<char>((value >> 16) & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

uint32_t GetBe32(const char* p) {
  // Unsigned bytes keep values from 0x80 up from being sign-extended. The caller guarantees four
  // readable bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Entries store no size, so each is the distance to the next offset, and offsets count from the
// directory's end. With the directory ending at 48 in a file of 148 bytes, offsets 0 and 40 give
// sizes 40 and 60. Entries are meaningful only when this returns true.
bool ParseDirectory(std::string_view head, uint64_t fileSize, std::vector<ChunkEntry>& entries) {
  entries.clear();
  if (head.size() < 32 || GetBe32(head.data() + 24) != kTablTag) return false;
  const uint32_t n = GetBe32(head.data() + 28);
  const uint64_t end = DirectoryEnd(n);
  if (end > fileSize || end > head.size()) return false;
  for (uint32_t i = 0; i < n; ++i) {
    ChunkEntry entry;
    entry.tag = GetBe32(head.data() + 32 + 8 * i);
    entry.offset = GetBe32(head.data() + 36 + 8 * i);
    entries.push_back(entry);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t next = i + 1 < n ? entries[i + 1].offset : fileSize - end;
    // Offsets may repeat, giving an empty chunk, but may not go back or pass the file's end.
    if (next < entries[i].offset || end + next > fileSize) return false;  // not contiguous
    entries[i].size = static_cast<uint32_t>(next - entries[i].offset);
  }
  return true;
}

bool ParseDataChunk(std::string_view chunk, std::map<uint32_t, std::string>& values) {
  values.clear();
  if (chunk.size() < 16) return false;
  const uint32_t m = GetBe32(chunk.data() + 12);
  if (chunk.size() < 16 + 12 * static_cast<uint64_t>(m)) return false;
  uint64_t at = 16 + 12 * static_cast<uint64_t>(m);
  for (uint32_t i = 0; i < m; ++i) {
    const uint32_t key = GetBe32(chunk.data() + 16 + 12 * i);
    // The stored offset, at 20, is not read: values are taken back to back in index order.
    const uint32_t size = GetBe32(chunk.data() + 24 + 12 * i);
    if (at + size > chunk.size()) return false;
    // The first of duplicate keys wins; `at` still moves past the later one's bytes.
    values.emplace(key, std::string(chunk.substr(at, size)));
    at += size;
  }
  return true;
}

std::string BuildDataChunk(const std::map<uint32_t, std::string>& values) {
  if (values.empty()) return {};
  uint64_t raw = 16;
  for (const auto& [key, bytes] : values) raw += bytes.size() + 12;
  // Rounds up to four: values of 3 and 4 bytes give 16 + 15 + 16 = 47, so 48 with one zero byte of
  // padding.
  const uint64_t rounded = (raw + 3) / 4 * 4;
  std::string out;
  out.reserve(rounded);
  PutBe32(out, 16);
  PutBe32(out, kDataTag);
  PutBe32(out, static_cast<uint32_t>(rounded));
  PutBe32(out, static_cast<uint32_t>(values.size()));
  uint32_t offset = 0;
  for (const auto& [key, bytes] : values) {
    PutBe32(out, key);
    PutBe32(out, offset);
    PutBe32(out, static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>(bytes.size());
  }
  // Same map order as the index loop, so the bytes match the offsets written there.
  for (const auto& [key, bytes] : values) out += bytes;
  out.resize(rounded, '\0');
  return out;
}

// Offsets are running sums of the sizes, so the chunks must follow in this order without gaps.
std::string BuildDirectory(const std::vector<ChunkEntry>& entries) {
  std::string out;
  PutBe32(out, kTablTag);
  PutBe32(out, static_cast<uint32_t>(entries.size()));
  uint32_t offset = 0;
  for (const ChunkEntry& entry : entries) {
    PutBe32(out, entry.tag);
    PutBe32(out, offset);
    offset += entry.size;
  }
  return out;
}

}  // namespace vortalpe
