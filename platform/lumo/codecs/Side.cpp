// Loading the module that holds TIFF and metadata (codecs/Side.h), and TIFF
// reading through it.
#include "codecs/Side.h"

#include "platform/Folders.h"
#include "platform/Module.h"

namespace lumo {

namespace {

std::unique_ptr<RowSink> NewRowOutput() { return std::make_unique<RowOutput>(); }

const SideHost kHost{NewRowOutput};

}  // namespace

const SideApi* Side() {
  // Never freed: pictures hold its metadata to the end of the process.
  static zx::Module* const module =
      new zx::Module(zx::FromPath(zx::ModuleFolder(reinterpret_cast<const void*>(&Side)) / kSideModule));
  static const SideApi* const api = [] {
    auto entry = module->function<SideEntryProc>(kSideEntry);
    return entry ? entry(&kHost) : nullptr;
  }();
  return api;
}

bool DecodeTiff(Bytes bytes, const DecodeOptions& options, Picture& picture) {
  const SideApi* side = Side();
  return side && side->decodeTiff(bytes, options, picture);
}

}  // namespace lumo
