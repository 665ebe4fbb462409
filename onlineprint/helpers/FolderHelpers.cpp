/*
 * Creates folders from stored paths, which PathFromStored maps first and which go to the system
 * calls as UTF-8. Tree is the shared core: it makes missing parents and returns 1 only if the
 * folder exists at the end. EnsureFolder makes a single level and reports nothing, while
 * CreateFolderChain leaves out the last part of the path.
 */
#include "onlineprint/FolderHelpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/Folders.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& path) {
  // stat follows links, so a link to a folder counts as a folder.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir; true when the folder exists afterwards.
bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 || IsFolder(path); }

std::string Native(const wchar_t* path) { return zx::WideToUtf8(zx::PathFromStored(path)); }

int Tree(const wchar_t* path) {
  if (!path || !*path) return 0;
  std::string p = Native(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (IsFolder(p)) return 1;
  // Parents first, outermost to innermost.
  std::vector<std::string> missing;
  // Climbs until an existing folder or the first path part. For /a/b/c with only /a present it
  // collects /a/b/c and /a/b, which the next loop creates in reverse.
  for (std::string cur = p; !cur.empty() && !IsFolder(cur);) {
    missing.push_back(cur);
    const size_t slash = cur.rfind('/');
    if (slash == std::string::npos || slash == 0) break;
    cur.resize(slash);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (!MakeFolder(*it)) return 0;
  return IsFolder(p) ? 1 : 0;
}

}  // namespace

int CreateFolderTree(const wchar_t* path) { return Tree(path); }

int CreateFolderTreeNoRoot(const wchar_t* path) { return Tree(path); }

int CreateParentFolder(const wchar_t* filePath) {
  if (!filePath) return 0;
  const std::wstring p = zx::PathFromStored(filePath);
  const size_t slash = p.rfind(L'/');
  if (slash == std::wstring::npos) return 0;
  if (slash == 0) return 1;  // the root
  return Tree(p.substr(0, slash).c_str());
}

void EnsureFolder(const wchar_t* path) {
  if (!path || !*path) return;
  const std::string p = Native(path);
  if (!IsFolder(p)) ::mkdir(p.c_str(), 0777);
}

int CreateFolderChain(const wchar_t* path) {
  if (!path) return 0;
  const std::wstring p = zx::PathFromStored(path);
  int result = 0;
  // Starting at 1 skips the leading slash, for which there is no folder name to make.
  for (size_t i = 1; i < p.size(); ++i) {
    if (p[i] != L'/') continue;
    const std::string folder = zx::WideToUtf8(p.substr(0, i));
    // Just the last mkdir counts, and an existing folder gives 0, so 1 means that the innermost
    // parent is new.
    result = ::mkdir(folder.c_str(), 0777) == 0 ? 1 : 0;
  }
  return result;
}
