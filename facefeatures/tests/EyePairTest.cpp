/*
 * Exercises the eye pair detector as a whole and, separately, the steps it is built from: rotating
 * a turned face, finding two eye points, refining them in windows and grouping the candidates.
 * Pictures are made in memory as Grey objects or read from a PGM photograph, so the expected
 * positions can be worked out by hand. Each fixture test gets a fresh arena; a detector is created
 * in it, run on a list of faces, and released into the same arena. Where a test ends with
 * ArenaWhole, it also proves that nothing stayed allocated. The status codes checked are 0 for
 * success, 2 for bad arguments, 3 for an unreadable format and 4 for lack of memory.
 */
#include "facefeatures/EyePair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestPng.h"

namespace {

// Owns its pixels, while image only points at them. A copied Grey would carry an image that still
// points at the source's buffer, so Wire must be called again after a copy or any change of size.
struct Grey {
  int32_t width = 0, height = 0;
  std::vector<unsigned char> pixels;
  EyeImage image{};
  // The product w * h is formed in 32 bits before the cast, so it has to fit an int32_t.
  Grey(int32_t w, int32_t h, unsigned char value) : width(w), height(h), pixels(static_cast<size_t>(w * h), value) {
    Wire();
  }
  void Wire() { image = {EYE_FORMAT_GREY, width, height, {pixels.data(), nullptr, nullptr, nullptr}, {width, 0, 0, 0}}; }
  // Not bounds checked: x and y must lie inside the picture.
  unsigned char& At(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y * width + x)]; }
};

class EyePairTest : public ::testing::Test {
 protected:
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  // The largest block the arena can still give: all of it once everything
  // has been handed back.
  bool ArenaWhole() {
    // Leaves 64 bytes for the arena's own bookkeeping. The request succeeds only if the free space
    // is a single block, so a leaked block or free neighbours left unmerged would both make it
    // fail.
    void* p = arena_alloc(arena_, buffer_.size() - 64);
    if (p) arena_free(arena_, p);
    return p != nullptr;
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(16 << 20);
  MemArena* arena_ = nullptr;
};

TEST_F(EyePairTest, ArgumentChecks) {
  Grey picture(200, 200, 128);
  EyePairDetector* detector = nullptr;
  ASSERT_EQ(eyepair_create(arena_, &detector), 0);
  struct Case {
    const char* what;
    int32_t count, orientation, left, right;
  };
  // Each row breaks one rule and keeps the rest valid. Columns run from 0 to 199, so a right edge
  // of 200 is the first one outside.
  const Case cases[] = {{"no face", 0, 1, 10, 100},     {"21 faces", 21, 1, 10, 100},
                        {"orientation 0", 1, 0, 10, 100}, {"orientation 13", 1, 13, 10, 100},
                        {"left = right", 1, 1, 50, 50},   {"right outside", 1, 1, 10, 200}};
  for (const Case& c : cases) {
    std::vector<int32_t> boxes, orientations;
    // Fills 21 entries whatever the count under test, so the row with 21 faces is refused for its
    // count and could not run off the arrays even if it were accepted.
    for (int32_t i = 0; i < 21; ++i) {
      boxes.insert(boxes.end(), {c.left, 10, c.right, 100});
      orientations.push_back(c.orientation);
    }
    EyeFaceList faces{boxes.data(), orientations.data(), c.count};
    EyePairResult* result = nullptr;
    EXPECT_EQ(eyepair_detect(arena_, detector, &picture.image, &faces, &result, nullptr, nullptr), 2) << c.what;
    // The refinement is called directly with the same faces, because it has to refuse them by
    // itself and not rely on the check in eyepair_detect.
    EXPECT_EQ(eyerefine_run(arena_, detector->refine, &picture.image, &faces, detector->result, nullptr, nullptr), 2)
        << c.what;
  }
  EXPECT_EQ(eyepair_release(arena_, detector), 0);
  EXPECT_EQ(eyepair_release(arena_, nullptr), 2);
  EXPECT_EQ(eyepair_create(arena_, nullptr), 2);
  EXPECT_TRUE(ArenaWhole());
}

// Out of memory anywhere in the creation is 4, never 2, and leaves nothing
// taken behind.
TEST_F(EyePairTest, CreationOutOfMemoryGivesBackWhatItTook) {
  int32_t failures = 0;
  // Moves the point of failure through the creation in 8 KiB steps, 89 sizes from 64 KiB to 768
  // KiB. Each pass lays a new arena over the same buffer, which discards the one from SetUp, so
  // arena_ must not be used in this test.
  for (size_t size = 64 << 10; size <= (768 << 10); size += 8 << 10) {
    MemArena* small = arena_init(buffer_.data(), size);
    ASSERT_NE(small, nullptr);
    EyePairDetector* detector = nullptr;
    const int32_t status = eyepair_create(small, &detector);
    if (status == 0) {
      eyepair_release(small, detector);
    } else {
      ++failures;
      EXPECT_EQ(status, 4) << size;
      EXPECT_EQ(detector, nullptr);
    }
    // Checked after success and failure alike: a block left behind on either path would keep this
    // request from fitting.
    void* whole = arena_alloc(small, size - 64);
    EXPECT_NE(whole, nullptr) << size;
    arena_free(small, whole);
  }
  // Guards the test itself: if creation fitted at nearly every size, the failure branch would
  // hardly have run.
  EXPECT_GT(failures, 3);
}

TEST_F(EyePairTest, FlatFaceFallsOnTheStripCorner) {
  Grey picture(200, 200, 128);
  EyePairDetector* detector = nullptr;
  ASSERT_EQ(eyepair_create(arena_, &detector), 0);
  int32_t box[4] = {50, 50, 149, 149};
  int32_t orientation = 1;
  EyeFaceList faces{box, &orientation, 1};
  EyePairResult* result = nullptr;
  ASSERT_EQ(eyepair_detect(arena_, detector, &picture.image, &faces, &result, nullptr, nullptr), 0);
  // The result belongs to the detector. The caller neither allocates nor frees it, and must copy
  // what it needs before the release.
  ASSERT_EQ(result, detector->result);
  const EyePairRecord& r = result->pairs[0];
  // W = 99: the strip starts at (50 + 9, 50 + 15); boxes W >> 3.
  EXPECT_EQ(r.status, 2);
  // Both eyes land on the same corner, since a flat strip offers nothing to tell them apart: 50 +
  // 99 / 10 = 59 across and 50 + 4 * 99 / 25 = 65 down, in integer division.
  EXPECT_EQ(r.x1, 59);
  EXPECT_EQ(r.y1, 65);
  EXPECT_EQ(r.x2, 59);
  EXPECT_EQ(r.y2, 65);
  EXPECT_EQ(r.w1, 12);
  EXPECT_EQ(result->found[0], 1);
  EXPECT_EQ(result->found_count, 1);
  // Upright faces use no work image.
  EXPECT_EQ(detector->work->width, EYE_WORK_SIDE);
  eyepair_release(arena_, detector);
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(EyePairTest, TurnedFaceUsesAScaledWorkImage) {
  Grey picture(400, 300, 128);
  // A fixed seed gives the same noise on every run and platform, as the standard fixes the output
  // of mt19937.
  std::mt19937 random(5);
  for (auto& p : picture.pixels) p = static_cast<unsigned char>(random());
  EyePairDetector* detector = nullptr;
  ASSERT_EQ(eyepair_create(arena_, &detector), 0);
  int32_t box[4] = {100, 100, 299, 199};
  int32_t orientation = 5;
  EyeFaceList faces{box, &orientation, 1};
  EyePairResult* result = nullptr;
  ASSERT_EQ(eyepair_detect(arena_, detector, &picture.image, &faces, &result, nullptr, nullptr), 0);
  // The box covers 200 by 100 pixels, and the work image is one and a half times that, 300 by 150.
  // A row of 300 bytes is already a multiple of 4, so step equals width here.
  EXPECT_EQ(detector->work->width, 300);
  EXPECT_EQ(detector->work->height, 150);
  EXPECT_EQ(detector->work->step, 300);
  EXPECT_EQ(result->pairs[0].status, 2);
  // An unreadable format stops the detection with 3.
  picture.image.format = 0x999;
  EXPECT_EQ(eyepair_detect(arena_, detector, &picture.image, &faces, &result, nullptr, nullptr), 3);
  eyepair_release(arena_, detector);
}

// The work image is set up at a detector's first turned face: one that has
// seen upright faces first, or turned ones of another size, finds the same
// pair as a fresh one (a narrow face leaves padding at the rows' ends).
TEST_F(EyePairTest, TurnedFaceAgreesWhateverTheDetectorSawBefore) {
  Grey picture(400, 300, 128);
  std::mt19937 random(9);
  for (auto& p : picture.pixels) p = static_cast<unsigned char>(random());
  struct Face {
    int32_t box[4], orientation;
  };
  // 101 pixels wide and 200 high, so the work image differs in shape from those of the earlier
  // faces.
  const Face turned{{100, 50, 200, 249}, 6};
  // Three histories of two faces each: upright twice, turned twice, and upright followed by
  // turned.
  const Face before[][2] = {{{{50, 50, 249, 249}, 1}, {{50, 50, 249, 249}, 1}},
                            {{{20, 20, 379, 279}, 5}, {{60, 30, 160, 229}, 7}},
                            {{{50, 50, 249, 249}, 1}, {{20, 20, 379, 279}, 8}}};
  // Returns the pair by value, because the record inside the detector is gone once that detector
  // is released, and want is still compared after fresh has been.
  auto detect = [&](EyePairDetector* detector, const Face& face) {
    int32_t box[4] = {face.box[0], face.box[1], face.box[2], face.box[3]}, orientation = face.orientation;
    const EyeFaceList faces{box, &orientation, 1};
    EyePairResult* result = nullptr;
    // EXPECT and not ASSERT, since ASSERT returns without a value and would not compile in a
    // lambda that returns a record. The null check below covers the case where the call failed.
    EXPECT_EQ(eyepair_detect(arena_, detector, &picture.image, &faces, &result, nullptr, nullptr), 0);
    return result ? result->pairs[0] : EyePairRecord{};
  };
  EyePairDetector* fresh = nullptr;
  ASSERT_EQ(eyepair_create(arena_, &fresh), 0);
  const EyePairRecord want = detect(fresh, turned);
  eyepair_release(arena_, fresh);
  for (const auto& seen : before) {
    EyePairDetector* detector = nullptr;
    ASSERT_EQ(eyepair_create(arena_, &detector), 0);
    // The pairs are dropped on purpose: these calls matter for the state they leave in the
    // detector.
    for (const Face& face : seen) detect(detector, face);
    const EyePairRecord got = detect(detector, turned);
    // Compares the whole record bytewise, so a difference in a box size or the status fails as
    // well as one in position.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << seen[0].orientation << " " << seen[1].orientation;
    eyepair_release(arena_, detector);
  }
  EXPECT_TRUE(ArenaWhole());
}

TEST_F(EyePairTest, RotationLeavesOutsidePixelsWhite) {
  Grey picture(100, 100, 40);
  std::vector<unsigned char> pixels(60 * 60);
  // Describes the vector without owning it: 60 by 60, one channel of 8 bits, with 60 bytes from
  // row to row and so no padding.
  CoreImage target{FCX_CORE_IMAGE_TAG, 60, 60, CORE_IMAGE_8U, 1, 60, pixels.data()};
  // A face reaching past the picture's top-left corner at 30 degrees.
  int32_t corners[4];
  eye_turned_corners(0, 0, 59, 59, 5, 100, 100, corners);
  int32_t params[4];
  ASSERT_EQ(rotate_region(&picture.image, &target, corners, 5, params, nullptr), 0);
  int32_t white = 0, inside = 0;
  // Adds 1 to white for a 255 and 1 to inside for a 40. Any other value adds 0, so a blended pixel
  // at the border would leave the sum below 3600 and fail the last check.
  for (unsigned char p : pixels) (p == 255 ? white : inside) += (p == 255 || p == 40);
  EXPECT_GT(white, 0);
  EXPECT_GT(inside, 0);
  EXPECT_EQ(white + inside, 60 * 60);
  // Upright: the identity mapping of a rectangle well inside.
  eye_turned_corners(10, 10, 69, 69, 12, 100, 100, corners);
  EXPECT_GE(corners[0], 0);
  picture.image.format = 0x302;
  EXPECT_EQ(rotate_region(&picture.image, &target, corners, 5, params, nullptr), 3);
}

TEST_F(EyePairTest, BlobFinderStopsOnAFlatStrip) {
  Grey picture(120, 120, 77);
  int32_t a[2], b[2];
  ASSERT_EQ(find_eye_blobs(&picture.image, 10, 10, 109, 109, 1, a, b, arena_), 0);
  // The same corner rule as for a flat face in the full detection: 10 + 9 = 19 and 10 + 396 / 25 =
  // 25.
  EXPECT_EQ(a[0], 10 + 99 / 10);
  EXPECT_EQ(a[1], 10 + 4 * 99 / 25);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  // Two dark bars: one point on each.
  for (int32_t y = 38; y < 42; ++y)
    for (int32_t x = 30; x < 45; ++x) picture.At(x, y) = picture.At(x + 45, y) = 10;
  ASSERT_EQ(find_eye_blobs(&picture.image, 10, 10, 109, 109, 1, a, b, arena_), 0);
  // The bars cover columns 30 to 44 and 75 to 89 in rows 38 to 41, so their centres are near (37,
  // 40) and (82, 40). The points may be 4 pixels off, and the left one has to come first.
  EXPECT_NEAR(a[0], 37, 4);
  EXPECT_NEAR(a[1], 40, 4);
  EXPECT_NEAR(b[0], 82, 4);
  EXPECT_NEAR(b[1], 40, 4);
}

// A refinement model of one stage without features that every window with
// contrast passes.
std::vector<unsigned char> PassModel() {
  // Writes 5 + 14 + 1 = 20 integers, 80 bytes in all. The reader takes them by position, so none
  // may be added, dropped or moved.
  std::vector<unsigned char> m;
  auto i32 = [&](int32_t v) {
    // Lowest byte first, whatever the host's byte order. The cast to unsigned keeps the shift well
    // defined for negatives: -2 becomes FE FF FF FF.
    for (int i = 0; i < 4; ++i) m.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * i)));
  };
  for (int32_t v : {0, 1, 0, 20, 20}) i32(v);
  for (int i = 0; i < 14; ++i) i32(0);
  i32(-2);
  return m;
}

TEST_F(EyePairTest, RefinementMirrorsALoneSecondEye) {
  const std::vector<unsigned char> model = PassModel();
  EyeRefineStage* stage = nullptr;
  ASSERT_EQ(eyerefine_create_from(arena_, model.data(), &stage), 0);
  // The face's left half flat, its right half textured: only the second
  // window gives a detection.
  Grey picture(200, 200, 100);
  std::mt19937 random(9);
  // The face spans columns 50 to 149, so noise from column 100 on fills exactly its right half.
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 100; x < 200; ++x) picture.At(x, y) = static_cast<unsigned char>(random());
  int32_t box[4] = {50, 50, 149, 149};
  int32_t orientation = 1;
  EyeFaceList faces{box, &orientation, 1};
  EyePairRecord record{};
  int32_t found = 0;
  // The caller supplies the result here, one record and one found flag, in place of the one a
  // detector owns.
  EyePairResult result{&record, &found, 1, 0};
  ASSERT_EQ(eyerefine_run(arena_, stage, &picture.image, &faces, &result, nullptr, nullptr), 0);
  EXPECT_EQ(record.status, 2);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(result.found_count, 1);
  EXPECT_GE(record.x2, 100);
  // The lone eye is reflected about x = 100, the middle of the face: left edge 50 and width 100
  // give c1 = 200 - c2, so a centre at 120 would put the other at 80. Half widths are shifted as
  // integers, which makes the equality exact.
  const int32_t c1 = record.x1 + (record.w1 >> 1), c2 = record.x2 + (record.w2 >> 1);
  EXPECT_EQ(c1, 2 * 50 + 100 - c2);
  EXPECT_EQ(record.y1, record.y2);
  EXPECT_EQ(record.w1, record.w2);

  // Neither window with contrast: the record stays as it was.
  Grey flat(200, 200, 100);
  // Distinct values in all fields, so that a write to one of them shows in the comparison.
  EyePairRecord untouched{1, 2, 3, 4, 5, 6, 7, 8, 1};
  EyePairRecord copy = untouched;
  // The run before left this at 1. It must be cleared, or the check for 0 below would see the old
  // answer.
  found = 0;
  result = {&untouched, &found, 1, 0};
  ASSERT_EQ(eyerefine_run(arena_, stage, &flat.image, &faces, &result, nullptr, nullptr), 0);
  EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof copy), 0);
  EXPECT_EQ(found, 0);

  // A progress answer of 1 ends the scale loop with no detection.
  found = 0;
  record = {};
  result = {&record, &found, 1, 0};
  int32_t calls = 0;
  // Captures nothing, so it converts to a plain function pointer; the counter travels through the
  // user argument instead.
  auto stop = [](int32_t, void* user) -> int32_t {
    ++*static_cast<int32_t*>(user);
    return 1;
  };
  ASSERT_EQ(eyerefine_run(arena_, stage, &picture.image, &faces, &result, stop, &calls), 0);
  EXPECT_EQ(found, 0);
  // One call for each of the two eye windows: the answer ends the search in the current window,
  // and the other is still begun. Stopping is not an error, so the run returns 0.
  EXPECT_EQ(calls, 2);
  eyerefine_release(arena_, stage);
  EXPECT_TRUE(ArenaWhole());
}

TEST(EyeRefineGroupTest, WidthsWithinOneFifthGroup) {
  std::vector<unsigned char> buffer(1 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  CoreStorage* storage = core_storage_create(0, arena);
  // Against a width of 10, a fifth more is 12: a width of 12 still joins the group and 13 does
  // not.
  for (int32_t w2 : {12, 13}) {
    CoreSeq* in = core_seq_create(0, CORE_SEQ_MIN_HEADER, sizeof(EyeRefineCandidate), storage, arena);
    CoreSeq* out = core_seq_create(0, CORE_SEQ_MIN_HEADER, sizeof(EyeRefineCandidate), storage, arena);
    const EyeRefineCandidate a{0, 20, 20, 10, 10, 0, 5, 0}, b{0, 20, 20, w2, 10, 0, 7, 0};
    core_seq_push(in, &a, arena);
    core_seq_push(in, &b, arena);
    // A group needs 2 members to survive. With width 13 each candidate stands alone, both are
    // dropped and out stays empty.
    refine_group(in, storage, out, 2, arena);
    ASSERT_EQ(out->total, w2 == 12 ? 1 : 0) << w2;
    if (w2 == 12) {
      const auto* d = reinterpret_cast<const EyeRefineCandidate*>(core_seq_get_elem(out, 0, nullptr));
      // The mean is rounded to nearest as (2 * sum + n) / (2 * n), here with a sum of 10 + 12 = 22
      // and n = 2. The margin is not averaged: the larger of 5 and 7 is kept.
      EXPECT_EQ(d->width, 11);  // (2 * 22 + 2) / 4
      EXPECT_EQ(d->margin_low, 7u);
    }
  }
  core_storage_release(&storage, arena);
}

// ---- Photographs ----

Grey ReadPgm(const std::string& path) {
  // Reads a binary PGM with one byte per pixel and a header of four plain tokens, without comment
  // lines. Failure is reported as width 0; a file that cannot be opened leaves w and h at 0 and
  // ends the same way.
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  // Exactly one whitespace byte separates the header from the pixels. Skipping more could swallow
  // pixels whose value happens to be that of a space or newline.
  in.get();
  Grey g(w, h, 0);
  in.read(reinterpret_cast<char*>(g.pixels.data()), static_cast<std::streamsize>(g.pixels.size()));
  if (magic != "P5" || !in) g.width = 0;
  return g;
}

// Coordinates refer to the picture as the detector sees it, after any flip. The mirrored row has
// each x taken from 511, so 246 becomes 265, and left and right, like first and second eye, change
// places.
struct Portrait {
  const char* file;
  bool mirrored;           // the photograph flipped left to right
  int32_t face[4];         // left, top, right, bottom
  int32_t first_eye[2];    // reference centres, measured by hand
  int32_t second_eye[2];
};

TEST_F(EyePairTest, PortraitEyesWithinATenthOfTheirDistance) {
  // The mirrored photograph puts the other eye in the first region.
  const Portrait portraits[] = {{"astronaut.pgm", false, {163, 58, 283, 178}, {203, 101}, {246, 103}},
                                {"astronaut.pgm", true, {228, 58, 348, 178}, {265, 103}, {308, 101}}};
  EyePairDetector* detector = nullptr;
  ASSERT_EQ(eyepair_create(arena_, &detector), 0);
  for (const Portrait& p : portraits) {
    Grey photo = ReadPgm(std::string(FCX_TEST_DATA) + "/" + p.file);
    ASSERT_GT(photo.width, 0) << p.file;
    // Stops at half the width, as going on would swap every pair back. With an odd width the
    // middle column stays where it is.
    if (p.mirrored)
      for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width / 2; ++x) std::swap(photo.At(x, y), photo.At(photo.width - 1 - x, y));
    // Points the image at the pixels of this object and takes over its sizes, since the Grey came
    // out of a function by value.
    photo.Wire();
    int32_t box[4] = {p.face[0], p.face[1], p.face[2], p.face[3]};
    int32_t orientation = 1;
    EyeFaceList faces{box, &orientation, 1};
    EyePairResult* result = nullptr;
    ASSERT_EQ(eyepair_detect(arena_, detector, &photo.image, &faces, &result, nullptr, nullptr), 0);
    const EyePairRecord& r = result->pairs[0];
    ASSERT_EQ(r.status, 2);
    // About 43 pixels for both portraits, which allows each eye centre an error of roughly 4.3.
    const double distance = std::hypot(p.second_eye[0] - p.first_eye[0], p.second_eye[1] - p.first_eye[1]);
    const double e1 = std::hypot(r.x1 + r.w1 / 2.0 - p.first_eye[0], r.y1 + r.h1 / 2.0 - p.first_eye[1]);
    const double e2 = std::hypot(r.x2 + r.w2 / 2.0 - p.second_eye[0], r.y2 + r.h2 / 2.0 - p.second_eye[1]);
    EXPECT_LE(e1, distance / 10) << p.file << ": first eye box " << r.x1 << "," << r.y1 << " " << r.w1 << "x" << r.h1;
    EXPECT_LE(e2, distance / 10) << p.file << ": second eye box " << r.x2 << "," << r.y2 << " " << r.w2 << "x" << r.h2;

    // The boxes drawn in red over the photograph, the face in green.
    std::vector<unsigned char> rgb(static_cast<size_t>(photo.width) * photo.height * 3);
    for (size_t i = 0; i < photo.pixels.size(); ++i) rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = photo.pixels[i];
    // Draws an outline one pixel thick; channel 0 gives red and 1 green.
    auto frame = [&](int32_t x, int32_t y, int32_t w, int32_t h, int channel) {
      auto dot = [&](int32_t px, int32_t py) {
        // A box may reach over the photograph's edge, and without this test its outline would be
        // written outside the rgb vector.
        if (px < 0 || py < 0 || px >= photo.width || py >= photo.height) return;
        unsigned char* q = &rgb[(static_cast<size_t>(py) * photo.width + px) * 3];
        q[0] = q[1] = q[2] = 0;
        q[channel] = 255;
      };
      for (int32_t i = 0; i < w; ++i) dot(x + i, y), dot(x + i, y + h - 1);
      for (int32_t i = 0; i < h; ++i) dot(x, y + i), dot(x + w - 1, y + i);
    };
    // The box has inclusive edges, so its width is right - left + 1. It is drawn before the eyes,
    // which stay visible where lines cross.
    frame(box[0], box[1], box[2] - box[0] + 1, box[3] - box[1] + 1, 1);
    frame(r.x1, r.y1, r.w1, r.h1, 0);
    frame(r.x2, r.y2, r.w2, r.h2, 0);
    const std::string out = std::string("eyepair_") + (p.mirrored ? "mirrored_" : "") + p.file + ".png";
    WritePng(out, photo.width, photo.height, rgb);
    // Opened at the end, so tellg gives the file size. If the file is missing it gives -1 and the
    // check fails.
    std::ifstream check(out, std::ios::binary | std::ios::ate);
    // More bytes than the raw pixels are expected, which holds as long as WritePng stores them
    // uncompressed. A writer that compresses would need another bound here.
    EXPECT_GT(static_cast<int64_t>(check.tellg()), int64_t{photo.width} * photo.height * 3) << out;
    std::printf("%s: eye centres %.1f and %.1f px off, eye distance %.1f; boxes drawn in %s\n", p.file, e1, e2,
                distance, out.c_str());
  }
  eyepair_release(arena_, detector);
}

}  // namespace
