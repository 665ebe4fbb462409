// The clustering finder: grows every face, rescores the whole mask with the
// seeds' colours and keeps only compact, well-formed regions.
#include "finder/FsFinder.h"

namespace {

inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }

// A face rectangle at the work scale, cut to the mask.
LiRect WorkRect(const LiRect& f, int32_t dx, int32_t dy, const LiMask* mask) {
  // A face lying wholly beyond the mask comes out empty or inverted, with right at or before left.
  // Area then yields 0 and fsSampleSeeds finds no seeds in it.
  LiRect r = {f.left / dx, f.top / dy, f.right / dx, f.bottom / dy};
  r.left = Max(r.left, 0);
  r.top = Max(r.top, 0);
  r.right = Min(r.right, mask->width);
  r.bottom = Min(r.bottom, mask->height);
  return r;
}

inline int32_t Area(const LiRect& r) {
  return r.right > r.left && r.bottom > r.top ? (r.right - r.left) * (r.bottom - r.top) : 0;
}

// Owns what the finder allocates, so each early return after construction frees it through the
// destructor. own_work stays false while work merely copies the caller's image header, because
// that image must not be released here.
struct Buffers {
  MemArena* arena;
  LiImage work{};
  bool own_work = false;
  FsSeeds seeds{};
  int32_t* costs = nullptr;
  void* scratch = nullptr;
  LiMask snapshot{};
  ~Buffers() {
    if (own_work) liImgRelease(arena, &work);
    fsSeedsFree(arena, &seeds);
    liBufRelease(arena, reinterpret_cast<void**>(&costs));
    liBufRelease(arena, &scratch);
    liMaskRelease(arena, &snapshot);
  }
};

// Pass 1: every face grown into the whole mask.
int32_t GrowFaces(Buffers& b, const LiRect* rects, int32_t faces, int32_t dx, int32_t dy, LiMask* mask,
                  FsSampler sampler) {
  for (int32_t i = 0; i < faces; ++i) {
    const LiRect r = WorkRect(rects[i], dx, dy, mask);
    const LiPoint c = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    // The face trimmed by two sampling steps per side gives the reference colour. The second call
    // samples the untrimmed rectangle and overwrites the list, so the mean has to be taken in
    // between.
    if (const int32_t rc = sampler(&b.work, &r, &b.seeds, 2)) return rc;
    // fsSampleSeeds answers LI_OK with no seeds when the rectangle is too small to sample, so the
    // count needs its own check.
    if (b.seeds.count == 0) continue;
    const uint32_t mean = faceMaskMeanColour(b.seeds.colours, b.seeds.count);
    if (const int32_t rc = sampler(&b.work, &r, &b.seeds, 0)) return rc;
    if (b.seeds.count == 0) continue;
    if (const int32_t rc = fsRankSeeds(b.arena, &b.seeds, mean, c)) return rc;
    // Squared distance from the centre to the far corner: a 40 by 60 rectangle at the origin has
    // its centre at (20, 30) and gives 400 + 900 = 1300. Past this radius GrowRegion damps the
    // scores.
    const int32_t r2 = (r.right - c.x) * (r.right - c.x) + (r.bottom - c.y) * (r.bottom - c.y);
    if (const int32_t rc = fsGrowRegions(b.arena, &b.work, mask, &b.seeds, Area(r), &c, mean, r2, r2, 1)) return rc;
  }
  return LI_OK;
}

// Pass 2: the mask rescored with well-spaced seed colours of each face; a
// rescoring that spreads too far or too faintly is undone.
void Rescore(Buffers& b, const LiRect* rects, int32_t faces, int32_t dx, int32_t dy, LiMask* mask,
             int32_t* min_area, FsSampler sampler) {
  for (int32_t i = 0; i < faces; ++i) {
    const LiRect r = WorkRect(rects[i], dx, dy, mask);
    // min_area rises to a sixteenth of the largest face so far and keeps that value for later
    // faces and for the removal of small regions.
    const int32_t A = Area(r);
    *min_area = Max(*min_area, A / 16);
    if (sampler(&b.work, &r, &b.seeds, 2) != LI_OK || b.seeds.count == 0) continue;
    const uint32_t ref = faceMaskMeanColour(b.seeds.colours, b.seeds.count);
    for (int32_t k = 0; k < b.seeds.count; ++k) b.costs[k] = fsColourDist(b.seeds.colours[k], ref);
    liSortSeeds(&b.seeds, b.costs);
    int32_t kept = 0, threshold = 0;
    // Costs are ascending, so the rising threshold picks colours that differ in distance: costs 0,
    // 10, 40, 70 keep 0, 40 and 70. At most 17 survive up to 512. Since kept never passes k,
    // packing in place overwrites no colour still to be read.
    for (int32_t k = 0; k < b.seeds.count && b.costs[k] <= 512; ++k) {
      const int32_t x = b.seeds.positions[2 * k], y = b.seeds.positions[2 * k + 1];
      if (b.costs[k] < threshold || x < 0 || y < 0 || x >= mask->width || y >= mask->height) continue;
      if (mask->pixels[y * mask->pitch + x] < 64) continue;
      b.seeds.colours[kept++] = b.seeds.colours[k];  // positions are not needed any more
      threshold += 32;
    }
    bool first = true;
    for (int32_t k = 0; k < kept; ++k) {
      int32_t n = 0, s = 0;
      fsSkinScore(&b.work, b.seeds.colours[k], mask, &n, &s);
      // A rescoring that raises min_area pixels or fewer is neither judged nor stored; its changes
      // stay in the mask unless a later undo wipes them.
      if (n <= *min_area) continue;
      // The first large rescoring of a face is taken without a test and becomes the state that
      // later ones fall back to.
      if (first) {
        first = false;
        liMaskCopy(mask, &b.snapshot);
        continue;
      }
      // The wider the spread, the higher the mean score must be. With A = 1000, n = 800 and s =
      // 136000 the mean is 170, which fails the 175 asked above three quarters of A.
      const int32_t a = s / n;
      if (a < 150 || (3 * A / 4 < n && a < 175) || (2 * A < n && a < 200) || 3 * A < n)
        liMaskCopy(&b.snapshot, mask);
      else
        liMaskCopy(mask, &b.snapshot);
    }
  }
}

// Removes loose, stretched or faint regions; regions holding a face centre
// only need to be compact.
int32_t Review(Buffers& b, const LiRect* rects, int32_t faces, int32_t dx, int32_t dy, LiMask* mask) {
  int32_t cursor = 0;
  for (;;) {
    int32_t s = 0;
    // The snapshot is no longer needed for undoing and now holds the current region, whose box and
    // pixels are read below.
    const int32_t n = liMaskNextRegion(b.arena, mask, &b.snapshot, &cursor, &s);
    if (n < 0) return n;
    if (n == 0) return LI_OK;
    const LiRect& box = b.snapshot.box;
    const int32_t bw = box.right - box.left, bh = box.bottom - box.top;
    // Integer division sets the limits: a 40 by 5 box has ratio 8 and goes, 39 by 5 has ratio 7
    // and stays.
    bool remove = int64_t{bw} * bh / n >= 8 || Max(bw, bh) / Max(Min(bw, bh), 1) > 7;
    if (!remove) {
      bool centre = false;
      for (int32_t i = 0; i < faces && !centre; ++i) {
        const int32_t cx = (rects[i].left + rects[i].right) / (2 * dx);
        const int32_t cy = (rects[i].top + rects[i].bottom) / (2 * dy);
        centre = cx >= box.left && cx < box.right && cy >= box.top && cy < box.bottom;
      }
      if (!centre) {
        // q relates the squared outline to the summed score, so ragged regions score high. A 40 by
        // 40 square at 255 has p = 160 and s = 408000, giving q = 16 and m = 255, and stays.
        const int64_t p = fsMaskPerimeter(&b.snapshot, 64);
        const int64_t q = s > 0 ? p * p * 256 / s : INT32_MAX;
        const int64_t m = s / n;
        remove = m < 155 || q > 170 || 2 * m - q < 155;
      }
    }
    if (remove)
      if (const int32_t rc = liMaskSubtract(mask, &b.snapshot, mask)) return rc;
  }
}

}  // namespace

extern "C" {

int32_t fsFindSkinClustersWith(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces,
                               int32_t dx, int32_t dy, LiMask* mask, const KeyPoints16* points,
                               int32_t point_sets, FsSampler sampler) {
  if (!img || !mask || (!rects && faces > 0) || dx <= 0 || dy <= 0 || !sampler) return LI_ERR_ARGUMENT;
  const int32_t w = mask->width, h = mask->height;
  int32_t min_area = w * h / 512;
  Buffers b{arena};
  if (dx == 1 && dy == 1 && static_cast<LiFormat>(img->format) == LI_YUV) {
    b.work = *img;
  } else {
    if (const int32_t rc = liImgCreate(arena, &b.work, LI_YUV, w, h)) return rc;
    b.own_work = true;
    liImgDownsample(img, &b.work, dx, dy);
  }
  // Four bytes per pixel serve liMaskRemoveSmall: two for a label, the rest for its parent and
  // area tables. The size is computed in 64 bits because the allocation takes an int32_t.
  const int64_t scratch_bytes = int64_t{4} * w * h;
  if (scratch_bytes > INT32_MAX) return LI_ERR_MEMORY;
  if (const int32_t rc = fsSeedsAlloc(arena, &b.seeds)) return rc;
  b.costs = static_cast<int32_t*>(liAlloc(arena, 4 * FS_MAX_SEEDS));
  b.scratch = liAlloc(arena, static_cast<int32_t>(scratch_bytes));
  if (!b.costs || !b.scratch) return LI_ERR_MEMORY;
  liMaskFill(mask, 0);
  // An empty box lets GrowBox start from the first grown region instead of extending a full one.
  mask->box = {0, 0, 0, 0};
  if (const int32_t rc = GrowFaces(b, rects, faces, dx, dy, mask, sampler)) return rc;
  if (const int32_t rc = liMaskCreate(arena, &b.snapshot, w, h)) return rc;
  liMaskFill(&b.snapshot, 0);
  // Growing left the box around its regions, but rescoring can raise pixels anywhere, so the
  // clean-up must cover the whole mask.
  mask->box = {0, 0, w, h};
  Rescore(b, rects, faces, dx, dy, mask, &min_area, sampler);
  liMaskRemoveSmall(mask, 64, min_area, b.scratch, static_cast<int32_t>(scratch_bytes));
  liMaskClearMarks(mask);
  if (const int32_t rc = Review(b, rects, faces, dx, dy, mask)) return rc;
  mask->box = {0, 0, w, h};
  // Features are capped last, since lowering their scores earlier would change the sums and means
  // Review judges by.
  if (points)
    for (int32_t i = 0; i < faces && i < point_sets; ++i) fsExcludeFeatures(mask, dy, &points[i]);
  return LI_OK;
}

int32_t fsFindSkinClusters(MemArena* arena, const LiImage* img, const LiRect* rects, int32_t faces, int32_t dx,
                           int32_t dy, LiMask* mask, const KeyPoints16* points, int32_t point_sets) {
  return fsFindSkinClustersWith(arena, img, rects, faces, dx, dy, mask, points, point_sets, fsSampleSeeds);
}

}  // extern "C"
