/*
 * Checks that text settings, rich text, character formats, location kinds, flags and fills survive
 * a save and a reopen, and that content tests, content geometry and picture sizes give the
 * expected values. The fixture writes a small XML project to disk, opens it and keeps its first
 * page. The saving tests change objects on that page, call Reopen and read the same objects by
 * index from the second project. One test calls text methods through the virtual table instead of
 * by name, which pins their positions.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/EngineSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

// The tests fetch these objects by index, so their order matters: 0 has a layer and a mask, 1 is a
// text layer holding Hello, 2 has no layer. The page size and the transform of Rectangle also feed
// the numbers in ContentAndPictureTests.
const char* kRolesXml = R"(<?xml version="1.0"?>
<vortalpe version="1"><page id="p1" width="3000" height="2000" scal="0">
<object id="Rectangle"><t x="0.1" y="0" w="0.5" h="0.25"/><layer kind="200"><t/></layer><mask kind="400"><t/></mask></object>
<object id="Text"><t w="0.3" h="0.1"/><layer kind="201"><t/><text>Hello</text></layer></object>
<object id="bare"><t/></object>
</page></vortalpe>)";

class TextAndRolesTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    const auto path = File("roles.prj");
    ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(kRolesXml)));
    FsRef ref(path);
    project.reset(engine->Open(ref.ref));
    ASSERT_TRUE(project);
    page.reset(project->GetPage(0));
  }
  // Saves under a second name and opens that file as a separate project. The fixture's own project
  // stays open, so values read from the result come from the file and not from the objects just
  // changed.
  Ref<IProject> Reopen() {
    FsRef ref(File("saved.cft"));
    EXPECT_EQ(project->Save(ref.ref), 1);
    return Ref<IProject>(engine->Open(ref.ref));
  }
  // The pointer starts as null, so an object without text gives an empty Ref as long as the failed
  // query leaves it alone.
  static Ref<IText> TextOf(IObject* o) {
    IText* text = nullptr;
    o->QueryInterface(IID_IText, reinterpret_cast<void**>(&text));
    return Ref<IText>(text);
  }
  // Members are destroyed in reverse order of declaration, so the page and the project are
  // released before the engine. Keep the engine first.
  Ref<IPeEngine> engine = MakeEngine();
  Ref<IProject> project;
  Ref<IPage> page;
};

// Callers reach the text by slot number: a few positions called through the
// table itself.
TEST_F(TextAndRolesTest, TextSlotsSitAtTheirPositions) {
  Ref<IObject> object{page->GetChild(1)};
  Ref<IText> text = TextOf(object.get());
  ASSERT_TRUE(text);
  // The object's first word points to its function table. Each entry is called as a plain function
  // with the object as explicit first argument, so a method added or moved in the interface shifts
  // the numbers below.
  void** table = *reinterpret_cast<void***>(text.get());
  using IntGet = int32_t (*)(IText*);
  using IntSet = int32_t (*)(IText*, int32_t);
  using Chars = int32_t (*)(IText*, char*, int32_t);
  using Insert = int32_t (*)(IText*, const wchar_t*);
  EXPECT_EQ(reinterpret_cast<IntSet>(table[23])(text.get(), 1), 1);  // the fixed box
  EXPECT_EQ(reinterpret_cast<IntSet>(table[25])(text.get(), 640), 1);
  EXPECT_EQ(reinterpret_cast<IntGet>(table[24])(text.get()), 640);
  EXPECT_EQ(reinterpret_cast<IntSet>(table[31])(text.get(), 9), 1);
  EXPECT_EQ(reinterpret_cast<IntGet>(table[32])(text.get()), 9);
  EXPECT_EQ(reinterpret_cast<IntGet>(table[43])(text.get()), 1);
  EXPECT_EQ(reinterpret_cast<Insert>(table[53])(text.get(), L"abc"), 1);
  // The object began with the five characters of Hello, so a length of 3 means the old text was
  // gone before abc went in.
  EXPECT_EQ(text->GetText(nullptr, 0), 3);
  EXPECT_EQ(reinterpret_cast<Chars>(table[6])(text.get(), nullptr, 0), 0);
  EXPECT_EQ(reinterpret_cast<IntGet>(table[28])(text.get()), 0);  // reserved
}

TEST_F(TextAndRolesTest, RichTextRecordsAndFormatsAreKeptAndSaved) {
  Ref<IObject> object{page->GetChild(1)};
  Ref<IText> text = TextOf(object.get());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->IsRich(), 0);
  const char* rtf = "{\\rtf1 Hello}";
  ASSERT_EQ(text->SetRichText(rtf), 1);
  EXPECT_EQ(text->IsRich(), 1);
  char small[5];
  // The return value is the full length, 13, although the buffer holds only four characters and
  // the terminator. A caller can therefore detect a cut copy.
  EXPECT_EQ(text->GetRichText(small, sizeof small), static_cast<int32_t>(std::strlen(rtf)));
  EXPECT_STREQ(small, "{\\rt");

  struct Named {
    // 84 is the size of the whole record with a four-byte wchar_t: 4 for this field, 16 for the
    // values and 64 for the name.
    int32_t size = 84;
    int32_t values[4] = {30, 400, 0, 1};  // height, weight, italic, underline
    wchar_t name[16] = L"Serif";
  };
  Named named;
  ASSERT_EQ(text->SetNamedRecord(&named), 1);
  int32_t record24[6] = {24, 0, 0, 0, 0, 255};
  EXPECT_EQ(text->GetRecord8(record24), 0);  // nothing stored: left as it was
  EXPECT_EQ(record24[5], 255);
  text->SetOwnSizeSet(1);
  text->SetOwnWidth(700);
  text->SetOwnHeight(90);
  text->SetTextKept35(12);
  text->SetAttributeTest(1, 1);
  text->SetColour(0x00336699);

  // Bold over "ell", italic on "o" (the end clamped to the text).
  tagPeCharFormat format;
  format.mask = kCharWeight;
  format.weight = 700;
  // ClearText and InsertText keep the text rich. SetText would make it plain and drop the formats,
  // as the end of this test shows.
  ASSERT_EQ(text->ClearText(), 1);
  ASSERT_EQ(text->InsertText(L"Hello"), 1);
  // Both ends of the range are inclusive: 1 to 3 covers e, l, l.
  ASSERT_EQ(text->SetCharFormat(&format, 1, 3), 1);
  format.mask = kCharItalic;
  format.italic = 1;
  ASSERT_EQ(text->SetCharFormat(&format, 4, 99), 1);
  EXPECT_EQ(text->SetCharFormat(&format, 5, 5), 0);  // past the end

  Ref<IProject> again = Reopen();
  ASSERT_TRUE(again);
  Ref<IPage> p{again->GetPage(0)};
  Ref<IObject> o{p->GetChild(1)};
  Ref<IText> t = TextOf(o.get());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->IsRich(), 1);
  std::string stream(static_cast<size_t>(t->GetRichText(nullptr, 0)) + 1, '\0');
  t->GetRichText(stream.data(), static_cast<int32_t>(stream.size()));
  // The text changed after the stream was set: the writer's form comes back.
  EXPECT_EQ(stream.rfind("{\\rtf1", 0), 0u) << stream;
  // Cuts off the terminator, or the last two characters checked below would not be the closing
  // ones.
  stream.resize(std::strlen(stream.c_str()));
  EXPECT_NE(stream.find("H\\f0"), std::string::npos) << stream;  // a run starts after "H"
  EXPECT_EQ(stream.substr(stream.size() - 2), "o}") << stream;
  Named back;
  // The defaults of Named equal the expected values, so height and name are wiped to prove that
  // the call fills them.
  back.values[0] = 0;
  back.name[0] = 0;
  ASSERT_EQ(t->GetNamedRecord(&back), 1);
  EXPECT_EQ(back.values[0], 30);
  EXPECT_EQ(back.values[3], 1);
  EXPECT_EQ(std::wstring(back.name), L"Serif");
  EXPECT_EQ(t->GetOwnSizeSet(), 1);
  EXPECT_EQ(t->GetOwnWidth(), 700);
  EXPECT_EQ(t->GetOwnHeight(), 90);
  EXPECT_EQ(t->GetTextKept34(), 12);
  EXPECT_EQ(t->GetAttributeTest(1), 1);
  EXPECT_EQ(t->GetAttributeTest(0), 0);
  EXPECT_EQ(t->GetColour(), 0x00336699u);
  const struct { int at; int32_t weight, italic; } cases[] = {{0, 400, 0}, {1, 700, 0}, {3, 700, 0}, {4, 400, 1}};
  for (const auto& c : cases) {
    tagPeCharFormat read;
    // -1 is no expected value, so a field the call leaves unwritten fails the checks.
    read.weight = read.italic = -1;
    ASSERT_EQ(t->GetCharFormat(&read, c.at, c.at), 1) << c.at;
    EXPECT_EQ(read.mask, kCharAll);
    EXPECT_EQ(read.weight, c.weight) << c.at;
    EXPECT_EQ(read.italic, c.italic) << c.at;
  }
  // Over a range the mask keeps only what all share.
  tagPeCharFormat range;
  // Weight is 400 on H and 700 on e, and italic is set only on o, so those two bits drop out of
  // the mask.
  ASSERT_EQ(t->GetCharFormat(&range, 0, 4), 1);
  EXPECT_EQ(range.mask, kCharAll & ~(kCharWeight | kCharItalic));
  // A plain set drops the formats.
  t->SetText(L"Bye");
  tagPeCharFormat after;
  ASSERT_EQ(t->GetCharFormat(&after, 1, 1), 1);
  EXPECT_EQ(after.weight, 400);
  EXPECT_EQ(t->IsRich(), 0);
}

TEST_F(TextAndRolesTest, LocationKindsFlagsAndFillsAreKeptAndSaved) {
  Ref<IObject> rect{page->GetChild(0)};
  Ref<ILayer> layer{rect->GetLayer()};
  Ref<IMask> mask{rect->GetMask()};
  EXPECT_EQ(layer->GetLocationKind(), 0);
  ASSERT_EQ(layer->SetPictureLocationKind(0, 2), 1);
  ASSERT_EQ(layer->SetPictureLocationKind(5, 4), 1);
  // Indexes run from 0 to 5. Index 0 is the one GetLocationKind reads back after the reopen.
  EXPECT_EQ(layer->SetPictureLocationKind(6, 4), 0);
  ASSERT_EQ(mask->SetPictureLocationKind(0, 4), 1);
  ASSERT_EQ(mask->SetPictureLocationKind(3, 2), 1);
  ASSERT_EQ(layer->SetExtraFlags(1, 1), 1);
  ASSERT_EQ(rect->SetColourFill(1, 1, 0x112233), 1);

  Ref<IProject> again = Reopen();
  ASSERT_TRUE(again);
  Ref<IPage> p{again->GetPage(0)};
  Ref<IObject> r{p->GetChild(0)};
  Ref<ILayer> l{r->GetLayer()};
  Ref<IMask> m{r->GetMask()};
  EXPECT_EQ(l->GetLocationKind(), 2);
  EXPECT_EQ(l->GetPictureLocationKind(5), 4);
  EXPECT_EQ(l->GetPictureLocationKind(1), 0);
  EXPECT_EQ(m->GetLocationKind(), 4);
  EXPECT_EQ(m->GetPictureLocationKind(3), 2);
  EXPECT_EQ(l->GetFlag43(), 1);
  EXPECT_EQ(l->GetFlag45(), 1);
  int32_t on = 0, mode = 0;
  uint32_t colour = 0;
  ASSERT_EQ(r->GetColourFill(&on, &mode, &colour), 1);
  EXPECT_EQ(colour, 0x112233u);
  // The clone carries the same.
  Ref<IObject> clone{static_cast<IObject*>(r->Clone())};
  Ref<ILayer> cl{clone->GetLayer()};
  EXPECT_EQ(cl->GetPictureLocationKind(5), 4);
}

TEST_F(TextAndRolesTest, ContentAndPictureTests) {
  Ref<IObject> rect{page->GetChild(0)}, text{page->GetChild(1)}, bare{page->GetChild(2)};
  EXPECT_EQ(rect->HasContent(), 1);
  EXPECT_EQ(text->HasContent(), 1);
  EXPECT_EQ(bare->HasContent(), 0);
  Ref<ILayer> picture{rect->GetLayer()}, words{text->GetLayer()};
  EXPECT_EQ(picture->HasPicture(), 0);  // no file yet
  // A text layer passes both tests without naming a file, while the shape layer needs one.
  EXPECT_EQ(words->HasPicture(), 1);
  EXPECT_EQ(picture->HasFile(), 0);  // position 50 is the same test
  EXPECT_EQ(words->HasFile(), 1);
  EXPECT_EQ(picture->RenderToRequest(nullptr), 0);

  // Paper units: one size unit is the paper height (2000) with ScalMode 0.
  tagTransInfo content;
  // Width is 0.5 × 2000 = 1000 and height 0.25 × 2000 = 500. The position counts from the paper's
  // centre: x is 3000 / 2 + 0.1 × 2000 = 1700, y is 2000 / 2 + 0 = 1000.
  ASSERT_EQ(rect->GetContentTransInfo(&content), 1);
  EXPECT_NEAR(content.width, 1000, 1e-9);
  EXPECT_NEAR(content.height, 500, 1e-9);
  EXPECT_NEAR(content.x, 1500 + 200, 1e-9);
  EXPECT_NEAR(content.y, 1000, 1e-9);
  Ref<IObject> loose{static_cast<IObject*>(rect->Clone())};
  EXPECT_EQ(loose->GetContentTransInfo(&content), 0);  // on no page
}

// A 3 x 2 BMP, 24 bits, bottom-up.
std::string SmallBmp() {
  std::string b = "BM";
  auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b += static_cast<char>(v >> (8 * i)); };
  auto le16 = [&](uint16_t v) { b += static_cast<char>(v); b += static_cast<char>(v >> 8); };
  // Three pixels of 3 bytes make 9, and BMP rows are padded to a multiple of 4, so a row takes 12
  // bytes. With 54 bytes of headers (14 + 40) the file comes to 78.
  const uint32_t row = 12, pixels = row * 2;
  le32(54 + pixels); le32(0); le32(54);
  le32(40); le32(3); le32(2); le16(1); le16(24); le32(0); le32(pixels); le32(2835); le32(2835); le32(0); le32(0);
  b.append(pixels, '\x7f');
  return b;
}

TEST_F(TextAndRolesTest, PictureSizeComesFromTheFileHeader) {
  Ref<IObject> rect{page->GetChild(0)};
  Ref<ILayer> layer{rect->GetLayer()};
  // Starts away from zero so that the reset on failure is visible.
  SIZE size{9, 9};
  EXPECT_EQ(layer->GetPictureSize(&size), 0);  // no file
  EXPECT_EQ(size.cx, 0);
  const auto bmp = File("small.bmp");
  ASSERT_TRUE(zx::ReplaceFileAtomically(bmp, SmallBmp()));
  FsRef ref(bmp);
  layer->SetFile(ref.ref);
  ASSERT_EQ(layer->GetPictureSize(&size), 1);
  EXPECT_EQ(size.cx, 3);
  EXPECT_EQ(size.cy, 2);
  RECT rect17;
  layer->GetPictureRect(&rect17);
  EXPECT_EQ(rect17.right, 3);
  EXPECT_EQ(rect17.bottom, 2);
  EXPECT_EQ(layer->HasPicture(), 1);
  const auto junk = File("junk.bmp");
  ASSERT_TRUE(zx::ReplaceFileAtomically(junk, "not a picture"));
  FsRef junkRef(junk);
  // The size of 3 × 2 measured before must not outlive the change of file.
  layer->SetFile(junkRef.ref);
  EXPECT_EQ(layer->GetPictureSize(&size), 0);
}

}  // namespace
