// The built-in decoders. Each reads a whole file held in memory into a
// picture: its stored size in width and height, and, unless only the header
// is asked for, 24-bit BGR layers top row first (with an 8-bit mask when the
// alpha is wanted). Every error, short file or size beyond the limit gives
// false, and the picture is then thrown away by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Model.h"

namespace lumo {

// An open file whose start is in memory: a large JPEG without metadata is
// decoded from there, the rest read a piece at a time, so that the whole
// file never takes fresh memory.
struct FileTail {
  int fd = -1;
  // The whole file's size when it was opened: no more is read.
  uint64_t size = 0;
  // The memory that holds the file's start, which a full decode reads the
  // rest into once it has read past the start (its pages are in already);
  // null: the decoder takes memory of its own. The caller reads what it
  // needs of the start before that decode.
  uint8_t* reuse = nullptr;
  size_t reuseSize = 0;
};

struct DecodeOptions {
  bool headerOnly = false;
  // Alpha kept as the colour layer's mask.
  bool keepAlpha = false;
  // Every layer of a layered file (else its merged image).
  bool allLayers = false;
  // JPEG only: decode at 1/2^level through the DCT (0 to 3).
  int scaleLevel = 0;
  // JPEG only: decode at eighths/8 through the DCT (1 to 8) instead; 0 off.
  int scaleEighths = 0;
  // The fit and level modes' size. Every decoder then gives its one layer
  // already reduced to it, its rows reduced as they are read; a PSD's
  // layers (never asked for reduced) stay at full size.
  int32_t reduceWidth = 0, reduceHeight = 0;
  LumoCancelProc cancel = nullptr;
  void* callbackData = nullptr;
  // JPEG only: the bytes are the file's start and the rest is read from
  // here as the decoder goes (null: the bytes are the whole file).
  const FileTail* tail = nullptr;

  bool Cancelled() const { return cancel && cancel(callbackData) != 0; }
};

// A read-only view of the file's bytes.
struct Bytes {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

enum class Format { Unknown, Jpeg, Png, Tiff, Bmp, Psd };
Format Sniff(Bytes bytes);

// Largest pixel count a decoder may allocate for; checked before allocation.
inline bool SizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF && width * height <= kMaxPixels;
}

// The most bytes deflate (zlib) can give per compressed byte: what a
// declared picture size is checked against before decoding.
constexpr uint64_t kMaxDeflateRatio = 1032;

bool DecodeJpeg(Bytes bytes, const DecodeOptions& options, Picture& picture);
bool DecodePng(Bytes bytes, const DecodeOptions& options, Picture& picture);
bool DecodeTiff(Bytes bytes, const DecodeOptions& options, Picture& picture);
bool DecodeBmp(Bytes bytes, const DecodeOptions& options, Picture& picture);
bool DecodePsd(Bytes bytes, const DecodeOptions& options, Picture& picture);

// EXIF, IPTC and XMP of the file into the picture (orientation, date taken,
// the raw blocks). Never fails the import: unreadable metadata is skipped.
void ReadMetadata(Bytes bytes, Picture& picture);
// True when the bytes start a JPEG whose segments, all of them before the
// scan and within the bytes, hold nothing the metadata reader reads.
bool JpegWithoutMetadata(Bytes bytes);

// Tags of the low-level reader and writer handles (their first word).
constexpr uint32_t kReaderTag = 0x52454144;  // "READ"
constexpr uint32_t kWriterTag = 0x57524954;  // "WRIT"
// Encodes what the writer was given into its stream and frees it.
int CloseWriter(void* writer);

// Encoders: the layer's rows (24-bit BGR or 8-bit grey) and, where the format
// keeps one, its mask as alpha. False on any error.
bool EncodeJpeg(const Layer& layer, int quality, std::vector<uint8_t>& out);
// Rows held elsewhere: the first at `first`, each next `stride` bytes on
// (negative for bottom-up rows); depth 24 (BGR) or 8 (grey).
struct RowSpan {
  const uint8_t* first = nullptr;
  ptrdiff_t stride = 0;
  int32_t width = 0, height = 0;
  int depth = 24;
  const uint8_t* Row(int32_t y) const { return first + y * stride; }
};
bool EncodeJpeg(const RowSpan& rows, int quality, std::vector<uint8_t>& out);
bool EncodePng(const Layer& layer, std::vector<uint8_t>& out);
bool EncodeTiff(const Layer& layer, std::vector<uint8_t>& out);
bool EncodeBmp(const Layer& layer, std::vector<uint8_t>& out);
// The picture's metadata written into an encoded JPEG, TIFF or PNG, with the
// picture's own orientation. False leaves `bytes` as they were.
bool WriteMetadata(const Picture& picture, int32_t width, int32_t height, std::vector<uint8_t>& bytes);

// A 24-bit layer and an 8-bit mask of the given size at (0, 0).
std::unique_ptr<Layer> MakeColourLayer(int32_t width, int32_t height, bool withMask);

class RowReducer;
class PageWarmer;

// Where a decoder that reads row by row puts its rows. Abstract and all
// inline, so that the module beside this library (codecs/Side.h) has the
// type itself and calls one it was given without linking this library.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // False when the layer or the reducer cannot be made. The extents are the
  // reducer's (a reduced JPEG decode's partial last column and row).
  virtual bool Start(int32_t width, int32_t height, bool withMask, const DecodeOptions& options,
                     double extentWidth = 0, double extentHeight = 0) = 0;
  // BGR row y (from the top) to fill; a scratch row starts zeroed.
  virtual uint8_t* Row(int32_t y) = 0;
  // Its mask row, null without a mask; valid after Row(y).
  virtual uint8_t* MaskRow(int32_t y) = 0;
  // Row y is filled.
  virtual void Done(int32_t y) = 0;
  // The layer added to the picture's layers; false when memory is short.
  virtual bool FinishInto(Picture& picture) = 0;
};

// The rows into the full-size layer, or, when the options ask for a reduced
// size, one scratch row at a time through a reducer that keeps only the
// reduced picture.
class RowOutput final : public RowSink {
 public:
  RowOutput();
  ~RowOutput() override;
  bool Start(int32_t width, int32_t height, bool withMask, const DecodeOptions& options, double extentWidth = 0,
             double extentHeight = 0) override;
  uint8_t* Row(int32_t y) override;
  uint8_t* MaskRow(int32_t y) override;
  void Done(int32_t y) override;
  bool FinishInto(Picture& picture) override;
  // The layer: full size, or reduced. Null when memory is short.
  std::unique_ptr<Layer> Finish();

 private:
  std::unique_ptr<Layer> layer_;  // the picture, or one scratch row
  std::unique_ptr<RowReducer> reducer_;
  std::unique_ptr<PageWarmer> warmer_;  // over a full-size layer's memory; joined before the layer goes
};

}  // namespace lumo
