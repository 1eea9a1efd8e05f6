/*
 * Exercises the text helpers, the device-state lookup and the group list directly on in-memory
 * tables, with device records built by hand instead of read by ReadDevices. The state test calls
 * the lookup twice for one device: the first call must create the record, the second must find it
 * and leave its stored state alone. The second half therefore depends on what the first left in
 * the tables.
 */
#include "engine/core/device_table.h"

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/core/engine_testing.h"
#include "platform/settings.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

TEST(DeviceTable, TwoDigitAndSplitCsvLine) {
  EXPECT_EQ(TwoDigit(0), "00");
  EXPECT_EQ(TwoDigit(7), "07");
  EXPECT_EQ(TwoDigit(12), "12");
  EXPECT_EQ(TwoDigit(2026), "2026");
  struct Case {
    const char* line;
    std::vector<std::string> pieces;
  };
  // Only the line's outer blanks go: "  a;;b ;c;  " becomes "a;;b ;c;", so "b " keeps its blank
  // and nothing follows the last ";".
  const Case cases[] = {
      {"  a;;b ;c;  ", {"a", "", "b ", "c"}},
      {"a; b c ;d", {"a", " b c ", "d"}},
      {";", {""}},
      {"", {}},
      {"only", {"only"}},
      {";;", {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> list = {"old"};
    SplitCsvLine(c.line, list);
    EXPECT_EQ(list, c.pieces);
  }
}

class DeviceStateTest : public ::testing::Test {
 protected:
  ScopedTempFolder dir_;
  std::unique_ptr<testing::TTestEngine> t_ = std::make_unique<testing::TTestEngine>();
  // Declared after dir_ because it needs its path; destruction runs in reverse, so the scope ends
  // before the folder object does.
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(DeviceStateTest, NewStateTakesStoredStatesAndAccounts) {
  // Stored by column: ids, then received, then sent. Device 9 is the second row, with 9000000000
  // (beyond 32 bits) and the unreadable "x", which must count as 0.
  t_->Tables.tbl_dev_account = {{"4", "9"}, {"100", "9000000000"}, {"200", "x"}};
  TMainDbRec d;
  d.id = 9;
  d.health = 2;
  d.health_alt = 3;
  d.health_alt2 = 2;
  d.num_send_avail = 5;
  d.num_fails_msg = 6;
  d.trap = true;
  d.perioda = 300;
  d.accounting_start_alt = 7;
  // Starts as the opposite of the expected answer, so the call must write it.
  bool found = true;
  int32_t h = FindOrAddDeviceState(*t_, d, 3, found);
  EXPECT_FALSE(found);
  const THist& s = t_->Tables.Hist[static_cast<size_t>(h)];
  EXPECT_EQ(s.IdxMain, 3);
  EXPECT_EQ(s.StavOdpovedi2, 3);
  EXPECT_EQ(s.MinulyStavOdpovedi3, 2);
  EXPECT_TRUE(s.vypadek);
  EXPECT_EQ(s.VyslaneAvail, 5);
  EXPECT_EQ(s.MinulyPocVypadkuMsg, 6);
  EXPECT_EQ(s.MinTech, -1);
  EXPECT_EQ(s.RxAccount, 9000000000);
  EXPECT_EQ(s.TxAccount, 0);
  // 300 s period plus 60 s grace.
  EXPECT_EQ(s.Timeout, 360);
  EXPECT_EQ(s.accounting_start_alt, 7);
  EXPECT_TRUE(s.ReadDescription && s.ProvestInsert && s.KontrolovatUptime && s.NastavCasovac);
  EXPECT_EQ(t_->Tables.HistIndexOf(9), h);

  // A later reading: the same record, its accounting-day changes listed once per SIM.
  t_->Db.PrvniCteniDevices = false;
  d.accounting_start = 3;
  d.accounting_start_alt2 = 4;
  d.health = 0;
  EXPECT_EQ(FindOrAddDeviceState(*t_, d, 1, found), h);
  EXPECT_TRUE(found);
  EXPECT_EQ(t_->Tables.idx_account_start, std::vector<int32_t>{1});
  // The day is still 7, as stored by the first call, so nothing is listed.
  EXPECT_TRUE(t_->Tables.idx_account_start_alt.empty());
  EXPECT_EQ(t_->Tables.idx_account_start_alt2, std::vector<int32_t>{1});
  EXPECT_EQ(t_->Tables.Hist[static_cast<size_t>(h)].StavOdpovedi1, 2) << "kept after the first";
}

TEST_F(DeviceStateTest, GroupsOnceEach) {
  AddGroupIfMissing(*t_, 4);
  AddGroupIfMissing(*t_, 2);
  AddGroupIfMissing(*t_, 4);
  ASSERT_EQ(t_->Tables.ParGroups.size(), 2u);
  // Index 1 shows that groups keep their order of arrival, unsorted.
  EXPECT_EQ(FindGroupIndex(*t_, 2), 1);
  EXPECT_EQ(FindGroupIndex(*t_, 3), -1);
}

}  // namespace
}  // namespace kv
