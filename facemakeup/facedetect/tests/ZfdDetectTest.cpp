/*
 * Runs the face detector through ZFD_Init and ZFD_Detect and checks return codes, work sizes, face
 * rectangles, the callback and tracking between calls. Pictures start as a Grey, read from the
 * portrait or built in the test, and Bgr, Yuyv or Planar packs them into the byte layout that goes
 * with the pixel type. A Detector holds the state of one session: its pool must exist before
 * ZFD_Init, and ZFD_Init must succeed before ZFD_Detect can use the handle. The Detect helper runs
 * both steps on one Detector, and found rectangles are matched against a hand-drawn one by IoU.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "detect/ZfdInternal.h"
#include "facedetect/FaceDetect.h"

// This file's names stay its own: test programs compile several files as
// one unit.
namespace zfd_detect_test {
namespace {

// In bytes; Detector divides it by 4 because its buffer is made of 32-bit words.
constexpr int32_t kEngineSize = 7340032;

struct Detector {
  // The pool lives inside buffer, so pool is valid only as long as this vector is neither resized
  // nor destroyed.
  Detector() : buffer(kEngineSize / 4) { pool = ZFD_PoolCreate(buffer.data(), kEngineSize); }
  std::vector<uint32_t> buffer;
  ZfdPool* pool = nullptr;
  ZfdHandle* handle = nullptr;
  LiFaces faces{nullptr, 0};
};

struct Grey {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

Grey ReadPortrait() {
  Grey g;
  std::ifstream in(ZFD_PORTRAIT, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> g.width >> g.height >> maxval;
  // Takes the single whitespace byte that ends the header. Without it the first pixel would be
  // that byte and the whole picture would sit one pixel to the right.
  in.get();
  g.pixels.resize(static_cast<size_t>(g.width) * g.height);
  in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
  return g;
}

Grey Doubled(const Grey& g) {
  Grey d{g.width * 2, g.height * 2, {}};
  d.pixels.resize(static_cast<size_t>(d.width) * d.height);
  for (int32_t y = 0; y < d.height; ++y)
    for (int32_t x = 0; x < d.width; ++x) d.pixels[static_cast<size_t>(y) * d.width + x] = g.pixels[static_cast<size_t>(y / 2) * g.width + x / 2];
  return d;
}

// 24-bit rows padded to 4; the colour of a grey pixel from tint(grey).
template <typename Tint>
std::vector<uint8_t> Bgr(const Grey& g, Tint tint) {
  // Rounds the row up to a multiple of 4: 512 pixels need 1536 bytes and get no padding, 639 need
  // 1917 and get 1920.
  const int32_t stride = (g.width * 3 + 3) & ~3;
  std::vector<uint8_t> out(static_cast<size_t>(stride) * g.height, 0);
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) {
      uint8_t bgr[3];
      tint(g.pixels[static_cast<size_t>(y) * g.width + x], bgr);
      std::copy(bgr, bgr + 3, &out[static_cast<size_t>(y) * stride + 3 * x]);
    }
  return out;
}

std::vector<uint8_t> Yuyv(const Grey& g) {
  const int32_t stride = (g.width * 2 + 3) & ~3;
  // Grey goes to the even bytes only; the odd ones keep the fill value 128, which is neutral
  // chroma, so the picture has no colour.
  std::vector<uint8_t> out(static_cast<size_t>(stride) * g.height, 128);
  for (int32_t y = 0; y < g.height; ++y)
    for (int32_t x = 0; x < g.width; ++x) out[static_cast<size_t>(y) * stride + 2 * x] = g.pixels[static_cast<size_t>(y) * g.width + x];
  return out;
}

// Planar 4:2:0, neutral chroma.
std::vector<uint8_t> Planar(const Grey& g) {
  std::vector<uint8_t> out(g.pixels);
  // Adds two quarter-size planes after the grey one: 512 x 512 gives 262144 + 2 x 65536 = 393216
  // bytes. Rows are not padded here.
  out.resize(g.pixels.size() + 2 * static_cast<size_t>(g.width / 2) * (g.height / 2), 128);
  return out;
}

void GreyTint(uint8_t v, uint8_t* bgr) { bgr[0] = bgr[1] = bgr[2] = v; }

double IoU(const LiRect& a, const LiRect& b) {
  // Edges are inclusive, hence the + 1: left 163 and right 283 make a width of 121. A result of
  // zero or less means that the rectangles do not overlap.
  const double ix = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
  const double iy = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
  if (ix <= 0 || iy <= 0) return 0;
  const double area_a = double(a.right - a.left + 1) * (a.bottom - a.top + 1);
  const double area_b = double(b.right - b.left + 1) * (b.bottom - b.top + 1);
  return ix * iy / (area_a + area_b - ix * iy);
}

int32_t Detect(Detector& d, const ZfdImageInfo& info, const std::vector<uint8_t>& pixels, ZfdCallback cb = nullptr,
               void* user = nullptr) {
  const int32_t init = ZFD_Init(d.pool, &info, &d.faces, &d.handle, 10);
  // The offset keeps a failed ZFD_Init apart from a result of ZFD_Detect: 21 from the first shows
  // up as 1021, while a plain 3 can only come from the second.
  if (init != 0) return 1000 + init;
  return ZFD_Detect(d.pool, d.handle, pixels.data(), &d.faces, cb, user);
}

TEST(ZfdInit, ArgumentsAndPixelTypes) {
  Detector d;
  ASSERT_NE(d.pool, nullptr);
  ZfdImageInfo info{640, 480, 1, 0};
  EXPECT_EQ(ZFD_Init(nullptr, &info, &d.faces, &d.handle, 10), 2);
  EXPECT_EQ(ZFD_Init(d.pool, &info, nullptr, &d.handle, 10), 2);
  EXPECT_EQ(ZFD_Init(d.pool, &info, &d.faces, &d.handle, 0), 2);
  EXPECT_EQ(d.handle, nullptr);
  for (int32_t type : {0, 2, 3, 6}) {
    info.type = type;
    EXPECT_EQ(ZFD_Init(d.pool, &info, &d.faces, &d.handle, 10), 11) << type;
  }
  for (int32_t type : {1, 4, 5}) {
    // A detector of its own for each type, so every ZFD_Init starts with a whole pool and a null
    // handle, and the checks below cannot pass on leftovers.
    Detector fresh;
    info.type = type;
    EXPECT_EQ(ZFD_Init(fresh.pool, &info, &fresh.faces, &fresh.handle, 10), 0) << type;
    EXPECT_NE(fresh.handle, nullptr);
    EXPECT_NE(fresh.faces.rects, nullptr);
    EXPECT_EQ(fresh.faces.count, 0);
  }
}

TEST(ZfdInit, PoolTooSmallForTheCascadeGives21) {
  // Enough for ZFD_PoolCreate, but less than the 446324 bytes of the cascade table, so the failure
  // has to come from ZFD_Init.
  std::vector<uint32_t> buffer(300000 / 4);
  ZfdPool* pool = ZFD_PoolCreate(buffer.data(), 300000);
  ASSERT_NE(pool, nullptr);
  ZfdImageInfo info{64, 64, 1, 0};
  LiFaces faces{nullptr, 0};
  ZfdHandle* handle = nullptr;
  EXPECT_EQ(ZFD_Init(pool, &info, &faces, &handle, 10), 21);
  EXPECT_EQ(handle, nullptr);
}

TEST(ZfdDetect, NothingInUniformGreyOrWithoutSkin) {
  Grey grey{320, 240, std::vector<uint8_t>(320 * 240, 128)};
  Detector uniform;
  EXPECT_EQ(Detect(uniform, {320, 240, 1, 0}, Bgr(grey, GreyTint)), 0);
  EXPECT_EQ(uniform.faces.count, 0);
  // The portrait in blue: every mask cell fails the skin test.
  const Grey portrait = ReadPortrait();
  Detector blue;
  EXPECT_EQ(Detect(blue, {portrait.width, portrait.height, 1, 0},
                   Bgr(portrait, [](uint8_t v, uint8_t* bgr) { bgr[0] = v; bgr[1] = v / 2; bgr[2] = v / 4; })),
            0);
  EXPECT_EQ(blue.faces.count, 0);
}

TEST(ZfdDetect, NullArgumentsGive2) {
  Detector d;
  ZfdImageInfo info{64, 64, 1, 0};
  ASSERT_EQ(ZFD_Init(d.pool, &info, &d.faces, &d.handle, 10), 0);
  std::vector<uint8_t> pixels(64 * 64 * 3, 100);
  EXPECT_EQ(ZFD_Detect(d.pool, nullptr, pixels.data(), &d.faces, nullptr, nullptr), 2);
  EXPECT_EQ(ZFD_Detect(d.pool, d.handle, nullptr, &d.faces, nullptr, nullptr), 2);
  EXPECT_EQ(ZFD_Detect(d.pool, d.handle, pixels.data(), nullptr, nullptr, nullptr), 2);
}

TEST(ZfdInit, WorkScaleAndSizes) {
  // The longer side decides: above 640 it is divided by 640 and both sides shrink by that scale.
  // 1000 x 700 gives 1000 / 640 = 1.5625 and 700 / 1.5625 = 448. The scales used here are exact in
  // binary, so comparing floats for equality works.
  struct Case {
    int32_t width, height;
    float scale;
    int32_t work_width, work_height;
  } cases[] = {{639, 480, 1.0f, 639, 480}, {640, 480, 1.0f, 640, 480}, {1280, 960, 2.0f, 640, 480},
               {480, 1280, 2.0f, 240, 640}, {1000, 700, 1.5625f, 640, 448}, {1, 1, 1.0f, 1, 1}};
  for (const Case& c : cases) {
    Detector d;
    const ZfdImageInfo info{c.width, c.height, 1, 0};
    ASSERT_EQ(ZFD_Init(d.pool, &info, &d.faces, &d.handle, 10), 0) << c.width;
    EXPECT_EQ(d.handle->work->scale, c.scale) << c.width;
    EXPECT_EQ(d.handle->work->work_width, c.work_width) << c.width;
    EXPECT_EQ(d.handle->work->work_height, c.work_height) << c.width;
  }
}

// At scale 2 the work image takes every second pixel: a picture of doubled
// pixels gives the faces of the original, doubled.
TEST(ZfdDetect, LargePictureWorksAtHalfSizeWithIntegerSteps) {
  const Grey portrait = ReadPortrait();
  // 640 x 480 is the largest size of this shape that still works at scale 1, and its double works
  // at scale 2 on an equally large work image. The portrait is 512 wide, so columns 512 to 639
  // repeat column 511.
  Grey crop{640, 480, std::vector<uint8_t>(640 * 480, 0)};
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x)
      crop.pixels[static_cast<size_t>(y) * 640 + x] =
          portrait.pixels[static_cast<size_t>(std::min(y, 511)) * 512 + std::min(x, 511)];
  Detector base, doubled;
  ASSERT_EQ(Detect(base, {640, 480, 1, 0}, Bgr(crop, GreyTint)), 0);
  ASSERT_EQ(Detect(doubled, {1280, 960, 1, 0}, Bgr(Doubled(crop), GreyTint)), 0);
  ASSERT_GE(base.faces.count, 1);
  ASSERT_EQ(doubled.faces.count, base.faces.count);
  for (int32_t i = 0; i < base.faces.count; ++i) {
    EXPECT_EQ(doubled.faces.rects[i].left, 2 * base.faces.rects[i].left);
    EXPECT_EQ(doubled.faces.rects[i].top, 2 * base.faces.rects[i].top);
    // Edges scale as plain coordinates: an inclusive right edge of 283 becomes 566, not 567.
    EXPECT_EQ(doubled.faces.rects[i].right, 2 * base.faces.rects[i].right);
    EXPECT_EQ(doubled.faces.rects[i].bottom, 2 * base.faces.rects[i].bottom);
  }
}

struct CallbackLog {
  // The -1 values below differ from what the detector reports, so a callback that never ran cannot
  // look like one that did.
  int calls = 0;
  int32_t percent = -1, reserved = -1;
  void* user = nullptr;
};

int32_t StopAtTheEnd(int32_t percent, int32_t reserved, void* user) {
  auto* log = static_cast<CallbackLog*>(user);
  ++log->calls;
  log->percent = percent;
  log->reserved = reserved;
  log->user = user;
  return 1;
}

// The portrait's face, drawn by hand at 512 pixels.
constexpr LiRect kFace{163, 58, 283, 178};

TEST(ZfdDetect, PortraitInEachFormAndSize) {
  const Grey small = ReadPortrait();
  ASSERT_EQ(small.width, 512);
  const Grey large = Doubled(small);
  struct Case {
    const char* name;
    const Grey* picture;
    int32_t type, factor;
  } cases[] = {{"24-bit 512", &small, 1, 1}, {"YUYV 512", &small, 4, 1}, {"24-bit 1024", &large, 1, 2},
               {"YUYV 1024", &large, 4, 2}, {"4:2:0 512", &small, 5, 1}};
  for (const Case& c : cases) {
    Detector d;
    const std::vector<uint8_t> pixels =
        c.type == 1 ? Bgr(*c.picture, GreyTint) : c.type == 4 ? Yuyv(*c.picture) : Planar(*c.picture);
    ASSERT_EQ(Detect(d, {c.picture->width, c.picture->height, c.type, 0}, pixels), 0) << c.name;
    // The hand-drawn face in the coordinates of the tested picture; factor 2 turns 163, 58, 283,
    // 178 into 326, 116, 566, 356.
    const LiRect face{kFace.left * c.factor, kFace.top * c.factor, kFace.right * c.factor, kFace.bottom * c.factor};
    int32_t matching = 0;
    for (int32_t i = 0; i < d.faces.count; ++i) {
      const LiRect& r = d.faces.rects[i];
      if (IoU(r, face) >= 0.5) ++matching;
      EXPECT_GE(r.left, 0);
      EXPECT_LT(r.right, c.picture->width);
      EXPECT_LT(r.bottom, c.picture->height);
    }
    // Exactly one match: zero means that the face was missed, two that it was reported twice. One
    // further rectangle elsewhere is tolerated by the limit of 2 below.
    EXPECT_EQ(matching, 1) << c.name;
    EXPECT_LE(d.faces.count, 2) << c.name;
  }
}

TEST(ZfdDetect, CallbackAnsweringOneStopsWithTheFacesWritten) {
  const Grey portrait = ReadPortrait();
  Detector d;
  CallbackLog log;
  // StopAtTheEnd answers 1, which turns the result into 3; the rectangles must still be filled in,
  // as the checks after it show.
  EXPECT_EQ(Detect(d, {portrait.width, portrait.height, 1, 0}, Bgr(portrait, GreyTint), StopAtTheEnd, &log), 3);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.percent, 100);
  EXPECT_EQ(log.reserved, 0);
  EXPECT_EQ(log.user, &log);
  ASSERT_GE(d.faces.count, 1);
  bool found = false;
  for (int32_t i = 0; i < d.faces.count; ++i) found = found || IoU(d.faces.rects[i], kFace) >= 0.5;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace zfd_detect_test

namespace zfd_detect_test {
namespace {

// A second call on the same handle looks only inside the tracked face, finds
// it again and adds nothing; a picture without the face drops it.
TEST(ZfdDetect, SecondCallOnAHandleTracksTheFace) {
  const Grey portrait = ReadPortrait();
  const std::vector<uint8_t> pixels = Bgr(portrait, GreyTint);
  Detector d;
  ASSERT_EQ(Detect(d, {portrait.width, portrait.height, 1, 0}, pixels), 0);
  ASSERT_EQ(d.faces.count, 1);
  EXPECT_EQ(d.handle->work->counter, 1);
  // Calls ZFD_Detect directly, since the Detect helper would run ZFD_Init again and the call would
  // no longer continue on the same handle.
  ASSERT_EQ(ZFD_Detect(d.pool, d.handle, pixels.data(), &d.faces, nullptr, nullptr), 0);
  ASSERT_EQ(d.faces.count, 1);
  EXPECT_GE(IoU(d.faces.rects[0], kFace), 0.5);
  // One hit from the first call and one from the second: the entry was updated, not replaced by a
  // new one.
  EXPECT_EQ(d.handle->tracking->faces[0].hits, 2);
  // As large as the real picture, because the handle still expects the size given to ZFD_Init.
  const std::vector<uint8_t> grey(pixels.size(), 90);
  ASSERT_EQ(ZFD_Detect(d.pool, d.handle, grey.data(), &d.faces, nullptr, nullptr), 0);
  EXPECT_EQ(d.faces.count, 0);
}

}  // namespace
}  // namespace zfd_detect_test
