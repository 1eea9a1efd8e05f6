// Helpers of the fault tests: the real KVarlon started on a fleet of simulated routers with
// one device row per router, SQL run as the database's administrator over its socket, and
// the engine's lost statements read back from its log.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/control/tcp_server.h"
#include "tests/engine/engine_process.h"
#include "tests/faults/router_sim.h"
#include "tests/support/mariadb_env.h"

namespace kv::testing {

// The rows of a select run as root with the command-line client, one vector of fields per
// row (tab-separated output); empty on failure.
inline std::vector<std::vector<std::string>> RootRows(const MariaDbEnv& env,
                                                      const std::string& sql) {
  std::string cmd = "mariadb --no-defaults -N -B -uroot --socket='" + env.socket + "' " +
                    MariaDbEnv::LowerCase(env.name) + " -e \"" + sql + "\" 2>/dev/null";
  std::vector<std::vector<std::string>> rows;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return rows;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::vector<std::string> row;
    std::string line = out.substr(pos, end - pos);
    size_t a = 0;
    for (;;) {
      size_t t = line.find('\t', a);
      row.push_back(line.substr(a, t == std::string::npos ? std::string::npos : t - a));
      if (t == std::string::npos) break;
      a = t + 1;
    }
    rows.push_back(row);
    pos = end + 1;
  }
  return rows;
}

// One number from a select; -1 when there is none.
inline long long RootNumber(const MariaDbEnv& env, const std::string& sql) {
  auto rows = RootRows(env, sql);
  if (rows.empty() || rows[0].empty()) return -1;
  return std::atoll(rows[0][0].c_str());
}

// The id of the running server process (from its pid file), or 0.
inline pid_t ServerPid(const MariaDbEnv& env) {
  std::ifstream in(env.datadir + "/mysqld.pid");
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

// Settings for a fleet: the given time-out, one attempt, a period of one minute, and system
// alerts off.
inline std::string FleetIni(const MariaDbEnv& env, int timeoutMs) {
  return "[Monitoring]\r\nStartDelay=600000\r\nSnmpTimeOut=" + std::to_string(timeoutMs) +
         "\r\nSnmpAttempt=1\r\nPeriodMonitor=1\r\nDateReadingDesrc=0\r\n" + env.DatabaseSection() +
         "[WarningCfg]\r\nenabled=0\r\n";
}

// Empties the tables the engine writes for its devices and puts one device row (id 1..n,
// period one minute, version 1) per address.
inline bool PutDevices(const MariaDbEnv& env, const std::vector<std::string>& addresses) {
  const std::string db = MariaDbEnv::LowerCase(env.name);
  for (const char* t : {"devices", "stats", "fails", "day", "wd_info", "log", "summary"})
    if (env.RootSql(std::string("DELETE FROM ") + t, db) != 0) return false;
  for (size_t first = 0; first < addresses.size(); first += 250) {
    std::string sql =
        "INSERT INTO devices (device_id,hostname,community,period,enabled,snmp_prot) VALUES ";
    for (size_t i = first; i < std::min(addresses.size(), first + 250); ++i) {
      if (i != first) sql += ",";
      sql += "(" + std::to_string(i + 1) + ",'" + addresses[i] + "','public',1,1,0)";
    }
    if (env.RootSql(sql, db) != 0) return false;
  }
  return true;
}

// The raw lines of the engine's log (date, time and text).
inline std::vector<std::string> RawLog(const EngineFolder& f) {
  std::string data;
  std::vector<std::string> out;
  if (!ReadFileBytes(f.Path() + "PELRIX.log", data)) return out;
  for (const std::string& line : SplitLines(data)) out.push_back(line);
  return out;
}

// The device id of a logged failed statement "ERR INSERT INTO stats (...) VALUES (<id>,...",
// or 0 for any other line.
inline unsigned LostStatsDevice(const std::string& text) {
  const std::string head = "ERR INSERT INTO stats (";
  if (text.rfind(head, 0) != 0) return 0;
  size_t v = text.find(") VALUES (");
  if (v == std::string::npos) return 0;
  return static_cast<unsigned>(std::strtoul(text.c_str() + v + 10, nullptr, 10));
}

// Rows of stats per device id.
inline std::map<unsigned, long long> StatsPerDevice(const MariaDbEnv& env) {
  std::map<unsigned, long long> m;
  for (auto& r : RootRows(env, "select device_id,count(*) from stats group by device_id"))
    if (r.size() == 2) m[static_cast<unsigned>(std::atol(r[0].c_str()))] = std::atoll(r[1].c_str());
  return m;
}

// Asks the engine's control port "get stat_mon" every 250 ms on its own thread, from Start
// until Stop, and keeps how many questions went unanswered and the slowest answer.
class ControlPortProbe {
 public:
  explicit ControlPortProbe(ControlClient& client) : client_(client) {}
  ~ControlPortProbe() { Stop(); }
  void Start() {
    thread_ = std::thread([this] {
      while (running_.load()) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = client_.Send("get stat_mon") && client_.Line(3000) == "stat_mon 3";
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - t0)
                                 .count();
        ++asked;
        if (!ok) ++unanswered;
        if (ms > slowestMs.load()) slowestMs.store(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }
  void Stop() {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> asked{0}, unanswered{0};
  std::atomic<long long> slowestMs{0};

 private:
  ControlClient& client_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The server's clock now ("yyyy-mm-dd hh:nn:ss"), or empty.
inline std::string ServerNow(const MariaDbEnv& env) {
  auto rows = RootRows(env, "select now()");
  return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
}

// Each router's answers so far.
inline std::vector<uint64_t> AnswersNow(TRouterSim& sim) {
  std::vector<uint64_t> v(sim.Size());
  for (size_t i = 0; i < sim.Size(); ++i) v[i] = sim[i].pollAnswers.load();
  return v;
}

// The rows of a fleet that answered every poll, after the server was away between the server
// times `from` and `to` (when the routers had answered `before` and `after` times): each
// router's answers have their stats rows, none twice, the answers of the outage have rows
// with times inside it (their own times, not those of their writing), and every day row says
// 100 %, as after a day without the outage.
inline void ExpectEveryReadingOnce(const MariaDbEnv& env, TRouterSim& sim, const std::string& from,
                                   const std::string& to, const std::vector<uint64_t>& before,
                                   const std::vector<uint64_t>& after) {
  auto rows = StatsPerDevice(env);
  int mismatches = 0;
  for (size_t i = 0; i < sim.Size(); ++i) {
    const unsigned id = static_cast<unsigned>(i + 1);
    const long long answers = static_cast<long long>(sim[i].pollAnswers.load());
    if (rows[id] != answers && ++mismatches <= 10)
      ADD_FAILURE() << "device " << id << ": " << answers << " answers, " << rows[id]
                    << " stats rows";
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(RootNumber(env,
                       "select count(*) from (select device_id,time from stats group by "
                       "device_id,time having count(*)>1) d"),
            0)
      << "a reading written twice";
  std::map<unsigned, long long> inside;
  for (auto& r : RootRows(env, "select device_id,count(*) from stats where time>='" + from +
                                   "' and time<='" + to + "' group by device_id"))
    if (r.size() == 2)
      inside[static_cast<unsigned>(std::atol(r[0].c_str()))] = std::atoll(r[1].c_str());
  uint64_t outageAnswers = 0;
  int misplaced = 0;
  for (size_t i = 0; i < sim.Size() && i < before.size() && i < after.size(); ++i) {
    const long long answered = static_cast<long long>(after[i] - before[i]);
    outageAnswers += after[i] - before[i];
    const unsigned id = static_cast<unsigned>(i + 1);
    if (inside[id] < answered && ++misplaced <= 10)
      ADD_FAILURE() << "device " << id << ": " << answered << " answers during the outage, "
                    << inside[id] << " rows with its times";
  }
  EXPECT_EQ(misplaced, 0) << "readings of the outage missing or not at their own times";
  EXPECT_GE(outageAnswers, sim.Size()) << "a round of answers belongs in the outage";
  EXPECT_EQ(RootNumber(env, "select count(*) from day"), static_cast<long long>(sim.Size()));
  EXPECT_EQ(RootNumber(env, "select count(*) from day where availability=100"),
            static_cast<long long>(sim.Size()));
}

// How many of the engine's log lines begin with `head`.
inline int CountStarting(const std::vector<std::string>& log, const std::string& head) {
  int n = 0;
  for (const auto& l : log) n += l.rfind(head, 0) == 0 ? 1 : 0;
  return n;
}

// Prints the engine's log when the test has failed.
struct LogOnFailure {
  const EngineFolder& f;
  ~LogOnFailure() {
    if (!::testing::Test::HasFailure()) return;
    auto lines = f.Log();
    size_t from = lines.size() > 300 ? lines.size() - 300 : 0;
    for (size_t i = from; i < lines.size(); ++i) std::cerr << lines[i] << "\n";
  }
};

// The real engine on a fleet of simulated routers: routers on 127.0.4.1 and on, one device
// row each; the engine started and told to scan.
class FleetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env = ReadMariaDbEnv();
    ASSERT_TRUE(env.ok) << "the mariadb fixture has not run";
    ASSERT_EQ(env.port, 3306u) << "the engine connects to port 3306";
  }
  // Routers on 127.0.4.1 and on, one device row each, and the engine scanning them.
  // `delayOf`: the answer delay of router i in ms.
  void StartFleet(size_t n, const std::function<int(size_t)>& delayOf = {}, int timeoutMs = 1000) {
    auto addresses = TRouterSim::LoopbackAddresses(4, n);
    ASSERT_TRUE(sim.Start(addresses)) << "cannot bind the routers' addresses (root needed)";
    if (delayOf)
      for (size_t i = 0; i < n; ++i) sim[i].delayMs.store(delayOf(i));
    ASSERT_TRUE(PutDevices(env, addresses));
    folder = std::make_unique<EngineFolder>(FleetIni(env, timeoutMs));
    engine = std::make_unique<EngineProcess>(*folder, std::vector<std::string>{});
    ASSERT_TRUE(engine->Started());
    ASSERT_TRUE(WaitUntil([&] { return folder->LogHas("Bind Ok"); }, 8000));
    ASSERT_TRUE(client.Connect(kControlPort));
    ASSERT_EQ(client.Line(3000), "K-Varlon connect");
    ASSERT_TRUE(client.Send("set start_mon 1"));
    ASSERT_EQ(client.Line(3000), "start_mon 1");
    ASSERT_TRUE(WaitUntil([&] { return folder->LogHas("Scaning start"); }, 30000));
  }
  // Routers that answered at least `polls` times.
  size_t Answered(uint64_t polls) {
    size_t k = 0;
    for (size_t i = 0; i < sim.Size(); ++i) k += sim[i].pollAnswers.load() >= polls ? 1 : 0;
    return k;
  }
  // Silences the routers, waits for the jobs under way, and stops the engine.
  void StopFleet() {
    for (size_t i = 0; i < sim.Size(); ++i) sim[i].SetMode(TSimMode::Silent);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_TRUE(client.Send("set shutdown 1"));
    EXPECT_EQ(engine->Wait(30000), 0);
  }

  MariaDbEnv env;
  TRouterSim sim;
  std::unique_ptr<EngineFolder> folder;
  std::unique_ptr<EngineProcess> engine;
  ControlClient client;
};

}  // namespace kv::testing
