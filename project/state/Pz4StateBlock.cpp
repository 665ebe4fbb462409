/*
 * Keeps typed values in one growing byte buffer: a header with the entry count at offset 8, then
 * the entries packed back to back. An entry is a 12-byte head (id, type, a zero byte, index,
 * length) followed by its data and any padding. The Put methods end in PutEntry, which replaces an
 * entry by cutting the old one out and appending the new one. Readers walk the entries from the
 * header on, and m_used marks where the entries end and spare room begins.
 */
#include "project/Pz4StateBlock.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Text.h"

CPz4StateBlock::CPz4StateBlock() : m_buffer(kInitialCapacity, 0) {
  // The host reads the bytes F0 FF FF FF at the start.
  m_buffer[0] = 0xF0;
  m_buffer[1] = m_buffer[2] = m_buffer[3] = 0xFF;
  WriteI32(4, 0);
  WriteI32(8, 0);
}

int32_t CPz4StateBlock::ReadI32(int32_t at) const {
  const uint8_t* p = m_buffer.data() + at;
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Writes the low byte first whatever the machine, so `at` needs no alignment: 0x01020304 is stored
// as 04 03 02 01, and ReadI32 puts it together again.
void CPz4StateBlock::WriteI32(int32_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  uint8_t* p = m_buffer.data() + at;
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

int32_t CPz4StateBlock::Count() const { return ReadI32(8); }

// Returns the entry's offset in the buffer, or -1. Type 0 matches an entry of any type.
int32_t CPz4StateBlock::Find(uint16_t id, int32_t index, uint8_t type) const {
  for (int32_t at = kHeaderSize; at + 12 <= m_used;) {
    const uint16_t entryId = uint16_t(m_buffer[at] | m_buffer[at + 1] << 8);
    const int32_t length = ReadI32(at + 8);
    if (entryId == id && ReadI32(at + 4) == index && (type == 0 || m_buffer[at + 2] == type)) return at;
    // A negative length gives no usable step to the next entry, so the walk ends here.
    if (length < 0) break;
    at += EntrySize(length);
  }
  return -1;
}

// Returns 0 for a bad argument or when memory runs out. The old entry is looked up without regard
// to type, so an id and index pair holds one entry, and a changed entry moves to the end of the
// block.
int CPz4StateBlock::PutEntry(uint16_t id, uint8_t type, const void* data, int32_t length, int32_t index) {
  if (id == 0 || type == 0 || type > 8 || length < 0 || index < 0) return 0;
  const bool payload = data != nullptr && length > 0;
  if (!payload) length = 0;
  const int32_t old = Find(id, index, 0);
  if (old >= 0) {
    const int32_t oldLength = ReadI32(old + 8);
    if (oldLength == length &&
        (length == 0 || std::memcmp(m_buffer.data() + old + 12, data, static_cast<size_t>(length)) == 0))
      return 1;
  }
  const int32_t size = EntrySize(length);
  // Room is reckoned as if the old entry were already gone: 100 bytes used, 16 freed and 24 new
  // need 108, and the capacity must stay above that.
  int32_t freed = old >= 0 ? EntrySize(ReadI32(old + 8)) : 0;
  size_t capacity = m_buffer.size();
  while (static_cast<size_t>(m_used - freed + size) >= capacity) capacity += kGrowStep;
  if (capacity != m_buffer.size()) {
    // Growing comes before the first change to the entries, so a failed allocation leaves the
    // block as it was.
    try {
      m_buffer.resize(capacity, 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  if (old >= 0) {
    // Closes the gap: with 100 bytes used and 16 freed at offset 40, the 44 bytes from 56 on move
    // down to 40 and 84 stay used.
    std::memmove(m_buffer.data() + old, m_buffer.data() + old + freed, static_cast<size_t>(m_used - old - freed));
    m_used -= freed;
    WriteI32(8, Count() - 1);
  }
  // Taken only after the resize, which may have moved the buffer.
  uint8_t* p = m_buffer.data() + m_used;
  p[0] = uint8_t(id);
  p[1] = uint8_t(id >> 8);
  p[2] = type;
  p[3] = 0;
  WriteI32(m_used + 4, index);
  WriteI32(m_used + 8, length);
  if (payload) {
    std::memcpy(p + 12, data, static_cast<size_t>(length));
    // The padding may still hold bytes of entries that were moved down, so it is cleared.
    std::fill(p + 12 + length, p + size, uint8_t(0));
  }
  m_used += size;
  WriteI32(8, Count() + 1);
  return 1;
}

int CPz4StateBlock::PutText(uint16_t id, const wchar_t* text, int32_t index) {
  // Null text still makes an entry, with length 0.
  if (text == nullptr) return PutEntry(id, kText, nullptr, 0, index);
  const std::string bytes = zx::WideToUtf16Le(text);
  return PutEntry(id, kText, bytes.data(), static_cast<int32_t>(bytes.size()), index);
}

int CPz4StateBlock::PutInt(uint16_t id, int32_t value, int32_t index) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(uint32_t(value) >> 8), uint8_t(uint32_t(value) >> 16),
                        uint8_t(uint32_t(value) >> 24)};
  return PutEntry(id, kInt, b, 4, index);
}

int CPz4StateBlock::PutInt4(uint16_t id, int32_t value, int32_t index) {
  const uint8_t b[4] = {uint8_t(value), uint8_t(uint32_t(value) >> 8), uint8_t(uint32_t(value) >> 16),
                        uint8_t(uint32_t(value) >> 24)};
  return PutEntry(id, kInt4, b, 4, index);
}

int CPz4StateBlock::PutRaw(uint16_t id, const void* data, int32_t length, int32_t index) {
  return PutEntry(id, kRaw, data, length, index);
}

// Returns the stored length in bytes, even when the buffer took less, or -1 without a text entry.
// A null buffer just asks for the length.
int32_t CPz4StateBlock::GetText(uint16_t id, wchar_t* buffer, int32_t capacity, int32_t index) const {
  const int32_t at = Find(id, index, kText);
  if (at < 0) return -1;
  const int32_t length = ReadI32(at + 8);
  if (buffer != nullptr && capacity > 0) {
    // A UTF-16 unit takes two bytes, and the even count keeps a unit from being cut: a capacity of
    // 5 reads at most 10 bytes.
    const int32_t bytes = std::min(length, 2 * capacity) & ~1;
    const std::wstring text =
        zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(m_buffer.data() + at + 12), size_t(bytes)));
    std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), size_t(capacity)), buffer);
  }
  return length;
}

int CPz4StateBlock::GetInt(uint16_t id, int32_t* out, int32_t index) const {
  const int32_t at = Find(id, index, kInt);
  // On failure *out keeps its value.
  if (at < 0 || out == nullptr || ReadI32(at + 8) < 4) return 0;
  *out = ReadI32(at + 12);
  return 1;
}

int CPz4StateBlock::GetInt4(uint16_t id, int32_t* out, int32_t index) const {
  const int32_t at = Find(id, index, kInt4);
  if (at < 0 || out == nullptr || ReadI32(at + 8) < 4) return 0;
  *out = ReadI32(at + 12);
  return 1;
}

// Takes an entry of any type. The returned pointer leads into the block's own buffer, so a later
// put, which can move or reallocate the data, may invalidate it.
const uint8_t* CPz4StateBlock::GetRaw(uint16_t id, void* buffer, int32_t capacity, int32_t* outLength,
                                      int32_t index) const {
  if (outLength != nullptr) *outLength = 0;
  const int32_t at = Find(id, index, 0);
  if (at < 0) return nullptr;
  const int32_t length = ReadI32(at + 8);
  if (outLength != nullptr) *outLength = length;
  if (buffer != nullptr && capacity > 0)
    std::memcpy(buffer, m_buffer.data() + at + 12, static_cast<size_t>(std::min(length, capacity)));
  return m_buffer.data() + at + 12;
}

// Gives the highest index under the id plus one, not the number of entries: indices 0 and 4 give
// 5, and an unused id gives 0.
int32_t CPz4StateBlock::CountIndices(uint16_t id) const {
  int32_t count = 0;
  for (int32_t at = kHeaderSize; at + 12 <= m_used;) {
    const uint16_t entryId = uint16_t(m_buffer[at] | m_buffer[at + 1] << 8);
    if (entryId == id) count = std::max(count, ReadI32(at + 4) + 1);
    at += EntrySize(ReadI32(at + 8));
  }
  return count;
}
