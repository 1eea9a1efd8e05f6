// The database writer against the private MariaDB server while the server is stopped, frozen
// or its tables crashed: its rounds follow each statement's rule, what the lost connection did
// not take is kept in the spool and written when the server is back, oldest first, once each;
// a spool past its bound drops its oldest statements, a statement refused or a table crashed
// during the replay is handled as at any other time, and a stop waits for the spool within
// its bound.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <clocale>
#include <functional>
#include <set>
#include <thread>

#include "db/mysqlclient.h"
#include "engine/core/db_writer.h"
#include "engine/core/globals.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "tests/faults/faults_util.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& cond, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!cond()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A stats row of the test's device 900 whose latency carries its sequence number.
std::string StatsRow(int seq) {
  return "INSERT INTO stats (device_id,time,latency) VALUES (900,\"2026-05-04 10:00:00\"," +
         std::to_string(seq) + ")";
}

TDbStatement Kept(std::string sql) {
  TDbStatement s;
  s.sql = std::move(sql);
  s.keep = true;
  return s;
}

class DbWriterFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run";
    ASSERT_EQ(env_.port, 3306u) << "the writer connects to port 3306";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    MailRingReset();
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini", "[Database]\r\nServer=" + env_.host +
                                                        "\r\nUser=" + env_.user +
                                                        "\r\nPassword=" + env_.password +
                                                        "\r\nName=" + env_.name + "\r\n"));
    ASSERT_EQ(Sql("REPAIR TABLE stats"), 0);
    ASSERT_EQ(Sql("DELETE FROM stats WHERE device_id>=900"), 0);
    ASSERT_EQ(Sql("DELETE FROM day WHERE device_id>=900"), 0);
    ASSERT_EQ(Sql("DELETE FROM wd_info"), 0);
  }
  void TearDown() override {
    if (stopped_) {
      kill(testing::ServerPid(env_), SIGCONT);
      env_.Restart();
    }
    writer_.reset();
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(tmp_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    Sql("REPAIR TABLE stats");
    MailRingReset();
    FreeMySqlLibrary();
  }
  int Sql(const std::string& sql) { return env_.RootSql(sql, Db()); }
  std::string Db() const { return testing::MariaDbEnv::LowerCase(env_.name); }
  long long Number(const std::string& sql) { return testing::RootNumber(env_, sql); }
  TDbWriter& Writer(size_t bound = TDbWriter::kDefaultSpoolBytes) {
    if (!writer_) {
      writer_ = std::make_unique<TDbWriter>(bound);
      writer_->Start();
    }
    return *writer_;
  }
  // The sequence numbers of device 900's stats rows, and how many rows there are.
  std::set<int> Written(long long& rows) {
    std::set<int> seqs;
    auto r = testing::RootRows(env_, "select latency from stats where device_id=900");
    rows = static_cast<long long>(r.size());
    for (auto& row : r)
      if (!row.empty()) seqs.insert(std::atoi(row[0].c_str()));
    return seqs;
  }
  // The server as an operator stops it (a clean shutdown), and started again on its data.
  void StopServer() {
    const pid_t pid = testing::ServerPid(env_);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    stopped_ = true;
    ASSERT_TRUE(WaitFor([&] { return kill(pid, 0) != 0; }, 30000)) << "the server did not stop";
  }
  void StartServer() {
    ASSERT_EQ(env_.Restart(), 0);
    stopped_ = false;
  }
  std::vector<std::string> Log() {
    std::string s;
    ReadFileBytes(tmp_ / "PELRIX.log", s);
    std::vector<std::string> out;
    for (const std::string& line : SplitLines(s)) {
      size_t a = line.find(' ');
      size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
      out.push_back(b == std::string::npos ? line : line.substr(b + 1));
    }
    return out;
  }
  static size_t Starting(const std::vector<std::string>& log, const std::string& head) {
    size_t n = 0;
    for (const auto& l : log) n += l.rfind(head, 0) == 0;
    return n;
  }
  // Waits until the writer is connected and has written everything handed to it.
  bool CaughtUp(int ms) {
    return WaitFor([&] { return writer_->CatchUp(500); }, ms);
  }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  ScopedProgramFolder folderScope_{tmp_.Path()};
  std::unique_ptr<TDbWriter> writer_;
  bool stopped_ = false;
};

TEST_F(DbWriterFaults, ARoundFollowsEachStatementsRuleInOneRoundTrip) {
  ASSERT_EQ(Sql("INSERT INTO day (device_id,date,availability) VALUES (950,'2026-05-04',10)"), 0);
  TDbWriter& w = Writer();
  // 40 stats rows, a statement the server refuses among them, the day row's insert that meets
  // its duplicate key, a day row that is not there yet, and the heartbeat's update on an
  // empty table.
  for (int i = 0; i < 20; ++i) w.Add(Kept(StatsRow(i)));
  w.Add(Kept("INSERT INTO stats (device_id,no_such_column) VALUES (900,1)"));
  for (int i = 20; i < 40; ++i) w.Add(Kept(StatsRow(i)));
  for (uint32_t id : {950u, 951u}) {
    TDbStatement day = Kept("INSERT INTO day (device_id,date,availability) VALUES (" +
                            std::to_string(id) + ",'2026-05-04',99.5)");
    day.otherwise = "UPDATE day SET availability=99.5 where device_id=" + std::to_string(id) +
                    " and date='2026-05-04'";
    day.dayDevice = id;
    w.Add(std::move(day));
  }
  TDbStatement beat;
  beat.sql = "update wd_info set time=Now(),num_trap=0,num_poll=7,backup=0";
  beat.ifNoRow = "insert into wd_info (time,num_poll,num_trap) values (Now(),7,0)";
  w.Add(std::move(beat));
  w.EndTurn();
  ASSERT_TRUE(CaughtUp(20000));

  long long rows = 0;
  auto seqs = Written(rows);
  EXPECT_EQ(rows, 40);
  EXPECT_EQ(seqs.size(), 40u);
  EXPECT_EQ(Number("select count(*) from day where device_id in (950,951) and availability=99.5"),
            2);
  EXPECT_EQ(Number("select num_poll from wd_info"), 7);
  auto log = Log();
  EXPECT_EQ(Starting(log, "ERR INSERT INTO stats (device_id,no_such_column)"), 1u);
  EXPECT_EQ(Starting(log, "ERR "), 1u) << "only the refused statement is lost";
  std::vector<std::string> mails;
  std::vector<uint32_t> missing;
  w.TakeReports(mails, missing);
  EXPECT_TRUE(missing.empty()) << "both day rows are there";
  const auto c = w.Counts();
  // One INSERT for the 40 rows of one column list, then the refused statement: the server
  // stops there, the statement runs again alone and is logged; the round goes on with the
  // first day row, whose INSERT stops it at its duplicate key (its UPDATE runs alone); the
  // third round trip writes the rest.
  EXPECT_EQ(c.roundTrips, 3u);
  EXPECT_EQ(c.refused, 1u);
  EXPECT_EQ(c.spooled, 0u);
  // Once more: the heartbeat row is there now and is only updated.
  TDbStatement beat2;
  beat2.sql = "update wd_info set time=Now(),num_trap=0,num_poll=8,backup=0";
  beat2.ifNoRow = "insert into wd_info (time,num_poll,num_trap) values (Now(),8,0)";
  w.Add(std::move(beat2));
  ASSERT_TRUE(CaughtUp(20000));
  EXPECT_EQ(Number("select count(*) from wd_info"), 1);
  EXPECT_EQ(Number("select num_poll from wd_info"), 8);
}

// The server stopped with statements handed over, and started again; what happens meanwhile
// and during the replay varies by case.
struct TOutageCase {
  const char* name;
  size_t bound;          // the spool's bound in bytes
  bool refusedInReplay;  // a statement the server refuses lies among the spooled ones
  bool crashedInReplay;  // the stats table is crashed when the server comes back
};

class DbWriterOutage : public DbWriterFaults, public ::testing::WithParamInterface<TOutageCase> {};

TEST_P(DbWriterOutage, SpooledStatementsAreWrittenOnceInTheirOrderWhenTheServerIsBack) {
  const TOutageCase& c = GetParam();
  TDbWriter& w = Writer(c.bound);
  // Connected and written before the outage.
  w.Add(Kept(StatsRow(0)));
  ASSERT_TRUE(CaughtUp(20000));
  if (c.crashedInReplay) {
    ASSERT_TRUE(env_.MarkTableCrashed("stats"));
  }
  StopServer();
  ASSERT_FALSE(HasFatalFailure());

  // 100 rows over 10 turns while the server is away; the engine never waits.
  constexpr int kRows = 100;
  const auto before = Clock::now();
  for (int turn = 0; turn < 10; ++turn) {
    for (int i = 1; i <= kRows / 10; ++i) {
      w.Add(Kept(StatsRow(turn * 10 + i)));
      if (c.refusedInReplay && turn == 4 && i == 5)
        w.Add(Kept("INSERT INTO stats (device_id,no_such_column) VALUES (900,1)"));
    }
    w.EndTurn();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - before).count(), 3.0);
  ASSERT_TRUE(WaitFor([&] { return w.Away(); }, 10000));
  EXPECT_FALSE(w.CatchUp(5000)) << "a read must not wait for an absent server";
  const auto spoolBytes = w.SpoolBytes();
  EXPECT_LE(spoolBytes, c.bound);

  StartServer();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(CaughtUp(30000));

  long long rows = 0;
  auto seqs = Written(rows);
  EXPECT_EQ(static_cast<size_t>(rows), seqs.size()) << "a row written twice";
  const auto counts = w.Counts();
  auto log = Log();
  EXPECT_EQ(Starting(log, "DB writer: the server is back after "), 1u);
  const size_t kept = kRows + 1 - static_cast<size_t>(counts.dropped);
  if (c.bound < TDbWriter::kDefaultSpoolBytes) {
    // Past its bound: the oldest were dropped, with one line saying how many, and the newest
    // are all there.
    EXPECT_GT(counts.dropped, 0u);
    EXPECT_EQ(Starting(log, "DB spool full: the " + std::to_string(counts.dropped) +
                                " oldest statements dropped"),
              1u);
    EXPECT_EQ(Starting(log, "DB spool full: "), 1u);
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(*seqs.rbegin(), kRows);
    EXPECT_EQ(static_cast<size_t>(rows), kept) << "row 0 and the newest rows";
    for (int s = *std::next(seqs.begin()); s <= kRows; ++s) EXPECT_TRUE(seqs.count(s)) << s;
  } else {
    EXPECT_EQ(counts.dropped, 0u);
    EXPECT_EQ(rows, kRows + 1);
    EXPECT_EQ(Starting(log, "DB spool full: "), 0u);
  }
  EXPECT_EQ(Starting(log, "ERR INSERT INTO stats (device_id,no_such_column)"),
            c.refusedInReplay ? 1u : 0u);
  EXPECT_EQ(Starting(log, "ERR "), c.refusedInReplay ? 1u : 0u) << "nothing else is lost";
  EXPECT_EQ(Starting(log, "DB writer: spool replayed, "), 1u);
  if (c.refusedInReplay) {
    bool found = false;
    for (const auto& l : log)
      found |= l.rfind("DB writer: spool replayed, ", 0) == 0 &&
               l.find(", 1 refused") != std::string::npos;
    EXPECT_TRUE(found) << "the replay's line counts the refused statement";
  }
  EXPECT_GE(counts.spooled, kRows);
  EXPECT_GE(counts.replayed, static_cast<uint64_t>(rows - 1));
  std::vector<std::string> mails;
  std::vector<uint32_t> missing;
  w.TakeReports(mails, missing);
  if (c.crashedInReplay) {
    EXPECT_EQ(Starting(log, "repair table stats"), 1u);
    ASSERT_EQ(mails.size(), 2u);
    // The table's name as the statement gives it, up to its "(".
    EXPECT_EQ(mails[0].rfind("Error table : stats , ", 0), 0u) << mails[0];
    EXPECT_EQ(mails[1], "Table stats  has been repaired");
  } else {
    EXPECT_TRUE(mails.empty());
  }
  std::cout << "[ figures ] " << c.name << ": spool " << spoolBytes << " bytes at most " << c.bound
            << ", spooled " << counts.spooled << ", replayed " << counts.replayed << ", dropped "
            << counts.dropped << ", round trips " << counts.roundTrips << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbWriterOutage,
    ::testing::Values(
        TOutageCase{"within the bound", TDbWriter::kDefaultSpoolBytes, false, false},
        TOutageCase{"past the bound", 60 * sizeof(TDbStatement) + 60 * 90, false, false},
        TOutageCase{"refused during the replay", TDbWriter::kDefaultSpoolBytes, true, false},
        TOutageCase{"crashed table during the replay", TDbWriter::kDefaultSpoolBytes, false, true}),
    [](const ::testing::TestParamInfo<TOutageCase>& i) {
      std::string n;
      for (const char* p = i.param.name; *p; ++p) n += std::isalnum(*p) ? *p : '_';
      return n;
    });

TEST_F(DbWriterFaults, AFrozenServerStallsTheRoundButNeitherTheEngineNorAnyRowTwice) {
  TDbWriter& w = Writer();
  w.Add(Kept(StatsRow(0)));
  ASSERT_TRUE(CaughtUp(20000));
  const pid_t pid = testing::ServerPid(env_);
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  stopped_ = true;
  for (int i = 1; i <= 10; ++i) w.Add(Kept(StatsRow(i)));
  w.EndTurn();  // this round waits for the frozen server
  ASSERT_TRUE(WaitFor([&] { return w.Away(); }, 15000));
  for (int i = 11; i <= 20; ++i) w.Add(Kept(StatsRow(i)));
  const auto t0 = Clock::now();
  EXPECT_FALSE(w.CatchUp(5000));
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 0.5)
      << "a read waited for the frozen server";
  std::this_thread::sleep_for(2s);
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  stopped_ = false;
  ASSERT_TRUE(CaughtUp(30000));
  long long rows = 0;
  auto seqs = Written(rows);
  EXPECT_EQ(rows, 21);
  EXPECT_EQ(seqs.size(), 21u);
  auto log = Log();
  EXPECT_EQ(Starting(log, "DB writer: no answer from the server for "), 1u);
  EXPECT_EQ(Starting(log, "DB writer: the server is back after "), 1u);
  EXPECT_EQ(Starting(log, "ERR "), 0u);
  EXPECT_EQ(w.Counts().spooled, 10u) << "the rows handed over during the stall";
}

TEST_F(DbWriterFaults, AStopWaitsForTheSpoolWithinItsBoundThenLogsWhatItCouldNotWrite) {
  // The server comes back within the bound: everything is written.
  {
    TDbWriter& w = Writer();
    w.Add(Kept(StatsRow(0)));
    ASSERT_TRUE(CaughtUp(20000));
    StopServer();
    ASSERT_FALSE(HasFatalFailure());
    for (int i = 1; i <= 10; ++i) w.Add(Kept(StatsRow(i)));
    w.EndTurn();
    ASSERT_TRUE(WaitFor([&] { return w.Away(); }, 10000));
    std::thread back([&] {
      std::this_thread::sleep_for(1s);
      env_.Restart();
    });
    w.Stop(20000);
    back.join();
    stopped_ = false;
    long long rows = 0;
    Written(rows);
    EXPECT_EQ(rows, 11);
    EXPECT_EQ(Starting(Log(), "ERR "), 0u);
    writer_.reset();
  }
  // It does not come back: the stop ends after its bound and logs each statement.
  ASSERT_EQ(Sql("DELETE FROM stats WHERE device_id>=900"), 0);
  TDbWriter& w = Writer();
  w.Add(Kept(StatsRow(100)));
  ASSERT_TRUE(CaughtUp(20000));
  StopServer();
  ASSERT_FALSE(HasFatalFailure());
  for (int i = 101; i <= 110; ++i) w.Add(Kept(StatsRow(i)));
  const auto t0 = Clock::now();
  w.Stop(1500);
  const double took = std::chrono::duration<double>(Clock::now() - t0).count();
  EXPECT_GE(took, 1.4);
  EXPECT_LT(took, 10.0);
  auto log = Log();
  EXPECT_EQ(Starting(log, "ERR INSERT INTO stats (device_id,time,latency) VALUES (900,"), 10u);
  EXPECT_EQ(Starting(log, "DB writer: 10 statements not written at the stop"), 1u);
  StartServer();
}

}  // namespace
}  // namespace kv
