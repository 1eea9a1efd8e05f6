// The engine thread's timed jobs against a running trap listener.
#include <gtest/gtest.h>

#include "engine/main_thread.h"
#include "engine/traps/trap_listener_testing.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;
using testing::TrapSlotsTest;
using testing::WaitUntil;

// The engine counts the silence down once a second on its own clock: with TrapRestartPeriod
// 3600 and no trap, the socket is re-opened 3600 s after the records were made; the listener
// sets the heartbeat that the engine counts down again while it waits. The 11-second job tries
// to connect (there is no server here), and every attempt reads the log switches again from
// the settings file and then from its backup copy, so both switch the thread log on.
TEST_F(TrapSlotsTest, EngineClockRunsTheSilenceDownAndTheListenerReopens) {
  for (const std::string& ini : {IniFilePath(), IniBackupPath()})
    ASSERT_TRUE(WriteFileBytes(ini, "[WarningCfg]\r\nlog_thread=1\r\n"));
  ManualClock clock(EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000);
  SetClock(&clock);
  auto engine = std::make_unique<TMainThread>();
  engine->Ctx.Stav.store(kStavStopped);  // only the timed jobs run
  engine->TLastTick = GetTickCount();
  LogThread.store(true);
  TrapRestartPeriod.store(3600);
  TrapSlotCount.store(300);
  CreateTrapSlots();
  StartEngineListener();
  RunningTrapListener()->WaitMs = 50;
  auto restarts = [&] { return CountOf(LogTexts(dir_.Path(), "trap.log"), "Udp socket restart"); };
  for (int s = 1; s < 3600; ++s) {
    clock.Advance(1000);
    engine->Turn();
  }
  EXPECT_EQ(TrapRestartCountdown.load(), 1);
  EXPECT_EQ(restarts(), 0);
  // The turns ran down the heartbeat far faster than real seconds; the listener sets it again.
  EXPECT_TRUE(WaitUntil([] { return TrapHeartbeat.load() == 100; }));
  clock.Advance(1000);
  engine->Turn();
  ASSERT_TRUE(WaitUntil([&] { return restarts() == 1; }));
  EXPECT_EQ(TrapRestartCountdown.load(), 3660);
  EXPECT_TRUE(RunningTrapListener()->Bound());
  // A trap after the re-open is taken.
  ASSERT_TRUE(Send(Trap(7)));
  EXPECT_TRUE(WaitUntil([] { return TrapSlots[0]->Valid.load(); }));
  StopTrapListener();
  engine.reset();
  SetClock(nullptr);
}

}  // namespace
}  // namespace kv
