/*
 * Checks the availability arithmetic, its text form and the handling of bad times without a
 * database or a thread. Rows go straight into TAvailCalculator::Row, and the result is compared
 * after FormatAvailability, so rounding and padding are covered along with the sums.
 */
#include "engine/maintenance/avail_conversion.h"

#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"
#include "platform/files.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

struct CalcRow {
  int32_t device;
  const char* time;
  const char* uptime;
  const char* conn;
  const char* disc;
  // Compared as text, so values below 10 need their leading space.
  const char* expected;  // "%4.1f" of the availability
};

struct CalcCase {
  const char* name;
  std::vector<CalcRow> rows;
};

// Each case runs its rows in order through one calculator and checks every row's value.
TEST(AvailCalculator, RowsGiveTheirAvailability) {
  // Two values worked out: at 12:00 on the next day the old sum is dropped and 500 - 200 = 300 s
  // of 43200 are lost, giving 99.3. For device 1 at 10:15, 36900 - 1900 = 35000 s are lost, giving
  // 5.1.
  const std::vector<CalcCase> cases = {
      {"first row at 10:00 with uptime 1000",
       {{1, "2018-01-05 10:00:00", "1000", "0", "0", " 2.8"}}},
      {"a row at midnight", {{1, "2018-01-05 00:00:00", "0", "0", "0", "100.0"}}},
      {"connect unchanged: the outage is the day before the uptime",
       {{1, "2018-01-05 10:00:00", "36000", "7", "0", "100.0"},
        {1, "2018-01-05 12:00:00", "39600", "7", "0", "91.7"}}},
      {"the outage of one day does not carry over to the next",
       {{1, "2018-01-05 10:00:00", "1000", "100", "0", " 2.8"},
        {1, "2018-01-06 12:00:00", "5000", "500", "200", "99.3"}}},
      {"connect rose, disconnect 0, uptime below the time since the previous row",
       {{1, "2018-01-05 10:00:00", "36000", "1", "0", "100.0"},
        {1, "2018-01-05 10:15:00", "300", "2", "0", "98.4"}}},
      {"connect rose, disconnect 0, uptime above the time since the previous row",
       {{1, "2018-01-05 10:00:00", "36000", "1", "0", "100.0"},
        {1, "2018-01-05 10:15:00", "1000", "2", "0", "100.0"}}},
      {"an outage larger than the seconds of the day gives 0",
       {{1, "2018-01-05 01:00:00", "3600", "1", "0", "100.0"},
        {1, "2018-01-05 01:00:10", "3610", "20000", "10000", " 0.0"}}},
      {"disconnect above connect adds nothing",
       {{1, "2018-01-05 10:00:00", "36000", "5", "0", "100.0"},
        {1, "2018-01-05 11:00:00", "39600", "6", "1000", "100.0"}}},
      {"devices keep their own sums",
       {{1, "2018-01-05 10:00:00", "1000", "0", "0", " 2.8"},
        {2, "2018-01-05 10:00:00", "36000", "0", "0", "100.0"},
        {1, "2018-01-05 10:15:00", "1900", "0", "0", " 5.1"}}},
      {"negative and missing numbers count as 0",
       {{1, "2018-01-05 10:00:00", "-5", "", "x", " 0.0"}}},
  };
  for (const auto& c : cases) {
    // A fresh calculator for each case, since the cases reuse device 1 and would otherwise inherit
    // its previous row.
    TAvailCalculator calc;
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const CalcRow& r = c.rows[i];
      EXPECT_EQ(FormatAvailability(calc.Row(r.device, r.time, r.uptime, r.conn, r.disc)),
                r.expected)
          << c.name << ", row " << i + 1;
    }
  }
}

TEST(AvailCalculator, BadTimeIsLoggedAndTakenAsZero) {
  ScopedTempFolder dir;
  // Set before the first row, so that the log lines land in the temporary folder read below.
  ScopedProgramFolder folder(dir.Path());
  TAvailCalculator calc;
  // The date is invalid but 10:00:00 is still read, so uptime 36000 covers all 36000 s. The second
  // text has no readable time and takes the early return for 0 seconds.
  EXPECT_EQ(FormatAvailability(calc.Row(1, "2018-02-30 10:00:00", "36000", "0", "0")), "100.0");
  EXPECT_EQ(FormatAvailability(calc.Row(1, "garbage", "0", "0", "0")), "100.0");
  auto log = testing::LogTexts(dir.Path(), "AvailKVL.log");
  EXPECT_EQ(testing::CountOf(log, "ERR EncodeDate 2018-02-30 10:00:00"), 1);
  EXPECT_EQ(testing::CountOf(log, "ERR EncodeDate garbage"), 1);
}

TEST(AvailCalculator, FormatIsFixedWithOneDecimal) {
  EXPECT_EQ(FormatAvailability(100.0 - 35000.0 * 100.0 / 36000.0), " 2.8");
  EXPECT_EQ(FormatAvailability(0.0), " 0.0");
  // Rounding can carry into a fifth character, which must not be cut off.
  EXPECT_EQ(FormatAvailability(99.96), "100.0");
  EXPECT_EQ(FormatAvailability(45.26), "45.3");
}

}  // namespace
}  // namespace kv
