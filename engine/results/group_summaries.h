// The group summaries: for every device group the engine collects, between two reports, what
// the polls of its devices gave, and at the end of each report period writes one row of table
// `summary`: the devices that answered, the average latency and level of the answers, the
// average availability of the devices seen and the average packet loss.
//
// The result processing and the no-answer handling feed the counters of the group's ParGroups
// entry (the Summary... functions below, each a no-op for slot -1); WriteGroupSummaries owns
// the period, the averages, the row and the reset. Latency and level sums are 64-bit.
//
// Thread rule: engine thread only (ParGroups and the state records are its own).
//
// Failure model: without a connection at the end of a period no row is written; a failed
// insert is logged by QueryLog. The counts are reset either way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/device_table.h"
#include "engine/core/reference_tables.h"

namespace kv {

struct TEngineContext;

// The index of the first ParGroups entry whose IdGroup is `groupId`, or -1.
int32_t GroupParIndex(const std::vector<TGroupsPar>& groups, int32_t groupId);

// An answered poll of state record `idxHist`: the index into SeznamId and SeznamOnline,
// PocVzorku + 1.
void SummaryAddAnswer(std::vector<TGroupsPar>& groups, int32_t slot, int32_t idxHist);
// The answer's signal level and response time: UrovenPrum + level, OdezvaPrum + latency.
void SummaryAddLevelLatency(std::vector<TGroupsPar>& groups, int32_t slot, int32_t level,
                            int32_t latency);
// A loss sample (answered or unanswered poll): the index into SeznamId, VzorkuLoss + 1,
// Loss + loss.
void SummaryAddLoss(std::vector<TGroupsPar>& groups, int32_t slot, int32_t idxHist, double loss);

// Once per tick of the timed jobs, for each entry in list order: Time + 1; at the end of its
// period the row (when connected) and the reset.
void WriteGroupSummaries(TEngineContext& t);

// The summary statement of entry `slot` with its averages (no side effects).
std::string GroupSummaryStatement(const std::vector<TGroupsPar>& groups,
                                  const std::vector<THist>& Hist, int32_t slot);

// Round to the nearest integer, halves to the even neighbour.
int64_t RoundHalfEven(double v);

}  // namespace kv
