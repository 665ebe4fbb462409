/*
 * Checks the face search, the coarse locator and the shape refinement against the shipped model
 * block, on generated pictures and hand-written points. The fixture builds a context in a 50 MB
 * arena and points the trace sink at its own string, so a test can read what a search reported as
 * well as the points it returned. The locator and refinement tests stand outside the fixture, and
 * the refinement test makes its own arena and context. With no reference landmarks for such
 * pictures, the checks compare runs with one another, look for sentinels left alone, or test
 * bounds.
 */
#include "search/FcxSearch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "arena/ArenaProbe.h"
#include "facefeatures/ModelBlock.h"
#include "locator/StartShape.h"

namespace {

void Collect(const char* line, void* user) { static_cast<std::string*>(user)->append(line); }

// A YUYV picture with some structure: luma from a pattern, chroma 128.
std::vector<unsigned char> Picture(int width, int height) {
  std::vector<unsigned char> data(static_cast<size_t>(width) * height * 2);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Luma sits in the even bytes and wraps at 256: at x = 10, y = 20 the sum is 70 + 260 + 200
      // % 31 = 344, stored as 88.
      data[(static_cast<size_t>(y) * width + x) * 2] = static_cast<unsigned char>((x * 7 + y * 13 + (x * y) % 31) & 255);
      data[(static_cast<size_t>(y) * width + x) * 2 + 1] = 128;
    }
  return data;
}

// The context lives inside buffer_ and the sink holds the address of trace_, so both have to be
// let go in TearDown, before the members are destroyed.
class FcxSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fcx_set_trace_sink(Collect, &trace_);
    handle_ = fcx_create_from_block(arena_, fcx_model_block);
    ASSERT_NE(handle_, nullptr);
    // Negative coordinates lie outside any picture, so a result that still holds them was not
    // written.
    untouched_.fill({-7, -9});
  }
  void TearDown() override {
    fcx_context_release(&handle_, arena_);
    // The sink is global to the process; left set, it would append to a string that is gone once
    // the fixture is destroyed.
    fcx_set_trace_sink(nullptr, nullptr);
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(52428800);
  // Member initialisers run in order of declaration, so buffer_ must stay above arena_.
  MemArena* arena_ = arena_init(buffer_.data(), buffer_.size());
  fcx_handle handle_ = nullptr;
  std::string trace_;
  std::array<fcx_point, FCX_LANDMARKS> untouched_;
};

TEST_F(FcxSearchTest, RefusedArgumentsWriteNothing) {
  auto pixels = Picture(640, 480);
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 640, 480, 1280};
  auto result = untouched_;
  EXPECT_EQ(fcx_search_face(nullptr, arena_, &image, 200, 100, 200, 200, result.data(), nullptr), FCX_BAD_ARGUMENT);
  EXPECT_EQ(fcx_search_face(handle_, arena_, &image, 200, 100, 200, 200, nullptr, nullptr), FCX_BAD_ARGUMENT);
  // Only the format differs from the valid picture, so the refusal can come from nothing else.
  fcx_image other = image;
  other.format = 0x301;
  EXPECT_EQ(fcx_search_face(handle_, arena_, &other, 200, 100, 200, 200, result.data(), nullptr), FCX_BAD_ARGUMENT);
  for (const auto& p : result) {
    EXPECT_EQ(p.x, -7);
    EXPECT_EQ(p.y, -9);
  }
  // An empty trace shows that the refusals come before the mouth's state is reported.
  EXPECT_EQ(trace_, "");
}

TEST_F(FcxSearchTest, WorkWidthCachedGreyAndOneTraceLinePerSearch) {
  auto pixels = Picture(1800, 1400);
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 1800, 1400, 3600};
  auto result = untouched_;
  ASSERT_EQ(fcx_search_face(handle_, arena_, &image, 400, 300, 400, 400, result.data(), nullptr), FCX_OK);
  ASSERT_NE(handle_->grey, nullptr);
  // The work image's width goes in steps: a box 400 wide gives 400 here, while one of 401 below
  // gives 800.
  EXPECT_EQ(handle_->grey->width, 400);
  // Kept for its address only. The next search moves the box by 10 pixels but not its size, so the
  // image must be reused, not made again.
  const fcx_gray* first = handle_->grey;
  ASSERT_EQ(fcx_search_face(handle_, arena_, &image, 410, 310, 400, 400, result.data(), nullptr), FCX_OK);
  EXPECT_EQ(handle_->grey, first);  // the same crop size keeps the cached image
  ASSERT_EQ(fcx_search_face(handle_, arena_, &image, 400, 300, 401, 401, result.data(), nullptr), FCX_OK);
  EXPECT_EQ(handle_->grey->width, 800);
  size_t lines = 0;
  // The trace is cut into lines with their newline kept, so a partial or joined line fails the
  // comparison. An open-mouth line has 18 characters, which takes the position from 0 to 18; the
  // count goes up in the loop header.
  for (size_t at = 0; at < trace_.size(); ++lines) {
    const size_t end = trace_.find('\n', at);
    ASSERT_NE(end, std::string::npos) << trace_;
    const std::string line = trace_.substr(at, end + 1 - at);
    EXPECT_TRUE(line == ">>\tmouth is closed.\n" || line == ">>\tmouth is open.\n") << line;
    at = end + 1;
  }
  EXPECT_EQ(lines, 3u);
  // These are the points of the third search, given in the coordinates of the whole picture and
  // not of the smaller work image.
  for (const auto& p : result) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, 1800);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, 1400);
  }
}

TEST_F(FcxSearchTest, HeapAndArenaGiveTheSamePoints) {
  auto pixels = Picture(640, 480);
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 640, 480, 1280};
  std::array<fcx_point, FCX_LANDMARKS> a{}, b{};
  ASSERT_EQ(fcx_search_face(handle_, arena_, &image, 220, 120, 200, 200, a.data(), nullptr), FCX_OK);
  // A null arena puts the context on the process heap; the search and the release must then be
  // given null as well.
  fcx_handle heap = fcx_create_from_block(nullptr, fcx_model_block);
  ASSERT_NE(heap, nullptr);
  ASSERT_EQ(fcx_search_face(heap, nullptr, &image, 220, 120, 200, 200, b.data(), nullptr), FCX_OK);
  fcx_context_release(&heap, nullptr);
  for (int i = 0; i < FCX_LANDMARKS; ++i) {
    EXPECT_EQ(a[i].x, b[i].x) << i;
    EXPECT_EQ(a[i].y, b[i].y) << i;
  }
}

// A grey picture whose last byte ends a page, with no access to the next:
// a read past the picture faults.
TEST_F(FcxSearchTest, AGreyPictureIsReadWithinItsRows) {
  const int width = 640, height = 480;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t bytes = static_cast<size_t>(width) * height;
  // Rounds the picture up to whole pages. With 4096-byte pages, 307200 bytes fill 75 exactly; with
  // 16384-byte pages they need 19, and the picture starts 4096 bytes into the mapping.
  const size_t span = (bytes + page - 1) / page * page;
  void* map = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  // The extra page after the span loses all access, which turns a read one byte past the picture
  // into a fault.
  ASSERT_EQ(mprotect(static_cast<char*>(map) + span, page, PROT_NONE), 0);
  auto* grey = static_cast<unsigned char*>(map) + (span - bytes);
  const auto yuyv = Picture(width, height);
  for (size_t i = 0; i < bytes; ++i) grey[i] = yuyv[2 * i];
  // The stride is not read for grey pictures: a 4:2:2 one must not count.
  const fcx_image image{FCX_FORMAT_GREY, grey, width, height, 2 * width};
  std::array<fcx_point, FCX_LANDMARKS> result{};
  EXPECT_EQ(fcx_search_face(handle_, arena_, &image, 220, 120, 200, 200, result.data(), nullptr), FCX_OK);
  for (const auto& p : result) {
    EXPECT_GE(p.x, 0);
    EXPECT_LT(p.x, width);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, height);
  }
  std::array<fcx_point, 16> points{};
  // The locator reads the same picture; its points are not compared, since the protected page is
  // the check. The mapping has to last until this call is done.
  fcx_locate16(nullptr, &image, 220, 120, 200, 200, points.data());
  munmap(map, span + page);
}

// The coarse locator works in an arena of its own, formatted in the
// caller's largest free block: the points are those it finds on the
// process heap, and the caller's chain is as it was, with its blocks before
// and after that one in place.
TEST(LocatorTest, TheLocatorsOwnArenaGivesTheHeapsPointsAndLeavesTheChainAsItWas) {
  auto pixels = Picture(320, 320);
  const fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 320, 320, 640};
  std::array<fcx_point, 16> on_heap{}, in_arena{};
  fcx_locate16(nullptr, &image, 60, 60, 200, 200, on_heap.data());
  // A refused box gives zeroed points, and two zeroed results would agree without proving
  // anything.
  ASSERT_NE(on_heap[0].x, 0);
  std::vector<unsigned char> buffer(8 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  // Used blocks before and after a hole of 2 MB, and the free rest.
  void* before = arena_alloc(arena, 4096);
  void* hole = arena_alloc(arena, 2 << 20);
  void* after = arena_alloc(arena, 4096);
  // With used blocks on both sides, the freed 2 MB cannot merge with the free rest, so the chain
  // has two separate free blocks and the rest, near 6 MB, is the larger.
  arena_free(arena, hole);
  const size_t largest = arena_largest_free(arena);
  fcx_locate16(arena, &image, 60, 60, 200, 200, in_arena.data());
  for (size_t i = 0; i < on_heap.size(); ++i) {
    EXPECT_EQ(in_arena[i].x, on_heap[i].x) << i;
    EXPECT_EQ(in_arena[i].y, on_heap[i].y) << i;
  }
  // The same size again means that the block lent to the locator came back whole.
  EXPECT_EQ(arena_largest_free(arena), largest);
  // Getting the old address back shows that the hole is still one free block in its place.
  EXPECT_EQ(arena_alloc(arena, 2 << 20), hole);
  arena_free(arena, before);
  arena_free(arena, after);
}

TEST(LocatorTest, RefusedBoxesZeroThePoints) {
  auto pixels = Picture(200, 200);
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 200, 200, 400};
  std::array<fcx_point, 16> points;
  // The first two boxes have a side of 19. The last two end at 150 + 50 = 200, the picture's own
  // width or height, so a box that just touches the right or bottom edge is refused too.
  const int boxes[][4] = {{10, 10, 19, 50}, {10, 10, 50, 19}, {150, 10, 50, 50}, {10, 150, 50, 50}};
  for (const auto& box : boxes) {
    // Filled anew for each box, so that the zeros must come from this call.
    points.fill({5, 5});
    fcx_locate16(nullptr, &image, box[0], box[1], box[2], box[3], points.data());
    for (const auto& p : points) {
      EXPECT_EQ(p.x, 0);
      EXPECT_EQ(p.y, 0);
    }
  }
  points.fill({5, 5});
  fcx_locate16(nullptr, &image, 20, 20, 120, 120, points.data());
  for (const auto& p : points) {
    EXPECT_LT(p.x, 200);
    EXPECT_LT(p.y, 200);
  }
  // A strict order that zeroed points would fail, so this box, ending at 140, was really searched.
  EXPECT_LT(points[0].x, points[7].x);
}

}  // namespace

namespace {

TEST(FcxRefineTest, NeutralBlockGivesTheShapeBackAndRepeats) {
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  fcx_handle h = fcx_create_from_block(arena, fcx_model_block);
  ASSERT_NE(h, nullptr);
  // Coarse points of a frontal face in a 200-pixel box, level and tilted by
  // about 10 degrees about the box centre.
  const std::array<fcx_point, 16> level = {{{150, 185}, {140, 160}, {185, 155}, {185, 186}, {215, 186}, {215, 155},
                                            {260, 160}, {250, 185}, {165, 275}, {200, 262}, {235, 275}, {200, 290},
                                            {120, 250}, {280, 250}, {200, 330}, {200, 235}}};
  std::array<fcx_point, 16> tilted;
  for (int i = 0; i < 16; ++i) {
    // Rotation about (200, 200) with cosine 0.985 and sine 0.174: point 0 at (150, 185) has
    // offsets -50 and -15 and lands on (153, 177).
    const double dx = level[i].x - 200, dy = level[i].y - 200;
    tilted[i] = {static_cast<int32_t>(std::lround(200 + 0.985 * dx - 0.174 * dy)),
                 static_cast<int32_t>(std::lround(200 + 0.174 * dx + 0.985 * dy))};
  }
  for (const auto& coarse : {level, tilted}) {
    std::array<fcx_point, FCX_LANDMARKS> start{}, a{}, b{};
    // Spreads the 16 coarse points into a full set of landmarks, the form the refinement takes.
    fcx_start_shape(100, 100, 200, 200, coarse.data(), start.data());
    std::array<int32_t, FCX_LANDMARKS> flags;
    // Marks all landmarks as fixed, and the start shape serves below as both the points and their
    // fixed positions.
    flags.fill(1);
    ASSERT_EQ(fcx_refine_model(h->face.model, arena, start.data(), flags.data(), start.data(), a.data()), FCX_OK);
    // The same input a second time must give identical points, so a call may leave nothing in the
    // model that changes the next one.
    ASSERT_EQ(fcx_refine_model(h->face.model, arena, start.data(), flags.data(), start.data(), b.data()), FCX_OK);
    for (int i = 0; i < FCX_LANDMARKS; ++i) {
      EXPECT_NEAR(a[i].x, start[i].x, 2) << i;
      EXPECT_NEAR(a[i].y, start[i].y, 2) << i;
      EXPECT_EQ(a[i].x, b[i].x);
      EXPECT_EQ(a[i].y, b[i].y);
    }
  }
  fcx_context_release(&h, arena);
}

}  // namespace
