/*
 * Runs the render tool as a child process and judges it from outside: by its exit code, its
 * standard output and the picture files it leaves. One helper starts the command and collects the
 * code and the text; the tests then compare that text, look for files or read pictures back. The
 * codes they rely on are 0 for success, 1 for a picture without a face and 2 for a missing input
 * or a bad argument.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "EngineTestSupport.h"
#include "testing/Fixtures.h"

namespace {

struct ToolRun {
  // Stays -1 when the command could not be started or did not exit normally; a real exit code lies
  // in 0 to 255.
  int exit = -1;
  std::string out;
};

ToolRun Tool(const std::string& args) {
  ToolRun r;
  const std::string command = std::string(VISAGIO_RENDER) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  // Waits for the child, so it comes after the output has been read to its end; a child stuck on a
  // full pipe would never finish.
  const int status = pclose(p);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string Portrait() { return std::string(ENGINE_TESTDATA) + "/astronaut-face.png"; }

class RenderToolTest : public zx::testing::RootedTest {};

TEST_F(RenderToolTest, PictureWithoutFacesExitsOneAndWritesNothing) {
  const auto grey = File("grey.png");
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 64;
  img.height = 48;
  img.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> px(64 * 48 * 3, 128);
  // libpng returns non-zero on success here, and a row stride of 0 means tightly packed rows.
  ASSERT_NE(png_image_write_to_file(&img, grey.c_str(), 0, px.data(), 0, nullptr), 0);
  const auto out = File("out.png");
  EXPECT_EQ(Tool("render " + grey.string() + " " + out.string()).exit, 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(Tool("landmarks " + grey.string() + " " + out.string()).exit, 1);
  EXPECT_FALSE(std::filesystem::exists(out));
  const ToolRun faces = Tool("faces " + grey.string());
  EXPECT_EQ(faces.exit, 1);
  EXPECT_EQ(faces.out, "faces 0\n");
  EXPECT_EQ(Tool("faces " + File("missing.png").string()).exit, 2);
  // The portrait does hold a face, so the 2 comes from the argument zz and not from the search.
  EXPECT_EQ(Tool("render " + Portrait() + " " + out.string() + " zz").exit, 2);
}

TEST_F(RenderToolTest, PortraitHasOneFaceAndAsyncEqualsSync) {
  const ToolRun faces = Tool("faces " + Portrait());
  EXPECT_EQ(faces.exit, 0);
  EXPECT_NE(faces.out.find("faces 1\n"), std::string::npos) << faces.out;
  const auto sync = File("sync.png"), async = File("async.png");
  const ToolRun s = Tool("render " + Portrait() + " " + sync.string());
  ASSERT_EQ(s.exit, 0);
  EXPECT_NE(s.out.find("pass-ms "), std::string::npos);
  const ToolRun a = Tool("render " + Portrait() + " " + async.string() + " --async");
  ASSERT_EQ(a.exit, 0);
  EXPECT_NE(a.out.find("ui-gap-ms "), std::string::npos);
  enginetest::Bgr one, two;
  ASSERT_TRUE(enginetest::ReadPng(sync.string(), &one));
  ASSERT_TRUE(enginetest::ReadPng(async.string(), &two));
  EXPECT_EQ(one.px, two.px);
}

// Points read by hand off the portrait, each the middle of the pixels where
// the feature's edges meet, on an 8 to 14 times enlargement with a pixel grid.
TEST_F(RenderToolTest, LandmarksNearAHandMadeSet) {
  const struct {
    int index, x, y;
    const char* what;
  } hand[] = {
      {39, 81, 93, "left eye outer corner"},   {45, 99, 94, "left eye inner corner"},
      {51, 124, 96, "right eye inner corner"}, {57, 146, 95, "right eye outer corner"},
      {75, 91, 132, "left mouth corner"},      {81, 132, 133, "right mouth corner"},
      {78, 110, 131, "upper lip middle"},      {84, 110, 145, "lower lip middle"},
  };
  // About a tenth of the 65 pixels between the outer eye corners.
  constexpr double kTolerance = 6.0;
  const auto drawn = File("points.png");
  const ToolRun r = Tool("landmarks " + Portrait() + " " + drawn.string());
  ASSERT_EQ(r.exit, 0);
  EXPECT_TRUE(std::filesystem::exists(drawn));
  std::map<int, std::pair<int, int>> found;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    int face = -1, k = -1, x = 0, y = 0;
    // Lines of another form, and points of further faces, are passed over.
    if (std::sscanf(line.c_str(), "point %d %d %d %d", &face, &k, &x, &y) == 4 && face == 0) found[k] = {x, y};
  }
  // Must come before the lookups below: operator[] on the map would quietly add a missing index as
  // point 0, 0.
  ASSERT_EQ(found.size(), 95u) << r.out;
  for (const auto& h : hand) {
    const auto [x, y] = found[h.index];
    // The distance is Euclidean: 4 off in both directions is 5.7 and passes, 5 and 4 is 6.4 and
    // fails.
    EXPECT_LE(std::hypot(x - h.x, y - h.y), kTolerance) << h.what << " found at " << x << "," << y;
  }
}

TEST_F(RenderToolTest, ColoursInFileOrder) {
  const auto path = File("colortable.xml");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool reads it.
  std::ofstream(path) << "<T><IrisList><c R=\"1\" G=\"2\" B=\"3\"/></IrisList>"
                         "<lipsticklist><c R=\"300\"/><c G=\"255\"/></lipsticklist></T>";
  const ToolRun r = Tool("colours " + path.string());
  EXPECT_EQ(r.exit, 0);
  // Lists print in a fixed order whatever the file's order, and their names match in any case. Red
  // is the lowest byte, an absent channel counts as 0, and 300 keeps its low eight bits, 0x2C.
  EXPECT_EQ(r.out, "EyeShadowList\nLipstickList 0x00002C 0x00FF00\nBlushList\nIrisList 0x030201\n");
  EXPECT_EQ(Tool("colours " + File("none.xml").string()).out, "EyeShadowList\nLipstickList\nBlushList\nIrisList\n");
}

}  // namespace
