#include "engine/trap_listener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/globals.h"
#include "engine/main_thread.h"
#include "engine/oid_table.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "protocols/asn1util.h"

namespace kv {
namespace {

using testing::CountOf;
using testing::LogTexts;
using testing::WaitUntil;

// A listener that records what it would hand on.
class RecordingTrap : public TSnmpTrap {
 public:
  struct Seen {
    std::string sender, enterprise, agent, community;
    int32_t specific = 0;
    int bindings = 0;
  };
  std::vector<Seen> Taken() {
    std::lock_guard<std::mutex> lock(lock_);
    return seen_;
  }

 protected:
  bool Deliver(const TSNMPRec& trap, const std::string& sender) override {
    std::lock_guard<std::mutex> lock(lock_);
    seen_.push_back({sender, trap.OldTrapEnterprise, trap.OldTrapHost, trap.Community,
                     trap.OldTrapSpec, trap.MIBCount()});
    return true;
  }

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

int FreeUdpPort() {
  TUDPBlockSocket s;
  s.Bind("127.0.0.1", "0");
  return s.GetLocalSinPort();
}

std::string TrapDatagram(int bindings, const std::string& agent = "10.1.2.3") {
  TSNMPRec r;
  r.Version = 0;
  r.PDUType = kPduTrap;
  r.Community = "public";
  r.OldTrapEnterprise = "1.3.6.1.4.1.32473.1.2";
  r.OldTrapHost = agent;
  r.OldTrapGen = 6;
  r.OldTrapSpec = 7;
  for (int i = 0; i < bindings; ++i) r.MIBAdd("1.3.6.1.4.1.32473.4.17.0", "12345", kBerTimeTicks);
  return r.EncodeBuf();
}

class TrapListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSockets();
    NewPort();
    TrapHeartbeat.store(0);
    TrapRestartPeriod.store(3600);
    TrapRestartCountdown.store(3600);
    LogTrap.store(false);
    LogThread.store(false);
  }
  void TearDown() override {
    if (listener_) listener_->Stop();
    SetTrapPort("");
  }
  // A port that was free a moment ago; another test running beside may take it first, so the
  // listeners below try again on a new one when their bind fails.
  void NewPort() {
    port_ = std::to_string(FreeUdpPort());
    SetTrapPort(port_);
  }
  RecordingTrap& StartListener(int waitMs = 100, bool mustBind = true) {
    for (int attempt = 0;; ++attempt) {
      listener_ = std::make_unique<RecordingTrap>();
      if (listener_->Bound() || !mustBind || attempt == 5) break;
      NewPort();
    }
    listener_->WaitMs = waitMs;
    listener_->Start();
    return *listener_;
  }
  // StartTrapListener on a port that it could bind.
  void StartEngineListener() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      StartTrapListener();
      if (RunningTrapListener()->Bound()) return;
      StopTrapListener();
      NewPort();
    }
    StartTrapListener();
  }
  bool Send(const std::string& datagram, const std::string& from = "127.0.0.1") {
    TUDPBlockSocket s;
    return s.Bind(from, "0") && s.SendTo(datagram, "127.0.0.1", port_);
  }

  ScopedTempFolder dir_;
  std::string port_;
  std::unique_ptr<RecordingTrap> listener_;
  ScopedProgramFolder folderScope_{dir_.Path()};
};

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

// ---- the trap records ----

TSNMPRec RouterTrap(const std::string& enterprise, const std::string& mac) {
  TSNMPRec r;
  r.Version = 0;
  r.PDUType = kPduTrap;
  r.Community = "trapcomm";
  r.OldTrapEnterprise = enterprise;
  r.OldTrapHost = "10.0.0.9";
  r.OldTrapSpec = 3;
  if (mac != "-") r.MIBAdd("1.3.6.1.2.1.2.2.1.6.1", mac, kBerOctetString);
  r.MIBAdd("1.3.6.1.2.1.2.2.1.10.2", "1000", kBerCounter32);
  r.MIBAdd("1.3.6.1.4.1.32473.4.19.0", "2", kBerInteger);  // SIM number (kind 30)
  r.MIBAdd("1.3.6.1.4.1.32473.4.22.0", "5", kBerInteger);  // period
  r.MIBAdd("1.3.6.1.4.1.32473.9.9.0", "x", kBerInteger);   // not in the table
  return r;
}

const std::string kMac("\x02\x00\x5E\x10\x00\x01", 6);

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

class TrapSlotsTest : public TrapListenerTest {
 protected:
  void TearDown() override {
    StopTrapListener();
    FreeTrapSlots();
    TrapListenerTest::TearDown();
  }
  std::string Trap(int i) {
    TSNMPRec r = RouterTrap("1.3.6.1.4.1.32473.1.5", kMac);
    r.OldTrapSpec = i;
    return r.EncodeBuf();
  }
};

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

// The engine counts the silence down once a second on its own clock: with TrapRestartPeriod
// 3600 and no trap, the socket is re-opened 3600 s after the records were made; the listener
// sets the heartbeat that the engine counts down again while it waits. The 11-second job tries
// to connect (there is no server here), and every attempt reads the log switches again from
// the settings file and then from its backup copy, so both switch the thread log on.
TEST_F(TrapSlotsTest, EngineClockRunsTheSilenceDownAndTheListenerReopens) {
  for (const std::string& ini : {IniFilePath(), IniBackupPath()})
    ASSERT_TRUE(WriteFileBytes(ini, "[WarningCfg]\r\nlog_thread=1\r\n"));
  ManualClock clock(EncodeDate(2026, 5, 4) + EncodeTime(8, 0, 0, 0), 1000);
  SetClock(&clock);
  auto engine = std::make_unique<TMainThread>();
  engine->Stav.store(kStavStopped);  // only the timed jobs run
  engine->TLastTick = GetTickCount();
  LogThread.store(true);
  TrapRestartPeriod.store(3600);
  TrapSlotCount.store(300);
  CreateTrapSlots();
  StartEngineListener();
  RunningTrapListener()->WaitMs = 50;
  auto restarts = [&] { return CountOf(LogTexts(dir_.Path(), "trap.log"), "Udp socket restart"); };
  for (int s = 1; s < 3600; ++s) {
    clock.Advance(1000);
    engine->Turn();
  }
  EXPECT_EQ(TrapRestartCountdown.load(), 1);
  EXPECT_EQ(restarts(), 0);
  // The turns ran down the heartbeat far faster than real seconds; the listener sets it again.
  EXPECT_TRUE(WaitUntil([] { return TrapHeartbeat.load() == 100; }));
  clock.Advance(1000);
  engine->Turn();
  ASSERT_TRUE(WaitUntil([&] { return restarts() == 1; }));
  EXPECT_EQ(TrapRestartCountdown.load(), 3660);
  EXPECT_TRUE(RunningTrapListener()->Bound());
  // A trap after the re-open is taken.
  ASSERT_TRUE(Send(Trap(7)));
  EXPECT_TRUE(WaitUntil([] { return TrapSlots[0]->Valid.load(); }));
  StopTrapListener();
  engine.reset();
  SetClock(nullptr);
}

}  // namespace
}  // namespace kv
