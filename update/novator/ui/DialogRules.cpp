/*
 * Turns plain values into plain results for the dialogs: query strings, button widths, window
 * positions, the percent bar's geometry and small texts. Nothing here keeps state, so the
 * functions can be called in any order. The product name in UpdatesQuery goes through UTF-8 and
 * percent-escaping; the other query values are inserted as they come, apart from the language
 * letters, which three of the queries raise to upper case.
 */
#include "DialogRules.h"

#include <algorithm>
#include <cmath>
#include <cwctype>

#include "platform/Text.h"

namespace novator {

std::string UrlEscapeUtf8(std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string_view kKept = "-_.!~*'();/?:=$,";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and the shift would index
    // outside kHex. With the cast, the UTF-8 bytes C3 A9 come out as %C3%A9.
    const auto b = static_cast<unsigned char>(ch);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       kKept.find(ch) != std::string_view::npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

namespace {

std::wstring Upper(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = static_cast<wchar_t>(std::towupper(c));
  return out;
}

}  // namespace

std::wstring UpgradeQuery(std::wstring_view productTo, std::wstring_view letters) {
  return L"?DISPLAY=UPGRADE&PRODUCT_TO=" + std::wstring(productTo) + L"&LANGUAGE=" + Upper(letters);
}

std::wstring UpdatesQuery(std::wstring_view productName, std::wstring_view letters, std::wstring_view subFolder) {
  const std::string escaped = UrlEscapeUtf8(zx::WideToUtf8(productName));
  return L"?ProductId=" + zx::Utf8ToWide(escaped) + L"&Lang=" + std::wstring(letters) + L"&SubFolder=" +
         std::wstring(subFolder);
}

std::wstring PluginQuery(std::wstring_view letters, std::wstring_view productFrom, std::wstring_view plugin) {
  return L"?DISPLAY=PLUGIN&LANGUAGE=" + Upper(letters) + L"&PRODUCT_FROM=" + std::wstring(productFrom) +
         L"&PLUGIN=" + std::wstring(plugin) + L"&PLATFORM=1";
}

std::wstring CompanionQuery(std::wstring_view letters, std::wstring_view productFrom) {
  return L"?DISPLAY=COMPANION&LANGUAGE=" + Upper(letters) + L"&PRODUCT_FROM=" + std::wstring(productFrom);
}

std::wstring ProductListQuery(std::wstring_view letters, std::wstring_view productList) {
  return L"?Lang=" + std::wstring(letters) + L"&ProdList=" + std::wstring(productList);
}

// The language rule comes first, then the floor of 60, then 10 more. For UpdateNow with base
// 16000, a text of 75 drops to 55, is raised to 60 and returns 70.
int MeasuredButtonWidth(MeasuredButton button, int textWidth, int32_t languageBase) {
  int w = textWidth;
  switch (button) {
    case MeasuredButton::UpdateNow:
      if (languageBase == 16000) w -= 20;
      else if (languageBase == 15000) w += 50;
      break;
    case MeasuredButton::WaitCancel:
      if (languageBase == 16000) w = 120;
      else if (languageBase == 15000) w += 80;
      break;
    case MeasuredButton::RestartNo:
      if (languageBase == 16000) w = 145;
      else if (languageBase == 15000) w += 60;
      break;
  }
  return std::max(w, 60) + 10;
}

Rect CentreInWorkArea(int width, int height, const Rect& on, const Rect& work) {
  Rect r;
  r.left = on.left + (on.Width() - width) / 2;
  r.top = on.top + (on.Height() - height) / 2;
  // A window 400 wide, centred on an owner from 0 to 200, gets left -100; a work area starting at
  // 0 pulls it to 0.
  if (r.left < work.left) r.left = work.left;
  else if (r.left + width > work.right) r.left = work.right - width;
  if (r.top < work.top) r.top = work.top;
  else if (r.top + height > work.bottom) r.top = work.bottom - height;
  r.right = r.left + width;
  r.bottom = r.top + height;
  return r;
}

PercentBarPaint PercentBarLayout(int pos, int width) {
  PercentBarPaint p;
  // At position 50 on a bar 200 wide, filled is 100, grey starts at 90 and the text runs from 80
  // to 120, so split is 100.
  p.filled = static_cast<int>(pos * width * 0.01);
  p.greyFrom = p.filled - 10;
  p.textLeft = width / 2 - 20;
  p.textRight = width / 2 + 20;
  p.split = std::clamp(p.filled, p.textLeft, p.textRight);
  return p;
}

std::wstring FormatOneString(std::wstring_view text, std::wstring_view value) {
  const size_t at = text.find(L"%s");
  if (at == std::wstring_view::npos) return std::wstring(text);
  // The value is joined in after the search, so a "%s" inside it stays as text.
  return std::wstring(text.substr(0, at)) + std::wstring(value) + std::wstring(text.substr(at + 2));
}

std::wstring DialogTitle(std::wstring_view productTitle, std::wstring_view text) {
  return std::wstring(productTitle) + L"-" + std::wstring(text);
}

int DialogFontPixels(double dotsPerInch) {
  if (dotsPerInch <= 0) dotsPerInch = 96;
  // At 96 dots per inch this is 9 * 96 / 72 = 12 pixels.
  return static_cast<int>(std::lround(9 * dotsPerInch / 72));
}

}  // namespace novator
