// Eighth-size JPEG decodes (thumbnails, the coarsest level) through an
// entropy decoder of our own. At that size a block gives one sample (or, for
// chroma that libjpeg scales up in the DCT, two by two), so most AC terms are
// only skipped; libjpeg decodes each of them in full. The samples are
// libjpeg's to the bit: its 1x1 and 2x2 reduced IDCTs, its box upsampling at
// that scale and its colour tables. What this decoder does not take, and any
// stream that is not plainly sound, is left to libjpeg from the scan's start,
// so that damaged files keep libjpeg's behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// After <cstdio>: it needs FILE.
#include <jpeglib.h>

namespace lumo {

struct DecodeOptions;
class RowSink;

// The scan's bytes, a piece at a time.
class ScanBytes {
 public:
  // The next piece (never empty); false at the end of the file.
  virtual bool Next(const uint8_t*& data, size_t& size) = 0;

 protected:
  ~ScanBytes() = default;
};

enum class EighthDecode {
  kDone,      // every row given to the sink
  kFailed,    // cancelled
  kNotTaken,  // the scan is libjpeg's, from its start; rows given so far go again
};

// `info` has read the header up to the scan and computed its output size at
// 1/8 in BGR; `rows` has been started at that size. Reads the scan from
// `bytes` and, on success, checks that the file's end marker follows it.
EighthDecode DecodeEighth(const jpeg_decompress_struct& info, ScanBytes& bytes, RowSink& rows,
                          const DecodeOptions& options);

}  // namespace lumo
