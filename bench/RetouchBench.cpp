// Spot cleaning, teeth whitening and dark-circle removal with the make-up
// engine's settings (spots: mode 34, level 50; teeth: level 80, code 1; dark
// circles: fixed) on the 640-pixel YUYV face crop the engine hands them, in
// place, one face: ms per face, best of 10 each. Dark dots are laid on the
// cheeks so that the spot repair has work to do.
//
// The clone repair of the detected spots alone is also timed beside OpenCV's
// inpaint (Telea, radius 3, one thread; python3-opencv) over the same mask of
// spot pixels, on the same picture in the same run; it prints the ratio ours /
// OpenCV (goal: at most 1.0). Without python3-opencv only our times are printed.
//
//   retouch_bench
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "darkcircle/DarkCircle.h"
#include "spotclean/SpotClean.h"
#include "teethwhite/TeethWhite.h"

#include "BenchSupport.h"

namespace {

constexpr int32_t kSide = 640, kPhoto = 224;

LiImage Record(int32_t w, int32_t h, intptr_t format, int32_t pitch, uint8_t* data) {
  LiImage r{};
  r.width = w;
  r.height = h;
  r.format = format;
  r.pitch = pitch;
  r.data = reinterpret_cast<intptr_t>(data);
  return r;
}

int32_t Up(int32_t v) { return (v * kSide + kPhoto / 2) / kPhoto; }

// The photograph scaled bilinearly to 640 x 640 and converted to YUYV.
bool Crop(std::vector<uint8_t>* yuyv) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, RETOUCH_BENCH_PHOTO)) return false;
  img.format = PNG_FORMAT_BGR;
  const int32_t w = static_cast<int32_t>(img.width), h = static_cast<int32_t>(img.height);
  std::vector<uint8_t> photo(size_t(3 * w) * h);
  if (!png_image_finish_read(&img, nullptr, photo.data(), 3 * w, nullptr)) return false;
  std::vector<uint8_t> bgr(size_t(3 * kSide) * kSide);
  for (int32_t y = 0; y < kSide; ++y)
    for (int32_t x = 0; x < kSide; ++x) {
      const double fx = std::max(0.0, (x + 0.5) * w / kSide - 0.5), fy = std::max(0.0, (y + 0.5) * h / kSide - 0.5);
      const int32_t x0 = std::min(int32_t(fx), w - 1), y0 = std::min(int32_t(fy), h - 1);
      const int32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
      const double ax = fx - x0, ay = fy - y0;
      for (int c = 0; c < 3; ++c) {
        auto at = [&](int32_t yy, int32_t xx) { return double(photo[size_t(yy) * 3 * w + 3 * xx + c]); };
        const double v = (at(y0, x0) * (1 - ax) + at(y0, x1) * ax) * (1 - ay) + (at(y1, x0) * (1 - ax) + at(y1, x1) * ax) * ay;
        bgr[size_t(y) * 3 * kSide + 3 * x + c] = uint8_t(v + 0.5);
      }
    }
  yuyv->assign(size_t(2 * kSide) * kSide, 0);
  LiImage from = Record(kSide, kSide, LI_BGR, 3 * kSide, bgr.data());
  LiImage to = Record(kSide, kSide, LI_YUYV, 2 * kSide, yuyv->data());
  return liImgConvert(&from, &to) == LI_OK;
}

// Hand-placed landmarks of the photograph (the rest at the face's centre).
FaceLandmarks Landmarks() {
  static const int kMarks[][3] = {{39, 81, 93},   {45, 101, 94},  {51, 123, 95},  {57, 147, 94},  {19, 78, 82},
                                  {24, 104, 81},  {29, 122, 82},  {34, 149, 84},  {75, 90, 132},  {78, 113, 131},
                                  {81, 138, 131}, {84, 113, 145}, {3, 67, 115},   {15, 160, 115}, {9, 112, 158},
                                  {65, 104, 121}, {68, 110, 123}, {69, 116, 123}, {72, 123, 121}};
  FaceLandmarks l{};
  for (auto& p : l.points) p = {Up(114), Up(114)};
  for (const auto& m : kMarks) l.points[m[0]] = {Up(m[1]), Up(m[2])};
  return l;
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

// OpenCV's best time (seconds) of inpaint over the picture and mask files;
// false when python3-opencv is missing.
bool InpaintTime(const std::string& picture, const std::string& mask, double* seconds) {
  const std::string script =
      "import sys, time\n"
      "try:\n"
      "  import cv2, numpy as np\n"
      "except Exception:\n"
      "  print('none'); sys.exit(0)\n"
      "cv2.setNumThreads(1)\n"
      "n = " + std::to_string(kSide) + "\n"
      "img = np.fromfile('" + picture + "', dtype=np.uint8).reshape(n, n, 3)\n"
      "mask = np.fromfile('" + mask + "', dtype=np.uint8).reshape(n, n)\n"
      "t = 1e9\n"
      "for _ in range(10):\n"
      "  s = time.perf_counter(); cv2.inpaint(img, mask, 3, cv2.INPAINT_TELEA); t = min(t, time.perf_counter() - s)\n"
      "print(t)\n";
  return std::sscanf(zx::bench::RunPython(script).c_str(), "%lf", seconds) == 1;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main() {
  std::vector<uint8_t> source;
  if (!Crop(&source)) {
    std::fprintf(stderr, "retouch_bench: cannot read %s\n", RETOUCH_BENCH_PHOTO);
    return 1;
  }
  // Dark dots of 3 to 5 pixels on both cheeks.
  const int dots[][3] = {{84, 110, 1}, {90, 116, 4}, {136, 108, 2}, {142, 115, 5}, {94, 106, 2}, {132, 118, 4}};
  for (const auto& d : dots)
    for (int32_t y = Up(d[1]) - 3; y <= Up(d[1]) + 3; ++y)
      for (int32_t x = Up(d[0]) - 3; x <= Up(d[0]) + 3; ++x)
        if ((x - Up(d[0])) * (x - Up(d[0])) + (y - Up(d[1])) * (y - Up(d[1])) <= d[2])
          source[size_t(y) * 2 * kSide + 2 * x] -= 50;
  LiRect face = {Up(64), Up(64), Up(164), Up(164)};
  const FaceLandmarks points = Landmarks();
  std::vector<uint8_t> work;
  int32_t rc = 0;

  ScHandle* sh = nullptr;
  rc |= ZSC_Init(nullptr, 34, &sh);
  rc |= ZSC_SetLevel(sh, 50);
  rc |= ZSC_SetFeaturePts(sh, &points, 95, 1);
  LiFacesSpot spot_faces = {&face, nullptr, 1};
  const double spots = BestOf(10, [&] {
    work = source;
    LiImage img = Record(kSide, kSide, 2, 2 * kSide, work.data());
    rc |= ZSC_Spot_Cleaning(sh, &img, &spot_faces, &img, nullptr, nullptr);
  });

  TwHandle* th = nullptr;
  rc |= ZTW_Init(nullptr, &th);
  rc |= ZTW_SetLevel(th, 80);
  rc |= ZTW_SetFeaturePts(th, &points.points[0].x, 95, 1);
  int32_t code = 1;
  LiFacesTeeth teeth_faces = {&face, 1, &code};
  const double teeth = BestOf(10, [&] {
    work = source;
    LiImage img = Record(kSide, kSide, 2, 2 * kSide, work.data());
    rc |= ZTW_Teeth_Whitening(th, &img, &teeth_faces, &img, nullptr, nullptr);
  });
  ZTW_UnInit(th);

  DcHandle* dh = nullptr;
  rc |= ZDC_Init(nullptr, &dh);
  rc |= ZDC_SetFeaturePts(dh, &points.points[0].x, 95, 1);
  LiFaces dc_faces = {&face, 1};
  const double circles = BestOf(10, [&] {
    work = source;
    LiImage img = Record(kSide, kSide, 2, 2 * kSide, work.data());
    rc |= ZDC_Dark_Circle_Removing(dh, &img, &dc_faces, &img, nullptr, nullptr);
  });
  ZDC_UnInit(dh);

  // The repair alone: spots found (untimed) on a fresh copy each time.
  double repair = 1e9;
  std::vector<uint8_t> mask(size_t(kSide) * kSide);
  int32_t masked = 0;
  for (int i = 0; i < 10; ++i) {
    work = source;
    LiImage img = Record(kSide, kSide, 2, 2 * kSide, work.data());
    ScFaceSpots* found = nullptr;
    rc |= scFindFaceSpots(sh, &img, &spot_faces, 0, &found);
    if (!found) break;
    if (i == 0) {
      scFaceSpotsMask(found, mask.data(), kSide, kSide, kSide);
      masked = int32_t(std::count(mask.begin(), mask.end(), 255));
    }
    const auto start = std::chrono::steady_clock::now();
    rc |= scRepairFaceSpots(found, &img);
    repair = std::min(repair, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    scFaceSpotsRelease(found);
  }
  ZSC_UnInit(sh);
  if (rc != 0) {
    std::fprintf(stderr, "retouch_bench: an effect failed (%d)\n", rc);
    return 1;
  }

  std::printf("640 x 640 YUYV face crop, one face\n");
  std::printf("  ZSC_Spot_Cleaning          %8.2f ms/face\n", spots * 1e3);
  std::printf("  ZTW_Teeth_Whitening        %8.2f ms/face\n", teeth * 1e3);
  std::printf("  ZDC_Dark_Circle_Removing   %8.2f ms/face\n", circles * 1e3);
  std::printf("  spot repair (clone) alone  %8.2f ms/face over %d spot pixels\n", repair * 1e3, masked);

  // OpenCV's inpaint over the same picture (as B, G, R) and mask.
  std::vector<uint8_t> bgr(size_t(3 * kSide) * kSide);
  LiImage from = Record(kSide, kSide, LI_YUYV, 2 * kSide, source.data());
  LiImage to = Record(kSide, kSide, LI_BGR, 3 * kSide, bgr.data());
  liImgConvert(&from, &to);
  const std::string picture = "/tmp/retouch_bench.bgr", mask_path = "/tmp/retouch_bench.mask";
  double cv = 0;
  const bool ok = WriteFile(picture, bgr) && WriteFile(mask_path, mask) && InpaintTime(picture, mask_path, &cv);
  std::remove(picture.c_str());
  std::remove(mask_path.c_str());
  if (!ok) {
    std::printf("  inpaint: python3-opencv not available, ratio skipped\n");
    return 0;
  }
  std::printf("  OpenCV inpaint (Telea, r 3) %7.2f ms/face\n", cv * 1e3);
  std::printf("spot repair: ratio %.2f (goal <= 1.0)\n", repair / cv);
  return 0;
}
