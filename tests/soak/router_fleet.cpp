// A fleet of simulated routers for long runs: `router_fleet <count> [<first third octet>]`
// serves <count> routers on 127.0.<octet>.1 and on (port 161, root and a network namespace of
// the caller's own) until SIGINT or SIGTERM. Every tenth router is silent, the one after it
// flaps between answering and silence every 90 s, the one after that answers garbage (the
// kind changing every 90 s), and the one after that answers just under one second late; the
// rest answer at once. Once a minute it prints the requests and answers so far.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/faults/router_sim.h"

namespace {
volatile sig_atomic_t stop = 0;
void OnSignal(int) {
  stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  using kv::testing::TRouterSim;
  using kv::testing::TSimMode;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <count> [<first third octet>]\n", argv[0]);
    return 2;
  }
  const size_t count = std::strtoul(argv[1], nullptr, 10);
  const int octet = argc > 2 ? std::atoi(argv[2]) : 4;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  TRouterSim sim;
  if (!sim.Start(TRouterSim::LoopbackAddresses(octet, count))) {
    std::fprintf(stderr, "router_fleet: cannot bind the addresses\n");
    return 1;
  }
  const TSimMode garbage[] = {TSimMode::RandomBytes, TSimMode::Truncated,   TSimMode::WrongId,
                              TSimMode::WrongTypes,  TSimMode::ErrorStatus, TSimMode::BadIndex,
                              TSimMode::BadLength};
  for (size_t i = 0; i < count; ++i) {
    if (i % 10 == 0) sim[i].SetMode(TSimMode::Silent);
    if (i % 10 == 3) sim[i].delayMs.store(900);
  }
  std::printf("router_fleet: %zu routers from 127.0.%d.1\n", count, octet);
  std::fflush(stdout);
  for (long tick = 0; !stop; ++tick) {
    sleep(1);
    if (tick % 90 == 0) {
      const long phase = tick / 90;
      for (size_t i = 0; i < count; ++i) {
        if (i % 10 == 1) sim[i].SetMode(phase % 2 ? TSimMode::Silent : TSimMode::Answer);
        if (i % 10 == 2) sim[i].SetMode(garbage[phase % 7]);
      }
    }
    if (tick % 60 == 59) {
      unsigned long long req = 0, ans = 0;
      for (size_t i = 0; i < count; ++i) {
        req += sim[i].requests.load();
        ans += sim[i].pollAnswers.load();
      }
      std::printf("router_fleet: requests %llu, polls answered %llu\n", req, ans);
      std::fflush(stdout);
    }
  }
  sim.Stop();
  return 0;
}
