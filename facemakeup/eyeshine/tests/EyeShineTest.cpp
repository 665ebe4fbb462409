// Eye shine: result codes in the order they are checked, the constant
// tables, the eye boxes and masks, and the effect on a synthetic face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "eyeshine/EyeShine.h"
#include "eyeshine/EyeShineTables.h"
#include "shine/EsShine.h"
#include "tests/ShineBoxes.h"

namespace {

// A YUYV face: skin, two almond eye openings with a dark iris, a white
// sclera and one bright highlight, and the 95 landmarks of the eyes.
struct Face {
  // These stay declared ahead of bytes: members are initialised in declaration order, and the size
  // of bytes is computed from w and h.
  int32_t w, h, s;
  // Two bytes a pixel without row padding, luma first, so pixel (x, y) starts at 2 * (y * w + x).
  std::vector<uint8_t> bytes;
  std::vector<fcx_point> landmarks;
  LiRect rect;
  // Holds a raw address into bytes, so in a copied Face it still points at the other object's
  // pixels until Reset runs.
  LiImage img{};

  explicit Face(int32_t scale) : w(400 * scale), h(400 * scale), s(scale), bytes(size_t(w) * 2 * h), landmarks(95) {
    const int eyes[2][2] = {{140, 180}, {260, 180}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Skin luma runs from 150 to 158, below the sclera's 200, so the brightest pixels of an
        // eye box always lie in the opening.
        int Y = 150 + ((x * 7 + y * 13) % 9), U = 110, V = 150;
        for (const auto& e : eyes) {
          const double ax = (x - e[0] * s) / (30.0 * s), ay = (y - e[1] * s) / (12.0 * s);
          // Ellipse with half axes of 30 and 12 pixels times the scale. Pixels outside it keep the
          // skin values and skip the iris and highlight steps.
          if (ax * ax + ay * ay >= 1) continue;
          const int dx = x - e[0] * s, dy = y - e[1] * s;
          const int d2 = dx * dx + dy * dy;
          Y = 200;
          U = V = 128;
          if (d2 < 100 * s * s) {
            Y = 60 + ((x + y) % 5);
            U = 120;
            V = 132;
          }
          // Has to follow the iris step, because the highlight lies on the iris and would be
          // painted over. At scale 1 the strict comparison leaves a 3 x 3 block of nine pixels.
          if ((dx - 3 * s) * (dx - 3 * s) + (dy + 3 * s) * (dy + 3 * s) < 4 * s * s) Y = 225;
        }
        uint8_t* p = &bytes[size_t(y) * 2 * w + 2 * x];
        p[0] = uint8_t(Y);
        // Even columns carry U and odd columns V, so two neighbouring pixels share one chroma
        // pair.
        p[1] = uint8_t((x & 1) ? V : U);
      }
    for (int k = 0; k < 2; ++k) {
      const int first = k == 0 ? 39 : 51;
      const int cx = eyes[k][0] * s, cy = eyes[k][1] * s;
      // Only every third contour point is filled, which is what estest::EyeBoxes reads; the other
      // entries stay zero. At scale 1 the first eye gets (110,181), (140,168), (170,180) and
      // (140,192).
      landmarks[first] = {cx - 30 * s, cy + 1 * s};
      landmarks[first + 3] = {cx, cy - 12 * s};
      landmarks[first + 6] = {cx + 30 * s, cy};
      landmarks[first + 9] = {cx, cy + 12 * s};
    }
    // A square of 280 pixels times the scale. Its edges are multiples of 4, so rounding the
    // rectangle to that grid leaves it unchanged.
    rect = LiRect{60 * s, 80 * s, 340 * s, 360 * s};
    Reset();
  }
  // Rebuilds the header from scratch and points it at this object's own bytes. It must run before
  // a copied Face is handed to the library, and it also undoes any change a call made to the
  // header.
  LiImage& Reset() {
    img = LiImage{};
    img.width = w;
    img.height = h;
    img.format = 2;
    img.pitch = 2 * w;
    img.data = reinterpret_cast<intptr_t>(bytes.data());
    return img;
  }
  int Luma(int x, int y) const { return bytes[size_t(y) * 2 * w + 2 * x]; }
};

struct Deleter {
  // Because unique_ptr runs this on every way out, a handle is also released when a failed ASSERT
  // leaves a test early.
  void operator()(EyeShineHandle* h) const { ZES_UnInit(h); }
};
using Handle = std::unique_ptr<EyeShineHandle, Deleter>;

Handle Init(int32_t level) {
  EyeShineHandle* h = nullptr;
  // EXPECT is used here because the ASSERT macros return without a value and do not compile in a
  // function that returns a Handle.
  EXPECT_EQ(ZES_Init(nullptr, &h), 0);
  EXPECT_EQ(ZES_SetEyeShineLevel(h, level), 0);
  return Handle(h);
}

// Source and destination are the same image, so f is changed in place. The rectangle is taken by
// value and lives until the call returns.
int32_t Shine(EyeShineHandle* h, Face& f, LiRect rect) {
  LiFaces faces{&rect, 1};
  return ZES_Eye_Shining(h, &f.Reset(), &faces, &f.img, nullptr, 0);
}

// For the scale 1 face the margin is (280 / 32 + 3) & ~3 = 8, and the first eye's points span
// 110..170 by 168..192. Rounded outwards to multiples of 4 and widened, the box is 100..180 by
// 160..200.
std::vector<LiRect> EyeBoxes(const Face& f, const LiRect& face) { return estest::EyeBoxes(f.landmarks, face); }

int ChangedOutside(const Face& a, const Face& b, const std::vector<LiRect>& boxes) {
  return estest::ChangedOutside(a.bytes, b.bytes, a.w, a.h, boxes);
}

TEST(EyeShineCodesTest, InTheOrderTheyAreChecked) {
  Face f(1);
  const std::vector<uint8_t> original = f.bytes;
  Handle h = Init(50);
  LiRect rect = f.rect;
  LiFaces faces{&rect, 1};
  LiImage& img = f.Reset();
  // NULL handle, source or destination.
  EXPECT_EQ(ZES_Eye_Shining(nullptr, &img, &faces, &img, nullptr, 0), -2);
  EXPECT_EQ(ZES_Eye_Shining(h.get(), nullptr, &faces, &img, nullptr, 0), -2);
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &faces, nullptr, nullptr, 0), -2);
  // Size and format mismatches, even before the missing points.
  LiImage small = img;
  small.width -= 4;
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &faces, &small, nullptr, 0), -2);
  LiImage grey = img;
  grey.format = 0;
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &faces, &grey, nullptr, 0), -2);
  // The handle has no points yet, which alone would give -2, so the -101 shows that the format is
  // checked first.
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &grey, &faces, &grey, nullptr, 0), -101);
  // No points yet.
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &faces, &img, nullptr, 0), -2);
  // NULL landmarks: accepted, nothing kept.
  EXPECT_EQ(ZES_SetFeaturePts(h.get(), nullptr, 95, 1), 0);
  EXPECT_EQ(h->points, nullptr);
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &faces, &img, nullptr, 0), -2);
  ASSERT_EQ(ZES_SetFeaturePts(h.get(), f.landmarks.data(), 95, 1), 0);
  // The same pointer must survive a later NULL call, which shows that NULL neither frees nor
  // replaces points already stored.
  fcx_point* kept = h->points;
  EXPECT_EQ(ZES_SetFeaturePts(h.get(), nullptr, 95, 1), 0);
  EXPECT_EQ(h->points, kept);
  // Level 0 or below, or no face: nothing done.
  for (int32_t level : {0, -3}) {
    ZES_SetEyeShineLevel(h.get(), level);
    EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &faces, &img, nullptr, 0), 0);
  }
  ZES_SetEyeShineLevel(h.get(), 50);
  LiFaces none{&rect, 0};
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &none, &img, nullptr, 0), 0);
  // A face of 99 x 100 pixels rounds to 96 x 100, below 10,000 pixels.
  LiRect tiny{1, 0, 100, 100};
  LiFaces tiny_faces{&tiny, 1};
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &tiny_faces, &img, nullptr, 0), 0);
  // Covers every call so far, both the refused ones and those that returned 0 without work.
  EXPECT_EQ(f.bytes, original);
  // A second face without a point set of its own.
  LiRect two[2] = {f.rect, f.rect};
  // Only one point set was stored above, so the count of 2 asks for a set that does not exist.
  LiFaces pair{two, 2};
  EXPECT_EQ(ZES_Eye_Shining(h.get(), &img, &pair, &img, nullptr, 0), -2);
  // Setters and image functions on NULL.
  EXPECT_EQ(ZES_SetEyeShineLevel(nullptr, 5), -2);
  EXPECT_EQ(ZES_SetFeaturePts(nullptr, f.landmarks.data(), 95, 1), -2);
  EXPECT_EQ(ZES_Init(nullptr, nullptr), -2);
  ZES_UnInit(nullptr);
}

TEST(EyeShineTablesTest, TemplateAndWeights) {
  // The limits start outside the 256 x 128 table in reverse order, so a table of zeros would fail
  // the checks below. The resulting box is inclusive at both ends.
  int x0 = 256, x1 = -1, y0 = 128, y1 = -1;
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 256; ++x)
      if (EyeTemplate[y * 256 + x]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  EXPECT_EQ(x0, 27);
  EXPECT_EQ(x1, 227);
  EXPECT_EQ(y0, 18);
  EXPECT_EQ(y1, 103);
  EXPECT_EQ(EyeTemplate[66 * 256 + 124], 255);
  struct Row {
    const uint8_t* table;
    int values[10];
    // Smallest index whose weight is 0. As the weights never rise, everything from here to 255 is
    // 0 too.
    int first_zero;
  };
  const int index[10] = {0, 1, 8, 16, 32, 48, 64, 96, 128, 192};
  for (const Row& r : {Row{ShineWeightsSoft, {255, 253, 239, 224, 195, 168, 143, 99, 63, 16}, 244},
                       Row{ShineWeightsSteep, {255, 249, 211, 173, 114, 73, 45, 15, 4, 0}, 165}}) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(r.table[index[i]], r.values[i]) << index[i];
    for (int i = 1; i < 256; ++i) EXPECT_LE(r.table[i], r.table[i - 1]) << i;
    EXPECT_GT(r.table[r.first_zero - 1], 0);
    EXPECT_EQ(r.table[r.first_zero], 0);
  }
}

TEST(EyeShineParamsTest, ReductionsAndFlags) {
  struct Case {
    // An r that is no power of two must behave like the next lower one: 3 matches 2, 5 matches 4
    // and 100 matches 32. In flags, 0x2100 sets only the second byte and 0x212100 the second and
    // third.
    int32_t r, s2, flags;
  };
  // Level 50: S1 = 12, S2 = 8 (7 at reduction 2).
  for (const Case& c : {Case{1, 8, 0}, Case{2, 7, 0x2100}, Case{3, 7, 0x2100}, Case{4, 8, 0x212100},
                        Case{5, 8, 0x212100}, Case{32, 8, 0x212100}, Case{100, 8, 0x212100}}) {
    EsParams p;
    esShineParams(50, c.r, &p);
    EXPECT_EQ(p.strength[0], 4) << c.r;
    EXPECT_EQ(p.strength[1], 12) << c.r;
    EXPECT_EQ(p.strength[2], c.s2) << c.r;
    EXPECT_EQ(int32_t(p.flags), c.flags) << c.r;
  }
  EXPECT_EQ(esReduction(64, 64), 1);
  // 64 x 64 is exactly the limit of 4096, while 65 x 64 = 4160 is over it. For 300 x 150, halving
  // still leaves 150 x 75 = 11250, so the answer is 4.
  EXPECT_EQ(esReduction(65, 64), 2);
  EXPECT_EQ(esReduction(300, 150), 4);
}

TEST(EyeShineMaskTest, WarpedOntoTheEyePoints) {
  // The template's own anchors as targets at a quarter scale: the mask is the
  // template shrunk, full inside the opening and empty at the corners' outside.
  LiMask m{};
  ASSERT_EQ(liMaskCreate(nullptr, &m, 64, 32), 0);
  liMaskFill(&m, 0);
  // With the box at the origin and as large as the mask, placement coordinates equal mask pixels.
  m.box = LiRect{0, 0, 64, 32};
  const fcx_point p[4] = {{5, 16}, {31, 1}, {57, 18}, {29, 24}};
  ASSERT_EQ(esEyeMaskFirst(nullptr, &m, p), 0);
  // Pixel (30, 16) corresponds to (120, 64) in the template, close to the entry of 255 at (124,
  // 66).
  EXPECT_GT(m.pixels[16 * m.pitch + 30], 200);
  EXPECT_EQ(m.pixels[0 * m.pitch + 0], 0);
  EXPECT_EQ(m.pixels[31 * m.pitch + 63], 0);
  // The warp keeps the larger value, so without clearing, the first mask would remain and the next
  // check could pass on old pixels.
  liMaskFill(&m, 0);
  ASSERT_EQ(esEyeMaskSecond(nullptr, &m, p), 0);
  EXPECT_GT(m.pixels[16 * m.pitch + 30], 200);
  liMaskRelease(nullptr, &m);
}

class EyeShineFaceTest : public ::testing::TestWithParam<int32_t> {};

TEST_P(EyeShineFaceTest, BrightensHighlightsInsideTheEyeBoxesOnly) {
  Face f(GetParam());
  const Face original = f;
  Handle h = Init(100);
  ASSERT_EQ(ZES_SetFeaturePts(h.get(), f.landmarks.data(), 95, 1), 0);
  ASSERT_EQ(Shine(h.get(), f, f.rect), 0);
  const auto boxes = EyeBoxes(f, f.rect);
  EXPECT_EQ(ChangedOutside(original, f, boxes), 0);
  EXPECT_NE(f.bytes, original.bytes);
  // The brightest pixels of each opening get brighter.
  for (const LiRect& b : boxes) {
    std::vector<std::pair<int, int>> px;
    for (int y = b.top; y < b.bottom; ++y)
      for (int x = b.left; x < b.right; ++x) px.push_back({original.Luma(x, y), (y << 16) | x});
    // Descending by luma; the position packed in the second value, row in the high 16 bits, only
    // settles ties.
    std::sort(px.rbegin(), px.rend());
    // Half a percent of the box, at least eight pixels. At scale 1 that is 3200 / 200 = 16: the
    // nine highlight pixels and seven of sclera.
    const size_t n = std::max<size_t>(8, px.size() / 200);
    double before = 0, after = 0;
    for (size_t i = 0; i < n; ++i) {
      before += px[i].first;
      after += f.Luma(px[i].second & 0xFFFF, px[i].second >> 16);
    }
    EXPECT_GT(after, before) << b.left;
  }
  // The stored points are not consumed: a second run on a fresh copy paints
  // the same picture.
  Face again = original;
  // The copy's header still refers to f's pixels; Shine resets it first, so this run works on the
  // copy's own bytes.
  ASSERT_EQ(Shine(h.get(), again, again.rect), 0);
  EXPECT_EQ(again.bytes, f.bytes);
}

// Picture sides of 400, 800, 2000 and 3600 pixels, all small enough for x to fit the 16 bits used
// when sorting.
INSTANTIATE_TEST_SUITE_P(Scales, EyeShineFaceTest, ::testing::Values(1, 2, 5, 9));

TEST(EyeShineBadInputTest, EyePointsOutsideTheFaceLeaveThePictureAlone) {
  Face f(1);
  const std::vector<uint8_t> original = f.bytes;
  for (fcx_point& p : f.landmarks) p = fcx_point{p.x + 1000, p.y - 2000};
  Handle h = Init(80);
  ASSERT_EQ(ZES_SetFeaturePts(h.get(), f.landmarks.data(), 95, 1), 0);
  EXPECT_EQ(Shine(h.get(), f, f.rect), 0);
  EXPECT_EQ(f.bytes, original);
  // A face rectangle past the picture's edges: nothing outside it is read.
  Face g(1);
  const std::vector<uint8_t> g0 = g.bytes;
  ASSERT_EQ(ZES_SetFeaturePts(h.get(), g.landmarks.data(), 95, 1), 0);
  EXPECT_EQ(Shine(h.get(), g, LiRect{-500, -500, 900, 900}), 0);
  // The expected boxes come from the rectangle clipped to the picture, with a margin of 12; the
  // unclipped 1400 pixel side would give 44. A new Face(1) serves as the reference because its
  // pixels depend only on the scale.
  EXPECT_EQ(ChangedOutside(Face(1), g, EyeBoxes(g, LiRect{0, 0, 400, 400})), 0);
  (void)g0;
}

TEST(EyeShineImageTest, ImageFunctionsMapTheFormatIndex) {
  LiImage img{};
  ASSERT_EQ(ZES_ImgCreate(nullptr, &img, 8, 4, 2), 0);
  EXPECT_EQ(img.format, 2);
  EXPECT_EQ(img.width, 8);
  ASSERT_NE(img.data, 0);
  // From the low byte up the value holds Y = 0x10, U = 0xF0 and V = 0x80.
  EXPECT_EQ(ZES_SetPixel(&img, 1, 1, 0x80F010), 0);
  LiImage copy{};
  ASSERT_EQ(ZES_ImgCreate(nullptr, &copy, 8, 4, 2), 0);
  EXPECT_EQ(ZES_Cpy(&img, &copy), 0);
  EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(img.data), reinterpret_cast<void*>(copy.data), 8 * 2 * 4), 0);
  // Index 14: blue, green, red bytes; strong blue from U = 0xF0.
  LiImage yuv{};
  ASSERT_EQ(ZES_ImgCreate(nullptr, &yuv, 8, 4, 14), 0);
  EXPECT_EQ(yuv.format, 14);
  EXPECT_EQ(ZES_ImgFmtTrans(&img, &yuv), 0);
  // Skips one row and one three-byte pixel to reach (1, 1), the pixel set above.
  const uint8_t* bgr = reinterpret_cast<uint8_t*>(yuv.data) + yuv.pitch + 3;
  EXPECT_GT(bgr[0], bgr[2]);
  LiImage grey{};
  ASSERT_EQ(ZES_ImgCreate(nullptr, &grey, 8, 4, 0), 0);
  EXPECT_EQ(grey.format, 0);
  // Column 9 lies past the width of 8.
  EXPECT_EQ(ZES_SetPixel(&grey, 9, 0, 0), -2);
  ZES_ImgRelease(nullptr, &img);
  ZES_ImgRelease(nullptr, &copy);
  ZES_ImgRelease(nullptr, &grey);
  ZES_ImgRelease(nullptr, &yuv);
}

}  // namespace
