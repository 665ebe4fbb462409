// The imaging platform's file references and memory streams within reach of
// plain paths and buffers.
#pragma once

#include <string>

#include "platform/lumo/Lumo.h"
#include "pz4dll_export.h"

// Owns one platform file reference, made lazily from a path or retained from
// an existing reference, and gives back the path text. One thread at a time.
class PZ4DLL_EXPORT CPz4LumoFSRef {
 public:
  explicit CPz4LumoFSRef(const wchar_t* path);
  explicit CPz4LumoFSRef(OpacLumoFSRef* reference);  // retains it
  ~CPz4LumoFSRef();
  CPz4LumoFSRef(const CPz4LumoFSRef&) = delete;
  CPz4LumoFSRef& operator=(const CPz4LumoFSRef&) = delete;

  // Made from the path on first use; stays owned by this object.
  OpacLumoFSRef* GetLumoFSRef();
  // The path, taken from the reference when none was given; never null.
  const wchar_t* GetStrBuffer();

 private:
  std::wstring path_;
  OpacLumoFSRef* reference_ = nullptr;
};

// A stream over the caller's buffer, which must outlive it: writeFlag 0 reads
// the first `size` bytes, any other value writes up to `size` bytes. Null
// for size 0 or when no memory can be had.
extern "C" PZ4DLL_EXPORT _FILESTREAM* CreateMemoryStream(unsigned char* buffer, unsigned int writeFlag,
                                                         unsigned int size);
// Frees the stream; the buffer stays the caller's.
extern "C" PZ4DLL_EXPORT void DestroyMemoryStream(_FILESTREAM* stream);
