// A string holder built from wide text or from UTF-8 that hands the text out
// wide, in UTF-8 or in the ANSI code page (UTF-8 on this build).
#pragma once

#include <string>

class CWideToUtf8 {
 public:
  explicit CWideToUtf8(const wchar_t* wide);
  // From UTF-8; malformed sequences become U+FFFD.
  explicit CWideToUtf8(const char* utf8);
  CWideToUtf8(const CWideToUtf8&) = delete;
  CWideToUtf8& operator=(const CWideToUtf8&) = delete;

  // The wide text; empty for a holder made from null.
  const wchar_t* GetWide() const { return m_wide.c_str(); }
  // Kind 1: UTF-8, kind 2: the ANSI code page, both in a buffer owned by the
  // holder until the next call; kind 0: the wide buffer itself; else null.
  const char* GetMultiByte(int kind);

 private:
  std::wstring m_wide;
  std::string m_bytes;
};
