/*
 * Checks the packers' folder arguments and lists the files to pack. Paths are handled as wide
 * strings and converted for each file system call, and the checks use error codes, so a path that
 * cannot be examined gives an answer instead of an exception.
 */
#include "pack/PackFolder.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/Folders.h"
#include "platform/Text.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;

namespace bundlo {
namespace {

// Sockets, pipes and devices have no bytes to pack (and a pipe would block
// the reader): only regular files, links followed, are listed.
int RegularFilesOnly(const std::wstring& path) {
  struct stat st {};
  // stat follows links, so a dangling link fails here and is left out.
  if (::stat(zx::ToPath(path).c_str(), &st) != 0) return 0;
  return S_ISREG(st.st_mode) ? 1 : 0;
}

// Stops at one character so that "/" stays the root.
std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

}  // namespace

bool IsFolderPath(const wchar_t* folder) {
  if (!folder || !*folder) return false;
  std::error_code ec;
  return fs::is_directory(zx::ToPath(folder), ec);
}

bool IsInsideFolder(const std::wstring& folder, const std::wstring& outFile) {
  std::error_code ec;
  // weakly_canonical resolves the part of a path that exists, so an output file not yet made can
  // be compared too. On an error the path is used as given.
  fs::path f = fs::weakly_canonical(zx::ToPath(folder), ec);
  if (ec) f = zx::ToPath(folder);
  fs::path o = fs::weakly_canonical(zx::ToPath(outFile), ec);
  if (ec) o = zx::ToPath(outFile);
  const std::wstring base = WithoutTrailingSlash(zx::FromPath(f));
  const std::wstring parent = WithoutTrailingSlash(zx::FromPath(o.parent_path()));
  // The boundary test below would miss the root: in "/home" the character after "/" is 'h'.
  if (base == L"/") return true;
  if (parent.size() < base.size()) return false;
  if (!zx::EqualsNoCase(std::wstring_view(parent).substr(0, base.size()), base)) return false;
  // With base "/a/book", the parent "/a/book/out" has '/' at index 7 and is inside, while
  // "/a/books" has 's' there and is not.
  return parent.size() == base.size() || parent[base.size()] == L'/';
}

std::vector<PackSource> ListPackSources(const std::wstring& folder) {
  CPzVecFindFiles list;
  CPzPath::FindFiles(folder, list, L"*.*", &RegularFilesOnly, 1, nullptr, nullptr, 1);
  // Ends in exactly one added or existing slash, so that cutting it from "/a/book/img/1.png"
  // leaves "img/1.png". This relies on the listing giving paths that begin with the folder as
  // passed in.
  const std::wstring prefix = folder.empty() || folder.back() == L'/' ? folder : folder + L'/';
  std::vector<PackSource> sources;
  sources.reserve(list.size());
  for (const std::wstring& path : static_cast<const std::vector<std::wstring>&>(list)) {
    struct stat st {};
    if (::stat(zx::ToPath(path).c_str(), &st) != 0) continue;  // gone since the listing
    sources.push_back({path, path.substr(prefix.size()), static_cast<uint64_t>(st.st_size)});
  }
  return sources;
}

std::wstring ParentFolder(const std::wstring& file) { return zx::FromPath(zx::ToPath(file).parent_path()); }

}  // namespace bundlo
