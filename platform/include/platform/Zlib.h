// zlib, loaded by the first caller that packs, unpacks or sums rather than
// with the libraries that use it: a program that only opens a JPEG does not
// pay for loading it at start-up.
#pragma once

#include <zlib.h>

namespace zx {

// clang-format off
#define ZX_ZLIB_FUNCTIONS(F)                                                                          \
  F(compress2) F(compressBound) F(crc32) F(crc32_z) F(deflate) F(deflateBound) F(deflateEnd)        \
  F(deflateInit2_) F(inflate) F(inflateEnd) F(inflateInit_) F(inflateInit2_)
// clang-format on

// The entry points our code uses, under zlib's own names. zlib's
// inflateInit and deflateInit2 are macros over the `_` functions: call
// those with ZLIB_VERSION and sizeof(z_stream), as the macros do.
struct ZlibLibrary {
#define ZX_ZLIB_FIELD(name) decltype(&::name) name;
  ZX_ZLIB_FUNCTIONS(ZX_ZLIB_FIELD)
#undef ZX_ZLIB_FIELD
};

// Loads zlib on the first call and keeps it to the end of the process; null
// when it cannot be loaded (nothing is then packed or unpacked).
const ZlibLibrary* Zlib();

}  // namespace zx
