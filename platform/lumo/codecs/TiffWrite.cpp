// TIFF writing with LZW through libtiff, into memory: part of the module
// (codecs/Side.h), as libtiff is loaded only when a TIFF is met.
#include <cstdarg>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "codecs/Codec.h"
#include "codecs/Side.h"

namespace lumo {
namespace {

// Encodes a layer as an LZW-compressed TIFF straight into the caller's byte vector. Run opens
// libtiff on a TiffSink, whose callbacks treat the vector as a file with a current position, then
// sets the tags, converts and writes one row at a time, and finishes with the directory. The sink
// lives on Run's stack and only borrows the vector, so the TIFF handle has to be closed before Run
// returns.
struct TiffSink {
  std::vector<uint8_t>* out;
  toff_t position = 0;
};

tsize_t TiffRead(thandle_t, tdata_t, tsize_t) { return 0; }
tsize_t TiffWrite(thandle_t handle, tdata_t data, tsize_t size) {
  auto* sink = static_cast<TiffSink*>(handle);
  size_t end = static_cast<size_t>(sink->position) + static_cast<size_t>(size);
  // Grows only when the write passes the end, since libtiff seeks back to patch offsets it wrote
  // earlier. A seek beyond the end leaves a gap that resize fills with zeros.
  if (sink->out->size() < end) sink->out->resize(end);
  std::memcpy(sink->out->data() + sink->position, data, static_cast<size_t>(size));
  sink->position = end;
  return size;
}
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* sink = static_cast<TiffSink*>(handle);
  toff_t base = whence == SEEK_CUR ? sink->position : whence == SEEK_END ? sink->out->size() : 0;
  sink->position = base + offset;
  return sink->position;
}
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSink*>(handle)->out->size(); }
int TiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffUnmap(thandle_t, tdata_t, toff_t) {}

void TiffQuiet(const char*, const char*, va_list) {}

// BGR rows become RGB (and an alpha sample) for the file.
bool Run(const Layer& layer, std::vector<uint8_t>& out) {
  TIFFSetErrorHandler(TiffQuiet);
  TIFFSetWarningHandler(TiffQuiet);
  TiffSink sink{&out};
  TIFF* tiff = TIFFClientOpen("memory", "w", &sink, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                              TiffUnmap);
  if (!tiff) return false;
  const Layer* mask = layer.mask.get();
  bool grey = layer.depth == 8;
  // Grey wins over a mask: an 8-bit layer is written with one sample and its mask is left out.
  const uint16_t samples = grey ? 1 : mask ? 4 : 3;
  const auto width = static_cast<uint32_t>(layer.Width());
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(layer.Height()));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (samples == 4) {
    // The colour is written as stored, not multiplied by the mask, so the alpha is declared
    // unassociated.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // libtiff derives the default strip from the size of a scanline, so the width, samples, bits and
  // planar layout must be set before this.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  std::vector<uint8_t> row(static_cast<size_t>(width) * samples);
  bool ok = true;
  for (int32_t y = 0; ok && y < layer.Height(); ++y) {
    const uint8_t* colour = layer.Row(y);
    if (grey) {
      std::memcpy(row.data(), colour, width);
    } else {
      const uint8_t* alpha = mask ? mask->Row(y) : nullptr;
      uint8_t* o = row.data();
      for (uint32_t x = 0; x < width; ++x, colour += 3, o += samples) {
        o[0] = colour[2], o[1] = colour[1], o[2] = colour[0];
        if (alpha) o[3] = alpha[x];
      }
    }
    ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) == 1;
  }
  // Stands left of the && so that the directory is written even after a failed row; the failure
  // still reaches the result.
  ok = TIFFWriteDirectory(tiff) == 1 && ok;
  TIFFClose(tiff);
  return ok;
}

}  // namespace

// The caller has checked the depth and the mask and clears `out` on failure.
bool side::EncodeTiff(const Layer& layer, std::vector<uint8_t>& out) { return Run(layer, out); }

}  // namespace lumo
