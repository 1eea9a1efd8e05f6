#include "engine/results/reading.h"

#include <cmath>
#include <limits>

#include "engine/alerts/mac_conflicts.h"
#include "engine/core/poll_worker.h"
#include "engine/core/sql_values.h"
#include "platform/numtext.h"
#include "platform/text.h"

namespace kv {

uint32_t Low32(std::string_view text) {
  return static_cast<uint32_t>(static_cast<uint64_t>(StrictInt64Def(text, 0)));
}

int32_t CellFromHex(std::string_view text) {
  if (text.empty() || text.size() > 8) return 0;
  uint32_t v = 0;
  for (char c : text) {
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      d = static_cast<uint32_t>(c - 'A' + 10);
    else
      return 0;
    v = (v << 4) | d;
  }
  return static_cast<int32_t>(v);
}

namespace {

// A whole number in -31 .. -1 as the quality; none otherwise.
std::optional<int32_t> QualityOf(const std::string& text) {
  int32_t q = 0;
  if (IsStrictNumber(text) && TryStrToInt(text, q) && q >= -31 && q <= -1) return q;
  return std::nullopt;
}

// The optional groups. The quality when it lies in -31 .. -1. The voltage in volts, 0 when it
// is no number; beyond its column (1e9 V and more, or not finite) it is no reading at all.
// Temperature and voltage are one group: it applies when the temperature is a number within
// its column (an integer column: rounded once, as the server rounds) and the voltage is a
// reading; a group that does not apply is neither stored nor summed nor supervised.
void ReadSensors(const Toid& data, TReading& a) {
  const int32_t q = StrictInt32Def(data.signalq, 0);
  if (q >= -31 && q <= -1) {
    a.quality = true;
    a.q = q;
  }
  std::optional<double> volts = StrictDoubleDef(data.voltage, 0) / 1000.0;
  if (!std::isfinite(*volts) || std::fabs(*volts) >= 1e9) volts.reset();
  double tv = 0;
  if (!data.temp.empty() && StrictToDouble(data.temp, tv) && volts) {
    const double r = std::round(tv);
    if (r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()) {
      a.temp = true;
      a.t = static_cast<int32_t>(r);
      a.volts = *volts;
    }
  }

  // Supervised only when the answer carries a temperature text: the temperature as it is
  // stored, the voltage when it is a reading, and the quality.
  TSensorValues& s = a.supervised;
  s.sent = !data.temp.empty();
  if (!s.sent) return;
  if (a.temp) s.temp = a.t;
  s.volts = volts;
  s.quality = QualityOf(data.signalq);
}

}  // namespace

TReading ReadAnswer(TMyDB* db, const TSnmpThread& record) {
  const Toid& data = record.data;
  TReading a;
  a.simReported = !data.num_sim.empty();
  if (a.simReported) a.simNumber = StrictInt32Def(data.num_sim, 0);

  a.hasRx = !data.rx.empty();
  a.rx = Low32(data.rx);
  a.tx = Low32(data.tx);
  a.connectText = data.connect;
  a.connect = Low32(data.connect);
  a.uptimeSeconds = Low32(data.uptime) / 100u;
  a.uptimeWhole = StrictInt64Def(data.uptime, 0) / 100;

  a.level = StrictInt32Def(data.level, 0);
  a.tech = StrictInt32Def(data.status, 0);
  a.hasCell = !data.cell.empty();
  a.cell = CellFromHex(data.cell);
  a.hasSwitch1 = IsStrictInteger(data.switch1);
  a.switch1 = Low32(data.switch1);

  ReadSensors(data, a);
  if (record.data_rec.mac && !data.mac.empty()) a.macText = MacBytesToText(data.mac);

  a.connectPlain = PlainForm(db, data.connect);
  a.plmnForm = SqlNumberOrNull(data.plmn);
  a.channelForm = SqlNumberOrNull(data.channel);
  a.levelForm = LevelNumberForm(data.level);
  a.connectForm = SqlNumberOrNull(data.connect);
  a.disconnectForm = SqlNumberOrNull(data.disconnect);
  a.statusForm = SqlNumberOrNull(data.status);
  a.statusLevelForm = LevelNumberForm(data.status);
  const std::string* neighbours[5][2] = {{&data.channel_n1, &data.level_n1},
                                         {&data.channel_n2, &data.level_n2},
                                         {&data.channel_n3, &data.level_n3},
                                         {&data.channel_n4, &data.level_n4},
                                         {&data.channel_n5, &data.level_n5}};
  for (size_t i = 0; i < 5; ++i) {
    a.neighbourForms[i][0] = SqlNumberOrNull(*neighbours[i][0]);
    a.neighbourForms[i][1] = LevelNumberForm(*neighbours[i][1]);
  }

  int64_t period = 0;
  if (data.period.empty() || data.period == "0") {
    a.period = TPeriodChange::Null;
  } else if (StrictToInt64(data.period, period) && period > 0 && period <= INT32_MAX) {
    a.period = TPeriodChange::Minutes;
    a.periodMinutes = period;
  }
  return a;
}

}  // namespace kv
