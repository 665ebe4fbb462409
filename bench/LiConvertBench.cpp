// Converting a 12-megapixel picture between YUYV and B, G, R with
// liImgConvert, beside OpenCV's cvtColor (python3-opencv, one thread) in the
// same run. OpenCV has no B, G, R -> YUYV, so the forward direction is set
// beside its B, G, R -> Y, U, V (4:4:4), the nearest work. Best of 5 each;
// prints the times and the ratio ours / OpenCV (goal: at most 1.0).
//
//   licommon_convert_bench [width height]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/LiImage.h"

#include "BenchSupport.h"

namespace {

LiImage Record(uint32_t code, int32_t w, int32_t h, std::vector<uint8_t>& pixels, int32_t pitch) {
  LiImage img{};
  img.width = w;
  img.height = h;
  img.format = static_cast<intptr_t>(code);
  img.pitch = pitch;
  img.data = reinterpret_cast<intptr_t>(pixels.data());
  return img;
}

template <typename F>
double BestOf(int runs, F f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// OpenCV's best times (seconds) for YUYV -> B, G, R and B, G, R -> Y, U, V.
bool OpenCvTimes(int w, int h, double* to_bgr, double* from_bgr) {
  const std::string script =
      "import time, cv2, numpy as np\n"
      "cv2.setNumThreads(1)\n"
      "w, h = " + std::to_string(w) + ", " + std::to_string(h) + "\n"
      "rng = np.random.default_rng(1)\n"
      "bgr = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)\n"
      "yuyv = rng.integers(0, 256, (h, w, 2), dtype=np.uint8)\n"
      "def best(f):\n"
      "  t = 1e9\n"
      "  for _ in range(5):\n"
      "    s = time.perf_counter(); f(); t = min(t, time.perf_counter() - s)\n"
      "  return t\n"
      "print(best(lambda: cv2.cvtColor(yuyv, cv2.COLOR_YUV2BGR_YUYV)), best(lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV)))\n";
  return std::sscanf(zx::bench::RunPython(script).c_str(), "%lf %lf", to_bgr, from_bgr) == 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int w = argc > 2 ? std::atoi(argv[1]) : 4000, h = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int bgr_pitch = liAlign4(3 * w), yuyv_pitch = liAlign4(2 * w);
  std::vector<uint8_t> bgr(static_cast<size_t>(bgr_pitch) * h), yuyv(static_cast<size_t>(yuyv_pitch) * h),
      back(bgr.size());
  std::mt19937 rng(1);
  for (auto& b : bgr) b = static_cast<uint8_t>(rng());
  LiImage b = Record(LI_BGR, w, h, bgr, bgr_pitch), y = Record(LI_YUYV, w, h, yuyv, yuyv_pitch),
          r = Record(LI_BGR, w, h, back, bgr_pitch);
  const double ours_from = BestOf(5, [&] { liImgConvert(&b, &y); });
  const double ours_to = BestOf(5, [&] { liImgConvert(&y, &r); });
  double cv_to = 0, cv_from = 0;
  std::printf("%d x %d pixels\n", w, h);
  std::printf("liImgConvert YUYV -> B,G,R   %8.1f ms\n", ours_to * 1e3);
  std::printf("liImgConvert B,G,R -> YUYV   %8.1f ms\n", ours_from * 1e3);
  if (!OpenCvTimes(w, h, &cv_to, &cv_from)) {
    std::printf("OpenCV (python3-opencv) not available\n");
    return 1;
  }
  std::printf("cvtColor YUV2BGR_YUYV        %8.1f ms   ratio %.2f\n", cv_to * 1e3, ours_to / cv_to);
  std::printf("cvtColor BGR2YUV (4:4:4)     %8.1f ms   ratio %.2f\n", cv_from * 1e3, ours_from / cv_from);
  std::printf("both directions: ratio %.2f (goal <= 1.0)\n", (ours_to + ours_from) / (cv_to + cv_from));
  return 0;
}
