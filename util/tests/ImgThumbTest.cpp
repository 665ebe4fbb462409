#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "ImageFixtures.h"
#include "util/Pz4ImgFunc.h"

namespace fs = std::filesystem;

namespace {

BITMAPINFOHEADER HeaderOf(const unsigned char* p) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, p, 40);
  return h;
}

// A 4000 × 3000 JPEG with orientation 6, and PNGs made by ImageMagick.
class ImgThumbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new fs::path(zx::testing::MakeTempFolder("imgthumb"));
    imagetest::Rgb red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255};
    imagetest::WriteQuadrantPpm(*folder_ / "photo.ppm", 4000, 3000, red, green, blue, white);
    ASSERT_TRUE(imagetest::Cjpeg(*folder_ / "photo.ppm", *folder_ / "photo.jpg"));
    fs::remove(*folder_ / "photo.ppm");
    imagetest::Exiftool(*folder_ / "photo.jpg", {"-Orientation#=6"});
    ASSERT_TRUE(imagetest::Convert({"-size", "400x200", "xc:red", (*folder_ / "wide.png").string()}, *folder_ / "wide.png"));
    // 160 × 160, transparent, rows 0-9 with 3 opaque pixels, row 10 with four.
    std::vector<std::string> draw = {"-size", "160x160", "xc:none", "-fill", "black"};
    for (int y = 0; y < 10; ++y) draw.insert(draw.end(), {"-draw", "rectangle 0," + std::to_string(y) + " 2," + std::to_string(y)});
    draw.insert(draw.end(), {"-draw", "rectangle 0,10 3,10", "-draw", "rectangle 0,11 159,159", (*folder_ / "band.png").string()});
    ASSERT_TRUE(imagetest::Convert(draw, *folder_ / "band.png"));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*folder_);
    delete folder_;
  }
  static std::wstring P(const char* name) { return (*folder_ / name).wstring(); }
  static fs::path* folder_;
};
fs::path* ImgThumbTest::folder_ = nullptr;

TEST_F(ImgThumbTest, JpegThumbnails) {
  unsigned char* out = nullptr;
  ASSERT_EQ(CPz4ImgFunc::GetJPGThumbDib(P("photo.jpg").c_str(), SIZE{160, 160}, &out), 76840);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biWidth, 160);
  EXPECT_EQ(h.biHeight, 120);
  EXPECT_EQ(h.biBitCount, 32);
  // Bottom-up: the first row in memory is the picture's blue bottom.
  EXPECT_GT(out[40], 200);
  EXPECT_EQ(out[43], 255);
  delete[] out;

  out = nullptr;
  ASSERT_GT(CPz4ImgFunc::GetFileThumbJpgMemWithExif(P("photo.jpg").c_str(), SIZE{100, 100}, &out), 0);
  h = HeaderOf(out);
  EXPECT_EQ(h.biWidth, 75);
  EXPECT_EQ(h.biHeight, 100);
  delete[] out;

  out = nullptr;
  int n = CPz4ImgFunc::GetFileThumbJpgMem(P("photo.jpg").c_str(), SIZE{160, 160}, &out);
  ASSERT_GT(n, 0);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xD8);
  SIZE size;
  EXPECT_EQ(CPz4ImgFunc::GetMemDataThumbSize(out, n, 0, size), 1);
  EXPECT_EQ(size.cx, 160);
  EXPECT_EQ(size.cy, 120);
  delete[] out;
  std::string whole = zx::testing::ReadBytes(*folder_ / "photo.jpg");
  EXPECT_EQ(CPz4ImgFunc::GetMemDataThumbSize(reinterpret_cast<const unsigned char*>(whole.data()),
                                             static_cast<int>(whole.size()), 0, size), 1);
  EXPECT_EQ(size.cx, 4000);
  EXPECT_EQ(size.cy, 3000);
  EXPECT_EQ(CPz4ImgFunc::GetMemDataThumbSize(reinterpret_cast<const unsigned char*>(whole.data()), 10, 2, size), 0);
  BITMAPINFOHEADER header;
  header.biWidth = 640, header.biHeight = 480;
  EXPECT_EQ(CPz4ImgFunc::GetMemDataThumbSize(reinterpret_cast<const unsigned char*>(&header), 40, 1, size), 1);
  EXPECT_EQ(size.cx, 640);

  fs::copy_file(*folder_ / "photo.jpg", *folder_ / "photo.bmp", fs::copy_options::overwrite_existing);
  EXPECT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("photo.bmp").c_str(), SIZE{160, 160}, &out), 0);
}

TEST_F(ImgThumbTest, PngThumbnailsAndBlankBand) {
  fs::copy_file(*folder_ / "wide.png", *folder_ / "wide2.PNG", fs::copy_options::overwrite_existing);
  unsigned char* out = nullptr;
  ASSERT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("wide2.PNG").c_str(), SIZE{100, 100}, &out), 100 * 50 * 4 + 40);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biWidth, 100);
  EXPECT_EQ(h.biHeight, 50);
  EXPECT_EQ(out[40 + 3], 255);
  EXPECT_EQ(out[40 + 2], 255);
  delete[] out;
  EXPECT_EQ(CPz4ImgFunc::GetBlankHeight(P("band.png").c_str()), 10);
  EXPECT_EQ(CPz4ImgFunc::GetBlankHeight(P("wide.png").c_str()), 0);
  EXPECT_EQ(CPz4ImgFunc::GetBlankHeight(nullptr), 0);
}

}  // namespace
