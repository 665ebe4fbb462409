#include "request/RequestAgents.h"

namespace {

struct Agents {
  CServerContactAgent general;
  CServerContactAgent catalog;
  // Runs when the library unloads: no request may call back into it later.
  ~Agents() {
    general.StopAllContact();
    catalog.StopAllContact();
  }
};

Agents& TheAgents() {
  static Agents agents;
  return agents;
}

// Made with the library, not at the first request.
[[maybe_unused]] const bool g_made = (TheAgents(), true);

}  // namespace

CServerContactAgent& GeneralAgent() { return TheAgents().general; }
CServerContactAgent& CatalogAgent() { return TheAgents().catalog; }

void SetAgentsPort(int32_t port) {
  GeneralAgent().SetPort2(static_cast<uint32_t>(port));
  CatalogAgent().SetPort2(static_cast<uint32_t>(port));
}
