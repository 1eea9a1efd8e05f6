// The result processing against the private MariaDB server: every statement of an answer, a
// trap, an unanswered poll and the day change runs for real, and the rows are read back.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "engine/alerts/alert_rows.h"
#include "engine/core/device_table.h"
#include "engine/core/engine_db.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/core/poll_worker.h"
#include "engine/main_thread.h"
#include "engine/maintenance/day_change.h"
#include "engine/polling/scheduler.h"
#include "engine/results/day_sums.h"
#include "engine/results/no_answer.h"
#include "engine/results/poll_results.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"
#include "platform/utf8.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

using Cell = std::optional<std::string>;  // nullopt: SQL NULL
using Row = std::vector<Cell>;

class TestEngine : public TMainThread {
 public:
  explicit TestEngine(uint32_t port) { Db.DbPort = port; }
};

TDateTime At(int h, int m, int s, int day = 5) {
  return EncodeDate(2026, 3, day) + EncodeTime(h, m, s, 0);
}

class ResultsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    StopRequested.store(false);
    std::string ini = "[Monitoring]\r\nSnmpAttempt=3\r\n" + env_.DatabaseSection();
    ASSERT_TRUE(WriteFileBytes(tmp_ / "pelrix.ini", ini));
    ASSERT_TRUE(
        reader_.Connect(env_.host, env_.port, 30, env_.user, env_.password, true, env_.name))
        << reader_.GetErrorText();
    Clean();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(tmp_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    engine_.reset();
    Clean();
    reader_.Disconnect();
    FreeMySqlLibrary();
    std::setlocale(LC_ALL, "C");
  }
  void Clean() {
    for (const char* table : {"stats", "day", "fails", "devices"})
      Exec(std::string("delete from ") + table + " where device_id between 900 and 999");
  }
  void Exec(const std::string& sql) {
    ASSERT_TRUE(reader_.ExecQuery(sql)) << sql << ": " << reader_.GetErrorText();
  }
  std::vector<Row> Rows(const std::string& sql) {
    std::vector<Row> out;
    if (!reader_.ExecQuery(sql)) {
      ADD_FAILURE() << sql << ": " << reader_.GetErrorText();
      return out;
    }
    PMYSQL_RES res = reader_.StoreResult();
    int n = static_cast<int>(MySqlProcs.mysql_num_fields(res));
    while (reader_.FetchRow(res) != nullptr) {
      Row r;
      for (int i = 0; i < n; ++i)
        r.push_back(reader_.Fields[i] ? Cell(reader_.GetMyRow(i)) : std::nullopt);
      out.push_back(std::move(r));
    }
    reader_.FreeMyResult(res);
    return out;
  }
  // The only row of a select (a failure when there is not exactly one).
  Row One(const std::string& sql) {
    std::vector<Row> rows = Rows(sql);
    if (rows.size() != 1) {
      ADD_FAILURE() << sql << ": " << rows.size() << " rows";
      return Row(64);
    }
    return rows[0];
  }
  std::string Count(const std::string& table, uint32_t id) {
    return *One("select count(*) from " + table + " where device_id=" + std::to_string(id))[0];
  }
  // A device row; `extra` names further columns with their values.
  void AddDevice(uint32_t id, bool trap = false, const std::string& extraCols = "",
                 const std::string& extraVals = "") {
    std::string s = std::to_string(id);
    Exec(
        "INSERT INTO devices (device_id,hostname,hostname_alt,hostname_alt2,community,period,"
        "trap,enabled,group_id,mac" +
        extraCols + ") VALUES (" + s + ",\"10.9." + s + ".1\",\"10.9." + s + ".2\",\"10.9." + s +
        ".3\",\"public\",5," + (trap ? "1" : "0") + ",1,77,\"00:11:22:33:44:55\"" + extraVals +
        ")");
  }
  // The engine thread (never started) with its devices read from the server.
  TestEngine& Engine() {
    if (!engine_) {
      engine_ = std::make_unique<TestEngine>(env_.port);
      engine_->Settings.MaxPokusuMonitor = 3;
      EXPECT_TRUE(engine_->Db.ConnectDatabase());
      EXPECT_TRUE(ReadDevices(engine_->Ctx));
      engine_->Db.PrvniCteniDevices = false;
    }
    return *engine_;
  }
  THist& Hist(uint32_t id) {
    int32_t b = Engine().Tables.HistIndexOf(id);
    EXPECT_GE(b, 0) << id;
    return Engine().Tables.Hist[static_cast<size_t>(b)];
  }
  TMainDbRec& Dev(uint32_t id) {
    return Engine().Tables.MainDb[static_cast<size_t>(Hist(id).IdxMain)];
  }
  // A record handed over for device `id` (as the dispatch leaves it: attempt `attempt`).
  std::unique_ptr<TSnmpThread> Record(uint32_t id, int32_t attempt = 1) {
    auto r = std::make_unique<TSnmpThread>(false);
    r->IdxHistDb = Engine().Tables.HistIndexOf(id);
    THist& h = Hist(id);
    if (attempt == 1) ++h.Vyslane;  // the dispatch counts the request
    h.PocDotazu = attempt;
    if (!h.MonitorActiv) {
      h.MonitorActiv = true;
      ++Engine().Ctx.NumMonitorActiv;
    }
    return r;
  }
  // A usual answer of a router.
  static void Answer(TSnmpThread& r, const std::string& rx = "1000") {
    Toid& d = r.data;
    d.rx = rx;
    d.tx = "2000";
    d.connect = "500";
    d.disconnect = "100";
    d.uptime = "360000";
    d.level = "-70";
    d.plmn = "23003";
    d.cell = "1A2B";
    d.channel = "50";
    d.status = "3";
    r.data_rec.rx = r.data_rec.tx = r.data_rec.connect = r.data_rec.level = true;
    r.Odezva = 35;
  }
  void Process(TSnmpThread& r, TDateTime now) {
    r.Active.store(false, std::memory_order_release);
    r.Valid.store(true, std::memory_order_release);
    int y, m, d;
    DecodeDate(now, y, m, d);
    ProcessResult(Engine().Ctx, r, static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                  static_cast<uint16_t>(d), now);
    EXPECT_FALSE(r.Valid.load());
  }

  testing::MariaDbEnv env_;
  ScopedTempFolder tmp_;
  ManualClock clock_{At(8, 0, 0), 1000};
  TMyDB reader_;
  std::unique_ptr<TestEngine> engine_;
  ScopedProgramFolder folderScope_{tmp_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(ResultsServer, EngineConnectionIsNotStrict) {
  TMyDB& db = *Engine().Db.MyDBThread;
  ASSERT_TRUE(db.ExecQuery("select @@SESSION.sql_mode"));
  PMYSQL_RES res = db.StoreResult();
  ASSERT_NE(db.FetchRow(res), nullptr);
  EXPECT_EQ(db.GetMyRow(0), "NO_ENGINE_SUBSTITUTION");
  db.FreeMyResult(res);
  // Again after the executor reopened a lost connection.
  Engine().Db.CloseDatabase();
  ASSERT_TRUE(Engine().Db.ExecQueryRepair("do 1", true));
  ASSERT_TRUE(Engine().Db.MyDBThread->ExecQuery("select @@SESSION.sql_mode"));
  res = Engine().Db.MyDBThread->StoreResult();
  ASSERT_NE(Engine().Db.MyDBThread->FetchRow(res), nullptr);
  EXPECT_EQ(Engine().Db.MyDBThread->GetMyRow(0), "NO_ENGINE_SUBSTITUTION");
  Engine().Db.MyDBThread->FreeMyResult(res);
}

// A polled answer and the next one of the same connection, under the C locale and under one
// whose decimal separator is a comma.
TEST_F(ResultsServer, PolledAnswersWriteStatsDeviceAndOneDayRow) {
  for (const char* locale : {"C.UTF-8", "cs_CZ.UTF-8"}) {
    if (std::setlocale(LC_ALL, locale) == nullptr) continue;
    SCOPED_TRACE(locale);
    engine_.reset();
    Clean();
    AddDevice(901, false, ",read_temp_volt", ",1");
    auto r = Record(901);
    Answer(*r);
    r->data.uptime = "4294967295";
    r->data.temp = "21";
    r->data.voltage = "12345";
    r->data.signalq = "-9";
    r->data.level_n1 = "-120";
    r->data.channel_n1 = "51";
    r->data.level_n2 = "-119";
    Process(*r, At(8, 0, 0));
    EXPECT_EQ(Engine().Ctx.NumMonitorActiv, 0);
    EXPECT_FALSE(Hist(901).MonitorActiv);

    auto r2 = Record(901);
    Answer(*r2, "1500");
    r2->data.level = "0";
    r2->Odezva = 0;
    Process(*r2, At(8, 1, 0));

    std::vector<Row> stats = Rows(
        "select time,latency,rx,tx,rx_diff,tx_diff,availability,plmn,cell,channel,level,"
        "channel_n1,level_n1,level_n2,uptime,connect,disconnect,status,alt,"
        "signal_quality,temp,voltage from stats where device_id=901 order by time");
    ASSERT_EQ(stats.size(), 2u);
    const Row& a = stats[0];
    EXPECT_EQ(a[0], "2026-03-05 08:00:00");
    EXPECT_EQ(a[1], "35");
    EXPECT_EQ(a[2], "1000");
    EXPECT_EQ(a[4], "1000");  // no connection known before: the whole counter
    EXPECT_EQ(a[6], "100.0");
    EXPECT_EQ(a[7], "23003");
    EXPECT_EQ(a[8], "6699");  // hexadecimal 1A2B
    EXPECT_EQ(a[10], "-70");
    EXPECT_EQ(a[11], "51");
    EXPECT_EQ(a[12], std::nullopt);  // -120 is no level
    EXPECT_EQ(a[13], "-119");
    EXPECT_EQ(a[14], "42949672");  // 4294967295 ticks
    EXPECT_EQ(a[18], "0");
    EXPECT_EQ(a[19], "-9");
    EXPECT_EQ(a[20], "21");
    EXPECT_EQ(a[21], "12.345");
    const Row& b = stats[1];
    EXPECT_EQ(b[1], std::nullopt);  // a latency of 0 ms
    EXPECT_EQ(b[4], "500");
    EXPECT_EQ(b[10], std::nullopt);  // level 0
    EXPECT_EQ(b[19], std::nullopt);  // no quality group
    EXPECT_EQ(b[20], std::nullopt);

    Row dev =
        One("select last_connect,last_rx,last_tx,last_status,last_level,uptime,last_time_act,"
            "last_quality,last_temp,last_volt,num_send_avail from devices where device_id=901");
    EXPECT_EQ(dev[0], "500");
    EXPECT_EQ(dev[1], "1500");
    EXPECT_EQ(dev[3], "3");
    EXPECT_EQ(dev[4], std::nullopt);
    EXPECT_EQ(dev[5], "3600");
    EXPECT_EQ(dev[6], "2026-03-05 08:01:00");
    EXPECT_EQ(dev[7], "-9");  // from the first answer; the second had none
    EXPECT_EQ(dev[8], "21.00");
    EXPECT_EQ(dev[9], "12.345");
    EXPECT_EQ(dev[10], "2");

    EXPECT_EQ(Count("day", 901), "1");
    Row day =
        One("select date,availability,packetloss,level_aver,level_min,level_max,latency,numconn,rx,"
            "tx,cell,alt_used,temp_aver,volt_aver,sig_qual_aver from day where device_id=901");
    EXPECT_EQ(day[0], "2026-03-05");
    EXPECT_EQ(day[1], "100.00");
    EXPECT_EQ(day[2], "0.00");
    EXPECT_EQ(day[3], "-70.00");
    EXPECT_EQ(day[6], "18.00");  // (35 + 0) / 2 rounded half to even
    EXPECT_EQ(day[7], "1");
    EXPECT_EQ(day[8], "1500");
    EXPECT_EQ(day[9], "2000");
    EXPECT_EQ(day[10], "6699");
    EXPECT_EQ(day[11], "0.0");
    // The second answer's update carried no optional group: the insert's values stay.
    EXPECT_EQ(day[12], "21.00");
    EXPECT_EQ(day[13], "12.345");
    EXPECT_EQ(day[14], "-9.00");
  }
}

// Temperature across a re-read of the devices: the first answer reads the description and
// the product name is taken from the model-name table by the sysObjectID; after the re-read the
// poll still asks for temperature and voltage (the table's names carry the markers the OID
// rules look for), and the router's temperature keeps reaching stats.
TEST_F(ResultsServer, TemperaturePolledAcrossAReRead) {
  ReadModelNames();
  // A router known by the name its description gave it, due to read its description again.
  AddDevice(920, false, ",read_temp_volt,firmware,product", ",1,'3.0.7','KV-Router LTE-V2'");
  // The router as an agent: a value for every kind asked for.
  auto poll = [&](TDateTime at) {
    TMainDbRec& d = Dev(920);
    auto r = Record(920);
    FillPollRequest(d, true, *r);
    Answer(*r);
    for (const std::string& k : r->OIDThread) {
      const int kind = std::stoi(k);
      const char* v = kind == 41   ? "41"
                      : kind == 42 ? "12000"
                      : kind == 23 ? "KV-Router LTE-V2 3.0.7"
                      : kind == 43 ? "1.3.6.1.4.1.32473.1.5"
                                   : nullptr;
      if (v != nullptr) StoreOidValue(kind, v, *r);
    }
    Process(*r, at);
  };
  poll(At(8, 0, 0));
  EXPECT_EQ(One("select product from devices where device_id=920")[0], ModelName(5));
  ASSERT_TRUE(ReadDevices(Engine().Ctx));
  EXPECT_EQ(Dev(920).product, ModelName(5));
  poll(At(8, 1, 0));
  std::vector<Row> stats = Rows("select temp from stats where device_id=920 order by time");
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(stats[0][0], "41");
  EXPECT_EQ(stats[1][0], "41") << "temperature still polled after the re-read";
}

TEST_F(ResultsServer, TrapFormAnswers) {
  AddDevice(902, true);
  AddDevice(903, true);
  // The day's first trap: it counts as request and answer.
  Hist(902).CasPoslPrijem = At(12, 0, 0, 4);
  auto r = std::make_unique<TSnmpThread>(false);
  r->Trap = true;
  r->IdxHistDb = Engine().Tables.HistIndexOf(902);
  Answer(*r, "100");
  r->data.uni_name = "KV-Trap";
  r->data.description = "KV Router 1.2.3";
  r->data_rec.description = true;
  r->data.period = "7";
  r->GetRemoteSinIP = r->OldTrapHost = "10.0.0.5";
  Process(*r, At(9, 0, 0));
  Row dev =
      One("select product,firmware,name,period,hostname,last_rx,last_time_act from devices "
          "where device_id=902");
  EXPECT_EQ(dev[0], "KV-Trap");
  EXPECT_EQ(dev[1], "1.2.3");
  EXPECT_EQ(dev[2], "KV Router");
  EXPECT_EQ(dev[3], "7");
  EXPECT_EQ(dev[4], "10.0.0.5");
  EXPECT_EQ(dev[5], "100");
  EXPECT_EQ(dev[6], "2026-03-05 09:00:00");
  EXPECT_EQ(One("select packetloss from day where device_id=902")[0], "50.00");

  // Through an address translation, without rx, and with a period that is no number.
  r->data = Toid();
  r->data_rec = ToidRec();
  r->data.period = "5 WHERE 1=1";
  r->GetRemoteSinIP = "192.0.2.1";
  Process(*r, At(9, 5, 0));
  dev = One("select hostname,period from devices where device_id=902");
  EXPECT_EQ(dev[0], "0.0.0.0");
  EXPECT_EQ(dev[1], "7");
  EXPECT_EQ(Count("stats", 902), "2");

  // A day whose first trap brings no rx still gets its day row from the next one.
  auto t3 = std::make_unique<TSnmpThread>(false);
  t3->Trap = true;
  t3->IdxHistDb = Engine().Tables.HistIndexOf(903);
  t3->data.level = "-80";
  Process(*t3, At(9, 0, 0));
  EXPECT_EQ(Count("day", 903), "0");
  Answer(*t3, "300");
  Process(*t3, At(9, 10, 0));
  EXPECT_EQ(Count("day", 903), "1");
  EXPECT_EQ(One("select rx from day where device_id=903")[0], "300");
}

TEST_F(ResultsServer, AnswerOnTheSecondAddressReportingTheSecondSim) {
  AddDevice(904);
  EXPECT_TRUE(Dev(904).last_rx2_NULL);
  auto r = Record(904);
  Answer(*r, "123456");
  r->Pref1 = 1;
  r->data.num_sim = "1";
  Process(*r, At(10, 0, 0));
  Row s = One("select alt,rx,rx_diff,tx_diff from stats where device_id=904");
  EXPECT_EQ(s[0], "1");
  EXPECT_EQ(s[1], "123456");
  EXPECT_EQ(s[2], "0");  // the second SIM had no counters stored yet
  EXPECT_EQ(s[3], "0");
  Row dev =
      One("select last_connect2,last_rx2,last_tx2,last_rx,last_time_act,last_time_act_alt from "
          "devices where device_id=904");
  EXPECT_EQ(dev[0], "500");
  EXPECT_EQ(dev[1], "123456");
  EXPECT_EQ(dev[2], "2000");
  EXPECT_EQ(dev[3], std::nullopt);
  EXPECT_EQ(dev[4], std::nullopt);
  EXPECT_EQ(dev[5], "2026-03-05 10:00:00");
  Row day = One("select rx,rx2,numconn,numconn2,alt_used from day where device_id=904");
  EXPECT_EQ(day[0], "0");
  EXPECT_EQ(day[1], "0");
  EXPECT_EQ(day[2], "0");
  EXPECT_EQ(day[3], "1");
  EXPECT_EQ(day[4], "100.0");
  EXPECT_FALSE(Dev(904).last_rx2_NULL);
  EXPECT_EQ(Hist(904).aktivni_sim, 1);

  // The next answer of the same connection on that SIM counts its difference.
  auto r2 = Record(904);
  Answer(*r2, "123500");
  r2->Pref1 = 1;
  r2->data.num_sim = "1";
  Process(*r2, At(10, 5, 0));
  EXPECT_EQ(One("select rx2 from day where device_id=904")[0], "44");
}

TEST_F(ResultsServer, ThreeUnansweredAttemptsGiveOneFailsRow) {
  AddDevice(905);
  TestEngine& t = Engine();
  const int32_t b = t.Tables.HistIndexOf(905);
  auto r = Record(905, 1);
  r->TimeOut = true;
  Process(*r, At(10, 0, 0));
  EXPECT_EQ(Count("fails", 905), "0");  // held back while the poll is retried
  ASSERT_EQ(t.Ctx.FrontaTimeoutu.size(), 1u);
  EXPECT_EQ(t.Ctx.FrontaTimeoutu.front(), b);
  t.Ctx.FrontaTimeoutu.clear();
  Row dev =
      One("select health,health_alt,health_alt2,num_fails_msg from devices "
          "where device_id=905");
  EXPECT_EQ(dev[0], "1");
  EXPECT_EQ(dev[3], "1");
  EXPECT_TRUE(Hist(905).MonitorActiv);

  r = Record(905, 2);
  r->TimeOut = true;
  Process(*r, At(10, 0, 5));
  EXPECT_EQ(Count("fails", 905), "0");
  t.Ctx.FrontaTimeoutu.clear();

  r = Record(905, 3);
  r->TimeOut = true;
  Process(*r, At(10, 0, 10));
  std::vector<Row> fails = Rows("select time from fails where device_id=905");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0][0], "2026-03-05 10:00:10");
  EXPECT_TRUE(t.Ctx.FrontaTimeoutu.empty());
  EXPECT_FALSE(Hist(905).MonitorActiv);
  EXPECT_EQ(t.Ctx.NumMonitorActiv, 0);
  // One step of every counter.
  EXPECT_EQ(Hist(905).StavOdpovedi1, 1);
  EXPECT_EQ(Hist(905).PocVypadkuMsg, 1);
  dev = One("select health,num_fails_msg from devices where device_id=905");
  EXPECT_EQ(dev[0], "1");
  EXPECT_EQ(dev[1], "1");
  Row day = One("select availability,packetloss from day where device_id=905");
  EXPECT_EQ(day[0], "0.00");
  EXPECT_EQ(day[1], "100.00");
  // Nothing is left to write later.
  SaveTimeoutSql(t.Ctx, b);
  EXPECT_EQ(Count("fails", 905), "1");
}

TEST_F(ResultsServer, PollAnsweredOnItsSecondAttemptWritesNoFailsRow) {
  AddDevice(906);
  TestEngine& t = Engine();
  const int32_t b = t.Tables.HistIndexOf(906);
  auto r = Record(906, 1);
  r->TimeOut = true;
  Process(*r, At(11, 0, 0));
  t.Ctx.FrontaTimeoutu.clear();
  EXPECT_FALSE(Hist(906).SqlTimeout.empty());
  // The first attempt's failure is counted and its update of devices written at once.
  EXPECT_EQ(One("select health,num_fails_msg from devices where device_id=906")[0], "1");

  r = Record(906, 2);
  Answer(*r);
  Process(*r, At(11, 0, 6));
  EXPECT_EQ(Count("stats", 906), "1");
  // The next poll starts: the writes held back by the first attempt are gone.
  SaveTimeoutSql(t.Ctx, b);
  EXPECT_EQ(Count("fails", 906), "0");
  // The answer on the first SIM's address resets the counters: that address answers, the
  // other two are down, and the devices row says so.
  EXPECT_EQ(Hist(906).StavOdpovedi1, 0);
  EXPECT_EQ(Hist(906).StavOdpovedi2, 255);
  EXPECT_EQ(Hist(906).StavOdpovedi3, 255);
  EXPECT_EQ(Hist(906).PocVypadkuMsg, 0);
  Row dev =
      One("select health,health_alt,health_alt2,num_fails_msg from devices "
          "where device_id=906");
  EXPECT_EQ(dev[0], "0");
  EXPECT_EQ(dev[1], "255");
  EXPECT_EQ(dev[2], "255");
  EXPECT_EQ(dev[3], "0");
  Row day = One("select availability,packetloss from day where device_id=906");
  EXPECT_EQ(day[0], "100.00");
  EXPECT_EQ(day[1], "0.00");
}

// An answer on an alternative address that carries another router's MAC: the rows go to the
// device that has that MAC, or nowhere when no device has it; each such answer is a line of
// today's conflict list. The polled device's own day row is still inserted later.
TEST_F(ResultsServer, AnswersWithAnotherRoutersMac) {
  AddDevice(940);
  AddDevice(941);
  Exec("update devices set mac=\"02:00:00:00:09:41\" where device_id=941");
  const std::string list = tmp_ / "LOG/Err20260305.CSV";
  auto answer = [&](int32_t pref, const std::string& mac, TDateTime at) {
    auto r = Record(940);
    Answer(*r);
    r->Pref1 = pref;
    r->data.mac = mac;
    r->data_rec.mac = true;
    Process(*r, at);
  };
  auto lines = [&] {
    std::string text;
    ReadFileBytes(list, text);
    return SplitLines(text);
  };
  auto tail = [](const std::string& line) { return line.substr(line.find(';')); };

  answer(1, std::string("\x02\x00\x00\x00\x09\x41", 6), At(14, 0, 0));
  EXPECT_EQ(Count("stats", 940), "0");
  EXPECT_EQ(Count("stats", 941), "1");
  EXPECT_EQ(Count("day", 940), "0");
  // The other router's day row comes from its own answers only, never from this device's sums.
  EXPECT_EQ(Count("day", 941), "0");
  EXPECT_EQ(One("select last_time_act_alt from devices where device_id=941")[0],
            "2026-03-05 14:00:00");
  // Its health and counts are those of its own state record (it has answered nothing yet).
  EXPECT_EQ(One("select health_alt,rx_account_alt,num_send_avail from devices where "
                "device_id=941"),
            (Row{std::to_string(Hist(941).StavOdpovedi2), "0", "0"}));
  EXPECT_EQ(One("select last_time_act_alt from devices where device_id=940")[0], std::nullopt);
  std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0], "Time;SrcHostname;SrcMAC;DestHostname;DestMac");
  EXPECT_EQ(tail(l[1]), ";10.9.940.2;00:11:22:33:44:55;10.9.941.1;02:00:00:00:09:41");

  // A MAC that no device has: nothing is written for this answer.
  answer(2, std::string("\x02\x00\x00\x00\x00\x99", 6), At(14, 5, 0));
  EXPECT_EQ(Count("stats", 940), "0");
  EXPECT_EQ(Count("stats", 941), "1");
  EXPECT_EQ(One("select last_time_act_alt2 from devices where device_id=940")[0], std::nullopt);
  l = lines();
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(tail(l[2]), ";10.9.940.3;00:11:22:33:44:55;-;02:00:00:00:00:99");

  // On the main address the answer is the device's own, whatever its MAC, and its first day
  // row is inserted now.
  answer(0, std::string("\x02\x00\x00\x00\x09\x40", 6), At(14, 10, 0));
  EXPECT_EQ(Count("stats", 940), "1");
  EXPECT_EQ(Count("day", 940), "1");
  EXPECT_EQ(One("select mac from devices where device_id=940")[0], "02:00:00:00:09:40");
  EXPECT_EQ(lines().size(), 3u);
}

// A trap-mode device that stayed silent for its period (the spare record with TimeOut): every
// silence counts and is written at once, nothing is held back; without a change of the states
// and counters the devices row is not written again.
TEST_F(ResultsServer, SilentTrapDeviceIsCountedAndWrittenAtOnce) {
  AddDevice(950, true);
  TestEngine& t = Engine();
  auto silence = [&](TDateTime at) {
    TSnmpThread r(false);
    r.IdxHistDb = t.Tables.HistIndexOf(950);
    r.TimeOut = true;
    Process(r, at);
    EXPECT_TRUE(t.Ctx.FrontaTimeoutu.empty());
    EXPECT_TRUE(Hist(950).SqlTimeout.empty());
  };
  auto health = [&] {
    Row d =
        One("select health,health_alt,health_alt2,num_fails_msg from devices "
            "where device_id=950");
    return *d[0] + " " + *d[1] + " " + *d[2] + " " + *d[3];
  };
  silence(At(15, 0, 0));
  EXPECT_EQ(Count("fails", 950), "1");
  EXPECT_EQ(Count("day", 950), "1");
  EXPECT_EQ(health(), "1 1 1 1");
  EXPECT_FALSE(Hist(950).vypadek);

  // The group is not in the table: two silences make an outage and the status-off message due.
  silence(At(15, 5, 0));
  EXPECT_EQ(Count("fails", 950), "2");
  EXPECT_EQ(Count("day", 950), "1");
  EXPECT_EQ(health(), "255 255 255 2");
  EXPECT_TRUE(Hist(950).vypadek);
  EXPECT_TRUE(Hist(950).JeVypadekMsg);
  EXPECT_EQ(Hist(950).VyslaneAvail, 1);

  // Nothing changes with the third silence: a fails row, but no devices update.
  Exec("update devices set health=7 where device_id=950");
  silence(At(15, 10, 0));
  EXPECT_EQ(Count("fails", 950), "3");
  EXPECT_EQ(health(), "7 255 255 2");
  EXPECT_EQ(Hist(950).PocVypadkuMsg, 2);
  EXPECT_EQ(Rows("select time from fails where device_id=950 order by time").back()[0],
            "2026-03-05 15:10:00");
}

// A polled record whose answer has no rx is an unanswered poll: no stats row; its last
// attempt writes the fails row and the day row at once.
TEST_F(ResultsServer, AnswerWithoutRxIsUnanswered) {
  AddDevice(907);
  auto r = Record(907, 3);
  Answer(*r, "");
  r->data_rec.rx = false;
  Process(*r, At(12, 0, 0));
  EXPECT_EQ(Count("stats", 907), "0");
  EXPECT_EQ(Count("fails", 907), "1");
  EXPECT_EQ(Count("day", 907), "1");
  EXPECT_FALSE(Hist(907).ProvestInsert);
  // The day's later answer updates that row.
  auto r2 = Record(907);
  Answer(*r2);
  Process(*r2, At(12, 5, 0));
  EXPECT_EQ(Count("day", 907), "1");
  EXPECT_EQ(One("select availability,rx from day where device_id=907")[1], "1000");
}

// Hostile texts in every value a router sends, each statement run for real: every text is
// stored as received (made valid UTF-8) or as the missing value, and a canary row elsewhere
// stays as it was.
TEST_F(ResultsServer, HostileAnswersChangeNothingButTheirOwnRows) {
  AddDevice(910, false, ",read_location,read_temp_volt,read_gps", ",1,1,1");
  AddDevice(911, true, ",read_location", ",1");
  AddDevice(999, false, ",product,location,last_connect,health,last_rx",
            ",\"Canary\",\"Site 0\",\"42\",0,7");
  const std::string canarySql = "select * from devices where device_id=999";
  const Row canary = One(canarySql);
  const std::string kHostile[] = {
      "\"quoted\" 'single' `back`",
      "back\\slash\\",
      std::string("nul\0byte", 8),
      "\"; DROP TABLE devices; --",
      "1 WHERE 1=1 -- ",
      "nan",
      "P\xF8\xED"
      "bram \x9A\x80\xFF",  // no UTF-8: read as Windows-1250
      std::string(1000, 'x'),
      std::string(500, '\xE9'),  // 1,000 bytes once converted
      "12,5",
      "-inf",
  };
  int n = 0;
  for (const std::string& v : kHostile) {
    SCOPED_TRACE(n);
    ++n;
    const std::string stored = RouterTextToUtf8(v);
    for (bool trap : {false, true}) {
      const uint32_t id = trap ? 911 : 910;
      std::unique_ptr<TSnmpThread> r;
      if (trap) {
        r = std::make_unique<TSnmpThread>(false);
        r->Trap = true;
        r->IdxHistDb = Engine().Tables.HistIndexOf(id);
      } else {
        r = Record(id, 1);
        Dev(id).ReadMsg3 = true;
        r->Msg3Ok = true;
        r->ReadDecr = true;
        r->DotazGps = true;
      }
      Toid& d = r->data;
      for (std::string* f :
           {&d.tx,       &d.plmn,       &d.cell,     &d.channel,    &d.level,     &d.channel_n1,
            &d.level_n1, &d.channel_n2, &d.level_n2, &d.channel_n3, &d.level_n3,  &d.channel_n4,
            &d.level_n4, &d.channel_n5, &d.level_n5, &d.uptime,     &d.connect,   &d.disconnect,
            &d.status,   &d.switch1,    &d.mac,      &d.uni_oid,    &d.location,  &d.sn,
            &d.imei,     &d.esn,        &d.period,   &d.latitude,   &d.longitude, &d.signalq,
            &d.num_sim,  &d.temp,       &d.voltage,  &d.uni_name})
        *f = v;
      d.rx = n % 2 ? v : "100";  // a counter that is no number still is an answer
      d.description = v + " 1.2.3";
      ToidRec& f = r->data_rec;
      f.rx = f.tx = f.mac = f.description = f.location = f.sn = f.imei = f.esn = true;
      f.latitude = f.longitude = f.temp = f.voltage = f.signalq = true;
      // The trap's address is the listener's text of an IPv4 address: never long.
      const std::string host = v.substr(0, 200);
      r->OldTrapHost = r->GetRemoteSinIP = host;
      const std::string before = Count("stats", id);
      Process(*r, At(13, 0, n));
      EXPECT_EQ(std::stoi(Count("stats", id)), std::stoi(before) + 1) << "trap " << trap;
      Row dev =
          One("select product,firmware,name,location,sn,imei,esn,last_connect,coordinates,"
              "last_status,last_level,last_temp,hostname,period,last_time_act from devices where "
              "device_id=" +
              std::to_string(id));
      const std::string product = trap ? stored : RouterTextToUtf8(v);
      EXPECT_EQ(dev[0], trap ? stored : product) << "trap " << trap;
      EXPECT_EQ(dev[1], "1.2.3");
      EXPECT_EQ(dev[2], stored);
      EXPECT_EQ(dev[3], stored);
      EXPECT_EQ(dev[4], stored);
      EXPECT_EQ(dev[5], stored);
      EXPECT_EQ(dev[6], stored);
      EXPECT_EQ(dev[7], stored);
      if (!trap) {
        EXPECT_EQ(dev[8], stored + "," + stored);
      }
      EXPECT_EQ(dev[9], std::nullopt);
      EXPECT_EQ(dev[10], std::nullopt);
      EXPECT_EQ(dev[11], std::nullopt);
      if (trap) {
        EXPECT_EQ(dev[12], RouterTextToUtf8(host));
      }
      EXPECT_EQ(dev[13], "5");  // a period that is no number leaves the period
      EXPECT_EQ(dev[14], "2026-03-05 13:00:" + std::string(n < 10 ? "0" : "") + std::to_string(n));
      Row st =
          One("select plmn,cell,channel,level,level_n5,connect,status,temp,voltage,"
              "signal_quality,alt from stats where device_id=" +
              std::to_string(id) + " order by stat_id desc limit 1");
      EXPECT_EQ(st[0], std::nullopt);
      EXPECT_EQ(st[1], "0");  // a cell that is no hexadecimal number reads as 0
      EXPECT_EQ(st[2], std::nullopt);
      EXPECT_EQ(st[3], std::nullopt);
      EXPECT_EQ(st[4], std::nullopt);
      EXPECT_EQ(st[5], std::nullopt);
      EXPECT_EQ(st[6], std::nullopt);
      EXPECT_EQ(st[7], std::nullopt);
      EXPECT_EQ(st[8], std::nullopt);
      EXPECT_EQ(st[9], std::nullopt);
      EXPECT_EQ(st[10], "0");
    }
    EXPECT_EQ(One(canarySql), canary);
  }
  EXPECT_EQ(Count("day", 910), "1");
  EXPECT_EQ(Count("fails", 910), "0");
}

// The day sums rebuilt from today's stats rows at a start equal those the day aggregation
// reached for the same answers.
TEST_F(ResultsServer, RebuildAgreesWithTheDayAggregation) {
  AddDevice(920, false, ",read_temp_volt", ",1");
  AddDevice(921);
  for (uint32_t id : {920u, 921u}) {
    THist& h = Hist(id);
    h.CasPoslPrijem = At(23, 0, 0, 4);  // seen yesterday
    h.connect = 500;                    // on yesterday's connection
    h.MinBunka = 0x7777;                // in yesterday's cell
  }
  struct TAns {
    uint32_t id;
    int hh, mm;
    const char *level, *cell, *status, *temp, *volt, *q, *rx, *connect, *uptime;
    int32_t sim;
  } answers[] = {
      {920, 8, 0, "0", "A1", "3", "20", "12000", "-10", "1000", "500", "2880000", 0},
      {921, 8, 10, "-80", "C3", "2", "", "", "", "5000", "500", "60000", 0},  // booted 08:00
      {920, 8, 30, "-70", "A1", "3", "", "", "-12", "1200", "500", "2880000", 0},
      {921, 8, 40, "-85", "D4", "2", "", "", "", "7000", "700", "240000", 1},
      {920, 9, 0, "-65", "B2", "4", "22", "12500", "0", "1500", "500", "2890000", 0},
      {920, 9, 30, "-72", "A1", "4", "21", "12345", "-31", "50", "900", "2900000", 0},
      {921, 9, 45, "-82", "D4", "5", "", "", "", "7400", "700", "630000", 1},
  };
  for (const TAns& a : answers) {
    auto r = Record(a.id);
    Answer(*r, a.rx);
    Toid& d = r->data;
    d.level = a.level;
    d.cell = a.cell;
    d.status = a.status;
    d.temp = a.temp;
    d.voltage = a.volt;
    d.signalq = a.q;
    d.connect = a.connect;
    d.uptime = a.uptime;
    r->Pref1 = a.sim;
    if (a.sim != 0) d.num_sim = std::to_string(a.sim);
    Process(*r, At(a.hh, a.mm, 0));
  }
  // The rows again, now in the reverse order of their time.
  Exec(
      "create temporary table kv_stats_copy as select * from stats where device_id in "
      "(920,921)");
  Exec("delete from stats where device_id in (920,921)");
  std::string cols =
      "device_id,time,latency,rx,tx,rx_diff,tx_diff,availability,plmn,cell,channel,level,"
      "uptime,connect,disconnect,status,alt,signal_quality,temp,voltage";
  Exec("insert into stats (" + cols + ") select " + cols +
       " from kv_stats_copy order by time desc");
  Exec("drop temporary table kv_stats_copy");

  TestEngine rebuilt(env_.port);
  ASSERT_TRUE(RebuildDaySums(rebuilt.Ctx));
  for (uint32_t id : {920u, 921u}) {
    SCOPED_TRACE(id);
    const THist& a = Hist(id);
    int32_t b = rebuilt.Tables.HistIndexOf(id);
    ASSERT_GE(b, 0);
    const THist& r = rebuilt.Tables.Hist[static_cast<size_t>(b)];
    EXPECT_EQ(r.IdxMain, -1);
    EXPECT_EQ(r.Vyslane, a.Vyslane);
    EXPECT_EQ(r.Prijate, a.Prijate);
    EXPECT_EQ(r.LatencySum, a.LatencySum);
    EXPECT_EQ(r.LevelSum, a.LevelSum);
    EXPECT_EQ(r.LevPocet, a.LevPocet);
    EXPECT_EQ(r.LevelMin, a.LevelMin);
    EXPECT_EQ(r.LevelMax, a.LevelMax);
    EXPECT_EQ(r.TempSum, a.TempSum);
    EXPECT_EQ(r.TempNum, a.TempNum);
    EXPECT_EQ(r.TempMin, a.TempMin);
    EXPECT_EQ(r.TempMax, a.TempMax);
    EXPECT_NEAR(r.VoltSum, a.VoltSum, 1e-9);
    EXPECT_NEAR(r.VoltMin, a.VoltMin, 1e-9);
    EXPECT_NEAR(r.VoltMax, a.VoltMax, 1e-9);
    EXPECT_EQ(r.QualitySum, a.QualitySum);
    EXPECT_EQ(r.QualityNum, a.QualityNum);
    EXPECT_EQ(r.QualityMin, a.QualityMin);
    EXPECT_EQ(r.QualityMax, a.QualityMax);
    EXPECT_EQ(r.SumaRx, a.SumaRx);
    EXPECT_EQ(r.SumaTx, a.SumaTx);
    EXPECT_EQ(r.SumaRx2, a.SumaRx2);
    EXPECT_EQ(r.SumaTx2, a.SumaTx2);
    EXPECT_EQ(r.SumaRx3, a.SumaRx3);
    EXPECT_EQ(r.PocSim1, a.PocSim1);
    EXPECT_EQ(r.PocSim2, a.PocSim2);
    EXPECT_EQ(r.PocSim3, a.PocSim3);
    EXPECT_EQ(r.PocetSpojeni, a.PocetSpojeni);
    EXPECT_EQ(r.PocetSpojeni2, a.PocetSpojeni2);
    EXPECT_EQ(r.PocPrepnuti, a.PocPrepnuti);
    EXPECT_EQ(r.PocPrepnuti2, a.PocPrepnuti2);
    EXPECT_EQ(r.PocPrepTech, a.PocPrepTech);
    EXPECT_EQ(r.PocPrepTech2, a.PocPrepTech2);
    EXPECT_EQ(r.MinBunka, a.MinBunka);
    EXPECT_EQ(r.MinTech, a.MinTech);
    ASSERT_EQ(r.PocBunek, a.PocBunek);
    for (size_t i = 0; i < r.PocBunek; ++i) {
      EXPECT_EQ(r.Bunky[i].cell, a.Bunky[i].cell) << i;
      EXPECT_EQ(r.Bunky[i].count, a.Bunky[i].count) << i;
    }
    EXPECT_EQ(MostFrequentCell(r), MostFrequentCell(a));
    EXPECT_EQ(r.connect, a.connect);
    EXPECT_EQ(r.StavOdpovedi1, 255);
    EXPECT_TRUE(r.ProvestInsert);
    EXPECT_EQ(FormatSqlDateTime(r.CasPoslPrijem), FormatSqlDateTime(a.CasPoslPrijem));
  }
  // What the answers gave, so that the agreement is not one of empty sums.
  const THist& h920 = Hist(920);
  EXPECT_EQ(h920.LevPocet, 3);  // level 0 does not count
  EXPECT_EQ(h920.LevelMin, -72);
  EXPECT_EQ(h920.TempNum, 3);  // one answer without temperature
  EXPECT_EQ(h920.QualityNum, 3);
  EXPECT_EQ(h920.PocPrepnuti, 2);
  EXPECT_EQ(h920.PocPrepTech, 1);
  EXPECT_EQ(h920.PocetSpojeni, 1);
  EXPECT_EQ(MostFrequentCell(h920), "161");  // A1, entered twice
  EXPECT_EQ(h920.SumaRx, 1000 + 200 + 300 + 50);
  const THist& h921 = Hist(921);
  EXPECT_EQ(h921.PocSim2, 2);
  EXPECT_EQ(h921.PocPrepnuti2, 1);
  EXPECT_EQ(h921.PocPrepTech2, 1);
  EXPECT_EQ(h921.PocetSpojeni2, 1);
  // The reboot at 08:00 seen in the first row at 08:10 with 600 s of uptime.
  EXPECT_EQ(rebuilt.Tables.Hist[static_cast<size_t>(rebuilt.Tables.HistIndexOf(921))].DobaRozpojeni,
            8u * 3600u);
}

// The day change on a driven clock: the accounts of the SIMs whose accounting day has come
// are restarted, in memory and in one statement per device.
TEST_F(ResultsServer, DayChangeRestartsTheAccountsDueThatDay) {
  clock_.Set(EncodeDate(2026, 4, 29) + EncodeTime(10, 0, 0, 0));  // April has 30 days
  const std::string cols =
      ",accounting_start,accounting_start_alt,accounting_start_alt2,rx_account,tx_account,"
      "rx_account_alt,tx_account_alt,rx_account_alt2,tx_account_alt2";
  AddDevice(930, false, cols, ",31,30,1,1000,2000,3000,4000,5000,6000");
  AddDevice(931, false, cols, ",30,30,30,1000,2000,3000,4000,5000,6000");
  AddDevice(932, false, cols, ",29,29,29,1000,2000,3000,4000,5000,6000");
  TestEngine& t = Engine();
  for (uint32_t id : {930u, 931u, 932u}) {
    THist& h = Hist(id);
    h.RxAccount = 1000;
    h.TxAccount = 2000;
    h.RxAccount_alt = 3000;
    h.TxAccount_alt = 4000;
    h.RxAccount_alt2 = 5000;
    h.TxAccount_alt2 = 6000;
  }
  auto accounts = [&](uint32_t id) {
    Row r =
        One("select rx_account,tx_account,rx_account_alt,tx_account_alt,rx_account_alt2,"
            "tx_account_alt2 from devices where device_id=" +
            std::to_string(id));
    std::string out;
    for (const Cell& c : r) out += (c ? *c : "NULL") + " ";
    return out;
  };
  // The start day counts as handled, though it is device 932's accounting day.
  HandleDayChange(t.Ctx);
  EXPECT_EQ(Hist(932).RxAccount, 1000);

  TWatchWarning w;
  w.companies_id = 3;
  w.Num = 9;
  w.Alarm = true;
  t.Tables.MailCounters.push_back(w);
  t.Tables.SmsCounters.push_back(w);
  clock_.Set(EncodeDate(2026, 4, 30) + EncodeTime(0, 0, 1, 0));
  HandleDayChange(t.Ctx);
  EXPECT_EQ(t.Tables.MailCounters[0].Num, 0);
  EXPECT_FALSE(t.Tables.SmsCounters[0].Alarm);
  EXPECT_EQ(accounts(931), "0 0 0 0 0 0 ");  // three SIMs due: one statement, all six 0
  EXPECT_EQ(accounts(930), "1000 2000 0 0 5000 6000 ");
  EXPECT_EQ(accounts(932), "1000 2000 3000 4000 5000 6000 ");
  EXPECT_EQ(Hist(931).RxAccount_alt2, 0);
  EXPECT_EQ(Hist(930).RxAccount, 1000);
  EXPECT_EQ(t.Ctx.OldNowAccount, static_cast<int32_t>(EncodeDate(2026, 4, 30)));
  // Later turns of the same day change nothing.
  Hist(931).RxAccount = 77;
  clock_.Advance(3600 * 1000);
  HandleDayChange(t.Ctx);
  EXPECT_EQ(accounts(931), "0 0 0 0 0 0 ");
  EXPECT_EQ(Hist(931).RxAccount, 77);

  // 1 May: device 930's third SIM; its first SIM's day 31 never came in April.
  clock_.Set(EncodeDate(2026, 5, 1) + EncodeTime(0, 0, 2, 0));
  HandleDayChange(t.Ctx);
  EXPECT_EQ(accounts(930), "1000 2000 0 0 0 0 ");
  EXPECT_EQ(Hist(930).RxAccount, 1000);
  EXPECT_EQ(accounts(931), "0 0 0 0 0 0 ");

  // Without a connection no statement is sent; the counters in memory are reset all the same.
  t.Db.CloseDatabase();
  clock_.Set(EncodeDate(2026, 5, 31) + EncodeTime(0, 0, 2, 0));
  HandleDayChange(t.Ctx);
  EXPECT_EQ(Hist(930).RxAccount, 0);
  EXPECT_EQ(accounts(930), "1000 2000 0 0 0 0 ");
}

// A clock set forward five hours across midnight and back, then on to the real midnight: the
// day rows written before are never overwritten by a fresh day's sums. The clock going back
// is logged, and the sums of the day it returns to are taken from what is stored (the day's
// stats rows, and the request counts behind the stored availability and loss).
TEST_F(ResultsServer, ClockBackAcrossMidnightGoesOnFromTheStoredDay) {
  AddDevice(960);
  TestEngine& t = Engine();
  auto answer = [&](const char* rx, TDateTime at) {
    clock_.Set(at);
    auto r = Record(960);
    Answer(*r, rx);
    Process(*r, at);
  };
  auto day = [&](int d) {
    return One(
        "select availability,packetloss,rx,tx from day where device_id=960 and "
        "date=\"2026-03-0" +
        std::to_string(d) + "\"");
  };
  // Day 5: two answers around two polls given up after their three attempts (with max_fails
  // 2, one unit of availability): 2 of 3 available, 2 of 4 answered.
  answer("1000", At(20, 0, 0));
  for (int minute : {5, 7}) {
    for (int32_t attempt = 1; attempt <= 3; ++attempt) {
      clock_.Set(At(20, minute, 5 * attempt));
      auto r = Record(960, attempt);
      r->TimeOut = true;
      Process(*r, At(20, minute, 5 * attempt));
      t.Ctx.FrontaTimeoutu.clear();
    }
  }
  answer("1500", At(20, 10, 0));
  EXPECT_EQ(day(5), (Row{"66.70", "50.00", "1500", "2000"}));

  // Forward to 01:10 of day 6: a new day with its own row.
  answer("1600", At(1, 10, 0, 6));
  EXPECT_EQ(day(6), (Row{"100.00", "0.00", "100", "0"}));

  // Back to 20:15 of day 5: day 5 goes on from what is stored, plus this answer (3 of 4
  // available, 3 of 5 answered).
  answer("1700", At(20, 15, 0));
  EXPECT_EQ(day(5), (Row{"75.00", "40.00", "1600", "2000"}));
  EXPECT_EQ(day(6), (Row{"100.00", "0.00", "100", "0"}));
  bool logged = false;
  for (const std::string& line : testing::LogTexts(tmp_.Path(), "PELRIX.log"))
    if (line == "Clock went back from 2026-03-06 01:10:00 to 2026-03-05 20:15:00") logged = true;
  EXPECT_TRUE(logged);

  // The real midnight: day 6 goes on from its stored row too.
  answer("1800", At(0, 5, 0, 6));
  EXPECT_EQ(day(6), (Row{"100.00", "0.00", "200", "0"}));
  EXPECT_EQ(day(5), (Row{"75.00", "40.00", "1600", "2000"}));
  EXPECT_EQ(Hist(960).Prijate, 2);
}

}  // namespace
}  // namespace kv
