/*
 * Checks how picture files become thumbnails: the size they get, where their pixels lie, and what
 * remains when a file can't be read. The ThumbTest cases write pictures into the test's own
 * folder, load them through CVistelleImgThumb, CVistelleThumbItem or the decode functions, and
 * compare sizes and pixels; the ThumbRules cases call the scale and orientation functions
 * directly, without files. The colours of test::Quadrants, red and green over blue and white, show
 * whether a picture was turned or flipped. Thumbnails and items are reference counted, so the
 * tests release those they create.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/Folders.h"
#include "platform/vortal/Application.h"
#include "platform/vortal/Control.h"
#include "platform/vortal/Window.h"
#include "testing/Fixtures.h"
#include "tests/PictureFixtures.h"
#include "viewpage/VistelleThumb.h"

namespace viewpage {
namespace {

using test::Bgr;
using zx::FromPath;

class ThumbTest : public zx::testing::RootedTest {
 protected:
  std::filesystem::path Jpeg(const char* name, const test::Rows& rows) {
    auto f = File(name);
    EXPECT_TRUE(test::Save(rows, f, LUMO_FORMAT_JPEG));
    return f;
  }
  std::filesystem::path Png(const char* name, const test::Rows& rows) {
    auto f = File(name);
    EXPECT_TRUE(test::Save(rows, f, LUMO_FORMAT_PNG));
    return f;
  }
  // A new thumbnail loaded from the file (one reference for the caller).
  static CVistelleImgThumb* Load(const std::filesystem::path& f) {
    auto* t = new CVistelleImgThumb();
    t->LoadFromFile(FromPath(f).c_str());
    return t;
  }
};

// The pixel (x, y from the top) of a packed thumbnail.
Bgr PixelOf(IPz4ImgThumb* t, int x, int y) {
  // The data is a 40-byte bitmap header, with the width at byte 4 and the height at byte 8, then
  // the pixel rows. memcpy reads both without needing aligned data.
  const auto* data = static_cast<const uint8_t*>(t->GetData());
  int32_t w = 0, h = 0;
  std::memcpy(&w, data + 4, 4);
  std::memcpy(&h, data + 8, 4);
  // Rows are padded to a multiple of four bytes: 3 pixels take 9 bytes but a stride of 12, while
  // 120 pixels take exactly 360.
  const int stride = ((w * 24 + 31) / 32) * 4;
  // The bottom row is stored first, so y counts back from h - 1. In a 120 x 160 thumbnail, pixel
  // (30, 40) is in stored row 119, at byte 40 + 119 * 360 + 90 = 42970.
  const uint8_t* p = data + 40 + static_cast<size_t>(h - 1 - y) * stride + x * 3;
  return Bgr{p[0], p[1], p[2]};
}

// The margin of 24 per channel allows for JPEG loss and resampling but still tells the quadrants'
// colours apart.
void ExpectNear(Bgr got, Bgr want, const char* where) {
  EXPECT_NEAR(got.b, want.b, 24) << where;
  EXPECT_NEAR(got.g, want.g, 24) << where;
  EXPECT_NEAR(got.r, want.r, 24) << where;
}

// The longer side becomes 160 and the other follows in proportion: 600 x 800 is scaled by 0.2 to
// 120 x 160, and 100 x 50 by 1.6 to 160 x 80.
TEST_F(ThumbTest, FitsOneHundredSixtyEnlargingSmallPictures) {
  const struct {
    int w, h, thumbW, thumbH;
    bool png;
  } cases[] = {
      {320, 160, 160, 80, false}, {100, 50, 160, 80, false}, {320, 160, 160, 80, true},
      {100, 50, 160, 80, true},   {600, 800, 120, 160, false}, {3, 160, 3, 160, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "p" + std::to_string(n++) + (c.png ? ".png" : ".jpg");
    auto f = c.png ? Png(name.c_str(), test::Quadrants(c.w, c.h)) : Jpeg(name.c_str(), test::Quadrants(c.w, c.h));
    CVistelleImgThumb* t = Load(f);
    int32_t w = 0, h = 0;
    t->GetImageSize(&w, &h);
    EXPECT_EQ(w, c.thumbW) << name;
    EXPECT_EQ(h, c.thumbH) << name;
    EXPECT_EQ(t->GetKind(), kThumbPacked);
    const uint32_t stride = ((c.thumbW * 24 + 31) / 32) * 4;
    EXPECT_EQ(t->GetSize(), 40 + stride * c.thumbH) << name;
    ASSERT_NE(t->GetData(), nullptr) << name;
    // The 3 pixel wide case is checked for size only, as its sample columns 0 and 2 would touch
    // the colour boundary. Elsewhere the quarter points are the quadrants' centres, (40, 20) and
    // (120, 60) for 160 x 80.
    if (c.thumbW > 8) {
      ExpectNear(PixelOf(t, c.thumbW / 4, c.thumbH / 4), test::kRed, name.c_str());
      ExpectNear(PixelOf(t, 3 * c.thumbW / 4, 3 * c.thumbH / 4), test::kWhite, name.c_str());
    }
    t->Release();
  }
}

// A failed load still leaves an object that can be asked and must be released: the kind stays
// kThumbPacked, the data is null and the size 0, without even a header.
TEST_F(ThumbTest, BadFilesGiveEmptyThumbnails) {
  test::WriteAll(File("x.jpg"), "this is text, not a picture\n");
  std::string jpeg = test::ReadAll(Jpeg("whole.jpg", test::PhotoLike(640, 480, 3)));
  test::WriteAll(File("cut.jpg"), jpeg.substr(0, jpeg.size() / 2));
  // At three bytes a pixel, 60000 x 60000 would need 10.8 GB, so such a size has to give an empty
  // thumbnail.
  test::WriteAll(File("huge.png"), test::PngClaiming(60000, 60000));
  for (const char* name : {"x.jpg", "cut.jpg", "huge.png", "missing.jpg"}) {
    CVistelleImgThumb* t = Load(root() / name);
    EXPECT_EQ(t->GetKind(), kThumbPacked) << name;
    EXPECT_EQ(t->GetData(), nullptr) << name;
    EXPECT_EQ(t->GetSize(), 0u) << name;
    t->Release();
  }
}

TEST_F(ThumbTest, ThumbnailIsUprightByExifOrientation) {
  auto f = Jpeg("turned.jpg", test::Quadrants(800, 600));
  test::AddOrientation(f, 6);
  // Read after the tag is written, so the comparison at the end shows that loading left the file
  // alone.
  const std::string before = test::ReadAll(f);
  CVistelleImgThumb* t = Load(f);
  int32_t w = 0, h = 0;
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 160);
  ASSERT_NE(t->GetData(), nullptr);
  // A clockwise quarter turn: the left column (red over blue) becomes the
  // top row (blue, red), the right one the bottom row (white, green).
  ExpectNear(PixelOf(t, 30, 40), test::kBlue, "top left");
  ExpectNear(PixelOf(t, 90, 40), test::kRed, "top right");
  ExpectNear(PixelOf(t, 30, 120), test::kWhite, "bottom left");
  ExpectNear(PixelOf(t, 90, 120), test::kGreen, "bottom right");
  t->Release();
  EXPECT_EQ(test::ReadAll(f), before);
}

// The sizes lead to different reductions: 1600 x 1200 and 900 x 1600 still cover their fit size at
// 1/8, but 1203 x 901 would be about 151 x 113, short of 160 x 120, and needs 2/8.
TEST_F(ThumbTest, ReducedDecodeAgreesWithAFullDecodeResampledTheSameWay) {
  for (int i = 0; i < 3; ++i) {
    const int sizes[][2] = {{1600, 1200}, {1203, 901}, {900, 1600}};
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    auto f = Jpeg(name.c_str(), test::PhotoLike(sizes[i][0], sizes[i][1], 7 + i));
    ThumbPixels fast, full;
    ASSERT_TRUE(DecodeJpegThumb(FromPath(f), 160, 160, &fast)) << name;
    ASSERT_TRUE(DecodeThumbByPlatform(FromPath(f), 160, 160, &full)) << name;
    ASSERT_EQ(fast.width, full.width);
    ASSERT_EQ(fast.height, full.height);
    double sum[3] = {};
    for (int y = 0; y < fast.height; ++y)
      for (int x = 0; x < fast.width; ++x)
        for (int c = 0; c < 3; ++c) {
          // One offset, from fast's stride, is used for both pictures, which relies on equal
          // widths giving equal strides.
          const size_t at = static_cast<size_t>(y) * fast.Stride() + x * 3 + c;
          sum[c] += std::abs(static_cast<int>(fast.rows[at]) - static_cast<int>(full.rows[at]));
        }
    // The limit is on each channel's mean difference, so single pixels may be further apart than
    // 3.
    for (double s : sum) EXPECT_LE(s / (fast.width * fast.height), 3.0) << name;
  }
}

// Files other tools wrote: a JPEG from cjpeg with its orientation set by
// exiftool, and the reduced decode set against djpeg's own at 1/8.
TEST_F(ThumbTest, AgreesWithTheJpegToolsOnTheirFiles) {
  for (const char* tool : {"/usr/bin/cjpeg", "/usr/bin/djpeg", "/usr/bin/exiftool"})
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << tool << " missing";
  // A 1280 x 960 picture decodes at 1/8 to exactly the 160 x 120 fit size.
  test::Rows rows = test::PhotoLike(1280, 960, 21);
  std::string ppm = "P6\n1280 960\n255\n";
  for (int y = 0; y < rows.height; ++y)
    for (int x = 0; x < rows.width; ++x) {
      // The rows hold blue, green, red, while a binary PPM wants red first, so the bytes are
      // written in reverse.
      const uint8_t* p = rows.At(x, y);
      ppm += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
  test::WriteAll(File("in.ppm"), ppm);
  const auto jpeg = File("cjpeg.jpg");
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-quality", "85", "-outfile", jpeg.string(), File("in.ppm").string()});
  zx::testing::RunProgram("/usr/bin/djpeg", {"-scale", "1/8", "-outfile", File("eighth.ppm").string(), jpeg.string()});
  const std::string eighth = test::ReadAll(File("eighth.ppm"));
  const std::string header = "P6\n160 120\n255\n";
  ASSERT_EQ(eighth.compare(0, header.size(), header), 0) << eighth.substr(0, 20);
  ThumbPixels ours;
  ASSERT_TRUE(DecodeJpegThumb(FromPath(jpeg), 160, 160, &ours));
  ASSERT_EQ(ours.width, 160);
  ASSERT_EQ(ours.height, 120);
  int worst = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x)
      for (int c = 0; c < 3; ++c) {
        // Both pictures have their top row first, so y isn't turned round as in PixelOf. The PPM
        // has no padding and starts with red, ours has a stride and starts with blue: red is byte
        // 0 there and byte 2 here.
        const int theirs = static_cast<uint8_t>(eighth[header.size() + (static_cast<size_t>(y) * 160 + x) * 3 + c]);
        const int mine = ours.rows[static_cast<size_t>(y) * ours.Stride() + x * 3 + (2 - c)];
        worst = std::max(worst, std::abs(theirs - mine));
      }
  // The 1/8 decode already has the fit size, so no resampling blurs the comparison and even the
  // worst channel value must agree to within 1.
  EXPECT_LE(worst, 1);

  // Turned by exiftool: the thumbnail follows the tag.
  const auto quadrants = Jpeg("q.jpg", test::Quadrants(800, 600));
  zx::testing::RunProgram("/usr/bin/exiftool", {"-q", "-overwrite_original", "-Orientation#=8", quadrants.string()});
  CVistelleImgThumb* t = Load(quadrants);
  int32_t w = 0, h = 0;
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 160);
  ASSERT_NE(t->GetData(), nullptr);
  // A counter-clockwise quarter turn: green, white over red, blue.
  ExpectNear(PixelOf(t, 30, 40), test::kGreen, "top left");
  ExpectNear(PixelOf(t, 90, 40), test::kWhite, "top right");
  ExpectNear(PixelOf(t, 30, 120), test::kRed, "bottom left");
  ExpectNear(PixelOf(t, 90, 120), test::kBlue, "bottom right");
  t->Release();
}

TEST_F(ThumbTest, CellKeepsThePicturesShapeInItsFrame) {
  setenv("ZENTRIX_UI", "headless", 1);
  using zx::vortal::Control;
  using zx::vortal::Ref;
  // Adopt takes over the reference that the call returned. Locals go in reverse order, so the
  // controls and the ui are let go before the application.
  Ref<zx::vortal::Application> app =
      Ref<zx::vortal::Application>::Adopt(zx::vortal::Application::Create(nullptr, L"", 0, nullptr));
  ASSERT_TRUE(app);
  Ref<zx::vortal::Ui> ui = Ref<zx::vortal::Ui>::Adopt(zx::vortal::Ui::LoadText(
      R"(<layout width="200" height="200"><panel name="cell" left="0" top="0" width="130" height="124">
           <panel name="_frame" left="5" top="4" width="120" height="90">
             <image name="_image" left="0" top="0" width="120" height="90"/></panel>
           <label name="_text" left="5" top="98" width="120" height="20"/></panel></layout>)",
      "cell.xml"));
  ASSERT_TRUE(ui);
  Ref<Control> root = Ref<Control>::Adopt(ui->Root());
  Ref<Control> cell = Ref<Control>::Adopt(root->Find(L"cell"));
  Ref<Control> image = Ref<Control>::Adopt(root->Find(L"_image"));
  // 600 x 800 is limited by the frame's height: 90 * 600 / 800 = 67.5 wide, with (120 - 67.5) / 2
  // = 26.25 free on the left. 800 x 400 is limited by the width: 60 high, with 15 above.
  const struct {
    int w, h;
    double left, top, width, height;
  } cases[] = {{600, 800, 26.25, 0, 67.5, 90}, {800, 400, 0, 15, 120, 60}};
  for (const auto& c : cases) {
    auto f = Png(("s" + std::to_string(c.w) + ".png").c_str(), test::Quadrants(c.w, c.h));
    // Without a thumbnailer the picture has to come from the file, so LoadContent runs before
    // UpdateContent. The cell is reused, so the second case must also replace the position the
    // first one set.
    auto* item = new CVistelleThumbItem(FromPath(f), nullptr);
    item->LoadContent();
    item->UpdateContent(cell.get());
    EXPECT_DOUBLE_EQ(image->Left(), c.left) << c.w;
    EXPECT_DOUBLE_EQ(image->Top(), c.top) << c.w;
    EXPECT_DOUBLE_EQ(image->Width(), c.width) << c.w;
    EXPECT_DOUBLE_EQ(image->Height(), c.height) << c.w;
    item->Release();
  }
}

// For 400 x 300, 3/8 gives 150 x 112.5, too small for 160 x 120, so 4/8 is chosen; 1271 x 951 just
// misses at 1/8 with 159 pixels. At 100 x 50 even the full size is below the fit size, and the
// answer stops at 8.
TEST(ThumbRules, ScaleIsTheSmallestEighthThatCoversTheFitSize) {
  const struct {
    int w, h, fitW, fitH, eighths;
  } cases[] = {
      {4000, 3000, 160, 120, 1}, {1280, 960, 160, 120, 1}, {1271, 951, 160, 120, 2},
      {400, 300, 160, 120, 4},   {200, 150, 160, 120, 7},  {100, 50, 160, 80, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(JpegScaleEighths(c.w, c.h, c.fitW, c.fitH), c.eighths) << c.w << "x" << c.h;
}

TEST(ThumbRules, OrientationFromExifBlocks) {
  // Builds a block with one orientation entry in either byte order: the Exif mark, an 8-byte TIFF
  // header, a count of 1 and the 12-byte entry with tag 0x0112, 28 bytes in all. The explicit
  // lengths keep zero bytes, at which a plain literal would end.
  auto block = [](bool little, int value) {
    std::string s("Exif\0\0", 6);
    s += little ? std::string("II*\0\x08\0\0\0", 8) : std::string("MM\0*\0\0\0\x08", 8);
    s += little ? std::string("\x01\0", 2) : std::string("\0\x01", 2);
    s += little ? std::string("\x12\x01\x03\0\x01\0\0\0", 8) : std::string("\x01\x12\0\x03\0\0\0\x01", 8);
    // The value is 16 bits at the start of a 4-byte field, so big-endian puts it in the second
    // byte, not the last.
    s += little ? std::string{static_cast<char>(value), 0, 0, 0} : std::string{0, static_cast<char>(value), 0, 0};
    return s;
  };
  auto read = [](const std::string& s) {
    return ExifOrientation(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(read(block(true, 6)), 6);
  EXPECT_EQ(read(block(false, 8)), 8);
  EXPECT_EQ(read(block(true, 9)), 0);
  const std::string whole = block(true, 3);
  EXPECT_EQ(read(whole.substr(0, whole.size() - 6)), 0);  // entry cut off
  EXPECT_EQ(read("Exif\0\0XX*\0"), 0);
  EXPECT_EQ(ExifOrientation(nullptr, 0), 0);
}

// The result is a counter-clockwise angle: orientation 6 needs a clockwise quarter turn, which is
// 270. A picture already higher than wide stays as it is even with tag 6, and so does tag 2, a
// mirror image.
TEST(ThumbRules, OnlyPicturesStoredWiderThanHighAreTurned) {
  EXPECT_EQ(UprightTurn(6, 800, 600), 270);
  EXPECT_EQ(UprightTurn(8, 800, 600), 90);
  EXPECT_EQ(UprightTurn(3, 800, 600), 180);
  EXPECT_EQ(UprightTurn(6, 600, 800), 0);
  EXPECT_EQ(UprightTurn(2, 800, 600), 0);
  EXPECT_EQ(UprightTurn(1, 800, 600), 0);
}

// Hands out a fixed thumbnail and counts the questions.
class FixedThumbnailer : public IVistelleThumbnailer {
 public:
  // Adds a reference for the caller, so the test keeps its own. A null `given` stands for no
  // thumbnail, and the question still counts.
  IPz4ImgThumb* GetThumbnail(const wchar_t*) override {
    ++asked;
    if (given) given->AddRef();
    return given;
  }
  IPz4ImgThumb* given = nullptr;
  int asked = 0;
};

// Size tells the two sources apart: the thumbnailer's picture is 160 x 160, the file's comes out
// as 160 x 80.
TEST_F(ThumbTest, ItemPrefersTheThumbnailersPictureAndFallsBackToTheFile) {
  auto f = Jpeg("a.jpg", test::Quadrants(320, 160));
  auto* encoded = new CPz4ImgThumbbase();
  encoded->CreateColorThumb(0x00FF00);
  FixedThumbnailer service;
  service.given = encoded;

  auto* wrapped = new CVistelleThumbItem(FromPath(f), &service);
  EXPECT_EQ(wrapped->IsContentReady(), 0);
  // This pointer is lent by the item and not released here, unlike the one from GetPicture below.
  CVistelleImgThumb* t = wrapped->GetThumbnail();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetData(), encoded->GetData());  // used without copying
  EXPECT_EQ(t->GetSize(), encoded->GetSize());
  int32_t w = 0, h = 0;
  t->GetImageSize(&w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 160);
  // The picture is already there, so the same object stays and the thumbnailer isn't asked again.
  EXPECT_EQ(wrapped->LoadContent(), 1);
  EXPECT_EQ(wrapped->GetThumbnail(), t);
  EXPECT_EQ(service.asked, 1);
  wrapped->Release();

  service.given = nullptr;
  auto* fromFile = new CVistelleThumbItem(FromPath(f), &service);
  EXPECT_EQ(fromFile->GetThumbnail(), nullptr);  // never the file from here
  EXPECT_EQ(fromFile->LoadContent(), 1);
  EXPECT_EQ(fromFile->IsContentReady(), 1);
  IPz4ImgThumb* picture = fromFile->GetPicture();
  ASSERT_NE(picture, nullptr);
  picture->GetImageSize(&w, &h);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 80);
  picture->Release();
  fromFile->Release();

  auto* none = new CVistelleThumbItem(FromPath(f), nullptr);
  EXPECT_EQ(none->GetPicture(), nullptr);
  none->Release();
  encoded->Release();
}

}  // namespace
}  // namespace viewpage
