// A text the code sets (not one of a layout) in the language in use.
#pragma once

#include <string>

#include "viewer/VistellePage.h"

// The host's text of `textId`, or `fallback` (the product's own language)
// when the tables lack it.
inline std::wstring VistelleLocalText(IVistelleHost* host, const char* textId, const wchar_t* fallback) {
  wchar_t text[260] = {};
  if (host && host->GetText(textId, text, 260, nullptr) > 0) return text;
  return fallback ? fallback : L"";
}
