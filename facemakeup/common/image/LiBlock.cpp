// Blocks and the moves between image planes and blocks.
#include "common/LiBlock.h"

#include <cstring>

#include "image/LiImageInternal.h"

namespace {

// Moves rectangles of samples between image planes and working blocks, in either direction. A
// block remembers which region of a plane it stands for and how wide its margins are; loading
// fills the margins with real neighbours where the plane has them and mirrors the rest, while
// storing writes back just the inner part. The image functions turn a format code into an access
// description, clipping finds the rectangle shared by plane and block, and one mover carries out
// the transfer. Block pitch counts samples, whereas plane pitch in an access counts bytes. A clip
// that leaves nothing to move is a success, not an error.
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
// Bits 4 to 7 of the type hold the bytes per sample, so a type of 0x10 has one byte and 0x20 has
// two.
inline int32_t BlockBytes(int32_t type) { return (type >> 4) & 0xF; }

// How a plane column maps to bytes of an image row.
enum class Kind {
  kStep,      // sample x at x * step + phase (units of the sample size)
  kLuma22,    // the 8 luma bytes of each 16-byte group
  kChroma22,  // U (phase 8) or V (phase 12) of each pair of a 16-byte group
  kLuma23,    // bytes 0 and 1 of each 4-byte group
  kLuma24,    // byte 2 (even pixel) and byte 0 (odd pixel) of each group
  kLumaRgb,   // luma of R, G, B bytes (phase: byte of R)
  kLuma565,   // luma of 5-6-5 pixels
  kWide16,    // 16-bit samples with two headroom bits, byte k of 3
};

// The meaning of phase depends on kind: a sample offset for kStep, a byte offset for kChroma22,
// the position of R for kLumaRgb and the component index for kWide16.
struct Access {
  uint8_t* base;
  intptr_t pitch;  // bytes
  Kind kind;
  int32_t step, phase;
};

// The result is in samples for kStep, which MoveRect multiplies by the sample size, and in bytes
// for the other kinds. For kLuma22, x = 11 is the fourth luma of the second group: 16 * 1 + 3 =
// 19.
inline intptr_t Offset(const Access& a, int32_t x) {
  switch (a.kind) {
    case Kind::kStep: return static_cast<intptr_t>(x) * a.step + a.phase;
    case Kind::kLuma22: return 16 * (x / 8) + x % 8;
    case Kind::kChroma22: return 16 * (x / 4) + a.phase + x % 4;
    case Kind::kLuma23: return 4 * (x / 2) + x % 2;
    case Kind::kLuma24: return 4 * (x / 2) + (x % 2 == 0 ? 2 : 0);
    case Kind::kLumaRgb: return 3 * x;
    case Kind::kLuma565: return 2 * x;
    case Kind::kWide16: return 2 * (3 * x + a.phase);
  }
  return 0;
}

// Weights are scaled by 32768, and 16384 adds the half for rounding. They sum to 32769, yet white
// still gives 255 after the shift.
inline int32_t LumaRgb(int32_t r, int32_t g, int32_t b) { return (9798 * r + 19235 * g + 3736 * b + 16384) >> 15; }

// One row of byte samples every Step bytes of the image row, to or from the
// block row.
template <int32_t Step>
void LoadStepped(const uint8_t* __restrict p, uint8_t* __restrict q, int32_t n) {
  // Step is a compile-time constant, so the stride is fixed in each instance. The restrict
  // qualifiers require that the image and block rows do not overlap.
  for (int32_t i = 0; i < n; ++i) q[i] = p[i * Step];
}

template <int32_t Step>
void StoreStepped(uint8_t* __restrict p, const uint8_t* __restrict q, int32_t n) {
  for (int32_t i = 0; i < n; ++i) p[i * Step] = q[i];
}

template <int32_t Step>
void MoveSteppedRows(const Access& a, uint8_t* q, intptr_t q_pitch, int32_t x, int32_t y, int32_t cols, int32_t rows,
                     bool load) {
  for (int32_t r = 0; r < rows; ++r, q += q_pitch) {
    uint8_t* p = a.base + (y + r) * a.pitch + static_cast<intptr_t>(x) * Step + a.phase;
    if (load)
      LoadStepped<Step>(p, q, cols);
    else
      StoreStepped<Step>(p, q, cols);
  }
}

// Moves cols x rows between the plane at (x, y) and the block at (bx, by).
int32_t MoveRect(const Access& a, LiBlock* block, int32_t x, int32_t y, int32_t cols, int32_t rows, int32_t bx,
                 int32_t by, bool load) {
  // Callers may pass an empty or negative extent, which moves nothing and succeeds.
  if (cols <= 0 || rows <= 0) return LI_OK;
  const int32_t bb = BlockBytes(block->type);
  // Adjacent samples can be copied as whole rows. The block pitch is multiplied by the sample size
  // here to match the byte pitch of the plane.
  if (a.kind == Kind::kStep && a.step == 1) {
    uint8_t* p = a.base + y * a.pitch + static_cast<intptr_t>(x) * bb;
    uint8_t* q = block->samples + (static_cast<intptr_t>(by) * block->pitch + bx) * bb;
    if (load)
      liCopyRows(q, block->pitch * bb, p, static_cast<int32_t>(a.pitch), cols * bb, rows);
    else
      liCopyRows(p, static_cast<int32_t>(a.pitch), q, block->pitch * bb, cols * bb, rows);
    return LI_OK;
  }
  if (a.kind == Kind::kStep && bb == 1 && (a.step == 2 || a.step == 3 || a.step == 4)) {
    uint8_t* q = block->samples + static_cast<intptr_t>(by) * block->pitch + bx;
    if (a.step == 2) MoveSteppedRows<2>(a, q, block->pitch, x, y, cols, rows, load);
    if (a.step == 3) MoveSteppedRows<3>(a, q, block->pitch, x, y, cols, rows, load);
    if (a.step == 4) MoveSteppedRows<4>(a, q, block->pitch, x, y, cols, rows, load);
    return LI_OK;
  }
  const bool wide_block = bb == 2;
  // The luma kinds produce byte values, so a two-byte block is accepted just for plain samples and
  // kWide16.
  if (bb != 1 && !(wide_block && (a.kind == Kind::kStep || a.kind == Kind::kWide16))) return LI_ERR_SAMPLE_TYPE;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = a.base + (y + r) * a.pitch;
    uint8_t* q = block->samples + (static_cast<intptr_t>(by + r) * block->pitch + bx) * bb;
    for (int32_t i = 0; i < cols; ++i) {
      // Plain samples are counted in units of the block's sample size; the other kinds already
      // give bytes.
      uint8_t* p = row + Offset(a, x + i) * (a.kind == Kind::kStep ? bb : 1);
      switch (a.kind) {
        case Kind::kLumaRgb: {
          const int ri = a.phase, bi = 2 - a.phase;  // phase 0: R, G, B; 2: B, G, R
          const int32_t y0 = LumaRgb(p[ri], p[1], p[bi]);
          if (load) {
            q[i] = static_cast<uint8_t>(y0);
          } else if (q[i] != y0) {
            // Adding the luma difference to all three channels keeps their differences, and so
            // roughly the hue. Old luma 100 and new luma 110 add 10 to each channel; a channel at
            // 250 stops at 255.
            const int32_t d = q[i] - y0;
            for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(li::Clamp255(p[k] + d));
          }
          break;
        }
        case Kind::kLuma565: {
          const uint32_t v = p[0] | (p[1] << 8);
          // The channels are widened to 8 bits with zero low bits, so red 31 becomes 248.
          const int32_t r8 = (v >> 8) & 0xF8, g8 = (v >> 3) & 0xFC, b5 = v & 0x1F;
          if (load) {
            // The weights absorb the widening: 78384 = 9798 * 8, 76940 = 19235 * 4 and 29888 =
            // 3736 * 8.
            q[i] = static_cast<uint8_t>((78384 * (v >> 11) + 76940 * ((v >> 5) & 0x3F) + 29888 * b5 + 16384) >> 15);
          } else {
            // This must equal the value produced on load, or unedited pixels would appear changed
            // and be rewritten.
            const int32_t y0 = (9798 * r8 + 19235 * g8 + 29888 * b5 + 16384) >> 15;
            if (q[i] != y0) {
              const int32_t d = q[i] - y0;
              const uint32_t n = ((li::Clamp255(r8 + d) >> 3) << 11) | ((li::Clamp255(g8 + d) >> 2) << 5) |
                                 (li::Clamp255(8 * b5 + d) >> 3);
              p[0] = static_cast<uint8_t>(n);
              p[1] = static_cast<uint8_t>(n >> 8);
            }
          }
          break;
        }
        case Kind::kWide16: {
          // memcpy reads the two bytes without requiring the address to be aligned.
          uint16_t s;
          std::memcpy(&s, p, 2);
          if (wide_block) {
            uint16_t v;
            std::memcpy(&v, q + 2 * i, 2);
            // A 16-bit block holds four times the image value. Storing adds 2 before dividing, so
            // 401 returns to 100 and 402 to 101.
            if (load) {
              v = static_cast<uint16_t>(s << 2);
              std::memcpy(q + 2 * i, &v, 2);
            } else {
              s = static_cast<uint16_t>((v + 2) >> 2);
              std::memcpy(p, &s, 2);
            }
          } else if (load) {
            q[i] = static_cast<uint8_t>((s + 32) >> 6);
          } else {
            s = static_cast<uint16_t>(q[i] * 64);
            std::memcpy(p, &s, 2);
          }
          break;
        }
        // Handles the byte luma and chroma groups, and plain samples whose step or size the faster
        // paths above do not cover.
        default:
          if (load)
            std::memcpy(q + i * bb, p, bb);
          else
            std::memcpy(p, q + i * bb, bb);
          break;
      }
    }
  }
  return LI_OK;
}

// The load or store geometry of a block (see liBlockImageClip).
bool Clip(const LiBlock* block, bool load, LiRect* plane, LiPoint* origin) {
  if (load) {
    // The copy is shifted to cover margins that lie inside the plane, so real neighbours are read
    // there. The caller's block keeps its own region and margins.
    LiBlock v;
    liBlockValid(&v, block);
    // Counts the block columns beyond the right plane edge. With plane width 100, region 80, left
    // margin 8 and block width 32, the shifted region starts at 72, 4 columns fall outside, and 28
    // are loaded.
    const int32_t mr = Max(0, v.region_x + v.width - v.margin_left - v.plane_width);
    const int32_t mb = Max(0, v.region_y + v.height - v.margin_top - v.plane_height);
    const int32_t cols = v.width - v.margin_left - mr, rows = v.height - v.margin_top - mb;
    *plane = {v.region_x, v.region_y, v.region_x + cols, v.region_y + rows};
    *origin = {v.margin_left, v.margin_top};
    return cols > 0 && rows > 0;
  }
  if (block->region_x >= block->plane_width || block->region_y >= block->plane_height) return false;
  // Storing leaves the margins out, since they hold neighbours or mirrored samples rather than
  // this block's own result.
  int32_t cols = block->width - block->margin_left - block->margin_right;
  int32_t rows = block->height - block->margin_top - block->margin_bottom;
  // Never past the plane, whatever the margins claim.
  cols = Min(cols, block->plane_width - block->region_x);
  rows = Min(rows, block->plane_height - block->region_y);
  *plane = {block->region_x, block->region_y, block->region_x + cols, block->region_y + rows};
  *origin = {block->margin_left, block->margin_top};
  // A negative region is refused when storing; when loading, liBlockValid has already raised the
  // start to 0.
  return cols > 0 && rows > 0 && block->region_x >= 0 && block->region_y >= 0;
}

int32_t MovePlane(const Access& a, LiBlock* block, bool load) {
  if (!block->samples) return LI_OK;
  LiRect r;
  LiPoint o;
  if (!Clip(block, load, &r, &o)) return LI_OK;
  const int32_t rc = MoveRect(a, block, r.left, r.top, r.right - r.left, r.bottom - r.top, o.x, o.y, load);
  // Padding follows a successful load because the mirror reads the samples just loaded. A store
  // must leave the block as it is.
  if (rc == LI_OK && load) liBlockPadEdges(block, 0, 0);
  return rc;
}

Access Stepped(intptr_t base, intptr_t pitch, int32_t step, int32_t phase) {
  return {reinterpret_cast<uint8_t*>(base), pitch, Kind::kStep, step, phase};
}
// The step of 1 is a filler: Offset does not read it for these kinds.
Access Special(intptr_t base, intptr_t pitch, Kind kind, int32_t phase = 0) {
  return {reinterpret_cast<uint8_t*>(base), pitch, kind, 1, phase};
}

}  // namespace

extern "C" {

int32_t liBlockAlloc(MemArena* arena, LiBlock* block, int32_t type, int32_t width, int32_t height) {
  block->type = type;
  block->width = width;
  block->height = height;
  // An existing buffer is reused along with its pitch, so the new type and size must fit it. The
  // samples pointer must therefore be null or valid on entry.
  if (block->samples) return LI_OK;
  block->pitch = liAlign4(width);
  // The 64-bit product lets an oversized request fail the range test instead of wrapping to a
  // small allocation.
  const int64_t bytes = int64_t{block->pitch} * BlockBytes(type) * height;
  block->samples = static_cast<uint8_t*>(bytes > 0 && bytes <= INT32_MAX ? liAlloc(arena, static_cast<int32_t>(bytes)) : nullptr);
  return block->samples ? LI_OK : LI_ERR_MEMORY;
}

int32_t liBlockAllocMargins(MemArena* arena, LiBlock* block, int32_t type, const LiRect* m, int32_t width,
                            int32_t height) {
  const LiRect z = {0, 0, 0, 0};
  // Null margins mean none. The rectangle holds four widths here, not corner coordinates.
  if (!m) m = &z;
  block->margin_left = m->left;
  block->margin_top = m->top;
  block->margin_right = m->right;
  block->margin_bottom = m->bottom;
  return liBlockAlloc(arena, block, type, width + m->left + m->right, height + m->top + m->bottom);
}

// size is the inner area; the margins are added to it on allocation. The region starts at the
// plane's origin.
int32_t liBlockCreate(MemArena* arena, LiBlock* block, int32_t type, const LiRect* margins, const int32_t size[2],
                      int32_t plane_width, int32_t plane_height) {
  block->plane_width = plane_width;
  block->plane_height = plane_height;
  block->region_x = block->region_y = 0;
  return liBlockAllocMargins(arena, block, type, margins, size[0], size[1]);
}

void liBlockRelease(MemArena* arena, LiBlock* block) { liBufRelease(arena, reinterpret_cast<void**>(&block->samples)); }

// Region and margin move by the same amount, so block column c still stands for plane column
// region_x + c - margin_left. Moving region 80 with margin 8 to 72 leaves margin 0.
void liBlockSetOffset(LiBlock* block, int32_t x, int32_t y) {
  block->margin_left += x - block->region_x;
  block->region_x = x;
  block->margin_top += y - block->region_y;
  block->region_y = y;
}

void liBlockValid(LiBlock* out, const LiBlock* block) {
  *out = *block;
  // Moves the start back over the left and top margins but not past the plane's edge: region 3
  // with margin 8 becomes region 0 with margin 5.
  liBlockSetOffset(out, Max(block->region_x - block->margin_left, 0), Max(block->region_y - block->margin_top, 0));
}

void liBlockPadEdges(LiBlock* b, int32_t extra_x, int32_t extra_y) {
  // Recomputes which block samples came from the plane, in block coordinates. For plane width 100,
  // region 80, margin 8 and width 32 the right limit is min(32, 28) = 28, matching what Clip
  // loads. The extras extend the right and bottom limits.
  const LiRect valid = {Max(b->margin_left - b->region_x, 0), Max(b->margin_top - b->region_y, 0),
                        Min(b->width, b->plane_width - b->region_x + b->margin_left + extra_x),
                        Min(b->height, b->plane_height - b->region_y + b->margin_top + extra_y)};
  liPadMirror(b->samples, b->width, b->height, b->pitch, b->type, &valid);
}

void liPadMirror(uint8_t* s, int32_t w, int32_t h, int32_t pitch, int32_t type, const LiRect* valid) {
  // Mirroring works on byte samples; blocks of wider types keep whatever their margins hold.
  if (BlockBytes(type) != 1 || !s) return;
  const int32_t l = valid->left, t = valid->top, r = valid->right, b = valid->bottom;
  if (l >= r || t >= b) return;
  const int32_t full_w = w, full_h = h;
  // A far margin larger than the valid area is cut to the area's size, as one reflection cannot
  // supply more.
  if (h - b > b - t) h = 2 * b - t;
  if (w - r > r - l) w = 2 * r - l;
  // A reflection never reads outside the block: with a valid area narrower
  // than a margin, the far samples stay as they are.
  for (int32_t y = t; y < b; ++y) {
    // The edge sample is the axis and is not repeated: with l = 3, columns 2, 1 and 0 take columns
    // 4, 5 and 6.
    uint8_t* row = s + static_cast<intptr_t>(y) * pitch;
    for (int32_t k = 0; k < l; ++k)
      if (l + 1 + k < full_w) row[l - 1 - k] = row[l + 1 + k];
    for (int32_t k = 0; k < w - r; ++k)
      if (r - 2 - k >= 0) row[r + k] = row[r - 2 - k];
  }
  // Rows come after columns, so copying the finished rows also fills the corners.
  for (int32_t k = 0; k < t; ++k)
    if (t + 1 + k < full_h) std::memcpy(s + static_cast<intptr_t>(t - 1 - k) * pitch, s + static_cast<intptr_t>(t + 1 + k) * pitch, w);
  for (int32_t k = 0; k < h - b; ++k)
    if (b - 2 - k >= 0) std::memcpy(s + static_cast<intptr_t>(b + k) * pitch, s + static_cast<intptr_t>(b - 2 - k) * pitch, w);
}

// No clipping and no padding take place: the caller's rectangle must fit both the plane and the
// block, where it starts at the inner corner.
int32_t liBlockImageRect(uint8_t* plane, int32_t pitch, int32_t step, int32_t phase, LiBlock* block, int32_t x,
                         int32_t y, int32_t cols, int32_t rows, int32_t load) {
  return MoveRect(Stepped(reinterpret_cast<intptr_t>(plane), pitch, step, phase), block, x, y, cols, rows,
                  block->margin_left, block->margin_top, load != 0);
}

int32_t liBlockImageClip(const LiBlock* block, int32_t load, LiRect* plane_rect, LiPoint* block_origin) {
  return Clip(block, load != 0, plane_rect, block_origin) ? 1 : 0;
}

int32_t liBlockImagePlane(uint8_t* plane, int32_t pitch, int32_t step, int32_t phase, LiBlock* block, int32_t load) {
  return MovePlane(Stepped(reinterpret_cast<intptr_t>(plane), pitch, step, phase), block, load != 0);
}

int32_t liBlockImage(const LiImage* in, LiBlock* block, int32_t load) {
  LiImage img = *in;
  // Plane pointers are filled in on a local copy, so the caller's image stays unchanged.
  liImgSetPlanes(&img);
  const LiFormat code = static_cast<LiFormat>(img.format);
  const intptr_t bps = LI_BYTES(code);
  const bool ld = load != 0;
  // Luma is a plane of its own in planar formats, so the plain row copy applies.
  if (LI_PLANAR(code)) return MovePlane(Stepped(img.plane0, img.pitch * bps, 1, 0), block, ld);
  const intptr_t pitch = img.pitch * bps;
  switch (code) {
    case LI_RGB: return MovePlane(Special(img.data, pitch, Kind::kLumaRgb, 0), block, ld);
    case LI_BGR: return MovePlane(Special(img.data, pitch, Kind::kLumaRgb, 2), block, ld);
    case LI_RGB565: return MovePlane(Special(img.data, pitch, Kind::kLuma565), block, ld);
    case LI_Y8U4V4: return MovePlane(Special(img.data, pitch, Kind::kLuma22), block, ld);
    case LI_YYUV: return MovePlane(Special(img.data, pitch, Kind::kLuma23), block, ld);
    case LI_YVYU_SWAP: return MovePlane(Special(img.data, pitch, Kind::kLuma24), block, ld);
    default: break;
  }
  switch (LI_LAYOUT(code)) {
    case 0x00: return MovePlane(Stepped(img.data, pitch, 3, 0), block, ld);
    case 0x20: return MovePlane(Stepped(img.data, pitch, 2, 0), block, ld);
    case 0x21: return MovePlane(Stepped(img.data, pitch, 2, 1), block, ld);
    // A layout with no luma mapping returns LI_OK with the block untouched.
    default: return LI_OK;
  }
}

// b1 and b2 keep their own region and plane size, counted in chroma samples where chroma is
// subsampled.
int32_t liBlocksImage3(const LiImage* in, LiBlock* b0, LiBlock* b1, LiBlock* b2, int32_t load) {
  LiImage img = *in;
  liImgSetPlanes(&img);
  const LiFormat code = static_cast<LiFormat>(img.format);
  const intptr_t bps = LI_BYTES(code);
  const uint32_t layout = LI_LAYOUT(code);
  const bool ld = load != 0;
  Access a[3];
  if (LI_PLANAR(code)) {
    if (layout != 0x41 && layout != 0x42) return LI_OK;
    // The chroma bytes alternate in one plane, so both blocks read plane1 at step 2, one byte
    // apart. The data field serves as that plane's row pitch.
    a[0] = Stepped(img.plane0, img.pitch * bps, 1, 0);
    a[1] = Stepped(img.plane1, img.data * bps, 2, 0);
    a[2] = Stepped(img.plane1, img.data * bps, 2, 1);
  } else if (layout == 0x00) {
    const intptr_t pitch = img.pitch * bps;
    for (int k = 0; k < 3; ++k)
      a[k] = (code & 0xFFF0u) == 0x2020u ? Special(img.data, pitch, Kind::kWide16, k) : Stepped(img.data, pitch, 3, k);
  } else if (code == LI_YUYV || code == LI_UYVY) {
    // Luma falls on alternate bytes and each chroma component on every fourth. For LI_YUYV the
    // phases are 0, 1 and 3; for LI_UYVY they are 1, 0 and 2.
    const int32_t y = code == LI_YUYV ? 0 : 1, u = code == LI_YUYV ? 1 : 0;
    a[0] = Stepped(img.data, img.pitch, 2, y);
    a[1] = Stepped(img.data, img.pitch, 4, u);
    a[2] = Stepped(img.data, img.pitch, 4, u + 2);
  } else if (code == LI_Y8U4V4) {
    a[0] = Special(img.data, img.pitch, Kind::kLuma22);
    a[1] = Special(img.data, img.pitch, Kind::kChroma22, 8);
    a[2] = Special(img.data, img.pitch, Kind::kChroma22, 12);
  } else {
    return LI_OK;
  }
  LiBlock* blocks[3] = {b0, b1, b2};
  // The first failure ends the loop, with earlier blocks already moved.
  for (int k = 0; k < 3; ++k)
    if (const int32_t rc = MovePlane(a[k], blocks[k], ld)) return rc;
  return LI_OK;
}

}  // extern "C"
