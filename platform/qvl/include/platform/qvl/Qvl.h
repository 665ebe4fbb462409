// The SWF engine: opens a SWF movie held in memory (plain or
// zlib-compressed), answers its frame count and stage size, and renders its
// first frame: the shapes placed before the first frame ends, in depth
// order, with solid fills (a gradient takes its first colour; bitmap fills
// are not painted) and line styles as strokes. Linked into the libraries
// that use it; one engine per open movie, used by one thread at a time.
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

// ---- Playing ----
// Blue, green, red, alpha per pixel, 8 bits each, not premultiplied.
enum : int32_t { QVL_PIXEL_BGRA = -4128 };

// Where qvlEnginePlay draws: the buffer's top-left pixel lies at (x, y) of
// the render space; `rowBytes` from one row to the next.
struct QvlTarget {
  int32_t x, y, width, height;
  int32_t pixelFormat;
  int32_t rowBytes;
  void* buffer;
};

// Back to the first frame.
void qvlEngineReset(QvlEngine* engine);
// Steps `frames` frames on (the view size is kept for the transform); the
// frame reached, 0-based, or -1 for a null engine. Rendering always shows
// the first frame.
int32_t qvlEngineForward(QvlEngine* engine, int32_t frames, int32_t width, int32_t height, int32_t flags);
// Maps the stage (in pixels, twips / 20, from its top-left corner) into the
// render space: x' = xScale x + xShear y + xOffset, y' = yShear x + yScale y +
// yOffset. The identity until set.
void qvlEngineSetTransform(QvlEngine* engine, double xScale, double xShear, double xOffset, double yShear,
                           double yScale, double yOffset);
// The colour the frame is cleared with before drawing (the movie's own
// background is not painted). Transparent black until set.
void qvlEngineSetBgColor(QvlEngine* engine, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);
// Renders the first frame into the part (x, y, width, height) of the render
// space that the target covers. 1 on success; 0 for a null engine or target,
// an unknown pixel format, a row length too short, a size beyond 32767, or a
// frame that would draw more than about half a million edges (placements of a
// shape counted each time), whatever the target then holds.
int32_t qvlEnginePlay(QvlEngine* engine, const QvlTarget* target, int32_t x, int32_t y, int32_t width,
                      int32_t height, int32_t flags);

}  // extern "C"
