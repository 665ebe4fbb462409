// Export of pictures and layers to files, and the low-level writer that
// encodes rows into a stream.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <cwctype>
#include <new>
#include <string>
#include <string_view>

#include "codecs/Codec.h"
#include "platform/FileIo.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFd.h"
#include "platform/Text.h"

namespace lumo {
namespace {

// A dot before the last slash belongs to a folder, so "/a.b/photo" has no extension. The result -1
// matches no format and makes the export fail.
int FormatFromName(const std::wstring& path) {
  size_t dot = path.rfind(L'.');
  size_t slash = path.rfind(L'/');
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return -1;
  std::wstring ext = path.substr(dot);
  for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
  if (ext == L".jpg" || ext == L".jpeg" || ext == L".jpe") return LUMO_FORMAT_JPEG;
  if (ext == L".png") return LUMO_FORMAT_PNG;
  if (ext == L".tif" || ext == L".tiff") return LUMO_FORMAT_TIFF;
  if (ext == L".bmp" || ext == L".dib") return LUMO_FORMAT_BMP;
  return -1;
}

// The record's path has to be ended by a zero within its 260 characters, so the longest one
// accepted has 259. An empty path is refused.
bool PathOf(const LUMO_FILE_RECORD* file, std::wstring& path) {
  if (!file) return false;
  size_t n = 0;
  while (n < 260 && file->path[n]) ++n;
  if (n == 0 || n == 260) return false;
  path.assign(file->path, n);
  return true;
}

// Out-of-range values fall back to 90 rather than to the nearest limit: both 0 and 101 give 90.
int JpegQuality(const void* options) {
  if (!options) return 90;
  int q = static_cast<const LUMO_JPEG_OPTIONS*>(options)->quality;
  return q >= 1 && q <= 100 ? q : 90;
}

bool Encode(int format, const void* options, const Layer& layer, std::vector<uint8_t>& out) {
  switch (format) {
    case LUMO_FORMAT_JPEG: return EncodeJpeg(layer, JpegQuality(options), out);
    case LUMO_FORMAT_PNG: return EncodePng(layer, out);
    case LUMO_FORMAT_TIFF: return EncodeTiff(layer, out);
    case LUMO_FORMAT_BMP: return EncodeBmp(layer, out);
    default: return false;
  }
}

// A working file: written in place and closed, flushes left to the system.
bool WriteScratch(const std::string& path, std::string_view bytes) {
  zx::UniqueFd out;
  // The target is truncated on opening, so a failure later on leaves an incomplete file behind.
  if (zx::Files().Open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, out) != 0) return false;
  // The result of close counts too, since some file systems report a write error only there.
  // Release gives up ownership first, so the descriptor is not closed twice.
  return zx::WriteAll(out.get(), bytes) == 0 && ::close(out.Release()) == 0;
}

// The encoded file with the picture's metadata, written where the request says.
int Write(const std::wstring& path, const Picture* picture, int format, int32_t width, int32_t height,
          const IO_OUTOPTION* request, std::vector<uint8_t>& bytes) {
  // The result is ignored on purpose of the contract: on false the bytes are unchanged, and the
  // picture is saved without its metadata.
  if (picture && format != LUMO_FORMAT_BMP) WriteMetadata(*picture, width, height, bytes);
  std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (request->flags & LUMO_OUT_SCRATCH) return WriteScratch(zx::WideToUtf8(path), view) ? 0 : -1;
  return zx::ReplaceFileAtomically(zx::WideToUtf8(path), view) ? 0 : -1;
}

int Export(const LUMO_FILE_RECORD* file, const Layer* layer, const Picture* picture, const IO_OUTOPTION* request) {
  std::wstring path;
  // The size is checked before the request's other fields are read. A larger structure is
  // accepted, a smaller one refused.
  if (!layer || !request || request->size < sizeof(IO_OUTOPTION) || !PathOf(file, path)) return -1;
  if (layer->rows.empty() || layer->Width() <= 0 || layer->Height() <= 0) return -1;
  int format = request->format == LUMO_FORMAT_BY_NAME ? FormatFromName(path) : request->format;
  // Catches a failed allocation here, so that the exception does not leave through the C functions
  // that call this.
  try {
    std::vector<uint8_t> bytes;
    if (!Encode(format, request->formatOptions, *layer, bytes)) return -1;
    return Write(path, picture, format, layer->Width(), layer->Height(), request, bytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

}  // namespace

// The low-level writer collects the rows and encodes them when closed.
struct ImageWriter {
  // Stays the first member, because the handles are told apart by their first word.
  uint32_t tag = kWriterTag;
  _FILESTREAM* stream = nullptr;
  int quality = 90;
  bool started = false;
  int32_t nextRow = 0;
  Layer layer;
};

// Frees the writer whatever the outcome, so the handle must not be used afterwards. It gives 0
// only when the encoded file has gone to the stream in full.
int CloseWriter(void* handle) {
  auto* writer = static_cast<ImageWriter*>(handle);
  int result = -1;
  try {
    std::vector<uint8_t> bytes;
    // A picture that was not started or lacks rows is not encoded: nothing reaches the stream and
    // the result is -1.
    if (writer->started && writer->nextRow == writer->layer.Height() &&
        EncodeJpeg(writer->layer, writer->quality, bytes)) {
      size_t done = 0;
      while (done < bytes.size()) {
        // At most 1 MiB per call: 2.5 MiB go out as 1, 1 and 0.5 when the stream takes everything
        // offered.
        uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(bytes.size() - done, 1u << 20));
        uint32_t wrote = writer->stream->write(writer->stream, bytes.data() + done, chunk);
        // A short count is fine, as the next turn goes on from there. Zero would loop for ever,
        // and a count above the chunk would carry done past the data.
        if (wrote == 0 || wrote > chunk) break;
        done += wrote;
      }
      if (done == bytes.size()) result = 0;
    }
  } catch (const std::bad_alloc&) {
  }
  writer->tag = 0;
  delete writer;
  return result;
}

}  // namespace lumo

using namespace lumo;

extern "C" {

int lumoExportImage(LumoFilter*, const LUMO_FILE_RECORD* file, void* handle, const IO_OUTOPTION* request) {
  Picture* picture = AsPicture(handle);
  // Only the first layer is exported, together with the picture's metadata.
  if (!picture || picture->layers.empty()) return -1;
  return Export(file, picture->layers.front().get(), picture, request);
}

int lumoExportLayer(LumoFilter*, const LUMO_FILE_RECORD* file, void* handle, const IO_OUTOPTION* request) {
  // No picture is passed, so the file gets no metadata. A null layer is refused in Export.
  return Export(file, AsLayer(handle), nullptr, request);
}

int lumoExportRows(LumoFilter*, const LUMO_FILE_RECORD* file, void* handle, const void* rows, int width, int height,
                   int stride, const IO_OUTOPTION* request) {
  // The picture is optional and only supplies metadata, but a handle that is given and not
  // recognised fails the call.
  const Picture* picture = handle ? AsPicture(handle) : nullptr;
  std::wstring path;
  if ((handle && !picture) || !rows || !request || request->size < sizeof(IO_OUTOPTION) || !PathOf(file, path))
    return -1;
  const int format = request->format == LUMO_FORMAT_BY_NAME ? FormatFromName(path) : request->format;
  // Rows are 24-bit BGR, so a width of 100 needs a stride of at least 300 either way. The sign is
  // removed in 64 bits, because the smallest int has no positive counterpart. With a negative
  // stride, rows points at the top row, the last one in memory.
  if (format != LUMO_FORMAT_JPEG || !SizeAllowed(width, height) ||
      (stride < 0 ? -int64_t{stride} : int64_t{stride}) < int64_t{width} * 3)
    return -1;
  try {
    std::vector<uint8_t> bytes;
    // The span refers to the caller's rows without copying them.
    const RowSpan span{static_cast<const uint8_t*>(rows), stride, width, height, 24};
    if (!EncodeJpeg(span, JpegQuality(request->formatOptions), bytes)) return -1;
    return Write(path, picture, format, width, height, request, bytes);
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

LumoImageWriter* lumoIOCreateImage(LumoFilter*, _FILESTREAM* stream, LUMO_WRITE_INFO* info, int, int) {
  // The structure's size has to match exactly here, unlike the export requests, where a larger one
  // passes.
  if (!stream || !stream->write || !info || info->size != sizeof(LUMO_WRITE_INFO)) return nullptr;
  if (info->format != LUMO_FORMAT_JPEG || info->colourType != 2 || (info->bitDepth != 24 && info->bitDepth != 8))
    return nullptr;
  if (!SizeAllowed(info->width, info->height)) return nullptr;
  auto* writer = new (std::nothrow) ImageWriter;
  if (!writer) return nullptr;
  // Only the pointer is kept and it is first written to in CloseWriter, so the stream has to live
  // until then.
  writer->stream = stream;
  writer->quality = JpegQuality(info->formatOptions);
  writer->layer.rect = {0, 0, info->width, info->height};
  writer->layer.depth = info->bitDepth;
  // The rectangle and depth are set beforehand because they describe the memory to allocate.
  if (!writer->layer.Allocate()) {
    delete writer;
    return nullptr;
  }
  info->orderFlags |= 1;
  return reinterpret_cast<LumoImageWriter*>(writer);
}

int lumoIOStartWriteImage(LumoImageWriter* handle) {
  auto* writer = reinterpret_cast<ImageWriter*>(handle);
  if (!writer || writer->tag != kWriterTag) return -1;
  // Rows are refused before this call, and CloseWriter encodes nothing without it.
  writer->started = true;
  return 0;
}

// Gives the number of rows taken, with 0 for a bad call as well as for a picture that is already
// full. Only the first plane is read.
int lumoIOWriteRows(LumoImageWriter* handle, int count, void* const* planes, int stride) {
  auto* writer = reinterpret_cast<ImageWriter*>(handle);
  if (!writer || writer->tag != kWriterTag || !writer->started || !planes || !planes[0] || count <= 0) return 0;
  const size_t rowBytes = writer->layer.stride;
  // Each copy takes a whole layer stride, so a caller's stride shorter than that would make it
  // read beyond the row.
  if (static_cast<size_t>(stride < 0 ? -static_cast<int64_t>(stride) : stride) < rowBytes) return 0;
  // Surplus rows are dropped: with 8 of 10 rows stored, a count of 4 stores 2 and returns 2.
  int n = std::min(count, writer->layer.Height() - writer->nextRow);
  const auto* row = static_cast<const uint8_t*>(planes[0]);
  // A negative stride steps backwards through the caller's memory, for bottom-up rows.
  for (int i = 0; i < n; ++i, row += stride) std::memcpy(writer->layer.Row(writer->nextRow++), row, rowBytes);
  return n;
}

void* lumoCreateBlock(int width, int rows, int depth) {
  if (width <= 0 || rows <= 0 || depth <= 0 || depth > 64) return nullptr;
  // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, which take 32 bytes.
  const int64_t stride = ((int64_t{width} * depth + 31) / 32) * 4;
  if (stride * rows > (int64_t{1} << 31)) return nullptr;
  // The block starts zeroed and belongs to the caller, who gives it back through lumoDestroyBlock.
  return std::calloc(static_cast<size_t>(rows), static_cast<size_t>(stride));
}

void lumoDestroyBlock(void* block) { std::free(block); }

}  // extern "C"
