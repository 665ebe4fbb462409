// A stand-in for the adjustment library, for the edit panel's tests: every
// call is recorded with its arguments, a conversion adds the brightness to
// every byte (saturated), and a test can hold conversions at a gate or make
// them take a given time. Both waits poll the abort callback.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#pragma GCC visibility push(default)
#include "platform/negafix/Negafix.h"
#pragma GCC visibility pop

namespace {

// One image's state, laid over the opaque bytes of the caller's IspRawImage, so it needs no
// allocation and no lookup. All-zero bytes are a valid empty record: no callback, no output,
// brightness 0. `bits` is borrowed from the caller, while `out` is owned and is freed by
// ispDisposeRawImage or by the next conversion.
struct Record {
  const uint8_t* bits;
  int32_t width, height, brightness;
  IspAbortProc abort;
  void* user;
  std::vector<uint8_t>* out;
};
static_assert(sizeof(Record) <= sizeof(IspRawImage));

std::mutex mu;
// Two kinds of waiter share this: conversions at the gate and a test in standinWaitHeld. Hence
// notify_all, as notify_one could wake the wrong one.
std::condition_variable changed;
std::vector<std::string> calls;
// Keeps the text behind the pointer that standinLog returns; the next standinLog call rewrites it.
std::string snapshot;
bool held = false;
int delayMs = 0;
// Conversions now inside Wait, whether the gate or just the delay keeps them there.
int waiting = 0;
int emptyOutput = 0;
int passThrough = 0;

Record& R(IspRawImage* raw) { return *reinterpret_cast<Record*>(raw->opaque); }

void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut off by vsnprintf. The function takes `mu` itself, and the
// mutex is not recursive, so a caller must not hold it.
void Log(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::lock_guard<std::mutex> lock(mu);
  calls.emplace_back(line);
  changed.notify_all();
}

// False when the abort callback stopped the wait.
bool Wait(Record& r) {
  std::unique_lock<std::mutex> lock(mu);
  // The deadline is fixed on entry, so a later standinSetDelay affects later conversions, while
  // `held` is read again on each pass. With the gate open and a delay of 0 the loop body never
  // runs and the abort callback is not asked.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs);
  ++waiting;
  changed.notify_all();
  bool ok = true;
  while (held || std::chrono::steady_clock::now() < until) {
    // The callback is foreign code and runs without the lock, so it may take its time or use the
    // controls without a deadlock, and a test can open the gate meanwhile.
    lock.unlock();
    const bool stop = r.abort && r.abort(r.user);
    lock.lock();
    if (stop) {
      ok = false;
      break;
    }
    // Opening the gate wakes this at once. The 2 ms limit is for the abort callback, whose answer
    // can change without a notification.
    changed.wait_for(lock, std::chrono::milliseconds(2));
  }
  --waiting;
  changed.notify_all();
  return ok;
}

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

// ---- The test's controls ----
const char* standinLog() {
  std::lock_guard<std::mutex> lock(mu);
  snapshot.clear();
  for (const std::string& c : calls) snapshot += c + "\n";
  return snapshot.c_str();
}
void standinClear() {
  std::lock_guard<std::mutex> lock(mu);
  calls.clear();
}
void standinHold(int hold) {
  std::lock_guard<std::mutex> lock(mu);
  held = hold != 0;
  changed.notify_all();
}
void standinSetDelay(int milliseconds) {
  std::lock_guard<std::mutex> lock(mu);
  delayMs = milliseconds;
}
void standinEmptyOutput(int on) {
  std::lock_guard<std::mutex> lock(mu);
  emptyOutput = on;
}
// The conversion hands back the source rows themselves: no work of its own.
void standinPassThrough(int on) {
  std::lock_guard<std::mutex> lock(mu);
  passThrough = on;
}
// Waits until a conversion sits at the gate; false after five seconds.
int standinWaitHeld() {
  std::unique_lock<std::mutex> lock(mu);
  // The predicate is checked before sleeping, so a conversion that arrived before this call counts
  // too.
  return changed.wait_for(lock, std::chrono::seconds(5), [] { return waiting > 0; }) ? 1 : 0;
}

// ---- The library ----
int32_t ispStartSDK() { Log("ispStartSDK"); return 0; }
int32_t ispFinishSDK() { Log("ispFinishSDK"); return 0; }
int32_t ispSetParamGlobalSetting(const IspGlobalSetting* s) {
  Log("ispSetParamGlobalSetting %d %d %d", s->values[0], s->values[1], s->values[2]);
  return 0;
}
int32_t ispSetParamIsFilllight(int32_t on) { Log("ispSetParamIsFilllight %d", on); return 0; }
int32_t ispSetParamBackGroundColor(int32_t r, int32_t g, int32_t b) {
  Log("ispSetParamBackGroundColor %d %d %d", r, g, b);
  return 0;
}
int32_t ispDisposeRawImage(IspRawImage* raw) {
  Log("ispDisposeRawImage");
  // This must come before the memset, which wipes the pointer. Deleting null is harmless, so a
  // zeroed record may be disposed of repeatedly, but `raw` has to be zeroed before its first use.
  // Output rows handed out earlier end here.
  delete R(raw).out;
  std::memset(raw, 0, sizeof *raw);
  return 0;
}
int32_t ispSetBGR24ImageColorSpace(IspRawImage* raw, const uint8_t* bits, int32_t w, int32_t h, int32_t a,
                                   int32_t b) {
  Log("ispSetBGR24ImageColorSpace %d %d %d %d", w, h, a, b);
  // Just the pointer is kept: the rows must stay alive until the conversion has read them.
  R(raw).bits = bits;
  R(raw).width = w;
  R(raw).height = h;
  return 0;
}
int32_t ispSetParamDefault(IspRawImage* raw) { Log("ispSetParamDefault"); R(raw).brightness = 0; return 0; }
int32_t ispSetParamCurrentIndex(IspRawImage*, int32_t i) { Log("ispSetParamCurrentIndex %d", i); return 0; }
int32_t ispSetParamWorkColorSpace(IspRawImage*, int32_t s) { Log("ispSetParamWorkColorSpace %d", s); return 0; }
int32_t ispSetParamOutputColorSpace(IspRawImage*, int32_t s) { Log("ispSetParamOutputColorSpace %d", s); return 0; }
int32_t ispSetAbortFunctionForParam(IspRawImage* raw, IspAbortProc abort, void* user) {
  Log("ispSetAbortFunctionForParam %s %s", abort ? "proc" : "null", user ? "flag" : "null");
  R(raw).abort = abort;
  R(raw).user = user;
  return 0;
}
int32_t ispSetParamBrightness(IspRawImage* raw, int32_t v, int32_t x) {
  Log("ispSetParamBrightness %d %d", v, x);
  R(raw).brightness = v;
  return 0;
}
int32_t ispSetParamContrast(IspRawImage*, int32_t v, int32_t x) { Log("ispSetParamContrast %d %d", v, x); return 0; }
int32_t ispSetParamSaturation(IspRawImage*, int32_t v) { Log("ispSetParamSaturation %d", v); return 0; }
#ifndef STANDIN_WITHOUT_SHARPNESS
// Building with STANDIN_WITHOUT_SHARPNESS leaves this export out, so looking it up by name fails.
int32_t ispSetParamSharpness(IspRawImage*, int32_t v) { Log("ispSetParamSharpness %d", v); return 0; }
#endif
int32_t ispSetParamLevel(IspRawImage*, int32_t lo, int32_t hi, float gamma, int32_t x) {
  Log("ispSetParamLevel %d %d %.1f %d", lo, hi, gamma, x);
  return 0;
}
int32_t ispGetInnerRectByParam(const IspPictureRect* rect, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  Log("ispGetInnerRectByParam %d %d %d %d", rect->width, rect->height, rect->reserved[0], rect->reserved[1]);
  *l = 0, *t = 0, *r = rect->width, *b = rect->height;
  return 0;
}
int32_t ispSetRectRegion(IspRawImage*, int32_t l, int32_t t, int32_t r, int32_t b, IspRegion* region,
                         int32_t* word) {
  Log("ispSetRectRegion %d %d %d %d", l, t, r, b);
  *region = IspRegion{l, t, r, b, {}};
  *word = 0;
  return 0;
}
int32_t ispConvertImageByParam(IspRawImage* raw, int32_t x, uint8_t** out, const IspRegion*, int32_t* stride,
                               int32_t* height) {
  Log("ispConvertImageByParam %d", x);
  Record& r = R(raw);
  *out = nullptr;
  if (!Wait(r)) return kIspAborted;
  // Rows are padded to a multiple of 4 bytes: a width of 5 gives (120 + 31) / 32 = 4 words, so 16
  // bytes for 15 bytes of pixels.
  const int32_t s = ((r.width * 24 + 31) / 32) * 4;
  // Reports success although `*out` is still null, so a caller has to check the pointer as well as
  // the result.
  if (emptyOutput) return kIspOk;
  if (passThrough) {
    *out = const_cast<uint8_t*>(r.bits);
    *stride = s;
    *height = r.height;
    return kIspOk;
  }
  // Rows returned by an earlier conversion of this image become invalid here.
  delete r.out;
  r.out = new std::vector<uint8_t>(r.bits, r.bits + static_cast<size_t>(s) * r.height);
  // The sum is an int, so it cannot wrap before the clamp: 250 + 30 gives 255 and 3 - 5 gives 0.
  // Padding bytes are changed as well.
  for (uint8_t& b : *r.out) b = static_cast<uint8_t>(std::clamp(b + r.brightness, 0, 255));
  *out = r.out->data();
  *stride = s;
  *height = r.height;
  return kIspOk;
}

}  // extern "C"
#pragma GCC visibility pop
