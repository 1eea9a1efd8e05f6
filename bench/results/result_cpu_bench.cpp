// The engine thread's CPU time per answered poll in the result processing itself, without a
// server: ProcessResult over a pass of ordinary answers (every optional group, limits on every
// quantity, no limit crossed) on 500 devices, its statements recorded instead of sent, and the
// thread's CPU clock read around the pass. Prints the median CPU per answer of the passes and
// the statements per answer.
//
//   result_cpu_bench [answers per pass (default 200000)] [passes (default 5)]
//
// run_result_cpu_compare.sh builds this same file against an earlier revision as well and runs
// both in one run, so that the figures of before and after are measured side by side.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/device_table.h"
#include "engine/core/engine_testing.h"
#include "engine/core/poll_worker.h"
#include "engine/core/reference_tables.h"
#include "engine/results/poll_results.h"
#include "platform/datetime.h"
#include "platform/files.h"
#include "platform/temp_folder.h"

namespace {

constexpr int kDevices = 500;
constexpr uint32_t kFirstId = 2001;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The group limits parsed once when the groups are read, where the engine has that step; an
// engine without it reads them from the table at each use.
template <typename T>
auto ParseLimits(T& tables, int) -> decltype(ParseGroupLimits(tables), void()) {
  ParseGroupLimits(tables);
}
template <typename T>
void ParseLimits(T&, long) {}

struct Engine {
  kv::testing::TTestEngine t;
  std::vector<std::string> statements;

  Engine() {
    kv::TEngineTables& tb = t.Tables;
    for (int d = 0; d < kDevices; ++d) {
      kv::TMainDbRec dev;
      dev.id = kFirstId + static_cast<uint32_t>(d);
      dev.group = 1;
      dev.ip1 = "10.20." + std::to_string(d / 250) + "." + std::to_string(d % 250);
      dev.mac = "00:0A:14:00:01:01";
      dev.enabled = true;
      dev.IdxHist = static_cast<int32_t>(tb.MainDb.size());
      tb.MainDb.push_back(dev);
      kv::THist h;
      h.id = dev.id;
      h.IdxMain = dev.IdxHist;
      h.ProvestInsert = true;
      tb.AddHist(h);
    }
    ++tb.MainDbVersion;
    // group_id .. delay_msg: every limit set, none crossed by the answers.
    tb.tbl_groups = kv::TDataDb(15);
    const char* row[15] = {"1",   "1",      "-110.00", "900000000000", "900000000000", "9000000",
                           "300", "-20.50", "80.00",   "5.000",        "40.000",       "-30.00",
                           "2",   "2",      "0"};
    for (size_t c = 0; c < 15; ++c) tb.tbl_groups[c].push_back(row[c]);
    ParseLimits(tb, 0);
    kv::TGroupsPar g;
    g.IdGroup = 1;
    g.Perioda = 300;
    tb.ParGroups.push_back(g);
    t.Db.DBThreadPripojena = true;
    t.Db.RecordedStatements = &statements;
  }
};

kv::Toid Answer(int i) {
  kv::Toid d;
  const int round = i / kDevices;
  d.rx = std::to_string(100000 + round * 1500 + i % 97);
  d.tx = std::to_string(50000 + round * 700);
  d.plmn = "23003";
  d.cell = round % 7 == 3 ? "1A2C" : "1A2B";
  d.channel = "50";
  d.level = std::to_string(-60 - i % 30);
  d.channel_n1 = "51";
  d.level_n1 = "-90";
  d.uptime = std::to_string(360000 + round * 6000);
  d.connect = "500";
  d.disconnect = "100";
  d.status = "3";
  d.mac = std::string("\x00\x0A\x14\x00\x01\x01", 6);
  d.signalq = "-9";
  d.temp = "31";
  d.voltage = "12345";
  return d;
}

// One pass on a fresh engine; returns the CPU seconds and counts the statements.
double Pass(const std::vector<kv::Toid>& answers, size_t& statements) {
  Engine e;
  kv::TSnmpThread r(false);
  const kv::TDateTime base = kv::EncodeDate(2026, 5, 4) + 8.0 / 24;
  statements = 0;
  const double t0 = ThreadCpuSeconds();
  for (size_t i = 0; i < answers.size(); ++i) {
    kv::THist& h = e.t.Tables.Hist[i % kDevices];
    ++h.Vyslane;  // as the dispatch counts the request
    h.PocDotazu = 1;
    r.IdxHistDb = static_cast<int32_t>(i % kDevices);
    r.Pref1 = 0;
    r.TimeOut = false;
    r.Odezva = 20 + static_cast<int32_t>(i % 50);
    r.data = answers[i];
    r.data_rec = kv::ToidRec();
    r.data_rec.rx = r.data_rec.tx = r.data_rec.mac = r.data_rec.level = true;
    r.data_rec.temp = r.data_rec.voltage = r.data_rec.signalq = true;
    r.Valid.store(true, std::memory_order_release);
    kv::ProcessResult(e.t, r, 2026, 5, 4, base + static_cast<double>(i) * kv::kOneSecond / 10);
    statements += e.statements.size();
    e.statements.clear();
  }
  return ThreadCpuSeconds() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
  if (n < 1 || passes < 1) return 2;
  kv::ScopedTempFolder tmp;
  kv::SetProgramFolder(tmp.Path());
  std::vector<kv::Toid> answers;
  answers.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) answers.push_back(Answer(i));
  std::vector<double> perAnswer;
  size_t statements = 0;
  for (int p = 0; p < passes; ++p) perAnswer.push_back(Pass(answers, statements) / n * 1e6);
  std::sort(perAnswer.begin(), perAnswer.end());
  std::printf(
      "result processing: %.3f us engine-thread CPU per answer (median of %d passes of %d), "
      "%.3f statements per answer\n",
      perAnswer[perAnswer.size() / 2], passes, n, static_cast<double>(statements) / n);
  kv::SetProgramFolder("");
  return 0;
}
