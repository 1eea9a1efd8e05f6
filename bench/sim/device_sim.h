// TDeviceSimulator: a fleet of simulated routers in one process, for the benchmarks. One UDP
// socket bound to the wildcard address receives every request sent to any loopback address of
// the fleet; IP_PKTINFO tells which address was asked, and the reply leaves from that address,
// so that a client whose socket is connected to the router accepts it. It answers the engine's
// OIDs (oid_table) over version 1 (community) and version 3 (user-based security with the
// users it is given, through the project's own TSNMPRec), and stays silent for the devices
// that the silence rule names, for addresses outside the fleet and for requests it cannot
// read.
//
// The fleet: device i (0-based) has the address DeviceAddress(base, i); the host part of every
// address avoids .0 and .255. Its readings come from DeviceReadings: fixed (the values of
// tests/support/snmpd_v1.conf, for comparison with net-snmp's agent) or moving (a level and
// counters that change with time and differ per device, and a MAC of its own).
//
// Thread rule: configure, then Open() and Run() (or Start() for serving threads of its own)
// from one thread; Stop() may be called from any thread and makes Run() return within 100 ms.
// Several threads may serve the one socket at once (version-3 keys cost about a millisecond
// each): Answer() keeps no state but an atomic counter and the clock.
//
// Failure model: Open() reports a bind failure by its result (errno text in Error()); a
// datagram that cannot be decoded, or whose user or community is unknown, is dropped and
// counted. No version-3 time window is enforced (the client's boots and time are not checked).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocols/snmpsend.h"

namespace kv::bench {

// Address (host order) of device `index` of a fleet whose addresses start after `base`.
uint32_t DeviceAddress(uint32_t base, uint32_t index);
// Index of the device at `address`, or -1 when the address is not one of the fleet's form.
int64_t DeviceIndex(uint32_t base, uint32_t address);
// Dotted quad of a host-order address, and back (0 for a malformed text).
std::string AddressText(uint32_t address);
uint32_t ParseAddress(std::string_view text);

// One USM user the simulator accepts.
struct TSimUser {
  std::string name;
  TV3Flags level = AuthPriv;
  TV3Auth auth = AuthSHA1;
  std::string authPassword;
  TV3Priv priv = PrivAES;
  std::string privPassword;
};

// The six users of tests/snmpv3/snmpd_v3users.conf.
std::vector<TSimUser> DefaultSimUsers();

// The value of one OID as device `index` answers it at `seconds` since the simulator started;
// false when the device has no such object. `moving` selects the moving readings.
bool DeviceReading(std::string_view oid, uint32_t index, bool moving, double seconds, int32_t& type,
                   std::string& value);

struct TSimConfig {
  uint32_t base = 0x7F100000;  // 127.16.0.0
  uint32_t count = 1000;
  uint16_t port = 161;  // 0: any free port (tests)
  std::string community = "public";
  std::vector<TSimUser> users = DefaultSimUsers();
  bool moving = true;
  uint32_t silentEvery = 0;  // device i is silent when silentEvery > 0 and i % silentEvery == 0
  std::string engineId = std::string("\x80\x00\x7E\x99\x03sim-fleet", 14);
};

class TDeviceSimulator {
 public:
  explicit TDeviceSimulator(TSimConfig config);
  ~TDeviceSimulator();
  TDeviceSimulator(const TDeviceSimulator&) = delete;
  TDeviceSimulator& operator=(const TDeviceSimulator&) = delete;

  // Binds the socket (0.0.0.0:port, IP_PKTINFO, large buffers). False on failure.
  bool Open();
  uint16_t Port() const { return port_; }
  const std::string& Error() const { return error_; }

  // Serves until Stop().
  void Run();
  // Run() on `threads` threads of its own; Stop() ends and joins them (the destructor does too).
  void Start(int threads = 1);
  void Stop();

  // The reply to `request` sent to device address `to` (host order); empty for no reply.
  std::string Answer(std::string_view request, uint32_t to);

  bool Silent(uint32_t index) const {
    return config_.silentEvery > 0 && index % config_.silentEvery == 0;
  }
  const TSimConfig& Config() const { return config_; }

  // Counters, written by the serving thread, readable from any.
  std::atomic<uint64_t> received{0}, answered{0}, dropped{0};

 private:
  std::string AnswerV1(TSNMPRec& request, uint32_t index);
  std::string AnswerV3(std::string_view datagram, uint32_t index);
  void FillBindings(const TSNMPRec& request, uint32_t index, TSNMPRec& reply, bool v1);
  int32_t EngineTime() const;

  TSimConfig config_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string error_;
  double started_ = 0;  // monotonic seconds at construction
  std::atomic<uint32_t> unknownEngineIds_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace kv::bench
