// The host's current project as the helpers see it, and what the project's
// background positions do over a project's background lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IPz4Prj;

namespace pz4prj {

// The host's current project (framework position 4), borrowed; null without
// framework or project.
IPz4Prj* HostCurrentProject();
// The host's current project's property (at most 260 characters); empty
// without framework, project or value.
std::wstring HostProjectString(const wchar_t* key);

// A project's background lists: the background GUIDs ("usebkguid"), one
// background id per page, and the background count.
struct PrjBackgroundLists {
  std::vector<std::wstring>& bkGuids;
  std::vector<std::wstring>& pageBkIds;
  int32_t& bkCount;
};

// IPz4Prj position 56: fills the page background ids; 1 done, 0 not.
int32_t ComputePageBackgrounds(IPz4Prj* project, PrjBackgroundLists lists);
// IPz4Prj position 57: puts backgrounds on the pages from `first` on (or,
// with first -1, on the listed pages); 1 done, 0 not.
int32_t ApplyBackgrounds(IPz4Prj* project, PrjBackgroundLists lists, int32_t count, int32_t first,
                         const std::vector<int32_t>* pages);

}  // namespace pz4prj
