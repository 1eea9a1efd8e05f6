// The program K_Varlon itself: registration of its unit, and a run as the service that is
// stopped by SIGTERM as systemd stops it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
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

// A program folder of its own with a copy of K_Varlon, a unit folder, a logrotate folder and
// an empty list of the machine's unit folders: INSTALL touches nothing of the machine.
struct InstallPlace {
  InstallPlace() {
    std::filesystem::copy_file(KV_K_VARLON_PATH, prog / "K_Varlon");
    ForceDirectories(machineUnits.Path());
  }
  std::string Env() const {
    return "KV_SYSTEMD_UNIT_DIR='" + units.Path() + "' KV_SYSTEMCTL= KV_LOGROTATE_DIR='" +
           rotate.Path() + "' KV_SYSTEMD_UNIT_PATH='" + machineUnits.Path() + "' KV_USERADD='" +
           prog / "useradd" + "' '" + prog / "K_Varlon" + "'";
  }
  std::string Unit() const {
    std::string text;
    ReadFileBytes(units / "PelRixSvs.service", text);
    return text;
  }
  ScopedTempFolder units, prog, rotate, machineUnits;
};

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// INSTALL --user=daemon: the unit runs the service as that account with the trap port's
// capability and the hardening, after the local database server; systemd-analyze accepts it;
// the program's folder and its settings file become the account's; the logrotate file is one
// that logrotate accepts. UNINSTALL removes unit, link and logrotate file.
TEST(KVarlonProgram, InstallWritesAUnitThatVerifiesAndUninstallRemovesIt) {
  InstallPlace place;
  ASSERT_TRUE(WriteFileBytes(place.prog / "pelrix.ini", "[Database]\r\n"));
  ASSERT_TRUE(WriteFileBytes(place.prog / "PELRIX.log", "x\r\n"));
  // The machine's database server.
  ASSERT_TRUE(WriteFileBytes(place.machineUnits / "mariadb.service",
                             "[Unit]\nDescription=db\n[Service]\nExecStart=/bin/true\n"));
  struct passwd* pw = getpwnam("daemon");
  ASSERT_NE(pw, nullptr);
  int status = 0;
  std::string out = Shell(place.Env() + " INSTALL SILENT --user=daemon", status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");  // silent
  const std::string unit = place.units / "PelRixSvs.service";
  const std::string text = place.Unit();
  const std::string folder = ExcludeTrailingPathDelimiter(place.prog.Path());
  for (const std::string& line :
       {"ExecStart=\"" + place.prog / "K_Varlon" + "\"", std::string("Description=PelRixSvc"),
        std::string("User=daemon"), std::string("After=network.target mariadb.service"),
        std::string("Wants=mariadb.service"),
        std::string("AmbientCapabilities=CAP_NET_BIND_SERVICE"),
        std::string("CapabilityBoundingSet=CAP_NET_BIND_SERVICE"),
        std::string("NoNewPrivileges=yes"), std::string("ProtectSystem=full"),
        "ReadWritePaths=\"" + folder + "\"", std::string("PrivateTmp=yes"),
        std::string("KillMode=mixed"), std::string("WantedBy=multi-user.target")})
    EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  EXPECT_TRUE(FileExists(place.units / "multi-user.target.wants/PelRixSvs.service"));
  std::string verify = Shell("SYSTEMD_UNIT_PATH='" + place.machineUnits.Path() +
                                 ":' systemd-analyze verify '" + unit + "' 2>&1",
                             status);
  EXPECT_EQ(status, 0) << verify;
  EXPECT_EQ(verify.find("rror"), std::string::npos) << verify;
  // The service may write its folder, its settings and its logs.
  EXPECT_EQ(OwnerOf(folder), pw->pw_uid);
  EXPECT_EQ(OwnerOf(place.prog / "pelrix.ini"), pw->pw_uid);
  EXPECT_EQ(OwnerOf(place.prog / "PELRIX.log"), pw->pw_uid);
  EXPECT_EQ(OwnerOf(place.prog / "K_Varlon"), 0u) << "the program itself stays root's";
  // The logrotate file: every log of the folder, as the account, accepted by logrotate.
  std::string rotate;
  ASSERT_TRUE(ReadFileBytes(place.rotate / "kvarlon", rotate));
  EXPECT_NE(rotate.find("\"" + place.prog / "*.log\" {"), std::string::npos) << rotate;
  EXPECT_NE(rotate.find("\tsu daemon "), std::string::npos) << rotate;
  EXPECT_EQ(rotate.find("\tcopytruncate"), std::string::npos) << rotate;
  std::string check = Shell("logrotate --debug --state '" + place.rotate / "state" + "' '" +
                                place.rotate / "kvarlon" + "' 2>&1",
                            status);
  EXPECT_EQ(status, 0) << check;
  EXPECT_NE(check.find("PELRIX.log"), std::string::npos) << check;
  EXPECT_EQ(check.find("error"), std::string::npos) << check;

  out = Shell(place.Env() + " /uninstall", status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("uninstalled"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(unit));
  EXPECT_FALSE(FileExists(place.units / "multi-user.target.wants/PelRixSvs.service"));
  EXPECT_FALSE(FileExists(place.rotate / "kvarlon"));
  // A second removal has nothing to remove.
  Shell(place.Env() + " -UNINSTALL -SILENT 2>/dev/null", status);
  EXPECT_NE(status, 0);
}

// Without --user the service gets its own account kvarlon, made by useradd when missing (a
// stand-in here that records its arguments and makes nothing: then no unit is written); with
// no database unit on the machine there is no After= on one; a named account that does not
// exist is refused; wrong arguments print the usage and exit 2.
TEST(KVarlonProgram, InstallMakesTheDefaultAccountAndRefusesAMissingOne) {
  if (getpwnam("kvarlon") != nullptr) GTEST_SKIP() << "this machine has an account kvarlon";
  InstallPlace place;
  ASSERT_TRUE(WriteFileBytes(place.prog / "useradd",
                             "#!/bin/sh\necho \"$@\" >\"$(dirname \"$0\")/useradd.args\"\n"));
  chmod((place.prog / "useradd").c_str(), 0755);
  int status = 0;
  std::string out = Shell(place.Env() + " INSTALL 2>&1", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("the account kvarlon could not be created"), std::string::npos) << out;
  std::string args;
  ASSERT_TRUE(ReadFileBytes(place.prog / "useradd.args", args));
  EXPECT_TRUE(args.starts_with("--system --user-group --no-create-home --home-dir " +
                               ExcludeTrailingPathDelimiter(place.prog.Path()) +
                               " --shell /usr/sbin/nologin"))
      << args;
  EXPECT_TRUE(args.ends_with(" kvarlon\n")) << args;
  EXPECT_FALSE(FileExists(place.units / "PelRixSvs.service"));

  out = Shell(place.Env() + " INSTALL --user=no-such-account-kv 2>&1", status);
  EXPECT_NE(status, 0);
  EXPECT_NE(out.find("the account no-such-account-kv does not exist"), std::string::npos) << out;
  EXPECT_FALSE(FileExists(place.units / "PelRixSvs.service"));

  // root: no database unit on the machine, so none is waited for.
  out = Shell(place.Env() + " INSTALL SILENT --user root 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(place.Unit().find("After=network.target\n"), std::string::npos) << place.Unit();
  EXPECT_EQ(place.Unit().find("Wants="), std::string::npos) << place.Unit();

  for (const char* wrong : {"INSTAL", "--user=x", "INSTALL --user", "--bogus"}) {
    out = Shell(place.Env() + " " + wrong + " 2>&1", status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << wrong << ": " << status;
    EXPECT_NE(out.find("usage: K_Varlon"), std::string::npos) << wrong << ": " << out;
  }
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

// The service as its own account, as the unit runs it (User=): the watchdog writes its log in
// the folder it was given, starts the engine as the same account, and ends it on SIGTERM.
TEST(KVarlonProgram, RunsTheEngineAsTheServiceAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the service as another account";
  struct passwd* pw = getpwnam("daemon");
  ASSERT_NE(pw, nullptr);
  EngineFolder engine;
  const std::string program = engine / "K_Varlon";
  std::filesystem::copy_file(KV_K_VARLON_PATH, program);
  // The folder and the stand-in's files are the account's, as INSTALL leaves them.
  for (const std::string& path : {engine.Path(), engine / "engine.ctl"})
    ASSERT_EQ(chown(path.c_str(), pw->pw_uid, pw->pw_gid), 0) << path;
  TProcessInformation pi;
  ASSERT_TRUE(
      RunProgram("setpriv --reuid=daemon --regid=daemon --clear-groups \"" + program + "\"", pi));
  const std::string startLine = "Start : \"" + engine.Path() + "KVarlon\" service";
  ASSERT_TRUE(WaitUntil([&] { return engine.CountLog(startLine) == 1; }));
  pid_t enginePid = 0;
  ASSERT_TRUE(WaitUntil([&] {
    auto pids = engine.Pids();
    if (pids.empty()) return false;
    enginePid = pids[0];
    return engine.HasEvent(enginePid, "listening");
  }));
  struct stat st;
  ASSERT_EQ(stat(("/proc/" + std::to_string(enginePid)).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, pw->pw_uid) << "the engine runs as the service's account";
  ASSERT_EQ(stat((engine / "WacthKVL.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, pw->pw_uid);
  kill(pi.ProcessId, SIGTERM);
  uint32_t code = 99;
  ASSERT_TRUE(WaitForProgram(pi, code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(testing::LineIs(engine.Log().back(), "K_Varlon stop services"));
  EXPECT_FALSE(ProcessAlive(enginePid));
}

}  // namespace
}  // namespace kv::watchdog
