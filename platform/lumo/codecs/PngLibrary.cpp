/*
 * Fills PngLibrary's function pointers by symbol name, from the same list that declares its
 * fields.
 */
#include "codecs/PngLibrary.h"

#include <optional>

#include "platform/Module.h"

namespace lumo {

const PngLibrary* LoadPng() {
  // Initialised once, so a failed load is kept too: later calls give null without retrying.
  static const std::optional<PngLibrary> library = zx::SharedSystemFunctions<PngLibrary>(
      "libpng16.so.16", "png_create_read_struct", [](PngLibrary& loaded, auto resolve) {
#define LUMO_PNG_RESOLVE(name) resolve(loaded.name, #name);
        LUMO_PNG_FUNCTIONS(LUMO_PNG_RESOLVE)
#undef LUMO_PNG_RESOLVE
      });
  return library ? &*library : nullptr;
}

}  // namespace lumo
