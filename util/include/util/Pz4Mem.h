// Movable memory blocks handed between modules by handle (clipboard-style
// data): a handle, a lock count, and the address while locked.
#pragma once

#include <cstddef>

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

namespace Pz4Mem {

// A zero-filled block of `size` bytes; null on failure.
PZ4DLL_EXPORT HGLOBAL PZMemAlloc(size_t size);
// Frees the block; null on success, the handle itself when it failed.
PZ4DLL_EXPORT HGLOBAL PZMemFree(HGLOBAL memory);
// The block's address; adds one to its lock count. Null for a null handle.
PZ4DLL_EXPORT void* PZMemLock(HGLOBAL memory);
// Takes one from the lock count; nonzero while the block is still locked.
PZ4DLL_EXPORT int PZMemUnLock(HGLOBAL memory);

}  // namespace Pz4Mem
