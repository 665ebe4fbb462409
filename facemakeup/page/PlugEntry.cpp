// The plug-in's one entry for the viewer: a new make-up page over the host.
#include <new>

#include "page/LustraPlugIn.h"
#include "visagio_export.h"

extern "C" VISAGIO_EXPORT IVistellePage* OP_QueryPlugInterface(IVistelleHost* host, int) {
  if (!host) return nullptr;
  SetPlugHost(host);
  return new (std::nothrow) CLustraPlugIn(host);
}
