/*
 * Checks drawn pixels and image decoders against colours worked out by hand. The drawing tests
 * load one shared layout and read single pixels of the window back; the decoding tests hand image
 * bytes to Image::Create and compare what comes out. A decoded pixel can be read in two ways:
 * PixelAt gives plain ARGB, while Pixels holds colours already multiplied by alpha, so an expected
 * value depends on which one is read.
 */
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

// Offsets add up through the parents: the button starts at 10 + 5, 20 + 5 and covers x 15 to 55
// and y 25 to 45, so the point (35, 35) is its centre. The white base gives the dim and hidden
// panels a known colour beneath.
const char kRenderLayout[] = R"(<layout width="300" height="200">
  <panel name="base" left="0" top="0" width="300" height="200" background="#FFFFFFFF">
    <panel name="panel" left="10" top="20" width="100" height="50" background="#FF00FF00">
      <button name="button" left="5" top="5" width="40" height="20" background="#FFFF0000" hover-background="#FF0000FF"/>
    </panel>
    <panel name="dim" left="150" top="20" width="50" height="50" background="#88000000"/>
    <panel name="hidden" left="220" top="20" width="50" height="50" background="#FF000000" visible="0"/>
    <label name="img" left="10" top="100" width="20" height="20" image="missing.png" text="x"/>
  </panel>
</layout>)";

int Channel(uint32_t p, int shift) { return static_cast<int>((p >> shift) & 255); }

class RenderTest : public VortalTest {};

TEST_F(RenderTest, BackgroundsHoverHiddenAndAlpha) {
  Load(kRenderLayout, 300, 200);
  win->Paint();
  EXPECT_EQ(win->PixelAt(35, 35) & 0xFFFFFF, 0xFF0000u);
  win->Input(WM_MOUSEMOVE, 0, MakePointParam(35, 35));
  win->Paint();
  EXPECT_EQ(win->PixelAt(35, 35) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(win->PixelAt(245, 45) & 0xFFFFFF, 0xFFFFFFu);  // hidden: the parent's colour
  uint32_t dim = win->PixelAt(175, 45);
  // Black at alpha 0x88 over white leaves 255 * (255 - 136) / 255 = 119, which is 0x77, in each
  // colour channel; the tolerance of 1 allows for rounding in the blend.
  for (int shift : {0, 8, 16}) EXPECT_NEAR(Channel(dim, shift), 0x77, 1);
}

TEST_F(RenderTest, ScaledFrameAndPngFile) {
  Load(kRenderLayout, 600, 400, 2);
  // At scale 2 the button covers x 30 to 110 and y 50 to 90, so its centre moves from (35, 35) to
  // (70, 70).
  EXPECT_EQ(win->PixelAt(70, 70) & 0xFFFFFF, 0xFF0000u);
  auto file = File("frame.png");
  ASSERT_TRUE(win->WritePng(file));
  Ref<Image> img = Ref<Image>::Adopt(Image::FromFile(file));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width(), 600);
  EXPECT_EQ(img->PixelAt(70, 70) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(RenderTest, BackgroundBitsShowWhatLiesBelow) {
  Load(kRenderLayout, 300, 200);
  std::vector<uint32_t> px;
  int w, h, x, y;
  ASSERT_TRUE(Get(L"button")->BackgroundBits(&px, &w, &h, &x, &y));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
  // The position is counted from the window, not from the parent: 10 + 5, and 20 + 5 for y.
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 25);
  EXPECT_EQ(px[0] & 0xFFFFFF, 0x00FF00u);  // the panel, not the button
}

TEST_F(RenderTest, ImagesFromBytes) {
  // A 2x1 24-bit packed DIB: blue then red, bottom-up rows padded to 4 bytes.
  unsigned char dib[40 + 8] = {40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0};
  unsigned char bits[8] = {255, 0, 0, 0, 0, 255, 0, 0};
  std::memcpy(dib + 40, bits, 8);
  Ref<Image> img = Ref<Image>::Adopt(Image::Create(kImagePackedDib, dib, sizeof dib));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->PixelAt(0, 0), 0xFF0000FFu);
  EXPECT_EQ(img->PixelAt(1, 0), 0xFFFF0000u);
  // A row needs 2 * 3 = 6 bytes, padded to 8; a size of 44 leaves 4 after the 40-byte header, less
  // than the two pixels.
  EXPECT_FALSE(Ref<Image>::Adopt(Image::Create(kImagePackedDib, dib, 44)));  // bits cut short
  EXPECT_FALSE(Ref<Image>::Adopt(Image::Create(kImageFileBytes, "junk", 4)));
  Load(R"(<layout width="10" height="10"><image name="i" width="2" height="1" autosize="wh"/></layout>)", 10, 10);
  Get(L"i")->SetImage(img.get());
  EXPECT_DOUBLE_EQ(Get(L"i")->Width(), 2);
  win->Paint();
  EXPECT_EQ(win->PixelAt(1, 0), 0xFFFF0000u);
}

// A 2x1 BMP file: 14-byte file header, a 40-byte info header, for 32 bits
// with alpha the four channel masks, then one bottom-up row.
std::string BmpFile(int bits, const std::vector<uint8_t>& row) {
  bool alpha = bits == 32;
  uint32_t offset = 14 + 40 + (alpha ? 16 : 0);
  std::string f(offset, '\0');
  auto put32 = [&f](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  // The whole file's size goes in first, then at 10 the place where the pixels start: 54 + 8 = 62
  // and 54 for 24 bits, 70 + 8 = 78 and 70 with the masks.
  put32(2, offset + static_cast<uint32_t>(row.size()));
  put32(10, offset);
  put32(14, 40);
  put32(18, 2);
  put32(22, 1);
  f[26] = 1;
  f[28] = static_cast<char>(bits);
  if (alpha) {
    put32(30, 6);  // channel masks with alpha
    put32(54, 0x00FF0000), put32(58, 0x0000FF00), put32(62, 0x000000FF), put32(66, 0xFF000000);
  }
  return f + std::string(row.begin(), row.end());
}

TEST_F(RenderTest, BmpBytesDecode) {
  struct Case {
    const char* what;
    std::string bytes;
    uint32_t left, right;  // non-premultiplied ARGB
  } cases[] = {
      {"24 bits", BmpFile(24, {255, 0, 0, 0, 255, 0, 0, 0}), 0xFF0000FFu, 0xFF00FF00u},
      {"32 bits with alpha", BmpFile(32, {0, 0, 255, 255, 0, 0, 255, 0x80}), 0xFFFF0000u, 0x80FF0000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ref<Image> img = Ref<Image>::Adopt(Image::Create(kImageFileBytes, c.bytes.data(), c.bytes.size()));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->Width(), 2);
    EXPECT_EQ(img->Height(), 1);
    EXPECT_EQ(img->PixelAt(0, 0), c.left);
    uint32_t right = img->PixelAt(1, 0);
    EXPECT_EQ(right >> 24, c.right >> 24);
    // The stored colour was multiplied by alpha and has to be divided again for PixelAt, so a
    // channel may come back one off.
    for (int shift : {0, 8, 16}) EXPECT_NEAR(Channel(right, shift), Channel(c.right, shift), 1);
    // Premultiplied in memory.
    EXPECT_NEAR(Channel(img->Pixels()[1], 16), Channel(c.right, 16) * (c.right >> 24) / 255, 1);
    // Three bytes reach past the 24-bit row's two bytes of padding into its second pixel; cutting
    // just the padding would leave the pixels whole.
    std::string cut = c.bytes.substr(0, c.bytes.size() - 3);
    EXPECT_FALSE(Ref<Image>::Adopt(Image::Create(kImageFileBytes, cut.data(), cut.size())));
  }
}

TEST_F(RenderTest, PackedDibWithAlphaIsPremultiplied) {
  // A 1x1 32-bit packed DIB, half-transparent white; all-zero alpha bytes
  // mean an opaque picture.
  unsigned char dib[40 + 4] = {40, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 32, 0};
  const unsigned char half[4] = {255, 255, 255, 0x80}, none[4] = {0, 0, 255, 0};
  std::memcpy(dib + 40, half, 4);
  Ref<Image> img = Ref<Image>::Adopt(Image::Create(kImagePackedDib, dib, sizeof dib));
  ASSERT_TRUE(img);
  // 255 * 0x80 / 255 = 0x80 in each colour channel, beside the alpha of 0x80.
  EXPECT_EQ(img->Pixels()[0], 0x80808080u);
  std::memcpy(dib + 40, none, 4);
  img = Ref<Image>::Adopt(Image::Create(kImagePackedDib, dib, sizeof dib));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->PixelAt(0, 0), 0xFFFF0000u);
}

TEST_F(RenderTest, JpegBytesDecode) {
  // A flat grey 4x4 JPEG made by libjpeg-turbo's own encoder.
  const char* convert = "/usr/bin/cjpeg";
  if (access(convert, X_OK) != 0) GTEST_SKIP() << "cjpeg not installed";
  auto ppm = File("a.ppm");
  zx::testing::WriteBytes(ppm, std::string("P6\n4 4\n255\n") + std::string(48, '\x80'));
  std::string jpeg = zx::testing::RunProgram(convert, {ppm.string()});
  Ref<Image> img = Ref<Image>::Adopt(Image::Create(kImageFileBytes, jpeg.data(), jpeg.size()));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width(), 4);
  // JPEG is lossy, so the green channel only has to come within 3 of 0x80.
  EXPECT_NEAR(Channel(img->PixelAt(1, 1), 8), 0x80, 3);
}

}  // namespace
}  // namespace zx::vortal::test
