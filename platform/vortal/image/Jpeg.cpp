// JPEG through libjpeg-turbo.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include "image/Decoders.h"

namespace zx::vortal::detail {

namespace {
// The mgr field must stay first: OnError casts the library's pointer to it back to the whole
// struct.
struct ErrorJump {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
// The library's default handler exits the process, and error_exit must not return, so this jumps
// back into DecodeJpeg.
void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr) {}
}  // namespace

bool DecodeJpeg(const uint8_t* bytes, size_t size, Decoded* out) {
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  jpeg_decompress_struct cinfo{};
  ErrorJump err{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.output_message = OnMessage;
  // Nothing with a destructor lives between setjmp and longjmp.
  if (setjmp(err.jump)) {
    // Also reached when creation itself fails; cinfo starts zeroed, so destroying it then is
    // harmless.
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Must come after the header is read, which sets the default, and before decompression starts.
  // B, G, R, A in memory is an ARGB uint32_t on a little-endian machine.
  cinfo.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width == 0 || cinfo.output_height == 0 || cinfo.output_width > kMaxImageSide ||
      cinfo.output_height > kMaxImageSide) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out->width = static_cast<int>(cinfo.output_width);
  out->height = static_cast<int>(cinfo.output_height);
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(&out->pixels[static_cast<size_t>(cinfo.output_scanline) * out->width]);
    // Each call advances output_scanline, which moves the row pointer and ends the loop.
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  // JPEG has no alpha; at full opacity, straight and premultiplied values are the same.
  for (uint32_t& p : out->pixels) p |= 0xFF000000u;
  return true;
}

}  // namespace zx::vortal::detail
