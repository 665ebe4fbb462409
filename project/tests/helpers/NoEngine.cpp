// An engine library without VorPE_CreateProject: it reports its loads and
// unloads to the test program, which exports the hook.
#include <dlfcn.h>

namespace {

void Report(int loaded) {
  using Hook = void (*)(int);
  if (auto hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "Pz4PrjTestEngineEvent"))) hook(loaded);
}

__attribute__((constructor)) void OnLoad() { Report(1); }
__attribute__((destructor)) void OnUnload() { Report(0); }

}  // namespace
