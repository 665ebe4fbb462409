// The make-up plug-in's face detector (ZFD_Detect on a fresh handle, as the
// engine calls it) beside python3-opencv's CascadeClassifier.detectMultiScale
// on the same cascade XML (factor 1.2, 3 neighbours, one thread), on the same
// 640 x 480 photograph in 24-bit colour. Prints each time and the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facedetect/FaceDetect.h"

#include "BenchSupport.h"

namespace {

// The portrait canvas as 24-bit rows.
std::vector<unsigned char> Photograph() {
  const std::vector<unsigned char> grey = zx::bench::PortraitCanvas640(ZFD_PORTRAIT);
  std::vector<unsigned char> out(grey.size() * 3);
  for (size_t i = 0; i < grey.size(); ++i) std::fill_n(&out[i * 3], 3, grey[i]);
  return out;
}

}  // namespace

int main() {
  const std::vector<unsigned char> photo = Photograph();
  const std::string ppm = "/tmp/zfd_detect_bench.ppm";
  {
    std::ofstream out(ppm, std::ios::binary);
    out << "P6\n640 480\n255\n";
    out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
  }
  const int runs = 10;
  double best = 1e9;
  int32_t faces_found = 0;
  std::vector<uint32_t> buffer(7340032 / 4);
  for (int r = 0; r < runs; ++r) {
    ZfdPool* pool = ZFD_PoolCreate(buffer.data(), 7340032);
    const ZfdImageInfo info{640, 480, 1, 0};
    LiFaces faces{nullptr, 0};
    ZfdHandle* handle = nullptr;
    if (ZFD_Init(pool, &info, &faces, &handle, 10) != 0) {
      std::fprintf(stderr, "ZFD_Init failed\n");
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const int32_t result = ZFD_Detect(pool, handle, photo.data(), &faces, nullptr, nullptr);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    faces_found = result == 0 ? faces.count : -1;
  }

  // The reference, timed inside its own process so that start-up is not counted.
  std::ostringstream script;
  script << "import cv2, time\n"
         << "cv2.setNumThreads(1)\n"
         << "img = cv2.imread('" << ppm << "', cv2.IMREAD_COLOR)\n"
         << "c = cv2.CascadeClassifier('" << ZFD_CASCADE_XML << "')\n"
         << "best = 1e9\n"
         << "for _ in range(" << runs << "):\n"
         << "    t = time.perf_counter()\n"
         << "    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)\n"
         << "    faces = c.detectMultiScale(grey, 1.2, 3)\n"
         << "    best = min(best, time.perf_counter() - t)\n"
         << "print(best, len(faces))\n";
  double theirs = 0;
  int theirs_found = 0;
  const bool ran = std::sscanf(zx::bench::RunPython(script.str()).c_str(), "%lf %d", &theirs, &theirs_found) == 2;
  std::printf("ZFD_Detect (640 x 480, 24-bit): %.2f ms, %d face(s)\n", best * 1e3, faces_found);
  if (!ran) {
    std::printf("reference: python3-opencv not available\n");
    return faces_found > 0 ? 0 : 1;
  }
  std::printf("reference cvtColor + detectMultiScale (1.2, 3): %.2f ms, %d face(s)\n", theirs * 1e3, theirs_found);
  std::printf("ratio ZFD_Detect / reference: %.2f (goal <= 1.0)\n", best / theirs);
  return faces_found > 0 && theirs_found > 0 ? 0 : 1;
}
