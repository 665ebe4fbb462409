#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <tuple>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "platform/Text.h"
#include "platform/lumo/Lumo.h"
#include "testing/Fixtures.h"
#include "tests/SampleFiles.h"

namespace fs = std::filesystem;

namespace {

std::string Le16(uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(v) + Le16(v >> 16); }
std::string Be16(uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string Be32(uint32_t v) { return Be16(v >> 16) + Be16(v); }

// A PNG chunk with its CRC.
std::string PngChunk(const char* type, const std::string& data) {
  std::string body = type + data;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : body) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return Be32(static_cast<uint32_t>(data.size())) + body + Be32(~crc);
}

// A PNG of 8-bit samples that declares width × height over a few bytes of
// compressed data.
std::string Png(uint32_t width, uint32_t height, uint8_t colourType, size_t dataBytes) {
  std::string header = Be32(width) + Be32(height) + std::string{8, static_cast<char>(colourType), 0, 0, 0};
  std::string data = std::string("\x78\x9C", 2) + std::string(dataBytes - 2, '\0');
  return "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", header) + PngChunk("IDAT", data) + PngChunk("IEND", "");
}

// A little-endian, uncompressed, single-strip, 1-bit grey TIFF that
// declares width × height over what its strip holds.
std::string Tiff(uint32_t width, uint32_t height, uint32_t stripBytes) {
  auto entry = [](uint16_t tag, uint32_t value) { return Le16(tag) + Le16(4) + Le32(1) + Le32(value); };
  const uint32_t stripAt = 8 + 2 + 4 * 12 + 4;
  std::string ifd = Le16(4) + entry(256, width) + entry(257, height) + entry(273, stripAt) + entry(279, stripBytes) +
                    Le32(0);
  return "II*" + std::string(1, '\0') + Le32(8) + ifd + std::string(stripBytes, '\x40');
}

// A bottom-up BMP of `bits` per pixel with the given palette and raw rows
// (already padded), as the caller lays them out.
std::string Bmp(int width, int height, int bits, uint32_t compression, const std::string& palette,
                const std::string& rows) {
  uint32_t offset = 14 + 40 + static_cast<uint32_t>(palette.size());
  return "BM" + Le32(offset + static_cast<uint32_t>(rows.size())) + Le32(0) + Le32(offset) + Le32(40) +
         Le32(static_cast<uint32_t>(width)) + Le32(static_cast<uint32_t>(height)) + Le16(1) + Le16(bits) +
         Le32(compression) + Le32(static_cast<uint32_t>(rows.size())) + Le32(0) + Le32(0) +
         Le32(static_cast<uint32_t>(palette.size() / 4)) + Le32(0) + palette + rows;
}

// A two-layer PSD: a 4 × 2 red layer at (0, 0) and a 2 × 2 green layer at
// (1, 0) whose transparency is 0x80; PackBits for the second when asked.
// Hostile variants declare another rectangle for the green layer or another
// canvas size than their data holds.
// `greenPixels` false: the second layer's channels carry ids that hold no pixels.
std::string Psd(bool packBits, LumoRect green = {1, 0, 3, 2}, uint32_t canvasWidth = 4, uint32_t canvasHeight = 2,
                bool greenPixels = true) {
  auto raw = [](int n, uint8_t v) { return Be16(0) + std::string(static_cast<size_t>(n), static_cast<char>(v)); };
  auto packed = [](int rows, int width, uint8_t v) {
    std::string run = {static_cast<char>(1 - width), static_cast<char>(v)};
    std::string s = Be16(1);
    for (int i = 0; i < rows; ++i) s += Be16(2);
    for (int i = 0; i < rows; ++i) s += run;
    return s;
  };
  std::string red[3] = {raw(8, 255), raw(8, 0), raw(8, 0)};
  std::string greenPlanes[4] = {raw(4, 0x80), raw(4, 0), raw(4, 255), raw(4, 0)};
  if (packBits)
    greenPlanes[0] = packed(2, 2, 0x80), greenPlanes[1] = packed(2, 2, 0), greenPlanes[2] = packed(2, 2, 255),
    greenPlanes[3] = packed(2, 2, 0);
  auto record = [](int top, int left, int bottom, int right, const std::vector<std::pair<int, size_t>>& ch) {
    std::string s = Be32(top) + Be32(left) + Be32(bottom) + Be32(right) + Be16(static_cast<uint32_t>(ch.size()));
    for (auto& [id, len] : ch) s += Be16(static_cast<uint32_t>(id)) + Be32(static_cast<uint32_t>(len));
    std::string extra = Be32(0) + Be32(0) + std::string("\x03" "abc", 4);
    return s + "8BIMnorm" + std::string("\xFF\x00\x00\x00", 4) + Be32(static_cast<uint32_t>(extra.size())) + extra;
  };
  std::string info = Be16(2) + record(0, 0, 2, 4, {{0, red[0].size()}, {1, red[1].size()}, {2, red[2].size()}}) +
                     record(green.top, green.left, green.bottom, green.right,
                            {{greenPixels ? -1 : 256, greenPlanes[0].size()}, {greenPixels ? 0 : 377, greenPlanes[1].size()},
                             {greenPixels ? 1 : 514, greenPlanes[2].size()}, {greenPixels ? 2 : 1000, greenPlanes[3].size()}});
  for (auto& c : red) info += c;
  for (auto& c : greenPlanes) info += c;
  if (info.size() % 2) info += '\0';
  std::string layers = Be32(static_cast<uint32_t>(info.size())) + info;
  std::string merged = Be16(0) + std::string(8, '\x11') + std::string(8, '\x22') + std::string(8, '\x33');
  return "8BPS" + Be16(1) + std::string(6, '\0') + Be16(3) + Be32(canvasHeight) + Be32(canvasWidth) + Be16(8) + Be16(3) + Be32(0) +
         Be32(0) + Be32(static_cast<uint32_t>(layers.size())) + layers + merged;
}

class LumoFiles : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = zx::testing::MakeTempFolder("lumo"); }
  void TearDown() override { fs::remove_all(folder_); }

  // Imports the bytes as a file; null on failure.
  void* Import(const std::string& bytes, int mode, uint32_t flags = LUMO_CHANNELS_ALL, int plane = 1) {
    fs::path path = folder_ / "in.bin";
    zx::testing::WriteBytes(path, bytes);
    LUMO_FILE_RECORD file{};
    std::wstring wide = path.wstring();
    wide.copy(file.path, 259);
    LUMO_IMPORT_REQUEST request{};
    request.size = sizeof request;
    request.mode = mode;
    request.channelFlags = flags;
    request.planeOption = plane;
    request.fitWidth = fitWidth_;
    request.fitHeight = fitHeight_;
    request.level = level_;
    void* picture = lumoCreatePicture(0);
    if (lumoImportToPicture(nullptr, &file, picture, &request) != 0) {
      int32_t layers = -1;
      lumoGetPictureProperty(picture, LUMO_PROP_LAYER_COUNT, &layers, 4, 0);
      EXPECT_EQ(layers, 0) << "a failed import leaves no half-made layers";
      lumoDestroyPicture(picture);
      return nullptr;
    }
    return picture;
  }

  static std::string Row(void* layer, int y, int bytes) {
    LumoRect r{};
    int32_t depth = 0;
    lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, 16, 0);
    lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
    const int whole = (r.right - r.left) * depth / 8;
    std::string out(static_cast<size_t>(whole), '\0');
    EXPECT_EQ(lumoGetLayerBits(out.data(), layer, LumoRect{r.left, r.top + y, r.right, r.top + y + 1}, whole), 0);
    return out.substr(0, static_cast<size_t>(bytes));
  }

  // A 24-bit layer's BGR rows, then its mask's rows when it has one.
  static std::string LayerBytes(void* layer) {
    LumoRect r{};
    lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, 16, 0);
    const int stride = (r.right - r.left) * 3;
    std::string out(static_cast<size_t>(stride) * (r.bottom - r.top), '\0');
    EXPECT_EQ(lumoGetLayerBits(out.data(), layer, r, stride), 0);
    void* mask = lumoLayerGetMask(layer, 0);
    if (mask) {
      std::string alpha(static_cast<size_t>(r.right - r.left) * (r.bottom - r.top), '\0');
      EXPECT_EQ(lumoGetLayerBits(alpha.data(), mask, r, r.right - r.left), 0);
      out += alpha;
    }
    return out;
  }

  // The picture's first layer resized as a caller would, as LayerBytes.
  static std::string ReducedCopy(void* picture, int width, int height) {
    tagLmx_Resize resize{width, 0, height, 0, 0};
    void* reduced = lmxResize(lumoGetLayer(picture, 1, nullptr), &resize, nullptr, nullptr);
    std::string out = LayerBytes(reduced);
    lumoDestroyLayer(reduced);
    return out;
  }

  // An 8000 × 4000 picture fitted into 256 × 256 (its size checked), which
  // may grow the peak resident size by a small part of the 96 MB the whole
  // picture takes. The process's first large import (ctest runs each test
  // in a process of its own).
  void* FitOf8000By4000(const std::string& bytes) {
    fitWidth_ = fitHeight_ = 256;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    void* picture = Import(bytes, LUMO_MODE_FIT, LUMO_CHANNELS_NO_ALPHA);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    if (!picture) return nullptr;
    int32_t w = 0, h = 0;
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &w, 4, 0);
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &h, 4, 0);
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    std::cout << "peak resident size grew by " << after.ru_maxrss - before.ru_maxrss << " KB\n";
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024);
    return picture;
  }

  // The layer as a JPEG file's bytes, through our own encoder; the layer is
  // destroyed.
  std::string Jpeg(void* layer) {
    LUMO_FILE_RECORD out{};
    (folder_ / "encoded.jpg").wstring().copy(out.path, 259);
    IO_OUTOPTION request{};
    request.size = sizeof request;
    request.format = LUMO_FORMAT_JPEG;
    EXPECT_EQ(lumoExportLayer(nullptr, &out, layer, &request), 0);
    lumoDestroyLayer(layer);
    return zx::testing::ReadBytes(folder_ / "encoded.jpg");
  }

  fs::path folder_;
  int fitWidth_ = 256, fitHeight_ = 256, level_ = 0;
};

TEST_F(LumoFiles, BmpDepthsAndRle) {
  const std::string palette = Le32(0x00FF0000) + Le32(0x0000FF00);  // index 0 red, 1 green (BGRA in file)
  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"1 bit", Bmp(3, 2, 1, 0, palette, Le32(0x40000000u >> 24 << 24 | 0) + Le32(0xA0))},
      {"4 bit", Bmp(3, 2, 4, 0, palette, std::string("\x10\x00\x00\x00", 4) + std::string("\x01\x00\x00\x00", 4))},
      {"8 bit", Bmp(3, 2, 8, 0, palette, std::string("\x01\x00\x00\x00", 4) + std::string("\x00\x01\x00\x00", 4))},
      {"RLE8", Bmp(3, 2, 8, 1, palette, std::string("\x01\x01\x02\x00\x00\x00\x01\x00\x02\x01\x00\x01", 12))},
      {"24 bit", Bmp(3, 2, 24, 0, "", std::string(12, '\x7F') + std::string(12, '\x01'))},
      {"16 bit", Bmp(3, 2, 16, 0, "", std::string(8, '\x1F') + std::string(8, '\0'))},
  };
  for (auto& c : cases) {
    void* picture = Import(c.file, LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr) << c.name;
    int32_t w = 0, h = 0;
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &w, 4, 0);
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &h, 4, 0);
    EXPECT_EQ(w, 3) << c.name;
    EXPECT_EQ(h, 2) << c.name;
    lumoDestroyPicture(picture);
  }
  // 8-bit, bottom-up: the file's first row is the picture's last
  void* picture = Import(cases[2].file, LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
  void* layer = lumoGetLayer(picture, 1, nullptr);
  EXPECT_EQ(Row(layer, 1, 9), std::string("\x00\xFF\x00\x00\x00\xFF\x00\x00\xFF", 9));
  EXPECT_EQ(Row(layer, 0, 9), std::string("\x00\x00\xFF\x00\xFF\x00\x00\x00\xFF", 9));
  lumoDestroyPicture(picture);
  picture = Import(cases[3].file, LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
  layer = lumoGetLayer(picture, 1, nullptr);
  EXPECT_EQ(Row(layer, 1, 9), std::string("\x00\xFF\x00\x00\x00\xFF\x00\x00\xFF", 9));
  lumoDestroyPicture(picture);
}

// Pictures large enough that their memory is faulted in beside the decoder
// read exactly as small ones do: every pixel as the file holds it.
TEST_F(LumoFiles, LargeAndSmallPicturesReadEveryPixel) {
  struct Case {
    const char* name;
    int width, height;
  } cases[] = {{"small", 300, 200}, {"larger than eight MiB", 2000, 1500}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t stride = size_t(c.width) * 3;  // a multiple of 4: no padding
    std::string rows(stride * size_t(c.height), '\0');
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = char((i * 31 + i / stride * 7) >> 2);
    void* picture = Import(Bmp(c.width, c.height, 24, 0, "", rows), LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    void* layer = lumoGetLayer(picture, 1, nullptr);
    int mismatched = 0;
    for (int y = 0; y < c.height; ++y) {
      // Bottom-up: the file's first row is the picture's last.
      const std::string expected = rows.substr(size_t(c.height - 1 - y) * stride, stride);
      if (Row(layer, y, int(stride)) != expected) ++mismatched;
    }
    EXPECT_EQ(mismatched, 0);
    lumoDestroyPicture(picture);
  }
}

TEST_F(LumoFiles, PsdLayersBottomFirstWithMasks) {
  for (bool packBits : {false, true}) {
    void* picture = Import(Psd(packBits), LUMO_MODE_ALL_LAYERS);
    ASSERT_NE(picture, nullptr) << packBits;
    int32_t count = 0;
    lumoGetPictureProperty(picture, LUMO_PROP_LAYER_COUNT, &count, 4, 0);
    ASSERT_EQ(count, 2);
    void* red = lumoGetLayer(picture, 1, nullptr);
    void* green = lumoGetLayer(picture, 2, nullptr);
    EXPECT_EQ(Row(red, 0, 3), std::string("\x00\x00\xFF", 3));
    EXPECT_EQ(lumoLayerGetMask(red, 0), nullptr);
    LumoRect r{};
    lumoGetLayerProperty(green, LUMO_PROP_LAYER_RECT, &r, 16, 0);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(Row(green, 1, 6), std::string("\x00\xFF\x00\x00\xFF\x00", 6));
    ASSERT_NE(lumoLayerGetMask(green, 0), nullptr);
    EXPECT_EQ(Row(lumoLayerGetMask(green, 0), 0, 2), "\x80\x80");
    lumoDestroyPicture(picture);
  }
  void* merged = Import(Psd(true), LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(Row(lumoGetLayer(merged, 1, nullptr), 0, 3), "\x33\x22\x11");
  lumoDestroyPicture(merged);
}

TEST_F(LumoFiles, MaskFileImportGivesOneGreyLayer) {
  void* picture = Import(Bmp(3, 2, 24, 0, "", std::string(12, '\x7F') + std::string(12, '\x01')), LUMO_MODE_MERGED,
                         LUMO_CHANNELS_MASK_FILE, 16);
  ASSERT_NE(picture, nullptr);
  void* layer = lumoGetLayer(picture, 1, nullptr);
  int32_t depth = 0;
  lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(Row(layer, 0, 3), "\x01\x01\x01");
  EXPECT_EQ(Row(layer, 1, 3), "\x7F\x7F\x7F");
  lumoDestroyPicture(picture);
}

TEST_F(LumoFiles, LayersPropertiesAndRowCopies) {
  void* picture = lumoCreatePicture(0);
  void* a = lumoCreateLayer(LumoRect{0, 0, 2, 2}, 0);
  void* b = lumoCreateLayer(LumoRect{5, 5, 6, 6}, 0);
  EXPECT_EQ(lumoCreateLayer(LumoRect{0, 0, 0, 5}, 0), nullptr);
  EXPECT_EQ(lumoCreateLayer(LumoRect{0, 0, 1 << 15, 1 << 14}, 0), nullptr);  // 2^29 pixels
  ASSERT_EQ(lumoInsertLayer(picture, a, 1), 0);
  ASSERT_EQ(lumoInsertLayer(picture, b, 0), 0);  // 0 also puts it first
  EXPECT_EQ(lumoGetLayer(picture, 1, nullptr), b);
  EXPECT_EQ(lumoGetLayer(picture, 2, nullptr), a);
  int error = 0;
  EXPECT_EQ(lumoGetLayer(picture, 3, &error), nullptr);
  EXPECT_EQ(error, -1);
  // rows outside the layer's rectangle are refused
  uint8_t pixels[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_NE(lumoSetLayerBits(pixels, a, LumoRect{1, 1, 3, 3}, 6, -1), 0);
  EXPECT_EQ(lumoSetLayerBits(pixels, a, LumoRect{0, 0, 2, 2}, 6, -1), 0);
  EXPECT_EQ(lumoSetLayerBits(pixels, a, LumoRect{1, 1, 2, 2}, 3, 1), 0);  // one channel only
  uint8_t back[12] = {};
  EXPECT_EQ(lumoGetLayerBits(back, a, LumoRect{0, 0, 2, 2}, 6), 0);
  EXPECT_EQ(back[10], 2);
  EXPECT_EQ(back[9], 10);
  void* mask = lumoCreateLayer(LumoRect{0, 0, 2, 2}, 0);
  EXPECT_NE(lumoLayerAttachMask(a, mask), 0);  // a mask must be 8 bits
  int32_t eight = 8;
  EXPECT_EQ(lumoSetLayerProperty(mask, LUMO_PROP_BIT_DEPTH, &eight, 4, 0), 4);
  EXPECT_EQ(lumoLayerAttachMask(a, mask), 0);
  EXPECT_EQ(lumoLayerGetMask(a, 0), mask);
  void* removed = lumoRemoveLayer(picture, 2, 0);
  EXPECT_EQ(removed, a);
  lumoDestroyLayer(removed);  // the mask goes with it
  lumoDestroyPicture(picture);
}

// Small layers live on the heap, large ones in their own mapping: both start
// zeroed, and copies, flips and re-sizing keep every row, the last included.
TEST(LumoLayers, SmallAndLargeLayersStartZeroedAndCopyWhole) {
  // Sizes on either side of where the heap's blocks get their pages in
  // one call, where the heap maps blocks itself, and where layers are mapped.
  for (LumoRect rect : {LumoRect{0, 0, 3, 2}, LumoRect{0, 0, 100, 90}, LumoRect{0, 0, 200, 150},
                        LumoRect{0, 0, 700, 600}, LumoRect{10, 20, 1510, 1020}}) {
    const int width = rect.right - rect.left, height = rect.bottom - rect.top, stride = 3 * width;
    {
      // Written over and freed first, so that the layer below may well get
      // the same memory back.
      void* dirty = lumoCreateLayer(rect, 0);
      ASSERT_NE(dirty, nullptr) << width;
      const std::string ones(static_cast<size_t>(stride) * height, '\xff');
      ASSERT_EQ(lumoSetLayerBits(ones.data(), dirty, rect, stride, -1), 0);
      lumoDestroyLayer(dirty);
    }
    void* layer = lumoCreateLayer(rect, 0);
    ASSERT_NE(layer, nullptr) << width;
    std::string all(static_cast<size_t>(stride) * height, '\x55');
    ASSERT_EQ(lumoGetLayerBits(all.data(), layer, rect, stride), 0);
    EXPECT_EQ(all, std::string(all.size(), '\0')) << width;
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i * 7 + i / 4099);
    ASSERT_EQ(lumoSetLayerBits(all.data(), layer, rect, stride, -1), 0);

    tagLmx_Resize same{width, width, height, height, 0};
    void* copy = lmxResize(layer, &same, nullptr, nullptr);
    ASSERT_NE(copy, nullptr);
    std::string back(all.size(), '\0');
    ASSERT_EQ(lumoGetLayerBits(back.data(), copy, rect, stride), 0);
    EXPECT_EQ(back, all) << width;

    tagLmx_Flip upsideDown{2, width, height};
    void* flipped = lmxFlipLayer(copy, &upsideDown, nullptr, nullptr);
    ASSERT_NE(flipped, nullptr);
    LumoRect flippedRect{};
    lumoGetLayerProperty(flipped, LUMO_PROP_LAYER_RECT, &flippedRect, 16, 0);
    std::string lastRow(static_cast<size_t>(stride), '\0');
    LumoRect top{flippedRect.left, flippedRect.top, flippedRect.right, flippedRect.top + 1};
    ASSERT_EQ(lumoGetLayerBits(lastRow.data(), flipped, top, stride), 0);
    EXPECT_EQ(lastRow, all.substr(all.size() - static_cast<size_t>(stride))) << width;

    // a new rectangle gives new zeroed rows, from large to small and back
    LumoRect other{0, 0, height, width};
    ASSERT_EQ(lumoSetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &other, sizeof other, 0), static_cast<int>(sizeof other));
    std::string turned(all.size(), '\x55');
    ASSERT_EQ(lumoGetLayerBits(turned.data(), layer, other, 3 * height), 0);
    EXPECT_EQ(turned, std::string(turned.size(), '\0')) << width;
    lumoDestroyLayer(flipped);
    lumoDestroyLayer(copy);
    lumoDestroyLayer(layer);
  }
}

// Quarter turns move every pixel exactly, on layers smaller and larger than
// the turn's tiles and of sizes that are no multiple of them.
TEST(LumoLayers, QuarterTurnsMoveEveryPixelExactly) {
  for (const auto& [width, height] : {std::pair{3, 2}, std::pair{64, 64}, std::pair{130, 70}, std::pair{1, 65}}) {
    const LumoRect rect{0, 0, width, height};
    void* layer = lumoCreateLayer(rect, 0);
    ASSERT_NE(layer, nullptr);
    std::string all(static_cast<size_t>(3 * width) * height, '\0');
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<char>(i * 13 + i / 251);
    ASSERT_EQ(lumoSetLayerBits(all.data(), layer, rect, 3 * width, -1), 0);
    for (int degrees : {90, 180, 270, -90}) {
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " " + std::to_string(degrees));
      tagLmx_Rotate turn{};
      turn.angle = degrees;
      turn.width = width;
      turn.height = height;
      void* turned = lmxRotateLayer(layer, &turn, nullptr, nullptr);
      ASSERT_NE(turned, nullptr);
      const bool across = degrees % 180 != 0;
      const int w = across ? height : width, h = across ? width : height;
      LumoRect got{};
      lumoGetLayerProperty(turned, LUMO_PROP_LAYER_RECT, &got, 16, 0);
      ASSERT_EQ(got.right - got.left, w);
      ASSERT_EQ(got.bottom - got.top, h);
      std::string out(all.size(), '\0');
      ASSERT_EQ(lumoGetLayerBits(out.data(), turned, got, 3 * w), 0);
      const int turns = ((degrees / 90) % 4 + 4) % 4;  // counter-clockwise
      int wrong = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          int sx = x, sy = y;
          if (turns == 1) sx = width - 1 - y, sy = x;
          else if (turns == 2) sx = width - 1 - x, sy = height - 1 - y;
          else if (turns == 3) sx = y, sy = height - 1 - x;
          wrong += out.compare(static_cast<size_t>(y * w + x) * 3, 3, all, static_cast<size_t>(sy * width + sx) * 3, 3) != 0;
        }
      EXPECT_EQ(wrong, 0);
      lumoDestroyLayer(turned);
    }
    lumoDestroyLayer(layer);
  }
}

TEST_F(LumoFiles, ReaderOverAMemoryStream) {
  std::string bmp = Bmp(3, 2, 24, 0, "", std::string(24, '\x10'));
  struct Stream : _FILESTREAM {};
  _FILESTREAM s{};
  s.buffer = reinterpret_cast<unsigned char*>(bmp.data());
  s.capacity = s.dataEnd = static_cast<uint32_t>(bmp.size());
  s.read = [](_FILESTREAM* st, void* d, uint32_t n) -> uint32_t {
    n = std::min(n, st->dataEnd - st->position);
    std::memcpy(d, st->buffer + st->position, n);
    st->position += n;
    return n;
  };
  LUMO_IMAGE_INFO info{};
  info.size = sizeof info;
  info.version = 1;
  LumoImageReader* reader = lumoIOOpenImage(nullptr, &s, &info, 1, 0);
  ASSERT_NE(reader, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  int32_t w, h;
  std::memcpy(&w, bytes + 1068, 4);
  std::memcpy(&h, bytes + 1072, 4);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  lumoIOCloseImage(reader);
}

// Seeded random mutation of our own readers' inputs (BMP, PSD) and of a
// JPEG's EXIF segment (the exiv2 boundary): every import either fails
// cleanly or gives a whole picture; the sanitizer build watches the reads.
TEST_F(LumoFiles, MutatedFilesNeverCrash) {
  std::string jpeg;
  {
    std::string ppm = "P6\n16 8\n255\n" + std::string(16 * 8 * 3, '\x40');
    zx::testing::WriteBytes(folder_ / "s.ppm", ppm);
    zx::testing::RunProgram("/usr/bin/cjpeg", {"-outfile", (folder_ / "s.jpg").string(), (folder_ / "s.ppm").string()});
    zx::testing::RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Orientation#=6",
                                                  "-DateTimeOriginal=2010:12:31 23:59:58", "-Artist=someone",
                                                  (folder_ / "s.jpg").string()});
    jpeg = zx::testing::ReadBytes(folder_ / "s.jpg");
  }
  const std::string seeds[] = {
      Bmp(5, 3, 8, 1, Le32(0xFF) + Le32(0xFF00), std::string("\x03\x01\x00\x02\x02\x01\x00\x00\x00\x03\x01\x02\x00\x00\x00\x01", 16)),
      Bmp(5, 3, 4, 2, Le32(0xFF) + Le32(0xFF00), std::string("\x05\x10\x00\x00\x00\x03\x01\x10\x00\x00\x00\x01", 12)),
      Bmp(3, 2, 32, 3, Le32(0xFF0000) + Le32(0xFF00) + Le32(0xFF), std::string(24, '\x55')),
      Psd(false), Psd(true), jpeg};
  std::mt19937 random(7);
  const int rounds = std::getenv("LUMO_FUZZ_ROUNDS") ? std::atoi(std::getenv("LUMO_FUZZ_ROUNDS")) : 300;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < std::size(seeds); ++k) {
      std::string bytes = seeds[k];
      if (bytes.empty()) continue;
      int flips = 1 + static_cast<int>(random() % 6);
      size_t from = k == std::size(seeds) - 1 ? 2 : 0;  // keep the JPEG marker, mutate its segments
      size_t span = k == std::size(seeds) - 1 ? std::min<size_t>(bytes.size() - 2, 400) : bytes.size();
      for (int i = 0; i < flips; ++i) bytes[from + random() % span] = static_cast<char>(random());
      if (random() % 5 == 0) bytes.resize(random() % bytes.size());
      for (int mode : {LUMO_MODE_ALL_LAYERS, LUMO_MODE_MERGED, LUMO_MODE_INFO}) {
        void* picture = Import(bytes, mode);
        if (!picture) continue;
        uint16_t orientation = 0;
        lumoGetExifInfo(picture, LUMO_EXIF_ORIENTATION, &orientation, 2);
        EXPECT_LE(orientation, 8);
        lumoDestroyPicture(picture);
      }
    }
  }
}

// Runs and deltas that go past the row's end are cut there: a run long
// enough to carry a position counter past 2^31 writes nothing outside the
// row, and the next row starts where it should.
TEST_F(LumoFiles, RleRunsStopAtTheRowEnd) {
  const std::string palette = Le32(0x00FF0000) + Le32(0x0000FF00);  // index 0 red, 1 green
  std::string rows;
  const size_t runs = (size_t{1} << 31) / 255 + 16;
  rows.reserve(runs * 2 + 32);
  for (size_t i = 0; i < runs; ++i) rows += std::string("\xFF\x01", 2);
  rows += std::string("\x00\x03\x01\x01\x01\x00", 6);  // a literal after the end: dropped
  rows += std::string("\x00\x00", 2);                  // end of the (bottom) row
  rows += std::string("\x01\x01\x00\x02\xFF\x00\x02\x00", 8);  // one pixel, a delta far right, a run
  rows += std::string("\x00\x01", 2);
  void* picture = Import(Bmp(4, 2, 8, 1, palette, rows), LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
  ASSERT_NE(picture, nullptr);
  void* layer = lumoGetLayer(picture, 1, nullptr);
  EXPECT_EQ(Row(layer, 1, 12), std::string("\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00", 12));
  EXPECT_EQ(Row(layer, 0, 12), std::string("\x00\xFF\x00", 3) + std::string(9, '\0'));
  lumoDestroyPicture(picture);
}

// Headers that declare more pixels than their data can hold are refused
// before any memory of the picture's size is touched, in every mode: PNG by
// what deflate can give, TIFF by its strips, BMP by its rows or RLE runs,
// PSD by its channel lengths. Run on its own (ctest starts a process per
// test), so the peak resident size measures these imports only.
TEST_F(LumoFiles, HostileHeadersAreRefusedWithoutPictureMemory) {
  const std::string palette = Le32(0x00FF0000) + Le32(0x0000FF00);
  std::string shortRle, wideRle;
  for (int i = 0; i < 69; ++i) shortRle += std::string("\x01\x01", 2);
  for (int i = 0; i < 297; ++i) wideRle += std::string("\xFF\x01", 2);
  shortRle += std::string("\x00\x01", 2);
  wideRle += std::string("\x00\x01", 2);
  const std::vector<int> all = {LUMO_MODE_ALL_LAYERS, LUMO_MODE_MERGED, LUMO_MODE_FIT, LUMO_MODE_LEVEL};
  struct Case {
    const char* name;
    std::string file;
    size_t bytes;
    std::vector<int> modes;
  } cases[] = {
      {"PNG with alpha, 2^28 pixels", Png(16384, 16384, 6, 7), 64, all},
      {"TIFF, 2^28 pixels", Tiff(16384, 16384, 2), 64, all},
      {"BMP, 2^28 pixels", Bmp(16384, 16384, 24, 0, "", std::string(10, '\x40')), 64, all},
      {"BMP RLE8, 8 x 16449542", Bmp(8, 16449542, 8, 1, palette, shortRle), 202, all},
      {"BMP RLE8, 15269896 x 6", Bmp(15269896, 6, 8, 1, palette, wideRle), 658, all},
      {"PSD canvas, 2^28 pixels", Psd(false, {1, 0, 3, 2}, 16384, 16384), 0, {LUMO_MODE_MERGED, LUMO_MODE_LEVEL}},
      {"PSD layer, 2^28 pixels", Psd(true, {0, 0, 16384, 16384}), 0, {LUMO_MODE_ALL_LAYERS}},
  };
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bytes) EXPECT_EQ(c.file.size(), c.bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int mode : c.modes) {
      void* picture = Import(c.file, mode);
      EXPECT_EQ(picture, nullptr) << "mode " << mode;
      if (picture) lumoDestroyPicture(picture);
    }
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    std::cout << c.name << ": " << c.modes.size() << " imports refused in " << took.count() << " ms\n";
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const long grownKb = after.ru_maxrss - before.ru_maxrss;
  std::cout << "peak resident size grew by " << grownKb << " KB\n";
  EXPECT_LT(grownKb, 64 * 1024);
}

// A JPEG whose frame header claims far more than its scan holds: the data
// ends at a marker long before the picture does, and that is an error, not
// a picture padded with grey. The intact file still reads.
TEST_F(LumoFiles, JpegDataEndingBeforeThePictureIsAnError) {
  const std::string intact = Jpeg(lumoCreateLayer(LumoRect{0, 0, 16, 16}, 0));
  const size_t sof = intact.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  std::string claims = intact;
  claims.replace(sof + 5, 4, Be16(16384) + Be16(16384));
  EXPECT_LT(claims.size(), 1000u);
  for (int mode : {LUMO_MODE_MERGED, LUMO_MODE_FIT, LUMO_MODE_ALL_LAYERS}) {
    void* picture = Import(claims, mode);
    EXPECT_EQ(picture, nullptr) << mode;
    if (picture) lumoDestroyPicture(picture);
    picture = Import(intact, mode);
    EXPECT_NE(picture, nullptr) << mode;
    lumoDestroyPicture(picture);
  }
}

// A large JPEG whose segments hold no metadata is decoded from its first
// part in memory and the rest of the file as the decoder goes; with a
// comment (metadata read through exiv2) or a header longer than that first
// part it is read whole. All three give the same picture in every mode, and
// all three fail when the file ends before the picture does. A scan header
// that runs past the first part is read on from the file by the header read
// too, which must leave the first part for the decode after it.
TEST_F(LumoFiles, LargeJpegsReadInPiecesAsWhole) {
  std::mt19937 random(3);
  const int w = 800, h = 600;
  std::string pixels(static_cast<size_t>(w) * h * 3, '\0');
  for (auto& c : pixels) c = static_cast<char>(random());
  void* layer = lumoCreateLayer(LumoRect{0, 0, w, h}, 0);
  lumoSetLayerBits(pixels.data(), layer, LumoRect{0, 0, w, h}, w * 3, -1);
  const std::string plain = Jpeg(layer);
  ASSERT_GT(plain.size() * 4 / 5, 256u * 1024);  // the cut file too is read in pieces
  auto withSegment = [&](char marker, const std::string& body) {
    const size_t n = body.size() + 2;
    return plain.substr(0, 2) + std::string{'\xFF', marker, static_cast<char>(n >> 8), static_cast<char>(n)} + body +
           plain.substr(2);
  };
  const struct {
    const char* name;
    std::string file;
  } files[] = {
      {"in pieces", plain},
      {"comment", withSegment('\xFE', "a note")},
      {"long header", withSegment('\xE3', std::string(65000, 'x'))},
      // The scan's marker 6 bytes before the end of the first 64 KiB.
      {"scan header across the first part",
       withSegment('\xE3', std::string(65536 - 6 - 4 - plain.find("\xFF\xDA"), 'x'))},
  };
  const struct {
    int mode, fit, level;
  } modes[] = {{LUMO_MODE_MERGED, 0, 0}, {LUMO_MODE_FIT, 100, 0}, {LUMO_MODE_LEVEL, 0, 2}, {LUMO_MODE_LEVEL, 0, 3}};
  for (const auto& m : modes) {
    fitWidth_ = fitHeight_ = m.fit;
    level_ = m.level;
    std::string expected;
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(f.name) + " mode " + std::to_string(m.mode) + " level " + std::to_string(m.level));
      void* picture = Import(f.file, m.mode);
      ASSERT_NE(picture, nullptr);
      const std::string bytes = LayerBytes(lumoGetLayer(picture, 1, nullptr));
      lumoDestroyPicture(picture);
      if (expected.empty()) expected = bytes;
      EXPECT_EQ(bytes, expected);
      void* cut = Import(f.file.substr(0, f.file.size() * 4 / 5), m.mode);
      EXPECT_EQ(cut, nullptr);
      if (cut) lumoDestroyPicture(cut);
    }
  }
  level_ = 0;
}

// A layer the reader cannot take (beyond the pixel limit, or channels too
// short for its rectangle) fails the layered import instead of leaving the
// layer out; the merged image of the same file still reads.
TEST_F(LumoFiles, UnreadablePsdLayerFailsTheLayeredImport) {
  struct Case {
    const char* name;
    LumoRect green;
  } cases[] = {
      {"beyond the pixel limit", {0, 0, 16385, 16384}},
      {"channels shorter than the rectangle", {0, 0, 300, 200}},
  };
  for (const auto& c : cases) {
    for (bool packBits : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (packBits ? ", PackBits" : ", raw"));
      const std::string file = Psd(packBits, c.green);
      void* layered = Import(file, LUMO_MODE_ALL_LAYERS);
      EXPECT_EQ(layered, nullptr);
      if (layered) lumoDestroyPicture(layered);
      void* merged = Import(file, LUMO_MODE_LEVEL, LUMO_CHANNELS_NO_ALPHA);
      ASSERT_NE(merged, nullptr);
      EXPECT_EQ(Row(lumoGetLayer(merged, 1, nullptr), 1, 3), "\x33\x22\x11");
      lumoDestroyPicture(merged);
    }
  }
}

// A layer whose record claims 7 x 33,554,432 pixels but whose channels hold
// none: nothing to show, so no layer and no picture memory for it.
TEST_F(LumoFiles, APsdLayerWithoutPixelChannelsIsLeftOut) {
  for (bool packBits : {false, true}) {
    SCOPED_TRACE(packBits ? "PackBits" : "raw");
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    void* layered = Import(Psd(packBits, {0, 0, 7, 33554432}, 4, 2, false), LUMO_MODE_ALL_LAYERS);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    ASSERT_NE(layered, nullptr);
    int32_t count = 0;
    lumoGetPictureProperty(layered, LUMO_PROP_LAYER_COUNT, &count, 4, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Row(lumoGetLayer(layered, 1, nullptr), 0, 3), std::string("\x00\x00\xFF", 3));
    lumoDestroyPicture(layered);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024);
  }
}

// The readers against files other tools wrote: ImageMagick's PNG, TIFF (every
// compression it writes), BMP (RLE8 included) and PSD, netpbm's BMP. A 24 × 16
// picture of four solid quadrants, compared at each quadrant's centre (JPEG
// within its loss).
TEST_F(LumoFiles, ReadsWhatDebianToolsWrite) {
  const int w = 24, h = 16;
  std::string ppm = "P6\n24 16\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ppm += y < h / 2 ? (x < w / 2 ? std::string("\xFF\x00\x00", 3) : std::string("\x00\xFF\x00", 3))
                       : (x < w / 2 ? std::string("\x00\x00\xFF", 3) : std::string("\xFF\xFF\xFF", 3));
  const fs::path source = folder_ / "q.ppm";
  zx::testing::WriteBytes(source, ppm);
  struct Case {
    const char* file;
    std::vector<std::string> options;
    int tolerance;
  } cases[] = {
      {"rgb.png", {}, 0},
      {"rgba.png", {"-alpha", "set"}, 0},
      {"deep.png", {"-depth", "16"}, 0},
      {"palette.png", {"-type", "Palette"}, 0},
      {"none.tif", {"-compress", "None"}, 0},
      {"lzw.tif", {"-compress", "LZW"}, 0},
      {"zip.tif", {"-compress", "Zip"}, 0},
      {"packbits.tif", {"-compress", "RLE"}, 0},
      {"jpeg.tif", {"-compress", "JPEG"}, 24},
      {"tiled.tif", {"-define", "tiff:tile-geometry=16x16", "-compress", "LZW"}, 0},
      {"plain.bmp", {}, 0},
      {"BMP3:rle8.bmp", {"-type", "Palette", "-compress", "RLE"}, 0},
      {"layers.psd", {}, 0},
  };
  auto check = [&](const fs::path& path, int tolerance) {
    void* picture = Import(zx::testing::ReadBytes(path), LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    int32_t pw = 0, ph = 0;
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &pw, 4, 0);
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &ph, 4, 0);
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    void* layer = lumoGetLayer(picture, 1, nullptr);
    const uint8_t expected[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};  // BGR
    for (int q = 0; q < 4; ++q) {
      const int x = (q % 2) * w / 2 + w / 4, y = (q / 2) * h / 2 + h / 4;
      const std::string pixel = Row(layer, y, (x + 1) * 3).substr(static_cast<size_t>(x) * 3);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(static_cast<uint8_t>(pixel[c]), expected[q][c], tolerance) << "quadrant " << q << " channel " << c;
    }
    lumoDestroyPicture(picture);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string target = c.file;
    const size_t colon = target.find(':');
    const fs::path path = folder_ / (colon == std::string::npos ? target : target.substr(colon + 1));
    std::vector<std::string> args = {source.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(colon == std::string::npos ? path.string() : target.substr(0, colon + 1) + path.string());
    zx::testing::RunProgram("/usr/bin/convert", args);
    ASSERT_TRUE(fs::exists(path));
    check(path, c.tolerance);
  }
  SCOPED_TRACE("netpbm BMP");
  const fs::path bmp = folder_ / "netpbm.bmp";
  zx::testing::WriteBytes(bmp, zx::testing::RunProgram("/usr/bin/ppmtobmp", {source.string()}));
  check(bmp, 0);

  // A bilevel page as fax (Group 4) and as PackBits: the stored size is a
  // small fraction of the picture's, and still allowed.
  std::string pbm = "P4\n2000 1000\n";
  for (int y = 0; y < 1000; ++y) pbm += std::string(125, '\xFF') + std::string(125, '\0');
  zx::testing::WriteBytes(folder_ / "page.pbm", pbm);
  for (const char* compression : {"Group4", "RLE", "Zip"}) {
    SCOPED_TRACE(compression);
    const fs::path page = folder_ / (std::string(compression) + ".tif");
    zx::testing::RunProgram("/usr/bin/convert", {(folder_ / "page.pbm").string(), "-compress", compression, page.string()});
    const std::string bytes = zx::testing::ReadBytes(page);
    ASSERT_FALSE(bytes.empty());
    void* picture = Import(bytes, LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    void* layer = lumoGetLayer(picture, 1, nullptr);
    const std::string row = Row(layer, 500, 6000);
    EXPECT_EQ(row.substr(0, 3), std::string(3, '\0'));
    EXPECT_EQ(row.substr(5997, 3), std::string(3, '\xFF'));
    lumoDestroyPicture(picture);
  }
}

// The eighths mode decodes a JPEG at M/8 in its DCT as djpeg -scale M/8
// does (the same library, the same rounding of odd sides), and reduces
// other formats to the same size.
TEST_F(LumoFiles, EighthsImportsMatchDjpegScale) {
  const int w = 203, h = 131;
  std::mt19937 random(5);
  std::string ppm = "P6\n203 131\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      ppm += {static_cast<char>(x + y), static_cast<char>((x / 9 + y / 7) % 2 ? 220 : 30),
              static_cast<char>(random() % 256)};
  const fs::path source = folder_ / "photo.ppm", jpeg = folder_ / "photo.jpg";
  zx::testing::WriteBytes(source, ppm);
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-quality", "90", "-outfile", jpeg.string(), source.string()});
  const std::string bytes = zx::testing::ReadBytes(jpeg);
  ASSERT_FALSE(bytes.empty());
  for (int eighths = 1; eighths <= 8; ++eighths) {
    SCOPED_TRACE(eighths);
    const std::string theirs = zx::testing::RunProgram(
        "/usr/bin/djpeg", {"-scale", std::to_string(eighths) + "/8", "-ppm", jpeg.string()});
    std::istringstream header(theirs);
    std::string magic;
    int tw = 0, th = 0, max = 0;
    header >> magic >> tw >> th >> max;
    ASSERT_EQ(magic, "P6");
    ASSERT_EQ(tw, (w * eighths + 7) / 8);
    ASSERT_EQ(th, (h * eighths + 7) / 8);
    const size_t start = theirs.size() - static_cast<size_t>(tw) * th * 3;
    level_ = eighths;
    void* picture = Import(bytes, LUMO_MODE_EIGHTHS, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    int32_t pw = 0, ph = 0;
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &pw, 4, 0);
    lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &ph, 4, 0);
    EXPECT_EQ(pw, tw);
    EXPECT_EQ(ph, th);
    void* layer = lumoGetLayer(picture, 1, nullptr);
    int worst = 0;
    for (int y = 0; y < th; ++y) {
      const std::string row = Row(layer, y, tw * 3);
      for (int x = 0; x < tw; ++x)
        for (int c = 0; c < 3; ++c)  // ours BGR, theirs RGB
          worst = std::max(worst, std::abs(static_cast<uint8_t>(row[x * 3 + c]) -
                                           static_cast<uint8_t>(theirs[start + (y * tw + x) * 3 + 2 - c])));
    }
    EXPECT_EQ(worst, 0);
    lumoDestroyPicture(picture);
  }
  // A PNG comes at the same size, reduced after its decode.
  const fs::path png = folder_ / "photo.png";
  zx::testing::RunProgram("/usr/bin/convert", {source.string(), png.string()});
  level_ = 3;
  void* picture = Import(zx::testing::ReadBytes(png), LUMO_MODE_EIGHTHS, LUMO_CHANNELS_NO_ALPHA);
  ASSERT_NE(picture, nullptr);
  int32_t pw = 0, ph = 0;
  lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_WIDTH, &pw, 4, 0);
  lumoGetPictureProperty(picture, LUMO_PROP_PICTURE_HEIGHT, &ph, 4, 0);
  EXPECT_EQ(pw, (w * 3 + 7) / 8);
  EXPECT_EQ(ph, (h * 3 + 7) / 8);
  lumoDestroyPicture(picture);
  level_ = 0;
}

// Eighth-size decodes have an entropy decoder of their own; they give
// djpeg's pixels to the bit for every way cjpeg writes a file: samplings
// (chroma that libjpeg scales up in the IDCT, or repeats), grey and RGB
// files, large terms and long codes, restart markers, odd sizes, files read
// in pieces, and progressive and arithmetic files that libjpeg decodes.
TEST_F(LumoFiles, EighthSizeDecodesMatchDjpegForEveryEncoding) {
  // djpeg's eighth-size picture as BGR rows, as our layers hold them.
  auto djpegEighth = [&](const fs::path& jpeg, int& width, int& height) {
    const std::string ppm = zx::testing::RunProgram("/usr/bin/djpeg", {"-scale", "1/8", "-ppm", jpeg.string()});
    std::istringstream header(ppm);
    std::string magic;
    int max = 0;
    header >> magic >> width >> height >> max;
    std::string bgr;
    if (magic == "P6") {
      bgr = ppm.substr(ppm.size() - static_cast<size_t>(width) * height * 3);
      for (size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
    } else if (magic == "P5") {  // a grey file
      for (char c : ppm.substr(ppm.size() - static_cast<size_t>(width) * height)) bgr += {c, c, c};
    }
    return bgr;
  };
  auto oursEighth = [&](const std::string& bytes) {
    level_ = 1;
    void* picture = Import(bytes, LUMO_MODE_EIGHTHS, LUMO_CHANNELS_NO_ALPHA);
    level_ = 0;
    if (!picture) return std::string("(failed)");
    const std::string out = LayerBytes(lumoGetLayer(picture, 1, nullptr));
    lumoDestroyPicture(picture);
    return out;
  };
  auto photo = [](int w, int h, int grain) {
    std::mt19937 random(static_cast<unsigned>(w * 31 + h));
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
          ppm += static_cast<char>(std::clamp((x * (c + 1) + y * (3 - c)) % 256 +
                                                  static_cast<int>(random() % (2 * grain + 1)) - grain, 0, 255));
    return ppm;
  };
  const std::vector<std::vector<std::string>> encodings = {
      {},
      {"-quality", "100"},
      {"-quality", "5"},
      {"-sample", "1x1"},
      {"-sample", "2x1"},
      {"-sample", "1x2"},
      {"-sample", "1x1,2x2,1x1"},
      {"-grayscale"},
      {"-rgb"},
      {"-optimize", "-quality", "97"},
      {"-restart", "1"},
      {"-restart", "3B", "-sample", "2x1"},
      {"-progressive"},
      {"-arithmetic"},
  };
  const std::pair<int, int> sizes[] = {{1, 1}, {9, 17}, {203, 131}};
  const fs::path ppm = folder_ / "photo.ppm", jpeg = folder_ / "photo.jpg";
  for (const auto& [w, h] : sizes) {
    zx::testing::WriteBytes(ppm, photo(w, h, 40));
    for (const auto& options : encodings) {
      std::string name;
      for (const auto& o : options) name += o + " ";
      SCOPED_TRACE(name + std::to_string(w) + " x " + std::to_string(h));
      std::vector<std::string> args = options;
      args.insert(args.end(), {"-outfile", jpeg.string(), ppm.string()});
      zx::testing::RunProgram("/usr/bin/cjpeg", args);
      int tw = 0, th = 0;
      const std::string theirs = djpegEighth(jpeg, tw, th);
      ASSERT_EQ(theirs.size(), static_cast<size_t>((w + 7) / 8) * ((h + 7) / 8) * 3);
      EXPECT_EQ(oursEighth(zx::testing::ReadBytes(jpeg)), theirs);
    }
  }
  // Large enough to be read in pieces, with restart markers across them.
  zx::testing::WriteBytes(ppm, photo(900, 700, 120));
  for (const char* restart : {"0", "2"}) {
    SCOPED_TRACE(restart);
    zx::testing::RunProgram("/usr/bin/cjpeg",
                            {"-quality", "95", "-restart", restart, "-outfile", jpeg.string(), ppm.string()});
    const std::string bytes = zx::testing::ReadBytes(jpeg);
    ASSERT_GT(bytes.size(), 400u * 1024);
    int tw = 0, th = 0;
    EXPECT_EQ(oursEighth(bytes), djpegEighth(jpeg, tw, th));
  }
}

// Huffman tables no encoder of ours writes: a one-bit zero run (ZRL) and a
// 16-bit code, and blocks whose runs go past the last term instead of
// ending: the eighth-size decoder's run tables must give libjpeg's reading.
TEST_F(LumoFiles, UnusualHuffmanTablesDecodeAtEighthSizeAsDjpegDoes) {
  auto segment = [](uint8_t marker, const std::string& body) {
    return std::string{'\xFF', static_cast<char>(marker)} + Be16(static_cast<uint32_t>(body.size() + 2)) + body;
  };
  // Lengths 1-16 and the symbols of one table.
  auto table = [](char classAndId, std::vector<int> lengths, const std::string& symbols) {
    lengths.resize(16);
    std::string body(1, classAndId);
    for (int n : lengths) body += static_cast<char>(n);
    return body + symbols;
  };
  // DC: "0" size 0, "10" size 4. AC: "0" ZRL, "10" end of block, "110"
  // run 0 size 1, "1110" run 2 size 1, and "1111000000000000" run 1 size 2.
  std::vector<int> acLengths = {1, 1, 1, 1};
  acLengths.resize(16);
  acLengths[15] = 1;
  const std::string header =
      std::string("\xFF\xD8", 2) + segment(0xDB, std::string(1, '\0') + std::string(64, '\x01')) +
      segment(0xC0, std::string("\x08", 1) + Be16(16) + Be16(32) + std::string("\x01\x01\x11\x00", 4)) +
      segment(0xC4, table('\x00', {1, 1}, std::string("\x00\x04", 2))) +
      segment(0xC4, table('\x10', acLengths, std::string("\xF0\x00\x01\x21\x12", 5))) +
      segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  const char* blocks[] = {
      "10" "1010" "000" "1110" "1" "10",         // three runs of 16, then a term and the end
      "0" "110" "0" "000" "1110" "0" "0",        // past the last term: no end of block
      "10" "0011" "1111000000000000" "11" "10",  // the longest code
      "0" "0000",                                // four runs of 16 and out
      "10" "1111" "0" "0" "0" "110" "1" "10",
      "0" "0000",                                // with the next: eight runs of 16 and a term
      "0" "000" "1101" "10",                     // in one look-up's bits, over two blocks
      "0" "10",
  };
  std::string bits;
  for (const char* b : blocks) bits += b;
  while (bits.size() % 8) bits += '1';
  std::string scan;
  for (size_t i = 0; i < bits.size(); i += 8) {
    scan += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    if (scan.back() == '\xFF') scan += '\0';
  }
  // Bytes past the last block, which libjpeg passes over: a decoder that
  // lost its place would decode on into them instead of running out.
  scan += std::string(8, '\x55');
  const std::string file = header + scan + "\xFF\xD9";
  const fs::path jpeg = folder_ / "tables.jpg";
  zx::testing::WriteBytes(jpeg, file);
  const std::string theirs = zx::testing::RunProgram("/usr/bin/djpeg", {"-scale", "1/8", "-ppm", jpeg.string()});
  ASSERT_EQ(theirs.substr(0, 3), "P5\n");
  level_ = 1;
  void* picture = Import(file, LUMO_MODE_EIGHTHS, LUMO_CHANNELS_NO_ALPHA);
  level_ = 0;
  ASSERT_NE(picture, nullptr);
  std::string grey;
  const std::string ours = LayerBytes(lumoGetLayer(picture, 1, nullptr));
  lumoDestroyPicture(picture);
  for (size_t i = 0; i < ours.size(); i += 3) grey += ours[i];
  EXPECT_EQ(grey, theirs.substr(theirs.size() - 8));
}

// A damaged file (a byte changed in the scan: bad codes, runs past the
// block, stray or misnumbered markers; or in a Huffman table) decodes as
// libjpeg decodes it, artefacts and all, or fails where libjpeg refuses it
// or finds the data ending early.
TEST_F(LumoFiles, DamagedFilesDecodeAtEighthSizeAsDjpegDoes) {
  const fs::path ppm = folder_ / "photo.ppm", jpeg = folder_ / "photo.jpg", damagedFile = folder_ / "damaged.jpg";
  std::mt19937 random(9);
  const int w = 96, h = 64;
  std::string image = "P6\n96 64\n255\n";
  for (int i = 0; i < w * h * 3; ++i) image += static_cast<char>(i % 251 + random() % 30);
  zx::testing::WriteBytes(ppm, image);
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-restart", "2B", "-outfile", jpeg.string(), ppm.string()});
  const std::string intact = zx::testing::ReadBytes(jpeg);
  const size_t scan = intact.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const size_t from = scan + 14, to = intact.size() - 2;  // the entropy-coded data
  std::vector<size_t> restarts;
  for (size_t i = from; i + 1 < to; ++i)
    if (intact[i] == '\xFF' && (intact[i + 1] & 0xF8) == 0xD0) restarts.push_back(i + 1);
  ASSERT_GT(restarts.size(), 4u);
  std::vector<std::string> damaged;
  for (int i = 0; i < 40; ++i) {  // a byte changed, a quarter of them to 0xFF
    std::string bytes = intact;
    bytes[from + random() % (to - from)] = static_cast<char>(i % 4 == 0 ? 0xFF : random());
    damaged.push_back(bytes);
  }
  // 48 one bits (stuffed 0xFF bytes): the codes that start in them take at
  // most 31, and no table holds a code of 16 ones.
  std::string ones;
  for (int i = 0; i < 6; ++i) ones += std::string("\xFF\x00", 2);
  for (int i = 0; i < 10; ++i) {
    std::string bytes = intact;
    bytes.replace(from + random() % (to - from - ones.size()), ones.size(), ones);
    damaged.push_back(bytes);
  }
  // A Huffman table's counts or symbols changed: tables libjpeg refuses,
  // tables with too many codes for a length, DC sizes past 15.
  std::vector<size_t> tables;
  for (size_t at = intact.find("\xFF\xC4"); at < scan; at = intact.find("\xFF\xC4", at + 2))
    for (size_t i = at + 5; i < at + 2 + static_cast<uint8_t>(intact[at + 3]); ++i) tables.push_back(i);
  ASSERT_FALSE(tables.empty());
  for (int i = 0; i < 30; ++i) {
    std::string bytes = intact;
    const size_t at = tables[random() % tables.size()];
    bytes[at] = static_cast<char>(i % 3 == 0 ? bytes[at] + 1 : random());
    damaged.push_back(bytes);
  }
  // A code moved from 16 bits to 15 in each AC table: its last code is
  // then all ones, which libjpeg refuses.
  for (size_t at = intact.find("\xFF\xC4"); at < scan; at = intact.find("\xFF\xC4", at + 2)) {
    std::string bytes = intact;
    char* lengths = bytes.data() + at + 5;  // one table a segment, as cjpeg writes them
    if (lengths[15] == 0) continue;
    --lengths[15];
    ++lengths[14];
    damaged.push_back(bytes);
  }
  for (size_t i = 0; i < 5; ++i) {  // a restart marker out of turn
    std::string bytes = intact;
    char& number = bytes[restarts[i * restarts.size() / 5]];
    number = static_cast<char>(0xD0 | ((number + 1 + static_cast<int>(i)) & 7));
    damaged.push_back(bytes);
  }
  // A file read in pieces, damaged past its first piece: libjpeg reads the
  // scan again from the file.
  std::string large = "P6\n900 700\n255\n";
  for (int i = 0; i < 900 * 700 * 3; ++i) large += static_cast<char>(random());
  zx::testing::WriteBytes(ppm, large);
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-quality", "95", "-outfile", jpeg.string(), ppm.string()});
  std::string bytes = zx::testing::ReadBytes(jpeg);
  ASSERT_GT(bytes.size(), 400u * 1024);
  bytes.replace(bytes.size() * 3 / 4, ones.size(), ones);
  damaged.push_back(bytes);
  const fs::path warnings = folder_ / "warnings.txt";
  int decoded = 0;
  for (size_t i = 0; i < damaged.size(); ++i) {
    SCOPED_TRACE("damaged file " + std::to_string(i));
    zx::testing::WriteBytes(damagedFile, damaged[i]);
    const std::string theirs = zx::testing::RunProgram(
        "/bin/sh", {"-c", "/usr/bin/djpeg -debug -debug -debug -scale 1/8 -ppm \"$0\" 2>\"$1\"", damagedFile.string(),
                    warnings.string()});
    // A file libjpeg refuses, or whose data ends before the picture does,
    // fails ours; other damage does not. (djpeg prints all its warnings
    // only when it traces.)
    const bool refused = theirs.empty() || zx::testing::ReadBytes(warnings).find("premature end") != std::string::npos;
    level_ = 1;
    void* picture = Import(damaged[i], LUMO_MODE_EIGHTHS, LUMO_CHANNELS_NO_ALPHA);
    level_ = 0;
    EXPECT_EQ(picture == nullptr, refused);
    if (!picture) continue;
    ++decoded;
    std::string ours = LayerBytes(lumoGetLayer(picture, 1, nullptr));
    lumoDestroyPicture(picture);
    for (size_t k = 0; k < ours.size(); k += 3) std::swap(ours[k], ours[k + 2]);
    ASSERT_GE(theirs.size(), ours.size());
    EXPECT_EQ(ours, theirs.substr(theirs.size() - ours.size()));
  }
  EXPECT_GT(decoded, 20);  // most damage leaves a picture to compare
}

// The fit and level modes reduce JPEG and BMP rows as they are decoded,
// never making the full-size layer; the result is the same to the bit as
// the full-size picture reduced afterwards (for JPEG: its DCT-scaled decode,
// whose sides here are whole pixels).
TEST_F(LumoFiles, ReducedImportsMatchTheFullPictureReduced) {
  std::mt19937 random(11);
  const int w = 37, h = 23;
  std::string rgb24, rgba32, rle;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t b = static_cast<uint8_t>(x * 7 + y), g = static_cast<uint8_t>(random()), r = static_cast<uint8_t>(y * 11);
      rgb24 += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
      rgba32 += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r), static_cast<char>(x * 6)};
    }
    rgb24 += std::string((4 - (w * 3) % 4) % 4, '\0');
    for (int x = 0; x < w;) {  // runs of 1 to 9 pixels of one of two colours
      const int run = std::min(w - x, 1 + static_cast<int>(random() % 9));
      rle += {static_cast<char>(run), static_cast<char>(random() % 2)};
      x += run;
    }
    rle += std::string("\x00\x00", 2);
  }
  rle += std::string("\x00\x01", 2);
  // Deltas that jump rows and an end before the top rows: rows the reducer
  // is never given, which count as zero.
  std::string gaps;
  for (int row = 0; row < h - 4;) {
    if (row % 6 == 1) {
      gaps += std::string("\x00\x02\x00\x03", 4);
      row += 3;
      continue;
    }
    for (int x = 0; x < w;) {
      const int run = std::min(w - x, 1 + static_cast<int>(random() % 9));
      gaps += {static_cast<char>(run), static_cast<char>(random() % 2)};
      x += run;
    }
    gaps += std::string("\x00\x00", 2);
    ++row;
  }
  gaps += std::string("\x00\x01", 2);
  std::string masks = Le32(0xFF0000) + Le32(0xFF00) + Le32(0xFF) + Le32(0xFF000000u);
  std::string alphaBmp = Bmp(w, h, 32, 6, masks, rgba32);
  const std::string palette = Le32(0x00FF0000) + Le32(0x0000FF00);
  // Bottom-up and top-down rows: the reducer is given them in both orders.
  const std::string bmps[] = {Bmp(w, h, 24, 0, "", rgb24), alphaBmp, Bmp(w, h, 8, 1, palette, rle),
                              Bmp(w, -h, 24, 0, "", rgb24), Bmp(w, h, 8, 1, palette, gaps)};
  for (size_t k = 0; k < std::size(bmps); ++k) {
    SCOPED_TRACE("BMP " + std::to_string(k));
    void* full = Import(bmps[k], LUMO_MODE_MERGED);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(lumoLayerGetMask(lumoGetLayer(full, 1, nullptr), 0) != nullptr, k == 1);
    fitWidth_ = 16, fitHeight_ = 16;
    void* fitted = Import(bmps[k], LUMO_MODE_FIT);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(LayerBytes(lumoGetLayer(fitted, 1, nullptr)), ReducedCopy(full, 16, 10));
    level_ = 1;
    void* halved = Import(bmps[k], LUMO_MODE_LEVEL);
    ASSERT_NE(halved, nullptr);
    EXPECT_EQ(LayerBytes(lumoGetLayer(halved, 1, nullptr)), ReducedCopy(full, 19, 12));
    level_ = 0;
    for (void* p : {full, fitted, halved}) lumoDestroyPicture(p);
  }

  void* layer = lumoCreateLayer(LumoRect{0, 0, 64, 48}, 0);
  std::string pixels;
  for (int i = 0; i < 64 * 48; ++i) pixels += {static_cast<char>(i * 3), static_cast<char>(i / 64 * 5), static_cast<char>(i % 64 * 4)};
  lumoSetLayerBits(pixels.data(), layer, LumoRect{0, 0, 64, 48}, 64 * 3, -1);
  const std::string jpeg = Jpeg(layer);
  // A fit keeps two DCT-decoded pixels or more per output pixel: 8 x 6 from
  // the quarter-scale decode, 20 x 15 from the full one.
  level_ = 2;
  void* dctQuarter = Import(jpeg, LUMO_MODE_LEVEL);  // 16 x 12 straight from the DCT
  level_ = 0;
  void* full = Import(jpeg, LUMO_MODE_MERGED);
  ASSERT_NE(dctQuarter, nullptr);
  ASSERT_NE(full, nullptr);
  for (const auto& [fit, height, from] : {std::tuple{8, 6, dctQuarter}, std::tuple{20, 15, full}}) {
    fitWidth_ = fitHeight_ = fit;
    void* fitted = Import(jpeg, LUMO_MODE_FIT);
    ASSERT_NE(fitted, nullptr);
    EXPECT_EQ(LayerBytes(lumoGetLayer(fitted, 1, nullptr)), ReducedCopy(from, fit, height)) << fit;
    lumoDestroyPicture(fitted);
  }
  lumoDestroyPicture(dctQuarter);
  lumoDestroyPicture(full);
}

// Resizing and reduced imports keep their exact bytes: digests of fixed
// inputs, recorded from the plain per-sample arithmetic, so that a faster
// form of it that slips by one step in rounding or taps shows here (the test
// above only compares the two paths with each other).
TEST_F(LumoFiles, ResizedAndReducedBytesKeepTheirDigests) {
  auto digest = [](const std::string& bytes) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
  };
  std::mt19937 random(5);
  const int w = 53, h = 41;
  std::string rgba32;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      rgba32 += {static_cast<char>(x * 5 + y), static_cast<char>(random()), static_cast<char>(y * 6),
                 static_cast<char>(random() % 4 ? x * 4 : 255)};
  const std::string masks = Le32(0xFF0000) + Le32(0xFF00) + Le32(0xFF) + Le32(0xFF000000u);
  const std::string bmp = Bmp(w, h, 32, 6, masks, rgba32);
  void* full = Import(bmp, LUMO_MODE_MERGED);
  ASSERT_NE(full, nullptr);
  const struct {
    int width, height;
    uint64_t digest;
  } resizes[] = {
      {16, 12, 2828237568155990465ull},  {52, 40, 11932577782889603265ull}, {5, 3, 13055589186950521775ull},
      {1, 1, 2356284426186485845ull},    {90, 70, 17652462569705959933ull}, {20, 60, 2604703168055132128ull},
  };
  for (const auto& r : resizes)
    EXPECT_EQ(digest(ReducedCopy(full, r.width, r.height)), r.digest) << r.width << " x " << r.height;
  lumoDestroyPicture(full);

  const struct {
    int mode, fit, level;
    uint64_t digest;
  } imports[] = {
      {LUMO_MODE_FIT, 16, 0, 2828237568155990465ull},
      {LUMO_MODE_FIT, 7, 0, 8774915225275391154ull},
      {LUMO_MODE_LEVEL, 0, 1, 16399311124894436782ull},
      {LUMO_MODE_LEVEL, 0, 3, 11412020895775028316ull},
  };
  for (const auto& i : imports) {
    fitWidth_ = fitHeight_ = i.fit;
    level_ = i.level;
    void* reduced = Import(bmp, i.mode);
    ASSERT_NE(reduced, nullptr);
    EXPECT_EQ(digest(LayerBytes(lumoGetLayer(reduced, 1, nullptr))), i.digest) << i.mode << " " << i.fit << " " << i.level;
    lumoDestroyPicture(reduced);
  }
  level_ = 0;
}

// A thumbnail of a large picture costs the thumbnail, not the picture: an
// 8000 × 4000 RLE8 BMP (96 MB decoded) fitted into 256 × 256 grows the peak
// resident size by a small part of that. Run on its own (ctest starts a
// process per test).
TEST_F(LumoFiles, FitOfALargePictureKeepsOnlyTheThumbnail) {
  std::string rle;
  for (int y = 0; y < 4000; ++y) {
    const char index = static_cast<char>((y / 100) % 2);
    for (int i = 0; i < 31; ++i) rle += {'\xFF', index};
    rle += {static_cast<char>(95), index};
    rle += std::string("\x00\x00", 2);
  }
  rle += std::string("\x00\x01", 2);
  const std::string file = Bmp(8000, 4000, 8, 1, Le32(0x00FF0000) + Le32(0x0000FF00), rle);
  void* picture = FitOf8000By4000(file);
  ASSERT_NE(picture, nullptr);
  void* layer = lumoGetLayer(picture, 1, nullptr);
  EXPECT_EQ(Row(layer, 1, 3), std::string("\x00\xFF\x00", 3));  // the picture's bottom rows are the file's first
  EXPECT_EQ(Row(layer, 126, 3), std::string("\x00\x00\xFF", 3));
  lumoDestroyPicture(picture);
}

// Empty when the two are equal, else where they first differ and how many
// bytes do: pictures are too long to print.
std::string Mismatch(const std::string& got, const std::string& want) {
  if (got == want) return "";
  if (got.size() != want.size()) return std::to_string(got.size()) + " bytes instead of " + std::to_string(want.size());
  size_t first = std::string::npos, count = 0;
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) {
      if (first == std::string::npos) first = i;
      ++count;
    }
  return std::to_string(count) + " bytes differ, the first at " + std::to_string(first) + ": " +
         std::to_string(static_cast<uint8_t>(got[first])) + " instead of " + std::to_string(static_cast<uint8_t>(want[first]));
}

// The sample pictures of SampleFiles.h, written into the folder.
void WriteSamples(const fs::path& folder, int width, int height, bool large = false) {
  std::vector<std::string> args = {"-I", "-S", "-c", kSampleFilesScript, folder.string(), std::to_string(width),
                                   std::to_string(height)};
  if (large) args.push_back("large");
  zx::testing::RunProgram("/usr/bin/python3", args);
}

// The files of the folder whose names start with `prefix` and end with
// `suffix`, in name order.
std::vector<fs::path> FilesLike(const fs::path& folder, const std::string& prefix, const std::string& suffix) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && name.size() >= suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// PNG, TIFF and PSD reduce their rows as they are read in the fit and level
// modes, as JPEG and BMP do: the same to the bit as the full picture reduced,
// with and without the alpha, for every PNG colour type and depth
// (interlaced too), TIFF strips, tiles and planes, PSD raw and PackBits.
TEST_F(LumoFiles, ReducedPngTiffPsdImportsMatchTheFullPictureReduced) {
  WriteSamples(folder_, 37, 23);
  std::vector<fs::path> files = FilesLike(folder_, "png-", ".png");
  for (const auto& base : FilesLike(folder_, "tif-", ".tif")) {
    files.push_back(base);
    std::vector<std::vector<std::string>> layouts = {{"-c", "zip", "-r", "4"}, {"-c", "lzw", "-t", "-w", "16", "-l", "16"}};
    // tiffcp separates the planes of 8-bit samples only
    const std::string name = base.filename().string();
    if (name.find("-b8-") != std::string::npos && name.find("-s1-") == std::string::npos)
      layouts.push_back({"-p", "separate", "-r", "5"});
    for (size_t k = 0; k < layouts.size(); ++k) {
      fs::path copy = folder_ / ("copy" + std::to_string(k) + "-" + base.filename().string());
      std::vector<std::string> args = layouts[k];
      args.push_back(base.string());
      args.push_back(copy.string());
      zx::testing::RunProgram("/usr/bin/tiffcp", args);
      ASSERT_TRUE(fs::exists(copy)) << copy;
      files.push_back(copy);
    }
  }
  for (const char* psd : {"psd-c0.psd", "psd-c1.psd"}) files.push_back(folder_ / psd);
  ASSERT_GT(files.size(), 60u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = zx::testing::ReadBytes(file);
    for (uint32_t flags : {LUMO_CHANNELS_ALL, LUMO_CHANNELS_NO_ALPHA}) {
      void* full = Import(bytes, LUMO_MODE_MERGED, flags);
      ASSERT_NE(full, nullptr);
      fitWidth_ = 16, fitHeight_ = 16;
      void* fitted = Import(bytes, LUMO_MODE_FIT, flags);
      level_ = 1;
      void* halved = Import(bytes, LUMO_MODE_LEVEL, flags);
      level_ = 0;
      ASSERT_NE(fitted, nullptr);
      ASSERT_NE(halved, nullptr);
      EXPECT_EQ(Mismatch(LayerBytes(lumoGetLayer(fitted, 1, nullptr)), ReducedCopy(full, 16, 10)), "");
      EXPECT_EQ(Mismatch(LayerBytes(lumoGetLayer(halved, 1, nullptr)), ReducedCopy(full, 19, 12)), "");
      for (void* p : {full, fitted, halved}) lumoDestroyPicture(p);
    }
  }
}

// Thumbnails of large PNG, TIFF (deflate strips) and PSD (PackBits) pictures
// cost the thumbnail, not the picture: 8000 × 4000 (96 MB decoded), fitted
// into 256 × 256, grows the peak resident size by a small part of that. One
// format per test, as ctest runs each in its own process.
class LumoLargeFit : public LumoFiles, public ::testing::WithParamInterface<const char*> {};

TEST_P(LumoLargeFit, KeepsOnlyTheThumbnail) {
  WriteSamples(folder_, 8000, 4000, true);
  void* picture = FitOf8000By4000(zx::testing::ReadBytes(folder_ / GetParam()));
  ASSERT_NE(picture, nullptr);
  // Bands of (255, 64, 0) and (0, 64, 255), 16 rows each: every thumbnail
  // pixel mixes the two, with green 64 and red + blue 255.
  void* layer = lumoGetLayer(picture, 1, nullptr);
  for (int y : {0, 64, 127}) {
    const std::string row = Row(layer, y, 256 * 3);
    for (int x : {0, 255}) {
      EXPECT_EQ(static_cast<uint8_t>(row[3 * x + 1]), 64);
      EXPECT_NEAR(static_cast<uint8_t>(row[3 * x]) + static_cast<uint8_t>(row[3 * x + 2]), 255, 1);
    }
  }
  lumoDestroyPicture(picture);
}

INSTANTIATE_TEST_SUITE_P(Formats, LumoLargeFit, ::testing::Values("large.png", "large.tif", "large.psd"),
                         [](const auto& info) { return std::string(info.param).substr(6); });

// 8-bit PNGs keep the colours libpng's simplified reader gave them before,
// byte for byte: every colour type and depth up to 8, with and without
// tRNS, interlaced or not, a gamma other than sRGB's. Beside the mask as
// that reader gives them; without it, those colours times the alpha over
// black, rounded (where that reader's own compositing is far off).
TEST_F(LumoFiles, EightBitPngsKeepTheSimplifiedReadersColours) {
  WriteSamples(folder_, 37, 23);
  std::vector<fs::path> files = FilesLike(folder_, "gamma-", ".png");
  for (const auto& file : FilesLike(folder_, "png-", ".png"))
    if (file.filename().string().find("-d16") == std::string::npos) files.push_back(file);
  ASSERT_GT(files.size(), 30u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string bytes = zx::testing::ReadBytes(file);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    const bool alpha = image.format & PNG_FORMAT_FLAG_ALPHA;
    image.format = alpha ? PNG_FORMAT_BGRA : PNG_FORMAT_BGR;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    for (bool keepAlpha : {true, false}) {
      std::string expected;
      if (!alpha) {
        expected = pixels;
      } else {
        std::string mask;
        for (size_t i = 0; i < pixels.size(); i += 4) {
          const auto a = static_cast<uint8_t>(pixels[i + 3]);
          for (size_t c = 0; c < 3; ++c) {
            const auto v = static_cast<uint8_t>(pixels[i + c]);
            expected += static_cast<char>(keepAlpha ? v : (v * a + 127) / 255);
          }
          mask += static_cast<char>(a);
        }
        if (keepAlpha) expected += mask;
      }
      void* picture = Import(bytes, LUMO_MODE_MERGED, keepAlpha ? LUMO_CHANNELS_ALL : LUMO_CHANNELS_NO_ALPHA);
      ASSERT_NE(picture, nullptr);
      EXPECT_EQ(Mismatch(LayerBytes(lumoGetLayer(picture, 1, nullptr)), expected), "") << "alpha kept: " << keepAlpha;
      lumoDestroyPicture(picture);
    }
  }
}

// A file gamma applies to a 16-bit picture composed on black as to an 8-bit
// one: a 16-bit RGBA file whose samples are an 8-bit file's times 257 opens
// without its alpha to the same bytes.
TEST_F(LumoFiles, SixteenBitPngWithGammaComposesAsItsEightBitTwin) {
  WriteSamples(folder_, 37, 23);
  std::string bytes[2];
  for (int k = 0; k < 2; ++k) {
    void* picture = Import(zx::testing::ReadBytes(folder_ / (k ? "gamma16-t6.png" : "gamma-t6.png")), LUMO_MODE_MERGED,
                           LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    bytes[k] = LayerBytes(lumoGetLayer(picture, 1, nullptr));
    lumoDestroyPicture(picture);
  }
  EXPECT_EQ(Mismatch(bytes[1], bytes[0]), "");
}

// How far the layer (at its own rectangle) is from 8-bit RGBA pixels: empty
// when every sample is within `tolerance`, else the first that is not and how
// many are not. The mask is compared when `alpha`; a layer without a mask
// must then be wholly opaque.
std::string CompareRgba(void* layer, const std::string& rgba, bool alpha, int tolerance) {
  LumoRect r{};
  lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, 16, 0);
  const size_t w = static_cast<size_t>(r.right - r.left), h = static_cast<size_t>(r.bottom - r.top);
  if (rgba.size() != w * h * 4) return "a layer of " + std::to_string(w) + " x " + std::to_string(h);
  std::string bgr(w * h * 3, '\0'), mask(w * h, '\xFF');
  lumoGetLayerBits(bgr.data(), layer, r, static_cast<int>(w * 3));
  if (void* m = lumoLayerGetMask(layer, 0)) lumoGetLayerBits(mask.data(), m, r, static_cast<int>(w));
  size_t bad = 0;
  std::string first;
  for (size_t i = 0; i < w * h; ++i)
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && !alpha) continue;
      const int got = static_cast<uint8_t>(c == 3 ? mask[i] : bgr[i * 3 + 2 - c]);
      const int want = static_cast<uint8_t>(rgba[i * 4 + c]);
      if (std::abs(got - want) <= tolerance) continue;
      if (bad++ == 0)
        first = "pixel (" + std::to_string(i % w) + ", " + std::to_string(i / w) + ") sample " + std::to_string(c) +
                ": " + std::to_string(got) + " instead of " + std::to_string(want);
    }
  return bad ? first + " (" + std::to_string(bad) + " samples off)" : "";
}

// The PNG composed on black by netpbm's pngtopam (or ImageMagick), as opaque
// 8-bit RGBA; a 16-bit result rounded to 8 bits as our readers round. Empty
// when the tool gives no picture.
std::string MixedOnBlack(const fs::path& png, bool imageMagick = false) {
  const std::string pnm =
      imageMagick ? zx::testing::RunProgram("/usr/bin/convert", {png.string(), "-background", "black", "-flatten", "ppm:-"})
                  : zx::testing::RunProgram("/usr/bin/pngtopam", {"-mix", "-background=black", png.string()});
  std::istringstream in(pnm);
  std::string magic;
  size_t w = 0, h = 0;
  uint32_t maxval = 1;  // a bitmap (P4) has none: 1 is black there
  in >> magic >> w >> h;
  if (magic != "P4") in >> maxval;
  in.get();  // the one whitespace before the samples
  const size_t channels = magic == "P6" ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
  const auto at = static_cast<size_t>(in.tellg());
  const size_t size = magic == "P4" ? (w + 7) / 8 * h : w * h * channels * bytes;
  if (!in || (magic != "P4" && magic != "P5" && magic != "P6") || maxval == 0 || pnm.size() - at < size) return "";
  const auto* data = reinterpret_cast<const uint8_t*>(pnm.data() + at);
  std::string rgba;
  for (size_t i = 0; i < w * h; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const size_t k = (i * channels + c % channels) * bytes;
      const uint32_t v = magic == "P4" ? (data[i / w * ((w + 7) / 8) + i % w / 8] >> (7 - i % w % 8) & 1) ^ 1
                         : bytes == 2  ? data[k] << 8 | data[k + 1]
                                       : data[k];
      rgba += static_cast<char>((v * 255 + maxval / 2) / maxval);
    }
    rgba += '\xFF';
  }
  return rgba;
}

// Every PNG colour type and depth (each also interlaced), TIFF sample
// layouts in every compression tiffcp writes (none, LZW, deflate, PackBits),
// strips and tiles, contiguous and planar, associated and unassociated alpha,
// and PSDs with raw, PackBits and zip channels, against the samples they
// were written from: exact, and within 1 where 16 bits are reduced to 8.
// Colour and mask as the layered import keeps them; PSD layers too. And
// PNGs with alpha opened without it, partly transparent pixels included,
// against pngtopam composing them on black.
TEST_F(LumoFiles, ConformanceTable) {
  WriteSamples(folder_, 37, 23);
  struct Case {
    fs::path file;
    fs::path expected;  // the .rgba the samples were written to
  };
  std::vector<Case> cases;
  for (const auto& file : FilesLike(folder_, "png-", ".png")) cases.push_back({file, file.string() + ".rgba"});
  const std::vector<std::vector<std::string>> layouts = {{"-r", "3"}, {"-t", "-w", "16", "-l", "16"}};
  int copies = 0;
  for (const auto& base : FilesLike(folder_, "tif-", ".tif")) {
    cases.push_back({base, base.string() + ".rgba"});
    const std::string name = base.filename().string();
    // tiffcp separates 8-bit samples only, and scrambles 16-bit planes into tiles
    const bool eightBit = name.find("-b8-") != std::string::npos, planar = name.find("planar") != std::string::npos;
    const bool separable = eightBit && name.find("-s1-") == std::string::npos && !planar;
    for (const char* compression : {"none", "lzw", "zip", "packbits"})
      for (const auto& layout : layouts)
        for (bool separate : {false, true}) {
          if ((separate && !separable) || (planar && !eightBit && layout.size() > 2)) continue;
          std::vector<std::string> args = {"-c", compression};
          args.insert(args.end(), layout.begin(), layout.end());
          if (separate) args.insert(args.end(), {"-p", "separate"});
          const fs::path copy = folder_ / ("copy" + std::to_string(copies++) + ".tif");
          args.push_back(base.string());
          args.push_back(copy.string());
          zx::testing::RunProgram("/usr/bin/tiffcp", args);
          ASSERT_TRUE(fs::exists(copy)) << name << " " << compression;
          cases.push_back({copy, base.string() + ".rgba"});
        }
  }
  // ImageMagick's own writers, from the samples of two PNGs.
  for (const auto& [from, to, options] : std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>{
           {"png-t6-d8.png", "im-rgba8.tif", {"-compress", "Zip"}},
           {"png-t6-d16.png", "im-rgba16.tif", {"-compress", "LZW"}},
           {"png-t2-d8.png", "im-rgb8.psd", {"-depth", "8"}}}) {
    std::vector<std::string> args = {(folder_ / from).string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back((folder_ / to).string());
    zx::testing::RunProgram("/usr/bin/convert", args);
    ASSERT_TRUE(fs::exists(folder_ / to)) << to;
    cases.push_back({folder_ / to, (folder_ / from).string() + ".rgba"});
  }
  const auto psds = FilesLike(folder_, "psd-", ".psd");
  for (const auto& file : psds) cases.push_back({file, file.string() + ".rgba"});

  std::map<std::string, int> perFormat;
  for (const auto& c : cases) {
    const std::string name = c.file.filename().string();
    SCOPED_TRACE(name + " (samples of " + c.expected.filename().string() + ")");
    std::string expected = zx::testing::ReadBytes(c.expected);
    ASSERT_FALSE(expected.empty());
    const bool alpha = expected.back() != 0;
    expected.pop_back();
    const std::string bytes = zx::testing::ReadBytes(c.file);
    const std::string samples = c.expected.filename().string();
    const int tolerance = samples.find("-d16") != std::string::npos || samples.find("-b16") != std::string::npos;
    void* picture = Import(bytes, LUMO_MODE_MERGED, LUMO_CHANNELS_ALL);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(CompareRgba(lumoGetLayer(picture, 1, nullptr), expected, alpha, tolerance), "");
    lumoDestroyPicture(picture);
    ++perFormat[c.file.extension().string()];
  }
  // The PSDs' layers, each at its rectangle with its transparency as mask.
  for (const auto& file : psds) {
    SCOPED_TRACE(file.filename().string() + " layers");
    void* picture = Import(zx::testing::ReadBytes(file), LUMO_MODE_ALL_LAYERS, LUMO_CHANNELS_ALL);
    ASSERT_NE(picture, nullptr);
    const std::string layers = zx::testing::ReadBytes(file.string() + ".layers");
    size_t at = 0;
    int index = 1;
    for (; at + 16 <= layers.size(); ++index) {
      int32_t rect[4];
      std::memcpy(rect, layers.data() + at, 16);
      const size_t size = static_cast<size_t>(rect[2] - rect[0]) * static_cast<size_t>(rect[3] - rect[1]) * 4;
      void* layer = lumoGetLayer(picture, index, nullptr);
      ASSERT_NE(layer, nullptr) << "layer " << index;
      LumoRect r{};
      lumoGetLayerProperty(layer, LUMO_PROP_LAYER_RECT, &r, 16, 0);
      EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}), (std::vector<int32_t>(rect, rect + 4)));
      EXPECT_EQ(CompareRgba(layer, layers.substr(at + 16, size), true, 0), "") << "layer " << index;
      at += 16 + size;
    }
    EXPECT_EQ(index, 3);
    lumoDestroyPicture(picture);
  }
  // Without the mask, every PNG with alpha (tRNS too) against netpbm's
  // pngtopam composing it on black: partly transparent pixels, 8- and 16-bit
  // grey+alpha and RGBA (the mix files hold the alphas just under opaque),
  // palettes with alpha. pngtopam misses a 16-bit RGB colour key (its
  // -alpha shows the key's pixels opaque): ImageMagick composes that one.
  std::vector<fs::path> mixed = FilesLike(folder_, "mix-", ".png");
  ASSERT_EQ(mixed.size(), 8u);
  for (const auto& file : FilesLike(folder_, "png-", ".png"))
    if (zx::testing::ReadBytes(file.string() + ".rgba").back() != 0) mixed.push_back(file);
  for (const auto& file : mixed) {
    SCOPED_TRACE(file.filename().string() + " composed on black");
    const std::string expected = MixedOnBlack(file, file.filename().string().find("-t2-d16-trns") != std::string::npos);
    ASSERT_FALSE(expected.empty());
    void* picture = Import(zx::testing::ReadBytes(file), LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    void* layer = lumoGetLayer(picture, 1, nullptr);
    EXPECT_EQ(lumoLayerGetMask(layer, 0), nullptr);
    EXPECT_EQ(CompareRgba(layer, expected, false, 0), "");
    lumoDestroyPicture(picture);
    ++perFormat[".png composed on black"];
  }
  for (const auto& [format, count] : perFormat) std::cout << format << ": " << count << " files\n";
}

// Icons another program wrote (Debian's oxygen theme, tests/data/oxygen: 16-bit
// grey+alpha and RGBA, many pixels just under opaque), opened without their
// alpha as the plain full-size open does, against pngtopam composing them on
// black.
TEST_F(LumoFiles, IconsWithoutAlphaOpenAsPngtopamComposesThem) {
  const auto icons = FilesLike(LUMO_TEST_DATA "/oxygen", "", ".png");
  ASSERT_EQ(icons.size(), 28u);
  for (const auto& icon : icons) {
    SCOPED_TRACE(icon.filename().string());
    const std::string expected = MixedOnBlack(icon);
    ASSERT_FALSE(expected.empty());
    void* picture = Import(zx::testing::ReadBytes(icon), LUMO_MODE_LEVEL, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(CompareRgba(lumoGetLayer(picture, 1, nullptr), expected, false, 0), "");
    lumoDestroyPicture(picture);
  }
}

// Zip channels (2: plain, 3: rows stored as differences) make the layered
// read; a damaged zip channel or an unknown compression fails it, while the
// merged image (PackBits here) still reads.
TEST_F(LumoFiles, PsdZipChannelsReadAndDamagedOnesFailTheLayers) {
  WriteSamples(folder_, 37, 23);
  for (const char* name : {"psd-c2.psd", "psd-c3.psd"}) {
    SCOPED_TRACE(name);
    const std::string file = zx::testing::ReadBytes(folder_ / name);
    void* layered = Import(file, LUMO_MODE_ALL_LAYERS);
    ASSERT_NE(layered, nullptr);
    int32_t count = 0;
    lumoGetPictureProperty(layered, LUMO_PROP_LAYER_COUNT, &count, 4, 0);
    EXPECT_EQ(count, 2);
    lumoDestroyPicture(layered);
    // The first channel: its compression word, then zlib's header.
    const size_t first = file.find(std::string("\x00", 1) + (name[5] == '2' ? "\x02" : "\x03") + "\x78");
    ASSERT_NE(first, std::string::npos);
    std::string unknown = file, damaged = file;
    unknown[first + 1] = 4;
    for (size_t i = first + 4; i < first + 12; ++i) damaged[i] = '\xFF';
    for (const std::string* bad : {&unknown, &damaged}) {
      EXPECT_EQ(Import(*bad, LUMO_MODE_ALL_LAYERS), nullptr);
      void* merged = Import(*bad, LUMO_MODE_MERGED);
      EXPECT_NE(merged, nullptr);
      if (merged) lumoDestroyPicture(merged);
    }
  }
}

// TIFFs read without a mask come out as libtiff's RGBA reader gave them
// before, byte for byte, where the samples are 8-bit (an unassociated alpha
// multiplied into RGB as that reader does), and 16-bit RGB too. Grey with
// alpha keeps its grey, as that reader does for contiguous strips; it
// multiplies the alpha into planar ones and misplaces the last column of
// tiles, so those two are left out here.
TEST_F(LumoFiles, TiffsWithoutAMaskReadAsTheRgbaReaderGaveThem) {
  WriteSamples(folder_, 37, 23);
  std::vector<fs::path> files;
  for (const auto& file : FilesLike(folder_, "tif-b8-", ".tif"))
    if (file.filename().string().find("-p1-s2-x2-planar") == std::string::npos) files.push_back(file);
  for (const auto& file : FilesLike(folder_, "tif-b16-p2-", ".tif")) files.push_back(file);
  for (const auto& base : std::vector<fs::path>(files)) {
    if (base.filename().string().find("-p1-s2-") != std::string::npos) continue;
    const fs::path tiled = base.string() + ".tiled.tif";
    zx::testing::RunProgram("/usr/bin/tiffcp", {"-c", "lzw", "-t", "-w", "16", "-l", "16", base.string(), tiled.string()});
    files.push_back(tiled);
  }
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    TIFF* tiff = TIFFOpen(file.string().c_str(), "r");
    ASSERT_NE(tiff, nullptr);
    uint32_t w = 0, h = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    ASSERT_TRUE(TIFFReadRGBAImageOriented(tiff, w, h, raster.data(), ORIENTATION_TOPLEFT, 0));
    TIFFClose(tiff);
    std::string expected;
    for (uint32_t p : raster)
      expected += {static_cast<char>(TIFFGetB(p)), static_cast<char>(TIFFGetG(p)), static_cast<char>(TIFFGetR(p))};
    void* picture = Import(zx::testing::ReadBytes(file), LUMO_MODE_MERGED, LUMO_CHANNELS_NO_ALPHA);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(Mismatch(LayerBytes(lumoGetLayer(picture, 1, nullptr)), expected), "");
    lumoDestroyPicture(picture);
  }
}

}  // namespace
