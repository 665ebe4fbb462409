// Clocks and the one place where the system's waits and periods live.
#pragma once

#include <chrono>
#include <cstdint>

namespace zx {

// ---- Clocks ----
// Milliseconds since an arbitrary start, 32 bits, wrapping like GetTickCount.
uint32_t TickCount();
// High-resolution counter and its ticks per second.
int64_t PerfCounter();
int64_t PerfFrequency();

// Calendar time as the Windows SYSTEMTIME holds it.
struct SystemTime {
  uint16_t year = 1601, month = 1, dayOfWeek = 0, day = 1;
  uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
};
SystemTime LocalTime();
SystemTime UtcTime();

// Windows file times: 100-nanosecond intervals since 1601-01-01 UTC.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;
uint64_t FileTimeNow();
uint64_t UnixToFileTime(int64_t seconds, int64_t nanoseconds = 0);
int64_t FileTimeToUnixSeconds(uint64_t fileTime);
SystemTime FileTimeToSystemTime(uint64_t fileTime);     // UTC
uint64_t SystemTimeToFileTime(const SystemTime& utc);   // UTC; 0 when invalid
uint64_t FileTimeToLocal(uint64_t utcFileTime);
uint64_t LocalToFileTime(uint64_t localFileTime);

// ---- Waits and periods ----
// Every wait, retry interval and poll period of the system is written as
// Period(<the documented milliseconds>). Tests scale them all down at once
// with SetPeriodScale (or ZENTRIX_PERIOD_SCALE in the environment), so that
// no test sleeps for the real durations.
std::chrono::milliseconds Period(int64_t milliseconds);
void SetPeriodScale(double scale);
double PeriodScale();

// ---- Tests ----
// Stops the calendar clock (LocalTime, UtcTime, FileTimeNow) at the given
// instant, for known answers that hold a date, until reset. The tick and
// performance counters keep running.
void SetCalendarTimeForTests(int64_t unixSeconds);
void ResetCalendarTimeForTests();

}  // namespace zx
