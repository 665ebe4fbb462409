// File references and memory streams over the imaging platform.
#include <algorithm>
#include <cstring>

#include "util/Pz4LumoFSRef.h"

CPz4LumoFSRef::CPz4LumoFSRef(const wchar_t* path) {
  if (path) path_ = path;
}

// Takes a reference of its own, given back in the destructor; the caller keeps the one it had.
CPz4LumoFSRef::CPz4LumoFSRef(OpacLumoFSRef* reference) : reference_(reference) {
  if (reference_) Lumo0FSRRetain(reference_);
}

CPz4LumoFSRef::~CPz4LumoFSRef() {
  if (reference_) Lumo0FSRRelease(reference_);
}

// Creates the reference on first use and keeps it. The caller only borrows it; a failed attempt
// leaves null and is tried again on the next call.
OpacLumoFSRef* CPz4LumoFSRef::GetLumoFSRef() {
  if (!reference_) reference_ = Lumo0FSRCreateWithPath(path_.c_str());
  return reference_;
}

// The pointer leads into path_, so it is good only while this object lives. A failed conversion
// gives an empty string.
const wchar_t* CPz4LumoFSRef::GetStrBuffer() {
  if (path_.empty() && reference_) {
    wchar_t buffer[260] = {};
    if (Lumo0FSRToUTF16(reference_, buffer, 260) == 0) path_ = buffer;
  }
  return path_.c_str();
}

namespace {

uint32_t StreamRead(_FILESTREAM* s, void* destination, uint32_t count) {
  if (!s || !destination || s->position >= s->dataEnd) return 0;
  // Reads stop at the end of the data: at position 90 of 100, asking for 20 gives 10.
  uint32_t n = std::min(count, s->dataEnd - s->position);
  lumoMemCopy(destination, s->buffer + s->position, n);
  s->position += n;
  return n;
}

uint32_t StreamWrite(_FILESTREAM* s, const void* source, uint32_t count) {
  if (!s || !source || s->position >= s->capacity) return 0;
  uint32_t n = std::min(count, s->capacity - s->position);
  lumoMemCopy(s->buffer + s->position, source, n);
  s->position += n;
  // Overwriting earlier bytes leaves the length as it is; the buffer never grows beyond capacity.
  s->dataEnd = std::max(s->dataEnd, s->position);
  return n;
}

int32_t StreamSeek(_FILESTREAM* s, int32_t offset, int32_t origin) {
  if (!s) return 0;
  // Signed 64-bit, so that negative results reach the clamp and do not wrap.
  int64_t position = s->position;
  if (origin == 0) position = offset;
  else if (origin == 1) position += offset;
  else if (origin == 2) position = int64_t{s->dataEnd} + offset;
  position = std::clamp<int64_t>(position, 0, s->capacity);
  s->position = static_cast<uint32_t>(position);
  if (s->writeFlag && s->position > s->dataEnd) s->dataEnd = s->position;
  return static_cast<int32_t>(s->position);
}

}  // namespace

extern "C" {

// The buffer is borrowed, not copied, and has to outlive the stream. With writeFlag set the stream
// starts empty, otherwise all size bytes count as data.
_FILESTREAM* CreateMemoryStream(unsigned char* buffer, unsigned int writeFlag, unsigned int size) {
  if (size == 0) return nullptr;
  void* handle = lumoHeapAlloc(sizeof(_FILESTREAM));
  if (!handle) return nullptr;
  auto* stream = static_cast<_FILESTREAM*>(lumoHeapLock(handle));
  if (!stream) {
    lumoHeapFree(handle);
    return nullptr;
  }
  stream->read = StreamRead;
  stream->write = StreamWrite;
  stream->seek = StreamSeek;
  stream->buffer = buffer;
  stream->heapHandle = handle;
  stream->capacity = size;
  stream->position = 0;
  stream->dataEnd = writeFlag ? 0 : size;
  stream->writeFlag = writeFlag;
  return stream;
}

void DestroyMemoryStream(_FILESTREAM* stream) {
  if (!stream) return;
  // Read before unlocking, as the handle is stored in the very block it frees.
  void* handle = stream->heapHandle;
  lumoHeapUnlock(handle);
  lumoHeapFree(handle);
}

}  // extern "C"
