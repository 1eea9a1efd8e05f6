/*
 * Checks the rounding, the lookup, the sums, the statement text and the period reset against
 * values worked out by hand. The fixture sets up three groups and four state records, and most
 * cases feed slot 0 through the Summary functions. The statement is compared as a whole, so a
 * change of column order or number format fails here.
 */
#include "engine/results/group_summaries.h"

#include <gtest/gtest.h>

#include "engine/core/engine_testing.h"

#include "engine/core/engine_context.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"

namespace kv {
namespace {

constexpr char kHead[] =
    "Insert INTO summary (group_id,time,device_working,average_latency,average_level,"
    "availability,packetloss) VALUES (";

class GroupSummaries : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ids are neither sorted nor equal to their slots, so a lookup that mixes up id and index
    // is noticed.
    for (int32_t id : {7, 3, 9}) {
      TGroupsPar g;
      g.IdGroup = id;
      g.Perioda = 60;
      t_.Tables.ParGroups.push_back(g);
    }
    t_.Tables.Hist.resize(4);
  }

  // The order of these members matters: dir_ must exist before folderScope_ takes its path, and
  // members are destroyed in reverse, so the scope ends first.
  ScopedTempFolder dir_;
  testing::TTestEngine t_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST(GroupSummaryRounding, HalvesGoToTheEvenNeighbour) {
  struct Case {
    double v;
    int64_t r;
  };
  // Covers ties on both sides of zero, values just beside a tie, and a tie beyond 32 bits; 5e12 +
  // 0.5 is exact in a double, so it is a real tie.
  for (Case c : {Case{2.5, 2}, Case{3.5, 4}, Case{2.4999, 2}, Case{2.5001, 3}, Case{-2.5, -2},
                 Case{-3.5, -4}, Case{-71.6, -72}, Case{0, 0}, Case{5e12 + 0.5, 5000000000000}})
    EXPECT_EQ(RoundHalfEven(c.v), c.r) << c.v;
}

TEST_F(GroupSummaries, GroupParIndexFindsTheFirstEntry) {
  EXPECT_EQ(GroupParIndex(t_.Tables.ParGroups, 7), 0);
  EXPECT_EQ(GroupParIndex(t_.Tables.ParGroups, 9), 2);
  EXPECT_EQ(GroupParIndex(t_.Tables.ParGroups, 4), -1);
  t_.Tables.ParGroups.clear();
  EXPECT_EQ(GroupParIndex(t_.Tables.ParGroups, 7), -1);
  // The feeders ignore a group without an entry.
  SummaryAddAnswer(t_.Tables.ParGroups, -1, 0);
  SummaryAddLoss(t_.Tables.ParGroups, -1, 0, 50);
  // The list is empty here, so slot 5 tests the upper bound as -1 tests the lower one.
  SummaryAddLevelLatency(t_.Tables.ParGroups, 5, -70, 100);
}

TEST_F(GroupSummaries, AGroupWithNothingPolledWritesZeros) {
  // Slot 1 holds group 3. The shares are padded to four characters, hence the space before 0.0.
  EXPECT_EQ(GroupSummaryStatement(t_.Tables.ParGroups, t_.Tables.Hist, 1),
            std::string(kHead) + "3,Now(),0,0,0, 0.0, 0.0)");
}

TEST_F(GroupSummaries, AveragesOfAnsweredPollsAndDevicesSeenOnce) {
  t_.Tables.Hist[1].avail = 100;
  t_.Tables.Hist[2].avail = 50;
  t_.Tables.Hist[3].avail = 12.25;
  // Device 1 answers three times, device 2 once, device 3 never (two unanswered polls).
  for (int32_t latency : {100, 200, 301}) {
    SummaryAddAnswer(t_.Tables.ParGroups, 0, 1);
    SummaryAddLevelLatency(t_.Tables.ParGroups, 0, -70, latency);
    SummaryAddLoss(t_.Tables.ParGroups, 0, 1, 0);
  }
  SummaryAddAnswer(t_.Tables.ParGroups, 0, 2);
  SummaryAddLevelLatency(t_.Tables.ParGroups, 0, -73, 100);
  SummaryAddLoss(t_.Tables.ParGroups, 0, 2, 10);
  // Device 3 gets loss samples only: it is one of the three in the availability average but not
  // among the 2 working devices.
  SummaryAddLoss(t_.Tables.ParGroups, 0, 3, 40);
  SummaryAddLoss(t_.Tables.ParGroups, 0, 3, 50);
  // latency 701/4 = 175.25; level -283/4 = -70.75; availability (100+50+12.25)/3 = 54.08;
  // loss 100/6 = 16.67.
  EXPECT_EQ(GroupSummaryStatement(t_.Tables.ParGroups, t_.Tables.Hist, 0),
            std::string(kHead) + "7,Now(),2,175,-71,54.1,16.7)");
}

TEST_F(GroupSummaries, SumsBeyondThirtyOneBits) {
  TGroupsPar& g = t_.Tables.ParGroups[0];
  // Three times 2000000000 is 6000000000, more than 32 bits hold, while the average fits again.
  for (int i = 0; i < 3; ++i) {
    SummaryAddAnswer(t_.Tables.ParGroups, 0, 1);
    SummaryAddLevelLatency(t_.Tables.ParGroups, 0, -100, 2000000000);
  }
  EXPECT_EQ(g.OdezvaPrum, 6000000000LL);
  EXPECT_EQ(GroupSummaryStatement(t_.Tables.ParGroups, t_.Tables.Hist, 0),
            std::string(kHead) + "7,Now(),1,2000000000,-100, 0.0, 0.0)");
}

TEST_F(GroupSummaries, ResetAtTheEndOfThePeriodEvenWithoutAConnection) {
  TGroupsPar& g = t_.Tables.ParGroups[0];
  g.Perioda = 3;
  SummaryAddAnswer(t_.Tables.ParGroups, 0, 1);
  SummaryAddLoss(t_.Tables.ParGroups, 0, 1, 20);
  WriteGroupSummaries(t_);
  WriteGroupSummaries(t_);
  // Two of three ticks have passed, so the sums must still be there.
  EXPECT_EQ(g.Time, 2);
  EXPECT_EQ(g.PocVzorku, 1);
  WriteGroupSummaries(t_);  // the third tick ends the period: no connection, no row
  EXPECT_EQ(g.Time, 0);
  EXPECT_EQ(g.PocVzorku, 0);
  EXPECT_EQ(g.VzorkuLoss, 0);
  EXPECT_EQ(g.Loss, 0);
  EXPECT_TRUE(g.SeznamId.empty());
  EXPECT_TRUE(g.SeznamOnline.empty());
  EXPECT_EQ(t_.Tables.ParGroups[1].Time, 3);  // the others go on counting
  // A period of 1 or less ends at every tick.
  t_.Tables.ParGroups[1].Perioda = 0;
  // Time goes from 3 to 4, which is not below a period of 0, so the entry is reset in this call.
  WriteGroupSummaries(t_);
  EXPECT_EQ(t_.Tables.ParGroups[1].Time, 0);
}

}  // namespace
}  // namespace kv
