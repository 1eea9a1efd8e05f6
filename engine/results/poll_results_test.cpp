/*
 * Checks how received counter and cell texts become numbers and how counters turn into traffic
 * differences. Each arithmetic case puts stored values into a fresh device, passes a record
 * through ReadAnswer and hands the reading to CounterDifferences. The second test calls the text
 * conversions directly.
 */
#include "engine/results/poll_results.h"

#include <gtest/gtest.h>

#include "engine/core/device_table.h"
#include "engine/core/oid_table.h"
#include "engine/core/poll_worker.h"

namespace kv {
namespace {

TEST(PollResults, CounterArithmetic) {
  struct Case {
    const char* what;
    int32_t sim;
    const char* lastConnect;  // of that SIM
    uint32_t lastRx;
    bool rx2Null;
    const char *connect, *rx;
    // Expected for rx and tx alike. In the wrap case 296 counts remain up to 2^32 and 200 follow,
    // giving 496.
    uint32_t rxDiff;
    bool rx2NullAfter;
  } cases[] = {
      {"wrap past 2^32", 0, "500", 4294967000u, false, "500", "200", 496, false},
      {"counter went back", 0, "500", 5000, false, "500", "4000", 0, false},
      {"same connection", 0, "500", 1000, false, "500", "1500", 500, false},
      {"signed text of a Counter32", 0, "500", 2999999000u, false, "500", "-1294967296", 1000,
       false},
      {"new connection: the whole counter", 0, "500", 1000, false, "501", "300", 300, false},
      {"no connection before", 0, "", 1000, false, "500", "300", 300, false},
      {"second SIM's first result", 1, "", 0, true, "500", "123456", 0, false},
      {"first SIM's result keeps the second SIM's flag", 0, "500", 100, true, "500", "150", 50,
       true},
      {"third SIM", 2, "7", 10, false, "7", "25", 15, false},
      {"rx that is no number", 0, "500", 10, false, "500", "abc", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMainDbRec dev;
    // References, so the stored values land in the device fields of the case's SIM.
    std::string& lc = c.sim == 0   ? dev.last_connect
                      : c.sim == 1 ? dev.last_connect2
                                   : dev.last_connect3;
    uint32_t& lrx = c.sim == 0 ? dev.last_rx : c.sim == 1 ? dev.last_rx2 : dev.last_rx3;
    uint32_t& ltx = c.sim == 0 ? dev.last_tx : c.sim == 1 ? dev.last_tx2 : dev.last_tx3;
    lc = c.lastConnect;
    lrx = c.lastRx;
    ltx = c.lastRx;
    dev.last_rx2_NULL = c.rx2Null;
    TSnmpThread record(false);
    record.data.connect = c.connect;
    record.data.rx = c.rx;
    record.data.tx = c.rx;
    // No case expects 99, so a difference left unwritten fails the test.
    uint32_t rxDiff = 99, txDiff = 99;
    CounterDifferences(dev, c.sim, ReadAnswer(nullptr, record), rxDiff, txDiff);
    EXPECT_EQ(rxDiff, c.rxDiff);
    EXPECT_EQ(txDiff, c.rxDiff);
    // Checked for every SIM: only the second SIM's own result may clear the flag.
    EXPECT_EQ(dev.last_rx2_NULL, c.rx2NullAfter);
  }
}

TEST(PollResults, CountersAndCellsAsReceived) {
  // A negative text wraps modulo 2^32: 4294967296 - 1294967296 = 3000000000.
  EXPECT_EQ(Low32("-1294967296"), 3000000000u);
  EXPECT_EQ(Low32("3000000000"), 3000000000u);
  EXPECT_EQ(Low32("4294967296"), 0u);
  EXPECT_EQ(Low32("4294967295"), 4294967295u);
  // A leading blank makes the whole text no number, hence 0 and not 5.
  EXPECT_EQ(Low32(" 5"), 0u);
  EXPECT_EQ(Low32("0x10"), 0u);
  EXPECT_EQ(CellFromHex("1A2B"), 0x1A2B);
  // Eight digits fill all 32 bits, so the top bit becomes the sign.
  EXPECT_EQ(CellFromHex("ffffffff"), -1);
  EXPECT_EQ(CellFromHex("80000000"), INT32_MIN);
  // Nine digits are refused, not cut to the low 32 bits.
  EXPECT_EQ(CellFromHex("123456789"), 0);
  // One bad digit voids the text; the leading 12 is not kept.
  EXPECT_EQ(CellFromHex("12G4"), 0);
  EXPECT_EQ(CellFromHex(""), 0);
}

}  // namespace
}  // namespace kv
