// The basic slicing layout: the page is cut recursively into side-by-side
// and stacked parts so that every picture keeps its aspect ratio; the
// structure whose ratio comes closest to the page's wins. More than six
// pictures are split into random groups laid out on their own first.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "layouts/LayoutBase.h"
#include "util/PzRandom.h"

namespace smartlayout {
namespace {

// ---- Structures ----

struct Tables {
  // A structure is a string of cuts: "" is one picture, "1" is two side by side, and a cut
  // followed by a rest puts one picture against that rest; brackets hold a first part of more than
  // one picture.
  std::vector<std::vector<std::string>> structures;  // by picture count 1..6
  // For n pictures, pattern k and structure s the entry lies at offsets[n] + k *
  // structures[n].size() + s, the order in which GetTables fills it.
  std::vector<double> ratios;                        // by n, pattern, structure
  size_t offsets[7] = {};
};

// Each cut adds one picture, so "1(0)0" with three cuts has four.
int Pictures(const std::string& s) {
  return 1 + static_cast<int>(std::count_if(s.begin(), s.end(), [](char c) { return c == '0' || c == '1'; }));
}

// One node of a slicing tree over the pictures [first, first + count).
struct Node {
  char op = 0;  // 0 for a picture, else '0' (stacked) or '1' (side by side)
  int picture = 0;
  std::unique_ptr<Node> a, b;
};

// Pictures are numbered from first, the first part before the second. Without a bracket the first
// part is a single picture: "01" stacks picture 0 with the pair 1, 2 side by side.
std::unique_ptr<Node> Parse(const std::string& s, int first) {
  auto node = std::make_unique<Node>();
  if (s.empty()) {
    node->picture = first;
    return node;
  }
  node->op = s[0];
  if (s.size() < 2 || s[1] != '(') {
    node->a = Parse("", first);
    node->b = Parse(s.substr(1), first + 1);
    return node;
  }
  int depth = 0;
  size_t close = 1;
  for (; close < s.size(); ++close) {
    if (s[close] == '(') ++depth;
    if (s[close] == ')' && --depth == 0) break;
  }
  const std::string s1 = s.substr(2, close - 2), s2 = close + 1 < s.size() ? s.substr(close + 1) : "";
  node->a = Parse(s1, first);
  node->b = Parse(s2, first + Pictures(s1));
  return node;
}

double Ratio(const Node& node, const std::vector<double>& r) {
  if (!node.op) return r[static_cast<size_t>(node.picture)];
  const double x = Ratio(*node.a, r), y = Ratio(*node.b, r);
  // At equal height widths add, at equal width heights add: two pictures of 1.5 give 3 side by
  // side and 0.75 stacked.
  return node.op == '1' ? x + y : 1 / (1 / x + 1 / y);
}

// Built on the first call and then shared. Structures of n come from those of fewer pictures, so
// the counts must be built upwards.
const Tables& GetTables() {
  static const Tables tables = [] {
    Tables t;
    t.structures.resize(7);
    t.structures[1] = {""};
    for (int n = 2; n <= 6; ++n) {
      auto& list = t.structures[static_cast<size_t>(n)];
      for (const auto& s : t.structures[static_cast<size_t>(n - 1)]) list.push_back("0" + s), list.push_back("1" + s);
      // Here both parts have at least two pictures. They must start with the same cut and are
      // joined by the other one; for four pictures this adds "1(0)0" and "0(1)1" to the eight made
      // above.
      for (int j = 2; j <= n / 2; ++j)
        for (const auto& s1 : t.structures[static_cast<size_t>(j)])
          for (const auto& s2 : t.structures[static_cast<size_t>(n - j)])
            if (s1[0] == s2[0]) list.push_back((s1[0] == '0' ? "1(" : "0(") + s1 + ")" + s2);
    }
    size_t offset = 0;
    for (int n = 1; n <= 6; ++n) {
      t.offsets[n] = offset;
      const auto& list = t.structures[static_cast<size_t>(n)];
      for (int k = 0; k < (1 << n); ++k) {
        std::vector<double> r(static_cast<size_t>(n));
        // Bit j of k chooses a landscape 1.5 or a portrait 1 / 1.5 for picture j, so the table
        // holds estimates, not the ratios of real pictures.
        for (int j = 0; j < n; ++j) r[static_cast<size_t>(j)] = (k >> j) & 1 ? 1.5 : 1 / 1.5;
        for (const auto& s : list) t.ratios.push_back(Ratio(*Parse(s, 0), r));
      }
      offset = t.ratios.size();
    }
    return t;
  }();
  return tables;
}

struct Rect {
  double left, top, right, bottom;
};

// Width as a linear function of height: w = alpha h + beta.
struct Linear {
  double alpha, beta;
};

// Finds how wide a part must be for a given height when every picture has a and b of fixed border.
// A picture needs (w - a) / (h - b) = ratio: with ratio 2 and a = b = 1, w = 2h - 1, so a cell 9 x
// 5 holds a picture 8 x 4.
Linear Measure(const Node& node, const std::vector<double>& r, double a, double b) {
  if (!node.op) {
    const double ratio = r[static_cast<size_t>(node.picture)];
    return {ratio, a - ratio * b};
  }
  const Linear x = Measure(*node.a, r, a, b), y = Measure(*node.b, r, a, b);
  if (node.op == '1') return {x.alpha + y.alpha, x.beta + y.beta};
  // At a shared width each part is (w - beta) / alpha high; adding the two heights and solving for
  // w gives this pair.
  const double alpha = 1 / (1 / x.alpha + 1 / y.alpha);
  return {alpha, alpha * (x.beta / x.alpha + y.beta / y.alpha)};
}

// Divides the rectangle from the top of the tree down. w and h must satisfy the Linear of node,
// otherwise the second part, which gets the remainder, loses its ratio.
void Place(const Node& node, const std::vector<double>& r, double a, double b, double left, double top, double w,
           double h, std::vector<Rect>& out) {
  if (!node.op) {
    out[static_cast<size_t>(node.picture)] = Rect{left, top, left + w, top + h};
    return;
  }
  const Linear x = Measure(*node.a, r, a, b), y = Measure(*node.b, r, a, b);
  if (node.op == '1') {  // same height; the first part on the left
    const double wa = x.alpha * h + x.beta;
    Place(*node.a, r, a, b, left, top, wa, h, out);
    Place(*node.b, r, a, b, left + wa, top, w - wa, h, out);
  } else {  // same width; the first part below
    const double ha = (w - x.beta) / x.alpha;
    Place(*node.b, r, a, b, left, top, w, h - ha, out);
    Place(*node.a, r, a, b, left, top + h - ha, w, ha, out);
  }
  (void)y;
}

// Fills a W x H box with up to 6 pictures; one rectangle per picture.
bool Fill(double W, double H, double px, double py, double gx, double gy, const std::vector<double>& widths,
          const std::vector<double>& heights, std::vector<Rect>& out) {
  const size_t n = widths.size();
  // The tables end at six pictures, and the negated tests also refuse NaN.
  if (n == 0 || n > 6 || !(W > 0) || !(H > 0)) return false;
  const double t = W / H;
  if (t < 0.001 || t > 1000) return false;
  std::vector<double> r(n);
  int L = 0;
  for (size_t i = 0; i < n; ++i) {
    if (!(widths[i] > 0) || !(heights[i] > 0)) return false;
    r[i] = widths[i] / heights[i];
    if (r[i] < 0.001 || r[i] > 1000) return false;
    if (r[i] > 1) ++L;
  }
  const Tables& tables = GetTables();
  const auto& list = tables.structures[n];
  // The search measures only structures whose table ratio lies within a factor f of the target,
  // and widens when none fits well enough: 1.3, 1.69, 2.8561. The first pair of previous bounds is
  // empty, so nothing is skipped in round one.
  double best = 0, f = 1.3, prevLo = 10000, prevHi = 0;
  size_t chosen = 0;
  while (true) {
    const double lo = t / f, hi = t * f;
    bool outside = false, done = false;
    for (int k = 0; k < (1 << n) && !done; ++k) {
      int zeros = 0;
      for (size_t j = 0; j < n; ++j) zeros += ((k >> j) & 1) ? 0 : 1;
      if (zeros != L) continue;
      for (size_t s = 0; s < list.size(); ++s) {
        const double table = tables.ratios[tables.offsets[n] + static_cast<size_t>(k) * list.size() + s];
        if (!(table > lo && table < hi)) {
          // A wider window can still reach this one; when nothing was outside, another round has
          // nothing new to try and the loop ends.
          outside = true;
          continue;
        }
        if (table > prevLo && table < prevHi) continue;
        const double real = Ratio(*Parse(list[s], 0), r);
        if (std::fabs(real - t) < std::fabs(best - t)) best = real, chosen = s;
        if (std::fabs(best - t) < 0.02) {
          done = true;
          break;
        }
      }
    }
    prevLo = lo, prevHi = hi;
    f *= f;
    if (std::fabs(best - t) <= 0.02 || !outside) break;
  }
  const auto tree = Parse(list[chosen], 0);
  const double D = std::min(gx * W, gy * H), m = std::min(W, H), a = m * px + D, b = m * py + D;
  const Linear whole = Measure(*tree, r, a, b);
  // The greatest height that fits both ways: for w = 2h in a box of 100 x 80 it is min(80, 50) =
  // 50, with w = 100 and 15 free above and below.
  const double h = std::min(H, (W - whole.beta) / whole.alpha), w = whole.alpha * h + whole.beta;
  out.assign(n, Rect{});
  Place(*tree, r, a, b, (W - w) / 2, (H - h) / 2, w, h, out);
  // The parts touch each other, so taking half the gap from every side leaves D between
  // neighbours.
  for (auto& rect : out) rect.left += D / 2, rect.top += D / 2, rect.right -= D / 2, rect.bottom -= D / 2;
  return true;
}

// Widens around the centre: 10 to 12 becomes 8.5 to 13.5. A side that came out negative after the
// gap was taken is handled the same way.
void MinimumSize(Rect& r) {
  if (r.right - r.left < 5) {
    const double c = (r.left + r.right) / 2;
    r.left = c - 2.5, r.right = c + 2.5;
  }
  if (r.bottom - r.top < 5) {
    const double c = (r.top + r.bottom) / 2;
    r.top = c - 2.5, r.bottom = c + 2.5;
  }
}

double AreaRatio(const std::vector<AP2::tagSmartLayoutCell>& cells, size_t from) {
  if (cells.size() <= from) return -1;
  double lo = 1e300, hi = 0;
  for (size_t i = from; i < cells.size(); ++i) {
    const double area = (cells[i].right - cells[i].left) * (cells[i].bottom - cells[i].top);
    lo = std::min(lo, area), hi = std::max(hi, area);
  }
  // A vanishing smallest area gives a ratio that loses against any ordinary arrangement; equal
  // areas give 1.
  return lo < 1e-8 ? 999999 : hi / lo;
}

AP2::tagSmartLayoutCell FreshCell() {
  AP2::tagSmartLayoutCell cell{};
  cell.size = 64;
  return cell;
}

class BasicLayout : public LayoutBase {
 public:
  void DeleteThis() override { delete this; }
  const char* GetVersion() override { return "1.0.0.5"; }
  const char* GetGuid() override { return "E8B59BD7-FE73-4289-8ED3-DEFFFC651F6B"; }
  const wchar_t* GetName() override { return L"Doviva Layout"; }
  const wchar_t* GetDescription() override { return L"Layout from marlo"; }
  int GetMaxCount() override {
    const auto& s = GetSettings();
    int max = std::clamp(s.maxCount, 1, 24);
    if (max <= 6 && s.bBkgImg) ++max;
    return max;
  }
  int GetBestCount() override {
    const auto& s = GetSettings();
    const int max = GetMaxCount();
    const int best = s.hasBestCount ? s.bestCount : max;
    if (best < 0) return 1;
    return static_cast<unsigned>(best) > static_cast<unsigned>(max) ? max : best;
  }
  int Command(int type, void* data) override {
    if (type == AP2::kCmdBasicOption) {
      // The option is the pointer value itself; data must not be dereferenced here.
      option_ = reinterpret_cast<intptr_t>(data);
      return 0;
    }
    return LayoutBase::Command(type, data);
  }
  int DoLayout(AP2::tagSmartLayoutCell* cells, int count, int* out) override {
    if (!cells || count <= 0 || images_.empty() || images_.size() > static_cast<size_t>(count)) return 0;
    if (images_.size() > 36) return 0;  // the group sizes have no valid range
    if (count > 6) return ManyTrials(cells, count);
    const size_t e = std::max(static_cast<size_t>(count), images_.size());
    if (e > 6) {
      std::vector<AP2::tagSmartLayoutCell> fresh(static_cast<size_t>(count), FreshCell());
      if (!ManyAttempt(fresh)) return 0;
      std::copy(fresh.begin(), fresh.end(), cells);
      return 1;
    }
    return Few(cells, e, out);
  }

 protected:
  int CanLayout(int k) override {
    if (k == 1) return GetSettings().bRotate ? 1 : 0;
    return k > 1 ? 1 : 0;
  }

 private:
  // Lays out `order` (indexes into images_) on the page into cells from `first` on.
  bool FillPage(const std::vector<size_t>& order, std::vector<AP2::tagSmartLayoutCell>& cells, size_t first) {
    std::vector<double> w, h;
    for (size_t i : order) w.push_back(images_[i].width), h.push_back(images_[i].height);
    std::vector<Rect> rects;
    if (!Fill(page_.width, page_.height, margin_.horizontal, margin_.vertical, gapX_, gapY_, w, h, rects))
      return false;
    for (size_t k = 0; k < rects.size(); ++k) {
      MinimumSize(rects[k]);
      auto& cell = cells[first + k];
      cell.size = 64;
      cell.left = rects[k].left, cell.top = rects[k].top, cell.right = rects[k].right, cell.bottom = rects[k].bottom;
      cell.zero = 0;
      cell.index = static_cast<int32_t>(first + k);
      cell.background = 0;
    }
    return true;
  }

  int Few(AP2::tagSmartLayoutCell* cells, size_t e, int* out) {
    const auto& s = GetSettings();
    const size_t used = std::min(images_.size(), static_cast<size_t>(GetMaxCount()));
    size_t first = 0;
    if (s.bBkgImg) {
      cells[0].left = 0, cells[0].top = 0, cells[0].right = page_.width, cells[0].bottom = page_.height;
      cells[0].index = 0, cells[0].background = 1;
      first = 1;
      if (used <= 1) return 1;
    }
    std::vector<size_t> order;
    for (size_t i = first; i < used; ++i) order.push_back(i);
    // With equal ratios every order gives the same cells, so trials are worth running only when
    // two neighbours differ.
    bool differ = false;
    for (size_t i = 1; i < order.size(); ++i) {
      const double a = images_[order[i - 1]].width / images_[order[i - 1]].height;
      const double b = images_[order[i]].width / images_[order[i]].height;
      if (std::fabs(a - b) > 1e-7) differ = true;
    }
    if (option_ == 0 && e > 2 && differ) {
      const int trials = std::min(static_cast<int>(e * (e - 1)), s.tryTimes);
      std::vector<AP2::tagSmartLayoutCell> candidate;
      std::vector<size_t> candidateOrder;
      double bestRatio = 888888888;
      for (int trial = 0; trial < trials; ++trial) {
        std::vector<AP2::tagSmartLayoutCell> fresh(e, FreshCell());
        if (FillPage(order, fresh, first)) {
          fresh.resize(first + order.size());
          const double ratio = AreaRatio(fresh, first);
          if (ratio < bestRatio) bestRatio = ratio, candidate = fresh, candidateOrder = order;
          if (ratio < s.maxMultiple) break;
        }
        // Shuffles for the next trial; the first one uses the pictures in their given order.
        for (size_t i = order.size(); i > 1; --i)
          std::swap(order[i - 1], order[static_cast<size_t>(PzRandom::Next()) % i]);
      }
      if (candidate.empty()) return 0;
      // Cell first + k holds picture candidateOrder[k], so the copy puts each cell back at its
      // picture's own place.
      for (size_t k = 0; k < candidateOrder.size(); ++k) cells[candidateOrder[k]] = candidate[first + k];
      if (out) *out = 0;
      return 1;
    }
    std::vector<AP2::tagSmartLayoutCell> fresh(cells, cells + std::max(e, first + order.size()));
    // Work goes on in a copy, so a failure leaves the caller's picture cells as they were.
    if (!FillPage(order, fresh, first)) return 0;
    std::copy(fresh.begin() + static_cast<std::ptrdiff_t>(first),
              fresh.begin() + static_cast<std::ptrdiff_t>(first + order.size()), cells + first);
    if (out) *out = 0;
    return 1;
  }

  // Each attempt draws new random groups; the one with the smallest spread of areas is kept, and
  // one below maxMultiple ends the search.
  int ManyTrials(AP2::tagSmartLayoutCell* cells, int count) {
    const auto& s = GetSettings();
    const int trials = std::min(s.tryTimes, count);
    std::vector<AP2::tagSmartLayoutCell> candidate;
    double bestRatio = 888888888;
    for (int trial = 0; trial < trials; ++trial) {
      std::vector<AP2::tagSmartLayoutCell> fresh(static_cast<size_t>(count), FreshCell());
      if (!ManyAttempt(fresh)) continue;
      // Only cells with pictures are compared: a spare cell has zero area and would turn every
      // ratio into 999999.
      std::vector<AP2::tagSmartLayoutCell> placed(fresh.begin(), fresh.begin() + static_cast<std::ptrdiff_t>(images_.size()));
      const double ratio = AreaRatio(placed, 0);
      if (ratio < bestRatio) bestRatio = ratio, candidate = fresh;
      if (ratio < s.maxMultiple) break;
    }
    if (candidate.empty()) return 0;
    std::copy(candidate.begin(), candidate.end(), cells);
    return 1;
  }

  // Works on two levels: each group is laid out alone, and its outline is then placed on the page
  // as if it were one picture.
  bool ManyAttempt(std::vector<AP2::tagSmartLayoutCell>& cells) {
    const size_t n = images_.size();
    // The smallest group size that keeps the number of groups at six or fewer, which is all Fill
    // takes: 20 pictures give d = 4, so sizes 4 to 6 and at most 5 groups. From 37 pictures on d
    // is 7 and the remainder below would divide by zero.
    const int d = static_cast<int>((n + 5) / 6);
    if (d > 6) return false;
    std::vector<int> sizes;
    for (size_t covered = 0; covered < n;) {
      int size = d + PzRandom::Next() % (7 - d);
      size = std::min(size, static_cast<int>(n - covered));
      sizes.push_back(size);
      covered += static_cast<size_t>(size);
    }
    std::vector<std::vector<size_t>> groups;
    size_t next = 0;
    while (!sizes.empty()) {
      PzRandom::SeedWithTickCount();
      const size_t pick = static_cast<size_t>(PzRandom::Next()) % sizes.size();
      std::vector<size_t> group;
      for (int i = 0; i < sizes[pick]; ++i) group.push_back(next++);
      sizes.erase(sizes.begin() + static_cast<std::ptrdiff_t>(pick));
      groups.push_back(std::move(group));
    }
    std::vector<std::vector<Rect>> inGroup;
    std::vector<double> boxW, boxH;
    std::vector<Rect> boxes;
    for (const auto& group : groups) {
      std::vector<double> w, h;
      double mean = 0;
      for (size_t i : group) {
        w.push_back(images_[i].width), h.push_back(images_[i].height);
        mean += images_[i].height > 0 ? images_[i].width / images_[i].height : 0;
      }
      mean /= static_cast<double>(group.size());
      std::vector<Rect> rects;
      // The mean ratio shapes the trial box, without gaps, as those are taken once at the end.
      if (!Fill(1000 * mean, 1000, 0, 0, 0, 0, w, h, rects)) return false;
      // Fill may leave part of the box free, so the group is measured by its pictures alone.
      Rect box{1e300, 1e300, -1e300, -1e300};
      for (const auto& r : rects)
        box = Rect{std::min(box.left, r.left), std::min(box.top, r.top), std::max(box.right, r.right),
                   std::max(box.bottom, r.bottom)};
      inGroup.push_back(rects);
      boxes.push_back(box);
      boxW.push_back(box.right - box.left), boxH.push_back(box.bottom - box.top);
    }
    std::vector<Rect> onPage;
    if (!Fill(page_.width, page_.height, 0, 0, 0, 0, boxW, boxH, onPage)) return false;
    const double G = std::min(std::trunc(gapX_ * page_.width), std::trunc(gapY_ * page_.height));
    const double half = std::trunc(G / 2);
    size_t index = 0;
    for (size_t g = 0; g < groups.size(); ++g) {
      // One factor serves both axes, because Fill kept the group's ratio.
      const double scale = (onPage[g].right - onPage[g].left) / boxW[g];
      for (const auto& r : inGroup[g]) {
        Rect q{onPage[g].left + (r.left - boxes[g].left) * scale, onPage[g].top + (r.top - boxes[g].top) * scale,
               onPage[g].left + (r.right - boxes[g].left) * scale, onPage[g].top + (r.bottom - boxes[g].top) * scale};
        // Neighbours end up 2 * half apart: G = 5 gives half = 2 and a gap of 4.
        q.left += half, q.top += half, q.right -= half, q.bottom -= half;
        MinimumSize(q);
        auto& cell = cells[index];
        cell.left = q.left, cell.top = q.top, cell.right = q.right, cell.bottom = q.bottom;
        cell.zero = 0;
        cell.index = static_cast<int32_t>(index);
        ++index;
      }
    }
    return true;
  }
};

}  // namespace

AP2::IBaseLayout* NewBasicLayout() { return new BasicLayout; }

}  // namespace smartlayout
