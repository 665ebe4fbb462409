/*
 * Renders small pages of plainly coloured pictures into memory and checks single pixels, cache
 * counters and return values. The fixture writes the pictures, wraps object markup in a project
 * file and opens it through the engine; a page of that project then goes through RenderPage, and
 * Near compares pixels with the expected colours. Positions count from the paper's centre, so on
 * the usual 400 × 100 paper at zoom 1 an object at x = -1.5 is centred at pixel 200 - 150 = 50.
 * The cache tests measure against counters read earlier in the same test, so the order of their
 * renders is part of what they check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <thread>

#include "tests/engine/EngineSupport.h"
#include "tests/engine/RenderSupport.h"
#include "testing/Fixtures.h"

namespace {

using namespace vortalpe;
using namespace vortalpe::testing;

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kBlack{0, 0, 0}, kWhite{255, 255, 255};

// Four blocks: red top-left, green top-right, blue bottom-left, black
// bottom-right.
Rgb Blocks(int x, int y) {
  if (y < 4) return x < 4 ? kRed : kGreen;
  return x < 4 ? kBlue : kBlack;
}

// GoogleTest builds a new fixture object for each test, so the engine member and the blocks
// picture are set up anew each time. The helpers build on one another: Rectangle makes markup,
// Open turns markup into a project, and FourBlocks uses both.
class RenderTest : public zx::testing::RootedTest {
 protected:
  void SetUp() override {
    RootedTest::SetUp();
    blocks = File("blocks.png");
    // A fatal failure in SetUp keeps the test body from running, so no test starts without this
    // picture.
    ASSERT_TRUE(WritePicture(blocks, 8, 8, Blocks));
  }

  // Paper 400 × 100 in ScalMode 1 (one page unit is 100 paper units) with
  // the objects given as XML.
  Ref<IProject> Open(const std::string& objects, const char* paper = R"(width="400" height="100" scal="1")") {
    // The markup is pasted in as it stands, with no escaping, so callers must pass well-formed XML
    // and paths that are valid inside an attribute.
    const std::string xml = std::string("<?xml version=\"1.0\"?><vortalpe version=\"1\"><page id=\"p\" ") + paper +
                            ">" + objects + "</page></vortalpe>";
    const auto path = File("render.prj");
    // ASSERT macros need a function returning void, so a failed write is only recorded here and
    // the function goes on; callers test the returned Ref before using it.
    EXPECT_TRUE(zx::ReplaceFileAtomically(path, FileFromXml(xml)));
    FsRef ref(path);
    return Ref<IProject>(engine->Open(ref.ref));
  }

  std::string Rectangle(const std::string& t, const std::string& picture, const std::string& extra = {},
                        const std::string& mask = {}) {
    // An empty mask name leaves out the file attribute altogether, which is not the same case as
    // naming a mask file that does not exist.
    return "<object id=\"Rectangle\" " + extra + "><t " + t + "/><layer kind=\"200\" file=\"" + picture +
           "\"><t/></layer><mask kind=\"400\"" + (mask.empty() ? "" : " file=\"" + mask + "\"") +
           "><t/></mask></object>";
  }

  // The acceptance page: four clones of one rectangle across the paper, the
  // second mirrored, the third turned by a quarter.
  Ref<IProject> FourBlocks() {
    auto project = Open(Rectangle(R"(x="-1.5" w="0.8" h="0.8")", blocks.string()));
    if (!project) return project;
    Ref<IPage> page{project->GetPage(0)};
    Ref<IObject> first{page->GetChild(0)};
    // With the first object at -1.5 the centres are one page unit, or 100 pixels, apart. At 80
    // pixels wide the objects keep 20 pixels of bare paper between them.
    const double xs[3] = {-0.5, 0.5, 1.5};
    for (int i = 0; i < 3; ++i) {
      Ref<IObject> clone{static_cast<IObject*>(first->Clone())};
      ITransform* t = nullptr;
      clone->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t));
      tagTransInfo info;
      // The clone's own values are read first and written back whole, so the size of 0.8 × 0.8
      // carries over and only position, mirroring and angle change.
      t->GetTransInfo(&info);
      info.x = xs[i];
      info.mirror = i == 0;
      info.angle = i == 1 ? std::numbers::pi / 2 : 0;
      t->SetTransInfo(&info);
      // QueryInterface hands out a counted reference that no Ref holds here, so it has to be
      // released by hand.
      t->Release();
      // Position -1 adds at the end: the clones become children 1 to 3 in the order of the loop,
      // and the opacity test relies on child 3 being the one at x = 1.5.
      EXPECT_EQ(page->InsertChild(-1, clone.get()), 1);
    }
    return project;
  }

  // Either output pointer may be null, so each helper asks only for the figure it needs.
  int64_t CachedBytes() {
    int64_t bytes = 0;
    engine->GetPictureCacheStats(&bytes, nullptr);
    return bytes;
  }
  int64_t Decodes() {
    int64_t decodes = 0;
    engine->GetPictureCacheStats(nullptr, &decodes);
    return decodes;
  }
  static Ref<IObject> Child(IPage* page, int index) { return Ref<IObject>(page->GetChild(index)); }

  Ref<IPeEngine> engine = MakeEngine();
  std::filesystem::path blocks;
};

struct Probe {
  int x, y;
  Rgb colour;
};
// The coloured probes lie in the middle of a block, 20 pixels from its borders, so smoothing at
// the borders does not reach them. The first object spans 10 to 90, which puts (30, 30) in its red
// quarter and (5, 5) on the paper. In the mirrored one, 110 to 190, red moves to the right at
// (170, 30). In the turned one, 210 to 290, red moves from top left to bottom left at (230, 70),
// so a positive angle turns counter-clockwise on the screen.
const Probe kFourBlocks[] = {
    {30, 30, kRed},    {70, 30, kGreen},  {30, 70, kBlue},   {70, 70, kBlack}, {5, 5, kWhite},
    {130, 30, kGreen}, {170, 30, kRed},   {130, 70, kBlack}, {170, 70, kBlue},
    {230, 70, kRed},   {230, 30, kGreen}, {270, 70, kBlue},  {270, 30, kBlack},
    {330, 30, kRed},   {370, 70, kBlack}, {395, 95, kWhite}, {200, 5, kWhite},
};

TEST_F(RenderTest, ObjectsShowTheirPicturesMirroredAndTurned) {
  auto project = FourBlocks();
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  // Both quality settings must give the same colours away from the borders.
  for (int quality : {1, 0}) {
    const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100}, quality);
    ASSERT_EQ(r.result, 1);
    for (const Probe& p : kFourBlocks)
      EXPECT_TRUE(Near(r.At(p.x, p.y), p.colour, 2)) << p.x << "," << p.y << " " << Show(r.At(p.x, p.y)) << " q" << quality;
  }
}

TEST_F(RenderTest, ZoomScalesThePointsAndAPartEqualsTheWhole) {
  auto project = FourBlocks();
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  // The drawn rectangle is in pixels after the zoom: 400 × 100 paper at zoom 3 gives 1200 × 300.
  const Rendered whole = RenderPage(page.get(), 3.0, {0, 0, 1200, 300});
  ASSERT_EQ(whole.result, 1);
  for (const Probe& p : kFourBlocks)
    EXPECT_TRUE(Near(whole.At(3 * p.x, 3 * p.y), p.colour, 2)) << p.x << "," << p.y;
  // The left edge at 150 cuts through the middle of the first object, which spans 30 to 270 at
  // this zoom, and the right edge at 450 through the second, 330 to 570. Clipped objects are thus
  // compared as well as whole ones.
  const Rendered part = RenderPage(page.get(), 3.0, {150, 0, 450, 300});
  ASSERT_EQ(part.result, 1);
  int worst = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      const Rgb a = part.At(x, y), b = whole.At(150 + x, y);
      // Keeping just the largest channel difference gives one result for the 90,000 pixels instead
      // of a failure for each.
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  EXPECT_LE(worst, 2);
  // Only the target's rows are written: the stride's padding stays.
  EXPECT_EQ(part.rows[static_cast<size_t>(part.stride) - 1], 0xAB);
}

TEST_F(RenderTest, HiddenObjectsAndOpacity) {
  auto project = FourBlocks();
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  const auto black = File("black.png");
  ASSERT_TRUE(WritePicture(black, 4, 4, [](int, int) { return kBlack; }));
  // A hidden black object over the first: its colours stay.
  auto extra = Open(Rectangle(R"(x="-1.5" w="0.8" h="0.8")", black.string(), R"(visible="0")"));
  ASSERT_TRUE(extra);
  Ref<IPage> extraPage{extra->GetPage(0)};
  // The object is taken out of its own page before it is put into the other one. Added last, it
  // lies over the first object, so (30, 30) would turn black if it were drawn.
  Ref<IObject> hidden{extraPage->TakeOutChild(0)};
  ASSERT_EQ(page->InsertChild(-1, hidden.get()), 1);
  // The fourth object black at opacity 128.
  Ref<IObject> fourth = Child(page.get(), 3);
  Ref<ILayer> layer{fourth->GetLayer()};
  FsRef ref(black);
  layer->SetFile(ref.ref);
  // The value alone has no effect: the first render below still shows solid black, and only
  // SetOpacityOn brings the 128 into play.
  fourth->SetOpacity(128);

  Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  ASSERT_EQ(r.result, 1);
  EXPECT_TRUE(Near(r.At(30, 30), kRed, 2)) << Show(r.At(30, 30));
  EXPECT_TRUE(Near(r.At(70, 70), kBlack, 2));
  EXPECT_EQ(r.At(350, 50).r, 0);  // the switch is off
  fourth->SetOpacityOn(1);
  r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  // Black at 128 of 255 over white paper leaves 255 - 128 = 127.
  EXPECT_NEAR(r.At(350, 50).r, 127, 3);
  EXPECT_NEAR(r.At(350, 50).g, 127, 3);
  // Hiding the parent hides what is under it.
  fourth->SetVisible(0);
  r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  // Tolerance 0, because bare paper must stay exactly white with no trace of the object.
  EXPECT_TRUE(Near(r.At(350, 50), kWhite, 0));
}

TEST_F(RenderTest, MaskPicturesAndMissingPictures) {
  const auto halves = File("halves.png");
  // White in a mask shows the layer and black hides it, so the left half of the blocks stays
  // visible and the right half gives way to the paper.
  ASSERT_TRUE(WritePicture(halves, 8, 8, [](int x, int) { return x < 4 ? kWhite : kBlack; }));
  auto project = Open(Rectangle(R"(x="-1.5" w="0.8" h="0.8")", blocks.string(), {}, halves.string()) +
                      Rectangle(R"(x="0.5" w="0.8" h="0.8")", File("missing.png").string()) +
                      Rectangle(R"(x="1.5" w="0.8" h="0.8")", File("missing.png").string(), {},
                                File("missing-mask.png").string()));
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  ASSERT_EQ(r.result, 1);
  EXPECT_TRUE(Near(r.At(30, 30), kRed, 2)) << Show(r.At(30, 30));
  EXPECT_TRUE(Near(r.At(70, 30), kWhite, 2)) << Show(r.At(70, 30));
  EXPECT_TRUE(Near(r.At(30, 70), kBlue, 2));
  // The first three columns cross the object whose picture is missing, the last two the one whose
  // mask is missing too. Neither may leave a placeholder, and the render still reports success.
  for (int x : {230, 250, 270, 330, 370}) EXPECT_TRUE(Near(r.At(x, 50), kWhite, 0)) << x;
}

// Pictures from other users' projects: too large, cut short, or not
// pictures at all draw nothing; the page still renders.
TEST_F(RenderTest, HostilePicturesDrawNothing) {
  // A PNG header declaring 100,000 × 100,000 pixels.
  std::string png("\x89PNG\r\n\x1A\n", 8);
  // Appends a number with its highest byte first, as PNG stores it: 13 becomes 00 00 00 0D.
  auto be32 = [&](uint32_t v) { for (int i = 3; i >= 0; --i) png += static_cast<char>(v >> (8 * i)); };
  be32(13);
  png += "IHDR";
  be32(100000);
  be32(100000);
  // The length is given because the bytes include zeros; without it the string would end at the
  // first of them.
  png += std::string("\x08\x02\x00\x00\x00", 5);
  be32(0);  // CRC left wrong on purpose as well
  png += std::string(64, '\0');
  const auto huge = File("huge.png");
  ASSERT_TRUE(zx::ReplaceFileAtomically(huge, png));
  // A JPEG cut inside its data.
  const auto full = File("full.jpg");
  // The product term varies the blue channel across the picture, so the compressed data is more
  // than a few flat blocks.
  ASSERT_TRUE(WritePicture(full, 256, 256, [](int x, int y) { return Rgb{x, y, (x * y) & 255}; }));
  std::string bytes = *zx::ReadWholeFile(full);
  const auto cut = File("cut.jpg");
  // The last third of the file is dropped. The part before the cut must not appear as half a
  // picture either.
  ASSERT_TRUE(zx::ReplaceFileAtomically(cut, bytes.substr(0, bytes.size() * 2 / 3)));
  const auto junk = File("junk.png");
  ASSERT_TRUE(zx::ReplaceFileAtomically(junk, "not a picture at all"));

  auto project = Open(Rectangle(R"(x="-1.5" w="0.8" h="0.8")", huge.string()) +
                      Rectangle(R"(x="-0.5" w="0.8" h="0.8")", cut.string()) +
                      Rectangle(R"(x="0.5" w="0.8" h="0.8")", junk.string()) +
                      Rectangle(R"(x="1.5" w="0.8" h="0.8")", huge.string(), {}, huge.string()));
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  ASSERT_EQ(r.result, 1);
  // Every third pixel in both directions is enough to find a stray picture, and ASSERT stops at
  // the first one instead of reporting thousands.
  for (int y = 0; y < 100; y += 3)
    for (int x = 0; x < 400; x += 3) ASSERT_TRUE(Near(r.At(x, y), kWhite, 0)) << x << "," << y << Show(r.At(x, y));
}

TEST_F(RenderTest, BadRequestsWriteNothing) {
  auto project = FourBlocks();
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  std::vector<uint8_t> rows(100 * 30, 0xCD);
  tagPeRenderTarget target;
  target.pixels = rows.data();
  // Ten pixels of three bytes need exactly 30 bytes, so the case with a stride of 29 is short by a
  // single byte.
  target.stride = 30;
  target.rect = {0, 0, 10, 10};
  tagPeRenderRequest request;
  request.drawn = {0, 0, 10, 10};
  request.target = &target;
  // The unspoiled request has to succeed and write white paper first. Otherwise the cases below
  // could fail for a reason they all share and prove nothing.
  EXPECT_EQ(page->Render(&request), 1);
  EXPECT_EQ(rows[0], 0xFF);
  // Puts the marker byte back, so that a later write shows up in rows[0].
  std::fill(rows.begin(), rows.end(), 0xCD);
  struct Case {
    const char* what;
    std::function<void(tagPeRenderRequest&, tagPeRenderTarget&)> spoil;
  } cases[] = {
      {"short size", [](auto& r, auto&) { r.size = sizeof r - 1; }},
      {"short target size", [](auto&, auto& t) { t.size = 4; }},
      {"no pixels", [](auto&, auto& t) { t.pixels = nullptr; }},
      {"no target", [](auto& r, auto&) { r.target = nullptr; }},
      {"empty target", [](auto&, auto& t) { t.rect = {0, 0, 0, 10}; }},
      {"empty drawn", [](auto& r, auto&) { r.drawn = {5, 5, 5, 9}; }},
      {"short stride", [](auto&, auto& t) { t.stride = 29; }},
      {"zero zoom", [](auto& r, auto&) { r.zoomX = 0; }},
  };
  for (const Case& c : cases) {
    tagPeRenderRequest r = request;
    tagPeRenderTarget t = target;
    // The copied request still points at the shared target, so it is turned to this case's copy;
    // otherwise a spoiled target would go unnoticed. It must come before spoil, which sets the
    // pointer to null in one case.
    r.target = &t;
    c.spoil(r, t);
    EXPECT_EQ(page->Render(&r), 0) << c.what;
    EXPECT_EQ(rows[0], 0xCD) << c.what;
  }
  EXPECT_EQ(page->Render(nullptr), 0);
}

// Page position 34 is called through the table by the project model.
TEST_F(RenderTest, RenderSitsAtPagePosition34) {
  auto project = FourBlocks();
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  // The object begins with the pointer to its function table. Positions count from 0, so a virtual
  // method added or removed ahead of Render moves it away from 34 and breaks callers that go
  // through the table.
  void** table = *reinterpret_cast<void***>(page.get());
  using RenderFn = int32_t (*)(IPage*, const tagPeRenderRequest*);
  std::vector<uint8_t> rows(3 * 4 * 4);
  tagPeRenderTarget target;
  target.pixels = rows.data();
  target.stride = 12;
  target.rect = {0, 0, 4, 4};
  tagPeRenderRequest request;
  // A 4 × 4 patch around (30, 30), inside the first object's red quarter. Pixels are stored blue,
  // green, red, so byte 2 holds the red value and byte 0 the blue.
  request.drawn = {28, 28, 32, 32};
  request.target = &target;
  EXPECT_EQ(reinterpret_cast<RenderFn>(table[34])(page.get(), &request), 1);
  EXPECT_EQ(rows[2], 255);  // red
  EXPECT_EQ(rows[0], 0);
}

// A page carried by an object is drawn at its carrier, after the carrier's
// children.
TEST_F(RenderTest, CarriedPagesAndChildren) {
  // The rectangle gives no position and so sits at the centre of the carried page. On the outer
  // page it covers 175 to 225 by 25 to 75.
  const std::string inner = R"(<object id="carrier"><t x="0" w="0.01" h="0.01"/><page id="inner" width="100" height="100" scal="1">)" +
                            Rectangle(R"(w="0.5" h="0.5")", blocks.string()) + "</page></object>";
  auto project = Open(inner);
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  ASSERT_EQ(r.result, 1);
  // The carried page is 100 × 100 centred on the carrier (200, 50); its
  // rectangle covers 25 ... 75 of it.
  EXPECT_TRUE(Near(r.At(185, 35), kRed, 2)) << Show(r.At(185, 35));
  EXPECT_TRUE(Near(r.At(215, 65), kBlack, 2)) << Show(r.At(215, 65));
  // Inside the carried page, which begins at 150, but left of its rectangle: the carried page's
  // paper shows white here.
  EXPECT_TRUE(Near(r.At(170, 50), kWhite, 0));
}

// Previews come from reduced decodes, and a second render from the cache.
TEST_F(RenderTest, PreviewsUseReducedDecodesAndTheCache) {
  const auto photo = File("photo.jpg");
  // Red top left and bottom right, blue in the other two quarters, so the probes on either side of
  // the centre line tell left from right.
  ASSERT_TRUE(WritePicture(photo, 800, 800, [](int x, int y) { return (x < 400) == (y < 400) ? kRed : kBlue; }));
  auto project = Open(Rectangle(R"(w="0.8" h="0.8")", photo.string()));
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  const int64_t before = CachedBytes();
  const int64_t decodes = Decodes();
  // At zoom 0.45 the paper is 180 × 45 and the picture is centred on x = 90. An eighth of 800 is
  // 100 pixels a side, which at four bytes a pixel makes the 40,000 bytes expected below.
  Rendered r = RenderPage(page.get(), 0.45, {0, 0, 180, 45});
  ASSERT_EQ(r.result, 1);
  // 36 × 36 pixels on the paper: one eighth of the picture covers them.
  EXPECT_EQ(CachedBytes() - before, 100 * 4 * 100);
  EXPECT_EQ(Decodes() - decodes, 1);
  // The wide tolerance allows for JPEG loss and for blending in the reduced picture.
  EXPECT_TRUE(Near(r.At(85, 15), kRed, 30)) << Show(r.At(85, 15));
  EXPECT_TRUE(Near(r.At(95, 15), kBlue, 30)) << Show(r.At(95, 15));
  r = RenderPage(page.get(), 0.45, {0, 0, 180, 45});
  // The count has not moved since the first render, so the second one decoded nothing.
  EXPECT_EQ(Decodes() - decodes, 1);
  // A changed file is decoded again.
  ASSERT_TRUE(WritePicture(photo, 800, 800, [](int, int) { return kGreen; }));
  // Moves the file time on by two seconds, so that it differs from the earlier one even if the
  // file was rewritten within a single tick of a coarse file clock.
  std::filesystem::last_write_time(photo, std::filesystem::last_write_time(photo) + std::chrono::seconds(2));
  r = RenderPage(page.get(), 0.45, {0, 0, 180, 45});
  EXPECT_EQ(Decodes() - decodes, 2);
  EXPECT_TRUE(Near(r.At(85, 15), kGreen, 30)) << Show(r.At(85, 15));
}

// Above the cap the least recently used pictures go first.
TEST_F(RenderTest, TheCacheKeepsToItsCap) {
  std::vector<std::filesystem::path> photos;
  std::string objects;
  for (int i = 0; i < 3; ++i) {
    photos.push_back(File("p" + std::to_string(i) + ".png"));
    ASSERT_TRUE(WritePicture(photos.back(), 100, 100, [i](int, int) { return Rgb{i * 100, 0, 0}; }));
  }
  // Opens a new project for each call, so a picture found again comes from the engine's cache and
  // not from an earlier project. The red value at the centre tells which photo was drawn: photo 2
  // gives 200.
  auto one = [&](int i) {
    auto project = Open(Rectangle(R"(w="0.8" h="0.8")", photos[static_cast<size_t>(i)].string()));
    Ref<IPage> page{project->GetPage(0)};
    return RenderPage(page.get(), 1.0, {0, 0, 400, 100}).At(200, 50).r;
  };
  engine->SetPictureCacheCap(0);  // empties it
  engine->SetPictureCacheCap(2 * 100 * 4 * 100);  // two decoded pictures
  // Read after the cache has been emptied, so the first use of each photo counts as a decode.
  const int64_t decodes = Decodes();
  EXPECT_EQ(one(0), 0);
  EXPECT_EQ(one(1), 100);
  EXPECT_EQ(CachedBytes(), 2 * 40000);
  EXPECT_EQ(one(0), 0);  // from the cache, now the most recent
  EXPECT_EQ(Decodes() - decodes, 2);
  // Photo 0 was used again just before, which leaves 1 as the oldest. If eviction went by age of
  // loading instead, 0 would go and the next call would decode it.
  EXPECT_EQ(one(2), 200);  // the first used (1) goes
  EXPECT_EQ(CachedBytes(), 2 * 40000);
  EXPECT_EQ(one(0), 0);
  EXPECT_EQ(Decodes() - decodes, 3);
  // Photo 1 was evicted, so it needs a fourth decode.
  EXPECT_EQ(one(1), 100);
  EXPECT_EQ(Decodes() - decodes, 4);
  // Puts the cap at 256 MiB, so the tiny one does not outlast this test. Only EXPECT checks come
  // after the cap is lowered, so a failed check does not skip this line.
  engine->SetPictureCacheCap(int64_t{256} << 20);
}

TEST_F(RenderTest, RendersOnManyThreadsShareTheCache) {
  auto project = FourBlocks();
  ASSERT_TRUE(project);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Each thread renders a clone of its own, but the clones name the same picture file and so
      // meet in the engine's cache. The Clone calls themselves also run at the same time on the
      // one shared project.
      Ref<IProject> own{project->Clone()};
      Ref<IPage> page{own->GetPage(0)};
      for (int k = 0; k < 5; ++k) {
        // A different zoom for each thread, from 1 to 4, so pictures are wanted at several sizes
        // at once; the probe point is scaled to match.
        const Rendered r = RenderPage(page.get(), 1.0 + i, {0, 0, 400 * (1 + i), 100 * (1 + i)});
        if (r.result == 1 && Near(r.At(30 * (1 + i), 30 * (1 + i)), kRed, 2)) ++good;
      }
    });
  for (auto& t : threads) t.join();
  // Four threads with five renders each; a single failed or wrong render lowers the count.
  EXPECT_EQ(good.load(), 20);
}

// The project model's one-object render: the clone's layer resized to the
// wanted size, the clip from position 50, the page rendered at zoom 1.
TEST_F(RenderTest, OneObjectRenderThroughTheClip) {
  auto project = Open(Rectangle(R"(x="0" w="0.01" h="0.01")", blocks.string()));
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  Ref<IPage> copy{static_cast<IPage*>(page->Clone())};
  Ref<IObject> object = Child(copy.get(), 0);
  Ref<ILayer> layer{object->GetLayer()};
  Ref<IMask> mask{object->GetMask()};
  // Layer and mask get the same size, so that the mask covers the whole enlarged layer.
  for (IUnknown* u : {static_cast<IUnknown*>(layer.get()), static_cast<IUnknown*>(mask.get())}) {
    ITransform* t = nullptr;
    u->QueryInterface(IID_ITransform, reinterpret_cast<void**>(&t));
    // A fresh record also resets position, angle and mirroring to their defaults, so nothing of
    // the old transform remains.
    tagTransInfo fresh;
    fresh.width = 60;
    fresh.height = 40;
    t->SetTransInfo(&fresh);
    t->Release();
  }
  RECT clip;
  // The object's 0.01 page units are one pixel, so the layer's 60 × 40 come out as pixels around
  // the paper's centre: 200 ± 30 and 50 ± 20.
  ASSERT_EQ(object->GetClipRect(&clip), 1);
  EXPECT_EQ(clip.left, 170);
  EXPECT_EQ(clip.right, 230);
  EXPECT_EQ(clip.top, 30);
  EXPECT_EQ(clip.bottom, 70);
  // The clip serves directly as the drawn rectangle, so pixel (5, 5) of the result is (175, 35) on
  // the page, and each block covers 30 × 20 pixels.
  const Rendered r = RenderPage(copy.get(), 1.0, clip);
  ASSERT_EQ(r.result, 1);
  EXPECT_TRUE(Near(r.At(5, 5), kRed, 2));
  EXPECT_TRUE(Near(r.At(55, 5), kGreen, 2));
  EXPECT_TRUE(Near(r.At(5, 35), kBlue, 2));
  EXPECT_TRUE(Near(r.At(55, 35), kBlack, 2));
}

// Rows whose width is not a multiple of four keep their last pixels.
TEST_F(RenderTest, OddWidthsKeepTheirLastColumns) {
  const auto odd = File("odd.png");
  // A row takes 21 bytes, where rows padded to four bytes would take 24. The last two columns have
  // colours of their own, so a lost or shifted column shows.
  ASSERT_TRUE(WritePicture(odd, 7, 3, [](int x, int) { return x == 6 ? kBlue : x == 5 ? kGreen : kRed; }));
  auto project = Open(Rectangle(R"(x="-1.5" w="0.7" h="0.3")", odd.string()));
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  // The output rows are uneven too, with 261 bytes of pixels. Row 50 is the last one drawn and
  // lies within the picture, which spans 35 to 65 in height.
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 87, 51}, 0);  // 87 pixels a row
  ASSERT_EQ(r.result, 1);
  EXPECT_TRUE(Near(r.At(20, 50), kRed, 0)) << Show(r.At(20, 50));
  // Columns of 10 pixels from 15 to 85.
  EXPECT_TRUE(Near(r.At(70, 50), kGreen, 0)) << Show(r.At(70, 50));
  // Pixel 80 falls in source column (80 - 15) / 10 = 6, the last one. Tolerance 0 holds because
  // quality 0 must not blend neighbouring columns here.
  EXPECT_TRUE(Near(r.At(80, 50), kBlue, 0)) << Show(r.At(80, 50));
  EXPECT_TRUE(Near(r.At(86, 20), kWhite, 0)) << Show(r.At(86, 20));
}

// A picture is drawn upright by its EXIF orientation.
TEST_F(RenderTest, PicturesStandUprightByTheirOrientation) {
  // Stored 16 × 8: red left, blue right. Turned a quarter clockwise for
  // display (6) red is on top; turned the other way (8) blue is.
  struct Case {
    uint16_t orientation;
    Rgb top, bottom;
  } cases[] = {{1, kRed, kRed}, {6, kRed, kBlue}, {8, kBlue, kRed}, {3, kBlue, kBlue}};
  for (const Case& c : cases) {
    // A file of its own for each orientation, so no case can meet another's cached picture.
    const auto path = File("turned" + std::to_string(c.orientation) + ".jpg");
    ASSERT_TRUE(WritePicture(path, 16, 8, [](int x, int) { return x < 8 ? kRed : kBlue; }, c.orientation));
    auto project = Open(Rectangle(R"(x="-1.5" w="0.8" h="0.8")", path.string()));
    ASSERT_TRUE(project);
    Ref<IPage> page{project->GetPage(0)};
    const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
    EXPECT_TRUE(Near(r.At(25, 25), c.top, 40)) << c.orientation << Show(r.At(25, 25));
    EXPECT_TRUE(Near(r.At(25, 75), c.bottom, 40)) << c.orientation << Show(r.At(25, 75));
  }
}

// Tiled frames: the two-int size is the whole drawing's, so the corner
// pictures cover their own pixels of it and the edge repeats between them.
TEST_F(RenderTest, TiledFramesPlaceCornersAndEdges) {
  const auto corner = File("corner.png"), edge = File("edge.png");
  ASSERT_TRUE(WritePicture(corner, 10, 10, [](int, int) { return kRed; }));
  ASSERT_TRUE(WritePicture(edge, 10, 10, [](int, int) { return kBlue; }));
  const std::string c = corner.string(), e = edge.string();
  // The frame spans 160 ... 240 by 20 ... 80 on the page either way.
  const struct {
    const char* size2;
    int corner;  // device pixels of a corner
  } cases[] = {{"80,60", 10}, {"40,30", 20}};
  // With a drawing size of 80,60 one picture pixel is one device pixel, so a 10-pixel corner stays
  // 10. With 40,30 the drawing is stretched to twice its size and the corner becomes 20.
  for (const auto& k : cases) {
    auto project = Open(R"(<object id="frame"><t w="0.01" h="0.01"/><layer kind="205" c1=")" + c + R"(" c2=")" + c +
                        R"(" c3=")" + c + R"(" c4=")" + c + R"(" edge=")" + e + R"(" s2=")" + k.size2 +
                        R"("><t w="80" h="60"/></layer></object>)");
    ASSERT_TRUE(project);
    Ref<IPage> page{project->GetPage(0)};
    const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
    ASSERT_EQ(r.result, 1);
    // For the stretched frame this is 15, a point that an unscaled 10-pixel corner would not
    // reach.
    const int in = k.corner - 5;  // inside the corner, near its inner end
    EXPECT_TRUE(Near(r.At(160 + in, 20 + in), kRed, 2)) << k.size2 << Show(r.At(160 + in, 20 + in));
    EXPECT_TRUE(Near(r.At(240 - in, 80 - in), kRed, 2)) << k.size2;
    EXPECT_TRUE(Near(r.At(200, 20 + in), kBlue, 2)) << k.size2 << Show(r.At(200, 20 + in));
    EXPECT_TRUE(Near(r.At(240 - in, 50), kBlue, 2)) << k.size2;
    // Three pixels past the corner on the diagonal, at (173, 33) or (183, 43), the inside of the
    // frame must be empty.
    EXPECT_TRUE(Near(r.At(160 + k.corner + 3, 20 + k.corner + 3), kWhite, 0)) << k.size2 << " just past the corner";
    EXPECT_TRUE(Near(r.At(200, 50), kWhite, 0)) << k.size2;
    EXPECT_TRUE(Near(r.At(155, 50), kWhite, 0)) << k.size2;
  }
}

// A tiled mask shows the layer only where its corner and edge pictures
// cover.
TEST_F(RenderTest, TiledMasksCoverTheBorderOnly) {
  const auto white = File("white.png");
  ASSERT_TRUE(WritePicture(white, 10, 10, [](int, int) { return kWhite; }));
  const std::string w = white.string();
  // The mask's drawing size equals its real size, so its border is 10 pixels wide on every side.
  // The layer fills the whole frame with the blocks, and only the mask can keep its middle from
  // showing.
  auto project = Open(R"(<object id="frame"><t w="0.01" h="0.01"/><layer kind="200" file=")" + blocks.string() +
                      R"("><t w="80" h="60"/></layer><mask kind="406" c1=")" + w + R"(" c2=")" + w + R"(" c3=")" + w +
                      R"(" c4=")" + w + R"(" edge=")" + w + R"(" s2="80,60"><t w="80" h="60"/></mask></object>)");
  ASSERT_TRUE(project);
  Ref<IPage> page{project->GetPage(0)};
  const Rendered r = RenderPage(page.get(), 1.0, {0, 0, 400, 100});
  ASSERT_EQ(r.result, 1);
  // The layer spans 160 ... 240 by 20 ... 80: red top-left, black bottom-right.
  EXPECT_TRUE(Near(r.At(165, 25), kRed, 2)) << Show(r.At(165, 25));
  EXPECT_TRUE(Near(r.At(180, 24), kRed, 2)) << Show(r.At(180, 24));  // the top edge
  EXPECT_TRUE(Near(r.At(235, 75), kBlack, 2)) << Show(r.At(235, 75));
  // Without the mask this point would be red and the next one black.
  EXPECT_TRUE(Near(r.At(185, 40), kWhite, 0)) << Show(r.At(185, 40));  // inside the frame: nothing
  EXPECT_TRUE(Near(r.At(215, 65), kWhite, 0)) << Show(r.At(215, 65));
}

}  // namespace
