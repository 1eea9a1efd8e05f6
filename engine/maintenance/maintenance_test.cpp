/*
 * Checks the delete bounds as pure date functions, then the conversion's time parsing and its
 * start and end on a manual clock. The fixture writes the ini file into a temporary folder and
 * drives the same calls as the periodic job. Results are read from the public fields, the global
 * thread pointer and the log file.
 */
#include "engine/maintenance/maintenance.h"

#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

TEST(MonthlyBounds, PreviousMonthAndTwelveMonthsWithoutLeadingZeros) {
  struct {
    int y, m, d;
    const char* stats;
    const char* day;
  } cases[] = {
      {2018, 1, 1, "2017-12-01 00:00:00", "2017-1-01"},
      {2018, 3, 1, "2018-2-01 00:00:00", "2017-3-01"},
      {2026, 11, 1, "2026-10-01 00:00:00", "2025-11-01"},
  };
  for (const auto& c : cases) {
    // The two hours added show that the time of day does not reach the bounds.
    TDateTime now = EncodeDate(c.y, c.m, c.d) + EncodeTime(2, 0, 0, 0);
    EXPECT_EQ(TMaintenance::StatsBound(now), c.stats);
    EXPECT_EQ(TMaintenance::DayBound(now), c.day);
  }
}

// Members are built in this order and destroyed in reverse, so maint_ goes before the database and
// backup it refers to. TearDown runs before any of them is destroyed, while folder and clock still
// exist for the thread, and resets the global busy flag for the next test.
class ConversionStart : public ::testing::Test {
 protected:
  void TearDown() override {
    StopAvailThread();
    AvailConversionBusy.store(false);
  }
  void Ini(const std::string& value) {
    ASSERT_TRUE(WriteFileBytes(
        IniFilePath(), "[Database]\r\nServer=127.0.0.1\r\nConvAvailTime=" + value + "\r\n"));
  }
  // The 61-second job's two calls at hour:minute.
  void JobAt(int h, int m) {
    // The 30 seconds show that only hour and minute decide the start.
    clock_.Set(EncodeDate(2026, 5, 4) + EncodeTime(h, m, 30, 0));
    maint_.ReadConvAvailTime();
    maint_.StartAvailConversion();
  }

  ScopedTempFolder dir_;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000};
  ScopedProgramFolder folder_{dir_.Path()};
  ScopedClock clockScope_{clock_};
  TEngineDatabase db_;
  TBackupImport backup_{db_};
  TMaintenance maint_{db_, backup_};
};

TEST_F(ConversionStart, TimeTextsAndTheirMinute) {
  struct {
    const char* text;
    uint16_t h, m;
    bool err;
  } cases[] = {
      {"23:5", 23, 5, false}, {"4:00", 4, 0, false},   {"x", 99, 99, true},
      {"7", 99, 99, true},    {"25:00", 99, 99, true}, {"3:xx", 99, 99, true},
  };
  for (const auto& c : cases) {
    Ini(c.text);
    maint_.ReadConvAvailTime();
    EXPECT_EQ(maint_.ConvAvailHod, c.h) << c.text;
    EXPECT_EQ(maint_.ConvAvailMin, c.m) << c.text;
  }
  // Without the key the default "4:00" applies and logs no error, so the count below stays at the
  // four bad texts: "x", "7", "25:00" and "3:xx".
  ASSERT_TRUE(WriteFileBytes(IniFilePath(), "[Database]\r\nServer=127.0.0.1\r\n"));
  maint_.ReadConvAvailTime();
  EXPECT_EQ(maint_.ConvAvailHod, 4);
  EXPECT_EQ(maint_.ConvAvailMin, 0);
  EXPECT_EQ(testing::CountOf(testing::LogTexts(dir_.Path(), "PELRIX.log"),
                             "Err by reading Time ConvAvailabilty"),
            4);
}

TEST_F(ConversionStart, StartsOnlyWhenPendingAndAtItsMinute) {
  Ini("23:5");
  JobAt(23, 4);
  EXPECT_EQ(AvailThread(), nullptr) << "nothing pending";
  maint_.ConvAvailActive = true;
  JobAt(23, 4);
  EXPECT_EQ(AvailThread(), nullptr);
  JobAt(23, 5);
  ASSERT_NE(AvailThread(), nullptr);
  EXPECT_FALSE(maint_.ConvAvailActive);
  EXPECT_TRUE(maint_.ConvAvailRun);
  EXPECT_TRUE(AvailConversionBusy.load());
  // Still running: nothing is freed.
  maint_.CheckAvailConversionEnd();
  EXPECT_NE(AvailThread(), nullptr);
  // Clearing the flag by hand plays the thread's report that it has finished.
  AvailConversionBusy.store(false);
  maint_.CheckAvailConversionEnd();
  EXPECT_EQ(AvailThread(), nullptr);
  EXPECT_FALSE(maint_.ConvAvailRun);
  EXPECT_EQ(testing::CountOf(testing::LogTexts(dir_.Path(), "PELRIX.log"),
                             "End of process availability conversion"),
            1);
  // Once per start: the next day at that minute nothing happens.
  JobAt(23, 5);
  // The start cleared ConvAvailActive and nothing here sets it again, so the matching minute alone
  // starts no thread.
  EXPECT_EQ(AvailThread(), nullptr);
}

}  // namespace
}  // namespace kv
