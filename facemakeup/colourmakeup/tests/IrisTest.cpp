// The iris locator, eye colour and eye outline on synthetic eyes: dark iris
// discs with a pupil on white almonds in a skin-coloured face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmIris.h"
#include "colourmakeup/ZfmToolkit.h"
#include "iris/IrisSteps.h"
#include "tests/TestPictures.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace iris_test {
namespace {

using zfmtest::Yuyv;

// These scene colours carry red in the high byte, the order fmRgbToYuv is given here. Colour words
// passed to ZFM_SetEyeColorRGB carry blue there, so a constant from this list can't be reused as
// an eye colour unchanged.
constexpr uint32_t kSkin = 0xDCAA8C;   // RGB
constexpr uint32_t kWhite = 0xF0F0F0;
constexpr uint32_t kIris = 0x4A5A6E;
constexpr uint32_t kPupil = 0x303030;
// Smaller than the almond's half-height of 15, so with the default eyes the lids cut nothing off
// the iris disc.
constexpr int kRadius = 13;

// The two centres are separate so that an iris can sit off the middle of its almond, as a sideways
// glance would put it.
struct Eye {
  int cx, cy;   // almond centre
  int ix, iy;   // iris centre
};

// One Scene feeds both Draw and Engine, so the eye boxes agree with the drawn almonds. Engine
// reads just the angle and the eyes, so boxes are set even around almonds that Draw was told to
// leave out.
struct Scene {
  double angle = 0;  // of the almonds' long axis, radians
  uint32_t iris = kIris;
  // Turning this off removes the irises too, because Draw paints an iris only inside an almond.
  bool almonds = true;
  bool irises = true;
  uint32_t white = kWhite;
  int w = 384, h = 300;
  int radius = kRadius;
  Eye eyes[2] = {{120, 150, 120, 150}, {250, 150, 252, 151}};
};

// Tests each pixel against both eyes and keeps the last colour that matched: skin, then almond,
// then iris or pupil. The result depends on the Scene alone, so drawing the same Scene twice gives
// equal pictures.
Yuyv Draw(const Scene& s) {
  Yuyv pic(s.w, s.h);
  const LiImage img = pic.Coded();
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      uint32_t rgb = kSkin;
      for (const Eye& e : s.eyes) {
        // Turns the pixel's offset from the almond centre into the almond's own axes, rx along the
        // long one and ry across it. At a quarter turn rx becomes y - cy, so the long axis stands
        // upright.
        const double rx = (x - e.cx) * std::cos(s.angle) + (y - e.cy) * std::sin(s.angle);
        const double ry = -(x - e.cx) * std::sin(s.angle) + (y - e.cy) * std::cos(s.angle);
        // Half-axes of 30 and 15 pixels; Engine uses the same two numbers for its boxes, so change
        // them together.
        const double ax = rx / 30.0, ay = ry / 15.0;
        if (s.almonds && ax * ax + ay * ay < 1) {
          rgb = s.white;
          // Measured in plain picture coordinates, since a disc looks the same at any angle. Being
          // nested in the almond test, it is clipped by the lids.
          const int d2 = (x - e.ix) * (x - e.ix) + (y - e.iy) * (y - e.iy);
          // The pupil is the part with d2 below 25, a radius of 5 whatever the iris radius is.
          if (s.irises && d2 < s.radius * s.radius) rgb = d2 < 25 ? kPupil : s.iris;
        }
      }
      ZFM_SetPixel(&img, x, y, fmRgbToYuv(rgb));
    }
  return pic;
}

// Lets unique_ptr end a handle with ZFM_Destroy, so a test that leaves early on a failed ASSERT
// still releases it.
struct HandleDeleter {
  void operator()(ZfmHandle* h) const { ZFM_Destroy(h); }
};
using Handle = std::unique_ptr<ZfmHandle, HandleDeleter>;

// Makes a handle ready for locating: create, set the image, set the eye boxes. The checks are
// EXPECT because ASSERT needs a function returning void. The caller owns the handle.
Handle Engine(Yuyv& pic, const Scene& s) {
  ZfmHandle* h = nullptr;
  EXPECT_EQ(ZFM_Create(nullptr, &h), 0);
  EXPECT_EQ(ZFM_SetImage(h, &pic.Reset()), 0);
  // Boxes over the four contour points: both corners and both lid middles.
  ZfmEyeBox b[2];
  for (int i = 0; i < 2; ++i) {
    const Eye& e = s.eyes[i];
    const double c = std::cos(s.angle), n = std::sin(s.angle);
    // Offsets of the four points from the almond centre: plus and minus 30 along the long axis,
    // then plus and minus 15 across it. A level eye at (120, 150) gets the box (90, 135) to (150,
    // 165); a quarter turn swaps the two extents.
    const double px[4] = {-30 * c, 30 * c, 15 * n, -15 * n}, py[4] = {-30 * n, 30 * n, -15 * c, 15 * c};
    // Starting from the centre as an empty box lets the min and max below grow it point by point.
    b[i] = ZfmEyeBox{{e.cx, e.cy}, {e.cx, e.cy}};
    for (int k = 0; k < 4; ++k) {
      // Rounding comes before the cast because int() truncates: a sine or cosine that falls a hair
      // short would otherwise lose a pixel.
      const int x = e.cx + int(std::lround(px[k])), y = e.cy + int(std::lround(py[k]));
      b[i].min = {std::min(b[i].min.x, x), std::min(b[i].min.y, y)};
      b[i].max = {std::max(b[i].max.x, x), std::max(b[i].max.y, y)};
    }
  }
  EXPECT_EQ(ZFM_SetEyeRects(h, &b[0], &b[1]), 0);
  return Handle(h);
}

// YUYV stores two bytes per pixel with luma first, so a row takes 2 * w bytes and pixel x = 5 has
// its luma at byte 10 of the row.
int Luma(const Yuyv& p, int x, int y) { return p.bytes[size_t(y) * 2 * p.w + 2 * x]; }
// Two neighbouring pixels share one U, so x = 4 and x = 5 both read byte 9 of the row.
int U(const Yuyv& p, int x, int y) { return p.bytes[size_t(y) * 2 * p.w + 4 * (x / 2) + 1]; }

// Averages the pixels whose distance from the centre is at least r0 and below r1; r0 = 0 gives a
// full disc. Callers must keep 0 <= r0 < r1, which guarantees at least one pixel to divide by, and
// keep the disc inside the picture, as no coordinate is clamped.
double MeanLumaDisc(const Yuyv& p, int cx, int cy, int r0, int r1) {
  double s = 0;
  int n = 0;
  for (int y = cy - r1; y <= cy + r1; ++y)
    for (int x = cx - r1; x <= cx + r1; ++x) {
      const int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      if (d2 < r0 * r0 || d2 >= r1 * r1) continue;
      s += Luma(p, x, y);
      ++n;
    }
  return s / n;
}

// Checks that the two mappings undo each other on a tilted frame, with points that include
// negative coordinates, and that a level frame leaves a rectangle exactly as it was.
TEST(IrisFrameTest, MappingsRoundTripAndBoundingBox) {
  const double a = 0.3;
  // Sine, cosine and scale are fixed point with 65536 standing for 1.0.
  const ZfmEyeFrame f{int32_t(std::sin(a) * 65536), int32_t(std::cos(a) * 65536), 65536};
  for (const fcx_point p : {fcx_point{0, 0}, fcx_point{100, 50}, fcx_point{-40, 320}, fcx_point{639, 479}}) {
    const fcx_point q = ZFM_ToEyeFrame(&f, p.x, p.y);
    const fcx_point r = ZFM_FromEyeFrame(&f, q.x, q.y);
    // Each mapping ends in whole pixels, so a round trip on a tilted frame may be off by one.
    EXPECT_LE(std::abs(r.x - p.x), 1) << p.x << "," << p.y;
    EXPECT_LE(std::abs(r.y - p.y), 1) << p.x << "," << p.y;
  }
  const ZfmEyeFrame level{0, 65536, 65536};
  const LiRect box{10, 20, 30, 45};
  const LiRect out = ZFM_FrameRectToImage(&level, &box);
  EXPECT_EQ(out.left, 10);
  EXPECT_EQ(out.top, 20);
  EXPECT_EQ(out.right, 30);
  EXPECT_EQ(out.bottom, 45);
}

// Every length up to a few vector steps, random words and the extremes.
TEST(IrisLocatorTest, LumaRowFollowsTheRule) {
  // A fixed seed makes the words the same on each run, so a failure can be repeated.
  std::mt19937 rng(9);
  std::vector<uint32_t> words(37);
  // The top byte is cleared because the expected value below uses s >> 16 unmasked as the first
  // channel.
  for (auto& w : words) w = rng() & 0xFFFFFF;
  // White, black and the three pure channels sit at low indices, so they are covered by nearly all
  // the lengths tried.
  words[0] = 0xFFFFFF;
  words[1] = 0;
  words[5] = 0xFF0000;
  words[6] = 0x00FF00;
  words[7] = 0x0000FF;
  for (int32_t n = 0; n <= 37; ++n) {
    // One extra element holds -7, a value the formula can't produce, so a write past n shows up in
    // the check after the loop.
    std::vector<int32_t> luma(size_t(n) + 1, -7);
    zfm::LumaRow(words.data(), luma.data(), n);
    for (int32_t i = 0; i < n; ++i) {
      const uint32_t s = words[i];
      // The rule in 15-bit fixed point, with 16384 added to round to nearest. The weights add up
      // to 32769, one above 1.0, yet white still fits a byte: 255 * 32769 + 16384 = 8372479, and
      // shifted right by 15 that is 255. Pure 0xFF0000 gives 76. Results must match exactly, not
      // nearly.
      ASSERT_EQ(luma[i], int32_t(((s >> 16) * 9798 + ((s >> 8) & 0xFF) * 19235 + (s & 0xFF) * 3736 + 16384) >> 15))
          << "n " << n << " at " << i;
    }
    ASSERT_EQ(luma[n], -7) << "n " << n;
  }
}

TEST(IrisLocatorTest, FindsBothIrisesOnLevelEyes) {
  const Scene s;
  Yuyv pic = Draw(s);
  Handle h = Engine(pic, s);
  ZfmIrisCircle c[2];
  ASSERT_EQ(ZFM_LocateIris(h.get(), &c[0], &c[1]), 0);
  for (int i = 0; i < 2; ++i) {
    // The eye boxes are level here, so circle coordinates can be compared with picture coordinates
    // directly.
    EXPECT_LE(std::abs(c[i].x - s.eyes[i].ix), 3) << i;
    EXPECT_LE(std::abs(c[i].y - s.eyes[i].iy), 3) << i;
    EXPECT_LE(std::abs(c[i].radius - kRadius), 4) << i;
  }
  // Cached: the same answer without building again.
  ZfmIrisCircle again[2];
  ZfmEyePatch* patches = h->eye_patches;
  ASSERT_EQ(ZFM_LocateIris(h.get(), &again[0], nullptr), 0);
  EXPECT_EQ(h->eye_patches, patches);
  EXPECT_EQ(again[0].x, c[0].x);
  ZfmIrisRegion r[2];
  ASSERT_EQ(ZFM_GetIrisRegions(h.get(), &r[0], &r[1]), 0);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(r[i].mask, nullptr);
    EXPECT_LT(r[i].left, r[i].right);
  }
  // A new image drops the caches.
  ASSERT_EQ(ZFM_SetImage(h.get(), &pic.Reset()), 0);
  // The very same picture was set again, so it is the call itself that must drop the caches, not a
  // change in the pixels.
  EXPECT_EQ(h->eye_patches, nullptr);
  EXPECT_EQ(h->iris_circles, nullptr);
  EXPECT_EQ(h->iris_regions, nullptr);
}

// With one eye straight above the other the line between them has no horizontal part, so a slope
// would divide by zero. The frame must come out as an exact quarter turn, its sine positive when
// the second eye is the lower one.
TEST(IrisLocatorTest, EqualCentreXGivesAQuarterTurn) {
  struct Case {
    int y1, y2, sin;
  };
  for (const Case& k : {Case{80, 220, 65536}, Case{220, 80, -65536}}) {
    Scene s;
    s.eyes[0] = {190, k.y1, 190, k.y1};
    s.eyes[1] = {190, k.y2, 190, k.y2};
    Yuyv pic = Draw(s);
    Handle h = Engine(pic, s);
    // The return code is left alone: this test is about the frame, which has to be set whether or
    // not irises are found.
    ZFM_LocateIris(h.get(), nullptr, nullptr);
    EXPECT_EQ(h->eye_frame.cos, 0);
    EXPECT_EQ(h->eye_frame.sin, k.sin);
    EXPECT_EQ(h->eye_frame.scale, 65536);
  }
}

TEST(IrisLocatorTest, RefusesWhiteAndSkinOnlyEyesEveryTime) {
  Scene white;
  white.irises = false;
  white.white = 0xFFFFFF;
  {
    Yuyv pic(384, 300, 255, 128, 128);
    // Engine takes just the eye positions from the scene, so the boxes lie on a flat picture with
    // no contrast at all.
    Handle h = Engine(pic, white);
    EXPECT_EQ(ZFM_LocateIris(h.get(), nullptr, nullptr), ZFM_ERR_EYE_CONTRAST);
  }
  Scene skin;
  skin.almonds = false;
  Yuyv pic = Draw(skin);
  // Copied before any engine call, to prove at the end that refused calls painted nothing.
  const Yuyv original = pic;
  Handle h = Engine(pic, skin);
  // Which check refuses bare skin is not fixed here. The code is recorded, and the test demands
  // that it is non-zero and stays the same for later calls.
  const int32_t first = ZFM_LocateIris(h.get(), nullptr, nullptr);
  RecordProperty("skin_only_code", first);
  EXPECT_NE(first, 0);
  EXPECT_EQ(ZFM_LocateIris(h.get(), nullptr, nullptr), first);
  ZFM_SetEyeColorRGB(h.get(), 0xFF0000);
  // A level above zero is needed, because at level zero the call returns 0 without looking for an
  // iris.
  ZFM_SetEyeColorLevel(h.get(), 100);
  EXPECT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), first);
  ZFM_SetEyeOutlineLevel(h.get(), 100);
  EXPECT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), first);
  EXPECT_EQ(pic.bytes, original.bytes);
}

TEST(IrisLocatorTest, ImplausibleIrisesStayRefusedUntilANewImage) {
  // Closed eyes drawn as a faint skin-toned disc: a circle may be found, but
  // the checks must refuse it, and keep refusing it.
  Scene s;
  // Draw leaves plain skin this way, and the discs are then painted by hand, since Draw won't
  // paint an iris without its almond.
  s.almonds = false;
  Yuyv pic = Draw(s);
  const LiImage img = pic.Coded();
  for (const Eye& e : s.eyes)
    for (int y = e.iy - kRadius; y <= e.iy + kRadius; ++y)
      for (int x = e.ix - kRadius; x <= e.ix + kRadius; ++x)
        if ((x - e.ix) * (x - e.ix) + (y - e.iy) * (y - e.iy) < kRadius * kRadius)
          ZFM_SetPixel(&img, x, y, fmRgbToYuv(0xC8967A));
  const Yuyv original = pic;
  Handle h = Engine(pic, s);
  const int32_t first = ZFM_LocateIris(h.get(), nullptr, nullptr);
  ASSERT_NE(first, 0);
  // The rest of the test needs this particular code. Any other refusal means an earlier check
  // caught the picture, so there is nothing here to examine.
  if (first != ZFM_ERR_IRIS_IMPLAUSIBLE) GTEST_SKIP() << "refused earlier, with " << first;
  EXPECT_EQ(ZFM_LocateIris(h.get(), nullptr, nullptr), ZFM_ERR_IRIS_IMPLAUSIBLE);
  EXPECT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), ZFM_ERR_IRIS_IMPLAUSIBLE);
  EXPECT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), ZFM_ERR_IRIS_IMPLAUSIBLE);
  EXPECT_EQ(pic.bytes, original.bytes);
  ASSERT_EQ(ZFM_SetImage(h.get(), &pic.Reset()), 0);
  // The remembered refusal belongs to the image, so setting an image must clear it even when the
  // pixels are the same.
  EXPECT_EQ(h->iris_implausible, 0);
}

TEST(IrisLocatorTest, PatchesPastThePictureEdgeReadItsBorderRepeated) {
  // The left eye's patch reaches past the left edge. The same picture with
  // its first pixel column repeated 64 times to the left must give the same
  // patches, circles and regions, shifted.
  Scene s;
  // With a half-width of 30 the box of this eye runs from x = -26 to 34, well past the left edge.
  s.eyes[0] = {4, 150, 5, 150};
  s.eyes[1] = {134, 150, 135, 151};
  Yuyv cut = Draw(s);
  // Must be even: YUYV pixels come in pairs, and an odd shift would split the chroma of each pair.
  constexpr int kPad = 64;
  Yuyv padded(cut.w + kPad, cut.h);
  for (int y = 0; y < cut.h; ++y) {
    const uint8_t* src = &cut.bytes[size_t(y) * 2 * cut.w];
    uint8_t* dst = &padded.bytes[size_t(y) * 2 * padded.w];
    // Writes one pair, four bytes, at a time: both lumas come from the first pixel, and U and V
    // from the first pair of the row.
    for (int x = 0; x < kPad; x += 2) {
      dst[2 * x] = dst[2 * x + 2] = src[0];
      dst[2 * x + 1] = src[1];
      dst[2 * x + 3] = src[3];
    }
    std::copy(src, src + 2 * cut.w, dst + 2 * kPad);
  }
  // Only the x positions move. The boxes Engine derives from them then sit on the same pixels in
  // the wider picture.
  Scene moved = s;
  for (Eye& e : moved.eyes) {
    e.cx += kPad;
    e.ix += kPad;
  }
  Handle a = Engine(cut, s), b = Engine(padded, moved);
  const int32_t rc = ZFM_LocateIris(a.get(), nullptr, nullptr);
  RecordProperty("edge_code", rc);
  // Success isn't required, only that both pictures end with the same code. The patches are
  // compared even after a refusal.
  ASSERT_EQ(ZFM_LocateIris(b.get(), nullptr, nullptr), rc);
  ASSERT_NE(a->eye_patches, nullptr);
  ASSERT_NE(b->eye_patches, nullptr);
  // Guards the test itself: if the patch no longer crossed the edge, the comparisons below would
  // prove nothing about the border.
  EXPECT_LT(a->eye_patches[0].left, 0);
  for (int i = 0; i < 2; ++i) {
    const ZfmEyePatch &p = a->eye_patches[i], &q = b->eye_patches[i];
    // The eyes are level, so a shift of the picture is the same shift in frame coordinates.
    ASSERT_EQ(p.left + kPad, q.left);
    ASSERT_EQ(p.right + kPad, q.right);
    ASSERT_EQ(p.top, q.top);
    ASSERT_EQ(p.bottom, q.bottom);
    // Patch rows are packed without padding, unlike the mask rows further down.
    const size_t n = size_t(p.right - p.left) * (p.bottom - p.top);
    EXPECT_TRUE(std::equal(p.samples, p.samples + n, q.samples)) << i;
  }
  // Both null or both set has to hold before the loop, which tests a's pointer but reads b's as
  // well.
  ASSERT_EQ(a->iris_circles == nullptr, b->iris_circles == nullptr);
  for (int i = 0; a->iris_circles && i < 2; ++i) {
    EXPECT_EQ(a->iris_circles[i].x + kPad, b->iris_circles[i].x);
    EXPECT_EQ(a->iris_circles[i].y, b->iris_circles[i].y);
    EXPECT_EQ(a->iris_circles[i].radius, b->iris_circles[i].radius);
  }
  ASSERT_EQ(a->iris_regions == nullptr, b->iris_regions == nullptr);
  for (int i = 0; a->iris_regions && i < 2; ++i) {
    const ZfmIrisRegion &p = a->iris_regions[i], &q = b->iris_regions[i];
    ASSERT_EQ(p.left + kPad, q.left);
    ASSERT_EQ(p.right + kPad, q.right);
    ASSERT_EQ(p.top, q.top);
    ASSERT_EQ(p.bottom, q.bottom);
    EXPECT_EQ(p.valid, q.valid);
    ASSERT_EQ(p.mask == nullptr, q.mask == nullptr);
    // Mask rows are liAlign4(width) bytes long, so a size taken from the plain width would compare
    // too little.
    const size_t n = size_t(liAlign4(p.right - p.left)) * (p.bottom - p.top);
    if (p.mask) {
      EXPECT_TRUE(std::equal(p.mask, p.mask + n, q.mask)) << i;
    }
  }
}

TEST(IrisLocatorTest, IrisesBelowThePictureBottomKeepTheirMasksInside) {
  // Both eyes' centres lie under the bottom row; only the irises' tops show,
  // so a lens's top row, one pixel at its centre column, can be iris.
  Scene s;
  // The last row is 331 while the first iris is centred on row 336. With radius 9 it reaches up to
  // row 328, which leaves four rows of it in the picture.
  s.w = s.h = 332;
  s.angle = -0.21;
  s.iris = 0x3050C0;
  s.radius = 9;
  s.eyes[0] = {40, 336, 41, 336};
  s.eyes[1] = {160, 342, 161, 342};
  Yuyv pic = Draw(s);
  Handle h = Engine(pic, s);
  ZfmIrisCircle c[2];
  ASSERT_EQ(ZFM_LocateIris(h.get(), &c[0], &c[1]), 0);
  ZfmIrisRegion r[2];
  ASSERT_EQ(ZFM_GetIrisRegions(h.get(), &r[0], &r[1]), 0);
  for (int i = 0; i < 2; ++i) {
    // Finding circles isn't enough: each region must also have a mask and a rectangle that is not
    // empty.
    ASSERT_NE(r[i].mask, nullptr) << i;
    EXPECT_LT(r[i].left, r[i].right) << i;
    EXPECT_LT(r[i].top, r[i].bottom) << i;
  }
}

// Walks one handle through its incomplete states in order, first no image, then an image without
// eye boxes, then boxes that miss the picture, and checks the refusal at each stage. Engine is not
// used because it would fill in all of them at once.
TEST(IrisLocatorTest, BadInput) {
  Scene s;
  Yuyv pic = Draw(s);
  ZfmHandle* raw = nullptr;
  ASSERT_EQ(ZFM_Create(nullptr, &raw), 0);
  Handle h(raw);
  EXPECT_EQ(ZFM_LocateIris(nullptr, nullptr, nullptr), ZFM_ERR_ARGUMENT);
  EXPECT_EQ(ZFM_LocateIris(h.get(), nullptr, nullptr), ZFM_ERR_ARGUMENT);  // no image
  ASSERT_EQ(ZFM_SetImage(h.get(), &pic.Reset()), 0);
  EXPECT_EQ(ZFM_LocateIris(h.get(), nullptr, nullptr), ZFM_ERR_EYE_BOXES);
  EXPECT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), ZFM_ERR_EYE_BOXES);
  EXPECT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), ZFM_ERR_EYE_BOXES);
  EXPECT_EQ(ZFM_Apply_Eye_Color(nullptr, &pic.Reset(), nullptr, 0), ZFM_ERR_ARGUMENT);
  EXPECT_EQ(ZFM_SetEyeColorRGB(nullptr, 0), ZFM_ERR_ARGUMENT);
  EXPECT_EQ(ZFM_SetEyeColorLevel(nullptr, 0), ZFM_ERR_ARGUMENT);
  EXPECT_EQ(ZFM_SetEyeOutlineLevel(nullptr, 0), ZFM_ERR_ARGUMENT);
  // Eye boxes far outside the picture: refused without reading past it.
  const ZfmEyeBox far1{{-200, -120}, {-140, -90}}, far2{{420, 330}, {480, 360}};
  ASSERT_EQ(ZFM_SetEyeRects(h.get(), &far1, &far2), 0);
  // Any non-zero code will do; which check refuses is left open.
  EXPECT_NE(ZFM_LocateIris(h.get(), nullptr, nullptr), 0);
}

// Circles and regions supplied by a caller must take the place of located ones. The first half
// uses made-up values that match nothing drawn, so getting them back shows that no search replaced
// them.
TEST(IrisLocatorTest, OutsideCallersCanSetCirclesAndRegions) {
  Scene s;
  Yuyv pic = Draw(s);
  Handle h = Engine(pic, s);
  const ZfmIrisCircle c1{10, 20, 5}, c2{40, 20, 6};
  ASSERT_EQ(ZFM_SetIrisCircles(h.get(), &c1, &c2), 0);
  ZfmIrisCircle out;
  ASSERT_EQ(ZFM_LocateIris(h.get(), &out, nullptr), 0);
  // Level eye boxes: the frame is the picture's own.
  EXPECT_EQ(out.x, 10);
  EXPECT_EQ(out.y, 20);
  EXPECT_EQ(out.radius, 5);
  // The width of 8 is already a multiple of 4, so rows need no padding and index 5 is column 5 of
  // the top row.
  uint8_t mask[8 * 4] = {};
  mask[5] = 200;
  const ZfmIrisRegion r1{1, mask, 0, 0, 8, 4}, r2{0, mask, 30, 10, 38, 14};
  ASSERT_EQ(ZFM_SetIrisRegions(h.get(), &r1, &r2), 0);
  ZfmIrisRegion got[2];
  ASSERT_EQ(ZFM_GetIrisRegions(h.get(), &got[0], &got[1]), 0);
  // A different pointer with the same content shows that the handle keeps its own copy, so the
  // caller's array need not outlive the call.
  EXPECT_NE(got[0].mask, mask);
  EXPECT_EQ(got[0].mask[5], 200);
  EXPECT_EQ(got[1].left, 30);
  // Circles alone: the regions are built around them from the picture.
  {
    Yuyv other = Draw(s);
    Handle g = Engine(other, s);
    ZfmIrisCircle found[2];
    {
      // A separate handle does the search, so g has never located anything when it is given the
      // circles. They are copied by value before the probe is destroyed at the end of this block.
      Handle probe = Engine(other, s);
      ASSERT_EQ(ZFM_LocateIris(probe.get(), nullptr, nullptr), 0);
      found[0] = probe->iris_circles[0];
      found[1] = probe->iris_circles[1];
    }
    ASSERT_EQ(ZFM_SetIrisCircles(g.get(), &found[0], &found[1]), 0);
    ZfmIrisRegion built[2];
    ASSERT_EQ(ZFM_GetIrisRegions(g.get(), &built[0], &built[1]), 0);
    EXPECT_NE(built[0].mask, nullptr);
    ZFM_SetEyeColorLevel(g.get(), 50);
    EXPECT_EQ(ZFM_Apply_Eye_Color(g.get(), &other.Reset(), nullptr, 0), 0);
  }
  EXPECT_EQ(ZFM_SetIrisCircles(nullptr, &c1, &c2), ZFM_ERR_ARGUMENT);
  EXPECT_EQ(ZFM_SetIrisRegions(nullptr, &r1, &r2), ZFM_ERR_ARGUMENT);
}

TEST(EyeColourTest, LevelZeroChangesNothingAndDoesNotLocate) {
  const Scene s;
  Yuyv pic = Draw(s);
  const Yuyv original = pic;
  Handle h = Engine(pic, s);
  ZFM_SetEyeColorLevel(h.get(), 0);
  EXPECT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), 0);
  // A negative level must act like zero.
  ZFM_SetEyeOutlineLevel(h.get(), -5);
  EXPECT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), 0);
  // Null caches show that the calls returned before any patch was built, which an unchanged
  // picture alone could not tell.
  EXPECT_EQ(h->eye_patches, nullptr);
  EXPECT_EQ(h->iris_circles, nullptr);
  EXPECT_EQ(pic.bytes, original.bytes);
}

TEST(EyeColourTest, BlueRaisesUOnTheIrisesOnly) {
  const Scene s;
  Yuyv pic = Draw(s);
  const Yuyv original = pic;
  Handle h = Engine(pic, s);
  ZFM_SetEyeColorRGB(h.get(), 0xFF0000);  // blue in a colour word
  ZFM_SetEyeColorLevel(h.get(), 80);
  ASSERT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), 0);
  ZfmIrisRegion r[2];
  ASSERT_EQ(ZFM_GetIrisRegions(h.get(), &r[0], &r[1]), 0);
  LiRect boxes[2];
  for (int i = 0; i < 2; ++i) {
    const LiRect fr{r[i].left, r[i].top, r[i].right, r[i].bottom};
    // Regions are kept in eye-frame coordinates and must be mapped back before they are compared
    // with picture pixels.
    boxes[i] = ZFM_FrameRectToImage(&h->eye_frame, &fr);
    double before = 0, after = 0;
    const Eye& e = s.eyes[i];
    for (int y = e.iy - 6; y <= e.iy + 6; ++y)
      for (int x = e.ix - 10; x <= e.ix + 10; x += 2) {
        before += U(original, x, y);
        after += U(pic, x, y);
      }
    // Asks for an average rise of more than 3 per sample, 13 * 11 * 3 = 429 in total.
    EXPECT_GT(after, before + 13 * 11 * 3) << i;
  }
  int changed_outside = 0;
  for (int y = 0; y < pic.h; ++y)
    for (int x = 0; x < pic.w; ++x) {
      bool inside = false;
      // The box is widened because painting one pixel changes the chroma of its pair. A left edge
      // of 107 also admits 106, and with an exclusive right edge of 133 pixel 133, the partner of
      // 132, is admitted too.
      for (const LiRect& b : boxes) inside |= y >= b.top && y < b.bottom && x >= (b.left & ~1) && x < b.right + 1;
      if (inside) continue;
      // Byte k is the pixel's luma and k + 1 the chroma byte beside it, U for even x and V for
      // odd, so the scan covers the whole picture.
      const size_t k = size_t(y) * 2 * pic.w + 2 * x;
      changed_outside += pic.bytes[k] != original.bytes[k] || pic.bytes[k + 1] != original.bytes[k + 1];
    }
  EXPECT_EQ(changed_outside, 0);
}

// The tone pass reads the picture through the eye frame: on eyes one above
// the other (a quarter turn, where frame and picture coordinates differ most)
// a neutral iris under a black colour word, which the tint leaves as it is,
// still gets its tone curve, as on level eyes.
TEST(EyeColourTest, ToneCurveRunsOnTurnedEyes) {
  Scene level;
  level.iris = 0x5A5A5A;
  Scene turned = level;
  turned.angle = M_PI / 2;
  turned.eyes[0] = {190, 80, 190, 80};
  // The default pair turned by 90 degrees: the eyes stay 130 apart, and the iris offset (2, 1)
  // becomes (-1, 2).
  turned.eyes[1] = {190, 210, 189, 212};
  for (const Scene* s : {&level, &turned}) {
    Yuyv pic = Draw(*s);
    const Yuyv original = pic;
    Handle h = Engine(pic, *s);
    ZFM_SetEyeColorRGB(h.get(), 0);
    ZFM_SetEyeColorLevel(h.get(), 60);
    ASSERT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), 0) << s->angle;
    for (const Eye& e : s->eyes) {
      double diff = 0;
      for (int y = e.iy - 9; y <= e.iy + 9; ++y)
        for (int x = e.ix - 9; x <= e.ix + 9; ++x) diff += std::abs(Luma(pic, x, y) - Luma(original, x, y));
      // The 19 by 19 square lies wholly inside the iris, as its corners have 9 * 9 + 9 * 9 = 162,
      // below 13 * 13 = 169. The mean luma change over it must exceed 1.
      EXPECT_GT(diff / (19 * 19), 1.0) << s->angle << " " << e.ix;
    }
  }
}

TEST(EyeColourTest, StrengthIsCappedAt180) {
  // The white almonds make the eye brightness high: level 100 and level 80
  // both reach the cap and paint the same picture.
  const Scene s;
  // Both engines start from identical bytes, so any difference at the end comes from the level.
  Yuyv a = Draw(s), b = a;
  Handle ha = Engine(a, s), hb = Engine(b, s);
  ZFM_SetEyeColorRGB(ha.get(), 0x00FF00);
  ZFM_SetEyeColorRGB(hb.get(), 0x00FF00);
  ZFM_SetEyeColorLevel(ha.get(), 100);
  ZFM_SetEyeColorLevel(hb.get(), 80);
  ASSERT_EQ(ZFM_Apply_Eye_Color(ha.get(), &a.Reset(), nullptr, 0), 0);
  ASSERT_EQ(ZFM_Apply_Eye_Color(hb.get(), &b.Reset(), nullptr, 0), 0);
  EXPECT_EQ(a.bytes, b.bytes);
  // Below the cap the level matters.
  Yuyv c = Draw(s);
  Handle hc = Engine(c, s);
  ZFM_SetEyeColorRGB(hc.get(), 0x00FF00);
  ZFM_SetEyeColorLevel(hc.get(), 30);
  ASSERT_EQ(ZFM_Apply_Eye_Color(hc.get(), &c.Reset(), nullptr, 0), 0);
  // Without this the equality above would also hold if the level were ignored altogether.
  EXPECT_NE(c.bytes, a.bytes);
}

TEST(EyeOutlineTest, DarkensThePupilAndTheRim) {
  Scene s;
  Yuyv pic = Draw(s);
  const LiImage img = pic.Coded();
  // A grey pupil, so that darkening shows.
  for (const Eye& e : s.eyes)
    for (int y = e.iy - 4; y <= e.iy + 4; ++y)
      for (int x = e.ix - 4; x <= e.ix + 4; ++x)
        if ((x - e.ix) * (x - e.ix) + (y - e.iy) * (y - e.iy) < 25) ZFM_SetPixel(&img, x, y, fmRgbToYuv(0x707070));
  // Taken after the pupils are repainted, so the comparison shows the outline's work and not the
  // test's own drawing.
  const Yuyv original = pic;
  Handle h = Engine(pic, s);
  ZFM_SetEyeOutlineLevel(h.get(), 80);
  ASSERT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), 0);
  ZfmIrisCircle c[2];
  ASSERT_EQ(ZFM_LocateIris(h.get(), &c[0], &c[1]), 0);
  for (int i = 0; i < 2; ++i) {
    const Eye& e = s.eyes[i];
    // Uses the drawn centre, and radius 3 stays well inside the pupil of radius 5.
    EXPECT_LT(MeanLumaDisc(pic, e.ix, e.iy, 0, 3), MeanLumaDisc(original, e.ix, e.iy, 0, 3) - 10) << i;
    // The rim is looked for where the locator put it, in the outer three pixels of the found
    // circle, not where the scene drew it.
    EXPECT_LT(MeanLumaDisc(pic, c[i].x, c[i].y, c[i].radius - 3, c[i].radius),
              MeanLumaDisc(original, c[i].x, c[i].y, c[i].radius - 3, c[i].radius) - 3)
        << i;
  }
}

TEST(EyeColourTest, CallerTexturesOfTheWrongKindAreRefusedBeforePainting) {
  const Scene s;
  Yuyv pic = Draw(s);
  const Yuyv original = pic;
  Handle h = Engine(pic, s);
  // Sized for three channels, so the same buffer can back both textures.
  uint8_t px[4 * 4 * 3] = {};
  ZfmTemplate three{px, 4, 4, 3, nullptr, 0}, one{px, 4, 4, 1, nullptr, 0};
  // Written straight into the handle, which then points at objects on this stack frame. The eye
  // colour must refuse three channels, and the outline must refuse one.
  h->eye_colour_texture = &three;
  EXPECT_EQ(ZFM_Apply_Eye_Color(h.get(), &pic.Reset(), nullptr, 0), ZFM_ERR_TEXTURE);
  h->eye_outline_texture = &one;
  EXPECT_EQ(ZFM_Apply_Eye_Outline(h.get(), &pic.Reset(), nullptr, 0), ZFM_ERR_TEXTURE);
  EXPECT_EQ(pic.bytes, original.bytes);
  // The textures are declared after h and so die before it; clearing the pointers keeps
  // ZFM_Destroy from meeting dead objects.
  h->eye_colour_texture = nullptr;
  h->eye_outline_texture = nullptr;
}

}  // namespace
}  // namespace iris_test

