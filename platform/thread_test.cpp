/*
 * Tests the thread object's life cycle and the crash reporter, which share the path from an
 * escaping exception to the log. Small TThread subclasses supply the loop, the exception and the
 * self-deletion. The crash tests send the program folder to a scratch folder and search the log
 * written there.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>

#include "platform/crash.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

class Counter : public TThread {
 public:
  Counter() : TThread("TCounter") {}
  std::atomic<int> turns{0};
  // A plain string written by the thread; the test reads it after WaitFor, whose join makes the
  // write visible.
  std::string seenName;

 protected:
  void Execute() override {
    seenName = CurrentThreadName();
    while (!Terminated()) {
      ++turns;
      Sleep(1);
    }
  }
};

TEST(TThread, RunsNamedUntilTerminated) {
  Counter c;
  c.Start();
  while (c.turns < 3) Sleep(1);
  EXPECT_FALSE(c.Finished());
  c.Terminate();
  c.WaitFor();
  EXPECT_TRUE(c.Finished());
  EXPECT_EQ(c.seenName, "TCounter");
}

class Thrower : public TThread {
 public:
  Thrower() : TThread("TThrower") {}

 protected:
  void Execute() override { throw std::runtime_error("boom in the loop"); }
};

class SelfFreeing : public TThread {
 public:
  explicit SelfFreeing(std::atomic<bool>& done) : TThread("TSelfFreeing"), done_(done) {}
  // The flag belongs to the test and tells it that the object is gone, since the object itself can
  // no longer be asked.
  ~SelfFreeing() override { done_ = true; }

 protected:
  void Execute() override {}

 private:
  std::atomic<bool>& done_;
};

class CrashReports : public ::testing::Test {
 protected:
  void SetUp() override { InstallCrashReporter("kvtest"); }
  std::string Report() {
    std::string s;
    ReadFileBytes(tmp / "kvtest.crash.log", s);
    return s;
  }
  ScopedTempFolder tmp;
  // Declared after `tmp`, so it is destroyed first and the program folder is reset before the
  // scratch folder is removed.
  ScopedProgramFolder folder{tmp.Path()};
};

TEST_F(CrashReports, ExceptionEscapingAThreadIsReportedAndTheProgramGoesOn) {
  Thrower t;
  t.Start();
  t.WaitFor();
  EXPECT_TRUE(t.Finished());
  std::string r = Report();
  EXPECT_NE(r.find("TThrower"), std::string::npos);
  EXPECT_NE(r.find("boom in the loop"), std::string::npos);
}

TEST_F(CrashReports, BugReportOnRequest) {
  EXPECT_EQ(WriteBugReport("asked on the control port"), tmp / "kvtest.crash.log");
  EXPECT_NE(Report().find("bug report: asked on the control port"), std::string::npos);
}

TEST_F(CrashReports, CaughtExceptionsAreReportedWithTheirText) {
  try {
    throw std::runtime_error("disk gone");
  } catch (...) {
    ReportCurrentException("AppendLogLine");
  }
  try {
    // An int is not a std::exception, so there is no text to report and "unknown exception" is
    // expected.
    throw 42;
  } catch (...) {
    ReportCurrentException("Other");
  }
  std::string r = Report();
  EXPECT_NE(r.find("exception in AppendLogLine: disk gone"), std::string::npos) << r;
  EXPECT_NE(r.find("exception in Other: unknown exception"), std::string::npos) << r;
}

TEST_F(CrashReports, FatalSignalWritesAReport) {
  // The signal kills a child process; the parent then reads the report the child left in the
  // shared folder.
  EXPECT_EXIT(
      {
        InstallCrashReporter("kvtest");
        raise(SIGFPE);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  EXPECT_NE(Report().find("fatal signal"), std::string::npos);
}

TEST(TThread, FreeOnTerminateDeletesItself) {
  std::atomic<bool> done{false};
  auto* t = new SelfFreeing(done);
  t->SetFreeOnTerminate(true);
  t->Start();
  // Polls for about two seconds at least before giving up, because a detached thread cannot be
  // joined.
  for (int i = 0; i < 2000 && !done; ++i) Sleep(1);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace kv
