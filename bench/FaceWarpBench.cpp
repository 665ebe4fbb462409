// Face reshaping on YUYV face crops, beside OpenCV (python3-opencv, one
// thread) in the same run: thin face and smile (ZFW_Face_Warping at level
// 100, less the plain copy it starts with) against remap with a precomputed
// fixed-point map (convertMaps, INTER_LINEAR) over a three-channel region of
// the same size. Prints milliseconds per megapixel of region and the ratio
// ours / OpenCV (goal <= 1.5).
//
//   facewarp_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "facewarp/FaceWarp.h"

namespace {

// Answers the fastest of the runs in seconds, so a run slowed by other load on the machine doesn't
// count.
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

// Rec wraps a pixel vector without copying it: the image holds only a pointer into px, so the
// vector must stay alive and keep its size while the image is in use.
struct Crop {
  int size;
  std::vector<uint8_t> bytes, out;
  std::vector<fcx_point> lm;
  LiImage Rec(std::vector<uint8_t>& px) const {
    LiImage r{};
    r.width = size;
    r.height = size;
    r.format = ZFW_FORMAT_YUYV;
    r.pitch = 2 * size;
    r.data = reinterpret_cast<intptr_t>(px.data());
    return r;
  }
};

Crop MakeCrop(int size) {
  Crop c{size, std::vector<uint8_t>(size_t(size) * 2 * size), std::vector<uint8_t>(size_t(size) * 2 * size),
         std::vector<fcx_point>(95)};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // YUYV takes two bytes a pixel: luma first, then U at even x and V at odd x.
      uint8_t* p = &c.bytes[(size_t(y) * size + x) * 2];
      p[0] = uint8_t(140 + (x * 7 + y * 13) % 31);
      p[1] = uint8_t((x & 1) ? 150 : 110);
    }
  // The table is laid out for a 640-pixel crop. At 2048 the scale is 3.2, so landmark 39 moves
  // from 200,280 to 640,896.
  const double s = size / 640.0;
  // Landmarks the table leaves out share one point in mid-face.
  std::fill(c.lm.begin(), c.lm.end(), fcx_point{int(320 * s), int(330 * s)});
  const int table[][3] = {{39, 200, 280}, {57, 440, 280}, {75, 250, 450}, {81, 390, 450}, {65, 290, 320},
                          {72, 350, 320}, {67, 280, 390}, {70, 360, 390}, {3, 150, 420},  {15, 490, 420},
                          {23, 270, 230}, {24, 290, 234}, {30, 370, 230}, {29, 350, 234}, {63, 305, 290},
                          {74, 335, 290}};
  for (const auto& t : table) c.lm[t[0]] = fcx_point{int(t[1] * s), int(t[2] * s)};
  return c;
}

// Seconds of the best of seven warps, or -1 on failure. A non-null region also receives the first
// rectangle the warp prepares, found before the timing starts and so not counted.
double Ours(Crop& c, int mode, int level, LiRect* region) {
  ZfwHandle* h = nullptr;
  if (ZFW_Init(nullptr, mode, &h) != 0) return -1;
  ZFW_SetLevel(h, level);
  LiRect face{0, 0, c.size, c.size};
  LiFacesWarp faces{&face, 0, 1, c.lm.data(), 95};
  LiImage src = c.Rec(c.bytes), dst = c.Rec(c.out);
  if (region != nullptr) {
    ZfwRegionList* list = nullptr;
    if (ZFW_PrepareFace(h, &src, &face, c.lm.data(), 95, mode, h->level, &list) != 0 || list->count == 0) return -1;
    *region = list->rects[0];
    ZFW_FreeRegions(nullptr, h->field);
  }
  int rc = 0;
  // The codes are ORed together, so one failed run voids the result; a run that failed early could
  // otherwise win as the fastest.
  const double t = BestOf(7, [&] { rc |= ZFW_Face_Warping(h, &src, &faces, &dst); });
  ZFW_UnInit(h);
  return rc == 0 ? t : -1;
}

// The picture and maps are built outside the timer, so only remap counts. The map shifts x by a
// tenth of its distance from the centre, fading to nothing at the ellipse's edge: for w = h = 200,
// the pixel 150,100 has r2 = 0.25 and shifts by 0.75 * 0.1 * 50 = 3.75 pixels.
double OpenCv(int w, int h) {
  const std::string script =
      "import time, cv2, numpy as np\n"
      "cv2.setNumThreads(1)\n"
      "w, h = " + std::to_string(w) + ", " + std::to_string(h) + "\n"
      "img = (np.indices((h, w)).sum(0) % 251).astype(np.uint8)\n"
      "img = np.dstack([img, img, img]).copy()\n"
      "ys, xs = np.indices((h, w), dtype=np.float32)\n"
      "u = (xs - w / 2) / (w / 2); v = (ys - h / 2) / (h / 2)\n"
      "r2 = np.minimum(u * u + v * v, 1)\n"
      "mx = (xs + (1 - r2) * 0.1 * (xs - w / 2)).astype(np.float32)\n"
      "my = ys.astype(np.float32)\n"
      "m1, m2 = cv2.convertMaps(mx, my, cv2.CV_16SC2)\n"
      "best = 1e9\n"
      "for i in range(7):\n"
      "  t = time.perf_counter(); out = cv2.remap(img, m1, m2, cv2.INTER_LINEAR); best = min(best, time.perf_counter() - t)\n"
      "print(best)\n";
  double t = -1;
  // Output that doesn't start with a number, as when Python or cv2 is absent, becomes -1.
  return std::sscanf(zx::bench::RunPython(script).c_str(), "%lf", &t) == 1 ? t : -1;
}

}  // namespace

int main() {
  std::printf("%-10s %-6s %12s %12s %14s %14s %8s\n", "effect", "crop", "region", "copy ms", "ours ms/MP",
              "remap ms/MP", "ratio");
  for (int size : {640, 2048}) {
    Crop c = MakeCrop(size);
    // Level 0 gives the copy time, taken once per size and subtracted from both effects.
    const double copy = Ours(c, 1, 0, nullptr);
    for (int mode : {1, 3}) {
      LiRect r{};
      const double full = Ours(c, mode, 100, &r);
      const int w = r.right - r.left, h = r.bottom - r.top;
      const double mp = double(w) * h / 1e6;
      const double cv = OpenCv(w, h);
      // This check also keeps an empty region out of the division below.
      if (full < 0 || copy < 0 || cv < 0 || mp <= 0) {
        std::printf("%-10s %-6d failed\n", mode == 1 ? "thin face" : "smile", size);
        continue;
      }
      // Copy and warp are timed apart, so noise can make the difference negative; it is held at 0.
      // For example, 0.5 ms net over 0.1 megapixel gives 5 ms/MP.
      const double ours = std::max(full - copy, 0.0) * 1e3 / mp, theirs = cv * 1e3 / mp;
      std::printf("%-10s %-6d %5dx%-6d %12.3f %14.3f %14.3f %8.2f\n", mode == 1 ? "thin face" : "smile", size, w, h,
                  copy * 1e3, ours, theirs, ours / theirs);
    }
  }
  return 0;
}
