#include "engine/control/commands.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "engine/core/engine_testing.h"

#include <optional>

#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/delivery/pending_messages.h"
#include "platform/crash.h"
#include "platform/files.h"
#include "platform/inifile.h"
#include "platform/settings.h"
#include "platform/small_filesystem.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"

namespace kv {
namespace {

constexpr const char* kIni =
    "[Monitoring]\r\n"
    "SnmpTimeOut=10000\r\n"
    "StartDelay=30000\r\n"
    "[Database]\r\n"
    "Server=127.0.0.1\r\n"
    "Password=topsecret\r\n"
    "[WarningCfg]\r\n"
    "SmtpHostname=smtp.example\r\n"
    "SmtpPsw=mailsecret\r\n";

// An engine thread that is never started, in state 1 with 120 devices and 7 poll workers,
// beside a pelrix.ini in a scratch folder.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteFileBytes(IniFilePath(), kIni));
    engine_.Stav.store(1);
    engine_.DelkaMainDb.store(120);
    PollThreadCount.store(7);
    TcpDebugAccess.store(false);
  }
  void TearDown() override {
    PollThreadCount.store(0);
    TcpDebugAccess.store(false);
  }
  std::string Ini(const std::string& section, const std::string& key) {
    return TIniFile(IniFilePath()).ReadString(section, key, "<missing>");
  }

  ScopedTempFolder dir_;
  ScopedProgramFolder folder_{dir_.Path()};
  testing::TTestEngine engine_;
};

struct Case {
  const char* command;
  std::optional<std::string> answer;  // nullopt: no answer at all
};

TEST_F(CommandsTest, GrammarOfGetAndSet) {
  const Case cases[] = {
      // get: the three names, in the order asked, joined by ";"
      {"get stat_mon", "stat_mon 1"},
      {"get num_mon_station", "num_mon_station 120"},
      {"get num_thread", "num_thread 7"},
      {"get stat_mon;num_thread", "stat_mon 1;num_thread 7"},
      {"get num_thread;stat_mon;num_mon_station", "num_thread 7;stat_mon 1;num_mon_station 120"},
      // items are trimmed, also of a final CR LF
      {"get  stat_mon ;\tnum_thread \r\n", "stat_mon 1;num_thread 7"},
      // settings keys: the item as written, a blank and the value; names without regard to case
      {"get Monitoring.SnmpTimeOut", "Monitoring.SnmpTimeOut 10000"},
      {"get monitoring.SNMPTIMEOUT", "monitoring.SNMPTIMEOUT 10000"},
      {"get WarningCfg.SmtpHostname;stat_mon", "WarningCfg.SmtpHostname smtp.example;stat_mon 1"},
      {"get Monitoring.Missing", "Monitoring.Missing "},
      {"get Nothing.SnmpTimeOut", "Nothing.SnmpTimeOut "},
      {"get Monitoring.", "Monitoring. "},
      // the passwords are never told: answered as a missing key
      {"get Database.Password", "Database.Password "},
      {"get database.PASSWORD", "database.PASSWORD "},
      {"get WarningCfg.SmtpPsw", "WarningCfg.SmtpPsw "},
      {"get Database.Password;Database.Server", "Database.Password ;Database.Server 127.0.0.1"},
      // other words: the word and a blank; item names are compared exactly
      {"get foo", "foo "},
      {"get Stat_mon", "Stat_mon "},
      {"get foo;stat_mon", "foo ;stat_mon 1"},
      // nothing but blanks and ";": no answer
      {"get ", std::nullopt},
      {"get  ; ;", std::nullopt},
      // no blank at all, other verbs, verbs in another case: ignored
      {"get", std::nullopt},
      {"stat_mon", std::nullopt},
      {"GET stat_mon", std::nullopt},
      {"put stat_mon", std::nullopt},
      {"", std::nullopt},
      // set start_mon: exactly "1"
      {"set start_mon 1", "start_mon 1"},
      {"set start_mon 0", std::nullopt},
      {"set start_mon 1\r\n", std::nullopt},
      {"set start_mon", std::nullopt},
      // set without a value
      {"set Monitoring.StartDelay", std::nullopt},
      {"set", std::nullopt},
      // unknown targets
      {"set foo 1", "error"},
      {"set shutdown 1\r\n", "error"},
      {"set Start_mon 1", "error"},
      // bugreport without remote access: ignored, no answer
      {"set bugreport 1", std::nullopt},
      // send_sms for a company that is not known: nothing
      {"set send_sms 777123456 12 hello there", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command \"") + c.command + "\"");
    EXPECT_EQ(ExecuteCommand(engine_, c.command), c.answer);
  }
}

TEST_F(CommandsTest, StartMonSetsTheManualStartOnlyForExactlyOne) {
  ExecuteCommand(engine_, "set start_mon 1\r\n");
  ExecuteCommand(engine_, "set start_mon 2");
  EXPECT_FALSE(engine_.StartMonRucne.load());
  EXPECT_EQ(ExecuteCommand(engine_, "set start_mon 1"), "start_mon 1");
  EXPECT_TRUE(engine_.StartMonRucne.load());
}

TEST_F(CommandsTest, SetWritesTheKeyAndEchoesTargetAndValue) {
  EXPECT_EQ(ExecuteCommand(engine_, "set Monitoring.StartDelay 5000"),
            "Monitoring.StartDelay 5000");
  EXPECT_EQ(Ini("Monitoring", "StartDelay"), "5000");
  EXPECT_EQ(ExecuteCommand(engine_, "get Monitoring.StartDelay"), "Monitoring.StartDelay 5000");

  // Section and key are created; the value is everything after the target's blank.
  EXPECT_EQ(ExecuteCommand(engine_, "set Extra.Note two words"), "Extra.Note two words");
  EXPECT_EQ(Ini("Extra", "Note"), "two words");

  // An empty value is a value.
  EXPECT_EQ(ExecuteCommand(engine_, "set Monitoring.WriteDemoData "), "Monitoring.WriteDemoData ");
  EXPECT_EQ(Ini("Monitoring", "WriteDemoData"), "");

  // A final line end stays in the echo; the file gets the value alone.
  EXPECT_EQ(ExecuteCommand(engine_, "set Monitoring.SnmpTimeOut 8000\r\n"),
            "Monitoring.SnmpTimeOut 8000\r\n");
  EXPECT_EQ(Ini("Monitoring", "SnmpTimeOut"), "8000");

  // Keys of the installation's own mail and web settings that route no secret stay open.
  EXPECT_EQ(ExecuteCommand(engine_, "set WarningCfg.SmtpDest ops@example.net"),
            "WarningCfg.SmtpDest ops@example.net");
  EXPECT_EQ(ExecuteCommand(engine_, "set Database.BackupTime 3:30"), "Database.BackupTime 3:30");
  EXPECT_EQ(Ini("Database", "BackupTime"), "3:30");
  EXPECT_EQ(ExecuteCommand(engine_, "get Database.Password"), "Database.Password ");
}

// The keys that carry or route a password, name a file or folder, or open the control port are
// the installation's (the file, Prepwiz): a "set" of any of them, in any letter case and with
// blanks around the names, is answered "error" and changes nothing. Otherwise a local client
// could send the database login to a server of its own, point the backup at its own folder or
// open the port to the network.
TEST_F(CommandsTest, InstallationKeysAreRefused) {
  std::string before;
  ASSERT_TRUE(ReadFileBytes(IniFilePath(), before));
  const char* refused[] = {
      "set Database.Server 10.6.6.6",
      "set database.server 10.6.6.6",
      "set  Database . Server  10.6.6.6",
      "set Database.User root",
      "set Database.Password ",
      "set Database.Password n3w",
      "set Database.Name other",
      "set Database.DestBackup /tmp/mine/",
      "set Database.DirDatabase /etc",
      "set Database.DirImportCSV /tmp/mine",
      "set Monitoring.debug 1",
      "set MONITORING.DEBUG 1",
      "set Monitoring.ControlGroup users",
      "set WarningCfg.SmtpHostname 10.6.6.6",
      "set WarningCfg.SmtpPort 2525",
      "set WarningCfg.SmptUser me",
      "set WarningCfg.SmtpPsw x",
      // an empty key would write a line "=v", like an empty section
      "set Monitoring. v",
      "set Monitoring.\t v",
  };
  for (const char* c : refused) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c)));
    EXPECT_EQ(ExecuteCommand(engine_, c), "error");
  }
  std::string after;
  ASSERT_TRUE(ReadFileBytes(IniFilePath(), after));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(IsInstallationSettingsKey(" database ", "DESTBACKUP"));
  EXPECT_FALSE(IsInstallationSettingsKey("Monitoring", "StartDelay"));
}

// A value beyond the bound is refused, so that no client grows the file by 64 KB a command
// (150 such commands made a file of 9.8 MB); a value at the bound is written.
TEST_F(CommandsTest, OverlongValuesAndKeysAreRefused) {
  const std::string atBound(1024, 'v');
  EXPECT_EQ(ExecuteCommand(engine_, "set Extra.Note " + atBound), "Extra.Note " + atBound);
  EXPECT_EQ(ExecuteCommand(engine_, "set Extra.Note " + atBound + "v"), "error");
  EXPECT_EQ(ExecuteCommand(engine_, "set Extra." + std::string(300, 'k') + " 1"), "error");
  for (int i = 0; i < 150; ++i)
    ASSERT_EQ(ExecuteCommand(engine_,
                             "set Extra.K" + IntToStr(i % 3) + " " + std::string(64 * 1024, 'x')),
              "error");
  EXPECT_LT(FileSize(IniFilePath()), 2000);
  EXPECT_EQ(Ini("Extra", "Note"), atBound);
}

// A value or name that would need more than one line of the settings file would let a client
// plant other keys (a database server, a password); such a "set" is refused and changes
// nothing.
TEST_F(CommandsTest, SetThatWouldWriteOtherLinesIsRefused) {
  std::string before;
  ASSERT_TRUE(ReadFileBytes(IniFilePath(), before));
  using namespace std::string_literals;
  const std::string refused[] = {
      "set Monitoring.StartDelay 1\r\n[Database]\r\nServer=evil.example",
      "set Monitoring.StartDelay 1\nPassword=x",
      "set Monitoring.Start\nDelay 1",
      "set Mon]itoring.StartDelay 1",
      "set Monitoring.Start=Delay 1",
      // a key line that reads as a section header would hide the real [Database]
      "set Monitoring.[Database]Server evil.example",
      "set Monitoring.\t[Database] 1",
      // a key line that reads as a comment: the key could never be read back
      "set Monitoring.;StartDelay 1",
      "set Monitoring.#StartDelay 1",
      // NUL and the other control bytes inside a value or a name
      "set Monitoring.StartDelay 1\0Password=x"s,
      "set Monitoring.StartDelay 1\x01"
      "2",
      "set Monitoring.StartDelay 1\x7f"
      "2",
      "set Monitoring.StartDelay 1\t2",
      "set Monitoring.Start\0Delay 1"s,
      "set Moni\x1btoring.StartDelay 1",
      // no section name: it would write a section "[]"
      "set .StartDelay 1",
      "set \t.StartDelay 1",
  };
  for (const std::string& c : refused) {
    SCOPED_TRACE(::testing::PrintToString(c));
    EXPECT_EQ(ExecuteCommand(engine_, c), "error");
  }
  std::string after;
  ASSERT_TRUE(ReadFileBytes(IniFilePath(), after));
  EXPECT_EQ(after, before);
  EXPECT_EQ(ExecuteCommand(engine_, "get Database.Server"), "Database.Server 127.0.0.1");
}

// A key that cannot be stored (the settings file cannot be read back or rewritten, as on a
// full disk) is answered "error", never echoed as if it had been written.
TEST_F(CommandsTest, SetThatCannotBeStoredAnswersError) {
  std::string before;
  ASSERT_TRUE(ReadFileBytes(IniFilePath(), before));
  ASSERT_TRUE(DeleteFile(IniFilePath()));
  ASSERT_TRUE(ForceDirectories(IniFilePath()));  // a folder where the file was: unreadable
  EXPECT_EQ(ExecuteCommand(engine_, "set Monitoring.StartDelay 5000"), "error");
  ASSERT_TRUE(RemoveDir(IniFilePath()));
  ASSERT_TRUE(WriteFileBytes(IniFilePath(), before));
  EXPECT_EQ(ExecuteCommand(engine_, "set Monitoring.StartDelay 5000"),
            "Monitoring.StartDelay 5000");
}

TEST_F(CommandsTest, BugReportOnlyWithRemoteAccessAndTheEngineGoesOn) {
  const std::string crashLog = CrashLogPath();
  EXPECT_EQ(ExecuteCommand(engine_, "set bugreport 1"), std::nullopt);
  EXPECT_FALSE(FileExists(crashLog));

  TcpDebugAccess.store(true);
  EXPECT_EQ(ExecuteCommand(engine_, "set bugreport 0"), std::nullopt);
  EXPECT_FALSE(FileExists(crashLog));
  EXPECT_EQ(ExecuteCommand(engine_, "set bugreport 1"), std::nullopt);
  ASSERT_TRUE(FileExists(crashLog));
  std::string report;
  ASSERT_TRUE(ReadFileBytes(crashLog, report));
  EXPECT_NE(report.find("bugreport"), std::string::npos);
  // Still answering.
  EXPECT_EQ(ExecuteCommand(engine_, "get stat_mon"), "stat_mon 1");
}

TEST(CommandHelpersTest, SplittingAndJoining) {
  EXPECT_EQ(SplitCommandItems(" a ; b;;c\r\n"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitCommandItems(" ; ").empty());
  std::string first = "x", rest = "y";
  EXPECT_FALSE(SplitFirstWord("nospace", first, rest));
  EXPECT_EQ(first, "x");
  ASSERT_TRUE(SplitFirstWord("set a b c", first, rest));
  EXPECT_EQ(first, "set");
  EXPECT_EQ(rest, "a b c");
  ASSERT_TRUE(SplitFirstWord(" lead", first, rest));
  EXPECT_EQ(first, "");
  EXPECT_EQ(rest, "lead");
  std::string answer;
  AppendAnswerItem(answer, "a 1");
  AppendAnswerItem(answer, "b ");
  EXPECT_EQ(answer, "a 1;b ");
  EXPECT_TRUE(IsSecretSettingsKey(" DATABASE ", "password"));
  EXPECT_TRUE(IsSecretSettingsKey("warningcfg", "SMTPPSW"));
  EXPECT_FALSE(IsSecretSettingsKey("Database", "User"));
}

TEST_F(CommandsTest, SendSmsQueuesForAKnownCompanyOfTheTable) {
  SmsRing.Reset();
  engine_.Tables.tbl_companies.assign(29, {});
  auto addCompany = [&](const std::string& id, const std::string& host, const std::string& port) {
    for (auto& col : engine_.Tables.tbl_companies) col.emplace_back();
    engine_.Tables.tbl_companies[companies_col::company_id].back() = id;
    engine_.Tables.tbl_companies[companies_col::sms_hostname].back() = host;
    engine_.Tables.tbl_companies[companies_col::sms_port].back() = port;
  };
  addCompany("3", "10.0.0.3", "23");
  addCompany("12", "10.0.0.12", "4001");
  const Case cases[] = {
      {"set send_sms 777123456 12 hello there, it is down", "OK"},
      {"set send_sms 777123456 012 leading zero", "OK"},
      {"set send_sms 777123456 13 unknown company", std::nullopt},
      {"set send_sms 777123456 x12 not a number", std::nullopt},
      {"set send_sms 777123456 12", std::nullopt},  // no blank after the company
      {"set send_sms 777123456", std::nullopt},
      {"set send_sms 777\"123 12 a quote in the number", "error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command \"") + c.command + "\"");
    EXPECT_EQ(ExecuteCommand(engine_, c.command), c.answer);
  }
  ASSERT_EQ(SmsRing.Waiting(), 2);
  const TDefVyslZprava* e = SmsRing.Front();
  EXPECT_EQ(e->Obsah, "hello there, it is down");
  EXPECT_EQ(e->Cislo, "777123456");
  EXPECT_EQ(e->SmsIp, "10.0.0.12");
  EXPECT_EQ(e->SmsPort, "4001");
  SmsRing.Drop();
  EXPECT_EQ(SmsRing.Front()->Obsah, "leading zero");
  // A full ring: refused with "error".
  while (!SmsRing.Full()) ExecuteCommand(engine_, "set send_sms 1 3 filler");
  EXPECT_EQ(ExecuteCommand(engine_, "set send_sms 1 3 one too many"), "error");
  EXPECT_EQ(SmsRing.Waiting(), 199);
  SmsRing.Reset();
}

// On a full disk a "set" leaves pelrix.ini byte for byte (before, it was cut to a page and
// lost its sections); with room again the value is written and the rest stays.
TEST_F(CommandsTest, SetOnAFullDiskLeavesTheSettingsWhole) {
  ScopedSmallFilesystem small;
  if (!small.Available()) GTEST_SKIP() << small.Why();
  std::string before = kIni;
  for (int i = 0; i < 600; ++i) before += "; note " + std::to_string(i) + "\r\n";
  before += "[Last]\r\nKey=1\r\n";
  ASSERT_GT(before.size(), 4096u);
  ASSERT_TRUE(WriteFileBytes(small / "pelrix.ini", before));
  ASSERT_TRUE(DeleteFile(IniFilePath()));
  ASSERT_EQ(symlink((small / "pelrix.ini").c_str(), IniFilePath().c_str()), 0);
  ASSERT_TRUE(small.Fill());
  ExecuteCommand(engine_, "set Monitoring.StartDelay 5000");
  std::string after;
  ASSERT_TRUE(ReadFileBytes(small / "pelrix.ini", after));
  EXPECT_EQ(after, before);
  small.Unfill();
  ExecuteCommand(engine_, "set Monitoring.StartDelay 5000");
  EXPECT_EQ(Ini("Monitoring", "StartDelay"), "5000");
  EXPECT_EQ(Ini("Last", "Key"), "1");
}

}  // namespace
}  // namespace kv
