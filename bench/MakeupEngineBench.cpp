// The make-up engine's picture conversions and its default pass.
//
// FME_YuyvToBgr24 on a 12-megapixel picture beside OpenCV's cvtColor
// (COLOR_YUV2BGR_YUYV), goal <= 1.0; FME_ResizeBgr24 enlarging face crops to
// 640 wide beside resize (INTER_LINEAR), goal <= 1.5; both one thread,
// python3-opencv, best of 7, in the same run. Without python3-opencv (it is
// not on the CI machines) only our times are printed and the ratio is
// skipped.
//
// Then the engine on 1-, 4- and 12-megapixel one-face pictures (the test
// photograph scaled up, grey borders to the wider sizes): SetPicture (copy
// and face detection), the first default pass (with the landmark search) and
// a later pass after a level change, in ms and ms per megapixel.
//
//   makeupengine_bench
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "engine/FaceMakeupEngine.h"
#include "engine/FmeImage.h"
#include "util/Pz4ImgFunc.h"

namespace {

// Returns the shortest of `runs` timings in seconds. State that `f` captures carries over from one
// run to the next, which Resize uses to collect error codes and EnginePass to raise the level.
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

// For a step whose cost differs when repeated, such as the first pass with its landmark search, so
// no best-of is taken.
template <typename F>
double Once(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `body` must define run() and may use `rng`, `cv2` and `np`; whatever it sets up outside run()
// stays out of the timing. The script prints seconds, the same unit as BestOf. Output that does
// not start with a number gives -1, which PrintRatio takes as OpenCV missing.
double Python(const std::string& body) {
  const std::string script =
      "import time, cv2, numpy as np\n"
      "cv2.setNumThreads(1)\n"
      "rng = np.random.default_rng(7)\n" +
      body +
      "best = 1e9\n"
      "for i in range(7):\n"
      "  t = time.perf_counter(); run(); best = min(best, time.perf_counter() - t)\n"
      "print(best)\n";
  double t = -1;
  return std::sscanf(zx::bench::RunPython(script).c_str(), "%lf", &t) == 1 ? t : -1;
}

// The ratio is our time over OpenCV's, so lower is better: 12 ms against 10 ms prints 1.20.
void PrintRatio(const char* what, double ours, double theirs, double goal) {
  if (theirs <= 0) {
    std::printf("%-34s %10.3f ms  (python3-opencv missing: ratio skipped)\n", what, ours * 1e3);
    return;
  }
  std::printf("%-34s %10.3f ms  opencv %10.3f ms  ratio %5.2f  (goal <= %.1f)\n", what, ours * 1e3, theirs * 1e3,
              ours / theirs, goal);
}

void Conversion() {
  const int32_t w = 4000, h = 3000;
  std::vector<uint8_t> yuyv(size_t(w) * 2 * h), bgr(size_t(w) * 3 * h);
  // A xorshift generator with a fixed start value, so each run converts the same noise. The start
  // must not be zero, because the shifts and xors would then give zero for ever.
  uint32_t x = 2463534242u;
  for (auto& b : yuyv) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = uint8_t(x);
  }
  const double ours = BestOf(7, [&] { FME_YuyvToBgr24(yuyv.data(), 2 * w, bgr.data(), 3 * w, w, h); });
  const double cv = Python("img = rng.integers(0, 256, (" + std::to_string(h) + ", " + std::to_string(w) +
                           ", 2), dtype=np.uint8)\n"
                           "def run(): cv2.cvtColor(img, cv2.COLOR_YUV2BGR_YUYV)\n");
  PrintRatio("FME_YuyvToBgr24 4000 x 3000", ours, cv, 1.0);
}

void Resize(int32_t sw, int32_t sh) {
  // Keeps the proportions: 320 x 240 becomes 640 x 480, and 224 x 224 becomes 640 x 640. The
  // product is taken in 64 bits so that a large height cannot overflow.
  const int32_t tw = 640, th = int32_t(int64_t{sh} * tw / sw);
  std::vector<uint8_t> src(size_t(sw) * 3 * sh), dst(size_t(tw) * 3 * th);
  for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t((i * 7 + i / 997) & 255);
  // Codes are OR-ed over the seven runs, so one failing run is enough to replace the ratio with
  // the "failed" line.
  int rc = 0;
  const double ours = BestOf(7, [&] { rc |= FME_ResizeBgr24(nullptr, sw, sh, 3 * sw, tw, th, 3 * tw, src.data(), dst.data()); });
  const double cv = Python("img = rng.integers(0, 256, (" + std::to_string(sh) + ", " + std::to_string(sw) +
                           ", 3), dtype=np.uint8)\n"
                           "def run(): cv2.resize(img, (" + std::to_string(tw) + ", " + std::to_string(th) +
                           "), interpolation=cv2.INTER_LINEAR)\n");
  const std::string what = "FME_ResizeBgr24 " + std::to_string(sw) + "x" + std::to_string(sh) + " -> " +
                           std::to_string(tw) + "x" + std::to_string(th);
  if (rc != 0) {
    std::printf("%-34s failed\n", what.c_str());
    return;
  }
  PrintRatio(what.c_str(), ours, cv, 1.5);
}

// The photograph (B, G, R rows, top first, no padding).
bool ReadPhoto(std::vector<uint8_t>* px, int32_t* w, int32_t* h) {
  png_image img{};
  // libpng's simplified API checks the version before it reads the header; the format set after
  // that makes it convert whatever the file holds to 8-bit B, G, R.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, MAKEUP_BENCH_PHOTO)) return false;
  img.format = PNG_FORMAT_BGR;
  *w = static_cast<int32_t>(img.width);
  *h = static_cast<int32_t>(img.height);
  px->assign(static_cast<size_t>(3 * *w) * *h, 0);
  return png_image_finish_read(&img, nullptr, px->data(), 3 * *w, nullptr) != 0;
}

// The least the engine needs from its owner. It ignores the pictures it is given and only counts
// them, for EnginePass to check.
class Owner : public IMakeupEngineOwner {
 public:
  void SetResultDib(IPzDib*) override { ++handed; }
  bool HostPresent() override { return true; }
  void BeginWait() override {}
  void EndWait() override {}
  int handed = 0;
};

// A width x height bottom-up DIB: the photograph scaled to the height,
// centred on grey.
IPzDib* Picture(const std::vector<uint8_t>& photo, int32_t pw, int32_t ph, int32_t width, int32_t height) {
  // The photograph is stretched to a square of the full height, whatever its own proportions. The
  // width must be at least the height, or `left` goes negative: 4000 x 3000 gives a 3000 square
  // with 500 grey pixels on each side.
  const int32_t side = height;
  std::vector<uint8_t> face(size_t(side) * 3 * side);
  if (FME_ResizeBgr24(nullptr, pw, ph, 3 * pw, side, side, 3 * side, photo.data(), face.data()) != 0) return nullptr;
  IPzDib* dib = CPz4ImgFunc::CreatePzDib(width, height, 24);
  if (!dib) return nullptr;
  const int32_t left = (width - side) / 2;
  for (int32_t y = 0; y < height; ++y) {
    // Row 0 of the photograph goes to the last row in memory, since the DIB is bottom-up. The
    // DIB's own stride is used because its rows may be padded, while those of `face` are not.
    uint8_t* row = dib->GetBits() + size_t(height - 1 - y) * dib->GetStride();
    std::memset(row, 160, size_t(width) * 3);
    std::memcpy(row + 3 * left, &face[size_t(y) * 3 * side], size_t(side) * 3);
  }
  return dib;
}

// Times one picture size. If a check fails, it prints a line saying so in place of the times, and
// main goes on to the next size.
void EnginePass(const std::vector<uint8_t>& photo, int32_t pw, int32_t ph, int32_t width, int32_t height) {
  const double mp = double(width) * height / 1e6;
  IPzDib* dib = Picture(photo, pw, ph, width, height);
  if (!dib) {
    std::printf("%5d x %-5d no picture\n", width, height);
    return;
  }
  Owner owner;
  CFaceMakeupEngine engine(&owner);
  const double detect = Once([&] { engine.SetPicture(dib); });
  // Drops our reference once the picture is set; nothing below uses `dib`.
  dib->Release();
  if (engine.GetFaceCount() != 1) {
    std::printf("%5d x %-5d %d faces found (1 expected)\n", width, height, engine.GetFaceCount());
    return;
  }
  engine.CreateFaceSettings();
  engine.m_applyToAll = 1;
  // Every row of the table gets its defaults, though the passes ask only for the effects in the
  // mask below.
  for (const EffectRow& row : EffectTable) {
    engine.SetLevel(row.lowBit, row.highBit, DefaultLevel(row.lowBit, row.highBit));
    engine.SetSecondValue(row.lowBit, row.highBit, DefaultSecondValue(row.lowBit, row.highBit));
  }
  const uint32_t effects = 0x12201;
  const double first = Once([&] { engine.Process(effects, 0, 0); });
  int level = 40;
  // The level goes 40, 41, 42 over the three runs, so each pass follows a real change. Setting it
  // is part of the time.
  const double later = BestOf(3, [&] {
    engine.SetLevel(kEffectSmooth, 0, level++);
    engine.Process(effects, 0, 0);
  });
  // One picture from the first pass and one from each of the three later ones. Any other count
  // means the times do not stand for one finished picture per pass.
  if (owner.handed != 4) {
    std::printf("%5d x %-5d the passes handed %d pictures (4 expected)\n", width, height, owner.handed);
    return;
  }
  std::printf("%5d x %-5d %5.1f MP  detect %8.1f ms %7.1f ms/MP  first pass %8.1f ms %7.1f ms/MP  "
              "later pass %8.1f ms %7.1f ms/MP\n",
              width, height, mp, detect * 1e3, detect * 1e3 / mp, first * 1e3, first * 1e3 / mp, later * 1e3,
              later * 1e3 / mp);
}

}  // namespace

int main() {
  // The conversions need no photograph, so their results are printed even when it cannot be read.
  Conversion();
  Resize(224, 224);
  Resize(320, 240);
  std::vector<uint8_t> photo;
  int32_t pw = 0, ph = 0;
  if (!ReadPhoto(&photo, &pw, &ph)) {
    std::printf("cannot read %s\n", MAKEUP_BENCH_PHOTO);
    return 1;
  }
  std::printf("\nengine, default effects 0x12201, one face:\n");
  EnginePass(photo, pw, ph, 1000, 1000);
  EnginePass(photo, pw, ph, 2000, 2000);
  EnginePass(photo, pw, ph, 4000, 3000);
  return 0;
}
