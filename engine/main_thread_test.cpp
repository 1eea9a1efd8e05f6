#include "engine/main_thread.h"

#include <gtest/gtest.h>

#include "engine/alerts/mac_conflicts.h"
#include "engine/control/commands.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;
using testing::WaitUntil;

// An engine thread that is never started; the test turns it by hand on a clock it moves.
class MainThreadTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandSlot.Clear();
    Citac61s.store(60);
    TrapHeartbeat.store(10);
    TrapRestartCountdown.store(0);
  }
  void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFileBytes(IniFilePath(), text)); }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "PELRIX.log"); }
  // Moves the clock by `ms` and turns once.
  void Step(int64_t ms) {
    clock_.Advance(ms);
    engine_->Turn();
  }

  ScopedTempFolder dir_;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000};
  std::unique_ptr<TMainThread> engine_ = std::make_unique<TMainThread>();
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(MainThreadTurnTest, StartStateLogsAndReadsTheStartDelay) {
  WriteIni("[Monitoring]\r\nStartDelay=30000\r\n");
  LogTrap.store(true);
  LogEmailSms.store(true);
  engine_->Turn();
  EXPECT_EQ(engine_->Ctx.Stav.load(), 1);
  EXPECT_FALSE(LogTrap.load());
  EXPECT_FALSE(LogEmailSms.load());
  EXPECT_EQ(engine_->DelayMainThread, 30000u);
  EXPECT_EQ(engine_->Ctx.DoMonitoringuZbyva.load(), 30u);
  EXPECT_TRUE(engine_->Db.PrvniCteniDevices);
  EXPECT_FALSE(engine_->Db.DBThreadPripojena);
  EXPECT_EQ(TrapRestartPeriod.load(), 3600);
  auto log = Log();
  const std::vector<std::string> expected = {"", "Start pelrix 002", "Start status (0)",
                                             "End status=0 (Next=1)"};
  ASSERT_GE(log.size(), expected.size());
  EXPECT_EQ(std::vector<std::string>(log.end() - 4, log.end()), expected);
}

TEST_F(MainThreadTurnTest, MissingStartDelayIsWrittenWithItsDefault) {
  WriteIni("[Monitoring]\r\nSnmpTimeOut=10000\r\n");
  engine_->Turn();
  EXPECT_EQ(engine_->DelayMainThread, 30000u);
  EXPECT_EQ(TIniFile(IniFilePath()).ReadString("Monitoring", "StartDelay", ""), "30000");
}

// With StartDelay 30000 "stat_mon" answers 1 for 30 s while the time left counts down; at 30 s
// the engine moves on.
TEST_F(MainThreadTurnTest, StartDelayCountsDownAndEnds) {
  WriteIni("[Monitoring]\r\nStartDelay=30000\r\n");
  engine_->Turn();
  struct Point {
    int64_t atMs;  // since the start state
    uint32_t secondsLeft;
  };
  const Point points[] = {{5, 29},     {999, 29},  {1000, 29}, {1001, 28},
                          {10500, 19}, {29000, 1}, {29001, 0}, {29999, 0}};
  int64_t now = 0;
  for (const Point& p : points) {
    Step(p.atMs - now);
    now = p.atMs;
    SCOPED_TRACE(p.atMs);
    EXPECT_EQ(engine_->Ctx.Stav.load(), 1);
    EXPECT_EQ(engine_->Ctx.DoMonitoringuZbyva.load(), p.secondsLeft);
    EXPECT_EQ(ExecuteCommand(engine_->Ctx, "get stat_mon"), "stat_mon 1");
  }
  // The wait is over; without a database the rebuild of today's sums fails and the start is
  // retried.
  Step(30000 - now);
  EXPECT_EQ(engine_->Ctx.Stav.load(), 101);
  EXPECT_EQ(ExecuteCommand(engine_->Ctx, "get stat_mon"), "stat_mon 101");
  auto log = Log();
  EXPECT_EQ(CountOf(log, "ERROR by reading stats"), 1);
  EXPECT_EQ(CountOf(log, "End status=1 (Next=2)"), 0);
  EXPECT_EQ(CountOf(log, "DB1 connect --------- NO"), 1);
}

TEST_F(MainThreadTurnTest, ManualStartThroughTheCommandSlotEndsTheWaitAtTheNextTurn) {
  WriteIni("[Monitoring]\r\nStartDelay=30000\r\n");
  engine_->Turn();
  Step(2000);
  ASSERT_EQ(engine_->Ctx.Stav.load(), 1);
  CommandSlot.Store("set start_mon 1");
  Step(5);
  EXPECT_TRUE(engine_->Ctx.StartMonRucne.load());
  EXPECT_EQ(engine_->Ctx.Stav.load(), 101) << "the wait ended (no database here)";
  std::string left;
  EXPECT_FALSE(CommandSlot.Take(left)) << "the command was taken at the top of the turn";
}

TEST_F(MainThreadTurnTest, ZeroAndNegativeStartDelaysStartAtTheNextTurn) {
  for (const char* delay : {"0", "-5000"}) {
    SCOPED_TRACE(delay);
    engine_ = std::make_unique<TMainThread>();
    WriteIni(std::string("[Monitoring]\r\nStartDelay=") + delay + "\r\n");
    engine_->Turn();
    EXPECT_EQ(engine_->Ctx.Stav.load(), 1);
    Step(5);
    EXPECT_EQ(engine_->Ctx.Stav.load(), 101) << "the wait ended (no database here)";
  }
}

// The timed jobs run once at least 1000 ms have passed since they last ran; a counter set to N
// acts on the (N+1)-th run.
TEST_F(MainThreadTurnTest, TimedJobsRunEachSecondAndCountersActOnTheTickAfterZero) {
  WriteIni("[Monitoring]\r\nStartDelay=600000\r\n");
  engine_->Turn();  // state 0: TLastTick := now
  uint32_t last = engine_->TLastTick;
  Step(999);
  EXPECT_EQ(engine_->TLastTick, last) << "not yet";
  EXPECT_EQ(TrapHeartbeat.load(), 10);
  Step(1);
  EXPECT_NE(engine_->TLastTick, last);
  EXPECT_EQ(TrapHeartbeat.load(), 9);
  EXPECT_EQ(Citac61s.load(), 59);
  EXPECT_EQ(engine_->CitacCteniIni, 9);

  // 1 second so far; the 11-second counter wraps on the 11th run, the 61-second one on the
  // 61st, and the liveness counter stops at 0.
  for (int run = 2; run <= 61; ++run) {
    Step(1000);
    SCOPED_TRACE(run);
    if (run == 11) {
      EXPECT_EQ(engine_->CitacCteniIni, 10);
    }
    if (run == 60) {
      EXPECT_EQ(Citac61s.load(), 0);
    }
  }
  EXPECT_EQ(Citac61s.load(), 60);
  EXPECT_EQ(TrapHeartbeat.load(), 0);
}

TEST_F(MainThreadTurnTest, RetryStatesWaitMoreThanTenSeconds) {
  engine_->Ctx.Stav.store(101);
  engine_->TmereniMainThread = GetTickCount();
  Step(10000);
  EXPECT_EQ(engine_->Ctx.Stav.load(), 101);
  Step(1);
  EXPECT_EQ(engine_->Ctx.Stav.load(), 1);

  engine_->Ctx.Stav.store(100);
  engine_->TmereniMainThread = GetTickCount();
  Step(10000);
  EXPECT_EQ(engine_->Ctx.Stav.load(), 100);
  Step(1);
  EXPECT_EQ(engine_->Ctx.Stav.load(), 2);
}

// The real thread: started, it runs the start state and waits; stopped, it ends before the
// object goes, and a second start works from fresh globals.
// The daily backup's call point sweeps the old MAC-conflict lists as the sweep itself does.
TEST_F(MainThreadTurnTest, TheBackupSweepsTheOldMacConflictLists) {
  ASSERT_TRUE(ForceDirectories(dir_.Path() + "LOG"));
  auto name = [](TDateTime d) {
    int y, m, dd;
    DecodeDate(d, y, m, dd);
    return MacConflictFileNameOf(y, m, dd);
  };
  const TDateTime today = Date();
  ASSERT_TRUE(WriteFileBytes(name(today - 30), "x"));
  ASSERT_TRUE(WriteFileBytes(name(today - 29), "x"));
  engine_->Backup.DeleteOldMacConflictFiles();
  EXPECT_FALSE(FileExists(name(today - 30)));
  EXPECT_TRUE(FileExists(name(today - 29)));
}

class MainThreadRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(IniFilePath(), "[Monitoring]\r\nStartDelay=60000\r\n"));
  }
  void TearDown() override { StopMainThread(); }
  ScopedTempFolder dir_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(MainThreadRunTest, StartAndStopInOrderRepeatedly) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    CommandSlot.Store("stale command from before the start");
    StartMainThread();
    ASSERT_NE(MainThread, nullptr);
    std::string stale;
    ASSERT_TRUE(WaitUntil([] { return MainThread->Ctx.Stav.load() == 1; }));
    EXPECT_FALSE(CommandSlot.Take(stale));
    EXPECT_FALSE(StopRequested.load());
    EXPECT_EQ(Citac61s.load(), 60);

    // Commands come in while the thread runs.
    CommandSlot.Store("set start_mon 1");
    ASSERT_TRUE(WaitUntil([] { return MainThread->Ctx.Stav.load() == 101; }));

    StopMainThread();
    EXPECT_EQ(MainThread, nullptr);
    EXPECT_TRUE(StopRequested.load());
  }
  EXPECT_EQ(CountOf(LogTexts(dir_.Path(), "PELRIX.log"), "Start pelrix 002"), 3);
}

TEST_F(MainThreadRunTest, StopWithoutEngineDoesNothing) {
  StopMainThread();
  EXPECT_EQ(MainThread, nullptr);
}

}  // namespace
}  // namespace kv
