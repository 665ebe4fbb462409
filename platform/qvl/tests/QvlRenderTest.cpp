#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/qvl/Qvl.h"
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

}  // namespace
