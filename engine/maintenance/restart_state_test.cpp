/*
 * Checks the three pure steps of the restart rebuild on hand-made input, with no engine context or
 * database. Each test walks a table of cases: one turns stored log rows into daily counters, one
 * decides whether an accounting day was missed, one sets limit states on a fresh state record. The
 * cases share no state, so their order does not matter.
 */
#include "engine/maintenance/restart_state.h"

#include <gtest/gtest.h>

#include "engine/alerts/limits.h"
#include "engine/core/device_table.h"

namespace kv {
namespace {

TEST(RestartState, StoredMessagesGiveTheDailyCounters) {
  struct Case {
    const char* what;
    std::vector<TStoredLogRow> rows;
    std::vector<TWatchWarning> mail, sms;
  };
  // In the third case SMS reaches 3 for company 1: two marked level rows plus one for the pair of
  // notices, which also sets Alarm. Its last row has no SMS mark and adds only to mail, making 3
  // there too.
  const Case cases[] = {
      {"no rows, no counters", {}, {}, {}},
      {"each marked row counts on its channel, handed over or not",
       {{"Down:R1", 1, 1, 2}, {"Up:R1", 1, 2, 0}, {"Down:R2", 2, 0, 1}},
       {{1, 2, false}},
       {{1, 1, false}, {2, 1, false}}},
      {"a notice of a passed limit counts the row it stopped, once for all its users",
       {{"Lev:R1", 1, 1, 1},
        {"Lev:R1", 1, 1, 1},
        {"Limit SMS", 1, 0, 1},
        {"Limit SMS", 1, 0, 1},
        {"Lev:R1", 1, 1, 0}},
       {{1, 3, false}},
       {{1, 3, true}}},
      {"a mail notice alone still marks the limit passed",
       {{"Limit E-mail", 3, 1, 0}},
       {{3, 1, true}},
       {}},
      {"disk-space rows and unmarked rows do not count",
       {{"There is not enough disk space for daily backup (/b).", 1, 1, 1}, {"Down:R1", 1, 0, 0}},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TWatchWarning> mail, sms;
    CountStoredMessages(c.rows, mail, sms);
    // Compares by position, so counters in another company order fail even when their numbers
    // agree.
    auto same = [](const std::vector<TWatchWarning>& a, const std::vector<TWatchWarning>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].companies_id != b[i].companies_id || a[i].Num != b[i].Num ||
            a[i].Alarm != b[i].Alarm)
          return false;
      return true;
    };
    EXPECT_TRUE(same(mail, c.mail));
    EXPECT_TRUE(same(sms, c.sms));
  }
}

// The range excludes the last answer's day and includes today: from 4 March to 6 March, days 5 and
// 6 count, while 7 does not.
TEST(RestartState, AccountingDayPassedWhileDown) {
  auto d = [](int m, int day) { return EncodeDate(2026, m, day); };
  struct Case {
    TDateTime last, today;
    int32_t accountingDay;
    bool passed;
  };
  const Case cases[] = {
      {d(3, 4), d(3, 6), 6, true},     // today is the accounting day, last answer before it
      {d(3, 4), d(3, 6), 5, true},     // it was yesterday
      {d(3, 5), d(3, 6), 5, false},    // the last answer came on it: reset then
      {d(3, 6), d(3, 6), 6, false},    // answered today
      {d(3, 4), d(3, 6), 7, false},    // still to come
      {d(2, 20), d(3, 6), 31, false},  // no 31st in between
      {d(1, 15), d(3, 6), 31, true},   // 31 January
      {d(1, 1), d(12, 6), 1, true},    // months down
      {0, d(3, 6), 6, false},          // never answered
      {d(3, 4), d(3, 6), 0, false},    // no such day
  };
  for (const Case& c : cases)
    EXPECT_EQ(AccountingDayPassed(c.last, c.today, c.accountingDay), c.passed)
        << c.last << " " << c.today << " " << c.accountingDay;
}

TEST(RestartState, LimitStatesFollowTheStoredValues) {
  TGroupLimits l;
  l.found = true;
  l.level_limit = -90;
  l.traffic_limit[0] = 6000;
  l.temp_hi = 60;
  l.temp_lo = -10;
  l.volt_hi = 15;
  l.qual_lo = -20;
  struct Case {
    const char* what;
    // In the first two cases this is the opposite of the expected states, so a step that wrote
    // nothing would fail.
    uint8_t before;  // every state before
    int64_t rxAccount;
    TStoredValues v;
    uint8_t level, traffic, temp, volt, quality;
  };
  TStoredValues inside;
  inside.level = -80;
  inside.temp = true;
  inside.tempValue = 30;
  inside.volts = 12;
  inside.quality = true;
  inside.qualityValue = -10;
  // The copy keeps the temp and quality flags set; only the values cross their limits, such as -95
  // under -90 and 70 over 60.
  TStoredValues outside = inside;
  outside.level = -95;
  outside.tempValue = 70;
  outside.volts = 16;
  outside.qualityValue = -25;
  // Volts stay 0, which means none, and both flags stay false, so only level and traffic can be
  // judged.
  TStoredValues noSensors;
  noSensors.level = -95;
  const Case cases[] = {
      {"inside every limit", 1, 100, inside, 0, 0, 0, 0, 0},
      {"outside every limit", 0, 6000, outside, 1, 1, 1, 1, 1},
      {"no sensor values leave their states", 1, 100, noSensors, 1, 0, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    THist h;
    h.StavSledovaniUro = h.StavSledovaniTraffic = h.StavSledovaniTemp = c.before;
    h.StavSledovaniVolt = h.StavSledovaniQuality = c.before;
    // Traffic comes from the record, not from the stored values; 6000 against a limit of 6000
    // already counts as outside.
    h.RxAccount = c.rxAccount;
    TakeLimitStates(h, l, c.v);
    EXPECT_EQ(h.StavSledovaniUro, c.level);
    EXPECT_EQ(h.StavSledovaniTraffic, c.traffic);
    EXPECT_EQ(h.StavSledovaniTemp, c.temp);
    EXPECT_EQ(h.StavSledovaniVolt, c.volt);
    EXPECT_EQ(h.StavSledovaniQuality, c.quality);
  }
  // Without the group nothing is supervised, and nothing is touched.
  THist h;
  // 7 is neither 0 nor 1, the states expected above, so a write of either would show.
  h.StavSledovaniUro = 7;
  TakeLimitStates(h, TGroupLimits(), outside);
  EXPECT_EQ(h.StavSledovaniUro, 7);
}

}  // namespace
}  // namespace kv
