#include "engine/maintenance/backup_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <functional>
#include <set>

#include "engine/core/engine_testing.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(NextBackupTime, TodayOrTomorrow) {
  TDateTime day = EncodeDate(2026, 5, 4);
  struct {
    const char* text;
    double at;       // hours of `day`
    double expects;  // hours from `day`
  } cases[] = {
      {"2:00", 3, 24 + 2}, {"2:00", 1, 2},  {"23:5", 12, 23 + 5 / 60.0},
      {"abc", 1, 2},       {"", 3, 24 + 2}, {"2:00", 2, 2},
  };
  for (const auto& c : cases) {
    TDateTime got = NextBackupTime(c.text, day + c.at / 24);
    EXPECT_NEAR((got - day) * 24, c.expects, 1e-6) << c.text << " at " << c.at;
  }
}

// A program folder with a data folder, a backup destination and settings; no database (the
// connection attempts fail at once, so the file work is what runs).
class BackupFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ForceDirectories(dir_ / "data/sub"));
    ASSERT_TRUE(WriteFileBytes(dir_ / "data/a.MAI", std::string(600, 'a')));
    ASSERT_TRUE(WriteFileBytes(dir_ / "data/b.MAD", std::string(400, 'b')));
    WriteIni("2:00");
    backup_.AddSystemEventRows = [this](int32_t kind, const std::string& text) {
      events_.push_back(IntToStr(kind) + " " + text);
    };
    backup_.MonthlyMaintenance = [this](const TFileList& files, TDateTime) {
      monthlyFiles_ = files;
      ++monthlyRuns_;
    };
  }
  void TearDown() override { SetDiskFreeHook(nullptr); }
  void WriteIni(const std::string& backupTime) {
    ASSERT_TRUE(WriteFileBytes(
        IniFilePath(), "[Database]\r\nServer=127.0.0.1\r\nBackupTime=" + backupTime +
                           "\r\nDestBackup=" + dir_.Path() + "bk/\r\nDirDatabase=" + dir_.Path() +
                           "data\r\nDirImportCSV=" + dir_.Path() + "import\r\n"));
  }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "PELRIX.log"); }
  void At(int y, int mo, int d, int h, int mi) {
    clock_.Set(EncodeDate(y, mo, d) + EncodeTime(h, mi, 0, 0));
  }
  // The 301-second job: the settings, then the backup when its time has come.
  void Job() {
    if (backup_.ReadBackupSettings()) backup_.RunBackup();
  }

  ScopedTempFolder dir_;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(0, 30, 0, 0), 1000};
  ScopedProgramFolder folder_{dir_.Path()};
  ScopedClock clockScope_{clock_};
  TEngineDatabase db_;
  TBackupImport backup_{db_};
  std::vector<std::string> events_;
  TFileList monthlyFiles_;
  int monthlyRuns_ = 0;
};

TEST_F(BackupFiles, RunsAtOneAndTwoAndFiveAfterGiveOneBackup) {
  for (auto [h, m] : {std::pair{1, 0}, {2, 0}, {2, 5}, {3, 0}}) {
    At(2026, 5, 4, h, m);
    Job();
  }
  EXPECT_EQ(CountOf(Log(), "Start backup"), 1);
  EXPECT_TRUE(DirectoryExists(dir_ / "bk/20260504"));
  EXPECT_EQ(FileSize(dir_ / "bk/20260504/a.MAI"), 600);
  // The copy is closed to other users, as the server's data folder is.
  EXPECT_EQ(ModeOf(dir_ / "bk/20260504"), 0750u);
  EXPECT_EQ(ModeOf(dir_ / "bk/20260504/a.MAI"), 0640u);
  At(2026, 5, 5, 2, 0);
  Job();
  EXPECT_EQ(CountOf(Log(), "Start backup"), 2);
  // Yesterday's daily copy goes once today's is complete.
  EXPECT_TRUE(DirectoryExists(dir_ / "bk/20260505"));
  EXPECT_FALSE(DirectoryExists(dir_ / "bk/20260504"));
  EXPECT_EQ(CountOf(Log(), "Day - Backup of database"), 2);
}

TEST_F(BackupFiles, ClockJumpOfAYearGivesOneBackup) {
  Job();  // 00:30: the next backup is today 02:00
  At(2027, 5, 4, 12, 0);
  for (int i = 0; i < 5; ++i) {
    Job();
    clock_.Advance(301000);
  }
  EXPECT_EQ(CountOf(Log(), "Start backup"), 1);
  EXPECT_NEAR(backup_.CasProvedeniZalohy, EncodeDate(2027, 5, 5) + 2.0 / 24, 1e-6);
}

// A clock set back by a year (a wrong date corrected) does not leave the next backup a year
// ahead: it comes at the next backup time of the corrected clock.
TEST_F(BackupFiles, ClockSetBackGivesTheNextBackupWithinADay) {
  At(2027, 5, 4, 0, 30);
  Job();
  EXPECT_NEAR(backup_.CasProvedeniZalohy, EncodeDate(2027, 5, 4) + 2.0 / 24, 1e-6);
  At(2026, 5, 4, 1, 0);
  Job();
  EXPECT_NEAR(backup_.CasProvedeniZalohy, EncodeDate(2026, 5, 4) + 2.0 / 24, 1e-6);
  At(2026, 5, 4, 2, 0);
  Job();
  EXPECT_EQ(CountOf(Log(), "Start backup"), 1);
  EXPECT_NEAR(backup_.CasProvedeniZalohy, EncodeDate(2026, 5, 5) + 2.0 / 24, 1e-6);
}

TEST_F(BackupFiles, ChangedTimeIsTakenAndRemovedKeyStopsTheBackup) {
  Job();
  EXPECT_NEAR(backup_.CasProvedeniZalohy, EncodeDate(2026, 5, 4) + 2.0 / 24, 1e-6);
  WriteIni("1:15");
  Job();
  EXPECT_NEAR(backup_.CasProvedeniZalohy, EncodeDate(2026, 5, 4) + 1.25 / 24, 1e-6);
  ASSERT_TRUE(TIniFile(IniFilePath()).DeleteKey("Database", "BackupTime"));
  At(2026, 5, 4, 3, 0);
  Job();
  EXPECT_EQ(CountOf(Log(), "Start backup"), 0);
}

TEST_F(BackupFiles, FreeSpaceRatiosDecideTheCopies) {
  struct {
    int64_t free;
    bool copied, monthly;
    const char* event;
  } cases[] = {
      {1099, false, false, "There is not enough disk space for daily backup (%)."},
      {1100, true, false, "There is not enough disk space for the next monthly backup (%)."},
      {2199, true, false, "There is not enough disk space for the next monthly backup (%)."},
      {2200, true, true, nullptr},
      {-1, false, false, "There is not enough disk space for daily backup (%)."},
  };
  for (const auto& c : cases) {
    DeleteFolder(dir_ / "bk/20260504");
    events_.clear();
    std::string asked;
    SetDiskFreeHook([&](const std::string& p) {
      asked = p;
      return c.free;
    });
    ASSERT_TRUE(backup_.ReadBackupSettings());
    TFileList files;
    bool monthly = true;
    backup_.DailyBackupAndImport(files, monthly);
    EXPECT_EQ(asked, dir_ / "bk/") << "measured at the destination";
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(DirectoryExists(dir_ / "bk/20260504"), c.copied) << c.free;
    EXPECT_EQ(monthly, c.monthly) << c.free;
    if (c.event) {
      std::string e = StringReplaceAll(c.event, "%", dir_ / "bk/");
      EXPECT_EQ(events_, std::vector<std::string>{"11 " + e}) << c.free;
    } else {
      EXPECT_TRUE(events_.empty());
    }
  }
  auto log = Log();
  EXPECT_EQ(CountOf(log, "Backup files : 1000"), 5);
  EXPECT_EQ(CountOf(log, "Free space : 2200"), 1);
  EXPECT_EQ(
      CountOf(log, "There is not enough disk space for daily backup (" + dir_.Path() + "bk/)."), 2);
  EXPECT_EQ(CountOf(log, "There is not enough disk space for the next monthly backup (" +
                             dir_.Path() + "bk/)."),
            2);
}

TEST_F(BackupFiles, FirstOfTheMonthWithRoomRunsTheMonthlyWork) {
  SetDiskFreeHook([](const std::string&) { return int64_t{1} << 40; });
  for (int day : {31, 1, 2}) {
    int month = day == 31 ? 5 : 6;
    At(2026, month, day, 1, 0);
    Job();
    At(2026, month, day, 2, 0);
    Job();
  }
  EXPECT_EQ(monthlyRuns_, 1);
  EXPECT_EQ(monthlyFiles_.size(), 2u);
  // With too little room for it, the 1st has no monthly work.
  SetDiskFreeHook([](const std::string&) { return 1500; });
  At(2026, 7, 1, 2, 0);
  Job();
  EXPECT_EQ(monthlyRuns_, 1);
}

TEST_F(BackupFiles, FailedCopyKeepsYesterdaysFolder) {
  SetDiskFreeHook([](const std::string&) { return int64_t{1} << 40; });
  ASSERT_TRUE(ForceDirectories(dir_ / "bk/20260503"));
  // A folder where a copied file should go: that copy cannot be made.
  ASSERT_TRUE(ForceDirectories(dir_ / "bk/20260504/a.MAI"));
  At(2026, 5, 4, 2, 0);
  TFileList files;
  bool monthly = false;
  backup_.ReadBackupSettings();
  backup_.DailyBackupAndImport(files, monthly);
  EXPECT_TRUE(DirectoryExists(dir_ / "bk/20260503"));
  EXPECT_EQ(FileSize(dir_ / "bk/20260504/b.MAD"), 400) << "the other files are still copied";
  auto log = Log();
  EXPECT_EQ(
      CountOf(log, "ERR Copy " + dir_.Path() + "data/a.MAI " + dir_.Path() + "bk/20260504/a.MAI"),
      1);
  EXPECT_EQ(CountOf(log, "Day - Backup of database"), 0);
}

TEST_F(BackupFiles, MissingDataFolderMakesNoCopyAndKeepsYesterday) {
  ASSERT_TRUE(ForceDirectories(dir_ / "bk/20260503"));
  DeleteFolder(dir_ / "data");
  TFileList files;
  bool monthly = false;
  backup_.ReadBackupSettings();
  backup_.DailyBackupAndImport(files, monthly);
  EXPECT_EQ(CountOf(Log(), "Directory not exists:" + dir_.Path() + "data"), 1);
  EXPECT_FALSE(DirectoryExists(dir_ / "bk/20260504"));
  EXPECT_TRUE(DirectoryExists(dir_ / "bk/20260503"));
}

TEST_F(BackupFiles, SameNamesInSubFoldersEndAsOneFileAndLinksAreNotFollowed) {
  ASSERT_TRUE(WriteFileBytes(dir_ / "data/sub/a.MAI", "sub"));
  ASSERT_TRUE(ForceDirectories(dir_ / "data/.hidden"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "data/.hidden/h", "h"));
  // A loop back to the data folder, and a link out of it.
  ASSERT_TRUE(ForceDirectories(dir_ / "outside"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "outside/o", "o"));
  ASSERT_EQ(symlink((dir_ / "data").c_str(), (dir_ / "data/sub/loop").c_str()), 0);
  ASSERT_EQ(symlink((dir_ / "outside").c_str(), (dir_ / "data/out").c_str()), 0);
  TFileList list;
  int64_t total = 0;
  ListFilesWithSize(list, dir_ / "data", "*.*", total);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (TFileList{dir_ / "data/a.MAI", dir_ / "data/b.MAD", dir_ / "data/sub/a.MAI"}));
  EXPECT_EQ(total, 1003);

  std::string previous;
  ASSERT_TRUE(backup_.ReadBackupSettings());
  EXPECT_TRUE(backup_.CopyToBackupFolder(list, previous, false));
  EXPECT_EQ(previous, dir_ / "bk/20260503");
  std::vector<DirEntry> copied;
  ASSERT_TRUE(ListDirectory(dir_ / "bk/20260504", copied));
  EXPECT_EQ(copied.size(), 2u);

  // Deleting the data folder removes the links, not what they point to.
  DeleteFolder(dir_ / "data");
  EXPECT_FALSE(DirectoryExists(dir_ / "data"));
  EXPECT_TRUE(FileExists(dir_ / "outside/o"));
  DeleteFolder(dir_ / "data");
  EXPECT_EQ(CountOf(Log(), "Directory " + dir_.Path() + "data (for delete) not exitst."), 1);
}

// What another account could prepare for the backup of an engine that runs as root: a link
// planted where a copy will go (to a file of root's), a file made in advance (which the copy
// would fill and leave readable to its maker), and a dated folder of its own. None of them is
// written through; the other files of the run are still copied where the folder is the
// engine's own, and yesterday's copy stays, as after any failed copy.
TEST_F(BackupFiles, CopiesGoOnlyIntoTheEnginesOwnFolderAsNewFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  SetDiskFreeHook([](const std::string&) { return int64_t{1} << 40; });
  const std::string victim = dir_ / "root-only";
  ASSERT_TRUE(WriteFileBytes(victim, "root's own\n"));
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::function<void(const std::string& folder)> prepare;
    bool folderRefused;
  };
  const Case cases[] = {
      {"a planted link",
       [&](const std::string& f) {
         ASSERT_TRUE(ForceDirectories(f));
         ASSERT_EQ(symlink(victim.c_str(), (f + "/a.MAI").c_str()), 0);
       },
       false},
      {"a file made in advance",
       [&](const std::string& f) {
         ASSERT_TRUE(ForceDirectories(f));
         ASSERT_TRUE(WriteFileBytes(f + "/a.MAI", "made in advance"));
         ASSERT_EQ(chmod((f + "/a.MAI").c_str(), 0666), 0);
       },
       false},
      {"a folder of another account",
       [&](const std::string& f) {
         ASSERT_TRUE(ForceDirectories(f));
         ASSERT_EQ(chown(f.c_str(), 65534, 65534), 0);
       },
       true},
      {"a folder of ours that others may write in",
       [&](const std::string& f) {
         ASSERT_TRUE(ForceDirectories(f));
         ASSERT_EQ(chmod(f.c_str(), 0777), 0);
       },
       true},
      {"a link in place of the folder",
       [&](const std::string& f) {
         ASSERT_TRUE(ForceDirectories(dir_ / "elsewhere"));
         ASSERT_EQ(symlink((dir_ / "elsewhere").c_str(), f.c_str()), 0);
       },
       true},
  };
  const std::string today = dir_ / "bk/20260504";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeleteFolder(today);
    DeleteFolder(dir_ / "elsewhere");
    ASSERT_TRUE(ForceDirectories(dir_ / "bk/20260503"));
    std::string aBefore;
    if (!c.folderRefused) {
      c.prepare(today);
      ReadFileBytes(today + "/a.MAI", aBefore);
    } else {
      ASSERT_TRUE(ForceDirectories(dir_ / "bk"));
      c.prepare(today);
    }
    const size_t logBefore = Log().size();
    At(2026, 5, 4, 2, 0);
    TFileList files;
    bool monthly = false;
    ASSERT_TRUE(backup_.ReadBackupSettings());
    backup_.DailyBackupAndImport(files, monthly);
    std::vector<std::string> log = Log();
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(logBefore));

    std::string s;
    ASSERT_TRUE(ReadFileBytes(victim, s));
    EXPECT_EQ(s, "root's own\n");
    EXPECT_EQ(ModeOf(victim), 0600u);
    EXPECT_TRUE(DirectoryExists(dir_ / "bk/20260503")) << "yesterday's copy stays";
    EXPECT_EQ(CountOf(log, "Day - Backup of database"), 0);
    if (c.folderRefused) {
      EXPECT_EQ(CountOf(log, "ERR Backup folder " + today +
                                 " is not the engine's own (another owner, a link, or writable "
                                 "by others)"),
                1);
      std::vector<DirEntry> inside;
      ListDirectory(today, inside);
      EXPECT_TRUE(inside.empty()) << "nothing written into it";
    } else {
      // The prepared name is left as it was; the rest of the run is copied.
      struct stat st {};
      ASSERT_EQ(lstat((today + "/a.MAI").c_str(), &st), 0);
      std::string a;
      ReadFileBytes(today + "/a.MAI", a);
      EXPECT_EQ(a, aBefore);
      EXPECT_EQ(CountOf(log, "Backup file exists already, not overwritten: " + today + "/a.MAI"),
                1);
      EXPECT_EQ(CountOf(log, "ERR Copy " + dir_.Path() + "data/a.MAI " + today + "/a.MAI"), 1);
      EXPECT_EQ(FileSize(today + "/b.MAD"), 400);
      EXPECT_EQ(ModeOf(today + "/b.MAD"), 0640u);
    }
  }
}

// The import reads only files of the engine's own user or of root, and none through a link:
// a CSV that another account put into the import folder would set any column of any device.
TEST_F(BackupFiles, ImportReadsOnlyFilesOfTheEnginesUserOrRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
  ASSERT_TRUE(ForceDirectories(dir_ / "import"));
  const std::string theirs = dir_ / "import/theirs.csv";
  const std::string linked = dir_ / "import/linked.csv";
  const std::string ours = dir_ / "import/ours.csv";
  for (const std::string& f : {theirs, ours, dir_ / "outside.csv"})
    ASSERT_TRUE(WriteFileBytes(f, "hostname;community\r\n10.0.0.1;stolen\r\n"));
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(symlink((dir_ / "outside.csv").c_str(), linked.c_str()), 0);
  backup_.ImportCsvFiles();
  auto log = Log();
  const std::string refused =
      "Import file refused (a link, or not a file of the engine's user or root): ";
  EXPECT_EQ(CountOf(log, refused + theirs), 1);
  EXPECT_EQ(CountOf(log, refused + linked), 1);
  EXPECT_EQ(CountOf(log, refused + ours), 0);
  EXPECT_EQ(CountOf(log, "Error by import from file : " + theirs), 1);
  EXPECT_EQ(CountOf(log, "Error by import from file : " + ours), 0);
  EXPECT_EQ(CountOf(log, "Import file start: " + ours), 1);
}

TEST_F(BackupFiles, ImportFolderWithALinkLoopIsListedOnce) {
  ASSERT_TRUE(ForceDirectories(dir_ / "import/more"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "import/one.CSV", "x"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "import/more/two.csv", "y"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "import/notes.txt", "z"));
  ASSERT_EQ(symlink((dir_ / "import").c_str(), (dir_ / "import/more/again").c_str()), 0);
  TFileList list;
  int64_t total = 0;
  ASSERT_TRUE(backup_.ListImportFiles(list, total));
  EXPECT_EQ(list, (TFileList{dir_ / "import/one.CSV", dir_ / "import/more/two.csv"}));
  DeleteFolder(dir_ / "import");
  list.clear();
  EXPECT_TRUE(backup_.ListImportFiles(list, total));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(CountOf(Log(), "Directory not exists:" + dir_.Path() + "import"), 1);
}

// The statements of an import file, without a server. Fields go in quotes through the escaping
// (here a marker that shows where it was applied), empty numeric fields as null; a text that is
// not well-formed UTF-8 (overlong forms, surrogates, beyond U+10FFFF) is read in the ANSI code
// page, and in a UTF-8 locale (where that leaves the bytes as they are) as Windows-1250, so the
// statement stays UTF-8 for the connection.
TEST(CsvImportLines, StatementsOfOneFile) {
  const std::string savedCtype = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  const std::set<std::string> columns = {"hostname", "location", "period", "sn"};
  const std::set<std::string> numeric = {"period"};
  std::vector<std::string> lines = CsvFileLines(
      "\xEF\xBB\xBFHostname;location;period\r\n"
      "10.0.0.1;Praha;5\n10.0.0.2;;\r10.0.0.3;x\r\n");
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> names;
  std::string refused;
  ASSERT_TRUE(CsvHeaderNames(lines[0], columns, names, refused));
  EXPECT_EQ(names, (std::vector<std::string>{"hostname", "location", "period"}));
  for (const char* bad : {"hostname;password", "hostname;loc`ation", "hostname;s n"}) {
    EXPECT_FALSE(CsvHeaderNames(bad, columns, names, refused)) << bad;
    EXPECT_TRUE(names.empty());
  }
  EXPECT_EQ(refused, "s n");

  names = {"hostname", "location", "period"};
  auto escape = [](std::string_view t) { return "<" + std::string(t) + ">"; };
  auto find = [](const std::string& column, const std::string& value) {
    return column == "hostname" && value == "10.0.0.1" ? 7 : -1;
  };
  const struct {
    std::string line, sql;
  } cases[] = {
      {"10.0.0.1;Praha;5",
       "update devices set `location`=\"<Praha>\",`period`=\"<5>\" where device_id=7"},
      {"10.0.0.2;;;",
       "update devices set `location`=\"<>\",`period`=null where `hostname`=\"<10.0.0.2>\""},
      {"10.0.0.3;x", ""},
      {"10.0.0.3;x;1;2", ""},
      // UTF-8 stays, Windows-1250 bytes become UTF-8
      {"a;Plze\xc5\x88;1",
       "update devices set `location`=\"<Plze\xc5\x88>\",`period`=\"<1>\" where "
       "`hostname`=\"<a>\""},
      {"a;Plze\xf2;1",
       "update devices set `location`=\"<Plze\xc5\x88>\",`period`=\"<1>\" where "
       "`hostname`=\"<a>\""},
      // not well-formed: an overlong "/", a surrogate, a lead byte beyond U+10FFFF
      {"a;\xc0\xaf;1",
       "update devices set `location`=\"<\xc5\x94\xc5\xbb>\",`period`=\"<1>\" where "
       "`hostname`=\"<a>\""},
      {"a;\xed\xa0\x80;1",
       "update devices set `location`=\"<\xc3\xad\xc2\xa0\xe2\x82\xac>\",`period`=\"<1>\" where "
       "`hostname`=\"<a>\""},
      {"a;\xf6\x92\x8a\xa4;1",
       "update devices set `location`=\"<\xc3\xb6\xe2\x80\x99\xc5\xa0\xc2\xa4>\",`period`=\"<1>\" "
       "where `hostname`=\"<a>\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(CsvLineUpdate(names, numeric, c.line, find, escape), c.sql);
  }
  // A refused line says why. An empty key would pick, by the device table, a device without a
  // first address (the lookup below answers for "" as a device table holding one would).
  auto findEmpty = [](const std::string&, const std::string& value) {
    return value.empty() ? 3 : -1;
  };
  const struct {
    std::string line, why;
  } refusals[] = {
      {"10.0.0.3;x", "2 fields, the header has 3"},
      {"10.0.0.3;x;1;2", "4 fields, the header has 3"},
      {"", "the line is empty"},
      {";Praha;5", "its hostname is empty"},
      {"  ;Praha;5", "its hostname is empty"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.line);
    std::string why;
    EXPECT_EQ(CsvLineUpdate(names, numeric, c.line, findEmpty, escape, &why), "");
    EXPECT_EQ(why, c.why);
  }
  std::setlocale(LC_CTYPE, savedCtype.c_str());
}

// After a good daily copy every older daily folder goes, also after missed days, and nothing
// else: not the monthly copies, not other names, not a later date, not what a link points to,
// not a folder of that name outside the backup folder.
TEST_F(BackupFiles, EveryOlderDailyFolderGoesAndNothingElse) {
  SetDiskFreeHook([](const std::string&) { return int64_t{1} << 40; });
  for (const char* f : {"bk/20260428", "bk/20260501/sub", "bk/20260503", "bk/202605", "bk/notes",
                        "bk/2026050", "bk/20261332", "bk/20260505", "linked/kept", "20260401"})
    ASSERT_TRUE(ForceDirectories(dir_ / f)) << f;
  ASSERT_TRUE(WriteFileBytes(dir_ / "bk/20260501/sub/f", "x"));
  ASSERT_TRUE(WriteFileBytes(dir_ / "linked/kept/f", "x"));
  ASSERT_EQ(symlink((dir_ / "linked").c_str(), (dir_ / "bk/20260502").c_str()), 0);
  At(2026, 5, 4, 1, 0);
  Job();
  At(2026, 5, 4, 2, 0);
  Job();
  EXPECT_EQ(CountOf(Log(), "Day - Backup of database"), 1);
  for (const char* gone : {"bk/20260428", "bk/20260501", "bk/20260503"})
    EXPECT_FALSE(DirectoryExists(dir_ / gone)) << gone;
  for (const char* kept : {"bk/20260504", "bk/202605", "bk/notes", "bk/2026050", "bk/20261332",
                           "bk/20260505", "linked/kept", "20260401"})
    EXPECT_TRUE(DirectoryExists(dir_ / kept)) << kept;
  EXPECT_TRUE(FileExists(dir_ / "linked/kept/f"));
  struct stat st {};
  EXPECT_EQ(lstat((dir_ / "bk/20260502").c_str(), &st), 0) << "the link itself stays";
}

}  // namespace
}  // namespace kv
