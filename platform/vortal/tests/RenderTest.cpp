#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/VortalFixture.h"

namespace zx::vortal::test {
namespace {

const char kLayout[] = R"(<layout width="300" height="200">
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
  Load(kLayout, 300, 200);
  win->Paint();
  EXPECT_EQ(win->PixelAt(35, 35) & 0xFFFFFF, 0xFF0000u);
  win->Input(WM_MOUSEMOVE, 0, MakePointParam(35, 35));
  win->Paint();
  EXPECT_EQ(win->PixelAt(35, 35) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(win->PixelAt(245, 45) & 0xFFFFFF, 0xFFFFFFu);  // hidden: the parent's colour
  uint32_t dim = win->PixelAt(175, 45);
  for (int shift : {0, 8, 16}) EXPECT_NEAR(Channel(dim, shift), 0x77, 1);
}

TEST_F(RenderTest, ScaledFrameAndPngFile) {
  Load(kLayout, 600, 400, 2);
  EXPECT_EQ(win->PixelAt(70, 70) & 0xFFFFFF, 0xFF0000u);
  auto file = File("frame.png");
  ASSERT_TRUE(win->WritePng(file));
  Ref<Image> img = Ref<Image>::Adopt(Image::FromFile(file));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->Width(), 600);
  EXPECT_EQ(img->PixelAt(70, 70) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(RenderTest, BackgroundBitsShowWhatLiesBelow) {
  Load(kLayout, 300, 200);
  std::vector<uint32_t> px;
  int w, h, x, y;
  ASSERT_TRUE(Get(L"button")->BackgroundBits(&px, &w, &h, &x, &y));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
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
  EXPECT_FALSE(Ref<Image>::Adopt(Image::Create(kImagePackedDib, dib, 44)));  // bits cut short
  EXPECT_FALSE(Ref<Image>::Adopt(Image::Create(kImageFileBytes, "junk", 4)));
  Load(R"(<layout width="10" height="10"><image name="i" width="2" height="1" autosize="wh"/></layout>)", 10, 10);
  Get(L"i")->SetImage(img.get());
  EXPECT_DOUBLE_EQ(Get(L"i")->Width(), 2);
  win->Paint();
  EXPECT_EQ(win->PixelAt(1, 0), 0xFFFF0000u);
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
  EXPECT_NEAR(Channel(img->PixelAt(1, 1), 8), 0x80, 3);
}

}  // namespace
}  // namespace zx::vortal::test
