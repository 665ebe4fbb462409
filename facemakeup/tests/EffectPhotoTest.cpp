// The skin effects on a real photograph, called as the make-up engine calls
// them: a face crop scaled to 640 pixels wide, YUYV, processed in place with
// the process heap (null arena). The before and after pictures are written
// beside the test for a person to compare.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "darkcircle/DarkCircle.h"
#include "skinsmooth/SkinSmooth.h"
#include "skinwhite/SkinWhite.h"
#include "spotclean/SpotClean.h"
#include "teethwhite/TeethWhite.h"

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

Bgr ToBgr(Yuyv yuyv) {
  Bgr bgr;
  bgr.w = bgr.h = kSide;
  bgr.pitch = liAlign4(3 * kSide);
  bgr.px.assign(size_t(bgr.pitch) * kSide, 0);
  LiImage from = Record(kSide, kSide, LI_YUYV, 2 * kSide, yuyv.px.data());
  LiImage to = Record(kSide, kSide, LI_BGR, bgr.pitch, bgr.px.data());
  EXPECT_EQ(LI_OK, liImgConvert(&from, &to));
  return bgr;
}

void SavePng(const std::string& name, const Bgr& bgr) {
  const std::filesystem::path dir = FACEMAKEUP_PHOTO_DIR;
  std::filesystem::create_directories(dir);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(bgr.w);
  img.height = static_cast<png_uint_32>(bgr.h);
  img.format = PNG_FORMAT_BGR;
  EXPECT_NE(0, png_image_write_to_file(&img, (dir / name).c_str(), 0, bgr.px.data(), bgr.pitch, nullptr));
}

void WritePng(const std::string& name, Yuyv yuyv) { SavePng(name, ToBgr(std::move(yuyv))); }

// The same area of two pictures side by side, a white column between them.
void WriteSideBySide(const std::string& name, const Yuyv& left, const Yuyv& right, const LiRect& r) {
  const Bgr a = ToBgr(left), b = ToBgr(right);
  const int32_t w = r.right - r.left, h = r.bottom - r.top;
  Bgr out;
  out.w = 2 * w + 4;
  out.h = h;
  out.pitch = 3 * out.w;
  out.px.assign(size_t(out.pitch) * h, 255);
  for (int32_t y = 0; y < h; ++y) {
    const size_t from = size_t(r.top + y) * a.pitch + 3 * size_t(r.left);
    std::memcpy(&out.px[size_t(y) * out.pitch], &a.px[from], size_t(3 * w));
    std::memcpy(&out.px[size_t(y) * out.pitch + 3 * size_t(w + 4)], &b.px[from], size_t(3 * w));
  }
  SavePng(name, out);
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
  // The make-up engine's call sequence for dark circles, in place.
  void RemoveDarkCircles(Yuyv& img) {
    DcHandle* h = nullptr;
    ASSERT_EQ(0, ZDC_Init(nullptr, &h));
    const FaceLandmarks points = Landmarks();
    ASSERT_EQ(0, ZDC_SetFeaturePts(h, &points.points[0].x, 95, 1));
    LiImage record = Caller(img);
    LiFaces faces = {&face_, 1};
    EXPECT_EQ(0, ZDC_Dark_Circle_Removing(h, &record, &faces, &record, nullptr, nullptr));
    ZDC_UnInit(h);
  }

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

// Rows [y0, y1) of two pictures are the same bytes.
::testing::AssertionResult SameRows(const Yuyv& a, const Yuyv& b, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y)
    if (std::memcmp(&a.px[size_t(y) * 2 * kSide], &b.px[size_t(y) * 2 * kSide], size_t(2 * kSide)) != 0)
      return ::testing::AssertionFailure() << "row " << y << " differs";
  return ::testing::AssertionSuccess();
}

double MeanU(const Yuyv& img, const LiRect& r) {
  double s = 0;
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left & ~1; x < r.right; x += 2, ++n) s += img.px[size_t(y) * 2 * kSide + 2 * x + 1];
  return s / n;
}

TEST_F(EffectPhoto, SpotCleaningRemovesDotsOnTheCheeksAndNothingOutsideTheFace) {
  // Dark dots of 3 to 5 pixels on the cheeks.
  struct Dot {
    int32_t x, y, r2;
  };
  const Dot dots[] = {{Up(84), Up(110), 1}, {Up(90), Up(116), 4}, {Up(136), Up(108), 2}, {Up(142), Up(115), 5}};
  Yuyv dotted = before_;
  auto darken = [&](Yuyv& img, const Dot& d) {
    for (int32_t y = d.y - 3; y <= d.y + 3; ++y)
      for (int32_t x = d.x - 3; x <= d.x + 3; ++x)
        if ((x - d.x) * (x - d.x) + (y - d.y) * (y - d.y) <= d.r2) img.px[size_t(y) * 2 * kSide + 2 * x] -= 50;
  };
  for (const Dot& d : dots) darken(dotted, d);
  WritePng("astronaut-dotted.png", dotted);
  Yuyv after = dotted;
  ScHandle* h = nullptr;
  ASSERT_EQ(0, ZSC_Init(nullptr, 34, &h));
  ASSERT_EQ(0, ZSC_SetLevel(h, 50));
  const FaceLandmarks points = Landmarks();
  ASSERT_EQ(0, ZSC_SetFeaturePts(h, &points, 95, 1));
  LiImage img = Caller(after);
  LiFacesSpot faces = {&face_, nullptr, 1};
  ASSERT_EQ(0, ZSC_Spot_Cleaning(h, &img, &faces, &img, nullptr, nullptr));
  ZSC_UnInit(h);
  WritePng("astronaut-spots-cleaned.png", after);

  // A dot's contrast: the ring around it against the dot itself.
  auto contrast = [&](const Yuyv& p, const Dot& d) {
    double in = 0, ring = 0;
    int32_t ni = 0, nr = 0;
    for (int32_t y = d.y - 5; y <= d.y + 5; ++y)
      for (int32_t x = d.x - 5; x <= d.x + 5; ++x) {
        const int32_t r2 = (x - d.x) * (x - d.x) + (y - d.y) * (y - d.y);
        if (r2 <= d.r2) {
          in += p.Luma(x, y);
          ++ni;
        } else if (r2 >= 12 && r2 <= 25) {
          ring += p.Luma(x, y);
          ++nr;
        }
      }
    return ring / nr - in / ni;
  };
  for (const Dot& d : dots) {
    const double planted = contrast(dotted, d) - contrast(before_, d), left = contrast(after, d) - contrast(before_, d);
    RecordProperty("dot " + std::to_string(d.x) + "," + std::to_string(d.y), std::to_string(left / planted));
    EXPECT_LE(left, planted / 2) << d.x << "," << d.y;
  }
  const LiRect e = scExpandRect(&face_, kSide, kSide, 1);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      if (x >= e.left && x < e.right && y >= e.top && y < e.bottom) continue;
      const size_t i = size_t(y) * 2 * kSide + 2 * x;
      ASSERT_EQ(dotted.px[i], after.px[i]) << x << "," << y;
      ASSERT_EQ(dotted.px[i + 1], after.px[i + 1]) << x << "," << y;
    }
}

TEST_F(EffectPhoto, TeethWhiteningBrightensTheTeethAndSparesTheSkin) {
  Yuyv after = before_;
  TwHandle* h = nullptr;
  ASSERT_EQ(0, ZTW_Init(nullptr, &h));
  ASSERT_EQ(0, ZTW_SetLevel(h, 80));
  const FaceLandmarks points = Landmarks();
  ASSERT_EQ(0, ZTW_SetFeaturePts(h, &points.points[0].x, 95, 1));
  LiImage img = Caller(after);
  int32_t code = 1;
  LiFacesTeeth faces = {&face_, 1, &code};
  ASSERT_EQ(0, ZTW_Teeth_Whitening(h, &img, &faces, &img, nullptr, nullptr));
  ZTW_UnInit(h);
  WritePng("astronaut-teeth-whitened.png", after);

  const LiRect teeth = UpRect({"teeth", 101, 134, 126, 139});
  const double gain = MeanLuma(after, teeth) - MeanLuma(before_, teeth);
  const double u_before = MeanU(before_, teeth), u_after = MeanU(after, teeth);
  RecordProperty("teeth luma gain", std::to_string(gain));
  RecordProperty("teeth U", std::to_string(u_before) + " -> " + std::to_string(u_after));
  EXPECT_GT(gain, 4.0);
  EXPECT_LT(u_before, 128.0);
  EXPECT_GT(u_after, u_before + 1.0);
  // The skin above the mouth and below the lips is not touched.
  EXPECT_TRUE(SameRows(before_, after, 0, Up(120)));
  EXPECT_TRUE(SameRows(before_, after, Up(152), kSide));
}

TEST_F(EffectPhoto, DarkCircleRemovalLightensUnderTheEyesOnly) {
  // The portrait has no dark circles of its own: a soft shadow is laid under
  // each eye, deepest a third of an eye width below it.
  const Box shadows[] = {{"under first eye", 81, 98, 101, 106}, {"under second eye", 124, 99, 146, 107}};
  Yuyv shaded = before_;
  for (const Box& b : shadows) {
    const LiRect r = UpRect(b);
    const double cx = (r.left + r.right) / 2.0, cy = (r.top + r.bottom) / 2.0;
    const double rx = (r.right - r.left) / 2.0 + 8, ry = (r.bottom - r.top) / 2.0 + 8;
    for (int32_t y = r.top - 8; y < r.bottom + 8; ++y)
      for (int32_t x = r.left - 8; x < r.right + 8; ++x) {
        const double q = (x - cx) * (x - cx) / (rx * rx) + (y - cy) * (y - cy) / (ry * ry);
        if (q >= 1) continue;
        uint8_t& v = shaded.px[size_t(y) * 2 * kSide + 2 * x];
        v = uint8_t(v - int(30 * (1 - q)));
      }
  }
  WritePng("astronaut-shaded.png", shaded);
  Yuyv after = shaded;
  ASSERT_NO_FATAL_FAILURE(RemoveDarkCircles(after));
  WritePng("astronaut-dark-circles.png", after);

  for (const Box& b : shadows) {
    // The shadow's core: the middle half of its box.
    const LiRect r = UpRect(b), w = r;
    const LiRect core = {r.left + (w.right - w.left) / 4, r.top + (w.bottom - w.top) / 4,
                         r.right - (w.right - w.left) / 4, r.bottom - (w.bottom - w.top) / 4};
    const double gain = MeanLuma(after, core) - MeanLuma(shaded, core);
    const double planted = MeanLuma(before_, core) - MeanLuma(shaded, core);
    RecordProperty(b.name, std::to_string(gain) + " of " + std::to_string(planted));
    EXPECT_GE(gain, planted / 2) << b.name;  // 19 and 27 of 27 when written
  }
  // Each eye's work box reaches 40 pixels (rounded to 8) beyond its
  // under-eye shape; the forehead and everything from the mouth down stay.
  EXPECT_TRUE(SameRows(shaded, after, 0, Up(72)));
  EXPECT_TRUE(SameRows(shaded, after, Up(134), kSide));
}

// The portrait as it is: each under-eye band is lifted at least halfway to
// the cheek just below it, the eye openings keep every byte, and nothing
// outside the eyes' work boxes changes. The eye area, before and after, is
// written side by side for a person to look at.
TEST_F(EffectPhoto, DarkCircleRemovalLiftsTheRealUnderEyesHalfwayToTheCheek) {
  Yuyv after = before_;
  ASSERT_NO_FATAL_FAILURE(RemoveDarkCircles(after));
  WriteSideBySide("astronaut-dark-circles-side-by-side.png", before_, after, UpRect({"eyes", 70, 78, 160, 126}));
  const FaceLandmarks points = Landmarks();
  const struct {
    Box band, cheek, opening;
  } eyes[] = {
      {{"under first eye", 81, 98, 101, 106}, {"first cheek", 81, 106, 101, 114}, {"first eye", 82, 87, 101, 96}},
      {{"under second eye", 124, 99, 146, 107}, {"second cheek", 124, 107, 146, 115}, {"second eye", 126, 88, 147, 97}},
  };
  for (const auto& e : eyes) {
    const double band = MeanLuma(before_, UpRect(e.band)), lifted = MeanLuma(after, UpRect(e.band));
    const double cheek = MeanLuma(before_, UpRect(e.cheek)), cheek_after = MeanLuma(after, UpRect(e.cheek));
    RecordProperty(e.band.name, "band " + std::to_string(band) + " -> " + std::to_string(lifted) + ", cheek " +
                                    std::to_string(cheek) + " -> " + std::to_string(cheek_after));
    EXPECT_GT(cheek, band + 5) << e.band.name;  // the portrait's own shadow
    EXPECT_GE(lifted - band, 0.5 * (cheek - band)) << e.band.name << ": " << band << " -> " << lifted << ", cheek "
                                                   << cheek;
    const LiRect o = UpRect(e.opening);
    for (int32_t y = o.top; y < o.bottom; ++y)
      ASSERT_EQ(0, std::memcmp(&before_.px[size_t(y) * 2 * kSide + 2 * o.left],
                               &after.px[size_t(y) * 2 * kSide + 2 * o.left], size_t(2 * (o.right - o.left))))
          << e.opening.name << " row " << y;
  }
  // The work boxes of the two eyes bound every change.
  LiRect boxes[2];
  for (int eye = 0; eye < 2; ++eye) {
    const auto p0 = points.points[eye ? 51 : 39], p1 = points.points[eye ? 57 : 45];
    LiPoint q[4];
    ASSERT_EQ(1, dcEyeQuad({p0.x, p0.y}, {p1.x, p1.y}, eye ? 0.95 : 0.9, q));
    dcEyeBox(&boxes[eye], q, kSide, kSide, 40);
  }
  int32_t outside = 0;
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      bool in = false;
      for (const LiRect& r : boxes) in |= x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      const size_t at = size_t(y) * 2 * kSide + 2 * x;
      if (!in && (before_.px[at] != after.px[at] || before_.px[at + 1] != after.px[at + 1])) ++outside;
    }
  EXPECT_EQ(outside, 0);
}

}  // namespace
