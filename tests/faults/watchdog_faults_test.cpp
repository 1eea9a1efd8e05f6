// The watchdog service supervising the real KVarlon: an engine killed outright is started
// again; an engine frozen with SIGSTOP still holds its control port, so only the heartbeat
// check can tell, and it does: the frozen engine is ended and the supervision starts a new
// one. The service runs its real loop and check thread in the test process on a driven clock;
// the heartbeat row is the one of the database fixture.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <clocale>
#include <filesystem>
#include <iostream>
#include <thread>

#include "db/mysqlclient.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"
#include "tests/support/mariadb_env.h"
#include "watchdog/globals.h"
#include "watchdog/heartbeat_check.h"
#include "watchdog/pelrixsvs.h"
#include "watchdog/supervision.h"

namespace kv::watchdog {
namespace {

bool WaitFor(const std::function<bool()>& cond, int ms = 10000) {
  for (int i = 0; i < ms; ++i) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

// True while `pid` names a process that has not ended (a zombie counts as ended).
bool Alive(pid_t pid) {
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  std::string stat;
  ReadFileBytes("/proc/" + IntToStr(pid) + "/stat", stat);
  size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() && stat[p + 2] != 'Z';
}

// The state letter of a process in /proc (R, S, T for stopped ...).
char StateOf(pid_t pid) {
  std::string stat;
  ReadFileBytes("/proc/" + IntToStr(pid) + "/stat", stat);
  size_t p = stat.rfind(')');
  return p != std::string::npos && p + 2 < stat.size() ? stat[p + 2] : '?';
}

class WatchdogFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    InitSockets();
    env = kv::testing::ReadMariaDbEnv();
    ASSERT_TRUE(env.ok) << "the mariadb fixture has not run";
    ASSERT_EQ(env.port, 3306u);
    if (MySqlLoadStatus < 2) {
      ASSERT_GE(LoadMySqlLibrary(""), 2);
    }
    const std::string db = kv::testing::MariaDbEnv::LowerCase(env.name);
    ASSERT_EQ(env.RootSql("DELETE FROM wd_info", db), 0);
    ASSERT_EQ(env.RootSql("DELETE FROM devices", db), 0);
    std::filesystem::copy_file(KV_KVARLON_PATH, dir / "KVarlon");
    // The engine waits long before its first scan: these tests are about its process. The
    // watchdog acts on a hang only with system alerts on; their mails go to a closed port.
    ASSERT_TRUE(WriteFileBytes(dir / "pelrix.ini",
                               "[Monitoring]\r\nStartDelay=600000\r\n" + env.DatabaseSection() +
                                   "[WarningCfg]\r\nenabled=1\r\nSmtpHostname=127.0.0.1\r\n"
                                   "SmtpPort=9\r\nSmtpDest=ops@example.invalid\r\n"
                                   "SmtpFrom=wd@example.invalid\r\n"));
    svc = std::make_unique<TPelRixSvs>();
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : Log()) std::cerr << l << "\n";
    if (runner.joinable()) {
      svc->RequestStop();
      runner.join();
    }
    svc.reset();
    for (pid_t p : started)
      if (Alive(p)) kill(p, SIGKILL);
  }
  void StartService() {
    runner = std::thread([this] { svc->Run(); });
    ASSERT_TRUE(WaitFor([&] { return svc->Timer1.Enabled(); }));
    ASSERT_TRUE(WaitFor([&] { return CountLog("Watch KVL Start") == 1; }));
  }
  void Tick() {
    uint32_t before = svc->Steps();
    clock.Advance(svc->Timer1.Interval());
    ASSERT_TRUE(WaitFor([&] { return svc->Steps() == before + 1; })) << "no step";
  }
  pid_t Tracked() {
    std::lock_guard<std::mutex> l(EngineProcessLock);
    return EngineProcess.ProcessId;
  }
  // Ticks until the supervision tracks an engine other than `old` that listens on its port;
  // its id.
  pid_t WaitNewEngine(pid_t old) {
    for (int i = 0; i < 6; ++i) {
      pid_t p = Tracked();
      if (p > 0 && p != old && WaitFor([&] { return !ControlPortFree(); }, 8000)) {
        started.push_back(p);
        return p;
      }
      Tick();
    }
    return 0;
  }
  std::vector<std::string> Log() const {
    std::string bytes;
    ReadFileBytes(dir / "WacthKVL.log", bytes);
    return SplitLines(bytes);
  }
  int CountLog(const std::string& text) const {
    int n = 0;
    for (auto& l : Log()) n += l.ends_with(" " + text) ? 1 : 0;
    return n;
  }
  int EngineLogCount(const std::string& text) const {
    std::string bytes;
    ReadFileBytes(dir / "PELRIX.log", bytes);
    int n = 0;
    for (auto& l : SplitLines(bytes)) n += l.ends_with(" " + text) ? 1 : 0;
    return n;
  }

  kv::testing::MariaDbEnv env;
  ScopedTempFolder dir;
  ManualClock clock{45000.0};
  std::unique_ptr<TPelRixSvs> svc;
  std::thread runner;
  std::vector<pid_t> started;
  ScopedProgramFolder folderScope_{dir.Path()};
  ScopedClock clockScope_{clock};
};

TEST_F(WatchdogFaults, AKilledEngineIsStartedAgain) {
  StartService();
  Tick();
  const pid_t first = WaitNewEngine(0);
  ASSERT_GT(first, 0) << "the engine did not start";
  ASSERT_TRUE(WaitFor([&] { return EngineLogCount("Bind Ok") == 1; }));
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("kill " + IntToStr(round));
    const pid_t victim = Tracked();
    ASSERT_EQ(kill(victim, SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return ControlPortFree(); }));
    const pid_t next = WaitNewEngine(victim);
    ASSERT_GT(next, 0) << "no new engine";
    EXPECT_FALSE(Alive(victim));
    EXPECT_TRUE(Alive(next));
    EXPECT_EQ(CountLog("Were registered, an application that ended (GetExitCode)"), round);
    EXPECT_TRUE(WaitFor([&] { return EngineLogCount("Bind Ok") == round + 1; }));
  }
  EXPECT_EQ(svc->StavKontr, 1);
}

TEST_F(WatchdogFaults, AFrozenEngineIsEndedByTheHeartbeatCheckAndANewOneStarted) {
  StartService();
  Tick();
  const pid_t first = WaitNewEngine(0);
  ASSERT_GT(first, 0) << "the engine did not start";
  ASSERT_TRUE(WaitFor([&] { return EngineLogCount("Bind Ok") == 1; }));

  ASSERT_EQ(kill(first, SIGSTOP), 0);
  ASSERT_TRUE(WaitFor([&] { return StateOf(first) == 'T'; }));
  // Frozen, it still holds its port: the supervision sees nothing wrong.
  for (int i = 0; i < 3; ++i) Tick();
  EXPECT_FALSE(ControlPortFree());
  EXPECT_EQ(Tracked(), first);
  EXPECT_EQ(svc->StavKontr, 1);

  // Its last heartbeat grows old (the engine cannot write; the row says how long ago).
  const std::string db = kv::testing::MariaDbEnv::LowerCase(env.name);
  ASSERT_EQ(env.RootSql("DELETE FROM wd_info", db), 0);
  ASSERT_EQ(env.RootSql("INSERT INTO wd_info (time,num_poll,num_trap,backup) VALUES "
                        "(NOW() - INTERVAL 600 SECOND,10,0,0)",
                        db),
            0);
  // The check thread looks every 900 s of its clock.
  ASSERT_NE(CheckThread, nullptr);
  TMainThread& t = *CheckThread;
  bool stopped = false;
  for (int s = 0; s < 1000 && !stopped; ++s) {
    int32_t old = t.OldSec();
    clock.Advance(1000);
    ASSERT_TRUE(WaitFor([&] { return t.OldSec() != old; }, 3000)) << s;
    stopped = CountLog("Stop KVarlon.EXE") > 0;
  }
  ASSERT_TRUE(stopped) << "the heartbeat check did not end the frozen engine";
  int hangLines = 0;
  for (auto& l : Log())
    hangLines +=
        l.find(" time_diff=6") != std::string::npos && l.ends_with(",num_poll=10,num_trap=0");
  EXPECT_EQ(hangLines, 1);
  EXPECT_TRUE(WaitFor([&] { return !Alive(first); }));

  const pid_t next = WaitNewEngine(first);
  ASSERT_GT(next, 0) << "no new engine after the frozen one";
  EXPECT_EQ(StateOf(next) == 'T', false);
  EXPECT_TRUE(WaitFor([&] { return EngineLogCount("Bind Ok") == 2; }));
  EXPECT_EQ(svc->StavKontr, 1);
}

}  // namespace
}  // namespace kv::watchdog
