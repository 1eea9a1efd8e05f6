// The engine thread's entries into the maintenance units: the CSV import picks rows through
// the engine's own device table, and the backup and conversion fields live on the thread.
#include "engine/alerts/mac_conflicts.h"
#include "engine/core/reference_tables.h"
#include "engine/main_thread.h"
#include "tests/maint/maint_fixture.h"

namespace kv {
namespace {

using testing::CountOf;

// A TMainThread whose database port is set at construction, so its own connection goes to the
// private server. The tests call its Backup and Maintenance methods directly, so the work is done
// when the next line checks it.
class TestMainThread : public TMainThread {
 public:
  explicit TestMainThread(uint32_t port) { Db.DbPort = port; }
};

class EngineEntries : public MaintServer {
 protected:
  void SetUp() override {
    MaintServer::SetUp();
    // A failed ASSERT in the base SetUp returns from that function alone. Without this check the
    // engine would be built from an environment that was not read.
    if (HasFatalFailure()) return;
    engine_ = std::make_unique<TestMainThread>(env_.port);
  }
  void TearDown() override {
    // The engine goes first: the base TearDown frees the MySQL client library, which the engine's
    // connection still needs for closing.
    engine_.reset();
    MaintServer::TearDown();
  }
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(1, 0, 0, 0), 1000};
  // Holds on to clock_, so it must be declared after it. Members are built before SetUp runs, so
  // the engine is created with the time already standing at 01:00 on 4 May.
  ScopedClock clockScope_{clock_};
  std::unique_ptr<TestMainThread> engine_;
};

TEST_F(EngineEntries, CsvImportChoosesRowsByTheDeviceTable) {
  Sql("DELETE FROM devices WHERE device_id BETWEEN 630 AND 639");
  Sql("INSERT INTO devices (device_id,hostname,location) VALUES (630,'10.9.2.50','a'),"
      "(631,'10.9.2.1','b'),(632,'10.9.2.2','c')");
  TMainDbRec dev;
  dev.id = 630;
  dev.ip1 = "10.9.2.1";  // the table read earlier still knows the device under this address
  engine_->Tables.MainDb.push_back(dev);
  EXPECT_EQ(FindDeviceByAddress(engine_->Tables.MainDb, "hostname", "10.9.2.1"), 630);
  EXPECT_EQ(FindDeviceByAddress(engine_->Tables.MainDb, "hostname", "10.9.2.2"), -1);
  // The same known address finds nothing when the key column is location: the table is matched by
  // address for hostname, not for this column.
  EXPECT_EQ(FindDeviceByAddress(engine_->Tables.MainDb, "location", "10.9.2.1"), -1);
  ASSERT_TRUE(WriteFileBytes(tmp_ / "dev.csv",
                             "hostname;location\r\n10.9.2.1;by table\r\n"
                             "10.9.2.2;by column\r\n"));
  engine_->Backup.ImportCsvFile(tmp_ / "dev.csv");
  EXPECT_EQ(Rows("SELECT device_id,location FROM devices WHERE device_id BETWEEN 630 AND 639 "
                 "ORDER BY device_id",
                 2),
            (std::vector<std::string>{"630|by table", "631|b", "632|by column"}));
}

TEST_F(EngineEntries, BackupAndConversionFieldsLiveOnTheEngineThread) {
  ASSERT_TRUE(ForceDirectories(tmp_ / "data"));
  ASSERT_TRUE(WriteFileBytes(tmp_ / "data/t.MAI", "x"));
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\nDirDatabase=" + tmp_.Path() +
           "data\r\nConvAvailTime=2:30\r\n");
  ASSERT_TRUE(engine_->Backup.ReadBackupSettings());
  EXPECT_EQ(engine_->Backup.MinulyCasZalohy, "2:00");
  // Times are counted in days, so 2:00 is 2/24 and the tolerance of 1e-6 is about 0.09 s. At 01:00
  // the backup is still ahead, so it falls due today.
  EXPECT_NEAR(engine_->Backup.CasProvedeniZalohy, EncodeDate(2026, 5, 4) + 2.0 / 24, 1e-6);
  EXPECT_EQ(engine_->Backup.DestBackup, tmp_ / "bk/");
  clock_.Set(EncodeDate(2026, 5, 4) + EncodeTime(2, 0, 0, 0));
  engine_->Backup.RunBackup();
  // The first call, at exactly 2:00, makes the copy and moves the due time to 5 May. This second
  // one finds nothing due, hence a single "Start backup".
  engine_->Backup.RunBackup();
  EXPECT_EQ(CountOf(Log(), "Start backup"), 1);
  EXPECT_EQ(FileSize(tmp_ / "bk/20260504/t.MAI"), 1);
  EXPECT_NEAR(engine_->Backup.CasProvedeniZalohy, EncodeDate(2026, 5, 5) + 2.0 / 24, 1e-6);

  // The row names no availability, which is what CheckMissingAvailability looks for; finding it
  // turns ConvAvailActive on.
  Sql("INSERT INTO stats (device_id,time) VALUES (640,'2026-05-04 01:00:00')");
  engine_->Maintenance.CheckMissingAvailability();
  EXPECT_TRUE(engine_->Maintenance.ConvAvailActive);
  engine_->Maintenance.ReadConvAvailTime();
  EXPECT_EQ(engine_->Maintenance.ConvAvailHod, 2);
  EXPECT_EQ(engine_->Maintenance.ConvAvailMin, 30);
  EXPECT_TRUE(engine_->Maintenance.RunLogged("DELETE FROM stats WHERE device_id=640"));
  EXPECT_FALSE(engine_->Maintenance.RunLogged("DELETE FROM nosuch"));
  auto log = Log();
  EXPECT_EQ(CountOf(log, "OK : DELETE FROM stats WHERE device_id=640"), 1);
  EXPECT_EQ(CountOf(log, "ERR DELETE FROM nosuch"), 1);
}

// On the 1st with room for it, the engine's backup goes on to the monthly copy and clean-up.
TEST_F(EngineEntries, FirstOfTheMonthMakesTheMonthlyCopyAndCleansUp) {
  ASSERT_TRUE(ForceDirectories(tmp_ / "data"));
  ASSERT_TRUE(WriteFileBytes(tmp_ / "data/t.MAI", "x"));
  Sql("DELETE FROM stats WHERE device_id=641");
  // The two rows stand on either side of the clean-up's limit: for a backup on 1 June that is the
  // start of May, and a row at exactly midnight on 1 May stays.
  Sql("INSERT INTO stats (device_id,time) VALUES (641,'2026-04-30 23:00:00'),"
      "(641,'2026-05-01 00:00:00')");
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\nDirDatabase=" + tmp_.Path() +
           "data\r\n");
  // 2^40 bytes free, far more than the one-byte table needs. The int64_t matters, as a plain int
  // can't be shifted by 40.
  SetDiskFreeHook([](const std::string&) { return int64_t{1} << 40; });
  clock_.Set(EncodeDate(2026, 6, 1) + EncodeTime(1, 0, 0, 0));
  // The due time is worked out from the current date, so the clock must stand on 1 June before
  // 2:00 when the settings are read, and move to 2:00 afterwards.
  ASSERT_TRUE(engine_->Backup.ReadBackupSettings());
  clock_.Set(EncodeDate(2026, 6, 1) + EncodeTime(2, 0, 0, 0));
  engine_->Backup.RunBackup();
  EXPECT_EQ(FileSize(tmp_ / "bk/20260601/t.MAI"), 1);
  EXPECT_EQ(FileSize(tmp_ / "bk/202606/t.MAI"), 1);
  EXPECT_EQ(CountOf(Log(), "Backup month"), 1);
  EXPECT_EQ(Rows("SELECT time FROM stats WHERE device_id=641"),
            std::vector<std::string>{"2026-05-01 00:00:00"});
}

// The engine's backup reaches the alert units: too little room raises the disk-space event
// as alert rows for the users subscribed to it, and the conflict list of 30 days ago goes.
TEST_F(EngineEntries, BackupRaisesTheDiskSpaceAlertAndRemovesOldConflictLists) {
  // Rows of an earlier run may still be on the server; an old one in log would spoil the exact
  // comparison at the end.
  Sql("DELETE FROM users WHERE user_id=690");
  Sql("DELETE FROM user_group WHERE user_id=690");
  Sql("DELETE FROM log WHERE user_id=690");
  Sql("INSERT INTO users (user_id,company_id,email,phone) VALUES (690,690,'d@example.net','1')");
  Sql("INSERT INTO user_group (group_id,user_id,space_email,space_sms) VALUES (690,690,1,0)");
  ASSERT_TRUE(engine_->Db.ConnectDatabase());
  // The subscriptions are loaded by hand, because this test calls RunBackup without the engine's
  // usual reading of tables. The connection must be open before that.
  ASSERT_TRUE(ReadUsers(engine_->Ctx));
  ASSERT_TRUE(ReadUserGroups(engine_->Ctx));
  ASSERT_TRUE(ForceDirectories(tmp_ / "data"));
  ASSERT_TRUE(WriteFileBytes(tmp_ / "data/t.MAI", std::string(1000, 'x')));
  // April has 30 days, so 4 April is exactly 30 days before the backup of 4 May.
  const std::string old = MacConflictFileNameOf(2026, 4, 4);
  ASSERT_TRUE(ForceDirectories(ExtractFilePath(old)));
  ASSERT_TRUE(WriteFileBytes(old, "Time;SrcHostname;SrcMAC;DestHostname;DestMac\r\n"));
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\nDirDatabase=" + tmp_.Path() +
           "data\r\n");
  SetDiskFreeHook([](const std::string&) { return int64_t{1500}; });  // 1.5 times the data
  ASSERT_TRUE(engine_->Backup.ReadBackupSettings());
  clock_.Set(EncodeDate(2026, 5, 4) + EncodeTime(2, 0, 0, 0));
  engine_->Backup.RunBackup();
  const std::string text =
      "There is not enough disk space for the next monthly backup (" + tmp_.Path() + "bk/).";
  EXPECT_EQ(CountOf(Log(), text), 1);
  // concat makes one column of the three, so Rows needs no column count. The flags follow the
  // user's space_email=1 and space_sms=0.
  EXPECT_EQ(Rows("SELECT concat(event,'|',posted_email,'|',posted_sms) FROM log WHERE "
                 "user_id=690"),
            std::vector<std::string>{text + "|1|0"});
  EXPECT_EQ(FileSize(tmp_ / "bk/20260504/t.MAI"), 1000);  // the daily copy is still made
  EXPECT_FALSE(FileExists(old));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The rights the README gives the engine's database user are enough for every maintenance
// statement: the flush before the copy, the column list of the import, the deletes, the
// optimisation and the repair of a table.
TEST_F(MaintServer, ReadmeRightsCoverTheMaintenanceStatements) {
  std::string db = testing::MariaDbEnv::LowerCase(env_.name);
  // A run that broke off may have left the account, and CREATE USER would then fail.
  env_.RootSql("DROP USER IF EXISTS 'kvmin'@'%'");
  ASSERT_EQ(env_.RootSql("CREATE USER 'kvmin'@'%' IDENTIFIED BY 'kvmin-pw'"), 0);
  ASSERT_EQ(env_.RootSql("GRANT SELECT, INSERT, UPDATE, DELETE ON " + db + ".* TO 'kvmin'@'%'"), 0);
  // RELOAD, which FLUSH TABLES needs, is a global privilege: it can be granted on *.* but not on a
  // single database.
  ASSERT_EQ(env_.RootSql("GRANT RELOAD ON *.* TO 'kvmin'@'%'"), 0);
  TMyDB min;
  ASSERT_TRUE(min.Connect(env_.host, env_.port, 30, "kvmin", "kvmin-pw", false, env_.name));
  for (const char* sql :
       {"FLUSH TABLES", "SHOW COLUMNS FROM devices",
        "DELETE FROM stats WHERE time<\"1990-1-01 00:00:00\"", "OPTIMIZE TABLE stats",
        "REPAIR TABLE fails", "update wd_info set backup=1",
        "update stats set availability= 2.8 where stat_id=0"}) {
    EXPECT_TRUE(min.ExecQuery(sql)) << sql << ": " << min.GetErrorText();
    // SHOW, OPTIMIZE and REPAIR return rows. Left unread, they would make the next statement on
    // this connection fail as out of sync, which would look like a missing right.
    PMYSQL_RES res = min.StoreResult();
    min.FreeMyResult(res);
  }
  min.Disconnect();
  env_.RootSql("DROP USER 'kvmin'@'%'");
}

}  // namespace
}  // namespace kv
