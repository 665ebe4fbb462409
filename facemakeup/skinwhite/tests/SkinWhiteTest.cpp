/*
 * Runs the whitening on synthetic pictures, both through the public handle calls and through the
 * helpers for scale, strength, bands and blending. A YUYV picture with known skin pixels is
 * processed in place and compared with an untouched copy or with a reference result. Return codes
 * are tested together with the pixels, since a refused call has to leave the picture as it was.
 * The memory and thread tests rely on the result being the same for the same input, whatever arena
 * or thread it came from.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "skinwhite/SkinWhite.h"

namespace {

// A YUYV picture: blue background and a skin-coloured ellipse with a little
// texture; dark (luma 0) dots inside the skin.
struct Yuyv {
  int32_t w, h;
  std::vector<uint8_t> px;
  Yuyv(int32_t w_, int32_t h_, bool skin_colour = true) : w(w_), h(h_), px(static_cast<size_t>(2 * w_ * h_)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The half axes are a third of the picture: at 320 x 240 the skin is centred on (160, 120)
        // and spans columns 54 to 266 and rows 40 to 200.
        const int64_t dx = x - w / 2, dy = y - h / 2, a = w / 3, b = h / 3;
        const bool skin = skin_colour && dx * dx * b * b + dy * dy * a * a <= a * a * b * b;
        uint8_t* p = px.data() + y * 2 * w + 2 * x;
        // The texture term adds 0 to 8, so skin luma lies between 140 and 148 apart from the dots.
        p[0] = static_cast<uint8_t>(skin ? 140 + (x * 7 + y * 3) % 9 : 90);
        if (skin && x % 17 == 3 && y % 13 == 5) p[0] = 0;
        // Two pixels share one chroma pair in YUYV: the second byte is U on even columns and V on
        // odd ones.
        p[1] = static_cast<uint8_t>((x & 1) == 0 ? (skin ? 110 : 170) : (skin ? 150 : 100));
      }
  }
  uint8_t Y(int x, int y) const { return px[y * 2 * w + 2 * x]; }
  // The format field takes an index into the caller's format table here, not an LI_ code; 2
  // selects YUYV.
  LiImage rec(int32_t index = 2) {
    LiImage r{};
    r.width = w;
    r.height = h;
    r.format = index;
    r.pitch = 2 * w;
    r.data = reinterpret_cast<intptr_t>(px.data());
    return r;
  }
  // Smaller than the skin on purpose: at 320 x 240 it is {106, 60, 213, 180}, inside the ellipse's
  // extent.
  LiRect face() const { return {w / 3, h / 4, 2 * w / 3, 3 * h / 4}; }
};

struct Handle {
  ZswHandle* h = nullptr;
  Handle() { EXPECT_EQ(0, ZSW_Init(nullptr, &h)); }
  ~Handle() { ZSW_UnInit(h); }
};

double MeanY(const Yuyv& img, bool skin_pixels, const std::vector<uint8_t>& ref) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      // Pixels are sorted by the chroma of the untouched picture, where the background has 170 or
      // 100. Whitening changes the chroma of img, so testing img itself could pick different
      // pixels before and after.
      const bool skin = ref[y * 2 * img.w + 2 * x + 1] != 170 && ref[y * 2 * img.w + 2 * x + 1] != 100;
      if (skin != skin_pixels) continue;
      sum += img.Y(x, y);
      ++n;
    }
  return n ? sum / n : 0;
}

TEST(SkinWhite, SettersAndNullArguments) {
  Handle h;
  // The setters return the value they replace, so this shows the starting level 40 and the next
  // line shows that 70 was stored.
  EXPECT_EQ(40, ZSW_SetLevel(h.h, 70));
  EXPECT_EQ(70, ZSW_SetLevel(h.h, -5));  // no range check
  EXPECT_EQ(0, ZSW_SetMode(h.h, 0x10));
  EXPECT_EQ(16, ZSW_SetMode(h.h, 0x01));
  // The 0x01 set on the line above reads back as 0, whereas 0x10 read back as 16.
  EXPECT_EQ(0, ZSW_SetMode(h.h, 0x01));
  EXPECT_EQ(LI_ERR_HANDLE, ZSW_SetLevel(nullptr, 1));
  EXPECT_EQ(LI_ERR_HANDLE, ZSW_SetMode(nullptr, 1));

  Yuyv img(96, 96);
  LiImage r = img.rec();
  LiRect f = img.face();
  LiFaces faces = {&f, 1};
  const auto before = img.px;
  EXPECT_EQ(LI_ERR_ARGUMENT, ZSW_Skin_Whitening(nullptr, &r, &faces, &r, nullptr, nullptr));
  EXPECT_EQ(LI_ERR_ARGUMENT, ZSW_Skin_Whitening(h.h, nullptr, &faces, &r, nullptr, nullptr));
  EXPECT_EQ(LI_ERR_ARGUMENT, ZSW_Skin_Whitening(h.h, &r, nullptr, &r, nullptr, nullptr));
  EXPECT_EQ(LI_ERR_ARGUMENT, ZSW_Skin_Whitening(h.h, &r, &faces, nullptr, nullptr, nullptr));
  EXPECT_EQ(before, img.px);
  ZSW_UnInit(nullptr);
}

TEST(SkinWhite, WorkingScale) {
  // Divisor 4 gives 256 x 256 = 65,536 working pixels. Four more columns make 257 x 256, and the
  // scale moves on to 8.
  EXPECT_EQ(4u, skinWhiteScale(1024, 1024));
  EXPECT_EQ(8u, skinWhiteScale(1028, 1024));
  EXPECT_EQ(2u, skinWhiteScale(300, 220));
  // The scale does not go below 2, even for a tiny picture.
  EXPECT_EQ(2u, skinWhiteScale(2, 2));
}

TEST(SkinWhite, WhitensTheSkinAndLeavesTheRest) {
  for (uint32_t mode : {0x00u, 0x10u}) {
    SCOPED_TRACE(mode);
    Handle h;
    ZSW_SetMode(h.h, mode);
    Yuyv img(320, 240);
    const auto before = img.px;
    LiImage r = img.rec();
    LiRect f = img.face();
    LiFaces faces = {&f, 1};
    ASSERT_EQ(0, ZSW_Skin_Whitening(h.h, &r, &faces, &r, nullptr, nullptr));
    // The mean of a freshly built picture is the baseline; the skin must gain more than 3 luma
    // levels over it.
    EXPECT_GT(MeanY(img, true, before), MeanY(Yuyv(320, 240), true, before) + 3);
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) {
        const size_t i = y * 2 * img.w + 2 * x;
        if (before[i] == 0) {
          EXPECT_EQ(0, img.px[i]) << x << "," << y;  // luma 0 stays
        }
        // Far from the face nothing changes.
        if (x < 40 || x >= 280 || y < 20 || y >= 220) {
          // The skin ends 14 columns and 20 rows inside this border, which leaves room for the
          // blurred edge of the mask.
          ASSERT_EQ(before[i], img.px[i]) << x << "," << y;
          ASSERT_EQ(before[i + 1], img.px[i + 1]) << x << "," << y;
        }
      }
  }
}

TEST(SkinWhite, NothingToDo) {
  // One handle serves all the cases, so a case that returns an error must leave it usable for the
  // next.
  Handle h;
  struct Case {
    const char* name;
    bool skin;
    int32_t index;
    int32_t faces;
    int32_t rc;
  };
  // No faces is a success that does nothing. An index without a format ends as missing skin, not
  // as a format error.
  const Case cases[] = {
      {"no faces", true, 2, 0, 0},
      {"no skin", false, 2, 1, LI_ERR_NO_SKIN},
      {"unmapped format index", true, 16, 1, LI_ERR_NO_SKIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Yuyv img(160, 120, c.skin);
    const auto before = img.px;
    LiImage r = img.rec(c.index);
    LiRect f = img.face();
    LiFaces faces = {&f, c.faces};
    EXPECT_EQ(c.rc, ZSW_Skin_Whitening(h.h, &r, &faces, &r, nullptr, nullptr));
    EXPECT_EQ(before, img.px);
  }
}

TEST(SkinWhite, MismatchedDestinationIsNeverWritten) {
  Handle h;
  Yuyv img(160, 120);
  LiImage r = img.rec();
  LiRect f = img.face();
  LiFaces faces = {&f, 1};
  Yuyv small(80, 60);
  const auto small_before = small.px;
  // Same format but half the size, so only the size check can refuse it; the second destination
  // has the right size and a different format.
  LiImage d = small.rec();
  EXPECT_EQ(LI_ERR_SIZE, ZSW_Skin_Whitening(h.h, &r, &faces, &d, nullptr, nullptr));
  Yuyv other(160, 120);
  const auto other_before = other.px;
  LiImage o = other.rec(8);  // UYVY
  EXPECT_EQ(LI_ERR_FORMAT, ZSW_Skin_Whitening(h.h, &r, &faces, &o, nullptr, nullptr));
  EXPECT_EQ(small_before, small.px);
  EXPECT_EQ(other_before, other.px);
}

TEST(SkinWhite, OutOfMemoryIsReported) {
  Yuyv ref(320, 240);
  LiRect f = ref.face();
  LiFaces faces = {&f, 1};
  {
    Handle h;
    LiImage r = ref.rec();
    // Whitens ref in place; from here on it is the expected result for the arena runs below.
    ASSERT_EQ(0, ZSW_Skin_Whitening(h.h, &r, &faces, &r, nullptr, nullptr));
  }
  // Arenas from too small for the handle up to enough for the whole call:
  // every shortage is -201, and 0 only comes with the full result.
  int shortages = 0;
  // Steps are fine below 4096 bytes, where the handle itself may not fit, and coarse above.
  for (size_t bytes = 64; bytes < 400000; bytes += bytes < 4096 ? 1000 : 6000) {
    SCOPED_TRACE(bytes);
    // 64-bit elements give the arena an aligned start. The sizes 64, 1064, 2064 and so on are
    // multiples of 8, so bytes / 8 loses nothing.
    std::vector<uint64_t> storage(bytes / 8);
    MemArena* arena = arena_init(storage.data(), bytes);
    ZswHandle* h = nullptr;
    const int32_t init = ZSW_Init(arena, &h);
    if (init != 0) {
      EXPECT_EQ(LI_ERR_MEMORY, init);
      EXPECT_EQ(nullptr, h);
      continue;
    }
    // A new picture for each arena size, because a run that stopped half way may already have
    // changed its pixels.
    Yuyv img(320, 240);
    LiImage r = img.rec();
    const int32_t rc = ZSW_Skin_Whitening(h, &r, &faces, &r, nullptr, nullptr);
    ZSW_UnInit(h);
    if (rc == 0) {
      EXPECT_EQ(ref.px, img.px);
      break;
    }
    EXPECT_EQ(LI_ERR_MEMORY, rc);
    ++shortages;
  }
  // Counts only shortages inside the whitening call, so the loop must have passed through several
  // sizes that fit the handle but not the work.
  EXPECT_GT(shortages, 3);
}

TEST(SkinWhite, StrengthFromTheBrightestSkin) {
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 16, 16));
  liMaskFill(&mask, 255);
  std::vector<uint8_t> luma(16 * 16, 255);
  // All 256 pixels sit at luma 255, so the search stops at once with f = 255, and 210 or more
  // gives the minimum of 16.
  EXPECT_EQ(16, skinWhiteStrength(nullptr, luma.data(), 16, 1, &mask));
  luma.assign(luma.size(), 210);  // f ends at 209
  // With f = 209 the formula is (1 << 8) / (209 - 170) = 256 / 39 = 6.
  EXPECT_EQ(6, skinWhiteStrength(nullptr, luma.data(), 16, 1, &mask));
  luma.assign(luma.size(), 60);
  // f ends at 59, where the formula gives 38656 / 46 = 840, cut to 128.
  EXPECT_EQ(128, skinWhiteStrength(nullptr, luma.data(), 16, 1, &mask));
  liMaskFill(&mask, 200);  // nothing above 200: f runs out
  EXPECT_EQ(128, skinWhiteStrength(nullptr, luma.data(), 16, 1, &mask));
  liMaskRelease(nullptr, &mask);
}

TEST(SkinWhite, BandsStayWithinTheBudget) {
  LiMask mask{};
  ASSERT_EQ(0, liMaskCreate(nullptr, &mask, 256, 256));
  liMaskFill(&mask, 0);
  for (int y = 10; y < 250; ++y)
    for (int x = 20; x < 230; ++x) mask.pixels[y * mask.pitch + x] = 200;
  mask.box = {0, 0, 256, 256};
  // The band is also the cursor: the search starts at its bottom, so zero means the top of the
  // mask.
  LiRect band = {0, 0, 0, 0};
  int bands = 0, next_row = 10;
  while (skinWhiteNextBand(&mask, &band, 4, LI_YUYV)) {
    ++bands;
    // Each band begins on the row where the previous one ended, without gap or overlap.
    EXPECT_EQ(next_row, band.top);
    EXPECT_EQ(20, band.left);
    EXPECT_EQ(230, band.right);
    EXPECT_LE(skinWhiteBandCost(210 * 4, (band.bottom - band.top) * 4, LI_YUYV) + 0x10000, 0x180000);
    next_row = band.bottom;
  }
  EXPECT_EQ(250, next_row);
  EXPECT_GT(bands, 1);

  // One row over the budget on its own is still a band.
  band = {0, 0, 0, 0};
  bands = 0;
  while (skinWhiteNextBand(&mask, &band, 64, LI_YUV)) {
    // At scale 64 one row is already 13440 x 64 pixels, over the budget in any layout, so the 240
    // marked rows give 240 bands.
    EXPECT_EQ(band.top + 1, band.bottom);
    ++bands;
  }
  EXPECT_EQ(240, bands);
  liMaskRelease(nullptr, &mask);
}

// A whole-picture mask: one band over the full width.
TEST(SkinWhite, LastColumnsOfABandAndGreySources) {
  for (int32_t format : {static_cast<int32_t>(LI_YUYV), static_cast<int32_t>(LI_GREY)}) {
    SCOPED_TRACE(format);
    const int w = 128, h = 64;
    const bool grey = format == static_cast<int32_t>(LI_GREY);
    std::vector<uint8_t> px(static_cast<size_t>((grey ? 1 : 2) * w * h));
    // Luma and V are 150 and U is 110; the grey picture is 150 throughout.
    for (size_t i = 0; i < px.size(); ++i) px[i] = grey || i % 2 == 0 ? 150 : (i % 4 == 1 ? 110 : 150);
    const auto before = px;
    LiImage img{};
    img.width = w;
    img.height = h;
    img.format = format;
    img.pitch = grey ? w : 2 * w;
    img.data = reinterpret_cast<intptr_t>(px.data());
    ASSERT_EQ(0, liImgSetPlanes(&img));
    LiMask mask{};
    // Half the picture's size, so skinWhiteApply works with a scale of 2.
    ASSERT_EQ(0, liMaskCreate(nullptr, &mask, w / 2, h / 2));
    liMaskFill(&mask, 255);
    mask.box = {0, 0, w / 2, h / 2};
    ASSERT_EQ(0, skinWhiteApply(nullptr, &img, &img, &mask, 40, 20, 40));
    const int step = grey ? 1 : 2;
    for (int y = 0; y < h; ++y) {
      EXPECT_GT(px[(y * w + 100) * step], 150) << y;
      // Luma is blended between neighbouring mask columns and the last column has no right
      // neighbour, so its two picture columns, 126 and 127, keep their value.
      EXPECT_EQ(150, px[(y * w + w - 1) * step]) << y;
      EXPECT_EQ(150, px[(y * w + w - 2) * step]) << y;
    }
    if (!grey) {
      EXPECT_NE(before, px);
    }
    liMaskRelease(nullptr, &mask);
  }
}

TEST(SkinWhite, TwoThreadsGiveTheSameResultAsOne) {
  Yuyv ref(320, 240);
  LiRect f = ref.face();
  LiFaces faces = {&f, 1};
  {
    Handle h;
    LiImage r = ref.rec();
    ASSERT_EQ(0, ZSW_Skin_Whitening(h.h, &r, &faces, &r, nullptr, nullptr));
  }
  Yuyv a(320, 240), b(320, 240);
  // Each thread has its own handle and picture. Only the face list is shared, and that is read,
  // not written.
  auto run = [&](Yuyv* img) {
    ZswHandle* h = nullptr;
    ZSW_Init(nullptr, &h);
    LiImage r = img->rec();
    for (int i = 0; i < 1; ++i) EXPECT_EQ(0, ZSW_Skin_Whitening(h, &r, &faces, &r, nullptr, nullptr));
    ZSW_UnInit(h);
  };
  std::thread ta(run, &a), tb(run, &b);
  ta.join();
  tb.join();
  EXPECT_EQ(ref.px, a.px);
  EXPECT_EQ(ref.px, b.px);
}

}  // namespace
