// JPEG through libjpeg-turbo, row by row into BGR layer rows (or through a
// reducer for the fit and level modes), with the DCT doing the coarse part of
// reduced decodes; from memory, or from memory and then the rest of the file.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "codecs/Codec.h"
#include "codecs/JpegEighth.h"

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

// The file's start from memory, then the rest of the file a piece at a
// time. At the file's end it does what the memory source does at the end of
// its bytes: a warning (which fails the picture) and an end marker.
struct TailSource {
  jpeg_source_mgr base;
  const FileTail* tail = nullptr;
  uint64_t next = 0;  // the file offset read next
  // Where the rest is read: the start's memory, or a piece of its own
  // taken at the first read (a header read seldom needs one).
  uint8_t* piece = nullptr;
  size_t pieceSize = 0;
  std::unique_ptr<uint8_t[]> own;
};

void InitTail(j_decompress_ptr) {}
void TermTail(j_decompress_ptr) {}

// The next piece of the file from `offset` into the source's piece memory:
// its size, 0 at the file's end or on an error.
ssize_t ReadPiece(TailSource& source, uint64_t offset) {
  ssize_t got = 0;
  if (!source.piece) {
    constexpr size_t kPiece = 64 * 1024;
    source.own.reset(new (std::nothrow) uint8_t[kPiece]);
    source.piece = source.own.get();
    source.pieceSize = source.piece ? kPiece : 0;
  }
  if (source.piece && offset < source.tail->size) {
    const auto want = static_cast<size_t>(std::min<uint64_t>(source.pieceSize, source.tail->size - offset));
    do {
      got = ::pread(source.tail->fd, source.piece, want, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
  }
  return got < 0 ? 0 : got;
}

boolean FillFromTail(j_decompress_ptr info) {
  auto* source = reinterpret_cast<TailSource*>(info->src);
  const ssize_t got = ReadPiece(*source, source->next);
  if (got <= 0) {
    static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
    WARNMS(info, JWRN_JPEG_EOF);
    source->base.next_input_byte = kEnd;
    source->base.bytes_in_buffer = 2;
    return TRUE;
  }
  source->next += static_cast<uint64_t>(got);
  source->base.next_input_byte = source->piece;
  source->base.bytes_in_buffer = static_cast<size_t>(got);
  return TRUE;
}

void SkipInTail(j_decompress_ptr info, long count) {
  jpeg_source_mgr* source = info->src;
  if (count <= 0) return;
  while (count > static_cast<long>(source->bytes_in_buffer)) {
    count -= static_cast<long>(source->bytes_in_buffer);
    source->fill_input_buffer(info);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= static_cast<size_t>(count);
}

// The scan's bytes for the eighth-size decoder: what libjpeg's source holds,
// then, for a streamed file, the rest a piece at a time. The source itself
// is left as it was, but its piece memory may be read over: Rewind makes
// libjpeg read the scan again from the file.
class ScanFeed final : public ScanBytes {
 public:
  ScanFeed(jpeg_source_mgr& source, TailSource* tail)
      : source_(source),
        tail_(tail),
        next_(tail ? tail->next : 0),
        start_(tail ? tail->next - source.bytes_in_buffer : 0) {}

  bool Next(const uint8_t*& data, size_t& size) override {
    if (first_) {
      first_ = false;
      if (source_.bytes_in_buffer > 0) {
        data = source_.next_input_byte;
        size = source_.bytes_in_buffer;
        return true;
      }
    }
    if (!tail_) return false;
    const ssize_t got = ReadPiece(*tail_, next_);
    if (got <= 0) return false;
    readOver_ = true;
    next_ += static_cast<uint64_t>(got);
    data = tail_->piece;
    size = static_cast<size_t>(got);
    return true;
  }

  void Rewind() {
    if (!readOver_) return;
    tail_->next = start_;
    source_.bytes_in_buffer = 0;
  }

 private:
  jpeg_source_mgr& source_;
  TailSource* tail_;
  uint64_t next_, start_;
  bool first_ = true, readOver_ = false;
};

}  // namespace

namespace {

// Everything that changes after setjmp lives here, outside the frame that
// longjmp returns to.
struct JpegState {
  jpeg_decompress_struct info;
  ErrorManager errors;
  RowOutput output;
  std::vector<uint8_t> cmykRow;
  TailSource tail;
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
  if (options.tail) {
    TailSource& tail = s.tail;
    // The decoder asks for more only once it has read all it was given, so
    // a full decode may read the rest over the start; a header read may stop
    // short of the start's end and the start be read again.
    if (!options.headerOnly && options.tail->reuse && options.tail->reuseSize > 0) {
      tail.piece = options.tail->reuse;
      tail.pieceSize = options.tail->reuseSize;
    }
    tail.tail = options.tail;
    tail.next = bytes.size;
    tail.base.init_source = InitTail;
    tail.base.fill_input_buffer = FillFromTail;
    tail.base.skip_input_data = SkipInTail;
    tail.base.resync_to_restart = jpeg_resync_to_restart;
    tail.base.term_source = TermTail;
    tail.base.next_input_byte = bytes.data;
    tail.base.bytes_in_buffer = bytes.size;
    info.src = &tail.base;
  } else {
    jpeg_mem_src(&info, bytes.data, static_cast<unsigned long>(bytes.size));
  }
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
  if (options.scaleEighths >= 1 && options.scaleEighths <= 8) {
    info.scale_num = static_cast<unsigned>(options.scaleEighths);
    info.scale_denom = 8;
  } else {
    info.scale_num = 1;
    info.scale_denom = 1u << (options.scaleLevel < 0 ? 0 : options.scaleLevel > 3 ? 3 : options.scaleLevel);
  }
  info.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&info);
  // A reduced decode rounds its size up: the last column and row are
  // partial pixels, and the reducer places its taps over the exact extent.
  const double shrink = static_cast<double>(info.scale_denom) / info.scale_num;
  auto startOutput = [&] {
    return output.Start(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height), false,
                        options, info.image_width / shrink, info.image_height / shrink);
  };
  if (!startOutput()) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // An eighth-size picture decodes faster without libjpeg's entropy decoder.
  if (!cmyk && info.scale_num * 8 == info.scale_denom) {
    ScanFeed feed(*info.src, options.tail ? &s.tail : nullptr);
    switch (DecodeEighth(info, feed, output, options)) {
      case EighthDecode::kDone: {
        jpeg_destroy_decompress(&info);
        auto layer = output.Finish();
        if (!layer) return false;
        picture.layers.push_back(std::move(layer));
        return true;
      }
      case EighthDecode::kFailed:
        jpeg_destroy_decompress(&info);
        return false;
      case EighthDecode::kNotTaken:
        // Rows it gave are given again, to a fresh layer.
        feed.Rewind();
        output.Finish();
        if (!startOutput()) {
          jpeg_destroy_decompress(&info);
          return false;
        }
        break;
    }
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
