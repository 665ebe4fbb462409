// Skin smoothing and skin whitening on a real photograph, called as the
// make-up engine calls them: a face crop scaled to 640 pixels wide, YUYV,
// processed in place with the process heap (null arena). The before and after
// pictures are written beside the test for a person to compare.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "skinsmooth/SkinSmooth.h"
#include "skinwhite/SkinWhite.h"

namespace {

constexpr int32_t kSide = 640;       // the engine's face-crop width
constexpr int32_t kSourceSide = 224;  // astronaut-face.png

struct Bgr {
  int32_t w = 0, h = 0, pitch = 0;
  std::vector<uint8_t> px;
};

LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

bool ReadPng(const std::string& path, Bgr* out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
  img.format = PNG_FORMAT_BGR;
  out->w = static_cast<int32_t>(img.width);
  out->h = static_cast<int32_t>(img.height);
  out->pitch = 3 * out->w;
  out->px.assign(static_cast<size_t>(out->pitch) * out->h, 0);
  return png_image_finish_read(&img, nullptr, out->px.data(), out->pitch, nullptr) != 0;
}

// Bilinear, 16-bit fixed point, pixel centres aligned.
Bgr Scale(const Bgr& in, int32_t w, int32_t h) {
  Bgr out;
  out.w = w;
  out.h = h;
  out.pitch = liAlign4(3 * w);
  out.px.assign(static_cast<size_t>(out.pitch) * h, 0);
  for (int32_t y = 0; y < h; ++y) {
    const int64_t fy = std::max<int64_t>(0, ((2 * y + 1) * int64_t(in.h) << 15) / h - (1 << 15));
    const int32_t y0 = std::min<int32_t>(in.h - 1, int32_t(fy >> 16)), y1 = std::min(in.h - 1, y0 + 1);
    const int64_t wy = fy & 0xffff;
    for (int32_t x = 0; x < w; ++x) {
      const int64_t fx = std::max<int64_t>(0, ((2 * x + 1) * int64_t(in.w) << 15) / w - (1 << 15));
      const int32_t x0 = std::min<int32_t>(in.w - 1, int32_t(fx >> 16)), x1 = std::min(in.w - 1, x0 + 1);
      const int64_t wx = fx & 0xffff;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int32_t yy, int32_t xx) { return int64_t(in.px[yy * in.pitch + 3 * xx + c]); };
        const int64_t top = at(y0, x0) * (65536 - wx) + at(y0, x1) * wx;
        const int64_t bottom = at(y1, x0) * (65536 - wx) + at(y1, x1) * wx;
        out.px[y * out.pitch + 3 * x + c] = uint8_t((top * (65536 - wy) + bottom * wy + (int64_t(1) << 31)) >> 32);
      }
    }
  }
  return out;
}

struct Yuyv {
  std::vector<uint8_t> px;
  uint8_t Luma(int32_t x, int32_t y) const { return px[size_t(y) * 2 * kSide + 2 * x]; }
};

Yuyv ToYuyv(Bgr& bgr) {
  Yuyv out;
  out.px.assign(size_t(2 * kSide) * kSide, 0);
  LiImage from = Record(kSide, kSide, LI_BGR, bgr.pitch, bgr.px.data());
  LiImage to = Record(kSide, kSide, LI_YUYV, 2 * kSide, out.px.data());
  EXPECT_EQ(LI_OK, liImgConvert(&from, &to));
  return out;
}

void WritePng(const std::string& name, Yuyv yuyv) {
  const std::filesystem::path dir = FACEMAKEUP_PHOTO_DIR;
  std::filesystem::create_directories(dir);
  Bgr bgr;
  bgr.pitch = liAlign4(3 * kSide);
  bgr.px.assign(size_t(bgr.pitch) * kSide, 0);
  LiImage from = Record(kSide, kSide, LI_YUYV, 2 * kSide, yuyv.px.data());
  LiImage to = Record(kSide, kSide, LI_BGR, bgr.pitch, bgr.px.data());
  ASSERT_EQ(LI_OK, liImgConvert(&from, &to));
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = kSide;
  img.height = kSide;
  img.format = PNG_FORMAT_BGR;
  EXPECT_NE(0, png_image_write_to_file(&img, (dir / name).c_str(), 0, bgr.px.data(), bgr.pitch, nullptr));
}

// Places in astronaut-face.png pixels, measured by hand.
struct Box {
  const char* name;
  int32_t l, t, r, b;
};
int32_t Up(int32_t v) { return (v * kSide + kSourceSide / 2) / kSourceSide; }
LiRect UpRect(const Box& b) { return {Up(b.l), Up(b.t), Up(b.r), Up(b.b)}; }

const Box kFace = {"face", 64, 64, 164, 164};
const Box kCheeks[] = {{"left cheek", 76, 103, 96, 120}, {"right cheek", 128, 103, 148, 120}};
const Box kFeatures[] = {{"first eye", 79, 88, 103, 99},    {"second eye", 121, 89, 149, 100},
                         {"first brow", 76, 78, 106, 86},   {"second brow", 120, 79, 151, 88},
                         {"mouth", 88, 128, 140, 146}};
const Box kBackground[] = {{"top left", 0, 0, 30, 30}, {"top right", 194, 0, 224, 50}};

// The 95 landmarks: the ones the effects read placed by hand, every other one
// at the face's centre (nothing here reads them).
FaceLandmarks Landmarks() {
  struct Mark {
    int index, x, y;
  };
  static const Mark kMarks[] = {
      {39, 81, 93},   {45, 101, 94},  {51, 123, 95},  {57, 147, 94},    // eye corners
      {19, 78, 82},   {24, 104, 81},  {29, 122, 82},  {34, 149, 84},    // brow ends
      {75, 90, 132},  {78, 113, 131}, {81, 138, 131}, {84, 113, 145},   // mouth corners, lip centres
      {3, 67, 115},   {15, 160, 115}, {9, 112, 158},                    // contour and chin
      {65, 104, 121}, {68, 110, 123}, {69, 116, 123}, {72, 123, 121}};  // nose base
  FaceLandmarks l{};
  for (auto& p : l.points) p = {Up(114), Up(114)};
  for (const Mark& m : kMarks) l.points[m.index] = {Up(m.x), Up(m.y)};
  return l;
}

// Fine-detail energy of the luma: squared difference from the mean of the
// 5 x 5 neighbourhood (the picture was scaled up almost threefold, so its own
// finest detail spans about three pixels).
double Detail(const Yuyv& img, const LiRect& r) {
  double e = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) {
      int32_t sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) sum += img.Luma(x + dx, y + dy);
      const double d = 25.0 * img.Luma(x, y) - sum;
      e += d * d / 625.0;
    }
  return e / double((r.right - r.left) * (r.bottom - r.top));
}

double MeanLuma(const Yuyv& img, const LiRect& r) {
  double s = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) s += img.Luma(x, y);
  return s / double((r.right - r.left) * (r.bottom - r.top));
}

class EffectPhoto : public ::testing::Test {
 protected:
  void SetUp() override {
    Bgr small;
    ASSERT_TRUE(ReadPng(std::string(FACEMAKEUP_TESTDATA) + "/astronaut-face.png", &small));
    ASSERT_EQ(kSourceSide, small.w);
    Bgr big = Scale(small, kSide, kSide);
    before_ = ToYuyv(big);
    face_ = UpRect(kFace);
  }
  LiImage Caller(Yuyv& img) { return Record(kSide, kSide, 2, 2 * kSide, img.px.data()); }  // index 2: YUYV

  Yuyv before_;
  LiRect face_{};
};

TEST_F(EffectPhoto, SmoothingFlattensTheSkinAndSparesTheFeaturesAndTheSurroundings) {
  WritePng("astronaut-before.png", before_);
  Yuyv after = before_;
  FsHandle* h = nullptr;
  ASSERT_EQ(0, ZFS_Init(nullptr, &h));
  ZFS_SetMode(h, 2);
  ZFS_SetFlag(h, 1);
  ZFS_SetLevel(h, 50);
  const FaceLandmarks points = Landmarks();
  ASSERT_EQ(0, ZFS_SetFeaturePts(h, &points, 95, 1));
  LiImage img = Caller(after);
  LiFaces faces = {&face_, 1};
  ASSERT_EQ(0, ZFS_Face_Smoothing(h, &img, &faces, &img, nullptr, nullptr));
  ZFS_UnInit(h);
  WritePng("astronaut-smoothed.png", after);

  double cheek_ratio = 0;
  for (const Box& b : kCheeks) {
    const double ratio = Detail(after, UpRect(b)) / Detail(before_, UpRect(b));
    RecordProperty(b.name, std::to_string(ratio));
    EXPECT_LT(ratio, 0.75) << b.name;  // about 0.5 to 0.6 when written
    cheek_ratio = std::max(cheek_ratio, ratio);
  }
  for (const Box& b : kFeatures) {
    const double ratio = Detail(after, UpRect(b)) / Detail(before_, UpRect(b));
    RecordProperty(b.name, std::to_string(ratio));
    EXPECT_GT(ratio, cheek_ratio) << b.name;
    EXPECT_GT(ratio, 0.9) << b.name;  // about 1.15 to 1.2: the detail gain sharpens them
  }

  // The finder looks at a crop reaching a quarter face beyond the box (and
  // rounded up to whole work blocks); nothing outside it may change.
  const int32_t w = face_.right - face_.left, h2 = face_.bottom - face_.top;
  const LiRect crop = {face_.left - w / 4 - 16, face_.top - h2 / 4 - 16, face_.left - w / 4 + 3 * w / 2 + 48,
                       face_.top - h2 / 4 + 3 * h2 / 2 + 48};
  int32_t changed = 0, outside = 0;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < 2 * kSide; ++x) {
      const size_t i = size_t(y) * 2 * kSide + x;
      if (after.px[i] == before_.px[i]) continue;
      ++changed;
      if (x / 2 < crop.left || x / 2 >= crop.right || y < crop.top || y >= crop.bottom) ++outside;
    }
  EXPECT_GT(changed, kSide * kSide / 8);
  EXPECT_EQ(0, outside);
}

TEST_F(EffectPhoto, WhiteningBrightensTheSkinAndLeavesTheBackground) {
  Yuyv after = before_;
  ZswHandle* h = nullptr;
  ASSERT_EQ(0, ZSW_Init(nullptr, &h));
  LiImage img = Caller(after);
  LiFaces faces = {&face_, 1};
  ASSERT_EQ(0, ZSW_Skin_Whitening(h, &img, &faces, &img, nullptr, nullptr));
  ZSW_UnInit(h);
  WritePng("astronaut-whitened.png", after);

  for (const Box& b : kCheeks) {
    const double gain = MeanLuma(after, UpRect(b)) - MeanLuma(before_, UpRect(b));
    RecordProperty(b.name, std::to_string(gain));
    EXPECT_GT(gain, 2.0) << b.name;  // about 3.2 and 3.7: the skin is bright already
  }
  for (const Box& b : kBackground) {
    const LiRect r = UpRect(b);
    for (int32_t y = r.top; y < r.bottom; ++y)
      ASSERT_EQ(0, std::memcmp(&before_.px[size_t(y) * 2 * kSide + 2 * r.left],
                               &after.px[size_t(y) * 2 * kSide + 2 * r.left], size_t(2 * (r.right - r.left))))
          << b.name << " row " << y;
  }
}

}  // namespace
