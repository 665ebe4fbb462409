// Blush against the picture computed from the template, the 16.16 warp and
// the mode-6 tint, and the bad-input cases of the effects.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmHandle.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "tests/Reference.h"
#include "tests/TestPictures.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace blush_test {
namespace {

using zfmtest::Yuyv;
using namespace zfmref;

// Destroys the handle when it leaves scope, including when a failed ASSERT returns early from a
// test.
struct HandleDeleter {
  void operator()(ZfmHandle* h) const { ZFM_Destroy(h); }
};
using Handle = std::unique_ptr<ZfmHandle, HandleDeleter>;

// Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
// returns a handle.
Handle Make(Yuyv& pic, const std::vector<fcx_point>& lm) {
  ZfmHandle* h = nullptr;
  EXPECT_EQ(ZFM_Create(nullptr, &h), 0);
  EXPECT_EQ(ZFM_SetImage(h, &pic.Reset()), 0);
  EXPECT_EQ(ZFM_SetFeaturePts(h, lm.data(), static_cast<int32_t>(lm.size())), 0);
  return Handle(h);
}

// Cheek triangles with determinants 4096 and -4096.
const fcx_point kLeft[3] = {{10, 60}, {42, 28}, {42, 156}};
// Dividing by a power of two is exact in single precision, so the inverse matrix carries no
// rounding and the integer reference can match byte for byte. The right triangle is the left one
// mirrored about x = 128: 10 becomes 246 and 42 becomes 214.
const fcx_point kRight[3] = {{246, 60}, {214, 28}, {214, 156}};

// Overwrites just the six landmarks that carry the cheek corners: 3, 39 and 75 on the left, 15, 57
// and 81 on the right. The order must match the anchors, corner for corner.
std::vector<fcx_point> CheekLandmarks() {
  auto lm = zfmtest::Landmarks95({128, 100});
  lm[3] = kLeft[0];
  lm[39] = kLeft[1];
  lm[75] = kLeft[2];
  lm[15] = kRight[0];
  lm[57] = kRight[1];
  lm[81] = kRight[2];
  return lm;
}

// Computes one cheek the slow way and tints `bytes` in place, so calling it twice builds up the
// expected picture for both cheeks.
void RefCheek(std::vector<uint8_t>& bytes, int w, int h, const uint8_t* tmpl, const fcx_point* anchors,
              const fcx_point* cheek, uint32_t colour, int strength) {
  int a[6];
  RefMatrix(anchors, cheek, a);
  // Warped over the whole picture: only the template's footprint is non-zero.
  std::vector<uint8_t> mask(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int s = RefSample(tmpl, 20, 19, a[0] * x + a[1] * y + a[2], a[3] * x + a[4] * y + a[5]);
      if (s > 0) mask[y * w + x] = uint8_t(s);
    }
  ZfmRegionMask m{mask.data(), w, 0, 0, w, h};
  RefTint(bytes, w, h, m, colour, strength, 6);
}

TEST(BlushTest, MatchesTheTemplateWarpAndTint) {
  const int w = 256, h = 200;
  const uint32_t colour_word = 0x6D80E1;
  struct Level {
    int level, strength;
  };
  // Levels 50 and 51 sit on either side of a change in the level-to-strength rule, and 0 and 100
  // are its ends. The strengths are written out so that the test does not repeat the library's
  // formula.
  for (const Level lv : {Level{0, 0}, Level{50, 22}, Level{51, 27}, Level{100, 256}}) {
    Yuyv pic(w, h, 150, 110, 140);
    Handle hd = Make(pic, CheekLandmarks());
    ASSERT_EQ(ZFM_SetBlushTemplate(hd.get(), nullptr), 0);
    ASSERT_EQ(ZFM_SetBlushColor(hd.get(), colour_word), 0);
    ASSERT_EQ(ZFM_SetBlushLevel(hd.get(), lv.level), 0);
    // The copy is taken before the effect runs, because the effect paints into the same picture.
    auto want = pic.bytes;
    ASSERT_EQ(ZFM_Apply_Blush(hd.get(), &pic.Reset(), nullptr, 0), 0);
    // The colour word is unpacked from its low byte up: 0xE1, then 0x80, then 0x6D.
    const uint32_t colour = RefYuv(colour_word & 0xFF, (colour_word >> 8) & 0xFF, colour_word >> 16);
    RefCheek(want, w, h, fmBlushTemplate, fmBlushAnchors, kLeft, colour, lv.strength);
    uint8_t mirrored[20 * 19];
    // Column x takes column 19 - x, so the right cheek uses the template flipped left to right,
    // together with anchors given for that flipped form.
    for (int y = 0; y < 19; ++y)
      for (int x = 0; x < 20; ++x) mirrored[y * 20 + x] = fmBlushTemplate[y * 20 + 19 - x];
    const fcx_point mirrored_anchors[3] = {{19, 17}, {12, -3}, {1, 27}};
    RefCheek(want, w, h, mirrored, mirrored_anchors, kRight, colour, lv.strength);
    EXPECT_EQ(pic.bytes, want) << "level " << lv.level;
    // At a visible level the picture must also differ from a fresh one; otherwise an effect and a
    // reference that both did nothing would pass.
    if (lv.level > 0) {
      EXPECT_NE(pic.bytes, Yuyv(w, h, 150, 110, 140).bytes);
    }
  }
}

TEST(BlushTest, ContourAtTheLeftEdgeStartsTheMaskAtColumnZero) {
  uint8_t copy[20 * 19];
  // The region mask holds a writable pixel pointer, so the test hands it a copy of the template.
  std::copy(fmBlushTemplate, fmBlushTemplate + 20 * 19, copy);
  ZfmRegionMask t{copy, 20, 0, 0, 20, 19}, out;
  const fcx_point cheek[3] = {{0, 50}, {30, 20}, {34, 100}};
  ASSERT_EQ(fmWarpTemplateNew(nullptr, &t, fmBlushAnchors, cheek, &out, 0), 0);
  EXPECT_EQ(out.left, 0);
  // The cheek is wider than the 20-column template, so a right edge beyond 20 shows that the
  // bounds follow the mapped shape and not the template's size.
  EXPECT_GT(out.right, 20);
  ZFM_RegionMaskRelease(nullptr, &out);
}

TEST(BlushTest, BadInput) {
  // A caller template with two anchors: refused, picture untouched.
  {
    Yuyv pic(256, 200, 150, 110, 140);
    Handle hd = Make(pic, CheekLandmarks());
    uint8_t px[4] = {255, 255, 255, 255};
    // An affine map needs three point pairs. The setter still accepts this template, and the
    // refusal comes only when the effect is applied.
    fcx_point anchors[2] = {{0, 0}, {1, 1}};
    ZfmTemplate t{px, 2, 2, 1, anchors, 2};
    ASSERT_EQ(ZFM_SetBlushTemplate(hd.get(), &t), 0);
    const auto before = pic.bytes;
    EXPECT_EQ(ZFM_Apply_Blush(hd.get(), &pic.Reset(), nullptr, 0), -1201);
    EXPECT_EQ(pic.bytes, before);
  }
  // A grey picture gets lashes; the eye line refuses it.
  {
    std::vector<uint8_t> grey(64 * 48, 180);
    LiImage g{};
    g.width = 64;
    g.height = 48;
    g.format = 0;
    g.pitch = 64;
    g.data = reinterpret_cast<intptr_t>(grey.data());
    ZfmHandle* raw = nullptr;
    ASSERT_EQ(ZFM_Create(nullptr, &raw), 0);
    Handle hd(raw);
    ASSERT_EQ(ZFM_SetImage(raw, &g), 0);
    // Moves two four-point eye outlines into the 64 x 48 picture, one spanning columns 8 to 26 and
    // the other 38 to 56.
    auto lm = zfmtest::Landmarks95({32, 24});
    lm[39] = {8, 24};
    lm[42] = {16, 18};
    lm[45] = {26, 24};
    lm[48] = {16, 28};
    lm[51] = {38, 24};
    lm[54] = {47, 18};
    lm[57] = {56, 24};
    lm[60] = {47, 28};
    ASSERT_EQ(ZFM_SetFeaturePts(raw, lm.data(), 95), 0);
    ZFM_SetEyeLashLevel(raw, 100);
    g.format = 0;
    ASSERT_EQ(ZFM_Apply_Eye_Lash(raw, &g, nullptr, 0), 0);
    // The picture starts at a flat 180, so a pixel below that was darkened by the lashes.
    int darker = 0;
    for (uint8_t v : grey) darker += v < 180;
    EXPECT_GT(darker, 0);
    const auto before = grey;
    g.format = 0;
    EXPECT_EQ(ZFM_Apply_Eye_Line(raw, &g, nullptr, 0), -101);
    EXPECT_EQ(grey, before);
  }
}

TEST(TemplatesTest, LipTemplateShape) {
  // The opening is 0 at its centre and enclosed: a flood from there never
  // reaches the border.
  EXPECT_EQ(LipTemplate[47 * 120 + 60], 0);
  std::vector<uint8_t> seen(120 * 95, 0);
  std::vector<std::pair<int, int>> stack{{60, 47}};
  bool leaked = false;
  while (!stack.empty()) {
    auto [x, y] = stack.back();
    stack.pop_back();
    // The border test comes before the array reads, so a leaked position is recorded without being
    // used as an index.
    if (x < 0 || y < 0 || x >= 120 || y >= 95) {
      leaked = true;
      continue;
    }
    // Only the value 255 stops the flood, so the opening must be ringed by full-strength pixels;
    // softer lip values would let it through.
    if (seen[y * 120 + x] || LipTemplate[y * 120 + x] == 255) continue;
    seen[y * 120 + x] = 1;
    stack.push_back({x + 1, y});
    stack.push_back({x - 1, y});
    stack.push_back({x, y + 1});
    stack.push_back({x, y - 1});
  }
  EXPECT_FALSE(leaked);
  int min_x = 999, max_x = -1, min_y = 999, max_y = -1;
  for (int y = 0; y < 95; ++y)
    for (int x = 0; x < 120; ++x)
      if (LipTemplate[y * 120 + x]) {
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
        min_y = std::min(min_y, y);
        max_y = std::max(max_y, y);
      }
  EXPECT_EQ(min_x, 0);
  // The template is 120 wide but its last column is empty, so the furthest non-zero column is 118,
  // not 119.
  EXPECT_EQ(max_x, 118);
  EXPECT_EQ(min_y, 0);
  EXPECT_EQ(max_y, 94);
  // The open eye is full inside and empty at its corners.
  EXPECT_EQ(EyeShadowTemplate[50 * 200 + 100], 255);
  EXPECT_EQ(EyeShadowTemplate[0], 0);
}

}  // namespace
}  // namespace blush_test
