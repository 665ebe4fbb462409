// The colour make-up family's engine pass (blush, eye shadow with shimmer,
// eye line, eye lash, lip stick) on YUYV face crops, beside OpenCV
// (python3-opencv, one thread) warping the same templates with warpAffine
// (bilinear) and alpha-blending them onto the same crop, in the same run,
// the two sides taking turns (best of kRounds each). Prints microseconds per
// face on 640-pixel crops, milliseconds per megapixel on 2-megapixel crops,
// and the ratio ours / OpenCV (goal <= 0.8).
//
//   colourmakeup_bench
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "colourmakeup/ZfmHandle.h"
#include "colourmakeup/ZfmTemplates.h"

#include "OpenCvSide.h"

namespace {

// Times one complete make-up pass per face on a synthetic square crop against a Python script that
// warps and blends the same templates. Landmarks feeds both sides: EnginePass hands the points to
// the engine, while Stamps turns them into affine maps that OpenCvScript writes out as Python
// source. Compare alternates the two sides, keeps the fastest round of each and takes the cost of
// resetting the crop off the engine's figure. The template bytes reach Python through files under
// /tmp, which Compare removes only after its last round.
constexpr int kRounds = 25;


// Landmarks of a frontal face on a 640-pixel crop, scaled.
std::vector<fcx_point> Landmarks(double s) {
  // Slots missing from the table below keep this one default point, so the engine still receives
  // 95 filled entries.
  std::vector<fcx_point> lm(95, fcx_point{int(310 * s), int(360 * s)});
  const int table[][3] = {{3, 135, 380},  {15, 480, 390}, {39, 172, 282}, {42, 212, 268}, {45, 250, 288},
                          {48, 212, 298}, {51, 345, 292}, {54, 388, 276}, {57, 430, 288}, {60, 388, 304},
                          {75, 212, 445}, {78, 295, 436}, {81, 378, 445}, {84, 295, 500}, {89, 295, 452},
                          {93, 295, 476}};
  // Scaled coordinates are cut to whole pixels: at 1440 pixels s is 2.25, so point 39 at (172,
  // 282) becomes (387, 634).
  for (const auto& t : table) lm[t[0]] = fcx_point{int(t[1] * s), int(t[2] * s)};
  return lm;
}

// Works in place on w * h * 2 bytes. The handle is created and destroyed on each call, so its
// set-up cost is part of the measured time.
void EnginePass(std::vector<uint8_t>& pixels, int w, int h, const std::vector<fcx_point>& lm) {
  LiImage img{};
  img.width = w;
  img.height = h;
  img.format = 2;
  img.pitch = 2 * w;
  img.data = reinterpret_cast<intptr_t>(pixels.data());
  ZfmHandle* hd = nullptr;
  if (ZFM_Create(nullptr, &hd)) return;
  ZFM_SetImage(hd, &img);
  ZFM_SetFeaturePts(hd, lm.data(), 95);
  const ZfmEyeBox b1{lm[39], lm[45]}, b2{lm[51], lm[57]};
  ZFM_SetEyeRects(hd, &b1, &b2);
  ZFM_SetBlushTemplate(hd, nullptr);
  ZFM_SetBlushColor(hd, 0x6D80E1);
  ZFM_SetBlushLevel(hd, 50);
  ZFM_Apply_Blush(hd, &img, nullptr, 0);
  // The image goes to every Apply call through a non-const pointer, so the format is set again
  // before the next step rather than relying on what the call left there.
  img.format = 2;
  ZFM_SetEyeShadowColor(hd, 0x45423E);
  ZFM_SetEyeShadowLevel(hd, 50);
  ZFM_SetEyeShadowFlash(hd, 50);
  ZFM_Apply_Eye_Shadow(hd, &img, nullptr, 0);
  img.format = 2;
  ZFM_SetEyeLineLevel(hd, 50);
  ZFM_Apply_Eye_Line(hd, &img, nullptr, 0);
  img.format = 2;
  ZFM_SetEyeLashLevel(hd, 50);
  ZFM_Apply_Eye_Lash(hd, &img, nullptr, 0);
  img.format = 2;
  ZFM_SetLipStickLevel(hd, 50);
  ZFM_SetLipStickHighlight(hd, 50);
  ZFM_SetLipStickGloss(hd, 50);
  ZFM_SetLipStickColor(hd, 0x7D6EED);
  ZFM_Apply_Lip_Stick(hd, &img, nullptr, 0);
  ZFM_Destroy(hd);
}

struct Stamp {
  std::string file;
  int w, h;
  // Two rows of three: x' = m[0] * x + m[1] * y + m[2], and y' = m[3] * x + m[4] * y + m[5].
  double m[6];  // template -> crop
};

// Affine map sending the three source points onto the three targets.
void Affine(const fcx_point* s, const fcx_point* d, double m[6]) {
  const double a = s[1].x - s[0].x, b = s[2].x - s[0].x, c = s[1].y - s[0].y, e = s[2].y - s[0].y;
  // The determinant is zero when the three source points lie on one line, so anchors must span a
  // real triangle.
  const double det = a * e - b * c;
  for (int r = 0; r < 2; ++r) {
    const double p = r ? d[1].y - d[0].y : d[1].x - d[0].x, q = r ? d[2].y - d[0].y : d[2].x - d[0].x;
    // Cramer's rule on the two edges leaving s[0]; p and q are the same edges in the target, for x
    // when r is 0 and for y when r is 1.
    const double gx = (p * e - q * c) / det, gy = (q * a - p * b) / det;
    m[3 * r] = gx;
    m[3 * r + 1] = gy;
    m[3 * r + 2] = (r ? d[0].y : d[0].x) - gx * s[0].x - gy * s[0].y;
  }
}

// Takes the midpoint and adds half the segment turned by a right angle: (0, 0) and (10, 0) give
// (5, -5). Halves are cut by integer division.
fcx_point Third(fcx_point p0, fcx_point p1) {
  return {(p0.x + p1.x) / 2 - (p0.y - p1.y) / 2, (p0.x - p1.x) / 2 + (p0.y + p1.y) / 2};
}

// Writes bare pixels without a header, so the reader has to know the width and height; Stamp
// carries them along.
std::string WriteTemplate(const char* name, const uint8_t* px, int n) {
  const std::string path = std::string("/tmp/colourmakeup_bench_") + name + ".raw";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(px, 1, size_t(n), f);
    std::fclose(f);
  }
  return path;
}

std::vector<Stamp> Stamps(const std::vector<fcx_point>& lm) {
  std::vector<Stamp> out;
  auto pair3 = [&](const char* name, const uint8_t* px, int w, int h, const fcx_point* a, fcx_point t0, fcx_point t1,
                   fcx_point t2, fcx_point u0, fcx_point u1, fcx_point u2) {
    const std::string file = WriteTemplate(name, px, w * h);
    Stamp s{file, w, h, {}};
    const fcx_point d1[3] = {t0, t1, t2};
    Affine(a, d1, s.m);
    out.push_back(s);
    // Reflects the anchors within the template's columns 0 to w - 1: with w = 20, x = 3 becomes
    // 16.
    const fcx_point m[3] = {{w - 1 - a[0].x, a[0].y}, {w - 1 - a[1].x, a[1].y}, {w - 1 - a[2].x, a[2].y}};
    const fcx_point d2[3] = {u0, u1, u2};
    Affine(m, d2, s.m);
    // The mirrored template is the same bytes flipped: fold the flip into the map.
    s.m[2] += s.m[0] * (w - 1);
    // The sign may change only after the offset has used the old value, because m[0] * (w - 1 - x)
    // + m[2] equals -m[0] * x + m[0] * (w - 1) + m[2].
    s.m[0] = -s.m[0];
    s.m[5] += s.m[3] * (w - 1);
    s.m[3] = -s.m[3];
    out.push_back(s);
  };
  // Two anchors do not fix an affine map, so Third supplies the missing point for the template and
  // for each eye.
  auto pair2 = [&](const char* name, const uint8_t* px, int w, int h, const fcx_point* a) {
    const fcx_point t[3] = {a[0], a[1], Third(a[0], a[1])};
    pair3(name, px, w, h, t, lm[39], lm[45], Third(lm[39], lm[45]), lm[57], lm[51], Third(lm[57], lm[51]));
  };
  pair3("blush", fmBlushTemplate, 20, 19, fmBlushAnchors, lm[3], lm[39], lm[75], lm[15], lm[57], lm[81]);
  pair2("lid", fmLidTemplate, 104, 52, fmLidAnchors);
  pair2("shimmer", fmShimmerTemplate, 256, 184, fmShimmerAnchors);
  pair3("line", fmUpperLineTemplate, 200, 70, fmUpperLineAnchors, lm[39], lm[42], lm[45], lm[57], lm[54], lm[51]);
  pair3("lash", fmUpperLashTemplate, 184, 66, fmUpperLashAnchors, lm[39], lm[42], lm[45], lm[57], lm[54], lm[51]);
  const std::string lip = WriteTemplate("lip", LipTemplate, 120 * 95);
  Stamp s{lip, 120, 95, {}};
  const fcx_point d[3] = {lm[75], lm[78], lm[81]};
  Affine(LipTemplatePoints, d, s.m);
  out.push_back(s);
  return out;
}

// The OpenCV side: warping and blending every stamp, as the case 'run'.
std::string OpenCvScript(int w, int h, const std::vector<Stamp>& stamps) {
  std::string script =
      "import cv2, numpy as np\n"
      "cv2.setNumThreads(1)\n"
      "w, h = " + std::to_string(w) + ", " + std::to_string(h) + "\n"
      "crop = np.random.default_rng(1).integers(0, 256, (h, w, 2), dtype=np.uint8)\n"
      "stamps = []\n";
  for (const Stamp& s : stamps) {
    char line[512];
    // The reshape takes rows first, hence s.h before s.w. Nine significant digits suffice because
    // the script stores the map as float32.
    std::snprintf(line, sizeof line,
                  "stamps.append((np.fromfile('%s', np.uint8).reshape(%d, %d), np.array([[%.9g, %.9g, %.9g], "
                  "[%.9g, %.9g, %.9g]], np.float32)))\n",
                  s.file.c_str(), s.h, s.w, s.m[0], s.m[1], s.m[2], s.m[3], s.m[4], s.m[5]);
    script += line;
  }
  // run() clips each stamp's bounding box to the crop and shifts the map by the box's corner, so
  // only covered pixels are warped. The blend needs 16 bits: a byte of 60 under alpha 128 and
  // colour 120 gives (60 * 127 + 120 * 128) / 255 = 90.
  script +=
      "colour = np.array([120, 140], np.uint16)\n"
      "def run():\n"
      "  for t, m in stamps:\n"
      "    c = np.array([[0, 0, 1], [t.shape[1], t.shape[0], 1], [t.shape[1], 0, 1], [0, t.shape[0], 1]], np.float32) @ m.T\n"
      "    x0, y0 = max(int(c[:, 0].min()), 0), max(int(c[:, 1].min()), 0)\n"
      "    x1, y1 = min(int(c[:, 0].max()) + 1, w), min(int(c[:, 1].max()) + 1, h)\n"
      "    if x1 <= x0 or y1 <= y0: continue\n"
      "    mm = m.copy(); mm[0, 2] -= x0; mm[1, 2] -= y0\n"
      "    a = cv2.warpAffine(t, mm, (x1 - x0, y1 - y0), flags=cv2.INTER_LINEAR).astype(np.uint16)[:, :, None]\n"
      "    roi = crop[y0:y1, x0:x1]\n"
      "    roi[:] = ((roi.astype(np.uint16) * (255 - a) + colour * a) // 255).astype(np.uint8)\n"
      "cases = {'run': run}\n";
  return script;
}

void Compare(int size, bool per_face) {
  const double scale = size / 640.0;
  const auto lm = Landmarks(scale);
  std::vector<uint8_t> crop(size_t(size) * 2 * size);
  // Even bytes are luma from 60 to 209, odd bytes are chroma from 128 to 134.
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < 2 * size; ++x) crop[size_t(y) * 2 * size + x] = uint8_t((x % 2) ? 128 + (y % 7) : 60 + (x * 3 + y) % 150);
  const std::vector<uint8_t> original = crop;
  const auto stamps = Stamps(lm);
  zx::bench::OpenCvSide side(OpenCvScript(size, size, stamps));
  // Ours, the copy that resets the crop before each pass, and OpenCV, in turn.
  double ours = 1e9, copy = 1e9, cv = 1e9;
  auto timed = [](auto f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // A negative time from the OpenCV side sets cv to -1, which ends the loop and later selects the
  // message without a ratio.
  for (int i = 0; i < kRounds && cv >= 0; ++i) {
    ours = std::min(ours, timed([&] {
      crop = original;
      EnginePass(crop, size, size, lm);
    }));
    copy = std::min(copy, timed([&] { crop = original; }));
    const double t = side.Time("run");
    cv = t < 0 ? -1 : std::min(cv, t);
  }
  for (const Stamp& s : stamps) std::remove(s.file.c_str());
  // Timing noise could make the difference zero or negative; the floor of one nanosecond keeps the
  // figures positive.
  const double ours_net = std::max(ours - copy, 1e-9);
  // A 1440-pixel crop has 2.0736 megapixels, so a pass of 4.1472 ms prints as 2.00 ms per
  // megapixel.
  const double mp = double(size) * size / 1e6;
  if (per_face)
    std::printf("%d x %d crop: engine pass %10.1f us per face", size, size, ours_net * 1e6);
  else
    std::printf("%d x %d crop: engine pass %10.2f ms per megapixel", size, size, ours_net * 1e3 / mp);
  if (cv < 0) {
    std::printf("   (OpenCV through /usr/bin/python3 not available)\n");
    return;
  }
  if (per_face)
    std::printf("   OpenCV warpAffine + blend %10.1f us   ratio %.2f (goal <= 0.8)\n", cv * 1e6, ours_net / cv);
  else
    std::printf("   OpenCV warpAffine + blend %10.2f ms/MP   ratio %.2f (goal <= 0.8)\n", cv * 1e3 / mp, ours_net / cv);
}

}  // namespace

int main() {
  Compare(640, true);
  Compare(1440, false);
  return 0;
}
