/*
 * Checks sample blocks, pyramids and pyramid sets against small images whose expected bytes can be
 * worked out by hand. The block tests cover margins, mirroring and moves in both directions
 * between images and blocks. The pyramid tests cover array layout, shared detail buffers, regions
 * of interest and complete return of memory to an arena. Tests without an arena pass null and
 * release their blocks themselves.
 */
#include "common/LiBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

// Only the left and right sides get a margin, so the rows of a block match those of the plane one
// to one.
LiBlock MakeBlock(int32_t region_x, int32_t width, int32_t margin, int32_t plane_width, int32_t plane_height) {
  LiBlock b{};
  const LiRect m = {margin, 0, margin, 0};
  const int32_t size[2] = {width, plane_height};
  EXPECT_EQ(liBlockCreate(nullptr, &b, LI_BLOCK_U8, &m, size, plane_width, plane_height), 0);
  b.region_x = region_x;  // margin columns before the region
  return b;
}

// Neighbours differ by 3 and a 32-column row does not repeat a value, so a sample mirrored from
// the wrong column shows up.
std::vector<uint8_t> Ramp(int32_t w, int32_t h) {
  std::vector<uint8_t> p(w * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p[y * w + x] = static_cast<uint8_t>(3 * x + 100 * y);
  return p;
}

TEST(LiBlockTest, RecordSizes) {
  // Pins the records to one pointer followed by 4-byte fields. With 4-byte pointers a block is 52
  // bytes, and three levels need 5 * 52 = 260 = 104 * 3 - 52.
  static_assert(sizeof(LiBlock) == sizeof(void*) + 12 * 4);
  static_assert(offsetof(LiBlock, type) == sizeof(void*));
  static_assert(offsetof(LiPyramid, level) == sizeof(void*));
  static_assert(offsetof(LiPyramidSet, pyramids) == sizeof(void*));
  if (sizeof(void*) == 4) {
    // The pyramid array of L levels: 104 L - 52 bytes with 4-byte pointers.
    EXPECT_EQ(static_cast<int>(sizeof(LiBlock)) * (2 * 3 - 1), 104 * 3 - 52);
  }
  unsigned char storage[4096];
  MemArena* arena = arena_init(storage, sizeof storage);
  LiPyramid p{};
  ASSERT_EQ(liPyramidCreate(arena, &p, 3), 0);
  // The arena's header lies directly before the memory it hands out, so index -1 reads the size of
  // the one allocation.
  EXPECT_EQ(reinterpret_cast<const MemArenaBlock*>(p.level)[-1].size,
            FCX_ROUND_GRANULE(static_cast<int32_t>(sizeof(LiBlock)) * 5));
  EXPECT_EQ(p.detail, p.level + 3);
  // Indexes 3 and 4 are the detail blocks, reached through the level pointer because both share an
  // array.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.level[i].samples, nullptr);
  liPyramidFree(arena, &p);
  EXPECT_EQ(p.level, nullptr);
  EXPECT_EQ(p.levels, 0);
}

TEST(LiBlockTest, LeftMarginAtPlaneColumnZeroIsMirrored) {
  const int32_t pw = 32, ph = 3;
  std::vector<uint8_t> plane = Ramp(pw, ph);
  LiBlock b = MakeBlock(0, 16, 8, pw, ph);
  ASSERT_EQ(liBlockImagePlane(plane.data(), pw, 1, 0, &b, 1), 0);
  for (int32_t y = 0; y < ph; ++y) {
    const uint8_t* row = b.samples + y * b.pitch;
    // The right margin also holds real samples, since the plane goes on past column 16.
    for (int32_t j = 0; j < 16 + 8; ++j) EXPECT_EQ(row[8 + j], plane[y * pw + j]) << j;
    // The mirror axis is column 8, the first valid one, and its sample is not repeated: column 7
    // equals column 9.
    for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(row[7 - k], row[9 + k]) << k;
  }
  liBlockRelease(nullptr, &b);
  EXPECT_EQ(b.samples, nullptr);
}

TEST(LiBlockTest, RegionPastTheRightEdgeLoadsWhatExistsAndMirrorsTheRest) {
  const int32_t pw = 32, ph = 2;
  std::vector<uint8_t> plane = Ramp(pw, ph);
  // The block begins at plane column 24 - 8 = 16, so 16 of its 32 columns exist in the plane and
  // the other 16 must be mirrored.
  LiBlock b = MakeBlock(24, 16, 8, pw, ph);
  ASSERT_EQ(b.width, 32);
  ASSERT_EQ(liBlockImagePlane(plane.data(), pw, 1, 0, &b, 1), 0);
  for (int32_t y = 0; y < ph; ++y) {
    const uint8_t* row = b.samples + y * b.pitch;
    for (int32_t j = 0; j < 16; ++j) EXPECT_EQ(row[j], plane[y * pw + 16 + j]) << j;
    // The axis is block column 15. The check ends at column 30, which equals column 0; column 31
    // has no partner in the block.
    for (int32_t k = 0; k < 15; ++k) EXPECT_EQ(row[16 + k], row[14 - k]) << k;
  }
  // Storing writes the region only, never past the plane.
  std::vector<uint8_t> out(pw * ph, 0);
  ASSERT_EQ(liBlockImagePlane(out.data(), pw, 1, 0, &b, 0), 0);
  // Columns 16 to 23 were loaded as margin and must stay 0 in the output.
  for (int32_t x = 0; x < pw; ++x) EXPECT_EQ(out[x], x >= 24 ? plane[x] : 0) << x;
  liBlockRelease(nullptr, &b);
}

TEST(LiBlockTest, PadMirrorStopsAtTwiceTheValidWidth) {
  uint8_t row[10];
  for (int i = 0; i < 10; ++i) row[i] = static_cast<uint8_t>(10 * i);
  // Columns 1 to 3 are valid, holding 10, 20 and 30. Column 0 takes column 2; columns 4, 5 and 6
  // take columns 2, 1 and 0; from column 7 on the old values stay.
  const LiRect valid = {1, 0, 4, 1};
  liPadMirror(row, 10, 1, 10, LI_BLOCK_U8, &valid);
  EXPECT_EQ((std::vector<int>(row, row + 10)), (std::vector<int>{20, 10, 20, 30, 20, 10, 20, 70, 80, 90}));
  // Rows below are limited the same way; a 16-bit type is left alone.
  uint8_t col[6] = {1, 2, 3, 4, 5, 6};
  // Rows 0 and 1 are valid: row 2 mirrors row 0 about row 1, and rows 3 to 5 keep their values.
  const LiRect v2 = {0, 0, 1, 2};
  liPadMirror(col, 1, 6, 1, LI_BLOCK_U8, &v2);
  EXPECT_EQ((std::vector<int>(col, col + 6)), (std::vector<int>{1, 2, 1, 4, 5, 6}));
  uint8_t wide[4] = {1, 2, 3, 4};
  liPadMirror(wide, 4, 1, 4, LI_BLOCK_U16, &valid);
  EXPECT_EQ((std::vector<int>(wide, wide + 4)), (std::vector<int>{1, 2, 3, 4}));
}

// An image of random pixels that is released with its scope, so a failed ASSERT that leaves the
// test early still frees it.
struct Image {
  LiImage img{};
  explicit Image(uint32_t code, int32_t w, int32_t h, uint32_t seed) {
    EXPECT_EQ(liImgCreate(nullptr, &img, code, w, h), 0);
    liImgSetPlanes(&img);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) liImgSetPixel(&img, x, y, rng() & 0xFFFFFF);
  }
  ~Image() { liImgRelease(nullptr, &img); }
};

// Loading a pyramid set's level 0 and storing it into a blank image of the
// same layout reproduces every sample the move covers.
TEST(LiBlockTest, LoadThenStoreReproducesTheImage) {
  struct Case {
    uint32_t code;
    bool three;  // all three samples move, else luma only
  } cases[] = {{LI_YUYV, true},     {LI_UYVY, true}, {LI_Y8U4V4, true}, {LI_YVYU_SWAP, false},
               {LI_NV12, true},     {LI_NV21, true}, {LI_YUV, true},    {LI_YYUV, false},
               {LI_YUV420P, false}, {LI_GREY, false}};
  const int32_t w = 40, h = 18;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.code);
    // Different seeds make the images differ at the start, so equal pixels afterwards must come
    // through the blocks.
    Image src(c.code, w, h, 7), dst(c.code, w, h, 8);
    LiPyramidSet set{};
    const LiRect margins = {8, 8, 8, 8};
    // Luma-only cases ask for 0 levels in the other pyramids. The set then holds one pyramid, and
    // liPyramidSetImage takes its single-plane path.
    ASSERT_EQ(liPyramidSetCreate(nullptr, &set, c.code, w, h, nullptr, &margins, nullptr, 1, c.three ? 1 : 0, 0), 0);
    liPyramidSetSetRoi(&set, 0, 0, w, h, w, h);
    ASSERT_EQ(liPyramidSetImage(&set, &src.img, 1), 0);
    ASSERT_EQ(liPyramidSetImage(&set, &dst.img, 0), 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // Luma sits above bit 15 of the pixel value, so the luma-only cases compare after a shift
        // by 16.
        const uint32_t a = liImgGetPixel(&src.img, x, y), b = liImgGetPixel(&dst.img, x, y);
        if (c.three)
          ASSERT_EQ(a, b) << x << "," << y;
        else
          ASSERT_EQ(a >> 16, b >> 16) << x << "," << y;
      }
    // And back into the source itself changes nothing.
    std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(src.img.plane0 ? src.img.plane0 : src.img.data),
                                reinterpret_cast<uint8_t*>(src.img.plane0 ? src.img.plane0 : src.img.data) + w * h);
    // The blocks still hold the source's own samples, so this store must leave its first w * h
    // bytes unchanged.
    ASSERT_EQ(liPyramidSetImage(&set, &src.img, 0), 0);
    EXPECT_EQ(std::memcmp(before.data(), reinterpret_cast<uint8_t*>(src.img.plane0 ? src.img.plane0 : src.img.data),
                          before.size()),
              0);
    liPyramidSetRelease(nullptr, &set);
    EXPECT_EQ(set.pyramids, nullptr);
  }
}

TEST(LiBlockTest, ThreePlaneMoveOfPlanar420MovesNothing) {
  Image src(LI_YUV420P, 16, 8, 3);
  LiBlock b[3] = {};
  const int32_t size[2] = {16, 8};
  for (auto& blk : b) ASSERT_EQ(liBlockCreate(nullptr, &blk, LI_BLOCK_U8, nullptr, size, 16, 8), 0);
  // The filler shows any write: the call has to return 0 and still leave every byte at 0xEE.
  for (auto& blk : b) std::memset(blk.samples, 0xEE, blk.pitch * blk.height);
  EXPECT_EQ(liBlocksImage3(&src.img, &b[0], &b[1], &b[2], 1), 0);
  for (auto& blk : b)
    for (int i = 0; i < blk.pitch * blk.height; ++i) ASSERT_EQ(blk.samples[i], 0xEE);
  for (auto& blk : b) liBlockRelease(nullptr, &blk);
}

TEST(LiBlockTest, BgrLumaLoadAndDeltaStore) {
  uint8_t bgr[12] = {10, 20, 30, 250, 250, 250, 0, 0, 0, 5, 5, 5};
  LiImage img{};
  img.width = 4;
  img.height = 1;
  img.format = LI_BGR;
  img.pitch = 12;
  img.data = reinterpret_cast<intptr_t>(bgr);
  LiBlock b{};
  const int32_t size[2] = {4, 1};
  ASSERT_EQ(liBlockCreate(nullptr, &b, LI_BLOCK_U8, nullptr, size, 4, 1), 0);
  ASSERT_EQ(liBlockImage(&img, &b, 1), 0);
  // The weights are for red, green and blue over 32768, with 16384 added to round: 732384 >> 15 =
  // 22.
  EXPECT_EQ(b.samples[0], (9798 * 30 + 19235 * 20 + 3736 * 10 + 16384) >> 15);
  EXPECT_EQ(b.samples[1], 250);
  // A store adds the change in luma to all three channels: 22 to 32 turns 10, 20, 30 into 20, 30,
  // 40. The last pixel's luma is unchanged, so its bytes are too.
  b.samples[0] = static_cast<uint8_t>(b.samples[0] + 10);
  b.samples[1] = 255;  // +5, clamped at 255
  b.samples[2] = 3;
  ASSERT_EQ(liBlockImage(&img, &b, 0), 0);
  EXPECT_EQ((std::vector<int>(bgr, bgr + 12)), (std::vector<int>{20, 30, 40, 255, 255, 255, 3, 3, 3, 5, 5, 5}));

  // 5-6-5: the luma of the widened channels, and the change spread on store.
  uint8_t p565[2];
  const uint16_t v = (20 << 11) | (40 << 5) | 10;
  // The pixel is stored low byte first.
  p565[0] = static_cast<uint8_t>(v);
  p565[1] = static_cast<uint8_t>(v >> 8);
  img.width = 1;
  img.format = LI_RGB565;
  img.pitch = 4;
  img.data = reinterpret_cast<intptr_t>(p565);
  b.plane_width = 1;  // the block now covers a one-pixel plane
  ASSERT_EQ(liBlockImage(&img, &b, 1), 0);
  // The channels 20, 40 and 10 widen to 160, 160 and 80 by shifts of 3, 2 and 3. Those shifts are
  // folded into the weights, for example 78384 = 8 * 9798, and the luma is 151.
  const int y565 = (78384 * 20 + 76940 * 40 + 29888 * 10 + 16384) >> 15;
  EXPECT_EQ(b.samples[0], y565);
  const int y0 = (9798 * 160 + 19235 * 160 + 29888 * 10 + 16384) >> 15;
  b.samples[0] = static_cast<uint8_t>(y0 + 16);
  ASSERT_EQ(liBlockImage(&img, &b, 0), 0);
  const uint16_t got = static_cast<uint16_t>(p565[0] | (p565[1] << 8));
  // The +16 goes to the widened channels, giving 176, 176 and 96, which pack again as 22, 44 and
  // 12.
  EXPECT_EQ(got, (((160 + 16) >> 3) << 11) | (((160 + 16) >> 2) << 5) | ((80 + 16) >> 3));
  liBlockRelease(nullptr, &b);
}

TEST(LiBlockTest, StridedMoveIntoAnUnsupportedTypeFails) {
  uint8_t plane[8] = {};
  LiBlock b{};
  const int32_t size[2] = {2, 1};
  // Creating a block of this type works; it is the move that has to report the sample type.
  ASSERT_EQ(liBlockCreate(nullptr, &b, 0x30, nullptr, size, 2, 1), 0);
  EXPECT_EQ(liBlockImageRect(plane, 8, 2, 0, &b, 0, 0, 2, 1, 1), LI_ERR_SAMPLE_TYPE);
  liBlockRelease(nullptr, &b);
}

// Lists the arena's blocks by stepping from header to header, 8 bytes plus the block's size each
// time, until a size of -1 marks the end.
std::vector<MemArenaBlock> Chain(MemArena* arena) {
  std::vector<MemArenaBlock> blocks;
  auto* p = reinterpret_cast<char*>(arena);
  for (;;) {
    MemArenaBlock h;
    // Copies the header out instead of reading raw storage through a typed pointer.
    std::memcpy(&h, p, sizeof h);
    if (h.size == -1) break;
    blocks.push_back(h);
    p += 8 + h.size;
  }
  return blocks;
}

TEST(LiBlockTest, SharedPyramidReleasedIntoAnArenaLeavesOneFreeBlock) {
  alignas(16) static unsigned char storage[1 << 16];
  MemArena* arena = arena_init(storage, sizeof storage);
  // The size of the single free block before any allocation, which the arena must show again at
  // the end.
  const int32_t fresh = Chain(arena)[0].size;
  LiPyramidSet set{};
  const LiRect level = {6, 6, 6, 6}, detail = {2, 2, 2, 2};
  ASSERT_EQ(liPyramidSetCreate(arena, &set, LI_YUYV, 64, 32, nullptr, &level, &detail, 3, 2, 1), 0);
  ASSERT_EQ(set.count, 3);
  const LiPyramid& y = set.pyramids[0];
  // Shared detail blocks have the level block's valid origin and pitch.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(y.detail[i].pitch, y.level[i].pitch);
    // Compares the first samples inside the margins, as the samples pointers themselves differ
    // with margins of 6 and 2.
    EXPECT_EQ(y.detail[i].samples + y.detail[i].margin_top * y.detail[i].pitch + y.detail[i].margin_left,
              y.level[i].samples + y.level[i].margin_top * y.level[i].pitch + y.level[i].margin_left);
    // The 8-bit type 0x10 plus the 0x100 that marks detail blocks.
    EXPECT_EQ(y.detail[i].type, 0x110);
  }
  EXPECT_EQ(y.level[1].plane_width, 32);
  EXPECT_EQ(set.pyramids[1].level[0].plane_width, 32);
  EXPECT_EQ(set.pyramids[1].level[0].margin_left, 3);
  // Shows that the set really drew on this arena, so that the final check means something.
  EXPECT_GT(Chain(arena).size(), 1u);
  liPyramidSetRelease(arena, &set);
  const auto chain = Chain(arena);
  // A single free block of the old size shows that all buffers came back and were joined, with
  // shared ones freed once.
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0].size, fresh);
  EXPECT_EQ(chain[0].used, 0);
}

TEST(LiBlockTest, RegionOfInterestHalvesPerLevelAndForChroma) {
  LiPyramidSet set{};
  const LiRect level = {4, 4, 4, 4};
  ASSERT_EQ(liPyramidSetCreate(nullptr, &set, LI_NV12, 100, 60, nullptr, &level, nullptr, 2, 1, 0), 0);
  EXPECT_EQ(liPyramidSetSetRoi(&set, 20, 10, 90, 40, 100, 60), 1);
  const LiBlock& l0 = set.pyramids[0].level[0];
  EXPECT_EQ(l0.region_x, 20);
  EXPECT_EQ(l0.width, 90 + 8 - 10);  // 20 + 90 passes the limit by 10
  EXPECT_EQ(l0.height, 40 + 8);
  const LiBlock& l1 = set.pyramids[0].level[1];
  EXPECT_EQ(l1.region_x, 10);
  // Level 1 halves everything: 10 + 45 passes the limit of 50 by 5.
  EXPECT_EQ(l1.width, 45 + l1.margin_left + l1.margin_right - 5);
  const LiBlock& u = set.pyramids[1].level[0];
  EXPECT_EQ(u.region_x, 10);
  EXPECT_EQ(u.region_y, 5);
  // Chroma planes are half as large both ways, so the region starts at 10 and is 45 wide. Margins
  // of 2 + 2 are added and the 5 columns past 50 taken off, which gives 44.
  EXPECT_EQ(u.width, 45 + 4 - 5);
  liPyramidSetRelease(nullptr, &set);
}

}  // namespace
