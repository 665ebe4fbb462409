// The texture pass over random levels of both sample types and every code,
// keep factor and level: the bytes it writes are pinned by a checksum per
// case, taken when the pass did its own block sums, so that moving the sums
// onto the shared block kernels cannot change a single output byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "plan/FsPlan.h"
#include "skinsmooth/SmoothPasses.h"

namespace {

struct Level {
  LiBlock block{};
  explicit Level(int32_t type, int32_t w, int32_t h, std::mt19937& rng) {
    const LiRect m = {8, 8, 8, 8};
    EXPECT_EQ(0, liBlockAllocMargins(nullptr, &block, type, &m, w, h));
    // Smooth ramps with noise: similar blocks nearby, so that candidates
    // get weights and quiet blocks exist.
    std::uniform_int_distribution<int> noise(-6, 6);
    for (int32_t y = 0; y < block.height; ++y)
      for (int32_t x = 0; x < block.width; ++x) {
        const int v = (x * 3 + y * 2) % 90 + noise(rng) + ((x / 16 + y / 16) % 3 == 0 ? noise(rng) * 6 : 0);
        block.samples[y * block.pitch + x] =
            type == LI_BLOCK_S8 ? static_cast<uint8_t>(static_cast<int8_t>(v - 45)) : static_cast<uint8_t>(v + 80);
      }
  }
  ~Level() { liBlockRelease(nullptr, &block); }
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;
};

uint64_t Fnv(const LiBlock& b) {
  uint64_t h = 1469598103934665603ull;
  for (int32_t y = 0; y < b.height; ++y)
    for (int32_t x = 0; x < b.width; ++x) h = (h ^ b.samples[y * b.pitch + x]) * 1099511628211ull;
  return h;
}

TEST(FsTexture, OutputBytesOfEveryCaseArePinned) {
  struct Case {
    int32_t type, code, keep, plane, level, variant2;
    bool coarse;
    uint64_t fnv;
  };
  const Case cases[] = {
      {LI_BLOCK_U8, 0x10, 96, 0, 0, 0, false, 0x92c4b7d48e85cd03ull},  {LI_BLOCK_U8, 0x11, 96, 0, 1, 0, true, 0xa2c2672468463986ull},
      {LI_BLOCK_U8, 0x21, 200, 0, 2, 1, false, 0xa7c0eac4395e7c34ull}, {LI_BLOCK_U8, 0x10, 0, 0, 0, 1, false, 0xcae5b42ff1273976ull},
      {LI_BLOCK_U8, 0x15, 128, 1, 1, 1, true, 0x4b1dd1ca5669154cull},  {LI_BLOCK_U8, 0x20, 40, 1, 0, 1, false, 0xd3415d72872e757cull},
      {LI_BLOCK_S8, 0x10, 96, 0, 0, 0, false, 0x267d2a9988358ddbull},  {LI_BLOCK_S8, 0x11, 160, 0, 1, 1, false, 0xbc1f8b77ded99102ull},
      {LI_BLOCK_S8, 0x21, 64, 1, 2, 1, false, 0xb8f175f9d9034fa9ull},  {LI_BLOCK_S8, 0x14, 10, 0, 0, 1, false, 0x600e4630026e9821ull},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(7u + static_cast<unsigned>(c.code * 31 + c.keep));
    Level level(c.type, 61, 45, rng);
    Level coarse(LI_BLOCK_U8, 32, 24, rng);
    // One weight a block, 4 before the box; some blocks get none.
    const int32_t ww = 61 + 8, wh = 45 + 8;
    std::vector<uint8_t> weights(static_cast<size_t>(ww) * wh);
    std::uniform_int_distribution<int> weight(0, 255);
    for (auto& w : weights) w = static_cast<uint8_t>(weight(rng) < 30 ? 0 : weight(rng));
    FsLevelContext ctx{};
    ctx.keep = c.keep;
    ctx.plane = c.plane;
    ctx.level = c.level;
    ctx.levels = 4;
    ctx.code = c.code;
    ctx.coarse = c.coarse ? &coarse.block : nullptr;
    ctx.variant2 = c.variant2;
    ctx.weights = weights.data();
    ctx.weights_pitch = ww;
    ctx.weights_width = ww;
    ctx.weights_height = wh;
    ctx.scale_x = ctx.scale_y = 1;
    const uint64_t before = Fnv(level.block);
    ASSERT_EQ(0, fsTexturePass(nullptr, &level.block, &ctx));
    const uint64_t after = Fnv(level.block);
    EXPECT_NE(before, after) << "code " << c.code << " changed nothing";
    EXPECT_EQ(after, c.fnv) << std::hex << "code 0x" << c.code << std::dec << " keep " << c.keep;
  }
}

}  // namespace
