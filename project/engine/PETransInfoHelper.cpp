/*
 * Turns the engine's transform records (position, size, angle, skew, mirror) into 3x3 matrices and
 * back, and uses them to measure, move, scale and fit objects on a page. Points are row vectors,
 * so a product reads from the inside out: mask or layer first, then the object, its parents and
 * the page. An object's place on its page is measured in units where one paper side is 1
 * (GetPageOnesize); several methods convert to or from paper units, so check which unit a
 * parameter is in. Setters fill a record and name the fields to be written in its mask.
 */
#include "project/PETransInfoHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/EngineRefs.h"
#include "project/PeHelper.h"
#include "project/PzPrjObj.h"
#include "util/Pz4ImgFunc.h"
#include "util/PEMatrix.h"
#include "util/RectGeometry.h"

using namespace PubVorPE;
using pz4prj::Ref;

// The old pointer is dropped before anything can fail, so after a 0 the caller never sees a
// transform of an earlier object. The reference QueryInterface added passes to `out`.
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

// The local pointer gives its reference back on return, so the caller must not release the result
// and must keep the object alive while using it.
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

// Row 0 is where the width's unit vector goes, row 1 the height's, row 2 the position. Skew adds
// tan(skew) times the height's direction to the width's; mirror negates the width alone, before
// skew and turn. With width 2, height 1, angle pi / 2 and position (3, 4), the rows are (0, -2),
// (1, 0) and (3, 4), so the corner (0.5, 0.5) lands on (3.5, 3).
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

// Builds object · parent · grandparent and so on, innermost first. The object itself must have a
// transform, or the result is 0. With `withPage` the record of the page is multiplied on last; a
// page that is missing or gives no record is passed over and the result is still 1.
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
    // The next parent is fetched before the current one is let go. When there is none, the loop
    // leaves with `at` still holding the outermost object, which `top` points to and GetPage is
    // called on below.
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

// Picks the record that describes what the object shows: the mask's, or with `useLayer` the
// layer's. For a text with a size of its own, that size replaces the layer's, side by side, unless
// a side is 5000 or more, which stands for an open side. A box of 300 by 5000 therefore sets the
// width to 300 and leaves the layer's height.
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

// Maps the unit square to page one-size units without the page's own record. The result is 1 for
// every object but null, so it does not tell whether the chosen mask or layer exists; choose the
// part beforehand, as CalPeObjDRect does. An object without a transform gets an identity chain, so
// its content map stands alone.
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

// The same map as CalPeObjFullTransMap followed by the page's own record, so an object without a
// page gives 0 and leaves m untouched.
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
// Takes the object's whole way to the page from the engine as one record instead of walking the
// parents. `display` chooses between the page's record (0) and the display's (1). When the engine
// gives no record the result is 0, but m has by then been overwritten with the content map.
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

// Maps the object's frame, not its mask or layer. An object without a transform counts as identity
// here and its parents are still applied, whereas CalPEObjTransMap answers 0 for it. `withDisplay`
// adds the page's display record last.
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

// Bounds in page one-size units. Asked for the mask of an object that has none, it measures the
// layer instead, so callers may pass 0 without testing. A text's own size counts, as useText is 1.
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
  // One-size units become paper units here: with a one-size side of 2000, a left edge of 0.25
  // becomes 500.
  const double one = GetPageOnesize(page.get());
  rect.left *= one;
  rect.top *= one;
  rect.right *= one;
  rect.bottom *= one;
  return result;
}

namespace {
// The corners of the unit square around the origin, in ring order, so that the mapped points can
// be joined one after another into an outline.
const double kCorners[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
}

// Appends four points without clearing the vector, so several outlines can be gathered in one; a
// caller that wants just this one passes an empty vector.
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
    // The cast cuts toward zero: -3.7 becomes -3 and 3.7 becomes 3.
    points.push_back(POINT{static_cast<int32_t>(p.x), static_cast<int32_t>(p.y)});
  }
  return 1;
}

// Styles 1 to 4 pick a corner of the unit square and 5 to 8 the middle of an edge; any other value
// picks the centre. Style 3, for example, is the corner (0.5, 0.5), which is then carried through
// m.
tagDPOINT CPETransInfoHelper::CalFixedPoint(PEOperateStyle style, const double m[3][3]) {
  static const double handles[9][2] = {{0, 0},      {-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5},
                                       {-0.5, 0},   {0, -0.5},    {0.5, 0},    {0, 0.5}};
  const int index = style >= 1 && style <= 8 ? style : 0;
  tagDPOINT p{handles[index][0], handles[index][1]};
  PEMatrix::CalcPoint(p, m);
  return p;
}

// Gives the page's size with one side set to 1: the width in scale mode 2, otherwise the height.
// Paper of 3000 by 2000 gives (1, 0.667) in mode 2 and (1.5, 1) in the others. The paper's width
// and height stand in when its rectangle is empty both ways, and a zero divisor leaves the size at
// (1, 1).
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

// The length of the paper side that counts as 1, the factor between one-size and paper units. A
// null page gives 1, which makes scaling a no-op, but a paper side of 0 gives 0, so test the
// result before dividing by it.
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
  // The display record's x is the middle of the shown page, so twice it is the shown width. With x
  // = 400 and paper 1600 wide the zoom is 800 / 1600 = 0.5.
  return 2 * display.x / paper.width;
}

int32_t CPETransInfoHelper::GetObjRotate(IObject* object) {
  PubVorPE::tagTransInfo info;
  if (object == nullptr || GetTransInfo(object, info) == 0) return 0;
  // Adding 0.5 before floor rounds to the nearest whole degree for negative angles too: -89.6
  // becomes floor(-89.1) = -90, where a plain cast would give -89.
  return static_cast<int32_t>(std::floor(info.angle * kDegreesPerRadian + 0.5));
}

tagDSIZE CPETransInfoHelper::GetTransInfoSize(ITransform* transform) {
  tagDSIZE size;
  if (transform == nullptr) return size;
  PubVorPE::tagTransInfo info;
  transform->GetTransInfo(&info);
  // A skewed box needs the bounds of the full matrix. Without skew the turned box has a closed
  // form: 200 by 100 turned by a right angle gives 200 · 0 + 100 · 1 = 100 wide and 200 high. The
  // absolute sine and cosine make it hold in every quadrant.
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

// The union of the objects' bounds, in page one-size units. Null objects and those without bounds
// are skipped; when none is left, the result is 0 and `rect` keeps what the caller had in it.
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
  // The mask limits the write to the position, so size, angle and skew stay as the engine holds
  // them.
  info.mask = kTransX | kTransY;
  SetTransInfo(object, info);
  return 1;
}

int32_t CPETransInfoHelper::OffsetPEObj(IObject* object, const tagDPOINT& delta) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  // The side is cut to a whole number, so a paper side below 1 counts as 0 and nothing moves. The
  // delta is in paper units: 100 on a side of 2000 becomes 0.05.
  const int32_t one = static_cast<int32_t>(GetPageOnesize(page.get()));
  if (one == 0) return 0;
  return OffsetPEObjPageOneSize(object, tagDPOINT{delta.x / one, delta.y / one});
}

// Width and height change while the position stays, so the object grows around its own record's
// position. Where an edge must stay put, the caller has to move the object afterwards, as
// SetCellRectKeepMask does.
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
  // The centre of the bounds need not be the record's position, since a mask may sit off centre.
  // So the record moves by the difference: with bounds centred at 0.3, target 0.5 and x = 0.2, the
  // new x is 0.2 - (0.3 - 0.5) = 0.4.
  info.x -= (bounds.left + bounds.right) * 0.5 - point.x;
  info.y -= (bounds.top + bounds.bottom) * 0.5 - point.y;
  info.mask = kTransX | kTransY;
  return SetTransInfo(object, info);
}

// Trims a common move so that each object keeps at least 30 display units within the page. Testing
// the smallest right edge and the largest left edge covers the whole group. The result is 1 when
// `delta` was changed and 0 when the move was fine or could not be checked. The page is taken from
// the first object, so the group must share one.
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
  // On a page 800 wide with maxLeft = 700 and delta.x = 100, the left edge would reach 800, which
  // is 30 past the limit of 770, so delta.x becomes 70.
  if (minRight + delta.x < 30) delta.x = 30 - minRight;
  else if (maxLeft + delta.x > w - 30) delta.x -= maxLeft + delta.x - (w - 30);
  if (minBottom + delta.y < 30) delta.y = 30 - minBottom;
  else if (maxTop + delta.y > h - 30) delta.y -= maxTop + delta.y - (h - 30);
  return old.x != delta.x || old.y != delta.y ? 1 : 0;
}

int32_t CPETransInfoHelper::LimitPeObjMoveByPt(IObject* object, POINT& delta) {
  return LimitPeObjsMoveByPt(std::vector<IObject*>{object}, delta);
}

// Brings back an object that has left the paper, so that at least 200 paper units of its bounds
// lie inside. An object within a parent is left alone. A 0 therefore also means that nothing had
// to move.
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
  // A right edge at 50 gives a shift of 200 - 50 = 150. On paper 3000 wide, a left edge at 2900
  // gives 3000 - 200 - 2900 = -100.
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

// Adds the object's rotation to that of its image's layer, taking the base object when there is no
// image object. Each part is rounded to whole degrees before the sum, so 30.4 and 30.4 give 60,
// not 61.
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
  // A fill layer is measured by its mask, as is any layer when `fromMask` is set; without a mask,
  // 800 by 800 is assumed.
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
  // The page record brings the content's size into paper units, and the one-size side then scales
  // it down: 800 · 0.5 = 400, and 400 / 2000 = 0.2.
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
  // The record is replaced on a clone, so the object on the page is not disturbed. Layer and mask
  // are then measured without the object's own turn and size in the way, which makes their widths
  // and heights comparable.
  CPETransInfoHelper::SetTransInfo(clone.get(), fresh);
  Ref<ILayer> layer(clone->GetLayer());
  Ref<IMask> mask(clone->GetMask());
  if (layer == nullptr || mask == nullptr) return false;
  return layer->GetBounds(&layerBounds) != 0 && mask->GetBounds(&maskBounds) != 0;
}
}  // namespace

// Finds the smallest zoom at which the layer still covers the mask. A layer of 400 by 300 over a
// mask of 200 by 200 gives max(0.5, 0.667) = 0.667, since at 0.5 the height would be just 150.
// When object, layer or mask is missing the result is 1 but `value` is untouched; it is 0 when the
// layer is not larger both ways.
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
  // The layer may stray from the mask's centre by half the difference of their sizes. With a layer
  // 400 wide, a mask 200 wide at x = 0 and the layer at x = 130, the range is 100 and the layer
  // goes back to 100. The absolute value covers a layer smaller than its mask, which is then kept
  // inside it.
  const double rangeX = std::fabs(((lb.right - lb.left) - (mb.right - mb.left)) * 0.5);
  const double rangeY = std::fabs(((lb.bottom - lb.top) - (mb.bottom - mb.top)) * 0.5);
  const double x = m.x + std::clamp(l.x - m.x, -rangeX, rangeX);
  const double y = m.y + std::clamp(l.y - m.y, -rangeY, rangeY);
  int32_t fields = 0;
  if (std::fabs(x - l.x) >= 1e-6) fields |= PubVorPE::kTransX;
  if (std::fabs(y - l.y) >= 1e-6) fields |= PubVorPE::kTransY;
  // Nothing is written when the layer is already in range, and the 0 tells the caller so.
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
  // A scale of 1 / one makes the object's inner units equal to the container's paper units, so the
  // rectangle can go into mask and layer as it is. Mirror is left out of the written fields, which
  // keeps a mirrored picture mirrored.
  own.width = own.height = 1 / one;
  SetTransInfo(object, own);
  const double cx = (rect.left + rect.right) * 0.5, cy = (rect.top + rect.bottom) * 0.5;
  if (mask != nullptr) {
    double edge = 0;
    mask->GetEdgeWidth(&edge);
    PubVorPE::tagTransInfo inner;
    inner.mask = PubVorPE::kTransX | PubVorPE::kTransY | PubVorPE::kTransWidth | PubVorPE::kTransHeight;
    inner.x = cx, inner.y = cy;
    // The edge width comes off each side length once: a rectangle 300 wide with an edge of 10
    // leaves 290.
    inner.width = rect.right - rect.left - edge;
    inner.height = rect.bottom - rect.top - edge;
    SetTransInfo(mask.get(), inner);
    if (layer != nullptr) SetTransInfo(layer.get(), inner);
    return 1;
  }
  // Without a mask the object carries a page. It then takes the size itself, and its position has
  // to go into its own record, converted to one-size units.
  object->SetSize(static_cast<int32_t>(rect.right - rect.left), static_cast<int32_t>(rect.bottom - rect.top));
  own.mask = PubVorPE::kTransX | PubVorPE::kTransY;
  own.x = cx / one;
  own.y = cy / one;
  SetTransInfo(object, own);
  return 1;
}

// Gives the target the source's width, centre, angle, skew and mirror. The source is turned
// upright for the measurement and turned back afterwards, so it changes for a moment. `f` is read
// before that and still holds the real angle.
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
    // The degrees are cut toward zero, and equally so for both signs, so the turn back undoes the
    // first: 0.5 radians gives -28 and then 28.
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
  // The source must be turned back before the early return below, or it would stay upright.
  if (turned) turn(a);
  const double targetWidth = bt.right - bt.left;
  if (targetWidth == 0) return;
  // The one ratio, taken from the widths, serves both sides, so the target keeps its own
  // proportions.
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
  // ZoomPeObj scales both sides by the factor found for the width, so the object keeps its
  // proportions; its position is not touched.
  return ZoomPeObj(object, fitW / bw);
}

PubVorPE::tagTransInfo pz4prj::SplitTransMap(const double m[3][3]) {
  ::tagTransInfo parts{};
  PEMatrix::SeparateTrasnform(m, parts);
  PubVorPE::tagTransInfo info;
  info.x = parts.xOffset, info.y = parts.yOffset;
  info.width = parts.xScale, info.height = parts.yScale;
  info.angle = parts.angle, info.skew = parts.skew;
  info.mirror = parts.flip;
  info.mask = PubVorPE::kTransAll;
  return info;
}

namespace {

// Multiplies the width and height of a mask's record.
void ZoomMask(IMask* mask, double factor) {
  PubVorPE::tagTransInfo info;
  if (mask == nullptr || CPETransInfoHelper::GetTransInfo(mask, info) == 0) return;
  info.width *= factor;
  info.height *= factor;
  info.mask = kTransWidth | kTransHeight;
  CPETransInfoHelper::SetTransInfo(mask, info);
}

// A mask beside a tiled layer: the picture size when the mask keeps one
// (its position 39), else its record's width and height.
void SizeMask(IMask* mask, int32_t first, int32_t second, double width, double height) {
  if (mask == nullptr) return;
  if (mask->GetKept(39) != 0) {
    mask->SetSize2(first, second);
    return;
  }
  PubVorPE::tagTransInfo info;
  info.width = width;
  info.height = height;
  info.mask = kTransWidth | kTransHeight;
  CPETransInfoHelper::SetTransInfo(mask, info);
}

// Zooms a frame object through its masks: 1 when the object is one.
bool ZoomFrameMasks(IObject* object, double zoom) {
  Ref<IPzPrjObjBase> wrapper(CreatePz4PrjObj(object, 1));
  // Leaving before any mask is changed lets MoveObj2Pt fall back to ZoomPeObj without zooming
  // twice.
  if (wrapper == nullptr || wrapper->GetObjKind() != 4) return false;
  std::wstring frame;
  wrapper->GetPropString(frame, L"BasicFrameInfo", L"");
  if (frame.empty()) return false;
  if (Ref<IObject> first{object->GetChild(0)}) {
    Ref<IMask> mask(first->GetMask());
    ZoomMask(mask.get(), zoom);
  }
  Ref<IMask> own(object->GetMask());
  ZoomMask(own.get(), zoom);
  return true;
}

// The view point relative to the view's top-left, as a page point at the
// same place of the page; 0 for an empty view.
bool ViewPointInPage(IPage* page, const tagDPOINT& point, const PubVorPE::tagDRECT& view, tagDPOINT& out,
                     tagDSIZE& one) {
  const double vw = view.right - view.left, vh = view.bottom - view.top;
  if (vw <= 0 || vh <= 0) return false;
  CPETransInfoHelper::GetPePage1Size(page, one);
  const double x = point.x - view.left, y = point.y - view.top;
  // The middle of the view is the origin. In a view of 800 by 600 at (0, 0) over a page of (1.5,
  // 1), the point (600, 300) gives ((600 - 400) · 1.5 / 800, 0) = (0.375, 0).
  out = {(x - vw / 2) * one.cx / vw, (y - vh / 2) * one.cy / vh};
  return true;
}

}  // namespace

int32_t CPETransInfoHelper::MoveObj2Pt(IPage* page, IObject* object, tagDPOINT& point, PubVorPE::tagDRECT& view,
                                       ::SIZE* size) {
  if (page == nullptr || object == nullptr) return 0;
  const ::SIZE shown = size != nullptr ? *size : ::SIZE{160, 160};
  tagDPOINT centre;
  tagDSIZE one;
  if (!ViewPointInPage(page, point, view, centre, one)) return 0;
  PubVorPE::tagDRECT bounds;
  CalPeObjDRect(object, bounds, 0);
  const double bw = bounds.right - bounds.left, bh = bounds.bottom - bounds.top;
  const double vw = view.right - view.left, vh = view.bottom - view.top;
  // The longer side of the object is brought to the wanted size in view units. With 160 wanted, a
  // view 800 wide, a page 1.5 wide and an object 0.6 wide, 160 · 1.5 / 800 = 0.3, so the zoom is
  // 0.5.
  const double zoom = bh > bw ? shown.cy * one.cy / vh / bh : shown.cx * one.cx / vw / bw;
  // An object without extent keeps its size.
  if (std::isfinite(zoom) && zoom > 0) {
    Ref<ILayer> layer(object->GetLayer());
    if (layer != nullptr && layer->GetFlag48() != 0) {
      int32_t first = 0, second = 0;
      layer->GetSize2(&first, &second);
      first = static_cast<int32_t>(std::floor(first * zoom + 0.5));
      second = static_cast<int32_t>(std::floor(second * zoom + 0.5));
      layer->SetSize2(first, second);
      Ref<IMask> mask(object->GetMask());
      SizeMask(mask.get(), first, second, first, second);
    } else if (!ZoomFrameMasks(object, zoom)) {
      ZoomPeObj(object, zoom);
    }
  }
  // Centring comes last because it measures the bounds, which the zoom has just changed.
  MakeObjCenterAt(object, centre);
  return 1;
}

// This form moves the object without resizing it; the second point and the size are not used.
int32_t CPETransInfoHelper::MoveObj2Pt(IPage* page, IObject* object, tagDPOINT& point, PubVorPE::tagDRECT& view,
                                       tagDPOINT& /*second*/, ::SIZE* /*size*/) {
  if (page == nullptr || object == nullptr) return 0;
  tagDPOINT centre;
  tagDSIZE one;
  if (!ViewPointInPage(page, point, view, centre, one)) return 0;
  MakeObjCenterAt(object, centre);
  return 1;
}

int32_t CPETransInfoHelper::SetImgObjRectInOPage(IObject* object, const PubVorPE::tagDRECT& rect) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  PubVorPE::tagTransInfo r;
  r.width = rect.right - rect.left;
  r.height = rect.bottom - rect.top;
  r.x = (rect.left + rect.right) * 0.5;
  r.y = (rect.top + rect.bottom) * 0.5;
  if (Ref<IMask> mask{object->GetMask()}) SetTransInfo(mask.get(), r);
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  // The record wanted for the object is the map that carries the rectangle to the same rectangle
  // half a paper further. For paper of 3000 by 2000 that is a shift by (1500, 1000), the same as
  // the fallback below writes.
  PubVorPE::tagTransInfo moved = r;
  moved.x += paper.width * 0.5;
  moved.y += paper.height * 0.5;
  double a[3][3], b[3][3], m[3][3];
  TransInfo2Map(moved, a);
  TransInfo2Map(r, b);
  // An empty rectangle cannot be divided out: the translation stands alone.
  if (PEMatrix::LeftDivide(m, a, b) == 0) {
    Identity(m);
    m[2][0] = paper.width * 0.5;
    m[2][1] = paper.height * 0.5;
  }
  PubVorPE::tagTransInfo own = pz4prj::SplitTransMap(m);
  SetTransInfo(object, own);
  return 1;
}

void CPETransInfoHelper::SetCellRectKeepMask(IObject* object, const PubVorPE::tagDRECT& cell) {
  if (object == nullptr) return;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return;
  const double cw = cell.right - cell.left, ch = cell.bottom - cell.top;
  PubVorPE::tagTransInfo own;
  // Written as a negation so that a NaN side is caught as well. An empty cell shrinks the object
  // to nothing and leaves its position alone.
  if (!(cw > 0 && ch > 0)) {
    own.width = own.height = 0;
    own.mask = kTransWidth | kTransHeight;
    SetTransInfo(object, own);
    return;
  }
  if (Ref<IMask> mask{object->GetMask()}) {
    PubVorPE::tagTransInfo m;
    GetTransInfo(mask.get(), m);
    double base = m.width;
    std::wstring file;
    PH::GetPEObjMaskFileName(mask.get(), file);
    int w = 0, h = 0;
    if (!file.empty() && CPz4ImgFunc::GetImgFileDimension(file.c_str(), w, h, 0) != 0 && w >= 1 && h >= 1) base = w;
    m.height = base * ch / cw;
    m.x = m.y = m.angle = m.skew = 0;
    m.mask = kTransAll & ~kTransMirror;
    SetTransInfo(mask.get(), m);
  }
  // The mask has just changed, so the object is measured afresh and then zoomed until its width
  // fills the cell.
  PubVorPE::tagDRECT inPage;
  CalPeObjDRectInPage(object, inPage, 0);
  const double width = inPage.right - inPage.left;
  if (width != 0) ZoomPeObj(object, cw / width);
  const double one = GetPageOnesize(page.get());
  if (one == 0) return;
  PubVorPE::tagDRECT bounds;
  CalPeObjDRect(object, bounds, 0);
  // The bounds are taken again after the zoom, which moved the edges. A cell at 500 with a side of
  // 2000 lies at 0.25, so bounds starting at 0.1 move by 0.15.
  OffsetPEObjPageOneSize(object, tagDPOINT{cell.left / one - bounds.left, cell.top / one - bounds.top});
}

// Makes the object cover the page: side 1 the left half, side 2 the right half, any other value
// the whole. What covers the page is the layer's tile count when GetFlag48 is set, else the size
// of the mask or, without one, of the layer.
int32_t CPETransInfoHelper::FitoutObjInPage(IObject* object, unsigned long side) {
  if (object == nullptr) return 0;
  Ref<IPage> page(object->GetPage());
  if (page == nullptr) return 0;
  Ref<IMask> mask(object->GetMask());
  Ref<ILayer> layer(object->GetLayer());
  // Position, angle and skew go first, wherever one is set.
  IUnknown* parts[] = {object, mask.get(), layer.get()};
  for (IUnknown* part : parts) {
    PubVorPE::tagTransInfo info;
    if (part == nullptr || GetTransInfo(part, info) == 0) continue;
    if (std::fabs(info.x) > 1e-6 || std::fabs(info.y) > 1e-6 || std::fabs(info.angle) > 1e-6 ||
        std::fabs(info.skew) > 1e-6) {
      info.x = info.y = info.angle = info.skew = 0;
      info.mask = kTransX | kTransY | kTransAngle | kTransSkew;
      SetTransInfo(part, info);
    }
  }
  tagDSIZE one;
  GetPePage1Size(page.get(), one);
  const double onesize = GetPageOnesize(page.get());
  tagPaperInfo paper;
  page->GetPaperInfo(&paper);
  const bool half = side == 1 || side == 2;
  // The middle of a half page lies a quarter of the page's width from the centre: on a page 1.5
  // wide, 0.375 to either side.
  const double shift = side == 1 ? -0.25 * one.cx : side == 2 ? 0.25 * one.cx : 0;
  if (layer != nullptr && layer->GetFlag48() != 0) {
    PubVorPE::tagTransInfo r;
    GetTransInfo(object, r);
    // Counts how many of the object's record widths cover the paper. The extra 2 pushes an exact
    // fit over to the next count: for paper and one-size side 2000 and r.width 0.25, 2002 / 500 =
    // 4.004, rounded up to 5.
    double sx = (paper.width + 2) / (onesize * r.width);
    const double sy = (paper.height + 2) / (onesize * r.height);
    int32_t first = static_cast<int32_t>(std::ceil(sx));
    const int32_t second = static_cast<int32_t>(std::ceil(sy));
    if (half) {
      first /= 2;
      sx /= 2;
    }
    layer->SetSize2(first, second);
    SizeMask(mask.get(), first, second, sx, sy);
    if (half) {
      r.x = shift;
      r.mask = kTransAll;
      SetTransInfo(object, r);
    }
    return 1;
  }
  PubVorPE::tagTransInfo cover;
  cover.width = half ? paper.width * 0.5 : paper.width;
  cover.height = paper.height;
  if (mask != nullptr) {
    SetTransInfo(mask.get(), cover);
  } else if (layer != nullptr) {
    SetTransInfo(layer.get(), cover);
  }
  // The layer is refreshed after the mask has its new size, not before.
  if (mask != nullptr && layer != nullptr) layer->Refresh();
  PubVorPE::tagTransInfo own;
  // The cover is in paper units, so the object scales by 1 / onesize to bring it into one-size
  // units.
  own.width = own.height = onesize != 0 ? 1 / onesize : 0;
  own.x = shift;
  SetTransInfo(object, own);
  return 1;
}

namespace {
// The integer bounds of the unit square under m with its rotation taken out.
::RECT UnrotatedBounds(const double m[3][3]) {
  ::tagTransInfo parts{};
  PEMatrix::SeparateTrasnform(m, parts);
  // Dropping the angle from the split parts, instead of turning the finished bounds, keeps
  // position, size and skew as they were.
  parts.angle = 0;
  double upright[3][3];
  PEMatrix::CalcTransform(upright, parts);
  ::RECT r;
  PEMatrix::CalcRectBounds(&r, upright);
  return r;
}

::RECT DisplayRectNoRotate(IObject* object) {
  Ref<IMask> mask(object->GetMask());
  double m[3][3];
  CPETransInfoHelper::CalPeObjTransMapInDspPage(object, mask == nullptr ? 1 : 0, 1, m);
  return UnrotatedBounds(m);
}

void Inflate(::RECT& r, int32_t dx, int32_t dy) {
  r.left -= dx, r.right += dx;
  r.top -= dy, r.bottom += dy;
}
}  // namespace

// Gives the display rectangle of a text as if it were not turned. A text with its own size is
// measured from that box, others from mask or layer. `rect` is left alone for an object that is
// not a text.
void CPETransInfoHelper::GetTextEditingRectNoRotate(IObject* object, ::RECT& rect, int32_t withText) {
  if (object == nullptr) return;
  IText* raw = nullptr;
  if (object->QueryInterface(IID_IText, reinterpret_cast<void**>(&raw)) != S_OK || raw == nullptr) return;
  Ref<IText> text(raw);
  if (withText != 0 && text->GetOwnSizeSet() != 0) {
    const int32_t w = text->GetOwnWidth(), h = text->GetOwnHeight();
    PubVorPE::tagTransInfo display;
    object->GetPageTransInfo(&display, 1);
    display.angle = 0;
    double dm[3][3];
    TransInfo2Map(display, dm);
    // The text box is centred on the object's origin, so its corners lie half a width and half a
    // height away on each side.
    const double corners[4][2] = {{-w / 2.0, -h / 2.0}, {-w / 2.0, h / 2.0}, {w / 2.0, -h / 2.0}, {w / 2.0, h / 2.0}};
    double left = 0, top = 0, right = 0, bottom = 0;
    for (int i = 0; i < 4; ++i) {
      double x = corners[i][0], y = corners[i][1];
      PEMatrix::CalcPoint(x, y, dm);
      left = i == 0 ? x : std::min(left, x), right = i == 0 ? x : std::max(right, x);
      top = i == 0 ? y : std::min(top, y), bottom = i == 0 ? y : std::max(bottom, y);
    }
    rect = ::RECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                static_cast<int32_t>(bottom)};
    const bool wideOpen = w == 0 || w >= 5000, tallOpen = h == 0 || h >= 5000;
    if (wideOpen || tallOpen) {
      // A side the box leaves open follows the object, taken unturned.
      PubVorPE::tagTransInfo own;
      GetTransInfo(object, own);
      const double angle = own.angle;
      own.angle = 0;
      // The mask limits both writes to the angle. The object is turned upright, measured and
      // turned back, so no return may come between the two writes.
      own.mask = kTransAngle;
      SetTransInfo(object, own);
      const ::RECT shown = DisplayRectNoRotate(object);
      own.angle = angle;
      SetTransInfo(object, own);
      if (wideOpen) rect.left = shown.left, rect.right = shown.right;
      if (tallOpen) rect.top = shown.top, rect.bottom = shown.bottom;
    }
    // With the second inflation below, a text box of its own size grows by 10 and 7 on each side,
    // the others by 10 and 10, or by 5 and 5 without `withText`.
    Inflate(rect, 5, 2);
  } else {
    rect = DisplayRectNoRotate(object);
    Inflate(rect, 5, 5);
  }
  if (withText != 0) Inflate(rect, 5, 5);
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

// Puts the object and mask back before the layer, so Restore and Refresh run with both already in
// their old state. How the layer returns depends on the flags noted at the start: Restore for flag
// 43, Refresh for flag 45, otherwise its saved record. A tiled layer also gets its two counts
// back.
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

// Compares what the records draw and leaves their field masks out. Angles are compared as numbers,
// so 0 and a full turn count as different.
bool operator==(const PubVorPE::tagTransInfo& a, const PubVorPE::tagTransInfo& b) {
  // A hair above 1e-6 absorbs the rounding of the difference itself.
  constexpr double kTolerance = 1e-6 * (1 + 1e-9);
  auto near = [&](double x, double y) { return std::fabs(x - y) <= kTolerance; };
  return near(a.x, b.x) && near(a.y, b.y) && near(a.width, b.width) && near(a.height, b.height) &&
         near(a.angle, b.angle) && near(a.skew, b.skew) && a.mirror == b.mirror;
}

int32_t EqualPeTrans(ITransform* a, ITransform* b) {
  // The same pointer on both sides is equal without a read, and so are two nulls; a null beside a
  // transform is not.
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  PubVorPE::tagTransInfo ra, rb;
  a->GetTransInfo(&ra);
  b->GetTransInfo(&rb);
  return ra == rb ? 1 : 0;
}

}  // namespace PH
