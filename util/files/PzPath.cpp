/*
 * Locates the application, per-user and content folders and does the disk work around them:
 * listing, temporary names, folder trees and folder dialogs. Many getters start from AppPath,
 * ModuleFolder or UserDataFolder and append a name with pz4::JoinPath. UserDataFolder also creates
 * its folder and tightens the permissions, so merely asking for a per-user path can write to the
 * disk. FindFiles packs its arguments into a FindState, which ListFolder hands down its recursion.
 */
#include "util/PzPath.h"

#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "files/FileAttributes.h"
#include "core/LibState.h"
#include "files/PathText.h"

namespace fs = std::filesystem;
using zx::FromPath;
using zx::ToPath;

namespace {

// Length of the callers' fixed buffers in wide characters, terminating zero included, so the
// longest text that fits is 259.
constexpr size_t kMaxPath = 260;

// ---- Fixed names ----
constexpr wchar_t kHostProgram[] = L"Craftory";
constexpr wchar_t kHostProgramWindows[] = L"Craftory.exe";
constexpr char kHostControlLibrary[] = "libTovoV2Ax.so";
constexpr wchar_t kHostSettingsFile[] = L"Craftory.ini";
constexpr wchar_t kUserDataFolder[] = L"Zentrix/CraftoryTMT";
constexpr wchar_t kUserSettingsFile[] = L"user.ini";
constexpr wchar_t kSavedProjects[] = L"Craftory";
constexpr wchar_t kV3SavedProjects[] = L"My Craftory";
constexpr wchar_t kDemoPicture[] = L"Contents/demo.jpg";
constexpr wchar_t kDemoPictureName[] = L"Demo.jpg";

// stat follows links, so a link whose target is gone counts as absent.
bool Exists(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(ToPath(path).c_str(), &st) == 0;
}

bool IsFolder(const std::wstring& path) {
  struct stat st {};
  return !path.empty() && ::stat(ToPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Earlier releases made the folder 0755 and its settings 0644: what the
// program finds looser it tightens, once per folder and process. Links are
// not followed, and only what this user owns is changed.
void TightenUserDataFolder(const fs::path& folder) {
  static std::mutex guard;
  static std::set<std::string> done;
  {
    // The folder is marked before the work starts, so a failed attempt is not repeated in this
    // process. The lock covers the set alone and is released before the system calls.
    std::lock_guard hold(guard);
    if (!done.insert(folder.string()).second) return;
  }
  // Owner and mode are read from the open descriptor and changed through it, so a rename in
  // between cannot redirect the change to another folder.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  struct stat st {};
  // 077 covers the group and other bits: 0755 leaves 055, so the folder becomes 0700, while a
  // folder already at 0700 is not touched.
  if (::fstat(dir, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077)) ::fchmod(dir, 0700);
  // The settings file holds the user's logins as well.
  const int file = ::openat(dir, zx::WideToUtf8(kUserSettingsFile).c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (file >= 0) {
    // O_NONBLOCK keeps the open from waiting should the name be a FIFO, and the regular-file test
    // then leaves it alone. The mask keeps the owner's own bits, so 0644 becomes 0600.
    if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077))
      ::fchmod(file, st.st_mode & 0700);
    ::close(file);
  }
  ::close(dir);
}

// Errors are dropped here, so the path is returned even if the folder could not be made. Missing
// parents get the default mode; the last folder is made 0700.
std::wstring UserDataFolder() {
  const fs::path folder = zx::KnownFolder(zx::Folder::AppData) / ToPath(kUserDataFolder);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    // It keeps the user's settings and logins: made for its owner only.
    fs::create_directories(folder.parent_path(), ec);
    ::mkdir(folder.c_str(), 0700);
  }
  TightenUserDataFolder(folder);
  return FromPath(folder);
}

std::wstring AppPath() {
  std::wstring out;
  CPzPath::GetAppPath(out);
  return out;
}

std::wstring ModuleFolder() { return FromPath(pz4::InitModulePath().parent_path()); }

// The content folder itself is not created, though a non-zero `perUser` creates the user data
// folder above it.
std::wstring ContentFolder(const wchar_t* name, int perUser) {
  return pz4::JoinPath(perUser ? UserDataFolder() : AppPath(), name);
}

// Folder of a library loaded in this process, found by its file name as the
// loader mapped it; empty when none is loaded.
std::wstring LoadedLibraryFolder(const char* name) {
  // A captureless callback is needed for the C interface, so the name and the result travel
  // through its void pointer.
  struct Search {
    const char* name;
    std::string folder;
  } search{name, {}};
  ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        // The main program is usually reported with an empty name and cannot match.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const fs::path path(info->dlpi_name);
        if (path.filename() != s->name) return 0;
        s->folder = path.parent_path().string();
        // A non-zero result ends the walk, so the first match counts.
        return 1;
      },
      &search);
  return zx::Utf8ToWide(search.folder);
}

// Moves a path between the application-side and the per-user copy of a
// content folder. Matching is without regard to case, as the stored paths
// may differ in case from the folders; the case of the result is kept,
// since names on this file system are case-sensitive.
int PathChange(const wchar_t* name, std::wstring& inout) {
  if (inout.empty()) return 0;
  // The caller's text is rewritten at once, so it may have changed even when the result is 0.
  inout = zx::PathFromStored(inout);
  const std::wstring user = pz4::Canonicalize(ContentFolder(name, 1));
  const std::wstring app = pz4::Canonicalize(ContentFolder(name, 0));
  // A path missing from the disk counts as a file, so RelativePath leaves its last name out of the
  // folder comparison.
  const bool isFolder = IsFolder(inout);
  // The application side is tested first. "/u/Themes/a.thm" does not start with "/app/Themes", so
  // it is taken relative to "/u/Themes" as "./a.thm", and JoinPath makes that "/app/Themes/a.thm".
  if (!pz4::StartsWithNoCase(inout, app)) {
    const std::wstring rel = pz4::RelativePath(user, true, inout, isFolder, true);
    if (!rel.empty()) {
      inout = pz4::JoinPath(app, rel);
      return 1;
    }
  }
  // A path starting with the application copy goes to the user's copy here. A relative text also
  // arrives here, but it shares no root with an absolute folder, so `rel` is empty and 0 is
  // returned.
  const std::wstring rel = pz4::RelativePath(app, true, inout, isFolder, true);
  if (rel.empty()) return 0;
  inout = pz4::JoinPath(user, rel);
  return 1;
}

// The time is shifted to local while still a single count and split into calendar fields last.
SYSTEMTIME LocalWriteTime(const struct stat& st) {
  return zx::FileTimeToSystemTime(zx::FileTimeToLocal(zx::UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)));
}

// The reference members bind to the arguments of FindFiles, so a state must not outlive that call.
// `sizes` and `times` may be null; when given, they gain one entry for each path pushed to `list`.
struct FindState {
  const std::wstring& pattern;
  PzFindFilter filter;
  bool recursive;
  std::vector<uint32_t>* sizes;
  std::vector<SYSTEMTIME>* times;
  bool hidden;
  CPzVecFindFiles& list;
  std::set<std::pair<dev_t, ino_t>> visited;  // folders entered, against link cycles
};

// False means that `folder` is not a folder or cannot be read. An error during the walk ends it
// and keeps what was found so far.
bool ListFolder(const std::wstring& folder, FindState& state) {
  struct stat self {};
  if (::stat(ToPath(folder).c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  std::error_code ec;
  fs::directory_iterator it(ToPath(folder), ec);
  if (ec) return false;
  // Device and inode identify a folder whatever path led to it, so a link back to a parent is
  // recognised. The set lasts for the whole search, so a subfolder reachable by two routes is
  // entered once.
  state.visited.insert({self.st_dev, self.st_ino});
  const std::wstring prefix = folder.empty() || folder.back() == L'/' ? folder : folder + L'/';
  const pz4::HiddenNames hiddenNames(ToPath(folder));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::wstring name = FromPath(it->path().filename());
    if (!state.hidden && hiddenNames.IsHidden(name)) continue;
    const std::wstring full = prefix + name;
    struct stat st {};
    // stat gives the size and kind of a link's target; lstat steps in for a broken link, which can
    // thus still be listed. An entry that has vanished meanwhile fails both and is skipped.
    if (::stat(ToPath(full).c_str(), &st) != 0 && ::lstat(ToPath(full).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (state.recursive) {
        // A recursive search enters folders without listing them or asking the filter about them.
        // An unreadable subfolder does not stop the search, as the result is ignored.
        if (!state.visited.count({st.st_dev, st.st_ino})) ListFolder(full, state);
        continue;
      }
      // Without recursion a folder can be listed too, and the pattern does not apply to it: with
      // "*.jpg" and no filter, subfolders still appear. For files a given filter replaces the
      // pattern.
      if (state.filter && !state.filter(full)) continue;
    } else if (state.filter ? !state.filter(full) : !pz4::MatchesPattern(name, state.pattern)) {
      continue;
    }
    state.list.push_back(full);
    if (state.sizes) state.sizes->push_back(S_ISDIR(st.st_mode) ? 0u : static_cast<uint32_t>(st.st_size));
    if (state.times) state.times->push_back(LocalWriteTime(st));
  }
  return true;
}

int CopyToBuffer(wchar_t* buffer, std::wstring_view text) {
  // At 260 characters the terminator no longer fits; the buffer is then left untouched and 0 is
  // returned.
  if (text.size() >= kMaxPath) return 0;
  wmemcpy(buffer, text.data(), text.size());
  buffer[text.size()] = 0;
  return 1;
}

}  // namespace

// ---- CPzVecFindFiles ----

CPzVecFindFiles::CPzVecFindFiles() : m_pVec(new std::vector<std::wstring>) {}
CPzVecFindFiles::~CPzVecFindFiles() { delete m_pVec; }
// The index is not checked and must be below size().
const std::wstring& CPzVecFindFiles::operator[](unsigned index) const { return (*m_pVec)[index]; }
CPzVecFindFiles::operator const std::vector<std::wstring>&() const { return *m_pVec; }
void CPzVecFindFiles::push_back(const std::wstring& path) { m_pVec->push_back(path); }
unsigned CPzVecFindFiles::size() const { return static_cast<unsigned>(m_pVec->size()); }
bool CPzVecFindFiles::empty() const { return m_pVec->empty(); }
// The elements lie in one block, so plain pointers serve as iterators. push_back may move that
// block, which leaves earlier pointers stale.
std::wstring* CPzVecFindFiles::begin() { return m_pVec->data(); }
const std::wstring* CPzVecFindFiles::begin() const { return m_pVec->data(); }
std::wstring* CPzVecFindFiles::end() { return m_pVec->data() + m_pVec->size(); }
const std::wstring* CPzVecFindFiles::end() const { return m_pVec->data() + m_pVec->size(); }
void CPzVecFindFiles::clear() { m_pVec->clear(); }

// ---- The application folder ----

const wchar_t* CPzPath::GetAppPath(std::wstring& out) {
  // The running program's name decides. Under the host's name, with or without ".exe", the root
  // path counts, or the module's folder if the root is empty; other programs get the folder of
  // pz4::LibraryPath().
  const std::wstring exe = FromPath(pz4::ExecutablePath().filename());
  if (zx::EqualsNoCase(exe, kHostProgram) || zx::EqualsNoCase(exe, kHostProgramWindows)) {
    std::wstring root = pz4::RootPath();
    out = root.empty() ? ModuleFolder() : root;
  } else {
    out = FromPath(pz4::LibraryPath().parent_path());
  }
  // The pointer refers to the text in `out` and goes stale when that changes.
  return out.c_str();
}

const wchar_t* CPzPath::BuildExePath(std::wstring& inout) {
  inout = pz4::JoinPath(AppPath(), inout);
  return inout.c_str();
}

const wchar_t* CPzPath::BuildAppDataPath(std::wstring& inout) {
  inout = pz4::JoinPath(UserDataFolder(), inout);
  return inout.c_str();
}

const wchar_t* CPzPath::GetExeFileName(std::wstring& out) {
  out = FromPath(pz4::InitModulePath());
  return out.c_str();
}

std::wstring CPzPath::GetDemoPicFile() { return pz4::JoinPath(AppPath(), kDemoPicture); }
std::wstring CPzPath::GetPlugInPath() { return pz4::JoinPath(AppPath(), L"PlugIn"); }
std::wstring CPzPath::GetCoopBookTemplatePrj() {
  return pz4::JoinPath(AppPath(), L"PETemplate/CoopBookTemplate.cftz");
}
std::wstring CPzPath::GetCoopBookTemplatePrjIcon() { return pz4::JoinPath(AppPath(), L"PETemplate/co-worker.png"); }
// Relative to the application folder, whereas GetDemoPicFile returns the joined path.
std::wstring CPzPath::GetAppDemoPic() { return kDemoPicture; }

int CPzPath::IsUserImgDemo(const wchar_t* path) {
  if (!path) return 0;
  const std::wstring text = zx::PathFromStored(path);
  if (!zx::EqualsNoCase(std::wstring_view(text).substr(pz4::FileNamePos(text)), kDemoPictureName)) return 0;
  // The folders are compared by components, so "/app2/Demo.jpg" is not taken to lie in "/app".
  if (pz4::IsPathPrefixNoCase(AppPath(), text) || pz4::IsPathPrefixNoCase(UserDataFolder(), text)) return 1;
  // A relative path has to be the text GetAppDemoPic returns, apart from case.
  if (!text.empty() && text[0] != L'/') return zx::EqualsNoCase(text, kDemoPicture) ? 1 : 0;
  return 0;
}

// ---- Beside the initialised module ----

std::wstring CPzPath::GetUIPath() { return pz4::JoinPath(ModuleFolder(), L"UI"); }
std::wstring CPzPath::GetUIStylePath() { return pz4::JoinPath(ModuleFolder(), L"UI/Style"); }
// The closing '/' survives the join, as Canonicalize keeps a trailing one.
std::wstring CPzPath::GetResPath() { return pz4::JoinPath(GetUIPath(), L"StringResource/"); }

// ---- Per-user data and settings ----

std::wstring CPzPath::GetPz4AppDataFolder() { return UserDataFolder(); }
std::wstring CPzPath::GetAppDataFile() { return pz4::JoinPath(UserDataFolder(), kUserSettingsFile); }

// Tries an .ini named after the initialised module and beside it, then the folder of the loaded
// control library, then the program's folder. The last two are not checked for the file, so the
// returned path may not exist.
std::wstring CPzPath::GetUserSetFile() {
  if (pz4::InitModule()) {
    fs::path own = pz4::InitModulePath();
    own.replace_extension(".ini");
    std::error_code ec;
    if (fs::exists(own, ec)) return FromPath(own);
  }
  std::wstring folder = LoadedLibraryFolder(kHostControlLibrary);
  if (folder.empty()) folder = FromPath(pz4::ExecutablePath().parent_path());
  return pz4::JoinPath(folder, kHostSettingsFile);
}

std::wstring CPzPath::GetExeSetFile() {
  // Worked out on the first call and kept; the language makes initialising a local static
  // thread-safe.
  static const std::wstring setFile = [] {
    fs::path exe = pz4::ExecutablePath();
    exe.replace_extension(".set");
    return FromPath(exe);
  }();
  return setFile;
}

std::wstring CPzPath::GetMyPicPath() {
  const fs::path folder = zx::KnownFolder(zx::Folder::Pictures);
  std::error_code ec;
  fs::create_directories(folder, ec);
  return FromPath(folder);
}

// Creates the documents folder but not the project folder inside it; GetV3SavedPrjPath creates
// neither.
std::wstring CPzPath::GetSavedPrjPath() {
  const fs::path documents = zx::KnownFolder(zx::Folder::Documents);
  std::error_code ec;
  fs::create_directories(documents, ec);
  return FromPath(documents / ToPath(kSavedProjects));
}

std::wstring CPzPath::GetV3SavedPrjPath() {
  return FromPath(zx::KnownFolder(zx::Folder::Documents) / ToPath(kV3SavedProjects));
}

// ---- Content folders ----

std::wstring CPzPath::GetContentPath(int perUser) { return ContentFolder(L"Contents", perUser); }
std::wstring CPzPath::GetSamplePrjPath(int perUser) { return ContentFolder(L"Contents", perUser); }
std::wstring CPzPath::GetToolBoxPath(int perUser) { return ContentFolder(L"ToolBox", perUser); }
std::wstring CPzPath::GetThemePath(int perUser) { return ContentFolder(L"Themes", perUser); }
std::wstring CPzPath::GetTagPath(int perUser) { return ContentFolder(L"Tags", perUser); }
std::wstring CPzPath::GetImagesPath(int perUser) { return ContentFolder(L"Images", perUser); }
std::wstring CPzPath::GetShareImagesPath(int perUser) { return ContentFolder(L"ShareRes", perUser); }

int CPzPath::ThemePathChange(std::wstring& inout) { return PathChange(L"Themes", inout); }
int CPzPath::ToolboxPathChange(std::wstring& inout) { return PathChange(L"ToolBox", inout); }
int CPzPath::ContentPathChange(std::wstring& inout) { return PathChange(L"Contents", inout); }

// ---- Listing ----

unsigned CPzPath::FindFiles(const std::wstring& folder, CPzVecFindFiles& list, const std::wstring& pattern,
                            PzFindFilter filter, int recursive, std::vector<uint32_t>* sizes,
                            std::vector<SYSTEMTIME>* times, int hidden) {
  FindState state{pattern, filter, recursive != 0, sizes, times, hidden != 0, list, {}};
  if (!ListFolder(folder, state)) return 0;
  // `list` is not cleared beforehand, so entries the caller left in it are counted. A 0 can mean
  // an unreadable folder as well as an empty result.
  return list.size();
}

// ---- Temporary folders and files ----

int CPzPath::CreateMyTmpDir(std::wstring& out, const wchar_t* base) {
  std::wstring folder = base ? std::wstring(base) : FromPath(zx::KnownFolder(zx::Folder::Temp));
  if (folder.empty()) return 0;
  if (!Exists(folder) && !CreateDirTree(folder.c_str())) return 0;
  if (folder.back() != L'/') folder += L'/';
  // The tick count just varies the starting point: 123456 ticks make "pz23457" the first name
  // tried. Uniqueness comes from mkdir, which fails with EEXIST on a taken name.
  int counter = static_cast<int>(zx::TickCount() % 100000);
  for (int attempt = 0; attempt < 1000000; ++attempt) {
    ++counter;
    const std::wstring candidate = folder + L"pz" + std::to_wstring(counter);
    if (Exists(candidate)) continue;
    if (::mkdir(ToPath(candidate).c_str(), 0777) == 0) {
      out = candidate;
      return 1;
    }
    if (errno != EEXIST) return 0;  // lost a race: try the next number
  }
  return 0;
}

// Creates "p^z<hex>.tmp" exclusively, then, with an extension, renames it to
// "p^z<hex><extension>" without replacing anything. A name taken under the
// extension moves on to the next number; any other failure removes the
// temporary file and reports 0.
int CPzPath::CreateMyTmpFile(std::wstring& out, const wchar_t* extension, const wchar_t* folder) {
  std::wstring dir = folder ? std::wstring(folder) : FromPath(zx::KnownFolder(zx::Folder::Temp));
  if (dir.empty() || !IsFolder(dir)) return 0;
  if (dir.back() != L'/') dir += L'/';
  // Sixteen bits print as at most four hex digits, so `hex` has room. The loop visits each value
  // once, wrapping from FFFF to 0, which is skipped.
  unsigned number = zx::TickCount() & 0xFFFF;
  for (int attempt = 0; attempt < 0x10000; ++attempt, number = (number + 1) & 0xFFFF) {
    if (number == 0) continue;
    wchar_t hex[8];
    std::swprintf(hex, 8, L"%X", number);
    const std::wstring stem = dir + L"p^z" + hex;
    const std::wstring tmp = stem + L".tmp";
    // O_EXCL joins the check for a taken name and the creation in one step, so two processes
    // cannot get the same file.
    const int fd = ::open(ToPath(tmp).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return 0;
    }
    ::close(fd);
    if (!extension) {
      out = tmp;
      return 1;
    }
    // The extension must bring its own dot: number 0x1A2B with ".png" gives "p^z1A2B.png".
    const std::wstring final = stem + extension;
    if (::renameat2(AT_FDCWD, ToPath(tmp).c_str(), AT_FDCWD, ToPath(final).c_str(), RENAME_NOREPLACE) == 0) {
      out = final;
      return 1;
    }
    // Saved first, as unlink may overwrite errno.
    const int error = errno;
    ::unlink(ToPath(tmp).c_str());
    if (error != EEXIST) return 0;
  }
  return 0;
}

// ---- Folder trees ----

int CPzPath::CreateDirTree(const wchar_t* path) {
  if (!path || !*path) return 0;
  // The missing folders from the deepest up, then created top-down.
  std::vector<std::wstring> missing;
  std::wstring current = path;
  // Climbs until something exists. For "a/b/c" with nothing there, `missing` holds "a/b/c", "a/b"
  // and "a", and the reverse loop makes "a" first.
  while (!Exists(current)) {
    missing.push_back(current);
    std::wstring parent = current;
    while (parent.size() > 1 && parent.back() == L'/') parent.pop_back();
    const size_t slash = parent.rfind(L'/');
    // A relative name's first folder lies in the working folder.
    if (slash == std::wstring::npos) break;
    parent = slash == 0 ? L"/" : parent.substr(0, slash);
    // The root is its own parent, so the climb has to end here.
    if (parent == current) return 0;
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another process may make the folder after the check above, so EEXIST is accepted when a
    // folder is there.
    if (::mkdir(ToPath(*it).c_str(), 0777) != 0 && !(errno == EEXIST && IsFolder(*it))) return 0;
  }
  return 1;
}

int CPzPath::CreateDirTreeForFile(const wchar_t* file) {
  if (!file) return 0;
  std::wstring folder = file;
  // A bare file name leaves an empty text, for which CreateDirTree returns 0.
  RemoveFileSpec(folder);
  return CreateDirTree(folder.c_str());
}

void CPzPath::DelDirTree(const wchar_t* path) {
  if (!path || !*path) return;
  std::error_code ec;
  // Links in the tree are removed, not followed. Errors are dropped, so something may remain.
  fs::remove_all(ToPath(path), ec);
}

int CPzPath::IsPathWritable(const wchar_t* folder) {
  if (!folder || !*folder || !IsFolder(folder)) return 0;
  const std::wstring probe = std::wstring(folder) + L"/fnXXXXXX";
  if (probe.size() + 1 > kMaxPath) return 0;
  std::string name = ToPath(probe).native();
  // Creating a real file also covers what mode bits do not show, such as a read-only mount.
  // mkostemp replaces the six X in place, so `name` must be writable and then holds the name to
  // unlink.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return 0;
  ::unlink(name.c_str());
  ::close(fd);
  return 1;
}

// ---- Path text ----

std::wstring CPzPath::GetRelativePath(const std::wstring& base, const std::wstring& target) {
  return pz4::RelativePath(base, true, target, IsFolder(target), false);
}

int CPzPath::IsSubPathOf(const std::wstring& folder, const std::wstring& path) {
  const std::wstring rel = GetRelativePath(folder, path);
  if (rel.empty()) return 0;
  // An inside result starts with "." or "./", so a child called "..x" arrives as "./..x" and is
  // not mistaken for a way up.
  return rel == L".." || rel.rfind(L"../", 0) == 0 ? 0 : 1;
}

// Cuts at the last '/' but keeps the root: "/a/b" becomes "/a", "/a" becomes "/" and "a" becomes
// empty. The result is 0 when nothing can be cut, as for "/" or an empty text.
int CPzPath::RemoveFileSpec(std::wstring& inout) {
  const size_t slash = inout.rfind(L'/');
  if (slash == std::wstring::npos) {
    if (inout.empty()) return 0;
    inout.clear();
    return 1;
  }
  if (slash == 0) {
    if (inout.size() == 1) return 0;
    inout.resize(1);
    return 1;
  }
  inout.resize(slash);
  return 1;
}

int CPzPath::ChangePathFileName(std::wstring& inout, const wchar_t* name) {
  if (inout.empty() || !name) return 0;
  const size_t start = pz4::FileNamePos(inout);
  const size_t ext = pz4::ExtensionPos(inout);
  // The stem is replaced and the extension stays: "/a/x.png" with "y" becomes "/a/y.png".
  inout.replace(start, ext - start, name);
  return 1;
}

int CPzPath::Change2RelativeNoDot(const std::wstring& base, std::wstring& inout) {
  std::wstring prefix = base;
  // Thanks to the closing '/', base "/a/b" does not match "/a/bc".
  if (prefix.empty() || prefix.back() != L'/') prefix += L'/';
  if (inout.size() <= base.size() || !pz4::StartsWithNoCase(inout, prefix)) return 0;
  inout.erase(0, prefix.size());
  return 1;
}

void CPzPath::AddColor2FilePath(std::wstring& inout, uint32_t color) {
  // Goes before the extension, or at the end without one: "pic.png" with 0x00FF8040 becomes
  // "pic_16744512.png".
  inout.insert(pz4::ExtensionPos(inout), L"_" + std::to_wstring(static_cast<int32_t>(color)));
}

int CPzPath::GetColorFromFilePath(const std::wstring& path, uint32_t& color) {
  const size_t start = pz4::FileNamePos(path);
  const std::wstring_view stem = std::wstring_view(path).substr(start, pz4::ExtensionPos(path) - start);
  size_t digits = stem.size();
  while (digits > 0 && stem[digits - 1] >= L'0' && stem[digits - 1] <= L'9') --digits;
  // There must be digits, a '_' right before them and something before that. "a_12" leaves
  // `digits` at 2 and yields 12; "_12" leaves it at 1 and is refused, with `color` untouched.
  if (digits == stem.size() || digits < 2 || stem[digits - 1] != L'_') return 0;
  uint32_t value = 0;
  for (size_t i = digits; i < stem.size(); ++i) value = value * 10 + static_cast<uint32_t>(stem[i] - L'0');
  color = value;
  return 1;
}

// ---- Shortcuts ----
//
// A shortcut here is a symbolic link; it is replaced by the path it points at.
int CPzPath::ReserveLnkFile(wchar_t* buffer) {
  if (!buffer || !*buffer) return 0;
  const fs::path link = ToPath(std::wstring(buffer, wcsnlen(buffer, kMaxPath - 1)));
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return 1;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return 1;
  // A relative target counts from the link's own folder: "/a/link" pointing at "../b/x" gives
  // "/b/x". One level of link is resolved.
  if (target.is_relative()) target = (link.parent_path() / target).lexically_normal();
  // A target too long for the buffer leaves the link's path in place.
  CopyToBuffer(buffer, FromPath(target));
  return 1;
}

// Network places are mounted into the file system here (no
// network-neighbourhood folder of shortcuts exists), so a chosen path is
// already the real one.
void CPzPath::ReserveNetHoodLink(wchar_t* /*buffer*/) {}

// ---- Folder dialogs ----

int CPzPath::SelectNewFolder(HWND owner, const wchar_t* fallback, wchar_t* buffer) {
  if (!buffer) return 0;
  zx::FolderRequest request;
  request.owner = owner;
  if (auto chosen = zx::ShowChooseFolder(request); chosen && !chosen->empty()) {
    std::wstring folder = *chosen;
    if (folder.back() != L'/') folder += L'/';
    // A choice too long for the buffer ends in the fallback, just like a cancelled dialog.
    if (CopyToBuffer(buffer, folder)) return 1;
  }
  const size_t n = fallback ? wcsnlen(fallback, kMaxPath - 1) : 0;
  if (n) wmemcpy(buffer, fallback, n);
  buffer[n] = 0;
  // The buffer is filled even on 0, with the fallback cut to 259 characters or with an empty text.
  return 0;
}

int CPzPath::GetSaveFolder(HWND owner, std::wstring& inout) {
  zx::FolderRequest request;
  request.owner = owner;
  // `inout` is both the starting folder and the result, and keeps its text when nothing is chosen.
  request.initialFolder = inout;
  request.newStyle = true;
  auto chosen = zx::ShowChooseFolder(request);
  if (!chosen || chosen->empty()) return 0;
  // Trailing slashes are dropped except for the root, whereas SelectNewFolder adds one.
  std::wstring folder = *chosen;
  while (folder.size() > 1 && folder.back() == L'/') folder.pop_back();
  inout = folder;
  return 1;
}

// ---- Environment ----
//
// The folder joins the search path of the programs we start, kept by the
// platform layer: setting PATH itself would race with every thread that
// reads the environment.
int CPzPath::Add2EnvPathVar(const std::wstring& folder) {
  zx::AddProgramSearchFolder(zx::ToPath(folder));
  return 1;
}
