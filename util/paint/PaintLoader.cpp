// The library's side: the module beside this library, loaded once.
#include <memory>

#include "core/LibState.h"
#include "paint/PaintApi.h"
#include "platform/Folders.h"
#include "platform/Module.h"

namespace pz4 {

const Pz4PaintApi *Paint() {
  // Kept loaded to the end: engines and strokes may be in use on any thread.
  static const Pz4PaintApi *const api = []() -> const Pz4PaintApi * {
    static zx::Module *const module = new zx::Module(
        zx::FromPath(LibraryPath().parent_path() / "libPz4Paint.so"));
    auto entry = module->loaded()
                     ? module->function<Pz4PaintEntryProc>("Pz4PaintEntry")
                     : nullptr;
    return entry ? entry() : nullptr;
  }();
  return api;
}

} // namespace pz4
