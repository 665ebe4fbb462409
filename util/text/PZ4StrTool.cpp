/*
 * Compares, converts, edits and scrambles strings, and appends UTF-16 text to files. Rectangles
 * are read by splitting a text into pieces and converting each one, and frame records are cut at
 * fixed columns and handed to the same number and colour readers. EncryptStr and DecryptStr are a
 * pair: both fetch the key through ScramblerKey on each call and work on UTF-16 code units, so a
 * text reads back only while the same key is configured. No changeable state is kept here between
 * calls.
 */
#include "util/PZ4StrTool.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "platform/Folders.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "util/PzPath.h"
#include "util/FileTool.h"

namespace {

// Must stay four UTF-16 units long: ScramblerKey returns it without a further check, and the
// scrambler indexes units 0 to 3.
constexpr wchar_t kDefaultScramblerKey[] = L"Zx4p";

// Folds ASCII letters only and ignores the locale; bytes of multi-byte characters pass unchanged
// and so must match exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Independent of the locale, unlike iswalnum: accented letters do not count, so they are escaped
// in URLs and refused in mail addresses.
bool AsciiAlnum(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// Returns -1 for a character that is no hex digit, since 0 is a valid digit value.
int HexValue(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// wcstol as a 32-bit long does it: clamped to the 32-bit range.
int32_t ToLong32(const wchar_t* text, int base) {
  if (!text) return 0;
  const long long v = std::wcstoll(text, nullptr, base);
  // For example "3000000000" in base 10 and "FFFFFFFF" in base 16 both give 2147483647; the second
  // does not turn into -1.
  return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The arguments go through a C variable argument list, so their types must match the format
// exactly. A text that does not fit the 512-character buffer makes swprintf return a negative
// number and gives an empty string.
template <typename... Args>
std::wstring Format(const wchar_t* format, Args... args) {
  wchar_t buffer[512];
  const int n = std::swprintf(buffer, std::size(buffer), format, args...);
  return n < 0 ? std::wstring() : std::wstring(buffer, static_cast<size_t>(n));
}

// The text as UTF-16 code units and back (surrogate pairs for characters
// beyond the basic plane), through the one codec.
std::u16string ToUnits(std::wstring_view text) {
  const std::string bytes = zx::WideToUtf16Le(text);
  std::u16string units(bytes.size() / 2, u'\0');
  // Low byte first. The casts to unsigned char matter: a byte of 0x80 or more in a signed char
  // would otherwise spread its sign bit over the high byte.
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return units;
}

// Reverses ToUnits. The whole text is converted in one go, so both halves of a surrogate pair
// reach the codec together.
std::wstring FromUnits(const std::u16string& units) {
  std::string bytes(units.size() * 2, '\0');
  for (size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return zx::Utf16LeToWide(bytes);
}

// Copies all or nothing: the text and its terminator must fit, so 3 characters need an outLength
// of 4. On failure the output becomes an empty string if it has room for even the terminator.
bool CopyOut(const std::wstring& text, wchar_t* output, size_t outLength) {
  if (!output || text.size() + 1 > outLength) {
    if (output && outLength > 0) output[0] = 0;
    return false;
  }
  wmemcpy(output, text.data(), text.size());
  output[text.size()] = 0;
  return true;
}

}  // namespace

// ---- Predicates ----

CPZ4StrTool::CStrPredicate& CPZ4StrTool::CStrPredicate::operator=(const std::wstring& text) {
  m_str = text;
  return *this;
}
bool CPZ4StrTool::CStrPredicate::operator()(const std::wstring& text) const { return text == m_str; }
// The two-argument form is an ordering for sorts and ignores m_str; only the one-argument form
// compares with the stored text.
bool CPZ4StrTool::CStrPredicate::operator()(const std::wstring& a, const std::wstring& b) const { return a < b; }

CPZ4StrTool::CStrIPredicate& CPZ4StrTool::CStrIPredicate::operator=(const std::wstring& text) {
  m_str = text;
  return *this;
}
bool CPZ4StrTool::CStrIPredicate::operator()(const std::wstring& text) const {
  return zx::EqualsNoCase(text, m_str);
}
bool CPZ4StrTool::CStrIPredicate::operator()(const std::wstring& a, const std::wstring& b) const {
  // Texts that differ only in case are equivalent under this ordering, so a set or map that used
  // it would keep just one of them.
  return zx::CompareNoCase(a, b) < 0;
}

// ---- Comparisons ----

int CPZ4StrTool::EqualI(const std::wstring& a, const std::wstring& b) { return zx::EqualsNoCase(a, b) ? 1 : 0; }
int CPZ4StrTool::EqualI(const wchar_t* a, const wchar_t* b) {
  // Two null pointers are equal, but null differs from any text, even an empty one.
  if (!a || !b) return a == b ? 1 : 0;
  return zx::EqualsNoCase(a, b) ? 1 : 0;
}
// The null test must come first, because a string view cannot be built from a null pointer.
int CPZ4StrTool::EqualI(const std::wstring& a, const wchar_t* b) { return b && zx::EqualsNoCase(a, b) ? 1 : 0; }
int CPZ4StrTool::EqualI(const wchar_t* a, const std::wstring& b) { return a && zx::EqualsNoCase(a, b) ? 1 : 0; }
int CPZ4StrTool::Equal(const wchar_t* a, const wchar_t* b) {
  if (!a || !b) return a == b ? 1 : 0;
  return std::wcscmp(a, b) == 0 ? 1 : 0;
}
int CPZ4StrTool::Equal(const char* a, const char* b) {
  if (!a || !b) return a == b ? 1 : 0;
  return std::strcmp(a, b) == 0 ? 1 : 0;
}
int CPZ4StrTool::EqualI(const char* a, const char* b) {
  if (!a || !b) return a == b ? 1 : 0;
  for (; *a && *b; ++a, ++b)
    if (AsciiLower(*a) != AsciiLower(*b)) return 0;
  // The loop also stops when one text ends, so equality needs both to end here: "ab" against "abc"
  // compares the terminator with 'c' and gives 0.
  return *a == *b ? 1 : 0;
}

// ---- Conversions ----

double CPZ4StrTool::Str2Double(const wchar_t* text) { return text ? std::wcstod(text, nullptr) : 0; }
double CPZ4StrTool::Str2Double(const std::wstring& text) { return Str2Double(text.c_str()); }
// Reading stops at the first character that is no digit: "12px" gives 12, and a text without a
// leading number gives 0.
int32_t CPZ4StrTool::Str2Long(const wchar_t* text) { return ToLong32(text, 10); }
int32_t CPZ4StrTool::Str2Long(const std::wstring& text) { return ToLong32(text.c_str(), 10); }

// Whole-text match without regard to case; other values, such as "2" or " yes" with its space,
// count as false.
int CPZ4StrTool::Str2Bool(const wchar_t* text) {
  if (!text) return 0;
  for (const wchar_t* yes : {L"Yes", L"On", L"True", L"1"})
    if (zx::EqualsNoCase(text, yes)) return 1;
  return 0;
}
int CPZ4StrTool::Str2Bool(const std::wstring& text) { return Str2Bool(text.c_str()); }

// Missing edges stay 0 and pieces after the fourth are ignored. A run of separators counts as one,
// so "1,,3" sets left to 1 and top to 3 rather than leaving top at 0.
void CPZ4StrTool::Str2DRect(const std::wstring& text, tagDRECT& rect) {
  rect = tagDRECT{};
  std::vector<std::wstring> pieces;
  SplitString(text, L" ,;", pieces);
  double* edges[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
  for (size_t i = 0; i < 4 && i < pieces.size(); ++i) *edges[i] = Str2Double(pieces[i]);
}

// Splits like Str2DRect but reads whole numbers, so "1.9" gives 1.
void CPZ4StrTool::Str2Rect(const std::wstring& text, RECT& rect) {
  rect = RECT{};
  std::vector<std::wstring> pieces;
  SplitString(text, L" ,;", pieces);
  int32_t* edges[] = {&rect.left, &rect.top, &rect.right, &rect.bottom};
  for (size_t i = 0; i < 4 && i < pieces.size(); ++i) *edges[i] = Str2Long(pieces[i]);
}

// A non-zero precise asks for 16 decimals instead of 6: 0.5 becomes "0.5000000000000000" or
// "0.500000". The returned pointer belongs to out and is valid only until out changes.
const wchar_t* CPZ4StrTool::Double2Str(std::wstring& out, double value, int precise) {
  out = Format(precise ? L"%.16f" : L"%f", value);
  return out.c_str();
}

const wchar_t* CPZ4StrTool::Long2Str(std::wstring& out, int32_t value) {
  out = Format(L"%d", value);
  return out.c_str();
}

// A COLORREF holds red in its low byte, while the text puts red first: 0x0000FF gives "#00ff0000".
// Str2ColorRef reads this form back.
const wchar_t* CPZ4StrTool::Color2Str(std::wstring& out, COLORREF color) {
  out = Format(L"#00%02x%02x%02x", color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
  return out.c_str();
}

// Written in the order in which Str2Rect reads the edges, so the text converts back to the same
// rectangle.
const wchar_t* CPZ4StrTool::Rect2Str(std::wstring& out, const RECT& rect) {
  out = Format(L"%d,%d,%d,%d", rect.left, rect.top, rect.right, rect.bottom);
  return out.c_str();
}

// Six decimals are kept, so finer fractions are lost when Str2DRect reads the text back.
const wchar_t* CPZ4StrTool::DRect2Str(std::wstring& out, const tagDRECT& rect) {
  out = Format(L"%f,%f,%f,%f", rect.left, rect.top, rect.right, rect.bottom);
  return out.c_str();
}

int CPZ4StrTool::Str2ColorRef(const wchar_t* text, COLORREF* color) {
  if (!text) return 0;
  const std::wstring_view view(text);
  // A comma selects the decimal form: "255,128,0" gives 0x0080FF, with red in the low byte.
  if (view.find(L',') != std::wstring_view::npos) {
    uint32_t n[3] = {0, 0, 0};
    int index = 0;
    for (wchar_t c : view) {
      if (c == L',') {
        // Leaving at the third comma keeps index within the three counters; anything after it is
        // ignored.
        if (++index == 3) break;
      } else if (c >= L'0' && c <= L'9') {
        // Characters other than digits and commas are skipped, so spaces around the numbers do no
        // harm. Only the low 8 bits are used below, which makes 256 come out as 0.
        n[index] = n[index] * 10 + static_cast<uint32_t>(c - L'0');
      }
    }
    if (color) *color = (n[0] & 0xFF) | ((n[1] & 0xFF) << 8) | ((n[2] & 0xFF) << 16);
    return 1;
  }
  std::wstring trimmed(view);
  Trim(trimmed);
  if (trimmed.size() != 9 && trimmed.size() != 6) return 0;
  // The nine-character form "#AARRGGBB" skips the sign and the two alpha digits, and the
  // six-character form "RRGGBB" is read from its start. "#FF102030" thus gives the value 0x102030.
  const int32_t value = ToLong32(trimmed.c_str() + (trimmed[0] == L'#' ? 3 : 0), 16);
  if (value < 0) return 0;
  const uint32_t v = static_cast<uint32_t>(value);
  // Swaps red and blue for the COLORREF order: 0x102030 becomes 0x302010. A null color lets the
  // caller merely test whether the text parses.
  if (color) *color = ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
  return 1;
}

// ---- Editing and searching ----

int CPZ4StrTool::Trim(std::wstring& text) {
  // Only spaces are trimmed; tabs and line ends stay. The result is 1 when the text changed, so a
  // text of nothing but spaces is emptied and gives 1.
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) {
    if (text.empty()) return 0;
    text.clear();
    return 1;
  }
  const size_t last = text.find_last_not_of(L' ');
  if (first == 0 && last + 1 == text.size()) return 0;
  text = text.substr(first, last - first + 1);
  return 1;
}

const wchar_t* CPZ4StrTool::Replace(std::wstring& text, const wchar_t* search, const wchar_t* replacement) {
  // An empty search text would be found again at each position, and the loop below would never
  // end.
  if (!search || !*search) return text.c_str();
  const std::wstring_view from(search);
  const std::wstring_view to(replacement ? replacement : L"");
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::wstring::npos) {
    text.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement that contains the search text is not
    // replaced again: "a" by "aa" turns "ba" into "baa".
    pos += to.size();
  }
  return text.c_str();
}

void CPZ4StrTool::MakeUpper(std::wstring& text) { text = zx::ToUpper(text); }
void CPZ4StrTool::MakeLower(std::wstring& text) { text = zx::ToLower(text); }

// Works in place, which keeps the length; the result tells whether at least one slash was turned.
int CPZ4StrTool::BackSlashStr(wchar_t* text) {
  if (!text) return 0;
  int changed = 0;
  for (; *text; ++text)
    if (*text == L'/') *text = L'\\', changed = 1;
  return changed;
}

int CPZ4StrTool::Find(const wchar_t* text, wchar_t c) {
  if (!text) return -1;
  const wchar_t* found = std::wcschr(text, c);
  // wcschr also finds the terminator, so a search for character 0 is turned into -1 here.
  return found && c ? static_cast<int>(found - text) : -1;
}

// Appends to pieces without clearing it, and the result counts what was there before too; pass an
// empty vector to get the count for this text alone.
int CPZ4StrTool::SplitString(const std::wstring& text, const std::wstring& separators,
                             std::vector<std::wstring>& pieces) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = text.find_first_not_of(separators, i);
    if (start == std::wstring::npos) break;
    // The piece ends at the next separator, and the following round skips the whole run of
    // separators, so no empty pieces arise.
    size_t end = text.find_first_of(separators, start);
    if (end == std::wstring::npos) end = text.size();
    pieces.push_back(text.substr(start, end - start));
    i = end;
  }
  return static_cast<int>(pieces.size());
}

// Ignores case for ASCII letters only. An empty prefix fits any text, and a text that ends before
// its prefix gives 0.
int CPZ4StrTool::IsStrHasPreFix(const char* text, const char* prefix) {
  if (!text || !prefix) return 0;
  for (; *prefix; ++text, ++prefix)
    if (!*text || AsciiLower(*text) != AsciiLower(*prefix)) return 0;
  return 1;
}

int CPZ4StrTool::IsStrHasPreFix(const std::wstring& text, const std::wstring& prefix) {
  return text.size() >= prefix.size() && zx::EqualsNoCase(std::wstring_view(text).substr(0, prefix.size()), prefix)
             ? 1
             : 0;
}

int CPZ4StrTool::IsStrHasSuffix(const char* text, const char* suffix) {
  if (!text || !suffix) return 0;
  const size_t n = std::strlen(text), m = std::strlen(suffix);
  if (m > n) return 0;
  // Compares only the last m characters, ignoring ASCII case; the length check above keeps the
  // pointer inside the text.
  return EqualI(text + (n - m), suffix);
}

int CPZ4StrTool::CompactStr(const std::wstring& text, std::wstring& out, int maxLength, int /*unused*/) {
  std::wstring copy = text;
  for (wchar_t& c : copy)
    if (c == L'\\' || c == L'/') c = L'@';
  // Without separators the compaction cuts the end and marks it with dots.
  const size_t max = maxLength > 0 ? static_cast<size_t>(maxLength) : 0;
  // The limit counts the terminator, so the result has at most max - 1 characters. With a limit of
  // 8, "abcdefgh" keeps four characters and becomes "abcd...", seven in all; a limit of 3 leaves
  // "..", and 0, 1 or a negative limit leaves nothing.
  if (copy.size() >= max) {
    if (max < 2) {
      copy.clear();
    } else if (max <= 4) {
      copy.assign(max - 1, L'.');
    } else {
      copy = copy.substr(0, max - 4) + L"...";
    }
  }
  // Separators come back as forward slashes, including those that were backslashes.
  for (wchar_t& c : copy)
    if (c == L'@') c = L'/';
  out = copy;
  return 1;
}

// ---- Web and mail texts ----

std::wstring CPZ4StrTool::UrlEscapeTstring(const wchar_t* text) {
  if (!text) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::wstring out;
  // Escapes byte by byte after the conversion, so one character may give several %XX groups. "a
  // b&c" becomes "a%20b%26c", while '/', ':' and '?' stay as they are.
  for (unsigned char b : zx::WideToAnsi(text)) {
    // The test for 0 is needed because strchr would find the terminator of the list and count a
    // zero byte as plain.
    const bool plain = AsciiAlnum(b) || (b != 0 && std::strchr("!$'()*+,-./:;=?_~", b) != nullptr);
    if (plain) {
      out.push_back(b);
    } else {
      out.push_back(L'%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::wstring CPZ4StrTool::UrlUnescapeTstring(const wchar_t* text) {
  if (!text) return {};
  const std::string in = zx::WideToAnsi(text);
  // Collected as bytes and converted to wide text only at the end, so that a multi-byte character
  // escaped as several groups is put together again.
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    // Both hex digits must be present; otherwise the percent sign is copied as it stands, as in
    // "100%". A '+' is not turned into a space.
    if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return zx::AnsiToWide(out);
}

int CPZ4StrTool::IsValidEmail(std::wstring text) {
  if (text.size() < 5 || !AsciiAlnum(text[0])) return 0;
  size_t at = std::wstring::npos;
  for (size_t i = 1; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (!AsciiAlnum(c) && c != L'-' && c != L'.' && c != L'@' && c != L'_') return 0;
    if (c == L'@') {
      if (at != std::wstring::npos) return 0;
      at = i;
    }
  }
  if (at == std::wstring::npos) return 0;
  // Dots are counted from the @ onwards, so "a.b@c" fails although it has a dot, and a domain may
  // have one to three of them.
  const auto dots = std::count(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), L'.');
  if (dots < 1 || dots > 3) return 0;
  if (text.back() == L'.') return 0;
  // A dot directly beside the @ would leave an empty part on that side.
  if (text.find(L"@.") != std::wstring::npos || text.find(L".@") != std::wstring::npos) return 0;
  return 1;
}

std::wstring CPZ4StrTool::GetMergeNameEmail(std::wstring name, std::wstring email) {
  if (name.empty()) return email;
  if (email.empty()) return name;
  std::wstring result = name + L"/";
  // An @ among the first two characters is left out, so a one-letter mailbox shows just that
  // letter.
  for (size_t i = 0; i < 2 && i < email.size(); ++i)
    if (email[i] != L'@') result.push_back(email[i]);
  result += L"**@****.";
  const size_t dot = email.rfind(L'.');
  if (dot != std::wstring::npos && dot >= 1) result += email.substr(dot + 1);
  return result;
}

std::wstring CPZ4StrTool::ContentType2Name(ContentType type) {
  switch (type) {
    case CT_Embellishments: return L"Embellishments";
    case CT_Frames: return L"Frames";
    case CT_Papers: return L"Papers";
    case CT_Ribbons: return L"Ribbons";
    case CT_Brads: return L"Brads";
    case CT_Stamps: return L"Stamps";
    case CT_Layouts: return L"Layouts";
    case CT_Cutters: return L"Cutters";
    case CT_PicLayout: return L"PicLayout";
    case CT_StyleLayout: return L"StyleLayout";
    case CT_PrintCover: return L"PrintCover";
    case CT_Theme: return L"Theme";
    case CT_Template: return L"Template";
  }
  // Reached for a value outside the cases above, which has no name.
  return {};
}

// ---- Records ----

int CPZ4StrTool::ParseBasicframeinfo(std::wstring text, stBasicframeinfo& info) {
  // The record has fixed columns without separators, and the table says where each piece lies and
  // how to read it. "12FF" sets field 1 to 1, field 2 to 2 and field 3 to 255. Fields 15 and 22
  // have no entry and are left alone.
  enum Kind { Dec, Hex, Colour };
  struct Piece {
    int field;  // 1-based
    size_t position, length;
    Kind kind;
  };
  static const Piece kPieces[] = {
      {1, 0, 1, Dec},    {2, 1, 1, Dec},    {3, 2, 2, Hex},    {4, 4, 1, Dec},    {5, 5, 2, Hex},
      {6, 7, 1, Dec},    {7, 8, 2, Hex},    {8, 10, 2, Hex},   {9, 12, 1, Dec},   {10, 13, 2, Hex},
      {11, 15, 1, Dec},  {12, 16, 2, Hex},  {13, 18, 2, Hex},  {14, 20, 2, Hex},  {16, 22, 2, Hex},
      {17, 24, 9, Colour}, {18, 33, 1, Dec}, {19, 34, 2, Hex}, {20, 36, 2, Hex},  {21, 38, 2, Hex},
      {23, 40, 2, Hex},  {24, 42, 9, Colour},
  };
  for (const Piece& p : kPieces) {
    // A short record fills only the fields it reaches; the others keep the values the caller put
    // there. A piece cut off by the end of the text is read from what remains.
    if (p.position >= text.size()) continue;
    const std::wstring piece = text.substr(p.position, p.length);
    int32_t& field = info.field[p.field - 1];
    switch (p.kind) {
      case Dec: field = ToLong32(piece.c_str(), 10); break;
      case Hex: field = ToLong32(piece.c_str(), 16); break;
      case Colour: {
        COLORREF c = 0;
        // A colour that does not parse leaves its field unchanged.
        if (Str2ColorRef(piece.c_str(), &c)) field = static_cast<int32_t>(c);
        break;
      }
    }
  }
  return text.empty() ? 0 : 1;
}

// ---- Scrambler ----

std::wstring CPZ4StrTool::ScramblerKey() {
  const std::wstring key = zx::ReadProfileString(zx::ToPath(CPzPath::GetAppDataFile()), L"Pz4Dll",
                                                 L"ScramblerKey", kDefaultScramblerKey);
  const std::u16string units = ToUnits(key);
  // The length is checked in UTF-16 units, since a character beyond the basic plane counts as two.
  // A configured key of any other length gives way to the default, which keeps key[0] to key[3]
  // valid for both callers.
  return units.size() == 4 ? key : kDefaultScramblerKey;
}

int CPZ4StrTool::EncryptStr(const wchar_t* input, wchar_t* output, size_t outLength) {
  if (!input) {
    CopyOut(L"", output, outLength);
    return 0;
  }
  const std::u16string key = ToUnits(ScramblerKey());
  const std::u16string units = ToUnits(input);
  // Each unit takes four characters plus one terminator for the whole, so 3 units need an
  // outLength of 13. Checking first means no partial result is written.
  if (!output || units.size() * 4 + 1 > outLength) {
    CopyOut(L"", output, outLength);
    return 0;
  }
  size_t o = 0;
  for (char16_t u : units) {
    for (int k = 0; k < 4; ++k) {
      // Takes the hex digits from the highest down and adds each to the key unit of its place:
      // 0x0041 has the digits 0, 0, 4 and 1, so the third character is key[2] + 4 and the last
      // key[3] + 1.
      const unsigned nibble = (u >> (12 - 4 * k)) & 0xF;
      output[o++] = static_cast<wchar_t>(static_cast<char16_t>(key[k] + nibble));
    }
  }
  output[o] = 0;
  return 1;
}

int CPZ4StrTool::DecryptStr(const wchar_t* input, wchar_t* output, size_t outLength) {
  if (!input) {
    CopyOut(L"", output, outLength);
    return 0;
  }
  const std::u16string key = ToUnits(ScramblerKey());
  const size_t length = std::wcslen(input);
  std::u16string units;
  // Reads whole groups of four only; one to three characters left at the end are dropped.
  for (size_t g = 0; g + 4 <= length; g += 4) {
    unsigned u = 0;
    // Subtracting the key unit gives the digit back, and the mask keeps this right even if the sum
    // wrapped at 16 bits. Any character yields some digit, so a result of 1 says only that the
    // text fitted the output.
    for (int k = 0; k < 4; ++k) u = (u << 4) | ((static_cast<unsigned>(input[g + k]) - key[k]) & 0xF);
    units.push_back(static_cast<char16_t>(u));
  }
  return CopyOut(FromUnits(units), output, outLength) ? 1 : 0;
}

// ---- Files ----

int CPZ4StrTool::UnicodeWiter2File(const wchar_t* path, const wchar_t* text) {
  if (!path || !*path) return 0;
  // Must run before the stream is opened, since the text is appended after whatever this call
  // leaves in the file.
  filetool::InitUnicodePrivateProfile(path);
  // Binary mode matters for UTF-16: line-end translation would insert single bytes and shift all
  // the units that follow.
  std::ofstream out(zx::ToPath(path), std::ios::binary | std::ios::app);
  if (!out) return 0;
  // A null text appends nothing, yet the call still succeeds if the file opens.
  const std::string bytes = zx::WideToUtf16Le(text ? text : L"");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? 1 : 0;
}
