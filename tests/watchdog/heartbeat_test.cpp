// The heartbeat check against the private MariaDB server of the `mariadb` fixture: the ages
// that count as a hang, the mails, the stop of the engine (a stand-in), the timing of the
// checks, a server that is down and a lost connection.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <clocale>
#include <functional>
#include <thread>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"
#include "watchdog/globals.h"
#include "watchdog/heartbeat_check.h"
#include "watchdog/mail_sender.h"
#include "watchdog/mail_test_server.h"
#include "watchdog/supervision.h"
#include "watchdog_test_util.h"

namespace kv::watchdog {
namespace {

using testing::EngineFolder;
using testing::ProcessAlive;
using testing::WaitUntil;

const char* const kSelect =
    "select time_to_sec(TIMEDIFF(NOW(),time)),num_poll,num_trap,backup from wd_info";

class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    InitSockets();
    env = kv::testing::ReadMariaDbEnv();
    ASSERT_TRUE(env.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_EQ(env.port, 3306u) << "the watchdog connects to port 3306";
    if (MySqlLoadStatus < 2) {
      ASSERT_GE(LoadMySqlLibrary(""), 2);
    }
    ASSERT_TRUE(ConnectAdmin());
    ASSERT_TRUE(admin.ExecQuery("delete from wd_info"));
    engine.SetMode("noport");
    ResetMailQueue();
    WatchdogOk = true;
    WriteSettings("");
  }
  void TearDown() override {
    StopWatchdog();
    {
      std::lock_guard<std::mutex> l(EngineProcessLock);
      KillProgram(EngineProcess);
    }
    ResetMailQueue();
  }
  bool ConnectAdmin() {
    return admin.Connect(env.host, env.port, 30, env.user, env.password, false, env.name);
  }
  // pelrix.ini with the test server and `warning` as the [WarningCfg] lines; the backup copy
  // `bak` (empty: none).
  void WriteSettings(const std::string& warning, const std::string& database = "",
                     const std::string& bak = "") {
    std::string ini = (database.empty() ? env.DatabaseSection() : database) +
                      "[WarningCfg]\r\nSmtpHostname=127.0.0.1\r\nSmtpPort=" + smtp.Port() +
                      "\r\nSmtpDest=admin@example.invalid\r\nSmtpFrom=wd@example.invalid\r\n" +
                      warning;
    ASSERT_TRUE(WriteFileBytes(engine / "pelrix.ini", ini));
    if (!bak.empty()) {
      ASSERT_TRUE(WriteFileBytes(engine / "pelrix_ini.bak", bak));
    }
  }
  std::string One(const std::string& sql) {
    if (!admin.ExecQuery(sql)) return "<error " + admin.GetErrorText() + ">";
    PMYSQL_RES r = admin.StoreResult();
    std::string v = "<none>";
    if (admin.FetchRow(r) != nullptr) v = admin.GetMyRow(0);
    admin.FreeMyResult(r);
    return v;
  }
  // Writes the heartbeat row `age` seconds old, just after the server's second has changed,
  // so that the check that follows at once sees exactly that age.
  void SetRow(int age, int backup) {
    ASSERT_TRUE(WaitUntil(
        [&] { return StrToIntDef(One("select microsecond(now(6))"), 999999) < 300000; }, 3000));
    ASSERT_TRUE(admin.ExecQuery("delete from wd_info"));
    ASSERT_TRUE(admin.ExecQuery(
        "insert into wd_info (time,num_poll,num_trap,backup) values (NOW() - INTERVAL " +
        IntToStr(age) + " SECOND,5,7," + IntToStr(backup) + ")"));
  }
  // Passes of the check loop, one change of the second each, until a check has run; the
  // seconds that passed. `beforeCheck` runs just before the pass that checks.
  int DriveToCheck(TMainThread& t, const std::function<void()>& beforeCheck = {}) {
    for (int secs = 0; secs < 5000; ++secs) {
      if (t.Stav() == 1) {
        if (beforeCheck) beforeCheck();
        t.Pass();
        return secs;
      }
      clock.Advance(1000);
      t.Pass();
    }
    ADD_FAILURE() << "no check";
    return -1;
  }
  // A thread driven by the test, with its first pass made.
  std::unique_ptr<TMainThread> NewCheck() {
    auto t = std::make_unique<TMainThread>(false);
    t->Begin();
    t->Pass();
    return t;
  }
  std::vector<std::string> Mails() {
    std::vector<std::string> out;
    for (int i = MailQueue.ReadIdx(); i != MailQueue.WriteIdx(); i = TMailQueue::Next(i)) {
      EXPECT_EQ(MailQueue.Slot(i).Kam, "admin@example.invalid");
      out.push_back(MailQueue.Slot(i).Obsah);
    }
    return out;
  }
  pid_t StartStandIn() {
    EXPECT_TRUE(StartEngine());
    std::lock_guard<std::mutex> l(EngineProcessLock);
    return EngineProcess.ProcessId;
  }

  kv::testing::MariaDbEnv env;
  TMyDB admin;
  EngineFolder engine;
  TTestSmtpServer smtp;
  ManualClock clock{45000.0};
  ScopedProgramFolder folder{engine.Path()};
  ScopedClock clockScope{clock};
};

struct AgeCase {
  int age;  // -1: no row
  int backup;
  bool hung;
  int citacAfter;
};

TEST_F(Heartbeat, AgesThatCountAsAHangStopTheEngineAndAreMailed) {
  const AgeCase cases[] = {
      {-1, 0, true, 60},    {120, 0, false, 300}, {121, 0, true, 60},
      {900, 1, false, 900}, {901, 1, true, 60},   {200, 1, false, 900},
  };
  for (const AgeCase& c : cases) {
    SCOPED_TRACE("age " + IntToStr(c.age) + " backup " + IntToStr(c.backup));
    ResetMailQueue();
    WriteFileBytes(engine / "WacthKVL.log", "");
    pid_t pid = StartStandIn();
    auto t = NewCheck();
    EXPECT_EQ(DriveToCheck(*t,
                           [&] {
                             if (c.age >= 0)
                               SetRow(c.age, c.backup);
                             else
                               ASSERT_TRUE(admin.ExecQuery("delete from wd_info"));
                           }),
              900);
    const std::string line = c.age < 0 ? "time_diff=0,num_poll=0,num_trap=0"
                                       : "time_diff=" + IntToStr(c.age) + ",num_poll=5,num_trap=7";
    EXPECT_EQ(engine.CountLog(line), 1);
    EXPECT_EQ(t->Stav(), c.hung ? 2 : 0);
    EXPECT_EQ(t->Citac1s(), c.citacAfter);
    EXPECT_FALSE(t->DBThreadPripojena());  // closed after every check
    std::vector<std::string> mails = {"Start watchkvl, 1.sqlsel OK"};
    if (c.hung) mails.push_back(c.age < 0 ? "count_wd=0" : line);
    EXPECT_EQ(Mails(), mails);
    if (c.hung) {
      int stop = engine.FindLog("Stop KVarlon.exe");
      EXPECT_GT(stop, engine.FindLog(line));
      EXPECT_EQ(engine.FindLog("Stop KVarlon.EXE"), stop + 1);
      EXPECT_FALSE(ProcessAlive(pid));
    } else {
      EXPECT_EQ(engine.FindLog("Stop KVarlon.exe"), -1);
      EXPECT_TRUE(ProcessAlive(pid));
    }
    std::lock_guard<std::mutex> l(EngineProcessLock);
    KillProgram(EngineProcess);
  }
}

TEST_F(Heartbeat, WithAlertsOffAHangIsOnlyLogged) {
  WriteSettings("enabled=0\r\n");
  pid_t pid = StartStandIn();
  auto t = NewCheck();
  DriveToCheck(*t, [&] { SetRow(121, 0); });
  EXPECT_EQ(engine.CountLog("time_diff=121,num_poll=5,num_trap=7"), 1);
  EXPECT_EQ(t->Stav(), 0);
  EXPECT_EQ(t->Citac1s(), 300);
  EXPECT_EQ(Mails(), std::vector<std::string>{"Start watchkvl, 1.sqlsel OK"});
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_EQ(engine.FindLog("Stop KVarlon.exe"), -1);
}

TEST_F(Heartbeat, TheChecksFollowTheirTiming) {
  WriteSettings("WatchDogPeriod=300\r\n");
  auto t = NewCheck();
  // The first check at the 900th change of the second.
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 900);
  // A fresh row: WatchDogPeriod + 1 later.
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 301);
  // A backup is running: 901 later.
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(200, 1); }), 301);
  EXPECT_EQ(DriveToCheck(*t, [&] { ASSERT_TRUE(admin.ExecQuery("delete from wd_info")); }), 901);
  // That was a hang: a pause of 61 and the next check 901 after it.
  EXPECT_EQ(t->Stav(), 2);
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 61 + 901);
  // A changed period is read by the next check and counts from the check after it.
  WriteSettings("WatchDogPeriod=10\r\n");
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 301);
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 301);
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 11);
  // The start notice went once.
  auto mails = Mails();
  EXPECT_EQ(std::count(mails.begin(), mails.end(), "Start watchkvl, 1.sqlsel OK"), 1);
  EXPECT_FALSE(t->PrvniPripoj());
  // A new thread sends it again.
  auto t2 = NewCheck();
  DriveToCheck(*t2, [&] { SetRow(0, 0); });
  mails = Mails();
  EXPECT_EQ(std::count(mails.begin(), mails.end(), "Start watchkvl, 1.sqlsel OK"), 2);
}

TEST_F(Heartbeat, ANegativePeriodChecksAtTheNextSecondInsteadOfNeverAgain) {
  WriteSettings("WatchDogPeriod=-5\r\n");
  auto t = NewCheck();
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 900);
  EXPECT_EQ(t->Citac1s(), -5);
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 1);
  EXPECT_EQ(DriveToCheck(*t, [&] { SetRow(0, 0); }), 1);
  EXPECT_EQ(engine.CountLog("time_diff=0,num_poll=5,num_trap=7"), 3);
}

TEST_F(Heartbeat, ASecondDoesNotCountTwiceNorASkippedOne) {
  auto t = NewCheck();
  EXPECT_EQ(t->Citac1s(), 899);
  t->Pass();  // the same second: nothing
  EXPECT_EQ(t->Citac1s(), 899);
  clock.Advance(5000);  // five seconds at once count as one change
  t->Pass();
  EXPECT_EQ(t->Citac1s(), 898);
}

TEST_F(Heartbeat, AServerThatIsDownIsReportedAndTheServiceAskedToRestart) {
  const std::string down = "[Database]\r\nServer=127.0.0.2\r\nUser=" + env.user +
                           "\r\nPassword=x\r\nName=" + env.name + "\r\n";
  const std::string warning = "[WarningCfg]\r\nSmtpDest=admin@example.invalid\r\n";
  WriteSettings("", down, down + warning);
  auto t = NewCheck();
  DriveToCheck(*t);
  // The client library's error of the failed connect, not a fixed text.
  auto log = engine.Log();
  int first = engine.FindLog("DB connect ERROR");
  ASSERT_GE(first, 0);
  ASSERT_GT(log.size(), static_cast<size_t>(first + 6));
  // After each "DB connect ERROR" the library's reason, with the file that was tried.
  EXPECT_NE(log[first + 1].find("MySQL error (pelrix.ini): Can't connect to "), std::string::npos)
      << log[first + 1];
  EXPECT_EQ(engine.FindLog("Try reading from file pelrix_ini.bak"), first + 2);
  EXPECT_EQ(engine.FindLog("DB connect ERROR", first + 1), first + 3);
  EXPECT_NE(log[first + 4].find("MySQL error (pelrix_ini.bak): Can't connect to "),
            std::string::npos)
      << log[first + 4];
  EXPECT_EQ(engine.FindLog(std::string("ERR ") + kSelect), first + 5);
  const std::string text = log[first + 6].substr(log[first + 6].find("Error SqlSel "));
  EXPECT_TRUE(text.ends_with(" MySql server may be down!")) << text;
  EXPECT_NE(text.find("127.0.0.2"), std::string::npos) << text;
  EXPECT_EQ(text.find("gone away"), std::string::npos) << text;
  EXPECT_EQ(engine.FindLog("Close DB"), first + 7);
  EXPECT_EQ(Mails(), std::vector<std::string>{text});
  EXPECT_FALSE(WatchdogOk);
  EXPECT_EQ(t->Stav(), 0);
  EXPECT_TRUE(t->PrvniPripoj());
}

// Stops the fixture's server process (SIGSTOP) until Thaw or the end of the object: the
// server keeps its sockets, the kernel still accepts connections, nothing answers.
class FrozenServer {
 public:
  explicit FrozenServer(const kv::testing::MariaDbEnv& env) {
    std::string text;
    ReadFileBytes(env.datadir + "/mysqld.pid", text);
    pid_ = StrToIntDef(Trim(text), 0);
    if (pid_ > 0 && kill(pid_, SIGSTOP) != 0) pid_ = 0;
  }
  ~FrozenServer() { Thaw(); }
  bool Frozen() const { return pid_ > 0; }
  void Thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// The log lines from the first "DB connect ERROR" on, without date and time.
std::vector<std::string> LogFrom(const EngineFolder& engine, const std::string& first) {
  std::vector<std::string> out;
  bool on = false;
  for (const std::string& line : engine.Log()) {
    size_t a = line.find(' '), b = a == std::string::npos ? a : line.find(' ', a + 1);
    std::string text = b == std::string::npos ? std::string() : line.substr(b + 1);
    on = on || text == first;
    if (on) out.push_back(text);
  }
  return out;
}

// A server that stalls (SIGSTOP) when the check connects: each connect ends at its time-out,
// and the check fails as "Error SqlSel" with the client library's error of the attempt, mails
// it and asks for its restart. (The connect time-out is shortened here; the service uses 30 s.)
TEST_F(Heartbeat, AFrozenServerFailsTheCheckWithTheLibrarysErrorWithinTheConnectTimeOut) {
  // The backup copy names the same server.
  WriteSettings("", "",
                env.DatabaseSection() + "[WarningCfg]\r\nSmtpDest=admin@example.invalid\r\n");
  pid_t pid = StartStandIn();
  auto t = NewCheck();
  EXPECT_EQ(t->ConnectTimeoutS, 30u);
  EXPECT_EQ(t->ReadTimeoutS, kDbReadWriteTimeoutS);
  EXPECT_EQ(t->WriteTimeoutS, kDbReadWriteTimeoutS);
  t->ConnectTimeoutS = 2;
  int64_t took;
  {
    FrozenServer frozen(env);
    ASSERT_TRUE(frozen.Frozen());
    auto start = std::chrono::steady_clock::now();
    DriveToCheck(*t);
    took = ElapsedMs(start);
  }
  EXPECT_GE(took, 3500) << "two attempts of 2 s each";
  EXPECT_LT(took, 8000);
  auto log = LogFrom(engine, "DB connect ERROR");
  ASSERT_EQ(log.size(), 8u) << ::testing::PrintToString(log);
  EXPECT_TRUE(log[1].starts_with("MySQL error (pelrix.ini): ")) << log[1];
  EXPECT_EQ(log[2], "Try reading from file pelrix_ini.bak");
  EXPECT_EQ(log[3], "DB connect ERROR");
  EXPECT_TRUE(log[4].starts_with("MySQL error (pelrix_ini.bak): ")) << log[4];
  log.erase(log.begin() + 4);
  log.erase(log.begin() + 1);
  EXPECT_EQ(log[3], std::string("ERR ") + kSelect);
  const std::string prefix = "Error SqlSel ", suffix = " MySql server may be down!";
  ASSERT_TRUE(log[4].starts_with(prefix) && log[4].ends_with(suffix)) << log[4];
  std::string error = log[4].substr(prefix.size(), log[4].size() - prefix.size() - suffix.size());
  EXPECT_FALSE(error.empty());
  EXPECT_NE(error, "MySQL server has gone away") << "the error of the attempt, not a fixed text";
  EXPECT_EQ(log[5], "Close DB");
  EXPECT_EQ(Mails(), std::vector<std::string>{log[4]});
  EXPECT_FALSE(WatchdogOk);
  EXPECT_TRUE(ProcessAlive(pid)) << "a failed select never stops the engine";

  // The server goes on: the next check reads the row again.
  WatchdogOk = true;
  t->ConnectTimeoutS = 30;
  DriveToCheck(*t, [&] { SetRow(0, 0); });
  EXPECT_EQ(engine.CountLog("time_diff=0,num_poll=5,num_trap=7"), 1);
  EXPECT_TRUE(WatchdogOk);
}

// A connected check whose select never gets an answer (a table lock held by another session)
// fails at the read time-out of each try instead of waiting for the lock; the server itself
// answers the pings. (The read time-out is shortened here.)
TEST_F(Heartbeat, ASelectThatHangsFailsAtTheReadTimeOut) {
  pid_t pid = StartStandIn();
  auto t = NewCheck();
  t->ReadTimeoutS = 1;
  SetRow(0, 0);
  ASSERT_TRUE(admin.ExecQuery("LOCK TABLES wd_info WRITE"));
  auto start = std::chrono::steady_clock::now();
  DriveToCheck(*t);
  int64_t took = ElapsedMs(start);
  ASSERT_TRUE(admin.ExecQuery("UNLOCK TABLES"));
  // The select ends at the time-out, which also ends its connection (the pings find it gone);
  // once more on a new connection.
  EXPECT_GE(took, 1800);
  EXPECT_LT(took, 8000);
  EXPECT_EQ(engine.CountLog("MySQL Ping sending"), 5);
  EXPECT_EQ(engine.CountLog("MySql reconnect..."), 1);
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].starts_with("Error SqlSel ")) << mails[0];
  EXPECT_EQ(mails[0].find("gone away"), std::string::npos) << mails[0];
  EXPECT_EQ(engine.CountLog(mails[0]), 1);
  EXPECT_FALSE(WatchdogOk);
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_EQ(engine.FindLog("Stop KVarlon.exe"), -1);
}

// The service stops while the running check thread waits for a stalled server: the stop
// waits for that one connect (30 s at most, well within systemd's 90 s) and no further
// attempt, and the failure is still logged.
TEST_F(Heartbeat, AStopDuringACheckOfAFrozenServerWaitsForOneConnectAtMost) {
  WriteSettings("", "", env.DatabaseSection());
  StartWatchdog();
  ASSERT_NE(CheckThread, nullptr);
  TMainThread& t = *CheckThread;
  ASSERT_TRUE(WaitUntil([&] { return t.OldSec() != 99; }));
  FrozenServer frozen(env);
  ASSERT_TRUE(frozen.Frozen());
  for (int i = 0; i < 900; ++i) {
    clock.Advance(1000);
    int32_t sec = static_cast<int32_t>((i + 1) % 60);
    ASSERT_TRUE(WaitUntil([&] { return t.OldSec() == sec || t.Stav() == 1; })) << i;
  }
  // The check has begun (its counter is set anew) and waits in the connect.
  ASSERT_TRUE(WaitUntil([&] { return t.Citac1s() == 300 && t.Stav() == 0; }));
  // Time for the check thread to reach its connect on a loaded machine; the connect itself
  // waits up to 30 s for the frozen server, so the stop still comes during it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  auto start = std::chrono::steady_clock::now();
  StopWatchdog();
  int64_t took = ElapsedMs(start);
  frozen.Thaw();
  EXPECT_LT(took, 35000);
  EXPECT_EQ(CheckThread, nullptr);
  auto log = LogFrom(engine, "DB connect ERROR");
  ASSERT_GE(log.size(), 4u) << ::testing::PrintToString(log);
  EXPECT_TRUE(log[1].starts_with("MySQL error (pelrix.ini): ")) << log[1];
  EXPECT_EQ(log[2], std::string("ERR ") + kSelect) << "no second attempt during a stop";
  EXPECT_TRUE(log[3].starts_with("Error SqlSel ")) << log[3];
  EXPECT_EQ(engine.CountLog("Try reading from file pelrix_ini.bak"), 0);
}

TEST_F(Heartbeat, ALostConnectionIsPingedThenOpenedAgain) {
  auto t = NewCheck();
  ASSERT_TRUE(t->LoadIniAndConnect());
  EXPECT_TRUE(t->DBThreadPripojena());
  // The server drops every session of the engine's user (the test's own one too).
  ASSERT_EQ(env.RootSql("KILL CONNECTION USER " + env.user), 0);
  EXPECT_TRUE(t->ExecWithRetry("set @kv_probe=1", true));
  EXPECT_EQ(engine.CountLog("MySQL Ping sending"), 5);
  EXPECT_EQ(engine.FindLog("MySql reconnect..."), engine.FindLog("MySQL Ping sending") + 5);
  EXPECT_TRUE(t->DBThreadPripojena());
  // Any other error is logged and not retried.
  EXPECT_FALSE(t->QueryLog("select * from no_such_table"));
  auto log = engine.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_NE(log[log.size() - 2].find("no_such_table' doesn't exist"), std::string::npos)
      << ::testing::PrintToString(log);
  EXPECT_TRUE(testing::LineIs(log.back(), "ERR select * from no_such_table"));
  t->CloseDb();
  EXPECT_FALSE(t->DBThreadPripojena());
}

TEST_F(Heartbeat, SqlSelFillsOneListPerColumnAndKeepsThemOnFailure) {
  auto t = NewCheck();
  ASSERT_TRUE(admin.ExecQuery(
      "insert into wd_info (time,num_poll,num_trap,backup) values (NULL,1,2,0),(NOW(),3,NULL,1)"));
  TDataDb data;
  std::string error;
  ASSERT_TRUE(t->SqlSel("wd_info", {"num_poll", "num_trap", "backup"}, error, data));
  ASSERT_EQ(data.size(), 3u);
  EXPECT_EQ(data[0], (std::vector<std::string>{"1", "3"}));
  EXPECT_EQ(data[1], (std::vector<std::string>{"2", ""}));  // NULL is an empty text
  EXPECT_EQ(data[2], (std::vector<std::string>{"0", "1"}));
  EXPECT_FALSE(t->SqlSel("no_such_table", {"a"}, error, data));
  EXPECT_NE(error.find("doesn't exist"), std::string::npos) << error;
  EXPECT_EQ(data[0], (std::vector<std::string>{"1", "3"}));
  FreeColumnLists(data);
  EXPECT_TRUE(data.empty());
}

TEST_F(Heartbeat, AResultThatCannotBeFetchedIsAFailedSelectNotAHang) {
  pid_t pid = StartStandIn();
  auto t = NewCheck();
  TDataDb data = {{"kept"}};
  std::string error;
  SetRow(0, 0);
  // The client library cannot hand over the result of the select.
  auto store = MySqlProcs.mysql_store_result;
  MySqlProcs.mysql_store_result = nullptr;
  EXPECT_FALSE(t->SqlSel("wd_info", {"num_poll"}, error, data));
  EXPECT_EQ(data, (TDataDb{{"kept"}}));
  t->CloseDb();
  DriveToCheck(*t);
  MySqlProcs.mysql_store_result = store;
  EXPECT_FALSE(WatchdogOk);
  EXPECT_EQ(engine.FindLog("Stop KVarlon.exe"), -1);
  EXPECT_TRUE(ProcessAlive(pid));
  auto mails = Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(mails[0].starts_with("Error SqlSel ")) << mails[0];
  EXPECT_EQ(std::count(mails.begin(), mails.end(), "count_wd=0"), 0);
}

TEST_F(Heartbeat, ChangedSubjectReachesTheMailAfterTheNextCheck) {
  WriteSettings("SmtpSub=first subject\r\n");
  StartAlertThreads();
  auto t = NewCheck();
  DriveToCheck(*t, [&] { SetRow(0, 0); });
  ASSERT_TRUE(WaitUntil([&] { return smtp.Mails().size() == 1; }));
  WriteSettings("SmtpSub=second subject\r\n");
  DriveToCheck(*t, [&] { ASSERT_TRUE(admin.ExecQuery("delete from wd_info")); });
  ASSERT_TRUE(WaitUntil([&] { return smtp.Mails().size() == 2; }));
  auto mails = smtp.Mails();
  EXPECT_NE(mails[0].find("\r\nSubject: first subject\r\n"), std::string::npos) << mails[0];
  EXPECT_TRUE(mails[0].ends_with("\r\n\r\nStart watchkvl, 1.sqlsel OK\r\n"));
  EXPECT_NE(mails[1].find("\r\nSubject: second subject\r\n"), std::string::npos) << mails[1];
  EXPECT_TRUE(mails[1].ends_with("\r\n\r\ncount_wd=0\r\n"));
}

TEST_F(Heartbeat, TheRunningThreadChecksAfter900SecondsAndFlagsAFailedSelect) {
  const std::string down = "[Database]\r\nServer=127.0.0.2\r\n";
  WriteSettings("", down, down);
  StartWatchdog();
  ASSERT_NE(CheckThread, nullptr);
  TMainThread& t = *CheckThread;
  ASSERT_TRUE(WaitUntil([&] { return t.OldSec() != 99; }));
  for (int i = 0; i < 900; ++i) {
    clock.Advance(1000);
    int32_t sec = static_cast<int32_t>((i + 1) % 60);
    ASSERT_TRUE(WaitUntil([&] { return t.OldSec() == sec; })) << i;
    if (i < 899) {
      ASSERT_TRUE(WatchdogOk) << "checked early, at " << i + 1;
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return !WatchdogOk.load(); }));
  EXPECT_EQ(engine.CountLog("Watch KVL Start"), 1);
  EXPECT_GE(engine.FindLog("Close DB"), 0);
  StopWatchdog();
  EXPECT_EQ(CheckThread, nullptr);
  EXPECT_EQ(MailThread, nullptr);
}

}  // namespace
}  // namespace kv::watchdog
