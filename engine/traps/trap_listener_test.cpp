#include "engine/traps/trap_listener.h"

#include "engine/traps/trap_listener_testing.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "protocols/asn1util.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::FreeUdpPort;
using testing::kMac;
using testing::LogTexts;
using testing::RecordingTrap;
using testing::RouterTrap;
using testing::TrapDatagram;
using testing::TrapListenerTest;
using testing::TrapSlotsTest;
using testing::WaitUntil;

TEST_F(TrapListenerTest, HandsOnDecodedTrapsWithTheSenderAndIgnoresTheRest) {
  LogTrap.store(true);
  RecordingTrap& l = StartListener();
  ASSERT_TRUE(l.Bound());
  ASSERT_TRUE(Send("not an snmp message"));
  ASSERT_TRUE(Send(TrapDatagram(0)));  // no bindings
  ASSERT_TRUE(Send(TrapDatagram(2), "127.0.0.5"));
  ASSERT_TRUE(WaitUntil([&] { return l.Taken().size() == 1; }));
  auto seen = l.Taken()[0];
  EXPECT_EQ(seen.sender, "127.0.0.5");
  EXPECT_EQ(seen.agent, "10.1.2.3");
  EXPECT_EQ(seen.enterprise, "1.3.6.1.4.1.32473.1.2");
  EXPECT_EQ(seen.community, "public");
  EXPECT_EQ(seen.specific, 7);
  EXPECT_EQ(seen.bindings, 2);
  // A trap restarts the silence countdown; the trap log names the sender of the taken trap.
  EXPECT_EQ(TrapRestartCountdown.load(), 3660);
  auto log = LogTexts(dir_.Path(), "trap.log");
  EXPECT_EQ(CountOf(log, "127.0.0.5"), 1);
  EXPECT_EQ(log.size(), 1u);
}

// Port 162 takes only version-1 Trap PDUs: a request, a version-2c notification or an
// answer, each carrying a router's MAC, is no trap (it would add a device or change one).
TEST_F(TrapListenerTest, OnlyVersionOneTrapPdusAreTaken) {
  RecordingTrap& l = StartListener();
  ASSERT_TRUE(l.Bound());
  const std::string mac("\x02\x00\x5E\x10\x00\x01", 6);
  struct {
    int32_t version, pdu;
  } others[] = {{0, kPduGetRequest}, {1, kPduGetRequest},    {1, kPduTrapV2},
                {0, kPduResponse},   {1, kPduInformRequest}, {0, kPduSetRequest}};
  for (const auto& o : others) {
    TSNMPRec r;
    r.Version = o.version;
    r.PDUType = o.pdu;
    r.Community = "public";
    r.ID = 77;
    r.MIBAdd("1.3.6.1.2.1.2.2.1.6.1", mac, kBerOctetString);
    const std::string d = r.EncodeBuf();
    TSNMPRec back;
    ASSERT_TRUE(back.DecodeBuf(d)) << o.version << " " << o.pdu;
    ASSERT_EQ(back.MIBCount(), 1);
    ASSERT_TRUE(Send(d));
  }
  ASSERT_TRUE(Send(TrapDatagram(1), "127.0.0.7"));
  ASSERT_TRUE(WaitUntil([&] { return l.Taken().size() == 1; }));
  EXPECT_EQ(l.Taken()[0].sender, "127.0.0.7");
  EXPECT_EQ(l.Received.load(), 1u);
}

TEST_F(TrapListenerTest, HeartbeatIsRefreshedWhileNothingArrives) {
  StartListener(100);
  for (int i = 0; i < 3; ++i) {
    TrapHeartbeat.store(0);
    ASSERT_TRUE(WaitUntil([] { return TrapHeartbeat.load() == 100; }, 2000));
  }
}

TEST_F(TrapListenerTest, SocketIsReopenedWhenTheCountdownHasRunOut) {
  LogThread.store(true);
  TrapRestartPeriod.store(120);
  RecordingTrap& l = StartListener();
  TrapRestartCountdown.store(0);
  ASSERT_TRUE(WaitUntil([] { return TrapRestartCountdown.load() == 180; }));
  ASSERT_TRUE(WaitUntil(
      [&] { return CountOf(LogTexts(dir_.Path(), "trap.log"), "Udp socket restart") == 1; }));
  // Still listening on the same port after the re-open.
  ASSERT_TRUE(Send(TrapDatagram(1)));
  EXPECT_TRUE(WaitUntil([&] { return l.Taken().size() == 1; }));
}

// The port is taken: the failure is logged once however often the listener re-opens, the loop
// keeps its heartbeat, and once the port is free the next re-open takes it.
TEST_F(TrapListenerTest, FailedBindIsLoggedOnceAndTheNextReopenRecovers) {
  auto blocker = std::make_unique<TUDPBlockSocket>();
  while (!blocker->Bind("0.0.0.0", port_)) NewPort();
  RecordingTrap& l = StartListener(50, false);
  EXPECT_FALSE(l.Bound());
  for (int i = 0; i < 3; ++i) {
    TrapRestartCountdown.store(0);
    ASSERT_TRUE(WaitUntil([] { return TrapRestartCountdown.load() == 3660; }));
  }
  auto errors = [&] {
    int n = 0;
    for (const auto& line : LogTexts(dir_.Path(), "PELRIX.log"))
      n += line.rfind("Err trap port bind 0.0.0.0:" + port_, 0) == 0 ? 1 : 0;
    return n;
  };
  EXPECT_EQ(errors(), 1);
  TrapHeartbeat.store(0);
  EXPECT_TRUE(WaitUntil([] { return TrapHeartbeat.load() == 100; }, 2000));

  blocker.reset();
  TrapRestartCountdown.store(0);
  ASSERT_TRUE(WaitUntil([] { return TrapRestartCountdown.load() == 3660; }));
  ASSERT_TRUE(WaitUntil([&] { return Send(TrapDatagram(1)) && !l.Taken().empty(); }));
  EXPECT_EQ(errors(), 1);
}

TEST_F(TrapListenerTest, StopEndsAWaitingListenerPromptly) {
  StartListener(10000);
  ASSERT_TRUE(WaitUntil([] { return TrapHeartbeat.load() == 100; }));
  auto start = GetTickCount();
  listener_->Stop();
  EXPECT_LT(TicksBetween(start, GetTickCount()), 2000u);
  EXPECT_TRUE(listener_->Finished());
}

TEST(TrapRecord, FillTakesTheTrapAndNothingOfThePreviousOne) {
  TSnmpThread rec(false, 1);
  rec.data.tx = "old";
  rec.data_rec.tx = true;
  rec.data.latitude = "49.1";
  rec.data_rec.latitude = true;
  rec.Odezva = 77;
  rec.DotazSwitch1 = true;
  ASSERT_TRUE(FillTrapRecord(RouterTrap("1.3.6.1.4.1.32473.1.5", kMac), "192.0.2.7", rec));
  EXPECT_EQ(rec.Community, "trapcomm");
  EXPECT_EQ(rec.OldTrapSpec, 3);
  EXPECT_EQ(rec.GetRemoteSinIP, "192.0.2.7");
  EXPECT_EQ(rec.OldTrapHost, "10.0.0.9");
  EXPECT_EQ(rec.data.uni_oid, "1.3.6.1.4.1.32473.1.5");
  EXPECT_EQ(rec.data.uni_name, ModelName(5));
  EXPECT_EQ(rec.data.mac, kMac);
  EXPECT_TRUE(rec.data_rec.mac);
  EXPECT_EQ(rec.data.rx, "1000");
  EXPECT_EQ(rec.data.period, "5");
  EXPECT_EQ(rec.data.num_sim, "2");
  EXPECT_EQ(rec.Pref1, 2);
  EXPECT_EQ(rec.data.tx, "");
  EXPECT_FALSE(rec.data_rec.tx);
  EXPECT_EQ(rec.data.latitude, "");
  EXPECT_FALSE(rec.data_rec.latitude);
  EXPECT_EQ(rec.Odezva, 0);
  EXPECT_FALSE(rec.DotazSwitch1);

  // The next trap has no SIM number: the SIM of the previous one does not stay.
  TSNMPRec next = RouterTrap("1.3.6.1.4.1.32473.1.5", kMac);
  next.MIBDelete(2);
  ASSERT_TRUE(FillTrapRecord(next, "192.0.2.7", rec));
  EXPECT_EQ(rec.Pref1, 0);
  EXPECT_EQ(rec.data.num_sim, "");
}

TEST(TrapRecord, OnlyATrapWithAMacIsHandedOver) {
  TSnmpThread rec(false, 1);
  EXPECT_FALSE(FillTrapRecord(RouterTrap("1.3.6.1.4.1.32473.1.5", "-"), "192.0.2.7", rec));
  EXPECT_FALSE(FillTrapRecord(RouterTrap("1.3.6.1.4.1.32473.1.5", ""), "192.0.2.7", rec));
  EXPECT_TRUE(FillTrapRecord(RouterTrap("1.3.6.1.4.1.32473.1.5", kMac), "192.0.2.7", rec));
}

// The first model's SIM number is not taken (Pref1 keeps it), whether the model comes from the
// enterprise or, without one, from the description.
TEST(TrapRecord, FirstModelLosesItsSimNumber) {
  TSnmpThread rec(false, 1);
  ASSERT_TRUE(FillTrapRecord(RouterTrap("1.3.6.1.4.1.32473.1.2", kMac), "192.0.2.7", rec));
  EXPECT_EQ(rec.data.uni_name, FirstModelName());
  EXPECT_EQ(rec.data.num_sim, "");
  EXPECT_EQ(rec.Pref1, 2);

  TSNMPRec byDescription = RouterTrap("1.3.6.1.4", kMac);
  byDescription.MIBAdd("1.3.6.1.2.1.1.1.0", LowerCase(FirstModelName()) + " 3.1.5",
                       kBerOctetString);
  ASSERT_TRUE(FillTrapRecord(byDescription, "192.0.2.7", rec));
  EXPECT_EQ(rec.data.uni_name, "");
  EXPECT_EQ(rec.data.num_sim, "");

  ASSERT_TRUE(FillTrapRecord(RouterTrap("1.3.6.1.4.1.32473.1.3", kMac), "192.0.2.7", rec));
  EXPECT_EQ(rec.data.num_sim, "2");
}

// With every record waiting for the engine the next trap is dropped; a record given back takes
// the next trap; a trap without MAC leaves its record free.
TEST_F(TrapSlotsTest, TrapsFillTheFreeRecordsInOrderAndTheOneTooManyIsDropped) {
  TrapSlotCount.store(300);
  TrapRestartPeriod.store(1800);
  CreateTrapSlots();
  EXPECT_EQ(TrapRestartCountdown.load(), 1800);
  for (int i = 0; i < 300; ++i) {
    ASSERT_NE(TrapSlots[i], nullptr);
    EXPECT_EQ(TrapSlots[i]->Tag, i + 1);
    EXPECT_TRUE(TrapSlots[i]->Trap);
    EXPECT_FALSE(TrapSlots[i]->Valid.load());
  }
  EXPECT_EQ(TrapSlots[300], nullptr);
  StartEngineListener();
  TSnmpTrap* l = RunningTrapListener();
  ASSERT_NE(l, nullptr);
  for (int i = 1; i <= 301; ++i) {
    ASSERT_TRUE(Send(Trap(i)));
    // One at a time, so that the kernel's buffer never decides.
    ASSERT_TRUE(WaitUntil([&] { return l->Received.load() == static_cast<uint64_t>(i); }));
  }
  EXPECT_EQ(l->HandedOver.load(), 300u);
  EXPECT_EQ(l->Dropped.load(), 1u);
  for (int i = 0; i < 300; ++i) {
    EXPECT_TRUE(TrapSlots[i]->Valid.load());
    EXPECT_EQ(TrapSlots[i]->OldTrapSpec, i + 1);
    EXPECT_EQ(TrapSlots[i]->GetRemoteSinIP, "127.0.0.1");
  }

  TrapSlots[41]->Valid.store(false);
  ASSERT_TRUE(Send(RouterTrap("1.3.6.1.4.1.32473.1.5", "-").EncodeBuf()));
  ASSERT_TRUE(WaitUntil([&] { return l->Received.load() == 302; }));
  EXPECT_FALSE(TrapSlots[41]->Valid.load());
  ASSERT_TRUE(Send(Trap(1000)));
  ASSERT_TRUE(WaitUntil([&] { return TrapSlots[41]->Valid.load(); }));
  EXPECT_EQ(TrapSlots[41]->OldTrapSpec, 1000);
  EXPECT_EQ(l->HandedOver.load(), 301u);
  EXPECT_EQ(l->Dropped.load(), 1u);
}

}  // namespace
}  // namespace kv
