// The library's two process-wide request runners: the general one for every
// request but the catalogue download, which has the second to itself. They
// live as long as the library is loaded and are stopped before it unloads.
#pragma once

#include <cstdint>

#include "util/ServerContactAgent.h"

CServerContactAgent& GeneralAgent();
CServerContactAgent& CatalogAgent();
// 443 makes both send over HTTPS, any other value over plain HTTP.
void SetAgentsPort(int32_t port);
