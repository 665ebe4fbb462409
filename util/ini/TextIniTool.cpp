/*
 * Offers property access by plain pointers and numbers on top of one CIniTools object, which it
 * creates, owns and deletes and which holds all the data. Whole texts come in through Parse and
 * leave through GetIniStrData; single values go through the property calls, which use the section
 * "Property" when the given one is null. Each value is stored as text, binary data as two hex
 * digits a byte, and getters convert it back.
 */
#include "util/TextIniTool.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>

#include "util/IniTools.h"

namespace {

constexpr wchar_t kDefaultSection[] = L"Property";

const wchar_t* SectionOr(const wchar_t* section) { return section ? section : kDefaultSection; }

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// What "%x" reads from a two-character field: blanks skipped, an optional
// sign, then up to the field's end or the first non-digit. -1 for no number.
int ReadHexPair(wchar_t first, wchar_t second) {
  const wchar_t field[2] = {first, second};
  int pos = 0;
  while (pos < 2 && field[pos] != 0 && std::iswspace(static_cast<wint_t>(field[pos]))) ++pos;
  bool negative = false;
  if (pos < 2 && (field[pos] == L'+' || field[pos] == L'-')) negative = field[pos++] == L'-';
  int value = 0, digits = 0;
  for (; pos < 2 && HexDigit(field[pos]) >= 0; ++pos, ++digits) value = value * 16 + HexDigit(field[pos]);
  if (!digits) return -1;
  // The mask wraps a signed field into a byte: "-1" gives 255, "7f" gives 127 and " 5" gives 5.
  return (negative ? -value : value) & 0xFF;
}

// Copies at most length - 1 characters and a terminator.
void CopyCut(const std::wstring& text, wchar_t* buffer, int32_t length) {
  if (length <= 0) return;
  const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
  wmemcpy(buffer, text.data(), n);
  buffer[n] = 0;
}

}  // namespace

extern "C" {

// text needs room for size * 2 + 1 characters; null data gives an empty string. The high half of a
// byte comes first, so 0x4A is written as "4a".
void _Struct2String(const void* data, uint32_t size, wchar_t* text) {
  if (!text) return;
  static const wchar_t kHex[] = L"0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  size_t o = 0;
  for (uint32_t i = 0; bytes && i < size; ++i) {
    text[o++] = kHex[bytes[i] >> 4];
    text[o++] = kHex[bytes[i] & 15];
  }
  text[o] = 0;
}

void _String2Struct(void* data, uint32_t size, const wchar_t* text) {
  if (!data) return;
  auto* bytes = static_cast<unsigned char*>(data);
  // Never past the text's terminator, however short the text is.
  const size_t length = text ? wcsnlen(text, static_cast<size_t>(size) * 2) : 0;
  unsigned char previous = 0;
  for (uint32_t i = 0; i < size; ++i) {
    const size_t p = static_cast<size_t>(i) * 2;
    const int value = ReadHexPair(p < length ? text[p] : 0, p + 1 < length ? text[p + 1] : 0);
    // A pair that holds no number repeats the byte before it: "01zz03" gives 01 01 03, "01" alone
    // fills all three bytes with 01, and empty text gives zeros.
    bytes[i] = value >= 0 ? static_cast<unsigned char>(value) : previous;
    previous = bytes[i];
  }
}

}  // extern "C"

CTextIniTool::CTextIniTool() : m_pIni(new CIniTools(nullptr)) {}

CTextIniTool::~CTextIniTool() { delete m_pIni; }

int CTextIniTool::Parse(uint32_t /*length*/, wchar_t* text) {
  m_pIni->Clear();
  // The parser writes terminators into text, so it must be writable, and it finds the end by the
  // terminator, not by length.
  if (text) m_pIni->Parse(text);
  return 1;
}

uint32_t CTextIniTool::GetIniStrData(wchar_t* buffer, uint32_t length) {
  std::wstring text;
  for (const auto& name : m_pIni->GetSectionList()) {
    const CIniSection* section = m_pIni->GetSection(name);
    if (!section) continue;
    std::wstring lines;
    for (const auto& key : section->GetSectionList()) {
      std::wstring value;
      if (section->GetValue(key, value) && !value.empty()) lines += key + L"=" + value + L"\n";
    }
    if (!lines.empty()) text += L"[" + name + L"]\n" + lines;
  }
  const size_t needed = text.size() + 1;
  if (needed > UINT32_MAX) return 0;
  // Call first with a null buffer for the size in characters, terminator included, then with the
  // buffer: "[A]\nx=1\n" needs 9. A filled buffer returns 1, not the length.
  if (!buffer) return static_cast<uint32_t>(needed);
  if (length < needed) return 0;
  wmemcpy(buffer, text.c_str(), needed);
  return 1;
}

int CTextIniTool::SetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  return m_pIni->Set(SectionOr(section), key, value ? value : L"");
}

int32_t CTextIniTool::GetPropertyString(const wchar_t* section, const wchar_t* key, const wchar_t* deflt,
                                        wchar_t* buffer, int32_t length) {
  if (!buffer) return 0;
  std::wstring value;
  if (key && m_pIni->Get(SectionOr(section), key, value)) {
    CopyCut(value, buffer, length);
    // Returns the full length of the value even if the copy was cut, so a result of length or more
    // shows that text is missing.
    return static_cast<int32_t>(std::min<size_t>(value.size(), INT32_MAX));
  }
  if (deflt) CopyCut(deflt, buffer, length);
  return 0;
}

int CTextIniTool::SetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t value) {
  return m_pIni->Set(SectionOr(section), key, std::to_wstring(value));
}

int32_t CTextIniTool::GetPropertyInt(const wchar_t* section, const wchar_t* key, int32_t deflt) {
  std::wstring value;
  if (!key || !m_pIni->Get(SectionOr(section), key, value) || value.empty()) return deflt;
  const long long v = std::wcstoll(value.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

int CTextIniTool::SetPropertyDouble(const wchar_t* section, const wchar_t* key, double value) {
  // Large enough for "%f" of the greatest double: 309 digits, a sign, a point and six decimals.
  wchar_t text[400];
  std::swprintf(text, std::size(text), L"%f", value);
  return m_pIni->Set(SectionOr(section), key, text);
}

double CTextIniTool::GetPropertyDouble(const wchar_t* section, const wchar_t* key, double deflt) {
  std::wstring value;
  if (!key || !m_pIni->Get(SectionOr(section), key, value) || value.empty()) return deflt;
  return std::wcstod(value.c_str(), nullptr);
}

int CTextIniTool::SetPropertyStruct(const wchar_t* section, const wchar_t* key, const void* data, uint32_t size) {
  if (!data || !size) return m_pIni->Set(SectionOr(section), key, L"");
  std::wstring text(static_cast<size_t>(size) * 2 + 1, L'\0');
  _Struct2String(data, size, text.data());
  // _Struct2String wrote a terminator into the extra element; it must not become part of the
  // value.
  text.pop_back();
  return m_pIni->Set(SectionOr(section), key, text);
}

int CTextIniTool::GetPropertyStruct(const wchar_t* section, const wchar_t* key, void* data, uint32_t size) {
  if (!data || !size) return 0;
  std::wstring value;
  if (key) m_pIni->Get(SectionOr(section), key, value);
  // A missing key leaves value empty, so data is zeroed and the call still returns 1.
  _String2Struct(data, size, value.c_str());
  return 1;
}
