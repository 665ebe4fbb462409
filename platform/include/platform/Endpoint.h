// Windows that other processes can find and message: a second instance hands
// its command line to the first, a helper program reports progress to the
// host's window.
//
// A window is published under its class name and caption (or under a plain
// name) as a Unix-domain socket in the Runtime folder (mode 0700, sockets
// 0600; peers of another user are refused). Another process finds it with
// FindWindow and uses the handle it gets like any other: PostMessage carries
// (message, wParam, lParam) across; SendMessage waits for the procedure's
// result, and for WM_COPYDATA copies the CopyDataStruct's bytes across, so the
// receiver's procedure gets its own CopyDataStruct (wParam 0) on the owner's
// thread. Pointers in other messages are not followed, and of a window's
// properties another process can only ask whether a shared number matches.
//
// Each publication holds an exclusive flock on a companion lock file; a
// socket left by a process that died is therefore recognised as stale and
// replaced by the next publisher.
#pragma once

#include <string_view>

#include "platform/MessageLoop.h"

namespace zx {

// ---- Publishing a window of this process ----
// Makes the window findable by other processes under its class name and
// caption. False when it is not a live window of this process or a live
// window (of any process) is already published under that pair. The
// publication ends when the window is destroyed or its thread ends.
bool PublishWindow(Hwnd hwnd);
// The same under a plain name, found with FindNamedWindow.
bool PublishWindowAs(Hwnd hwnd, std::wstring_view name);

// ---- Finding windows ----
// The first window whose class name and caption match, without regard to
// case; a null pattern matches anything. Windows of this process come first
// (in creation order), then published windows of other processes that still
// answer. Null when there is none.
Hwnd FindWindow(const wchar_t* className, const wchar_t* caption);
// A window published under a plain name, in this process or another; null
// when none answers.
Hwnd FindNamedWindow(std::wstring_view name);
// The first window carrying the number property `name` = `value` set with
// SetSharedWindowProperty: windows of this process first (in creation
// order), then windows of other processes published under class and caption
// (oldest publication first). Null when none answers.
Hwnd FindWindowByProperty(std::wstring_view name, int32_t value);

// Largest WM_COPYDATA block carried between processes.
inline constexpr uint32_t kMaxCopyDataBytes = 64u << 20;

}  // namespace zx
