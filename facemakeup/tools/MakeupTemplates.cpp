// Writes the colour make-up family's built-in templates as a C++ source: the
// open eye, the lips, the lid colour and shimmer, the lashes, the lines and
// the two iris textures, each drawn from its shape description; with
// --eyeshine, the eye-shine library's eye template and weight tables.
// Usage: fm_templates [--eyeshine] OUT.cpp
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Point {
  int x, y;
};

struct Plane {
  int w, h;
  std::vector<double> v;  // 0..1 coverage
  Plane(int w_, int h_, double fill = 0) : w(w_), h(h_), v(size_t(w_) * h_, fill) {}
  double& at(int x, int y) { return v[size_t(y) * w + x]; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
};

double Smooth(double d, double soft) { return std::clamp(0.5 + d / soft, 0.0, 1.0); }

// y on the parabola through three points.
double Parabola(const Point* p, double x) {
  double y = 0;
  for (int i = 0; i < 3; ++i) {
    double l = 1;
    for (int j = 0; j < 3; ++j)
      if (j != i) l *= (x - p[j].x) / double(p[i].x - p[j].x);
    y += l * p[i].y;
  }
  return y;
}

// A soft disc of darkness (or brightness) added with the maximum.
void Disc(Plane& p, double cx, double cy, double r, double strength) {
  for (int y = int(cy - r - 2); y <= int(cy + r + 2); ++y)
    for (int x = int(cx - r - 2); x <= int(cx + r + 2); ++x) {
      if (!p.inside(x, y)) continue;
      const double d = std::hypot(x - cx, y - cy);
      p.at(x, y) = std::max(p.at(x, y), strength * Smooth(r - d, 1.0));
    }
}

// A strand from (x0, y0) to (x1, y1) thinning towards its tip.
void Strand(Plane& p, double x0, double y0, double x1, double y1, double r0, double strength) {
  const int steps = int(std::hypot(x1 - x0, y1 - y0) * 3) + 1;
  for (int i = 0; i <= steps; ++i) {
    const double t = double(i) / steps;
    Disc(p, x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, r0 * (1 - 0.7 * t), strength * (1 - 0.4 * t));
  }
}

uint32_t g_seed = 12345;
double Random() {
  g_seed = g_seed * 1103515245u + 12345u;
  return double((g_seed >> 8) & 0xFFFF) / 65536.0;
}

std::vector<uint8_t> Bytes(const Plane& p, bool inverted) {
  std::vector<uint8_t> out(p.v.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const int c = int(std::lround(std::clamp(p.v[i], 0.0, 1.0) * 255));
    out[i] = uint8_t(inverted ? 255 - c : c);
  }
  return out;
}

Plane OpenEye() {
  Plane p(200, 86);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const double t = (x + 4) / 204.0, s = std::sin(M_PI * t);
      const double mid = 52 + 8 * t;
      const double up = mid - 57 * std::pow(s, 0.9), down = mid + 33 * std::pow(s, 1.1);
      p.at(x, y) = std::min(Smooth(y - up, 3.0), Smooth(down - y, 3.0));
    }
  return p;
}

// Both lips; the opening is 0 and ringed by full lip pixels.
Plane Lips() {
  Plane p(120, 95);
  for (int x = 0; x < 119; ++x) {
    const double t = (x + 2) / 122.0, s = std::sin(M_PI * t);
    const double bow = 4.0 * std::exp(-std::pow((x - 59) / 6.0, 2));
    const double outer_up = 36 - 37 * std::pow(s, 0.8) + bow, inner_up = 36 + 6 * s;
    const double inner_low = 36 + 30 * s, outer_low = 36 + 58.4 * std::pow(s, 1.2);
    const bool open = x >= 10 && x <= 108;
    for (int y = 0; y < p.h; ++y) {
      double v = std::min(Smooth(y - outer_up, 2.0), Smooth(outer_low - y, 2.0));
      if (open && y > std::floor(inner_up) + 1 && y < std::ceil(inner_low) - 1) v = 0;
      p.at(x, y) = v;
    }
  }
  return p;
}

Plane Lid() {
  Plane p(104, 52);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const double fade = 1 - 0.7 * std::clamp((x - 60) / 40.0, 0.0, 1.0);
      const double e = std::pow((x - 56) / 40.0, 2) + std::pow((y - 24) / 17.0, 2);
      p.at(x, y) = std::exp(-1.6 * e * e) * fade;
    }
  return p;
}

Plane ShimmerDots() {
  Plane p(256, 184);
  g_seed = 2024;
  for (int i = 0; i < 420; ++i) {
    const double x = 4 + Random() * 248, y = 4 + Random() * 176;
    const double e = std::pow((x - 128) / 130.0, 2) + std::pow((y - 130) / 120.0, 2);
    if (e > 1) continue;
    Disc(p, x, y, 0.6 + Random() * 1.2, 0.6 + 0.4 * Random());
  }
  return p;
}

Plane UpperLashes() {
  Plane p(184, 66);
  const Point a[3] = {{34, 64}, {130, 30}, {220, 100}};
  g_seed = 77;
  for (double x = 20; x < 175; x += 1.0) {
    // Denser at the outer corner (the first anchor).
    const double density = 0.9 - 0.6 * std::clamp((x - 34) / 140.0, 0.0, 1.0);
    if (Random() > density * 0.45) continue;
    const double y = Parabola(a, x);
    if (y > 64) continue;
    const double slope = (Parabola(a, x + 1) - Parabola(a, x - 1)) / 2;
    const double len = 14 + 14 * Random() + 10 * (1 - std::clamp((x - 34) / 140.0, 0.0, 1.0));
    const double nx = slope / std::hypot(1.0, slope), ny = -1 / std::hypot(1.0, slope);
    const double outward = -0.35 * (1 - std::clamp((x - 34) / 80.0, 0.0, 1.0));
    Strand(p, x, y, x + len * (nx + outward), y + len * ny, 1.1, 0.85);
  }
  return p;
}

Plane LowerLashes() {
  Plane p(160, 44);
  const Point a[3] = {{26, 0}, {114, 16}, {196, -10}};
  g_seed = 99;
  for (double x = 20; x < 150; x += 1.0) {
    const double density = 0.7 - 0.5 * std::clamp((x - 26) / 120.0, 0.0, 1.0);
    if (Random() > density * 0.35) continue;
    const double y = Parabola(a, x);
    if (y < 0) continue;
    const double len = 6 + 10 * Random() + 6 * (1 - std::clamp((x - 26) / 120.0, 0.0, 1.0));
    Strand(p, x, y, x - 0.25 * len, y + len, 0.9, 0.7);
  }
  return p;
}

// A band above the curve through the anchors, width falling from w0 to w1
// between x0 and x1, with an optional upward flick at the outer end.
Plane Line(int w, int h, const Point* a, double x0, double x1, double w0, double w1, bool flick) {
  Plane p(w, h);
  for (double x = x0; x <= x1; x += 0.25) {
    const double u = (x - x0) / (x1 - x0);
    const double width = w0 + (w1 - w0) * u;
    const double y = Parabola(a, x);
    Disc(p, x, y - width / 2, width / 2, 0.95);
  }
  if (flick)
    for (double t = 0; t <= 1; t += 0.02)
      Disc(p, x0 + 3 - 10 * t, Parabola(a, x0) - 4 - 8 * t, 3.0 * (1 - t) + 0.5, 0.95);
  return p;
}

void Write(FILE* f, const char* name, const char* points_name, const Plane& p, bool inverted,
           const std::vector<Point>& anchors) {
  const std::vector<uint8_t> b = Bytes(p, inverted);
  std::fprintf(f, "const uint8_t %s[%d * %d] = {\n", name, p.w, p.h);
  for (size_t i = 0; i < b.size(); ++i) std::fprintf(f, "%d,%s", b[i], (i + 1) % 24 == 0 ? "\n" : "");
  std::fprintf(f, "};\n\nconst fcx_point %s[%zu] = {", points_name, anchors.size());
  for (const Point& a : anchors) std::fprintf(f, "{%d, %d}, ", a.x, a.y);
  std::fprintf(f, "};\n\n");
}

// Iris pattern: 255 in the pupil (a central disc of two fifths of the width)
// and outside the inscribed circle; radial streaks of low values between.
std::vector<uint8_t> IrisTexture() {
  std::vector<uint8_t> out(256 * 256, 255);
  double phase[64];
  for (double& p : phase) p = Random();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double dx = x + 0.5 - 128, dy = y + 0.5 - 128, r = std::hypot(dx, dy) / 128;
      if (r < 0.4 || r > 1.0) continue;
      const double a = (std::atan2(dy, dx) + M_PI) / (2 * M_PI) * 64;
      const int k = int(a) % 64;
      const double streak = 0.5 + 0.5 * std::sin(2 * M_PI * (a + phase[k] * 0.5) * 1.5);
      const double ring = std::min(1.0, (r - 0.4) / 0.06) * std::min(1.0, (1.0 - r) / 0.04);
      const double cover = ring * (0.75 + 0.25 * streak);
      out[size_t(y) * 256 + x] = uint8_t(std::lround(255 * (1 - std::clamp(cover, 0.0, 1.0))));
    }
  return out;
}

// Outline: white outside the inscribed circle, a dark ring along its rim and
// light grey toward the centre; blue, green, red bytes.
std::vector<uint8_t> OutlineTexture() {
  std::vector<uint8_t> out(256 * 256 * 3, 255);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      const double r = std::hypot(x + 0.5 - 128, y + 0.5 - 128) / 128;
      if (r > 1.0) continue;
      // Light inside, a dark band over the outer quarter of the radius.
      const double ramp = std::clamp((r - 0.55) / 0.2, 0.0, 1.0);
      const double v = 250 - 210 * ramp * ramp * (3 - 2 * ramp);
      uint8_t* p = &out[(size_t(y) * 256 + x) * 3];
      p[0] = uint8_t(std::lround(v * 0.96));
      p[1] = uint8_t(std::lround(v * 0.98));
      p[2] = uint8_t(std::lround(v));
    }
  return out;
}

// The open eye of the eye-shine masks, 256 x 128: 255 inside, soft edge of
// about three pixels, non-zero exactly in columns 27-227 and rows 18-103.
Plane ShineEye() {
  Plane p(256, 128);
  for (int y = 0; y < p.h; ++y)
    for (int x = 27; x <= 227; ++x) {
      const double t = (x - 27) / 200.0, s = std::pow(std::sin(M_PI * t), 0.8);
      const double mid = 66 + 6 * t;
      const double up = mid - 50 * s, down = mid + 33 * s;
      p.at(x, y) = std::min(Smooth(y - up, 3.0), Smooth(down - y, 3.0));
    }
  return p;
}

// A weight table through the given (index, value) rows, linear between them
// and rounded up so that it reaches 0 exactly at the last row's index.
std::vector<uint8_t> Weights(const std::vector<Point>& rows) {
  std::vector<uint8_t> out(256, 0);
  for (size_t k = 0; k + 1 < rows.size(); ++k)
    for (int i = rows[k].x; i < rows[k + 1].x; ++i) {
      const double v = rows[k].y + double(rows[k + 1].y - rows[k].y) * (i - rows[k].x) / (rows[k + 1].x - rows[k].x);
      out[i] = uint8_t(std::ceil(v - 1e-9));
    }
  return out;
}

void WriteBytes(FILE* f, const char* name, const char* size, const std::vector<uint8_t>& b) {
  std::fprintf(f, "const uint8_t %s[%s] = {\n", name, size);
  for (size_t i = 0; i < b.size(); ++i) std::fprintf(f, "%d,%s", b[i], (i + 1) % 24 == 0 ? "\n" : "");
  std::fprintf(f, "};\n\n");
}

int WriteEyeShine(FILE* f) {
  std::fprintf(f, "// Generated by fm_templates; do not edit.\n#include \"eyeshine/EyeShineTables.h\"\n\n"
                  "extern \"C\" {\n\n");
  WriteBytes(f, "EyeTemplate", "256 * 128", Bytes(ShineEye(), false));
  std::fprintf(f, "const int32_t EyeTemplatePoints[8] = {20, 66, 124, 4, 230, 72, 116, 98};\n\n");
  WriteBytes(f, "ShineWeightsSoft", "256",
             Weights({{0, 255}, {1, 253}, {8, 239}, {16, 224}, {32, 195}, {48, 168}, {64, 143}, {96, 99},
                      {128, 63}, {192, 16}, {244, 0}, {256, 0}}));
  WriteBytes(f, "ShineWeightsSteep", "256",
             Weights({{0, 255}, {1, 249}, {8, 211}, {16, 173}, {32, 114}, {48, 73}, {64, 45}, {96, 15},
                      {128, 4}, {165, 0}, {256, 0}}));
  std::fprintf(f, "}  // extern \"C\"\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool eyeshine = argc == 3 && std::string(argv[1]) == "--eyeshine";
  if (argc != 2 && !eyeshine) {
    std::fprintf(stderr, "usage: %s [--eyeshine] OUT.cpp\n", argv[0]);
    return 2;
  }
  const std::string out = argv[argc - 1];
  const std::string tmp = out + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "w");
  if (!f) return 1;
  if (eyeshine) {
    WriteEyeShine(f);
    if (std::fclose(f) != 0) return 1;
    return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 1;
  }
  std::fprintf(f, "// Generated by fm_templates; do not edit.\n#include \"colourmakeup/ZfmTemplates.h\"\n\n"
                  "extern \"C\" {\n\n");
  Write(f, "EyeShadowTemplate", "EyeShadowTemplatePoints", OpenEye(), false, {{-4, 52}, {102, -2}, {200, 60}, {94, 88}});
  Write(f, "LipTemplate", "LipTemplatePoints", Lips(), false,
        {{-2, 36}, {59, 4}, {120, 36}, {59, 96}, {59, 42}, {59, 66}});
  Write(f, "fmLidTemplate", "fmLidAnchors", Lid(), false, {{28, 32}, {92, 32}});
  Write(f, "fmShimmerTemplate", "fmShimmerAnchors", ShimmerDots(), false, {{25, 170}, {231, 170}});
  Write(f, "fmUpperLashTemplate", "fmUpperLashAnchors", UpperLashes(), true, {{34, 64}, {130, 30}, {220, 100}});
  Write(f, "fmLowerLashTemplate", "fmLowerLashAnchors", LowerLashes(), true, {{26, 0}, {114, 16}, {196, -10}});
  const Point up[3] = {{0, 58}, {100, 12}, {190, 60}};
  Write(f, "fmUpperLineTemplate", "fmUpperLineAnchors", Line(200, 70, up, 2, 188, 9, 2.5, true), true,
        {{0, 58}, {100, 12}, {190, 60}});
  const Point low[3] = {{0, 0}, {62, 18}, {120, 0}};
  Write(f, "fmLowerLineTemplate", "fmLowerLineAnchors", Line(92, 30, low, 1, 90, 3.5, 0.8, false), true,
        {{0, 0}, {62, 18}, {120, 0}});
  WriteBytes(f, "fmIrisTexture", "256 * 256", IrisTexture());
  WriteBytes(f, "fmOutlineTexture", "256 * 256 * 3", OutlineTexture());
  std::fprintf(f, "}  // extern \"C\"\n");
  if (std::fclose(f) != 0) return 1;
  return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 1;
}
