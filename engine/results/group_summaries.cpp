/*
 * Gathers each group's poll results as raw sums and sets of ids, and works out averages only when
 * a period ends. The feeders look their entry up through Slot, so a bad index changes nothing,
 * while GroupSummaryStatement uses at() and throws on one. WriteGroupSummaries counts its calls in
 * Time and builds the row from the sums before it resets them.
 */
#include "engine/results/group_summaries.h"

#include <cmath>

#include "engine/core/engine_context.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kv {

namespace {

TGroupsPar* Slot(std::vector<TGroupsPar>& groups, int32_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= groups.size()) return nullptr;
  return &groups[static_cast<size_t>(slot)];
}

// "%4.1f" with "." whatever the locale.
std::string Share(double v) {
  // NaN and infinity become 0, so the SQL text stays numeric.
  return Format4_1(std::isfinite(v) ? v : 0);
}

}  // namespace

int64_t RoundHalfEven(double v) {
  if (!std::isfinite(v)) return 0;
  double f = std::floor(v);
  // The difference is 0 or more for negative values too: -2.5 gives f = -3 and diff = 0.5, and
  // since fmod(-3, 2) is -1, f goes up to -2.
  double diff = v - f;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0)) f += 1;
  return static_cast<int64_t>(f);
}

int32_t GroupParIndex(const std::vector<TGroupsPar>& g, int32_t groupId) {
  for (size_t i = 0; i < g.size(); ++i)
    if (g[i].IdGroup == groupId) return static_cast<int32_t>(i);
  return -1;
}

void SummaryAddAnswer(std::vector<TGroupsPar>& groups, int32_t slot, int32_t idxHist) {
  TGroupsPar* g = Slot(groups, slot);
  if (!g) return;
  const std::string id = IntToStr(idxHist);
  // Three answers of one device leave one id in each set but add 3 to PocVzorku, so devices count
  // once and polls each time.
  g->SeznamId.insert(id);
  g->SeznamOnline.insert(id);
  ++g->PocVzorku;
}

void SummaryAddLevelLatency(std::vector<TGroupsPar>& groups, int32_t slot, int32_t level,
                            int32_t latency) {
  TGroupsPar* g = Slot(groups, slot);
  if (!g) return;
  g->UrovenPrum += level;
  g->OdezvaPrum += latency;
}

void SummaryAddLoss(std::vector<TGroupsPar>& groups, int32_t slot, int32_t idxHist, double loss) {
  TGroupsPar* g = Slot(groups, slot);
  if (!g) return;
  // SeznamOnline is left alone: a lost poll brings the device into the availability average, not
  // into the working count.
  g->SeznamId.insert(IntToStr(idxHist));
  ++g->VzorkuLoss;
  g->Loss += loss;
}

std::string GroupSummaryStatement(const std::vector<TGroupsPar>& groups,
                                  const std::vector<THist>& Hist, int32_t slot) {
  const TGroupsPar& g = groups.at(static_cast<size_t>(slot));
  int64_t latency = 0, level = 0;
  // Without an answer both averages stay 0 and nothing is divided by zero.
  if (g.PocVzorku >= 1) {
    latency = RoundHalfEven(static_cast<double>(g.OdezvaPrum) / g.PocVzorku);
    level = RoundHalfEven(static_cast<double>(g.UrovenPrum) / g.PocVzorku);
  }
  double availability = 0;
  if (!g.SeznamId.empty()) {
    double sum = 0;
    for (const std::string& id : g.SeznamId) {
      int32_t i = StrToIntDef(id, 0);
      if (i >= 0 && static_cast<size_t>(i) < Hist.size()) sum += Hist[static_cast<size_t>(i)].avail;
    }
    availability = sum / static_cast<double>(g.SeznamId.size());
  }
  double loss = g.VzorkuLoss >= 1 ? g.Loss / g.VzorkuLoss : 0;
  return "Insert INTO summary (group_id,time,device_working,average_latency,average_level,"
         "availability,packetloss) VALUES (" +
         IntToStr(g.IdGroup) + "," + "Now()," +
         IntToStr(static_cast<int64_t>(g.SeznamOnline.size())) + "," + IntToStr(latency) + "," +
         IntToStr(level) + "," + Share(availability) + "," + Share(loss) + ")";
}

void WriteGroupSummaries(TEngineContext& t) {
  auto& groups = t.Tables.ParGroups;
  for (size_t i = 0; i < groups.size(); ++i) {
    TGroupsPar& g = groups[i];
    ++g.Time;
    // With Perioda 60 the entry is due at the 60th call after a reset.
    if (g.Time < g.Perioda) continue;
    if (t.Db.DBThreadPripojena)
      t.Db.Write(GroupSummaryStatement(groups, t.Tables.Hist, static_cast<int32_t>(i)), false);
    g.Time = 0;
    g.PocVzorku = 0;
    g.VzorkuLoss = 0;
    g.OdezvaPrum = 0;
    g.UrovenPrum = 0;
    g.Loss = 0;
    g.SeznamId.clear();
    g.SeznamOnline.clear();
  }
}

}  // namespace kv
