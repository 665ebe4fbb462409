// The encoders: JPEG through libjpeg-turbo, PNG through libpng, TIFF with LZW
// through libtiff (in the module, codecs/TiffWrite.cpp), BMP our own. Each
// writes into memory; the caller decides where the bytes go.
#include <csetjmp>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/Codec.h"
#include "codecs/PngLibrary.h"
#include "codecs/Side.h"

namespace lumo {
namespace {

// ---- JPEG ----

struct JpegErrors {
  // Must stay the first member: libjpeg only knows the address of base, and OnJpegError casts that
  // address back to the whole struct to reach jump.
  jpeg_error_mgr base;
  jmp_buf jump;
};

// libjpeg requires error_exit not to return, so control goes back to the setjmp in RunJpeg, which
// cleans up and gives false.
[[noreturn]] void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
// Replaces the default, which prints messages to stderr.
void OnJpegOutput(j_common_ptr) {}

// State that lives across setjmp, outside the frame longjmp returns to.
struct JpegWrite {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  jpeg_destination_mgr destination{};
  // Owned here and freed by the destructor, so that each way out of RunJpeg, the error jump
  // included, releases it.
  unsigned char* buffer = nullptr;
  size_t capacity = 0;
  ~JpegWrite() { std::free(buffer); }
};

// The encoding goes into one buffer of half the raw size (pages never
// written cost nothing), grown by realloc, which moves large blocks without
// copying; growing from a small buffer copied and faulted in the whole file
// several times over.
void StartBuffer(j_compress_ptr) {}
void EndBuffer(j_compress_ptr) {}
// libjpeg calls this when free_in_buffer reaches zero, so the whole capacity is in use. A full
// buffer of 100000 bytes becomes one of 200000, with writing resumed at offset 100000 and 100000
// bytes free.
boolean GrowBuffer(j_compress_ptr info) {
  auto* s = static_cast<JpegWrite*>(info->client_data);
  const size_t used = s->capacity;
  auto* grown = static_cast<unsigned char*>(std::realloc(s->buffer, s->capacity * 2));
  // After a failed realloc the old block is still held in s->buffer for the destructor, and
  // ERREXIT does not come back.
  if (!grown) ERREXIT(info, JERR_OUT_OF_MEMORY);
  s->buffer = grown;
  s->capacity *= 2;
  // realloc may have moved the block, so the write position is rebuilt from the new base.
  s->destination.next_output_byte = s->buffer + used;
  s->destination.free_in_buffer = s->capacity - used;
  return TRUE;
}

bool RunJpeg(JpegWrite& s, const RowSpan& layer, int quality, std::vector<uint8_t>& out) {
  // The error handlers and the jump target are set before jpeg_create_compress, since that call
  // can already fail. The zeroed info makes the destroy call valid even then.
  s.info.err = jpeg_std_error(&s.errors.base);
  s.errors.base.error_exit = OnJpegError;
  s.errors.base.output_message = OnJpegOutput;
  if (setjmp(s.errors.jump)) {
    jpeg_destroy_compress(&s.info);
    return false;
  }
  jpeg_create_compress(&s.info);
  // Example: 4000 x 3000 at 24 bits is 36000000 raw bytes, so 18065536 are reserved. The constant
  // leaves room for the headers of very small pictures.
  s.capacity = static_cast<size_t>(layer.width) * static_cast<size_t>(layer.height) * (layer.depth / 8) / 2 + 65536;
  s.buffer = static_cast<unsigned char*>(std::malloc(s.capacity));
  if (!s.buffer) {
    jpeg_destroy_compress(&s.info);
    return false;
  }
  s.info.client_data = &s;
  s.destination.init_destination = StartBuffer;
  s.destination.empty_output_buffer = GrowBuffer;
  s.destination.term_destination = EndBuffer;
  // StartBuffer does nothing, so the first write position and free count have to be in place
  // before jpeg_start_compress.
  s.destination.next_output_byte = s.buffer;
  s.destination.free_in_buffer = s.capacity;
  s.info.dest = &s.destination;
  s.info.image_width = static_cast<JDIMENSION>(layer.width);
  s.info.image_height = static_cast<JDIMENSION>(layer.height);
  bool grey = layer.depth == 8;
  s.info.input_components = grey ? 1 : 3;
  s.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // The defaults depend on in_color_space and reset the quantisation tables, so this comes after
  // the colour space and before the quality.
  jpeg_set_defaults(&s.info);
  jpeg_set_quality(&s.info, quality < 1 ? 1 : quality > 100 ? 100 : quality, TRUE);
  s.info.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&s.info, TRUE);
  while (s.info.next_scanline < s.info.image_height) {
    // Row applies the signed stride, so bottom-up input is still encoded top row first. The cast
    // is needed because libjpeg's row type is not const; the compressor only reads the row.
    JSAMPROW row = const_cast<JSAMPROW>(layer.Row(static_cast<int32_t>(s.info.next_scanline)));
    jpeg_write_scanlines(&s.info, &row, 1);
  }
  jpeg_finish_compress(&s.info);
  // The length is valid only after jpeg_finish_compress has put out the last bytes. Until here out
  // is untouched, so a libjpeg error leaves it as it was.
  out.assign(s.buffer, s.buffer + (s.capacity - s.destination.free_in_buffer));
  jpeg_destroy_compress(&s.info);
  return true;
}

// ---- PNG ----

struct PngSink {
  std::vector<uint8_t>* out;
};

// Appends each piece libpng hands over, so after an error part of a file can remain in out;
// EncodePng clears it.
void PngWrite(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(Libpng().png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + length);
}
void PngFlush(png_structp) {}

struct PngWriteState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<uint8_t> row;
  // Runs on success and failure alike; libpng accepts pointers that are still null.
  ~PngWriteState() { Libpng().png_destroy_write_struct(&png, &info); }
};

bool RunPng(PngWriteState& s, const Layer& layer, std::vector<uint8_t>& out) {
  s.png = Libpng().png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!s.png) return false;
  s.info = Libpng().png_create_info_struct(s.png);
  if (!s.info) return false;
  // Errors in the libpng calls below jump back to here. The row buffer lives in s rather than in
  // this frame, so it is still released properly after a jump.
  if (setjmp(PngJumpBuffer(s.png))) return false;
  PngSink sink{&out};
  Libpng().png_set_write_fn(s.png, &sink, PngWrite, PngFlush);
  const Layer* mask = layer.mask.get();
  bool grey = layer.depth == 8;
  // Only a colour layer gets an alpha channel; the mask of a grey layer is not written.
  int type = grey ? PNG_COLOR_TYPE_GRAY : mask ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  const auto width = static_cast<png_uint_32>(layer.Width());
  Libpng().png_set_IHDR(s.png, s.info, width, static_cast<png_uint_32>(layer.Height()), 8, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  Libpng().png_write_info(s.png, s.info);
  if (!grey) Libpng().png_set_bgr(s.png);
  if (mask) s.row.resize(static_cast<size_t>(width) * 4);
  for (int32_t y = 0; y < layer.Height(); ++y) {
    const uint8_t* colour = layer.Row(y);
    if (!mask || grey) {
      Libpng().png_write_row(s.png, const_cast<png_bytep>(colour));
      continue;
    }
    const uint8_t* alpha = mask->Row(y);
    uint8_t* o = s.row.data();
    for (png_uint_32 x = 0; x < width; ++x, o += 4, colour += 3) {
      // The order is B, G, R, A; png_set_bgr makes libpng store it as R, G, B, A.
      o[0] = colour[0], o[1] = colour[1], o[2] = colour[2], o[3] = alpha[x];
    }
    Libpng().png_write_row(s.png, s.row.data());
  }
  Libpng().png_write_end(s.png, nullptr);
  return true;
}

// Little-endian, as BMP needs, into bytes that must already exist: Put32 of 54 stores 36 00 00 00
// in hex.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v), out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The formats that keep the mask read it row for row with the layer: a mask
// of another size (resized through its own handle) fails the encode.
bool MaskFits(const Layer& layer) {
  return !layer.mask || (layer.mask->Width() == layer.Width() && layer.mask->Height() == layer.Height());
}

}  // namespace

bool EncodeJpeg(const Layer& layer, int quality, std::vector<uint8_t>& out) {
  return EncodeJpeg(RowSpan{layer.Row(0), static_cast<ptrdiff_t>(layer.stride), layer.Width(), layer.Height(), layer.depth},
                    quality, out);
}

// Both JPEG paths end here. The size is checked only for being positive: a side beyond libjpeg's
// own limit raises an error inside RunJpeg and comes back as false.
bool EncodeJpeg(const RowSpan& rows, int quality, std::vector<uint8_t>& out) {
  if ((rows.depth != 24 && rows.depth != 8) || !rows.first || rows.width <= 0 || rows.height <= 0) return false;
  auto state = std::make_unique<JpegWrite>();
  return RunJpeg(*state, rows, quality, out);
}

bool EncodePng(const Layer& layer, std::vector<uint8_t>& out) {
  // LoadPng is tested last, so the library is asked for only when the layer can be encoded, and
  // before RunPng calls into it. The vector should come in empty, because PngWrite appends.
  if ((layer.depth != 24 && layer.depth != 8) || !MaskFits(layer) || !LoadPng()) return false;
  auto state = std::make_unique<PngWriteState>();
  if (RunPng(*state, layer, out)) return true;
  out.clear();
  return false;
}

bool EncodeTiff(const Layer& layer, std::vector<uint8_t>& out) {
  if ((layer.depth != 24 && layer.depth != 8) || !MaskFits(layer)) return false;
  const SideApi* side = Side();
  // Without the side module TIFF cannot be written, and the result is false with out empty.
  if (side && side->encodeTiff(layer, out)) return true;
  out.clear();
  return false;
}

// 24 bits, rows bottom-up and padded to 4 bytes; a grey layer is spread
// over the three channels.
bool EncodeBmp(const Layer& layer, std::vector<uint8_t>& out) {
  if (layer.depth != 24 && layer.depth != 8) return false;
  const int64_t width = layer.Width(), height = layer.Height();
  // Example: 5 pixels are 120 bits, rounded up to 128, so a row takes 16 bytes: 15 of colour and 1
  // of padding.
  const int64_t stride = ((width * 24 + 31) / 32) * 4;
  const int64_t bytes = 54 + stride * height;
  if (bytes > 0x7FFFFFFF) return false;
  // The zero fill supplies the row padding and the header fields not set below, such as the
  // compression.
  out.assign(static_cast<size_t>(bytes), 0);
  out[0] = 'B', out[1] = 'M';
  Put32(out, 2, static_cast<uint32_t>(bytes));
  Put32(out, 10, 54);
  Put32(out, 14, 40);
  Put32(out, 18, static_cast<uint32_t>(width));
  // A positive height declares bottom-up rows, which the loop below has to match: with 3 rows, y =
  // 0 goes to the last row in the file.
  Put32(out, 22, static_cast<uint32_t>(height));
  Put16(out, 26, 1);
  Put16(out, 28, 24);
  Put32(out, 34, static_cast<uint32_t>(stride * height));
  Put32(out, 38, 2835);
  Put32(out, 42, 2835);
  for (int64_t y = 0; y < height; ++y) {
    uint8_t* o = out.data() + 54 + (height - 1 - y) * stride;
    const uint8_t* in = layer.Row(static_cast<int32_t>(y));
    if (layer.depth == 24) {
      std::memcpy(o, in, static_cast<size_t>(width) * 3);
    } else {
      for (int64_t x = 0; x < width; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = in[x];
    }
  }
  return true;
}

}  // namespace lumo
