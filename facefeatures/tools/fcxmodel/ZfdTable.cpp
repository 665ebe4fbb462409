// The detector table: {size, stages, levels, width, height}, ten level areas
// (int64), then per stage a header {features, count of each of six kinds,
// threshold} and its features in kind order. A feature is its rectangle words
// (x, y, w, h bytes), 48 look-up values (24 left leaves, 24 right leaves in
// 1/2^20), the offset O and the multiplier K. The look-up index crosses from
// 23 to 24 exactly where norm x raw reaches X = threshold x 2^28, with
// O = X - 23.5 x 2^24 and K = 2048. Kinds 1 and 3 store fixed parts (the first
// half; the top-left and bottom-right quarters): a cascade that weights the
// others gets the negated value, so X becomes 1 - X and the leaves swap.
#include "tools/fcxmodel/ZfdTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fcxmodel {
namespace {

constexpr int kLevels = 10;
constexpr int64_t kLookupCentre = 394256384;
constexpr int32_t kMultiplier = 2048;
constexpr int32_t kStageBias = 357;

int64_t Round(double v) { return static_cast<int64_t>(std::round(v)); }

struct Feature {
  int kind = 0;
  bool negated = false;
  std::vector<HaarRect> rects;  // stored rectangles
};

bool Same(const HaarRect& a, int x, int y, int w, int h) { return a.x == x && a.y == y && a.w == w && a.h == h; }

// The kind of a feature and the rectangles the table keeps; false for forms
// the detector does not evaluate.
bool Classify(const HaarFeature& f, Feature* out) {
  const auto& r = f.rects;
  if (r.size() < 2 || r[0].weight != -1.0) return false;
  const HaarRect& whole = r[0];
  if (r.size() == 2) {
    const HaarRect& p = r[1];
    const bool beside = p.h == whole.h && p.y == whole.y;
    const bool stacked = p.w == whole.w && p.x == whole.x;
    if (p.weight == 2.0 && beside && p.w * 2 == whole.w) {
      if (p.x != whole.x && p.x != whole.x + p.w) return false;
      *out = {1, p.x != whole.x, {whole, {whole.x, whole.y, p.w, whole.h, 2.0}}};
      return true;
    }
    if (p.weight == 2.0 && stacked && p.h * 2 == whole.h) {
      if (p.y != whole.y && p.y != whole.y + p.h) return false;
      *out = {1, p.y != whole.y, {whole, {whole.x, whole.y, whole.w, p.h, 2.0}}};
      return true;
    }
    if (p.weight == 3.0 && ((beside && p.w * 3 == whole.w) || (stacked && p.h * 3 == whole.h))) {
      const int t = beside ? p.w : p.h;
      const int at = beside ? p.x - whole.x : p.y - whole.y;
      if (at != 0 && at != t && at != 2 * t) return false;
      *out = {at == t ? 2 : 5, false, {whole, p}};
      return true;
    }
    return false;
  }
  if (r.size() == 3 && r[1].weight == 2.0 && r[2].weight == 2.0) {
    const int w = whole.w / 2, h = whole.h / 2;
    if (w * 2 != whole.w || h * 2 != whole.h) return false;
    for (int i = 1; i < 3; ++i)
      if (r[i].w != w || r[i].h != h) return false;
    const HaarRect tl{whole.x, whole.y, w, h, 2.0}, br{whole.x + w, whole.y + h, w, h, 2.0};
    auto has = [&](int x, int y) { return Same(r[1], x, y, w, h) || Same(r[2], x, y, w, h); };
    if (has(whole.x, whole.y) && has(whole.x + w, whole.y + h)) {
      *out = {3, false, {whole, tl, br}};
      return true;
    }
    if (has(whole.x + w, whole.y) && has(whole.x, whole.y + h)) {
      *out = {3, true, {whole, tl, br}};
      return true;
    }
  }
  return false;
}

void I32(std::vector<unsigned char>* out, int64_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<unsigned char>(u >> (8 * i)));
}

void I64(std::vector<unsigned char>* out, int64_t v) {
  I32(out, v & 0xFFFFFFFF);
  I32(out, v >> 32);
}

bool Fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

bool WriteZfdTable(const HaarCascade& c, std::vector<unsigned char>* out, std::string* error) {
  if (c.width < 3 || c.height < 3 || c.width > 255 || c.height > 255) {
    *error = "the window size does not fit the table";
    return false;
  }
  std::vector<unsigned char> body;
  for (size_t s = 0; s < c.stages.size(); ++s) {
    const HaarStage& stage = c.stages[s];
    std::vector<std::vector<unsigned char>> by_kind(7);
    int32_t counts[7] = {};
    for (size_t k = 0; k < stage.stumps.size(); ++k) {
      const HaarStump& stump = stage.stumps[k];
      const HaarFeature& hf = c.features[static_cast<size_t>(stump.feature)];
      const std::string where = "stage " + std::to_string(s) + ", stump " + std::to_string(k) + ": ";
      if (hf.tilted) {
        *error = where + "tilted features cannot be converted";
        return false;
      }
      Feature f;
      if (!Classify(hf, &f)) {
        *error = where + "the feature has a form the detector does not evaluate";
        return false;
      }
      int64_t x = Round(stump.threshold * 268435456.0);
      int64_t left = Round(stump.left * 1048576.0), right = Round(stump.right * 1048576.0);
      if (f.negated) {
        x = 1 - x;
        std::swap(left, right);
      }
      if (!Fits32(x - kLookupCentre) || !Fits32(x) || !Fits32(left) || !Fits32(right)) {
        *error = where + "threshold or leaves out of range";
        return false;
      }
      std::vector<unsigned char>& rec = by_kind[static_cast<size_t>(f.kind)];
      for (const HaarRect& r : f.rects) {
        if (r.x < 0 || r.y < 0 || r.x + r.w > c.width || r.y + r.h > c.height || r.w <= 0 || r.h <= 0) {
          *error = where + "a rectangle leaves the window";
          return false;
        }
        for (int v : {r.x, r.y, r.w, r.h}) rec.push_back(static_cast<unsigned char>(v));
      }
      for (int i = 0; i < 48; ++i) I32(&rec, i < 24 ? left : right);
      I32(&rec, x - kLookupCentre);
      I32(&rec, kMultiplier);
      ++counts[f.kind];
    }
    const int64_t threshold = Round(stage.threshold * 1048576.0) + kStageBias;
    if (!Fits32(threshold)) {
      *error = "stage " + std::to_string(s) + ": threshold out of range";
      return false;
    }
    I32(&body, static_cast<int64_t>(stage.stumps.size()));
    for (int k = 1; k <= 6; ++k) I32(&body, counts[k]);
    I32(&body, threshold);
    for (int k = 1; k <= 6; ++k) {
      const std::vector<unsigned char>& rec = by_kind[static_cast<size_t>(k)];
      body.insert(body.end(), rec.begin(), rec.end());
    }
  }
  out->clear();
  const int64_t size = 20 + 8 * kLevels + static_cast<int64_t>(body.size());
  if (!Fits32(size)) {
    *error = "the table is too large";
    return false;
  }
  I32(out, size);
  I32(out, static_cast<int64_t>(c.stages.size()));
  I32(out, kLevels);
  I32(out, c.width);
  I32(out, c.height);
  for (int k = kLevels - 1; k >= 0; --k) {
    const int64_t side = Round((c.width - 2) * std::pow(1.2, k));
    I64(out, side * side);
  }
  out->insert(out->end(), body.begin(), body.end());
  return true;
}

}  // namespace fcxmodel
