// Two maintenance costs, each next to a reference run in the same process against the same
// server or folder:
//  - the availability conversion of N `stats` rows (TAvailThread::Convert on its own
//    connection: batch selects and one UPDATE a row) against the same number of single
//    "UPDATE stats SET availability=... WHERE stat_id=..." statements run by the `mariadb`
//    command-line client from a file;
//  - the backup copy of a data folder (TBackupImport::CopyToBackupFolder) against `cp -r` of
//    the same folder. The folder is a copy of the server's database folder plus one extra file
//    of the given size, so that the figure is not only per-file overhead.
// Prints rows/s and MB/s, and the ratios.
//
//   maint_bench <mariadb.env> [rows (default 100000)] [passes (default 3)] [extra MB (256)]
//
// bench/maint/run_maint_bench.sh starts a private server, runs this and stops it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "engine/maintenance/avail_conversion.h"
#include "engine/maintenance/backup_import.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "tests/support/mariadb_env.h"

namespace {

using Clock = std::chrono::steady_clock;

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

std::vector<std::string> Column(kv::TMyDB& db, const std::string& sql) {
  std::vector<std::string> out;
  if (!Exec(db, sql)) return out;
  kv::PMYSQL_RES res = db.StoreResult();
  while (db.FetchRow(res) != nullptr) out.push_back(db.GetMyRow(0));
  db.FreeMyResult(res);
  return out;
}

// N rows of 100 devices, one a minute each from 00:01, connected since midnight.
bool FillStats(kv::TMyDB& db, int rows) {
  if (!Exec(db, "DELETE FROM stats WHERE device_id<=100")) return false;
  std::string sql;
  for (int i = 0; i < rows; ++i) {
    int dev = 1 + i % 100, secs = 60 + (i / 100) * 60 % 86000;
    char row[160];
    std::snprintf(row, sizeof row, "(%d,'2026-05-04 %02d:%02d:%02d',%d,3,0)", dev, secs / 3600,
                  secs / 60 % 60, secs % 60, secs - 30);
    sql += (sql.empty() ? "INSERT INTO stats (device_id,time,uptime,connect,disconnect) VALUES "
                        : ",") +
           std::string(row);
    if ((i + 1) % 1000 == 0 || i + 1 == rows) {
      if (!Exec(db, sql)) return false;
      sql.clear();
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <mariadb.env> [rows] [passes] [extra MB]\n", argv[0]);
    return 2;
  }
  kv::testing::MariaDbEnv env = kv::testing::ReadMariaDbEnv(argv[1]);
  if (!env.ok) {
    std::fprintf(stderr, "no server data in %s\n", argv[1]);
    return 2;
  }
  int rows = argc > 2 ? std::atoi(argv[2]) : 100000;
  int passes = argc > 3 ? std::atoi(argv[3]) : 3;
  int extraMb = argc > 4 ? std::atoi(argv[4]) : 256;
  if (rows < 1 || passes < 1 || extraMb < 0) return 2;

  kv::ScopedTempFolder tmp;
  kv::SetProgramFolder(tmp.Path());
  kv::WriteFileBytes(tmp / "pelrix.ini", env.DatabaseSection());
  kv::WriteFileBytes(tmp / "client.cnf",
                     "[client]\nhost=" + env.host + "\nport=" + std::to_string(env.port) +
                         "\nuser=" + env.user + "\npassword=" + env.password + "\n");
  if (kv::LoadMySqlLibrary("") < 2) {
    std::fprintf(stderr, "no client library\n");
    return 2;
  }
  kv::TMyDB db;
  if (!db.Connect(env.host, env.port, 30, env.user, env.password, false, env.name)) {
    std::fprintf(stderr, "cannot connect\n");
    return 2;
  }
  if (!FillStats(db, rows)) return 2;
  // Rows of other devices are not part of the count.
  if (!Exec(db, "UPDATE stats SET availability=0 WHERE availability IS NULL AND device_id>100"))
    return 2;

  std::vector<double> conv, cli;
  for (int p = 0; p < passes; ++p) {
    if (!Exec(db, "UPDATE stats SET availability=NULL WHERE device_id<=100")) return 2;
    double convRate = 0;
    {
      kv::TAvailThread t;
      t.DbPort = env.port;
      kv::AvailConversionBusy.store(true);
      auto t0 = Clock::now();
      t.Convert();
      convRate = rows / Seconds(t0);
      t.CloseConnection();
    }
    auto left = Column(db, "SELECT count(*) FROM stats WHERE availability IS NULL");
    if (left.empty() || left[0] != "0") {
      std::fprintf(stderr, "the conversion left rows without availability\n");
      return 1;
    }
    if (!Exec(db, "UPDATE stats SET availability=NULL WHERE device_id<=100")) return 2;
    std::string script;
    for (const std::string& id : Column(db, "SELECT stat_id FROM stats WHERE device_id<=100"))
      script += "update stats set availability=100.0 where stat_id=" + id + ";\n";
    kv::WriteFileBytes(tmp / "updates.sql", script);
    std::string cmd = "mariadb --defaults-file='" + tmp / "client.cnf" + "' " + env.name + " < '" +
                      tmp / "updates.sql" + "' > /dev/null";
    auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "the mariadb client failed\n");
      return 2;
    }
    double cliRate = rows / Seconds(t0);
    conv.push_back(convRate);
    cli.push_back(cliRate);
    std::printf("pass %d: conversion %.0f rows/s, single UPDATEs by the mariadb client %.0f/s\n",
                p + 1, convRate, cliRate);
  }
  std::printf(
      "availability conversion, median of %d passes of %d rows: %.0f rows/s, client "
      "%.0f/s, ratio %.2f\n",
      passes, rows, Median(conv), Median(cli), Median(conv) / Median(cli));

  // The folder to copy: the database's files (flushed) and one large file.
  Exec(db, "FLUSH TABLES");
  std::string src = tmp / "data";
  std::string dbDir = env.datadir + "/" + kv::testing::MariaDbEnv::LowerCase(env.name);
  if (std::system(("cp -r '" + dbDir + "' '" + src + "'").c_str()) != 0) return 2;
  {
    kv::BinaryFile big;
    if (!big.Create(src + "/extra.bin")) return 2;
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
    for (int i = 0; i < extraMb; ++i)
      if (!big.Write(block.data(), block.size())) return 2;
  }
  kv::TFileList files;
  int64_t total = 0;
  kv::ListFilesWithSize(files, src, "*.*", total);
  double mb = total / 1048576.0;

  kv::TEngineDatabase noDb;  // the copy needs no connection (no heartbeat without one)
  kv::TBackupImport backup(noDb);
  backup.DestBackup = tmp / "bk/";
  std::vector<double> ours, cp;
  for (int p = 0; p < passes; ++p) {
    std::string previous;
    auto t0 = Clock::now();
    if (!backup.CopyToBackupFolder(files, previous, false)) {
      std::fprintf(stderr, "the backup copy failed\n");
      return 1;
    }
    ours.push_back(mb / Seconds(t0));
    kv::DeleteFolder(tmp / "bk");
    t0 = Clock::now();
    if (std::system(("cp -r '" + src + "' '" + tmp / "cpcopy" + "'").c_str()) != 0) return 2;
    cp.push_back(mb / Seconds(t0));
    kv::DeleteFolder(tmp / "cpcopy");
    std::printf("pass %d: backup copy %.0f MB/s, cp -r %.0f MB/s\n", p + 1, ours.back(), cp.back());
  }
  std::printf(
      "backup copy of %zu files, %.1f MB, median of %d passes: %.0f MB/s, cp -r %.0f "
      "MB/s, ratio %.2f\n",
      files.size(), mb, passes, Median(ours), Median(cp), Median(ours) / Median(cp));

  Exec(db, "DELETE FROM stats WHERE device_id<=100");
  db.Disconnect();
  kv::FreeMySqlLibrary();
  kv::SetProgramFolder("");
  return 0;
}
