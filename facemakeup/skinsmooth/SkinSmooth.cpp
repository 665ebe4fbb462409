// The smoothing library's entry points, the work mask and the region loop.
#include "skinsmooth/SkinSmooth.h"

#include "finder/FsFinder.h"
#include "plan/FsPlan.h"
#include "pyramid/FsPasses.h"

namespace {

// 0 and the image untouched when the image is too small to smooth (*small).
int32_t BuildSkinMask(FsHandle* h, int32_t W, int32_t H, const LiImage* img, const LiRect* rects, int32_t faces,
                      bool* small) {
  *small = false;
  if (!h || !img || !rects || faces == 0) return LI_ERR_ARGUMENT;
  // d is how far the mask is reduced against the source. It doubles until the mask has at most
  // 65536 cells: 1024 x 768 goes through 512 x 384 to 256 x 192, so d is 4.
  uint32_t d = 1;
  const uint32_t uw = static_cast<uint32_t>(W), uh = static_cast<uint32_t>(H);
  if (uint64_t{uw} * uh > 65536)
    while (uint64_t{uw / d} * (uh / d) > 65536) d *= 2;
  const uint32_t iw = static_cast<uint32_t>(img->width), ih = static_cast<uint32_t>(img->height);
  // Both quotients are used as divisors, so the loop must stop once either becomes 0. A step is
  // kept when the columns and rows left over are each fewer than g.
  while (uw / d > 0 && uh / d > 0) {
    const uint32_t g = iw / (uw / d);
    if ((iw % (uw / d)) >= g || (ih % (uh / d)) >= g) {
      d *= 2;
      continue;
    }
    break;
  }
  while (uw / d > iw || uh / d > ih) d *= 2;
  const int32_t mw = static_cast<int32_t>(uw / d), mh = static_cast<int32_t>(uh / d);
  // Too few cells to work on. An unreduced 40 x 50 image (2000) is reported as small, while 100000
  // x 1 reaches d = 2 with no rows and gives -1000.
  if (int64_t{mw} * mh <= 2048) {
    if (d > 1) return -1000;
    *small = true;
    return LI_OK;
  }
  liMaskRelease(h->arena, &h->work_mask);
  if (const int32_t rc = liMaskCreate(h->arena, &h->work_mask, mw, mh)) return rc;
  liMaskFill(&h->work_mask, 0);
  h->divisor = static_cast<int32_t>(d);
  h->source_width = W;
  h->source_height = H;
  // Source pixels per mask cell; the size check above rules out a division by 0.
  const int32_t dx = static_cast<int32_t>(iw) / mw, dy = static_cast<int32_t>(ih) / mh;
  const int32_t sets = h->key_points ? h->key_point_faces : 0;
  // Bits 4 to 7 choose the skin finder. Other values leave the mask at zero and still return
  // LI_OK.
  switch (h->mode & 0xF0) {
    case 0x00: return fsFindSkinGrow(h->arena, img, rects, faces, dx, dy, &h->work_mask, 1, h->key_points, sets);
    case 0x10: return fsFindSkinClusters(h->arena, img, rects, faces, dx, dy, &h->work_mask, h->key_points, sets);
    default: return LI_OK;
  }
}

// Takes the regions of the work mask one at a time, softens each in a scratch mask of the same
// size and passes it to fsSmoothComponent with dst. BuildSkinMask must have made the work mask
// first.
int32_t SmoothImage(FsHandle* h, const LiImage* src, const LiImage* dst) {
  if (!dst) return LI_ERR_ARGUMENT;
  if (src->width != dst->width || src->height != dst->height) return LI_ERR_SIZE;
  if (src->format != dst->format) return LI_ERR_FORMAT;
  LiMask* work = &h->work_mask;
  LiMask region{};
  if (const int32_t rc = liMaskCreate(h->arena, &region, work->width, work->height)) return rc;
  liMaskFill(&region, 0);
  liMaskClearMarks(work);
  int32_t cursor = work->box.top;
  // With the mode 2 that ZFS_Init sets, depth_limit is 0 and variant2_table is on. Mode 0x101 sets
  // half_resolution and variant1_table but not variant1_mask, and turns chroma on.
  const uint32_t variant = h->mode & 0xF;
  const bool chroma_bits = (h->mode & 0xF00) == 0x100;
  FsSwitches sw{};
  sw.strength = h->level;
  sw.variant1_mask = variant == 1 && !chroma_bits;
  sw.half_resolution = variant == 1;
  sw.variant1_table = variant == 1;
  sw.depth_limit = variant == 2 ? 0 : h->region_flag;
  sw.chroma = chroma_bits || h->flag == 1;
  sw.divisor = h->divisor;
  sw.variant2_table = variant == 2;
  int32_t rc = LI_OK;
  for (;;) {
    int32_t sum = 0;
    const int32_t count = liMaskNextRegion(h->arena, work, &region, &cursor, &sum);
    if (count <= 0) break;  // no region left, or no room for the fill stack
    // Blur the region by a 4 x 4 mean inside its box widened by 4.
    LiRect b = {region.box.left - 4, region.box.top - 4, region.box.right + 4, region.box.bottom + 4};
    if (b.left < 0) b.left = 0;
    if (b.top < 0) b.top = 0;
    if (b.right > region.width) b.right = region.width;
    if (b.bottom > region.height) b.bottom = region.height;
    region.box = b;
    uint8_t* area = region.pixels + b.top * region.pitch + b.left;
    if ((rc = liBoxFilter(h->arena, area, region.pitch, LI_BLOCK_U8, area, region.pitch, LI_BLOCK_U8, b.right - b.left,
                          b.bottom - b.top, 4)) != LI_OK)
      break;
    for (int32_t y = b.top; y < b.bottom; ++y)
      for (int32_t x = b.left; x < b.right; ++x) {
        uint8_t& v = region.pixels[y * region.pitch + x];
        // The blur averages whole bytes and so disturbs bit 1, which is put back from the work
        // mask: a blurred 127 becomes 125 where the work cell has that bit clear.
        v = static_cast<uint8_t>((v & ~2) | (work->pixels[y * work->pitch + x] & 2));
      }
    // At level 0 no region is smoothed, though all the steps before this one still run.
    if (h->level == 0) continue;
    if ((rc = fsSmoothComponent(h->arena, src, &region, &sw, dst)) != LI_OK) break;
  }
  liMaskRelease(h->arena, &region);
  return rc;
}

}  // namespace

extern "C" {

int32_t ZFS_Init(MemArena* arena, FsHandle** out) {
  auto* h = static_cast<FsHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(FsHandle))));
  if (!h) return LI_ERR_MEMORY;
  // Zeroing leaves key_points null, so BuildSkinMask passes no landmark sets until
  // ZFS_SetFeaturePts stores some.
  liMemSet(h, 0, static_cast<int32_t>(sizeof(FsHandle)));
  h->arena = arena;
  h->mode = 2;
  h->level = 50;
  h->flag = 0;
  *out = h;
  return LI_OK;
}

void ZFS_UnInit(FsHandle* h) {
  if (!h) return;
  MemArena* arena = h->arena;
  liBufRelease(arena, reinterpret_cast<void**>(&h->key_points));
  liMaskRelease(arena, &h->work_mask);
  liFree(arena, h);
}

int32_t ZFS_SetLevel(FsHandle* h, int32_t level) {
  if (!h) return LI_ERR_ARGUMENT;
  const int32_t old = h->level;
  h->level = level;
  return old;
}

// Returns the old mode. The fields combine: 0x111 picks variant 1, fsFindSkinClusters and chroma.
int32_t ZFS_SetMode(FsHandle* h, uint32_t mode) {
  if (!h) return LI_ERR_ARGUMENT;
  const uint32_t old = h->mode;
  h->mode = mode;
  return static_cast<int32_t>(old);
}

int32_t ZFS_SetFlag(FsHandle* h, int32_t flag) {
  if (!h) return LI_ERR_ARGUMENT;
  const int32_t old = h->flag;
  h->flag = flag;
  return old;
}

// Null points keep the landmarks already stored, while a non-null pointer with no faces clears
// them. The face count is zeroed before the allocation, so a failure leaves none in use.
int32_t ZFS_SetFeaturePts(FsHandle* h, const FaceLandmarks* points, int32_t count, int32_t faces) {
  (void)count;  // every face is taken as 95 points
  if (!h) return LI_ERR_ARGUMENT;
  if (!points) return LI_OK;
  liBufRelease(h->arena, reinterpret_cast<void**>(&h->key_points));
  h->key_point_faces = 0;
  if (faces <= 0) return LI_OK;
  const int64_t bytes = int64_t{faces} * static_cast<int64_t>(sizeof(KeyPoints16));
  if (bytes > INT32_MAX) return LI_ERR_MEMORY;
  h->key_points = static_cast<KeyPoints16*>(liAlloc(h->arena, static_cast<int32_t>(bytes)));
  if (!h->key_points) return LI_ERR_MEMORY;
  for (int32_t i = 0; i < faces; ++i) fsKeyPoints16(points[i].points, &h->key_points[i]);
  h->key_point_faces = faces;
  return LI_OK;
}

// Rebuilds the work mask from src on each call, then smooths into dst. A small image returns LI_OK
// with dst as the caller left it.
int32_t ZFS_Face_Smoothing(FsHandle* h, const LiImage* src, const LiFaces* faces, const LiImage* dst,
                           ZfsProgress progress, void* user) {
  (void)progress;
  (void)user;
  if (!h || !src || !faces || !dst) return LI_ERR_ARGUMENT;
  LiImage s, d;
  liImgMapFormat(&s, src, liFormatsSmoothing);
  liImgMapFormat(&d, dst, liFormatsSmoothing);
  bool small = false;
  if (const int32_t rc = BuildSkinMask(h, static_cast<int32_t>(s.width), static_cast<int32_t>(s.height), &s,
                                       faces->rects, faces->count, &small))
    return rc;
  if (small) return LI_OK;
  h->region_flag = 1;
  return SmoothImage(h, &s, &d);
}

}  // extern "C"
