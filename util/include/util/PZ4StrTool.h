// String tools used across the system: comparisons, number, colour and
// rectangle texts, splitting and replacing, prefix tests, URL escaping, the
// e-mail check, the fixed-position frame record and a small scrambler.
// Everything is static and free of shared state: any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

// Content kinds with display names (ContentType2Name).
enum ContentType : int32_t {
  CT_Embellishments = 1,
  CT_Frames = 2,
  CT_Papers = 3,
  CT_Ribbons = 4,
  CT_Brads = 5,
  CT_Stamps = 6,
  CT_Layouts = 7,
  CT_Cutters = 8,
  CT_PicLayout = 9,
  CT_StyleLayout = 10,
  CT_PrintCover = 12,
  CT_Theme = 14,
  CT_Template = 16,
};

// The frame record that ParseBasicframeinfo fills: field[i] is field i + 1.
struct stBasicframeinfo {
  int32_t field[24] = {};
};

class PZ4DLL_EXPORT CPZ4StrTool {
 public:
  // Search (one argument: equal to the held string) and sort (two
  // arguments: first before second) predicates for containers of strings.
  // Case matters here; sorting is by character code.
  class PZ4DLL_EXPORT CStrPredicate {
   public:
    CStrPredicate() = default;
    CStrPredicate(const std::wstring& text) : m_str(text) {}
    CStrPredicate& operator=(const std::wstring& text);
    std::wstring GetStr() const { return m_str; }
    bool operator()(const std::wstring& text) const;
    bool operator()(const std::wstring& a, const std::wstring& b) const;

   private:
    std::wstring m_str;
  };
  // The same without regard to case.
  class PZ4DLL_EXPORT CStrIPredicate {
   public:
    CStrIPredicate() = default;
    CStrIPredicate(const std::wstring& text) : m_str(text) {}
    CStrIPredicate& operator=(const std::wstring& text);
    std::wstring GetStr() const { return m_str; }
    bool operator()(const std::wstring& text) const;
    bool operator()(const std::wstring& a, const std::wstring& b) const;

   private:
    std::wstring m_str;
  };

  // ---- Comparisons: 1 equal, 0 not (a null text equals only null) ----
  static int EqualI(const std::wstring& a, const std::wstring& b);
  static int EqualI(const wchar_t* a, const wchar_t* b);
  static int EqualI(const std::wstring& a, const wchar_t* b);
  static int EqualI(const wchar_t* a, const std::wstring& b);
  static int Equal(const wchar_t* a, const wchar_t* b);
  static int Equal(const char* a, const char* b);
  // ASCII letters without regard to case.
  static int EqualI(const char* a, const char* b);

  // ---- Conversions ----
  static double Str2Double(const wchar_t* text);
  static double Str2Double(const std::wstring& text);
  // Base 10, leading blanks skipped, stops at the first non-digit; 0 for none.
  static int32_t Str2Long(const wchar_t* text);
  static int32_t Str2Long(const std::wstring& text);
  // 1 for "Yes", "On", "True" or "1" without regard to case.
  static int Str2Bool(const wchar_t* text);
  static int Str2Bool(const std::wstring& text);
  // Four numbers separated by any of " ,;"; missing ones stay 0.
  static void Str2DRect(const std::wstring& text, tagDRECT& rect);
  static void Str2Rect(const std::wstring& text, RECT& rect);
  // "%.16f" when `precise`, else "%f".
  static const wchar_t* Double2Str(std::wstring& out, double value, int precise);
  static const wchar_t* Long2Str(std::wstring& out, int32_t value);
  // "#00rrggbb".
  static const wchar_t* Color2Str(std::wstring& out, COLORREF color);
  static const wchar_t* Rect2Str(std::wstring& out, const RECT& rect);
  static const wchar_t* DRect2Str(std::wstring& out, const tagDRECT& rect);
  // "r,g,b" or a 6- or 9-character hexadecimal text ("#00rrggbb", "rrggbb").
  // 1 with the colour (stored when `color` is given), else 0.
  static int Str2ColorRef(const wchar_t* text, COLORREF* color);

  // ---- Editing and searching ----
  // Removes blanks (U+0020) at both ends; nonzero when something went.
  static int Trim(std::wstring& text);
  // Every occurrence, left to right, never rescanning inserted text.
  static const wchar_t* Replace(std::wstring& text, const wchar_t* search, const wchar_t* replacement);
  static void MakeUpper(std::wstring& text);
  static void MakeLower(std::wstring& text);
  // '/' -> '\' in place; 1 when something changed.
  static int BackSlashStr(wchar_t* text);
  // Index of the first `c`, or -1 (also for a null text).
  static int Find(const wchar_t* text, wchar_t c);
  // Appends the non-empty pieces between any of `separators`; returns the
  // list's size afterwards.
  static int SplitString(const std::wstring& text, const std::wstring& separators, std::vector<std::wstring>& pieces);
  static int IsStrHasPreFix(const char* text, const char* prefix);
  static int IsStrHasPreFix(const std::wstring& text, const std::wstring& prefix);
  static int IsStrHasSuffix(const char* text, const char* suffix);
  // Fits the text into `maxLength` characters (terminator included), cutting
  // the end behind "..."; '\', '/' and '@' all come out as '/'.
  static int CompactStr(const std::wstring& text, std::wstring& out, int maxLength, int unused);

  // ---- Web and mail texts ----
  // UTF-8 bytes outside letters, digits and !$'()*+,-./:;=?_~ as %XX.
  static std::wstring UrlEscapeTstring(const wchar_t* text);
  // %XX (either case) back to bytes, read as UTF-8; anything else stays.
  static std::wstring UrlUnescapeTstring(const wchar_t* text);
  static int IsValidEmail(std::wstring text);
  // "name/ab**@****.com" style masking of an address.
  static std::wstring GetMergeNameEmail(std::wstring name, std::wstring email);
  static std::wstring ContentType2Name(ContentType type);

  // ---- Records ----
  // 1 when the text is not empty; pieces the text does not reach leave their field.
  static int ParseBasicframeinfo(std::wstring text, stBasicframeinfo& info);

  // ---- Scrambler (not encryption: it only hides text from a casual look) ----
  // The key is four characters from the per-user settings (section "Pz4Dll",
  // key "ScramblerKey"), with a built-in default. EncryptStr writes four
  // characters per UTF-16 unit of the input and a terminator; DecryptStr one
  // unit per group of four (an incomplete last group is dropped). Both write
  // at most `outLength` characters: 1 on success, 0 (and an empty output when
  // there is room for it) when the result would not fit or the input is null.
  static int EncryptStr(const wchar_t* input, wchar_t* output, size_t outLength);
  static int DecryptStr(const wchar_t* input, wchar_t* output, size_t outLength);
  // The scrambler key in use.
  static std::wstring ScramblerKey();

  // ---- Files ----
  // Prepares the file as a UTF-16LE settings file, then appends the text's
  // UTF-16LE units. 1, or 0 when the file cannot be opened.
  static int UnicodeWiter2File(const wchar_t* path, const wchar_t* text);
};
