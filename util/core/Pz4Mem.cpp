// Movable memory is the imaging platform's heap, so that a block made here
// and one made by the platform are the same kind of handle.
#include "util/Pz4Mem.h"

#include "platform/lumo/Lumo.h"

namespace Pz4Mem {

HGLOBAL PZMemAlloc(size_t size) { return static_cast<HGLOBAL>(lumoHeapAlloc(size)); }

HGLOBAL PZMemFree(HGLOBAL memory) { return static_cast<HGLOBAL>(lumoHeapFree(memory)); }

void* PZMemLock(HGLOBAL memory) { return lumoHeapLock(memory); }

int PZMemUnLock(HGLOBAL memory) { return lumoHeapUnlock(memory); }

}  // namespace Pz4Mem
