// What the helpers read from the host's current project.
#pragma once

#include <string>

namespace pz4prj {

// The host's current project's property (at most 260 characters); empty
// without framework, project or value.
std::wstring HostProjectString(const wchar_t* key);

}  // namespace pz4prj
