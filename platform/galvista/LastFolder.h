// The folder shown last, kept in the host's per-user data folder so that the
// next start opens where the user left off.
#pragma once

#include <string>

namespace galvista {

// `folder` as an absolute path, when the file names a folder that still
// exists; empty for a missing, unreadable or foreign file or folder.
std::wstring ReadLastFolder(const std::wstring& file);

// Replaces the file (atomically) with one naming `folder`; false when it
// could not be written.
bool SaveLastFolder(const std::wstring& file, const std::wstring& folder);

}  // namespace galvista
