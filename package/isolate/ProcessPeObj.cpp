// What happens to each page object during isolation: whether it stays, goes
// or keeps pointing outside the package, and the copies of its pictures.
#include <cstring>
#include <memory>

#include "contentdb/Pz4DB.h"
#include "core/PackLog.h"
#include "isolate/PeObjHelpers.h"
#include "isolate/PrjIsolator.h"
#include "platform/Folders.h"
#include "platform/Text.h"
#include "project/PeHelper.h"
#include "project/PzPrjFrameObj.h"
#include "project/PzPrjObj.h"
#include "util/PZ4StrTool.h"
#include "util/PzPath.h"

namespace bundlo {

using namespace PubVorPE;

namespace {

// The first kind goes with pictures copied under "Contents", the second with those
// ContentLibraryRule leaves in the user data folder.
constexpr int32_t kLocationCopy = 2;
constexpr int32_t kLocationContentLibrary = 4;
constexpr int32_t kTiledLayer = 205;
constexpr int32_t kTiledMask = 406;
constexpr int32_t kPartnerObjType = 15;
constexpr size_t kMaxNameChars = 519;

// Empty names never match, so an object without a picture is not taken for the demo one.
bool IsDemoPicture(const std::wstring& path) {
  const std::wstring demo = CPzPath::GetDemoPicFile();
  return !path.empty() && !demo.empty() && zx::EqualsNoCase(path, demo);
}

std::wstring Cut(std::wstring name) {
  if (name.size() > kMaxNameChars) name.resize(kMaxNameChars);
  return name;
}

// Separators as this system writes them; 1 when the name changed.
bool FixSeparators(std::wstring& name) {
  bool changed = false;
  for (wchar_t& c : name)
    if (c == L'\\') c = L'/', changed = true;
  return changed;
}

// Logs a failed copy and gives its code.
int32_t CopyFailure(int error, bool sourceMissing, const std::wstring& source, const std::wstring& target) {
  LogText(std::string_view(std::strerror(error)));
  // Tested before EEXIST, because a missing source may come with various errno values while EEXIST
  // has to mean the target.
  if (sourceMissing) {
    LogFormat(L"--Error: Failed to Copy File,source not exist.--%x--%ls--", error, source.c_str());
    return kIsolateSourceMissing;
  }
  if (error == EEXIST) {
    LogFormat(L"--Error: Failed to Copy File,dest exist.--%x--%ls--", error, target.c_str());
    return kIsolateTargetExists;
  }
  LogFormat(L"--Error: Failed to Copy File---%x--%ls--%ls--", error, source.c_str(), target.c_str());
  return kIsolateCopyFailed;
}

// The border pictures of a tiled layer or mask, in the order they are handled.
constexpr PH::pe_obj_file_type kBorderOrder[] = {PH::kPeCorner2, PH::kPeCorner1, PH::kPeCorner3, PH::kPeCorner4,
                                                 PH::kPeEdge};

}  // namespace

// Makes a new file on every call, even for a source copied before. When the numbers run out it
// returns 0 with `copy` empty, so callers must test the name as well as the code.
int32_t CPZPrjIsolator::CopyUnderNewName(const std::wstring& source, const std::wstring& contents, int32_t& counter,
                                         std::wstring& copy) {
  copy = TakeConName(contents, counter, ExtensionOf(source));
  if (copy.empty()) return 0;
  bool missing = false;
  const int error = CopyPictureExclusive(source, copy, missing);
  if (error == 0) return 0;
  const int32_t code = CopyFailure(error, missing, source, copy);
  // The caller must not put a name into the project for which there is no file.
  copy.clear();
  return code;
}

// A picture used on three pages is copied once and all three objects get the same name. Only
// finished copies are remembered, so a failed source is tried again. It suits only files that
// nobody changes afterwards, which is why photos do not come through here.
int32_t CPZPrjIsolator::CopyShared(const std::wstring& source, const std::wstring& contents, int32_t& counter,
                                   std::wstring& copy) {
  if (_GetMapFile(source, copy)) return 0;
  const int32_t code = CopyUnderNewName(source, contents, counter, copy);
  if (code == 0 && !copy.empty()) _SetMapFile(source, copy);
  return code;
}

// True means that the object keeps its names and nothing is copied. False sends it on to the
// ordinary copying. Each picture name that is not empty has to lie in the user data folder, so a
// single one outside decides for the whole object.
bool CPZPrjIsolator::ContentLibraryRule(IObject* object) {
  Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object, 1));
  if (!prj) return false;
  const std::string id = PeIdOf(object);
  const bool copyright = zx::EqualsNoCase(zx::Utf8ToWide(id), L"lgcopyright");
  const bool thumb = zx::EqualsNoCase(zx::Utf8ToWide(id), L"lgthumb") && prj->GetPropInt(L"IsAutoThumb", 0) != 0;
  if (copyright || thumb) {
    std::wstring name;
    prj->GetLayerFileName(name);
    if (!name.empty()) {
      const std::wstring extension = ExtensionOf(name);
      const std::wstring big = name.substr(0, name.size() - extension.size()) + L"_big" + extension;
      // "logo.png" gives way to "logo_big.png" when that file exists. This comes before the GUID
      // test, so the larger picture is kept even if the rule then answers false and the object is
      // copied.
      if (PictureFileExists(big)) prj->SetLayerFileName(big.c_str());
    }
  }
  std::wstring guid;
  prj->GetPropString(guid, L"ObjCBGUID", L"");
  if (guid.empty()) return false;
  // A frame naming this very object as its picture is not one; other
  // frames are judged through their inner object.
  auto* frame = prj->GetObjKind() == kPrjObjFrame ? static_cast<IPzPrjFrameObj*>(prj.get()) : nullptr;
  if (frame && frame->GetImagePeObj2() == object) return false;
  // Set at the end of this method, so an object seen before skips the path tests.
  if (prj->GetPropInt(L"isolateProcessed", 0) != 0) return true;
  IObject* examined = frame && frame->GetFramePeObj() ? frame->GetFramePeObj() : object;

  Ref<ILayer> layer(examined->GetLayer());
  Ref<IMask> mask(examined->GetMask());
  std::wstring layerName, maskName, layerEdge, maskEdge;
  if (layer) PH::GetPeLayerFileName(layer.get(), layerName);
  if (mask) PH::GetPEObjMaskFileName(mask.get(), maskName);
  if (layer) PH::GetPeLayerEdgeFileName(layer.get(), layerEdge, PH::kPeEdge);
  if (mask) PH::GetPeMaskEdgeFileName(mask.get(), maskEdge, PH::kPeEdge);
  uint32_t colour = 0;
  // A name that stands for a colour is no file in the library, so the ordinary steps deal with it.
  if (!layerName.empty() && CPzPath::GetColorFromFilePath(layerName, colour)) return false;

  const std::wstring userData = CPzPath::GetPz4AppDataFolder();
  // An empty name passes, since there is nothing that would have to be found.
  auto inside = [&](const std::wstring& name) { return name.empty() || CPzPath::IsSubPathOf(userData, name); };
  if (!inside(layerName) || !inside(maskName) || !inside(layerEdge) || !inside(maskEdge)) return false;
  for (PH::pe_obj_file_type corner : {PH::kPeCorner4, PH::kPeCorner3, PH::kPeCorner1, PH::kPeCorner2}) {
    std::wstring name;
    if (layer) PH::GetPeLayerCornerFileName(layer.get(), name, corner);
    if (!inside(name)) return false;
    name.clear();
    if (mask) PH::GetPeMaskCornerFileName(mask.get(), name, corner);
    if (!inside(name)) return false;
  }
  // Marked only after every name has passed, so no object ends up with some pictures marked as
  // library ones and others not.
  for (int32_t which : {0, 5, 4, 3, 1, 2}) {
    if (layer) layer->SetPictureLocationKind(which, kLocationContentLibrary);
    if (mask) mask->SetPictureLocationKind(which, kLocationContentLibrary);
  }
  prj->SetPropInt(L"isolateProcessed", 1);
  return true;
}

// True leaves the object's pictures uncopied. It holds for an object already marked as a
// partner's, or for one whose picture the material database lists with the partner type and a
// GUID.
bool CPZPrjIsolator::PartnerRule(IObject* object) {
  Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object, 1));
  if (!prj) return false;
  // A frame with a picture speaks through its picture's plain object.
  if (prj->GetObjKind() == kPrjObjFrame) {
    IObject* picture = static_cast<IPzPrjFrameObj*>(prj.get())->GetImagePeObj2();
    // The new wrapper is made before reset releases the frame's, from which `picture` was
    // borrowed.
    if (picture && picture != object) prj.reset(CreatePz4PrjObjNoLogic(picture));
    if (!prj) return false;
  }
  std::wstring coop;
  prj->GetPropString(coop, L"ObjCoopGUID", L"");
  if (!coop.empty() && prj->GetPropInt(L"iscooperatorpic", 0) == 1) return true;
  std::wstring path;
  prj->GetLayerFileName(path);
  if (path.empty()) return false;
  IPz4MaterialDbTool* tool = nullptr;
  // Without the database the answer is no, and the picture is copied like any other.
  if (QueryDBInterface(&IID_IPz4MaterialDbTool, reinterpret_cast<void**>(&tool)) != S_OK || !tool) return false;
  Ref<IPz4MaterialDbTool> held(tool);
  const std::vector<std::wstring> keys{path};
  std::vector<tagMaterialRow> rows;
  tool->QueryMaterialsByKey(&keys, &rows);
  for (const tagMaterialRow& row : rows) {
    // Rows of another type or without a GUID are passed over, and the first that fits wins. Both
    // properties are then stored, so the next check of this object succeeds without a query.
    if (row.ObjType != kPartnerObjType || row.GUID.empty()) continue;
    prj->SetPropString(L"ObjCoopGUID", row.GUID.c_str());
    prj->SetPropInt(L"iscooperatorpic", 1);
    return true;
  }
  return false;
}

// The tests run from cheap to costly: objects that do not show or hold nothing go first, then come
// the rules that leave pictures outside the package, and only then the copying. Zero means done or
// nothing to do. Any other code stops the plain walk at once and is kept for the end by the other.
int32_t CPZPrjIsolator::_ProcessOnePeObj(IObject* object, const std::wstring& contents, int32_t& counter, bool partner,
                                         std::vector<std::wstring>& lost) {
  if (!object) {
    LogFormat(L"##ProcessOnePeObj id: NULL--");
    return 0;
  }
  LogFormat(L"##ProcessOnePeObj id: %ls--", zx::Utf8ToWide(PeIdOf(object)).c_str());
  Ref<ILayer> layer(object->GetLayer());
  Ref<IMask> mask(object->GetMask());
  IText* text = QueryPeObjText(object);

  if (!object->GetVisible()) {
    // The object outlives its removal because IsolatePrj holds a reference to each listed object.
    PH::RemoveObjFromParent(object);
    return 0;
  }
  {
    // An object that no longer belongs to a page and a project is skipped, so no pictures are
    // copied for it.
    Ref<IPage> page(object->GetPage());
    if (!page) return 0;
    Ref<IProject> owner(page->GetProject());
    if (!owner) return 0;
  }
  if (!object->HasContent() && !object->CarriesPage()) {
    // An empty object with children stays as their parent and only loses its file names. One
    // without children is removed.
    if (object->GetChildCount() > 0)
      PH::ClearPEObjAllFileName(object);
    else
      PH::RemoveObjFromParent(object);
    return 0;
  }
  if (layer && !layer->HasPicture()) {
    // A layer without a picture is worth keeping only for its mask or its children.
    if (!mask && object->GetChildCount() == 0) {
      PH::RemoveObjFromParent(object);
      return 0;
    }
    if (text)
      text->SetText(L"");
    else
      PH::SetPeLayerFileName(object, L"", 1, 0);
    // Dropping the reference makes the steps below skip the layer and go straight to the mask.
    layer.reset();
  }
  // Both rules have to run before any copying, since the steps below replace the names they judge
  // by.
  if (CopyConFilesOnUpload() == 0 && ContentLibraryRule(object)) return 0;
  if (partner && PartnerRule(object)) return 0;
  if (layer) {
    // A text object is finished by the text step. Its mask does not go through
    // _ProcessOnePeObjMask here.
    if (text) return _ProcessOnePeObjLayerText(object, contents, counter);
    const int32_t code = _ProcessOnePeObjLayer(object, contents, counter, lost);
    // A failed layer ends the object before its mask is touched.
    if (code != 0) return code;
  }
  if (mask) return _ProcessOnePeObjMask(object, contents, counter);
  return 0;
}

// The main picture takes one of three ways: the demo picture and photos get a file of their own,
// everything else shares copies through the map. A tiled layer then has its edge and corners
// copied as well.
int32_t CPZPrjIsolator::_ProcessOnePeObjLayer(IObject* object, const std::wstring& contents, int32_t& counter,
                                              std::vector<std::wstring>& lost) {
  Ref<ILayer> layer(object->GetLayer());
  if (!layer) return 0;
  std::wstring name;
  PH::GetPeLayerFileName(layer.get(), name);
  name = Cut(name);
  if (!name.empty()) {
    LogFormat(L"obj layer file name: %ls", name.c_str());
    // The copy takes its extension from the source name, so a name without one is cleared instead
    // of copied.
    if (ExtensionOf(name).empty()) {
      PH::SetPeLayerFileName(layer.get(), L"", 1, 0);
      layer->SetPictureLocationKind(0, kLocationCopy);
      LogFormat(L"--Warning: File name error in _ProcessOnePeObjLayer.");
      name.clear();
    }
  }
  const bool demo = IsDemoPicture(name);
  if (PictureFileExists(name)) {
    std::wstring copy;
    int32_t code = 0;
    if (demo) {
      code = CopyUnderNewName(name, contents, counter, copy);
    } else {
      Ref<IPzPrjObjBase> prj(CreatePz4PrjObj(object, 1));
      // Only the object that is itself the wrapper's picture counts, so another part of a photo,
      // such as its frame, is copied the shared way.
      const bool photo = prj && prj->IsPhotoObj() && prj->GetImagePeObj() == object;
      if (photo) {
        // Never shared, because the copy is cut to this object's own mask. A second object showing
        // the same photo through another mask needs its own pixels.
        code = CopyUnderNewName(name, contents, counter, copy);
        if (code == 0 && !copy.empty()) {
          layer->SetPictureLocationKind(0, kLocationCopy);
          // Has to come before the crop, which reads the name from the layer and overwrites that
          // file. With the old name still set it would cut the user's original.
          PH::SetPeLayerFileName(layer.get(), copy.c_str(), 0, 0);
          CropResizePeLayerFileName(object);
          // Emptied so that the block below does not set the name again: the crop may have cleared
          // it because the mask shows nothing.
          copy.clear();
        }
      } else {
        // Done before the lookup, so that "a\b.png" and "a/b.png" share one entry in the map.
        if (FixSeparators(name)) PH::SetPeLayerFileName(layer.get(), name.c_str(), 0, 0);
        code = CopyShared(name, contents, counter, copy);
      }
    }
    if (code != 0) return code;
    if (!copy.empty()) {
      layer->SetPictureLocationKind(0, kLocationCopy);
      PH::SetPeLayerFileName(layer.get(), copy.c_str(), 0, 0);
    }
  } else if (!name.empty()) {
    LogFormat(L"--Warning: File isn't exist in _ProcessOnePeObjLayer--%ls", name.c_str());
    // Only an object with the user flag fails the run over a missing picture, and the demo picture
    // is exempt. Otherwise the name stays as it is and the walk goes on.
    if (object->GetUserFlag() && !demo) {
      LogFormat(L"--Error: File isn't exist in _ProcessOnePeObjLayer.");
      lost.push_back(name);
      return kIsolateLostFile;
    }
  }

  if (layer->GetKind() != kTiledLayer) return 0;
  for (PH::pe_obj_file_type which : kBorderOrder) {
    std::wstring border;
    if (which == PH::kPeEdge)
      PH::GetPeLayerEdgeFileName(layer.get(), border, which);
    else
      PH::GetPeLayerCornerFileName(layer.get(), border, which);
    // The edge and the corners have separate setters, and this picks the one for `which`.
    auto set = [&](const wchar_t* value) {
      if (which == PH::kPeEdge)
        PH::SetPeLayerEdgeFileName(layer.get(), value, which, 0);
      else
        PH::SetPeLayerCornerFileName(layer.get(), value, which, 0);
    };
    if (PictureFileExists(border)) {
      if (FixSeparators(border)) set(border.c_str());
      std::wstring copy;
      if (const int32_t code = CopyShared(border, contents, counter, copy); code != 0) return code;
      // No name was left, so this border keeps its old name and the next one is tried.
      if (copy.empty()) continue;
      layer->SetPictureLocationKind(which, kLocationCopy);
      set(copy.c_str());
    } else if (!border.empty()) {
      // A missing border loses its name and never fails the object, unlike a main picture with the
      // user flag.
      LogFormat(which == PH::kPeEdge ? L"--Warning: tiled frame edge File isn't exist in _ProcessOnePeObjLayer:--%ls"
                                     : L"--Warning: tiled frame corner File isn't exist in _ProcessOnePeObjLayer:--%ls",
                border.c_str());
      set(L"");
    }
  }
  return 0;
}

// Follows the layer step, but each copy is shared, since nothing cuts a mask's file afterwards.
// The map is the same one, so a picture used by both a layer and a mask is copied once.
int32_t CPZPrjIsolator::_ProcessOnePeObjMask(IObject* object, const std::wstring& contents, int32_t& counter) {
  Ref<IMask> mask(object->GetMask());
  if (!mask) return 0;
  std::wstring name;
  PH::GetPEObjMaskFileName(mask.get(), name);
  name = Cut(name);
  if (!name.empty()) {
    LogFormat(L"obj mask file name: %ls", name.c_str());
    if (ExtensionOf(name).empty()) {
      // Here too the extension is needed to name the copy, so the mask goes on without a picture.
      PH::SetPEObjMaskFileName(mask.get(), L"", 0);
      mask->SetPictureLocationKind(0, kLocationCopy);
      LogFormat(L"--Warning: File name error in _ProcessOnePeObjMask.");
      name.clear();
    }
  }
  if (PictureFileExists(name)) {
    if (FixSeparators(name)) PH::SetPEObjMaskFileName(mask.get(), name.c_str(), 0);
    std::wstring copy;
    if (const int32_t code = CopyShared(name, contents, counter, copy); code != 0) return code;
    if (!copy.empty()) {
      mask->SetPictureLocationKind(0, kLocationCopy);
      PH::SetPEObjMaskFileName(mask.get(), copy.c_str(), 0);
    }
  } else if (!name.empty()) {
    LogFormat(L"--Warning: File isn't exist in _ProcessOnePeObjMask");
    // Unlike a layer's, a missing mask picture has its name cleared and is not added to the lost
    // files, so the result stays 0.
    PH::SetPEObjMaskFileName(mask.get(), L"", 0);
  }

  // Only a tiled mask has edge and corner pictures to copy. Other kinds are finished here.
  if (mask->GetKind() != kTiledMask) return 0;
  for (PH::pe_obj_file_type which : kBorderOrder) {
    std::wstring border;
    if (which == PH::kPeEdge)
      PH::GetPeMaskEdgeFileName(mask.get(), border, which);
    else
      PH::GetPeMaskCornerFileName(mask.get(), border, which);
    auto set = [&](const wchar_t* value) {
      if (which == PH::kPeEdge)
        PH::SetPeMaskEdgeFileName(mask.get(), value, which, 0);
      else
        PH::SetPeMaskCornerFileName(mask.get(), value, which, 0);
    };
    if (PictureFileExists(border)) {
      // The cleaned name is stored even if no copy name is left later, so the mask then still
      // points to the source in this system's spelling.
      if (FixSeparators(border)) set(border.c_str());
      std::wstring copy;
      // A failed border copy ends the object with its code. Borders handled before it already
      // point to their copies.
      if (const int32_t code = CopyShared(border, contents, counter, copy); code != 0) return code;
      if (copy.empty()) continue;
      mask->SetPictureLocationKind(which, kLocationCopy);
      set(copy.c_str());
    } else if (!border.empty()) {
      LogFormat(which == PH::kPeEdge ? L"--Warning: tiled frmae edge File isn't exist in _ProcessOnePeObjMask:--%ls--"
                                     : L"--Warning: tiled frmae corner File isn't exist in _ProcessOnePeObjMask--%ls--",
                border.c_str());
      set(L"");
    }
  }
  return 0;
}

}  // namespace bundlo
