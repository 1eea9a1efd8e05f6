// A restart changes nothing a user sees: each case runs one scenario twice against the private
// MariaDB server on a driven clock, once with one engine throughout and once with the engine
// stopped and started again in the middle, and the rows a user sees (log, day, fails, stats
// and the device's row) must be the same.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "engine/core/globals.h"
#include "engine/core/poll_worker.h"
#include "engine/main_thread.h"
#include "engine/maintenance/day_change.h"
#include "engine/polling/scheduler.h"
#include "engine/results/day_sums.h"
#include "engine/results/no_answer.h"
#include "engine/results/poll_results.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

constexpr uint32_t kDevice = 950;

class TestEngine : public TMainThread {
 public:
  explicit TestEngine(uint32_t port) { Db.DbPort = port; }
  using TMainThread::Stav2ReadTables;
};

TDateTime At(int day, int h, int m, int s) {
  return EncodeDate(2026, 3, day) + EncodeTime(h, m, s, 0);
}

// One step of a scenario.
struct TStep {
  enum Kind { kAnswer, kFail, kRetrying, kTicks, kRestart } kind;
  TDateTime at = 0;     // answers and failures: the clock is set to it first
  int32_t seconds = 0;  // ticks: that many seconds; restart: the time the engine is down
  int32_t level = -80;  // answers
  int64_t rx = 0;       // answers: the router's rx counter
  const char* connect = "500";
  int32_t sim = 0;  // answers: the address that answered (0 hostname, 1 hostname_alt)
};

TStep Answer(TDateTime at, int32_t level, int64_t rx, const char* connect = "500",
             int32_t sim = 0) {
  return {TStep::kAnswer, at, 0, level, rx, connect, sim};
}
// A poll whose attempts were all spent.
TStep Fail(TDateTime at) {
  return {TStep::kFail, at};
}
// A poll whose first attempt failed and that is still retrying.
TStep Retrying(TDateTime at) {
  return {TStep::kRetrying, at};
}
TStep Ticks(int32_t seconds) {
  return {TStep::kTicks, 0, seconds};
}
TStep Restart(int32_t downSeconds) {
  return {TStep::kRestart, 0, downSeconds};
}

struct TRestartCase {
  const char* name;
  std::string setup;  // statements run before each run (after the base rows)
  std::vector<TStep> steps;
  // The alert rows both runs must write, in order: "event | posted_email | posted_sms".
  std::vector<std::string> alerts;
  // False where the restarted run writes a row later than one run could: a status-off that
  // fell due while the engine was down goes out in the first second after the start.
  bool logTimes = true;
};

using Snapshot = std::vector<std::vector<std::string>>;

class RestartServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    StopRequested.store(false);
    std::string ini = "[Monitoring]\r\nSnmpAttempt=2\r\n" + env_.DatabaseSection();
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini", ini));
    ASSERT_TRUE(
        reader_.Connect(env_.host, env_.port, 30, env_.user, env_.password, true, env_.name))
        << reader_.GetErrorText();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(tmp_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    engine_.reset();
    reader_.Disconnect();
    FreeMySqlLibrary();
    std::setlocale(LC_ALL, "C");
  }
  int Root(const std::string& sql) {
    return env_.RootSql(sql, testing::MariaDbEnv::LowerCase(env_.name));
  }
  // The base rows: company 1 with user 11 in group 77, whose subscription takes status,
  // level and traffic alerts by e-mail and SMS; device 950 that last answered yesterday.
  void BaseRows(const std::string& setup) {
    std::string sql =
        "TRUNCATE TABLE log; TRUNCATE TABLE companies; TRUNCATE TABLE users; "
        "TRUNCATE TABLE user_group; DELETE FROM groups WHERE group_id=77; "
        "DELETE FROM stats WHERE device_id=950; DELETE FROM day WHERE device_id=950; "
        "DELETE FROM fails WHERE device_id=950; DELETE FROM devices WHERE device_id=950; "
        "INSERT INTO companies (company_id,warning_enabled,ident_descr,ident_location,ident_ip,"
        "ident_mac,msg_status_off,msg_status_on,msg_level,msg_traffic,sms_limit,email_limit) "
        "VALUES (1,1,1,0,0,0,'Down','Up','Level low','Traffic high',0,0); "
        "INSERT INTO users (user_id,company_id,email,phone) VALUES (11,1,'a@example.net','1'); "
        "INSERT INTO groups (group_id,company_id,level_limit,traffic_limit,traffic_limit_alt,"
        "traffic_limit_alt2,max_fails,max_fails_msg,delay_msg) VALUES (77,1,-90,0,0,0,2,2,0); "
        "INSERT INTO user_group (group_id,user_id,status_email,status_sms,level_email,level_sms,"
        "traffic_email,traffic_sms) VALUES (77,11,1,1,1,1,1,1); "
        "INSERT INTO devices (device_id,hostname,community,period,trap,enabled,group_id,mac,"
        "description,last_connect,last_rx,last_tx,last_time_act,num_send_avail,rx_account,"
        "tx_account) VALUES (950,'10.9.50.1','public',60,0,1,77,'00:11:22:33:44:55','R950',"
        "'500',1000,2000,'2026-03-04 12:00:00',7,5000,0); " +
        setup;
    ASSERT_EQ(Root(sql), 0) << sql;
  }

  TestEngine& E() { return *engine_; }
  THist& H(uint32_t id = kDevice) {
    return E().Tables.Hist[static_cast<size_t>(E().Tables.HistIndexOf(id))];
  }

  // The engine's start as state 1 and 2 run it (without the start delay and trap listener).
  void Start() {
    engine_ = std::make_unique<TestEngine>(env_.port);
    ASSERT_TRUE(RebuildDaySums(E().Ctx));
    E().Stav2ReadTables();
    ASSERT_EQ(E().Ctx.Stav.load(), kStavScanning);
    ASSERT_GE(E().Tables.HistIndexOf(kDevice), 0);
  }
  // The stop as "set shutdown 1" makes it: the stop state, then the engine goes.
  void Stop() {
    StopRequested.store(true);
    E().Ctx.Stav.store(kStavStopping);
    E().TLastTick = GetTickCount();
    E().Turn();
    EXPECT_EQ(E().Ctx.Stav.load(), kStavStopped);
    E().Db.CloseDatabase();
    engine_.reset();
    StopRequested.store(false);
  }
  // One second of scanning: the day change, then the timed device schedule.
  void Second() {
    clock_.Advance(1000);
    HandleDayChange(E().Ctx);
    ScheduleDevices(E().Ctx);
  }
  // The hand-out of attempt `attempt` of a poll, as the dispatch does it.
  std::unique_ptr<TSnmpThread> Record(int32_t attempt, uint32_t id = kDevice) {
    THist& h = H(id);
    E().Ctx.FrontaProVyslane.clear();
    E().Ctx.FrontaTimeoutu.clear();
    h.Queued = false;
    if (!h.MonitorActiv) {
      h.MonitorActiv = true;
      ++E().Ctx.NumMonitorActiv;
    }
    if (attempt == 1) h.PocDotazu = 0;
    if (h.PocDotazu == 0) ++h.Vyslane;
    ++h.PocDotazu;
    auto r = std::make_unique<TSnmpThread>(false);
    r->IdxHistDb = E().Tables.HistIndexOf(id);
    // The dispatch hands out the address that answered last.
    r->Pref1 = h.Pref1;
    return r;
  }
  void Process(TSnmpThread& r) {
    r.Active.store(false);
    r.Valid.store(true);
    int y, m, d;
    const TDateTime now = Now();
    DecodeDate(now, y, m, d);
    ProcessResult(E().Ctx, r, static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                  static_cast<uint16_t>(d), now);
    E().Ctx.FrontaTimeoutu.clear();
  }
  void SetClock(TDateTime at) {
    ASSERT_GE(at, Now()) << "a scenario goes forward";
    clock_.Set(at);
    HandleDayChange(E().Ctx);
  }

  void Run(const TRestartCase& c, bool restart) {
    BaseRows(c.setup);
    clock_.Set(c.steps.front().at - 1.0 / 86400);
    Start();
    for (const TStep& s : c.steps) {
      switch (s.kind) {
        case TStep::kAnswer: {
          SetClock(s.at);
          auto r = Record(1);
          r->Pref1 = s.sim;
          Toid& d = r->data;
          d.rx = std::to_string(s.rx);
          d.tx = "2000";
          d.connect = s.connect;
          d.disconnect = "100";
          d.uptime = "360000";
          d.level = std::to_string(s.level);
          d.plmn = "23003";
          d.cell = "1A2B";
          d.status = "3";
          r->data_rec.rx = r->data_rec.tx = r->data_rec.connect = r->data_rec.level = true;
          r->Odezva = 35;
          Process(*r);
          break;
        }
        case TStep::kFail:
        case TStep::kRetrying: {
          SetClock(s.at);
          auto r = Record(1);
          r->TimeOut = true;
          Process(*r);
          if (s.kind == TStep::kFail) {
            auto again = Record(2);
            again->TimeOut = true;
            Process(*again);
          }
          break;
        }
        case TStep::kTicks:
          for (int i = 0; i < s.seconds; ++i) Second();
          break;
        case TStep::kRestart:
          if (restart) {
            Stop();
            clock_.Advance(static_cast<int64_t>(s.seconds) * 1000);
            Start();
          } else {
            // One run: a poll still retrying ends at that moment with its held-back writes,
            // and the engine goes on counting the seconds.
            if (!H().SqlTimeout.empty()) {
              SaveTimeoutSql(E().Ctx, E().Tables.HistIndexOf(kDevice));
              H().MonitorActiv = false;
            }
            for (int i = 0; i < s.seconds; ++i) Second();
          }
          break;
      }
    }
    Stop();
  }

  Snapshot Select(const std::string& sql) {
    Snapshot out;
    if (!reader_.ExecQuery(sql)) {
      ADD_FAILURE() << sql << ": " << reader_.GetErrorText();
      return out;
    }
    PMYSQL_RES res = reader_.StoreResult();
    int n = static_cast<int>(MySqlProcs.mysql_num_fields(res));
    while (reader_.FetchRow(res) != nullptr) {
      std::vector<std::string> row;
      for (int i = 0; i < n; ++i) row.push_back(reader_.Fields[i] ? reader_.GetMyRow(i) : "NULL");
      out.push_back(std::move(row));
    }
    reader_.FreeMyResult(res);
    return out;
  }
  // What users see, table by table.
  std::vector<std::pair<std::string, Snapshot>> Seen(bool logTimes) {
    return {
        {"log",
         Select(std::string("SELECT ") + (logTimes ? "time," : "") +
                "event,user_id,company_id,posted_email,posted_sms FROM log ORDER BY log_id")},
        {"day", Select("SELECT * FROM day WHERE device_id=950 ORDER BY date")},
        {"fails", Select("SELECT time FROM fails WHERE device_id=950 ORDER BY time")},
        {"stats", Select("SELECT time,availability,rx_diff,tx_diff FROM stats WHERE device_id=950 "
                         "ORDER BY time")},
        {"devices", Select("SELECT health,health_alt,health_alt2,num_send_avail,num_fails_msg,"
                           "rx_account,tx_account,last_level FROM devices WHERE device_id=950")},
    };
  }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  ManualClock clock_{At(5, 8, 0, 0), 1000};
  TMyDB reader_;
  std::unique_ptr<TestEngine> engine_;
  ScopedProgramFolder folderScope_{tmp_.Path()};
  ScopedClock clockScope_{clock_};
};

std::string Text(const Snapshot& s) {
  std::string out;
  for (const auto& row : s) {
    for (const auto& cell : row) out += cell + " | ";
    out += "\n";
  }
  return out;
}

TEST_F(RestartServer, RowsUsersSeeAreThoseOfOneRun) {
  const std::string level = "Level low:R950 (Lev=-95dbm,  Limit=-90dbm) | ";
  const std::string traffic = "Traffic high:R950 (Traffic=";
  const std::vector<std::string> outage = {"Down:R950 | 1 | 1", "Up:R950 | 1 | 1"};
  const TRestartCase cases[] = {
      {"within a day: a level out and back, both daily limits passed",
       "UPDATE companies SET email_limit=2,sms_limit=1",
       {Answer(At(5, 8, 0, 0), -80, 1100, "600"), Answer(At(5, 8, 5, 0), -95, 1200, "600"),
        Answer(At(5, 8, 10, 0), -80, 1300, "600"), Answer(At(5, 8, 15, 0), -95, 1400, "600"),
        Restart(60), Answer(At(5, 8, 20, 0), -95, 1500, "600"),
        Answer(At(5, 8, 25, 0), -80, 1600, "600"), Answer(At(5, 8, 30, 0), -95, 1700, "600"),
        Answer(At(5, 8, 35, 0), -80, 1800, "600")},
       {level + "1 | 1", "Limit SMS | 0 | 1", level + "1 | 0", "Limit E-mail | 1 | 0"}},
      {"over midnight: the first answer after the start begins the new day",
       "",
       {Answer(At(5, 23, 50, 0), -80, 1100), Fail(At(5, 23, 55, 0)),
        Answer(At(5, 23, 59, 0), -80, 1200), Ticks(18), Restart(75),
        Answer(At(6, 0, 1, 0), -80, 1300), Answer(At(6, 0, 6, 0), -80, 1400)},
       {}},
      {"over an accounting day: the account reset while the engine was down",
       "UPDATE devices SET accounting_start=6 WHERE device_id=950; "
       "UPDATE groups SET traffic_limit=6000 WHERE group_id=77",
       {Answer(At(5, 10, 0, 0), -80, 1500), Answer(At(5, 10, 5, 0), -80, 2100),
        Answer(At(5, 10, 10, 0), -80, 2200), Restart(22 * 3600 - 600),
        Answer(At(6, 8, 0, 0), -80, 2300), Answer(At(6, 8, 5, 0), -80, 8400)},
       {traffic + "6100B,  Limit=6000 B) | 1 | 1", traffic + "6200B,  Limit=6000 B) | 1 | 1"}},
      {"within an accounting period: traffic over its limit raised once",
       "UPDATE groups SET traffic_limit=6000 WHERE group_id=77",
       {Answer(At(5, 10, 0, 0), -80, 1500), Answer(At(5, 10, 5, 0), -80, 2100), Restart(60),
        Answer(At(5, 10, 10, 0), -80, 2200), Answer(At(5, 10, 15, 0), -80, 2300)},
       {traffic + "6100B,  Limit=6000 B) | 1 | 1"}},
      {"during an outage, before its status-off: sent once, at its time, then status-on",
       "UPDATE groups SET delay_msg=1 WHERE group_id=77",
       {Answer(At(5, 8, 0, 0), -80, 1100), Fail(At(5, 8, 5, 0)), Ticks(10), Fail(At(5, 8, 5, 10)),
        Restart(20), Ticks(60), Answer(At(5, 8, 10, 0), -80, 1200)},
       outage},
      {"during an outage, after its status-off: not repeated, then status-on",
       "UPDATE groups SET delay_msg=1 WHERE group_id=77",
       {Answer(At(5, 8, 0, 0), -80, 1100), Fail(At(5, 8, 5, 0)), Ticks(10), Fail(At(5, 8, 5, 10)),
        Ticks(60), Restart(30), Ticks(10), Answer(At(5, 8, 10, 0), -80, 1200)},
       outage},
      {"during an outage whose status-off fell due while down: sent once after the start",
       "UPDATE groups SET delay_msg=1 WHERE group_id=77",
       {Answer(At(5, 8, 0, 0), -80, 1100), Fail(At(5, 8, 5, 0)), Ticks(10), Fail(At(5, 8, 5, 10)),
        Restart(120), Ticks(5), Answer(At(5, 8, 10, 0), -80, 1200)},
       outage,
       false},
      {"during an outage of the second SIM: its status-off names the address that answered last",
       "UPDATE devices SET hostname_alt='10.9.50.2' WHERE device_id=950; "
       "UPDATE companies SET ident_ip=1",
       {Answer(At(5, 8, 0, 0), -80, 1100, "500", 1), Fail(At(5, 8, 5, 0)), Ticks(10), Restart(20),
        Fail(At(5, 8, 5, 40)), Ticks(5), Answer(At(5, 8, 10, 0), -80, 1200, "500", 1)},
       {"Down:R950,10.9.50.2 | 1 | 1", "Up:R950,10.9.50.2 | 1 | 1"}},
      {"a poll still retrying at the stop: its failure kept and counted",
       "",
       {Answer(At(5, 8, 0, 0), -80, 1100), Retrying(At(5, 8, 5, 0)), Restart(30),
        Fail(At(5, 8, 10, 0)), Ticks(2), Answer(At(5, 8, 15, 0), -80, 1200)},
       outage},
  };
  for (const TRestartCase& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c, false);
    if (HasFatalFailure()) return;
    const auto once = Seen(c.logTimes);
    Run(c, true);
    if (HasFatalFailure()) return;
    const auto restarted = Seen(c.logTimes);
    std::vector<std::string> alerts;
    for (const auto& row : Select("SELECT event,posted_email,posted_sms FROM log ORDER BY log_id"))
      alerts.push_back(row[0] + " | " + row[1] + " | " + row[2]);
    EXPECT_EQ(alerts, c.alerts);
    for (size_t i = 0; i < once.size(); ++i)
      EXPECT_EQ(Text(restarted[i].second), Text(once[i].second)) << "table " << once[i].first;
  }
}

// The stop writes the held-back failure of every poll still retrying, in one statement, each
// with the time of its attempt, and leaves nothing held back.
TEST_F(RestartServer, StopWritesTheFailuresOfPollsStillRetrying) {
  BaseRows(
      "DELETE FROM devices WHERE device_id IN (951,952); "
      "DELETE FROM fails WHERE device_id IN (951,952); "
      "INSERT INTO devices (device_id,hostname,community,period,enabled,group_id) VALUES "
      "(951,'10.9.51.1','public',60,1,77),(952,'10.9.52.1','public',60,1,77)");
  clock_.Set(At(5, 9, 0, 0));
  Start();
  for (uint32_t id : {950u, 951u}) {
    SetClock(Now() + 7.0 / 86400);
    auto r = Record(1, id);
    r->TimeOut = true;
    Process(*r);
    EXPECT_FALSE(H(id).SqlTimeout.empty()) << id;
  }
  EXPECT_EQ(Select("SELECT count(*) FROM fails WHERE device_id>=950"), Snapshot({{"0"}}));
  Stop();
  EXPECT_EQ(Select("SELECT device_id,time FROM fails WHERE device_id>=950 ORDER BY device_id"),
            Snapshot({{"950", "2026-03-05 09:00:07"}, {"951", "2026-03-05 09:00:14"}}));
  Root(
      "DELETE FROM devices WHERE device_id IN (951,952); DELETE FROM fails WHERE "
      "device_id IN (951,952)");
}

}  // namespace
}  // namespace kv
