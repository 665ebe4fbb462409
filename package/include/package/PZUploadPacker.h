// The print package builder Bundlo: one packer object turns a saved project
// into the upload file, its preview JPEG carrying the isolated project.
// The upload manager loads the library by name, calls fnPZUploadPackInit
// once, makes one packer with fnPZUploadPackCreator and packs one project
// after another with Export4UploadPrint.
//
// Everything runs on the caller's thread inside the calls; calls of
// Export4UploadPrint must not overlap (the log state is module-wide).
#pragma once

#include <cstdint>

#include "bundlo_export.h"
#include "platform/Unknown.h"

// Progress of Export4UploadPrint: percent and the caller's value; nonzero
// goes on, zero cancels.
typedef int32_t (*PZPackProgressProc)(int32_t percent, void* user);

// Slots in this order: QueryInterface, AddRef, Release, the deleting
// destructor, Export4UploadPrint. No virtual destructor: it would take a slot.
class IPZUploadPacker : public IUnknown {
 public:
  // Ends the packer's share of the library context; bit 0 of `flags` also
  // frees the object (whatever its count).
  virtual void DeletingDestructor(int32_t flags) = 0;
  // Packs the project (".cftz" or ".prj") into "<project without
  // extension>.jpg". `packed` is the caller's buffer of 260 characters: it
  // receives the package path once the builder has run. `log` is the log
  // file's path, "1" for the debugger output, or null for none. Returns 0
  // or a result code (100-106 before any progress call; 1 cancelled; 6, 7
  // temporary files; 108 embedding; 799 + n packing; 899 + n isolating;
  // 999 otherwise).
  virtual int32_t Export4UploadPrint(const wchar_t* project, PZPackProgressProc progress, void* user,
                                     wchar_t packed[260], const wchar_t* log) = 0;

 protected:
  ~IPZUploadPacker() = default;
};

extern "C" {
// Does nothing; the caller passes its module handle after loading the library.
BUNDLO_EXPORT void fnPZUploadPackInit(const void* instance);
// A new packer with one reference, or null when no memory could be had.
BUNDLO_EXPORT IPZUploadPacker* fnPZUploadPackCreator();
}

// The entries' types for callers that load the library by name.
typedef void (*PFN_PZUploadPackInit)(const void* instance);
typedef IPZUploadPacker* (*PFN_PZUploadPackCreator)();
