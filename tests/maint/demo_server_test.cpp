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
