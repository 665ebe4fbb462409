/*
 * Keeps an ini text inside the engine page's user data, laid out as a little-endian header, a
 * 32-bit byte count and UTF-16LE text. The constructor parses the stored text once, and the
 * getters then answer from memory. A setter changes the memory copy first and, when that reports a
 * positive result, rewrites the whole blob through WriteText. Each rewrite puts a later stamp in
 * the header, which GetStamp reads back so that a store over the same page can tell its copy has
 * gone stale.
 */
#include "project/PzPageIniProp.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Text.h"

namespace {

// Header fields used here: its own size at byte 0, two 32-bit values at 12 and 16, and the 64-bit
// stamp at 20 (low half) and 24 (high half).
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kLegacyHeaderSize = 288;

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

// The first `count` bytes of the page's user data; the stored length is
// returned, 0 when there is none.
int32_t ReadUserData(PubVorPE::IPage* page, uint8_t* buffer, uint32_t count) {
  PubVorPE::tagPEBlob blob;
  blob.length = static_cast<int32_t>(count);
  blob.data = buffer;
  return page->GetUserData(&blob);
}

}  // namespace

CPzPageIniProp::CPzPageIniProp(PubVorPE::IPage* page) : m_page(page) { ReadText(); }

CPzPageIniProp::~CPzPageIniProp() { m_ini.Parse(0, nullptr); }

// The blob names its own header size, so headers of 28 and 288 bytes are read alike. With a
// 28-byte header and 10 bytes of text, the count sits at byte 28, the text starts at 32 and at
// least 42 bytes must be stored; anything shorter leaves the ini empty.
void CPzPageIniProp::ReadText() {
  if (m_page == nullptr) return;
  uint8_t head[4] = {};
  const int32_t stored = ReadUserData(m_page, head, 4);
  if (stored < 4) return;
  const uint32_t hs = ReadU32(head);
  // Summed in 64 bits, because a damaged size near the 32-bit limit would wrap and pass the check.
  if (uint64_t(hs) + 4 > uint64_t(stored)) return;
  std::vector<uint8_t> data(hs + 4);
  ReadUserData(m_page, data.data(), hs + 4);
  const uint32_t n = ReadU32(data.data() + hs);
  if (n == 0 || uint64_t(hs) + 4 + n > uint64_t(stored)) return;
  data.resize(size_t(hs) + 4 + n);
  ReadUserData(m_page, data.data(), hs + 4 + n);
  std::wstring text =
      zx::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(data.data() + hs + 4), n & ~1u));
  m_ini.Parse(static_cast<uint32_t>(text.size()), text.data());
}

void CPzPageIniProp::GetStamp(FILETIME* out) {
  if (m_page == nullptr || out == nullptr) return;
  uint8_t header[kHeaderSize] = {};
  const int32_t stored = ReadUserData(m_page, header, 4);
  // A blob without a full 28-byte header has no stamp and reports zero.
  if (stored < 4 || ReadU32(header) < kHeaderSize || stored < int32_t(kHeaderSize)) {
    *out = FILETIME{};
    return;
  }
  ReadUserData(m_page, header, kHeaderSize);
  out->dwLowDateTime = ReadU32(header + 20);
  out->dwHighDateTime = ReadU32(header + 24);
}

int CPzPageIniProp::WriteText() {
  if (m_page == nullptr) return 0;
  const uint32_t n = m_ini.GetIniStrData(nullptr, 0);
  if (n == 0) return 1;
  std::vector<wchar_t> text(n, L'\0');
  m_ini.GetIniStrData(text.data(), n);

  // A page without a stored header starts with 1 in both fields; otherwise they are carried over
  // below.
  uint8_t header[kHeaderSize] = {};
  WriteU32(header + 12, 1);
  WriteU32(header + 16, 1);
  uint8_t first[4] = {};
  const int32_t stored = ReadUserData(m_page, first, 4);
  const uint32_t storedSize = stored >= 4 ? ReadU32(first) : 0;
  // The longer header shrinks to 28 bytes here, keeping just the eight bytes at 12; the size and
  // stamp are filled in afterwards for both kinds.
  if (storedSize == kLegacyHeaderSize && stored >= int32_t(kLegacyHeaderSize)) {
    uint8_t legacy[kLegacyHeaderSize] = {};
    ReadUserData(m_page, legacy, kLegacyHeaderSize);
    std::memcpy(header + 12, legacy + 12, 8);
  } else if (stored >= int32_t(kHeaderSize)) {
    ReadUserData(m_page, header, kHeaderSize);
  }
  FILETIME previous;
  GetStamp(&previous);
  const uint64_t old = uint64_t(previous.dwHighDateTime) << 32 | previous.dwLowDateTime;
  // Two writes within one clock tick must still differ, or a second store
  // over this page would keep its stale copy.
  const uint64_t stamp = std::max(zx::FileTimeNow(), old + 1);
  WriteU32(header, kHeaderSize);
  WriteU32(header + 20, uint32_t(stamp));
  WriteU32(header + 24, uint32_t(stamp >> 32));

  const std::string bytes = zx::WideToUtf16Le(std::wstring_view(text.data(), n));
  std::vector<uint8_t> data;
  try {
    data.resize(kHeaderSize + 4 + bytes.size());
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::memcpy(data.data(), header, kHeaderSize);
  WriteU32(data.data() + kHeaderSize, static_cast<uint32_t>(bytes.size()));
  std::memcpy(data.data() + kHeaderSize + 4, bytes.data(), bytes.size());
  PubVorPE::tagPEBlob blob;
  blob.length = static_cast<int32_t>(data.size());
  blob.data = data.data();
  m_page->SetUserData(&blob);
  return 1;
}

int32_t CPzPageIniProp::GetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt,
                                          wchar_t* buffer, int32_t length) {
  return m_ini.GetPropertyString(section, key, deflt, buffer, length);
}

int32_t CPzPageIniProp::GetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t deflt) {
  return m_ini.GetPropertyInt(section, key, deflt);
}

int CPzPageIniProp::GetPropertyStruct(const wchar_t* section, const wchar_t* key, void* data, uint32_t size) {
  return m_ini.GetPropertyStruct(section, key, data, size);
}

int CPzPageIniProp::SetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  const int result = m_ini.SetPropertyString(section, key, value);
  if (result > 0) WriteText();
  return result;
}

int CPzPageIniProp::SetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t value) {
  const int result = m_ini.SetPropertyInt(section, key, value);
  if (result > 0) WriteText();
  return result;
}

int CPzPageIniProp::SetPropertyStruct(const wchar_t* section, const wchar_t* key, const void* data,
                                      uint32_t size) {
  const int result = m_ini.SetPropertyStruct(section, key, data, size);
  if (result > 0) WriteText();
  return result;
}
