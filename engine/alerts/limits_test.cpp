/*
 * Checks the limit rules at two levels. The first tests call each rule directly on a bare THist,
 * where the rule compares one value with its limit and uses a state in the record to decide
 * whether an event is due. RunSequence drives most of them, and because its steps share one
 * record, the order of the steps is part of each case. The LimitHooks tests then call the
 * Supervise functions, which find the limits through the device's group in the in-memory tables.
 * Those tests judge the outcome by the states left in the record.
 */
#include "engine/alerts/limits.h"

#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"

#include <functional>

#include "engine/core/engine_context.h"
#include "engine/core/oid_table.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

// One step of a value sequence: the value and the event expected (0: none) with its detail.
struct Step {
  // Held as double so that one step type serves every rule; the integer rules get it through a
  // cast, which drops any fraction.
  double value;
  int32_t kind;
  // Compared only when an event is expected, so silent steps leave it empty.
  const char* detail;
};

// Runs a value sequence through a rule on one state record.
void RunSequence(const char* name, const std::vector<Step>& steps,
                 const std::function<std::optional<TLimitEvent>(THist&, double)>& rule) {
  // One record lives through the whole sequence. A fresh one per step would forget the raised
  // state, and the steps that expect silence would fail.
  THist h;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(std::string(name) + ", step " + std::to_string(i + 1));
    std::optional<TLimitEvent> e = rule(h, steps[i].value);
    if (steps[i].kind == 0) {
      // The streamed text is evaluated only when the expectation fails, which is when e holds an
      // event to read the detail from.
      EXPECT_FALSE(e.has_value()) << e->detail;
    } else {
      // A failure here leaves only RunSequence; the calling test goes on with its next sequence.
      ASSERT_TRUE(e.has_value());
      EXPECT_EQ(e->kind, steps[i].kind);
      EXPECT_EQ(e->detail, steps[i].detail);
    }
  }
}

TEST(LimitRules, LevelRaisesOnceAndAgainAfterComingBack) {
  auto level = [](int32_t limit) {
    return [limit](THist& h, double v) { return LevelRule(h, static_cast<int32_t>(v), limit); };
  };
  // With the limit -90, -95 raises, the second -95 is silent because the state is already raised,
  // and -85 clears it. Later -90 does not clear, since a level equal to the limit still counts as
  // low; only -89 does, so the last -90 raises again.
  RunSequence("limit -90",
              {{-95, 2, "Lev=-95dbm,  Limit=-90dbm"},
               {-95, 0, ""},
               {-85, 0, ""},
               {-95, 2, "Lev=-95dbm,  Limit=-90dbm"},
               {-90, 0, ""},  // still at the limit: the state stays raised
               {-89, 0, ""},
               {-90, 2, "Lev=-90dbm,  Limit=-90dbm"}},
              level(-90));
  // A missing level reads as 0, above any negative limit; a limit of 0 supervises nothing.
  RunSequence("missing level", {{0, 0, ""}, {-95, 2, "Lev=-95dbm,  Limit=-90dbm"}, {0, 0, ""}},
              level(-90));
  // Without the special meaning of 0, the level -120 would lie below the limit and raise.
  RunSequence("limit 0", {{-120, 0, ""}, {0, 0, ""}}, level(0));
}

TEST(LimitRules, TrafficFiresWhenTheAccountReachesTheLimitExactly) {
  // Index 7 stands for any index above 1: it must use the same third account and text as index 2.
  for (int32_t k : {0, 1, 2, 7}) {
    SCOPED_TRACE("address index " + std::to_string(k));
    THist h;
    // The references let one test body fill whichever account the index selects.
    int64_t& rx = k == 0 ? h.RxAccount : k == 1 ? h.RxAccount_alt : h.RxAccount_alt2;
    int64_t& tx = k == 0 ? h.TxAccount : k == 1 ? h.TxAccount_alt : h.TxAccount_alt2;
    const std::string name = k == 0 ? "Traffic=" : "Traffic_alt=";
    // 600 + 399 = 999 bytes stays one short of 1000; with tx at 400 the sum meets the limit
    // exactly, and that is enough to fire.
    rx = 600;
    tx = 399;
    EXPECT_FALSE(TrafficRule(h, k, 1000));
    tx = 400;
    auto e = TrafficRule(h, k, 1000);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, 3);
    EXPECT_EQ(e->detail, name + "1000B,  Limit=1000 B");
    // The sum is now 5600, still over the limit, but the state raised by the first event keeps the
    // rule silent.
    tx = 5000;
    EXPECT_FALSE(TrafficRule(h, k, 1000));
    // This call is needed for its side effect: a sum of 0 lies under the limit and clears the
    // state, so the next excess can fire.
    rx = tx = 0;  // the account restarted
    EXPECT_FALSE(TrafficRule(h, k, 1000));
    // Each half already exceeds a signed 32-bit integer, and so do the sum of 6000000000 and the
    // limit, so any narrowing on the way would change the result or the text.
    rx = 3000000000LL;
    tx = 3000000000LL;  // beyond 32 bits
    e = TrafficRule(h, k, 5000000000LL);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->detail, name + "6000000000B,  Limit=5000000000 B");
    // Other indexes keep their own states.
    EXPECT_EQ(h.StavSledovaniTraffic, k == 0 ? 1 : 0);
    EXPECT_EQ(h.StavSledovaniTraffic_alt, k == 1 ? 1 : 0);
  }
  THist h;
  // An account of 2^40 bytes would exceed any small limit, so silence shows that 0 and negative
  // limits switch the rule off.
  h.RxAccount = 1LL << 40;
  EXPECT_FALSE(TrafficRule(h, 0, 0));  // no limit
  EXPECT_FALSE(TrafficRule(h, 0, -5));
}

// Builds the limits of a group that has a row. An empty optional leaves that direction
// unsupervised, which differs from a limit of 0 degrees.
TGroupLimits Temp(std::optional<int32_t> lo, std::optional<int32_t> hi) {
  TGroupLimits l;
  l.found = true;
  l.temp_lo = lo;
  l.temp_hi = hi;
  return l;
}

TEST(LimitRules, TemperatureHasOneStateForBothDirections) {
  auto temp = [](TGroupLimits l) {
    // The limits are captured by copy, so the rule keeps its own set after the temporary passed to
    // temp is gone.
    return [l](THist& h, double v) { return TemperatureRule(h, static_cast<int32_t>(v), l); };
  };
  // 50 raises the high event, 60 is silent, and 30 lies inside the band and clears the state.
  // After 10 raises the low event, 60 finds the shared state still raised, so the high event is
  // not reported until a value inside the band has cleared it.
  RunSequence("band 10..50",
              {{30, 0, ""},
               {50, 6, "Temp=50 C,  Limit=50 C"},
               {60, 0, ""},
               {30, 0, ""},
               {10, 7, "Temp=10 C,  Limit=10 C"},
               {60, 0, ""},  // straight from low to high: no new event
               {30, 0, ""},
               {-5, 7, "Temp=-5 C,  Limit=10 C"}},
              temp(Temp(10, 50)));
  // With both limits at 0 the value 0 meets both, and the expected kind 6 shows that high wins.
  // Every whole number is then at or beyond one of the limits, so the state never clears and the
  // later steps are silent.
  RunSequence("limits 0 and 0",
              {{0, 6, "Temp=0 C,  Limit=0 C"}, {25, 0, ""}, {-3, 0, ""}, {0, 0, ""}},
              temp(Temp(0, 0)));
  // Starting below zero, only the low limit is met, so the first event is the low one; 40 then
  // meets the high limit with the state already raised.
  RunSequence("limits 0 and 0, starting cold", {{-3, 7, "Temp=-3 C,  Limit=0 C"}, {40, 0, ""}},
              temp(Temp(0, 0)));
  RunSequence("no limits", {{-100, 0, ""}, {0, 0, ""}, {200, 0, ""}},
              temp(Temp(std::nullopt, std::nullopt)));
  // With no low limit -100 is an ordinary value, so it neither raises nor blocks the high event at
  // 70.
  RunSequence("high only", {{-100, 0, ""}, {70, 6, "Temp=70 C,  Limit=70 C"}, {20, 0, ""}},
              temp(Temp(std::nullopt, 70)));
  RunSequence("low only", {{100, 0, ""}, {-20, 7, "Temp=-20 C,  Limit=-20 C"}},
              temp(Temp(-20, std::nullopt)));
}

TEST(LimitRules, VoltageLimitsOfZeroAreNotSupervised) {
  // Voltage limits are plain doubles, so 0 itself has to mean that there is no limit; the
  // temperature limits use an empty optional for that.
  auto volt = [](double lo, double hi) {
    TGroupLimits l;
    l.found = true;
    l.volt_lo = lo;
    l.volt_hi = hi;
    return [l](THist& h, double v) { return VoltageRule(h, v, l); };
  };
  // Low and high share one state here too: 14.2 is past the high limit but silent after the low
  // event at 11.5. 12.345 clears the state, 14.0 raises, and 0.0 is silent because that state is
  // still up.
  RunSequence("band 11.5..14",
              {{12.0, 0, ""},
               {11.5, 9, "Volt=11.500 V,  Limit=11.500 V"},
               {14.2, 0, ""},
               {12.345, 0, ""},
               {14.0, 8, "Volt=14.000 V,  Limit=14.000 V"},
               {0.0, 0, ""}},
              volt(11.5, 14));
  RunSequence("no limits", {{0.0, 0, ""}, {12.0, 0, ""}, {99.0, 0, ""}}, volt(0, 0));
  // The first step reads 0.0 V against a low limit of 0; if 0 counted as a real limit, it would
  // raise a low event.
  RunSequence("high only", {{0.0, 0, ""}, {30.5, 8, "Volt=30.500 V,  Limit=30.000 V"}},
              volt(0, 30));
}

TEST(LimitRules, QualityWithAndWithoutALimit) {
  auto qual = [](std::optional<int32_t> lo) {
    TGroupLimits l;
    l.found = true;
    l.qual_lo = lo;
    return [l](THist& h, double v) { return QualityRule(h, static_cast<int32_t>(v), l); };
  };
  // The second -20 step raises because -10 cleared the state before it; the first one follows -25
  // and only keeps the state raised.
  RunSequence("limit -20",
              {{-25, 10, "Quality=-25 Limit=-20"},
               {-20, 0, ""},
               {-10, 0, ""},
               {-20, 10, "Quality=-20 Limit=-20"}},
              qual(-20));
  RunSequence("no limit", {{-31, 0, ""}, {-1, 0, ""}}, qual(std::nullopt));
}

TEST(LimitRules, AnswerAgainRaisesStatusOnOnlyAfterTheStatusOffMessage) {
  // Status-on needs three things together: an outage, a status-off message no longer waiting, and
  // a failure count that has reached the message count. Each negative case breaks just one of
  // them.
  struct Case {
    const char* name;
    int32_t poc;
    bool vypadek, jeVypadekMsg;
    int64_t maxFailsMsg;
    bool statusOn;
  };
  const Case cases[] = {
      {"outage, status-off sent", 2, true, false, 2, true},
      {"outage, status-off still waiting for its delay", 2, true, true, 2, false},
      {"failures below the message count", 1, true, false, 2, false},
      {"no outage", 2, false, false, 2, false},
      {"message count 0", 0, true, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THist h;
    h.PocVypadkuMsg = c.poc;
    h.vypadek = c.vypadek;
    h.JeVypadekMsg = c.jeVypadekMsg;
    EXPECT_EQ(AnswerAgainRule(h, 0, c.maxFailsMsg), c.statusOn);
    // The outage fields are reset whatever the rule returned, so a refused status-on does not
    // linger until the next answer.
    EXPECT_EQ(h.PocVypadkuMsg, 0);
    EXPECT_FALSE(h.vypadek);
    EXPECT_FALSE(h.JeVypadekMsg);
  }
  // The address of the SIM in use answers; a SIM outside 0..2 is the third.
  struct Sim {
    int32_t sim;
    // Expected StavOdpovedi values after the answer: 0 for the address that answered, 255 for the
    // other two.
    uint8_t s1, s2, s3;
  };
  for (Sim s :
       {Sim{0, 0, 255, 255}, Sim{1, 255, 0, 255}, Sim{2, 255, 255, 0}, Sim{5, 255, 255, 0}}) {
    THist h;
    // Starting from 1, a value that is neither 0 nor 255, shows that the rule writes all three
    // states.
    h.StavOdpovedi1 = h.StavOdpovedi2 = h.StavOdpovedi3 = 1;
    // The 7 is a marker: the rule must set the previous state to 0 for the answering address and
    // leave the other two untouched.
    h.MinulyStavOdpovedi1 = h.MinulyStavOdpovedi2 = h.MinulyStavOdpovedi3 = 7;
    AnswerAgainRule(h, s.sim, 2);
    EXPECT_EQ(h.StavOdpovedi1, s.s1) << s.sim;
    EXPECT_EQ(h.StavOdpovedi2, s.s2) << s.sim;
    EXPECT_EQ(h.StavOdpovedi3, s.s3) << s.sim;
    EXPECT_EQ(h.MinulyStavOdpovedi1, s.s1 == 0 ? 0 : 7) << s.sim;
    EXPECT_EQ(h.MinulyStavOdpovedi2, s.s2 == 0 ? 0 : 7) << s.sim;
    EXPECT_EQ(h.MinulyStavOdpovedi3, s.s3 == 0 ? 0 : 7) << s.sim;
  }
}

// An engine thread that is never started, with a groups table in memory and one device.
class LimitHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    // group_id, company_id, level_limit, traffic x3, report_period, temp lo/hi, volt lo/hi,
    // qual_lo, max_fails, max_fails_msg, delay_msg. No company: events raise no rows.
    t_.Tables.tbl_groups = TDataDb(15);
    AddGroup({"4", "", "-90.00", "1000", "", "abc", "0", "-10.50", "45.00", "", "", "-20.00", "2",
              "3", "0"});
    AddGroup({"5", "1", "", "", "", "", "0", "", "", "11.5", "0", "", "", "x", ""});
    t_.Tables.MainDb.resize(1);
    t_.Tables.MainDb[0].group = 4;
    hist_.IdxMain = 0;
  }
  // The table is stored by column, so a row is spread over the columns, one cell each. The limits
  // are parsed again after each row because the lookups read the parsed form.
  void AddGroup(const std::vector<std::string>& row) {
    for (size_t c = 0; c < row.size(); ++c) t_.Tables.tbl_groups[c].push_back(row[c]);
    ParseGroupLimits(t_.Tables);
  }

  // The folder comes first because folderScope_ takes its path, and members are built in the order
  // of declaration.
  ScopedTempFolder dir_;
  testing::TTestEngine t_;
  THist hist_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(LimitHooks, LimitsAreReadFromTheGroupsTable) {
  TGroupLimits a = GroupLimitsOf(t_.Tables, 4);
  EXPECT_TRUE(a.found);
  EXPECT_EQ(a.max_fails_msg, 3);
  EXPECT_EQ(a.level_limit, -90);  // DECIMAL text
  EXPECT_EQ(a.traffic_limit[0], 1000);
  EXPECT_EQ(a.traffic_limit[1], 0);  // NULL
  EXPECT_EQ(a.traffic_limit[2], 0);  // not a number
  EXPECT_EQ(a.temp_lo, -10);         // truncated
  EXPECT_EQ(a.temp_hi, 45);
  // An empty voltage text becomes 0, which the voltage rule takes as no limit; an empty
  // temperature text stays an empty optional, because 0 degrees is a usable limit.
  EXPECT_EQ(a.volt_lo, 0);
  EXPECT_EQ(a.volt_hi, 0);
  EXPECT_EQ(a.qual_lo, -20);

  TGroupLimits b = GroupLimitsOf(t_.Tables, 5);
  EXPECT_EQ(b.max_fails_msg, 2);  // not a number
  EXPECT_EQ(b.level_limit, 0);
  EXPECT_FALSE(b.temp_lo);  // NULL: not supervised
  EXPECT_FALSE(b.temp_hi);
  EXPECT_DOUBLE_EQ(b.volt_lo, 11.5);
  EXPECT_FALSE(b.qual_lo);

  // No row has group 6. The result is marked as not found but still carries the default message
  // count of 2.
  TGroupLimits none = GroupLimitsOf(t_.Tables, 6);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.max_fails_msg, 2);
}

// The hook supervises the values of the temperature group only when the answer carried its
// temperature text, and of them only those that came (the reading decides, reading_test.cpp).
TEST_F(LimitHooks, SensorsAreSupervisedOnlyWithATemperature) {
  struct Case {
    const char* name;
    // In the cases below: whether the temperature text came, then temperature, voltage and
    // quality.
    TSensorValues sensors;
    uint8_t tempState, qualState;
  };
  const Case cases[] = {
      {"no temperature text", {false, std::nullopt, 12.0, -25}, 0, 0},
      {"temperature and low quality", {true, 20, 12.0, -25}, 0, 1},
      {"no quality", {true, 20, 12.0, std::nullopt}, 0, 0},
      {"too hot", {true, 45, 12.0, -5}, 1, 0},
      {"too cold, truncated limit -10", {true, -10, 12.0, -5}, 1, 0},
      {"no temperature, a low quality", {true, std::nullopt, 12.0, -25}, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy, so a state raised by one case cannot silence the next.
    THist h = hist_;
    // The level -70 lies above the group's limit of -90, so the level state must stay 0 whatever
    // the sensors do.
    SuperviseLevelAndSensors(t_, h, 0, -70, c.sensors, "\"2026-05-04 08:00:00\"");
    EXPECT_EQ(h.StavSledovaniTemp, c.tempState);
    EXPECT_EQ(h.StavSledovaniQuality, c.qualState);
    EXPECT_EQ(h.StavSledovaniVolt, 0);  // no voltage limits in group 4
    EXPECT_EQ(h.StavSledovaniUro, 0);
  }
  THist h = hist_;
  // Empty sensor values do not stop the level check: -95 is below -90 and raises its state.
  SuperviseLevelAndSensors(t_, h, 0, -95, TSensorValues{}, "\"2026-05-04 08:00:00\"");
  EXPECT_EQ(h.StavSledovaniUro, 1);
  // A device whose group has no row: nothing is supervised.
  t_.Tables.MainDb[0].group = 77;
  h = hist_;
  SuperviseLevelAndSensors(t_, h, 0, -95, TSensorValues{}, "\"2026-05-04 08:00:00\"");
  EXPECT_EQ(h.StavSledovaniUro, 0);
}

TEST_F(LimitHooks, TrafficAndAnswerAgainUseTheGroup) {
  THist h = hist_;
  // 1000 bytes received and none sent meet the group's first traffic limit of 1000 exactly.
  h.RxAccount = 1000;
  SuperviseTraffic(t_, h, 0, 0, "\"2026-05-04 08:00:00\"");
  EXPECT_EQ(h.StavSledovaniTraffic, 1);
  h.RxAccount_alt = 5000;  // no limit for the second address
  SuperviseTraffic(t_, h, 1, 1, "\"2026-05-04 08:00:00\"");
  EXPECT_EQ(h.StavSledovaniTraffic_alt, 0);

  // max_fails_msg 3 in group 4: two failures raise no status-on; the states reset anyway.
  h.PocVypadkuMsg = 2;
  h.vypadek = true;
  // The 1 selects the second address: its state becomes 0 and the first one's 255.
  SuperviseAnswerAgain(t_, h, 1, "\"2026-05-04 08:00:00\"");
  EXPECT_EQ(h.StavOdpovedi2, 0);
  EXPECT_EQ(h.StavOdpovedi1, 255);
  EXPECT_FALSE(h.vypadek);
  EXPECT_EQ(h.PocVypadkuMsg, 0);
}

}  // namespace
}  // namespace kv
