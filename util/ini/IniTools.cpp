/*
 * Holds ini text in memory as sections of key and value pairs, converts values to numbers and
 * colours on request, and moves the whole between memory and a file. Values are stored as text
 * only, so each typed setter formats and each typed getter parses. Lookup and order are kept
 * apart: a section pairs its values with a key list, the tool pairs its sections with a name list,
 * and each pair must change together. Load decodes the bytes and feeds Parse, which stores through
 * Insert and Set; Save follows the name list.
 */
#include "util/IniTools.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cwchar>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "files/FileAttributes.h"

namespace {

// Reads the leading number and ignores the rest, so "12px" gives 12 and text without digits gives
// 0. Going through long long lets "9999999999" end at INT_MAX instead of wrapping.
int LeadingInt(const std::wstring& text) {
  const long long v = std::wcstoll(text.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// "r,g,b": digits add to the current number, ',' moves on, anything else is
// skipped; reading stops at a third ','.
COLORREF ColorFromText(const std::wstring& text) {
  uint32_t n[3] = {0, 0, 0};
  int index = 0;
  for (wchar_t c : text) {
    if (c == L',') {
      if (++index == 3) break;
    } else if (c >= L'0' && c <= L'9') {
      n[index] = n[index] * 10 + static_cast<uint32_t>(c - L'0');
    }
  }
  // Only the low byte of each number survives, so "300,0,0" has red 300 & 0xFF = 44. Parts that
  // the text lacks stay 0.
  return (n[0] & 0xFF) | ((n[1] & 0xFF) << 8) | ((n[2] & 0xFF) << 16);
}

bool IsKeyStart(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// Files from Save are UTF-16LE without a mark and always begin with '['.
std::wstring DecodeFile(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') return zx::Utf16LeToWide(bytes.substr(2));
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return zx::Utf8ToWide(bytes.substr(3));
  // A zero second byte means the first UTF-16LE unit is below 0x100, as it is for '[' (5B 00). An
  // odd size cannot be UTF-16, so it falls through to UTF-8.
  if (bytes.size() >= 2 && bytes.size() % 2 == 0 && bytes[1] == '\0') return zx::Utf16LeToWide(bytes);
  return zx::Utf8ToWide(bytes);
}

}  // namespace

// ---- CIniSection ----

CIniSection::~CIniSection() = default;

void CIniSection::Clear() {
  m_keys.clear();
  m_values.clear();
}

int CIniSection::Delete(const std::wstring& key) {
  if (!m_values.erase(key)) return 0;
  std::erase(m_keys, key);
  return 1;
}

int CIniSection::SetValue(const std::wstring& key, const std::wstring& value) {
  auto [it, added] = m_values.insert_or_assign(key, value);
  // Only a new key joins the list: overwriting keeps the key's old place, and Write puts it out
  // once.
  if (added) m_keys.push_back(key);
  return 1;
}

int CIniSection::GetValue(const std::wstring& key, std::wstring& value) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return 0;
  value = it->second;
  return 1;
}

int CIniSection::Write(std::FILE* stream, const std::wstring& name) const {
  if (!stream) return 0;
  auto write = [stream](const std::wstring& line) {
    const std::string bytes = zx::WideToUtf16Le(line);
    return std::fwrite(bytes.data(), 1, bytes.size(), stream);
  };
  // The count from each write is tested before the next one, and the last after the loop, so a
  // write that returns 0 makes the whole call fail.
  size_t last = write(L"[" + name + L"]\n");
  for (const auto& key : m_keys) {
    if (!last) return 0;
    auto it = m_values.find(key);
    last = write(key + L"=" + (it == m_values.end() ? L"" : it->second) + L"\n");
  }
  return last ? 1 : 0;
}

bool CIniNoCaseLess::operator()(const std::wstring& a, const std::wstring& b) const {
  // Folding is per character and no ASCII character folds outside ASCII:
  // pairs of ASCII characters fold here, any other through the full fold,
  // with exactly the order of zx::CompareNoCase.
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const wchar_t x = a[i], y = b[i];
    wchar_t fx, fy;
    if (static_cast<uint32_t>(x) < 0x80 && static_cast<uint32_t>(y) < 0x80) {
      fx = x >= L'A' && x <= L'Z' ? static_cast<wchar_t>(x + 32) : x;
      fy = y >= L'A' && y <= L'Z' ? static_cast<wchar_t>(y + 32) : y;
    } else {
      fx = zx::FoldCase(x);
      fy = zx::FoldCase(y);
    }
    if (fx != fy) return fx < fy;
  }
  // With no difference in the shared length the shorter name comes first; "Abc" and "aBC" are
  // neither less than the other and so count as one name under this order.
  return a.size() < b.size();
}

// ---- CIniTools ----

CIniTools::CIniTools(const wchar_t* file) {
  if (file) {
    m_file = file;
    // A failed Load is not reported here, but it keeps the name, so a later Save(nullptr) still
    // has a target.
    Load(file);
  }
}

CIniTools::~CIniTools() = default;

const CIniSection* CIniTools::GetSection(const std::wstring& name) const {
  auto it = m_sections.find(name);
  return it == m_sections.end() ? nullptr : &it->second;
}

CIniSection* CIniTools::Find(const std::wstring& name) {
  auto it = m_sections.find(name);
  return it == m_sections.end() ? nullptr : &it->second;
}

int CIniTools::Insert(const std::wstring& section) {
  if (m_sections.count(section)) return 0;
  m_order.push_back(section);
  m_sections.emplace(section, CIniSection());
  m_modified = 1;
  return 1;
}

int CIniTools::Set(const wchar_t* section, const wchar_t* key, const std::wstring& value) {
  if (!section || !key) return 0;
  // Insert does nothing for a section that exists, so Find cannot return null here.
  Insert(section);
  Find(section)->SetValue(key, value);
  m_modified = 1;
  return 1;
}

int CIniTools::Set(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
  return Set(section, key, std::wstring(value ? value : L""));
}

int CIniTools::Set(const wchar_t* section, const wchar_t* key, int value) {
  return Set(section, key, std::to_wstring(value));
}

int CIniTools::Set(const wchar_t* section, const wchar_t* key, COLORREF color) {
  // The low byte comes first: 0x00FF8040 is stored as "64,128,255", the order ColorFromText reads
  // back.
  return Set(section, key,
             std::to_wstring(color & 0xFF) + L"," + std::to_wstring((color >> 8) & 0xFF) + L"," +
                 std::to_wstring((color >> 16) & 0xFF));
}

// A whole section leaves the order under every spelling of its name, so
// that the order and the map keep naming the same sections.
int CIniTools::Delete(const wchar_t* section, const wchar_t* key) {
  if (!section) return 0;
  auto it = m_sections.find(section);
  if (it == m_sections.end()) return 0;
  m_modified = 1;
  // Deleting keys leaves the section in place, even when the last one goes; a null key removes the
  // section itself.
  if (key) return it->second.Delete(key);
  m_sections.erase(it);
  std::erase_if(m_order, [section](const std::wstring& name) { return zx::EqualsNoCase(name, section); });
  return 1;
}

int CIniTools::Get(const wchar_t* section, const wchar_t* key, std::wstring& value) const {
  if (!section || !key) return 0;
  const CIniSection* s = GetSection(section);
  return s ? s->GetValue(key, value) : 0;
}

int CIniTools::Get(const wchar_t* section, const wchar_t* key, int& value) const {
  std::wstring text;
  if (!Get(section, key, text)) return 0;
  value = LeadingInt(text);
  return 1;
}

int CIniTools::Get(const wchar_t* section, const wchar_t* key, COLORREF& color) const {
  std::wstring text;
  if (!Get(section, key, text)) return 0;
  color = ColorFromText(text);
  return 1;
}

// One pass over the text with a small state machine; each name, key and
// value ends where a terminator is written over the character that ends it.
void CIniTools::Parse(wchar_t* text) {
  if (!text) return;
  enum State { Start, SectionName, Body, Key, AfterEquals, Value };
  const size_t length = std::wcslen(text);
  State state = Start;
  size_t begin = 0;  // where the current name, key or value starts
  std::wstring section, key;
  bool inSection = false;
  auto setValue = [&](const std::wstring& value) {
    if (inSection) Set(section.c_str(), key.c_str(), value);
  };
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = text[i];
    switch (state) {
      case Start:
        if (c == L'[') state = SectionName, begin = i + 1;
        break;
      case SectionName:
        if (c == L']') {
          text[i] = 0;
          section.assign(text + begin, i - begin);
          // Inserted at once, so that a section without keys is kept too; a repeated name adds to
          // the section already there.
          Insert(section);
          inSection = true;
          state = Body;
        }
        break;
      case Body:
        if (c == L'[') {
          state = SectionName, begin = i + 1;
        } else if (c == L';') {
          while (i < length && text[i] != L'\r' && text[i] != L'\n') text[i++] = 0;
          --i;  // the line end is read again in Body
        } else if (IsKeyStart(c)) {
          state = Key, begin = i;
        }
        break;
      case Key:
        if (c == L'=') {
          text[i] = 0;
          // Blanks before '=' remain part of the key, while AfterEquals drops those before the
          // value: "a = 1" stores key "a " with value "1".
          key.assign(text + begin, i - begin);
          state = AfterEquals;
        }
        break;
      case AfterEquals:
        if (c == L'\r' || c == L'\n') {
          setValue(L"");
          state = Body;
        } else if (c != L' ' && c != L'\t') {
          state = Value, begin = i;
        }
        break;
      case Value:
        if (c == L'\r' || c == L'\n') {
          text[i] = 0;
          setValue(std::wstring(text + begin, i - begin));
          state = Body;
        }
        break;
    }
  }
  if (state == Value) setValue(std::wstring(text + begin, length - begin));
}

int CIniTools::Load(const wchar_t* file) {
  // Clear also empties m_file, so the name has to be set after it. When reading fails the old
  // content is already gone.
  Clear();
  if (!file) return 0;
  m_file = file;
  std::string bytes;
  if (!pz4::ReadFileContent(zx::ToPath(file), bytes)) return 0;
  std::wstring text = DecodeFile(bytes);
  Parse(text.data());
  return 1;
}

int CIniTools::Save(const wchar_t* file) {
  if (file) m_file = file;
  if (m_file.empty()) return 0;
  char* data = nullptr;
  size_t size = 0;
  std::FILE* memory = ::open_memstream(&data, &size);
  if (!memory) return 0;
  bool written = true;
  for (const auto& name : m_order) {
    const CIniSection* section = GetSection(name);
    if (section && !section->Write(memory, name)) {
      written = false;
      break;
    }
  }
  // open_memstream guarantees data and size only after a flush or close, so the stream is closed
  // before they are read; the buffer then belongs to the caller and needs free.
  std::fclose(memory);
  const std::string bytes(data ? data : "", size);
  std::free(data);
  // The file is replaced only once every section was written, and m_modified keeps its value on
  // failure.
  if (!written || !pz4::ReplaceFileContent(zx::ToPath(m_file), bytes)) return 0;
  m_modified = 0;
  return 1;
}

void CIniTools::Clear() {
  m_file.clear();
  m_order.clear();
  m_sections.clear();
  m_modified = 0;
}
