// The trap listener: routers in trap mode report by SNMPv1 traps instead of being polled.
//
// TSnmpTrap is one thread that receives traps on UDP port 162 (TrapPort()), decodes each
// datagram into its SNMP record and hands it on through Deliver. It also keeps the engine's
// two trap counters: TrapHeartbeat is set to 100 on every pass (the engine writes its heartbeat
// row only while it is above 0), and when TrapRestartCountdown has run down to 0 (no trap for
// longer than the shortest trap period) the socket is closed and bound again.
//
// Ownership and thread rule: the engine thread creates the listener (StartTrapListener), starts
// it, and stops it (Stop: terminate, close the socket so that a waiting receive returns, wait
// for the thread) before anything the listener uses goes. The socket and the SNMP record belong
// to the listener thread; another thread touches only the socket's CloseSocket (in Stop).
//
// Failure model: undecodable datagrams and datagrams without bindings are ignored. A failed
// bind is logged once (until a bind succeeds again) and shows as silence until the next
// re-open; the loop goes on waiting and never spins.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "platform/thread.h"
#include "protocols/snmpsend.h"

namespace kv {

// The UDP port of the trap listener: the one given to SetTrapPort, else the environment
// variable KV_TRAP_PORT, else "162". Port 162 needs root or CAP_NET_BIND_SERVICE.
std::string TrapPort();
// Sets the port for the listeners created afterwards; an empty text restores the default.
void SetTrapPort(const std::string& port);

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
  // How long one pass waits for a datagram, in ms (tests shorten it).
  int WaitMs = 10000;
  // Traps taken (decoded, with bindings) and of those the ones handed on; written by the
  // listener, read by anyone (diagnostics and the benchmark).
  std::atomic<uint64_t> Received{0};
  std::atomic<uint64_t> HandedOver{0};

 protected:
  void Execute() override;
  // Hands one decoded trap (with at least one binding) on; `sender` is the datagram's
  // source address. False when it was not handed on.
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

}  // namespace kv
