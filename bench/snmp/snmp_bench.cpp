// SNMP message speed, side by side with net-snmp's library in the same run:
//  - encoding a version-1 GetRequest of 25 NULL bindings (our TSNMPRec filled with MIBAdd and
//    EncodeBuf; net-snmp's snmp_pdu_create, snmp_add_null_var and snmp_build);
//  - decoding the Response that answers it (DecodeBuf into a new record; snmp_parse into a new
//    PDU);
//  - one request round trip against a local snmpd (TSNMPSend; one snmpget process), when an
//    agent answers on KV_BENCH_SNMPD (default 127.0.1.1), or can be started there by the test
//    fixture (root, port 161).
// Encoding and decoding are measured twice: warm, on one thread that has seen the names before
// (the steady state of a poll thread), and cold, each time on a fresh thread whose tables of
// recent names are empty (the first poll of a new thread); the cold figures time the work on
// the new thread only, not its start.
// At the end the ratios ours / net-snmp are printed (medians with --benchmark_repetitions).
// On a busy machine pin it to one core: taskset -c 2 build/bench/snmp_bench
// --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocols/asn1util.h"
#include "protocols/snmpsend.h"

namespace {

// The 25 objects of a poll: interface counters, the maker's radio objects, system group.
const char* const kOids[25] = {
    "1.3.6.1.2.1.2.2.1.10.2",   "1.3.6.1.2.1.2.2.1.16.2",   "1.3.6.1.4.1.32473.4.2.0",
    "1.3.6.1.4.1.32473.4.3.0",  "1.3.6.1.4.1.32473.4.4.0",  "1.3.6.1.4.1.32473.4.5.0",
    "1.3.6.1.4.1.32473.4.6.0",  "1.3.6.1.4.1.32473.4.7.0",  "1.3.6.1.4.1.32473.4.8.0",
    "1.3.6.1.4.1.32473.4.9.0",  "1.3.6.1.4.1.32473.4.10.0", "1.3.6.1.4.1.32473.4.11.0",
    "1.3.6.1.4.1.32473.4.12.0", "1.3.6.1.4.1.32473.4.13.0", "1.3.6.1.4.1.32473.4.14.0",
    "1.3.6.1.4.1.32473.4.15.0", "1.3.6.1.4.1.32473.4.16.0", "1.3.6.1.4.1.32473.4.17.0",
    "1.3.6.1.4.1.32473.4.18.0", "1.3.6.1.4.1.32473.4.1.0",  "1.3.6.1.4.1.32473.5.1.10.0",
    "1.3.6.1.2.1.2.2.1.6.1",    "1.3.6.1.2.1.1.1.0",        "1.3.6.1.2.1.1.6.0",
    "1.3.6.1.2.1.1.2.0",
};

// Numeric form of a name, as net-snmp's calls take it. Only the first len arcs are set; the rest
// of the array is uninitialised.
struct NetSnmpOid {
  oid arcs[MAX_OID_LEN];
  size_t len = 0;
};

// Splits each dotted text at its dots. For "1.3.6" start goes 0, 2, 4 and the arcs are 1, 3, 6;
// the last piece has no dot after it, so the break ends the loop.
std::vector<NetSnmpOid> ParsedOids() {
  std::vector<NetSnmpOid> out;
  for (const char* text : kOids) {
    NetSnmpOid o;
    std::string s = text;
    size_t start = 0;
    while (start <= s.size()) {
      size_t dot = s.find('.', start);
      // For the last arc dot is npos, and the huge count that dot - start then gives is cut by
      // substr to the end of the text.
      o.arcs[o.len++] = std::stoul(s.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    out.push_back(o);
  }
  return out;
}

// One session shared by the net-snmp benchmarks, set up on first use. It is not opened: snmp_build
// and snmp_parse need it just for the version and community.
netsnmp_session& Session() {
  static netsnmp_session s = [] {
    // Must come before init_snmp, which reads the environment and configuration. An empty MIBS
    // keeps MIB files from being loaded, so the machine's own setup does not affect the run.
    setenv("MIBS", "", 1);
    setenv("SNMPCONFPATH", "/nonexistent", 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    init_snmp("kvbench");
    netsnmp_session sess;
    snmp_sess_init(&sess);
    sess.version = SNMP_VERSION_1;
    // Static because the session holds a bare pointer to it and outlives this lambda. The length 6
    // leaves out the terminating zero.
    static char community[] = "public";
    sess.community = reinterpret_cast<u_char*>(community);
    sess.community_len = 6;
    return sess;
  }();
  return s;
}

// The Response an agent gives to the 25-binding request: values of the router's kinds.
std::string ResponseBytes() {
  // Both decoders are given these same bytes, so their figures compare the same work.
  kv::TSNMPRec r;
  r.PDUType = kv::kPduResponse;
  r.ID = 12345;
  for (int i = 0; i < 25; ++i) {
    std::string oidText = kOids[i];
    // Counters are at 0, 1, 17 and 18. 4000000000 is 0xEE6B2800, above the signed 32-bit range,
    // and BER needs a fifth, leading zero octet for it. The MAC at 21 is given with its length
    // because it contains zero bytes. The indexes left for the last branch get negative integers,
    // for example -64 at 4.
    if (i < 2 || (i >= 17 && i <= 18))
      r.MIBAdd(oidText, "4000000000", kv::kBerCounter32);
    else if (i == 16)
      r.MIBAdd(oidText, "8640000", kv::kBerTimeTicks);
    else if (i == 21)
      r.MIBAdd(oidText, std::string("\x02\x00\x5E\x10\x00\x01", 6), kv::kBerOctetString);
    else if (i == 22)
      r.MIBAdd(oidText, "KV-Router LTE 3.0.5 build 1207", kv::kBerOctetString);
    else if (i == 23)
      r.MIBAdd(oidText, "Test rack 7", kv::kBerOctetString);
    else if (i == 24)
      r.MIBAdd(oidText, "1.3.6.1.4.1.32473.1.2", kv::kBerObjectId);
    else if (i == 2 || i == 3)
      r.MIBAdd(oidText, "23003", kv::kBerOctetString);
    else
      r.MIBAdd(oidText, std::to_string(-60 - i), kv::kBerInteger);
  }
  return r.EncodeBuf();
}

// The timed part covers filling the record from dotted texts, encoding it and destroying both
// record and message.
void BM_Encode_KV(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    kv::TSNMPRec rec;
    rec.PDUType = kv::kPduGetRequest;
    for (const char* o : kOids) rec.MIBAdd(o, "", kv::kBerNull);
    std::string msg = rec.EncodeBuf();
    // Reported as a counter next to net-snmp's, so that a difference in message size between the
    // two encoders shows up in the table.
    bytes = msg.size();
    benchmark::DoNotOptimize(msg.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
// The function name becomes the benchmark's name, which RatioReporter::Finalize looks up as text.
// After a rename here without one there, the ratio line just disappears.
BENCHMARK(BM_Encode_KV);

// The names are turned into arcs before the loop, so the timed part starts from numeric names,
// while MIBAdd on our side starts from text.
void BM_Encode_NetSnmp(benchmark::State& state) {
  std::vector<NetSnmpOid> oids = ParsedOids();
  netsnmp_session& sess = Session();
  size_t bufLen = 4096;
  // Has to come from malloc: snmp_build gets the address of the pointer and of its length and may
  // reallocate the buffer. A buffer that has grown is kept for the next iterations.
  u_char* buf = static_cast<u_char*>(malloc(bufLen));
  size_t bytes = 0;
  for (auto _ : state) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    pdu->version = SNMP_VERSION_1;
    for (const NetSnmpOid& o : oids) snmp_add_null_var(pdu, o.arcs, o.len);
    // Starts at zero for every message; after a successful snmp_build it holds the length of the
    // encoded message.
    size_t offset = 0;
    if (snmp_build(&buf, &bufLen, &offset, &sess, pdu) != 0) {
      state.SkipWithError(snmp_api_errstring(snmp_errno));
      // The break skips the release at the end of the loop body, so the PDU is freed here; the
      // buffer is freed after the loop either way.
      snmp_free_pdu(pdu);
      break;
    }
    bytes = offset;
    benchmark::DoNotOptimize(buf);
    snmp_free_pdu(pdu);
  }
  free(buf);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Encode_NetSnmp);

// Encoding alone: the record / PDU built once, encoded every iteration.
void BM_EncodeOnly_KV(benchmark::State& state) {
  // The same record is encoded again and again, so EncodeBuf must leave it unchanged for the
  // iterations to be equal. Creating and freeing the result string is still part of the time.
  kv::TSNMPRec rec;
  rec.PDUType = kv::kPduGetRequest;
  for (const char* o : kOids) rec.MIBAdd(o, "", kv::kBerNull);
  for (auto _ : state) {
    std::string msg = rec.EncodeBuf();
    benchmark::DoNotOptimize(msg.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeOnly_KV);

void BM_EncodeOnly_NetSnmp(benchmark::State& state) {
  std::vector<NetSnmpOid> oids = ParsedOids();
  netsnmp_session& sess = Session();
  size_t bufLen = 4096;
  u_char* buf = static_cast<u_char*>(malloc(bufLen));
  // snmp_build does not take ownership of the PDU, unlike a successful snmp_send, so one PDU
  // serves every iteration and is freed once after the loop, also when the loop breaks.
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  pdu->version = SNMP_VERSION_1;
  for (const NetSnmpOid& o : oids) snmp_add_null_var(pdu, o.arcs, o.len);
  for (auto _ : state) {
    size_t offset = 0;
    if (snmp_build(&buf, &bufLen, &offset, &sess, pdu) != 0) {
      state.SkipWithError(snmp_api_errstring(snmp_errno));
      break;
    }
    benchmark::DoNotOptimize(buf);
  }
  snmp_free_pdu(pdu);
  free(buf);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeOnly_NetSnmp);

void BM_Decode_KV(benchmark::State& state) {
  std::string msg = ResponseBytes();
  for (auto _ : state) {
    kv::TSNMPRec rec;
    // Checking the count as well as the result makes sure that a decoder which stops early is not
    // reported as a fast one.
    if (!rec.DecodeBuf(msg) || rec.MIBCount() != 25) state.SkipWithError("DecodeBuf failed");
    benchmark::DoNotOptimize(rec.MIBByIndex(24));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode_KV);

void BM_Decode_NetSnmp(benchmark::State& state) {
  std::string msg = ResponseBytes();
  netsnmp_session& sess = Session();
  // A writable copy, because snmp_parse takes a non-const pointer. It is made once, outside the
  // timed loop.
  std::vector<u_char> data(msg.begin(), msg.end());
  for (auto _ : state) {
    // snmp_parse fills a PDU supplied by the caller. It is zeroed so that its pointers start as
    // null, and on the heap because snmp_free_pdu frees the structure itself.
    netsnmp_pdu* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
    int rc = snmp_parse(nullptr, &sess, pdu, data.data(), data.size());
    if (rc != 0) state.SkipWithError("snmp_parse failed");
    int n = 0;
    // The bindings form a linked list, so counting them means walking it; this walk is part of the
    // measured time.
    for (netsnmp_variable_list* v = pdu->variables; v; v = v->next_variable) ++n;
    if (n != 25) state.SkipWithError("snmp_parse: wrong binding count");
    benchmark::DoNotOptimize(pdu->variables);
    snmp_free_pdu(pdu);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Decode_NetSnmp);

// ---- Cold: each iteration on a thread of its own, timed on that thread.

template <typename Work>
void OnFreshThread(benchmark::State& state, Work work) {
  // Each iteration starts one thread, waits for it and reports the time that thread measured, so
  // the threads of one benchmark do not overlap.
  for (auto _ : state) {
    double seconds = 0;
    std::thread t([&] {
      // The clock is read inside the thread, so its creation stays out of the figure, and so does
      // the destruction of its thread-local data, which follows the second reading.
      auto start = std::chrono::steady_clock::now();
      work();
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    // The join must come before seconds is read: it guarantees that the thread's write is complete
    // and visible here.
    t.join();
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EncodeCold_KV(benchmark::State& state) {
  // The record and message are locals of the work, so their destruction falls inside the measured
  // time, as in the warm benchmark.
  OnFreshThread(state, [] {
    kv::TSNMPRec rec;
    rec.PDUType = kv::kPduGetRequest;
    for (const char* o : kOids) rec.MIBAdd(o, "", kv::kBerNull);
    std::string msg = rec.EncodeBuf();
    benchmark::DoNotOptimize(msg.data());
  });
}
// UseManualTime makes the library use the times given to SetIterationTime. It also adds
// "/manual_time" to the name, which the keys in Finalize must carry.
BENCHMARK(BM_EncodeCold_KV)->UseManualTime();

void BM_EncodeCold_NetSnmp(benchmark::State& state) {
  std::vector<NetSnmpOid> oids = ParsedOids();
  // Fetched on the calling thread, so the one-time library initialisation in Session is not
  // charged to the first cold iteration.
  netsnmp_session& sess = Session();
  OnFreshThread(state, [&] {
    // The buffer is allocated and freed within the timed work, whereas the warm benchmark keeps
    // one buffer for all iterations.
    size_t bufLen = 4096;
    u_char* buf = static_cast<u_char*>(malloc(bufLen));
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    pdu->version = SNMP_VERSION_1;
    for (const NetSnmpOid& o : oids) snmp_add_null_var(pdu, o.arcs, o.len);
    size_t offset = 0;
    benchmark::DoNotOptimize(snmp_build(&buf, &bufLen, &offset, &sess, pdu));
    snmp_free_pdu(pdu);
    benchmark::DoNotOptimize(buf);
    free(buf);
  });
}
BENCHMARK(BM_EncodeCold_NetSnmp)->UseManualTime();

void BM_DecodeCold_KV(benchmark::State& state) {
  std::string msg = ResponseBytes();
  OnFreshThread(state, [&] {
    kv::TSNMPRec rec;
    bool ok = rec.DecodeBuf(msg) && rec.MIBCount() == 25;
    benchmark::DoNotOptimize(ok);
  });
}
BENCHMARK(BM_DecodeCold_KV)->UseManualTime();

void BM_DecodeCold_NetSnmp(benchmark::State& state) {
  std::string msg = ResponseBytes();
  netsnmp_session& sess = Session();
  // Captured by reference below; it stays alive long enough because every thread is joined before
  // this function returns.
  std::vector<u_char> data(msg.begin(), msg.end());
  OnFreshThread(state, [&] {
    netsnmp_pdu* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
    int rc = snmp_parse(nullptr, &sess, pdu, data.data(), data.size());
    benchmark::DoNotOptimize(rc);
    snmp_free_pdu(pdu);
  });
}
BENCHMARK(BM_DecodeCold_NetSnmp)->UseManualTime();

// ---- Round trip against a local agent.

std::string AgentHost() {
  // A variable that is set but empty counts as unset, so both give the default address.
  const char* h = std::getenv("KV_BENCH_SNMPD");
  return h && *h ? h : "127.0.1.1";
}

// A reply that carries an SNMP error does not count as an answer, so the round trips run only
// against an agent that can serve this object.
bool AgentAnswers() {
  kv::TSNMPSend c;
  c.TargetHost = AgentHost();
  c.Timeout = 1000;
  c.Query().PDUType = kv::kPduGetRequest;
  c.Query().MIBAdd("1.3.6.1.2.1.1.1.0", "", kv::kBerNull);
  return c.SendRequest() && c.Reply().ErrorStatus == 0;
}

// Set once the fixture has started an agent, so that main stops that one and leaves alone an agent
// that was already running.
bool g_startedAgent = false;
// Directory handed to the fixture at start and again at stop, by which the second call finds the
// agent of the first.
std::string g_agentState;

bool EnsureAgent() {
  if (AgentAnswers()) return true;
  g_agentState = std::string(KV_BENCH_BUILD_DIR) + "/bench/snmpd_bench";
  // The single quotes keep paths with spaces in one piece when the shell splits the command.
  std::string cmd = std::string("'") + KV_SNMPD_FIXTURE + "' start '" + g_agentState +
                    "' udp:" + AgentHost() + ":161 '" + KV_SNMPD_CONF + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  g_startedAgent = true;
  // A successful start command does not yet mean that the agent is ready, so it is probed up to 50
  // times. If all probes fail, g_startedAgent stays true and main still stops the agent.
  for (int i = 0; i < 50; ++i)
    if (AgentAnswers()) return true;
  return false;
}

void BM_RoundTrip_KV(benchmark::State& state) {
  for (auto _ : state) {
    // A new sender for each request, so its setup and teardown belong to the round trip.
    kv::TSNMPSend c;
    c.TargetHost = AgentHost();
    c.Timeout = 2000;
    c.Query().PDUType = kv::kPduGetRequest;
    for (int i = 0; i < 22; ++i) c.Query().MIBAdd(kOids[i], "", kv::kBerNull);
    if (!c.SendRequest()) state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}

// Measures the whole command as a script would pay for it: the shell, the start of snmpget, its
// library setup and the exchange.
void BM_RoundTrip_SnmpgetProcess(benchmark::State& state) {
  std::string cmd =
      "MIBS= SNMPCONFPATH=/nonexistent SNMP_PERSISTENT_DIR=/tmp/kvbench-snmpget "
      "snmpget -v1 -c public -On " +
      AgentHost();
  // The same first 22 names as in BM_RoundTrip_KV; the two loops must stay equal for the ratio to
  // compare like with like.
  for (int i = 0; i < 22; ++i) cmd += std::string(" ") + kOids[i];
  cmd += " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("snmpget failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// Prints the usual table and then the ratios ours / net-snmp.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With --benchmark_repetitions the median stands for the benchmark.
    for (const Run& r : runs) {
      // This counter comes from SetItemsProcessed; a run without it, such as one that ended in an
      // error, leaves no rate behind.
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      std::string name = r.run_name.str();
      // With five repetitions the single runs arrive along with aggregates such as mean, median
      // and deviation. Of the aggregates just the median is stored, and the flag then keeps a
      // single run from replacing it.
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") {
          rate_[name] = it->second.value;
          median_[name] = true;
        }
      } else if (!median_[name]) {
        rate_[name] = it->second.value;
      }
    }
  }
  // Runs after the last benchmark, when all rates are known. The names must match the reported
  // ones exactly, including the suffixes for manual and real time.
  void Finalize() override {
    ConsoleReporter::Finalize();
    Ratio("encode GetRequest(25 NULL)", "BM_Encode_KV", "BM_Encode_NetSnmp", "net-snmp snmp_build");
    Ratio("encode only (record built)", "BM_EncodeOnly_KV", "BM_EncodeOnly_NetSnmp",
          "net-snmp snmp_build");
    Ratio("decode Response(25)", "BM_Decode_KV", "BM_Decode_NetSnmp", "net-snmp snmp_parse");
    Ratio("encode, cold thread", "BM_EncodeCold_KV/manual_time",
          "BM_EncodeCold_NetSnmp/manual_time", "net-snmp snmp_build");
    Ratio("decode, cold thread", "BM_DecodeCold_KV/manual_time",
          "BM_DecodeCold_NetSnmp/manual_time", "net-snmp snmp_parse");
    Ratio("round trip (22 OIDs, v1)", "BM_RoundTrip_KV/real_time",
          "BM_RoundTrip_SnmpgetProcess/real_time", "one snmpget process");
  }

 private:
  void Ratio(const char* what, const std::string& ours, const std::string& ref,
             const char* refName) {
    // A pair is left out when either side did not run, for example under a filter or without an
    // agent. Testing first also keeps operator[] from inserting a zero rate and dividing by it.
    if (!rate_.count(ours) || !rate_.count(ref)) return;
    // Above 1 means ours is faster: 500000/s against 250000/s prints 2.00.
    std::printf("%-28s ours %12.0f/s  %-22s %12.0f/s  ratio %.2f\n", what, rate_[ours], refName,
                rate_[ref], rate_[ours] / rate_[ref]);
  }
  std::map<std::string, double> rate_;
  std::map<std::string, bool> median_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Placed before EnsureAgent, whose probe is the first use of the network.
  kv::InitSockets();
  if (EnsureAgent()) {
    // Registered at run time, since it depends on the agent, and therefore before
    // RunSpecifiedBenchmarks. Real time is needed because most of a round trip is waiting, for the
    // socket or for a child process, which this process's CPU time does not show.
    benchmark::RegisterBenchmark("BM_RoundTrip_KV", BM_RoundTrip_KV)->UseRealTime();
    benchmark::RegisterBenchmark("BM_RoundTrip_SnmpgetProcess", BM_RoundTrip_SnmpgetProcess)
        ->UseRealTime();
  } else {
    std::fprintf(stderr, "no snmpd on %s:161 (and none could be started): round trips skipped\n",
                 AgentHost().c_str());
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_startedAgent) {
    std::string cmd =
        std::string("'") + KV_SNMPD_FIXTURE + "' stop '" + g_agentState + "' >/dev/null 2>&1";
    // A failed stop is reported but does not change the exit code, as the measurements are already
    // complete.
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not stop the bench agent\n");
  }
  return 0;
}
