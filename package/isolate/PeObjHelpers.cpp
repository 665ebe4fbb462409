/*
 * Gives the isolation borrowed engine pointers, ids as text, and the checks and copying behind the
 * pictures of a package. The pointer helpers give back their reference before returning, so a
 * result lasts only while something else holds the object. Copying works on open descriptors and
 * reports failure as an errno value, which the caller turns into an isolation code.
 */
#include "isolate/PeObjHelpers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/UniqueFd.h"

namespace bundlo {

using namespace PubVorPE;

IPage* GetPeObjCarriedPage(IObject* object) {
  if (!object || !object->CarriesPage()) return nullptr;
  IPage* page = object->GetCarriedPage();
  // The object holds the page: the pointer stays good while it does.
  if (page) page->Release();
  return page;
}

IText* QueryPeObjText(IObject* object) {
  if (!object) return nullptr;
  IText* text = nullptr;
  if (object->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)) != S_OK || !text) return nullptr;
  text->Release();
  return text;
}

bool IsStrHasPreFix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values, so bytes above 127 go through unsigned char.
    const auto a = static_cast<unsigned char>(text[i]), b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

std::string PeIdOf(IElement* element) {
  if (!element) return {};
  char buffer[260] = {};
  element->GetID(buffer, sizeof buffer);
  return buffer;
}

bool PictureFileExists(const std::wstring& path) {
  if (path.empty()) return false;
  struct stat info {};
  return ::stat(zx::WideToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int CopyPictureExclusive(const std::wstring& source, const std::wstring& target, bool& sourceMissing) {
  sourceMissing = false;
  const std::string from = zx::WideToUtf8(source);
  // O_NONBLOCK keeps the open from hanging on a named pipe. The type is then checked on the open
  // descriptor, so the file tested is the file copied.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info {};
  if (in < 0 || ::fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
    // When the open worked but the file is unsuitable, errno may hold nothing useful, so ENOENT
    // stands in.
    const int error = in < 0 ? errno : ENOENT;
    if (in >= 0) ::close(in);
    sourceMissing = true;
    return error ? error : ENOENT;
  }
  zx::UniqueFd out;
  const std::filesystem::path to = zx::ToPath(target);
  int error = zx::Files().Open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644, out);
  if (error != 0) {
    ::close(in);
    return error;
  }
  // In the kernel where the file systems allow it; else through a buffer.
  bool done = false;
  for (;;) {
    // Null offsets move both descriptors' own positions, so each call goes on from the last and
    // the buffer loop below resumes where this one stopped.
    const ssize_t moved = ::copy_file_range(in, nullptr, out.get(), nullptr, size_t{1} << 30, 0);
    if (moved > 0) continue;
    if (moved == 0) {
      done = true;
    } else if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
      error = errno;
    }
    break;
  }
  // The 1 MiB buffer is allocated only when the loop below will run.
  std::vector<char> buffer(done || error ? 0 : 1 << 20);
  while (!done && !error) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = errno;
      break;
    }
    if (got == 0) break;
    error = zx::WriteAll(out.get(), std::string_view(buffer.data(), static_cast<size_t>(got)));
    if (error != 0) break;
  }
  ::close(in);
  out.Reset();
  // Reached only after this call created the target. A file that was already there made the open
  // fail and is left alone.
  if (error != 0) zx::Files().Remove(to);
  return error;
}

// "/x/a.tar.gz" gives ".gz". "/a.b/photo" gives "", its dot being in the folder, and so does
// "/x/.cft".
std::wstring ExtensionOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"/\\");
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return {};
  // A name that is only a dot-name has no extension.
  if (dot == (slash == std::wstring::npos ? 0 : slash + 1)) return {};
  return path.substr(dot);
}

}  // namespace bundlo
