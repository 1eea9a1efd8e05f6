/*
 * Tests the conflict lists and their notice on real files in a temporary program folder, with a
 * clock set by hand. The clock decides which day's file is written, which files the sweep removes
 * and whether the notice's minute has come, so most tests are a series of clock settings and
 * calls. Results are read back from the files, the log and the two message rings. MacConflicts
 * holds this setup, and SetNoticeTables adds the one company and one user the notice needs.
 */
#include "engine/alerts/mac_conflicts.h"

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;

class MacConflicts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rings are shared by the whole test program, not owned by the fixture, so they are
    // emptied before and after each test to keep the counts exact.
    MailRingReset();
    SmsRing.Reset();
  }
  void TearDown() override {
    MailRingReset();
    SmsRing.Reset();
  }
  std::string Read(const std::string& path) {
    std::string s;
    ReadFileBytes(path, s);
    return s;
  }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "PELRIX.log"); }
  // One company and one user, as the notice reads them (row 0 of each table).
  void SetNoticeTables(const std::string& timeSend) {
    // 29 columns make index 28, the send time, the last one.
    t_.Tables.tbl_companies = TDataDb(29);
    // Every column needs a first row, even an empty one; otherwise the notice would stop at its
    // check of the companies table.
    for (auto& c : t_.Tables.tbl_companies) c.push_back("");
    auto& co = t_.Tables.tbl_companies;
    co[6][0] = "10.0.0.9";  // sms_hostname, sms_port
    co[7][0] = "7001";
    co[8][0] = "smtp.example.net";  // smtp_hostname .. smtp_psw
    // Deliberately not a number, so the notice has to fall back to port 25.
    co[9][0] = "x25";
    co[10][0] = "kv@example.net";
    co[11][0] = "KV";
    co[12][0] = "mailer";
    co[13][0] = "secret";
    co[28][0] = timeSend;
    t_.Tables.tbl_users = TDataDb(4);
    t_.Tables.tbl_users[0] = {"1"};
    t_.Tables.tbl_users[1] = {"1"};
    t_.Tables.tbl_users[2] = {"ops@example.net"};
    t_.Tables.tbl_users[3] = {"+420600000000"};
  }

  ScopedTempFolder dir_;
  // The clock starts at 7:29:30, half a minute before the 7:30 used by the notice test.
  ManualClock clock_{EncodeDate(2026, 12, 26) + EncodeTime(7, 29, 30, 0), 1000};
  testing::TTestEngine t_;
  // Declared after dir_, whose path it takes, just as clockScope_ follows clock_; members are
  // built in this order and destroyed in reverse.
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(MacConflicts, NamesAndTheMacText) {
  EXPECT_EQ(MacConflictFileNameOf(2026, 12, 26), dir_.Path() + "LOG/Err20261226.CSV");
  // Month 3 and day 5 must come out as 03 and 05, so that every name has the same length.
  EXPECT_EQ(MacConflictFileNameOf(2027, 3, 5), dir_.Path() + "LOG/Err20270305.CSV");
  EXPECT_FALSE(DirectoryExists(dir_.Path() + "LOG"));  // the name of a date creates nothing
  EXPECT_EQ(MacConflictFileName(), dir_.Path() + "LOG/Err20261226.CSV");
  EXPECT_TRUE(DirectoryExists(dir_.Path() + "LOG"));

  // The length 6 is given because the first byte is zero; without it the string would end there
  // and be empty.
  EXPECT_EQ(MacBytesToText(std::string("\x00\x1a\xff\x10\x0b\xc3", 6)), "00:1A:FF:10:0B:C3");
  EXPECT_EQ(MacBytesToText(""), "");
  EXPECT_EQ(MacBytesToText("\x7f"), "7F");
}

TEST_F(MacConflicts, DeviceIndexOfMacTakesTheFirstExactMatch) {
  // The whole table is filled before the first lookup, which builds the map; the lookups after it
  // find the table unchanged.
  t_.Tables.MainDb.resize(4);
  t_.Tables.MainDb[0].mac = "";
  t_.Tables.MainDb[1].mac = "00:1A:FF:10:0B:C3";
  // The same address in lower case is a different key, since the lookup compares the text exactly.
  // It must find index 2, not 1.
  t_.Tables.MainDb[2].mac = "00:1a:ff:10:0b:c3";
  // A duplicate of device 1, which must never be returned because the lower index wins.
  t_.Tables.MainDb[3].mac = "00:1A:FF:10:0B:C3";
  EXPECT_EQ(DeviceIndexOfMac(t_, "00:1A:FF:10:0B:C3"), 1);
  EXPECT_EQ(DeviceIndexOfMac(t_, "00:1a:ff:10:0b:c3"), 2);
  EXPECT_EQ(DeviceIndexOfMac(t_, "00:1A:FF:10:0B"), -1);
  EXPECT_EQ(DeviceIndexOfMac(t_, ""), -1);  // an empty MAC names no device
}

TEST_F(MacConflicts, TheFirstLineOfADayCreatesTheFileWithItsHeader) {
  AppendMacConflict("10.0.0.2", "00:1A:FF:10:0B:C3", "10.0.0.7", "00:1A:FF:10:0B:C4");
  // One second later the file exists, so the second call must append without a second header.
  clock_.Advance(1000);
  AppendMacConflict("10.0.0.3", "00:1A:FF:10:0B:C3", "-", "02:00:00:00:00:01");
  // The expected times go through the same formatting function as the code, so the test does not
  // depend on the locale of the machine.
  const std::string t1 = FormatLocaleDateTime(EncodeDate(2026, 12, 26) + EncodeTime(7, 29, 30, 0));
  const std::string t2 = FormatLocaleDateTime(EncodeDate(2026, 12, 26) + EncodeTime(7, 29, 31, 0));
  EXPECT_EQ(Read(dir_.Path() + "LOG/Err20261226.CSV"),
            "Time;SrcHostname;SrcMAC;DestHostname;DestMac\r\n" + t1 +
                ";10.0.0.2;00:1A:FF:10:0B:C3;10.0.0.7;00:1A:FF:10:0B:C4\r\n" + t2 +
                ";10.0.0.3;00:1A:FF:10:0B:C3;-;02:00:00:00:00:01\r\n");
  // The next day starts its own list.
  clock_.Advance(24LL * 3600 * 1000);
  AppendMacConflict("10.0.0.2", "A", "B", "C");
  // Two lines are the header and one conflict, which shows that the new day's file got its own
  // header.
  EXPECT_EQ(SplitLines(Read(dir_.Path() + "LOG/Err20261227.CSV")).size(), 2u);
}

TEST_F(MacConflicts, ALineThatCannotBeWrittenIsLogged) {
  // LOG exists as a file: the folder cannot be made.
  ASSERT_TRUE(WriteFileBytes(dir_.Path() + "LOG", "x"));
  // The folder error comes first, then the lost line. The file name stays empty in the second
  // message, because no name could be made.
  AppendMacConflict("10.0.0.2", "A", "B", "C");
  auto log = Log();
  EXPECT_EQ(CountOf(log, "Error by creating of Directory " + dir_.Path() + "LOG/"), 1);
  EXPECT_EQ(CountOf(log, "Error by writenig MAC conflict into file "), 1);
}

TEST_F(MacConflicts, TheSweepDeletesFromThirtyDaysBackUntilADayWithoutAList) {
  ASSERT_TRUE(ForceDirectories(dir_.Path() + "LOG"));
  auto name = [](TDateTime d) {
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    return MacConflictFileNameOf(y, m, dd);
  };
  const TDateTime today = EncodeDate(2026, 12, 26);
  // 29 is the youngest age that must stay and 30 the first to go. The list at 34 lies behind the
  // gap at 33, so the sweep must not reach it.
  for (int back : {0, 1, 29, 30, 31, 32, 34})  // 33 days back is missing
    ASSERT_TRUE(WriteFileBytes(name(today - back), "x"));
  DeleteOldMacConflictFiles();
  for (int back : {0, 1, 29, 34}) EXPECT_TRUE(FileExists(name(today - back))) << back;
  for (int back : {30, 31, 32}) EXPECT_FALSE(FileExists(name(today - back))) << back;
}

TEST_F(MacConflicts, TheSweepStopsAfterAThousandLists) {
  ASSERT_TRUE(ForceDirectories(dir_.Path() + "LOG"));
  const TDateTime today = EncodeDate(2026, 12, 26);
  auto name = [](TDateTime d) {
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    return MacConflictFileNameOf(y, m, dd);
  };
  // Ages 30 to 1031 are 1002 lists. The sweep takes 1000 of them, ages 30 to 1029, and the last
  // two stay.
  for (int back = 30; back < 1032; ++back) ASSERT_TRUE(WriteFileBytes(name(today - back), "x"));
  DeleteOldMacConflictFiles();
  EXPECT_FALSE(FileExists(name(today - 30)));
  EXPECT_FALSE(FileExists(name(today - 1029)));
  EXPECT_TRUE(FileExists(name(today - 1030)));
  EXPECT_TRUE(FileExists(name(today - 1031)));
}

TEST_F(MacConflicts, TheNoticeGoesOutAtItsMinuteOnlyWhenTodaysListExists) {
  SetNoticeTables("7:30");
  // The minute is right but no list exists yet, so this first call must queue nothing.
  clock_.Set(EncodeDate(2026, 12, 26) + EncodeTime(7, 30, 10, 0));
  SendMacConflictNotice(t_);  // no conflict today
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_TRUE(SmsRing.Empty());

  AppendMacConflict("10.0.0.2", "A", "-", "B");
  // Now the list exists but the clock is one second short of the minute. Together with the call
  // before, this shows that both conditions are needed.
  clock_.Set(EncodeDate(2026, 12, 26) + EncodeTime(7, 29, 59, 0));
  SendMacConflictNotice(t_);
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_TRUE(SmsRing.Empty());
  clock_.Set(EncodeDate(2026, 12, 26) + EncodeTime(7, 30, 0, 0));
  SendMacConflictNotice(t_);
  ASSERT_EQ(MailRingWaiting(), 1);
  // Peeking leaves the message in the ring, so the count at the end of the test is still 1.
  TDefVyslZpravaMail m;
  ASSERT_TRUE(MailRingPeek(m));
  const std::string file = dir_.Path() + "LOG/Err20261226.CSV";
  const std::string text = "List of conflicts in the MAC address is in the file " + file + ".";
  EXPECT_EQ(m.Obsah, text);
  EXPECT_EQ(m.Kam, "ops@example.net");
  EXPECT_EQ(m.smtp_hostname, "smtp.example.net");
  EXPECT_EQ(m.smtp_port, 25);  // "x25" is no number
  EXPECT_EQ(m.smtp_from, "kv@example.net");
  EXPECT_EQ(m.smtp_sub, "KV");
  EXPECT_EQ(m.smtp_user, "mailer");
  EXPECT_EQ(m.smtp_psw, "secret");
  // The SMS goes on the SMS sender's ring, to the first user's phone through the first
  // company's gateway.
  ASSERT_EQ(SmsRing.Waiting(), 1);
  const TDefVyslZprava* sms = SmsRing.Front();
  ASSERT_NE(sms, nullptr);
  EXPECT_EQ(sms->Obsah, text);
  EXPECT_EQ(sms->Cislo, "+420600000000");
  EXPECT_EQ(sms->SmsIp, "10.0.0.9");
  EXPECT_EQ(sms->SmsPort, "7001");
  auto log = Log();
  EXPECT_EQ(CountOf(log, "E-mail: " + text + ",ops@example.net,smtp.example.net,x25," +
                             "kv@example.net,KV,mailer"),
            1);
  EXPECT_EQ(CountOf(log, "SMS: " + text + ",+420600000000,10.0.0.9,7001"), 1);
  // A minute later the same list still exists, but the counts must stay at 1.
  clock_.Set(EncodeDate(2026, 12, 26) + EncodeTime(7, 31, 0, 0));
  SendMacConflictNotice(t_);
  EXPECT_EQ(MailRingWaiting(), 1);
  EXPECT_EQ(SmsRing.Waiting(), 1);
}

TEST_F(MacConflicts, TimeSendForms) {
  AppendMacConflict("10.0.0.2", "A", "-", "B");
  struct Case {
    const char* timeSend;
    int h, m;
    // Whether one e-mail and one SMS are expected at h:m.
    bool sent;
  };
  // A leading zero makes no difference, and "07:05" must not match 7:50. "730" has no colon and an
  // empty text no time, so neither sends. In "x:5" and "0:" the unreadable part counts as 0,
  // giving 0:05 and 0:00.
  const Case cases[] = {
      {"7:30", 7, 30, true}, {"07:05", 7, 5, true},   {"07:05", 7, 50, false},
      {"730", 7, 30, false}, {"", 0, 0, false},       {"x:5", 0, 5, true},
      {"0:", 0, 0, true},    {"23:59", 23, 59, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeSend);
    // Without emptying the rings, messages of earlier cases would be counted again.
    MailRingReset();
    SmsRing.Reset();
    SetNoticeTables(c.timeSend);
    clock_.Set(EncodeDate(2026, 12, 26) + EncodeTime(c.h, c.m, 0, 0));
    AppendMacConflict("10.0.0.2", "A", "-", "B");  // today's list, also after midnight moves
    SendMacConflictNotice(t_);
    EXPECT_EQ(MailRingWaiting(), c.sent ? 1 : 0);
    EXPECT_EQ(SmsRing.Waiting(), c.sent ? 1 : 0);
  }
}

// No company (a new installation) and, at the notice's minute, no user: the fault line, but no
// exception and so no crash report every 61 s.
TEST_F(MacConflicts, EmptyTablesGiveTheNoticeFault) {
  AppendMacConflict("10.0.0.2", "A", "-", "B");
  // The companies table is still empty here. It is checked before the time, so each of the three
  // runs logs the fault although the clock moves on.
  for (int run = 0; run < 3; ++run) {
    SendMacConflictNotice(t_);
    clock_.Advance(61000);
  }
  EXPECT_EQ(CountOf(Log(), "Error ObsluhaMacInfo"), 3);
  EXPECT_FALSE(FileExists(CrashLogPath())) << "no exception on an empty companies table";
  // The runs moved the clock past 7:29; it goes back so that the time matches and the notice gets
  // as far as the users check.
  clock_.Set(EncodeDate(2026, 12, 26) + EncodeTime(7, 29, 30, 0));
  SetNoticeTables("7:29");
  // Four columns without a row: the table has its shape, but HasFirstRow finds no user in it.
  t_.Tables.tbl_users = TDataDb(4);  // no user
  SendMacConflictNotice(t_);
  // Three faults from the empty companies table and one from the empty users table.
  EXPECT_EQ(CountOf(Log(), "Error ObsluhaMacInfo"), 4);
  EXPECT_FALSE(FileExists(CrashLogPath()));
  // The users check comes before either message is queued, so no half of the notice goes out.
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_TRUE(SmsRing.Empty());
}

}  // namespace
}  // namespace kv
