// fcx's landmark search per face: one handle, many searches on a 640-pixel-
// wide portrait as the make-up engine hands it over (YUYV), on one thread;
// and the coarse locator (GetFacialFeatures) alone. Beside it, where Debian's
// libdlib-dev and libdlib-data are installed, dlib's 68-point shape predictor
// on the same picture and face box (goal: fcx at most its time a face);
// elsewhere the absolute goal of 3,000 microseconds a face.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#if defined(FCX_DLIB_MODEL)
#include <dlib/image_processing/shape_predictor.h>
#include <dlib/serialize.h>
#endif

#include "facefeatures/ModelBlock.h"
#include "search/FcxContext.h"
#include "search/FcxSearch.h"

namespace {

// The 320 x 320 crop at (100, 0) of the grey portrait, doubled to 640 x 640
// by pixel repetition, luma in the first byte of each pixel.
std::vector<unsigned char> Picture() {
  std::ifstream in(FCX_PORTRAIT, std::ios::binary);
  std::string magic;
  int32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<unsigned char> grey(static_cast<size_t>(w) * h);
  in.read(reinterpret_cast<char*>(grey.data()), static_cast<std::streamsize>(grey.size()));
  if (!in || w < 420 || h < 320) {
    std::fprintf(stderr, "cannot read %s\n", FCX_PORTRAIT);
    std::exit(1);
  }
  std::vector<unsigned char> out(640 * 640 * 2, 128);
  for (int32_t y = 0; y < 640; ++y)
    for (int32_t x = 0; x < 640; ++x) out[(static_cast<size_t>(y) * 640 + x) * 2] = grey[(y / 2) * w + 100 + x / 2];
  return out;
}

void Quiet(const char*, void*) {}

template <typename F>
double MicrosecondsEach(int runs, F&& run) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) run(i);
    best = std::min(best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return best / runs;
}

}  // namespace

int main() {
  std::vector<unsigned char> pixels = Picture();
  fcx_image image{FCX_FORMAT_YUYV, pixels.data(), 640, 640, 1280};
  std::vector<unsigned char> buffer(52428800);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  fcx_handle handle = fcx_create_from_block(arena, fcx_model_block);
  if (!handle) {
    std::fprintf(stderr, "fcx_create failed\n");
    return 1;
  }
  fcx_set_trace_sink(Quiet, nullptr);
  fcx_point points[FCX_LANDMARKS];
  fcx_point coarse[16];
  bool ok = true;
  // Face boxes a few pixels apart, as successive detections give them.
  const double search = MicrosecondsEach(50, [&](int i) {
    ok = ok && fcx_search_face(handle, arena, &image, 124 + i % 5, 114 + i % 3, 240, 240, points, nullptr) == FCX_OK;
  });
  const double locate = MicrosecondsEach(50, [&](int i) { fcx_locate16(arena, &image, 124 + i % 5, 114 + i % 3, 240, 240, coarse); });
  fcx_context_release(&handle, arena);
  std::printf("fcx_search per face (640-pixel picture, 240-pixel face): %.0f us\n", search);
  std::printf("GetFacialFeatures alone: %.0f us\n", locate);
#if defined(FCX_DLIB_MODEL)
  dlib::shape_predictor predictor;
  dlib::deserialize(FCX_DLIB_MODEL) >> predictor;
  dlib::array2d<unsigned char> grey(640, 640);
  for (long y = 0; y < 640; ++y)
    for (long x = 0; x < 640; ++x) grey[y][x] = pixels[(static_cast<size_t>(y) * 640 + x) * 2];
  long sink = 0;
  const double dlibEach = MicrosecondsEach(50, [&](int i) {
    const dlib::rectangle box(124 + i % 5, 114 + i % 3, 124 + i % 5 + 239, 114 + i % 3 + 239);
    sink += predictor(grey, box).part(30).x();
  });
  std::printf("dlib shape_predictor (68 points) per face: %.0f us (checksum %ld)\n", dlibEach, sink);
  std::printf("ratio fcx / dlib: %.2f (goal <= 1.0)\n", search / dlibEach);
#else
  std::printf("ratio to the absolute goal of 3000 us: %.2f (dlib not installed)\n", search / 3000.0);
#endif
  return ok ? 0 : 1;
}
