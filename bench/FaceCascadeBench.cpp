// The frontal-face scan of fcx's image core (cascade_detect, plain mode,
// factor 1.3) beside the reference detector a user would otherwise reach
// for: python3-opencv's CascadeClassifier.detectMultiScale (1.3, 3) on the
// same cascade XML and the same 640 x 480 grey photograph, both on one
// thread in the same run. Prints each time per scan and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "facefeatures/Cascade.h"
#include "facefeatures/CoreSeq.h"

#include "BenchSupport.h"

namespace {

// The portrait canvas and where its face is.
std::vector<unsigned char> Photograph(int32_t* face_x, int32_t* face_y) {
  std::vector<unsigned char> out = zx::bench::PortraitCanvas640(FCX_PORTRAIT);
  *face_x = 64 + 223;  // between the eyes, below them
  *face_y = 118;
  return out;
}

bool Covers(int32_t x, int32_t y, int32_t w, int32_t h, int32_t px, int32_t py) {
  return px >= x && px < x + w && py >= y && py < y + h;
}

}  // namespace

int main() {
  int32_t fx = 0, fy = 0;
  std::vector<unsigned char> photo = Photograph(&fx, &fy);
  const std::string pgm = "/tmp/fcx_face_bench.pgm";
  {
    std::ofstream out(pgm, std::ios::binary);
    out << "P5\n640 480\n255\n";
    out.write(reinterpret_cast<const char*>(photo.data()), static_cast<std::streamsize>(photo.size()));
  }
  std::ifstream blob_in(FCX_FACE_BLOB, std::ios::binary);
  std::vector<unsigned char> blob((std::istreambuf_iterator<char>(blob_in)), std::istreambuf_iterator<char>());
  std::vector<unsigned char> buffer(64 << 20);
  MemArena* arena = arena_init(buffer.data(), buffer.size());
  Cascade* cascade = cascade_load(arena, blob.data());
  CoreStorage* storage = core_storage_create(0, arena);
  if (!cascade || !storage) {
    std::fprintf(stderr, "cannot load %s\n", FCX_FACE_BLOB);
    return 1;
  }
  CoreImage image{FCX_CORE_IMAGE_TAG, 640, 480, CORE_IMAGE_8U, 1, 640, photo.data()};
  const int runs = 10;
  double best = 1e9;
  bool ours_found = false;
  for (int r = 0; r < runs; ++r) {
    int32_t found = 0;
    const auto start = std::chrono::steady_clock::now();
    CoreSeq* hits = cascade_detect(arena, &image, nullptr, cascade, storage, 1.3, 3, &found, nullptr, nullptr, 0);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ours_found = false;
    for (int32_t i = 0; hits && i < hits->total; ++i) {
      const auto* h = reinterpret_cast<const CascadeHit*>(core_seq_get_elem(hits, i, nullptr));
      ours_found = ours_found || Covers(h->x, h->y, h->width, h->height, fx, fy);
    }
    core_storage_clear(storage, arena);
  }

  // The reference, timed inside its own process so that start-up is not counted.
  std::ostringstream script;
  script << "import cv2, time\n"
         << "cv2.setNumThreads(1)\n"
         << "img = cv2.imread('" << pgm << "', cv2.IMREAD_GRAYSCALE)\n"
         << "c = cv2.CascadeClassifier('" << FCX_FACE_XML << "')\n"
         << "best = 1e9\n"
         << "for _ in range(" << runs << "):\n"
         << "    t = time.perf_counter(); faces = c.detectMultiScale(img, 1.3, 3); best = min(best, time.perf_counter() - t)\n"
         << "hit = any(x <= " << fx << " < x + w and y <= " << fy << " < y + h for (x, y, w, h) in faces)\n"
         << "print(best, int(hit))\n";
  double theirs = 0;
  int theirs_found = 0;
  const bool ran = std::sscanf(zx::bench::RunPython(script.str()).c_str(), "%lf %d", &theirs, &theirs_found) == 2;
  std::printf("fcx cascade_detect (mode 3, 1.3): %.2f ms, face %s\n", best * 1e3, ours_found ? "found" : "MISSED");
  if (!ran) {
    std::printf("reference: python3-opencv not available\n");
    return ours_found ? 0 : 1;
  }
  std::printf("reference detectMultiScale (1.3, 3): %.2f ms, face %s\n", theirs * 1e3, theirs_found ? "found" : "MISSED");
  std::printf("ratio fcx / reference: %.2f (goal <= 1.0)\n", best / theirs);
  return ours_found && theirs_found ? 0 : 1;
}
