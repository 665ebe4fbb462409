#include "platform/Clock.h"

#include <gtest/gtest.h>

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
