// JPEG through libjpeg-turbo, row by row into BGR layer rows (or through a
// reducer for the fit and level modes), with the DCT doing the coarse part of
// reduced decodes.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/Codec.h"

namespace lumo {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

[[noreturn]] void OnError(j_common_ptr info) {
  longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Data that ends before the picture does (the file, or a scan at a marker)
// decodes as grey rows: that is a half-made picture, so it fails. A header
// may declare a size its data cannot hold; this is where that shows. Other
// warnings (stray bytes between markers) keep the picture.
void OnMessage(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
    longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void OnOutput(j_common_ptr) {}

// CMYK as Adobe writes it (inverted) to BGR.
void CmykRowToBgr(const uint8_t* in, uint8_t* out, JDIMENSION width, bool inverted) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    unsigned c = in[0], m = in[1], y = in[2], k = in[3];
    if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
    out[0] = static_cast<uint8_t>((y * k + 127) / 255);
    out[1] = static_cast<uint8_t>((m * k + 127) / 255);
    out[2] = static_cast<uint8_t>((c * k + 127) / 255);
  }
}

}  // namespace

namespace {

// Everything that changes after setjmp lives here, outside the frame that
// longjmp returns to.
struct JpegState {
  jpeg_decompress_struct info;
  ErrorManager errors;
  RowOutput output;
  std::vector<uint8_t> cmykRow;
};

bool Run(JpegState& s, Bytes bytes, const DecodeOptions& options, Picture& picture) {
  jpeg_decompress_struct& info = s.info;
  ErrorManager& errors = s.errors;
  RowOutput& output = s.output;
  std::vector<uint8_t>& cmykRow = s.cmykRow;
  info.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = OnError;
  errors.base.emit_message = OnMessage;
  errors.base.output_message = OnOutput;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // Progressive files keep every coefficient in memory: bound it.
  info.mem->max_memory_to_use = 1536L * 1024 * 1024;
  jpeg_mem_src(&info, bytes.data, static_cast<unsigned long>(bytes.size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || !SizeAllowed(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  picture.width = static_cast<int32_t>(info.image_width);
  picture.height = static_cast<int32_t>(info.image_height);
  if (options.headerOnly) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
  info.scale_num = 1;
  info.scale_denom = 1u << (options.scaleLevel < 0 ? 0 : options.scaleLevel > 3 ? 3 : options.scaleLevel);
  info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&info);
  // A reduced decode rounds its size up: the last column and row are
  // partial pixels, and the reducer places its taps over the exact extent.
  const double shrink = static_cast<double>(info.scale_denom);
  if (!output.Start(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height), false,
                    options, info.image_width / shrink, info.image_height / shrink)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_start_decompress(&info);
  if (cmyk) cmykRow.resize(static_cast<size_t>(info.output_width) * 4);
  bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < info.output_height) {
    if ((info.output_scanline & 63) == 0 && options.Cancelled()) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    const auto y = static_cast<int32_t>(info.output_scanline);
    JSAMPROW row = cmyk ? cmykRow.data() : output.Row(y);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) {
      jpeg_destroy_decompress(&info);
      return false;
    }
    if (cmyk) CmykRowToBgr(cmykRow.data(), output.Row(y), info.output_width, inverted);
    output.Done(y);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  auto layer = output.Finish();
  if (!layer) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace

bool DecodeJpeg(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  auto state = std::make_unique<JpegState>();
  return Run(*state, bytes, options, picture);
}

}  // namespace lumo
