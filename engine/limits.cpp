#include "engine/limits.h"

#include "engine/main_thread.h"

namespace kv {

TGroupLimits GroupLimitsOf(const TMainThread&, int32_t) {
  return {};
}

bool AnswerAgainRule(THist&, int32_t, int64_t) {
  return false;
}
std::optional<TLimitEvent> TrafficRule(THist&, int32_t, int64_t) {
  return std::nullopt;
}
std::optional<TLimitEvent> LevelRule(THist&, int32_t, int32_t) {
  return std::nullopt;
}
std::optional<TLimitEvent> TemperatureRule(THist&, int32_t, const TGroupLimits&) {
  return std::nullopt;
}
std::optional<TLimitEvent> VoltageRule(THist&, double, const TGroupLimits&) {
  return std::nullopt;
}
std::optional<TLimitEvent> QualityRule(THist&, int32_t, const TGroupLimits&) {
  return std::nullopt;
}

void SuperviseAnswerAgain(TMainThread&, THist&, int32_t, const std::string&) {}
void SuperviseTraffic(TMainThread&, THist&, int32_t, int32_t, const std::string&) {}
void SuperviseLevelAndSensors(TMainThread&, THist&, int32_t, int32_t, const Toid&,
                              const std::string&) {}

}  // namespace kv
