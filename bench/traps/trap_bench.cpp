// A flood of SNMPv1 traps against the trap listener: one loopback sender sends router traps at a
// fixed rate for a fixed time while a stand-in for the engine thread counts the heartbeat down
// once a second, as the engine does. Prints traps sent, received, handed over, the kernel's
// receive-buffer drops, the lowest heartbeat seen, and the resident memory before, between and
// after two floods (growth shows as a difference between the second and third figure).
//
//   trap_bench [seconds per flood (default 60)] [traps a second (default 12000)]
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/traps/trap_flood.h"
#include "engine/globals.h"
#include "engine/trap_listener.h"
#include "platform/files.h"
#include "platform/temp_folder.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

// A listener that takes every trap and hands it on at once (the listener alone).
class CountingTrap : public TSnmpTrap {
 protected:
  bool Deliver(const TSNMPRec& trap, const std::string&) override { return trap.MIBCount() > 0; }
};

// The engine's once-a-second countdown of the heartbeat; keeps the lowest value it leaves.
class HeartbeatWatch {
 public:
  void Start() {
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        int32_t v = TrapHeartbeat.load();
        while (v > 0 && !TrapHeartbeat.compare_exchange_weak(v, v - 1)) {
        }
        int32_t now = TrapHeartbeat.load();
        if (now < lowest_) lowest_ = now;
      }
    });
  }
  void Stop() {
    stop_ = true;
    thread_.join();
  }
  int32_t Lowest() const { return lowest_; }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> lowest_{100};
};

struct FloodResult {
  uint64_t sent = 0, sendFailed = 0, received = 0, handed = 0;
  long kernelDrops = 0;
  double seconds = 0;
};

FloodResult Flood(CountingTrap& listener, const std::vector<std::string>& datagrams,
                  const std::string& port, int seconds, int rate) {
  FloodResult r;
  const uint64_t received0 = listener.Received.load(), handed0 = listener.HandedOver.load();
  const long drops0 = bench::UdpReceiveBufferErrors();
  bench::TrapFlood flood(datagrams, port);
  const auto start = Clock::now();
  flood.Start(rate);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  flood.Stop();
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Let the listener take what is still queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  r.sent = flood.Sent();
  r.sendFailed = flood.Failed();
  r.received = listener.Received.load() - received0;
  r.handed = listener.HandedOver.load() - handed0;
  r.kernelDrops = bench::UdpReceiveBufferErrors() - drops0;
  return r;
}

void Print(const char* name, const FloodResult& r) {
  std::printf(
      "%s: sent %llu (%.0f/s, %llu send failures), received %llu (%.0f/s), handed over "
      "%llu, kernel receive-buffer drops %ld\n",
      name, static_cast<unsigned long long>(r.sent), r.sent / r.seconds,
      static_cast<unsigned long long>(r.sendFailed), static_cast<unsigned long long>(r.received),
      r.received / r.seconds, static_cast<unsigned long long>(r.handed), r.kernelDrops);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 12000;
  InitSockets();
  ScopedTempFolder dir;
  SetProgramFolder(dir.Path());

  // A free port for the listener.
  std::string port;
  {
    TUDPBlockSocket probe;
    probe.Bind("127.0.0.1", "0");
    port = std::to_string(probe.GetLocalSinPort());
  }
  SetTrapPort(port);
  TrapRestartPeriod.store(3600);
  TrapRestartCountdown.store(3600);
  TrapHeartbeat.store(100);

  std::vector<std::string> datagrams;
  for (uint32_t i = 0; i < 1000; ++i) datagrams.push_back(bench::RouterTrap(i, "127.0.0.1"));

  CountingTrap listener;
  if (!listener.Bound()) {
    std::fprintf(stderr, "trap_bench: the listener could not bind port %s\n", port.c_str());
    return 1;
  }
  listener.Start();
  HeartbeatWatch heartbeat;
  heartbeat.Start();

  const long rss0 = bench::ResidentKiB();
  std::printf("trap_bench: listener alone, %d traps/s for %d s, twice; %zu-byte traps\n", rate,
              seconds, datagrams[0].size());
  FloodResult first = Flood(listener, datagrams, port, seconds, rate);
  const long rss1 = bench::ResidentKiB();
  FloodResult second = Flood(listener, datagrams, port, seconds, rate);
  const long rss2 = bench::ResidentKiB();
  heartbeat.Stop();
  listener.Stop();

  Print("flood 1", first);
  Print("flood 2", second);
  std::printf("lowest heartbeat seen: %d (kept while above 0)\n", heartbeat.Lowest());
  std::printf("resident memory: %ld KiB before, %ld KiB after flood 1, %ld KiB after flood 2\n",
              rss0, rss1, rss2);
  return 0;
}
