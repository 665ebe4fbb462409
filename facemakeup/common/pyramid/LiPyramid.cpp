// Block pyramids and pyramid sets.
#include "common/LiBlock.h"

namespace {

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Address of the first sample inside the margins; bits 4 to 7 of type are the bytes per sample.
// Margins of 6 and a pitch of 80 skip 6 * 80 + 6 samples.
const uint8_t* ValidOrigin(const LiBlock& b) {
  return b.samples + (static_cast<intptr_t>(b.margin_top) * b.pitch + b.margin_left) * ((b.type >> 4) & 0xF);
}

// The size includes the margins, less the part of the region that passes the limit lw or lh. With
// x = 20, w = 90, lw = 100 and margins of 4 the width is 98 - 10 = 88.
void SetRegion(LiBlock* b, int32_t x, int32_t y, int32_t w, int32_t h, int32_t lw, int32_t lh) {
  b->region_x = x;
  b->region_y = y;
  b->width = w + b->margin_left + b->margin_right - Max(0, x + w - lw);
  b->height = h + b->margin_top + b->margin_bottom - Max(0, y + h - lh);
}

}  // namespace

extern "C" {

int32_t liPyramidCreate(MemArena* arena, LiPyramid* p, int32_t levels) {
  // An existing array is kept as it is, even if another number of levels is asked for.
  if (p->level) return LI_OK;
  if (levels > 0) {
    // One array: the level blocks, then the detail blocks.
    const int32_t bytes = static_cast<int32_t>(sizeof(LiBlock)) * (2 * levels - 1);
    auto* blocks = static_cast<LiBlock*>(liAlloc(arena, bytes));
    if (!blocks) return LI_ERR_MEMORY;
    // Zeroed samples pointers let liPyramidRelease tell which blocks were set up, also after an
    // init that stopped halfway.
    liMemSet(blocks, 0, bytes);
    p->level = blocks;
    // Points into the level array, so it is not an allocation of its own. Three levels give detail
    // blocks at indexes 3 and 4.
    p->detail = blocks + levels;
  }
  p->levels = levels;
  return LI_OK;
}

// Frees only the array of blocks. Their samples must be released before, since the pointers to
// them go with it.
void liPyramidFree(MemArena* arena, LiPyramid* p) {
  liBufRelease(arena, reinterpret_cast<void**>(&p->level));
  p->detail = nullptr;
  p->levels = 0;
}

// Builds the levels from the largest down. The pyramid needs block arrays for at least this many
// levels. On an error the blocks made so far stay in place for the caller to release.
int32_t liPyramidInit(MemArena* arena, LiPyramid* p, int32_t type, int32_t plane_width, int32_t plane_height,
                      const int32_t size[2], const LiRect* level_margins, const LiRect* detail_margins,
                      int32_t levels, int32_t share) {
  if (levels < 1) return LI_OK;
  int32_t s[2] = {size ? size[0] : plane_width, size ? size[1] : plane_height};
  int32_t pw = plane_width, ph = plane_height;
  LiRect L = {0, 0, 0, 0}, D = {0, 0, 0, 0};
  if (level_margins) L = *level_margins;
  if (detail_margins) D = *detail_margins;
  const int32_t bps = (type >> 4) & 0xF;
  for (int32_t i = 0; i + 1 < levels; ++i) {
    // The level margins take in the detail margins first, as the sharing offset below steps inward
    // by L - D.
    liRectMax(&L, &D, &L);
    LiBlock* level = &p->level[i];
    LiBlock* detail = &p->detail[i];
    if (const int32_t rc = liBlockCreate(arena, level, type, &L, s, pw, ph)) return rc;
    // The detail block is pointed into the level's buffer before its own creation, so both have
    // the same valid origin. Margins of 6 and 2 put it 4 rows and 4 columns in. The level must
    // come first, because its pitch and samples are read here.
    if (share) {
      detail->pitch = level->pitch;
      detail->samples = level->samples +
                        (static_cast<intptr_t>(L.top - D.top) * level->pitch + L.left - D.left) * bps;
    }
    if (const int32_t rc = liBlockCreate(arena, detail, type | 0x100, &D, s, pw, ph)) return rc;
    // Left and top round down, right and bottom round up: 5 becomes 2 and 3. D is not halved.
    L = {L.left / 2, L.top / 2, (L.right + 1) / 2, (L.bottom + 1) / 2};
    // Sizes round up, so an odd 25 becomes 13 and no column is lost.
    s[0] = (s[0] + 1) / 2;
    s[1] = (s[1] + 1) / 2;
    pw = (pw + 1) / 2;
    ph = (ph + 1) / 2;
  }
  LiRect last;
  liRectMax(&last, &L, &D);
  // The smallest level has no detail block, which is why the loop stops one short.
  return liBlockCreate(arena, &p->level[levels - 1], type, &last, s, pw, ph);
}

void liPyramidRelease(MemArena* arena, LiPyramid* p) {
  if (p->level) {
    for (int32_t i = 0; i + 1 < p->levels; ++i) {
      // Must be worked out before the level is released, as it reads both samples pointers. Equal
      // origins mean that the detail block borrows the level's buffer, so its pointer is only
      // dropped and the buffer is not freed twice.
      const bool shared = p->level[i].samples && p->detail[i].samples &&
                          ValidOrigin(p->level[i]) == ValidOrigin(p->detail[i]);
      liBlockRelease(arena, &p->level[i]);
      if (shared)
        p->detail[i].samples = nullptr;
      else
        liBlockRelease(arena, &p->detail[i]);
    }
    if (p->levels > 0) liBlockRelease(arena, &p->level[p->levels - 1]);
  }
  liPyramidFree(arena, p);
}

// The origin and the region's size round down per level, while the limits round up as the plane
// sizes do: w = 45 becomes 22, lw = 25 becomes 13.
void liPyramidSetRoi(LiPyramid* p, int32_t x, int32_t y, int32_t w, int32_t h, int32_t lw, int32_t lh) {
  for (int32_t i = 0; i < p->levels; ++i) {
    SetRegion(&p->level[i], x >> i, y >> i, w, h, lw, lh);
    if (i + 1 < p->levels) SetRegion(&p->detail[i], x >> i, y >> i, w, h, lw, lh);
    w >>= 1;
    h >>= 1;
    lw = (lw + 1) >> 1;
    lh = (lh + 1) >> 1;
  }
}

int32_t liPyramidSetAlloc(MemArena* arena, LiPyramidSet* set, int32_t count, int32_t levels0, int32_t levels_other) {
  if (set->pyramids) return LI_OK;
  const int32_t bytes = static_cast<int32_t>(sizeof(LiPyramid)) * count;
  auto* pyramids = static_cast<LiPyramid*>(liAlloc(arena, bytes));
  if (!pyramids) return LI_ERR_MEMORY;
  liMemSet(pyramids, 0, bytes);
  // Stored before the pyramids get their arrays, so after a failure below the set can still be
  // released by its count.
  set->pyramids = pyramids;
  set->count = count;
  for (int32_t i = 0; i < count; ++i)
    if (const int32_t rc = liPyramidCreate(arena, &pyramids[i], i == 0 ? levels0 : levels_other)) return rc;
  return LI_OK;
}

// Without a size, out is left unwritten, so callers must not read it then. Halving rounds down
// here.
void liChromaSize(int32_t out[2], const int32_t size[2], LiFormat code) {
  if (!size) return;
  out[0] = LI_HALF_X(code) ? size[0] / 2 : size[0];
  out[1] = LI_HALF_Y(code) ? size[1] / 2 : size[1];
}

int32_t liPyramidSetCreate(MemArena* arena, LiPyramidSet* set, LiFormat code, int32_t plane_width,
                           int32_t plane_height, const int32_t size[2], const LiRect* level_margins,
                           const LiRect* detail_margins, int32_t levels0, int32_t levels_other, int32_t share) {
  // Without levels for the other samples the set holds the first pyramid only.
  const int32_t count = levels_other < 1 ? 1 : LI_SAMPLES(code);
  if (const int32_t rc = liPyramidSetAlloc(arena, set, count, levels0, levels_other)) return rc;
  const int32_t type = static_cast<int32_t>(code & 0xFFF0u);
  if (const int32_t rc = liPyramidInit(arena, &set->pyramids[0], type, plane_width, plane_height, size,
                                       level_margins, detail_margins, levels0, share))
    return rc;
  int32_t csize[2];
  // csize stays unset when size is null; the loop below passes null in that case too.
  liChromaSize(csize, size, code);
  LiRect cm;
  liRectForChroma(&cm, level_margins, code);
  const int32_t cw = (code >> 29) != 0 ? plane_width / 2 : plane_width;
  const int32_t ch = LI_HALF_Y(code) ? plane_height / 2 : plane_height;
  for (int32_t i = 1; i < count; ++i)
    if (const int32_t rc = liPyramidInit(arena, &set->pyramids[i], type, cw, ch, size ? csize : nullptr, &cm,
                                         detail_margins, levels_other, share))
      return rc;
  return LI_OK;
}

// Frees the block arrays and the set's array but no samples; liPyramidSetRelease releases those
// first.
void liPyramidSetFree(MemArena* arena, LiPyramidSet* set) {
  if (set->pyramids)
    for (int32_t i = 0; i < set->count; ++i) liPyramidFree(arena, &set->pyramids[i]);
  liBufRelease(arena, reinterpret_cast<void**>(&set->pyramids));
  set->count = 0;
}

void liPyramidSetRelease(MemArena* arena, LiPyramidSet* set) {
  if (set->pyramids)
    for (int32_t i = 0; i < set->count; ++i) liPyramidRelease(arena, &set->pyramids[i]);
  liPyramidSetFree(arena, set);
}

// Coordinates are given in the plane of pyramid 0. Each pyramid's scale is the ratio of the plane
// sizes: 100 against 50 gives 2, so x = 20 becomes 10. The result is 1 in every case.
int32_t liPyramidSetSetRoi(LiPyramidSet* set, int32_t x, int32_t y, int32_t w, int32_t h, int32_t lw, int32_t lh) {
  if (!set->pyramids || set->count < 1 || set->pyramids[0].levels < 1) return 1;
  const LiBlock& b0 = set->pyramids[0].level[0];
  for (int32_t i = 0; i < set->count; ++i) {
    LiPyramid* p = &set->pyramids[i];
    // Empty pyramids are skipped, which also keeps the divisions below from dividing by 0.
    if (p->levels < 1 || p->level[0].plane_width <= 0 || p->level[0].plane_height <= 0) continue;
    const int32_t gx = b0.plane_width / p->level[0].plane_width, gy = b0.plane_height / p->level[0].plane_height;
    if (gx <= 0 || gy <= 0) continue;
    liPyramidSetRoi(p, x / gx, y / gy, w / gx, h / gy, lw / gx, lh / gy);
  }
  return 1;
}

// A nonzero load fills the level 0 blocks from the image; 0 writes them back to it.
int32_t liPyramidSetImage(LiPyramidSet* set, const LiImage* img, int32_t load) {
  if (!set->pyramids || set->pyramids[0].levels < 1) return LI_OK;
  // A set of one pyramid has no chroma blocks to move: plane 0 only, also
  // for one-sample images.
  if (set->count != LI_SAMPLES(static_cast<LiFormat>(img->format)) || set->count < 3) {
    liBlockImage(img, &set->pyramids[0].level[0], load);
    return LI_OK;
  }
  // All three blocks are taken from level[0] below, so a pyramid without levels ends the call
  // first.
  for (int i = 0; i < 3; ++i)
    if (set->pyramids[i].levels < 1) return LI_OK;
  liBlocksImage3(img, &set->pyramids[0].level[0], &set->pyramids[1].level[0], &set->pyramids[2].level[0], load);
  return LI_OK;
}

}  // extern "C"
