/*
 * Tests thumbnails made from real picture files: their fitted size, packed byte layout,
 * orientation and caching. Pictures with four coloured quadrants go in, and the helpers read
 * single pixels back out of the packed bytes and name the nearest quadrant colour, so a wrong
 * turn, mirror or row order shows up as a wrong corner. The last test keeps one thumbnailer alive
 * across calls, since the cache belongs to the object, and then reads the same bytes through its
 * interface.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Pictures.h"
#include "Strings.h"
#include "Thumbnailer.h"
#include "testing/Fixtures.h"

namespace fs = std::filesystem;

namespace galvista {
namespace {

class ThumbnailerTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = zx::testing::MakeTempFolder("gxthumb"); }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

// The colour (B, G, R) at a pixel of a packed picture, top row 0.
std::array<uint8_t, 3> Pixel(const std::vector<uint8_t>& packed, int x, int y) {
  int32_t w = 0, h = 0;
  PackedSize(packed, &w, &h);
  // Rows are padded to a multiple of 4 bytes: 50 pixels take 150 bytes but a stride of 152.
  const int32_t stride = (w * 24 + 31) / 32 * 4;
  // Skips the 40-byte header, then counts rows from the end, as the last stored row is the top
  // one. Nothing is bounds-checked, so x and y must lie inside the picture.
  const uint8_t* p = packed.data() + 40 + static_cast<size_t>(stride) * (h - 1 - y) + x * 3;
  return {p[0], p[1], p[2]};
}

// Which quadrant colour a pixel is closest to.
int Quadrant(std::array<uint8_t, 3> c) {
  // Nearest by squared distance, because JPEG loss and scaling shift the colours and an exact
  // match would fail. The start value exceeds the largest possible distance, 3 * 255 * 255 =
  // 195075, so some quadrant is always chosen.
  int best = -1, bestDistance = 1 << 30;
  for (int q = 0; q < 4; ++q) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (c[i] - test::kQuadrant[q][i]) * (c[i] - test::kQuadrant[q][i]);
    if (d < bestDistance) best = q, bestDistance = d;
  }
  return best;
}

// The longer side is brought down to 160 and the other follows: 90x300 becomes 48x160. A picture
// already inside the box, 50x30, is not enlarged.
TEST_F(ThumbnailerTest, FittedPackedPicturesKeepTheAspect) {
  struct Case {
    const char* name;
    int w, h;
    int32_t tw, th;
  } cases[] = {
      {"wide.jpg", 400, 200, 160, 80}, {"tall.png", 90, 300, 48, 160}, {"small.tif", 50, 30, 50, 30},
      {"odd.bmp", 333, 161, 160, 77},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WritePicture(folder_ / c.name, c.w, c.h));
    PackedPicture p = MakePackedThumbnail(folder_ / c.name, kThumbBox);
    ASSERT_TRUE(p);
    int32_t w = 0, h = 0;
    ASSERT_TRUE(PackedSize(*p, &w, &h));
    EXPECT_EQ(w, c.tw);
    // One pixel of rounding is allowed: 161 * 160 / 333 is about 77.4.
    EXPECT_NEAR(h, c.th, 1);
    const int32_t stride = (w * 24 + 31) / 32 * 4;
    EXPECT_EQ(p->size(), 40u + static_cast<size_t>(stride) * h);
    EXPECT_EQ((*p)[0], 40);   // header size
    EXPECT_EQ((*p)[14], 24);  // bits a pixel
    EXPECT_EQ(Quadrant(Pixel(*p, 0, 0)), 0) << "top-left stays top-left: rows are stored bottom-up";
    EXPECT_EQ(Quadrant(Pixel(*p, w - 1, h - 1)), 3);
  }
  zx::testing::WriteBytes(folder_ / "x.jpg", "text that only looks like a JPEG by its name");
  EXPECT_FALSE(MakePackedThumbnail(folder_ / "x.jpg", kThumbBox));
  EXPECT_FALSE(MakePackedThumbnail(folder_ / "missing.jpg", kThumbBox));
  EXPECT_FALSE(IsPicture(folder_ / "x.jpg"));
  EXPECT_TRUE(IsPicture(folder_ / "odd.bmp"));
}

// Orientations 5 to 8 exchange width and height. For 6, a quarter turn clockwise, the stored
// bottom-left quadrant (2) lands top-left and the stored top-left (0) lands top-right, giving {2,
// 0, 3, 1}.
TEST_F(ThumbnailerTest, ExifOrientationTurnsAndMirrors) {
  // Where each stored quadrant ends up (top-left, top-right, bottom-left,
  // bottom-right of the thumbnail).
  struct Case {
    uint16_t orientation;
    int corners[4];
    bool turned;
  } cases[] = {
      {1, {0, 1, 2, 3}, false}, {2, {1, 0, 3, 2}, false}, {3, {3, 2, 1, 0}, false}, {4, {2, 3, 0, 1}, false},
      {5, {0, 2, 1, 3}, true},  {6, {2, 0, 3, 1}, true},  {7, {3, 1, 2, 0}, true},  {8, {1, 3, 0, 2}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    const fs::path file = folder_ / ("o" + std::to_string(c.orientation) + ".jpg");
    ASSERT_TRUE(test::WritePicture(file, 400, 200, c.orientation));
    PackedPicture p = MakePackedThumbnail(file, kThumbBox);
    ASSERT_TRUE(p);
    int32_t w = 0, h = 0;
    PackedSize(*p, &w, &h);
    EXPECT_EQ(w, c.turned ? 80 : 160);
    EXPECT_EQ(h, c.turned ? 160 : 80);
    // Sampled a little inside the corners, away from the picture's edge.
    EXPECT_EQ(Quadrant(Pixel(*p, 2, 2)), c.corners[0]);
    EXPECT_EQ(Quadrant(Pixel(*p, w - 3, 2)), c.corners[1]);
    EXPECT_EQ(Quadrant(Pixel(*p, 2, h - 3)), c.corners[2]);
    EXPECT_EQ(Quadrant(Pixel(*p, w - 3, h - 3)), c.corners[3]);
  }
}

TEST_F(ThumbnailerTest, CachedPerPathAndModificationTime) {
  CGXThumbnailer* t = new CGXThumbnailer();
  const fs::path file = folder_ / "a.png";
  ASSERT_TRUE(test::WritePicture(file, 100, 100));
  PackedPicture first = t->Thumbnail(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(t->Thumbnail(file).get(), first.get()) << "the same file gives the cached thumbnail";
  ASSERT_TRUE(test::WritePicture(file, 100, 50));
  // Set forward by hand after the rewrite: both writes may fall within one tick of the file
  // system's clock, and the cache would then see an unchanged time.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  PackedPicture second = t->Thumbnail(file);
  ASSERT_TRUE(second);
  EXPECT_NE(second.get(), first.get());
  int32_t w = 0, h = 0;
  PackedSize(*second, &w, &h);
  EXPECT_EQ(h, 50);

  // Through the interface: kind 1, the header's size, null for no picture.
  IGXThumbnail* thumb = nullptr;
  EXPECT_EQ(t->GetThumbnail(0, ToU16(zx::FromPath(file)).c_str(), kGXThumbRequest, 0, &thumb), S_OK);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->GetKind(), 1u);
  EXPECT_EQ(thumb->GetSize(), second->size());
  // The interface must hand out the same bytes as the direct call, not merely a picture of equal
  // size.
  EXPECT_EQ(std::memcmp(thumb->GetData(), second->data(), second->size()), 0);
  EXPECT_EQ(thumb->GetImageSize(&w, &h), S_OK);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 50);
  thumb->Release();
  zx::testing::WriteBytes(folder_ / "x.jpg", "text");
  // Starts as a non-null dummy, so the null check below proves that a failing call clears the out
  // pointer. It must never be dereferenced.
  thumb = reinterpret_cast<IGXThumbnail*>(1);
  EXPECT_NE(t->GetThumbnail(0, ToU16(zx::FromPath(folder_ / "x.jpg")).c_str(), kGXThumbRequest, 0, &thumb), S_OK);
  EXPECT_EQ(thumb, nullptr);
  EXPECT_NE(t->GetThumbnail(0, nullptr, kGXThumbRequest, 0, &thumb), S_OK);
  // The object is reference-counted, so it is given up with Release and not with delete.
  t->Release();
}

}  // namespace
}  // namespace galvista
