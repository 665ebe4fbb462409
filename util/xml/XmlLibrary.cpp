#include "xml/XmlLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace VIZ {

const XmlLibrary& Xml() {
  static const XmlLibrary library = [] {
    const char* const name = "libxml2.so.2";
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    auto fail = [name](const char* what) {
      std::fprintf(stderr, "%s: %s\n", name, what ? what : "cannot be loaded");
      std::abort();
    };
    if (!handle) fail(::dlerror());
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
