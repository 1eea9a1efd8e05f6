// The golden record of result processing: a table of answer sequences run through
// ProcessResult without a database, each recorded as the exact statements it ran, the MAC
// conflict lines, the log lines and a few state fields, and compared with
// poll_results_golden.txt beside this file. A change of behaviour shows as a diff of that file.
// With KV_GOLDEN_UPDATE=1 in the environment the test writes the file instead of comparing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/alerts/mac_conflicts.h"
#include "engine/core/device_table.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/core/poll_worker.h"
#include "engine/results/group_summaries.h"
#include "engine/results/no_answer.h"
#include "engine/results/poll_results.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/numtext.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

// Device-table indices of the fixture.
constexpr int32_t kPolled = 0, kOther = 1, kTrapDevice = 2;

// One engine with three devices of group 7, whose limits, company and subscriber are set so
// that every event kind makes a row.
class Golden {
 public:
  Golden() {
    TEngineTables& tb = t_.Tables;
    auto device = [&](uint32_t id, const char* ip1, const char* ip2, const char* ip3,
                      const char* mac, bool trap) {
      TMainDbRec d;
      d.id = id;
      d.group = 7;
      d.ip1 = ip1;
      d.ip2 = ip2;
      d.ip3 = ip3;
      d.mac = mac;
      d.trap = trap;
      d.enabled = true;
      d.description = "Depot \"north\"";
      d.location = "Brno";
      d.read_location = true;
      d.IdxHist = static_cast<int32_t>(tb.MainDb.size());
      tb.MainDb.push_back(d);
      THist h;
      h.id = id;
      h.IdxMain = d.IdxHist;
      h.ProvestInsert = true;
      tb.AddHist(h);
    };
    device(101, "10.0.0.1", "10.0.0.2", "10.0.0.3", "00:11:22:33:44:55", false);
    device(102, "10.0.1.1", "", "", "AA:BB:CC:DD:EE:01", false);
    device(103, "10.0.2.1", "", "", "", true);
    ++tb.MainDbVersion;

    // group_id .. delay_msg
    tb.tbl_groups = TDataDb(15);
    const char* group[15] = {"7",  "1",  "-90", "100000", "200000", "300000", "300", "-10",
                             "40", "10", "30",  "-20",    "2",      "2",      "0"};
    for (size_t c = 0; c < 15; ++c) tb.tbl_groups[c].push_back(group[c]);
    ParseGroupLimits(tb);
    TGroupsPar g;
    g.IdGroup = 7;
    g.Perioda = 300;
    tb.ParGroups.push_back(g);

    tb.tbl_companies = TDataDb(29);
    for (auto& c : tb.tbl_companies) c.push_back("");
    auto& co = tb.tbl_companies;
    co[0][0] = "1";
    co[1][0] = "1";  // warning_enabled
    co[2][0] = "1";  // ident_descr
    co[3][0] = "0";
    co[4][0] = "1";  // ident_ip
    co[5][0] = "0";
    const int messages[] = {14, 15, 16, 17, 18, 23, 24, 25, 26, 27};
    for (int c : messages) co[static_cast<size_t>(c)][0] = "msg" + IntToStr(c);

    tb.tbl_user_group = TDataDb(18);
    for (size_t c = 0; c < 18; ++c)
      tb.tbl_user_group[c].push_back(c == 0 ? "7" : c == 1 ? "5" : "1");
    tb.tbl_users = TDataDb(4);
    tb.tbl_users[0] = {"5"};
    tb.tbl_users[1] = {"1"};
    tb.tbl_users[2] = {"ops@example.net"};
    tb.tbl_users[3] = {"+420600000000"};

    t_.Db.DBThreadPripojena = true;
    t_.Db.RecordedStatements = &statements_;
  }

  TEngineContext& Engine() { return t_; }
  THist& Hist(int32_t device) { return t_.Tables.Hist[static_cast<size_t>(device)]; }

  // Runs one record for `device` at `now` and returns the statements it ran.
  std::vector<std::string> Process(TSnmpThread& r, int32_t device, TDateTime now) {
    statements_.clear();
    r.IdxHistDb = device;
    THist& h = Hist(device);
    if (!t_.Tables.MainDb[static_cast<size_t>(device)].trap) {
      // As the dispatch leaves a polled device: one more request, the poll under way.
      ++h.Vyslane;
      if (!h.MonitorActiv) {
        h.MonitorActiv = true;
        ++t_.NumMonitorActiv;
      }
    }
    r.Active.store(false);
    r.Valid.store(true);
    int y, m, d;
    DecodeDate(now, y, m, d);
    ProcessResult(t_, r, static_cast<uint16_t>(y), static_cast<uint16_t>(m),
                  static_cast<uint16_t>(d), now);
    return statements_;
  }

 private:
  testing::TTestEngine t_;
  std::vector<std::string> statements_;
};

// An ordinary answer of the first SIM.
void Answer(TSnmpThread& r) {
  Toid& d = r.data;
  d = Toid();
  r.data_rec = ToidRec();
  d.rx = "1000";
  d.tx = "2000";
  d.plmn = "23001";
  d.cell = "1A2B";
  d.channel = "10";
  d.level = "-70";
  d.channel_n1 = "11";
  d.level_n1 = "-80";
  d.uptime = "12345600";
  d.connect = "5";
  d.disconnect = "0";
  d.status = "3";
  r.data_rec.rx = r.data_rec.tx = r.data_rec.level = r.data_rec.cell = true;
  r.TimeOut = false;
  r.Trap = false;
  r.Odezva = 120;
  r.Pref1 = 0;
}

// The temperature group.
void Sensors(TSnmpThread& r, const char* temp, const char* millivolts, const char* quality) {
  r.data.temp = temp;
  r.data.voltage = millivolts;
  r.data.signalq = quality;
  r.data_rec.temp = r.data_rec.voltage = r.data_rec.signalq = true;
}

using Step = std::function<void(TSnmpThread&, Golden&)>;

struct Case {
  const char* name;
  int32_t device;
  std::vector<Step> steps;
};

std::vector<Case> Cases() {
  auto answer = [](TSnmpThread& r, Golden&) { Answer(r); };
  auto silent = [](TSnmpThread& r, Golden& g) {
    r.TimeOut = true;
    r.Trap = false;
    ++g.Hist(kPolled).PocDotazu;
  };
  return {
      {"polled answer, then the next with grown counters",
       kPolled,
       {answer,
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.rx = "1500";
          r.data.tx = "2600";
          r.data.cell = "1A2C";
          r.data.status = "4";
          r.data.connect = "6";
        }}},
      {"polled answer with every optional value and the third request",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
         Answer(r);
         Sensors(r, "35", "12500", "-10");
         r.data.sn = "SN1";
         r.data.imei = "N/A";
         r.data.esn = "0";
         r.data_rec.sn = r.data_rec.imei = r.data_rec.esn = true;
         r.Msg3Ok = true;
         r.ReadDecr = true;
         r.data.description = "Router X 3.0.5 build";
         r.data.uni_oid = "1.3.6.1.4.1.99999.1.5";
         r.data.location = "Hall 2";
         r.data_rec.description = r.data_rec.location = true;
         r.DotazGps = true;
         r.data.latitude = "49.27";
         r.data.longitude = "16.60";
         r.data_rec.latitude = r.data_rec.longitude = true;
         r.DotazSwitch1 = true;
         r.data.switch1 = "4";
         r.data.mac = std::string("\x00\x11\x22\x33\x44\x55", 6);
         r.data_rec.mac = true;
       }}},
      {"counter wrap and a counter that went back",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.rx = "4294967000";
          r.data.tx = "4294967290";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.rx = "200";
          r.data.tx = "100";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.rx = "150";
          r.data.tx = "-1294967296";
        }}},
      {"second and third SIM",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.num_sim = "1";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.num_sim = "1";
          r.data.rx = "3000";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Pref1 = 2;
          r.data.rx = "700";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.num_sim = "7";
        }}},
      {"unanswered attempts, then the give-up, then an answer",
       kPolled,
       {silent, silent, silent, answer}},
      {"an answer without rx is no answer", kPolled, {[](TSnmpThread& r, Golden& g) {
         Answer(r);
         r.data.rx.clear();
         ++g.Hist(kPolled).PocDotazu;
       }}},
      {"outage and the status-on event",
       kPolled,
       {[](TSnmpThread& r, Golden& g) {
          r.TimeOut = true;
          g.Hist(kPolled).PocDotazu = 1;
        },
        [](TSnmpThread& r, Golden& g) {
          r.TimeOut = true;
          g.Hist(kPolled).PocDotazu = 1;
        },
        answer}},
      {"MAC conflict: another known router, then an unknown one, then the own MAC, then the "
       "known router reporting SIM 0",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Pref1 = 1;
          r.data.mac = std::string("\xAA\xBB\xCC\xDD\xEE\x01", 6);
          r.data_rec.mac = true;
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Pref1 = 2;
          r.data.mac = std::string("\x01\x02\x03\x04\x05\x06", 6);
          r.data_rec.mac = true;
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Pref1 = 1;
          r.data.mac = std::string("\x00\x11\x22\x33\x44\x55", 6);
          r.data_rec.mac = true;
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Pref1 = 1;
          r.data.num_sim = "0";
          r.data.mac = std::string("\xAA\xBB\xCC\xDD\xEE\x01", 6);
          r.data_rec.mac = true;
        }}},
      {"trap answers: with a description, with a product name only, and a moved host",
       kTrapDevice,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Trap = true;
          r.data.description = "Router Y 2.1.7";
          r.data.location = "Yard";
          r.data.sn = "S9";
          r.data.imei = "351234";
          r.data_rec.description = r.data_rec.sn = r.data_rec.imei = true;
          r.data.period = "15";
          r.GetRemoteSinIP = "10.0.2.1";
          r.OldTrapHost = "10.0.2.1";
          Sensors(r, "20", "11000", "-5");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Trap = true;
          r.data.uni_name = "Model Z";
          r.data.period = "0";
          r.GetRemoteSinIP = "10.0.2.9";
          r.OldTrapHost = "10.0.2.1";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Trap = true;
          r.data.rx.clear();
          r.data.period = "x1";
          r.GetRemoteSinIP = "10.0.2.1";
          r.OldTrapHost = "10.0.2.1";
        },
        [](TSnmpThread& r, Golden&) {
          r.TimeOut = true;
          r.Trap = true;
        }}},
      {"hostile texts",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.plmn = "1 WHERE 1=1 -- ";
          r.data.channel = "nan";
          r.data.level = "\"; DROP TABLE stats; --";
          r.data.level_n1 = "inf";
          r.data.channel_n2 = "0x10";
          r.data.status = "3\\";
          r.data.connect = std::string("5\0x", 3);
          r.data.disconnect = "-";
          r.data.uptime = "1e9";
          r.data.cell = "zz";
          Sensors(r, "nan", "1e400", "-1 OR 1");
          r.ReadDecr = true;
          r.data.description = "Bad \xE8\xE1 \"quote\" \\ 1.2.3";
          r.data.location = std::string(1000, 'L') + "'\"";
          r.data_rec.description = r.data_rec.location = true;
          r.Msg3Ok = true;
          r.data.sn = "x\",sn=\"y";
          r.data_rec.sn = true;
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.Trap = true;
          r.data.uni_name = "Z\\\" OR \"1\"=\"1";
          r.data.period = "99999999999";
          r.GetRemoteSinIP = "1.1.1.1";
          r.OldTrapHost = "h\xFF\"ost";
        }}},
      {"level low and its return",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.level = "-95";
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.level = "-96";
        },
        answer,
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.level = "-90";
        }}},
      {"traffic limit of each address and its return",
       kPolled,
       {[](TSnmpThread& r, Golden& g) {
          Answer(r);
          g.Hist(kPolled).RxAccount = 99000;
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.rx = "5000";
        },
        [](TSnmpThread& r, Golden& g) {
          Answer(r);
          r.Pref1 = 1;
          g.Hist(kPolled).RxAccount_alt = 250000;
        },
        [](TSnmpThread& r, Golden& g) {
          Answer(r);
          r.Pref1 = 2;
          g.Hist(kPolled).RxAccount_alt2 = 400000;
        },
        [](TSnmpThread& r, Golden& g) {
          Answer(r);
          g.Hist(kPolled).RxAccount = 0;
          g.Hist(kPolled).TxAccount = 0;
        }}},
      {"temperature high, low and back, fractional and out of range",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "41", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "-12", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "45.5", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "39.6", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "99999999999", "12000", "-10");
        }}},
      {"voltage high, low and back, and out of range",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "31000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "9500", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "1000000000000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "x", "-10");
        }}},
      {"quality low and its return, and a quality out of its range",
       kPolled,
       {[](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-25");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-10");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          Sensors(r, "20", "12000", "-40");
        },
        [](TSnmpThread& r, Golden&) {
          Answer(r);
          r.data.signalq = "-22";
          r.data_rec.signalq = true;
        }}},
  };
}

std::string Transcript(const std::string& folder) {
  std::string out;
  for (const Case& c : Cases()) {
    ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
    ScopedClock clockScope(clock);
    std::string caseFolder = folder + "case" + IntToStr(static_cast<int>(out.size())) + "/";
    ForceDirectories(caseFolder);
    ScopedProgramFolder folderScope(caseFolder);
    MailRingReset();
    SmsRing.Reset();
    Golden g;
    TSnmpThread r(false);
    out += "== " + std::string(c.name) + "\n";
    int n = 0;
    for (const Step& step : c.steps) {
      clock.Advance(60000);
      step(r, g);
      std::vector<std::string> sql = g.Process(r, c.device, Now());
      const THist& h = g.Hist(c.device);
      out += "-- step " + IntToStr(++n) + "\n";
      for (const std::string& s : sql) out += s + "\n";
      out += "state: health=" + IntToStr(h.StavOdpovedi1) + "/" + IntToStr(h.StavOdpovedi2) + "/" +
             IntToStr(h.StavOdpovedi3) + " fails_msg=" + IntToStr(h.PocVypadkuMsg) +
             " insert=" + IntToStr(h.ProvestInsert) + " held=" + h.SqlTimeout +
             " queue=" + IntToStr(static_cast<int>(g.Engine().FrontaTimeoutu.size())) +
             " active=" + IntToStr(g.Engine().NumMonitorActiv) + "\n";
    }
    out += "summary: " +
           GroupSummaryStatement(g.Engine().Tables.ParGroups, g.Engine().Tables.Hist, 0) + "\n";
    std::string macList;
    if (ReadFileBytes(MacConflictFileName(), macList)) out += "mac list:\n" + macList;
    for (const std::string& line : testing::LogTexts(caseFolder, "PELRIX.log"))
      out += "log: " + line + "\n";
    MailRingReset();
    SmsRing.Reset();
  }
  return out;
}

TEST(PollResultsGolden, EveryCaseAsRecorded) {
  ScopedTempFolder dir;
  const std::string got = Transcript(dir.Path());
  std::string path = __FILE__;
  path = path.substr(0, path.rfind('/') + 1) + "poll_results_golden.txt";
  const char* update = std::getenv("KV_GOLDEN_UPDATE");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(WriteFileBytes(path, got));
    return;
  }
  std::string want;
  ASSERT_TRUE(ReadFileBytes(path, want)) << path;
  EXPECT_EQ(got, want);
}

// One answer of the first device with the temperature group, on a fresh engine; its statements.
std::vector<std::string> OneSensorAnswer(const char* temp, const char* millivolts) {
  ScopedTempFolder dir;
  ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
  ScopedClock clockScope(clock);
  ScopedProgramFolder folderScope(dir.Path());
  Golden g;
  TSnmpThread r(false);
  Answer(r);
  Sensors(r, temp, millivolts, "-10");
  return g.Process(r, kPolled, Now());
}

bool AnyContains(const std::vector<std::string>& statements, const std::string& part) {
  for (const std::string& s : statements)
    if (s.find(part) != std::string::npos) return true;
  return false;
}

// A fractional temperature is rounded once, as the day sums round it, and that integer is
// what every statement holds and what the limits see: 45.5 against a high limit of 40.
TEST(PollResultsValues, AFractionalTemperatureIsOneRoundedValue) {
  const std::vector<std::string> sql = OneSensorAnswer("45.5", "12000");
  EXPECT_TRUE(AnyContains(sql, "(Temp=46 C,  Limit=40 C)"));
  EXPECT_TRUE(AnyContains(sql, ",-10,46,12.000)"));  // stats: quality, temp, voltage
  EXPECT_TRUE(AnyContains(sql, ",last_temp=46,last_volt=12.000"));
  EXPECT_FALSE(AnyContains(sql, "45.5"));
  EXPECT_TRUE(AnyContains(sql, "temp_aver,temp_min,temp_max"));
  EXPECT_TRUE(AnyContains(sql, ",46,46,46,12.000,12.000,12.000"));  // day
}

// A voltage beyond its column (1e9 V and more) is no reading: it is neither stored as 0 nor
// supervised as the value received. The temperature group of that answer is missing as a
// whole, as it is for a temperature beyond its column.
TEST(PollResultsValues, AVoltageBeyondItsColumnIsNoReading) {
  for (const char* mv : {"1000000000000", "-1000000000000"}) {
    SCOPED_TRACE(mv);
    const std::vector<std::string> sql = OneSensorAnswer("20", mv);
    EXPECT_FALSE(AnyContains(sql, "Volt="));
    EXPECT_FALSE(AnyContains(sql, ",temp,voltage"));
    EXPECT_FALSE(AnyContains(sql, "last_volt"));
    EXPECT_FALSE(AnyContains(sql, "volt_aver"));
    EXPECT_TRUE(AnyContains(sql, ",signal_quality) VALUES ("));  // the quality stays
  }
  // Just inside the column it is a reading like any other.
  const std::vector<std::string> sql = OneSensorAnswer("20", "999999999999");
  EXPECT_TRUE(AnyContains(sql, "(Volt=999999999.999 V,  Limit=30.000 V)"));
  EXPECT_TRUE(AnyContains(sql, ",last_temp=20,last_volt=999999999.999"));
}

// The statements of `sql` that name table `table` (its first word after the verb).
std::vector<std::string> On(const std::vector<std::string>& sql, const std::string& table) {
  std::vector<std::string> out;
  for (const std::string& s : sql)
    if (s.rfind("INSERT INTO " + table + " ", 0) == 0 || s.rfind("UPDATE " + table + " ", 0) == 0)
      out.push_back(s);
  return out;
}

// An answer on the polled device's second address from the other known router: the rows
// written for that router take its health, accounts and counts from its own state record,
// and its day row is left to its own answers (the polled device's sums are not its own).
TEST(PollResultsMac, ConflictRowsComeFromTheOtherDevicesOwnRecord) {
  ScopedTempFolder dir;
  ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
  ScopedClock clockScope(clock);
  ScopedProgramFolder folderScope(dir.Path());
  Golden g;
  THist& other = g.Hist(kOther);
  other.StavOdpovedi1 = 1;
  other.StavOdpovedi2 = 2;
  other.StavOdpovedi3 = 3;
  other.RxAccount = 777;
  other.VyslaneAvail = 40;
  other.Prijate = 30;
  other.PocVypadkuMsg = 4;
  TSnmpThread r(false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Answer(r);
    r.Pref1 = 1;
    r.data.mac = std::string("\xAA\xBB\xCC\xDD\xEE\x01", 6);
    r.data_rec.mac = true;
    clock.Advance(60000);
    const std::vector<std::string> sql = g.Process(r, kPolled, Now());
    const std::vector<std::string> devices = On(sql, "devices");
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_NE(devices[0].find("health=1,health_alt=2,health_alt2=3,rx_account=777,tx_account=0,"
                              "rx_account_alt=0,"),
              std::string::npos)
        << devices[0];
    EXPECT_NE(devices[0].find(",num_send_avail=40,num_fails_msg=4 WHERE device_id=102"),
              std::string::npos)
        << devices[0];
    EXPECT_EQ(On(sql, "day"), std::vector<std::string>());
    // Its availability of the day, 30 of 40, in its stats row.
    EXPECT_TRUE(AnyContains(On(sql, "stats"), ",75.0,23001,"));
    EXPECT_TRUE(AnyContains(On(sql, "stats"), "VALUES (102,"));
  }
  EXPECT_TRUE(other.ProvestInsert);  // its row is still its own answers' to insert
  EXPECT_EQ(other.StavOdpovedi2, 2);
}

// A router that reports SIM 0 while the answer came from the second or third address: the MAC
// check is made for the address that answered, so another router's answer is neither booked
// for this device nor its MAC written into this device's row.
TEST(PollResultsMac, CheckedForTheAddressThatAnsweredWhateverSimIsReported) {
  struct Case {
    const char* what;
    int32_t address;
    const char* mac;
    const char* statsFor;  // the stats row's device, "" none
    const char* listLine;  // the conflict list's line after the time
  } cases[] = {
      {"known router on the second address", 1, "\xAA\xBB\xCC\xDD\xEE\x01", "VALUES (102,",
       ";10.0.0.2;00:11:22:33:44:55;10.0.1.1;AA:BB:CC:DD:EE:01"},
      {"unknown router on the third address", 2, "\x01\x02\x03\x04\x05\x06", "",
       ";10.0.0.3;00:11:22:33:44:55;-;01:02:03:04:05:06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTempFolder dir;
    ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
    ScopedClock clockScope(clock);
    ScopedProgramFolder folderScope(dir.Path());
    Golden g;
    TSnmpThread r(false);
    Answer(r);
    r.Pref1 = c.address;
    r.data.num_sim = "0";
    r.data.mac = std::string(c.mac, 6);
    r.data_rec.mac = true;
    const std::vector<std::string> sql = g.Process(r, kPolled, Now());
    if (*c.statsFor != 0)
      EXPECT_TRUE(AnyContains(On(sql, "stats"), c.statsFor));
    else
      EXPECT_EQ(On(sql, "stats"), std::vector<std::string>());
    EXPECT_FALSE(AnyContains(sql, "WHERE device_id=101"));
    EXPECT_FALSE(AnyContains(On(sql, "day"), "101"));
    EXPECT_EQ(g.Engine().Tables.MainDb[kPolled].mac, "00:11:22:33:44:55");
    std::string list;
    ASSERT_TRUE(ReadFileBytes(MacConflictFileName(), list));
    EXPECT_NE(list.find(c.listLine), std::string::npos) << list;
  }
}

// A router that reports its own switch counter: the day's count grows by what the counter
// grew, and a counter the router started again (at a reboot) counts from there, so the day's
// count never goes back. A report without a number changes nothing.
TEST(PollResultsSwitches, RouterCounterCountedAcrossItsRestart) {
  ScopedTempFolder dir;
  ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
  ScopedClock clockScope(clock);
  ScopedProgramFolder folderScope(dir.Path());
  Golden g;
  TSnmpThread r(false);
  Answer(r);  // the day row is there
  g.Process(r, kPolled, Now());
  struct Report {
    const char* counter;
    const char* numswitch;  // the day row's value after it
  } reports[] = {
      {"10", "numswitch=10,"},  // the first report: the router's count
      {"12", "numswitch=12,"}, {"12", "numswitch=12,"},
      {"1", "numswitch=13,"},  // rebooted: counts from 0 again
      {"3", "numswitch=15,"},  {"", "numswitch=15,"},
      {"x", "numswitch=15,"},  {"4", "numswitch=16,"},
  };
  for (const Report& rep : reports) {
    SCOPED_TRACE(rep.counter);
    Answer(r);
    r.DotazSwitch1 = true;
    r.data.switch1 = rep.counter;
    clock.Advance(60000);
    const std::vector<std::string> day = On(g.Process(r, kPolled, Now()), "day");
    ASSERT_EQ(day.size(), 1u);
    EXPECT_NE(day[0].find(rep.numswitch), std::string::npos) << day[0];
  }
}

// The group's max_fails is clamped to 1 .. 254 (a text that is no 32-bit number reads as 2),
// and it is reached at as many consecutive unanswered polls: then one unit of availability.
TEST(PollResultsOutage, MaxFailsClampedAndReachedAtItsCount) {
  struct Case {
    const char* maxFails;
    int32_t polls;  // unanswered polls until the unit of availability
  } cases[] = {{"0", 1},     {"-7", 1},      {"1", 1},           {"3", 3}, {"254", 254},
               {"255", 254}, {"99999", 254}, {"99999999999", 2}, {"", 2},  {"x", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxFails);
    ScopedTempFolder dir;
    ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
    ScopedClock clockScope(clock);
    ScopedProgramFolder folderScope(dir.Path());
    Golden g;
    g.Engine().Tables.tbl_groups[12][0] = c.maxFails;
    EXPECT_EQ(OutageSettingsOf(g.Engine(), 7).maxFails, c.polls);
    TSnmpThread r(false);
    int32_t polls = 0;
    while (g.Hist(kPolled).VyslaneAvail == 0 && polls < 300) {
      r.TimeOut = true;
      r.Trap = false;
      g.Hist(kPolled).PocDotazu = 1;  // the first attempt of a new poll
      clock.Advance(60000);
      g.Process(r, kPolled, Now());
      g.Engine().FrontaTimeoutu.clear();
      ++polls;
    }
    EXPECT_EQ(polls, c.polls);
    EXPECT_EQ(g.Hist(kPolled).VyslaneAvail, 1);
  }
}

// The third request's serial number, IMEI and ESN are written only when each arrived: a
// value that did not come leaves what is stored.
TEST(PollResultsIdentity, OnlyTheIdentityValuesThatArrived) {
  struct Case {
    bool sn, imei, esn;
    const char* part;  // the identity part of the devices update, "" none
  } cases[] = {
      {true, true, true, ",sn=\"S1\",imei=\"I1\",esn=\"E1\""},
      {true, false, false, ",sn=\"S1\""},
      {false, true, false, ",imei=\"I1\""},
      {false, false, true, ",esn=\"E1\""},
      {false, true, true, ",imei=\"I1\",esn=\"E1\""},
      {false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part);
    ScopedTempFolder dir;
    ManualClock clock(EncodeDate(2026, 12, 26) + EncodeTime(10, 0, 0, 0), 1000);
    ScopedClock clockScope(clock);
    ScopedProgramFolder folderScope(dir.Path());
    Golden g;
    TSnmpThread r(false);
    Answer(r);
    r.Msg3Ok = true;
    r.data.sn = "S1";
    r.data.imei = "I1";
    r.data.esn = "E1";
    r.data_rec.sn = c.sn;
    r.data_rec.imei = c.imei;
    r.data_rec.esn = c.esn;
    const std::vector<std::string> devices = On(g.Process(r, kPolled, Now()), "devices");
    ASSERT_EQ(devices.size(), 1u);
    const std::string& u = devices[0];
    EXPECT_EQ(u.find(",sn=") != std::string::npos, c.sn) << u;
    EXPECT_EQ(u.find("imei=") != std::string::npos, c.imei) << u;
    EXPECT_EQ(u.find("esn=") != std::string::npos, c.esn) << u;
    if (*c.part != 0) {
      EXPECT_NE(u.find(c.part), std::string::npos) << u;
    }
    EXPECT_FALSE(g.Engine().Tables.MainDb[kPolled].ReadMsg3);
  }
}

}  // namespace
}  // namespace kv
