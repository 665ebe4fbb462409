// The page's carriers fitted to it, page comparison, frames made from old
// frames and from paper, the frame's extra size, and filling photo cells.
#include <algorithm>

#include "core/Pz4PrjLibImp.h"
#include "engine/EngineRefs.h"
#include "project/PETransInfoHelper.h"
#include "project/PeHelper.h"
#include "project/Pz4PrjFactory.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjFrameObj.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"
#include "project/PzPrjSmartPhotoLayout.h"
#include "util/PZ4StrTool.h"
#include "util/PzPath.h"

using namespace PubVorPE;
using pz4prj::Borrow;
using pz4prj::Ref;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Sets the carrier's size and record for the rectangle (page units).
int FitCarrier(IPz4PrjPage* page, IObject* carrier, const PubVorPE::RECT& r, int32_t width, int32_t height) {
  // The return value tells whether anything was changed: 1 after a new size or a new transform, 0
  // when the carrier already fitted.
  int result = 0;
  int32_t w = 0, h = 0;
  carrier->GetSize(&w, &h);
  if (w != width || h != height) {
    carrier->SetSize(width, height);
    result = 1;
  }
  PubVorPE::SIZE paper;
  page->GetPaperSize(paper);
  const double u = CPETransInfoHelper::GetPageOnesize(page->GetBasePePage());
  const int32_t cx = (r.left + r.right) / 2;
  const int32_t cy = (r.top + r.bottom) / 2;
  tagTransInfo wanted;
  // The offset is measured from the paper's centre and divided by the page's unit size. For a
  // rectangle from 100 to 900 on paper 1200 wide with u = 2, the centre is 500, so x = (500 - 600)
  // / 2 = -50 and the scale is 0.5.
  wanted.x = (cx - paper.cx * 0.5) / u;
  wanted.y = (cy - paper.cy * 0.5) / u;
  wanted.width = wanted.height = 1 / u;
  tagTransInfo now;
  CPETransInfoHelper::GetTransInfo(carrier, now);
  if (PH::operator==(now, wanted)) return result;
  CPETransInfoHelper::SetTransInfo(carrier, wanted);
  return 1;
}

PubVorPE::RECT PaperRect(IPz4PrjPage* page) {
  PubVorPE::SIZE paper;
  page->GetPaperSize(paper);
  return PubVorPE::RECT{0, 0, paper.cx, paper.cy};
}

// The transform switches 5, 20 and 14 of one object onto the other's (6,
// 21 and 15 set them).
void CopyTransSwitches(IObject* from, IObject* to) {
  CPZAutoPtr<ITransform> source, target;
  if (QueryPEITransform(from, source) == 0 || QueryPEITransform(to, target) == 0) return;
  target->SetSwitch6(source->GetSwitch5());
  target->SetSwitch21(source->GetSwitch20());
  target->SetSwitch15(source->GetSwitch14());
}

void TurnBy(IObject* object, double degrees) {
  CPZAutoPtr<ITransform> transform;
  if (QueryPEITransform(object, transform) == 0) return;
  transform->PrepareTurn(0);
  // The cast drops the fraction of a degree: 0.79 rad is 45.26 degrees and turns by 45.
  transform->Turn(static_cast<int32_t>(degrees), 0);
}

IPzPrjFrameObj* AsFrame(IPzPrjObjBase* object) {
  if (object == nullptr || object->GetObjKind() != kPrjObjFrame) return nullptr;
  return dynamic_cast<IPzPrjFrameObj*>(object);
}

IPz4PrjFactory* RootFactory() {
  CPz4PrjLibImp* lib = GetPz4PrjLib();
  return lib != nullptr ? lib->GetPz4PrjFactory() : nullptr;
}

double Width(const PubVorPE::tagDRECT& r) { return r.right - r.left; }
double Height(const PubVorPE::tagDRECT& r) { return r.bottom - r.top; }

}  // namespace

namespace PZPRJ {

// ---- Carriers ----

int AdjustPzPageFgRect(IPz4PrjPage* page) {
  if (page == nullptr) return 0;
  IObject* carrier = page->GetForegroundPeObj();
  if (carrier == nullptr || page->GetForegroundPage() == nullptr) return 0;
  PubVorPE::RECT r;
  page->GetSafeRect(r);
  // An empty or inverted rectangle leaves the carrier as it was, so it is not given a zero or
  // negative size here.
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  return FitCarrier(page, carrier, r, r.right - r.left, r.bottom - r.top);
}

int AdjustPzPageBgRect(IPz4PrjPage* page) {
  if (page == nullptr) return 0;
  IObject* carrier = page->GetBackgroundPeObj();
  if (carrier == nullptr || page->GetBackgroundPage() == nullptr) return 0;
  const PubVorPE::RECT r = PaperRect(page);
  return FitCarrier(page, carrier, r, r.right - r.left, r.bottom - r.top);
}

int AdjustPzPageSpineRect(IPz4PrjPage* page, double widthRatio) {
  if (page == nullptr) return 0;
  IObject* carrier = page->GetSpinePeObj();
  if (carrier == nullptr || page->GetSpinePage() == nullptr) return 0;
  const PubVorPE::RECT r = PaperRect(page);
  // Only the width shrinks; the centre stays that of the paper. A paper 2000 wide with ratio 0.25
  // gives a spine of 500 around x = 1000.
  return FitCarrier(page, carrier, r, static_cast<int32_t>((r.right - r.left) * widthRatio), r.bottom - r.top);
}

// ---- Comparing ----

int EqualPzPrjPage(IPz4PrjPage* a, IPz4PrjPage* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  if (a->GetBasePePage() == b->GetBasePePage()) return 1;
  // Both lists hold references that are released after the loop, so the loop ends by break or by
  // clearing `equal` and must not return.
  std::vector<IPzPrjObjBase*> left, right;
  QueryObjsRecursive(a, left, 0);
  QueryObjsRecursive(b, right, 0);
  bool equal = left.size() == right.size();
  // Walks from the last object down. The order on the pages matters, since objects are compared
  // pair by pair at the same index.
  for (size_t k = left.size(); equal && k-- > 0;) {
    IPzPrjObjBase* x = left[k];
    IPzPrjObjBase* y = right[k];
    const int32_t kind = x->GetObjKind();
    if (kind != y->GetObjKind()) {
      equal = false;
      break;
    }
    IObject* ex = x->GetBasePeObj();
    IObject* ey = y->GetBasePeObj();
    if (ex == nullptr || ey == nullptr) {
      equal = ex == ey;
      continue;
    }
    if (kind == kPrjObjFrame || kind == 20) {
      const int32_t count = ex->GetChildCount();
      if (count != ey->GetChildCount()) {
        equal = false;
        break;
      }
      // For a frame just the first child is compared here, for kind 20 every child; the child
      // counts must agree in both cases.
      const int32_t compared = kind == kPrjObjFrame ? std::min(count, 1) : count;
      for (int32_t i = 0; equal && i < compared; ++i) {
        Ref<IObject> cx(ex->GetChild(i)), cy(ey->GetChild(i));
        equal = PH::EqualPeObj(cx.get(), cy.get()) != 0;
      }
      if (!equal) break;
    }
    if (kind == kPrjObjBackground) {
      std::wstring nx, ny;
      x->GetLayerFileName(nx);
      y->GetLayerFileName(ny);
      if (CPZ4StrTool::EqualI(nx, ny) == 0) {
        equal = false;
        break;
      }
    }
    equal = PH::EqualPeObj(ex, ey) != 0;
  }
  for (IPzPrjObjBase* object : left) object->Release();
  for (IPzPrjObjBase* object : right) object->Release();
  return equal ? 1 : 0;
}

// ---- Frames ----

int InitNewFrObjFromOld(IPzPrjObjBase* newFrame, IPzPrjObjBase* oldFrame) {
  IPzPrjFrameObj* made = AsFrame(newFrame);
  IPzPrjFrameObj* old = AsFrame(oldFrame);
  if (made == nullptr || old == nullptr) return 0;
  std::wstring name;
  old->GetLayerFileName(name);
  made->SetLayerFileName(name.c_str());
  IObject* object = made->GetBasePeObj();
  if (object != nullptr) {
    for (int32_t i = 0; i < object->GetChildCount(); ++i) {
      IObject* child = Borrow(object->GetChild(i));
      if (child == nullptr) continue;
      tagTransInfo info;
      CPETransInfoHelper::GetTransInfo(child, info);
      // The transform is read, its offset set to 0 and the whole written back, so size and angle
      // stay as they were. The child's mask is treated the same way.
      info.x = info.y = 0;
      CPETransInfoHelper::SetTransInfo(child, info);
      if (Ref<IMask> mask{child->GetMask()}) {
        CPETransInfoHelper::GetTransInfo(mask.get(), info);
        info.x = info.y = 0;
        CPETransInfoHelper::SetTransInfo(mask.get(), info);
      }
    }
  }
  made->SetOpeningRatio(old->GetOpeningRatio());
  made->CopyFormatFrom(old->GetBasePeObj());
  if (object != nullptr) {
    if (Ref<ILayer> layer{object->GetLayer()}) layer->Refresh();
    CopyTransSwitches(old->GetBasePeObj(), object);
  }
  return 1;
}

IObject* InitNewFrObjFromPaper(IPzPrjObjBase* frame, IPzPrjObjBase* paper) {
  IPzPrjFrameObj* source = AsFrame(frame);
  // Only a frame whose drawing and picture are the same engine object is accepted, that is, one
  // with no separate drawing.
  if (source == nullptr || paper == nullptr || source->GetFramePeObj() != source->GetImagePeObj2()) return nullptr;
  IObject* sourceObj = source->GetBasePeObj();
  IPz4PrjFactory* factory = RootFactory();
  if (factory == nullptr || sourceObj == nullptr) return nullptr;
  std::wstring picture;
  source->GetLayerFileName(picture);
  // This reference goes to the caller on success, so `made` is not put in a Ref; the wrapper below
  // is dropped at the end of the function.
  IObject* made = factory->NewFrameObjFromSeed(picture.c_str());
  if (made == nullptr) return nullptr;

  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(made, 1));
  IPzPrjFrameObj* built = AsFrame(wrapper.get());
  if (built != nullptr) {
    // The paper supplies the drawing part: its user data and then its file go onto the frame's
    // drawing, while the source's own picture was the seed above.
    PH::CopyPeObjUserData(paper->GetBasePeObj(), built->GetFramePeObj());
    built->SetPropString(L"BasicFrameInfo", L"000000000000000000000000#00000000105051496#ff000000");
    std::wstring paperFile;
    paper->GetLayerFileName(paperFile);
    PH::SetPeLayerFileName(built->GetFramePeObj(), paperFile.c_str(), 1, 0);
  }
  tagTransInfo t, tm;
  CPETransInfoHelper::GetTransInfo(sourceObj, t);
  if (Ref<IMask> mask{sourceObj->GetMask()}) CPETransInfoHelper::GetTransInfo(mask.get(), tm);
  // Set after the source's mask was read, so the read values cannot replace these. Only the x and
  // y flags are given and both offsets are 0, which centres the masks of both parts.
  tm.mask = kTransX | kTransY;
  tm.x = tm.y = 0;
  if (built != nullptr) {
    for (IObject* target : {built->GetFramePeObj(), built->GetImagePeObj2()}) {
      if (target == nullptr) continue;
      if (Ref<IMask> mask{target->GetMask()}) CPETransInfoHelper::SetTransInfo(mask.get(), tm);
    }
  }
  {
    // The ratio and format are read from a clone turned upright, so the source frame is not
    // touched. At an angle of 0.79 rad the clone turns by -45 degrees and `made` by 45 further
    // down.
    Ref<IObject> clone(static_cast<IObject*>(sourceObj->Clone()));
    if (clone != nullptr) {
      TurnBy(clone.get(), t.angle * -kDegreesPerRadian);
      Ref<IPzPrjObjBase> cloneWrapper(CreatePz4PrjObj(clone.get(), 1));
      IPzPrjFrameObj* cloneFrame = AsFrame(cloneWrapper.get());
      if (cloneFrame != nullptr && built != nullptr) {
        built->SetOpeningRatio(cloneFrame->GetOpeningRatio());
        built->CopyFormatFrom(clone.get());
      }
    }
  }
  // Comes after the format copy, which was taken from the upright clone; only then does the new
  // frame get the source's angle.
  TurnBy(made, t.angle * kDegreesPerRadian);
  CopyTransSwitches(sourceObj, made);
  return made;
}

// Measures how much larger a frame's drawing is than its picture when placed on this page. The
// object goes onto a copy of the page, so `page` itself does not receive it. An empty id, or an
// object or copy that cannot be made, gives a default tagDSIZE.
tagDSIZE CalFrameObjFrSizeInPage(const std::wstring& frameId, IPage* page) {
  tagDSIZE extra;
  IPz4PrjFactory* factory = RootFactory();
  if (frameId.empty() || page == nullptr || factory == nullptr) return extra;
  Ref<IObject> object(factory->CreatePeObjByContentID(frameId.c_str()));
  if (object == nullptr) return extra;
  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(object.get(), 0));
  Ref<IPage> copy(PH::CopyPePage(page));
  if (wrapper == nullptr || copy == nullptr) return extra;
  copy->InsertChild(-1, object.get());
  tagTransInfo info;
  info.width = info.height = 1 / CPETransInfoHelper::GetPageOnesize(copy.get());
  info.angle = 0;
  // The flags name only scale and angle, so the position the object has after the insertion is
  // left alone.
  info.mask = kTransWidth | kTransHeight | kTransAngle;
  CPETransInfoHelper::SetTransInfo(object.get(), info);

  IPzPrjFrameObj* frame = AsFrame(wrapper.get());
  IObject* drawing = frame != nullptr ? frame->GetFramePeObj() : object.get();
  IObject* picture = frame != nullptr ? frame->GetImagePeObj2() : object.get();
  if (drawing == nullptr || picture == nullptr) return extra;
  PubVorPE::tagDRECT d1, d2;
  drawing->GetDBounds(&d1);
  Ref<IMask> mask(drawing->GetMask());
  if (mask != nullptr && mask->GetKept26() != 0) {
    // Measured on a copy whose mask no longer clips the drawing.
    Ref<IObject> clone(static_cast<IObject*>(drawing->Clone()));
    Ref<IPage> container(drawing->GetContainerPage());
    Ref<IPage> second(PH::CopyPePage(container.get()));
    if (clone != nullptr && second != nullptr) {
      second->InsertChild(-1, clone.get());
      if (Ref<IMask> cloneMask{clone->GetMask()}) cloneMask->SetKept27(0);
      clone->GetDBounds(&d1);
    }
  }
  picture->GetDBounds(&d2);
  // The larger extent minus the picture's cannot go below 0: drawing 120 and picture 100 give 20,
  // drawing 90 gives 0. The number covers both sides together, not the width of one border.
  extra.cx = std::max(Width(d1), Width(d2)) - Width(d2);
  extra.cy = std::max(Height(d1), Height(d2)) - Height(d2);
  return extra;
}

// ---- Filling ----

int FillPzPageImgs(IPz4PrjPage* page, const std::vector<std::wstring>& files) {
  if (page == nullptr) return 0;
  std::vector<IPzPrjObjBase*> cells;
  page->CollectPhotoObjs(cells);
  // Surplus files are ignored. With 5 cells and 3 files, cells 0 to 2 get the files, and cells 3
  // and 4 get the demo picture only if they have no file name.
  const size_t n = std::min(cells.size(), files.size());
  for (size_t i = 0; i < n; ++i) cells[i]->SetLayerFileName(files[i].c_str());
  const std::wstring demo = CPzPath::GetDemoPicFile();
  for (size_t i = n; i < cells.size(); ++i) {
    std::wstring name;
    cells[i]->GetLayerFileName(name);
    if (name.empty()) cells[i]->SetLayerFileName(demo.c_str());
  }
  // The collected cells come with a reference each, so they are released once, after their last
  // use.
  for (IPzPrjObjBase* cell : cells) cell->Release();
  // Demo pictures do not count: with no files the result is 0 even if cells were filled.
  return n > 0 ? 1 : 0;
}

int FillPzPageImgs(IPz4PrjPage* page, const std::vector<SUBFRAME_FILE_NODE>& files) {
  std::vector<std::wstring> paths;
  paths.reserve(files.size());
  for (const SUBFRAME_FILE_NODE& node : files) paths.push_back(node.path);
  return FillPzPageImgs(page, paths);
}

}  // namespace PZPRJ
