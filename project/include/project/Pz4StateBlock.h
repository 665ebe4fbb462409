// The tagged state block: typed, numbered entries in one growing buffer, the
// layout the host and the project object exchange state in.
//
// Layout (little-endian): the bytes F0 FF FF FF, u32 0, i32 entry count, then the
// entries {u16 id, u8 type, 0, i32 index, i32 length, payload padded to 4}.
// At most one entry per (id, index). Used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "pz4prj_export.h"

class PZ4PRJ_EXPORT CPz4StateBlock {
 public:
  enum : uint8_t { kText = 1, kInt = 3, kInt4 = 4, kRaw = 8 };
  static constexpr int32_t kHeaderSize = 12;
  static constexpr int32_t kInitialCapacity = 8096;
  static constexpr int32_t kGrowStep = 1024;

  CPz4StateBlock();

  // 1 stored, 0 refused: id 0, type 0 or above 8, negative length or index,
  // or no memory to grow (the block then stays as it was). The same bytes
  // again change nothing.
  int PutEntry(uint16_t id, uint8_t type, const void* data, int32_t length, int32_t index);
  // UTF-16 characters without terminator; null stores an empty entry.
  int PutText(uint16_t id, const wchar_t* text, int32_t index);
  int PutInt(uint16_t id, int32_t value, int32_t index);
  int PutInt4(uint16_t id, int32_t value, int32_t index);
  int PutRaw(uint16_t id, const void* data, int32_t length, int32_t index);

  // The payload length in bytes, -1 without a text entry; copies at most
  // min(length, 2 * capacity) bytes (whole characters).
  int32_t GetText(uint16_t id, wchar_t* buffer, int32_t capacity, int32_t index) const;
  // 1 and the value; 0 and `out` unchanged without an entry of that type.
  int GetInt(uint16_t id, int32_t* out, int32_t index) const;
  int GetInt4(uint16_t id, int32_t* out, int32_t index) const;
  // Any type. The payload inside the block (valid until it changes) or null;
  // `outLength` gets 0, then the length; copies min(length, capacity).
  const uint8_t* GetRaw(uint16_t id, void* buffer, int32_t capacity, int32_t* outLength, int32_t index) const;
  // One more than the highest index of the id, 0 without any.
  int32_t CountIndices(uint16_t id) const;

  const uint8_t* Data() const { return m_buffer.data(); }
  int32_t Length() const { return m_used; }
  int32_t Capacity() const { return static_cast<int32_t>(m_buffer.size()); }
  int32_t Count() const;

 private:
  // Offset of the entry, or -1; `type` 0 matches any.
  int32_t Find(uint16_t id, int32_t index, uint8_t type) const;
  static int32_t EntrySize(int32_t length) { return 12 + ((length + 3) & ~3); }
  int32_t ReadI32(int32_t at) const;
  void WriteI32(int32_t at, int32_t value);

  std::vector<uint8_t> m_buffer;
  int32_t m_used = kHeaderSize;
};
