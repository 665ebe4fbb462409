// PNG through libpng's row reader: every colour type and depth comes out as
// 8-bit BGR rows (with the alpha as a mask when it is kept), row by row into
// the output, so that a reduced import never holds the full picture (an
// interlaced file still needs the whole picture for its passes). Without the
// mask, a partly transparent pixel is its colour times its alpha over black,
// on the encoded values (not in linear light) at the file's depth, as other
// readers compose it.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "codecs/Codec.h"
#include "codecs/PngLibrary.h"
#include "platform/Zlib.h"

namespace lumo {
namespace {

uint32_t Be16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Whether the compressed data can inflate to the rows the header declares:
// deflate gives at most kMaxDeflateRatio bytes per byte. Checked before
// anything of the picture's size exists.
bool StreamHoldsPicture(Bytes bytes) {
  // Signature, then IHDR: length, type, width, height, depth, colour type.
  if (bytes.size < 8 + 8 + 13) return false;
  const uint8_t* ihdr = bytes.data + 16;
  const uint64_t width = Be32(ihdr), height = Be32(ihdr + 4), depth = ihdr[8];
  const uint8_t type = ihdr[9];
  const uint64_t channels = type == 2 ? 3 : type == 4 ? 2 : type == 6 ? 4 : 1;
  const uint64_t rows = height * ((width * channels * depth + 7) / 8);
  uint64_t compressed = 0;
  for (size_t at = 8; bytes.size - at >= 8;) {
    const uint64_t length = Be32(bytes.data + at);
    const bool data = std::memcmp(bytes.data + at + 4, "IDAT", 4) == 0;
    const uint64_t left = bytes.size - at - 8;
    if (data) compressed += std::min(length, left);
    if (length + 4 >= left) break;
    at += 12 + static_cast<size_t>(length);
  }
  return compressed * kMaxDeflateRatio >= rows;
}

void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(v >> shift);
}

void PutChunk(std::string& out, const char* type, const std::string& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out += type;
  out += data;
  // Without zlib MakePng gives no file, so the sum is never read.
  const zx::ZlibLibrary* zlib = zx::Zlib();
  PutBe32(out, zlib ? static_cast<uint32_t>(zlib->crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                                                         static_cast<uInt>(out.size() - start)))
                    : 0);
}

// What the colour of an 8-bit sample becomes, by its alpha: the colour kept
// beside a mask, and that colour composed on black when the alpha is not
// kept. Earlier releases read PNGs through libpng's simplified reader, which
// applies a file's gamma; the kept colours are taken from that reader once,
// on a picture holding every colour at every alpha (or every palette entry)
// with the file's colour chunks, so that 8-bit files keep their colours.
struct Transfer {
  std::array<uint8_t, 256 * 256> kept{}, composited{};  // [alpha * 256 + colour]
  bool identity = true;                                 // kept[a][c] == c
  // A palette file's entries, BGR, and their alpha.
  std::array<uint8_t, 256 * 3> paletteKept{}, paletteComposited{};
  std::array<uint8_t, 256> paletteAlpha{};
};

// A PNG of the given header fields and chunks over one IDAT of `raw` rows.
std::string MakePng(uint32_t width, uint32_t height, uint8_t type, const std::string& chunks, const std::string& raw) {
  const zx::ZlibLibrary* zlib = zx::Zlib();
  if (!zlib) return {};
  uLongf packedSize = zlib->compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (zlib->compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                      reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1) != Z_OK)
    return {};
  packed.resize(packedSize);
  std::string file = "\x89PNG\r\n\x1A\n";
  std::string header;
  PutBe32(header, width);
  PutBe32(header, height);
  header += {8, static_cast<char>(type), 0, 0, 0};
  PutChunk(file, "IHDR", header);
  file += chunks;
  PutChunk(file, "IDAT", packed);
  PutChunk(file, "IEND", "");
  return file;
}

// The file through the simplified reader, as BGRA.
bool ReadSimply(const std::string& file, std::vector<uint8_t>& bgra) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!Libpng().png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
  image.format = PNG_FORMAT_BGRA;
  bgra.assign(PNG_IMAGE_SIZE(image), 0);
  const bool ok = Libpng().png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr) != 0;
  Libpng().png_image_free(&image);
  return ok;
}

// The colour times the alpha, rounded: compositing on black in the encoded
// space, exact at every depth (the divisors are odd, so never a tie).
constexpr uint8_t OnBlack8(uint32_t colour, uint32_t alpha) { return static_cast<uint8_t>((colour * alpha + 127) / 255); }
constexpr uint32_t OnBlack16(uint32_t colour, uint32_t alpha) { return (colour * alpha + 32767) / 65535; }
// A 16-bit sample rounded to 8 bits, as libpng's scaling gives it.
constexpr uint8_t Round8(uint32_t v) { return static_cast<uint8_t>((v * 255 + 32767) / 65535); }

bool MakeTransfer(const std::string& colourChunks, Transfer& t) {
  std::string raw;
  raw.reserve(256 * (1 + 256 * 4));
  for (int a = 0; a < 256; ++a) {
    raw += '\0';
    for (int c = 0; c < 256; ++c) raw += {static_cast<char>(c), static_cast<char>(c), static_cast<char>(c), static_cast<char>(a)};
  }
  std::vector<uint8_t> bgra;
  if (!ReadSimply(MakePng(256, 256, 6, colourChunks, raw), bgra)) return false;
  for (size_t i = 0; i < t.kept.size(); ++i) {
    t.kept[i] = bgra[i * 4 + 1];
    t.composited[i] = OnBlack8(t.kept[i], static_cast<uint32_t>(i >> 8));
    if (t.kept[i] != (i & 255)) t.identity = false;
  }
  return true;
}

// A palette's entries as the simplified reader gave them: every index once.
// Indexes past the palette's end read as opaque black.
bool MakePaletteTransfer(png_structp png, png_infop info, const std::string& colourChunks, Transfer& t) {
  png_colorp entries = nullptr;
  int count = 0;
  if (!Libpng().png_get_PLTE(png, info, &entries, &count) || count <= 0 || count > 256) return false;
  std::string chunks = colourChunks, plte;
  for (int i = 0; i < count; ++i) plte += {static_cast<char>(entries[i].red), static_cast<char>(entries[i].green), static_cast<char>(entries[i].blue)};
  PutChunk(chunks, "PLTE", plte);
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  if (Libpng().png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) && alphas && alphaCount > 0)
    PutChunk(chunks, "tRNS", std::string(reinterpret_cast<const char*>(alphas), static_cast<size_t>(std::min(alphaCount, count))));
  std::string raw(1, '\0');
  for (int i = 0; i < count; ++i) raw += static_cast<char>(i);
  std::vector<uint8_t> bgra;
  if (!ReadSimply(MakePng(static_cast<uint32_t>(count), 1, 3, chunks, raw), bgra)) return false;
  t.paletteAlpha.fill(255);
  for (int i = 0; i < count; ++i) {
    std::memcpy(&t.paletteKept[3 * i], &bgra[4 * i], 3);
    t.paletteAlpha[i] = bgra[4 * i + 3];
    for (int c = 0; c < 3; ++c) t.paletteComposited[3 * i + c] = OnBlack8(t.paletteKept[3 * i + c], t.paletteAlpha[i]);
  }
  return true;
}

// Files without colour chunks all share one transfer.
const Transfer* PlainTransfer() {
  static const Transfer* plain = [] {
    auto* t = new Transfer;
    if (!MakeTransfer("", *t)) {
      delete t;
      return static_cast<Transfer*>(nullptr);
    }
    return t;
  }();
  return plain;
}

[[noreturn]] void OnError(png_structp png, png_const_charp) {
  Libpng().png_longjmp(png, 1);
  std::abort();  // through a pointer the compiler no longer knows it does not return
}
void OnWarning(png_structp, png_const_charp) {}

// Everything that changes after setjmp lives here, outside the frame that
// longjmp returns to.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Bytes bytes;
  size_t at = 0;
  RowOutput output;
  std::string chunks;
  std::unique_ptr<Transfer> ownTransfer;
  const Transfer* transfer = nullptr;
  std::vector<uint8_t> row;
  PixelMemory whole;  // an interlaced picture, for its passes to fill

  ~PngState() {
    if (png) Libpng().png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void ReadBytes(png_structp png, png_bytep out, size_t n) {
  auto* s = static_cast<PngState*>(Libpng().png_get_io_ptr(png));
  if (n > s->bytes.size - s->at) Libpng().png_error(png, "short file");
  std::memcpy(out, s->bytes.data + s->at, n);
  s->at += n;
}

// The file's gAMA and sRGB chunks as libpng kept them, for the transfer.
std::string ColourChunks(png_structp png, png_infop info) {
  std::string chunks;
  png_fixed_point gamma = 0;
  if (Libpng().png_get_gAMA_fixed(png, info, &gamma)) {
    std::string data;
    PutBe32(data, static_cast<uint32_t>(gamma));
    PutChunk(chunks, "gAMA", data);
  }
  int intent = 0;
  if (Libpng().png_get_sRGB(png, info, &intent)) PutChunk(chunks, "sRGB", std::string(1, static_cast<char>(intent)));
  return chunks;
}

// A 16-bit BGRA row (big-endian, as stored) composed on black: at 16 bits,
// then rounded to 8 as every 16-bit sample is; a file's colour chunks apply
// to the colour as for 8-bit files.
void PutDeepRow(const Transfer& t, const uint8_t* in, uint8_t* colour, int32_t width) {
  if (t.identity) {
    for (int32_t x = 0; x < width; ++x, in += 8, colour += 3) {
      const uint32_t alpha = Be16(in + 6);
      for (int c = 0; c < 3; ++c) colour[c] = Round8(OnBlack16(Be16(in + 2 * c), alpha));
    }
    return;
  }
  for (int32_t x = 0; x < width; ++x, in += 8, colour += 3) {
    const uint32_t alpha = Be16(in + 6);
    for (int c = 0; c < 3; ++c)
      colour[c] = Round8(OnBlack16(t.kept[Round8(alpha) * 256 + Round8(Be16(in + 2 * c))] * 257u, alpha));
  }
}

// One transformed row (BGR, BGRA when the file has alpha, 16-bit BGRA when
// `deep`, or palette indexes) into row y, whose colour row the output gave
// as `colour`.
void PutRow(PngState& s, const uint8_t* in, uint8_t* colour, int32_t y, int channels, int32_t width, bool deep) {
  uint8_t* mask = s.output.MaskRow(y);
  const Transfer& t = *s.transfer;
  if (deep) {
    PutDeepRow(t, in, colour, width);
  } else if (channels == 1) {
    const uint8_t* entries = mask ? t.paletteKept.data() : t.paletteComposited.data();
    for (int32_t x = 0; x < width; ++x) {
      std::memcpy(colour + 3 * x, entries + 3 * in[x], 3);
      if (mask) mask[x] = t.paletteAlpha[in[x]];
    }
  } else if (channels == 3) {
    if (in != colour) std::memcpy(colour, in, static_cast<size_t>(width) * 3);
    if (!t.identity) {
      const uint8_t* opaque = t.composited.data() + 255 * 256;
      for (size_t i = 0; i < static_cast<size_t>(width) * 3; ++i) colour[i] = opaque[colour[i]];
    }
  } else {
    const uint8_t* table = mask ? t.kept.data() : t.composited.data();
    for (int32_t x = 0; x < width; ++x, in += 4) {
      const uint8_t* byAlpha = table + in[3] * 256;
      colour[3 * x] = byAlpha[in[0]];
      colour[3 * x + 1] = byAlpha[in[1]];
      colour[3 * x + 2] = byAlpha[in[2]];
      if (mask) mask[x] = in[3];
    }
  }
  s.output.Done(y);
}

bool Run(PngState& s, const DecodeOptions& options, Picture& picture) {
  s.png = Libpng().png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!s.png) return false;
  s.info = Libpng().png_create_info_struct(s.png);
  if (!s.info) return false;
  if (setjmp(PngJumpBuffer(s.png))) return false;
  Libpng().png_set_read_fn(s.png, &s, ReadBytes);
  Libpng().png_read_info(s.png, s.info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, type = 0, interlace = 0;
  Libpng().png_get_IHDR(s.png, s.info, &width, &height, &depth, &type, &interlace, nullptr, nullptr);
  if (!SizeAllowed(width, height) || !StreamHoldsPicture(s.bytes)) return false;
  picture.width = static_cast<int32_t>(width);
  picture.height = static_cast<int32_t>(height);
  if (options.headerOnly) return true;

  s.chunks = ColourChunks(s.png, s.info);
  const bool palette = type == PNG_COLOR_TYPE_PALETTE;
  if (palette) {
    s.ownTransfer = std::make_unique<Transfer>();
    if (MakePaletteTransfer(s.png, s.info, s.chunks, *s.ownTransfer)) s.transfer = s.ownTransfer.get();
  } else if (s.chunks.empty()) {
    s.transfer = PlainTransfer();
  } else {
    s.ownTransfer = std::make_unique<Transfer>();
    if (MakeTransfer(s.chunks, *s.ownTransfer)) s.transfer = s.ownTransfer.get();
  }
  if (!s.transfer) return false;

  // 16-bit samples are sRGB-encoded like 8-bit ones: rounded to 8 bits,
  // v × 255 / 65535, which is what the scaling transform gives. An alpha
  // that is not kept is composed at 16 bits first.
  const bool deep = depth == 16 && (type & PNG_COLOR_MASK_ALPHA) && !options.keepAlpha;
  if (palette) {
    Libpng().png_set_packing(s.png);  // an index a byte
  } else {
    Libpng().png_set_expand(s.png);
    if (depth == 16 && !deep) Libpng().png_set_scale_16(s.png);
    if (!(type & PNG_COLOR_MASK_COLOR)) Libpng().png_set_gray_to_rgb(s.png);
    Libpng().png_set_bgr(s.png);
  }
  const int passes = Libpng().png_set_interlace_handling(s.png);
  Libpng().png_read_update_info(s.png, s.info);
  const int channels = Libpng().png_get_channels(s.png, s.info);
  const size_t rowBytes = Libpng().png_get_rowbytes(s.png, s.info);
  if ((channels != (palette ? 1 : 3) && channels != 4) || (deep && channels != 4) ||
      rowBytes != static_cast<size_t>(width) * channels * (deep ? 2 : 1))
    return false;
  const bool alpha = channels == 4 || (palette && Libpng().png_get_valid(s.png, s.info, PNG_INFO_tRNS));

  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  if (!s.output.Start(w, h, options.keepAlpha && alpha, options)) return false;
  if (passes > 1) {
    // Zeroed lazily: only the pages the passes write become memory.
    if (!s.whole.Allocate(rowBytes * height)) return false;
    for (int pass = 0; pass < passes; ++pass) {
      for (int32_t y = 0; y < h; ++y) Libpng().png_read_row(s.png, s.whole.data() + rowBytes * y, nullptr);
      if (options.Cancelled()) return false;
    }
    for (int32_t y = 0; y < h; ++y) PutRow(s, s.whole.data() + rowBytes * y, s.output.Row(y), y, channels, w, deep);
  } else {
    s.row.resize(rowBytes);
    for (int32_t y = 0; y < h; ++y) {
      if ((y & 63) == 0 && options.Cancelled()) return false;
      // Plain BGR goes straight into the output row.
      uint8_t* colour = s.output.Row(y);
      uint8_t* target = channels == 3 && s.transfer->identity ? colour : s.row.data();
      Libpng().png_read_row(s.png, target, nullptr);
      PutRow(s, target, colour, y, channels, w, deep);
    }
  }
  return true;
}

}  // namespace

bool DecodePng(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  if (!LoadPng()) return false;
  auto state = std::make_unique<PngState>();
  state->bytes = bytes;
  if (!Run(*state, options, picture)) return false;
  if (options.headerOnly) return true;
  if (options.Cancelled()) return false;
  auto layer = state->output.Finish();
  if (!layer) return false;
  picture.layers.push_back(std::move(layer));
  return true;
}

}  // namespace lumo
