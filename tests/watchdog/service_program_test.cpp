// The program K_Varlon itself: registration of its unit, and a run as the service that is
// stopped by SIGTERM as systemd stops it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "watchdog_test_util.h"

namespace kv::watchdog {
namespace {

using testing::EngineFolder;
using testing::ProcessAlive;
using testing::WaitUntil;

// Runs a shell command; its standard output and exit status.
std::string Shell(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = pclose(p);
  return out;
}

TEST(KVarlonProgram, InstallWritesAUnitThatVerifiesAndUninstallRemovesIt) {
  ScopedTempFolder units;
  // The machine's systemd is left alone: the unit goes to a temporary folder, no systemctl.
  const std::string env =
      "KV_SYSTEMD_UNIT_DIR='" + units.Path() + "' KV_SYSTEMCTL= '" KV_K_VARLON_PATH "'";
  int status = 0;
  std::string out = Shell(env + " INSTALL SILENT", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");  // silent
  const std::string unit = units / "PelRixSvs.service";
  std::string text;
  ASSERT_TRUE(ReadFileBytes(unit, text));
  EXPECT_NE(text.find("ExecStart=\"" KV_K_VARLON_PATH "\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Description=PelRixSvc\n"), std::string::npos);
  EXPECT_TRUE(FileExists(units / "multi-user.target.wants/PelRixSvs.service"));
  std::string verify = Shell("systemd-analyze verify '" + unit + "' 2>&1", status);
  EXPECT_EQ(status, 0) << verify;

  out = Shell(env + " /uninstall", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("uninstalled"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(unit));
  EXPECT_FALSE(FileExists(units / "multi-user.target.wants/PelRixSvs.service"));
  // A second removal has nothing to remove.
  Shell(env + " -UNINSTALL -SILENT 2>/dev/null", status);
  EXPECT_NE(status, 0);
}

// Started from a folder whose path holds a double quote, INSTALL refuses: a message, a
// non-zero exit and no unit (systemd would refuse that unit).
TEST(KVarlonProgram, InstallFromAFolderWithAQuoteIsRefused) {
  ScopedTempFolder units, prog;
  const std::string dir = prog / "k\"v";
  ASSERT_TRUE(ForceDirectories(dir));
  std::filesystem::copy_file(KV_K_VARLON_PATH, dir + "/K_Varlon");
  int status = 0;
  std::string out = Shell("KV_SYSTEMD_UNIT_DIR='" + units.Path() + "' KV_SYSTEMCTL= '" + dir +
                              "/K_Varlon' INSTALL 2>&1",
                          status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("cannot be named in a systemd unit"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(units / "PelRixSvs.service"));
}

TEST(KVarlonProgram, RunsTheEngineAndStopsItOnSigterm) {
  EngineFolder engine;
  const std::string program = engine / "K_Varlon";
  std::filesystem::copy_file(KV_K_VARLON_PATH, program);
  TProcessInformation pi;
  ASSERT_TRUE(RunProgram("\"" + program + "\"", pi));
  const std::string startLine = "Start : \"" + engine.Path() + "KVarlon\" service";
  ASSERT_TRUE(WaitUntil([&] { return engine.CountLog(startLine) == 1; }));
  pid_t enginePid = 0;
  ASSERT_TRUE(WaitUntil([&] {
    auto pids = engine.Pids();
    if (pids.empty()) return false;
    enginePid = pids[0];
    return engine.HasEvent(enginePid, "listening");
  }));
  EXPECT_EQ(engine.CountLog("K_Varlon start services"), 1);
  kill(pi.ProcessId, SIGTERM);
  uint32_t code = 99;
  ASSERT_TRUE(WaitForProgram(pi, code));
  EXPECT_EQ(code, 0u);
  auto log = engine.Log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_TRUE(testing::LineIs(log[log.size() - 2], "Stop KVarlon.EXE"));
  EXPECT_TRUE(testing::LineIs(log.back(), "K_Varlon stop services"));
  EXPECT_FALSE(ProcessAlive(enginePid));
}

}  // namespace
}  // namespace kv::watchdog
