/*
 * Exercises the makeup handle through its C calls and reads the handle's own fields to see what
 * they left behind. A test creates a handle, gives it a picture and landmarks where the case needs
 * them, then checks return codes against literal numbers: -2 for a null handle or no image set,
 * -1200 for unusable points, -101 for a format mismatch and -201 for lack of memory. An apply call
 * needs both ZFM_SetImage and ZFM_SetFeaturePts first. Where an apply call should paint nothing,
 * the picture's bytes are compared with a copy taken before it.
 */
#include "colourmakeup/ZfmHandle.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "colourmakeup/ZfmToolkit.h"

#include "tests/TestPictures.h"

namespace {

using zfmtest::Yuyv;

// Sends the unique_ptr's clean-up through ZFM_Destroy, so a handle is also released when a failed
// ASSERT leaves the test early.
struct HandleDeleter {
  void operator()(ZfmHandle* h) const { ZFM_Destroy(h); }
};
using Handle = std::unique_ptr<ZfmHandle, HandleDeleter>;

// Uses EXPECT because gtest's ASSERT macros return void and cannot stand in a function with a
// result. The pointer starts null, so it is never indeterminate when it is wrapped.
Handle Make() {
  ZfmHandle* h = nullptr;
  EXPECT_EQ(ZFM_Create(nullptr, &h), 0);
  return Handle(h);
}

// Gives point i the value (10i + 1, 10i + 2), so one coordinate is enough to tell which landmark
// was picked: index 93 becomes (931, 932).
std::vector<fcx_point> Numbered(int n) {
  std::vector<fcx_point> p(n);
  for (int i = 0; i < n; ++i) p[i] = {i * 10 + 1, i * 10 + 2};
  return p;
}

TEST(ZfmHandleTest, DefaultsFollowTheHandleTable) {
  Handle h = Make();
  EXPECT_EQ(h->blush_level, 50);
  EXPECT_EQ(h->blush_colour, 0x6D80E1u);
  EXPECT_EQ(h->eye_shadow_colour, 0x45423Eu);
  EXPECT_EQ(h->lip_colour, 0x7D6EEDu);
  EXPECT_EQ(h->lip_gloss, 0);
  EXPECT_EQ(h->key_count, 0);
  EXPECT_EQ(h->image, nullptr);
}

TEST(ZfmHandleTest, KeySetFrom95And83And16Points) {
  Handle h = Make();
  const auto p95 = Numbered(95);
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p95.data(), 95), 0);
  fcx_point e1[4], e2[4], mouth[6], left[3], right[3];
  ASSERT_EQ(ZFM_GetCheekPoints(h.get(), left, right), 0);
  EXPECT_EQ(left[0].x, p95[3].x);
  ASSERT_EQ(ZFM_GetMouthPoints(h.get(), mouth), 0);
  EXPECT_EQ(mouth[5].x, p95[93].x);
  EXPECT_EQ(mouth[5].y, p95[93].y);
  // Slot i of the key set must hold landmark want95[i]. Slot 0 is the first left cheek point
  // (landmark 3) and slot 15 the last mouth point (landmark 93), which ties this table to the
  // getters above.
  const int want95[16] = {3, 15, 39, 42, 45, 48, 51, 54, 57, 60, 75, 78, 81, 84, 89, 93};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h->keys->points[i].x, p95[want95[i]].x) << i;

  const auto p83 = Numbered(83);
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p83.data(), 83), 0);
  // The 83-point layout fills the same sixteen slots from other indices. Slot 2 opens the first
  // eye (35) and slot 9 closes the second (49), as the eye getter confirms.
  const int want83[16] = {3, 15, 35, 37, 39, 41, 43, 45, 47, 49, 63, 66, 69, 72, 77, 81};
  ASSERT_EQ(ZFM_GetEyePoints(h.get(), e1, e2), 0);
  EXPECT_EQ(e1[0].x, p83[35].x);
  EXPECT_EQ(e2[3].x, p83[49].x);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h->keys->points[i].x, p83[want83[i]].x) << i;

  const auto p16 = Numbered(16);
  // Sixteen points are taken as the key set itself, in the order given, with no index table
  // between.
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p16.data(), 16), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h->keys->points[i].y, p16[i].y);

  // 94 points: refused, the set before stays.
  const auto p94 = Numbered(94);
  EXPECT_EQ(ZFM_SetFeaturePts(h.get(), p94.data(), 94), -1200);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(h->keys->points[i].y, p16[i].y);
}

// A new handle has no key points, so the three getters refuse with -1200, the code an unsupported
// point count also gives.
TEST(ZfmHandleTest, KeyGettersNeedSixteenPoints) {
  Handle h = Make();
  fcx_point e1[4], mouth[6], l[3], r[3];
  EXPECT_EQ(ZFM_GetEyePoints(h.get(), e1, nullptr), -1200);
  EXPECT_EQ(ZFM_GetMouthPoints(h.get(), mouth), -1200);
  EXPECT_EQ(ZFM_GetCheekPoints(h.get(), l, r), -1200);
}

// The cached lip mask is valid only for the mouth points it was built from. Setting the same
// landmarks again, or moving one outside the key set, must keep it; moving any of the six mouth
// landmarks must drop it.
TEST(ZfmHandleTest, LipCachesFollowTheMouthPoints) {
  Handle h = Make();
  auto p = Numbered(95);
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p.data(), 95), 0);
  const LiRect place{0, 0, 4, 4};
  auto fill_cache = [&] {
    // Releasing first keeps the loop below from overwriting a live buffer when it refills the
    // cache. The 128 is a nonzero marker, so the later check for 0 shows that the level was reset
    // together with the mask.
    ZFM_RegionMaskRelease(nullptr, &h->lip_highlight_mask);
    ASSERT_EQ(ZFM_RegionMaskCreate(nullptr, &h->lip_highlight_mask, &place), 0);
    h->lip_cache_highlight = 128;
  };
  fill_cache();
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p.data(), 95), 0);
  EXPECT_NE(h->lip_highlight_mask.pixels, nullptr);
  p[76].x += 3;  // not a key landmark
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p.data(), 95), 0);
  EXPECT_NE(h->lip_highlight_mask.pixels, nullptr);
  for (int moved : {75, 78, 81, 84, 89, 93}) {
    fill_cache();
    // Earlier moves stay in p, so each pass differs from the previously set points by just one
    // landmark and a dropped mask can be put down to that one.
    p[moved].y += 1;
    ASSERT_EQ(ZFM_SetFeaturePts(h.get(), p.data(), 95), 0);
    EXPECT_EQ(h->lip_highlight_mask.pixels, nullptr) << moved;
    EXPECT_EQ(h->lip_cache_highlight, 0);
  }
}

TEST(ZfmHandleTest, EyeRectsAreCopied) {
  Handle h = Make();
  ZfmEyeBox a{{1, 2}, {3, 4}}, b{{5, 6}, {7, 8}};
  ASSERT_EQ(ZFM_SetEyeRects(h.get(), &a, &b), 0);
  // Changes the caller's box after the call. The handle must still read 1, which it would not if
  // it had kept the pointer.
  a.min.x = 99;
  EXPECT_EQ(h->eye_box1->min.x, 1);
  EXPECT_EQ(h->eye_box2->max.y, 8);
}

TEST(ZfmHandleTest, NullHandleAndMissingImage) {
  Yuyv pic(16, 8);
  const fcx_point pts[16] = {};
  ZfmEyeBox box{};
  EXPECT_EQ(ZFM_SetImage(nullptr, &pic.img), -2);
  EXPECT_EQ(ZFM_SetFeaturePts(nullptr, pts, 16), -2);
  EXPECT_EQ(ZFM_SetEyeRects(nullptr, &box, &box), -2);
  using Setter = std::function<int32_t(ZfmHandle*)>;
  // One call per setter with a null handle. The values passed do not matter, because the handle
  // must be refused whatever they are.
  const Setter setters[] = {
      [](ZfmHandle* h) { return ZFM_SetBlushLevel(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetBlushColor(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetBlushTemplate(h, nullptr); },
      [](ZfmHandle* h) { return ZFM_SetEyeShadowLevel(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetEyeShadowFlash(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetEyeShadowColor(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetEyeLashLevel(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetEyeLashLower(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetEyeLineLevel(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetEyeLineLower(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetLipStickLevel(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetLipStickHighlight(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetLipStickGloss(h, 1); },
      [](ZfmHandle* h) { return ZFM_SetLipStickColor(h, 1); },
  };
  for (const auto& s : setters) EXPECT_EQ(s(nullptr), -2);
  using Apply = int32_t (*)(ZfmHandle*, LiImage*, ZfmCallback, intptr_t);
  const Apply applies[] = {ZFM_Apply_Blush, ZFM_Apply_Eye_Shadow, ZFM_Apply_Eye_Lash, ZFM_Apply_Eye_Line,
                           ZFM_Apply_Lip_Stick};
  Handle h = Make();
  auto lm = zfmtest::Landmarks95({5, 5});
  // Landmarks are set on purpose, so the missing image is what remains to explain the -2 in the
  // second check of the loop.
  ASSERT_EQ(ZFM_SetFeaturePts(h.get(), lm.data(), 95), 0);
  for (Apply a : applies) {
    // Reset() rebuilds the descriptor with format index 2 before each call, so no call depends on
    // what an earlier one did to it.
    EXPECT_EQ(a(nullptr, &pic.Reset(), nullptr, 0), -2);
    EXPECT_EQ(a(h.get(), &pic.Reset(), nullptr, 0), -2) << "before ZFM_SetImage";
  }
}

TEST(ZfmHandleTest, ApplyOnAnotherFormatReportsTheCopy) {
  using Apply = int32_t (*)(ZfmHandle*, LiImage*, ZfmCallback, intptr_t);
  const Apply applies[] = {ZFM_Apply_Blush, ZFM_Apply_Eye_Shadow, ZFM_Apply_Eye_Lash, ZFM_Apply_Eye_Line,
                           ZFM_Apply_Lip_Stick};
  for (Apply a : applies) {
    Handle h = Make();
    // The two pictures differ in luma, 100 against 30, so pixels copied over from the set image
    // would show in other.bytes.
    Yuyv set(32, 16, 100), other(32, 16, 30);
    ASSERT_EQ(ZFM_SetImage(h.get(), &set.img), 0);
    auto lm = zfmtest::Landmarks95({5, 5});
    ASSERT_EQ(ZFM_SetFeaturePts(h.get(), lm.data(), 95), 0);
    LiImage pic = other.Reset();
    pic.format = 8;  // UYVY
    const auto before = other.bytes;
    EXPECT_EQ(a(h.get(), &pic, nullptr, 0), -101);
    EXPECT_EQ(other.bytes, before);
  }
}

// Every landmark on one point: no triangle, nothing painted, no error.
TEST(ZfmHandleTest, CollapsedLandmarksChangeNothing) {
  using Apply = int32_t (*)(ZfmHandle*, LiImage*, ZfmCallback, intptr_t);
  const Apply applies[] = {ZFM_Apply_Blush, ZFM_Apply_Eye_Shadow, ZFM_Apply_Eye_Lash, ZFM_Apply_Eye_Line,
                           ZFM_Apply_Lip_Stick};
  for (Apply a : applies) {
    Handle h = Make();
    Yuyv pic(64, 48, 120, 110, 140);
    ASSERT_EQ(ZFM_SetImage(h.get(), &pic.img), 0);
    // The shared point (30, 20) lies well inside the 64 x 48 picture, so the unchanged bytes
    // cannot be put down to clipping at the border.
    auto lm = zfmtest::Landmarks95({30, 20});
    ASSERT_EQ(ZFM_SetFeaturePts(h.get(), lm.data(), 95), 0);
    ZFM_SetEyeLineLower(h.get(), 1);
    ZFM_SetEyeLashLower(h.get(), 1);
    const auto before = pic.bytes;
    EXPECT_EQ(a(h.get(), &pic.Reset(), nullptr, 0), 0);
    EXPECT_EQ(pic.bytes, before);
  }
}

}  // namespace

namespace {

// Out of memory: -201 with no handle; an apply call whose buffers do not fit
// reports -201 too and paints nothing.
TEST(ZfmHandleTest, AllocationFailuresGiveMinus201) {
  alignas(16) static uint8_t tiny[64];
  MemArena* small = arena_init(tiny, sizeof tiny);
  // Starts from a non-null value so that the check below proves ZFM_Create writes null on failure
  // and does not merely leave the pointer alone.
  ZfmHandle* h = reinterpret_cast<ZfmHandle*>(1);
  EXPECT_EQ(ZFM_Create(small, &h), -201);
  EXPECT_EQ(h, nullptr);

  // Room for the handle and its set-up, not for the lip mask's work planes.
  std::vector<uint8_t> buffer(2048);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  ASSERT_EQ(ZFM_Create(arena, &h), 0);
  Yuyv pic(64, 48, 120, 110, 140);
  ASSERT_EQ(ZFM_SetImage(h, &pic.img), 0);
  auto lm = zfmtest::Landmarks95({30, 20});
  // Spreads the six mouth landmarks over x 10 to 50 and y 22 to 44. With them collapsed the call
  // would return 0, as in the test above, and never report the shortage of memory.
  lm[75] = {10, 30};
  lm[78] = {30, 22};
  lm[81] = {50, 30};
  lm[84] = {30, 44};
  lm[89] = {30, 28};
  lm[93] = {30, 34};
  ASSERT_EQ(ZFM_SetFeaturePts(h, lm.data(), 95), 0);
  const auto before = pic.bytes;
  EXPECT_EQ(ZFM_Apply_Lip_Stick(h, &pic.Reset(), nullptr, 0), -201);
  EXPECT_EQ(pic.bytes, before);
  // The handle lives in the arena over buffer, so it has to be destroyed while that vector still
  // exists.
  ZFM_Destroy(h);
}

}  // namespace
