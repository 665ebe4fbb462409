// Whole-file reads and atomic replacement, for every file the system must
// not lose or tear (settings, registry hives, lists, histories). Both go
// through the file seam (platform/FileSystem.h), where tests inject faults.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/UniqueFd.h"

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
// is left as it was, no temporary file remains, and errno holds the cause
// (ENOSPC for a full disk, EACCES or EROFS for a folder that takes no files).
// A failed flush of the folder after the rename is a failure too (the new
// content is then in place but not yet durable). Temporaries of the file
// that killed writers left behind are removed after a successful replace.
// With Flush::No the same replacement skips both flushes: a crash may then
// lose the new content (the old stays), never tear it; for records that are
// cheap to lose and rewritten often.
// With Access::Private the file is 0600 afterwards whatever mode it had: for
// files that hold credentials, which no other local user may read.
enum class Flush { Yes, No };
enum class Access { Keep, Private };
bool ReplaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, Flush flush = Flush::Yes,
                           Access access = Access::Keep);

// ---- Temporaries beside a file, for writers that replace it ----

// A new empty file beside `target` named "." + its name + "." + six random
// letters and digits, made exclusively with mode 0600 and locked (flock) for
// as long as `file` stays open (where the file system takes locks): the lock
// tells a live writer's temporary from one a killed writer left. Keep it
// open until the temporary is renamed or removed. 0 or an errno value.
int CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp, UniqueFd& file);
// The mode a replacement of `target` gets: the existing file's, else 0666
// less the process's umask.
mode_t ReplacementMode(const std::filesystem::path& target);
// Removes what killed writers left of `target`'s temporaries: only names of
// exactly that pattern, regular files of this user that no writer holds
// locked and that nothing wrote to for Period(60000). Returns how many.
int RemoveStaleTemporaries(const std::filesystem::path& target);

}  // namespace zx
