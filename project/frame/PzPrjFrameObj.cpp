// The frame object: its picture and drawing children, the nested picture
// object that answers the picture operations, and the frame's own fitting.
#include <cmath>
#include <cwchar>

#include "core/Pz4PrjLibImp.h"
#include "frame/FrameObj.h"
#include "object/PzObjPropImp.h"
#include "platform/Text.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4Content.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDbg.h"
#include "util/PzPath.h"
#include "util/RectGeometry.h"

using namespace PubVorPE;
using pz4prj::Borrow;
using pz4prj::Ref;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// Default for a gap property that was never stored. It lies below the -100 limit that KeepGap
// tests, so it reads as not yet measured.
constexpr double kGapUnmeasured = -8888;

bool IdIs(IElement* element, const char* id) { return element != nullptr && pz4prj::IdEquals(pz4prj::IdOf(element), id); }

// The last direct child with the ID, borrowed.
IObject* LastChildWithId(IObject* object, const char* id) {
  if (object == nullptr) return nullptr;
  // Counting down makes the child with the highest index win when several share the ID.
  for (int32_t i = object->GetChildCount() - 1; i >= 0; --i) {
    IObject* child = Borrow(object->GetChild(i));
    if (IdIs(child, id)) return child;
  }
  return nullptr;
}

// The mask, or without one the layer: the part that gives the object's shape.
Ref<IUnknown> ShapeOf(IObject* object) {
  if (object == nullptr) return nullptr;
  if (IMask* mask = object->GetMask()) return Ref<IUnknown>(mask);
  return Ref<IUnknown>(object->GetLayer());
}

// The result is 0 both without an object and without a layer.
int32_t LayerKind(IObject* object) {
  if (object == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  return layer != nullptr ? layer->GetKind() : 0;
}

double EdgeWidth(IObject* object) {
  if (object == nullptr) return 0;
  Ref<IMask> mask(object->GetMask());
  double width = 0;
  if (mask != nullptr) mask->GetEdgeWidth(&width);
  return width;
}

// The opening's new size for the ratio: ratio : 1 fitted inside the larger
// side square; the record written with width and height only.
void Reshape(IObject* object, double ratio, bool recurse) {
  if (object == nullptr) return;
  Ref<IObject> parent(object->GetParent());
  Ref<IMask> mask(object->GetMask());
  // An object with neither a parent nor a mask is left alone, and so are its children, since this
  // return comes before the recursion.
  if (parent == nullptr && mask == nullptr) return;
  Ref<IUnknown> shape = ShapeOf(object);
  if (shape != nullptr) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(shape.get(), info);
    // An opening of 400 by 300 gets a square of side 400: ratio 2 makes it 400 by 200, ratio 0.5
    // makes it 200 by 400.
    const double side = std::max(info.width, info.height);
    RT::GetFitInSize(side, side, ratio, 1.0, info.width, info.height);
    info.mask = kTransWidth | kTransHeight;
    CPETransInfoHelper::SetTransInfo(shape.get(), info);
  }
  if (!recurse) return;
  // Each descendant gets the same ratio but starts from its own larger side, so sizes can differ
  // between levels while the shape agrees.
  for (int32_t i = 0; i < object->GetChildCount(); ++i) Reshape(Borrow(object->GetChild(i)), ratio, true);
}

// The layer's fit flag. The engine's fit (layer position 51) takes no flag:
// it is asked only when the picture is to be fitted.
void ApplyFitFlag(ILayer* layer, int32_t fit) {
  if (layer != nullptr && fit != 0) layer->FitToMask();
}

// ReadCornerSize fills this as raw bytes by its size, so adding, removing or reordering fields
// changes how the stored "CornerSize" property is read.
struct CornerSize {
  int32_t cx = 0, cy = 0;
};

class CPzPrjFrameObj;

// The sub-object positions a frame answers in its own way.
class FrameProp final : public CPzObjPropImp {
 public:
  using CPzObjPropImp::CPzObjPropImp;
  int32_t HasEditLayer() override { return 1; }
  int32_t HasImageMask() override;
  int32_t HasImageMaskEx() override { return HasImageMask(); }
  void GetDisplayRect(PubVorPE::RECT* rect, int32_t withText) override;
  void EndEditLayer() override;
  IObject* GetImagePeObj() override;
  int32_t HasUserImage() override { return 1; }

 private:
  // The cast is unchecked and relies on the owner being a frame object, which holds as long as
  // CPzPrjFrameObj is the class that takes FrameProp as its sub-object.
  IPzPrjFrameObj* Frame() const { return static_cast<IPzPrjFrameObj*>(Owner()); }
};

// Works on the picture in two ways. File names, image size and the demo and library questions go
// to the nested m_picture, fixed at construction. Geometry calls look the children up again
// through GetImagePeObj2 and GetFramePeObj each time, so they follow later changes to the children
// while m_picture does not.
class CPzPrjFrameObj final : public CPzPrjObjT<IPzPrjFrameObj, FrameProp> {
 public:
  explicit CPzPrjFrameObj(IObject* object) : CPzPrjObjT(object) {
    // Built once over the picture child found now; later changes of the
    // children do not rebuild it.
    m_picture = CreatePz4PrjObjNoLogic(GetImagePeObj2());
  }

  int32_t GetLayerFileName(std::wstring& name) override {
    return m_picture != nullptr ? m_picture->GetLayerFileName(name) : 0;
  }
  int32_t SetLayerFileName(const wchar_t* path) override;
  int32_t GetMaskFileName(std::wstring& name) override {
    return m_picture != nullptr ? m_picture->GetMaskFileName(name) : 0;
  }
  int32_t SetMaskFileName(const wchar_t* path) override {
    return m_picture != nullptr ? m_picture->SetMaskFileName(path) : 0;
  }
  int32_t IsPhotoObj() override { return 1; }
  int32_t IsDemoImage() override { return m_picture != nullptr ? m_picture->IsDemoImage() : 0; }
  int32_t IsInImageLibrary() override { return m_picture != nullptr ? m_picture->IsInImageLibrary() : 0; }
  int32_t GetImageSize(PubVorPE::SIZE* size) override {
    return m_picture != nullptr ? m_picture->GetImageSize(size) : 0;
  }
  const wchar_t* GetLayerOriFile(std::wstring& path) override {
    // Without a nested picture the caller gets back the text its own string already held, not an
    // empty one.
    return m_picture != nullptr ? m_picture->GetLayerOriFile(path) : path.c_str();
  }
  int32_t SetLayerOriFile(const wchar_t* path) override {
    return m_picture != nullptr ? m_picture->SetLayerOriFile(path) : 0;
  }
  int32_t GetObjKind() override { return kPrjObjFrame; }

  // With no nested picture IsDemoImage answers 0, so this answers 1.
  int32_t HasRealImage() override { return IsDemoImage() == 0 ? 1 : 0; }
  int32_t SetEdImg(int32_t value) override { return SetPropInt(L"edimg", value); }
  // The stored value counts only while a trans flag is set; without one the answer is 1 whatever
  // was stored. EndEditLayer tests the flag as well for this reason.
  int32_t GetEdImg() override { return GetAnyTransFlag() != 0 ? GetPropInt(L"edimg", 0) : 1; }
  IObject* GetImagePeObj2() override;
  IObject* GetFramePeObj() override;
  int32_t IsRawImageFrame() override;
  int32_t SetOpeningRatio(double ratio) override;
  double GetOpeningRatio() override;
  int32_t CopyFormatFrom(IObject* source) override;
  int32_t HasInnerFrame() override;
  int32_t FitToRect(PubVorPE::tagDRECT* rect, double angle, double zoom) override;
  int32_t ScaleImage(double factor) override;

  // Not part of the interface: the free function of the same name at the end reaches it through a
  // cast. IsRawImageFrame reads the property back, under further conditions.
  int32_t SetRawImageFrame() { return SetPropInt(L"rawimgframe", 1); }

 private:
  ~CPzPrjFrameObj() override {
    if (m_picture != nullptr) m_picture->Release();
  }

  CornerSize ReadCornerSize() {
    // The fields start at zero, so a read that writes nothing gives a corner of 0 by 0.
    CornerSize corner;
    GetPropStruct(L"CornerSize", &corner, sizeof corner);
    return corner;
  }
  void MarkCooperator(int32_t flag, const wchar_t* id) {
    // Needs a nested picture and does not test for one. SetLayerFileName returns before it gets
    // here when there is none.
    m_picture->SetPropInt(L"iscooperatorpic", flag);
    m_picture->SetPropString(L"ObjCoopGUID", id);
  }
  void UpdateCooperator(const std::wstring& path, int32_t result);
  void KeepGap(IObject* picture, IUnknown* opening, const tagTransInfo& before, double zoom);

  PZDBG::CAutoPair m_pair{L"CPzPrjFrameObj"};
  // Can be null, so the forwarding methods test it first. The object holds one reference, released
  // in the destructor.
  IPzPrjObjBase* m_picture = nullptr;
};

// ---- Children ----

IObject* CPzPrjFrameObj::GetImagePeObj2() {
  IObject* self = m_prop.Obj();
  if (self == nullptr) return nullptr;
  // A frame without children is its own picture.
  if (self->GetChildCount() < 1) return self;
  if (IObject* image = LastChildWithId(self, "image")) return image;
  // Reached when no child has the ID "image". The first child then serves as the picture, but only
  // without an inner frame, and not when it is the "bleedfr" child. In the remaining cases the
  // frame itself is returned, so the result is null only without an engine object.
  if (GetFramePeObj() == self) {
    IObject* first = Borrow(self->GetChild(0));
    if (first != nullptr && !IdIs(first, "bleedfr")) return first;
  }
  return self;
}

IObject* CPzPrjFrameObj::GetFramePeObj() {
  IObject* self = m_prop.Obj();
  if (self == nullptr) return nullptr;
  // With an "innerfr" child that child is the drawing, else the frame itself. Callers compare the
  // result with the frame or with the picture to tell the layouts apart.
  if (IObject* inner = LastChildWithId(self, "innerfr")) return inner;
  return self;
}

int32_t CPzPrjFrameObj::HasInnerFrame() {
  IObject* frame = GetFramePeObj();
  // The comparison with the frame rules out GetFramePeObj's fallback, so a frame whose own ID is
  // "innerfr" does not count as having an inner frame.
  return frame != nullptr && frame != m_prop.Obj() && IdIs(frame, "innerfr") ? 1 : 0;
}

int32_t CPzPrjFrameObj::IsRawImageFrame() {
  IObject* self = m_prop.Obj();
  if (self == nullptr || self->GetChildCount() > 0) return 0;
  std::wstring mask;
  GetMaskFileName(mask);
  if (!mask.empty()) return 0;
  // Whole turns count as unrotated: 0, 360 and -360 pass, 90 does not.
  if (CPETransInfoHelper::GetObjRotate(self) % 360 != 0) return 0;
  // The stored flag is believed only after the tests above, so adding a child, a mask file or a
  // rotation makes the answer 0 without the property being cleared.
  return GetPropInt(L"rawimgframe", 0);
}

// ---- Picture file ----

int32_t CPzPrjFrameObj::SetLayerFileName(const wchar_t* path) {
  if (m_picture == nullptr) return 0;
  const int32_t result = m_picture->SetLayerFileName(path);
  // A null path becomes an empty string, so the steps below can use it without testing.
  const std::wstring given = path != nullptr ? path : L"";
  UpdateCooperator(given, result);

  // Looked up again rather than taken from m_picture, so the fit goes to the child that is the
  // picture now.
  IObject* picture = GetImagePeObj2();
  Ref<ILayer> layer(picture != nullptr ? picture->GetLayer() : nullptr);
  if (layer != nullptr) {
    layer->HasFile();
    int width = 0, height = 0, orientation = 0;
    IPz4FrameWork* frameWork = GetPz4FrameWork();
    // The host's picture information is preferred; the file is measured directly only when the
    // host offers none.
    IPz4PictureInfo* info = frameWork != nullptr ? frameWork->GetPictureInfo() : nullptr;
    if (info != nullptr) {
      PubVorPE::SIZE size;
      info->GetPictureSize(&size, given.c_str());
      width = size.cx, height = size.cy;
      orientation = info->GetOrientation(given.c_str());
    } else {
      CPz4ImgFunc::GetImgFileDimension(given.c_str(), width, height, 0);
      orientation = CPz4ImgFunc::GetFileOrientation(given);
    }
    // Only an orientation of 5 or more together with a width below the height skips the fit. With
    // orientation 6, a 3000 by 4000 picture is not fitted and a 4000 by 3000 one is; with
    // orientation 1 both are.
    ApplyFitFlag(layer.get(), orientation >= 5 && width < height ? 0 : 1);
  }
  return result;
}

// Pictures from the shared pictures folder that the host's content service
// knows are marked with the content item's id on the nested picture.
void CPzPrjFrameObj::UpdateCooperator(const std::wstring& path, int32_t result) {
  // Path and folder are both lowered, so the comparison ignores letter case. The lowered path is
  // also what the content service is asked for.
  const std::wstring lowerPath = zx::ToLower(path);
  const std::wstring folder = zx::ToLower(CPzPath::GetShareImagesPath(1));
  IPz4FrameWork* frameWork = GetPz4FrameWork();
  // The empty folder needs its own test because a search for an empty string succeeds in every
  // path. Each of these cases clears the mark, so a picture replaced by an ordinary one does not
  // keep the old item's id.
  if (result == 0 || folder.empty() || lowerPath.find(folder) == std::wstring::npos || frameWork == nullptr) {
    MarkCooperator(0, L"");
    return;
  }
  IPz4ServiceLocator* locator = frameWork->GetServiceLocator();
  IContentService* service = nullptr;
  // Without the service nothing is known about the path, and the mark stays as it was. A query
  // that finds no item clears it instead.
  if (locator == nullptr ||
      locator->GetService(&IID_IContentService, reinterpret_cast<void**>(&service)) != S_OK || service == nullptr)
    return;
  std::vector<std::wstring> paths{lowerPath};
  std::vector<IUnknown*> items;
  service->QueryItemsByPaths(paths, items, 0);
  std::vector<IContentItem*> kept;
  for (IUnknown* item : items) {
    // A successful QueryInterface adds a reference of its own, so an item that is kept is released
    // twice below: once from kept and once from items.
    IContentItem* content = nullptr;
    if (item != nullptr && item->QueryInterface(IID_IContentItem, reinterpret_cast<void**>(&content)) == S_OK &&
        content != nullptr)
      kept.push_back(content);
  }
  if (!kept.empty()) {
    // Only the first item that offers the interface supplies the id. The mark is written before
    // the releases, while the item that returned the pointer is still held.
    const wchar_t* id = kept.front()->GetContentId();
    MarkCooperator(1, id != nullptr ? id : L"");
  } else {
    MarkCooperator(0, L"");
  }
  for (IContentItem* content : kept) content->Release();
  for (IUnknown* item : items)
    if (item != nullptr) item->Release();
  service->Release();
}

// ---- Opening ----

int32_t CPzPrjFrameObj::SetOpeningRatio(double ratio) {
  if (ratio < 0) return 0;
  IObject* self = m_prop.Obj();
  if (self == nullptr) return 0;
  // Without an inner frame the frame and all its descendants take the ratio. With one, the frame's
  // own opening is reshaped alone and its first child is then treated by the kind of its layer.
  if (HasInnerFrame() == 0) {
    Reshape(self, ratio, true);
    return 1;
  }
  Reshape(self, ratio, false);
  IObject* first = Borrow(self->GetChild(0));
  if (first == nullptr) return 1;
  if (LayerKind(first) != kLayerTiled) {
    Reshape(first, ratio, true);
    return 1;
  }
  int32_t maskW = 0, maskH = 0;
  if (Ref<IMask> mask{self->GetMask()}) {
    // Read after Reshape, so these are the opening's new sizes. Without a mask they stay 0 and the
    // layer is sized from the corners alone.
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(mask.get(), info);
    maskW = static_cast<int32_t>(info.width), maskH = static_cast<int32_t>(info.height);
  }
  const CornerSize corner = ReadCornerSize();
  const int32_t overlap = GetPropInt(L"CornerTransLen", 0);
  Ref<ILayer> layer(first->GetLayer());
  // A tiled layer surrounds the opening by a corner on each side, less the overlap. An opening of
  // 400 by 200 with corners of 50 by 50 and an overlap of 10 gives 480 by 280. FitToRect does the
  // same sum in reverse, so the two must change together.
  layer->SetSize2(maskW + 2 * (corner.cx - overlap), maskH + 2 * (corner.cy - overlap));
  return 1;
}

double CPzPrjFrameObj::GetOpeningRatio() {
  IObject* self = m_prop.Obj();
  if (self == nullptr) return 1.0;
  // A childless frame takes the ratio from its picture's size, one with children from its mask or
  // layer. Where no usable size is found the answer is 1.0.
  if (self->GetChildCount() == 0) {
    PubVorPE::SIZE size;
    if (GetImageSize(&size) == 0 || size.cy <= 0) return 1.0;
    // The cast avoids integer division: 300 by 200 gives 1.5, not 1.
    return static_cast<double>(size.cx) / size.cy;
  }
  Ref<IUnknown> shape = ShapeOf(self);
  if (shape == nullptr) return 1.0;
  tagTransInfo info;
  CPETransInfoHelper::GetTransInfo(shape.get(), info);
  return info.height != 0 ? info.width / info.height : 1.0;
}

int32_t CPzPrjFrameObj::CopyFormatFrom(IObject* source) {
  if (source == nullptr || m_prop.Obj() == nullptr) return 0;
  CPETransInfoHelper::CopyPEObjFormat(source, m_prop.Obj());
  return 1;
}

// ---- Fitting ----

void CPzPrjFrameObj::KeepGap(IObject* picture, IUnknown* opening, const tagTransInfo& before, double zoom) {
  // Called by FitToRect when the frame itself is the drawing and a child is the picture. Resizes
  // the picture's mask so that its distance from the opening's size stays the same, scaled by the
  // zoom. A picture without a mask is left alone.
  Ref<IMask> pictureMask(picture->GetMask());
  if (pictureMask == nullptr) return;
  tagTransInfo now, p, q;
  CPETransInfoHelper::GetTransInfo(opening, now);
  CPETransInfoHelper::GetTransInfo(picture, p);
  CPETransInfoHelper::GetTransInfo(pictureMask.get(), q);
  // Both sizes are divisors below.
  if (p.width == 0 || p.height == 0) return;
  auto gap = [&](const wchar_t* key, double measured) {
    const double stored = GetPropDouble(key, kGapUnmeasured);
    // The gap is measured on the first fit and stored, and later fits reuse it, so repeated
    // resizing does not let it drift. Small negative gaps, down to -100, are valid stored values.
    if (stored >= -100) return stored;
    SetPropDouble(key, measured);
    return measured;
  };
  // The mask's size is in the picture's own scale, hence the product. An old opening of 300, a
  // mask of 140 and a picture scale of 2 give a gap of 20. A new opening of 500 at zoom 1 then
  // makes the mask (500 - 20) / 2 = 240, which shows as 480.
  const double gapY = gap(L"frygap", before.height - q.height * p.height);
  q.height = (now.height - gapY * zoom) / p.height;
  const double gapX = gap(L"frxgap", before.width - q.width * p.width);
  q.width = (now.width - gapX * zoom) / p.width;
  q.x = now.x, q.y = now.y, q.angle = now.angle;
  q.mask = kTransAll;
  CPETransInfoHelper::SetTransInfo(pictureMask.get(), q);
  // The picture moves with the opening, but its width, height and angle are not written, because
  // the mask was computed from that scale.
  p.x = now.x, p.y = now.y;
  p.mask = kTransX | kTransY;
  CPETransInfoHelper::SetTransInfo(picture, p);
}

int32_t CPzPrjFrameObj::FitToRect(PubVorPE::tagDRECT* rect, double angle, double zoom) {
  IObject* self = m_prop.Obj();
  if (self == nullptr || rect == nullptr) return 0;
  // Decides how the zoom is used: with an inner frame it goes into the frame's scale and is
  // divided out of the position and opening size; without one it only affects the gap in KeepGap.
  const bool inner = HasInnerFrame() != 0;
  Ref<IPage> page(self->GetContainerPage());
  if (page != nullptr) {
    tagPaperInfo paper;
    page->GetPaperInfo(&paper);
    double scale = 1.0 / CPETransInfoHelper::GetPageOnesize(page.get());
    if (inner) scale *= zoom;
    tagTransInfo placed;
    placed.width = placed.height = scale;
    // The offset of the rectangle's centre from the paper's centre. With paper 1000 wide, a
    // rectangle from 600 to 800 and scale 1 it is (1400 - 1000) / 2 = 200, the same as 700 - 500.
    placed.x = scale * (rect->right + rect->left - paper.width) * 0.5;
    placed.y = scale * (rect->bottom + rect->top - paper.height) * 0.5;
    // Takes the zoom back out of the position, since scale already contains it: at zoom 2 the 200
    // above would be 400 and returns to 200.
    if (inner && zoom != 0) placed.x /= zoom, placed.y /= zoom;
    // The frame keeps its rotation: the turn below starts from it.
    placed.mask = kTransX | kTransY | kTransWidth | kTransHeight;
    CPETransInfoHelper::SetTransInfo(self, placed);

    Ref<IUnknown> opening = ShapeOf(self);
    if (opening != nullptr) {
      tagTransInfo before;
      // Must be read before the new size is written: KeepGap measures its first gap from the old
      // opening.
      CPETransInfoHelper::GetTransInfo(opening.get(), before);
      const double edge = EdgeWidth(self);
      tagTransInfo fresh;
      // The edge width is taken off once per dimension: 600 to 800 with an edge of 10 leaves 190.
      // With an inner frame at zoom 2 this is stored as 95, which the frame's doubled scale brings
      // back to 190.
      fresh.width = rect->right - rect->left - edge;
      fresh.height = rect->bottom - rect->top - edge;
      if (inner && zoom != 0) fresh.width /= zoom, fresh.height /= zoom;
      CPETransInfoHelper::SetTransInfo(opening.get(), fresh);

      IObject* picture = GetImagePeObj2();
      IObject* drawing = GetFramePeObj();
      // When drawing and picture are the same object, as in a childless frame, setting the opening
      // is all there is to do.
      if (drawing != picture) {
        if (!inner) {
          KeepGap(picture, opening.get(), before, zoom);
        } else if (LayerKind(drawing) == kLayerTiled) {
          const CornerSize corner = ReadCornerSize();
          const int32_t overlap = GetPropInt(L"CornerTransLen", 0);
          tagTransInfo o;
          CPETransInfoHelper::GetTransInfo(opening.get(), o);
          Ref<ILayer> layer(drawing->GetLayer());
          // The tiled layer takes the full size first, then the opening shrinks inside it: 480 by
          // 280 with corners of 50 by 50 and an overlap of 10 leaves 400 by 200. Swapping the
          // steps would size the layer from the reduced opening.
          layer->SetSize2(static_cast<int32_t>(o.width), static_cast<int32_t>(o.height));
          o.width -= 2 * (corner.cx - overlap);
          o.height -= 2 * (corner.cy - overlap);
          o.mask = kTransWidth | kTransHeight;
          CPETransInfoHelper::SetTransInfo(opening.get(), o);
          // The same record is used twice with different masks: its size went to the opening, now
          // only its position goes to the drawing.
          o.mask = kTransX | kTransY;
          CPETransInfoHelper::SetTransInfo(drawing, o);
        } else {
          const double edge2 = EdgeWidth(drawing);
          tagTransInfo o;
          CPETransInfoHelper::GetTransInfo(opening.get(), o);
          // The drawing's own edge also comes off the opening. The drawing's mask takes the whole
          // record, with position and angle, while the opening takes just the size.
          o.width -= edge2;
          o.height -= edge2;
          if (Ref<IMask> drawingMask{drawing->GetMask()}) {
            o.mask = kTransAll;
            CPETransInfoHelper::SetTransInfo(drawingMask.get(), o);
          }
          o.mask = kTransWidth | kTransHeight;
          CPETransInfoHelper::SetTransInfo(opening.get(), o);
          tagTransInfo centred;
          CPETransInfoHelper::SetTransInfo(drawing, centred);
        }
      }
    }
  }

  tagTransInfo current;
  CPETransInfoHelper::GetTransInfo(self, current);
  // Radians rounded to the nearest whole degree: 1.5708 becomes 90.0002 and then 90. This part
  // also runs when the frame is on no page.
  const int32_t degrees = static_cast<int32_t>(std::floor(current.angle * kDegreesPerRadian + 0.5));
  if (static_cast<double>(degrees) != angle) {
    CPZAutoPtr<ITransform> transform;
    if (QueryPEITransform(self, transform) != 0) {
      const int32_t kept = transform->GetSwitch20();
      transform->SetSwitch21(1);
      transform->PrepareTurn(0);
      // Turn gets the difference, not the target: from 45 to 90 it is 45. The cast drops
      // fractions, so a target of 30.7 from 30 turns by 0.
      transform->Turn(static_cast<int32_t>(angle - degrees), 0);
      transform->SetSwitch21(kept);
    }
  }
  return 1;
}

int32_t CPzPrjFrameObj::ScaleImage(double factor) {
  IObject* drawing = GetFramePeObj();
  IObject* picture = GetImagePeObj2();
  // Only for a tiled drawing; other kinds give 0 with nothing changed.
  if (drawing == nullptr || picture == nullptr || LayerKind(drawing) != kLayerTiled) return 0;
  // The zeros matter: without a picture mask the differences below are 0 and the corner layer
  // keeps its size.
  double oldW = 0, oldH = 0, newW = 0, newH = 0;
  if (Ref<IMask> mask{picture->GetMask()}) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(mask.get(), info);
    oldW = info.width, oldH = info.height;
    info.width *= factor, info.height *= factor;
    newW = info.width, newH = info.height;
    info.mask = kTransWidth | kTransHeight;
    CPETransInfoHelper::SetTransInfo(mask.get(), info);
  }
  if (Ref<ILayer> layer{picture->GetLayer()}) {
    tagTransInfo info;
    CPETransInfoHelper::GetTransInfo(layer.get(), info);
    info.width *= factor, info.height *= factor;
    info.mask = kTransWidth | kTransHeight;
    CPETransInfoHelper::SetTransInfo(layer.get(), info);
  }
  Ref<ILayer> corner(drawing->GetLayer());
  int32_t w = 0, h = 0;
  corner->GetSize2(&w, &h);
  // The tiled layer grows by the mask's change, not by the factor, so the border keeps its width.
  // A mask of 400 scaled by 1.5 becomes 600, and a layer of 480 becomes 680: still 80 more.
  corner->SetSize2(static_cast<int32_t>(w - oldW + newW), static_cast<int32_t>(h - oldH + newH));
  return 1;
}

// ---- The sub-object ----

int32_t FrameProp::HasImageMask() {
  if (m_object == nullptr) return 0;
  IObject* drawing = Frame()->GetFramePeObj();
  if (drawing != nullptr) {
    // A mask on the drawing is enough; without one the presence of an inner frame decides.
    Ref<IMask> mask(drawing->GetMask());
    if (mask != nullptr) return 1;
  }
  return Frame()->HasInnerFrame();
}

void FrameProp::GetDisplayRect(PubVorPE::RECT* rect, int32_t) {
  if (m_object == nullptr || rect == nullptr) return;
  // The drawing's clip rectangle serves with or without text, as the second argument is not used.
  // Without a drawing the caller's rectangle stays unchanged.
  if (IObject* drawing = Frame()->GetFramePeObj()) drawing->GetClipRect(rect);
}

void FrameProp::EndEditLayer() {
  if (m_object == nullptr) return;
  // The flag needs its own test because GetEdImg answers 1 without it. Once the value is set to 0
  // below, a repeated call stops here and the page is not told twice.
  if (Frame()->GetEdImg() == 0 || Frame()->GetAnyTransFlag() == 0) return;
  Frame()->SetEdImg(0);
  if (Ref<IPage> page{m_object->GetPage()}) page->SetEditingEnded(1);
}

IObject* FrameProp::GetImagePeObj() { return Frame()->GetImagePeObj2(); }

}  // namespace

IPzPrjFrameObj* NewPzPrjFrameObj(IObject* object) {
  if (object == nullptr) return nullptr;
  return new CPzPrjFrameObj(object);
}

int32_t SetRawImageFrame(IPzPrjObjBase* frame) {
  // The class is local to this file, so code elsewhere sets the flag through this function. The
  // cast gives null for a null pointer and for an object of another kind, and the result is then
  // 0.
  auto* own = dynamic_cast<CPzPrjFrameObj*>(frame);
  return own != nullptr ? own->SetRawImageFrame() : 0;
}
