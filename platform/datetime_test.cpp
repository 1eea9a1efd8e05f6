#include "platform/datetime.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace kv {
namespace {

TEST(TicksBetween, AcrossTheWrap) {
  EXPECT_EQ(TicksBetween(100, 350), 250u);
  EXPECT_EQ(TicksBetween(0xFFFFFF00u, 0x00000100u), 0x200u);
  EXPECT_EQ(TicksBetween(5, 5), 0u);
}

TEST(DateTime, DaysSince1899AndParts) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(1900, 1, 1), 2.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2026, 12, 31), 46387.0);
  TDateTime t = EncodeDate(2024, 2, 29) + EncodeTime(23, 59, 59, 999);
  int y, m, d, h, mi, s, ms;
  DecodeDate(t, y, m, d);
  DecodeTime(t, h, mi, s, ms);
  EXPECT_EQ((std::vector<int>{y, m, d, h, mi, s, ms}),
            (std::vector<int>{2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_DOUBLE_EQ(DateOf(t), EncodeDate(2024, 2, 29));
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 31)), 5);  // a Thursday
  TDateTime bad;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, bad));
  EXPECT_EQ(FormatSqlDateTime(t), "2024-02-29 23:59:59");
  EXPECT_EQ(FormatSqlDate(t), "2024-02-29");
}

TEST(DateTime, LocaleFormLeavesOutOnlyAnExactMidnight) {
  std::setlocale(LC_TIME, "C");
  EXPECT_EQ(FormatLocaleDateTime(EncodeDate(2026, 12, 31)), "12/31/26");
  EXPECT_EQ(FormatLocaleDateTime(EncodeDate(2026, 12, 31) + EncodeTime(0, 0, 0, 1)),
            "12/31/26 00:00:00");
  EXPECT_EQ(FormatLocaleDateTime(EncodeDate(2026, 12, 31) + EncodeTime(8, 5, 3, 0)),
            "12/31/26 08:05:03");
}

TEST(DateTime, Rfc822WithTheLocalOffset) {
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(FormatRfc822(EncodeDate(2026, 12, 31) + EncodeTime(8, 30, 0, 0)),
            "Thu, 31 Dec 2026 08:30:00 +0100");
  EXPECT_EQ(FormatRfc822(EncodeDate(2026, 7, 1) + EncodeTime(23, 0, 5, 0)),
            "Wed, 1 Jul 2026 23:00:05 +0200");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(Clock, ManualClockDrivesNowAndTicks) {
  ManualClock clock(EncodeDate(2026, 1, 1), 0xFFFFFFF0u);
  SetClock(&clock);
  uint32_t t0 = GetTickCount();
  clock.Advance(1500);
  EXPECT_EQ(TicksBetween(t0, GetTickCount()), 1500u);
  EXPECT_NEAR(Now() - EncodeDate(2026, 1, 1), 1.5 * kOneSecond, 1e-9);
  SetClock(nullptr);
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

}  // namespace
}  // namespace kv
