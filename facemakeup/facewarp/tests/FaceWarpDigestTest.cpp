// Output digests of every mode at level 100 on textured pictures, in both
// formats, on a level and a turned face. The digests were recorded from the
// first, plain per-pixel form of the sampling loops; the faster loops must
// give the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "facewarp/FaceWarp.h"

namespace {

// Hashes the bytes in order, with the product wrapping at 64 bits. The recorded digests depend on
// the start value, the multiplier and the xor coming before the multiplication, so none of these
// can change without recording them again.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// A size x size picture (rows padded by 8 bytes) of xorshift noise over a
// diagonal ramp, and a face's landmarks scaled from a 640-pixel layout and
// turned by `angle` degrees about (320, 330).
struct Scene {
  int32_t size, pitch;
  std::vector<uint8_t> px;
  std::vector<fcx_point> lm;

  Scene(int32_t s, int32_t format, int32_t angle) : size(s) {
    const int32_t bpp = format == ZFW_FORMAT_YUYV ? 2 : 3;
    // The 8 spare bytes make the pitch differ from the row's pixel bytes, so code that confuses
    // the two gives another digest. At size 640 the pitch is 1288 for YUYV and 1928 for three
    // bytes a pixel.
    pitch = bpp * s + 8;
    px.assign(static_cast<size_t>(pitch) * s, 0);
    // A fixed seed makes the noise the same in each run; adding the size gives the two sizes
    // different noise.
    uint32_t x = 12345u + static_cast<uint32_t>(s);
    for (int32_t y = 0; y < s; ++y)
      for (int32_t i = 0; i < bpp * s; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // At most 63 + 159 = 222, so the sum fits a byte. The padding stays zero and does not
        // advance the noise.
        px[static_cast<size_t>(y) * pitch + i] = static_cast<uint8_t>((x & 63) + ((i / bpp + y) % 160));
      }
    // Landmark index, then x and y in the 640-pixel layout.
    const int table[][3] = {{39, 200, 280}, {57, 440, 280}, {75, 250, 450}, {81, 390, 450}, {65, 290, 320},
                            {72, 350, 320}, {67, 280, 390}, {70, 360, 390}, {3, 150, 420},  {15, 490, 420},
                            {23, 270, 230}, {24, 290, 234}, {30, 370, 230}, {29, 350, 234}, {63, 305, 290},
                            {74, 335, 290}};
    const double k = s / 640.0, c = std::cos(angle * M_PI / 180), sn = std::sin(angle * M_PI / 180);
    auto place = [&](double px0, double py0) {
      // The turn is made in layout units and the scaling comes last. At size 1002 and angle 0,
      // landmark 39 at (200, 280) becomes (313.125, 438.375), cut to (313, 438).
      const double dx = px0 - 320, dy = py0 - 330;
      return fcx_point{static_cast<int32_t>(k * (320 + c * dx - sn * dy)), static_cast<int32_t>(k * (330 + sn * dx + c * dy))};
    };
    // Landmarks missing from the table sit at the turning point; the loop then overwrites the
    // listed ones.
    lm.assign(95, place(320, 330));
    for (const auto& t : table) lm[t[0]] = place(t[1], t[2]);
  }
};

// Runs two sizes, two formats, two angles and six modes, 48 cases, and compares whole output
// buffers by digest. A change in rounding by one unit in one byte is enough to fail. Mode 6 in
// format 1 has the same digest at both angles, so its output there does not depend on the turn.
TEST(FaceWarpDigest, EveryModeGivesTheRecordedBytes) {
  const struct {
    int32_t size, format, angle, mode;
    uint64_t digest;
  } cases[] = {
      {640, 1, 0, 1, 0xccaaaa664372297bull},
      {640, 1, 0, 2, 0xfba3718de7723d5dull},
      {640, 1, 0, 3, 0xf1a10ba0d62b0ba7ull},
      {640, 1, 0, 4, 0xa4c39748d7069e39ull},
      {640, 1, 0, 5, 0x171c293e29379150ull},
      {640, 1, 0, 6, 0x2ec854f158b19ac7ull},
      {640, 1, 20, 1, 0x1a10e881f50f67b7ull},
      {640, 1, 20, 2, 0x9fd82382610a76f8ull},
      {640, 1, 20, 3, 0x15d6010e5f7e7da7ull},
      {640, 1, 20, 4, 0x512664f885642f62ull},
      {640, 1, 20, 5, 0x499909b01e572d86ull},
      {640, 1, 20, 6, 0x2ec854f158b19ac7ull},
      {640, 3, 0, 1, 0x1e1143f7cc49b5d0ull},
      {640, 3, 0, 2, 0xb5444793e8752afbull},
      {640, 3, 0, 3, 0x1fdd62bb658ef042ull},
      {640, 3, 0, 4, 0x89701be2fbd6cd00ull},
      {640, 3, 0, 5, 0xf742c2810c52215aull},
      {640, 3, 0, 6, 0x777ed5574d79ca18ull},
      {640, 3, 20, 1, 0xfd89336e1412c4d7ull},
      {640, 3, 20, 2, 0x80cabaae7f928819ull},
      {640, 3, 20, 3, 0x59a14aeeb54189f0ull},
      {640, 3, 20, 4, 0x27a9473bef439fa1ull},
      {640, 3, 20, 5, 0x28395c8944813fd2ull},
      {640, 3, 20, 6, 0x266b68fcae04294bull},
      {1002, 1, 0, 1, 0x90c65a3adf08ec77ull},
      {1002, 1, 0, 2, 0x7d76e884ef151921ull},
      {1002, 1, 0, 3, 0x50b55fe1d0652b82ull},
      {1002, 1, 0, 4, 0xbff2ad61afa24064ull},
      {1002, 1, 0, 5, 0xdeaaf1ab8319d569ull},
      {1002, 1, 0, 6, 0x35862df60e03eccfull},
      {1002, 1, 20, 1, 0x50ed47a851f1f894ull},
      {1002, 1, 20, 2, 0xf2eaff2e0723988eull},
      {1002, 1, 20, 3, 0x4386e18c44b4e87eull},
      {1002, 1, 20, 4, 0x74915b70110e542dull},
      {1002, 1, 20, 5, 0x4489868260f5189full},
      {1002, 1, 20, 6, 0x35862df60e03eccfull},
      {1002, 3, 0, 1, 0x713d83d2f55bdd6aull},
      {1002, 3, 0, 2, 0x10ea41e73b5cd51bull},
      {1002, 3, 0, 3, 0x6aca11851ab14b42ull},
      {1002, 3, 0, 4, 0x178052e056c71490ull},
      {1002, 3, 0, 5, 0xe29a287d516e7322ull},
      {1002, 3, 0, 6, 0xf5bce055b3e4022eull},
      {1002, 3, 20, 1, 0xcc59ad05e951010dull},
      {1002, 3, 20, 2, 0x1d9ba66a7d8ddef5ull},
      {1002, 3, 20, 3, 0xcc7605093ddba5fcull},
      {1002, 3, 20, 4, 0x75d3d8ac8e593bb1ull},
      {1002, 3, 20, 5, 0xc5b9d70f0ba0596aull},
      {1002, 3, 20, 6, 0x20e3b179ceb22d77ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " format " << c.format << " angle " << c.angle << " mode " << c.mode);
    // Built afresh for each case, so nothing one case does to the pixels can reach the next.
    Scene scene(c.size, c.format, c.angle);
    ZfwHandle* h = nullptr;
    // A failed ASSERT leaves the whole test, since the calls below need the handle.
    ASSERT_EQ(ZFW_Init(nullptr, c.mode, &h), 0);
    ZFW_SetLevel(h, 100);
    LiRect face{0, 0, c.size, c.size};
    LiFacesWarp faces{&face, 0, 1, scene.lm.data(), 95};
    LiImage src{};
    src.width = c.size;
    src.height = c.size;
    src.format = c.format;
    src.pitch = scene.pitch;
    src.data = reinterpret_cast<intptr_t>(scene.px.data());
    // The digest covers the row padding too. Bytes the warp leaves alone hash as 7, while a stray
    // write into the padding changes the result.
    std::vector<uint8_t> out(scene.px.size(), 7);
    LiImage dst = src;
    dst.data = reinterpret_cast<intptr_t>(out.data());
    EXPECT_EQ(ZFW_Face_Warping(h, &src, &faces, &dst), 0);
    // EXPECT rather than ASSERT, so the handle is still released and the remaining cases run.
    EXPECT_EQ(Fnv1a(out), c.digest);
    ZFW_UnInit(h);
  }
}

}  // namespace
