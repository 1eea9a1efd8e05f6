// A mass outage: every device of one group, each with the same subscribed users, reaches its
// status-off message in the same second. The engine thread's tick that raises all of them is
// timed as the engine runs it (one Turn of the scanning state with the timed jobs: the device
// schedule raises the rows and queues the next polls, the 61-second job writes the heartbeat),
// and the `mariadb` command-line client then inserts the same rows from a file in the same
// run: once as the engine's statements (one multi-row INSERT per event) and once as one
// statement per row.
//
//   alerts_bench <mariadb.env> [devices (default 20000)] [users (default 10)] [passes (default 1)]
//
// The env file is the one the `mariadb` test fixture writes; bench/alerts/run_alerts_bench.sh
// starts a private server, runs this and stops it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/globals.h"
#include "engine/core/reference_tables.h"
#include "engine/main_thread.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "tests/support/mariadb_env.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchEngine : public kv::TMainThread {
 public:
  explicit BenchEngine(uint32_t port) { Db.DbPort = port; }
};

int RootSql(const kv::testing::MariaDbEnv& env, const std::string& sql) {
  return env.RootSql(sql, kv::testing::MariaDbEnv::LowerCase(env.name));
}

// One company with alerts on, group 1 with `users` users subscribed to status messages by
// e-mail and SMS, no daily limits.
bool SetUpTables(const kv::testing::MariaDbEnv& env, int users) {
  std::string sql =
      "TRUNCATE TABLE log; DELETE FROM groups; DELETE FROM companies; DELETE FROM users; "
      "DELETE FROM user_group; DELETE FROM wd_info; "
      "INSERT INTO companies (company_id,warning_enabled,ident_descr,ident_location,ident_ip,"
      "msg_status_off) VALUES (1,1,1,1,1,'Router down'); "
      "INSERT INTO groups (group_id,company_id) VALUES (1,1); ";
  for (int u = 1; u <= users; ++u) {
    sql += "INSERT INTO users (user_id,company_id,email,phone) VALUES (" + std::to_string(u) +
           ",1,'u" + std::to_string(u) + "@example.net','+4206000000" + std::to_string(u) + "'); ";
    sql += "INSERT INTO user_group (group_id,user_id,status_email,status_sms) VALUES (1," +
           std::to_string(u) + ",1,1); ";
  }
  return RootSql(env, sql) == 0;
}

std::string Description(int d) {
  return "ER75i v2 site " + std::to_string(d);
}
std::string Location(int d) {
  return "Plzen, street " + std::to_string(d % 500);
}
std::string Address(int d) {
  return "10." + std::to_string(d / 65536 % 256) + "." + std::to_string(d / 256 % 256) + "." +
         std::to_string(d % 256);
}

double RunClient(const kv::testing::MariaDbEnv& env, const std::string& sqlFile,
                 const std::string& cnfFile) {
  std::string cmd =
      "mariadb --defaults-file='" + cnfFile + "' " + env.name + " < '" + sqlFile + "' > /dev/null";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) {
    std::fprintf(stderr, "the mariadb client failed (%d)\n", rc);
    return -1;
  }
  return sec;
}

std::string Count(const kv::TMainThread& t, const std::string& select) {
  if (!t.Db.MyDBThread || !t.Db.MyDBThread->ExecQuery(select)) return "?";
  kv::PMYSQL_RES r = t.Db.MyDBThread->StoreResult();
  std::string v = t.Db.MyDBThread->FetchRow(r) ? t.Db.MyDBThread->GetMyRow(0) : "none";
  t.Db.MyDBThread->FreeMyResult(r);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <mariadb.env> [devices] [users] [passes]\n", argv[0]);
    return 2;
  }
  kv::testing::MariaDbEnv env = kv::testing::ReadMariaDbEnv(argv[1]);
  if (!env.ok) {
    std::fprintf(stderr, "no server data in %s\n", argv[1]);
    return 2;
  }
  const int devices = argc > 2 ? std::atoi(argv[2]) : 20000;
  const int users = argc > 3 ? std::atoi(argv[3]) : 10;
  const int passes = argc > 4 ? std::atoi(argv[4]) : 1;
  if (devices < 1 || users < 1 || passes < 1) return 2;

  kv::ScopedTempFolder tmp;
  kv::SetProgramFolder(tmp.Path());
  kv::WriteFileBytes(tmp / "pelrix.ini", env.DatabaseSection());
  kv::WriteFileBytes(tmp / "client.cnf",
                     "[client]\nhost=" + env.host + "\nport=" + std::to_string(env.port) +
                         "\nuser=" + env.user + "\npassword=" + env.password + "\n");
  // The same rows as the engine writes, as its statements and as one statement per row.
  {
    const std::string head =
        "INSERT INTO log (time,event,user_id,company_id ,posted_email,posted_sms) VALUES ";
    std::string multi, single;
    for (int d = 1; d <= devices; ++d) {
      const std::string text =
          "\"Router down:" + Description(d) + "," + Location(d) + "," + Address(d) + "\"";
      multi += head;
      for (int u = 1; u <= users; ++u) {
        std::string values =
            "(\"2026-12-31 12:00:00\"," + text + "," + std::to_string(u) + ",1,1,1)";
        multi += (u > 1 ? "," : "") + values;
        single += head + values + ";\n";
      }
      multi += ";\n";
    }
    kv::WriteFileBytes(tmp / "multi.sql", multi);
    kv::WriteFileBytes(tmp / "single.sql", single);
  }
  if (kv::LoadMySqlLibrary("") < 2) {
    std::fprintf(stderr, "no client library\n");
    return 2;
  }

  std::vector<double> tick, client, clientSingle;
  for (int p = 0; p < passes; ++p) {
    if (!SetUpTables(env, users)) return 2;
    auto engine = std::make_unique<BenchEngine>(env.port);
    if (!engine->Db.ConnectDatabase()) {
      std::fprintf(stderr, "cannot connect\n");
      return 2;
    }
    engine->Db.PrvniCteniDevices = false;
    if (!kv::ReadUsers(engine->Ctx) || !kv::ReadUserGroups(engine->Ctx) ||
        !kv::ReadGroups(engine->Ctx) || !kv::ReadCompanies(engine->Ctx))
      return 2;
    // Every device's polls went unanswered; its status-off message is due at the next second
    // and so is its next poll.
    kv::TEngineTables& tb = engine->Tables;
    for (int d = 1; d <= devices; ++d) {
      kv::TMainDbRec rec;
      rec.id = static_cast<uint32_t>(d);
      rec.group = 1;
      rec.enabled = true;
      rec.perioda = 60;
      rec.description = Description(d);
      rec.location = Location(d);
      rec.ip1 = Address(d);
      kv::THist h;
      h.id = rec.id;
      h.IdxMain = static_cast<int32_t>(tb.MainDb.size());
      h.JeVypadekMsg = true;
      h.vypadek = true;
      rec.IdxHist = tb.AddHist(h);
      tb.MainDb.push_back(rec);
    }
    kv::AddGroupIfMissing(engine->Ctx, 1);
    engine->Ctx.Stav.store(kv::kStavScanning);
    engine->Time1S = 300;
    kv::Citac61s.store(0);  // the heartbeat row is due in the same tick
    kv::TrapHeartbeat.store(10);
    engine->CitacCteniIni = 10;
    engine->TLastTick = kv::GetTickCount() - 1000;

    auto t0 = Clock::now();
    engine->Turn();
    double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    auto t1 = Clock::now();
    engine->Turn();  // the next turn: nothing due
    double next = std::chrono::duration<double>(Clock::now() - t1).count();
    std::string rows = Count(*engine, "SELECT count(*) FROM log");
    std::string beats = Count(*engine, "SELECT count(*) FROM wd_info");
    std::printf(
        "pass %d: the outage tick took %.2f s for %s rows (%.0f rows/s, %.2f ms per "
        "event); in the same tick %zu polls were queued and %s heartbeat row written; "
        "the next turn took %.2f ms\n",
        p + 1, sec, rows.c_str(), std::atof(rows.c_str()) / sec, sec * 1000 / devices,
        engine->Ctx.FrontaProVyslane.size(), beats.c_str(), next * 1000);
    if (rows != std::to_string(static_cast<long long>(devices) * users) || beats != "1") {
      std::fprintf(stderr, "unexpected rows %s or heartbeat rows %s\n", rows.c_str(),
                   beats.c_str());
      return 1;
    }
    tick.push_back(sec);
    engine->Db.CloseDatabase();
    engine.reset();

    if (RootSql(env, "TRUNCATE TABLE log") != 0) return 2;
    double c = RunClient(env, tmp / "multi.sql", tmp / "client.cnf");
    if (RootSql(env, "TRUNCATE TABLE log") != 0) return 2;
    double c1 = RunClient(env, tmp / "single.sql", tmp / "client.cnf");
    if (c < 0 || c1 < 0) return 2;
    client.push_back(c);
    clientSingle.push_back(c1);
    std::printf(
        "pass %d: mariadb client, the same %d statements: %.2f s; the same rows as %lld "
        "one-row statements: %.2f s\n",
        p + 1, devices, c, static_cast<long long>(devices) * users, c1);
  }
  RootSql(env, "TRUNCATE TABLE log; DELETE FROM wd_info");
  kv::FreeMySqlLibrary();
  kv::SetProgramFolder("");

  std::sort(tick.begin(), tick.end());
  std::sort(client.begin(), client.end());
  std::sort(clientSingle.begin(), clientSingle.end());
  double e = tick[tick.size() / 2], c = client[client.size() / 2],
         c1 = clientSingle[clientSingle.size() / 2];
  std::printf(
      "median of %d passes, %d devices x %d users: engine tick %.2f s, mariadb client "
      "%.2f s with the same statements (engine/client %.2f), %.2f s with one row per "
      "statement\n",
      passes, devices, users, e, c, c > 0 ? e / c : 0, c1);
  return 0;
}
