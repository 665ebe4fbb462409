// ZFD_Init and ZFD_Detect: the work images at a scale that brings the longer
// side to at most 640 pixels, the skin mask and the line map that screen the
// windows, the scan over a descending series of scales, and the scaling of
// the face list between picture and work pixels.
#include <algorithm>
#include <cstring>

#include "detect/ZfdInternal.h"

namespace zfd {
namespace {

// Sets up a detector handle in a caller's pool and runs detection on one picture at a time. Setup
// fixes the reduced size and lays out one block of work images, which each detection call refills:
// grey copy and skin mask first, then the integral images and line map derived from the grey copy.
// The scan slides windows over these from large to small scales, dropping positions by mask, line
// energy and cascade in turn, and grouping turns the survivors into tracked faces. Tracked faces
// and the call counter persist between calls and steer the next search.
constexpr int32_t kOk = 0, kBadArgument = 2, kStopped = 3, kPixelType = 11, kNoMemory = 21;
// The inverse of the 1.2 growth factor in ZFD_Detect, so descending retraces the same powers of
// 1.2.
constexpr double kStepDown = 0.8333333333333334;


int32_t Pad4(int64_t bytes) { return static_cast<int32_t>((bytes + 3) & ~int64_t{3}); }

void* PoolAllocHook(void* pool, int32_t size) { return ZFD_PoolAlloc(static_cast<ZfdPool*>(pool), size); }
void PoolFreeHook(void* pool, void* block) { ZFD_PoolFree(static_cast<ZfdPool*>(pool), block); }

// Computes every size in a local record first, then carves the record and all images out of a
// single allocation, so there is only one failure point. The zeroed record also starts the call
// counter at 0.
Work* CreateWork(MemArena* allocator, const ZfdImageInfo& info, int32_t max_faces) {
  Work w{};
  w.type = info.type;
  w.width = info.width;
  w.height = info.height;
  w.max_faces = max_faces;
  // A 1280 x 720 picture gives 1280 / 640 = 2.0 and a 640 x 360 work image; with both sides below
  // 640 the picture is used at full size.
  w.scale = (info.width < 640 && info.height < 640)
                ? 1.0f
                : static_cast<float>(std::max(info.width, info.height) * 0.0015625);
  w.work_width = static_cast<int32_t>(static_cast<float>(info.width) / w.scale + 0.5f);
  w.work_height = static_cast<int32_t>(static_cast<float>(info.height) / w.scale + 0.5f);
  w.source_stride = info.type == 1 ? Pad4(int64_t{info.width} * 3) : info.type == 4 ? Pad4(int64_t{info.width} * 2)
                                                                                        : info.width;
  const int32_t wp = w.work_width, hp = w.work_height;
  w.grey_step = Pad4(wp);
  w.mask_width = (wp + 1) / 2;
  w.mask_height = (hp + 1) / 2;
  w.mask_step = Pad4(w.mask_width);
  // Line map cells advance 2 columns and 3 rows, each covering 4 x 6 pixels. For 640 x 360, t is
  // 318 and u is 120, giving a map of 319 x 119 cells; tiny pictures clamp to an empty map.
  const int32_t t = (wp - 4) / 2, u = (hp - 6) / 3 + 2;
  w.line_width = std::max(t + 1, 0);
  w.line_height = std::max(u - 1, 0);
  w.line_step = Pad4(w.line_width);
  const int64_t grey = int64_t{w.grey_step} * hp;
  const int64_t mask = int64_t{w.mask_step} * w.mask_height;
  const int64_t cells = int64_t{wp + 1} * (hp + 1);
  const int64_t line = int64_t{w.line_step} * w.line_height;
  const int64_t line_cells = int64_t{w.line_width + 1} * std::max(u, 0);
  const int64_t bytes = sizeof(Work) + 8 + cells * 8 + cells * 4 + line_cells * 4 + grey + mask + line + 32;
  if (bytes > (1 << 30)) return nullptr;
  auto* block = static_cast<unsigned char*>(core_alloc(static_cast<size_t>(bytes), allocator));
  if (!block) return nullptr;
  auto* work = reinterpret_cast<Work*>(block);
  *work = w;
  // The arrays follow in order of falling element size, 8-byte, 4-byte, then single bytes, so
  // aligning the first one keeps the rest aligned. The 8 spare bytes in the total pay for this
  // rounding.
  unsigned char* next = block + ((sizeof(Work) + 7) & ~size_t{7});
  work->sqsum = reinterpret_cast<int64_t*>(next);
  next += cells * 8;
  work->sum = reinterpret_cast<int32_t*>(next);
  next += cells * 4;
  work->line_sum = reinterpret_cast<int32_t*>(next);
  next += line_cells * 4;
  work->grey = next;
  next += grey;
  work->mask = next;
  next += mask;
  work->line = next;
  return work;
}

// Source sample positions of the work image's columns and rows.
struct Sampler {
  int32_t v, step, limit;
  bool integer;
  // Fixed point with 10 fraction bits, rounded to nearest: at scale 1.5, v is 1536 and i = 1, 2, 3
  // give 2, 3, 5. The clamp keeps rounding at the far edge inside the source.
  int32_t At(int32_t i) const {
    const int32_t p = integer ? i * step : (512 + i * v) >> 10;
    return p < limit ? p : limit - 1;
  }
};

Sampler MakeSampler(const Work& w, int32_t limit) {
  Sampler s{static_cast<int32_t>(w.scale * 1024), static_cast<int32_t>(w.scale), limit, false};
  // For BGR, a scale barely above a whole number is treated as whole: a 1283-pixel side gives
  // 2.0047, so every second pixel is taken.
  s.integer = w.type == 1 && w.scale - static_cast<float>(s.step) < 0.00625f;
  return s;
}

void PrepareGrey(Work& w, const uint8_t* pixels, const Tracking& tracking) {
  const Sampler sx = MakeSampler(w, w.width), sy = MakeSampler(w, w.height);
  const int32_t wp = w.work_width, hp = w.work_height;
  const uint8_t* u_plane = pixels + int64_t{w.width} * w.height;
  const uint8_t* v_plane = u_plane + int64_t{w.width / 2} * (w.height / 2);
  for (int32_t y = 0; y < hp; ++y) {
    const int32_t row = sy.At(y);
    const uint8_t* src = pixels + int64_t{row} * w.source_stride;
    uint8_t* dst = w.grey + int64_t{y} * w.grey_step;
    for (int32_t x = 0; x < wp; ++x) {
      const int32_t col = sx.At(x);
      if (w.type == 1) {
        const uint8_t* p = src + col * 3;
        // The weights add up to 1024, so white stays 255 after the shift, and 512 rounds to
        // nearest.
        dst[x] = static_cast<uint8_t>((74 * p[0] + 732 * p[1] + 218 * p[2] + 512) >> 10);
      } else if (w.type == 4) {
        dst[x] = src[col * 2];
      } else {
        dst[x] = src[col];
      }
    }
  }
  // The mask: search, skip, or the number of the tracked face it lies in.
  const bool skip_all = tracking.count == w.max_faces || (w.counter != 0 && tracking.count > 0);
  for (int32_t j = 0; j < w.mask_height; ++j)
    std::memset(w.mask + int64_t{j} * w.mask_step, skip_all ? 0 : 1, static_cast<size_t>(w.mask_width));
  // Mask cells cover 2 x 2 work pixels. For BGR the last column and row of a tracked rectangle are
  // left out, for the YUV types they are painted too.
  const int32_t inclusive = w.type == 1 ? 0 : 1;
  for (int32_t n = 0; n < tracking.count; ++n) {
    const TrackedFace& f = tracking.faces[n];
    const int32_t l = std::max(f.left / 2, 0), t = std::max(f.top / 2, 0);
    const int32_t r = std::min(std::max(f.right / 2, 0), w.mask_width - 1);
    const int32_t b = std::min(std::max(f.bottom / 2, 0), w.mask_height - 1);
    for (int32_t j = t; j < b + inclusive; ++j)
      for (int32_t i = l; i < r + inclusive; ++i) w.mask[int64_t{j} * w.mask_step + i] = static_cast<uint8_t>(n + 2);
  }
  // For the YUV types the colour test leaves tracked cells alone, so with everything else already
  // 0 there is nothing left to clear. The BGR test also clears cells inside tracked faces and must
  // still run.
  if (w.type != 1 && skip_all) return;
  for (int32_t j = 0; j < w.mask_height; ++j) {
    const int32_t row = sy.At(2 * j);
    const uint8_t* src = pixels + int64_t{row} * w.source_stride;
    uint8_t* cell = w.mask + int64_t{j} * w.mask_step;
    for (int32_t i = 0; i < w.mask_width; ++i) {
      const int32_t col = sx.At(2 * i);
      if (w.type == 1) {
        const uint8_t* p = src + col * 3;
        // Bytes are in B, G, R order: a cell closes when red is below blue, or more than 10 below
        // green.
        if (p[2] < p[0] || p[2] < p[1] - 10) cell[i] = 0;
        continue;
      }
      if (cell[i] >= 2) continue;
      int32_t u, v;
      if (w.type == 4) {
        // Two neighbouring pixels share one U and one V, so an odd column steps back to the start
        // of its 4-byte group.
        const uint8_t* pair = src + (col & ~1) * 2;
        u = pair[1] - 128;
        v = pair[3] - 128;
      } else {
        const int64_t at = int64_t{row / 2} * (w.width / 2) + col / 2;
        u = u_plane[at] - 128;
        v = v_plane[at] - 128;
      }
      const int32_t bias = w.type == 4 ? 0 : 8225;
      // With u = v = 10, 14370 < 18160 closes the cell. With u = -10 and v = 10 both tests pass,
      // the second sum being 8500 before the bias, and the cell stays open.
      if (1437 * v < 1816 * u || 587 * u + 1437 * v + bias < 0) cell[i] = 0;
    }
  }
}

void BuildIntegrals(Work& w) {
  const int32_t wp = w.work_width, hp = w.work_height, stride = wp + 1;
  // Integral images carry an extra zero row and column, so a box sum needs no special case at the
  // border. Entry (x, y) holds the sum over all pixels left of x and above y.
  std::memset(w.sum, 0, sizeof(int32_t) * static_cast<size_t>(stride));
  std::memset(w.sqsum, 0, sizeof(int64_t) * static_cast<size_t>(stride));
  static const struct Squares {
    int32_t v[256];
    Squares() {
      for (int32_t i = 0; i < 256; ++i) v[i] = i * i;
    }
  } squares;
  for (int32_t y = 0; y < hp; ++y) {
    const uint8_t* g = w.grey + int64_t{y} * w.grey_step;
    int32_t* s = w.sum + int64_t{y + 1} * stride;
    int64_t* q = w.sqsum + int64_t{y + 1} * stride;
    const int32_t* sp = s - stride;
    const int64_t* qp = q - stride;
    int32_t row = 0;
    // Squares need 64 bits: 640 x 640 pixels of 255 squared add up to about 26.6 billion, while
    // the plain sum stays near 104 million.
    int64_t rowq = 0;
    s[0] = 0;
    q[0] = 0;
    for (int32_t x = 0; x < wp; ++x) {
      row += g[x];
      rowq += squares.v[g[x]];
      s[x + 1] = sp[x + 1] + row;
      q[x + 1] = qp[x + 1] + rowq;
    }
  }
  // The line map: dark horizontal bands 4 pixels wide, every 3 rows and 2 columns.
  for (int32_t j = 0; j < w.line_height; ++j) std::memset(w.line + int64_t{j} * w.line_step, 0, static_cast<size_t>(w.line_width));
  // Sum over columns c - 4 to c - 1 and rows r0 to r1 - 1.
  auto band = [&](int32_t c, int32_t r0, int32_t r1) {
    const int32_t* top = w.sum + int64_t{r0} * stride;
    const int32_t* bottom = w.sum + int64_t{r1} * stride;
    return bottom[c] - top[c] - bottom[c - 4] + top[c - 4];
  };
  for (int32_t r = 0; r + 3 < hp + 1 - 4; r += 3) {
    for (int32_t c = 4; c - 2 < wp + 1 - 3; c += 2) {
      // Six rows less three times the middle two cancels to 0 on even grey. With outer rows at 100
      // and middle rows at 60, 2080 - 1440 = 640, and the shift by 4 gives 40, the brightness
      // difference itself. Bands lighter than their surroundings go negative and keep the 0 set
      // above.
      const int32_t m = band(c, r, r + 6) - 3 * band(c, r + 2, r + 4);
      if (m >= 0) w.line[int64_t{r / 3} * w.line_step + (c - 4) / 2] = static_cast<uint8_t>(std::min(m >> 4, 255));
    }
  }
  const int32_t ls = w.line_width + 1;
  const int32_t rows = w.line_height + 1;
  std::memset(w.line_sum, 0, sizeof(int32_t) * static_cast<size_t>(ls));
  for (int32_t y = 1; y < rows; ++y) {
    const uint8_t* m = w.line + int64_t{y - 1} * w.line_step;
    int32_t* s = w.line_sum + int64_t{y} * ls;
    const int32_t* sp = s - ls;
    int32_t row = 0;
    s[0] = 0;
    for (int32_t x = 0; x < w.line_width; ++x) {
      row += m[x];
      s[x + 1] = sp[x + 1] + row;
    }
  }
}

// Sums the line map under a square window of side h through line_sum. Pixel limits become cell
// limits by halving for columns and by 341 / 1024, just under a third, for rows; x = 10 and h = 24
// select columns 5 to 15. Clamping handles windows whose cells would fall off the map.
int32_t LineEnergy(const Work& w, int32_t x, int32_t y, int32_t h) {
  const int32_t ls = w.line_width + 1;
  const int32_t cmax = w.line_width, rmax = w.line_height;
  const int32_t c0 = std::clamp(((x - 2) >> 1) + 1, 0, cmax), c1 = std::clamp(((x + h - 3) >> 1) + 1, 0, cmax);
  const int32_t r0 = std::clamp(((341 * (y - 3)) >> 10) + 1, 0, rmax);
  const int32_t r1 = std::clamp(((341 * (y + h - 4)) >> 10) + 1, 0, rmax);
  const int32_t* s = w.line_sum;
  return s[int64_t{r1} * ls + c1] - s[int64_t{r0} * ls + c1] - s[int64_t{r1} * ls + c0] + s[int64_t{r0} * ls + c0];
}

// Scans one scale; false when a candidate could not be stored.
bool ScanScale(Work& w, Cascade* c, double s, CoreSeq* candidates, MemArena* allocator) {
  // The step between windows grows with the scale but never falls below 2 pixels; it has 10
  // fraction bits.
  const int32_t d = static_cast<int32_t>(std::max(s, 2.0) * 1024);
  const int32_t ww = static_cast<int32_t>(s * c->width + 0.5), wh = static_cast<int32_t>(s * c->height + 0.5);
  const int32_t ny = ((w.work_height - wh) * 1024 - (d >> 1)) / d;
  const int32_t nx = ((w.work_width - ww) * 1024 - (d >> 1)) / d;
  // A window too large for the work image is no failure: returning true lets the caller go on to
  // smaller scales.
  if (ny <= 0 || nx <= 0) return true;
  // Must come before any EvaluateWindow call of this scale, since the features' corner offsets are
  // recomputed for it.
  RescaleCascade(c, s);
  const int32_t threshold = (wh * wh) >> 5;
  for (int32_t k = 0; k < ny; ++k) {
    const int32_t y = (512 + k * d) >> 10;
    const uint8_t* mask_row = w.mask + int64_t{(y >> 1) + (wh >> 2)} * w.mask_step;
    for (int32_t j = 0; j < nx; ++j) {
      const int32_t x = (512 + j * d) >> 10;
      // The mask has half the work resolution, so this looks up the cell at the window's centre.
      // This single lookup comes first because it is the cheapest of the three tests.
      if (mask_row[(x >> 1) + (ww >> 2)] == 0) continue;
      if (LineEnergy(w, x, y, wh) <= threshold) continue;
      int32_t score = 0;
      // Only 1 means accepted; 0 and negative results are both rejections.
      if (EvaluateWindow(c, w.sum, w.sqsum, x, y, &score) != 1) continue;
      const Candidate found{score, x, y, ww, wh, 0};
      if (!core_seq_push(candidates, &found, allocator)) return false;
    }
  }
  return true;
}

void ScaleList(LiFaces* faces, float scale, bool to_work) {
  for (int32_t i = 0; i < faces->count; ++i) {
    // Walks the rectangle as four consecutive int32_t starting at left. Conversion truncates, so
    // at scale 2 the value 101 becomes 50 and returns as 100.
    int32_t* v = &faces->rects[i].left;
    for (int32_t k = 0; k < 4; ++k)
      v[k] = static_cast<int32_t>(to_work ? static_cast<float>(v[k]) / scale : static_cast<float>(v[k]) * scale);
  }
}

}  // namespace

void PoolAllocator(ZfdPool* pool, CoreAllocator* out) {
  *out = CoreAllocator{CORE_ALLOCATOR_TAG, 0, PoolAllocHook, PoolFreeHook, pool};
}

}  // namespace zfd


extern "C" int32_t ZFD_Init(ZfdPool* pool, const ZfdImageInfo* info, LiFaces* faces, ZfdHandle** handle_out,
                            int32_t max_faces) {
  using namespace zfd;
  if (!pool || !faces || !info || !handle_out || max_faces < 1) return kBadArgument;
  // Keeps the array sizes below far inside the int32_t range that the pool allocator takes.
  if (max_faces > (1 << 20)) return kNoMemory;
  CoreAllocator allocator;
  PoolAllocator(pool, &allocator);
  MemArena* arena = core_allocator_arena(&allocator);
  faces->rects = static_cast<LiRect*>(core_alloc(sizeof(LiRect) * static_cast<size_t>(max_faces), arena));
  if (!faces->rects) return kNoMemory;
  faces->count = 0;
  auto* tracking = static_cast<Tracking*>(
      core_alloc(sizeof(Tracking) + sizeof(TrackedFace) * static_cast<size_t>(max_faces), arena));
  if (!tracking) return kNoMemory;
  tracking->count = 0;
  tracking->capacity = max_faces;
  // The face array sits directly behind its record in the same block.
  tracking->faces = reinterpret_cast<TrackedFace*>(tracking + 1);
  if (info->type != 1 && info->type != 4 && info->type != 5) return kPixelType;
  if (info->width < 1 || info->height < 1) return kBadArgument;
  auto* handle = static_cast<ZfdHandle*>(core_alloc(sizeof(ZfdHandle), arena));
  if (!handle) return kNoMemory;
  Work* work = CreateWork(arena, *info, max_faces);
  if (!work) return kNoMemory;
  // The stride is the integral image's row length, one more than the work width, so the cascade
  // can only be loaded once the work size is known.
  Cascade* cascade = LoadCascade(arena, work->work_width + 1);
  if (!cascade) return kNoMemory;
  handle->cascade = cascade;
  handle->work = work;
  handle->tracking = tracking;
  *handle_out = handle;
  return kOk;
}

extern "C" int32_t ZFD_Detect(ZfdPool* pool, ZfdHandle* handle, const uint8_t* pixels, LiFaces* faces,
                              ZfdCallback callback, void* user) {
  using namespace zfd;
  if (!handle || !pixels || !faces || (faces->count > 0 && !faces->rects)) return kBadArgument;
  Work& w = *handle->work;
  CoreAllocator allocator;
  PoolAllocator(pool, &allocator);
  MemArena* arena = core_allocator_arena(&allocator);
  // The counter runs 0 to 5, so while faces are tracked and the list has room, one call in six
  // searches the whole picture.
  if (w.counter > 5) w.counter = 0;
  // The list goes to work pixels first because the conversion back at the end runs on every path:
  // without a successful grouping, it is the caller's own rectangles that are converted back.
  ScaleList(faces, w.scale, true);
  PrepareGrey(w, pixels, *handle->tracking);
  int32_t result = kNoMemory;
  CoreStorage* storage = handle->cascade && pool ? core_storage_create(0, arena) : nullptr;
  if (storage) {
    BuildIntegrals(w);
    CoreSeq* candidates = core_seq_create(0, sizeof(CoreSeq), sizeof(Candidate), storage, arena);
    if (candidates) {
      Cascade* c = handle->cascade;
      // For a 20-pixel cascade window on a 640 x 360 work image, the ratio is 359 / 20 = 17.95; g
      // stops at 1.2^16 = 18.49 and the scan starts one step lower, at 15.41.
      const double ratio = static_cast<double>(std::min(w.work_width, w.work_height) - 1) / c->width;
      double g = 1.0;
      while (g < ratio) g *= 1.2;
      double s = g * kStepDown;
      do {
        // Running out of memory ends the scan only; the candidates stored so far are still
        // grouped.
        if (!ScanScale(w, c, s, candidates, arena)) break;
        s *= kStepDown;
      } while (s >= 1.0);
      result = GroupCandidates(arena, storage, candidates, handle->tracking, w.max_faces, w.counter, w.work_width,
                               w.work_height);
      if (result == kOk) {
        const Tracking& t = *handle->tracking;
        // Tracked rectangles may reach past the work image, so just the reported copy is clipped.
        for (int32_t i = 0; i < t.count && i < w.max_faces; ++i) {
          const TrackedFace& f = t.faces[i];
          faces->rects[i] = LiRect{std::max(f.left, 0), std::max(f.top, 0), std::min(f.right, w.work_width - 1),
                                   std::min(f.bottom, w.work_height - 1)};
        }
        faces->count = t.count;
      }
    }
    core_storage_release(&storage, arena);
    w.counter += 1;
  }
  ScaleList(faces, w.scale, false);
  // Called after the faces are written; a nonzero answer replaces the result with kStopped, even
  // an error.
  if (callback && callback(100, 0, user) != 0) return kStopped;
  return result;
}
