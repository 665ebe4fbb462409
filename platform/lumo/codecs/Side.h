// The half of the platform that needs libtiff and exiv2: TIFF reading and
// writing and the metadata of every format but BMP. It is a module beside
// this library, loaded on first need, so that a process that opens JPEGs
// without metadata, PNGs and BMPs never maps those libraries and the dozen
// they pull in (their loading was most of a thumbnail program's start-up).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/Codec.h"

namespace Exiv2 {
class BasicIo;
}

namespace lumo {

// What the module gives. `hasExif` of a store it makes tells whether the
// file gave EXIF; a store it did not make (`parsed` false) is an empty one.
struct SideApi {
  bool (*decodeTiff)(Bytes bytes, const DecodeOptions& options, Picture& picture);
  bool (*encodeTiff)(const Layer& layer, std::vector<uint8_t>& out);
  void (*readMetadata)(Bytes bytes, Picture& picture);
  bool (*writeMetadata)(const Picture& picture, int32_t width, int32_t height, std::vector<uint8_t>& bytes);
  void (*startExiv2)();
  bool (*takeWrittenBytes)(Exiv2::BasicIo& io, std::vector<uint8_t>& bytes);
};

// The module, loaded from beside this library by the first caller; null
// when it cannot be loaded (TIFF then fails and files read without metadata).
const SideApi* Side();

// What the library gives the module: the module links neither this library
// nor anything of it but the virtual calls of what it is given.
struct SideHost {
  std::unique_ptr<RowSink> (*newRowOutput)();
};

// The module's entry, by name; `host` lives to the end of the process.
using SideEntryProc = const SideApi* (*)(const SideHost* host);
inline constexpr const char* kSideModule = "libzxlumoside.so";
inline constexpr const char* kSideEntry = "lumoSideEntry";

// Metadata kept from the file for writing it out again: the module's
// parsed store, or, for a JPEG whose segments hold none, an empty one made
// without the module.
struct MetadataStore {
  bool parsed = false;
  bool hasExif = false;
};

// Inside the module, under names of their own: the library's forwarding
// functions of Codec.h are exported by neither, but keeping them apart
// keeps a reader from mixing them up.
namespace side {
std::unique_ptr<RowSink> NewRowOutput();
bool DecodeTiff(Bytes bytes, const DecodeOptions& options, Picture& picture);
bool EncodeTiff(const Layer& layer, std::vector<uint8_t>& out);
void ReadMetadata(Bytes bytes, Picture& picture);
bool WriteMetadata(const Picture& picture, int32_t width, int32_t height, std::vector<uint8_t>& bytes);
void StartExiv2();
bool TakeWrittenBytes(Exiv2::BasicIo& io, std::vector<uint8_t>& bytes);
}  // namespace side

}  // namespace lumo
