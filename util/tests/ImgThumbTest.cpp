#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <vector>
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
    // a 200 × 100 grey mask file, its left half black
  ASSERT_TRUE(imagetest::Convert({"-size", "100x100", "xc:black", "-size", "100x100", "xc:white", "+append", "-depth",
                                  "8", "-type", "Grayscale", (*folder_ / "mask.bmp").string()},
                                 *folder_ / "mask.bmp"));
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

TEST_F(ImgThumbTest, PicturesWithASeparateMaskFile) {
  // a 200 × 100 JPEG and the grey mask of the same size
  imagetest::WriteQuadrantPpm(*folder_ / "pic.ppm", 200, 100, {255, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 0, 255});
  ASSERT_TRUE(imagetest::Cjpeg(*folder_ / "pic.ppm", *folder_ / "pic.jpg"));
  unsigned char* out = nullptr;
  ASSERT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("pic.jpg").c_str(), P("mask.bmp").c_str(), SIZE{100, 100}, &out),
            100 * 50 * 4 + 40);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biWidth, 100);
  EXPECT_EQ(h.biHeight, 50);
  const unsigned char* row = out + 40 + 25 * 100 * 4;
  EXPECT_EQ(row[10 * 4 + 3], 0);    // left: mask black
  EXPECT_GT(row[10 * 4 + 2], 200);  // red
  EXPECT_EQ(row[90 * 4 + 3], 255);  // right: mask white
  EXPECT_GT(row[90 * 4 + 0], 200);  // blue
  delete[] out;
  // mask paths of PNG or SWF files, or a missing mask, give nothing
  out = nullptr;
  EXPECT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("pic.jpg").c_str(), P("wide.png").c_str(), SIZE{100, 100}, &out), 0);
  EXPECT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("pic.jpg").c_str(), P("a.SWF").c_str(), SIZE{100, 100}, &out), 0);
  EXPECT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("pic.jpg").c_str(), P("none.bmp").c_str(), SIZE{100, 100}, &out), 0);
  EXPECT_EQ(out, nullptr);

  // a PNG path takes the mask file through the PNG thumbnail
  ASSERT_EQ(CPz4ImgFunc::GetFileThumbJpgMem(P("wide.png").c_str(), P("mask.bmp").c_str(), SIZE{100, 100}, &out),
            100 * 50 * 4 + 40);
  row = out + 40 + 25 * 100 * 4;
  EXPECT_EQ(row[10 * 4 + 3], 0);
  EXPECT_EQ(row[90 * 4 + 3], 255);
  delete[] out;
}

TEST_F(ImgThumbTest, PngThumbnailsUprightByExif) {
  // a 200 × 100 PNG, red left and blue right, marked as turned (orientation 6)
  imagetest::WriteQuadrantPpm(*folder_ / "turn.ppm", 200, 100, {255, 0, 0}, {0, 0, 255}, {255, 0, 0}, {0, 0, 255});
  ASSERT_TRUE(imagetest::Convert({(*folder_ / "turn.ppm").string(), (*folder_ / "turn.png").string()},
                                 *folder_ / "turn.png"));
  imagetest::Exiftool(*folder_ / "turn.png", {"-Orientation#=6"});
  unsigned char* out = nullptr;
  ASSERT_EQ(CPz4ImgFunc::GetFileThumbJpgMemWithExif(P("turn.png").c_str(), SIZE{100, 100}, &out), 50 * 100 * 4 + 40);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biWidth, 50);
  EXPECT_EQ(h.biHeight, 100);
  // turned a quarter clockwise: red on top; the first row in memory is the
  // blue bottom
  EXPECT_GT(out[40 + 0], 200);
  EXPECT_LT(out[40 + 2], 50);
  EXPECT_GT(out[40 + 2 + 4 * 50 * 99], 200);
  EXPECT_EQ(out[40 + 3], 255);
  delete[] out;
  out = nullptr;
  // the mask file (100 × 50 when fitted) is paired as it is: the smaller sides
  ASSERT_EQ(CPz4ImgFunc::GetFileThumbPngMemWithExif(P("turn.png").c_str(), P("mask.bmp").c_str(), SIZE{100, 100},
                                                    &out),
            50 * 50 * 4 + 40);
  EXPECT_EQ(out[40 + 4 * 50 * 25 + 4 * 10 + 3], 0);
  delete[] out;
  EXPECT_EQ(CPz4ImgFunc::GetFileThumbPngMemWithExif(P("photo.jpg").c_str(), nullptr, SIZE{100, 100}, &out), 0);
}

TEST_F(ImgThumbTest, LayeredFileThumbnail) {
  fs::path psd = *folder_ / "layers.psd";
  ASSERT_TRUE(imagetest::Convert({"-size", "100x50", "xc:red", "(", "-size", "100x50", "xc:rgba(0,0,255,0.5)", ")",
                                  "-depth", "8", "-alpha", "set", psd.string()},
                                 psd));
  unsigned char* out = nullptr;
  ASSERT_EQ(CPz4ImgFunc::GetFileThumbPsdMem(psd.wstring().c_str(), nullptr, SIZE{1, 1}, &out), 100 * 50 * 4 + 40);
  BITMAPINFOHEADER h = HeaderOf(out);
  EXPECT_EQ(h.biWidth, 100);
  EXPECT_EQ(h.biHeight, 50);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_GT(out[40 + 0], 200);  // layer 1, blue
  EXPECT_NEAR(out[40 + 3], 128, 1);
  delete[] out;
  out = nullptr;
  EXPECT_EQ(CPz4ImgFunc::GetFileThumbPsdMem(P("none.psd").c_str(), nullptr, SIZE{}, &out), 0);
  EXPECT_EQ(out, nullptr);
}

// A PPM's pixels (after its three header lines), as written by djpeg.
std::string PpmPixels(const std::string& ppm) {
  size_t at = 0;
  for (int lines = 0; lines < 3 && at != std::string::npos; ++lines) at = ppm.find('\n', at) + 1;
  return at == std::string::npos ? std::string() : ppm.substr(at);
}

// The thumbnail of a 741 × 493 grid chart fitted into 160 × 160 is neither
// stretched nor soft: each grid line lies within 0.25 px of where an exact
// area average of the full decode (djpeg's) puts it, and the thumbnail is as
// close to that average as an exact area average of djpeg's half-size
// decode is (PSNR within 1 dB).
TEST_F(ImgThumbTest, JpegThumbnailsAreNeitherStretchedNorSoft) {
  const int W = 741, H = 493, step = 25, first = 12;
  std::string ppm = "P6\n741 493\n255\n";
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const bool line = (x - first) % step == 0 || (y - first) % step == 0;
      const uint8_t v = line ? 0 : 255;
      ppm += {static_cast<char>(v), static_cast<char>(v), static_cast<char>(v)};
    }
  zx::testing::WriteBytes(*folder_ / "grid.ppm", ppm);
  ASSERT_TRUE(imagetest::Cjpeg(*folder_ / "grid.ppm", *folder_ / "grid.jpg"));
  const std::string full = PpmPixels(zx::testing::RunProgram("/usr/bin/djpeg", {"-ppm", (*folder_ / "grid.jpg").string()}));
  ASSERT_EQ(full.size(), static_cast<size_t>(W) * H * 3);

  unsigned char* out = nullptr;
  ASSERT_GT(CPz4ImgFunc::GetJPGThumbDib(P("grid.jpg").c_str(), SIZE{160, 160}, &out), 0);
  const BITMAPINFOHEADER h = HeaderOf(out);
  ASSERT_EQ(h.biWidth, 160);
  ASSERT_EQ(h.biHeight, 106);
  const int w = 160, th = 106;
  // Green of the thumbnail, top row first, and of the exact area average.
  std::vector<double> ours(static_cast<size_t>(w) * th);
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < w; ++x) ours[static_cast<size_t>(y) * w + x] = out[40 + (static_cast<size_t>(th - 1 - y) * w + x) * 4 + 1];
  delete[] out;
  // The green of a decode of srcW × srcH covering extentW × extentH of the
  // picture, area-averaged exactly to the thumbnail's size.
  auto areaAverage = [&](const std::string& rgb, int srcW, int srcH, double extentW, double extentH) {
    std::vector<double> result(static_cast<size_t>(w) * th);
    const double sx = extentW / w, sy = extentH / th;
    auto overlap = [](double a, double b, int i) { return std::max(0.0, std::min(b, i + 1.0) - std::max(a, double(i))); };
    for (int y = 0; y < th; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0, weight = 0;
        for (int j = static_cast<int>(y * sy); j < std::min(srcH, static_cast<int>(std::ceil((y + 1) * sy))); ++j)
          for (int i = static_cast<int>(x * sx); i < std::min(srcW, static_cast<int>(std::ceil((x + 1) * sx))); ++i) {
            const double a = overlap(x * sx, (x + 1) * sx, i) * overlap(y * sy, (y + 1) * sy, j);
            sum += a * static_cast<uint8_t>(rgb[(static_cast<size_t>(j) * srcW + i) * 3 + 1]);
            weight += a;
          }
        result[static_cast<size_t>(y) * w + x] = std::round(sum / weight);
      }
    return result;
  };
  const double sx = static_cast<double>(W) / w, sy = static_cast<double>(H) / th;
  const std::vector<double> exact = areaAverage(full, W, H, W, H);
  // djpeg's half-size decode (371 × 247 for 370.5 × 246.5), averaged.
  const std::string half =
      PpmPixels(zx::testing::RunProgram("/usr/bin/djpeg", {"-scale", "1/2", "-ppm", (*folder_ / "grid.jpg").string()}));
  ASSERT_EQ(half.size(), static_cast<size_t>(371) * 247 * 3);
  const std::vector<double> fromHalf = areaAverage(half, 371, 247, W / 2.0, H / 2.0);
  // Where each line lies: the centroid of the darkness, summed along it, in
  // a window around the place it maps to.
  auto centroid = [&](const std::vector<double>& p, bool across, double at) {
    double moment = 0, mass = 0;
    const int n = across ? w : th, other = across ? th : w;
    for (int i = std::max(0, static_cast<int>(at) - 2); i <= std::min(n - 1, static_cast<int>(at) + 3); ++i)
      for (int k = 0; k < other; ++k) {
        const double dark = 255 - (across ? p[static_cast<size_t>(k) * w + i] : p[static_cast<size_t>(i) * w + k]);
        moment += dark * i, mass += dark;
      }
    return moment / mass;
  };
  double worst = 0;
  for (bool across : {true, false}) {
    const double scale = across ? sx : sy;
    for (int line = first + step; line < (across ? W : H) - step; line += step) {
      const double at = (line + 0.5) / scale - 0.5;
      const double off = centroid(ours, across, at) - centroid(exact, across, at);
      worst = std::max(worst, std::abs(off));
      EXPECT_LE(std::abs(off), 0.25) << (across ? "column " : "row ") << line;
    }
  }
  auto psnr = [&](const std::vector<double>& p) {
    double squares = 0;
    for (size_t i = 0; i < p.size(); ++i) squares += (p[i] - exact[i]) * (p[i] - exact[i]);
    return 10 * std::log10(255.0 * 255.0 / (squares / p.size()));
  };
  std::cout << "lines at most " << worst << " px from their place\n";
  std::cout << "PSNR against the exact area average: " << psnr(ours) << " dB; the half-size decode averaged: "
            << psnr(fromHalf) << " dB\n";
  EXPECT_GT(psnr(ours), psnr(fromHalf) - 1);
}

}  // namespace
