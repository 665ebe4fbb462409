// Start-up of the utility library: the host tells it once which module it
// runs as and, for the host program, which folder is the application root.
// Every other function works before this (using the process executable).
#pragma once

#include "util/Pz4Types.h"
#include "pz4dll_export.h"

extern "C" {

// Stores the module (any address inside it) whose file and folder the path
// functions use. May be called again; the last call wins. `reserved` is not read.
PZ4DLL_EXPORT void Pz4DllInit(HINSTANCE module, void* reserved);
// Sets the application root of the host program (at most 259 characters are
// kept); null empties it.
PZ4DLL_EXPORT void Pz4DllSetExeRootPath(const wchar_t* root);
// Nothing to release; callers call it when they shut down.
PZ4DLL_EXPORT void Pz4DllUnInit();

}  // extern "C"
