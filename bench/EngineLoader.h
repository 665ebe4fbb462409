// The project model's benchmarks load the engine from the build tree: a
// library loader the host framework double hands to the library root.
#pragma once

#include <dlfcn.h>

#include "project/Pz4FrameWork.h"

namespace zx::bench {

class EngineLoader final : public IPz4LibLoader {
 public:
  intptr_t LoaderSlot0() override { return 0; }
  intptr_t LoaderSlot1() override { return 0; }
  intptr_t LoaderSlot2() override { return 0; }
  intptr_t LoaderSlot3() override { return 0; }
  HMODULE LoadLib(const wchar_t*) override { return dlopen(ZX_BENCH_ENGINE, RTLD_NOW | RTLD_LOCAL); }
  int32_t FreeLib(HMODULE module) override { return dlclose(module) == 0; }
};

}  // namespace zx::bench
