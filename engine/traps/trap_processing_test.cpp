#include "engine/traps/trap_processing.h"

#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"

#include "engine/alerts/mac_conflicts.h"
#include "engine/core/engine_context.h"
#include "platform/datetime.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "platform/text.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;

// Escapes as the client library does for the characters the cases use.
std::string Escape(std::string_view s) {
  std::string r;
  for (char c : s) {
    if (c == '"' || c == '\\' || c == '\'') r += '\\';
    r += c;
  }
  return r;
}

TEST(TrapProcessingValues, NewDeviceGroupFollowsTheCompanies) {
  struct Case {
    bool read;
    size_t count;
    const char* addtrap;
    const char* defaultGroup;
    bool add;
    std::optional<int32_t> group;
  } cases[] = {
      {true, 0, "", "", true, 1},          // no company: group 1
      {false, 0, "", "", false, {}},       // the read failed: nothing
      {true, 1, "1", "7", true, 7},        // the company's default group
      {true, 1, "", "7", true, 7},         // only "0" refuses
      {true, 1, "0", "7", false, {}},      // adding switched off
      {true, 1, "1", "", true, {}},        // empty default group: the missing value
      {true, 1, "1", "7 or 1", true, {}},  // not a number
      {true, 2, "1", "7", false, {}},      // two companies: nothing
  };
  for (const auto& c : cases) {
    auto d = NewDeviceGroup(c.read, c.count, c.addtrap, c.defaultGroup);
    EXPECT_EQ(d.add, c.add) << c.count << " " << c.addtrap << " " << c.defaultGroup;
    EXPECT_EQ(d.group, c.group) << c.count << " " << c.addtrap << " " << c.defaultGroup;
  }
}

TEST(TrapProcessingValues, TrapPeriodIsTakenOnlyAsAPositiveInteger) {
  EXPECT_EQ(TrapPeriodMinutes("5"), 5);
  EXPECT_EQ(TrapPeriodMinutes("35791394"), 35791394);
  for (const char* bad :
       {"", "0", "-5", " 5", "5 ", "5.0", "$10", "0x10", "35791395", "1e3", "99999999999"})
    EXPECT_EQ(TrapPeriodMinutes(bad), std::nullopt) << bad;
}

TEST(TrapProcessingValues, PlainNumbers) {
  for (const char* good : {"0", "25", "-25", "+3", "25.5", "-0.125"})
    EXPECT_TRUE(IsPlainNumber(good)) << good;
  for (const char* bad : {"", "-", "25,enabled=0", "1 WHERE 1=1 -- ", " 25", "25.", ".5", "nan",
                          "inf", "0x19", "1e3"})
    EXPECT_FALSE(IsPlainNumber(bad)) << bad;
}

TEST(TrapProcessingValues, NewDeviceInsertColumnsAndValues) {
  TTrapDeviceValues v;
  v.mac = "02:00:5E:10:00:01";
  v.community = "pub\"lic";
  v.group = 1;
  v.period = "5";
  v.agent = v.sender = "10.0.0.7";
  EXPECT_EQ(NewDeviceInsert(v, Escape),
            "INSERT INTO devices (mac,community,trap,group_id,period,new,new_time,hostname)"
            " VALUES (\"02:00:5E:10:00:01\",\"pub\\\"lic\",1,1,5,1,Now(),\"10.0.0.7\")");

  // Every optional column, the second SIM's address, a translated sender.
  v.pref1 = 1;
  v.sender = "192.0.2.1";
  v.signalq = "-12";
  v.uptimeReceived = true;
  v.uptime = "4294967295";
  v.temp = "25";
  v.voltage = "12345";
  v.group.reset();
  v.period = "0";
  EXPECT_EQ(NewDeviceInsert(v, Escape),
            "INSERT INTO devices (mac,community,trap,group_id,period,new,new_time,hostname_alt,"
            "last_quality,uptime,last_temp,last_volt) VALUES (\"02:00:5E:10:00:01\","
            "\"pub\\\"lic\",1,null,null,1,Now(),\"0.0.0.0\",-12,42949672,25,12.345)");

  // Values outside their forms: quality out of range, uptime not a number, a hostile
  // temperature; the third address.
  v.pref1 = 2;
  v.signalq = "0";
  v.uptime = "12 or 1";
  v.temp = "25,enabled=0";
  v.voltage = "x";
  EXPECT_EQ(NewDeviceInsert(v, Escape),
            "INSERT INTO devices (mac,community,trap,group_id,period,new,new_time,hostname_alt2,"
            "last_temp,last_volt) VALUES (\"02:00:5E:10:00:01\",\"pub\\\"lic\",1,null,null,1,"
            "Now(),\"0.0.0.0\",null,0.000)");
}

// The community is bytes from the router: text that is not UTF-8 goes in as a router text,
// so the statement stays UTF-8 for the connection and the value is not cut at the bad byte.
TEST(TrapProcessingValues, NewDeviceInsertCommunityIsUtf8) {
  TTrapDeviceValues v;
  v.mac = "02:00:5E:10:00:01";
  v.agent = v.sender = "10.0.0.7";
  const struct {
    std::string community, written;
  } cases[] = {
      {"public", "public"},
      {"ve\xf8"
       "ejn\xe9",
       "ve\xc5\x99"
       "ejn\xc3\xa9"},  // Windows-1250 bytes
      {"ve\xc5\x99"
       "ejn\xc3\xa9",
       "ve\xc5\x99"
       "ejn\xc3\xa9"},  // UTF-8 stays
      {std::string("\x06\x01\x02\x59\x81\x04", 6), std::string("\x06\x01\x02\x59\xc2\x81\x04", 7)},
  };
  for (const auto& c : cases) {
    v.community = c.community;
    const std::string sql = NewDeviceInsert(v, Escape);
    EXPECT_NE(sql.find(",\"" + c.written + "\",1,"), std::string::npos) << sql;
  }
}

TEST(TrapProcessingValues, CoordinatesUpdate) {
  EXPECT_EQ(CoordinatesUpdate("49.274166666666666", "-16.5", "02:00:5E:10:00:01", Escape),
            "UPDATE devices SET coordinates=\"49.274166666666666,-16.5\" where "
            "mac=\"02:00:5E:10:00:01\"");
}

TEST(TrapProcessingValues, MacTextAndLookup) {
  EXPECT_EQ(MacBytesToText(std::string("\x02\x00\x5E\xAB\xcd\xFF", 6)), "02:00:5E:AB:CD:FF");
  EXPECT_EQ(MacBytesToText(""), "");
  EXPECT_EQ(MacBytesToText("\x0a"), "0A");

  testing::TTestEngine t;
  auto& db = t.Tables.MainDb;
  auto add = [&](const char* mac) {
    TMainDbRec d;
    d.mac = mac;
    db.push_back(d);
  };
  add("");
  add("02:00:5E:00:00:01");
  add("02:00:5E:00:00:02");
  add("02:00:5E:00:00:01");
  EXPECT_EQ(DeviceIndexOfMac(t, "02:00:5E:00:00:01"), 1);  // the first with it
  EXPECT_EQ(DeviceIndexOfMac(t, "02:00:5E:00:00:02"), 2);
  EXPECT_EQ(DeviceIndexOfMac(t, "02:00:5e:00:00:02"), -1);
  EXPECT_EQ(DeviceIndexOfMac(t, ""), -1);
  add("02:00:5E:00:00:03");  // a device appended
  EXPECT_EQ(DeviceIndexOfMac(t, "02:00:5E:00:00:03"), 4);
  // A re-read replaces the table: the lookup follows it.
  db.clear();
  ++t.Tables.MainDbVersion;
  add("02:00:5E:00:00:02");
  add("02:00:5E:00:00:03");
  add("02:00:5E:00:00:04");
  add("02:00:5E:00:00:05");
  add("02:00:5E:00:00:06");
  EXPECT_EQ(DeviceIndexOfMac(t, "02:00:5E:00:00:01"), -1);
  EXPECT_EQ(DeviceIndexOfMac(t, "02:00:5E:00:00:02"), 0);
}

// The per-minute bounds on a driven clock: a line once per key and calendar minute, at most
// `limit` new devices a minute, and a flood of sources bounded in memory and counted in one
// line at the next minute.
TEST(TrapLimitsTest, OncePerMinuteAndBounded) {
  ScopedTempFolder dir;
  ScopedProgramFolder folder(dir.Path());
  const TDateTime t0 = EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0);
  const TDateTime second = 1.0 / 86400;
  TTrapLimits l;
  EXPECT_TRUE(l.LogOnce("a", t0));
  EXPECT_FALSE(l.LogOnce("a", t0 + 59 * second));
  EXPECT_TRUE(l.LogOnce("b", t0 + 59 * second));
  EXPECT_TRUE(l.LogOnce("a", t0 + 60 * second));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(l.TakeNewDevice(t0 + 61 * second, 3)) << i;
  EXPECT_FALSE(l.TakeNewDevice(t0 + 119 * second, 3));
  EXPECT_TRUE(l.TakeNewDevice(t0 + 120 * second, 3));

  const TDateTime t3 = t0 + 180 * second;
  for (size_t i = 0; i < kMaxLoggedTrapSourcesPerMinute; ++i)
    ASSERT_TRUE(l.LogOnce("s" + IntToStr(static_cast<int64_t>(i)), t3));
  EXPECT_FALSE(l.LogOnce("one more", t3));
  EXPECT_FALSE(l.LogOnce("and another", t3));
  EXPECT_TRUE(l.LogOnce("s1", t3 + 60 * second));
  EXPECT_EQ(CountOf(LogTexts(dir.Path(), "PELRIX.log"),
                    "Trap lines not written in the last minute (too many sources): 2"),
            1);
}

}  // namespace
}  // namespace kv
