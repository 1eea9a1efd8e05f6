// The engine's start on a large fleet: the rebuild of what the engine kept in memory
// (RebuildStateAtStart: stored values, today's day rows and log rows, the failures of each
// device in an outage) next to the reading it follows in the same process against the same
// server (the day sums from today's stats rows, the accounts, the devices and reference
// tables). N devices with one stats row and one day row of today each; 1 % of them in an
// outage with three failures and a status-off row; one level alert row for every tenth.
// Prints both times and their ratio.
//
//   start_bench <mariadb.env> [devices (default 100000)] [passes (default 3)]
//
// bench/start/run_start_bench.sh starts a private server, runs this and stops it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/reference_tables.h"
#include "engine/main_thread.h"
#include "engine/maintenance/restart_state.h"
#include "engine/results/day_sums.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "tests/support/mariadb_env.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFirstId = 200000;

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool Exec(kv::TMyDB& db, const std::string& sql) {
  if (db.ExecQuery(sql)) return true;
  std::fprintf(stderr, "failed: %.200s: %s\n", sql.c_str(), db.GetErrorText().c_str());
  return false;
}

// Rows built one at a time and sent 1000 to a statement.
class TBatch {
 public:
  TBatch(kv::TMyDB& db, std::string head) : db_(db), head_(std::move(head)) {}
  bool Add(const std::string& values) {
    sql_ += (n_ ? "," : head_) + values;
    return ++n_ < 1000 || Flush();
  }
  bool Flush() {
    if (n_ == 0) return true;
    bool ok = Exec(db_, sql_);
    sql_.clear();
    n_ = 0;
    return ok;
  }

 private:
  kv::TMyDB& db_;
  std::string head_, sql_;
  int n_ = 0;
};

bool Clean(kv::TMyDB& db) {
  const std::string ids = " WHERE device_id>=" + std::to_string(kFirstId);
  return Exec(db, "DELETE FROM devices" + ids) && Exec(db, "DELETE FROM stats" + ids) &&
         Exec(db, "DELETE FROM day" + ids) && Exec(db, "DELETE FROM fails" + ids) &&
         Exec(db, "DELETE FROM log WHERE company_id=901");
}

bool Fill(kv::TMyDB& db, int devices) {
  const std::string today = kv::FormatSqlDate(kv::Date());
  if (!Clean(db) ||
      !Exec(db,
            "REPLACE INTO companies (company_id,warning_enabled,ident_descr,ident_location,"
            "msg_status_off,msg_level) VALUES (901,1,1,0,'Down','Level low')") ||
      !Exec(db, "REPLACE INTO `groups` (group_id,company_id,level_limit) VALUES (901,901,-90)"))
    return false;
  TBatch dev(db,
             "INSERT INTO devices (device_id,hostname,community,period,trap,enabled,group_id,"
             "description,last_connect,last_rx,last_tx,last_time_act,health,health_alt,"
             "health_alt2,num_send_avail,num_fails_msg,last_level) VALUES ");
  TBatch stats(db,
               "INSERT INTO stats (device_id,time,latency,rx_diff,tx_diff,level,connect,"
               "disconnect,uptime,alt,status) VALUES ");
  TBatch day(db, "INSERT INTO day (device_id,date,availability,numconn) VALUES ");
  TBatch fails(db, "INSERT INTO fails (device_id,time) VALUES ");
  TBatch log(db, "INSERT INTO log (time,event,user_id,company_id,posted_email,posted_sms) VALUES ");
  for (int i = 0; i < devices; ++i) {
    const std::string id = std::to_string(kFirstId + i);
    const bool down = i % 100 == 0;
    const std::string health = down ? "255,255,255" : "0,255,255";
    if (!dev.Add("(" + id + ",'10.200." + std::to_string(i / 250 % 250) + "." +
                 std::to_string(i % 250) + "','public',5,0,1,901,'R" + id + "','500',1000,2000,'" +
                 today + " 07:00:00'," + health + ",4," + (down ? "2" : "0") + ",-80)") ||
        !stats.Add("(" + id + ",'" + today + " 07:00:00',35,100,100,-80,500,100,3600,0,3)") ||
        !day.Add("(" + id + ",'" + today + "',100.0,1)"))
      return false;
    if (down) {
      for (const char* at : {" 08:00:00", " 08:05:00", " 08:10:00"})
        if (!fails.Add("(" + id + ",'" + today + at + "')")) return false;
      if (!log.Add("('" + today + " 08:05:00','Down:R" + id + "',1,901,2,2)")) return false;
    }
    if (i % 10 == 5 && !log.Add("('" + today + " 07:00:00','Level low:R" + id +
                                " (Lev=-95dbm,  Limit=-90dbm)',1,901,2,2)"))
      return false;
  }
  return dev.Flush() && stats.Flush() && day.Flush() && fails.Flush() && log.Flush();
}

class TBenchEngine : public kv::TMainThread {
 public:
  explicit TBenchEngine(uint32_t port) { Db.DbPort = port; }
  using TMainThread::ReadAllTables;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <mariadb.env> [devices] [passes]\n", argv[0]);
    return 2;
  }
  kv::testing::MariaDbEnv env = kv::testing::ReadMariaDbEnv(argv[1]);
  if (!env.ok) {
    std::fprintf(stderr, "no server data in %s\n", argv[1]);
    return 2;
  }
  int devices = argc > 2 ? std::atoi(argv[2]) : 100000;
  int passes = argc > 3 ? std::atoi(argv[3]) : 3;
  if (devices < 1 || passes < 1) return 2;

  kv::ScopedTempFolder tmp;
  kv::SetProgramFolder(tmp.Path());
  kv::WriteFileBytes(tmp / "pelrix.ini", env.DatabaseSection());
  if (kv::LoadMySqlLibrary("") < 2) {
    std::fprintf(stderr, "no client library\n");
    return 2;
  }
  kv::TMyDB db;
  if (!db.Connect(env.host, env.port, 30, env.user, env.password, false, env.name)) {
    std::fprintf(stderr, "cannot connect\n");
    return 2;
  }
  if (!Fill(db, devices)) return 2;

  std::vector<double> reading, rebuild;
  for (int p = 0; p < passes; ++p) {
    TBenchEngine t(env.port);
    auto t0 = Clock::now();
    if (!kv::RebuildDaySums(t.Ctx) || !kv::ReadAccountCounters(t.Ctx) || !t.ReadAllTables(true)) {
      std::fprintf(stderr, "the reading failed\n");
      return 1;
    }
    reading.push_back(Seconds(t0));
    t0 = Clock::now();
    kv::RebuildStateAtStart(t.Ctx);
    rebuild.push_back(Seconds(t0));
    t.Db.CloseDatabase();
  }
  Clean(db);
  const double r = Median(reading), b = Median(rebuild);
  std::printf("start of %d devices: reading %.3f s, rebuild of the memory %.3f s, ratio %.3f\n",
              devices, r, b, b / r);
  return 0;
}
