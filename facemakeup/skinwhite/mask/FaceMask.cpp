// The skin region finder: a crop of 1.5 face sizes around each face, reduced
// to the working scale, seeded and grown into the mask.
#include "skinwhite/FaceMask.h"

#include "skinwhite/SkinWhite.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Empty rectangles need their own cases: an empty r adds nothing, and an empty box is replaced, as
// merging with {0, 0, 0, 0} would stretch the result to the origin.
void Union(LiRect* box, const LiRect& r) {
  if (r.left >= r.right || r.top >= r.bottom) return;
  if (box->left >= box->right || box->top >= box->bottom) {
    *box = r;
    return;
  }
  box->left = Min(box->left, r.left);
  box->top = Min(box->top, r.top);
  box->right = Max(box->right, r.right);
  box->bottom = Max(box->bottom, r.bottom);
}

}  // namespace

extern "C" {

// Walks a grid of at most 16 x 16 points over the rectangle, drawn in by d steps on each side, and
// keeps skin-coloured points inside the ellipse. A width of 100 gives a step of 7; with d = 2 the
// columns start at 14 and end before 86.
int32_t faceMaskSampleSeeds(const LiImage* img, const LiRect* b, FaceMaskSeeds* seeds, int32_t d) {
  seeds->count = 0;
  const int32_t sx = (b->right - b->left + 15) / 16, sy = (b->bottom - b->top + 15) / 16;
  const int32_t x0 = b->left + d * sx, x1 = b->right - d * sx;
  const int32_t y0 = b->top + d * sy, y1 = b->bottom - d * sy;
  const int32_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = x1 - cx, ry = y1 - cy;
  // Too small a rectangle returns LI_OK with no seeds, which callers can tell from LI_ERR_NO_SKIN
  // below. It also keeps the next line from dividing by zero.
  if (rx <= 0 || ry <= 0 || sx <= 0 || sy <= 0) return LI_OK;
  // The ellipse test is done in integers, with 1.0 as 1 << 30. Rounding the factors down keeps the
  // outermost grid points inside.
  const int64_t kx = (int64_t{1} << 30) / (int64_t{rx} * rx), ky = (int64_t{1} << 30) / (int64_t{ry} * ry);
  const LiFormat code = static_cast<LiFormat>(img->format);
  for (int32_t y = y0; y < y1; y += sy)
    for (int32_t x = x0; x < x1; x += sx) {
      if (int64_t{x - cx} * (x - cx) * kx + int64_t{y - cy} * (y - cy) * ky > (int64_t{1} << 30)) continue;
      // The rectangle may reach past the image, so such points are skipped before the pixel is
      // read.
      if (x < 0 || y < 0 || x >= img->width || y >= img->height) continue;
      uint32_t c = liImgGetPixel(img, x, y);
      if (code == LI_RGB || code == LI_BGR || code == LI_RGB565) {
        // Swaps the outer bytes, 0x112233 becoming 0x332211, because the conversion takes red on
        // top.
        if (code == LI_BGR) c = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        liRgbToYuv(c, &c);
      }
      if (!fsInSkinBox(c) || seeds->count >= FS_MAX_SEEDS) continue;
      seeds->positions[2 * seeds->count] = static_cast<int16_t>(x);
      seeds->positions[2 * seeds->count + 1] = static_cast<int16_t>(y);
      seeds->colours[seeds->count++] = c;
    }
  return seeds->count == 0 ? LI_ERR_NO_SKIN : LI_OK;
}

int32_t faceMaskRankSeeds(MemArena* arena, FaceMaskSeeds* seeds, uint32_t mean, LiPoint centre) {
  return fsRankSeeds(arena, seeds, mean, centre);
}

int32_t faceMaskGrowRegions(MemArena* arena, const LiImage* work, LiMask* view, const FaceMaskSeeds* seeds,
                            int32_t area, LiPoint centre, uint32_t mean, int32_t r2) {
  return fsGrowRegions(arena, work, view, seeds, area, &centre, mean, r2, r2, 1);
}

void faceMaskScore(const LiImage* work, uint32_t colour, LiMask* mask, int32_t* count, int32_t* sum) {
  fsSkinScore(work, colour, mask, count, sum);
}

// For each face, cuts out a crop, reduces it, samples and ranks seeds, and grows them into the
// shared mask. A face too small for the grid is skipped, but one without skin ends the loop with
// LI_ERR_NO_SKIN.
int32_t faceMaskBuild(MemArena* arena, const LiImage* src, const LiRect* rects, int32_t count, int32_t dx,
                      int32_t dy, LiMask* mask) {
  if (!src || !mask || (!rects && count > 0) || dx <= 0 || dy <= 0) return LI_ERR_ARGUMENT;
  liMaskFill(mask, 0);
  mask->box = {0, 0, 0, 0};
  FaceMaskSeeds seeds{};
  if (const int32_t rc = fsSeedsAlloc(arena, &seeds)) return rc;
  const int32_t iw = static_cast<int32_t>(src->width), ih = static_cast<int32_t>(src->height);
  // With no reduction and no conversion to do, the crop itself can serve as the work image.
  const bool direct = dx == 1 && dy == 1 && static_cast<LiFormat>(src->format) == LI_YUV;
  LiImage work{};
  bool own = false;
  bool first = true;
  int32_t rc = LI_OK;
  for (int32_t i = 0; i < count && rc == LI_OK; ++i) {
    // The previous face's work image is released here because a pass can end early through
    // continue; the last one is released after the loop.
    if (own) {
      liImgRelease(arena, &work);
      own = false;
    }
    const LiRect f = rects[i];
    const int32_t rw = f.right - f.left, rh = f.bottom - f.top;
    int32_t m = f.left - rw / 4, t = f.top - rh / 4;
    // Rounded down to whole working pixels and an even position: at dx = 4, 150 becomes 148.
    m = m < 0 ? 0 : (dx * (m / dx)) & ~1;
    t = t < 0 ? 0 : (dy * (t / dy)) & ~1;
    if (rw <= 0 || rh <= 0 || m >= iw || t >= ih) continue;
    // One and a half face sizes rounded up to a multiple of 4 working pixels: width 100 at dx = 2
    // gives 152. If that passes the image edge, the remaining space is rounded down instead.
    int32_t W = 4 * dx * ((rw + rw / 2 + 4 * dx - 1) / (4 * dx));
    int32_t H = 4 * dy * ((rh + rh / 2 + 4 * dy - 1) / (4 * dy));
    if (W > iw - m) W = 4 * dx * ((iw - m) / (4 * dx));
    if (H > ih - t) H = 4 * dy * ((ih - t) / (4 * dy));
    // The view must lie inside the mask.
    const int32_t vx = m / dx, vy = t / dy;
    const int32_t vw = Min(W / dx, mask->width - vx), vh = Min(H / dy, mask->height - vy);
    if (vw <= 0 || vh <= 0) continue;
    LiImage crop = *src;
    liImgSetPlanes(&crop);
    liImgOffset(&crop, m, t);
    crop.width = vw * dx;
    crop.height = vh * dy;
    // The view points into the mask's own pixels, so growing it fills the mask directly. Its
    // coordinates start at (vx, vy), which is added back when the boxes are joined.
    LiMask view = {mask->pixels + vy * mask->pitch + vx, mask->pitch, vw, vh, {0, 0, 0, 0}};
    const LiImage* wi = &crop;
    if (!direct) {
      if ((rc = liImgCreate(arena, &work, LI_YUV, vw, vh)) != LI_OK) break;
      own = true;
      liImgDownsample(&crop, &work, dx, dy);
      wi = &work;
    }
    // The face in view coordinates: 200 to 400 with m = 148 and dx = 4 becomes 13 to 63.
    LiRect r = {(f.left - m) / dx, (f.top - t) / dy, Min((f.right - m) / dx, vw), Min((f.bottom - t) / dy, vh)};
    const LiPoint c = {static_cast<int16_t>((r.left + r.right) / 2), static_cast<int16_t>((r.top + r.bottom) / 2)};
    // The first sampling stays two steps inside the face, so the mean colour comes from its
    // middle. The second, with margin 0, replaces those seeds with ones from the full ellipse,
    // which are then ranked against that mean.
    if ((rc = faceMaskSampleSeeds(wi, &r, &seeds, 2)) != LI_OK) break;
    if (seeds.count == 0) continue;  // too small for the grid
    const uint32_t mean = faceMaskMeanColour(seeds.colours, seeds.count);
    if ((rc = faceMaskSampleSeeds(wi, &r, &seeds, 0)) != LI_OK) break;
    if ((rc = faceMaskRankSeeds(arena, &seeds, mean, c)) != LI_OK) break;
    if (first) {
      view.box = {seeds.positions[0], seeds.positions[1], seeds.positions[0] + 1, seeds.positions[1] + 1};
      first = false;
    }
    const int32_t area = (r.right - r.left) * (r.bottom - r.top);
    // Squared distance from the centre to the lower right corner: 25 both ways gives 1250.
    const int32_t r2 = (r.right - c.x) * (r.right - c.x) + (r.bottom - c.y) * (r.bottom - c.y);
    // The box is joined even if growing fails; the loop condition then stops the work.
    rc = faceMaskGrowRegions(arena, wi, &view, &seeds, area, c, mean, r2);
    // The whole mask's box covers every view's box.
    Union(&mask->box, {view.box.left + vx, view.box.top + vy, Min(view.box.right, vw) + vx,
                       Min(view.box.bottom, vh) + vy});
  }
  if (own) liImgRelease(arena, &work);
  fsSeedsFree(arena, &seeds);
  return rc;
}

int32_t faceMaskBuildAlt(MemArena* arena, const LiImage* src, const LiRect* rects, int32_t count, int32_t dx,
                         int32_t dy, LiMask* mask) {
  // Handing over faceMaskSampleSeeds makes this builder pick its seeds by the same rules as
  // faceMaskBuild.
  return fsFindSkinClustersWith(arena, src, rects, count, dx, dy, mask, nullptr, 0, faceMaskSampleSeeds);
}

}  // extern "C"
