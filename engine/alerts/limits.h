// Threshold supervision: while an answered result is processed, its values are compared with
// the limits of the device's group (parsed once when the groups are read, see
// engine/core/reference_tables.h) and events are raised through AddEventRows: 4 status on
// (the device answers again after an outage whose status-off message went out), 3 traffic,
// 2 level, 6 temperature high, 7 temperature low, 8 voltage high, 9 voltage low, 10 quality
// low.
//
// Each supervised quantity has a state byte in the device's THist: 0 normal, 1 an event was
// raised. An event is raised only on the change from 0 to 1, and the state returns to 0 when
// the value is back inside its limit. Temperature and voltage have one state for both
// directions. Limits come from tbl_groups, found by the device's group; without the group
// nothing is supervised. A limit that is missing (NULL, empty, no number) is not supervised;
// so is a level, traffic or voltage limit of 0. Limits stored as decimals are read as numbers
// and truncated where the quantity is an integer.
//
// The rules are pure functions on the state bytes (TLimitRule...), so that they can be driven
// with value sequences; the hooks that the result processing calls read the limits and the
// values and raise the events.
//
// Thread rule: engine thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/core/reference_tables.h"

namespace kv {

struct TEngineContext;
struct THist;

// An event a rule raised: its kind and detail text.
struct TLimitEvent {
  int32_t kind = 0;
  std::string detail;
};

// Answer again, for the SIM of the result (0, 1, any other value the third): the answer state
// of that SIM's address := 0, the other two := 255; true when the status-on event (4) is due
// (PocVypadkuMsg reached maxFailsMsg, vypadek set, JeVypadekMsg clear); then the stored state
// of that SIM := 0 and the outage bookkeeping (JeVypadekMsg, PocVypadkuMsg, vypadek) cleared.
bool AnswerAgainRule(THist& h, int32_t sim, int64_t maxFailsMsg);

// Traffic of address index k (0, 1, any other the third): the account total (rx + tx) against
// the limit; fires when the total reaches the limit.
std::optional<TLimitEvent> TrafficRule(THist& h, int32_t k, int64_t limit);
// Level against level_limit: fires when the level is not above the limit.
std::optional<TLimitEvent> LevelRule(THist& h, int32_t level, int32_t limit);
// Temperature t against temp_lo / temp_hi: 6 at or above the high limit, 7 at or below the low.
std::optional<TLimitEvent> TemperatureRule(THist& h, int32_t t, const TGroupLimits& l);
// Voltage v in volts against volt_lo / volt_hi: 8 at or above the high limit, 9 at or below
// the low.
std::optional<TLimitEvent> VoltageRule(THist& h, double v, const TGroupLimits& l);
// Quality q (already known to lie in -31..-1) against qual_lo: fires when not above it.
std::optional<TLimitEvent> QualityRule(THist& h, int32_t q, const TGroupLimits& l);

// The temperature group of one answer as it is supervised, each value read once from the
// answer (engine/results/reading.h).
struct TSensorValues {
  bool sent = false;               // the answer carries a temperature text
  std::optional<int32_t> temp;     // the temperature in degrees
  std::optional<double> volts;     // the voltage in volts
  std::optional<int32_t> quality;  // the signal quality, -31 .. -1
};

// --- the hooks of the result processing (ProcessResult) ---
// `hist` is the device's state record (its IdxMain names the device), `sim` the result's SIM
// number, `time` the quoted date-time literal of the processing time.

// Step "answer states and status-on": replaces the answer-state handling of an answered result.
void SuperviseAnswerAgain(TEngineContext& t, THist& hist, int32_t sim, const std::string& time);

// After the traffic sums of the result: the traffic limit of address index `addressIndex` (the
// record's Pref1).
void SuperviseTraffic(TEngineContext& t, THist& hist, int32_t addressIndex, int32_t sim,
                      const std::string& time);

// After the optional value groups: the level (the result's level read as an integer, 0 when
// missing), then, only when the result carries a temperature text (`sensors.sent`), each of
// temperature, voltage and quality that it holds.
void SuperviseLevelAndSensors(TEngineContext& t, THist& hist, int32_t sim, int32_t level,
                              const TSensorValues& sensors, const std::string& time);

}  // namespace kv
