// Small helpers over engine pointers inside the library: an owning pointer,
// borrowing a child that its parent keeps alive, an element's ID and ID tests.
#pragma once

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/vortalpe/PubVorPE.h"

namespace pz4prj {

template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p != nullptr) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// The transform record split off a matrix, every field to be written.
PubVorPE::tagTransInfo SplitTransMap(const double m[3][3]);

// Drops the reference a getter added: the item lives while its holder does.
template <class T>
T* Borrow(T* p) {
  if (p != nullptr) p->Release();
  return p;
}

inline std::string IdOf(PubVorPE::IElement* element) {
  if (element == nullptr) return {};
  char buffer[256] = {};
  const int32_t length = element->GetID(buffer, sizeof buffer);
  if (length < static_cast<int32_t>(sizeof buffer)) return buffer;
  std::string id(static_cast<size_t>(length) + 1, '\0');
  element->GetID(id.data(), length + 1);
  id.resize(static_cast<size_t>(length));
  return id;
}

// IDs compare without regard to ASCII case, as the engine's files hold them.
inline bool IdEquals(const std::string& id, const char* other) {
  return other != nullptr && strcasecmp(id.c_str(), other) == 0;
}
inline bool IdStartsWith(const std::string& id, const char* prefix) {
  return strncasecmp(id.c_str(), prefix, std::strlen(prefix)) == 0;
}

}  // namespace pz4prj
