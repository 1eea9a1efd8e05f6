// Answered polls per second that one engine thread writes with the result processing
// (ProcessResult with every statement: the stats row, the device update, the day row), next
// to the mariadb command-line client running the very statements the engine sent, one by one,
// in the same run against the same server. The engine is measured as it was (each statement a
// round trip of its own on the engine thread, compressed protocol) and as it is (the database
// writer: each turn of 10 answers handed over as one batch, written in rounds of one round
// trip with the stats rows as one multi-row INSERT), each with and without the compressed
// protocol on the local connection; the writer's time runs until it has written everything. The
// client's plain protocol gives the raw single-statement rate that the target is measured against;
// the engine's connection used the compressed protocol before, so the client's rate with
// --compress is reported beside it.
//
//   results_bench <mariadb.env> [answers per pass (default 20000)] [passes (default 3)]
//                 [--check]   exit 1 when the engine (through its writer) writes fewer than
//                             0.9 x (client statements per second / statements per answer)
//                             answers a second, or fewer than 1,000
//
// The statements are taken from the server's general log during a first, untimed pass, so the
// client runs exactly what the engine sends. The env file is the one the `mariadb` test
// fixture writes; bench/results/run_results_bench.sh starts a private server, runs this and
// stops it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "engine/core/db_writer.h"
#include "engine/core/device_table.h"
#include "engine/core/poll_worker.h"
#include "engine/main_thread.h"
#include "engine/results/poll_results.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "tests/support/mariadb_env.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstId = 2001;
constexpr int kDevices = 500;

struct BenchEngine : kv::TMainThread {
  explicit BenchEngine(uint32_t port) { Db.DbPort = port; }
};

std::string Db(const kv::testing::MariaDbEnv& env) {
  return kv::testing::MariaDbEnv::LowerCase(env.name);
}

// Empties what the answers write and puts the devices back, as root.
bool ResetTables(const kv::testing::MariaDbEnv& env) {
  const std::string range = " WHERE device_id>=" + std::to_string(kFirstId) + " AND device_id<" +
                            std::to_string(kFirstId + kDevices);
  std::string sql = "DELETE FROM stats" + range + "; DELETE FROM day" + range +
                    "; DELETE FROM fails" + range + "; DELETE FROM devices" + range +
                    "; INSERT INTO devices (device_id,hostname,period,trap,enabled,group_id,"
                    "read_temp_volt,mac) VALUES ";
  for (int d = 0; d < kDevices; ++d) {
    std::string id = std::to_string(kFirstId + d);
    sql += (d ? ",(" : "(") + id + ",'10.20." + std::to_string(d / 250) + "." +
           std::to_string(d % 250) + "',1,0,1,1,1,'00:0A:14:00:" + std::to_string(10 + d % 80) +
           ":01')";
  }
  return env.RootSql(sql, Db(env)) == 0;
}

// The answers of one pass: device after device, each answer a little further on.
std::vector<kv::Toid> MakeAnswers(int n) {
  std::vector<kv::Toid> out(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    kv::Toid& d = out[static_cast<size_t>(i)];
    int round = i / kDevices;
    d.rx = std::to_string(100000 + round * 1500 + i % 97);
    d.tx = std::to_string(50000 + round * 700);
    d.plmn = "23003";
    d.cell = round % 7 == 3 ? "1A2C" : "1A2B";
    d.channel = "50";
    d.level = std::to_string(-60 - i % 30);
    d.channel_n1 = "51";
    d.level_n1 = "-90";
    d.uptime = std::to_string(360000 + round * 6000);
    d.connect = "500";
    d.disconnect = "100";
    d.status = "3";
    d.mac = "\x00\x0A\x14\x00\x01\x01";
    d.signalq = "-9";
    d.temp = "31";
    d.voltage = "12345";
  }
  return out;
}

// How the engine writes in a pass.
struct TMode {
  const char* name;
  bool writer;    // through the database writer, else each statement on the engine thread
  bool compress;  // the compressed protocol on the local connection
};
constexpr TMode kModes[] = {{"one statement per round trip, compressed (before)", false, true},
                            {"one statement per round trip, plain", false, false},
                            {"writer, compressed", true, true},
                            {"writer, plain (after)", true, false}};
constexpr int kTurnAnswers = 10;

// One pass of the engine: a fresh engine thread reads the devices and processes the answers.
// Returns the answers per second (0 on failure); `connectionId` the engine's connection;
// `roundTrips` and `statements` what the writer sent.
double EnginePass(const kv::testing::MariaDbEnv& env, const std::vector<kv::Toid>& answers,
                  uint64_t* connectionId, const TMode& mode = kModes[0],
                  uint64_t* roundTrips = nullptr, uint64_t* statements = nullptr) {
  auto t = std::make_unique<BenchEngine>(env.port);
  t->Db.CompressionOverride = mode.compress ? 1 : 0;
  if (!t->Db.ConnectDatabase() || !kv::ReadDevices(t->Ctx)) return 0;
  t->Db.PrvniCteniDevices = false;
  if (mode.writer) {
    t->DbWriter =
        std::make_unique<kv::TDbWriter>(kv::TDbWriter::kDefaultSpoolBytes, mode.compress ? 1 : 0);
    t->DbWriter->Start();
    t->Db.Writer = t->DbWriter.get();
    if (!t->DbWriter->CatchUp(30000)) return 0;
  }
  if (connectionId != nullptr) {
    kv::TMyDB& db = *t->Db.MyDBThread;
    if (!db.ExecQuery("SELECT CONNECTION_ID()")) return 0;
    kv::PMYSQL_RES res = db.StoreResult();
    if (db.FetchRow(res) == nullptr) return 0;
    *connectionId = std::strtoull(db.GetMyRow(0).c_str(), nullptr, 10);
    db.FreeMyResult(res);
  }
  std::vector<int32_t> hist(kDevices);
  for (int d = 0; d < kDevices; ++d) hist[d] = t->Tables.HistIndexOf(kFirstId + d);
  kv::TSnmpThread r(false);
  const kv::TDateTime base = kv::DateOf(kv::Now()) + 8.0 / 24;
  int y, m, dd;
  kv::DecodeDate(base, y, m, dd);
  auto t0 = Clock::now();
  for (size_t i = 0; i < answers.size(); ++i) {
    const int32_t b = hist[i % kDevices];
    if (b < 0) return 0;
    kv::THist& h = t->Tables.Hist[static_cast<size_t>(b)];
    ++h.Vyslane;  // as the dispatch counts the request
    h.PocDotazu = 1;
    r.IdxHistDb = b;
    r.Pref1 = 0;
    r.TimeOut = false;
    r.Odezva = 20 + static_cast<int32_t>(i % 50);
    r.data = answers[i];
    r.data_rec = kv::ToidRec();
    r.data_rec.rx = r.data_rec.tx = r.data_rec.mac = r.data_rec.level = true;
    r.Valid.store(true, std::memory_order_release);
    kv::ProcessResult(t->Ctx, r, static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                      static_cast<uint16_t>(dd),
                      base + static_cast<double>(i) * kv::kOneSecond / 10);
    if (t->DbWriter && (i + 1) % kTurnAnswers == 0) t->DbWriter->EndTurn();
  }
  if (t->DbWriter) {
    // Until everything is written.
    while (!t->DbWriter->CatchUp(60000)) {
      if (t->DbWriter->Away()) return 0;
    }
  }
  double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  if (t->DbWriter) {
    const auto c = t->DbWriter->Counts();
    if (roundTrips != nullptr) *roundTrips = c.roundTrips;
    if (statements != nullptr) *statements = c.written + c.refused;
    if (c.refused > 0 || c.spooled > 0) return 0;
    t->StopWriter();
  }
  t->Db.CloseDatabase();
  return static_cast<double>(answers.size()) / sec;
}

double CliRate(const kv::testing::MariaDbEnv& env, const std::string& sqlFile,
               const std::string& cnfFile, size_t count, bool compress) {
  std::string cmd = "mariadb --defaults-file='" + cnfFile + "'" +
                    (compress ? " --compress " : " ") + env.name + " < '" + sqlFile +
                    "' > /dev/null";
  auto t0 = Clock::now();
  int rc = std::system(cmd.c_str());
  double sec = std::chrono::duration<double>(Clock::now() - t0).count();
  if (rc != 0) {
    std::fprintf(stderr, "the mariadb client failed (%d)\n", rc);
    return 0;
  }
  return static_cast<double>(count) / sec;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <mariadb.env> [answers] [passes] [--check]\n", argv[0]);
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
  if (n < 1 || passes < 1) return 2;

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
  const std::vector<kv::Toid> answers = MakeAnswers(n);

  // The untimed pass whose statements the server's general log keeps.
  if (!ResetTables(env)) return 2;
  env.RootSql("SET GLOBAL log_output='TABLE'; TRUNCATE TABLE mysql.general_log", "mysql");
  env.RootSql("SET GLOBAL general_log=1");
  uint64_t conn = 0;
  bool captured = EnginePass(env, answers, &conn) > 0;
  env.RootSql("SET GLOBAL general_log=0");
  const std::string logFile = tmp / "statements.txt";
  std::string cmd = "mariadb --no-defaults -uroot --socket='" + env.socket +
                    "' -N -B --raw -e \"SELECT argument FROM mysql.general_log WHERE "
                    "command_type='Query' AND thread_id=" +
                    std::to_string(conn) +
                    " AND (argument LIKE 'INSERT%' OR argument LIKE 'UPDATE%') ORDER BY "
                    "event_time\" > '" +
                    logFile + "'";
  if (!captured || std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "the engine's statements could not be captured\n");
    return 2;
  }
  env.RootSql("TRUNCATE TABLE mysql.general_log", "mysql");
  std::string text, script;
  kv::ReadFileBytes(logFile, text);
  size_t statements = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) {
      script.append(text, pos, end - pos);
      script += ";\n";
      ++statements;
    }
    pos = end + 1;
  }
  kv::WriteFileBytes(tmp / "statements.sql", script);
  const double perAnswer = static_cast<double>(statements) / n;

  std::vector<double> engine, cli, plain;
  for (int p = 0; p < passes; ++p) {
    if (!ResetTables(env)) return 2;
    engine.push_back(EnginePass(env, answers, nullptr));
    if (!ResetTables(env)) return 2;
    cli.push_back(CliRate(env, tmp / "statements.sql", tmp / "client.cnf", statements, true));
    if (!ResetTables(env)) return 2;
    plain.push_back(CliRate(env, tmp / "statements.sql", tmp / "client.cnf", statements, false));
    std::printf(
        "pass %d: engine %.0f answers/s, mariadb client %.0f statements/s compressed, %.0f "
        "plain\n",
        p + 1, engine.back(), cli.back(), plain.back());
    std::fflush(stdout);
  }
  // Before and after in the same run: each way of writing in turn, each pass.
  std::vector<std::vector<double>> modes(std::size(kModes));
  double tripsPerAnswer = 0, writesPerAnswer = 0;
  for (int p = 0; p < passes; ++p) {
    for (size_t k = 0; k < std::size(kModes); ++k) {
      if (!ResetTables(env)) return 2;
      uint64_t trips = 0, writes = 0;
      modes[k].push_back(EnginePass(env, answers, nullptr, kModes[k], &trips, &writes));
      if (kModes[k].writer && !kModes[k].compress) {
        tripsPerAnswer = static_cast<double>(trips) / n;
        writesPerAnswer = static_cast<double>(writes) / n;
      }
      std::printf("pass %d: %s %.0f answers/s\n", p + 1, kModes[k].name, modes[k].back());
      std::fflush(stdout);
    }
  }
  ResetTables(env);
  kv::FreeMySqlLibrary();
  kv::SetProgramFolder("");
  const double before = Median(modes[0]);
  for (size_t k = 0; k < std::size(kModes); ++k)
    std::printf("median: %s %.0f answers/s, %.2f x before\n", kModes[k].name, Median(modes[k]),
                before > 0 ? Median(modes[k]) / before : 0);
  std::printf(
      "writer: %.2f statements per answer in %.4f round trips per answer (%.1f statements a "
      "round trip); compressed against plain on the local connection: %.2f (writer), %.2f "
      "(one statement per round trip)\n",
      writesPerAnswer, tripsPerAnswer, tripsPerAnswer > 0 ? writesPerAnswer / tripsPerAnswer : 0,
      Median(modes[3]) > 0 ? Median(modes[2]) / Median(modes[3]) : 0,
      Median(modes[1]) > 0 ? Median(modes[0]) / Median(modes[1]) : 0);

  const double e = Median(engine), c = Median(plain), z = Median(cli);
  const double reference = perAnswer > 0 ? c / perAnswer : 0;
  const double ratio = reference > 0 ? e / reference : 0;
  const double compressedReference = perAnswer > 0 ? z / perAnswer : 0;
  std::printf(
      "median of %d passes of %d answers (%d devices): engine %.0f answers/s; "
      "%.2f statements per answer; mariadb client %.0f statements/s = %.0f answers/s; "
      "ratio %.2f (target >= 0.90, and >= 1000 answers/s); client with --compress %.0f "
      "statements/s = %.0f answers/s, ratio %.2f\n",
      passes, n, kDevices, e, perAnswer, c, reference, ratio, z, compressedReference,
      compressedReference > 0 ? e / compressedReference : 0);
  // The engine writes through the writer: its figure is the one held against the target.
  const double written = Median(modes[3]);
  const double writerRatio = reference > 0 ? written / reference : 0;
  std::printf("check: writer %.0f answers/s, ratio %.2f to the client's single statements\n",
              written, writerRatio);
  if (check && (writerRatio < 0.9 || written < 1000)) return 1;
  return 0;
}
