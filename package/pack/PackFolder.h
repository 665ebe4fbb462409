// What both packers share: the argument checks and the folder listing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bundlo {

struct PackSource {
  std::wstring path;      // full path
  std::wstring relative;  // below the packed folder, '/' between names
  uint64_t size = 0;
};

// True when `folder` names an existing folder.
bool IsFolderPath(const wchar_t* folder);
// True when the output file would lie in the folder or below it (compared
// without regard to case, at a folder boundary, links resolved).
bool IsInsideFolder(const std::wstring& folder, const std::wstring& outFile);
// Every regular file below the folder, in the order the listing gives them.
std::vector<PackSource> ListPackSources(const std::wstring& folder);
// The folder that holds the file.
std::wstring ParentFolder(const std::wstring& file);

}  // namespace bundlo
