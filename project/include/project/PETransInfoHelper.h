// Transforms of engine objects: records as 3 × 3 matrices (a point is a row
// vector, the translation in the third row), object and page matrices,
// bounds, moves, zooms and limits; the scoped keeper of an object's records
// and the record comparisons.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vortalpe/PubVorPE.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

class IPzPrjObjBase;
#include "util/Pz4Types.h"

// The object's transform in `out` (which holds the reference): 1, or 0 for a
// null object or one without a transform.
PZ4PRJ_EXPORT int32_t QueryPEITransform(IUnknown* object, CPZAutoPtr<PubVorPE::ITransform>& out);

// Handles of the unit square (CalFixedPoint); other values the centre.
enum PEOperateStyle : int32_t {
  kPeOpTopLeft = 1, kPeOpTopRight, kPeOpBottomRight, kPeOpBottomLeft,
  kPeOpLeft, kPeOpTop, kPeOpRight, kPeOpBottom,
};

class PZ4PRJ_EXPORT CPETransInfoHelper {
 public:
  // The transform, borrowed (the object holds it); null without one.
  static PubVorPE::ITransform* GetPeTrans(IUnknown* object);
  static int32_t GetTransInfo(IUnknown* object, PubVorPE::tagTransInfo& info);
  static int32_t SetTransInfo(IUnknown* object, PubVorPE::tagTransInfo& info);
  static int32_t GetTransMap(IUnknown* object, double m[3][3]);
  static void TransInfo2Map(const PubVorPE::tagTransInfo& info, double m[3][3]);

  // ---- Object matrices ----
  static int32_t CalPEObjTransMap(PubVorPE::IObject* object, double m[3][3], int32_t withPage);
  static int32_t CalPeObjContentTransInfo(PubVorPE::IObject* object, PubVorPE::tagTransInfo& info, int32_t useLayer,
                                          int32_t useText);
  static int32_t CalPeObjFullTransMap(PubVorPE::IObject* object, int32_t useLayer, int32_t useText, double m[3][3]);
  static int32_t CalPeObjTransMapInPage(PubVorPE::IObject* object, int32_t useLayer, int32_t useText, double m[3][3]);
  static int32_t CalPeObjTransMapInPage2(PubVorPE::IObject* object, int32_t useLayer, int32_t useText, double m[3][3]);
  static int32_t CalPeObjTransMapInDspPage(PubVorPE::IObject* object, int32_t useLayer, int32_t useText,
                                           double m[3][3]);
  static int32_t CalPeObjTransMapInDspPage2(PubVorPE::IObject* object, double m[3][3], int32_t withDisplay);
  static int32_t CalPeObjDRect(PubVorPE::IObject* object, PubVorPE::tagDRECT& rect, int32_t useLayer);
  static int32_t CalPeObjDRectInPage(PubVorPE::IObject* object, PubVorPE::tagDRECT& rect, int32_t useLayer);
  // The four corners of the unit square mapped, appended; 1.
  static int32_t TransMap2Points(const double m[3][3], std::vector<tagDPOINT>& points);
  static int32_t TransMap2Points(const double m[3][3], std::vector<POINT>& points);
  static tagDPOINT CalFixedPoint(PEOperateStyle style, const double m[3][3]);
  // The corners under CalPeObjTransMapInDspPage, truncated, appended.
  static int32_t CalPeObjDspPoints(PubVorPE::IObject* object, int32_t useLayer, int32_t useText,
                                   std::vector<POINT>& points);

  // ---- Page sizes ----
  static int32_t GetPePage1Size(PubVorPE::IPage* page, tagDSIZE& size);
  // The paper width with ScalMode 2, else its height; 1 for a null page.
  static double GetPageOnesize(PubVorPE::IPage* page);
  static double GetPageZoom(PubVorPE::IPage* page);

  // ---- Rotation and sizes ----
  // Whole degrees, floor(angle × 180 / pi + 0.5).
  static int32_t GetObjRotate(PubVorPE::IObject* object);
  static tagDSIZE GetTransInfoSize(PubVorPE::ITransform* transform);
  // The object's rotation plus that of the layer of its image object.
  static int32_t GetPeLayerRotate(IPzPrjObjBase* object);
  // The layer's (or mask's) size in page units.
  static int32_t GetPeLayerSize2InPage(PubVorPE::IObject* object, tagDSIZE& size);
  static int32_t GetPeMaskSize2InPage(PubVorPE::IObject* object, tagDSIZE& size);

  // ---- Groups of objects ----
  static int32_t GetPeObjsRect(const std::vector<PubVorPE::IObject*>& objects, PubVorPE::tagDRECT& rect);
  static int32_t GetPeObjsCenter(const std::vector<PubVorPE::IObject*>& objects, tagDPOINT& center);

  // ---- Moving and zooming ----
  static int32_t OffsetPEObj(PubVorPE::IObject* object, const tagDPOINT& delta);
  static int32_t OffsetPEObjPageOneSize(PubVorPE::IObject* object, const tagDPOINT& delta);
  static int32_t ZoomPeObj(PubVorPE::IObject* object, double factor);
  static int32_t MakeObjCenterAt(PubVorPE::IObject* object, const tagDPOINT& point);
  // Places an object dropped at a view point: zoomed so that its longer side
  // shows at `size` (160 × 160 when null), centred under the point; 0 for a
  // null page or object.
  static int32_t MoveObj2Pt(PubVorPE::IPage* page, PubVorPE::IObject* object, tagDPOINT& point,
                            PubVorPE::tagDRECT& view, SIZE* size = nullptr);
  // Centres the object under the point as above, without zooming.
  static int32_t MoveObj2Pt(PubVorPE::IPage* page, PubVorPE::IObject* object, tagDPOINT& point,
                            PubVorPE::tagDRECT& view, tagDPOINT& second, SIZE* size = nullptr);

  // ---- Limits ----
  static int32_t LimitPeObjsMoveByPt(const std::vector<PubVorPE::IObject*>& objects, POINT& delta);
  static int32_t LimitPeObjMoveByPt(PubVorPE::IObject* object, POINT& delta);
  static int32_t LimitPeObjRect(PubVorPE::IPage* page, PubVorPE::IObject* object);
  // 1 with `value` the zoom that makes a layer larger than its mask just
  // cover it; 0 when the layer does not cover the mask.
  static int32_t LimitPeLayerZoomOutvalue(PubVorPE::IObject* object, double& value);
  // Moves the layer back so that it keeps covering the mask.
  static int32_t LimitPeLayerRect(PubVorPE::IObject* object);

  // ---- Placing image objects ----
  // The object at one paper unit a unit, its mask (and layer) covering the
  // rectangle; an object without a mask only when it carries a page.
  static int32_t SetImgObjRect(PubVorPE::IObject* object, const PubVorPE::tagDRECT& rect);
  // The mask over the rectangle (paper units), the object at half the paper
  // from the origin; 0 for a null object or one on no page.
  static int32_t SetImgObjRectInOPage(PubVorPE::IObject* object, const PubVorPE::tagDRECT& rect);
  // The object sized and moved to the cell (paper units), its mask given the
  // cell's aspect on the mask picture's width.
  static void SetCellRectKeepMask(PubVorPE::IObject* object, const PubVorPE::tagDRECT& cell);
  // The source's size, position, rotation, skew and mirror on the target.
  static void CopyPEObjFormat(PubVorPE::IObject* source, PubVorPE::IObject* target);

  // ---- Fitting ----
  // Fits the object's bounds into the page's one-size dimensions × ratio.
  static int32_t FitObjInPage(PubVorPE::IPage* page, PubVorPE::IObject* object, double ratio);
  // Makes the object cover its page (side 1 its left half, side 2 its right
  // half); 0 for a null object or one on no page.
  static int32_t FitoutObjInPage(PubVorPE::IObject* object, unsigned long side);
  // The display rectangle of a text object without its rotation, with room
  // around it for editing; untouched for other objects.
  static void GetTextEditingRectNoRotate(PubVorPE::IObject* object, RECT& rect, int32_t withText);

  // Keeps the records of an object, its mask and its layer for the scope and
  // writes them back at its end.
  class PZ4PRJ_EXPORT CKeepObjTransInfo {
   public:
    explicit CKeepObjTransInfo(PubVorPE::IObject* object);
    ~CKeepObjTransInfo();
    CKeepObjTransInfo(const CKeepObjTransInfo&) = delete;
    CKeepObjTransInfo& operator=(const CKeepObjTransInfo&) = delete;

   private:
    PubVorPE::IObject* m_object;
    PubVorPE::tagTransInfo m_obj, m_mask, m_layer;
    int32_t m_flag43 = 0, m_flag45 = 0;
    int32_t m_kind = 0;
    int32_t m_size2[2] = {0, 0};
  };
};

namespace PH {
// Equal when x, y, width, height, angle and skew differ by at most 1e-6 and
// the mirror flags are the same.
PZ4PRJ_EXPORT bool operator==(const PubVorPE::tagTransInfo& a, const PubVorPE::tagTransInfo& b);
PZ4PRJ_EXPORT int32_t EqualPeTrans(PubVorPE::ITransform* a, PubVorPE::ITransform* b);
}  // namespace PH
