/*
 * Gives the host its way into the engine: a creation function checks the class id and hands out a
 * root object, whose Open turns a file ref into a project. Open reads the whole file, has it
 * parsed together with the folder it lies in, and yields null when any step fails. The same code
 * saves a project back to disk and moves its content in and out as blobs. One atomic count, raised
 * and lowered through ObjectBuilt and ObjectGone, decides whether the library may be unloaded.
 */
#include <atomic>
#include <cstring>

#include "engine/Model.h"
#include "engine/ProjectFile.h"
#include "engine/render/PictureCache.h"
#include "platform/DebugOutput.h"
#include "platform/FileIo.h"
#include "platform/Folders.h"

namespace vortalpe {

namespace {

std::atomic<int64_t> g_objects{0};

// The local slot holds the ref while its path is read. An empty result is how Open and Save learn
// that there is no usable path.
std::filesystem::path PathOf(OpacLumoFSRef* ref) {
  FileSlot slot;
  slot.Set(ref);
  return zx::ToPath(slot.Path());
}

class Engine final : public RefCounted<IPeEngine> {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!(iid == IID_IUnknown)) return E_NOINTERFACE;
    *object = static_cast<IPeEngine*>(this);
    AddRef();
    return S_OK;
  }
  IProject* Open(OpacLumoFSRef* file) override {
    return Guarded<IProject*>(nullptr, [&] { return OpenFile(file); });
  }
  IProject* OpenFile(OpacLumoFSRef* file) {
    const std::filesystem::path path = PathOf(file);
    if (path.empty()) return nullptr;
    const auto bytes = zx::ReadWholeFile(path);
    if (!bytes) return nullptr;
    std::string why;
    Project* project = ReadProjectFile(*bytes, path.parent_path(), why);
    if (!project) {
      zx::DebugOutput("VortalPE: refusing " + path.string() + ": " + why);
      return nullptr;
    }
    project->file_.Set(file);
    return project;
  }
  int32_t SetPlugInFolder(OpacLumoFSRef* folder) override {
    plugIns_.Set(folder);
    return 1;
  }
  OpacLumoFSRef* GetPlugInFolder() override { return plugIns_.Get(); }
  int32_t SetPictureCacheCap(int64_t bytes) override {
    render::SetCacheCap(bytes);
    return 1;
  }
  int32_t GetPictureCacheStats(int64_t* bytes, int64_t* decodes) override {
    if (bytes) *bytes = render::CachedBytes();
    if (decodes) *decodes = render::CacheDecodes();
    return 1;
  }

 private:
  FileSlot plugIns_;
};

}  // namespace

void ObjectBuilt() { ++g_objects; }
void ObjectGone() { --g_objects; }

int32_t Project::Save(OpacLumoFSRef* file) {
  return Guarded<int32_t>(0, [&] {
    const std::filesystem::path path = PathOf(file);
    if (path.empty()) return 0;
    std::string bytes, why;
    if (!WriteProjectFile(*this, path.parent_path(), bytes, why)) {
      // What the reader would refuse is not written: the old file stays.
      zx::DebugOutput("VortalPE: not saving " + path.string() + ": " + why);
      return 0;
    }
    return zx::ReplaceFileAtomically(path, bytes) ? 1 : 0;
  });
}

// Returns the full size whatever was copied, so a caller can ask with a null blob, allocate and
// call again. With 300 bytes of content and a length of 100, 100 bytes are copied and 300 is
// returned.
int32_t Project::GetContent(tagPEBlob* blob) {
  return Guarded<int32_t>(0, [&] {
    const std::string content = WriteContent(*this);
    if (blob && blob->data && blob->length > 0)
      std::memcpy(blob->data, content.data(), std::min<size_t>(content.size(), static_cast<size_t>(blob->length)));
    return static_cast<int32_t>(content.size());
  });
}

int32_t Project::SetContent(const tagPEBlob* blob) {
  // An empty blob is a reset, not an error: these three members go back to blank and the pages
  // stay as they are.
  if (!blob || !blob->data || blob->length <= 0) {
    active_ = 0;
    kept41_ = 0;
    undo_.clear();
    return 1;
  }
  return Guarded<int32_t>(0, [&] {
    return ReadContent(*this, std::string_view(static_cast<const char*>(blob->data), static_cast<size_t>(blob->length)));
  });
}

}  // namespace vortalpe

extern "C" int VorPE_CreateProject(const GUID* classId, PubVorPE::IPeEngine** root) {
  if (!root) return PubVorPE::E_INVALIDARG;
  *root = nullptr;
  if (!classId || !(*classId == PubVorPE::CLSID_VortalPE)) return PubVorPE::E_INVALIDARG;
  *root = new vortalpe::Engine();
  return 0;
}

extern "C" HRESULT DllCanUnloadNow() {
  return vortalpe::g_objects.load() == 0 ? S_OK : 1;  // S_FALSE
}
