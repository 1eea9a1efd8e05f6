/*
 * Checks the day sums on plain THist records, without a database: the cell table, the day reset,
 * sums beyond 32 bits and the exact text of the day statements. Each test feeds values through the
 * Add and Count functions and then looks at the record or the SQL built from it. Fields that those
 * functions do not count, such as Prijate and Vyslane, are set by hand.
 */
#include "engine/results/day_sums.h"

#include <gtest/gtest.h>

#include <clocale>

#include "engine/core/device_table.h"

namespace kv {
namespace {

TEST(DaySums, CellTableAndMostFrequentCell) {
  THist h;
  EXPECT_EQ(MostFrequentCell(h), "null");
  for (int c = 1; c <= 11; ++c) CountDayCell(h, c * 100);
  EXPECT_EQ(h.PocBunek, 10);  // the eleventh cell is not recorded
  // A cell that found no room is refused each time it returns, so it can never become the most
  // frequent one.
  CountDayCell(h, 1100);
  EXPECT_EQ(h.PocBunek, 10);
  EXPECT_EQ(MostFrequentCell(h), "100");  // all once: the first entry
  CountDayCell(h, 300);
  CountDayCell(h, 200);
  EXPECT_EQ(MostFrequentCell(h), "200");  // equal counts: the one entered first
  CountDayCell(h, 300);
  EXPECT_EQ(MostFrequentCell(h), "300");
  // With the table full, a new cell must not displace or raise an existing entry.
  CountDayCell(h, -5);
  EXPECT_EQ(h.Bunky[0].count, 1);
}

TEST(DaySums, DayResetKeepsExtremesForgetsTheCell) {
  THist h;
  AddDayLevel(h, 0);
  EXPECT_EQ(h.LevPocet, 0);
  AddDayLevel(h, -70);
  AddDayLevel(h, -80);
  AddDayLevel(h, -60);
  EXPECT_EQ(h.LevelSum, -210);
  EXPECT_EQ(h.LevelMin, -80);
  EXPECT_EQ(h.LevelMax, -60);
  h.MinBunka = 77;
  CountDayCell(h, 77);
  ResetDaySums(h, 46000.5);
  EXPECT_EQ(h.Vyslane, 1);
  EXPECT_EQ(h.LevPocet, 0);
  EXPECT_EQ(h.LevelMin, -80);  // kept until the day's first level
  EXPECT_EQ(h.PocBunek, 0);
  EXPECT_EQ(h.MinBunka, -1);
  EXPECT_TRUE(h.ProvestInsert);
  EXPECT_DOUBLE_EQ(h.CasPoslPrijem, 46000.5);
  // The extremes kept from before were -80 and -60; had -90 only been compared with them, the
  // maximum would still be -60.
  AddDayLevel(h, -90);
  EXPECT_EQ(h.LevelMin, -90);
  EXPECT_EQ(h.LevelMax, -90);
}

// Day sums are 64 bits wide: readings at the ends of 32 bits add up to their true sums, and
// the day row shows their true averages (no longer the 32-bit limit halved).
TEST(DaySums, ExtremeReadingsKeepTheirTrueSumsAndAverages) {
  THist h;
  // The divisor of the latency average, which AddDayLatency does not count: 4294967294 / 2 =
  // 2147483647.
  h.Prijate = 2;
  AddDayLevel(h, 2000000000);
  AddDayLevel(h, 2000000000);
  EXPECT_EQ(h.LevelSum, 4000000000LL);
  AddDayTempVolt(h, INT32_MIN, 0);
  AddDayTempVolt(h, INT32_MIN, 0);
  EXPECT_EQ(h.TempSum, 2LL * INT32_MIN);
  EXPECT_EQ(h.TempMin, INT32_MIN);
  AddDayLatency(h, INT32_MAX);
  AddDayLatency(h, INT32_MAX);
  EXPECT_EQ(h.LatencySum, 2LL * INT32_MAX);
  AddDayQuality(h, -31);
  AddDayQuality(h, -31);
  EXPECT_EQ(h.QualitySum, -62);
  TDayOptional o;
  PrepareDayTempVolt(h, o);
  PrepareDayQuality(h, o);
  const TDayStatements s = BuildDayStatements(h, 901, 2026, 3, 5, 100, 0, o);
  // The commas on both sides make the search match the whole value, not just the start of a longer
  // number.
  EXPECT_NE(s.update.find(",level_aver=2000000000,"), std::string::npos) << s.update;
  EXPECT_NE(s.update.find(",latency=2147483647,"), std::string::npos) << s.update;
  EXPECT_NE(s.update.find(",temp_aver=-2147483648,"), std::string::npos) << s.update;
  EXPECT_NE(s.update.find(",sig_qual_aver=-31,"), std::string::npos) << s.update;
}

TEST(DaySums, DayRowStatements) {
  // The Czech locale writes a decimal comma, which would split a number into two SQL values. A
  // locale that is not installed is skipped.
  for (const char* locale : {"C", "cs_CZ.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    THist h;
    h.Vyslane = 3;
    h.Prijate = 2;
    h.VyslaneAvail = 2;
    h.LatencySum = 71;  // 35.5 rounds to 36 (halves to even)
    AddDayLevel(h, -70);
    AddDayLevel(h, -71);  // -70.5 rounds to -70
    AddDayTraffic(h, 0, 1000, 2000);
    AddDayTraffic(h, 0, 4294967295u, 1);
    h.PocetSpojeni = 1;
    CountDayCell(h, 6699);
    // The averages are 21.5, which rounds to the even 22, and 12.1725 volts, written as 12.172.
    AddDayTempVolt(h, 21, 12.345);
    AddDayTempVolt(h, 22, 12.0);
    TDayOptional o;
    PrepareDayTempVolt(h, o);
    // PrepareDayQuality is not called, so the quality strings are empty and no sig_qual columns
    // may appear.
    TDayStatements s = BuildDayStatements(h, 901, 2026, 3, 5, DayAvailability(h), DayLoss(h), o);
    // alt_used has a leading space because the one-decimal format pads to four characters; 100.0
    // is already wider.
    EXPECT_EQ(s.insert,
              "INSERT INTO day (device_id,date,availability,packetloss,level_aver,level_min,"
              "level_max,latency,numconn,numswitch,numtech,rx,tx,cell,rx2,tx2,rx3,tx3,alt_used,"
              "numconn2,numswitch2,numtech2,numconn3,numswitch3,numtech3,temp_aver,temp_min,"
              "temp_max,volt_aver,volt_min,volt_max) VALUES (901,\"2026-03-05\",100.0,33.3,-70,"
              "-71,-70,36,1,0,0,4294968295,2001,6699,0,0,0,0, 0.0,0,0,0,0,0,0,22,21,22,12.172,"
              "12.000,12.345)");
    EXPECT_EQ(s.update,
              "UPDATE day SET availability=100.0,packetloss=33.3,level_aver=-70,level_min=-71,"
              "level_max=-70,latency=36,numconn=1,numswitch=0,numtech=0,rx=4294968295,tx=2001,"
              "cell=6699,rx2=0,tx2=0,rx3=0,tx3=0,alt_used= 0.0,numconn2=0,numswitch2=0,"
              "numtech2=0,numconn3=0,numswitch3=0,numtech3=0,temp_aver=22,temp_min=21,"
              "temp_max=22,volt_aver=12.172,volt_min=12.000,volt_max=12.345 where device_id=901 "
              "and date=\"2026-03-05\"");
    EXPECT_EQ(h.RxAccount, 4294968295LL);
  }
  // The locale belongs to the whole process, so it is put back for tests that run later.
  std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace kv
