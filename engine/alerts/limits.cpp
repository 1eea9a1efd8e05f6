/*
 * Compares the values of an answered result with the limits of its device's group and raises an
 * event when a value first crosses one. The Supervise functions find the group through IdxMain,
 * fetch its limits and call the rules, which read and change only the THist record. The limit
 * rules return an optional event that Raise hands to AddEventRows, while AnswerAgainRule returns a
 * bool. The state bytes carry over from one result to the next, so a value that stays outside its
 * limit raises nothing more.
 */
#include "engine/alerts/limits.h"

#include <cmath>
#include <limits>

#include "engine/alerts/alert_rows.h"
#include "engine/core/engine_context.h"
#include "engine/core/oid_table.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kv {

namespace {

std::string Volts(double v) {
  return Format3_3(v);
}

// Returns a reference, so that TrafficRule's assignments land in the record itself.
uint8_t& TrafficState(THist& h, int32_t k) {
  return k == 0   ? h.StavSledovaniTraffic
         : k == 1 ? h.StavSledovaniTraffic_alt
                  : h.StavSledovaniTraffic_alt2;
}

// Raises `event` (when there is one) for the device of `hist`.
void Raise(TEngineContext& t, const THist& hist, int32_t sim, const std::string& time,
           const std::optional<TLimitEvent>& event) {
  // The rule has already set its state to 1, so an event for which AddEventRows writes no row is
  // not raised again until the value has been back inside its limit.
  if (event) AddEventRows(t, event->kind, time, hist.IdxMain, sim, event->detail);
}

// The group of the device of `hist`, or -1 when the device is not in the table.
bool DeviceGroup(const TEngineContext& t, const THist& hist, int32_t& group) {
  if (hist.IdxMain < 0 || static_cast<size_t>(hist.IdxMain) >= t.Tables.MainDb.size()) return false;
  group = t.Tables.MainDb[static_cast<size_t>(hist.IdxMain)].group;
  return true;
}

}  // namespace

bool AnswerAgainRule(THist& h, int32_t sim, int64_t maxFailsMsg) {
  h.StavOdpovedi1 = sim == 0 ? 0 : 255;
  h.StavOdpovedi2 = sim == 1 ? 0 : 255;
  h.StavOdpovedi3 = sim != 0 && sim != 1 ? 0 : 255;
  // Must be read before the outage fields are cleared below. With maxFailsMsg 3, a count of 3,
  // vypadek set and JeVypadekMsg clear give true; the next answer finds vypadek clear and gives
  // false.
  bool statusOn = h.PocVypadkuMsg >= maxFailsMsg && h.vypadek && !h.JeVypadekMsg;
  (sim == 0 ? h.MinulyStavOdpovedi1 : sim == 1 ? h.MinulyStavOdpovedi2 : h.MinulyStavOdpovedi3) = 0;
  h.JeVypadekMsg = false;
  h.PocVypadkuMsg = 0;
  h.vypadek = false;
  return statusOn;
}

std::optional<TLimitEvent> TrafficRule(THist& h, int32_t k, int64_t limit) {
  // Returns before the state is touched, so a state of 1 survives while the limit is switched off.
  if (limit <= 0) return std::nullopt;
  int64_t total = k == 0   ? h.RxAccount + h.TxAccount
                  : k == 1 ? h.RxAccount_alt + h.TxAccount_alt
                           : h.RxAccount_alt2 + h.TxAccount_alt2;
  uint8_t& state = TrafficState(h, k);
  // With limit 1000, a total of 999 resets the state and 1000 raises the event.
  if (total < limit) {
    state = 0;
    return std::nullopt;
  }
  if (state != 0) return std::nullopt;
  state = 1;
  return TLimitEvent{3, std::string(k == 0 ? "Traffic=" : "Traffic_alt=") + IntToStr(total) +
                            "B,  " + "Limit=" + IntToStr(limit) + " B"};
}

std::optional<TLimitEvent> LevelRule(THist& h, int32_t level, int32_t limit) {
  if (limit == 0) return std::nullopt;
  // With limit -80, level -79 is normal and -80 raises the event.
  if (limit < level) {
    h.StavSledovaniUro = 0;
    return std::nullopt;
  }
  if (h.StavSledovaniUro != 0) return std::nullopt;
  h.StavSledovaniUro = 1;
  return TLimitEvent{2, "Lev=" + IntToStr(level) + "dbm,  " + "Limit=" + IntToStr(limit) + "dbm"};
}

std::optional<TLimitEvent> TemperatureRule(THist& h, int32_t t, const TGroupLimits& l) {
  // A missing limit leaves its side unsupervised.
  bool belowHigh = !l.temp_hi || t < *l.temp_hi;
  if (belowHigh) {
    // The shared state is cleared only between both limits. With limits 5 and 40, a jump from 41
    // straight to 4 raises kind 6 but no kind 7; a reading of 20 in between would allow it.
    if (!l.temp_lo || *l.temp_lo < t) {
      h.StavSledovaniTemp = 0;
      return std::nullopt;
    }
    if (h.StavSledovaniTemp != 0) return std::nullopt;
    h.StavSledovaniTemp = 1;
    return TLimitEvent{7, "Temp=" + IntToStr(t) + " C,  " + "Limit=" + IntToStr(*l.temp_lo) + " C"};
  }
  if (h.StavSledovaniTemp != 0) return std::nullopt;
  h.StavSledovaniTemp = 1;
  return TLimitEvent{6, "Temp=" + IntToStr(t) + " C,  " + "Limit=" + IntToStr(*l.temp_hi) + " C"};
}

std::optional<TLimitEvent> VoltageRule(THist& h, double v, const TGroupLimits& l) {
  // A limit of 0 leaves its side unsupervised.
  bool belowHigh = l.volt_hi == 0 || v < l.volt_hi;
  if (belowHigh) {
    // With both limits 0 each reading ends here and clears the state.
    if (l.volt_lo == 0 || v > l.volt_lo) {
      h.StavSledovaniVolt = 0;
      return std::nullopt;
    }
    if (h.StavSledovaniVolt != 0) return std::nullopt;
    h.StavSledovaniVolt = 1;
    return TLimitEvent{9, "Volt=" + Volts(v) + " V,  " + "Limit=" + Volts(l.volt_lo) + " V"};
  }
  if (h.StavSledovaniVolt != 0) return std::nullopt;
  h.StavSledovaniVolt = 1;
  return TLimitEvent{8, "Volt=" + Volts(v) + " V,  " + "Limit=" + Volts(l.volt_hi) + " V"};
}

std::optional<TLimitEvent> QualityRule(THist& h, int32_t q, const TGroupLimits& l) {
  // Also guards the dereferences of qual_lo below.
  if (!l.qual_lo) return std::nullopt;
  if (*l.qual_lo < q) {
    h.StavSledovaniQuality = 0;
    return std::nullopt;
  }
  if (h.StavSledovaniQuality != 0) return std::nullopt;
  h.StavSledovaniQuality = 1;
  return TLimitEvent{10, "Quality=" + IntToStr(q) + " " + "Limit=" + IntToStr(*l.qual_lo)};
}

void SuperviseAnswerAgain(TEngineContext& t, THist& hist, int32_t sim, const std::string& time) {
  int32_t group = 0;
  TGroupLimits l;
  // Without a device the default limits are used and the rule still runs, because the answer
  // states and outage fields must be updated for every answer.
  if (DeviceGroup(t, hist, group)) l = GroupLimitsOf(t.Tables, group);
  if (AnswerAgainRule(hist, sim, l.max_fails_msg)) AddEventRows(t, 4, time, hist.IdxMain, sim, "");
}

void SuperviseTraffic(TEngineContext& t, THist& hist, int32_t addressIndex, int32_t sim,
                      const std::string& time) {
  int32_t group = 0;
  if (!DeviceGroup(t, hist, group)) return;
  const TGroupLimits& l = GroupLimitsOf(t.Tables, group);
  if (!l.found) return;
  // Folds any other index to 2, which selects both the total and the limit; sim only chooses the
  // address named in the message.
  int32_t k = addressIndex == 0 ? 0 : addressIndex == 1 ? 1 : 2;
  Raise(t, hist, sim, time, TrafficRule(hist, k, l.traffic_limit[k]));
}

void SuperviseLevelAndSensors(TEngineContext& t, THist& hist, int32_t sim, int32_t level,
                              const TSensorValues& sensors, const std::string& time) {
  int32_t group = 0;
  if (!DeviceGroup(t, hist, group)) return;
  const TGroupLimits& l = GroupLimitsOf(t.Tables, group);
  if (!l.found) return;
  // Events go out in this order, and each can use up the company's daily message limits before the
  // next.
  Raise(t, hist, sim, time, LevelRule(hist, level, l.level_limit));
  if (!sensors.sent) return;
  if (sensors.temp) Raise(t, hist, sim, time, TemperatureRule(hist, *sensors.temp, l));
  if (sensors.volts) Raise(t, hist, sim, time, VoltageRule(hist, *sensors.volts, l));
  if (sensors.quality) Raise(t, hist, sim, time, QualityRule(hist, *sensors.quality, l));
}

}  // namespace kv
