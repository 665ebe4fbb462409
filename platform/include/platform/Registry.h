// The registry store: keys and typed values that programs and installers
// leave for each other, kept as one profile-style file per hive in the
// Registry folder (machine.ini, user.ini).
//
// Layout of a hive file (UTF-8):
//   [SOFTWARE\Zentrix\Vurarid Daemon]   one section per key path
//   AppPath=sz:"C:\Zentrix\ "           a string: everything between the
//                                       first and the last quote
//   Count=dword:123                     a 32-bit number, unsigned decimal
//   Note=szx:610a62                     a string holding CR, LF or NUL, as
//                                       hexadecimal UTF-8 bytes
// A value written by hand without one of these tags reads as a string.
// Key paths and value names ignore case. A key exists when it has a section
// or when one of its sub-keys has one. Characters that the file format
// cannot carry in a name ('%', ']', '=', line breaks, a leading '[' or ';',
// surrounding blanks) are written as %XX; the default value (empty name) is
// written as "@".
//
// Thread and process safety: every change is a read-modify-write of the hive
// file under an exclusive flock on "registry.lock" in the Registry folder
// (plus a process-wide mutex), and replaces the file atomically. Readers take
// no lock: they always see one complete version of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zx::registry {

enum class Hive { Machine, User };

enum class Result {
  Ok,
  NotFound,   // no such key or value
  WrongType,  // the value exists with another type
  Failed,     // the hive file could not be read or written
};

// The file that holds a hive.
std::filesystem::path HiveFile(Hive hive);

// ---- Values ----
// Key paths are written as the callers write them ("SOFTWARE\Zentrix\X\");
// leading, trailing and doubled backslashes do not matter.
Result ReadString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring& value);
Result ReadNumber(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t& value);
// Writing creates the key (and so its parents) when missing.
Result WriteString(Hive hive, std::wstring_view key, std::wstring_view name, std::wstring_view value);
Result WriteNumber(Hive hive, std::wstring_view key, std::wstring_view name, uint32_t value);
Result DeleteValue(Hive hive, std::wstring_view key, std::wstring_view name);

// ---- Keys ----
bool KeyExists(Hive hive, std::wstring_view key);
// Creates an empty key; Ok also when it exists already.
Result CreateKey(Hive hive, std::wstring_view key);
// Deletes the key with its values and all its sub-keys. The root (an empty
// path) cannot be deleted: Failed.
Result DeleteKey(Hive hive, std::wstring_view key);
// Names of the key's values in the order they were first written.
Result ValueNames(Hive hive, std::wstring_view key, std::vector<std::wstring>& names);
// Names of the key's direct sub-keys, sorted without regard to case (the
// order in which Windows enumerates them).
Result SubKeys(Hive hive, std::wstring_view key, std::vector<std::wstring>& names);

}  // namespace zx::registry
