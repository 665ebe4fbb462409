// File tools other deliverables call instead of the platform: attributes,
// sizes, times and version texts of files, the trash, Unicode settings
// files, and new GUID texts. A null path gives the failure result.
#pragma once

#include <cstdint>
#include <string>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

namespace filetool {

// ---- Existence and attributes ----
PZ4DLL_EXPORT int IsFileExist(const wchar_t* path);
PZ4DLL_EXPORT int IsFileReadOnly(const wchar_t* path);
// FILE_ATTRIBUTE_HIDDEN (2) when it exists and is hidden, else 0.
PZ4DLL_EXPORT int IsFileHidden(const wchar_t* path);
// flag 1 sets, 0 clears; other attributes stay. 1 on success.
PZ4DLL_EXPORT int ChangeReadOnly(const wchar_t* path, int flag);
PZ4DLL_EXPORT int ChangeHidden(const wchar_t* path, int flag);

// ---- Size, directory entry, times ----
// Low 32 bits of the size; the high 32 bits through `high` (may be null).
// 0 (and a high part of 0) for a missing file.
PZ4DLL_EXPORT uint32_t GetFileSize(const wchar_t* path, uint32_t* high);
PZ4DLL_EXPORT int GetFileFindData(const wchar_t* path, WIN32_FIND_DATAW& data);
// Local time; 0 and an all-zero time when the file is missing.
PZ4DLL_EXPORT int GetFileLastModifyTime(const wchar_t* path, SYSTEMTIME& time);
// The file's birth time where the file system keeps one, else its last-write time.
PZ4DLL_EXPORT int GetFileCreateTime(const wchar_t* path, SYSTEMTIME& time);

// ---- Trash ----
// Moves the file or folder to the user's trash; 1 when it is there.
PZ4DLL_EXPORT int OnFileDeleteToRecycle(const wchar_t* path, HWND owner);

// ---- Version text ----
// Our own binaries carry this build's version; other files have none (0,
// buffer untouched). When found, the buffer is cleared over `length` and the
// text copied, cut to length - 1; the result is the text's length.
PZ4DLL_EXPORT int GetFileVersion(const wchar_t* path, wchar_t* buffer, int length);

// ---- Unicode settings files ----
// Makes sure the file begins with the UTF-16LE byte-order mark so that the
// profile functions keep it in UTF-16: a missing file is created with the
// mark alone; an existing one without it is converted (its text read as
// UTF-8) and replaced atomically; nothing happens when it cannot be written.
PZ4DLL_EXPORT void InitUnicodePrivateProfile(const wchar_t* path);

}  // namespace filetool

// A new GUID, "%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X" (the third
// group in lower case, no braces); empty when none can be made.
PZ4DLL_EXPORT std::wstring NewGuid();
