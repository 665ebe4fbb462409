// The adjustment library's entries: record handling and the conversion.
#pragma GCC visibility push(default)
#include "platform/negafix/Negafix.h"
#pragma GCC visibility pop

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Adjust.h"

namespace {

constexpr uint32_t kMagic = 0x4E465831;  // set while the record holds a valid picture
constexpr int32_t kMaxSide = 30000;

// What the record keeps; lives inside the caller's zeroed bytes.
struct RawState {
  uint32_t magic;
  int32_t width, height, stride;
  const uint8_t* bits;
  uint8_t* result;
  negafix::Adjustments adjust;
  IspAbortProc abort;
  void* abortUser;
  int32_t index, workSpace, outputSpace;
};
static_assert(sizeof(RawState) <= sizeof(IspRawImage), "the state fits the record");
static_assert(alignof(RawState) <= alignof(IspRawImage), "the record is aligned for the state");

// A null record gives null, which the callers turn into kIspBadArgument. No constructor runs on
// the bytes: the caller's zeroes are the starting state, with no magic, no picture and no result.
RawState* State(IspRawImage* raw) {
  return raw ? std::launder(reinterpret_cast<RawState*>(raw->opaque)) : nullptr;
}

std::atomic<int32_t> g_fillLight{0};
std::atomic<uint32_t> g_background{0};

// Clearing the pointer lets a later dispose or conversion call this again, since free accepts
// null.
void FreeResult(RawState* s) {
  std::free(s->result);
  s->result = nullptr;
}

}  // namespace

extern "C" {

int32_t ispStartSDK() { return kIspOk; }
int32_t ispFinishSDK() { return kIspOk; }

int32_t ispSetParamGlobalSetting(const IspGlobalSetting* setting) { return setting ? kIspOk : kIspBadArgument; }

// Fill light only brightens shadows together with an adjustment; a
// conversion without adjustments leaves the rows as they are either way.
int32_t ispSetParamIsFilllight(int32_t enabled) {
  g_fillLight = enabled ? 1 : 0;
  return kIspOk;
}

int32_t ispSetParamBackGroundColor(int32_t red, int32_t green, int32_t blue) {
  auto byte = [](int32_t v) { return static_cast<uint32_t>(std::clamp(v, 0, 255)); };
  g_background = byte(red) << 16 | byte(green) << 8 | byte(blue);
  return kIspOk;
}

int32_t ispDisposeRawImage(IspRawImage* raw) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  // Freed before the record is wiped, as the wipe loses the record's pointer to the rows.
  // Afterwards the record is as if new, with the abort callback gone too, and a second dispose
  // does no harm.
  FreeResult(s);
  std::memset(raw->opaque, 0, sizeof raw->opaque);
  return kIspOk;
}

int32_t ispSetBGR24ImageColorSpace(IspRawImage* raw, const uint8_t* bits, int32_t width, int32_t height, int32_t,
                                   int32_t) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  // Cleared before the checks, so a refused picture leaves the record empty rather than still
  // pointing at the previous one. An earlier result stays allocated until the next conversion or
  // dispose.
  s->magic = 0;
  s->bits = nullptr;
  if (!bits || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return kIspBadArgument;
  // Rounds the row up to whole 32-bit words: width 13 needs 39 bytes and gets 40. The 64-bit type
  // matters for the product below: 30000 by 30000 passes the side limit but needs 2700000000
  // bytes.
  const int64_t stride = (int64_t{width} * 24 + 31) / 32 * 4;
  // Callers size the rows as a 32-bit stride * height.
  if (stride * height > std::numeric_limits<int32_t>::max()) return kIspBadArgument;
  s->width = width;
  s->height = height;
  s->stride = static_cast<int32_t>(stride);
  s->bits = bits;
  // Adjustments set before the picture are dropped here, so their setters have to come afterwards.
  // A zeroed record is not neutral: its levelHigh and gamma are 0 until this line or
  // ispSetParamDefault fills them.
  s->adjust = negafix::Adjustments{};
  s->magic = kMagic;
  return kIspOk;
}

int32_t ispSetParamDefault(IspRawImage* raw) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  s->adjust = negafix::Adjustments{};
  return kIspOk;
}

int32_t ispSetParamCurrentIndex(IspRawImage* raw, int32_t index) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  s->index = index;
  return kIspOk;
}

int32_t ispSetParamWorkColorSpace(IspRawImage* raw, int32_t space) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  s->workSpace = space;
  return kIspOk;
}

int32_t ispSetParamOutputColorSpace(IspRawImage* raw, int32_t space) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  s->outputSpace = space;
  return kIspOk;
}

int32_t ispSetAbortFunctionForParam(IspRawImage* raw, IspAbortProc abort, void* user) {
  RawState* s = State(raw);
  if (!s) return kIspBadArgument;
  // With a null callback the conversion is not stopped. Setting a new picture keeps the callback.
  s->abort = abort;
  s->abortUser = user;
  return kIspOk;
}

namespace {
// Shared by the four simple setters, which pass the field to write and its lower limit; the upper
// limit is 100 for all four. A refused value leaves the field as it was.
int32_t SetValue(IspRawImage* raw, int32_t value, int32_t low, int32_t negafix::Adjustments::*field) {
  RawState* s = State(raw);
  if (!s || value < low || value > 100) return kIspBadArgument;
  s->adjust.*field = value;
  return kIspOk;
}
}  // namespace

int32_t ispSetParamBrightness(IspRawImage* raw, int32_t value, int32_t) {
  return SetValue(raw, value, -100, &negafix::Adjustments::brightness);
}
int32_t ispSetParamContrast(IspRawImage* raw, int32_t value, int32_t) {
  return SetValue(raw, value, -100, &negafix::Adjustments::contrast);
}
int32_t ispSetParamSaturation(IspRawImage* raw, int32_t value) {
  return SetValue(raw, value, -100, &negafix::Adjustments::saturation);
}
int32_t ispSetParamSharpness(IspRawImage* raw, int32_t value) {
  return SetValue(raw, value, 0, &negafix::Adjustments::sharpness);
}

int32_t ispSetParamLevel(IspRawImage* raw, int32_t low, int32_t high, float gamma, int32_t) {
  RawState* s = State(raw);
  // The negated comparison refuses NaN as well. low < high keeps BuildPointTable from dividing by
  // zero. Nothing is stored unless all three values pass.
  if (!s || low < 0 || high > 255 || low >= high || !(gamma > 0.0f) || !std::isfinite(gamma)) return kIspBadArgument;
  s->adjust.levelLow = low;
  s->adjust.levelHigh = high;
  s->adjust.gamma = gamma;
  return kIspOk;
}

int32_t ispGetInnerRectByParam(const IspPictureRect* rect, int32_t* left, int32_t* top, int32_t* right,
                               int32_t* bottom) {
  if (!rect || !left || !top || !right || !bottom || rect->width <= 0 || rect->height <= 0) return kIspBadArgument;
  *left = 0;
  *top = 0;
  *right = rect->width;
  *bottom = rect->height;
  return kIspOk;
}

int32_t ispSetRectRegion(IspRawImage* raw, int32_t left, int32_t top, int32_t right, int32_t bottom,
                         IspRegion* region, int32_t* reserved) {
  // The record is just checked for null here; whether the rectangle fits the picture is decided in
  // ispConvertImageByParam.
  if (!State(raw) || !region) return kIspBadArgument;
  *region = IspRegion{left, top, right, bottom, {}};
  if (reserved) *reserved = 0;
  return kIspOk;
}

int32_t ispConvertImageByParam(IspRawImage* raw, int32_t, uint8_t** out, const IspRegion* region, int32_t* stride,
                               int32_t* height) {
  RawState* s = State(raw);
  if (out) *out = nullptr;
  if (!s || !out || !region) return kIspBadArgument;
  if (s->magic != kMagic || !s->bits) return kIspNoImage;
  if (region->left < 0 || region->top < 0 || region->right > s->width || region->bottom > s->height ||
      region->left >= region->right || region->top >= region->bottom)
    return kIspBadArgument;
  // From here on rows handed out earlier are invalid, even if this conversion fails or is aborted.
  // The refusals above leave them in place.
  FreeResult(s);
  const size_t size = static_cast<size_t>(s->stride) * static_cast<size_t>(s->height);
  auto* rows = static_cast<uint8_t*>(std::malloc(size));
  if (!rows) return kIspNoMemory;
  // The whole picture is copied, padding and parts outside the region included, so those come back
  // unchanged while Apply works on the copy and the source stays as it was.
  std::memcpy(rows, s->bits, size);
  negafix::Picture picture{rows, s->width, s->height, s->stride};
  // The region counts from the top; the rows are kept bottom row first.
  negafix::Area area{region->left, s->height - region->bottom, region->right, s->height - region->top};
  negafix::AbortCheck check{s->abort, s->abortUser};
  const int32_t result = negafix::Apply(picture, area, s->adjust, check);
  if (result != kIspOk) {
    std::free(rows);
    return result;
  }
  s->result = rows;
  *out = rows;
  if (stride) *stride = s->stride;
  if (height) *height = s->height;
  return kIspOk;
}

}  // extern "C"
