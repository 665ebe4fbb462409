// A photograph through every caller layout and back. The results are written
// as PNG files (one per layout and a contact sheet with the source first) so
// that a person can compare them with the source; each must match it up to
// its layout's chroma subsampling.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/LiBlock.h"
#include "common/LiImage.h"

namespace {

struct Picture {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgr;  // rows of width * 3 bytes
};

Picture ReadPpm(const std::string& path) {
  Picture p;
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255) return {};
  std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  p.bgr.resize(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    p.bgr[i] = rgb[i + 2];
    p.bgr[i + 1] = rgb[i + 1];
    p.bgr[i + 2] = rgb[i];
  }
  return p;
}

// B, G, R rows to an RGB PNG, each pixel drawn as a scale x scale square.
bool WritePng(const std::string& path, const Picture& p, int scale) {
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
  png_set_IHDR(png, info, p.width * scale, p.height * scale, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(p.width) * scale * 3);
  for (int32_t y = 0; y < p.height * scale; ++y) {
    for (int32_t x = 0; x < p.width * scale; ++x) {
      const uint8_t* s = &p.bgr[(static_cast<size_t>(y / scale) * p.width + x / scale) * 3];
      row[x * 3] = s[2];
      row[x * 3 + 1] = s[1];
      row[x * 3 + 2] = s[0];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

LiImage View(uint32_t code, Picture& p) {
  LiImage img{};
  img.width = p.width;
  img.height = p.height;
  img.format = static_cast<intptr_t>(code);
  img.pitch = p.width * 3;
  img.data = reinterpret_cast<intptr_t>(p.bgr.data());
  return img;
}

// The layout image's region moved through a pyramid set's blocks into a
// second image of the layout, as the effect libraries move it.
void ThroughBlocks(const LiImage& from, const LiImage& to, uint32_t code) {
  LiPyramidSet set{};
  const LiRect margins = {8, 8, 8, 8};
  const bool three = code == LI_YUYV || code == LI_UYVY || code == LI_Y8U4V4 || code == LI_NV12 ||
                     code == LI_NV21 || code == LI_YUV || code == LI_RGB || code == LI_BGR;
  const auto w = static_cast<int32_t>(from.width), h = static_cast<int32_t>(from.height);
  ASSERT_EQ(liPyramidSetCreate(nullptr, &set, code, w, h, nullptr, &margins, nullptr, 1, three ? 1 : 0, 0), 0);
  liPyramidSetSetRoi(&set, 0, 0, w, h, w, h);
  ASSERT_EQ(liPyramidSetImage(&set, &from, 1), 0);
  ASSERT_EQ(liPyramidSetImage(&set, &to, 0), 0);
  liPyramidSetRelease(nullptr, &set);
}

TEST(LiLayoutPhotoTest, EveryCallerLayoutAndBack) {
  Picture source = ReadPpm(LICOMMON_TESTDATA "/rose.ppm");
  ASSERT_EQ(source.width, 70);
  ASSERT_EQ(source.height, 46);
  // Whole groups of eight pixels: the 8-pixel layout has no partial group.
  Picture cropped;
  cropped.width = 64;
  cropped.height = source.height;
  for (int32_t y = 0; y < source.height; ++y)
    cropped.bgr.insert(cropped.bgr.end(), source.bgr.begin() + y * 70 * 3, source.bgr.begin() + y * 70 * 3 + 64 * 3);
  source = cropped;
  const std::filesystem::path out_dir = LICOMMON_PHOTO_DIR;
  std::filesystem::create_directories(out_dir);
  ASSERT_TRUE(WritePng(out_dir / "source.png", source, 4));

  struct Layout {
    int index;     // caller format index
    double limit;  // mean absolute difference per byte allowed
  };
  // Every index the smoothing table knows.
  const Layout layouts[] = {{0, 0},   {1, 6},  {2, 6},  {3, 8},  {4, 8},  {5, 8},  {6, 6},
                            {7, 6},   {8, 6},  {12, 1}, {13, 6}, {14, 0}, {15, 0}, {16, 4}};
  Picture sheet;
  sheet.width = source.width * 5;
  sheet.height = source.height * 3;
  sheet.bgr.assign(static_cast<size_t>(sheet.width) * sheet.height * 3, 255);
  auto place = [&](const Picture& p, int slot) {
    const int ox = (slot % 5) * source.width, oy = (slot / 5) * source.height;
    for (int y = 0; y < p.height; ++y)
      std::copy_n(&p.bgr[static_cast<size_t>(y) * p.width * 3], p.width * 3,
                  &sheet.bgr[(static_cast<size_t>(oy + y) * sheet.width + ox) * 3]);
  };
  place(source, 0);
  int slot = 1;
  LiImage src = View(LI_BGR, source);
  for (const Layout& l : layouts) {
    const uint32_t code = liFormatsSmoothing[l.index];
    SCOPED_TRACE(::testing::Message() << "index " << l.index << " code " << std::hex << code);
    LiImage mid{}, moved{};
    ASSERT_EQ(liImgCreate(nullptr, &mid, code, source.width, source.height), 0);
    ASSERT_EQ(liImgCreate(nullptr, &moved, code, source.width, source.height), 0);
    ASSERT_EQ(liImgConvert(&src, &mid), 0);
    ASSERT_EQ(liImgConvert(&src, &moved), 0);
    // Scramble the luma (for 5-6-5, whose luma move spreads a change over
    // R, G and B, nothing) that the blocks bring back, then move it through them.
    LiImage scrambled = moved;
    for (int32_t y = 0; y < source.height; ++y)
      for (int32_t x = 0; x < source.width; ++x)
        if (code != LI_YYUV && code != LI_RGB565)
          liImgSetPixel(&scrambled, x, y, liImgGetPixel(&scrambled, x, y) ^ 0x800000u);
    ThroughBlocks(mid, moved, code);

    Picture back;
    back.width = source.width;
    back.height = source.height;
    back.bgr.assign(source.bgr.size(), 0);
    LiImage dst = View(LI_BGR, back);
    if (code == LI_GREY) {
      for (int32_t y = 0; y < back.height; ++y)
        for (int32_t x = 0; x < back.width; ++x) {
          const uint8_t g = static_cast<uint8_t>(liImgGetPixel(&moved, x, y) >> 16);
          for (int k = 0; k < 3; ++k) back.bgr[(static_cast<size_t>(y) * back.width + x) * 3 + k] = g;
        }
    } else {
      ASSERT_EQ(liImgConvert(&moved, &dst), 0);
    }
    double total = 0;
    for (size_t i = 0; i < back.bgr.size(); i += 3) {
      if (code == LI_GREY) {
        const int luma = (9798 * source.bgr[i + 2] + 19235 * source.bgr[i + 1] + 3736 * source.bgr[i] + 16384) >> 15;
        total += std::abs(back.bgr[i] - luma);
      } else {
        for (int k = 0; k < 3; ++k) total += std::abs(back.bgr[i + k] - source.bgr[i + k]);
      }
    }
    const double mean = total / (code == LI_GREY ? back.bgr.size() / 3 : back.bgr.size());
    EXPECT_LE(mean, l.limit);
    char name[64];
    std::snprintf(name, sizeof name, "index%02d-%08x.png", l.index, code);
    EXPECT_TRUE(WritePng(out_dir / name, back, 4));
    place(back, slot++);
    liImgRelease(nullptr, &mid);
    liImgRelease(nullptr, &moved);
  }
  EXPECT_TRUE(WritePng(out_dir / "contact-sheet.png", sheet, 2));
}

}  // namespace
