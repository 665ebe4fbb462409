#include "project/PETransInfoHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/EngineRefs.h"
#include "project/PzPrjObj.h"
#include "util/PEMatrix.h"
#include "util/RectGeometry.h"

using namespace PubVorPE;
using pz4prj::Ref;

int32_t QueryPEITransform(IUnknown* object, CPZAutoPtr<ITransform>& out) {
  out.Clear();
  if (object == nullptr) return 0;
  ITransform* transform = nullptr;
  if (object->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&transform)) != S_OK || transform == nullptr)
    return 0;
  out.Attach(transform);
  return 1;
}

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

void Identity(double m[3][3]) { PEMatrix::LoadIdentity(m); }

void Copy(double dst[3][3], const double src[3][3]) { std::memcpy(dst, src, sizeof(double) * 9); }

// dst = dst · b
void Mult(double dst[3][3], const double b[3][3]) {
  double out[3][3];
  PEMatrix::MultMatrix(out, dst, b);
  Copy(dst, out);
}

// Exact sine and cosine at the quarter turns.
void SinCos(double angle, double& s, double& c) {
  constexpr double kPi = 3.14159265358979323846;
  if (angle < 0) angle += 2 * kPi;
  const double quarters[4][3] = {{0, 0, 1}, {kPi / 2, 1, 0}, {kPi, 0, -1}, {3 * kPi / 2, -1, 0}};
  for (const auto& q : quarters) {
    if (std::fabs(angle - q[0]) <= 1e-6) {
      s = q[1];
      c = q[2];
      return;
    }
  }
  if (std::fabs(angle - 2 * kPi) <= 1e-6) {
    s = 0;
    c = 1;
    return;
  }
  s = std::sin(angle);
  c = std::cos(angle);
}

PubVorPE::tagDRECT ToEngine(const ::tagDRECT& r) { return PubVorPE::tagDRECT{r.left, r.top, r.right, r.bottom}; }

int32_t Bounds(const double m[3][3], PubVorPE::tagDRECT& rect) {
  ::tagDRECT out;
  const int32_t result = PEMatrix::CalcDRectBounds(&out, m);
  rect = ToEngine(out);
  return result;
}

}  // namespace

ITransform* CPETransInfoHelper::GetPeTrans(IUnknown* object) {
  CPZAutoPtr<ITransform> transform;
  if (QueryPEITransform(object, transform) == 0) return nullptr;
  // The object holds its transform: hand it out without a reference.
  ITransform* borrowed = transform.get();
  return borrowed;
}

int32_t CPETransInfoHelper::GetTransInfo(IUnknown* object, PubVorPE::tagTransInfo& info) {
  CPZAutoPtr<ITransform> transform;
  if (QueryPEITransform(object, transform) == 0) return 0;
  info.size = sizeof(PubVorPE::tagTransInfo);
  return transform->GetTransInfo(&info);
}

int32_t CPETransInfoHelper::SetTransInfo(IUnknown* object, PubVorPE::tagTransInfo& info) {
  CPZAutoPtr<ITransform> transform;
  if (QueryPEITransform(object, transform) == 0) return 0;
  return transform->SetTransInfo(&info);
}

int32_t CPETransInfoHelper::GetTransMap(IUnknown* object, double m[3][3]) {
  PubVorPE::tagTransInfo info;
  if (GetTransInfo(object, info) == 0) return 0;
  TransInfo2Map(info, m);
  return 1;
}

void CPETransInfoHelper::TransInfo2Map(const PubVorPE::tagTransInfo& info, double m[3][3]) {
  double s = 0, c = 1;
  SinCos(info.angle, s, c);
  const double t = std::tan(info.skew);
  const double sx = info.mirror != 0 ? -info.width : info.width;
  const double sy = info.height;
  m[0][0] = sx * (c + s * t);
  m[0][1] = sx * (c * t - s);
  m[0][2] = 0;
  m[1][0] = sy * s;
  m[1][1] = sy * c;
  m[1][2] = 0;
  m[2][0] = info.x;
  m[2][1] = info.y;
  m[2][2] = 1;
}

int32_t CPETransInfoHelper::CalPEObjTransMap(IObject* object, double m[3][3], int32_t withPage) {
  if (object == nullptr || GetTransMap(object, m) == 0) return 0;
  Ref<IObject> at(object->GetParent());
  IObject* top = object;
  while (at != nullptr) {
    double parent[3][3];
    // An ancestor without a transform ends the walk (it counts as identity).
    if (GetTransMap(at.get(), parent) == 0) break;
    Mult(m, parent);
    top = at.get();
    Ref<IObject> next(at->GetParent());
    if (next == nullptr) break;
    at = std::move(next);
  }
  if (withPage != 0) {
    Ref<IPage> page(top->GetPage());
    PubVorPE::tagTransInfo info;
    if (page != nullptr && page->GetTransInfo(&info) != 0) {
      double pm[3][3];
      TransInfo2Map(info, pm);
      Mult(m, pm);
    }
  }
  return 1;
}

int32_t CPETransInfoHelper::CalPeObjContentTransInfo(IObject* object, PubVorPE::tagTransInfo& info, int32_t useLayer,
                                                     int32_t useText) {
  if (object == nullptr) return 0;
  if (useLayer == 0) {
    Ref<IMask> mask(object->GetMask());
    if (mask == nullptr) return 0;
    return GetTransInfo(mask.get(), info) != 0 ? 1 : 0;
  }
  Ref<ILayer> layer(object->GetLayer());
  if (layer == nullptr) return 0;
  GetTransInfo(layer.get(), info);
  IText* text = nullptr;
  if (object->QueryInterface(IID_IText, reinterpret_cast<void**>(&text)) == S_OK && text != nullptr) {
    if (text->GetOwnSizeSet() != 0 && useText != 0) {
      const int32_t w = text->GetOwnWidth(), h = text->GetOwnHeight();
      if (w < 5000) info.width = w;
      if (h < 5000) info.height = h;
    }
    text->Release();
  }
  return 1;
}

int32_t CPETransInfoHelper::CalPeObjFullTransMap(IObject* object, int32_t useLayer, int32_t useText,
                                                 double m[3][3]) {
  if (object == nullptr) return 0;
  PubVorPE::tagTransInfo content;
  CalPeObjContentTransInfo(object, content, useLayer, useText);
  TransInfo2Map(content, m);
  double chain[3][3];
  if (CalPEObjTransMap(object, chain, 0) == 0) Identity(chain);
  Mult(m, chain);
  return 1;
}

int32_t CPETransInfoHelper::CalPeObjTransMapInPage(IObject* object, int32_t useLayer, int32_t useText,
                                                   double m[3][3]) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  CalPeObjFullTransMap(object, useLayer, useText, m);
  PubVorPE::tagTransInfo info;
  page->GetTransInfo(&info);
  double pm[3][3];
  TransInfo2Map(info, pm);
  Mult(m, pm);
  return 1;
}

namespace {
int32_t ContentTimesPageRecord(IObject* object, int32_t useLayer, int32_t useText, double m[3][3], int32_t display) {
  if (object == nullptr) return 0;
  PubVorPE::tagTransInfo content;
  CPETransInfoHelper::CalPeObjContentTransInfo(object, content, useLayer, useText);
  CPETransInfoHelper::TransInfo2Map(content, m);
  PubVorPE::tagTransInfo record;
  if (object->GetPageTransInfo(&record, display) == 0) return 0;
  double rm[3][3];
  CPETransInfoHelper::TransInfo2Map(record, rm);
  Mult(m, rm);
  return 1;
}
}  // namespace

int32_t CPETransInfoHelper::CalPeObjTransMapInPage2(IObject* object, int32_t useLayer, int32_t useText,
                                                    double m[3][3]) {
  return ContentTimesPageRecord(object, useLayer, useText, m, 0);
}

int32_t CPETransInfoHelper::CalPeObjTransMapInDspPage(IObject* object, int32_t useLayer, int32_t useText,
                                                      double m[3][3]) {
  return ContentTimesPageRecord(object, useLayer, useText, m, 1);
}

int32_t CPETransInfoHelper::CalPeObjTransMapInDspPage2(IObject* object, double m[3][3], int32_t withDisplay) {
  if (object == nullptr) return 0;
  Identity(m);
  double own[3][3];
  if (GetTransMap(object, own) != 0) Mult(m, own);
  Ref<IObject> at(object->GetParent());
  while (at != nullptr) {
    double parent[3][3];
    if (GetTransMap(at.get(), parent) == 0) break;
    Mult(m, parent);
    at.reset(at->GetParent());
  }
  if (withDisplay != 0) {
    Ref<IPage> page(object->GetPage());
    PubVorPE::tagTransInfo display;
    if (page != nullptr && page->GetDisplayTransInfo(&display) != 0) {
      double dm[3][3];
      TransInfo2Map(display, dm);
      Mult(m, dm);
    }
  }
  return 1;
}

int32_t CPETransInfoHelper::CalPeObjDRect(IObject* object, PubVorPE::tagDRECT& rect, int32_t useLayer) {
  if (object == nullptr) return 0;
  if (useLayer == 0) {
    Ref<IMask> mask(object->GetMask());
    if (mask == nullptr) useLayer = 1;
  }
  double m[3][3];
  CalPeObjFullTransMap(object, useLayer, 1, m);
  return Bounds(m, rect);
}

int32_t CPETransInfoHelper::CalPeObjDRectInPage(IObject* object, PubVorPE::tagDRECT& rect, int32_t useLayer) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  const int32_t result = CalPeObjDRect(object, rect, useLayer);
  const double one = GetPageOnesize(page.get());
  rect.left *= one;
  rect.top *= one;
  rect.right *= one;
  rect.bottom *= one;
  return result;
}

namespace {
const double kCorners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
}

int32_t CPETransInfoHelper::TransMap2Points(const double m[3][3], std::vector<tagDPOINT>& points) {
  for (const auto& corner : kCorners) {
    tagDPOINT p{corner[0], corner[1]};
    PEMatrix::CalcPoint(p, m);
    points.push_back(p);
  }
  return 1;
}

int32_t CPETransInfoHelper::TransMap2Points(const double m[3][3], std::vector<POINT>& points) {
  for (const auto& corner : kCorners) {
    tagDPOINT p{corner[0], corner[1]};
    PEMatrix::CalcPoint(p, m);
    points.push_back(POINT{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)});
  }
  return 1;
}

tagDPOINT CPETransInfoHelper::CalFixedPoint(PEOperateStyle style, const double m[3][3]) {
  static const double handles[9][2] = {{0, 0},      {-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5},
                                       {-0.5, 0},   {0, -0.5},    {0.5, 0},    {0, 0.5}};
  const int index = style >= 1 && style <= 8 ? style : 0;
  tagDPOINT p{handles[index][0], handles[index][1]};
  PEMatrix::CalcPoint(p, m);
  return p;
}

int32_t CPETransInfoHelper::GetPePage1Size(IPage* page, tagDSIZE& size) {
  if (page == nullptr) return 0;
  size = {1, 1};
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  double w = paper.rect.right - paper.rect.left, h = paper.rect.bottom - paper.rect.top;
  if (w <= 0 && h <= 0) {
    w = paper.width;
    h = paper.height;
  }
  if (page->GetScalMode() == 2) {
    if (w != 0) size.cy = h / w;
  } else if (h != 0) {
    size.cx = w / h;
  }
  return 1;
}

double CPETransInfoHelper::GetPageOnesize(IPage* page) {
  if (page == nullptr) return 1;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  return page->GetScalMode() == 2 ? paper.width : paper.height;
}

double CPETransInfoHelper::GetPageZoom(IPage* page) {
  if (page == nullptr) return 0;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  PubVorPE::tagTransInfo display;
  if (page->GetDisplayTransInfo(&display) == 0 || paper.width == 0) return 0;
  return 2 * display.x / paper.width;
}

int32_t CPETransInfoHelper::GetObjRotate(IObject* object) {
  PubVorPE::tagTransInfo info;
  if (object == nullptr || GetTransInfo(object, info) == 0) return 0;
  return static_cast<int32_t>(std::floor(info.angle * kDegreesPerRadian + 0.5));
}

tagDSIZE CPETransInfoHelper::GetTransInfoSize(ITransform* transform) {
  tagDSIZE size;
  if (transform == nullptr) return size;
  PubVorPE::tagTransInfo info;
  transform->GetTransInfo(&info);
  if (std::fabs(info.skew) >= 1e-6) {
    double m[3][3];
    TransInfo2Map(info, m);
    PubVorPE::tagDRECT r;
    Bounds(m, r);
    size = {r.right - r.left, r.bottom - r.top};
  } else if (std::fabs(info.angle) >= 1e-6) {
    const double c = std::fabs(std::cos(info.angle)), s = std::fabs(std::sin(info.angle));
    size = {info.width * c + info.height * s, info.width * s + info.height * c};
  } else {
    size = {info.width, info.height};
  }
  return size;
}

int32_t CPETransInfoHelper::GetPeObjsRect(const std::vector<IObject*>& objects, PubVorPE::tagDRECT& rect) {
  bool any = false;
  for (IObject* object : objects) {
    PubVorPE::tagDRECT r;
    if (object == nullptr || CalPeObjDRect(object, r, 0) == 0) continue;
    if (!any) {
      rect = r;
      any = true;
    } else {
      rect.left = std::min(rect.left, r.left);
      rect.top = std::min(rect.top, r.top);
      rect.right = std::max(rect.right, r.right);
      rect.bottom = std::max(rect.bottom, r.bottom);
    }
  }
  return any ? 1 : 0;
}

int32_t CPETransInfoHelper::GetPeObjsCenter(const std::vector<IObject*>& objects, tagDPOINT& center) {
  PubVorPE::tagDRECT rect;
  if (GetPeObjsRect(objects, rect) == 0) return 0;
  center = {(rect.left + rect.right) * 0.5, (rect.top + rect.bottom) * 0.5};
  return 1;
}

int32_t CPETransInfoHelper::OffsetPEObjPageOneSize(IObject* object, const tagDPOINT& delta) {
  PubVorPE::tagTransInfo info;
  if (object == nullptr || GetTransInfo(object, info) == 0) return 0;
  info.x += delta.x;
  info.y += delta.y;
  info.mask = kTransX | kTransY;
  SetTransInfo(object, info);
  return 1;
}

int32_t CPETransInfoHelper::OffsetPEObj(IObject* object, const tagDPOINT& delta) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  const int32_t one = static_cast<int32_t>(GetPageOnesize(page.get()));
  if (one == 0) return 0;
  return OffsetPEObjPageOneSize(object, tagDPOINT{delta.x / one, delta.y / one});
}

int32_t CPETransInfoHelper::ZoomPeObj(IObject* object, double factor) {
  PubVorPE::tagTransInfo info;
  if (object == nullptr || GetTransInfo(object, info) == 0) return 0;
  info.width *= factor;
  info.height *= factor;
  info.mask = kTransWidth | kTransHeight;
  SetTransInfo(object, info);
  return 1;
}

int32_t CPETransInfoHelper::MakeObjCenterAt(IObject* object, const tagDPOINT& point) {
  PubVorPE::tagDRECT bounds;
  if (object == nullptr || CalPeObjDRect(object, bounds, 0) == 0) return 0;
  PubVorPE::tagTransInfo info;
  if (GetTransInfo(object, info) == 0) return 0;
  info.x -= (bounds.left + bounds.right) * 0.5 - point.x;
  info.y -= (bounds.top + bounds.bottom) * 0.5 - point.y;
  info.mask = kTransX | kTransY;
  return SetTransInfo(object, info);
}

int32_t CPETransInfoHelper::LimitPeObjsMoveByPt(const std::vector<IObject*>& objects, POINT& delta) {
  if (objects.empty() || objects.front() == nullptr) return 0;
  Ref<IPage> page(objects.front()->GetPage());
  if (page == nullptr) return 0;
  PubVorPE::tagTransInfo display;
  display.x = display.y = 0;
  page->GetDisplayTransInfo(&display);
  const int32_t w = static_cast<int32_t>(2 * display.x), h = static_cast<int32_t>(2 * display.y);
  bool any = false;
  int32_t minRight = 0, minBottom = 0, maxLeft = 0, maxTop = 0;
  for (IObject* object : objects) {
    if (object == nullptr) continue;
    PubVorPE::RECT r;
    object->GetBounds(&r);
    if (!any) {
      minRight = r.right, minBottom = r.bottom, maxLeft = r.left, maxTop = r.top;
      any = true;
    } else {
      minRight = std::min(minRight, r.right), minBottom = std::min(minBottom, r.bottom);
      maxLeft = std::max(maxLeft, r.left), maxTop = std::max(maxTop, r.top);
    }
  }
  const POINT old = delta;
  if (minRight + delta.x < 30) delta.x = 30 - minRight;
  else if (maxLeft + delta.x > w - 30) delta.x -= maxLeft + delta.x - (w - 30);
  if (minBottom + delta.y < 30) delta.y = 30 - minBottom;
  else if (maxTop + delta.y > h - 30) delta.y -= maxTop + delta.y - (h - 30);
  return old.x != delta.x || old.y != delta.y ? 1 : 0;
}

int32_t CPETransInfoHelper::LimitPeObjMoveByPt(IObject* object, POINT& delta) {
  return LimitPeObjsMoveByPt(std::vector<IObject*>{object}, delta);
}

int32_t CPETransInfoHelper::LimitPeObjRect(IPage* page, IObject* object) {
  if (object == nullptr) return 0;
  Ref<IPage> own(object->GetPage());
  if (page == nullptr) page = own.get();
  if (page == nullptr) return 0;
  if (Ref<IObject> parent{object->GetParent()}) return 0;
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  PubVorPE::tagDRECT b;
  object->GetDBounds(&b);
  constexpr double kMargin = 200;
  tagDPOINT d;
  if (b.right < 0 + kMargin) d.x = kMargin - b.right;
  else if (b.left > paper.width - kMargin) d.x = paper.width - kMargin - b.left;
  if (b.bottom < 0 + kMargin) d.y = kMargin - b.bottom;
  else if (b.top > paper.height - kMargin) d.y = paper.height - kMargin - b.top;
  if (d.x == 0 && d.y == 0) return 0;
  return OffsetPEObj(object, d);
}

int32_t CPETransInfoHelper::CalPeObjDspPoints(IObject* object, int32_t useLayer, int32_t useText,
                                              std::vector<POINT>& points) {
  double m[3][3];
  if (CalPeObjTransMapInDspPage(object, useLayer, useText, m) == 0) return 0;
  return TransMap2Points(m, points);
}

int32_t CPETransInfoHelper::GetPeLayerRotate(IPzPrjObjBase* object) {
  if (object == nullptr) return 0;
  IObject* image = object->GetImagePeObj();
  if (image == nullptr) image = object->GetBasePeObj();
  const int32_t own = GetObjRotate(object->GetPeObj());
  if (image == nullptr) return own;
  Ref<ILayer> layer(image->GetLayer());
  PubVorPE::tagTransInfo info;
  if (layer == nullptr || GetTransInfo(layer.get(), info) == 0) return own;
  return own + static_cast<int32_t>(std::floor(info.angle * kDegreesPerRadian + 0.5));
}

namespace {
int32_t SizeInPage(IObject* object, tagDSIZE& size, bool fromMask) {
  size = {0, 0};
  if (object == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  if (layer == nullptr) return 0;
  Ref<IMask> mask(object->GetMask());
  PubVorPE::tagTransInfo info;
  if (fromMask || layer->GetKind() == PubVorPE::kLayerFill) {
    if (mask == nullptr) {
      info.width = info.height = 800;
    } else {
      CPETransInfoHelper::GetTransInfo(mask.get(), info);
    }
  } else {
    CPETransInfoHelper::GetTransInfo(layer.get(), info);
  }
  PubVorPE::tagTransInfo page;
  object->GetPageTransInfo(&page, 0);
  size = {info.width * page.width, info.height * page.height};
  if (Ref<IPage> own{object->GetPage()}) {
    const double one = CPETransInfoHelper::GetPageOnesize(own.get());
    if (one != 0) size = {size.cx / one, size.cy / one};
  }
  return 1;
}
}  // namespace

int32_t CPETransInfoHelper::GetPeLayerSize2InPage(IObject* object, tagDSIZE& size) {
  return SizeInPage(object, size, false);
}

int32_t CPETransInfoHelper::GetPeMaskSize2InPage(IObject* object, tagDSIZE& size) {
  return SizeInPage(object, size, true);
}

namespace {
// The layer's and mask's bounds of a fresh-record clone of the object.
bool CloneBounds(IObject* object, PubVorPE::tagDRECT& layerBounds, PubVorPE::tagDRECT& maskBounds) {
  Ref<IObject> clone(static_cast<IObject*>(object->Clone()));
  if (clone == nullptr) return false;
  PubVorPE::tagTransInfo fresh;
  CPETransInfoHelper::SetTransInfo(clone.get(), fresh);
  Ref<ILayer> layer(clone->GetLayer());
  Ref<IMask> mask(clone->GetMask());
  if (layer == nullptr || mask == nullptr) return false;
  return layer->GetBounds(&layerBounds) != 0 && mask->GetBounds(&maskBounds) != 0;
}
}  // namespace

int32_t CPETransInfoHelper::LimitPeLayerZoomOutvalue(IObject* object, double& value) {
  if (object == nullptr) return 1;
  {
    Ref<ILayer> layer(object->GetLayer());
    Ref<IMask> mask(object->GetMask());
    if (layer == nullptr || mask == nullptr) return 1;
  }
  PubVorPE::tagDRECT l, m;
  if (!CloneBounds(object, l, m)) return 0;
  const double lw = l.right - l.left, lh = l.bottom - l.top, mw = m.right - m.left, mh = m.bottom - m.top;
  if (lw > mw && lh > mh && lw > 0 && lh > 0) {
    value = std::max(mw / lw, mh / lh);
    return 1;
  }
  return 0;
}

int32_t CPETransInfoHelper::LimitPeLayerRect(IObject* object) {
  if (object == nullptr) return 0;
  Ref<ILayer> layer(object->GetLayer());
  Ref<IMask> mask(object->GetMask());
  if (layer == nullptr || mask == nullptr) return 0;
  PubVorPE::tagTransInfo l, m;
  if (GetTransInfo(layer.get(), l) == 0 || GetTransInfo(mask.get(), m) == 0) return 0;
  PubVorPE::tagDRECT lb, mb;
  if (!CloneBounds(object, lb, mb)) return 0;
  const double rangeX = std::fabs(((lb.right - lb.left) - (mb.right - mb.left)) * 0.5);
  const double rangeY = std::fabs(((lb.bottom - lb.top) - (mb.bottom - mb.top)) * 0.5);
  const double x = m.x + std::clamp(l.x - m.x, -rangeX, rangeX);
  const double y = m.y + std::clamp(l.y - m.y, -rangeY, rangeY);
  int32_t fields = 0;
  if (std::fabs(x - l.x) >= 1e-6) fields |= PubVorPE::kTransX;
  if (std::fabs(y - l.y) >= 1e-6) fields |= PubVorPE::kTransY;
  if (fields == 0) return 0;
  l.x = x;
  l.y = y;
  l.mask = fields;
  return SetTransInfo(layer.get(), l);
}

int32_t CPETransInfoHelper::SetImgObjRect(IObject* object, const PubVorPE::tagDRECT& rect) {
  if (object == nullptr) return 0;
  Ref<IPage> container(object->GetContainerPage());
  if (container == nullptr) return 0;
  const double one = GetPageOnesize(container.get());
  if (one == 0) return 0;
  Ref<IMask> mask(object->GetMask());
  Ref<ILayer> layer(object->GetLayer());
  if (mask == nullptr && object->CarriesPage() == 0) return 0;
  PubVorPE::tagTransInfo own;
  own.mask = PubVorPE::kTransAll & ~PubVorPE::kTransMirror;
  own.width = own.height = 1 / one;
  SetTransInfo(object, own);
  const double cx = (rect.left + rect.right) * 0.5, cy = (rect.top + rect.bottom) * 0.5;
  if (mask != nullptr) {
    double edge = 0;
    mask->GetEdgeWidth(&edge);
    PubVorPE::tagTransInfo inner;
    inner.mask = PubVorPE::kTransX | PubVorPE::kTransY | PubVorPE::kTransWidth | PubVorPE::kTransHeight;
    inner.x = cx, inner.y = cy;
    inner.width = rect.right - rect.left - edge;
    inner.height = rect.bottom - rect.top - edge;
    SetTransInfo(mask.get(), inner);
    if (layer != nullptr) SetTransInfo(layer.get(), inner);
    return 1;
  }
  object->SetSize(static_cast<int32_t>(rect.right - rect.left), static_cast<int32_t>(rect.bottom - rect.top));
  own.mask = PubVorPE::kTransX | PubVorPE::kTransY;
  own.x = cx / one;
  own.y = cy / one;
  SetTransInfo(object, own);
  return 1;
}

void CPETransInfoHelper::CopyPEObjFormat(IObject* source, IObject* target) {
  ITransform* from = GetPeTrans(source);
  ITransform* to = GetPeTrans(target);
  if (from == nullptr || to == nullptr) return;
  PubVorPE::tagTransInfo f;
  from->GetTransInfo(&f);
  const double a = f.angle;
  const bool turned = std::fabs(a) > 0.0005;
  auto turn = [&](double radians) {
    from->PrepareTurn(0);
    from->Turn(static_cast<int32_t>(radians * kDegreesPerRadian), 0);
  };
  if (turned) turn(-a);
  if (Ref<IMask> mask{target->GetMask()}) {
    PubVorPE::tagTransInfo centred;
    centred.mask = PubVorPE::kTransX | PubVorPE::kTransY;
    SetTransInfo(mask.get(), centred);
  }
  PubVorPE::tagDRECT bf, bt;
  CalPeObjDRect(source, bf, 0);
  CalPeObjDRect(target, bt, 0);
  if (turned) turn(a);
  const double targetWidth = bt.right - bt.left;
  if (targetWidth == 0) return;
  const double ratio = (bf.right - bf.left) / targetWidth;
  const double dx = (bt.left + bt.right) * 0.5 - (bf.left + bf.right) * 0.5;
  const double dy = (bt.top + bt.bottom) * 0.5 - (bf.top + bf.bottom) * 0.5;
  PubVorPE::tagTransInfo t;
  to->GetTransInfo(&t);
  t.mask = PubVorPE::kTransAll;
  t.mirror = f.mirror;
  t.width *= ratio;
  t.height *= ratio;
  t.x -= dx;
  t.y -= dy;
  t.angle = f.angle;
  t.skew = f.skew;
  to->SetTransInfo(&t);
}

int32_t CPETransInfoHelper::FitObjInPage(IPage* page, IObject* object, double ratio) {
  if (object == nullptr) return 0;
  Ref<IPage> own(object->GetPage());
  if (page == nullptr) page = own.get();
  if (page == nullptr) return 0;
  tagDSIZE one;
  GetPePage1Size(page, one);
  PubVorPE::tagDRECT bounds;
  if (CalPeObjDRect(object, bounds, 0) == 0) return 0;
  const double bw = bounds.right - bounds.left, bh = bounds.bottom - bounds.top;
  if (bw <= 0 || bh <= 0) return 0;
  double fitW = 0, fitH = 0;
  RT::GetFitInSize(one.cx * ratio, one.cy * ratio, bw, bh, fitW, fitH);
  return ZoomPeObj(object, fitW / bw);
}

// ---- CKeepObjTransInfo ----

CPETransInfoHelper::CKeepObjTransInfo::CKeepObjTransInfo(IObject* object) : m_object(object) {
  if (m_object == nullptr) return;
  GetTransInfo(m_object, m_obj);
  Ref<IMask> mask(m_object->GetMask());
  if (mask != nullptr) GetTransInfo(mask.get(), m_mask);
  Ref<ILayer> layer(m_object->GetLayer());
  if (layer == nullptr) return;
  GetTransInfo(layer.get(), m_layer);
  m_flag43 = layer->GetFlag43();
  if (m_flag43 == 0) m_flag45 = layer->GetFlag45();
  m_kind = layer->GetKind();
  if (m_kind == kLayerTiled) layer->GetSize2(&m_size2[0], &m_size2[1]);
}

CPETransInfoHelper::CKeepObjTransInfo::~CKeepObjTransInfo() {
  if (m_object == nullptr) return;
  m_obj.mask = kTransAll;
  SetTransInfo(m_object, m_obj);
  if (Ref<IMask> mask{m_object->GetMask()}) {
    m_mask.mask = kTransAll;
    SetTransInfo(mask.get(), m_mask);
  }
  Ref<ILayer> layer(m_object->GetLayer());
  if (layer == nullptr) return;
  if (m_flag43 != 0) {
    layer->Restore();
  } else if (m_flag45 != 0) {
    layer->Refresh();
  } else {
    m_layer.mask = kTransAll;
    SetTransInfo(layer.get(), m_layer);
  }
  if (m_kind == kLayerTiled) layer->SetSize2(m_size2[0], m_size2[1]);
}

namespace PH {

bool operator==(const PubVorPE::tagTransInfo& a, const PubVorPE::tagTransInfo& b) {
  // A hair above 1e-6 absorbs the rounding of the difference itself.
  constexpr double kTolerance = 1e-6 * (1 + 1e-9);
  auto near = [&](double x, double y) { return std::fabs(x - y) <= kTolerance; };
  return near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height) &&
         near(a.angle, b.angle) && near(a.skew, b.skew) && a.mirror == b.mirror;
}

int32_t EqualPeTrans(ITransform* a, ITransform* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  PubVorPE::tagTransInfo ra, rb;
  a->GetTransInfo(&ra);
  b->GetTransInfo(&rb);
  return ra == rb ? 1 : 0;
}

}  // namespace PH
