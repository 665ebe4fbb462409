/*
 * Runs the bitmap and layer conversions on mostly tiny images, so that the expected bytes can be
 * spelled out. Packed builds a bitmap in movable memory and Rows reads one back, while the other
 * tests work on IPzDib objects, layers and plain byte blocks. Each kind is given up in its own
 * way: handles with PZMemFree, IPzDib by Release, layers with lumoDestroyLayer and blocks with
 * delete[]. Row order matters throughout, because a bitmap of positive height keeps its bottom row
 * first in memory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/lumo/Lumo.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4Mem.h"

namespace {

// A packed bitmap in movable memory: header then the given rows.
HGLOBAL Packed(int w, int h, int bits, const std::string& rows, uint32_t colours = 0) {
  // The block is the 40-byte header, then 4 bytes for each palette entry, then the rows. The
  // palette bytes are not filled in. The caller owns the handle.
  HGLOBAL handle = Pz4Mem::PZMemAlloc(40 + colours * 4 + rows.size());
  auto* p = static_cast<uint8_t*>(Pz4Mem::PZMemLock(handle));
  BITMAPINFOHEADER hdr;
  hdr.biSize = 40, hdr.biWidth = w, hdr.biHeight = h, hdr.biPlanes = 1, hdr.biBitCount = static_cast<uint16_t>(bits);
  hdr.biClrUsed = colours;
  std::memcpy(p, &hdr, 40);
  std::memcpy(p + 40 + colours * 4, rows.data(), rows.size());
  Pz4Mem::PZMemUnLock(handle);
  return handle;
}

// Here skip is the size of the palette between header and rows. Everything is copied out before
// the unlock, since the pointer holds only while the memory is locked.
std::string Rows(HGLOBAL handle, size_t skip, size_t n, BITMAPINFOHEADER* hdr) {
  auto* p = static_cast<uint8_t*>(Pz4Mem::PZMemLock(handle));
  std::memcpy(hdr, p, 40);
  std::string out(reinterpret_cast<char*>(p) + 40 + skip, n);
  Pz4Mem::PZMemUnLock(handle);
  return out;
}

TEST(ImgConvertTest, RotateDibAnglesAndDepths) {
  // 2 × 1, pixels A then B (24 bits, row padded to 8 bytes).
  const std::string ab = std::string("AAABBB", 6) + std::string(2, '\0');
  HGLOBAL source = Packed(2, 1, 24, ab);
  struct Case {
    long degrees;
    int w, h;
    const char* rows;
  } cases[] = {
      {90, 1, 2, "BBB\0AAA\0"}, {450, 1, 2, "BBB\0AAA\0"}, {-90, 1, 2, "AAA\0BBB\0"},
      {270, 1, 2, "AAA\0BBB\0"}, {180, 2, 1, "BBBAAA\0\0"},
  };
  for (const auto& c : cases) {
    // Names the angle in a failure message, as the checks in the loop look the same for every
    // case.
    SCOPED_TRACE(c.degrees);
    // A positive angle turns clockwise: A was on the left and ends on top, which in memory is the
    // second row. 450 acts like 90 and 270 like -90.
    HGLOBAL turned = CPz4ImgFunc::RotateDib(source, c.degrees);
    ASSERT_NE(turned, nullptr);
    BITMAPINFOHEADER hdr;
    std::string rows = Rows(turned, 0, 8, &hdr);
    EXPECT_EQ(hdr.biWidth, c.w);
    EXPECT_EQ(hdr.biHeight, c.h);
    // The rows contain zero bytes as padding, so the length of 8 is given instead of letting the
    // text end at the first one.
    EXPECT_EQ(rows, std::string(c.rows, 8));
    Pz4Mem::PZMemFree(turned);
  }
  // When there is nothing to turn the result is null, not a copy, so null does not always mean an
  // error and the caller goes on with the source.
  EXPECT_EQ(CPz4ImgFunc::RotateDib(source, 360), nullptr);
  EXPECT_EQ(CPz4ImgFunc::RotateDib(source, 0), nullptr);
  EXPECT_EQ(CPz4ImgFunc::RotateDib(nullptr, 90), nullptr);
  Pz4Mem::PZMemFree(source);
  // 1 bit, 3 × 1, pixels 1 0 1 with two palette entries: 90 gives a column.
  HGLOBAL bits = Packed(3, 1, 1, std::string("\xA0\0\0\0", 4), 2);
  HGLOBAL turned = CPz4ImgFunc::RotateDib(bits, 90);
  ASSERT_NE(turned, nullptr);
  BITMAPINFOHEADER hdr;
  // Two palette entries take 8 bytes, and three rows of one pixel take 4 bytes each because rows
  // are padded. 0xA0 is 1010 0000, and each pixel now sits in the top bit of its own row.
  std::string rows = Rows(turned, 8, 12, &hdr);
  EXPECT_EQ(hdr.biWidth, 1);
  EXPECT_EQ(hdr.biHeight, 3);
  EXPECT_EQ(static_cast<uint8_t>(rows[0]) >> 7, 1);
  EXPECT_EQ(static_cast<uint8_t>(rows[4]) >> 7, 0);
  EXPECT_EQ(static_cast<uint8_t>(rows[8]) >> 7, 1);
  Pz4Mem::PZMemFree(turned);
  Pz4Mem::PZMemFree(bits);
}

TEST(ImgConvertTest, Resample32BitComesBackTopFirstWithAlpha) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(4, 2, 32);
  uint8_t* bits = dib->GetBits();
  for (int x = 0; x < 4; ++x) {
    std::memcpy(bits + 4 * x, "\x00\x00\xFF\x80", 4);       // memory row 0: red
    std::memcpy(bits + 16 + 4 * x, "\xFF\x00\x00\x80", 4);  // memory row 1: blue
  }
  // The size stays the same so that no blending changes the colours and only the order of the rows
  // can differ.
  IPzDib* out = CPz4ImgFunc::ResamplePzDib(dib, SIZE{4, 2});
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, dib);
  // The source goes before the result is read, which shows that the result has pixels of its own.
  dib->Release();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->GetBits()), 4), std::string("\xFF\x00\x00\x80", 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->GetBits()) + 16, 4), std::string("\x00\x00\xFF\x80", 4));
  out->Release();

  IPzDib* plain = CPz4ImgFunc::CreatePzDib(100, 50, 24);
  IPzDib* smaller = CPz4ImgFunc::ResamplePzDib(plain, SIZE{50, 25});
  ASSERT_NE(smaller, nullptr);
  EXPECT_EQ(smaller->GetBitmapInfoHeader()->biWidth, 50);
  EXPECT_EQ(smaller->GetBitmapInfoHeader()->biHeight, 25);
  EXPECT_EQ(CPz4ImgFunc::ResamplePzDib(plain, SIZE{0, 25}), nullptr);
  smaller->Release();
  // A bitmap that cannot be resampled comes back with a reference of its own.
  plain->GetBitmapInfoHeader()->biBitCount = 16;
  IPzDib* same = CPz4ImgFunc::ResamplePzDib(plain, SIZE{5, 5});
  EXPECT_EQ(same, plain);
  // Two references exist at this point. After one release AddRef answers 2, so exactly one had
  // been left, and the two releases below give up both.
  plain->Release();
  EXPECT_EQ(same->AddRef(), 2u);
  same->Release();
  same->Release();
}

TEST(ImgConvertTest, InvertCropCopyAndPaint) {
  void* layer = lumoCreateLayer(LumoRect{0, 0, 4, 4}, 0);
  std::string rows(48, '\x10');
  // Pixel (1, 1) is number 4 + 1 = 5 in a 4 pixel row, at 3 bytes each.
  rows.replace(3 * 5, 3, "\x7F\x7F\x7F");  // (1, 1)
  lumoSetLayerBits(rows.data(), layer, LumoRect{0, 0, 4, 4}, 12, -1);
  ASSERT_EQ(CPz4ImgFunc::InvertLumoLayerColor(layer), 1);
  EXPECT_EQ(CPz4ImgFunc::InvertLumoLayerColor(nullptr), 0);
  // The cut covers x 1 to 3 and y 1 to 4, so the new layer is 2 x 3 and starts at the origin
  // again. Its first pixel is the old (1, 1), inverted from 0x7F to 0x80.
  tagLmx_CropResize crop{LumoRect{1, 1, 3, 4}, 1, 1, 1, 1, 2};
  void* cut = CPz4ImgFunc::CropResizeLayer(layer, &crop);
  ASSERT_NE(cut, nullptr);
  LumoRect r{};
  lumoGetLayerProperty(cut, LUMO_PROP_LAYER_RECT, &r, 16, 0);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.bottom, 3);
  std::string px(3, '\0');
  lumoGetLayerBits(px.data(), cut, LumoRect{0, 0, 1, 1}, 3);
  EXPECT_EQ(px, std::string(3, '\x80'));
  lumoDestroyLayer(cut);
  lumoDestroyLayer(layer);

  unsigned char* dst = nullptr;
  unsigned char* src = nullptr;
  // The return value is the whole size, 40 + 2 * 4 = 48. The colour has red in its low byte, while
  // the pixel is stored as blue, green, red and an opaque alpha.
  ASSERT_EQ(CPz4ImgFunc::CreateColorDib(0x000000FF, 2, 1, &dst), 48);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst) + 40, 4), std::string("\x00\x00\xFF\xFF", 4));
  // The temporary string is gone after this statement, and src is freed with delete[] below, so
  // the returned block is a copy.
  src = CPz4ImgFunc::AddDibHead(reinterpret_cast<unsigned char*>(std::string("\x01\x02\x03\x00", 4).data()), 1, 1, 0);
  RECT place{1, 0, 3, 1};
  ASSERT_EQ(CPz4ImgFunc::CopyBitmap2Bitmap(dst, src, &place, 0), 1);
  // The place reaches one pixel past the target's right edge and is clipped. The 24-bit source has
  // no alpha, so the copied pixel gets 0xFF.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst) + 44, 4), std::string("\x01\x02\x03\xFF", 4));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(dst) + 40, 4), std::string("\x00\x00\xFF\xFF", 4));
  RECT negative{-1, 0, 1, 1};
  EXPECT_EQ(CPz4ImgFunc::CopyBitmap2Bitmap(dst, src, &negative, 0), 0);
  EXPECT_EQ(CPz4ImgFunc::CopyBitmap2Bitmap(src, dst, &place, 0), 0);  // 32 into 24
  delete[] dst;
  delete[] src;

  // PaintDibInDib: a 2 × 2 source placed at (3, 1) of a 4 × 4 clip keeps
  // only its first column.
  uint8_t d[4 * 4] = {}, s[2 * 2] = {1, 2, 3, 4};
  RECT dClip{0, 0, 4, 4}, dPlace{3, 1, 5, 3}, sClip{0, 0, 2, 2}, sPlace{0, 0, 2, 2};
  ASSERT_EQ(CPz4ImgFunc::PaintDibInDib(d, 4, &dClip, &dPlace, s, 2, &sClip, &sPlace, 1), 1);
  // The place starts at column 3, the last of the clip, so the values 2 and 4 would land in column
  // 4 and are dropped. Rows 1 and 2 receive 1 and 3.
  EXPECT_EQ(d[4 + 3], 1);
  EXPECT_EQ(d[8 + 3], 3);
  EXPECT_EQ(CPz4ImgFunc::PaintDibInDib(d, 4, &dClip, &dPlace, s, 2, &sClip, &sPlace, 2), 0);

  uint8_t three[3 * 4] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  // The rows are swapped in place from the outside in, so with an odd count the middle one stays.
  // A single row counts as success with nothing to do.
  ASSERT_EQ(CPz4ImgFunc::VFlipDib(three, 4, 3), 1);
  EXPECT_EQ(three[0], 3);
  EXPECT_EQ(three[4], 2);
  EXPECT_EQ(three[8], 1);
  EXPECT_EQ(CPz4ImgFunc::VFlipDib(three, 4, 1), 1);
  EXPECT_EQ(CPz4ImgFunc::VFlipDib(nullptr, 4, 3), 0);
}

}  // namespace
