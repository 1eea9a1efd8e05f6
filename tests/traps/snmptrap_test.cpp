// Real version-1 traps from net-snmp's snmptrap to the engine's trap listener, read back from
// the trap records as the engine thread would take them.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/traps/trap_listener.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "tests/traps/snmptrap.h"

namespace kv {
namespace {

using testing::SendSnmpTrap;
using testing::WaitUntil;

const char* kMacBinding = " 1.3.6.1.2.1.2.2.1.6.1 x 02005E100001";
const char* kSimOne = " 1.3.6.1.4.1.32473.4.19.0 i 1";
const char* kPeriod5 = " 1.3.6.1.4.1.32473.4.22.0 i 5";

class SnmptrapToListener : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    TrapRestartPeriod.store(3600);
    TrapSlotCount.store(3);
    CreateTrapSlots();
    // A port that was free a moment ago; a test running beside may take it first.
    for (int attempt = 0; attempt < 5; ++attempt) {
      TUDPBlockSocket probe;
      probe.Bind("127.0.0.1", "0");
      port_ = std::to_string(probe.GetLocalSinPort());
      probe.CloseSocket();
      SetTrapPort(port_);
      StartTrapListener();
      if (RunningTrapListener()->Bound()) break;
      StopTrapListener();
    }
    ASSERT_NE(RunningTrapListener(), nullptr);
    ASSERT_TRUE(RunningTrapListener()->Bound());
  }
  void TearDown() override {
    StopTrapListener();
    FreeTrapSlots();
    SetTrapPort("");
  }
  // Sends one trap and waits until the listener has taken it; true when it was handed over
  // (in record 1, which the test then owns until Release).
  bool Trap(const std::string& enterprise, const std::string& agent, const std::string& bindings) {
    const uint64_t before = RunningTrapListener()->Received.load();
    EXPECT_TRUE(SendSnmpTrap(port_, enterprise, agent, bindings));
    EXPECT_TRUE(WaitUntil([&] { return RunningTrapListener()->Received.load() > before; }));
    return TrapSlots[0]->Valid.load();
  }
  TSnmpThread& Record() { return *TrapSlots[0]; }
  void Release() { TrapSlots[0]->Valid.store(false); }

  ScopedTempFolder dir_;
  std::string port_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

TEST_F(SnmptrapToListener, TrapWithAMacIsHandedOverWithItsAddresses) {
  ASSERT_TRUE(Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1",
                   std::string(kMacBinding) + kPeriod5 + " 1.3.6.1.2.1.2.2.1.10.2 c 4000000000"));
  TSnmpThread& r = Record();
  EXPECT_TRUE(r.Trap);
  EXPECT_FALSE(r.Active.load());
  EXPECT_FALSE(r.TimeOut);
  EXPECT_EQ(r.GetRemoteSinIP, "127.0.0.1");
  EXPECT_EQ(r.OldTrapHost, "127.0.0.1");
  EXPECT_EQ(r.Community, "public");
  EXPECT_EQ(r.OldTrapSpec, 1);
  EXPECT_EQ(r.data.mac, std::string("\x02\x00\x5E\x10\x00\x01", 6));
  EXPECT_EQ(r.data.period, "5");
  EXPECT_EQ(r.data.rx, "4000000000");
  EXPECT_EQ(r.data.uni_name, ModelName(5));
  Release();

  // Through an address translation the agent address inside differs from the sender.
  ASSERT_TRUE(Trap("1.3.6.1.4.1.32473.1.5", "10.1.2.3", kMacBinding));
  EXPECT_EQ(Record().GetRemoteSinIP, "127.0.0.1");
  EXPECT_EQ(Record().OldTrapHost, "10.1.2.3");
  EXPECT_EQ(Record().data.period, "");  // a trap without period
}

TEST_F(SnmptrapToListener, TrapWithoutMacOrWithAnEmptyOneIsNotHandedOver) {
  EXPECT_FALSE(Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1", kPeriod5));
  EXPECT_FALSE(Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1",
                    std::string(" 1.3.6.1.2.1.2.2.1.6.1 s ''") + kPeriod5));
  EXPECT_EQ(RunningTrapListener()->HandedOver.load(), 0u);
  // The records stay free for the next trap.
  EXPECT_TRUE(Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1", kMacBinding));
}

TEST_F(SnmptrapToListener, SimNumberOfTheFirstModelAndOfTheTrapBefore) {
  ASSERT_TRUE(Trap("1.3.6.1.4.1.32473.1.2", "127.0.0.1", std::string(kMacBinding) + kSimOne));
  EXPECT_EQ(Record().data.uni_name, FirstModelName());
  EXPECT_EQ(Record().data.num_sim, "");
  EXPECT_EQ(Record().Pref1, 1);
  Release();

  ASSERT_TRUE(Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1", std::string(kMacBinding) + kSimOne));
  EXPECT_EQ(Record().data.num_sim, "1");
  EXPECT_EQ(Record().Pref1, 1);
  Release();

  // The next trap without kind 30 in the same record: no SIM number is left over.
  ASSERT_TRUE(Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1",
                   std::string(kMacBinding) + " 1.3.6.1.4.1.32473.4.22.0 i 0"));
  EXPECT_EQ(Record().data.num_sim, "");
  EXPECT_EQ(Record().Pref1, 0);
  EXPECT_EQ(Record().data.period, "0");
}

TEST_F(SnmptrapToListener, CoordinatesArriveAsDecimalDegrees) {
  ASSERT_TRUE(
      Trap("1.3.6.1.4.1.32473.1.5", "127.0.0.1",
           std::string(kMacBinding) +
               " 1.3.6.1.4.1.32473.7.2.0 s 4916.4500N 1.3.6.1.4.1.32473.7.3.0 s 01630.0000W"));
  EXPECT_TRUE(Record().data_rec.latitude);
  EXPECT_TRUE(Record().data_rec.longitude);
  EXPECT_EQ(Record().data.latitude, "49.274166666666666");
  EXPECT_EQ(Record().data.longitude, "-16.500000000000000");
}

}  // namespace
}  // namespace kv
