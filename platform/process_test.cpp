#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/datetime.h"
#include "platform/temp_folder.h"

namespace kv {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> args;
};

TEST(SplitCommandLine, FollowsTheWindowsRules) {
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"\"/opt/k v/KVarlon\" service", {"/opt/k v/KVarlon", "service"}},
      {"  prog   a\tb  ", {"prog", "a", "b"}},
      // The program name takes no escapes: a backslash before its closing quote stays.
      {"\"C:\\dir\\\" x", {"C:\\dir\\", "x"}},
      {"p \"a b\" c", {"p", "a b", "c"}},
      {"p a\\\\b", {"p", "a\\\\b"}},        // backslashes not before a quote stay
      {"p a\\\"b", {"p", "a\"b"}},          // 2n+1 backslashes: literal quote
      {"p a\\\\\"b c\"", {"p", "a\\b c"}},  // 2n backslashes: n, the quote groups
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},    // three backslashes and a quote
      {"p \"\"", {"p", ""}},                // an empty argument
      {"p \"a\"\"b\"", {"p", "a\"b"}},      // two quotes inside quotes: one literal
      {"p x\"y z\"w", {"p", "xy zw"}},      // quotes in the middle of an argument
      {"\"a b\"c d", {"a bc", "d"}},        // the program name goes on after a quote
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << "line: " << c.line;
  }
}

// Waits until the process has ended; false after five seconds.
bool WaitEnded(TProcessInformation& pi, uint32_t& code) {
  for (int i = 0; i < 5000; ++i) {
    if (ProgramEnded(pi, code)) return true;
    usleep(1000);
  }
  return false;
}

TEST(Process, RunsACommandLineAndReadsItsExitCode) {
  TProcessInformation pi;
  ASSERT_TRUE(RunProgram("\"/bin/sh\" -c \"exit 7\"", pi));
  EXPECT_GT(pi.ProcessId, 0);
  uint32_t code = 0;
  ASSERT_TRUE(WaitEnded(pi, code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(pi.ProcessId, 0);  // emptied
}

TEST(Process, NoTrackedProcessCountsAsEndedWithCodeOne) {
  TProcessInformation pi;
  uint32_t code = 0;
  EXPECT_TRUE(ProgramEnded(pi, code));
  EXPECT_EQ(code, 1u);
  KillProgram(pi);  // nothing to do
  EXPECT_EQ(pi.ProcessId, 0);
}

TEST(Process, ARunningChildIsStillActiveUntilKilled) {
  TProcessInformation pi;
  ASSERT_TRUE(RunProgram("sleep 30", pi));  // found on PATH
  pid_t pid = pi.ProcessId;
  uint32_t code = 0;
  EXPECT_FALSE(ProgramEnded(pi, code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(pi.ProcessId, pid);
  KillProgram(pi);
  EXPECT_EQ(pi.ProcessId, 0);
  // Killed and reaped: the id no longer names a process of ours.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(Process, AMissingProgramIsNotStarted) {
  ScopedTempFolder dir;
  TProcessInformation pi;
  EXPECT_FALSE(RunProgram("\"" + dir.Path() + "KVarlon\" service", pi));
  EXPECT_EQ(pi.ProcessId, 0);
  EXPECT_FALSE(RunProgram("", pi));
  EXPECT_FALSE(RunProgram("no-such-program-kv service", pi));
}

TEST(Process, TheChildInheritsNoDescriptorAndDefaultSignals) {
  // A descriptor without close-on-exec would be inherited by a plain exec.
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 3);
  TProcessInformation pi;
  ASSERT_TRUE(RunProgram("/bin/sh -c \"test -e /proc/self/fd/" + std::to_string(fd) + "\"", pi));
  uint32_t code = 0;
  ASSERT_TRUE(WaitEnded(pi, code));
  EXPECT_EQ(code, 1u) << "descriptor " << fd << " was inherited";
  close(fd);

  // An ignored SIGPIPE (the socket layer ignores it) is not passed on: the child dies of it.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  ASSERT_TRUE(RunProgram("/bin/sh -c \"kill -PIPE $$; exit 0\"", pi));
  sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(WaitEnded(pi, code));
  EXPECT_EQ(code, 128u + SIGPIPE);
}

TEST(Process, AReleasedChildKeepsRunningAndIsReapedOnceEnded) {
  ScopedTempFolder dir;
  const std::string flag = dir / "go";
  TProcessInformation pi;
  // Runs until the flag file appears.
  ASSERT_TRUE(RunProgram("/bin/sh -c \"while [ ! -e '" + flag + "' ]; do sleep 0.01; done\"", pi));
  pid_t pid = pi.ProcessId;
  ReleaseProgram(pi);
  EXPECT_EQ(pi.ProcessId, 0);
  EXPECT_EQ(kill(pid, 0), 0);  // still running
  EXPECT_GE(ReapReleasedPrograms(), 1u);
  FILE* f = fopen(flag.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  // Once it has ended it is reaped: no zombie stays behind.
  bool gone = false;
  for (int i = 0; i < 5000 && !gone; ++i) {
    ReapReleasedPrograms();
    gone = kill(pid, 0) == -1 && errno == ESRCH;
    if (!gone) usleep(1000);
  }
  EXPECT_TRUE(gone);
}

TEST(Process, RunProgramReleasesTheProcessItTrackedBefore) {
  TProcessInformation pi;
  ASSERT_TRUE(RunProgram("sleep 30", pi));
  pid_t first = pi.ProcessId;
  ASSERT_TRUE(RunProgram("sleep 30", pi));
  EXPECT_NE(pi.ProcessId, first);
  EXPECT_EQ(kill(first, 0), 0);  // left running, no longer tracked
  KillProgram(pi);
  kill(first, SIGKILL);
  uint32_t code;
  TProcessInformation old{first};
  WaitForProgram(old, code);
}

}  // namespace
}  // namespace kv
