// Texts: layout in the object's space, the rich text's RTF subset, character
// formats, and a text layer rendered alone for the package builder.
#include <gtest/gtest.h>

#include <cstring>
#include <numbers>
#include <random>

#include "tests/engine/EngineSupport.h"
#include "tests/engine/RenderSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

// Holds one text object on a small page, centred at (200, 50) in paper units. At zoom 1 a paper
// unit is one pixel, so the tests can work out pixel rectangles directly from the box sizes they
// set.
class TextRenderTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    // Paper 400 × 100, one page unit 100 paper units; the text object is
    // scaled 1/100, so one object unit is one paper unit.
    const char* xml = R"(<?xml version="1.0"?><vortalpe version="1"><page id="p" width="400" height="100" scal="1">
<object id="Text"><t w="0.01" h="0.01"/><layer kind="201"><t/></layer></object></page></vortalpe>)";
    const auto path = File("text.prj");
    ASSERT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(xml)));
    FsRef ref(path);
    project.reset(engine->Open(ref.ref));
    ASSERT_TRUE(project);
    page.reset(project->GetPage(0));
    object.reset(page->GetChild(0));
    IText* t = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IText, reinterpret_cast<void**>(&t)), S_OK);
    text.reset(t);
    tagPeTextFont font;
    // The limits on ink and laid-out size in the tests below depend on this height. Change them
    // together.
    font.height = 30;
    ASSERT_EQ(text->SetNamedRecord(&font), 1);
  }

  // The first call only asks for the length, which leaves out the terminator. One more character
  // makes room for it and is cut off again after the copy.
  static std::string RichOf(IText* t) {
    std::string out(static_cast<size_t>(t->GetRichText(nullptr, 0)) + 1, '\0');
    t->GetRichText(out.data(), static_cast<int32_t>(out.size()));
    out.resize(out.size() - 1);
    return out;
  }
  static std::wstring PlainOf(IText* t) {
    std::wstring out(static_cast<size_t>(t->GetText(nullptr, 0)) + 1, L'\0');
    t->GetText(out.data(), static_cast<int32_t>(out.size()));
    out.resize(out.size() - 1);
    return out;
  }
  // Pixels darker than white inside and outside a rectangle.
  static std::pair<int, int> Ink(const Rendered& r, int left, int top, int right, int bottom) {
    // The right and bottom edges are exclusive. Only pure white counts as empty, so even a faint
    // smoothed pixel outside the rectangle is found.
    int inside = 0, outside = 0;
    for (int y = 0; y < r.height; ++y)
      for (int x = 0; x < r.width; ++x) {
        const Rgb c = r.At(x, y);
        if (c.r == 255 && c.g == 255 && c.b == 255) continue;
        (x >= left && x < right && y >= top && y < bottom ? inside : outside)++;
      }
    return {inside, outside};
  }

  Ref<IPeEngine> engine = MakeEngine();
  Ref<IProject> project;
  Ref<IPage> page;
  Ref<IObject> object;
  Ref<IText> text;
};

TEST_F(TextRenderTest, TextStaysInsideItsFixedBox) {
  ASSERT_EQ(text->SetText(L"Hello"), 1);
  text->SetOwnSizeSet(1);
  text->SetOwnWidth(180);
  text->SetOwnHeight(40);
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  ASSERT_EQ(r.result, 1);
  // The box: 180 × 40 centred on (200, 50).
  const auto [inside, outside] = Ink(r, 110, 30, 290, 70);
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
  // The text is black and starts at the box's left.
  EXPECT_EQ(Ink(r, 110, 30, 130, 70).first > 0, true);
  // Zoom 2 gives the same text twice as large.
  const Rendered big = RenderPage(page.get(), 2.0, {0, 0, 800, 200});
  const auto [in2, out2] = Ink(big, 220, 60, 580, 140);
  EXPECT_EQ(out2, 0);
  // Twice the size covers about four times the area. Asking for three leaves room for smoothed
  // edges, which do not grow at the same rate.
  EXPECT_GT(in2, 3 * inside);
  // Turned by a quarter, the box stands upright.
  ITransform* t = nullptr;
  object->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t));
  tagTransInfo info;
  // Reads the whole transform first, so setting it back changes the angle and keeps position and
  // scale.
  t->GetTransInfo(&info);
  info.angle = std::numbers::pi / 2;
  t->SetTransInfo(&info);
  t->Release();
  const Rendered turned = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  // The turned box is 40 wide and 180 high. It spans x from 180 to 220 and is taller than the
  // paper, so the rectangle takes the full height of 100.
  const auto [in3, out3] = Ink(turned, 180, 0, 220, 100);
  EXPECT_GT(in3, 100);
  EXPECT_EQ(out3, 0);
}

TEST_F(TextRenderTest, AlignmentPlacesTheLinesInTheBox) {
  ASSERT_EQ(text->SetText(L"Hi"), 1);
  text->SetOwnSizeSet(1);
  text->SetOwnWidth(360);
  text->SetOwnHeight(60);
  // The box spans 20 ... 380; thirds of it.
  const struct { int32_t alignment, left, right; } cases[] = {{0, 20, 140}, {1, 140, 260}, {2, 260, 380}};
  for (const auto& c : cases) {
    // This setter carries the alignment: 0 is left, 1 is centre, 2 is right. Each third is 120
    // wide, enough for the short text, so ink in a neighbouring third means a wrong placement.
    text->SetTextKept21(c.alignment);
    const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
    const auto [inside, outside] = Ink(r, c.left, 0, c.right, 100);
    EXPECT_GT(inside, 30) << c.alignment;
    EXPECT_EQ(outside, 0) << c.alignment;
  }
}

TEST_F(TextRenderTest, WithoutTheFixedBoxTheSizeIsTheLaidOutOne) {
  ASSERT_EQ(text->SetText(L"Hello"), 1);
  // While the fixed box is off, the stored width has no effect on what GetOwnWidth returns: the
  // checks below expect between 60 and 170, not 999.
  text->SetOwnWidth(999);
  const int32_t width = text->GetOwnWidth(), height = text->GetOwnHeight();
  EXPECT_GE(width, 60);
  EXPECT_LE(width, 170);
  EXPECT_GE(height, 25);
  EXPECT_LE(height, 45);
  // A longer text is wider; a second paragraph taller.
  text->InsertText(L" world");
  EXPECT_GT(text->GetOwnWidth(), width);
  text->InsertText(L"\r\nagain");
  // The line break starts a second paragraph, which has to add more than 20 to the height with a
  // font of 30.
  EXPECT_GT(text->GetOwnHeight(), height + 20);
  // The fixed box wraps: a narrow box makes more lines.
  text->SetOwnSizeSet(1);
  text->SetOwnWidth(100);
  EXPECT_EQ(text->GetOwnWidth(), 100);
}

TEST_F(TextRenderTest, RichTextComesBackAndFormatsAreRead) {
  const std::string rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Sans;}{\\f1 Serif;}}{\\colortbl;\\red255\\green0\\blue0;}"
      "{\\*\\generator Something 1.0;}\\f0\\fs60 He\\b\\cf1 ll\\b0\\cf0 o\\par W\\u246?rld \\'e9\\{x\\}}";
  ASSERT_EQ(text->SetRichText(rtf.c_str()), 1);
  EXPECT_EQ(text->IsRich(), 1);
  // With no edit since it was set, the stream comes back as it was given, compared without regard
  // to case.
  EXPECT_TRUE(zx::EqualsNoCase(zx::Utf8ToWide(RichOf(text.get())), zx::Utf8ToWide(rtf)));
  EXPECT_EQ(PlainOf(text.get()), L"Hello\r\nW\u00F6rld \u00E9{x}");
  tagPeCharFormat f;
  // Characters 2 and 3 are the bold red ll. RTF gives sizes in half points, so \fs60 reads back as
  // 30, and the colour has red in its low byte.
  ASSERT_EQ(text->GetCharFormat(&f, 2, 3), 1);
  EXPECT_EQ(f.weight, 700);
  EXPECT_EQ(f.colour, 0x0000FFu);
  EXPECT_EQ(f.height, 30);
  EXPECT_EQ(std::wstring(f.face), L"Sans");
  EXPECT_EQ(f.mask, kCharAll);
  ASSERT_EQ(text->GetCharFormat(&f, 0, 0), 1);
  EXPECT_EQ(f.weight, 400);
  EXPECT_EQ(f.colour, 0u);
  EXPECT_EQ(text->GetAttributeTest(2), 1);  // red and black
  EXPECT_EQ(text->GetAttributeTest(0), 0);
  EXPECT_EQ(text->GetColour(), 0u);
}

TEST_F(TextRenderTest, FormatsSetOnCharactersComeBackAndSurviveTheWriter) {
  ASSERT_EQ(text->SetText(L"Hello"), 1);
  EXPECT_EQ(text->GetColour(), 0u);  // a new text is black
  EXPECT_EQ(text->GetAttributeTest(2), 0);
  tagPeCharFormat bold;
  // Only the fields named in the mask are applied, so the face and height of these characters stay
  // as they were.
  bold.mask = kCharWeight | kCharColour;
  bold.weight = 700;
  bold.colour = 0x0000FF;
  ASSERT_EQ(text->SetCharFormat(&bold, 1, 2), 1);
  tagPeCharFormat read;
  ASSERT_EQ(text->GetCharFormat(&read, 1, 2), 1);
  EXPECT_EQ(read.weight, 700);
  EXPECT_EQ(read.colour, 0x0000FFu);
  EXPECT_EQ(read.mask, kCharAll);
  // The range now includes the unformatted H, so weight and colour are no longer shared and leave
  // the mask.
  ASSERT_EQ(text->GetCharFormat(&read, 0, 2), 1);
  EXPECT_EQ(read.mask & (kCharWeight | kCharColour), 0u);
  EXPECT_EQ(text->GetAttributeTest(2), 1);

  // Written as rich text (ASCII only) and read back: the same characters and
  // formats; writing again gives the same stream.
  text->InsertText(L" \u00FC\u4E2D\U0001F600{\\}");
  ASSERT_EQ(text->SetRichText(nullptr), 1);  // plain
  Ref<IObject> other{static_cast<IObject*>(object->Clone())};
  IText* ot = nullptr;
  other->QueryInterface(IID_IText, reinterpret_cast<void**>(&ot));
  Ref<IText> second(ot);
  // Make the first rich through its own stream written by the engine.
  std::string written;
  {
    // A minimal stream makes the text rich. Replacing its content by clear and insert keeps it
    // rich but outdates the stream, so RichOf returns one the engine wrote.
    const std::string seed = "{\\rtf1 x}";
    ASSERT_EQ(text->SetRichText(seed.c_str()), 1);
    text->ClearText();
    text->InsertText(L"Hello \u00FC\u4E2D\U0001F600{\\}");
    ASSERT_EQ(text->SetCharFormat(&bold, 1, 2), 1);
    written = RichOf(text.get());
  }
  for (unsigned char c : written) EXPECT_LT(c, 0x80);
  ASSERT_EQ(second->SetRichText(written.c_str()), 1);
  EXPECT_EQ(PlainOf(second.get()), L"Hello \u00FC\u4E2D\U0001F600{\\}");
  ASSERT_EQ(second->GetCharFormat(&read, 1, 2), 1);
  EXPECT_EQ(read.weight, 700);
  EXPECT_EQ(read.colour, 0x0000FFu);
  // Character 3 lies just past the formatted range, so the written stream must also end the bold
  // run in the right place.
  ASSERT_EQ(second->GetCharFormat(&read, 3, 3), 1);
  EXPECT_EQ(read.weight, 400);
  second->InsertText(L"");  // a change: the writer's form again
  EXPECT_EQ(RichOf(second.get()), written);
}

TEST_F(TextRenderTest, ColouredTextDrawsItsColours) {
  ASSERT_EQ(text->SetText(L"HHHH"), 1);
  text->SetColour(0x00FF00);  // green, COLORREF
  EXPECT_EQ(text->GetColour(), 0x00FF00u);
  const Rendered r = RenderPage(page.get(), 2.0, {0, 0, 800, 200});
  int green = 0;
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x) {
      const Rgb c = r.At(x, y);
      // The limits leave out smoothed edge pixels, which are mixed with the white paper.
      if (c.g > 200 && c.r < 60 && c.b < 60) ++green;
    }
  EXPECT_GT(green, 50);
}

TEST_F(TextRenderTest, LayerRendersAloneIntoColourAndAlpha) {
  ASSERT_EQ(text->SetText(L"Hi"), 1);
  Ref<ILayer> layer{object->GetLayer()};
  RECT bounds;
  ASSERT_EQ(object->GetClipRect(&bounds), 1);
  const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  ASSERT_GT(w, 10);
  // Rows are rounded up to a multiple of 4 bytes. For a width of 41, colour takes 123 bytes and
  // becomes 124, alpha takes 41 and becomes 44.
  const int colourPitch = ((w * 24 + 31) / 32) * 4, alphaPitch = ((w * 8 + 31) / 32) * 4;
  std::vector<uint8_t> colour(static_cast<size_t>(colourPitch) * h), alpha(static_cast<size_t>(alphaPitch) * h);
  tagPeLayerRenderRequest request;
  request.target = {0, 0, w, h};
  request.colour = colour.data();
  request.colourPitch = colourPitch;
  request.alpha = alpha.data();
  request.alphaPitch = alphaPitch;
  text->SetColour(0x0000FF);
  ASSERT_EQ(layer->RenderToRequest(&request), 1);
  int solid = 0, red = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (alpha[static_cast<size_t>(y) * alphaPitch + x] > 250) {
        ++solid;
        // Pixels are stored as blue, green, red, so c[2] is the red byte.
        const uint8_t* c = &colour[static_cast<size_t>(y) * colourPitch + 3 * x];
        if (c[2] > 240 && c[1] < 15 && c[0] < 15) ++red;
      }
  EXPECT_GT(solid, 20);
  // Wherever the text is nearly opaque, the colour buffer must hold the pure text colour.
  EXPECT_EQ(red, solid);
  // Alpha alone (no colour wanted) and bad requests.
  std::fill(alpha.begin(), alpha.end(), 0);
  request.colour = nullptr;
  ASSERT_EQ(layer->RenderToRequest(&request), 1);
  EXPECT_GT(std::count_if(alpha.begin(), alpha.end(), [](uint8_t a) { return a > 250; }), 20);
  tagPeLayerRenderRequest bad = request;
  // The size field has to match the record, so a value this small is refused. The next two cases
  // show that alpha is required, unlike colour, and that an empty target is refused.
  bad.size = 8;
  EXPECT_EQ(layer->RenderToRequest(&bad), 0);
  bad = request;
  bad.alpha = nullptr;
  EXPECT_EQ(layer->RenderToRequest(&bad), 0);
  bad = request;
  bad.target = {0, 0, 0, 5};
  EXPECT_EQ(layer->RenderToRequest(&bad), 0);
  EXPECT_EQ(layer->RenderToRequest(nullptr), 0);
}

// The package builder's tests: a colour record, the effect record and more
// than one colour each ask for a colour picture.
TEST_F(TextRenderTest, AttributeTests) {
  ASSERT_EQ(text->SetText(L"ab"), 1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text->GetAttributeTest(i), 0) << i;
  tagPeTextColour colour;
  colour.r = 10;
  ASSERT_EQ(text->SetRecord9(&colour), 1);
  EXPECT_EQ(text->GetAttributeTest(0), 1);
  EXPECT_EQ(text->GetTextKept10(), 1);
  EXPECT_EQ(text->GetColour(), 10u);
  // A null record removes the stored one, and the test for it goes back to 0.
  ASSERT_EQ(text->SetRecord9(nullptr), 1);
  EXPECT_EQ(text->GetAttributeTest(0), 0);
  // The first value is the record's own size in bytes, 7 × 4 = 28.
  int32_t effect[7] = {28, 1, 2, 3, 4, 5, 6};
  ASSERT_EQ(text->SetRecord13(effect), 1);
  EXPECT_EQ(text->GetAttributeTest(1), 1);
}

// Rich text from other users' projects: a megabyte of "{" and seeded
// mutations of a real stream are refused or read, never more.
TEST_F(TextRenderTest, HostileRichTextIsBounded) {
  ASSERT_EQ(text->SetText(L"keep"), 1);
  const std::string braces(1 << 20, '{');
  // A refused stream must leave the old text untouched, which the next check confirms.
  EXPECT_EQ(text->SetRichText(braces.c_str()), 0);
  EXPECT_EQ(PlainOf(text.get()), L"keep");
  text->SetText(L"");
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(Ink(r, 0, 0, 400, 100).first, 0);

  const std::string seed =
      "{\\rtf1\\ansi{\\fonttbl{\\f0 A;}{\\f1 B;}}{\\colortbl;\\red1\\green2\\blue3;}\\f1\\fs40\\b\\i\\ul\\cf1 "
      "x\\u-200?y\\'41{\\*\\x z}\\par\\tab w}";
  // The fixed seed and the standard's exact definition of this generator give the same mutations
  // on every run, so a failing round can be repeated.
  std::mt19937 random(20261212);
  const char alphabet[] = "{}\\'*0123456789-abfsuclrtpx ;";
  int read = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = seed;
    // Each round makes one to four edits: overwrite a character, erase up to three, or repeat a
    // piece of up to 16.
    for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        // The array's size includes the terminator. Subtracting 1 keeps it out, since a zero byte
        // would end the string early.
        case 0: bytes[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
        case 1: bytes.erase(at, 1 + random() % 3); break;
        default: bytes.insert(at, bytes.substr(at, std::min<size_t>(bytes.size() - at, 1 + random() % 16))); break;
      }
      // An empty string would make the next edit divide by zero when it picks a position.
      if (bytes.empty()) bytes = "{";
    }
    if (text->SetRichText(bytes.c_str()) == 1) {
      ++read;
      const std::wstring plain = PlainOf(text.get());
      EXPECT_LE(plain.size(), bytes.size());
      tagPeCharFormat f;
      // An empty text has no last character, and the range would end at -1.
      if (!plain.empty()) {
        EXPECT_EQ(text->GetCharFormat(&f, 0, static_cast<int32_t>(plain.size()) - 1), 1);
      }
      // The edit makes the engine write a new stream instead of handing back the mutated bytes.
      text->InsertText(L"!");
      const std::string again = RichOf(text.get());
      for (unsigned char c : again) ASSERT_LT(c, 0x80);
    }
  }
  // Without enough accepted streams the checks inside the loop would hardly run.
  EXPECT_GT(read, 100);
  EXPECT_EQ(RenderPage(page.get(), 1.0, {0, 0, 400, 100}).result, 1);
}

}  // namespace
