#include "engine/group_summaries.h"

#include "engine/main_thread.h"

namespace kv {

int32_t GroupParIndex(const TMainThread& t, int32_t groupId) {
  return FindGroupIndex(t, groupId);
}

void SummaryAddAnswer(TMainThread&, int32_t, int32_t) {}
void SummaryAddLevelLatency(TMainThread&, int32_t, int32_t, int32_t) {}
void SummaryAddLoss(TMainThread&, int32_t, int32_t, double) {}

void WriteGroupSummaries(TMainThread&) {}

std::string GroupSummaryStatement(const TMainThread&, int32_t) {
  return "";
}

int64_t RoundHalfEven(double v) {
  return static_cast<int64_t>(v);
}

}  // namespace kv
