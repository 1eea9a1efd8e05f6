// The costs of the polling road, each next to a reference measured in the same run:
//  1. idle CPU of a pool of 500 workers with nothing due (blocked on their Active flags),
//     next to 500 threads in a 1-ms sleep loop, as a fraction of one core; and of the whole
//     idle engine: its thread scanning in 5-ms turns with that pool and 1,000 devices, next to
//     one thread that only sleeps in 5-ms turns;
//  2. hand-over latency from Publish (Active raised) to the worker's first datagram, as the
//     receiving socket sees it: median and 99th percentile; and the CPU of one hand-over with
//     500 idle workers: the real pool (jobs without an address, which end at once), and the
//     bare wait/notify of 500 threads on 4-byte flags next to the same on 1-byte flags (the
//     standard library parks a 1-byte wait on shared proxy words, so a notify wakes many);
//  3. client CPU per poll through a worker (three requests, the full set of OID kinds) over
//     1,000 device records pointing at a local snmpd, version 1 and version 3 SHA/AES, next
//     to snmpget run as many times with the same objects;
//  4. memory per device: device record, state record and queue entries of 20,000 devices.
// Needs root and its own network namespace (port 161 on 127.0.8.x):
//   unshare -n sh -c 'ip link set lo up && build/bench/poll_bench'
// --quick runs every part briefly (the test suite's smoke run).
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/globals.h"
#include "engine/main_thread.h"
#include "engine/polling/scheduler.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "protocols/snmpsend.h"

namespace {

using namespace kv;

constexpr const char* kAgent = "127.0.8.3";
constexpr const char* kListener = "127.0.8.1";
bool g_quick = false;
int g_onlyProt = -1;  // --client-only 0|1: only the client CPU of that version (profiling)

double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double UserSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double MonoSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU of this process per second of real time over `seconds`.
double ProcessLoad(double seconds) {
  double c0 = CpuSeconds(RUSAGE_SELF), t0 = MonoSeconds();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return (CpuSeconds(RUSAGE_SELF) - c0) / (MonoSeconds() - t0);
}

void IdleCpu() {
  const double span = g_quick ? 0.5 : 3.0;
  double base = ProcessLoad(span);
  double pool = 0, sleeping = 0;
  {
    TPollThreads workers;
    CreatePollThreads(workers, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pool = ProcessLoad(span) - base;
    std::printf("idle CPU, %d poll workers blocked on Active: %.4f %% of one core\n", workers.Count,
                pool * 100);
  }
  {
    // The whole idle engine: its thread in the scanning state (5-ms turns, the timed jobs once
    // a second) with the same pool and 1,000 devices, none due within the measurement.
    ScopedTempFolder dir;
    SetProgramFolder(dir.Path());
    auto engine = std::make_unique<TMainThread>();
    TMainThread& t = *engine;
    t.Db.PrvniCteniDevices = false;
    for (uint32_t id = 1; id <= 1000; ++id) {
      TMainDbRec d;
      d.id = id;
      d.ip1 = kAgent;
      d.perioda = 3600;
      d.enabled = true;
      bool found = false;
      d.IdxHist =
          FindOrAddDeviceState(t.Ctx, d, static_cast<int32_t>(t.Tables.MainDb.size()), found);
      t.Tables.Hist[static_cast<size_t>(d.IdxHist)].Timeout = 3600;
      t.Tables.MainDb.push_back(d);
    }
    CreatePollThreads(t.Tables.PollThreads, 500);
    t.Ctx.Stav.store(kStavScanning);
    t.TLastTick = GetTickCount();
    t.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double idle = ProcessLoad(span) - base;
    std::printf(
        "idle engine, scanning thread with %d workers and 1000 devices, nothing due: %.3f %% "
        "of one core\n",
        t.Tables.PollThreads.Count, idle * 100);
    t.Terminate();
    t.WaitFor();
    engine.reset();
    SetProgramFolder("");
  }
  {
    // The turn's cadence alone: one thread waking every 5 ms and doing nothing else. On a
    // virtual machine each wake-up costs tens of microseconds, most of the idle engine's share.
    std::atomic<bool> stop{false};
    std::thread turns([&] {
      while (!stop.load(std::memory_order_acquire)) Sleep(5);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const double cadence = ProcessLoad(span) - base;
    stop = true;
    turns.join();
    std::printf("one thread in a 5-ms sleep loop, nothing else: %.3f %% of one core\n",
                cadence * 100);
  }
  {
    std::atomic<bool> stop{false};
    std::vector<std::thread> t;
    for (int i = 0; i < 500; ++i)
      t.emplace_back([&] {
        while (!stop.load(std::memory_order_acquire)) Sleep(1);
      });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    sleeping = ProcessLoad(span) - base;
    stop = true;
    for (auto& x : t) x.join();
  }
  std::printf("idle CPU, 500 threads in a 1-ms sleep loop:   %.2f %% of one core (%.0f x)\n",
              sleeping * 100, pool > 0 ? sleeping / pool : 0.0);
}

void HandOverLatency() {
  TUDPBlockSocket listener;
  if (!listener.Bind(kListener, "161")) {
    std::printf("hand-over latency: cannot bind %s:161 (root and a namespace needed)\n", kListener);
    return;
  }
  SnmpDefaultTimeout.store(2);  // the job gives up at once; only its first send matters
  TSnmpThread w(true, 1);
  TMainDbRec d;
  d.ip1 = kListener;
  d.community = "public";
  d.product = "KV-Router";
  std::vector<double> us;
  const int n = g_quick ? 50 : 2000;
  for (int i = 0; i < n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));  // the worker is asleep again
    w.IPThread1 = d.ip1;
    w.Pref1 = 0;
    w.Community = d.community;
    FillPollRequest(d, false, w);
    double t0 = MonoSeconds();
    w.Publish();
    std::string got = listener.RecvPacket(1000);
    double t1 = MonoSeconds();
    if (!got.empty()) us.push_back((t1 - t0) * 1e6);
    while (w.Active.load(std::memory_order_acquire)) std::this_thread::yield();
    w.Valid.store(false);
    while (!listener.RecvPacket(0).empty()) {
    }
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  std::printf(
      "hand-over latency, Active to first datagram (%zu samples): median %.1f us, "
      "99th percentile %.1f us, max %.1f us\n",
      us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

long ContextSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// 500 threads, each waiting on its own flag of type Flag; `jobs` hand-overs round the pool,
// each waited for to its end. CPU of the process per hand-over, and context switches.
template <typename Flag>
void BareHandOver(int jobs, double& cpuPer, double& switchesPer) {
  struct alignas(64) Slot {
    Flag flag{};
  };
  std::vector<Slot> slots(500);
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (Slot& s : slots)
    threads.emplace_back([&s, &stop] {
      while (!stop.load(std::memory_order_acquire)) {
        s.flag.wait(0, std::memory_order_acquire);
        s.flag.store(0, std::memory_order_release);
      }
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double c0 = CpuSeconds(RUSAGE_SELF);
  long k0 = ContextSwitches();
  for (int i = 0; i < jobs; ++i) {
    Slot& s = slots[static_cast<size_t>(i * 7 % 500)];
    s.flag.store(1, std::memory_order_release);
    s.flag.notify_one();
    while (s.flag.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  }
  cpuPer = (CpuSeconds(RUSAGE_SELF) - c0) / jobs;
  switchesPer = static_cast<double>(ContextSwitches() - k0) / jobs;
  stop = true;
  for (Slot& s : slots) {
    s.flag.store(1, std::memory_order_release);
    s.flag.notify_one();
  }
  for (auto& t : threads) t.join();
}

void HandOverCpu() {
  const int jobs = g_quick ? 200 : 5000;
  double realCpu = 0, realSw = 0;
  {
    TPollThreads pool;
    CreatePollThreads(pool, 500);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double c0 = CpuSeconds(RUSAGE_SELF);
    long k0 = ContextSwitches();
    for (int i = 0; i < jobs; ++i) {
      TSnmpThread& w = pool[i * 7 % pool.Count];
      w.IPThread1.clear();  // no address: the job ends at once
      w.OIDThread = {"3"};
      w.Publish();
      while (w.Active.load(std::memory_order_acquire) != 0) std::this_thread::yield();
      w.Valid.store(false, std::memory_order_release);
    }
    realCpu = (CpuSeconds(RUSAGE_SELF) - c0) / jobs;
    realSw = static_cast<double>(ContextSwitches() - k0) / jobs;
  }
  double wideCpu = 0, wideSw = 0, narrowCpu = 0, narrowSw = 0;
  BareHandOver<std::atomic<uint32_t>>(jobs, wideCpu, wideSw);
  BareHandOver<std::atomic<uint8_t>>(jobs, narrowCpu, narrowSw);
  std::printf(
      "hand-over CPU with 500 idle workers (%d hand-overs): poll pool %.1f us and %.1f context "
      "switches each; bare 4-byte flags %.1f us, %.1f switches; bare 1-byte flags %.1f us, %.1f "
      "switches (1-byte / 4-byte: %.1f x)\n",
      jobs, realCpu * 1e6, realSw, wideCpu * 1e6, wideSw, narrowCpu * 1e6, narrowSw,
      wideCpu > 0 ? narrowCpu / wideCpu : 0.0);
}

bool AgentAnswers() {
  TSNMPSend c;
  c.TargetHost = kAgent;
  c.Timeout = 200;
  c.Query().PDUType = kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", 5);
  return c.SendRequest();
}

std::string g_agentState;

bool StartAgent() {
  g_agentState = std::string(KV_BENCH_BUILD_DIR) + "/bench/snmpd_poll_bench";
  std::string cmd = std::string("'") + KV_SNMPD_FIXTURE + "' start '" + g_agentState +
                    "' udp:" + kAgent + ":161 " + KV_SNMPD_CONFS + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  for (int i = 0; i < 50; ++i)
    if (AgentAnswers()) return true;
  return false;
}

void StopAgent() {
  if (g_agentState.empty()) return;
  std::string cmd =
      std::string("'") + KV_SNMPD_FIXTURE + "' stop '" + g_agentState + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not stop the bench agent\n");
}

// The resident part of the poll workers' stacks: the mappings of this process that are a
// worker stack (kPollThreadStack, its guard page a mapping of its own), their Rss summed. The
// thread's static TLS lives at the top of its stack and counts here.
double WorkerStackResidentKiB(int& stacks) {
  FILE* f = std::fopen("/proc/self/smaps", "r");
  stacks = 0;
  if (f == nullptr) return 0;
  char line[512];
  bool inStack = false;
  long rss = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = "";
    if (std::sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3) {
      inStack = std::strcmp(perms, "rw-p") == 0 && hi - lo == kPollThreadStack;
      stacks += inStack ? 1 : 0;
      continue;
    }
    long kib = 0;
    if (inStack && std::sscanf(line, "Rss: %ld kB", &kib) == 1) rss += kib;
  }
  std::fclose(f);
  return stacks > 0 ? static_cast<double>(rss) / stacks : 0;
}

// Client CPU per poll: `devices` jobs through 8 workers, the process's CPU only; `user` gets
// the part spent outside the kernel (over loopback the kernel's share includes the delivery
// into the agent's socket).
double WorkerCpuPerPoll(uint8_t prot, int devices, int& answered, double& user) {
  SnmpDefaultTimeout.store(2000);
  TPollThreads pool;
  CreatePollThreads(pool, 8);
  TMainDbRec d;
  d.ip1 = kAgent;
  d.community = "public";
  d.product = "KV-Router LTE-V2";
  d.firmware = "3.0.7";
  d.read_gps = d.read_temp_volt = d.read_location = true;
  d.snmp_prot = prot;
  TV3par v3{"kvshaaes", 2, "sha-auth-pass", 2, "sha-aes-priv"};
  answered = 0;
  int next = 0, done = 0;
  // The workers' CPU: the process's less this thread's, which only hands out and collects.
  double c0 = CpuSeconds(RUSAGE_SELF), m0 = ThreadCpuSeconds(), u0 = UserSeconds(RUSAGE_SELF);
  while (done < devices) {
    for (int i = 0; i < pool.Count; ++i) {
      TSnmpThread& w = pool[i];
      if (w.Active.load(std::memory_order_acquire)) continue;
      if (w.Valid.load(std::memory_order_acquire)) {
        answered += w.TimeOut ? 0 : 1;
        ++done;
        w.Valid.store(false, std::memory_order_release);
      }
      if (next < devices) {
        ++next;
        w.IPThread1 = d.ip1;
        w.Pref1 = 0;
        w.TimeOut = false;
        w.Community = d.community;
        w.snmp_prot = prot;
        w.V3Par = v3;
        FillPollRequest(d, true, w);
        w.Publish();
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const double mainThread = ThreadCpuSeconds() - m0;
  int stacks = 0;
  const double stackKiB = WorkerStackResidentKiB(stacks);
  std::printf(
      "poll worker stacks after %d %s jobs: %.1f KiB resident each (%d stacks of %zu KiB)\n",
      devices, prot ? "v3 SHA/AES" : "v1", stackKiB, stacks, kPollThreadStack / 1024);
  double cpu = (CpuSeconds(RUSAGE_SELF) - c0) - mainThread;
  // The hand-out thread's own share is counted as user time here (an upper bound).
  user = std::max(0.0, UserSeconds(RUSAGE_SELF) - u0 - mainThread) / devices;
  return cpu / devices;
}

// The kinds of the first, second and third requests of the benchmark's poll, as OIDs.
std::string SnmpgetObjects() {
  TMainDbRec d;
  d.product = "KV-Router LTE-V2";
  d.firmware = "3.0.7";
  d.read_gps = d.read_temp_volt = d.read_location = true;
  TSnmpThread w(false);
  FillPollRequest(d, true, w);
  for (const char* k : {"1", "2", "18", "30", "25", "26", "27"}) w.OIDThread.push_back(k);
  std::string s;
  for (const std::string& k : w.OIDThread) s += " " + std::string(OidOfKind(StrToIntDef(k, 0)));
  return s;
}

double SnmpgetCpuPerRun(bool v3, int runs) {
  std::string cmd =
      "MIBS= SNMPCONFPATH=/nonexistent SNMP_PERSISTENT_DIR=/tmp/kvbench-snmpget snmpget -On ";
  cmd += v3 ? "-v3 -l authPriv -u kvshaaes -a SHA -A sha-auth-pass -x AES -X sha-aes-priv "
            : "-v1 -c public ";
  cmd += std::string(kAgent) + SnmpgetObjects() + " >/dev/null 2>&1";
  double c0 = CpuSeconds(RUSAGE_CHILDREN);
  for (int i = 0; i < runs; ++i)
    if (std::system(cmd.c_str()) != 0) {
      std::printf("snmpget failed\n");
      return 0;
    }
  return (CpuSeconds(RUSAGE_CHILDREN) - c0) / runs;
}

void ClientCpu() {
  if (!AgentAnswers() && !StartAgent()) {
    std::printf("client CPU: no agent on %s and none could be started\n", kAgent);
    return;
  }
  const int n = g_quick ? 20 : 1000;
  for (uint8_t prot : {0, 1}) {
    if (g_onlyProt >= 0 && prot != g_onlyProt) continue;
    int answered = 0;
    double user = 0;
    double ours = WorkerCpuPerPoll(prot, n, answered, user);
    double theirs = SnmpgetCpuPerRun(prot != 0, n);
    std::printf(
        "client CPU per poll, %s, %d devices (%d answered): worker %.3f ms "
        "(user %.3f ms; 3 requests), snmpget %.3f ms (1 request, same objects): "
        "ratio %.3f\n",
        prot ? "v3 SHA/AES" : "v1", n, answered, ours * 1e3, user * 1e3, theirs * 1e3,
        theirs > 0 ? ours / theirs : 0.0);
  }
  StopAgent();
}

void MemoryPerDevice() {
  const int n = g_quick ? 1000 : 20000;
  ::malloc_trim(0);
  auto used = [] {
    struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  {
    auto engine = std::make_unique<TMainThread>();
    TMainThread& t = *engine;
    size_t base = used();
    t.Tables.MainDb.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      TMainDbRec d;
      d.id = static_cast<uint32_t>(i + 1);
      d.ip1 = "10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      d.ip2 = "172.16." + std::to_string(i / 250) + "." + std::to_string(i % 250);
      d.community = "public";
      d.last_connect = "2026-05-04 07:59:01";
      d.product = "KV-Router LTE-V2";
      d.firmware = "3.0.7";
      d.location = "Cabinet 12, substation Nord";
      d.mac = "02:00:5E:10:00:01";
      d.description = "KV-Router LTE-V2 3.0.7 build 1207 (c) 2026";
      d.perioda = 60;
      d.enabled = true;
      bool found;
      d.IdxHist = FindOrAddDeviceState(t.Ctx, d, i, found);
      t.Tables.MainDb.push_back(std::move(d));
      t.Ctx.FrontaProVyslane.push_back(i);
    }
    size_t after = used();
    double per = static_cast<double>(after - base) / n;
    std::printf(
        "memory per device (%d devices): %.0f bytes (TMainDbRec %zu + THist %zu fixed, "
        "the rest texts, the id index and a queue entry)\n",
        n, per, sizeof(TMainDbRec), sizeof(THist));
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--quick") == 0)
      g_quick = true;
    else if (std::strcmp(argv[i], "--client-only") == 0 && i + 1 < argc)
      g_onlyProt = std::atoi(argv[++i]);
  kv::InitSockets();
  if (g_onlyProt >= 0) {
    ClientCpu();
    return 0;
  }
  IdleCpu();
  HandOverLatency();
  HandOverCpu();
  ClientCpu();
  MemoryPerDevice();
  return 0;
}
