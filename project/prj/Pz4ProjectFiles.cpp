// The project object's files beside the project: rename, clone, the copy
// with every picture it uses, and the session file (".ses").
#include <strings.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/PathCheck.h"
#include "platform/Profile.h"
#include "prj/PrjFiles.h"
#include "checker/ProjectChecker.h"
#include "prj/PrjSeams.h"
#include "prj/Pz4Project.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "util/PzPath.h"

namespace fs = std::filesystem;
using pz4prj::Ref;

namespace {

// The error_code overload turns a failed lookup into false instead of an exception. A folder also
// gives false, so callers can go on to open or move the path as a file.
bool FileExists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(zx::ToPath(path), ec);
}

// Unlike FileExists, this counts a folder too, so a name is taken whatever kind of entry holds it.
bool PathExists(const std::wstring& path) {
  std::error_code ec;
  return !path.empty() && fs::exists(zx::ToPath(path), ec);
}

// Used for comparison keys only; files are still opened under the spelling the project gave.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

// Refuses null, empty, "." and "..", and both kinds of slash, so the name stays one path component
// when it is joined to a folder. "Trip 2.1" passes.
bool IsBareName(const wchar_t* name) {
  if (name == nullptr) return false;
  const std::wstring text = name;
  return !text.empty() && text != L"." && text != L".." && text.find_first_of(L"/\\") == std::wstring::npos;
}

// Moves a file; the rename replaces nothing half-way.
bool MoveFile(const std::wstring& from, const std::wstring& to) {
  return zx::Files().Rename(zx::ToPath(from), zx::ToPath(to)) == 0;
}

}  // namespace

// ---- Rename ----

int32_t CPz4Project::RenameProject(const wchar_t* name) {
  // A bare name only: no folder part, nothing that leaves the saved folder.
  if (!IsBareName(name)) return 0;
  std::wstring current;
  GetProjectName(current);
  // The comparison is exact, so a change of case alone counts as a new name and goes on.
  if (current == name) return 0;
  const std::wstring target = zx::FromPath(zx::ToPath(CPzPath::GetSavedPrjPath()) / zx::ToPath(std::wstring(name) + L".cftz"));
  if (PathExists(target)) return 0;
  // Copied before ChangeProjectName, because the move, the catalog entry and the side files below
  // all need the old path, whatever that call does to the member.
  const std::wstring oldFile = m_projectPath;
  if (ChangeProjectName(name, 0) == 0) return 0;
  // With no saved file there is nothing to move: the name has changed and the from-template flag
  // is the result. A failed move gives the same result and leaves the catalog and the side files
  // alone.
  if (!FileExists(oldFile)) return m_fromTemplate;
  if (!MoveFile(oldFile, target)) return m_fromTemplate;
  pz4prj::ReplaceCatalogFile(oldFile, target);
  // Side files share the project's stem, so "Trip.ses" must follow "Trip.cftz" or the session
  // would no longer be found through SessionFile. A side file that can't be moved doesn't change
  // the result.
  for (const char* extension : {".ses", ".jpg", ".png"}) {
    const std::wstring from = zx::FromPath(zx::ToPath(oldFile).replace_extension(extension));
    if (FileExists(from)) MoveFile(from, zx::FromPath(zx::ToPath(target).replace_extension(extension)));
  }
  if (IPz4FrameWork* frameWork = GetPz4FrameWork()) {
    if (IPz4RenameListener* listener = frameWork->GetRenameListener()) {
      // The listener gets file names without their folder.
      listener->OnRenamed(zx::FromPath(zx::ToPath(oldFile).filename()).c_str(), (std::wstring(name) + L".cftz").c_str());
    }
  }
  return 1;
}

// ---- Clone ----

HRESULT CPz4Project::CloneProject(IPz4Prj** out) {
  if (out == nullptr) return PubVorPE::E_INVALIDARG;
  auto* clone = new (std::nothrow) CPz4Project();
  *out = clone;
  // Running out of memory is told by a null *out, not by the result, so callers must test the
  // pointer as CopyProjectWithPhotos does.
  if (clone == nullptr) return 0;
  clone->m_activePage = m_activePage;
  if (m_project != nullptr) {
    // Adopt takes over the reference that Clone returned. The object was built without a project
    // for that reason: the constructor would add a reference of its own.
    if (PubVorPE::IProject* copy = m_project->Clone()) clone->Adopt(copy);
  }
  // The clone gets its own working file but keeps the source's project path.
  clone->m_workFile = pz4prj::MakePrjWorkFile(L"coppiedtmp");
  clone->m_projectPath = m_projectPath;
  return 0;
}

// ---- Copy with photos ----

namespace {

// The allocation unit of the volume that holds the folder, or 4096 when the system can't tell.
uint64_t ClusterSize(const std::wstring& folder) {
  struct statvfs info {};
  if (statvfs(zx::ToPath(folder).c_str(), &info) == 0 && info.f_frsize > 0) return info.f_frsize;
  return 4096;
}

// Rounds up, since a file takes whole clusters: with 4096, 1 byte needs 1, 4097 bytes need 2 and 0
// bytes need none.
uint64_t Clusters(uint64_t bytes, uint64_t cluster) { return (bytes + cluster - 1) / cluster; }

bool EnoughRoom(PubVorPE::IProject* project, const std::wstring& folder) {
  if (project == nullptr) return true;
  const std::optional<uint64_t> free = zx::Files().FreeSpace(zx::ToPath(folder));
  // Unknown free space counts as too little, so the copy is refused before anything is written.
  if (!free) return false;
  const uint64_t cluster = ClusterSize(folder);
  // A fixed allowance on top of the pictures: 200 clusters when the cluster is 4096 bytes.
  uint64_t need = Clusters(819200, cluster);
  std::set<std::wstring> counted;
  auto add = [&](const std::wstring& file) {
    // A picture used by several objects is counted once, as CopyCollector also copies it once.
    // Both use the lower-case path as the key.
    if (file.empty() || !counted.insert(Lower(file)).second) return;
    std::error_code ec;
    const uintmax_t size = fs::file_size(zx::ToPath(file), ec);
    if (!ec) need += Clusters(size, cluster);
  };
  PH::ObjList objects;
  PH::EnumPrjObjsRecursive(project, objects);
  for (PubVorPE::IObject* object : objects) {
    std::wstring name;
    if (Ref<PubVorPE::IMask> mask{object->GetMask()}) add(PH::GetPEObjMaskFileName(mask.get(), name));
    // Cleared so that the mask's name can't be taken for the layer's.
    name.clear();
    Ref<PubVorPE::ILayer> layer(object->GetLayer());
    if (layer && object->GetObjKind() != PubVorPE::kLayerText) add(PH::GetPeLayerFileName(layer.get(), name));
  }
  // Free space is rounded down and the need rounded up, so the estimate errs towards refusing.
  return *free / cluster >= need;
}

// Copies pictures into one folder, each source once, under unique names.
class CopyCollector {
 public:
  explicit CopyCollector(std::wstring folder) : m_folder(std::move(folder)) {}

  // The separator check keeps out siblings with the same beginning: for "/t/Trip", "/t/Trip/a.jpg"
  // is inside but "/t/Trip2/a.jpg" is not. The size test comes first, so the index after the
  // prefix is valid.
  bool IsInside(const std::wstring& path) const {
    return path.size() > m_folder.size() && path.compare(0, m_folder.size(), m_folder) == 0 &&
           (path[m_folder.size()] == L'/' || path[m_folder.size()] == L'\\');
  }

  // The copy's path, or "" when the copy failed.
  std::wstring Copy(const std::wstring& source) {
    const std::wstring key = Lower(source);
    // A second object with the same source is pointed at the copy already made.
    if (auto it = m_copies.find(key); it != m_copies.end()) return it->second;
    const fs::path from = zx::ToPath(source);
    std::wstring fileName = zx::FromPath(from.filename());
    // The name comes from the project: one that could name another file
    // than one in the folder is not used either.
    if (m_folder.size() + fileName.size() >= 260 || !zx::IsPlainName(fileName))
      fileName = L"Untitled" + zx::FromPath(from.extension());
    const std::wstring stem = zx::FromPath(zx::ToPath(fileName).stem());
    const std::wstring extension = zx::FromPath(zx::ToPath(fileName).extension());
    std::wstring target = zx::FromPath(zx::ToPath(m_folder) / zx::ToPath(fileName));
    // Pictures from different folders can share a name: the second "a.jpg" becomes "a_1.jpg", the
    // third "a_2.jpg".
    for (int counter = 1; PathExists(target); ++counter) {
      target = zx::FromPath(zx::ToPath(m_folder) / zx::ToPath(stem + L"_" + std::to_wstring(counter) + extension));
    }
    const int copied = pz4prj::WriteBeside(target, [&from](const std::wstring& temporary) {
      std::error_code ec;
      fs::copy_file(from, zx::ToPath(temporary), fs::copy_options::overwrite_existing, ec);
      return ec ? 0 : 1;
    }, false);
    // A failure is not remembered, so a later object with the same source tries the copy again.
    if (copied == 0) return {};
    m_copies.emplace(key, target);
    return target;
  }

 private:
  std::wstring m_folder;
  std::map<std::wstring, std::wstring> m_copies;
};

}  // namespace

// Works on a clone, because CollectFiles redirects the pictures' paths and the open project must
// keep its own. Returns 0, an errno value from the write test, 112 for too little room, 5 from
// CollectFiles or E_FAIL.
HRESULT CPz4Project::CopyProjectWithPhotos(const wchar_t* folder, intptr_t) {
  if (folder == nullptr || m_project == nullptr) return E_FAIL;
  // Writable test: a scratch file made and removed at once.
  {
    std::string pattern = zx::ToPath(folder).string() + "/TvoXXXXXX";
    // mkstemp writes the real name over the X's in the buffer, which is why unlink can use the
    // same string.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) return errno;
    close(fd);
    unlink(pattern.c_str());
  }
  if (CPzPath::CreateDirTree(folder) == 0 && !PathExists(folder)) return E_FAIL;
  std::wstring name;
  GetProjectName(name);
  const std::wstring target = zx::FromPath(zx::ToPath(folder) / zx::ToPath(name));
  if (!EnoughRoom(m_project, folder)) return 112;
  std::wstring scratch;
  if (CPzPath::CreateMyTmpDir(scratch, nullptr) == 0) return E_FAIL;
  IPz4Prj* cloned = nullptr;
  CloneProject(&cloned);
  // The cast holds because CloneProject creates a CPz4Project.
  auto* clone = static_cast<CPz4Project*>(cloned);
  if (clone == nullptr || clone->m_project == nullptr) {
    if (clone != nullptr) clone->Release();
    CPzPath::DelDirTree(scratch.c_str());
    return E_FAIL;
  }
  std::wstring errorPath, output;
  HRESULT result = clone->CollectFiles(scratch, name, errorPath, output);
  if (result == 0) {
    // The clone is saved from the collection folder, so that its pictures
    // are packed with it; the scratch working folder it was given goes.
    std::wstring unused;
    // Asked before m_workFile is replaced below. The folder is deleted only if IsWorkingFolder
    // accepts it.
    clone->GetProjectFolder(unused);
    if (pz4prj::IsWorkingFolder(unused)) CPzPath::DelDirTree(unused.c_str());
    clone->m_workFile = output;
    if (clone->SaveProject(target.c_str(), nullptr, 23) == 0) result = E_FAIL;
  }
  // Released before the scratch folder is deleted, since the clone's pictures and working file lie
  // in it.
  clone->Release();
  CPzPath::DelDirTree(scratch.c_str());
  return result;
}

HRESULT CPz4Project::CollectFiles(const std::wstring& folder, const std::wstring& name, std::wstring& errorPath,
                                  std::wstring& output) {
  if (m_project == nullptr || folder.empty() || name.empty()) return E_FAIL;
  // The collection folder drops the extension: "Trip.cft" is gathered in "<folder>/Trip".
  const std::wstring collection = zx::FromPath(zx::ToPath(folder) / zx::ToPath(name).stem());
  if (CPzPath::CreateDirTree(collection.c_str()) == 0 && !PathExists(collection)) {
    errorPath = collection;
    return E_FAIL;
  }
  CopyCollector copies(collection);
  PH::ObjList objects;
  PH::EnumPrjObjsRecursive(m_project, objects);
  // Holds the objects' fixed state, in list order, while it is switched off for the path changes.
  // The list must not be reordered before the state is put back by index.
  std::vector<int32_t> fixed;
  fixed.reserve(objects.size());
  for (PubVorPE::IObject* object : objects) {
    fixed.push_back(object->GetFixed());
    object->SetFixed(0);
  }
  HRESULT result = 0;
  for (PubVorPE::IObject* object : objects) {
    if (Ref<PubVorPE::IMask> mask{object->GetMask()}) {
      std::wstring file;
      PH::GetPEObjMaskFileName(mask.get(), file);
      if (!file.empty() && !copies.IsInside(file)) {
        const std::wstring copy = copies.Copy(file);
        if (copy.empty()) continue;
        PH::SetPEObjMaskFileName(mask.get(), copy.c_str(), 0);
      }
    }
    Ref<PubVorPE::ILayer> layer(object->GetLayer());
    if (!layer || object->GetObjKind() == PubVorPE::kLayerText) continue;
    std::wstring file;
    PH::GetPeLayerFileName(layer.get(), file);
    if (file.size() <= 1 || copies.IsInside(file)) continue;
    const std::wstring copy = copies.Copy(file);
    if (!copy.empty()) {
      PH::SetPeLayerFileName(object, copy.c_str(), 1, 0);
    } else if (layer->IsFileReadable() != 0) {
      errorPath = file;
      result = 5;
      // Leaves the loop instead of returning, so that the fixed state is still restored below.
      break;
    }
  }
  for (size_t i = 0; i < objects.size(); ++i) objects[i]->SetFixed(fixed[i]);
  if (result != 0) return result;
  std::wstring outputName = name;
  // The extension is compared without case: "Trip" becomes "Trip.cft", while "Trip.CFT" stays as
  // it is.
  if (!(outputName.size() >= 4 && wcscasecmp(outputName.c_str() + outputName.size() - 4, L".cft") == 0))
    outputName += L".cft";
  output = zx::FromPath(zx::ToPath(collection) / zx::ToPath(outputName));
  if (CPEPropertyWrapper* wrapper = GetPropertyWrapper()) wrapper->SetPropertyString(L"Name", name.c_str());
  return 0;
}

// ---- Session file ----

std::wstring CPz4Project::SessionFile() const {
  return zx::FromPath(zx::ToPath(m_projectPath).replace_extension(".ses"));
}

namespace {

const wchar_t kPhotoNum[] = L"PhotoNum";

// The Windows layout of a GUID: Data1, Data2, Data3 little-endian, then Data4.
void GuidBytes(const GUID& id, uint8_t out[16]) {
  // Shifting gives the same bytes on any host: Data1 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(id.Data1 >> (8 * i));
  out[4] = static_cast<uint8_t>(id.Data2);
  out[5] = static_cast<uint8_t>(id.Data2 >> 8);
  out[6] = static_cast<uint8_t>(id.Data3);
  out[7] = static_cast<uint8_t>(id.Data3 >> 8);
  std::copy(id.Data4, id.Data4 + 8, out + 8);
}

// The inverse of GuidBytes. The casts come before the shifts so that a high top byte isn't shifted
// into the sign bit of an int.
GUID GuidFromBytes(const uint8_t in[16]) {
  GUID id;
  id.Data1 = static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
             static_cast<uint32_t>(in[3]) << 24;
  id.Data2 = static_cast<uint16_t>(in[4] | in[5] << 8);
  id.Data3 = static_cast<uint16_t>(in[6] | in[7] << 8);
  std::copy(in + 8, in + 16, id.Data4);
  return id;
}

// A profile structure value: the bytes in upper-case hexadecimal, then their
// sum modulo 256.
std::wstring StructValue(const uint8_t* data, size_t size) {
  // Bytes 01 FF give "01FF00", as their sum 256 is 0 modulo 256. A 16-byte GUID gives 34
  // characters.
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring text;
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) {
    text += kHex[data[i] >> 4];
    text += kHex[data[i] & 15];
    sum += data[i];
  }
  text += kHex[(sum >> 4) & 15];
  text += kHex[sum & 15];
  return text;
}

// Checks length, digits and sum before writing, so `data` is untouched on failure. Lower-case
// digits are accepted too.
bool ParseStruct(const std::wstring& text, uint8_t* data, size_t size) {
  if (text.size() != 2 * size + 2) return false;
  auto digit = [](wchar_t c) -> int {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
  };
  std::vector<uint8_t> bytes(size + 1);
  // Runs one step past `size` to read the checksum pair into the extra byte.
  for (size_t i = 0; i <= size; ++i) {
    const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<uint8_t>(high << 4 | low);
  }
  unsigned sum = 0;
  for (size_t i = 0; i < size; ++i) sum += bytes[i];
  if ((sum & 0xFF) != bytes[size]) return false;
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size), data);
  return true;
}

// A missing, empty or non-numeric value gives 0. A negative one is returned as it is, and the
// callers' loops then don't run.
int32_t ReadCount(const zx::ProfileDocument& doc, const wchar_t* section, const wchar_t* key) {
  const std::wstring* value = doc.Find(section, key);
  if (value == nullptr || value->empty()) return 0;
  return static_cast<int32_t>(wcstol(value->c_str(), nullptr, 10));
}

std::vector<std::wstring> ReadPhotos(const zx::ProfileDocument& doc, const wchar_t* section) {
  std::vector<std::wstring> photos;
  const int32_t count = ReadCount(doc, section, kPhotoNum);
  for (int32_t i = 1; i <= count; ++i) {
    const std::wstring* value = doc.Find(section, L"Photo" + std::to_wstring(i));
    // Missing keys and pictures no longer on disk are dropped, so the result can be shorter than
    // the stored count; the order is kept.
    if (value != nullptr && FileExists(*value)) photos.push_back(*value);
  }
  return photos;
}

// The section rewritten whole: the count, then "Photo1" ... in order.
void WritePhotos(zx::ProfileDocument& doc, const wchar_t* section, const std::vector<std::wstring>& photos) {
  // Deleted first so that a shorter list leaves no old entries: going from five photos to three
  // would otherwise keep "Photo4" and "Photo5".
  doc.DeleteSection(section);
  doc.Set(section, kPhotoNum, std::to_wstring(photos.size()));
  for (size_t i = 0; i < photos.size(); ++i) doc.Set(section, L"Photo" + std::to_wstring(i + 1), photos[i]);
}

}  // namespace

// With `share` set, only the shared list is extended; otherwise the photo bin and the content ids
// are replaced. Both ways refresh the warnings and the project's own photos.
HRESULT CPz4Project::SaveSessionFile(const tagPrjPhotoList& list, int32_t share) {
  if (m_projectPath.empty()) return E_FAIL;
  const fs::path file = zx::ToPath(SessionFile());
  zx::ProfileDocument doc;
  // Loaded first so that sections this call doesn't rewrite survive the save.
  doc.Load(file);
  if (share != 0) {
    std::vector<std::wstring> shared = ReadPhotos(doc, L"PhotoSharePic");
    std::set<std::wstring> present;
    for (const std::wstring& photo : shared) present.insert(Lower(photo));
    for (const std::wstring& photo : list.sharedPhotos) {
      // Stored photos keep their place and new ones follow, compared without case: "A.jpg" is not
      // added after "a.jpg".
      if (present.insert(Lower(photo)).second) shared.push_back(photo);
    }
    WritePhotos(doc, L"PhotoSharePic", shared);
  } else {
    WritePhotos(doc, L"PhotoBins", list.photos);
    doc.DeleteSection(L"ContentIDs");
    doc.Set(L"ContentIDs", L"ContentNum", std::to_wstring(list.contentIds.size()));
    for (size_t i = 0; i < list.contentIds.size(); ++i) {
      uint8_t bytes[16];
      GuidBytes(list.contentIds[i], bytes);
      doc.Set(L"ContentIDs", L"ContentID" + std::to_wstring(i + 1), StructValue(bytes, 16));
    }
  }
  // The kinds of warnings the checker holds.
  doc.DeleteSection(L"Warning");
  doc.Set(L"Warning", L"WarningTypes", pz4prj::WarningTypesText(static_cast<IPz4Prj*>(this)));
  std::vector<std::wstring> photos;
  CollectPhotos(photos, 2);
  WritePhotos(doc, L"PrjPhotos", photos);
  // One replacement of the whole file: a reader never sees half of it.
  doc.Save(file);
  return 0;
}

HRESULT CPz4Project::LoadSessionFile(tagPrjPhotoList& list) {
  // Cleared before the path test, so a failed call leaves empty lists and not those of an earlier
  // project.
  list.photos.clear();
  list.contentIds.clear();
  list.sharedPhotos.clear();
  if (m_projectPath.empty()) return E_FAIL;
  zx::ProfileDocument doc;
  doc.Load(zx::ToPath(SessionFile()));
  list.photos = ReadPhotos(doc, L"PhotoBins");
  const int32_t count = ReadCount(doc, L"ContentIDs", L"ContentNum");
  for (int32_t i = 1; i <= count; ++i) {
    const std::wstring* value = doc.Find(L"ContentIDs", L"ContentID" + std::to_wstring(i));
    uint8_t bytes[16] = {};
    // An id that is missing or fails its checksum is skipped without stopping the load, so later
    // ids move up.
    if (value != nullptr && ParseStruct(*value, bytes, 16)) list.contentIds.push_back(GuidFromBytes(bytes));
  }
  list.sharedPhotos = ReadPhotos(doc, L"PhotoSharePic");
  return 0;
}
