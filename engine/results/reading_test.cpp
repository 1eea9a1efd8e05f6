#include "engine/results/reading.h"

#include <gtest/gtest.h>

#include "engine/core/poll_worker.h"

namespace kv {
namespace {

// The temperature group as it is supervised: only with a temperature text, a quality only as a
// whole number in -31 .. -1, a temperature only when it is a number, rounded as it is stored.
TEST(Reading, SupervisedSensorsFromTheirTexts) {
  struct Case {
    const char* name;
    const char* temp;
    const char* signalq;
    bool sent;
    std::optional<int32_t> temp_, quality;
  };
  const Case cases[] = {
      {"no temperature text", "", "-25", false, std::nullopt, std::nullopt},
      {"temperature and low quality", "20", "-25", true, 20, -25},
      {"quality 0 is none", "20", "0", true, 20, std::nullopt},
      {"quality below -31 is none", "20", "-32", true, 20, std::nullopt},
      {"quality that is no number", "20", "-25x", true, 20, std::nullopt},
      {"too hot", "45", "-5", true, 45, -5},
      {"a fraction, rounded once as it is stored", "45.5", "-5", true, 46, -5},
      {"a temperature that is no number", "1 WHERE 1=1", "-25", true, std::nullopt, -25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TSnmpThread r(false);
    r.data.temp = c.temp;
    r.data.signalq = c.signalq;
    r.data.voltage = "12000";
    const TSensorValues s = ReadAnswer(nullptr, r).supervised;
    EXPECT_EQ(s.sent, c.sent);
    EXPECT_EQ(s.temp, c.temp_);
    EXPECT_EQ(s.quality, c.quality);
    if (c.sent) {
      EXPECT_EQ(s.volts, 12.0);
    }
  }
}

// The voltage is one value for storing and supervising: 0 when it is no number, no reading
// beyond its column, when also the temperature of its group is not taken.
TEST(Reading, TheVoltageIsOneValue) {
  struct Case {
    const char* millivolts;
    bool group;
    std::optional<double> volts;
  };
  const Case cases[] = {
      {"12500", true, 12.5},
      {"x", true, 0.0},
      {"", true, 0.0},
      {"999999999999", true, 999999999.999},
      {"1000000000000", false, std::nullopt},
      {"-1000000000000", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.millivolts);
    TSnmpThread r(false);
    r.data.temp = "21";
    r.data.voltage = c.millivolts;
    const TReading a = ReadAnswer(nullptr, r);
    EXPECT_EQ(a.temp, c.group);
    if (c.group) {
      EXPECT_EQ(a.t, 21);
      EXPECT_EQ(a.volts, *c.volts);
      EXPECT_EQ(a.supervised.temp, 21);
    } else {
      EXPECT_EQ(a.supervised.temp, std::nullopt);
    }
    EXPECT_EQ(a.supervised.volts, c.volts);
  }
}

// The readings that stay apart: the two uptimes, the status forms, the connection counter.
TEST(Reading, ReadingsThatStayApart) {
  TSnmpThread r(false);
  r.data.uptime = "429496729600";  // 2^32 * 100
  r.data.status = "x";
  r.data.connect = "-1";
  r.data.rx = "5";
  const TReading a = ReadAnswer(nullptr, r);
  EXPECT_EQ(a.uptimeSeconds, 0u);
  EXPECT_EQ(a.uptimeWhole, 4294967296);
  EXPECT_EQ(a.tech, 0);
  EXPECT_EQ(a.statusForm, "null");
  EXPECT_EQ(a.statusLevelForm, "null");
  EXPECT_EQ(a.connectText, "-1");
  EXPECT_EQ(a.connect, 4294967295u);
  EXPECT_EQ(a.connectPlain, "-1");
  EXPECT_TRUE(a.hasRx);
  EXPECT_EQ(a.rx, 5u);
  EXPECT_EQ(a.period, TPeriodChange::Null);
}

}  // namespace
}  // namespace kv
