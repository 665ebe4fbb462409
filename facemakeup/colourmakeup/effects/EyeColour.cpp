// Eye colour (tone curve and tint inside the iris regions) and its second
// pass, the eye outline (dark pupil and rim). Every picture position is read
// through the eye frame, so tilted eyes are handled like level ones.
#include <algorithm>
#include <cstdlib>

#include "colourmakeup/FmPaint.h"
#include "colourmakeup/ZfmIris.h"
#include "colourmakeup/ZfmTemplates.h"
#include "colourmakeup/ZfmToolkit.h"
#include "effects/EffectCommon.h"

namespace {

// Borrowed view of one iris region in eye frame coordinates. The box is half-open, and pitch is
// the width rounded up by liAlign4, which has to match how the mask rows are stored.
struct Region {
  const ZfmIrisRegion* r;
  int32_t w, h, pitch;
  bool Inside(fcx_point f) const { return f.x >= r->left && f.y >= r->top && f.x < r->right && f.y < r->bottom; }
  // A position outside the box reads as 0, so the passes can ask for any eye frame point without a
  // bounds check of their own.
  int32_t Mask(fcx_point f) const { return Inside(f) ? r->mask[(f.y - r->top) * pitch + (f.x - r->left)] : 0; }
};

Region Of(const ZfmIrisRegion* r) {
  const int32_t w = r->right - r->left;
  return Region{r, w, r->bottom - r->top, liAlign4(w)};
}

// Borrowed view of the picture. The sizes are signed so that negative coordinates compare
// correctly in Inside, and Row widens y before multiplying to keep the offset out of 32-bit
// arithmetic.
struct Picture {
  uint8_t* data;
  int32_t pitch, width, height;
  uint8_t* Row(int32_t y) const { return data + static_cast<intptr_t>(y) * pitch; }
  bool Inside(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
};

Picture PictureOf(const LiImage* img) {
  return Picture{reinterpret_cast<uint8_t*>(img->data), static_cast<int32_t>(img->pitch),
                 static_cast<int32_t>(img->width), static_cast<int32_t>(img->height)};
}

// The region's bounding box in the picture (the passes clip it).
LiRect PictureBox(const ZfmHandle* h, const ZfmIrisRegion* r) {
  const LiRect fr{r->left, r->top, r->right, r->bottom};
  return ZFM_FrameRectToImage(&h->eye_frame, &fr);
}

// Builds a 256-entry luma curve from eight knots that darkens shadows and lifts highlights. With f
// = 40, d = 100 and m = 160 the knots send 40 to 20, 100 to 60, 160 to itself and 180 to 200. The
// curve is the running sum of blended slopes, so it passes near the knots rather than exactly
// through them.
void ToneCurve(int32_t d, int32_t f, int32_t m, uint8_t out[256]) {
  const int32_t D = std::max(d, 100), M = std::max(m, 120), p = std::max((M + 200) / 2, 150), q = (p + 220) / 2;
  const int32_t xs[8] = {0, f, D, M, p, q, 245, 255};
  const int32_t ys[8] = {0, f / 2, (f / 2 + D) / 2, M, q, 220, 250, 255};
  int32_t slope[8];
  // Slopes carry 10 fractional bits. A knot can lie before its predecessor (M = 240 gives p =
  // 220), so the divisor is held at 1 or more.
  for (int i = 0; i < 7; ++i) slope[i] = ((ys[i + 1] - ys[i]) << 10) / std::max(xs[i + 1] - xs[i], 1);
  slope[7] = slope[6];
  int32_t v[256];
  v[0] = 0;
  // Between two knots the slope moves linearly from one segment's value to the next, which avoids
  // kinks. In the example above, j = 70 lies midway between 40 and 100, so slopes 682 and 1706
  // give 1194.
  for (int32_t j = 1; j < 256; ++j) {
    int k = 0;
    while (k < 7 && xs[k] < j) ++k;
    int32_t s;
    if (xs[k] == j || k == 0 || xs[k] - xs[k - 1] <= 0)
      s = slope[k];
    else
      s = (slope[k - 1] * (xs[k] - j) + slope[k] * (j - xs[k - 1])) / (xs[k] - xs[k - 1]);
    v[j] = v[j - 1] + s;
  }
  int32_t c[256];
  for (int32_t j = 0; j < 256; ++j) c[j] = std::clamp((v[j] + 512) >> 10, 0, 255);
  // A 1-2-1 smoothing done in place: prev keeps the left neighbour's value from before it was
  // overwritten. Entry 255 has no right neighbour and is set by hand afterwards.
  int32_t prev = c[0];
  for (int32_t j = 0; j < 255; ++j) {
    const int32_t own = c[j];
    c[j] = (c[j + 1] + 2 * own + prev) >> 2;
    prev = own;
  }
  c[255] = 254;
  for (int32_t j = 0; j < 256; ++j) out[j] = static_cast<uint8_t>(c[j]);
}

// Mean luma of the histogram bins from <= i < to, with the range cut to 0..255. A mean of 0 is a
// valid result, so any tells the caller whether the range held pixels at all.
int32_t MeanOf(const int32_t* hist, int32_t from, int32_t to, bool* any) {
  int64_t s = 0, n = 0;
  for (int32_t i = std::max(from, 0); i < std::min(to, 256); ++i) {
    s += int64_t{hist[i]} * i;
    n += hist[i];
  }
  *any = n > 0;
  return n ? static_cast<int32_t>(s / n) : 0;
}

// Measures the luma of the central iris, derives a curve from its dark, middle and bright parts,
// and applies it through the mask. Chroma is not touched here.
void TonePass(const ZfmHandle* h, const ZfmIrisRegion* ir, const Picture& pic) {
  const Region reg = Of(ir);
  int32_t hist[256] = {}, n = 0;
  int64_t sum = 0;
  // The sampled disc has a radius of 35% of the region's width, which keeps the rim and lids out
  // of the statistics: a width of 40 gives a radius of 14.
  const int32_t cx = reg.w / 2, cy = reg.h / 2, rr = reg.w * 7 / 20;
  for (int32_t y = 0; y < reg.h; ++y)
    for (int32_t x = 0; x < reg.w; ++x) {
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > rr * rr) continue;
      const fcx_point p = ZFM_FromEyeFrame(&h->eye_frame, ir->left + x, ir->top + y);
      if (!pic.Inside(p.x, p.y)) continue;
      const int32_t Y = pic.Row(p.y)[2 * p.x];
      ++hist[Y];
      sum += Y;
      ++n;
    }
  if (!n) return;
  int32_t d = static_cast<int32_t>(sum / n);
  // a and b cut the histogram into dark, middle and bright parts around the mean. A mean of 100
  // gives a = 45 and b = 153; a mean of 20 gives a = 9 and b = 30, which is then raised to 35.
  const int32_t a = std::min((d * 931 + 1024) >> 11, std::max(d - 15, 10));
  int32_t b = (d * 1567) >> 10;
  if (b < std::min(d + 15, 120)) b = d >= 105 ? 120 : d + 15;
  b = std::min(b, 512);
  bool any = false;
  int32_t f = MeanOf(hist, 0, a, &any);
  if (!(a > 0 && any)) f = std::clamp(a - 15, 0, 255);
  const int32_t second = MeanOf(hist, std::max(a, 0), b, &any);
  if (any) d = second;
  int32_t g = MeanOf(hist, std::max(b, std::max(a, 0)), 256, &any);
  if (!any) g = std::clamp(b + 20, 0, 255);
  const int32_t m = std::clamp((g * 1178) >> 10, 0, 255);
  uint8_t curve[256];
  ToneCurve(d, f, m, curve);
  const LiRect box = PictureBox(h, ir);
  // The loop runs over picture pixels and maps each back into the eye frame. On a tilted eye this
  // visits every pixel once, where mapping region pixels forward could leave holes or apply the
  // curve twice.
  for (int32_t y = std::max(box.top, 0); y < std::min(box.bottom, pic.height); ++y)
    for (int32_t x = std::max(box.left, 0); x < std::min(box.right, pic.width); ++x) {
      const int32_t k = reg.Mask(ZFM_ToEyeFrame(&h->eye_frame, x, y));
      if (!k) continue;
      uint8_t& Y = pic.Row(y)[2 * x];
      Y = static_cast<uint8_t>(((256 - k) * Y + k * curve[Y]) / 256);
    }
}

// Brightness of the eye white and lids beside one iris.
int32_t SideBrightness(const ZfmHandle* h, const ZfmIrisRegion* ir, const Picture& pic) {
  const Region reg = Of(ir);
  int64_t total = 0;
  for (int32_t y = 0; y < reg.h; ++y)
    for (int32_t x = 0; x < reg.w; ++x) total += ir->mask[y * reg.pitch + x];
  // Finds the rows where the mask, summed from the top and then from the bottom, reaches 1/28 of
  // its total. With a total of 2800 a row counts once the sum is 100, so thin tails of the mask do
  // not stretch the band.
  int32_t first = -1, last = -1;
  int64_t run = 0;
  for (int32_t y = 0; y < reg.h && first < 0; ++y) {
    for (int32_t x = 0; x < reg.w; ++x) run += ir->mask[y * reg.pitch + x];
    if (run * 28 >= total) first = y;
  }
  run = 0;
  for (int32_t y = reg.h - 1; y >= 0 && last < 0; --y) {
    for (int32_t x = 0; x < reg.w; ++x) run += ir->mask[y * reg.pitch + x];
    if (run * 28 >= total) last = y;
  }
  // Fewer than three usable rows give the fixed brightness 100, as does a band without any pixel
  // inside the picture.
  if (first < 0 || last < 0 || last - first < 2) return 100;
  int64_t wsum = 0, ysum = 0;
  for (int32_t y = first; y <= last; ++y)
    for (int32_t x = -reg.w / 2; x < reg.w + reg.w / 2; ++x) {
      const fcx_point f{ir->left + x, ir->top + y};
      const int32_t e = reg.Mask(f);
      if (e >= 64) continue;
      const fcx_point p = ZFM_FromEyeFrame(&h->eye_frame, f.x, f.y);
      if (!pic.Inside(p.x, p.y)) continue;
      wsum += 64 - e;
      ysum += int64_t{64 - e} * pic.Row(p.y)[2 * p.x];
    }
  return wsum ? static_cast<int32_t>(ysum / wsum) : 100;
}

// Averages both eyes so that the two irises are later painted with one common strength.
int32_t EyeBrightness(const ZfmHandle* h, const LiImage* picture, const ZfmIrisRegion* regions) {
  if (static_cast<uint32_t>(picture->format) != LI_YUYV) return 200;
  const Picture pic = PictureOf(picture);
  return (SideBrightness(h, &regions[0], pic) + SideBrightness(h, &regions[1], pic)) / 2;
}

// Walks the YUYV pairs of the region's picture box; fn(pixel x, y, t, frame
// point, Y0 of the pair, &Y, &U contribution, &V contribution) for each pixel.
template <typename Fn>
void ForEachPair(const ZfmHandle* h, const ZfmIrisRegion* ir, const Picture& pic, Fn fn) {
  const LiRect box = PictureBox(h, ir);
  const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  for (int32_t y = std::max(box.top, 0); y < std::min(box.bottom, pic.height); ++y) {
    uint8_t* row = pic.Row(y);
    // U and V are stored once per two pixels, at bytes 1 and 3 of an even pixel, so the walk has
    // to start on an even x. Starting one pixel early does no harm because the callbacks return
    // for points outside the region.
    for (int32_t x = std::max(box.left & ~1, 0); x < box.right - 1 && x + 1 < pic.width; x += 2) {
      uint8_t* q = row + 2 * x;
      const int32_t y0 = q[0], u = q[1], v = q[3];
      int32_t t = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      int32_t us = 0, vs = 0;
      for (int k = 0; k < 2; ++k) {
        // Steps the squared distance from the box centre to the next pixel without recomputing it:
        // for x - cx = 3, 9 becomes 9 + 7 = 16.
        if (k == 1) t += 2 * (x - cx) + 1;
        int32_t Y = q[2 * k], cu = u, cv = v;
        fn(x + k, y, t, ZFM_ToEyeFrame(&h->eye_frame, x + k, y), y0, &Y, &cu, &cv);
        q[2 * k] = static_cast<uint8_t>(std::clamp(Y, 0, 255));
        us += cu;
        vs += cv;
      }
      // Both callbacks start from the original U and V, and their results are averaged. If neither
      // changes them, the pair keeps its chroma exactly.
      q[1] = static_cast<uint8_t>(us / 2);
      q[3] = static_cast<uint8_t>(vs / 2);
    }
  }
}

// The caller's texture, or the built-in 256 x 256 one, resized to the
// region's size into a new image (released by the caller on success).
int32_t ResizedTexture(MemArena* arena, const ZfmTemplate* tex, const uint8_t* builtin, uint32_t code, int32_t bytes,
                       const Region& reg, LiImage* out) {
  if (ZFM_ImageCreate(arena, out, code, reg.w, reg.h)) return ZFM_ERR_MEMORY;
  LiImage src{};
  src.width = tex ? tex->width : 256;
  src.height = tex ? tex->height : 256;
  src.format = code;
  src.pitch = src.width * bytes;
  src.data = reinterpret_cast<intptr_t>(tex ? tex->pixels : builtin);
  const int32_t rc = ZFM_ImageResize(&src, out);
  // The image is released here when resizing fails, so a caller must release it only after ZFM_OK.
  if (rc) ZFM_ImageRelease(arena, out);
  return rc;
}

int32_t ColourPass(ZfmHandle* h, const ZfmIrisRegion* ir, int second, const Picture& pic, int32_t s,
                   const ZfmTemplate* tex) {
  const Region reg = Of(ir);
  LiImage resized;
  if (const int32_t rc = ResizedTexture(h->arena, tex, fmIrisTexture, LI_GREY, 1, reg, &resized)) return rc;
  auto* tp = reinterpret_cast<uint8_t*>(resized.data);
  const int32_t tpitch = static_cast<int32_t>(resized.pitch);
  // The second eye gets the texture mirrored left to right. Reversing in place is possible because
  // the resized image is this pass's own copy.
  if (second)
    for (int32_t y = 0; y < reg.h; ++y) std::reverse(tp + y * tpitch, tp + y * tpitch + reg.w);
  const uint32_t c = fmBgrToYuv(h->eye_colour);
  const int32_t Yc = c >> 16, Uc = (c >> 8) & 0xFF, Vc = c & 0xFF;
  const LiRect box = PictureBox(h, ir);
  const int32_t cx = (box.left + box.right) / 2, cy = (box.top + box.bottom) / 2;
  // Twice the squared half diagonal of the box. The tint weight w * hh / (hh + t) is w at the
  // centre and falls to about two thirds of w in the corners, where t is near hh / 2.
  const int64_t hh = (int64_t{cx - box.left} * (cx - box.left) + int64_t{cy - box.top} * (cy - box.top)) * 2;
  ForEachPair(h, ir, pic, [&](int32_t, int32_t, int32_t t, fcx_point f, int32_t y0, int32_t* Y, int32_t* U, int32_t* V) {
    if (!reg.Inside(f)) return;
    const int32_t G = tp[(f.y - ir->top) * tpitch + (f.x - ir->left)];
    const int32_t w = reg.Mask(f);
    const int32_t alpha = static_cast<int32_t>(s * (hh + t > 0 ? w * hh / (hh + t) : w) / 256);
    // A dark texture value adds nearly the whole colour luma to the pair's first luma, and a
    // bright one adds almost nothing. The clamp catches sums above 255.
    const int32_t T = std::clamp(((256 - G) * Yc + y0 * 256 + 128) >> 8, 0, 255);
    *Y = (T * alpha + (256 - alpha) * *Y + 128) >> 8;
    // The texture also pulls the target chroma towards the neutral 128 as G rises.
    const int32_t Ut = ((256 - G) * Uc + G * 128 + 128) >> 8, Vt = ((256 - G) * Vc + G * 128 + 128) >> 8;
    *U = ((256 - alpha) * *U + Ut * alpha + 128) >> 8;
    *V = ((256 - alpha) * *V + Vt * alpha + 128) >> 8;
  });
  ZFM_ImageRelease(h->arena, &resized);
  return ZFM_OK;
}

int32_t OutlinePass(ZfmHandle* h, const ZfmIrisRegion* ir, const Picture& pic, int32_t s, const ZfmTemplate* tex,
                    bool mode) {
  const Region reg = Of(ir);
  LiImage resized;
  if (const int32_t rc = ResizedTexture(h->arena, tex, fmOutlineTexture, LI_BGR, 3, reg, &resized)) return rc;
  // Doubling lets the outline reach full strength at s = 128; a higher s changes nothing more.
  const int32_t a = std::min(2 * s, 256);
  const LiRect box = PictureBox(h, ir);
  const int32_t cx = (box.left + box.right) / 2;
  const int64_t hx = int64_t{cx - box.left} * (cx - box.left), q = hx / 4;
  ForEachPair(h, ir, pic, [&](int32_t, int32_t, int32_t t, fcx_point f, int32_t, int32_t* Y, int32_t* U, int32_t* V) {
    if (!reg.Inside(f)) return;
    const uint32_t bgr = ZFM_GetPixel(&resized, f.x - ir->left, f.y - ir->top);
    const uint32_t yuv = fmBgrToYuv(((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF));
    const int32_t Yt = yuv >> 16, Ut = (yuv >> 8) & 0xFF, Vt = yuv & 0xFF;
    const int32_t alpha = a * reg.Mask(f) / 256;
    int32_t target = Yt;
    if (!mode) {
      // The target luma grows with the squared distance from the centre, which darkens the pupil.
      // With hx = 400 and Yt = 200, t = 225 gives 112, while t = 64 gives 32 and, being below q =
      // 100, is cut to 8. Beyond the half width the target may exceed Yt, which ForEachPair's
      // clamp on Y absorbs.
      target = hx ? static_cast<int32_t>(t * Yt / hx) : 0;
      if (t < q) target /= 4;
    }
    *Y = ((256 - alpha) * *Y + alpha * target + 128) >> 8;
    *U = ((256 - alpha) * *U + alpha * Ut + 128) >> 8;
    *V = ((256 - alpha) * *V + alpha * Vt + 128) >> 8;
  });
  ZFM_ImageRelease(h->arena, &resized);
  return ZFM_OK;
}

// What both eye passes do first: a caller texture of the wrong shape is
// refused before anything is painted, then the irises are located and the
// picture is made ready (YUYV only).
int32_t PrepareEyes(ZfmHandle* h, LiImage* picture, const ZfmTemplate* tex, int32_t channels,
                    ZfmIrisRegion regions[2]) {
  if (tex && (tex->channels != channels || !tex->pixels || tex->width <= 0 || tex->height <= 0))
    return ZFM_ERR_TEXTURE;
  int32_t rc = ZFM_GetIrisRegions(h, &regions[0], &regions[1]);
  if (rc) return rc;
  if ((rc = zfm::PreparePicture(h, picture)) != ZFM_OK) return rc;
  return static_cast<uint32_t>(picture->format) == LI_YUYV ? ZFM_OK : ZFM_ERR_FORMAT;
}

}  // namespace

extern "C" {

int32_t ZFM_SetEyeColorRGB(ZfmHandle* h, uint32_t colour) {
  if (!h) return ZFM_ERR_ARGUMENT;
  h->eye_colour = colour;
  return ZFM_OK;
}

// Stores the level without a range check. Zero or less switches the effect off when it is applied,
// and high values run into the strength cap there.
int32_t ZFM_SetEyeColorLevel(ZfmHandle* h, int32_t level) {
  if (!h) return ZFM_ERR_ARGUMENT;
  h->eye_colour_level = level;
  return ZFM_OK;
}

int32_t ZFM_SetEyeOutlineLevel(ZfmHandle* h, int32_t level) {
  if (!h) return ZFM_ERR_ARGUMENT;
  h->eye_outline_level = level;
  return ZFM_OK;
}

int32_t ZFM_Apply_Eye_Color(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  if (!h || !picture || !h->image) return ZFM_ERR_ARGUMENT;
  if (h->eye_colour_level <= 0) return ZFM_OK;
  const ZfmTemplate* tex = h->eye_colour_texture;
  ZfmIrisRegion regions[2];
  int32_t rc = PrepareEyes(h, picture, tex, 1, regions);
  if (rc != ZFM_OK) return rc;
  const Picture pic = PictureOf(picture);
  // Both tone passes come before the brightness is measured. SideBrightness also weighs the soft
  // mask edge, whose luma these passes change, so another order would give another strength.
  TonePass(h, &regions[0], pic);
  TonePass(h, &regions[1], pic);
  const int32_t E = EyeBrightness(h, picture, regions);
  // Brighter surroundings allow a stronger tint: level 50 with E = 120 gives 50 * 188 / 100 = 94.
  // Level 100 would give 188 and is capped at 180.
  const int32_t s = std::min(h->eye_colour_level * (E / 2 + 128) / 100, 180);
  for (int i = 0; i < 2; ++i)
    if ((rc = ColourPass(h, &regions[i], i, pic, s, tex)) != ZFM_OK) return rc;
  return ZFM_OK;
}

int32_t ZFM_Apply_Eye_Outline(ZfmHandle* h, LiImage* picture, ZfmCallback, intptr_t) {
  if (!h || !picture || !h->image) return ZFM_ERR_ARGUMENT;
  if (h->eye_outline_level <= 0) return ZFM_OK;
  const ZfmTemplate* tex = h->eye_outline_texture;
  ZfmIrisRegion regions[2];
  int32_t rc = PrepareEyes(h, picture, tex, 3, regions);
  if (rc != ZFM_OK) return rc;
  const Picture pic = PictureOf(picture);
  const int32_t E = EyeBrightness(h, picture, regions);
  const int32_t s = std::min(h->eye_outline_level * (E / 2 + 128) / 100, 256);
  // The texture's own luma is taken as it is only for a caller texture with the mode set; the
  // built-in one goes through the radial darkening.
  const bool mode = tex && h->eye_outline_texture_mode;
  for (int i = 0; i < 2; ++i)
    if ((rc = OutlinePass(h, &regions[i], pic, s, tex, mode)) != ZFM_OK) return rc;
  return ZFM_OK;
}

}  // extern "C"
