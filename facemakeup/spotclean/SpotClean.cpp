// The spot-cleaning entry points and the per-face pipeline: working scale,
// face region, normalised face frame, skin check and luma plane.
#include "spotclean/SpotClean.h"

#include "common/LiBuffer.h"
#include "detect/ScDetect.h"
#include "repair/ScRepair.h"
#include "skinsmooth/SkinFinder.h"
#include "skinwhite/SkinWhite.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

// Slot order of the working key points from the 16 key-point entries.
constexpr int kSlotEntry[16] = {0, 3, 4, 7, 1, 2, 5, 6, 8, 9, 10, 11, 15, 12, 13, 14};

// Zero entries of the format table are skipped, so a format that was mapped to 0 does not count as
// known.
bool KnownCode(LiFormat code) {
  for (uint32_t c : liFormatsSpot)
    if (c != 0 && c == code) return true;
  return false;
}

// The byte spans of an image's pixels, to put a failed call's destination back.
struct Spans {
  // Entries without a plane keep a null pointer and a length of 0, which Snapshot skips.
  uint8_t* p[3] = {};
  int64_t bytes[3] = {};
};

Spans ImageSpans(const LiImage& img) {
  Spans s;
  const LiFormat code = static_cast<LiFormat>(img.format);
  const int64_t w = img.width, h = img.height;
  if (!LI_PLANAR(code) || LI_SAMPLES(code) == 1) {
    s.p[0] = reinterpret_cast<uint8_t*>(LI_PLANAR(code) ? img.plane0 : img.data);
    // The last row counts only its own pixels and not the full pitch, because the padding after it
    // need not belong to the buffer.
    s.bytes[0] = int64_t{img.pitch} * LI_BYTES(code) * (h - 1) +
                 (LI_LAYOUT(code) == 0x00 && !LI_PLANAR(code) ? 3 * w : LI_PLANAR(code) ? w : 2 * w) * LI_BYTES(code);
    return s;
  }
  s.p[0] = reinterpret_cast<uint8_t*>(img.plane0);
  s.bytes[0] = int64_t{img.pitch} * h;
  if (LI_LAYOUT(code) == 0x41 || LI_LAYOUT(code) == 0x42) {
    s.p[1] = reinterpret_cast<uint8_t*>(img.plane1);
    // The second plane of these two layouts has the same pitch as the luma plane and half its
    // rows.
    s.bytes[1] = int64_t{img.pitch} * (h / 2);
    return s;
  }
  const int64_t ch = LI_HALF_Y(code) ? h / 2 : h;
  s.p[1] = reinterpret_cast<uint8_t*>(img.plane1);
  // In a three-plane image data holds the pitch of the second plane, not an address.
  s.bytes[1] = int64_t{img.data} * ch;
  s.p[2] = reinterpret_cast<uint8_t*>(img.plane2);
  s.bytes[2] = int64_t{img.pitch2} * ch;
  return s;
}

class Snapshot {
 public:
  // Copies each span of the image so that Restore can put it back. A failed allocation or a span
  // over the 32-bit size clears ok_ but does not stop the loop; whatever was copied is freed by
  // the destructor.
  Snapshot(MemArena* arena, const LiImage& img) : arena_(arena), spans_(ImageSpans(img)) {
    for (int i = 0; i < 3; ++i) {
      if (!spans_.p[i] || spans_.bytes[i] <= 0) continue;
      if (spans_.bytes[i] > INT32_MAX || !(copy_[i] = static_cast<uint8_t*>(liAlloc(arena, int32_t(spans_.bytes[i])))))
        ok_ = false;
      else
        liMemCopy(copy_[i], spans_.p[i], static_cast<int32_t>(spans_.bytes[i]));
    }
  }
  ~Snapshot() {
    for (uint8_t* c : copy_)
      if (c) liFree(arena_, c);
  }
  // Has to be checked before the image is written, as Restore passes over a span that has no copy.
  bool ok() const { return ok_; }
  void Restore() const {
    for (int i = 0; i < 3; ++i)
      if (copy_[i]) liMemCopy(spans_.p[i], copy_[i], static_cast<int32_t>(spans_.bytes[i]));
  }

 private:
  MemArena* arena_;
  // These are addresses in the caller's image, so its pixel memory must stay in place for as long
  // as the snapshot lives.
  Spans spans_;
  uint8_t* copy_[3] = {};
  bool ok_ = true;
};

// The skin region of the face at the working scale; returns the union
// rectangle u (even edges) and the sub-mask over it.
int32_t FaceRegion(MemArena* arena, const LiMask& work, const LiRect& e, const LiRect& r, int32_t sx, int32_t sy,
                   int32_t at, li::ScopedMask& region, LiRect* u, LiRect* sub) {
  const int32_t w = (e.right - e.left) / sx, h = (e.bottom - e.top) / sy;
  if (w <= 0 || h <= 0) return LI_ERR_ARGUMENT;
  if (region.create(w, h)) return LI_ERR_MEMORY;
  const int32_t ox = e.left / sx, oy = e.top / sy;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t mx = ox + x, my = oy + y;
      // Positions outside the working mask count as no skin, so the face rectangle may reach past
      // it.
      const bool in = mx < work.width && my < work.height && work.pixels[my * work.pitch + mx] > 50;
      region.at(x, y) = in ? 255 : 0;
    }
  // Marks the background on both sides of each row with 1, up to the first skin pixel. What is
  // still 0 afterwards has skin on both sides in its row and is treated as a hole; a row without
  // skin becomes 1 throughout.
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w && region.at(x, y) == 0; ++x) region.at(x, y) = 1;
    for (int32_t x = w - 1; x >= 0 && region.at(x, y) == 0; --x) region.at(x, y) = 1;
  }
  li::Buffer<int32_t> list(arena, int64_t{w} * h);
  if (!list.ok()) return LI_ERR_MEMORY;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      if (region.at(x, y) != 0) continue;
      LiRect box;
      // The first fill turns the hole into 1 and measures it, which also keeps the scan from
      // finding it again. Holes with fewer than at pixels are then filled a second time, to 255,
      // and so become skin; larger ones stay out.
      const int32_t n = scFillComponent(region.m.pixels, region.m.pitch, w, h, x, y, 0, 1, list.get(), w * h, &box);
      if (n < at) scFillComponent(region.m.pixels, region.m.pitch, w, h, x, y, 1, 255, list.get(), w * h, &box);
    }
  // Starts inside out so that the first skin pixel sets all four edges. If there is none, the Min
  // and Max below fall back to r, and u is the face rectangle with even edges.
  LiRect box = {w, h, 0, 0};
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (region.at(x, y) == 255) {
        box.left = Min(box.left, x);
        box.right = Max(box.right, x);
        box.top = Min(box.top, y);
        box.bottom = Max(box.bottom, y);
      }
  *u = {Min(r.left, sx * box.left + e.left) & ~1, Min(r.top, sy * box.top + e.top) & ~1,
        Max(r.right, sx * box.right + e.left) & ~1, Max(r.bottom, sy * box.bottom + e.top) & ~1};
  // The union rectangle again, now in working pixels relative to e, and cut to the region so the
  // detection does not read past it.
  const int32_t sxo = (u->left - e.left) / sx, syo = (u->top - e.top) / sy;
  *sub = {sxo, syo, Min((u->right - e.left) / sx, w), Min((u->bottom - e.top) / sy, h)};
  return LI_OK;
}

// Scales the luma by picking the nearest sample to the upper left. Only the three formats tested
// here are accepted; others give LI_ERR_FORMAT.
int32_t LumaPlane(const LiImage& src, int32_t w, int32_t h, uint8_t* out, int32_t pitch) {
  const LiFormat code = static_cast<LiFormat>(src.format);
  const uint8_t* base;
  int32_t step;
  if (code == LI_YUYV) {
    base = reinterpret_cast<const uint8_t*>(src.data);
    step = 2;
  } else if (code == LI_YUV420P || code == LI_NV21) {
    base = reinterpret_cast<const uint8_t*>(src.plane0);
    step = 1;
  } else {
    return LI_ERR_FORMAT;
  }
  // 16.16 steps through the source. From 600 to 300 pixels the step is 131072, so column 10 reads
  // source column 20. The step is rounded down, which keeps the last index inside the row.
  const uint32_t fx = static_cast<uint32_t>((uint64_t(src.width) * 65536) / w);
  const uint32_t fy = static_cast<uint32_t>((uint64_t(src.height) * 65536) / h);
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* row = base + ((uint64_t{uint32_t(j)} * fy) >> 16) * src.pitch;
    for (int32_t i = 0; i < w; ++i) out[j * pitch + i] = row[step * ((uint64_t{uint32_t(i)} * fx) >> 16)];
  }
  return LI_OK;
}

}  // namespace

// What the repair of one face needs, kept apart for the tools.
struct ScFaceSpots {
  MemArena* arena;
  // The frame of fw x fh pixels stands for the uw x uh picture pixels at u. The three planes share
  // one pitch, counted in elements, so g takes 2 * pitch bytes a row.
  int32_t fw, fh, pitch, uw, uh;
  LiRect u;
  uint16_t* g;
  uint8_t* s;
  uint8_t* skin;  // the skin map detection worked on
  // Pairs of coordinates, count of them in use; the buffer has room for kScCandidates pairs.
  int32_t* candidates;
  int32_t count;
};

namespace {

// Copies everything, because the buffers of ProcessFace are gone once it returns. The result
// belongs to the caller, who frees it with scFaceSpotsRelease.
ScFaceSpots* KeepSpots(MemArena* arena, int32_t fw, int32_t fh, int32_t pitch, const LiRect& u, const uint16_t* g,
                       const uint8_t* s, const uint8_t* skin, const ScCandidates& list) {
  auto* k = static_cast<ScFaceSpots*>(liAlloc(arena, static_cast<int32_t>(sizeof(ScFaceSpots))));
  if (!k) return nullptr;
  *k = {arena, fw, fh, pitch, u.right - u.left, u.bottom - u.top, u, nullptr, nullptr, nullptr, nullptr, list.count};
  k->g = static_cast<uint16_t*>(liAlloc(arena, 2 * pitch * fh));
  k->s = static_cast<uint8_t*>(liAlloc(arena, pitch * fh));
  k->skin = static_cast<uint8_t*>(liAlloc(arena, pitch * fh));
  k->candidates = static_cast<int32_t*>(liAlloc(arena, 8 * kScCandidates));
  // The pointers were set to null above, so the release can also deal with a set that is only
  // partly allocated.
  if (!k->g || !k->s || !k->skin || !k->candidates) {
    scFaceSpotsRelease(k);
    return nullptr;
  }
  liMemCopy(k->g, g, 2 * pitch * fh);
  liMemCopy(k->s, s, pitch * fh);
  liMemCopy(k->skin, skin, pitch * fh);
  liMemCopy(k->candidates, list.xy, 8 * list.count);
  return k;
}

// keep: stop before the repair and hand what it needs to the caller.
int32_t ProcessFace(MemArena* arena, const LiImage& src, LiRect r, const LiMask& work, const LiImage& dst,
                    int32_t strength, ScKeys& keys, int32_t variant, ScFaceSpots** keep = nullptr) {
  const int32_t W = static_cast<int32_t>(src.width), H = static_cast<int32_t>(src.height);
  // The divisors are recovered from the mask size, so work must have been created as the picture
  // size divided by them.
  const int32_t sx = W / work.width, sy = H / work.height;
  // Taken while the key points are still in picture coordinates; they are moved to the frame
  // further down.
  const int32_t o = scOrientation(keys);
  // A rectangle reaching past the picture is taken as its part inside it.
  r = {Max(r.left, 0), Max(r.top, 0), Min(r.right, W), Min(r.bottom, H)};
  const int32_t rw = r.right - r.left, rh = r.bottom - r.top;
  // A face of at most 150 pixels in both directions is passed over without an error.
  if (rw <= 0 || rh <= 0 || (rw <= 150 && rh <= 150)) return LI_OK;
  // Size limit for holes in the skin region: the face area in working pixels divided by 256. A 300
  // x 300 face at divisor 2 gives 150 * 150 / 256 = 87.
  const int32_t at = ((rw / sx) * (rh / sy)) / 256;
  const LiRect e = scExpandRect(&r, W, H, variant);
  li::ScopedMask region(arena);
  LiRect u, sub;
  if (const int32_t rc = FaceRegion(arena, work, e, r, sx, sy, at, region, &u, &sub)) return rc;
  const int32_t uw = u.right - u.left, uh = u.bottom - u.top;
  int32_t fw, fh;
  // Must be the same condition as in scFrameSize, or the key points and the frame would have
  // different scales.
  const bool scaled = rw > 300 || rh > 300;
  if (!scFrameSize(&r, &u, &fw, &fh) || fw < 3 || fh < 3) return LI_OK;
  for (int32_t i = 0; i < 16; ++i) {
    fcx_point& p = keys.p[i];
    // Changes the caller's key points. In a face 600 pixels wide, a point 200 pixels right of
    // u.left goes to frame column 100.
    p = scaled ? fcx_point{(p.x - u.left) * 300 / rw, (p.y - u.top) * 300 / rh} : fcx_point{p.x - u.left, p.y - u.top};
  }
  {
    FsSeeds seeds{};
    if (const int32_t rc = fsSeedsAlloc(arena, &seeds)) return rc;
    // The return code is not used, because an empty sampling rectangle yields LI_OK with no seeds.
    // Testing the count treats that case as missing skin too.
    scSampleSkinSeeds(&src, &r, &seeds, 2);
    const int32_t found = seeds.count;
    fsSeedsFree(arena, &seeds);
    if (found == 0) return LI_ERR_NO_SKIN;
  }
  const int32_t pitch = liAlign4(fw);
  li::Buffer<uint16_t> g(arena, int64_t{pitch} * fh);
  li::Buffer<uint8_t> l(arena, int64_t{pitch} * fh), s(arena, int64_t{pitch} * fh);
  li::Buffer<int32_t> candidates(arena, 2 * kScCandidates);
  // The skin map is kept only for a caller that looks at the spots.
  li::Buffer<uint8_t> skin(arena, keep ? int64_t{pitch} * fh : 1);
  if (!g.ok() || !l.ok() || !s.ok() || !candidates.ok() || !skin.ok()) return LI_ERR_MEMORY;
  // Copies of the two records, moved to the corner of u and cut to its size; the caller's records
  // keep their origin.
  LiImage ns = src, nd = dst;
  liImgOffset(&ns, u.left, u.top);
  liImgOffset(&nd, u.left, u.top);
  ns.width = nd.width = uw;
  ns.height = nd.height = uh;
  // The repair only touches nd, so the source pixels have to be there first.
  if (const int32_t rc = liImgCopy(&ns, &nd)) return rc;
  if (const int32_t rc = LumaPlane(ns, fw, fh, l.get(), pitch)) return rc;
  liMemSet(s.get(), 0, pitch * fh);
  ScCandidates list = {candidates.get(), 0};
  ScDetectInput in{};
  in.l = {l.get(), pitch};
  in.w = fw;
  in.h = fh;
  // Points at the corner of sub inside the region, which is why the region's own pitch goes with
  // it. The region must outlive the detection.
  in.skin = region.m.pixels + sub.top * region.m.pitch + sub.left;
  in.skin_pitch = region.m.pitch;
  in.skin_w = sub.right - sub.left;
  in.skin_h = sub.bottom - sub.top;
  if (in.skin_w <= 0 || in.skin_h <= 0) return LI_OK;
  in.s = {s.get(), pitch};
  in.g = g.get();
  in.g_pitch = pitch;
  in.list = &list;
  // Frame area in units of 1024 pixels; a 300 x 300 frame gives 87.
  in.area1024 = fw * fh / 1024;
  in.o = o;
  in.m = int64_t{region.m.pitch} * region.m.height + 2 * int64_t{pitch} * fh + 2048;
  in.strength = strength;
  // Slot 12 was filled from entry 15 of the key points through kSlotEntry.
  in.nose = keys.f[12];
  in.keys = &keys;
  in.skin_map = keep ? skin.get() : nullptr;
  if (const int32_t rc = scDetectSpots(arena, in)) return rc;
  // Stops after the detection, with the copies handed over and no repair done.
  if (keep)
    return (*keep = KeepSpots(arena, fw, fh, pitch, u, g.get(), s.get(), skin.get(), list)) ? LI_OK : LI_ERR_MEMORY;
  return scRepairSpots(arena, &nd, in.s, g.get(), pitch, fw, fh, uw, uh, list);
}

}  // namespace

extern "C" {

int32_t scFindFaceSpots(ScHandle* h, const LiImage* src, const LiFacesSpot* faces, int32_t face, ScFaceSpots** out) {
  // The index is checked against both lists: the rectangles of this call and the point sets stored
  // in the handle.
  if (!h || !src || !faces || !out || face < 0 || face >= faces->count || face >= h->faces) return LI_ERR_ARGUMENT;
  *out = nullptr;
  LiImage s;
  liImgMapFormat(&s, src, liFormatsSpot);
  if (!KnownCode(static_cast<LiFormat>(s.format)) || liImgSetPlanes(&s)) return LI_ERR_FORMAT;
  const int32_t W = static_cast<int32_t>(s.width), H = static_cast<int32_t>(s.height), div = scWorkDivisor(W, H);
  li::ScopedMask work(h->arena);
  if (work.create(W / div, H / div)) return LI_ERR_MEMORY;
  const ScFacePoints& p = h->point_sets[face];
  ScKeys keys{};
  keys.count = 16;
  for (int32_t k = 0; k < 16; ++k) {
    keys.p[k] = p.points[kSlotEntry[k]];
    keys.f[k] = p.flags[kSlotEntry[k]];
  }
  if (const int32_t rc = faceMaskBuild(h->arena, &s, &faces->rects[face], 1, div, div, &work.m)) return rc;
  // LI_OK with *out still null means that the face was passed over, for example because it is too
  // small. Source and destination are the same picture here.
  return ProcessFace(h->arena, s, faces->rects[face], work.m, s, h->strength, keys, h->variant, out);
}

}  // extern "C"

namespace {

// 255 at the image pixels whose frame pixel in plane holds value.
void FrameToImage(const ScFaceSpots* k, const uint8_t* plane, uint8_t value, uint8_t* mask, int32_t pitch,
                  int32_t width, int32_t height) {
  // Walks the picture and looks up the frame, not the other way round, so an enlarged frame leaves
  // no gaps in the mask. It only writes 255, so the caller has to clear the mask first.
  for (int32_t y = Max(k->u.top, 0); y < Min(k->u.bottom, height); ++y)
    for (int32_t x = Max(k->u.left, 0); x < Min(k->u.right, width); ++x) {
      // With uw = 600 and fw = 300, picture columns 100 and 101 of the rectangle both read frame
      // column 50.
      const int32_t fx = (x - k->u.left) * k->fw / k->uw, fy = (y - k->u.top) * k->fh / k->uh;
      if (plane[fy * k->pitch + fx] == value) mask[y * pitch + x] = 255;
    }
}

}  // namespace

extern "C" {

void scFaceSpotsMask(const ScFaceSpots* k, uint8_t* mask, int32_t pitch, int32_t width, int32_t height) {
  // Cleared before the null test, so a null k or a failed allocation leaves an empty mask and not
  // old contents.
  for (int32_t y = 0; y < height; ++y) liMemSet(mask + y * pitch, 0, width);
  if (!k) return;
  li::Buffer<uint8_t> grown(k->arena, int64_t{k->pitch} * k->fh);
  if (!grown.ok()) return;
  // The spots are grown in a copy, because scRepairFaceSpots still needs k->s as the detection
  // left it.
  liCopyRows(grown.get(), k->pitch, k->s, k->pitch, k->fw, k->fh);
  // Picture pixels per frame pixel in 16.16. At 5 or more in both directions the spots are grown
  // with size 3, otherwise with 5.
  const int64_t ux = (int64_t{k->uw} << 16) / k->fw, ty = (int64_t{k->uh} << 16) / k->fh;
  scGrowSpots(k->arena, {grown.get(), k->pitch}, k->fw, k->fh, (ux >> 16) >= 5 && (ty >> 16) >= 5 ? 3 : 5, kScSpot);
  FrameToImage(k, grown.get(), kScSpot, mask, pitch, width, height);
}

void scFaceSkinMask(const ScFaceSpots* k, uint8_t* mask, int32_t pitch, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y) liMemSet(mask + y * pitch, 0, width);
  if (k) FrameToImage(k, k->skin, 255, mask, pitch, width, height);
}

// Does the step that ProcessFace leaves out when it keeps the spots. The rectangle u is applied as
// it is, so dst must have the size of the picture the spots were found in.
int32_t scRepairFaceSpots(ScFaceSpots* k, const LiImage* dst) {
  if (!k || !dst) return LI_ERR_ARGUMENT;
  LiImage d;
  liImgMapFormat(&d, dst, liFormatsSpot);
  if (liImgSetPlanes(&d)) return LI_ERR_FORMAT;
  liImgOffset(&d, k->u.left, k->u.top);
  d.width = k->uw;
  d.height = k->uh;
  const ScCandidates list = {k->candidates, k->count};
  return scRepairSpots(k->arena, &d, {k->s, k->pitch}, k->g, k->pitch, k->fw, k->fh, k->uw, k->uh, list);
}

void scFaceSpotsRelease(ScFaceSpots* k) {
  if (!k) return;
  // The members go first, since k and its arena pointer are needed to free them.
  liBufRelease(k->arena, reinterpret_cast<void**>(&k->g));
  liBufRelease(k->arena, reinterpret_cast<void**>(&k->s));
  liBufRelease(k->arena, reinterpret_cast<void**>(&k->skin));
  liBufRelease(k->arena, reinterpret_cast<void**>(&k->candidates));
  liFree(k->arena, k);
}

// Computes the frame size for u. Once one side of r is over 300, each axis is scaled by itself so
// that r becomes 300 x 300: r of 600 x 450 with u of 660 x 500 gives 330 x 333. Otherwise the
// frame has the size of u. Returns 0 when neither side of r is over 150.
int32_t scFrameSize(const LiRect* r, const LiRect* u, int32_t* width, int32_t* height) {
  const int32_t rw = r->right - r->left, rh = r->bottom - r->top;
  const int32_t uw = u->right - u->left, uh = u->bottom - u->top;
  if (rw > 300 || rh > 300) {
    *width = uw * 300 / rw;
    *height = uh * 300 / rh;
    return 1;
  }
  *width = uw;
  *height = uh;
  return rw > 150 || rh > 150;
}

// Doubles the divisor until the working picture has at most 154112 pixels. For 1920 x 1080,
// divisor 2 leaves 518,400 and divisor 4 leaves 129,600, so the result is 4.
int32_t scWorkDivisor(int32_t width, int32_t height) {
  int32_t d = 2;
  while (int64_t{height / d} * (width / d) > 154112) d *= 2;
  return d;
}

LiRect scExpandRect(const LiRect* r, int32_t width, int32_t height, int32_t variant) {
  if (variant != 1) return *r;
  const int32_t rw = r->right - r->left;
  // 92668 / 65536 is about 1.414. A width of 200 becomes 282, half of that exceeds half the width
  // by 41, and half of the excess, 20, is added on each side. Height is not used, so all sides
  // move by the same amount.
  const int32_t d = static_cast<int32_t>(((int64_t{rw} * 92668) >> 16) / 2 - rw / 2) / 2;
  return {Max(r->left - d, 0), Max(r->top - d, 0), Min(r->right + d, width), Min(r->bottom + d, height)};
}

// Samples a grid of at most about 16 steps per side, inside the ellipse that fits the box after d
// steps are cut from each edge. For a box 160 wide and d = 2 the step is 10, and columns run from
// 20 up to but not including 140.
int32_t scSampleSkinSeeds(const LiImage* img, const LiRect* b, FsSeeds* seeds, int32_t d) {
  seeds->count = 0;
  const int32_t iw = static_cast<int32_t>(img->width), ih = static_cast<int32_t>(img->height);
  const int32_t sx = (b->right - b->left + 15) / 16, sy = (b->bottom - b->top + 15) / 16;
  const int32_t x0 = b->left + d * sx, x1 = b->right - d * sx;
  const int32_t y0 = b->top + d * sy, y1 = Min(b->bottom - d * sy, ih - 1);
  const int32_t cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = x1 - cx, ry = y1 - cy;
  // The box is too small for the margin: no seeds, yet LI_OK, unlike the case where no sample has
  // skin colour.
  if (rx <= 0 || ry <= 0 || sx <= 0 || sy <= 0) return LI_OK;
  // Inverse squared radii scaled by 2^30, so the ellipse test in the loop needs no division.
  const int64_t kx = (int64_t{1} << 30) / (int64_t{rx} * rx), ky = (int64_t{1} << 30) / (int64_t{ry} * ry);
  const LiFormat code = static_cast<LiFormat>(img->format);
  for (int32_t y = y0; y <= y1; y += sy)
    for (int32_t x = x0; x < x1; x += sx) {
      if (int64_t{x - cx} * (x - cx) * kx + int64_t{y - cy} * (y - cy) * ky > (int64_t{1} << 30)) continue;
      // The averaged block covers offsets -2 to 1, so points closer to the picture's edge are left
      // out.
      if (x - 2 < 0 || x + 2 > iw || y - 2 < 0 || y + 2 > ih) continue;
      uint32_t sum[3] = {};
      for (int32_t j = -2; j < 2; ++j)
        for (int32_t i = -2; i < 2; ++i) {
          const uint32_t p = liImgGetPixel(img, x + i, y + j);
          sum[0] += (p >> 16) & 0xFF;
          sum[1] += (p >> 8) & 0xFF;
          sum[2] += p & 0xFF;
        }
      // Mean of the 16 pixels, with 8 added before the shift to round to nearest.
      uint32_t c = (((sum[0] + 8) >> 4) << 16) | (((sum[1] + 8) >> 4) << 8) | ((sum[2] + 8) >> 4);
      if (code == LI_RGB || code == LI_BGR || code == LI_RGB565) {
        // Red and blue change places first, because the conversion below takes them in RGB order.
        if (code == LI_BGR) c = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
        liRgbToYuv(c, &c);
      }
      // Samples beyond FS_MAX_SEEDS are dropped without an error.
      if (!fsInSkinBox(c) || seeds->count >= FS_MAX_SEEDS) continue;
      seeds->positions[2 * seeds->count] = static_cast<int16_t>(x);
      seeds->positions[2 * seeds->count + 1] = static_cast<int16_t>(y);
      seeds->colours[seeds->count++] = c;
    }
  return seeds->count == 0 ? LI_ERR_NO_SKIN : LI_OK;
}

int32_t ZSC_Init(MemArena* arena, uint32_t mode, ScHandle** out) {
  if (!out) return LI_ERR_ARGUMENT;
  auto* h = static_cast<ScHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(ScHandle))));
  if (!h) return LI_ERR_MEMORY;
  // Zeroing leaves no point sets and a face count of 0, which ReleasePoints takes as nothing to
  // free.
  liMemSet(h, 0, static_cast<int32_t>(sizeof(ScHandle)));
  h->arena = arena;
  // Only the low four bits of the mode are looked at; the value 2 there selects the widened face
  // rectangle of scExpandRect.
  h->variant = (mode & 0xF) == 2 ? 1 : 0;
  h->strength = 50;
  *out = h;
  return LI_OK;
}

static void ReleasePoints(ScHandle* h) {
  if (!h->point_sets) return;
  for (int32_t i = 0; i < h->faces; ++i) {
    liBufRelease(h->arena, reinterpret_cast<void**>(&h->point_sets[i].points));
    liBufRelease(h->arena, reinterpret_cast<void**>(&h->point_sets[i].flags));
  }
  liBufRelease(h->arena, reinterpret_cast<void**>(&h->point_sets));
  h->faces = 0;
}

void ZSC_UnInit(ScHandle* h) {
  if (!h) return;
  // Needs the handle's arena and face count, so it has to run before the handle is freed.
  ReleasePoints(h);
  liMaskRelease(h->arena, &h->mask);
  liFree(h->arena, h);
}

int32_t ZSC_SetLevel(ScHandle* h, int32_t strength) {
  if (!h) return LI_ERR_ARGUMENT;
  // Stored without a range check; 0 makes ZSC_Spot_Cleaning return without doing anything.
  h->strength = strength;
  return LI_OK;
}

int32_t ZSC_SetFeaturePts(ScHandle* h, const FaceLandmarks* points, int32_t count, int32_t faces) {
  if (!h) return LI_ERR_ARGUMENT;
  // The old points go first, so they are lost even if this call then fails.
  ReleasePoints(h);
  if (faces <= 0) return count == 95 ? LI_OK : LI_ERR_ARGUMENT;
  const int64_t bytes = int64_t{faces} * static_cast<int64_t>(sizeof(ScFacePoints));
  if (bytes > INT32_MAX) return LI_ERR_MEMORY;
  h->point_sets = static_cast<ScFacePoints*>(liAlloc(h->arena, static_cast<int32_t>(bytes)));
  if (!h->point_sets) return LI_ERR_MEMORY;
  // Zeroed, and faces set, before the inner allocations, so that ReleasePoints can free a set that
  // was only partly built.
  liMemSet(h->point_sets, 0, static_cast<int32_t>(bytes));
  h->faces = faces;
  for (int32_t i = 0; i < faces; ++i) {
    ScFacePoints& p = h->point_sets[i];
    p.count = 16;
    p.flags = static_cast<uint8_t*>(liAlloc(h->arena, 16));
    if (!p.flags) return LI_ERR_MEMORY;
    // Every key point starts out flagged as 1, and the flags are not changed by the landmarks
    // below.
    liMemSet(p.flags, 1, 16);
    p.points = static_cast<fcx_point*>(liAlloc(h->arena, 16 * static_cast<int32_t>(sizeof(fcx_point))));
    if (!p.points) return LI_ERR_MEMORY;
    liMemSet(p.points, 0, 16 * static_cast<int32_t>(sizeof(fcx_point)));
  }
  if (count != 95 || !points) return LI_ERR_ARGUMENT;
  for (int32_t i = 0; i < faces; ++i) {
    // The 95 landmarks of a face are reduced to 16 key points, still in picture coordinates.
    KeyPoints16 k;
    fsKeyPoints16(points[i].points, &k);
    liMemCopy(h->point_sets[i].points, k.points, static_cast<int32_t>(sizeof(k.points)));
  }
  return LI_OK;
}

int32_t ZSC_Spot_Cleaning(ScHandle* h, const LiImage* src, const LiFacesSpot* faces, const LiImage* dst,
                          ZscProgress progress, void* user) {
  (void)progress;
  (void)user;
  // A null rectangle list is accepted as long as there are no faces.
  if (!h || !src || !dst || !faces || (faces->count > 0 && !faces->rects)) return LI_ERR_ARGUMENT;
  LiImage s, d;
  liImgMapFormat(&s, src, liFormatsSpot);
  liImgMapFormat(&d, dst, liFormatsSpot);
  const int32_t W = static_cast<int32_t>(s.width), H = static_cast<int32_t>(s.height);
  const int32_t div = scWorkDivisor(W, H);
  if (d.width != s.width || d.height != s.height) return LI_ERR_SIZE_SPOT;
  if (dst->format != src->format || !KnownCode(static_cast<LiFormat>(s.format))) return LI_ERR_FORMAT;
  // Faces without a point set of their own are refused as well as missing faces.
  if (faces->count != h->faces) return LI_ERR_ARGUMENT;
  // These early successes do not copy src to dst, so a separate destination keeps its old
  // contents.
  if (h->strength == 0 || faces->count == 0) return LI_OK;
  if (W / div <= 0 || H / div <= 0) return LI_OK;
  if (liImgSetPlanes(&s) || liImgSetPlanes(&d)) return LI_ERR_FORMAT;
  MemArena* arena = h->arena;
  // Taken before the first write. If src and dst are the same picture, this also preserves the
  // source.
  Snapshot before(arena, d);
  if (!before.ok()) return LI_ERR_MEMORY;
  // One working mask serves all faces and is handed to faceMaskBuild again for each of them.
  li::ScopedMask work(arena);
  if (work.create(W / div, H / div)) return LI_ERR_MEMORY;
  int32_t rc = LI_OK;
  for (int32_t i = 0; i < faces->count && rc == LI_OK; ++i) {
    const ScFacePoints& p = h->point_sets[i];
    ScKeys keys{};
    keys.count = 16;
    // Reorders the stored points into the slots the detection expects; slot 1, for example, takes
    // entry 3.
    for (int32_t k = 0; k < 16; ++k) {
      keys.p[k] = p.points[kSlotEntry[k]];
      keys.f[k] = p.flags[kSlotEntry[k]];
    }
    if ((rc = faceMaskBuild(arena, &s, &faces->rects[i], 1, div, div, &work.m)) != LI_OK) break;
    rc = ProcessFace(arena, s, faces->rects[i], work.m, d, h->strength, keys, h->variant);
  }
  // A failure in one face undoes the finished ones as well, so the destination is either complete
  // or as it was before the call.
  if (rc != LI_OK) before.Restore();
  return rc;
}

}  // extern "C"
