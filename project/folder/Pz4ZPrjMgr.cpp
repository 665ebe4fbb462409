#include "project/Pz4ZPrjMgr.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cwchar>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "contentdb/formats/JpgCarrier.h"
#include "contentdb/formats/PrjFileInfo.h"
#include "folder/PackedFolders.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/NamedMutex.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"
#include "util/ZipUnit.h"

namespace fs = std::filesystem;

namespace {

constexpr wchar_t kDefaultFolderName[] = L"pz4~Contents";
constexpr wchar_t kMutexGuid[] = L"{3EBDFCE7-1324-4c63-8D33-E6B1C9D2F76F}";

// The mutex name, set once per process on the first initialisation.
std::mutex g_nameLock;
std::wstring g_mutexName;

using zprj::Exists;
using zprj::IsFolder;

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder.back() == L'/') return folder + name;
  return folder + L'/' + name;
}

std::wstring FolderOf(const std::wstring& path) {
  std::wstring folder = path;
  CPzPath::RemoveFileSpec(folder);
  return folder;
}

std::wstring WithoutExtension(const std::wstring& path) {
  const size_t slash = path.rfind(L'/');
  const size_t dot = path.rfind(L'.');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return path;
  return path.substr(0, dot);
}

void RemoveFile(const std::wstring& path) {
  if (!path.empty()) zx::Files().Remove(zx::ToPath(path));
}

// A new empty file ".<name>.XXXXXX" beside `path`; empty when none could be made.
std::wstring NewHiddenFileBeside(const std::wstring& path) {
  const fs::path target = zx::ToPath(path);
  std::string leaf(1, '.');
  leaf += target.filename().string();
  leaf += ".XXXXXX";
  std::string name = (target.parent_path() / leaf).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return {};
  ::close(fd);
  return zx::FromPath(name);
}

// Serialises the start and the end of the manager between processes, so
// that a process ending never deletes the folders another one is making.
class FolderGuard {
 public:
  explicit FolderGuard(const std::wstring& mutexName) : m_mutex(zx::NamedMutex::Create(mutexName + L"~guard")) {
    if (m_mutex && m_mutex->Wait() != 0) m_mutex.reset();
  }
  ~FolderGuard() {
    if (m_mutex) m_mutex->Release();
  }

 private:
  std::unique_ptr<zx::NamedMutex> m_mutex;
};

}  // namespace

CPZ4ZPrjMgr::CPZ4ZPrjMgr() = default;
CPZ4ZPrjMgr::~CPZ4ZPrjMgr() = default;

void CPZ4ZPrjMgr::Init(const wchar_t* folderName) {
  const std::wstring name = folderName != nullptr ? folderName : kDefaultFolderName;
  std::wstring mutexName;
  {
    std::lock_guard<std::mutex> lock(g_nameLock);
    if (g_mutexName.empty()) g_mutexName = std::wstring(kMutexGuid) + (folderName != nullptr ? folderName : L"");
    mutexName = g_mutexName;
  }
  FolderGuard guard(mutexName);
  m_mutex = zx::NamedMutex::Create(mutexName);
  m_tempRoot = Join(zx::FromPath(zx::KnownFolder(zx::Folder::Temp)), name);
  m_contents = Join(m_tempRoot, L"contents");
  m_workRoot = Join(m_tempRoot, L"Craftory");
  CPzPath::CreateDirTree(m_contents.c_str());
  CPzPath::CreateDirTree(m_workRoot.c_str());
}

void CPZ4ZPrjMgr::End() {
  std::wstring mutexName;
  {
    std::lock_guard<std::mutex> lock(g_nameLock);
    mutexName = g_mutexName;
  }
  FolderGuard guard(mutexName);
  m_mutex.reset();
  if (zx::NamedMutex::Open(mutexName) != nullptr) return;  // another process still uses the folder
  CPzPath::DelDirTree(m_tempRoot.c_str());
}

int CPZ4ZPrjMgr::IsWorkFolder(const wchar_t* folder) const {
  if (folder == nullptr || *folder == 0 || m_workRoot.empty()) return 0;
  // Exact letters: this decides what may be deleted.
  fs::path path = zx::ToPath(folder).lexically_normal();
  if (!path.has_filename()) path = path.parent_path();
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return 0;
  fs::path root = zx::ToPath(m_workRoot).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
  return path.parent_path() == root ? 1 : 0;
}

// ---- Templates ----

const wchar_t* CPZ4ZPrjMgr::ResolveTemplate(std::wstring& out, const wchar_t* templatePath, PzPrjFileFilter filter,
                                            int productFolder) {
  out.clear();
  if (templatePath == nullptr || *templatePath == 0 || m_contents.empty()) return out.c_str();
  const std::wstring path = zx::PathFromStored(templatePath);

  // The content root the template lies under: the per-user or the
  // application's, or with the flag the product's data or install folder.
  const auto productRoot = [&path] {
    const std::wstring data = zprj::ProductDataFolder();
    if (!zprj::PathBelow(data, path).empty()) return Join(data, L"contents");
    const std::wstring install = zprj::ProductInstallFolder();
    return install.empty() ? std::wstring() : Join(install, L"contents");
  };
  std::wstring root;
  if (productFolder) {
    root = productRoot();
  } else {
    root = !zprj::PathBelow(CPzPath::GetPz4AppDataFolder(), path).empty() ? CPzPath::GetContentPath(1)
                                                                          : CPzPath::GetContentPath(0);
  }
  // Only a template inside its content root is unpacked: a path that leaves
  // it (absolute elsewhere, "..") could place folders anywhere.
  std::wstring relative = zprj::PathBelow(root, path);
  if (relative.empty()) relative = zprj::PathBelow(productRoot(), path);
  if (relative.empty()) return out.c_str();

  // A template in the root itself gets a folder named after it; else the
  // folder it lies in.
  const std::wstring folder = Join(
      m_contents, relative.find(L'/') == std::wstring::npos ? WithoutExtension(relative) : FolderOf(relative));
  if (!IsFolder(folder) && !zprj::UnpackCarrierToFolder(path, folder, false)) return out.c_str();

  CPzVecFindFiles found;
  if (CPzPath::FindFiles(folder, found, L"*.prj", nullptr, 1, nullptr, nullptr, 0) == 0) return out.c_str();
  if (filter != nullptr) {
    for (const std::wstring& file : found) {
      if (filter(file.c_str())) {
        out = file;
        return out.c_str();
      }
    }
  }
  out = found[0];
  return out.c_str();
}

// ---- Packed projects ----

namespace {

// The legacy template of a ".zcft": the packed template named by the
// project's information is looked up in the product folders and unpacked
// beside the contents, where the project expects it. The template out gets
// the packed file found.
int PrepareLegacyContents(std::wstring& templateOut, const std::wstring& legacyPath, const std::wstring& tempRoot) {
  const std::wstring temp = zx::FromPath(zx::KnownFolder(zx::Folder::Temp));
  const std::wstring legacyRoot = Join(temp, L"~~~Contents");
  // Refused when it leaves the legacy contents root.
  const std::wstring relative = zprj::PathBelow(legacyRoot, zx::PathFromStored(legacyPath));
  if (relative.empty()) return 0;
  const std::wstring relativeFolder = FolderOf(relative);

  const auto unpack = [&](const std::wstring& packed) {
    templateOut = packed;
    zprj::UnpackCarrierToFolder(packed, Join(legacyRoot, relativeFolder), true);
    zprj::UnpackCarrierToFolder(packed, Join(tempRoot, relativeFolder), true);
  };
  const auto find = [&relativeFolder](const std::wstring& base) -> std::wstring {
    if (base.empty()) return {};
    CPzVecFindFiles found;
    if (CPzPath::FindFiles(Join(base, relativeFolder), found, L"*.zprj", nullptr, 0, nullptr, nullptr, 0) == 0)
      return {};
    for (const std::wstring& file : found)
      if (!IsFolder(file)) return file;
    return {};
  };
  const std::wstring fromData = find(zprj::ProductDataFolder());
  if (!fromData.empty()) unpack(fromData);
  const std::wstring fromInstall = find(zprj::ProductInstallFolder());
  if (fromInstall.empty()) return 0;
  unpack(fromInstall);
  return 1;
}

}  // namespace

const wchar_t* CPZ4ZPrjMgr::UnpackProject(std::wstring& out, const wchar_t* packedPath, std::wstring& templateOut) {
  UnpackProjectOnly(out, packedPath, templateOut);
  if (out.empty() || packedPath == nullptr) return out.c_str();
  if (IsV3File(packedPath)) {
    tagProjectInfo info;
    if (GetV3PackedProjectInfo(packedPath, info)) PrepareLegacyContents(templateOut, info.TemplatePath, m_tempRoot);
    return out.c_str();
  }
  // Unpacked for its side effect: the project finds its template ready.
  auto* fileInfo = new CPz4PrjFileInfoImp(packedPath);
  std::wstring templatePath, resolved;
  fileInfo->GetTemplatePath(&templatePath);
  const int oldVersion = fileInfo->GetPropertyInt(L"isoldversion", 0);
  fileInfo->Release();
  if (!templatePath.empty()) ResolveTemplate(resolved, templatePath.c_str(), nullptr, oldVersion);
  return out.c_str();
}

const wchar_t* CPZ4ZPrjMgr::UnpackProjectOnly(std::wstring& out, const wchar_t* packedPath, std::wstring&) {
  out.clear();
  if (packedPath == nullptr || m_workRoot.empty()) return out.c_str();
  std::wstring folder;
  if (!CPzPath::CreateMyTmpDir(folder, m_workRoot.c_str())) return out.c_str();
  // A zip that does not come out whole inside the folder leaves nothing.
  CPzVecFindFiles found;
  if (!zprj::UnpackCarrierInto(packedPath, folder) ||
      CPzPath::FindFiles(folder, found, L"*.cft", nullptr, 1, nullptr, nullptr, 1) == 0) {
    CPzPath::DelDirTree(folder.c_str());
    return out.c_str();
  }
  out = found[0];
  return out.c_str();
}

int CPZ4ZPrjMgr::PackProject(const wchar_t* workFile, const wchar_t* target) {
  if (workFile == nullptr || target == nullptr || *target == 0 || !Exists(workFile)) return 0;
  const std::wstring folder = FolderOf(workFile);
  const std::wstring preview = Join(folder, L"preview.jpg");
  if (!Exists(preview)) return 0;
  CPzPath::CreateDirTreeForFile(target);

  std::wstring zip;
  if (!CPzPath::CreateMyTmpFile(zip, nullptr, nullptr)) return 0;
  {
    CZipUnit packer;
    CPzVecFindFiles files;
    bool ok = packer.OpenZip(zip.c_str());
    packer.SetRootDir(folder.c_str());
    if (ok) CPzPath::FindFiles(folder, files, L"*.*", nullptr, 1, nullptr, nullptr, 0);
    for (unsigned i = 0; ok && i < files.size(); ++i) ok = packer.AddFileToZip(files[i].c_str());
    ok = packer.ZipClose() && ok;
    if (!ok) {
      RemoveFile(zip);
      return 0;
    }
  }

  // The carrier is made under a temporary name beside the target and
  // renamed over it when whole: a kill leaves the old packed file or the new.
  std::wstring carrier = NewHiddenFileBeside(target);
  int result = 0;
  if (!carrier.empty()) {
    std::error_code ec;
    fs::copy_file(zx::ToPath(preview), zx::ToPath(carrier), fs::copy_options::overwrite_existing, ec);
    if (!ec && ::chmod(zx::ToPath(carrier).c_str(), 0644) == 0) {
      CPz4PackedInfoBuilder block(workFile);
      if (InsertFileInJpg(carrier.c_str(), zip.c_str(), block.GetInfoBlock()) &&
          zx::Files().Rename(zx::ToPath(carrier), zx::ToPath(target)) == 0) {
        zx::Files().SyncFolder(zx::ToPath(FolderOf(target)));
        result = 1;
      }
    }
    if (!result) RemoveFile(carrier);
  }
  RemoveFile(zip);
  return result;
}

// ---- Names ----

int CPZ4ZPrjMgr::SavedCftzExists(const wchar_t* name) {
  if (name == nullptr) return 1;
  return Exists(Join(CPzPath::GetSavedPrjPath(), std::wstring(name) + L".cftz")) ? 1 : 0;
}

int CPZ4ZPrjMgr::MakeUniquePzPrjName(std::wstring& name) {
  PZDBG::CDbg3 timer(L"CPZ4ZPrjMgr::MakeUniquePzPrjName");
  const zx::SystemTime now = zx::LocalTime();
  wchar_t date[32];
  std::swprintf(date, 32, L" %04d%02d%02d", now.year, now.month, now.day);
  const std::wstring dated = name + date;
  std::wstring candidate = dated;
  for (int counter = 2; SavedCftzExists(candidate.c_str()); ++counter)
    candidate = dated + L"_" + std::to_wstring(counter);
  name = candidate;
  return 1;
}

const wchar_t* CPZ4ZPrjMgr::MakeWorkFile(std::wstring& out, const wchar_t* name) {
  out.clear();
  if (name == nullptr || m_workRoot.empty()) return out.c_str();
  std::wstring folder;
  if (!CPzPath::CreateMyTmpDir(folder, m_workRoot.c_str())) return out.c_str();
  out = Join(folder, std::wstring(name) + L".cft");
  return out.c_str();
}
