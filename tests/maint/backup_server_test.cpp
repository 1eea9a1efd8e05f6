// The daily backup of the server's real data folder, restored by a second server started on
// the copy; the CSV import with its hostile files; the monthly deletes with their bounds.
#include <unistd.h>

#include <algorithm>
#include <map>

#include "tests/maint/maint_fixture.h"

namespace kv {
namespace {

using testing::CountOf;

// Runs the daily backup, the CSV import and the monthly deletes against a live MariaDB server and
// judges them by what they leave in the tables, the target folders and the log. A test first
// clears its own range of device ids, writes settings and input files into the temporary folder,
// sets the manual clock, calls the code under test and then reads the rows back over the same
// connection. Tests that depend on BackupTime or DestBackup call ReadBackupSettings after writing
// the settings and before the run. The monthly tests reuse this fixture with further helpers.
class BackupServer : public MaintServer {
 protected:
  void SetUp() override {
    MaintServer::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check the
    // lines below would go on to use a connection that may not be there.
    if (HasFatalFailure()) return;
    backup_ = std::make_unique<TBackupImport>(Db());
    // Stands in for the engine's device table. An unknown address gives -1, after which the import
    // looks for the key in the hostname column. The map is read at the time of the call, so a test
    // may fill deviceTable_ after SetUp.
    backup_->DeviceIdByFirstAddress = [this](const std::string& a) {
      auto it = deviceTable_.find(a);
      return it == deviceTable_.end() ? -1 : it->second;
    };
  }
  void TearDown() override {
    // The importer was built on Db(), so it goes before the base class takes the server side down.
    backup_.reset();
    MaintServer::TearDown();
  }
  // Returns an empty string on success and otherwise the status with the command's output, so that
  // ASSERT_EQ(Shell(...), "") prints the reason by itself. The number is the raw result of
  // std::system, not the plain exit code. One output file serves all calls and is overwritten by
  // each.
  std::string Shell(const std::string& cmd) {
    std::string out = tmp_ / "shell.out";
    int rc = std::system((cmd + " >'" + out + "' 2>&1").c_str());
    std::string text;
    ReadFileBytes(out, text);
    return rc == 0 ? std::string() : "failed (" + IntToStr(rc) + "): " + text;
  }

  // Must stay declared before clockScope_, which refers to it: members are built in this order and
  // destroyed in reverse. The start, 01:00, lies an hour before the BackupTime of 2:00 that the
  // tests set.
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(1, 0, 0, 0), 1000};
  ScopedClock clockScope_{clock_};
  std::unique_ptr<TBackupImport> backup_;
  std::map<std::string, int32_t> deviceTable_;
};

// The copy of the live data folder is a database: a second server started on it has the rows.
TEST_F(BackupServer, DailyCopyOfTheDataFolderRestoresOnASecondServer) {
  Sql("DELETE FROM devices WHERE device_id BETWEEN 600 AND 699");
  Sql("DELETE FROM stats WHERE device_id BETWEEN 600 AND 699");
  Sql("INSERT INTO devices (device_id,hostname,location) VALUES "
      "(601,'restore-marker','Plze\xC5\x88')");
  Sql("INSERT INTO stats (device_id,time,availability) VALUES (601,'2026-05-03 10:00:00',99.5),"
      "(601,'2026-05-03 10:15:00',98.0),(601,'2026-05-03 10:30:00',97.5)");
  // Leaves exactly one row with backup=0, so that the "1" read after the run can only come from
  // the run itself.
  Sql("DELETE FROM wd_info");
  Sql("INSERT INTO wd_info (time,num_poll,num_trap,backup) VALUES (Now(),0,0,0)");
  Sql("DELETE FROM log WHERE event LIKE 'There is not enough disk space%'");
  std::string dataDir = env_.datadir + "/" + testing::MariaDbEnv::LowerCase(env_.name);
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\nDirDatabase=" + dataDir +
           "\r\nDirImportCSV=" + tmp_.Path() + "import\r\n");
  // What the same run writes must be in the copy: the import changes the device's location,
  // and room for the daily copy but not for the monthly one raises a disk-space alert row.
  ASSERT_TRUE(ForceDirectories(tmp_ / "import"));
  ASSERT_TRUE(
      WriteFileBytes(tmp_ / "import/restore.csv", "device_id;location\r\n601;from the import\r\n"));
  // Reports one and a half times the present size of the database folder as free: a folder of 40
  // MB gives 60 MB. The size is taken anew at each call, so the proportion holds even when the
  // tables grow during the run.
  SetDiskFreeHook([this](const std::string&) {
    int64_t total = 0;
    TFileList files;
    ListFilesWithSize(files, env_.datadir + "/" + testing::MariaDbEnv::LowerCase(env_.name), "*.*",
                      total);
    return total * 3 / 2;
  });
  // Turns an alert into a row of the log table, as the copy can only be shown to contain it if it
  // is in the database. The text goes between double quotes and is therefore escaped first.
  backup_->AddSystemEventRows = [this](int32_t, const std::string& text) {
    Db().QueryLog(
        "insert into log (time,event,company_id,user_id,posted_email,posted_sms) "
        "values (now(),\"" +
        Db().MyDBThread->EscapeString(text) + "\",1,1,0,0)");
  };
  // The settings are read while the clock still shows 01:00; the clock then moves to the
  // configured 2:00 and the backup runs at that time.
  ASSERT_TRUE(backup_->ReadBackupSettings());
  clock_.Set(EncodeDate(2026, 5, 4) + EncodeTime(2, 0, 0, 0));
  backup_->RunBackup();

  auto log = Log();
  EXPECT_EQ(CountOf(log, "Start backup"), 1);
  EXPECT_EQ(CountOf(log, "FLUSH start"), 1);
  EXPECT_EQ(CountOf(log, "ERR FLUSH"), 0);
  EXPECT_EQ(CountOf(log, "Day - Backup of database"), 1);
  EXPECT_EQ(One("SELECT backup FROM wd_info"), "1");
  // The folder is named after the date of the manual clock, 2026-05-04, not after the real day.
  std::string copy = tmp_ / "bk/20260504";
  ASSERT_TRUE(FileExists(copy + "/devices.frm"));

  // A second server of its own, stopped, its database folder replaced by the copy, started.
  std::string state = tmp_ / "srv2", data2 = tmp_ / "srv2data";
  // The second server gets its own port, data folder and state folder, so the first keeps running
  // beside it. This first start also writes the mariadb.env that the next lines read.
  ASSERT_EQ(Shell("KV_MARIADB_PORT=3307 KV_MARIADB_DATADIR='" + data2 + "' '" + env_.fixture +
                  "' start '" + state + "' '" KV_SQL_DIR "'"),
            "");
  testing::MariaDbEnv env2 = testing::ReadMariaDbEnv(state + "/mariadb.env");
  ASSERT_TRUE(env2.ok);
  // The server has to be down before its table files are replaced, or it would go on with open
  // files and cached pages of the old ones.
  ASSERT_EQ(Shell("mariadb-admin --no-defaults -uroot --socket='" + env2.socket + "' shutdown"),
            "");
  std::vector<DirEntry> files;
  ASSERT_TRUE(ListDirectory(copy, files));
  // Lays the copied files over the database folder of the second server; files there with other
  // names stay as they are.
  for (const auto& f : files)
    ASSERT_TRUE(CopyFileBlocks(copy + "/" + f.name, data2 + "/pelrix/" + f.name)) << f.name;
  ASSERT_EQ(Shell("'" + env_.fixture + "' restart '" + state + "'"), "");
  TMyDB second;
  // Nothing is asserted from here until the second server has been stopped: a failing ASSERT would
  // leave the test at once and the server running. The results are kept in strings instead, and a
  // query that fails leaves its string empty, which the later comparisons reject.
  bool connected =
      second.Connect(env2.host, env2.port, 30, env2.user, env2.password, false, env2.name);
  std::string location, count, alerts;
  if (connected && second.ExecQuery("SELECT location FROM devices WHERE device_id=601")) {
    PMYSQL_RES res = second.StoreResult();
    if (second.FetchRow(res)) location = second.GetMyRow(0);
    second.FreeMyResult(res);
  }
  if (connected && second.ExecQuery("SELECT count(*) FROM log WHERE event LIKE "
                                    "'There is not enough disk space for the next monthly%'")) {
    PMYSQL_RES res = second.StoreResult();
    if (second.FetchRow(res)) alerts = second.GetMyRow(0);
    second.FreeMyResult(res);
  }
  if (connected && second.ExecQuery("SELECT count(*) FROM stats WHERE device_id=601")) {
    PMYSQL_RES res = second.StoreResult();
    if (second.FetchRow(res)) count = second.GetMyRow(0);
    second.FreeMyResult(res);
  }
  second.Disconnect();
  Shell("'" + env_.fixture + "' stop '" + state + "'");
  ASSERT_TRUE(connected);
  EXPECT_EQ(count, "3");
  // Both servers hold the import and the alert row.
  EXPECT_EQ(location, "from the import");
  EXPECT_EQ(alerts, "1");
  EXPECT_EQ(One("SELECT location FROM devices WHERE device_id=601"), "from the import");
  EXPECT_EQ(One("SELECT count(*) FROM log WHERE event LIKE "
                "'There is not enough disk space for the next monthly%'"),
            "1");
  // The order of the run: import and alert first, then the flush, then the copy.
  auto at = [&](const std::string& text) {
    // Gives the index of the first line equal to the text, or log.size() when there is none, so an
    // absent line on the left of EXPECT_LT fails the comparison.
    return std::find(log.begin(), log.end(), text) - log.begin();
  };
  EXPECT_LT(at("ImportAllDevices...END"), at("FLUSH start"));
  EXPECT_LT(
      at("There is not enough disk space for the next monthly backup (" + tmp_.Path() + "bk/)."),
      at("FLUSH start"));
  // Searched by its beginning, because the rest of this line varies with what is copied.
  auto copyStart = std::find_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.starts_with("Copy start "); }) -
                   log.begin();
  EXPECT_LT(at("FLUSH end"), copyStart);
  // The alert row would otherwise stay in the log table of the first server; the same delete
  // stands at the start of the test.
  Sql("DELETE FROM log WHERE event LIKE 'There is not enough disk space%'");
}

// Covers one case per row: 610 has quotes and a backslash, 611 a line with too few fields, 612 an
// empty field that becomes NULL, 613 and 615 values that look like SQL and must arrive as plain
// text. No line names 614, so it changes only if an UPDATE reaches further than its own device.
TEST_F(BackupServer, CsvFilesUpdateDevicesWithTheirValuesOnly) {
  Sql("DELETE FROM devices WHERE device_id BETWEEN 600 AND 699");
  Sql("INSERT INTO devices (device_id,hostname,location,period,name) VALUES "
      "(610,'10.9.0.1','a',1,'n1'),(611,'10.9.0.2','b',2,'n2'),(612,'10.9.0.3','c',3,'n3'),"
      "(613,'10.9.0.77','d',4,'n4'),(614,'canary','keep',9,'canary'),(615,'10.9.0.5','e',5,'n5')");
  // The device table knows 10.9.0.1 under another row's id than the database's hostname
  // would pick: the table wins. 10.9.0.77 is not in the table: the hostname column decides.
  deviceTable_ = {{"10.9.0.1", 610}, {"10.9.0.2", 611}, {"10.9.0.3", 612}, {"10.9.0.5", 615}};
  ASSERT_TRUE(ForceDirectories(tmp_ / "import/sub"));
  // Begins with a UTF-8 byte order mark, which must not become part of the first column name, or
  // the key column would not be recognised.
  ASSERT_TRUE(WriteFileBytes(tmp_ / "import/devices.csv",
                             "\xEF\xBB\xBFhostname;location;period;name\r\n"
                             "10.9.0.1;Praha \"centrum\" \\ 1;5;r1\r\n"
                             "10.9.0.2;short\r\n"
                             "10.9.0.3;x;;r3\r\n"
                             "10.9.0.77;1 WHERE 1=1 -- ;7;r77\r\n"
                             "10.9.0.5;x\" OR \"1\"=\"1;8;a\\' OR 1=1 #\r\n"));
  // Lies in a subfolder, has an upper-case extension, ends its lines with a bare \n and uses
  // device_id as its key, so one file checks four variations of the input.
  ASSERT_TRUE(WriteFileBytes(tmp_ / "import/sub/by_id.CSV", "device_id;location\n611;via id\n"));
  WriteIni("DirImportCSV=" + tmp_.Path() + "import\r\n");
  backup_->ImportCsvFiles();

  // The fields of a row come back joined by "|", with a database null as NULL. Row 613 also shows
  // that the blank at the end of its location is kept.
  EXPECT_EQ(Rows("SELECT device_id,location,period,name FROM devices WHERE device_id BETWEEN "
                 "600 AND 699 ORDER BY device_id",
                 4),
            (std::vector<std::string>{
                "610|Praha \"centrum\" \\ 1|5|r1",
                "611|via id|2|n2",  // its CSV line was short; the other file set the location
                "612|x|NULL|r3",
                "613|1 WHERE 1=1 -- |7|r77",
                "614|keep|9|canary",
                "615|x\" OR \"1\"=\"1|8|a\\' OR 1=1 #",
            }));
  auto log = Log();
  EXPECT_EQ(CountOf(log, "Import file start: " + tmp_.Path() + "import/devices.csv"), 1);
  EXPECT_EQ(CountOf(log, "Import file start: " + tmp_.Path() + "import/sub/by_id.CSV"), 1);
  EXPECT_EQ(CountOf(log, "Import file stop: "), 2);
}

// A CSV of another account in the import folder (which that account may have pointed the
// engine at) changes no device: it set devices.community before. The engine's own file is
// applied.
TEST_F(BackupServer, CsvOfAnotherAccountChangesNoDevice) {
  // Changing the owner of a file needs privileges, so without them the test is skipped and not
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
  Sql("DELETE FROM devices WHERE device_id BETWEEN 600 AND 699");
  Sql("INSERT INTO devices (device_id,hostname,community) VALUES (620,'10.9.2.1','private'),"
      "(621,'10.9.2.2','private')");
  ASSERT_TRUE(ForceDirectories(tmp_ / "import"));
  ASSERT_TRUE(WriteFileBytes(tmp_ / "import/theirs.csv", "device_id;community\n620;stolen\n"));
  ASSERT_EQ(chown((tmp_ / "import/theirs.csv").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(WriteFileBytes(tmp_ / "import/ours.csv", "device_id;community\n621;ours\n"));
  WriteIni("DirImportCSV=" + tmp_.Path() + "import\r\n");
  backup_->ImportCsvFiles();
  EXPECT_EQ(Rows("SELECT device_id,community FROM devices WHERE device_id IN (620,621) ORDER BY "
                 "device_id",
                 2),
            (std::vector<std::string>{"620|private", "621|ours"}));
  // The refusal is logged with the path of the file; the import then still applies the other one.
  EXPECT_EQ(CountOf(Log(), "Error by import from file : " + tmp_.Path() + "import/theirs.csv"), 1);
}

// A line whose key is empty names no device and is refused: by the device table it would
// pick a device without a first address, by the column every row with an empty key. Every
// line not applied is logged with its number and reason.
TEST_F(BackupServer, ALineWithAnEmptyKeyIsRefusedAndEverySkippedLineLogged) {
  Sql("DELETE FROM devices WHERE device_id BETWEEN 600 AND 699");
  Sql("INSERT INTO devices (device_id,hostname,location) VALUES "
      "(630,'','no address'),(631,'10.9.3.1','a')");
  // The empty address deliberately leads to device 630: if the import looked the key up before
  // testing it for emptiness, that row would be overwritten.
  deviceTable_ = {{"", 630}, {"10.9.3.1", 631}};
  const std::string path = tmp_ / "keys.csv";
  ASSERT_TRUE(WriteFileBytes(path,
                             "hostname;location\r\n"
                             ";taken over\r\n"
                             "10.9.3.1;b\r\n"
                             "10.9.3.1\r\n"
                             "\r\n"
                             "   ;taken over too\r\n"));
  backup_->ImportCsvFile(path);
  EXPECT_EQ(Rows("SELECT device_id,location FROM devices WHERE device_id BETWEEN 600 AND 699 "
                 "ORDER BY device_id",
                 2),
            (std::vector<std::string>{"630|no address", "631|b"}));
  std::vector<std::string> skipped;
  for (const std::string& l : Log())
    if (l.starts_with("Import line ")) skipped.push_back(l);
  const std::string of = " of " + path + " skipped: ";
  EXPECT_EQ(skipped, (std::vector<std::string>{
                         "Import line 2" + of + "its hostname is empty",
                         "Import line 4" + of + "1 fields, the header has 2",
                         "Import line 5" + of + "the line is empty",
                         "Import line 6" + of + "its hostname is empty",
                     }));
}

TEST_F(BackupServer, HostileHeadersRefuseTheWholeFile) {
  Sql("DELETE FROM devices WHERE device_id BETWEEN 600 AND 699");
  Sql("INSERT INTO devices (device_id,hostname,location,period) VALUES (620,'10.9.1.1','a',1)");
  const std::vector<std::string> headers = {
      "hostname;location=\"x\",period;period",  // an assignment smuggled into a name
      "hostname;period;location`",              // a backtick
      "hostname;nosuch;period",                 // not a column of devices
      "hostname;location;period -- ",           // blanks and a comment
  };
  for (size_t i = 0; i < headers.size(); ++i) {
    std::string path = tmp_ / ("bad" + IntToStr(static_cast<int64_t>(i)) + ".csv");
    ASSERT_TRUE(WriteFileBytes(path, headers[i] + "\r\n10.9.1.1;z;7\r\n"));
    backup_->ImportCsvFile(path);
    EXPECT_EQ(CountOf(Log(), "Error by import from file : " + path), 1) << headers[i];
  }
  // Checked once after all four files: location and period still hold their first values, so not
  // even the valid columns of a refused header were applied.
  EXPECT_EQ(One("SELECT concat(location,'|',period) FROM devices WHERE device_id=620"), "a|1");
  // A file of one line (the header only) does nothing, and an unreadable one is logged.
  ASSERT_TRUE(WriteFileBytes(tmp_ / "empty.csv", "hostname;location\r\n"));
  backup_->ImportCsvFile(tmp_ / "empty.csv");
  backup_->ImportCsvFile(tmp_ / "missing.csv");
  EXPECT_EQ(CountOf(Log(), "Error by import from file : " + tmp_.Path() + "missing.csv"), 1);
}

TEST_F(BackupServer, LongImportRefreshesTheBackupHeartbeat) {
  Sql("DELETE FROM wd_info");
  // The old time and backup=0 make both effects visible: the import alone, without RunBackup, has
  // to renew the time and set the flag.
  Sql("INSERT INTO wd_info (time,num_poll,num_trap,backup) VALUES ('2020-01-01 00:00:00',0,0,0)");
  std::string csv = "hostname;location\r\n";
  // Only the number of lines matters. The keys differ but run up to 10.99.1000.1, which is no real
  // address.
  for (int i = 1; i <= 1000; ++i) csv += "10.99." + IntToStr(i) + ".1;x\r\n";
  ASSERT_TRUE(WriteFileBytes(tmp_ / "long.csv", csv));
  backup_->ImportCsvFile(tmp_ / "long.csv");
  EXPECT_EQ(One("SELECT concat(backup,'|',time>'2020-01-01 00:00:00') FROM wd_info"), "1|1");
}

// Rows around the bounds of a monthly run, by table and device.
class MonthlyServer : public BackupServer {
 protected:
  // Empties stats, fails and day for one device. Each monthly test has a device of its own, 800 to
  // 802, and reads back only that one, so rows left by other tests do not disturb it.
  void Rows3(int device) {
    std::string d = IntToStr(device);
    Sql("DELETE FROM stats WHERE device_id=" + d);
    Sql("DELETE FROM fails WHERE device_id=" + d);
    Sql("DELETE FROM day WHERE device_id=" + d);
  }
  // Joins the values in ascending order with commas; an empty string means that the device has no
  // rows left. The day table needs "date" as the column.
  std::string Times(const std::string& table, int device, const char* column = "time") {
    std::string out;
    for (const auto& r : Rows(std::string("SELECT ") + column + " FROM " + table +
                              " WHERE device_id=" + IntToStr(device) + " ORDER BY " + column)) {
      out += (out.empty() ? "" : ",") + r;
    }
    return out;
  }
};

// Run on 2018-01-01, the bound for stats and fails is 2017-12-01 and the one for day is
// 2017-01-01. The comparison is strict: a row exactly on the bound stays, the one just before it
// goes.
TEST_F(MonthlyServer, FirstOfJanuaryKeepsDecemberAndTwelveMonthsOfDays) {
  Rows3(800);
  // Five rows below the bound, at seconds 50 to 54, with the chunk size of 2 set further down:
  // they need chunks of 2, 2 and 1, so a delete that ended after its first chunk would leave three
  // behind.
  for (int i = 0; i < 5; ++i)
    Sql("INSERT INTO stats (device_id,time) VALUES (800,'2017-11-30 23:59:5" + IntToStr(i) + "')");
  Sql("INSERT INTO stats (device_id,time) VALUES (800,'2017-12-01 00:00:00'),(800,'2018-01-01 "
      "01:00:00')");
  Sql("INSERT INTO fails (device_id,time) VALUES (800,'2017-11-30 23:59:59'),(800,'2017-12-01 "
      "00:00:00')");
  Sql("INSERT INTO day (device_id,date) VALUES (800,'2016-12-31'),(800,'2017-01-01')");
  ASSERT_TRUE(WriteFileBytes(tmp_ / "data.MAI", "x"));
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\n");
  backup_->ReadBackupSettings();
  TDateTime now = EncodeDate(2018, 1, 1) + EncodeTime(2, 0, 0, 0);
  clock_.Set(now);
  TMaintenance maint(Db(), *backup_);
  maint.DeleteChunk = 2;  // several chunks
  maint.MonthlyMaintenance({tmp_ / "data.MAI"}, now);

  // The month folder carries the month of the run, 201801, not that of the data being deleted.
  EXPECT_EQ(FileSize(tmp_ / "bk/201801/data.MAI"), 1);
  EXPECT_EQ(Times("stats", 800), "2017-12-01 00:00:00,2018-01-01 01:00:00");
  EXPECT_EQ(Times("fails", 800), "2017-12-01 00:00:00");
  EXPECT_EQ(Times("day", 800, "date"), "2017-01-01");
  auto log = Log();
  EXPECT_EQ(CountOf(log, "Backup month"), 1);
  EXPECT_EQ(CountOf(log, "OK : DELETE FROM stats WHERE time<\"2017-12-01 00:00:00\""), 1);
  EXPECT_EQ(CountOf(log, "OK : DELETE FROM fails WHERE time<\"2017-12-01 00:00:00\""), 1);
  // The month in the bound has no leading zero, so January appears as 2017-1-01; the December
  // bounds above have two digits anyway.
  EXPECT_EQ(CountOf(log, "OK : DELETE FROM day WHERE date<\"2017-1-01\""), 1);
  for (const char* t : {"stats", "fails", "day"}) {
    // Compares only the table and operation at the start of the line, as the rest is the server's
    // own message.
    std::string prefix = testing::MariaDbEnv::LowerCase(env_.name) + "." + t + ",optimize,";
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }),
              1)
        << t;
  }
}

// The bound is written 2018-2-01, and the server has to compare it as a date. As text,
// "2018-02-01" sorts before "2018-2-01", and the row of 1 February, which must stay, would be
// deleted.
TEST_F(MonthlyServer, FirstOfMarchNamesFebruaryWithoutALeadingZero) {
  Rows3(801);
  Sql("INSERT INTO stats (device_id,time) VALUES (801,'2018-01-31 23:59:59'),(801,'2018-02-01 "
      "00:00:00')");
  Sql("INSERT INTO day (device_id,date) VALUES (801,'2017-02-28'),(801,'2017-03-01')");
  ASSERT_TRUE(WriteFileBytes(tmp_ / "data.MAI", "x"));
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\n");
  backup_->ReadBackupSettings();
  TDateTime now = EncodeDate(2018, 3, 1) + EncodeTime(2, 0, 0, 0);
  clock_.Set(now);
  TMaintenance(Db(), *backup_).MonthlyMaintenance({tmp_ / "data.MAI"}, now);
  EXPECT_EQ(Times("stats", 801), "2018-02-01 00:00:00");
  EXPECT_EQ(Times("day", 801, "date"), "2017-03-01");
  EXPECT_EQ(CountOf(Log(), "OK : DELETE FROM stats WHERE time<\"2018-2-01 00:00:00\""), 1);
}

// The deletes depend on a successful copy. Both rows are far older than the bounds of this run,
// 2017-12-01 and 2017-01-01, so they survive only because the deletes are not started.
TEST_F(MonthlyServer, FailedMonthlyCopyDeletesNothing) {
  Rows3(802);
  Sql("INSERT INTO stats (device_id,time) VALUES (802,'2017-01-01 00:00:00')");
  Sql("INSERT INTO day (device_id,date) VALUES (802,'2015-01-01')");
  WriteIni("BackupTime=2:00\r\nDestBackup=" + tmp_.Path() + "bk/\r\n");
  backup_->ReadBackupSettings();
  TDateTime now = EncodeDate(2018, 1, 1) + EncodeTime(2, 0, 0, 0);
  clock_.Set(now);
  // gone.MAI is never created, which makes the monthly copy fail.
  TMaintenance(Db(), *backup_).MonthlyMaintenance({tmp_ / "gone.MAI"}, now);
  EXPECT_EQ(Times("stats", 802), "2017-01-01 00:00:00");
  EXPECT_EQ(Times("day", 802, "date"), "2015-01-01");
  auto log = Log();
  EXPECT_EQ(CountOf(log, "ERR Backup month"), 1);
  EXPECT_EQ(CountOf(log, "Backup month"), 0);
  // Looks for the word anywhere in a line, so a delete that was tried and failed would be noticed
  // as well if it was logged with its statement.
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& l) { return l.find("DELETE") != std::string::npos; }),
      0);
}

}  // namespace
}  // namespace kv
