// The exported print-resolution and safe-margin tests.
#include <cstdint>

#include "engine/EngineRefs.h"
#include "project/PETransInfoHelper.h"
#include "project/Pz4PrjPage.h"
#include "project/PzPrjHelpers.h"
#include "project/PzPrjObj.h"

namespace PZPRJ {

// Returns 1 when the picture has fewer than 200 pixels per unit of paper in either direction, at
// the size it is placed. Null arguments, demo and library images and unusable sizes give 0.
int IsObjLowQualityImgInPage(IPz4PrjPage* page, IPzPrjObjBase* object) {
  if (page == nullptr || object == nullptr || object->IsDemoImage() != 0 || object->IsInImageLibrary() != 0) return 0;
  tagPrjPaper paper;
  page->GetPaperInfo(paper);
  if (paper.width <= 0.1 || paper.height <= 0.1) return 0;
  tagDSIZE pageSize, layer;
  CPETransInfoHelper::GetPePage1Size(page->GetBasePePage(), pageSize);
  CPETransInfoHelper::GetPeLayerSize2InPage(object->GetImagePeObj(), layer);
  if (layer.cx <= 1e-6 || layer.cy <= 1e-6) return 0;
  PubVorPE::SIZE picture{};
  if (object->GetImageSize(&picture) == 0 || picture.cx <= 0 || picture.cy <= 0) return 0;
  // A picture 1000 wide on a layer of 50 in a page of 100, with paper 10 wide, gives 1000 * 100 /
  // (50 * 10) = 200 and passes; 999 gives 199.8, cut to 199, and fails.
  const auto rx = static_cast<int64_t>(picture.cx * pageSize.cx / (layer.cx * paper.width));
  if (rx < 200) return 1;
  const auto ry = static_cast<int64_t>(picture.cy * pageSize.cy / (layer.cy * paper.height));
  return ry < 200 ? 1 : 0;
}

int IsObjRectSafeForOderInPage(IPz4PrjPage* page, IPzPrjObjBase* object, double margin) {
  if (page == nullptr || object == nullptr || object->GetAnyTransFlag() == 0) return 1;
  tagPrjPaper paper;
  page->GetPaperInfo(paper);
  if (paper.width < 1e-6 || paper.height < 1e-6) return 0;
  PubVorPE::RECT trim{};
  page->GetTrimRect(trim);
  const int32_t w = trim.right - trim.left;
  const int32_t h = trim.bottom - trim.top;
  PubVorPE::IObject* engine = object->GetBasePeObj();
  if (engine == nullptr) return 1;
  PubVorPE::tagDRECT d;
  if (object->GetObjKind() == kPrjObjText) {
    engine->GetDBounds(&d);
    // Text bounds are moved by half the trim size, so that both branches end with coordinates
    // measured from the page centre.
    d.left += w / -2;
    d.right += w / -2;
    d.top += h / -2;
    d.bottom += h / -2;
  } else {
    pz4prj::Ref<PubVorPE::IMask> mask(engine->GetMask());
    CPETransInfoHelper::CalPeObjDRectInPage(engine, d, mask == nullptr ? 1 : 0);
  }
  const double hw = w * 0.5, hh = h * 0.5;
  // Must come before the shift below, as it compares with half sizes around the centre.
  const bool onPage = d.left < hw && d.right > -hw && d.top < hh && d.bottom > -hh;
  d.left += hw;
  d.right += hw;
  d.top += hh;
  d.bottom += hh;
  // Turns the margin from paper units into page units: width 2000, margin 3 and paper 100 give 60.
  const double gx = w * margin / paper.width;
  const double gy = h * margin / paper.height;
  if (d.left >= gx && d.top >= gy && h - d.bottom >= gy && w - d.right >= gx) return 1;
  // Inside the margin, an object is reported only if it overlaps the page and all three flags are
  // set.
  if (onPage && object->GetPeFlag24() != 0 && object->GetPeFlag28() != 0 && object->GetAnyTransFlag() != 0) return 0;
  return 1;
}

}  // namespace PZPRJ
