// Eye shine on the colour make-up tests' photograph, the way the make-up
// engine runs it: 640 pixels, YUYV, in place, landmarks placed by hand. The
// before and after pictures are written as PNG files for a person to judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "eyeshine/EyeShine.h"
#include "tests/Portrait.h"
#include "tests/ShineBoxes.h"

namespace {

using zfmtest::kSize;
using zfmtest::Yuyv;

int Luma(const Yuyv& p, int x, int y) { return p.bytes[size_t(y) * 2 * p.w + 2 * x]; }

TEST(EyeShinePhotoTest, HighlightsBrighterOnlyInsideTheEyeBoxes) {
  const Yuyv original = zfmtest::LoadFace();
  Yuyv pic = original;
  const std::string dir = EYESHINE_PHOTO_DIR;
  ASSERT_TRUE(zfmtest::WritePng(dir + "/before.png", original));
  const auto lm = zfmtest::FaceLandmarks();
  EyeShineHandle* h = nullptr;
  ASSERT_EQ(ZES_Init(nullptr, &h), 0);
  ASSERT_EQ(ZES_SetEyeShineLevel(h, 100), 0);
  ASSERT_EQ(ZES_SetFeaturePts(h, lm.data(), 95, 1), 0);
  LiRect face{0, 0, kSize, kSize};
  LiFaces faces{&face, 1};
  ASSERT_EQ(ZES_Eye_Shining(h, &pic.Reset(), &faces, &pic.img, nullptr, 0), 0);
  ZES_UnInit(h);
  ASSERT_TRUE(zfmtest::WritePng(dir + "/eyeshine.png", pic));
  const auto boxes = estest::EyeBoxes(lm, face);
  EXPECT_EQ(estest::ChangedOutside(original.bytes, pic.bytes, kSize, kSize, boxes), 0);
  EXPECT_NE(pic.bytes, original.bytes);
  // The brightest pixels of each eye opening (between the lid points, the
  // corners aside) get brighter.
  for (int first : {39, 51}) {
    const int x0 = lm[first].x + 8, x1 = lm[first + 6].x - 8, y0 = lm[first + 3].y, y1 = lm[first + 9].y;
    std::vector<std::pair<int, int>> px;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px.push_back({Luma(original, x, y), (y << 16) | x});
    std::sort(px.rbegin(), px.rend());
    double before = 0, after = 0;
    for (size_t i = 0; i < 20; ++i) {
      before += px[i].first;
      after += Luma(pic, px[i].second & 0xFFFF, px[i].second >> 16);
    }
    EXPECT_GT(after, before + 20) << first;
  }
}

}  // namespace
