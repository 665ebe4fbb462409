/*
 * Checks what an isolation does to photos and texts on a page. Each test builds a project from a
 * small XML document, runs CPZPrjIsolator on it and then inspects both sides of the result: the
 * picture files in the Contents folder and the page's objects, which must point to those files.
 * Photos are cut and resampled to the size they are placed at, and texts are replaced by picture
 * objects. The JPEG helpers read a file's quantisation table and work out the expected one, which
 * shows the quality a copy was written with.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "isolate/PrjIsolator.h"
#include "platform/Text.h"
#include "testing/Fixtures.h"
#include "tests/BundloTestSupport.h"
#include "tests/IsolateSupport.h"

// This file's using-directives stay in it: test programs compile several
// files as one unit.
namespace photo_text_test {

namespace fs = std::filesystem;
using namespace bundlo;
using namespace bundlo::testing;
using namespace PubVorPE;

namespace {

std::string Doc(const std::string& objects, int w = 1000, int h = 1000) {
  return "<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p1\" width=\"" + std::to_string(w) +
         "\" height=\"" + std::to_string(h) + "\">" + objects + "</page></vortalpe>";
}

class PhotoTextTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    fs::create_directories(root() / "Temp");
    SetTextSeedMaker(&MakeTestTextSeed);
    SetCopyConFilesOnUpload(1);
  }
  // Both settings outlive the fixture, so they are put back for the tests that follow in the same
  // program.
  void TearDown() override {
    SetTextSeedMaker(nullptr);
    SetCopyConFilesOnUpload(-888);
    RootedTest::TearDown();
  }
  // Sets the member out as well, so a test can use that path only after this call.
  int32_t Isolate(IProject* project) {
    out = root() / "out";
    fs::create_directories(out);
    CPZPrjIsolator isolator(nullptr);
    return isolator.IsolatePrj(project, L"/x/t.prj", out.wstring(), true);
  }
  // The index counts the children as they stand at the time of the call. Isolation adds and
  // removes objects, so the same index can give another object afterwards; one that is needed
  // later must be fetched before and held.
  Ref<IObject> Child(IProject* project, int index) {
    Ref<IPage> page(project->GetPage(0));
    return Ref<IObject>(page->GetChild(index));
  }
  fs::path out;
};

// A 3,000 x 2,000 photo (left half red, right half blue) in a photo object as
// wide as the 1,000 x 1,000 paper, its layer scaled (1, 2/3).
// The first quantisation table of a JPEG, in the file's (zig-zag) order.
std::vector<int> FirstQuantTable(const std::string& jpeg) {
  // The walk starts at 2, behind the start-of-image marker. Each segment is 0xFF, a marker byte
  // and a two-byte big-endian length that counts itself but not the marker, so the next one begins
  // at 2 + length. A table segment of length 67, for example, moves the position on by 69.
  // Anything that does not begin with 0xFF ends the walk with an empty table.
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    if (static_cast<uint8_t>(jpeg[at]) != 0xFF) return {};
    const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
    const size_t length = static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]);
    // 0xDB marks quantisation tables. The upper half of the byte after the length gives the
    // precision, and 0 means one byte per entry, the only form read here.
    if (marker == 0xDB && at + 5 + 64 <= jpeg.size() && (jpeg[at + 4] >> 4) == 0) {
      std::vector<int> table;
      for (size_t i = 0; i < 64; ++i) table.push_back(static_cast<uint8_t>(jpeg[at + 5 + i]));
      return table;
    }
    // After the start of scan comes compressed data without segment lengths, so the walk cannot go
    // on.
    if (marker == 0xDA) return {};
    at += 2 + length;
  }
  return {};
}

// The luminance table a baseline encoder writes for a quality, zig-zag order.
std::vector<int> LuminanceTable(int quality) {
  static const int base[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  // The percentage by which the base table is scaled: quality 90 gives 200 - 180 = 20, and quality
  // 25 gives 5000 / 25 = 200. The quality must be above 0, as it is a divisor.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::vector<int> table;
  // The base table is stored row by row, and zigzag[i] picks the entry that comes i-th in the
  // file. Adding 50 rounds to the nearest value: at quality 90 the first entry is (16 * 20 + 50) /
  // 100 = 3. The clamp keeps entries in one byte and above 0.
  for (int i = 0; i < 64; ++i) table.push_back(std::clamp((base[zigzag[i]] * scale + 50) / 100, 1, 255));
  return table;
}

// The layer and mask strings are pasted behind other text inside a tag, so each non-empty one must
// begin with a space.
struct PhotoCase {
  const char* name;
  std::string layer;  // attributes of the layer's record
  std::string mask;   // and of the mask's
  int width, height;  // of the copy; 0: no copy is left
  bool flipped;
  bool unchanged;     // the copy holds the source's bytes
  double x, w;        // the layer's record afterwards
};

TEST_F(PhotoTextTest, PhotosAreCutToTheirMaskAndResampledToTheirPlacedSize) {
  const fs::path photo = root() / "pictures" / "big.jpg";
  ASSERT_TRUE(WritePicture(photo, 3000, 2000, [](int x, int) { return x < 1500 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; }));
  const double third = 2.0 / 3.0;
  // Placed across 1,000 units, the photo is 2/3 * 1000 = 666.67 high, cut to 666. The left half
  // needs 500 columns and gets 20 more on its inner side: a centre of -0.24 and a width of 0.52
  // span -0.5 to 0.02. No margin is added on the left, where the photo ends. A turned layer is
  // resampled but not cut, a skewed one is copied byte for byte, and a mask that misses the photo
  // leaves no copy.
  const PhotoCase cases[] = {
      {"whole", "", "", 1000, 666, false, false, 0, 1},
      {"mirrored", " m=\"1\"", "", 1000, 666, true, false, 0, 1},
      {"left half", "", " x=\"-0.25\" w=\"0.5\"", 520, 666, false, false, -0.24, 0.52},
      {"turned", " a=\"0.2\"", " x=\"-0.25\" w=\"0.5\"", 1000, 666, false, false, 0, 1},
      {"skewed", " s=\"0.2\"", " x=\"-0.25\" w=\"0.5\"", 3000, 2000, false, true, 0, 1},
      {"outside", "", " x=\"2\" w=\"0.5\"", 0, 0, false, false, 0, 1},
  };
  for (const PhotoCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case expects one file named CON00000.jpg, so the output of the case before has to go
    // first.
    fs::remove_all(root() / "out");
    const std::string xml = Doc("<object id=\"photo\" flag=\"1\"><t w=\"1\" h=\"1\"/><layer kind=\"200\" file=\"" +
                                photo.string() + "\"><t w=\"1\" h=\"" + std::to_string(third) + "\"" + c.layer +
                                "/></layer><mask kind=\"400\"><t" + c.mask + "/></mask></object>");
    auto project = ProjectFromXml(root() / "book" / "p.prj", xml);
    ASSERT_TRUE(project);
    ASSERT_EQ(Isolate(project.get()), 0);
    auto object = Child(project.get(), 0);
    const Tree contents = ReadTree(out / "Contents");
    if (c.width == 0) {
      EXPECT_TRUE(contents.empty());
      EXPECT_EQ(LayerFile(object.get()), L"");
      continue;
    }
    ASSERT_EQ(contents.size(), 1u) << ::testing::PrintToString(contents);  // no "_crop" file is left
    const fs::path copy = out / "Contents" / "CON00000.jpg";
    EXPECT_EQ(LayerFile(object.get()), copy.wstring());
    EXPECT_EQ(LayerLocation(object.get()), 2);
    if (c.unchanged) {
      EXPECT_EQ(Bytes(copy), Bytes(photo));
    } else {
      // Written anew at quality 90 (the source was written at 95).
      EXPECT_EQ(FirstQuantTable(Bytes(copy)), LuminanceTable(90));
    }
    Picture picture;
    ASSERT_TRUE(ReadPicture(copy, picture));
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // This point lies near the left edge, in the red half unless the copy is flipped. JPEG shifts
    // colours slightly, so the channels are compared with a threshold.
    const Rgb left = picture.At(10, picture.height / 2);
    EXPECT_EQ(left.r > 200, !c.flipped);
    EXPECT_EQ(left.b > 200, c.flipped);
    const tagTransInfo record = LayerRecord(object.get());
    // The flip is now in the copy's pixels; a record that still asked for it would mirror the
    // photo a second time.
    EXPECT_EQ(record.mirror, 0);
    EXPECT_NEAR(record.x, c.x, 1e-6);
    EXPECT_NEAR(record.width, c.w, 1e-6);
    EXPECT_NEAR(record.height, third, 1e-6);
  }
}

// The text object is not deleted: a picture object takes its place at index 1 and the text stays
// on the page, hidden, which makes three children out of two. The reference in words is taken
// before the isolation so that the old object can still be checked.
TEST_F(PhotoTextTest, TextsBecomePictureObjectsInTheirPlace) {
  const std::string text = "<object id=\"words\"><t x=\"-0.1\" y=\"0\" w=\"0.3\" h=\"0.1\"/><layer kind=\"201\"><t/>"
                           "<text>Hello</text></layer></object>";
  const std::string first = "<object id=\"before\" flag=\"1\"><t x=\"0.3\" w=\"0.1\" h=\"0.1\"/><layer kind=\"202\"><t/></layer></object>";
  auto project = ProjectFromXml(root() / "book" / "t.prj", Doc(first + text, 1000, 500));
  ASSERT_TRUE(project);
  auto words = Child(project.get(), 1);
  IText* t = nullptr;
  ASSERT_EQ(words->QueryInterface(IID_IText, reinterpret_cast<void**>(&t)), S_OK);
  Ref<IText> held(t);
  t->SetColour(0x0000FF);
  // With attribute 0 set the text yields a colour picture and an alpha picture. The next test has
  // attributes 0 to 2 clear and gets the alpha picture alone.
  t->SetAttributeTest(0, 1);
  PubVorPE::tagDRECT bounds;
  ASSERT_TRUE(words->GetDBounds(&bounds));
  // The expected size rounds the bounds outwards to whole pixels: edges at 10.3 and 20.2 would
  // give 21 - 10 = 11.
  const int width = static_cast<int>(std::ceil(bounds.right) - std::floor(bounds.left));
  const int height = static_cast<int>(std::ceil(bounds.bottom) - std::floor(bounds.top));

  ASSERT_EQ(Isolate(project.get()), 0);
  Ref<IPage> page(project->GetPage(0));
  ASSERT_EQ(page->GetChildCount(), 3);
  auto picture = Child(project.get(), 1);
  EXPECT_EQ(IdOf(picture.get()), "text2picobj");
  EXPECT_EQ(words->GetVisible(), 0);
  EXPECT_EQ(LayerFile(picture.get()), (out / "Contents" / "CON00000.tiff").wstring());
  EXPECT_EQ(MaskFile(picture.get()), (out / "Contents" / "CON00001.tiff").wstring());
  EXPECT_EQ(LayerLocation(picture.get()), 2);
  EXPECT_EQ(MaskLocation(picture.get()), 2);
  Picture colour, alpha;
  ASSERT_TRUE(ReadPicture(out / "Contents" / "CON00000.tiff", colour));
  ASSERT_TRUE(ReadPicture(out / "Contents" / "CON00001.tiff", alpha));
  EXPECT_EQ(colour.width, width);
  EXPECT_EQ(colour.height, height);
  EXPECT_EQ(alpha.width, width);
  EXPECT_EQ(alpha.height, height);
  // The letters are there: some opaque alpha and red colour under it.
  int opaque = 0, red = 0;
  for (int y = 0; y < alpha.height; ++y)
    for (int x = 0; x < alpha.width; ++x)
      if (alpha.At(x, y).r > 128) {
        ++opaque;
        const Rgb c = colour.At(x, y);
        if (c.r > 150 && c.g < 100 && c.b < 100) ++red;
      }
  EXPECT_GT(opaque, 10);
  EXPECT_GT(red, opaque / 2);
  // The picture object stands on the text's centre, its mask as large as
  // the text's bounds (page units of 500 paper units here).
  PubVorPE::tagDRECT placed;
  ASSERT_TRUE(picture->GetDBounds(&placed));
  EXPECT_NEAR((placed.left + placed.right) / 2, (bounds.left + bounds.right) / 2, 1.0);
  EXPECT_NEAR((placed.top + placed.bottom) / 2, (bounds.top + bounds.bottom) / 2, 1.0);
  Ref<IMask> mask(picture->GetMask());
  PubVorPE::tagDRECT maskBounds;
  ASSERT_TRUE(mask && mask->GetBounds(&maskBounds));
  EXPECT_NEAR((maskBounds.right - maskBounds.left) * 500, bounds.right - bounds.left, 1.0);
  EXPECT_NEAR((maskBounds.bottom - maskBounds.top) * 500, bounds.bottom - bounds.top, 1.0);
  // No temporary picture is left.
  EXPECT_TRUE(ReadTree(root() / "Temp").empty());
}

// Text in one colour needs no colour picture: the layer has no file, the letters' shape goes into
// the mask file, and a colour fill supplies the colour. The mask therefore gets the first file
// number. The text at x 5 lies off the paper and is removed without a picture.
TEST_F(PhotoTextTest, OneColourTextsGiveAnAlphaPictureAndTextsOffThePaperGo) {
  const std::string plain = "<object id=\"plain\"><t w=\"0.3\" h=\"0.1\"/><layer kind=\"201\"><t/><text>Hi</text></layer></object>";
  const std::string away = "<object id=\"away\"><t x=\"5\" w=\"0.3\" h=\"0.1\"/><layer kind=\"201\"><t/><text>Far</text></layer></object>";
  auto project = ProjectFromXml(root() / "book" / "t.prj", Doc(plain + away, 1000, 500));
  ASSERT_TRUE(project);
  {
    auto words = Child(project.get(), 0);
    IText* t = nullptr;
    ASSERT_EQ(words->QueryInterface(IID_IText, reinterpret_cast<void**>(&t)), S_OK);
    ASSERT_EQ(t->GetAttributeTest(0) || t->GetAttributeTest(1) || t->GetAttributeTest(2), 0);
    t->Release();
  }
  ASSERT_EQ(Isolate(project.get()), 0);
  Ref<IPage> page(project->GetPage(0));
  ASSERT_EQ(page->GetChildCount(), 2);  // the picture and the hidden text; "away" went
  auto picture = Child(project.get(), 0);
  auto hidden = Child(project.get(), 1);
  EXPECT_EQ(IdOf(picture.get()), "text2picobj");
  EXPECT_EQ(IdOf(hidden.get()), "plain");
  EXPECT_EQ(LayerFile(picture.get()), L"");
  EXPECT_EQ(MaskFile(picture.get()), (out / "Contents" / "CON00000.tiff").wstring());
  int32_t on = 0, mode = 0;
  // Starts at 1 so that the 0 expected below proves that the call wrote the colour.
  uint32_t colour = 1;
  ASSERT_TRUE(picture->GetColourFill(&on, &mode, &colour));
  EXPECT_EQ(on, 1);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(colour, 0u);  // a new text is black
  EXPECT_EQ(ReadTree(out / "Contents").size(), 1u);
}

TEST_F(PhotoTextTest, WithoutAPrototypeTextsFailTheIsolation) {
  // The isolation gets the object it builds text pictures from through this maker; when it returns
  // null, the whole run fails with its own code even though the page is otherwise valid.
  SetTextSeedMaker([]() -> IObject* { return nullptr; });
  auto project = ProjectFromXml(root() / "book" / "t.prj",
                                Doc("<object id=\"w\"><t w=\"0.3\" h=\"0.1\"/><layer kind=\"201\"><t/><text>Hi</text></layer></object>"));
  EXPECT_EQ(Isolate(project.get()), kIsolateNoTextSeed);
}

}  // namespace

}  // namespace photo_text_test
