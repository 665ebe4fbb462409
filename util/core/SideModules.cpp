// The library's halves that pull in large outside libraries, each a module
// beside this library, loaded by the first caller that needs it and kept for
// the process (its objects may be in use on any thread until the end).
#include "core/LibState.h"
#include "net/NetApi.h"
#include "paint/PaintApi.h"
#include "platform/Folders.h"
#include "platform/Module.h"

namespace pz4 {

namespace {

// Never freed: the module stays loaded to the end.
zx::Module* Load(const char* fileName) { return new zx::Module(zx::FromPath(LibraryPath().parent_path() / fileName)); }

}  // namespace

const Pz4PaintApi* Paint() {
  static zx::Module* const module = Load("libPz4Paint.so");
  static const Pz4PaintApi* const api = [] {
    auto entry = module->function<Pz4PaintEntryProc>("Pz4PaintEntry");
    return entry ? entry() : nullptr;
  }();
  return api;
}

const Pz4NetApi* Net() {
  static zx::Module* const module = Load("libPz4Net.so");
  static const Pz4NetApi* const api = [] {
    auto entry = module->function<Pz4NetEntryProc>("Pz4NetEntry");
    return entry ? entry() : nullptr;
  }();
  return api;
}

}  // namespace pz4
