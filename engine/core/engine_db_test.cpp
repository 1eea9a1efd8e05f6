// The engine's database connection without a server: table names of statements, the
// settings it reads, and its behaviour without a client library.
#include "engine/core/engine_db.h"

#include <gtest/gtest.h>

#include <clocale>

#include "db/mysqlclient.h"
#include "engine/core/globals.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

TEST(TableNameOfQuery, Table) {
  struct Case {
    const char* sql;
    const char* table;
  } cases[] = {
      {"UPDATE devices SET health=1 WHERE device_id=3", "devices"},
      {"  update   day SET availability=1", "day"},
      {"UPDATE devices", ""},                                             // no blank after the name
      {"INSERT INTO stats (device_id,time) VALUES (1,Now())", "stats "},  // the blank stays
      {"INSERT INTO fails(device_id,time) VALUES (1,Now())", "fails"},
      {"insert into log (time,event,user_id,company_id ,posted_email,posted_sms) VALUES (1)",
       "log "},
      {"INSERT INTO wd_info values 1", ""},  // no bracket
      {"SELECT device_id FROM stats where date(time)=\"2026-01-01\"", "stats"},
      {"select a,b from   users order by a", "users"},
      {"select user_id,email from users", "users"},  // the name ends the statement
      {"SELECT 1", ""},
      {"DELETE FROM stats WHERE time<\"2026-01-01\"", ""},
      {"repair table stats", ""},
      {"", ""},
      {"UPDATEdevices SET x=1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TEngineDatabase::TableNameOfQuery(c.sql), c.table) << c.sql;
}

class EngineDbNoServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    FreeMySqlLibrary();
    MailRingReset();
  }
  void TearDown() override { MailRingReset(); }
  std::string Log() {
    std::string s;
    ReadFileBytes(tmp / "PELRIX.log", s);
    return s;
  }
  static size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
  ScopedTempFolder tmp;
  ScopedProgramFolder folder{tmp.Path()};
};

TEST_F(EngineDbNoServer, NoLibraryBothSourcesFailAndNothingRuns) {
  WriteFileBytes(tmp / "pelrix.ini",
                 "[Database]\r\nServer=127.0.0.1\r\n[WarningCfg]\r\nenabled=1\r\n"
                 "SmtpHostname=mail.local\r\nSmtpPort=2525\r\nSmtpFrom=kv@x\r\nSmtpDest=ops@x\r\n"
                 "SmtpSub=Alarm\r\nSmptUser=u\r\nSmtpPsw=p\r\nlog_trap=1\r\nlog_thread=0\r\n"
                 "log_email_sms=yes\r\n");
  TEngineDatabase db;
  EXPECT_FALSE(db.ConnectDatabase());
  EXPECT_FALSE(db.DBThreadPripojena);
  EXPECT_EQ(db.MyDBThread, nullptr);
  std::string log = Log();
  EXPECT_EQ(Count(log, "DB connect ERROR"), 2u);
  EXPECT_EQ(Count(log, "Try reading from file pelrix_ini.bak"), 1u);
  EXPECT_EQ(Count(log, "DB connect OK"), 0u);
  EXPECT_FALSE(FileExists(tmp / "pelrix_ini.bak"));

  EXPECT_FALSE(db.ExecQueryRepair("select 1", true));
  EXPECT_FALSE(db.QueryLog("UPDATE devices SET health=1"));
  EXPECT_NE(Log().find("ERR UPDATE devices SET health=1"), std::string::npos);
  EXPECT_EQ(MailRingWaiting(), 0);
  db.CloseDatabase();  // nothing to close: no "MySQL Close"
  EXPECT_EQ(Count(Log(), "MySQL Close"), 0u);
}

// Statements are the program's own UTF-8 text (the connection's character set); the log line
// is converted once, into the code page of the log file.
TEST_F(EngineDbNoServer, StatementInTheLogIsConvertedOnceIntoTheCodePage) {
  if (std::setlocale(LC_ALL, "cs_CZ.ISO-8859-2") == nullptr)
    GTEST_SKIP() << "no ISO-8859-2 locale installed";
  TEngineDatabase db;
  EXPECT_FALSE(
      db.QueryLog("UPDATE devices SET name=\"P\xc5\x99\xc3\xad"
                  "bram\""));
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_NE(Log().find("ERR UPDATE devices SET name=\"P\xf8\xed"
                       "bram\""),
            std::string::npos);
}

TEST_F(EngineDbNoServer, WarningCfgFromTheSettingsFile) {
  WriteFileBytes(tmp / "pelrix.ini",
                 "[WarningCfg]\r\nenabled=1\r\nSmtpHostname=mail.local\r\nSmtpPort=2525\r\n"
                 "SmtpFrom=kv@x\r\nSmtpDest=ops@x\r\nSmtpSub=Alarm\r\nSmptUser=u\r\n"
                 "SmtpPsw=p\r\nlog_trap=1\r\nlog_thread=0\r\nlog_email_sms=yes\r\n");
  TEngineDatabase db;
  db.ConnectDatabase();
  // The last source read was the (missing) copy: its defaults are in force.
  EXPECT_FALSE(EventsCfg.GlobalLog);
  EXPECT_EQ(EventsCfg.EmailIp, "");
  EXPECT_FALSE(LogTrap.load());

  // With the copy in place too, the copy's values are the last read.
  WriteFileBytes(tmp / "pelrix_ini.bak",
                 "[WarningCfg]\r\nenabled=1\r\nSmtpHostname=mail.local\r\nSmtpPort=2525\r\n"
                 "SmtpFrom=kv@x\r\nSmtpDest=ops@x\r\nSmtpSub=Alarm\r\nSmptUser=u\r\n"
                 "SmtpPsw=p\r\nlog_trap=1\r\nlog_thread=0\r\nlog_email_sms=yes\r\n");
  db.ConnectDatabase();
  EXPECT_TRUE(EventsCfg.GlobalLog);
  EXPECT_EQ(EventsCfg.EmailIp, "mail.local");
  EXPECT_EQ(EventsCfg.EmailPort, "2525");
  EXPECT_EQ(EventsCfg.Emailod, "kv@x");
  EXPECT_EQ(EventsCfg.EmailKam, "ops@x");
  EXPECT_EQ(EventsCfg.EmailSub, "Alarm");
  EXPECT_EQ(EventsCfg.EmailUzivJmeno, "u");
  EXPECT_EQ(EventsCfg.EmailHeslo, "p");
  EXPECT_TRUE(LogTrap.load());
  EXPECT_FALSE(LogThread.load());
  EXPECT_TRUE(LogEmailSms.load());  // anything other than "0" is on
  // The password is never written to the log.
  EXPECT_EQ(Log().find("=p"), std::string::npos);
}

}  // namespace
}  // namespace kv
