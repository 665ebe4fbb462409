// Turning a face upright into a grey work image, and the argument checks of
// detection and refinement.
#include <algorithm>
#include <cmath>

#include "facefeatures/EyePair.h"

// Converts between a tilted face in the source image and an upright grey copy of it, using
// fixed-point maths with 15 fraction bits. The orientation code gives an angle, the angle and face
// box give the two ends of the face's turned top edge, and rotate_region steps along that edge to
// sample the source. The four params it fills hold the whole transform, so eye_map_back can carry
// a box found in the copy back to source pixels without repeating the trigonometry. Codes outside
// 5 to 12 have angle zero.
extern "C" float eye_orientation_angle(int32_t orientation) {
  static const float kAngles[8] = {0.5235988f, 1.0471976f, 2.0943952f, 2.6179938f,
                                   3.6651914f, 4.1887903f, 5.2359877f, 5.7595863f};
  return orientation >= 5 && orientation <= 12 ? kAngles[orientation - 5] : 0.0f;
}

extern "C" void eye_turned_corners(int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t orientation,
                                   int32_t width, int32_t height, int32_t corners[4]) {
  const double theta = eye_orientation_angle(orientation);
  const double W = right - left + 1, H = bottom - top + 1;
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  // These are the half width and half height of the box projected on the image axes. For a box of
  // 100..199 on both axes at orientation 5 (30 degrees), the centre is 149, hw and hc are 43.3, hs
  // and ws are 25, and the corners come out as (81,131) and (167,81).
  const double hw = W * std::cos(theta) / 2, hs = H * std::sin(theta) / 2;
  const double ws = W * std::sin(theta) / 2, hc = H * std::cos(theta) / 2;
  auto round_in = [](double v, int32_t last) { return std::clamp(static_cast<int32_t>(v + 0.5), 0, std::max(0, last)); };
  corners[0] = round_in(cx - hw - hs, width - 1);
  corners[1] = round_in(cy + ws - hc, height - 1);
  corners[2] = round_in(cx + hw - hs, width - 1);
  corners[3] = round_in(cy - ws - hc, height - 1);
}

namespace {

// Grey value of one source pixel by format.
struct Reader {
  const unsigned char* plane;
  int32_t pitch;
  int32_t kind;  // 0 grey, 1 luma of Y U Y V, 2 B G R, 3 R G B
  int32_t At(int32_t x, int32_t y) const {
    const unsigned char* row = plane + static_cast<ptrdiff_t>(y) * pitch;
    switch (kind) {
      case 0: return row[x];
      case 1: return row[2 * x];
      // The three weights add up to 32768, so after the shift by 15 a white pixel stays 255 and
      // the result fits a byte.
      case 2: return (6969 * row[3 * x + 2] + 23434 * row[3 * x + 1] + 2365 * row[3 * x]) >> 15;
      default: return (6969 * row[3 * x] + 23434 * row[3 * x + 1] + 2365 * row[3 * x + 2]) >> 15;
    }
  }
};

// Only plane 0 is read, whatever the format. On false, kind is left unset, so the reader must not
// be used.
bool ReaderFor(const EyeImage* src, Reader* r) {
  r->plane = src->planes[0];
  r->pitch = src->pitches[0];
  switch (src->format) {
    case 0x701: case 0x601: case 0x802: r->kind = 0; return true;
    case 0x501: r->kind = 1; return true;
    case 0x201: r->kind = 2; return true;
    case 0x204: r->kind = 3; return true;
    default: return false;
  }
}

}  // namespace

extern "C" int32_t rotate_region(const EyeImage* src, CoreImage* dst, const int32_t corners[4], int32_t orientation,
                                 int32_t params[4], double* scale_out) {
  if (!src || !dst || !dst->data || dst->width <= 0 || dst->height <= 0 || !corners || !params || !src->planes[0])
    return EYE_BAD_ARGUMENT;
  Reader reader;
  if (!ReaderFor(src, &reader)) return EYE_BAD_FORMAT;
  const float theta = eye_orientation_angle(orientation);
  const int32_t o = static_cast<int32_t>(std::sin(theta) * 32768.0);
  const int32_t t = static_cast<int32_t>(std::cos(theta) * 32768.0);
  const int32_t ax = corners[0], ay = corners[1], bx = corners[2], by = corners[3];
  // u is the top edge projected on the turned x axis and divided by the output width, so it counts
  // source pixels per output pixel. Corners (81,131) and (167,81) at 30 degrees project to about
  // 99.5; for an output 99 wide, u is about 1.005.
  const double u = (static_cast<double>(bx - ax) * t + static_cast<double>(ay - by) * o) /
                   (static_cast<double>(dst->width) * 32768.0);
  const int32_t a = static_cast<int32_t>(u * std::cos(theta) * 32768.0);
  const int32_t b = static_cast<int32_t>(u * std::sin(theta) * 32768.0);
  const int64_t tx = int64_t{ax} * 32768, ty = int64_t{ay} * 32768;
  params[0] = a;
  params[1] = b;
  params[2] = static_cast<int32_t>(tx);
  params[3] = static_cast<int32_t>(ty);
  if (scale_out) *scale_out = u;

  // The limits are exclusive, which keeps px + 1 and py + 1 inside the image for the four-pixel
  // blend.
  const int64_t xmax = int64_t{src->width - 1} * 32768, ymax = int64_t{src->height - 1} * 32768;
  auto inside = [&](int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < xmax && y < ymax; };
  for (int32_t i = 0; i < dst->height; ++i) {
    unsigned char* out = dst->data + static_cast<ptrdiff_t>(i) * dst->step;
    // Output pixels whose source position falls outside the image stay white.
    std::fill(out, out + dst->width, static_cast<unsigned char>(255));
    auto sx = [&](int32_t j) { return tx + int64_t{a} * j + int64_t{b} * i; };
    auto sy = [&](int32_t j) { return ty - int64_t{b} * j + int64_t{a} * i; };
    int32_t first = 0, last = dst->width - 1;
    while (first <= last && !inside(sx(first), sy(first))) ++first;
    while (last >= first && !inside(sx(last), sy(last))) --last;
    for (int32_t j = first; j <= last; ++j) {
      const int64_t x = sx(j), y = sy(j);
      if (!inside(x, y)) continue;  // a row can leave and re-enter only at its ends; stay safe anyway
      const int32_t px = static_cast<int32_t>(x >> 15), py = static_cast<int32_t>(y >> 15);
      const int32_t fx = static_cast<int32_t>(x & 0x7FFF), fy = static_cast<int32_t>(y & 0x7FFF);
      const int32_t top = (reader.At(px, py) * (32768 - fx) + reader.At(px + 1, py) * fx) >> 15;
      const int32_t bottom = (reader.At(px, py + 1) * (32768 - fx) + reader.At(px + 1, py + 1) * fx) >> 15;
      // Adding 0x4000, half of 32768, rounds the vertical blend to the nearest grey value; the two
      // horizontal blends above truncate.
      out[j] = static_cast<unsigned char>((top * (32768 - fy) + bottom * fy + 0x4000) >> 15);
    }
  }
  return EYE_OK;
}

extern "C" void eye_map_back(const int32_t params[4], int32_t face_w, int32_t face_h, int32_t box[4]) {
  // The centre must be taken before the width and height are overwritten below. It goes through
  // the same formula that rotate_region uses for column j and row i.
  const int64_t cx = box[0] + (box[2] >> 1), cy = box[1] + (box[3] >> 1);
  const int32_t side = std::max(face_w, face_h);
  box[2] = box[2] * side / EYE_WORK_SIDE;
  box[3] = box[3] * side / EYE_WORK_SIDE;
  const int64_t a = params[0], b = params[1], tx = params[2], ty = params[3];
  const int32_t nx = static_cast<int32_t>((cx * a + cy * b + tx) >> 15);
  const int32_t ny = static_cast<int32_t>((cy * a - cx * b + ty) >> 15);
  box[0] = nx - (box[2] >> 1);
  box[1] = ny - (box[3] >> 1);
}

extern "C" int32_t eye_check_arguments(const EyeImage* image, const EyeFaceList* faces, int32_t max_faces) {
  if (!image || !faces || image->width <= 0 || image->height <= 0 || !image->format || !image->planes[0] ||
      image->pitches[0] <= 0)
    return EYE_BAD_ARGUMENT;
  // The count and both pointers are checked before the loop reads through them.
  if (faces->count < 1 || faces->count > max_faces || !faces->boxes || !faces->orientations) return EYE_BAD_ARGUMENT;
  for (int32_t i = 0; i < faces->count; ++i) {
    const int32_t* box = faces->boxes + 4 * i;
    const int32_t o = faces->orientations[i];
    if (o < 1 || o > 12) return EYE_BAD_ARGUMENT;
    // Edges are inclusive pixel positions, so right may be at most width - 1, and left must be
    // strictly smaller.
    if (box[0] < 0 || box[0] >= box[2] || box[2] >= image->width) return EYE_BAD_ARGUMENT;
    if (box[1] < 0 || box[1] >= box[3] || box[3] >= image->height) return EYE_BAD_ARGUMENT;
  }
  return EYE_OK;
}
