// Eye shine on a real face crop, the way the make-up engine runs it: the crop
// enlarged to 640 pixels, YUYV, in place, landmarks placed by hand. The
// before and after pictures are written as PNG files for a person to judge.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmToolkit.h"
#include "eyeshine/EyeShine.h"

namespace {

constexpr int kSize = 640;

struct Picture {
  int w = 0, h = 0;
  std::vector<uint8_t> bytes;
  LiImage Coded() const {
    LiImage c{};
    c.width = w;
    c.height = h;
    c.format = LI_YUYV;
    c.pitch = 2 * w;
    c.data = reinterpret_cast<intptr_t>(bytes.data());
    return c;
  }
  int Luma(int x, int y) const { return bytes[size_t(y) * 2 * w + 2 * x]; }
};

Picture LoadFace() {
  std::ifstream in(EYESHINE_TESTDATA "/astronaut-face.ppm", std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
  Picture small{w, h, std::vector<uint8_t>(size_t(w) * 2 * h)};
  const LiImage s = small.Coded();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
      ZFM_SetPixel(&s, x, y, fmRgbToYuv((uint32_t(p[0]) << 16) | (p[1] << 8) | p[2]));
    }
  Picture big{kSize, kSize, std::vector<uint8_t>(size_t(kSize) * 2 * kSize)};
  const LiImage b = big.Coded();
  EXPECT_EQ(ZFM_ImageResize(&s, &b), 0);
  return big;
}

bool WritePng(const std::string& path, const Picture& pic) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, pic.w, pic.h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const LiImage img = pic.Coded();
  std::vector<uint8_t> row(size_t(pic.w) * 3);
  for (int y = 0; y < pic.h; ++y) {
    for (int x = 0; x < pic.w; ++x) {
      const uint32_t rgb = fmYuvToRgb(ZFM_GetPixel(&img, x, y));
      row[x * 3] = uint8_t(rgb >> 16);
      row[x * 3 + 1] = uint8_t(rgb >> 8);
      row[x * 3 + 2] = uint8_t(rgb);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

// The eye contours placed by hand on the 640-pixel crop (corner, upper lid,
// other corner, lower lid of each eye); the rest of the 95 at the face centre.
std::vector<fcx_point> Landmarks() {
  std::vector<fcx_point> lm(95, fcx_point{310, 360});
  lm[39] = {172, 282};
  lm[42] = {212, 268};
  lm[45] = {250, 288};
  lm[48] = {212, 298};
  lm[51] = {345, 292};
  lm[54] = {388, 276};
  lm[57] = {430, 288};
  lm[60] = {388, 304};
  return lm;
}

// The eye boxes the library derives from the face rectangle and the points.
std::vector<LiRect> EyeBoxes(const std::vector<fcx_point>& lm, const LiRect& face) {
  const LiRect r{(face.left + 3) & ~3, (face.top + 3) & ~3, face.right & ~3, face.bottom & ~3};
  const int e = (std::min(r.right - r.left, r.bottom - r.top) / 32 + 3) & ~3;
  std::vector<LiRect> out;
  for (int first : {39, 51}) {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -x0, y1 = -y0;
    for (int i = first; i < first + 12; i += 3) {
      x0 = std::min(x0, lm[i].x);
      y0 = std::min(y0, lm[i].y);
      x1 = std::max(x1, lm[i].x);
      y1 = std::max(y1, lm[i].y);
    }
    out.push_back(LiRect{std::max(r.left, (x0 & ~3) - e), std::max(r.top, (y0 & ~3) - e),
                         std::min(r.right, ((x1 + 3) & ~3) + e), std::min(r.bottom, ((y1 + 3) & ~3) + e)});
  }
  return out;
}

TEST(EyeShinePhotoTest, HighlightsBrighterOnlyInsideTheEyeBoxes) {
  const Picture original = LoadFace();
  Picture pic = original;
  const std::string dir = EYESHINE_PHOTO_DIR;
  ASSERT_TRUE(WritePng(dir + "/before.png", original));
  const auto lm = Landmarks();
  EyeShineHandle* h = nullptr;
  ASSERT_EQ(ZES_Init(nullptr, &h), 0);
  ASSERT_EQ(ZES_SetEyeShineLevel(h, 100), 0);
  ASSERT_EQ(ZES_SetFeaturePts(h, lm.data(), 95, 1), 0);
  LiRect face{0, 0, kSize, kSize};
  LiFaces faces{&face, 1};
  LiImage img{};
  img.width = kSize;
  img.height = kSize;
  img.format = 2;
  img.pitch = 2 * kSize;
  img.data = reinterpret_cast<intptr_t>(pic.bytes.data());
  ASSERT_EQ(ZES_Eye_Shining(h, &img, &faces, &img, nullptr, 0), 0);
  ZES_UnInit(h);
  ASSERT_TRUE(WritePng(dir + "/eyeshine.png", pic));
  const auto boxes = EyeBoxes(lm, face);
  int outside = 0, inside = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      bool in = false;
      for (const LiRect& b : boxes) in |= x >= b.left && x < b.right && y >= b.top && y < b.bottom;
      const size_t k = size_t(y) * 2 * kSize + 2 * x;
      const bool changed = pic.bytes[k] != original.bytes[k] || pic.bytes[k + 1] != original.bytes[k + 1];
      (in ? inside : outside) += changed;
    }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 100);
  // The brightest pixels of each eye opening (the quadrilateral's bounding
  // box, the lids' corners aside) get brighter.
  for (int first : {39, 51}) {
    const int x0 = lm[first].x + 8, x1 = lm[first + 6].x - 8, y0 = lm[first + 3].y, y1 = lm[first + 9].y;
    std::vector<std::pair<int, int>> px;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px.push_back({original.Luma(x, y), (y << 16) | x});
    std::sort(px.rbegin(), px.rend());
    double before = 0, after = 0;
    for (size_t i = 0; i < 20; ++i) {
      before += px[i].first;
      after += pic.Luma(px[i].second & 0xFFFF, px[i].second >> 16);
    }
    EXPECT_GT(after, before + 20) << first;
  }
}

}  // namespace
