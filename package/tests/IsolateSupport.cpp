/*
 * Builds and inspects the projects and pictures that the packer's tests work on. Projects go
 * through one shared engine: ProjectFromXml writes a file, opens it, adds properties and opens it
 * again. Pictures go through Lumo, with rows of blue, green, red bytes and no padding between
 * rows, a layout that WritePicture, ReadPicture and Picture::At must agree on. The small getters
 * return an empty string or -1 where an object has no layer or mask, so a test can compare the
 * result directly.
 */
#include "tests/IsolateSupport.h"

#include <unistd.h>

#include <cstring>

#include "engine/XmlFile.h"
#include "platform/FileIo.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"

namespace bundlo::testing {

// Named one by one: a using-directive here would reach every file that
// uses this namespace, and some of its names are also global types.
using PubVorPE::CLSID_VortalPE;
using PubVorPE::IElement;
using PubVorPE::ILayer;
using PubVorPE::IMask;
using PubVorPE::IID_ITransform;
using PubVorPE::IObject;
using PubVorPE::IPeEngine;
using PubVorPE::IPage;
using PubVorPE::IProject;
using PubVorPE::ITransform;

// Created at the first call and never released, so projects may live as long as the process, as
// the text seed does.
IPeEngine* Engine() {
  static IPeEngine* engine = [] {
    IPeEngine* root = nullptr;
    VorPE_CreateProject(&CLSID_VortalPE, &root);
    return root;
  }();
  return engine;
}

// The file reference is needed just for the Open call and is released whether or not a project
// came back.
Ref<IProject> OpenProject(const std::filesystem::path& file) {
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(file.wstring().c_str());
  Ref<IProject> project(Engine()->Open(ref));
  Lumo0FSRRelease(ref);
  return project;
}

// Properties are "name=value" lines. The returned project is read back from the saved file, so it
// shows what is on disk, and callers may as well open the path themselves. Returns null when the
// file cannot be written or opened.
Ref<IProject> ProjectFromXml(const std::filesystem::path& file, const std::string& xml, const std::wstring& properties) {
  std::filesystem::create_directories(file.parent_path());
  if (!zx::ReplaceFileAtomically(file, vortalpe::FileFromXml(xml))) return nullptr;
  Ref<IProject> project = OpenProject(file);
  if (!project || properties.empty()) return project;
  size_t at = 0;
  while (at < properties.size()) {
    size_t end = properties.find(L'\n', at);
    // The last line needs no line break.
    if (end == std::wstring::npos) end = properties.size();
    const std::wstring line = properties.substr(at, end - at);
    // Split at the first '=', so a value may contain more of them. A line without one is skipped.
    const size_t eq = line.find(L'=');
    if (eq != std::wstring::npos) project->SetProperty(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str());
    at = end + 1;
  }
  project->StoreProperties();
  OpacLumoFSRef* ref = Lumo0FSRCreateWithPath(file.wstring().c_str());
  project->Save(ref);
  Lumo0FSRRelease(ref);
  return OpenProject(file);
}

// Asks `colour` for each pixel, row by row from y = 0, and writes the file in the format its name
// asks for.
bool WritePicture(const std::filesystem::path& path, int w, int h, const std::function<Rgb(int, int)>& colour) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  if (!layer) return false;
  std::string rows;
  rows.reserve(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const Rgb c = colour(x, y);
      // Blue comes first, the reverse of Rgb; At turns the order back.
      rows += static_cast<char>(c.b);
      rows += static_cast<char>(c.g);
      rows += static_cast<char>(c.r);
    }
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  void* picture = lumoCreatePicture(0);
  lumoInsertLayer(picture, layer, 1);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &w, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &h, 4, 0);
  LUMO_FILE_RECORD file{};
  // copy() adds no closing zero; the zeroed record provides it. A path over 259 characters would
  // be cut.
  path.wstring().copy(file.path, 259);
  LUMO_JPEG_OPTIONS jpeg{0, 95};
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_BY_NAME;
  request.formatOptions = &jpeg;
  std::filesystem::create_directories(path.parent_path());
  const bool ok = lumoExportImage(nullptr, &file, picture, &request) == 0;
  lumoDestroyPicture(picture);
  return ok;
}

// At depth 8 a pixel is one grey byte, returned three times; otherwise it is three bytes. In a
// picture 64 wide, (2, 1) starts at (64 + 2) × 3 = 198. The caller keeps x and y inside the
// picture.
Rgb Picture::At(int x, int y) const {
  if (depth == 8) {
    const auto v = static_cast<uint8_t>(rows[static_cast<size_t>(y) * width + x]);
    return {v, v, v};
  }
  const auto* p = reinterpret_cast<const uint8_t*>(rows.data()) + (static_cast<size_t>(y) * width + x) * 3;
  return {p[2], p[1], p[0]};
}

// Reads the file merged into a single layer. On false, `out` may already be partly filled.
bool ReadPicture(const std::filesystem::path& path, Picture& out) {
  void* picture = lumoCreatePicture(0);
  LUMO_FILE_RECORD file{};
  path.wstring().copy(file.path, 259);
  LUMO_IMPORT_REQUEST request{};
  request.size = sizeof request;
  request.mode = LUMO_MODE_MERGED;
  request.singleLayer = 1;
  bool ok = lumoImportToPicture(nullptr, &file, picture, &request) == 0;
  if (ok) {
    void* layer = lumoGetLayer(picture, 1, nullptr);
    LumoRect rect{};
    int32_t depth = 24;
    // This call reports success with a number above 0, while import and reading the bits report it
    // with 0.
    ok = layer && lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &rect, sizeof rect, 0) > 0;
    if (ok) {
      lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
      out.width = rect.right - rect.left;
      out.height = rect.bottom - rect.top;
      out.depth = depth;
      const int bytes = depth == 8 ? 1 : 3;
      // Sized before the call, which writes straight into it.
      out.rows.assign(static_cast<size_t>(out.width) * out.height * bytes, '\0');
      ok = lumoGetLayerBits(out.rows.data(), layer, rect, out.width * bytes) == 0;
    }
  }
  lumoDestroyPicture(picture);
  return ok;
}

namespace {
// A null reference gives an empty string, since the buffer starts zeroed.
std::wstring FileOf(OpacLumoFSRef* ref) {
  wchar_t buffer[1024] = {};
  if (ref) Lumo0FSRToUTF16(ref, buffer, 1024);
  return buffer;
}
}  // namespace

std::wstring LayerFile(IObject* object) {
  Ref<ILayer> layer(object->GetLayer());
  return layer ? FileOf(layer->GetFile()) : L"";
}
std::wstring MaskFile(IObject* object) {
  Ref<IMask> mask(object->GetMask());
  return mask ? FileOf(mask->GetFile()) : L"";
}
int32_t LayerLocation(IObject* object) {
  Ref<ILayer> layer(object->GetLayer());
  return layer ? layer->GetPictureLocationKind(0) : -1;
}
int32_t MaskLocation(IObject* object) {
  Ref<IMask> mask(object->GetMask());
  return mask ? mask->GetPictureLocationKind(0) : -1;
}
std::string IdOf(IElement* element) {
  char buffer[260] = {};
  if (element) element->GetID(buffer, sizeof buffer);
  return buffer;
}
PubVorPE::tagTransInfo LayerRecord(IObject* object) {
  PubVorPE::tagTransInfo info;
  Ref<ILayer> layer(object->GetLayer());
  ITransform* t = nullptr;
  if (layer && layer->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t)) == S_OK) {
    // `t` is a plain pointer, so the reference from QueryInterface is released by hand.
    t->GetTransInfo(&info);
    t->Release();
  }
  return info;
}

// Each call hands out a new clone of the seed page's first object. The seed project is built once
// and kept; if that fails, this and later calls return null.
IObject* MakeTestTextSeed() {
  static IProject* seed = [] {
    const std::string xml = R"(<?xml version="1.0"?><vortalpe version="1"><page id="seed" width="100" height="100">
<object id="picture"><t w="0.5" h="0.5"/><layer kind="200"><t/></layer><mask kind="400"><t/></mask></object>
</page></vortalpe>)";
    // The process id keeps test programs running side by side from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("zx-bundlo-text-seed-" + std::to_string(::getpid()) + ".prj");
    // release() takes the project out of its Ref, which would otherwise let go of it when the
    // lambda ends.
    IProject* project = ProjectFromXml(file, xml).release();
    std::error_code ec;
    std::filesystem::remove(file, ec);
    return project;
  }();
  if (!seed) return nullptr;
  Ref<IPage> page(seed->GetPage(0));
  Ref<IObject> first(page ? page->GetChild(0) : nullptr);
  return first ? static_cast<IObject*>(first->Clone()) : nullptr;
}

}  // namespace bundlo::testing
