/*
 * Checks the OID table's lookups and the conversions of router texts, and also StoreOidValue,
 * which files a polled value by its kind. The store tests use TSnmpThread objects built with
 * false, so no thread starts and each serves as a plain record. The GPS tests run in a temporary
 * program folder because faults are written to trap.log there while the global LogThread is set.
 */
#include "engine/core/oid_table.h"

#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/poll_worker.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

TEST(OidTable, KindsAndTheirTexts) {
  EXPECT_EQ(OidKindOf("1.3.6.1.2.1.1.1.0"), 23);
  EXPECT_EQ(OidKindOf("1.3.6.1.2.1.1.1.0 "), -1);
  EXPECT_EQ(OidKindOf(""), -1);
  // OidKindOf returns the first match, so an OID entered twice would make the later kind come back
  // as the earlier number and fail here.
  for (int k = 1; k <= kOidKindCount; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(OidKindOf(OidOfKind(k)), k) << "each kind has its own OID";
  }
  EXPECT_EQ(OidOfKind(0), "");
  EXPECT_EQ(OidOfKind(44), "");
  EXPECT_EQ(OidOfKind(20), "1.3.6.1.4.1.32473.4.1.0");
  EXPECT_EQ(OidOfKind(43), "1.3.6.1.2.1.1.2.0");
}

// Every kind stored into a record: the field it fills, and its flag.
TEST(OidTable, StoreOidValueForEveryKind) {
  struct Case {
    int kind;
    std::string Toid::*field;
    bool ToidRec::*flag;
  };
  // Kinds 28 and 30 to 39 are absent: OidFieldOfKind gives them null pointers, and StoreOidValue
  // handles them in its switch or drops them.
  const Case plain[] = {
      {1, &Toid::rx, &ToidRec::rx},
      {2, &Toid::tx, &ToidRec::tx},
      {3, &Toid::plmn, &ToidRec::plmn},
      {4, &Toid::cell, &ToidRec::cell},
      {5, &Toid::channel, &ToidRec::channel},
      {6, &Toid::level, &ToidRec::level},
      {7, &Toid::channel_n1, &ToidRec::channel_n1},
      {8, &Toid::level_n1, &ToidRec::level_n1},
      {9, &Toid::channel_n2, &ToidRec::channel_n2},
      {10, &Toid::level_n2, &ToidRec::level_n2},
      {11, &Toid::channel_n3, &ToidRec::channel_n3},
      {12, &Toid::level_n3, &ToidRec::level_n3},
      {13, &Toid::channel_n4, &ToidRec::channel_n4},
      {14, &Toid::level_n4, &ToidRec::level_n4},
      {15, &Toid::channel_n5, &ToidRec::channel_n5},
      {16, &Toid::level_n5, &ToidRec::level_n5},
      {17, &Toid::uptime, &ToidRec::uptime},
      {18, &Toid::connect, &ToidRec::connect},
      {19, &Toid::disconnect, &ToidRec::disconnect},
      {20, &Toid::status, &ToidRec::status},
      {21, &Toid::switch1, &ToidRec::switch1},
      {22, &Toid::mac, &ToidRec::mac},
      {23, &Toid::description, &ToidRec::description},
      {24, &Toid::location, &ToidRec::location},
      {25, &Toid::sn, &ToidRec::sn},
      {26, &Toid::imei, &ToidRec::imei},
      {27, &Toid::esn, &ToidRec::esn},
      {29, &Toid::period, &ToidRec::period},
      {40, &Toid::signalq, &ToidRec::signalq},
      {41, &Toid::temp, &ToidRec::temp},
      {42, &Toid::voltage, &ToidRec::voltage},
      {43, &Toid::uni_oid, &ToidRec::uni_oid},
  };
  for (const Case& c : plain) {
    SCOPED_TRACE(c.kind);
    TSnmpThread r(false);
    StoreOidValue(c.kind, "v" + std::to_string(c.kind), r);
    EXPECT_EQ(r.data.*c.field, "v" + std::to_string(c.kind));
    EXPECT_TRUE(r.data_rec.*c.flag);
    // A fresh record, so the flag can only have been set by the empty value.
    TSnmpThread e(false);
    StoreOidValue(c.kind, "", e);
    EXPECT_TRUE(e.data_rec.*c.flag) << "an empty value still counts as arrived";
  }

  TSnmpThread r(false);
  StoreOidValue(28, "35", r);
  EXPECT_EQ(r.Odezva, 35);
  // Unreadable text overwrites the earlier 35 with 0 instead of keeping it.
  StoreOidValue(28, "x", r);
  EXPECT_EQ(r.Odezva, 0);
  StoreOidValue(30, "2", r);
  EXPECT_EQ(r.Pref1, 2);
  EXPECT_EQ(r.data.num_sim, "2");
  // Kind 30 fills num_sim and Pref1 but sets no flag.
  EXPECT_FALSE(r.data_rec.num_sim);
  StoreOidValue(30, "sim", r);
  EXPECT_EQ(r.Pref1, 0);
  EXPECT_EQ(r.data.num_sim, "sim");
  StoreOidValue(32, "4916.4500N", r);
  // 49 degrees and 16.45 minutes: 49 + 16.45 / 60 = 49.274166...
  EXPECT_EQ(r.data.latitude, "49.274166666666666");
  EXPECT_TRUE(r.data_rec.latitude);
  // One character is under the minimum of 3, so the text becomes "N/A" and the false result goes
  // into the flag.
  StoreOidValue(33, "N", r);
  EXPECT_EQ(r.data.longitude, "N/A");
  EXPECT_FALSE(r.data_rec.longitude);

  // Kinds that store nothing leave the record as it was.
  TSnmpThread n(false);
  // -1, 0 and 44 lie outside the table; they get the same null field as the GPS kinds and end in
  // the switch's default.
  for (int k : {31, 34, 35, 36, 37, 38, 39, -1, 0, 44}) StoreOidValue(k, "9", n);
  EXPECT_EQ(n.Odezva, 0);
  EXPECT_EQ(n.Pref1, 0);
  Toid empty;
  EXPECT_EQ(n.data.rx, empty.rx);
  EXPECT_EQ(n.data.latitude, "");
}

TEST(OidTable, ModelNames) {
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1."), "") << "20 characters";
  // Compared with the table's own entry, not a literal, so the check holds whatever names are
  // loaded.
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1.2"), FirstModelName());
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1.1"), "");
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1.39"), "");
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1.38"), ModelName(38));
  // "x" reads as 0, which is below the first index 2.
  EXPECT_EQ(ModelFromObjectId("1.3.6.1.4.1.32473.1.x"), "");
  EXPECT_FALSE(ModelName(2).empty());
  EXPECT_FALSE(ModelName(38).empty());
  EXPECT_TRUE(ModelName(1).empty());
  EXPECT_TRUE(ModelName(39).empty());
}

TEST(OidTable, SplitDescriptionAndFirmwareNumber) {
  struct Case {
    const char* description;
    const char* model;
    const char* version;
  };
  // The scan runs from the end, so the last match wins and a version starts at a single digit. The
  // one character before it is dropped as a separator: a blank in the first case, but the "1" of
  // "12.3.4" in the second. "1.22.3" fails because two digits stand between the dots.
  const Case cases[] = {
      {"XYZ router 2.3.7 build", "XYZ router", "2.3.7 build"},
      {"Router 12.3.4", "Router ", "2.3.4"},
      {"1.2.3", "", "1.2.3"},
      {"KV-Router LTE 3.0.5 build 1207", "KV-Router LTE", "3.0.5 build 1207"},
      {"v 1.2.3 and 4.5.6", "v 1.2.3 and", "4.5.6"},
      {"no version 1.2", "", ""},
      {"1.22.3", "", ""},
      {"", "", ""},
      {"ends with 1.2.", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Non-empty start values show that both outputs are cleared even when no version is found.
    std::string model = "x", version = "y";
    SplitDescription(c.description, model, version);
    EXPECT_EQ(model, c.model);
    EXPECT_EQ(version, c.version);
  }
  EXPECT_EQ(FirmwareVersionNumber("3.0.5"), 305);
  // Only characters 1, 3 and 5 count: "3", "1" and the "1" of "10" give 311.
  EXPECT_EQ(FirmwareVersionNumber("3.1.10"), 311);
  EXPECT_EQ(FirmwareVersionNumber("3.1"), 0);
  EXPECT_EQ(FirmwareVersionNumber("3.x.5"), 0);
  EXPECT_EQ(FirmwareVersionNumber("3.0.5 build"), 305);
}

class GpsTest : public ::testing::Test {
 protected:
  // LogThread is global; left set, it would turn logging on for later tests.
  void TearDown() override { LogThread.store(false); }
  // Must stay above folderScope_, whose initialiser takes this folder's path; members are built in
  // order of declaration.
  ScopedTempFolder dir_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(GpsTest, DegreesAndMinutesToDecimal) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;
  };
  // The two digits before the "." begin the minutes: "01636.2200E" splits into 016 and 36.2200,
  // giving 16 + 36.22 / 60. A null result means that only the return value is checked.
  const Case cases[] = {
      {"4916.4500N", true, "49.274166666666666"},
      {"4916.4500S", true, "-49.274166666666666"},
      {"01636.2200E", true, "16.603666666666665"},
      {"01636.2200W", true, "-16.603666666666665"},
      {"N", false, "N/A"},
      {"", false, "N/A"},
      {"12N", false, nullptr},  // no "." : the degrees are empty
      {".5N", false, nullptr},  // "." at the start: no degrees either
      {"inf", false, nullptr},  // no inf, nan or hex
      {"49nan.5N", false, nullptr},
      {"4916.45x0N", false, nullptr},
      {"0x16.45N", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string result;
    EXPECT_EQ(GpsToDecimal(c.text, result), c.ok);
    if (c.result) {
      EXPECT_EQ(result, c.result);
    }
  }
}

TEST_F(GpsTest, FaultsGoToTheTrapLogOnlyWhenAsked) {
  std::string r;
  GpsToDecimal("N", r);
  GpsToDecimal("12N", r);
  EXPECT_TRUE(testing::LogTexts(dir_.Path(), "trap.log").empty());
  LogThread.store(true);
  GpsToDecimal("N", r);
  GpsToDecimal("4916.45x0N", r);
  auto log = testing::LogTexts(dir_.Path(), "trap.log");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Err format gps:N");
  // The position counts within the minutes part "16.45x0", where "x" is the sixth character, not
  // within the whole text. The degrees "49" read well, so this call adds just one line.
  EXPECT_EQ(log[1], "Err format gps - code :6 val=4916.45x0N");
}

}  // namespace
}  // namespace kv
