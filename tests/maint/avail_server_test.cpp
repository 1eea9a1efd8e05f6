// The availability conversion thread on its own connection: batches of 1000 in stat_id order
// after a delete and re-insert, the examples' values read back, and a server that goes away
// between batches (the thread pauses without spinning, resumes, and stops on request).
#include <chrono>
#include <thread>

#include "tests/maint/maint_fixture.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::WaitUntil;

class AvailServer : public MaintServer {
 protected:
  void SetUp() override {
    MaintServer::SetUp();
    if (HasFatalFailure()) return;
    Sql("DELETE FROM stats WHERE device_id BETWEEN 700 AND 799");
    // Rows of other tests are not part of these counts.
    Sql("UPDATE stats SET availability=0 WHERE availability IS NULL");
    // 2500 rows of five devices, one a minute from 00:10, connected all the time.
    for (int d = 0; d < 5; ++d) {
      std::string sql = "INSERT INTO stats (device_id,time,uptime,connect,disconnect) VALUES ";
      for (int i = 0; i < 500; ++i) {
        int secs = 600 + i * 60;
        char t[32];
        std::snprintf(t, sizeof t, "2026-05-04 %02d:%02d:%02d", secs / 3600, secs / 60 % 60,
                      secs % 60);
        sql += std::string(i ? "," : "") + "(" + IntToStr(700 + d) + ",'" + t + "'," +
               IntToStr(secs - 600) + ",5,0)";
      }
      Sql(sql);
    }
    // A hole early in the table, filled again by rows with the highest ids.
    Sql("DELETE FROM stats WHERE device_id=700 AND time<'2026-05-04 01:00:00'");
    std::string sql = "INSERT INTO stats (device_id,time,uptime,connect,disconnect) VALUES ";
    for (int i = 0; i < 50; ++i)
      sql += std::string(i ? "," : "") + "(712,'2026-05-04 09:00:00',32400,1,0)";
    Sql(sql);
    // The examples: 10:00 with uptime 1000, and midnight.
    Sql("INSERT INTO stats (device_id,time,uptime,connect,disconnect) VALUES "
        "(710,'2026-05-04 10:00:00',1000,0,0),(711,'2026-05-04 00:00:00',0,0,0)");
  }
  void TearDown() override {
    thread_.reset();
    MaintServer::TearDown();
  }
  std::string NullRows() {
    return One(
        "SELECT count(*) FROM stats WHERE device_id BETWEEN 700 AND 799 AND "
        "availability IS NULL");
  }
  int Lines(const std::string& prefix) {
    auto log = Log("AvailKVL.log");
    return static_cast<int>(std::count_if(
        log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  void Start() {
    thread_ = std::make_unique<TAvailThread>();
    thread_->DbPort = env_.port;
    AvailConversionBusy.store(true);
    thread_->Start();
  }
  void Reconnect() {
    check_.reset();
    ASSERT_TRUE(
        Check().Connect(env_.host, env_.port, 30, env_.user, env_.password, false, env_.name));
  }

  // The program clock of the tests that drive it, and whether they stopped the server: both
  // outlive the conversion thread, which TearDown stops first.
  ManualClock clock_{EncodeDate(2026, 5, 5) + EncodeTime(4, 0, 0, 0), 1000};
  bool stopped_ = false;
  std::unique_ptr<TAvailThread> thread_;
};

TEST_F(AvailServer, ConvertsEveryRowInBatchesOfAThousand) {
  Start();
  ASSERT_TRUE(WaitUntil([] { return !AvailConversionBusy.load(); }, 60000));
  EXPECT_EQ(NullRows(), "0");
  EXPECT_EQ(One("SELECT availability FROM stats WHERE device_id=710"), "2.8");
  EXPECT_EQ(One("SELECT availability FROM stats WHERE device_id=711"), "100.0");
  // Connected all day since 00:10: the outage is the first ten minutes.
  EXPECT_EQ(
      One("SELECT availability FROM stats WHERE device_id=701 AND time='2026-05-04 01:40:00'"),
      "90.0");
  auto log = Log("AvailKVL.log");
  EXPECT_EQ(CountOf(log, "Start converting"), 1);
  EXPECT_EQ(CountOf(log, "Converted :1000 record  (total:1000)"), 1);
  EXPECT_EQ(CountOf(log, "Converted :1000 record  (total:2000)"), 1);
  EXPECT_EQ(CountOf(log, "Converted :502 record  (total:2502)"), 1);
  EXPECT_EQ(CountOf(log, "End converting"), 1);
  EXPECT_EQ(Lines("ERR "), 0);
}

// The server stops after the first batch: the select fails once and the thread waits on the
// program clock instead of retrying at once; ten seconds later it goes on where it was.
TEST_F(AvailServer, ServerGoneBetweenBatchesPausesAndResumes) {
  SetClock(&clock_);
  thread_ = std::make_unique<TAvailThread>();
  thread_->DbPort = env_.port;
  thread_->AfterBatch = [&](int64_t total) {
    if (total == 1000 && !stopped_) {
      env_.RootSql("SHUTDOWN");
      stopped_ = true;
    }
  };
  AvailConversionBusy.store(true);
  thread_->Start();
  // The thread waits for a second to pass before it converts.
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (Lines("Start converting") == 1) return true;
        clock_.Advance(1000);
        return false;
      },
      10000));
  ASSERT_TRUE(WaitUntil([&] { return Lines("ERR select") >= 1; }, 30000));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Lines("ERR select"), 1) << "no retry before the pause has passed";
  EXPECT_TRUE(AvailConversionBusy.load());

  ASSERT_EQ(env_.Restart(), 0);
  clock_.Advance(10000);
  ASSERT_TRUE(WaitUntil([] { return !AvailConversionBusy.load(); }, 60000));
  Reconnect();
  EXPECT_EQ(NullRows(), "0");
  EXPECT_EQ(Lines("Converted :"), 3);
  EXPECT_EQ(CountOf(Log("AvailKVL.log"), "End converting"), 1);
}

TEST_F(AvailServer, StopsOnRequestDuringThePause) {
  SetClock(&clock_);
  AvailConversionBusy.store(true);
  StartAvailThread([&](TAvailThread& t) {
    t.DbPort = env_.port;
    t.AfterBatch = [&](int64_t) {
      if (!stopped_) env_.RootSql("SHUTDOWN");
      stopped_ = true;
    };
  });
  ASSERT_NE(AvailThread(), nullptr);
  ASSERT_TRUE(WaitUntil(
      [&] {
        if (Lines("Start converting") == 1) return true;
        clock_.Advance(1000);
        return false;
      },
      10000));
  ASSERT_TRUE(WaitUntil([&] { return Lines("ERR select") >= 1; }, 30000));
  auto t0 = std::chrono::steady_clock::now();
  StopAvailThread();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, std::chrono::seconds(2));
  EXPECT_EQ(AvailThread(), nullptr);
  EXPECT_EQ(CountOf(Log("AvailKVL.log"), "Converting stopped"), 1);
  ASSERT_EQ(env_.Restart(), 0);
  Reconnect();
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// Without section Database in pelrix.ini the thread connects with the copy's and writes no
// placeholder section into the settings file.
TEST_F(AvailServer, ConnectsFromTheCopyWhenTheSettingsLackTheDatabase) {
  ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix_ini.bak", env_.DatabaseSection()));
  ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini", "[Monitoring]\r\nSnmpAttempt=3\r\n"));
  TAvailThread t;
  t.DbPort = env_.port;
  EXPECT_TRUE(t.QueryLog("select 1"));
  EXPECT_TRUE(t.DBThreadPripojena);
  std::string ini;
  ASSERT_TRUE(ReadFileBytes(tmp_ / "pelrix.ini", ini));
  EXPECT_EQ(ini, "[Monitoring]\r\nSnmpAttempt=3\r\n");
  t.CloseConnection();
}

}  // namespace
}  // namespace kv
