// The Windows file attributes that callers test and change, on this file
// system: "hidden" is a name that begins with '.' or is listed in the
// folder's ".hidden" file (what file managers honour); "read-only" is a
// file without any write permission. Internal to the library.
#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace pz4 {

// The hidden names of one folder, read once.
class HiddenNames {
 public:
  explicit HiddenNames(const std::filesystem::path& folder);
  bool IsHidden(const std::wstring& name) const;

 private:
  std::set<std::wstring> listed_;
};

bool IsHidden(const std::filesystem::path& path);
// Adds the name to, or removes it from, the folder's ".hidden" file. A name
// beginning with '.' cannot be shown without renaming it: clearing fails.
bool SetHidden(const std::filesystem::path& path, bool hidden);

bool IsReadOnly(const std::filesystem::path& path);
// Read-only clears every write permission; writable gives the owner write
// permission back. Other permissions stay.
bool SetReadOnly(const std::filesystem::path& path, bool readOnly);

// Reads the whole file. False (and `bytes` empty) when it cannot be opened
// or read, a folder included; errno tells why.
bool ReadFileContent(const std::filesystem::path& path, std::string& bytes);

// Replaces the file's content atomically (temporary file in the same folder,
// then rename); the file's permissions are kept when it existed.
bool ReplaceFileContent(const std::filesystem::path& path, const std::string& bytes);

}  // namespace pz4
