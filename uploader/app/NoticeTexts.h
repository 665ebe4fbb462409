// The upload manager's strings, what its notice says for a progress report
// or a result, and where the notice window goes: plain values, so that the
// tray code only applies them.
#pragma once

#include <cstdint>
#include <string>

// The program's string table by id (1-19); empty for any other id.
const wchar_t* UploadString(int id);

// A string with its "%s" replaced by the order id and "%d" by the number
// ("%%" is a percent sign).
std::wstring FormatUploadString(int id, const std::wstring& orderId, int32_t number = 0);

// The notice's texts and the icon file shown beside the title.
struct NoticeContent {
  std::wstring title;
  std::wstring text;  // as the tray record keeps it; the window drops "\r\n"
  std::wstring icon;  // a file name in the program's folder
};

// Progress of an order by the notice mode flags (uploading 1, resuming 2,
// removable device 4); the percent is kept within 0-100.
NoticeContent ProgressNotice(int mode, const std::wstring& orderId, int32_t percent);

// Results beside the three of the string table: the order waits for the
// lost-files dialog's answer; a cancel the print service did not take,
// because nothing answered (failed) or because it said no (refused), with
// the upload going on or waiting for its missing pictures.
inline constexpr int32_t kResultLostFilesAsked = 4;
inline constexpr int32_t kResultCancelFailed = 5;
inline constexpr int32_t kResultCancelRefused = 6;
inline constexpr int32_t kResultCancelFailedPicturesMissing = 7;
inline constexpr int32_t kResultCancelRefusedPicturesMissing = 8;
bool IsCancelResult(int32_t code);

// A result: 0 uploaded, 1 pictures missing, 2 network failure, and the two
// above. False for any other code, which changes nothing.
bool ResultNotice(int32_t code, const std::wstring& orderId, NoticeContent* out);

// Told when the host program is to be shown or started and is not installed.
const wchar_t* HostMissingText();

// The text as the window shows it: without its "\r\n" breaks.
std::wstring WithoutLineBreaks(const std::wstring& text);

// ---- Where the notice goes ----
struct NoticeLayoutInput {
  double scale = 1;           // s: pixels per layout unit of the title row
  bool haveTitle = true;      // "pan_InfoTitle" exists
  bool haveInfo = true;       // "pan_Info" exists
  int32_t textWidth = 0;      // the measured text with its margins
  int32_t textHeight = 0;
  double logoHeight = 0;
  int32_t workWidth = 0, workHeight = 0;  // the work area's size (origin at 0, 0)
  bool visible = false, sliding = false, moved = false;
  int32_t x = 0, y = 0;       // where the window is now
};

struct NoticePlace {
  int32_t width = 0, height = 0;
  int32_t x = 0, y = 0;
  bool enable = false;  // a visible window that is not sliding takes input again
};

// W = max(52 s, 28 s + text width), H = text height + 18 s + logo height.
// Hidden: just below the work area at its right; sliding: at the right at
// its current top; moved by the user: pushed back inside the right and
// bottom edges; otherwise at the work area's bottom-right.
NoticePlace PlaceNotice(const NoticeLayoutInput& in);

// One step of the slide-in: the next top, or false once the window is inside.
bool SlideStep(int32_t top, int32_t height, int32_t workBottom, int32_t* next);
