// Converting a 12-megapixel picture between YUYV and B, G, R with
// liImgConvert, beside OpenCV's cvtColor (python3-opencv, one thread) in the
// same run. OpenCV has no B, G, R -> YUYV, so the forward direction is set
// beside its B, G, R -> Y, U, V (4:4:4) alone, the nearest work without the
// 4:2:2 pack ours does as well. The two sides take turns, best of kRounds
// each; prints the times and the ratio ours / OpenCV (goal: at most 1.0).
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

#include "OpenCvSide.h"

namespace {

constexpr int kRounds = 25;

LiImage Record(uint32_t code, int32_t w, int32_t h, std::vector<uint8_t>& pixels, int32_t pitch) {
  LiImage img{};
  img.width = w;
  img.height = h;
  img.format = static_cast<intptr_t>(code);
  img.pitch = pitch;
  img.data = reinterpret_cast<intptr_t>(pixels.data());
  return img;
}

// The OpenCV side: YUYV -> B, G, R and B, G, R -> Y, U, V on pictures of
// the same size, into pictures made beforehand as ours are.
std::string OpenCvScript(int w, int h) {
  return "import cv2, numpy as np\n"
         "cv2.setNumThreads(1)\n"
         "w, h = " + std::to_string(w) + ", " + std::to_string(h) + "\n"
         "rng = np.random.default_rng(1)\n"
         "bgr = rng.integers(0, 256, (h, w, 3), dtype=np.uint8)\n"
         "yuyv = rng.integers(0, 256, (h, w, 2), dtype=np.uint8)\n"
         "back = np.empty_like(bgr)\n"
         "yuv = np.empty_like(bgr)\n"
         "cases = {'to': lambda: cv2.cvtColor(yuyv, cv2.COLOR_YUV2BGR_YUYV, dst=back),\n"
         "         'from': lambda: cv2.cvtColor(bgr, cv2.COLOR_BGR2YUV, dst=yuv)}\n";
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
  zx::bench::OpenCvSide side(OpenCvScript(w, h));
  // Each side in turn, the best of many runs each.
  const zx::bench::Pair from = zx::bench::Interleaved(kRounds, [&] { liImgConvert(&b, &y); }, side, "from");
  const zx::bench::Pair to = zx::bench::Interleaved(kRounds, [&] { liImgConvert(&y, &r); }, side, "to");
  std::printf("%d x %d pixels, best of %d runs a side, taken in turn\n", w, h, kRounds);
  std::printf("liImgConvert YUYV -> B,G,R   %8.1f ms\n", to.ours * 1e3);
  std::printf("liImgConvert B,G,R -> YUYV   %8.1f ms\n", from.ours * 1e3);
  if (from.theirs < 0 || to.theirs < 0) {
    std::printf("OpenCV (python3-opencv) not available\n");
    return 1;
  }
  std::printf("cvtColor YUV2BGR_YUYV        %8.1f ms   ratio %.2f\n", to.theirs * 1e3, to.ours / to.theirs);
  std::printf("cvtColor BGR2YUV (4:4:4)     %8.1f ms   ratio %.2f (goal <= 1.0)\n", from.theirs * 1e3,
              from.ours / from.theirs);
  std::printf("both directions: ratio %.2f (goal <= 1.0)\n", (to.ours + from.ours) / (to.theirs + from.theirs));
  return 0;
}
