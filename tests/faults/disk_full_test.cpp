// A full disk under the engine: its program folder (settings file, logs) and its backup
// destination on small tmpfs mounts of the test's own mount namespace, filled to the last
// byte. Nothing already stored is lost (the settings file and its copy stay whole, the logs
// keep every earlier line, yesterday's backup stays), writes that fail are not reported as
// done, and the engine goes on polling and writing its rows.
//
// CTest runs this program under `unshare -m --propagation private`, as root, so that the
// mounts are private to it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/faults/faults_util.h"
#include "tests/maint/maint_fixture.h"

namespace kv {
namespace {

using testing::WaitUntil;

// A tmpfs of `bytes` on a fresh folder under /tmp, unmounted at the end.
class SmallDisk {
 public:
  explicit SmallDisk(size_t bytes) {
    char tmpl[] = "/tmp/kvdisk.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    path_ = tmpl;
    std::string opts = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) rmdir(path_.c_str());
  }
  bool Mounted() const { return mounted_; }
  std::string Path() const { return path_ + "/"; }
  // Writes a filler file until the disk refuses more; the bytes written.
  size_t Fill() {
    int fd = open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return 0;
    std::string block(4096, 'f');
    size_t total = 0;
    for (;;) {
      ssize_t w = write(fd, block.data(), block.size());
      if (w <= 0) break;
      total += static_cast<size_t>(w);
    }
    // The last bytes of a page that the block did not fit.
    for (;;) {
      ssize_t w = write(fd, "f", 1);
      if (w <= 0) break;
      total += 1;
    }
    close(fd);
    return total;
  }
  void Free() { unlink((path_ + "/filler").c_str()); }

 private:
  std::string path_;
  bool mounted_ = false;
};

std::string Bytes(const std::string& path) {
  std::string s;
  ReadFileBytes(path, s);
  return s;
}

// ---- the running engine on a full program folder ----

class FullProgramFolder : public testing::FleetTest {
 protected:
  void SetUp() override {
    FleetTest::SetUp();
    if (HasFatalFailure()) return;
    // Room for the program and a little more.
    size_t program = std::filesystem::file_size(KV_KVARLON_PATH);
    disk = std::make_unique<SmallDisk>(program + (1u << 20));
    ASSERT_TRUE(disk->Mounted()) << "cannot mount a tmpfs (root and a mount namespace needed)";
    // The engine's scratch folder lies on the small disk.
    oldTmp = getenv("TMPDIR") ? getenv("TMPDIR") : "";
    setenv("TMPDIR", disk->Path().c_str(), 1);
  }
  void TearDown() override {
    engine.reset();
    folder.reset();
    if (oldTmp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", oldTmp.c_str(), 1);
    disk.reset();
  }
  std::string Ask(const std::string& command) {
    if (!client.Send(command)) return "<not sent>";
    return client.Line(5000);
  }

  std::unique_ptr<SmallDisk> disk;
  std::string oldTmp;
};

TEST_F(FullProgramFolder, TheEngineGoesOnAndLosesNoStoredSettingsOrLogLines) {
  constexpr size_t kRouters = 10;
  StartFleet(kRouters);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(folder->Path().rfind(disk->Path(), 0), 0u) << "the engine is not on the small disk";
  ASSERT_TRUE(WaitUntil([&] { return Answered(1) == kRouters; }, 60000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return testing::RootNumber(env, "select count(*) from stats") ==
               static_cast<long long>(kRouters);
      },
      30000));
  EXPECT_EQ(Ask("set Extra.Note before"), "Extra.Note before");
  const std::string ini = Bytes(folder->Path() + "pelrix.ini");
  const std::string bak = Bytes(folder->Path() + "pelrix_ini.bak");
  const std::string log = Bytes(folder->Path() + "PELRIX.log");
  ASSERT_NE(ini.find("Note=before"), std::string::npos);
  ASSERT_FALSE(bak.empty());
  ASSERT_FALSE(log.empty());

  const size_t filled = disk->Fill();
  ASSERT_GT(filled, 0u);
  // A key that cannot be stored is refused, and the file stays as it was.
  EXPECT_EQ(Ask("set Extra.Note during"), "error");
  EXPECT_EQ(Ask("set Monitoring.SnmpTimeOut 1000"), "error");
  EXPECT_EQ(Bytes(folder->Path() + "pelrix.ini"), ini);
  // The engine goes on: a second round of answers is written.
  ASSERT_TRUE(WaitUntil([&] { return Answered(2) == kRouters; }, 90000));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return testing::RootNumber(env, "select count(*) from stats") ==
               static_cast<long long>(2 * kRouters);
      },
      30000));
  EXPECT_EQ(Ask("get stat_mon;Extra.Note"), "stat_mon 3;Extra.Note before");
  EXPECT_EQ(Bytes(folder->Path() + "pelrix.ini"), ini);
  EXPECT_EQ(Bytes(folder->Path() + "pelrix_ini.bak"), bak);
  std::string during = Bytes(folder->Path() + "PELRIX.log");
  EXPECT_EQ(during.substr(0, log.size()), log) << "earlier log lines changed";

  // Room again: the settings and the log take writes as before.
  disk->Free();
  EXPECT_EQ(Ask("set Extra.Note after"), "Extra.Note after");
  EXPECT_NE(Bytes(folder->Path() + "pelrix.ini").find("Note=after"), std::string::npos);
  EXPECT_EQ(Ask("set Extra.B\x01"
                "ad 1"),
            "error");  // logs its refusal
  std::string after = Bytes(folder->Path() + "PELRIX.log");
  EXPECT_EQ(after.substr(0, log.size()), log);
  EXPECT_NE(after.find("ERR set Extra.B", log.size()), std::string::npos)
      << "nothing logged after the disk had room again";
  std::cout << "[ figures ] filler " << filled << " bytes; log " << log.size() << " bytes before, "
            << during.size() << " while full, " << after.size() << " after\n";
  StopFleet();
}

// ---- the running engine while the database server's data folder is full ----

// The fixture's server moved onto a tmpfs of its own over its data folder (visible in this
// test's mount namespace only), with a little room beyond its files; the original folder under
// the mount stays as it was and is the server's again at the end.
class FullDataFolder : public testing::FleetTest {
 protected:
  void SetUp() override {
    FleetTest::SetUp();
    if (HasFatalFailure()) return;
    StopServer();
    ASSERT_FALSE(HasFatalFailure());
    char tmpl[] = "/tmp/kvdata.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    copy_ = tmpl;
    ASSERT_EQ(Run("cp -a '" + env.datadir + "/.' '" + copy_ + "/'"), 0);
    size_t bytes = 0;
    for (auto& e : std::filesystem::recursive_directory_iterator(copy_))
      if (e.is_regular_file()) bytes += e.file_size();
    const std::string opts = "size=" + std::to_string(bytes + (48u << 20)) + ",mode=0755";
    ASSERT_EQ(mount("tmpfs", env.datadir.c_str(), "tmpfs", 0, opts.c_str()), 0)
        << "cannot mount a tmpfs (root and a mount namespace needed)";
    mounted_ = true;
    ASSERT_EQ(Run("cp -a '" + copy_ + "/.' '" + env.datadir + "/'"), 0);
    ASSERT_EQ(env.Restart(), 0) << "the server did not start on the small data folder";
  }
  void TearDown() override {
    engine.reset();
    if (mounted_) {
      StopServer();
      umount2(env.datadir.c_str(), MNT_DETACH);
    }
    if (!copy_.empty()) Run("rm -rf '" + copy_ + "'");
    env.Restart();
  }
  void StopServer() {
    const pid_t pid = testing::ServerPid(env);
    if (pid <= 0) return;
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; }, 30000)) << "the server did not stop";
  }
  static int Run(const std::string& cmd) { return std::system(cmd.c_str()); }
  // Fills the data folder to its last byte.
  void Fill() {
    int fd = open((env.datadir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::string block(1u << 16, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
  }
  void Free() { unlink((env.datadir + "/filler").c_str()); }

  std::string copy_;
  bool mounted_ = false;
};

TEST_F(FullDataFolder, NoReadingIsLostAndTheControlPortAnswersWhileTheServerWaitsForRoom) {
  constexpr size_t kRouters = 200;
  StartFleet(kRouters, [](size_t i) { return static_cast<int>(i % 10) * 50; });
  ASSERT_FALSE(HasFatalFailure());
  testing::LogOnFailure dump{*folder};
  ASSERT_TRUE(WaitUntil([&] { return Answered(1) == kRouters; }, 60000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return testing::RootNumber(env, "select count(*) from stats") ==
               static_cast<long long>(kRouters);
      },
      30000));
  testing::ControlPortProbe probe(client);
  probe.Start();
  const std::string from = testing::ServerNow(env);
  const auto before = testing::AnswersNow(sim);
  Fill();
  ASSERT_FALSE(HasFatalFailure());
  // A minute, and until the second round of answers has fallen into it.
  std::this_thread::sleep_for(std::chrono::seconds(60));
  EXPECT_TRUE(WaitUntil([&] { return Answered(2) == kRouters; }, 30000))
      << "polling stopped while the data folder was full";
  const long long rowsWhileFull = testing::RootNumber(env, "select count(*) from stats");
  const auto after = testing::AnswersNow(sim);
  // An answer just before `after` is stamped when the engine takes it, a moment later.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const std::string to = testing::ServerNow(env);
  Free();
  // The server looks for room again within a minute.
  ASSERT_TRUE(WaitUntil([&] { return Answered(3) == kRouters; }, 120000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return testing::RootNumber(env, "select count(*) from stats") ==
               static_cast<long long>(3 * kRouters);
      },
      90000));
  probe.Stop();
  StopFleet();

  testing::ExpectEveryReadingOnce(env, sim, from, to, before, after);
  EXPECT_EQ(probe.unanswered.load(), 0) << "of " << probe.asked.load() << " questions";
  EXPECT_LT(probe.slowestMs.load(), 2000) << "the control port waited for the database";
  auto log = folder->Log();
  EXPECT_EQ(testing::CountStarting(log, "DB writer: no answer from the server for "), 1)
      << "the server never waited for room: the test proves nothing";
  EXPECT_EQ(testing::CountStarting(log, "ERR INSERT INTO stats"), 0);
  std::cout << "[ figures ] data folder full: stats rows while full " << rowsWhileFull << " of "
            << 2 * kRouters << " answered, control port asked " << probe.asked.load()
            << " times, slowest answer " << probe.slowestMs.load() << " ms\n";
}

// ---- the backup onto a full destination ----

class FullBackupDisk : public MaintServer {
 protected:
  void SetUp() override {
    MaintServer::SetUp();
    if (HasFatalFailure()) return;
    SetClock(&clock_);
    backup_ = std::make_unique<TBackupImport>(Db());
  }
  void TearDown() override {
    backup_.reset();
    MaintServer::TearDown();
  }
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(1, 0, 0, 0), 1000};
  std::unique_ptr<TBackupImport> backup_;
};

TEST_F(FullBackupDisk, ACopyThatRunsOutOfRoomKeepsYesterdaysCopyAndTheEngineGoesOn) {
  SmallDisk disk(3u << 20);
  ASSERT_TRUE(disk.Mounted()) << "cannot mount a tmpfs (root and a mount namespace needed)";
  // A data folder of 4 MiB: more than the disk holds.
  const std::string data = tmp_ / "data";
  ASSERT_TRUE(ForceDirectories(data));
  for (int i = 0; i < 4; ++i) {
    std::string bytes(1u << 20, static_cast<char>('a' + i));
    ASSERT_TRUE(WriteFileBytes(data + "/t" + IntToStr(i) + ".MAD", bytes));
  }
  // Yesterday's good copy.
  const std::string dest = disk.Path() + "bk/";
  const std::string yesterday = dest + "20260503";
  ASSERT_TRUE(ForceDirectories(yesterday));
  const std::string kept(600u << 10, 'y');
  ASSERT_TRUE(WriteFileBytes(yesterday + "/t0.MAD", kept));
  // The free space looks plenty (it is measured before the copy; another writer can take it
  // during the copy): the copy itself meets the full disk.
  SetDiskFreeHook([](const std::string&) { return int64_t{1} << 40; });
  WriteIni("BackupTime=2:00\r\nDestBackup=" + dest + "\r\nDirDatabase=" + data +
           "\r\nDirImportCSV=" + tmp_.Path() + "import\r\n");
  ASSERT_TRUE(backup_->ReadBackupSettings());
  clock_.Set(EncodeDate(2026, 5, 4) + EncodeTime(2, 0, 0, 0));
  backup_->RunBackup();

  auto log = Log();
  EXPECT_EQ(testing::CountOf(log, "Start backup"), 1);
  EXPECT_EQ(testing::CountOf(log, "Day - Backup of database"), 0) << "a partial copy counted";
  int copyErrors = 0;
  for (const auto& l : log) copyErrors += l.rfind("ERR Copy ", 0) == 0;
  EXPECT_GE(copyErrors, 1);
  EXPECT_EQ(Bytes(yesterday + "/t0.MAD"), kept) << "yesterday's copy was touched";
  // The engine's connection goes on.
  EXPECT_TRUE(Db().QueryLog("UPDATE wd_info SET backup=0"));
  std::cout << "[ figures ] copy errors " << copyErrors << "\n";
}

}  // namespace
}  // namespace kv
