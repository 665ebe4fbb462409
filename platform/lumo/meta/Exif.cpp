// The picture's metadata as this library keeps it: read and written through
// exiv2 in the module (codecs/Side.h), which a JPEG whose segments hold no
// metadata never needs, and the EXIF items callers ask for.
#include <algorithm>
#include <cstring>
#include <memory>

#include "codecs/Side.h"
#include "platform/lumo/Exiv2.h"

namespace lumo {

// True when the bytes are a JPEG whose segments up to the scan are only
// ones exiv2 reads nothing from: no APP1 (EXIF, XMP), APP2 (ICC), APP13
// (IPTC) or comment, each whole and in plain order. exiv2 then gives empty
// EXIF, IPTC and XMP; anything unusual goes to exiv2 as before.
bool JpegWithoutMetadata(Bytes bytes) {
  const uint8_t* b = bytes.data;
  if (bytes.size < 4 || b[0] != 0xFF || b[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= bytes.size) {
    if (b[at] != 0xFF) return false;
    const uint8_t marker = b[at + 1];
    if (marker == 0xDA) return true;
    // Fill bytes, markers without a length, the end, and the segments
    // exiv2 reads.
    if (marker < 0xC0 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD9) || marker == 0xE1 || marker == 0xE2 ||
        marker == 0xED || marker == 0xFE)
      return false;
    const size_t length = (size_t{b[at + 2]} << 8) | b[at + 3];
    // A frame header shorter than its fixed part is for exiv2 to judge.
    const bool frame = marker <= 0xCF && marker != 0xC4;
    if (length < (frame ? 8u : 2u) || at + 2 + length > bytes.size) return false;
    at += 2 + length;
  }
  return false;
}

void StartExiv2() {
  if (const SideApi* side = Side()) side->startExiv2();
}

bool TakeWrittenBytes(Exiv2::BasicIo& io, std::vector<uint8_t>& bytes) {
  const SideApi* side = Side();
  return side && side->takeWrittenBytes(io, bytes);
}

void ReadMetadata(Bytes bytes, Picture& picture) {
  if (JpegWithoutMetadata(bytes)) {
    picture.orientation = 0;
    picture.dateTaken.clear();
    picture.metadata = std::make_shared<const MetadataStore>();
    return;
  }
  if (const SideApi* side = Side()) side->readMetadata(bytes, picture);
}

bool WriteMetadata(const Picture& picture, int32_t width, int32_t height, std::vector<uint8_t>& bytes) {
  if (!picture.metadata && picture.orientation == 0) return true;
  const SideApi* side = Side();
  return side && side->writeMetadata(picture, width, height, bytes);
}

}  // namespace lumo

using namespace lumo;

extern "C" {


int lumoGetExifInfo(void* handle, int item, void* buffer, int size) {
  Picture* picture = AsPicture(handle);
  if (!picture || !buffer || size <= 0) return -1;
  switch (item) {
    case LUMO_EXIF_ORIENTATION: {
      if (size < 2 || picture->orientation == 0) return -1;
      std::memcpy(buffer, &picture->orientation, 2);
      return 0;
    }
    case LUMO_EXIF_DATE_TAKEN: {
      size_t chars = static_cast<size_t>(size) / sizeof(wchar_t);
      if (chars == 0 || picture->dateTaken.empty()) return -1;
      auto* out = static_cast<wchar_t*>(buffer);
      size_t n = std::min(chars - 1, picture->dateTaken.size());
      picture->dateTaken.copy(out, n);
      out[n] = L'\0';
      return n == picture->dateTaken.size() ? 0 : -1;
    }
    default: return -1;
  }
}

int lumoClonePictureProp(void* target, void* source, int) {
  Picture* to = AsPicture(target);
  const Picture* from = AsPicture(source);
  if (!to || !from) return -1;
  to->metadata = from->metadata;
  to->dateTaken = from->dateTaken;
  // Whoever fills the copy gives it upright pixels; a source without EXIF
  // gives none.
  to->orientation = (from->metadata && from->metadata->hasExif) || from->orientation ? 1 : 0;
  return 0;
}

int lumoSetExifInfo(void* handle, int item, const void* buffer, int size) {
  Picture* picture = AsPicture(handle);
  if (!picture || !buffer || size <= 0) return -1;
  switch (item) {
    case LUMO_EXIF_ORIENTATION: {
      uint16_t value = 0;
      if (size < 2) return -1;
      std::memcpy(&value, buffer, 2);
      if (value > 8) return -1;
      picture->orientation = value;
      return 0;
    }
    case LUMO_EXIF_DATE_TAKEN: {
      const auto* text = static_cast<const wchar_t*>(buffer);
      size_t chars = static_cast<size_t>(size) / sizeof(wchar_t);
      size_t n = 0;
      while (n < chars && text[n]) ++n;
      picture->dateTaken.assign(text, n);
      return 0;
    }
    default: return -1;
  }
}

}  // extern "C"
