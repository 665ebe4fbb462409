/*
 * Exercises the image and memory helpers through their public calls: bitmap blocks, layer bits,
 * memory streams, file references, heap handles and line drawing. These cases build an object,
 * write or read through its raw pointers and end it by hand. The cases on libraries loaded at need
 * run a helper program in a fresh process, since the test process may have mapped them already.
 * They hand it a list of command words whose order matters: "mapped" prints 0 or 1 for the state
 * that the earlier words left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/lumo/Lumo.h"
#include "ImageFixtures.h"
#include "testing/Fixtures.h"
#include "util/Pz4ImgFunc.h"
#include "util/Pz4LumoFSRef.h"
#include "util/Pz4Mem.h"
#include "util/PzDib.h"

namespace {

TEST(PzDib, RefusesBadSizesAndDepths) {
  // Each triple is width, height and bit depth with a single bad value, so a refusal points at
  // that value. A negative height, which bitmap headers can use for top-down rows, is refused like
  // a negative width.
  const int cases[][3] = {{0, 10, 24}, {10, 10, 16}, {10, -1, 32}, {-3, 2, 24}, {3, 2, 8}};
  for (const auto& c : cases) EXPECT_EQ(CPz4ImgFunc::CreatePzDib(c[0], c[1], c[2]), nullptr) << c[0] << c[1] << c[2];
}

TEST(PzDib, LaysOutHeaderAndPaddedRows) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(3, 2, 24);
  ASSERT_NE(dib, nullptr);
  // Three pixels of 3 bytes take 9 bytes, and rows are padded to a multiple of four, hence 12.
  EXPECT_EQ(dib->GetStride(), 12);
  BITMAPINFOHEADER* h = dib->GetBitmapInfoHeader();
  // The pixels follow the 40-byte header in the same block. The copy test relies on this when it
  // compares header and pixels in one go.
  EXPECT_EQ(dib->GetBits(), reinterpret_cast<uint8_t*>(h) + 40);
  EXPECT_EQ(h->biSize, 40u);
  EXPECT_EQ(h->biWidth, 3);
  EXPECT_EQ(h->biHeight, 2);
  EXPECT_EQ(h->biPlanes, 1);
  EXPECT_EQ(h->biBitCount, 24);
  EXPECT_EQ(h->biCompression, 0u);
  EXPECT_EQ(h->biSizeImage, 0u);
  // 64 bytes, every row byte zero (the sanitizer build catches a shorter block)
  for (int i = 0; i < 24; ++i) EXPECT_EQ(dib->GetBits()[i], 0);
  // At 32 bits three pixels fill 12 bytes exactly, so the same stride comes about without padding.
  IPzDib* wide = CPz4ImgFunc::CreatePzDib(3, 2, 32);
  EXPECT_EQ(wide->GetStride(), 12);
  wide->Release();
  EXPECT_EQ(dib->Release(), 0u);
}

TEST(PzDib, CopyHasItsOwnIdenticalBlock) {
  EXPECT_EQ(CPz4ImgFunc::CopyPzDib(nullptr), nullptr);
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(5, 3, 32);
  // 5 pixels × 4 bytes × 3 rows = 60 bytes. The cast wraps the larger products, e.g. 37 × 7 = 259
  // is stored as 3.
  for (int i = 0; i < 60; ++i) dib->GetBits()[i] = static_cast<uint8_t>(i * 7);
  // A header field set by hand must reach the copy too, so the copy cannot be rebuilt from size
  // and depth alone.
  dib->GetBitmapInfoHeader()->biXPelsPerMeter = 2835;
  IPzDib* copy = CPz4ImgFunc::CopyPzDib(dib);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->GetBits(), dib->GetBits());
  EXPECT_EQ(std::memcmp(copy->GetBitmapInfoHeader(), dib->GetBitmapInfoHeader(), 40 + 60), 0);
  dib->Release();
  copy->Release();
}

TEST(PzDib, QueryInterfaceAnswersOnlyTheIdentity) {
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(1, 1, 24);
  // A marker address: it shows that a refused query leaves the caller's pointer alone.
  void* out = reinterpret_cast<void*>(0x1234);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // 0x80004002 is E_NOINTERFACE.
  EXPECT_EQ(dib->QueryInterface(&other, &out), static_cast<HRESULT>(0x80004002u));
  EXPECT_EQ(dib->QueryInterfaceEx(&other, &out, 1, 2), static_cast<HRESULT>(0x80004002u));
  EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
  EXPECT_EQ(dib->QueryInterface(&IID_IUnknown, &out), S_OK);
  EXPECT_NE(out, nullptr);
  EXPECT_NE(out, reinterpret_cast<void*>(0x1234));
  // the count went from 1 to 2: two releases end the object
  EXPECT_EQ(dib->Release(), 1u);
  EXPECT_EQ(dib->Release(), 0u);
}

TEST(PzLayerBits, HeapLayerGeometry) {
  // Right and bottom edges are exclusive, so these rectangles are 0 and -1 pixels wide. Both are
  // refused, with a mask asked for or not.
  EXPECT_EQ(dhl::CreatePzLayerBits(RECT{5, 5, 5, 9}, 1), nullptr);
  EXPECT_EQ(dhl::CreatePzLayerBits(RECT{5, 5, 4, 9}, 0), nullptr);
  // 13 - 10 = 3 wide and 22 - 20 = 2 high. A colour row of 9 bytes is padded to 12, a mask row of
  // 3 bytes to 4, which gives the 24 and 8 bytes checked below.
  IPz4LayerBits* bits = dhl::CreatePzLayerBits(RECT{10, 20, 13, 22}, 1);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->GetWidth(), 3);
  EXPECT_EQ(bits->GetHeight(), 2);
  EXPECT_EQ(bits->GetBitsStride(), 12);
  EXPECT_EQ(bits->GetMaskStride(), 4);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(bits->GetBits()[i], 0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bits->GetMaskBits()[i], 0);
  RECT r;
  EXPECT_EQ(bits->GetRect(&r), &r);
  EXPECT_EQ(r.left, 10); EXPECT_EQ(r.top, 20); EXPECT_EQ(r.right, 13); EXPECT_EQ(r.bottom, 22);

  // A marker in the first pixel: Offset adds the delta to both corners (10 + 5 = 15, 20 - 5 = 15)
  // and must leave the pixels where they are.
  bits->GetBits()[0] = 77;
  POINT delta{5, -5};
  EXPECT_EQ(bits->Offset(&delta), 1);
  bits->GetRect(&r);
  EXPECT_EQ(r.left, 15); EXPECT_EQ(r.top, 15); EXPECT_EQ(r.right, 18); EXPECT_EQ(r.bottom, 17);
  EXPECT_EQ(bits->GetBits()[0], 77);
  // heap layers do not draw
  EXPECT_EQ(bits->DrawPolyline({{0, 0}, {2, 1}}, 0, 1, 0xFF), 0);
  EXPECT_EQ(bits->DrawPolyline({}, 0, 1, 0xFF), 0);
  EXPECT_EQ(bits->GetBits()[3], 0);
  bits->Release();

  // Without a mask both the pointer and the stride are empty, so callers must test the pointer
  // before they index. The colour row is 7 × 3 = 21 bytes, padded to 24.
  IPz4LayerBits* plain = dhl::CreatePzLayerBits(RECT{0, 0, 7, 1}, 0);
  EXPECT_EQ(plain->GetMaskBits(), nullptr);
  EXPECT_EQ(plain->GetMaskStride(), 0);
  EXPECT_EQ(plain->GetBitsStride(), 24);
  plain->Release();
}

TEST(PzLayerBits, RoundTripThroughAPlatformLayerKeepsRowsAndMask) {
  EXPECT_EQ(dhl::LumoLayer2PzLayer(nullptr), nullptr);
  EXPECT_EQ(dhl::PzLayer2LumoLayer(nullptr), nullptr);
  IPz4LayerBits* bits = dhl::CreatePzLayerBits(RECT{10, 20, 15, 23}, 1);
  for (int y = 0; y < 3; ++y) {
    // Rows hold 0 to 14, 40 to 54 and 80 to 94, so a flipped or shifted row cannot pass unnoticed.
    for (int i = 0; i < 15; ++i) bits->GetBits()[y * bits->GetBitsStride() + i] = static_cast<uint8_t>(y * 40 + i);
    for (int x = 0; x < 5; ++x) bits->GetMaskBits()[y * bits->GetMaskStride() + x] = static_cast<uint8_t>(200 + y + x);
  }
  void* layer = dhl::PzLayer2LumoLayer(bits);
  ASSERT_NE(layer, nullptr);
  int32_t depth = 0;
  lumoGetLayerProperty(layer, LUMO_PROP_BIT_DEPTH, &depth, 4, 0);
  EXPECT_EQ(depth, 24);
  ASSERT_NE(lumoLayerGetMask(layer, 0), nullptr);
  IPz4LayerBits* back = dhl::LumoLayer2PzLayer(layer);
  ASSERT_NE(back, nullptr);
  RECT r;
  back->GetRect(&r);
  EXPECT_EQ(r.left, 10); EXPECT_EQ(r.top, 20); EXPECT_EQ(r.right, 15); EXPECT_EQ(r.bottom, 23);
  for (int y = 0; y < 3; ++y) {
    // The strides are 16 and 8, but only the 15 colour and 5 mask bytes that were written are
    // compared; the padding is not part of the promise.
    EXPECT_EQ(std::memcmp(back->GetBits() + y * 16, bits->GetBits() + y * 16, 15), 0);
    EXPECT_EQ(std::memcmp(back->GetMaskBits() + y * 8, bits->GetMaskBits() + y * 8, 5), 0);
  }
  lumoDestroyLayer(layer);
  bits->Release();
  back->Release();
}

TEST(MemoryStream, ReadStreamStopsAtItsEnd) {
  EXPECT_EQ(CreateMemoryStream(nullptr, 0, 0), nullptr);
  unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The second argument picks the kind of stream: with 0 the buffer already holds its data, with
  // 1, as in the next test, it starts empty and is filled by writes.
  _FILESTREAM* s = CreateMemoryStream(data, 0, 10);
  ASSERT_NE(s, nullptr);
  unsigned char out[16] = {};
  EXPECT_EQ(s->read(s, out, 4), 4u);
  EXPECT_EQ(s->position, 4u);
  // Ten bytes are asked for but six are left after position 4, so bytes 4 to 9 arrive and out[5]
  // is 9. A further read gives 0.
  EXPECT_EQ(s->read(s, out, 10), 6u);
  EXPECT_EQ(out[5], 9);
  EXPECT_EQ(s->read(s, out, 10), 0u);
  EXPECT_EQ(s->seek(s, 0, 0), 0);
  EXPECT_EQ(s->read(s, out, 10), 10u);
  // seeks are clamped to the buffer
  EXPECT_EQ(s->seek(s, -5, 0), 0);
  // The seek returns the new position. The origins are 0 for the start, 1 for the current position
  // and 2 for the end: 100 is cut to 10, 10 - 2 = 8, 8 + 1 = 9, and the unknown origin 9 leaves
  // the position at 9.
  EXPECT_EQ(s->seek(s, 100, 0), 10);
  EXPECT_EQ(s->seek(s, -2, 2), 8);
  EXPECT_EQ(s->seek(s, 1, 1), 9);
  EXPECT_EQ(s->seek(s, 7, 9), 9);
  DestroyMemoryStream(s);
}

TEST(MemoryStream, WriteStreamNeverGrowsItsBuffer) {
  // One byte more than the capacity of 8 is set aside as a guard against writes past the end.
  unsigned char buffer[9] = {};
  _FILESTREAM* s = CreateMemoryStream(buffer, 1, 8);
  EXPECT_EQ(s->dataEnd, 0u);
  const unsigned char bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(s->write(s, bytes, 5), 5u);
  // Three places are left after the first five, so 1, 2, 3 land at indexes 5 to 7 and the rest is
  // dropped; the short count is the caller's only sign of it here.
  EXPECT_EQ(s->write(s, bytes, 5), 3u);
  EXPECT_EQ(s->seek(s, 0, 1), 8);
  EXPECT_EQ(s->dataEnd, 8u);
  EXPECT_EQ(buffer[8], 0);  // nothing beyond the capacity
  EXPECT_EQ(buffer[7], 3);
  EXPECT_EQ(s->seek(s, 0, 0), 0);
  unsigned char back[8];
  EXPECT_EQ(s->read(s, back, 8), 8u);
  EXPECT_EQ(std::memcmp(back, buffer, 8), 0);
  DestroyMemoryStream(s);
}

TEST(LumoFSRef, PathsAndReferences) {
  {
    // The class is also built from an OpacLumoFSRef pointer below, so the cast says which
    // constructor is meant.
    CPz4LumoFSRef empty(static_cast<const wchar_t*>(nullptr));
    EXPECT_STREQ(empty.GetStrBuffer(), L"");
    OpacLumoFSRef* ref = empty.GetLumoFSRef();
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(empty.GetLumoFSRef(), ref);
  }
  CPz4LumoFSRef first(L"/pictures/a.jpg");
  OpacLumoFSRef* ref = first.GetLumoFSRef();
  {
    // The inner block ends this object's life before the reference is used again.
    CPz4LumoFSRef second(ref);
    EXPECT_EQ(second.GetLumoFSRef(), ref);
    EXPECT_STREQ(second.GetStrBuffer(), L"/pictures/a.jpg");
  }
  // the second object released only its own reference
  wchar_t text[260];
  EXPECT_EQ(Lumo0FSRToUTF16(ref, text, 260), 0);
  EXPECT_STREQ(text, L"/pictures/a.jpg");
}

TEST(Pz4Mem, BlocksAreThePlatformHeap) {
  HGLOBAL h = Pz4Mem::PZMemAlloc(32);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lumoHeapSize(h), 32u);
  auto* p = static_cast<uint8_t*>(Pz4Mem::PZMemLock(h));
  // This locks the block a second time, which is why the first unlock reports one lock left and
  // the second none.
  EXPECT_EQ(p, lumoHeapLock(h));
  EXPECT_EQ(Pz4Mem::PZMemUnLock(h), 1);
  EXPECT_EQ(Pz4Mem::PZMemUnLock(h), 0);
  EXPECT_EQ(Pz4Mem::PZMemFree(h), nullptr);
}

}  // namespace

namespace {

TEST(DrawingLayerTest, PolylineInColourAndMask) {
  struct Case {
    // The stroke runs along row 5: a pen of width 1 covers that row alone, a pen of width 5 covers
    // 5 - 2 to 5 + 2.
    int width, firstRow, lastRow;
  } cases[] = {{1, 5, 5}, {5, 3, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    IPz4LayerBits* layer = dhl::CreatePzLayerBitsOnDibSection(RECT{0, 0, 30, 12});
    ASSERT_NE(layer, nullptr);
    ASSERT_NE(layer->GetMaskBits(), nullptr);
    ASSERT_EQ(layer->DrawPolyline({POINT{2, 5}, POINT{20, 5}}, 0, c.width, 0x0000FF), 1);
    for (int y = 0; y < 12; ++y) {
      // Column 10 is far from both ends of the stroke (2 and 20), so the shape of the ends cannot
      // affect the result.
      const uint8_t* px = layer->GetBits() + y * layer->GetBitsStride() + 3 * 10;
      const uint8_t m = layer->GetMaskBits()[y * layer->GetMaskStride() + 10];
      const bool inside = y >= c.firstRow && y <= c.lastRow;
      // The colour keeps red in its low byte, while pixels are stored blue, green, red; red
      // therefore shows up in px[2].
      EXPECT_EQ(px[2], inside ? 0xFF : 0) << "row " << y;
      EXPECT_EQ(px[0], 0);
      EXPECT_EQ(px[1], 0);
      EXPECT_EQ(m, inside ? 255 : 0) << "row " << y;
    }
    EXPECT_EQ(layer->DrawPolyline({}, 0, 1, 0xFF), 0);
    layer->Release();
  }
  EXPECT_EQ(dhl::CreatePzLayerBitsOnDibSection(RECT{5, 5, 5, 9}), nullptr);
  IPz4LayerBits* heap = dhl::CreatePzLayerBits(RECT{0, 0, 30, 12}, 1);
  EXPECT_EQ(heap->DrawPolyline({POINT{2, 5}, POINT{20, 5}}, 0, 1, 0xFF), 0);
  EXPECT_EQ(heap->GetMaskBits()[5 * heap->GetMaskStride() + 10], 0);
  heap->Release();
}

// A program on the shared library maps neither the drawing libraries nor the
// network ones at start-up; the first stroke loads the drawing ones, beside
// the library, and draws.
TEST(DrawingLayerTest, DrawingLibrariesLoadOnFirstStroke) {
  const std::vector<std::string> outside = {"libcairo", "libpango", "libcurl", "libgnutls", "libWebmule"};
  std::vector<std::string> args = {"init"};
  // Five pairs print five zeros. Then "draw" prints its own 1, libcairo is mapped (1) and libcurl
  // still is not (0).
  for (const auto& name : outside) args.insert(args.end(), {"mapped", name});
  args.insert(args.end(), {"draw", "mapped", "libcairo", "mapped", "libcurl"});
  std::string expected;
  for (size_t i = 0; i < outside.size(); ++i) expected += "0\n";
  expected += "1\n1\n0\n";
  EXPECT_EQ(zx::testing::RunProgram(PZ4DLL_TEST_CRAFTORY, args), expected);
}

// Nor the Unicode library and libxml2 (which maps the former too): the first
// text beyond ASCII compared without case loads the one, the first XML
// document the other.
TEST(DrawingLayerTest, UnicodeAndXmlLibrariesLoadOnFirstNeed) {
  const std::vector<std::string> args = {"init", "mapped", "libicuuc", "mapped", "libxml2", "fold",   "mapped",
                                         "libicuuc", "mapped", "libxml2", "xml", "mapped", "libxml2"};
  // In order: neither library mapped (0, 0), "fold" prints 1, libicuuc is now mapped (1) and
  // libxml2 is not (0), "xml" prints 0, libxml2 is mapped (1). The 0 before the last line is the
  // command's own result.
  EXPECT_EQ(zx::testing::RunProgram(PZ4DLL_TEST_CRAFTORY, args), "0\n0\n1\n1\n0\n0\n1\n");
}

// Nor the archive writer and libpng: the first archive written loads the
// one, the first PNG opened the other (a JPEG thumbnail does not).
class LibraryOnFirstNeed : public zx::testing::RootedTest {};

TEST_F(LibraryOnFirstNeed, PngOnFirstPng) {
  const std::filesystem::path ppm = File("photo.ppm"), jpeg = File("photo.jpg"), png = File("two.png");
  imagetest::WriteQuadrantPpm(ppm, 32, 24, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9});
  ASSERT_TRUE(imagetest::Cjpeg(ppm, jpeg));
  // 2 × 1, green then black.
  zx::testing::WriteBytes(png,
                          std::string("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR\0\0\0\x02\0\0\0\x01\x08\x02\0\0\0\x7B\x40\xE8"
                                      "\xDD\0\0\0\x0DIDATx\xDA\x63\xF8\xCF\0\x04\xFF\x01\x07\0\x01\xFF\x3D\x7D\x8C\x49"
                                      "\0\0\0\0IEND\xAE\x42\x60\x82",
                                      70));
  // The JPEG has to come first: after a PNG, a mapped libpng16 would say nothing about the JPEG
  // path.
  const std::vector<std::string> args = {"init",     "mapped", "libpng16",   "thumb",  jpeg.string(), "mapped",
                                         "libpng16", "thumb",  png.string(), "mapped", "libpng16"};
  EXPECT_EQ(zx::testing::RunProgram(PZ4DLL_TEST_CRAFTORY, args), "0\n1\n0\n1\n1\n");
}

TEST_F(LibraryOnFirstNeed, ArchiveWriterOnFirstArchive) {
  const std::filesystem::path file = File("note.txt");
  std::ofstream(file) << "a note";
  const std::vector<std::string> args = {"init", "mapped", "libminizip", "zip", file.string(), "mapped", "libminizip"};
  EXPECT_EQ(zx::testing::RunProgram(PZ4DLL_TEST_CRAFTORY, args), "0\n1\n1\n");
  // The suffix is added to the whole name, giving note.txt.zip.
  EXPECT_TRUE(std::filesystem::exists(file.string() + ".zip"));
}

}  // namespace
