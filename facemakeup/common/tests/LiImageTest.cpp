/*
 * Checks the LiImage record and its helpers: layout, allocation, plane setup, pixel access,
 * copying, offsetting and format mapping, plus small matrix, rectangle and alignment functions.
 * Images come from two sources: liImgCreate, paired with liImgRelease on the same allocator, and
 * Record, which wraps memory the test owns. For planar codes, liImgSetPlanes can replace the
 * address in the data word with a chroma pitch, so a test that must release the image keeps the
 * original record and works on a copy. Error cases check the status and, in several tests, that
 * the output stayed as it was.
 */
#include "common/LiImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Non-zero marker for the data word, so both a stored address and a clearing to 0 would show up.
// It is not an address and is only compared.
constexpr intptr_t kUntouched = 0x5A5A;

// Wraps caller-owned pixels without allocating, so these records are not passed to liImgRelease
// here. The plane words stay 0, which is the state in which liImgSetPlanes derives them.
LiImage Record(uint32_t code, int32_t w, int32_t h, void* pixels, int32_t pitch) {
  LiImage img{};
  img.width = w;
  img.height = h;
  img.format = static_cast<intptr_t>(code);
  img.pitch = pitch;
  img.data = reinterpret_cast<intptr_t>(pixels);
  return img;
}

// The checks run at compile time: moving, adding or resizing a field stops the build instead of
// failing a run. Offsets are given in pointer-sized words, so the same assertions hold for 32-bit
// and 64-bit targets.
TEST(LiImageTest, RecordIsElevenPointerSizedWords) {
  static_assert(sizeof(LiImage) == 11 * sizeof(intptr_t));
  static_assert(offsetof(LiImage, data) == 4 * sizeof(intptr_t));
  static_assert(offsetof(LiImage, plane0) == 7 * sizeof(intptr_t));
  static_assert(sizeof(LiRect) == 16 && sizeof(LiPoint) == 8);
  static_assert(offsetof(LiFaces, count) == sizeof(void*));
  static_assert(offsetof(LiFacesSpot, count) == 2 * sizeof(void*));
  static_assert(offsetof(LiFacesTeeth, codes) % sizeof(void*) == 0 && offsetof(LiFacesTeeth, count) == sizeof(void*));
}

TEST(LiImageTest, CreateWithUnknownPackedLayoutWritesSizeAndCodeOnly) {
  LiImage img{};
  img.data = kUntouched;
  // The size and code are stored even though the call fails, so a caller can't take a filled-in
  // width as proof of success. A null arena is accepted here, as in the later tests that allocate
  // without one.
  EXPECT_EQ(liImgCreate(nullptr, &img, 0x02000013u, 10, 7), LI_ERR_FORMAT);
  EXPECT_EQ(img.width, 10);
  EXPECT_EQ(img.height, 7);
  EXPECT_EQ(img.format, 0x02000013);
  EXPECT_EQ(img.data, kUntouched);
}

// Rows are padded to multiples of 4 bytes, and chroma rows are padded on their own. For 50 x 10
// YUV420P, luma is 52 * 10 = 520 bytes and each chroma plane has 25 samples padded to 28, times 5
// rows, giving 800 in total. NV12 interleaves its chroma at the luma pitch: 520 + 52 * 5 = 780.
TEST(LiImageTest, CreateSizesEveryLayout) {
  struct Case {
    uint32_t code;
    int32_t w, h, pitch, bytes;
  } cases[] = {
      {LI_YUYV, 5, 3, 12, 36},     {LI_BGR, 5, 3, 16, 48},          {LI_RGB565, 5, 3, 12, 36},
      {LI_GREY, 5, 3, 8, 24},      {LI_YUV420P, 50, 10, 52, 520 + 2 * 28 * 5},
      {LI_NV12, 50, 10, 52, 780},  {LI_YUV422P, 6, 2, 8, 16 + 2 * 4 * 2},
  };
  for (const Case& c : cases) {
    unsigned char storage[2048];
    MemArena* arena = arena_init(storage, sizeof storage);
    LiImage img{};
    ASSERT_EQ(liImgCreate(arena, &img, c.code, c.w, c.h), LI_OK) << std::hex << c.code;
    EXPECT_EQ(img.pitch, c.pitch) << std::hex << c.code;
    // The arena keeps a MemArenaBlock directly in front of the memory it hands out, so stepping
    // back one header reads the size that was really requested, rounded up to the granule.
    const auto* header = reinterpret_cast<const MemArenaBlock*>(img.data) - 1;
    EXPECT_EQ(header->size, FCX_ROUND_GRANULE(c.bytes)) << std::hex << c.code;
    liImgRelease(arena, &img);
    EXPECT_EQ(img.data, 0);
  }
}

TEST(LiImageTest, SetPlanesDerivesOrKeepsThePlanes) {
  std::vector<uint8_t> buffer(1024);
  uint8_t* base = buffer.data();
  // The pitch of 999 is replaced by the derived 52. The data word, which held the pixel address,
  // then carries the chroma pitch 28, and the address lives on in plane0. The planes follow each
  // other: 520 bytes of luma, then 28 * 5 = 140 bytes, which puts plane2 at 660.
  LiImage yuv = Record(LI_YUV420P, 50, 10, base, 999);
  ASSERT_EQ(liImgSetPlanes(&yuv), LI_OK);
  EXPECT_EQ(yuv.pitch, 52);
  EXPECT_EQ(yuv.data, 28);
  EXPECT_EQ(yuv.pitch2, 28);
  EXPECT_EQ(yuv.plane0, reinterpret_cast<intptr_t>(base));
  EXPECT_EQ(yuv.plane1, reinterpret_cast<intptr_t>(base + 520));
  EXPECT_EQ(yuv.plane2, reinterpret_cast<intptr_t>(base + 660));

  // Unlike the YUV420P case, the caller's pitch survives here: 64 is kept though 52 would do, and
  // the chroma plane starts at 64 * 10 = 640.
  LiImage nv = Record(LI_NV12, 50, 10, base, 64);
  ASSERT_EQ(liImgSetPlanes(&nv), LI_OK);
  EXPECT_EQ(nv.pitch, 64);
  EXPECT_EQ(nv.data, 64);
  EXPECT_EQ(nv.plane1, reinterpret_cast<intptr_t>(base + 640));

  // A non-zero plane0 marks the planes as already set. The call then succeeds without touching a
  // byte, so even the odd pitch of 77 stays.
  LiImage set = Record(LI_YUV420P, 50, 10, base, 77);
  set.plane0 = 1234;
  const LiImage before = set;
  EXPECT_EQ(liImgSetPlanes(&set), LI_OK);
  EXPECT_EQ(std::memcmp(&set, &before, sizeof set), 0);

  LiImage grey = Record(LI_GREY, 4, 4, base, 4);
  liImgSetPlanes(&grey);
  EXPECT_EQ(grey.plane0, grey.data);
  LiImage odd = Record(0x18000013u, 4, 4, base, 4);
  EXPECT_EQ(liImgSetPlanes(&odd), LI_ERR_FORMAT);
}

// Every code the accessors write, with a pixel at an odd and an even column.
TEST(LiImageTest, SetPixelThenGetPixelRoundTripsEveryWritableCode) {
  const uint32_t codes[] = {LI_YUV,   0x200013u,  LI_RGB,     LI_BGR,     0x600013u, LI_GREY,
                            LI_YUV444P, LI_YUYV,  LI_UYVY,    LI_Y8U4V4,  LI_YVYU_SWAP,
                            LI_YUV422P, LI_YUV420P, LI_NV12,  LI_NV21};
  for (uint32_t code : codes) {
    for (int32_t x : {4, 5, 11}) {
      LiImage img{};
      ASSERT_EQ(liImgCreate(nullptr, &img, code, 16, 6), LI_OK);
      const int32_t y = 3;
      // The three bytes differ, so swapped channels can't pass. Grey stores only the top byte and
      // reads the others back as 0, hence its own colour.
      const uint32_t colour = code == LI_GREY ? 0xC80000u : 0xC83C96u;
      liImgSetPixel(&img, x, y, colour);
      EXPECT_EQ(liImgGetPixel(&img, x, y), colour) << std::hex << code << " x " << x;
      liImgRelease(nullptr, &img);
    }
  }
  // 5-6-5 keeps the high bits, and reads back widened by shifts only.
  uint8_t px[4] = {};
  LiImage rgb = Record(LI_RGB565, 2, 1, px, 4);
  liImgSetPixel(&rgb, 1, 0, 0xFFFFFFu);
  EXPECT_EQ(px[2] | (px[3] << 8), 0xFFFF);
  // White comes back as 0xF8FCF8, not 0xFFFFFF, because the low bits dropped by the 5-6-5 packing
  // are filled with zeros.
  EXPECT_EQ(liImgGetPixel(&rgb, 1, 0), (31u << 3) << 16 | (63u << 2) << 8 | (31u << 3));
  // Packs to 0x8D09, stored low byte first, and reads back as 136, 160, 72.
  const uint16_t p = (17 << 11) | (40 << 5) | 9;
  px[0] = static_cast<uint8_t>(p);
  px[1] = static_cast<uint8_t>(p >> 8);
  EXPECT_EQ(liImgGetPixel(&rgb, 0, 0), (17u << 3) << 16 | (40u << 2) << 8 | (9u << 3));
}

// The last pixel of an odd-sized image lies in a partial group of 8 (Y8U4V4)
// or on a chroma row of its own (4:2:0): both stay inside what was allocated.
TEST(LiImageTest, TheLastPixelOfOddSizesIsInsideTheImage) {
  const uint32_t codes[] = {LI_YUV,     0x200013u, LI_RGB,     LI_BGR,     0x600013u, LI_GREY,    LI_YUV444P, LI_YUYV,
                            LI_UYVY,    LI_Y8U4V4, LI_YVYU_SWAP, LI_YUV422P, LI_YUV420P, LI_NV12, LI_NV21};
  for (uint32_t code : codes) {
    // Widths 9 and 17 leave one pixel after the whole groups of 8, and the odd heights leave a
    // last row without a partner. The values read are not compared, since the test is about which
    // addresses are touched.
    for (auto [w, h] : {std::pair{9, 5}, std::pair{17, 3}, std::pair{1, 1}}) {
      LiImage img{};
      ASSERT_EQ(liImgCreate(nullptr, &img, code, w, h), LI_OK);
      liImgSetPixel(&img, w - 1, h - 1, 0x102030u);
      (void)liImgGetPixel(&img, w - 1, h - 1);
      liImgRelease(nullptr, &img);
    }
  }
}

TEST(LiImageTest, YyuvIsReadOnlyAndUnknownCodesReadZero) {
  uint8_t px[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  LiImage img = Record(LI_YYUV, 4, 1, px, 8);
  liImgSetPixel(&img, 1, 0, 0xFFFFFFu);
  EXPECT_EQ(px[1], 20);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 8), (std::vector<uint8_t>{10, 20, 30, 40, 50, 60, 70, 80}));
  // Two luma bytes come first, then the chroma pair they share: pixel 1 takes luma 20 with 30 and
  // 40, and pixel 2 starts the next group with luma 50 and chroma 70 and 80.
  EXPECT_EQ(liImgGetPixel(&img, 1, 0), (20u << 16) | (30u << 8) | 40u);
  EXPECT_EQ(liImgGetPixel(&img, 2, 0), (50u << 16) | (70u << 8) | 80u);
  LiImage unknown = Record(16, 4, 1, px, 8);
  EXPECT_EQ(liImgGetPixel(&unknown, 0, 0), 0u);
}

TEST(LiImageTest, CopyOntoItselfIsANoOpAndBetweenCodesFails) {
  uint8_t a[24], b[24];
  std::memset(a, 7, sizeof a);
  std::memset(b, 0, sizeof b);
  // Four YUYV pixels fill the 8-byte pitch exactly, so the rows have no padding and the whole
  // 24-byte buffers can be compared afterwards.
  LiImage src = Record(LI_YUYV, 4, 3, a, 8), dst = Record(LI_YUYV, 4, 3, b, 8);
  EXPECT_EQ(liImgCopy(&src, &src), LI_OK);
  LiImage other = Record(LI_UYVY, 4, 3, b, 8);
  EXPECT_EQ(liImgCopy(&src, &other), LI_ERR_FORMAT);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(liImgCopy(&src, &dst), LI_OK);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);

  // Planar copies move each plane at its own size.
  LiImage p{}, q{};
  ASSERT_EQ(liImgCreate(nullptr, &p, LI_YUV420P, 6, 4), LI_OK);
  ASSERT_EQ(liImgCreate(nullptr, &q, LI_YUV420P, 6, 4), LI_OK);
  // Chroma depends on x / 2 and y / 2 only, because the four pixels of a 2 x 2 cell share one
  // chroma pair and a later write would replace an earlier one.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) liImgSetPixel(&p, x, y, (x * 10 + y) << 16 | (x / 2 * 3) << 8 | (y / 2 * 5));
  EXPECT_EQ(liImgCopy(&p, &q), LI_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(liImgGetPixel(&q, x, y), liImgGetPixel(&p, x, y));
  liImgRelease(nullptr, &p);
  liImgRelease(nullptr, &q);
}

TEST(LiImageTest, OffsetDescribesTheImageFromThatPixel) {
  for (uint32_t code : {LI_YUYV, LI_BGR, LI_YUV420P, LI_NV21, LI_YUV422P, LI_GREY}) {
    LiImage img{};
    ASSERT_EQ(liImgCreate(nullptr, &img, code, 12, 8), LI_OK);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 12; ++x) liImgSetPixel(&img, x, y, (x * 16 + y) << 16 | (x * 7) << 8 | (y * 9));
    // The view is a second record over the same pixels. img keeps the block address in its data
    // word for the release, while setting planes and offsetting change only the copy.
    LiImage view = img;
    if (code != LI_GREY) liImgSetPlanes(&view);
    // Both offsets are even, so the new origin falls on a whole chroma sample. Pixel (3, 3) of the
    // view is then (7, 5) of the image.
    ASSERT_EQ(liImgOffset(&view, 4, 2), LI_OK);
    EXPECT_EQ(liImgGetPixel(&view, 0, 0), liImgGetPixel(&img, 4, 2)) << std::hex << code;
    EXPECT_EQ(liImgGetPixel(&view, 3, 3), liImgGetPixel(&img, 7, 5)) << std::hex << code;
    liImgRelease(nullptr, &img);
  }
}

TEST(LiImageTest, SingularMatrixLeavesTheOutput) {
  // The second row is twice the first, so the determinant is 0 and there is no inverse. A caller
  // has to put something usable in the output beforehand.
  const float singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
  float out[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
  liMat3Invert(singular, out);
  for (float v : out) EXPECT_EQ(v, 9.0f);
  const float m[9] = {2, 0, 0, 0, 4, 0, 1, 0, 1};
  liMat3Invert(m, out);
  const float expected[9] = {0.5f, 0, 0, 0, 0.25f, 0, -0.5f, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;
}

// A code missing from a table passes through unchanged, so the same input can mean different
// things per library: 16 stays 16 for whitening but becomes LI_RGB565 for smoothing.
TEST(LiImageTest, FormatTablesPerLibrary) {
  LiImage in{}, out{};
  in.format = 16;
  liImgMapFormat(&out, &in, liFormatsWhitening);
  EXPECT_EQ(out.format, 16);
  liImgMapFormat(&out, &in, liFormatsSmoothing);
  EXPECT_EQ(out.format, static_cast<intptr_t>(LI_RGB565));
  in.format = 2;
  for (const uint32_t* table : {liFormatsWhitening, liFormatsSmoothing, liFormatsSpot}) {
    liImgMapFormat(&out, &in, table);
    EXPECT_EQ(out.format, static_cast<intptr_t>(LI_YUYV));
  }
  in.format = 1;
  liImgMapFormat(&out, &in, liFormatsSpot);
  EXPECT_EQ(out.format, 1);
  in.format = 10;
  liImgMapFormat(&out, &in, liFormatsSmoothing);
  EXPECT_EQ(out.format, 10);
}

TEST(LiImageTest, RectForChromaAndCopyRows) {
  const LiRect r = {3, 5, 9, 11};
  LiRect out;
  liRectForChroma(&out, &r, LI_YUYV);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{1, 5, 4, 11}));
  liRectForChroma(&out, &r, LI_NV12);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{1, 2, 4, 5}));
  liRectForChroma(&out, &r, LI_BGR);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{3, 5, 9, 11}));
  liRectForChroma(&out, nullptr, LI_BGR);
  EXPECT_EQ((std::vector<int>{out.left, out.top, out.right, out.bottom}), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(liAlign4(5), 8);
  EXPECT_EQ(liAlign4(8), 8);
  (void)liClock();
}

}  // namespace
