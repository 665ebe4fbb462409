// Photos are cut down to what their masks show plus a 2 % margin and
// resampled down to their placed size, so that a package carries no unused
// pixels.
#include <cmath>
#include <memory>

#include "core/PackLog.h"
#include "isolate/PeObjHelpers.h"
#include "isolate/PrjIsolator.h"
#include "platform/FileSystem.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "project/PeHelper.h"
#include "project/PePrjWrappers.h"
#include "util/PEMatrix.h"
#include "util/Pz4ImgFunc.h"
#include "util/RectGeometry.h"

namespace bundlo {

using PubVorPE::ILayer;
using PubVorPE::IMask;
using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::ITransform;

namespace {

constexpr int32_t kPhotoLayer = 200;

// QueryInterface hands out a counted reference, which the returned Ref takes over. A null object
// or a refused interface gives null, so callers test only the result.
Ref<ITransform> TransformOf(IUnknown* object) {
  ITransform* transform = nullptr;
  if (!object || object->QueryInterface(PubVorPE::IID_ITransform, reinterpret_cast<void**>(&transform)) != S_OK) return nullptr;
  return Ref<ITransform>(transform);
}

// The comparisons are negated so that a NaN edge counts as empty too: every comparison with NaN is
// false.
bool Empty(const tagDRECT& r) { return !(r.right > r.left) || !(r.bottom > r.top); }

// Deletes the file from disk as well as its name from the layer, so it may only be given the
// working copy, never a picture of the user's.
void ClearPicture(ILayer* layer, const std::wstring& file, const wchar_t* warning) {
  zx::Files().Remove(zx::ToPath(file));
  PH::SetPeLayerFileName(layer, L"", 1, 0);
  LogFormat(warning, file.c_str());
}

// The name with "_crop" before its extension.
std::wstring CropName(const std::wstring& file) {
  // "/x/CON00007.jpg" becomes "/x/CON00007_crop.jpg". The extension has to stay, because the save
  // further down picks the format by it.
  const std::wstring extension = ExtensionOf(file);
  return file.substr(0, file.size() - extension.size()) + L"_crop" + extension;
}

}  // namespace

// Works on the file the layer names and overwrites it, so _ProcessOnePeObjLayer points the layer
// at the fresh copy first. The geometry is settled before the picture is opened, and the new
// placement is written last, once the smaller file is in place.
int CropResizePeLayerFileName(IObject* object) {
  if (!object) return 0;
  Ref<ILayer> layer(object->GetLayer());
  Ref<IMask> mask(object->GetMask());
  if (!layer || layer->GetKind() != kPhotoLayer || !mask || QueryPeObjText(object)) return 0;
  Ref<IPage> pageElement(object->GetContainerPage());
  if (!pageElement) return 0;

  Ref<ITransform> layerTransform = TransformOf(layer.get());
  if (!layerTransform) return 0;
  PubVorPE::tagTransInfo t;
  layerTransform->GetTransInfo(&t);
  // The transform was read before the flags are cleared and is written back after, so the
  // placement holds whatever clearing them does to it.
  if (layer->GetFlag43() || layer->GetFlag45()) {
    layer->SetExtraFlags(0, 0);
    layerTransform->SetTransInfo(&t);
  }
  PubVorPE::tagTransInfo content;
  object->GetContentTransInfo(&content);
  Ref<IPage> page(object->GetPage());
  // Declared after `page`, so on each return below it is destroyed first, while the page reference
  // is still held.
  CTmpRemovePageFromObj detached(page.get());

  layerTransform->GetTransInfo(&t);
  if (std::abs(t.skew) > 0.1) return 0;
  // The engine's content record is in paper units already.
  const double placedWidth = t.width * content.width, placedHeight = t.height * content.height;

  // Layer and mask rectangles in the object's own space.
  PubVorPE::tagDRECT l, m;
  {
    // The identity transform is set on a clone, so the bounds come out free of the object's own
    // placement and the real object is not moved.
    Ref<IObject> clone(static_cast<IObject*>(object->Clone()));
    Ref<ITransform> cloneTransform = TransformOf(clone.get());
    if (!clone || !cloneTransform) return 0;
    PubVorPE::tagTransInfo identity;
    cloneTransform->SetTransInfo(&identity);
    Ref<ILayer> cloneLayer(clone->GetLayer());
    Ref<IMask> cloneMask(clone->GetMask());
    if (!cloneLayer || !cloneMask || !cloneLayer->GetBounds(&l) || !cloneMask->GetBounds(&m)) return 0;
  }
  const double lw = l.right - l.left, lh = l.bottom - l.top;
  // The margin is 2 % of the layer's size, not the mask's. With a layer from 0 to 1000 and a mask
  // from 200 to 600 it is 20, so the cut runs from 180 to 620. With a mask from 0 to 600 the grown
  // edge of -20 is clipped back to 0.
  tagDRECT grown{m.left - lw * 0.02, m.top - lh * 0.02, m.right + lw * 0.02, m.bottom + lh * 0.02};
  tagDRECT v{std::max(l.left, grown.left), std::max(l.top, grown.top), std::min(l.right, grown.right),
             std::min(l.bottom, grown.bottom)};

  std::wstring file;
  PH::GetPeLayerFileName(layer.get(), file);
  RECT roundedV;
  PEMatrix::DRect2Rect(roundedV, v);
  // A mask beside the layer ends here: layer 0 to 100 and mask 150 to 200 give a cut from 148 to
  // 100. A sliver can pass as doubles and still be empty in whole units, hence the second test.
  if (Empty(v) || roundedV.right <= roundedV.left || roundedV.bottom <= roundedV.top) {
    ClearPicture(layer.get(), file, L"--Warning: CropResizePeLayerFileName crop RECT empty:--%ls--");
    return 1;
  }
  const bool crop = l.left < grown.left || l.top < grown.top || l.right > grown.right || l.bottom > grown.bottom;

  void* picture = CPz4ImgFunc::OpenImgFile(file.c_str(), DEFLATE_LEVEL_0);
  if (!picture) {
    LogFormat(L"--Warning: CropResizePeLayerFileName open file failed:--%ls--", file.c_str());
    return 0;
  }
  // From here the pixels and the picture are freed separately, until lumoInsertLayer joins them
  // again. Every early return in between has to destroy both.
  void* pixels = lumoRemoveLayer(picture, 1, 0);
  if (!pixels) {
    lumoDestroyPicture(picture);
    LogFormat(L"--Warning: CropResizePeLayerFileName zurEridozOzari failed:--%ls--", file.c_str());
    return 0;
  }
  // Takes over a new layer and frees the old one. On null the old pixels stay, so the caller may
  // carry on with them.
  auto replace = [&](void* next) {
    if (!next) return false;
    lumoDestroyLayer(pixels);
    pixels = next;
    return true;
  };
  SIZE size = CPz4ImgFunc::GetLumoLayerSize(pixels);
  const auto targetWidth = static_cast<long>(placedWidth), targetHeight = static_cast<long>(placedHeight);
  // Only ever shrinks: a photo 4000 pixels wide placed at 1200.6 becomes 1200 wide, one of 800 is
  // left alone. A failed resample is tolerated, and the size is read again because the cut below
  // is scaled by it.
  if (size.cx > placedWidth && targetWidth >= 1 && targetHeight >= 1 &&
      replace(CPz4ImgFunc::ResampleLayer(pixels, targetWidth, targetHeight, 2)))
    size = CPz4ImgFunc::GetLumoLayerSize(pixels);
  // The field bits are set (not added): the record read has them all.
  if (t.mirror && replace(CPz4ImgFunc::FlipLayer(pixels))) {
    // The mirroring is in the pixels now. Leaving it in the transform too would turn the picture
    // back.
    t.mask |= PubVorPE::kTransMirror;
    t.mirror = 0;
  }
  // With a rotated layer the upright cut is no upright rectangle of pixels, so such photos are
  // resampled but not cut.
  if (crop && std::abs(t.angle) < 1e-7) {
    const tagDRECT relative{v.left - l.left, v.top - l.top, v.right - l.left, v.bottom - l.top};
    tagDRECT scaled;
    // The cut, measured from the layer's corner, becomes pixels: 180 to 620 of 1000 units is 360
    // to 1240 in a picture 2000 pixels wide.
    RT::GetZoomRect(tagDSIZE{lw, lh}, relative, tagDSIZE{static_cast<double>(size.cx), static_cast<double>(size.cy)},
                    scaled, false);
    RECT r;
    r.left = std::max<int32_t>(0, static_cast<int32_t>(std::lround(scaled.left)));
    r.top = std::max<int32_t>(0, static_cast<int32_t>(std::lround(scaled.top)));
    r.right = std::min<int32_t>(size.cx, static_cast<int32_t>(std::lround(scaled.right)));
    r.bottom = std::min<int32_t>(size.cy, static_cast<int32_t>(std::lround(scaled.bottom)));
    if (r.right <= r.left || r.bottom <= r.top) {
      lumoDestroyLayer(pixels);
      lumoDestroyPicture(picture);
      PH::SetPeLayerFileName(layer.get(), L"", 1, 0);
      LogFormat(L"--Warning: CropResizePeLayerFileName crop RECT empty2:--%ls--", file.c_str());
      return 1;
    }
    tagLmx_CropResize parameters{LumoRect{r.left, r.top, r.right, r.bottom}, 1, 1, 1, 1, 2};
    // Nothing has been saved yet, so giving up here leaves both the copy and its placement as they
    // were.
    if (!replace(CPz4ImgFunc::CropResizeLayer(pixels, &parameters))) {
      lumoDestroyLayer(pixels);
      lumoDestroyPicture(picture);
      return 0;
    }
    size = CPz4ImgFunc::GetLumoLayerSize(pixels);
    t.mask |= PubVorPE::kTransX | PubVorPE::kTransY | PubVorPE::kTransWidth | PubVorPE::kTransHeight;
    // x and y move by the distance between the two centres, scaled from layer units to the
    // transform's. With a layer from 0 to 1000, a cut from 180 to 620 and a width of 0.5, x drops
    // by 0.05 and the width becomes 0.22, so the visible part stays where it was.
    t.x -= ((l.left + l.right) / 2 - (v.left + v.right) / 2) * t.width / lw;
    t.y -= ((l.top + l.bottom) / 2 - (v.top + v.bottom) / 2) * t.height / lh;
    t.width = t.width * (v.right - v.left) / lw;
    t.height = t.height * (v.bottom - v.top) / lh;
  }

  const int32_t width = size.cx, height = size.cy;
  const LumoRect rect{0, 0, width, height};
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &width, 4, 0);
  lumoSetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &height, 4, 0);
  lumoSetLayerProperty(pixels, LUMO_PROP_LAYER_RECT, &rect, sizeof rect, 0);
  // Zero means the picture has taken the layer and frees it with itself. Otherwise it is still
  // ours to destroy.
  if (lumoInsertLayer(picture, pixels, 1) != 0) lumoDestroyLayer(pixels);

  const std::wstring cropped = CropName(file);
  const std::wstring extension = ExtensionOf(file);
  int saved = 0;
  if (zx::EqualsNoCase(extension, L".tif") || zx::EqualsNoCase(extension, L".tiff")) {
    saved = CPz4ImgFunc::SaveHLumoLayer2TiffFile(lumoGetLayer(picture, 1, nullptr), cropped.c_str());
  } else {
    const int32_t quality[2] = {0, 90};
    IO_OUTOPTION options{};
    options.size = sizeof options;
    // By the name: a JPEG (the usual photo) at quality 90; a PNG or BMP
    // keeps its own format and transparency rather than JPEG bytes under
    // its name.
    options.format = LUMO_FORMAT_BY_NAME;
    options.option8 = 0;
    options.option12 = 1;
    // Only an intermediate: renamed over the working copy below.
    options.flags = LUMO_OUT_SCRATCH;
    options.formatOptions = quality;
    saved = CPz4ImgFunc::SaveLumoPictToDisk(picture, cropped.c_str(), &options);
  }
  if (!saved) LogFormat(L"--Warning: CropResizePeLayerFileName ZidoZevIvovAzAduz failed:--%ls--", cropped.c_str());
  // The new placement fits only the cut file, so it is written after the rename has succeeded. If
  // the save or the rename fails, the full copy and its old placement still belong together.
  if (saved && PictureFileExists(cropped) &&
      zx::Files().Rename(zx::ToPath(cropped), zx::ToPath(file)) == 0) {
    layerTransform->SetTransInfo(&t);
  }
  // After a successful rename there is nothing left under this name. After a failure this clears
  // the leftover.
  zx::Files().Remove(zx::ToPath(cropped));
  lumoDestroyPicture(picture);
  return 1;
}

}  // namespace bundlo
