/*
 * Tests the library through its public calls, from creating a handle to releasing it. The fixture
 * gives each of its tests a fresh 50 MB arena, a handle made in it and a result array filled with
 * sentinels, and checks on the way out that release clears the handle. The tests cover refused
 * arguments, where the trace text goes, and the names the built library exports; that last one
 * needs no handle and inspects the library with nm.
 */
#include "facefeatures/Fcx.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "testing/Fixtures.h"

namespace {

class FcxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arena_ = arena_init(buffer_.data(), buffer_.size());
    handle_ = fcx_create(arena_);
    ASSERT_NE(handle_, nullptr);
    // Values no landmark inside a picture can have, so an unwritten result can be told from a
    // written one.
    for (auto& p : untouched_) p = {-7, -9};
  }
  void TearDown() override {
    // Release takes the handle's address so that it can set the caller's variable to null.
    fcx_release(&handle_, arena_);
    EXPECT_EQ(handle_, nullptr);
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(52428800);
  MemArena* arena_ = nullptr;
  fcx_handle handle_ = nullptr;
  std::array<fcx_point, FCX_LANDMARKS> untouched_;
};

TEST_F(FcxTest, SearchWithoutHandleOrResultReturnsBadArgumentAndWritesNothing) {
  unsigned char pixels[16 * 16 * 2] = {};
  fcx_image image{FCX_FORMAT_YUYV, pixels, 16, 16, 32};
  auto result = untouched_;
  EXPECT_EQ(fcx_search(nullptr, arena_, &image, 0, 0, 16, 16, result.data(), nullptr), FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_search(handle_, arena_, &image, 0, 0, 16, 16, nullptr, nullptr), FCX_BAD_ARGUMENT);
  for (const auto& p : result) {
    EXPECT_EQ(p.x, -7);
    EXPECT_EQ(p.y, -9);
  }
}

// A caller's standard output carries only what the caller writes: the
// search's trace line goes to the debug log.
TEST_F(FcxTest, TheSearchTracesToTheDebugLogNotToStandardOutput) {
  const int width = 640, height = 480;
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      pixels[(static_cast<size_t>(y) * width + x) * 2] = static_cast<unsigned char>((x * 7 + y * 13 + (x * y) % 31) & 255);
      pixels[(static_cast<size_t>(y) * width + x) * 2 + 1] = 128;
    }
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), width, height, width * 2};
  auto result = untouched_;
  // Must exist before the search, as it gathers the debug log's text; one search has to add
  // exactly one line.
  zx::testing::DebugNotes notes;
  ASSERT_EQ(fcx_search(handle_, arena_, &image, 220, 120, 200, 200, result.data(), nullptr), FCX_OK);
  const std::string lines = notes.Take();
  EXPECT_TRUE(lines == ">>\tmouth is closed.\n" || lines == ">>\tmouth is open.\n") << lines;
}

// One argument is spoiled per call while the others stay valid, so each refusal has a single
// cause. The first call differs from the valid ones only in its 0, where they pass 1.
TEST_F(FcxTest, RefineChecksItsArguments) {
  std::array<fcx_point, FCX_LANDMARKS> points{}, fixed{};
  std::array<int32_t, FCX_LANDMARKS> flags{};
  auto result = untouched_;
  EXPECT_EQ(fcx_refine(handle_, arena_, 0, points.data(), flags.data(), fixed.data(), result.data()),
            FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_refine(nullptr, arena_, 1, points.data(), flags.data(), fixed.data(), result.data()),
            FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_refine(handle_, arena_, 1, nullptr, flags.data(), fixed.data(), result.data()),
            FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_refine(handle_, arena_, 1, points.data(), nullptr, fixed.data(), result.data()),
            FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_refine(handle_, arena_, 1, points.data(), flags.data(), nullptr, result.data()),
            FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_refine(handle_, arena_, 1, points.data(), flags.data(), fixed.data(), nullptr),
            FCX_BAD_ARGUMENT);
  // All arguments are valid here, but the flags are all zero: with no landmark marked as fixed
  // there is a status of its own.
  EXPECT_EQ(fcx_refine(handle_, arena_, 1, points.data(), flags.data(), fixed.data(), result.data()),
            FCX_NO_FIXED_POINT);
  // Checked once at the end, this covers all the calls above that were given the result array.
  EXPECT_EQ(result[0].x, -7);
}

TEST_F(FcxTest, ReleaseOfNullHandleDoesNothing) {
  fcx_handle none = nullptr;
  fcx_release(&none, arena_);
  EXPECT_EQ(none, nullptr);
}

TEST(FcxExportsTest, LibraryExportsExactlyTheFiveNames) {
  // Lists the dynamic symbols the library itself defines; those it merely imports are left out.
  const std::string command = "nm -D --defined-only " FCX_LIBRARY_PATH;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    std::string text(line);
    const auto space = text.find_last_of(' ');
    // The name follows the last space of a line. Without a space, npos + 1 wraps to 0 and the
    // whole line is taken.
    std::string name = text.substr(space + 1);
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    names.insert(name);
  }
  // The exit status is checked before the names, so that a failed nm is not mistaken for a library
  // with wrong exports.
  ASSERT_EQ(pclose(pipe), 0);
  // Comparing whole sets fails on an extra export as well as on a lost one, whatever order nm
  // prints them in.
  EXPECT_EQ(names, (std::set<std::string>{"GetFacialFeatures", "fcx_create", "fcx_refine", "fcx_release",
                                          "fcx_search"}));
}

}  // namespace
