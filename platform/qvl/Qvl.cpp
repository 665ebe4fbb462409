// SWF header and frame information. The body of a compressed movie is
// inflated once, no further than the length its header declares, which is
// itself bounded.
#include "platform/qvl/Qvl.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

struct QvlEngine {
  uint8_t version = 0;
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // twips
  uint16_t frameRate = 0;                          // 8.8 fixed point
  uint16_t frameCount = 0;
  std::vector<uint8_t> body;                       // everything after the 8-byte header
};

namespace {

// Movies larger than this are refused before inflating.
constexpr uint32_t kMaxMovieBytes = 256u << 20;

bool Inflate(const uint8_t* in, size_t inSize, size_t expected, std::vector<uint8_t>& out) {
  out.resize(expected);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = static_cast<uInt>(inSize);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(expected);
  int rc = inflate(&z, Z_FINISH);
  size_t produced = expected - z.avail_out;
  inflateEnd(&z);
  if (rc != Z_STREAM_END && rc != Z_OK && rc != Z_BUF_ERROR) return false;
  out.resize(produced);
  return true;
}

class Bits {
 public:
  Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Read(int count, uint32_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ >= size_ * 8) return false;
      value = value << 1 | ((data_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    return true;
  }
  bool Signed(int count, int32_t& value) {
    uint32_t u;
    if (!Read(count, u)) return false;
    if (count > 0 && count < 32 && (u >> (count - 1)) & 1) u |= ~0u << count;
    value = static_cast<int32_t>(u);
    return true;
  }
  size_t BytePosition() const { return (bit_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bit_ = 0;
};

}  // namespace

extern "C" {

QvlEngine* qvlEngineOpen(const void* data, uint32_t size) {
  if (!data || size < 8) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const bool compressed = bytes[0] == 'C';
  if ((bytes[0] != 'F' && !compressed) || bytes[1] != 'W' || bytes[2] != 'S') return nullptr;
  uint32_t declared = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | static_cast<uint32_t>(bytes[7]) << 24;
  if (declared < 8 || declared > kMaxMovieBytes) return nullptr;
  auto engine = std::unique_ptr<QvlEngine>(new (std::nothrow) QvlEngine);
  if (!engine) return nullptr;
  try {
    if (compressed) {
      if (!Inflate(bytes + 8, size - 8, declared - 8, engine->body)) return nullptr;
    } else {
      engine->body.assign(bytes + 8, bytes + std::min(size, declared));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  engine->version = bytes[3];
  Bits bits(engine->body.data(), engine->body.size());
  uint32_t n = 0;
  if (!bits.Read(5, n) || !bits.Signed(static_cast<int>(n), engine->xMin) ||
      !bits.Signed(static_cast<int>(n), engine->xMax) || !bits.Signed(static_cast<int>(n), engine->yMin) ||
      !bits.Signed(static_cast<int>(n), engine->yMax))
    return nullptr;
  size_t at = bits.BytePosition();
  if (at + 4 > engine->body.size()) return nullptr;
  const uint8_t* p = engine->body.data() + at;
  engine->frameRate = static_cast<uint16_t>(p[0] | p[1] << 8);
  engine->frameCount = static_cast<uint16_t>(p[2] | p[3] << 8);
  if (engine->xMax < engine->xMin || engine->yMax < engine->yMin) return nullptr;
  return engine.release();
}

int32_t qvlEngineGetInt(QvlEngine* engine, int item) {
  if (!engine) return 0;
  switch (item) {
    case QVL_FRAME_COUNT: return engine->frameCount;
    case QVL_FRAME_RATE: return engine->frameRate >> 8;
    case QVL_WIDTH: return static_cast<int32_t>((int64_t{engine->xMax} - engine->xMin) / 20);
    case QVL_HEIGHT: return static_cast<int32_t>((int64_t{engine->yMax} - engine->yMin) / 20);
    default: return 0;
  }
}

void qvlEngineClose(QvlEngine* engine) { delete engine; }

}  // extern "C"
