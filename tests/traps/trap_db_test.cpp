// The trap processing against the private MariaDB server: devices announced by traps (by the
// companies' rules), coordinates, trap-mode readings and traps from polled devices. The trap
// records are filled as the listener fills them; the engine thread is driven by hand.
#include <gtest/gtest.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "db/mysqlclient.h"
#include "engine/core/device_table.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/reference_tables.h"
#include "engine/main_thread.h"
#include "engine/traps/trap_listener.h"
#include "engine/traps/trap_processing.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"
#include "protocols/asn1util.h"
#include "tests/support/mariadb_env.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;

const std::string kMac("\x02\x00\x5E\x10\x00\x01", 6);
const std::string kMacText = "02:00:5E:10:00:01";

// A router's trap; `omit` names kinds of binding to leave out ("mac", "uptime", "period",
// "sim", "temp").
struct TrapSpec {
  std::string mac = kMac;
  std::string agent = "127.0.0.1";
  std::string community = "public";
  std::string period = "5";
  std::string sim = "1";
  std::string uptime = "360000";
  std::string temp = "31";
  std::string voltage = "12150";
  std::string quality = "-9";
  std::string latitude, longitude;
};

TSNMPRec MakeTrap(const TrapSpec& s) {
  TSNMPRec r;
  r.Version = 0;
  r.PDUType = kPduTrap;
  r.Community = s.community;
  r.OldTrapEnterprise = "1.3.6.1.4.1.32473.1.5";
  r.OldTrapHost = s.agent;
  r.OldTrapGen = 6;
  r.OldTrapSpec = 1;
  r.MIBAdd("1.3.6.1.2.1.2.2.1.6.1", s.mac, kBerOctetString);
  r.MIBAdd("1.3.6.1.2.1.2.2.1.10.2", "1000", kBerCounter32);
  r.MIBAdd("1.3.6.1.2.1.2.2.1.16.2", "2000", kBerCounter32);
  if (!s.uptime.empty()) r.MIBAdd("1.3.6.1.4.1.32473.4.16.0", s.uptime, kBerTimeTicks);
  if (!s.period.empty()) r.MIBAdd("1.3.6.1.4.1.32473.4.22.0", s.period, kBerInteger);
  if (!s.sim.empty()) r.MIBAdd("1.3.6.1.4.1.32473.4.19.0", s.sim, kBerInteger);
  if (!s.quality.empty()) r.MIBAdd("1.3.6.1.4.1.32473.4.26.0", s.quality, kBerInteger);
  if (!s.temp.empty()) r.MIBAdd("1.3.6.1.4.1.32473.3.3.0", s.temp, kBerOctetString);
  if (!s.voltage.empty()) r.MIBAdd("1.3.6.1.4.1.32473.3.4.0", s.voltage, kBerInteger);
  if (!s.latitude.empty()) r.MIBAdd("1.3.6.1.4.1.32473.7.2.0", s.latitude, kBerOctetString);
  if (!s.longitude.empty()) r.MIBAdd("1.3.6.1.4.1.32473.7.3.0", s.longitude, kBerOctetString);
  return r;
}

class TrapDb : public ::testing::Test {
 protected:
  void SetUp() override {
    std::setlocale(LC_ALL, "C.UTF-8");
    env_ = testing::ReadMariaDbEnv();
    ASSERT_TRUE(env_.ok) << "the mariadb fixture has not run (" KV_MARIADB_ENV_FILE ")";
    ASSERT_GE(LoadMySqlLibrary(""), 2);
    ASSERT_TRUE(WriteFileBytes(dir_ / "pelrix.ini", env_.DatabaseSection()));
    // TRUNCATE also resets the ids that the engine's INSERTs take: a test before may have
    // left a device with the largest id.
    Sql("TRUNCATE TABLE devices; TRUNCATE TABLE companies; TRUNCATE TABLE stats; "
        "TRUNCATE TABLE log");
    engine_ = std::make_unique<TMainThread>();
    ASSERT_TRUE(engine_->Db.ConnectDatabase());
    engine_->Settings.PeriodaMonitor = 10;
    TrapsHandled.store(0);
    TrapSlotCount.store(300);
    CreateTrapSlots();
    TrapLimits().Reset();
  }
  void TearDown() override {
    if (HasFailure()) {
      std::string log;
      ReadFileBytes(dir_ / "PELRIX.log", log);
      std::cerr << "PELRIX.log:\n" << log;
    }
    FreeTrapSlots();
    engine_.reset();
    FreeMySqlLibrary();
  }

  void Sql(const std::string& sql) {
    ASSERT_EQ(env_.RootSql(sql, env_.LowerCase(env_.name)), 0) << sql;
  }
  // The rows of a select on the engine's connection, NULL as "NULL".
  std::vector<std::vector<std::string>> Rows(const std::string& select) {
    std::vector<std::vector<std::string>> out;
    TMyDB& db = *engine_->Db.MyDBThread;
    if (!db.ExecQuery(select)) {
      ADD_FAILURE() << select << ": " << db.GetErrorText();
      return out;
    }
    PMYSQL_RES res = db.StoreResult();
    const size_t columns =
        std::count(select.begin(), select.begin() + select.find(" FROM "), ',') + 1;
    while (db.FetchRow(res) != nullptr) {
      std::vector<std::string> row;
      for (size_t c = 0; c < columns; ++c)
        row.push_back(db.Fields[c] == nullptr ? "NULL" : db.GetMyRow(static_cast<int32_t>(c)));
      out.push_back(row);
    }
    db.FreeMyResult(res);
    return out;
  }
  // Reads the tables as the engine does at the start of scanning.
  void ReadTables() {
    ASSERT_TRUE(ReadDevices(engine_->Ctx));
    ReadCompanies(engine_->Ctx);
  }
  // Puts a trap into record `n` (1-based) as the listener does, from `sender`.
  void Put(int n, const TrapSpec& spec, const std::string& sender = "127.0.0.1") {
    TSnmpThread& rec = *TrapSlots[static_cast<size_t>(n - 1)];
    ASSERT_TRUE(FillTrapRecord(MakeTrap(spec), sender, rec));
    rec.Valid.store(true);
  }
  bool Waiting(int n) { return TrapSlots[static_cast<size_t>(n - 1)]->Valid.load(); }
  std::vector<std::string> Log() { return LogTexts(dir_.Path(), "PELRIX.log"); }
  int DeviceCount() { return static_cast<int>(Rows("SELECT device_id FROM devices").size()); }

  testing::MariaDbEnv env_;
  ScopedTempFolder dir_;
  std::unique_ptr<TMainThread> engine_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

const char* kNewRow =
    "SELECT mac,community,trap,group_id,period,new,new_time IS NOT NULL,hostname,hostname_alt,"
    "hostname_alt2,last_quality,uptime,last_temp,last_volt,enabled FROM devices";

// No company: the device goes to group 1 with every value the trap had, its records are made,
// and the trap is its first reading.
TEST_F(TrapDb, UnknownMacWithoutCompaniesAddsTheDeviceToGroupOne) {
  ReadTables();
  Put(1, TrapSpec{});
  ProcessTraps(engine_->Ctx);
  EXPECT_FALSE(Waiting(1));
  auto rows = Rows(kNewRow);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{kMacText, "public", "1", "1", "5", "1", "1", "NULL",
                                      "127.0.0.1", "NULL", "-9", "3600", "31.00", "12.150", "1"}));
  auto& tb = engine_->Tables;
  ASSERT_EQ(tb.MainDb.size(), 1u);
  const TMainDbRec& dev = tb.MainDb[0];
  EXPECT_EQ(dev.id, static_cast<uint32_t>(std::stoul(Rows("SELECT device_id FROM devices")[0][0])));
  EXPECT_TRUE(dev.trap);
  EXPECT_TRUE(dev.enabled);
  EXPECT_EQ(dev.mac, kMacText);
  EXPECT_EQ(dev.group, 1);
  EXPECT_EQ(dev.perioda, 300);
  EXPECT_EQ(dev.ip2, "127.0.0.1");
  EXPECT_EQ(dev.last_rx2, 1000u);
  EXPECT_EQ(dev.last_tx2, 2000u);
  EXPECT_EQ(dev.product, ModelName(5));
  const THist& h = tb.Hist[static_cast<size_t>(dev.IdxHist)];
  EXPECT_EQ(h.id, dev.id);
  EXPECT_EQ(h.Timeout, 360);
  EXPECT_EQ(h.StavOdpovedi1, 255);
  EXPECT_EQ(h.StavOdpovedi2, 0);
  EXPECT_EQ(h.StavOdpovedi3, 255);
  EXPECT_EQ(TrapsHandled.load(), 1u);
  EXPECT_EQ(TrapSlots[0]->IdxHistDb, dev.IdxHist);

  // The next trap of the same MAC finds the device.
  Put(2, TrapSpec{});
  ProcessTraps(engine_->Ctx);
  EXPECT_EQ(DeviceCount(), 1);
  EXPECT_EQ(TrapsHandled.load(), 2u);
}

// The companies decide: one company adds unless it switched adding off, with its default group
// (missing when it has none); two companies, or a failed read of them, add nothing.
TEST_F(TrapDb, CompaniesDecideWhetherAndWhereADeviceIsAdded) {
  struct Case {
    const char* name;
    const char* companies;  // statement run before the read, or ""
    bool readFails;
    const char* group;  // group_id of the added row, nullptr: nothing added
  } cases[] = {
      {"one company", "INSERT INTO companies (company_id,default_group,addtrap_en) VALUES (1,7,1)",
       false, "7"},
      {"adding off", "INSERT INTO companies (company_id,default_group,addtrap_en) VALUES (1,7,0)",
       false, nullptr},
      {"adding null",
       "INSERT INTO companies (company_id,default_group,addtrap_en) VALUES (1,7,NULL)", false, "7"},
      {"empty default group",
       "INSERT INTO companies (company_id,default_group,addtrap_en) VALUES (1,NULL,1)", false,
       "NULL"},
      {"two companies",
       "INSERT INTO companies (company_id,default_group,addtrap_en) VALUES (1,7,1),(2,8,1)", false,
       nullptr},
      {"read failed", "", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM devices; DELETE FROM companies");
    if (*c.companies) Sql(c.companies);
    ReadTables();
    if (c.readFails) {
      Sql("RENAME TABLE companies TO companies_away");
      EXPECT_FALSE(ReadCompanies(engine_->Ctx));
      Sql("RENAME TABLE companies_away TO companies");
    }
    Put(1, TrapSpec{});
    ProcessTraps(engine_->Ctx);
    EXPECT_FALSE(Waiting(1));
    auto rows = Rows("SELECT group_id FROM devices");
    if (c.group == nullptr) {
      EXPECT_TRUE(rows.empty());
      EXPECT_TRUE(engine_->Tables.MainDb.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0][0], c.group);
      ASSERT_EQ(engine_->Tables.MainDb.size(), 1u);
    }
  }
}

// Values a new device's row takes or leaves: no uptime, a temperature that is no number, a
// period of 0 or none, the third address, an address translation, a hostile community.
TEST_F(TrapDb, NewDeviceRowsForOddTraps) {
  struct Case {
    const char* name;
    TrapSpec spec;
    std::string sender;
    std::vector<std::string> row;
    int32_t perioda;
  } cases[] = {
      {"no uptime, no period",
       [] {
         TrapSpec s;
         s.uptime = "";
         s.period = "";
         return s;
       }(),
       "127.0.0.1",
       // The INSERT leaves uptime out (trap_processing_test.cpp); the reading that follows
       // writes the uptime it got, 0 when none came.
       {kMacText, "public", "1", "1", "NULL", "1", "1", "NULL", "127.0.0.1", "NULL", "-9", "0",
        "31.00", "12.150", "1"},
       600},
      {"temperature with a tail, period 0, third SIM",
       [] {
         TrapSpec s;
         s.temp = "25,enabled=0";
         s.period = "0";
         s.sim = "2";
         s.quality = "0";
         return s;
       }(),
       "127.0.0.1",
       {kMacText, "public", "1", "1", "NULL", "1", "1", "NULL", "NULL", "127.0.0.1", "NULL", "3600",
        "NULL", "12.150", "1"},
       600},
      {"address translation, first SIM",
       [] {
         TrapSpec s;
         s.agent = "10.1.2.3";
         s.sim = "";
         s.community = "x\",1,1,1,1,Now(),\"1\") -- ";
         return s;
       }(),
       "127.0.0.1",
       {kMacText, "x\",1,1,1,1,Now(),\"1\") -- ", "1", "1", "5", "1", "1", "0.0.0.0", "NULL",
        "NULL", "-9", "3600", "31.00", "12.150", "1"},
       300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sql("DELETE FROM devices");
    ReadTables();
    Put(1, c.spec, c.sender);
    ProcessTraps(engine_->Ctx);
    auto rows = Rows(kNewRow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], c.row);
    ASSERT_EQ(engine_->Tables.MainDb.size(), 1u);
    EXPECT_EQ(engine_->Tables.MainDb[0].perioda, c.perioda);
    EXPECT_TRUE(engine_->Tables.MainDb[0].enabled);
  }
}

// Coordinates: a known MAC gets them written (and nothing else happens), an unknown MAC is only
// logged.
TEST_F(TrapDb, CoordinatesOfAKnownAndAnUnknownMac) {
  Sql("INSERT INTO devices (device_id,mac,community,trap,period,enabled) VALUES (41,'" + kMacText +
      "','public',1,5,1)");
  ReadTables();
  TrapSpec s;
  s.latitude = "4916.4500N";
  s.longitude = "01630.0000E";
  Put(1, s);
  TrapSpec unknown = s;
  unknown.mac = std::string("\x02\x00\x5E\x10\x00\x02", 6);
  Put(2, unknown);
  ProcessTraps(engine_->Ctx);
  EXPECT_FALSE(Waiting(1));
  EXPECT_FALSE(Waiting(2));
  auto rows = Rows("SELECT device_id,coordinates,uptime FROM devices");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"41", "49.274166666666666,16.500000000000000", "NULL"}));
  EXPECT_EQ(CountOf(Log(), "Unknown trap coordinate 02:00:5E:10:00:02"), 1);
  EXPECT_EQ(TrapsHandled.load(), 0u);
}

// A known device in trap mode: the trap's period becomes its own when it is a positive number,
// its silence countdown starts again, the SIM names the address in use, the trap is counted and
// handed to the result processing. Disabled, it is only released.
TEST_F(TrapDb, KnownTrapModeDeviceTakesThePeriodAndTheReading) {
  Sql("INSERT INTO devices (device_id,mac,community,trap,period,enabled) VALUES (41,'" + kMacText +
      "','public',1,5,1)");
  ReadTables();
  TMainDbRec& dev = engine_->Tables.MainDb[0];
  THist& h = engine_->Tables.Hist[static_cast<size_t>(dev.IdxHist)];
  struct Case {
    const char* period;
    const char* sim;
    int32_t perioda;
    uint8_t s1, s2, s3;
  } cases[] = {{"7", "1", 420, 255, 0, 255},
               {"0", "0", 420, 0, 255, 255},
               {"", "3", 420, 255, 255, 0},
               {"abc", "", 420, 0, 255, 255},
               {"2", "2", 120, 255, 255, 0},
               // the largest period a trap may report: clamped, and its allowed silence with
               // it, never overflowed into a check at the next second
               {"35791394", "1", kMaxPeriodSeconds, 255, 0, 255}};
  uint32_t handled = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("period ") + c.period + " sim " + c.sim);
    TrapSpec s;
    s.period = c.period;
    s.sim = c.sim;
    h.Timeout = 3;
    Put(1, s);
    ProcessTraps(engine_->Ctx);
    EXPECT_FALSE(Waiting(1));
    EXPECT_EQ(dev.perioda, c.perioda);
    EXPECT_EQ(h.Timeout, c.perioda + 60);
    EXPECT_EQ(h.StavOdpovedi1, c.s1);
    EXPECT_EQ(h.StavOdpovedi2, c.s2);
    EXPECT_EQ(h.StavOdpovedi3, c.s3);
    EXPECT_EQ(TrapsHandled.load(), ++handled);
    EXPECT_EQ(TrapSlots[0]->IdxHistDb, dev.IdxHist);
  }
  dev.enabled = false;
  Put(1, TrapSpec{});
  ProcessTraps(engine_->Ctx);
  EXPECT_FALSE(Waiting(1));
  EXPECT_EQ(TrapsHandled.load(), handled);
  EXPECT_EQ(DeviceCount(), 1);
}

// A trap from a device set up for polling changes nothing of the device and is not counted.
TEST_F(TrapDb, TrapFromAPolledDeviceIsReleasedUncounted) {
  Sql("INSERT INTO devices (device_id,mac,community,trap,period,enabled,hostname) VALUES (41,'" +
      kMacText + "','public',0,5,1,'127.0.1.1')");
  ReadTables();
  const TMainDbRec before = engine_->Tables.MainDb[0];
  Put(1, TrapSpec{});
  ProcessTraps(engine_->Ctx);
  EXPECT_FALSE(Waiting(1));
  EXPECT_EQ(TrapsHandled.load(), 0u);
  EXPECT_EQ(engine_->Tables.MainDb[0].perioda, before.perioda);
  EXPECT_EQ(DeviceCount(), 1);
}

// Without a database connection the records wait.
TEST_F(TrapDb, RecordsWaitWhileTheDatabaseIsClosed) {
  ReadTables();
  Put(1, TrapSpec{});
  engine_->Db.CloseDatabase();
  ProcessTraps(engine_->Ctx);
  EXPECT_TRUE(Waiting(1));
  ASSERT_TRUE(engine_->Db.ConnectDatabase());
  ProcessTraps(engine_->Ctx);
  EXPECT_FALSE(Waiting(1));
  EXPECT_EQ(DeviceCount(), 1);
}

// The server restarts under the engine's connection: the executor opens a new one for the
// INSERT, and the device takes the id that the new connection made.
TEST_F(TrapDb, NewDeviceAfterTheServerRestartedUnderTheConnection) {
  ReadTables();
  ASSERT_EQ(env_.Restart(), 0);
  Put(1, TrapSpec{});
  ProcessTraps(engine_->Ctx);
  EXPECT_FALSE(Waiting(1));
  auto rows = Rows("SELECT device_id FROM devices");
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_EQ(engine_->Tables.MainDb.size(), 1u);
  EXPECT_EQ(IntToStr(engine_->Tables.MainDb[0].id), rows[0][0]);
}

// A trap changes a known device only when it carries that device's community: whoever knows
// a router's MAC could otherwise forge its readings (trap mode), its place (any mode) and its
// period. Others are dropped and logged once per source and minute.
TEST_F(TrapDb, TrapsWithAnotherCommunityChangeNoKnownDevice) {
  ManualClock clock(EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 10, 0), 1000);
  ScopedClock clockScope(clock);
  const std::string mac2("\x02\x00\x5E\x10\x00\x02", 6);
  Sql("INSERT INTO devices (device_id,mac,community,trap,period,enabled) VALUES (41,'" + kMacText +
      "','public',1,5,1)");
  Sql("INSERT INTO devices (device_id,mac,community,trap,period,enabled,hostname) VALUES "
      "(42,'02:00:5E:10:00:02','public',0,5,1,'127.0.1.1')");
  ReadTables();
  TMainDbRec& dev = engine_->Tables.MainDb[0];
  THist& h = engine_->Tables.Hist[static_cast<size_t>(dev.IdxHist)];
  h.Timeout = 3;
  TrapSpec reading;
  reading.community = "guessed";
  reading.period = "1";
  TrapSpec place = reading;
  place.mac = mac2;
  place.latitude = "4916.4500N";
  place.longitude = "01630.0000E";
  TrapSpec empty = reading;
  empty.community = "";
  Put(1, reading);
  Put(2, place);
  Put(3, empty);
  Put(4, reading, "127.0.0.9");
  ProcessTraps(engine_->Ctx);
  for (int n = 1; n <= 4; ++n) EXPECT_FALSE(Waiting(n)) << n;
  EXPECT_EQ(TrapsHandled.load(), 0u);
  EXPECT_EQ(dev.perioda, 300);
  EXPECT_EQ(h.Timeout, 3);
  EXPECT_TRUE(Rows("SELECT stat_id FROM stats").empty());
  EXPECT_EQ(Rows("SELECT coordinates FROM devices WHERE device_id=42"),
            (std::vector<std::vector<std::string>>{{"NULL"}}));
  auto lines = [&](const std::string& sender) {
    return CountOf(
        Log(), "Trap dropped, community is not the device's: MAC " + kMacText + " from " + sender);
  };
  EXPECT_EQ(lines("127.0.0.1"), 1) << "once per source and minute";
  EXPECT_EQ(lines("127.0.0.9"), 1);
  Put(1, reading);
  ProcessTraps(engine_->Ctx);
  EXPECT_EQ(lines("127.0.0.1"), 1);
  clock.Advance(60000);
  Put(1, reading);
  ProcessTraps(engine_->Ctx);
  EXPECT_EQ(lines("127.0.0.1"), 2) << "the next minute logs again";

  // The device's own community is a reading.
  TrapSpec own;
  own.period = "1";
  Put(1, own);
  place.community = "public";
  Put(2, place);
  ProcessTraps(engine_->Ctx);
  EXPECT_EQ(TrapsHandled.load(), 1u);
  EXPECT_EQ(dev.perioda, 60);
  EXPECT_EQ(Rows("SELECT count(*) FROM stats WHERE device_id=41"),
            (std::vector<std::vector<std::string>>{{"1"}}));
  EXPECT_EQ(Rows("SELECT coordinates FROM devices WHERE device_id=42"),
            (std::vector<std::vector<std::string>>{{"49.274166666666666,16.500000000000000"}}));
}

// Unknown MACs add their devices by the companies' rule, at most a bounded number a minute; the
// traps beyond it are logged (once per source and minute) and add their device with a later
// trap. (3,000 traps of made-up MACs added 3,000 devices in 6 s.)
TEST_F(TrapDb, NewDevicesFromTrapsAreBoundedPerMinute) {
  ManualClock clock(EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 10, 0), 1000);
  ScopedClock clockScope(clock);
  ReadTables();
  auto macOf = [](int i) {
    return std::string("\x02\x00\x5E\x20", 4) + static_cast<char>(i / 256) +
           static_cast<char>(i % 256);
  };
  const int flood = kMaxNewTrapDevicesPerMinute + 50;
  for (int i = 0; i < flood; ++i) {
    TrapSpec s;
    s.mac = macOf(i);
    Put(i + 1, s, i % 2 == 0 ? "127.0.0.1" : "127.0.0.9");
  }
  ProcessTraps(engine_->Ctx);
  EXPECT_EQ(DeviceCount(), kMaxNewTrapDevicesPerMinute);
  EXPECT_EQ(engine_->Tables.MainDb.size(), static_cast<size_t>(kMaxNewTrapDevicesPerMinute));
  const std::string line = "Trap device not added, more than " +
                           IntToStr(kMaxNewTrapDevicesPerMinute) + " new devices this minute: MAC ";
  auto log = Log();
  int refusedLines = 0;
  for (const std::string& l : log) refusedLines += l.rfind(line, 0) == 0 ? 1 : 0;
  EXPECT_EQ(refusedLines, 2) << "one per source";

  clock.Advance(60000);
  for (int i = kMaxNewTrapDevicesPerMinute; i < flood; ++i) {
    TrapSpec s;
    s.mac = macOf(i);
    Put(i + 1, s);
  }
  ProcessTraps(engine_->Ctx);
  EXPECT_EQ(DeviceCount(), flood);
}

}  // namespace
}  // namespace kv
