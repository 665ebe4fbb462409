// The installed programs' servers pointed at 127.0.0.1 for a person test:
// the product site and the update service on a port where nothing listens,
// as settings files beside the program would name them.
#pragma once

#include "testing/PersonDriver.h"

namespace zx::testing {

inline void KeepToLoopback(PersonDriver& person) {
  person.ProgramFile("Craftory.ini", "[CooperationBook]\nPODHOST=127.0.0.1\nSERVER_PORT=1\n");
  person.ProgramFile("Novator/Novator.ini", "[UPDATERECOMMEND]\nsite=127.0.0.1\ninfourl=tovo4/GetDownLoadInfo.aspx\n");
}

}  // namespace zx::testing
