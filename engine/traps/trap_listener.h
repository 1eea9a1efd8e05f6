// The trap listener: routers in trap mode report by SNMPv1 traps instead of being polled.
//
// TSnmpTrap is one thread that receives traps on UDP port 162 (TrapPort()), decodes each
// datagram into its SNMP record and fills the first free trap record with it (Deliver), which
// the engine thread then processes (trap_processing.h). It also keeps the engine's two trap
// counters: TrapHeartbeat is set to 100 on every pass (the engine writes its heartbeat row only
// while it is above 0), and when TrapRestartCountdown has run down to 0 (no trap for longer
// than the shortest trap period) the socket is closed and bound again.
//
// Ownership: this unit owns the trap records and the one listener. The engine thread creates
// the records (CreateTrapSlots) and starts the listener in state 1; the window's thread stops
// the listener and then frees the records in StopMainThread, after the engine thread has
// ended. (The spare record for silent trap-mode devices is TEngineTables::SpareSnmpThread.)
// The listener's socket and SNMP record belong to the listener thread; another thread touches
// only the socket's CloseSocket (in Stop).
//
// Hand-over of a trap record: free while Valid is false. The listener writes only free records
// and publishes a filled one with Valid true (release); the engine reads Valid with acquire,
// owns the record while it is set and clears it (release) when done; the listener tests it
// with acquire before it writes.
//
// Failure model: undecodable datagrams, datagrams without bindings and every message that is
// not an SNMPv1 Trap PDU are ignored; a trap
// that finds no free record is dropped (counted, no log line). A failed bind is logged once
// (until a bind succeeds again) and shows as silence until the next re-open; the loop goes on
// waiting and never spins.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/poll_worker.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "protocols/snmpsend.h"

namespace kv {

constexpr int32_t kMaxTrapSlots = 500;

// TrapSlots: created by CreateTrapSlots (engine thread) before the listener starts, freed by
// FreeTrapSlots (window's thread) after it stopped; each record is shared by the hand-over
// rule above. Record number n (its Tag) is TrapSlots[n - 1].
extern std::array<std::unique_ptr<TSnmpThread>, kMaxTrapSlots> TrapSlots;
// TrapSlotCount: set by the engine thread (300) before CreateTrapSlots.
extern std::atomic<int32_t> TrapSlotCount;

// The UDP port of the trap listener: the one given to SetTrapPort, else the environment
// variable KV_TRAP_PORT, else "162". Port 162 needs root or CAP_NET_BIND_SERVICE.
std::string TrapPort();
// Sets the port for the listeners created afterwards; an empty text restores the default.
void SetTrapPort(const std::string& port);

// True for the only messages the listener takes: SNMPv1 messages holding a Trap PDU. A
// request, a response, a version-2c or version-3 notification and the like are no trap of a
// router in trap mode, whatever bindings they carry.
bool IsVersion1Trap(const TSNMPRec& message);

// Fills a trap record from one decoded trap: its community, specific code, the sender and
// agent addresses, the enterprise and its model name, every binding by its OID kind, and the
// first-model rule (no SIM number for the first model). Every value of the previous trap is
// cleared first. True when the trap carries a non-empty MAC address, i.e. when the record is
// to be handed over.
bool FillTrapRecord(const TSNMPRec& trap, const std::string& sender, TSnmpThread& record);

class TSnmpTrap : public TThread {
 public:
  // Creates the socket and the SNMP record and binds the socket to 0.0.0.0:TrapPort(). The
  // owner starts the thread (Start) afterwards.
  TSnmpTrap();
  ~TSnmpTrap() override;

  // Asks the loop to end, closes the socket (a waiting receive returns) and waits until the
  // thread has ended. Owner's thread only; safe to call twice.
  void Stop();

  // True after a successful bind, until the socket is closed again (listener thread).
  bool Bound() const { return bound_; }

  TUDPBlockSocket MainUdpSocket;
  TSNMPRec SNMP;
  // How long one pass waits for a datagram, in ms (tests shorten it, also while it runs).
  std::atomic<int> WaitMs{10000};
  // Traps taken (decoded, with bindings), handed over in a record, and dropped because every
  // record was busy; written by the listener, read by anyone (diagnostics, the benchmark).
  std::atomic<uint64_t> Received{0};
  std::atomic<uint64_t> HandedOver{0};
  std::atomic<uint64_t> Dropped{0};

 protected:
  void Execute() override;
  // Hands one decoded trap (with at least one binding) on; `sender` is the datagram's source
  // address. This one fills the first free trap record. False when it was not handed on.
  virtual bool Deliver(const TSNMPRec& trap, const std::string& sender);

 private:
  // Binds the socket to 0.0.0.0 and the trap port and enlarges its receive buffer; a failure
  // is logged the first time after a success (or at the first bind).
  bool BindSocket();
  // Waits at most WaitMs for a datagram, in short slices so that Terminate is seen soon.
  bool WaitForDatagram();

  bool bound_ = false;
  bool bindFailureLogged_ = false;
};

// The engine's listener while it runs (between StartTrapListener and StopTrapListener), for
// diagnostics; nullptr otherwise.
TSnmpTrap* RunningTrapListener();

// Creates TrapSlotCount records (at most kMaxTrapSlots), each a plain TSnmpThread with Active
// and Valid false, Tag its number and Trap true, and sets TrapRestartCountdown to
// TrapRestartPeriod. Does nothing while a listener runs.
void CreateTrapSlots();
// Frees every trap record. Called after StopTrapListener.
void FreeTrapSlots();
// Creates and starts the one listener of the engine (nothing when it runs already).
void StartTrapListener();
// Stops the listener (see TSnmpTrap::Stop) and frees it; nothing when none runs.
void StopTrapListener();

}  // namespace kv
