// Reading one folder of the browsed tree: its sub-folders and its pictures,
// each sorted by name without regard to letter case.
#pragma once

#include <string>
#include <vector>

namespace galvista {

struct FolderEntry {
  std::wstring name;
  std::wstring path;  // the folder's path + '/' + name
};

struct FolderListing {
  std::vector<FolderEntry> folders;
  std::vector<FolderEntry> pictures;
};

// Orders names without regard to letter case, then by the exact name.
bool NameLess(const std::wstring& a, const std::wstring& b);

// Reads `folder`, which lies in the tree under `root`. Names must be plain
// names; a sub-folder is listed only when it is a real folder (a link to a
// folder is never followed, so the tree has no loops); a file is listed when
// it is a picture by its content, also through a link that leaves the tree.
// Hidden folders (a name starting with '.') are left out. A missing or
// unreadable folder gives an empty listing. `withPictures`
// false skips the pictures (the tree needs only folders).
FolderListing ListFolder(const std::wstring& root, const std::wstring& folder, bool withPictures);

// Whether `folder` has at least one sub-folder that ListFolder would list.
bool HasSubFolders(const std::wstring& root, const std::wstring& folder);

// `path` equals `root` or lies below it, by text.
bool IsInTree(const std::wstring& root, const std::wstring& path);

// The path without a trailing '/' (except the root "/").
std::wstring TrimSlash(std::wstring path);

}  // namespace galvista
