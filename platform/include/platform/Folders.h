// Every folder the system names: known folders, the program and module
// folders, and the conversion of stored Windows-style paths.
//
// When ZENTRIX_ROOT is set, every known folder is a sub-folder of it, so a
// test (or a portable install) keeps all its files in one place.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zx {

enum class Folder {
  AppData,        // roaming application data
  LocalAppData,   // local application data
  CommonAppData,  // all users' application data (this user on this build)
  Documents,
  Pictures,
  Temp,       // private temporary folder (mode 0700), created on demand
  Registry,   // the registry store's hive files
  Runtime,    // named locks and message endpoints (mode 0700), created on demand
  Autostart,  // programs started at logon (.desktop files)
  Logs,       // the fixed log and switch files ("C:\..." on Windows)
  Desktop,    // the user's desktop folder
};

// The folder's path. Temp and Runtime are created (0700) when missing;
// the others are created by whoever writes into them.
//
// Temp and Runtime are private: a directory (not a link) that we own and
// nobody else may write into. When the usual one is not (another user made
// it first, or it is open to all), the process uses a fresh folder made
// beside it with mkdtemp instead, the same one from then on. Runtime is
// under XDG_RUNTIME_DIR only when that folder is ours with mode 0700, else
// inside the private Temp. When no private folder can be had, the path
// given is one where nothing can be created.
std::filesystem::path KnownFolder(Folder folder);

// Folder of the running executable.
std::filesystem::path ProgramFolder();
// Folder of the executable or shared object that contains `address`
// (pass the address of any function of that module).
std::filesystem::path ModuleFolder(const void* address);
// Full path of that module.
std::filesystem::path ModulePath(const void* address);

// ---- Path text ----
// A path read from a stored file or a server may use '\': make it ours.
std::wstring PathFromStored(std::wstring_view stored);
std::filesystem::path ToPath(std::wstring_view text);
std::wstring FromPath(const std::filesystem::path& path);

}  // namespace zx
