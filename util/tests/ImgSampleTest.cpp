/*
 * Checks the colour arithmetic behind recoloured pictures, then the calls that apply it to files.
 * The first tests feed single colours to RgbToHsl, HslToRgb and CalligraphyPixel, so a wrong rule
 * shows there before it shows in whole pictures. The rest build small PNGs and check merged rows,
 * sample bitmaps and cut pieces, by their bytes or through identify. Buffers handed out by the
 * calls belong to the test, which frees them with delete[].
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "image/ImgInternal.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"

namespace fs = std::filesystem;
using imgfunc::Hsl;

namespace {

struct HslCase {
  int r, g, b;
  float h, s, l;
};

TEST(ColourArithmetic, RgbToHslEdges) {
  // A coloured pixel whose hue works out as 0 is reported as 360, while greys give 0 for both hue
  // and saturation. For (255, 128, 0) the hue is 60 * 128 / 255 = 30.118. For (200, 100, 100) the
  // lightness is 300 / 510 = 0.58824 and the saturation 100 / (510 - 300) = 0.47619.
  const HslCase cases[] = {
      {255, 0, 0, 360, 1, 0.5f},      {0, 255, 0, 120, 1, 0.5f},   {0, 0, 255, 240, 1, 0.5f},
      {128, 128, 128, 0, 0, 0.50196f}, {255, 255, 255, 0, 0, 1},    {0, 0, 0, 0, 0, 0},
      {255, 128, 0, 30.118f, 1, 0.5f}, {200, 100, 100, 0 + 360, 0.47619f, 0.58824f},
  };
  for (const auto& c : cases) {
    const Hsl v = imgfunc::RgbToHsl(c.r, c.g, c.b);
    EXPECT_NEAR(v.h, c.h, 0.01) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(v.s, c.s, 0.0001) << c.r << "," << c.g << "," << c.b;
    EXPECT_NEAR(v.l, c.l, 0.0001) << c.r << "," << c.g << "," << c.b;
  }
}

TEST(ColourArithmetic, HslToRgbOn240Steps) {
  uint8_t r, g, b;
  // Hue and saturation must not matter at full or zero lightness. A sum of 765 is only possible
  // with all three bytes at 255.
  for (float h : {0.0f, 90.0f, 360.0f}) {
    imgfunc::HslToRgb(Hsl{h, 0, 1}, r, g, b);
    EXPECT_EQ(r + g + b, 3 * 255);
    imgfunc::HslToRgb(Hsl{h, 0.7f, 0}, r, g, b);
    EXPECT_EQ(r + g + b, 0);
  }
  // 360 is step 239: red with a trace of blue
  imgfunc::HslToRgb(Hsl{360, 1, 0.5f}, r, g, b);
  EXPECT_EQ(r, 255);
  EXPECT_EQ(g, 2);
  EXPECT_NEAR(b, 2, 1);
  // 120 is step 80 of 239: green, the steps' rounding shows in blue
  imgfunc::HslToRgb(Hsl{120, 1, 0.5f}, r, g, b);
  // 120 / 360 * 239 is 79.67, which becomes step 80, so the result is slightly off pure green.
  EXPECT_LE(r, 2);
  EXPECT_EQ(g, 255);
  EXPECT_EQ(b, 4);
}

TEST(ColourArithmetic, CalligraphyKeepsStrongColoursAndLightness) {
  const Hsl red = imgfunc::RgbToHsl(255, 0, 0);
  uint8_t grey[3] = {128, 128, 128};
  // Grey has saturation 0, so it takes the hue and saturation of red and keeps its lightness of
  // about 0.5. The bytes are blue, green, red, which puts the 255 at index 2.
  imgfunc::CalligraphyPixel(grey, red, true);
  EXPECT_NEAR(grey[2], 255, 1);
  EXPECT_NEAR(grey[1], 2, 1);
  EXPECT_NEAR(grey[0], 2, 1);
  // saturation 0.5 keeps its own hue and saturation (and lightness)
  uint8_t strong[3] = {64, 64, 191};  // blue, green, red: (191, 64, 64)
  const Hsl before = imgfunc::RgbToHsl(191, 64, 64);
  ASSERT_NEAR(before.s, 0.5, 0.01);
  // The pixel's saturation is 127 / 255 = 0.498, which already counts as strong. Its hue is 360; a
  // hue near 240 would mean that the blue had been applied.
  imgfunc::CalligraphyPixel(strong, imgfunc::RgbToHsl(0, 0, 255), true);
  const Hsl after = imgfunc::RgbToHsl(strong[2], strong[1], strong[0]);
  EXPECT_NEAR(after.h, before.h, 2);
  EXPECT_NEAR(after.s, before.s, 0.02);
  EXPECT_NEAR(after.l, before.l, 0.01);
}

class ImgSampleTest : public zx::testing::RootedTest {
 protected:
  // A lossless PNG of width × height in one colour.
  fs::path Png(const std::string& name, int w, int h, imagetest::Rgb c) {
    const fs::path ppm = File(name + ".ppm"), png = File(name + ".png");
    imagetest::WriteQuadrantPpm(ppm, w, h, c, c, c, c);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot stand in a
    // function that returns a path.
    EXPECT_TRUE(imagetest::Convert({ppm.string(), png.string()}, png));
    return png;
  }
};

TEST_F(ImgSampleTest, MultipliesByTheColour) {
  const fs::path white = Png("white", 5, 3, {255, 255, 255});
  unsigned char* rows = nullptr;
  SIZE size{};
  // The colour is laid out as 0xBBGGRR: 0x0080FF is red 255, green 128, blue 0. White multiplied
  // by it gives the bytes 0, 128, 255 in memory.
  ASSERT_EQ(CPz4ImgFunc::SampleLayerMergeWithColor(white.wstring().c_str(), 0x0080FF, &rows, &size), 1);
  EXPECT_EQ(size.cx, 5);
  EXPECT_EQ(size.cy, 3);
  // rows of 15 bytes padded to 16
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(rows[y * 16 + 3 * x], 0);
      EXPECT_EQ(rows[y * 16 + 3 * x + 1], 128);
      EXPECT_EQ(rows[y * 16 + 3 * x + 2], 255);
    }
  delete[] rows;
  // white leaves any picture as it is
  const fs::path some = Png("some", 4, 4, {17, 99, 201});
  ASSERT_EQ(CPz4ImgFunc::SampleLayerMergeWithColor(some.wstring().c_str(), 0xFFFFFF, &rows, nullptr), 1);
  EXPECT_EQ(rows[0], 201);
  EXPECT_EQ(rows[1], 99);
  EXPECT_EQ(rows[2], 17);
  delete[] rows;
  // Cleared so that the last check can tell whether one of the four failing calls set it.
  rows = nullptr;
  EXPECT_EQ(CPz4ImgFunc::SampleLayerMergeWithColor(nullptr, 0, &rows, nullptr), 0);
  EXPECT_EQ(CPz4ImgFunc::SampleLayerMergeWithColor(L"", 0, &rows, nullptr), 0);
  EXPECT_EQ(CPz4ImgFunc::SampleLayerMergeWithColor(File("a.SWF").wstring().c_str(), 0, &rows, nullptr), 0);
  EXPECT_EQ(CPz4ImgFunc::SampleLayerMergeWithColor(File("none.png").wstring().c_str(), 0, &rows, nullptr), 0);
  EXPECT_EQ(rows, nullptr);
}

TEST_F(ImgSampleTest, CalligraphyRowsAndSampleBitmaps) {
  const fs::path grey = Png("grey", 6, 4, {128, 128, 128});
  unsigned char* rows = nullptr;
  std::wstring unused;
  SIZE size{};
  ASSERT_EQ(CPz4ImgFunc::SampleLayerMergeWithCalligraphyColor(grey.wstring().c_str(), 0x0000FF, &rows, unused, &size), 1);
  EXPECT_NEAR(rows[2], 255, 1);
  EXPECT_NEAR(rows[1], 2, 1);
  EXPECT_NEAR(rows[0], 2, 1);
  delete[] rows;

  unsigned char* out = nullptr;
  const int n = CPz4ImgFunc::GetFileCalligraphyColorThumbJpgMem(grey.wstring().c_str(), nullptr, 0x0000FF, 3, 3, &out);
  // reduced to fit 3 × 3: 3 × 2
  ASSERT_EQ(n, 3 * 2 * 4 + 40);
  // The buffer starts with the 40-byte header and the rows follow at once. A row of 3 pixels is 9
  // bytes padded to 12, so two rows make the 24 of biSizeImage.
  const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(out);
  EXPECT_EQ(h->biSize, 40u);
  EXPECT_EQ(h->biWidth, 3);
  EXPECT_EQ(h->biHeight, 2);
  EXPECT_EQ(h->biBitCount, 24);
  EXPECT_EQ(h->biSizeImage, 24u);
  EXPECT_NEAR(out[40 + 2], 255, 1);
  delete[] out;

  // the texture sample's rows go bottom-up: a picture red on top
  const fs::path ppm = File("halves.ppm"), png = File("halves.png");
  imagetest::WriteQuadrantPpm(ppm, 4, 4, {255, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 0, 255});
  ASSERT_TRUE(imagetest::Convert({ppm.string(), png.string()}, png));
  // White leaves the pixels alone, so only the row order shows. The result is 4 * 4 * 4 + 40 =
  // 104, while the 24-bit rows are 12 bytes each, so the top row starts at 40 + 3 * 12.
  ASSERT_EQ(CPz4ImgFunc::GetFileTextureColorThumbJpgMem(png.wstring().c_str(), nullptr, 0xFFFFFF, 4, 4, &out), 104);
  EXPECT_EQ(out[40], 255);      // bottom row first: blue
  EXPECT_EQ(out[40 + 2], 0);
  EXPECT_EQ(out[40 + 36 + 2], 255);  // top row last: red
  delete[] out;
}

// std::stoi throws when identify prints no number, so an unreadable piece fails the test instead
// of counting as 0.
int JpegSide(const std::wstring& file, const char* what) {
  return std::stoi(zx::testing::RunProgram("/usr/bin/identify", {"-format", what, fs::path(file).string()}));
}

TEST_F(ImgSampleTest, DividesIntoPiecesOfTheRatio) {
  const fs::path wide = Png("wide", 1000, 500, {128, 128, 128});
  std::vector<std::wstring> files;
  // The colour comes as decimal text, 255 being red, and the same text goes into the name of the
  // cached file. A mode that is not known gives 0 and leaves no file.
  EXPECT_EQ(CPz4ImgFunc::DividePicWithPartitionNum(wide.wstring(), L"Other", L"255", 1, 1, 2, files), 0);
  EXPECT_FALSE(fs::exists(File("wide255.png")));

  // A ratio of 1:1 on 1000 × 500 gives squares of the full height, and layout 2 yields two of
  // them.
  EXPECT_EQ(CPz4ImgFunc::DividePicWithPartitionNum(wide.wstring(), L"calligraphycolor", L"255", 1, 1, 2, files), 2);
  EXPECT_TRUE(fs::exists(File("wide255.png")));  // JPEG data under the source's extension
  EXPECT_EQ(zx::testing::RunProgram("/usr/bin/identify", {"-format", "%m %Q", File("wide255.png").string()}),
            "JPEG 100");
  for (const auto& f : files) {
    EXPECT_EQ(fs::path(f).extension(), ".jpg");
    EXPECT_EQ(JpegSide(f, "%w"), 500);
    EXPECT_EQ(JpegSide(f, "%h"), 500);
    EXPECT_EQ(zx::testing::RunProgram("/usr/bin/identify", {"-format", "%Q", fs::path(f).string()}), "90");
  }
  // the second call reads the cached file: its pixels, not the source's
  fs::remove(wide);
  // New pieces are appended and the result is the vector's new size: two from before and one more
  // make 3, with the new one at files[2].
  EXPECT_EQ(CPz4ImgFunc::DividePicWithPartitionNum(wide.wstring(), L"", L"255", 1, 1, 1, files), 3);
  EXPECT_EQ(JpegSide(files[2], "%w"), 500);

  const fs::path strip = Png("strip", 1000, 300, {128, 128, 128});
  std::vector<std::wstring> three;
  // 16711680 is 0xFF0000, which is blue. The layout number is not the count: 9 gives three squares
  // of 300, using 900 of the 1000 columns.
  EXPECT_EQ(CPz4ImgFunc::DividePicWithPartitionNum(strip.wstring(), L"", L"16711680", 1, 1, 9, three), 3);
  EXPECT_TRUE(fs::exists(File("strip16711680.png")));
  for (const auto& f : three) EXPECT_EQ(JpegSide(f, "%w"), 300);
  // layout 4 down a tall picture; an unknown layout gives nothing
  std::vector<std::wstring> four;
  EXPECT_EQ(CPz4ImgFunc::DividePicWithPartitionNum(strip.wstring(), L"", L"16711680", 1, 1, 4, four), 4);
  std::vector<std::wstring> none;
  EXPECT_EQ(CPz4ImgFunc::DividePicWithPartitionNum(strip.wstring(), L"", L"16711680", 1, 1, 3, none), 0);
}

}  // namespace
