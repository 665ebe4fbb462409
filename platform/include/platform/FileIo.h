// Whole-file reads and atomic replacement, for every file the system must
// not lose or tear (settings, registry hives, lists, histories). Both go
// through the file seam (platform/FileSystem.h), where tests inject faults.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zx {

// The file's bytes; nullopt when it cannot be opened or read (a folder too).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);
// The same; `error` gets the errno value of a failure (ENOENT: no such file).
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path, int& error);

// Replaces the file's content so that a reader, or a crash at any moment,
// sees the old or the new content and never a torn one: a temporary file in
// the same folder, flushed to disk, renamed over the file, and the rename
// flushed too. An existing file keeps its permissions; a symbolic link keeps
// pointing where it did and its target is replaced. On failure the old file
// is left as it was and no temporary file remains.
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zx
