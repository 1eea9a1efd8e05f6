// TMyDB against the private MariaDB server of the `mariadb` fixture: connecting, results,
// error values, escaping and UTF-8 text, and the binding with a client library that lacks
// names.
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <string>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

class DbServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    if (MySqlLoadStatus < 2) {
      ASSERT_GE(LoadMySqlLibrary(""), 2);
    }
  }
  void TearDown() override { FreeMySqlLibrary(); }

  bool ConnectTo(TMyDB& db, const std::string& dbName) {
    return db.Connect(env_.host, env_.port, 30, env_.user, env_.password, true, dbName);
  }
  bool ConnectTo(TMyDB& db) { return ConnectTo(db, env_.name); }

  // The first column of the first row of a select, or "<none>".
  std::string One(TMyDB& db, const std::string& sql) {
    if (!db.ExecQuery(sql)) return "<error " + db.GetErrorText() + ">";
    PMYSQL_RES r = db.StoreResult();
    std::string v = "<none>";
    if (db.FetchRow(r) != nullptr) v = db.GetMyRow(0);
    db.FreeMyResult(r);
    return v;
  }

  testing::MariaDbEnv env_;
};

TEST_F(DbServer, ConnectToMissingDatabaseFailsCleanly) {
  TMyDB db;
  EXPECT_FALSE(ConnectTo(db, "no_such_database_kv"));
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.ExecQuery("select 1"));
  EXPECT_EQ(db.GetErrorNo(), 2006);
  EXPECT_EQ(db.GetErrorText(), "MySQL server has gone away");
  EXPECT_EQ(db.Ping(), -1);
}

TEST_F(DbServer, WrongPasswordFails) {
  TMyDB db;
  EXPECT_FALSE(
      db.Connect(env_.host, env_.port, 30, env_.user, env_.password + "x", true, env_.name));
  EXPECT_FALSE(db.Connected());
}

// A failed connect keeps the library's error for the caller (the handle itself is gone); a
// good connect clears it.
TEST_F(DbServer, LastConnectErrorTellsWhyAConnectFailed) {
  TMyDB db;
  EXPECT_EQ(db.LastConnectError(), "");
  EXPECT_FALSE(
      db.Connect(env_.host, env_.port, 30, env_.user, env_.password + "x", true, env_.name));
  EXPECT_NE(db.LastConnectError().find("Access denied"), std::string::npos)
      << db.LastConnectError();
  EXPECT_EQ(db.GetErrorText(), "MySQL server has gone away");
  EXPECT_FALSE(ConnectTo(db, "no_such_database_kv"));
  EXPECT_NE(db.LastConnectError().find("no_such_database_kv"), std::string::npos)
      << db.LastConnectError();
  ASSERT_TRUE(ConnectTo(db));
  EXPECT_EQ(db.LastConnectError(), "");
}

// With a read time-out, a statement whose answer does not come in time fails as a lost
// connection at that time-out; one that answers within it runs as before.
TEST_F(DbServer, ReadTimeOutEndsAStatementThatDoesNotAnswer) {
  TMyDB db;
  db.SetReadWriteTimeouts(1, 1);
  ASSERT_TRUE(ConnectTo(db));
  EXPECT_EQ(One(db, "select sleep(0.2)"), "0");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.ExecQuery("select sleep(5)"));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(db.GetErrorNo(), 2006);
  EXPECT_FALSE(db.GetErrorText().empty());
  // The time-outs stay set for the next connection.
  ASSERT_TRUE(ConnectTo(db));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.ExecQuery("select sleep(5)"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

TEST_F(DbServer, SecondConnectDropsTheFirstEvenWhenItFails) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  std::string first = One(db, "select connection_id()");
  EXPECT_FALSE(ConnectTo(db, "no_such_database_kv"));
  EXPECT_FALSE(db.Connected());
  EXPECT_FALSE(db.ExecQuery("select 1"));
  ASSERT_TRUE(ConnectTo(db));
  EXPECT_TRUE(db.Connected());
  EXPECT_NE(One(db, "select connection_id()"), first);
  // The first session is really gone from the server.
  TMyDB other;
  ASSERT_TRUE(ConnectTo(other));
  EXPECT_EQ(One(other, "select count(*) from information_schema.processlist where id=" + first),
            "0");
}

TEST_F(DbServer, StatementsResultsAndRowCounts) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  ASSERT_TRUE(db.ExecQuery("delete from users where company_id=77"));
  ASSERT_TRUE(db.ExecQuery("insert into users (company_id,email,phone) values (77,\"a@b\",null)"));
  uint32_t id = db.GetLastInsertID();
  EXPECT_GT(id, 0u);
  EXPECT_EQ(db.GetAffectedRows(), 1);
  ASSERT_TRUE(db.ExecQuery("insert into users (company_id,email) values (77,\"c@d\")"));
  EXPECT_EQ(db.GetLastInsertID(), id + 1);

  ASSERT_TRUE(
      db.ExecQuery("select user_id,email,phone from users where company_id=77 "
                   "order by user_id"));
  PMYSQL_RES r = db.StoreResult();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(db.FetchRow(r), nullptr);
  EXPECT_EQ(db.GetMyRow(0), std::to_string(id));
  EXPECT_EQ(db.GetMyRow(1), "a@b");
  EXPECT_EQ(db.Fields[2], nullptr);  // SQL NULL
  EXPECT_EQ(db.GetMyRow(2), "");
  ASSERT_NE(db.FetchRow(r), nullptr);
  EXPECT_EQ(db.GetMyRow(1), "c@d");
  // Past the end: nothing, and Fields is cleared.
  EXPECT_EQ(db.FetchRow(r), nullptr);
  EXPECT_EQ(db.Fields, nullptr);
  EXPECT_EQ(db.FetchRow(r), nullptr);
  db.FreeMyResult(r);
  EXPECT_EQ(r, nullptr);
  db.FreeMyResult(r);  // an absent result is left alone
  EXPECT_EQ(r, nullptr);

  // Row by row from the server.
  ASSERT_TRUE(db.ExecQuery("select email from users where company_id=77 order by user_id"));
  r = db.UseResult();
  ASSERT_NE(r, nullptr);
  int rows = 0;
  while (db.FetchRow(r) != nullptr) ++rows;
  EXPECT_EQ(rows, 2);
  db.FreeMyResult(r);

  ASSERT_TRUE(db.ExecQuery("update users set phone=\"1\" where company_id=77"));
  EXPECT_EQ(db.GetAffectedRows(), 2);
  ASSERT_TRUE(db.ExecQuery("update users set phone=\"1\" where company_id=77"));
  EXPECT_EQ(db.GetAffectedRows(), 0);  // nothing changed: the engine inserts then
  EXPECT_EQ(db.GetErrorNo(), 0);
  EXPECT_EQ(db.GetErrorText(), "");
  EXPECT_EQ(db.Ping(), 0);

  // A statement with no result set gives no result.
  EXPECT_EQ(db.StoreResult(), nullptr);
  ASSERT_TRUE(db.ExecQuery("delete from users where company_id=77"));
  EXPECT_EQ(db.GetAffectedRows(), 2);
}

TEST_F(DbServer, ErrorsAreReportedWithNumberAndText) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  EXPECT_FALSE(db.ExecQuery("select * from no_such_table_kv"));
  EXPECT_EQ(db.GetErrorNo(), 1146);
  EXPECT_NE(db.GetErrorText().find("no_such_table_kv"), std::string::npos);
  EXPECT_TRUE(db.Connected());
  // The unique key of `day`: a second insert of the same device and date is refused.
  ASSERT_TRUE(db.ExecQuery("delete from day where device_id=4242"));
  ASSERT_TRUE(
      db.ExecQuery("INSERT INTO day (device_id,date,availability) VALUES "
                   "(4242,\"2026-01-02\",99.5)"));
  EXPECT_FALSE(
      db.ExecQuery("INSERT INTO day (device_id,date,availability) VALUES "
                   "(4242,\"2026-01-02\",50)"));
  EXPECT_EQ(db.GetErrorNo(), 1062);
  ASSERT_TRUE(
      db.ExecQuery("UPDATE day SET availability=50 where device_id=4242 and "
                   "date=\"2026-01-02\""));
  EXPECT_EQ(db.GetAffectedRows(), 1);
  ASSERT_TRUE(db.ExecQuery("delete from day where device_id=4242"));
}

TEST_F(DbServer, AfterDisconnectTheLostConnectionValues) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  db.Disconnect();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.GetErrorNo(), 2006);
  EXPECT_EQ(db.GetErrorText(), "MySQL server has gone away");
  EXPECT_EQ(db.Ping(), -1);
  EXPECT_FALSE(db.ExecQuery("select 1"));
}

TEST_F(DbServer, EscapedTextsComeBackExactly) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  const std::string texts[] = {
      std::string("quote \" double and ' single"),
      std::string("back\\slash at end\\"),
      std::string("nul\0inside", 10),
      std::string("\0", 1),
      std::string("mixed \\\" \\' \\0 \r\n\t\x1a end"),
      std::string("\"); delete from devices; --"),
  };
  for (const std::string& t : texts) {
    ASSERT_TRUE(db.ExecQuery("delete from devices where mac=\"kv-escape\""));
    std::string sql = "INSERT INTO devices (mac,description) VALUES (\"kv-escape\",\"" +
                      db.EscapeString(t) + "\")";
    ASSERT_TRUE(db.ExecQuery(sql)) << db.GetErrorText();
    ASSERT_TRUE(
        db.ExecQuery("select description,length(description) from devices "
                     "where mac=\"kv-escape\""));
    PMYSQL_RES r = db.StoreResult();
    ASSERT_NE(db.FetchRow(r), nullptr);
    EXPECT_EQ(db.GetMyRow(0), t);
    EXPECT_EQ(db.GetMyRow(1), std::to_string(t.size()));
    db.FreeMyResult(r);
  }
  ASSERT_TRUE(db.ExecQuery("delete from devices where mac=\"kv-escape\""));
}

TEST_F(DbServer, Utf8DeviceNameRoundTrip) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  // Czech letters, a dash, a euro sign and a letter outside the basic plane.
  const std::string name =
      "P\xC5\x99\xC3\xAD"
      "bram \xE2\x80\x93 \xC4\x8C\xC3\xA1slav "
      "\xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 "
      "\xE2\x82\xAC \xF0\x9F\x93\xA1";
  // Also in the plain C locale, which a service started without LANG runs in: the texts of
  // the connection do not depend on the process locale.
  for (const char* locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(locale);
    std::setlocale(LC_ALL, locale);
    ASSERT_TRUE(db.ExecQuery("delete from devices where mac=\"kv-utf8\""));
    ASSERT_TRUE(db.ExecQuery("INSERT INTO devices (mac,name) VALUES (\"kv-utf8\",\"" +
                             db.EscapeString(name) + "\")"))
        << db.GetErrorText();
    EXPECT_EQ(One(db, "select name from devices where mac=\"kv-utf8\""), name);
    // Stored as characters, not as doubly encoded bytes: the server counts 34 characters.
    EXPECT_EQ(One(db, "select char_length(name) from devices where mac=\"kv-utf8\""), "34");
    EXPECT_EQ(One(db,
                  "select count(*) from devices where name like \"P\xC5\x99\xC3\xAD"
                  "bram%\""),
              "1");
    // The server's error text names the column as it was written.
    EXPECT_FALSE(
        db.ExecQuery("select m\xC4\x9B\xC5\x99"
                     "en\xC3\xAD from devices"));
    EXPECT_NE(db.GetErrorText().find("m\xC4\x9B\xC5\x99"
                                     "en\xC3\xAD"),
              std::string::npos)
        << db.GetErrorText();
    ASSERT_TRUE(db.ExecQuery("delete from devices where mac=\"kv-utf8\""));
  }
  std::setlocale(LC_ALL, "C.UTF-8");
}

TEST_F(DbServer, RestartedServerLooksLikeALostConnection) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  ASSERT_EQ(env_.Restart(), 0);
  // The first statement finds the connection gone during the statement: reported as 2006.
  EXPECT_FALSE(db.ExecQuery("select 1"));
  EXPECT_EQ(db.GetErrorNo(), 2006);
  EXPECT_TRUE(db.Connected());  // it still counts as connected until a new Connect
  EXPECT_NE(db.Ping(), 0);      // no automatic reconnect
  EXPECT_FALSE(db.ExecQuery("select 1"));
  EXPECT_EQ(db.GetErrorNo(), 2006);
  ASSERT_TRUE(ConnectTo(db));
  EXPECT_EQ(One(db, "select 1"), "1");
}

TEST_F(DbServer, AbsentEntryPointGivesFailureValue) {
  TMyDB db;
  ASSERT_TRUE(ConnectTo(db));
  auto ping = MySqlProcs.mysql_ping;
  auto query = MySqlProcs.mysql_query;
  MySqlProcs.mysql_ping = nullptr;
  MySqlProcs.mysql_query = nullptr;
  EXPECT_EQ(db.Ping(), -1);
  EXPECT_FALSE(db.ExecQuery("select 1"));
  MySqlProcs.mysql_ping = ping;
  MySqlProcs.mysql_query = query;
  EXPECT_EQ(db.Ping(), 0);
  EXPECT_TRUE(db.ExecQuery("select 1"));
}

TEST_F(DbServer, LibraryWithOnlyTheFifteenNames) {
  FreeMySqlLibrary();
  ASSERT_EQ(LoadMySqlLibrary(KV_MYSQLSTUB_PATH), 2);
  EXPECT_EQ(MySqlProcs.mysql_num_rows, nullptr);
  EXPECT_EQ(MySqlProcs.mysql_fetch_lengths, nullptr);
  EXPECT_EQ(MySqlProcs.mysql_real_escape_string, nullptr);
  EXPECT_NE(MySqlProcs.mysql_ping, nullptr);
  {
    TMyDB db;
    ASSERT_TRUE(ConnectTo(db));
    EXPECT_EQ(db.Ping(), 0);
    ASSERT_TRUE(db.ExecQuery("delete from users where company_id=78"));
    // Escaping falls back to the standard escapes.
    ASSERT_TRUE(db.ExecQuery("insert into users (company_id,email) values (78,\"" +
                             db.EscapeString("o'neil\\\"x") + "\")"));
    EXPECT_GT(db.GetLastInsertID(), 0u);
    EXPECT_EQ(db.GetAffectedRows(), 1);
    EXPECT_EQ(One(db, "select email from users where company_id=78"), "o'neil\\\"x");
    ASSERT_TRUE(db.ExecQuery("select email from users where company_id=78"));
    PMYSQL_RES r = db.UseResult();
    ASSERT_NE(r, nullptr);
    EXPECT_NE(db.FetchRow(r), nullptr);
    EXPECT_EQ(db.FetchRow(r), nullptr);
    db.FreeMyResult(r);
    EXPECT_FALSE(db.ExecQuery("select * from no_such_table_kv"));
    EXPECT_EQ(db.GetErrorNo(), 1146);
    EXPECT_FALSE(db.GetErrorText().empty());
    ASSERT_TRUE(db.ExecQuery("delete from users where company_id=78"));
  }
  FreeMySqlLibrary();
  EXPECT_EQ(MySqlLoadStatus, 0);
}

}  // namespace
}  // namespace kv
