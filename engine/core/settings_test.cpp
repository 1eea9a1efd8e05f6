#include "engine/core/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <clocale>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "platform/small_filesystem.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

class EngineSettings : public ::testing::Test {
 protected:
  void SetUp() override { std::setlocale(LC_TIME, "C"); }
  std::string Read(const std::string& path) {
    std::string s;
    ReadFileBytes(path, s);
    return s;
  }
  // The log's lines without their time stamps.
  std::vector<std::string> LogLines() {
    std::vector<std::string> out;
    std::string s = Read(tmp / "PELRIX.log");
    size_t pos = 0;
    while (pos < s.size()) {
      size_t end = s.find("\r\n", pos);
      std::string line = s.substr(pos, end - pos);
      out.push_back(line.substr(std::string("01/02/26 03:04:05 ").size()));
      pos = end + 2;
    }
    return out;
  }
  TestProgramEnv env{EncodeDate(2026, 1, 2) + EncodeTime(3, 4, 5, 0)};
  ScopedTempFolder& tmp = env.tmp;
  const std::string complete = "[Database]\r\nServer=db\r\n[Monitoring]\r\nSnmpAttempt=4\r\n";
};

TEST_F(EngineSettings, BackupMakesAReadOnlyCopyAndLogsStartUpLines) {
  WriteFileBytes(IniFilePath(), complete);
  BackupIniFile(true);
  EXPECT_EQ(Read(IniBackupPath()), complete);
  EXPECT_TRUE(FileIsReadOnly(IniBackupPath()));
  // A second backup clears and sets the attribute again.
  BackupIniFile(true);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Create backup file pelrix_ini.bak...", "Copy OK",
                            "Attr Read Only set up", "Create backup file pelrix_ini.bak...",
                            "Attr Read Only - removed", "Copy OK", "Attr Read Only set up"}));
  // After start-up the same backup is silent.
  DeleteFile(tmp / "PELRIX.log");
  BackupIniFile(false);
  EXPECT_FALSE(FileExists(tmp / "PELRIX.log"));
}

TEST_F(EngineSettings, RestoreOnlyFromACompleteCopy) {
  // No copy: nothing happens.
  RestoreIniFile();
  EXPECT_FALSE(FileExists(tmp / "PELRIX.log"));

  WriteFileBytes(IniBackupPath(), "[Monitoring]\r\nSnmpAttempt=4\r\n");
  WriteFileBytes(IniFilePath(), "[Database]\r\n");
  RestoreIniFile();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"Bak file " + IniBackupPath() + " not found"}));
  EXPECT_EQ(Read(IniFilePath()), "[Database]\r\n");

  DeleteFile(tmp / "PELRIX.log");
  WriteFileBytes(IniBackupPath(), complete);
  SetFileReadOnly(IniBackupPath(), true);
  RestoreIniFile();
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{
                "PELRIX.INI file recovery from pelrix_ini.bak...", "..OK",
                "Settings file " + IniFilePath() + " replaced by its copy " + IniBackupPath()}));
  EXPECT_EQ(Read(IniFilePath()), complete);
  EXPECT_TRUE(FileIsReadOnly(IniBackupPath()));
}

int ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// Both files hold the passwords: whatever mode the settings file, the copy or the file it is
// restored over had, the restored settings file is 0600 and the copy owner-read-only.
TEST_F(EngineSettings, SettingsFileAndCopyStayOwnerOnlyWhateverTheirModesWere) {
  struct Case {
    int iniMode;  // -1: no pelrix.ini before the restore
    int bakMode;
  };
  for (Case c : {Case{0644, 0400}, Case{0666, 0444}, Case{-1, 0400}, Case{0600, 0644}}) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.iniMode << " " << c.bakMode);
    DeleteFile(IniFilePath());
    chmod(IniBackupPath().c_str(), 0600);
    WriteFileBytes(IniBackupPath(), complete);
    chmod(IniBackupPath().c_str(), static_cast<mode_t>(c.bakMode));
    if (c.iniMode >= 0) {
      WriteFileBytes(IniFilePath(), "[Database]\r\n");
      chmod(IniFilePath().c_str(), static_cast<mode_t>(c.iniMode));
    }
    RestoreIniFile();
    EXPECT_EQ(Read(IniFilePath()), complete);
    EXPECT_EQ(ModeOf(IniFilePath()), 0600);

    // The copy made from a settings file that others may read.
    chmod(IniFilePath().c_str(), 0644);
    BackupIniFile(false);
    EXPECT_EQ(ModeOf(IniBackupPath()), 0400);
    EXPECT_EQ(Read(IniBackupPath()), complete);
  }
}

TEST_F(EngineSettings, ScanKeysRestoreAMissingMonitoringSection) {
  WriteFileBytes(IniFilePath(), complete);
  BackupIniFile(false);
  // Section Monitoring deleted: the next read restores the file from the copy.
  WriteFileBytes(IniFilePath(), "[Database]\r\nServer=db\r\n");
  TMonitoringSettings s;
  ReadMonitoringSettings(s, false);
  EXPECT_EQ(Read(IniFilePath()), complete);
  EXPECT_EQ(s.MaxPokusuMonitor, 4);
  EXPECT_EQ(s.PeriodaMonitor, 15);
  EXPECT_EQ(s.TimeOutSnmp, 10000);
  EXPECT_EQ(s.DatumCteniDescr, 0);
}

TEST_F(EngineSettings, ScanKeysDefaultsAreWrittenWhenTheSectionIsMissing) {
  WriteFileBytes(IniFilePath(), "[Database]\r\nServer=db\r\n");
  TMonitoringSettings s;
  s.MaxPokusuMonitor = 99;
  ReadMonitoringSettings(s, false);
  EXPECT_EQ(s.MaxPokusuMonitor, 3);
  TIniFile ini(IniFilePath());
  EXPECT_EQ(ini.ReadString("Monitoring", "SnmpAttempt", ""), "3");
  EXPECT_EQ(ini.ReadString("Monitoring", "PeriodMonitor", ""), "15");
  EXPECT_EQ(ini.ReadString("Monitoring", "SnmpTimeOut", ""), "10000");
  EXPECT_EQ(ini.ReadString("Monitoring", "DateReadingDesrc", ""), "0");
}

TEST_F(EngineSettings, StartDelayIsWrittenWhenMissing) {
  WriteFileBytes(IniFilePath(), complete);
  EXPECT_EQ(ReadStartDelay(), 30000);
  EXPECT_EQ(TIniFile(IniFilePath()).ReadString("Monitoring", "StartDelay", ""), "30000");
  TIniFile(IniFilePath()).WriteString("Monitoring", "StartDelay", "500");
  EXPECT_EQ(ReadStartDelay(), 500);
}

TEST_F(EngineSettings, CopyFileBlocksAcrossBlockBoundariesAndItsErrors) {
  for (size_t size : {size_t{0}, size_t{8193}, size_t{8194}, size_t{8195}, size_t{3 * 8194 + 1}}) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 7);
    WriteFileBytes(tmp / "from", data);
    ASSERT_TRUE(CopyFileBlocks(tmp / "from", tmp / "to")) << size;
    EXPECT_EQ(Read(tmp / "to"), data) << size;
  }
  EXPECT_FALSE(CopyFileBlocks(tmp / "missing", tmp / "to"));
  EXPECT_FALSE(CopyFileBlocks(tmp / "from", tmp / "no/such/folder"));
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"ERR reset " + tmp / "missing",
                                      "ERR AssignFile,rewrite " + tmp / "no/such/folder"}));
}

// A block that cannot be written (a full disk) is logged and the copy goes on, but it is not
// reported as a good copy, and the destination keeps what it held.
TEST_F(EngineSettings, FailedBlockWriteIsNotAGoodCopy) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  WriteFileBytes(tmp / "from", std::string(3 * 8194, 'x'));
  WriteFileBytes(small / "to", "old");
  ASSERT_TRUE(small.Fill());
  EXPECT_FALSE(CopyFileBlocks(tmp / "from", small / "to"));
  EXPECT_EQ(LogLines(), (std::vector<std::string>(3, "ERR BlockWrite")));
  EXPECT_EQ(Read(small / "to"), "old");
}

// On a full disk neither the restore nor the backup cuts a file: the settings file and its
// copy stay whole (here both are links into the full file system) and the failure is logged.
TEST_F(EngineSettings, FullDiskLeavesTheSettingsAndTheCopyWhole) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  std::string good = complete;
  for (int i = 0; i < 300; ++i) good += "; note " + std::to_string(i) + "\r\n";
  const std::string damaged = "[Database]\r\nServer=db\r\n";
  WriteFileBytes(small / "pelrix.ini", damaged);
  WriteFileBytes(small / "pelrix_ini.bak", good);
  ASSERT_EQ(symlink((small / "pelrix.ini").c_str(), IniFilePath().c_str()), 0);
  ASSERT_EQ(symlink((small / "pelrix_ini.bak").c_str(), IniBackupPath().c_str()), 0);
  ASSERT_TRUE(small.Fill());

  RestoreIniFile();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"PELRIX.INI file recovery from pelrix_ini.bak...",
                                                  "ERR BlockWrite", "..ERROR"}));
  EXPECT_EQ(Read(small / "pelrix.ini"), damaged);

  DeleteFile(tmp / "PELRIX.log");
  BackupIniFile(false);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"ERR BlockWrite", "Copy ERROR"}));
  EXPECT_EQ(Read(small / "pelrix_ini.bak"), good);

  // With room again the restore works through the link and keeps it.
  small.Unfill();
  DeleteFile(tmp / "PELRIX.log");
  RestoreIniFile();
  EXPECT_EQ(Read(IniFilePath()), good);
  EXPECT_EQ(Read(small / "pelrix.ini"), good);
}

}  // namespace
}  // namespace kv
