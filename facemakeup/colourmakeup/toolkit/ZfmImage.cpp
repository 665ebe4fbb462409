// Image descriptors of the family: creation over the image library, per-format
// pixel access with the family's own read/write table, and resizing.
#include <algorithm>

#include "colourmakeup/ZfmToolkit.h"

namespace {

// The list of codes that pixel reads accept; ZFM_GetPixel and ZFM_ImageResize consult it before
// touching any sample.
bool Readable(uint32_t code) {
  switch (code) {
    case LI_GREY: case 0x13u: case 0x200013u: case 0x400013u: case 0x500013u: case 0x600013u:
    case LI_YUYV: case LI_UYVY: case LI_Y8U4V4: case LI_YYUV: case LI_YVYU_SWAP:
    case LI_YUV444P: case 0x10200013u: case LI_YUV422P: case LI_YUV420P: case LI_NV12: case LI_NV21:
      return true;
    default:
      return false;
  }
}

// Y0 Y1 U V, Y1 V Y0 U and the second full-chroma planar order are read only.
bool Writable(uint32_t code) {
  return Readable(code) && code != LI_YYUV && code != LI_YVYU_SWAP && code != 0x10200013u;
}

uint32_t Code(const LiImage* img) { return static_cast<uint32_t>(img->format); }

}  // namespace

extern "C" {

// Turns a format index into its code: 2 gives 0x20000013. Indices with a zero entry (9 to 11) and
// values outside the table come back unchanged. As the codes in the table are all above 16,
// mapping one a second time does no harm.
uint32_t ZFM_MapFormat(intptr_t index) {
  static const uint32_t kCodes[17] = {0x10000011u, 0x24000013u, 0x20000013u, 0x51000013u, 0x52800013u, 0x50000013u,
                                      0x30000013u, 0x23000013u, 0x21000013u, 0,           0,           0,
                                      0x13u,       0x22000013u, 0x500013u,   0x400013u,   0x1400013u};
  if (index >= 0 && index < 17 && kCodes[index] != 0) return kCodes[index];
  return static_cast<uint32_t>(index);
}

int32_t ZFM_ImageCreate(MemArena* arena, LiImage* img, uint32_t format, int32_t width, int32_t height) {
  *img = LiImage{};
  const int32_t rc = liImgCreate(arena, img, format, width, height);
  // Only a format failure keeps its meaning; any other failure of the image library is reported as
  // lack of memory.
  if (rc == LI_ERR_FORMAT) return ZFM_ERR_FORMAT;
  if (rc != LI_OK) return ZFM_ERR_MEMORY;
  if (LI_PLANAR(format) && ZFM_ImageSetPlanes(img) != ZFM_OK) {
    // A planar layout without known planes: the buffer is not handed out.
    liImgRelease(arena, img);
    return ZFM_ERR_FORMAT;
  }
  return ZFM_OK;
}

void ZFM_ImageRelease(MemArena* arena, LiImage* img) {
  // With planes set, a planar image is freed through plane0, because its data field then holds the
  // second plane's pitch and not an address.
  if (LI_PLANAR(Code(img)) && img->plane0) {
    liFree(arena, reinterpret_cast<void*>(img->plane0));
    img->plane0 = img->plane1 = img->plane2 = 0;
    return;
  }
  liImgRelease(arena, img);
}

int32_t ZFM_ImageSetPlanes(LiImage* img) {
  return liImgSetPlanes(img) == LI_OK ? ZFM_OK : ZFM_ERR_FORMAT;
}

int32_t ZFM_ImageOffset(LiImage* img, int32_t x, int32_t y) {
  return liImgOffset(img, x, y) == LI_OK ? ZFM_OK : ZFM_ERR_FORMAT;
}

void ZFM_ImageFill(LiImage* in, int32_t value) {
  // Works on a copy, so setting the planes here leaves the caller's descriptor as it was.
  LiImage img = *in;
  liImgSetPlanes(&img);
  const uint32_t code = Code(&img);
  const int32_t w = static_cast<int32_t>(img.width), h = static_cast<int32_t>(img.height);
  if (!LI_PLANAR(code)) {
    // Fills the pixel bytes of a row but at most its pitch, so padding after the pixels is left
    // alone. The lower limit of 1 keeps a zero sample or byte count from emptying the row.
    const int32_t row = std::min<int32_t>(static_cast<int32_t>(img.pitch), w * std::max(LI_SAMPLES(code), 1) *
                                                                                  std::max(LI_BYTES(code), 1));
    for (int32_t y = 0; y < h; ++y) liMemSet(reinterpret_cast<uint8_t*>(img.data) + y * img.pitch, value, row);
    return;
  }
  const uint32_t layout = LI_LAYOUT(code);
  const int32_t planes = layout == 0x41 || layout == 0x42 ? 2 : LI_SAMPLES(code);
  // Layouts 0x41 and 0x42 have one chroma plane whose rows take the full width in bytes; elsewhere
  // a halved width rounds up, so 19 pixels need 10 chroma bytes.
  const int32_t cw = LI_HALF_X(code) && layout != 0x41 && layout != 0x42 ? (w + 1) / 2 : w;
  const int32_t ch = LI_HALF_Y(code) ? (h + 1) / 2 : h;
  const intptr_t ptrs[3] = {img.plane0, img.plane1, img.plane2};
  // For planar images the data field carries the pitch of the second plane.
  const intptr_t pitches[3] = {img.pitch, img.data, img.pitch2};
  for (int32_t i = 0; i < planes; ++i) {
    const int32_t pw = i == 0 ? w : cw, ph = i == 0 ? h : ch;
    for (int32_t y = 0; y < ph; ++y)
      liMemSet(reinterpret_cast<uint8_t*>(ptrs[i]) + y * pitches[i], value, std::min<int32_t>(pw, pitches[i]));
  }
}

int32_t ZFM_ImageCopy(const LiImage* src, const LiImage* dst) {
  if (src == dst) return ZFM_OK;
  // Formats are compared as stored, so an index and the code it maps to count as different. Map
  // both before calling.
  if (src->format != dst->format) return ZFM_ERR_FORMAT;
  return liImgCopy(src, dst) == LI_OK ? ZFM_OK : ZFM_ERR_FORMAT;
}

uint32_t ZFM_GetPixel(const LiImage* img, int32_t x, int32_t y) {
  const uint32_t code = Code(img);
  // An unsupported format reads as 0, which a caller cannot tell from a pixel that really is 0.
  if (!Readable(code)) return 0;
  const uint32_t p = liImgGetPixel(img, x, y);
  // A grey sample reads as a neutral YUV grey.
  if (code == LI_GREY) return (p & 0xFF0000u) | 0x8080u;
  return p;
}

// Formats that cannot be written are skipped silently, so callers that must know have to check
// beforehand, as ZFM_ImageResize does.
void ZFM_SetPixel(const LiImage* img, int32_t x, int32_t y, uint32_t pixel) {
  if (Writable(Code(img))) liImgSetPixel(img, x, y, pixel);
}

int32_t ZFM_GetLuma(const LiImage* img, int32_t x, int32_t y) {
  return static_cast<int32_t>((ZFM_GetPixel(img, x, y) >> 16) & 0xFF);
}

// Two neighbours share four bytes, Y0 U Y1 V. For x = 3 the pair starts at byte 4: luma is byte 6,
// U byte 5 and V byte 7.
uint32_t ZFM_GetPixelYuyv(const uint8_t* row, int32_t x) {
  const uint8_t* pair = row + 4 * (x >> 1);
  return (uint32_t{row[2 * x]} << 16) | (uint32_t{pair[1]} << 8) | pair[3];
}

// Also replaces the chroma of the other pixel in the pair, so the later write of the two decides
// it.
void ZFM_SetPixelYuyv(uint8_t* row, int32_t x, uint32_t pixel) {
  uint8_t* pair = row + 4 * (x >> 1);
  row[2 * x] = static_cast<uint8_t>(pixel >> 16);
  pair[1] = static_cast<uint8_t>(pixel >> 8);
  pair[3] = static_cast<uint8_t>(pixel);
}

// Chooses the method by size: bilinear when both axes grow, a refusal when just one does, and
// nearest-pixel sampling when neither grows. Equal sizes take the last route, which then acts as a
// format conversion.
int32_t ZFM_ImageResize(const LiImage* src, const LiImage* dst) {
  const int32_t sw = static_cast<int32_t>(src->width), sh = static_cast<int32_t>(src->height);
  const int32_t tw = static_cast<int32_t>(dst->width), th = static_cast<int32_t>(dst->height);
  if (sw <= 0 || sh <= 0 || tw <= 0 || th <= 0) return ZFM_ERR_ARGUMENT;
  const uint32_t sc = Code(src), tc = Code(dst);
  if (!Readable(sc) || !Writable(tc)) return ZFM_ERR_FORMAT;
  const bool grow_x = tw > sw, grow_y = th > sh;
  if (grow_x && grow_y) {
    for (int32_t i = 0; i < sh; ++i) {
      // Each source pixel owns a block of the target, and a block ends where the next begins, so
      // there are no gaps or overlaps. Going from 2 to 5 rows gives rows 0 to 1 and 2 to 4. At the
      // last row the lower neighbour is the row itself.
      const int32_t y0 = i * th / sh, y1 = (i + 1) * th / sh, i1 = std::min(i + 1, sh - 1);
      for (int32_t j = 0; j < sw; ++j) {
        const int32_t x0 = j * tw / sw, x1 = (j + 1) * tw / sw, j1 = std::min(j + 1, sw - 1);
        const uint32_t p00 = ZFM_GetPixel(src, j, i), p01 = ZFM_GetPixel(src, j1, i);
        const uint32_t p10 = ZFM_GetPixel(src, j, i1), p11 = ZFM_GetPixel(src, j1, i1);
        // Never zero, because with both axes growing a block is at least one pixel wide and high.
        const int64_t area = int64_t{x1 - x0} * (y1 - y0);
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t x = x0; x < x1; ++x) {
            uint32_t out = 0;
            for (int shift = 16; shift >= 0; shift -= 8) {
              auto c = [shift](uint32_t p) { return int64_t{(p >> shift) & 0xFF}; };
              // The four weights add up to area. In a block 2 wide and 1 high with 100 on the left
              // and 200 on the right, the pixels become 100 and (100 + 200) / 2 = 150.
              const int64_t v = c(p00) * (x1 - x) * (y1 - y) + c(p01) * (x - x0) * (y1 - y) +
                                c(p10) * (x1 - x) * (y - y0) + c(p11) * (x - x0) * (y - y0);
              out |= static_cast<uint32_t>(v / area) << shift;
            }
            ZFM_SetPixel(dst, x, y, out);
          }
      }
    }
    return ZFM_OK;
  }
  // Growth along one axis is refused even when the other stays the same, as in 20 x 10 to 40 x 10.
  if (grow_x || grow_y) return ZFM_ERR_RESIZE;
  if (sc == LI_YUYV && tc == LI_YUYV) {
    // Source steps in 16.16 fixed point, rounded down so that positions stay inside the source.
    // The shift fits 32 bits while the source sides are below 65536.
    const uint32_t step_x = (static_cast<uint32_t>(sw) << 16) / static_cast<uint32_t>(tw);
    const uint32_t step_y = (static_cast<uint32_t>(sh) << 16) / static_cast<uint32_t>(th);
    for (int32_t y = 0; y < th; ++y) {
      const uint8_t* s = reinterpret_cast<const uint8_t*>(src->data) + ((y * step_y) >> 16) * src->pitch;
      uint8_t* t = reinterpret_cast<uint8_t*>(dst->data) + y * dst->pitch;
      for (int32_t x = 0; x + 1 < tw + 1; x += 2) {
        const int32_t s0 = static_cast<int32_t>((x * step_x) >> 16);
        // The target is filled a pair at a time, with luma sampled separately for the two pixels
        // and chroma taken from the second sample's pair. From 8 to 4 pixels, x = 2 reads luma at
        // 4 and 6 and chroma from bytes 13 and 15.
        const int32_t s1 = std::min(static_cast<int32_t>(((x + 1) * step_x) >> 16), sw - 1);
        t[2 * x] = s[2 * s0];
        if (x + 1 < tw) t[2 * x + 2] = s[2 * s1];
        t[2 * x + 1] = s[4 * (s1 >> 1) + 1];
        t[2 * x + 3] = s[4 * (s1 >> 1) + 3];
      }
    }
    return ZFM_OK;
  }
  if (sc == LI_GREY && tc == LI_GREY && sw == tw && sh == th) {
    liCopyRows(reinterpret_cast<void*>(dst->data), static_cast<int32_t>(dst->pitch),
               reinterpret_cast<void*>(src->data), static_cast<int32_t>(src->pitch), sw, sh);
    return ZFM_OK;
  }
  // Picks the source pixel by rounding down: from 6 to 4 columns the target takes columns 0, 1, 3
  // and 4. Going through the pixel calls lets the two formats differ.
  for (int32_t y = 0; y < th; ++y)
    for (int32_t x = 0; x < tw; ++x) ZFM_SetPixel(dst, x, y, ZFM_GetPixel(src, x * sw / tw, y * sh / th));
  return ZFM_OK;
}

}  // extern "C"
