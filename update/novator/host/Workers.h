// Worker threads of the host services end cooperatively: stopping one waits
// a bounded time and never kills it. A worker that has not ended by then is
// left running on its own; whatever it uses is shared with it, so nothing is
// freed under it.
#pragma once

#include <memory>

#include "platform/Thread.h"

namespace novator {

// Waits up to `timeoutMs` for the worker; when it has not ended, keeps the
// thread object for the rest of the process instead of joining it. True when
// the worker ended.
bool EndWorker(std::unique_ptr<zx::Thread>& worker, uint32_t timeoutMs);
// Joins the workers left running that have ended since; how many still run.
size_t ReapEndedWorkers();

}  // namespace novator
