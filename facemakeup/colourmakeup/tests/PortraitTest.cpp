// The family on a real face crop, the way the make-up engine drives it: the
// crop scaled to 640 pixels wide, YUYV, painted in place. Before and after
// pictures are written as PNG files for a person to judge.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmHandle.h"
#include "colourmakeup/ZfmIris.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "tests/Portrait.h"
#include "tests/TestPictures.h"

namespace {

using zfmtest::Yuyv;

using zfmtest::FaceLandmarks;
using zfmtest::LoadFace;
using zfmtest::WritePng;
using zfmtest::kSize;

// Paints a portrait through the ZFM calls and compares the pixels with an untouched copy. Engine
// readies a handle for one picture; a test then sets levels and colours before the Apply call,
// which writes into that same picture. MeanLuma and ChromaDistance tell whether a chosen area
// moved the right way. The rect helpers predict through Bounds where a warped template can land,
// and ExpectOnlyInside fails on a change elsewhere. The iris test runs locate, colour and outline
// in that order on one handle, while the opening-mask test calls the mask builders directly,
// without a picture.
struct HandleDeleter {
  void operator()(ZfmHandle* h) const { ZFM_Destroy(h); }
};
using Handle = std::unique_ptr<ZfmHandle, HandleDeleter>;

// The engine's set-up: create, image, landmarks, eye boxes.
Handle Engine(Yuyv& pic) {
  // The raw pointer is wrapped only at the return, from where the Handle owns it and ends it with
  // ZFM_Destroy. The checks are EXPECT because gtest's ASSERT macros need a function returning
  // void.
  ZfmHandle* h = nullptr;
  EXPECT_EQ(ZFM_Create(nullptr, &h), 0);
  EXPECT_EQ(ZFM_SetImage(h, &pic.Reset()), 0);
  const auto lm = FaceLandmarks();
  EXPECT_EQ(ZFM_SetFeaturePts(h, lm.data(), 95), 0);
  auto box = [&](int first) {
    // Starts inside out, so the first point sets all four sides. The step of 3 takes four
    // landmarks: from 39 these are 39, 42, 45 and 48, which gives (172, 268) to (250, 298).
    ZfmEyeBox b{{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}};
    for (int i = first; i < first + 12; i += 3) {
      b.min.x = std::min(b.min.x, lm[i].x);
      b.min.y = std::min(b.min.y, lm[i].y);
      b.max.x = std::max(b.max.x, lm[i].x);
      b.max.y = std::max(b.max.y, lm[i].y);
    }
    return b;
  };
  const ZfmEyeBox b1 = box(39), b2 = box(51);
  EXPECT_EQ(ZFM_SetEyeRects(h, &b1, &b2), 0);
  return Handle(h);
}

// Mean of the Y bytes over x0 to x1 and y0 to y1, both ends exclusive. YUYV holds two bytes a
// pixel with luma at the even offset, hence 2 * w a row and 2 * x within it. The area must not be
// empty, since the sum is divided by it.
double MeanLuma(const Yuyv& p, int x0, int y0, int x1, int y1) {
  double s = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) s += p.bytes[size_t(y) * 2 * p.w + 2 * x];
  return s / ((x1 - x0) * (y1 - y0));
}

// Distance in U, V from a colour, averaged over an area.
double ChromaDistance(const Yuyv& p, int x0, int y0, int x1, int y1, uint32_t yuv) {
  const LiImage img = p.Coded();
  double s = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint32_t q = ZFM_GetPixel(&img, x, y);
      // Both sides are made int before subtracting, as an unsigned difference below zero would
      // wrap to a huge distance. Luma is left out, so a change of brightness alone does not count:
      // U off by 3 and V off by 4 gives 5.
      s += std::hypot(double(int((q >> 8) & 255) - int((yuv >> 8) & 255)), double(int(q & 255) - int(yuv & 255)));
    }
  return s / ((x1 - x0) * (y1 - y0));
}

// Box in the picture that a w x h template covers under the affine map taking the three src points
// to dst. Left and top are cut at 0; right and bottom gain one because ExpectOnlyInside treats
// them as exclusive. They may pass the picture's edge, which does no harm, as only real pixels are
// tested against them.
LiRect Bounds(int w, int h, const fcx_point* src, const fcx_point* dst) {
  const LiRect r{0, 0, w, h};
  LiRect out;
  fmAffineBounds(&out, &r, src, dst);
  return LiRect{std::max(out.left, 0), std::max(out.top, 0), out.right + 1, out.bottom + 1};
}

// Pixels (pairs, so that shared chroma counts) outside every rect are unchanged.
void ExpectOnlyInside(const Yuyv& before, const Yuyv& after, const std::vector<LiRect>& rects, const char* what) {
  int changed_outside = 0;
  for (int y = 0; y < before.h; ++y)
    for (int x = 0; x < before.w; ++x) {
      bool inside = false;
      // A pixel counts as inside when either half of its pair is. With left = 7, pixel 6 is let
      // through because its pair is 6 and 7, and painting 7 may alter the chroma byte stored with
      // 6.
      for (const LiRect& r : rects)
        inside |= y >= r.top && y < r.bottom && (x / 2 * 2 + 1) >= r.left && (x / 2 * 2) < r.right;
      if (inside) continue;
      const size_t i = size_t(y) * 2 * before.w + 2 * x;
      // The logical or counts a pixel once even if both its bytes differ, and the single check
      // after the loops reports a total instead of one failure per pixel.
      changed_outside += before.bytes[i] != after.bytes[i] || before.bytes[i + 1] != after.bytes[i + 1];
    }
  EXPECT_EQ(changed_outside, 0) << what;
}

// Makes the third point an affine map needs out of two: the midpoint moved by half the distance
// between them, at right angles. (0, 0) and (10, 0) give (5, -5), above the line on screen;
// swapped they give (5, 5), so the order picks the side. For landmarks 39 and 45 the result is
// (214, 246).
fcx_point Third(fcx_point p0, fcx_point p1) {
  return {(p0.x + p1.x) / 2 - (p0.y - p1.y) / 2, (p0.x - p1.x) / 2 + (p0.y + p1.y) / 2};
}

// Boxes of a template held by two anchors, for both eyes. The second eye uses the template
// mirrored, x becoming w - 1 - x, so its corners must be passed in the anchors' order, outer
// corner first: 39, 45 and then 57, 51. Third is worked out anew from the mirrored pair, in the
// same order as for the target, so that both triangles turn the same way.
std::vector<LiRect> EyePairRects(int w, int h, const fcx_point* anchors, fcx_point c1a, fcx_point c1b, fcx_point c2a,
                                 fcx_point c2b) {
  const fcx_point s1[3] = {anchors[0], anchors[1], Third(anchors[0], anchors[1])};
  const fcx_point d1[3] = {c1a, c1b, Third(c1a, c1b)};
  const fcx_point m0{w - 1 - anchors[0].x, anchors[0].y}, m1{w - 1 - anchors[1].x, anchors[1].y};
  const fcx_point s2[3] = {m0, m1, Third(m0, m1)};
  const fcx_point d2[3] = {c2a, c2b, Third(c2a, c2b)};
  return {Bounds(w, h, s1, d1), Bounds(w, h, s2, d2)};
}

// As EyePairRects, but with three real anchors, so the template may also shear to follow the
// landmarks. t2 must list its points in the order of the mirrored anchors, from the outer side
// inwards.
std::vector<LiRect> StrokeRects(int w, int h, const fcx_point* a, const fcx_point* t1, const fcx_point* t2) {
  const fcx_point m[3] = {{w - 1 - a[0].x, a[0].y}, {w - 1 - a[1].x, a[1].y}, {w - 1 - a[2].x, a[2].y}};
  return {Bounds(w, h, a, t1), Bounds(w, h, m, t2)};
}

TEST(PortraitTest, EveryEffectOnARealFace) {
  const Yuyv original = LoadFace();
  const auto lm = FaceLandmarks();
  const std::string dir = COLOURMAKEUP_PHOTO_DIR;
  ASSERT_TRUE(WritePng(dir + "/before.png", original));

  // Blush: cheeks toward the colour, nothing outside the two warped templates.
  {
    // Each block paints its own copy with its own handle, so neither pixels nor levels carry over
    // from the block before.
    Yuyv pic = original;
    Handle h = Engine(pic);
    ZFM_SetBlushTemplate(h.get(), nullptr);
    ZFM_SetBlushColor(h.get(), 0x6D80E1);
    ZFM_SetBlushLevel(h.get(), 80);
    ASSERT_EQ(ZFM_Apply_Blush(h.get(), &pic.Reset(), nullptr, 0), 0);
    // The target goes through the same BGR reading as the value given to the setter; otherwise the
    // distance would be measured to another colour.
    const uint32_t colour = fmBgrToYuv(0x6D80E1);
    EXPECT_LT(ChromaDistance(pic, 170, 360, 230, 400, colour), ChromaDistance(original, 170, 360, 230, 400, colour));
    const fcx_point left[3] = {lm[3], lm[39], lm[75]}, right[3] = {lm[15], lm[57], lm[81]};
    ExpectOnlyInside(original, pic, StrokeRects(20, 19, fmBlushAnchors, left, right), "blush");
    ASSERT_TRUE(WritePng(dir + "/blush.png", pic));
  }
  // Eye shadow, lid colour only: lids darker, the eye opening untouched.
  {
    Yuyv pic = original;
    Handle h = Engine(pic);
    ZFM_SetEyeShadowColor(h.get(), 0x45423E);
    ZFM_SetEyeShadowLevel(h.get(), 70);
    // Shimmer brightens, so it is switched off here to keep it from hiding the darkening measured
    // below.
    ZFM_SetEyeShadowFlash(h.get(), 0);
    ASSERT_EQ(ZFM_Apply_Eye_Shadow(h.get(), &pic.Reset(), nullptr, 0), 0);
    // Both areas lie above the upper-lid points: rows 245 to 261 against y = 268 for the first
    // eye, 252 to 267 against 276 for the second.
    EXPECT_LT(MeanLuma(pic, 190, 245, 235, 262), MeanLuma(original, 190, 245, 235, 262) - 2);
    EXPECT_LT(MeanLuma(pic, 365, 252, 410, 268), MeanLuma(original, 365, 252, 410, 268) - 2);
    // The opening either side of the vertical through the upper-lid point
    // and across it, where the two halves of the opening mask meet.
    for (const fcx_point c : {fcx_point{212, 284}, fcx_point{388, 290}}) {
      // 7 rows by 29 columns around the middle of the eye; only the luma byte is compared.
      for (int y = c.y - 3; y <= c.y + 3; ++y) {
        for (int x = c.x - 14; x <= c.x + 14; ++x) {
          const size_t i = size_t(y) * 2 * kSize + 2 * x;
          EXPECT_EQ(pic.bytes[i], original.bytes[i]) << x << "," << y;
        }
      }
    }
    ExpectOnlyInside(original, pic, EyePairRects(104, 52, fmLidAnchors, lm[39], lm[45], lm[57], lm[51]), "lids");
    ASSERT_TRUE(WritePng(dir + "/eyeshadow.png", pic));
  }
  // Shimmer only: never darker, luma 0 never touched.
  {
    Yuyv pic = original;
    for (int y = 230; y < 240; ++y)
      for (int x = 200; x < 230; ++x) pic.bytes[size_t(y) * 2 * kSize + 2 * x] = 0;
    // Taken after the black patch is drawn, so that the patch itself is not counted as a change.
    const Yuyv start = pic;
    Handle h = Engine(pic);
    ZFM_SetEyeShadowLevel(h.get(), 0);
    ZFM_SetEyeShadowFlash(h.get(), 100);
    ASSERT_EQ(ZFM_Apply_Eye_Shadow(h.get(), &pic.Reset(), nullptr, 0), 0);
    int brighter = 0;
    // Steps of two visit the luma bytes alone. ASSERT stops at the first bad one, where EXPECT
    // could report hundreds of thousands.
    for (size_t i = 0; i < pic.bytes.size(); i += 2) {
      ASSERT_GE(pic.bytes[i], start.bytes[i]);
      if (start.bytes[i] == 0) {
        ASSERT_EQ(pic.bytes[i], 0);
      }
      brighter += pic.bytes[i] > start.bytes[i];
    }
    // Without this a pass that painted nothing would meet every check above.
    EXPECT_GT(brighter, 50);
    for (const fcx_point c : {fcx_point{212, 284}, fcx_point{388, 290}})
      for (int y = c.y - 3; y <= c.y + 3; ++y)
        for (int x = c.x - 14; x <= c.x + 14; ++x) {
          const size_t i = size_t(y) * 2 * kSize + 2 * x;
          EXPECT_EQ(pic.bytes[i], start.bytes[i]) << "opening " << x << "," << y;
        }
    ExpectOnlyInside(start, pic, EyePairRects(256, 184, fmShimmerAnchors, lm[39], lm[45], lm[57], lm[51]), "shimmer");
    ASSERT_TRUE(WritePng(dir + "/shimmer.png", pic));
  }
  // Liner and lashes darken along the upper lid.
  {
    Yuyv pic = original;
    Handle h = Engine(pic);
    ZFM_SetEyeLineLevel(h.get(), 70);
    ZFM_SetEyeLineLower(h.get(), 1);
    ASSERT_EQ(ZFM_Apply_Eye_Line(h.get(), &pic.Reset(), nullptr, 0), 0);
    EXPECT_LT(MeanLuma(pic, 180, 262, 245, 280), MeanLuma(original, 180, 262, 245, 280) - 2);
    // Outer corner, middle of the lid, inner corner. The second eye therefore runs from 57 back to
    // 51, to match the mirrored anchors.
    const fcx_point up1[3] = {lm[39], lm[42], lm[45]}, up2[3] = {lm[57], lm[54], lm[51]};
    const fcx_point lo1[3] = {lm[39], lm[48], lm[45]}, lo2[3] = {lm[57], lm[60], lm[51]};
    auto rects = StrokeRects(200, 70, fmUpperLineAnchors, up1, up2);
    const auto lower = StrokeRects(92, 30, fmLowerLineAnchors, lo1, lo2);
    // Upper and lower strokes are separate templates, so four boxes together form the allowed
    // area.
    rects.insert(rects.end(), lower.begin(), lower.end());
    ExpectOnlyInside(original, pic, rects, "line");
    ASSERT_TRUE(WritePng(dir + "/eyeline.png", pic));

    // Lashes go on the bare face, not over the liner, so the darkening measured is theirs alone.
    Yuyv lashed = original;
    Handle hl = Engine(lashed);
    ZFM_SetEyeLashLevel(hl.get(), 100);
    ZFM_SetEyeLashLower(hl.get(), 1);
    ASSERT_EQ(ZFM_Apply_Eye_Lash(hl.get(), &lashed.Reset(), nullptr, 0), 0);
    EXPECT_LT(MeanLuma(lashed, 165, 235, 250, 275), MeanLuma(original, 165, 235, 250, 275) - 1);
    auto lash_rects = StrokeRects(184, 66, fmUpperLashAnchors, up1, up2);
    const auto lower_lash = StrokeRects(160, 44, fmLowerLashAnchors, lo1, lo2);
    lash_rects.insert(lash_rects.end(), lower_lash.begin(), lower_lash.end());
    ExpectOnlyInside(original, lashed, lash_rects, "lashes");
    ASSERT_TRUE(WritePng(dir + "/eyelash.png", lashed));
  }
  // Lips toward the lip colour.
  {
    Yuyv pic = original;
    Handle h = Engine(pic);
    ZFM_SetLipStickLevel(h.get(), 80);
    ZFM_SetLipStickHighlight(h.get(), 60);
    ZFM_SetLipStickGloss(h.get(), 60);
    ZFM_SetLipStickColor(h.get(), 0x3020C0);
    ASSERT_EQ(ZFM_Apply_Lip_Stick(h.get(), &pic.Reset(), nullptr, 0), 0);
    const uint32_t colour = fmBgrToYuv(0x3020C0);
    // Rows 484 to 493 lie between landmarks 93 (y = 476) and 84 (y = 500), on the lower lip.
    EXPECT_LT(ChromaDistance(pic, 240, 484, 350, 494, colour), ChromaDistance(original, 240, 484, 350, 494, colour));
    const fcx_point* T = LipTemplatePoints;
    // The lips are bounded by two warps of one template that share the mouth corners T[0] and
    // T[2]: one pulled to the upper point 78, the other to the lower point 84.
    const fcx_point s1[3] = {T[0], T[1], T[2]}, d1[3] = {lm[75], lm[78], lm[81]};
    const fcx_point s3[3] = {T[0], T[3], T[2]}, d3[3] = {lm[75], lm[84], lm[81]};
    ExpectOnlyInside(original, pic, {Bounds(119, 95, s1, d1), Bounds(119, 95, s3, d3)}, "lips");
    ASSERT_TRUE(WritePng(dir + "/lipstick.png", pic));
  }
  // Everything at level 0 (highlight and gloss too) leaves every byte.
  {
    Yuyv pic = original;
    Handle h = Engine(pic);
    ZFM_SetBlushLevel(h.get(), 0);
    ZFM_SetEyeShadowLevel(h.get(), 0);
    // Shimmer, highlight and gloss have strengths of their own, so a zero main level alone would
    // not prove that nothing is painted.
    ZFM_SetEyeShadowFlash(h.get(), 0);
    ZFM_SetEyeLineLevel(h.get(), 0);
    ZFM_SetEyeLashLevel(h.get(), 0);
    ZFM_SetLipStickLevel(h.get(), 0);
    ZFM_SetLipStickHighlight(h.get(), 0);
    ZFM_SetLipStickGloss(h.get(), 0);
    for (auto apply : {ZFM_Apply_Blush, ZFM_Apply_Eye_Shadow, ZFM_Apply_Eye_Line, ZFM_Apply_Eye_Lash,
                       ZFM_Apply_Lip_Stick})
      ASSERT_EQ(apply(h.get(), &pic.Reset(), nullptr, 0), 0);
    EXPECT_EQ(pic.bytes, original.bytes);
  }
  // The engine's whole pass, in its order.
  {
    Yuyv pic = original;
    // No level or colour is set after this, so the pass runs on whatever settings a new handle
    // holds; only the return codes and the written picture are checked.
    Handle h = Engine(pic);
    for (auto apply : {ZFM_Apply_Blush, ZFM_Apply_Eye_Shadow, ZFM_Apply_Eye_Line, ZFM_Apply_Eye_Lash,
                       ZFM_Apply_Lip_Stick})
      ASSERT_EQ(apply(h.get(), &pic.Reset(), nullptr, 0), 0);
    ASSERT_TRUE(WritePng(dir + "/all.png", pic));
  }
}

// Eye colour then eye outline, as the engine runs them: the irises found
// where they are in the photograph, recoloured toward the colour, outlined,
// and nothing changed outside the irises' boxes.
// The opening mask of each eye is built in two halves that meet on the line
// from the upper-lid point to the lower-lid point: it must be full along
// that line inside the opening, or lid colour leaks into the eye.
TEST(PortraitTest, EyeOpeningMaskIsFullAlongTheSeamOfItsHalves) {
  const auto lm = FaceLandmarks();
  for (int eye = 0; eye < 2; ++eye) {
    const int first = eye ? 51 : 39;
    const fcx_point e[4] = {lm[first], lm[first + 3], lm[first + 6], lm[first + 9]};
    ZfmRegionMask m{};
    ASSERT_EQ((eye ? fmEyeShadowMaskSecond : fmEyeShadowMaskFirst)(nullptr, e, &m), 0);
    for (int k = 3; k <= 7; ++k) {  // the middle of the seam, 30 % to 70 % down
      // Multiplying before dividing keeps the fraction until the end. For the first eye y runs
      // from 268 + 30 * 3 / 10 = 277 to 289 at x = 212.
      const int x = e[1].x + (e[3].x - e[1].x) * k / 10, y = e[1].y + (e[3].y - e[1].y) * k / 10;
      for (int dx = -3; dx <= 3; ++dx) {
        // The mask has its own origin and covers only its box, so the point must be shown to lie
        // within it before it is used as an index; ASSERT leaves the test before a read outside
        // the mask.
        ASSERT_TRUE(x + dx >= m.left && x + dx < m.right && y >= m.top && y < m.bottom);
        EXPECT_EQ(m.pixels[(y - m.top) * m.pitch + (x + dx - m.left)], 255)
            << "eye " << eye << " at " << x + dx << "," << y;
      }
    }
    ZFM_RegionMaskRelease(nullptr, &m);
  }
}

TEST(PortraitTest, IrisesRecolouredAndOutlined) {
  const Yuyv original = LoadFace();
  const std::string dir = COLOURMAKEUP_PHOTO_DIR;
  Yuyv pic = original;
  Handle h = Engine(pic);
  ZfmIrisCircle c[2];
  ASSERT_EQ(ZFM_LocateIris(h.get(), &c[0], &c[1]), 0);
  // Centres and radius read off the picture by eye.
  const fcx_point drawn[2] = {{212, 282}, {383, 292}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_LE(std::abs(c[i].x - drawn[i].x), 6) << i;
    EXPECT_LE(std::abs(c[i].y - drawn[i].y), 6) << i;
    // Accepts a radius from 10 to 20 pixels.
    EXPECT_LE(std::abs(c[i].radius - 15), 5) << i;
  }
  // With blue in the top byte, 0xE06020 is blue 224, green 96, red 32.
  const uint32_t blue = fmBgrToYuv(0xE06020);
  ZFM_SetEyeColorRGB(h.get(), 0xE06020);
  ZFM_SetEyeColorLevel(h.get(), 70);
  ASSERT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), 0);
  for (int i = 0; i < 2; ++i) {
    // Half the radius keeps the square within the iris: for radius 15, r is 7 and a corner lies
    // about 10 pixels from the centre.
    const int x = c[i].x, y = c[i].y, r = c[i].radius / 2;
    EXPECT_LT(ChromaDistance(pic, x - r, y - r, x + r, y + r, blue),
              ChromaDistance(original, x - r, y - r, x + r, y + r, blue) - 2)
        << i;
  }
  ASSERT_TRUE(WritePng(dir + "/eyecolour.png", pic));
  // The outline is painted over the colour, so its darkening must be measured against this state
  // and not against the photograph.
  const Yuyv coloured = pic;
  ZFM_SetEyeOutlineLevel(h.get(), 60);
  ASSERT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), 0);
  for (int i = 0; i < 2; ++i)
    EXPECT_LT(MeanLuma(pic, c[i].x - 2, c[i].y - 2, c[i].x + 3, c[i].y + 3),
              MeanLuma(coloured, c[i].x - 2, c[i].y - 2, c[i].x + 3, c[i].y + 3))
        << i;
  ASSERT_TRUE(WritePng(dir + "/eyeoutline.png", pic));
  ZfmIrisRegion r[2];
  ASSERT_EQ(ZFM_GetIrisRegions(h.get(), &r[0], &r[1]), 0);
  std::vector<LiRect> boxes;
  for (const ZfmIrisRegion& reg : r) {
    const LiRect fr{reg.left, reg.top, reg.right, reg.bottom};
    // The region boxes are in the handle's eye frame and must be mapped to picture coordinates
    // before they can be compared with pixels.
    boxes.push_back(ZFM_FrameRectToImage(&h->eye_frame, &fr));
  }
  // Compared with the photograph, so the colour and outline passes are both held to the boxes.
  ExpectOnlyInside(original, pic, boxes, "irises");
}

}  // namespace
