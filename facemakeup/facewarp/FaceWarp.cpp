// The handle, the entry points, the rotation into a face's working frame,
// the preparation of one face and the dispatch of its regions.
#include "facewarp/FaceWarp.h"

#include <cmath>
#include <cstring>

namespace {

int32_t PixelBytes(int32_t format) { return format == ZFW_FORMAT_RGB || format == ZFW_FORMAT_RGB2 ? 3 : 2; }

// Copies only the pixel bytes of each row, so the two pitches may differ and the padding of the
// target stays as it was. Equal pointers mean that the picture is processed in place and there is
// nothing to copy.
void CopyRows(uint8_t* dst, int64_t dst_pitch, const uint8_t* src, int64_t src_pitch, int64_t bytes, int64_t rows) {
  if (dst == src) return;
  for (int64_t y = 0; y < rows; ++y) std::memcpy(dst + y * dst_pitch, src + y * src_pitch, static_cast<size_t>(bytes));
}

// Rotation by whole degrees about the origin. With y pointing down, a positive angle carries the x
// axis towards the y axis: 90 takes (1, 0) to (0, 1). The opposite angle undoes it.
struct Turn {
  float c, s;
  explicit Turn(int32_t angle)
      : c(static_cast<float>(std::cos(angle * 0.017453292))), s(static_cast<float>(std::sin(angle * 0.017453292))) {}
  float X(float x, float y) const { return c * x - s * y; }
  float Y(float x, float y) const { return s * x + c * y; }
};

// Turns the four corners of a w x h picture and returns the bounds of their rounded-down
// positions. The minimum may be negative, and callers subtract it to start the frame at 0. A
// quarter turn of 640 x 480 spans 480 x 640.
void CornerBounds(const Turn& t, int32_t w, int32_t h, int32_t* mn_x, int32_t* mn_y, int32_t* mx_x, int32_t* mx_y) {
  const float xs[4] = {0.f, static_cast<float>(w), 0.f, static_cast<float>(w)};
  const float ys[4] = {0.f, 0.f, static_cast<float>(h), static_cast<float>(h)};
  for (int k = 0; k < 4; ++k) {
    const int32_t x = static_cast<int32_t>(std::floor(t.X(xs[k], ys[k])));
    const int32_t y = static_cast<int32_t>(std::floor(t.Y(xs[k], ys[k])));
    if (k == 0 || x < *mn_x) *mn_x = x;
    if (k == 0 || y < *mn_y) *mn_y = y;
    if (k == 0 || x > *mx_x) *mx_x = x;
    if (k == 0 || y > *mx_y) *mx_y = y;
  }
}

// Also serves a handle that ZFW_Init could only build in part. What the field setup and the region
// list own goes before them, and the handle goes last because the other pointers are read through
// it.
void FreeHandleParts(MemArena* arena, ZfwHandle* h) {
  if (h->field != nullptr) {
    ZFW_FreeRegions(arena, h->field);
    arena_free(arena, h->field);
  }
  arena_free(arena, h->radial);
  arena_free(arena, h->pixel);
  if (h->regions != nullptr) {
    arena_free(arena, h->regions->rects);
    arena_free(arena, h->regions);
  }
  arena_free(arena, h);
}

// Clearing matters beyond tidiness: pointers inside the new object start as null, so
// FreeHandleParts can tell which parts exist. Returns null when the arena is full.
template <typename T>
T* Zeroed(MemArena* arena) {
  auto* p = static_cast<T*>(arena_alloc(arena, sizeof(T)));
  if (p != nullptr) std::memset(p, 0, sizeof(T));
  return p;
}

// True when the points are at most 2 pixels apart on both axes: (10, 10) and (12, 8) coincide,
// (10, 10) and (13, 10) do not.
bool Coincide(const fcx_point& a, const fcx_point& b) {
  const int32_t dx = a.x - b.x, dy = a.y - b.y;
  return dx > -3 && dx < 3 && dy > -3 && dy < 3;
}

}  // namespace

extern "C" {

// Returns 2 for a bad argument and 4 when memory runs out. The caller's pointer is written only on
// success. The handle keeps the arena for later calls, so the arena must outlive it.
int32_t ZFW_Init(MemArena* arena, int32_t mode, ZfwHandle** out) {
  if (mode < 1 || mode > 6 || out == nullptr) return 2;
  auto* h = Zeroed<ZfwHandle>(arena);
  if (h == nullptr) return 4;
  h->arena = arena;
  h->radial = Zeroed<ZfwRadialParams>(arena);
  h->pixel = Zeroed<ZfwPixelContext>(arena);
  h->field = Zeroed<ZfwFieldSetup>(arena);
  h->regions = Zeroed<ZfwRegionList>(arena);
  if (h->regions != nullptr) h->regions->rects = static_cast<LiRect*>(arena_alloc(arena, 3 * sizeof(LiRect)));
  if (h->radial == nullptr || h->pixel == nullptr || h->field == nullptr || h->regions == nullptr ||
      h->regions->rects == nullptr) {
    FreeHandleParts(arena, h);
    return 4;
  }
  h->mode = mode;
  // This is the level as the warps use it, stored without the scaling that ZFW_SetLevel applies.
  h->level = 50;
  *out = h;
  return 0;
}

int32_t ZFW_UnInit(ZfwHandle* h) {
  if (h == nullptr) return 2;
  FreeHandleParts(h->arena, h);
  return 0;
}

int32_t ZFW_SetLevel(ZfwHandle* h, int32_t level) {
  if (h == nullptr) return 2;
  level = level < 0 ? 0 : level > 100 ? 100 : level;
  // Modes other than 6 use 60 percent of the range: 100 becomes 60 and 50 becomes 30. A level of 1
  // becomes 0, for which ZFW_Face_Warping only copies the picture.
  h->level = h->mode == 6 ? level : level * 6 / 10;
  return 0;
}

// Turns rectangles and points in place and shifts them so that the turned picture starts at (0,
// 0). A rectangle becomes the upright box around its four turned corners, so it usually grows at
// slanted angles. Rectangles, points and both output sizes may be null.
void ZFW_RotateToFrame(int32_t w, int32_t h, LiRect* rects, int32_t nrects, int32_t angle, fcx_point* points,
                       int32_t npoints, int32_t* wout, int32_t* hout) {
  const Turn t(angle);
  int32_t mnx = 0, mny = 0, mxx = 0, mxy = 0;
  CornerBounds(t, w, h, &mnx, &mny, &mxx, &mxy);
  if (wout != nullptr) *wout = mxx - mnx;
  if (hout != nullptr) *hout = mxy - mny;
  for (int32_t i = 0; rects != nullptr && i < nrects; ++i) {
    const LiRect r = rects[i];
    const float xs[4] = {float(r.left), float(r.right), float(r.left), float(r.right)};
    const float ys[4] = {float(r.top), float(r.top), float(r.bottom), float(r.bottom)};
    LiRect o{};
    for (int k = 0; k < 4; ++k) {
      const int32_t x = static_cast<int32_t>(std::floor(t.X(xs[k], ys[k]))) - mnx;
      const int32_t y = static_cast<int32_t>(std::floor(t.Y(xs[k], ys[k]))) - mny;
      if (k == 0 || x < o.left) o.left = x;
      if (k == 0 || x > o.right) o.right = x;
      if (k == 0 || y < o.top) o.top = y;
      if (k == 0 || y > o.bottom) o.bottom = y;
    }
    rects[i] = o;
  }
  for (int32_t i = 0; points != nullptr && i < npoints; ++i) {
    const float x = static_cast<float>(points[i].x), y = static_cast<float>(points[i].y);
    // Points round to the nearest pixel, whereas the corners and rectangles above round down.
    points[i].x = static_cast<int32_t>(std::floor(t.X(x, y) + 0.5)) - mnx;
    points[i].y = static_cast<int32_t>(std::floor(t.Y(x, y) + 0.5)) - mny;
  }
}

// Takes points from the working frame back to the picture. The caller passes the roll itself,
// since the frame was made by turning with its negative. Points whose flag is 0 stay as they are;
// null flags mean that all are turned.
void ZFW_RotateFromFrame(int32_t w, int32_t h, int32_t fw, int32_t fh, int32_t angle, fcx_point* points,
                         int32_t count, const int32_t* flags, int32_t q15) {
  const Turn t(angle);
  int32_t mnx = 0, mny = 0, mxx = 0, mxy = 0;
  CornerBounds(t, fw, fh, &mnx, &mny, &mxx, &mxy);
  // The turned-back frame is larger than the picture, which sits in its middle, so half of the
  // excess is skipped. A 100 x 100 picture at 45 degrees has a 141 x 141 frame; turned back, that
  // spans -100 to 99 in x, the excess is 99, and ox is -100 + 49 = -51.
  int32_t ox = mnx + (mxx - mnx - w) / 2, oy = mny + (mxy - mny - h) / 2;
  int32_t lx = w - 1, ly = h - 1;
  // Points with 15 fractional bits need the offsets and limits in the same unit. These must stay
  // below 65536 pixels, or the products no longer fit in 32 bits.
  if (q15 != 0) {
    ox *= 32768;
    oy *= 32768;
    lx *= 32768;
    ly *= 32768;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (flags != nullptr && flags[i] == 0) continue;
    const float x = static_cast<float>(points[i].x), y = static_cast<float>(points[i].y);
    int32_t px = static_cast<int32_t>(t.X(x, y)) - ox;
    int32_t py = static_cast<int32_t>(t.Y(x, y)) - oy;
    px = px < 0 ? 0 : px > lx ? lx - 1 : px;
    py = py < 0 ? 0 : py > ly ? ly - 1 : py;
    points[i].x = px;
    points[i].y = py;
  }
}

// Turns one face's 95 landmarks into the regions to be drawn: find the roll, turn the landmarks
// upright, derive box and control points, then set up the radial or the field warp. Returns 2 for
// bad arguments, 3 without landmarks and 4 when memory runs out. The roll, frame size and regions
// stay in the handle, where ZFW_ApplyRegion picks them up, so each face must be drawn before the
// next is prepared.
int32_t ZFW_PrepareFace(ZfwHandle* h, const LiImage* img, const LiRect* face, const fcx_point* landmarks,
                        int32_t count, int32_t mode, int32_t level, ZfwRegionList** out) {
  if (h == nullptr || img == nullptr || face == nullptr || out == nullptr) return 2;
  const int32_t W = static_cast<int32_t>(img->width), H = static_cast<int32_t>(img->height);
  const int32_t format = static_cast<int32_t>(img->format);
  if (W <= 0 || H <= 0 || format < 1 || format > 3 || (format == 3 && (W & 1) != 0) || level < 0 || level > 100)
    return 2;
  MemArena* arena = h->arena;
  // One buffer for two uses: the first 24 points become the control points, the last 12 hold the
  // derived points J, so filling the former from the latter never overwrites a source.
  auto* work = static_cast<fcx_point*>(arena_alloc(arena, 36 * sizeof(fcx_point)));
  if (work == nullptr) return 4;
  h->width = W;
  h->height = H;
  h->format = format;
  h->mode = mode;
  h->level = level;
  // Emptied before the landmark checks, so a caller that gets 3 still receives a list, with
  // nothing in it.
  h->regions->count = 0;
  *out = h->regions;
  if (landmarks == nullptr) {
    arena_free(arena, work);
    return 3;
  }
  if (count != 95) {
    arena_free(arena, work);
    return 2;
  }
  auto* lm = static_cast<fcx_point*>(arena_alloc(arena, 95 * sizeof(fcx_point)));
  if (lm == nullptr) {
    arena_free(arena, work);
    return 4;
  }
  // A private copy, since turning into the working frame rewrites the points in place.
  std::memcpy(lm, landmarks, 95 * sizeof(fcx_point));

  // Roll from the outer eye corners.
  const double dx = static_cast<double>(lm[57].x) - lm[39].x, dy = static_cast<double>(lm[57].y) - lm[39].y;
  int32_t angle;
  if (std::fabs(dx) < 0.001) {
    // Also reached when both corners fall on the same pixel; dy is then 0 and the roll becomes
    // 270.
    angle = dy > 0 ? 90 : 270;
  } else if (std::fabs(dy) < 0.001) {
    angle = dx > 0 ? 0 : 180;
  } else {
    // b is the acute angle to the horizontal, and the signs then choose the quadrant. With both
    // distances 100, b is 45 and the roll is 45, 135, 225 or 315.
    const double b = std::atan2(std::fabs(dy), std::fabs(dx)) * 57.29578;
    if (dx > 0 && dy > 0)
      angle = static_cast<int32_t>(b + 0.5);
    else if (dx < 0 && dy > 0)
      angle = static_cast<int32_t>(180 - b + 0.5);
    else if (dx < 0 && dy < 0)
      angle = static_cast<int32_t>(b + 180.5);
    else
      angle = static_cast<int32_t>(360 - b + 0.5);
  }
  // Needed because the last case can round up to a full turn: b = 0.3 gives 360.2, cut to 360,
  // which has to become 0.
  angle = (angle + 360) % 360;
  // Small tilts count as upright and save the rotation: 14 and 346 become 0, while 15 and 345 are
  // kept.
  if (angle < 15 || angle > 345) angle = 0;
  int32_t fw = W, fh = H;
  // From here on landmarks, box and derived points are in frame coordinates, limited by fw and fh
  // rather than by the picture's size.
  if (angle != 0) ZFW_RotateToFrame(W, H, nullptr, 0, -angle, lm, 95, &fw, &fh);

  // Face box from the eye and mouth corners.
  const int ids[4] = {39, 57, 75, 81};
  int32_t x0 = lm[39].x, x1 = x0, y0 = lm[39].y, y1 = y0;
  for (int id : ids) {
    x0 = lm[id].x < x0 ? lm[id].x : x0;
    x1 = lm[id].x > x1 ? lm[id].x : x1;
    y0 = lm[id].y < y0 ? lm[id].y : y0;
    y1 = lm[id].y > y1 ? lm[id].y : y1;
  }
  const int32_t top_raw = y0 + 3 * (y0 - y1) / 5 + 1, left_raw = x0 - 2 * (x1 - x0) / 5 + 1;
  // Widens by 3/5 of the height above and 2/5 on the other sides, then rounds down to even values.
  // Corners spanning x 100 to 200 and y 100 to 150 give left 60, top 70, right 240 and bottom 170.
  LiRect box{left_raw & ~1, top_raw & ~1, (x1 + 2 * (x1 - x0) / 5) & ~1, (y1 + 2 * (y1 - y0) / 5) & ~1};
  // Corners on one line would give an empty box; it gets a size of 2 instead.
  if (box.top >= box.bottom) box.bottom = box.top + 2;
  if (box.left >= box.right) box.right = box.left + 2;
  if (top_raw < 0) box.top = 0;
  if (left_raw < 0) box.left = 0;
  if (box.right > fw) box.right = fw & ~1;
  if (box.bottom > fh) box.bottom = fh & ~1;

  // The derived points J0..J11.
  fcx_point* J = work + 24;
  J[0] = lm[39];
  J[7] = lm[57];
  J[8] = lm[75];
  J[10] = lm[81];
  // Keeps the two eye corners apart in x, since the points J3 and J4 are placed between them.
  if (std::abs(J[0].x - J[7].x) < 6) J[7].x = J[0].x + 6;
  // S is twice the mean distance from eyes to mouth, so Hh is about 3/10 of that distance. With
  // eyes at y 100 and mouth at 200, S is 200, Hh 30, H10 33 and H9 27.
  const int32_t S = (J[8].y + J[10].y) - (J[0].y + J[7].y);
  const int32_t Hh = 3 * S / 20, H10 = 10 * Hh / 9, H9 = 9 * Hh / 10;
  J[3] = {J[0].x + 3 * (J[7].x - J[0].x) / 10, J[0].y + 3 * (J[7].y - J[0].y) / 10};
  J[4] = {J[7].x + 3 * (J[0].x - J[7].x) / 10, J[7].y + 3 * (J[0].y - J[7].y) / 10};
  J[1] = {J[0].x - J[0].y / 10, J[3].y - H10};
  J[2] = {J[3].x + J[0].y / 10, J[3].y - H9};
  J[6] = {J[7].x + J[7].y / 10, J[4].y - H10};
  J[5] = {J[4].x - J[4].y / 10, J[4].y - H9};
  const int32_t mx = (J[8].x + J[10].x) / 2, my = (J[8].y + J[10].y) / 2;
  J[9] = {mx, my - Hh / 3};
  J[11] = {mx, my + 2 * (Hh / 3)};
  // Pulling points back into the frame can push several onto the same edge pixel; the group test
  // that follows looks for such pairs.
  for (int i = 0; i < 12; ++i) {
    J[i].x = J[i].x < 0 ? 0 : J[i].x > fw - 1 ? fw - 1 : J[i].x;
    J[i].y = J[i].y < 0 ? 0 : J[i].y > fh - 1 ? fh - 1 : J[i].y;
  }

  // Group test: eyes, brows above them, mouth.
  int32_t flags[3] = {1, 1, 1};
  // Index of the last J point of each group: 0 to 3, 4 to 7 and 8 to 11. A pair that coincides
  // clears the flag of the group being tested.
  const int ends[3] = {3, 7, 11};
  int i = 0;
  for (int run = 0; run < 3; ++run) {
    while (flags[run] != 0 && i <= ends[run]) {
      for (int m = i + 1; m <= ends[run]; ++m)
        if (Coincide(J[i], J[m])) {
          flags[run] = 0;
          break;
        }
      ++i;
    }
  }
  const int32_t groups = flags[0] + flags[1] + flags[2];

  static const int order[12] = {0, 7, 8, 10, 1, 2, 3, 4, 6, 5, 9, 11};
  static const int marks[12] = {65, 72, 67, 70, 3, 15, 23, 24, 63, 30, 29, 74};
  auto* cp = reinterpret_cast<ZfwControlPoints*>(work);
  for (int k = 0; k < 12; ++k) {
    // The eye and mouth corners come first, then the other derived points; plain landmarks fill
    // the second half. For k = 4, point 4 is J1 and point 16 is landmark 3.
    cp->p[k] = J[order[k]];
    cp->p[12 + k] = lm[marks[k]];
  }
  h->roll = angle;
  h->frame_w = fw;
  h->frame_h = fh;
  // Measured in the turned frame and saved now because lm is freed on the next line; only mode 6
  // uses it.
  const int32_t bridge = lm[74].x - lm[63].x;
  arena_free(arena, lm);

  int32_t result = 0;
  if (mode == 1 || mode == 2) {
    ZfwRadialParams* p = h->radial;
    p->left = box.left;
    p->top = box.top;
    p->right = box.right;
    p->bottom = box.bottom;
    std::memcpy(p->points, cp->p, sizeof(p->points));
    ZFW_RadialBox(fw, fh, level, p);
    // Read back from the parameters after ZFW_RadialBox has worked on them, not taken from box.
    h->regions->rects[0] = {p->left, p->top, p->right, p->bottom};
    h->regions->count = 1;
  } else {
    const LiRect clipped{box.left > 0 ? box.left : 0, box.top > 0 ? box.top : 0, box.right < fw ? box.right : fw,
                         box.bottom < fh ? box.bottom : fh};
    ZfwFieldSetup* f = h->field;
    // Releases what an earlier face may have left in the field setup before new regions are built.
    ZFW_FreeRegions(arena, f);
    f->frame_w = fw;
    f->frame_h = fh;
    ZFW_FieldSetupInit(f, 12, cp, level, &clipped);
    result = ZFW_ModeSetup(arena, f, mode, flags);
    f->points = nullptr;  // the work buffer goes below; the regions hold what they need
    if (result == 0) {
      if (mode == 6) {
        h->pixel->level6 = level;
        h->pixel->bridge = bridge;
      }
      // Mode 5 lists up to two regions, the other field modes one, and never more than the groups
      // that passed. With no group left the list is empty and the call still succeeds.
      int32_t k = mode == 5 ? 2 : 1;
      if (groups < k) k = groups;
      int32_t n = 0;
      for (const ZfwWarpRegion* r = f->regions; r != nullptr && n < k; r = r->next) h->regions->rects[n++] = r->rect;
      h->regions->count = n;
    }
  }
  arena_free(arena, work);
  return result;
}

// Draws one region from the list of the latest ZFW_PrepareFace. In the field modes the region is
// found by comparing its rectangle byte for byte, so it must be passed unchanged and before the
// regions are freed. An unknown rectangle draws nothing and returns 0.
int32_t ZFW_ApplyRegion(ZfwHandle* h, const LiImage* src, const LiImage* out, const LiRect* region) {
  if (h == nullptr || src == nullptr || region == nullptr || out == nullptr || out->width != src->width ||
      out->height != src->height)
    return 2;
  const int32_t format = static_cast<int32_t>(src->format);
  if (h->mode == 1 || h->mode == 2) {
    ZfwRadialParams* p = h->radial;
    // Roll and frame size come from the latest ZFW_PrepareFace, so the points can be turned back
    // into the picture.
    p->roll = h->roll;
    p->frame_w = h->frame_w;
    p->frame_h = h->frame_h;
    return ZFW_RadialRegion(h->arena, p, h->mode, h->level, src, out);
  }
  const ZfwWarpRegion* r = h->field->regions;
  while (r != nullptr && std::memcmp(&r->rect, region, sizeof(LiRect)) != 0) r = r->next;
  if (r == nullptr) return 0;
  ZfwPixelContext* c = h->pixel;
  c->left = r->rect.left;
  c->top = r->rect.top;
  c->right = r->rect.right;
  c->bottom = r->rect.bottom;
  // The same bounds with 15 fractional bits, 100 becoming 3276800; pic_w and pic_h use this unit
  // too.
  c->qleft = c->left * 32768;
  c->qtop = c->top * 32768;
  c->qright = c->right * 32768;
  c->qbottom = c->bottom * 32768;
  c->pic_w = static_cast<int32_t>(src->width) * 32768;
  c->pic_h = static_cast<int32_t>(src->height) * 32768;
  c->roll = h->roll;
  c->frame_w = h->frame_w;
  c->frame_h = h->frame_h;
  c->format = format;
  c->out_w = static_cast<int32_t>(out->width);
  c->out_h = static_cast<int32_t>(out->height);
  c->src = reinterpret_cast<const uint8_t*>(src->data);
  c->src_pitch = static_cast<int32_t>(src->pitch);
  c->out = reinterpret_cast<uint8_t*>(out->data);
  c->out_pitch = static_cast<int32_t>(out->pitch);
  // Out of memory while drawing is reported rather than leaving a silently
  // unchanged region.
  if (h->mode == 6) return ZFW_NoseShading(h->arena, c, r) < 0 ? 4 : 0;
  // The two drawing calls report differently: the shading signals failure by a negative value, the
  // warp signals success by 1.
  return ZFW_FieldWarp(h->arena, c, r) == 1 ? 0 : 4;
}

// Copies the picture to the output, then prepares and draws the faces one after another on top.
// The first failure ends the loop, and the output keeps what has been drawn until then.
int32_t ZFW_Face_Warping(ZfwHandle* h, const LiImage* src, const LiFacesWarp* faces, const LiImage* out) {
  if (h == nullptr || src == nullptr || faces == nullptr || out == nullptr) return 2;
  const int32_t W = static_cast<int32_t>(src->width), H = static_cast<int32_t>(src->height);
  const int32_t format = static_cast<int32_t>(src->format);
  if (W <= 0 || H <= 0 || out->width != src->width || out->height != src->height || out->format != src->format ||
      src->data == 0 || out->data == 0 || (faces->count > 0 && faces->rects == nullptr))
    return 2;
  const int64_t row_bytes = static_cast<int64_t>(W) * PixelBytes(format);
  auto* dst = reinterpret_cast<uint8_t*>(out->data);
  CopyRows(dst, out->pitch, reinterpret_cast<const uint8_t*>(src->data), src->pitch, row_bytes, H);
  // The output already holds the plain picture. Leaving here also keeps the count from being zero
  // in the division below.
  if (h->level == 0 || faces->count <= 0) return 0;

  // The caller's picture is only read: later faces and the eye sharpening
  // work on a private copy that follows the output.
  LiImage work = *src;
  uint8_t* copy = nullptr;
  // A single face in the other modes can read the source directly, which saves a full-size buffer.
  // The copy has no row padding, so its pitch is row_bytes.
  if (faces->count > 1 || h->mode == 2) {
    copy = static_cast<uint8_t*>(arena_alloc(h->arena, static_cast<size_t>(row_bytes * H)));
    if (copy == nullptr) return 4;
    CopyRows(copy, row_bytes, dst, out->pitch, row_bytes, H);
    work.data = reinterpret_cast<intptr_t>(copy);
    work.pitch = row_bytes;
  }
  int32_t result = 0;
  // Two faces with 190 points in total give 95 each; any other share is refused with 2 by
  // ZFW_PrepareFace. Without points lm is null and the result is 3.
  const int32_t per_face = faces->points != nullptr ? faces->total / faces->count : 0;
  for (int32_t n = 0; n < faces->count && result == 0; ++n) {
    const fcx_point* lm = faces->points != nullptr ? faces->points + static_cast<int64_t>(n) * per_face : nullptr;
    ZfwRegionList* list = nullptr;
    result = ZFW_PrepareFace(h, &work, &faces->rects[n], lm, per_face, h->mode, h->level, &list);
    // The result is tested before the list, because a refused call can leave list null.
    for (int32_t k = 0; result == 0 && k < list->count; ++k) result = ZFW_ApplyRegion(h, &work, out, &list->rects[k]);
    // Brings the changes of this face into the copy, so that the next face builds on them where
    // the two overlap. After the last face nobody would read it.
    if (result == 0 && n + 1 < faces->count) CopyRows(copy, row_bytes, dst, out->pitch, row_bytes, H);
    // Runs after a failure too, so no region outlives its face.
    ZFW_FreeRegions(h->arena, h->field);
  }
  arena_free(h->arena, copy);
  return result;
}

}  // extern "C"
