/*
 * Keeps the hidden and read-only state of files and hands whole-file reading and writing to the
 * platform layer. Hidden names come from a leading dot or the folder's ".hidden" list, one UTF-8
 * name per line. SetHidden reads that list, changes the one name and writes it all back, with no
 * lock between the two steps.
 */
#include "files/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <fstream>
#include <iterator>

#include "platform/FileIo.h"
#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace pz4 {
namespace {

constexpr char kHiddenList[] = ".hidden";

std::set<std::wstring> ReadHiddenList(const fs::path& folder) {
  // The set drops duplicate lines and sorts the names, so a rewritten list comes out ordered. A
  // missing file simply yields no names.
  std::set<std::wstring> names;
  std::ifstream in(folder / kHiddenList, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.insert(zx::Utf8ToWide(line));
  }
  return names;
}

}  // namespace

HiddenNames::HiddenNames(const fs::path& folder) : listed_(ReadHiddenList(folder)) {}

bool HiddenNames::IsHidden(const std::wstring& name) const {
  return (!name.empty() && name[0] == L'.') || listed_.count(name) > 0;
}

bool IsHidden(const fs::path& path) {
  const fs::path name = path.filename();
  // Each call reads the folder's list again; to test many names of one folder, build a single
  // HiddenNames.
  return HiddenNames(path.parent_path()).IsHidden(zx::FromPath(name));
}

bool SetHidden(const fs::path& path, bool hidden) {
  const std::wstring name = zx::FromPath(path.filename());
  if (name.empty()) return false;
  if (name[0] == L'.') return hidden;
  const fs::path folder = path.parent_path();
  std::set<std::wstring> names = ReadHiddenList(folder);
  const bool listed = names.count(name) > 0;
  if (listed == hidden) return true;
  if (hidden) {
    names.insert(name);
  } else {
    names.erase(name);
  }
  std::string text;
  for (const auto& n : names) text += zx::WideToUtf8(n) + "\n";
  if (text.empty()) {
    std::error_code ec;
    fs::remove(folder / kHiddenList, ec);
    return !ec;
  }
  return ReplaceFileContent(folder / kHiddenList, text);
}

bool IsReadOnly(const fs::path& path) {
  struct stat st {};
  // One write bit for anyone makes the file writable here, and a file that cannot be examined is
  // reported as not read-only.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool SetReadOnly(const fs::path& path, bool readOnly) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  mode = readOnly ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  return ::chmod(path.c_str(), mode) == 0;
}

bool ReadFileContent(const fs::path& path, std::string& bytes) {
  auto content = zx::ReadWholeFile(path);
  // Moving the string out leaves the optional engaged, so has_value() below still tells success
  // from failure.
  bytes = content ? std::move(*content) : std::string();
  return content.has_value();
}

bool ReplaceFileContent(const fs::path& path, const std::string& bytes) {
  return zx::ReplaceFileAtomically(path, bytes);
}

}  // namespace pz4
