// The supervision of the engine by the watchdog service, with an engine stand-in that holds
// port 65031 like the engine does. The service runs its real loop on a thread of the test;
// the timer's intervals are driven with the manual clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <filesystem>
#include <thread>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/test_program_env.h"
#include "watchdog/globals.h"
#include "watchdog/heartbeat_check.h"
#include "watchdog/pelrixsvs.h"
#include "watchdog/supervision.h"
#include "watchdog_test_util.h"

namespace kv::watchdog {
namespace {

using testing::EngineFolder;
using testing::ProcessAlive;
using testing::WaitUntil;

class Supervision : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    svc = std::make_unique<TPelRixSvs>();
  }
  void TearDown() override {
    StopService();
    svc.reset();
  }
  void StartService() {
    runner = std::thread([this] { rc = svc->Run(); });
    ASSERT_TRUE(WaitUntil([&] { return svc->Timer1.Enabled(); }));
    // The check thread has written its start lines.
    ASSERT_TRUE(WaitUntil([&] { return engine.CountLog("Watch KVL Start") == 1; }));
  }
  void StopService() {
    if (!runner.joinable()) return;
    svc->RequestStop();
    runner.join();
  }
  // Moves the clock on by the timer's interval and waits for the step it fires.
  void Tick() {
    uint32_t before = svc->Steps();
    clock.Advance(svc->Timer1.Interval());
    ASSERT_TRUE(WaitUntil([&] { return svc->Steps() == before + 1; })) << "no step";
  }
  std::string StartLine() const { return "Start : \"" + engine.Path() + "KVarlon\" service"; }
  // Waits until the n-th stand-in listens on the port; its id.
  pid_t WaitListening(size_t n) {
    pid_t pid = 0;
    WaitUntil([&] {
      auto pids = engine.Pids();
      if (pids.size() < n) return false;
      pid = pids[n - 1];
      return engine.HasEvent(pid, "listening");
    });
    return pid;
  }
  pid_t TrackedPid() {
    std::lock_guard<std::mutex> l(EngineProcessLock);
    return EngineProcess.ProcessId;
  }

  EngineFolder engine;
  ManualClock clock{45000.0};
  ScopedProgramFolder folder{engine.Path()};
  ScopedClock clockScope{clock};
  std::unique_ptr<TPelRixSvs> svc;
  std::thread runner;
  int rc = -1;
};

// True once the child `pid` has ended; it is left for its parent's own reaping.
bool ChildHasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

TEST_F(Supervision, StartsTheEngineAtTheFirstTickAndThenChecksEvery5000ms) {
  StartService();
  EXPECT_EQ(engine.CountLog("K_Varlon start services"), 1);
  EXPECT_TRUE(
      WaitUntil([&] { return engine.CountLog("Watch KVL Start") == 1; }));  // the check thread runs
  EXPECT_EQ(svc->Timer1.Interval(), 100u);
  clock.Advance(99);
  usleep(30000);
  EXPECT_EQ(svc->Steps(), 0u);
  EXPECT_TRUE(engine.Pids().empty());
  clock.Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return svc->Steps() == 1; }));
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(svc->Timer1.Interval(), 5000u);
  EXPECT_EQ(engine.CountLog(StartLine()), 1);
  pid_t pid = WaitListening(1);
  ASSERT_GT(pid, 0) << ::testing::PrintToString(engine.Events());
  EXPECT_EQ(TrackedPid(), pid);
  EXPECT_TRUE(engine.HasEvent(pid, "start service"));  // the argument the engine sees
  EXPECT_FALSE(ControlPortFree());
  // The engine runs and holds its port: the checks change nothing.
  size_t lines = engine.Log().size();
  Tick();
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(engine.Log().size(), lines);
  EXPECT_EQ(engine.Pids().size(), 1u);
}

TEST_F(Supervision, AnEngineThatExitsIsNoticedAndRestartedAfterTheInterval) {
  engine.SetMode("exit 200");
  StartService();
  Tick();
  pid_t first = WaitListening(1);
  ASSERT_TRUE(WaitUntil([&] { return engine.HasEvent(first, "exit"); }));
  ASSERT_TRUE(WaitUntil([&] { return ChildHasEnded(first); }));
  engine.SetMode("hold");
  Tick();
  EXPECT_EQ(svc->StavKontr, 2);
  EXPECT_EQ(svc->Timer1.Interval(), 15000u);
  EXPECT_EQ(engine.CountLog("Were registered, an application that ended (GetExitCode)"), 1);
  EXPECT_EQ(TrackedPid(), 0);
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(engine.CountLog("Next application start"), 1);
  EXPECT_EQ(svc->Timer1.Interval(), 15000u);  // from now on state 1 is tested every 15000 ms
  pid_t second = WaitListening(2);
  EXPECT_NE(second, first);
  EXPECT_EQ(TrackedPid(), second);
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
}

TEST_F(Supervision, AnEngineStartedByHandThatHoldsThePortIsLeftAlone) {
  TTCPBlockSocket byHand;
  ASSERT_TRUE(byHand.Bind("0.0.0.0", kControlPort));
  ASSERT_TRUE(byHand.Listen());
  StartService();
  size_t lines = engine.Log().size();
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_EQ(svc->StavKontr, 0);
  EXPECT_EQ(engine.Log().size(), lines);  // nothing logged
  EXPECT_TRUE(engine.Pids().empty());     // nothing started
  byHand.CloseSocket();
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(engine.CountLog(StartLine()), 1);
}

TEST_F(Supervision, ThePortFreeWhileTheProcessLivesLeadsToState3ThenToASecondEngine) {
  engine.SetMode("noport");
  StartService();
  Tick();
  ASSERT_TRUE(WaitUntil([&] { return engine.Pids().size() == 1; }));
  pid_t first = engine.Pids()[0];
  Tick();
  EXPECT_EQ(svc->StavKontr, 3);
  EXPECT_EQ(svc->Timer1.Interval(), 15000u);
  EXPECT_EQ(engine.CountLog("Were registered, an application that ended (TCP socket free)"), 1);
  Tick();
  EXPECT_EQ(svc->StavKontr, 0);
  EXPECT_EQ(engine.CountLog("Were registered, an application that ended (TCP socket free)"), 2);
  EXPECT_EQ(svc->Timer1.Interval(), 15000u);
  EXPECT_EQ(engine.Pids().size(), 1u);
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(engine.CountLog(StartLine()), 2);
  ASSERT_TRUE(WaitUntil([&] { return engine.Pids().size() == 2; }));
  pid_t second = engine.Pids()[1];
  EXPECT_EQ(TrackedPid(), second);
  EXPECT_TRUE(ProcessAlive(first));  // the first one runs on, untracked
}

TEST_F(Supervision, WhileSomeoneElseHoldsThePortTheEndedEngineIsNotRestarted) {
  engine.SetMode("exit 100");
  StartService();
  Tick();
  pid_t first = WaitListening(1);
  ASSERT_TRUE(WaitUntil([&] { return engine.HasEvent(first, "exit"); }));
  ASSERT_TRUE(WaitUntil([&] { return ChildHasEnded(first); }));
  TTCPBlockSocket other;
  ASSERT_TRUE(other.Bind("0.0.0.0", kControlPort));
  ASSERT_TRUE(other.Listen());
  Tick();
  EXPECT_EQ(svc->StavKontr, 2);
  Tick();
  Tick();
  EXPECT_EQ(engine.CountLog("Socket is busy"), 2);
  EXPECT_EQ(engine.Pids().size(), 1u);
  other.CloseSocket();
  engine.SetMode("hold");
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(engine.CountLog("Next application start"), 1);
}

TEST_F(Supervision, AnEngineThatCannotBeStartedIsTriedAtEveryTick) {
  engine.RemoveEngine();
  StartService();
  Tick();
  Tick();
  EXPECT_EQ(svc->StavKontr, 0);
  EXPECT_EQ(svc->Timer1.Interval(), 100u);
  // Each failed start says why.
  EXPECT_EQ(engine.CountLog("ERR " + StartLine() + " (No such file or directory)"), 2);
}

// An engine that ends at once after every start is restarted as before, and mailed about once,
// with the count, instead of only being restarted every 30 s for ever.
TEST_F(Supervision, AnEngineThatKeepsEndingAtOnceIsMailedOnce) {
  ASSERT_TRUE(WriteFileBytes(engine / "pelrix.ini",
                             "[WarningCfg]\r\nSmtpDest=ops@example.invalid\r\n"
                             "SmtpHostname=127.0.0.1\r\nSmtpPort=1\r\n"));
  engine.SetMode("exit 0");
  StartService();
  const std::string notice =
      "KVarlon ended within a minute of its start 3 times in a row; the watchdog keeps "
      "starting it (see PELRIX.log)";
  Tick();  // the first start
  for (size_t n = 1; n <= 5; ++n) {
    pid_t pid = WaitListening(n);
    ASSERT_GT(pid, 0) << n;
    ASSERT_TRUE(WaitUntil([&] { return ChildHasEnded(pid); })) << n;
    Tick();  // noticed
    EXPECT_EQ(svc->StavKontr, 2) << n;
    Tick();  // started again
    EXPECT_EQ(svc->StavKontr, 1) << n;
    if (n == 2) {
      EXPECT_EQ(engine.CountLog(notice), 0);
    }
  }
  EXPECT_TRUE(WaitUntil([&] { return engine.CountLog(notice) == 1; }));
  usleep(50000);
  EXPECT_EQ(engine.CountLog(notice), 1) << "once, not at every end";
}

TEST_F(Supervision, AStoppedEngineIsFoundEndedAndRestarted) {
  StartService();
  Tick();
  pid_t first = WaitListening(1);
  StopEngine();  // as the heartbeat check does
  EXPECT_FALSE(ProcessAlive(first));
  Tick();
  EXPECT_EQ(svc->StavKontr, 2);
  EXPECT_EQ(engine.CountLog("Were registered, an application that ended (GetExitCode)"), 1);
  Tick();
  EXPECT_EQ(svc->StavKontr, 1);
  EXPECT_EQ(engine.CountLog("Next application start"), 1);
  EXPECT_GT(WaitListening(2), 0);
}

TEST_F(Supervision, AFailedSelectRestartsTheCheckThreadAtTheNextTick) {
  StartService();
  const TMainThread* before = CheckThread.get();
  ASSERT_NE(before, nullptr);
  WatchdogOk = false;  // what the check thread does when its select fails
  Tick();
  EXPECT_TRUE(WatchdogOk);
  EXPECT_TRUE(WaitUntil([&] { return engine.CountLog("Watch KVL Start") == 2; }));
  ASSERT_NE(CheckThread, nullptr);
  EXPECT_TRUE(CheckThread->PrvniPripoj());  // a new thread mails its start notice again
  // Its first check comes after the regular period, not after the start-up wait of 900 s: an
  // engine that hangs now is still ended at its hang age.
  // (Its first pass already counts as a change of the second.)
  EXPECT_GE(CheckThread->Citac1s(), 299);
  EXPECT_LE(CheckThread->Citac1s(), 300);
}

TEST_F(Supervision, StopLogsInOrderAndTheEngineIsGone) {
  StartService();
  Tick();
  pid_t pid = WaitListening(1);
  StopService();
  EXPECT_EQ(rc, 0);
  auto log = engine.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(testing::LineIs(log[log.size() - 2], "Stop KVarlon.EXE"));
  EXPECT_TRUE(testing::LineIs(log.back(), "K_Varlon stop services"));
  EXPECT_EQ(CheckThread, nullptr);  // the check thread ended first
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_EQ(TrackedPid(), 0);
  EXPECT_TRUE(ControlPortFree());
  // Once stopped, a late tick starts nothing.
  svc->Timer1Timer();
  EXPECT_EQ(engine.Pids().size(), 1u);
}

TEST_F(Supervision, ControlPortFreeSeesAListenerOnAnyAddress) {
  EXPECT_TRUE(ControlPortFree());
  TTCPBlockSocket loopOnly;
  ASSERT_TRUE(loopOnly.Bind("127.0.0.1", kControlPort));
  ASSERT_TRUE(loopOnly.Listen());
  EXPECT_FALSE(ControlPortFree());
  loopOnly.CloseSocket();
  EXPECT_TRUE(ControlPortFree());
  EXPECT_EQ(EngineCommandLine(), "\"" + engine.Path() + "KVarlon\" service");
}

}  // namespace
}  // namespace kv::watchdog

namespace kv::watchdog {
namespace {

// Paths are bytes: a program folder with non-ASCII letters starts the engine also under the
// C locale that systemd gives a service.
TEST(EngineStart, FolderWithNonAsciiLettersUnderTheCLocale) {
  InitSockets();
  testing::EngineFolder engine;
  const std::string folder = engine /
                             "P\xc5\x99\xc3\xad"
                             "bram/";
  ASSERT_TRUE(ForceDirectories(folder));
  std::filesystem::create_symlink(KV_FAKE_ENGINE_PATH, folder + "KVarlon");
  SetProgramFolder(folder);
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "C");
  bool started = StartEngine();
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_TRUE(started);
  EXPECT_TRUE(WaitUntil([&] { return engine.Pids().size() == 1; }));
  StopEngine();
  SetProgramFolder("");
}

}  // namespace
}  // namespace kv::watchdog
