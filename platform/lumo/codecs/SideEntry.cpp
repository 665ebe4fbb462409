// The module's entry (codecs/Side.h).
#include "codecs/Side.h"
#include "zxlumoside_export.h"

namespace lumo {
namespace {

// Swaps function tables between host and module: lumoSideEntry stores the host's table in the
// shared pointer and returns the module's own, so it must run before NewRowOutput, which calls
// through that pointer.
const SideHost* host = nullptr;

}  // namespace

std::unique_ptr<RowSink> side::NewRowOutput() { return host->newRowOutput(); }

}  // namespace lumo

extern "C" ZXLUMOSIDE_EXPORT const lumo::SideApi* lumoSideEntry(const lumo::SideHost* host) {
  lumo::host = host;
  static const lumo::SideApi api{lumo::side::DecodeTiff, lumo::side::EncodeTiff, lumo::side::ReadMetadata,
                                 lumo::side::WriteMetadata, lumo::side::StartExiv2,
                                 lumo::side::TakeWrittenBytes};
  return &api;
}
