// Desktop and shell tools: desktop and task-bar geometry, opening a file
// with its program, message-queue clean-up and the image-open dialog.
#pragma once

#include <cstdint>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

namespace ost {

// ---- Desktop geometry ----
// The primary screen without the task bar.
PZ4DLL_EXPORT void GetDeskWorkAreaRect(RECT& rect);
PZ4DLL_EXPORT void GetDeskRect(RECT& rect);
// Either pointer may be null.
PZ4DLL_EXPORT void GetDeskSize(int32_t* width, int32_t* height);
PZ4DLL_EXPORT int IsTaskBarAutoHide();
// 0 left, 1 top, 2 right, 3 bottom; -1 when unknown.
PZ4DLL_EXPORT int GetTaskBarPos();

// ---- Shell ----
// Opens the file: a program is started with the parameters, any other file
// or address is opened with its usual program. Nothing for a null file.
PZ4DLL_EXPORT void PzShellRun(const wchar_t* file, const wchar_t* parameters);
// The same as filetool::GetFileVersion.
PZ4DLL_EXPORT int GetFileVersion(const wchar_t* path, wchar_t* buffer, int length);

// ---- Messages ----
// Takes every queued message for the window with that number (every message
// when 0) out of the calling thread's queue, dispatching each when `dispatch`
// is nonzero; a pending quit is kept.
PZ4DLL_EXPORT void RemoveMessage(HWND window, uint32_t message, int dispatch);

// ---- Image-open dialog ----
// `file` holds max(files, 1) x 260 characters: the initial name on entry; the
// chosen path on return, or with several files the folder, each name and a
// final extra terminator. `filter` separates descriptions and patterns with
// the two characters "\0"; null gives the image filter. Afterwards the
// current folder is the application folder. Nonzero when the user chose.
PZ4DLL_EXPORT int OpenImageFile(HWND owner, wchar_t* file, const wchar_t* title, const wchar_t* filter, int files,
                                const wchar_t* initialFolder);

}  // namespace ost
