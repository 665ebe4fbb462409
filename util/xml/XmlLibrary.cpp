/*
 * Fills one shared table with libxml2's entry points, looked up by name at run time.
 */
#include "xml/XmlLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/Module.h"

namespace VIZ {

const XmlLibrary& Xml() {
  static const XmlLibrary library = [] {
    const std::optional<XmlLibrary> loaded = zx::SharedSystemFunctions<XmlLibrary>(
        "libxml2.so.2", "xmlInitParser", [](XmlLibrary& into, auto resolve) {
#define VIZ_XML_RESOLVE(name) resolve(into.name, #name);
          VIZ_XML_FUNCTIONS(VIZ_XML_RESOLVE)
#undef VIZ_XML_RESOLVE
          // xmlFree is a variable holding the deallocator.
          resolve(into.xmlFree, "xmlFree");
        });
    if (!loaded) {
      std::fprintf(stderr, "libxml2.so.2: cannot be loaded\n");
      std::abort();
    }
    // Runs inside the static's initialiser, so a thread that calls meanwhile waits and gets the
    // table only once the parser is set up.
    loaded->xmlInitParser();
    return *loaded;
  }();
  return library;
}

}  // namespace VIZ
