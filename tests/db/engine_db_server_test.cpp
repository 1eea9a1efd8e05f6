// The engine's connection and query executor against the private MariaDB server: the
// settings file and its copy, crashed tables and their repair with the system mails, and a
// server restarted under a running connection.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/engine_db.h"
#include "engine/core/globals.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

// Exists to set DbPort: the settings text the tests write has no port entry, so the private
// server's port has to be in place before ConnectDatabase runs.
class TestEngineDb : public TEngineDatabase {
 public:
  explicit TestEngineDb(uint32_t port) { DbPort = port; }
};

// Each test works in its own temporary folder, which holds the settings file, its copy and the
// log. The tests judge the engine by what it leaves there, by the mail ring and by rows in table
// fails. Device ids from 900 up belong to these tests.
class EngineDbServer : public ::testing::Test {
 protected:
  // The environment is read first because WriteSettings takes host, user and database name from
  // it. The settings start out valid with alerts on; a test that needs others overwrites them
  // before its first connect.
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    // The mail ring lives outside the fixture, so mails left in it would be counted by the next
    // test.
    MailRingReset();
    WriteSettings(tmp_ / "pelrix.ini", env_.password, true);
    // The repair comes before the DELETE, which would fail on a table still marked as crashed.
    ASSERT_EQ(env_.RootSql("REPAIR TABLE fails", LowerCase(env_.name)), 0);
    ASSERT_EQ(env_.RootSql("DELETE FROM fails WHERE device_id>=900", LowerCase(env_.name)), 0);
  }
  // The log is printed while its folder still exists. The table is repaired again because a test
  // may end with it crashed, as the mail limit test does.
  void TearDown() override {
    if (HasFailure()) std::cerr << "PELRIX.log:\n" << Log();
    // The connection object has to go while the client library is still loaded, so this stays
    // ahead of FreeMySqlLibrary.
    db_.reset();
    env_.RootSql("REPAIR TABLE fails", LowerCase(env_.name));
    MailRingReset();
    FreeMySqlLibrary();
  }

  // Writes a complete settings file with the fixture's host, user and database. Password and
  // alerts are parameters so that the file and its copy can differ, which lets a test tell whose
  // values were used. The key SmptUser must keep this spelling: the mail test expects its value in
  // smtp_user.
  void WriteSettings(const std::string& path, const std::string& password, bool alerts) {
    std::string s =
        "[Monitoring]\r\nSnmpAttempt=3\r\n"
        "[Database]\r\nServer=" +
        env_.host + "\r\nUser=" + env_.user + "\r\nPassword=" + password + "\r\nName=" + env_.name +
        "\r\n"
        "[WarningCfg]\r\nenabled=" +
        (alerts ? "1" : "0") +
        "\r\nSmtpHostname=127.0.0.1\r\nSmtpPort=2525\r\nSmtpFrom=kv@example.net\r\n"
        "SmtpDest=ops@example.net\r\nSmtpSub=KVarlon\r\nSmptUser=mailer\r\n"
        "SmtpPsw=mailpw\r\n";
    ASSERT_TRUE(WriteFileBytes(path, s));
  }
  // Creates the engine database on first use, when SetUp has already filled env_. Later calls give
  // the same object, so the connection and the mail counter carry over from one statement of a
  // test to the next.
  TestEngineDb& Db() {
    if (!db_) db_ = std::make_unique<TestEngineDb>(env_.port);
    return *db_;
  }
  std::string Log() {
    std::string s;
    ReadFileBytes(tmp_ / "PELRIX.log", s);
    return s;
  }
  // The log's texts (after the date and time) in order.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> out;
    std::string s = Log();
    size_t pos = 0;
    while (pos < s.size()) {
      size_t end = s.find("\r\n", pos);
      // A last line without a line end is taken up to the end of the text; pos then passes
      // s.size() and the loop stops.
      if (end == std::string::npos) end = s.size();
      std::string line = s.substr(pos, end - pos);
      // "<date> <time> <text>"
      size_t a = line.find(' ');
      size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      // Cuts after the second blank: "D T DB connect OK" has blanks at 1 and 3 and gives "DB
      // connect OK". A line with fewer than two blanks is kept whole.
      out.push_back(b == std::string::npos ? line : line.substr(b + 1));
      pos = end + 2;
    }
    return out;
  }
  // Counts whole-line matches, so a trailing blank matters: "repair table fails " and "repair
  // table fails" are different lines.
  static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
    size_t n = 0;
    for (const auto& l : lines) n += l == text;
    return n;
  }
  // Empties the ring as it reads, oldest first, so a second call returns just the mails queued
  // since the first.
  std::vector<TDefVyslZpravaMail> TakeMails() {
    std::vector<TDefVyslZpravaMail> out;
    TDefVyslZpravaMail m;
    while (MailRingPeek(m)) {
      out.push_back(m);
      MailRingDrop();
    }
    return out;
  }
  std::string One(const std::string& sql) {
    if (!Db().ExecQueryRepair(sql, true)) return "<error>";
    PMYSQL_RES r = Db().MyDBThread->StoreResult();
    std::string v = "<none>";
    if (Db().MyDBThread->FetchRow(r) != nullptr) v = Db().MyDBThread->GetMyRow(0);
    Db().MyDBThread->FreeMyResult(r);
    return v;
  }
  // The settings file carries the database name as the fixture gives it, while root statements and
  // the server's repair message use the lower-case form.
  static std::string LowerCase(std::string s) { return testing::MariaDbEnv::LowerCase(s); }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  std::unique_ptr<TestEngineDb> db_;
  // Must stay declared after tmp_: it takes the folder's path when built, and members are
  // destroyed in reverse order, so it ends before the folder does.
  ScopedProgramFolder folderScope_{tmp_.Path()};
};

TEST_F(EngineDbServer, ConnectsFromTheSettingsFileAndRefreshesTheCopy) {
  ASSERT_TRUE(Db().ConnectDatabase());
  EXPECT_TRUE(Db().DBThreadPripojena);
  ASSERT_NE(Db().MyDBThread, nullptr);
  EXPECT_TRUE(Db().MyDBThread->Connected());
  auto lines = LogTexts();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "DB connect OK");
  EXPECT_EQ(Count(lines, "Create backup file pelrix_ini.bak..."), 1u);
  EXPECT_EQ(Count(lines, "Try reading from file pelrix_ini.bak"), 0u);
  std::string ini, bak;
  ReadFileBytes(tmp_ / "pelrix.ini", ini);
  ReadFileBytes(tmp_ / "pelrix_ini.bak", bak);
  EXPECT_EQ(ini, bak);
  EXPECT_TRUE(FileIsReadOnly(tmp_ / "pelrix_ini.bak"));
  // The alert settings came with the connection.
  EXPECT_TRUE(EventsCfg.GlobalLog);
  EXPECT_EQ(EventsCfg.EmailKam, "ops@example.net");

  // Connected already: true and nothing else happens.
  size_t before = LogTexts().size();
  EXPECT_TRUE(Db().ConnectDatabase());
  EXPECT_EQ(LogTexts().size(), before);

  Db().CloseDatabase();
  EXPECT_FALSE(Db().DBThreadPripojena);
  EXPECT_EQ(Db().MyDBThread, nullptr);
  EXPECT_EQ(LogTexts().back(), "MySQL Close");
  // Without the start-up lines once the devices were read.
  Db().PrvniCteniDevices = false;
  ASSERT_TRUE(Db().ConnectDatabase());
  // With the flag off, the connect line is the last one; the first connect wrote its backup line
  // after it.
  EXPECT_EQ(LogTexts().back(), "DB connect OK");
}

TEST_F(EngineDbServer, BadSettingsAndGoodCopyConnectFromTheCopyAndRestore) {
  // Alerts are off in the copy and on in the settings file, so EventsCfg.GlobalLog shows later
  // which of the two was used.
  WriteSettings(tmp_ / "pelrix_ini.bak", env_.password, false);
  ASSERT_TRUE(SetFileReadOnly(tmp_ / "pelrix_ini.bak", true));
  WriteSettings(tmp_ / "pelrix.ini", "wrong-" + env_.password, true);

  ASSERT_TRUE(Db().ConnectDatabase());
  EXPECT_TRUE(Db().DBThreadPripojena);
  auto lines = LogTexts();
  ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DB connect ERROR");
  EXPECT_TRUE(lines[1].starts_with("MySQL error (pelrix.ini): Access denied for user")) << lines[1];
  // The first two lines are checked apart because the library's error text goes on with details of
  // the user and host; the other five are fixed.
  std::vector<std::string> rest(lines.begin() + 2, lines.end());
  std::vector<std::string> want = {
      "Try reading from file pelrix_ini.bak", "DB connect OK",
      "PELRIX.INI file recovery from pelrix_ini.bak...", "..OK",
      "Settings file " + tmp_ / "pelrix.ini" + " replaced by its copy " + tmp_ / "pelrix_ini.bak"};
  EXPECT_EQ(rest, want);
  std::string ini, bak;
  ReadFileBytes(tmp_ / "pelrix.ini", ini);
  ReadFileBytes(tmp_ / "pelrix_ini.bak", bak);
  EXPECT_EQ(ini, bak);
  // Equal files alone would not tell which one was overwritten; the right password shows that the
  // copy replaced the settings.
  EXPECT_NE(ini.find("Password=" + env_.password + "\r\n"), std::string::npos);
  EXPECT_TRUE(FileIsReadOnly(tmp_ / "pelrix_ini.bak"));
  // The alert settings are the copy's.
  EXPECT_FALSE(EventsCfg.GlobalLog);
  EXPECT_EQ(One("select 1"), "1");
}

TEST_F(EngineDbServer, BadSettingsAndBadCopyFail) {
  // (A bad copy rather than none: a missing copy means the placeholder host, whose lookup
  // can take half a minute where no name server answers.)
  WriteSettings(tmp_ / "pelrix.ini", "wrong-" + env_.password, true);
  WriteSettings(tmp_ / "pelrix_ini.bak", "also-wrong-" + env_.password, true);
  EXPECT_FALSE(Db().ConnectDatabase());
  EXPECT_FALSE(Db().DBThreadPripojena);
  EXPECT_EQ(Db().MyDBThread, nullptr);
  auto lines = LogTexts();
  // Two lines for the settings file, one for the switch to the copy, two for the copy.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "DB connect ERROR");
  EXPECT_TRUE(lines[1].starts_with("MySQL error (pelrix.ini): Access denied")) << lines[1];
  EXPECT_EQ(lines[2], "Try reading from file pelrix_ini.bak");
  EXPECT_EQ(lines[3], "DB connect ERROR");
  EXPECT_TRUE(lines[4].starts_with("MySQL error (pelrix_ini.bak): Access denied")) << lines[4];
  // A statement tries to connect first and is not run.
  EXPECT_FALSE(Db().QueryLog("INSERT INTO fails (device_id,time) VALUES (900,Now())"));
  EXPECT_EQ(LogTexts().back(), "ERR INSERT INTO fails (device_id,time) VALUES (900,Now())");
}

// A wrong password, an unknown database and a server that is not there each log the client
// library's own reason after "DB connect ERROR", with the file whose settings were tried.
TEST_F(EngineDbServer, AFailedConnectLogsTheLibrarysReason) {
  struct Case {
    const char* what;
    bool wrongPassword;
    const char* name;  // nullptr: the fixture's database
    bool noServer;
    const char* reason;
  };
  const Case cases[] = {
      {"wrong password", true, nullptr, false, "Access denied for user '"},
      // (A user without rights beyond its database is told so, naming the database.)
      {"unknown database", false, "no_such_db_kv", false, "database 'no_such_db_kv'"},
      {"no server", false, nullptr, true, "Can't connect to "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one folder, so the log is removed to let the line count start from zero.
    DeleteFile(tmp_ / "PELRIX.log");
    std::string s = "[Monitoring]\r\nSnmpAttempt=3\r\n[Database]\r\nServer=" +
                    std::string(c.noServer ? "127.0.0.1" : env_.host) + "\r\nUser=" + env_.user +
                    "\r\nPassword=" + (c.wrongPassword ? "wrong-" : "") + env_.password +
                    "\r\nName=" + (c.name ? c.name : env_.name) + "\r\n";
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini", s));
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix_ini.bak", s));
    // Port 1 on loopback: nothing listens there, the kernel refuses at once.
    TestEngineDb db(c.noServer ? 1 : env_.port);
    EXPECT_FALSE(db.ConnectDatabase());
    auto lines = LogTexts();
    ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "DB connect ERROR");
    EXPECT_TRUE(lines[1].starts_with("MySQL error (pelrix.ini): ")) << lines[1];
    EXPECT_NE(lines[1].find(c.reason), std::string::npos) << lines[1];
    EXPECT_EQ(lines[3], "DB connect ERROR");
    EXPECT_TRUE(lines[4].starts_with("MySQL error (pelrix_ini.bak): ")) << lines[4];
    EXPECT_NE(lines[4].find(c.reason), std::string::npos) << lines[4];
  }
}

// An INSERT names its table in a form the engine picks up, so one QueryLog call covers the
// failure, its mail, the repair, the second mail and the repeated statement. It returns true, and
// exactly one row is stored.
TEST_F(EngineDbServer, CrashedTableNamedByAnInsertIsRepaired) {
  ASSERT_TRUE(Db().ConnectDatabase());
  ASSERT_TRUE(env_.MarkTableCrashed("fails"));
  const std::string sql = "INSERT INTO fails (device_id,time) VALUES (901,Now())";
  ASSERT_TRUE(Db().QueryLog(sql));
  // The failure was counted, but the successful repair set the counter back to 0.
  EXPECT_EQ(Db().PocVyslanoEmailErrDb, 0);
  EXPECT_EQ(One("select count(*) from fails where device_id=901"), "1");

  auto lines = LogTexts();
  // The name keeps the blank before the bracket.
  EXPECT_EQ(Count(lines, "repair table fails "), 1u);
  EXPECT_EQ(Count(lines, LowerCase(env_.name) + ".fails | repair | status | OK"), 1u);
  EXPECT_EQ(Count(lines, "ERR " + sql), 0u);

  auto mails = TakeMails();
  ASSERT_EQ(mails.size(), 2u);
  // rfind with position 0 matches at the start of the text or not at all, so this is a prefix
  // test.
  EXPECT_EQ(mails[0].Obsah.rfind("Error table : fails , ", 0), 0u) << mails[0].Obsah;
  EXPECT_NE(mails[0].Obsah.find("marked as crashed"), std::string::npos) << mails[0].Obsah;
  EXPECT_EQ(mails[1].Obsah, "Table fails  has been repaired");
  for (const auto& m : mails) {
    EXPECT_EQ(m.Kam, "ops@example.net");
    EXPECT_EQ(m.smtp_hostname, "127.0.0.1");
    EXPECT_EQ(m.smtp_port, 2525);
    EXPECT_EQ(m.smtp_from, "kv@example.net");
    EXPECT_EQ(m.smtp_sub, "KVarlon");
    EXPECT_EQ(m.smtp_user, "mailer");
    EXPECT_EQ(m.smtp_psw, "mailpw");
  }
}

TEST_F(EngineDbServer, CrashedTableWithoutAlertsIsRepairedSilently) {
  WriteSettings(tmp_ / "pelrix.ini", env_.password, false);
  ASSERT_TRUE(Db().ConnectDatabase());
  ASSERT_TRUE(env_.MarkTableCrashed("fails"));
  // No row has this id after SetUp, yet the UPDATE still has to open the table and so meets the
  // crash mark.
  ASSERT_TRUE(Db().QueryLog("UPDATE fails SET device_id=902 WHERE device_id=902"));
  EXPECT_EQ(Count(LogTexts(), "repair table fails"), 1u);
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_EQ(Db().PocVyslanoEmailErrDb, 0);
}

// For this DELETE the engine gets no table name, as the empty name in the mails shows, so it
// cannot repair and the second pass fails like the first.
TEST_F(EngineDbServer, StatementWithoutTableNameRunsTwiceAndMailsAreLimited) {
  ASSERT_TRUE(Db().ConnectDatabase());
  ASSERT_TRUE(env_.MarkTableCrashed("fails"));
  const std::string del = "DELETE FROM fails WHERE device_id=903";
  // Each call: two passes, no repair, two mails (first and second pass).
  for (int call = 1; call <= 6; ++call) EXPECT_FALSE(Db().ExecQueryRepair(del, true)) << call;
  auto lines = LogTexts();
  for (const auto& l : lines) EXPECT_EQ(l.rfind("repair table", 0), std::string::npos) << l;
  // Six calls with two failures each make 12. The counter runs on past the mail limit, so failures
  // 11 and 12 are counted but not mailed.
  EXPECT_EQ(Db().PocVyslanoEmailErrDb, 12);
  auto mails = TakeMails();
  // The eleventh mail in a row and later ones are not sent.
  ASSERT_EQ(mails.size(), 10u);
  for (size_t i = 0; i < mails.size(); ++i) {
    // Even indexes are first-pass mails and odd ones second-pass mails: 0 and 1 belong to the
    // first call, 8 and 9 to the fifth.
    const char* head = i % 2 == 0 ? "Error table : , " : "I can not fix table , ";
    EXPECT_EQ(mails[i].Obsah.rfind(head, 0), 0u) << i << ": " << mails[i].Obsah;
  }
  // The server ran the statement twice per call.
  ASSERT_TRUE(Db().ExecQueryRepair("show session status like 'Com_delete'", true));
  PMYSQL_RES r = Db().MyDBThread->StoreResult();
  ASSERT_NE(Db().MyDBThread->FetchRow(r), nullptr);
  // Column 0 is the variable's name and column 1 its value. The count is for this session, so the
  // DELETE in SetUp, run before it opened, is not included.
  EXPECT_EQ(Db().MyDBThread->GetMyRow(1), "12");
  Db().MyDBThread->FreeMyResult(r);

  // A repair that succeeds sets the count back and mails that the table is repaired.
  ASSERT_TRUE(Db().QueryLog("INSERT INTO fails (device_id,time) VALUES (903,Now())"));
  EXPECT_EQ(Db().PocVyslanoEmailErrDb, 0);
  mails = TakeMails();
  ASSERT_EQ(mails.size(), 1u);  // the first-pass mail was the 13th failure: not sent
  EXPECT_EQ(mails[0].Obsah, "Table fails  has been repaired");
  // After that, failures are mailed again.
  ASSERT_TRUE(env_.MarkTableCrashed("fails"));
  // Passing false turns off the error logging, not the mails: both passes still send one. The
  // table stays crashed until TearDown repairs it.
  EXPECT_FALSE(Db().ExecQueryRepair(del, false));
  EXPECT_EQ(TakeMails().size(), 2u);
}

TEST_F(EngineDbServer, OtherErrorsAreLoggedOnlyWhenAsked) {
  ASSERT_TRUE(Db().ConnectDatabase());
  size_t before = LogTexts().size();
  EXPECT_FALSE(Db().ExecQueryRepair("select * from no_such_table_kv", false));
  EXPECT_EQ(LogTexts().size(), before);
  EXPECT_FALSE(Db().QueryLog("select * from no_such_table_kv"));
  auto lines = LogTexts();
  // A failed QueryLog writes two lines, the server's error text and then "ERR " with the
  // statement.
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_NE(lines[before].find("no_such_table_kv"), std::string::npos);
  EXPECT_NE(lines[before].find("doesn't exist"), std::string::npos);
  EXPECT_EQ(lines[before + 1], "ERR select * from no_such_table_kv");
  EXPECT_FALSE(Db().ExecQueryRepair("", true));
  EXPECT_EQ(LogTexts().back(), "MyDBThread<>nil");
  // A missing table is an ordinary error: it sends no mail and, as the next check shows, leaves
  // the connection up.
  EXPECT_EQ(MailRingWaiting(), 0);
  EXPECT_TRUE(Db().DBThreadPripojena);
}

TEST_F(EngineDbServer, ServerRestartedUnderARunningConnection) {
  ASSERT_TRUE(Db().ConnectDatabase());
  std::string firstId = One("select connection_id()");
  ASSERT_NE(firstId, "<error>");
  ASSERT_EQ(env_.Restart(), 0);
  // Taken after the restart and the earlier queries, so the tail below holds just what the INSERT
  // logs.
  size_t before = LogTexts().size();

  const std::string sql = "INSERT INTO fails (device_id,time) VALUES (904,Now())";
  ASSERT_TRUE(Db().QueryLog(sql));
  auto lines = LogTexts();
  std::vector<std::string> tail(lines.begin() + static_cast<long>(before), lines.end());
  // Five pings go unanswered before the old connection is closed and a new one is made.
  std::vector<std::string> want = {"MySQL Ping sending", "MySQL Ping sending", "MySQL Ping sending",
                                   "MySQL Ping sending", "MySQL Ping sending", "MySQL Close",
                                   "MySql reconnect...", "DB connect OK"};
  // The copy is refreshed after the new connection, without the start-up lines or with them.
  ASSERT_GE(tail.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + static_cast<long>(want.size())),
            want);
  // The caller sees no failure: the INSERT is run on the new connection, and the last check finds
  // its single row.
  EXPECT_EQ(Count(tail, "ERR " + sql), 0u);
  EXPECT_TRUE(Db().DBThreadPripojena);
  EXPECT_NE(One("select connection_id()"), firstId);
  EXPECT_EQ(One("select count(*) from fails where device_id=904"), "1");
}

}  // namespace
}  // namespace kv
