// The random layout (up to 7 pictures around a central one) and the
// windmill layout (up to 8 pictures as four arms around an empty square).
#include <algorithm>
#include <cmath>
#include <vector>

#include "layouts/LayoutBase.h"
#include "util/PzRandom.h"

namespace smartlayout {
namespace {

struct Box {
  double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
  double Width() const { return right - left; }
  double Height() const { return bottom - top; }
};

Box Bounds(const std::vector<Placed>& p) {
  Box b;
  for (const auto& q : p) {
    // x and y are centres, so the edges lie half a size away; y grows downwards.
    b.left = std::min(b.left, q.x - q.w / 2), b.right = std::max(b.right, q.x + q.w / 2);
    b.top = std::min(b.top, q.y - q.h / 2), b.bottom = std::max(b.bottom, q.y + q.h / 2);
  }
  return b;
}

void NormalisedPage(const ArrangeInput& in, double& PW, double& PH) {
  const double p = in.pageW / in.pageH;
  // The shorter side becomes 1: 800 x 600 gives 1.333 x 1 and 600 x 800 gives 1 x 1.333.
  if (p <= 1) PW = 1, PH = 1 / p;
  else PW = p, PH = 1;
}

// Builds a cluster around picture 0 in units of its height, fits and mirrors it onto the page,
// then shrinks each picture for margins and sets it G away from picture 0 again. Pictures 1 to 3
// go left, to the upper left corner and above; 4 to 6 go below, to the lower right corner and
// right, the same pattern turned by half a turn. Pictures after the seventh get no place.
bool RandomArrangement(const ArrangeInput& in, std::vector<Arranged>& out) {
  if (!ArrangementInputOk(in)) return false;
  const size_t n = std::min<size_t>(in.widths.size(), 7);
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<double>(in.widths[i]) / in.heights[i];
  double PW, PH;
  NormalisedPage(in, PW, PH);
  PzRandom::SeedWithTickCount();
  std::vector<Placed> p(n);
  double& w0 = p[0].w;
  double& h0 = p[0].h;
  w0 = r[0], h0 = 1;
  if (n > 1) {
    auto& q = p[1];
    // s ends up as the picture's width, since dividing by the ratio gives the height: with w0 =
    // 1.5, h0 = 1 and Rnd() = 0.5 it is sqrt(0.4 * 1.5), about 0.775.
    const double s = std::sqrt((0.35 + 0.1 * Rnd()) * w0 * h0);
    q.h = s / r[1];
    // A height within 15 percent of the central one is set to 0.85 of it, so the two neighbours do
    // not come out almost equally high; the width follows to keep the ratio.
    if (0.85 * h0 < q.h && q.h < 1.15 * h0) q.h = 0.85 * h0;
    q.w = q.h * r[1];
    q.x = -(q.w + w0) / 2;
    // A lone second picture touches the central one at its upper left corner; with more pictures
    // it stands on the left with the top edges level.
    q.y = n == 2 ? -(q.h + h0) / 2 : -(h0 - q.h) / 2;
  }
  if (n > 2) {
    auto& q = p[2];
    q.w = std::sqrt((0.45 + 0.1 * Rnd()) * p[1].w * p[1].h);
    if (0.85 * p[1].w < q.w && q.w < 1.15 * p[1].w) q.w = 0.85 * p[1].w;
    q.h = q.w / r[2];
    q.x = -(q.w + w0) / 2, q.y = -(q.h + h0) / 2;
  }
  if (n > 3) {
    auto& q = p[3];
    q.w = std::sqrt((0.55 + 0.1 * Rnd()) * p[2].h * p[2].w);
    q.h = q.w / r[3];
    if (q.w * q.h < 0.1 * h0 * w0) q.w = std::sqrt((0.1 + 0.2 * Rnd()) * h0 * w0), q.h = q.w / r[3];
    if (0.85 * p[2].h < q.h && q.h < 1.15 * p[2].h) q.h = 1.15 * p[2].h, q.w = q.h * r[3];
    q.x = -(w0 - q.w) / 2, q.y = -(q.h + h0) / 2;
  }
  if (n > 4) {
    auto& q = p[4];
    q.w = std::sqrt((0.25 + 0.1 * Rnd()) * h0 * w0);
    if (0.85 * w0 < q.w && q.w < 1.15 * w0) q.w = 0.85 * w0;
    q.h = q.w / r[4];
    q.x = (w0 - q.w) / 2, q.y = (q.h + h0) / 2;
  }
  if (n > 5) {
    auto& q = p[5];
    q.h = std::sqrt((0.45 + 0.1 * Rnd()) * p[4].h * p[4].w) / r[5];
    if (0.85 * p[4].h < q.h && q.h < 1.15 * p[4].h) q.h = 0.85 * p[4].h;
    q.w = q.h * r[5];
    q.x = (q.w + w0) / 2, q.y = (q.h + h0) / 2;
  }
  if (n > 6) {
    auto& q = p[6];
    q.w = std::sqrt((0.55 + 0.1 * Rnd()) * p[5].w * p[5].h);
    q.h = q.w / r[6];
    if (q.w * q.h < 0.1 * h0 * w0) q.w = std::sqrt((0.1 + 0.2 * Rnd()) * h0 * w0), q.h = q.w / r[6];
    if (0.85 * p[5].w < q.w && q.w < 1.15 * p[5].w) q.w = 1.15 * p[5].w, q.h = q.w / r[6];
    q.x = (q.w + w0) / 2, q.y = (h0 - q.h) / 2;
  }
  Box box = Bounds(p);
  double k = std::min(PW / box.Width(), PH / box.Height());
  // With option 0 the cluster covers only part of the fit: seven pictures and Rnd() = 0.5 give 0.5
  // + 0.1 + 0.21 = 0.81 of the largest scale.
  if (in.option == 0) k *= 0.5 + 0.2 * Rnd() + 0.03 * static_cast<double>(n);
  double sx = k, sy = k;
  if (Rnd() > 0.5) sx = -k;
  if (Rnd() > 0.5) sy = -k;
  // Mirroring may flip only the centres; the sizes take the positive k.
  for (auto& q : p) q.x *= sx, q.y *= sy, q.w *= k, q.h *= k;

  const double G = std::min(PW * in.gapX, PH * in.gapY), q0 = std::min(PW, PH);
  const double A = q0 * in.marginX + G, B = q0 * in.marginY + G;
  // The old outline of the central picture, kept because the loop overwrites p[0] first and the
  // tests for each neighbour's side need the edges from before shrinking.
  const double W0 = p[0].w, H0 = p[0].h, T0 = p[0].y - H0 / 2, B0 = p[0].y + H0 / 2;
  for (size_t i = 0; i < n; ++i) {
    auto& q = p[i];
    double nw, nh;
    ShrinkForMargins(nw, nh, q.w, q.h, r[i], A, B, G);
    if (i == 0) {
      q.w = nw, q.h = nh;
      continue;
    }
    const double w0n = p[0].w, h0n = p[0].h;
    if (q.x < -W0 / 2 || q.x > W0 / 2) {
      q.x = q.x < -W0 / 2 ? -w0n / 2 - G - nw / 2 : (nw + w0n) / 2 + G;
      if (q.y >= H0 / 2) q.y = (nh + h0n) / 2 + G;
      else if (q.y <= -H0 / 2) q.y = -h0n / 2 - G - nh / 2;
      else {
        // Beside the central picture, the edge that was nearer to level, top or bottom, is made
        // level again with the new height.
        const double bottomGap = std::fabs(q.y + q.h / 2 - B0), topGap = std::fabs(q.y - q.h / 2 - T0);
        q.y = bottomGap <= topGap ? (h0n - nh) / 2 : (nh - h0n) / 2;
      }
    } else {
      q.x = q.x >= 0 ? (w0n - nw) / 2 : (nw - w0n) / 2;
      if (q.y > 0) q.y = (nh + h0n) / 2 + G;
      else if (q.y + q.h / 2 <= -H0 / 2) q.y = -h0n / 2 - G - nh / 2;
    }
    q.w = nw, q.h = nh;
  }
  PlaceAndOutput(p, PW, PH, in, out);
  return true;
}

// Four arms start at the corners of an empty square from -1 to 1 and each runs past the next
// corner: picture 0 down the right side, 1 leftwards below, 2 up the left side, 3 rightwards
// above. Pictures 4 to 7 lengthen the arms. Two or three pictures cannot close the ring and are
// slid along each other instead. The result is scaled, shrunk, set apart by the gap and mirrored
// last.
bool WindmillArrangement(const ArrangeInput& in, std::vector<Arranged>& out) {
  if (!ArrangementInputOk(in)) return false;
  const size_t n = std::min<size_t>(in.widths.size(), 8);
  std::vector<double> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<double>(in.widths[i]) / in.heights[i];
  double PW, PH;
  NormalisedPage(in, PW, PH);
  PzRandom::SeedWithTickCount();
  double hx = 1, hy = 1;
  std::vector<Placed> p(n);
  // Counts down through the extra pictures, which are dealt from the last one: with 8 pictures arm
  // 0 gets 7, arm 1 gets 6, arm 2 gets 5 and arm 3 gets 4; with 5 only arm 0 is lengthened.
  size_t e = n - 1;
  auto lengthen = [&](size_t arm, auto place) {
    if (e > 3 && e < n) place(p[e], p[arm]);
  };
  {
    const double a = Rnd() + 2.4;
    auto& q = p[0];
    q.h = a, q.w = r[0] * a, q.x = q.w / 2 + 1, q.y = a / 2 - 1;
    lengthen(0, [&](Placed& x, const Placed& b) {
      x.w = (0.52 + 0.2 * Rnd()) * b.w, x.h = x.w / r[e];
      if (x.w * x.h < 0.25 * b.h * b.w) x.w *= 2, x.h *= 2;
      x.x = x.w / 2 + 1, x.y = b.y + (b.h + x.h) / 2;
    });
    if (n >= 2) e = n - 2;
  }
  if (n > 1) {
    const double a = Rnd() + 2.4;
    auto& q = p[1];
    q.w = a, q.h = a / r[1], q.x = 1 - a / 2, q.y = q.h / 2 + 1;
    lengthen(1, [&](Placed& x, const Placed& b) {
      x.h = (0.52 + 0.2 * Rnd()) * b.h, x.w = x.h * r[e];
      if (x.w * x.h < 0.25 * b.h * b.w) x.w *= 2, x.h *= 2;
      x.x = b.x - (b.w + x.w) / 2, x.y = x.h / 2 + 1;
    });
    if (e > 0) --e;
  }
  if (n > 2) {
    const double a = Rnd() + 2.4;
    auto& q = p[2];
    q.h = a, q.w = r[2] * a, q.x = -q.w / 2 - 1, q.y = 1 - a / 2;
    lengthen(2, [&](Placed& x, const Placed& b) {
      x.w = (0.52 + 0.2 * Rnd()) * b.w, x.h = x.w / r[e];
      if (x.w * x.h < 0.25 * b.w * b.h) x.w *= 2, x.h *= 2;
      x.x = -x.w / 2 - 1, x.y = b.y - (b.h + x.h) / 2;
    });
    if (e > 0) --e;
  }
  if (n > 3) {
    const double a = Rnd() + 2.4;
    auto& q = p[3];
    q.w = a, q.h = a / r[3], q.x = a / 2 - 1, q.y = -q.h / 2 - 1;
    lengthen(3, [&](Placed& x, const Placed& b) {
      x.h = (0.52 + 0.2 * Rnd()) * b.h, x.w = x.h * r[e];
      if (x.w * x.h < 0.25 * b.h * b.w) x.w *= 2, x.h *= 2;
      x.x = b.x + (b.w + x.w) / 2, x.y = -x.h / 2 - 1;
    });
  }
  if (n == 2) {
    if (Rnd() <= 0.5) {
      // The vertical overlap is what the random share leaves of the smaller height: heights 3 and
      // 1 with Rnd() = 0.5 put the centres 1 + 0.5 apart, so 0.5 is shared.
      p[0].y = p[1].y - std::fabs(p[0].h - p[1].h) / 2 - (0.1 + 0.8 * Rnd()) * std::min(p[0].h, p[1].h);
    } else {
      // Otherwise picture 0 is remade to stand on top of picture 1 and is slid to the left; the
      // later test p[0].x <= p[1].x recognises this case.
      const double a = Rnd() + 2.4;
      p[0].h = a, p[0].w = r[0] * a, p[0].y = 1 - a / 2;
      p[0].x = p[1].x - std::fabs(p[0].w - p[1].w) / 2 - (0.1 + 0.8 * Rnd()) * std::min(p[0].w, p[1].w);
    }
  } else if (n == 3) {
    if (Rnd() <= 0.5) {
      p[2].x = p[1].x - std::fabs(p[2].w - p[1].w) / 2 - (0.1 + 0.8 * Rnd()) * std::min(p[1].w, p[2].w);
      hx = ((p[0].x - p[0].w / 2) - (p[2].x + p[2].w / 2)) / 2;
    } else {
      const double a = Rnd() + 2.4;
      p[0].w = a, p[0].h = a / r[0], p[0].x = a / 2 - 1;
      p[0].y = p[2].y - std::fabs(p[0].h - p[2].h) / 2 - (0.1 + 0.8 * Rnd()) * std::min(p[0].h, p[2].h);
      hy = ((p[1].y - p[1].h / 2) - (p[0].y + p[0].h / 2)) / 2;
    }
  }
  Box box = Bounds(p);
  double k = std::min(PW / box.Width(), PH / box.Height());
  if (in.option == 0) k *= 0.5 + 0.2 * Rnd() + 0.03 * static_cast<double>(n);
  const double sx = Rnd() > 0.5 ? -k : k;
  const double sy = Rnd() > 0.5 ? -k : k;
  // The sign of sx and sy waits until the end, because the sorting into sides below expects the
  // unmirrored pinwheel.
  for (auto& q : p) q.x *= k, q.y *= k, q.w *= k, q.h *= k;
  hx *= k, hy *= k;

  const double G = std::min(PW * in.gapX, PH * in.gapY), q0 = std::min(PW, PH);
  const double A = q0 * in.marginX + G, B = q0 * in.marginY + G;
  std::vector<double> nw(n), nh(n);
  for (size_t i = 0; i < n; ++i) ShrinkForMargins(nw[i], nh[i], p[i].w, p[i].h, r[i], A, B, G);
  if (n == 2) {
    if (p[0].x <= p[1].x) {
      p[0].y = p[0].y + p[0].h / 2 - G / 2 - nh[0] / 2;
      p[1].y = p[1].y - p[1].h / 2 + (nh[1] + G) / 2;
    } else {
      p[0].x = p[0].x - p[0].w / 2 + (nw[0] + G) / 2;
      p[1].x = p[1].x + p[1].w / 2 - G / 2 - nw[1] / 2;
    }
    for (size_t i = 0; i < 2; ++i) p[i].w = nw[i], p[i].h = nh[i];
  } else {
    std::vector<size_t> above, right, below, left;
    for (size_t i = 0; i < n; ++i) {
      auto& q = p[i];
      q.w = nw[i], q.h = nh[i];
      if (q.x > -hx && q.y < -hy) q.y = -hy - G / 2 - q.h / 2, above.push_back(i);
      else if (q.x > hx && q.y > -hy) q.x = hx + G / 2 + q.w / 2, right.push_back(i);
      else if (q.x < hx && q.y > hy) q.y = hy + G / 2 + q.h / 2, below.push_back(i);
      else q.x = -hx - G / 2 - q.w / 2, left.push_back(i);
    }
    // Along each side, from its starting end, the first two pictures G apart.
    if (above.size() == 2 && p[above[0]].x > p[above[1]].x) std::swap(above[0], above[1]);
    if (right.size() == 2 && p[right[0]].y > p[right[1]].y) std::swap(right[0], right[1]);
    if (below.size() == 2 && p[below[0]].x < p[below[1]].x) std::swap(below[0], below[1]);
    if (left.size() == 2 && p[left[0]].y < p[left[1]].y) std::swap(left[0], left[1]);
    // at is the edge where the next picture begins: with hx = 0.2, G = 0.02 and a width of 0.3 it
    // goes from -0.19 to 0.13, leaving G free after the first.
    double at = -hx + G / 2;
    for (size_t j = 0; j < std::min<size_t>(2, above.size()); ++j) {
      auto& q = p[above[j]];
      q.x = at + q.w / 2, at += q.w + G;
    }
    at = -hy + G / 2;
    for (size_t j = 0; j < std::min<size_t>(2, right.size()); ++j) {
      auto& q = p[right[j]];
      q.y = at + q.h / 2, at += q.h + G;
    }
    at = hx - G / 2;
    for (size_t j = 0; j < std::min<size_t>(2, below.size()); ++j) {
      auto& q = p[below[j]];
      q.x = at - q.w / 2, at -= q.w + G;
    }
    at = hy - G / 2;
    for (size_t j = 0; j < std::min<size_t>(2, left.size()); ++j) {
      auto& q = p[left[j]];
      q.y = at - q.h / 2, at -= q.h + G;
    }
  }
  if (sx < 0)
    for (auto& q : p) q.x = -q.x;
  if (sy < 0)
    for (auto& q : p) q.y = -q.y;
  PlaceAndOutput(p, PW, PH, in, out);
  return true;
}

// One class serves both layouts; they differ only in the constructor arguments. The text pointers
// are kept, not copied, so they must outlive the object, as the literals passed by the factories
// do.
class ArrangedLayout : public LayoutBase {
 public:
  ArrangedLayout(const char* guid, const char* version, const wchar_t* name, const wchar_t* description,
                 int maxCount, Arrangement arrange)
      : guid_(guid), version_(version), name_(name), description_(description), max_(maxCount), arrange_(arrange) {}
  // The object must come from new and is gone after this call.
  void DeleteThis() override { delete this; }
  const char* GetVersion() override { return version_; }
  const char* GetGuid() override { return guid_; }
  const wchar_t* GetName() override { return name_; }
  const wchar_t* GetDescription() override { return description_; }
  int GetMaxCount() override { return max_ + (GetSettings().bImgBk ? 1 : 0); }
  int GetBestCount() override {
    const auto& s = GetSettings();
    const int best = s.hasBestCount ? s.bestCount : 6;
    if (best < 0) return 1;
    return std::min(best, max_ + 1);
  }
  int DoLayout(AP2::tagSmartLayoutCell* cells, int count, int* out) override {
    return DoArrangedLayout(*this, page_, images_, gapX_, gapY_, margin_, option_, cells, count, out, arrange_);
  }
  int Command(int type, void* data) override {
    if (type == AP2::kCmdOption) {
      if (!data) return 0;
      auto* v = static_cast<int*>(data);
      // data points to two ints: the option is read from the first and the second is set to 1.
      v[1] = 1;
      option_ = v[0];
      return 0;
    }
    return LayoutBase::Command(type, data);
  }

 protected:
  int CanLayout(int k) override { return k >= 1 ? 1 : 0; }

 private:
  const char* guid_;
  const char* version_;
  const wchar_t* name_;
  const wchar_t* description_;
  int max_;
  Arrangement arrange_;
};

}  // namespace

AP2::IBaseLayout* NewRandomLayout() {
  return new ArrangedLayout("AFFBD501-0538-4050-A55B-BFB17E1B3C07", "1.0.0.5", L"DovivaRandom Layout",
                            L"Doviva2 Layout", 7, RandomArrangement);
}

AP2::IBaseLayout* NewWindmillLayout() {
  return new ArrangedLayout("A6BBC1FE-8B6F-41f9-8B60-CCF7ABAED711", "1.0.0.3", L"dovivaWindmill Layout",
                            L"dovivaWindmill Layout", 8, WindmillArrangement);
}

}  // namespace smartlayout
