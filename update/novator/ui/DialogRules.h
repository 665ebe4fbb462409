// The sums and texts every Novator dialog shares: page addresses, button
// widths, placement in the work area, the percent bar's drawing and the one
// formatter the dialogs use. No windows here, so all of it is testable alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace novator {

// Percent-escapes everything but ASCII letters, digits and - _ . ! ~ * ' ( )
// ; / ? : = $ , as %XX with upper-case digits.
std::string UrlEscapeUtf8(std::string_view bytes);

// The query strings behind a page's base address. `letters` are the
// language letters as the environment holds them ("en").
std::wstring UpgradeQuery(std::wstring_view productTo, std::wstring_view letters);
std::wstring UpdatesQuery(std::wstring_view productName, std::wstring_view letters, std::wstring_view subFolder);
std::wstring PluginQuery(std::wstring_view letters, std::wstring_view productFrom, std::wstring_view plugin);
std::wstring CompanionQuery(std::wstring_view letters, std::wstring_view productFrom);
std::wstring ProductListQuery(std::wstring_view letters, std::wstring_view productList);

// Buttons sized to their text: which one decides the language rule.
enum class MeasuredButton { UpdateNow, Stop = UpdateNow, WaitCancel, RestartNo };
int MeasuredButtonWidth(MeasuredButton button, int textWidth, int32_t languageBase);

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// A rectangle of `width` x `height` centred on `on`, then pulled into
// `work`: the left (else right) edge, then the top (else bottom) edge.
Rect CentreInWorkArea(int width, int height, const Rect& on, const Rect& work);

// The percent bar's drawing for position `pos` on a bar `width` wide.
struct PercentBarPaint {
  int filled = 0;                 // blue from 0 to here
  int greyFrom = 0;               // grey from here to the width (under the blue)
  int textLeft = 0, textRight = 0;
  // White text left of `split`, black right of it (split at or left of
  // textLeft: all black; at or right of textRight: all white).
  int split = 0;
};
inline constexpr uint32_t kBarGrey = 0xD4D1C7, kBarBlue = 0x316AC5;
PercentBarPaint PercentBarLayout(int pos, int width);

// `text` with its first "%s" replaced by `value`; every other character,
// further "%s" and other '%' sequences included, stays as it is.
std::wstring FormatOneString(std::wstring_view text, std::wstring_view value);

// The title every titled dialog carries: product title, '-', the text.
std::wstring DialogTitle(std::wstring_view productTitle, std::wstring_view text);

// 9 points at the display's dots per inch (96 without one).
int DialogFontPixels(double dotsPerInch);

}  // namespace novator
