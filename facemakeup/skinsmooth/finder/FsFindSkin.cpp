// The region-growing finder: face by face on a crop around the face box.
#include "finder/FsFinder.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

}  // namespace

extern "C" {

int32_t fsFindSkinGrow(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces, int32_t dx,
                       int32_t dy, LiMask* mask, int32_t grow, const KeyPoints16* points, int32_t point_sets) {
  if (dx <= 0 || dy <= 0) return LI_ERR_ARGUMENT;
  FsSeeds seeds{};
  if (const int32_t rc = fsSeedsAlloc(arena, &seeds)) return rc;
  liMaskFill(mask, 0);
  mask->box = {0, 0, mask->width - 1, mask->height - 1};
  const int32_t iw = static_cast<int32_t>(img->width), ih = static_cast<int32_t>(img->height);
  const bool direct = dx == 1 && dy == 1 && static_cast<LiFormat>(img->format) == LI_YUV;
  LiImage work{};
  int32_t rc = LI_OK;
  for (int32_t i = 0; i < faces && rc == LI_OK; ++i) {
    const LiRect f = rects[i];
    // Starting a quarter of the face size before the box and spanning about one and a half sizes
    // leaves roughly a quarter of margin on each side.
    int32_t x0 = f.left - (f.right - f.left) / 4, y0 = f.top - (f.bottom - f.top) / 4;
    x0 = x0 < 0 ? 0 : x0 / dx * dx;
    y0 = y0 < 0 ? 0 : y0 / dy * dy;
    x0 &= ~1;
    y0 &= ~1;
    if (x0 >= iw || y0 >= ih) continue;
    const int32_t w = f.right - f.left, h = f.bottom - f.top;
    // Rounds one and a half face widths up to a multiple of four work pixels: w = 100 and dx = 2
    // give 157 / 8 = 19, so 152. At the image edge the size is rounded down instead, to stay
    // inside.
    int32_t cw = ((w / 2 + w - 1 + 4 * dx) / (4 * dx)) * 4 * dx;
    int32_t ch = ((h / 2 + h - 1 + 4 * dy) / (4 * dy)) * 4 * dy;
    if (x0 + cw > iw) cw = (iw - x0) / (4 * dx) * 4 * dx;
    if (y0 + ch > ih) ch = (ih - y0) / (4 * dy) * 4 * dy;
    // The view must lie inside the mask.
    const int32_t vx = x0 / dx, vy = y0 / dy;
    int32_t vw = Min(cw / dx, mask->width - vx), vh = Min(ch / dy, mask->height - vy);
    if (vw <= 0 || vh <= 0) continue;
    LiImage crop = *img;
    liImgSetPlanes(&crop);
    liImgOffset(&crop, x0, y0);
    crop.width = vw * dx;
    crop.height = vh * dy;
    // The view shares the mask's pixels, so growth writes straight into the mask. Its box is local
    // and is dropped after each face.
    LiMask view = {mask->pixels + vy * mask->pitch + vx, mask->pitch, vw, vh, {0, 0, 0, 0}};
    LiImage* wi = &crop;
    if (!direct) {
      if ((rc = liImgCreate(arena, &work, LI_YUV, vw, vh)) != LI_OK) break;
      liImgDownsample(&crop, &work, dx, dy);
      wi = &work;
    }
    // Seeds, centre and radius are all relative to the crop at work scale, matching the
    // coordinates of the view.
    LiRect r = {(f.left - x0) / dx, (f.top - y0) / dy, Min((f.right - x0) / dx, vw), Min((f.bottom - y0) / dy, vh)};
    const LiPoint c = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const int32_t A = w * h;
    bool have = false;
    uint32_t ref = 0;
    rc = fsSampleSeeds(wi, &r, &seeds, 2);
    if (rc == LI_OK && seeds.count > 0) {
      ref = faceMaskMeanColour(seeds.colours, seeds.count);
      // Growing replaces the inner seeds with those of the full face and ranks them by colour and
      // distance. The plain fill keeps the inner seeds and orders them by colour alone.
      if (grow) {
        rc = fsSampleSeeds(wi, &r, &seeds, 0);
        if (rc == LI_OK) rc = fsRankSeeds(arena, &seeds, ref, c);
      } else {
        rc = fsSelectSeeds(arena, ref, &seeds, 0);
      }
      have = rc == LI_OK;
    }
    if (rc == LI_OK && have) {
      const int32_t r2 = (r.right - c.x) * (r.right - c.x) + (r.bottom - c.y) * (r.bottom - c.y);
      rc = fsGrowRegions(arena, wi, &view, &seeds, A, &c, ref, r2, r2, grow);
    }
    // Reached after sampling or growing errors too, so the per-face work image is released before
    // the loop ends. In direct mode wi points at the crop, which borrows the caller's pixels.
    if (wi == &work) liImgRelease(arena, &work);
    if (rc == LI_OK && points && i < point_sets) fsExcludeFeatures(mask, dy, &points[i]);
  }
  fsSeedsFree(arena, &seeds);
  return rc;
}

}  // extern "C"
