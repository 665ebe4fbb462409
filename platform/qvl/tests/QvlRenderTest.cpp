#include <gtest/gtest.h>
#include <sys/resource.h>

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/qvl/Qvl.h"
#include "testing/ChildProcess.h"
#include "testing/Fixtures.h"
#include "testing/SwfWriter.h"

namespace {

using zx::testing::SwfShape;
using zx::testing::SwfWriter;

struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // B, G, R, A
  const uint8_t* At(int x, int y) const { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
};

Frame Render(const std::string& movie, uint8_t bgR = 255, uint8_t bgG = 255, uint8_t bgB = 255, uint8_t bgA = 0,
             double scale = 1) {
  Frame frame;
  QvlEngine* engine = qvlEngineOpen(movie.data(), static_cast<uint32_t>(movie.size()));
  if (!engine) return frame;
  frame.width = static_cast<int>(qvlEngineGetInt(engine, QVL_WIDTH) * scale);
  frame.height = static_cast<int>(qvlEngineGetInt(engine, QVL_HEIGHT) * scale);
  frame.pixels.assign(static_cast<size_t>(frame.width) * frame.height * 4, 0x77);
  qvlEngineReset(engine);
  qvlEngineForward(engine, 1, frame.width, frame.height, 1);
  qvlEngineSetTransform(engine, scale, 0, 0, 0, scale, 0);
  qvlEngineSetBgColor(engine, bgR, bgG, bgB, bgA);
  QvlTarget target{0, 0, frame.width, frame.height, QVL_PIXEL_BGRA, frame.width * 4, frame.pixels.data()};
  EXPECT_EQ(qvlEnginePlay(engine, &target, 0, 0, frame.width, frame.height, 1), 1);
  qvlEngineClose(engine);
  return frame;
}

void ExpectPixel(const Frame& f, int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  const uint8_t* p = f.At(x, y);
  EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{b, g, r, a})) << "at " << x << "," << y;
}

// Two overlapping rectangles, the later depth on top; a triangle of curved
// edges; a line-only shape.
std::string Scene(bool compressed) {
  SwfShape red;
  red.id = 1;
  red.fills = {{255, 0, 0}};
  red.Rect(200, 200, 1000, 800);  // 10..50 x 10..40 px
  SwfShape green;
  green.id = 2;
  green.code = 22;
  green.fills = {{0, 255, 0}};
  green.Rect(0, 0, 400, 400);  // placed at 40, 30 px: 40..60 x 30..50
  SwfShape blob;
  blob.id = 3;
  blob.code = 2;
  blob.fills = {{0, 0, 255}};
  // Drawn with the fill on the left (fill 0) and curved sides.
  blob.Style(1, 0, 0).Move(1400, 1000).Curve(200, -200, 200, 200).Line(0, 400).Line(-400, 0).Line(0, -400);
  SwfShape outline;
  outline.id = 4;
  outline.lines = {{40, {255, 255, 0}}};
  outline.Rect(200, 1300, 1800, 1500);  // 10..90 x 65..75 px, stroked 2 px wide
  return SwfWriter(100, 80, 3)
      .Background(1, 2, 3)
      .Define(red)
      .Define(green)
      .Define(blob)
      .Define(outline)
      .Place(2, 5, 800, 600)
      .Place(1, 1)
      .Place(3, 2)
      .Place(4, 3)
      .ShowFrame()
      .Place(1, 9, 0, 1000)  // second frame: not drawn
      .Bytes(compressed);
}

TEST(QvlRender, DrawsTheFirstFrameInDepthOrderOverTheBackground) {
  for (bool compressed : {false, true}) {
    Frame f = Render(Scene(compressed));
    ASSERT_EQ(f.width, 100);
    ASSERT_EQ(f.height, 80);
    ExpectPixel(f, 20, 20, 0, 0, 255, 255);      // red
    ExpectPixel(f, 45, 35, 0, 255, 0, 255);      // green over red
    ExpectPixel(f, 55, 45, 0, 255, 0, 255);      // green alone
    ExpectPixel(f, 2, 2, 255, 255, 255, 0);      // background colour, transparent
    ExpectPixel(f, 80, 60, 255, 0, 0, 255);      // the blob (fill 0 side)
    ExpectPixel(f, 80, 46, 255, 0, 0, 255);      // under its curved top
    ExpectPixel(f, 72, 46, 255, 255, 255, 0);    // outside the curve
    ExpectPixel(f, 50, 65, 0, 255, 255, 255);    // the outline's stroke
    ExpectPixel(f, 50, 70, 255, 255, 255, 0);    // inside the outline: no fill
    ExpectPixel(f, 20, 55, 255, 255, 255, 0);    // the second frame's placement is not drawn
  }
}

// Bitmap fills paint the bitmap's pixels where the fill's matrix puts them:
// clipped ones carry their edge pixels on, repeating ones tile.
TEST(QvlRender, BitmapFillsPaintTheBitmapsPixels) {
  // 4 x 2: red, green, blue, half-transparent black over a white row.
  const std::vector<uint32_t> pixels = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0x80000000,
                                        0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  SwfShape clipped;
  clipped.id = 2;
  // A bitmap pixel is 5 px (100 twips); the fill starts at (0, 0).
  clipped.bitmapFills = {{1, 0x43, 100, 100, 0, 0}};
  clipped.Rect(0, 0, 600, 200);  // 30 x 10 px: 10 px past the bitmap's right edge
  SwfShape tiled;
  tiled.id = 3;
  tiled.bitmapFills = {{1, 0x42, 100, 100, 0, 0}};
  tiled.Rect(0, 0, 600, 200);
  SwfShape missing;
  missing.id = 4;
  missing.bitmapFills = {{9, 0x43}};
  missing.Rect(0, 0, 200, 200);
  const std::string movie = SwfWriter(100, 40)
                                .Bitmap(1, 4, 2, pixels)
                                .Define(clipped)
                                .Define(tiled)
                                .Define(missing)
                                .Place(2, 1, 0, 0)
                                .Place(3, 2, 0, 400)      // at y 20 px
                                .Place(4, 3, 1400, 0)     // at x 70 px
                                .ShowFrame()
                                .Bytes();
  Frame f = Render(movie);
  ASSERT_EQ(f.width, 100);
  const struct {
    int x, y;
    uint8_t b, g, r, a;
  } expected[] = {
      {2, 2, 0, 0, 255, 255},      // red
      {7, 2, 0, 255, 0, 255},      // green
      {12, 2, 255, 0, 0, 255},     // blue
      {17, 2, 0, 0, 0, 128},       // half-transparent black over a transparent background
      {2, 7, 255, 255, 255, 255},  // the white row
      {27, 2, 0, 0, 0, 128},       // clipped: the edge pixel carried on
      {22, 22, 0, 0, 255, 255},    // tiled: red again after the four
      {27, 22, 0, 255, 0, 255},
      {72, 2, 255, 255, 255, 0},   // a fill of a bitmap that is not there: nothing
      {50, 2, 255, 255, 255, 0},   // beside the shapes: the background
  };
  for (const auto& e : expected) {
    const uint8_t* p = f.At(e.x, e.y);
    EXPECT_NEAR(p[0], e.b, 1) << e.x << "," << e.y;
    EXPECT_NEAR(p[1], e.g, 1) << e.x << "," << e.y;
    EXPECT_NEAR(p[2], e.r, 1) << e.x << "," << e.y;
    EXPECT_NEAR(p[3], e.a, 1) << e.x << "," << e.y;
  }
}

// A JPEG bitmap as another encoder wrote it, in a DefineBitsJPEG2 tag with
// the old writers' extra end marker in front.
TEST(QvlRender, JpegBitmapFillsAsAnotherEncoderWroteThem) {
  if (!std::filesystem::exists("/usr/bin/cjpeg")) GTEST_SKIP() << "cjpeg missing";
  const auto dir = std::filesystem::temp_directory_path() / ("qvl-jpeg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // 16 x 8: red on the left half, blue on the right.
  std::string ppm = "P6\n16 8\n255\n";
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) ppm += x < 8 ? std::string("\xFF\x00\x00", 3) : std::string("\x00\x00\xFF", 3);
  zx::testing::WriteBytes(dir / "in.ppm", ppm);
  zx::testing::RunProgram("/usr/bin/cjpeg", {"-quality", "95", "-outfile", (dir / "out.jpg").string(), (dir / "in.ppm").string()});
  const std::string jpeg = zx::testing::ReadBytes(dir / "out.jpg");
  std::filesystem::remove_all(dir);
  ASSERT_GT(jpeg.size(), 4u);
  SwfShape shape;
  shape.id = 2;
  shape.bitmapFills = {{1, 0x43, 40, 40, 0, 0}};  // a bitmap pixel is 2 px
  shape.Rect(0, 0, 640, 320);                    // 32 x 16 px
  const std::string movie = SwfWriter(40, 20)
                                .Tag(21, zx::testing::SwfU16(1) + std::string("\xFF\xD9", 2) + jpeg, true)
                                .Define(shape)
                                .Place(2, 1)
                                .ShowFrame()
                                .Bytes();
  Frame f = Render(movie);
  ASSERT_EQ(f.width, 40);
  const uint8_t* left = f.At(6, 8);
  const uint8_t* right = f.At(26, 8);
  EXPECT_NEAR(left[2], 255, 24);
  EXPECT_NEAR(left[0], 0, 24);
  EXPECT_NEAR(right[0], 255, 24);
  EXPECT_NEAR(right[2], 0, 24);
  EXPECT_EQ(left[3], 255);
  ExpectPixel(f, 36, 18, 255, 255, 255, 0);  // beside the shape
}

TEST(QvlRender, TransformAndBackgroundColour) {
  Frame f = Render(Scene(false), 10, 20, 30, 255, 0.5);
  ASSERT_EQ(f.width, 50);
  ExpectPixel(f, 10, 10, 0, 0, 255, 255);
  ExpectPixel(f, 1, 1, 30, 20, 10, 255);
  // A translucent background under nothing keeps its straight colour.
  Frame half = Render(Scene(false), 200, 100, 50, 128);
  ExpectPixel(half, 2, 2, 50, 100, 200, 128);
  ExpectPixel(half, 20, 20, 0, 0, 255, 255);
}

TEST(QvlRender, PlaysIntoPartOfATargetAndRefusesBadTargets) {
  std::string movie = Scene(false);
  QvlEngine* engine = qvlEngineOpen(movie.data(), static_cast<uint32_t>(movie.size()));
  ASSERT_NE(engine, nullptr);
  std::vector<uint8_t> buffer(30 * 20 * 4 + 8, 0xEE);
  // The target sees the render space from (10, 10); only rows 0..9 are asked for.
  QvlTarget target{10, 10, 30, 20, QVL_PIXEL_BGRA, 30 * 4, buffer.data()};
  qvlEngineSetBgColor(engine, 0, 0, 0, 255);
  ASSERT_EQ(qvlEnginePlay(engine, &target, 0, 0, 100, 20, 1), 1);
  EXPECT_EQ(buffer[(5 * 30 + 5) * 4 + 2], 255);      // red at (15, 15)
  EXPECT_EQ(buffer[(15 * 30 + 5) * 4 + 2], 0xEE);    // row 25: not asked for
  EXPECT_EQ(buffer[30 * 20 * 4], 0xEE);              // nothing past the target

  QvlTarget shortRows{0, 0, 30, 20, QVL_PIXEL_BGRA, 30 * 4 - 1, buffer.data()};
  QvlTarget otherFormat{0, 0, 30, 20, 32, 30 * 4, buffer.data()};
  QvlTarget noBuffer{0, 0, 30, 20, QVL_PIXEL_BGRA, 30 * 4, nullptr};
  QvlTarget huge{0, 0, 40000, 1, QVL_PIXEL_BGRA, 160000, buffer.data()};
  for (const QvlTarget* bad : {&shortRows, &otherFormat, &noBuffer, &huge})
    EXPECT_EQ(qvlEnginePlay(engine, bad, 0, 0, 30, 20, 1), 0);
  EXPECT_EQ(qvlEnginePlay(engine, nullptr, 0, 0, 30, 20, 1), 0);
  EXPECT_EQ(qvlEnginePlay(nullptr, &target, 0, 0, 30, 20, 1), 0);

  EXPECT_EQ(qvlEngineForward(engine, 1, 100, 80, 1), 1);
  EXPECT_EQ(qvlEngineForward(engine, 10, 100, 80, 1), 2);  // three frames
  qvlEngineReset(engine);
  EXPECT_EQ(qvlEngineForward(engine, 0, 100, 80, 1), 0);
  EXPECT_EQ(qvlEngineForward(nullptr, 1, 1, 1, 1), -1);
  qvlEngineClose(engine);
}

// Seeded random mutation of whole movies with shapes and place tags, plain
// and compressed: nothing crashes or reads past its data (the sanitizer
// build watches), and whatever opens renders or refuses cleanly.
TEST(QvlRender, SurvivesMutatedMovies) {
  std::mt19937 random(20240612);
  const std::string seeds[] = {Scene(false), Scene(true)};
  std::vector<uint8_t> buffer(32 * 24 * 4);
  int rendered = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string movie = seeds[round % 2];
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i) {
      const size_t at = random() % movie.size();
      movie[at] = random() % 3 ? static_cast<char>(movie[at] ^ (1 << (random() % 8))) : static_cast<char>(random());
    }
    if (random() % 5 == 0) movie.resize(random() % movie.size());
    QvlEngine* engine = qvlEngineOpen(movie.data(), static_cast<uint32_t>(movie.size()));
    if (!engine) continue;
    qvlEngineSetTransform(engine, 0.3, 0, 0, 0, 0.3, 0);
    QvlTarget target{0, 0, 32, 24, QVL_PIXEL_BGRA, 32 * 4, buffer.data()};
    EXPECT_EQ(qvlEnginePlay(engine, &target, 0, 0, 32, 24, 1), 1);
    ++rendered;
    qvlEngineClose(engine);
  }
  EXPECT_GT(rendered, 300);  // the mutations mostly reach the tag walk
}

// A shape of many edges, a zig-zag band across the top of the stage.
SwfShape Band(int edges) {
  SwfShape band;
  band.id = 1;
  band.fills = {{200, 0, 0}};
  band.Style(0, 1, 0).Move(0, 0);
  for (int i = 0; i < edges / 2; ++i) band.Line(3, 40).Line(3, -40);
  band.Line(0, 200).Line(-3 * (edges / 2) * 2, 0).Line(0, -200);
  return band;
}

QvlEngine* Open(const std::string& movie) { return qvlEngineOpen(movie.data(), static_cast<uint32_t>(movie.size())); }

int32_t Play(QvlEngine* engine, std::vector<uint8_t>& pixels, int width, int height) {
  pixels.assign(static_cast<size_t>(width) * height * 4, 0);
  QvlTarget target{0, 0, width, height, QVL_PIXEL_BGRA, width * 4, pixels.data()};
  return qvlEnginePlay(engine, &target, 0, 0, width, height, 1);
}

// A large shape placed thousands of times (a movie of some 150 KB) is drawn
// from paths made once, placements off the target cost nothing, and a frame
// whose edges run past the limit fails at once instead of drawing for
// minutes. The same shape placed a few times draws.
TEST(QvlRender, ManyPlacementsOfALargeShapeAreBounded) {
  const SwfShape band = Band(20000);
  SwfWriter crowded(256, 256), offStage(256, 256), few(256, 256);
  crowded.Define(band);
  offStage.Define(band);
  few.Define(band);
  for (int depth = 1; depth <= 8000; ++depth) {
    crowded.Place(1, static_cast<uint16_t>(depth), 0, (depth % 200) * 20);
    offStage.Place(1, static_cast<uint16_t>(depth), 0, depth == 1 ? 0 : 100000 + depth * 20);
  }
  for (int depth = 1; depth <= 4; ++depth) few.Place(1, static_cast<uint16_t>(depth), 0, depth * 1000);
  std::vector<uint8_t> pixels;
  for (bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    const std::string movie = crowded.Bytes(compressed);
    if (!compressed) EXPECT_GT(movie.size(), 100000u);
    QvlEngine* engine = Open(movie);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(Play(engine, pixels, 256, 256), 0);
    qvlEngineClose(engine);

    engine = Open(offStage.Bytes(compressed));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(Play(engine, pixels, 256, 256), 1);
    EXPECT_EQ(pixels[(5 * 256 + 100) * 4 + 2], 200);  // the one placement on the stage
    EXPECT_EQ(pixels[(100 * 256 + 100) * 4 + 3], 0);
    qvlEngineClose(engine);

    engine = Open(few.Bytes(compressed));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(Play(engine, pixels, 256, 256), 1);
    EXPECT_EQ(pixels[(55 * 256 + 100) * 4 + 2], 200);
    qvlEngineClose(engine);
  }
}

// Edges whose deltas carry the pen past 32 bits are drawn as far off
// coordinates, not wrapped (the sanitizer build would stop at the overflow).
TEST(QvlRender, EdgesPastThirtyTwoBitsDoNotWrap) {
  SwfShape far;
  far.id = 1;
  far.fills = {{0, 0, 255}};
  far.Style(0, 1, 0).Move((1 << 30) - 1, 0);
  for (int i = 0; i < 16400; ++i) far.Line(65535, 0);
  far.Line(0, 65535);
  SwfShape near;
  near.id = 2;
  near.fills = {{0, 255, 0}};
  near.Rect(0, 0, 200, 200);
  const std::string movie = SwfWriter(20, 20).Define(far).Define(near).Place(1, 1).Place(2, 2).Bytes();
  QvlEngine* engine = Open(movie);
  ASSERT_NE(engine, nullptr);
  std::vector<uint8_t> pixels;
  EXPECT_EQ(Play(engine, pixels, 20, 20), 1);
  EXPECT_EQ(pixels[(5 * 20 + 5) * 4 + 1], 255);
  EXPECT_EQ(pixels[(15 * 20 + 15) * 4 + 3], 0);
  qvlEngineClose(engine);
}

// A compressed movie of a few bytes that declares 256 MB is inflated as far
// as its data goes: the engine holds what the movie holds. Run on its own
// (ctest starts a process per test), so the peak resident size measures
// this open only.
TEST(QvlRender, ShortCompressedMovieCostsWhatItHolds) {
  std::string movie = SwfWriter(30, 20, 3).Bytes(true);
  const uint32_t declared = (256u << 20) - 1;
  for (int i = 0; i < 4; ++i) movie[4 + i] = static_cast<char>(declared >> (8 * i));
  EXPECT_LT(movie.size(), 32u);
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  QvlEngine* engine = Open(movie);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(qvlEngineGetInt(engine, QVL_FRAME_COUNT), 3);
  EXPECT_EQ(qvlEngineGetInt(engine, QVL_WIDTH), 30);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "KB";
  qvlEngineClose(engine);
  // Cut short, the same movie still opens on what came.
  movie.resize(movie.size() - 6);
  engine = Open(movie);
  EXPECT_NE(engine, nullptr);
  qvlEngineClose(engine);
}

}  // namespace
