// Path text helpers of the utility library: lexical joining, relative paths
// and the shell's wildcard matching. Pure text, no file-system access.
// Internal to the library.
#pragma once

#include <string>
#include <string_view>

namespace pz4 {

// ---- Joining ----
// Collapses doubled '/', drops "." and resolves ".." (never above the root of
// an absolute path); a trailing '/' is kept.
std::wstring Canonicalize(std::wstring_view path);
// The name appended to the folder as the shell's path-append does: leading
// '/' of the name are dropped, then the result is canonicalised. An empty
// name gives the folder unchanged.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

// ---- Parts ----
// Position of the file name (after the last '/').
size_t FileNamePos(std::wstring_view path);
// Position of the extension's '.' in the file name, or path.size() when none.
size_t ExtensionPos(std::wstring_view path);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);
// Whether `prefix` names `path` or one of its parent folders, compared by
// components without regard to case.
bool IsPathPrefixNoCase(std::wstring_view prefix, std::wstring_view path);

// ---- Relative paths ----
// The path of `to` relative to `from`: "." or "./x" inside, "../x" beside;
// empty when the two share no root. A side that is not a folder counts from
// its parent folder. Components compare exactly unless `ignoreCase`.
std::wstring RelativePath(std::wstring_view from, bool fromIsFolder, std::wstring_view to, bool toIsFolder,
                          bool ignoreCase);

// ---- Wildcards ----
// The shell's match of a bare name against patterns separated by ';' ("*"
// and "?", without regard to case; "*.*" alone matches every name).
bool MatchesPattern(std::wstring_view name, std::wstring_view patterns);

}  // namespace pz4
