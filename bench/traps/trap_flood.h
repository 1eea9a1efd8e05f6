// A flood of SNMPv1 traps from one loopback sender at a fixed rate, for the trap benchmark.
// The datagrams are encoded once (one per simulated router, each with its own MAC) and sent
// round robin, paced per millisecond.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace kv::bench {

// The MAC of simulated router `i` (0-based): 02:00:5E:xx:xx:xx.
inline std::string RouterMacBytes(uint32_t i) {
  std::string m = "\x02\x00\x5E";
  m += static_cast<char>((i >> 16) & 0xFF);
  m += static_cast<char>((i >> 8) & 0xFF);
  m += static_cast<char>(i & 0xFF);
  return m;
}

// The trap a router in trap mode sends with every report.
// With `gps` the trap also carries coordinates, which cost the engine one UPDATE per trap.
inline std::string RouterTrap(uint32_t i, const std::string& agent, bool gps = false) {
  TSNMPRec r;
  r.Version = 0;
  r.PDUType = kPduTrap;
  r.Community = "public";
  r.OldTrapEnterprise = "1.3.6.1.4.1.32473.1.5";
  r.OldTrapHost = agent;
  r.OldTrapGen = 6;
  r.OldTrapSpec = 1;
  r.OldTrapTimeTicks = 360000 + i;
  r.MIBAdd("1.3.6.1.2.1.2.2.1.6.1", RouterMacBytes(i), kBerOctetString);
  r.MIBAdd("1.3.6.1.2.1.2.2.1.10.2", std::to_string(1000000 + i), kBerCounter32);
  r.MIBAdd("1.3.6.1.2.1.2.2.1.16.2", std::to_string(2000000 + i), kBerCounter32);
  r.MIBAdd("1.3.6.1.4.1.32473.4.2.0", "23003", kBerOctetString);
  r.MIBAdd("1.3.6.1.4.1.32473.4.3.0", "1A2B", kBerOctetString);
  r.MIBAdd("1.3.6.1.4.1.32473.4.4.0", "62", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.5.0", "-71", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.16.0", std::to_string(360000 + i), kBerTimeTicks);
  r.MIBAdd("1.3.6.1.4.1.32473.4.17.0", "1200", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.18.0", "100", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.1.0", "3", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.22.0", "5", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.19.0", "0", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.4.26.0", "-9", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.3.3.0", "31", kBerInteger);
  r.MIBAdd("1.3.6.1.4.1.32473.3.4.0", "12150", kBerInteger);
  if (gps) {
    r.MIBAdd("1.3.6.1.4.1.32473.7.2.0", "4916.4500N", kBerOctetString);
    r.MIBAdd("1.3.6.1.4.1.32473.7.3.0", "01630." + std::to_string(1000 + i % 9000) + "E",
             kBerOctetString);
  }
  return r.EncodeBuf();
}

class TrapFlood {
 public:
  TrapFlood(std::vector<std::string> datagrams, std::string port)
      : datagrams_(std::move(datagrams)), port_(std::move(port)) {}
  ~TrapFlood() { Stop(); }

  // Sends `rate` traps a second until Stop.
  void Start(int rate) {
    stop_ = false;
    thread_ = std::thread([this, rate] { Run(rate); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Sent() const { return sent_.load(); }
  uint64_t Failed() const { return failed_.load(); }

 private:
  void Run(int rate) {
    TUDPBlockSocket s;
    if (!s.Bind("127.0.0.1", "0") || !s.Connect("127.0.0.1", port_)) return;
    const auto start = std::chrono::steady_clock::now();
    uint64_t n = 0;
    size_t next = 0;
    while (!stop_) {
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const uint64_t due = static_cast<uint64_t>(elapsed * rate);
      while (n < due && !stop_) {
        if (s.SendString(datagrams_[next]))
          sent_.fetch_add(1, std::memory_order_relaxed);
        else
          failed_.fetch_add(1, std::memory_order_relaxed);
        next = (next + 1) % datagrams_.size();
        ++n;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }

  std::vector<std::string> datagrams_;
  std::string port_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> failed_{0};
};

// Resident memory of this process in KiB (VmRSS).
inline long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

// The kernel's count of UDP datagrams dropped for a full receive buffer (all sockets).
inline long UdpReceiveBufferErrors() {
  FILE* f = std::fopen("/proc/net/snmp", "r");
  if (f == nullptr) return -1;
  char head[1024], values[1024];
  long result = -1;
  while (std::fgets(head, sizeof head, f) != nullptr) {
    if (std::strncmp(head, "Udp:", 4) != 0) continue;
    if (std::fgets(values, sizeof values, f) == nullptr) break;
    // Find the column "RcvbufErrors" in the head line and take the same column of the values.
    int col = -1, i = 0;
    for (char* t = std::strtok(head, " \n"); t != nullptr; t = std::strtok(nullptr, " \n"), ++i)
      if (std::strcmp(t, "RcvbufErrors") == 0) col = i;
    i = 0;
    for (char* t = std::strtok(values, " \n"); t != nullptr; t = std::strtok(nullptr, " \n"), ++i)
      if (i == col) result = std::atol(t);
    break;
  }
  std::fclose(f);
  return result;
}

}  // namespace kv::bench
