// Statement rate of one engine connection: the same statements run through the engine's
// query executor (ExecQueryRepair on one TMyDB connection, with the protocol the engine
// chooses for the server: plain to this machine, see CompressedConnection) and through the
// `mariadb` command-line client reading them from a file, in the same run against the same server.
// Prints both rates and their ratio.
//
//   db_bench <mariadb.env> [statements per pass (default 20000)] [passes (default 3)]
//            [--check]   exit 1 when the executor reaches less than 0.9 times the client
//
// The env file is the one the `mariadb` test fixture writes (tests/support/mariadb_fixture.sh);
// bench/db/run_db_bench.sh starts a private server, runs this and stops it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "tests/support/mariadb_env.h"

namespace {

using Clock = std::chrono::steady_clock;

// The engine's everyday statements: a poll's stats row, the device update and a failure row.
std::vector<std::string> MakeStatements(int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    int dev = 1 + i % 100;
    char buf[640];
    switch (i % 3) {
      case 0:
        std::snprintf(
            buf, sizeof buf,
            "INSERT INTO stats (device_id,time,latency,rx,tx,rx_diff,tx_diff,"
            "availability,plmn,cell,channel,level,channel_n1,level_n1,channel_n2,"
            "level_n2,channel_n3,level_n3,channel_n4,level_n4,channel_n5,level_n5,"
            "uptime,connect,disconnect,status,alt) VALUES (%d,\"2026-03-14 09:%02d:%02d\","
            "%d,%d,%d,%d,%d,null,23003,%d,%d,%d,null,null,null,null,null,null,null,"
            "null,null,null,%d,0,0,3,0)",
            dev, i / 60 % 60, i % 60, 20 + i % 50, 1000000 + i, 2000000 + i, i % 900, i % 700,
            10000 + i, 50 + i % 10, -70 - i % 20, 3600 + i);
        break;
      case 1:
        std::snprintf(
            buf, sizeof buf,
            "UPDATE devices SET product=\"ER75i\",firmware=\"4.1.%d\",location=\"Site %d\","
            "last_status=3,last_level=%d,uptime=%d,health=1 WHERE device_id=%d",
            i % 9, dev, -70 - i % 20, 3600 + i, dev);
        break;
      default:
        std::snprintf(buf, sizeof buf,
                      "INSERT INTO fails (device_id,time) VALUES (%d,\"2026-03-14 10:%02d:%02d\")",
                      dev, i / 60 % 60, i % 60);
        break;
    }
    out.emplace_back(buf);
  }
  return out;
}

// Empties the tables the statements write and puts the 100 devices back, as root.
bool ResetTables(const kv::testing::MariaDbEnv& env) {
  std::string sql =
      "DELETE FROM stats WHERE device_id<=100; DELETE FROM fails WHERE device_id<=100; "
      "DELETE FROM devices WHERE device_id<=100; INSERT INTO devices (device_id) VALUES ";
  for (int d = 1; d <= 100; ++d) sql += (d > 1 ? ",(" : "(") + std::to_string(d) + ")";
  return env.RootSql(sql, kv::testing::MariaDbEnv::LowerCase(env.name)) == 0;
}

double EngineRate(kv::TEngineDatabase& db, const std::vector<std::string>& stmts) {
  auto t0 = Clock::now();
  for (const std::string& s : stmts) {
    if (!db.ExecQueryRepair(s, true)) {
      std::fprintf(stderr, "statement failed: %s\n", s.c_str());
      return 0;
    }
  }
  double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(stmts.size()) / sec;
}

double CliRate(const kv::testing::MariaDbEnv& env, const std::string& sqlFile,
               const std::string& cnfFile, size_t count) {
  std::string cmd =
      "mariadb --defaults-file='" + cnfFile + "' " + env.name + " < '" + sqlFile + "' > /dev/null";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) {
    std::fprintf(stderr, "the mariadb client failed (%d)\n", rc);
    return 0;
  }
  return static_cast<double>(count) / sec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <mariadb.env> [statements] [passes] [--check]\n", argv[0]);
    return 2;
  }
  bool check = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check") == 0)
      check = true;
    else
      args.emplace_back(argv[i]);
  }
  kv::testing::MariaDbEnv env = kv::testing::ReadMariaDbEnv(args[0]);
  if (!env.ok) {
    std::fprintf(stderr, "no server data in %s\n", args[0].c_str());
    return 2;
  }
  int n = args.size() > 1 ? std::atoi(args[1].c_str()) : 20000;
  int passes = args.size() > 2 ? std::atoi(args[2].c_str()) : 3;
  if (n < 3 || passes < 1) return 2;

  kv::ScopedTempFolder tmp;
  kv::SetProgramFolder(tmp.Path());
  kv::WriteFileBytes(tmp / "pelrix.ini", env.DatabaseSection());
  const std::vector<std::string> stmts = MakeStatements(n);
  std::string script;
  for (const std::string& s : stmts) script += s + ";\n";
  kv::WriteFileBytes(tmp / "statements.sql", script);
  kv::WriteFileBytes(tmp / "client.cnf",
                     "[client]\nhost=" + env.host + "\nport=" + std::to_string(env.port) +
                         "\nuser=" + env.user + "\npassword=" + env.password + "\n");

  if (kv::LoadMySqlLibrary("") < 2) {
    std::fprintf(stderr, "no client library\n");
    return 2;
  }
  struct Bench : kv::TEngineDatabase {
    explicit Bench(uint32_t port) { DbPort = port; }
  } db(env.port);
  if (!db.ConnectDatabase()) {
    std::fprintf(stderr, "cannot connect\n");
    return 2;
  }
  db.PrvniCteniDevices = false;

  std::vector<double> engine, cli;
  for (int p = 0; p < passes; ++p) {
    if (!ResetTables(env)) return 2;
    engine.push_back(EngineRate(db, stmts));
    if (!ResetTables(env)) return 2;
    cli.push_back(CliRate(env, tmp / "statements.sql", tmp / "client.cnf", stmts.size()));
    std::printf("pass %d: ExecQueryRepair %.0f statements/s, mariadb client %.0f statements/s\n",
                p + 1, engine.back(), cli.back());
  }
  ResetTables(env);
  db.CloseDatabase();
  kv::FreeMySqlLibrary();
  kv::SetProgramFolder("");

  std::sort(engine.begin(), engine.end());
  std::sort(cli.begin(), cli.end());
  double e = engine[engine.size() / 2], c = cli[cli.size() / 2];
  double ratio = c > 0 ? e / c : 0;
  std::printf(
      "median of %d passes of %d statements: ExecQueryRepair %.0f/s, mariadb client "
      "%.0f/s, ratio %.2f (target >= 0.90)\n",
      passes, n, e, c, ratio);
  if (check && ratio < 0.9) return 1;
  return 0;
}
