// The hand-over between the engine thread and real poll workers, many at once: 50 workers,
// 500 devices, several periods. Every device is handed out once a period and every result is
// collected once; run under ThreadSanitizer it shows the flags' ordering. The devices point at
// an address where nothing listens, so each job ends at once unanswered.
#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/polling/scheduler.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "protocols/snmpsend.h"

namespace kv {
namespace {

// The context switches of every poll worker thread of this process, by thread id.
std::map<int, long> WorkerSwitches() {
  std::map<int, long> out;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return out;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::string name;
    std::getline(std::ifstream(task + "/comm"), name);
    if (name != "TSnmpThread") continue;
    std::ifstream status(task + "/status");
    long n = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stol(line.substr(line.find(':') + 1));
    out[std::atoi(e->d_name)] = n;
  }
  closedir(dir);
  return out;
}

// A hand-out wakes the worker it hands the job to and no other: the idle workers stay asleep
// however many jobs go to one of them.
TEST(PollHandOver, HandOutWakesOnlyItsWorker) {
  SnmpDefaultTimeout.store(200);
  StopRequested.store(false);
  TPollThreads pool;
  CreatePollThreads(pool, 100);
  ASSERT_EQ(pool.Count, 100);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them asleep
  const std::map<int, long> before = WorkerSwitches();
  ASSERT_EQ(before.size(), 100u);
  constexpr int kJobs = 200;
  TSnmpThread& w = pool[0];
  for (int i = 0; i < kJobs; ++i) {
    // No address: the job ends at once, unanswered.
    w.IPThread1.clear();
    w.OIDThread = {"3"};
    w.Publish();
    while (w.Active.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    EXPECT_TRUE(w.TimeOut);
    w.Valid.store(false, std::memory_order_release);
  }
  const std::map<int, long> after = WorkerSwitches();
  // The worker that ran the jobs may have caught some of them while still spinning; every
  // other worker slept through.
  std::vector<long> woken;
  for (const auto& [tid, n] : after) woken.push_back(n - before.at(tid));
  std::sort(woken.begin(), woken.end());
  EXPECT_LE(woken[woken.size() - 2], 3) << "an idle worker was woken by another's hand-out";
  FreePollThreads(pool);
  SnmpDefaultTimeout.store(5000);
}

TEST(PollHandOver, FiftyWorkersFiveHundredDevices) {
  ScopedTempFolder dir;
  ScopedProgramFolder folderScope(dir.Path());
  ManualClock clock(EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000);
  ScopedClock clockScope(clock);
  SnmpDefaultTimeout.store(200);
  StopRequested.store(false);
  PollsHandled.store(0);
  {
    auto engine = std::make_unique<testing::TTestEngine>();
    TEngineContext& t = *engine;
    t.Db.PrvniCteniDevices = false;
    for (uint32_t id = 1; id <= 500; ++id) {
      TMainDbRec d;
      d.id = id;
      d.ip1 = "127.0.9.9";  // nothing listens: the request is refused at once
      d.ip2 = id % 3 == 0 ? "127.0.9.10" : "";
      d.community = "public";
      d.perioda = 60;
      d.enabled = true;
      d.product = "KV-Router";
      bool found;
      d.IdxHist = FindOrAddDeviceState(t, d, static_cast<int32_t>(t.Tables.MainDb.size()), found);
      t.Tables.MainDb.push_back(d);
    }
    CreatePollThreads(t.Tables.PollThreads, 50);
    ASSERT_EQ(t.Tables.PollThreads.Count, 50);
    ArmPollCountdowns(t);
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      // Seconds until the devices fall due.
      for (int s = 0; s < (round == 0 ? 2 : 61); ++s) {
        clock.Advance(1000);
        ScheduleDevices(t);
      }
      ASSERT_EQ(t.NumMonitorActiv, 500);
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (t.NumMonitorActiv > 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), end) << t.NumMonitorActiv << " left";
        DispatchPolls(t);
        CollectPollResults(t);
        ProcessTimeoutQueue(t);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      EXPECT_TRUE(t.FrontaProVyslane.empty());
      for (const THist& h : t.Tables.Hist) {
        ASSERT_EQ(h.Vyslane, round + 1) << h.id;
        ASSERT_FALSE(h.MonitorActiv);
        ASSERT_FALSE(h.Queued);
      }
    }
    FreePollThreads(t.Tables.PollThreads);
    EXPECT_EQ(PollThreadCount.load(), 0);
  }
  SnmpDefaultTimeout.store(5000);
}

}  // namespace
}  // namespace kv
