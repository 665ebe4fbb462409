// The imaging layer's file plug-in for the engine's project files: a ".prj"
// or ".cft" opened as a picture gives its first page drawn to fit
// 640 x 640, so that the imaging layer reads project files without linking
// the engine. Installed in the program's "Plugin" folder.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "platform/vortalpe/PubVorPE.h"
#include "zxprjimport_export.h"

namespace {

using namespace PubVorPE;

constexpr int32_t kPreviewSide = 640;

// Each engine reference in Import sits in a Ref, so every early return gives back what was taken
// so far.
template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// The side scaled by the factor, at least one pixel.
int32_t Scaled(int32_t side, double factor) {
  // A side of 1 at factor 0.32 rounds to 0 and is raised to 1, so no later buffer or layer has an
  // empty side.
  return std::max<int32_t>(1, static_cast<int32_t>(std::lround(side * factor)));
}

// Returns 0 on success and -1 on failure. The picture's size is set before anything is drawn, so a
// failure in drawing leaves the size properties already set.
int Import(const wchar_t* path, void* picture, const LUMO_IMPORT_REQUEST* request) {
  IPeEngine* root = nullptr;
  if (VorPE_CreateProject(&CLSID_VortalPE, &root) != 0 || !root) return -1;
  Ref<IPeEngine> engine(root);
  OpacLumoFSRef* file = Lumo0FSRCreateWithPath(path);
  if (!file) return -1;
  Ref<IProject> project(engine->Open(file));
  // The file reference is needed only for Open, so it goes back here, ahead of the check, whether
  // or not a project came out.
  Lumo0FSRRelease(file);
  if (!project || project->GetPageCount() < 1) return -1;
  Ref<IPage> page(project->GetPage(0));
  if (!page) return -1;
  tagPaperInfo paper;
  // Both sides are divisors below, so a page without a positive size is refused first.
  if (!page->GetPaperInfo(&paper) || paper.width <= 0 || paper.height <= 0) return -1;

  // The first page fitted to 640 x 640; a reduced import reduces further.
  double zoom = std::min(static_cast<double>(kPreviewSide) / paper.width, static_cast<double>(kPreviewSide) / paper.height);
  // A 2000 x 1000 page has zoom min(0.32, 0.64) = 0.32 and gives 640 x 320. Smaller pages are
  // enlarged: 100 x 50 has zoom 6.4 and gives 640 x 320 too.
  int32_t width = Scaled(paper.width, zoom), height = Scaled(paper.height, zoom);
  // A fit request only shrinks: a box that already holds the preview, or one with a side of zero
  // or less, leaves the size alone.
  if (request->mode == LUMO_MODE_FIT && request->fitWidth > 0 && request->fitHeight > 0 &&
      (width > request->fitWidth || height > request->fitHeight)) {
    // 640 x 320 into a box of 160 x 160 gives min(0.25, 0.5) = 0.25, so zoom goes from 0.32 to
    // 0.08 and the sides, taken again from the paper, become 160 x 80.
    const double fit = std::min(static_cast<double>(request->fitWidth) / width, static_cast<double>(request->fitHeight) / height);
    zoom *= fit;
    width = Scaled(paper.width, zoom);
    height = Scaled(paper.height, zoom);
  } else if (request->mode == LUMO_MODE_LEVEL && request->level > 0) {
    // Each level halves the sides and levels above 3 count as 3, so 640 x 320 never goes below 80
    // x 40. The cap also bounds the shift.
    const int level = std::min(request->level, 3);
    zoom /= (1 << level);
    width = Scaled(paper.width, zoom);
    height = Scaled(paper.height, zoom);
  }
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &width, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &height, 4, 0);
  // An information request needs the two sizes only and ends before the page is drawn.
  if (request->mode == LUMO_MODE_INFO) return 0;

  // Three bytes a pixel, rounded up to a multiple of four: a width of 5 takes 15 bytes and gets a
  // stride of 16.
  const int32_t stride = (width * 3 + 3) & ~3;
  std::vector<uint8_t> rows;
  try {
    // Every byte starts at 0xFF, so the page is drawn onto white.
    rows.assign(static_cast<size_t>(stride) * static_cast<size_t>(height), 0xFF);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  tagPeRenderTarget target;
  target.pixels = rows.data();
  target.stride = stride;
  target.rect = {0, 0, width, height};
  tagPeRenderRequest render;
  // The zoom is worked out again from the rounded sides, for each axis, so that the page fills the
  // bitmap exactly. Paper of 2000 x 333 gives 640 x 107, with zoomY 107 / 333 = 0.3213 instead of
  // 0.32.
  render.zoomX = static_cast<double>(width) / paper.width;
  render.zoomY = static_cast<double>(height) / paper.height;
  render.drawn = {0, 0, width, height};
  render.target = &target;
  if (!page->Render(&render)) return -1;

  void* layer = lumoCreateLayer(LumoRect{0, 0, width, height}, 0);
  if (!layer) return -1;
  // The layer is destroyed here if either step fails. Once it is inserted, this code no longer
  // releases it.
  if (lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, width, height}, stride, -1) != 0 ||
      lumoInsertLayer(picture, layer, 1) != 0) {
    lumoDestroyLayer(layer);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

// The size is tested before the compare, so a head shorter than eight bytes is answered with 0 and
// not read past its end.
ZXPRJIMPORT_EXPORT int lumoPlugInProbe(const unsigned char* head, size_t size) {
  return head && size >= 8 && std::memcmp(head, "VortalPE", 8) == 0 ? 1 : 0;
}

// Exceptions must not cross the C interface, so whatever Import throws becomes -1, after its Refs
// have released what they held.
ZXPRJIMPORT_EXPORT int lumoPlugInImport(const wchar_t* path, void* picture, const LUMO_IMPORT_REQUEST* request) {
  if (!path || !picture || !request) return -1;
  try {
    return Import(path, picture, request);
  } catch (...) {
    return -1;
  }
}

}  // extern "C"
