#include "xml/XmlLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <type_traits>

#include "platform/Module.h"

namespace VIZ {

const XmlLibrary& Xml() {
  static const XmlLibrary library = [] {
    const char* const name = "libxml2.so.2";
    const std::optional<void*> library = zx::SharedSystemLibrary(name, "xmlInitParser");
    auto fail = [name](const char* what) {
      std::fprintf(stderr, "%s: %s\n", name, what ? what : "cannot be loaded");
      std::abort();
    };
    if (!library) fail(::dlerror());
    void* handle = *library;
    XmlLibrary loaded{};
    auto resolve = [&](auto& field, const char* symbol) {
      field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(::dlsym(handle, symbol));
      if (!field) fail(::dlerror());
    };
#define VIZ_XML_RESOLVE(name) resolve(loaded.name, #name);
    VIZ_XML_FUNCTIONS(VIZ_XML_RESOLVE)
#undef VIZ_XML_RESOLVE
    // xmlFree is a variable holding the deallocator.
    loaded.xmlFree = static_cast<xmlFreeFunc*>(::dlsym(handle, "xmlFree"));
    if (!loaded.xmlFree) fail(::dlerror());
    loaded.xmlInitParser();
    return loaded;
  }();
  return library;
}

}  // namespace VIZ
