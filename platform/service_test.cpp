/*
 * Checks the service frame in three groups: the reading of the switches, the run loop, and the
 * writing and removing of unit files. The loop tests call Run on a second thread while the test
 * thread moves a manual clock and watches atomics that TestService sets in its handlers. The unit
 * tests send every write to temporary folders and put a recording script in place of systemctl, so
 * they can compare the exact calls made. Where systemd-analyze is installed, it judges the unit
 * text as systemd itself would.
 */
#include "platform/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

// One row of the table below: the arguments and the action and silent flag they must give.
struct SwitchCase {
  std::vector<std::string> args;
  TServiceAction action;
  bool silent;
};

TEST(ServiceSwitches, AreFoundWithAnyPrefixAndCase) {
  const SwitchCase cases[] = {
      {{}, TServiceAction::Run, false},
      {{"service"}, TServiceAction::Run, false},
      {{"INSTALL"}, TServiceAction::Install, false},
      {{"/install"}, TServiceAction::Install, false},
      {{"-Install", "/SILENT"}, TServiceAction::Install, true},
      {{"uninstall"}, TServiceAction::Uninstall, false},
      {{"-silent", "/UnInstall"}, TServiceAction::Uninstall, true},
      {{"UNINSTALL", "INSTALL"}, TServiceAction::Install, false},
      {{"--install"}, TServiceAction::Run, false},  // one prefix character only
      {{"SILENT"}, TServiceAction::Run, true},
  };
  // The joined arguments are printed on a failure, to tell which row of the table it was.
  for (const SwitchCase& c : cases) {
    TServiceSwitches sw = ParseServiceSwitches(c.args);
    std::string joined;
    for (auto& a : c.args) joined += a + " ";
    EXPECT_EQ(sw.action, c.action) << joined;
    EXPECT_EQ(sw.silent, c.silent) << joined;
  }
}

// The service under test. Its handlers only record that they ran, in atomics, because the test
// thread reads them while Run is active on another thread. The timer is a member, so it is
// destroyed before the TService base it refers to.
class TestService : public TService {
 public:
  TestService() : TService("PelRixSvs", "PelRixSvc"), timer(*this) {
    timer.OnTimer = [this] { ++fired; };
  }
  TServiceTimer timer;
  std::atomic<int> fired{0};
  std::atomic<bool> started{false}, executed{false}, stopped{false};
  std::atomic<bool> stopAfterExecute{false};

 protected:
  void DoStart(bool& s) override {
    started = true;
    s = true;
  }
  // The interval is set before the timer is enabled, so a test that sees Enabled() knows that the
  // period is already 100.
  void DoExecute() override {
    timer.SetInterval(100);
    timer.SetEnabled(true);
    ProcessRequests(true);
    executed = true;
  }
  // Copies `executed`, which is set only after ProcessRequests has returned; this proves the order
  // of the two handlers and not just that both ran.
  void DoStop(bool& s) override {
    stopAfterExecute = executed.load();
    stopped = true;
    s = true;
  }
};

// Polls the condition about every millisecond for at least five seconds of real time, whatever the
// manual clock says. The last check catches a condition that came true during the final sleep.
bool WaitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 5000; ++i) {
    if (cond()) return true;
    usleep(1000);
  }
  return cond();
}

// The clock is declared before the scope that refers to it, so it is destroyed after it.
class ServiceLoop : public ::testing::Test {
 protected:
  ManualClock clock;
  ScopedClock clockScope{clock};
};

TEST_F(ServiceLoop, TimerFiresOnTheTickCountAndStopEndsTheRun) {
  TestService svc;
  int rc = -1;
  std::thread t([&] { rc = svc.Run(); });
  ASSERT_TRUE(WaitFor([&] { return svc.timer.Enabled(); }));
  // One tick short of the interval of 100. The real sleep gives the loop time for several polls,
  // so a timer that fired too early would be seen.
  clock.Advance(99);
  usleep(30000);
  EXPECT_EQ(svc.fired, 0);
  clock.Advance(1);
  ASSERT_TRUE(WaitFor([&] { return svc.fired == 1; }));
  // Setting the interval it has restarts nothing; a new interval counts from the change.
  svc.timer.SetInterval(100);
  // With the enabling at tick 0, the timer fired at 100 and the interval changes at 150. At 300,
  // 200 ticks have passed since the firing but only 150 since the change, so nothing may fire; at
  // 350 it must.
  clock.Advance(50);
  svc.timer.SetInterval(200);
  clock.Advance(150);
  usleep(30000);
  EXPECT_EQ(svc.fired, 1);
  clock.Advance(50);
  ASSERT_TRUE(WaitFor([&] { return svc.fired == 2; }));
  // A disabled timer does not fire.
  svc.timer.SetEnabled(false);
  clock.Advance(1000);
  usleep(30000);
  EXPECT_EQ(svc.fired, 2);
  svc.RequestStop();
  // `rc` is a plain int written by the other thread, so it may be read only after the join.
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(svc.started);
  EXPECT_TRUE(svc.stopped);
  EXPECT_TRUE(svc.stopAfterExecute);
}

TEST_F(ServiceLoop, SigtermRequestsTheStop) {
  TestService svc;
  int rc = -1;
  std::thread t([&] { rc = svc.Run(); });
  // The signal may be sent only once Run is active; before that, SIGTERM would end the test
  // program itself.
  ASSERT_TRUE(WaitFor([&] { return svc.started.load(); }));
  kill(getpid(), SIGTERM);
  t.join();
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(svc.stopped);
}

// Redirects the unit folder and systemctl for each test. Both settings are global to the process,
// so TearDown must put them back for the tests that follow.
class ServiceUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    SetServiceUnitFolder(units.Path());
    // A stand-in for systemctl that records its arguments: the machine's systemd is never
    // asked to reload.
    ctl = bin / "systemctl";
    ASSERT_TRUE(WriteFileBytes(ctl, "#!/bin/sh\necho \"$@\" >> '" + bin.Path() + "calls'\n"));
    chmod(ctl.c_str(), 0755);
    SetSystemctlPath(ctl);
  }
  void TearDown() override {
    SetServiceUnitFolder("");
    ResetSystemctlPath();
  }
  // The recorded calls, one line each, in order. The read's result is ignored because no file
  // exists until the script has run once.
  std::string Calls() {
    std::string s;
    ReadFileBytes(bin / "calls", s);
    return s;
  }
  ScopedTempFolder units, bin;
  std::string ctl;
};

bool HaveSystemdAnalyze() {
  return access("/usr/bin/systemd-analyze", X_OK) == 0;
}

// The exit status of the check, 0 when systemd-analyze accepts the unit.
int Verify(const std::string& unit) {
  std::string cmd = "systemd-analyze verify '" + unit + "' 2>&1";
  return system(cmd.c_str());
}

TEST_F(ServiceUnit, InstallWritesAnEnabledUnitThatVerifiesAndUninstallRemovesIt) {
  TestService svc;
  // A program at a path with a blank, a percent and a dollar sign, to test the quoting.
  ScopedTempFolder progDir;
  std::string dir = progDir / "k v%d$x";
  ASSERT_TRUE(ForceDirectories(dir));
  std::string program = dir + "/K_Varlon";
  std::filesystem::copy_file("/bin/true", program);

  ASSERT_TRUE(InstallService(svc, program, true));
  const std::string unit = units / "PelRixSvs.service";
  EXPECT_EQ(ServiceUnitPath(svc), unit);
  std::string text;
  ASSERT_TRUE(ReadFileBytes(unit, text));
  EXPECT_NE(text.find("Description=PelRixSvc\n"), std::string::npos);
  EXPECT_NE(text.find("Type=simple\n"), std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos);
  // Only the opening quote is checked here; whether the rest of the path is escaped correctly is
  // left to systemd-analyze, which must find the program.
  EXPECT_NE(text.find("ExecStart=\""), std::string::npos);
  const std::string link = units / "multi-user.target.wants/PelRixSvs.service";
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(link, ec));
  EXPECT_TRUE(FileExists(link));  // the link resolves to the unit
  EXPECT_EQ(Calls(), "daemon-reload\n");
  if (HaveSystemdAnalyze()) {
    EXPECT_EQ(Verify(unit), 0) << text;
  } else {
    ADD_FAILURE() << "systemd-analyze is missing (package systemd)";
  }

  ASSERT_TRUE(UninstallService(svc, true));
  EXPECT_FALSE(FileExists(unit));
  // is_symlink looks at the link itself, so a link left dangling after the unit's removal would
  // still be found.
  EXPECT_FALSE(std::filesystem::is_symlink(link, ec));
  EXPECT_EQ(Calls(), "daemon-reload\ndaemon-reload\n");
  // Nothing left to remove.
  EXPECT_FALSE(UninstallService(svc, true));
}

TEST_F(ServiceUnit, AVerifiedUnitNamesAProgramThatExists) {
  // The check that the unit test relies on: systemd-analyze refuses a missing program.
  if (!HaveSystemdAnalyze()) GTEST_SKIP() << "no systemd-analyze";
  TestService svc;
  // InstallService does not ask whether the program exists, so the install succeeds and only the
  // verification fails.
  ASSERT_TRUE(InstallService(svc, units / "missing-program", true));
  EXPECT_NE(Verify(units / "PelRixSvs.service"), 0);
}

TEST_F(ServiceUnit, NoSystemctlMeansNoReload) {
  // Replaces the script that SetUp chose; an empty path means that there is no systemctl.
  SetSystemctlPath("");
  TestService svc;
  ASSERT_TRUE(InstallService(svc, "/bin/true", true));
  EXPECT_TRUE(FileExists(units / "PelRixSvs.service"));
  EXPECT_EQ(Calls(), "");
}

// A program path that a unit cannot name is refused with a message, and no unit is written:
// before, INSTALL reported success for a unit that systemd then rejected.
TEST_F(ServiceUnit, InstallRefusesAPathTheUnitCannotName) {
  TestService svc;
  // Each folder name holds one character that the program path may not contain, with the line feed
  // and the carriage return tried separately.
  for (const char* folder : {"with\"quote", "back\\slash", "line\nbreak", "cr\rhere"}) {
    SCOPED_TRACE(folder);
    ScopedTempFolder progDir;
    std::string dir = progDir / folder;
    ASSERT_TRUE(ForceDirectories(dir));
    std::string program = dir + "/K_Varlon";
    std::filesystem::copy_file("/bin/true", program);
    EXPECT_FALSE(UnitCanNameProgram(program));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(InstallService(svc, program, false));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot be named in a systemd unit"), std::string::npos) << err;
    EXPECT_FALSE(FileExists(units / "PelRixSvs.service"));
    EXPECT_FALSE(FileExists(units / "multi-user.target.wants/PelRixSvs.service"));
    EXPECT_EQ(Calls(), "");
  }
  // A blank, a percent and a dollar sign can be escaped or quoted, so they must not be refused.
  EXPECT_TRUE(UnitCanNameProgram("/opt/k v%d$x/K_Varlon"));
}

}  // namespace
}  // namespace kv
