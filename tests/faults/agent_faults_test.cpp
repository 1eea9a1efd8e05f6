// The real KVarlon against routers that misbehave: one that flaps between answering and
// silence, ones that answer just under and just over the reply time-out, and ones that send
// every kind of broken datagram. The engine goes on (its control port answers, it keeps
// scanning), a late or broken answer never becomes a stats row, every good answer does, and
// no statement is refused for what a router sent.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/faults/faults_util.h"

namespace kv {
namespace {

using testing::TSimMode;
using testing::WaitUntil;

enum class Expect { Answered, Unanswered, Either };

struct RouterCase {
  const char* what;
  TSimMode mode;
  int delayMs;
  Expect expect;  // Answered: a stats row per poll answered, no fails
};

// The reply time-out of the engine in these tests.
constexpr int kTimeoutMs = 1000;

const RouterCase kCases[] = {
    {"good", TSimMode::Answer, 0, Expect::Answered},
    {"just under the time-out", TSimMode::Answer, kTimeoutMs - 250, Expect::Answered},
    {"just over the time-out", TSimMode::Answer, kTimeoutMs + 300, Expect::Unanswered},
    {"silent", TSimMode::Silent, 0, Expect::Unanswered},
    {"random bytes", TSimMode::RandomBytes, 0, Expect::Unanswered},
    {"truncated answer", TSimMode::Truncated, 0, Expect::Unanswered},
    // A reply counts only with the request-id of the request.
    {"answer to another request", TSimMode::WrongId, 0, Expect::Unanswered},
    {"length beyond the datagram", TSimMode::BadLength, 0, Expect::Unanswered},
    {"flapping", TSimMode::Answer, 0, Expect::Answered},  // toggled by the test
    {"binary junk in every value", TSimMode::WrongTypes, 0, Expect::Either},
    {"genErr", TSimMode::ErrorStatus, 0, Expect::Either},
    {"noSuchName outside the request", TSimMode::BadIndex, 0, Expect::Either},
    {"good, last", TSimMode::Answer, 0, Expect::Answered},
};
constexpr size_t kFlapping = 8;

class AgentFaults : public testing::FleetTest {};

TEST_F(AgentFaults, MisbehavingRoutersNeitherStopTheEngineNorReachTheRows) {
  constexpr size_t n = sizeof kCases / sizeof kCases[0];
  StartFleet(
      n, [](size_t i) { return kCases[i].delayMs; }, kTimeoutMs);
  ASSERT_FALSE(HasFatalFailure());
  testing::LogOnFailure dump{*folder};
  for (size_t i = 0; i < n; ++i) sim[i].SetMode(kCases[i].mode);

  // The flapping router changes every 4 s: answers, retries and new polls meet both sides.
  std::atomic<bool> flapping{true};
  std::thread flap([&] {
    bool on = true;
    while (flapping.load()) {
      for (int k = 0; k < 40 && flapping.load(); ++k) usleep(100000);
      on = !on;
      sim[kFlapping].SetMode(on ? TSimMode::Answer : TSimMode::Silent);
    }
  });

  // Two rounds of polls and the retries of the unanswered ones.
  const bool rounds = WaitUntil(
      [&] { return sim[0].pollAnswers.load() >= 2 && sim[n - 1].pollAnswers.load() >= 2; }, 100000);
  std::this_thread::sleep_for(std::chrono::seconds(12));
  flapping.store(false);
  flap.join();
  ASSERT_TRUE(rounds) << "the good routers were not polled twice";

  // Still scanning, still answering its port.
  ASSERT_TRUE(client.Send("get stat_mon"));
  EXPECT_EQ(client.Line(3000), "stat_mon 3");
  EXPECT_TRUE(engine->Running());
  StopFleet();

  auto rows = testing::StatsPerDevice(env);
  std::map<unsigned, long long> fails;
  for (auto& r : testing::RootRows(env, "select device_id,count(*) from fails group by device_id"))
    if (r.size() == 2)
      fails[static_cast<unsigned>(std::atol(r[0].c_str()))] = std::atoll(r[1].c_str());
  for (size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(kCases[i].what);
    const unsigned id = static_cast<unsigned>(i + 1);
    EXPECT_GE(sim[i].polls.load(), 2u) << "polled again and again";
    if (i == kFlapping) {
      EXPECT_EQ(rows[id], static_cast<long long>(sim[i].pollAnswers.load()));
      continue;
    }
    if (kCases[i].expect == Expect::Answered) {
      EXPECT_EQ(rows[id], static_cast<long long>(sim[i].pollAnswers.load()));
      EXPECT_GE(rows[id], 2);
      EXPECT_EQ(fails[id], 0);
    } else if (kCases[i].expect == Expect::Unanswered) {
      EXPECT_EQ(rows[id], 0);
      EXPECT_GE(fails[id], 1);
    }
  }
  std::cout << "[ figures ] requests per router:";
  for (size_t i = 0; i < n; ++i)
    std::cout << "\n  " << kCases[i].what << ": requests " << sim[i].requests.load() << ", polls "
              << sim[i].polls.load() << ", answered " << sim[i].pollAnswers.load()
              << ", stats rows " << rows[static_cast<unsigned>(i + 1)] << ", fails rows "
              << fails[static_cast<unsigned>(i + 1)];
  std::cout << "\n";
  // No statement was refused for a router's bytes.
  for (const auto& l : folder->Log()) EXPECT_NE(l.rfind("ERR ", 0), 0u) << l;
  // The junk values reached no number column: its row has the missing values.
  auto junk = testing::RootRows(env, "select level,channel,uptime from stats where device_id=10");
  for (auto& r : junk)
    for (auto& v : r) EXPECT_TRUE(v == "NULL" || v == "0" || v == "-1" || v == "-999") << v;
}

}  // namespace
}  // namespace kv
