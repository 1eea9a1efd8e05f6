#include "engine/trap_listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/globals.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"

namespace kv {

namespace {

std::mutex g_portLock;
std::string g_port;  // set by SetTrapPort; empty = not set

// A pass without a datagram first sleeps this long.
constexpr uint32_t kIdleSleepMs = 3;
// The wait for a datagram is cut into slices of this length so that Terminate is seen soon.
constexpr int kWaitSliceMs = 250;
// The receive buffer asked for: a burst of traps waits in the kernel rather than being lost.
constexpr int kReceiveBufferBytes = 4 << 20;

}  // namespace

std::string TrapPort() {
  {
    std::lock_guard<std::mutex> lock(g_portLock);
    if (!g_port.empty()) return g_port;
  }
  if (const char* env = std::getenv("KV_TRAP_PORT"); env != nullptr && *env != '\0') return env;
  return "162";
}

void SetTrapPort(const std::string& port) {
  std::lock_guard<std::mutex> lock(g_portLock);
  g_port = port;
}

TSnmpTrap::TSnmpTrap() : TThread("TSnmpTrap") {
  BindSocket();
}

TSnmpTrap::~TSnmpTrap() {
  Stop();
}

void TSnmpTrap::Stop() {
  Terminate();
  MainUdpSocket.CloseSocket();
  WaitFor();
}

bool TSnmpTrap::BindSocket() {
  const std::string port = TrapPort();
  bound_ = MainUdpSocket.Bind("0.0.0.0", port);
  if (!bound_) {
    if (!bindFailureLogged_)
      WriteLog("Err trap port bind 0.0.0.0:" + port + " (" + MainUdpSocket.LastErrorText() + ")");
    bindFailureLogged_ = true;
    MainUdpSocket.CloseSocket();
    return false;
  }
  bindFailureLogged_ = false;
  const int fd = MainUdpSocket.Handle();
  int size = kReceiveBufferBytes;
  // The forced form passes the system's limit and needs CAP_NET_ADMIN; the plain one is capped.
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return true;
}

bool TSnmpTrap::WaitForDatagram() {
  int left = WaitMs;
  while (left > 0 && !Terminated()) {
    const int slice = std::min(left, kWaitSliceMs);
    if (MainUdpSocket.IsOpen()) {
      if (MainUdpSocket.CanRead(slice)) return true;
      // A socket that fails at once (closed by Stop) must not make the loop spin.
      if (MainUdpSocket.LastError() != 0) Sleep(static_cast<uint32_t>(slice));
    } else {
      Sleep(static_cast<uint32_t>(slice));
    }
    left -= slice;
  }
  return false;
}

void TSnmpTrap::Execute() {
  bool received = false;  // the last pass took a datagram: more may be waiting
  while (!Terminated()) {
    if (!received) Sleep(kIdleSleepMs);
    received = false;
    TrapHeartbeat.store(100, std::memory_order_release);

    if (TrapRestartCountdown.load(std::memory_order_acquire) == 0) {
      MainUdpSocket.CloseSocket();
      BindSocket();
      TrapRestartCountdown.store(TrapRestartPeriod.load(std::memory_order_acquire) + 60,
                                 std::memory_order_release);
      if (LogThread.load(std::memory_order_acquire)) WriteTrapLog("Udp socket restart");
    }

    if (!WaitForDatagram()) continue;
    std::string datagram = MainUdpSocket.RecvPacket(0);
    if (MainUdpSocket.LastError() != 0) continue;
    received = true;
    if (!SNMP.DecodeBuf(datagram) || SNMP.MIBCount() == 0) continue;

    const std::string sender = MainUdpSocket.GetRemoteSinIP();
    if (LogTrap.load(std::memory_order_acquire)) WriteTrapLog(sender);
    TrapRestartCountdown.store(TrapRestartPeriod.load(std::memory_order_acquire) + 60,
                               std::memory_order_release);
    Received.fetch_add(1, std::memory_order_relaxed);
    if (Deliver(SNMP, sender)) HandedOver.fetch_add(1, std::memory_order_relaxed);
  }
}

bool TSnmpTrap::Deliver(const TSNMPRec&, const std::string&) {
  return false;
}

}  // namespace kv
