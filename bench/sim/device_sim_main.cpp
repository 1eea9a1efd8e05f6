// device_sim: a fleet of simulated routers on loopback addresses from one process and one
// socket (see device_sim.h), until SIGINT or SIGTERM. Every 10 s it prints its counters and
// its CPU time, so that a benchmark can tell when the simulator itself nears its limit.
//
//   device_sim [--base 127.16.0.0] [--count 20000] [--port 161] [--silent-every K] [--fixed]
//              [--threads N]   (threads serving the one socket, default 4)
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bench/sim/device_sim.h"

namespace {

// The handler does nothing but set this flag, because little else is allowed inside a signal
// handler; the loop in main polls it and does the actual shutdown.
volatile sig_atomic_t gStop = 0;
void OnSignal(int) {
  gStop = 1;
}

// User plus system time of the whole process, summed over the serving threads, so a share computed
// from it can exceed 100% when several threads are busy.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  kv::bench::TSimConfig c;
  c.count = 20000;
  int threads = 4;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the option's value by advancing i, so the loop does not read it again as an option. A
    // missing last value gives an empty string, which the numeric options turn into 0.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--base") {
      c.base = kv::bench::ParseAddress(next());
    } else if (a == "--count") {
      c.count = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (a == "--port") {
      c.port = static_cast<uint16_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (a == "--silent-every") {
      c.silentEvery = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
    } else if (a == "--threads") {
      threads = std::atoi(next().c_str());
    } else if (a == "--fixed") {
      c.moving = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--base ADDR] [--count N] [--port P] [--silent-every K] [--fixed] "
                   "[--threads N]\n",
                   argv[0]);
      return 2;
    }
  }
  if (c.base == 0) {
    std::fprintf(stderr, "device_sim: bad --base\n");
    return 2;
  }
  kv::bench::TDeviceSimulator sim(c);
  if (!sim.Open()) {
    std::fprintf(stderr, "device_sim: cannot bind port %u: %s\n", c.port, sim.Error().c_str());
    return 1;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::printf("device_sim: %u devices from %s to %s on port %u%s\n", c.count,
              kv::bench::AddressText(kv::bench::DeviceAddress(c.base, 0)).c_str(),
              kv::bench::AddressText(kv::bench::DeviceAddress(c.base, c.count - 1)).c_str(),
              sim.Port(), c.moving ? "" : " (fixed readings)");
  // Stdout is fully buffered when it goes to a pipe or file; without the flush a script waiting
  // for this line would not see it yet.
  std::fflush(stdout);
  sim.Start(threads > 0 ? threads : 1);
  auto last = std::chrono::steady_clock::now();
  double lastCpu = CpuSeconds();
  while (!gStop) {
    // The short sleep bounds how long a signal waits to be noticed, about 200 ms, while the
    // counters still appear every 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::seconds(10)) continue;
    const double cpu = CpuSeconds();
    // Divides by the measured interval, not by a nominal 10 s, since the loop wakes in steps of
    // 200 ms. With 20 CPU seconds used in 10.1 s the line shows 198.0%.
    const double wall = std::chrono::duration<double>(now - last).count();
    std::printf("device_sim: received %llu answered %llu dropped %llu cpu %.1f%%\n",
                static_cast<unsigned long long>(sim.received.load()),
                static_cast<unsigned long long>(sim.answered.load()),
                static_cast<unsigned long long>(sim.dropped.load()),
                100.0 * (cpu - lastCpu) / wall);
    std::fflush(stdout);
    last = now;
    lastCpu = cpu;
  }
  sim.Stop();
  return 0;
}
