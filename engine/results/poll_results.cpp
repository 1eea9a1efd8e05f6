#include "engine/results/poll_results.h"

#include <cmath>
#include <limits>

#include "engine/alerts/limits.h"
#include "engine/alerts/mac_conflicts.h"
#include "engine/core/engine_context.h"
#include "engine/core/globals.h"
#include "engine/core/oid_table.h"
#include "engine/core/sql_values.h"
#include "engine/results/day_sums.h"
#include "engine/results/group_summaries.h"
#include "engine/results/no_answer.h"
#include "platform/logfiles.h"
#include "platform/numtext.h"

namespace kv {

uint32_t Low32(std::string_view text) {
  return static_cast<uint32_t>(static_cast<uint64_t>(StrictInt64Def(text, 0)));
}

void CounterDifferences(TMainDbRec& dev, int32_t sim, const Toid& data, uint32_t& rxDiff,
                        uint32_t& txDiff) {
  const std::string& lastConnect = sim == 0   ? dev.last_connect
                                   : sim == 1 ? dev.last_connect2
                                              : dev.last_connect3;
  const uint32_t lastRx = sim == 0 ? dev.last_rx : sim == 1 ? dev.last_rx2 : dev.last_rx3;
  const uint32_t lastTx = sim == 0 ? dev.last_tx : sim == 1 ? dev.last_tx2 : dev.last_tx3;
  const uint32_t rx = Low32(data.rx), tx = Low32(data.tx);
  if (lastConnect.empty() || lastConnect != data.connect) {
    // A new connection: the router's interface counters started again.
    rxDiff = rx;
    txDiff = tx;
  } else {
    // Modulo 2^32, so a counter that wrapped gives the right difference; one that went back
    // gives a "difference" above 2^31 and counts as 0.
    rxDiff = rx - lastRx;
    txDiff = tx - lastTx;
    if (rxDiff > 0x7FFFFFFFu) rxDiff = 0;
    if (txDiff > 0x7FFFFFFFu) txDiff = 0;
  }
  if (dev.last_rx2_NULL && sim == 1) {
    rxDiff = txDiff = 0;
    dev.last_rx2_NULL = false;
  }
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

// The optional value groups of one answer.
struct TSensorParts {
  bool quality = false;
  int32_t q = 0;
  bool temp = false;
  int32_t t = 0;
  double volts = 0;
  std::string tempText;  // the temperature as written to devices (the received number)
};

// Temperature and voltage apply when the temperature is a number (an integer column: it is
// rounded as the server rounds); the voltage in millivolts counts as 0 when it is no number
// or beyond the column.
TSensorParts ReadSensors(const Toid& data) {
  TSensorParts s;
  int32_t q = StrictInt32Def(data.signalq, 0);
  if (q >= -31 && q <= -1) {
    s.quality = true;
    s.q = q;
  }
  double tv = 0;
  if (!data.temp.empty() && StrictToDouble(data.temp, tv)) {
    double r = std::round(tv);
    if (r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max()) {
      s.temp = true;
      s.t = static_cast<int32_t>(r);
      s.tempText = StrictNumberText(data.temp);
      double v = StrictDoubleDef(data.voltage, 0) / 1000.0;
      if (!std::isfinite(v) || std::fabs(v) >= 1e9) v = 0;
      s.volts = v;
    }
  }
  return s;
}

// "last_connect=..,last_rx=..,last_tx=.." of the SIM.
std::string LastCounters(TMyDB* db, int32_t sim, const Toid& data) {
  const char* names[3][3] = {{"last_connect=", "last_rx=", "last_tx="},
                             {"last_connect2=", "last_rx2=", "last_tx2="},
                             {"last_connect3=", "last_rx3=", "last_tx3="}};
  const int k = sim == 0 ? 0 : sim == 1 ? 1 : 2;
  return std::string(names[k][0]) + PlainForm(db, data.connect) + "," + names[k][1] +
         FormatUInt(Low32(data.rx)) + "," + names[k][2] + FormatUInt(Low32(data.tx));
}

// ",last_status=.. ... ,uptime=..," shared by both forms of the devices update. Numeric
// columns get a number or null, never a received text.
std::string StateAndAccounts(const THist& h, const Toid& data) {
  return ",last_status=" + SqlNumberOrNull(data.status) +
         ",last_level=" + LevelNumberForm(data.level) + ",health=" + FormatUInt(h.StavOdpovedi1) +
         ",health_alt=" + FormatUInt(h.StavOdpovedi2) +
         ",health_alt2=" + FormatUInt(h.StavOdpovedi3) + ",rx_account=" + FormatInt(h.RxAccount) +
         ",tx_account=" + FormatInt(h.TxAccount) + ",rx_account_alt=" + FormatInt(h.RxAccount_alt) +
         ",tx_account_alt=" + FormatInt(h.TxAccount_alt) +
         ",rx_account_alt2=" + FormatInt(h.RxAccount_alt2) +
         ",tx_account_alt2=" + FormatInt(h.TxAccount_alt2) +
         ",uptime=" + FormatInt(StrictInt64Def(data.uptime, 0) / 100) + ",";
}

std::string LastTimeAct(int32_t sim, TDateTime now) {
  const char* name = sim == 0   ? "last_time_act="
                     : sim == 1 ? "last_time_act_alt="
                                : "last_time_act_alt2=";
  return name + SqlDateTime(now);
}

std::string SensorUpdate(const TSensorParts& s) {
  std::string out;
  if (s.quality) out += ",last_quality=" + FormatInt(s.q);
  if (s.temp) out += ",last_temp=" + s.tempText + ",last_volt=" + Format3_3(s.volts);
  return out;
}

}  // namespace

void ProcessResult(TEngineContext& t, TSnmpThread& r, uint16_t year, uint16_t month, uint16_t day,
                   TDateTime now) {
  if (r.Active.load(std::memory_order_acquire) || !r.Valid.load(std::memory_order_acquire)) return;
  TEngineTables& tb = t.Tables;
  const int32_t b = r.IdxHistDb;
  if (b < 0 || static_cast<size_t>(b) >= tb.Hist.size()) {
    r.Valid.store(false, std::memory_order_release);
    return;
  }
  THist& h = tb.Hist[static_cast<size_t>(b)];
  if (h.IdxMain < 0 || static_cast<size_t>(h.IdxMain) >= tb.MainDb.size()) {
    // The device has left the device table: its poll ends here.
    if (h.MonitorActiv) {
      h.MonitorActiv = false;
      if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    }
    r.Valid.store(false, std::memory_order_release);
    return;
  }
  TMainDbRec& dev = tb.MainDb[static_cast<size_t>(h.IdxMain)];
  if (!r.Trap && dev.trap && h.MonitorActiv) {
    // A poll that was running when the device went over to trap mode ends here whatever its
    // result. Unanswered it counts no outage: a trap-mode device's outage is its silence for
    // a whole period (ScheduleDevices); an answer is booked like any other.
    h.MonitorActiv = false;
    if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    h.SqlTimeout.clear();
    h.SqlLossUp.clear();
    h.SqlLossIns.clear();
    if (r.TimeOut || r.data.rx.empty()) {
      r.Valid.store(false, std::memory_order_release);
      return;
    }
  }
  TMyDB* db = t.Db.MyDBThread.get();
  const Toid& data = r.data;
  uint32_t targetId = dev.id;
  bool writeAllowed = true;
  h.Pref1 = r.Pref1;
  if (DateOf(h.CasPoslPrijem) != DateOf(now)) ResetDaySums(h, now);

  std::string statsSql, devicesSql;
  TDayStatements daySql;
  TNoAnswerStatements na;
  bool noAnswer = r.TimeOut;
  if (noAnswer) ProcessNoAnswer(t, r, year, month, day, now, na);

  while (!noAnswer) {  // one pass; `break` ends the answered path
    // The active SIM: the router's own report, else the address the answer came from.
    int32_t sim;
    if (!data.num_sim.empty()) {
      sim = StrictInt32Def(data.num_sim, 0);
      r.Pref1 = (sim >= 0 && sim <= 2) ? sim : 0;
    } else {
      sim = r.Pref1;
    }
    h.aktivni_sim = static_cast<uint8_t>(sim);
    const int32_t pref = r.Pref1;

    if (!r.Trap) PollsHandled.fetch_add(1, std::memory_order_acq_rel);
    h.ReadDescription = false;

    uint32_t rxDiff = 0, txDiff = 0;
    CounterDifferences(dev, sim, data, rxDiff, txDiff);

    if (data.rx.empty() && !r.Trap) {
      // No counters: the router did not really answer.
      ProcessNoAnswer(t, r, year, month, day, now, na);
      noAnswer = true;
      break;
    }
    const std::string time = SqlDateTime(now);

    const int32_t slot = GroupParIndex(t, dev.group);
    SummaryAddAnswer(t, slot, b);

    ++h.Prijate;
    if (r.Trap) ++h.Vyslane;  // a trap is a request and an answer
    ++h.VyslaneAvail;
    h.PocVypadku = 0;

    SuperviseAnswerAgain(t, h, sim, time);

    const int32_t level = StrictInt32Def(data.level, 0);
    SummaryAddLevelLatency(t, slot, level, r.Odezva);
    AddDayLatency(h, r.Odezva);
    AddDayLevel(h, level);

    const uint32_t connectVal = Low32(data.connect);
    const uint32_t uptimeSec = Low32(data.uptime) / 100u;

    const double loss = DayLoss(h);
    if (loss < 0 || loss > 100)
      WriteLog("ERR LOSS : " + FormatUInt(dev.id) + " Prij:" + FormatInt(h.Prijate) +
               " Vys:" + FormatInt(h.Vyslane));
    if (h.VyslaneAvail < h.Prijate) h.VyslaneAvail = h.Prijate;
    const double availability = DayAvailability(h);
    h.CasPoslPrijem = now;
    SummaryAddLoss(t, slot, b, loss);

    h.uptime = uptimeSec;
    if (connectVal != h.connect) {
      ++DayConnections(h, pref);
      h.connect = connectVal;
    }
    h.Pripojeno = true;

    AddDayTraffic(h, pref, rxDiff, txDiff);
    SuperviseTraffic(t, h, pref, sim, time);

    dev.Hotovo = true;
    if ((!dev.trap || !r.Trap) && h.MonitorActiv) {
      h.MonitorActiv = false;
      if (t.NumMonitorActiv > 0) --t.NumMonitorActiv;
    }
    // The answer ends the poll: what a failed earlier attempt held back is not written.
    h.SqlTimeout.clear();
    h.SqlLossUp.clear();
    h.SqlLossIns.clear();

    // Cells, switches and technology.
    std::string cellValue = "null";
    if (!data.cell.empty()) {
      const int32_t cell = CellFromHex(data.cell);
      cellValue = FormatInt(cell);
      if (r.DotazSwitch1) DaySwitches(h, pref) = StrictInt32Def(data.switch1, 0);
      if (cell != h.MinBunka) {
        if (!r.DotazSwitch1 && h.MinBunka != -1) ++DaySwitches(h, pref);
        CountDayCell(h, cell);
        h.MinBunka = cell;
      }
    }
    const int32_t tech = StrictInt32Def(data.status, 0);
    if (tech != h.MinTech) {
      if (h.MinTech != -1) ++DayTechChanges(h, pref);
      h.MinTech = tech;
    }
    h.avail = availability;

    // The optional groups.
    const TSensorParts sensors = ReadSensors(data);
    TDayOptional opt;
    if (sensors.quality) {
      AddDayQuality(h, sensors.q);
      PrepareDayQuality(h, opt);
    }
    if (sensors.temp) {
      AddDayTempVolt(h, sensors.t, sensors.volts);
      PrepareDayTempVolt(h, opt);
    }
    SuperviseLevelAndSensors(t, h, sim, level, data, time);

    // MAC check: an answer from an alternative address with another router's MAC.
    std::string macText;
    if (r.data_rec.mac && !data.mac.empty()) macText = MacBytesToText(data.mac);
    if (r.data_rec.rx && !dev.mac.empty() && !macText.empty() && macText != dev.mac && pref != 0) {
      const std::string& address = pref == 1 ? dev.ip2 : dev.ip3;
      const int32_t other = DeviceIndexOfMac(t, macText);
      if (other >= 0 && static_cast<size_t>(other) < tb.MainDb.size()) {
        const TMainDbRec& o = tb.MainDb[static_cast<size_t>(other)];
        targetId = o.id;
        AppendMacConflict(address, dev.mac, o.ip1, macText);
      } else {
        writeAllowed = false;
        AppendMacConflict(address, dev.mac, "-", macText);
      }
    }

    if (writeAllowed) {
      std::string cols =
          "INSERT INTO stats (device_id,time,latency,rx,tx,rx_diff,tx_diff,availability,plmn,"
          "cell,channel,level,channel_n1,level_n1,channel_n2,level_n2,channel_n3,level_n3,"
          "channel_n4,level_n4,channel_n5,level_n5,uptime,connect,disconnect,status,alt";
      std::string vals = FormatUInt(targetId) + "," + time + "," + LevelForm(r.Odezva) + "," +
                         FormatUInt(Low32(data.rx)) + "," + FormatUInt(Low32(data.tx)) + "," +
                         FormatUInt(rxDiff) + "," + FormatUInt(txDiff) + "," +
                         Format4_1(availability) + "," + SqlNumberOrNull(data.plmn) + "," +
                         cellValue + "," + SqlNumberOrNull(data.channel) + "," +
                         LevelNumberForm(data.level);
      const std::string* neighbours[5][2] = {{&data.channel_n1, &data.level_n1},
                                             {&data.channel_n2, &data.level_n2},
                                             {&data.channel_n3, &data.level_n3},
                                             {&data.channel_n4, &data.level_n4},
                                             {&data.channel_n5, &data.level_n5}};
      for (auto& n : neighbours)
        vals += "," + SqlNumberOrNull(*n[0]) + "," + LevelNumberForm(*n[1]);
      vals += "," + FormatUInt(uptimeSec) + "," + SqlNumberOrNull(data.connect) + "," +
              SqlNumberOrNull(data.disconnect) + "," + LevelNumberForm(data.status) + "," +
              FormatInt(sim);
      if (sensors.quality) {
        cols += ",signal_quality";
        vals += "," + FormatInt(sensors.q);
      }
      if (sensors.temp) {
        cols += ",temp,voltage";
        vals += "," + FormatInt(sensors.t) + "," + Format3_3(sensors.volts);
      }
      statsSql = cols + ") VALUES (" + vals + ")";
    }

    if (r.Trap) {
      // The trap form: always for the device itself.
      std::string s;
      if (r.data_rec.description) {
        std::string product, firmware;
        SplitDescription(data.description, product, firmware);
        s = "UPDATE devices SET product=" +
            QuotedForm(db, data.uni_name.empty() ? product : data.uni_name) +
            ",firmware=" + QuotedForm(db, firmware) + ",name=" + QuotedForm(db, product);
        if (dev.read_location) s += ",location=" + QuotedForm(db, data.location);
        if (r.data_rec.sn) s += ",sn=" + NaForm(db, data.sn);
        if (r.data_rec.imei) s += ",imei=" + NaForm(db, data.imei);
        if (r.data_rec.esn) s += ",esn=" + NaForm(db, data.esn);
      } else if (!data.uni_name.empty()) {
        s = "UPDATE devices SET product=" + QuotedForm(db, data.uni_name);
      }
      s += s.empty() ? "UPDATE devices SET " : ",";
      s += LastCounters(db, sim, data);
      s += StateAndAccounts(h, data);
      s += LastTimeAct(sim, now);
      // The period only as a number of minutes; a text that is none leaves it as it is.
      int64_t period = 0;
      if (data.period.empty() || data.period == "0")
        s += ",period=null";
      else if (StrictToInt64(data.period, period) && period > 0 && period <= INT32_MAX)
        s += ",period=" + FormatInt(period);
      const std::string host = r.GetRemoteSinIP != r.OldTrapHost ? std::string("\"0.0.0.0\"")
                                                                 : SqlRouterText(db, r.OldTrapHost);
      s += (pref == 0 ? ",hostname=" : pref == 1 ? ", hostname_alt =" : ", hostname_alt2 =") + host;
      s += SensorUpdate(sensors);
      s += ",num_send_avail=" + FormatInt(h.VyslaneAvail) +
           ",num_fails_msg=" + FormatInt(h.PocVypadkuMsg) + " WHERE device_id=" + FormatUInt(h.id);
      devicesSql = s;
    } else {
      std::string identity;
      if (dev.ReadMsg3 && r.Msg3Ok) {
        dev.ReadMsg3 = false;
        // Each only when its value arrived, so a missing answer keeps what is stored.
        auto add = [&](const char* name, bool came, const std::string& v) {
          if (!came) return;
          if (!identity.empty()) identity += ',';
          identity += name + NaForm(db, v);
        };
        add("sn=", r.data_rec.sn, data.sn);
        add("imei=", r.data_rec.imei, data.imei);
        add("esn=", r.data_rec.esn, data.esn);
      }
      std::string s =
          "UPDATE devices SET " + LastCounters(db, sim, data) + StateAndAccounts(h, data);
      // No MAC received is no MAC information: the stored one stays.
      if (!macText.empty()) s += "mac=" + SqlQuote(db, macText) + ",";
      if (r.DotazGps && r.data_rec.latitude && r.data_rec.longitude)
        s += "coordinates=" + QuotedForm(db, data.latitude + "," + data.longitude) + ",";
      s += LastTimeAct(sim, now);
      if (r.ReadDecr && r.data_rec.description) {
        std::string product, firmware;
        SplitDescription(data.description, product, firmware);
        std::string model = ModelFromObjectId(data.uni_oid);
        if (model.empty()) model = product;
        s += ",product=" + QuotedForm(db, model) + ",firmware=" + QuotedForm(db, firmware) +
             ",name=" + QuotedForm(db, product);
        if (dev.read_location) s += ",location=" + QuotedForm(db, data.location);
      }
      if (!identity.empty()) s += "," + identity;
      s += SensorUpdate(sensors);
      s += ",num_send_avail=" + FormatInt(h.VyslaneAvail) +
           ",num_fails_msg=" + FormatInt(h.PocVypadkuMsg);
      if (writeAllowed) devicesSql = s + " WHERE device_id=" + FormatUInt(targetId);
    }

    // The device's last counters of the SIM, for the next difference.
    const uint32_t rx32 = Low32(data.rx), tx32 = Low32(data.tx);
    if (sim == 0) {
      dev.last_connect = data.connect;
      dev.last_rx = rx32;
      dev.last_tx = tx32;
    } else if (sim == 1) {
      dev.last_connect2 = data.connect;
      dev.last_rx2 = rx32;
      dev.last_tx2 = tx32;
    } else if (sim == 2) {
      dev.last_connect3 = data.connect;
      dev.last_rx3 = rx32;
      dev.last_tx3 = tx32;
    }

    if (r.data_rec.rx && writeAllowed) {
      daySql = BuildDayStatements(h, targetId, year, month, day, availability, loss, opt);
      if (!h.ProvestInsert) daySql.insert.clear();
    }
    break;
  }

  if (noAnswer) {
    if (!na.fails.empty()) t.Db.QueryLog(na.fails);
    if (!na.devices.empty()) t.Db.QueryLog(na.devices);
    if (!na.dayInsert.empty() || !na.dayUpdate.empty())
      if (RunDayStatements(t, na.dayInsert, na.dayUpdate)) h.ProvestInsert = false;
  } else {
    if (!statsSql.empty()) t.Db.QueryLog(statsSql);
    if (!devicesSql.empty()) t.Db.QueryLog(devicesSql);
    // A day row written for the device whose MAC answered is not this device's own: its
    // row is still to be inserted by its next answer.
    if ((!daySql.insert.empty() || !daySql.update.empty()) &&
        RunDayStatements(t, daySql.insert, daySql.update) && targetId == dev.id)
      h.ProvestInsert = false;
  }
  r.Valid.store(false, std::memory_order_release);
}

}  // namespace kv
