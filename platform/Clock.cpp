/*
 * Supplies elapsed time from the monotonic clock and calendar time from the real one, and converts
 * between Unix time, file times in 100 ns units and broken-down SystemTime. A time fixed for tests
 * replaces the calendar source in RealTime but leaves the tick and performance counters running.
 * Waiting periods pass through a separate process-wide scale.
 */
#include "platform/Clock.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>

namespace zx {
namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

SystemTime FromTm(const std::tm& t, int ms) {
  SystemTime s;
  s.year = uint16_t(t.tm_year + 1900);
  s.month = uint16_t(t.tm_mon + 1);
  s.dayOfWeek = uint16_t(t.tm_wday);
  s.day = uint16_t(t.tm_mday);
  s.hour = uint16_t(t.tm_hour);
  s.minute = uint16_t(t.tm_min);
  s.second = uint16_t(t.tm_sec);
  s.milliseconds = uint16_t(ms);
  return s;
}

// The instant tests fixed (Unix seconds), or kNotFixed for the real clock.
constexpr int64_t kNotFixed = INT64_MIN;
std::atomic<int64_t> g_fixedTime{kNotFixed};

void RealTime(timespec& ts) {
  const int64_t fixed = g_fixedTime.load();
  if (fixed != kNotFixed) {
    ts.tv_sec = static_cast<time_t>(fixed);
    ts.tv_nsec = 0;
  } else {
    clock_gettime(CLOCK_REALTIME, &ts);
  }
}

SystemTime Now(bool local) {
  timespec ts{};
  RealTime(ts);
  std::tm t{};
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  return FromTm(t, int(ts.tv_nsec / 1000000));
}

// Seconds east of UTC at the given UTC instant.
int64_t UtcOffsetAt(time_t utc) {
  std::tm t{};
  localtime_r(&utc, &t);
  return t.tm_gmtoff;
}

// A missing, unparsable or negative value gives 1.0, and so does NaN, which fails d >= 0.
double InitialScale() {
  const char* v = std::getenv("ZENTRIX_PERIOD_SCALE");
  if (!v) return 1.0;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  return end != v && d >= 0 ? d : 1.0;
}

// A function-local static, so the environment is read at first use and the scale is ready even for
// callers that run during static initialization.
std::atomic<double>& Scale() {
  static std::atomic<double> scale{InitialScale()};
  return scale;
}

}  // namespace

// Wraps after 2^32 ms, about 49.7 days, so take differences in unsigned 32-bit arithmetic.
uint32_t TickCount() { return static_cast<uint32_t>(MonotonicNs() / 1000000); }
int64_t PerfCounter() { return MonotonicNs(); }
int64_t PerfFrequency() { return 1000000000; }

SystemTime LocalTime() { return Now(true); }
SystemTime UtcTime() { return Now(false); }

uint64_t UnixToFileTime(int64_t seconds, int64_t nanoseconds) {
  return uint64_t(seconds * 10000000 + nanoseconds / 100) + kFileTimeUnixEpoch;
}

uint64_t FileTimeNow() {
  timespec ts{};
  RealTime(ts);
  return UnixToFileTime(ts.tv_sec, ts.tv_nsec);
}

int64_t FileTimeToUnixSeconds(uint64_t fileTime) {
  return (int64_t(fileTime) - int64_t(kFileTimeUnixEpoch)) / 10000000;
}

SystemTime FileTimeToSystemTime(uint64_t fileTime) {
  const int64_t hundreds = int64_t(fileTime) - int64_t(kFileTimeUnixEpoch);
  int64_t secs = hundreds / 10000000;
  int64_t rem = hundreds % 10000000;
  // Before 1970 the remainder is negative, so one second is borrowed: -1 unit becomes second -1
  // with 9999999 units, which reads as 23:59:59.999.
  if (rem < 0) rem += 10000000, --secs;
  time_t tt = static_cast<time_t>(secs);
  std::tm t{};
  gmtime_r(&tt, &t);
  return FromTm(t, int(rem / 10000));
}

// Reads the fields as UTC and ignores dayOfWeek. A field out of range gives 0.
uint64_t SystemTimeToFileTime(const SystemTime& s) {
  if (s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour > 23 || s.minute > 59 ||
      s.second > 59 || s.milliseconds > 999 || s.year < 1601)
    return 0;
  std::tm t{};
  t.tm_year = s.year - 1900;
  t.tm_mon = s.month - 1;
  t.tm_mday = s.day;
  t.tm_hour = s.hour;
  t.tm_min = s.minute;
  t.tm_sec = s.second;
  const time_t secs = timegm(&t);
  return UnixToFileTime(secs, int64_t(s.milliseconds) * 1000000);
}

uint64_t FileTimeToLocal(uint64_t utc) {
  return utc + uint64_t(UtcOffsetAt(FileTimeToUnixSeconds(utc)) * 10000000);
}

uint64_t LocalToFileTime(uint64_t local) {
  // The offset is taken at the shifted instant: exact except inside a DST change.
  const int64_t guess = FileTimeToUnixSeconds(local);
  // guess reads the local time as if it were UTC. At UTC+2, local 12:00 is first moved to 10:00,
  // and the offset valid there is subtracted.
  return local - uint64_t(UtcOffsetAt(guess - UtcOffsetAt(guess)) * 10000000);
}

std::chrono::milliseconds Period(int64_t milliseconds) {
  // Rounding up keeps a short period from becoming 0 unless the scale is 0: 5 ms at 0.1 gives 1
  // ms.
  const double scaled = std::ceil(double(milliseconds) * Scale().load());
  return std::chrono::milliseconds(static_cast<int64_t>(scaled));
}

void SetPeriodScale(double scale) { Scale().store(scale < 0 ? 0 : scale); }
double PeriodScale() { return Scale().load(); }

void SetCalendarTimeForTests(int64_t unixSeconds) { g_fixedTime.store(unixSeconds); }
void ResetCalendarTimeForTests() { g_fixedTime.store(kNotFixed); }

}  // namespace zx
