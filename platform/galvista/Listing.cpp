/*
 * Reads one folder at a time from disk and decides by name and file type what the tree may show.
 * ListFolder and HasSubFolders first check by text that the folder lies under the root, then pass
 * each name to Classify, so both follow the same rules. Nothing is cached: each call reads the
 * folder again, and errors shorten or empty the result instead of throwing.
 */
#include "Listing.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "Thumbnailer.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace galvista {

bool NameLess(const std::wstring& a, const std::wstring& b) {
  const int order = zx::CompareNoCase(a, b);
  // The exact comparison breaks ties, so "A.jpg" and "a.jpg" keep a fixed order from one listing
  // to the next.
  return order != 0 ? order < 0 : a < b;
}

std::wstring TrimSlash(std::wstring path) {
  while (path.size() > 1 && path.back() == L'/') path.pop_back();
  return path;
}

bool IsInTree(const std::wstring& root, const std::wstring& path) {
  if (root.empty()) return false;
  if (path == root) return true;
  // The slash makes whole parts match: "/a/b" holds "/a/b/c" but not "/a/bc". The root "/" already
  // ends in one.
  const std::wstring prefix = root == L"/" ? root : root + L'/';
  return path.compare(0, prefix.size(), prefix) == 0;
}

namespace {

enum class What { Skip, Folder, File };

// What one name of `folder` is, by the tree's rules.
What Classify(const std::wstring& root, const std::wstring& folder, const std::wstring& name, std::wstring* path) {
  if (!zx::IsPlainName(name)) return What::Skip;
  std::error_code ec;
  // The folder's path below the root: "/a" and "/a/b" give "b", "/" and "/b" give "b" too, and the
  // root itself gives an empty text. This needs a folder inside the tree, which both callers
  // check.
  const std::wstring relative = folder.size() > root.size() ? folder.substr(root == L"/" ? 1 : root.size() + 1) : L"";
  std::optional<std::wstring> below = zx::JoinBelow(root, relative.empty() ? name : relative + L'/' + name);
  *path = (folder == L"/" ? folder : folder + L'/') + name;
  const fs::path local = zx::ToPath(*path);
  // Looks at the entry itself, not at a link's target, so that links can be told apart.
  const fs::file_status own = fs::symlink_status(local, ec);
  if (ec) return What::Skip;
  if (fs::is_symlink(own)) {
    // Links are followed only to files: a linked folder could lead back up.
    const fs::file_status target = fs::status(local, ec);
    return !ec && fs::is_regular_file(target) ? What::File : What::Skip;
  }
  // Asked only after links are dealt with, because a linked picture may lie outside the tree.
  if (!below) return What::Skip;
  if (fs::is_directory(own)) return What::Folder;
  return fs::is_regular_file(own) ? What::File : What::Skip;
}

}  // namespace

FolderListing ListFolder(const std::wstring& root, const std::wstring& folder, bool withPictures) {
  FolderListing out;
  if (!IsInTree(root, folder)) return out;
  std::error_code ec;
  fs::directory_iterator it(zx::ToPath(folder), fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    // A failure midway ends the reading but keeps the entries found so far.
    if (ec) break;
    const std::wstring name = zx::FromPath(it->path().filename());
    std::wstring path;
    switch (Classify(root, folder, name, &path)) {
      // Hidden folders (settings, caches) stay out of the tree.
      case What::Folder:
        if (name[0] != L'.') out.folders.push_back({name, path});
        break;
      case What::File:
        // The flag is tested first, so a listing for the tree skips the picture check.
        if (withPictures && IsPicture(zx::ToPath(path))) out.pictures.push_back({name, path});
        break;
      case What::Skip: break;
    }
  }
  auto byName = [](const FolderEntry& a, const FolderEntry& b) { return NameLess(a.name, b.name); };
  std::sort(out.folders.begin(), out.folders.end(), byName);
  std::sort(out.pictures.begin(), out.pictures.end(), byName);
  return out;
}

bool HasSubFolders(const std::wstring& root, const std::wstring& folder) {
  if (!IsInTree(root, folder)) return false;
  std::error_code ec;
  fs::directory_iterator it(zx::ToPath(folder), fs::directory_options::skip_permission_denied, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::wstring path;
    const std::wstring name = zx::FromPath(it->path().filename());
    // Must agree with ListFolder on hidden names, or a folder would seem to have children that the
    // listing then leaves out. The first match ends the search.
    if (name[0] != L'.' && Classify(root, folder, name, &path) == What::Folder) return true;
  }
  return false;
}

}  // namespace galvista
