#include "helpers/HostProject.h"

#include "core/Pz4PrjLibImp.h"

namespace pz4prj {

// The framework's current project is named with the project object; until
// then there is none to read.
std::wstring HostProjectString(const wchar_t*) { return {}; }

}  // namespace pz4prj
