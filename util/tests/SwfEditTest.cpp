/*
 * Builds small Flash movies in memory, writes them under the test's root and checks what the
 * recolouring editor and the thumbnail functions make of them. The editor tests load a movie,
 * recolour it, save it and compare colour bytes at places found beforehand in the input, which
 * works because recolouring leaves the size unchanged. The thumbnail tests render a movie to
 * packed bitmaps and look at single pixels. Colours passed to the code under test have red in the
 * lowest byte, while the bitmaps store blue first. Debug sink, dialog provider and seed outlive a
 * test unless reset, so the editor fixture clears them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/DebugOutput.h"
#include "platform/Dialogs.h"
#include "platform/Folders.h"
#include "testing/Fixtures.h"
#include "testing/SwfWriter.h"
#include "util/Pz4ImgFunc.h"
#include "util/PzDib.h"
#include "util/PzRandom.h"
#include "util/SwfEditImp.h"

namespace fs = std::filesystem;

namespace {

using zx::testing::ReadBytes;
using zx::testing::SwfShape;
using zx::testing::SwfWriter;
using zx::testing::WriteBytes;

// Marker colours, one per shape, so that the test finds each colour's place
// in the file without walking it.
const std::string kMarks[] = {"\x11\x12\x13\xFF", "\x21\x22\x23\xFF", "\x31\x32\x33\xFF"};

// A rectangle with a single solid fill. Coordinates are in twips, 20 to a pixel, so 4000 x 2000 is
// 200 x 100 pixels.
SwfShape Box(uint16_t id, int32_t x0, int32_t y0, int32_t x1, int32_t y1, zx::testing::SwfColour fill) {
  SwfShape shape;
  shape.id = id;
  shape.fills = {fill};
  shape.Rect(x0, y0, x1, y1);
  return shape;
}

// 550 x 400, three DefineShape3: two filled, the third with only a line style.
std::string ThreeShapes(const char* signature = "FWS") {
  SwfShape third;
  third.id = 3;
  third.lines = {{20, {0x31, 0x32, 0x33}}};
  third.Rect(0, 0, 2000, 2000);
  std::string movie = SwfWriter(550, 400)
                          .Define(Box(1, 0, 0, 1000, 1000, {0x11, 0x12, 0x13}))
                          .Define(Box(2, 0, 0, 1000, 1000, {0x21, 0x22, 0x23}))
                          .Define(third)
                          .Place(1, 1)
                          .Place(2, 2)
                          .Place(3, 3)
                          .ShowFrame()
                          .Bytes();
  // Only the three signature bytes change. With CWS the movie claims to be compressed although its
  // body is still plain, which is enough to test the refusal.
  movie.replace(0, 3, signature);
  return movie;
}

// The four bytes are red, green, blue and alpha, in file order.
std::string ColourAt(const std::string& bytes, size_t at) { return bytes.substr(at, 4); }

class SwfEdit : public zx::testing::RootedTest {
 protected:
  // A wide path under the test's root.
  std::wstring W(const char* name) { return zx::FromPath(File(name)); }

  void SetUp() override {
    RootedTest::SetUp();
    input = ThreeShapes();
    for (int i = 0; i < 3; ++i) {
      // These offsets are used again on the saved files, so they hold only as long as an edit
      // replaces colours in place.
      places[i] = input.find(kMarks[i]);
      ASSERT_NE(places[i], std::string::npos);
    }
    WriteBytes(File("in.swf"), input);
    // The sink keeps a pointer to this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    zx::SetDebugSink([this](std::wstring_view line) { debug.emplace_back(line); });
    PzRandom::SetFixedSeed(1234);
  }
  void TearDown() override {
    PzRandom::SetFixedSeed(std::nullopt);
    zx::SetDebugSink(nullptr);
    zx::SetDialogProvider(nullptr);
    RootedTest::TearDown();
  }
  // Saves to the same out.swf each time, so a later call replaces the earlier result; the bytes
  // are returned by value and stay valid.
  std::string Output(CSwfEditImp& editor) {
    EXPECT_EQ(editor.OutPutSwfFile(W("out.swf")), 1);
    return ReadBytes(File("out.swf"));
  }

  std::string input;
  size_t places[3] = {};
  std::vector<std::wstring> debug;
};

TEST_F(SwfEdit, ShapeOneTakesTheFirstColourAndAnEmptyListEndsTheWalk) {
  CSwfEditImp editor(W("in.swf").c_str());
  // The second argument is the colour for shape 1 alone. The list serves the shapes after it, and
  // being empty it stops the walk at shape 2, which still counts as success.
  ASSERT_EQ(editor.ChangeSWFTagColor({}, 0xFF0000), 1);
  std::string out = Output(editor);
  ASSERT_EQ(out.size(), input.size());
  // The length is passed because the colour contains zero bytes, at which a plain literal would
  // end. 0xFF0000 is blue, hence 00 00 FF and then the opaque alpha.
  EXPECT_EQ(ColourAt(out, places[0]), std::string("\x00\x00\xFF\xFF", 4));
  EXPECT_EQ(ColourAt(out, places[1]), kMarks[1]);
  EXPECT_EQ(ColourAt(out, places[2]), kMarks[2]);
}

TEST_F(SwfEdit, OtherShapesDrawFromTheList) {
  {
    CSwfEditImp editor(W("in.swf").c_str());
    // With one entry the random draw has a single outcome: 10 becomes red 0x0A for both later
    // shapes, while shape 1 takes the 0 and turns black.
    ASSERT_EQ(editor.ChangeSWFTagColor({10}, 0), 1);
    std::string out = Output(editor);
    EXPECT_EQ(ColourAt(out, places[0]), std::string("\x00\x00\x00\xFF", 4));
    EXPECT_EQ(ColourAt(out, places[1]), std::string("\x0A\x00\x00\xFF", 4));
    EXPECT_EQ(ColourAt(out, places[2]), std::string("\x0A\x00\x00\xFF", 4));  // its line style
  }
  CSwfEditImp editor(W("in.swf").c_str());
  ASSERT_EQ(editor.ChangeSWFTagColor({100, 110}, 0), 1);
  std::string out = Output(editor);
  // Either entry may be drawn for each shape, so the test accepts both values instead of depending
  // on the seed's sequence.
  for (int i : {1, 2}) {
    const uint8_t red = static_cast<uint8_t>(out[places[i]]);
    EXPECT_TRUE(red == 100 || red == 110) << int{red};
    EXPECT_EQ(out.substr(places[i] + 1, 3), std::string("\x00\x00\xFF", 3));
  }
}

TEST_F(SwfEdit, RestoreTakesColoursInOrderAndFailsWhenTheyRunOut) {
  {
    CSwfEditImp editor(W("in.swf").c_str());
    // Two colours for three shapes: the call reports failure, yet the first two changes stay in
    // memory and are saved. The third shape keeps its marker.
    EXPECT_EQ(editor.RestoreSwfWithColor({0x0000FF, 0x00FF00}), 0);
    std::string out = Output(editor);
    EXPECT_EQ(ColourAt(out, places[0]), std::string("\xFF\x00\x00\xFF", 4));
    EXPECT_EQ(ColourAt(out, places[1]), std::string("\x00\xFF\x00\xFF", 4));
    EXPECT_EQ(ColourAt(out, places[2]), kMarks[2]);
  }
  CSwfEditImp editor(W("in.swf").c_str());
  EXPECT_EQ(editor.RestoreSwfWithColor({0x0000FF, 0x00FF00, 0x123456}), 1);
  std::string out = Output(editor);
  // 0x123456 is written lowest byte first, as 56 34 12.
  EXPECT_EQ(ColourAt(out, places[2]), std::string("\x56\x34\x12\xFF", 4));
}

TEST_F(SwfEdit, CompressedMoviesAreRefusedWithoutBlocking) {
  WriteBytes(File("c.swf"), ThreeShapes("CWS"));
  CSwfEditImp editor(W("c.swf").c_str());
  EXPECT_EQ(editor.ChangeSWFTagColor({1, 2}, 3), 0);
  EXPECT_EQ(editor.RestoreSwfWithColor({1, 2, 3}), 0);
  // One line for each refused call. With no dialog provider set, the message goes to the debug
  // sink and nothing waits for an answer.
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_NE(debug[0].find(L"it's not a uncompressed swf file"), std::wstring::npos);
  // With a user interface the same request becomes a message box.
  struct Boxes : zx::DialogProvider {
    std::optional<std::vector<std::wstring>> OpenFiles(const zx::OpenFileRequest&) override { return {}; }
    std::optional<std::wstring> ChooseFolder(const zx::FolderRequest&) override { return {}; }
    std::optional<int> MessageBox(const zx::MessageBoxRequest& r) override {
      shown.push_back(r.caption + L"|" + r.text);
      return zx::kIdOk;
    }
    std::vector<std::wstring> shown;
  };
  auto boxes = std::make_shared<Boxes>();
  zx::SetDialogProvider(boxes);
  // The refusal comes before the colours matter, as even an empty list leads to the same message.
  EXPECT_EQ(editor.RestoreSwfWithColor({}), 0);
  ASSERT_EQ(boxes->shown.size(), 1u);
  EXPECT_EQ(boxes->shown[0], L"Craftory|it's not a uncompressed swf file");
  // A jpeg3 tag is reported and the walk goes on.
  WriteBytes(File("j.swf"), SwfWriter(10, 10).Tag(35, "abcd").Define(Box(1, 0, 0, 20, 20, {1, 2, 3})).Bytes());
  CSwfEditImp jpeg(W("j.swf").c_str());
  // One colour is enough for the one shape after the jpeg3 tag, so success shows that the walk got
  // past the tag. The box list is shared, so this message is its second entry.
  EXPECT_EQ(jpeg.RestoreSwfWithColor({7}), 1);
  ASSERT_EQ(boxes->shown.size(), 2u);
  EXPECT_EQ(boxes->shown[1], L"|find a jpeg3");
}

TEST_F(SwfEdit, OutputFailuresAndALyingHeader) {
  CSwfEditImp editor(W("in.swf").c_str());
  EXPECT_EQ(editor.OutPutSwfFile(W("missing") + L"/folder/out.swf"), 0);
  CSwfEditImp empty(W("nothing-here.swf").c_str());
  // The target folder exists this time, so the failure comes from having no movie loaded.
  EXPECT_EQ(empty.OutPutSwfFile(W("out.swf")), 0);
  EXPECT_EQ(empty.RestoreSwfWithColor({1}), 0);
  EXPECT_TRUE(debug.size() == 1u);  // only the refusal; a missing file is no read error

  // The header claims 1000 bytes more than the file holds, and the last tag
  // claims more than is left.
  std::string lying = input;
  const uint32_t claimed = static_cast<uint32_t>(lying.size() + 1000);
  // Bytes 4 to 7 of the header hold the file length, lowest byte first.
  for (int i = 0; i < 4; ++i) lying[4 + i] = static_cast<char>(claimed >> (8 * i));
  lying.resize(lying.size() - 2);
  lying += std::string("\xFF\x07\x00\x10", 4);  // a DefineShape3 header with a 32-bit length cut short
  WriteBytes(File("lying.swf"), lying);
  CSwfEditImp liar(W("lying.swf").c_str());
  // The three shapes ahead of the damaged end are still recoloured, so the call succeeds.
  EXPECT_EQ(liar.RestoreSwfWithColor({1, 2, 3}), 1);
  std::string out = Output(liar);
  EXPECT_LE(out.size(), lying.size());
  // Puts the saved length together again. Each char is widened through uint8_t so that values
  // above 127 do not turn negative, and the top byte is made unsigned before it is shifted by 24.
  // The length must match the bytes really written, not the inflated claim that was read.
  const uint32_t written = static_cast<uint8_t>(out[4]) | static_cast<uint8_t>(out[5]) << 8 |
                           static_cast<uint8_t>(out[6]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(out[7])) << 24;
  EXPECT_EQ(written, out.size());
}

// Seeded mutation of the editor's input: nothing reads or writes past the
// file (the sanitizer build watches) and the output never grows.
TEST_F(SwfEdit, SurvivesMutatedMovies) {
  std::mt19937 random(99);
  for (int round = 0; round < 600; ++round) {
    std::string movie = input;
    const int flips = 1 + static_cast<int>(random() % 6);
    // Picks one to six positions, which may coincide, while the movie is still at full size, so
    // the modulus is never zero.
    for (int i = 0; i < flips; ++i) movie[random() % movie.size()] = static_cast<char>(random());
    if (random() % 4 == 0) movie.resize(random() % movie.size());
    // Restores the signature, since a damaged one would get the movie refused before the walk
    // began. The minimum covers a movie cut to under three bytes, which ends up as just FWS.
    movie.replace(0, std::min<size_t>(3, movie.size()), "FWS");
    WriteBytes(File("m.swf"), movie);
    CSwfEditImp editor(W("m.swf").c_str());
    // Rounds alternate between the two ways of recolouring. Their results are ignored because a
    // damaged movie may rightly fail.
    if (round % 2) editor.ChangeSWFTagColor({5, 500, 50000}, 1);
    else editor.RestoreSwfWithColor({1, 2, 3, 4});
    // Saving may also be refused; the size limit applies only when a file was written.
    if (editor.OutPutSwfFile(W("m-out.swf"))) {
      EXPECT_LE(ReadBytes(File("m-out.swf")).size(), movie.size());
    }
  }
}

// ---- Thumbnails ----

class SwfThumb : public zx::testing::RootedTest {
 protected:
  std::wstring W(const char* name) { return zx::FromPath(File(name)); }

  void SetUp() override {
    RootedTest::SetUp();
    // A red rectangle at 50..250 x 50..150 px and a green one at 300..500 x 200..350.
    movie = SwfWriter(550, 400)
                .Define(Box(1, 0, 0, 4000, 2000, {255, 0, 0}))
                .Define(Box(2, 0, 0, 4000, 3000, {0, 255, 0}))
                .Place(1, 1, 1000, 1000)
                .Place(2, 2, 6000, 4000)
                .ShowFrame()
                .Bytes();
    WriteBytes(File("thumb.swf"), movie);
  }
  std::string movie;
};

// Copies the header out, as a byte buffer need not be aligned for the struct, and returns the
// first byte after its 40 bytes. The pixel rows start there, for the 8-bit mask as well.
const uint8_t* Header(const unsigned char* b, BITMAPINFOHEADER& h) {
  std::memcpy(&h, b, sizeof h);
  return b + 40;
}

TEST_F(SwfThumb, PackedBitmapBottomUp) {
  unsigned char* out = nullptr;
  // The result is the size in bytes: 40 for the header plus 550 x 400 x 4 for the pixels.
  ASSERT_EQ(CPz4ImgFunc::GetSwfThumbDib(W("thumb.swf").c_str(), &out), 880040);
  // The buffer belongs to the caller and is released as an array.
  std::unique_ptr<unsigned char[]> owned(out);
  BITMAPINFOHEADER h;
  const uint8_t* rows = Header(out, h);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 550);
  EXPECT_EQ(h.biHeight, 400);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 32);
  EXPECT_EQ(h.biSizeImage, 880000u);
  auto pixel = [&](int x, int y) {  // y from the top
    // Rows run from the bottom up, so row y counted from the top is stored as row 399 - y. Each
    // pixel is blue, green, red, alpha.
    const uint8_t* p = rows + (static_cast<size_t>(399 - y) * 550 + x) * 4;
    return std::vector<int>(p, p + 4);
  };
  EXPECT_EQ(pixel(100, 60), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(400, 340), (std::vector<int>{0, 255, 0, 255}));
  // Where nothing is drawn the pixel is white with alpha 0, so it can be told from a white shape.
  EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 255, 255, 0}));
  EXPECT_EQ(pixel(100, 160), (std::vector<int>{255, 255, 255, 0}));

  // The compressed form of the same movie gives the same picture.
  WriteBytes(File("packed.swf"), SwfWriter(550, 400)
                                     .Define(Box(1, 0, 0, 4000, 2000, {255, 0, 0}))
                                     .Define(Box(2, 0, 0, 4000, 3000, {0, 255, 0}))
                                     .Place(1, 1, 1000, 1000)
                                     .Place(2, 2, 6000, 4000)
                                     .Bytes(true));
  unsigned char* packed = nullptr;
  ASSERT_EQ(CPz4ImgFunc::GetSwfThumbDib(W("packed.swf").c_str(), &packed), 880040);
  std::unique_ptr<unsigned char[]> ownedPacked(packed);
  EXPECT_EQ(std::memcmp(packed, out, 880040), 0);
}

TEST_F(SwfThumb, MaskAndImageTopRowFirstInTrueColours) {
  unsigned char *mask = nullptr, *image = nullptr;
  SIZE size;
  // The return value is the size of the colour image alone: 40 + 1652 x 400 = 660840. The mask
  // comes in a buffer of its own.
  ASSERT_EQ(CPz4ImgFunc::GetSwfThumbDib2(W("thumb.swf").c_str(), &mask, &image, &size), 660840);
  std::unique_ptr<unsigned char[]> ownedMask(mask), ownedImage(image);
  EXPECT_EQ(size.cx, 550);
  EXPECT_EQ(size.cy, 400);
  BITMAPINFOHEADER mh, ih;
  const uint8_t* m = Header(mask, mh);
  const uint8_t* c = Header(image, ih);
  EXPECT_EQ(mh.biBitCount, 8);
  EXPECT_EQ(mh.biHeight, 400);
  // Rows are padded to a multiple of four bytes: 550 becomes 552 here, and 550 x 3 = 1650 becomes
  // 1652 in the image.
  EXPECT_EQ(mh.biSizeImage, 552u * 400);
  EXPECT_EQ(ih.biBitCount, 24);
  EXPECT_EQ(ih.biHeight, 400);
  EXPECT_EQ(ih.biSizeImage, 1652u * 400);
  // Here row y is found directly at y times the row size, with no flip, although the height is
  // positive. The mask is 255 inside a shape and 0 outside.
  EXPECT_EQ(m[60 * 552 + 100], 255);
  EXPECT_EQ(m[10 * 552 + 10], 0);
  EXPECT_EQ(std::vector<int>(c + 60 * 1652 + 100 * 3, c + 60 * 1652 + 100 * 3 + 3), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(std::vector<int>(c + 340 * 1652 + 400 * 3, c + 340 * 1652 + 400 * 3 + 3), (std::vector<int>{0, 255, 0}));
}

TEST_F(SwfThumb, FailuresLeaveTheOutputsUnset) {
  // An address that is only compared, never read: if it is still there at the end, the failed
  // calls did not write to their outputs.
  unsigned char* out = reinterpret_cast<unsigned char*>(0x1);
  unsigned char *mask = out, *image = out;
  EXPECT_EQ(CPz4ImgFunc::GetSwfThumbDib(W("none.swf").c_str(), &out), 0);
  WriteBytes(File("junk.swf"), "FWS not a movie at all");
  EXPECT_EQ(CPz4ImgFunc::GetSwfThumbDib(W("junk.swf").c_str(), &out), 0);
  // A well-formed movie whose stage has no width, so there is nothing to render.
  WriteBytes(File("empty-stage.swf"), SwfWriter(0, 10).Bytes());
  EXPECT_EQ(CPz4ImgFunc::GetSwfThumbDib2(W("empty-stage.swf").c_str(), &mask, &image, nullptr), 0);
  EXPECT_EQ(CPz4ImgFunc::GetSwfThumbDib(nullptr, &out), 0);
  EXPECT_EQ(out, reinterpret_cast<unsigned char*>(0x1));
  EXPECT_EQ(mask, reinterpret_cast<unsigned char*>(0x1));
}

TEST_F(SwfThumb, SampleRecolouredInOrderWithoutATemporaryFileLeft) {
  // Both shapes start out blue, so a red or green pixel can only come from recolouring. The
  // upper-case extension must be accepted too.
  WriteBytes(File("sample.SWF"), SwfWriter(550, 400)
                                     .Define(Box(1, 0, 0, 4000, 2000, {0, 0, 255}))
                                     .Define(Box(2, 0, 0, 4000, 3000, {0, 0, 255}))
                                     .Place(1, 1, 1000, 1000)
                                     .Place(2, 2, 6000, 4000)
                                     .Bytes());
  const fs::path temp = zx::KnownFolder(zx::Folder::Temp);
  unsigned char* out = nullptr;
  // The list holds decimal colours separated by colons, used in shape order: 255 is red and 65280,
  // or 0x00FF00, is green.
  ASSERT_EQ(CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(W("sample.SWF").c_str(), nullptr, L"255:65280", 0, 0,
                                                          &out),
            880040);
  std::unique_ptr<unsigned char[]> owned(out);
  // Captures out by reference, so after the second call below the same lambda reads the new
  // picture.
  auto pixel = [&](int x, int y) {
    const uint8_t* p = out + 40 + (static_cast<size_t>(399 - y) * 550 + x) * 4;
    return std::vector<int>(p, p + 4);
  };
  EXPECT_EQ(pixel(100, 60), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(400, 340), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_TRUE(fs::is_empty(temp));
  // The list runs out: the first shape changes, the rest stays, nothing is left behind either.
  ASSERT_EQ(CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(W("sample.SWF").c_str(), nullptr, L"65280", 0, 0, &out),
            880040);
  std::unique_ptr<unsigned char[]> owned2(out);
  EXPECT_EQ(pixel(100, 60), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(400, 340), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_TRUE(fs::is_empty(temp));

  unsigned char* untouched = nullptr;
  // A different extension, an empty path and a missing movie each return 0, leave the pointer
  // alone and leave no temporary file.
  EXPECT_EQ(CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(W("thumb.png").c_str(), nullptr, L"1", 0, 0, &untouched), 0);
  EXPECT_EQ(CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(L"", nullptr, L"1", 0, 0, &untouched), 0);
  EXPECT_EQ(CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(W("gone.swf").c_str(), nullptr, L"1", 0, 0, &untouched), 0);
  EXPECT_EQ(untouched, nullptr);
  EXPECT_TRUE(fs::is_empty(temp));
}

// The recolouring preview paints a bitmap-filled shape with the bitmap's
// pixels; recolouring leaves a fill that is not solid alone.
TEST_F(SwfThumb, ThePreviewPaintsBitmapFills) {
  SwfShape picture;
  picture.id = 2;
  // 2 x 1 bitmap, a pixel 100 px: red, then blue.
  picture.bitmapFills = {{7, 0x43, 2000, 2000, 0, 0}};
  picture.Rect(0, 0, 4000, 2000);
  WriteBytes(File("bitmap.swf"), SwfWriter(550, 400)
                                     .Bitmap(7, 2, 1, {0xFFFF0000, 0xFF0000FF})
                                     .Define(Box(1, 0, 0, 4000, 2000, {0, 0, 255}))
                                     .Define(picture)
                                     .Place(1, 1, 1000, 1000)
                                     .Place(2, 2, 6000, 4000)
                                     .Bytes());
  unsigned char* out = nullptr;
  // Two colours are given for the two shapes, so the bitmap keeps its pixels because of its fill
  // type and not because the list ran out.
  ASSERT_EQ(CPz4ImgFunc::GetFileSampleSwfColorThumbJpgMem(W("bitmap.swf").c_str(), nullptr, L"65280:65280", 0, 0,
                                                          &out),
            880040);
  std::unique_ptr<unsigned char[]> owned(out);
  auto pixel = [&](int x, int y) {
    const uint8_t* p = out + 40 + (static_cast<size_t>(399 - y) * 550 + x) * 4;
    return std::vector<int>(p, p + 4);
  };
  EXPECT_EQ(pixel(100, 60), (std::vector<int>{0, 255, 0, 255}));   // recoloured green
  // The shape covers 300 to 500 across and 200 to 300 down, so its two bitmap pixels meet at x =
  // 400.
  EXPECT_EQ(pixel(350, 250), (std::vector<int>{0, 0, 255, 255}));  // the bitmap's red half
  EXPECT_EQ(pixel(450, 250), (std::vector<int>{255, 0, 0, 255}));  // its blue half
  EXPECT_EQ(pixel(350, 320), (std::vector<int>{255, 255, 255, 0}));  // below the shape
}

}  // namespace
