/*
 * Saves bitmaps, pictures and platform layers as JPEG, PNG, BMP and TIFF and has command-line
 * tools such as djpeg and identify read the results back. Layer builds the red and green test
 * pictures, and the files go into a folder made for each test and removed after it. The savers
 * leave their source to the caller, who releases or destroys it afterwards; the memory JPEG is the
 * caller's too and is freed with delete[].
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "image/ImgInternal.h"
#include "ImageFixtures.h"
#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"

namespace fs = std::filesystem;

// This file's names stay its own: test programs compile several files as
// one unit.
namespace img_save_test {
namespace {

std::wstring W(const fs::path& p) { return p.wstring(); }

std::string Tool(const std::string& program, const std::vector<std::string>& args) {
  return zx::testing::RunProgram(program, args);
}

// A 24-bit platform layer: the top `redRows` rows red, the rest green.
void* Layer(int w, int h, int redRows) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  // Pixels are blue, green, red. The literals contain zero bytes, so the length 3 has to be given;
  // without it the string would end at the first zero and be empty.
  std::string rows;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows += y < redRows ? std::string("\x00\x00\xFF", 3) : std::string("\x00\xFF\x00", 3);
  // The rows are packed without padding, 18 bytes for a width of 6, so the stride has to be passed
  // along.
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  return layer;
}

class ImgSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = zx::testing::MakeTempFolder("imgsave"); }
  void TearDown() override { fs::remove_all(folder_); }
  fs::path folder_;
};

TEST_F(ImgSaveTest, DibToJpegIntoAMissingFolder) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(64, 48, 24);
  ASSERT_NE(dib, nullptr);
  // Only the red byte of the first eight rows is set, and row 0 in memory is the top of the
  // picture. The rest depends on CreatePzDib handing out zeroed bits, which the black check in row
  // 40 confirms.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 64; ++x) dib->GetBits()[y * dib->GetStride() + 3 * x + 2] = 0xFF;
  fs::path path = folder_ / "new" / "deeper" / "a.jpg";
  ASSERT_EQ(CPz4ImgFunc::SavePzDib2JpgFile(dib, W(path).c_str()), 1);
  dib->Release();
  ASSERT_TRUE(fs::exists(path));
  std::string ppm = Tool("/usr/bin/djpeg", {"-pnm", path.string()});
  ASSERT_EQ(ppm.rfind("P6\n64 48\n255\n", 0), 0u);
  // The offset of the first pixel, counted from the end because the pixel data has a known size.
  // The bounds below are loose since JPEG does not keep exact values.
  const size_t pixels = ppm.size() - 64 * 48 * 3;
  EXPECT_GT(static_cast<uint8_t>(ppm[pixels + 3 * 10]), 230);      // red on top
  EXPECT_LT(static_cast<uint8_t>(ppm[pixels + 3 * 10 + 1]), 30);
  EXPECT_LT(static_cast<uint8_t>(ppm[pixels + 64 * 3 * 40]), 30);  // black below
  EXPECT_EQ(Tool("/usr/bin/identify", {"-format", "%Q", path.string()}), "90");
  EXPECT_EQ(CPz4ImgFunc::SavePzDib2JpgFile(nullptr, W(path).c_str()), 0);
}

TEST_F(ImgSaveTest, PictureByExtensionAndDibDataFormats) {
  struct Case {
    const char* name;
    const char* identify;  // %m %Q
  } cases[] = {{"a.JPG", "JPEG 90"}, {"a.png", "PNG"}, {"a.bmp", "BMP3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* layer = Layer(8, 4, 2);
    void* mask = lumoCreateLayer(LumoRect{0, 0, 8, 4}, 0);
    // The depth is set before the bits, so that a mask row is 8 bytes and the 8 × 4 pixels take
    // exactly the 32 bytes of alpha.
    int32_t depth = 8;
    lumoSetLayerProperty(mask, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
    std::string alpha(32, '\x80');
    lumoSetLayerBits(alpha.data(), mask, LumoRect{0, 0, 8, 4}, 8, -1);
    lumoLayerAttachMask(layer, mask);
    void* picture = CPz4ImgFunc::LumoLayer2LumoPic(layer);
    fs::path path = folder_ / c.name;
    ASSERT_EQ(CPz4ImgFunc::SaveLumoPic2File(W(path).c_str(), picture), 1);
    CPz4ImgFunc::DestroyLumoPicture(picture);
    // Quality is asked for only with JPEG, since the other two cases expect the format name alone.
    std::string format = std::string(c.identify).substr(0, 4) == "JPEG" ? "%m %Q" : "%m";
    EXPECT_EQ(Tool("/usr/bin/identify", {"-format", format, path.string()}), c.identify);
    // PNG is the case where the mask must come through as transparency: 0x80 in the mask is alpha
    // 128 in the file.
    if (std::string(c.name) == "a.png") {
      EXPECT_EQ(Tool("/usr/bin/identify", {"-format", "%[fx:int(255*p{0,0}.a)]", path.string()}), "128");
    }
  }
  std::string rows(static_cast<size_t>(12) * 4, '\x40');
  fs::path jpeg = folder_ / "d.jpg", tiff = folder_ / "d.tif";
  // Four pixels of 3 bytes make 12, already a multiple of four, so the rows need no padding. This
  // saver writes quality 100, unlike the 90 of the tests above.
  ASSERT_EQ(CPz4ImgFunc::SaveDibData2File(reinterpret_cast<unsigned char*>(rows.data()), 4, 4, W(jpeg).c_str(), 1, 24), 1);
  EXPECT_EQ(Tool("/usr/bin/identify", {"-format", "%Q", jpeg.string()}), "100");
  ASSERT_EQ(CPz4ImgFunc::SaveDibData2File(reinterpret_cast<unsigned char*>(rows.data()), 4, 4, W(tiff).c_str(), 3, 24), 1);
  std::string info = Tool("/usr/bin/tiffinfo", {"-D", tiff.string()});
  EXPECT_NE(info.find("Image Width: 4 Image Length: 4"), std::string::npos) << info;
  EXPECT_NE(info.find("LZW"), std::string::npos);
  EXPECT_EQ(CPz4ImgFunc::SaveDibData2File(nullptr, 4, 4, W(tiff).c_str(), 3, 24), 0);
}

TEST_F(ImgSaveTest, LayerToMemoryJpegIsWhole) {
  // The small size matters because a JPEG's tables alone take more than the 4 * 4 * 3 = 48 bytes
  // of its pixels, so a buffer sized by the pixels would not hold it.
  for (auto [w, h] : {std::pair{4, 4}, std::pair{640, 480}}) {
    SCOPED_TRACE(w);
    void* layer = Layer(w, h, h / 2);
    unsigned char* out = nullptr;
    int n = CPz4ImgFunc::SaveLumoLayer2MemJPG(layer, &out);
    lumoDestroyLayer(layer);
    ASSERT_GT(n, 0);
    fs::path path = folder_ / "mem.jpg";
    zx::testing::WriteBytes(path, std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)));
    delete[] out;
    EXPECT_EQ(static_cast<uint8_t>(zx::testing::ReadBytes(path)[0]), 0xFF);
    std::string ppm = Tool("/usr/bin/djpeg", {"-pnm", path.string()});
    EXPECT_EQ(ppm.rfind("P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n", 0), 0u);
    // Past the four characters of the last header line exactly the pixels must follow: 48 bytes
    // for 4 × 4 and 921600 for 640 × 480.
    EXPECT_EQ(ppm.size() - ppm.find("255\n") - 4, static_cast<size_t>(w) * h * 3);
  }
  void* wide = lumoCreateLayer(LumoRect{0, 0, 4, 4}, 0);
  // A 32-bit layer is refused with 0 rather than converted, unlike the 24-bit ones from Layer.
  int32_t depth = 32;
  lumoSetLayerProperty(wide, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
  unsigned char* out = nullptr;
  EXPECT_EQ(CPz4ImgFunc::SaveLumoLayer2MemJPG(wide, &out), 0);
  lumoDestroyLayer(wide);
  EXPECT_EQ(CPz4ImgFunc::SaveLumoLayer2MemJPG(nullptr, &out), 0);
}

TEST_F(ImgSaveTest, LayerSaversByFormat) {
  void* layer = Layer(6, 6, 3);
  // One layer serves all three savers, so none of them may change or destroy it. Folder x does not
  // exist yet and has to be created.
  EXPECT_EQ(CPz4ImgFunc::SaveHLumoLayer2JpgFile(layer, W(folder_ / "x" / "l.jpg").c_str()), 1);
  EXPECT_EQ(CPz4ImgFunc::SaveHLumoLayer2TiffFile(layer, W(folder_ / "l.tif").c_str()), 1);
  EXPECT_EQ(CPz4ImgFunc::SavePz32DibLayer2BmpFile(layer, W(folder_ / "l.bmp").c_str()), 1);
  EXPECT_EQ(CPz4ImgFunc::SaveHLumoLayer2JpgFile(nullptr, W(folder_ / "n.jpg").c_str()), 0);
  EXPECT_EQ(CPz4ImgFunc::SaveHLumoLayer2JpgFile(layer, nullptr), 0);
  lumoDestroyLayer(layer);
  EXPECT_EQ(Tool("/usr/bin/identify", {"-format", "%m", (folder_ / "l.tif").string()}), "TIFF");
  EXPECT_EQ(Tool("/usr/bin/identify", {"-format", "%m", (folder_ / "l.bmp").string()}), "BMP3");
}

}  // namespace
}  // namespace img_save_test
