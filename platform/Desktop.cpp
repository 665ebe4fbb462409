/*
 * Reports screen facts and moves files to a trash folder. The facts come from a replaceable
 * provider or fixed defaults, with an environment override for the scale. Trashing uses rename
 * alone, so MoveToTrash picks a trash on the entry's own file system: the home trash if it lies
 * there, otherwise a per-user folder at the mount point. MoveInto then writes an info record and
 * moves the entry under the same name.
 */
#include "platform/Desktop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

std::mutex g_factsMutex;
DesktopFactsProvider g_factsProvider;

DesktopFacts DefaultFacts() {
  DesktopFacts facts;
  facts.screen = {0, 0, 1920, 1080};
  facts.workArea = facts.screen;
  return facts;
}

// ---- Trash helpers ----

// Path= of a .trashinfo: the path's bytes, escaped as in URLs.
std::string EscapeTrashPath(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so c >> 4 is a valid index into kHex. A
  // space becomes %20, while slashes stay.
  for (unsigned char c : bytes) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-_.!~*'()/").find(static_cast<char>(c)) != std::string_view::npos;
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// A folder of ours (not a symlink, owned by us), created 0700 when missing.
bool EnsurePrivateFolder(const fs::path& folder) {
  // mkdir makes one level only, so the parent must exist. EEXIST passes here because the lstat
  // below decides whether the existing entry will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves `path` into the trash folder `trash`: reserves a unique name by
// creating its info file exclusively, then renames the entry next to it.
bool MoveInto(const fs::path& trash, const fs::path& path) {
  const fs::path files = trash / "files", info = trash / "info";
  if (!EnsurePrivateFolder(trash) || !EnsurePrivateFolder(files) || !EnsurePrivateFolder(info)) return false;

  const std::string base = path.filename().string();
  const std::string record = "[Trash Info]\nPath=" + EscapeTrashPath(path.string()) +
                             "\nDeletionDate=" + DeletionDate() + "\n";
  for (int n = 1; n < 100000; ++n) {
    // A second "a.txt" becomes "a.txt.2", the next "a.txt.3".
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path infoFile = info / (name + ".trashinfo");
    // O_EXCL makes the info file the reservation: of two processes trying one name, one gets it
    // and the other goes on to the next number. Later failures unlink it, so no record stays
    // without its entry.
    const int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const bool written = WriteAll(fd, record);
    ::close(fd);
    struct stat st {};
    const fs::path target = files / name;
    if (!written) {
      ::unlink(infoFile.c_str());
      return false;
    }
    // rename would silently replace an existing file, so an occupied name is given up.
    if (::lstat(target.c_str(), &st) == 0) {  // a stray entry without its info file
      ::unlink(infoFile.c_str());
      continue;
    }
    if (::rename(path.c_str(), target.c_str()) != 0) {
      ::unlink(infoFile.c_str());
      return false;
    }
    return true;
  }
  return false;
}

// The top folder of the file system that holds `path` (its mount point).
fs::path TopFolder(const fs::path& path, dev_t device) {
  fs::path top = path.parent_path();
  while (top.has_relative_path()) {
    struct stat st {};
    const fs::path up = top.parent_path();
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

}  // namespace

DesktopFacts GetDesktopFacts() {
  // The provider is copied out and called without the lock, so it may itself install another one.
  DesktopFactsProvider provider;
  {
    std::lock_guard lock(g_factsMutex);
    provider = g_factsProvider;
  }
  DesktopFacts facts = provider ? provider() : DefaultFacts();
  if (const char* text = std::getenv("ZENTRIX_UI_SCALE")) {
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // The override counts only if the whole text is a finite number above 0; otherwise the
    // provider's scale stays.
    if (end != text && !*end && std::isfinite(scale) && scale > 0) facts.displayScale = scale;
  }
  return facts;
}

void SetDesktopFactsProvider(DesktopFactsProvider provider) {
  std::lock_guard lock(g_factsMutex);
  g_factsProvider = std::move(provider);
}

fs::path TrashFolder() { return KnownFolder(Folder::AppData) / "Trash"; }

bool MoveToTrash(const fs::path& given) {
  std::error_code ec;
  // Normalized as text only, without resolving links, so a symlink is moved itself and not its
  // target. A path ending in a slash has no file name and is refused.
  const fs::path path = fs::absolute(given, ec).lexically_normal();
  if (ec || !path.has_filename()) return false;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return false;

  const fs::path home = TrashFolder();
  fs::create_directories(home.parent_path(), ec);
  struct stat homeStat {};
  // If the home trash can't be prepared, the entry goes to the mount point's trash as well. Once
  // this branch is taken, a failed move is final.
  if (EnsurePrivateFolder(home) && ::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == entry.st_dev)
    return MoveInto(home, path);

  // Another file system: its own trash, so that nothing is copied.
  const fs::path top = TopFolder(path, entry.st_dev);
  return MoveInto(top / (".Trash-" + std::to_string(::geteuid())), path);
}

}  // namespace zx
