// The print-service library's class factory and the ids of its classes and
// interfaces. The factory is the library's only export.
#pragma once

#include "onlineprint/ComponentIds.h"
#include "corvel_export.h"

// A new object of the class `classId` names, in *out with one reference
// (count 1): 0. BASE_E_NOCLASS for a class the library does not create
// (*out untouched); BASE_E_POINTER for a null id or out. Without memory
// *out is null and the result 0, so callers test *out as well.
extern "C" CORVEL_EXPORT int CreateOPRObject(const GUID* classId, void** out);
