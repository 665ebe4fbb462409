// The host module's creator of project and page objects: a host that keeps
// classes of its own (derived from the library's) hands them out through it,
// and the library's creators ask it before using their own classes.
#pragma once

#include <cstdint>

#include "platform/Unknown.h"
#include "project/Pz4PrjHead.h"
#include "pz4prj_export.h"

class IPz4Prj;
class IPz4PrjPage;

// {34514EC3-CCF0-41E3-8399-36242F15FDA7}: asked of the host's current module
// (framework position 6, the module's QueryInterface).
inline constexpr IID IID_IPz4PrjCreator = {0x34514EC3, 0xCCF0, 0x41E3, {0x83, 0x99, 0x36, 0x24, 0x2F, 0x15, 0xFD, 0xA7}};

// Implemented by the host. Each result carries one reference for the caller;
// the caller releases the creator (position 3) when done.
class IPz4PrjCreator : public IPz4PrjHead {
 public:
  // 4: a new project object, or null; the library passes (0, 0).
  virtual IPz4Prj* CreatePrj(intptr_t reserved1, intptr_t reserved2) = 0;
  // 5: a new page object without engine page, or null.
  virtual IPz4PrjPage* CreatePage() = 0;

 protected:
  ~IPz4PrjCreator() = default;
};

// The current host module's creator (framework position 6, then the module's
// QueryInterface), with a reference the caller releases; null without a
// framework, a module or a creator.
PZ4PRJ_EXPORT IPz4PrjCreator* QueryHostPrjCreator();
