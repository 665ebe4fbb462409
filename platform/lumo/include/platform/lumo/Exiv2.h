// exiv2 for the whole process. Every library that reads or writes metadata
// through exiv2 (the imaging platform, the IPTC component) starts it here
// before its first exiv2 call, so that exiv2's XMP toolkit is initialised
// once, with the lock exiv2 asks for, whichever thread comes first.
#pragma once

#include <cstdint>
#include <vector>

#include "zxlumo_export.h"

namespace Exiv2 {
class BasicIo;
}

namespace lumo {

// Mutes exiv2's log and initialises the XMP toolkit with a process-wide
// lock that serialises every later use of the toolkit (parsing, writing,
// namespace registration). Later calls return at once; any thread.
ZXLUMO_EXPORT void StartExiv2();

// The whole content of an image's io after writeMetadata in place of
// `bytes`; false (bytes as they were) when it cannot be read back. Throws
// what exiv2 throws.
ZXLUMO_EXPORT bool TakeWrittenBytes(Exiv2::BasicIo& io, std::vector<uint8_t>& bytes);

}  // namespace lumo
