// A flood of SNMPv1 traps from one loopback sender at a fixed rate.
//
//   trap_bench [seconds (default 60)] [traps a second (default 12000)]
//       The listener alone: every decoded trap is taken at once. Two floods in a row.
//   trap_bench --engine <mariadb.env> [seconds (60)] [traps a second (12000)] [devices (1000)]
//              [gps]
//       The whole engine in this process (StartMainThread) against the MariaDB server of the
//       env file and the agents that bench/traps/run_trap_bench.sh starts: `devices` routers
//       polled every minute at 127.0.11.1 .. (100 a /24), and as many trap-mode routers whose
//       traps make the flood. One period of polls alone, then two floods, each followed by
//       a quiet period. With "gps" every trap carries coordinates: one UPDATE each.
//
// Prints traps sent, received by the listener, handed over in a record, dropped for want of a
// free record, handled by the engine (TrapsHandled) and lost in the kernel's receive buffer;
// polls completed (PollsHandled) in each minute; the lowest TrapHeartbeat seen (the engine
// writes its heartbeat row only while it is above 0); the resident memory at each stage.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/traps/trap_flood.h"
#include "db/mydb.h"
#include "db/mysqlclient.h"
#include "engine/core/globals.h"
#include "engine/main_thread.h"
#include "engine/traps/trap_listener.h"
#include "platform/files.h"
#include "platform/temp_folder.h"
#include "tests/support/mariadb_env.h"

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

// A listener that takes every trap and hands it on at once (the listener alone).
class CountingTrap : public TSnmpTrap {
 protected:
  bool Deliver(const TSNMPRec& trap, const std::string&) override { return trap.MIBCount() > 0; }
};

// Watches TrapHeartbeat every 100 ms; keeps the lowest value seen. With `countDown` it also
// counts it down once a second as the engine does (the listener alone has no engine).
class HeartbeatWatch {
 public:
  explicit HeartbeatWatch(bool countDown) : countDown_(countDown) {}
  void Start() {
    thread_ = std::thread([this] {
      int tick = 0;
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (countDown_ && ++tick % 10 == 0) {
          int32_t v = TrapHeartbeat.load();
          while (v > 0 && !TrapHeartbeat.compare_exchange_weak(v, v - 1)) {
          }
        }
        int32_t now = TrapHeartbeat.load();
        if (now < lowest_) lowest_ = now;
      }
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Reset() { lowest_ = 100; }
  int32_t Lowest() const { return lowest_; }

 private:
  bool countDown_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> lowest_{100};
};

struct Counters {
  uint64_t sent = 0, sendFailed = 0, received = 0, handed = 0, dropped = 0, handled = 0;
  uint64_t polls = 0;
  long kernelDrops = 0;
  double seconds = 0;
};

Counters Snapshot(const TSnmpTrap* l) {
  Counters c;
  if (l != nullptr) {
    c.received = l->Received.load();
    c.handed = l->HandedOver.load();
    c.dropped = l->Dropped.load();
  }
  c.handled = TrapsHandled.load();
  c.polls = PollsHandled.load();
  c.kernelDrops = bench::UdpReceiveBufferErrors();
  return c;
}

Counters Difference(const Counters& a, const Counters& b) {
  Counters d;
  d.received = b.received - a.received;
  d.handed = b.handed - a.handed;
  d.dropped = b.dropped - a.dropped;
  d.handled = b.handled - a.handled;
  d.polls = b.polls - a.polls;
  d.kernelDrops = b.kernelDrops - a.kernelDrops;
  return d;
}

// Runs one flood of `seconds` (rate 0: no flood, the quiet period) and counts, per minute, the
// polls completed.
Counters Phase(TSnmpTrap* listener, const std::vector<std::string>& datagrams,
               const std::string& port, int seconds, int rate,
               std::vector<uint64_t>* pollsPerMinute) {
  const Counters before = Snapshot(listener);
  bench::TrapFlood flood(datagrams, port);
  const auto start = Clock::now();
  if (rate > 0) flood.Start(rate);
  uint64_t minuteStart = PollsHandled.load();
  for (int s = 1; s <= seconds; ++s) {
    std::this_thread::sleep_until(start + std::chrono::seconds(s));
    if (pollsPerMinute != nullptr && (s % 60 == 0 || s == seconds)) {
      pollsPerMinute->push_back(PollsHandled.load() - minuteStart);
      minuteStart = PollsHandled.load();
    }
  }
  flood.Stop();
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Let the listener and the engine take what is still queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  Counters d = Difference(before, Snapshot(listener));
  d.sent = flood.Sent();
  d.sendFailed = flood.Failed();
  d.seconds = secs;
  return d;
}

void Print(const char* name, const Counters& r, bool engine) {
  std::printf(
      "%s: sent %llu (%.0f/s, %llu send failures), received %llu (%.0f/s), handed over %llu, "
      "dropped (records busy) %llu, kernel receive-buffer drops %ld",
      name, static_cast<unsigned long long>(r.sent), r.sent / r.seconds,
      static_cast<unsigned long long>(r.sendFailed), static_cast<unsigned long long>(r.received),
      r.received / r.seconds, static_cast<unsigned long long>(r.handed),
      static_cast<unsigned long long>(r.dropped), r.kernelDrops);
  if (engine)
    std::printf(", handled by the engine %llu (%.0f/s), polls completed %llu",
                static_cast<unsigned long long>(r.handled), r.handled / r.seconds,
                static_cast<unsigned long long>(r.polls));
  std::printf("\n");
}

std::string FreeUdpPort() {
  TUDPBlockSocket probe;
  probe.Bind("127.0.0.1", "0");
  return std::to_string(probe.GetLocalSinPort());
}

int ListenerAlone(int seconds, int rate) {
  const std::string port = FreeUdpPort();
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
  HeartbeatWatch heartbeat(true);
  heartbeat.Start();
  const long rss0 = bench::ResidentKiB();
  std::printf("trap_bench: listener alone, %d traps/s for %d s, twice; %zu-byte traps\n", rate,
              seconds, datagrams[0].size());
  Counters first = Phase(&listener, datagrams, port, seconds, rate, nullptr);
  const long rss1 = bench::ResidentKiB();
  Counters second = Phase(&listener, datagrams, port, seconds, rate, nullptr);
  const long rss2 = bench::ResidentKiB();
  heartbeat.Stop();
  listener.Stop();
  Print("flood 1", first, false);
  Print("flood 2", second, false);
  std::printf("lowest heartbeat seen: %d (kept while above 0)\n", heartbeat.Lowest());
  std::printf("resident memory: %ld KiB before, %ld KiB after flood 1, %ld KiB after flood 2\n",
              rss0, rss1, rss2);
  return 0;
}

// The devices of the engine run: `n` polled routers at 127.0.<11 + i/100>.<1 + i%100> and `n`
// trap-mode routers with the flood's MACs. Clears the engine's tables first.
bool SeedDatabase(const testing::MariaDbEnv& env, int n) {
  TMyDB db;
  if (!db.Connect(env.host, env.port, 10, env.user, env.password, false, env.name)) return false;
  for (const char* t : {"devices", "companies", "stats", "fails", "day", "log", "wd_info"})
    if (!db.ExecQuery(std::string("DELETE FROM ") + t)) return false;
  std::string polled =
      "INSERT INTO devices (device_id,hostname,community,period,trap,enabled) VALUES ";
  std::string traps = "INSERT INTO devices (device_id,mac,community,period,trap,enabled) VALUES ";
  for (int i = 0; i < n; ++i) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s(%d,'127.0.%d.%d','public',1,0,1)", i ? "," : "", i + 1,
                  11 + i / 100, 1 + i % 100);
    polled += buf;
    const std::string mac = bench::RouterMacBytes(static_cast<uint32_t>(i));
    std::snprintf(buf, sizeof buf, "%s(%d,'%02X:%02X:%02X:%02X:%02X:%02X','public',5,1,1)",
                  i ? "," : "", 100001 + i, static_cast<unsigned char>(mac[0]),
                  static_cast<unsigned char>(mac[1]), static_cast<unsigned char>(mac[2]),
                  static_cast<unsigned char>(mac[3]), static_cast<unsigned char>(mac[4]),
                  static_cast<unsigned char>(mac[5]));
    traps += buf;
  }
  return db.ExecQuery(polled) && db.ExecQuery(traps);
}

int WholeEngine(const std::string& envFile, int seconds, int rate, int devices, bool gps) {
  auto env = testing::ReadMariaDbEnv(envFile);
  if (!env.ok) {
    std::fprintf(stderr, "trap_bench: no server in %s\n", envFile.c_str());
    return 1;
  }
  if (LoadMySqlLibrary("") < 2 || !SeedDatabase(env, devices)) {
    std::fprintf(stderr, "trap_bench: the database could not be prepared\n");
    return 1;
  }
  ScopedTempFolder dir;
  SetProgramFolder(dir.Path());
  WriteFileBytes(dir / "pelrix.ini",
                 "[Monitoring]\r\nStartDelay=600000\r\nSnmpTimeOut=2000\r\nSnmpAttempt=1\r\n"
                 "PeriodMonitor=1\r\n" +
                     env.DatabaseSection());
  const std::string port = FreeUdpPort();
  SetTrapPort(port);
  std::vector<std::string> datagrams;
  for (int i = 0; i < devices; ++i)
    datagrams.push_back(bench::RouterTrap(static_cast<uint32_t>(i), "127.0.0.1", gps));

  StartMainThread();
  MainThread->Ctx.StartMonRucne.store(true);
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (MainThread->Ctx.Stav.load() != kStavScanning || RunningTrapListener() == nullptr) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "trap_bench: the engine did not start scanning (state %d)\n",
                   MainThread->Ctx.Stav.load());
      StopMainThread();
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  TSnmpTrap* listener = RunningTrapListener();
  HeartbeatWatch heartbeat(false);
  heartbeat.Start();
  std::printf(
      "trap_bench: whole engine, %d polled devices (period 60 s) and %d trap-mode devices, "
      "pool of %d workers; %d traps/s for %d s, twice%s\n",
      devices, devices, PollThreadCount.load(), rate, seconds,
      gps ? "; every trap with coordinates (one UPDATE each)" : "");

  std::vector<uint64_t> quietPolls, flood1Polls, flood2Polls, afterPolls;
  Counters quiet = Phase(listener, datagrams, port, 60, 0, &quietPolls);
  const long rss0 = bench::ResidentKiB();
  heartbeat.Reset();
  Counters first = Phase(listener, datagrams, port, seconds, rate, &flood1Polls);
  const int32_t lowest1 = heartbeat.Lowest();
  Phase(listener, datagrams, port, 30, 0, nullptr);
  const long rss1 = bench::ResidentKiB();
  heartbeat.Reset();
  Counters second = Phase(listener, datagrams, port, seconds, rate, &flood2Polls);
  const int32_t lowest2 = heartbeat.Lowest();
  Counters after = Phase(listener, datagrams, port, 60, 0, &afterPolls);
  const long rss2 = bench::ResidentKiB();
  heartbeat.Stop();
  StopMainThread();

  auto minutes = [](const std::vector<uint64_t>& v) {
    std::string s;
    for (uint64_t p : v) s += (s.empty() ? "" : ", ") + std::to_string(p);
    return s;
  };
  Print("quiet minute", quiet, true);
  Print("flood 1", first, true);
  Print("flood 2", second, true);
  Print("quiet minute after", after, true);
  std::printf(
      "polls completed per minute: quiet %s; flood 1 %s; flood 2 %s; after %s (of %d "
      "due)\n",
      minutes(quietPolls).c_str(), minutes(flood1Polls).c_str(), minutes(flood2Polls).c_str(),
      minutes(afterPolls).c_str(), devices);
  std::printf("lowest heartbeat seen: flood 1 %d, flood 2 %d (the row is written while above 0)\n",
              lowest1, lowest2);
  std::printf(
      "resident memory: %ld KiB before the floods, %ld KiB after flood 1, %ld KiB after "
      "flood 2\n",
      rss0, rss1, rss2);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  InitSockets();
  if (argc > 1 && std::strcmp(argv[1], "--engine") == 0) {
    if (argc < 3) {
      std::fprintf(stderr, "usage: trap_bench --engine <mariadb.env> [s] [rate] [devices]\n");
      return 2;
    }
    return WholeEngine(argv[2], argc > 3 ? std::atoi(argv[3]) : 60,
                       argc > 4 ? std::atoi(argv[4]) : 12000, argc > 5 ? std::atoi(argv[5]) : 1000,
                       argc > 6 && std::strcmp(argv[6], "gps") == 0);
  }
  ScopedTempFolder dir;
  SetProgramFolder(dir.Path());
  return ListenerAlone(argc > 1 ? std::atoi(argv[1]) : 60, argc > 2 ? std::atoi(argv[2]) : 12000);
}
