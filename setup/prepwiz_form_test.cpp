#include "setup/prepwiz_form.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/temp_folder.h"
#include "setup/fOdpoved.h"

namespace kv {
namespace {

const char kQuestion[] =
    "If the file my.ini is not found, it will not be able to perform database backup. "
    "New search?";

class PrepwizFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Application().ForceHeadless();
    Application().Reset();
    SetDialogs(&dialogs);
    SetClock(&clock);
    oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(cwd.Path());  // an empty current folder: no my.cnf there
  }
  void TearDown() override {
    std::filesystem::current_path(oldCwd);
    SetClock(nullptr);
    SetDialogs(nullptr);
    SetProgramFolder("");
    Application().Reset();
  }
  std::string Read(const std::string& path) {
    std::string s;
    ReadFileBytes(path, s);
    return s;
  }
  // A form for `args` whose first look at the server's configuration finds nothing.
  std::unique_ptr<TForm4> Form(std::vector<std::string> args) {
    auto f = std::make_unique<TForm4>(std::move(args));
    f->MyIniPath = dir / "none/my.cnf";
    return f;
  }
  // Runs the timer until it fired once more.
  void Tick() {
    clock.Advance(10);
    Application().ProcessMessages();
  }

  ManualClock clock;
  TScriptedDialogs dialogs;
  ScopedTempFolder dir, cwd;
  std::filesystem::path oldCwd;
};

TEST_F(PrepwizFormTest, DialogControlsAndInitialTexts) {
  auto f = Form({dir / "pelrix.ini"});
  EXPECT_EQ(f->Caption(), "K-Varlon Installation");
  EXPECT_EQ(f->ClientWidth(), 450);
  EXPECT_EQ(f->ClientHeight(), 408);
  EXPECT_EQ(f->BorderStyle(), TBorderStyle::Dialog);
  EXPECT_EQ(f->Position(), TFormPosition::ScreenCenter);
  EXPECT_EQ(f->Label1.Caption(), "Determine your ip address...");
  EXPECT_EQ(f->Label1.Font().size, 13);
  EXPECT_TRUE(f->Label1.Font().bold);
  EXPECT_EQ(f->eHod.Text(), "02");
  EXPECT_EQ(f->eMin.Text(), "00");
  EXPECT_EQ(f->ePocPokusu.Text(), "00");
  EXPECT_EQ(f->ePerioda.Text(), "15");
  EXPECT_EQ(f->eTimeout.Text(), "10");
  EXPECT_EQ(f->eStartDelay.Text(), "30");
  EXPECT_EQ(f->eHeslo.Text(), "public");
  EXPECT_EQ(f->ePing.Text(), "20");
  EXPECT_EQ(f->eHod.Font().size, 10);
  EXPECT_TRUE(f->eHod.Font().bold);
  EXPECT_EQ(f->lColon.Caption(), ":");
  EXPECT_EQ(f->lTimeout.Caption(), "Timeout [s]");
  EXPECT_EQ(f->chDemoData.Caption(), "Demo data");
  EXPECT_FALSE(f->chDemoData.Checked());
  EXPECT_EQ(f->Button1.Caption(), "Continue");
  ASSERT_EQ(f->cZone.Items().size(), 26u);
  EXPECT_EQ(f->cZone.Items()[0], "GMT-12:00");
  EXPECT_EQ(f->cZone.Items()[12], "GMT");
  EXPECT_EQ(f->cZone.Items()[25], "GMT+13:00");
  EXPECT_EQ(f->OpenDialog1.title, "Please locate the file my.ini..");
  for (TNumEdit* e : {&f->eHod, &f->eMin, &f->ePocPokusu, &f->ePerioda, &f->eTimeout,
                      &f->eStartDelay, &f->ePing}) {
    EXPECT_FALSE(e->Hex());
    EXPECT_TRUE(e->AllowEmpty());
    EXPECT_EQ(e->MinValue(), 0);
    EXPECT_EQ(e->MaxValue(), 0);
  }
  EXPECT_EQ(f->stav, 1);
  EXPECT_EQ(f->hostname, "localhost");
}

TEST_F(PrepwizFormTest, LoadAndSaveRoundTrip) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini,
                             "[Database]\r\nUser=pelrix\r\nBackupTime=3:5\r\n"
                             "[Monitoring]\r\nSnmpTimeOut=2500\r\nSnmpAttempt=4\r\n"
                             "DateReadingDesrc=1\r\n[web]\r\ntimezone=GMT+5\r\nping_count=7\r\n"));
  auto f = Form({ini});
  f->LoadSettingsForm();
  EXPECT_EQ(f->eHod.Text(), "03");
  EXPECT_EQ(f->eMin.Text(), "05");
  EXPECT_EQ(f->ePocPokusu.Text(), "4");
  EXPECT_EQ(f->ePerioda.Text(), "15");
  EXPECT_EQ(f->eTimeout.Text(), "2");
  EXPECT_EQ(f->eStartDelay.Text(), "30");
  EXPECT_EQ(f->eHeslo.Text(), "public");
  EXPECT_EQ(f->cZone.Text(), "GMT+05:00");
  EXPECT_EQ(f->ePing.Text(), "7");
  f->chDemoData.SetChecked(true);
  f->Button1Click();
  EXPECT_TRUE(f->Closed());
  EXPECT_TRUE(dialogs.messages.empty());
  TIniFile r(ini);
  EXPECT_EQ(r.ReadString("Database", "BackupTime", ""), "03:05");
  EXPECT_EQ(r.ReadString("Database", "User", ""), "pelrix");
  EXPECT_EQ(r.ReadString("Monitoring", "SnmpTimeOut", ""), "2000");
  EXPECT_EQ(r.ReadString("Monitoring", "SnmpAttempt", ""), "4");
  EXPECT_EQ(r.ReadString("Monitoring", "PeriodMonitor", ""), "15");
  EXPECT_EQ(r.ReadString("Monitoring", "StartDelay", ""), "30000");
  EXPECT_EQ(r.ReadString("Monitoring", "WriteDemoData", ""), "1");
  EXPECT_EQ(r.ReadString("Monitoring", "DateReadingDesrc", ""), "1");
  EXPECT_EQ(r.ReadString("web", "default_community", ""), "public");
  EXPECT_EQ(r.ReadString("web", "timezone", ""), "GMT+5");
  EXPECT_EQ(r.ReadString("web", "ping_count", ""), "7");
  // The engine's key is replaced in place, not added a second time.
  EXPECT_EQ(Read(ini).find("SnmpTimeout"), std::string::npos);
}

struct ValueCase {
  const char* what;
  std::string ini;  // content of the settings file
  std::string hod, min, timeout, startDelay;
  int zoneIndex;
  std::string backupWritten, timeoutWritten, zoneWritten;
};
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.what;
}

class PrepwizValues : public PrepwizFormTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PrepwizValues, ShowsAndWritesBack) {
  const ValueCase& c = GetParam();
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, c.ini));
  auto f = Form({ini});
  f->LoadSettingsForm();
  EXPECT_EQ(f->eHod.Text(), c.hod);
  EXPECT_EQ(f->eMin.Text(), c.min);
  EXPECT_EQ(f->eTimeout.Text(), c.timeout);
  EXPECT_EQ(f->eStartDelay.Text(), c.startDelay);
  EXPECT_EQ(f->cZone.ItemIndex(), c.zoneIndex);
  f->Button1Click();
  TIniFile r(ini);
  EXPECT_EQ(r.ReadString("Database", "BackupTime", ""), c.backupWritten);
  EXPECT_EQ(r.ReadString("Monitoring", "SnmpTimeout", ""), c.timeoutWritten);
  EXPECT_EQ(r.ReadString("web", "timezone", ""), c.zoneWritten);
  EXPECT_EQ(r.ReadString("Monitoring", "WriteDemoData", ""), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Prepwiz, PrepwizValues,
    ::testing::Values(ValueCase{"defaults", "[other]\nx=1\n", "02", "00", "10", "30", 10, "02:00",
                                "10000", "GMT-2"},
                      ValueCase{"zone_gmt", "[web]\ntimezone=GMT\n", "02", "00", "10", "30", 12,
                                "02:00", "10000", "GMT"},
                      ValueCase{"zone_plus_13", "[web]\ntimezone=GMT+13\n", "02", "00", "10", "30",
                                25, "02:00", "10000", "GMT+13"},
                      ValueCase{"zone_minus_12", "[web]\ntimezone=GMT-12\n", "02", "00", "10", "30",
                                0, "02:00", "10000", "GMT-12"},
                      ValueCase{"zone_out_of_list", "[web]\ntimezone=GMT+14\n", "02", "00", "10",
                                "30", -1, "02:00", "10000", "GMT-13"},
                      ValueCase{"zone_not_a_number", "[web]\ntimezone=GMTabc\n", "02", "00", "10",
                                "30", 12, "02:00", "10000", "GMT"},
                      ValueCase{"backup_without_colon", "[Database]\nBackupTime=7\n", "00", "07",
                                "10", "30", 10, "00:07", "10000", "GMT-2"},
                      ValueCase{"backup_long_parts", "[Database]\nBackupTime=123:4567\n", "123",
                                "4567", "10", "30", 10, "123:4567", "10000", "GMT-2"},
                      ValueCase{"timeouts_not_numbers",
                                "[Monitoring]\nSnmpTimeout=abc\nStartDelay=x\n", "02", "00", "10",
                                "30", 10, "02:00", "10000", "GMT-2"},
                      ValueCase{"timeouts_rounded_down",
                                "[Monitoring]\nSnmpTimeout=999\nStartDelay=61999\n", "02", "00",
                                "0", "61", 10, "02:00", "0", "GMT-2"}),
    [](const ::testing::TestParamInfo<ValueCase>& i) { return std::string(i.param.what); });

TEST_F(PrepwizFormTest, MissingSettingsFileShowsDefaultsAndWritesNothing) {
  const std::string ini = dir / "pelrix.ini";
  auto f = Form({ini});
  f->LoadSettingsForm();
  const std::string msg = "File " + ini + " not exists.";
  EXPECT_EQ(dialogs.messages, std::vector<std::string>(8, msg));
  EXPECT_EQ(f->eHod.Text(), "02");
  EXPECT_EQ(f->eMin.Text(), "00");
  EXPECT_EQ(f->ePocPokusu.Text(), "3");
  EXPECT_EQ(f->eTimeout.Text(), "10");
  EXPECT_EQ(f->eStartDelay.Text(), "30");
  EXPECT_EQ(f->cZone.Text(), "GMT-02:00");
  dialogs.messages.clear();
  f->Button1Click();
  EXPECT_EQ(dialogs.messages, std::vector<std::string>(9, msg));
  EXPECT_FALSE(FileExists(ini));
}

TEST_F(PrepwizFormTest, BareSettingsNameIsTakenFromTheProgramFolder) {
  SetProgramFolder(dir.Path());
  ASSERT_TRUE(WriteFileBytes(dir / "pelrix.ini", "[Monitoring]\nSnmpTimeout=4000\n"));
  auto f = Form({"pelrix.ini"});
  EXPECT_EQ(f->SettingsPath(), dir / "pelrix.ini");
  EXPECT_EQ(f->ReadSettingsValue("Monitoring", "SnmpTimeout", ""), "4000");
  f->WriteSettingsValue("web", "ping_count", "9");
  EXPECT_EQ(TIniFile(dir / "pelrix.ini").ReadString("web", "ping_count", ""), "9");
}

TEST_F(PrepwizFormTest, FindMyIniTakesTheServerConfigurationWithoutAsking) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, "[Database]\nUser=pelrix\n"));
  ASSERT_TRUE(WriteFileBytes(dir / "my.cnf",
                             "[client]\nport=3306\n[mysqld]\ndatadir=\"C:/xampp/mysql/data\"\n"));
  auto f = Form({ini});
  f->MyIniPath = dir / "my.cnf";
  f->FindMyIniDataDir();
  EXPECT_EQ(TIniFile(ini).ReadString("Database", "DirDatabase", ""), "C:/xampp/mysql/data/pelrix");
  EXPECT_TRUE(dialogs.fileTitles.empty());
  EXPECT_EQ(dialogs.modalCount, 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PrepwizFormTest, FindMyIniTakesTheCurrentFolder) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, "[Database]\nUser=pelrix\n"));
  ASSERT_TRUE(WriteFileBytes(cwd / "my.cnf", "[mysqld]\ndatadir=/opt/lampp/var/mysql/\n"));
  auto f = Form({ini});
  f->FindMyIniDataDir();
  EXPECT_EQ(TIniFile(ini).ReadString("Database", "DirDatabase", ""), "/opt/lampp/var/mysql/pelrix");
  EXPECT_EQ(dialogs.modalCount, 0);
}

TEST_F(PrepwizFormTest, FindMyIniAsksAgainAndTakesTheChosenFile) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, "[Database]\nUser=pelrix\n"));
  ASSERT_TRUE(ForceDirectories(dir / "etc"));
  ASSERT_TRUE(WriteFileBytes(dir / "etc/my.cnf", "[mysqld]\ndatadir = '/srv/mysql'\n"));
  dialogs.files = {std::nullopt, dir / "etc/my.cnf"};
  std::vector<std::string> questions;
  dialogs.onModal = [&](TForm& form) {
    auto* q = dynamic_cast<TfOdp*>(&form);
    ASSERT_NE(q, nullptr);
    questions.push_back(q->Label1.Caption());
    q->FindButton("Yes")->Click();
  };
  auto f = Form({ini});
  f->FindMyIniDataDir();
  EXPECT_EQ(questions, std::vector<std::string>{kQuestion});
  EXPECT_EQ(dialogs.fileTitles, std::vector<std::string>(2, "Please locate the file my.ini.."));
  EXPECT_EQ(TIniFile(ini).ReadString("Database", "DirDatabase", ""), "/srv/mysql/pelrix");
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PrepwizFormTest, FindMyIniGivenUpWritesNothing) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, "[Database]\nUser=pelrix\n"));
  dialogs.onModal = [](TForm& form) { form.FindButton("No")->Click(); };
  auto f = Form({ini});
  f->FindMyIniDataDir();
  EXPECT_EQ(dialogs.modalCount, 1);
  EXPECT_EQ(dialogs.messages, std::vector<std::string>{"ERROR - section mysqld not found"});
  EXPECT_FALSE(TIniFile(ini).ValueExists("Database", "DirDatabase"));
}

TEST_F(PrepwizFormTest, FindMyIniReportsWhatIsMissing) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, "[Database]\nUser=pelrix\n"));
  auto f = Form({ini});
  f->MyIniPath = dir / "my.cnf";
  ASSERT_TRUE(WriteFileBytes(dir / "my.cnf", "[client]\ndatadir=/x\n"));
  f->FindMyIniDataDir();
  ASSERT_TRUE(WriteFileBytes(dir / "my.cnf", "[mysqld]\nport=3306\n"));
  f->FindMyIniDataDir();
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{"ERROR - section mysqld not found",
                                                        "ERROR - value datadir not found"}));
  EXPECT_FALSE(TIniFile(ini).ValueExists("Database", "DirDatabase"));
  EXPECT_EQ(dialogs.modalCount, 0);
}

TEST_F(PrepwizFormTest, TimerRunsAnEditAndCloses) {
  ASSERT_TRUE(WriteFileBytes(dir / "config.inc.php", "define(\"K\", 1);\n"));
  auto f = Form({dir / "config.inc.php", "K", "v"});
  Application().ProcessMessages();
  EXPECT_EQ(f->stav, 1);  // not due yet
  Tick();
  EXPECT_EQ(f->stav, 3);
  EXPECT_FALSE(f->Label1.Visible());
  EXPECT_TRUE(f->Timer1.Enabled());
  EXPECT_EQ(Read(dir / "config.inc.php"), "define(\"K\",\"v\");\r\n");
  EXPECT_FALSE(f->Closed());
  Tick();
  EXPECT_TRUE(f->Closed());
}

TEST_F(PrepwizFormTest, TimerStepsOfEachDispatch) {
  struct Step {
    std::vector<std::string> more;
    const char* file;
    const char* content;
    int stavAfter;
    const char* expected;
  };
  const Step steps[] = {
      {{},
       "httpd.conf",
       "EnableSendfile on\nx\n",
       3,
       "EnableSendfile on\r\nHostnameLookups on\r\nx\r\n"},
      {{"a", "b"},
       "httpd.conf",
       "EnableSendfile on\nx\n",
       3,
       "EnableSendfile on\r\nHostnameLookups on\r\nx\r\n"},
      {{"pw"}, "pelrix.ini", "[Database]\nPassword=\n", 3, "[Database]\r\nPassword=pw\r\n"},
      {{"pw"},
       "PELRIX.INI",
       "[Database]\nPassword= localhost\n",
       3,
       "[Database]\nPassword= pw\n"},  // not the settings file by name: the host edit
      {{}, "pelrix.ini", "[Database]\nPassword=x", 2, "[Database]\nPassword=x"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.file) + " with " + std::to_string(s.more.size()));
    const std::string path = dir / s.file;
    ASSERT_TRUE(WriteFileBytes(path, s.content));
    std::vector<std::string> args{path};
    args.insert(args.end(), s.more.begin(), s.more.end());
    TForm4 f(args);
    f.MyIniPath = dir / "none/my.cnf";
    f.Timer1Timer();
    EXPECT_EQ(f.stav, s.stavAfter);
    EXPECT_EQ(Read(path), s.expected);
    EXPECT_TRUE(f.Timer1.Enabled());
    EXPECT_EQ(f.exitCode, 0);
  }
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(PrepwizFormTest, SettingsRunPreparesTheDialogAndWaits) {
  const std::string ini = dir / "pelrix.ini";
  ASSERT_TRUE(WriteFileBytes(ini, "[Monitoring]\nSnmpTimeout=2500\n"));
  ASSERT_TRUE(WriteFileBytes(dir / "my.cnf", "[mysqld]\ndatadir=/var/lib/mysql\n"));
  auto f = Form({ini});
  f->MyIniPath = dir / "my.cnf";
  Tick();
  EXPECT_EQ(f->stav, 2);
  Tick();
  EXPECT_FALSE(f->Timer1.Enabled());
  EXPECT_EQ(f->eTimeout.Text(), "2");
  EXPECT_EQ(TIniFile(ini).ReadString("Database", "DirDatabase", ""), "/var/lib/mysql/pelrix");
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_FALSE(f->Closed());  // waits for "Continue"
  EXPECT_TRUE(f->Button1.Click());
  EXPECT_TRUE(f->Closed());
  EXPECT_EQ(TIniFile(ini).ReadString("Monitoring", "SnmpTimeout", ""), "2000");
}

TEST_F(PrepwizFormTest, MissingFileClosesAfterTheMessage) {
  auto f = Form({dir / "dbinst.bat", "pw"});
  Tick();
  EXPECT_EQ(dialogs.messages,
            std::vector<std::string>{"File " + (dir / "dbinst.bat") + " not exists."});
  Tick();
  EXPECT_TRUE(f->Closed());
  EXPECT_FALSE(FileExists(dir / "dbinst.bat"));
  EXPECT_EQ(f->exitCode, 1);  // the installation learns that the edit did not happen
}

}  // namespace
}  // namespace kv
