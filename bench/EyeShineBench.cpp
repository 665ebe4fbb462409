// Eye shine and the iris locator on YUYV face crops, beside OpenCV
// (python3-opencv, one thread) in the same run:
//  - ZES_Eye_Shining per face against a three-level Laplacian pyramid of the
//    two eye boxes' luma (pyrDown / pyrUp), its detail amplified and blended
//    back under a mask;
//  - ZFM_LocateIris against HoughCircles (gradient method, radii rmin..rmax)
//    on the same two eye patches.
// The two sides take turns, best of kRounds each. Prints milliseconds per
// face on 640-pixel and 2-megapixel crops and the ratio ours / OpenCV (goal
// <= 1.0).
//
//   eyeshine_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "colourmakeup/ZfmIris.h"
#include "eyeshine/EyeShine.h"

#include "OpenCvSide.h"

namespace {

constexpr int kRounds = 25;

struct Crop {
  int size;
  double s;
  std::vector<uint8_t> bytes;
  std::vector<fcx_point> lm;
  LiImage img{};
  LiImage& Reset() {
    img = LiImage{};
    img.width = size;
    img.height = size;
    img.format = 2;
    img.pitch = 2 * size;
    img.data = reinterpret_cast<intptr_t>(bytes.data());
    return img;
  }
};

// A frontal face: textured skin, two white almonds with an iris and pupil,
// and the eye contour landmarks of the make-up engine.
Crop MakeCrop(int size) {
  Crop c{size, size / 640.0, std::vector<uint8_t>(size_t(size) * 2 * size), std::vector<fcx_point>(95)};
  const double eyes[2][2] = {{212, 284}, {388, 290}};
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      int Y = 150 + (x * 7 + y * 13) % 11, U = 110, V = 152;
      for (const auto& e : eyes) {
        const double ex = e[0] * c.s, ey = e[1] * c.s;
        const double ax = (x - ex) / (40 * c.s), ay = (y - ey) / (15 * c.s);
        if (ax * ax + ay * ay >= 1) continue;
        Y = 215;
        U = V = 128;
        const double d = std::hypot(x - ex, y - ey);
        if (d < 15 * c.s) {
          Y = d < 6 * c.s ? 30 : 80;
          U = 135;
          V = 122;
        }
      }
      uint8_t* p = &c.bytes[size_t(y) * 2 * size + 2 * x];
      p[0] = uint8_t(Y);
      p[1] = uint8_t((x & 1) ? V : U);
    }
  std::fill(c.lm.begin(), c.lm.end(), fcx_point{int(310 * c.s), int(360 * c.s)});
  const int table[][3] = {{39, 172, 286}, {42, 212, 269}, {45, 252, 286}, {48, 212, 299},
                          {51, 348, 290}, {54, 388, 275}, {57, 428, 290}, {60, 388, 305}};
  for (const auto& t : table) c.lm[t[0]] = fcx_point{int(t[1] * c.s), int(t[2] * c.s)};
  c.Reset();
  return c;
}

void Shine(Crop& c) {
  EyeShineHandle* h = nullptr;
  if (ZES_Init(nullptr, &h)) return;
  ZES_SetEyeShineLevel(h, 60);
  ZES_SetFeaturePts(h, c.lm.data(), 95, 1);
  LiRect face{0, 0, c.size, c.size};
  LiFaces faces{&face, 1};
  ZES_Eye_Shining(h, &c.Reset(), &faces, &c.img, nullptr, 0);
  ZES_UnInit(h);
}

ZfmEyeBox Box(const Crop& c, int first) {
  ZfmEyeBox b{c.lm[first], c.lm[first]};
  for (int i = first; i < first + 12; i += 3) {
    b.min.x = std::min(b.min.x, c.lm[i].x);
    b.min.y = std::min(b.min.y, c.lm[i].y);
    b.max.x = std::max(b.max.x, c.lm[i].x);
    b.max.y = std::max(b.max.y, c.lm[i].y);
  }
  return b;
}

struct Located {
  int rc = -1;
  LiRect patches[2]{};
  int rmin = 0, rmax = 0;
};

Located Locate(Crop& c) {
  Located out;
  ZfmHandle* h = nullptr;
  if (ZFM_Create(nullptr, &h)) return out;
  ZFM_SetImage(h, &c.Reset());
  const ZfmEyeBox b1 = Box(c, 39), b2 = Box(c, 51);
  ZFM_SetEyeRects(h, &b1, &b2);
  out.rc = ZFM_LocateIris(h, nullptr, nullptr);
  if (h->eye_patches) {
    for (int i = 0; i < 2; ++i) {
      const ZfmEyePatch& p = h->eye_patches[i];
      const LiRect r{p.left, p.top, p.right, p.bottom};
      out.patches[i] = ZFM_FrameRectToImage(&h->eye_frame, &r);
    }
    const ZfmEyePatch* p = h->eye_patches;
    const double D = std::hypot((p[0].left + p[0].right) / 2 - (p[1].left + p[1].right) / 2,
                                (p[0].top + p[0].bottom) / 2 - (p[1].top + p[1].bottom) / 2);
    out.rmin = int(D) * 10 / 192;
    out.rmax = int(D) * 8 / 64;
  }
  ZFM_Destroy(h);
  return out;
}

// The eye boxes of the eye-shine library for a face filling the crop.
std::vector<LiRect> ShineBoxes(const Crop& c) {
  const int e = (c.size / 32 + 3) & ~3;
  std::vector<LiRect> out;
  for (int first : {39, 51}) {
    const ZfmEyeBox b = Box(c, first);
    out.push_back(LiRect{std::max(0, (b.min.x & ~3) - e), std::max(0, (b.min.y & ~3) - e),
                         std::min(c.size, ((b.max.x + 3) & ~3) + e), std::min(c.size, ((b.max.y + 3) & ~3) + e)});
  }
  return out;
}

std::string Prelude(const Crop& c) {
  const std::string file = "/tmp/eyeshine_bench_" + std::to_string(c.size) + ".yuyv";
  FILE* f = std::fopen(file.c_str(), "wb");
  if (f) {
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
  }
  return "import cv2, numpy as np\n"
         "cv2.setNumThreads(1)\n"
         "yuyv = np.fromfile('" + file + "', np.uint8).reshape(" + std::to_string(c.size) + ", " +
         std::to_string(2 * c.size) + ")\n"
         "luma = yuyv[:, 0::2]\n";
}

std::string Rects(const char* name, const LiRect* r, int n) {
  std::string s = std::string(name) + " = [";
  for (int i = 0; i < n; ++i) {
    char item[96];
    std::snprintf(item, sizeof item, "(%d, %d, %d, %d), ", r[i].left, r[i].top, r[i].right, r[i].bottom);
    s += item;
  }
  return s + "]\n";
}

// A three-level Laplacian pyramid of each eye box's luma, detail amplified,
// rebuilt and blended back under an elliptic mask: the case 'shine'.
std::string OpenCvShine(const std::vector<LiRect>& boxes) {
  return Rects("boxes", boxes.data(), 2) +
      "masks = []\n"
      "for l, t, r, b in boxes:\n"
      "  m = np.zeros((b - t, r - l), np.float32)\n"
      "  cv2.ellipse(m, ((r - l) // 2, (b - t) // 2), ((r - l) // 3, (b - t) // 4), 0, 0, 360, 1.0, -1)\n"
      "  masks.append(cv2.GaussianBlur(m, (0, 0), 3))\n"
      "def run():\n"
      "  out = luma.copy()\n"
      "  for (l, t, r, b), m in zip(boxes, masks):\n"
      "    y = luma[t:b, l:r].astype(np.float32)\n"
      "    g1 = cv2.pyrDown(y); g2 = cv2.pyrDown(g1)\n"
      "    d0 = y - cv2.pyrUp(g1, dstsize=(y.shape[1], y.shape[0]))\n"
      "    d1 = g1 - cv2.pyrUp(g2, dstsize=(g1.shape[1], g1.shape[0]))\n"
      "    r1 = cv2.pyrUp(g2, dstsize=(g1.shape[1], g1.shape[0])) + 1.5 * d1\n"
      "    r0 = cv2.pyrUp(r1, dstsize=(y.shape[1], y.shape[0])) + 1.2 * d0\n"
      "    out[t:b, l:r] = np.clip(y + (r0 - y) * m, 0, 255).astype(np.uint8)\n"
      "  return out\n";
}

// HoughCircles on the two eye patches: the case 'hough'.
std::string OpenCvHough(const Located& loc) {
  return Rects("patches", loc.patches, 2) +
      "def hough():\n"
      "  found = []\n"
      "  for l, t, r, b in patches:\n"
      "    g = np.ascontiguousarray(luma[max(t, 0):b, max(l, 0):r])\n"
      "    found.append(cv2.HoughCircles(g, cv2.HOUGH_GRADIENT, 1, g.shape[1], param1=100, param2=10, "
      "minRadius=" + std::to_string(loc.rmin) + ", maxRadius=" + std::to_string(loc.rmax) + "))\n"
      "  return found\n";
}

double Seconds(const std::function<void()>& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Compare(int size) {
  Crop crop = MakeCrop(size);
  const std::vector<uint8_t> original = crop.bytes;
  Located loc = Locate(crop);
  zx::bench::OpenCvSide side(Prelude(crop) + OpenCvShine(ShineBoxes(crop)) + OpenCvHough(loc) +
                             "cases = {'shine': run, 'hough': hough}\n");
  // Ours (with the copy that resets the crop before each shine) and OpenCV,
  // in turn.
  double shine = 1e9, copy = 1e9, iris = 1e9, cv_shine = 1e9, cv_iris = 1e9;
  for (int i = 0; i < kRounds && cv_iris >= 0; ++i) {
    shine = std::min(shine, Seconds([&] {
      crop.bytes = original;
      Shine(crop);
    }));
    copy = std::min(copy, Seconds([&] { crop.bytes = original; }));
    const double s = side.Time("shine");
    cv_shine = s < 0 ? -1 : std::min(cv_shine, s);
    iris = std::min(iris, Seconds([&] { loc = Locate(crop); }));
    const double h = side.Time("hough");
    cv_iris = h < 0 ? -1 : std::min(cv_iris, h);
  }
  crop.bytes = original;
  const double shine_net = std::max(shine - copy, 1e-9);
  std::printf("%4d x %4d crop: ZES_Eye_Shining %8.3f ms per face", size, size, shine_net * 1e3);
  if (cv_shine < 0)
    std::printf("   (OpenCV through /usr/bin/python3 not available)\n");
  else
    std::printf("   OpenCV pyramid + blend %8.3f ms   ratio %.2f (goal <= 1.0)\n", cv_shine * 1e3,
                shine_net / cv_shine);
  std::printf("%4d x %4d crop: ZFM_LocateIris   %8.3f ms per face (result %d, radii %d..%d)", size, size,
              iris * 1e3, loc.rc, loc.rmin, loc.rmax);
  if (cv_iris < 0)
    std::printf("   (OpenCV through /usr/bin/python3 not available)\n");
  else
    std::printf("   OpenCV HoughCircles %8.3f ms   ratio %.2f (goal <= 1.0)\n", cv_iris * 1e3, iris / cv_iris);
  std::remove(("/tmp/eyeshine_bench_" + std::to_string(size) + ".yuyv").c_str());
}

}  // namespace

int main() {
  Compare(640);
  Compare(1440);
  return 0;
}
