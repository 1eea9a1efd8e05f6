// The real KVarlon polling a fleet of simulated routers while its database server is killed,
// stopped for a minute or frozen, and started again, and while tables it writes are marked
// crashed under it. What the routers answered is held against the rows: every answer has its
// stats row, written once with the time of its answer; the control port answers throughout.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <clocale>
#include <functional>
#include <iostream>
#include <thread>

#include "engine/control/tcp_server.h"
#include "tests/faults/faults_util.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using testing::ControlClient;
using testing::EngineFolder;
using testing::EngineProcess;
using testing::TRouterSim;
using testing::TSimMode;
using testing::WaitUntil;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// WaitUntil for conditions that run a client program: looks every 200 ms.
bool WaitSlowly(const std::function<bool()>& cond, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class DatabaseFaults : public testing::FleetTest {
 protected:
  // Every one of `routers` has answered once and each answer has its stats row.
  void WaitForTheFirstRound(size_t routers) {
    ASSERT_TRUE(WaitUntil([&] { return Answered(1) == routers; }, 60000));
    ASSERT_TRUE(WaitSlowly(
        [&] {
          return testing::RootNumber(env, "select count(*) from stats") ==
                 static_cast<long long>(routers);
        },
        30000));
  }

  // Holds every router's answers against its stats rows and the logged lost INSERTs; the
  // number of lost INSERTs. A lost one must lie in the log lines [from, to).
  long long CheckAccount(size_t from, size_t to) {
    auto rows = testing::StatsPerDevice(env);
    auto log = folder->Log();
    std::map<unsigned, long long> lost;
    long long lostTotal = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      unsigned id = testing::LostStatsDevice(log[i]);
      if (id == 0) continue;
      ++lost[id];
      ++lostTotal;
      EXPECT_TRUE(i >= from && i < to) << "a statement lost outside the fault, line " << i;
    }
    int mismatches = 0;
    for (size_t i = 0; i < sim.Size(); ++i) {
      unsigned id = static_cast<unsigned>(i + 1);
      long long answers = static_cast<long long>(sim[i].pollAnswers.load());
      if (rows[id] + lost[id] != answers && ++mismatches <= 10)
        ADD_FAILURE() << "device " << id << ": " << answers << " answers, " << rows[id]
                      << " stats rows, " << lost[id] << " logged as lost";
    }
    EXPECT_EQ(mismatches, 0);
    return lostTotal;
  }
};

TEST_F(DatabaseFaults, ServerKilledAndStartedAgainUnderAThousandPolledRouters) {
  constexpr size_t kRouters = 1000;
  // Answers spread over 0..450 ms keep the pool busy for a good part of each minute, so that
  // answers arrive while the server is away and again as soon as it is back.
  StartFleet(kRouters, [](size_t i) { return static_cast<int>(i % 10) * 50; });
  ASSERT_FALSE(HasFatalFailure());
  testing::LogOnFailure dump{*folder};

  // The first round is written; the second one has begun.
  WaitForTheFirstRound(kRouters);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitUntil([&] { return Answered(2) >= 50; }, 70000));

  // The server dies as a power cut kills it.
  const size_t logAtKill = folder->Log().size();
  const pid_t server = testing::ServerPid(env);
  ASSERT_GT(server, 0);
  ASSERT_EQ(kill(server, SIGKILL), 0);
  const auto killedAt = Clock::now();
  auto allAnswers = [&] {
    uint64_t s = 0;
    for (size_t i = 0; i < kRouters; ++i) s += sim[i].pollAnswers.load();
    return s;
  };
  const uint64_t answersAtKill = allAnswers();
  std::this_thread::sleep_for(8s);
  ASSERT_EQ(env.Restart(), 0) << "the server did not come back";
  const auto backAt = Clock::now();
  const uint64_t answersInOutage = allAnswers() - answersAtKill;
  const long long rowsAtReturn = testing::RootNumber(env, "select count(*) from stats");
  ASSERT_GE(rowsAtReturn, 0);

  // The engine writes again soon after.
  Clock::time_point writesAt{};
  ASSERT_TRUE(WaitSlowly(
      [&] {
        if (testing::RootNumber(env, "select count(*) from stats") <= rowsAtReturn) return false;
        writesAt = Clock::now();
        return true;
      },
      60000));
  const double recovery = Seconds(writesAt - backAt);
  EXPECT_LE(recovery, 15.0);
  const size_t logAtBack = folder->Log().size();

  // The round after the outage is written whole.
  ASSERT_TRUE(WaitUntil([&] { return Answered(3) == kRouters; }, 120000));
  std::this_thread::sleep_for(5s);
  StopFleet();

  // Lost INSERTs only between the kill and the first write after the return (plus the few
  // seconds the log needs to show that write).
  // Nothing measured is lost: the writer kept what the dead server did not take.
  EXPECT_GT(answersInOutage, 0u) << "no answer arrived during the outage; the test proves nothing";
  const long long lost = CheckAccount(logAtKill, logAtBack + 200);
  EXPECT_EQ(lost, 0);
  const uint64_t answers = allAnswers();
  auto log = folder->Log();
  // Every lost statement of any kind lies within the outage too.
  int errLines = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].rfind("ERR ", 0) != 0) continue;
    ++errLines;
    EXPECT_TRUE(i >= logAtKill && i < logAtBack + 200) << "lost outside the outage: " << log[i];
  }
  // The heartbeat row went on after the return, so the watchdog would have no cause to act.
  const long long heartbeatAge =
      testing::RootNumber(env, "select time_to_sec(timediff(now(),time)) from wd_info");
  EXPECT_GE(heartbeatAge, 0) << "no heartbeat row";
  EXPECT_LE(heartbeatAge, 75);
  std::cout << "[ figures ] routers " << kRouters << ", answers " << answers << ", outage "
            << Seconds(backAt - killedAt) << " s (answers during it " << answersInOutage
            << "), first write " << recovery << " s after the return, stats INSERTs lost " << lost
            << ", statements lost in all " << errLines << ", heartbeat row " << heartbeatAge
            << " s old at the end\n";
  // Whatever the kill left damaged was repaired as the engine met it; nothing stays crashed.
  auto checks = testing::RootRows(env, "check table stats, devices, fails, day, wd_info");
  for (auto& r : checks) {
    if (r.size() >= 4 && r[2] == "status") {
      EXPECT_EQ(r[3], "OK") << r[0];
    }
  }
}

// How the server is taken away for a minute and given back.
enum class TOutage { Stopped, Frozen };

class DatabaseOutage : public DatabaseFaults, public ::testing::WithParamInterface<TOutage> {
 protected:
  void TearDown() override {
    if (frozen_ > 0) kill(frozen_, SIGCONT);
    if (testing::ServerPid(env) <= 0 || kill(testing::ServerPid(env), 0) != 0) env.Restart();
  }
  pid_t frozen_ = 0;
};

TEST_P(DatabaseOutage, AMinuteWithoutTheServerLosesNoReadingAndTheControlPortAnswers) {
  constexpr size_t kRouters = 200;
  StartFleet(kRouters, [](size_t i) { return static_cast<int>(i % 10) * 50; });
  ASSERT_FALSE(HasFatalFailure());
  testing::LogOnFailure dump{*folder};
  WaitForTheFirstRound(kRouters);
  ASSERT_FALSE(HasFatalFailure());

  testing::ControlPortProbe probe(client);
  probe.Start();
  const std::string from = testing::ServerNow(env);
  const auto before = testing::AnswersNow(sim);
  const pid_t server = testing::ServerPid(env);
  ASSERT_GT(server, 0);
  if (GetParam() == TOutage::Stopped) {
    ASSERT_EQ(kill(server, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return kill(server, 0) != 0; }, 30000));
  } else {
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    frozen_ = server;
  }
  auto allAnswers = [&] {
    uint64_t n = 0;
    for (size_t i = 0; i < kRouters; ++i) n += sim[i].pollAnswers.load();
    return n;
  };
  const uint64_t answersAtStart = allAnswers();
  // A minute, and until the second round of answers has fallen into it.
  std::this_thread::sleep_for(60s);
  EXPECT_TRUE(WaitUntil([&] { return Answered(2) == kRouters; }, 30000))
      << "polling stopped while the server was away";
  if (GetParam() == TOutage::Stopped) {
    ASSERT_EQ(env.Restart(), 0);
  } else {
    ASSERT_EQ(kill(server, SIGCONT), 0);
    frozen_ = 0;
  }
  const auto after = testing::AnswersNow(sim);
  // An answer just before `after` is stamped when the engine takes it, a moment later.
  std::this_thread::sleep_for(2s);
  const std::string to = testing::ServerNow(env);
  const uint64_t answersInOutage = allAnswers() - answersAtStart;

  ASSERT_TRUE(WaitUntil([&] { return Answered(3) == kRouters; }, 120000));
  ASSERT_TRUE(WaitSlowly(
      [&] {
        return testing::RootNumber(env, "select count(*) from stats") ==
               static_cast<long long>(3 * kRouters);
      },
      60000));
  probe.Stop();
  StopFleet();

  EXPECT_GE(answersInOutage, kRouters);
  testing::ExpectEveryReadingOnce(env, sim, from, to, before, after);
  EXPECT_EQ(CheckAccount(0, 0), 0) << "a reading logged as lost";
  EXPECT_EQ(probe.unanswered.load(), 0) << "of " << probe.asked.load() << " questions";
  EXPECT_LT(probe.slowestMs.load(), 2000) << "the control port waited for the database";
  auto log = folder->Log();
  EXPECT_EQ(testing::CountStarting(log, "DB writer: the server is back after "), 1);
  EXPECT_GE(testing::CountStarting(log, "DB writer: spool replayed, "), 1);
  EXPECT_EQ(testing::CountStarting(log, "ERR INSERT INTO stats"), 0);
  std::cout << "[ figures ] " << (GetParam() == TOutage::Stopped ? "stopped" : "frozen")
            << ": answers during the minute " << answersInOutage << ", control port asked "
            << probe.asked.load() << " times, slowest answer " << probe.slowestMs.load() << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(Outages, DatabaseOutage,
                         ::testing::Values(TOutage::Stopped, TOutage::Frozen),
                         [](const ::testing::TestParamInfo<TOutage>& i) {
                           return std::string(i.param == TOutage::Stopped ? "Stopped" : "Frozen");
                         });

TEST_F(DatabaseFaults, TablesCrashedUnderTheRunningEngineAreRepairedAndTheStatementsRunAgain) {
  constexpr size_t kRouters = 100;
  StartFleet(kRouters);
  ASSERT_FALSE(HasFatalFailure());
  testing::LogOnFailure dump{*folder};
  WaitForTheFirstRound(kRouters);
  ASSERT_FALSE(HasFatalFailure());
  // Between two rounds: the next answers meet the crashed tables.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(env.MarkTableCrashed("stats"));
  ASSERT_TRUE(env.MarkTableCrashed("devices"));
  EXPECT_NE(env.RootSql("select count(*) from stats", testing::MariaDbEnv::LowerCase(env.name)), 0)
      << "the table does not read as crashed";
  ASSERT_TRUE(WaitUntil([&] { return Answered(2) == kRouters; }, 90000));
  ASSERT_TRUE(WaitSlowly(
      [&] {
        return testing::RootNumber(env, "select count(*) from stats") ==
               static_cast<long long>(2 * kRouters);
      },
      30000));
  StopFleet();
  auto log = folder->Log();
  EXPECT_EQ(testing::CountOf(log, "repair table stats "), 1);
  EXPECT_EQ(testing::CountOf(log, "repair table devices"), 1);
  EXPECT_EQ(CheckAccount(0, 0), 0) << "nothing is lost";
  for (const auto& l : log) EXPECT_NE(l.rfind("ERR ", 0), 0u) << l;
}

}  // namespace
}  // namespace kv
