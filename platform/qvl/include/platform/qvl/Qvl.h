// The SWF engine: opens a SWF movie held in memory (plain or
// zlib-compressed) and answers its frame count and stage size. Linked into
// the libraries that use it; one engine per open movie, used by one thread
// at a time.
#pragma once

#include <cstdint>

extern "C" {

typedef struct QvlEngine QvlEngine;

// Items of qvlEngineGetInt.
enum : int {
  QVL_FRAME_COUNT = 1,
  QVL_FRAME_RATE = 2,  // frames per second, rounded down
  QVL_WIDTH = 3,       // pixels (twips / 20)
  QVL_HEIGHT = 4,
};

// Null when the bytes are not a SWF movie this engine reads. The engine keeps
// its own copy of what it needs; the buffer may go afterwards.
QvlEngine* qvlEngineOpen(const void* data, uint32_t size);
// 0 for an unknown item or a null engine.
int32_t qvlEngineGetInt(QvlEngine* engine, int item);
void qvlEngineClose(QvlEngine* engine);

}  // extern "C"
