#include "engine/traps/trap_listener.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "platform/datetime.h"
#include "platform/logfiles.h"
#include "platform/text.h"

namespace kv {

std::array<std::unique_ptr<TSnmpThread>, kMaxTrapSlots> TrapSlots;
std::atomic<int32_t> TrapSlotCount{0};

namespace {

// The engine's one listener: created by StartTrapListener (engine thread), stopped and freed
// by StopTrapListener (window's thread, after the engine thread has ended).
std::unique_ptr<TSnmpTrap> g_listener;
std::atomic<TSnmpTrap*> g_running{nullptr};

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
  // The listener looks at Terminated between wait slices (a quarter of a second at most); the
  // socket is closed only once it has ended, never under its receive.
  WaitFor();
  MainUdpSocket.CloseSocket();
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
  int left = WaitMs.load(std::memory_order_relaxed);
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
    if (!SNMP.DecodeBuf(datagram) || SNMP.MIBCount() == 0 || !IsVersion1Trap(SNMP)) continue;

    const std::string sender = MainUdpSocket.GetRemoteSinIP();
    if (LogTrap.load(std::memory_order_acquire)) WriteTrapLog(sender);
    TrapRestartCountdown.store(TrapRestartPeriod.load(std::memory_order_acquire) + 60,
                               std::memory_order_release);
    Received.fetch_add(1, std::memory_order_relaxed);
    if (Deliver(SNMP, sender)) HandedOver.fetch_add(1, std::memory_order_relaxed);
  }
}

bool IsVersion1Trap(const TSNMPRec& message) {
  return message.Version == 0 && message.PDUType == kPduTrap;
}

bool FillTrapRecord(const TSNMPRec& trap, const std::string& sender, TSnmpThread& record) {
  record.Community = trap.Community;
  record.OldTrapSpec = trap.OldTrapSpec;
  record.GetRemoteSinIP = sender;
  record.OldTrapHost = trap.OldTrapHost;
  // Nothing of the previous trap may reach this one: its values, its SIM number (Pref1, set
  // by kind 30) and its response time.
  record.data = Toid{};
  record.data_rec = ToidRec{};
  record.Pref1 = 0;
  record.Odezva = 0;
  record.DotazSwitch1 = false;
  record.data.uni_oid = trap.OldTrapEnterprise;
  record.data.uni_name = ModelFromObjectId(trap.OldTrapEnterprise);
  for (const TSNMPMib& b : trap.SNMPMibList()) StoreOidValue(OidKindOf(b.OID), b.Value, record);

  // The first model reports no SIM number that could be trusted.
  std::string model = record.data.uni_name;
  if (model.empty()) {
    std::string version;
    SplitDescription(record.data.description, model, version);
  }
  if (!model.empty() && UpperCase(model) == UpperCase(FirstModelName()))
    record.data.num_sim.clear();
  return record.data_rec.mac && !record.data.mac.empty();
}

bool TSnmpTrap::Deliver(const TSNMPRec& trap, const std::string& sender) {
  const int32_t count = std::clamp(TrapSlotCount.load(std::memory_order_acquire), 0, kMaxTrapSlots);
  for (int32_t i = 0; i < count; ++i) {
    TSnmpThread* record = TrapSlots[static_cast<size_t>(i)].get();
    if (record == nullptr || record->Valid.load(std::memory_order_acquire)) continue;
    // The first free record takes the trap; without a MAC it stays free for the next one.
    if (!FillTrapRecord(trap, sender, *record)) return false;
    record->TimeOut = false;
    record->Active.store(false, std::memory_order_release);
    record->Valid.store(true, std::memory_order_release);
    return true;
  }
  Dropped.fetch_add(1, std::memory_order_relaxed);
  return false;
}

TSnmpTrap* RunningTrapListener() {
  return g_running.load(std::memory_order_acquire);
}

void CreateTrapSlots() {
  if (g_listener) return;
  const int32_t count = std::clamp(TrapSlotCount.load(std::memory_order_acquire), 0, kMaxTrapSlots);
  for (int32_t i = 0; i < count; ++i) {
    auto record = std::make_unique<TSnmpThread>(false, i + 1);
    record->Active.store(false, std::memory_order_release);
    record->Valid.store(false, std::memory_order_release);
    record->Trap = true;
    TrapSlots[static_cast<size_t>(i)] = std::move(record);
  }
  TrapRestartCountdown.store(TrapRestartPeriod.load(std::memory_order_acquire),
                             std::memory_order_release);
}

void FreeTrapSlots() {
  if (g_listener) return;
  for (auto& record : TrapSlots) record.reset();
}

void StartTrapListener() {
  if (g_listener) return;
  g_listener = std::make_unique<TSnmpTrap>();
  g_listener->Start();
  g_running.store(g_listener.get(), std::memory_order_release);
}

void StopTrapListener() {
  if (!g_listener) return;
  g_running.store(nullptr, std::memory_order_release);
  g_listener->Stop();
  g_listener.reset();
}

}  // namespace kv
