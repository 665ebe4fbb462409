// The frame's picture commands that pages and the tool bar share: copying a
// small version of the current result picture to the clipboard, and a
// message box shown inside the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Clipboard.h"
#include "platform/Dialogs.h"

class IPzDib;
class IVistelleHost;
class IVistellePage;

namespace commands {

// The largest size with the picture's shape inside 200 × 200 (small
// pictures are enlarged).
inline constexpr int32_t kClipboardSide = 200;

// The picture (rows bottom-up for a positive height, top first for a
// negative one) as straight ARGB, top row first, for the clipboard; false
// for a picture without rows.
bool ToClipboardPicture(IPzDib* picture, zx::ClipboardPicture* out);

// The open dialog's file types, in order; the first is selected.
std::vector<zx::FileFilter> OpenPictureFilters();

// The files of an open dialog's buffer: one full path followed by an empty
// text, or a folder and then names in it up to the first empty text. Only
// the first 25,999 characters are read.
std::vector<std::wstring> ReadFileBuffer(const std::wstring& buffer);

// Where the open dialog starts: the current picture's folder while it is
// there, else the user's pictures folder (the home folder without one).
std::wstring OpenDialogFolder(const std::wstring& currentPicture);

// Asks for one existing picture file with the engine's open dialog, started
// in `folder`; the chosen path, or "" when cancelled or the file is not there.
std::wstring ChoosePictureToOpen(const void* owner, const std::wstring& folder = L"");

// The page's result picture fitted into 200 × 200 on the clipboard, then
// the success box ("提示", style 0x40) or, on any failure, "错误" /
// "复制失败！" (style 0x10). Always 1.
int CopyResultToClipboard(IVistelleHost* host, IVistellePage* page);

// UI-3's message box over the frame layout, its layouts loaded through the
// host, 415 × 150. Returns the box's answer.
int ShowFrameMessageBox(IVistelleHost* host, const wchar_t* caption, const wchar_t* text, int style);

// Runs `show` with the dialogs over the host's frame layout and loading the
// host's layouts (the dialogs' host before is put back); its answer.
int WithFrameDialogs(IVistelleHost* host, const std::function<int()>& show);

}  // namespace commands
