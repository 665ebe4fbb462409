// Text objects as pictures: the engine renders the text into a colour and an
// alpha picture, and a picture object carrying them takes the text's place,
// so that the print service needs no fonts.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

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
#include "util/Pz4Lock.h"
#include "util/PzPath.h"

namespace bundlo {

using PubVorPE::IElement;
using PubVorPE::ILayer;
using PubVorPE::IMask;
using PubVorPE::IObject;
using PubVorPE::IPage;
using PubVorPE::IText;
using PubVorPE::ITransform;
using PubVorPE::tagPaperInfo;
using PubVorPE::tagPeLayerRenderRequest;
using PubVorPE::tagTransInfo;

namespace {

// The location kind set on a layer or mask once its file name has been switched to the moved copy.
constexpr int32_t kLocationCopy = 2;

// An empty path is ignored, so the cleanup code can call this for a colour picture that was never
// made. The result of the removal is dropped: a temporary that has already been renamed away is no
// error.
void RemoveFile(const std::wstring& path) {
  if (!path.empty()) zx::Files().Remove(zx::ToPath(path));
}

// Filled by RenderText. After a success the caller has to remove the temporaries; after a failure
// the picture is null and both paths are empty.
struct RenderedText {
  Ref<IObject> picture;       // the prototype's clone carrying the pictures
  std::wstring colour, alpha;  // the temporary TIFFs (no colour: a one-colour text)
};

// Either layer may be null, as the colour layer is for a one-colour text.
void DestroyLayers(void* colour, void* alpha) {
  if (colour) lumoDestroyLayer(colour);
  if (alpha) lumoDestroyLayer(alpha);
}

// The object shows some part on its page's paper.
bool ShowsOnPaper(IObject* object) {
  // Clips the bounds to the paper and asks whether an area is left. Bounds from -50 to 0 clip to
  // left 0 and right 0, so an object that merely touches the edge does not show. A failed query
  // also counts as not showing, and the caller then removes the object instead of hiding it.
  PubVorPE::tagDRECT bounds;
  if (!object->GetDBounds(&bounds)) return false;
  Ref<IPage> page(object->GetPage());
  tagPaperInfo paper;
  if (!page || !page->GetPaperInfo(&paper)) return false;
  const double left = std::max(bounds.left, 0.0), top = std::max(bounds.top, 0.0);
  const double right = std::min(bounds.right, static_cast<double>(paper.width));
  const double bottom = std::min(bounds.bottom, static_cast<double>(paper.height));
  return right > left && bottom > top;
}

// A layer of the imaging platform with the rows; null on failure.
// The text's pictures are working files of this export, read back before
// the package is written: saved without flushes. Their bytes are those of
// the ordinary TIFF save.
bool SaveWorkingTiff(void* layer, const std::wstring& path) {
  static const int32_t kTiff[3] = {0, 0, 90};
  // The copy below writes no terminator; the zeroed record supplies it. Paths of 260 characters or
  // more are refused before anything is copied.
  if (!layer || path.empty() || path.size() >= 260) return false;
  LUMO_FILE_RECORD file{};
  std::wmemcpy(file.path, path.data(), path.size());
  IO_OUTOPTION request{};
  request.size = sizeof request;
  request.format = LUMO_FORMAT_TIFF;
  request.option12 = 1;
  request.flags = LUMO_OUT_SCRATCH;
  request.formatOptions = kTiff;
  return lumoExportLayer(static_cast<LumoFilter*>(CPz4ImgFunc::GetLumoLibIoFilter()), &file, layer, &request) == 0;
}

// Builds a layer of the given depth from rows of pitch bytes each. The caller owns the result and
// destroys it through DestroyLayers.
void* MakeLayer(int32_t width, int32_t height, int32_t depth, const std::vector<uint8_t>& rows, int32_t pitch) {
  const LumoRect rect{0, 0, width, height};
  void* layer = lumoCreateLayer(rect, 0);
  if (!layer) return nullptr;
  // The two calls report in opposite ways: 0 means failure for the property, and anything but 0
  // means failure for the bits. The depth is set first, because the rows are laid out for it.
  if (lumoSetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0) == 0 ||
      lumoSetLayerBits(rows.data(), layer, rect, pitch, -1) != 0) {
    lumoDestroyLayer(layer);
    return nullptr;
  }
  return layer;
}

// Renders the text into memory, saves the result as temporary TIFFs and hands them to a clone of
// the seed. False means that no temporary is left behind and out is empty; the caller then hides
// or removes the text.
bool RenderText(IObject* object, IObject* seed, RenderedText& out) {
  Ref<ILayer> layer(object->GetLayer());
  IText* text = QueryPeObjText(object);
  if (!layer || !text || !ShowsOnPaper(object)) return false;
  PubVorPE::tagDRECT engineBounds;
  object->GetDBounds(&engineBounds);
  const tagDRECT bounds{engineBounds.left, engineBounds.top, engineBounds.right, engineBounds.bottom};

  // The order of these locals matters. They are destroyed in reverse at each return below, so the
  // detaching ends first, then the page reference goes, and the lock is released last.
  CLockCri lock(CPeOperateCri::GetCri());
  Ref<IPage> page(object->GetPage());
  CTmpRemovePageFromObj detached(page.get());

  // If one of the three attribute tests holds, the text needs a colour picture. Otherwise an alpha
  // picture is enough, and the text's single colour becomes the fill of the picture object.
  const bool wantColour = text->GetAttributeTest(0) || text->GetAttributeTest(1) || text->GetAttributeTest(2);
  RECT rounded;
  PEMatrix::DRect2Rect(rounded, bounds);
  const int32_t width = rounded.right - rounded.left, height = rounded.bottom - rounded.top;
  // Bounds with a small but real area can still round to an empty rectangle, which has no pixels
  // to render.
  if (width <= 0 || height <= 0) return false;

  // Rows are padded to a multiple of four bytes. With a width of 5, a colour row needs 15 bytes
  // and takes (120 + 31) / 32 * 4 = 16, and an alpha row needs 5 and takes (40 + 31) / 32 * 4 = 8.
  const int32_t colourPitch = ((width * 24 + 31) / 32) * 4, alphaPitch = ((width * 8 + 31) / 32) * 4;
  std::vector<uint8_t> colourRows, alphaRows;
  try {
    if (wantColour) colourRows.assign(static_cast<size_t>(colourPitch) * static_cast<size_t>(height), 0);
    alphaRows.assign(static_cast<size_t>(alphaPitch) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    // A text too large for memory is treated like one that cannot be rendered; it does not end the
    // export.
    return false;
  }
  tagPeLayerRenderRequest request;
  // The target starts at 0, 0 because the buffers cover just the text's rectangle, not the page.
  // The buffers start zeroed, and a null colour buffer with pitch 0 asks for alpha alone.
  request.target = {0, 0, width, height};
  request.colour = wantColour ? colourRows.data() : nullptr;
  request.colourPitch = wantColour ? colourPitch : 0;
  request.alpha = alphaRows.data();
  request.alphaPitch = alphaPitch;
  if (!layer->RenderToRequest(&request)) return false;

  void* colour = wantColour ? MakeLayer(width, height, 24, colourRows, colourPitch) : nullptr;
  void* alpha = MakeLayer(width, height, 8, alphaRows, alphaPitch);
  // A null colour layer is a failure only if colour was wanted.
  if ((wantColour && !colour) || !alpha) {
    DestroyLayers(colour, alpha);
    return false;
  }
  // The colour file is created first, so when the alpha file fails there may be a colour file to
  // remove. The paths are cleared too, so that the caller does not take them for pictures.
  if ((wantColour && !CPzPath::CreateMyTmpFile(out.colour, L".tiff", nullptr)) ||
      !CPzPath::CreateMyTmpFile(out.alpha, L".tiff", nullptr)) {
    RemoveFile(out.colour);
    out.colour.clear();
    out.alpha.clear();
    DestroyLayers(colour, alpha);
    return false;
  }
  // Each text gets its own clone, so the shared seed never carries the file names of one text into
  // the next.
  out.picture.reset(static_cast<IObject*>(seed->Clone()));
  const bool saved = out.picture && SaveWorkingTiff(alpha, out.alpha) && (!colour || SaveWorkingTiff(colour, out.colour));
  // The pixels are on disk by now or the save has failed; the layers are not needed in either
  // case.
  DestroyLayers(colour, alpha);
  if (!saved) {
    RemoveFile(out.colour);
    RemoveFile(out.alpha);
    out = RenderedText();
    return false;
  }
  // With colour, the picture shows the colour file. Without it, a plain fill in the text's colour
  // takes that place. In both cases the alpha file set below as the mask gives the letters their
  // shape.
  if (wantColour)
    PH::SetPeLayerFileName(out.picture.get(), out.colour.c_str(), 1, 0);
  else
    out.picture->SetColourFill(1, 1, text->GetColour());
  PH::SetPEObjMaskFileName(out.picture.get(), out.alpha.c_str(), 0);
  return true;
}

// The record that maps the container's space into paper units.
bool ContainerRecord(IObject* text, tagTransInfo& record) {
  // A text nested in another object is measured in that object's content space, one directly on a
  // page in the page's space.
  if (Ref<IObject> parent{text->GetParent()}) return parent->GetContentTransInfo(&record) != 0;
  Ref<IPage> page(text->GetContainerPage());
  return page && page->GetTransInfo(&record) != 0;
}

// Puts the picture object at the text's index in its container, over the
// text's bounds; the text is hidden.
bool ReplaceText(IObject* text, IObject* picture) {
  Ref<IObject> parent(text->GetParent());
  Ref<IPage> pageElement(text->GetContainerPage());
  if (!pageElement) return false;
  IElement* container = parent ? static_cast<IElement*>(parent.get()) : static_cast<IElement*>(pageElement.get());
  // The index is looked up before anything changes. A text that is not found in its container ends
  // the replacement while the text is still visible.
  const int32_t index = PH::GetPeSubObjIndex(container, text, nullptr);
  if (index < 0) return false;

  Ref<IObject> clone(static_cast<IObject*>(text->Clone()));
  if (!clone) return false;
  tagTransInfo own, cloned;
  ITransform* ownTransform = nullptr;
  ITransform* cloneTransform = nullptr;
  text->QueryInterface(PubVorPE::IID_ITransform, reinterpret_cast<void**>(&ownTransform));
  clone->QueryInterface(PubVorPE::IID_ITransform, reinterpret_cast<void**>(&cloneTransform));
  Ref<ITransform> ownT(ownTransform), cloneT(cloneTransform);
  if (ownT && cloneT && ownT->GetTransInfo(&own) && cloneT->GetTransInfo(&cloned)) {
    const bool same = std::abs(own.x - cloned.x) < 1e-6 && std::abs(own.y - cloned.y) < 1e-6 &&
                      std::abs(own.width - cloned.width) < 1e-6 && std::abs(own.height - cloned.height) < 1e-6 &&
                      std::abs(own.angle - cloned.angle) < 1e-6 && std::abs(own.skew - cloned.skew) < 1e-6 &&
                      own.mirror == cloned.mirror;
    if (!same) cloneT->SetTransInfo(&own);
  }

  // The clone's bounds while it still stands where the text stands.
  PubVorPE::tagDRECT bounds;
  text->GetDBounds(&bounds);
  text->SetVisible(0);
  text->SetKept35(1);
  text->SetKept38(0);
  if (!container->InsertChild(index, picture)) return false;

  // The bounds are paper units; the container's space is its own.
  tagTransInfo space;
  // Both sizes are divisors below, so a container with zero width or height cannot be used for
  // placing.
  if (!ContainerRecord(text, space) || space.width == 0 || space.height == 0) return false;
  // The record's x and y act as the centre of the container, and positions are fractions of its
  // size. A text from 100 to 300 has its centre at 200; in a container at x 400 with width 800
  // that gives (200 - 400) / 800 = -0.25. A mirrored container turns it into 0.25.
  const double cx = ((bounds.left + bounds.right) / 2 - space.x) / space.width * (space.mirror ? -1 : 1);
  const double cy = ((bounds.top + bounds.bottom) / 2 - space.y) / space.height;
  tagTransInfo placed;
  placed.x = cx;
  placed.y = cy;
  ITransform* pictureTransform = nullptr;
  picture->QueryInterface(PubVorPE::IID_ITransform, reinterpret_cast<void**>(&pictureTransform));
  Ref<ITransform> pictureT(pictureTransform);
  if (pictureT) pictureT->SetTransInfo(&placed);
  Ref<IMask> mask(picture->GetMask());
  ITransform* maskTransform = nullptr;
  if (mask) mask->QueryInterface(PubVorPE::IID_ITransform, reinterpret_cast<void**>(&maskTransform));
  Ref<ITransform> maskT(maskTransform);
  // The mask carries the size, again as a fraction: a text 200 wide in a container 800 wide gives
  // 0.25. The absolute value keeps the size positive where the container's own width or height is
  // negative.
  if (maskT) {
    tagTransInfo size;
    size.width = (bounds.right - bounds.left) / std::abs(space.width);
    size.height = (bounds.bottom - bounds.top) / std::abs(space.height);
    maskT->SetTransInfo(&size);
  }
  // This comes last because the layer is fitted to the mask, which has its size only now.
  if (Ref<ILayer> layer{picture->GetLayer()}) layer->FitToMask();
  return true;
}

// Moves our own temporary picture to its copy name (refused when the name
// exists); across file systems it is copied.
int MoveExclusive(const std::wstring& from, const std::wstring& to) {
  // Returns 0 or an error number. The flag makes the kernel refuse an existing target in the same
  // step as the rename, so no other writer can slip in between a check and the move.
  if (::renameat2(AT_FDCWD, zx::WideToUtf8(from).c_str(), AT_FDCWD, zx::WideToUtf8(to).c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // These three errors mean that a rename cannot do the job: another file system, or no support
  // for the flag. The copy is tried for them; others, such as an existing target, go back to the
  // caller. A copy leaves the source, which the caller removes.
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) return errno;
  bool missing = false;
  return CopyPictureExclusive(from, to, missing);
}

}  // namespace

// Renders the text, takes names for its pictures, moves them there and puts the picture object in
// the text's place. A text that cannot be rendered still returns 0, so one bad text does not stop
// the export; a missing seed or a failed move does return an error.
int32_t CPZPrjIsolator::_ProcessOnePeObjLayerText(IObject* object, const std::wstring& contents, int32_t& counter) {
  IObject* seed = TextSeed();
  if (!seed) {
    LogFormat(L"--Error: Failed to init raster object seed in _ProcessOnePeObjLayerText.");
    return kIsolateNoTextSeed;
  }
  RenderedText rendered;
  if (!RenderText(object, seed, rendered)) {
    if (ShowsOnPaper(object))
      object->SetVisible(0);
    else
      PH::RemoveObjFromParent(object);
    return 0;
  }
  std::wstring colourCopy, alphaCopy;
  // A one-colour text skips the colour name, and the alpha name is not taken if the colour name
  // failed. So no name is requested for a picture that will not be stored.
  const bool colourNamed = rendered.colour.empty() ||
                           !(colourCopy = TakeConName(contents, counter, ExtensionOf(rendered.colour))).empty();
  if (colourNamed) alphaCopy = TakeConName(contents, counter, ExtensionOf(rendered.alpha));
  if (colourNamed && !alphaCopy.empty()) {
    const bool copied = (rendered.colour.empty() || MoveExclusive(rendered.colour, colourCopy) == 0) &&
                        MoveExclusive(rendered.alpha, alphaCopy) == 0;
    if (!copied) {
      RemoveFile(rendered.colour);
      RemoveFile(rendered.alpha);
      RemoveFile(colourCopy);
      RemoveFile(alphaCopy);
      LogFormat(L"--Error: Failed to Copy File for text obj in _ProcessOnePeObjLayerText");
      return kIsolateTextCopyFailed;
    }
  }
  // Until here the picture object names the temporaries given to it by RenderText. It now gets the
  // names of the moved files, and its layer and mask are marked as copies.
  if (ReplaceText(object, rendered.picture.get())) {
    if (!colourCopy.empty()) {
      PH::SetPeLayerFileName(rendered.picture.get(), colourCopy.c_str(), 1, 0);
      if (Ref<ILayer> layer{rendered.picture->GetLayer()}) layer->SetPictureLocationKind(0, kLocationCopy);
    }
    if (!alphaCopy.empty()) {
      PH::SetPEObjMaskFileName(rendered.picture.get(), alphaCopy.c_str(), 0);
      if (Ref<IMask> mask{rendered.picture->GetMask()}) mask->SetPictureLocationKind(0, kLocationCopy);
    }
  }
  // Reached whether or not the replacement worked. After a rename there is nothing left under
  // these names; after a copy the temporaries are still there.
  RemoveFile(rendered.colour);
  RemoveFile(rendered.alpha);
  return 0;
}

}  // namespace bundlo
