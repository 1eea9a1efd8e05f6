// The device table and the reference tables against the private MariaDB server: the select
// of the devices with its defaults, the default-period update and today's failures, re-reads
// that drop and bring back a device, the group periods, a failed re-read that keeps the last
// good copy, and a failed select at the start of scanning that leaves every traffic account as
// it was.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>

#include "db/mysqlclient.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/main_thread.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

class TestEngine : public TMainThread {
 public:
  explicit TestEngine(uint32_t port) { Db.DbPort = port; }
  using TMainThread::ReadAllTables;
};

class EngineTablesDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    ASSERT_TRUE(WriteFileBytes(IniFilePath(),
                               "[Monitoring]\r\nSnmpAttempt=3\r\nPeriodMonitor=15\r\n"
                               "SnmpTimeOut=10000\r\nStartDelay=0\r\n" +
                                   env_.DatabaseSection()));
    for (const char* table : {"devices", "fails", "groups", "users", "companies", "user_group"})
      ASSERT_EQ(Sql(std::string("TRUNCATE TABLE ") + table), 0);
    engine_ = std::make_unique<TestEngine>(env_.port);
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(dir_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    Sql("RENAME TABLE companies_away TO companies");
    Sql("RENAME TABLE devices_away TO devices");
    // A device with the largest id must not outlive the test: every INSERT that takes a new
    // id would fail after it.
    Sql("TRUNCATE TABLE devices");
    engine_.reset();
    FreeMySqlLibrary();
  }
  int Sql(const std::string& sql) {
    return env_.RootSql(sql, testing::MariaDbEnv::LowerCase(env_.name));
  }
  std::vector<std::string> Log() { return testing::LogTexts(dir_.Path(), "PELRIX.log"); }
  // A value read back as the engine's user.
  std::string Value(const std::string& select) {
    TMyDB db;
    if (!db.Connect(env_.host, env_.port, 10, env_.user, env_.password, false, env_.name))
      return "?";
    if (!db.ExecQuery(select)) return "?";
    PMYSQL_RES r = db.StoreResult();
    std::string v = db.FetchRow(r) ? db.GetMyRow(0) : "none";
    db.FreeMyResult(r);
    return v;
  }
  const TMainDbRec* Dev(uint32_t id) {
    for (const TMainDbRec& d : engine_->Tables.MainDb)
      if (d.id == id) return &d;
    return nullptr;
  }
  THist& HistOf(uint32_t id) {
    return engine_->Tables.Hist[static_cast<size_t>(engine_->Tables.HistIndexOf(id))];
  }
  void Connect() { ASSERT_TRUE(engine_->Db.ConnectDatabase()); }

  testing::MariaDbEnv env_;
  ScopedTempFolder dir_;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000};
  std::unique_ptr<TestEngine> engine_;
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(EngineTablesDb, ReadDevicesWithDefaultsDefaultPeriodAndTodaysFailures) {
  ASSERT_EQ(Sql("INSERT INTO devices (device_id,hostname,hostname_alt,community,period,trap,"
                "enabled,read_location,read_gps,last_rx,last_rx2,accounting_start,group_id,"
                "snmp_prot,v3_username,health_alt) VALUES "
                "(1,'10.0.0.1','10.0.0.2','pub',0,0,1,1,0,4294967297,NULL,5,7,1,'u',2),"
                "(2,'10.0.0.3',NULL,'pub',NULL,NULL,0,NULL,NULL,12,13,NULL,7,0,NULL,NULL),"
                "(3,'',NULL,'pub',2,1,NULL,0,1,0,0,1,8,0,NULL,NULL),"
                "(4294967295,'10.0.0.9',NULL,'pub',-3,0,1,0,0,0,0,1,8,0,NULL,NULL)"),
            0);
  // Failures: three of device 1 today (one at midnight), one yesterday, one tomorrow.
  ASSERT_EQ(Sql("INSERT INTO fails (device_id,time) VALUES (1,'2026-05-04 00:00:00'),"
                "(1,'2026-05-04 07:00:00'),(1,'2026-05-04 07:59:59'),(1,'2026-05-03 23:59:59'),"
                "(1,'2026-05-05 00:00:00'),(2,'2026-05-04 01:00:00')"),
            0);
  ReadMonitoringSettings(engine_->Settings, true);
  ASSERT_TRUE(ReadDevices(engine_->Ctx));
  ASSERT_EQ(engine_->Tables.MainDb.size(), 4u);
  const TMainDbRec& d1 = *Dev(1);
  EXPECT_EQ(d1.perioda, 900) << "period 0 takes PeriodMonitor minutes";
  EXPECT_EQ(d1.last_rx, 1u) << "a 64-bit counter kept in 32 bits";
  EXPECT_TRUE(d1.last_rx2_NULL);
  EXPECT_EQ(d1.accounting_start, 5);
  EXPECT_TRUE(d1.read_location);
  EXPECT_FALSE(d1.read_gps);
  EXPECT_EQ(d1.group, 7);
  EXPECT_EQ(d1.health_alt, 2);
  EXPECT_EQ(d1.v3_username, "u");
  EXPECT_EQ(d1.IdTimeout, -1);
  EXPECT_TRUE(d1.ReadMsg3);
  const TMainDbRec& d2 = *Dev(2);
  EXPECT_EQ(d2.perioda, 900) << "a NULL period too";
  EXPECT_TRUE(d2.trap) << "NULL is not 0";
  EXPECT_FALSE(d2.enabled);
  EXPECT_FALSE(d2.read_location) << "only 1 reads the location";
  EXPECT_TRUE(d2.read_gps);
  EXPECT_EQ(d2.accounting_start, 1);
  EXPECT_FALSE(d2.last_rx2_NULL);
  EXPECT_EQ(d2.last_rx2, 13u);
  const TMainDbRec& d3 = *Dev(3);
  EXPECT_EQ(d3.perioda, 120);
  EXPECT_TRUE(d3.trap);
  EXPECT_TRUE(d3.enabled);
  const TMainDbRec* d4 = Dev(4294967295u);
  ASSERT_NE(d4, nullptr) << "device ids are unsigned";
  EXPECT_EQ(d4->perioda, 900) << "a negative period takes the default";
  EXPECT_EQ(engine_->Ctx.MaxPerioda, 120) << "the largest real period; defaulted ones do not count";
  EXPECT_EQ(engine_->Tables.CelkemIPDb, 4);
  // One statement fixed both rows without a period; the negative one is left.
  EXPECT_EQ(Value("SELECT count(*) FROM devices WHERE period=15"), "2");
  EXPECT_EQ(Value("SELECT period FROM devices WHERE device_id=4294967295"), "-3");
  EXPECT_EQ(HistOf(1).Vyslane, 3);
  EXPECT_EQ(HistOf(2).Vyslane, 1);
  EXPECT_EQ(HistOf(3).Vyslane, 0);
  EXPECT_EQ(HistOf(1).StavOdpovedi2, 2);
  EXPECT_EQ(HistOf(2).Timeout, 960) << "trap-mode: period + 60";
  EXPECT_EQ(engine_->Tables.ParGroups.size(), 2u);
  auto log = Log();
  EXPECT_EQ(testing::CountOf(log, "Reading start database DEVICE"), 1);
  EXPECT_EQ(testing::CountOf(log, "Database DEVICE count: 4"), 1);
  EXPECT_EQ(testing::CountOf(log, "Reading Fails OK (2)"), 1);

  // All periods below a minute (or defaulted): the largest period is 60.
  engine_->Db.PrvniCteniDevices = false;
  ASSERT_EQ(Sql("UPDATE devices SET period=0"), 0);
  ASSERT_TRUE(ReadDevices(engine_->Ctx));
  EXPECT_EQ(engine_->Ctx.MaxPerioda, 60);
  EXPECT_EQ(HistOf(1).Vyslane, 3) << "today's failures are read at the first reading only";
}

// Periods at the edges of 32 bits: a huge period, and a huge default period for the devices
// without one, are clamped, never overflowed into a period of a second or less (a trap-mode
// device's allowed silence too).
TEST_F(EngineTablesDb, HugePeriodsClampedNotOverflowed) {
  struct Case {
    const char* periodMonitor;
    const char* period;  // of the polled device 1 and the trap-mode device 2
    int32_t perioda;
  };
  const Case cases[] = {
      {"15", "2147483647", kMaxPeriodSeconds},   {"15", "35791394", kMaxPeriodSeconds},
      {"15", "35791393", 35791393 * 60},         {"40000000", "0", kMaxPeriodSeconds},
      {"2147483647", "NULL", kMaxPeriodSeconds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.periodMonitor) + " " + c.period);
    ASSERT_TRUE(WriteFileBytes(IniFilePath(), std::string("[Monitoring]\r\nSnmpAttempt=3\r\n") +
                                                  "PeriodMonitor=" + c.periodMonitor +
                                                  "\r\nSnmpTimeOut=10000\r\nStartDelay=0\r\n" +
                                                  env_.DatabaseSection()));
    ASSERT_EQ(Sql("TRUNCATE TABLE devices"), 0);
    ASSERT_EQ(Sql(std::string("INSERT INTO devices (device_id,hostname,period,trap) VALUES (1,"
                              "'10.0.0.1',") +
                  c.period + ",0),(2,'10.0.0.2'," + c.period + ",1)"),
              0);
    engine_ = std::make_unique<TestEngine>(env_.port);
    ReadMonitoringSettings(engine_->Settings, true);
    ASSERT_TRUE(ReadDevices(engine_->Ctx));
    ASSERT_EQ(engine_->Tables.MainDb.size(), 2u);
    EXPECT_EQ(Dev(1)->perioda, c.perioda);
    EXPECT_EQ(Dev(2)->perioda, c.perioda);
    EXPECT_EQ(HistOf(2).Timeout, c.perioda + 60) << "a trap-mode device: period + 60, in range";
  }
}

TEST_F(EngineTablesDb, DeviceLeavesAndComesBackWithItsSums) {
  ASSERT_EQ(Sql("INSERT INTO devices (device_id,hostname,period,accounting_start) VALUES "
                "(1,'a',1,1),(2,'b',1,1),(3,'c',1,1)"),
            0);
  ASSERT_TRUE(ReadDevices(engine_->Ctx));
  engine_->Db.PrvniCteniDevices = false;
  HistOf(2).SumaRx = 1234;
  const int32_t h2 = engine_->Tables.HistIndexOf(2);
  ASSERT_EQ(Sql("DELETE FROM devices WHERE device_id=2"), 0);
  ASSERT_TRUE(ReadDevices(engine_->Ctx));
  EXPECT_EQ(engine_->Tables.MainDb.size(), 2u);
  EXPECT_EQ(engine_->Tables.Hist.size(), 3u);
  EXPECT_EQ(HistOf(2).IdxMain, -1);
  EXPECT_EQ(HistOf(3).IdxMain, 1);
  ASSERT_EQ(Sql("INSERT INTO devices (device_id,hostname,period,accounting_start,"
                "accounting_start_alt2) VALUES (2,'b',1,1,9)"),
            0);
  ASSERT_EQ(Sql("UPDATE devices SET accounting_start=4 WHERE device_id=3"), 0);
  ASSERT_TRUE(ReadDevices(engine_->Ctx));
  EXPECT_EQ(engine_->Tables.HistIndexOf(2), h2);
  EXPECT_EQ(HistOf(2).SumaRx, 1234);
  EXPECT_EQ(HistOf(2).IdxMain, 1);
  EXPECT_EQ(engine_->Tables.MainDb[1].IdxHist, h2);
  EXPECT_EQ(engine_->Tables.idx_account_start, std::vector<int32_t>{2});
  EXPECT_EQ(engine_->Tables.idx_account_start_alt2, std::vector<int32_t>{1});
  EXPECT_TRUE(engine_->Tables.idx_account_start_alt.empty());
}

TEST_F(EngineTablesDb, ReferenceTablesAndGroupPeriods) {
  ASSERT_EQ(Sql("INSERT INTO devices (device_id,hostname,period,group_id) VALUES "
                "(1,'a',1,1),(2,'b',10,2),(3,'c',1,2)"),
            0);
  ASSERT_EQ(Sql("INSERT INTO groups (group_id,company_id,report_period) VALUES "
                "(1,1,3600),(2,1,300),(3,1,77)"),
            0);
  ASSERT_EQ(Sql("INSERT INTO users (user_id,company_id,email,phone) VALUES "
                "(5,1,'a@example.net',NULL)"),
            0);
  ASSERT_EQ(Sql("INSERT INTO user_group (group_id,user_id,status_email,qual_sms) VALUES (2,5,1,1)"),
            0);
  ASSERT_EQ(Sql("INSERT INTO companies (company_id,smtp_hostname,time_send) VALUES (1,'mx',730)"),
            0);
  ReadMonitoringSettings(engine_->Settings, true);
  ASSERT_TRUE(ReadDevices(engine_->Ctx));
  AddGroupIfMissing(engine_->Ctx, 3);
  EXPECT_TRUE(ReadUsers(engine_->Ctx));
  EXPECT_TRUE(ReadUserGroups(engine_->Ctx));
  EXPECT_TRUE(ReadGroups(engine_->Ctx));
  EXPECT_TRUE(ReadCompanies(engine_->Ctx));
  const TEngineTables& tb = engine_->Tables;
  ASSERT_EQ(tb.tbl_users.size(), 4u);
  EXPECT_EQ(tb.tbl_users[2], std::vector<std::string>{"a@example.net"});
  EXPECT_EQ(tb.tbl_users[3], std::vector<std::string>{""}) << "NULL as empty";
  ASSERT_EQ(tb.tbl_user_group.size(), 18u);
  EXPECT_EQ(tb.tbl_user_group[15][0], "1");
  ASSERT_EQ(tb.tbl_groups.size(), 15u);
  EXPECT_EQ(tb.tbl_groups[0].size(), 3u);
  ASSERT_EQ(tb.tbl_companies.size(), 29u);
  EXPECT_EQ(tb.tbl_companies[8][0], "mx");
  // (10 s div 1000 = 10) x (3 attempts + 1) = 40 s for a poll's attempts.
  EXPECT_EQ(tb.ParGroups[static_cast<size_t>(FindGroupIndex(engine_->Ctx, 1))].Perioda, 3600);
  EXPECT_EQ(tb.ParGroups[static_cast<size_t>(FindGroupIndex(engine_->Ctx, 2))].Perioda, 640)
      << "the slowest device of the group plus its attempts";
  EXPECT_EQ(tb.ParGroups[static_cast<size_t>(FindGroupIndex(engine_->Ctx, 3))].Perioda, 77)
      << "a group without devices keeps its report period";

  // A failed re-read keeps the previous company settings.
  ASSERT_EQ(Sql("RENAME TABLE companies TO companies_away"), 0);
  EXPECT_FALSE(ReadCompanies(engine_->Ctx));
  EXPECT_EQ(tb.tbl_companies[8], std::vector<std::string>{"mx"});
  auto log = Log();
  EXPECT_GE(testing::CountOf(log,
                             "ERR select company_id ,warning_enabled,ident_descr,ident_location "
                             ",ident_ip,ident_mac,sms_hostname,sms_port,smtp_hostname,smtp_port,"
                             "smtp_from,smtp_sub,smtp_user,smtp_psw,msg_status_off,msg_status_on,"
                             "msg_traffic,msg_level,msg_trap_poll,sms_limit,email_limit,"
                             "default_group,addtrap_en,msg_temp_lo,msg_temp_hi,msg_volt_lo,"
                             "msg_volt_hi,msg_qual_lo,time_send from companies"),
            1);
}

// A select that fails at the start of scanning: the engine retries the whole state instead of
// going on with zero traffic accounts; the accounts in the database and in memory stay.
TEST_F(EngineTablesDb, FailedSelectAtStartKeepsTheTrafficAccounts) {
  ASSERT_EQ(Sql("INSERT INTO devices (device_id,hostname,period,rx_account,tx_account_alt2) VALUES "
                "(1,'127.0.0.1',1,5000000000,77)"),
            0);
  THist h;
  h.id = 1;
  h.RxAccount = 5000000000;
  h.TxAccount_alt2 = 77;
  engine_->Tables.AddHist(h);  // as the rebuild of the day sums leaves it
  Connect();
  engine_->Ctx.Stav.store(kStavReadTables);
  ASSERT_EQ(Sql("RENAME TABLE devices TO devices_away"), 0);
  engine_->Turn();
  EXPECT_EQ(engine_->Ctx.Stav.load(), kStavRetryTables);
  EXPECT_EQ(HistOf(1).RxAccount, 5000000000);
  EXPECT_EQ(HistOf(1).TxAccount_alt2, 77);
  EXPECT_TRUE(engine_->Db.PrvniCteniDevices);
  EXPECT_EQ(testing::CountOf(Log(), "Error by reading of database."), 1);
  ASSERT_EQ(Sql("RENAME TABLE devices_away TO devices"), 0);
  clock_.Advance(10001);
  engine_->Turn();  // back to state 2
  engine_->Turn();
  EXPECT_EQ(engine_->Ctx.Stav.load(), kStavScanning);
  EXPECT_EQ(HistOf(1).RxAccount, 5000000000);
  EXPECT_EQ(HistOf(1).TxAccount_alt2, 77);
  EXPECT_EQ(Value("SELECT rx_account FROM devices WHERE device_id=1"), "5000000000");
  EXPECT_EQ(PollThreadCount.load(), 1);
  FreePollThreads(engine_->Tables.PollThreads);
}

// The heartbeat row: inserted once into an empty table, updated from then on, and not written
// while the trap listener's liveness counter has run out.
TEST_F(EngineTablesDb, HeartbeatRowInsertedOnceThenUpdated) {
  ASSERT_EQ(Sql("DELETE FROM wd_info"), 0);
  Connect();
  engine_->Ctx.Stav.store(kStavStopped);  // only the timed jobs run
  Citac61s.store(60);
  PollsHandled.store(4000000000u);
  TrapsHandled.store(3);
  auto minute = [&] {
    for (int s = 0; s < 61; ++s) {
      TrapHeartbeat.store(100);  // as the trap listener does on every pass
      clock_.Advance(1000);
      engine_->Turn();
    }
  };
  minute();
  EXPECT_EQ(Value("SELECT count(*) FROM wd_info"), "1");
  EXPECT_EQ(Value("SELECT num_poll FROM wd_info"), "4000000000");
  EXPECT_EQ(Value("SELECT num_trap FROM wd_info"), "3");
  PollsHandled.store(4000000007u);
  minute();
  EXPECT_EQ(Value("SELECT count(*) FROM wd_info"), "1");
  EXPECT_EQ(Value("SELECT num_poll FROM wd_info"), "4000000007");
  EXPECT_EQ(Value("SELECT backup FROM wd_info"), "0");
  // An update that changes nothing (the same counts within the server's same second) still
  // found its row: no second row.
  Citac61s.store(0);
  TrapHeartbeat.store(100);
  clock_.Advance(1000);
  engine_->Turn();
  Citac61s.store(0);
  TrapHeartbeat.store(100);
  clock_.Advance(1000);
  engine_->Turn();
  EXPECT_EQ(Value("SELECT count(*) FROM wd_info"), "1");
  // A dead trap listener: no heartbeat, so that the watchdog sees the engine as hung.
  PollsHandled.store(9);
  for (int s = 0; s < 61; ++s) {
    TrapHeartbeat.store(0);
    clock_.Advance(1000);
    engine_->Turn();
  }
  EXPECT_EQ(Value("SELECT num_poll FROM wd_info"), "4000000007");
  PollsHandled.store(0);
  TrapsHandled.store(0);
}

// Scan keys that make no sense are read as their defaults when the tables are read: a
// PeriodMonitor under 1, an SnmpTimeOut of 0 or less, an SnmpAttempt under 1. A device
// without a period then takes 15 minutes, and the number of workers divides by no zero.
TEST_F(EngineTablesDb, ScanKeysThatMakeNoSenseReadAsTheirDefaults) {
  struct Case {
    const char* keys;
  } cases[] = {
      {"SnmpAttempt=0\r\nPeriodMonitor=0\r\nSnmpTimeOut=0\r\n"},
      {"SnmpAttempt=-2\r\nPeriodMonitor=-15\r\nSnmpTimeOut=-10000\r\n"},
  };
  ASSERT_EQ(Sql("INSERT INTO devices (device_id,hostname,period,group_id) VALUES "
                "(1,'10.0.0.1',NULL,1),(2,'10.0.0.2',0,1)"),
            0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_TRUE(WriteFileBytes(IniFilePath(), "[Monitoring]\r\n" + std::string(c.keys) +
                                                  "StartDelay=0\r\n" + env_.DatabaseSection()));
    engine_ = std::make_unique<TestEngine>(env_.port);
    ASSERT_TRUE(engine_->ReadAllTables(true));
    EXPECT_EQ(engine_->Settings.PeriodaMonitor, 15);
    EXPECT_EQ(engine_->Settings.TimeOutSnmp, 10000);
    EXPECT_EQ(engine_->Settings.MaxPokusuMonitor, 3);
    ASSERT_NE(Dev(1), nullptr);
    EXPECT_EQ(Dev(1)->perioda, 900);
    EXPECT_EQ(Dev(2)->perioda, 900);
    EXPECT_GE(engine_->Tables.PollThreads.Count, 1);
  }
}

}  // namespace
}  // namespace kv
