/*
 * Joins a stored relative path to a root folder and refuses one that would leave that folder. The
 * text is checked first: absolute paths, drive letters, control characters and ".." are turned
 * away. JoinBelow then walks the accepted parts on disk and resolves the links it meets, so its
 * answer describes the disk as it was during the call.
 */
#include "platform/PathCheck.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Folders.h"

namespace fs = std::filesystem;

namespace zx {
namespace {

bool IsControl(wchar_t c) { return (c >= 0 && c < 0x20) || c == 0x7F; }

bool IsSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

bool StartsWithDrive(std::wstring_view text) {
  return text.size() >= 2 && text[1] == L':' &&
         ((text[0] >= L'A' && text[0] <= L'Z') || (text[0] >= L'a' && text[0] <= L'z'));
}

// The parts of a relative stored path, or false when one is not a plain name.
bool Parts(std::wstring_view stored, std::vector<std::wstring_view>& parts) {
  parts.clear();
  if (stored.empty() || IsSeparator(stored.front()) || StartsWithDrive(stored)) return false;
  size_t start = 0;
  while (start <= stored.size()) {
    size_t end = start;
    while (end < stored.size() && !IsSeparator(stored[end])) ++end;
    const std::wstring_view part = stored.substr(start, end - start);
    // After the last part this is size + 1, which ends the loop. "a//b/./c" gives a, b and c,
    // because empty and "." parts are dropped.
    start = end + 1;
    if (part.empty() || part == L".") continue;
    if (!IsPlainName(part)) return false;
    parts.push_back(part);
  }
  return !parts.empty();
}

// Compares whole components: "/a/bc" is not within "/a/b", while a path equal to the root is.
bool Within(const fs::path& root, const fs::path& path) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p)
    if (p == path.end() || *r != *p) return false;
  return true;
}

}  // namespace

bool IsPlainName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L".." || StartsWithDrive(name)) return false;
  for (wchar_t c : name)
    if (IsSeparator(c) || IsControl(c)) return false;
  return true;
}

bool IsRelativeBelow(std::wstring_view stored) {
  std::vector<std::wstring_view> parts;
  return Parts(stored, parts);
}

std::optional<std::wstring> JoinBelow(std::wstring_view root, std::wstring_view stored) {
  std::vector<std::wstring_view> parts;
  if (root.empty() || !Parts(stored, parts)) return std::nullopt;
  std::wstring out(root);
  while (out.size() > 1 && out.back() == L'/') out.pop_back();

  // Follow the existing part of the result on disk: each link met must stay
  // inside the root's real place.
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(ToPath(out), ec);
  if (ec) return std::nullopt;
  // The resolved place, used for checking only; the caller gets `out`, which keeps the links as
  // spelled.
  fs::path real = base;
  bool onDisk = true;
  for (const std::wstring_view part : parts) {
    // A root of "/" keeps its slash, so "a" gives "/a" and not "//a".
    if (out.back() != L'/') out += L'/';
    out += part;
    real /= ToPath(part);
    if (!onDisk) continue;
    const fs::file_status status = fs::symlink_status(real, ec);
    if (ec || !fs::exists(status)) {
      onDisk = false;
      continue;
    }
    if (!fs::is_symlink(status)) continue;
    real = fs::canonical(real, ec);
    if (ec || !Within(base, real)) return std::nullopt;
  }
  return out;
}

}  // namespace zx
