#include "folder/PackedFolders.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "contentdb/formats/JpgCarrier.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Registry.h"
#include "platform/Text.h"
#include "util/PzPath.h"
#include "util/ZipUnit.h"

namespace fs = std::filesystem;

namespace zprj {
namespace {

// Lower case with '/' for '\': the form paths are compared in. The simple
// case mapping keeps every character's position.
std::wstring CompareForm(const std::wstring& path) {
  std::wstring out = zx::ToLower(path);
  for (wchar_t& c : out)
    if (c == L'\\') c = L'/';
  return out;
}

// A new empty hidden folder beside `folder`, named after it.
std::wstring MakeSiblingFolder(const std::wstring& folder) {
  fs::path target = zx::ToPath(folder);
  while (!target.empty() && !target.has_filename()) target = target.parent_path();
  const fs::path parent = target.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  // Built in steps: GCC 12 warns falsely (-Wrestrict) on a literal plus a string.
  std::string leaf(1, '.');
  leaf += target.filename().string();
  leaf += ".part-XXXXXX";
  std::string name = (parent / leaf).string();
  if (::mkdtemp(name.data()) == nullptr) return {};
  return zx::FromPath(name);
}

}  // namespace

bool Exists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(zx::ToPath(path), ec);
}

bool IsFolder(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(zx::ToPath(path), ec);
}

std::wstring PathBelow(const std::wstring& root, const std::wstring& path) {
  if (root.empty() || path.empty()) return {};
  std::wstring base = CompareForm(root);
  while (base.size() > 1 && base.back() == L'/') base.pop_back();
  const std::wstring text = CompareForm(path);
  if (text.size() <= base.size() + 1 || text.compare(0, base.size(), base) != 0) return {};
  if (base != L"/" && text[base.size()] != L'/') return {};
  // Rebuilt from the path's own letters.
  std::wstring rest = path.substr(base == L"/" ? 1 : base.size() + 1);
  std::wstring out;
  size_t at = 0;
  while (at <= rest.size()) {
    size_t end = rest.find_first_of(L"/\\", at);
    if (end == std::wstring::npos) end = rest.size();
    const std::wstring part = rest.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == L".") continue;
    // The rest is joined onto other roots: each part must be a plain name.
    if (!zx::IsPlainName(part)) return {};
    if (!out.empty()) out += L'/';
    out += part;
  }
  return out;
}

std::wstring ProductDataFolder() {
  const fs::path folder = zx::KnownFolder(zx::Folder::AppData) / "Zentrix" / "Craftory";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (CPzPath::IsPathWritable(zx::FromPath(folder).c_str())) return zx::FromPath(folder);
  const fs::path fallback = zx::KnownFolder(zx::Folder::Temp) / "zenPazo";
  fs::create_directories(fallback, ec);
  return zx::FromPath(fallback);
}

std::wstring ProductInstallFolder() {
  // A value of 260 characters or more does not fit the buffer it was read into.
  constexpr size_t kCapacity = 260;
  for (const wchar_t* product : {L"Craftory", L"Craftory\u5DE5\u574A"}) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Zentrix\\") + product + L"\\";
    std::wstring name, path;
    using zx::registry::Hive;
    using zx::registry::Result;
    if (zx::registry::ReadString(Hive::Machine, key, L"AppName", name) != Result::Ok || name.size() >= kCapacity)
      continue;
    if (zx::registry::ReadString(Hive::Machine, key, L"AppPath", path) != Result::Ok || path.size() >= kCapacity)
      continue;
    return zx::PathFromStored(path);
  }
  return {};
}

bool UnpackCarrierInto(const std::wstring& carrier, const std::wstring& folder) {
  std::wstring zip;
  if (!CPzPath::CreateMyTmpFile(zip, nullptr, nullptr)) return false;
  const bool ok = ExtractFileFromJpg(carrier.c_str(), zip.c_str(), nullptr) != 0 &&
                  UnzipToDir(zip.c_str(), folder.c_str(), nullptr) != 0;
  ::unlink(zx::ToPath(zip).c_str());
  return ok;
}

bool UnpackCarrierToFolder(const std::wstring& carrier, const std::wstring& folder, bool replace) {
  if (!replace && IsFolder(folder)) return true;
  const std::wstring part = MakeSiblingFolder(folder);
  if (part.empty()) return false;
  if (!UnpackCarrierInto(carrier, part)) {
    CPzPath::DelDirTree(part.c_str());
    return false;
  }
  const fs::path from = zx::ToPath(part), to = zx::ToPath(folder);
  std::error_code ec;
  if (replace && Exists(folder)) {
    // The old folder steps aside first: a rename cannot replace a folder
    // that has entries.
    const std::wstring old = MakeSiblingFolder(folder);
    if (!old.empty()) {
      fs::rename(to, zx::ToPath(old), ec);
      CPzPath::DelDirTree(old.c_str());
    }
  }
  fs::rename(from, to, ec);
  if (ec) {
    // Someone else put a whole folder there meanwhile: theirs stands.
    CPzPath::DelDirTree(part.c_str());
    return IsFolder(folder);
  }
  return true;
}

}  // namespace zprj
