// The teeth-whitening entry points, the per-face steps and the whitening pass.
#include "teethwhite/TeethWhite.h"

#include "common/LiBuffer.h"
#include "mask/TwMask.h"
#include "skinsmooth/SkinFinder.h"

namespace {

inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
inline uint8_t Clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// These are the layouts that twWhitenRegion can write, and the two lists must stay in step. They
// limit the destination; a source may have another layout of the whitening table, because it is
// only sampled down.
bool Whitenable(LiFormat code) { return code == LI_YUYV || code == LI_YVYU_SWAP || code == LI_NV21 || code == LI_YUV; }

// Rounds the rectangle in place and narrows the image record to it without copying pixels. The
// left edge is rounded up to the layout's step and the other edges down to even numbers, so chroma
// groups stay whole. The caller sees the changed rectangle, and twBuildTeethMask relies on that
// for its sizes and points.
int32_t ImgCrop(LiImage* img, LiRect* r) {
  const LiFormat code = static_cast<LiFormat>(img->format);
  r->left = twAlignX(code, r->left);
  r->top = r->top / 2 * 2;
  r->right = r->right / 2 * 2;
  r->bottom = r->bottom / 2 * 2;
  const int32_t rc = liImgOffset(img, r->left, r->top);
  if (rc == 0) {
    img->width = r->right - r->left;
    img->height = r->bottom - r->top;
  }
  return rc;
}

// One unit's colour change by the mask value a.
void Whiten(int32_t a, int32_t t, uint8_t* ys[], int32_t nys, uint8_t* u, uint8_t* v, int32_t yt) {
  const int32_t U = *u, V = *v;
  // Units with too much blue-difference chroma are left alone. The luma weight k reaches 0 at
  // exactly U = 130, so there is no jump in brightness at this limit.
  if (U > 130) return;
  // k is 60 up to U = 100 and then falls by 2 a step, to 20 at U = 120. With a = 255, t = 288
  // (level 80) and U = 100, the luma gain is 255 * 60 * 288 >> 16 = 67.
  const int32_t k = U < 100 ? 60 : 260 - 2 * U;
  const int32_t dy = (a * k * t) >> 16;
  // U is pulled towards 128 in proportion to its distance. With the same numbers the step is 28 *
  // 255 * 288 >> 15 = 62.
  int32_t du = ((128 - U) * a * t) >> 15;
  // Strongly red units change less, since they are more likely lip or gum than tooth. The two
  // tests add up: when both hold, a sixteenth of the step is left.
  if (V > 170) du >>= 2;
  if (V - yt >= 48) du >>= 2;
  // Steps above 40 are flattened rather than cut off: 62 becomes 22 / 16 + 40 = 41, and V then
  // falls by 20.
  if (du > 40) du = (du - 40) / 16 + 40;
  for (int32_t i = 0; i < nys; ++i) *ys[i] = Clamp(*ys[i] + dy);
  *u = Clamp(U + du);
  *v = Clamp(V - du / 2);
}

}  // namespace

extern "C" {

// Multiplying before dividing keeps the fraction of 3.6 until the end: level 1 gives 3 and level
// 80 gives 288.
int32_t twStrength(int32_t level) { return level * 23040 / 6400; }

int32_t twCheckCode(int32_t code) { return code >= 1 && code <= 12 ? LI_OK : LI_ERR_ORIENTATION; }

// Doubles the divisor until the reduced area is at most 32,768 pixels. 400 x 300 gives 2 (30,000
// pixels left) and 640 x 480 gives 4, because 2 would leave 76,800.
int32_t twWorkDivisor(int32_t w, int32_t h) {
  const int64_t area = int64_t{w} * h;
  if (area <= 32768) return 1;
  int32_t s = 2;
  while (area / (int64_t{s} * s) > 32768) s *= 2;
  return s;
}

// Rounds up to the layout's horizontal step, so a region cannot begin inside a chroma group: x = 5
// becomes 8 for LI_YUV, planar and LI_Y8U4V4 layouts and 6 for the others. Negative positions
// become 0.
int32_t twAlignX(LiFormat code, int32_t x) {
  if (x < 0) return 0;
  if (code == LI_YUV || LI_PLANAR(code)) return (x + 3) & ~3;
  if (code == LI_Y8U4V4) return (x + 7) & ~7;
  return (x + 1) & ~1;
}

// Stretches the mask over the whole image and whitens the pixels under its box. The image must
// therefore be the crop the mask was made from, not the full picture.
int32_t twWhitenRegion(const LiImage* img, const LiMask* o, int32_t level) {
  if (o->width <= 0 || o->height <= 0 || img->width <= 0 || img->height <= 0) return LI_OK;
  const LiFormat code = static_cast<LiFormat>(img->format);
  const int32_t iw = static_cast<int32_t>(img->width), ih = static_cast<int32_t>(img->height);
  const int32_t sx = iw / o->width, sy = ih / o->height;
  // The steps are mask pixels per image pixel in 16.16 fixed point. For an image 400 wide and a
  // mask 200 wide the step is 32,768, so x = 5 falls halfway between mask columns 2 and 3.
  const uint32_t stepx = static_cast<uint32_t>((int64_t{o->width} << 16) / iw);
  const uint32_t stepy = static_cast<uint32_t>((int64_t{o->height} << 16) / ih);
  // The box is in mask pixels and is scaled up by the whole-number ratio. Starts and ends are
  // rounded to the chroma step and the ends capped at the image, so the loops below handle
  // complete units.
  const int32_t x0 = twAlignX(code, sx * o->box.left), x1 = Min((sx * o->box.right) / 2 * 2, iw);
  const int32_t y0 = (sy * o->box.top) / 2 * 2, y1 = Min((sy * o->box.bottom) / 2 * 2, ih);
  const int32_t t = twStrength(level);
  auto O = [&](int32_t x, int32_t y) { return int32_t{o->pixels[y * o->pitch + x]}; };
  // The bilinear mask value at pixel (x, y); 0 where the mask pixel itself is 0.
  auto sample = [&](int32_t x, int32_t y) {
    const uint32_t X = uint32_t(x) * stepx, Yf = uint32_t(y) * stepy;
    const int32_t mx = Min(static_cast<int32_t>(X >> 16), o->width - 1);
    const int32_t my = Min(static_cast<int32_t>(Yf >> 16), o->height - 1);
    const int64_t fx = X & 0xFFFF, fy = Yf & 0xFFFF;
    // Stopping here keeps interpolation from spreading the mask into pixels that the mask itself
    // excludes; the soft edge lies inside the mask.
    if (O(mx, my) == 0) return 0;
    // The last column and row have no further neighbour and are blended with themselves.
    const int32_t mx2 = mx < o->width - 1 ? mx + 1 : mx, my2 = my < o->height - 1 ? my + 1 : my;
    const int64_t upper = ((O(mx2, my) * fx + O(mx, my) * (65536 - fx)) >> 16) & 0xFF;
    const int64_t lower = ((O(mx2, my2) * fx + O(mx, my2) * (65536 - fx)) >> 16) & 0xFF;
    return static_cast<int32_t>((lower * fy + upper * (65536 - fy)) >> 16);
  };
  if (code == LI_YUYV || code == LI_YVYU_SWAP || code == LI_YUV) {
    uint8_t* base = reinterpret_cast<uint8_t*>(img->data);
    const bool pairs = code != LI_YUV;
    for (int32_t y = y0; y < y1; ++y) {
      uint8_t* row = base + y * img->pitch;
      for (int32_t x = x0; x < x1; x += pairs ? 2 : 1) {
        // The mask is sampled once for the left pixel and used for both pixels of a pair, because
        // they share their chroma.
        const int32_t a = sample(x, y);
        if (a == 0) continue;
        if (code == LI_YUYV) {
          uint8_t* p = row + 2 * x;
          uint8_t* ys[2] = {p, p + 2};
          Whiten(a, t, ys, 2, p + 1, p + 3, p[0]);
        } else if (code == LI_YVYU_SWAP) {
          uint8_t* p = row + 2 * x;
          // In this layout the bytes of V and U are 1 and 3, and the luma at byte 2 serves as the
          // reference for the redness test.
          uint8_t* ys[2] = {p + 2, p};
          Whiten(a, t, ys, 2, p + 3, p + 1, p[2]);
        } else {
          uint8_t* p = row + 3 * x;
          uint8_t* ys[1] = {p};
          Whiten(a, t, ys, 1, p + 1, p + 2, p[0]);
        }
      }
    }
    return LI_OK;
  }
  if (code == LI_NV21) {
    uint8_t* luma = reinterpret_cast<uint8_t*>(img->plane0);
    uint8_t* chroma = reinterpret_cast<uint8_t*>(img->plane1);
    const intptr_t lp = img->pitch, cp = img->data;  // word 4: the chroma plane's pitch
    for (int32_t y = y0; y + 1 < y1 + 1 && y < y1; y += 2)
      for (int32_t x = x0; x < x1; x += 2) {
        const int32_t a = sample(x, y);
        if (a == 0) continue;
        uint8_t* p = luma + y * lp + x;
        uint8_t* ys[4] = {p, p + 1, p + lp, p + lp + 1};
        // One chroma row serves two luma rows, and x is even here, so c is the V byte and c + 1
        // the U byte of the 2 x 2 block.
        uint8_t* c = chroma + (y / 2) * cp + x;
        // On the last row of an image of odd height there is no luma row below, so two samples are
        // changed instead of four.
        Whiten(a, t, ys, y + 1 < ih ? 4 : 2, c + 1, c, p[0]);
      }
    return LI_OK;
  }
  return LI_ERR_FORMAT;
}

int32_t twWhitenFace(const LiImage* dst, LiRect* face, const LiMask* o, int32_t level) {
  // Works on a copy of the record, so setting the planes and cropping do not alter the caller's
  // image; the pixels written are still the caller's.
  LiImage img = *dst;
  if (const int32_t rc = liImgSetPlanes(&img)) return rc;
  if (const int32_t rc = ImgCrop(&img, face)) return rc;
  return twWhitenRegion(&img, o, level);
}

// Crops the face, reduces it to a small YUV picture, finds the skin there and passes both to
// twTeethMask. A face too small for the working scale returns LI_OK with out untouched, so the
// caller must test out->pixels before using it.
int32_t twBuildTeethMask(MemArena* arena, const LiImage* src, LiRect* face, int32_t code, const int32_t* points,
                         LiMask* out) {
  if (!out) return LI_ERR_ARGUMENT;
  LiImage crop = *src;
  if (const int32_t rc = liImgSetPlanes(&crop)) return rc;
  if (const int32_t rc = ImgCrop(&crop, face)) return rc;
  const int32_t w = face->right - face->left, h = face->bottom - face->top;
  const int32_t s = twWorkDivisor(w, h);
  if (w / s < 1 || h / s < 1) return LI_OK;
  int32_t local[TW_ENTRY_WORDS];
  // Moves the points into the crop and the working scale. This must come after ImgCrop, which may
  // have shifted the left and top edges: x = 260 with left = 100 and s = 2 becomes 80.
  if (points)
    for (int i = 0; i < 4; ++i) {
      local[2 * i] = (points[2 * i] - face->left) / s;
      local[2 * i + 1] = (points[2 * i + 1] - face->top) / s;
    }
  // The caller owns this mask and must release it even when a later step fails.
  if (!out->pixels) {
    if (liMaskCreate(arena, out, w / s, h / s)) return LI_ERR_MEMORY;
    liMaskFill(out, 0);
  }
  LiImage work{};
  if (const int32_t rc = liImgCreate(arena, &work, LI_YUV, w / s, h / s)) return rc;
  // Frees the reduced picture on every return from here on. It is set up after the creation
  // succeeded, so a failed creation does not reach it.
  struct Release {
    MemArena* arena;
    LiImage* img;
    ~Release() { liImgRelease(arena, img); }
  } release{arena, &work};
  li::ScopedMask skin(arena);
  if (skin.create(w / s, h / s)) return LI_ERR_MEMORY;
  liImgDownsample(&crop, &work, s, s);
  const LiRect all = {0, 0, w / s, h / s};
  if (const int32_t rc = fsFindSkinGrow(arena, &work, &all, 1, 1, 1, &skin.m, 0, nullptr, 0)) return rc;
  return twTeethMask(arena, &work, &skin.m, code, points ? local : nullptr, out);
}

int32_t ZTW_Init(MemArena* arena, TwHandle** out) {
  if (!out) return LI_ERR_ARGUMENT;
  auto* h = static_cast<TwHandle*>(liAlloc(arena, static_cast<int32_t>(sizeof(TwHandle))));
  *out = h;
  if (!h) return LI_ERR_MEMORY;
  // The zeroed store pointer is what tells ZTW_SetFeaturePts to make a store on its first call.
  liMemSet(h, 0, static_cast<int32_t>(sizeof(TwHandle)));
  h->arena = arena;
  h->level = 80;
  return LI_OK;
}

void ZTW_UnInit(TwHandle* h) {
  if (!h) return;
  // The store goes first, because both its address and the arena are read from the handle.
  liBufRelease(h->arena, reinterpret_cast<void**>(&h->store));
  liFree(h->arena, h);
}

int32_t ZTW_SetLevel(TwHandle* h, int32_t level) {
  if (!h) return LI_ERR_ARGUMENT;
  // Any level is accepted here; zero and below make ZTW_Teeth_Whitening return LI_OK without
  // touching the picture.
  h->level = level;
  return LI_OK;
}

int32_t ZTW_SetFeaturePts(TwHandle* h, const int32_t* points, int32_t n, int32_t faces) {
  if (!h) return LI_ERR_ARGUMENT;
  // The store holds 32 faces and grows for more, keeping what it holds.
  const int32_t want = Max(TW_STORE_FACES, faces);
  if (!h->store || h->store_faces < want) {
    const int64_t bytes = int64_t{want} * TW_ENTRY_WORDS * 4;
    // The size is computed in 64 bits and checked because liAlloc takes a 32-bit count. When this
    // fails, the old store and its points stay in use.
    auto* store = bytes <= INT32_MAX ? static_cast<int32_t*>(liAlloc(h->arena, static_cast<int32_t>(bytes))) : nullptr;
    if (!store) return LI_ERR_MEMORY;
    liMemSet(store, 0, static_cast<int32_t>(bytes));
    if (h->store) {
      liMemCopy(store, h->store, h->store_faces * TW_ENTRY_WORDS * 4);
      liFree(h->arena, h->store);
    }
    h->store = store;
    h->store_faces = want;
  }
  int32_t stride;
  const int* index;
  // Both lists name the mouth points in the same order, which goes round the mouth. twInsideQuad
  // needs that order, since it adds the angles between neighbouring corners.
  static const int kFrom16[4] = {8, 9, 10, 11};
  static const int kFrom95[4] = {75, 78, 81, 84};
  if (n == 16) {
    stride = 16;
    index = kFrom16;
  } else if (n == 95) {
    stride = 95;
    index = kFrom95;
  } else {
    return LI_ERR_ARGUMENT;
  }
  if (faces <= 0) return LI_OK;
  if (!points) return LI_ERR_ARGUMENT;
  for (int32_t f = 0; f < faces; ++f)
    for (int i = 0; i < 4; ++i) {
      // With n = 95, the first mouth point of face 1 is point 95 + 75 = 170, so its x is word 340
      // and its y word 341. Entries beyond the given faces keep their former points.
      h->store[f * TW_ENTRY_WORDS + 2 * i] = points[2 * (int64_t{f} * stride + index[i])];
      h->store[f * TW_ENTRY_WORDS + 2 * i + 1] = points[2 * (int64_t{f} * stride + index[i]) + 1];
    }
  return LI_OK;
}

int32_t ZTW_Teeth_Whitening(TwHandle* h, const LiImage* src, const LiFacesTeeth* faces, const LiImage* dst,
                            ZtwProgress progress, void* user) {
  (void)progress;
  (void)user;
  if (!h || !src || !dst || !faces) return LI_ERR_ARGUMENT;
  LiImage s, d;
  liImgMapFormat(&s, src, liFormatsWhitening);
  liImgMapFormat(&d, dst, liFormatsWhitening);
  // This comes before the checks of lists, formats and sizes, so a level of zero succeeds even
  // where those would fail.
  if (h->level <= 0) return LI_OK;
  if (faces->count > 0 && (!faces->rects || !faces->codes)) return LI_ERR_ARGUMENT;
  if (!Whitenable(static_cast<LiFormat>(d.format))) return LI_ERR_FORMAT;
  bool known = false;
  // Zero entries of the table stand for no layout and must not match a source format that was
  // mapped to 0.
  for (uint32_t c : liFormatsWhitening) known |= c != 0 && c == static_cast<LiFormat>(s.format);
  if (!known) return LI_ERR_FORMAT;
  if (s.width != d.width || s.height != d.height) return LI_ERR_SIZE;
  const int32_t W = static_cast<int32_t>(s.width), H = static_cast<int32_t>(s.height);
  MemArena* arena = h->arena;
  li::ScopedMask o(arena);
  int32_t rc = LI_OK;
  for (int32_t i = 0; i < faces->count; ++i) {
    if ((rc = twCheckCode(faces->codes[i])) != LI_OK) break;
    const int32_t* points = h->store && i < h->store_faces ? h->store + i * TW_ENTRY_WORDS : nullptr;
    // twBuildTeethMask creates a mask only where there is none, and faces differ in size, so the
    // mask of the previous face has to go first.
    liMaskRelease(arena, &o.m);
    o.m = LiMask{};
    // Only the part of the rectangle inside the picture is looked at.
    const LiRect& f = faces->rects[i];
    LiRect r = {Max(f.left, 0), Max(f.top, 0), Min(f.right, W), Min(f.bottom, H)};
    if (r.right - r.left < 2 || r.bottom - r.top < 2) continue;
    if ((rc = twBuildTeethMask(arena, &s, &r, faces->codes[i], points, &o.m)) != LI_OK) break;
    if (!o.m.pixels) continue;
    // Building the mask rounded r to the source's layout. Starting again from the clipped
    // rectangle lets twWhitenFace round it to the destination's layout instead.
    r = {Max(f.left, 0), Max(f.top, 0), Min(f.right, W), Min(f.bottom, H)};
    if ((rc = twWhitenFace(&d, &r, &o.m, h->level)) != LI_OK) break;
  }
  return rc;
}

}  // extern "C"
