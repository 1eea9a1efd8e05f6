// The demo data: good and failing lines, a missing file, and the shipped demo_data.sql.
#include "tests/maint/maint_fixture.h"

namespace kv {
namespace {

using testing::CountOf;

class DemoServer : public MaintServer {
 protected:
  void SetUp() override {
    MaintServer::SetUp();
    if (HasFatalFailure()) return;
    WriteIni("");
    ASSERT_TRUE(TIniFile(IniFilePath()).WriteInteger("Monitoring", "WriteDemoData", 1));
    Sql("DELETE FROM summary WHERE group_id=991");
  }
  int32_t Key() { return TIniFile(IniFilePath()).ReadInteger("Monitoring", "WriteDemoData", -1); }
};

TEST_F(DemoServer, GoodLinesRunOnceAndClearTheKey) {
  std::string line = "INSERT INTO summary (group_id,time) VALUES (991,Now())";
  ASSERT_TRUE(
      WriteFileBytes(tmp_ / "demo_data.sql", line + "\r\n\r\n" + line + "\n   \n" + line + "\r\n"));
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Start writing demo data"), 1);
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), 3);
  EXPECT_EQ(Key(), 0);
  EXPECT_EQ(One("SELECT count(*) FROM summary WHERE group_id=991"), "3");
  // With the key cleared, nothing runs.
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Start writing demo data"), 1);
}

TEST_F(DemoServer, FailingLinesKeepTheKeyAndTheOthersStillRun) {
  ASSERT_TRUE(WriteFileBytes(tmp_ / "demo_data.sql",
                             "INSERT INTO nosuch VALUES (1)\r\nthis is not sql\r\n"));
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), 0);
  EXPECT_EQ(Key(), 1);
  ASSERT_TRUE(WriteFileBytes(
      tmp_ / "demo_data.sql",
      "this is not sql\r\nINSERT INTO summary (group_id,time) VALUES (991,Now())\r\n"));
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), 1);
  EXPECT_EQ(Key(), 0);
}

// A line that returns rows runs like any other, and the lines after it still run: its result
// is freed. A procedure that returns rows leaves a second result behind, which puts the
// connection out of step ("Commands out of sync"): the executor opens it anew and the next line
// runs there.
TEST_F(DemoServer, LinesThatReturnRowsDoNotStopTheFile) {
  Sql("DROP PROCEDURE IF EXISTS kv_demo_rows");
  Sql("CREATE PROCEDURE kv_demo_rows() SELECT 1 UNION SELECT 2");
  const std::string insert = "INSERT INTO summary (group_id,time) VALUES (991,Now())";
  ASSERT_TRUE(WriteFileBytes(tmp_ / "demo_data.sql",
                             "SELECT 1,2,3\r\n" + insert + "\r\nSHOW TABLES\r\n" + insert +
                                 "\r\nCALL kv_demo_rows()\r\n" + insert + "\r\n"));
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), 6);
  EXPECT_EQ(CountOf(Log(), "MySql reconnect..."), 1) << "after the procedure's second result";
  EXPECT_EQ(One("SELECT count(*) FROM summary WHERE group_id=991"), "3");
  EXPECT_EQ(Key(), 0);
  // The connection serves the statements after the file.
  EXPECT_TRUE(Db().QueryLog(insert));
  EXPECT_EQ(One("SELECT count(*) FROM summary WHERE group_id=991"), "4");
  Sql("DROP PROCEDURE kv_demo_rows");
}

// The script is UTF-8 whatever the locale of the process: under LANG=C its Czech letters are
// stored as they are, not as "?"; a line in Windows-1250 is read as such.
TEST_F(DemoServer, TheScriptIsReadAsUtf8WhateverTheLocale) {
  Sql("DELETE FROM devices WHERE device_id IN (991,992)");
  ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
  ASSERT_TRUE(WriteFileBytes(tmp_ / "demo_data.sql",
                             "INSERT INTO devices (device_id,hostname,location) VALUES "
                             "(991,'demo-utf8','Plze\xC5\x88')\r\n"
                             "INSERT INTO devices (device_id,hostname,location) VALUES "
                             "(992,'demo-1250','Plze\xF2')\r\n"));
  LoadDemoData(Db());
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), 2);
  EXPECT_EQ(Rows("SELECT location FROM devices WHERE device_id IN (991,992) ORDER BY device_id"),
            (std::vector<std::string>{"Plze\xC5\x88", "Plze\xC5\x88"}));
  Sql("DELETE FROM devices WHERE device_id IN (991,992)");
}

TEST_F(DemoServer, MissingFileLeavesTheKey) {
  LoadDemoData(Db());
  EXPECT_EQ(Key(), 1);
  EXPECT_EQ(CountOf(Log(), "ERR demo data file " + tmp_.Path() + "demo_data.sql can not be read"),
            1);
}

// The shipped file loads whole on the installation's schema, and again without harm.
TEST_F(DemoServer, ShippedDemoDataLoads) {
  std::string data;
  ASSERT_TRUE(ReadFileBytes(KV_SQL_DIR "/demo_data.sql", data));
  int lines = 0;
  for (const auto& l : SplitLines(data)) lines += Trim(l).empty() ? 0 : 1;
  ASSERT_TRUE(WriteFileBytes(tmp_ / "demo_data.sql", data));
  // The file's rows keep what is there (INSERT IGNORE): devices another test left under the
  // demo's ids would stay in their place.
  Sql("DELETE FROM devices WHERE device_id<=6");
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), lines);
  EXPECT_EQ(One("SELECT count(*) FROM devices WHERE device_id<=6 AND hostname LIKE '127.0.1.%'"),
            "6");
  EXPECT_EQ(One("SELECT count(*) FROM user_group WHERE group_id<=3 AND user_id<=3"), "4");
  ASSERT_TRUE(TIniFile(IniFilePath()).WriteInteger("Monitoring", "WriteDemoData", 1));
  LoadDemoData(Db());
  EXPECT_EQ(CountOf(Log(), "Demo data OK"), 2 * lines);
  // The demonstration fleet is not left for the other tests of this server.
  for (const char* t :
       {"devices WHERE device_id<=6", "user_group WHERE group_id<=3", "users WHERE user_id<=3",
        "`groups` WHERE group_id<=3", "companies WHERE company_id<=2"})
    Sql(std::string("DELETE FROM ") + t);
}

}  // namespace
}  // namespace kv
