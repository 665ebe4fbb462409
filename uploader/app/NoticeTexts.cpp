/*
 * Turns a progress report or a result code into the notice's title, text and icon, and computes
 * the window's size, place and slide steps. Texts come from a table indexed by id, or from
 * separate constants for states the table lacks, and their placeholders are filled by Substituted.
 * The functions keep no state and touch no window: the caller passes in what it measured and
 * applies what comes back.
 */
#include "app/NoticeTexts.h"

#include <algorithm>
#include <cmath>

namespace {

// An entry's position is its id, and the ids are written as plain numbers further down, so an
// insertion in the middle would shift the texts; add at the end.
constexpr const wchar_t* kStrings[] = {
    L"",
    L"查看历史订单(&V)...",
    L"打开Craftory客户端软件(&O)",
    L"取消正在上传的订单(&C)",
    L"退出(&X)",
    L"Craftory订单上传管理器",
    L"订单仍在上传中，退出程序将停止订单上传（下次启动会自动续传）。\n您确定要退出吗？",
    L"订单正在上传中，您确定要取消吗？",
    L"订单（%s）上传中（%d%%）",
    L"正在上传订单，请勿在订单完成上传前删除或移动\r\n作品中使用的图片文件。",
    L"订单（%s）上传中（%d%%），请勿拔出移动设备...",
    L"作品使用了移动设备中的图片，请勿在订单完成上传前拔出设备。",
    L"订单（%s）上传失败！",
    L"由于作品文件或使用的图片丢失，订单上传失败。请\r\n检查后再试。",
    L"由于网络故障，订单上传失败。请稍候再试。",
    L"订单（%s）上传成功！",
    L"您将会收到一封订单确认邮件。感谢您的惠顾！",
    L"订单（%s）续传中（%d%%）",
    L"正在续传订单，请勿在订单完成上传前删除或移动作\r\n品中使用的图片文件。",
    L"订单（%s）续传中（%d%%），请勿拔出移动设备...",
};
constexpr int kStringCount = static_cast<int>(sizeof kStrings / sizeof kStrings[0]);

// Beyond the table: while the lost-files dialog waits, and a cancel the print
// service did not take.
constexpr const wchar_t* kLostFilesAskedTitle = L"订单（%s）暂停上传";
constexpr const wchar_t* kLostFilesAskedText = L"作品使用的图片文件丢失，请在对话框中选择“重试”或“取消订单”。";
constexpr const wchar_t* kCancelFailedTitle = L"订单（%s）取消失败！";
constexpr const wchar_t* kCancelFailedText = L"无法连接到服务器，订单未取消，仍将继续上传。请稍候再试。";
constexpr const wchar_t* kCancelRefusedText = L"服务器拒绝取消该订单，订单未取消，仍将继续上传。";
constexpr const wchar_t* kCancelFailedMissingText =
    L"无法连接到服务器，订单未取消。图片文件找回之前，订单不会继续上传。请稍候再试。";
constexpr const wchar_t* kCancelRefusedMissingText = L"服务器拒绝取消该订单，订单未取消。图片文件找回之前，订单不会继续上传。";

// Our own tiny formatter: the order id comes from the history file and must
// never be read as a format.
std::wstring Substituted(const std::wstring& pattern, const std::wstring& orderId, int32_t number = 0) {
  std::wstring out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != L'%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    const wchar_t k = pattern[++i];
    // The inserted id is not scanned again: id "A%d" with number 42 turns "%s (%d%%)" into "A%d
    // (42%)".
    if (k == L's') out += orderId;
    else if (k == L'd') out += std::to_wstring(number);
    else out += k;
  }
  return out;
}

}  // namespace

const wchar_t* UploadString(int id) { return id > 0 && id < kStringCount ? kStrings[id] : L""; }

std::wstring FormatUploadString(int id, const std::wstring& orderId, int32_t number) {
  return Substituted(UploadString(id), orderId, number);
}

const wchar_t* HostMissingText() { return L"Craftory软件尚未安装。"; }

NoticeContent ProgressNotice(int mode, const std::wstring& orderId, int32_t percent) {
  const int32_t n = std::clamp<int32_t>(percent, 0, 100);
  const bool removable = (mode & 4) != 0;
  // Resuming only when the upload proper has not begun this time.
  const bool resuming = (mode & 1) == 0 && (mode & 2) != 0;
  NoticeContent c;
  // Mode 3 counts as uploading (title 8); mode 6 is resuming from a removable device: title 19,
  // text 11 and the warning icon.
  if (!resuming) {
    c.title = FormatUploadString(removable ? 10 : 8, orderId, n);
    c.text = UploadString(removable ? 11 : 9);
  } else {
    c.title = FormatUploadString(removable ? 19 : 17, orderId, n);
    c.text = UploadString(removable ? 11 : 18);
  }
  c.icon = removable ? L"icon_warning.png" : L"icon_info.png";
  return c;
}

bool ResultNotice(int32_t code, const std::wstring& orderId, NoticeContent* out) {
  switch (code) {
    case 0: *out = {FormatUploadString(15, orderId), UploadString(16), L"icon_info.png"}; return true;
    case 1: *out = {FormatUploadString(12, orderId), UploadString(13), L"icon_error.png"}; return true;
    case 2: *out = {FormatUploadString(12, orderId), UploadString(14), L"icon_error.png"}; return true;
    case kResultLostFilesAsked: *out = {Substituted(kLostFilesAskedTitle, orderId), kLostFilesAskedText, L"icon_warning.png"}; return true;
    case kResultCancelFailed: *out = {Substituted(kCancelFailedTitle, orderId), kCancelFailedText, L"icon_error.png"}; return true;
    case kResultCancelRefused: *out = {Substituted(kCancelFailedTitle, orderId), kCancelRefusedText, L"icon_error.png"}; return true;
    case kResultCancelFailedPicturesMissing:
      *out = {Substituted(kCancelFailedTitle, orderId), kCancelFailedMissingText, L"icon_error.png"};
      return true;
    case kResultCancelRefusedPicturesMissing:
      *out = {Substituted(kCancelFailedTitle, orderId), kCancelRefusedMissingText, L"icon_error.png"};
      return true;
    // `out` is left as it was; code 3 ends here too.
    default: return false;
  }
}

// Relies on the four cancel codes being consecutive, 5 to 8.
bool IsCancelResult(int32_t code) { return code >= kResultCancelFailed && code <= kResultCancelRefusedPicturesMissing; }

std::wstring WithoutLineBreaks(const std::wstring& text) {
  std::wstring out = text;
  for (size_t at = out.find(L"\r\n"); at != std::wstring::npos; at = out.find(L"\r\n", at)) out.erase(at, 2);
  return out;
}

NoticePlace PlaceNotice(const NoticeLayoutInput& in) {
  const double s = in.scale > 0 ? in.scale : 1;
  // The width starts at 200 for a layout with neither row; a title replaces that by 52 s, and the
  // text can only widen it. With s 1, text 250 x 40 and logo height 20: w = max(52, 278) = 278, h
  // = 40 + 18 + 20 = 78.
  double w = 200, h = 0;
  if (in.haveTitle) w = 52 * s;
  if (in.haveInfo) {
    w = std::max(w, 28 * s + in.textWidth);
    h = in.textHeight;
  }
  h += 18 * s + in.logoHeight;
  NoticePlace p;
  p.width = static_cast<int32_t>(std::trunc(w));
  p.height = static_cast<int32_t>(std::trunc(h));
  // In a work area of 1920 x 1040 that notice gets x 1642 and, at rest, y 962.
  p.x = in.workWidth - p.width;
  if (!in.visible) {
    p.y = in.workHeight;
  } else if (in.sliding) {
    p.y = in.y;
  } else if (in.moved) {
    p.enable = true;
    // Only the right and bottom edges limit the place: x 1800 becomes 1642, while x 300 stays.
    p.x = std::min(in.x, in.workWidth - p.width);
    p.y = std::min(in.y, in.workHeight - p.height);
  } else {
    p.enable = true;
    p.y = in.workHeight - p.height;
  }
  return p;
}

bool SlideStep(int32_t top, int32_t height, int32_t workBottom, int32_t* next) {
  // From top 1000 with height 78 and bottom 1040 each call moves up by one until 962, where 962 +
  // 78 fits; `next` is then not written.
  if (top + height <= workBottom) return false;
  *next = std::max(0, top - 1);
  return true;
}
