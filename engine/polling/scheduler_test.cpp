#include "engine/polling/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/core/device_table.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/results/day_sums.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

TMainDbRec Device(uint32_t id, int32_t perioda, bool trap = false, bool enabled = true) {
  TMainDbRec d;
  d.id = id;
  d.ip1 = "127.0.0.1";
  d.community = "public";
  d.perioda = perioda;
  d.trap = trap;
  d.enabled = enabled;
  d.product = "KV-Router";
  return d;
}

// An engine thread that is never started, with a pool of plain records standing in for the
// workers, on a clock the test moves.
class SchedulerTest : public ::testing::Test {
 protected:
  void SetUp() override { TrapRestartPeriod.store(3600); }
  void TearDown() override { engine_.reset(); }
  // The device table as a re-read would leave it.
  void SetDevices(std::vector<TMainDbRec> devices) {
    TEngineTables& tb = engine_->Tables;
    tb.MainDb.clear();
    for (THist& h : tb.Hist) h.IdxMain = -1;
    for (TMainDbRec& d : devices) {
      bool found;
      d.IdxHist = FindOrAddDeviceState(*engine_, d, static_cast<int32_t>(tb.MainDb.size()), found);
      tb.MainDb.push_back(d);
    }
    engine_->Db.PrvniCteniDevices = false;
  }
  void MakePool(int n) {
    for (int i = 0; i < n; ++i)
      engine_->Tables.PollThreads.Workers[i] = std::make_unique<TSnmpThread>(false, i + 1);
    engine_->Tables.PollThreads.Count = n;
  }
  TSnmpThread& Worker(int i) { return engine_->Tables.PollThreads[i]; }
  THist& HistOf(uint32_t id) {
    return engine_->Tables.Hist[static_cast<size_t>(engine_->Tables.HistIndexOf(id))];
  }
  // One second: the schedule, then a turn of dispatch and collection.
  void Second() {
    clock_.Advance(1000);
    ScheduleDevices(*engine_);
    Turn();
  }
  void Turn() {
    DispatchPolls(*engine_);
    CollectPollResults(*engine_);
    ProcessTimeoutQueue(*engine_);
  }
  // The worker holding the job ends it (as the worker thread would).
  void Finish(int i, bool timeOut = false) {
    Worker(i).TimeOut = timeOut;
    // An answer carries the traffic counters; one without them counts as unanswered.
    if (!timeOut) Worker(i).data.rx = "1";
    Worker(i).Active.store(false);
  }
  // Seconds until `n` workers hold a job (the devices were armed to fall due at once).
  void UntilBusy(int n) {
    for (int s = 0; s < 3 && Busy() < n; ++s) Second();
  }
  int Busy() {
    int n = 0;
    for (int i = 0; i < engine_->Tables.PollThreads.Count; ++i)
      n += Worker(i).Active.load() ? 1 : 0;
    return n;
  }

  ScopedTempFolder dir_;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000};
  std::unique_ptr<testing::TTestEngine> engine_ = std::make_unique<testing::TTestEngine>();
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(SchedulerTest, PollsEachDeviceAtItsPeriod) {
  SetDevices({Device(1, 60), Device(2, 120)});
  MakePool(2);
  ArmPollCountdowns(*engine_);
  std::vector<int> handOuts1, handOuts2;
  for (int s = 1; s <= 250; ++s) {
    Second();
    for (int w = 0; w < 2; ++w) {
      if (!Worker(w).Active.load()) continue;
      (Worker(w).IdxHistDb == engine_->Tables.HistIndexOf(1) ? handOuts1 : handOuts2).push_back(s);
      Finish(w);
    }
    Turn();
  }
  // Armed to fall due at the next run; then exactly one period apart.
  EXPECT_EQ(handOuts1, (std::vector<int>{1, 61, 121, 181, 241}));
  EXPECT_EQ(handOuts2, (std::vector<int>{1, 121, 241}));
  EXPECT_EQ(engine_->NumMonitorActiv, 0);
  EXPECT_EQ(HistOf(1).Vyslane, 5);
}

TEST_F(SchedulerTest, EmptyQueueTouchesNoWorker) {
  MakePool(3);
  Worker(1).IPThread1 = "untouched";
  DispatchPolls(*engine_);
  for (int w = 0; w < 3; ++w) {
    EXPECT_FALSE(Worker(w).Active.load());
    EXPECT_FALSE(Worker(w).Valid.load());
  }
  EXPECT_EQ(Worker(1).IPThread1, "untouched");
}

TEST_F(SchedulerTest, DisabledDeviceIsNeverQueuedButItsDelayedMessageFallsDue) {
  SetDevices({Device(1, 60, false, false)});
  MakePool(1);
  ArmPollCountdowns(*engine_);
  HistOf(1).TimeDelay = 3;
  HistOf(1).JeVypadekMsg = true;
  for (int s = 1; s <= 3; ++s) Second();
  EXPECT_TRUE(HistOf(1).JeVypadekMsg);
  Second();
  EXPECT_FALSE(HistOf(1).JeVypadekMsg) << "the outage rows are added when the delay has run out";
  for (int s = 0; s < 200; ++s) Second();
  EXPECT_EQ(Busy(), 0);
  EXPECT_TRUE(engine_->FrontaProVyslane.empty());
  EXPECT_EQ(engine_->NumMonitorActiv, 0);
}

TEST_F(SchedulerTest, SilentTrapDeviceIsProcessedAsUnansweredOncePerPeriod) {
  SetDevices(
      {Device(1, 300, true), Device(2, 60), Device(3, 120, true), Device(4, 30, true, false)});
  MakePool(1);
  ArmPollCountdowns(*engine_);
  const int32_t b = engine_->Tables.HistIndexOf(1);
  TSnmpThread& spare = engine_->Tables.SpareSnmpThread;
  spare.IdxHistDb = -7;
  EXPECT_EQ(HistOf(1).Timeout, 360) << "period + 60 at creation";
  std::vector<int> silent;
  for (int s = 1; s <= 1000; ++s) {
    clock_.Advance(1000);
    spare.IdxHistDb = -7;
    ScheduleDevices(*engine_);
    if (spare.IdxHistDb == b) {
      silent.push_back(s);
      EXPECT_TRUE(spare.TimeOut);
      EXPECT_FALSE(spare.Valid.load()) << "taken back by the result processing";
      EXPECT_EQ(HistOf(1).Timeout, 300);
    }
    if (Worker(0).Active.load()) Finish(0);
    Turn();
  }
  EXPECT_EQ(silent, (std::vector<int>{361, 662, 963}));
  EXPECT_EQ(TrapRestartPeriod.load(), 120) << "the shortest period of the enabled trap devices";
}

TEST_F(SchedulerTest, PollStillRunningAtItsNextPeriodIsNeverQueuedTwice) {
  SetDevices({Device(1, 10)});
  MakePool(2);
  ArmPollCountdowns(*engine_);
  Second();
  Second();
  ASSERT_EQ(Busy(), 1);
  const int32_t b = engine_->Tables.HistIndexOf(1);
  // The first attempt stays unanswered for longer than a period: not queued again.
  for (int s = 0; s < 30; ++s) Second();
  EXPECT_EQ(Busy(), 1);
  EXPECT_TRUE(engine_->FrontaProVyslane.empty());
  EXPECT_EQ(engine_->NumMonitorActiv, 1);

  // The first attempt ends unanswered and is retried (the no-answer handling queues it).
  Finish(0, true);
  Worker(0).Valid.store(false);
  engine_->FrontaTimeoutu.push_back(b);
  HistOf(1).Queued = false;
  HistOf(1).MonitorActiv = true;
  Turn();
  Turn();
  ASSERT_EQ(Busy(), 1);
  EXPECT_EQ(HistOf(1).PocDotazu, 2);
  // The next period comes while the retry is held: the device is not queued again, and the
  // held job's result counts for the new poll.
  for (int s = 0; s < 30; ++s) {
    Second();
    EXPECT_EQ(Busy(), 1);
    EXPECT_EQ(std::count(engine_->FrontaProVyslane.begin(), engine_->FrontaProVyslane.end(), b), 0);
  }
  EXPECT_EQ(HistOf(1).PocDotazu, 0) << "a new poll began";
  EXPECT_EQ(engine_->NumMonitorActiv, 1);
  for (int w = 0; w < 2; ++w)
    if (Worker(w).Active.load()) Finish(w);
  Turn();
  EXPECT_EQ(engine_->NumMonitorActiv, 0);
  EXPECT_FALSE(HistOf(1).MonitorActiv);
}

TEST_F(SchedulerTest, DeviceRemovedWhileQueuedHeldOrWaitingForRetry) {
  SetDevices({Device(1, 60), Device(2, 60), Device(3, 60)});
  MakePool(1);
  ArmPollCountdowns(*engine_);
  clock_.Advance(1000);
  ScheduleDevices(*engine_);
  clock_.Advance(1000);
  ScheduleDevices(*engine_);
  ASSERT_EQ(engine_->FrontaProVyslane.size(), 3u);
  ASSERT_EQ(engine_->NumMonitorActiv, 3);
  DispatchPolls(*engine_);  // device 1 is held by the one worker
  ASSERT_EQ(Worker(0).IdxHistDb, engine_->Tables.HistIndexOf(1));
  const int32_t b3 = engine_->Tables.HistIndexOf(3);

  // A re-read without devices 1 and 2 (2 is still queued, 1 held), 3 waits for a retry.
  SetDevices({Device(3, 60)});
  engine_->FrontaProVyslane.clear();
  engine_->FrontaProVyslane.push_back(engine_->Tables.HistIndexOf(2));
  HistOf(3).Queued = false;
  engine_->FrontaTimeoutu.push_back(b3);
  SetDevices({});
  Finish(0);
  Turn();  // the held result is collected, the retry dropped
  Turn();  // the queued entry dropped
  EXPECT_TRUE(engine_->FrontaProVyslane.empty());
  EXPECT_TRUE(engine_->FrontaTimeoutu.empty());
  EXPECT_EQ(Busy(), 0);
  EXPECT_EQ(engine_->NumMonitorActiv, 0);
  for (uint32_t id : {1u, 2u, 3u}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(HistOf(id).MonitorActiv);
    EXPECT_FALSE(HistOf(id).Queued);
    EXPECT_EQ(HistOf(id).IdxMain, -1);
  }

  // Back in the table, each is polled again with its sums kept.
  HistOf(2).Vyslane = 40;
  SetDevices({Device(1, 60), Device(2, 60), Device(3, 60)});
  std::vector<int32_t> polled;
  for (int s = 0; s < 70 && polled.size() < 3; ++s) {
    Second();
    if (Worker(0).Active.load()) {
      polled.push_back(Worker(0).IdxHistDb);
      Finish(0);
      Turn();
    }
  }
  std::sort(polled.begin(), polled.end());
  EXPECT_EQ(polled, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(HistOf(2).Vyslane, 41);
}

// The retry limit: a retry is given up when the device's next period comes before a retry
// could finish, judged by the polls under way per worker and the reply time-out.
TEST_F(SchedulerTest, TimeoutQueueRetriesOrGivesUp) {
  SetDevices({Device(1, 60), Device(2, 60)});
  MakePool(1);
  engine_->Settings.TimeOutSnmp = 10000;
  struct Case {
    int32_t numActive;
    int32_t timeout;
    bool retried;
  };
  // limit = (numActive div 1 worker) x 10 s
  const Case cases[] = {{3, 29, false},
                        {3, 30, true},
                        {1, 9, false},
                        {1, 10, true},
                        {0, 0, true},
                        // 100,000 polls under way on one worker with a time-out of 2,000,000 s:
                        // a limit beyond 32 bits, no retry before the period
                        {100000, INT32_MAX, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.numActive) + " " + std::to_string(c.timeout));
    engine_->Settings.TimeOutSnmp = c.numActive == 100000 ? 2000000000 : 10000;
    engine_->FrontaProVyslane.clear();
    HistOf(1) = THist{};
    HistOf(1).id = 1;
    HistOf(1).IdxMain = 0;
    HistOf(1).MonitorActiv = true;
    HistOf(1).Timeout = c.timeout;
    engine_->NumMonitorActiv = c.numActive;
    engine_->FrontaTimeoutu = {engine_->Tables.HistIndexOf(1)};
    ProcessTimeoutQueue(*engine_);
    EXPECT_TRUE(engine_->FrontaTimeoutu.empty());
    EXPECT_EQ(engine_->FrontaProVyslane.size(), c.retried ? 1u : 0u);
    EXPECT_EQ(HistOf(1).MonitorActiv, c.retried);
    EXPECT_EQ(engine_->NumMonitorActiv, c.retried ? c.numActive : std::max(0, c.numActive - 1));
  }
}

TEST_F(SchedulerTest, DispatchCopiesTheDeviceAndPublishes) {
  TMainDbRec d = Device(5, 60);
  d.ip2 = "10.0.0.2";
  d.ip3 = "10.0.0.3";
  d.community = "secret";
  d.snmp_prot = 1;
  d.v3_username = "u";
  d.v3_authentication = 2;
  d.v3_authpsw = "apw";
  d.v3_privacy = 2;
  d.v3_privpsw = "ppw";
  SetDevices({d});
  MakePool(1);
  HistOf(5).Pref1 = 2;
  engine_->FrontaProVyslane.push_back(engine_->Tables.HistIndexOf(5));
  HistOf(5).Queued = true;
  DispatchPolls(*engine_);
  TSnmpThread& w = Worker(0);
  EXPECT_TRUE(w.Valid.load());
  EXPECT_TRUE(w.Active.load());
  EXPECT_EQ(w.IPThread2, "10.0.0.2");
  EXPECT_EQ(w.IPThread3, "10.0.0.3");
  EXPECT_EQ(w.Pref1, 2);
  EXPECT_EQ(w.Community, "secret");
  EXPECT_EQ(w.snmp_prot, 1);
  EXPECT_EQ(w.V3Par.v3_username, "u");
  EXPECT_EQ(w.V3Par.v3_authentication, 2);
  EXPECT_EQ(w.V3Par.v3_privpsw, "ppw");
  EXPECT_EQ(HistOf(5).PocDotazu, 1);
  EXPECT_EQ(HistOf(5).Timeout, 60) << "the countdown is armed at the first hand-out";
  EXPECT_FALSE(HistOf(5).NastavCasovac);
  EXPECT_TRUE(w.ReadDecr) << "a new device reads its description";
  EXPECT_TRUE(engine_->Tables.MainDb[0].Dotazano);
}

// A period of N minutes is N x 60 s between two polls whatever the load: the one-second jobs
// may run late (busy turns), which delays a poll but never moves the next one.
TEST_F(SchedulerTest, BusyTurnsDelayAPollButNeverMoveTheNext) {
  struct Case {
    const char* what;
    std::vector<int64_t> gapsMs;  // the time between two runs of the one-second jobs, cycled
  };
  const Case cases[] = {
      {"idle: the jobs run every second", {1000}},
      {"every run late by 0.9 s", {1900}},
      {"a busy turn now and then", {1000, 1000, 3700, 1000, 1200}},
      {"an engine that stalls for longer than a period", {1000, 1000, 75000, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_ = std::make_unique<testing::TTestEngine>();
    SetDevices({Device(1, 60), Device(2, 300)});
    MakePool(2);
    ArmPollCountdowns(*engine_);
    const int64_t start = 0;
    int64_t now = start;
    int64_t maxGap = *std::max_element(c.gapsMs.begin(), c.gapsMs.end());
    std::vector<int64_t> polls1, polls2;
    for (size_t i = 0; now < 1800000; ++i) {
      const int64_t gap = c.gapsMs[i % c.gapsMs.size()];
      clock_.Advance(gap);
      now += gap;
      ScheduleDevices(*engine_);
      Turn();
      for (int w = 0; w < 2; ++w) {
        if (!Worker(w).Active.load()) continue;
        (Worker(w).IdxHistDb == engine_->Tables.HistIndexOf(1) ? polls1 : polls2).push_back(now);
        Finish(w);
      }
      Turn();
    }
    // The first poll comes at the first run; poll k falls due k periods after it (its slot)
    // and is handed out at the first run at or after it; a slot missed whole is skipped,
    // never shifted.
    for (auto [polls, period] : {std::pair{&polls1, 60000}, std::pair{&polls2, 300000}}) {
      SCOPED_TRACE(period);
      ASSERT_FALSE(polls->empty());
      EXPECT_EQ(polls->front(), start + c.gapsMs[0]);
      for (int64_t at : *polls) {
        const int64_t late = (at - polls->front()) % period;
        EXPECT_LT(late, maxGap) << "handed out at " << at;
      }
      for (size_t k = 1; k < polls->size(); ++k)
        EXPECT_GT((*polls)[k] - (*polls)[k - 1], period - maxGap);
    }
    if (maxGap < 60000) {
      EXPECT_EQ(polls1.size(), 30u) << "one poll each minute of the half hour";
      EXPECT_EQ(polls2.size(), 6u);
    }
    EXPECT_EQ(engine_->NumMonitorActiv, 0);
  }
}

// The devices that fall due in one run are queued in the order of the device table.
TEST_F(SchedulerTest, DueDevicesQueuedInTableOrder) {
  SetDevices({Device(7, 60), Device(3, 120), Device(9, 60), Device(4, 60)});
  MakePool(1);
  ArmPollCountdowns(*engine_);
  auto ids = [&] {
    std::vector<uint32_t> out;
    for (int32_t b : engine_->FrontaProVyslane) out.push_back(engine_->Tables.Hist[b].id);
    return out;
  };
  for (int s = 0; s < 3 && engine_->FrontaProVyslane.empty(); ++s) {
    clock_.Advance(1000);
    ScheduleDevices(*engine_);
  }
  EXPECT_EQ(ids(), (std::vector<uint32_t>{7, 3, 9, 4}));
  // One worker takes them one by one over some seconds; a minute after the first slot the
  // ones due again are queued in table order.
  std::vector<uint32_t> queuedAgain;
  for (int s = 0; s < 61 && queuedAgain.empty(); ++s) {
    Turn();
    if (Worker(0).Active.load()) Finish(0);
    Turn();
    clock_.Advance(1000);
    ScheduleDevices(*engine_);
    if (engine_->FrontaProVyslane.size() >= 3 && s > 10) queuedAgain = ids();
  }
  EXPECT_EQ(queuedAgain, (std::vector<uint32_t>{7, 9, 4}));
}

// A device switched to trap mode while its poll runs: the poll ends whatever the mode and the
// count of polls under way follows; switched back, the device is polled again at its period.
// A poll that ends unanswered after the switch counts no outage: a trap-mode device's outage is
// its silence for a whole period.
TEST_F(SchedulerTest, SwitchToTrapModeDuringAPollEndsThePoll) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "unanswered");
    engine_ = std::make_unique<testing::TTestEngine>();
    SetDevices({Device(1, 60), Device(2, 60)});
    MakePool(2);
    ArmPollCountdowns(*engine_);
    UntilBusy(2);
    ASSERT_EQ(Busy(), 2);
    ASSERT_EQ(engine_->NumMonitorActiv, 2);
    SetDevices({Device(1, 60, true), Device(2, 60)});
    for (int w = 0; w < 2; ++w) Finish(w, !answered && Worker(w).IdxHistDb == 0);
    Turn();
    EXPECT_FALSE(HistOf(1).MonitorActiv);
    EXPECT_EQ(engine_->NumMonitorActiv, 0) << "only the polls really running";
    EXPECT_EQ(HistOf(1).PocVypadku, 0) << "no outage counted for the ended poll";
    EXPECT_TRUE(engine_->FrontaTimeoutu.empty());
    for (int s = 0; s < 30; ++s) Second();
    SetDevices({Device(1, 60), Device(2, 60)});
    int polled = 0;
    for (int s = 0; s < 60; ++s) {
      Second();
      for (int w = 0; w < 2; ++w)
        if (Worker(w).Active.load()) {
          polled += Worker(w).IdxHistDb == 0 ? 1 : 0;
          Finish(w);
        }
      Turn();
      EXPECT_EQ(engine_->NumMonitorActiv, 0);
    }
    EXPECT_EQ(polled, 1) << "due at once when switched back, then once a period";
  }
}

// The same when the poll waits in the poll queue or for its retry at the switch: it ends there
// and is not handed out, and nothing it held back is written.
TEST_F(SchedulerTest, SwitchToTrapModeEndsAQueuedOrRetryingPoll) {
  for (bool retrying : {false, true}) {
    SCOPED_TRACE(retrying ? "waiting for its retry" : "queued");
    engine_ = std::make_unique<testing::TTestEngine>();
    SetDevices({Device(1, 60), Device(2, 60)});
    MakePool(1);
    ArmPollCountdowns(*engine_);
    UntilBusy(1);
    ASSERT_EQ(engine_->NumMonitorActiv, 2);
    ASSERT_EQ(Worker(0).IdxHistDb, 0) << "device 1 held, device 2 queued";
    const int32_t b2 = engine_->Tables.HistIndexOf(2);
    if (retrying) {
      engine_->FrontaProVyslane.clear();
      HistOf(2).Queued = false;
      HistOf(2).PocDotazu = 1;
      HistOf(2).SqlTimeout = "INSERT INTO fails (device_id,time) VALUES (2,Now())";
      engine_->FrontaTimeoutu.push_back(b2);
    }
    SetDevices({Device(1, 60), Device(2, 60, true)});
    Finish(0);
    Turn();
    Turn();
    EXPECT_EQ(Busy(), 0) << "a trap-mode device is not polled";
    EXPECT_TRUE(engine_->FrontaProVyslane.empty());
    EXPECT_TRUE(engine_->FrontaTimeoutu.empty());
    EXPECT_FALSE(HistOf(2).MonitorActiv);
    EXPECT_FALSE(HistOf(2).Queued);
    EXPECT_TRUE(HistOf(2).SqlTimeout.empty());
    EXPECT_EQ(engine_->NumMonitorActiv, 0);
  }
}

// A device that enters trap mode takes the trap-mode countdown (its period plus 60 s of
// silence), whatever its polled countdown was; and every silent period of a trap-mode device
// counts as one request without an answer, whenever its state record was made.
TEST_F(SchedulerTest, DeviceEnteringTrapModeOneRuleForCountdownAndLoss) {
  SetDevices({Device(1, 3600), Device(2, 60)});
  MakePool(2);
  ArmPollCountdowns(*engine_);
  UntilBusy(2);
  for (int w = 0; w < 2; ++w) Finish(w);
  Turn();
  ASSERT_EQ(engine_->NumMonitorActiv, 0);
  // Device 2's state record as the day change leaves it (one request counted, none answered);
  // device 1's as the first reading made it (nothing counted).
  ResetDaySums(HistOf(2), Now());
  HistOf(1).Vyslane = HistOf(1).Prijate = 0;
  SetDevices({Device(1, 120, true), Device(2, 120, true)});
  const int32_t b1 = engine_->Tables.HistIndexOf(1);
  TSnmpThread& spare = engine_->Tables.SpareSnmpThread;
  std::vector<int> silent;
  for (int s = 1; s <= 400; ++s) {
    clock_.Advance(1000);
    spare.IdxHistDb = -7;
    ScheduleDevices(*engine_);
    if (spare.IdxHistDb == b1 || (spare.IdxHistDb >= 0 && silent.empty())) silent.push_back(s);
  }
  ASSERT_FALSE(silent.empty());
  EXPECT_GE(silent.front(), 179) << "silent for its period plus 60 s, not its polled countdown";
  EXPECT_LE(silent.front(), 181);
  EXPECT_DOUBLE_EQ(DayLoss(HistOf(1)), 100.0);
  EXPECT_DOUBLE_EQ(DayLoss(HistOf(2)), 100.0);
}

// A lowered period takes effect at the re-read: the countdown becomes at most the new period,
// for polled and trap-mode devices, also after a mistyped huge period.
TEST_F(SchedulerTest, LoweredPeriodTakesEffectAtTheReRead) {
  struct Case {
    const char* what;
    int32_t before;
    bool trap;
    int maxSeconds;  // to the next poll or silence check after the re-read
  };
  const Case cases[] = {
      {"polled, a day to a minute", 1440 * 60, false, 61},
      {"polled, a huge period corrected", kMaxPeriodSeconds, false, 61},
      {"trap mode, a day to a minute", 1440 * 60, true, 121},
      {"trap mode, a huge period corrected", kMaxPeriodSeconds, true, 121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    engine_ = std::make_unique<testing::TTestEngine>();
    SetDevices({Device(1, c.before, c.trap)});
    MakePool(1);
    ArmPollCountdowns(*engine_);
    for (int s = 0; s < 5; ++s) {
      Second();
      if (Worker(0).Active.load()) Finish(0);
      Turn();
    }
    EXPECT_GT(HistOf(1).Timeout, 3600) << "the old countdown runs";
    SetDevices({Device(1, 60, c.trap)});
    TSnmpThread& spare = engine_->Tables.SpareSnmpThread;
    int at = 0;
    for (int s = 1; s <= 200 && at == 0; ++s) {
      spare.IdxHistDb = -7;
      Second();
      if (Worker(0).Active.load() || spare.IdxHistDb == 0) at = s;
      if (Worker(0).Active.load()) Finish(0);
      Turn();
    }
    EXPECT_GT(at, 0);
    EXPECT_LE(at, c.maxSeconds);
  }
}

// Period arithmetic in 64 bits and clamped: minutes to seconds and a trap-mode device's
// allowed silence, at the largest values too.
TEST(Periods, SecondsAndTrapSilenceClamped) {
  struct Case {
    int64_t minutes;
    int32_t seconds;
  };
  const Case cases[] = {{1, 60},
                        {1440, 86400},
                        {0, 0},
                        {-3, 0},
                        {35791394, kMaxPeriodSeconds},
                        {INT64_MAX, kMaxPeriodSeconds},
                        {INT64_MIN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(PeriodSeconds(c.minutes), c.seconds);
  }
  EXPECT_EQ(TrapSilenceSeconds(60), 120);
  EXPECT_EQ(TrapSilenceSeconds(kMaxPeriodSeconds), kMaxPeriodSeconds + 60);
  EXPECT_EQ(TrapSilenceSeconds(INT32_MAX), kMaxPeriodSeconds + 60);
  EXPECT_EQ(TrapSilenceSeconds(-5), 60);
  EXPECT_GT(kMaxPeriodSeconds + 60, 0);
}

// A trap-mode device that reports a huge period is checked for silence once that period (and
// 60 s) has passed, not every second.
TEST_F(SchedulerTest, HugeTrapPeriodNeverOverflowsTheSilenceCountdown) {
  SetDevices({Device(1, INT32_MAX, true)});
  MakePool(1);
  ArmPollCountdowns(*engine_);
  TSnmpThread& spare = engine_->Tables.SpareSnmpThread;
  for (int s = 0; s < 120; ++s) {
    spare.IdxHistDb = -7;
    Second();
    EXPECT_EQ(spare.IdxHistDb, -7) << "processed as silent after " << s << " s";
  }
  EXPECT_GT(HistOf(1).Timeout, 0);
}

// The model-name table is read from models.ini beside the settings, our defaults for what the
// file does not name; the defaults carry the markers that the poll's OID rules look for, so a
// router whose product name came from the table keeps its switch count, temperature and
// voltage polled.
TEST(OidTable, ModelNamesFromTheirFileDefaultsKeepTheMarkers) {
  ScopedTempFolder dir;
  ScopedProgramFolder folder(dir.Path());
  ReadModelNames();
  auto kinds = [](const std::string& product) {
    TMainDbRec d;
    d.product = product;
    d.firmware = "3.0.7";
    d.read_temp_volt = true;
    TSnmpThread w(false);
    FillPollRequest(d, false, w);
    return w.OIDThread;
  };
  auto has = [](const std::vector<std::string>& k, const char* kind) {
    return std::find(k.begin(), k.end(), kind) != k.end();
  };
  for (int32_t i = kFirstModelIndex + 1; i <= kLastModelIndex; ++i) {
    SCOPED_TRACE(ModelName(i));
    const std::vector<std::string> k = kinds(ModelName(i));
    EXPECT_TRUE(has(k, "21") && has(k, "41") && has(k, "42")) << "switches, temperature, voltage";
  }
  EXPECT_EQ(ModelName(kFirstModelIndex), DefaultModelName(kFirstModelIndex));

  ASSERT_TRUE(
      WriteFileBytes(ModelNamesPath(), "[Models]\r\n5=LTE Router X V3\r\n7=\r\n2=Base Router\r\n"));
  ReadModelNames();
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1.5"), "LTE Router X V3");
  EXPECT_EQ(FirstModelName(), "Base Router");
  EXPECT_EQ(ModelName(7), DefaultModelName(7)) << "an empty name keeps the default";
  EXPECT_EQ(ModelName(6), DefaultModelName(6));

  ASSERT_TRUE(DeleteFile(ModelNamesPath()));
  ReadModelNames();
  EXPECT_EQ(ModelName(5), DefaultModelName(5)) << "without the file, the defaults";
  EXPECT_EQ(FirstModelName(), DefaultModelName(kFirstModelIndex));
}

// The OID kinds of the first request and the switches, by product, firmware and settings.
TEST(FillPollRequest, KindsBySwitches) {
  const std::vector<std::string> base = {"3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",
                                         "12", "13", "14", "15", "16", "17", "19", "20", "22"};
  struct Case {
    const char* product;
    const char* firmware;
    bool tempVolt, gps, location, readDescription;
    std::vector<std::string> extra;
    bool sw1, sigq, tepnap, cislosim, dgps, readDecr;
  };
  const std::string first(FirstModelName());
  const Case cases[] = {
      {"LTE-V2", "3.0.3", false, false, false, false, {"21"}, 1, 0, 0, 0, 0, 0},
      {"V2", "3.0.7", true, false, false, false, {"40"}, 0, 1, 0, 1, 0, 0},  // 2 characters
      {"lte-v3", "3.0.4", true, false, false, false, {"21", "41", "42"}, 1, 0, 1, 0, 0, 0},
      {"lte-v3", "3.0.3", true, false, false, false, {"21"}, 1, 0, 0, 0, 0, 0},
      {"LTE-V1", "3.0.4", true, false, false, false, {}, 0, 0, 0, 0, 0, 0},
      {"LTE-V1", "3.0.5", false, false, false, false, {}, 0, 0, 0, 1, 0, 0},
      {first.c_str(), "3.0.5", false, false, false, false, {}, 0, 0, 0, 0, 0, 0},
      {"LTE-V1", "3.0.7", false, true, false, false, {"40", "32", "33"}, 0, 1, 0, 1, 1, 0},
      {"LTE-V1", "", false, false, true, true, {"23", "43", "24"}, 0, 0, 0, 0, 0, 1},
      {"LTE-V1", "", false, false, false, true, {"23", "43"}, 0, 0, 0, 0, 0, 1},
      {"X", "", false, false, false, false, {"23", "43"}, 0, 0, 0, 0, 0, 1},  // 1 character
      {"", "", false, false, true, false, {"23", "43", "24"}, 0, 0, 0, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.firmware);
    TMainDbRec d;
    d.product = c.product;
    d.firmware = c.firmware;
    d.read_temp_volt = c.tempVolt;
    d.read_gps = c.gps;
    d.read_location = c.location;
    d.ReadMsg3 = false;
    TSnmpThread w(false);
    w.OIDThread = {"99"};
    FillPollRequest(d, c.readDescription, w);
    std::vector<std::string> want = base;
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(w.OIDThread, want);
    EXPECT_EQ(w.DotazSwitch1, c.sw1);
    EXPECT_EQ(w.DotazSignalQ, c.sigq);
    EXPECT_EQ(w.DotazTepNap, c.tepnap);
    EXPECT_EQ(w.DotazCisloSIM, c.cislosim);
    EXPECT_EQ(w.DotazGps, c.dgps);
    EXPECT_EQ(w.ReadDecr, c.readDecr);
    EXPECT_EQ(w.ReadMsg3, c.readDecr) << "the description read brings the third request";
    EXPECT_EQ(d.ReadMsg3, c.readDecr);
    EXPECT_FALSE(w.Msg3Ok);
  }
  // A device whose third request is still due asks for it without the description.
  TMainDbRec d;
  d.product = "LTE-V1";
  d.ReadMsg3 = true;
  TSnmpThread w(false);
  FillPollRequest(d, false, w);
  EXPECT_FALSE(w.ReadDecr);
  EXPECT_TRUE(w.ReadMsg3);
}

TEST(NeededPollThreads, FromPeriodsAddressesAndTimeOut) {
  auto engine = std::make_unique<testing::TTestEngine>();
  TEngineContext& t = *engine;
  auto fill = [&](int n, int32_t perioda, int addresses, bool trap) {
    for (int i = 0; i < n; ++i) {
      TMainDbRec d;
      d.perioda = perioda;
      d.trap = trap;
      if (addresses > 0) d.ip1 = "a";
      if (addresses > 1) d.ip2 = "b";
      if (addresses > 2) d.ip3 = "c";
      t.Tables.MainDb.push_back(d);
    }
  };
  t.MaxPerioda = 60;
  t.Settings.TimeOutSnmp = 10000;
  fill(120, 60, 1, false);
  EXPECT_EQ(NeededPollThreads(t), 21);
  // Three addresses count three times; trap devices and devices without address once.
  t.Tables.MainDb.clear();
  fill(40, 60, 3, false);
  EXPECT_EQ(NeededPollThreads(t), 21);
  t.Tables.MainDb.clear();
  fill(60, 60, 3, true);
  fill(60, 60, 0, false);
  EXPECT_EQ(NeededPollThreads(t), 21);
  // Halves round to even: 2.5 gives 2, 3.5 gives 4.
  t.Tables.MainDb.clear();
  fill(15, 60, 1, false);
  EXPECT_EQ(NeededPollThreads(t), 3);
  fill(6, 60, 1, false);
  EXPECT_EQ(NeededPollThreads(t), 5);
  // A product beyond 32 bits (20,000 devices, a day's period, a long time-out) and the cap.
  t.Tables.MainDb.clear();
  t.MaxPerioda = 86400;
  t.Settings.TimeOutSnmp = 2000000;
  fill(20000, 86400, 3, false);
  EXPECT_EQ(NeededPollThreads(t), 500);
  t.Tables.MainDb.clear();
  fill(100, 86400, 1, false);
  t.Settings.TimeOutSnmp = 8640;  // 100 x 8640 / 86400000 = 0.01
  EXPECT_EQ(NeededPollThreads(t), 1);
  // Zero and negative settings never divide and never give less than one worker.
  t.MaxPerioda = 0;
  EXPECT_EQ(NeededPollThreads(t), 2);
  t.MaxPerioda = -5;
  EXPECT_EQ(NeededPollThreads(t), 2);
  t.MaxPerioda = 60;
  t.Settings.TimeOutSnmp = -10;
  EXPECT_EQ(NeededPollThreads(t), 1);
  t.Settings.TimeOutSnmp = 10000;
  t.Tables.MainDb.clear();
  fill(10, 0, 1, false);
  fill(10, -60, 1, false);
  t.Settings.PeriodaMonitor = 1;
  EXPECT_EQ(NeededPollThreads(t), 4) << "a period that is not positive counts as the default";
  t.Tables.MainDb.clear();
  EXPECT_EQ(NeededPollThreads(t), 1);
}

}  // namespace
}  // namespace kv
