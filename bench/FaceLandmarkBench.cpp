// fcx's landmark search per face: one handle, many searches on a 640-pixel-
// wide portrait as the make-up engine hands it over (YUYV), on one thread;
// and the coarse locator (GetFacialFeatures) alone. The search runs three
// times: with the shipped block, whose untrained classifiers are decided
// without scanning, and twice with a block of synthetic trained tables whose
// classifiers and cascades score every window they are given (every cascade
// stage passes): what a trained block costs at most, once with the
// mouth-state cascade's last stage refusing, so that the open-mouth search
// runs, and once with it passing, so that the closed-mouth search runs.
// Before the timing, the shipped block's landmarks on the tests' portrait
// and face box are checked against the tests' known answers. Beside them,
// where Debian's libdlib-dev and libdlib-data are installed, dlib's 68-point
// shape predictor on the same picture and face box (goal: fcx at most its
// time a face with the shipped block, at most twice it with the scanning
// blocks); elsewhere the absolute goal of 3,000 microseconds a face. The
// rows take turns in each round of timing.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(FCX_DLIB_MODEL)
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#endif

#include "facefeatures/ModelBlock.h"
#include "search/FcxContext.h"
#include "search/FcxSearch.h"
#include "tests/Portrait.h"
#include "tests/SyntheticStumps.h"

namespace {

void PutFloat(std::vector<unsigned char>& b, size_t at, float v) { std::memcpy(&b[at], &v, 4); }

// Every stage of every cascade passes; the mouth-state cascade's last stage
// refuses (the open-mouth search runs) or passes too (the closed one runs).
// The thresholds lie inside what a stage's running sum can reach, as a
// trained block's do, so that no cascade can be decided from its thresholds
// alone: each one scores its windows.
constexpr float kPassEvery = -2e5f, kRefuseEvery = 2e5f;
std::vector<unsigned char> ScanningBlock(bool closed_mouth) {
  std::vector<unsigned char> b(fcx_model_block, fcx_model_block + FCX_MODEL_SIZE);
  std::mt19937 random(88);
  fcx_synthetic::Stumps(b, random, FCX_MB_FACE_SHAPES, FCX_MB_FACE_THRESHOLDS, FCX_MB_FACE_BINS, 148 * 50, 8, 8);
  for (const size_t eye : {size_t{FCX_MB_LEFT_EYE}, size_t{FCX_MB_RIGHT_EYE}})
    fcx_synthetic::Stumps(b, random, eye + 0x66C, eye + 0x1BE8, eye + 0x3E48, 22 * 50, 10, 10);
  fcx_synthetic::Stumps(b, random, FCX_MB_STATE_SHAPES, FCX_MB_STATE_PAIRS, FCX_MB_STATE_BINS, 220, 24, 16);
  fcx_synthetic::Stumps(b, random, FCX_MB_CLOSED_SHAPES, FCX_MB_CLOSED_PAIRS, FCX_MB_CLOSED_BINS, 1000, 12, 12);
  for (size_t set = 0; set < 3; ++set)
    fcx_synthetic::Stumps(b, random, FCX_MB_OPEN_SHAPES + set * 0x3A98, FCX_MB_OPEN_PAIRS + set * 0x5DC0,
                    FCX_MB_OPEN_BINS + set * 0x2EE00, 3000, 16, 16);
  for (size_t k = 0; k < 3 * 3 * 60; ++k) PutFloat(b, FCX_MB_OPEN_STAGE_THRESHOLDS + 4 * k, kPassEvery);
  for (int k = 0; k < FCX_MOUTH_STATE_STAGES; ++k)
    PutFloat(b, FCX_MB_STATE_THRESHOLDS + 4 * static_cast<size_t>(k),
             k + 1 < FCX_MOUTH_STATE_STAGES || closed_mouth ? kPassEvery : kRefuseEvery);
  return b;
}

// The shipped block's landmarks on the tests' portrait and face box against
// the tests' known answers: the hand-placed points within their tolerances,
// and points 0-74 within 3 pixels of the recorded ones. The misses.
int KnownAnswerMisses(MemArena* arena, const fcx_image& image) {
  fcx_handle handle = fcx_create_from_block(arena, fcx_model_block);
  fcx_point points[FCX_LANDMARKS];
  const int32_t* box = fcx_portrait::kBox;
  int misses = 0;
  if (!handle || fcx_search_face(handle, arena, &image, box[0], box[1], box[2], box[3], points, nullptr) != FCX_OK) {
    std::fprintf(stderr, "the search on the tests' portrait failed\n");
    misses = 1;
  } else {
    for (const fcx_portrait::Landmark& l : fcx_portrait::kHandPlaced) {
      const fcx_point p = points[l.index];
      if (std::hypot(p.x - l.x, p.y - l.y) / fcx_portrait::kEyeDistance > l.tolerance) {
        std::fprintf(stderr, "landmark %d at %d,%d, placed by hand at %.0f,%.0f\n", l.index, p.x, p.y, l.x, l.y);
        ++misses;
      }
    }
    for (int i = 0; i < 75; ++i) {
      const fcx_point p = points[i], known = fcx_portrait::kBefore[0][i];
      if (std::abs(p.x - known.x) > 3 || std::abs(p.y - known.y) > 3) {
        std::fprintf(stderr, "landmark %d at %d,%d, known at %d,%d\n", i, p.x, p.y, known.x, known.y);
        ++misses;
      }
    }
  }
  fcx_context_release(&handle, arena);
  return misses;
}

// Microseconds per run of each timed row, the best of five rounds of 50
// runs; the rows take turns within a round, so that a machine whose load
// changes during the run weighs on every row alike, and on their ratios
// least. A row does its runs and answers the microseconds they took (what
// it sets up around them is not counted).
class Rounds {
 public:
  template <typename F>
  void Add(F&& row) {
    rows_.emplace_back(std::forward<F>(row));
  }
  std::vector<double> Run() const {
    std::vector<double> best(rows_.size(), 1e30);
    for (int round = 0; round < 5; ++round)
      for (size_t r = 0; r < rows_.size(); ++r) best[r] = std::min(best[r], rows_[r](kRuns) / kRuns);
    return best;
  }

 private:
  static constexpr int kRuns = 50;
  std::vector<std::function<double(int)>> rows_;
};

template <typename F>
double Microseconds(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  const fcx_portrait::Yuyv picture = fcx_portrait::Portrait640(FCX_PORTRAIT, 100, 0);
  if (picture.width != 640) {
    std::fprintf(stderr, "cannot read %s\n", FCX_PORTRAIT);
    return 1;
  }
  std::vector<unsigned char> pixels = picture.data;
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 640, 640, 1280};
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  const std::vector<unsigned char> scanning = ScanningBlock(false);
  const std::vector<unsigned char> closed = ScanningBlock(true);
  std::string trace;
  fcx_set_trace_sink([](const char* line, void* user) { static_cast<std::string*>(user)->assign(line); }, &trace);
  const int misses = KnownAnswerMisses(arena, image);
  std::printf("landmarks on the tests' portrait: %s\n", misses ? "DIFFER from the known answers" : "the known answers");
  fcx_point points[FCX_LANDMARKS];
  fcx_point coarse[16];
  bool ok = misses == 0;
  // Face boxes a few pixels apart, as successive detections give them; the
  // trace line says which mouth search ran.
  // A handle a round, made and released outside the timing.
  auto time_search = [&](const unsigned char* block, const char* mouth) {
    return [&, block, mouth](int runs) {
      fcx_handle handle = fcx_create_from_block(arena, block);
      if (!handle) {
        std::fprintf(stderr, "fcx_create failed\n");
        std::exit(1);
      }
      const double taken = Microseconds([&] {
        for (int i = 0; i < runs; ++i) {
          ok = ok && fcx_search_face(handle, arena, &image, 124 + i % 5, 114 + i % 3, 240, 240, points, nullptr) == FCX_OK;
          if (trace.find(mouth) == std::string::npos) {
            std::fprintf(stderr, "expected the %s search, the trace says: %s", mouth, trace.c_str());
            ok = false;
          }
        }
      });
      fcx_context_release(&handle, arena);
      return taken;
    };
  };
  Rounds rounds;
  rounds.Add(time_search(fcx_model_block, "open"));
  rounds.Add(time_search(scanning.data(), "open"));
  rounds.Add(time_search(closed.data(), "closed"));
  rounds.Add([&](int runs) {
    return Microseconds([&] {
      for (int i = 0; i < runs; ++i) fcx_locate16(arena, &image, 124 + i % 5, 114 + i % 3, 240, 240, coarse);
    });
  });
#if defined(FCX_DLIB_MODEL)
  dlib::shape_predictor predictor;
  dlib::deserialize(FCX_DLIB_MODEL) >> predictor;
  dlib::array2d<unsigned char> grey(640, 640);
  for (long y = 0; y < 640; ++y)
    for (long x = 0; x < 640; ++x) grey[y][x] = pixels[(static_cast<size_t>(y) * 640 + x) * 2];
  long sink = 0;
  rounds.Add([&](int runs) {
    return Microseconds([&] {
      for (int i = 0; i < runs; ++i) {
        const dlib::rectangle box(124 + i % 5, 114 + i % 3, 124 + i % 5 + 239, 114 + i % 3 + 239);
        sink += predictor(grey, box).part(30).x();
      }
    });
  });
#endif
  const std::vector<double> each = rounds.Run();
  const double search = each[0], scanned = each[1], scanned_closed = each[2], locate = each[3];
  std::printf("fcx_search per face (640-pixel picture, 240-pixel face), shipped block: %.0f us\n", search);
  std::printf("fcx_search per face, every classifier and cascade scanning, mouth open: %.0f us\n", scanned);
  std::printf("fcx_search per face, every classifier and cascade scanning, mouth closed: %.0f us\n", scanned_closed);
  std::printf("GetFacialFeatures alone: %.0f us\n", locate);
#if defined(FCX_DLIB_MODEL)
  const double dlibEach = each[4];
  std::printf("dlib shape_predictor (68 points) per face: %.0f us (checksum %ld)\n", dlibEach, sink);
  std::printf("ratio fcx / dlib, shipped block: %.2f (goal <= 1.0)\n", search / dlibEach);
  std::printf("ratio fcx / dlib, scanning block, mouth open: %.2f (goal <= 2.0)\n", scanned / dlibEach);
  std::printf("ratio fcx / dlib, scanning block, mouth closed: %.2f (goal <= 2.0)\n", scanned_closed / dlibEach);
#else
  std::printf("ratio to the absolute goal of 3000 us, shipped block: %.2f (dlib not installed)\n", search / 3000.0);
  std::printf("ratio to the absolute goal of 6000 us, scanning block, mouth open: %.2f (dlib not installed)\n",
              scanned / 6000.0);
  std::printf("ratio to the absolute goal of 6000 us, scanning block, mouth closed: %.2f (dlib not installed)\n",
              scanned_closed / 6000.0);
#endif
  fcx_set_trace_sink(nullptr, nullptr);
  return ok ? 0 : 1;
}
