// SWF movies, which come with templates and clip art: the header is read or
// refused, and what opens renders its first frame into a small target.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/qvl/Qvl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvlEngine* engine = qvlEngineOpen(data, static_cast<uint32_t>(size));
  if (!engine) return 0;
  for (int item : {QVL_FRAME_COUNT, QVL_FRAME_RATE, QVL_WIDTH, QVL_HEIGHT}) qvlEngineGetInt(engine, item);
  std::vector<uint8_t> pixels(64 * 48 * 4);
  QvlTarget target{0, 0, 64, 48, QVL_PIXEL_BGRA, 64 * 4, pixels.data()};
  qvlEngineSetTransform(engine, 0.25, 0, 0, 0, 0.25, 0);
  qvlEnginePlay(engine, &target, 0, 0, 64, 48, 0);
  qvlEngineForward(engine, 3, 64, 48, 0);
  qvlEngineReset(engine);
  qvlEngineClose(engine);
  return 0;
}
