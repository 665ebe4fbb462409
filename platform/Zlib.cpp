/*
 * Resolves zlib's functions from the system library on first use and gives later callers the same
 * result, null if loading failed.
 */
#include "platform/Zlib.h"

#include <optional>

#include "platform/Module.h"

namespace zx {

const ZlibLibrary* Zlib() {
  static const std::optional<ZlibLibrary> library =
      SharedSystemFunctions<ZlibLibrary>("libz.so.1", "inflateInit2_", [](ZlibLibrary& loaded, auto resolve) {
#define ZX_ZLIB_RESOLVE(name) resolve(loaded.name, #name);
        ZX_ZLIB_FUNCTIONS(ZX_ZLIB_RESOLVE)
#undef ZX_ZLIB_RESOLVE
      });
  return library ? &*library : nullptr;
}

}  // namespace zx
