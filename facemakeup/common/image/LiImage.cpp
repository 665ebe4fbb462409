/*
 * Describes image buffers with a small record and creates, frees, copies, shifts and samples them,
 * alongside arena, rectangle and 3x3 matrix helpers. A format code carries layout, sample count
 * and bytes per sample, and that code picks the branch taken nearly everywhere. A new record holds
 * its buffer in data; liImgSetPlanes then splits multi-plane formats into plane pointers and
 * reuses data as the pitch of plane 1. Copying and pixel access derive planes on a local copy,
 * while liImgOffset changes the record it is given.
 */
#include "common/LiImage.h"

#include <ctime>

#include "image/LiImageInternal.h"

extern "C" {

// Each table is indexed by a small format number and yields a full format code. A zero entry means
// no mapping, and liImgMapFormat then leaves the format as it was.
const uint32_t liFormatsWhitening[LI_FORMAT_INDICES] = {
    LI_GREY, LI_YVYU_SWAP, LI_YUYV, LI_NV12, LI_NV21, LI_YUV420P, LI_YUV422P, LI_YYUV, LI_UYVY,
    0,       0,            0,       LI_YUV,  LI_Y8U4V4, LI_BGR,  LI_RGB,     0};
const uint32_t liFormatsSmoothing[LI_FORMAT_INDICES] = {
    LI_GREY, LI_YVYU_SWAP, LI_YUYV, LI_NV12, LI_NV21,   LI_YUV420P, LI_YUV422P, LI_YYUV, LI_UYVY,
    0,       0,            0,       LI_YUV,  LI_Y8U4V4, LI_BGR,     LI_RGB,     LI_RGB565};
const uint32_t liFormatsSpot[LI_FORMAT_INDICES] = {
    LI_GREY, 0, LI_YUYV, 0, LI_NV21, LI_YUV420P, 0, 0, 0, 0, 0, 0, 0, 0, LI_BGR, LI_RGB, 0};

// On entry the format field is read as a table index; a value outside the range passes through
// unchanged. Passing the same record as in and out works, since the index is still intact when it
// is looked up.
void liImgMapFormat(LiImage* out, const LiImage* in, const uint32_t* table) {
  *out = *in;
  if (in->format >= 0 && in->format < LI_FORMAT_INDICES && table[in->format] != 0)
    out->format = static_cast<intptr_t>(table[in->format]);
}

void* liAlloc(MemArena* arena, int32_t bytes) {
  // A negative count cast to size_t would turn into a huge request, so it ends here as a null
  // result.
  if (bytes <= 0) return nullptr;
  return arena_alloc(arena, static_cast<size_t>(bytes));
}

void liFree(MemArena* arena, void* ptr) { arena_free(arena, ptr); }

void liMemCopy(void* dst, const void* src, int32_t bytes) {
  if (bytes > 0) mem_copy(dst, src, static_cast<size_t>(bytes));
}

void liMemSet(void* dst, int32_t value, int32_t bytes) {
  if (bytes > 0) mem_set(dst, value, static_cast<size_t>(bytes));
}

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8.
int32_t liAlign4(int32_t n) { return (n + 3) & ~3; }

// Processor time in clock ticks, not wall time, cut down to 32 bits.
int32_t liClock(void) { return static_cast<int32_t>(std::clock()); }

// Clearing the slot after the free makes a second call on it do nothing.
void liBufRelease(MemArena* arena, void** slot) {
  if (slot && *slot) {
    liFree(arena, *slot);
    *slot = nullptr;
  }
}

// Copies only the given bytes of each row and then steps by each side's own pitch, so padding in
// the destination keeps its content.
void liCopyRows(void* dst, int32_t dst_pitch, const void* src, int32_t src_pitch, int32_t bytes,
                int32_t rows) {
  if (dst == src) return;
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  for (int32_t y = 0; y < rows; ++y, d += dst_pitch, s += src_pitch) liMemCopy(d, s, bytes);
}

// The plane fields are not written here, so the record should arrive with them zero:
// liImgSetPlanes takes a nonzero plane0 to mean that the planes are already derived.
int32_t liImgCreate(MemArena* arena, LiImage* out, LiFormat code, int32_t width, int32_t height) {
  out->width = width;
  out->height = height;
  out->format = static_cast<intptr_t>(code);
  const uint32_t layout = LI_LAYOUT(code);
  const int32_t bps = LI_BYTES(code);
  int64_t size = 0;
  int32_t pitch = 0;
  if (LI_PLANAR(code)) {
    // Layouts 0x41 and 0x42 interleave both chroma samples in one plane, so their chroma row stays
    // as wide as the luma row, and planes is 2 whatever the sample count.
    const int32_t cw = (LI_HALF_X(code) && !LI_HALF_Y(code)) || layout == 0x40 ? width / 2 : width;
    const int32_t ch = LI_HALF_Y(code) ? height / 2 : height;
    const int32_t planes = layout == 0x41 || layout == 0x42 ? 2 : LI_SAMPLES(code);
    pitch = liAlign4(width);
    // For three planes of layout 0x40 at 6x4 with halved chroma rows, the pitch is 8 and the
    // chroma pitch 4, so the size is 8*4 + 2*4*2 = 48.
    size = int64_t{pitch} * height + int64_t{planes - 1} * liAlign4(cw) * ch;
    // The planes keep their places, but an odd width's last column and an
    // odd height's last row still have chroma samples: the last plane may
    // reach one row and one sample past its end.
    if (planes > 1 && ((width | height) & 1)) size += liAlign4(cw) + 4;
  } else if (layout == 0x00) {
    // Three samples at width 5 need 15, which rounds up to a pitch of 16.
    pitch = liAlign4(LI_SAMPLES(code) * width);
    size = int64_t{bps} * pitch * height;
  } else if (layout == 0x01) {
    pitch = liAlign4(2 * width);
    size = int64_t{pitch} * height;
  } else if (layout >= 0x20 && layout <= 0x24) {
    pitch = liAlign4(2 * width);
    size = int64_t{bps} * pitch * height;
    // Y8U4V4 stores whole groups of 8 pixels (16 bytes): a last partial group
    // on the last row reaches past its pitch.
    if (layout == 0x22) size += 16;
  } else {
    return LI_ERR_FORMAT;
  }
  out->pitch = pitch;
  // The size is kept in 64 bits so that it can be checked before narrowing to what liAlloc takes.
  // An empty or oversized image ends as LI_ERR_MEMORY with data zero, which liImgRelease ignores.
  void* pixels = size > 0 && size <= INT32_MAX ? liAlloc(arena, static_cast<int32_t>(size)) : nullptr;
  out->data = reinterpret_cast<intptr_t>(pixels);
  return pixels ? LI_OK : LI_ERR_MEMORY;
}

// Frees whatever pointer the record holds now, so it must still be the buffer's start; a record
// moved by liImgOffset no longer qualifies.
void liImgRelease(MemArena* arena, LiImage* img) {
  if (!img || !img->data) return;
  const LiFormat code = static_cast<LiFormat>(img->format);
  // Once the planes of a multi-plane record are derived, word 4 is a pitch
  // and the buffer is plane 0.
  if (LI_PLANAR(code) && LI_SAMPLES(code) != 1 && img->plane0) {
    liFree(arena, reinterpret_cast<void*>(img->plane0));
    img->plane0 = img->plane1 = img->plane2 = 0;
  } else {
    liFree(arena, reinterpret_cast<void*>(img->data));
  }
  img->data = 0;
}

// Safe to repeat: packed formats and records with plane0 set return at once. Running the split
// twice would take a pitch for the buffer address.
int32_t liImgSetPlanes(LiImage* img) {
  const LiFormat code = static_cast<LiFormat>(img->format);
  if (!LI_PLANAR(code) || img->plane0) return LI_OK;
  if (LI_SAMPLES(code) == 1) {
    img->plane0 = img->data;
    return LI_OK;
  }
  const intptr_t bps = LI_BYTES(code);
  const int32_t w = static_cast<int32_t>(img->width);
  const uint32_t h = static_cast<uint32_t>(img->height);
  // The address has to be saved first, because data is overwritten with a pitch below.
  const intptr_t base = img->data;
  switch (LI_LAYOUT(code)) {
    case 0x00: {
      const intptr_t p = liAlign4(w);
      img->plane0 = base;
      img->plane1 = base + p * bps * h;
      img->plane2 = img->plane1 + p * bps * h;
      img->pitch = img->data = img->pitch2 = p;
      return LI_OK;
    }
    case 0x20:
    case 0x40: {
      // The pitch is recomputed from the width here, so the buffer must be laid out as liImgCreate
      // does it. Pitches count samples, hence the factor bps in byte distances. A 6x4 image of
      // layout 0x40 with one-byte samples puts plane1 at base + 32 and plane2 at base + 40.
      const intptr_t p = liAlign4(w);
      const intptr_t pc = liAlign4(static_cast<int32_t>(static_cast<uint32_t>(w) / 2));
      const intptr_t ch = LI_LAYOUT(code) == 0x20 ? h : h / 2;
      img->plane0 = base;
      img->plane1 = base + p * bps * h;
      img->plane2 = img->plane1 + pc * ch * bps;
      img->pitch = p;
      img->data = img->pitch2 = pc;
      return LI_OK;
    }
    case 0x41:
    case 0x42:
      img->plane0 = base;
      // Unlike the cases above, this one relies on the pitch already in the record, and the
      // interleaved chroma plane shares it.
      img->plane1 = base + bps * h * img->pitch;
      img->data = img->pitch;
      return LI_OK;
    default:
      return LI_ERR_FORMAT;
  }
}

// No conversion or scaling takes place: formats must match, and the source's width and height set
// the amount copied, so the destination must be at least that large.
int32_t liImgCopy(const LiImage* src_in, const LiImage* dst_in) {
  if (src_in == dst_in) return LI_OK;
  if (src_in->format != dst_in->format) return LI_ERR_FORMAT;
  LiImage src = *src_in, dst = *dst_in;
  liImgSetPlanes(&src);
  liImgSetPlanes(&dst);
  const LiFormat code = static_cast<LiFormat>(src.format);
  const int32_t bps = LI_BYTES(code);
  const int32_t w = static_cast<int32_t>(src.width), h = static_cast<int32_t>(src.height);
  const uint32_t layout = LI_LAYOUT(code);
  if (LI_PLANAR(code)) {
    const int32_t planes = layout == 0x41 || layout == 0x42 ? 2 : LI_SAMPLES(code);
    // These plane dimensions repeat the arithmetic in liImgCreate and must change together with
    // it.
    const int32_t cw = (LI_HALF_X(code) && !LI_HALF_Y(code)) || layout == 0x40 ? w / 2 : w;
    const int32_t ch = LI_HALF_Y(code) ? h / 2 : h;
    for (int32_t i = 0; i < planes; ++i) {
      const int32_t pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
      liCopyRows(reinterpret_cast<void*>(li::PlanePtr(dst, i)),
                 static_cast<int32_t>(li::PlanePitch(dst, i)) * bps,
                 reinterpret_cast<void*>(li::PlanePtr(src, i)),
                 static_cast<int32_t>(li::PlanePitch(src, i)) * bps, bps * pw, ph);
    }
    return LI_OK;
  }
  // With one-byte samples and width 5, a three-sample row is 15 bytes in layout 0x00 and 10 in the
  // layouts that average two samples per pixel.
  int32_t row = bps * w;
  if (LI_SAMPLES(code) == 3) {
    if (layout == 0x00)
      row = bps * w * 3;
    else if (layout == 0x01 || (layout >= 0x20 && layout <= 0x24))
      row = bps * w * 2;
    else
      return LI_ERR_FORMAT;
  }
  liCopyRows(reinterpret_cast<void*>(dst.data), static_cast<int32_t>(dst.pitch) * bps,
             reinterpret_cast<void*>(src.data), static_cast<int32_t>(src.pitch) * bps, row, h);
  return LI_OK;
}

// Moves the origin to (x, y) in place. Nothing is checked against the image bounds, and width and
// height stay as they were, so the caller must shrink the area it then uses.
int32_t liImgOffset(LiImage* img, int32_t x, int32_t y) {
  const LiFormat code = static_cast<LiFormat>(img->format);
  if (code == LI_GREY) {
    img->data += static_cast<intptr_t>(y) * img->pitch + x;
    return LI_OK;
  }
  liImgSetPlanes(img);
  const intptr_t bps = LI_BYTES(code);
  const uint32_t layout = LI_LAYOUT(code);
  if (LI_PLANAR(code)) {
    img->plane0 += (img->pitch * y + x) * bps;
    int32_t x1 = x, y1 = y, planes = LI_SAMPLES(code);
    if (layout == 0x41 || layout == 0x42) {
      // x1 stays equal to x because a chroma pair covers two pixels with two samples. An odd x
      // would start in the middle of a pair, so x should be even.
      y1 = y / 2;
      planes = 2;
    } else if (layout == 0x40) {
      x1 = x / 2;
      y1 = y / 2;
    } else if (LI_HALF_X(code)) {
      x1 = x / 2;
    }
    // data is the pitch of plane 1 by now, not an address.
    if (planes > 1) img->plane1 += (img->data * y1 + x1) * bps;
    if (planes > 2) img->plane2 += (img->pitch2 * y1 + x1) * bps;
    return LI_OK;
  }
  if (LI_SAMPLES(code) == 3) {
    intptr_t k = 0;
    if (layout == 0x00)
      k = 3;
    else if (layout == 0x01 || LI_HALF_X(code))
      k = 2;
    // Where two pixels share a 4-byte group, only an even x lands on a group start: x = 2 moves 4
    // bytes.
    img->data += (img->pitch * y + k * x) * bps;
  }
  return LI_OK;
}

// The colour holds three bytes, first channel highest, in the format's own channel order; no
// colour conversion is done. In subsampled formats the write also changes the chroma of the
// neighbouring pixels that share it.
void liImgSetPixel(const LiImage* in, int32_t x, int32_t y, uint32_t colour) {
  LiImage img = *in;
  liImgSetPlanes(&img);
  const uint8_t aa = static_cast<uint8_t>(colour >> 16), bb = static_cast<uint8_t>(colour >> 8),
                cc = static_cast<uint8_t>(colour);
  // Meaningful only while data is still an address. For multi-plane formats it is a pitch by now,
  // so those cases must go through li::PlaneRow and never touch row.
  uint8_t* row = reinterpret_cast<uint8_t*>(img.data) + static_cast<intptr_t>(y) * img.pitch;
  // Start of the 4-byte group that holds a pixel pair: x = 4 and x = 5 both give 8.
  const int32_t h2 = 4 * (x / 2);
  switch (static_cast<LiFormat>(img.format)) {
    case LI_YUV:
    case 0x200013u:
    case LI_RGB:
    case LI_BGR:
    case 0x600013u:
      row[3 * x] = aa;
      row[3 * x + 1] = bb;
      row[3 * x + 2] = cc;
      return;
    case LI_RGB565: {
      // Keeps the top 5, 6 and 5 bits. Channels 255, 128, 64 give 0xFC08, stored low byte first as
      // 08 FC.
      const uint16_t v = static_cast<uint16_t>(((aa & 0xF8) << 8) | ((bb & 0xFC) << 3) | (cc >> 3));
      row[2 * x] = static_cast<uint8_t>(v);
      row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      return;
    }
    case LI_GREY:
      row[x] = aa;
      return;
    case LI_YUV444P:
      li::PlaneRow(img, 0, y)[x] = aa;
      li::PlaneRow(img, 1, y)[x] = bb;
      li::PlaneRow(img, 2, y)[x] = cc;
      return;
    case LI_YUYV:
      row[2 * x] = aa;
      row[h2 + 1] = bb;
      row[h2 + 3] = cc;
      return;
    case LI_UYVY:
      row[2 * x + 1] = aa;
      row[h2] = bb;
      row[h2 + 2] = cc;
      return;
    case LI_Y8U4V4: {
      // Eight pixels take 16 bytes: 8 first-channel samples, then 4 and 4 shared ones. For x = 13
      // the offsets in the row are 21, 26 and 30.
      uint8_t* g = row + 16 * (x / 8);
      g[x % 8] = aa;
      g[8 + (x % 8) / 2] = bb;
      g[12 + (x % 8) / 2] = cc;
      return;
    }
    case LI_YVYU_SWAP:
      // The two luma samples sit in reverse order within the group: the even pixel at byte 2, the
      // odd one at byte 0.
      row[h2 + (x % 2 == 0 ? 2 : 0)] = aa;
      row[h2 + 3] = bb;
      row[h2 + 1] = cc;
      return;
    case LI_YUV422P:
      li::PlaneRow(img, 0, y)[x] = aa;
      li::PlaneRow(img, 1, y)[x / 2] = bb;
      li::PlaneRow(img, 2, y)[x / 2] = cc;
      return;
    case LI_YUV420P:
      li::PlaneRow(img, 0, y)[x] = aa;
      li::PlaneRow(img, 1, y / 2)[x / 2] = bb;
      li::PlaneRow(img, 2, y / 2)[x / 2] = cc;
      return;
    case LI_NV12:
    case LI_NV21: {
      li::PlaneRow(img, 0, y)[x] = aa;
      uint8_t* pair = li::PlaneRow(img, 1, y / 2) + 2 * (x / 2);
      const bool swap = static_cast<LiFormat>(img.format) == LI_NV21;
      pair[0] = swap ? cc : bb;
      pair[1] = swap ? bb : cc;
      return;
    }
    default:
      return;
  }
}

// Mirrors liImgSetPixel and packs the channels the same way. An unsupported format returns 0,
// which a caller can't tell from a pixel whose channels are all zero.
uint32_t liImgGetPixel(const LiImage* in, int32_t x, int32_t y) {
  LiImage img = *in;
  liImgSetPlanes(&img);
  const uint8_t* row = reinterpret_cast<const uint8_t*>(img.data) + static_cast<intptr_t>(y) * img.pitch;
  const int32_t h2 = 4 * (x / 2);
  auto pack = [](uint32_t a, uint32_t b, uint32_t c) { return (a << 16) | (b << 8) | c; };
  switch (static_cast<LiFormat>(img.format)) {
    case LI_YUV:
    case 0x200013u:
    case LI_RGB:
    case LI_BGR:
    case 0x600013u:
      return pack(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    case LI_RGB565: {
      const uint32_t p = row[2 * x] | (row[2 * x + 1] << 8);
      // The dropped low bits come back as zeros, so 0xFC08 reads as 248, 128, 64 although 255 was
      // written.
      return pack((p >> 11) << 3, ((p >> 5) & 0x3F) << 2, (p & 0x1F) << 3);
    }
    case LI_GREY:
      return pack(row[x], 0, 0);
    case LI_YUV444P:
    case 0x10200013u:
      return pack(li::PlaneRow(img, 0, y)[x], li::PlaneRow(img, 1, y)[x], li::PlaneRow(img, 2, y)[x]);
    case LI_YUYV:
      return pack(row[2 * x], row[h2 + 1], row[h2 + 3]);
    case LI_UYVY:
      return pack(row[2 * x + 1], row[h2], row[h2 + 2]);
    case LI_Y8U4V4: {
      const uint8_t* g = row + 16 * (x / 8);
      return pack(g[x % 8], g[8 + (x % 8) / 2], g[12 + (x % 8) / 2]);
    }
    case LI_YYUV:
      // Both luma samples come first in the group, followed by the two chroma samples they share.
      return pack(row[h2 + x % 2], row[h2 + 2], row[h2 + 3]);
    case LI_YVYU_SWAP:
      return pack(row[h2 + (x % 2 == 0 ? 2 : 0)], row[h2 + 3], row[h2 + 1]);
    case LI_YUV422P:
      return pack(li::PlaneRow(img, 0, y)[x], li::PlaneRow(img, 1, y)[x / 2],
                  li::PlaneRow(img, 2, y)[x / 2]);
    case LI_YUV420P:
      return pack(li::PlaneRow(img, 0, y)[x], li::PlaneRow(img, 1, y / 2)[x / 2],
                  li::PlaneRow(img, 2, y / 2)[x / 2]);
    case LI_NV12:
    case LI_NV21: {
      const uint8_t* pair = li::PlaneRow(img, 1, y / 2) + 2 * (x / 2);
      const bool swap = static_cast<LiFormat>(img.format) == LI_NV21;
      return pack(li::PlaneRow(img, 0, y)[x], swap ? pair[1] : pair[0], swap ? pair[0] : pair[1]);
    }
    default:
      return 0;
  }
}

void liRectSetAll(LiRect* r, int32_t v) { r->left = r->top = r->right = r->bottom = v; }

// Scales a luma rectangle to chroma coordinates; a null rectangle becomes all zeros. Division
// drops the remainder, so edges 5 and 9 become 2 and 4.
void liRectForChroma(LiRect* out, const LiRect* r, LiFormat code) {
  if (!r) {
    liRectSetAll(out, 0);
    return;
  }
  *out = *r;
  if (LI_HALF_Y(code)) {
    out->left /= 2;
    out->top /= 2;
    out->right /= 2;
    out->bottom /= 2;
  } else if (LI_HALF_X(code)) {
    out->left /= 2;
    out->right /= 2;
  }
}

// Takes the larger value field by field, left and top included, so this is neither a union nor an
// intersection. The local result lets out be the same rectangle as a or b.
void liRectMax(LiRect* out, const LiRect* a, const LiRect* b) {
  const LiRect r = {a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
                    a->right > b->right ? a->right : b->right,
                    a->bottom > b->bottom ? a->bottom : b->bottom};
  *out = r;
}

void liMat3Invert(const float m[9], float out[9]) {
  const float det = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[1] * (m[3] * m[8] - m[6] * m[5]) +
                    m[2] * (m[7] * m[3] - m[6] * m[4]);
  // A singular matrix leaves out untouched and reports nothing, so the caller should fill out
  // beforehand.
  if (det == 0.0f) return;
  const float inv = 1.0f / det;
  // The transposed cofactors, divided by the determinant below. They are held locally so that out
  // may be m itself. For a diagonal of 2, 4, 1 the determinant is 8 and the result's diagonal is
  // 0.5, 0.25, 1.
  const float r[9] = {m[4] * m[8] - m[7] * m[5], m[7] * m[2] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
                      m[6] * m[5] - m[3] * m[8], m[0] * m[8] - m[6] * m[2], m[3] * m[2] - m[0] * m[5],
                      m[7] * m[3] - m[6] * m[4], m[6] * m[1] - m[7] * m[0], m[4] * m[0] - m[3] * m[1]};
  for (int i = 0; i < 9; ++i) out[i] = r[i] * inv;
}

}  // extern "C"
