// Loading, scaling and evaluating a packed cascade.
#include "facefeatures/Cascade.h"
#include "imagecore/CascadeScan.h"

#include <cmath>
#include <cstring>

namespace {

// Only builds with 4-byte pointers are checked. Wider pointers enlarge the records, and the first
// operand then lets them pass.
static_assert(sizeof(void*) != 4 || (sizeof(Cascade) == 160 && sizeof(CascadeStage) == 24 &&
                                     sizeof(CascadeClassifier) == 28 && sizeof(CascadeFeature) == 28 &&
                                     sizeof(CascadeNodeData) == 60),
              "a 32-bit build lays the cascade out as its size word counts it");

// Assembles the value byte by byte, lowest first, because packed fields sit at unaligned offsets
// such as node + 18. The bytes 01 02 00 00 give 513, whatever the machine's byte order.
int32_t ReadI32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The low word goes through uint32_t first; sign extension would otherwise fill the high word with
// ones whenever its top bit is set.
int64_t ReadI64(const unsigned char* p) {
  return static_cast<int64_t>(static_cast<uint32_t>(ReadI32(p)) |
                              static_cast<uint64_t>(static_cast<uint32_t>(ReadI32(p + 4))) << 32);
}

// Works for powers of two only: offset 13 with alignment 8 becomes 16.
size_t AlignUp(size_t offset, size_t alignment) { return (offset + alignment - 1) & ~(alignment - 1); }

// Pointers and 64-bit values sit on pointer-sized boundaries, so that a
// 32-bit build packs the block exactly as the size word counts it.
constexpr size_t kWide = sizeof(void*);

// Walks the blob; with block non-NULL it also fills the records. Returns the
// unpacked size, or 0 for a blob it cannot describe.
size_t Unpack(const unsigned char* blob, unsigned char* block, int32_t* classifiers_out) {
  // The sizing pass and the filling pass share the same offset arithmetic, so the records land
  // exactly within the size reported earlier. Any change to the layout must advance offset whether
  // or not block is given. The order is the Cascade record, the stage array, then for each stage
  // its classifier array followed by the data of each classifier.
  const int32_t stages = blob[4];
  size_t offset = AlignUp(sizeof(Cascade), kWide);
  const size_t stage_offset = offset;
  offset += static_cast<size_t>(stages) * sizeof(CascadeStage);
  auto* stage_records = block ? reinterpret_cast<CascadeStage*>(block + stage_offset) : nullptr;
  const unsigned char* p = blob + CASCADE_BLOB_HEADER;
  int32_t total = 0;
  for (int32_t s = 0; s < stages; ++s) {
    const int32_t count = ReadI32(p);
    const int64_t threshold = ReadI64(p + 4);
    p += 12;
    // The cap also keeps the total within 32 bits: 255 stages of 1048576 classifiers make
    // 267386880.
    if (count < 0 || count > 1 << 20) return 0;
    offset = AlignUp(offset, kWide);
    auto* classifiers = block ? reinterpret_cast<CascadeClassifier*>(block + offset) : nullptr;
    offset += static_cast<size_t>(count) * sizeof(CascadeClassifier);
    if (block) {
      stage_records[s].threshold = threshold;
      stage_records[s].count = count;
      stage_records[s].classifiers = classifiers;
      // Starts as true for a stage with classifiers and is cleared below by the first one without
      // exactly two rectangles. Evaluation relies on it to skip the third rectangle.
      stage_records[s].two_rects = count > 0 ? 1 : 0;
      stage_records[s].spare = 0;
    }
    for (int32_t c = 0; c < count; ++c) {
      const unsigned char* node = p;
      // A packed node is 24 bytes: two 64-bit leaves, two index bytes, a 32-bit threshold at 18,
      // the kind at 22 and this signed count at 23. Zero or a negative count means that no
      // rectangle bytes follow.
      const int32_t rect_count = static_cast<int8_t>(node[23]);
      if (rect_count > 3) return 0;
      p += 24;
      offset = AlignUp(offset, kWide);
      const size_t leaves = offset;
      offset += 2 * sizeof(int64_t);
      const size_t left = offset;
      const size_t right = left + sizeof(int32_t);
      const size_t thresh = right + sizeof(int32_t);
      const size_t feature = thresh + sizeof(int32_t);
      offset = feature + sizeof(CascadeFeature);
      offset = AlignUp(offset, kWide);
      const size_t node_data = offset;
      offset += sizeof(CascadeNodeData);
      if (block) {
        CascadeClassifier& cl = classifiers[c];
        cl.node_count = 1;
        cl.leaves = reinterpret_cast<int64_t*>(block + leaves);
        cl.left_index = reinterpret_cast<int32_t*>(block + left);
        cl.right_index = reinterpret_cast<int32_t*>(block + right);
        cl.threshold = reinterpret_cast<int32_t*>(block + thresh);
        cl.feature = reinterpret_cast<CascadeFeature*>(block + feature);
        cl.node = reinterpret_cast<CascadeNodeData*>(block + node_data);
        cl.leaves[0] = ReadI64(node);
        cl.leaves[1] = ReadI64(node + 8);
        *cl.left_index = static_cast<int8_t>(node[16]);
        *cl.right_index = static_cast<int8_t>(node[17]);
        *cl.threshold = ReadI32(node + 18);
        // cascade_load clears only the Cascade record, so these records must be cleared here. A
        // zero width in the third rectangle is what later marks it as unused.
        std::memset(cl.feature, 0, sizeof(CascadeFeature));
        std::memset(cl.node, 0, sizeof(CascadeNodeData));
        cl.feature->kind = node[22];
        if (rect_count == 1) {
          cl.feature->rects[0].x = p[0];
        } else {
          for (int32_t r = 0; r < rect_count; ++r) {
            CascadeRect& rect = cl.feature->rects[r];
            rect.weight = static_cast<int8_t>(p[5 * r]);
            rect.x = p[5 * r + 1];
            rect.y = p[5 * r + 2];
            rect.width = p[5 * r + 3];
            rect.height = p[5 * r + 4];
          }
        }
        if (rect_count != 2) stage_records[s].two_rects = 0;
      }
      // Must match what was read above: one byte for a count of 1, 10 for 2, 15 for 3, otherwise
      // none. A wrong step would misread every later node.
      p += rect_count == 1 ? 1 : rect_count > 1 ? 5 * rect_count : 0;
    }
    total += count;
  }
  if (classifiers_out) *classifiers_out = total;
  return offset;
}

int32_t* Element(const CoreMat& view, int32_t row, int32_t col) {
  // A step of zero stands for rows packed without gaps, four bytes per element.
  const int32_t step = view.step ? view.step : view.cols * 4;
  return reinterpret_cast<int32_t*>(view.data + static_cast<ptrdiff_t>(row) * step + static_cast<ptrdiff_t>(col) * 4);
}

// Unsigned arithmetic wraps, so the difference is right modulo 2^32 even if the running sums have
// overflowed. Corners 10, 30, 50 and 100 give 100 - 50 - 30 + 10 = 30. The offset shifts corners
// set for a window at the origin to the wanted position.
uint32_t BoxSum(const int32_t* tl, const int32_t* tr, const int32_t* bl, const int32_t* br, ptrdiff_t offset) {
  return static_cast<uint32_t>(br[offset]) - static_cast<uint32_t>(bl[offset]) - static_cast<uint32_t>(tr[offset]) +
         static_cast<uint32_t>(tl[offset]);
}

// Above this inner area a window's squared sum cannot be told from its value
// modulo 2^32.
constexpr int64_t kLargestArea = 0xFFFFFFFFLL / (255 * 255);

// The window's standard deviation with 20 fractional bits; false for a
// window that counts as flat.
inline bool WindowSigma(const Cascade* c, ptrdiff_t offset, int32_t* sigma) {
  const uint32_t s = BoxSum(c->tl, c->tr, c->bl, c->br, offset);
  const uint32_t q = BoxSum(c->sq_tl, c->sq_tr, c->sq_bl, c->sq_br, offset);
  const int64_t area = c->inner_area;
  // Sums beyond 32 bits would be judged on wrapped values: such a window is
  // treated as flat, like one without contrast.
  bool flat = area > kLargestArea || q > 0x7FFFFFFFu || s > 0x7FFFFFFFu;
  int64_t v = 0;
  if (!flat) {
    // This is area² times the variance, which avoids a division. Keeping it below 2^44 leaves room
    // for the factor 65536 in 64 bits.
    const int64_t raw = static_cast<int64_t>(q) * area - static_cast<int64_t>(s) * static_cast<int64_t>(s);
    flat = raw >= (int64_t{1} << 44);
    v = raw * 65536;
  }
  // Since v is a multiple of 65536, this turns away exactly the windows whose raw value is zero or
  // negative.
  if (flat || v < 10000) return false;
  const uint64_t uv = static_cast<uint64_t>(v);
  // The root carries the factor 256 from 65536, and the shift by 12 brings it to 2^20. For area
  // 400 and a deviation of 10, raw is 16000000, the root 1024000 and the result 10485760, which is
  // 10 * 2^20.
  const int64_t root = static_cast<int32_t>(core_isqrt64(static_cast<uint32_t>(uv), static_cast<uint32_t>(uv >> 32)));
  *sigma = static_cast<int32_t>((root << 12) / area);
  return true;
}

// Walks the stages; margin NULL is cascade_run.
int32_t Evaluate(const Cascade* c, int32_t x, int32_t y, int32_t first_stage, int64_t* margin) {
  // One offset serves both integral images, counted in elements of sum.cols per row, so both need
  // that same row length.
  const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * c->sum.cols + x;
  int32_t sigma = 0;
  // A flat window returns -1, the same value as a rejection by stage 1, while a rejection by stage
  // 0 returns 0. Only a positive result means that the window passed.
  if (!WindowSigma(c, offset, &sigma)) {
    if (margin) *margin = 0;
    return -1;
  }
  // Collects the smallest surplus among the stages passed; the rejecting stage is not counted. It
  // stays at INT64_MAX if no stage was passed.
  int64_t lowest = INT64_MAX;
  int32_t result = 1;
  for (int32_t i = first_stage; i < c->stage_count; ++i) {
    const CascadeStage& stage = c->stages[i];
    int64_t sum = 0;
    for (int32_t k = 0; k < stage.count; ++k) {
      const CascadeClassifier& cl = stage.classifiers[k];
      const CascadeNodeData& node = *cl.node;
      uint32_t value = 0;
      for (int32_t r = 0; r < 2; ++r) {
        const CascadeNodeRect& rect = node.rects[r];
        value += BoxSum(rect.tl, rect.tr, rect.bl, rect.br, offset) * static_cast<uint32_t>(rect.weight);
      }
      // cascade_set_images clears tl for an unused third rectangle, so the pointer doubles as the
      // flag.
      if (!stage.two_rects && node.rects[2].tl) {
        const CascadeNodeRect& rect = node.rects[2];
        value += BoxSum(rect.tl, rect.tr, rect.bl, rect.br, offset) * static_cast<uint32_t>(rect.weight);
      }
      // The threshold is scaled by the window's contrast instead of normalising the pixels. Box
      // values and sigma carry 20 fractional bits and the threshold 31: 0.25 is stored as
      // 536870912, and with a deviation of 10 t becomes 2621440, or 2.5 * 2^20. A value equal to t
      // takes the second leaf.
      const int32_t t = static_cast<int32_t>((static_cast<int64_t>(*cl.threshold) * sigma) >> 31);
      sum += static_cast<int32_t>(value) < t ? cl.leaves[0] : cl.leaves[1];
    }
    if (!margin) {
      if (sum < stage.threshold + CASCADE_STAGE_EPSILON) return -i;
    } else {
      const int64_t d = sum - stage.threshold;
      if (d < -CASCADE_STAGE_EPSILON) {
        result = -i;
        break;
      }
      if (d < lowest) lowest = d;
    }
  }
  if (margin) *margin = lowest;
  return result;
}

}  // namespace

// Builds the result from two 32-bit halves and cuts towards zero: 4294967298.5 splits into 1 and 2
// and gives 4294967298, and -2.7 gives -2. The magnitude must stay below 2^63.
extern "C" int64_t core_double_to_int64(double value) {
  if (value < 0) return -core_double_to_int64(-value);
  const double high = std::trunc(value / 4294967296.0);
  const double low = std::trunc(value - high * 4294967296.0);
  return static_cast<int64_t>(static_cast<uint64_t>(high) << 32 | static_cast<uint32_t>(low));
}

// Dry run of Unpack that yields the block size for this build's pointer width; 0 means the blob is
// refused. The size word has to cover the stages and classifiers actually found.
extern "C" int32_t cascade_native_size(const unsigned char* blob) {
  if (!blob) return 0;
  const int32_t size_word = ReadI32(blob);
  if (size_word < FCX_CASCADE_TAG) return 0;
  int32_t classifiers = 0;
  const size_t native = Unpack(blob, nullptr, &classifiers);
  if (native == 0 || static_cast<int64_t>(size_word) < CASCADE_SIZE_WORD(int64_t{blob[4]}, int64_t{classifiers}))
    return 0;
  // The limit leaves room for cascade_load to round up to a multiple of 4 without leaving int32_t.
  return native > 0x7FFFFFF0u ? 0 : static_cast<int32_t>(native);
}

// Sizes the blob, allocates one block and fills it, so that a single free releases everything. The
// cascade has no images yet: cascade_set_images must come before any evaluation.
extern "C" Cascade* cascade_load(MemArena* arena, const unsigned char* blob) {
  const int32_t native = cascade_native_size(blob);
  if (native == 0) return nullptr;
  auto* block = static_cast<unsigned char*>(core_alloc(static_cast<size_t>((native + 3) & ~3), arena));
  if (!block) return nullptr;
  std::memset(block, 0, sizeof(Cascade));
  auto* cascade = reinterpret_cast<Cascade*>(block);
  cascade->tag = FCX_CASCADE_TAG;
  cascade->stage_count = blob[4];
  cascade->one = 1;
  cascade->zero = 0;
  cascade->window_width = blob[5];
  cascade->window_height = blob[6];
  // Has to be the same offset at which Unpack places its stage records.
  cascade->stages = reinterpret_cast<CascadeStage*>(block + AlignUp(sizeof(Cascade), kWide));
  // The result can be ignored, as the sizing pass has already accepted this same blob.
  Unpack(blob, block, nullptr);
  cascade_set_scale(cascade, 1.0);
  return cascade;
}

extern "C" void cascade_release(Cascade** holder, MemArena* arena) {
  if (!holder) return;
  // A block without the tag is left alone and the caller keeps its pointer.
  if (*holder && (*holder)->tag != FCX_CASCADE_TAG) return;
  void* block = *holder;
  *holder = nullptr;
  core_free(&block, arena);
}

// Rounds to the nearest pixel: a window width of 24 at scale 1.1 gives 26.4 and so 26. This
// changes only the reported size; the feature corners follow in cascade_set_images.
extern "C" void cascade_set_scale(Cascade* cascade, double scale) {
  cascade->scale = scale;
  cascade->scaled_width = static_cast<int32_t>(cascade->window_width * scale + 0.5);
  cascade->scaled_height = static_cast<int32_t>(cascade->window_height * scale + 0.5);
}

// Binds the cascade to a pair of integral images at one scale by turning each rectangle into four
// pointers into sum. The image data must outlive those pointers, and a new image or scale needs a
// new call. Evaluation then needs only an offset per window.
extern "C" void cascade_set_images(Cascade* cascade, const void* sum, const void* sqsum, double scale,
                                   int32_t first_stage) {
  if (!cascade || scale <= 0) return;
  CoreMat sum_header, sq_header;
  const CoreMat* sum_view = core_get_matrix(sum, &sum_header, nullptr);
  const CoreMat* sq_view = core_get_matrix(sqsum, &sq_header, nullptr);
  if (!sum_view || !sq_view) return;
  cascade->sum = *sum_view;
  cascade->sum_copy = *sum_view;
  cascade->sqsum = *sq_view;
  cascade_set_scale(cascade, scale);

  // The contrast is measured inside a border of one unscaled pixel. A window width of 20 at scale
  // 1.25 gives f = 1 and an inner width of 23.
  const int32_t f = static_cast<int32_t>(scale + 0.5);
  const int32_t iw = static_cast<int32_t>((cascade->window_width - 2) * scale + 0.5);
  const int32_t ih = static_cast<int32_t>((cascade->window_height - 2) * scale + 0.5);
  cascade->inner_area = static_cast<int64_t>(iw) * ih;
  cascade->sq_tl = Element(cascade->sqsum, f, f);
  cascade->sq_tr = Element(cascade->sqsum, f, f + iw);
  cascade->sq_bl = Element(cascade->sqsum, f + ih, f);
  cascade->sq_br = Element(cascade->sqsum, f + ih, f + iw);
  cascade->tl = Element(cascade->sum, f, f);
  cascade->tr = Element(cascade->sum, f, f + iw);
  cascade->bl = Element(cascade->sum, f + ih, f);
  cascade->br = Element(cascade->sum, f + ih, f + iw);
  // Avoids dividing by zero below. WindowSigma then finds raw at or below zero and calls the
  // window flat, so evaluation does not reach the feature corners left unset here.
  if (cascade->inner_area <= 0) return;

  const int32_t s1024 = static_cast<int32_t>(scale * 1024);
  // The numerator is 2^62, so inv is the reciprocal of the area in fixed point.
  const int64_t inv = core_double_to_int64(4611686018427387904.0 / static_cast<double>(cascade->inner_area));
  // Earlier stages keep their old corners and weights, so evaluation must not start before
  // first_stage after this call.
  for (int32_t i = first_stage < 0 ? 0 : first_stage; i < cascade->stage_count; ++i) {
    const CascadeStage& stage = cascade->stages[i];
    for (int32_t k = 0; k < stage.count; ++k) {
      const CascadeClassifier& cl = stage.classifiers[k];
      CascadeNodeData& node = *cl.node;
      const CascadeFeature& feature = *cl.feature;
      const int32_t used = feature.rects[2].width != 0 ? 3 : 2;
      // Evaluation tests this pointer, so it has to be null whenever the third rectangle is
      // unused.
      if (used == 2) node.rects[2].tl = nullptr;
      int32_t area0 = 0;
      int32_t weighted = 0;
      for (int32_t r = 0; r < used; ++r) {
        const CascadeRect& rect = feature.rects[r];
        // Ten fractional bits, rounded to nearest: x = 7 at scale 1.25 is (7 * 1280 + 512) >> 10 =
        // 9.
        const int32_t x = (rect.x * s1024 + 512) >> 10;
        const int32_t y = (rect.y * s1024 + 512) >> 10;
        const int32_t w = (rect.width * s1024 + 512) >> 10;
        const int32_t h = (rect.height * s1024 + 512) >> 10;
        CascadeNodeRect& out = node.rects[r];
        out.tl = Element(cascade->sum, y, x);
        out.tr = Element(cascade->sum, y, x + w);
        out.bl = Element(cascade->sum, y + h, x);
        out.br = Element(cascade->sum, y + h, x + w);
        if (r == 0) {
          area0 = w * h;
        } else {
          // A weight of 2 stays 2 and any other counts as 3. The result is c / inner_area with 20
          // fractional bits: for c = 2 and area 324, high is 6628036 and the weight 6473.
          const int64_t c = rect.weight == 2 ? 2 : 3;
          const int32_t high = static_cast<int32_t>(static_cast<uint64_t>(c * inv) >> 32);
          out.weight = (high + 512) >> 10;
          weighted += out.weight * w * h;
        }
      }
      // The first weight is derived from the others, not read from the blob, so that an evenly lit
      // region sums to nearly zero after the rectangles were rounded. With area0 = 100 and
      // weighted = 323650 it is -3236, leaving a remainder of 50.
      node.rects[0].weight = area0 != 0 ? ((area0 >> 1) - weighted) / area0 : 0;
    }
  }
}

extern "C" int32_t cascade_run(const Cascade* cascade, int32_t x, int32_t y, int32_t first_stage) {
  return Evaluate(cascade, x, y, first_stage, nullptr);
}

extern "C" int32_t cascade_run_margin(const Cascade* cascade, int32_t x, int32_t y, int32_t first_stage,
                                      int64_t* margin_out) {
  // The local gives Evaluate a non-null margin even if the caller wants none, so the result does
  // not depend on margin_out.
  int64_t margin = 0;
  const int32_t result = Evaluate(cascade, x, y, first_stage, &margin);
  if (margin_out) *margin_out = margin;
  return result;
}

// Counts the nodes of every stage, including those before a later first_stage, since
// cascade_scan_fill reserves their slots as well.
int32_t cascade_scan_node_count(const Cascade* cascade) {
  int32_t total = 0;
  for (int32_t i = 0; i < cascade->stage_count; ++i) total += cascade->stages[i].count;
  return total;
}

// Flattens the classifiers into one array with corners as indices from the start of sum, sparing
// the scan several pointer hops. It copies the corners and weights of the last cascade_set_images,
// so it must run again after each such call.
void cascade_scan_fill(const Cascade* cascade, CascadeScanNode* nodes, int32_t first_stage) {
  const auto* base = reinterpret_cast<const int32_t*>(cascade->sum.data);
  CascadeScanNode* out = nodes;
  for (int32_t i = 0; i < cascade->stage_count; ++i) {
    const CascadeStage& stage = cascade->stages[i];
    if (i < first_stage) {
      // Skipped stages keep their slots, unwritten, so that positions agree with the skipping in
      // cascade_scan_run.
      out += stage.count;
      continue;
    }
    for (int32_t k = 0; k < stage.count; ++k, ++out) {
      const CascadeClassifier& cl = stage.classifiers[k];
      // An unused third rectangle ends up with zero corners and weight, so it adds nothing. This
      // lets the scan's three-rectangle loop do without a test.
      std::memset(out, 0, sizeof(*out));
      for (int32_t r = 0; r < 3; ++r) {
        const CascadeNodeRect& rect = cl.node->rects[r];
        if (r == 2 && (stage.two_rects || !rect.tl)) break;
        out->corner[r][0] = static_cast<int32_t>(rect.tl - base);
        out->corner[r][1] = static_cast<int32_t>(rect.tr - base);
        out->corner[r][2] = static_cast<int32_t>(rect.bl - base);
        out->corner[r][3] = static_cast<int32_t>(rect.br - base);
        out->weight[r] = rect.weight;
      }
      out->threshold = *cl.threshold;
      out->leaf[0] = cl.leaves[0];
      out->leaf[1] = cl.leaves[1];
    }
  }
}

int cascade_window_flat(const Cascade* c, int32_t x, int32_t y) {
  int32_t sigma = 0;
  return !WindowSigma(c, static_cast<ptrdiff_t>(y) * c->sum.cols + x, &sigma);
}

// Does the work of cascade_run on the flat array. The nodes must have been filled for the current
// images, from a first_stage no later than this one.
int32_t cascade_scan_run(const Cascade* c, const CascadeScanNode* nodes, int32_t x, int32_t y, int32_t first_stage) {
  const ptrdiff_t offset = static_cast<ptrdiff_t>(y) * c->sum.cols + x;
  int32_t sigma = 0;
  if (!WindowSigma(c, offset, &sigma)) return -1;
  // Moving the base to the window lets the stored indices serve every position unchanged.
  const int32_t* p = reinterpret_cast<const int32_t*>(c->sum.data) + offset;
  auto box = [p](const int32_t* corner) {
    return static_cast<uint32_t>(p[corner[3]]) - static_cast<uint32_t>(p[corner[2]]) -
           static_cast<uint32_t>(p[corner[1]]) + static_cast<uint32_t>(p[corner[0]]);
  };
  const CascadeScanNode* node = nodes;
  for (int32_t i = 0; i < first_stage; ++i) node += c->stages[i].count;
  // The node pointer is not reset between stages: each inner loop runs to the end of its stage,
  // which is where the next one starts.
  for (int32_t i = first_stage; i < c->stage_count; ++i) {
    const CascadeStage& stage = c->stages[i];
    const CascadeScanNode* end = node + stage.count;
    int64_t sum = 0;
    if (stage.two_rects) {
      for (; node < end; ++node) {
        const uint32_t value = box(node->corner[0]) * static_cast<uint32_t>(node->weight[0]) +
                               box(node->corner[1]) * static_cast<uint32_t>(node->weight[1]);
        const int32_t t = static_cast<int32_t>((static_cast<int64_t>(node->threshold) * sigma) >> 31);
        sum += node->leaf[static_cast<int32_t>(value) < t ? 0 : 1];
      }
    } else {
      for (; node < end; ++node) {
        const uint32_t value = box(node->corner[0]) * static_cast<uint32_t>(node->weight[0]) +
                               box(node->corner[1]) * static_cast<uint32_t>(node->weight[1]) +
                               box(node->corner[2]) * static_cast<uint32_t>(node->weight[2]);
        const int32_t t = static_cast<int32_t>((static_cast<int64_t>(node->threshold) * sigma) >> 31);
        sum += node->leaf[static_cast<int32_t>(value) < t ? 0 : 1];
      }
    }
    if (sum < stage.threshold + CASCADE_STAGE_EPSILON) return -i;
  }
  return 1;
}
