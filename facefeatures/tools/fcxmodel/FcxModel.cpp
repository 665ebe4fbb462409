// fcxmodel: converts cascade files into the forms fcx evaluates and writes
// the model block that is compiled into the library.
//
//   fcxmodel blob IN.xml OUT.bin          the packed object cascade
//   fcxmodel block EYE.xml OUT.bin        the model block, its eye tables from EYE.xml
//   fcxmodel notice IN.xml OUT.txt        the licence notice at the head of IN.xml
//   fcxmodel zfd IN.xml OUT.bin           the face detector's cascade table
//   fcxmodel check BLOCK.bin              a trained block's size and fixed tables
//
// Values are scaled and rounded half away from zero. What a form cannot
// express (tilted features, trees deeper than one node, other weights) is
// refused with a message, never approximated.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "facefeatures/ModelBlock.h"
#include "search/ModelPlaces.h"
#include "tools/fcxmodel/HaarCascade.h"
#include "tools/fcxmodel/ShapeModels.h"
#include "tools/fcxmodel/ZfdTable.h"

namespace fcxmodel {
namespace {

// Turns a parsed cascade into byte tables that are built in memory and saved only once complete.
// Run picks the command: ReadHaarCascade fills a HaarCascade, then WriteBlob, WriteZfdTable or
// WriteBlock encodes it and Save puts it on disk. Bytes is the growing buffer; it writes the low
// byte first and drops higher bits, so thresholds and leaves pass through Scaled before they are
// appended. Errors travel as a false return with the text in a shared string, which Run prints.
// WriteBlock lays its tables at fixed offsets in a zeroed block, and CheckBlock rebuilds the fixed
// ones with the same writers to compare.
struct Bytes {
  std::vector<unsigned char> data;
  void U8(int v) { data.push_back(static_cast<unsigned char>(v)); }
  void I32(int64_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  void I64(int64_t v) {
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
  }
  void F64(double v) {
    uint64_t bits;
    static_assert(sizeof bits == sizeof v);
    std::memcpy(&bits, &v, sizeof v);
    I64(static_cast<int64_t>(bits));
  }
};

// v * 2^bits rounded half away from zero; false when it leaves [lo, hi].
bool Scaled(double v, int bits, int64_t lo, int64_t hi, int64_t* out) {
  const double s = std::ldexp(v, bits);
  // The comparisons are negated so that NaN, which fails every comparison, is refused too, and
  // they keep llround within int64_t. The margin of one lets through values that may still round
  // into the range. With hi at INT32_MAX, 2147483647.6 passes here, rounds to 2147483648 and is
  // refused by the test on r.
  if (!(s > static_cast<double>(lo) - 1) || !(s < static_cast<double>(hi) + 1)) return false;
  const int64_t r = std::llround(s);
  if (r < lo || r > hi) return false;
  *out = r;
  return true;
}

// The result is always false, so a caller can set the message and leave in one return statement.
bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Keeps Bytes::U8 from cutting a coordinate: 256 would be stored as 0 and -1 as 255.
bool FitsByte(const HaarRect& r) {
  return r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0 && r.x <= 255 && r.y <= 255 && r.w <= 255 && r.h <= 255;
}

std::string Where(size_t stage, size_t stump) {
  return "stage " + std::to_string(stage) + ", stump " + std::to_string(stump);
}

// The packed object cascade.
bool WriteBlob(const HaarCascade& c, Bytes* out, std::string* error) {
  if (c.stages.size() > 255 || c.width > 255 || c.height > 255 || c.width <= 0 || c.height <= 0)
    return Fail(error, "the cascade's window or stage count does not fit a byte");
  int64_t stumps = 0;
  for (const HaarStage& stage : c.stages) stumps += static_cast<int64_t>(stage.stumps.size());
  // The leading size is computed from the counts and is not the number of bytes written below,
  // where a stump takes 34 or 39 bytes. Two stages with 10 stumps in all give 160 + 48 + 1440 =
  // 1648.
  out->I32(160 + 24 * static_cast<int64_t>(c.stages.size()) + 144 * stumps);
  out->U8(static_cast<int>(c.stages.size()));
  out->U8(c.width);
  out->U8(c.height);
  for (size_t s = 0; s < c.stages.size(); ++s) {
    const HaarStage& stage = c.stages[s];
    int64_t threshold;
    // With 40 fractional bits and half the int64_t range, values up to about 2^22 in size fit, and
    // the sum of two of them still fits an int64_t.
    if (!Scaled(stage.threshold, 40, INT64_MIN / 2, INT64_MAX / 2, &threshold))
      return Fail(error, "stage " + std::to_string(s) + ": threshold out of range");
    out->I32(static_cast<int64_t>(stage.stumps.size()));
    out->I64(threshold);
    for (size_t k = 0; k < stage.stumps.size(); ++k) {
      const HaarStump& stump = stage.stumps[k];
      // The index needs no test here because ReadHaarCascade refuses a file whose stumps point
      // outside its feature list.
      const HaarFeature& feature = c.features[static_cast<size_t>(stump.feature)];
      if (feature.tilted) return Fail(error, Where(s, k) + ": tilted features cannot be converted");
      if (feature.rects.size() < 2 || feature.rects.size() > 3)
        return Fail(error, Where(s, k) + ": a feature needs two or three rectangles");
      for (size_t r = 0; r < feature.rects.size(); ++r) {
        const double w = feature.rects[r].weight;
        if (!(r == 0 ? w == -1 : (w == 2 || w == 3)))
          return Fail(error, Where(s, k) + ": rectangle weight " + std::to_string(w) +
                                 " (only -1 for the first rectangle and 2 or 3 for the others)");
        if (!FitsByte(feature.rects[r])) return Fail(error, Where(s, k) + ": rectangle out of range");
      }
      // Leaves share the 40 fractional bits of the stage threshold they are summed against. The
      // node threshold has 31 bits in an int32, so it must lie between -1 and just under 1: 0.5
      // becomes 1073741824, while 1.0 would be 2147483648 and is refused.
      int64_t left, right, node;
      if (!Scaled(stump.left, 40, INT64_MIN / 2, INT64_MAX / 2, &left) ||
          !Scaled(stump.right, 40, INT64_MIN / 2, INT64_MAX / 2, &right) ||
          !Scaled(stump.threshold, 31, INT32_MIN, INT32_MAX, &node))
        return Fail(error, Where(s, k) + ": threshold or leaf out of range");
      out->I64(left);
      out->I64(right);
      out->U8(stump.left_index);
      out->U8(stump.right_index);
      out->I32(node);
      out->U8(0);
      out->U8(static_cast<int>(feature.rects.size()));
      for (const HaarRect& r : feature.rects) {
        // The cast is exact because only -1, 2 and 3 got past the test above; -1 is stored as the
        // byte 255.
        out->U8(static_cast<int>(r.weight));
        out->U8(r.x);
        out->U8(r.y);
        out->U8(r.w);
        out->U8(r.h);
      }
    }
  }
  return true;
}

// The reject-all cascade: one stage without stumps that no window reaches.
Bytes RejectAllBlob() {
  // Follows WriteBlob's layout field by field, so a change of the layout there must be made here
  // too. The threshold is 1.0 with 40 fractional bits, while the sum over no stumps is 0.
  Bytes b;
  b.I32(160 + 24);
  b.U8(1);
  b.U8(18);
  b.U8(13);
  b.I32(0);
  b.I64(int64_t{1} << 40);
  return b;
}

// A feature in the eye forms.
struct EyeFeature {
  // ClassifyEye gives 0 to 4, 7 or 8. The kind is not written with the feature: the writers sort
  // by it and store one count per kind.
  int scan_kind;    // eye scan cascade
  // ClassifyEye gives 4, 7, 8, 11 or 12. The two tables number the same shape differently: halves
  // side by side are scan kind 0 but refinement kind 11.
  int refine_kind;  // eye refinement
  bool negated;     // the scan kind's value is the cascade's negated
  bool refine_negated;
  HaarRect whole, cell;  // cell: the weighted cell (the top-left quarter for 2 x 2)
  // Filled for the 2 x 2 checker (kind 4) and for no other shape.
  HaarRect quarter_br;
  double threshold, left, right;
};

// Finds the shape from the weights and the geometry together. With the whole at -1, a half
// weighted 2 yields that half minus the other, and a third weighted 3 yields twice that third
// minus the other two, so a flat area gives 0. Each shape that matches neither form ends in an
// error that names its stage and stump.
bool ClassifyEye(const HaarFeature& f, const HaarStump& stump, EyeFeature* out, std::string* error,
                 const std::string& where) {
  if (f.tilted) return Fail(error, where + ": tilted features cannot be converted");
  for (const HaarRect& r : f.rects)
    if (!FitsByte(r)) return Fail(error, where + ": rectangle out of range");
  out->threshold = stump.threshold;
  out->left = stump.left;
  out->right = stump.right;
  out->negated = out->refine_negated = false;
  if (f.rects.size() == 2 && f.rects[0].weight == -1 && (f.rects[1].weight == 2 || f.rects[1].weight == 3)) {
    const HaarRect& w = f.rects[0];
    const HaarRect& c = f.rects[1];
    const int parts = f.rects[1].weight == 2 ? 2 : 3;
    out->whole = w;
    out->cell = c;
    // The weighted rectangle must be exactly one cell of a split into two or three. A whole at x
    // 4, 12 wide, with a cell of weight 3 at x 8, 4 wide, passes: 3 * 4 = 12, (8 - 4) % 4 = 0, and
    // index 1 is below 3, which makes it the middle cell.
    const bool across = c.y == w.y && c.h == w.h && parts * c.w == w.w && c.x >= w.x && (c.x - w.x) % c.w == 0 &&
                        (c.x - w.x) / c.w < parts;
    const bool down = c.x == w.x && c.w == w.w && parts * c.h == w.h && c.y >= w.y && (c.y - w.y) % c.h == 0 &&
                      (c.y - w.y) / c.h < parts;
    if (!across && !down) return Fail(error, where + ": the weighted rectangle is not a cell of the whole");
    const int index = across ? (c.x - w.x) / c.w : (c.y - w.y) / c.h;
    if (parts == 2) {
      out->scan_kind = across ? 0 : 1;
      // With the second half weighted, the value is second minus first, the negative of first
      // minus second. The scan table has one kind for both and records the sign here;
      // refine_negated stays false for halves.
      out->negated = index == 1;
      out->refine_kind = across ? 11 : 12;
    } else {
      // The scan kinds tell the middle third (2 or 3) from an outer one (7 or 8). The refinement
      // kind is 7 or 8 wherever the cell lies.
      out->scan_kind = index == 1 ? (across ? 2 : 3) : (across ? 7 : 8);
      out->refine_kind = across ? 7 : 8;
    }
    return true;
  }
  if (f.rects.size() == 3 && f.rects[0].weight == -1 && f.rects[1].weight == 2 && f.rects[2].weight == 2) {
    const HaarRect& w = f.rects[0];
    const int a = w.w / 2, b = w.h / 2;
    // A whole of odd width or height has no equal quarters, so ok starts false and the feature is
    // refused.
    bool tl = false, tr = false, bl = false, br = false, ok = 2 * a == w.w && 2 * b == w.h;
    for (int i = 1; i < 3 && ok; ++i) {
      const HaarRect& c = f.rects[static_cast<size_t>(i)];
      ok = c.w == a && c.h == b && (c.x == w.x || c.x == w.x + a) && (c.y == w.y || c.y == w.y + b);
      if (!ok) break;
      const bool right = c.x != w.x, lower = c.y != w.y;
      (right ? (lower ? br : tr) : (lower ? bl : tl)) = true;
    }
    // The two weighted cells must lie on a diagonal. Neighbours fail, and so does the same cell
    // given twice, since it sets only one flag.
    if (!ok || !((tl && br) || (tr && bl)))
      return Fail(error, where + ": a three-rectangle feature that is not a 2 x 2 checker");
    out->whole = w;
    out->cell = {w.x, w.y, a, b, 2};
    out->quarter_br = {w.x + a, w.y + b, a, b, 2};
    out->scan_kind = out->refine_kind = 4;
    // The top-left and bottom-right quarters are recorded whichever diagonal is weighted. If it is
    // the other one, the value is their negative, and tr being set tells the two cases apart.
    out->negated = out->refine_negated = tr;
    return true;
  }
  std::string weights;
  for (const HaarRect& r : f.rects) {
    weights += ' ';
    weights += std::to_string(r.weight);
  }
  return Fail(error, where + ": rectangle weights" + weights + " have no form in the eye tables");
}

// Takes the first count stages and ignores later ones. WriteBlock needs 8 for the scan and 12 for
// the refinement, so an eye cascade with fewer than 12 stages is refused.
bool EyeStages(const HaarCascade& c, size_t count, std::vector<std::vector<EyeFeature>>* stages,
               std::string* error) {
  if (c.stages.size() < count) return Fail(error, "the eye cascade has fewer than " + std::to_string(count) + " stages");
  for (size_t s = 0; s < count; ++s) {
    std::vector<EyeFeature> features;
    for (size_t k = 0; k < c.stages[s].stumps.size(); ++k) {
      const HaarStump& stump = c.stages[s].stumps[k];
      EyeFeature f;
      if (!ClassifyEye(c.features[static_cast<size_t>(stump.feature)], stump, &f, error, Where(s, k))) return false;
      features.push_back(f);
    }
    stages->push_back(std::move(features));
  }
  return true;
}

// 48-bin vote table: bin 0 the left leaf, bins 1-47 the right one.
bool Votes(const EyeFeature& f, bool negated, Bytes* out, std::string* error) {
  int64_t left, right;
  // For a negated feature the leaves trade places, which is right only together with the caller's
  // change of x to 1 - x. Leaves have 20 fractional bits, so 0.5 becomes 524288 and the range is
  // about -2048 to 2048.
  if (!Scaled(negated ? f.right : f.left, 20, INT32_MIN, INT32_MAX, &left) ||
      !Scaled(negated ? f.left : f.right, 20, INT32_MIN, INT32_MAX, &right))
    return Fail(error, "a leaf value out of range");
  out->I32(left);
  for (int i = 1; i < 48; ++i) out->I32(right);
  return true;
}

void Slot(Bytes* out, const HaarRect& r) {
  out->U8(r.x);
  out->U8(r.y);
  out->U8(r.w);
  out->U8(r.h);
}

// The eye scan cascade: 8 stages of kinds 0-10, bins quantised from the
// deviation-normalised value with X = t * 2^28.
bool WriteEyeCascade(const HaarCascade& c, Bytes* out, std::string* error) {
  std::vector<std::vector<EyeFeature>> stages;
  if (!EyeStages(c, 8, &stages, error)) return false;
  // What the loader fills for six scales, counted as a 32-bit build does.
  int64_t need = 104 + 8 * 6 + 68 * static_cast<int64_t>(stages.size());
  for (const auto& features : stages) {
    // ClassifyEye yields no scan kind 5, 6, 9 or 10, so kind6 stays 0 and second counts kinds 7
    // and 8. A new shape there must keep this sum in step.
    int64_t kind6 = 0, second = 0;
    for (const EyeFeature& f : features) {
      kind6 += f.scan_kind == 6;
      second += f.scan_kind == 5 || (f.scan_kind >= 7 && f.scan_kind <= 10);
    }
    const int64_t n = static_cast<int64_t>(features.size());
    // A stage of 10 features, two of them of kind 7, adds 2240 + 24 + 24 * (3 * 10 + 2) = 3032 to
    // the starting 104 + 48 + 68 * 8 = 696.
    need += 224 * n + 4 * 6 + 6 * 4 * (3 * (n + kind6) + second);
  }
  out->I32(need);
  out->I32(static_cast<int64_t>(stages.size()));
  out->I32(c.width);
  out->I32(c.height);
  for (size_t s = 0; s < stages.size(); ++s) {
    std::vector<EyeFeature> features = stages[s];
    // Grouping by kind lets the eleven counts below mark where each kind begins and ends. The
    // stable sort keeps the cascade's order within a kind, so the same input gives the same bytes.
    std::stable_sort(features.begin(), features.end(),
                     [](const EyeFeature& a, const EyeFeature& b) { return a.scan_kind < b.scan_kind; });
    out->I32(static_cast<int64_t>(features.size()));
    for (int kind = 0; kind < 11; ++kind)
      out->I32(std::count_if(features.begin(), features.end(), [&](const EyeFeature& f) { return f.scan_kind == kind; }));
    int64_t threshold;
    if (!Scaled(c.stages[s].threshold, 20, INT32_MIN / 2, INT32_MAX / 2, &threshold))
      return Fail(error, "stage " + std::to_string(s) + ": threshold out of range");
    out->I32(threshold);
    for (const EyeFeature& f : features) {
      Slot(out, f.whole);
      Slot(out, f.cell);
      // Only kind 4 carries a third rectangle, so a record's length depends on its kind and can be
      // known only through the counts.
      if (f.scan_kind == 4) Slot(out, f.quarter_br);
      if (!Votes(f, f.negated, out, error)) return false;
      int64_t x;
      // The bound of 2^30 allows thresholds from -4 to 4 and leaves room in an int32 for the
      // offset added to form c1.
      if (!Scaled(f.threshold, 28, -(int64_t{1} << 30), int64_t{1} << 30, &x))
        return Fail(error, "stage " + std::to_string(s) + ": a node threshold out of range");
      // For whole numbers, v < X is the same as -v >= 1 - X. With X = 10, v = 9 gives -9 >= -9,
      // which holds, and v = 10 gives -10 >= -9, which does not. Votes swaps the leaves to match;
      // changing only one of the two would reverse the stump.
      if (f.negated) x = 1 - x;
      // A threshold of 0 gives 8192 - 16777216 = -16769024. A threshold of 0.25 gives x = 67108864
      // and c1 = 50339840.
      out->I32(8192 - ((int64_t{1} << 24) - x));  // c1
      out->I32(1024);                              // c2
    }
  }
  return true;
}

// The eye refinement model: 12 stages of kinds 0-12, X = t * 2^27, stage
// thresholds stored less one.
bool WriteEyeRefine(const HaarCascade& c, Bytes* out, std::string* error) {
  std::vector<std::vector<EyeFeature>> stages;
  if (!EyeStages(c, 12, &stages, error)) return false;
  int64_t total = 0;
  for (const auto& features : stages) total += static_cast<int64_t>(features.size());
  // Reserve: one scaled feature of eight int32 per feature.
  out->I32(32 * total);
  out->I32(static_cast<int64_t>(stages.size()));
  out->I32(total);
  out->I32(c.width);
  out->I32(c.height);
  for (size_t s = 0; s < stages.size(); ++s) {
    std::vector<EyeFeature> features = stages[s];
    std::stable_sort(features.begin(), features.end(),
                     [](const EyeFeature& a, const EyeFeature& b) { return a.refine_kind < b.refine_kind; });
    out->I32(static_cast<int64_t>(features.size()));
    for (int kind = 0; kind < 13; ++kind)
      out->I32(std::count_if(features.begin(), features.end(),
                             [&](const EyeFeature& f) { return f.refine_kind == kind; }));
    int64_t threshold;
    if (!Scaled(c.stages[s].threshold, 20, INT32_MIN / 2, INT32_MAX / 2, &threshold))
      return Fail(error, "stage " + std::to_string(s) + ": threshold out of range");
    // For whole numbers, sum > T - 1 means the same as sum >= T. A threshold of 1.0 is 1048576 in
    // 20 fractional bits and is stored as 1048575.
    out->I32(threshold - 1);
    for (const EyeFeature& f : features) {
      int64_t x;
      if (!Scaled(f.threshold, 27, -(int64_t{1} << 30), int64_t{1} << 30, &x))
        return Fail(error, "stage " + std::to_string(s) + ": a node threshold out of range");
      if (f.refine_negated) x = 1 - x;
      // Here x is subtracted, the opposite sign to c1 in the scan table. A threshold of 0 gives
      // 8388608; 0.25 gives x = 33554432 and q0 = -25165824.
      out->I32((int64_t{1} << 23) - x);  // q0
      out->I32(1024);                     // q1
    }
    // Unlike the scan table, a stage is stored as three runs: the q pairs, the vote tables, then
    // the rectangles. Each loop must walk the same sorted vector, because only the position links
    // the entries of one feature.
    for (const EyeFeature& f : features)
      if (!Votes(f, f.refine_negated, out, error)) return false;
    for (const EyeFeature& f : features) {
      Slot(out, f.whole);
      Slot(out, f.cell);
    }
  }
  return true;
}

// Exact powers 1.15^k = 115^k / 100^k in a small unsigned big number.
struct Big {
  // The least significant limb comes first, and a new number is 1, ready to be multiplied up.
  std::vector<uint32_t> limbs{1};
  void Mul(uint32_t m) {
    uint64_t carry = 0;
    for (uint32_t& l : limbs) {
      // The largest product plus carry, (2^32 - 1)^2 + (2^32 - 1), is below 2^64, so nothing is
      // lost.
      const uint64_t v = uint64_t{l} * m + carry;
      l = static_cast<uint32_t>(v);
      carry = v >> 32;
    }
    if (carry) limbs.push_back(static_cast<uint32_t>(carry));
  }
  void Div(uint32_t d) {
    uint64_t rest = 0;
    for (size_t i = limbs.size(); i-- > 0;) {
      // rest is smaller than d, so the shifted value fits 64 bits and the quotient fits one limb.
      // The walk must go from the top limb down, as in long division.
      const uint64_t v = rest << 32 | limbs[i];
      limbs[i] = static_cast<uint32_t>(v / d);
      rest = v % d;
    }
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
  }
  uint64_t Low() const { return limbs[0] | (limbs.size() > 1 ? uint64_t{limbs[1]} << 32 : 0); }
};

// floor(1.15^k * multiplier)
uint64_t PowerTimes(int k, uint32_t multiplier) {
  // All multiplications come before the divisions, so no digits are lost early, and dividing by
  // 100 k times with rounding down equals one division by 100^k rounded down. For k = 3 and
  // 10000000 the result is 15208750.
  Big b;
  b.Mul(multiplier);
  for (int i = 0; i < k; ++i) b.Mul(115);
  for (int i = 0; i < k; ++i) b.Div(100);
  return b.Low();
}

// Copies a part only if it ends at or before limit, which callers set to the start of the next
// part. A part that is too large leaves the block unchanged instead of running into its neighbour.
bool Place(std::vector<unsigned char>* block, size_t offset, size_t limit, const Bytes& part, const char* what,
           std::string* error) {
  if (offset + part.data.size() > limit)
    return Fail(error, std::string(what) + " takes " + std::to_string(part.data.size()) + " bytes; its room is " +
                           std::to_string(limit - offset));
  std::copy(part.data.begin(), part.data.end(), block->begin() + static_cast<ptrdiff_t>(offset));
  return true;
}

// Only writes ones, so the row must be zero beforehand.
void SetPoints(std::vector<unsigned char>* block, size_t row, std::initializer_list<int> points) {
  for (const int i : points) (*block)[row + static_cast<size_t>(i)] = 1;
}

void SetAll(std::vector<unsigned char>* block, size_t at, size_t count) {
  std::fill_n(block->begin() + static_cast<ptrdiff_t>(at), count, 1);
}

// Copies the float in the host's byte order, whereas Bytes writes the low byte first on any host.
void PutFloat(std::vector<unsigned char>* block, size_t at, float v) {
  unsigned char bytes[4];
  std::memcpy(bytes, &v, 4);
  std::copy(bytes, bytes + 4, block->begin() + static_cast<ptrdiff_t>(at));
}

// The tables whose values are fixed rather than trained: the point masks of
// every model, the open-mouth sweep masks and the stump counts.
void WriteFixedTables(std::vector<unsigned char>* block) {
  const size_t face = FCX_MB_FACE_MASKS;
  SetAll(block, face, 95);
  // The three rows of 95 mark 95, 39 and 14 points. The second takes the 31 odd indices up to 61
  // and eight more. The third is not a subset of the second: 42 is in the third only.
  for (int i = 1; i <= 61; i += 2) (*block)[face + 95 + static_cast<size_t>(i)] = 1;
  SetPoints(block, face + 95, {66, 68, 69, 71, 75, 78, 81, 84});
  SetPoints(block, face + 190, {39, 42, 45, 48, 51, 54, 57, 60, 66, 71, 75, 78, 81, 84});
  for (const size_t eye : {size_t{FCX_MB_LEFT_EYE_MASKS}, size_t{FCX_MB_RIGHT_EYE_MASKS}}) {
    SetAll(block, eye, 12);
    SetPoints(block, eye + 12, {1, 3, 5, 7, 9, 11});
    SetPoints(block, eye + 24, {0, 3, 6, 9});
  }
  SetAll(block, FCX_MB_CLOSED_MASK, 20);
  SetAll(block, FCX_MB_OPEN_MASKS, 3 * 60);
  // Each sweep has three rows of 20. In the middle rows the first sweep takes the odd points and
  // the second the even ones, so together they cover all 20.
  const size_t first = FCX_MB_FIRST_SWEEP_MASKS, later = FCX_MB_SECOND_SWEEP_MASKS;
  SetAll(block, first, 20);
  SetPoints(block, first + 20, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19});
  SetPoints(block, first + 40, {1, 2, 4, 5, 7, 8, 10, 12, 14, 16, 18});
  SetAll(block, later, 20);
  SetPoints(block, later + 20, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18});
  SetPoints(block, later + 40, {0, 3, 6, 9, 13, 15, 17, 19});
  const unsigned char open[3] = {5, 15, 30}, state[6] = {5, 15, 30, 40, 60, 70};
  std::copy(open, open + 3, block->begin() + FCX_MB_OPEN_STUMP_COUNTS);
  (*block)[FCX_MB_CLOSED_STUMP_COUNT] = 50;
  std::copy(state, state + 6, block->begin() + FCX_MB_STATE_STUMP_COUNTS);
}

// Untrained stages reject every window: their stumps add nothing to the
// running sum, which then stays below a positive threshold.
void WriteRejectingStages(std::vector<unsigned char>* block) {
  for (int k = 0; k < FCX_MOUTH_STATE_STAGES; ++k) PutFloat(block, FCX_MB_STATE_THRESHOLDS + 4 * static_cast<size_t>(k), 1.0f);
  for (size_t k = 0; k < 3 * 3 * 60; ++k) PutFloat(block, FCX_MB_OPEN_STAGE_THRESHOLDS + 4 * k, 1.0f);
}

// The tables that follow from a rule: scale factors 1.15^(i + 3) as six-
// decimal doubles and in 8.24, and floor(16 sqrt(i)).
bool WriteRuleTables(std::vector<unsigned char>* block, std::string* error) {
  Bytes doubles, fixed, roots;
  for (int i = 0; i < FCX_MODEL_SCALE_COUNT; ++i) {
    const uint64_t tenth_millionths = PowerTimes(i + 3, 10000000);
    // The spare digit allows rounding to six decimals in integers. For i = 1, 1.15^4 = 1.74900625
    // gives 17490062; adding 5 and dividing by 10 leaves 1749006, stored as 1.749006. The 8.24
    // value below is cut instead of rounded.
    doubles.F64(static_cast<double>((tenth_millionths + 5) / 10) / 1e6);
    fixed.I32(static_cast<int64_t>(PowerTimes(i + 3, 1u << 24)));
  }
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = 0;
    while ((r + 1) * (r + 1) <= 256 * i) ++r;
    // r is the largest number whose square is at most 256 * i. For i = 2 that is 22, as 484 <= 512
    // < 529, and for i = 255 it is 255.
    roots.I32(r);
  }
  WriteLogTable(block);
  return Place(block, FCX_MODEL_SCALE_DOUBLES, FCX_MODEL_SCALE_FIXED, doubles, "the scale factors", error) &&
         Place(block, FCX_MODEL_SCALE_FIXED, FCX_MODEL_ISQRT_TABLE, fixed, "the fixed-point scale factors", error) &&
         Place(block, FCX_MODEL_ISQRT_TABLE, FCX_MODEL_SIZE, roots, "the square-root table", error);
}

bool WriteBlock(const HaarCascade& eye, std::vector<unsigned char>* block, std::string* error) {
  // The zero fill must come first, because the mask writers set only ones and untouched bytes are
  // left as they are.
  block->assign(FCX_MODEL_SIZE, 0);
  // The trained tables stay neutral: stumps that score 0 everywhere, so no
  // point classifier moves a point and every cascade rejects.
  WriteShapeModels(block);
  WriteFixedTables(block);
  WriteRejectingStages(block);
  const Bytes reject = RejectAllBlob();
  Bytes refine, scan;
  // Both eye tables are built before the first Place call, so a shape they cannot express is
  // reported before any cascade is placed.
  if (!WriteEyeRefine(eye, &refine, error) || !WriteEyeCascade(eye, &scan, error)) return false;
  return Place(block, FCX_MODEL_NOSE_CASCADE, FCX_MODEL_MOUTH_CASCADE, reject, "the nose cascade", error) &&
         Place(block, FCX_MODEL_MOUTH_CASCADE, FCX_MODEL_MOUTH_CASCADE + 10597, reject, "the mouth cascade", error) &&
         Place(block, FCX_MODEL_EYE_REFINE, FCX_MODEL_EYE_CASCADE, refine, "the eye refinement model", error) &&
         Place(block, FCX_MODEL_EYE_CASCADE, FCX_MODEL_SCALE_DOUBLES, scan, "the eye scan cascade", error) &&
         WriteRuleTables(block, error);
}

// What a trained block must hold as the library expects it: the model
// sizes, the point and sweep masks, the stump counts and the rule tables.
struct FixedPart {
  const char* what;
  size_t offset, size;
  bool counts_only;  // count bytes with unused ones between them
};
// Only these ranges are compared, so trained content elsewhere in a block may differ freely. The
// sweep entry spans six rows from the second sweep's offset and so stands for both sweeps.
const FixedPart kFixedParts[] = {
    {"the 95-point model's counts", FCX_MB_FACE_COUNTS, 5, true},
    {"the left-eye model's counts", FCX_MB_LEFT_EYE, 5, true},
    {"the right-eye model's counts", FCX_MB_RIGHT_EYE, 5, true},
    {"the mouth models' counts", FCX_MB_MOUTH_COUNTS, 13, true},
    {"the 95-point level masks", FCX_MB_FACE_MASKS, 3 * 95, false},
    {"the left-eye level masks", FCX_MB_LEFT_EYE_MASKS, 3 * FCX_EYE_POINTS, false},
    {"the right-eye level masks", FCX_MB_RIGHT_EYE_MASKS, 3 * FCX_EYE_POINTS, false},
    {"the closed-mouth mask", FCX_MB_CLOSED_MASK, FCX_MOUTH_POINTS, false},
    {"the open-mouth masks", FCX_MB_OPEN_MASKS, 3 * 3 * FCX_MOUTH_POINTS, false},
    {"the sweep masks", FCX_MB_SECOND_SWEEP_MASKS, 2 * 3 * FCX_MOUTH_POINTS, false},
    {"the stump counts", FCX_MB_OPEN_STUMP_COUNTS, 3, false},
    {"the closed-mouth stump count", FCX_MB_CLOSED_STUMP_COUNT, 1, false},
    {"the mouth-state stump counts", FCX_MB_STATE_STUMP_COUNTS, FCX_MOUTH_STATE_STAGES, false},
    {"the logarithm table", FCX_MB_LOG_TABLE, 4 * 256, false},
    {"the scale factors", FCX_MODEL_SCALE_DOUBLES, 8 * FCX_MODEL_SCALE_COUNT, false},
    {"the fixed-point scale factors", FCX_MODEL_SCALE_FIXED, 4 * FCX_MODEL_SCALE_COUNT, false},
    {"the square-root table", FCX_MODEL_ISQRT_TABLE, 4 * 256, false},
};

std::string Hex(size_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%zX", v);
  return text;
}

// A block from outside, as it will be compiled in: its size and its fixed
// parts, each named with its place when it differs.
bool CheckBlock(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(error, "cannot be read");
  std::vector<unsigned char> block((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (block.size() != FCX_MODEL_SIZE)
    return Fail(error, std::to_string(block.size()) + " bytes; a model block has " + std::to_string(FCX_MODEL_SIZE) +
                           " (" + Hex(FCX_MODEL_SIZE) + ")");
  // The expected bytes come from the writers WriteBlock uses, so a changed mask or rule changes
  // this check with it. The counts are set by hand below, two per point: 190 for 95 points.
  std::vector<unsigned char> expected(FCX_MODEL_SIZE, 0);
  WriteFixedTables(&expected);
  expected[FCX_MB_FACE_COUNTS] = 190;
  expected[FCX_MB_FACE_MODES] = 30;
  for (const size_t eye : {size_t{FCX_MB_LEFT_EYE}, size_t{FCX_MB_RIGHT_EYE}}) {
    expected[eye] = 2 * FCX_EYE_POINTS;
    expected[eye + 4] = 15;
  }
  const unsigned char counts[5] = {40, 24, 24, 16, 40}, modes[5] = {20, 12, 13, 9, 17};
  std::copy(counts, counts + 5, expected.begin() + FCX_MB_MOUTH_COUNTS);
  std::copy(modes, modes + 5, expected.begin() + FCX_MB_MOUTH_MODES);
  if (!WriteRuleTables(&expected, error)) return false;
  for (const FixedPart& part : kFixedParts) {
    for (size_t k = 0; k < part.size; ++k) {
      const size_t at = part.offset + k;
      // In a counts_only part an expected 0 marks a byte that is not a count. In an eye model,
      // bytes 0 and 4 are compared and the three between them are skipped.
      if ((part.counts_only && expected[at] == 0) || block[at] == expected[at]) continue;
      return Fail(error, part.what + std::string(" at ") + Hex(part.offset) + " differ at " + Hex(at) + " (" +
                             std::to_string(block[at]) + " where the library expects " + std::to_string(expected[at]) +
                             ")");
    }
  }
  return true;
}

// The comment that opens the file: the licence under which it is shipped.
bool ReadNotice(const std::string& path, std::string* notice, std::string* error) {
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  if (!doc) return Fail(error, path + ": not a readable XML file");
  // Only comments beside the root element are seen, not those inside it, and the first one is
  // taken.
  for (const xmlNode* n = doc->children; n; n = n->next) {
    if (n->type != XML_COMMENT_NODE) continue;
    xmlChar* text = xmlNodeGetContent(n);
    *notice = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    break;
  }
  xmlFreeDoc(doc);
  // Leaving out the first letter accepts both License and license. If there was no comment, the
  // notice is still the caller's empty string and is refused here as well.
  if (notice->find("icense") == std::string::npos) return Fail(error, path + ": no licence notice at its head");
  return true;
}

bool Save(const std::string& path, const unsigned char* data, size_t size, std::string* error) {
  // The data goes to a temporary name first, so a failed write leaves a file already at path as it
  // was.
  const std::string temp = path + ".part";
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush()) return Fail(error, temp + ": cannot be written");
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) return Fail(error, path + ": cannot be written");
  return true;
}

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // The count includes the program name, so check has 3 and the others 4. Wrong usage returns 2, a
  // failed command 1.
  if (argc != (command == "check" ? 3 : 4)) {
    std::fprintf(stderr,
                 "usage: fcxmodel blob IN.xml OUT.bin | block EYE.xml OUT.bin | notice IN.xml OUT.txt | zfd IN.xml "
                 "OUT.bin | check BLOCK.bin\n");
    return 2;
  }
  std::string error;
  bool ok = false;
  if (command == "check") {
    ok = CheckBlock(argv[2], &error);
    if (!ok) error = std::string(argv[2]) + ": " + error;
  } else if (command == "notice") {
    std::string notice;
    ok = ReadNotice(argv[2], &notice, &error) &&
         Save(argv[3], reinterpret_cast<const unsigned char*>(notice.data()), notice.size(), &error);
  } else if (command == "zfd") {
    HaarCascade cascade;
    std::vector<unsigned char> table;
    ok = ReadHaarCascade(argv[2], &cascade, &error) && WriteZfdTable(cascade, &table, &error) &&
         Save(argv[3], table.data(), table.size(), &error);
    if (!ok && error.rfind(argv[2], 0) != 0) error = std::string(argv[2]) + ": " + error;
  } else if (command == "blob" || command == "block") {
    HaarCascade cascade;
    ok = ReadHaarCascade(argv[2], &cascade, &error);
    if (ok && command == "blob") {
      Bytes blob;
      ok = WriteBlob(cascade, &blob, &error) && Save(argv[3], blob.data.data(), blob.data.size(), &error);
    } else if (ok) {
      std::vector<unsigned char> block;
      ok = WriteBlock(cascade, &block, &error) && Save(argv[3], block.data(), block.size(), &error);
    }
    // Messages from ReadHaarCascade already begin with the input path; those from the converters,
    // such as a stage and stump, do not and get it added here.
    if (!ok && error.rfind(argv[2], 0) != 0) error = std::string(argv[2]) + ": " + error;
  } else {
    error = "unknown command " + command;
  }
  if (!ok) {
    std::fprintf(stderr, "fcxmodel: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace fcxmodel

int main(int argc, char** argv) {
  // The status is kept so that xmlCleanupParser runs after the last use of libxml2, whatever the
  // outcome.
  const int status = fcxmodel::Run(argc, argv);
  xmlCleanupParser();
  return status;
}
