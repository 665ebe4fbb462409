// Small helpers over engine objects that the isolation shares: the packer's
// own copies of the project model's GetPeObjCarriedPage, QueryPeObjText and
// IsStrHasPreFix, and the file work of copying pictures into the package.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/vortalpe/PubVorPE.h"

namespace bundlo {

// An owning pointer to an engine object: releases its reference.
template <class T>
struct Releaser {
  void operator()(T* p) const {
    if (p) p->Release();
  }
};
template <class T>
using Ref = std::unique_ptr<T, Releaser<T>>;

// The page the object carries (borrowed), only when its carries-a-page test
// says so; null otherwise.
PubVorPE::IPage* GetPeObjCarriedPage(PubVorPE::IObject* object);
// The object's text interface (borrowed), null when it has none.
PubVorPE::IText* QueryPeObjText(PubVorPE::IObject* object);
// Whether `text` begins with `prefix`, without regard to case (8-bit ids).
bool IsStrHasPreFix(std::string_view text, std::string_view prefix);
// The element's id (8-bit), at most 259 bytes.
std::string PeIdOf(PubVorPE::IElement* element);

// A regular file (through links) exists at the path.
bool PictureFileExists(const std::wstring& path);
// Copies `source` to `target`, which is created here and must not exist (a
// link there counts as existing). 0, or the errno value of what failed;
// `sourceMissing` tells a source that is no regular file. A failed copy
// leaves no target behind.
int CopyPictureExclusive(const std::wstring& source, const std::wstring& target, bool& sourceMissing);

// The extension of the path's file name with its dot ("" without one).
std::wstring ExtensionOf(const std::wstring& path);

}  // namespace bundlo
