// Skin smoothing with the make-up engine's settings (mode 2, flag 1, level 50)
// on 1- and 4-megapixel YUYV face crops, beside OpenCV's guided filter of the
// same luma plane (cv2.ximgproc.guidedFilter, the plane as its own guide,
// radius 8, eps 0.01 x 255^2, one thread; python3-opencv) in the same run.
// Skin whitening's time is printed as well. The crops are the test photograph
// scaled up. Best of 5 each; prints ms per megapixel and the ratio ours /
// OpenCV (goal: at most 1.0). Without python3-opencv (it is not on the CI
// machines) only our times are printed and the ratio is skipped.
//
//   skin_smooth_bench
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "skinsmooth/SkinSmooth.h"
#include "skinwhite/SkinWhite.h"

#include "BenchSupport.h"

namespace {

LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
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

// The photograph (B, G, R, 3 bytes a pixel, no padding).
bool ReadPhoto(std::vector<uint8_t>* px, int32_t* w, int32_t* h) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, SKIN_BENCH_PHOTO)) return false;
  img.format = PNG_FORMAT_BGR;
  *w = static_cast<int32_t>(img.width);
  *h = static_cast<int32_t>(img.height);
  px->assign(static_cast<size_t>(3 * *w) * *h, 0);
  return png_image_finish_read(&img, nullptr, px->data(), 3 * *w, nullptr) != 0;
}

// The photograph scaled (nearest neighbour, then a 3 x 3 blur against blocks)
// to side x side and converted to YUYV.
std::vector<uint8_t> Crop(const std::vector<uint8_t>& photo, int32_t pw, int32_t ph, int32_t side) {
  const int32_t pitch = liAlign4(3 * side);
  std::vector<uint8_t> bgr(static_cast<size_t>(pitch) * side), yuyv(static_cast<size_t>(2 * side) * side);
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x)
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int32_t sx = std::clamp((x + dx) * pw / side, 0, pw - 1);
            const int32_t sy = std::clamp((y + dy) * ph / side, 0, ph - 1);
            sum += photo[(static_cast<size_t>(sy) * pw + sx) * 3 + c];
          }
        bgr[static_cast<size_t>(y) * pitch + 3 * x + c] = static_cast<uint8_t>((sum + 4) / 9);
      }
  LiImage from = Record(side, side, LI_BGR, pitch, bgr.data());
  LiImage to = Record(side, side, LI_YUYV, 2 * side, yuyv.data());
  liImgConvert(&from, &to);
  return yuyv;
}

// OpenCV's best time (seconds) for the guided filter of the luma plane of
// the YUYV file at `path`; false when python3-opencv is missing.
bool GuidedFilterTime(const std::string& path, int side, double* seconds) {
  const std::string script =
      "import sys, time\n"
      "try:\n"
      "  import cv2, numpy as np\n"
      "  gf = cv2.ximgproc.guidedFilter\n"
      "except Exception:\n"
      "  print('none'); sys.exit(0)\n"
      "cv2.setNumThreads(1)\n"
      "side = " + std::to_string(side) + "\n"
      "y = np.fromfile('" + path + "', dtype=np.uint8).reshape(side, side * 2)[:, 0::2].copy()\n"
      "t = 1e9\n"
      "for _ in range(5):\n"
      "  s = time.perf_counter(); gf(y, y, 8, 0.01 * 255 * 255); t = min(t, time.perf_counter() - s)\n"
      "print(t)\n";
  return std::sscanf(zx::bench::RunPython(script).c_str(), "%lf", seconds) == 1;
}

}  // namespace

int main() {
  std::vector<uint8_t> photo;
  int32_t pw = 0, ph = 0;
  if (!ReadPhoto(&photo, &pw, &ph)) {
    std::fprintf(stderr, "skin_smooth_bench: cannot read %s\n", SKIN_BENCH_PHOTO);
    return 1;
  }
  bool have_opencv = true;
  double ours_total = 0, cv_total = 0;
  for (const int32_t side : {1000, 2000}) {
    const double mp = side * double(side) / 1e6;
    const std::vector<uint8_t> source = Crop(photo, pw, ph, side);
    // The face box of the photograph (64..164 of its 224 pixels), scaled.
    LiRect face = {64 * side / pw, 64 * side / ph, 164 * side / pw, 164 * side / ph};
    LiFaces faces = {&face, 1};
    std::vector<uint8_t> work;

    FsHandle* fh = nullptr;
    ZFS_Init(nullptr, &fh);
    ZFS_SetMode(fh, 2);
    ZFS_SetFlag(fh, 1);
    ZFS_SetLevel(fh, 50);
    int32_t rc = 0;
    const double smooth = BestOf(5, [&] {
      work = source;
      LiImage img = Record(side, side, 2, 2 * side, work.data());  // caller index 2: YUYV
      rc |= ZFS_Face_Smoothing(fh, &img, &faces, &img, nullptr, nullptr);
    });
    ZFS_UnInit(fh);

    ZswHandle* wh = nullptr;
    ZSW_Init(nullptr, &wh);
    const double whiten = BestOf(5, [&] {
      work = source;
      LiImage img = Record(side, side, 2, 2 * side, work.data());
      rc |= ZSW_Skin_Whitening(wh, &img, &faces, &img, nullptr, nullptr);
    });
    ZSW_UnInit(wh);
    if (rc != 0) {
      std::fprintf(stderr, "skin_smooth_bench: an effect failed (%d)\n", rc);
      return 1;
    }

    std::printf("%d x %d YUYV (%.0f MP)\n", side, side, mp);
    std::printf("  ZFS_Face_Smoothing        %8.1f ms/MP\n", smooth * 1e3 / mp);
    std::printf("  ZSW_Skin_Whitening        %8.1f ms/MP\n", whiten * 1e3 / mp);
    ours_total += smooth;

    double cv = 0;
    const std::string path = "/tmp/skin_smooth_bench.yuyv";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(source.data(), 1, source.size(), f);
      std::fclose(f);
    }
    const bool ok = have_opencv && GuidedFilterTime(path, side, &cv);
    std::remove(path.c_str());
    if (!ok) {
      have_opencv = false;
      std::printf("  guided filter: python3-opencv (cv2.ximgproc) not available, ratio skipped\n");
      continue;
    }
    std::printf("  OpenCV guidedFilter      %8.1f ms/MP   ratio %.2f\n", cv * 1e3 / mp, smooth / cv);
    cv_total += cv;
  }
  if (have_opencv) std::printf("smoothing: ratio %.2f (goal <= 1.0)\n", ours_total / cv_total);
  return 0;
}
