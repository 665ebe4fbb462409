// Text codecs and case-insensitive comparison.
//
// Inside the system every string is wide (wchar_t, UTF-32 on this build).
// UTF-8 is used at every operating-system boundary; bytes that a file format
// or wire fixes as UTF-16 (bytes or char16_t units) go through the UTF-16
// functions here and nowhere else. Malformed input never fails: bad sequences become U+FFFD.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zx {

// ---- UTF-8 ----
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view bytes);

// ---- UTF-16LE bytes (no byte-order mark is added or expected) ----
std::string WideToUtf16Le(std::wstring_view text);
std::wstring Utf16LeToWide(std::string_view bytes);

// ---- UTF-16 code units (interfaces whose texts are char16_t) ----
std::u16string WideToUtf16(std::wstring_view text);
std::wstring Utf16ToWide(std::u16string_view units);

// ---- GB18030 bytes (names that Chinese Windows wrote in its code page) ----
// Nothing when the bytes are no GB18030 or the converter cannot be had.
std::optional<std::wstring> Gb18030ToWide(std::string_view bytes);

// ---- The Windows "ANSI" code page, which is UTF-8 on this build ----
inline std::string WideToAnsi(std::wstring_view text) { return WideToUtf8(text); }
inline std::wstring AnsiToWide(std::string_view bytes) { return Utf8ToWide(bytes); }

// ---- Comparison without regard to case (simple Unicode case folding) ----
wchar_t FoldCase(wchar_t c);
std::wstring FoldCase(std::wstring_view text);
// <0, 0 or >0 like wcscmp, on the folded texts.
int CompareNoCase(std::wstring_view a, std::wstring_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Upper and lower case of a whole text (simple mappings, not the locale).
std::wstring ToUpper(std::wstring_view text);
std::wstring ToLower(std::wstring_view text);

}  // namespace zx
