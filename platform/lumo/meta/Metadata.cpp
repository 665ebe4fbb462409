// EXIF, IPTC and XMP through exiv2, from the file's bytes in memory: part of
// the module (codecs/Side.h). exiv2 reports trouble by throwing: every
// exception stops at this boundary and leaves the picture without metadata.
#include <mutex>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cstring>
#include <utility>
#include <vector>

#include "codecs/Codec.h"
#include "codecs/Side.h"
#include "platform/Text.h"

namespace lumo {

namespace {

// The XMP toolkit keeps process-wide state (its namespace registry) and is
// not safe across threads; exiv2 takes this lock around every use of it.
// Recursive, as exiv2 may take it again while holding it.
std::recursive_mutex& XmpMutex() {
  static auto* mutex = new std::recursive_mutex;  // never destroyed: exiv2 may lock it during exit
  return *mutex;
}

void LockXmp(void* data, bool lock) {
  auto* mutex = static_cast<std::recursive_mutex*>(data);
  if (lock) mutex->lock();
  else mutex->unlock();
}

struct ParsedStore : MetadataStore {
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  Exiv2::XmpData xmp;
  // The colour profile: without it a colour-managed reader shows other colours.
  std::vector<uint8_t> icc;
};

uint16_t Orientation(const Exiv2::ExifData& exif) {
  auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
  if (it == exif.end() || it->count() == 0) return 0;
  long value = it->toLong(0);
  return value >= 1 && value <= 8 ? static_cast<uint16_t>(value) : 0;
}

std::wstring DateTaken(const Exiv2::ExifData& exif) {
  for (const char* key : {"Exif.Photo.DateTimeOriginal", "Exif.Image.DateTimeOriginal", "Exif.Image.DateTime"}) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it != exif.end() && it->count() > 0) {
      std::string text = it->toString();
      while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
      if (!text.empty()) return zx::Utf8ToWide(text);
    }
  }
  return {};
}

}  // namespace

bool side::TakeWrittenBytes(Exiv2::BasicIo& io, std::vector<uint8_t>& bytes) {
  if (io.open() != 0) return false;
  std::vector<uint8_t> written(io.size());
  const long got = io.read(written.data(), static_cast<long>(written.size()));
  io.close();
  if (got != static_cast<long>(written.size()) || written.empty()) return false;
  bytes.swap(written);
  return true;
}

void side::StartExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(LockXmp, &XmpMutex());
  });
}

void side::ReadMetadata(Bytes bytes, Picture& picture) {
  side::StartExiv2();
  try {
    auto image = Exiv2::ImageFactory::open(bytes.data, static_cast<long>(bytes.size));
    if (!image.get()) return;
    image->readMetadata();
    auto store = std::make_shared<ParsedStore>();
    store->parsed = true;
    store->exif = image->exifData();
    store->iptc = image->iptcData();
    store->xmp = image->xmpData();
    if (image->iccProfileDefined()) {
      const Exiv2::DataBuf* icc = image->iccProfile();
      store->icc.assign(icc->pData_, icc->pData_ + icc->size_);
    }
    store->hasExif = !store->exif.empty();
    picture.orientation = Orientation(store->exif);
    picture.dateTaken = DateTaken(store->exif);
    picture.metadata = std::move(store);
  } catch (...) {
    picture.orientation = 0;
    picture.dateTaken.clear();
    picture.metadata.reset();
  }
}

namespace {

// The length of a JPEG's segments up to and including the scan header; 0
// when the bytes are no JPEG or have no scan.
size_t JpegHeaderLength(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return 0;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const size_t end = at + 2 + ((size_t{bytes[at + 2]} << 8) | bytes[at + 3]);
    if (end > bytes.size()) return 0;
    if (marker == 0xDA) return end;
    at = end;
  }
  return 0;
}

bool WriteInto(const Picture& picture, int32_t width, int32_t height, std::vector<uint8_t>& bytes) {
  try {
    auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    if (!image.get()) return false;
    image->readMetadata();
    Exiv2::ExifData exif;
    if (picture.metadata) {
      // A store made without the module is an empty one.
      static const ParsedStore kEmpty;
      const ParsedStore& store =
          picture.metadata->parsed ? static_cast<const ParsedStore&>(*picture.metadata) : kEmpty;
      exif = store.exif;
      // The file's own thumbnail shows the old pixels.
      Exiv2::ExifThumb(exif).erase();
      // The recorded pixel size is the written one, not the source's.
      for (const auto& [key, value] : {std::pair{"Exif.Photo.PixelXDimension", width},
                                       std::pair{"Exif.Photo.PixelYDimension", height}}) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end()) exif[key] = static_cast<uint32_t>(value);
      }
      image->setIptcData(store.iptc);
      image->setXmpData(store.xmp);
      if (!store.icc.empty()) {
        // A profile exiv2 finds not credible is left out, not the rest.
        try {
          Exiv2::DataBuf icc(store.icc.data(), static_cast<long>(store.icc.size()));
          image->setIccProfile(icc, true);
        } catch (...) {
        }
      }
    }
    if (picture.orientation >= 1 && picture.orientation <= 8) {
      exif["Exif.Image.Orientation"] = static_cast<uint16_t>(picture.orientation);
    }
    if (!exif.empty()) image->setExifData(exif);
    image->writeMetadata();
    return side::TakeWrittenBytes(image->io(), bytes);
  } catch (...) {
    return false;
  }
}

}  // namespace

bool side::WriteMetadata(const Picture& picture, int32_t width, int32_t height, std::vector<uint8_t>& bytes) {
  side::StartExiv2();
  // The metadata writer copies everything after a JPEG's scan header as it
  // is; only the segments before it go through, not the whole file.
  if (const size_t header = JpegHeaderLength(bytes)) {
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(header));
    if (WriteInto(picture, width, height, head)) {
      std::vector<uint8_t> whole;
      whole.reserve(head.size() + bytes.size() - header);
      whole.insert(whole.end(), head.begin(), head.end());
      whole.insert(whole.end(), bytes.begin() + static_cast<ptrdiff_t>(header), bytes.end());
      bytes.swap(whole);
      return true;
    }
  }
  return WriteInto(picture, width, height, bytes);
}

}  // namespace lumo
