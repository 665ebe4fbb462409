#include "platform/Folders.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/Text.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : "";
}

fs::path Home() {
  std::string home = Env("HOME");
  return home.empty() ? fs::path("/") : fs::path(home);
}

fs::path XdgDir(const char* var, const char* fallback) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;
  return Home() / fallback;
}

// Reads XDG_<NAME>_DIR from user-dirs.dirs ("$HOME/Documents" style values).
fs::path XdgUserDir(const char* name, const char* fallback) {
  std::ifstream in(XdgDir("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
  const std::string key = std::string("XDG_") + name + "_DIR=";
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) return Home() / value.substr(value.size() > 5 ? 6 : 5);
    if (!value.empty() && value[0] == '/') return value;
  }
  return Home() / fallback;
}

// Creates a private folder, or checks that an existing one is ours and private.
fs::path PrivateFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())
    ::chmod(path.c_str(), 0700);
  return path;
}

fs::path UnderRoot(const fs::path& root, Folder folder) {
  switch (folder) {
    case Folder::AppData: return root / "AppData";
    case Folder::LocalAppData: return root / "LocalAppData";
    case Folder::CommonAppData: return root / "AllUsers";
    case Folder::Documents: return root / "Documents";
    case Folder::Pictures: return root / "Pictures";
    case Folder::Temp: return PrivateFolder(root / "Temp");
    case Folder::Registry: return root / "Registry";
    case Folder::Runtime: return PrivateFolder(root / "Runtime");
    case Folder::Autostart: return root / "Autostart";
    case Folder::Logs: return root / "LocalAppData" / "Zentrix";
  }
  return root;
}

}  // namespace

fs::path KnownFolder(Folder folder) {
  if (std::string root = Env("ZENTRIX_ROOT"); !root.empty()) return UnderRoot(root, folder);
  const std::string uid = std::to_string(::getuid());
  switch (folder) {
    case Folder::AppData: return XdgDir("XDG_DATA_HOME", ".local/share");
    case Folder::LocalAppData: return XdgDir("XDG_STATE_HOME", ".local/state");
    case Folder::CommonAppData: return XdgDir("XDG_DATA_HOME", ".local/share") / "AllUsers";
    case Folder::Documents: return XdgUserDir("DOCUMENTS", "Documents");
    case Folder::Pictures: return XdgUserDir("PICTURES", "Pictures");
    case Folder::Temp: {
      std::string tmp = Env("TMPDIR");
      return PrivateFolder(fs::path(tmp.empty() ? "/tmp" : tmp) / ("zentrix-" + uid));
    }
    case Folder::Registry: return XdgDir("XDG_CONFIG_HOME", ".config") / "Zentrix" / "Registry";
    case Folder::Runtime: {
      std::string run = Env("XDG_RUNTIME_DIR");
      if (!run.empty()) return PrivateFolder(fs::path(run) / "zentrix");
      return PrivateFolder(KnownFolder(Folder::Temp) / "runtime");
    }
    case Folder::Autostart: return XdgDir("XDG_CONFIG_HOME", ".config") / "autostart";
    case Folder::Logs: return XdgDir("XDG_STATE_HOME", ".local/state") / "Zentrix";
  }
  return Home();
}

fs::path ProgramFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

fs::path ModulePath(const void* address) {
  Dl_info info{};
  if (address && ::dladdr(address, &info) && info.dli_fname && *info.dli_fname) {
    std::error_code ec;
    fs::path p = fs::canonical(info.dli_fname, ec);
    if (!ec) return p;
  }
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

fs::path ModuleFolder(const void* address) { return ModulePath(address).parent_path(); }

std::wstring PathFromStored(std::wstring_view stored) {
  std::wstring out(stored);
  for (auto& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

fs::path ToPath(std::wstring_view text) { return fs::path(WideToUtf8(text)); }

std::wstring FromPath(const fs::path& path) { return Utf8ToWide(path.native()); }

}  // namespace zx
