// The luma passes of one eye box: the pyramid of the box, the amplification
// of each band under the eye mask, the block filter on the coarser levels and
// the rebuild; a half-resolution variant for boxes far larger than their mask.
#include <algorithm>
#include <cstdlib>

#include "eyeshine/EyeShineTables.h"
#include "skinsmooth/SmoothPasses.h"
#include "shine/EsShine.h"

namespace {

// A view of a block without its margins; it points into the block's samples and owns nothing.
struct Inner {
  uint8_t* origin;
  int32_t pitch, w, h;
};

Inner InnerOf(const LiBlock* b) {
  return Inner{b->samples + b->margin_top * b->pitch + b->margin_left, b->pitch,
               b->width - b->margin_left - b->margin_right, b->height - b->margin_top - b->margin_bottom};
}

// Each row is averaged twice, from the right into back and from the left in s, and the mean of
// both serves as the local mean. A large step between samples gets a small weight, so the averages
// do not carry across strong edges. Detail bands hold signed bytes, the base band unsigned ones.
template <bool Signed>
void ShineRows(LiBlock* band, const LiMask* mask, int32_t S, const uint8_t* table) {
  const Inner in = InnerOf(band);
  if (in.w <= 0 || in.h <= 0 || mask->width <= 0 || mask->height <= 0) return;
  const int32_t lo = Signed ? -128 : 0, hi = Signed ? 127 : 255;
  // Steps through the mask in 16.16 fixed point: with a mask 50 wide and a band 100 wide ex is
  // 32768, and x = 75 reads mask column 37.
  const int64_t ex = (int64_t{mask->width} << 16) / in.w, ey = (int64_t{mask->height} << 16) / in.h;
  int32_t* back = static_cast<int32_t*>(liAlloc(nullptr, in.w * 4));
  if (!back) return;
  auto sample = [&](const uint8_t* p) { return Signed ? static_cast<int32_t>(static_cast<int8_t>(*p)) : *p; };
  auto weight = [&](int32_t d) { return static_cast<int32_t>(table[std::min(std::abs(d), 255)]); };
  for (int32_t y = 0; y < in.h; ++y) {
    uint8_t* row = in.origin + y * in.pitch;
    const uint8_t* mrow = mask->pixels + std::min<int64_t>((y * ey) >> 16, mask->height - 1) * mask->pitch;
    int32_t m = sample(row + in.w - 1);
    for (int32_t x = in.w - 1; x >= 0; --x) {
      const int32_t t = sample(row + x);
      const int32_t w = weight(m - t);
      // w is the share of the old average. At weight 0 the average restarts at the current sample.
      m = ((255 - w) * t + w * m + 128) >> 8;
      back[x] = std::clamp(m, lo, hi);
    }
    int32_t s = sample(row);
    // This pass overwrites the row, so the average from the right must be complete first. v is
    // read before the write, which keeps s based on original samples.
    for (int32_t x = 0; x < in.w; ++x) {
      const int32_t v = sample(row + x);
      const int32_t k = mrow[std::min<int64_t>((x * ex) >> 16, mask->width - 1)];
      int32_t out = v;
      // In the base band the average stands still where the mask is 0; in detail bands it runs on
      // through such samples.
      if (Signed || k != 0) {
        const int32_t w = weight(s - v);
        s = ((255 - w) * v + w * s + 128) >> 8;
      }
      if (k != 0) {
        const int32_t a = v - ((back[x] + s) >> 1);
        const bool amplify = Signed ? a >= 1 : a >= -2;
        // The gain grows with mask value, excess and strength. v = 100, a = 10, k = 255 and S = 12
        // give 30604 >> 3 = 3825, and (25600 + 3825) >> 8 = 114.
        if (amplify) out = std::clamp((v * 256 + ((k * a * S + 4) >> 3)) >> 8, lo, hi);
      }
      row[x] = static_cast<uint8_t>(Signed ? static_cast<uint8_t>(static_cast<int8_t>(out)) : out);
    }
  }
  liFree(nullptr, back);
}

// The mask with a border of 4 on each side, rebuilt for each filtered level.
struct WeightMap {
  uint8_t* pixels = nullptr;
  int32_t pitch = 0, width = 0, height = 0;
};

// The mask copied at offset 4, its surround mirrored, values scaled by f / 256.
void FillWeights(WeightMap* wm, const LiMask* mask, int32_t f) {
  liMemSet(wm->pixels, 0, wm->pitch * wm->height);
  const int32_t w = std::min(mask->width, wm->width - 4), h = std::min(mask->height, wm->height - 4);
  liCopyRows(wm->pixels + 4 * wm->pitch + 4, wm->pitch, mask->pixels, mask->pitch, w, h);
  const LiRect valid{4, 4, 4 + w, 4 + h};
  liPadMirror(wm->pixels, wm->width, wm->height, wm->pitch, LI_BLOCK_U8, &valid);
  for (int32_t y = 0; y < wm->height; ++y)
    for (int32_t x = 0; x < wm->width; ++x) {
      uint8_t& v = wm->pixels[y * wm->pitch + x];
      // Starts from a fresh copy of the mask each time, so the scaling does not add up over
      // levels. With f = 4 a mask value of 255 becomes 3, and values below 64 become 0.
      v = static_cast<uint8_t>(std::min(255, (f * v) >> 8));
    }
}

// Bands, block filter and rebuild of one luma pyramid whose levels are
// `levels` deep; band i uses parameter index i + shift.
int32_t ProcessPyramid(MemArena* arena, LiPyramid* pyr, const LiMask* mask, int32_t xs, int32_t ys,
                       const EsParams* p, int32_t shift, int32_t first_band) {
  const int32_t L = pyr->levels;
  // Each level has one byte of flags; the shift makes level 0 of a half-size pyramid use the byte
  // of level 1.
  const uint32_t flags = p->flags >> (8 * shift);
  WeightMap wm;
  wm.width = mask->width + 8;
  wm.height = mask->height + 8;
  wm.pitch = liAlign4(wm.width);
  wm.pixels = static_cast<uint8_t*>(liAlloc(arena, wm.pitch * wm.height));
  if (!wm.pixels) return LI_ERR_MEMORY;
  // All bands are amplified before the rebuild starts, because the rebuild merges them into the
  // levels. The last one is the base, the others are details.
  for (int32_t j = first_band; j < L; ++j) {
    const int32_t S = p->strength[std::min(j + shift, 2)];
    if (j == L - 1)
      esShineBase(&pyr->level[j], mask, S);
    else
      esShineDetail(&pyr->detail[j], mask, S);
  }
  int32_t rc = LI_OK;
  // Runs from coarse to fine, so a level has been filtered before it is expanded into the next
  // finer one.
  for (int32_t j = L - 1; j >= 0 && rc == LI_OK; --j) {
    if (j < L - 1) rc = liPyramidExpandAdd(arena, &pyr->level[j], &pyr->detail[j], &pyr->level[j + 1]);
    const int32_t code = static_cast<int32_t>((flags >> (8 * j)) & 0xFF);
    // A zero code means the level is rebuilt without the block filter.
    if (rc != LI_OK || code == 0) continue;
    const int32_t K = p->weight[std::min(j + shift, 3)];
    FillWeights(&wm, mask, (L < 2 ? 2 : 4) * K / 256);
    FsLevelContext c{};
    c.keep = 256 - p->blend[std::min(j + shift, 3)];
    c.plane = 0;
    c.level = j;
    c.levels = L;
    c.code = code;
    c.coarse = j < L - 1 ? &pyr->level[j + 1] : nullptr;
    c.weights = wm.pixels;
    c.weights_pitch = wm.pitch;
    c.weights_width = wm.width;
    c.weights_height = wm.height;
    // Samples per mask pixel halve with each level: xs = 4 gives 4, 2 and 1, and never less than
    // 1.
    c.scale_x = std::max(1, xs >> j);
    c.scale_y = std::max(1, ys >> j);
    rc = fsTexturePass(arena, &pyr->level[j], &c);
  }
  liFree(arena, wm.pixels);
  return rc;
}

}  // namespace

extern "C" {

void esShineParams(int32_t level, int32_t r, EsParams* out) {
  // Reductions between the powers of two take the one below.
  int32_t p = 1;
  while (p * 2 <= r && p < 32) p *= 2;
  out->strength[0] = 4;
  // Rounded to the nearest whole number: level 50 gives 12 here, and below it 7 when p is 2,
  // otherwise 8. The strength of band 0 does not depend on the level.
  out->strength[1] = (level * 24 + 50) / 100;
  out->strength[2] = p == 2 ? (level * 14 + 50) / 100 : (level * 16 + 50) / 100;
  for (int i = 0; i < 4; ++i) {
    out->weight[i] = 256;
    out->blend[i] = 256;
  }
  // Full size filters no level, reduction 2 filters level 1, and larger ones filter levels 1 and
  // 2.
  out->flags = p == 1 ? 0u : p == 2 ? 0x002100u : 0x212100u;
}

void esShineBase(LiBlock* band, const LiMask* mask, int32_t strength) {
  ShineRows<false>(band, mask, strength, ShineWeightsSoft);
}

void esShineDetail(LiBlock* band, const LiMask* mask, int32_t strength) {
  const int32_t w = band->width - band->margin_left - band->margin_right;
  // The steep table takes over once the band is at least twice as wide as the mask.
  ShineRows<true>(band, mask, strength, w / std::max(mask->width, 1) > 1 ? ShineWeightsSteep : ShineWeightsSoft);
}

int32_t esShineRun(MemArena* arena, const LiImage* view, const LiMask* mask, int32_t xs, int32_t ys,
                   const EsParams* p) {
  // The working size is a whole multiple of the mask, which may fall a little short of the view
  // when the division left a remainder.
  const int32_t ww = xs * mask->width, wh = ys * mask->height;
  if (ww <= 0 || wh <= 0) return LI_OK;
  const int32_t vw = static_cast<int32_t>(view->width), vh = static_cast<int32_t>(view->height);
  const LiRect outer{16, 16, 16, 16}, inner{8, 8, 8, 8};
  const int32_t size[2] = {ww, wh};
  LiPyramidSet set{};
  int32_t rc = liPyramidSetCreate(arena, &set, static_cast<LiFormat>(view->format), vw, vh, size, &outer, &inner, 3,
                                  0, 1);
  if (rc == LI_OK) {
    set.count = 1;
    liPyramidSetSetRoi(&set, 0, 0, ww, wh, vw, vh);
    rc = liPyramidSetImage(&set, view, 1);
  }
  if (rc == LI_OK) rc = liPyramidSetDecompose(arena, &set);
  // Band 0, the finest detail, is amplified only when the mask has as many rows as the picture
  // box.
  if (rc == LI_OK) rc = ProcessPyramid(arena, &set.pyramids[0], mask, xs, ys, p, 0, ys != 1 ? 1 : 0);
  if (rc == LI_OK) rc = liPyramidSetImage(&set, view, 0);
  // Reached on failure as well; set starts zeroed so that it can be released after a failed
  // creation.
  liPyramidSetRelease(arena, &set);
  return rc;
}

int32_t esShineHalf(MemArena* arena, const LiImage* view, const LiMask* mask, int32_t xs, int32_t ys,
                    const EsParams* p) {
  const int32_t ww = xs * mask->width / 2, wh = ys * mask->height / 2;
  if (ww <= 0 || wh <= 0) return LI_OK;
  const LiFormat f = static_cast<LiFormat>(view->format);
  // Refused before anything is allocated; esShineEyes takes this code as the sign to use the
  // full-size path.
  if (f != LI_YUYV && f != LI_YVYU_SWAP && !LI_PLANAR(f)) return LI_ERR_FORMAT;
  const int32_t vw = static_cast<int32_t>(view->width) / 2, vh = static_cast<int32_t>(view->height) / 2;
  const LiRect margins{8, 8, 8, 8};
  const int32_t size[2] = {ww, wh};
  LiPyramidSet set{};
  int32_t rc = liPyramidSetCreate(arena, &set, f, vw, vh, size, &margins, &margins, 2, 0, 1);
  if (rc == LI_OK) {
    set.count = 1;
    liPyramidSetSetRoi(&set, 0, 0, ww, wh, vw, vh);
    rc = liBlockLoadPadded(arena, &set.pyramids[0].level[0], view);
  }
  if (rc == LI_OK) rc = liPyramidSetDecompose(arena, &set);
  // Levels 0 and 1 here have the size of levels 1 and 2 at full resolution, hence the shift of 1
  // and the halved scales.
  if (rc == LI_OK) rc = ProcessPyramid(arena, &set.pyramids[0], mask, xs / 2, ys / 2, p, 1, 0);
  if (rc == LI_OK) {
    LiMask whole = *mask;
    // The view starts at the eye box, but the mask's box is placed within the face region, so it
    // is moved to the origin for storing.
    whole.box = LiRect{0, 0, mask->width, mask->height};
    rc = liBlockStoreMasked(view, &set.pyramids[0].level[0], xs, ys, &whole);
  }
  liPyramidSetRelease(arena, &set);
  return rc;
}

int32_t esShineEyes(MemArena* arena, const LiImage* img, const LiRect boxes[2], LiMask masks[2], int32_t level) {
  for (int k = 0; k < 2; ++k) {
    const LiRect& b = boxes[k];
    const LiMask* m = &masks[k];
    if (!m->pixels || m->width <= 0 || m->height <= 0) continue;
    LiImage view = *img;
    liImgOffset(&view, b.left, b.top);
    view.width = b.right - b.left;
    view.height = b.bottom - b.top;
    // Picture pixels per mask pixel. An 800x400 box is reduced by 16 to a 50x25 mask, so xs is 16
    // and the half-size path is tried.
    const int32_t xs = static_cast<int32_t>(view.width) / m->width, ys = static_cast<int32_t>(view.height) / m->height;
    if (xs <= 0 || ys <= 0) continue;
    EsParams p;
    esShineParams(level, std::min(xs, ys), &p);
    // Starting from this code makes the full-size path run both when the half-size one is not
    // tried and when it refuses the format; other errors end the loop.
    int32_t rc = LI_ERR_FORMAT;
    if (xs > 8) rc = esShineHalf(arena, &view, m, xs, ys, &p);
    if (rc == LI_ERR_FORMAT) rc = esShineRun(arena, &view, m, xs, ys, &p);
    if (rc != LI_OK) return rc;
  }
  return LI_OK;
}

}  // extern "C"
