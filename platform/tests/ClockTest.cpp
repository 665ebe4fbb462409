#include "platform/Clock.h"

#include <gtest/gtest.h>

#include "testing/Fixtures.h"

namespace zx {
namespace {

TEST(Clock, FileTimesMatchKnownInstants) {
  EXPECT_EQ(UnixToFileTime(0), kFileTimeUnixEpoch);
  // 2010-08-25 12:34:56.789 UTC
  SystemTime s{2010, 8, 3, 25, 12, 34, 56, 789};
  const uint64_t ft = SystemTimeToFileTime(s);
  EXPECT_EQ(ft, UnixToFileTime(1282739696, 789000000));
  SystemTime back = FileTimeToSystemTime(ft);
  EXPECT_EQ(back.year, 2010);
  EXPECT_EQ(back.month, 8);
  EXPECT_EQ(back.day, 25);
  EXPECT_EQ(back.dayOfWeek, 3);  // a Wednesday
  EXPECT_EQ(back.hour, 12);
  EXPECT_EQ(back.second, 56);
  EXPECT_EQ(back.milliseconds, 789);
  EXPECT_EQ(FileTimeToSystemTime(0).year, 1601);
  EXPECT_EQ(SystemTimeToFileTime(SystemTime{2010, 13, 0, 1}), 0u);
  EXPECT_EQ(LocalToFileTime(FileTimeToLocal(ft)), ft);
}

// Local file times around New York's changes of 2026: clocks went from 02:00
// EST to 03:00 EDT on 8 March (07:00 UTC) and back from 02:00 EDT to 01:00
// EST on 1 November (06:00 UTC).
TEST(Clock, LocalFileTimesFollowDaylightSaving) {
  zx::testing::ScopedTimeZone zone("America/New_York");
  struct Case {
    const char* name;
    int64_t utc;        // Unix seconds
    SystemTime local;   // wall clock in New York
    int64_t otherUtc;   // the other instant showing the same wall clock, or 0
  };
  const Case cases[] = {
      {"winter", 1768478400, {2026, 1, 4, 15, 7, 0, 0}, 0},
      {"summer", 1782907200, {2026, 7, 3, 1, 8, 0, 0}, 0},
      {"last second of EST", 1772953199, {2026, 3, 0, 8, 1, 59, 59}, 0},
      {"first second of EDT", 1772953200, {2026, 3, 0, 8, 3, 0, 0}, 0},
      {"repeated hour, EDT", 1793511000, {2026, 11, 0, 1, 1, 30, 0}, 1793514600},
      {"repeated hour, EST", 1793514600, {2026, 11, 0, 1, 1, 30, 0}, 1793511000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t utc = UnixToFileTime(c.utc);
    const SystemTime got = FileTimeToSystemTime(FileTimeToLocal(utc));
    EXPECT_EQ(got.year, c.local.year);
    EXPECT_EQ(got.month, c.local.month);
    EXPECT_EQ(got.day, c.local.day);
    EXPECT_EQ(got.dayOfWeek, c.local.dayOfWeek);
    EXPECT_EQ(got.hour, c.local.hour);
    EXPECT_EQ(got.minute, c.local.minute);
    EXPECT_EQ(got.second, c.local.second);

    // Back from the wall clock: a repeated one may mean either instant.
    const int64_t back = FileTimeToUnixSeconds(LocalToFileTime(SystemTimeToFileTime(c.local)));
    if (c.otherUtc)
      EXPECT_TRUE(back == c.utc || back == c.otherUtc) << back;
    else
      EXPECT_EQ(back, c.utc);
  }
  // 02:30 on 8 March never showed: it lands in the hour around the change.
  const int64_t skipped = FileTimeToUnixSeconds(LocalToFileTime(SystemTimeToFileTime({2026, 3, 0, 8, 2, 30, 0})));
  EXPECT_GE(skipped, 1772951400);  // 06:30 UTC
  EXPECT_LE(skipped, 1772955000);  // 07:30 UTC
}

TEST(Clock, TickCountAndCounterAdvance) {
  const int64_t a = PerfCounter();
  const uint32_t t = TickCount();
  EXPECT_GE(PerfCounter(), a);
  EXPECT_LE(uint32_t(TickCount() - t), 1000u);  // unsigned difference survives the wrap
  EXPECT_EQ(PerfFrequency(), 1000000000);
}

TEST(Clock, PeriodsScaleButNeverVanish) {
  const double saved = PeriodScale();
  SetPeriodScale(1.0);
  EXPECT_EQ(Period(10000).count(), 10000);
  SetPeriodScale(0.001);
  EXPECT_EQ(Period(10000).count(), 10);
  EXPECT_EQ(Period(1).count(), 1);  // rounded up: a wait stays a wait
  SetPeriodScale(saved);
}

}  // namespace
}  // namespace zx
