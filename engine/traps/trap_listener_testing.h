// The trap listener's test fixture, shared by its own tests and the engine thread's test of
// the silence countdown: a listener on a free port of its own, datagrams and trap records of a
// router. Tests only.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine_testing.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/traps/trap_listener.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "platform/temp_folder.h"
#include "platform/test_program_env.h"
#include "protocols/asn1util.h"

namespace kv::testing {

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

inline int FreeUdpPort() {
  TUDPBlockSocket s;
  s.Bind("127.0.0.1", "0");
  return s.GetLocalSinPort();
}

inline std::string TrapDatagram(int bindings, const std::string& agent = "10.1.2.3") {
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

// ---- the trap records ----

inline TSNMPRec RouterTrap(const std::string& enterprise, const std::string& mac) {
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

inline const std::string kMac("\x02\x00\x5E\x10\x00\x01", 6);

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

}  // namespace kv::testing
