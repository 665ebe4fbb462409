// exiv2 for the whole process. Every library that reads or writes metadata
// through exiv2 (the imaging platform, the IPTC component) starts it here
// before its first exiv2 call, so that exiv2's XMP toolkit is initialised
// once, with the lock exiv2 asks for, whichever thread comes first.
#pragma once

#include "zxlumo_export.h"

namespace lumo {

// Mutes exiv2's log and initialises the XMP toolkit with a process-wide
// lock that serialises every later use of the toolkit (parsing, writing,
// namespace registration). Later calls return at once; any thread.
ZXLUMO_EXPORT void StartExiv2();

}  // namespace lumo
