// Alert rows and group summaries against the private MariaDB server, rows read back: the
// identification switches, the address by SIM, companies with alerts off, the daily e-mail
// limit and its notices, limits of 0 or no number, disk-space rows for users of several
// groups, hostile descriptions and stored company messages, the limit hooks raising rows, and
// the summary rows of several groups in one tick.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>

#include "db/mysqlclient.h"
#include "engine/alerts/alert_rows.h"
#include "engine/alerts/limits.h"
#include "engine/alerts/mac_conflicts.h"
#include "engine/core/engine_testing.h"
#include "engine/core/oid_table.h"
#include "engine/core/poll_worker.h"
#include "engine/main_thread.h"
#include "engine/polling/scheduler.h"
#include "engine/results/group_summaries.h"
#include "engine/results/poll_results.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class TestEngine : public TMainThread {
 public:
  explicit TestEngine(uint32_t port) { Db.DbPort = port; }
};

constexpr char kTime[] = "\"2026-05-04 08:00:00\"";

class AlertRowsDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    ASSERT_TRUE(WriteFileBytes(IniFilePath(), env_.DatabaseSection()));
    // (RootSql runs the shell client: no backticks.) Emptied anew, so that a select gives the rows
    // in the order they were written.
    for (const char* table : {"log", "summary", "groups", "users", "companies", "user_group"})
      ASSERT_EQ(Sql(std::string("TRUNCATE TABLE ") + table), 0);
    // Company 1 with three users; group 1 of company 1 with user 11 subscribed to status
    // messages by e-mail and SMS and to level messages by e-mail.
    ASSERT_EQ(Sql("INSERT INTO companies (company_id,warning_enabled,ident_descr,ident_location,"
                  "ident_ip,ident_mac,msg_status_off,msg_status_on,msg_level,sms_limit,"
                  "email_limit) VALUES (1,1,1,0,0,0,'Down','Up','Level low',0,0)"),
              0);
    ASSERT_EQ(Sql("INSERT INTO users (user_id,company_id,email,phone) VALUES "
                  "(11,1,'a@example.net','1'),(12,1,'b@example.net','2'),"
                  "(13,1,'c@example.net','3')"),
              0);
    ASSERT_EQ(Sql("INSERT INTO groups (group_id,company_id,level_limit,traffic_limit,"
                  "temp_limit_lo,temp_limit_hi,max_fails_msg) VALUES (1,1,-90,0,NULL,NULL,2)"),
              0);
    ASSERT_EQ(Sql("INSERT INTO user_group (group_id,user_id,status_email,status_sms,level_email)"
                  " VALUES (1,11,1,1,1)"),
              0);
    engine_ = std::make_unique<TestEngine>(env_.port);
    ASSERT_TRUE(engine_->Db.ConnectDatabase());
    TMainDbRec d;
    d.id = 500;
    d.group = 1;
    d.description = "ER75i v2";
    d.location = "Plzen";
    d.ip1 = "10.0.0.1";
    d.ip2 = "10.0.1.1";
    d.ip3 = "10.0.2.1";
    d.mac = "00:1A:FF:10:0B:C3";
    engine_->Tables.MainDb.push_back(d);
    ReadTables();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(dir_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    engine_.reset();
    FreeMySqlLibrary();
  }
  int Sql(const std::string& sql) {
    return env_.RootSql(sql, testing::MariaDbEnv::LowerCase(env_.name));
  }
  void ReadTables() {
    ASSERT_TRUE(ReadUsers(engine_->Ctx));
    ASSERT_TRUE(ReadUserGroups(engine_->Ctx));
    ASSERT_TRUE(ReadGroups(engine_->Ctx));
    ASSERT_TRUE(ReadCompanies(engine_->Ctx));
  }
  // Rows of a select as the engine's user, every column as text ("NULL" for SQL NULL).
  Rows Select(const std::string& select) {
    Rows out;
    TMyDB db;
    if (!db.Connect(env_.host, env_.port, 10, env_.user, env_.password, false, env_.name))
      return {{"no connection"}};
    if (!db.ExecQuery(select)) return {{"error " + db.GetErrorText()}};
    PMYSQL_RES r = db.StoreResult();
    while (db.FetchRow(r) != nullptr) {
      std::vector<std::string> row;
      for (int c = 0; db.Fields != nullptr && c < 8; ++c) {
        if (c >= static_cast<int>(columns_)) break;
        row.push_back(db.Fields[c] == nullptr ? "NULL" : db.GetMyRow(c));
      }
      out.push_back(row);
    }
    db.FreeMyResult(r);
    return out;
  }
  // A statement run as the engine's user; the error text, empty on success.
  std::string UserSql(const std::string& sql) {
    TMyDB db;
    if (!db.Connect(env_.host, env_.port, 10, env_.user, env_.password, false, env_.name))
      return "no connection";
    return db.ExecQuery(sql) ? "" : db.GetErrorText();
  }
  // The rows of table log: event, user_id, company_id, posted_email, posted_sms.
  Rows LogRows() {
    columns_ = 5;
    return Select(
        "SELECT event,user_id,company_id,posted_email,posted_sms FROM log ORDER BY log_id");
  }
  std::string LastEvent() {
    Rows r = LogRows();
    return r.empty() ? "<none>" : r.back()[0];
  }
  void Company(const std::string& set) {
    ASSERT_EQ(Sql("UPDATE companies SET " + set + " WHERE company_id=1"), 0);
    ASSERT_TRUE(ReadCompanies(engine_->Ctx));
  }

  testing::MariaDbEnv env_;
  ScopedTempFolder dir_;
  ManualClock clock_{EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000};
  std::unique_ptr<TestEngine> engine_;
  size_t columns_ = 5;
  ScopedProgramFolder folderScope_{dir_.Path()};
  ScopedClock clockScope_{clock_};
};

TEST_F(AlertRowsDb, IdentificationSwitchesAndTheAddressOfTheSim) {
  struct Case {
    const char* switches;  // ident_descr, ident_location, ident_ip, ident_mac
    int32_t kind, sim;
    const char* detail;
    const char* event;
  };
  const Case cases[] = {
      {"0,0,0,0", 1, 0, "", "Down:"},
      {"1,0,0,0", 4, 0, "", "Up:ER75i v2"},
      {"1,1,0,0", 1, 0, "", "Down:ER75i v2,Plzen"},
      {"0,0,1,0", 1, 1, "", "Down:10.0.1.1"},
      {"0,0,1,0", 1, 2, "", "Down:10.0.2.1"},
      {"0,0,1,0", 1, 5, "", "Down:10.0.2.1"},  // a SIM outside 0..2 is the third address
      {"0,1,1,1", 4, 0, "", "Up:Plzen,10.0.0.1,00:1A:FF:10:0B:C3"},
      {"1,1,1,1", 2, 0, "Lev=-95dbm,  Limit=-90dbm",
       "Level low:ER75i v2,Plzen,10.0.0.1,00:1A:FF:10:0B:C3 (Lev=-95dbm,  Limit=-90dbm)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    std::string s = c.switches;
    Company("ident_descr=" + s.substr(0, 1) + ",ident_location=" + s.substr(2, 1) +
            ",ident_ip=" + s.substr(4, 1) + ",ident_mac=" + s.substr(6, 1));
    size_t before = LogRows().size();
    AddEventRows(engine_->Ctx, c.kind, kTime, 0, c.sim, c.detail);
    Rows rows = LogRows();
    ASSERT_EQ(rows.size(), before + 1);
    EXPECT_EQ(rows.back()[0], c.event);
    EXPECT_EQ(rows.back()[1], "11");
    EXPECT_EQ(rows.back()[2], "1");
    // Status messages go by e-mail and SMS, level messages by e-mail only.
    EXPECT_EQ(rows.back()[3], "1");
    EXPECT_EQ(rows.back()[4], c.kind == 2 ? "0" : "1");
  }
  columns_ = 1;
  EXPECT_EQ(Select("SELECT time FROM log ORDER BY log_id LIMIT 1")[0][0], "2026-05-04 08:00:00");
  // Kinds without a subscription, outside 1..10, or a device outside the table: no row.
  size_t before = LogRows().size();
  AddEventRows(engine_->Ctx, 3, kTime, 0, 0, "Traffic=1B,  Limit=1 B");
  AddEventRows(engine_->Ctx, 11, kTime, 0, 0, "x");
  AddEventRows(engine_->Ctx, 0, kTime, 0, 0, "x");
  AddEventRows(engine_->Ctx, 1, kTime, 1, 0, "");
  AddEventRows(engine_->Ctx, 1, kTime, -1, 0, "");
  EXPECT_EQ(LogRows().size(), before);
}

TEST_F(AlertRowsDb, HostileDescriptionAndAStoredCompanyMessage) {
  engine_->Tables.MainDb[0].description = "Rtr \"A\" \\ x\\n y\nz'; DROP TABLE log; --";
  // The message as stored in the company row: a backslash sequence "\n" and a "\t".
  ASSERT_EQ(UserSql("UPDATE companies SET msg_status_off='Line one\\\\nLine two\\\\tend' "
                    "WHERE company_id=1"),
            "");
  columns_ = 1;
  ASSERT_EQ(Select("SELECT msg_status_off FROM companies")[0][0], "Line one\\nLine two\\tend");
  ASSERT_TRUE(ReadCompanies(engine_->Ctx));
  AddEventRows(engine_->Ctx, 1, kTime, 0, 0, "");
  EXPECT_EQ(LastEvent(), "Line one\nLine two\tend:Rtr \"A\" \\ x\\n y\nz'; DROP TABLE log; --");
  AddEventRows(engine_->Ctx, 2, kTime, 0, 0, "Lev=\"-95\"\\");
  EXPECT_EQ(LastEvent(), "Level low:Rtr \"A\" \\ x\\n y\nz'; DROP TABLE log; -- (Lev=\"-95\"\\)");
  EXPECT_EQ(LogRows().size(), 2u);
}

TEST_F(AlertRowsDb, ACompanyWithAlertsOffGetsOnlyDiskSpaceRows) {
  Company("warning_enabled=0");
  ASSERT_EQ(Sql("UPDATE user_group SET space_email=1 WHERE user_id=11"), 0);
  ReadTables();
  for (int32_t kind = 1; kind <= 10; ++kind) AddEventRows(engine_->Ctx, kind, kTime, 0, 0, "d");
  EXPECT_TRUE(LogRows().empty());
  AddSystemEventRows(engine_->Ctx, 11, "Disk full");
  Rows rows = LogRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Disk full", "11", "1", "1", "0"}));
  // A missing group row or company row skips the event too.
  Company("warning_enabled=1");
  ASSERT_EQ(Sql("DELETE FROM groups"), 0);
  ReadTables();
  AddEventRows(engine_->Ctx, 1, kTime, 0, 0, "");
  EXPECT_EQ(LogRows().size(), 1u);
}

TEST_F(AlertRowsDb, TheDailyEmailLimitWithItsNotices) {
  Company("email_limit=3");
  for (int i = 0; i < 6; ++i) AddEventRows(engine_->Ctx, 1, kTime, 0, 0, "");
  Rows rows = LogRows();
  const std::vector<std::string> passed = {"Down:ER75i v2", "11", "1", "1", "1"};
  const std::vector<std::string> smsOnly = {"Down:ER75i v2", "11", "1", "0", "1"};
  ASSERT_EQ(rows.size(), 9u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i], passed) << i;
  // The fourth: one notice per user of the company (by e-mail), then the row without e-mail.
  EXPECT_EQ(rows[3], (std::vector<std::string>{"Limit E-mail", "11", "1", "1", "0"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"Limit E-mail", "12", "1", "1", "0"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"Limit E-mail", "13", "1", "1", "0"}));
  for (int i = 6; i < 9; ++i) EXPECT_EQ(rows[i], smsOnly) << i;
  ASSERT_GE(FindMailCounter(engine_->Ctx, 1), 0);
  EXPECT_EQ(engine_->Tables.MailCounters[FindMailCounter(engine_->Ctx, 1)].Num, 4);
  EXPECT_EQ(FindSmsCounter(engine_->Ctx, 1), -1);  // no SMS limit, no counter

  // Only e-mail subscribed: a blocked message writes no row at all.
  ASSERT_EQ(Sql("UPDATE user_group SET status_sms=0"), 0);
  ReadTables();
  AddEventRows(engine_->Ctx, 4, kTime, 0, 0, "");
  EXPECT_EQ(LogRows().size(), 9u);

  // A raised limit lets the next message pass; the next day starts counting again.
  Company("email_limit=10");
  AddEventRows(engine_->Ctx, 4, kTime, 0, 0, "");
  EXPECT_EQ(LogRows().size(), 10u);
  Company("email_limit=1");
  ResetMessageCounters(engine_->Ctx);
  AddEventRows(engine_->Ctx, 4, kTime, 0, 0, "");
  AddEventRows(engine_->Ctx, 4, kTime, 0, 0, "");
  rows = LogRows();
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[10][0], "Up:ER75i v2");
  EXPECT_EQ(rows[11][0], "Limit E-mail");
}

TEST_F(AlertRowsDb, TheSmsLimitAndLimitsOfZeroOrNoNumber) {
  Company("sms_limit=2");
  for (int i = 0; i < 4; ++i) AddEventRows(engine_->Ctx, 1, kTime, 0, 0, "");
  Rows rows = LogRows();
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[2], (std::vector<std::string>{"Limit SMS", "11", "1", "0", "1"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"Down:ER75i v2", "11", "1", "1", "0"}));

  for (const char* limit : {"0", "abc", "-3", ""}) {
    SCOPED_TRACE(limit);
    ASSERT_EQ(Sql("DELETE FROM log"), 0);
    engine_->Tables.MailCounters.clear();
    engine_->Tables.SmsCounters.clear();
    Company("email_limit=0,sms_limit=0");
    engine_->Tables.tbl_companies[20][0] = limit;  // email_limit as the table holds it
    engine_->Tables.tbl_companies[19][0] = limit;
    for (int i = 0; i < 5; ++i) AddEventRows(engine_->Ctx, 1, kTime, 0, 0, "");
    rows = LogRows();
    ASSERT_EQ(rows.size(), 5u);
    for (const auto& r : rows) EXPECT_EQ(r[3] + r[4], "11");
  }
}

TEST_F(AlertRowsDb, DiskSpaceRowsOncePerUserAndChannel) {
  ASSERT_EQ(Sql("INSERT INTO companies (company_id,warning_enabled) VALUES (2,0)"), 0);
  ASSERT_EQ(Sql("INSERT INTO users (user_id,company_id) VALUES (21,2)"), 0);
  ASSERT_EQ(Sql("INSERT INTO user_group (group_id,user_id,space_email,space_sms) VALUES "
                "(2,11,1,0),(3,11,1,1),(4,11,0,1),(2,21,0,1),(2,99,1,1)"),
            0);
  ReadTables();
  AddSystemEventRows(engine_->Ctx, 11, "Free space C:\\data 3 %");
  Rows rows = LogRows();
  // User 11 through groups 2, 3, 4: its e-mail with the first group that offers it, its SMS
  // with the first that offers it then; user 21 of a company with alerts off still gets the
  // SMS; user 99 has no user row.
  const std::string text = "Free space C:\\data 3 %";
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{text, "11", "1", "1", "0"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{text, "21", "2", "0", "1"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{text, "11", "1", "0", "1"}));
  ASSERT_EQ(Sql("DELETE FROM log"), 0);
  ASSERT_EQ(Sql("UPDATE user_group SET space_email=1,space_sms=1 WHERE user_id=11 AND group_id=2"),
            0);
  ReadTables();
  AddSystemEventRows(engine_->Ctx, 11, "Disk");
  rows = LogRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Disk", "11", "1", "1", "1"}));
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Disk", "21", "2", "0", "1"}));
  AddSystemEventRows(engine_->Ctx, 1, "Disk");  // any other kind writes nothing
  EXPECT_EQ(LogRows().size(), 2u);
  EXPECT_EQ(CompanyOfUser(engine_->Ctx, "21"), "2");
  EXPECT_EQ(CompanyOfUser(engine_->Ctx, "99"), "");
}

TEST_F(AlertRowsDb, TheLimitHooksRaiseRows) {
  ASSERT_EQ(Sql("UPDATE groups SET temp_limit_lo='-5.50',temp_limit_hi='60.00',"
                "traffic_limit_alt=1000"),
            0);
  ASSERT_EQ(Sql("UPDATE user_group SET temp_email=1,traffic_sms=1"), 0);
  ASSERT_EQ(Sql("UPDATE companies SET msg_temp_hi='Hot',msg_temp_lo='Cold',msg_traffic='Data'"), 0);
  ReadTables();
  THist h;
  h.IdxMain = 0;
  // The temperature group as an answer with that temperature text and 12 V is read.
  auto sensors = [](const char* temp) {
    TSnmpThread r(false);
    r.data.temp = temp;
    r.data.voltage = "12000";
    return ReadAnswer(nullptr, r).supervised;
  };
  for (int i = 0; i < 2; ++i)
    SuperviseLevelAndSensors(engine_->Ctx, h, 0, -95, sensors("61"), kTime);
  // straight to low: no event
  SuperviseLevelAndSensors(engine_->Ctx, h, 0, -80, sensors("-6"), kTime);
  SuperviseLevelAndSensors(engine_->Ctx, h, 0, -80, sensors("20"), kTime);
  SuperviseLevelAndSensors(engine_->Ctx, h, 0, -80, sensors("-5"), kTime);
  h.RxAccount_alt = 999;
  h.TxAccount_alt = 1;
  SuperviseTraffic(engine_->Ctx, h, 1, 1, kTime);
  // Answer again after an outage whose status-off went out: status on, once.
  h.PocVypadkuMsg = 2;
  h.vypadek = true;
  SuperviseAnswerAgain(engine_->Ctx, h, 0, kTime);
  SuperviseAnswerAgain(engine_->Ctx, h, 0, kTime);
  Rows rows = LogRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0][0], "Level low:ER75i v2 (Lev=-95dbm,  Limit=-90dbm)");
  EXPECT_EQ(rows[1][0], "Hot:ER75i v2 (Temp=61 C,  Limit=60 C)");
  EXPECT_EQ(rows[2][0], "Cold:ER75i v2 (Temp=-5 C,  Limit=-5 C)");
  EXPECT_EQ(rows[3][0], "Data:ER75i v2 (Traffic_alt=1000B,  Limit=1000 B)");
  EXPECT_EQ(rows[3][3] + rows[3][4], "01");
  EXPECT_EQ(rows[4][0], "Up:ER75i v2");
}

TEST_F(AlertRowsDb, SummaryRowsInListOrderWithinOneTick) {
  auto& groups = engine_->Tables.ParGroups;
  for (int32_t id : {30, 10, 20}) {
    TGroupsPar g;
    g.IdGroup = id;
    g.Perioda = 2;
    groups.push_back(g);
  }
  groups[2].Perioda = 5;
  engine_->Tables.Hist.resize(3);
  engine_->Tables.Hist[0].avail = 90;
  engine_->Tables.Hist[1].avail = 81;
  SummaryAddAnswer(engine_->Ctx.Tables.ParGroups, 0, 0);
  SummaryAddLevelLatency(engine_->Ctx.Tables.ParGroups, 0, -71, 150);
  SummaryAddLoss(engine_->Ctx.Tables.ParGroups, 0, 0, 10);
  SummaryAddAnswer(engine_->Ctx.Tables.ParGroups, 0, 1);
  SummaryAddLevelLatency(engine_->Ctx.Tables.ParGroups, 0, -72, 151);
  SummaryAddLoss(engine_->Ctx.Tables.ParGroups, 0, 1, 5);
  SummaryAddLoss(engine_->Ctx.Tables.ParGroups, 1, 2, 100);
  WriteGroupSummaries(engine_->Ctx);
  columns_ = 7;
  EXPECT_TRUE(Select("SELECT * FROM summary").empty());
  WriteGroupSummaries(engine_->Ctx);
  Rows rows = Select(
      "SELECT group_id,device_working,average_latency,average_level,availability,packetloss,"
      "time FROM summary");
  ASSERT_EQ(rows.size(), 2u);
  // 301/2 = 150.5 rounds to 150, -143/2 = -71.5 to -72; availability (90+81)/2, loss 15/2.
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"30", "2", "150.00", "-72.00", "85.50", "7.50", rows[0][6]}));
  EXPECT_EQ(rows[1],
            (std::vector<std::string>{"10", "0", "0.00", "0.00", "0.00", "100.00", rows[1][6]}));
  EXPECT_EQ(groups[0].Time, 0);
  EXPECT_EQ(groups[2].Time, 2);
}

// The road of one outage through the engine's own units: two unanswered polls, the delayed
// status-off of the schedule, the answer again with a low level, then an answer on the second
// address that carries another router's MAC.
TEST_F(AlertRowsDb, AnOutageThroughTheResultProcessing) {
  ASSERT_EQ(Sql("DELETE FROM fails WHERE device_id IN (500,501)"), 0);
  TEngineTables& tb = engine_->Tables;
  TMainDbRec other;
  other.id = 501;
  other.group = 2;
  other.ip1 = "10.0.7.1";
  other.mac = "02:00:5E:00:00:07";
  tb.MainDb.push_back(other);
  for (size_t i = 0; i < tb.MainDb.size(); ++i) {
    THist h;
    h.id = tb.MainDb[i].id;
    h.IdxMain = static_cast<int32_t>(i);
    h.Timeout = 100;
    h.CasPoslPrijem = Now();
    tb.MainDb[i].IdxHist = tb.AddHist(h);
    tb.MainDb[i].enabled = true;
    tb.MainDb[i].perioda = 60;
  }
  AddGroupIfMissing(engine_->Ctx, 1);
  ASSERT_TRUE(ReadGroups(engine_->Ctx));
  engine_->Settings.MaxPokusuMonitor = 1;
  THist& h = tb.Hist[static_cast<size_t>(tb.MainDb[0].IdxHist)];
  auto process = [&](TSnmpThread& r) {
    r.IdxHistDb = tb.MainDb[0].IdxHist;
    r.Active.store(false);
    r.Valid.store(true);
    ProcessResult(engine_->Ctx, r, 2026, 5, 4, Now());
    EXPECT_FALSE(r.Valid.load());
  };
  for (int poll = 0; poll < 2; ++poll) {
    TSnmpThread r(false);
    r.TimeOut = true;
    ++h.Vyslane;
    h.PocDotazu = 1;
    h.MonitorActiv = true;
    process(r);
    clock_.Advance(60000);
  }
  EXPECT_TRUE(h.JeVypadekMsg);
  EXPECT_TRUE(LogRows().empty());
  ScheduleDevices(engine_->Ctx);
  EXPECT_EQ(LastEvent(), "Down:ER75i v2");
  ScheduleDevices(engine_->Ctx);
  EXPECT_EQ(LogRows().size(), 1u);

  auto answer = [&](int32_t pref, const std::string& mac) {
    TSnmpThread r(false);
    r.data.rx = "1000";
    r.data.tx = "2000";
    r.data.connect = "500";
    r.data.uptime = "360000";
    r.data.level = "-95";
    r.data.mac = mac;
    r.data_rec.rx = r.data_rec.tx = r.data_rec.level = true;
    r.data_rec.mac = !mac.empty();
    r.Pref1 = pref;
    r.Odezva = 40;
    ++h.Vyslane;
    h.PocDotazu = 1;
    h.MonitorActiv = true;
    process(r);
  };
  answer(0, "");
  Rows rows = LogRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][0], "Up:ER75i v2");
  EXPECT_EQ(rows[2][0], "Level low:ER75i v2 (Lev=-95dbm,  Limit=-90dbm)");
  const TGroupsPar& g =
      tb.ParGroups[static_cast<size_t>(GroupParIndex(engine_->Ctx.Tables.ParGroups, 1))];
  EXPECT_EQ(g.PocVzorku, 1);
  EXPECT_EQ(g.VzorkuLoss, 3);
  EXPECT_EQ(g.UrovenPrum, -95);
  EXPECT_EQ(g.OdezvaPrum, 40);

  answer(1, std::string("\x02\x00\x5e\x00\x00\x07", 6));
  std::string list;
  ASSERT_TRUE(ReadFileBytes(MacConflictFileName(), list));
  std::vector<std::string> lines = SplitLines(list);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(lines[1].find(';')),
            ";10.0.1.1;00:1A:FF:10:0B:C3;10.0.7.1;02:00:5E:00:00:07");
  EXPECT_EQ(LogRows().size(), 3u);  // the level is still low: raised once
}

}  // namespace
}  // namespace kv
