// Process-wide state of the utility library behind the start-up calls.
// Internal to the library.
#pragma once

#include <filesystem>
#include <string>

#include "util/Pz4Types.h"

namespace pz4 {

// The module given to Pz4DllInit, or null.
HINSTANCE InitModule();
// The root given to Pz4DllSetExeRootPath (empty when none).
std::wstring RootPath();
// Full path of the initialised module; of the process executable while none was given.
std::filesystem::path InitModulePath();
// Full path of the process executable.
std::filesystem::path ExecutablePath();
// Full path of this library's own file.
std::filesystem::path LibraryPath();

}  // namespace pz4
