#include "platform/Folders.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/DebugOutput.h"
#include "platform/Text.h"
#include "platform/UserFolders.h"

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

// Where nothing can be created (a folder under a device file): what a
// caller gets when no private folder can be had, so that it fails rather
// than writes where someone else could read or plant files.
constexpr char kUnusable[] = "/dev/null/zentrix-no-private-folder";

// Creates `path` (mode 0700) when missing and tells whether it may hold our
// private files: a real folder, not a link, owned by us, that nobody else
// can write into. One that only others may read is tightened to 0700; one
// that others could write into (0777, say) is refused, as they may have
// planted links or files in it already.
bool MakePrivate(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
  if (ok && (st.st_mode & 07777) != 0700) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// The folder to use instead of `wanted` when that one is not private: a
// fresh one beside it (mkdtemp), the same for the rest of the process while
// it stays private.
fs::path FreshFolderFor(const fs::path& wanted) {
  static std::mutex mutex;
  static std::map<fs::path, fs::path> fresh;
  std::lock_guard lock(mutex);
  auto it = fresh.find(wanted);
  if (it != fresh.end() && MakePrivate(it->second)) return it->second;
  std::string pattern = wanted.native() + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    DebugOutput("zentrix: " + wanted.native() + " is not private and no fresh folder can be made\n");
    return kUnusable;
  }
  DebugOutput("zentrix: " + wanted.native() + " is not private; using " + pattern + "\n");
  fresh[wanted] = pattern;
  return pattern;
}

// `path` when it is (or can be made) a private folder, else a fresh one.
fs::path PrivateFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  return MakePrivate(path) ? path : FreshFolderFor(path);
}

// A runtime folder of the session (XDG_RUNTIME_DIR) counts only when it is
// ours and nobody else may enter it; it is never changed.
bool IsOwnSessionFolder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 07777) == 0700;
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
    case Folder::Desktop: return root / "Desktop";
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
      // Lock files and sockets never go where another user could own them.
      std::string run = Env("XDG_RUNTIME_DIR");
      if (!run.empty() && run[0] == '/' && IsOwnSessionFolder(run)) return PrivateFolder(fs::path(run) / "zentrix");
      const fs::path temp = KnownFolder(Folder::Temp);
      return temp == kUnusable ? temp : PrivateFolder(temp / "runtime");
    }
    case Folder::Autostart: return XdgDir("XDG_CONFIG_HOME", ".config") / "autostart";
    case Folder::Logs: return XdgDir("XDG_STATE_HOME", ".local/state") / "Zentrix";
    case Folder::Desktop: return XdgUserDir("DESKTOP", "Desktop");
  }
  return Home();
}

fs::path HomeFolder() {
  if (std::string root = Env("ZENTRIX_ROOT"); !root.empty()) return root;
  return Home();
}

std::vector<fs::path> MountedDrives(const fs::path& table) {
  std::vector<fs::path> drives;
  std::ifstream in(table);
  std::string device, point, rest;
  while (in >> device >> point) {
    std::getline(in, rest);
    // The table writes a space, tab, newline and backslash as octal escapes.
    auto octal = [&](size_t at) { return at < point.size() && point[at] >= '0' && point[at] <= '7'; };
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
        decoded.push_back(static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8)));
        i += 3;
      } else {
        decoded.push_back(point[i]);
      }
    }
    for (const char* under : {"/media/", "/run/media/", "/mnt/"})
      if (decoded.rfind(under, 0) == 0 && decoded.size() > std::char_traits<char>::length(under)) {
        drives.emplace_back(decoded);
        break;
      }
  }
  return drives;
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
